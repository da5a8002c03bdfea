// Runs of a model: started on the application's thread, executed by the
// top-half thread (every task up to the last hardware task) and the
// bottom-half thread (the software tail), collected by handle.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context.h"

namespace orvu {
namespace runtime {

namespace {

// Indexes into m_semas. A post is only a hint to look again: a woken thread rechecks its queue or
// the busy flag, so a post without new work, such as those from stop_threads, does no harm.
enum { kWakeTophalf = 0, kWakeBottomhalf = 1, kSetReleased = 2 };

constexpr int kTophalfPriority = 49;

void *thread_invoke_tophalf(void *arg) {
    static_cast<Context *>(arg)->run_tophalf();
    return nullptr;
}

void *thread_invoke_bottomhalf(void *arg) {
    static_cast<Context *>(arg)->run_bottomhalf();
    return nullptr;
}

[[noreturn]] void fatal(const char *condition) {
    fprintf(stderr, "[ORVUU] precondition failed: %s\n", condition);
    abort();
}

// The affinity changes only when the variable is reported as set and its number is not negative.
// CPU 0 can therefore be asked for, while a negative value leaves the thread unpinned.
void pin_from_env(const char *name) {
    bool set = false;
    const long cpu = env_number(name, &set);
    if (set && cpu >= 0) {
        orvu_os_thread_set_sched_affinity((int)cpu);
    }
}

}  // namespace

bool Context::start_tophalf_thread() {
    return orvu_os_thread_create(&m_tophalf, thread_invoke_tophalf, this) == ORVU_OS_OK;
}

bool Context::start_bottomhalf_thread() {
    return orvu_os_thread_create(&m_bottomhalf, thread_invoke_bottomhalf, this) == ORVU_OS_OK;
}

void Context::stop_threads() {
    {
        OsLock lock(&mutex);
        // Set before the posts, so a thread they wake already sees it. All three semaphores are
        // posted because the top half may be asleep on either its wake semaphore or kSetReleased.
        m_stop = true;
        orvu_os_sema_post(m_semas[kSetReleased]);
        orvu_os_sema_post(m_semas[kWakeTophalf]);
        orvu_os_sema_post(m_semas[kWakeBottomhalf]);
    }
    if (m_tophalf) {
        orvu_os_thread_join(&m_tophalf);
    }
    // The bottom half ends only after the top half: runs the top half handed
    // over while stopping still need their second half.
    m_tophalf_done = true;
    // A second post is needed: the bottom half may have used up the first one while m_tophalf_done
    // was still false and gone back to sleep, and the join below would then never return.
    orvu_os_sema_post(m_semas[kWakeBottomhalf]);
    if (m_bottomhalf) {
        orvu_os_thread_join(&m_bottomhalf);
    }
}

// The caller holds the mutex. A queued handle has its entry because invoke() adds both under one
// lock and a waiter erases the entry only after finish_run has posted. The halves use the record
// after unlocking, so they depend on m_pending keeping elements in place while other runs come and
// go.
PendingRun &Context::pending(int64_t handle) {
    auto it = m_pending.find(handle);
    if (it == m_pending.end()) {
        fatal("pending run of a queued handle");
    }
    return it->second;
}

// The run at the front of a queue; it stays queued until its half is done.
InvokeInfo *Context::queue_front(const std::deque<int64_t> &queue) {
    OsLock lock(&mutex);
    return queue.empty() ? nullptr : &pending(queue.front()).info;
}

size_t Context::pending_runs() {
    OsLock lock(&mutex);
    return m_pending.size();
}

// ---------------------------------------------------------------------------
// Start and collection, on the application's threads.

void Context::sync_io_buffers(InvokeInfo &invoke, const std::vector<int32_t> &keys, int32_t mode) {
    for (int32_t key : keys) {
        BufferInfo &b = get_buffer(invoke, key);
        // Process memory and buffers without a device block have nothing for the driver to sync.
        if (b.host || b.memory == ORVU_MEMORY_NONE) {
            continue;
        }
        orvu_platform_sync_request sync{0, 0, 0, mode};
        orvu_platform_sync_mem(m_platform, b.memory, &sync);
    }
}

// Records the run, queues it for the top half and returns without waiting for it. The caller gets
// a handle that has to be collected through wait() or wait_with_id(), which also destroys the
// semaphore made here.
OrvuStatus Context::invoke(ORVU_INVOKE_HANDLE *id, int32_t) {
    if (!id) {
        fatal("invoke_hd");
    }
    // After release no thread is left to run it: its wait would never end.
    if (m_stop) {
        return ORVU_STATUS_FAILURE;
    }
    // Created before a handle is taken, so a failure here leaves no handle used and no run queued.
    orvu_os_sema done = nullptr;
    if (orvu_os_sema_init(&done, 1, 0) != ORVU_OS_OK) {
        return ORVU_STATUS_FAILURE;
    }
    InvokeInfo info;
    {
        OsLock lock(&mutex);
        // The counter goes from INT64_MAX to 0 because signed overflow is undefined, and because a
        // wrap into negative numbers could reach -1, which wait_with_id() reads as every run.
        m_invoke_counter = m_invoke_counter == INT64_MAX ? 0 : m_invoke_counter + 1;
        info.handle = m_invoke_counter;
    }
    *id = info.handle;
    // The run gets its own copy of the bindings and destinations, so setting or binding buffers
    // afterwards affects later runs only. The memory behind them is not copied and has to stay
    // valid until the run ends.
    info.bindings = m_io_buffer_map;
    info.destinations = m_output_destinations;
    // CPU writes to the inputs must reach memory before the top half can submit the run, so this
    // comes before the handle is queued.
    sync_io_buffers(info, m_bound_inputs, ORVU_SYNC_FOR_DEVICE);
    m_sw_op_time = 0;
    info.status = 0;
    info.start_index = m_task_start;
    info.end_index = m_task_end;
    {
        OsLock lock(&mutex);
        // The record and its queue entry appear under one lock; otherwise the top half could find
        // a handle that pending() does not know and abort.
        PendingRun &run = m_pending[info.handle];
        run.info = std::move(info);
        run.done = done;
        // The handle is read from run.info because info has just been moved from.
        m_tophalf_queue.push_back(run.info.handle);
        orvu_os_sema_post(m_semas[kWakeTophalf]);
    }
    orvu_os_thread_yield();
    return ORVU_STATUS_SUCCESS;
}

// Collects one run, or with -1 one after another until no unclaimed run is left. With runs 4, 5
// and 6 pending and 5 claimed by another thread, -1 collects 4, then 6, and returns success.
OrvuStatus Context::wait_with_id(ORVU_INVOKE_HANDLE id) {
    for (;;) {
        orvu_os_sema done = nullptr;
        int64_t handle = id;
        {
            OsLock lock(&mutex);
            auto it = m_pending.find(id);
            if (id == -1) {
                // The oldest run that no other thread is collecting.
                it = std::find_if(
                    m_pending.begin(), m_pending.end(),
                    [](const std::pair<const int64_t, PendingRun> &p) { return !p.second.waited; });
            }
            if (it == m_pending.end()) {
                if (id == -1) {
                    return ORVU_STATUS_SUCCESS;
                }
                printf("invalid invoke handle %lld\n", (long long)id);
                return ORVU_STATUS_INVALID_ARGUMENT;
            }
            // Claimed, so that two waiters of one run cannot both destroy
            // its semaphore.
            if (it->second.waited) {
                printf("invalid invoke handle %lld\n", (long long)id);
                return ORVU_STATUS_INVALID_ARGUMENT;
            }
            handle = it->first;
            done = it->second.done;
            it->second.waited = true;
        }
        // Waits without the mutex: both halves and finish_run need it to bring the run to its end,
        // so holding it here would deadlock.
        orvu_os_sema_wait(done);
        orvu_os_sema_destroy(&done);
        int32_t status;
        {
            OsLock lock(&mutex);
            // The lookup cannot miss, since only the thread that claimed the run erases it. The
            // status is read before the erase destroys the record.
            auto it = m_pending.find(handle);
            status = it->second.info.status;
            m_pending.erase(it);
        }
        // With -1 the first failed run ends the collection, and the runs after it stay pending for
        // another call.
        if (status != 0) {
            return ORVU_STATUS_FAILURE;
        }
        if (id != -1) {
            return ORVU_STATUS_SUCCESS;
        }
    }
}

// Collects the run with the lowest handle. An empty list is a failure here, whereas
// wait_with_id(-1) reports success for it. The lock is dropped before the call because
// wait_with_id() takes the same mutex.
OrvuStatus Context::wait() {
    int64_t oldest;
    {
        OsLock lock(&mutex);
        if (m_pending.empty()) {
            printf("invoke list is empty,please check your app!\n");
            return ORVU_STATUS_FAILURE;
        }
        oldest = m_pending.begin()->first;
    }
    return wait_with_id(oldest);
}

// ---------------------------------------------------------------------------
// The two halves.

// False when an input or output has no device buffer in this run (never set
// or bound, or unbound since): the accelerator would be sent to address 0.
bool Context::build_fixups(InvokeInfo &invoke) {
    // Rebuilt for each run and zeroed, so no address of an earlier run stays in a slot that this
    // run does not fill.
    m_fixup_array.assign(m_io_addr_fixups.size() + m_cross_addr_fixups.size(), orvu_platform_addr_fixup{});
    auto fill = [this](AddrFixupRecord &r, const BufferInfo &b) {
        // The offset is sign-extended before the addition: 0xFFFFFFF0 counts as -16, so a buffer
        // at 0x1000 gives 0xFF0. Without the int32_t step it would add almost 4 GiB.
        const uint64_t address = b.device_address + (uint64_t)(int64_t)(int32_t)r.offset;
        r.address_lo = (uint32_t)address;
        r.address_hi = (uint32_t)(address >> 32);
        if (r.id < m_fixup_array.size()) {
            m_fixup_array[r.id] = {r.reg_offset, r.shift, r.mask, r.divisor, address};
        }
    };
    for (AddrFixupRecord &r : m_io_addr_fixups) {
        const BufferInfo &b = get_buffer(invoke, (int32_t)r.buffer);
        if (&b == &m_missing || b.host || b.memory == ORVU_MEMORY_NONE) {
            ORVU_OS_ERR_NAMED("build_fixups", "buffer %u of the run has no device memory\n", r.buffer);
            return false;
        }
        fill(r, b);
    }
    // A run that is not split has no buffer set, so the records for crossing buffers are passed
    // over.
    if (invoke.buffer_set < 0) {
        return true;
    }
    auto &set = m_buffer_sets[(size_t)invoke.buffer_set].buffers;
    for (AddrFixupRecord &r : m_cross_addr_fixups) {
        // plan_parallel_invoke adds a buffer once for each tail input that reads it, so it can be
        // listed twice. Taking the first match agrees with find_buffer, so the hardware is pointed
        // at the same copy the tail will read.
        for (auto &entry : set) {
            if (entry.first == (int32_t)r.buffer) {
                fill(r, entry.second);
                break;
            }
        }
    }
    return true;
}

void Context::release_buffer_set(InvokeInfo &invoke) {
    if (invoke.buffer_set < 0) {
        return;
    }
    {
        OsLock lock(&mutex);
        // The flag is cleared before the post, so the top half finds the set free when it wakes.
        m_buffer_sets[(size_t)invoke.buffer_set].busy = 0;
    }
    orvu_os_sema_post(m_semas[kSetReleased]);
}

// Each wake drains the whole queue, so one post can serve several runs and later posts may find
// nothing. m_stop is tested only between drains, so runs in the queue at that point are still
// executed.
void Context::run_tophalf() {
    pin_from_env("ORVU_THREAD_TOPHALF_CPUID");
    orvu_os_thread_set_name_rt("orvuu_tophalf", kTophalfPriority);
    // True when software tasks follow the last hardware task. With m_last_hw_task 3 and m_task_end
    // 5, this thread runs tasks 0 to 3 and the bottom half 4 and 5. It is read once, so both
    // values must be final before the thread starts.
    const bool split = m_last_hw_task < m_task_end;
    while (!m_stop) {
        orvu_os_sema_wait(m_semas[kWakeTophalf]);
        for (InvokeInfo *invoke; (invoke = queue_front(m_tophalf_queue)) != nullptr;) {
            const int64_t handle = invoke->handle;
            invoke->buffer_set = -1;
            bool set_ok = true;
            if (split) {
                // Runs alternate between two sets: counter 0 gives set 0, 1 gives set 1, 2 gives
                // set 0 again. One run's tail can thus read its set while the next run's hardware
                // part fills the other. If creation fails, the counter stays and the next run
                // tries the same number.
                const int32_t number = m_buffer_set_counter % 2;
                if (!m_buffer_sets[(size_t)number].created) {
                    set_ok = create_buffer_set();
                }
                if (set_ok) {
                    invoke->buffer_set = number;
                    for (;;) {
                        {
                            OsLock lock(&mutex);
                            if (!m_buffer_sets[(size_t)number].busy) {
                                m_buffer_sets[(size_t)number].busy = 1;
                                break;
                            }
                        }
                        // Slept on without the mutex, which release_buffer_set needs to clear the
                        // flag. The loop then tests busy again, because the post may be left over
                        // or come from stop_threads.
                        orvu_os_sema_wait(m_semas[kSetReleased]);
                    }
                    m_buffer_set_counter = number + 1;
                }
            }
            invoke->half_start = invoke->curr_task_index = invoke->start_index;
            invoke->half_end = std::min(invoke->end_index, m_last_hw_task);
            // Without its buffer set the run has nowhere to hand its data over;
            // without its buffers it submits nothing.
            if (!set_ok || !build_fixups(*invoke) ||
                !dispatch_tasks(*invoke, (uint32_t)m_fixup_array.size(), m_fixup_array.data())) {
                ORVU_OS_ERR_NAMED("thread_invoke_tophalf", "dispatch_tasks failed in \"[%s]\" \n",
                                  "thread_invoke_tophalf");
                // A failed run still goes through the rest of the path, because finish_run has to
                // give its set back and wake its waiter.
                invoke->status = 1;
            } else {
                invoke->status = 0;
            }
            if (split) {
                {
                    OsLock lock(&mutex);
                    // Once the lock is dropped the bottom half may finish the run and its waiter
                    // may erase the record, so invoke must not be used after this block.
                    m_bottomhalf_queue.push_back(handle);
                    m_tophalf_queue.pop_front();
                }
                orvu_os_sema_post(m_semas[kWakeBottomhalf]);
            } else {
                finish_run(*invoke);
                {
                    OsLock lock(&mutex);
                    // The waiter may already have erased the record; removing the front touches
                    // only the handle number.
                    m_tophalf_queue.pop_front();
                }
                orvu_os_sema_post(m_semas[kWakeBottomhalf]);
            }
        }
    }
}

void Context::run_bottomhalf() {
    pin_from_env("ORVU_THREAD_BOTTOMHALF_CPUID");
    for (;;) {
        orvu_os_sema_wait(m_semas[kWakeBottomhalf]);
        for (InvokeInfo *invoke; (invoke = queue_front(m_bottomhalf_queue)) != nullptr;) {
            invoke->half_start = invoke->curr_task_index = m_last_hw_task + 1;
            invoke->half_end = invoke->end_index;
            // After a failed top half the tail is skipped, since its inputs were not produced, but
            // the run is still finished below. Software tasks take no fixups, hence the 0 and
            // nullptr.
            if (invoke->status == 0 && invoke->half_start <= invoke->half_end &&
                !dispatch_tasks(*invoke, 0, nullptr)) {
                ORVU_OS_ERR_NAMED("thread_invoke_bottomhalf", "dispatch_tasks failed in \"[%s]\" !\n",
                                  "thread_invoke_bottomhalf");
                invoke->status = 1;
            }
            finish_run(*invoke);
            {
                OsLock lock(&mutex);
                m_bottomhalf_queue.pop_front();
            }
        }
        // Both flags and an empty queue are required: until the top half has been joined it can
        // still hand over runs that need their tail and their waiters woken.
        if (m_stop && m_tophalf_done) {
            OsLock lock(&mutex);
            if (m_bottomhalf_queue.empty()) {
                return;
            }
        }
    }
}

// The end of a run: its buffer set back, its outputs visible to the CPU, its
// waiter woken. The run must not be touched afterwards: the waiter removes it.
void Context::finish_run(InvokeInfo &invoke) {
    release_buffer_set(invoke);
    sync_io_buffers(invoke, m_bound_outputs, ORVU_SYNC_FOR_CPU);
    orvu_os_sema done;
    {
        OsLock lock(&mutex);
        // Copied out under the lock, so the post needs nothing from the record, which the waiter
        // may erase as soon as it wakes.
        done = pending(invoke.handle).done;
    }
    orvu_os_sema_post(done);
}

// ---------------------------------------------------------------------------
// Task dispatch.

bool Context::dispatch_hw_op(InvokeInfo &invoke, int32_t index, int32_t end, uint32_t fixup_count,
                             const orvu_platform_addr_fixup *fixups) {
    const bool per_layer =
        m_options.debug_and_profiling == 1 && m_options.invoke_per_layer == 1 && m_sw_profiling;
    int32_t last = index - 1;
    // Gathers consecutive tasks with a command size into one submission. If tasks 2, 3 and 4 have
    // commands and 5 has none, a call with index 2 submits 2 to 4 and leaves curr_task_index at 5.
    // Per-layer profiling stops after one task.
    for (int32_t t = index; t <= end; ++t) {
        if (m_tasks[(size_t)t][kTaskCommandSize] == 0) {
            break;
        }
        last = t;
        invoke.curr_task_index = t + 1;
        if (per_layer) {
            break;
        }
    }
    if (last < index) {
        fatal("hw_task_count > 0");
    }
    if (orvu_platform_invoke(m_platform, index, last, fixup_count, fixups) != 0) {
        ORVU_OS_WARN_NAMED("dispatch_hw_op", "[%s] invoke fail\n", "dispatch_hw_op");
        return false;
    }
    // Waits for the group before returning, so a software task that follows can read what the
    // hardware wrote.
    if (orvu_platform_wait_with_ioctl(m_platform) != 0) {
        ORVU_OS_ERR_NAMED("dispatch_hw_op", "wait fail,curr_task_index[%d],end_index[%d]\n",
                          invoke.curr_task_index - 1, end);
        return false;
    }
    if (m_options.debug_and_profiling == 1) {
        dump_output(invoke, last);
    }
    return true;
}

// Runs the tasks from half_start to half_end in order and serves both halves. The caller must set
// curr_task_index to half_start first, and half_end must lie inside the task list; either breach
// aborts. The first failed hardware group ends the walk.
bool Context::dispatch_tasks(InvokeInfo &invoke, uint32_t fixup_count,
                             const orvu_platform_addr_fixup *fixups) {
    if (invoke.curr_task_index != invoke.half_start) {
        fatal("info.curr_task_index == info.half_start");
    }
    if (invoke.half_end >= (int32_t)m_tasks.size()) {
        fatal("info.half_end < (int32_t)m_tasks.size()");
    }
    bool ok = true;
    while (invoke.curr_task_index <= invoke.half_end) {
        const int32_t index = invoke.curr_task_index;
        if (m_nodes[(size_t)index].type == NodeInfo::kHardware) {
            if (!dispatch_hw_op(invoke, index, invoke.half_end, fixup_count, fixups)) {
                ok = false;
                break;
            }
            // The driver applies the run's fixups once, with its first group.
            fixup_count = 0;
            fixups = nullptr;
        } else {
            do_software_op(index, invoke);
            invoke.curr_task_index = index + 1;
        }
    }
    // In a split run the top half stops at the first tail task, short of the list's end, so only
    // the bottom half gets here. With 6 tasks split after task 3, the top half leaves at 4 and the
    // bottom half at 6.
    if (invoke.curr_task_index >= (int32_t)m_tasks.size()) {
        copy_outputs(invoke);
    }
    return ok;
}

void Context::copy_outputs(InvokeInfo &invoke) {
    for (size_t i = 0; i < m_outputs.size() && i < invoke.destinations.size(); ++i) {
        void *destination = invoke.destinations[i];
        // An output without a destination was never given one through set_output, or was bound to
        // application memory, which clears it; its result stays in the buffer.
        if (!destination) {
            continue;
        }
        BufferInfo &b = get_buffer(invoke, m_bound_outputs[i]);
        // map_buffer aborts on an empty buffer, so it is passed over first.
        if (b.size <= 0) {
            continue;
        }
        const void *src = map_buffer(b, BufferInfo::Read, false);
        if (!src) {
            continue;
        }
        memcpy(destination, src, (size_t)b.size);
        unmap_buffer(b, false);
    }
}

}  // namespace runtime
}  // namespace orvu
