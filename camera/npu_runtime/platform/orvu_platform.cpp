// Accelerator platform layer: requests to the kernel driver behind
// "/dev/orvu0" and the CPU mappings of device memory.
#include "orvu_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ipc_board.h"

// The media library maps blocks the driver did not map itself. Weak, so the
// library loads beside any build of it; without one such blocks cannot be mapped.
extern "C" void *VXI_SYS_Mmap(uint64_t phys, uint32_t size) __attribute__((weak));
extern "C" int VXI_SYS_Munmap(void *virt, uint32_t size) __attribute__((weak));

namespace {

int device_open(const char *path, int flags) {
    char buf[512];
    const char *rooted = IPC_ROOT_Path(path, buf, sizeof(buf));
    // A null result from IPC_ROOT_Path falls back to the path as given.
    return open(rooted ? rooted : path, flags);
}
int device_ioctl(int fd, unsigned long request, void *arg) {
    return ioctl(fd, request, arg);
}
int device_close(int fd) {
    return close(fd);
}
void *media_mmap(uint64_t phys, uint32_t size) {
    // An unresolved weak function has a null address, so it is tested before the call. Null then
    // travels up through orvu_platform_map_mem as a failed mapping.
    return VXI_SYS_Mmap ? VXI_SYS_Mmap(phys, size) : nullptr;
}
int media_munmap(void *virt, uint32_t size) {
    return VXI_SYS_Munmap ? VXI_SYS_Munmap(virt, size) : -1;
}

const orvu_platform_device_ops kDeviceOps = {device_open, device_ioctl, device_close, media_mmap,
                                             media_munmap};
// Shared by all contexts and held by pointer, not copied, so an installed table must stay alive
// while any context uses it. Swapping it while a context is open would hand that context's
// descriptor to other functions.
const orvu_platform_device_ops *g_ops = &kDeviceOps;

bool valid_ctx(orvu_platform_context ctx) {
    // The order matters: the "none" handle is -1, which is not null, so it must be ruled out
    // before fd is read. The fd test also turns away a context whose device node did not open.
    return ctx && ctx != ORVU_PLATFORM_NONE && ctx->fd >= 0;
}
bool valid_mem(orvu_platform_memory mem) {
    return mem && mem != ORVU_MEMORY_NONE;
}

int do_ioctl(orvu_platform_context ctx, unsigned long request, void *arg) {
    return g_ops->ioctl(ctx->fd, request, arg);
}

// Locks the platform mutex for the scope of one request.
using Lock = orvu::OsLock;

// Where the mapping state of a block lives depends on its kind.
struct MapState {
    // virt and count point into the block's record, so writes through them change the block
    // itself; the three numbers below are copies.
    void **virt;
    int32_t *count;
    uint64_t uva;
    uint64_t phys;
    uint64_t size;
};

// The two union members lay out their fields in a different order, so kind must decide which one
// is read. On false, *s is not filled and must not be used.
bool map_state(orvu_platform_memory mem, MapState *s) {
    if (mem->kind == ORVU_MEMORY_ALLOCATED) {
        *s = {&mem->u.alloc.virt, &mem->u.alloc.map_count, mem->u.alloc.arg.uva, mem->u.alloc.arg.phys,
              mem->u.alloc.arg.block_size};
        return true;
    }
    if (mem->kind == ORVU_MEMORY_IMPORTED) {
        *s = {&mem->u.import.virt, &mem->u.import.map_count, mem->u.import.arg.uva, mem->u.import.arg.phys,
              mem->u.import.arg.block_size};
        return true;
    }
    return false;
}

uint64_t driver_handle(orvu_platform_memory mem) {
    // Every kind but ORVU_MEMORY_ALLOCATED is read as imported. orvu_platform_sync_mem first lets
    // map_state rule out unknown kinds.
    return mem->kind == ORVU_MEMORY_ALLOCATED ? mem->u.alloc.arg.handle : mem->u.import.arg.handle;
}

// Takes no lock, as the wait path that calls it runs without the mutex. A failure is only logged,
// so it does not change the result of the wait.
void delete_invoke(orvu_platform_context ctx) {
    orvu_ioc_invoke_del arg = {ctx->net_id, ctx->invoke_id};
    if (do_ioctl(ctx, ORVU_IOC_INVOKE_DEL, &arg) != 0) {
        ORVU_OS_ERR("Failed to snd invoke del command!\n");
    }
}

}  // namespace

extern "C" {

void orvu_platform_set_device_ops(const orvu_platform_device_ops *ops) {
    g_ops = ops ? ops : &kDeviceOps;
}
const orvu_platform_device_ops *orvu_platform_get_device_ops(void) {
    return g_ops;
}

uint64_t orvu_platform_mem_phys(orvu_platform_memory mem) {
    MapState s;
    // s is read only after map_state has filled it; any unusable block gives 0. No lock is taken
    // here or in orvu_platform_mem_size, which lets functions already holding the mutex call both.
    return valid_mem(mem) && map_state(mem, &s) ? s.phys : 0;
}

uint64_t orvu_platform_mem_size(orvu_platform_memory mem) {
    MapState s;
    return valid_mem(mem) && map_state(mem, &s) ? s.size : 0;
}

int orvu_platform_open(orvu_platform_context *out, orvu_platform_device_info *info) {
    auto *ctx = static_cast<orvu_platform_context>(orvu_os_zalloc(sizeof(orvu_platform_context_s)));
    // Running out of memory also returns 0, with *out set to ORVU_PLATFORM_NONE, so a caller has
    // to look at the handle as well as the result.
    if (!ctx) {
        *out = ORVU_PLATFORM_NONE;
        return 0;
    }
    // The zero fill would leave 0 in these fields, which is a valid descriptor and passes for a
    // valid id. They become -1 before anything can fail, because orvu_platform_close decides by
    // them what to undo.
    ctx->fd = -1;
    ctx->net_id = -1;
    ctx->invoke_id = -1;
    ctx->waited_id = -1;
    ctx->profiling_mem = ORVU_MEMORY_NONE;
    *out = ctx;
    orvu_os_printf("[orvu] orvu usr space version 1.3.0.1\n");
    orvu_os_mutex_init(&ctx->mutex);
    ctx->fd = g_ops->open(ORVU_DEVICE_PATH, O_RDWR);
    // Without a device node the call still returns 0 and hands out a context, with info left
    // unfilled. Requests on it are rejected by valid_ctx, and orvu_platform_close still has to
    // free it.
    if (ctx->fd < 0) {
        ctx->fd = -1;
        ORVU_OS_ERR("unable open %s \n", ORVU_DEVICE_PATH);
        return 0;
    }
    ctx->hw_info = static_cast<orvu_ioc_hw_info *>(orvu_os_zalloc(sizeof(orvu_ioc_hw_info)));
    // A failed allocation is given the result -1, so it shares the cleanup below. On success the
    // block stays with the context, since the profiling read needs its version.
    int ret = ctx->hw_info ? do_ioctl(ctx, ORVU_IOC_HW_INFO, ctx->hw_info) : -1;
    if (ret != 0) {
        ORVU_OS_ERR("Failed to retrieve firmware and hardware information data\n");
        // This frees ctx, which *out already points to, so *out must be reset straight after.
        orvu_platform_close(ctx);
        *out = ORVU_PLATFORM_NONE;
        return ret;
    }
    const orvu_ioc_hw_info &hw = *ctx->hw_info;
    info->version = hw.version;
    // Whole megahertz, rounded down: 786432000 Hz is reported as 786.
    info->axi_mhz = (uint32_t)(hw.axi_hz / 1000000u);
    info->core_mhz = (uint32_t)(hw.core_hz / 1000000u);
    info->device_word = hw.device_word;
    info->sram_base = hw.sram_base;
    info->sram_base_high = hw.sram_base_high;
    info->sram_size = hw.sram_size;
    return 0;
}

// No other thread may still be using ctx. Memory blocks are not tracked in the context and are not
// released here; freeing them needs an open context, so the caller does that first.
void orvu_platform_close(orvu_platform_context ctx) {
    if (!ctx || ctx == ORVU_PLATFORM_NONE) {
        return;
    }
    if (ctx->fd >= 0 && ctx->net_id >= 0) {
        // The lock lives only in this inner block. Were it to last until the end of the function,
        // its destructor would unlock a mutex already destroyed, inside a context already freed.
        Lock lock(&ctx->mutex);
        orvu_ioc_submit_del arg = {ctx->net_id};
        if (do_ioctl(ctx, ORVU_IOC_SUBMIT_DEL, &arg) != 0) {
            ORVU_OS_ERR("Failed to submit delete network!\n");
        }
        ctx->net_id = -1;
    }
    orvu_os_free(ctx->hw_info);
    if (ctx->fd >= 0) {
        // The descriptor is closed only after the network is deleted, since that request goes
        // through it.
        g_ops->close(ctx->fd);
    }
    orvu_os_mutex_destroy(&ctx->mutex);
    orvu_os_free(ctx);
}

int orvu_platform_alloc_mem(orvu_platform_context ctx, orvu_platform_alloc_request *req) {
    if (!valid_ctx(ctx) || !req) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    auto *mem = static_cast<orvu_platform_memory>(orvu_os_zalloc(sizeof(orvu_platform_memory_s)));
    if (!mem) {
        return -1;
    }
    mem->kind = ORVU_MEMORY_ALLOCATED;
    orvu_ioc_alloc &arg = mem->u.alloc.arg;
    // The signed size is widened with its sign, so -1 reaches the driver as 0xFFFFFFFFFFFFFFFF and
    // not as 4294967295.
    arg.size = (uint64_t)(int64_t)req->size;
    arg.one = 1;
    arg.flags = ORVU_ALLOC_FLAG_BASE | (req->own_memory ? ORVU_ALLOC_FLAG_OWN : 0) |
                (req->model_memory ? ORVU_ALLOC_FLAG_MODEL : 0) |
                (req->shared_swap ? ORVU_ALLOC_FLAG_SHARED_SWAP : 0);
    // arg lies inside the new record, so what the driver writes back stays there for later map,
    // sync and free calls. The request's output fields are set only after success.
    if (do_ioctl(ctx, ORVU_IOC_ALLOC, &arg) != 0) {
        ORVU_OS_ERR("Failed to request %lu KBytes memory!\n", (unsigned long)(req->size / 1024));
        orvu_os_free(mem);
        return -1;
    }
    req->memory = mem;
    req->device_address = arg.phys;
    req->addr2 = arg.addr2;
    return 0;
}

int orvu_platform_free_mem(orvu_platform_context ctx, orvu_platform_memory mem) {
    if (!valid_ctx(ctx) || !valid_mem(mem)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    // Imported blocks have a different driver request and must go through
    // orvu_platform_release_mem.
    if (mem->kind != ORVU_MEMORY_ALLOCATED) {
        ORVU_OS_ERR("unsupport memory type!\n");
        return -1;
    }
    orvu_ioc_handle arg = {mem->u.alloc.arg.handle};
    // The driver is asked first: on failure the record survives with its handle, so the caller can
    // try again. A CPU mapping is not undone here, so orvu_platform_unmap_mem has to come before
    // this call.
    int ret = do_ioctl(ctx, ORVU_IOC_FREE, &arg);
    if (ret != 0) {
        ORVU_OS_ERR("Failed to free buffer!\n");
        return ret;
    }
    orvu_os_free(mem);
    return 0;
}

int orvu_platform_import_mem(orvu_platform_context ctx, orvu_platform_import_request *req) {
    if (!valid_ctx(ctx) || !req || (req->type != 0 && req->type != 1)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    auto *mem = static_cast<orvu_platform_memory>(orvu_os_zalloc(sizeof(orvu_platform_memory_s)));
    if (!mem) {
        return -1;
    }
    mem->kind = ORVU_MEMORY_IMPORTED;
    orvu_ioc_import &arg = mem->u.import.arg;
    arg.ext_addr = req->ext_addr;
    arg.size = (uint64_t)(int64_t)req->size;
    arg.type = (uint32_t)req->type;
    arg.one = 1;
    if (do_ioctl(ctx, ORVU_IOC_IMPORT, &arg) != 0) {
        // The message shows only the low 32 bits of the address: 0x123456789 appears as
        // 0x23456789.
        ORVU_OS_ERR("Failed to import extern memory [ 0x%lX ] !\n", (unsigned long)(uint32_t)req->ext_addr);
        orvu_os_free(mem);
        return -1;
    }
    req->memory = mem;
    req->device_address = arg.phys;
    req->addr2 = arg.addr2;
    return 0;
}

int orvu_platform_release_mem(orvu_platform_context ctx, orvu_platform_memory mem) {
    if (!valid_ctx(ctx) || !valid_mem(mem)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    if (mem->kind != ORVU_MEMORY_IMPORTED) {
        ORVU_OS_ERR("unsupport memory type!\n");
        return -1;
    }
    orvu_ioc_handle arg = {mem->u.import.arg.handle};
    // As in orvu_platform_free_mem, the record outlives a refused request; here, though, the
    // result is a plain -1 and not the driver's value.
    if (do_ioctl(ctx, ORVU_IOC_RELEASE, &arg) != 0) {
        ORVU_OS_ERR("Release extern memory!\n");
        return -1;
    }
    orvu_os_free(mem);
    return 0;
}

void *orvu_platform_map_mem(orvu_platform_context ctx, orvu_platform_memory mem, uint32_t offset) {
    if (!valid_ctx(ctx) || !valid_mem(mem)) {
        return nullptr;
    }
    Lock lock(&ctx->mutex);
    MapState s;
    if (!map_state(mem, &s)) {
        ORVU_OS_ERR("unsupport memory type!\n");
        return nullptr;
    }
    // A block that already has a user address from the driver needs no mapping and is not counted;
    // orvu_platform_unmap_mem makes the same test, so the two stay in balance. The offset is not
    // compared with the block size, which is left to the caller.
    if (s.uva != 0) {
        return reinterpret_cast<uint8_t *>((uintptr_t)s.uva) + offset;
    }
    // The first user maps the whole block and later ones share that address. Two maps and two
    // unmaps take the count through 1, 2, 1, 0, and only the last step unmaps.
    if (*s.count == 0 || !*s.virt) {
        void *virt = g_ops->mmap(s.phys, (uint32_t)s.size);
        if (!virt) {
            // Leaves before the count is raised, so a failed map must not be paired with an unmap.
            return nullptr;
        }
        *s.virt = virt;
    }
    (*s.count)++;
    // Only the returned pointer carries the offset. The record keeps the base address, which is
    // why unmapping needs no pointer from the caller.
    return static_cast<uint8_t *>(*s.virt) + offset;
}

void orvu_platform_unmap_mem(orvu_platform_context ctx, orvu_platform_memory mem) {
    if (!valid_ctx(ctx) || !valid_mem(mem)) {
        return;
    }
    Lock lock(&ctx->mutex);
    MapState s;
    if (!map_state(mem, &s)) {
        ORVU_OS_ERR("unsupport memory type!\n");
        return;
    }
    if (s.uva != 0) {
        return;
    }
    (*s.count)--;
    // The last user gives the mapping back. The address is cleared with it, so that the next map
    // request creates a new one instead of returning a stale pointer.
    if (*s.count == 0 && *s.virt) {
        g_ops->munmap(*s.virt, (uint32_t)s.size);
        *s.virt = nullptr;
    } else if (*s.count < 0) {
        ORVU_OS_ERR("this memory has been ummaped!\n");
    }
}

int orvu_platform_sync_mem(orvu_platform_context ctx, orvu_platform_memory mem,
                           const orvu_platform_sync_request *req) {
    if (!valid_ctx(ctx) || !valid_mem(mem) || !req) {
        return -1;
    }
    // With no network submitted, a sync towards the CPU is skipped and reported as success, before
    // the block kind or range is looked at. A sync towards the device still goes through.
    if (ctx->net_id == -1 && req->mode == ORVU_SYNC_FOR_CPU) {
        return 0;
    }
    Lock lock(&ctx->mutex);
    MapState s;
    if (!map_state(mem, &s)) {
        ORVU_OS_ERR("unsupport memory type!\n");
        return -1;
    }
    orvu_ioc_sync arg = {};
    arg.handle = driver_handle(mem);
    if (req->mode == ORVU_SYNC_FOR_DEVICE) {
        arg.direction = ORVU_SYNC_TO_DEVICE;
    } else if (req->mode == ORVU_SYNC_FOR_CPU) {
        arg.direction = ORVU_SYNC_TO_CPU;
    } else {
        ORVU_OS_ERR("invalid mem sync mode!\n");
        return -1;
    }
    // The sum is formed in 64 bits, so two large 32-bit values cannot wrap past the check. In a
    // block of 4096 bytes, offset 4000 with length 96 ends exactly at 4096 and passes; length 97
    // is refused.
    if (req->partial) {
        // Offsets and lengths are signed in the request: a negative one is
        // outside the block as much as one past its end.
        if (req->offset < 0 || req->length < 0 || (uint64_t)req->offset + (uint64_t)req->length > s.size) {
            ORVU_OS_ERR("invalid space to sync cache!\n");
            return -1;
        }
        arg.partial = 1;
        arg.offset = (uint64_t)req->offset;
        arg.length = (uint64_t)req->length;
    } else {
        // For the whole block, partial and offset keep the zeros from the initialiser, and the
        // request's own offset and length are ignored.
        arg.length = s.size;
    }
    if (do_ioctl(ctx, ORVU_IOC_SYNC, &arg) != 0) {
        ORVU_OS_ERR("Failed to flush mem cache!\n");
        return -1;
    }
    return 0;
}

int orvu_platform_submit(orvu_platform_context ctx, const orvu_platform_submit_request *req) {
    if (!valid_ctx(ctx) || !req) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    orvu_ioc_submit arg;
    // Fields that are not set below, such as the profiling and swap ones, must reach the driver as
    // zero.
    memset(&arg, 0, sizeof(arg));
    arg.command_size = req->command_size;
    arg.dependency_count = req->dependency_count;
    arg.register_count = req->register_count;
    arg.task_count = req->task_count;
    // Pointers travel as 64-bit integers, so the fields have the same width in 32-bit and 64-bit
    // processes. The arrays are not copied here.
    arg.commands = (uint64_t)(uintptr_t)req->commands;
    arg.dependencies = (uint64_t)(uintptr_t)req->dependencies;
    arg.registers = (uint64_t)(uintptr_t)req->registers;
    arg.tasks = (uint64_t)(uintptr_t)req->tasks;
    ctx->task_count = (int32_t)req->task_count;
    // Only the pointer is kept, and orvu_platform_get_profiling_data hands it to the parser later.
    // The caller's task array therefore has to live as long as profiling data may be read.
    ctx->tasks = req->tasks;
    // Null and ORVU_MEMORY_NONE both mean no buffer; storing a single form keeps later reads of
    // the field simple.
    ctx->profiling_mem = valid_mem(req->profiling_mem) ? req->profiling_mem : ORVU_MEMORY_NONE;
    if (valid_mem(ctx->profiling_mem)) {
        arg.has_profiling = 1;
        arg.profiling_phys = orvu_platform_mem_phys(ctx->profiling_mem);
        arg.profiling_size = (uint32_t)orvu_platform_mem_size(ctx->profiling_mem);
    }
    arg.submit_option = req->submit_option;
    arg.net_id = -1;
    arg.info_value = (uint64_t)req->info_value;
    arg.swap_mode = req->swap_mode;
    // With swap mode 0 the words and the handle stay zero, whatever the request holds in them.
    if (req->swap_mode != 0) {
        memcpy(arg.swap_words, req->swap_words, sizeof(arg.swap_words));
        arg.swap_handle = valid_mem(req->swap_mem) ? driver_handle(req->swap_mem) : 0;
    }
    if (do_ioctl(ctx, ORVU_IOC_SUBMIT, &arg) != 0) {
        ORVU_OS_ERR("Failed to submit network!\n");
        return -1;
    }
    // Stored only on success. It replaces any earlier id, so a previous network should be deleted
    // with orvu_platform_submit_del first, or this context can no longer name it.
    ctx->net_id = arg.net_id;
    return 0;
}

int orvu_platform_submit_del(orvu_platform_context ctx) {
    if (!valid_ctx(ctx)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    // Nothing submitted counts as success, so calling this twice does no harm.
    if (ctx->net_id < 0) {
        return 0;
    }
    orvu_ioc_submit_del arg = {ctx->net_id};
    if (do_ioctl(ctx, ORVU_IOC_SUBMIT_DEL, &arg) != 0) {
        ORVU_OS_ERR("Failed to submit delete network!\n");
        // net_id is kept after a failure, so a later call or orvu_platform_close can try the
        // deletion again.
        return -1;
    }
    ctx->net_id = -1;
    return 0;
}

int orvu_platform_invoke(orvu_platform_context ctx, int32_t first_task, int32_t last_task,
                         uint32_t fixup_count, const orvu_platform_addr_fixup *fixups) {
    if (!valid_ctx(ctx)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    ctx->start_task = first_task;
    ctx->end_task = last_task;
    // Forgets the last completed wait, so that the new invoke is really waited for even if the
    // driver gives it the same id as an earlier one.
    ctx->waited_id = -1;
    orvu_ioc_invoke arg = {ctx->net_id, -1, first_task, last_task, fixup_count, (uint64_t)(uintptr_t)fixups};
    if (do_ioctl(ctx, ORVU_IOC_INVOKE, &arg) != 0) {
        ORVU_OS_ERR("Failed to send invoke command!\n");
        return -1;
    }
    ctx->invoke_id = arg.invoke_id;
    return 0;
}

int orvu_platform_invoke_del(orvu_platform_context ctx) {
    if (!valid_ctx(ctx)) {
        return -1;
    }
    Lock lock(&ctx->mutex);
    // The same request as in delete_invoke, but made under the mutex and with the failure passed
    // on to the caller.
    orvu_ioc_invoke_del arg = {ctx->net_id, ctx->invoke_id};
    if (do_ioctl(ctx, ORVU_IOC_INVOKE_DEL, &arg) != 0) {
        ORVU_OS_ERR("Failed to snd invoke del command!\n");
        return -1;
    }
    return 0;
}

// Runs without the mutex, so that other threads can allocate, map and
// synchronise while an invoke is in flight.
int orvu_platform_wait_with_ioctl(orvu_platform_context ctx) {
    if (!valid_ctx(ctx) || ctx->invoke_id < 0) {
        return -1;
    }
    // A successful wait deletes its invoke in the driver, so a second wait has nothing left to ask
    // about. If invoke 7 was already waited for, both ids are 7 and the answer is 0 at once.
    if (ctx->invoke_id == ctx->waited_id) {
        return 0;
    }
    orvu_ioc_wait arg;
    memset(&arg, 0, sizeof(arg));
    arg.net_id = ctx->net_id;
    arg.invoke_id = ctx->invoke_id;
    arg.timeout_ms = ORVU_WAIT_TIMEOUT_MS;
    int ret = do_ioctl(ctx, ORVU_IOC_WAIT, &arg);
    if (ret != 0) {
        // The status word was zero-filled before the call: a failed wait must
        // not read as a completed invoke.
        ORVU_OS_ERR("ioctl err. ret=%d\n", ret);
        delete_invoke(ctx);
        return -1;
    }
    // The request itself worked but the run did not. The invoke is deleted, and waited_id is left
    // alone so that the failed run is not remembered as complete.
    if (arg.status != 0) {
        ORVU_OS_ERR("invoke err,return status=%d\n", arg.status);
        delete_invoke(ctx);
        return -1;
    }
    {
        // The statistics are read and cleared by a profiling read on another
        // thread.
        Lock lock(&ctx->mutex);
        ctx->axi_freq_cur = arg.axi_freq_cur;
        ctx->core_freq_cur = arg.core_freq_cur;
        ctx->mem_alloced_base = arg.mem_alloced_base;
        ctx->mem_alloced_umd = arg.mem_alloced_umd;
        ctx->mem_pool_size = arg.mem_pool_size;
        ctx->mem_pool_used = arg.mem_pool_used;
        ctx->last_word = arg.last_word;
        // The other values are replaced by each wait, while this one adds up: runs of 300 and 500
        // give 800 until a profiling read or enabling profiling sets it to 0.
        ctx->elapsed_total += (int32_t)arg.elapsed_us;
    }
    delete_invoke(ctx);
    // Set last, and only on the success path, because it lets later waits return 0 without asking
    // the driver.
    ctx->waited_id = ctx->invoke_id;
    return 0;
}

// The caller must hold the platform mutex, as both uses in orvu_platform_enable_profiling do.
static void zero_statistics(orvu_platform_context ctx) {
    ctx->axi_freq_cur = ctx->core_freq_cur = 0;
    ctx->mem_alloced_base = ctx->mem_alloced_umd = ctx->mem_pool_size = ctx->mem_pool_used = 0;
    ctx->last_word = 0;
    ctx->elapsed_total = 0;
}

void orvu_platform_enable_profiling(orvu_platform_context ctx, orvu_platform_memory mem) {
    if (!valid_ctx(ctx)) {
        return;
    }
    // Without a usable buffer the old statistics are still cleared and the stored buffer is
    // dropped, but the driver gets no request.
    if (!valid_mem(mem)) {
        Lock lock(&ctx->mutex);
        zero_statistics(ctx);
        ctx->profiling_mem = ORVU_MEMORY_NONE;
        ORVU_OS_ERR("profiling buffer is nullptr!\n");
        return;
    }
    uint64_t size = orvu_platform_mem_size(mem);
    // Mapping, unmapping and syncing each take the mutex themselves. It is not recursive, so they
    // have to finish before the lock further down is taken; holding it around them would deadlock.
    void *virt = orvu_platform_map_mem(ctx, mem, 0);
    if (virt) {
        orvu_os_memset(virt, 0, (size_t)size);
        orvu_platform_unmap_mem(ctx, mem);
    }
    orvu_platform_sync_request sync = {0, 0, 0, ORVU_SYNC_FOR_DEVICE};
    // Pushes the zeros out to the memory the device sees, so that old counters or late cache
    // writes do not mix with new ones. The first 0 in the request selects the whole block.
    orvu_platform_sync_mem(ctx, mem, &sync);
    Lock lock(&ctx->mutex);
    zero_statistics(ctx);
    ctx->profiling_mem = mem;
    orvu_ioc_profiling arg = {ctx->net_id, 1, orvu_platform_mem_phys(mem), (uint32_t)size, 0};
    if (do_ioctl(ctx, ORVU_IOC_PROFILING, &arg) != 0 || arg.status != 0) {
        ORVU_OS_ERR("disable_profiling Failed!\n");
    }
}

void orvu_platform_disable_profiling(orvu_platform_context ctx) {
    if (!valid_ctx(ctx)) {
        return;
    }
    Lock lock(&ctx->mutex);
    // Only the driver is told to stop. profiling_mem stays set, so counters already collected can
    // still be read afterwards.
    orvu_ioc_profiling arg = {ctx->net_id, 0, 0, 0, 0};
    if (do_ioctl(ctx, ORVU_IOC_PROFILING, &arg) != 0 || arg.status != 0) {
        ORVU_OS_ERR("disable_profiling Failed!\n");
    }
}

int orvu_platform_get_profiling_data(orvu_platform_context ctx, orvu_platform_layer_profile *layers,
                                     uint32_t layers_size, orvu_platform_profiling_data *out) {
    if (!valid_ctx(ctx)) {
        ORVU_OS_ERR("context is released!\n");
        return -1;
    }
    if (!valid_mem(ctx->profiling_mem)) {
        ORVU_OS_ERR("profiling is disabled!\n");
        return -1;
    }
    orvu_platform_memory mem = ctx->profiling_mem;
    orvu_platform_sync_request sync = {0, 0, 0, ORVU_SYNC_FOR_CPU};
    // Must come before the parse, or the CPU could read old cached data instead of what the device
    // wrote.
    orvu_platform_sync_mem(ctx, mem, &sync);
    void *block = orvu_platform_map_mem(ctx, mem, 0);
    orvu_platform_profiling_totals totals = {};
    // Stays -1 if the block cannot be mapped. The totals are then zero, yet the statistics below
    // are still copied to out.
    int ret = -1;
    if (block) {
        // Held for the parse alone, since the calls before and after it lock the same mutex
        // themselves.
        Lock lock(&ctx->mutex);
        ret = orvu_platform_parse_profiling_data(ctx->hw_info ? ctx->hw_info->version : 0, block,
                                                 (uint32_t)orvu_platform_mem_size(mem), ctx->tasks,
                                                 ctx->task_count, layers, layers_size, &totals);
    }
    if (block) {
        orvu_platform_unmap_mem(ctx, mem);
    }
    {
        Lock lock(&ctx->mutex);
        out->axi_freq_cur = ctx->axi_freq_cur;
        out->core_freq_cur = ctx->core_freq_cur;
        out->mem_alloced_base = ctx->mem_alloced_base;
        out->mem_alloced_umd = ctx->mem_alloced_umd;
        out->mem_pool_size = ctx->mem_pool_size;
        out->mem_pool_used = ctx->mem_pool_used;
        out->elapsed_total = (uint64_t)(int64_t)ctx->elapsed_total;
        // Copied and cleared under one lock, so the time of a run finishing on another thread
        // lands either in this read or in the next and is not lost.
        ctx->elapsed_total = 0;
    }
    // A core clock below 1 MHz would make the divisor 0 as well as a clock of 0.
    uint64_t cycles_per_us = out->core_freq_cur / 1000000u;
    if (cycles_per_us == 0) {
        ORVU_OS_ERR("The core_freq_cur is invalid!\n");
        out->elapsed_us = 0;
    } else {
        // At 800000000 Hz there are 800 cycles per microsecond, so 1600000 cycles give 2000.
        out->elapsed_us = totals.total_cycles / cycles_per_us;
    }
    out->dram_write = totals.dram_write;
    out->dram_read = totals.dram_read;
    out->sram_write = totals.sram_write;
    out->sram_read = totals.sram_read;
    // This is the parser's result. A failure does not mean that out is empty, because it has been
    // filled on this path either way.
    return ret;
}

int orvu_platform_get_working_frequency(orvu_platform_context ctx, int32_t *core, int32_t *axi) {
    (void)ctx;
    (void)core;
    (void)axi;
    return 0;
}

int orvu_platform_set_working_frequency(orvu_platform_context ctx, int32_t value) {
    (void)ctx;
    (void)value;
    return 0;
}

}  // extern "C"
