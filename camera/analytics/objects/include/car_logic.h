// The car logic inside the library: the per-car records, the contexts of a
// car handle, the process-wide network registry, plate reading and best-shot
// selection. The exported car API converts these records into its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "car_model.h"
#include "car_model_voter.h"
#include "car_plate_detect.h"
#include "car_plate_recog.h"
#include "car_plate_text.h"
#include "carperson_detect.h"
#include "qvo_iva_car_param.h"
#include "tracker.h"

namespace car_logic {

constexpr int kPlateChars = 10;
constexpr int kUnusedChar = 99;
constexpr int kPlateColourUnknown = 6;
// Plate search input of the plate detector.
constexpr int kPlateSearchWidth = 192;
constexpr int kPlateSearchHeight = 128;

struct plate_detect_res_t {
    plate_detect_res_t() { std::fill(chars, chars + kPlateChars, kUnusedChar); }
    cv::Rect2d box;     // frame pixels
    cv::Rect2d region;  // the enlarged plate region, frame pixels
    cv::Mat image;      // aligned to 112 x 32
    int32_t chars[kPlateChars];
    float score = 0.0f;
    int32_t color = kPlateColourUnknown;
    std::string plate_name;  // UTF-8
};

struct car_node_t {
    int32_t track_id = -1;
    int32_t has_plate = 0;
    int32_t direction = -1;  // 1 down the image, 0 up, -1 unknown
    float score = 0.0f;
    cv::Rect2d rect;  // frame pixels
    cv::Mat image;    // the car crop
    plate_detect_res_t plate;
    std::string carmodel_name;
};

}  // namespace car_logic

struct car_det_param_t {
    float conf_threshold;
    float nms_threshold;
    float roi_x0, roi_y0, roi_x1, roi_y1;  // fractions of the frame
};

struct car_detect_ctx_t {
    car_det_param_t *car_det_param = nullptr;       // null without car detection at init
    qvo_iva_car_param_t *car_init_param = nullptr;  // what init made; never changed
    qvo_iva_car_param_t *car_param = nullptr;       // what param_set changes
    std::mutex mutex;
    // A missing shared network or selection buffer is told once per handle.
    bool told_no_plate_net = false;
    bool told_no_recog_net = false;
    bool told_no_selection = false;
};

struct car_track_ctx_t {
    Tracker *tracker = nullptr;
    std::deque<int> *direction_queue = nullptr;          // oldest first
    std::map<int, cv::Rect2d> *direction_map = nullptr;  // the car when its id was first seen
    std::mutex mutex;
    cls_car_hvq_carmodel carmodel_voter;
};

struct car_pd_param_t {
    int32_t plate_capacity;
    int32_t mode;
    float score_thresh;
    float min_width;
    float confident_score;  // a plate read above it counts as confidently read
};

struct car_plate_ctx_t {
    car_pd_param_t *car_pd_param = nullptr;
    std::mutex mutex;
};

struct car_selection_buffer_t {
    int history_limit = 10;
    int reported_limit = 1000;
    int same_plate_count = 4;
    std::vector<int> reported_ids;  // oldest first
    std::map<int, int> missing_frames;
    std::map<int, std::vector<car_logic::car_node_t>> history;
    std::mutex mutex;
};

struct car_registry_t {
    car_detect_network_t *detect_net = nullptr;
    int detect_users = 0;
    std::mutex detect_mutex;
    car_plate_detect_network_t *plate_detect_net = nullptr;
    car_plate_recog_network_t *plate_recog_net = nullptr;
    std::mutex plate_recog_mutex;
    int plate_users = 0;
    std::mutex plate_mutex;
    car_model_network_t *carmodel_net = nullptr;
    int carmodel_users = 0;
    std::mutex carmodel_mutex;
    int users = 0;
};

// Created by the first init, deleted when its count of all users falls to 0;
// both under car_registry_mutex.
extern car_registry_t *g_iva_car_nn_handle;
extern std::mutex car_registry_mutex;

// True for a handle that iva_car_init made and iva_car_deinit has not yet
// released; anything else gets "\"iva_car_handle is NULL\"" from the logic layer.
bool iva_car_handle_live(const qvo_iva_car_struct *handle);

// Plate reading of every node of the frame; called by detect under the handle
// mutex and detect_mutex.
void iva_car_read_plates(qvo_iva_car_struct *handle, std::vector<car_logic::car_node_t> *cars,
                         cv::Mat *frame);
// 0, or -1 when nothing valid was read (both lists of `out` then empty).
int iva_plate_recognize(qvo_iva_car_struct *handle, cv::Mat *plate, car_plate_detect_regconition_res_t *out);

// Best-shot selection: appends the cars to report to `selected`; 0.
int iva_car_internal_selection_v1(qvo_iva_car_struct *handle, std::vector<car_logic::car_node_t> *cars,
                                  std::vector<car_logic::car_node_t> *selected);
int iva_car_internal_selection_v2(qvo_iva_car_struct *handle, std::vector<car_logic::car_node_t> *cars,
                                  std::vector<car_logic::car_node_t> *selected);

// Utilities of the selection; each returns 0, the result goes to the reference.
int iva_count_same_car_plate(const std::vector<car_logic::car_node_t> &nodes, const int *chars, float thresh,
                             int &count);
int iva_get_max_position(const std::vector<car_logic::car_node_t> &nodes, int &index);
int iva_get_min_position(const std::vector<car_logic::car_node_t> &nodes, int &index);
int iva_get_max_area_car(const std::vector<car_logic::car_node_t> &nodes, int &index);
int iva_get_min_area_car(const std::vector<car_logic::car_node_t> &nodes, int &index);
int iva_delete_min_score_or_area_car_information(std::vector<car_logic::car_node_t> &nodes, bool by_score);

// One frame of a handle: appends every car to `cars` and the cars to report
// to `selected`; 0, or -1 (nothing appended).
int iva_car_detect(qvo_iva_car_struct *handle, qvo_iva_car_input_t *input, std::vector<car_logic::car_node_t> *cars,
                   std::vector<car_logic::car_node_t> *selected);
// Sets `direction` of the tracked cars against where each id was first seen.
int iva_car_direction_detect(qvo_iva_car_struct *handle, std::vector<car_logic::car_node_t> *cars);

// Pseudo plate codes of cars without a read plate, 100 to 255, shared by all
// handles; changed only under the registry's detect_mutex.
extern int g_car_pseudo_plate;
