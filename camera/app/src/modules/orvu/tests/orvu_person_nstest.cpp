// ipcamd's person detection on the simulated camera with the fixture models:
// the walking person's rectangle in the RTSP stream, as ffmpeg sees it, and
// the passenger counts under the clock once it has crossed the line.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>

#include "carperson_fixture.h"
#include "test_support.h"
#include "vontuk_model.h"

using namespace std::chrono_literals;

namespace {

// The walk of the unit tests: 8 network pixels a run to the right, 48 runs.
void WriteFixtureModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    std::vector<float> feature(256, 0.0f);
    feature[0] = 1.0f;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
    ASSERT_TRUE(reid.Write(dir + "reid_v2.nb"));
    std::vector<std::vector<cptest::SetCell>> runs;
    for (int r = 0; r < 48; r++)
        runs.push_back({{1, 2, 6 + r / 2, 8, {r % 2 ? std::log(3.0f) : 0.0f, 0, 0, 0, 3, -3, 3}}});
    ASSERT_TRUE(cptest::Model(runs).Write(dir + "carperson_detectv2.nb"));
}

class IpcamdPerson : public ::testing::Test {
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
    }
    std::string Threads() const {
        return ipctest::Shell("cat /proc/" + std::to_string(daemon_.pid()) + "/task/*/comm 2>/dev/null");
    }
    // Heights of each region's bitmaps, in the order set.
    std::map<int, std::vector<int>> BitmapHeights() const {
        std::map<int, std::vector<int>> out;
        for (const std::string &l : ipctest::SplitLines(ipctest::ReadFile(calls_))) {
            int h = 0, w = 0, ht = 0;
            if (sscanf(l.c_str(), "VXI_RGN_SetBitMap %d %d %d -> 0", &h, &w, &ht) == 3 && l.size() > 5 &&
                l.substr(l.size() - 5) == " -> 0") {
                auto &v = out[h];
                if (v.empty() || v.back() != ht)
                    v.push_back(ht);
            }
        }
        return out;
    }
    // A region whose bitmap, of n text lines, became one of n + 2 lines
    // (height = lines x glyph height rounded down to even, + 2).
    bool TwoLinesTaller() const {
        for (const auto &[handle, heights] : BitmapHeights())
            for (size_t i = 0; i < heights.size(); i++)
                for (size_t j = i + 1; j < heights.size(); j++)
                    for (int n = 1; n <= 4; n++) {
                        const int a = heights[i] - 2, b = heights[j] - 2;
                        if (a > 0 && b > a && std::abs(b * n - a * (n + 2)) <= 2 * n)
                            return true;
                    }
        return false;
    }

    ipctest::TempRoot root_{"/dev/shm"};
    std::string calls_ = root_.path() + "/vxi-calls.log";
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdPerson, PersonBoxInTheStreamAndCountsUnderTheClock) {
    const std::string clip = root_.path() + "/grey.mkv";
    int st = 0;
    std::string made = ipctest::Shell(
        "ffmpeg -nostdin -v error -f lavfi -i color=c=0x808080:s=1280x720:r=25:d=20 -c:v mjpeg -q:v 2 "
        "-pix_fmt yuvj420p -y " +
            clip + " 2>&1",
        &st);
    ASSERT_EQ(st, 0) << made;
    WriteFixtureModels(root_("/etc/qvo_nndata/"));
    Start();
    Stop();
    const std::string file = root_("/opt/config/orvu.json");
    std::string set = ipctest::Shell("jq '.Human.Enable=1 | .Human.PassFlow=1' " + file + " > " + file +
                                         ".new && mv " + file + ".new " + file +
                                         " && jq -c '[.Human.Enable, "
                                         ".Human.PassFlow]' " +
                                         file + " 2>&1",
                                     &st);
    ASSERT_EQ(set, "[1,1]\n") << set;
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(ipctest::WaitFor([&] { return Threads().find("OrvuAlg1\n") != std::string::npos; }, 30s))
        << Threads();

    // A few pictures until one shows the box: the first may come before
    // the track is confirmed.
    const std::string png = root_.path() + "/frame.png";
    const std::string check = "/usr/bin/python3 " + ipctest::SourceDir() +
                              "/camera/app/src/modules/orvu/tests/person_box.py " + png;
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
    if (const char *keep = getenv("ORVU_FRAME_COPY"))
        ipctest::Shell("cp " + png + " " + keep);
    EXPECT_EQ(st, 0) << verdict;
    EXPECT_NE(verdict.find("person box at the fixture's place"), std::string::npos) << verdict;

    EXPECT_TRUE(ipctest::WaitFor([&] { return TwoLinesTaller(); }, 120s)) << [&] {
        std::string s;
        for (const auto &[h, v] : BitmapHeights()) {
            s += std::to_string(h) + ":";
            for (int x : v)
                s += " " + std::to_string(x);
            s += "\n";
        }
        return s;
    }();
    Stop();
}

}  // namespace
