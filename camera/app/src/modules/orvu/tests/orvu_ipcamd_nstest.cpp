// ipcamd's analytics on the simulated camera: the motion worker follows
// "orvu.json", ends on SIGTERM giving every frame back, and draws its boxes
// on the square of an ffmpeg-made clip, as ffmpeg sees the RTSP stream.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ipcamd_fixture.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

class IpcamdOrvu : public orvutest::IpcamdTest {
protected:
    IpcamdOrvu() { recordCalls_ = true; }
    void EnableMotion() {
        ASSERT_TRUE(ipctest::FileExists(root_("/opt/config/orvu.json")));
        ASSERT_EQ(EditSettings(".Move.Enable=1", ".Move.Enable"), "1\n");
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
};

TEST_F(IpcamdOrvu, MotionWorkerFollowsTheSettingsAndGivesEveryFrameBack) {
    Start();
    EXPECT_EQ(Threads().find("OrvuAlg"), std::string::npos) << Threads();
    Stop();
    EnableMotion();
    Start();
    ASSERT_TRUE(WaitThreads({"OrvuAlg11"})) << Threads();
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
    const std::string clip =
        MakeClip("square.mkv", Colour("0x808080") + " -f lavfi -i color=c=white:s=200x200:r=25:d=20",
                 "[0][1]overlay=x='mod(20*n,1080)':y=260");
    Start();
    Stop();
    EnableMotion();
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(WaitThreads({"OrvuAlg11"})) << Threads();
    bool seen = false;
    const std::string verdict = GrabUntil("green_boxes.py", &seen);
    EXPECT_TRUE(seen) << verdict;
    EXPECT_NE(verdict.find("boxes on the square"), std::string::npos) << verdict;
}

}  // namespace
