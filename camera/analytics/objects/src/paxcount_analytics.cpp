// The passenger-count family: handles over cls_paxcount_hvq, one mutex for
// all of them.
#include <cstdio>
#include <mutex>

#include "paxcount_hvq.h"
#include "qvo_iva_paxcount.h"

// Wraps a counting object in plain handles, each owning a context that pairs a copy of the
// parameters with its own track state. Init builds both; detect passes the stored parameters and
// the caller's nodes to hvq.run, so a param_set takes effect at the next detect. One mutex serves
// all handles, so calls on separate handles wait for each other. The qvo_ functions forward to the
// iva_ ones, and the detect wrapper also empties the result lists first.
struct paxcount_ctx_t {
    qvo_iva_paxcount_param_t param;
    cls_paxcount_hvq hvq;
};

namespace {

// Not recursive: a function that holds it must not call another that locks it. The qvo_ wrappers
// therefore take no lock themselves.
std::mutex g_paxcount_mutex;

const char *kNullHandle = "\"iva_paxcount_handle is NULL\"";
const char *kNoContext = "\"iva_paxcount_handle->ctx_paxcount is NULL, please init at first\"";

// The checks every call under the mutex starts with.
paxcount_ctx_t *Context(qvo_iva_paxcount_struct *handle) {
    if (handle == nullptr) {
        puts(kNullHandle);
        return nullptr;
    }
    if (handle->ctx_paxcount == nullptr) {
        puts(kNoContext);
        return nullptr;
    }
    return handle->ctx_paxcount;
}

// Swapping with an empty temporary gives the storage back, where clear() would keep the capacity.
template <typename T>
void Release(std::vector<T> &v) {
    std::vector<T>().swap(v);
}

}  // namespace

qvo_iva_paxcount_struct *iva_paxcount_init(const qvo_iva_paxcount_param_t *param) {
    if (param == nullptr) {
        puts("iva_paxcount_init param is NULL");
        return nullptr;
    }
    auto *handle = new qvo_iva_paxcount_struct;
    handle->ctx_paxcount = new paxcount_ctx_t{*param, cls_paxcount_hvq()};
    // Sets the look-back distances that run uses as ring offsets, so it must come before the first
    // detect.
    handle->ctx_paxcount->hvq.init();
    return handle;
}

int iva_paxcount_param_get(qvo_iva_paxcount_struct *handle, qvo_iva_paxcount_param_t *param) {
    std::lock_guard<std::mutex> lock(g_paxcount_mutex);
    paxcount_ctx_t *ctx = Context(handle);
    if (ctx == nullptr || param == nullptr)
        return -1;
    *param = ctx->param;
    return 0;
}

int iva_paxcount_param_set(qvo_iva_paxcount_struct *handle, const qvo_iva_paxcount_param_t *param) {
    std::lock_guard<std::mutex> lock(g_paxcount_mutex);
    paxcount_ctx_t *ctx = Context(handle);
    if (ctx == nullptr || param == nullptr)
        return -1;
    // Replaces the whole record but leaves the tracks in hvq alone, so boxes and counted flags
    // gathered under the old line or region carry over.
    ctx->param = *param;
    return 0;
}

int iva_paxcount_deinit(qvo_iva_paxcount_struct *handle) {
    std::lock_guard<std::mutex> lock(g_paxcount_mutex);
    if (handle == nullptr) {
        puts("iva_paxcount_handle is NULL");
        return -1;
    }
    delete handle->ctx_paxcount;
    delete handle;
    return 0;
}

int iva_paxcount_detect(qvo_iva_paxcount_struct *handle, std::vector<qvo_iva_paxcount_node_input_t> *nodes,
                        std::vector<int32_t> *in_ids, std::vector<int32_t> *out_ids) {
    std::lock_guard<std::mutex> lock(g_paxcount_mutex);
    paxcount_ctx_t *ctx = Context(handle);
    if (ctx == nullptr || in_ids == nullptr || out_ids == nullptr)
        return -1;
    // Null nodes count as a frame without passengers: run still executes and ages the known
    // tracks.
    static const std::vector<qvo_iva_paxcount_node_input_t> kNone;
    return ctx->hvq.run(ctx->param, nodes != nullptr ? *nodes : kNone, *in_ids, *out_ids);
}

qvo_iva_paxcount_struct *qvo_iva_paxcount_init(const qvo_iva_paxcount_param_t *param) {
    return iva_paxcount_init(param);
}

int qvo_iva_paxcount_param_get(qvo_iva_paxcount_struct *handle, qvo_iva_paxcount_param_t *param) {
    return iva_paxcount_param_get(handle, param);
}

int qvo_iva_paxcount_param_set(qvo_iva_paxcount_struct *handle, const qvo_iva_paxcount_param_t *param) {
    return iva_paxcount_param_set(handle, param);
}

int qvo_iva_paxcount_deinit(qvo_iva_paxcount_struct *handle) {
    iva_paxcount_deinit(handle);
    return 0;
}

int qvo_iva_paxcount_detect(qvo_iva_paxcount_struct *handle,
                            std::vector<qvo_iva_paxcount_node_input_t> *nodes,
                            qvo_iva_paxcount_output_t *output) {
    if (handle == nullptr) {
        puts("iva_paxcount_handle is null");
        return -1;
    }
    if (output == nullptr) {
        puts("qvo_iva_paxcount_detect failed");
        return -1;
    }
    // run appends ids, so whatever an earlier call left here would be reported again.
    Release(output->in_ids);
    Release(output->out_ids);
    if (iva_paxcount_detect(handle, nodes, &output->in_ids, &output->out_ids) != 0) {
        puts("qvo_iva_paxcount_detect failed");
        return -1;
    }
    return 0;
}

int qvo_iva_paxcount_clear(qvo_iva_paxcount_output_t *output) {
    if (output == nullptr)
        return -1;
    Release(output->in_ids);
    Release(output->out_ids);
    return 0;
}
