// TDM interface set-up: the clocks, masks and lanes that one hw_params
// programs, as a table of stream configurations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "aud_model.h"
#include "kmx_test.h"

extern "C" {
#include "aud_clk.h"
#include "aud_reg.h"
#include "aud_runtime.h"
#include "tdm.h"
}

namespace {

// Fixture that gives each test a fresh register model and a freshly initialised driver, then
// checks that nothing was leaked.
class AudioTdmTest : public ::testing::Test {
protected:
    void SetUp() override {
        kmxt::Reset();
        // The model has to exist before the driver starts, as it stands in for the registers that
        // the driver programs.
        model_ = std::make_unique<AudioModel>();
        ASSERT_EQ(kmx_audio_core_init(), 0);
        ASSERT_EQ(audio_pre_init(), 0);
        // Clock state outlives a single test. Without this reset, a later test in the same process
        // would find the PLL marked as set up and see none of its writes.
        aud_clk_reset();
        tdm_reset_state();
    }
    void TearDown() override {
        // The driver shuts down while the model still exists, and live objects are counted last,
        // when both should have let go of theirs.
        kmx_audio_core_exit();
        model_.reset();
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    }
    uint32_t Reg(uint32_t phys) { return model_->Reg(phys); }
    std::unique_ptr<AudioModel> model_;
};

// One stream configuration and the results expected from it. When ret is not 0, only the channel
// and slot counts of the row are compared, through the error message.
struct ClockCase {
    const char *name;
    uint32_t fmt;  // board framing word
    uint32_t index;
    int direction;
    uint32_t channels, rate, bits;
    int ret;
    uint32_t slots, slot_width, bclk, sysclk;
    // mclk_div is the real divider, while the other three are raw register fields that hold their
    // value less one.
    uint32_t mclk_div, bclk_field, frame_field, high;
    uint32_t slot_mask;  // tx_mask for playback, rx_mask for capture
    uint32_t lanes;      // lanes given the slot mask
};

class AudioTdmClockTest : public AudioTdmTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(AudioTdmClockTest, ProgramsClocksMasksAndLanes) {
    const ClockCase &c = GetParam();
    tdm_board_config *board = get_board_config(c.index);
    ASSERT_NE(board, nullptr);
    // The board entry is shared between cases, so its framing word is put back straight after the
    // call. The assertion on ret comes later because a failed ASSERT leaves the test at once and
    // would skip the restore.
    const uint32_t saved = board->fmt;
    board->fmt = c.fmt;
    int ret = cvx_dai_tdm_hw_params(c.index, c.direction, c.channels, c.rate, c.bits);
    board->fmt = saved;
    ASSERT_EQ(ret, c.ret);
    if (c.ret) {
        // Ten channels at two slots a lane need five lanes, one more than the four available.
        EXPECT_TRUE(kmxt::LogContains("set lane error! asoc channels:" + std::to_string(c.channels) +
                                      ", slots:" + std::to_string(c.slots) + ", lane_cnt:4"));
        return;
    }
    const char *mask_name = c.direction == AUD_PLAYBACK ? "\ttx_mask(" : "\trx_mask(";
    char mask[32];
    std::snprintf(mask, sizeof(mask), "%#x)", c.slot_mask);
    for (const std::string &line :
         {"\tslots(" + std::to_string(c.slots) + ")", "\tslot_width(" + std::to_string(c.slot_width) + ")",
          "\tbclk(" + std::to_string(c.bclk) + ")", "\tsysclk(" + std::to_string(c.sysclk) + ")",
          std::string(mask_name) + mask})
        EXPECT_TRUE(kmxt::LogContains(line)) << line;

    const uint32_t mclk = Reg(TDM_MCLK_CTRL(board->mclk_index));
    // For 48 kHz stereo the PLL rate of 589824000 divided by a sysclk of 12288000 gives 48, stored
    // as 47.
    EXPECT_EQ((mclk & 0xFFFFu) + 1, c.mclk_div);
    EXPECT_EQ((mclk >> 24) & 0xFu, 4u);  // source select
    EXPECT_TRUE(mclk & 0x80000000u);
    const uint32_t sclk = Reg(TDM_SCLK_CTRL0(board->clk_index));
    // Bit clock divider less one: 12288000 / 3072000 = 4 gives 3. The frame field below follows
    // the same rule, with 2 slots of 32 bits giving 63.
    EXPECT_EQ((sclk >> 20) & 0x3FFu, c.bclk_field);
    EXPECT_EQ(sclk & 0x3FFu, c.frame_field);
    // A high time of 31 means 32 bit clocks, half of an I2S frame. The DSP rows expect 0, a pulse
    // of one bit clock.
    EXPECT_EQ((sclk >> 10) & 0x3FFu, c.high);
    EXPECT_EQ(sclk >> 30, 3u);

    const tdmchipinfo *chip = get_chipinfo_config(c.index);
    for (uint32_t lane = 0; lane < 4; lane++) {
        uint32_t reg =
            c.direction == AUD_PLAYBACK ? chip->regs->tdmout + TDMOUT_MASK0 : chip->regs->tdmin + TDMIN_MASK0;
        // Lanes beyond those needed must read 0. Six channels over two slots use three lanes,
        // which leaves lane 3 empty.
        EXPECT_EQ(Reg(reg + 4 * lane), lane < c.lanes ? c.slot_mask : 0u) << "lane " << lane;
    }
    if (c.direction == AUD_PLAYBACK) {
        EXPECT_EQ(Reg(chip->regs->tdmout + TDMOUT_SWAP0), 0x76543210u);
        // slot width and slots in control 0, then the I2S/DSP framing skew
        EXPECT_EQ(Reg(chip->regs->tdmout + TDMOUT_CTRL0) & 0x3FFu, (c.slot_width - 1) | (c.slots - 1) << 5);
    } else {
        EXPECT_EQ(Reg(chip->regs->tdmin + TDMIN_SWAP0), 0x76543210u);
        // Capture keeps the slot count from bit 8, playback from bit 5. Two slots of 32 bits
        // therefore read 0x11F here and 0x3F there.
        EXPECT_EQ(Reg(chip->regs->tdmin + TDMIN_CTRL) & 0x1F1Fu, (c.slot_width - 1) | (c.slots - 1) << 8);
    }
}

// The mono row still runs two slots, so its bit clock is 16000 x 2 x 32 = 1024000, and only the
// mask shrinks to 0x1.
const ClockCase kClockCases[] = {
    {"I2sStereo48k", 0x4001, 0, AUD_PLAYBACK, 2, 48000, 16, 0, 2, 32, 3072000, 12288000, 48, 3, 63, 31, 0x3,
     1},
    {"I2sMono16kCapture", 0x4001, 0, AUD_CAPTURE, 1, 16000, 16, 0, 2, 32, 1024000, 4096000, 144, 3, 63, 31,
     0x1, 1},
    {"I2sSixChannelsThreeLanes", 0x4001, 0, AUD_PLAYBACK, 6, 48000, 16, 0, 2, 32, 3072000, 12288000, 48, 3,
     63, 31, 0x3, 3},
    {"I2sTenChannelsTooManyLanes", 0x4001, 0, AUD_PLAYBACK, 10, 48000, 16, -EINVAL, 2, 32, 0, 0, 0, 0, 0, 0,
     0, 0},
    {"DspAEightChannels", 0x4004, 0, AUD_PLAYBACK, 8, 48000, 16, 0, 8, 32, 12288000, 24576000, 24, 1, 255, 0,
     0xFF, 1},
    {"DspBFourChannelsCapture", 0x4005, 0, AUD_CAPTURE, 4, 8000, 16, 0, 4, 32, 1024000, 2048000, 288, 1, 127,
     0, 0xF, 1},
    {"LeftJustifiedHighTime", 0x4003, 1, AUD_PLAYBACK, 2, 8000, 16, 0, 2, 32, 512000, 2048000, 288, 3, 63, 31,
     0x3, 1},
    {"Tdm1StereoCapture", 0x4001, 1, AUD_CAPTURE, 2, 32000, 16, 0, 2, 32, 2048000, 8192000, 72, 3, 63, 31,
     0x3, 1},
};

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, AudioTdmClockTest, ::testing::ValuesIn(kClockCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioTdmTest, HifiPllSequenceOncePerModuleLife) {
    kmxt::RegBank &pll = model_->Bank(AUD_HIFI_PLL_CTRL0);
    const uint32_t off = AUD_HIFI_PLL_CTRL0 - static_cast<uint32_t>(pll.Phys());
    ASSERT_EQ(cvx_dai_tdm_hw_params(0, AUD_PLAYBACK, 2, 48000, 16), 0);
    EXPECT_EQ(pll.Writes(off), 3u);  // reset, lock, run
    EXPECT_EQ(pll.Peek(off), 0x180304C4u);
    EXPECT_EQ(pll.Peek(off + 0x0C), 0x6A285C00u);
    // Another interface, direction and rate must not restart the PLL, since that would disturb a
    // stream already running from it.
    ASSERT_EQ(cvx_dai_tdm_hw_params(1, AUD_CAPTURE, 2, 16000, 16), 0);
    EXPECT_EQ(pll.Writes(off), 3u);
    aud_clk_reset();  // the next module life
    ASSERT_EQ(cvx_dai_tdm_hw_params(0, AUD_PLAYBACK, 2, 48000, 16), 0);
    EXPECT_EQ(pll.Writes(off), 6u);
}

TEST_F(AudioTdmTest, RateOffTheSourceClockIsReported) {
    // 44.1 kHz does not divide the 48 kHz-family PLL: the MCLK divider
    // rounds down and the mismatch is logged.
    ASSERT_EQ(cvx_dai_tdm_hw_params(0, AUD_PLAYBACK, 2, 44100, 16), 0);
    EXPECT_TRUE(kmxt::LogContains("please adjust your src clk, this is not suitable!!!"));
    // 44100 x 2 x 32 x 4 = 11289600, and 589824000 / 11289600 is about 52.2, so the divider
    // becomes 52. The set-up still succeeds.
    EXPECT_EQ((Reg(TDM_MCLK_CTRL(0)) & 0xFFFFu) + 1, 589824000u / 11289600u);
}

TEST_F(AudioTdmTest, PadsAndFramingOfTdm0) {
    ASSERT_EQ(cvx_dai_tdm_hw_params(0, AUD_PLAYBACK, 2, 48000, 16), 0);
    // MCLK pad 2 from generator 0; bit and frame clock pad 2 as outputs.
    EXPECT_EQ(Reg(TDM_MCLK_PAD1) & 0x8700u, 0x8000u);
    EXPECT_EQ((Reg(TDM_SCLK_PAD) >> 8) & 0xFu, 0u);
    EXPECT_EQ((Reg(TDM_LRCLK_PAD) >> 8) & 0xFu, 0u);
    // I2S master: pad value 0x23, frame inversion, output skew 1.
    EXPECT_EQ(Reg(TDM_SCLK_CTRL1(0)) & 0x3Fu, 0x23u);
    EXPECT_TRUE(Reg(0xFE330504u) & (1u << 28));
    EXPECT_EQ((Reg(0xFE330500u) >> 15) & 0x1Fu, 1u);
    // Routed to the internal codec.
    EXPECT_EQ((Reg(0xFE330300u) >> 16) & 0x7u, 4u);
    EXPECT_EQ(Reg(0xFE330740u) >> 31, 1u);  // the codec link
}

TEST_F(AudioTdmTest, IndicesWithoutChipEntryHaveNoInterface) {
    for (uint32_t index : {2u, 3u, 5u}) {
        kmxt::ClearLog();
        // An index without an entry must be refused with an error before its missing register
        // table is used.
        EXPECT_EQ(cvx_dai_tdm_hw_params(index, AUD_CAPTURE, 2, 48000, 16), -EINVAL);
    }
    EXPECT_EQ(cvx_dai_tdm_hw_params(4, AUD_PLAYBACK, 2, 48000, 16), -EINVAL);  // input only
}

}  // namespace
