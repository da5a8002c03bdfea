// Plate reading helpers: the recogniser "alprv2p0.nb" (an aligned 112 x 32
// plate in, 77 class scores at 28 positions out), the map from class codes
// to characters, and the alignment of a detected plate to 112 x 32.
#pragma once

#include <map>
#include <string>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "qvo_nn_types.h"

constexpr int kPlateClasses = 77;
constexpr int kPlatePositions = 28;
// Class-major: class c at position t is element c x 28 + t.
constexpr int kPlateRecogOutputs = kPlateClasses * kPlatePositions;
constexpr int kPlateRecogWidth = 112;
constexpr int kPlateRecogHeight = 32;
constexpr int kPlateRecogInputBytes = kPlateRecogWidth * kPlateRecogHeight * 3;

struct car_plate_recog_network_t {
    int output_count;
    float *output;
    __nn_input input;
    nn_output_config_t output_config;
    int created;
    carperson_timer_t timer;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    nn_instance_t *instance;
    int profile;
    int memory_mode;
};

// Plate corners for the alignment, in pixels of the source image, in the
// order bottom-right, bottom-left, top-left, top-right: point n comes from
// detector corner (n + 2) mod 4.
struct landmark {
    float points[4][2];  // x, y
};
static_assert(sizeof(landmark) == 32, "landmark");

// Decimal text of a class code to its character: "-1" the empty text, "0"
// "BLANK", then provinces, special characters, letters and digits.
extern std::map<std::string, std::string> plate_char_map;

extern "C" {
car_plate_recog_network_t *car_plate_recog_network_init(const char *model_dir);
// 0, or -1 when the SDK gives no output (`output` keeps the previous scores).
int car_plate_recog_network_process(car_plate_recog_network_t *net, cv::Mat &image);
void car_plate_recog_network_deinit(car_plate_recog_network_t *net);
}

// Exported under its C++ name. A refused input (see qvo_cv_image_align)
// gives the zero-filled 112 x 32 image.
cv::Mat align_LP_112x32(cv::Mat src, landmark *corners);
