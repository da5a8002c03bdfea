// ipcamd's analytics on the simulated camera: the motion worker follows
// "orvu.json", ends on SIGTERM giving every frame back, and draws its boxes
// on the square of an ffmpeg-made clip, as ffmpeg sees the RTSP stream.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

class IpcamdOrvu : public ::testing::Test {
protected:
    void SetUp() override { ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path()); }
    void TearDown() override {
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            daemon_.WaitExit(30s);
        }
    }
    void Start(const std::map<std::string, std::string> &env = {}) {
        std::map<std::string, std::string> all = env;
        all["IPCAM_ROOT"] = root_.path();
        all["IPCAM_VXI_CALLS"] = calls_;
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, all));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 60s)) << daemon_.Output();
    }
    void Stop() {
        daemon_.Signal(SIGTERM);
        int st = daemon_.WaitExit(60s);
        ASSERT_NE(st, -1) << "ipcamd did not stop";
        EXPECT_TRUE(WIFEXITED(st)) << st;
    }
    std::string Threads() const {
        return ipctest::Shell("cat /proc/" + std::to_string(daemon_.pid()) + "/task/*/comm 2>/dev/null");
    }
    void EnableMotion() {
        const std::string file = root_("/opt/config/orvu.json");
        ASSERT_TRUE(ipctest::FileExists(file));
        int st = 0;
        std::string out = ipctest::Shell("jq '.Move.Enable=1' " + file + " > " + file + ".new && mv " + file +
                                             ".new " + file + " && jq .Move.Enable " + file,
                                         &st);
        ASSERT_EQ(out, "1\n") << out;
    }
    // Frames of the analytics channel (group 0, channel 0) taken and given back.
    std::pair<size_t, size_t> FrameCalls() const {
        size_t got = 0, back = 0;
        for (const std::string &l : ipctest::SplitLines(ipctest::ReadFile(calls_))) {
            if (l.rfind("VXI_PPU_GetChnFrame 0 0 ", 0) == 0 && l.size() > 5 &&
                l.substr(l.size() - 5) == " -> 0")
                got++;
            else if (l == "VXI_PPU_ReleaseChnFrame 0 0 -> 0")
                back++;
        }
        return {got, back};
    }

    ipctest::TempRoot root_{"/dev/shm"};
    std::string calls_ = root_.path() + "/vxi-calls.log";
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdOrvu, MotionWorkerFollowsTheSettingsAndGivesEveryFrameBack) {
    Start();
    EXPECT_EQ(Threads().find("OrvuAlg"), std::string::npos) << Threads();
    Stop();
    EnableMotion();
    Start();
    ASSERT_TRUE(ipctest::WaitFor([&] { return Threads().find("OrvuAlg11\n") != std::string::npos; }, 30s))
        << Threads();
    EXPECT_EQ(Threads().find("OrvuAlg0\n"), std::string::npos);
    ASSERT_TRUE(ipctest::WaitFor([&] { return FrameCalls().first >= 20; }, 60s)) << "frames grabbed";
    Stop();
    EXPECT_NE(daemon_.Output().find("orvu base aglo 11 quit"), std::string::npos) << daemon_.Output();
    auto [got, back] = FrameCalls();
    EXPECT_EQ(got, back) << "frames held at exit";
}

// A 200 x 200 white square crossing a grey 1280 x 720 picture at 20 pixels a
// frame: the motion boxes, green, stand on its moving edges, as tall as it.
TEST_F(IpcamdOrvu, MotionBoxesOnTheMovingSquareInTheStream) {
    const std::string clip = root_.path() + "/square.mkv";
    int st = 0;
    std::string made = ipctest::Shell(
        "ffmpeg -nostdin -v error -f lavfi -i color=c=0x808080:s=1280x720:r=25:d=20 -f lavfi -i "
        "color=c=white:s=200x200:r=25:d=20 -filter_complex \"[0][1]overlay=x='mod(20*n,1080)':y=260\" "
        "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p -y " +
            clip + " 2>&1",
        &st);
    ASSERT_EQ(st, 0) << made;
    Start();
    Stop();
    EnableMotion();
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(ipctest::WaitFor([&] { return Threads().find("OrvuAlg11\n") != std::string::npos; }, 30s));
    // A few pictures until one shows boxes: the first may come before the
    // first detection.
    const std::string png = root_.path() + "/frame.png";
    const std::string check = "/usr/bin/python3 " + ipctest::SourceDir() +
                              "/camera/app/src/modules/orvu/tests/green_boxes.py " + png;
    std::string verdict;
    for (int i = 0; i < 8; i++) {
        std::string grab = ipctest::Shell(
            "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i "
            "rtsp://127.0.0.1:554/stream0 -frames:v 1 -y " +
                png + " 2>&1",
            &st);
        if (st != 0)
            continue;
        verdict = ipctest::Shell(check + " 2>&1", &st);
        if (st == 0)
            break;
    }
    printf("%s", verdict.c_str());
    // For a look at the picture: ORVU_FRAME_COPY=path keeps it.
    if (const char *keep = getenv("ORVU_FRAME_COPY"))
        ipctest::Shell("cp " + png + " " + keep);
    EXPECT_EQ(st, 0) << verdict;
    EXPECT_NE(verdict.find("boxes on the square"), std::string::npos) << verdict;
}

}  // namespace
