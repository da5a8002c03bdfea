// iva_run move on PNG frames made by ffmpeg, and iva_run paxcount on a track
// file, as a new user would run them.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Runs iva_run's motion and passenger-counting commands in a temporary directory and checks their
// JSON records, taken from the --out file or, without that option, from the captured output. The
// inputs are made on the spot: PNG frames by ffmpeg, tracks by a Python script or as literal text.
// Exit status 2 stands for bad arguments or input files, 1 for a family that fails to start.
std::string IvaRun(const ipctest::TempRoot &root, const std::string &args, int *status) {
    return ipctest::Shell("cd " + root.path() + " && " IVA_RUN " " + args + " 2>&1", status);
}

struct Box {
    int x, y, w, h;
};

// Picks out each bracketed group of exactly four unsigned integers, in order of appearance. Empty
// lists, negative numbers and fractions do not match and are passed over.
std::vector<Box> Boxes(const std::string &line) {
    std::vector<Box> boxes;
    static const std::regex box(R"(\[(\d+), (\d+), (\d+), (\d+)\])");
    for (std::sregex_iterator it(line.begin(), line.end(), box), end; it != end; ++it)
        boxes.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
    return boxes;
}

TEST(MotionIvaRun, MovingSquareOnPngFrames) {
    ipctest::TempRoot root;
    // A 40 x 40 white square 8 pixels further right on each frame of a grey
    // 512 x 288 background (overlay's n is 1 on the first frame: x = 20, 28, ...).
    int status = -1;
    std::string made =
        ipctest::Shell("cd " + root.path() +
                           " && ffmpeg -nostdin -loglevel error -f lavfi -i color=c=gray:s=512x288:r=25 "
                           "-f lavfi -i color=c=white:s=40x40:r=25 -filter_complex "
                           "'[0][1]overlay=x=12+8*n:y=120' -frames:v 10 -start_number 0 f%d.png 2>&1",
                       &status);
    ASSERT_EQ(status, 0) << made;
    // The shell sorts f*.png by name, which is frame order only because the ten numbers, 0 to 9,
    // have one digit each.
    std::string out = IvaRun(root, "move --out m.json f*.png", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<std::string> lines = ipctest::SplitLines(ipctest::ReadFile(root("/m.json")));
    ASSERT_EQ(lines.size(), 10u);
    // The first frame has nothing before it to differ from, so it reports no motion.
    EXPECT_EQ(lines[0], "{\"frame\":0,\"result\":0,\"move_nodes\":[]}");
    for (int k = 1; k < 10; ++k) {
        SCOPED_TRACE(lines[k]);
        EXPECT_NE(lines[k].find("\"result\":0"), std::string::npos);
        std::vector<Box> boxes = Boxes(lines[k]);
        ASSERT_FALSE(boxes.empty());
        // The motion may come in several boxes, so their common bounds are compared.
        int x1 = 1 << 30, y1 = 1 << 30, x2 = 0, y2 = 0;
        for (const Box &b : boxes) {
            x1 = std::min(x1, b.x);
            y1 = std::min(y1, b.y);
            x2 = std::max(x2, b.x + b.w);
            y2 = std::max(y2, b.y + b.h);
        }
        // Motion shows where the square was and where it is now. At k = 1 it went from 20..60 to
        // 28..68, so the bounds start at 20 and are 40 + 8 = 48 wide.
        EXPECT_NEAR(x1, 12 + 8 * k, 3);
        EXPECT_NEAR(y1, 120, 3);
        EXPECT_NEAR(x2 - x1, 48, 3);
        EXPECT_NEAR(y2 - y1, 40, 3);
    }
}

TEST(MotionIvaRun, SettingsAndErrors) {
    ipctest::TempRoot root;
    int status = -1;
    ipctest::Shell(
        "cd " + root.path() +
        " && ffmpeg -nostdin -loglevel error -f lavfi -i color=c=gray:s=1280x720 -frames:v 1 g.png");
    // A region away from everything and a 1280 x 720 frame, letterboxed by the family.
    std::string out = IvaRun(
        root, "move --set regions='0,0;0,10;10,10;10,0|5,5;5,9;9,9' --set thresh=20 g.png g.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Both frames are the same file, so the second shows no motion.
    EXPECT_NE(out.find("{\"frame\":1,\"result\":0,\"move_nodes\":[]}"), std::string::npos) << out;
    IvaRun(root, "move --set thresh=x g.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    IvaRun(root, "move --set no_such=1 g.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // A width of 0 parses as a number, so it gets past the argument check and is refused at init,
    // hence 1 and not 2.
    out = IvaRun(root, "move --set width=0 g.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Move Detect init failed"), std::string::npos) << out;
}

// The line is vertical at x = 0.5 and the walk crosses it once, so id 5 must be in out_ids on just
// one of the 36 records and in_ids must stay empty. Setting direction to 1 swaps the two lists.
TEST(PaxcountIvaRun, WalkAcrossAVerticalLineCountsOut) {
    ipctest::TempRoot root;
    int status = -1;
    ipctest::Shell("/usr/bin/python3 " PAXCOUNT_TRACKS " walk_right > " + root("/tracks.csv"), &status);
    ASSERT_EQ(status, 0);
    std::string out = IvaRun(root, "paxcount --set 'points=0.5,0;0.5,1' --out p.json tracks.csv", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::vector<std::string> lines = ipctest::SplitLines(ipctest::ReadFile(root("/p.json")));
    ASSERT_EQ(lines.size(), 36u);
    int outs = 0;
    for (const std::string &l : lines) {
        EXPECT_NE(l.find("\"in_ids\":[],"), std::string::npos) << l;
        // The comparison adds 1 for a record that lists id 5 alone as out.
        outs += l.find("\"out_ids\":[5]") != std::string::npos;
    }
    EXPECT_EQ(outs, 1);
    // With direction 1 the same walk counts in.
    out = IvaRun(root, "paxcount --set 'points=0.5,0;0.5,1' --set direction=1 tracks.csv", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("\"in_ids\":[5],\"out_ids\":[]"), std::string::npos) << out;
}

TEST(PaxcountIvaRun, TrackFilesAndErrors) {
    ipctest::TempRoot root;
    // A header line and a blank line are both accepted, and the frame numbers jump from 0 to 3.
    ipctest::WriteFile(root("/gaps.csv"), "frame,id,x,y,w,h\n0,1,0.1,0.1,0.1,0.1\n\n3,1,0.1,0.1,0.1,0.1\n");
    int status = -1;
    std::string out = IvaRun(root, "paxcount --set 'points=0,0.5;1,0.5' gaps.csv", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Frames 1 and 2 have no lines: calls with no boxes.
    EXPECT_EQ(ipctest::SplitLines(out).size(), 4u) << out;
    EXPECT_NE(out.find("{\"frame\":2,\"result\":0,\"in_ids\":[],\"out_ids\":[]}"), std::string::npos) << out;
    // In turn: a field too few, a field that is no number, a negative frame, a frame number too
    // large for 32 bits, and frames going backwards. The number after the file name is the line at
    // fault, counted from 1.
    const struct {
        const char *csv;
        const char *message;
    } bad[] = {
        {"0,1,0.1,0.1,0.1\n", "bad.csv:1: not a frame,id,x,y,w,h line"},
        {"0,1,0.1,0.1,0.1,zz\n", "bad.csv:1: not a frame,id,x,y,w,h line"},
        {"-1,1,0.1,0.1,0.1,0.1\n", "bad.csv:1: not a frame,id,x,y,w,h line"},
        {"999999999999,1,0.1,0.1,0.1,0.1\n", "bad.csv:1: not a frame,id,x,y,w,h line"},
        {"2,1,0.1,0.1,0.1,0.1\n1,1,0.1,0.1,0.1,0.1\n", "bad.csv:2: frame 1 after frame 2"},
    };
    for (const auto &b : bad) {
        ipctest::WriteFile(root("/bad.csv"), b.csv);
        out = IvaRun(root, "paxcount --set 'points=0,0.5;1,0.5' bad.csv", &status);
        EXPECT_EQ(WEXITSTATUS(status), 2) << b.csv;
        EXPECT_NE(out.find(b.message), std::string::npos) << out;
    }
    out = IvaRun(root, "paxcount gaps.csv", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("paxcount needs --set points="), std::string::npos) << out;
    // A counting line needs two points, and one is given here.
    IvaRun(root, "paxcount --set points=0.5,0 gaps.csv", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    IvaRun(root, "paxcount --set 'points=0,0;1,1' missing.csv", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
