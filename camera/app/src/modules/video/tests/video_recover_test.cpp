// Recovery of the video pipeline: a post-processing stop that a frame holder
// cannot pin, an idle inset grabber that neither holds the display nor floods
// the log, and refreshes that bring the running record back when the new one
// cannot be applied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_refresh.h"
#include "ipc_video_vo.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

size_t Count(const std::string &log, const std::string &text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

// Runs a set on a thread of its own; a set that never returns ends the test
// binary rather than the whole run.
int SetWithin(std::function<int()> set, std::chrono::seconds limit) {
    auto done = std::async(std::launch::async, std::move(set));
    if (done.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "the set did not return within %d s\n", int(limit.count()));
        std::_Exit(1);
    }
    return done.get();
}

void PanelFiles(ipctest::TempRoot &root) {
    ipctest::MakeDirs(root("/sys/class/gpio/gpio507"));
    for (const char *f : {"/sys/class/gpio/export", "/sys/class/gpio/unexport", "/sys/class/gpio/gpio507/value",
                          "/sys/class/gpio/gpio507/direction"})
        ASSERT_TRUE(ipctest::WriteFile(root(f), ""));
}

class PpuStop : public videotest::VideoPipeline {};

TEST_F(PpuStop, AFrameHeldTooLongFailsTheStopAndFramesKeepFlowing) {
    ASSERT_TRUE(BringUp());
    IPC_VIDEO_FRAME_S held{}, next{};
    ASSERT_GT(IPC_PPU_GetFrame(0, 2, &held), 0u);
    std::string out;
    int stop;
    {
        ipctest::StdoutCapture log;
        stop = IPC_PPU_Stop(0, 2);
        out = log.Take();
    }
    EXPECT_EQ(stop, -1) << "a frame is still held";
    EXPECT_EQ(Count(out, "stop failed"), 1u) << out;
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), 1);
    EXPECT_GT(IPC_PPU_GetFrame(0, 2, &next), 0u) << "the channel still delivers";
    IPC_PPU_ReleaseFrame(0, 2, &next);
    IPC_PPU_ReleaseFrame(0, 2, &held);
    ipctest::StdoutCapture quiet;
    stop = IPC_PPU_Stop(0, 2);
    quiet.Take();
    EXPECT_EQ(stop, 0) << "nothing held";
    EXPECT_EQ(IPC_PPU_GetChnStatus(0, 2), 0);
}

// One sensor with the display composed: the inset's group has no sensor, so
// its grabber gets nothing while the background grabber holds a frame.
class IdleInset : public videotest::VideoPipeline {
protected:
    void SetUp() override {
        VideoPipeline::SetUp();
        PanelFiles(root);
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        cap.u8VoutEnable = 1;
        cap.u8VoutPicInPic = 1;
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            IPC_VO_UnInit();
            IPC_CFG_UnInit();
        }
        cfgtest::ClearCallbacks();
        VideoPipeline::TearDown();
    }
    static IPC_CFG_VOUT_S Vout() {
        IPC_CFG_VOUT_S v{};
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v), 0);
        return v;
    }

};

TEST_F(IdleInset, DisplayGroupChangeCompletesAndTheIdleGrabberLogsOnce) {
    ASSERT_TRUE(BringUp());
    // Test failures go to the standard output too: none is reported while it is captured.
    auto log = std::make_unique<ipctest::StdoutCapture>();
    const int init = IPC_VO_Init(&cap, &video);
    IPC_VIDEO_RegisterRefresh();
    // Long enough for the idle grabber to have polled a few hundred times.
    const uint32_t gets = VXI_SIM_CallCount("VXI_PPU_GetChnFrame");
    const bool polled = ipctest::WaitFor([&] { return VXI_SIM_CallCount("VXI_PPU_GetChnFrame") > gets + 10; });
    std::this_thread::sleep_for(300ms);
    // The store refuses group 1 without a second sensor, so the callback is
    // called as the store would call it.
    IPC_CFG_VOUT_S v = Vout();
    v.s32PpuGrp = 1;
    const int away = SetWithin([v] { return IPC_VIDEO_RefreshVout(0, &v); }, 30s);
    v = Vout();
    v.stPicInPicSize.u16Width = 160;
    const int later =
        SetWithin([v]() mutable { return IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v); }, 30s);
    const std::string out = log->Take();
    log.reset();

    ASSERT_EQ(init, 0);
    EXPECT_TRUE(polled);
    EXPECT_EQ(away, 0);
    EXPECT_EQ(later, 0) << "a later set";
    EXPECT_EQ(Vout().stPicInPicSize.u16Width, 160u);
    EXPECT_EQ(Count(out, "ppugrp 1 ppuchn 3 dump error"), 1u) << out;
    // Said once for the sensorless group, once for the display channel
    // once it was stopped.
    EXPECT_LE(Count(out, "ppu chn not create"), 2u);
    EXPECT_GE(Count(out, "ppu chn not create"), 1u);
}

// The whole module through the store: a refresh whose re-creation fails.
struct FailCase {
    const char *name;
    const char *fault; /* the call that fails once during the re-creation */
    int skip;
    int count;
    int sub;
    bool display; /* two sensors and the display */
    void (*edit)(IPC_CFG_VIDEO_S &);
};

class FailedRefresh : public ::testing::TestWithParam<FailCase> {
protected:
    ipctest::TempRoot root{"/dev/shm"};

    void SetUp() override {
        VXI_SIM_Reset();
        cfgtest::ClearCallbacks();
        PanelFiles(root);
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    void TearDown() override {
        VXI_SIM_ClearFaults();
        ipctest::StdoutCapture quiet;
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        cfgtest::ClearCallbacks();
    }
    static IPC_CFG_VIDEO_S All() {
        IPC_CFG_VIDEO_S v{};
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &v), 0);
        return v;
    }
    static void *Record(IPC_CFG_VIDEO_S &v, int sub) {
        switch (sub) {
            case IPC_CFG_VIDEO_STREAM:
                return &v.astStream[0];
            case IPC_CFG_VIDEO_OSD:
                return &v.astOsd[0];
            case IPC_CFG_VIDEO_VOUT:
                return &v.stVout;
        }
        return nullptr;
    }
    static size_t RecordSize(int sub) {
        IPC_CFG_VIDEO_S v{};
        return sub == IPC_CFG_VIDEO_STREAM ? sizeof v.astStream[0]
               : sub == IPC_CFG_VIDEO_OSD  ? sizeof v.astOsd[0]
                                           : sizeof v.stVout;
    }
};

TEST_P(FailedRefresh, TheSetFailsTheStoreKeepsTheRecordAndTheStreamRuns) {
    const FailCase &c = GetParam();
    if (c.display) {
        IPC_CFG_CAPABILITY_S cap{};
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        cap.u8VoutEnable = 1;
        cap.u8SnsEnable = 3;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    }
    int init;
    {
        ipctest::StdoutCapture quiet;
        init = IPC_VIDEO_Init();
    }
    ASSERT_EQ(init, 0);
    IPC_CFG_VIDEO_S before = All(), next = before;
    c.edit(next);
    VXI_SIM_SetFault(c.fault, 0x12345678, c.skip, c.count);
    const uint32_t calls = VXI_SIM_CallCount(c.fault);
    uint64_t t = 0;
    VXI_SYS_GetCurPTS(&t);
    std::string out;
    int rc;
    {
        ipctest::StdoutCapture quiet;
        rc = SetWithin([&] { return IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, c.sub, Record(next, c.sub)); }, 60s);
        out = quiet.Take();
    }
    EXPECT_EQ(rc, -1);
    EXPECT_GT(VXI_SIM_CallCount(c.fault), calls) << "the fault was reached\n" << out;
    IPC_CFG_VIDEO_S after = All();
    EXPECT_EQ(memcmp(Record(after, c.sub), Record(before, c.sub), RecordSize(c.sub)), 0) << "old record kept";

    // The stream runs on with the running record: decodable frames made after the set.
    std::vector<videodump::Frame> frames = videodump::Take(0, 40, 60s);
    ASSERT_EQ(frames.size(), 40u);
    EXPECT_GT(frames.back().head.u64Pts, t);
    std::vector<uint8_t> bytes;
    for (const videodump::Frame &f : frames)
        bytes.insert(bytes.end(), f.data.begin(), f.data.end());
    const std::string path = root("/s0.h264");
    ASSERT_TRUE(videotest::WriteAll(path, bytes));
    auto probe = videotest::Probe(path, "h264");
    EXPECT_EQ(probe["codec_name"], "h264") << probe["error"];
    EXPECT_EQ(probe["width"], "1920");
    EXPECT_EQ(probe["height"], "1080");
    EXPECT_EQ(probe["nb_read_frames"], "40");

    if (c.sub == IPC_CFG_VIDEO_OSD) {
        // The clock comes back with the running record once regions can be made again.
        VXI_SIM_ClearFaults();
        VXI_CHN_S venc{VXI_ID_VENC, 0, 0};
        VXI_RGN_CHN_ATTR_S a{};
        EXPECT_TRUE(ipctest::WaitFor([&] { return VXI_RGN_GetDisplayAttr(2, &venc, &a) == 0; }))
            << "the clock's region is back";
    }
    if (c.display) {
        EXPECT_EQ(IPC_PPU_GetChnStatus(0, 3), 1) << "the display channel runs";
        std::vector<std::string> calls = videotest::CallsOf({"VXI_SYS_Bind 8 "});
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "VXI_SYS_Bind 8 0 3 9 0 0") << "the display shows group 0 again";
    }
    // The same record set again is applied, not answered as unchanged.
    VXI_SIM_ClearFaults();
    {
        ipctest::StdoutCapture quiet;
        rc = SetWithin([&] { return IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, c.sub, Record(next, c.sub)); }, 60s);
    }
    EXPECT_EQ(rc, 0);
    after = All();
    EXPECT_EQ(memcmp(Record(after, c.sub), Record(next, c.sub), RecordSize(c.sub)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ByStage, FailedRefresh,
    ::testing::Values(
        FailCase{"StreamResolutionMainChannel", "VXI_VENC_CreateChn", 0, 1, IPC_CFG_VIDEO_STREAM, false,
                 [](IPC_CFG_VIDEO_S &v) { v.astStream[0].u32Resolution = IPC_VIDEO_RES_720P; }},
        FailCase{"StreamProfileSubChannel", "VXI_VENC_CreateChn", 1, 1, IPC_CFG_VIDEO_STREAM, false,
                 [](IPC_CFG_VIDEO_S &v) { v.astStream[0].u32Profile = 2; }},
        FailCase{"StreamResolutionIspStart", "VXI_ISP_EnableChn", 0, 1, IPC_CFG_VIDEO_STREAM, false,
                 [](IPC_CFG_VIDEO_S &v) { v.astStream[0].u32Resolution = IPC_VIDEO_RES_720P; }},
        FailCase{"OsdClockFont", "VXI_RGN_Create", 0, -1, IPC_CFG_VIDEO_OSD, false,
                 [](IPC_CFG_VIDEO_S &v) { v.astOsd[0].u16FontSize = v.astOsd[0].u16FontSize == 1 ? 2 : 1; }},
        FailCase{"DisplayGroup", "VXI_VO_EnableChn", 0, 1, IPC_CFG_VIDEO_VOUT, true,
                 [](IPC_CFG_VIDEO_S &v) { v.stVout.s32PpuGrp = 1; }}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace
