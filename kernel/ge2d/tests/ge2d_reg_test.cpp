// What the driver programs: the frames the command loop runs, the start
// registers, the scaler arithmetic, matrices and blend control, and the
// configuration setters' update flags.
#include "ge2d_fixture.h"

namespace ge2dt {
namespace {

// Fixture for checking register values. Run submits one operation, waits for its job and returns
// the register file the engine model saw with the last command; Copy wraps that for operations
// with one source and one destination. The setter tests further down need no module, since they
// call the driver's configuration functions on a structure of their own.
class Ge2dRegTest : public Ge2dTest {
protected:
    void SetUp() override {
        Ge2dTest::SetUp();
        Load();
    }

    // One copy-like operation in its own job; the register file it ran with.
    RegFile Run(unsigned cmd, void *rec, uint64_t h) {
        EXPECT_EQ(Io(cmd, rec), 0) << kmxt::LogLines().back();
        EXPECT_EQ(EndBlock(h), 0);
        // Valid because EndBlock has waited for the job and the job holds a single operation, so
        // the last command is the one just submitted.
        return model_.LastCommand();
    }

    RegFile Copy(unsigned cmd, uint32_t sfmt, ge2d_rect sr, uint32_t sw, uint32_t sh, uint32_t dfmt,
                 ge2d_rect dr, uint32_t dw, uint32_t dh) {
        Surface s = NewSurface(sfmt, sw, sh), d = NewSurface(dfmt, dw, dh);
        ge2d_quick_arg a{};
        a.handle = Begin();
        a.src = s.rec;
        a.src_rect = sr;
        a.dst = d.rec;
        a.dst_rect = dr;
        return Run(cmd, &a, a.handle);
    }
};

TEST_F(Ge2dRegTest, FrameLayoutAndCommandLoopStart) {
    RegFile r = Copy(GE2D_IOC_QUICK_COPY, 3, Rect(0, 0, 32, 16), 32, 16, 3, Rect(0, 0, 32, 16), 32, 16);
    (void)r;
    auto frames = model_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const auto &f = frames[0];
    // A frame is 180 pairs of words, value first and register number second: 110 register pairs,
    // 69 pairs for the coefficients, and the command pair.
    ASSERT_EQ(f.size(), 360u);
    for (uint32_t k = 0; k < 110; k++) {
        uint32_t reg = f[2 * k + 1];
        // These slots stand for registers 163, 212, 213 and 193 to 196, and are redirected to 238.
        // Register 163 takes the command and 212 and 213 load the coefficients, each through pairs
        // of their own later in the frame.
        if (k == 19 || k == 68 || k == 69 || (144 + k >= 193 && 144 + k <= 196))
            EXPECT_EQ(reg, 238u) << "pair " << k;
        else
            EXPECT_EQ(reg, 144 + k) << "pair " << k;
    }
    EXPECT_TRUE(f[2 * 17] & (1u << 24)) << "interrupt at the end of the job";
    // 68 coefficient pairs of the linear table, horizontal then vertical.
    EXPECT_EQ(f[2 * 110], 0u);
    // Register 212 sets the table position and 213 then takes the words one after another, so a
    // single position write serves all 33 entries.
    EXPECT_EQ(f[2 * 110 + 1], 212u);
    for (uint32_t k = 0; k < 33; k++) {
        // The two weights always add up to 128: 128 and 0 at k = 0, 96 and 32 at k = 16, and 64
        // and 64 at k = 32. The same words are repeated for the vertical table, from pair 145.
        uint32_t word = ((128 - 2 * k) << 16) | ((2 * k) << 8);
        EXPECT_EQ(f[2 * (111 + k)], word);
        EXPECT_EQ(f[2 * (111 + k) + 1], 213u);
        EXPECT_EQ(f[2 * (145 + k)], word);
    }
    // Position 0x100 starts the vertical table.
    EXPECT_EQ(f[2 * 144], 0x100u);
    EXPECT_EQ(f[2 * 144 + 1], 212u);
    // A filler pair. With it the frame is 180 * 8 = 1440 bytes, exactly 90 units of sixteen bytes;
    // 179 pairs would not divide evenly.
    EXPECT_EQ(f[2 * 178 + 1], 238u);
    EXPECT_EQ(f[2 * 179 + 1], 163u) << "the command pair runs last";
    EXPECT_EQ(f[2 * 179] & 1, 1u);
    // Command loop: 90 sixteen-byte units, one frame, started, stopped at the interrupt.
    EXPECT_EQ(Regs().Peek(130 * 4), 90u | (1u << 8));
    // The register holds the address in 32-bit words, so the shift turns it back into bytes. The
    // frame starts 32 bytes into its buffer.
    uint32_t ring = Regs().Peek(131 * 4) << 2;
    EXPECT_EQ(kmxt::MemName(ring - 32), "ge2d_cmd_buffer");
    EXPECT_EQ(Regs().Peek(129 * 4), 0u);
}

// Equal windows: the 1:1 bits of register 174, no rate bits, zero phases.
TEST_F(Ge2dRegTest, OneToOneCopy) {
    RegFile r = Copy(GE2D_IOC_QUICK_COPY, 3, Rect(0, 0, 96, 100), 96, 100, 3, Rect(0, 0, 96, 100), 96, 100);
    EXPECT_TRUE(r[174] & (1u << 19));
    EXPECT_TRUE(r[174] & (1u << 17));
    EXPECT_EQ(r[192] & 0x300u, 0u);
    EXPECT_EQ(r[190] & 0xFFFFFFu, 0u);
    EXPECT_EQ(r[187], 0u);
    // The horizontal end is the last pixel, 95, whereas the vertical end is stored one higher, so
    // 100 lines give 100 rather than 99.
    EXPECT_EQ(r[170] & 0x3FFFu, 95u) << "x end";
    EXPECT_EQ(r[171] & 0x3FFFu, 100u) << "y end + 1";
    // The step is source size over destination size with 24 fraction bits, 18 from the first shift
    // and 6 from the second; equal sizes give 0x1000000, or 1.0.
    EXPECT_EQ(r[188], ((96u << 18) / 96) << 6);
    EXPECT_EQ(r[163] & 0xFFu, 1u);
    EXPECT_EQ(r[204], (5u << 20) | (1u << 12) | (5u << 8) | 1u) << "copy: logic operation 'copy'";
}

TEST_F(Ge2dRegTest, HalvingAWideWindow) {
    // Only the width changes, by a factor of three, so the horizontal half of the scaler is tested
    // alone.
    RegFile r = Copy(GE2D_IOC_QUICK_RESIZE, 40, Rect(0, 0, 1920, 2), 1920, 2, 40, Rect(0, 0, 640, 2), 640, 2);
    EXPECT_TRUE(r[192] & (1u << 14)) << "horizontal pre-halving";
    // Pre-halving turns 1920 into 960, which leaves the scaler a ratio of 960 / 640 = 1.5,
    // programmed as 0x1800000.
    EXPECT_EQ(r[188], ((960u << 18) / 640) << 6);
    EXPECT_EQ(r[190] >> 29, 1u) << "repeat code 1 for rate 3";
    // The starting phase, worked through: 0x5000000 / 3 is 0x1AAAAAA, less 0x800000 is 0x12AAAAA,
    // and the 24 bits kept are 0x2AAAAA.
    EXPECT_EQ(r[190] & 0xFFFFFFu, (0x5000000u / 3 - 0x800000u) & 0xFFFFFFu);
    EXPECT_TRUE(r[192] & (1u << 11));
    EXPECT_TRUE(r[192] & (1u << 28)) << "divide enable";
    // For the step 0x1800000 the quotient is 82 after truncation, which fits the 13-bit field
    // unchanged.
    uint32_t k = static_cast<uint32_t>(0x7C000000 / static_cast<int32_t>(r[188]));
    EXPECT_EQ((r[192] >> 15) & 0x1FFFu, k & 0x1FFFu);
}

// A 104-wide second source on a 312-wide destination (ratio 3): repeat code 3.
TEST_F(Ge2dRegTest, BlendRepeatsTheSecondSource) {
    Surface s1 = NewSurface(11, 312, 8), s2 = NewSurface(11, 104, 8), d = NewSurface(11, 312, 8);
    ge2d_blend_arg b =
        BlendRecord(Begin(), 0x40, 0, s1, Rect(0, 0, 312, 8), s2, Rect(0, 0, 104, 8), d, Rect(0, 0, 312, 8));
    RegFile r = Run(GE2D_IOC_BLEND, &b, b.handle);
    // A ratio of 3 is no power of two. The driver logs that but still runs the job, so the
    // registers below can be checked.
    EXPECT_TRUE(kmxt::LogContains("src2_x scale up just support 2^n"));
    EXPECT_EQ((r[163] >> 12) & 3u, 3u);
    EXPECT_TRUE(r[163] & (1u << 14));
    EXPECT_EQ(r[178] & 0xFFFFu, 311u);
    EXPECT_EQ(r[161] & 0xFFu, 0x40u);
    // Bit 8 is the enable and the low byte repeats the alpha 0x40 from the record.
    EXPECT_EQ(r[241], 0x140u) << "second global alpha enabled";
    // Destination wider than the source: table 2, type 0 = 0x00100510, alpha op 3.
    EXPECT_EQ((r[204] >> 23) & 3u, 2u) << "selector B";
    EXPECT_EQ((r[204] >> 16) & 0xFu, 1u);
    EXPECT_EQ(r[204] & 0xFFFu, 0x513u);
}

TEST_F(Ge2dRegTest, MatrixChoice) {
    // RGB to a semi-planar YUV destination: limited-range BT.601.
    RegFile r = Copy(GE2D_IOC_QUICK_COPY, 3, Rect(0, 0, 16, 8), 16, 8, 28, Rect(0, 0, 16, 8), 16, 8);
    EXPECT_EQ(r[202] & 1u, 1u);
    // Coefficients are scaled by 1024: 263 stands for 0.257 and 516 for 0.504.
    EXPECT_EQ(r[198], (263u << 16) | 516u);
    EXPECT_EQ(r[203], (16u << 20) | (128u << 10) | 128u);
    EXPECT_EQ(r[232] & 0x100u, 0x100u) << "YUV output on";
    // A fill never converts.
    Surface d = NewSurface(28, 16, 8);
    // The destination is semi-planar YUV again, so only the kind of operation can explain the
    // missing conversion.
    ge2d_quick_fill_arg f = FillRecord(Begin(), d, Rect(0, 0, 16, 8), 0);
    r = Run(GE2D_IOC_QUICK_FILL, &f, f.handle);
    EXPECT_EQ(r[202] & 1u, 0u);
    EXPECT_TRUE(r[163] & (1u << 8)) << "fill colour";
    // Blend from a limited YUV source onto RGB: source-1 matrix in mode 1 only.
    Surface y = NewSurface(29, 16, 8), s2 = NewSurface(11, 16, 8), o = NewSurface(11, 16, 8);
    ge2d_blend_arg b =
        BlendRecord(Begin(), 0xFF, 2, y, Rect(0, 0, 16, 8), s2, Rect(0, 0, 16, 8), o, Rect(0, 0, 16, 8));
    r = Run(GE2D_IOC_BLEND, &b, b.handle);
    EXPECT_EQ(r[202] & 1u, 1u);
    // 1192 / 1024 is 1.164, the luma gain that expands the limited range.
    EXPECT_EQ(r[198], (1192u << 16) | 0u);
    // Each offset is a 9-bit two's complement number in a field ten bits apart: -16 is 0x1F0 at
    // bit 20, and -128 is 0x180 at bits 10 and 0.
    EXPECT_EQ(r[197], (0x1Fu << 24) | 0x60180u) << "pre-offsets -16, -128, -128";
    EXPECT_EQ(r[149] & 1u, 0u) << "source-2 matrix off";
    EXPECT_EQ(r[156] & 1u, 0u) << "destination matrix off";
}

TEST_F(Ge2dRegTest, DeflickerProgramsTheFilter) {
    RegFile r = Copy(GE2D_IOC_QUICK_DEFLICKER, 11, Rect(0, 0, 16, 8), 16, 8, 11, Rect(0, 0, 16, 8), 16, 8);
    EXPECT_EQ(r[216], 0x80000000u);
    EXPECT_EQ(r[217], (66u << 16) | (129u << 8) | 25u | (1u << 24) | (1u << 25)) << "RGB to luma on";
    EXPECT_EQ(r[218], (128u << 8) | (8u << 24));
    EXPECT_EQ(r[221], 32u | (64u << 8) | (32u << 16));
    EXPECT_EQ(r[222], r[218]);
    // An ordinary copy after the filtered one must clear the enable bit; a setting left over from
    // the previous job would show here.
    r = Copy(GE2D_IOC_QUICK_COPY, 11, Rect(0, 0, 16, 8), 16, 8, 11, Rect(0, 0, 16, 8), 16, 8);
    EXPECT_EQ(r[216] & 0x80000000u, 0u);
}

TEST_F(Ge2dRegTest, BlendTypeOutOfRangeProgramsAllOnes) {
    Surface s = NewSurface(11, 16, 8);
    // Type 3 lies past the last table entry. The lookup then yields a word of all ones, which
    // appears in bits 16 to 23 of register 204.
    ge2d_blend_arg b =
        BlendRecord(Begin(), 0, 3, s, Rect(0, 0, 16, 8), s, Rect(0, 0, 16, 8), s, Rect(0, 0, 16, 8));
    RegFile r = Run(GE2D_IOC_BLEND, &b, b.handle);
    EXPECT_EQ(r[204] & 0x00FF0000u, 0x00FF0000u);
}

// ---- setters ----

TEST(Ge2dConfigTest, SourceSetterRaisesFlagsOnlyOnChange) {
    // Starts from an all-zero configuration, so the first call counts as a change in every group
    // the setter covers.
    ge2d_config cfg{};
    u32 addr[3] = {0x40000000u, 0, 0}, stride[3] = {96, 0, 0};
    ge2dgen_src(&cfg, 0, 0x01000200u, addr, stride);
    EXPECT_EQ(cfg.update_flags, u32(UPDATE_SRC_DATA | UPDATE_SRC_GEN | UPDATE_DP_GEN));
    // Flags accumulate until cleared, so they are reset to show what the next call alone raises.
    cfg.update_flags = 0;
    ge2dgen_src(&cfg, 0, 0x01000200u, addr, stride);
    EXPECT_EQ(cfg.update_flags, 0u);
    u32 zero[3] = {0, 0, 0};
    ge2dgen_src(&cfg, 0, 0x01000200u, zero, stride);
    EXPECT_EQ(cfg.update_flags, 0u) << "a zero address is no change";
    stride[0] = 192;
    ge2dgen_src(&cfg, 0, 0x01000200u, addr, stride);
    EXPECT_EQ(cfg.update_flags, u32(UPDATE_SRC_DATA | UPDATE_SRC_GEN | UPDATE_DP_GEN));
    cfg.update_flags = 0;
    // The new format word differs from the old in bits 20 to 23, the colour map, now 5. That
    // counts as a change, and the zero address is stored along with it.
    ge2dgen_src(&cfg, 0, 0x01500200u, zero, stride);
    EXPECT_EQ(cfg.src1_data.phy_addr[0], 0u) << "another change stores the zero";
    EXPECT_EQ(cfg.src1_data.color_map, 5u);
    cfg.update_flags = 0;
    ge2dgen_src_clip(&cfg, 0, 0, 8, 2);
    // The repeated call changes nothing. The window is passed as start and size, so a width of 8
    // from 0 ends at 7.
    ge2dgen_src_clip(&cfg, 0, 0, 8, 2);
    EXPECT_EQ(cfg.update_flags, u32(UPDATE_SRC_GEN));
    EXPECT_EQ(cfg.src1_gen.clipx_end, 7u);
}

TEST(Ge2dConfigTest, BlendWordTables) {
    // Destinations around the 100x50 source: larger both ways, narrower but taller, and wider but
    // lower. The same blend type gives different words for the first two.
    ge2d_rect a{0, 0, 100, 50}, wide{0, 0, 200, 60}, narrow{0, 0, 50, 60}, low{0, 0, 200, 40};
    EXPECT_EQ(ge2d_config_op(2, &a, &wide, 0x01000300u), 0x00670523u);
    EXPECT_EQ(ge2d_config_op(2, &a, &narrow, 0x01000300u), 0x00980554u);
    EXPECT_EQ(ge2d_config_op(1, &a, &low, 0x01000300u), 0x00170513u);
    EXPECT_EQ(ge2d_config_op(0, &a, &wide, 0x00F20207u), 0x00010501u) << "semi-planar source: table 1";
    EXPECT_EQ(ge2d_config_op(3, &a, &wide, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace ge2dt
