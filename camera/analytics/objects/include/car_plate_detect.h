// The licence-plate detector "alpdv3p1.nb": an anchor-free stride-4 grid
// with a plate score, four box distances and four corner points per cell
// (car_plate_detect_network.cpp), and its decoder (car_plate_decode.cpp).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t: the wrappers' stage timer
#include "qvo_nn_types.h"

// Corners come top-left, top-right, bottom-right, bottom-left.
struct LPInfo {
    float x1, y1, x2, y2;
    float landmark_x[4];
    float landmark_y[4];
    float score;
    int32_t valid;  // 1 when made, 0 once suppressed
};
struct CLPInfo {
    float x1, y1, x2, y2;
    float landmark_x[4];
    float landmark_y[4];
    float score;
};
static_assert(sizeof(LPInfo) == 56 && sizeof(CLPInfo) == 52, "plate records");

// Passed by value; decoding mode 0 reads the first two words only.
struct plate_detect_param_t {
    float conf_threshold;
    float nms_threshold;
    int32_t reserved[4];
};
static_assert(sizeof(plate_detect_param_t) == 24, "plate_detect_param_t");

constexpr int kPlateGridStride = 4;
// Channels of the score, box and landmark maps.
constexpr int kPlateMapChannels[3] = {1, 4, 8};

struct car_plate_detect_network_t {
    int height;
    int width;
    int grid_rows;
    int grid_cols;
    void *reserved;  // null: decoding mode 0
    const uint8_t *score_map;
    const uint8_t *box_map;
    const uint8_t *landmark_map;
    LPInfo *candidates;  // room for 2 x plate_capacity
    int plate_count;
    CLPInfo *plates;  // room for plate_capacity
    int created;
    __nn_input input;
    nn_output_config_t output_config;
    carperson_timer_t timer;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    nn_instance_t *instance;
    int profile;
    int memory_mode;
    // The init's plate capacity: decode and suppression stop at the arrays' ends.
    int plate_capacity;
};

extern "C" {
car_plate_detect_network_t *car_plate_detect_network_init(const char *model_dir, int width, int height,
                                                          void *reserved, int plate_capacity);
int car_plate_detect_network_process(car_plate_detect_network_t *net, cv::Mat &image,
                                     plate_detect_param_t param);
void car_plate_detect_network_deinit(car_plate_detect_network_t *net);
// Decodes, sorts and suppresses the three outputs into `plates`; always 0.
int ALPD_PostProcess_mode0(car_plate_detect_network_t *net, __nnout *outputs, plate_detect_param_t param);
}

// Exported under their C++ names, beside the face detector's overloads.
// Appends the cells whose score is above `score_thresh` at *count, stopping
// at 2 x plate_capacity candidates; each map is read by its own description.
void decode(car_plate_detect_network_t *net, const uint8_t *score_data, info_t score_info,
            const uint8_t *box_data, info_t box_info, const uint8_t *landmark_data, info_t landmark_info,
            LPInfo *candidates, int *count, float score_thresh);
void squareBox(car_plate_detect_network_t *net, CLPInfo *plates, int count);
