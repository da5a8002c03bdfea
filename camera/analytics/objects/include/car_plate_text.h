// Reading a recogniser output: greedy decoding into plate codes, their
// checks and corrections, the plate score and the plate as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "car_plate_recog.h"

namespace car_logic {
constexpr int kMinPlateCodes = 7;
constexpr int kMaxPlateCodes = 19;
}  // namespace car_logic

// One plate read: the detector's score, the alignment corners in frame
// pixels (landmark order), the decoded codes and their scores.
struct car_plate_detect_regconition_res_t {
    int32_t reserved = 0;
    float det_score = 0.0f;
    int32_t corners[4][2] = {};
    std::vector<int32_t> plate_string;
    std::vector<float> char_scores;
};

// The decoding, checks and corrections of a recogniser output of
// kPlateRecogOutputs class-major scores; 0, or -1 with both lists empty.
int car_plate_decode_scores(const float *scores, std::vector<int32_t> &codes,
                            std::vector<float> &code_scores);
// The plate as text through plate_char_map ("i"/"I" written "1", "o"/"O"
// "0"); false, with both messages, when the map is empty.
bool car_plate_text(const std::vector<int32_t> &codes, std::string &text);
// Product of the code scores; 0 for none.
float iva_get_plate_score(const car_plate_detect_regconition_res_t *res);
