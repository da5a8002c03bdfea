// Post-processing channels on the simulated media library: which channels a
// configuration enables, the sizes and rates of their frames, rotation and
// lens correction as the library holds them, and a stop that waits for the
// frames still held.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "video_fixture.h"

namespace {

using videotest::CallIndex;
using videotest::CallsOf;
using Lines = std::vector<std::string>;

// Drives the IPC_PPU calls against the simulated library and checks both sides: what the calls
// return and deliver, and which library calls they made, in which order. A test that needs its own
// configuration edits the fixture's cap and video before BringUp, then reads frames through Take
// or inspects the lens record through Ldc and its word readers. A frame obtained must be released
// on the same group and channel, because a stop waits for it. The later tests cover stops with
// frames held, refused calls, a start that fails halfway, and earlier pipeline stages going down
// under a running channel.
class Ppu : public videotest::VideoPipeline {
protected:
    // Frames of one channel over a window: their sizes, and the rate at which
    // the channel produced them (frame numbers over media-clock time, so that
    // frames a slow reader missed still count).
    struct Sample {
        unsigned frames = 0, width = 0, height = 0, stride = 0, bytes = 0;
        double fps = 0;
    };
    // Polls the channel, releasing each frame as soon as its header is noted, so the reader never
    // holds back a stop or starves the queue. Size, stride and bytes are those of the last frame
    // counted; a channel that delivers nothing gives a Sample of zeros.
    static Sample Take(int g, int c, std::chrono::milliseconds window) {
        Sample s;
        unsigned skip = 2;  // pictures queued before the window began
        uint32_t firstRef = 0, lastRef = 0;
        uint64_t firstPts = 0, lastPts = 0;
        ipctest::StdoutCapture quiet;
        auto end = std::chrono::steady_clock::now() + window;
        // A short window is stretched until two frames have been counted, since a rate needs two
        // points. Callers may therefore pass 150 ms and still get a usable size.
        while (std::chrono::steady_clock::now() < end || s.frames < 2) {
            IPC_VIDEO_FRAME_S f;
            unsigned bytes = IPC_PPU_GetFrame(g, c, &f);
            if (bytes == 0) {
                // The limit is tested only when no frame came, 20 s past the window, so a slow
                // channel still gets to finish its two frames.
                if (std::chrono::steady_clock::now() > end + std::chrono::seconds(20))
                    break;  // against a hang: the channel delivers nothing
                continue;
            }
            if (skip > 0) {
                skip--;
                IPC_PPU_ReleaseFrame(g, c, &f);
                continue;
            }
            // The rate is measured from the first counted frame, not from the start of the window,
            // so the time spent waiting for it does not lower the result.
            if (s.frames++ == 0) {
                firstRef = f.u32TimeRef;
                firstPts = f.u64PTS;
            }
            lastRef = f.u32TimeRef;
            lastPts = f.u64PTS;
            s.width = f.u32Width;
            s.height = f.u32Height;
            s.stride = f.u32Stride[0];
            s.bytes = bytes;
            IPC_PPU_ReleaseFrame(g, c, &f);
        }
        // Leaves fps at 0 when fewer than two distinct times were seen, which avoids a division by
        // zero. Numbers 10 to 40 over 1,000,000 units of PTS give 30 * 1e6 / 1e6 = 30 fps.
        if (lastPts > firstPts)
            s.fps = (lastRef - firstRef) * 1e6 / static_cast<double>(lastPts - firstPts);
        return s;
    }
    // The band still tells the configured rates apart: 15 accepts 7.5 to 21, which shuts out the
    // sensor's 30, and 10 accepts 5 to 14, which shuts out 15.
    static void ExpectRate(const Sample &s, double fps) {
        // Generous: on a loaded machine single pictures come late.
        EXPECT_GT(s.fps, fps * 0.5);
        EXPECT_LT(s.fps, fps * 1.4);
    }
    // The record is filled with 0xee first, so a word the library leaves unwritten reads
    // 0xeeeeeeee and cannot pass for an expected 0.
    static VXI_PPU_LDC_ATTR_S Ldc(int g, int c) {
        VXI_PPU_LDC_ATTR_S a;
        memset(&a, 0xee, sizeof(a));
        EXPECT_EQ(VXI_PPU_GetChnLDCAttr(g, c, &a), 0);
        return a;
    }
    // The index counts 32-bit words from the start of the record, and Float uses the same count.
    // Nothing checks it against the record's size, so a new index must lie inside the structure.
    static uint32_t Word(const VXI_PPU_LDC_ATTR_S &a, int i) {
        uint32_t w;
        memcpy(&w, reinterpret_cast<const uint32_t *>(&a) + i, sizeof(w));
        return w;
    }
    static float Float(const VXI_PPU_LDC_ATTR_S &a, int i) {
        float f;
        memcpy(&f, reinterpret_cast<const uint32_t *>(&a) + i, sizeof(f));
        return f;
    }
    // Counts doubles from word 40, two words each: index 8 starts at word 56, index 11 at word 62.
    // Copying the bytes keeps the read valid even where the record is aligned only for 32-bit
    // words.
    static double Double(const VXI_PPU_LDC_ATTR_S &a, int i) {
        double d;
        memcpy(&d, reinterpret_cast<const uint32_t *>(&a) + 40 + 2 * i, sizeof(d));
        return d;
    }
};

TEST_F(Ppu, EnabledChannelsDeliverFramesAtTheirSizesAndRates) {
    cap.u8VoutEnable = 1;
    video.astStream[0].u32Framerate = 15;
    ASSERT_TRUE(BringUp());
    // Reads 1 for a running channel and 0 for one this configuration leaves off. The -1 seen in
    // other tests means the module is not initialised at all.
    for (int c = 0; c < 6; c++)
        EXPECT_EQ(IPC_PPU_GetChnStatus(0, c), c == 0 || c == 2 || c == 3 ? 1 : 0) << c;
    EXPECT_EQ(IPC_PPU_GetChnStatus(1, 2), 0);  // sensor 1 is not in use

    struct Case {
        int c;
        unsigned w, h;
        double fps;
    } cases[] = {
        {0, 1280, 720, 30},   // analytics: the ISP channel's NNSize picture at the sensor's rate
        {2, 1920, 1080, 15},  // main: the main stream's size and rate
        {3, 640, 360, 10},    // display: the output's picture, at its lower rate
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("channel " + std::to_string(k.c));
        Sample s = Take(0, k.c, std::chrono::milliseconds(2000));
        // Stops here if too few frames came; the size checks below would otherwise only compare
        // against the zeros of an empty Sample.
        ASSERT_GE(s.frames, 2u);
        EXPECT_EQ(s.width, k.w);
        EXPECT_EQ(s.height, k.h);
        EXPECT_EQ(s.stride, k.w);
        // One full-size luma plane plus chroma at half that amount: 1280 * 720 * 3 / 2 = 1382400
        // bytes.
        EXPECT_EQ(s.bytes, k.w * k.h * 3 / 2);
        ExpectRate(s, k.fps);
        unsigned w = 0, h = 0;
        ASSERT_EQ(IPC_PPU_GetChnSize(0, k.c, &w, &h), 0);
        if (k.c != 0) {  // the analytics channel's table size follows its source
            EXPECT_EQ(w, k.w);
            EXPECT_EQ(h, k.h);
        }
    }

    // A new rate of the main channel.
    ASSERT_EQ(IPC_PPU_SetFrameRate(0, 2, 5), 0);
    ExpectRate(Take(0, 2, std::chrono::milliseconds(2000)), 5);
}

TEST_F(Ppu, EachSensorHasItsOwnGroup) {
    videotest::TwoSensors(cap, video);
    // Moves the analytics channel to group 1, so channel 0 is off in group 0 and on in group 1.
    cap.u32AlarmViDev = 1;
    video.astStream[2].u32Resolution = IPC_VIDEO_RES_720P;
    ASSERT_TRUE(BringUp());
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 0), 0);  // analytics on sensor 1 only
    EXPECT_EQ(IPC_PPU_GetChnStatus(1, 0), 1);
    // The whole list is compared, so an extra bind or another order fails too. Both halves of a
    // line carry the same group and channel.
    EXPECT_EQ(CallsOf({"VXI_SYS_Bind"}),
              (Lines{"VXI_SYS_Bind 7 0 2 8 0 2", "VXI_SYS_Bind 7 1 0 8 1 0", "VXI_SYS_Bind 7 1 2 8 1 2"}));
    Sample s = Take(1, 2, std::chrono::milliseconds(500));
    EXPECT_EQ(s.width, 1280u);
    EXPECT_EQ(s.height, 720u);
    s = Take(0, 2, std::chrono::milliseconds(500));
    EXPECT_EQ(s.width, 1920u);

    // The stop runs group 0, then group 1, each channel unbound.
    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_PPU_UnInit(), 0);
    }
    EXPECT_EQ(CallsOf({"VXI_SYS_UnBind"}), (Lines{"VXI_SYS_UnBind 7 0 2 8 0 2", "VXI_SYS_UnBind 7 1 0 8 1 0",
                                                  "VXI_SYS_UnBind 7 1 2 8 1 2"}));
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), -1);
}

TEST_F(Ppu, RotationAndLensCorrectionReachTheLibrary) {
    struct Case {
        const char *sns;
        unsigned res;
        int ldc, level, rotate;
        // Differs from the rotate asked for when the turn is refused: the first row asks for 1 and
        // keeps 0, with the frames still 1920 by 1080.
        int code;                                   // rotation code kept
        unsigned w, h;                              // frames after it
        uint32_t enable, angle, mode, ratio, user;  // words 0, 14, 11, 7, 242
        float zoom;                                 // words 16 and 17
        double fx, last;                            // first and last calibration value; 0: none
        // The number of calibration values differs by row, so the last one sits at 8 or 11. Rows
        // without calibration use 0, which reads the first value again.
        int lastIndex;
        const char *message;
    } cases[] = {
        // A quarter turn of 1080 lines does not fit whole blocks: refused.
        {"IMX307", IPC_VIDEO_RES_1080P, 0, 0, 1, 0, 1920, 1080, 0, 0, 4, 0, 0, 1.0f, 0, 0, 0, nullptr},
        {"IMX307", IPC_VIDEO_RES_1080P, 0, 0, 2, 2, 1920, 1080, 1, 180, 4, 0, 0, 1.0f, 0, 0, 0, nullptr},
        {"IMX307", IPC_VIDEO_RES_720P, 0, 0, 1, 1, 720, 1280, 1, 90, 4, 0, 0, 1.0f, 0, 0, 0, nullptr},
        {"IMX307", IPC_VIDEO_RES_720P, 0, 0, 3, 3, 720, 1280, 1, 270, 4, 0, 0, 1.0f, 0, 0, 0, nullptr},
        {"IMX307", IPC_VIDEO_RES_720P, 1, 0, 0, 0, 1280, 720, 1, 0, 0, 120, 1, 1.0f, 1759.31407,
         3.60954944e-05, 8, nullptr},
        {"IMX307", IPC_VIDEO_RES_1080P, 2, 3, 2, 2, 1920, 1080, 1, 180, 0, 120, 0, 1.7f, 2624.78632,
         0.00228178, 8, nullptr},
        {"GC4653", IPC_VIDEO_RES_4M, 1, 0, 0, 0, 2560, 1440, 1, 0, 0, 120, 1, 1.0f, 3210.55665, 45.8303326,
         11, nullptr},
        // No calibration for D1: only the turn.
        {"IMX307", IPC_VIDEO_RES_D1, 1, 0, 2, 2, 704, 576, 1, 180, 4, 120, 0, 1.0f, 0, 0, 0,
         "ppu resolution (704, 576) not support"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.sns) + " res " + std::to_string(k.res) + " ldc " + std::to_string(k.ldc) +
                     " rotate " + std::to_string(k.rotate));
        // Each row needs a fresh library and configuration, since the row before changed the
        // sensor name, the resolution and the lens record.
        VXI_SIM_Reset();
        videotest::OneSensor(cap, video);
        strcpy(video.astVin[0].szSnsType, k.sns);
        video.astStream[0].u32Resolution = k.res;
        ASSERT_TRUE(BringUp());
        std::string log;
        {
            ipctest::StdoutCapture out;
            EXPECT_EQ(IPC_PPU_SetDewarpAttr(0, k.ldc, k.level, k.rotate), 0);
            log = out.Take();
        }
        EXPECT_EQ(IPC_PPU_GetChnRotate(0, 2), k.code);
        if (k.message) {
            EXPECT_NE(log.find(k.message), std::string::npos) << log;
        }
        VXI_PPU_LDC_ATTR_S a = Ldc(0, 2);
        unsigned iw = 0, ih = 0;
        // The input size stays unturned while the output size follows the rotation: 720P with a
        // quarter turn keeps 1280 by 720 in words 3 and 4 and has 720 by 1280 in words 9 and 10.
        IPC_VIDEO_GetResolution(k.res, &iw, &ih);
        EXPECT_EQ(Word(a, 0), k.enable);
        EXPECT_EQ(Word(a, 3), iw);
        EXPECT_EQ(Word(a, 4), ih);
        EXPECT_EQ(Word(a, 9), k.w);
        EXPECT_EQ(Word(a, 10), k.h);
        EXPECT_EQ(Word(a, 14), k.angle);
        EXPECT_EQ(Word(a, 11), k.mode);
        EXPECT_EQ(Word(a, 7), k.ratio);
        EXPECT_EQ(Word(a, 242), k.user);
        EXPECT_EQ(Float(a, 15), 1.0f);
        EXPECT_FLOAT_EQ(Float(a, 16), k.zoom);
        EXPECT_FLOAT_EQ(Float(a, 17), k.zoom);
        EXPECT_EQ(Double(a, 0), k.fx);
        EXPECT_EQ(Double(a, k.lastIndex), k.last);
        // Holds the last column, not the width: 719 for a picture 720 wide. Word 193 does the same
        // for the lines.
        EXPECT_EQ(Word(a, 191), k.w - 1);
        EXPECT_EQ(Word(a, 193), k.h - 1);
        EXPECT_EQ(Word(a, 198), 32u);
        EXPECT_EQ(Word(a, 243), 16u);
        Sample s = Take(0, 2, std::chrono::milliseconds(150));
        EXPECT_EQ(s.width, k.w);
        EXPECT_EQ(s.height, k.h);
        StopAll();
    }
}

TEST_F(Ppu, TurnedParentTurnsItsDisplayChannel) {
    cap.u8VoutEnable = 1;
    video.astStream[0].u32Resolution = IPC_VIDEO_RES_720P;
    ASSERT_TRUE(BringUp());
    // The turn is set for the group, with no channel named; the display channel 3 has to follow
    // its parent, so 640 by 360 becomes 360 by 640.
    ASSERT_EQ(IPC_PPU_SetDewarpAttr(0, 0, 0, 1), 0);
    VXI_PPU_EXT_CHN_ATTR_S ext;
    ASSERT_EQ(VXI_PPU_GetExtChnAttr(0, 3, &ext), 0);
    EXPECT_EQ(ext.u32Width, 360u);
    EXPECT_EQ(ext.u32Height, 640u);
    // Turning again keeps it turned once, not back.
    ASSERT_EQ(IPC_PPU_SetDewarpAttr(0, 0, 0, 1), 0);
    ASSERT_EQ(VXI_PPU_GetExtChnAttr(0, 3, &ext), 0);
    EXPECT_EQ(ext.u32Width, 360u);
    unsigned w = 0, h = 0;
    ASSERT_EQ(IPC_PPU_GetChnSize(0, 3, &w, &h), 0);
    EXPECT_EQ(w, 360u);
    EXPECT_EQ(h, 640u);
    // Its frames are described as the turned picture they are.
    Sample s = Take(0, 3, std::chrono::milliseconds(300));
    EXPECT_EQ(s.width, 360u);
    EXPECT_EQ(s.height, 640u);
    EXPECT_EQ(s.stride, 360u);
    // Turned back: the display size again.
    ASSERT_EQ(IPC_PPU_SetDewarpAttr(0, 0, 0, 0), 0);
    s = Take(0, 3, std::chrono::milliseconds(300));
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 360u);
}

TEST_F(Ppu, StopWaitsForTheFrameStillHeld) {
    ASSERT_TRUE(BringUp());
    IPC_VIDEO_FRAME_S held;
    unsigned bytes = 0;
    {
        ipctest::StdoutCapture quiet;
        // A call may find no picture ready and return 0, hence the repeated tries.
        for (int i = 0; i < 100 && bytes == 0; i++)
            bytes = IPC_PPU_GetFrame(0, 2, &held);
    }
    ASSERT_GT(bytes, 0u);
    std::atomic<bool> stopped{false};
    ipctest::StdoutCapture out;  // one capture for both threads
    std::thread stopper([&] {
        IPC_PPU_Stop(0, 2);
        stopped = true;
    });
    // Once the stop is under way no new frame is handed out.
    IPC_VIDEO_FRAME_S other;
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Frames won before the stop takes effect are given back at once; one kept here would hold
        // up the stop as well and spoil the check on the first.
        while (IPC_PPU_GetFrame(0, 2, &other) != 0 && std::chrono::steady_clock::now() < end)
            IPC_PPU_ReleaseFrame(0, 2, &other);
        EXPECT_NE(out.Take().find("ppu chn stop"), std::string::npos);
    }
    EXPECT_FALSE(stopped.load());
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), 1);
    // This must come before the join, as the stopper is waiting for this very frame. A stop whose
    // frame is not returned in time gives up with -1 and leaves the channel running.
    EXPECT_EQ(IPC_PPU_ReleaseFrame(0, 2, &held), 0);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), 0);
    int released = CallIndex("VXI_PPU_ReleaseChnFrame 0 2");
    int unbound = CallIndex("VXI_SYS_UnBind 7 0 2 8 0 2");
    // The index is negative when the call was never made, so this is settled before the order is
    // compared: the library must have its frame back before the channel is unbound.
    ASSERT_GE(released, 0);
    EXPECT_GT(unbound, released);
    // A new start hands frames out again.
    ASSERT_EQ(IPC_PPU_Start(0, 2), 0);
    bytes = 0;
    for (int i = 0; i < 100 && bytes == 0; i++)
        bytes = IPC_PPU_GetFrame(0, 2, &other);
    EXPECT_EQ(bytes, 1920u * 1080 * 3 / 2);
    IPC_PPU_ReleaseFrame(0, 2, &other);
}

TEST_F(Ppu, ManyReadersAndAStop) {
    ASSERT_TRUE(BringUp());
    std::atomic<bool> run{true};
    std::atomic<int> outstanding{0};
    std::vector<std::thread> readers;
    ipctest::StdoutCapture quiet;  // one capture for every thread
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            // Readers keep asking after the stop and simply get 0 until run is cleared, so the
            // stop is tested against callers that do not cooperate.
            while (run) {
                IPC_VIDEO_FRAME_S f;
                if (IPC_PPU_GetFrame(0, 2, &f) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                outstanding++;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Counted down before the release on purpose. The other way round, the stop could
                // return between the two steps and the check would see a frame that was already
                // back.
                outstanding--;
                IPC_PPU_ReleaseFrame(0, 2, &f);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(IPC_PPU_Stop(0, 2), 0);
    // Every frame handed out before the stop came back before the unbind.
    EXPECT_EQ(outstanding.load(), 0);
    run = false;
    for (auto &t : readers)
        t.join();
}

TEST_F(Ppu, CallsOutOfOrderOrOutOfRange) {
    ipctest::StdoutCapture out;
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), -1);
    EXPECT_EQ(IPC_PPU_GetChnRotate(0, 2), 0);
    EXPECT_EQ(IPC_PPU_Init(&cap, nullptr), -1);
    // Taking down a module that was never started counts as success and only logs a message.
    EXPECT_EQ(IPC_PPU_UnInit(), 0);
    std::string log = out.Take();
    for (const char *m : {"ppu chn not init", "pstVideoCfg null", "ppu chn is not init !"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;

    ASSERT_TRUE(BringUp());
    ipctest::StdoutCapture out2;
    IPC_VIDEO_FRAME_S f;
    unsigned w, h;
    // Groups 0 and 1 and channels 0 to 5 are in range, so 2 and 6 are the first values past each
    // end.
    EXPECT_EQ(IPC_PPU_GetFrame(2, 0, &f), 0u);
    EXPECT_EQ(IPC_PPU_GetFrame(0, 6, &f), 0u);
    EXPECT_EQ(IPC_PPU_GetFrame(0, 2, nullptr), 0u);
    EXPECT_EQ(IPC_PPU_GetFrame(0, 1, &f), 0u);
    EXPECT_EQ(IPC_PPU_ReleaseFrame(0, 1, &f), -1);
    EXPECT_EQ(IPC_PPU_Start(-1, 0), -1);
    // Starting or stopping a disabled channel succeeds with a log line, whereas reading its size
    // or releasing a frame on it is an error.
    EXPECT_EQ(IPC_PPU_Start(0, 1), 0);  // disabled: nothing to start
    EXPECT_EQ(IPC_PPU_Stop(0, 4), 0);
    EXPECT_EQ(IPC_PPU_GetChnSize(0, 1, &w, &h), -1);
    EXPECT_EQ(IPC_PPU_SetChnSize(0, 3, 640, 360), -1);
    EXPECT_EQ(IPC_PPU_SetFrameRate(0, 5, 10), -1);
    EXPECT_EQ(IPC_PPU_SetDewarpAttr(2, 0, 0, 0), 0);
    EXPECT_EQ(IPC_PPU_Init(&cap, &video), 0);
    // The last two arguments are the calls to let pass and the calls to fail: here the very next
    // fetch fails, once.
    VXI_SIM_SetFault("VXI_PPU_GetChnFrame", 0xbad, 0, 1);
    EXPECT_EQ(IPC_PPU_GetFrame(0, 2, &f), 0u);
    log = out2.Take();
    for (const char *m :
         {"ppu grp (2) is error", "ppu chn (6) is error", "ppu chn not create",
          "ppugrp(0) ppuchn(1) already create or not enable", "ppugrp(0) ppuchn(4) not create or not enable",
          "ppu chn is initialized !", "VXI_PPU_GetChnFrame failed with 0xbad", "ppu grp (-1) is error"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
}

TEST_F(Ppu, FailedStartLeavesNoChannelBound) {
    {
        ipctest::StdoutCapture quiet;
        // The stages before post-processing are started by hand instead of through BringUp, so
        // that the fault can be set just before IPC_PPU_Init.
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
        ASSERT_EQ(IPC_ISP_ChnInit(&cap, &video), 0);
    }
    // One bind is let through, channel 0's, and the second fails.
    VXI_SIM_SetFault("VXI_SYS_Bind", 0xbad, 1, 1);  // the main channel's bind
    std::string log;
    {
        ipctest::StdoutCapture out;
        EXPECT_EQ(IPC_PPU_Init(&cap, &video), -1);
        log = out.Take();
    }
    EXPECT_NE(log.find("VXI_SYS_Bind(ISP-PPU) failed!"), std::string::npos) << log;
    EXPECT_NE(log.find("vi(0) ppu(2) start failed"), std::string::npos) << log;
    // Only channel 0 had been bound, so the rollback makes exactly one unbind; the channel whose
    // bind failed gets none.
    EXPECT_EQ(CallsOf({"VXI_SYS_UnBind"}), Lines{"VXI_SYS_UnBind 7 0 0 8 0 0"});
    ipctest::StdoutCapture quiet;
    // The fault was set for a single call and is spent, so the same start now goes through.
    EXPECT_EQ(IPC_PPU_Init(&cap, &video), 0);
}

}  // namespace

namespace {

// A stage of the sensor's path taken down and brought back: the main
// channel's pictures stop meanwhile, as on the board, and come back.
struct GapCase {
    const char *name;
    void (*down)();
    void (*up)();
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// GapCase.
const GapCase kGaps[] = {
    {"SensorStandby", [] { IPC_ISP_StandbySns(0, IPC_VI_GetSnsType(0)); },
     [] { IPC_ISP_RestartSns(0, IPC_VI_GetSnsType(0)); }},
    {"InputPipeStopped", [] { VXI_VI_StopPipe(0); }, [] { VXI_VI_StartPipe(0); }},
    {"InputRestart",  // what a WDR change does
     [] {
         // Channels stop before the input that feeds them, and the way back up reverses this:
         // input first, then the channels, then the ISP.
         for (int c = 0; c < 3; c++)
             IPC_ISP_ChnStop(c);
         IPC_VI_StopVi(0);
     },
     [] {
         IPC_VI_StartVi(0);
         for (int c = 0; c < 3; c++)
             IPC_ISP_ChnStart(c);
         IPC_VI_StartIsp(0);
     }},
};

}  // namespace

TEST_F(Ppu, APipeStageDownShowsAsAGapInFrames) {
    ASSERT_TRUE(BringUp());
    // Makes a single attempt and returns the frame at once, so it reports whether a picture was
    // ready at that moment; waiting is left to WaitFor.
    auto gets = [] {
        IPC_VIDEO_FRAME_S f{};
        ipctest::StdoutCapture quiet;
        unsigned n = IPC_PPU_GetFrame(0, 2, &f);
        if (n)
            IPC_PPU_ReleaseFrame(0, 2, &f);
        return n != 0;
    };
    for (const GapCase &c : kGaps) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ipctest::WaitFor(gets)) << "frames before";
        {
            ipctest::StdoutCapture quiet;
            c.down();
        }
        // The queue may still hold the pictures made before.
        for (int i = 0; i < 3; i++)
            gets();
        // Up to three leftover pictures were drained above, so a frame on this fourth attempt
        // means the channel is still being fed.
        EXPECT_FALSE(gets()) << "a gap while down";
        {
            ipctest::StdoutCapture quiet;
            c.up();
        }
        EXPECT_TRUE(ipctest::WaitFor(gets)) << "frames again";
    }
}
