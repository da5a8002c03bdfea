// The plate character map and the plate decoding of the car detector.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Decimal text of a character class index -> the plate character (UTF-8).
extern std::map<std::string, std::string> ORVU_CAR_PLATE_MAP;

// Fills the map; run once before main.
void ORVU_CAR_InitPlateMap();
// The text of ten class indices: indices of 99 and above are skipped, an
// index missing from the map adds nothing, and I and O read as 1 and 0.
std::string ORVU_CAR_PlateDecode(const int32_t as32Chars[10]);
