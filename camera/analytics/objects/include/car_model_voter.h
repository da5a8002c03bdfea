// The car-model voter of a tracking context: runs the shared car-model
// network on each tracked car, keeps the last 20 score rows per track and
// fixes the track's model once the mean of one class over the newest rows
// passes the threshold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "car_model.h"

namespace car_logic {
struct car_node_t;
}

constexpr int kCarModelVoteRows = 20;
// Passes a buffer survives without its track.
constexpr int kCarModelMaxMiss = 100;

struct car_carmodel_node_t {
    int32_t track_id = -1;
    int32_t miss_count = 0;  // passes since the track was last present
    int32_t decided = 0;
    int32_t slot = 0;  // row written last
    float scores[kCarModelVoteRows][kCarModelMaxScores] = {};
    std::string label;
};

class cls_car_hvq_carmodel {
public:
    cls_car_hvq_carmodel();
    ~cls_car_hvq_carmodel();
    cls_car_hvq_carmodel(const cls_car_hvq_carmodel &) = delete;
    cls_car_hvq_carmodel &operator=(const cls_car_hvq_carmodel &) = delete;

    // Reads "CAR_CARMODEL_SEARCHSIZE" and "CAR_CARMODEL_SCORE_THRESH"; 0.
    int init();
    void create_buff(const car_logic::car_node_t &node);
    // One vote pass over the cars of a frame, on the shared car-model
    // network; called under the handle's lock.
    void run(cv::Mat frame, std::vector<car_logic::car_node_t> &cars);

    float score_thresh;
    int search_size;  // 1 to 20
    std::vector<car_carmodel_node_t> bufs;
};
