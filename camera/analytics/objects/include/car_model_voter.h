// The car-model voter of a tracking context: names the models of tracked cars
// from the shared car-model network. Only its frame of calls exists so far;
// run names nothing yet.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace car_logic {
struct car_node_t;
}

class cls_car_hvq_carmodel {
public:
    cls_car_hvq_carmodel();
    ~cls_car_hvq_carmodel();
    cls_car_hvq_carmodel(const cls_car_hvq_carmodel &) = delete;
    cls_car_hvq_carmodel &operator=(const cls_car_hvq_carmodel &) = delete;

    // Reads "CAR_CARMODEL_SEARCHSIZE" and "CAR_CARMODEL_SCORE_THRESH"; 0.
    int init();
    void run(cv::Mat frame, std::vector<car_logic::car_node_t> &cars);

    float score_thresh;
    int search_size;
};
