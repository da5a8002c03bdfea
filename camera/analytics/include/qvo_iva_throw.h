/*
 * libqvo_iva_cv: thrown-object detection. A fixed 960 x 540 view is modelled
 * with the vision engine's Gaussian mixture; small foreground boxes are linked
 * across frames into trajectories, and each trajectory that ends on a
 * falling, parabola-like path is reported once as the boxes it passed.
 */
#ifndef QVO_IVA_THROW_H
#define QVO_IVA_THROW_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// No defaults: the caller sets every field.
struct qvo_iva_throw_param_t {
    int32_t width;         // must be 960, fixed at init
    int32_t height;        // must be 540, fixed at init
    int32_t min_area_ppm;  // smallest candidate box, millionths of the frame area
    int32_t min_points;    // distinct boxes a trajectory needs to be judged
    int32_t fps;           // frame rate of the caller's frames, for skipped frames
};

struct qvo_iva_throw_input_t {
    cv::Mat img;        // 540 x 960, 8-bit grey or 8-bit three-channel
    int64_t timestamp;  // capture time in microseconds; only differences matter
};

struct qvo_iva_throw_node_t {
    std::vector<cv::Rect_<int>> rects;  // the whole trajectory, oldest first
};

struct qvo_iva_throw_output_t {
    std::vector<qvo_iva_throw_node_t> throw_nodes;
};

struct throw_detect_ctx_t;
struct qvo_iva_throw_struct {
    throw_detect_ctx_t *ctx_detect;
};

extern "C" {
qvo_iva_throw_struct *qvo_iva_throw_init(const qvo_iva_throw_param_t *param);
int qvo_iva_throw_param_set(qvo_iva_throw_struct *handle, const qvo_iva_throw_param_t *param);
int qvo_iva_throw_param_get(qvo_iva_throw_struct *handle, qvo_iva_throw_param_t *param);
int qvo_iva_throw_detect(qvo_iva_throw_struct *handle, qvo_iva_throw_input_t *input,
                         qvo_iva_throw_output_t *output);
int qvo_iva_throw_deinit(qvo_iva_throw_struct *handle);
int qvo_iva_throw_clear(qvo_iva_throw_output_t *output);

// The layer that does the work, under the family mutex.
qvo_iva_throw_struct *iva_throw_init(const qvo_iva_throw_param_t *param);
int iva_throw_param_set(qvo_iva_throw_struct *handle, const qvo_iva_throw_param_t *param);
int iva_throw_param_get(qvo_iva_throw_struct *handle, qvo_iva_throw_param_t *param);
int iva_throw_detect(qvo_iva_throw_struct *handle, qvo_iva_throw_input_t *input,
                     qvo_iva_throw_output_t *output);
int iva_throw_deinit(qvo_iva_throw_struct *handle);
}

#endif
