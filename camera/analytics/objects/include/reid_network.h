// The person re-identification model "reid_v2.nb": one 64 x 160 crop in, a
// 256-value unit-length feature out (in a 268-float area).
#pragma once

#include <opencv2/core.hpp>

#include "carperson_detect.h"

constexpr int kReidFeatureValues = 256;
constexpr int kReidFeatureLength = 268;
constexpr int kReidInputBytes = 64 * 160 * 3;

struct reid_network_t {
    int initialised;
    nn_instance_t *instance;
    void *context;
    __nn_input input;
    nn_output_config_t output_request;
    __cvx_memory_data_t memory;
    carperson_timer_t timer;
    cvx_platform_info_t platform;
    int memory_mode;
    float feature[kReidFeatureLength];
    int profile_enable;
};

extern "C" {
reid_network_t *reid_network_init(const char *model_dir);
// 0, or -1 with an all-zero feature (also for an all-zero output: no
// direction to normalise).
int reid_network_process(reid_network_t *net, cv::Mat *image);
void reid_network_deinit(reid_network_t *net);
}
