// Shared by the video input, ISP and post-processing tests: the records of a
// camera, the bring-up in the video start's order, and the simulated
// library's call record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_comm.h"
#include "ipc_video_isp.h"
#include "ipc_video_ppu.h"
#include "ipc_video_sys.h"
#include "ipc_video_vi.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace videotest {

// One IMX307 at 30 fps: analytics at 720P, main stream 1080P at 25 fps.
inline void OneSensor(IPC_CFG_CAPABILITY_S &cap, IPC_CFG_VIDEO_S &video) {
    cap = IPC_CFG_CAPABILITY_S{};
    video = IPC_CFG_VIDEO_S{};
    cap.u8SnsEnable = 1;
    cap.u8StreamEnable = 3;
    cap.u32NNSize = IPC_VIDEO_RES_720P;
    cap.u32AlarmViDev = 0;
    video.s32SnsNum = 1;
    for (int s = 0; s < 2; s++) {
        strcpy(video.astVin[s].szSnsType, "IMX307");
        video.astVin[s].u32FpsMode = 4;
        video.astVin[s].s32BusId = s;
        video.astStream[2 * s] = {s, IPC_VIDEO_RES_1080P, 0, 25, 0, 50, 0, 0, 4096, 4096, 512, 30, 30, 30, 0,
                                  5};
        video.astStream[2 * s + 1] = {
            s, IPC_VIDEO_RES_360P, 0, 25, 0, 50, 0, 0, 1024, 1024, 128, 30, 30, 30, 0, 5};
        IPC_CFG_IMAGE_S &im = video.astImage[s];
        im.u8Brightness = im.u8Saturation = im.u8Contrast = im.u8Sharpen = im.u8Hue = 50;
        im.u8MWbRGain = im.u8MWbBGain = 128;
    }
    video.stVout = {0, 1280, 720, 640, 360, 0, 10, 0, {0, 0, 320, 180}};
}

inline void TwoSensors(IPC_CFG_CAPABILITY_S &cap, IPC_CFG_VIDEO_S &video) {
    OneSensor(cap, video);
    cap.u8SnsEnable = 3;
    cap.u8StreamEnable = 15;
    video.s32SnsNum = 2;
    for (int s = 0; s < 2; s++)
        video.astVin[s].u32InputLane = 1;
}

// The recorded calls, one line each ("NAME args -> result").
inline std::vector<std::string> Calls() {
    std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
    log.resize(VXI_SIM_CallLog(&log[0], log.size()));
    return ipctest::SplitLines(log);
}

// The recorded calls whose line starts with one of the prefixes, without
// their results.
inline std::vector<std::string> CallsOf(const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const std::string &line : Calls())
        for (const std::string &p : prefixes)
            if (line.compare(0, p.size(), p) == 0) {
                out.push_back(line.substr(0, line.find(" -> ")));
                break;
            }
    return out;
}

// Position of the first recorded line starting with text, or -1.
inline int CallIndex(const std::string &text) {
    std::vector<std::string> calls = Calls();
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].compare(0, text.size(), text) == 0)
            return static_cast<int>(i);
    return -1;
}

// The first of want that does not follow the ones before it in the call
// record (each a line prefix), or "" when all appear in that order.
inline std::string MissingInOrder(const std::vector<std::string> &want) {
    std::vector<std::string> calls = Calls();
    size_t at = 0;
    for (const std::string &w : want) {
        while (at < calls.size() && calls[at].compare(0, w.size(), w) != 0)
            at++;
        if (at == calls.size())
            return w;
        at++;
    }
    return "";
}

// A fresh library and module state around each test; whatever a test leaves
// running is stopped in the video stop's order.
class VideoPipeline : public ::testing::Test {
protected:
    ipctest::TempRoot root;
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_VIDEO_S video{};

    void SetUp() override {
        VXI_SIM_Reset();
        OneSensor(cap, video);
    }
    void TearDown() override {
        ipctest::StdoutCapture quiet;
        VXI_SIM_ClearFaults();
        IPC_PPU_UnInit();
        IPC_ISP_ChnUnInit();
        IPC_VI_UnInit();
        IPC_SYS_VbExit();
        VXI_SIM_Reset();
    }
    // Pools, video input, ISP channels, ISP start with the picture settings,
    // post-processing with lens correction: the video start up to the encoders.
    bool BringUp() {
        ipctest::StdoutCapture quiet;
        if (IPC_SYS_VbInit(&cap, &video) != 0 || IPC_VI_Init(&cap, &video) != 0 ||
            IPC_ISP_ChnInit(&cap, &video) != 0)
            return false;
        for (int s = 0; s < 2; s++) {
            if (!((cap.u8SnsEnable >> s) & 1) || (s == 1 && cap.u8TOFSns))
                continue;
            const IPC_CFG_IMAGE_S &im = video.astImage[s];
            if (IPC_VI_StartIsp(s) != 0 || IPC_ISP_SetMirrorAndFlip(s, im.u8Mirror, im.u8Flip) != 0 ||
                IPC_ISP_SetCSCAttr(s, &im) != 0 || IPC_ISP_SetWBAttr(s, &im) != 0 ||
                (im.u8WDR == 0 && IPC_ISP_SetExpAttr(s, &im) != 0))
                return false;
        }
        if (IPC_PPU_Init(&cap, &video) != 0)
            return false;
        for (int g = 0; g < 2; g++)
            if (((cap.u8SnsEnable >> g) & 1) && (g == 0 || !cap.u8TOFSns))
                IPC_PPU_SetDewarpAttr(g, video.astImage[g].u8LDC, video.astImage[g].u8LDCLevel,
                                      video.astImage[g].u8Rotate);
        return true;
    }
    void StopAll() {
        ipctest::StdoutCapture quiet;
        IPC_PPU_UnInit();
        IPC_ISP_ChnUnInit();
        IPC_VI_UnInit();
        IPC_SYS_VbExit();
    }
};

// The whole video module started from a fresh configuration store, as ipcamd
// starts it; stopped after each test.
class VideoStore : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};

    void SetUp() override {
        VXI_SIM_Reset();
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            IPC_VIDEO_UnInit();
        }
        IPC_CFG_UnInit();
    }
};

}  // namespace videotest
