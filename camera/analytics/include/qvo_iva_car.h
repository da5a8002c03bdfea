/*
 * libqvo_iva_cv: the car family's exported interface. Per frame the caller
 * fills a qvo_iva_car_input_t, calls qvo_iva_car_detect, reads the result
 * record and empties it with qvo_iva_car_clear.
 */
#ifndef QVO_IVA_CAR_H
#define QVO_IVA_CAR_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_car_param.h"

// One car of a frame.
struct car_node_t {
    int32_t track_id = -1;   // -1 while the track is not confirmed
    int32_t has_plate = 0;   // 1: a plate was read for this car in this frame
    int32_t direction = -1;  // 1 moved down the image, 0 up, -1 unknown
    float score = 0.0f;      // car detection score
    cv::Rect2d box;          // frame pixels
    cv::Mat car_image;       // filled only when the init opt_mode is 1
    cv::Rect2d plate_box;
    cv::Rect2d plate_region;  // the enlarged plate box the camera crops its picture with
    cv::Mat plate_image;      // the aligned plate the reader saw
    int32_t plate_chars[10] = {99, 99, 99, 99, 99, 99, 99, 99, 99, 99};  // 99: empty
    float plate_score = 0.0f;
    int32_t plate_color = 6;  // 0 blue, 1 yellow, 2 green, 3 white, 4 black, 5 other, 6 unknown
    std::string plate_text;   // UTF-8
    std::string car_model;    // empty until the vote decided
};

struct qvo_iva_car_output_t {
    std::vector<car_node_t> cars;      // every car of the frame
    std::vector<car_node_t> selected;  // the cars to report in this frame
};

extern "C" {
qvo_iva_car_struct *qvo_iva_car_init(const qvo_iva_car_param_t *param);
int qvo_iva_car_deinit(qvo_iva_car_struct *handle);
int qvo_iva_car_param_set(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param);
int qvo_iva_car_param_get(qvo_iva_car_struct *handle, qvo_iva_car_param_t *param);
// 0, or -1 with the record left as it was.
int qvo_iva_car_detect(qvo_iva_car_struct *handle, qvo_iva_car_input_t *input, qvo_iva_car_output_t *output);
int qvo_iva_car_clear(qvo_iva_car_struct *handle, qvo_iva_car_output_t *output);
}

// Plate colour class 0 to 6 (see car_node_t::plate_color); exported under
// their C++ names.
int iva_license_plate_color_using_cluster(const cv::Mat &plate, int clusters);
int iva_license_plate_color_recognize_pipline(const cv::Mat &plate, int has_plate, const int32_t *chars,
                                              int clusters);

#endif
