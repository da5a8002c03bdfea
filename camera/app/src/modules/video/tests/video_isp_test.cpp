// ISP control on the simulated media library: the picture settings of the
// image record as the ISP holds them, mirror and flip of the running
// channels, the channel table and the ISP loop threads.
#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "video_fixture.h"

namespace {

using videotest::CallsOf;
using Lines = std::vector<std::string>;

// Every test here begins with the pools, the video input, the ISP channels and the loop of pipe 0
// already running. The four calls build on one another in this order, and a failed ASSERT in SetUp
// keeps the test body from running on a half-built pipeline.
class Isp : public videotest::VideoPipeline {
protected:
    void SetUp() override {
        VideoPipeline::SetUp();
        // The capture ends with SetUp, so a test that reads the log through its own capture does
        // not find the start messages in it.
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
        ASSERT_EQ(IPC_VI_Init(&cap, &video), 0);
        ASSERT_EQ(IPC_ISP_ChnInit(&cap, &video), 0);
        ASSERT_EQ(IPC_VI_StartIsp(0), 0);
    }
    // Bound to the record inside video, so an edit through image also changes the configuration
    // that the start calls were given. The setters read it when they are called, not before.
    IPC_CFG_IMAGE_S &image = video.astImage[0];
};

// Linux lists the threads of a process as directories under /proc/self/task, with the thread's
// name in comm. The result is a set, so threads that share a name count once and count() gives 0
// or 1, not a number of threads.
std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread that ends between readdir and the open leaves nothing to read and is skipped.
        // The "." entry has no comm here, and ".." leads to /proc/self/comm, the main thread's
        // name, which is in the set anyway.
        if (std::getline(comm, name))
            names.insert(name);
    }
    closedir(d);
    return names;
}

TEST_F(Isp, ColourSettingsReachTheIspAndUnchangedOnesAreNotWritten) {
    image.u8Brightness = 61;
    image.u8Contrast = 62;
    image.u8Sharpen = 63;
    image.u8Saturation = 64;
    image.u8Hue = 65;
    ipctest::StdoutCapture out;
    // Read before the first write, to prove below that the setter carries the reserved word over
    // instead of clearing it.
    VXI_ISP_CSC_ATTR_S before;
    ASSERT_EQ(VXI_ISP_GetCSCAttr(0, &before), 0);
    ASSERT_EQ(IPC_ISP_SetCSCAttr(0, &image), 0);
    VXI_ISP_CSC_ATTR_S csc;
    ASSERT_EQ(VXI_ISP_GetCSCAttr(0, &csc), 0);
    EXPECT_EQ(csc.bEnable, 1u);
    EXPECT_EQ(csc.u32Luma, 61u);
    EXPECT_EQ(csc.u32Contr, 62u);
    EXPECT_EQ(csc.u32Sharp, 63u);
    EXPECT_EQ(csc.u32Satu, 64u);
    EXPECT_EQ(csc.u32Hue, 65u);
    EXPECT_EQ(csc.u32Reserved, before.u32Reserved);  // the seventh word is the ISP's
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetCSCAttr"), 1u);
    // The same record again returns 0, but the write count stays at 1: the setter compares with
    // what the ISP holds and skips an equal write.
    ASSERT_EQ(IPC_ISP_SetCSCAttr(0, &image), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetCSCAttr"), 1u);
    EXPECT_NE(out.Take().find("Isp set csc attr success"), std::string::npos);

    ipctest::StdoutCapture failures;
    VXI_SIM_SetFault("VXI_ISP_SetCSCAttr", 0xbad, 0, 1);
    // The hue has to differ from the 65 the ISP holds. With an unchanged record the setter would
    // return 0 without reaching the faulty write.
    image.u8Hue = 1;
    EXPECT_EQ(IPC_ISP_SetCSCAttr(0, &image), -1);
    // The setter reads the ISP's values before it decides on a write, so a failed read alone makes
    // the call fail.
    VXI_SIM_SetFault("VXI_ISP_GetCSCAttr", 0xbad, 0, 1);
    EXPECT_EQ(IPC_ISP_SetCSCAttr(0, &image), -1);
    std::string log = failures.Take();
    EXPECT_NE(log.find("VXI_ISP_SetCSCAttr (0) failed with 0xbad"), std::string::npos) << log;
    EXPECT_NE(log.find("VXI_ISP_GetCSCAttr (0) failed with 0xbad"), std::string::npos) << log;
    EXPECT_EQ(IPC_ISP_SetCSCAttr(0, nullptr), -1);
}

// The cases run in order on one ISP and build on each other. The manual case asks for flicker 2
// but expects mode 2 and flicker 3, which the indoor case left behind, while its highlight limits
// are still written.
TEST_F(Isp, ExposureModesAndHighlightLevelsReachTheIsp) {
    struct Case {
        unsigned char mode, antiFlicker, hlcLevel;
        uint32_t op, aeMode, flicker, expTime, gain, hlcMin, hlcMax;
    } cases[] = {
        {0, 1, 0, 0, 0, 1, 0, 0, 16, 128},  // auto, 50 Hz
        {1, 2, 1, 0, 1, 2, 0, 0, 16, 256},  // outdoor, 60 Hz
        {2, 3, 2, 0, 2, 3, 0, 0, 64, 256},  // indoor
        {3, 2, 3, 1, 2, 3, 40000, 2048, 1024,
         65535},  // manual: mode and flicker of the last auto setting stay
    };
    ipctest::StdoutCapture quiet;
    // Set before the first case, so the three automatic modes also prove that they keep the manual
    // time and gain out of the ISP: both read 0 until mode 3 passes on 40000 and 2048.
    image.u32MExpTime = 40000;
    image.u32MExpDGain = 2048;
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        image.u8ExpMode = c.mode;
        image.u8AntiFlicker = c.antiFlicker;
        image.u8HLCLevel = c.hlcLevel;
        ASSERT_EQ(IPC_ISP_SetExpAttr(0, &image), 0);
        VXI_ISP_EXPOSURE_ATTR_S e;
        ASSERT_EQ(VXI_ISP_GetExposureAttr(0, &e), 0);
        EXPECT_EQ(e.enOpType, c.op);
        EXPECT_EQ(e.enExpTimeOpType, c.op);
        EXPECT_EQ(e.enAeMode, c.aeMode);
        EXPECT_EQ(e.u32AntiFlicker, c.flicker);
        EXPECT_EQ(e.u32ExpTime, c.expTime);
        EXPECT_EQ(e.u32DGain, c.gain);
        EXPECT_EQ(e.u32HlcMin, c.hlcMin);
        EXPECT_EQ(e.u32HlcMax, c.hlcMax);
    }
}

TEST_F(Isp, WhiteBalanceAndHighlightCompensationReachTheIsp) {
    ipctest::StdoutCapture out;
    image.u8WbMode = 1;
    image.u8MWbRGain = 90;
    image.u8MWbBGain = 140;
    ASSERT_EQ(IPC_ISP_SetWBAttr(0, &image), 0);
    VXI_ISP_WB_ATTR_S wb;
    ASSERT_EQ(VXI_ISP_GetWBAttr(0, &wb), 0);
    EXPECT_EQ(wb.enOpType, 1u);
    EXPECT_EQ(wb.u32RGain, 90u);
    EXPECT_EQ(wb.u32BGain, 140u);
    // Back to auto: the manual gains stay as they were.
    image.u8WbMode = 0;
    // A changed gain under automatic mode must not get through: the ISP still reports 90, not 10.
    image.u8MWbRGain = 10;
    ASSERT_EQ(IPC_ISP_SetWBAttr(0, &image), 0);
    ASSERT_EQ(VXI_ISP_GetWBAttr(0, &wb), 0);
    EXPECT_EQ(wb.enOpType, 0u);
    EXPECT_EQ(wb.u32RGain, 90u);

    // Any level above zero that is tried here turns the compensation on and level 0 turns it off;
    // the test looks at the enable word, not at the strength.
    ASSERT_EQ(IPC_ISP_SetHLCAttr(0, 7), 0);
    VXI_ISP_HLC_ATTR_S hlc;
    ASSERT_EQ(VXI_ISP_GetIspHlcAttr(0, &hlc), 0);
    EXPECT_EQ(hlc.bEnable, 1u);
    ASSERT_EQ(IPC_ISP_SetHLCAttr(0, 0), 0);
    ASSERT_EQ(VXI_ISP_GetIspHlcAttr(0, &hlc), 0);
    EXPECT_EQ(hlc.bEnable, 0u);
    // The call before left the compensation off, so level 1 is a real change and has to go through
    // the failing setter.
    VXI_SIM_SetFault("VXI_ISP_SetIspHlcAttr", 0xbad, 0, 1);
    EXPECT_EQ(IPC_ISP_SetHLCAttr(0, 1), -1);
    std::string log = out.Take();
    EXPECT_NE(log.find("Isp set hlc attr success"), std::string::npos);
    EXPECT_NE(log.find("VXI_ISP_SetIspHlcAttr vipipe 0 failed with 0xbad"), std::string::npos) << log;
}

// The channel code is mirror plus twice flip, so (1, 0) gives 1, (0, 1) gives 2 and (1, 1) gives
// 3. Channels 0 and 2 are the two that the fixture started.
TEST_F(Isp, MirrorAndFlipTurnEveryRunningChannelOfTheSensor) {
    struct Case {
        int mirror, flip;
        uint32_t code;
    } cases[] = {{1, 0, 1}, {0, 1, 2}, {1, 1, 3}, {0, 0, 0}};
    ipctest::StdoutCapture quiet;
    for (const Case &c : cases) {
        ASSERT_EQ(IPC_ISP_SetMirrorAndFlip(0, c.mirror, c.flip), 0);
        for (int chn : {0, 2}) {
            // Preset to 9, which is no valid expectation here, so a getter that leaves rot
            // untouched cannot pass by accident.
            uint32_t rot = 9;
            ASSERT_EQ(VXI_ISP_GetChnRot(chn, &rot), 0);
            EXPECT_EQ(rot, c.code) << "channel " << chn << " mirror " << c.mirror << " flip " << c.flip;
        }
    }
    // A stopped channel keeps its code until the next call.
    ASSERT_EQ(IPC_ISP_ChnStop(0), 0);
    VXI_SIM_ResetCalls();
    ASSERT_EQ(IPC_ISP_SetMirrorAndFlip(0, 1, 1), 0);
    // The whole call list is compared: one read and one write on channel 2, and not even a read on
    // the stopped channel 0. That one keeps the 0 of the loop's last case.
    EXPECT_EQ(CallsOf({"VXI_ISP_GetChnRot", "VXI_ISP_SetChnRot"}),
              (Lines{"VXI_ISP_GetChnRot 2", "VXI_ISP_SetChnRot 2 3"}));
    uint32_t rot = 9;
    ASSERT_EQ(VXI_ISP_GetChnRot(0, &rot), 0);
    EXPECT_EQ(rot, 0u);
    // Unchanged codes are not written again.
    VXI_SIM_ResetCalls();
    ASSERT_EQ(IPC_ISP_SetMirrorAndFlip(0, 1, 1), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetChnRot"), 0u);
    EXPECT_EQ(IPC_ISP_SetMirrorAndFlip(2, 1, 1), -1);
}

// Channel 0 scales the 1920 x 1080 sensor picture down for analytics and channel 2 carries the
// main stream. Channel 1 stays unused, which makes it the example of a valid index that is not
// enabled.
TEST_F(Isp, ChannelsOfTheSensorCarryTheAnalyticsAndMainPictures) {
    VXI_ISP_CHN_ATTR_S a;
    ASSERT_EQ(VXI_ISP_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.u32Width, 1280u);  // NNSize 720P
    EXPECT_EQ(a.u32Height, 720u);
    EXPECT_EQ(a.enPixelFormat, 26u);
    EXPECT_EQ(a.u32SrcWidth, 1920u);
    EXPECT_EQ(a.u32SrcHeight, 1080u);
    ASSERT_EQ(VXI_ISP_GetChnAttr(2, &a), 0);
    EXPECT_EQ(a.u32Width, 1920u);  // the main stream's 1080P
    EXPECT_EQ(a.u32Height, 1080u);
    EXPECT_NE(VXI_ISP_GetChnAttr(1, &a), 0);  // never set up
    EXPECT_EQ(IPC_ISP_ChnGetFps(0), 30);
    EXPECT_EQ(IPC_ISP_ChnGetFps(2), 25);
    unsigned w = 0, h = 0;
    ASSERT_EQ(IPC_ISP_ChnGetSize(2, &w, &h), 0);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);

    ipctest::StdoutCapture out;
    // These calls must fail with -1 and a message, apart from the repeated init, which counts as
    // success. The search below finds each message wherever it stands in the log, so their order
    // is not tested.
    EXPECT_EQ(IPC_ISP_ChnGetSize(1, &w, &h), -1);
    EXPECT_EQ(IPC_ISP_ChnGetFps(3), -1);
    EXPECT_EQ(IPC_ISP_ChnSetSize(2, 10), -1);
    EXPECT_EQ(IPC_ISP_ChnStart(6), -1);
    EXPECT_EQ(IPC_ISP_ChnStop(-1), -1);
    EXPECT_EQ(IPC_ISP_ChnInit(&cap, &video), 0);  // already: nothing again
    EXPECT_EQ(IPC_ISP_ChnInit(nullptr, &video), -1);
    std::string log = out.Take();
    for (const char *m : {"isp chn not enable", "Resolution is error", "isp id (6) is error",
                          "isp id (-1) is error", "Isp chn is initialized !", "pstVideoCfg null"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;

    // A new size takes effect at the next start.
    ASSERT_EQ(IPC_ISP_ChnStop(2), 0);
    // The size is changed between stop and start because ChnStart is what hands it to the ISP.
    ASSERT_EQ(IPC_ISP_ChnSetSize(2, IPC_VIDEO_RES_720P), 0);
    ASSERT_EQ(IPC_ISP_ChnStart(2), 0);
    ASSERT_EQ(VXI_ISP_GetChnAttr(2, &a), 0);
    EXPECT_EQ(a.u32Width, 1280u);
    EXPECT_EQ(a.u32Height, 720u);
}

TEST_F(Isp, ChannelRatesFollowTheSensorInput) {
    ipctest::StdoutCapture out;
    VXI_SIM_ResetCalls();
    EXPECT_EQ(IPC_ISP_ChnSetFps(2, 31), -1);  // above the sensor's 30
    ASSERT_EQ(IPC_ISP_ChnSetFps(2, 15), 0);
    // The text holds channel, input rate and output rate. As the complete list has one entry, the
    // refused 31 never got as far as the library.
    EXPECT_EQ(CallsOf({"VXI_ISP_SetChnFps"}), Lines{"VXI_ISP_SetChnFps 2 30 15"});
    EXPECT_EQ(IPC_ISP_ChnGetFps(2), 15);
    // Stopped: stored and applied at the next start.
    ASSERT_EQ(IPC_ISP_ChnStop(2), 0);
    VXI_SIM_ResetCalls();
    ASSERT_EQ(IPC_ISP_ChnSetFps(2, 10), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_SetChnFps"), 0u);
    ASSERT_EQ(IPC_ISP_ChnStart(2), 0);
    EXPECT_EQ(CallsOf({"VXI_ISP_SetChnFps"}), Lines{"VXI_ISP_SetChnFps 2 30 10"});
    EXPECT_EQ(IPC_ISP_ChnSetFps(1, 10), -1);  // not enabled
    VXI_SIM_SetFault("VXI_ISP_SetChnFps", 0xbad, 0, 1);
    EXPECT_EQ(IPC_ISP_ChnSetFps(2, 20), -1);
    // A failed library call leaves the stored rate alone: 10 from the last successful set, not the
    // 20 that was asked for.
    EXPECT_EQ(IPC_ISP_ChnGetFps(2), 10);
    std::string log = out.Take();
    for (const char *m : {"out fps > int fps", "isp chn not create, set value", "isp chn not create",
                          "VXI_ISP_SetChnFps (2) failed with 0xbad!"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
}

TEST_F(Isp, EachPipeRunsItsLoopOnANamedThreadUntilExit) {
    EXPECT_EQ(ThreadNames().count("ISP0_RUN"), 1u);
    ipctest::StdoutCapture quiet;
    // The channels go down before the video input, whose shutdown ends the ISP loop. The thread
    // must be gone when IPC_VI_UnInit returns, since its name is looked up right after.
    ASSERT_EQ(IPC_ISP_ChnUnInit(), 0);
    ASSERT_EQ(IPC_VI_UnInit(), 0);
    EXPECT_EQ(ThreadNames().count("ISP0_RUN"), 0u);  // joined
    EXPECT_EQ(IPC_ISP_ChnUnInit(), 0);               // not initialised: nothing
    // One disable for channel 0 and one for channel 2; the second ChnUnInit added none.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_ISP_DisableChn"), 2u);
}

TEST_F(Isp, SensorObjectsAndLibrariesPerType) {
    ipctest::StdoutCapture out;
    EXPECT_EQ(IPC_ISP_SnsRegisterCallback(1, IPC_SENSOR_UNKNOWN), -1);
    EXPECT_EQ(IPC_ISP_SetSnsBus(1, 9, 0), -1);
    for (int type : {IPC_SENSOR_IMX335, IPC_SENSOR_GC4653, IPC_SENSOR_IMX415, IPC_SENSOR_SC301IOT}) {
        VXI_SIM_ResetCalls();
        ASSERT_EQ(IPC_ISP_SnsRegisterCallback(1, type), 0);
        ASSERT_EQ(IPC_ISP_SnsUnRegisterCallback(1), 0);
        Lines calls = CallsOf({"sensor_"});
        ASSERT_EQ(calls.size(), 2u);
        // Indexed by the sensor type constant, so an entry's place must equal its constant. IMX307
        // holds place 0 although the loop does not run it.
        static const char *names[] = {"IMX307", "IMX335", "GC4653", "IMX415", "SC301IOT"};
        EXPECT_EQ(calls[0], std::string("sensor_register_callback ") + names[type] + " 1");
    }
    VXI_SIM_SetFault("sensor_register_callback", 0x77, 0, 1);
    // The library's own code is passed through unchanged, unlike the -1 for an unknown type.
    EXPECT_EQ(IPC_ISP_SnsRegisterCallback(1, IPC_SENSOR_IMX335), 0x77);
    std::string log = out.Take();
    EXPECT_NE(log.find("sensor 9 not exist!"), std::string::npos) << log;
    EXPECT_NE(log.find("sensor_register_callback failed with 0x77!"), std::string::npos) << log;
}

}  // namespace
