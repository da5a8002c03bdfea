// The operations' pixels: each job runs on the engine model and the result is
// compared with a plain reference computation.
#include <cmath>

#include "ge2d_fixture.h"

namespace ge2dt {
namespace {

// Fixture for comparing pixels. SetUp brings the module up, a test fills its source surfaces,
// RunOne submits one operation and waits for the job, and the test then recomputes the wanted
// value of each pixel on the CPU. Operations that only move pixels are compared exactly; blending
// and colour conversion get a small tolerance for rounding.
class Ge2dPixelTest : public Ge2dTest {
protected:
    void SetUp() override {
        Ge2dTest::SetUp();
        // Runs before Load so that a derived fixture's module parameters are already set when the
        // module comes up.
        Params();
        Load();
    }
    virtual void Params() {}

    // One operation in its own job, ended and waited for.
    void RunOne(unsigned cmd, void *rec, uint64_t handle) {
        ASSERT_EQ(Io(cmd, rec), 0) << kmxt::LogLines().back();
        // Blocks until the job has finished; the destination must not be read before that.
        ASSERT_EQ(EndBlock(handle), 0);
    }

    // Gives neighbouring pixels and channels different values, so a shifted or swapped result
    // shows. Sums wrap at 256. For x = 8, y = 2, c = 1 and seed 5 the byte is 56 + 26 + 61 + 5 =
    // 148.
    static void FillPattern(Surface &s, uint32_t bpp, uint32_t seed) {
        for (uint32_t y = 0; y < s.rec.height; y++)
            for (uint32_t x = 0; x < s.rec.width; x++)
                for (uint32_t c = 0; c < bpp; c++)
                    s.At(x, y, bpp)[c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 61 + seed);
    }

    ge2d_quick_arg Quick(uint64_t h, const Surface &src, ge2d_rect sr, const Surface &dst, ge2d_rect dr) {
        ge2d_quick_arg a{};
        a.handle = h;
        a.src = src.rec;
        a.src_rect = sr;
        a.dst = dst.rec;
        a.dst_rect = dr;
        return a;
    }
};

TEST_F(Ge2dPixelTest, FillPaintsTheRectangleOnly) {
    Surface d = NewSurface(11, 32, 16);
    ge2d_quick_fill_arg a = FillRecord(Begin(), d, Rect(8, 4, 16, 6), 0x11223344);
    RunOne(GE2D_IOC_QUICK_FILL, &a, a.handle);
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 32; x++) {
            // The rectangle is given as position and size, so it covers x 8 to 23 and y 4 to 9;
            // the far edges 24 and 10 are already outside.
            bool in = x >= 8 && x < 24 && y >= 4 && y < 10;
            const uint8_t *p = d.At(x, y, 4);
            // The colour word goes to memory highest byte first. Outside the rectangle the surface
            // must still hold the zeros it started with.
            uint8_t want[4] = {0x11, 0x22, 0x33, 0x44};
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(p[c], in ? want[c] : 0) << x << "," << y;
        }
    }
}

TEST_F(Ge2dPixelTest, CopyMovesARectangle) {
    // The two surfaces differ in width and height, so using one's stride or offset for the other
    // would be noticed.
    Surface s = NewSurface(3, 32, 16);
    Surface d = NewSurface(3, 48, 20);
    FillPattern(s, 3, 5);
    uint64_t h = Begin();
    auto a = Quick(h, s, Rect(8, 2, 16, 8), d, Rect(16, 6, 16, 8));
    RunOne(GE2D_IOC_QUICK_COPY, &a, h);
    for (uint32_t y = 0; y < 20; y++)
        for (uint32_t x = 0; x < 48; x++)
            for (int c = 0; c < 3; c++) {
                bool in = x >= 16 && x < 32 && y >= 6 && y < 14;
                // Undoes the destination offset and adds the source offset: pixel (16, 6) comes
                // from (8, 2) and (31, 13) from (23, 9).
                uint8_t want = in ? s.At(x - 16 + 8, y - 6 + 2, 3)[c] : 0;
                ASSERT_EQ(d.At(x, y, 3)[c], want) << x << "," << y;
            }
}

// Rotation codes: 0 turns a quarter clockwise, 1 half, 2 three quarters.
TEST_F(Ge2dPixelTest, RotateTurnsThePicture) {
    const uint32_t W = 16, H = 8;
    for (uint32_t code = 0; code < 3; code++) {
        Surface s = NewSurface(11, W, H);
        FillPattern(s, 4, code);
        bool quarter = code != 1;
        // A quarter turn swaps the sides, so the 16x8 picture needs an 8x16 destination; the half
        // turn keeps the shape.
        Surface d = NewSurface(11, quarter ? H : W, quarter ? W : H);
        ge2d_rotate_arg a{};
        a.handle = Begin();
        a.rotate = code;
        a.src = s.rec;
        a.src_rect = Rect(0, 0, W, H);
        a.dst = d.rec;
        a.dst_rect = quarter ? Rect(0, 0, H, W) : Rect(0, 0, W, H);
        RunOne(GE2D_IOC_ROTATE, &a, a.handle);
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                uint32_t dx, dy;
                if (code == 0) {
                    // The top row becomes the right-hand column: source (0, 0) lands on (7, 0) and
                    // (15, 0) on (7, 15).
                    dx = H - 1 - y;
                    dy = x;
                } else if (code == 1) {
                    // Both axes are mirrored, so source (0, 0) lands on (15, 7).
                    dx = W - 1 - x;
                    dy = H - 1 - y;
                } else {
                    // The top row becomes the left-hand column read upwards: source (0, 0) lands
                    // on (0, 15) and (15, 0) on (0, 0).
                    dx = y;
                    dy = W - 1 - x;
                }
                ASSERT_EQ(0, std::memcmp(d.At(dx, dy, 4), s.At(x, y, 4), 4))
                    << "code " << code << " at " << x << "," << y;
            }
        }
    }
}

// Blocks of 4x4 pixels: halving and doubling keep each block's colour.
TEST_F(Ge2dPixelTest, ResizeHalvesAndDoubles) {
    // Every pixel of a 4x4 block has the same colour, so a filter that stays inside one block
    // cannot alter it and the results can be compared exactly.
    auto block = [](uint32_t x, uint32_t y, int c) {
        return static_cast<uint8_t>((x / 4) * 40 + (y / 4) * 9 + c);
    };
    Surface s = NewSurface(3, 64, 16);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 64; x++)
            for (int c = 0; c < 3; c++)
                s.At(x, y, 3)[c] = block(x, y, c);
    // This step reduces the width by four and the height by two. Output pixel (5, 3) covers the
    // source from (20, 6), whose block gives 5 * 40 + 1 * 9 + c = 209 + c.
    Surface half = NewSurface(3, 16, 8);
    uint64_t h = Begin();
    auto a = Quick(h, s, Rect(0, 0, 64, 16), half, Rect(0, 0, 16, 8));
    RunOne(GE2D_IOC_QUICK_RESIZE, &a, h);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(half.At(x, y, 3)[c], block(x * 4, y * 2, c)) << x << "," << y;

    // Uses the reduced picture as its source. Exact equality demands that each pixel is repeated
    // as a 2x2 group: neighbouring columns differ, so mixing them would show. Pixel (5, 3) must
    // equal (2, 1).
    Surface twice = NewSurface(3, 32, 16);
    h = Begin();
    a = Quick(h, half, Rect(0, 0, 16, 8), twice, Rect(0, 0, 32, 16));
    RunOne(GE2D_IOC_QUICK_RESIZE, &a, h);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 32; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(twice.At(x, y, 3)[c], half.At(x / 2, y / 2, 3)[c]) << x << "," << y;
}

// Type 2 is "source over": the first source's alpha weighs it over the second.
TEST_F(Ge2dPixelTest, BlendPutsTheFirstSourceOverTheSecond) {
    Surface s1 = NewSurface(11, 16, 8);
    Surface s2 = NewSurface(11, 16, 8);
    Surface d = NewSurface(11, 16, 8);
    FillPattern(s1, 4, 1);
    FillPattern(s2, 4, 77);
    // Replaces the patterned alpha with a ramp of 17 per column, from 0 at x = 0 to 255 at x = 15,
    // so one row goes from fully transparent to fully opaque.
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++)
            s1.At(x, y, 4)[3] = static_cast<uint8_t>(x * 17);
    ge2d_blend_arg a =
        BlendRecord(Begin(), 0xFF, 2, s1, Rect(0, 0, 16, 8), s2, Rect(0, 0, 16, 8), d, Rect(0, 0, 16, 8));
    RunOne(GE2D_IOC_BLEND, &a, a.handle);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            // At x = 5 the alpha is 85, a third of 255, so the wanted colour is one third of the
            // first source plus two thirds of the second.
            double al = s1.At(x, y, 4)[3] / 255.0;
            for (int c = 0; c < 3; c++) {
                double want = s1.At(x, y, 4)[c] * al + s2.At(x, y, 4)[c] * (1 - al);
                ASSERT_NEAR(d.At(x, y, 4)[c], want, 1.0) << x << "," << y << " c" << c;
            }
            // The result is opaque throughout, although the alpha bytes of both sources vary.
            ASSERT_EQ(d.At(x, y, 4)[3], 255);
        }
    }
}

// RGB to luma (limited range BT.601) and to NV12, against the formulas.
TEST_F(Ge2dPixelTest, ColourConversionToYuv) {
    Surface s = NewSurface(3, 16, 8);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++) {
            uint8_t *p = s.At(x, y, 3);
            // Colours change only every second column and row. NV12 keeps one chroma pair for each
            // 2x2 group, and with equal pixels in a group the averaging cannot shift the expected
            // value.
            p[0] = static_cast<uint8_t>((x / 2) * 30);
            p[1] = static_cast<uint8_t>((y / 2) * 60);
            p[2] = static_cast<uint8_t>(200 - (x / 2) * 20);
        }
    // Black gives 16 and white about 235, the ends of the limited luma range.
    auto luma = [](const uint8_t *p) { return 16 + 0.257 * p[0] + 0.504 * p[1] + 0.098 * p[2]; };
    Surface gray = NewSurface(40, 16, 8);
    uint64_t h = Begin();
    auto a = Quick(h, s, Rect(0, 0, 16, 8), gray, Rect(0, 0, 16, 8));
    RunOne(GE2D_IOC_PIXEL_CSC, &a, h);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++)
            ASSERT_NEAR(*gray.At(x, y, 1), luma(s.At(x, y, 3)), 1.5) << x << "," << y;

    Surface nv12 = NewSurface(29, 16, 8);
    h = Begin();
    a = Quick(h, s, Rect(0, 0, 16, 8), nv12, Rect(0, 0, 16, 8));
    RunOne(GE2D_IOC_PIXEL_CSC, &a, h);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            const uint8_t *p = s.At(x, y, 3);
            ASSERT_NEAR(*nv12.At(x, y, 1), luma(p), 1.5);
            // The second plane has half the rows and interleaved byte pairs: pixel (5, 3) uses row
            // 1, starting at byte 4.
            const uint8_t *uv = nv12.planes[1] + (y / 2) * nv12.stride_bytes[1] + (x / 2) * 2;
            ASSERT_NEAR(uv[0], 128 - 0.148 * p[0] - 0.291 * p[1] + 0.439 * p[2], 1.5) << x << "," << y;
            ASSERT_NEAR(uv[1], 128 + 0.439 * p[0] - 0.368 * p[1] - 0.071 * p[2], 1.5) << x << "," << y;
        }
    }
}

TEST_F(Ge2dPixelTest, ColourConversionFromNv12) {
    // Luma runs from 40 to 190 along x, the first chroma byte from 100 to 156 along x, and the
    // second from 160 down to 124 along y, so each term of the formulas varies.
    Surface s = NewSurface(29, 16, 8);
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 16; x++)
            *s.At(x, y, 1) = static_cast<uint8_t>(40 + x * 10);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 8; x++) {
            uint8_t *uv = s.planes[1] + y * s.stride_bytes[1] + x * 2;
            uv[0] = static_cast<uint8_t>(100 + x * 8);
            uv[1] = static_cast<uint8_t>(160 - y * 12);
        }
    Surface d = NewSurface(3, 16, 8);
    uint64_t h = Begin();
    auto a = Quick(h, s, Rect(0, 0, 16, 8), d, Rect(0, 0, 16, 8));
    RunOne(GE2D_IOC_PIXEL_CSC, &a, h);
    // Needed because the formulas can leave the byte range: at x = 15 blue is 1.164 * 174 + 2.017
    // * 28, about 259, and the engine has to saturate at 255.
    auto clamp = [](double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            double Y = *s.At(x, y, 1) - 16.0;
            const uint8_t *uv = s.planes[1] + (y / 2) * s.stride_bytes[1] + (x / 2) * 2;
            double U = uv[0] - 128.0, V = uv[1] - 128.0;
            const uint8_t *p = d.At(x, y, 3);
            ASSERT_NEAR(p[0], clamp(1.164 * Y + 1.596 * V), 2.0) << x << "," << y;
            ASSERT_NEAR(p[1], clamp(1.164 * Y - 0.392 * U - 0.813 * V), 2.0) << x << "," << y;
            ASSERT_NEAR(p[2], clamp(1.164 * Y + 2.017 * U), 2.0) << x << "," << y;
        }
    }
}

// Several tasks in one job run in the order they were added.
TEST_F(Ge2dPixelTest, TasksOfAJobRunInOrder) {
    Surface d = NewSurface(40, 16, 4);
    uint64_t h = Begin();
    for (uint32_t i = 0; i < 3; i++) {
        // The widths are 16, 16 and 8 and the colours 0x10, 0x20 and 0x30, because i / 2 is 0, 0
        // and 1.
        ge2d_quick_fill_arg a = FillRecord(h, d, Rect(0, 0, 16 - 8 * (i / 2), 4), (0x10u * (i + 1)) << 24);
        ASSERT_EQ(Io(GE2D_IOC_QUICK_FILL, &a), 0);
    }
    ASSERT_EQ(EndBlock(h), 0);
    // The last fill covers only x 0 to 7, so x = 0 shows it on top, while x = 12 shows that the
    // second fill came after the first.
    EXPECT_EQ(*d.At(0, 0, 1), 0x30);
    EXPECT_EQ(*d.At(12, 0, 1), 0x20);
    ASSERT_TRUE(model_.WaitInterrupts(1));
    EXPECT_EQ(model_.Interrupts(), 1) << "one interrupt per job";
    EXPECT_EQ(model_.Commands(), 3);
}

// The CPU may write the frames itself instead of the command loop.
class Ge2dDirectTest : public Ge2dPixelTest {
protected:
    // Reached through SetUp ahead of Load, so the module starts in direct mode for each test of
    // this fixture.
    void Params() override { ASSERT_TRUE(kmxt::SetParam("kmx_ge2d", "direct_write_reg", 1)); }
};

TEST_F(Ge2dDirectTest, DirectWriteModeFills) {
    Surface d = NewSurface(40, 16, 2);
    ge2d_quick_fill_arg a = FillRecord(Begin(), d, Rect(0, 0, 16, 2), 0x5A000000);
    RunOne(GE2D_IOC_QUICK_FILL, &a, a.handle);
    EXPECT_EQ(*d.At(15, 1, 1), 0x5A);
    EXPECT_TRUE(model_.Frames().empty()) << "no command loop in direct mode";
}

}  // namespace
}  // namespace ge2dt
