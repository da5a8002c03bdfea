// Landmark alignment: crops in a canonical pose from detected points.
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "qvo_iva_image.h"

namespace {

// The five-point face template of a 128 x 128 crop: eyes, nose tip, mouth
// corners, image-left first.
const float kFaceTemplate[5][2] = {{36.393674f, 33.606196f},
                                   {91.604702f, 33.605489f},
                                   {64.002382f, 65.848938f},
                                   {40.555224f, 94.39446f},
                                   {87.444018f, 94.393917f}};

// Shared gate of qvo_cv_image_align and qvo_cv_image_morph. The caller must have allocated dst,
// because the warp writes into its existing buffer and takes the output size from its cols and
// rows.
bool AlignInputsOk(const cv::Mat &src, const std::vector<cv::Point_<float>> &src_points,
                   const std::vector<cv::Point_<float>> &target_points, const cv::Mat &dst) {
    if (src.data == nullptr || src.total() == 0) {
        puts("src_img is empty!");
        return false;
    }
    if (src_points.empty()) {
        puts("src_points is empty!");
        return false;
    }
    if (target_points.empty()) {
        puts("target_points is empty!");
        return false;
    }
    if (src_points.size() != target_points.size()) {
        puts("target_points and src_points size are not equal!");
        return false;
    }
    if (dst.cols == 0 || dst.rows == 0) {
        puts("the target image Mat is empty, please create it first !");
        return false;
    }
    // The warp reads and writes packed rows of three bytes per pixel.
    if (src.type() != CV_8UC3 || dst.type() != CV_8UC3 || !src.isContinuous() || !dst.isContinuous()) {
        puts("src_img and the target image must be continuous 8-bit 3-channel images!");
        return false;
    }
    return true;
}

// Gives one row per point, x in column 0 and y in column 1, as 32-bit floats.
cv::Mat PointsMat(const std::vector<cv::Point_<float>> &points) {
    cv::Mat m(static_cast<int>(points.size()), 2, CV_32F);
    for (size_t i = 0; i < points.size(); ++i) {
        m.at<float>(static_cast<int>(i), 0) = points[i].x;
        m.at<float>(static_cast<int>(i), 1) = points[i].y;
    }
    return m;
}

// Fills the whole destination through the inverse of the source-to-target
// matrix m (2x3 float).
void WarpInto(const cv::Mat &src, const cv::Mat &m, cv::Mat &dst, int border_color) {
    float tm[6], inv[6];
    // Flattens the matrix row by row: i = 4 is row 1, column 1. The elements must really be
    // CV_32F, since at<float> reinterprets the stored bytes without converting them.
    for (int i = 0; i < 6; ++i)
        tm[i] = m.at<float>(i / 3, i % 3);
    invert_affine_transform(tm, inv);
    warpaffine_bilinear_c3(src.data, src.cols, src.rows, dst.data, dst.cols, dst.rows, inv, 0,
                           static_cast<unsigned int>(border_color));
}

}  // namespace

extern "C" int qvo_cv_image_align(const cv::Mat &src, const std::vector<cv::Point_<float>> &src_points,
                                  const std::vector<cv::Point_<float>> &target_points, cv::Mat &dst,
                                  int border_color) {
    if (!AlignInputsOk(src, src_points, target_points, dst))
        return -1;
    cv::Mat T = similarTransform(PointsMat(src_points), PointsMat(target_points));
    // The rectangle is x, y, width, height, so this keeps the first two rows of three columns. It
    // is a view on T, not a copy.
    WarpInto(src, T(cv::Rect(0, 0, 3, 2)), dst, border_color);
    return 0;
}

// Unlike the two functions that return a status, this one reports bad input only by printing, and
// dst then stays as it was.
extern "C" void qvo_cv_align_face_with_5points(const cv::Mat &src,
                                               const std::vector<cv::Point_<float>> &points, int size,
                                               cv::Mat &dst) {
    if (src.data == nullptr || src.total() == 0) {
        puts("src_img is empty!");
        return;
    }
    if (points.size() != 5) {
        puts("points.size() != 5");
        return;
    }
    // The template is drawn for 128 pixels, so dividing by k rescales it to the requested crop.
    // With size 64, k is 2 and the first x goes from 36.393674 to 18.196837. size must be
    // positive.
    const float k = static_cast<float>(128.0 / size);
    std::vector<cv::Point_<float>> templ(5);
    for (int i = 0; i < 5; ++i) {
        templ[i].x = static_cast<float>(kFaceTemplate[i][0] / static_cast<double>(k));
        templ[i].y = static_cast<float>(kFaceTemplate[i][1] / static_cast<double>(k));
    }
    cv::Mat M = getAffineTransformMean(points, templ, k);
    // OpenCV allocates dst here as size x size with the type of src, so the caller need not create
    // it. Pixels that map outside the source become black.
    cv::warpAffine(src, dst, M, cv::Size(size, size), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
}

extern "C" int qvo_cv_image_morph(const cv::Mat &src, const std::vector<cv::Point_<float>> &src_points,
                                  const std::vector<cv::Point_<float>> &target_points, cv::Mat &dst,
                                  int border_color) {
    if (!AlignInputsOk(src, src_points, target_points, dst))
        return -1;
    // Three point pairs fix an affine transform exactly, and OpenCV raises an error for another
    // number, so callers must pass three even though the gate above only compares the two counts.
    cv::Mat M = cv::getAffineTransform(src_points, target_points);
    // getAffineTransform returns doubles, while WarpInto reads floats. Without this conversion it
    // would take halves of doubles as coefficients.
    M.convertTo(M, CV_32F);
    WarpInto(src, M, dst, border_color);
    return 0;
}
