/*
 * libqvo_iva_cv: motion detection. Consecutive working images are differenced
 * on the vision engine; the moving areas come back as at most five boxes in
 * full-frame pixels, kept when they meet one of the regions.
 */
#ifndef QVO_IVA_MOVE_H
#define QVO_IVA_MOVE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// No defaults: the caller sets every field.
struct qvo_iva_move_param_t {
    int32_t width;  // working image size, fixed at init
    int32_t height;
    int32_t thresh;      // difference threshold, 0 to 255
    int32_t morph_type;  // engine erode/dilate pattern; above 5 also an opening of that size
    int32_t area_filter_en;
    float min_area_ratio;  // of the working-image area
    int32_t total_filter_en;
    float min_total_ratio;
    std::vector<std::vector<cv::Point_<double>>> regions;  // full-frame pixels; empty: whole frame
    int32_t confirm_en;                                    // report only after motion in three frames running
};

struct qvo_iva_move_input_t {
    cv::Mat img;       // 8-bit BGR working image of width x height, or empty
    cv::Mat img_orig;  // the full frame
    float ratio;       // full-frame pixels per working-image pixel, with img
};

struct qvo_iva_move_node_t {
    int32_t x, y, w, h;
};

struct qvo_iva_move_output_t {
    std::vector<qvo_iva_move_node_t> move_nodes;
};

struct move_detect_ctx_t;
struct qvo_iva_move_struct {
    move_detect_ctx_t *ctx_detect;
};

extern "C" {
qvo_iva_move_struct *qvo_iva_move_init(const qvo_iva_move_param_t *param);
int qvo_iva_move_param_set(qvo_iva_move_struct *handle, const qvo_iva_move_param_t *param);
int qvo_iva_move_param_get(qvo_iva_move_struct *handle, qvo_iva_move_param_t *param);
int qvo_iva_move_detect(qvo_iva_move_struct *handle, qvo_iva_move_input_t *input,
                        qvo_iva_move_output_t *output);
int qvo_iva_move_deinit(qvo_iva_move_struct *handle);
int qvo_iva_move_clear(qvo_iva_move_output_t *output);

// The layer that does the work, under the family mutex.
qvo_iva_move_struct *iva_move_init(const qvo_iva_move_param_t *param);
int iva_move_param_set(qvo_iva_move_struct *handle, const qvo_iva_move_param_t *param);
int iva_move_param_get(qvo_iva_move_struct *handle, qvo_iva_move_param_t *param);
int iva_move_detect(qvo_iva_move_struct *handle, qvo_iva_move_input_t *input, qvo_iva_move_output_t *output);
int iva_move_deinit(qvo_iva_move_struct *handle);
}

#endif
