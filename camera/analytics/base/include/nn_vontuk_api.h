// The NN SDK function table, bound by init_vontuk_network. Network wrappers
// call the per-frame entries (module_input_set, module_output_get) directly.
#pragma once

#include <mutex>

#include "qvo_nn_types.h"

struct vontuk_api_t {
    cvx_module_create_fn module_create;
    cvx_module_destroy_fn module_destroy;
    cvx_module_input_set_fn module_input_set;
    cvx_module_output_get_fn module_output_get;
    cvx_module_output_get_simple_fn module_output_get_simple;
    cvx_util_getTensorInfo_fn util_getTensorInfo;
    cvx_util_freeTensorInfo_fn util_freeTensorInfo;
    cvx_util_mallocBuffer_fn util_mallocBuffer;
    cvx_util_freeBuffer_fn util_freeBuffer;
    cvx_read_chip_info_fn read_chip_info;
    cvx_util_enableProfile_fn util_enableProfile;
    cvx_util_getProfileInfo_fn util_getProfileInfo;
    cvx_util_disableProfile_fn util_disableProfile;
};

extern void *vontuk_api_handle;
extern vontuk_api_t vontuk_func;
extern std::mutex vontuk_api_handle_mutex;

// Element count of a tensor: product of entries 0 to 3 of sizes_of_dim, the
// count the decoders and the network wrapper use.
int nn_tensor_elements4(const info_t &info);
