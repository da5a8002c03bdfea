// The pose vocabulary and the three pose decoders: crafted planes for the
// rules, random tensors through fixture models of the NN SDK stand-in
// against the numpy references, refusals of models and outputs that do not
// fit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pose_fixture.h"

namespace {

using posetest::OutputSet;
using posetest::Planes8;
using posetest::Rows;

// The map must be the exact inverse of the name table: 17 entries, and the loop finds index k
// under name k for each k, which leaves no room for an extra or doubled name.
TEST(PoseKeypoints, NameMapHoldsTheSeventeenPoints) {
    EXPECT_EQ(pose_keypoint_index.size(), 17u);
    EXPECT_EQ(pose_keypoint_index.at("nose"), 0);
    EXPECT_EQ(pose_keypoint_index.at("left_hip"), 11);
    EXPECT_EQ(pose_keypoint_index.at("right_ankle"), 16);
    for (int k = 0; k < kPoseKeypointNum; ++k)
        EXPECT_EQ(pose_keypoint_index.at(pose_keypoint_names[k]), k) << pose_keypoint_names[k];
    EXPECT_FLOAT_EQ(pose_keypoint_sigmas[0], 0.026f);
    EXPECT_FLOAT_EQ(pose_keypoint_sigmas[15], 0.089f);
    EXPECT_FLOAT_EQ(pose_keypoint_sigmas[16], 0.089f);
}

// ---- multi-person ----

// Person at centre cell (y, x): box h x w cells, keypoints by regression at
// (y + dy[k], x + dx[k]), heatmap value `heat` for every keypoint at the
// centre cell (inside the box).
struct MvmPerson {
    // The tests fill this struct by position, so the member order matters: {20, 20, 16} sets the
    // centre value to 16, and {30, 40, 50, 40, 40, 60, 4, 0} runs on through h, w, heat, dy and
    // dx.
    int y, x;
    int8_t center = 50;     // 0.5
    int8_t h = 16, w = 16;  // 8 cells at scale 0.5
    int8_t heat = 60;       // 3.0
    int8_t dy = 4, dx = 0;  // 1 cell at scale 0.25
};

// Writes one person into planes 5 (centre), 1 (box size), 4 (regression) and 2 (heatmaps) at a
// single cell. Repeated calls on one set add persons; planes 0 and 3 stay as they were.
void Place(OutputSet &s, const MvmPerson &p) {
    s.planes[5].At(0, p.y, p.x) = p.center;
    s.planes[1].At(0, p.y, p.x) = p.h;
    s.planes[1].At(1, p.y, p.x) = p.w;
    for (int k = 0; k < 17; ++k) {
        // Regressions come in pairs, row in the even channel and column in the odd one. The small
        // terms spread the keypoints: with the default dy of 4 the rows move 1 to 1.5 cells, and
        // with dx of 0 the columns move -0.5 to 0.5.
        s.planes[4].At(2 * k, p.y, p.x) = static_cast<int8_t>(p.dy + (k % 3));
        s.planes[4].At(2 * k + 1, p.y, p.x) = static_cast<int8_t>(p.dx + (k % 5) - 2);
        s.planes[2].At(k, p.y, p.x) = p.heat;
    }
}

// Decodes with a new decoder each time, so descriptions kept from an earlier call cannot help.
// Bind runs first because outs and infos are handed over right after it, and the grid is taken
// from the centre plane, number 5. Output is captured to keep the test log quiet, and given back
// only if `printed` is set.
int DecodeMvm(OutputSet &s, POSE_HVQ::PoseDetections &d, std::string *printed = nullptr) {
    s.Bind();
    MVMNetDecoder dec;
    ipctest::StdoutCapture cap;
    const int rc = dec.decode(s.outs.data(), s.infos.data(), static_cast<unsigned>(s.planes[5].w),
                              static_cast<unsigned>(s.planes[5].h), d);
    const std::string text = cap.Take();
    if (printed != nullptr)
        *printed = text;
    return rc;
}

// Centres at most 5 cells apart count as one person, and the last in row-major order stays.
// Offsets (3, 4) give exactly 5 and merge; (3, 5) gives 5.83 and both stay. In the cluster all
// three distances are below 5, so only (32, 31) is left. All centres hold the same value, so the
// score cannot decide.
TEST(MvmDecoder, CloseCentresGiveTheLaterOne) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> centres;  // (y, x)
        std::vector<std::pair<int, int>> persons;  // expected centre cells
    } cases[] = {
        {"distance exactly 5", {{10, 10}, {13, 14}}, {{13, 14}}},
        {"just over 5", {{10, 10}, {13, 15}}, {{10, 10}, {13, 15}}},
        {"cluster of three", {{30, 30}, {30, 33}, {32, 31}}, {{32, 31}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvmOutputs();
        for (auto [y, x] : c.centres)
            Place(s, {y, x});
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(DecodeMvm(s, d), 0);
        ASSERT_EQ(d.count, static_cast<int>(c.persons.size()));
        // Poses are expected in row-major order of their centres, which is why the lists can be
        // compared index by index.
        for (size_t i = 0; i < c.persons.size(); ++i) {
            // Box of 8 x 8 cells around the centre, in input pixels.
            EXPECT_FLOAT_EQ(d.poses[i].box_y1, (c.persons[i].first - 4) * 4.0f);
            EXPECT_FLOAT_EQ(d.poses[i].box_x2, (c.persons[i].second + 4) * 4.0f);
        }
    }
}

// A person needs a centre that stands out from the map and lies strictly above 0.15. When there is
// none, decoding still succeeds and resets only the count; the pose vector keeps its old entries,
// so callers must go by count and not by poses.size().
TEST(MvmDecoder, NoPersonLeavesPosesAsTheyWere) {
    struct Case {
        const char *name;
        int8_t centre;  // constant map value
        int8_t spike;   // at (20, 20); 0 for none
    } cases[] = {
        {"constant map above the threshold", 90, 0},
        {"constant lowest map", -128, 0},
        {"peak just at the threshold", -128, 15},  // 0.15 / 0.01 = 15: not above
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvmOutputs();
        // A flat map has no peak: even the constant 90, which is 0.9 and far above the threshold,
        // gives no person.
        std::fill(s.planes[5].q.begin(), s.planes[5].q.end(), c.centre);
        if (c.spike != 0)
            s.planes[5].At(0, 20, 20) = c.spike;
        POSE_HVQ::PoseDetections d;
        // The old count of 3 deliberately differs from the 2 old poses, and the score of 7 marks
        // the first one, so a change to either the count or the vector shows.
        d.count = 3;
        d.poses.resize(2);
        d.poses[0].score = 7.0f;
        ASSERT_EQ(DecodeMvm(s, d), 0);
        EXPECT_EQ(d.count, 0);
        ASSERT_EQ(d.poses.size(), 2u);
        EXPECT_EQ(d.poses[0].score, 7.0f);
    }
    // One step above the threshold is a person.
    OutputSet s = posetest::MvmOutputs();
    // The third value is the centre: 16 at scale 0.01 is 0.16, the first step above 0.15.
    Place(s, {20, 20, 16});
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeMvm(s, d), 0);
    EXPECT_EQ(d.count, 1);
}

// The pose score is the centre value times the mean of the keypoint scores that reach 0.15. A
// score below that becomes 0 if some other keypoint is valid, as in the first case, but is kept at
// 0.1 when none is, as in the second; the pose score is then 0. With all valid the result is 0.5 *
// 9 / 17, about 0.265.
TEST(MvmDecoder, KeypointScoresAgainstTheThreshold) {
    struct Case {
        const char *name;
        int8_t first, others;  // heatmap values in the box, scale 0.05
        float kpt0, kptOther, score;
    } cases[] = {
        // Mean of the valid scores 0.15 weights the centre 0.5.
        {"exactly 0.15 is valid", 3, 2, 0.15f, 0.0f, 0.5f * 0.15f},
        {"all below: score 0, small scores kept", 2, 2, 0.1f, 0.1f, 0.0f},
        {"all valid", 20, 10, 1.0f, 0.5f, 0.5f * (1.0f + 16 * 0.5f) / 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvmOutputs();
        Place(s, {30, 60});
        // This replaces the heat that Place wrote at the centre cell, so the box holds one known
        // value per keypoint.
        for (int k = 0; k < 17; ++k)
            s.planes[2].At(k, 30, 60) = k == 0 ? c.first : c.others;
        // Keypoint 0 offsets: +0.5 cell down, -0.25 right.
        s.planes[3].At(0, 31, 59) = 10;
        // The offsets are read at the cell the regression leads to, not at the centre. For
        // keypoint 0 that is row 30 + 1 = 31 and column 60 - 0.5 = 59.5, cut to 59.
        s.planes[3].At(1, 31, 59) = -5;
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(DecodeMvm(s, d), 0);
        ASSERT_EQ(d.count, 1);
        const cv::Mat &kp = d.poses[0].keypoints;
        EXPECT_NEAR(kp.at<float>(2, 0), c.kpt0, 1e-6);
        EXPECT_NEAR(kp.at<float>(2, 5), c.kptOther, 1e-6);
        EXPECT_NEAR(d.poses[0].score, c.score, 1e-6);
        // Positions are kept whatever the score: regression (1, -0.5) cells.
        EXPECT_FLOAT_EQ(kp.at<float>(0, 0), (31 + 0.5f) * 4);
        // Column 59 - 0.25 = 58.75 cells becomes 235 pixels. The heat lies at (30, 60), so the
        // score comes from the heatmap within the box while the position comes from regression and
        // offset.
        EXPECT_FLOAT_EQ(kp.at<float>(1, 0), (59 - 0.25f) * 4);
    }
}

// The two centres are 20 cells apart, too far for the centre rule to merge them, so only the
// likeness of the keypoints can act. The earlier pose of a matching pair gets score 0 but remains
// in the list, and the count stays 2.
TEST(MvmDecoder, NearRepeatedPoseScoresZeroAndStays) {
    struct Case {
        const char *name;
        int8_t dyLater, dxLater;  // regression of the later person (cells x 4)
        bool earlierZeroed;
    } cases[] = {
        // The later centre is 20 cells right: regressions of -20 cells put its
        // keypoints on the earlier person's.
        {"same keypoints", 4, -80, true},
        {"keypoints far apart", 4, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvmOutputs();
        Place(s, {30, 40, 50, 40, 40, 60, 4, 0});
        // With dx of -80 at scale 0.25 the later person's keypoints move 20 cells left, from
        // column 60 onto those of the person at column 40. With dx of 0 they stay 20 cells away.
        Place(s, {30, 60, 50, 40, 40, 60, c.dyLater, c.dxLater});
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(DecodeMvm(s, d), 0);
        ASSERT_EQ(d.count, 2);
        EXPECT_EQ(d.poses[0].score == 0.0f, c.earlierZeroed);
        EXPECT_GT(d.poses[1].score, 0.0f);
    }
}

// A person whose box has no height is dropped although its centre is a clear peak. The next person
// then takes index 0, so the poses hold no gap.
TEST(MvmDecoder, ZeroSizeBoxProducesNoPose) {
    OutputSet s = posetest::MvmOutputs();
    Place(s, {20, 20, 50, 0, 16});  // height 0: truncated box of height 0
    Place(s, {40, 80});
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeMvm(s, d), 0);
    ASSERT_EQ(d.count, 1);
    EXPECT_FLOAT_EQ(d.poses[0].box_y1, (40 - 4) * 4.0f);
}

// Keypoint cells are limited to the 72 x 128 map before they are used as an index, while the box
// in the result is not limited.
TEST(MvmDecoder, ValuesPointingOffTheMapStayInside) {
    OutputSet s = posetest::MvmOutputs();
    // Box of 63.5 x 63.5 cells around a corner centre, regressions of 127
    // and -128 cells.
    s.planes[4].scale = 1.0f;
    // The centre sits one cell from the bottom and right borders, so the box around it reaches far
    // over both.
    s.planes[5].At(0, 70, 126) = 100;
    s.planes[1].At(0, 70, 126) = 127;
    s.planes[1].At(1, 70, 126) = 127;
    for (int k = 0; k < 17; ++k) {
        // Odd keypoints aim at row 70 + 127 = 197 and column 126 + 127 = 253, even ones at row -58
        // and column -2; they end on the last and the first cell.
        s.planes[4].At(2 * k, 70, 126) = k % 2 ? 127 : -128;
        s.planes[4].At(2 * k + 1, 70, 126) = k % 2 ? 127 : -128;
        // The heat is in the corner cell, beside the centre. Finding 40 * 0.05 = 2.0 there shows
        // that the score search covers the part of the box that lies on the map, up to its last
        // row and column.
        s.planes[2].At(k, 71, 127) = 40;
    }
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeMvm(s, d), 0);
    ASSERT_EQ(d.count, 1);
    const POSE_HVQ::OnePoseRet &p = d.poses[0];
    // Odd keypoints on the bottom-right cell, even ones on the top-left.
    EXPECT_FLOAT_EQ(p.keypoints.at<float>(0, 1), 71 * 4.0f);
    EXPECT_FLOAT_EQ(p.keypoints.at<float>(1, 1), 127 * 4.0f);
    EXPECT_FLOAT_EQ(p.keypoints.at<float>(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(p.keypoints.at<float>(1, 0), 0.0f);
    EXPECT_FLOAT_EQ(p.keypoints.at<float>(2, 1), 2.0f);
    // The record keeps the box beyond the input.
    EXPECT_FLOAT_EQ(p.box_y2, (70 + 31.75f) * 4);
    // Half of 63.5 cells is 31.75, so the right edge lies at 157.75 cells or 631 pixels on an
    // input 512 wide.
    EXPECT_FLOAT_EQ(p.box_x2, (126 + 31.75f) * 4);
}

// A refused run returns -1, prints its reason and sets the count to 0, unlike the single-person
// decoder, which leaves the old result alone.
TEST(MvmDecoder, RefusesMissingOrShortOutputs) {
    struct Case {
        const char *name;
        int output;       // output to spoil; -1 for no outputs at all, -2 for no offset buffer
        int channels;     // its channel count then
        uint32_t format;  // its element type then
        const char *message;
    } cases[] = {
        {"no outputs", -1, 0, NN_TENSOR_INT8, "pose: mat_process fail"},
        {"offsets without a buffer", -2, 0, NN_TENSOR_INT8, "pose: mat_process fail"},
        {"16 heatmaps", 2, 16, NN_TENSOR_INT8, "output 2 must hold 17 planes of 128x72 8-bit values"},
        {"33 regressions", 4, 33, NN_TENSOR_INT8, "output 4 must hold 34 planes"},
        {"float16 centre map", 5, 1, NN_TENSOR_FLOAT16, "output 5 must hold 1 planes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvmOutputs();
        // A real person is on the maps, so the count of 0 at the end comes from the refusal and
        // not from empty planes.
        Place(s, {30, 30});
        s.Bind();
        if (c.output >= 0) {
            // The descriptions are spoiled only after Bind, which would otherwise be free to set
            // them again. Index 0 of the sizes is the channel count.
            s.infos[static_cast<size_t>(c.output)].sizes_of_dim[0] = c.channels;
            s.infos[static_cast<size_t>(c.output)].data_format = c.format;
        }
        if (c.output == -2)
            s.outs[3].buf = nullptr;
        MVMNetDecoder dec;
        POSE_HVQ::PoseDetections d;
        d.count = 4;
        ipctest::StdoutCapture cap;
        EXPECT_EQ(dec.decode(c.output == -1 ? nullptr : s.outs.data(), s.infos.data(), 128, 72, d), -1);
        EXPECT_NE(cap.Take().find(c.message), std::string::npos);
        EXPECT_EQ(d.count, 0);
    }
}

// A decoder keeps the descriptions of a run and uses them when a later call passes none. They
// belong to that one decoder object and are checked against the grid of each call.
TEST(MvmDecoder, KeptDescriptionsServeOnlyTheirGrid) {
    OutputSet s = posetest::MvmOutputs();
    Place(s, {30, 30});
    s.Bind();
    MVMNetDecoder dec;
    POSE_HVQ::PoseDetections d;
    ipctest::StdoutCapture cap;
    {
        MVMNetDecoder fresh;
        // A decoder that was never given descriptions has nothing to fall back on and must fail.
        EXPECT_EQ(fresh.decode(s.outs.data(), nullptr, 128, 72, d), -1);  // never given any
    }
    ASSERT_EQ(dec.decode(s.outs.data(), s.infos.data(), 128, 72, d), 0);
    EXPECT_EQ(d.count, 1);
    // The next run without descriptions reads the kept ones.
    d.count = 0;
    // The count was reset just before, so the 1 that follows can only come from this run.
    EXPECT_EQ(dec.decode(s.outs.data(), nullptr, 128, 72, d), 0);
    EXPECT_EQ(d.count, 1);
    // A larger grid than they describe would read past the buffers.
    EXPECT_EQ(dec.decode(s.outs.data(), nullptr, 128, 80, d), -1);
    EXPECT_EQ(d.count, 0);
    const std::string text = cap.Take();
    EXPECT_NE(text.find("pose: no output descriptions"), std::string::npos);
    EXPECT_NE(text.find("pose: output 0 must hold 2 planes of 128x80"), std::string::npos);
}

// compute_oks2 gives the likeness of two poses as a mean over keypoints, from 1 for equal poses
// down towards 0. The cases fix its limits: the cap on the exponent, and which keypoints enter the
// mean.
TEST(MvmDecoder, OksOfOnePoseAndOfRepeats) {
    cv::Mat a = cv::Mat::zeros(3, 17, CV_32F), b;
    for (int k = 0; k < 17; ++k) {
        a.at<float>(0, k) = 10.0f * k;
        a.at<float>(1, k) = 5.0f * k;
        a.at<float>(2, k) = 0.5f;
    }
    EXPECT_DOUBLE_EQ(MVMNetDecoder::compute_oks2(a, a, 100.0), 1.0);
    // The clone is needed because assigning a cv::Mat shares its data; without it the shift below
    // would move `a` as well and the poses would stay equal.
    b = a.clone();
    b.row(1) += 1000.0f;
    // A shift of 1000 pixels would give a far smaller value without a cap; the expected exp(-30),
    // about 9.4e-14, shows the exponent stops at 30.
    EXPECT_NEAR(MVMNetDecoder::compute_oks2(a, b, 100.0), std::exp(-30.0), 1e-15);
    // No visible keypoint in a: the mean over all 17.
    a.row(2).setTo(0.0f);
    b = a.clone();
    for (int k = 0; k < 8; ++k)
        b.at<float>(1, k) += 1000.0f;
    // Nine keypoints are equal and add 1 each, the eight moved ones add exp(-30) each, so the mean
    // is about 9 / 17 = 0.529.
    EXPECT_NEAR(MVMNetDecoder::compute_oks2(a, b, 100.0), (9 + 8 * std::exp(-30.0)) / 17, 1e-12);

    MVMNetDecoder dec;
    std::vector<POSE_HVQ::OnePoseRet> one(1);
    one[0].keypoints = a;
    cv::Mat keep;
    // One pose alone has nothing to be compared with. The result is still a one-row float matrix
    // holding 1, so callers can read a flag for it as for a longer list.
    dec.remove_duplicate_pose(one, keep, 0.8f);
    ASSERT_EQ(keep.rows, 1);
    EXPECT_EQ(keep.at<float>(0, 0), 1.0f);
}

// With size 3 the window reaches one cell to each side. Cell (1, 1) sees the 5 in the corner and
// (2, 2) does not; (3, 5) sees the 9 in the opposite corner.
TEST(MvmDecoder, MaxPoolingClipsTheWindowAtTheBorders) {
    // The map is filled with -100 so that padding with 0 outside the border would win the maximum
    // and show up at (0, 2).
    cv::Mat m(5, 7, CV_8S, cv::Scalar(-100));
    m.at<int8_t>(0, 0) = 5;
    m.at<int8_t>(4, 6) = 9;
    const cv::Mat p = MVMNetDecoder::maxPooling(m, 3);
    EXPECT_EQ(p.at<int8_t>(1, 1), 5);
    EXPECT_EQ(p.at<int8_t>(2, 2), -100);
    EXPECT_EQ(p.at<int8_t>(3, 5), 9);
    EXPECT_EQ(p.at<int8_t>(0, 2), -100);
}

// Base of the tests that go through a model file: they write it with WriteModel, open it through
// the init functions and compare the result with a reference script from POSE_TEST_DIR.
class PoseNetworkTest : public nntest::NnTest {
protected:
    std::string Script(const char *name) { return std::string(POSE_TEST_DIR) + "/" + name; }
};

// The network and the numpy script get the same random planes and must agree row by row. The seed
// fixes all values and is in the trace, so a failing case can be repeated.
TEST_F(PoseNetworkTest, MultiPersonRandomTensorsMatchTheReference) {
    struct Case {
        unsigned seed;
        int centreZp;
        int lo;  // lowest centre value: fewer peaks above the threshold
    } cases[] = {{1, 0, -128}, {7, -20, 0}, {29, 5, 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::mt19937 rng(c.seed);
        OutputSet s = posetest::MvmOutputs();
        for (Planes8 &p : s.planes)
            p.Randomise(rng);
        s.planes[5].zp = c.centreZp;
        // This second fill replaces the centre values of the loop above with the range of the
        // case; the other zero point checks that it is taken off before the threshold is applied.
        s.planes[5].Randomise(rng, c.lo, 127);
        // Sizes start at 0, since a negative size would make no box; 60 at scale 0.5 is 30 cells.
        s.planes[1].Randomise(rng, 0, 60);  // box sizes up to 30 cells
        WriteModel("bodypose_v2p0.nb", posetest::CentreModel(s, 512, 288));
        mvm_pose_network_t *net = mvm_pose_network_init(nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        // The grid is a quarter of the input: 512 / 4 = 128 and 288 / 4 = 72.
        EXPECT_EQ(net->out_width, 128);
        EXPECT_EQ(net->out_height, 72);
        cv::Mat image(288, 512, CV_8UC3, cv::Scalar(10, 20, 30));
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(mvm_pose_network_process(net, image, d), 0);
        const Rows want = posetest::Reference(Script("pose_mvm_reference.py"), root_.path(),
                                              posetest::RefInput(s, root_.path(), 128, 72));
        // Demanding more than one row stops two almost empty results from passing as a match.
        EXPECT_GT(want.size(), 1u);
        posetest::ExpectRowsNear(posetest::PoseRows(d), want);
        mvm_pose_network_deinit(net);
    }
}

// Init must refuse a model whose outputs do not fit the grid derived from its input, and return
// null, so there is no handle to release. The grid is a quarter of the input: width 256 asks for
// 64 columns while the planes still have 128, and an input of 2 x 2 gives 0 x 0.
TEST_F(PoseNetworkTest, CentreModelsRefuseOtherShapes) {
    struct Case {
        const char *name;
        bool single;
        int in_w, in_h;
        int output, channels;  // output given other channels, -1 none
        const char *message;
    } cases[] = {
        {"multi: 16 heatmaps", false, 512, 288, 2, 16, "bodypose_v2p0: output 2 must hold 17 planes"},
        {"multi: input of another grid", false, 256, 288, -1, 0,
         "bodypose_v2p0: output 0 must hold 2 planes of 64x72"},
        {"single: 33 offsets", true, 192, 192, 2, 33, "bodypose_v2small: output 2 must hold 34 planes"},
        {"single: input too small", true, 2, 2, -1, 0,
         "bodypose_v2small: the model has 4 outputs on a 0x0 grid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = c.single ? posetest::MvsOutputs() : posetest::MvmOutputs();
        // Only the channel count is changed; height and width stay those of the other planes, so
        // the channel check alone can object.
        if (c.output >= 0)
            s.planes[static_cast<size_t>(c.output)] =
                Planes8(c.channels, s.planes[0].h, s.planes[0].w, 0.1f, 0, 0);
        // The file name has to be the one the init function looks for, otherwise the test would
        // only see a missing model.
        WriteModel(c.single ? "bodypose_v2small.nb" : "bodypose_v2p0.nb",
                   posetest::CentreModel(s, c.in_w, c.in_h));
        ipctest::StdoutCapture cap;
        if (c.single)
            EXPECT_EQ(mvs_pose_network_init(nntest::kModelDir), nullptr);
        else
            EXPECT_EQ(mvm_pose_network_init(nntest::kModelDir), nullptr);
        const std::string text = cap.Take();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The specific reason is followed by a general setup line, and both must be printed. For
        // the single-person model that line says bodypose_v2s, though the file is
        // bodypose_v2small.
        EXPECT_NE(text.find(c.single ? "bodypose_v2s setup failed" : "bodypose_v2p0 setup failed"),
                  std::string::npos);
    }
    // No model file at all.
    ipctest::StdoutCapture cap;
    EXPECT_EQ(mvm_pose_network_init("/nowhere/"), nullptr);
    EXPECT_NE(cap.Take().find("bodypose_v2p0 setup failed"), std::string::npos);
}

// Checks the three ways a run can fail: no handle, a failing inference, and a handle whose model
// is already gone. Each returns -1, and the handle must still be accepted by deinit afterwards.
TEST_F(PoseNetworkTest, FailedRunsReport) {
    OutputSet s = posetest::MvmOutputs();
    WriteModel("bodypose_v2p0.nb", posetest::CentreModel(s, 512, 288));
    POSE_HVQ::PoseDetections d;
    cv::Mat image(288, 512, CV_8UC3, cv::Scalar(0));
    {
        ipctest::StdoutCapture cap;
        EXPECT_EQ(mvm_pose_network_process(nullptr, image, d), -1);
        EXPECT_NE(cap.Take().find("pose handle is null"), std::string::npos);
    }
    mvm_pose_network_t *net = mvm_pose_network_init(nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    {
        ipctest::StdoutCapture cap;
        EXPECT_EQ(mvm_pose_network_process(net, image, d), -1);
        EXPECT_NE(cap.Take().find("pose network process fail"), std::string::npos);
    }
    // It is removed before the next run, so that the failure checked there comes from the state of
    // the handle. It would also reach later tests of the same process.
    unsetenv("VONTUK_FAIL_OUTPUT");
    // The layer released the model: later runs fail as well.
    EXPECT_EQ(mvm_pose_network_process(net, image, d), -1);
    mvm_pose_network_deinit(net);
    // Deinit has to accept null, so callers can release after a failed init without a check.
    mvm_pose_network_deinit(nullptr);
}

// ---- single person ----

int DecodeMvs(OutputSet &s, POSE_HVQ::PoseDetections &d, std::string *printed = nullptr) {
    s.Bind();
    MVSNetDecoder dec;
    ipctest::StdoutCapture cap;
    const int rc = dec.decode(s.outs.data(), s.infos.data(), static_cast<unsigned>(s.planes[3].w),
                              static_cast<unsigned>(s.planes[3].h), d);
    const std::string text = cap.Take();
    if (printed != nullptr)
        *printed = text;
    return rc;
}

// This decoder reports exactly one person whatever the maps hold. There is no centre threshold:
// the highest centre value is the score, even when it is -128 * 0.01 = -1.28, so callers have to
// judge the score themselves. The box stays 0.
TEST(MvsDecoder, OnePersonAlways) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> maxima;  // centre cells of value 80
        int cy, cx;                               // expected centre
        float score;
    } cases[] = {
        {"no person: the low centre value", {}, 0, 0, -1.28f},
        {"equal maxima: first in row-major order", {{9, 30}, {9, 7}, {20, 1}}, 9, 7, 0.8f},
        {"one maximum", {{40, 2}}, 40, 2, 0.8f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvsOutputs();
        // The maxima are placed out of order, (9, 30) before (9, 7), so the expected (9, 7)
        // depends on the scan and not on the order of writing.
        for (auto [y, x] : c.maxima)
            s.planes[3].At(0, y, x) = 80;
        // The heat is put in the far corner: each keypoint takes its score from the whole heatmap,
        // wherever the peak is, while its position comes from the centre and the regression.
        for (int k = 0; k < 17; ++k)
            s.planes[1].At(k, 47, 47) = 20;  // 1.0 wherever it lies
        POSE_HVQ::PoseDetections d;
        // Three old poses are present to show that the vector is cut to the single person.
        d.poses.resize(3);
        ASSERT_EQ(DecodeMvs(s, d), 0);
        ASSERT_EQ(d.count, 1);
        ASSERT_EQ(d.poses.size(), 1u);
        const POSE_HVQ::OnePoseRet &p = d.poses[0];
        EXPECT_FLOAT_EQ(p.score, c.score);
        for (float v : {p.box_y1, p.box_x1, p.box_y2, p.box_x2})
            EXPECT_EQ(v, 0.0f);
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(0, 3), c.cy * 4.0f);
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(1, 3), c.cx * 4.0f);
    }
}

// The regression is rounded by adding 0.5 and cutting towards zero, which treats signs
// differently: 0.6 + 0.5 = 1.1 gives 1, but -0.7 + 0.5 = -0.2 gives 0 and not -1. The cell is then
// limited to 0 to 47. A keypoint below 0.15 loses its position, set to -1, and its score, set to
// 0.
TEST(MvsDecoder, RegressionRoundingAndScoreThreshold) {
    OutputSet s = posetest::MvsOutputs();
    // Row and column 44 lie close to the end of the 48-cell map, so a move of 13 cells goes past
    // it, while one of -12 still lands on 32.
    s.planes[3].At(0, 44, 44) = 60;
    const struct {
        int k;
        int8_t dy, dx, heat;  // regressions at 0.1, heat at 0.05
        float y, x, score;
    } cases[] = {
        {0, 6, 0, 20, 45 * 4.0f, 44 * 4.0f, 1.0f},        // 0.6 moves one cell
        {1, -7, -7, 20, 44 * 4.0f, 44 * 4.0f, 1.0f},      // -0.7 does not move
        {2, 15, -15, 20, 46 * 4.0f, 43 * 4.0f, 1.0f},     // 1.5 rounds to 2, -1.5 to -1
        {3, 0, 0, 3, 44 * 4.0f, 44 * 4.0f, 0.15f},        // exactly 0.15 keeps its place
        {4, 0, 0, 2, -1.0f, -1.0f, 0.0f},                 // below
        {5, 127, 127, 20, 47 * 4.0f, 47 * 4.0f, 1.0f},    // off the map: the last cell
        {6, -128, -128, 20, 32 * 4.0f, 32 * 4.0f, 1.0f},  // -12.8 + 0.5 truncated: -12
    };
    for (const auto &c : cases) {
        // Each case writes only the channels of its own keypoint, so one decode covers all of them
        // without mixing.
        s.planes[0].At(2 * c.k, 44, 44) = c.dy;
        s.planes[0].At(2 * c.k + 1, 44, 44) = c.dx;
        s.planes[1].At(c.k, 3, 3) = c.heat;
    }
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeMvs(s, d), 0);
    ASSERT_EQ(d.count, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE("keypoint " + std::to_string(c.k));
        const cv::Mat &kp = d.poses[0].keypoints;
        EXPECT_FLOAT_EQ(kp.at<float>(0, c.k), c.y);
        EXPECT_FLOAT_EQ(kp.at<float>(1, c.k), c.x);
        EXPECT_NEAR(kp.at<float>(2, c.k), c.score, 1e-6);
    }
}

// A refusal returns -1 and leaves both count and poses of the last good result, in contrast to the
// multi-person decoder, which sets the count to 0.
TEST(MvsDecoder, RefusalsLeaveTheResult) {
    struct Case {
        const char *name;
        bool outputs, infos;
        uint32_t heatFormat;
        const char *message;
    } cases[] = {
        {"no outputs", false, true, NN_TENSOR_INT8, "pose: mat_process fail"},
        {"grid beyond any plane", true, true, NN_TENSOR_INT8, "pose: mat_process fail"},
        {"no descriptions", true, false, NN_TENSOR_INT8, ""},
        {"float32 heatmaps", true, true, NN_TENSOR_FLOAT32,
         "pose: output 1 must hold 17 planes of 48x48 8-bit"},
        {"float16 heatmaps", true, true, NN_TENSOR_FLOAT16, "pose: output 1 must hold 17 planes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputSet s = posetest::MvsOutputs();
        s.Bind();
        s.infos[1].data_format = c.heatFormat;
        MVSNetDecoder dec;
        POSE_HVQ::PoseDetections d;
        d.count = 2;
        d.poses.resize(2);
        ipctest::StdoutCapture cap;
        // The trace name picks the case with the huge grid, so renaming that case would silently
        // turn it into a valid run. 3000000000 is above the largest 32-bit signed value,
        // 2147483647.
        const unsigned w = std::string(c.name) == "grid beyond any plane" ? 3000000000u : 48u;
        EXPECT_EQ(
            dec.decode(c.outputs ? s.outs.data() : nullptr, c.infos ? s.infos.data() : nullptr, w, 48, d),
            -1);
        EXPECT_NE(cap.Take().find(c.message), std::string::npos);
        EXPECT_EQ(d.count, 2);
        EXPECT_EQ(d.poses.size(), 2u);
    }
}

// The single-person counterpart of the random comparison, on a 48 x 48 grid from a 192 x 192
// input.
TEST_F(PoseNetworkTest, SinglePersonRandomTensorsMatchTheReference) {
    for (unsigned seed : {3u, 11u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        OutputSet s = posetest::MvsOutputs();
        for (Planes8 &p : s.planes)
            p.Randomise(rng);
        s.planes[0].scale = 0.5f;  // regressions of up to 64 cells: off the map
        // The upper bound is 2 for seeds 3 and 42 and 4 for seed 11, so the best possible scores
        // are 0.10 and 0.20, one on each side of the 0.15 limit.
        s.planes[1].Randomise(rng, -128, 2 + static_cast<int>(seed % 3));  // scores near 0.15
        WriteModel("bodypose_v2small.nb", posetest::CentreModel(s, 192, 192));
        mvs_pose_network_t *net = mvs_pose_network_init(nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        cv::Mat image(192, 192, CV_8UC3, cv::Scalar(1, 2, 3));
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(mvs_pose_network_process(net, image, d), 0);
        const Rows want = posetest::Reference(Script("pose_mvs_reference.py"), root_.path(),
                                              posetest::RefInput(s, root_.path(), 48, 48));
        posetest::ExpectRowsNear(posetest::PoseRows(d), want);
        mvs_pose_network_deinit(net);
    }
}

// ---- heatmap and limbs ----

struct SimpleMaps {
    // The constructor sizes the vectors for 64 x 36 with plain numbers, so a change of w or h here
    // has to be made there too, or C and P would index wrongly.
    int w = 64, h = 36;
    std::vector<float> conf, paf;

    SimpleMaps()
        : conf(static_cast<size_t>(15) * 64 * 36, 0.0f), paf(static_cast<size_t>(26) * 64 * 36, 0.0f) {}
    // Planes follow one another, each row by row: C(1, 8, 30) is element (1 * 36 + 8) * 64 + 30 =
    // 2846.
    float &C(int p, int y, int x) { return conf[(static_cast<size_t>(p) * h + y) * w + x]; }
    float &P(int c, int y, int x) { return paf[(static_cast<size_t>(c) * h + y) * w + x]; }
    // The limb's field along its segment, at the points its score samples.
    void Limb(int k, cv::Point a, cv::Point b, float strength = 1.0f) {
        // Columns 0 and 1 of the limb table are the two parts, columns 2 and 3 the channels with
        // the x and y components of the field.
        const int cx = SimplePoseDecoder::kLimbTable[k][2], cy = SimplePoseDecoder::kLimbTable[k][3];
        // The field is the unit vector from a to b, so the two points must differ or n would be 0.
        // From (30, 8) to (26, 9) the length is 4.12 and the field is (-0.97, 0.24).
        const double dx = b.x - a.x, dy = b.y - a.y, n = std::sqrt(dx * dx + dy * dy);
        // Ten points with both ends included, hence the division by 9. On a short limb several of
        // them round to one cell, which just gets the same value again.
        for (int t = 0; t < 10; ++t) {
            const int px = static_cast<int>(std::round(a.x + dx * t / 9.0));
            const int py = static_cast<int>(std::round(a.y + dy * t / 9.0));
            P(cx, py, px) = static_cast<float>(strength * dx / n);
            P(cy, py, px) = static_cast<float>(strength * dy / n);
        }
    }
};

// Grid points of the 14 parts of a standing person.
const cv::Point kBody[14] = {{30, 4},  {30, 8},  {26, 9},  {24, 14}, {23, 19}, {34, 9},  {36, 14},
                             {37, 19}, {28, 20}, {28, 26}, {28, 32}, {32, 20}, {32, 26}, {32, 32}};

// Parts `parts` of the person shifted by dx, with every limb between two of
// them.
void Person(SimpleMaps &m, int dx, const std::vector<int> &parts, float value = 0.9f) {
    // The body covers columns 23 to 37, so dx has to lie between -23 and 26 to stay on the 64
    // columns; C and P do not check this.
    std::vector<bool> has(14, false);
    for (int p : parts) {
        has[static_cast<size_t>(p)] = true;
        m.C(p, kBody[p].y, kBody[p].x + dx) = value;
    }
    // A limb is drawn only when both of its parts are present, so leaving a part out also removes
    // the field that would lead to it.
    for (int k = 0; k < SimplePoseDecoder::kLimbs; ++k) {
        const int a = SimplePoseDecoder::kLimbTable[k][0], b = SimplePoseDecoder::kLimbTable[k][1];
        if (has[static_cast<size_t>(a)] && has[static_cast<size_t>(b)])
            m.Limb(k, kBody[a] + cv::Point(dx, 0), kBody[b] + cv::Point(dx, 0));
    }
}

// The maps have 15 confidence planes but a person only 14 parts; the last plane stays 0 here.
const std::vector<int> kAllParts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// A new decoder is made for each call, so settings a test puts into the environment must be in
// place before it calls this.
int DecodeSimple(SimpleMaps &m, POSE_HVQ::PoseDetections &d) {
    SimplePoseDecoder dec;
    return dec.decode(m.conf.data(), m.paf.data(), static_cast<unsigned>(m.w), static_cast<unsigned>(m.h), d);
}

// Tunables of one test, restored at its end.
class SimpleDecoder : public ::testing::Test {
protected:
    // Clearing at the start as well keeps settings from the calling shell from changing the
    // default thresholds the tests count on.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char *v : {"POSE_THRES_POINT", "POSE_THRES_LINE", "POSE_THRES_LCON", "POSE_MIN_POINT_NUM",
                              "POSE_MIN_CON_POINT_NUM", "POSE_TIME_LOG_EN"})
            unsetenv(v);
    }
};

// A whole person comes back with each part at its grid cell times 8: the nose at column 30, row 4
// becomes x 240, y 32. All parts have the value 0.9, so the pose score is 0.9 too.
TEST_F(SimpleDecoder, OnePersonAtGridPositionsTimesEight) {
    SimpleMaps m;
    Person(m, 0, kAllParts);
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeSimple(m, d), 0);
    ASSERT_EQ(d.count, 1);
    ASSERT_EQ(d.poses.size(), 1u);
    const POSE_HVQ::OnePoseRet &p = d.poses[0];
    EXPECT_FLOAT_EQ(p.score, 0.9f);
    for (float v : {p.box_y1, p.box_x1, p.box_y2, p.box_x2})
        EXPECT_EQ(v, 0.0f);
    for (int part = 0; part < 14; ++part) {
        // A negative entry marks a part without a place in the 17 result keypoints, which is the
        // case for the neck.
        const int k = SimplePoseDecoder::kPartKeypoint[part];
        if (k < 0)
            continue;
        SCOPED_TRACE("part " + std::to_string(part));
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(0, k), kBody[part].y * 8.0f);
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(1, k), kBody[part].x * 8.0f);
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(2, k), 0.9f);
    }
    // Keypoints 1 to 4 have no part in this model. They stay 0 in all three rows, so their score
    // of 0 is what tells them from a real point at the origin.
    for (int k = 1; k <= 4; ++k)
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(p.keypoints.at<float>(row, k), 0.0f) << "keypoint " << k;
}

// The count must be strictly greater than the minimum, and the neck is not counted. Parts 1 to 6
// are therefore 5 points: too few for the default 5, enough for 4. A whole person has 14 parts but
// 13 points, which does not exceed 13.
TEST_F(SimpleDecoder, PersonNeedsMoreThanMinPointNum) {
    struct Case {
        const char *name;
        std::vector<int> parts;
        const char *minPoints;  // POSE_MIN_POINT_NUM, null for the default 5
        int persons;
    } cases[] = {
        // Neck and the arms: the neck is no result keypoint; legs and nose
        // have no candidates, their limbs are missing.
        {"exactly 5 points", {1, 2, 3, 4, 5, 6}, nullptr, 0},
        {"6 points", {1, 2, 3, 4, 5, 6, 7}, nullptr, 1},
        {"5 points, minimum 4", {1, 2, 3, 4, 5, 6}, "4", 1},
        {"whole person, minimum 13", kAllParts, "13", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The default is restored by removing the variable, since an earlier case may have set it.
        if (c.minPoints != nullptr)
            setenv("POSE_MIN_POINT_NUM", c.minPoints, 1);
        else
            unsetenv("POSE_MIN_POINT_NUM");
        SimpleMaps m;
        Person(m, 0, c.parts);
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(DecodeSimple(m, d), 0);
        EXPECT_EQ(d.count, c.persons);
        EXPECT_EQ(d.poses.size(), static_cast<size_t>(c.persons));
    }
}

TEST_F(SimpleDecoder, SharedCandidateKeepsTheHigherPair) {
    // One neck, two right shoulders; limb 0 (neck to right shoulder).
    const cv::Point neck(30, 8), nearS(26, 9), farS(22, 9);
    struct Case {
        const char *name;
        bool uniform;  // field (-1, 0) everywhere, else only along neck-near
        int x;         // shoulder column kept
    } cases[] = {
        {"uniform field: the straighter far pair", true, farS.x},
        {"field along the near pair", false, nearS.x},
    };
    // The person here has a single counted point, the shoulder, so the minimum must be 0 for it to
    // be reported.
    setenv("POSE_MIN_POINT_NUM", "0", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimpleMaps m;
        m.C(1, neck.y, neck.x) = 0.9f;
        m.C(2, nearS.y, nearS.x) = 0.8f;
        m.C(2, farS.y, farS.x) = 0.7f;
        // Channel 12 is the x component for limb 0; its y channel stays 0, which makes the field
        // point straight left.
        if (c.uniform)
            std::fill(m.paf.begin() + 12 * 64 * 36, m.paf.begin() + 13 * 64 * 36, -1.0f);
        else
            m.Limb(0, neck, nearS);
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(DecodeSimple(m, d), 0);
        ASSERT_EQ(d.count, 1);
        EXPECT_FLOAT_EQ(d.poses[0].keypoints.at<float>(1, 6), c.x * 8.0f);
    }
}

// Neighbouring cells of equal value are all kept as candidates instead of one for the plateau.
// Since a candidate joins at most one pair per limb, three necks are needed to bring out the three
// noses as three persons.
TEST_F(SimpleDecoder, PlateauGivesACandidateAtEachPoint) {
    setenv("POSE_MIN_POINT_NUM", "0", 1);
    SimpleMaps m;
    for (int x : {29, 30, 31})
        m.C(0, 4, x) = 0.5f;  // nose plateau
    for (int x : {27, 30, 33})
        m.C(1, 8, x) = 0.9f;  // three necks
    // Limb 12 (neck to nose): the field points up everywhere.
    std::fill(m.paf.begin() + 25 * 64 * 36, m.paf.begin() + 26 * 64 * 36, -1.0f);
    POSE_HVQ::PoseDetections d;
    ASSERT_EQ(DecodeSimple(m, d), 0);
    ASSERT_EQ(d.count, 3);
    std::vector<float> noses;
    for (const POSE_HVQ::OnePoseRet &p : d.poses) {
        EXPECT_FLOAT_EQ(p.keypoints.at<float>(0, 0), 4 * 8.0f);
        noses.push_back(p.keypoints.at<float>(1, 0) / 8);
    }
    // The order of the persons depends on the pair scores, so the columns are sorted before they
    // are compared.
    std::sort(noses.begin(), noses.end());
    EXPECT_EQ(noses, (std::vector<float>{29, 30, 31}));
}

// As with the single-person decoder, a refusal keeps the earlier count and poses.
TEST_F(SimpleDecoder, MissingMapsFailAndLeaveTheResult) {
    SimplePoseDecoder dec;
    POSE_HVQ::PoseDetections d;
    d.count = 1;
    d.poses.resize(1);
    std::vector<float> maps(static_cast<size_t>(26) * 64 * 36, 0.0f);
    ipctest::StdoutCapture cap;
    EXPECT_EQ(dec.decode(nullptr, maps.data(), 64, 36, d), -1);
    // The buffer holds 26 * 64 * 36 = 59904 values, far fewer than a width of 40000 would need, so
    // the size has to be refused before the maps are read.
    EXPECT_EQ(dec.decode(maps.data(), maps.data(), 40000, 36, d), -1);
    EXPECT_NE(cap.Take().find("body_pose: no maps to decode"), std::string::npos);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.poses.size(), 1u);
}

// Finding nobody is a success: it returns 0 and empties both the count and the vector, where the
// multi-person decoder would leave old poses in the vector.
TEST_F(SimpleDecoder, NobodyEmptiesTheResult) {
    struct Case {
        const char *name;
        bool person;
        const char *thresPoint;
    } cases[] = {
        {"empty maps", false, nullptr},
        {"points not above POSE_THRES_POINT", true, "90"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The value 90 stands for 0.90, which the person's 0.9 does not exceed. Nothing resets it
        // between cases, so a case added after this one would inherit it.
        if (c.thresPoint != nullptr)
            setenv("POSE_THRES_POINT", c.thresPoint, 1);
        SimpleMaps m;
        if (c.person)
            Person(m, 0, kAllParts);
        POSE_HVQ::PoseDetections d;
        d.count = 2;
        d.poses.resize(2);
        ASSERT_EQ(DecodeSimple(m, d), 0);
        EXPECT_EQ(d.count, 0);
        EXPECT_TRUE(d.poses.empty());
    }
}

// Stored bytes of logical values under a description, as the stand-in
// delivers them channel after channel.
std::vector<uint8_t> Stored(const std::vector<float> &values, const info_t &info) {
    // The element size follows the format, 1 byte for 8-bit values and 4 for float32, so one loop
    // serves all formats of the tests.
    const size_t eb = nn_tensor_element_bytes(info.data_format);
    std::vector<uint8_t> out(values.size() * eb);
    for (size_t i = 0; i < values.size(); ++i)
        vontuk::StoreElement(values[i], info, &out[i * eb]);
    return out;
}

// Runs the heatmap network from model file to poses for several element types and both input
// sizes, and compares it with the numpy reference. The crafted cases also fix the number of
// persons, so an error shared by both sides would still show there.
TEST_F(PoseNetworkTest, HeatmapModelsMatchTheReference) {
    struct Case {
        const char *name;
        int mode;
        uint32_t format;
        float scale;
        int zp;
        int persons;  // -1: random maps, count not fixed
    } cases[] = {
        {"one person, uint8", 1, NN_TENSOR_UINT8, 1.0f / 255, 0, 1},
        {"two persons, int8", 1, NN_TENSOR_INT8, 1.0f / 127, 0, 2},
        {"two persons, float16", 1, NN_TENSOR_FLOAT16, 1.0f, 0, 2},
        {"one person, float32, 384 x 216", 0, NN_TENSOR_FLOAT32, 1.0f, 0, 1},
        {"random maps, float32", 1, NN_TENSOR_FLOAT32, 1.0f, 0, -1},
        {"random maps, int8 with zero point", 1, NN_TENSOR_INT8, 1.0f / 100, 20, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The grid is an eighth of the input: 512 x 288 gives 64 x 36 and 384 x 216 gives 48 x 27.
        const int w = c.mode == 1 ? 64 : 48, h = c.mode == 1 ? 36 : 27;
        std::vector<float> conf(static_cast<size_t>(15) * w * h, 0.0f),
            paf(static_cast<size_t>(26) * w * h, 0.0f);
        if (c.persons > 0) {
            SimpleMaps m;
            if (c.persons == 1) {
                Person(m, 0, kAllParts);
            } else {
                // The shifts put the two bodies on columns 11 to 25 and 37 to 51, so neither their
                // parts nor their limbs overlap.
                Person(m, -12, kAllParts);
                Person(m, 14, kAllParts, 0.8f);
            }
            // The 64 x 36 maps cut to the grid of the mode.
            for (int ch = 0; ch < 15; ++ch)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        conf[(static_cast<size_t>(ch) * h + y) * w + x] = m.C(ch, y, x);
            // Rows are cut as well: on the 27-row grid parts 10 and 13 in row 32 fall away, which
            // leaves 11 counted points, still above the minimum of 5.
            for (int ch = 0; ch < 26; ++ch)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        paf[(static_cast<size_t>(ch) * h + y) * w + x] = m.P(ch, y, x);
        } else {
            // The zero point goes into the seed only to give the two random cases different maps,
            // with seeds 5 and 25.
            std::mt19937 rng(static_cast<unsigned>(c.zp) + 5);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f), field(-0.6f, 1.0f);
            // About 3 in 100 cells get a value, roughly 69 of the 2304 in a map, which keeps the
            // number of candidates small.
            for (float &v : conf)
                v = unit(rng) < 0.97f ? 0.0f : unit(rng);
            for (float &v : paf)
                v = field(rng);
        }
        vontuk::ModelBuilder b;
        b.Input(nntest::ImageSpec(3, c.mode == 1 ? 288 : 216, c.mode == 1 ? 512 : 384, NN_TENSOR_UINT8));
        for (int t = 0; t < 2; ++t) {
            vontuk::TensorSpec spec = nntest::OutputSpec(t == 0 ? 15 : 26, h, w, c.scale, c.zp);
            // The element type of the case is set on top of the spec that OutputSpec returns,
            // before the output is added to the model.
            spec.packed_format = c.format;
            b.Output(spec, {t == 0 ? conf : paf});
        }
        WriteModel(c.mode == 1 ? "body_pose512.nb" : "body_pose.nb", b);
        simple_pose_network_t *net = simple_pose_network_init(nntest::kModelDir, c.mode);
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->out_width, w);
        EXPECT_EQ(net->out_height, h);
        // The image takes its size from the opened network, so the same lines serve both modes.
        cv::Mat image(net->in_height, net->in_width, CV_8UC3, cv::Scalar(7, 8, 9));
        POSE_HVQ::PoseDetections d;
        ASSERT_EQ(simple_pose_network_process(net, image, &d), 0);
        if (c.persons > 0) {
            EXPECT_EQ(d.count, c.persons);
        }
        std::string input = std::to_string(w) + " " + std::to_string(h) + "\n";
        for (int t = 0; t < 2; ++t) {
            // Scale, zero point and type come from the loaded network, not from the case, so the
            // reference reads the bytes just as the layer describes them.
            const info_t &info = net->network->get_output_node_info()[t];
            // The script gets the stored, quantised values. With the original floats it would
            // differ from the network by the rounding of the 8-bit and float16 formats.
            const std::vector<uint8_t> bytes = Stored(t == 0 ? conf : paf, info);
            const std::string path = root_.path() + "/simple" + std::to_string(t) + ".bin";
            posetest::WriteBytes(path, bytes.data(), bytes.size());
            input += posetest::RefLine(path, info);
        }
        const Rows want = posetest::Reference(Script("pose_simple_reference.py"), root_.path(), input);
        // Random maps have no known count, so at least one row is required to keep an empty
        // comparison from passing.
        if (c.persons < 0) {
            EXPECT_GT(want.size(), 0u);
        }
        posetest::ExpectRowsNear(posetest::PoseRows(d), want);
        simple_pose_network_deinit(net);
    }
}

// The check counts values: 14 planes of 36 x 64 are 32256, where 15 planes need 34560. Both a
// wrong model and a missing one make init return null.
TEST_F(PoseNetworkTest, HeatmapModelRefusals) {
    struct Case {
        const char *name;
        int confChannels;
        const char *message;
    } cases[] = {
        {"14 confidence maps", 14, "body_pose: outputs of 32256 and 59904 values, 34560 and 59904 expected"},
        {"missing model", 0, "pose_network_setup failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A channel count of 0 stands for no model at all: nothing is written, and init is pointed
        // at a directory that does not exist.
        if (c.confChannels > 0) {
            vontuk::ModelBuilder b;
            b.Input(nntest::ImageSpec(3, 288, 512, NN_TENSOR_UINT8));
            b.Output(nntest::OutputSpec(c.confChannels, 36, 64, 0.01f, 0), {{0.0f}});
            b.Output(nntest::OutputSpec(26, 36, 64, 0.01f, 0), {{0.0f}});
            WriteModel("body_pose512.nb", b);
        }
        ipctest::StdoutCapture cap;
        EXPECT_EQ(simple_pose_network_init(c.confChannels > 0 ? nntest::kModelDir : "/nowhere/", 1), nullptr);
        const std::string text = cap.Take();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("pose_network_setup failed"), std::string::npos);
    }
    POSE_HVQ::PoseDetections d;
    cv::Mat image(288, 512, CV_8UC3);
    // Processing without a handle is an error, while releasing a null handle has to be harmless.
    EXPECT_EQ(simple_pose_network_process(nullptr, image, &d), -1);
    simple_pose_network_deinit(nullptr);
}

}  // namespace
