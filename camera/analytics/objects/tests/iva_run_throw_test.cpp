// iva_run throw on clips made by ffmpeg, as a new user would run it.
#include <cmath>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::string IvaRun(const ipctest::TempRoot &root, const std::string &args, int *status) {
    return ipctest::Shell("cd " + root.path() + " && " IVA_RUN " " + args + " 2>&1", status);
}

// A 20 x 20 light square on a dark 25 fps clip: three empty frames, then 40
// frames 4 pixels further right each, rising for 10 and falling 0.25 pixels
// per frame squared, then empty frames again (overlay's n is one ahead of
// the timeline's in enable).
std::string MakeClip(const ipctest::TempRoot &root, const std::string &size, const std::string &name) {
    int status = -1;
    std::string made = ipctest::Shell(
        "cd " + root.path() + " && ffmpeg -nostdin -loglevel error -f lavfi -i color=c=0x323232:s=" + size +
            ":r=25 -f lavfi -i color=c=0xdcdcdc:s=20x20:r=25 -filter_complex "
            "\"[0][1]overlay=x='200+4*(n-4)':y='150+0.25*(n-14)*(n-14)':enable='between(n,3,42)':"
            "format=yuv444,format=yuv444p\" -frames:v 55 -c:v libx264 -qp 0 " +
            name + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << made;
    return root.path() + "/" + name;
}

TEST(ThrowIvaRun, ParabolaClipGivesOneNodeFollowingTheBlob) {
    ipctest::TempRoot root;
    MakeClip(root, "960x540", "t.mp4");
    int status = -1;
    std::string out = IvaRun(root, "throw --out t.json t.mp4", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<std::string> lines = ipctest::SplitLines(ipctest::ReadFile(root("/t.json")));
    ASSERT_EQ(lines.size(), 55u);
    static const std::regex box(R"(\[(\d+), (\d+), (\d+), (\d+)\])");
    int nodes = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        const std::string head = "{\"frame\":" + std::to_string(k) + ",\"result\":0,\"throw_nodes\":[";
        ASSERT_EQ(lines[k].rfind(head, 0), 0u);
        if (lines[k] == head + "]}")
            continue;
        ++nodes;
        // Judged in the seventh frame after the last one with the square.
        EXPECT_EQ(k, 42u + 7u);
        ASSERT_EQ(lines[k].find("{\"rects\":["), head.size());
        EXPECT_EQ(lines[k].find("{\"rects\":[", head.size() + 1), std::string::npos);  // one node
        int f = 0;
        for (std::sregex_iterator it(lines[k].begin(), lines[k].end(), box), end; it != end; ++it, ++f) {
            // The square dilated by 2 on each side.
            EXPECT_NEAR(std::stoi((*it)[1]), 200 + 4 * f - 2, 1) << f;
            EXPECT_NEAR(std::stoi((*it)[2]), int(150 + 0.25 * (f - 10) * (f - 10)) - 2, 1) << f;
            EXPECT_NEAR(std::stoi((*it)[3]), 24, 1) << f;
            EXPECT_NEAR(std::stoi((*it)[4]), 24, 1) << f;
        }
        EXPECT_EQ(f, 40);
    }
    EXPECT_EQ(nodes, 1);
}

TEST(ThrowIvaRun, OtherSizesAndSettings) {
    ipctest::TempRoot root;
    MakeClip(root, "1280x720", "big.mp4");
    int status = -1;
    std::string out = IvaRun(root, "throw --out big.json big.mp4", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<std::string> lines = ipctest::SplitLines(ipctest::ReadFile(root("/big.json")));
    ASSERT_EQ(lines.size(), 55u);
    for (size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k], "{\"frame\":" + std::to_string(k) + ",\"result\":-1,\"throw_nodes\":[]}");
    size_t said = 0;
    for (size_t at = 0;
         (at = out.find("frame size error! please resize to 960x540\n", at)) != std::string::npos; ++at)
        ++said;
    EXPECT_EQ(said, 55u) << out;

    out = IvaRun(root, "throw --set width=1280 big.mp4", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("frame size error! please resize to 960x540\nThrow Detect init failed"),
              std::string::npos)
        << out;
    // Each field of the record can be set; a bad name, value or rate is a usage error.
    MakeClip(root, "960x540", "t.mp4");
    out = IvaRun(root,
                 "throw --set min_area_ppm=5000 --set min_points=3 --set fps=50 --set height=540 "
                 "--out set.json t.mp4",
                 &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Every box of the square (576 pixels) is now below the smallest area.
    EXPECT_EQ(ipctest::ReadFile(root("/set.json")).find("rects"), std::string::npos);
    for (const char *bad : {"no_such=1", "fps=x", "fps=0", "min_points="}) {
        IvaRun(root, std::string("throw --set ") + bad + " t.mp4", &status);
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
    }
}

}  // namespace
