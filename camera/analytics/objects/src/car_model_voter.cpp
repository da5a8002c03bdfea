#include "car_model_voter.h"

#include <algorithm>

#include "car_logic.h"
#include "qvo_iva_nn.h"

cls_car_hvq_carmodel::cls_car_hvq_carmodel() : score_thresh(0.9f), search_size(10) {}

cls_car_hvq_carmodel::~cls_car_hvq_carmodel() = default;

int cls_car_hvq_carmodel::init() {
    search_size = std::min(get_param_env("CAR_CARMODEL_SEARCHSIZE", 5), 20);
    score_thresh = static_cast<float>(get_param_env("CAR_CARMODEL_SCORE_THRESH", 25) / 100.0);
    return 0;
}

void cls_car_hvq_carmodel::run(cv::Mat, std::vector<car_logic::car_node_t> &) {}
