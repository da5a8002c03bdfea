// The 2D engine's row loops give, byte for byte, what its per-pixel
// sampling and BT.601 arithmetic give: random frames of odd and even sizes,
// crops, strides and scales, from NV12, NV21 and RGB 888 into RGB 888, with
// everything outside the destination rectangle left as it was; and every
// luma value with every chroma pair, whichever row loop the host runs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vxi.h"
#include "vxi_sim.h"

namespace {

// Checks the 2D engine against a plain reference: Expected computes each destination pixel on its
// own, and the tests compare the engine's output with it byte by byte. The Ge2d fixture brings the
// simulated system up, hands out frames of random bytes in contiguous memory and frees them
// afterwards. One test walks a table of crops, strides and scales; the other runs through all
// combinations of luma and chroma bytes. Each conversion is a job that is begun, given one
// operation and ended before the result is read.
uint8_t Clamp(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A plain view of memory that the fixture owns; copies of a Frame point at the same bytes. The
// stride is in bytes, so for RGB 888 it is at least three times the width.
struct Frame {
    uint32_t fmt, w, h, stride;  // one stride for both planes of 4:2:0
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    size_t lumaBytes() const { return size_t(stride) * h; }
    // An odd height rounds its chroma rows up: 13 luma rows need 7.
    size_t bytes() const {
        return lumaBytes() + (fmt == VXI_PIXEL_FORMAT_RGB_888 ? 0 : size_t(stride) * ((h + 1) / 2));
    }
    // The chroma plane follows the luma plane directly, in physical memory as in virtual. The
    // surface lists height before width, the reverse of Frame.
    VXI_GE2D_SURFACE_S Surface() const {
        const uint64_t uv = fmt == VXI_PIXEL_FORMAT_RGB_888 ? 0 : phys + lumaBytes();
        return {{phys, uv, 0}, fmt, h, w, {stride, fmt == VXI_PIXEL_FORMAT_RGB_888 ? 0 : stride, 0}, {}};
    }
};

// The engine's colour conversion, one pixel at a time, written out plainly.
void Expected(const Frame &s, const VXI_RECT_S &sr, const Frame &d, const VXI_RECT_S &dr, uint8_t *out) {
    for (uint32_t y = 0; y < dr.u32Height; y++) {
        // Nearest sample, rounded down, with the product taken in 64 bits so that it cannot
        // overflow. Scaling 1280 columns to 512, destination columns 0, 1, 2, 3 read source
        // columns 0, 2, 5, 7. The result stays below the source extent, so the crop is never
        // overrun.
        const uint32_t sy = sr.s32Y + uint32_t(uint64_t(y) * sr.u32Height / dr.u32Height);
        for (uint32_t x = 0; x < dr.u32Width; x++) {
            const uint32_t sx = sr.s32X + uint32_t(uint64_t(x) * sr.u32Width / dr.u32Width);
            int r, g, b;
            if (s.fmt == VXI_PIXEL_FORMAT_RGB_888) {
                const uint8_t *p = s.virt + size_t(sy) * s.stride + sx * 3;
                r = p[0], g = p[1], b = p[2];
            } else {
                const int Y = s.virt[size_t(sy) * s.stride + sx] - 16;
                // The chroma pair is found from the position in the frame, not in the crop: with a
                // crop starting at x = 3, the first pixel uses the pair at bytes 2 and 3 and the
                // second already the pair at 4 and 5.
                const uint8_t *uv = s.virt + s.lumaBytes() + size_t(sy / 2) * s.stride + (sx & ~1u);
                const bool nv12 = s.fmt == VXI_PIXEL_FORMAT_YUV_SP420;
                // NV12 stores U before V, NV21 V before U.
                const int U = uv[nv12 ? 0 : 1] - 128, V = uv[nv12 ? 1 : 0] - 128;
                r = (298 * Y + 409 * V + 128) >> 8;
                g = (298 * Y - 100 * U - 208 * V + 128) >> 8;
                b = (298 * Y + 516 * U + 128) >> 8;
            }
            // Writes inside the destination rectangle alone; the caller's initial contents of out
            // stand everywhere else.
            uint8_t *q = out + size_t(dr.s32Y + y) * d.stride + size_t(dr.s32X + x) * 3;
            q[0] = Clamp(r), q[1] = Clamp(g), q[2] = Clamp(b);
        }
    }
}

class Ge2d : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test in the same process left behind, before the pool is
        // configured.
        VXI_SIM_Reset();
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {64 * 64, 1, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
    }
    void TearDown() override {
        // Frees each frame while the system is still up; the reset comes after.
        for (auto &f : frames_)
            VXI_SYS_PmzFree(f.phys, f.virt);
        VXI_SIM_Reset();
    }
    // A frame of random bytes, padding included.
    Frame Make(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pad) {
        // Padding widens the stride, not the picture, and is filled with random bytes too, so an
        // engine that reads or writes into it shows up as a difference.
        Frame f{fmt, w, h, (fmt == VXI_PIXEL_FORMAT_RGB_888 ? w * 3 : w) + pad};
        void *v = nullptr;
        // EXPECT rather than ASSERT, because an ASSERT can be used just in functions that return
        // void.
        EXPECT_EQ(VXI_SYS_PmzAllocCached(&f.phys, &v, "ge2d", uint32_t(f.bytes())), 0);
        f.virt = static_cast<uint8_t *>(v);
        for (size_t i = 0; i < f.bytes(); i++)
            f.virt[i] = uint8_t(rng_());
        frames_.push_back(f);
        return f;
    }
    // A fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 rng_{60};
    std::vector<Frame> frames_;
};

TEST_F(Ge2d, RowLoopsMatchThePerPixelArithmetic) {
    constexpr uint32_t NV12 = VXI_PIXEL_FORMAT_YUV_SP420, NV21 = VXI_PIXEL_FORMAT_YVU_SP420,
                       RGB = VXI_PIXEL_FORMAT_RGB_888;
    struct Case {
        const char *what;
        uint32_t sfmt, sw, sh, spad;
        VXI_RECT_S sr;
        uint32_t dw, dh, dpad;
        VXI_RECT_S dr;
    } cases[] = {
        {"NV12 720p unscaled", NV12, 1280, 720, 0, {0, 0, 1280, 720}, 1280, 720, 0, {0, 0, 1280, 720}},
        {"NV21 720p unscaled", NV21, 1280, 720, 0, {0, 0, 1280, 720}, 1280, 720, 0, {0, 0, 1280, 720}},
        {"NV12 strides, even crop, width not a multiple of 16",
         NV12,
         100,
         60,
         12,
         {6, 3, 82, 41},
         90,
         50,
         7,
         {3, 5, 82, 41}},
        {"NV21 strides, even crop, rows scaled", NV21, 64, 48, 4, {2, 1, 60, 40}, 61, 70, 5, {1, 2, 60, 63}},
        {"NV12 odd crop x", NV12, 66, 40, 0, {3, 2, 50, 30}, 50, 30, 0, {0, 0, 50, 30}},
        {"NV21 odd width", NV21, 66, 40, 2, {0, 0, 37, 21}, 40, 24, 1, {1, 1, 37, 21}},
        {"NV12 narrower than a vector", NV12, 20, 10, 0, {4, 2, 14, 6}, 16, 8, 0, {0, 0, 14, 6}},
        {"NV12 scaled down", NV12, 1280, 720, 0, {0, 0, 1280, 720}, 512, 288, 0, {0, 0, 512, 288}},
        {"NV21 scaled up, odd", NV21, 30, 20, 3, {1, 1, 17, 11}, 60, 40, 3, {2, 3, 51, 29}},
        {"RGB 720p to 512 x 288", RGB, 1280, 720, 0, {0, 0, 1280, 720}, 512, 288, 0, {0, 0, 512, 288}},
        {"RGB crop to the right edge, strides", RGB, 101, 67, 5, {40, 20, 61, 47}, 50, 40, 9, {3, 1, 45, 37}},
        {"RGB scaled up to the right edge", RGB, 21, 13, 1, {0, 0, 21, 13}, 70, 41, 0, {0, 0, 70, 41}},
        {"RGB one pixel", RGB, 9, 9, 0, {8, 8, 1, 1}, 3, 3, 2, {2, 2, 1, 1}},
        {"RGB unscaled odd", RGB, 33, 17, 0, {0, 0, 33, 17}, 33, 17, 3, {0, 0, 33, 17}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Frame s = Make(c.sfmt, c.sw, c.sh, c.spad), d = Make(RGB, c.dw, c.dh, c.dpad);
        // Starts as a copy of the random destination, so any byte the engine changes outside the
        // rectangle, padding included, counts as a mismatch.
        std::vector<uint8_t> want(d.virt, d.virt + d.bytes());
        Expected(s, c.sr, d, c.dr, want.data());
        const VXI_GE2D_SURFACE_S ss = s.Surface(), ds = d.Surface();
        VXI_GE2D_HANDLE job;
        ASSERT_EQ(VXI_GE2D_BeginJob(&job), 0);
        // RGB sources are resized without a colour conversion; the 4:2:0 ones go through the
        // conversion, which scales as well.
        if (c.sfmt == RGB)
            ASSERT_EQ(VXI_GE2D_QuickResize(job, &ss, &c.sr, &ds, &c.dr), 0);
        else
            ASSERT_EQ(VXI_GE2D_PixelCSC(job, &ss, &c.sr, &ds, &c.dr), 0);
        ASSERT_EQ(VXI_GE2D_EndJob(job), 0);
        size_t bad = 0, first = 0;
        // Counts all differences but keeps the index of the first: !bad++ is true once, on the
        // first mismatch.
        for (size_t i = 0; i < want.size(); i++)
            if (d.virt[i] != want[i] && !bad++)
                first = i;
        EXPECT_EQ(bad, 0u) << "first difference at row " << first / d.stride << ", byte " << first % d.stride
                           << ": " << int(d.virt[first]) << " for " << int(want[first]);
    }
}

// Every luma value with every chroma pair: the row loops' narrower
// arithmetic must neither wrap nor round differently at the extremes.
TEST_F(Ge2d, EverySampleValueConvertsAsThePerPixelArithmetic) {
    constexpr uint32_t W = 512, H = 128;  // 256 pairs a row; each pair's 2 x 2 pixels over 64 rows: 256 lumas
    for (uint32_t fmt : {uint32_t(VXI_PIXEL_FORMAT_YUV_SP420), uint32_t(VXI_PIXEL_FORMAT_YVU_SP420)}) {
        const Frame s = Make(fmt, W, H, 0), d = Make(VXI_PIXEL_FORMAT_RGB_888, W, H, 0);
        // Each 2 x 2 block holds four consecutive lumas, and each pair of rows moves on by four:
        // rows 10 and 11 hold 20 to 23, rows 126 and 127 hold 252 to 255.
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
                s.virt[size_t(y) * W + x] = uint8_t(4 * (y / 2) + 2 * (y % 2) + x % 2);
        const VXI_RECT_S all{0, 0, W, H};
        // Needs no copy of the destination here: the rectangle covers the whole frame and there is
        // no padding, so Expected writes every byte.
        std::vector<uint8_t> want(d.bytes());
        size_t bad = 0;
        // One pass per value of the first chroma byte. With 256 lumas and 256 second bytes in a
        // frame of 65536 pixels, the 256 passes meet each of the 16777216 combinations exactly
        // once. It stops after the first failing pass, while the other format still gets its turn.
        for (uint32_t first = 0; first < 256 && bad == 0; first++) {
            SCOPED_TRACE(testing::Message() << "format " << fmt << ", first chroma byte " << first);
            uint8_t *uv = s.virt + s.lumaBytes();
            for (uint32_t row = 0; row < H / 2; row++)
                for (uint32_t pair = 0; pair < W / 2; pair++) {
                    // This byte is U for NV12 and V for NV21; the coverage is the same either way,
                    // since both bytes take all 256 values.
                    uv[size_t(row) * W + 2 * pair] = uint8_t(first);
                    uv[size_t(row) * W + 2 * pair + 1] = uint8_t(pair);
                }
            Expected(s, all, d, all, want.data());
            const VXI_GE2D_SURFACE_S ss = s.Surface(), ds = d.Surface();
            VXI_GE2D_HANDLE job;
            ASSERT_EQ(VXI_GE2D_BeginJob(&job), 0);
            ASSERT_EQ(VXI_GE2D_PixelCSC(job, &ss, &all, &ds, &all), 0);
            ASSERT_EQ(VXI_GE2D_EndJob(job), 0);
            // Reports the first difference alone. Turning i into a pixel relies on rows without
            // padding: i = 1537 is pixel (0, 1), channel 1.
            for (size_t i = 0; i < want.size(); i++)
                if (d.virt[i] != want[i] && !bad++)
                    ADD_FAILURE() << "first difference at pixel (" << i / 3 % W << ", " << i / 3 / W
                                  << ") channel " << i % 3 << ": " << int(d.virt[i]) << " for "
                                  << int(want[i]);
        }
    }
}

}  // namespace
