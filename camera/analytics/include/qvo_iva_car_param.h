/*
 * libqvo_iva_cv: the car family's parameter and frame records, its handle and
 * the logic layer (iva_car_*) that the exported car functions (qvo_iva_car.h)
 * call. All car handles of a process share the car detection, plate
 * detection, plate reading and car-model networks.
 */
#ifndef QVO_IVA_CAR_PARAM_H
#define QVO_IVA_CAR_PARAM_H

#include <cstdint>

#include <opencv2/core.hpp>

// A caller sets every field: init copies the record whole, param_set takes
// all but model_path.
struct qvo_iva_car_param_t {
    int32_t car_detect_enable = 1;
    int32_t license_plate_detect_enable = 1;
    int32_t license_plate_recog_enable = 1;
    int32_t car_tracking_enable = 1;
    int32_t license_plate_color_recog_enable = 0;
    int32_t car_direction_enable = 0;
    int32_t carmodel_mode = -1;  // below 0: no car-model naming; fixed at init
    int32_t opt_mode = 2;        // best shot: 0 none, 1 history, 2 first confident plate
    float car_score_thresh = 0.35f;
    char model_path[256] = "/etc/qvo_nndata/";  // ends in "/"
};

struct qvo_iva_car_input_t {
    float scale = 1.0f;  // image pixels to frame pixels; read only with image
    cv::Mat image;       // optional: the frame at 512 x 288, 8-bit BGR
    cv::Mat frame;       // 8-bit BGR; every box is in its pixels
};

struct car_detect_ctx_t;
struct car_track_ctx_t;
struct car_plate_ctx_t;
struct car_selection_buffer_t;
struct qvo_iva_car_struct {
    car_detect_ctx_t *ctx_car_detect;
    car_track_ctx_t *ctx_car_track;            // null without tracking at init
    car_plate_ctx_t *ctx_car_plate_detect;     // null without plate reading at init
    car_selection_buffer_t *selection_buffer;  // made with ctx_car_plate_detect
};

extern "C" {
qvo_iva_car_struct *iva_car_init(const qvo_iva_car_param_t *param);
int iva_car_deinit(qvo_iva_car_struct *handle);
int iva_car_param_set(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param);
int iva_car_param_get(qvo_iva_car_struct *handle, qvo_iva_car_param_t *param);
// Used by init only.
int iva_car_param_init(qvo_iva_car_struct *handle, const qvo_iva_car_param_t *param);
// 1 when both are non-null and their first ten ints are equal, else 0.
int is_same_two_int_ptr(const int *a, const int *b);
}

#endif
