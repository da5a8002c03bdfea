// Shared by the audio tests: a fresh root, configuration store and
// simulated media library per test; the audio record set before the module
// starts; what the module wrote into a media frame buffer; what the
// simulated output played; and the measures of a tone.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc_audio.h"
#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace audiotest {

constexpr double kToneHz = 1000.0; /* the simulated microphone's default tone */

inline int StoreOk(int, const void *) {
    return 0;
}

inline std::string Shell(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline std::vector<int16_t> ReadPcm(const std::string &path) {
    std::string d = ipctest::ReadFile(path);
    std::vector<int16_t> s(d.size() / 2);
    memcpy(s.data(), d.data(), s.size() * 2);
    return s;
}

inline void WritePcm(const std::string &path, const std::vector<int16_t> &s, const std::string &prefix = "") {
    std::string d = prefix;
    d.append(reinterpret_cast<const char *>(s.data()), s.size() * 2);
    ipctest::WriteFile(path, d);
}

inline std::vector<int16_t> Tone(double hz, uint32_t rate, size_t n, double amp = 12000) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<int16_t>(std::lround(amp * sin(2 * M_PI * hz * i / rate)));
    return s;
}

// Share of the signal's power at hz (Goertzel over the middle of the signal,
// away from codec start-up), 0 to 1.
inline double PowerShare(const std::vector<int16_t> &s, double hz, uint32_t rate) {
    if (s.size() < 2048)
        return 0;
    size_t from = s.size() / 4, to = s.size() * 3 / 4;
    double w = 2 * M_PI * hz / rate, c = 2 * cos(w), s1 = 0, s2 = 0, total = 0;
    for (size_t i = from; i < to; i++) {
        double x = s[i];
        total += x * x;
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double n = static_cast<double>(to - from);
    double p = (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / n;
    return total > 0 ? p / total : 0;
}

// The simulated library's call record ("NAME args -> result" lines).
inline std::string CallLog() {
    std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
    log.resize(VXI_SIM_CallLog(&log[0], log.size()));
    return log;
}

inline int ThreadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

using ipctest::WaitFor;

inline IPC_CFG_AUDIO_S Record(unsigned encodec, unsigned rate, unsigned workMode = 1) {
    return {workMode, encodec, 1, rate, 1, 14, 31, 1};
}

// The store, the simulated system with one media frame buffer, and the
// module stopped again after each test.
class AudioTest : public ::testing::Test {
protected:
    ipctest::TempRoot root;
    bool started = false;

    void SetUp() override {
        ipctest::StdoutCapture quiet;
        VXI_SIM_Reset();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        VXI_VBP_CONFIG_S vb{};
        vb.u32MaxPoolCnt = 1;
        vb.astCommPool[0].u64BlkSize = 4096;
        vb.astCommPool[0].u32BlkCnt = 1;
        ASSERT_EQ(VXI_VBP_SetConfig(&vb), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
        ASSERT_EQ(IPC_MBUFFER_Init(0, 1 << 20), 0);
    }
    void TearDown() override {
        ipctest::StdoutCapture quiet;
        Stop();
        IPC_MBUFFER_UnInit(0);
        VXI_SIM_Reset();
        IPC_CFG_UnInit();
    }
    // Stores the record without a module behind it, so the module starts on it.
    void Preset(const IPC_CFG_AUDIO_S &rec) {
        IPC_CFG_AUDIO_S r = rec;
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, StoreOk);
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &r), 0);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
    }
    int Start() {
        ipctest::StdoutCapture quiet;
        int rc = IPC_AUDIO_Init();
        started = true;
        return rc;
    }
    void Stop() {
        if (!started)
            return;
        ipctest::StdoutCapture quiet;
        IPC_AUDIO_Deinit();
        started = false;
    }
    std::string OutFile() const { return root("/tmp/vxi_ao0.pcm"); }
};

struct Frame {
    MBUFFER_FRAME_HEAD_S head;
    std::string data;
};

// Audio frames a new reader of buffer 0 sees over about ms milliseconds,
// from the oldest frame held or (newest) from the newest.
inline std::vector<Frame> ReadAudio(int count, int ms = 20000, bool newest = false) {
    std::vector<Frame> out;
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    if (!r)
        return out;
    if (newest)
        IPC_MBUFFER_SetNewestFrame(r);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (static_cast<int>(out.size()) < count && std::chrono::steady_clock::now() < end) {
        char *p = nullptr;
        int len = 0;
        Frame f{};
        if (IPC_MBUFFER_ReadFrame(r, &p, &len, &f.head) > 0 && len > 0 &&
            f.head.u32FrameType == MBUFFER_FRAME_TYPE_AUDIO) {
            f.data.assign(p, static_cast<size_t>(len));
            out.push_back(f);
        }
    }
    IPC_MBUFFER_CloseRead(r);
    return out;
}

}  // namespace audiotest
