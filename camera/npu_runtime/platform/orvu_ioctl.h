/*
 * Device interface of "/dev/orvu0": request codes (type 'X') and the argument
 * records exactly as the kernel driver exchanges them. The records are packed
 * little-endian layouts (several 64-bit words sit on 4-byte offsets), the same
 * on the 32-bit camera and on a 64-bit host.
 */
#ifndef ORVU_IOCTL_H
#define ORVU_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the orvu device records are little-endian"
#endif

#define ORVU_DEVICE_PATH "/dev/orvu0"
#define ORVU_IOC_TYPE 'X'

#define ORVU_IOC_HW_INFO 0xc0245800u
#define ORVU_IOC_ALLOC 0xc0485801u
#define ORVU_IOC_FREE 0xc0085802u
#define ORVU_IOC_SUBMIT 0xc0705803u
#define ORVU_IOC_SUBMIT_DEL 0xc0045804u
#define ORVU_IOC_INVOKE 0xc01c5805u
#define ORVU_IOC_INVOKE_DEL 0xc0085806u
#define ORVU_IOC_SYNC 0x40245808u
#define ORVU_IOC_IMPORT 0xc04c580cu
#define ORVU_IOC_RELEASE 0x4008580du
#define ORVU_IOC_PROFILING 0xc018580eu
#define ORVU_IOC_WAIT 0xc058580fu

#define ORVU_ALLOC_FLAG_BASE 0x1u
#define ORVU_ALLOC_FLAG_OWN 0x2u
#define ORVU_ALLOC_FLAG_MODEL 0x4u
#define ORVU_ALLOC_FLAG_SHARED_SWAP 0x20u

#define ORVU_SYNC_TO_DEVICE 1u
#define ORVU_SYNC_TO_CPU 2u

#define ORVU_WAIT_TIMEOUT_MS 10000u

#pragma pack(push, 1)

typedef struct {
    uint32_t version; /* bits 15-8 major, 7-0 minor */
    uint64_t axi_hz;
    uint64_t core_hz;
    uint32_t device_word;
    uint32_t sram_base;
    uint32_t sram_base_high;
    uint32_t sram_size;
} orvu_ioc_hw_info;

typedef struct {
    uint64_t size;
    uint32_t one; /* always 1 */
    uint32_t zero0;
    uint32_t flags;
    uint32_t zero1;
    uint64_t phys;       /* out */
    uint64_t uva;        /* out: non-zero when the driver mapped the block itself */
    uint64_t addr2;      /* out */
    uint64_t block_size; /* out */
    uint64_t handle;     /* out */
    uint32_t zero2;
    uint32_t reserved;
} orvu_ioc_alloc;

typedef struct {
    uint64_t handle;
} orvu_ioc_handle;

typedef struct {
    uint64_t ext_addr;
    uint64_t size;
    uint32_t type;
    uint32_t zero0;
    uint32_t zero1;
    uint64_t phys;       /* out */
    uint64_t uva;        /* out */
    uint64_t addr2;      /* out */
    uint64_t block_size; /* out */
    uint64_t handle;     /* out */
    uint32_t one;        /* always 1 */
    uint32_t zero2;
} orvu_ioc_import;

typedef struct {
    uint64_t handle;
    uint32_t direction; /* ORVU_SYNC_TO_DEVICE or ORVU_SYNC_TO_CPU */
    uint32_t partial;
    uint64_t offset;
    uint64_t length;
    uint32_t reserved;
} orvu_ioc_sync;

typedef struct {
    uint32_t command_size;
    uint32_t dependency_count; /* 44-byte records */
    uint32_t register_count;   /* 32-byte records */
    uint32_t task_count;       /* 128-byte records */
    uint64_t commands;
    uint64_t dependencies;
    uint64_t registers;
    uint64_t tasks;
    uint8_t has_profiling;
    uint8_t zero[3];
    uint64_t profiling_phys;
    uint32_t profiling_size;
    uint32_t submit_option;
    uint32_t reserved;
    int32_t net_id; /* out, sent as -1 */
    uint64_t info_value;
    uint32_t swap_mode;
    uint32_t swap_words[4];
    uint64_t swap_handle;
} orvu_ioc_submit;

typedef struct {
    int32_t net_id;
} orvu_ioc_submit_del;

typedef struct {
    int32_t net_id;
    int32_t invoke_id; /* out, sent as -1 */
    int32_t first_task;
    int32_t last_task; /* inclusive */
    uint32_t fixup_count;
    uint64_t fixups; /* orvu_platform_addr_fixup array */
} orvu_ioc_invoke;

typedef struct {
    int32_t net_id;
    int32_t invoke_id;
} orvu_ioc_invoke_del;

typedef struct {
    int32_t net_id;
    uint32_t on;
    uint64_t phys;
    uint32_t size;
    uint32_t status; /* out, 0 = accepted */
} orvu_ioc_profiling;

typedef struct {
    int32_t net_id;
    int32_t invoke_id;
    uint32_t timeout_ms;
    uint8_t unused0[8];
    int32_t status; /* out, 0 = completed correctly */
    uint8_t unused1[8];
    uint32_t elapsed_us;
    uint64_t axi_freq_cur;
    uint64_t core_freq_cur;
    uint64_t mem_alloced_base;
    uint64_t mem_alloced_umd;
    uint64_t mem_pool_size;
    uint64_t mem_pool_used;
    uint32_t last_word;
} orvu_ioc_wait;

#pragma pack(pop)

/* One per-run address fixup handed with an invoke; reg_offset is relative to
 * the commands of the task whose address fixup range holds the entry. */
typedef struct {
    uint32_t reg_offset;
    uint32_t shift;
    uint32_t mask;
    uint32_t divisor;
    uint64_t address;
} orvu_platform_addr_fixup;

#ifdef __cplusplus
#include <cstddef>
#define ORVU_IOC_CHECK(code, dir, nr, rec, size)        \
    static_assert(sizeof(rec) == (size), #rec " size"); \
    static_assert((code) == (unsigned)dir(ORVU_IOC_TYPE, nr, char[size]), #code)
ORVU_IOC_CHECK(ORVU_IOC_HW_INFO, _IOWR, 0, orvu_ioc_hw_info, 36);
ORVU_IOC_CHECK(ORVU_IOC_ALLOC, _IOWR, 1, orvu_ioc_alloc, 72);
ORVU_IOC_CHECK(ORVU_IOC_FREE, _IOWR, 2, orvu_ioc_handle, 8);
ORVU_IOC_CHECK(ORVU_IOC_SUBMIT, _IOWR, 3, orvu_ioc_submit, 112);
ORVU_IOC_CHECK(ORVU_IOC_SUBMIT_DEL, _IOWR, 4, orvu_ioc_submit_del, 4);
ORVU_IOC_CHECK(ORVU_IOC_INVOKE, _IOWR, 5, orvu_ioc_invoke, 28);
ORVU_IOC_CHECK(ORVU_IOC_INVOKE_DEL, _IOWR, 6, orvu_ioc_invoke_del, 8);
ORVU_IOC_CHECK(ORVU_IOC_SYNC, _IOW, 8, orvu_ioc_sync, 36);
ORVU_IOC_CHECK(ORVU_IOC_IMPORT, _IOWR, 12, orvu_ioc_import, 76);
ORVU_IOC_CHECK(ORVU_IOC_RELEASE, _IOW, 13, orvu_ioc_handle, 8);
ORVU_IOC_CHECK(ORVU_IOC_PROFILING, _IOWR, 14, orvu_ioc_profiling, 24);
ORVU_IOC_CHECK(ORVU_IOC_WAIT, _IOWR, 15, orvu_ioc_wait, 88);
#undef ORVU_IOC_CHECK
static_assert(offsetof(orvu_ioc_alloc, handle) == 56, "alloc handle");
static_assert(offsetof(orvu_ioc_import, handle) == 60 && offsetof(orvu_ioc_import, one) == 68, "import");
static_assert(offsetof(orvu_ioc_submit, profiling_phys) == 52 && offsetof(orvu_ioc_submit, net_id) == 72 &&
                  offsetof(orvu_ioc_submit, info_value) == 76 &&
                  offsetof(orvu_ioc_submit, swap_handle) == 104,
              "submit");
static_assert(offsetof(orvu_ioc_invoke, fixups) == 20, "invoke");
static_assert(offsetof(orvu_ioc_wait, status) == 20 && offsetof(orvu_ioc_wait, elapsed_us) == 32 &&
                  offsetof(orvu_ioc_wait, axi_freq_cur) == 36 && offsetof(orvu_ioc_wait, last_word) == 84,
              "wait");
static_assert(offsetof(orvu_ioc_sync, reserved) == 32, "sync");
static_assert(sizeof(orvu_platform_addr_fixup) == 24, "addr fixup");
#endif

#endif /* ORVU_IOCTL_H */
