// The internal codec and its volumes, the PA mute GPIOs, the effect block,
// the PDM microphone interface and the loopback capture, on the register
// model with the interfaces of the driver itself behind the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aud_board.h"
#include "aud_fixture.h"

extern "C" {
#include "aed.h"
#include "aud_acodec.h"
#include "aud_clk.h"
#include "aud_tables.h"
#include "loopback.h"
#include "pdm.h"
#include "tdm.h"
}

namespace {

constexpr uint32_t kCodecAdc = 0xFE01A004u;
constexpr uint32_t kCodecDac = 0xFE01A008u;
constexpr uint32_t kCodecLink = 0xFE330740u;
constexpr uint32_t kAed = 0xFE332000u;
constexpr uint32_t kPdm = 0xFE331000u;
constexpr uint32_t kLb = 0xFE3302C0u;

uint32_t Field(uint32_t v, unsigned hi, unsigned lo) {
    // A 32-bit wide field needs its own mask, as shifting 1u by 32 is undefined. For bits 15 to 4
    // the value moves down by 4 and the mask is (1 << 12) - 1 = 0xFFF.
    return (v >> lo) & ((hi - lo == 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}

// ---------------- volumes and PA through the devices ----------------

class AudioCodecDevTest : public AudioBoardTest {
protected:
    long SetVolume(int fd, int32_t v) {
        audio_volume_arg a{};
        a.volume = v;
        return kmxt::Ioctl(fd, AUDIO_IOC_SET_VOLUME, &a);
    }
    int32_t GetVolume(int fd) {
        audio_volume_arg a{};
        // A failed ioctl marks the test as failed but still returns, with 0 from the cleared
        // record unless the driver wrote a volume.
        EXPECT_EQ(kmxt::Ioctl(fd, AUDIO_IOC_GET_VOLUME, &a), 0);
        return a.volume;
    }
};

TEST_F(AudioCodecDevTest, VolumesSetBothGainsAndReadBack) {
    Boot();
    // A volume unit is worth 8 gain steps: 10 gives 80 and reads back as 80 / 8 = 10. Playback
    // beyond 31 jumps to 255, which reads back as 31 because the division rounds down. Capture
    // stops at 14, so 15 and 20 both give 112.
    const struct {
        bool capture;
        int32_t volume;
        uint32_t gain;  // each of the two gain fields
        int32_t back;
    } cases[] = {
        {false, 0, 0, 0},     {false, 10, 80, 10},  {false, 31, 248, 31},
        {false, 32, 255, 31}, {false, 40, 255, 31}, {false, -1, 255, 31},  // above the range: full
        {true, 0, 0, 0},      {true, 5, 40, 5},     {true, 14, 112, 14},
        {true, 15, 112, 14},  {true, 20, 112, 14},  {true, -1, 112, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.capture ? "adc " : "dac ") + std::to_string(c.volume));
        ASSERT_EQ(SetVolume(c.capture ? in_fd_ : out_fd_, c.volume), 0);
        if (c.capture) {
            // The two capture gain fields are 7 bits wide and the playback ones 8 bits, so the
            // field limits differ between the branches.
            const uint32_t adc = model_->Reg(kCodecAdc);
            EXPECT_EQ(Field(adc, 30, 24), c.gain);
            EXPECT_EQ(Field(adc, 22, 16), c.gain);
            EXPECT_EQ(adc & 0x1F1Fu, 0x1F1Fu);  // the rest of the control kept
        } else {
            const uint32_t dac = model_->Reg(kCodecDac);
            EXPECT_EQ(Field(dac, 31, 24), c.gain);
            EXPECT_EQ(Field(dac, 23, 16), c.gain);
        }
        EXPECT_EQ(GetVolume(c.capture ? in_fd_ : out_fd_), c.back);
    }
}

TEST_F(AudioCodecDevTest, PaMuteDrivesTheGpioOfTheSwapValue) {
    // A level of -1 stands for a line that is not driven in that round. Swap 0 selects avout_mute,
    // swap 1 selects hp_mute, and swap 2 selects neither.
    const struct {
        uint32_t swap;
        int avout_after_unmute, hp_after_mute, hp_after_unmute;
    } cases[] = {
        {0, 1, -1, -1}, {1, -1, 0, 1}, {2, -1, -1, -1},  // no PA of that index: nothing driven
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("swap " + std::to_string(c.swap));
        Boot({true, c.swap, true, nullptr});
        // Counted after the boot, so that events from the load or from an earlier round do not
        // matter and only the growth is compared.
        const size_t driven_av = kmxt::GpioEvents(kAudioNode, "avout_mute").size();
        const size_t driven_hp = kmxt::GpioEvents(kAudioNode, "hp_mute").size();
        uint32_t mute = 1;
        const uint64_t t_mute = kmxt::VirtualTimeUs();
        ASSERT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_MUTE_PA, &mute), 0);
        EXPECT_EQ(kmxt::GpioValue(kAudioNode, "hp_mute"), c.hp_after_mute);
        EXPECT_TRUE(kmxt::LogContains("audio_mute_pa() mute:1 pa:" + std::to_string(c.swap)));
        mute = 0;
        const uint64_t t_unmute = kmxt::VirtualTimeUs();
        ASSERT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_MUTE_PA, &mute), 0);
        EXPECT_EQ(kmxt::GpioValue(kAudioNode, "hp_mute"), c.hp_after_unmute);
        EXPECT_EQ(kmxt::GpioValue(kAudioNode, "avout_mute"), c.avout_after_unmute);
        // Mute drives at once; un-mute waits 1 ms, drives, and waits 1 ms more.
        const auto hp = kmxt::GpioEvents(kAudioNode, "hp_mute");
        const auto av = kmxt::GpioEvents(kAudioNode, "avout_mute");
        const auto &pa = c.swap == 1 ? hp : av;
        if (c.swap <= 1) {
            // Exactly two new events are allowed on the selected line, low for the mute and high
            // for the un-mute; a repeated write would show up in the count.
            ASSERT_EQ(pa.size(), (c.swap == 1 ? driven_hp : driven_av) + 2);
            EXPECT_EQ(pa[pa.size() - 2].level, 0);
            EXPECT_EQ(pa[pa.size() - 2].time_us, t_mute);
            EXPECT_EQ(pa.back().level, 1);
            // Exact equality is possible because Boot put this thread on the harness clock; real
            // sleeps would overshoot.
            EXPECT_EQ(pa.back().time_us, t_unmute + 1000);
            EXPECT_EQ(kmxt::VirtualTimeUs(), t_unmute + 2000);
        } else {
            EXPECT_EQ(hp.size(), driven_hp);
            EXPECT_EQ(av.size(), driven_av);
        }
        // The swap value belongs to the board description, so each row needs a module load of its
        // own.
        Shutdown();
    }
}

TEST_F(AudioCodecDevTest, LoopbackInputCapturesWhatOutputZeroPlays) {
    Boot();
    model_->SetWire(true);
    uint32_t out = 0, cap = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &out), 0);
    PcmCfg lb;
    lb.device = 9;  // capture id 25: the TDM loopback input
    ASSERT_EQ(PcmOpen(in_fd_, lb, &cap), 0);
    // 256 frames of two 16-bit channels are 1024 bytes.
    const uint32_t period = 256 * 4;
    std::vector<uint8_t> sent, captured;
    for (uint32_t k = 0; k < 16; k++) {
        // Byte i of period k is 7k + 13i + 1 modulo 256: period 0 starts 1, 14, 27 and period 1
        // starts 8, 21, 34. The very first byte must not be 0, or the search for the end of the
        // silence would skip it and the comparison would be shifted.
        for (uint32_t i = 0; i < period; i++)
            User()[i] = static_cast<uint8_t>(k * 7 + i * 13 + 1);
        sent.insert(sent.end(), User(), User() + period);
        ASSERT_EQ(Rw(out_fd_, out, period), static_cast<long>(period));
        // Captured into the second 1024 bytes of the user buffer, clear of the period just
        // written. A short read is accepted, and only the bytes it returned are appended.
        long got = Rw(in_fd_, cap, period, period);
        ASSERT_GT(got, 0);
        captured.insert(captured.end(), User() + period, User() + period + got);
    }
    ASSERT_EQ(PcmClose(out_fd_, out), 0);
    ASSERT_EQ(PcmClose(in_fd_, cap), 0);
    // Silence until the first period arrives, then the playback as it was sent.
    auto first = std::find_if(captured.begin(), captured.end(), [](uint8_t b) { return b != 0; });
    ASSERT_NE(first, captured.end());
    // The leading silence can make the captured part shorter than what was sent, so the smaller
    // length limits the comparison. The demand for 4096 bytes keeps a match of a few bytes from
    // passing.
    const size_t n = std::min<size_t>(static_cast<size_t>(captured.end() - first), sent.size());
    ASSERT_GE(n, 4 * period);
    EXPECT_TRUE(std::equal(first, first + static_cast<std::ptrdiff_t>(n), sent.begin()));
}

// ---------------- codec, effect block, PDM and loopback ----------------

class AudioCodecTest : public AudioDrvTest {
protected:
    void SetUp() override {
        AudioDrvTest::SetUp();
        // The driver's own interfaces, not the test one.
        for (uint32_t k = AUD_INTF_TDM_OUT; k < AUD_INTF_KINDS; k++)
            aud_intf_install(k, nullptr);
        // Driver state from an earlier test would otherwise carry over, such as the codec's note
        // that it is already set up. The log is cleared last, so that no message from these resets
        // can satisfy a later LogContains.
        tdm_reset_state();
        aud_clk_reset();
        acodec_reset_state();
        acodec_set_lr_swap(0);
        aed_reset_state();
        pdm_reset_state();
        loopback_reset_state();
        kmxt::ClearLog();
    }
    uint32_t Reg(uint32_t phys) { return model_->Reg(phys); }

    // The PCM layer's open with a sample format code; the first step's
    // failure is returned and the stream closed.
    int Open(uint32_t device, const StreamConfig &cfg, uint32_t format, cvx_runtime **out) {
        cvx_hw_params p = Params(cfg);
        p.format = format;
        *out = nullptr;
        cvx_runtime *rt = cvx_runtime_register(&p, device, AUDIO_PCM_CAPTURE);
        if (!rt)
            return -EINVAL;
        // The chain stops at the first step that does not return 0, and ret keeps that step's
        // result. The caller therefore sees the original error code, such as -1 for a bad width
        // and -EINVAL for a bad rate.
        int ret = cvx_runtime_config(rt, &p);
        if (ret == 0) {
            rt->flags = AUDIO_PCM_CAPTURE;
            ret = cvx_audiohal_open(rt);
        }
        if (ret == 0)
            ret = cvx_audiohal_set_hwparam(rt, &p);
        if (ret == 0)
            ret = cvx_audiohal_prepare(rt);
        // This also runs when the configuration failed and the open was never reached, so
        // cvx_audiohal_close has to cope with a runtime that was not opened. The caller's pointer
        // stays null.
        if (ret < 0) {
            cvx_audiohal_close(rt);
            cvx_runtime_unregister(rt);
            return ret;
        }
        // Only streams that got through the prepare are listed here; a failed one has already been
        // unregistered.
        open_.push_back(rt);
        *out = rt;
        return 0;
    }
};

TEST_F(AudioCodecTest, CodecIsInitialisedOnceAndLinkedAtEveryConfiguration) {
    // In the third row TDM 1 puts lane number 8 x 1 into both digits of 88, while TDM 0 leaves
    // them 00. In the second row capture turns MCLK index 0 into 0 + 4, hence the 4s in the lower
    // half.
    const struct {
        uint32_t tdm, mclk;
        int capture;
        uint32_t link;
    } cases[] = {
        // enable, bits 29-30, bit 9; lanes 8 x TDM; MCLK index (capture + 4)
        {0, 0, 0, 0xE0000200u},
        {0, 0, 1, 0xE0004640u},
        {1, 1, 0, 0xE0881211u},
    };
    // The first call of a module life sets the codec up, later ones only link.
    EXPECT_EQ(cvx_acodec_enable(0, 0, 0), 0);
    EXPECT_EQ(Reg(0xFE01A000u), 0x3400BFFFu);
    EXPECT_EQ(Reg(0xFE01A014u), 0xFBFB0033u);
    // A marker that the codec setup would overwrite. It must still be there after the loop, which
    // proves that the later calls wrote only the link register.
    model_->SetReg(0xFE01A000u, 0x12345678u);
    for (const auto &c : cases) {
        EXPECT_EQ(cvx_acodec_enable(c.tdm, c.mclk, c.capture), 0);
        EXPECT_EQ(Reg(kCodecLink), c.link) << c.tdm << " " << c.capture;
    }
    EXPECT_EQ(Reg(0xFE01A000u), 0x12345678u);
    EXPECT_TRUE(kmxt::LogContains("acodec mclk_sel :0"));

    // A new module life initialises again, with the channels swapped.
    acodec_reset_state();
    acodec_set_lr_swap(1);
    EXPECT_EQ(cvx_acodec_enable(0, 0, 0), 0);
    // The swap adds bits 22 and 23 to the word of the first setup: 0x3400BFFF becomes 0x34C0BFFF.
    EXPECT_EQ(Reg(0xFE01A000u), 0x34C0BFFFu);
    // At 8 steps a unit, 25 x 8 = 200 for playback; the capture gain 0x50 is 80, the gain of
    // volume 10.
    EXPECT_EQ(Field(Reg(kCodecDac), 31, 24), 200u);  // volume 25
    EXPECT_EQ(Field(Reg(kCodecAdc), 30, 24), 0x50u);
    EXPECT_EQ(Reg(kCodecDac) & (1u << 15), 0u);
}

TEST_F(AudioCodecTest, EffectInitClocksAndLoadsBothCoefficientBanks) {
    ASSERT_EQ(effect_init(0), 0);
    const uint32_t clk = Reg(0xFE3300C0u);
    // The quotient is about 2.9 and is rounded down to 2 before the 1 is taken off.
    EXPECT_EQ(clk & 0xFFFFu, 1u);  // 589.824 MHz / 200 MHz - 1
    EXPECT_EQ(Field(clk, 26, 24), 4u);
    EXPECT_TRUE(clk >> 31);
    EXPECT_TRUE(kmxt::LogContains("src_clk_sel:4"));
    // One lane (0), two channels: c = 1.
    EXPECT_EQ(Reg(kAed + 0x210) & 0x00FF003Fu, 0x00100031u);
    EXPECT_EQ(Field(Reg(kAed + 0x214), 19, 12), 1u);
    // The three tables lie back to back in the coefficient RAM: words 0 to 4, 5 to 204 and 205 to
    // 224, 225 in all. Both banks must hold the same words.
    struct Part {
        const u32 *words;
        uint32_t start, count;
    } parts[] = {{DC_CUT_COEFF, 0, 5}, {EQ_COEFF, 5, 200}, {CROSSOVER_COEFF, 205, 20}};
    for (const Part &p : parts)
        for (uint32_t i = 0; i < p.count; i++)
            for (unsigned bank : {0u, 1u})
                ASSERT_EQ(model_->AedRam(bank, p.start + i), p.words[i]) << p.start + i << " bank " << bank;
    std::vector<u32> back(225);
    aed_get_ram_coeff(0, 225, back.data());
    // The read starts at word 0, so index 5 is the first equaliser word and 224 = 205 + 19 the
    // last crossover word.
    EXPECT_EQ(back[5], EQ_COEFF[0]);
    EXPECT_EQ(back[224], CROSSOVER_COEFF[19]);
    u32 mb[30];
    aed_get_multiband_drc_coeff(2, mb);
    EXPECT_EQ(mb[25], multiband_drc_coeff[25]);
    EXPECT_EQ(Reg(kAed + 0x01C) & 0x39u, 0x11u);  // compressor mode 2, enabled
}

TEST_F(AudioCodecTest, AedRequestSelectsAndTheirOutputs) {
    // Each request owns 4 bits of the select register, at bit 4 x req, and they hold the module
    // number with 8 added as the enable. Request 1 with module 2 gives (2 + 8) << 4 = 0xA0, and
    // request 2 with module 6 gives 14 << 8 = 0xE00.
    const struct {
        int req;
        uint32_t module, sel_mask, sel, out_reg;
    } cases[] = {
        {0, 1, 0xF, 0x9, 0xFE330544u},
        {1, 2, 0xF0, 0xA0, 0xFE330584u},
        {2, 6, 0xF00, 0xE00, 0xFE3305C4u},  // module 6 is TDM output 3
        {0, 4, 0xF, 0xC, 0xFE330690u},      // others: their own enable
    };
    for (const auto &c : cases) {
        aed_set_ctrl(1, c.req, c.module);
        EXPECT_EQ(Reg(kAed + 0x214) & c.sel_mask, c.sel) << c.req;
        EXPECT_TRUE(Reg(c.out_reg) >> 31) << c.module;
        aed_set_ctrl(0, c.req, c.module);
        EXPECT_FALSE(Reg(c.out_reg) >> 31) << c.module;
    }
    // Counting writes in both banks is stricter than comparing values, because a write that
    // repeats the old value is caught as well.
    const unsigned before = model_->Bank(kAed).TotalWrites() + model_->Bank(0xFE330000u).TotalWrites();
    aed_set_ctrl(1, 3, 1);
    EXPECT_TRUE(kmxt::LogContains("unknown AED req_sel:3, module:1"));
    EXPECT_EQ(model_->Bank(kAed).TotalWrites() + model_->Bank(0xFE330000u).TotalWrites(), before);
}

// ---------------- PDM ----------------

constexpr uint32_t kPdmDevice = 4;  // capture id 20
// Capture ids are the device number plus 16, so 3 becomes 19.
constexpr uint32_t kLbDevice = 3;   // capture id 19

TEST_F(AudioCodecTest, PdmAt16kHzProgramsFiltersCountsAndClocks) {
    cvx_runtime *rt = nullptr;
    StreamConfig cfg;
    cfg.rate = 16000;
    ASSERT_EQ(Open(kPdmDevice, cfg, 0, &rt), 0);
    EXPECT_TRUE(kmxt::LogContains("bypass:0,dclk_idx:0,isLowPower:0,train_sample_count:18"));
    EXPECT_TRUE(kmxt::LogContains("cvx_pdm_ctrl:osr:192"));
    const uint32_t cic = Reg(kPdm + PDM_CIC);
    // The oversampling is 3.072 MHz / 16 kHz = 192, and the CIC stage takes an eighth of it: 192 /
    // 8 = 24.
    EXPECT_EQ(Field(cic, 15, 4), 24u);
    EXPECT_EQ(Field(cic, 31, 16), 0x8000u | pdm_gain_table[20][1]);  // gain row 20, column of 192
    EXPECT_EQ(Reg(kPdm + PDM_F1), 87u | 2u << 12 | 0x80010000u);
    EXPECT_EQ(Reg(kPdm + PDM_F2), 33u | 2u << 12 | 0x80000000u);
    EXPECT_EQ(Reg(kPdm + PDM_F3), 117u | 2u << 12 | 0x80010000u);
    EXPECT_EQ(Reg(kPdm + PDM_HPF), 0x800D8000u);
    // Every byte of the two count registers is 0x12 = 18, the train_sample_count in the log line
    // above.
    EXPECT_EQ(Reg(kPdm + PDM_CNT0), 0x12121212u);
    EXPECT_EQ(Reg(kPdm + PDM_CNT1), 0x12121212u);
    // Channels 0 and 1 appear twice, as 0x03 in the low byte and again in the byte above it; bit
    // 29 is set for samples narrower than 32 bits.
    EXPECT_EQ(Reg(kPdm + PDM_CTRL) & 0x3000FFFFu, 0x20000303u);  // not 32-bit, two channels
    // The RAM holds filter 1, filter 2 and filter 3 in that order.
    std::vector<uint32_t> want(lpf1_mode1, lpf1_mode1 + 87);
    // The lengths are those in the low bits of the three filter registers, 87 + 33 + 117 = 237
    // words. The corrupted-word test depends on this order.
    want.insert(want.end(), lpf2_osr192, lpf2_osr192 + 33);
    want.insert(want.end(), lpf3_mode1, lpf3_mode1 + 117);
    EXPECT_EQ(model_->PdmCoeffRam(), want);
    EXPECT_FALSE(kmxt::LogContains("FAILED coeff data verified wrong!"));
    // Startup clocked the microphones from the HiFi PLL.
    const uint32_t dclk = Reg(PDM_DCLK_CTRL0), sys = Reg(PDM_SYSCLK_CTRL0);
    // 589.824 MHz / 3.072 MHz = 192, and the divider field holds one less.
    EXPECT_EQ(dclk & 0xFFFFu, 191u);
    EXPECT_EQ(Field(dclk, 26, 24), 4u);
    EXPECT_EQ(sys & 0xFFFFu, 3u);  // 589.824 MHz / 133.33 MHz - 1
    EXPECT_EQ(dclk >> 31, 1u);
    EXPECT_EQ(sys >> 31, 1u);

    ASSERT_EQ(cvx_audiohal_start(rt), 0);
    EXPECT_EQ(Reg(kPdm + PDM_CTRL) & (1u << 31 | 1u << 17 | 1u << 16), 1u << 31 | 1u << 16);
    CloseStream(rt);
    EXPECT_EQ(Reg(kPdm + PDM_CTRL) >> 31, 0u);
    EXPECT_EQ(Reg(PDM_DCLK_CTRL0) >> 31, 0u);
    EXPECT_EQ(Reg(PDM_SYSCLK_CTRL0) >> 31, 0u);
}

TEST_F(AudioCodecTest, PdmRatesAndSampleWidths) {
    // With a fixed 3.072 MHz clock the oversampling falls as the rate rises: 8 kHz gives 384 and a
    // decimation of 48, 96 kHz gives 32 and 4. A refused rate returns -EINVAL, but a refused width
    // returns -1.
    const struct {
        uint32_t rate, bits;
        int ret;
        uint32_t decim;  // CIC decimation when it opened
        const char *log;
    } cases[] = {
        {8000, 16, 0, 48, "cvx_pdm_ctrl:osr:384"},
        {24000, 24, 0, 16, "cvx_pdm_ctrl:osr:128"},
        {48000, 32, 0, 8, "cvx_pdm_ctrl:osr:64"},
        {96000, 16, 0, 4, "cvx_pdm_ctrl:osr:32"},
        {44100, 16, -EINVAL, 0, "pdm_get_ors, Not support rate:44100"},
        {22050, 16, -EINVAL, 0, "Not support rate:22050"},
        {16000, 20, -1, 0, "invalid bit_depth: 20"},
        {16000, 8, -1, 0, "invalid bit_depth: 8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bits");
        kmxt::ClearLog();
        // Cleared so that a decimation left by the previous row cannot pass for this one.
        model_->SetReg(kPdm + PDM_CIC, 0);
        StreamConfig cfg;
        cfg.rate = c.rate;
        cfg.bits = c.bits;
        cvx_runtime *rt = nullptr;
        EXPECT_EQ(Open(kPdmDevice, cfg, c.bits == 24 ? 6 : 0, &rt), c.ret);
        EXPECT_TRUE(kmxt::LogContains(c.log));
        if (c.ret == 0) {
            EXPECT_EQ(Field(Reg(kPdm + PDM_CIC), 15, 4), c.decim);
            EXPECT_EQ(Field(Reg(kPdm + PDM_CTRL), 29, 29), c.bits != 32 ? 1u : 0u);
            CloseStream(rt);
        } else {
            EXPECT_EQ(rt, nullptr);
        }
    }
    EXPECT_EQ(kmxt::MemAreas(), 0);  // failed opens gave their rings back
}

TEST_F(AudioCodecTest, PdmChannelsFollowTheLanes) {
    // One bit per channel, up to eight: 6 channels give 0x3F, and 12 are cut to the same 0xFF as
    // 8. The register holds the mask twice, so 6 channels read 0x3F3F.
    const struct {
        uint32_t channels, bits;
    } cases[] = {{1, 0x1}, {2, 0x3}, {3, 0x7}, {6, 0x3F}, {8, 0xFF}, {12, 0xFF}};
    for (const auto &c : cases) {
        ASSERT_EQ(loopback_pdm_hw_params_set(0, c.channels, 16000, 16), 0);
        EXPECT_EQ(Reg(kPdm + PDM_CTRL) & 0xFFFFu, c.bits | c.bits << 8) << c.channels;
    }
    EXPECT_EQ(loopback_pdm_hw_params_set(0, 2, 44100, 16), -EINVAL);
    EXPECT_EQ(loopback_pdm_hw_params_set(1, 2, 16000, 16), -EINVAL);  // no PDM 1
    // An unknown clock index yields 0, so a caller must check the result before it divides by it.
    // Index 4 is half the clock of index 0, hence 96 and not 192 at 16 kHz.
    EXPECT_EQ(pdm_get_ors(7, 16000), 0u);
    EXPECT_TRUE(kmxt::LogContains("not support dclk:7"));
    EXPECT_EQ(pdm_get_ors(4, 16000), 96u);  // 1.536 MHz
}

TEST_F(AudioCodecTest, CorruptedCoefficientIsReportedAndThePrepareSucceeds) {
    // Filter 1 fills words 0 to 86, so word 90 is word 90 - 87 = 3 of filter 2. The model returns
    // it with all bits inverted, which is why the second message expects the complement.
    model_->SetPdmCoeffFault(90);
    cvx_runtime *rt = nullptr;
    StreamConfig cfg;
    cfg.rate = 16000;
    ASSERT_EQ(Open(kPdmDevice, cfg, 0, &rt), 0);
    EXPECT_TRUE(kmxt::LogContains("FAILED coeff data verified wrong!"));
    char want[48];
    std::snprintf(want, sizeof(want), "DDR COEFF = %x", lpf2_osr192[90 - 87]);
    EXPECT_TRUE(kmxt::LogContains(want));
    std::snprintf(want, sizeof(want), "Coeff = %x", ~lpf2_osr192[90 - 87]);
    EXPECT_TRUE(kmxt::LogContains(want));
}

TEST_F(AudioCodecTest, PdmWithoutDescriptionCannotOpen) {
    cvx_runtime *rt = nullptr;
    EXPECT_EQ(Open(6, {}, 0, &rt), -EINVAL);  // capture id 22: PDM 1
    EXPECT_TRUE(kmxt::LogContains("error:pdm id: 1"));
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

// ---------------- loopback ----------------

TEST_F(AudioCodecTest, LoopbackModesGiveTheChannelWordsAndSources) {
    // Mode 1 sets one channel bit in both words and mode 2 sets two, hence the endings 1 and 3.
    // The 6 in the second word is its source number in bits 24 to 20; the first word has source 0.
    const struct {
        uint32_t mode, datain, datalb;
    } cases[] = {
        {1, 0x00010001u, 0x00610001u},
        {2, 0x00010003u, 0x00610003u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Set before the open, because the channel words are programmed on the way to the prepared
        // stream.
        loopback_set_mode(c.mode);
        EXPECT_EQ(loopback_get_mode(), c.mode);
        kmxt::ClearLog();
        cvx_runtime *rt = nullptr;
        StreamConfig cfg;
        cfg.rate = 48000;
        ASSERT_EQ(Open(kLbDevice, cfg, 0, &rt), 0);
        EXPECT_EQ(Reg(kLb + LB_DATAIN), c.datain);
        EXPECT_EQ(Reg(kLb + LB_DATALB), c.datalb);
        EXPECT_EQ(Field(Reg(kLb + LB_DATAIN), 24, 20), 0u);
        EXPECT_EQ(Field(Reg(kLb + LB_DATALB), 24, 20), 6u);
        EXPECT_TRUE(kmxt::LogContains("datain src :tdmin_a reg val:0"));
        EXPECT_TRUE(kmxt::LogContains("datalb src :tdmin_lb reg val:6"));
        EXPECT_EQ(Field(Reg(kLb + LB_CTRL0), 15, 8), 31u);
        EXPECT_EQ(lb_dev_get_status(), 1);
        // Starting it starts TDM input A and the loopback input with it.
        ASSERT_EQ(cvx_audiohal_start(rt), 0);
        EXPECT_EQ(Reg(kLb + LB_CTRL0) >> 31, 1u);
        EXPECT_EQ(Reg(0xFE330300u) >> 31, 1u);
        EXPECT_EQ(Reg(0xFE3303C0u) >> 31, 1u);
        CloseStream(rt);
        // No stream of its own owns TDM input A here, so the loopback's close has to stop it and
        // clear its mask; otherwise it would keep running.
        EXPECT_EQ(lb_dev_get_status(), 0);
        EXPECT_EQ(Reg(kLb + LB_CTRL0) >> 31, 0u);
        EXPECT_EQ(Reg(0xFE330300u) >> 31, 0u);  // TDM input A off with the loopback
        EXPECT_EQ(Reg(0xFE330300u + TDMIN_MASK0), 0u);
    }
    // Unknown modes change nothing.
    loopback_set_mode(3);
    // The 2 comes from the last row of the table, so mode 3 was dropped and not stored.
    EXPECT_EQ(loopback_get_mode(), 2u);
}

TEST_F(AudioCodecTest, LoopbackSampleFormatsSetControlOne) {
    // Only 24-bit samples in format 6 differ: their lowest bit is 8 and the highest 31, which
    // leaves 31 - 8 + 1 = 24 bits. Format 5 carries the same width from bit 0, like the 16-bit and
    // 32-bit rows.
    const struct {
        uint32_t bits, format, type, lsb;
    } cases[] = {
        {24, 6, 4, 8},
        {24, 5, 0, 0},
        {16, 0, 0, 0},
        {32, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits format " + std::to_string(c.format));
        cvx_runtime *rt = nullptr;
        StreamConfig cfg;
        cfg.rate = 48000;
        cfg.bits = c.bits;
        ASSERT_EQ(Open(kLbDevice, cfg, c.format, &rt), 0);
        const uint32_t ctrl1 = Reg(kLb + LB_CTRL1);
        EXPECT_EQ(Field(ctrl1, 15, 13), c.type);
        EXPECT_EQ(Field(ctrl1, 7, 3), c.lsb);
        EXPECT_EQ(Field(ctrl1, 12, 8), 31u);
        CloseStream(rt);
    }
    cvx_runtime *rt = nullptr;
    StreamConfig cfg;
    cfg.bits = 20;
    // The loopback refuses 20 bits with -EINVAL, where the PDM open returns -1 for the same width.
    EXPECT_EQ(Open(kLbDevice, cfg, 0, &rt), -EINVAL);
}

TEST_F(AudioCodecTest, LoopbackBCannotOpen) {
    cvx_runtime *rt = nullptr;
    EXPECT_EQ(Open(11, {}, 0, &rt), -EINVAL);  // capture id 27
    // Open hands out the runtime only after a successful prepare, so null means the test has
    // nothing to close.
    EXPECT_EQ(rt, nullptr);
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

}  // namespace
