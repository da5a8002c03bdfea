// The member table of the single-class detector families.
#include "detector_network.h"

namespace {

// Anchor pairs (width, height in network pixels), slot 0 first.
//
// The smoking table lists eleven pairs; its twelfth (slot 11, the third
// anchor of the 32 x 18 level) is a guess until the model's own table is
// known: on the levels given whole the third pair is about twice the first
// ((30, 61) ~ 2 x (16, 30), (116, 90) ~ 2 x (62, 45)), so slot 11 is twice
// slot 9: (312, 396).
constexpr float kCigaretteAnchors[12][2] = {{8, 8},    {9, 9},     {10, 13},   {16, 30},
                                            {33, 23},  {30, 61},   {62, 45},   {59, 119},
                                            {116, 90}, {156, 198}, {373, 326}, {312, 396}};
constexpr float kYoloAnchors[9][2] = {{12, 16}, {19, 36},   {40, 28},   {36, 75}, {76, 55},
                                      {72, 146}, {142, 110}, {192, 243}, {459, 401}};
constexpr float kPhoneAnchors[9][2] = {{6, 6},   {16, 9},  {14, 20},  {30, 18}, {26, 36},
                                       {56, 36}, {52, 72}, {84, 132}, {204, 190}};

}  // namespace

const DetectorMember kCigaretteMember = {"cigarette", "cigarette_detect.nb", 1024, 576, 4, 1, false,
                                         kCigaretteAnchors, "CIGARETTE", "CIGARETTE_DET_LOG_EN",
                                         "CIGARETTE_PERFORMANCE_EN", "CIGARETTE_PERFORMANCE_STEP",
                                         "CIGARETTE_LOG_EN", nullptr};
const DetectorMember kCatdogMember = {"catdog", "catdog_detect.nb", 512, 288, 3, 2, false, kYoloAnchors,
                                      "Catdog", "CATDOG_DET_LOG_EN", "CATDOG_PERFORMANCE_EN",
                                      "CATDOG_PERFORMANCE_STEP", "CATDOG_LOG_EN",
                                      "The catdog detect network init fail"};
const DetectorMember kMouseMember = {"mouse", "mouse_detect.nb", 512, 288, 3, 1, false, kYoloAnchors,
                                     "Mouse", "MOUSE_DET_LOG_EN", "MOUSE_PERFORMANCE_EN",
                                     "MOUSE_PERFORMANCE_STEP", "MOUSE_LOG_EN", nullptr};
const DetectorMember kPhoneMember = {"phone", "phone_detect.nb", 512, 288, 3, 1, true, kPhoneAnchors,
                                     "Phone_detect", "PHONE_DETECT_LOG_EN", "PHONE_DETECT_PERFORMANCE_EN",
                                     "PHONE_DETECT_PERFORMANCE_STEP", "PHONE_LOG_EN",
                                     "The phone detect network init fail"};
const DetectorMember kFireMember = {"fire", "fire_detect_v2p0.nb", 1024, 576, 3, 2, false, kYoloAnchors,
                                    "FIRE", "FIRE_DET_LOG_EN", "FIRE_PERFORMANCE_EN", "FIRE_PERFORMANCE_STEP",
                                    "FIRE_LOG_EN", "The fire detect network init fail"};
const DetectorMember kEbikeMember = {"Ebike", "Ebike_detect_v1p0.nb", 512, 288, 3, 3, false, kYoloAnchors,
                                     "EBIKE", "EBIKE_DET_LOG_EN", "EBIKE_PERFORMANCE_EN", "EBIKE_PERFORMANCE_STEP",
                                     "EBIKE_LOG_EN", "The Ebike detect network init fail"};
