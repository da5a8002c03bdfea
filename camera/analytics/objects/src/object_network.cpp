// The stage timer of the object wrappers: NNBaseNetwork's perf monitor for
// the plain records.
#include "object_network.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include <cstdlib>

#include "nn_vontuk_api.h"
#include "qvo_iva_nn.h"

// Measures the stages of a network call and frees the buffers of a network instance. A frame calls
// TimerStamp at each stage boundary and TimerEnd last; averages are printed once per step frames.
// TimerInit must come first, as it sets the switch the others test.
void TimerInit(carperson_timer_t &t, const char *label, const char *enable_env, const char *step_env) {
    t.enable = get_param_env(enable_env, 0);
    t.step = get_param_env(step_env, 100);
    snprintf(t.label, sizeof(t.label), "%s", label);
    t.frames = t.stamp_count = 0;
    memset(t.sums, 0, sizeof(t.sums));
}

void TimerStamp(carperson_timer_t &t) {
    if (t.enable && t.stamp_count < 20)
        t.stamps[t.stamp_count++] = get_perf_count();
}

void TimerEnd(carperson_timer_t &t) {
    if (!t.enable)
        return;
    TimerStamp(t);
    // The closing stamp makes n boundaries for n - 1 stages.
    int n = t.stamp_count;
    for (int k = 0; k + 1 < n; ++k)
        t.sums[k] += t.stamps[k + 1] - t.stamps[k];
    ++t.frames;
    int step = t.step > 0 ? t.step : 100;  // a step of 0 would divide by zero
    if (t.frames % step == 0) {
        for (int k = 0; k + 1 < n; ++k) {
            // A sum of 300000000 over 100 frames averages 3000000 and prints as 3 ms.
            std::cout << t.label << "  average time diff " << k << " is :" << (t.sums[k] / step) * 1e-6 << " ms"
                      << std::endl;
            t.sums[k] = 0;
        }
        t.frames = 0;
    }
    t.stamp_count = 0;
}


// Tolerates missing parts, so half-built instances can be passed. Inputs are freed by the caller's
// memory mode, outputs by mode 0. The context is left alone for the caller to destroy afterwards.
void ReleaseNetworkInstance(void *context, nn_instance_t *inst, int input_memory_mode) {
    if (inst == nullptr)
        return;
    if (inst->in_bufs != nullptr) {
        free_tensor_data(context, inst->in_bufs, input_memory_mode);
        free(inst->in_bufs);
    }
    if (inst->in_info != nullptr)
        vontuk_func.util_freeTensorInfo(inst->in_info);
    if (inst->out_bufs != nullptr) {
        free_tensor_data(context, inst->out_bufs, 0);
        free(inst->out_bufs);
    }
    if (inst->out_info != nullptr)
        vontuk_func.util_freeTensorInfo(inst->out_info);
    free(inst);
}
