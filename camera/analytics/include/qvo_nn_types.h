/*
 * Records exchanged between libqvo_iva_cv and the NN SDK (libvontuk).
 *
 * The byte positions are those of the 32-bit camera: every record crosses the
 * SDK boundary, so the reserved words stay where the SDK expects them. The arm
 * build asserts the 32-bit sizes; on a 64-bit host the pointer members widen.
 * Plain C so that the SDK stand-in and C callers read the same definitions.
 */
#ifndef QVO_NN_TYPES_H
#define QVO_NN_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_BUF_SIZE 16

/* -1: unknown platform; 0, 1: planar raw input, descriptions from the model
 * file; 2: packed input, descriptions from the created model. */
typedef int32_t cvx_hw_type_t;
/* 1: raw quantised bytes (hardware types 0 and 1); 2: the model's own type. */
typedef int32_t cvx_output_format_t;
/* 0: the tensor's own order; 2: every output channel after channel. */
typedef int32_t cvx_output_order_t;

typedef enum {
    NN_TENSOR_FLOAT32 = 0,
    NN_TENSOR_FLOAT16 = 1,
    NN_TENSOR_UINT8 = 2,
    NN_TENSOR_INT8 = 3,
    NN_TENSOR_UINT16 = 4,
    NN_TENSOR_INT16 = 5,
} nn_tensor_format_e;

/* Bytes per element of a data_format; 0 for a format nobody supports. */
static inline uint32_t nn_tensor_element_bytes(uint32_t data_format) {
    switch (data_format) {
        case NN_TENSOR_FLOAT32:
            return 4;
        case NN_TENSOR_FLOAT16:
        case NN_TENSOR_UINT16:
        case NN_TENSOR_INT16:
            return 2;
        case NN_TENSOR_UINT8:
        case NN_TENSOR_INT8:
            return 1;
        default:
            return 0;
    }
}

typedef struct {
    uint8_t reserved0[16];
    cvx_hw_type_t hw_type;
    uint8_t reserved1[16];
} cvx_platform_info_t;

typedef struct {
    uint32_t dim_num;
    int32_t sizes_of_dim[6];
    uint32_t data_format;
    uint32_t reserved0;
    uint32_t quantization_format;
    uint32_t reserved1;
    float scale;
    int32_t zp;
    uint8_t reserved2[64];
} info_t;

typedef struct {
    uint32_t valid;
    uint32_t num;
    info_t *info;
} tensor_info;

typedef struct {
    uint32_t reserved0[2];
    void *data;
    uint32_t reserved1[3];
} nn_buffer_t;

typedef struct {
    uint32_t num;
    nn_buffer_t *buffers[MAX_BUF_SIZE];
} tensor_data_t;

typedef struct {
    uint32_t reserved0;
    uint32_t size;
    uint32_t index;
    uint32_t reserved1[4];
} nn_buffer_request_t;

typedef struct {
    tensor_info *in_info;
    tensor_info *out_info;
    void *context;
    tensor_data_t *in_bufs;
    tensor_data_t *out_bufs;
} nn_instance_t;

typedef struct {
    uint32_t reserved0[2];
    const char *model_path;
    void *model_data;
    int32_t mode_a;
    int32_t mode_b;
    uint32_t input_count;
    uint32_t output_count;
    uint32_t reserved1;
    void *input_addr[MAX_BUF_SIZE];
    void *output_addr[MAX_BUF_SIZE];
    uint8_t reserved2[44];
} nn_module_config_t;

typedef struct {
    uint32_t reserved0[2];
    int32_t size;
    void *buf;
    int32_t input_type;
    uint8_t reserved1[32];
} __nn_input;

typedef struct {
    uint32_t reserved0;
    void *input_addr;
    void *data;
} __cvx_memory_data_t;

typedef struct {
    uint32_t reserved0[2];
    int32_t mode;
    cvx_output_format_t format;
    cvx_output_order_t order;
    uint32_t reserved1[7];
} __attribute__((aligned(8))) nn_output_config_t;

typedef struct {
    uint8_t reserved0[76];
    void *buf;
} __nnout;

typedef struct __attribute__((packed, aligned(4))) {
    uint8_t reserved0[16];
    uint64_t inference_time_us;
    uint64_t memory_usage;
    uint64_t dram_read;
    uint64_t dram_write;
    uint64_t sram_read;
    uint64_t sram_write;
    uint8_t reserved1[16];
    uint64_t mem_alloced_base;
    uint64_t mem_alloced_umd;
    int64_t mem_pool_size;
    uint64_t mem_pool_used;
    int32_t hw_op_time_us;
    int32_t sw_op_time_us;
    uint8_t reserved2[60];
} nn_profile_info_t;

/* The thirteen NN SDK entry points, as the library calls them. */
typedef void *(*cvx_module_create_fn)(nn_module_config_t *config);
typedef void (*cvx_module_destroy_fn)(void *module);
typedef int (*cvx_module_input_set_fn)(void *module, __nn_input *input);
typedef __nnout *(*cvx_module_output_get_fn)(void *module, nn_output_config_t config);
typedef __nnout *(*cvx_module_output_get_simple_fn)(void *module);
typedef int (*cvx_util_getTensorInfo_fn)(void *module, void *model_data, tensor_info **inputs,
                                         tensor_info **outputs);
typedef void (*cvx_util_freeTensorInfo_fn)(tensor_info *info);
typedef int (*cvx_util_mallocBuffer_fn)(void *module, nn_buffer_request_t *request, nn_buffer_t *buffer);
typedef void (*cvx_util_freeBuffer_fn)(void *module, int flags, nn_buffer_t *buffer);
typedef int (*cvx_read_chip_info_fn)(cvx_platform_info_t *platform);
typedef int (*cvx_util_enableProfile_fn)(void *module, nn_profile_info_t *profile);
typedef int (*cvx_util_getProfileInfo_fn)(void *module, nn_profile_info_t *profile);
typedef int (*cvx_util_disableProfile_fn)(void *module, nn_profile_info_t *profile);

#ifdef __cplusplus
}
#endif

#endif
