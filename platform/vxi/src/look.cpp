/*
 * What the ISP's picture settings and the lens-correction rotation do to a
 * post-processing picture: a simple model, so that a test can prove a
 * setting from a decoded frame.
 *
 * Geometry: ISP channel rotation code bit 0 mirrors (left-right), bit 1
 * flips (top-bottom); a correction angle of 180 does both, 90 and 270 turn
 * the scene a quarter (rendered at the turned size, then turned).
 * Colour, CSC words 0..255 with 128 neutral (bEnable set):
 *   luma Y' = 128 + (Y - 128) * Contr / 128 + (Luma - 128) * 0.6
 *   chroma (U, V) scaled by Satu / 128 and turned by (Hue - 128) * 0.7 degrees
 * Manual exposure (enOpType 1): Y' = 16 + (Y - 16) * ExpTime / 16384 *
 * DGain / 1024, the factor clamped to 1/8 .. 8, before the CSC.
 * Manual white balance (enOpType 1): V += (RGain - 128) / 2, U += (BGain - 128) / 2.
 * Luma ends in 16..235, chroma in 16..240.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vxi_core.h"

namespace vxi {
namespace {

uint8_t Clamp(double v, int lo, int hi) {
    return static_cast<uint8_t>(std::lround(std::min<double>(hi, std::max<double>(lo, v))));
}

bool Neutral(const Look &l) {
    const VXI_ISP_CSC_ATTR_S &c = l.csc;
    bool csc = !c.bEnable || (c.u32Luma == 128 && c.u32Contr == 128 && c.u32Satu == 128 && c.u32Hue == 128);
    bool exp = l.exp.enOpType != 1 || (l.exp.u32ExpTime == 16384 && l.exp.u32DGain == 1024);
    bool wb = l.wb.enOpType != 1 || (l.wb.u32RGain == 128 && l.wb.u32BGain == 128);
    return csc && exp && wb;
}

// Mirrors (left-right) and/or flips (top-bottom) an NV12 picture in place.
void MirrorFlip(Picture &p, bool mirror, bool flip) {
    const uint32_t w = p.width, h = p.height, s = p.stride;
    uint8_t *y = p.data, *uv = p.data + size_t(s) * h;
    if (mirror) {
        for (uint32_t r = 0; r < h; r++)
            std::reverse(y + size_t(r) * s, y + size_t(r) * s + w);
        for (uint32_t r = 0; r < h / 2; r++) {
            uint16_t *row = reinterpret_cast<uint16_t *>(uv + size_t(r) * s);  // U,V pairs move together
            std::reverse(row, row + w / 2);
        }
    }
    if (flip) {
        std::vector<uint8_t> tmp(w);
        auto swapRows = [&](uint8_t *a, uint8_t *b) {
            memcpy(tmp.data(), a, w);
            memcpy(a, b, w);
            memcpy(b, tmp.data(), w);
        };
        for (uint32_t r = 0; r < h / 2; r++)
            swapRows(y + size_t(r) * s, y + size_t(h - 1 - r) * s);
        for (uint32_t r = 0; r < h / 4; r++)
            swapRows(uv + size_t(r) * s, uv + size_t(h / 2 - 1 - r) * s);
    }
}

}  // namespace

void TurnQuarter(const Picture &src, Picture &dst, bool clockwise) {
    // dst is src.height wide and src.width high.
    const uint32_t W = dst.width, H = dst.height;
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t c = 0; c < W; c++) {
            uint32_t sx = clockwise ? r : src.width - 1 - r;
            uint32_t sy = clockwise ? src.height - 1 - c : c;
            dst.data[size_t(r) * dst.stride + c] = src.data[size_t(sy) * src.stride + sx];
        }
    const uint8_t *suv = src.data + size_t(src.stride) * src.height;
    uint8_t *duv = dst.data + size_t(dst.stride) * H;
    for (uint32_t r = 0; r < H / 2; r++)
        for (uint32_t c = 0; c < W / 2; c++) {
            uint32_t sx = clockwise ? r : src.width / 2 - 1 - r;
            uint32_t sy = clockwise ? src.height / 2 - 1 - c : c;
            memcpy(duv + size_t(r) * dst.stride + 2 * c, suv + size_t(sy) * src.stride + 2 * sx, 2);
        }
}

void ApplyLook(Picture &p, const Look &l, uint32_t angle) {
    bool mirror = (l.rot & 1) != 0, flip = (l.rot & 2) != 0;
    if (angle == 180) {
        mirror = !mirror;
        flip = !flip;
    }
    if (mirror || flip)
        MirrorFlip(p, mirror, flip);
    if (Neutral(l))
        return;

    double gain = 1.0;
    if (l.exp.enOpType == 1)
        gain = std::min(8.0, std::max(0.125, l.exp.u32ExpTime / 16384.0 * (l.exp.u32DGain / 1024.0)));
    const bool csc = l.csc.bEnable != 0;
    const double contr = csc ? l.csc.u32Contr / 128.0 : 1.0;
    const double luma = csc ? (double(l.csc.u32Luma) - 128) * 0.6 : 0.0;
    uint8_t lut[256];
    for (int v = 0; v < 256; v++)
        lut[v] = Clamp(128 + (16 + (v - 16) * gain - 128) * contr + luma, 16, 235);
    const uint32_t w = p.width, h = p.height, s = p.stride;
    for (uint32_t r = 0; r < h; r++) {
        uint8_t *row = p.data + size_t(r) * s;
        for (uint32_t x = 0; x < w; x++)
            row[x] = lut[row[x]];
    }

    const double satu = csc ? l.csc.u32Satu / 128.0 : 1.0;
    const double turn = csc ? (double(l.csc.u32Hue) - 128) * 0.7 * M_PI / 180 : 0.0;
    const double cs = std::cos(turn) * satu, sn = std::sin(turn) * satu;
    const double du = l.wb.enOpType == 1 ? (double(l.wb.u32BGain) - 128) / 2 : 0.0;
    const double dv = l.wb.enOpType == 1 ? (double(l.wb.u32RGain) - 128) / 2 : 0.0;
    uint8_t *uv = p.data + size_t(s) * h;
    const int iu = p.format == VXI_PIXEL_FORMAT_YVU_SP420 ? 1 : 0, iv = 1 - iu;
    for (uint32_t r = 0; r < h / 2; r++) {
        uint8_t *row = uv + size_t(r) * s;
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            const double u = row[x + iu] - 128.0, v = row[x + iv] - 128.0;
            row[x + iu] = Clamp(128 + u * cs - v * sn + du, 16, 240);
            row[x + iv] = Clamp(128 + u * sn + v * cs + dv, 16, 240);
        }
    }
}

}  // namespace vxi
