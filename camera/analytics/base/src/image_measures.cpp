// Measures for judging a crop before a network is spent on it.
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "iva_image_ops.h"
#include "qvo_iva_measure.h"

namespace {

// Reduces images, boxes, landmarks and feature vectors to single numbers without keeping state
// between calls. The brightness, blur, contrast and clarity measures convert through
// iva_grey_image first, so they take grey or colour input. The face cover check builds a skin mask
// and rates four boxes of it with area_cover_pertenage. Brightness by channel and blur answer 0
// for an empty image.
bool IsEmpty(const cv::Mat &m) {
    return m.data == nullptr || m.total() == 0;
}

}  // namespace

// Share of b covered by a, so the order of arguments matters: a 10x10 box at (0,0) against one at
// (5,5) gives 25 / 100 = 0.25. b must have a non-zero area.
float qvo_cv_intersection_percentage_base_rectb(cv::Rect_<float> a, cv::Rect_<float> b) {
    if (a.x > b.x + b.width || a.y > b.y + b.height || b.x > a.x + a.width || b.y > a.y + a.height)
        return 0.0f;
    float h = std::min(b.y + b.height, a.y + a.height) - std::max(b.y, a.y);
    float w = std::min(b.x + b.width, a.x + a.width) - std::max(b.x, a.x);
    return h * w / (b.width * b.height);
}

float iva_gray_hist_mean_compute(cv::Mat image) {
    return static_cast<float>(cv::mean(iva_grey_image(image))[0]);
}

// Truncates: a mean of 127.9 becomes 127.
int qvo_cv_gray_hist_mean_compute(const cv::Mat &image) {
    return static_cast<int>(iva_gray_hist_mean_compute(image));
}

// Neither vector may be all zeros, as the quotient would be 0 / 0.
float qvo_cv_cos_similarity_float(const float *a, const float *b) {
    float dot = 0, na = 0, nb = 0;
    for (int i = 0; i < QVO_FEATURE_LEN; ++i) {
        dot += a[i] * b[i];
        na = static_cast<float>(na + static_cast<double>(a[i]) * a[i]);
        nb = static_cast<float>(nb + static_cast<double>(b[i]) * b[i]);
    }
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

float qvo_cv_cos_similarity_char(const qvo_feature_char_t *a, const qvo_feature_char_t *b) {
    if (a == nullptr || b == nullptr) {
        puts("Please check the validity of the parameters for nc_cos_similarity ");
        return 0.0f;
    }
    // norm2 is the stored squared length and is not recomputed here. Values up to 99 are refused
    // with 0, the same answer as for orthogonal vectors.
    if (a->norm2 <= 99 || b->norm2 <= 99) {
        puts("input feature is invalid, please check ");
        return 0.0f;
    }
    int32_t dot = 0;
    for (int i = 0; i < QVO_FEATURE_LEN; ++i)
        dot += a->feature[i] * b->feature[i];
    return static_cast<float>(
        dot / (std::sqrt(static_cast<double>(a->norm2)) * std::sqrt(static_cast<double>(b->norm2))));
}

float iva_face_get_light_size(cv::Mat image) {
    if (IsEmpty(image)) {
        puts("in function iva_face_get_light_size input image is empty ");
        return 0.0f;
    }
    cv::Scalar m = cv::mean(image);
    // Midpoint of the strongest and weakest channel mean: 200, 120 and 60 give 130. Channels an
    // image lacks count as 0, so three are expected.
    double hi = std::max({m[0], m[1], m[2]}), lo = std::min({m[0], m[1], m[2]});
    return static_cast<float>((hi + lo) * 0.5);
}

// Variance of the Laplacian: sharp edges spread its values, blur pulls them together, so higher
// means sharper. Smoothing first keeps pixel noise from passing as detail, and CV_64F keeps
// negative responses.
float iva_face_blur_compute(cv::Mat image) {
    if (IsEmpty(image)) {
        printf("The image is NULL");
        return 0.0f;
    }
    cv::Mat grey = iva_grey_image(image), smooth, lap;
    cv::GaussianBlur(grey, smooth, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
    cv::Laplacian(smooth, lap, CV_64F, 1, 1, 0, cv::BORDER_REFLECT_101);
    cv::Scalar mean, stddev;
    cv::meanStdDev(lap, mean, stddev);
    float sd = static_cast<float>(stddev[0]);
    return sd * sd;
}

float iva_image_constrast_degree_compute(cv::Mat image) {
    cv::Mat grey = iva_grey_image(image);
    const int rows = grey.rows, cols = grey.cols;
    float sum = 0;
    for (int y = 1; y < rows - 1; ++y) {
        const uchar *up = grey.ptr<uchar>(y - 1), *row = grey.ptr<uchar>(y), *down = grey.ptr<uchar>(y + 1);
        for (int x = 1; x < cols - 1; ++x) {
            int c = row[x];
            int l = c - row[x - 1], r = c - row[x + 1], u = c - up[x], d = c - down[x];
            sum += static_cast<float>(l * l + r * r + u * u + d * d);
        }
    }
    // Counts the direct neighbours of all pixels, rim included: for 4x4, 8 at corners, 24 along
    // edges and 16 inside make 48.
    return sum / static_cast<float>(6 * cols + 6 * rows + 4 * (rows - 2) * (cols - 2) - 16);
}

// Share of the box where the 0/255 mask is zero; a mean of 191.25 gives 0.25. A box under one
// pixel counts as fully covered. The box must lie inside the mask.
float area_cover_pertenage(cv::Mat mask, float x1, float y1, float x2, float y2) {
    float w = x2 - x1, h = y2 - y1;
    if (w < 1 || h < 1)
        return 1.0f;
    cv::Mat roi =
        mask(cv::Rect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(w), static_cast<int>(h)));
    cv::Scalar mean, stddev;
    cv::meanStdDev(roi, mean, stddev);
    return static_cast<float>(1.0 - mean[0] / 255.0);
}

// Returns 1 for covered, 0 for clear. lm holds five x, y pairs, and the box sizes derive from the
// distances between them.
int qvo_cv_face_partial_covered(const cv::Mat &face, const std::vector<float> &lm) {
    if (lm.size() < 10)  // five points or the box arithmetic reads past the vector
        return 1;
    cv::Mat ycrcb;
    cv::cvtColor(face, ycrcb, cv::COLOR_RGB2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycrcb, planes);
    cv::Mat cr;
    cv::GaussianBlur(planes[1], cr, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat otsu, skin;
    double t = cv::threshold(cr, otsu, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Otsu's threshold t is used alone up to 138. Above that the floor is fixed at 138, and past
    // 150 t becomes a ceiling: t = 160 keeps values 139 to 160.
    if (t <= 138) {
        skin = otsu;
    } else {
        cv::threshold(cr, skin, 138, 255, cv::THRESH_BINARY);
        if (t > 150)
            skin &= ~otsu;
    }

    const float lex = lm[0], ley = lm[1], rex = lm[2], rey = lm[3], nx = lm[4], ny = lm[5];
    const float lmx = lm[6], lmy = lm[7], rmx = lm[8], rmy = lm[9];
    const float r = (rex - lex) * 0.5f, w = rmx - lmx, my = (lmy + rmy) * 0.5f, d = my - ny;
    // Points too close together or in reversed order give no usable boxes, so the face counts as
    // covered.
    if (r < 1 || w < 1 || d < 1)
        return 1;

    const float maxx = static_cast<float>(face.cols - 1), maxy = static_cast<float>(face.rows - 1);
    // Clamping keeps the box inside the mask; one pushed wholly off the image shrinks to nothing
    // and rates as fully covered.
    auto share = [&](float x1, float y1, float x2, float y2) {
        x1 = std::min(std::max(x1, 0.0f), maxx);
        x2 = std::min(std::max(x2, 0.0f), maxx);
        y1 = std::min(std::max(y1, 0.0f), maxy);
        y2 = std::min(std::max(y2, 0.0f), maxy);
        return static_cast<double>(area_cover_pertenage(skin, x1, y1, x2, y2));
    };
    double left = share(lex - r, ley - r, lex + r, ley + r);
    double right = share(rex - r, rey - r, rex + r, rey + r);
    double nose = share(nx - w / 2, ny - d / 2, nx + w / 2, ny + d / 2);
    double mouth = share(lmx - w / 4, my - d / 2, rmx + w / 4, my + d / 2);
    return (left > 0.4 || right > 0.4 || nose > 0.2 || mouth > 0.2) ? 1 : 0;
}

// Returns -1 for an empty image. The median filter removes specks, and outer contours count holes
// as filled. Contours run through pixel centres, so a 10x10 square outline measures 81.
float iva_get_image_color_area(const cv::Mat &image, const cv::Scalar &lower, const cv::Scalar &upper) {
    if (image.cols < 1 || image.rows < 1)
        return -1.0f;
    cv::Mat mask;
    cv::inRange(image, lower, upper, mask);
    cv::medianBlur(mask, mask, 7);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    double area = 0;
    for (const auto &c : contours)
        area += cv::contourArea(c);
    return static_cast<float>(area);
}

// Compares the image with itself shifted by 1 to c columns; c must be smaller than the width.
// Blurred images stay similar over larger shifts, which lowers the score.
float qvo_cv_image_clarity_score(const cv::Mat &image, int c) {
    if (c < 1)
        return 1.0f;
    cv::Mat grey;
    iva_grey_image(image).convertTo(grey, CV_32F, 1, 0);
    const int rows = grey.rows, width = grey.cols - c;
    cv::Mat a = grey(cv::Rect(0, 0, width, rows));
    cv::Mat a2 = a.mul(a);
    std::vector<float> v;
    for (int k = 1; k <= c; ++k) {
        cv::Mat b = grey(cv::Rect(k, 0, width, rows));
        // Reaches its maximum of 0.5 where both pixels are equal.
        cv::Mat q = a.mul(b) / (a2 + b.mul(b));
        float vk = static_cast<float>(cv::mean(q)[0]);
        v.push_back(std::isnan(vk) ? 1.0f : vk);
    }
    float top = *std::max_element(v.begin(), v.end());
    for (float &x : v)
        x /= top;
    int n = 0;
    // v[k - 1] belongs to shift k. Shift 1 is never counted, so the score stays at 1 / c or above:
    // c = 4 with two similar shifts gives 0.5.
    for (int k = 2; k <= c; ++k)
        if (static_cast<double>(v[k - 1]) > 0.9945)
            ++n;
    // A single similar shift is ignored if shift 2 is itself below 0.996.
    if (c >= 2 && n == 1 && v[1] < 0.996)
        n = 0;
    return static_cast<float>(c - n) / static_cast<float>(c);
}

// 0 means valid and -1 invalid, so the result must not be used as a boolean.
int is_mat_valid(const cv::Mat &image) {
    if (image.data == nullptr || image.dims == 0 || image.total() == 0)
        return -1;
    return 0;
}

// Angle in degrees, above 0 and up to 180: slope 1 gives 45, -1 gives 135 and 0 gives 180.
float gen_tan(float slope) {
    float a = std::atan(slope) * 180.0f;
    float angle = static_cast<float>(a / M_PI);
    if (angle <= 0)
        angle += 180.0f;
    return angle;
}
