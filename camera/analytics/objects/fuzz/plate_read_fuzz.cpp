// Plate decoding on arbitrary recogniser outputs (not-a-number, infinities
// and negative scores included): no crash, codes of the map's range, at most
// 19 of them, and a text made only of the map's entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "car_plate_text.h"

namespace {

std::string Entry(int32_t code) {
    auto it = plate_char_map.find(std::to_string(code));
    if (it == plate_char_map.end())
        return "";
    const std::string &c = it->second;
    if (c == "i" || c == "I")
        return "1";
    if (c == "o" || c == "O")
        return "0";
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly the recogniser's values on the heap, so that ASan sees any
    // read past them; short inputs leave the rest at 0.
    std::vector<float> scores(kPlateRecogOutputs, 0.0f);
    memcpy(scores.data(), data, size < scores.size() * sizeof(float) ? size : scores.size() * sizeof(float));
    std::vector<int32_t> codes;
    std::vector<float> code_scores;
    const int r = car_plate_decode_scores(scores.data(), codes, code_scores);
    if (codes.size() != code_scores.size())
        abort();
    if (r != 0) {
        if (!codes.empty())
            abort();
        return 0;
    }
    if (codes.size() < 7 || codes.size() > 19)
        abort();
    for (int32_t c : codes)
        if (c < 1 || c >= kPlateClasses)
            abort();
    for (float s : code_scores)
        if (!(s >= 0.0f))
            abort();
    std::string text;
    if (!car_plate_text(codes, text))
        abort();
    // The text is the codes' entries, one after the other.
    size_t at = 0;
    for (int32_t c : codes) {
        const std::string e = Entry(c);
        if (text.compare(at, e.size(), e) != 0)
            abort();
        at += e.size();
    }
    if (at != text.size())
        abort();
    car_plate_detect_regconition_res_t res;
    res.char_scores = code_scores;
    const float p = iva_get_plate_score(&res);
    (void)p;
    return 0;
}
