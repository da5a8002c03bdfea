// Simulated accelerator driver: requests, host-backed device memory, and
// synchronous execution of the test command format.
#include "orvu_dev_sim.h"

#include <errno.h>

#include <cstring>

namespace orvu_dev {

namespace {

// The simulator that the free functions below forward to. It is a plain pointer without ownership,
// and one simulator at most is installed at a time: a later install() replaces the earlier one.
Simulator *g_installed = nullptr;

// The seam takes plain function pointers with no context argument, so each of these five functions
// finds its object through g_installed. With nothing installed they fail with -1, or with null for
// the mapping.
int sim_open(const char *path, int flags) {
    return g_installed ? g_installed->dev_open(path, flags) : -1;
}
int sim_ioctl(int fd, unsigned long request, void *arg) {
    return g_installed ? g_installed->dev_ioctl(fd, request, arg) : -1;
}
int sim_close(int fd) {
    return g_installed ? g_installed->dev_close(fd) : -1;
}
void *sim_mmap(uint64_t phys, uint32_t size) {
    return g_installed ? g_installed->dev_mmap(phys, size) : nullptr;
}
int sim_munmap(void *virt, uint32_t size) {
    return g_installed ? g_installed->dev_munmap(virt, size) : -1;
}

// Positional initialisers: the order has to match the member order of orvu_platform_device_ops.
const orvu_platform_device_ops kSimOps = {sim_open, sim_ioctl, sim_close, sim_mmap, sim_munmap};

constexpr uint64_t kPage = 4096;

// Goes through memcpy because command words and fixup targets can sit at any byte offset, where a
// direct uint32_t access could be misaligned. Bytes are taken in host order.
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t *p, uint32_t v) {
    memcpy(p, &v, 4);
}

// Task record words the simulator reads (offsets of the 128-byte record / 4).
enum { kTaskActive = 0, kTaskCmdOffset = 3, kTaskCmdSize = 4, kTaskFirstAddrFixup = 5, kTaskAddrFixups = 6 };

}  // namespace

Simulator::Simulator(const HwConfig &hw) : m_hw(hw) {}

// Without this, g_installed would keep pointing at a destroyed object and the next device call
// would use it.
Simulator::~Simulator() {
    uninstall();
}

// The pointer is set before the table goes in, so a call arriving through the new table already
// finds a simulator.
void Simulator::install() {
    g_installed = this;
    orvu_platform_set_device_ops(&kSimOps);
}

// Does nothing unless this object is the installed one. If A is installed and then B, destroying A
// leaves B in place.
void Simulator::uninstall() {
    if (g_installed == this) {
        g_installed = nullptr;
        orvu_platform_set_device_ops(nullptr);
    }
}

// Replaces any earlier setting for the same nr instead of adding to it. A count of zero or less
// injects nothing, which also cancels a pending failure.
void Simulator::fail_request(unsigned nr, int count, int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[nr] = {count, err};
}

void Simulator::set_fail_open(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail_open = fail;
}

// A non-zero value stays in force for later waits until it is set back to 0, and it hides the
// status that the run itself produced.
void Simulator::set_wait_status(int32_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wait_status = status;
}

void Simulator::set_driver_maps(bool maps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_driver_maps = maps;
}

void Simulator::set_fail_mmap(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail_mmap = fail;
}

// Counts requests that reached the driver on an open descriptor, including those that were then
// refused or failed by injection.
int Simulator::requests(unsigned nr) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_requests.find(nr);
    return it == m_requests.end() ? 0 : it->second;
}

int Simulator::open_files() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (int)m_files.size();
}

int Simulator::mmaps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mmaps;
}

int Simulator::munmaps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_munmaps;
}

size_t Simulator::block_count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

// The copy includes the block's memory contents, so it is a snapshot that later runs don't change.
// Real handles start at 1, so handle 0 can't be mistaken for a block.
Block Simulator::block(uint64_t handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(handle);
    return it == m_blocks.end() ? Block() : it->second;
}

// The map is ordered by handle and handles only grow, so the result is in order of creation.
std::vector<uint64_t> Simulator::block_handles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64_t> handles;
    for (const auto &b : m_blocks) {
        handles.push_back(b.first);
    }
    return handles;
}

// The whole range must lie inside one block, otherwise nothing is copied. The const_cast is needed
// because device_ptr is shared with the writing paths and is not const.
bool Simulator::read(uint64_t phys, void *out, size_t len) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t *p = const_cast<Simulator *>(this)->device_ptr(phys, len);
    if (!p) {
        return false;
    }
    memcpy(out, p, len);
    return true;
}

bool Simulator::write(uint64_t phys, const void *data, size_t len) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t *p = device_ptr(phys, len);
    if (!p) {
        return false;
    }
    memcpy(p, data, len);
    return true;
}

int Simulator::networks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (int)m_networks.size();
}

orvu_ioc_submit Simulator::last_submit() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last_submit;
}

std::vector<InvokeRequest> Simulator::invoke_requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_invoke_requests;
}

bool Simulator::profiling_on() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profiling;
}

// Counts accepted ORVU_IOC_PROFILING requests, whether they turn profiling on or off. Profiling
// enabled by a submit is not included.
int Simulator::profiling_switches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profiling_switches;
}

// Descriptors are invented numbers counting up from 1000 and are not reused, so a stale one is
// recognised after closing.
int Simulator::dev_open(const char *path, int flags) {
    (void)flags;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fail_open || !path || strcmp(path, ORVU_DEVICE_PATH) != 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = m_next_fd++;
    m_files[fd] = true;
    return fd;
}

// A second close of the same descriptor fails with EBADF. Blocks, networks and invokes belong to
// the simulator, not to the descriptor, and outlive it.
int Simulator::dev_close(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.erase(fd) ? 0 : (errno = EBADF, -1);
}

// Holds the lock for the whole request, including the run of an invoke, so requests are executed
// one after another. Handlers return a positive errno, which is turned here into the usual -1 with
// errno set.
int Simulator::dev_ioctl(int fd, unsigned long request, void *arg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_files.count(fd)) {
        errno = EBADF;
        return -1;
    }
    if (_IOC_TYPE(request) != ORVU_IOC_TYPE || !arg) {
        errno = ENOTTY;
        return -1;
    }
    const unsigned nr = _IOC_NR(request);
    // Counted before injection is checked, so a request that is made to fail still shows up in
    // requests().
    m_requests[nr]++;
    int err = 0;
    if (injected_failure(nr, &err)) {
        errno = err;
        return -1;
    }
    int ret = handle_request(request, arg);
    if (ret != 0) {
        errno = ret;
        return -1;
    }
    return 0;
}

// Uses up one injected failure per call and drops the entry at the last one. With a count of 2,
// two requests fail and the third goes through.
bool Simulator::injected_failure(unsigned nr, int *err) {
    auto it = m_failures.find(nr);
    if (it == m_failures.end() || it->second.first <= 0) {
        return false;
    }
    *err = it->second.second;
    if (--it->second.first == 0) {
        m_failures.erase(it);
    }
    return true;
}

// Like the other private helpers, expects the caller to hold m_mutex. The mutex is not recursive,
// so locking here would deadlock.
Block *Simulator::find_block(uint64_t handle) {
    auto it = m_blocks.find(handle);
    return it == m_blocks.end() ? nullptr : &it->second;
}

// Compares by subtraction so that a huge phys or len can't wrap around. For a block at 0x40000000
// of 4096 bytes, phys 0x40000ff0 leaves 16 bytes, so a len of 17 is refused. The pointer is good
// until the block is freed.
uint8_t *Simulator::device_ptr(uint64_t phys, uint64_t len) {
    for (auto &entry : m_blocks) {
        Block &b = entry.second;
        if (phys >= b.phys && phys - b.phys <= b.size && len <= b.size - (phys - b.phys)) {
            return b.mem.data() + (phys - b.phys);
        }
    }
    return nullptr;
}

// Addresses only move upwards and are not reused after a free. A size of 5000 rounds up to 8192
// plus 4096, so a block at 0x40000000 is followed by one at 0x40003000.
uint64_t Simulator::take_phys(uint64_t size) {
    uint64_t phys = m_next_phys;
    m_next_phys += (size + kPage - 1) / kPage * kPage + kPage;  // a guard page between blocks
    return phys;
}

// Returns 0 or the errno of a refused request.
int Simulator::handle_request(unsigned long request, void *arg) {
    // Matches the full request code, not just its number, so a known number with a different
    // encoding ends in ENOTTY.
    switch (request) {
        case ORVU_IOC_HW_INFO: {
            auto *a = static_cast<orvu_ioc_hw_info *>(arg);
            a->version = m_hw.version;
            a->axi_hz = m_hw.axi_hz;
            a->core_hz = m_hw.core_hz;
            a->device_word = m_hw.device_word;
            a->sram_base = m_hw.sram_base;
            a->sram_base_high = m_hw.sram_base_high;
            a->sram_size = m_hw.sram_size;
            return 0;
        }
        case ORVU_IOC_ALLOC: {
            auto *a = static_cast<orvu_ioc_alloc *>(arg);
            // The pool is charged with the requested bytes, without page rounding. A refusal comes
            // before any handle or address is taken.
            if (a->size == 0 || a->size > (1u << 30) || m_allocated + a->size > m_hw.pool_size) {
                return ENOMEM;
            }
            Block b;
            b.handle = m_next_handle++;
            b.size = a->size;
            b.phys = take_phys(a->size);
            b.flags = a->flags;
            b.mem.assign(a->size, 0);
            a->phys = b.phys;
            // This address survives the move into m_blocks below, because moving a vector hands
            // over its buffer. Copying the block instead would leave the caller with a dangling
            // address.
            a->uva = m_driver_maps ? (uint64_t)(uintptr_t)b.mem.data() : 0;
            a->addr2 = b.phys | 0x100000000ull;
            a->block_size = b.size;
            a->handle = b.handle;
            m_allocated += b.size;
            if (a->flags & ORVU_ALLOC_FLAG_OWN) {
                m_allocated_umd += b.size;
            }
            m_blocks.emplace(b.handle, std::move(b));
            return 0;
        }
        case ORVU_IOC_FREE:
        case ORVU_IOC_RELEASE: {
            auto *a = static_cast<orvu_ioc_handle *>(arg);
            Block *b = find_block(a->handle);
            // Allocated blocks go back through FREE and imported ones through RELEASE; the wrong
            // pairing is refused and the block stays.
            if (!b || b->imported != (request == ORVU_IOC_RELEASE)) {
                return EINVAL;
            }
            if (!b->imported) {
                m_allocated -= b->size;
                if (b->flags & ORVU_ALLOC_FLAG_OWN) {
                    m_allocated_umd -= b->size;
                }
            }
            m_blocks.erase(a->handle);
            return 0;
        }
        case ORVU_IOC_IMPORT: {
            auto *a = static_cast<orvu_ioc_import *>(arg);
            if (a->type > 1 || a->size == 0 || a->size > (1u << 30)) {
                return EINVAL;
            }
            // An imported block gets fresh zeroed memory of its own. The external address is
            // recorded but not read, and the block is not charged to the pool.
            Block b;
            b.handle = m_next_handle++;
            b.size = a->size;
            b.phys = take_phys(a->size);
            b.imported = true;
            b.ext_addr = a->ext_addr;
            b.ext_type = a->type;
            b.mem.assign(a->size, 0);
            a->phys = b.phys;
            a->uva = m_driver_maps ? (uint64_t)(uintptr_t)b.mem.data() : 0;
            a->addr2 = b.phys | 0x100000000ull;
            a->block_size = b.size;
            a->handle = b.handle;
            m_blocks.emplace(b.handle, std::move(b));
            return 0;
        }
        case ORVU_IOC_SYNC: {
            auto *a = static_cast<orvu_ioc_sync *>(arg);
            Block *b = find_block(a->handle);
            // A sync moves no data, since CPU and device share the same host memory; it is checked
            // and counted. The length is compared with what remains after the offset, which avoids
            // overflow in their sum.
            if (!b || (a->direction != ORVU_SYNC_TO_DEVICE && a->direction != ORVU_SYNC_TO_CPU) ||
                a->offset > b->size || a->length > b->size - a->offset) {
                return EINVAL;
            }
            (a->direction == ORVU_SYNC_TO_DEVICE ? b->syncs_to_device : b->syncs_to_cpu)++;
            return 0;
        }
        case ORVU_IOC_SUBMIT: {
            auto *a = static_cast<orvu_ioc_submit *>(arg);
            if (a->task_count == 0 || !a->tasks || (a->command_size && !a->commands)) {
                return EINVAL;
            }
            // Commands and task records are copied, so the caller may release its buffers once the
            // submit returns.
            Network net;
            const auto *cmd = reinterpret_cast<const uint8_t *>((uintptr_t)a->commands);
            net.commands.assign(cmd, cmd + a->command_size);
            const auto *tasks = reinterpret_cast<const uint32_t *>((uintptr_t)a->tasks);
            net.tasks.assign(tasks, tasks + (size_t)a->task_count * 32);
            net.task_count = a->task_count;
            for (uint32_t i = 0; i < net.task_count; ++i) {
                const uint32_t *t = &net.tasks[(size_t)i * 32];
                // Checked once here so that run() can index the commands by task without checking
                // again. The sum is made in 64 bits because two 32-bit words could wrap.
                if ((uint64_t)t[kTaskCmdOffset] + t[kTaskCmdSize] > a->command_size) {
                    return EINVAL;
                }
            }
            a->net_id = m_next_net++;
            m_networks.emplace(a->net_id, std::move(net));
            m_last_submit = *a;
            // A submit without profiling leaves the current profiling state as it was. That state
            // is shared by all networks.
            if (a->has_profiling) {
                m_profiling = true;
                m_profiling_phys = a->profiling_phys;
                m_profiling_size = a->profiling_size;
            }
            return 0;
        }
        case ORVU_IOC_SUBMIT_DEL: {
            auto *a = static_cast<orvu_ioc_submit_del *>(arg);
            return m_networks.erase(a->net_id) ? 0 : EINVAL;
        }
        case ORVU_IOC_INVOKE: {
            auto *a = static_cast<orvu_ioc_invoke *>(arg);
            InvokeRequest asked{a->net_id, a->first_task, a->last_task, {}};
            const auto *fixups = reinterpret_cast<const orvu_platform_addr_fixup *>((uintptr_t)a->fixups);
            for (uint32_t k = 0; fixups && k < a->fixup_count; ++k) {
                asked.fixup_addresses.push_back(fixups[k].address);
            }
            // Recorded before validation, so refused invokes are visible in invoke_requests() too.
            m_invoke_requests.push_back(std::move(asked));
            auto it = m_networks.find(a->net_id);
            if (it == m_networks.end() || a->first_task < 0 || a->last_task < a->first_task ||
                (uint32_t)a->last_task >= it->second.task_count || (a->fixup_count && !a->fixups)) {
                return EINVAL;
            }
            Invoke inv{a->net_id, 0, 0};
            // The run finishes before the request returns. A failing run does not fail this
            // request: its status is stored and reported by ORVU_IOC_WAIT.
            inv.status = run(it->second, *a, &inv.elapsed_us);
            a->invoke_id = m_next_invoke++;
            m_invokes.emplace(a->invoke_id, inv);
            return 0;
        }
        case ORVU_IOC_INVOKE_DEL: {
            auto *a = static_cast<orvu_ioc_invoke_del *>(arg);
            return m_invokes.erase(a->invoke_id) ? 0 : EINVAL;
        }
        case ORVU_IOC_PROFILING: {
            auto *a = static_cast<orvu_ioc_profiling *>(arg);
            // An unknown network is reported through the status field while the request itself
            // succeeds, unlike the other requests, which return EINVAL.
            if (!m_networks.count(a->net_id)) {
                a->status = 1;
                return 0;
            }
            m_profiling = a->on != 0;
            m_profiling_phys = a->phys;
            m_profiling_size = a->size;
            m_profiling_switches++;
            a->status = 0;
            return 0;
        }
        case ORVU_IOC_WAIT: {
            auto *a = static_cast<orvu_ioc_wait *>(arg);
            auto it = m_invokes.find(a->invoke_id);
            if (it == m_invokes.end() || it->second.net_id != a->net_id) {
                return EINVAL;
            }
            // Waiting doesn't consume the result, so it can be repeated until the invoke is
            // deleted.
            a->status = m_wait_status != 0 ? m_wait_status : it->second.status;
            a->elapsed_us = it->second.elapsed_us;
            a->axi_freq_cur = m_hw.axi_hz;
            a->core_freq_cur = m_hw.core_hz;
            a->mem_alloced_base = m_allocated;
            a->mem_alloced_umd = m_allocated_umd;
            a->mem_pool_size = m_hw.pool_size;
            a->mem_pool_used = m_allocated;
            a->last_word = 0;
            return 0;
        }
        default:
            return ENOTTY;
    }
}

// Applies the invoke's address fixups to the network's commands and runs the
// task range; returns the invoke's status.
int32_t Simulator::run(Network &net, const orvu_ioc_invoke &arg, uint32_t *elapsed) {
    const auto *fixups = reinterpret_cast<const orvu_platform_addr_fixup *>((uintptr_t)arg.fixups);
    // Fixups are applied to every task that lists them, also outside the requested range. They
    // change the stored commands, so a patched address stays for later invokes until it is patched
    // again.
    for (uint32_t k = 0; k < arg.fixup_count; ++k) {
        for (uint32_t i = 0; i < net.task_count; ++i) {
            const uint32_t *t = &net.tasks[(size_t)i * 32];
            // A task owns a consecutive run of fixups: first 2 and count 3 cover k = 2, 3 and 4.
            // The first test keeps the unsigned subtraction from wrapping.
            if (k < t[kTaskFirstAddrFixup] || k - t[kTaskFirstAddrFixup] >= t[kTaskAddrFixups]) {
                continue;
            }
            const orvu_platform_addr_fixup &f = fixups[k];
            // This ends the run as an invoke status, before any command is executed, with elapsed
            // left at 0 and no profile written.
            if ((uint64_t)f.reg_offset + 4 > t[kTaskCmdSize]) {
                return EINVAL;
            }
            uint8_t *word = net.commands.data() + t[kTaskCmdOffset] + f.reg_offset;
            uint32_t q = f.divisor ? (uint32_t)f.address / f.divisor : 0;
            // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts give 0.
            uint32_t v = f.shift < 32 ? q << f.shift : 0;
            // Replaces the bits under the mask and keeps the rest. Address 0x40001000 with divisor
            // 16 gives 0x4000100, shift 4 gives 0x40001000, and mask 0xfffffff0 leaves the word's
            // low four bits alone.
            store32(word, (v & f.mask) | (load32(word) & ~f.mask));
        }
    }
    int32_t status = 0;
    for (int32_t i = arg.first_task; i <= arg.last_task && status == 0; ++i) {
        const uint32_t *t = &net.tasks[(size_t)i * 32];
        const uint8_t *cmd = net.commands.data() + t[kTaskCmdOffset];
        // A trailing piece shorter than a command is ignored: a size of 40 runs the commands at 0
        // and 16. The first non-zero status stops this task and the ones after it.
        for (uint32_t off = 0; off + 16 <= t[kTaskCmdSize] && status == 0; off += 16) {
            uint32_t op = load32(cmd + off), a = load32(cmd + off + 4), b = load32(cmd + off + 8),
                     c = load32(cmd + off + 12);
            if (op == ORVU_SIM_COPY) {
                uint8_t *dst = device_ptr(a, c);
                uint8_t *src = device_ptr(b, c);
                if (!dst || !src) {
                    status = EFAULT;
                } else {
                    // Source and destination may overlap within a block, which memcpy doesn't
                    // allow.
                    memmove(dst, src, c);
                }
            } else if (op == ORVU_SIM_FILL) {
                uint8_t *dst = device_ptr(a, c);
                if (!dst) {
                    status = EFAULT;
                } else {
                    memset(dst, (int)(b & 0xff), c);
                }
            } else if (op == ORVU_SIM_FAIL) {
                // A status of 0 would read as success, so it becomes 1.
                status = a ? (int32_t)a : 1;
            }
        }
    }
    // Covers the whole requested range, even when a failing command ended the run early. Elapsed
    // time is a fixed 100 per task, so tasks 2 to 4 report 300.
    record_profile(net, arg.first_task, arg.last_task);
    *elapsed = 100u * (uint32_t)(arg.last_task - arg.first_task + 1);
    return status;
}

// With profiling on, each hardware task of a run leaves a start and an end
// stamp (kinds 15 and 18, in units of 1024 cycles) in the profiling block.
void Simulator::record_profile(const Network &net, int32_t first, int32_t last) {
    if (!m_profiling || m_profiling_size == 0) {
        return;
    }
    const size_t entry = m_hw.version >= 0x0300 ? 16 : 8;
    uint8_t *block = device_ptr(m_profiling_phys, m_profiling_size);
    if (!block) {
        return;
    }
    // Each run starts again at the front of the block and overwrites earlier stamps, while m_clock
    // carries on across runs.
    size_t pos = 0;
    for (int32_t i = first; i <= last; ++i) {
        const uint32_t *t = &net.tasks[(size_t)i * 32];
        // Both stamps of a task must fit or neither is written. With 8-byte entries a 40-byte
        // block holds two tasks. Skipped tasks don't advance the clock.
        if (!(t[kTaskActive] & 1) || pos + 2 * entry > m_profiling_size) {
            continue;
        }
        const uint32_t stamps[2][2] = {{m_clock, 15}, {m_clock + 10, 18}};
        for (const auto &s : stamps) {
            memset(block + pos, 0, entry);
            store32(block + pos, s[0]);
            block[pos + 4] = (uint8_t)s[1];
            pos += entry;
        }
        m_clock += 10;
    }
}

void *Simulator::dev_mmap(uint64_t phys, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fail_mmap) {
        return nullptr;
    }
    for (auto &entry : m_blocks) {
        // Needs the exact start address of a block; an address inside one is not found. A smaller
        // size is accepted.
        if (entry.second.phys == phys && size <= entry.second.size) {
            m_mmaps++;
            // Hands out the block's own memory, so writes through the mapping are seen by device
            // commands at once. The pointer becomes invalid when the block is freed or released.
            return entry.second.mem.data();
        }
    }
    return nullptr;
}

// Releases nothing, because the memory belongs to the block. The call is counted even when virt is
// null and it fails.
int Simulator::dev_munmap(void *virt, uint32_t size) {
    (void)size;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_munmaps++;
    return virt ? 0 : -1;
}

}  // namespace orvu_dev
