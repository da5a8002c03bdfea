// A detected plate brought to the recogniser's 112 x 32 input: the similarity
// that best maps its corners 9 px in from the sides and 3 px in from the top
// and bottom. The corner order is trusted: corners found upside down give an
// upside-down plate.
#include <cmath>
#include <cstdio>
#include <vector>

#include "car_plate_recog.h"
#include "qvo_iva_image.h"

namespace {

// Bottom-right, bottom-left, top-left, top-right.
const std::vector<cv::Point_<float>> kTargets = {{103, 29}, {9, 29}, {9, 3}, {103, 3}};

}  // namespace

cv::Mat align_LP_112x32(cv::Mat src, landmark *corners) {
    cv::Mat dst(kPlateRecogHeight, kPlateRecogWidth, CV_8UC3, cv::Scalar::all(0));
    if (corners == nullptr) {
        puts("src_points is empty!");
        return dst;
    }
    std::vector<cv::Point_<float>> points(4);
    for (int n = 0; n < 4; ++n) {
        // A corner from a broken map would make the warp's fixed-point
        // coordinates undefined.
        if (!std::isfinite(corners->points[n][0]) || !std::isfinite(corners->points[n][1])) {
            puts("src_points are not finite!");
            return dst;
        }
        points[n] = {corners->points[n][0], corners->points[n][1]};
    }
    qvo_cv_image_align(src, points, kTargets, dst, 127);
    return dst;
}
