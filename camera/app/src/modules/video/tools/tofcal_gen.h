// Calibration images for tests and the tof-calib tool: an encoder from given
// field values (the test fixture), a random filling of those fields, and the
// dump format both the generator and the decoders write.
#pragma once

#include "ipc_video_tofcal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tofcalgen {

using ipc::tofcal::Layout;

constexpr std::size_t kFlashSize = 458752;

// Everything the decoders give back, as the dump writes it.
struct Decoded {
    Layout layout = Layout::Base;
    int w = 0, h = 0;
    uint32_t max_exposure = 0;
    uint16_t limits[2] = {};
    std::vector<int16_t> planes[8];  // kPlaneSize each
    std::vector<int16_t> plane8;     // kStride
    int32_t k[4] = {}, m[5] = {};
    ipc::tofcal::Params params{};
    std::vector<ipc::tofcal::ScriptEntry> tables[2];
};

// Raw field values; their meaning by layout:
//  base:    px R0 R1 R2 (4-bit signed) R3 (8 signed) R45 (byte) R6 (6 signed) R7 (9 signed);
//           col B0 B1 B2 (9) B3 B4 (11) B6 (12) B7 (13 signed) B8 (16)
//  opn8018: px p7 residual (11 signed) plane 6 r (9 signed) bad (1) plane 4 residual (9 signed)
//           plane 3 residual (9 signed); col plane 8 (16) plane 7 (13 signed) plane 6 col (12)
//           plane 4 (11) plane 3 (11)
//  opn8001: px planes 0-7 (9 9 9 11 11 1 14 12 signed); col plane 8 (16)
// Values are masked to their widths when written.
struct Fields {
    Layout layout = Layout::Base;
    std::string model = "OPN8008", tag = "000";
    int w = 320, h = 240;
    std::vector<int32_t> px[8];   // W × H each, row by row
    std::vector<int32_t> col[8];  // W each
    std::vector<uint32_t> rowgain;  // H (12 bits)
    unsigned shift_sel = 0;  // top two bits of the scalar byte that picks the plane 6 shift
    int32_t k[4] = {}, m[5] = {};
    uint32_t max_exposure = 0;
    uint16_t limits[2] = {};
    uint8_t param_byte = 0;
    uint32_t param_raw[10] = {};
    std::vector<ipc::tofcal::ScriptEntry> tables[2];
    uint32_t filler_seed = 1;  // bytes no field covers
};

struct Options {
    Layout layout = Layout::Base;
    std::string model, tag;  // empty: by layout
    int w = 320, h = 240;
    uint32_t seed = 1;
    int bad_pixels = -1;  // -1: a few
    int64_t max_exposure = -1;
};

Fields random_fields(const Options &o);
// The flash image for f and what it decodes to; an empty image and a
// message in err when the layout cannot fit the flash.
bool encode(const Fields &f, std::vector<uint8_t> &image, Decoded &expect, std::string &err);

// Runs the checks and all decoders.
ipc::tofcal::Result decode_all(const uint8_t *image, std::size_t len, Decoded &out);
// DIR/plane0.bin … plane8.bin, k.txt, m.txt, params.txt, scripts.txt, info.txt.
bool write_dump(const Decoded &d, const std::string &dir, std::string &err);

// Offsets the encoder uses, for tests that damage an image.
struct Map {
    uint32_t a, b, g, s, t1, t2;
};
Map image_map(const std::vector<uint8_t> &image);
// Restores both checksums after a test changed bytes (pads at byte 141 and
// the image's last word).
void reseal(std::vector<uint8_t> &image);

}  // namespace tofcalgen
