// The face family seen from outside: iva_run face on a fixture made with the
// fixture generator, and the files a process of two handles opens.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "nn_fixture.h"

namespace {

// Runs the command line programs as child processes and checks the JSON lines, log text, exit
// status and files they leave. SetUp has the Python generator write a detector and a
// re-identification model, and some tests add or replace models before the run that needs them.
// Run starts a command in the fixture's root, so the relative output names it is given can be read
// back through root_. Count and Field then search the JSON as plain text, one line per frame or
// per colour and infrared pair. Expected values follow from the generator's arguments, so a change
// there must be matched in the checks.
class FaceTools : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // The 768 detector with objectness 3 at stride 32, anchor 0, cell (12, 7).
        int status = -1;
        std::string out = ipctest::Shell("/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " +
                                             root_(nntest::kModelDir) + " v2 1 --spike 2,0,12,7,3 2>&1",
                                         &status);
        ASSERT_EQ(status, 0) << out;
        // The re-identification network of tracking handles: batch 4, constant.
        out = ipctest::Shell("/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " +
                                 root_(nntest::kModelDir) + " reid 4 --quality 0.9 --nomask 0.95 2>&1",
                             &status);
        ASSERT_EQ(status, 0) << out;
        cv::imwrite(root_("/frame.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(80, 80, 80)));
    }
    // Standard error is joined to the output so that tests can search log and usage lines in one
    // string. The status is the raw wait status, which is why callers that expect a particular
    // exit code unpack it with WEXITSTATUS.
    std::string Run(const std::string &command, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " + command + " 2>&1", status);
    }
    // The search resumes one character after each match, so overlapping matches count too. Callers
    // pass keys with their quotes, which keeps a key from matching inside a longer name.
    static size_t Count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// Reads the first occurrence of the key in the line, so with two nodes it gives the first node
// that has it. A missing key gives -12345, which fails the comparisons made here instead of
// passing for a real 0 or -1. The index must lie within the array, because commas are counted
// without looking for the closing bracket.
double Field(const std::string &json, const std::string &key, int index) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -12345;
    // Steps over the two quotes and the colon as well as the name: for det_rect that is 8 + 3 = 11
    // characters, which lands on the bracket or the number.
    at += key.size() + 3;
    if (json[at] == '[')
        ++at;
    for (int i = 0; i < index; ++i)
        at = json.find(',', at) + 1;
    // atof stops at the comma or bracket after the number, so the value needs no cutting out.
    return atof(json.c_str() + at);
}

TEST_F(FaceTools, IvaRunFaceGivesTheCraftedFace) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        int status = -1;
        std::string out =
            Run(IVA_RUN " face --set tracking_enable=0 --models /etc/qvo_nndata/ --out f.json frame.png",
                &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/f.json")));
        ASSERT_EQ(lines.size(), 1u) << out;
        const std::string &l = lines[0];
        EXPECT_EQ(Count(l, "\"face_rect\""), 1u) << l;
        // Centre (400, 240), anchor 72 x 97 in 768 x 448; times 1280 / 768.
        const double want[4] = {606.7, 319.2, 120, 161.7};
        // The cell (12, 7) has its centre at (12.5 x 32, 7.5 x 32) = (400, 240). Scaled by 5/3 the
        // centre is (666.7, 400) and the size 120 x 161.7, so the corner is (666.7 - 60, 400 -
        // 80.8) = (606.7, 319.2).
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(Field(l, "det_rect", i), want[i], 0.5) << l;
        // With tracking off no id is given and no quality measured, yet the node is still written
        // with its attribute and feature fields.
        EXPECT_EQ(Field(l, "track_id", 0), -1) << l;
        EXPECT_EQ(Field(l, "quality", 0), 0) << l;
        EXPECT_NE(l.find("\"attrib\":{\"gender\":-1,\"age\":-1,"), std::string::npos) << l;
        EXPECT_NE(l.find("\"feature\":{\"values\":512,"), std::string::npos) << l;
    }
    int status = -1;
    std::string out =
        Run(IVA_RUN
            " face --set tracking_enable=0 --models /etc/qvo_nndata/ --net 512x288 --out g.json frame.png",
            &status);
    // A frame that fails does not fail the program: it exits with 0 and still writes a line for
    // the frame, with result -1 and an empty node list.
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(
        out.find("face detect network input size is mismatch, the needed input image size is 768x448, but "
                 "given 512x288"),
        std::string::npos)
        << out;
    EXPECT_EQ(ipctest::ReadFile(root_("/g.json")), "{\"frame\":0,\"result\":-1,\"nodes\":[]}\n");

    // The two statuses tell the failures apart: 2 is for an argument the program does not accept,
    // 1 for settings with which no handle can be made.
    Run(IVA_RUN " face --set no_such_field=1 frame.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    out = Run(IVA_RUN " face --set fdetect_enable=0 frame.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(out.find("fdetect_enable must be true, return NULL"), std::string::npos) << out;
    out = Run(IVA_RUN " face --set detect_param.fd_method=2 --models /etc/qvo_nndata/ frame.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;  // no 1024 model
}

// Tracking on (the default): the face is tentative on frame 0 and keeps one
// id from frame 1; level 2 of the tracking log writes every aligned crop.
TEST_F(FaceTools, IvaRunFaceTracksTheFace) {
    int status = -1;
    std::string frames;
    for (int i = 0; i < 6; ++i)
        frames += " frame.png";
    std::string out =
        Run("FACE_TRACK_LOG_EN=2 " IVA_RUN " face --models /etc/qvo_nndata/ --out t.json" + frames, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/t.json")));
    ASSERT_EQ(lines.size(), 6u) << out;
    // Takes its first real value on frame 1, so the comparison starts at frame 2 and each frame is
    // held against the one before it.
    double id = -1;
    for (size_t f = 0; f < lines.size(); ++f) {
        const std::string &l = lines[f];
        SCOPED_TRACE(l);
        EXPECT_EQ(Count(l, "\"face_rect\""), 1u);
        EXPECT_NEAR(Field(l, "quality", 0), 0.9, 1e-6);
        EXPECT_NE(l.find("\"mask\":0,"), std::string::npos);
        if (f == 0) {
            EXPECT_EQ(Field(l, "track_id", 0), -1);
        } else {
            EXPECT_GT(Field(l, "track_id", 0), 0);
            if (f > 1) {
                EXPECT_EQ(Field(l, "track_id", 0), id);
            }
            id = Field(l, "track_id", 0);
        }
    }
    // The name holds the track id, a running crop number from 1, the face's index in its frame and
    // the quality. The first crop has id -1 because the track is still tentative.
    const std::string first = root_("/data/output/face_aligned_id_-1_1_0_score_0.90000.jpg");
    // The first 15 bytes are the whole PNM header: "P6", "112 112" and "255" with their newlines
    // take 3 + 8 + 4. Turning newlines into spaces puts it on one line for the search.
    out = ipctest::Shell("djpeg -pnm '" + first + "' | head -c 15 | tr '\\n' ' '", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("112 112"), std::string::npos) << out;
    out = ipctest::Shell("ls " + root_("/data/output/") + " | wc -l", &status);
    // One face on each of six frames gives six crops.
    EXPECT_EQ(atoi(out.c_str()), 6);
}

// A clip whose face is seen for 30 frames and then leaves: in mode 0 its
// best shot comes back once, when the track ends (FACE_MAX_AGE 3: the fifth
// frame without it); with miss protection on, the waiting track's best face
// (quality 0.9, above an ignore threshold of 0.5) comes back on the fourth
// call with quality 1.
TEST_F(FaceTools, IvaRunFaceHandsOverTheBestShot) {
    int status = -1;
    std::string out =
        ipctest::Shell("/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " + root_(nntest::kModelDir) +
                           " v2 0 --frames 30,8 --spike 2,0,8,4,3 2>&1",
                       &status);
    ASSERT_EQ(status, 0) << out;
    std::string frames;
    // The 38 inputs match the 30 + 8 frames of the model's script; the image is the same
    // throughout, and the model alone decides when the face leaves.
    for (int i = 0; i < 38; ++i)
        frames += " frame.png";
    const std::string run = IVA_RUN " face --set detect_param.fd_method=0 --models /etc/qvo_nndata/";
    out = Run("FACE_MAX_AGE=3 " + run + " --set upload_mode=0 --out u.json" + frames, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/u.json")));
    ASSERT_EQ(lines.size(), 38u) << out;
    std::vector<size_t> shots;
    for (size_t f = 0; f < lines.size(); ++f) {
        const std::string &l = lines[f];
        // The first term is the detected face, the second the best shot. Frames 30 to 34 are the
        // five without the face, so the shot arrives on frame 34 as the sole node of its line.
        EXPECT_EQ(Count(l, "\"face_rect\""), (f < 30 ? 1u : 0u) + (f == 34 ? 1u : 0u)) << l;
        if (Count(l, "\"upload_flag\":2") == 0)
            continue;
        shots.push_back(f);
        EXPECT_GT(Field(l, "frame_jpeg", 0), 1000) << l;
        EXPECT_GT(Field(l, "face_jpeg", 0), 100) << l;
        EXPECT_GT(Field(l, "track_id", 0), 0) << l;
    }
    // Comparing the whole list checks both that the shot comes once and that it comes on frame 34.
    EXPECT_EQ(shots, std::vector<size_t>{34});

    // The ignore threshold is given in tenths, so 5 stands for 0.5. The delay of 3 puts the extra
    // node on index 3, the fourth call.
    out = Run("FACE_MISS_PROTECTION_EN=1 MISS_PRO_FRAME_DELAY=3 MISS_PRO_THRSH_IGNORE=5 " + run +
                  " --out m.json" + frames,
              &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    lines = ipctest::SplitLines(ipctest::ReadFile(root_("/m.json")));
    ASSERT_EQ(lines.size(), 38u) << out;
    for (size_t f = 0; f < 30; ++f) {
        SCOPED_TRACE(lines[f]);
        EXPECT_EQ(Count(lines[f], "\"face_rect\""), f == 3 ? 2u : 1u);
        // The comma is part of the pattern so that only a quality of exactly 1 counts; the
        // detected face beside it has 0.9.
        EXPECT_EQ(Count(lines[f], "\"quality\":1,"), f == 3 ? 1u : 0u);
    }
}

// Two handles share the detector: the second opens no model file again, and
// after the last deinit the stand-in holds nothing.
TEST_F(FaceTools, SecondHandleOpensNoModelAgain) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        // Indexed by the number of handles, so entry 0 stays zero.
        size_t opened[3] = {};
        for (int handles : {1, 2}) {
            int status = -1;
            std::string out =
                Run("strace -f -e trace=openat -o trace.txt " QVO_FACE_ROUNDS " /etc/qvo_nndata/ 1 " +
                        std::to_string(handles) + " 3",
                    &status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << out;
            // Each handle runs 3 frames with one face on each, so one handle sees 3 nodes and two
            // handles see 6.
            EXPECT_NE(out.find("nodes " + std::to_string(3 * handles) + ", live SDK objects 0"),
                      std::string::npos)
                << out;
            // One line is expected for two handles as well, because the shared detector is
            // released once, with its last user.
            EXPECT_EQ(Count(out, "The face detect network deinit successful"), 1u) << out;
            // Opens that returned -1 are left out, so a failed attempt does not count as reading
            // the model.
            for (const std::string &line : ipctest::SplitLines(ipctest::ReadFile(root_("/trace.txt"))))
                if (line.find("face_detect768_v2p0.nb") != std::string::npos &&
                    line.find("= -1") == std::string::npos)
                    ++opened[handles];
        }
        // Without this check the comparison below would also hold if the file name never appeared
        // in the trace, as 0 equals 0.
        EXPECT_GE(opened[1], 1u);
        EXPECT_EQ(opened[2], opened[1]);
    }
}

// The classifier fixtures: gender 1, age 37, glasses 2, hat 1, mask and nose
// covered, and a live infrared face.
void WriteAttrModels(const std::string &dir, const char *stereo = "-2,2") {
    // A failed ASSERT here leaves only this helper; the calling test goes on and fails at its own
    // checks.
    int status = -1;
    const std::string out = ipctest::Shell("/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " + dir +
                                               " attr 37 --stereo " + stereo + " 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << out;
}

TEST_F(FaceTools, IvaRunFaceReportsTheAttributes) {
    WriteAttrModels(root_(nntest::kModelDir));
    int status = -1;
    std::string inputs;
    // Six frames cover one tentative frame, one on which the attributes are inferred and four on
    // which they are replayed.
    for (int i = 0; i < 6; ++i)
        inputs += " frame.png";
    const std::string out =
        Run(IVA_RUN " face --set fatt_enable=1 --set landmark_enable=1 --out a.json" + inputs, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/a.json")));
    ASSERT_EQ(lines.size(), 6u) << out;
    // Tentative on the first frame: no track, no attributes; tracked from the
    // second, inferred there and replayed after.
    EXPECT_EQ(Field(lines[0], "track_id", 0), -1) << lines[0];
    EXPECT_NE(lines[0].find("\"attrib\":{\"gender\":-1,\"age\":-1,\"glass\":-1,"), std::string::npos)
        << lines[0];
    for (size_t f = 1; f < lines.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_GT(Field(lines[f], "track_id", 0), 0) << lines[f];
        EXPECT_EQ(Field(lines[f], "keypoints", 0), 106) << lines[f];
        // Mask from the tracking stage, nose never measured: both networks off.
        EXPECT_NE(lines[f].find("\"attrib\":{\"gender\":1,\"age\":37,\"glass\":2,\"mask\":0,\"hat\":1,"
                                "\"nose\":-1}"),
                  std::string::npos)
            << lines[f];
    }
}

TEST_F(FaceTools, IvaRunFaceLiveTakesPairs) {
    cv::imwrite(root_("/ir.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(120, 120, 120)));
    struct Case {
        const char *stereo;
        int live;
    };
    // Each case rewrites the models before starting a new process, so that process loads the
    // stereo outputs of its own case. Swapping the two outputs turns the verdict from live to not
    // live.
    for (const Case &c : {Case{"-2,2", 1}, Case{"2,-2", 0}}) {
        SCOPED_TRACE(c.stereo);
        WriteAttrModels(root_(nntest::kModelDir), c.stereo);
        int status = -1;
        const std::string out =
            Run(IVA_RUN " face --live --set fstereo_enable=1 --out l.json frame.png ir.png frame.png ir.png",
                &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/l.json")));
        // Four inputs make two pairs, colour first and infrared second, and each pair gives one
        // line.
        ASSERT_EQ(lines.size(), 2u) << out;
        for (const std::string &l : lines) {
            EXPECT_NE(l.find("\"result\":0,"), std::string::npos) << l;
            EXPECT_EQ(Count(l, "\"face_rect\""), 1u) << l;
            EXPECT_EQ(Field(l, "live", 0), c.live) << l;
        }
    }
    int status = -1;
    const std::string out =
        Run(IVA_RUN " face --live --set fstereo_enable=1 --out o.json frame.png", &status);
    // An odd number of inputs is refused as a usage error with status 2, unlike the failing pair
    // below, which is reported in its line while the program exits with 0.
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("--live needs the inputs in pairs"), std::string::npos) << out;
    // Without the stereo network every pair fails.
    const std::string none = Run(IVA_RUN " face --live --out n.json frame.png ir.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << none;
    EXPECT_NE(ipctest::ReadFile(root_("/n.json")).find("\"result\":-1,"), std::string::npos) << none;
}

}  // namespace
