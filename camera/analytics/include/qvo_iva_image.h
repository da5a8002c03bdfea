/*
 * libqvo_iva_cv: model input preparation, resize, affine warps and landmark
 * alignment. An affine matrix is six floats, row-major 2x3; the warps take the
 * matrix that maps destination pixels to source pixels.
 */
#ifndef QVO_IVA_IMAGE_H
#define QVO_IVA_IMAGE_H

#include <stdint.h>

#include <vector>

#include <opencv2/core.hpp>

#include "qvo_nn_types.h"

/* Writes a prepared 8-bit BGR image into the model's first input buffer in the
 * layout of the platform's hardware type. Exported under its C++ name. */
void qvo_image_preprocess(cv::Mat &image, __nn_input &input, __cvx_memory_data_t &memory,
                          cvx_platform_info_t *platform, tensor_info *inputs);

// Plain names for every function here, also those that return a cv::Mat:
// C++ callers only, so the C-incompatible return type is intended.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {

/* Scales src to width x height; keep_ratio 1 keeps the aspect and pads right
 * and below with pad. mode 1 is the vectorised bilinear resize, other values a
 * cv::resize interpolation code. Returns the back-mapping scale, 1.0 for a
 * plain copy, -1.0 when OpenCV refused the request. */
float qvo_resize(const cv::Mat &src, cv::Mat &dst, int width, int height, int keep_ratio, int mode, int pad);
void uniform_scale(const cv::Mat &src, cv::Mat &dst, float *scale, int *scaled_width, int *scaled_height,
                   int width, int height);

void get_rotation_matrix(float angle, float scale, float cx, float cy, float *tm);
void get_affine_transform(const float *points_from, const float *points_to, int num_point, float *tm);
void invert_affine_transform(const float *tm, float *tm_inv);
/* Border mode -233 leaves destination pixels that map outside untouched; any
 * other value paints them with the colour in bytes 0..2 of `color`. */
void warpaffine_bilinear_c3(const unsigned char *src, int srcw, int srch, int srcstride, unsigned char *dst,
                            int w, int h, int stride, const float *tm, int type, unsigned int color);

cv::Mat getAffineTransformMean(std::vector<cv::Point_<float>> src, std::vector<cv::Point_<float>> dst,
                               float scale);
cv::Mat similarTransform(cv::Mat src, cv::Mat dst);
cv::Mat meanAxis0(const cv::Mat &src);
cv::Mat elementwiseMinus(const cv::Mat &a, const cv::Mat &b);
cv::Mat varAxis0(const cv::Mat &src);
int MatrixRank(cv::Mat m);

int qvo_cv_image_align(const cv::Mat &src, const std::vector<cv::Point_<float>> &src_points,
                       const std::vector<cv::Point_<float>> &target_points, cv::Mat &dst, int border_color);
void qvo_cv_align_face_with_5points(const cv::Mat &src, const std::vector<cv::Point_<float>> &points,
                                    int size, cv::Mat &dst);
int qvo_cv_image_morph(const cv::Mat &src, const std::vector<cv::Point_<float>> &src_points,
                       const std::vector<cv::Point_<float>> &target_points, cv::Mat &dst, int border_color);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

/* Short form: both strides are width x 3. */
inline void warpaffine_bilinear_c3(const unsigned char *src, int srcw, int srch, unsigned char *dst, int w,
                                   int h, const float *tm, int type = 0, unsigned int color = 0) {
    warpaffine_bilinear_c3(src, srcw, srch, srcw * 3, dst, w, h, w * 3, tm, type, color);
}

#endif
