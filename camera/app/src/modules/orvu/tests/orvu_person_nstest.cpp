// ipcamd's person detection on the simulated camera with the fixture models:
// the walking person's rectangle in the RTSP stream, as ffmpeg sees it, and
// the passenger counts under the clock once it has crossed the line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "carperson_fixture.h"
#include "ipcamd_fixture.h"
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

class IpcamdPerson : public orvutest::IpcamdTest {
protected:
    IpcamdPerson() { recordCalls_ = true; }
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
};

TEST_F(IpcamdPerson, PersonBoxInTheStreamAndCountsUnderTheClock) {
    const std::string clip = MakeClip("grey.mkv", Colour("0x808080"));
    WriteFixtureModels(root_("/etc/qvo_nndata/"));
    Start();
    Stop();
    ASSERT_EQ(EditSettings(".Human.Enable=1 | .Human.PassFlow=1", "[.Human.Enable, .Human.PassFlow]"),
              "[1,1]\n");
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(WaitThreads({"OrvuAlg1"})) << Threads();

    // A few pictures until one shows the box: the first may come before
    // the track is confirmed.
    bool seen = false;
    const std::string verdict = GrabUntil("person_box.py", &seen);
    EXPECT_TRUE(seen) << verdict;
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
