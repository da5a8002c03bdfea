// The car-model classifier "carmodel0_v1p2.nb" (one car crop in, one score
// per label of carmodel_label_table out) and the label table.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "qvo_nn_types.h"

constexpr int kCarModelLabels = 1974;
constexpr int kCarModelMaxScores = 2000;

// Body class, a hyphen, make and model; in ascending byte order, so that each
// body class is one run of indices. Entry i names network output i.
extern std::string carmodel_label_table[kCarModelLabels];

struct car_model_network_t {
    int output_dim;
    float scores[kCarModelMaxScores];  // the first output_dim are valid
    int input_height;
    int input_width;
    int best_index;
    float best_score;
    std::string best_label;
    std::vector<std::string> labels;
    __nn_input input;
    nn_output_config_t output_config;
    carperson_timer_t timer;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    nn_instance_t *instance;
    int profile;
    int memory_mode;
};

extern "C" {
// Only mode 0 exists.
car_model_network_t *car_model_network_init(const char *model_dir, int carmodel_mode);
// 0, or -1 when the SDK gives no output (the previous results stay).
int car_model_network_process(car_model_network_t *net, cv::Mat &image);
void car_model_network_deinit(car_model_network_t *net);
}
