// Register access layer and hardware-operation helpers: buffered and
// multiplexed write lists, LUT runs, bit ranges, bounds, formats and slices.
#include <vector>

#include "isp_fixture.h"

namespace {

class IspRegTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        ASSERT_EQ(ctx_->wreg_cnt, 0u);
    }
    uint32_t ListValue(uint32_t i) const { return List()[i * 2]; }
    uint32_t ListAddr(uint32_t i) const { return List()[i * 2 + 1]; }
    uint32_t Image(uint32_t offset) const {
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    const uint32_t *List() const { return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]); }

    struct isp_dev *ctx_ = nullptr;
};

TEST_F(IspRegTest, BufferedWritesAppendAndNeverTouchHardware) {
    isp_reg_write(ctx_, 0x0420, 7);
    isp_reg_write(ctx_, 0x0420, 9);
    ASSERT_EQ(ctx_->wreg_cnt, 2u);
    EXPECT_EQ(ListValue(0), 7u);
    EXPECT_EQ(ListValue(1), 9u);
    EXPECT_EQ(ListAddr(1), 0xFF000420u);
    EXPECT_EQ(ListAddr(2), 0xFFFFFFFFu);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 9u);
    EXPECT_EQ(regs_->TotalWrites(), 0u);
}

TEST_F(IspRegTest, MultiplexedWritesKeepOneEntryPerRegister) {
    ctx_->sign_mode = 1;
    isp_reg_write(ctx_, 0x0420, 7);
    isp_reg_write(ctx_, 0x0500, 1);
    isp_reg_write(ctx_, 0x0420, 9);
    ASSERT_EQ(ctx_->wreg_cnt, 2u);
    EXPECT_EQ(ListValue(0), 9u);
    EXPECT_EQ(ListAddr(0), 0xFF000420u);
    EXPECT_EQ(Image(0x0420), 9u);
}

TEST_F(IspRegTest, LutRunIsRewrittenInPlace) {
    ctx_->sign_mode = 1;
    isp_reg_write(ctx_, 0x0100, 1);
    auto write_lut = [&](uint32_t base) {
        isp_swreg_mpx_cfg_lut_sign(ctx_, 5, 0x2000, 1);
        for (uint32_t i = 0; i < 3; i++)
            isp_reg_write(ctx_, 0x2000, base + i);
        isp_swreg_mpx_cfg_lut_sign(ctx_, 5, 0x2000, 0);
    };
    write_lut(10);
    ASSERT_EQ(ctx_->wreg_cnt, 4u);
    write_lut(20);
    EXPECT_EQ(ctx_->wreg_cnt, 4u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(ListValue(1 + i), 20 + i);
        EXPECT_EQ(ListAddr(1 + i), 0xFF002000u);
    }
    EXPECT_EQ(ctx_->lut_sign[0].first_pos, 1);
    EXPECT_EQ(ctx_->lut_sign[0].next_pos, -1);
}

TEST_F(IspRegTest, FullSignTableFallsBackToPlainRegister) {
    ctx_->sign_mode = 1;
    for (uint32_t id = 0; id < ISP_LUT_SIGN_NUM; id++)
        isp_swreg_mpx_cfg_lut_sign(ctx_, id, 0x3000 + 4 * id, 0);
    isp_swreg_mpx_cfg_lut_sign(ctx_, 999, 0x2000, 1);
    EXPECT_TRUE(kmxt::LogContains("Error to find space to sign 0x2000"));
    isp_reg_write(ctx_, 0x2000, 1);
    isp_reg_write(ctx_, 0x2000, 2);
    EXPECT_EQ(ctx_->wreg_cnt, 1u);
    EXPECT_EQ(ListValue(0), 2u);
}

TEST_F(IspRegTest, SignModeOffIgnoresLutSigning) {
    isp_swreg_mpx_cfg_lut_sign(ctx_, 1, 0x2000, 1);
    EXPECT_EQ(ctx_->lut_sign[0].id, -1);
}

struct BitsCase {
    uint32_t start, len, value;
    int ret;
    uint32_t result;  // register after the update of 0xFFFF0000
};

class IspBitsTest : public IspRegTest, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(IspBitsTest, UpdateBitsChecksRangeAndMergesField) {
    const BitsCase &c = GetParam();
    isp_reg_write(ctx_, 0x0600, 0xFFFF0000u);
    EXPECT_EQ(isp_reg_update_bits(ctx_, 0x0600, c.value, c.start, c.len), c.ret);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0600), c.result);
    EXPECT_EQ(ctx_->wreg_cnt, c.ret == 0 ? 2u : 1u);
    uint32_t field = 0;
    EXPECT_EQ(isp_reg_read_bits(ctx_, 0x0600, &field, c.start, c.len), c.ret);
    if (c.ret == 0 && c.len < 32) {
        EXPECT_EQ(field, c.value & ((1u << c.len) - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    IspBitRanges, IspBitsTest,
    ::testing::Values(BitsCase{0, 32, 0x12345678u, 0, 0x12345678u}, BitsCase{4, 4, 0xF5u, 0, 0xFFFF0050u},
                      BitsCase{16, 16, 0x1234u, 0, 0x12340000u}, BitsCase{31, 1, 0u, 0, 0x7FFF0000u},
                      BitsCase{31, 2, 1u, -1, 0xFFFF0000u}, BitsCase{0, 33, 1u, -1, 0xFFFF0000u},
                      BitsCase{32, 0, 1u, -1, 0xFFFF0000u}));

TEST_F(IspRegTest, BadRangeDumpsStackAndLogs) {
    EXPECT_EQ(isp_reg_update_bits(ctx_, 0x0600, 1, 31, 2), -1);
    EXPECT_TRUE(kmxt::LogContains("ISP: Error input start and len"));
    EXPECT_TRUE(kmxt::LogContains("dump_stack"));
    EXPECT_EQ(isp_reg_read_bits(ctx_, 0x0600, nullptr, 0, 4), -1);
}

TEST_F(IspRegTest, OffsetsAndListLengthAreBounded) {
    isp_reg_write(ctx_, 0x10000, 1);  // register-list DMA range: direct access only
    isp_reg_write(ctx_, 0xFFFFFFF0u, 1);
    isp_reg_write(ctx_, 0x0102, 1);  // unaligned
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    EXPECT_EQ(isp_reg_read(ctx_, 0x40000), 0u);
    ctx_->wreg_cnt = ISP_WREG_ENTRIES;
    isp_reg_write(ctx_, 0x0100, 1);
    EXPECT_EQ(ctx_->wreg_cnt, ISP_WREG_ENTRIES);
    EXPECT_TRUE(kmxt::LogContains("write list full"));
    ctx_->wreg_cnt = 0;
}

TEST_F(IspRegTest, AccessModesRouteReadsAndWrites) {
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    isp_reg_write(ctx_, 0x0420, 0x55);
    EXPECT_EQ(regs_->Peek(0x0420), 0x55u);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 0x55u);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    isp_hwreg_write(ctx_, ISP_REG_WINDOW, 1);  // past the window: refused
    ctx_->access_mode = 7;
    isp_reg_write(ctx_, 0x0420, 0x66);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 0u);
    EXPECT_EQ(regs_->Peek(0x0420), 0x55u);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    ctx_->access_mode = ISP_ACCESS_BUFFERED;
}

TEST_F(IspRegTest, HardwareFieldUpdateWritesOnlyChanges) {
    regs_->Poke(0x0010, 0x00000F00u);
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0xF, 8, 4), 0);
    EXPECT_EQ(regs_->Writes(0x0010), 0u);
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0x3, 8, 4), 0);
    EXPECT_EQ(regs_->Peek(0x0010), 0x00000300u);
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0x300, 0, 32), 0);
    EXPECT_EQ(regs_->Writes(0x0010), 2u);
    uint32_t v = 0;
    EXPECT_EQ(isp_hwreg_read_bits(ctx_, 0x0010, &v, 8, 2), 0);
    EXPECT_EQ(v, 3u);
}

TEST(IspHelpers, FloatConvert) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0}, {4095, 4095}, {4096, 0x1800}, {8191, 0x1FFF}, {8192, 0x2800}, {0xFFFFFFFFu, 0x14FFF}};
    for (auto &c : cases)
        EXPECT_EQ(isp_hw_float_convert(c.first), c.second) << c.first;
}

TEST(IspHelpers, BayerPhaseOfMediaCodes) {
    kmxt::Reset();
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0x301D, 0}, {0x3021, 0}, {0x300A, 0}, {0x300F, 1}, {0x301C, 1}, {0x3007, 2},
        {0x3019, 2}, {0x300E, 3}, {0x3010, 3}, {0x3022, 4}, {0x3023, 4}};
    for (auto &c : cases)
        EXPECT_EQ(isp_hw_convert_fmt(c.first), c.second) << std::hex << c.first;
    EXPECT_FALSE(kmxt::LogContains("Error input code"));
    EXPECT_EQ(isp_hw_convert_fmt(0x1234), 1u);
    EXPECT_TRUE(kmxt::LogContains("ISP: Error input code"));
}

TEST_F(IspRegTest, SliceFormatSplitsWithOverlapAndPad) {
    struct isp_fmt fmt = {};
    fmt.x = 4;
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.bpp = 10;
    EXPECT_EQ(ctx_->ops->hw_set_slice_fmt(ctx_, &fmt), 0);
    EXPECT_EQ(fmt.width, 1140u);
    EXPECT_EQ(fmt.x, 0u);
    EXPECT_EQ(ctx_->slice_size[0].width, 1140u);
    EXPECT_EQ(ctx_->slice_size[0].x, 0u);
    EXPECT_EQ(ctx_->slice_size[1].x, 12u);
    EXPECT_EQ(ctx_->slice_size[1].height, 1080u);
    EXPECT_TRUE(kmxt::LogContains("ISP0: set slice input fmt: 1140-1080"));
    // The format pass resets every channel's crop to the whole (slice) picture.
    EXPECT_EQ(ctx_->chn[2]->crop.width, 1140u);
    EXPECT_EQ(ctx_->chn[2]->crop.height, 1080u);
}

TEST_F(IspRegTest, SlicePassNeedsAnEnabledChannel) {
    EXPECT_EQ(ctx_->ops->hw_cfg_slice(ctx_, 0), -1);
    EXPECT_TRUE(kmxt::LogContains("ISP0: slice param not configured"));
    ctx_->chn[1]->enabled = 1;
    EXPECT_EQ(ctx_->ops->hw_cfg_slice(ctx_, 2), 0);
    EXPECT_EQ(ctx_->slice[1].type, 2u);
    ctx_->chn[1]->enabled = 0;
}

TEST_F(IspRegTest, OperationTableBasics) {
    EXPECT_EQ(ctx_->ops->hw_version(ctx_), 0xCAFEBEEFu);
    EXPECT_EQ(ctx_->ops->rsv25, nullptr);
    struct chn_dev *chn = ctx_->chn[0];
    chn->rot_mode = 4;
    EXPECT_EQ(ctx_->ops->hw_enable_rot(chn, 1), -1);
    EXPECT_TRUE(kmxt::LogContains("Failed to support rot type 4"));
    chn->rot_mode = 3;
    EXPECT_EQ(ctx_->ops->hw_enable_rot(chn, 1), 0);
    chn->rot_mode = 0;
    EXPECT_EQ(ctx_->ops->hw_stream_on(chn), 0);
    EXPECT_TRUE(kmxt::LogContains("ISP0: hw stream 3 on"));
}

}  // namespace
