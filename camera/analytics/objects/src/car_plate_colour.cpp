// Plate colour: the dominant HSV cluster of the plate's centre strip, and the
// plate kinds that the characters tell better than the pixels.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "car_logic.h"
#include "qvo_iva_car.h"
#include "qvo_iva_nn.h"

namespace {

constexpr int kBlue = 0, kYellow = 1, kGreen = 2, kWhite = 3, kBlack = 4, kOther = 5;

// Expects OpenCV's 8-bit HSV scale, where hue runs from 0 to 179. Hue decides first: a centre
// inside one of the three hue ranges is not tested for white or black, so (100, 10, 240) gives
// kBlue.
int ClassOf(float h, float s, float v) {
    if (h >= 78 && h <= 155)
        return kBlue;
    if (h >= 34 && h <= 77)
        return kGreen;
    if (h >= 11 && h <= 33)
        return kYellow;
    if (s >= 0 && s <= 30 && v >= 221 && v <= 255)
        return kWhite;
    if (s >= 0 && s <= 255 && v >= 0 && v <= 46)
        return kBlack;
    return kOther;
}

}  // namespace

int iva_license_plate_color_using_cluster(const cv::Mat &plate, int clusters) {
    if (plate.data == nullptr || plate.total() == 0 || plate.type() != CV_8UC3)
        return car_logic::kPlateColourUnknown;
    const int K = std::max(clusters, 1);
    // The middle half of the width at full height: a 112 px plate gives columns 28 to 83. A plate
    // one pixel wide gives an empty strip, which the next test refuses.
    const cv::Mat strip = plate(cv::Rect(plate.cols / 4, 0, plate.cols / 2, plate.rows)).clone();
    // kmeans needs at least as many samples as clusters.
    if (static_cast<int64_t>(strip.total()) < K)
        return car_logic::kPlateColourUnknown;
    cv::Mat hsv, points, labels, centres;
    // The plate pictures of this family are in RGB order.
    cv::cvtColor(strip, hsv, cv::COLOR_RGB2HSV);
    // One row per pixel with the three channels as its coordinates, which is the sample layout
    // kmeans takes; centres then has one row per cluster and three columns.
    hsv.reshape(3, static_cast<int>(hsv.total())).convertTo(points, CV_32F);
    try {
        cv::kmeans(points, K, labels,
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 5, 0.1), 3,
                   cv::KMEANS_PP_CENTERS, centres);
    } catch (const cv::Exception &e) {
        printf("exception caught: %s\n", e.what());
        return car_logic::kPlateColourUnknown;
    }
    if (centres.rows < 1 || centres.type() != CV_32F || centres.cols != 3)
        return car_logic::kPlateColourUnknown;
    std::vector<int> count(static_cast<size_t>(centres.rows), 0);
    for (int i = 0; i < labels.rows; ++i) {
        const int l = labels.at<int>(i);
        if (l >= 0 && l < centres.rows)
            ++count[static_cast<size_t>(l)];
    }
    // On equal counts the cluster with the lowest index wins.
    const int dominant = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    if (get_param_env("LPC_LOG_EN", 0) != 0)
        for (int c = 0; c < centres.rows; ++c)
            printf("center %d: count %d value(%f, %f, %f)\n", c, count[static_cast<size_t>(c)],
                   centres.at<float>(c, 0), centres.at<float>(c, 1), centres.at<float>(c, 2));
    return ClassOf(centres.at<float>(dominant, 0), centres.at<float>(dominant, 1),
                   centres.at<float>(dominant, 2));
}

// Works in order of precedence: the eighth character, then the seventh, then the pixel cluster.
// chars must hold at least eight entries, with kUnusedChar in those not filled.
int iva_license_plate_color_recognize_pipline(const cv::Mat &plate, int has_plate, const int32_t *chars,
                                              int clusters) {
    if (plate.data == nullptr || plate.total() == 0)
        return car_logic::kPlateColourUnknown;
    if (has_plate != 1 || chars == nullptr)
        return car_logic::kPlateColourUnknown;
    const int cluster = iva_license_plate_color_using_cluster(plate, clusters);
    // An eighth character in use settles the kind alone, whatever the seventh is.
    if (chars[7] != car_logic::kUnusedChar)
        return kGreen;
    if (chars[6] == 32)
        return kBlack;
    if (chars[6] >= 35 && chars[6] <= 38)
        return kWhite;
    return cluster;
}
