/*
 * 2D engine jobs in software: resize, copy (with scaling) and colour
 * conversion between RGB 888, planar RGB and the two 4:2:0 layouts, on
 * canvases in the library's physical memory.
 */
#include <algorithm>
#include <map>
#include <vector>

#include "vxi_core.h"

namespace vxi {
namespace {

struct Canvas {
    uint32_t fmt, w, h, stride[3];
    uint8_t *plane[3];
};

using Op = std::function<int32_t()>;

std::map<int64_t, std::vector<Op>> &Jobs() {
    static auto *m = new std::map<int64_t, std::vector<Op>>;
    return *m;
}
int64_t g_nextJob = 1;

bool Resolve(const VXI_GE2D_SURFACE_S &s, Canvas &c) {
    c.fmt = s.enColorFmt;
    c.w = s.u32Width;
    c.h = s.u32Height;
    int planes = 1;
    uint32_t rowBytes = c.w;
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888:
            rowBytes = c.w * 3;
            break;
        case VXI_PIXEL_FORMAT_YUV_SP420:
        case VXI_PIXEL_FORMAT_YVU_SP420:
            planes = 2;
            break;
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            planes = 3;
            break;
        default:
            return false;
    }
    for (int i = 0; i < 3; i++) {
        c.plane[i] = nullptr;
        c.stride[i] = s.u32Stride[i] ? s.u32Stride[i] : rowBytes;
    }
    for (int i = 0; i < planes; i++) {
        uint32_t rows = (planes == 2 && i == 1) ? c.h / 2 : c.h;
        c.stride[i] = s.u32Stride[i] ? s.u32Stride[i] : (i ? c.stride[0] : rowBytes);
        if (c.stride[i] < rowBytes)
            return false;
        c.plane[i] = PhysToVirt(s.u64PhyAddr[i], c.stride[i] * rows);
        if (!c.plane[i])
            return false;
    }
    return true;
}

bool RectFits(const VXI_RECT_S &r, const Canvas &c) {
    return r.s32X >= 0 && r.s32Y >= 0 && r.u32Width > 0 && r.u32Height > 0 && r.s32X + r.u32Width <= c.w &&
           r.s32Y + r.u32Height <= c.h;
}

struct Rgb {
    int r, g, b;
};

Rgb Read(const Canvas &c, uint32_t x, uint32_t y) {
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888: {
            const uint8_t *p = c.plane[0] + size_t(y) * c.stride[0] + x * 3;
            return {p[0], p[1], p[2]};
        }
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            return {c.plane[0][size_t(y) * c.stride[0] + x], c.plane[1][size_t(y) * c.stride[1] + x],
                    c.plane[2][size_t(y) * c.stride[2] + x]};
        default: {
            int Y = c.plane[0][size_t(y) * c.stride[0] + x] - 16;
            const uint8_t *uv = c.plane[1] + size_t(y / 2) * c.stride[1] + (x & ~1u);
            int U = uv[c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? 0 : 1] - 128;
            int V = uv[c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? 1 : 0] - 128;
            return {(298 * Y + 409 * V + 128) >> 8, (298 * Y - 100 * U - 208 * V + 128) >> 8,
                    (298 * Y + 516 * U + 128) >> 8};
        }
    }
}

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Write(const Canvas &c, uint32_t x, uint32_t y, Rgb v) {
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888: {
            uint8_t *p = c.plane[0] + size_t(y) * c.stride[0] + x * 3;
            p[0] = Clamp(v.r), p[1] = Clamp(v.g), p[2] = Clamp(v.b);
            break;
        }
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            c.plane[0][size_t(y) * c.stride[0] + x] = Clamp(v.r);
            c.plane[1][size_t(y) * c.stride[1] + x] = Clamp(v.g);
            c.plane[2][size_t(y) * c.stride[2] + x] = Clamp(v.b);
            break;
        default: {
            int r = Clamp(v.r), g = Clamp(v.g), b = Clamp(v.b);
            c.plane[0][size_t(y) * c.stride[0] + x] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            if ((x | y) & 1)
                break;
            uint8_t *uv = c.plane[1] + size_t(y / 2) * c.stride[1] + x;
            uint8_t U = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            uint8_t V = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            uv[0] = c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? U : V;
            uv[1] = c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? V : U;
        }
    }
}

// The terms of the 4:2:0 to RGB arithmetic of Read, by sample value, and
// Clamp of (sum >> 8) for every sum they can make.
struct Tables {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    uint8_t clamp[1536]; /* sums >> 8 from -512 to 1023 */
};
const Tables &Tab() {
    static const Tables t = [] {
        Tables m{};
        for (int i = 0; i < 256; i++) {
            m.y[i] = 298 * (i - 16) + 128;
            m.rv[i] = 409 * (i - 128);
            m.gu[i] = -100 * (i - 128);
            m.gv[i] = -208 * (i - 128);
            m.bu[i] = 516 * (i - 128);
        }
        for (int i = 0; i < 1536; i++)
            m.clamp[i] = Clamp(i - 512);
        return m;
    }();
    return t;
}

/* Nearest-neighbour scaled copy of a rectangle; planes copied directly when
 * both canvases are 4:2:0 of the same layout. */
void Blit(const Canvas &s, const VXI_RECT_S &sr, const Canvas &d, const VXI_RECT_S &dr) {
    bool yuvSame =
        s.fmt == d.fmt && (s.fmt == VXI_PIXEL_FORMAT_YUV_SP420 || s.fmt == VXI_PIXEL_FORMAT_YVU_SP420);
    // The analytics' conversions (4:2:0 to RGB, RGB scaled) run every frame:
    // row loops with the same sampling and arithmetic as Read and Write.
    const bool src420 = s.fmt == VXI_PIXEL_FORMAT_YUV_SP420 || s.fmt == VXI_PIXEL_FORMAT_YVU_SP420;
    if (d.fmt == VXI_PIXEL_FORMAT_RGB_888 && (src420 || s.fmt == VXI_PIXEL_FORMAT_RGB_888)) {
        std::vector<uint32_t> cols(dr.u32Width);
        for (uint32_t x = 0; x < dr.u32Width; x++)
            cols[x] = sr.s32X + uint32_t(uint64_t(x) * sr.u32Width / dr.u32Width);
        const int ui = s.fmt == VXI_PIXEL_FORMAT_YVU_SP420 ? 1 : 0, vi = 1 - ui;
        for (uint32_t y = 0; y < dr.u32Height; y++) {
            const uint32_t sy = sr.s32Y + uint32_t(uint64_t(y) * sr.u32Height / dr.u32Height);
            uint8_t *out = d.plane[0] + size_t(dr.s32Y + y) * d.stride[0] + size_t(dr.s32X) * 3;
            if (!src420) {
                const uint8_t *in = s.plane[0] + size_t(sy) * s.stride[0];
                for (uint32_t x = 0; x < dr.u32Width; x++, out += 3) {
                    const uint8_t *p = in + size_t(cols[x]) * 3;
                    out[0] = p[0], out[1] = p[1], out[2] = p[2];
                }
                continue;
            }
            const uint8_t *luma = s.plane[0] + size_t(sy) * s.stride[0];
            const uint8_t *chroma = s.plane[1] + size_t(sy / 2) * s.stride[1];
            if (sr.u32Width == dr.u32Width && !(sr.s32X & 1) && !(dr.u32Width & 1)) {
                // Unscaled: two pixels share one chroma pair.
                luma += sr.s32X;
                chroma += sr.s32X;
                const Tables &t = Tab();
                const uint8_t *clamp = t.clamp + 512;
                for (uint32_t x = 0; x < dr.u32Width; x += 2, out += 6) {
                    const int U = chroma[x + ui], V = chroma[x + vi];
                    const int rv = t.rv[V], guv = t.gu[U] + t.gv[V], bu = t.bu[U];
                    const int Y0 = t.y[luma[x]], Y1 = t.y[luma[x + 1]];
                    out[0] = clamp[(Y0 + rv) >> 8];
                    out[1] = clamp[(Y0 + guv) >> 8];
                    out[2] = clamp[(Y0 + bu) >> 8];
                    out[3] = clamp[(Y1 + rv) >> 8];
                    out[4] = clamp[(Y1 + guv) >> 8];
                    out[5] = clamp[(Y1 + bu) >> 8];
                }
                continue;
            }
            for (uint32_t x = 0; x < dr.u32Width; x++, out += 3) {
                const uint32_t sx = cols[x];
                const int Y = 298 * (luma[sx] - 16) + 128;
                const uint8_t *uv = chroma + (sx & ~1u);
                const int U = uv[ui] - 128, V = uv[vi] - 128;
                out[0] = Clamp((Y + 409 * V) >> 8);
                out[1] = Clamp((Y - 100 * U - 208 * V) >> 8);
                out[2] = Clamp((Y + 516 * U) >> 8);
            }
        }
        return;
    }
    for (uint32_t y = 0; y < dr.u32Height; y++) {
        uint32_t sy = sr.s32Y + uint32_t(uint64_t(y) * sr.u32Height / dr.u32Height);
        uint32_t dy = dr.s32Y + y;
        for (uint32_t x = 0; x < dr.u32Width; x++) {
            uint32_t sx = sr.s32X + uint32_t(uint64_t(x) * sr.u32Width / dr.u32Width);
            uint32_t dx = dr.s32X + x;
            if (yuvSame) {
                d.plane[0][size_t(dy) * d.stride[0] + dx] = s.plane[0][size_t(sy) * s.stride[0] + sx];
                if (!((dx | dy) & 1)) {
                    const uint8_t *su = s.plane[1] + size_t(sy / 2) * s.stride[1] + (sx & ~1u);
                    uint8_t *du = d.plane[1] + size_t(dy / 2) * d.stride[1] + dx;
                    du[0] = su[0];
                    if (dx + 1 < d.w)
                        du[1] = su[1];
                }
            } else {
                Write(d, dx, dy, Read(s, sx, sy));
            }
        }
    }
}

int32_t AddOp(const char *name, VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *src, const VXI_RECT_S *sr,
              const VXI_GE2D_SURFACE_S *dst, const VXI_RECT_S *dr, bool sameFormat) {
    VXI_ENTER(name, "%lld", static_cast<long long>(job));
    if (!src || !sr || !dst || !dr)
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Jobs().find(job);
    if (it == Jobs().end())
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
    Canvas s, d;
    if (!Resolve(*src, s) || !Resolve(*dst, d) || !RectFits(*sr, s) || !RectFits(*dr, d))
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_ILLEGAL_PARAM));
    if (sameFormat && s.fmt != d.fmt)
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_NOT_SUPPORT));
    VXI_RECT_S a = *sr, b = *dr;
    it->second.push_back([s, a, d, b] {
        Blit(s, a, d, b);
        return 0;
    });
    VXI_RETURN(name, 0);
}

}  // namespace
}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_GE2D_BeginJob(VXI_GE2D_HANDLE *job) {
    VXI_ENTER("VXI_GE2D_BeginJob");
    if (!job)
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!SysReady())
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_NOTREADY));
    if (Jobs().size() >= 64)
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_BUSY));
    *job = g_nextJob++;
    Jobs()[*job];
    VXI_RETURN("VXI_GE2D_BeginJob", 0);
}

extern "C" int32_t VXI_GE2D_EndJob(VXI_GE2D_HANDLE job) {
    VXI_ENTER("VXI_GE2D_EndJob", "%lld", static_cast<long long>(job));
    std::vector<Op> ops;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = Jobs().find(job);
        if (it == Jobs().end())
            VXI_RETURN("VXI_GE2D_EndJob", Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
        ops = std::move(it->second);
        Jobs().erase(it);
    }
    for (auto &op : ops)
        if (int32_t e = op())
            VXI_RETURN("VXI_GE2D_EndJob", e);
    VXI_RETURN("VXI_GE2D_EndJob", 0);
}

extern "C" int32_t VXI_GE2D_CancelJob(VXI_GE2D_HANDLE job) {
    VXI_ENTER("VXI_GE2D_CancelJob", "%lld", static_cast<long long>(job));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!Jobs().erase(job))
        VXI_RETURN("VXI_GE2D_CancelJob", Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
    VXI_RETURN("VXI_GE2D_CancelJob", 0);
}

extern "C" int32_t VXI_GE2D_QuickResize(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s,
                                        const VXI_RECT_S *sr, const VXI_GE2D_SURFACE_S *d,
                                        const VXI_RECT_S *dr) {
    return AddOp("VXI_GE2D_QuickResize", job, s, sr, d, dr, true);
}

extern "C" int32_t VXI_GE2D_QuickCopy(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s, const VXI_RECT_S *sr,
                                      const VXI_GE2D_SURFACE_S *d, const VXI_RECT_S *dr) {
    return AddOp("VXI_GE2D_QuickCopy", job, s, sr, d, dr, true);
}

extern "C" int32_t VXI_GE2D_PixelCSC(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s, const VXI_RECT_S *sr,
                                     const VXI_GE2D_SURFACE_S *d, const VXI_RECT_S *dr) {
    return AddOp("VXI_GE2D_PixelCSC", job, s, sr, d, dr, false);
}
