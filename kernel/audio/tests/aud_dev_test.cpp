// kmx_audio through its devices: the probe from the board description, the
// ioctl commands of "audio_input" and "audio_output" and their records, and
// the streams behind them on the FIFO model.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aud_board.h"

namespace {

// The driver's error codes have bit 31 set, so results are compared as 32-bit unsigned values; the
// cut drops whatever the upper half of the long holds after an ioctl.
uint32_t U(long ret) {
    return static_cast<uint32_t>(ret);
}

// ---------------- probe ----------------

struct ProbeCase {
    const char *name;
    BoardSpec board;
    bool bound;
    const char *log;
};

class AudioProbeTest : public AudioBoardTest, public ::testing::WithParamInterface<ProbeCase> {};

// The checks after Boot follow the row's flag. Those after Shutdown hold for every row, because a
// board that did not bind must leave nothing registered either.
TEST_P(AudioProbeTest, BindsFromTheBoard) {
    const ProbeCase &c = GetParam();
    Boot(c.board);
    EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
    EXPECT_EQ(kmxt::DeviceRegistered("audio_input"), c.bound);
    EXPECT_EQ(kmxt::DeviceRegistered("audio_output"), c.bound);
    EXPECT_EQ(kmxt::ProcExists("audio_input"), c.bound);
    EXPECT_EQ(kmxt::ProcExists("audio_output"), c.bound);
    for (int id : {16, 17, 18}) {
        EXPECT_EQ(kmxt::ModuleRegistered(id), c.bound) << id;
        if (c.bound) {
            EXPECT_EQ(kmxt::ModuleVersion(id), 20210827);
        }
    }
    if (c.bound) {
        EXPECT_NE(kmxt::ProcRead("audio_input").find("AUDIO"), std::string::npos);
        EXPECT_EQ(kmxt::ProcRead("audio_input"), kmxt::ProcRead("audio_output"));
    }
    Shutdown();
    EXPECT_FALSE(kmxt::DeviceRegistered("audio_input"));
    EXPECT_FALSE(kmxt::ProcExists("audio_output"));
    EXPECT_FALSE(kmxt::ModuleRegistered(16));
    if (c.bound) {
        EXPECT_TRUE(kmxt::LogContains("audio module exit successfully!"));
    }
}

// The last value of each board names an interrupt to leave out, nullptr for none. A board without
// the swap property or without GPIOs still binds, while one missing FIFO interrupt, of either
// direction, makes the whole probe fail.
const ProbeCase kProbeCases[] = {
    {"Full", {true, 1, true, nullptr}, true, "acodec_LR_swap=1"},
    {"NoSwapProperty", {false, 0, true, nullptr}, true, "Fail to read acodec_LR_swap, use default value 0"},
    {"NoGpios", {true, 0, false, nullptr}, true, "acodec_LR_swap=0"},
    {"NoSecondPlaybackIrq", {true, 0, true, "frddr_b"}, false, "get ddr irq failed"},
    {"NoFirstCaptureIrq", {true, 0, true, "toddr_a"}, false, "get ddr irq failed"},
};

INSTANTIATE_TEST_SUITE_P(Boards, AudioProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Round n makes the n-th allocation fail, and the loop ends with the first round in which the
// device appears, when n lies past the last allocation that matters. The limit of 200 only stops a
// start that would not bind at all, which the final check then reports.
TEST_F(AudioBoardTest, EveryFailedAllocationOfTheStartUnwinds) {
    bool bound = false;
    for (int n = 1; !bound && n < 200; n++) {
        kmxt::Reset();
        model_ = std::make_unique<AudioModel>();
        AddAudioBoard({});
        kmxt::FailAllocAt(n);
        ASSERT_EQ(kmxt::Load("kmx_audio"), 0) << n;
        // The injection is switched off before the checks and the unload, so that it hits nothing
        // but the start.
        kmxt::FailAllocAt(0);
        bound = kmxt::DeviceRegistered("audio_output");
        if (!bound) {
            EXPECT_FALSE(kmxt::DeviceRegistered("audio_input")) << n;
            EXPECT_FALSE(kmxt::ProcExists("audio_input")) << n;
            for (int id : {16, 17, 18})
                EXPECT_FALSE(kmxt::ModuleRegistered(id)) << n << " module " << id;
        }
        EXPECT_EQ(kmxt::Unload("kmx_audio"), 0);
        model_.reset();
        EXPECT_EQ(kmxt::LiveObjects(), 0) << n << ": " << kmxt::LiveObjectReport();
    }
    EXPECT_TRUE(bound);
}

// ---------------- commands ----------------

class AudioDevTest : public AudioBoardTest {
protected:
    void SetUp() override {
        AudioBoardTest::SetUp();
        Boot();
        ASSERT_GE(in_fd_, 0);
        ASSERT_GE(out_fd_, 0);
    }
};

struct BadOpen {
    const char *name;
    PcmCfg cfg;
};

// The values are device, flags, channels, rate, period size in frames and period count. The rows
// start from a two-channel 48 kHz stream of 4 periods of 256 frames and spoil it.
const BadOpen kBadOpens[] = {
    {"PeriodSizeZero", {0, 0, 2, 48000, 0, 4}},
    {"PeriodCountZero", {0, 0, 2, 48000, 256, 0}},
    {"NoChannels", {0, 0, 0, 48000, 256, 4}},
    // 2^24 channels: a 32 GiB ring, whose 32-bit size would wrap to 0.
    {"RingBytesWrap", {0, 0, 1u << 24, 48000, 256, 4}},
    {"MoreChannelsThanSlots", {0, 0, 33, 48000, 256, 4}},
    {"RateZero", {0, 0, 2, 0, 256, 4}},
    // 2^16 x 2^16 frames: a ring whose size and boundary pass 32 bits.
    {"RingPast32Bits", {0, 0, 2, 48000, 0x10000, 0x10000}},
    // Capture: loopback B, which has no description; playback: no device.
    {"DeviceWithoutInterface", {11, 0, 2, 48000, 256, 4}},
    // Five lanes of I2S on four: the interface cannot be programmed.
    {"TenChannelsOnFourLanes", {0, 0, 10, 48000, 256, 4}},
};

TEST_F(AudioDevTest, BadOpensFailWithTheDeviceCodeAndNoHandle) {
    for (const BadOpen &b : kBadOpens) {
        for (int fd : {in_fd_, out_fd_}) {
            // Starts at 1, so that the 0 expected below proves that the failed open cleared it.
            uint32_t handle = 1;
            long ret = PcmOpen(fd, b.cfg, &handle);
            EXPECT_EQ(U(ret), fd == in_fd_ ? 0xA0108006u : 0xA010800Cu) << b.name;
            EXPECT_EQ(handle, 0u) << b.name;
        }
    }
    // Nothing was left half open: both device 0 streams open now.
    uint32_t a = 0, b = 0;
    // A device number takes one stream at a time, so these opens would fail if a row had kept its
    // claim.
    EXPECT_EQ(PcmOpen(in_fd_, {}, &a), 0);
    EXPECT_EQ(PcmOpen(out_fd_, {}, &b), 0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
}

TEST_F(AudioDevTest, OneStreamPerDeviceNumberAndHandlesCloseOnce) {
    uint32_t h = 0, again = 0;
    ASSERT_EQ(PcmOpen(in_fd_, {}, &h), 0);
    EXPECT_EQ(U(PcmOpen(in_fd_, {}, &again)), 0xA0108006u);
    // Another file cannot open it either, nor use or close this handle.
    int other = kmxt::Open("audio_input");
    ASSERT_GE(other, 0);
    EXPECT_EQ(U(PcmOpen(other, {}, &again)), 0xA0108006u);
    EXPECT_EQ(U(PcmClose(other, h)), 0xA0108003u);
    audio_pcm_rw_arg rd{h, UserAddr(), 64};
    EXPECT_EQ(U(kmxt::Ioctl(other, AUDIO_IOC_PCM_READ, &rd)), 0xA0108003u);
    EXPECT_EQ(PcmClose(in_fd_, h), 0);
    EXPECT_EQ(U(PcmClose(in_fd_, h)), 0xA0108003u);
    EXPECT_EQ(U(PcmClose(in_fd_, 0)), 0xA0108003u);
    // Free again: the other file gets it; closing that file closes it.
    ASSERT_EQ(PcmOpen(other, {}, &h), 0);
    // The file is released with h still open on it; the next open succeeds only if the release
    // closed that stream.
    EXPECT_EQ(kmxt::Release(other), 0);
    EXPECT_EQ(PcmOpen(in_fd_, {}, &h), 0);
}

TEST_F(AudioDevTest, BaseUpperCasesLettersUpToTheFirstZero) {
    struct Case {
        // Both arrays hold 20 characters and need no terminator: short rows are padded with zeros,
        // and the last row fills all 20, so the conversion has to stop at the field's end.
        const char in[20];
        const char out[20];
    } cases[] = {
        {"aBc-9z_q", "ABC-9Z_Q"},
        {{'m', 'i', 'x', 0, 'l', 'o', 'w'}, {'M', 'I', 'X', 0, 'l', 'o', 'w'}},
        {{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'z'},
         {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
          'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'Z'}},
    };
    for (const Case &c : cases) {
        audio_base_arg a;
        std::memcpy(a.text, c.in, sizeof(a.text));
        EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_BASE, &a), 0);
        EXPECT_EQ(std::memcmp(a.text, c.out, sizeof(a.text)), 0) << c.out;
    }
}

// An unknown command is no error here: it returns 0, logs its code in hex and must leave the
// caller's record untouched, which the 0xA5 fill makes visible.
TEST_F(AudioDevTest, CodesOfTheOtherDeviceAreUnknown) {
    struct Case {
        bool on_output;
        uint32_t cmd;
    } cases[] = {
        {true, AUDIO_IOC_PCM_READ},   {true, AUDIO_IOC_DELAY}, {true, AUDIO_IOC_SET_LB_MODE},
        {false, AUDIO_IOC_PCM_WRITE}, {false, AUDIO_IOC_BASE}, {false, AUDIO_IOC_MUTE_PA},
        {false, 0xC0044177u},
    };
    for (const Case &c : cases) {
        kmxt::ClearLog();
        uint8_t rec[48];
        std::memset(rec, 0xA5, sizeof(rec));
        EXPECT_EQ(kmxt::Ioctl(c.on_output ? out_fd_ : in_fd_, c.cmd, rec), 0);
        char text[40];
        std::snprintf(text, sizeof(text), "unknown cmd=%x", c.cmd);
        EXPECT_TRUE(kmxt::LogContains(text)) << text;
        for (uint8_t b : rec)
            ASSERT_EQ(b, 0xA5);
    }
}

TEST_F(AudioDevTest, VolumeLoopbackModeAndPowerAmplifier) {
    // Device 0 keeps its volume whatever is sent to device 1, where a set returns 0 without effect
    // and a get yields -1. The get works through the capture file too.
    audio_volume_arg v{0, 9};
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_SET_VOLUME, &v), 0);
    v = {0, 0};
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_GET_VOLUME, &v), 0);
    EXPECT_EQ(v.volume, 9);
    v = {1, 3};
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_SET_VOLUME, &v), 0);  // device 1: nothing
    v = {1, 0};
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_GET_VOLUME, &v), 0);
    EXPECT_EQ(v.volume, -1);
    v = {0, 0};
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_GET_VOLUME, &v), 0);
    EXPECT_EQ(v.volume, 9);

    // Mode 3 is refused with a log line although the call returns 0. The variable still holds 3
    // afterwards, so the 1 read back comes from the driver, which kept its earlier mode.
    uint32_t mode = 3;
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_SET_LB_MODE, &mode), 0);
    EXPECT_TRUE(kmxt::LogContains("unknown lb_mode=3"));
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_GET_LB_MODE, &mode), 0);
    EXPECT_EQ(mode, 1u);
    mode = 2;
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_SET_LB_MODE, &mode), 0);
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_GET_LB_MODE, &mode), 0);
    EXPECT_EQ(mode, 2u);

    // The first playback open un-mutes the amplifier of the swap value (0).
    EXPECT_EQ(kmxt::GpioValue(kAudioNode, "avout_mute"), -1);
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    // The line reads -1 until something sets it. The open drives it to 1 and the mute command to
    // 0, while hp_mute, not selected by the swap value, stays at -1.
    EXPECT_EQ(kmxt::GpioValue(kAudioNode, "avout_mute"), 1);
    uint32_t mute = 1;
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_MUTE_PA, &mute), 0);
    EXPECT_EQ(kmxt::GpioValue(kAudioNode, "avout_mute"), 0);
    EXPECT_EQ(kmxt::GpioValue(kAudioNode, "hp_mute"), -1);
}

TEST_F(AudioDevTest, CompressorSwitchAppliesToLaterPlaybackOpens) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    uint32_t on = 1;
    ASSERT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_DRC, &on), 0);
    EXPECT_FALSE(kmxt::LogContains("effect_init"));  // the open stream keeps its set-up
    ASSERT_EQ(PcmClose(out_fd_, h), 0);
    // Reopening picks up the switch. The set-up shows right after the open, but the switched-in
    // block is checked only once a write of half a ring has started playback.
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    EXPECT_TRUE(kmxt::LogContains("effect_init, "));
    EXPECT_EQ(model_->Reg(0xFE33201Cu) & 1u, 1u);                    // full-band compressor on
    ASSERT_EQ(Rw(out_fd_, h, 512 * 4), 512 * 4);                     // starts playback
    EXPECT_EQ(model_->Reg(0xFE33220Cu) & 0x80000007u, 0x80000007u);  // block switched in
    ASSERT_EQ(PcmClose(out_fd_, h), 0);
    // Only the first byte counts: 0x100 switches it off.
    uint32_t off = 0x100;
    ASSERT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_DRC, &off), 0);
    // The message of the earlier open would still match otherwise.
    kmxt::ClearLog();
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    EXPECT_FALSE(kmxt::LogContains("effect_init"));
}

// ---------------- streams ----------------

TEST_F(AudioDevTest, WriteMovesWholeFramesOnly) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    // Two 16-bit channels make a frame of 4 bytes. Of 7 bytes one frame is taken and 3 bytes are
    // left over; 3 bytes hold no frame, which is an error and not a write of 0.
    EXPECT_EQ(Rw(out_fd_, h, 7), 4);
    EXPECT_EQ(U(Rw(out_fd_, h, 3)), 0xA0108003u);  // no whole frame
}

TEST_F(AudioDevTest, UnderrunWithoutRecoveryIsReturned) {
    for (bool recover : {false, true}) {
        uint32_t h = 0;
        PcmCfg c;
        c.flags = recover ? 0 : AUDIO_PCM_NO_RECOVER;
        ASSERT_EQ(PcmOpen(out_fd_, c, &h), 0);
        // Half a ring starts playback; then nothing more comes in time.
        ASSERT_EQ(Rw(out_fd_, h, 512 * 4), 512 * 4);
        // Far more time than half a ring takes to play, so the stream has run dry by the next
        // write. With recovery that write still takes all its 1024 bytes; with
        // AUDIO_PCM_NO_RECOVER the caller gets the error code.
        Run(100);
        long ret = Rw(out_fd_, h, 256 * 4);
        if (recover)
            EXPECT_EQ(ret, 256 * 4);
        else
            EXPECT_EQ(U(ret), 0xA0108040u);
        EXPECT_EQ(PcmClose(out_fd_, h), 0);
    }
}

TEST_F(AudioDevTest, ClosingPlaybackPlaysOutAFullRingOfSilence) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(out_fd_, {}, &h), 0);
    const uint32_t bytes = 1024 * 4;  // one ring
    // The values run from 1 to 251 and skip 0, so data cannot pass for the silence after it. The
    // pattern's length of 251 does not divide the ring, so a shifted copy would show too.
    for (uint32_t i = 0; i < bytes; i++)
        User()[i] = static_cast<uint8_t>(i % 251 + 1);
    ASSERT_EQ(Rw(out_fd_, h, bytes), static_cast<long>(bytes));
    ASSERT_EQ(PcmClose(out_fd_, h), 0);
    const std::vector<uint8_t> &played = model_->Played(0);
    ASSERT_GE(played.size(), 2u * bytes);
    EXPECT_EQ(std::memcmp(played.data(), User(), bytes), 0);
    for (uint32_t i = bytes; i < 2 * bytes; i++)
        ASSERT_EQ(played[i], 0) << i;
}

TEST_F(AudioDevTest, TimestampSplitsMicroseconds) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(in_fd_, {}, &h), 0);
    // 3600000123 us are 3600 s and 123 us. The fields of the record start at 1, so the 0 in avail
    // has to be written as well; the stream has not started yet.
    kmxt::SetTimeUs(3600000123ull);
    audio_htimestamp_arg t{h, 1, 1, 1};
    EXPECT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_HTIMESTAMP, &t), 0);
    EXPECT_EQ(t.sec, 3600u);
    EXPECT_EQ(t.usec, 123u);
    EXPECT_EQ(t.avail, 0u);
    // An unknown handle gives the usual handle code, but the playback file refuses the command
    // itself with -1, unlike the unknown commands above, which return 0.
    t = {h + 100, 0, 0, 0};
    EXPECT_EQ(U(kmxt::Ioctl(in_fd_, AUDIO_IOC_HTIMESTAMP, &t)), 0xA0108003u);
    EXPECT_EQ(kmxt::Ioctl(out_fd_, AUDIO_IOC_HTIMESTAMP, &t), -1);
}

TEST_F(AudioDevTest, CaptureDelayNonBlockingAndBadBuffers) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(in_fd_, {}, &h), 0);
    audio_wait_arg w{h, 0};
    ASSERT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_WAIT_TIME, &w), 0);
    // The delay command starts the stream; nothing is captured yet.
    audio_delay_arg d{h, 99};
    ASSERT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_DELAY, &d), 0);
    EXPECT_EQ(d.delay, 0u);
    EXPECT_EQ(U(Rw(in_fd_, h, 1024)), 0xA010800Eu);
    Run(12);  // two periods
    ASSERT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_DELAY, &d), 0);
    EXPECT_GE(d.delay, 256u);
    // A buffer the user copy cannot reach moves nothing and keeps the data.
    EXPECT_EQ(RwAt(in_fd_, h, 0x1000, 1024), -14);
    // This buffer starts 512 bytes before the end of the user area, so only half of the 1024 bytes
    // fit. It fails with -EFAULT (-14) like the wholly bad address, with no partial count.
    EXPECT_EQ(RwAt(in_fd_, h, UserAddr(kUserBytes - 512), 1024), -14);
    EXPECT_EQ(Rw(in_fd_, h, 1024), 1024);
    // Blocking again: a read waits for the next period.
    w.ms = -1;
    ASSERT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_WAIT_TIME, &w), 0);
    // 4096 bytes are 1024 frames, a full ring and more than the earlier run left behind, so this
    // read cannot finish without waiting.
    EXPECT_EQ(Rw(in_fd_, h, 4096), 4096);
}

TEST_F(AudioDevTest, ReadOnPlaybackHandleAndWriteOnCaptureHandle) {
    uint32_t in = 0, out = 0;
    ASSERT_EQ(PcmOpen(in_fd_, {}, &in), 0);
    ASSERT_EQ(PcmOpen(out_fd_, {}, &out), 0);
    // Handles are per file: the other device's file does not hold them.
    EXPECT_EQ(U(Rw(in_fd_, out, 64)), 0xA0108003u);
    // The check relies on the two devices giving out different handle values: an equal one would
    // find the file's own stream.
    EXPECT_EQ(U(Rw(out_fd_, in, 64)), 0xA0108003u);
}

TEST_F(AudioDevTest, CloseWhileAnotherThreadReadsTheHandle) {
    uint32_t h = 0;
    ASSERT_EQ(PcmOpen(in_fd_, {}, &h), 0);
    audio_wait_arg w{h, 30};
    ASSERT_EQ(kmxt::Ioctl(in_fd_, AUDIO_IOC_WAIT_TIME, &w), 0);
    // The reader runs on the wall clock, where no period comes: it waits
    // out its time-out with or without its handle closed under it.
    long got = 0;
    std::thread reader([&] { got = Rw(in_fd_, h, 1024); });
    // Gives the reader time to enter its 30 ms wait. It may still start late and find the handle
    // gone, so two results are accepted below: -5 for the time-out and the handle code for a close
    // that came first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(PcmClose(in_fd_, h), 0);
    reader.join();
    EXPECT_TRUE(got == -5 || U(got) == 0xA0108003u) << got;
    // The last holder closed the stream: the device number is free again.
    EXPECT_EQ(U(PcmClose(in_fd_, h)), 0xA0108003u);
    uint32_t again = 0;
    EXPECT_EQ(PcmOpen(in_fd_, {}, &again), 0);
    // A new value keeps a stale h from reaching the new stream.
    EXPECT_NE(again, h);
}

}  // namespace
