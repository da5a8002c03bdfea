// The output scalers on a modelled ISP: init, sizes and crop, RGB
// conversion, source select and enables, the poly-phase set-up with its
// coefficient loads, the slice computation and the custom tables.
#include <cstring>
#include <string>
#include <vector>

#include "isp_fixture.h"

namespace {

constexpr uint32_t Base(uint32_t idx) {
    return 0x8000 + 0x400 * idx;
}

class IspDispTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        // The register image starts as the hardware after reset.
        isp_apb_dma_fill_rreg_buff(ctx_);
    }

    uint32_t Reg(uint32_t offset) const { return regs_->Peek(offset); }
    // The driver's view: the register image in buffered mode.
    uint32_t View(uint32_t offset) { return isp_reg_read(ctx_, offset); }
    // Replays list A into the hardware through the register-list DMA.
    void Flush() { ASSERT_EQ(isp_drv_start_apb_dma(0, 0), 0); }
    const std::vector<uint32_t> &Coefs(uint32_t idx, uint32_t chroma, uint32_t target) {
        return model_->ports[idx][chroma].data[target];
    }

    void Pps(uint32_t idx, uint32_t cw, uint32_t ch, uint32_t ow, uint32_t oh, uint32_t cx = 0) {
        struct isp_rect crop = {cx, 0, cw, ch};
        isp_disp_pps_config(ctx_, idx, &crop, ow, oh);
    }
    // Sets the line-buffer, horizontal and vertical taps of the control word.
    void Taps(uint32_t idx, uint32_t lb_ht_vt) {
        isp_reg_update_bits(ctx_, Base(idx) + 0x200, lb_ht_vt, 0, 12);
    }

    struct isp_dev *ctx_ = nullptr;
};

// ---------------- init, sizes and crop ----------------

TEST_F(IspDispTest, ResetLeavesZerosAndInitSetsFourTaps) {
    for (uint32_t idx = 0; idx < 3; idx++)
        for (uint32_t o : {0x000u, 0x004u, 0x008u, 0x00Cu, 0x04Cu, 0x200u, 0x224u, 0x230u, 0x23Cu})
            EXPECT_EQ(Reg(Base(idx) + o), 0u) << idx << " +" << std::hex << o;
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    for (uint32_t idx = 0; idx < 3; idx++) {
        regs_->Poke(Base(idx), 0x17F);
        regs_->Poke(Base(idx) + 0x200, 0x99F50888);
    }
    isp_disp_init(ctx_);
    for (uint32_t idx = 0; idx < 3; idx++) {
        EXPECT_EQ(Reg(Base(idx)), 0x100u) << idx;  // bits 0-6 only
        EXPECT_EQ(Reg(Base(idx) + 0x200), 0x99F50844u) << idx;
    }
}

TEST_F(IspDispTest, SizesAndCropRoundTripAndBadIndexWritesNothing) {
    const struct isp_rect crop = {100, 50, 1280, 720};
    const struct isp_size in = {0, 0, 1920, 1080};
    for (uint32_t idx = 0; idx < 3; idx++) {
        isp_disp_set_input_size(ctx_, idx, &in);
        isp_disp_set_crop_size(ctx_, idx, &crop);
        isp_disp_set_scaler_out_size(ctx_, idx, 640 + idx, 360);
        EXPECT_EQ(View(Base(idx) + 0x04C), 1920u << 16 | 1080);
        EXPECT_EQ(View(Base(idx) + 0x004), 100u << 16 | 50);
        EXPECT_EQ(View(Base(idx) + 0x008), 1280u << 16 | 720);
        struct isp_rect back = {};
        isp_disp_get_crop_size(ctx_, idx, &back);
        EXPECT_EQ(std::memcmp(&back, &crop, sizeof(crop)), 0) << idx;
        uint32_t w = 0, h = 0;
        isp_disp_get_scaler_out_size(ctx_, idx, &w, &h);
        EXPECT_EQ(w, 640 + idx);
        EXPECT_EQ(h, 360u);
    }
    const uint32_t n = ctx_->wreg_cnt;
    kmxt::ClearLog();
    isp_disp_set_input_size(ctx_, 4, &in);
    isp_disp_set_crop_size(ctx_, 4, &crop);
    isp_disp_set_scaler_out_size(ctx_, 4, 640, 360);
    EXPECT_EQ(ctx_->wreg_cnt, n);
    unsigned errors = 0;
    for (const std::string &l : kmxt::LogLines())
        errors += l.find("Error input disp index\n") != std::string::npos;
    EXPECT_EQ(errors, 3u);
}

// ---------------- RGB conversion ----------------

TEST_F(IspDispTest, Csc2ColumnsByFormatOnScalerZeroOnly) {
    struct Case {
        uint32_t fmt;
        uint32_t m[5];
    };
    const Case cases[] = {
        {3, {0x010001C6, 0x00000100, 0x1FA81F49, 0x01000000, 0x00000167}},
        {7, {0x01000000, 0x01670100, 0x1FA81F49, 0x010001C6, 0x00000000}},
    };
    for (const auto &k : cases) {
        isp_reg_write(ctx_, 0x8048, 0x1FF);
        kmxt::ClearLog();
        isp_disp_set_csc2_fmt(ctx_, 0, k.fmt);
        EXPECT_EQ(View(0x8100), 0x1E00u);
        EXPECT_EQ(View(0x8104), 0x1E00u);
        for (uint32_t i = 0; i < 5; i++)
            EXPECT_EQ(View(0x8108 + 4 * i), k.m[i]) << k.fmt << " word " << i;
        EXPECT_EQ(View(0x811C), 0u);
        EXPECT_EQ(View(0x8120), 0u);
        EXPECT_EQ(View(0x8060), 0x24u);
        EXPECT_EQ(View(0x8048), 0x03Fu);
        EXPECT_EQ(View(0x8000) & 2, 2u);
        EXPECT_TRUE(kmxt::LogContains("rgb fmt need to set csc2\n"));
    }
    // A YUV format turns it off again.
    kmxt::ClearLog();
    isp_disp_set_csc2_fmt(ctx_, 0, 26);
    EXPECT_EQ(View(0x8000) & 2, 0u);
    EXPECT_TRUE(kmxt::LogContains("Error to support disp0 csc2\n"));
    EXPECT_FALSE(kmxt::LogContains("rgb fmt"));
    const uint32_t n = ctx_->wreg_cnt;
    isp_disp_set_csc2_fmt(ctx_, 1, 3);
    isp_disp_set_csc2_fmt(ctx_, 2, 7);
    EXPECT_EQ(ctx_->wreg_cnt, n);
}

// ---------------- source select and enables ----------------

TEST_F(IspDispTest, EnableAndDisableReachTheHardwareUnlessMultiplexed) {
    for (uint32_t mpx : {0u, 1u}) {
        ctx_->mpx_mode = mpx;
        isp_disp_cfg_sel(ctx_, 1, 2);
        isp_disp_enable(ctx_, 1);
        isp_reg_update_bits(ctx_, Base(1), 1, 3, 1);  // bit 3 set before: enable clears it
        isp_disp_enable(ctx_, 1);
        EXPECT_EQ(View(Base(1)) & 0x2C, 0x24u);
        EXPECT_EQ((View(0x018) >> 4) & 0xF, 2u);
        EXPECT_EQ(View(0x010) & 7, 2u);
        regs_->Poke(Base(1), 0x2C);
        regs_->Poke(Base(1) + 0x200, 0x99F00044);
        regs_->Poke(0x010, 0x102);
        regs_->Poke(0x018, 0x20);
        isp_reg_update_bits(ctx_, Base(1) + 0x200, 0x99F00044, 0, 32);
        isp_disp_disable(ctx_, 1);
        EXPECT_EQ(View(Base(1)) & 0x2C, 0u);
        EXPECT_EQ((View(0x018) >> 4) & 0xF, 15u);
        EXPECT_EQ(View(Base(1) + 0x200), 0x99000044u);
        EXPECT_EQ(View(0x010) & 7, 0u);
        // The hardware at once, but never the source select.
        EXPECT_EQ(Reg(Base(1)), mpx ? 0x2Cu : 0u) << mpx;
        EXPECT_EQ(Reg(Base(1) + 0x200), mpx ? 0x99F00044u : 0x99000044u) << mpx;
        EXPECT_EQ(Reg(0x010), mpx ? 0x102u : 0x100u) << mpx;
        EXPECT_EQ(Reg(0x018), 0x20u) << mpx;
    }
}

// ---------------- poly-phase set-up ----------------

struct PpsCase {
    uint32_t idx, cw, ch, ow, oh, taps;  // taps: line buffer, horizontal, vertical
    uint32_t ctrl, vstep, hstep, wide;
};

TEST_F(IspDispTest, PolyPhaseControlStepsAndPreShrink) {
    const PpsCase cases[] = {
        {0, 1920, 1080, 640, 360, 0x044, 0x99300044, 0x03000000, 0x03000000, 1},
        // 800 wide, vertical ratio above 4: line buffer 8 -> 4, vertical taps 8 -> 4.
        {0, 800, 1080, 400, 200, 0x888, 0x99710484, 0x02B33330, 0x02000000, 0},
        // 1000 wide (above 960) keeps 8; the line limit asks for a halving.
        {0, 1000, 1080, 500, 200, 0x888, 0x99750882, 0x02B33330, 0x02000000, 1},
        // Reduction by exactly 4 does not pre-shrink; by more it halves.
        {0, 1600, 900, 400, 300, 0x044, 0x99300044, 0x03000000, 0x04000000, 1},
        {0, 1604, 900, 400, 300, 0x044, 0x99B40044, 0x03000000, 0x020147A0, 1},
        // With the vertical ratio above 4, half the width at the line limit: quarter.
        {0, 1800, 1080, 400, 200, 0x888, 0x99F90888, 0x02B33330, 0x01200000, 1},
        // Line buffer 4 -> 2 moves the limit to 1920: halve only.
        {0, 1800, 1080, 400, 200, 0x444, 0x99F50244, 0x02B33330, 0x02400000, 1},
        // Scaler 2's wider line memory: no pre-shrink at 2400, reduced-precision step.
        {2, 2400, 1080, 1000, 1080, 0x044, 0x99100044, 0x01000000, 0x02666640, 1},
        {1, 1920, 1080, 1920, 540, 0x044, 0x99200044, 0x02000000, 0x01000000, 1},
        {0, 640, 360, 1920, 1080, 0x044, 0x99300044, 0x00555550, 0x00555550, 0},
        // Extremes: the smallest input, a 1 x 1 output from the widest crop.
        {0, 2, 2, 1, 1, 0x044, 0x99300044, 0x02000000, 0x02000000, 0},
        {0, 1920, 1080, 1, 1, 0x044, 0x99F90044, 0xFFFFFFF0, 0xFFFFFFF0, 1},
        {2, 1800, 1080, 1, 1, 0x044, 0x99F90044, 0xFFFFFFF0, 0xFFFFFFF0, 1},
    };
    for (const auto &k : cases) {
        const uint32_t b = Base(k.idx);
        isp_reg_write(ctx_, b + 0x200, 0x0000F000 | k.taps);  // bits 12-15 kept
        Pps(k.idx, k.cw, k.ch, k.ow, k.oh);
        const std::string at = std::to_string(k.cw) + "x" + std::to_string(k.ch) + "->" +
                               std::to_string(k.ow) + "x" + std::to_string(k.oh) + " on " +
                               std::to_string(k.idx);
        EXPECT_EQ(View(b + 0x200), k.ctrl | 0xF000) << at;
        EXPECT_EQ(View(b + 0x224), k.vstep) << at;
        EXPECT_EQ(View(b + 0x230), k.hstep) << at;
        EXPECT_EQ(View(b + 0x23C), k.wide) << at;
    }
}

TEST_F(IspDispTest, EqualSizesWriteNothing) {
    Taps(0, 0x044);
    const uint32_t n = ctx_->wreg_cnt;
    kmxt::ClearLog();
    Pps(0, 1280, 720, 1280, 720);
    EXPECT_EQ(ctx_->wreg_cnt, n);
    EXPECT_TRUE(kmxt::LogContains("ISP0: No need to enable idx 0 pps\n"));
    EXPECT_FALSE(kmxt::LogContains("pps0: ih-iv"));
}

TEST_F(IspDispTest, FourTapSetReachesBothPortsThroughTheList) {
    isp_disp_init(ctx_);
    kmxt::ClearLog();
    Pps(0, 1920, 1080, 640, 360);
    EXPECT_TRUE(kmxt::LogContains("ISP0: pps0: ih-iv: 1920-1080, oh-ov: 640-360\n"));
    Flush();
    EXPECT_EQ(Reg(0x8200), 0x99300044u);
    EXPECT_EQ(Reg(0x8224), 0x03000000u);
    EXPECT_EQ(Reg(0x8230), 0x03000000u);
    EXPECT_EQ(Reg(0x823C), 1u);
    EXPECT_EQ(Reg(0x8204), 0x00800080u);
    EXPECT_EQ(Reg(0x8208), 0u);
    for (uint32_t port = 0; port < 2; port++)
        for (uint32_t target : {0x200u, 0xA00u}) {
            const auto &d = Coefs(0, port, target);
            ASSERT_EQ(d.size(), 66u) << port << " " << target;
            EXPECT_EQ(d[0], 0x000001FFu);  // phase 0: 0 511 | 0 0
            EXPECT_EQ(d[1], 0u);
            EXPECT_EQ(d[2], 0x07FB01FFu);  // phase 1: -5 511 | 5 0
            EXPECT_EQ(d[3], 0x00050000u);
            EXPECT_EQ(d[64], 0x07DB0125u);  // phase 32: -37 293 | 293 -37
            EXPECT_EQ(d[65], 0x012507DBu);
        }
    EXPECT_TRUE(Coefs(0, 0, 0x300).empty());
    EXPECT_TRUE(Coefs(0, 0, 0x600).empty());
}

TEST_F(IspDispTest, TwoAndEightTapSetsLoadedDirectly) {
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    // 1000 wide with a vertical ratio above 4: vertical 8 taps fall to 2,
    // horizontal stays at 8 (two banks on each port).
    Taps(1, 0x888);
    Pps(1, 1000, 1080, 500, 200);
    EXPECT_EQ(Reg(Base(1) + 0x200) & 0xFFF, 0x882u);
    for (uint32_t port = 0; port < 2; port++) {
        const auto &v2 = Coefs(1, port, 0x300);
        ASSERT_EQ(v2.size(), 66u);
        EXPECT_EQ(v2[0], 0x00800000u);  // phase 0: 128 0
        EXPECT_EQ(v2[2], 0x007F0001u);  // phase 1: 127 1
        EXPECT_EQ(v2[3], 0u);           // the second word of a 2-tap phase
        EXPECT_EQ(v2[64], 0x00400040u);
        const auto &lo = Coefs(1, port, 0xA00), &hi = Coefs(1, port, 0xE00);
        ASSERT_EQ(lo.size(), 66u);
        ASSERT_EQ(hi.size(), 66u);
        EXPECT_EQ(lo[2], 0x07FF0001u);  // phase 1: -1 1 | 0 127
        EXPECT_EQ(lo[3], 0x0000007Fu);
        EXPECT_EQ(hi[2], 0x000207FFu);  // phase 1: 2 -1 | 1 -1
        EXPECT_EQ(hi[3], 0x000107FFu);
        EXPECT_EQ(hi[64], 0x005807E3u);  // phase 32: 88 -29 | 17 -12
        EXPECT_EQ(hi[65], 0x001107F4u);
    }
    EXPECT_EQ(Reg(Base(1) + 0x204), 0x00200020u);
    EXPECT_EQ(Reg(Base(1) + 0x208), 0x00200020u);
    // Horizontal 2 taps.
    Taps(2, 0x422);
    Pps(2, 1000, 1000, 500, 500);
    EXPECT_EQ(Coefs(2, 1, 0xB00).size(), 66u);
    EXPECT_EQ(Coefs(2, 0, 0x300).size(), 66u);
    EXPECT_EQ(Reg(Base(2) + 0x204), 0x100u);
    EXPECT_EQ(Reg(Base(2) + 0x208), 0u);
}

// A multiplexed ISP's list keeps one entry per register: the banks must go
// in as signed runs, or the ports would get only the last word.
TEST_F(IspDispTest, MultiplexedListKeepsWholeBanksInPlace) {
    ctx_->sign_mode = 1;
    isp_disp_init(ctx_);
    Pps(0, 1920, 1080, 640, 360);
    const uint32_t n = ctx_->wreg_cnt;
    Pps(0, 1920, 1080, 960, 540);
    EXPECT_EQ(ctx_->wreg_cnt, n);
    Flush();
    EXPECT_EQ(Reg(0x8230), 0x02000000u);
    for (uint32_t port = 0; port < 2; port++)
        for (uint32_t target : {0x200u, 0xA00u}) {
            const auto &d = Coefs(0, port, target);
            ASSERT_EQ(d.size(), 66u) << port << " " << target;
            EXPECT_EQ(d[2], 0x07FB01FFu);
            EXPECT_EQ(d[65], 0x012507DBu);
        }
}

// A channel enabled before any crop was stored passes 0 x 0.
TEST_F(IspDispTest, CropNeverStoredTakesTheWholeInput) {
    const struct isp_size in = {0, 0, 1920, 1080};
    isp_disp_init(ctx_);
    isp_disp_set_input_size(ctx_, 0, &in);
    Pps(0, 0, 0, 640, 360);
    EXPECT_EQ(View(0x8200), 0x99300044u);
    EXPECT_EQ(View(0x8230), 0x03000000u);
    EXPECT_EQ(View(0x8008), 1920u << 16 | 1080);
    EXPECT_TRUE(kmxt::LogContains("ih-iv: 1920-1080, oh-ov: 640-360"));
}

// ---------------- slice mode ----------------

struct SliceCase {
    uint32_t idx, in_w, ovlp, crop_on, cx, cw, ow;
    uint32_t luma, chroma;  // configured initial phases
    int64_t lh, lo, rh, ro, rli, rlf, rci, rcf;
};

TEST_F(IspDispTest, SliceCutsByCropPosition) {
    // Slice width 1140 and overlap 180 come from a 1920 input: split 960.
    const SliceCase cases[] = {
        {0, 1140, 180, 0, 0, 1140, 1140, 0, 0, 1140, 180, 1140, 180, 0, 0, 0, 0},
        // Entirely right of the split: the left pass gets nothing.
        {0, 1140, 180, 1, 1000, 800, 800, 0, 0, 0, 0, 800, 0, 0, 0, 0, 0},
        {0, 1140, 180, 1, 1000, 800, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // Entirely left of the split: the right pass gets nothing.
        {0, 1140, 180, 1, 0, 900, 900, 0, 0, 900, 0, 0, 0, 0, 0, 0, 0},
        // Across the split, halved, then with a pre-shrink by 2.
        {0, 1140, 180, 1, 100, 1700, 850, 0, 0, 520, 90, 520, 90, 0, 0, 0, 0},
        {0, 1140, 180, 1, 100, 1700, 400, 0, 0, 244, 42, 244, 42, 0, 0, 0, 0},
        {0, 1140, 180, 1, 100, 1700, 850, 0x00800000, 0x01400000, 520, 90, 520, 90, 0, 0x800000, 0, 0x400000},
        // A width above 2048 on scaler 2: the reduced-precision step.
        {2, 2600, 300, 1, 0, 2400, 1000, 0, 0, 1083, 125, 1082, 124, 1, 10034304, 0, 13405760},
        // Extremes: a 2-pixel crop blown up, the widest crop down to 1 pixel.
        {0, 1140, 180, 1, 0, 2, 1920, 0, 0, 1920, 0, 1920, 0, -1, 16769024, -1, 16769024},
        {0, 1140, 180, 1, 0, 1920, 1, 0, 0, 35, 5, 35, 5, 9, 16776816, 4, 16777016},
    };
    for (const auto &k : cases) {
        const uint32_t b = Base(k.idx);
        const struct isp_size in = {0, 0, k.in_w, 1080};
        const struct isp_rect crop = {k.cx, 0, k.cw, 1080};
        // Equal sizes leave the set-up as it was: start from none.
        isp_reg_write(ctx_, b + 0x200, 0x44);
        isp_reg_write(ctx_, b + 0x230, 0);
        isp_reg_write(ctx_, b + 0x23C, 0);
        isp_disp_set_overlap(ctx_, k.ovlp);
        isp_disp_set_input_size(ctx_, k.idx, &in);
        isp_disp_set_crop_size(ctx_, k.idx, &crop);
        isp_reg_write(ctx_, b + 0x000, k.crop_on ? 0x24 : 0x04);
        isp_reg_write(ctx_, b + 0x234, k.luma);
        isp_reg_write(ctx_, b + 0x238, k.chroma);
        Pps(k.idx, k.cw, 1080, k.ow, 1080, k.cx);
        struct isp_slice_info s;
        std::memset(&s, 0xA5, sizeof(s));
        s.type = 2;
        kmxt::ClearLog();
        isp_disp_calc_slice(ctx_, k.idx, &s);
        const std::string at = "crop " + std::to_string(k.cx) + "+" + std::to_string(k.cw) + " -> " +
                               std::to_string(k.ow) + " on " + std::to_string(k.idx);
        EXPECT_EQ(s.type, 2u) << at;
        EXPECT_EQ(s.in_hsize, k.in_w) << at;
        EXPECT_EQ(s.left_in_hsize, k.in_w) << at;
        EXPECT_EQ(s.right_in_hsize, k.in_w) << at;
        EXPECT_EQ(s.left_in_ovlp, k.ovlp) << at;
        EXPECT_EQ(s.right_in_ovlp, k.ovlp) << at;
        EXPECT_EQ(s.left_hsize, k.lh) << at;
        EXPECT_EQ(s.left_ovlp, k.lo) << at;
        EXPECT_EQ(s.right_hsize, k.rh) << at;
        EXPECT_EQ(s.right_ovlp, k.ro) << at;
        EXPECT_EQ(s.split, k.in_w - k.ovlp) << at;
        EXPECT_EQ(s.split_ovlp, k.in_w - 2 * k.ovlp) << at;
        EXPECT_EQ(s.crop_x, k.cx) << at;
        EXPECT_EQ(s.crop_w, k.cw) << at;
        EXPECT_EQ(s.luma_phase_int, k.luma >> 24) << at;
        EXPECT_EQ(s.luma_phase_frac, k.luma & 0xFFFFFF) << at;
        EXPECT_EQ(s.chroma_phase_int, k.chroma >> 24) << at;
        EXPECT_EQ(s.chroma_phase_frac, k.chroma & 0xFFFFFF) << at;
        EXPECT_EQ(s.right_luma_int, k.rli) << at;
        EXPECT_EQ(s.right_luma_frac, k.rlf) << at;
        EXPECT_EQ(s.right_chroma_int, k.rci) << at;
        EXPECT_EQ(s.right_chroma_frac, k.rcf) << at;
        const std::string line = "ISP0: left_hsize-left_ovlp: " + std::to_string(k.lh) + "-" +
                                 std::to_string(k.lo) + ", right_hsize-right_ovlp: " + std::to_string(k.rh) +
                                 "-" + std::to_string(k.ro);
        EXPECT_TRUE(kmxt::LogContains(line)) << at;
    }
    // The reduced-precision step of the scaler 2 case.
    EXPECT_EQ(View(Base(2) + 0x230), 0x02666640u);
}

TEST_F(IspDispTest, SliceHalvesAreWrittenDirectly) {
    struct isp_slice_info s = {};
    s.left_hsize = 520;
    s.right_hsize = 530;
    s.luma_phase_int = 1;
    s.luma_phase_frac = 0x123456;
    s.chroma_phase_int = 2;
    s.chroma_phase_frac = 0x654321;
    s.right_luma_int = 3;
    s.right_luma_frac = 0x0ABCDE;
    s.right_chroma_int = 4;
    s.right_chroma_frac = 0x0FEDCB;
    regs_->Poke(Base(1) + 0x00C, 640u << 16 | 360);
    const uint32_t n = ctx_->wreg_cnt;
    s.type = 0;
    isp_disp_cfg_slice(ctx_, 1, &s);
    EXPECT_EQ(Reg(Base(1) + 0x234), 0x01123456u);
    EXPECT_EQ(Reg(Base(1) + 0x238), 0x02654321u);
    EXPECT_EQ(Reg(Base(1) + 0x00C), 520u << 16 | 360);
    s.type = 1;
    isp_disp_cfg_slice(ctx_, 1, &s);
    EXPECT_EQ(Reg(Base(1) + 0x234), 0x030ABCDEu);
    EXPECT_EQ(Reg(Base(1) + 0x238), 0x040FEDCBu);
    EXPECT_EQ(Reg(Base(1) + 0x00C), 530u << 16 | 360);
    EXPECT_EQ(ctx_->wreg_cnt, n);  // never through the list
    const unsigned writes = regs_->TotalWrites();
    s.type = 2;
    isp_disp_cfg_slice(ctx_, 1, &s);
    EXPECT_EQ(regs_->TotalWrites(), writes);
}

// ---------------- custom tables ----------------

TEST_F(IspDispTest, CustomTapsAndTablesAreSignedAndRewrittenInPlace) {
    std::vector<uint8_t> rec(0x114, 0);
    auto put = [](std::vector<uint8_t> &v, size_t at, uint32_t w) { std::memcpy(&v[at], &w, 4); };
    put(rec, 0x108, 8);  // vertical
    put(rec, 0x104, 4);  // horizontal
    put(rec, 0x110, 0xA);
    put(rec, 0x10C, 0xB);
    ctx_->sign_mode = 1;
    isp_reg_write(ctx_, Base(0) + 0x200, 0x00000F00);
    disp_cfg_base_fxset(ctx_, 0, rec.data());
    EXPECT_EQ(View(Base(0) + 0x200), 0xBA000F48u);

    // Four tables of 264 words; phase p, tap k at p x taps + k.
    const size_t ofs = 133968;
    std::vector<uint8_t> base(ofs + 4 * 264 * 4, 0);
    auto fill = [&](uint32_t bias) {
        for (uint32_t t = 0; t < 4; t++)
            for (uint32_t w = 0; w < 264; w++)
                put(base, ofs + 4 * (264 * t + w), (bias + 16 * t + w) & 0x3FF);
    };
    fill(0);
    disp_cfg_base_fxlut(ctx_, 0, base.data());
    const uint32_t n = ctx_->wreg_cnt;
    fill(1);
    disp_cfg_base_fxlut(ctx_, 0, base.data());
    EXPECT_EQ(ctx_->wreg_cnt, n);  // each run rewritten in its place
    Flush();
    // Horizontal luma, 4 taps: phase 1 is words 4..7 of table 0; taps 4-7 zero.
    const auto &hl = Coefs(0, 0, 0xA00), &hh = Coefs(0, 0, 0xE00);
    ASSERT_EQ(hl.size(), 66u);
    EXPECT_EQ(hl[2], 5u << 16 | 6);
    EXPECT_EQ(hl[3], 7u << 16 | 8);
    ASSERT_EQ(hh.size(), 66u);
    EXPECT_EQ(hh[2], 0u);
    // Vertical chroma, 8 taps: table 3 (bias 1 + 48), phase 1 at word 8.
    const auto &vl = Coefs(0, 1, 0x200), &vh = Coefs(0, 1, 0x600);
    ASSERT_EQ(vl.size(), 66u);
    ASSERT_EQ(vh.size(), 66u);
    EXPECT_EQ(vl[2], 57u << 16 | 58);
    EXPECT_EQ(vh[2], 61u << 16 | 62);
    EXPECT_EQ(vh[3], 63u << 16 | 64);

    // A tap count the tables cannot hold would read past them: that table
    // loads nothing, the others do.
    ctx_->sign_mode = 0;
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    put(rec, 0x108, 15);
    disp_cfg_base_fxset(ctx_, 0, rec.data());
    for (auto &p : model_->ports[0])
        p.data.clear();
    kmxt::ClearLog();
    disp_cfg_base_fxlut(ctx_, 0, base.data());
    EXPECT_TRUE(kmxt::LogContains("tap count 15 above 8"));
    EXPECT_TRUE(Coefs(0, 0, 0x200).empty());
    EXPECT_TRUE(Coefs(0, 1, 0x600).empty());
    EXPECT_EQ(Coefs(0, 1, 0xA00).size(), 66u);
}

}  // namespace
