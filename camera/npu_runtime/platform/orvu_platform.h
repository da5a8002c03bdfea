/*
 * Accelerator platform layer: the only code of liborvu that talks to the
 * kernel driver. One platform context per runtime context owns the open device
 * node, one mutex (every request but the wait), the driver's identifiers of the
 * submitted network and the current invoke, and the run statistics.
 * Operations return 0 on success and -1 on failure unless said otherwise.
 */
#ifndef ORVU_PLATFORM_H
#define ORVU_PLATFORM_H

#include <stdint.h>

#include "orvu_ioctl.h"
#include "orvu_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device entry points. The default table is the real device node and the media
 * library's mapping calls; a test installs the simulator's table instead. */
typedef struct {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    int (*close)(int fd);
    void *(*mmap)(uint64_t phys, uint32_t size); /* VXI_SYS_Mmap */
    int (*munmap)(void *virt, uint32_t size);    /* VXI_SYS_Munmap */
} orvu_platform_device_ops;

/* Null restores the default table. Process-wide; set it before contexts open. */
void orvu_platform_set_device_ops(const orvu_platform_device_ops *ops);
const orvu_platform_device_ops *orvu_platform_get_device_ops(void);

typedef struct {
    uint32_t version;
    uint32_t core_mhz;
    uint32_t device_word;
    uint32_t axi_mhz;
    uint32_t sram_size;
    uint32_t sram_base;
    uint32_t sram_base_high;
} orvu_platform_device_info;

enum { ORVU_MEMORY_ALLOCATED = 0, ORVU_MEMORY_IMPORTED = 1 };

typedef struct orvu_platform_memory_s {
    int32_t kind;
    union {
        struct {
            orvu_ioc_alloc arg;
            void *virt;
            int32_t map_count;
        } alloc;
        struct {
            void *virt;
            int32_t map_count;
            orvu_ioc_import arg;
        } import;
    } u;
} orvu_platform_memory_s;
typedef orvu_platform_memory_s *orvu_platform_memory;

typedef struct orvu_platform_context_s {
    int32_t fd;
    orvu_ioc_hw_info *hw_info;
    orvu_os_mutex mutex;
    int32_t net_id;
    int32_t invoke_id;
    int32_t waited_id;
    int32_t start_task;
    int32_t end_task;
    orvu_platform_memory profiling_mem;
    int32_t task_count;
    const void *tasks;
    uint64_t axi_freq_cur;
    uint64_t core_freq_cur;
    uint64_t mem_alloced_base;
    uint64_t mem_alloced_umd;
    uint64_t mem_pool_size;
    uint64_t mem_pool_used;
    uint32_t last_word;
    int32_t elapsed_total;
} orvu_platform_context_s;
typedef orvu_platform_context_s *orvu_platform_context;

/* -1 stands for "none" for both handles throughout the runtime. */
#define ORVU_PLATFORM_NONE ((orvu_platform_context)(intptr_t)-1)
#define ORVU_MEMORY_NONE ((orvu_platform_memory)(intptr_t)-1)

typedef struct {
    int32_t size;
    uint8_t option0; /* carried, not read here */
    uint8_t own_memory;
    uint8_t model_memory;
    uint8_t shared_swap;
    orvu_platform_memory memory; /* out */
    uint64_t device_address;     /* out */
    uint64_t addr2;              /* out */
} orvu_platform_alloc_request;

typedef struct {
    int32_t type; /* 0 or 1 */
    uint64_t ext_addr;
    int32_t size;
    orvu_platform_memory memory; /* out */
    uint64_t device_address;     /* out */
    uint64_t addr2;              /* out */
} orvu_platform_import_request;

enum { ORVU_SYNC_FOR_DEVICE = 0, ORVU_SYNC_FOR_CPU = 1 };

typedef struct {
    uint8_t partial;
    int32_t offset;
    int32_t length;
    int32_t mode;
} orvu_platform_sync_request;

typedef struct {
    uint32_t command_size;
    uint32_t dependency_count;
    uint32_t register_count;
    uint32_t task_count;
    const void *commands;
    const void *dependencies;
    const void *registers;
    const void *tasks;
    orvu_platform_memory profiling_mem; /* ORVU_MEMORY_NONE or null: none */
    uint32_t swap_mode;
    uint32_t swap_words[4];
    orvu_platform_memory swap_mem;
    uint64_t swap_address;
    uint32_t submit_option;
    int64_t info_value;
} orvu_platform_submit_request;

/* Per-task counters decoded from the profiling block (sixteen words). */
typedef struct {
    uint32_t words[16];
} orvu_platform_layer_profile;

typedef struct {
    uint64_t total_cycles;
    uint64_t dram_write;
    uint64_t dram_read;
    uint64_t sram_write;
    uint64_t sram_read;
} orvu_platform_profiling_totals;

/* The 96 bytes the platform fills for the profiling read. */
typedef struct {
    uint64_t axi_freq_cur;
    uint64_t core_freq_cur;
    uint64_t mem_alloced_base;
    uint64_t mem_alloced_umd;
    uint64_t mem_pool_size;
    uint64_t mem_pool_used;
    uint64_t elapsed_total;
    uint64_t elapsed_us;
    uint64_t dram_write;
    uint64_t dram_read;
    uint64_t sram_write;
    uint64_t sram_read;
} orvu_platform_profiling_data;

int orvu_platform_open(orvu_platform_context *ctx, orvu_platform_device_info *info);
void orvu_platform_close(orvu_platform_context ctx);
int orvu_platform_alloc_mem(orvu_platform_context ctx, orvu_platform_alloc_request *req);
int orvu_platform_free_mem(orvu_platform_context ctx, orvu_platform_memory mem);
int orvu_platform_import_mem(orvu_platform_context ctx, orvu_platform_import_request *req);
int orvu_platform_release_mem(orvu_platform_context ctx, orvu_platform_memory mem);
void *orvu_platform_map_mem(orvu_platform_context ctx, orvu_platform_memory mem, uint32_t offset);
void orvu_platform_unmap_mem(orvu_platform_context ctx, orvu_platform_memory mem);
int orvu_platform_sync_mem(orvu_platform_context ctx, orvu_platform_memory mem,
                           const orvu_platform_sync_request *req);
int orvu_platform_submit(orvu_platform_context ctx, const orvu_platform_submit_request *req);
int orvu_platform_submit_del(orvu_platform_context ctx);
int orvu_platform_invoke(orvu_platform_context ctx, int32_t first_task, int32_t last_task,
                         uint32_t fixup_count, const orvu_platform_addr_fixup *fixups);
int orvu_platform_invoke_del(orvu_platform_context ctx);
int orvu_platform_wait_with_ioctl(orvu_platform_context ctx);
void orvu_platform_enable_profiling(orvu_platform_context ctx, orvu_platform_memory mem);
void orvu_platform_disable_profiling(orvu_platform_context ctx);
int orvu_platform_get_profiling_data(orvu_platform_context ctx, orvu_platform_layer_profile *layers,
                                     uint32_t layers_size, orvu_platform_profiling_data *out);
int orvu_platform_parse_profiling_data(uint32_t hw_version, const void *block, uint32_t block_size,
                                       const void *tasks, int32_t task_count,
                                       orvu_platform_layer_profile *layers, uint32_t layers_size,
                                       orvu_platform_profiling_totals *totals);
int orvu_platform_get_working_frequency(orvu_platform_context ctx, int32_t *core, int32_t *axi);
int orvu_platform_set_working_frequency(orvu_platform_context ctx, int32_t value);

/* Block facts the buffer code needs: physical address and size as allocated. */
uint64_t orvu_platform_mem_phys(orvu_platform_memory mem);
uint64_t orvu_platform_mem_size(orvu_platform_memory mem);

#ifdef __cplusplus
}
#endif

#endif /* ORVU_PLATFORM_H */
