// What the per-face network wrappers share: opening a model with the
// accelerator's input buffer, and the size checks that let them read their
// fixed-size outputs without looking again on every run.
#pragma once

#include <cstdio>
#include <string>

#include "face_tensor.h"
#include "qvo_iva_nn.h"

namespace facenet {

struct OpenedModel {
    nn_instance_t *nn = nullptr;
    void *module = nullptr;
    tensor_info *in = nullptr, *out = nullptr;
    void *input_data = nullptr;
    int own_input = 1;   // the record frees the input buffers (types 0 and 1)
    int input_type = 3;  // 3 on types 0 and 1, 4 above
    int format = 1;      // output format of the 8-bit readers: 1, or 2 above type 1
};

// `line_fn` names the init in the "CHECK PTR" line of a failure.
inline bool OpenModel(const std::string &path, cvx_platform_info_t *platform, OpenedModel *m,
                      const char *line_fn) {
    platform->hw_type = -1;
    m->nn = init_vontuk_network(path.c_str(), platform, 0, 1);
    if (m->nn == nullptr || m->nn->context == nullptr || m->nn->in_info == nullptr ||
        m->nn->out_info == nullptr) {
        printf("%s CHECK PTR %d\n", line_fn, __LINE__);
        return false;
    }
    m->module = m->nn->context;
    m->in = m->nn->in_info;
    m->out = m->nn->out_info;
    if (platform->hw_type >= 2) {
        m->own_input = 0;
        m->input_type = 4;
        m->format = 2;
    }
    tensor_data_t *bufs = m->nn->in_bufs;
    if (bufs == nullptr || bufs->num == 0 || bufs->buffers[0] == nullptr ||
        bufs->buffers[0]->data == nullptr) {
        printf("%s CHECK PTR %d\n", line_fn, __LINE__);
        return false;
    }
    m->input_data = bufs->buffers[0]->data;
    return true;
}

inline int64_t Elements(const tensor_info *t, uint32_t index) {
    return t != nullptr && t->info != nullptr && index < t->num ? facedet::Elements4(t->info[index]) : 0;
}

// Input 0 must take `bytes` bytes and output `index` hold `values` values.
inline bool InputHolds(const tensor_info *in, int64_t bytes, const char *fn) {
    const int64_t have =
        Elements(in, 0) * (in && in->num ? nn_tensor_element_bytes(in->info[0].data_format) : 0);
    if (have < bytes) {
        printf("%s the input holds %lld bytes, %lld expected\n", fn, static_cast<long long>(have),
               static_cast<long long>(bytes));
        return false;
    }
    return true;
}

inline bool OutputHolds(const tensor_info *out, uint32_t index, int64_t values, const char *fn) {
    const int64_t have = Elements(out, index);
    if (have < values) {
        printf("%s the output[%u] holds %lld values, %lld expected\n", fn, index,
               static_cast<long long>(have), static_cast<long long>(values));
        return false;
    }
    return true;
}

}  // namespace facenet
