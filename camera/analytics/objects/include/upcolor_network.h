// The upper-body colour model "upcolor_v0.nb": 24576 input bytes (8192
// pixels of 8-bit BGR), seven quantised logits out.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "qvo_nn_types.h"

constexpr int kUpcolorClasses = 7;
constexpr int kUpcolorInputBytes = 24576;
constexpr int kUpcolorInputPixels = kUpcolorInputBytes / 3;

struct upcolor_network_t {
    float logits[kUpcolorClasses];  // dequantised outputs of the last run
    int initialised;
    carperson_timer_t timer;
    int32_t zero_point;  // of output 0
    float scale;
    void *context;
    __nn_input input;
    __cvx_memory_data_t memory;
    cvx_platform_info_t *platform;  // its own zeroed block
    nn_instance_t *instance;
};

extern "C" {
upcolor_network_t *upcolor_recog_network_init(const char *model_dir);
// 0, or -1 (image of another size, failed input set or output fetch).
int upcolor_recog_network_process(upcolor_network_t *net, cv::Mat *image);
void upcolor_recog_network_deinit(upcolor_network_t *net);
}

// Softmax of the seven logits with the fast exponential of the colour
// family (relative error of a few per cent on each term).
void upcolor_softmax(const float *logits, double *probs);
// Arg-max of the probabilities; ties keep the lower index.
void upcolor_argmax(const double *probs, int32_t *index, float *best);

// The logic layer under g_upcolor_mutex (the qvo_iva_upcolor_* exports).
struct qvo_iva_upcolor_struct;
qvo_iva_upcolor_struct *iva_upcolor_init(int mode, const char *model_dir);
int iva_upcolor_detect(qvo_iva_upcolor_struct *handle, cv::Mat *image, int *out);
int iva_upcolor_deinit(qvo_iva_upcolor_struct *handle, int mode);
