/*
 * liborvu: user-space runtime of the neural-network accelerator.
 *
 * An application creates a context from a compiled model (a file or bytes),
 * asks it about its tensors, sets or binds its inputs and outputs, starts runs
 * and collects them. Every call returns an OrvuStatus. The records below are
 * laid out for the 32-bit ARM hard-float ABI of the camera; the cross build
 * asserts those layouts.
 */
#ifndef ORVU_H
#define ORVU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OrvuStatus;
enum {
    ORVU_STATUS_SUCCESS = 0,
    ORVU_STATUS_FAILURE = 1,          /* unknown handle, model not loadable, device or invoke failure */
    ORVU_STATUS_NO_RUNTIME = 2,       /* also: the model buffer of a set input/output cannot be placed */
    ORVU_STATUS_NO_DEVICE_MEMORY = 3, /* device memory could not be allocated */
    ORVU_STATUS_INVALID_ARGUMENT = 4,
};

/* Index of the context's registry slot; 0 is a valid handle. */
typedef intptr_t ORVU_CONTEXT;
/* Handle number of memory from OrvuAllocateMemory. */
typedef intptr_t ORVU_MEMORY_HANDLE;
/* Identifier of one started run; -1 in OrvuWaitWithId means every pending run. */
typedef int64_t ORVU_INVOKE_HANDLE;

typedef int32_t ORVU_MODEL_TYPE;
enum { ORVU_MODEL_TYPE_LOADABLE = 0 };

enum {
    ORVU_MODEL_SOURCE_MEMORY = 0, /* data/size hold the model bytes */
    ORVU_MODEL_SOURCE_FILE = 1,   /* data is a NUL-terminated path */
};

typedef struct {
    ORVU_MODEL_TYPE model_type;
    int32_t source;
    int32_t submit_option; /* 1 selects submit option 0, anything else option 1 */
    const void *data;
    int32_t size;
} ORVU_INPUT_ARGS;

typedef struct {
    uint32_t core_mhz;
    uint32_t axi_mhz;
    uint32_t device_word;
    uint32_t sram_size;
    float rating;
} ORVU_DEVICE_INFO;

typedef struct {
    int32_t memory_usage;
    int32_t reserved0;
    int32_t node_count;
    int32_t reserved1;
    int64_t info_value;
    double sum_macc;
} ORVU_CONTEXT_INFO;

typedef struct {
    int32_t index;
    int32_t data_type; /* 0..9, or -1 for a type applications cannot use */
    int32_t layout;    /* 1 when the tensor's layout value is 1 */
    int32_t dims[4];   /* N, H, W, C */
    int32_t size;      /* bytes of the tensor's model buffer */
    float scale;
    int64_t zero_point;
} ORVU_TENSOR_DESC;

enum {
    ORVU_BUFFER_TYPE_MEMORY = 0,     /* memory_handle names OrvuAllocateMemory(Ext) memory */
    ORVU_BUFFER_TYPE_EXTERNAL_1 = 1, /* external memory named by id[0], id[1] */
    ORVU_BUFFER_TYPE_EXTERNAL_2 = 2,
};

typedef struct {
    int32_t type;
    int32_t reserved;
    int32_t id0; /* memory handle (type 0) or first identifier word */
    int32_t id1; /* second identifier word (external memory) */
    int32_t size;
    int32_t map;   /* non-zero: map the buffer and return its address */
    void *address; /* out */
    int32_t key;   /* out: buffer key for OrvuUnBind */
} ORVU_BIND_BUFFER_REQUEST;

typedef struct {
    int32_t size;
    int32_t option1;
    int32_t reserved;
    int32_t option2;
    int32_t handle; /* out */
    void *address;  /* out */
    uint64_t addr2; /* out: the driver's second address of the block */
} ORVU_RUNTIME_EXT_MEM_REQUEST;

typedef struct {
    uint64_t elapsed_us;
    int64_t memory_usage;
    uint64_t dram_read_size;
    uint64_t dram_write_size;
    uint64_t sram_read_size;
    uint64_t sram_write_size;
    uint64_t axi_freq_cur;
    uint64_t core_freq_cur;
    uint64_t mem_alloced_base;
    uint64_t mem_alloced_umd;
    uint64_t mem_pool_size;
    uint64_t mem_pool_used;
    uint32_t elapsed_in_hw_op;
    uint32_t elapsed_in_sw_op;
} ORVU_PROFILING_DATA;

OrvuStatus OrvuCreateContext(ORVU_CONTEXT *context, const ORVU_INPUT_ARGS *args);
OrvuStatus OrvuDestroyContext(ORVU_CONTEXT context);
OrvuStatus OrvuGetDeviceInfo(ORVU_CONTEXT context, ORVU_DEVICE_INFO *info);
OrvuStatus OrvuGetContextInfo(ORVU_CONTEXT context, ORVU_CONTEXT_INFO *info);
OrvuStatus OrvuAllocateMemory(ORVU_CONTEXT context, int32_t size, ORVU_MEMORY_HANDLE *handle, void **address);
OrvuStatus OrvuFreeMemory(ORVU_CONTEXT context, int32_t handle);
OrvuStatus OrvuGetNumInputs(ORVU_CONTEXT context, int32_t *count);
OrvuStatus OrvuGetNumOutputs(ORVU_CONTEXT context, int32_t *count);
OrvuStatus OrvuGetInputDesc(ORVU_CONTEXT context, int32_t index, ORVU_TENSOR_DESC *desc);
OrvuStatus OrvuGetOutputDesc(ORVU_CONTEXT context, int32_t index, ORVU_TENSOR_DESC *desc);
OrvuStatus OrvuSetInput(ORVU_CONTEXT context, int32_t index, const void *data);
OrvuStatus OrvuSetOutput(ORVU_CONTEXT context, int32_t index, void *destination);
OrvuStatus OrvuBindInput(ORVU_CONTEXT context, int32_t index, ORVU_BIND_BUFFER_REQUEST *request);
OrvuStatus OrvuBindOutput(ORVU_CONTEXT context, int32_t index, ORVU_BIND_BUFFER_REQUEST *request);
OrvuStatus OrvuUnBind(ORVU_CONTEXT context, int32_t key);
OrvuStatus OrvuInvoke(ORVU_CONTEXT context);
OrvuStatus OrvuInvokeNoWait(ORVU_CONTEXT context, ORVU_INVOKE_HANDLE *id, int32_t option);
OrvuStatus OrvuWait(ORVU_CONTEXT context);
OrvuStatus OrvuWaitWithId(ORVU_CONTEXT context, ORVU_INVOKE_HANDLE id);
OrvuStatus OrvuGetWorkingFrequency(ORVU_CONTEXT context, float *core, float *axi);
OrvuStatus OrvuSetWorkingFrequency(ORVU_CONTEXT context, float ratio);
OrvuStatus OrvuEnableProfiling(ORVU_CONTEXT context);
OrvuStatus OrvuDisableProfiling(ORVU_CONTEXT context);
OrvuStatus OrvuGetProfilingData(ORVU_CONTEXT context, ORVU_PROFILING_DATA *data);
OrvuStatus OrvuAllocateMemoryExt(ORVU_CONTEXT context, ORVU_RUNTIME_EXT_MEM_REQUEST *request);

#ifdef __cplusplus
}
#endif

#endif /* ORVU_H */
