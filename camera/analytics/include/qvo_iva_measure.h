/*
 * libqvo_iva_cv: stateless measures on images, boxes and feature vectors
 * (sharpness, brightness, contrast, skin occlusion, colour area, overlap,
 * cosine similarity), and the software frame difference and frame dump.
 * The colour measures convert with RGB-to-grey / RGB-to-YCrCb whatever the
 * caller's channel order.
 */
#ifndef QVO_IVA_MEASURE_H
#define QVO_IVA_MEASURE_H

#include <stdint.h>

#include <vector>

#include <opencv2/core.hpp>

#define QVO_FEATURE_LEN 512

/* A quantised feature: 512 signed bytes and the squared length its producer
 * computed. */
typedef struct {
    int8_t feature[QVO_FEATURE_LEN];
    int32_t norm2;
} qvo_feature_char_t;

extern "C" {
float qvo_cv_intersection_percentage_base_rectb(cv::Rect_<float> a, cv::Rect_<float> b);
int qvo_cv_gray_hist_mean_compute(const cv::Mat &image);
float qvo_cv_cos_similarity_float(const float *a, const float *b);
/* 0 with a message for a null feature or a stored squared length below 100. */
float qvo_cv_cos_similarity_char(const qvo_feature_char_t *a, const qvo_feature_char_t *b);
/* landmarks: eyes, nose tip, mouth corners as ten floats x, y (image-left first). */
int qvo_cv_face_partial_covered(const cv::Mat &face, const std::vector<float> &landmarks);
float iva_get_image_color_area(const cv::Mat &image, const cv::Scalar &lower, const cv::Scalar &upper);
float qvo_cv_image_clarity_score(const cv::Mat &image, int shifts);
int is_mat_valid(const cv::Mat &image);
float gen_tan(float slope);

/* Appends the boxes of regions that moved since the previous call (one state
 * per process: callers serialise). */
void qvo_cv_moving_object_detect(cv::Mat &frame, std::vector<cv::Rect> &boxes, int threshold,
                                 int kernel_size);
/* Writes image as the next "/media/mmcblk1p1/isp_image/image%06d.jpg" when
 * enable is not 0. */
void qvo_iva_save_ispimage(cv::Mat image, int enable);
}

float iva_gray_hist_mean_compute(cv::Mat image);
float iva_face_get_light_size(cv::Mat image);
float iva_face_blur_compute(cv::Mat image);
float iva_image_constrast_degree_compute(cv::Mat image);
float area_cover_pertenage(cv::Mat mask, float x1, float y1, float x2, float y2);

#endif
