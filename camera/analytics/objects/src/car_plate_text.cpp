// A recogniser output to plate codes: greedy decoding with the withholding
// rule, the plausibility checks, the digit corrections of eight-code plates,
// and the codes as text. No network here, so that it can be fuzzed alone.
#include <cstdio>
#include <string>
#include <vector>

#include "car_plate_text.h"

namespace {

// Letters that the recogniser confuses with digits, as the digits.
int32_t AsDigit(int32_t code) {
    switch (code) {
        case 47:        // G
            return 71;  // 6
        case 44:        // D
        case 59:        // U
        case 75:        // O
            return 65;  // 0
        case 42:        // B
            return 73;  // 8
        case 64:        // Z
            return 67;  // 2
        case 58:        // T
            return 66;  // 1
        default:
            return code;
    }
}

bool IsLetterAtoK(int32_t code) {
    return code >= 41 && code <= 50;
}

}  // namespace

int car_plate_decode_scores(const float *scores, std::vector<int32_t> &codes,
                            std::vector<float> &code_scores) {
    codes.clear();
    code_scores.clear();
    if (scores == nullptr)
        return -1;
    int prev = -1, n = 0;
    for (int j = 0; j < kPlatePositions; ++j) {
        int cls = -1;
        float best = 0.0f;
        for (int k = 0; k < kPlateClasses; ++k) {
            const float s = scores[k * kPlatePositions + j];
            // Not-a-number fails the test and never counts; ties go to the
            // higher class.
            if (s >= 0.0f && (cls < 0 || s >= best)) {
                cls = k;
                best = s;
            }
        }
        if (cls < 0) {
            cls = prev < 0 ? 0 : prev;
            best = 0.0f;
        }
        ++n;
        if (cls != 0 && cls != prev) {
            if (codes.empty() || n != 1) {
                codes.push_back(cls);
                code_scores.push_back(best);
            }
            n = 0;
        }
        prev = cls;
    }
    const int m = static_cast<int>(codes.size());
    if (m < car_logic::kMinPlateCodes || m > car_logic::kMaxPlateCodes) {
        printf("plate_string size is error(%d)\n", m);
        codes.clear();
        code_scores.clear();
        return -1;
    }
    if (codes[0] < 1 || codes[0] > 40 || codes[1] < 41 || codes[1] > 64) {
        puts("plate_string is invalid");
        codes.clear();
        code_scores.clear();
        return -1;
    }
    if (m == 8) {
        if (IsLetterAtoK(codes[2]))
            for (int i = 4; i < 8; ++i)
                codes[i] = AsDigit(codes[i]);
        if (IsLetterAtoK(codes[7]))
            for (int i = 2; i < 7; ++i)
                codes[i] = AsDigit(codes[i]);
    }
    return 0;
}

bool car_plate_text(const std::vector<int32_t> &codes, std::string &text) {
    text.clear();
    if (codes.empty())
        return true;
    if (plate_char_map.empty()) {
        fputs("the plate_name is invalid!\n", stdout);
        fputs("the plate result convert failed!\n", stdout);
        return false;
    }
    for (int32_t code : codes) {
        auto it = plate_char_map.find(std::to_string(code));
        if (it == plate_char_map.end())
            continue;
        const std::string &c = it->second;
        if (c == "i" || c == "I")
            text += "1";
        else if (c == "o" || c == "O")
            text += "0";
        else
            text += c;
    }
    return true;
}

float iva_get_plate_score(const car_plate_detect_regconition_res_t *res) {
    if (res == nullptr || res->char_scores.empty())
        return 0.0f;
    float p = 1.0f;
    for (float s : res->char_scores)
        p *= s;
    return p;
}
