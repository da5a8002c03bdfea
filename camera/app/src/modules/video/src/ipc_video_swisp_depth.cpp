// ToF software depth pipeline: split the interleaved raw frame, derive
// amplitude, intensity and the phase ratio with the calibration, repair bad
// pixels, smooth the ratio and turn it into depth with the calibration's
// temperature-compensated polynomial.
//
// The phase step works in wrapping 32-bit integers, as the calibration's
// fixed-point format expects, and the ratio and the polynomial in single
// precision; a reference implementation must use the same to agree.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipc_video_swisp.h"
#include "ipc_video_swisp_engine.h"

namespace ipc::swisp {

namespace {

// Two's-complement arithmetic without signed overflow.
inline int32_t wadd(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) * uint32_t(b));
}

// Truncation toward zero that saturates instead of being undefined; no
// branches, so that the loops below vectorise. The values come from finite
// arithmetic, never NaN.
inline int32_t trunc_i32(float f) {
    f = f < -2147483648.0f ? -2147483648.0f : f;
    f = f > 2147483520.0f ? 2147483520.0f : f;
    return int32_t(f);
}

constexpr uint16_t kFlagSaturated = 2, kFlagLowAmplitude = 1, kFlagBad = 3;

// One phase step over the picture; off0..off2 are the offsets (calibration
// planes 0-2 or background frames) taken from A, B and C.
template <typename Off>
void phase(Engine &e, const Off *off0, const Off *off1, const Off *off2, const uint16_t *A, const uint16_t *B,
           const uint16_t *C, uint16_t *amp, uint16_t *aint) {
    const Lut &lut = e.lut();
    const int16_t *p3 = lut.planes[3], *p4 = lut.planes[4], *p5 = lut.planes[5];
    int32_t *R = e.proc.r.data();
    int16_t *X = e.intensity.data(), *F = e.flags.data();
    for (int y = 0; y < kH; y++) {
        const int row = y * kW;
        // Integer terms, then the ratio: loops simple enough to vectorise.
        int32_t va[kW], vd1[kW], vd2[kW], vs[kW];
        for (int x = 0; x < kW; x++) {
            const int i = row + x;
            int32_t a = wmul(std::max(int32_t(A[i]) - int32_t(off0[i]), 0), p3[i]);
            int32_t b = wmul(std::max(int32_t(B[i]) - int32_t(off1[i]), 0), p4[i]);
            int32_t c1024 = wmul(std::max(int32_t(C[i]) - int32_t(off2[i]), 0), 1024);
            X[i] = int16_t(wadd(wadd(b, c1024), 1024) >> 11);
            va[x] = a;
            vd1[x] = wsub(b, a);
            vd2[x] = wsub(c1024, a);
            vs[x] = std::max(wadd(vd1[x], vd2[x]), 0);
        }
        for (int x = 0; x < kW; x++) {
            const int i = row + x;
            // Computed for every pixel and then chosen, without branches.
            int32_t q = trunc_i32(float(vd2[x]) * 65536.0f / float(std::max(vs[x], 1)) + 0.5f);
            q = vd2[x] < 1 ? 0 : q;
            R[i] = vd1[x] < 1 ? 65535 : q;
            amp[i] = uint16_t(wadd(vs[x], 1024) >> 11);
            aint[i] = uint16_t(wadd(va[x], 512) >> 10);
        }
        // Left to right, so that a run of bad pixels takes the last good
        // value before it.
        for (int x = 0; x < kW; x++) {
            int i = row + x;
            if (p5[i] != 1)
                continue;
            int from = x == 0 ? i + 1 : i - 1;
            amp[i] = amp[from];
            aint[i] = aint[from];
        }
        const int32_t amp_limit = e.amp_limit, sat_a = e.sat_a, sat_bc = e.sat_bc;
        for (int i = row; i < row + kW; i++) {
            bool sat = (amp[i] > amp_limit) | (A[i] > sat_a) | (B[i] > sat_bc) | (C[i] > sat_bc);
            F[i] = sat ? kFlagSaturated : 0;
        }
    }
}

}  // namespace

void Depth::ratio2(const uint16_t *u, const uint16_t *v, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int i = y * kW + x;
            if (u[i] == 0)
                r[i] = 65535;
            else if (v[i] == 0)
                r[i] = 0;
            else
                r[i] = trunc_i32(float(v[i]) * 65536.0f / float(int32_t(u[i]) + v[i]) + 0.5f);
        }
}

}  // namespace ipc::swisp

using namespace ipc::swisp;

extern "C" void sw_isp_split_raw(const uint8_t *raw, uint16_t *a, uint16_t *b, uint16_t *c) {
    for (int y = 0; y < kH; y++) {
        const uint8_t *row = raw + SW_ISP_RAW_SKIP + std::size_t(y) * SW_ISP_RAW_ROW * 2;
        std::memcpy(a + y * kW, row, kW * 2);
        std::memcpy(b + y * kW, row + 328 * 2, kW * 2);
        std::memcpy(c + y * kW, row + 656 * 2, kW * 2);
    }
}

extern "C" void sw_isp_process_3(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *amplitude,
                                 uint16_t *intensity) {
    Engine &e = engine();
    const Lut &lut = e.lut();
    phase(e, lut.planes[0], lut.planes[1], lut.planes[2], a, b, c, amplitude, intensity);
}

extern "C" void sw_isp_process_6(const uint16_t *bg_a, const uint16_t *bg_b, const uint16_t *bg_c,
                                 const uint16_t *a, const uint16_t *b, const uint16_t *c, uint16_t *amplitude,
                                 uint16_t *intensity) {
    phase(engine(), bg_a, bg_b, bg_c, a, b, c, amplitude, intensity);
}

extern "C" void sw_isp_get_depth(const uint16_t *amplitude, uint16_t *depth, uint16_t *flags) {
    Engine &e = engine();
    const Lut &lut = e.lut();
    const int16_t *p5 = lut.planes[5], *p6 = lut.planes[6], *p7 = lut.planes[7];
    int32_t *R = e.proc.r.data(), *S = e.proc.smooth.data(), *D = e.proc.d.data();
    int16_t *F = e.flags.data();
    const int x0 = e.roi_x0, y0 = e.roi_y0, x1 = e.roi_x1, y1 = e.roi_y1;

    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int i = y * kW + x;
            if (p5[i] == 1)
                R[i] = x == 0 ? R[i + 1] : R[i - 1];
        }
    // The picture's border keeps its ratio; the inside takes the 3 x 3
    // kernel 1 2 1 / 2 4 2 / 1 2 1 over the repaired ratio.
    for (int y = y0; y <= y1; y++) {
        const int row = y * kW;
        if (y == 0 || y == kH - 1) {
            std::memcpy(S + row + x0, R + row + x0, sizeof *S * std::size_t(x1 - x0 + 1));
            continue;
        }
        const int xa = std::max(x0, 1), xb = std::min(x1, kW - 2);
        if (x0 == 0)
            S[row] = R[row];
        if (x1 == kW - 1)
            S[row + kW - 1] = R[row + kW - 1];
        for (int x = xa; x <= xb; x++) {
            const int32_t *u = R + row + x - kW, *m = R + row + x, *d = R + row + x + kW;
            int64_t sum = int64_t(u[-1]) + 2 * int64_t(u[0]) + u[1] + 2 * int64_t(m[-1]) + 4 * int64_t(m[0]) +
                          2 * int64_t(m[1]) + d[-1] + 2 * int64_t(d[0]) + d[1];
            S[row + x] = int32_t(sum / 16);
        }
    }

    const float m0 = float(lut.m[0]), m1 = float(lut.m[1]), m2 = float(lut.m[2]), m3 = float(lut.m[3]),
                m4 = float(lut.m[4]);
    const float tb_term = float(e.temp_b * 8 - lut.k[2]) * float(lut.k[3]) * 0.25f;
    const float ta = float(e.temp_a * 8 - lut.k[0]);
    const int64_t low = e.depth_low, high = e.depth_high;
    const int32_t low_amp = e.low_amp;
    float col_term[kW];
    for (int x = 0; x < kW; x++)
        col_term[x] = float(lut.plane8[x]) * ta / 256.0f;
    int32_t vcomp[kW];
    for (int y = y0; y <= y1; y++) {
        const int row = y * kW;
        for (int x = x0; x <= x1; x++) {
            float g = float(S[row + x]) / 65536.0f;
            float g2 = g * g, g3 = g2 * g, g4 = g3 * g;
            int32_t poly = trunc_i32(m1 * g3 + m0 * g4 + m2 * g2 + m3 * g + m4 + 4.0f);
            vcomp[x] = trunc_i32(float(poly) - tb_term - col_term[x]);
        }
        for (int x = x0; x <= x1; x++) {
            const int i = row + x;
            int64_t dv = (int64_t(uint16_t(p6[i])) * (2 * int64_t(p7[i]) + vcomp[x]) + 2048) >> 12;
            int16_t fl = p5[i] == 1               ? int16_t(kFlagBad)
                         : amplitude[i] < low_amp ? int16_t(kFlagLowAmplitude)
                                                  : F[i];
            F[i] = fl;
            dv = dv > high ? high : dv;
            dv = dv < low ? low : dv;
            D[i] = int32_t(dv);
            depth[i] = uint16_t(dv >> 2);
            flags[i] = uint16_t(fl);
        }
    }
}
