// The stages of one pose detection, each on hand-made input: node
// conversion, crop regions (against the numpy reference), tracking and the
// fall judgement.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pose_family_fixture.h"
#include "pose_regions.h"
#include "tracker.h"

namespace {

using posetest::MakeNode;

// Feeds the requests to the reference script on its standard input and returns what it prints. A
// failed script is recorded but does not end the test here, so callers assert the number of
// printed lines before they index them.
std::string Reference(const std::string &input) {
    ipctest::TempRoot root;
    ipctest::WriteFile(root("/case.txt"), input);
    int status = -1;
    std::string out = ipctest::Shell(
        "/usr/bin/python3 " POSE_TEST_DIR "/pose_family_reference.py < " + root("/case.txt"), &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Reading stops at the first token that is not a number, so a malformed line comes back short
// rather than failing. Callers check the size before using the values.
std::vector<double> Numbers(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> v;
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

// ---- node conversion ----

// A decoded pose: keypoints (k, x, y, score) in network pixels, the rest 0.
POSE_HVQ::OnePoseRet Pose(const std::vector<std::vector<float>> &points, float score = 0.9f,
                          std::vector<float> box = {0, 0, 0, 0}) {
    POSE_HVQ::OnePoseRet p;
    p.keypoints = cv::Mat::zeros(3, 17, CV_32F);
    for (const auto &k : points) {
        // The point lists name x before y, while the decoder's matrix has y in row 0, x in row 1
        // and the score in row 2, with one column per keypoint. Hence k[1] goes to row 1 and k[2]
        // to row 0.
        const int c = static_cast<int>(k[0]);
        p.keypoints.at<float>(1, c) = k[1];
        p.keypoints.at<float>(0, c) = k[2];
        p.keypoints.at<float>(2, c) = k[3];
    }
    // The box argument is in the order y1, x1, y2, x2: {30, 80, 100, 140} covers rows 30..100 and
    // columns 80..140. The default of four zeros stands for a pose without a decoder box.
    p.box_y1 = box[0];
    p.box_x1 = box[1];
    p.box_y2 = box[2];
    p.box_x2 = box[3];
    p.score = score;
    return p;
}

// The arguments of one conversion, with defaults under which frame and network pixels coincide
// (scale 1, no pads, no offset). A test changes just the fields its rule depends on.
struct Convert {
    float pose_thresh = 0.2f, kpt_thresh = 0.15f;
    int size_thresh = 50;
    float scale = 1.0f;
    int pad_top = 0, pad_left = 0;
    cv::Rect offset;
    // Converts the poses with the current fields. A negative count means as many as there are
    // poses; any other value is passed on as it is, so that a test can make the count disagree
    // with the vector.
    std::vector<qvo_iva_pose_node_t> Run(std::vector<POSE_HVQ::OnePoseRet> poses, int count = -1) {
        POSE_HVQ::PoseDetections d;
        d.count = count < 0 ? static_cast<int>(poses.size()) : count;
        // The count above reads poses.size(), so the move has to come after it.
        d.poses = std::move(poses);
        std::vector<qvo_iva_pose_node_t> nodes(3);  // emptied by the conversion
        cvt_detection_to_nodes(d, pose_thresh, kpt_thresh, size_thresh, scale, pad_top, pad_left, offset,
                               nodes);
        return nodes;
    }
};

// Two keypoints spanning 100 x 200 network pixels.
const std::vector<std::vector<float>> kSpan = {{9, 100, 50, 0.5f}, {16, 200, 250, 0.5f}};

TEST(PoseNodes, KeypointsAndBoxesIntoFramePixels) {
    // 1920 x 1080 frame, 512 x 288 network: 3.75 frame pixels per network pixel.
    Convert c;
    c.scale = 3.75f;
    // Expected values are network pixels times 3.75 with the fraction cut off. The decoder box
    // starts at 80 * 3.75 = 300 and 30 * 3.75 = 112.5, so 112; it is 60 * 3.75 = 225 wide and 70 *
    // 3.75 = 262.5, so 262, high.
    auto nodes =
        c.Run({Pose({{0, 100, 40, 0.8f}, {5, 90, 60, 0.7f}, {6, 110, 62, 0.6f}}, 0.9f, {30, 80, 100, 140})});
    ASSERT_EQ(nodes.size(), 1u);
    const qvo_iva_pose_node_t &n = nodes[0];
    EXPECT_EQ(n.keypoints[0].x, 375);
    EXPECT_EQ(n.keypoints[0].y, 150);
    EXPECT_EQ(n.keypoints[6].x, 412);  // 412.5 truncated
    EXPECT_EQ(n.keypoints[6].y, 232);
    EXPECT_FLOAT_EQ(n.keypoints[5].score, 0.7f);
    EXPECT_EQ(n.keypoints[1].x, 0);  // below the keypoint threshold: 0, 0, 0
    EXPECT_EQ(n.keypoints[1].score, 0.0f);
    // Decoder box, no pad correction: 80..140 x 30..100 network pixels.
    EXPECT_EQ(n.box, cv::Rect2d(300, 112, 225, 262));
    EXPECT_FLOAT_EQ(n.score, 0.9f);
    // Conversion alone leaves both at -1; a track id comes from the tracking step and a fall state
    // from the fall judgement.
    EXPECT_EQ(n.track_id, -1);
    EXPECT_EQ(n.fall_state, -1);
}

// Each row is one conversion and the boxes it must give, in node order. An empty list means that
// every pose of the row is dropped. Unless a row sets a scale, the boxes are in network pixels as
// well.
TEST(PoseNodes, ConversionRules) {
    struct Case {
        const char *name;
        Convert c;
        std::vector<POSE_HVQ::OnePoseRet> poses;
        int count;
        std::vector<cv::Rect2d> boxes;  // of the nodes made
    } cases[] = {
        {"count 0 gives no node, whatever the poses hold", {}, {Pose(kSpan)}, 0, {}},
        // Extent 100 x 200, widened by 20 and 40 on each side.
        {"no decoder box: keypoint extent widened by a fifth", {}, {Pose(kSpan)}, -1, {{80, 10, 140, 280}}},
        {"pad_top -3 acts as 0",
         [] {
             // Both pads are negative, and the expected box equals that of the row without pads,
             // so neither shifts the keypoints.
             Convert c;
             c.pad_top = -3;
             c.pad_left = -7;
             return c;
         }(),
         {Pose(kSpan)},
         -1,
         {{80, 10, 140, 280}}},
        {"pads move the keypoints back",
         [] {
             // Pads are subtracted before the extent is widened: 100..200 x 50..250 becomes
             // 80..180 x 40..240, and 20 and 40 more on each side give 60..200 x 0..280.
             Convert c;
             c.pad_top = 10;
             c.pad_left = 20;
             return c;
         }(),
         {Pose(kSpan)},
         -1,
         {{60, 0, 140, 280}}},
        {"offset of the crop",
         [] {
             // The offset is in frame pixels and is added after scaling. The extent 100..200 x
             // 50..250 doubles to 200..400 x 100..500, moves to 500..700 x 300..700, and widening
             // by 40 and 80 gives the box at 460, 220 of 280 x 560.
             Convert c;
             c.offset = cv::Rect(300, 200, 1, 1);
             c.scale = 2;
             return c;
         }(),
         {Pose(kSpan)},
         -1,
         {{460, 220, 280, 560}}},
        {"a 40 x 200 box is dropped at 50", {}, {Pose(kSpan, 0.9f, {10, 10, 210, 50})}, -1, {}},
        {"a 50 x 200 box stays", {}, {Pose(kSpan, 0.9f, {10, 10, 210, 60})}, -1, {{10, 10, 50, 200}}},
        {"a pose at exactly pose_score_thresh stays", {}, {Pose(kSpan, 0.2f)}, -1, {{80, 10, 140, 280}}},
        {"a pose just below it is skipped", {}, {Pose(kSpan, 0.19999f)}, -1, {}},
        {"keypoints below the threshold leave no extent", {}, {Pose({{9, 100, 50, 0.1f}})}, -1, {}},
        // The first pose sets the flag; the second takes its decoder box even
        // at the top-left edge, instead of its keypoint extent.
        {"decoder-box flag holds for later poses",
         {},
         {Pose(kSpan, 0.9f, {10, 10, 110, 110}), Pose(kSpan, 0.9f, {0, 0, 100, 100})},
         -1,
         {{10, 10, 100, 100}, {0, 0, 100, 100}}},
        {"a flag set by a skipped pose still holds",
         {},
         {Pose(kSpan, 0.1f, {10, 10, 110, 110}), Pose(kSpan, 0.9f, {0, 0, 100, 100})},
         -1,
         {{0, 0, 100, 100}}},
        {"count beyond the poses reads what is there", {}, {Pose(kSpan)}, 5, {{80, 10, 140, 280}}},
    };
    // The rows are taken by non-const reference because Run is not a const method.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto nodes = c.c.Run(c.poses, c.count);
        // Ends the test on a mismatch, since the loop below indexes c.boxes by the number of
        // nodes.
        ASSERT_EQ(nodes.size(), c.boxes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(nodes[i].box, c.boxes[i]) << i;
    }
}

// Keypoint 3 scores exactly the threshold and must be placed: (56 - 6) * 2 = 100 and (104 - 4) * 2
// = 200. Keypoint 15, just under it, must be zeroed. Keypoint 16 is there to give the pose an
// extent, as a single point would span nothing and fall under the size threshold of 50.
TEST(PoseNodes, KeypointAtExactlyTheThresholdIsPlacedAndPadsShiftIt) {
    Convert c;
    c.kpt_thresh = 0.15f;
    c.pad_top = 4;
    c.pad_left = 6;
    c.scale = 2.0f;
    auto nodes = c.Run({Pose({{3, 56, 104, 0.15f}, {16, 200, 250, 0.5f}, {15, 100, 50, 0.1499f}})});
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].keypoints[3].x, 100);
    EXPECT_EQ(nodes[0].keypoints[3].y, 200);
    EXPECT_EQ(nodes[0].keypoints[15].score, 0.0f);
}

// Checks the head top, kept in slot 17 behind the 17 decoded keypoints, first by calling
// gen_head_top on frame pixels and then through the whole conversion.
TEST(PoseNodes, HeadTop) {
    struct Case {
        const char *name;
        std::vector<std::vector<float>> points;  // frame pixels
        // Expected slot 17: the nose's x, a row above the nose by 0.6 of its distance to the
        // middle shoulder row, and a score mixed from 0.3, 0.4 and 0.3 of left shoulder, nose and
        // right shoulder (0.78 in the first row). All zeros mean no head top; shoulder rows 1 and
        // 0 end there because (1 + 0) >> 1 is 0.
        body_keypoints top;
    } cases[] = {
        // m = (130 + 131) >> 1 = 130; y = 100 + (100 - 130) * 0.6 = 82.
        {"nose above the shoulders",
         {{0, 200, 100, 0.9f}, {5, 220, 130, 0.8f}, {6, 180, 131, 0.6f}},
         {200, 82, 0.8f * 0.3f + 0.9f * 0.4f + 0.6f * 0.3f}},
        {"without shoulders no head top", {{0, 200, 100, 0.9f}}, {0, 0, 0}},
        {"one shoulder at 0.01 is missing",
         {{0, 200, 100, 0.9f}, {5, 220, 130, 0.01f}, {6, 180, 131, 0.6f}},
         {0, 0, 0}},
        {"nose at x 0", {{0, 0, 100, 0.9f}, {5, 220, 130, 0.8f}, {6, 180, 131, 0.6f}}, {0, 0, 0}},
        {"shoulder rows summing to 1",
         {{0, 200, 100, 0.9f}, {5, 220, 1, 0.8f}, {6, 180, 0, 0.6f}},
         {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvo_iva_pose_node_t n = MakeNode(c.points);
        // The result equals the node's own keypoints, and the checks below read slot 17 from the
        // node: the function fills the array it is given.
        EXPECT_EQ(gen_head_top(n.keypoints), n.keypoints);
        EXPECT_EQ(n.keypoints[17].x, c.top.x);
        EXPECT_EQ(n.keypoints[17].y, c.top.y);
        EXPECT_FLOAT_EQ(n.keypoints[17].score, c.top.score);
    }
    // The conversion adds it from frame pixels: nose and shoulders scaled by 2.
    Convert c;
    c.scale = 2.0f;
    // These points span 20 x 15 network pixels, so 40 x 30 in the frame and 56 x 42 once widened.
    // The default threshold of 50 would drop the node before its head top could be checked.
    c.size_thresh = 1;
    auto nodes = c.Run({Pose({{0, 100, 50, 0.9f}, {5, 110, 65, 0.8f}, {6, 90, 65, 0.8f}})});
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].keypoints[17].x, 200);
    EXPECT_EQ(nodes[0].keypoints[17].y, 82);  // 100 + (100 - 130) * 0.6
}

// ---- crop regions ----

TEST(PoseCrop, BoundingBoxAndView) {
    // Width and height are differences of the extreme coordinates, without adding one: columns
    // 10..110 give 100, and a single point gives a rectangle of size 0 x 0.
    EXPECT_EQ(get_region_boundingbox({{10, 20}, {110, 20}, {60, 220}}), cv::Rect(10, 20, 100, 200));
    EXPECT_EQ(get_region_boundingbox({{5, 5}}), cv::Rect(5, 5, 0, 0));
    cv::Mat image(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
    // The region is cut to the 200 x 100 image. For example {190, -4, 50, 20} covers columns
    // 190..240 and rows -4..16, of which 190..200 and 0..16 remain, a view of 10 x 16. Regions
    // wholly to the right or left leave nothing.
    struct Case {
        cv::Rect in;
        cv::Rect view;  // position of the view in the image; empty: none
    } cases[] = {
        {{-5, 10, 50, 20}, {0, 10, 45, 20}},
        {{190, -4, 50, 20}, {190, 0, 10, 16}},
        {{0, 0, 200, 100}, {0, 0, 200, 100}},
        {{250, 10, 10, 10}, {}},
        {{-30, 10, 20, 10}, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        cv::Mat v = crop_image_from_region(image, c.in);
        // An empty result has no size or data pointer to compare, so the row ends here.
        if (c.view.empty()) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), c.view.size());
        // A view: no copy, starting at the cut corner.
        EXPECT_EQ(v.data, image.ptr(c.view.y, c.view.x));
    }
}

// Writes one request for the reference: the word node, frame height and width, then x, y and score
// of the 17 decoded keypoints. The head top in slot 17 is not sent. Nine significant digits carry
// a float through text unchanged, so both sides compare the same score with their thresholds.
std::string NodeLine(int h, int w, const qvo_iva_pose_node_t &n) {
    std::string s = "node " + std::to_string(h) + " " + std::to_string(w);
    for (int k = 0; k < 17; ++k) {
        char buf[64];
        snprintf(buf, sizeof(buf), " %d %d %.9g", n.keypoints[k].x, n.keypoints[k].y, n.keypoints[k].score);
        s += buf;
    }
    return s + "\n";
}

// A standing person with hips at (cx, cy): shoulders 'torso' above, ankles
// 'legs' below, all scored s.
qvo_iva_pose_node_t Standing(int cx, int cy, int torso, int legs, float s = 0.9f) {
    // Standing(900, 600, 120, 200) puts the shoulders on row 480 at x 920 and 880, the hips on row
    // 600 at 912 and 888, the ankles on row 800 at 914 and 886, and the nose on row 450. The half
    // widths 20, 12 and 14 make the shoulders the widest pair.
    return MakeNode({{0, static_cast<float>(cx), static_cast<float>(cy - torso - 30), s},
                     {5, static_cast<float>(cx + 20), static_cast<float>(cy - torso), s},
                     {6, static_cast<float>(cx - 20), static_cast<float>(cy - torso), s},
                     {11, static_cast<float>(cx + 12), static_cast<float>(cy), s},
                     {12, static_cast<float>(cx - 12), static_cast<float>(cy), s},
                     {15, static_cast<float>(cx + 14), static_cast<float>(cy + legs), s},
                     {16, static_cast<float>(cx - 14), static_cast<float>(cy + legs), s}});
}

// Sends all cases to the script in one run and then walks the cases again, taking one printed line
// for each. Both loops must keep the same order, because the lines carry no case name.
TEST(PoseCrop, RegionsAgainstTheReference) {
    struct Case {
        const char *name;
        int h, w;
        // Chooses the path: with a previous node the region follows that person, without one the
        // request is an init line and the node field is not used.
        bool previous;
        qvo_iva_pose_node_t node;
        bool whole;  // the region covering the frame
    } cases[] = {
        {"landscape frame without a previous node", 1080, 1920, false, {}, true},
        {"portrait frame without a previous node", 1920, 1080, false, {}, true},
        {"square frame", 720, 720, false, {}, true},
        {"person in the middle", 1080, 1920, true, Standing(900, 600, 120, 200), false},
        {"person near the left edge", 1080, 1920, true, Standing(150, 500, 100, 180), false},
        {"person near the bottom of a portrait frame", 1920, 1080, true, Standing(500, 1700, 150, 150),
         false},
        {"hips and shoulders at 0.2 are no torso", 1080, 1920, true, Standing(900, 600, 120, 200, 0.2f),
         true},
        {"a person close to the camera", 1080, 1920, true, Standing(1500, 600, 520, 400), true},
    };
    std::string input;
    for (Case &c : cases)
        input += c.previous ? NodeLine(c.h, c.w, c.node)
                            : "init " + std::to_string(c.h) + " " + std::to_string(c.w) + "\n";
    const std::vector<std::string> lines = ipctest::SplitLines(Reference(input));
    // Guards the indexing below; a script that failed or printed extra lines stops the test here.
    ASSERT_EQ(lines.size(), std::size(cases));
    size_t i = 0;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        pose_region_t r =
            c.previous ? dynamic_determine_crop_region(c.node, c.h, c.w) : dynamic_init_crop_region(c.h, c.w);
        // Eight numbers per case: y_min, x_min, y_max and x_max as fractions of the frame, then x,
        // y, width and height of the pixel rectangle cut to the frame.
        const std::vector<double> want = Numbers(lines[i++]);
        ASSERT_EQ(want.size(), 8u);
        EXPECT_NEAR(r["y_min"], want[0], 1e-6);
        EXPECT_NEAR(r["x_min"], want[1], 1e-6);
        EXPECT_NEAR(r["y_max"], want[2], 1e-6);
        EXPECT_NEAR(r["x_max"], want[3], 1e-6);
        // The reference does not print height and width, so they are checked against the region's
        // own edges.
        EXPECT_NEAR(r["height"], r["y_max"] - r["y_min"], 1e-6);
        EXPECT_NEAR(r["width"], r["x_max"] - r["x_min"], 1e-6);
        // The pixels are left unset, as the rectangle is expected to follow from the frame's size
        // and the region.
        cv::Mat frame(c.h, c.w, CV_8UC3);
        const cv::Rect rect = dynamic_region_2_fixed(frame, r);
        EXPECT_EQ(rect, cv::Rect(static_cast<int>(want[4]), static_cast<int>(want[5]),
                                 static_cast<int>(want[6]), static_cast<int>(want[7])));
        const pose_region_t whole = dynamic_init_crop_region(c.h, c.w);
        // An exact comparison, not a near one: where no usable torso is found or the person fills
        // too much of the frame, the result must be the very region of a first frame.
        EXPECT_EQ(r == whole, c.whole);
    }
    // The values the reference printed, as stated for a 1920 x 1080 frame.
    pose_region_t r = dynamic_init_crop_region(1080, 1920);
    // The region is a square with the frame's longer side, centred on the frame. For 1920 x 1080
    // it reaches (1920 - 1080) / 2 = 420 rows past the top and bottom, and 420 / 1080 = 0.3889.
    // Cutting it to the frame gives the whole picture; the portrait case below swaps the axes.
    EXPECT_NEAR(r["y_min"], -0.3889, 1e-4);
    EXPECT_NEAR(r["y_max"], 1.3889, 1e-4);
    EXPECT_EQ(r["x_min"], 0.0f);
    EXPECT_EQ(r["x_max"], 1.0f);
    cv::Mat landscape(1080, 1920, CV_8UC3);
    EXPECT_EQ(dynamic_region_2_fixed(landscape, r), cv::Rect(0, 0, 1920, 1080));
    r = dynamic_init_crop_region(1920, 1080);
    EXPECT_NEAR(r["x_min"], -0.3889, 1e-4);
    cv::Mat portrait(1920, 1080, CV_8UC3);
    EXPECT_EQ(dynamic_region_2_fixed(portrait, r), cv::Rect(0, 0, 1080, 1920));
}

TEST(PoseCrop, SpreadsOfTorsoAndBody) {
    qvo_iva_pose_node_t n = Standing(900, 600, 120, 200);
    // Counted, this wrist would make the body's horizontal spread 1100 - 900 = 200 instead of 20.
    n.keypoints[9] = {1100, 600, 0.19f};  // a wrist below 0.2 does not widen the body
    std::map<std::string, std::vector<float>> targets;
    // Targets are stored as y, then x, in frame pixels. The centre is passed to the function below
    // in the same order, row 600 before column 900.
    for (const auto &kv : pose_keypoint_index)
        targets[kv.first] = {static_cast<float>(n.keypoints[kv.second].y),
                             static_cast<float>(n.keypoints[kv.second].x)};
    std::vector<float> r;
    // The result holds the largest distances from the centre: torso vertical and horizontal, then
    // body vertical and horizontal. Shoulders at 920 and 880 give 20 both times, as hips (12) and
    // ankles (14) lie closer in.
    determine_torso_and_body_range(n, targets, 600, 900, r);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], 120);  // shoulders above the hips
    EXPECT_EQ(r[1], 20);
    EXPECT_EQ(r[2], 200);  // ankles
    EXPECT_EQ(r[3], 20);
}

TEST(PoseCrop, CropAndResizeGivesScaleAndOffset) {
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(10, 20, 30));
    pose_region_t r = dynamic_determine_crop_region(Standing(900, 600, 120, 200), 1080, 1920);
    const cv::Rect rect = dynamic_region_2_fixed(frame, r);
    cv::Mat net;
    // Starting values that differ from the expected ones, so the checks on pads and offset pass
    // only if the call writes them.
    int pad_left = 5, pad_top = 5, ox = -1, oy = -1;
    const float s = dynamic_crop_and_resize_image(frame, net, r, pad_left, pad_top, ox, oy, 512, 288);
    EXPECT_EQ(net.size(), cv::Size(512, 288));
    EXPECT_EQ(pad_left, 0);
    EXPECT_EQ(pad_top, 0);
    EXPECT_EQ(ox, rect.x);
    EXPECT_EQ(oy, rect.y);
    // Frame pixels per network pixel, taken from the tighter side: the larger ratio is the one at
    // which the whole crop fits into 512 x 288.
    EXPECT_FLOAT_EQ(s, std::max(rect.width / 512.0f, rect.height / 288.0f));
    // A previous person of no extent: the whole frame, not an empty crop.
    qvo_iva_pose_node_t dot =
        MakeNode({{5, 900, 600, 0.9f}, {6, 900, 600, 0.9f}, {11, 900, 600, 0.9f}, {12, 900, 600, 0.9f}});
    // Shoulders and hips on one point give a torso and body spread of 0. The result must be the
    // scale 1920 / 512 = 1080 / 288 = 3.75 at offset 0, 0.
    r = dynamic_determine_crop_region(dot, 1080, 1920);
    const float whole = dynamic_crop_and_resize_image(frame, net, r, pad_left, pad_top, ox, oy, 512, 288);
    EXPECT_FLOAT_EQ(whole, 3.75f);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
}

// ---- tracking ----

TEST(PoseTracking, OverlapOverTheFirstArea) {
    // The shared area is divided by the area of the first box, not by the union, so the order of
    // the arguments matters. A 10 x 10 box inside a 100 x 100 one gives 100 / 100 = 1, the other
    // way round 100 / 10000 = 0.01. The half case shares 50 x 100, giving 0.5 where a union would
    // give a third.
    struct Case {
        const char *name;
        cv::Rect2d a, b;
        float want;
    } cases[] = {
        {"equal boxes", {10, 10, 50, 100}, {10, 10, 50, 100}, 1.0f},
        {"inside a larger one", {20, 20, 10, 10}, {0, 0, 100, 100}, 1.0f},
        {"the larger one", {0, 0, 100, 100}, {20, 20, 10, 10}, 0.01f},
        {"half", {0, 0, 100, 100}, {50, 0, 100, 100}, 0.5f},
        {"apart", {0, 0, 10, 10}, {30, 0, 10, 10}, 0.0f},
        {"touching edges", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(iou_calculate(c.a, c.b), c.want);
    }
}

// Runs the tracking step on hand-made boxes, without a detection. The handle is made first because
// it brings up the registry's tracker and re-identification network; Frame then works on that
// shared registry, and tracks carry over from one call to the next within a test.
class PoseTrackingRun : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // With 2, a track gives its id from its second frame on, which the tests below count on.
        // It is set before the handle is made, and TearDown removes it again so that it does not
        // reach later tests.
        setenv("POSE_N_INIT", "2", 1);
        WriteModel("bodypose_v2p0.nb", posetest::PersonsModel({{36, 64}}));
        WriteModel("reid_v2.nb", posetest::ReidModel());
        qvo_iva_pose_param_t p = posetest::PoseParam(0, 1);
        // Keeps what the initialisation prints, to be shown if no handle comes back.
        ipctest::StdoutCapture cap;
        handle_ = qvo_iva_pose_init(&p);
        ASSERT_NE(handle_, nullptr) << cap.Take();
    }
    void TearDown() override {
        ipctest::StdoutCapture cap;
        // The handle goes first, while the fixture's base is still set up; the rest is undone in
        // the reverse order of SetUp.
        EXPECT_EQ(qvo_iva_pose_deinit(handle_), 0);
        unsetenv("POSE_N_INIT");
        NnTest::TearDown();
    }
    // One tracked frame of nodes with these boxes.
    std::vector<qvo_iva_pose_node_t> Frame(const std::vector<cv::Rect2d> &boxes,
                                           std::string *printed = nullptr) {
        std::vector<qvo_iva_pose_node_t> nodes;
        for (const cv::Rect2d &b : boxes)
            nodes.push_back(MakeNode({}, b));
        ipctest::StdoutCapture cap;
        // The registry is shared by the whole process, so its mutex is held both while it is
        // fetched and while the tracker works on it.
        std::lock_guard<std::mutex> lock(pose_registry_mutex());
        pose_tracking_process(pose_registry(), nodes, frame_);
        if (printed != nullptr)
            *printed = cap.Take();
        return nodes;
    }
    pose_nn_struct *handle_ = nullptr;
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(60, 80, 100)};
};

TEST_F(PoseTrackingRun, IdsFromTheSecondFrame) {
    const std::vector<cv::Rect2d> boxes = {{100, 100, 80, 200}, {600, 300, 90, 210}};
    auto first = Frame(boxes);
    for (const auto &n : first)
        EXPECT_EQ(n.track_id, -1);  // tentative tracks give no id
    // While the track is tentative the node keeps the detector's box exactly; the track's own box
    // is written once there is an id.
    EXPECT_EQ(first[0].box, boxes[0]);
    auto second = Frame(boxes);
    ASSERT_GE(second[0].track_id, 0);
    ASSERT_GE(second[1].track_id, 0);
    EXPECT_NE(second[0].track_id, second[1].track_id);
    auto third = Frame(boxes);
    EXPECT_EQ(third[0].track_id, second[0].track_id);
    EXPECT_EQ(third[1].track_id, second[1].track_id);
    // The box is the track's, near the detection's.
    EXPECT_NEAR(third[0].box.x, 100, 2);
    EXPECT_NEAR(third[0].box.height, 200, 4);
    // No nodes: the tracker still steps, and nothing is written.
    EXPECT_TRUE(Frame({}).empty());
}

// Detections are numbered without the nodes whose crop failed, so a detection's index can differ
// from its node's. Here detection 1 belongs to node 2; using the index directly would write the
// track into node 1 and leave node 2 at -1.
TEST_F(PoseTrackingRun, FailedCropWritesIntoTheNodeThatMadeTheDetection) {
    // The second node lies outside the frame: no detection; detection 1 is
    // the third node's.
    const std::vector<cv::Rect2d> boxes = {{100, 100, 80, 200}, {1500, 300, 90, 210}, {700, 300, 90, 210}};
    // The first frame makes the tracks; ids are expected from the second one below.
    Frame(boxes);
    std::string printed;
    auto nodes = Frame(boxes, &printed);
    EXPECT_NE(printed.find("reid_network_process failed"), std::string::npos) << printed;
    EXPECT_GE(nodes[0].track_id, 0);
    EXPECT_EQ(nodes[1].track_id, -1);
    // The node outside the 1280 pixel wide frame keeps its box as given and gets no id.
    EXPECT_EQ(nodes[1].box, boxes[1]);
    EXPECT_GE(nodes[2].track_id, 0);
    EXPECT_NEAR(nodes[2].box.x, 700, 2);
}

TEST_F(PoseTrackingRun, BoxPastTheRightEdgeIsDescribedFromInside) {
    // Past the right edge: the cut box is 1200..1280; the track's box stays
    // inside the frame.
    const std::vector<cv::Rect2d> boxes = {{1200, 100, 200, 300}};
    Frame(boxes);
    auto nodes = Frame(boxes);
    ASSERT_GE(nodes[0].track_id, 0);
    // The node's own box ends at 1400, so this holds only if the track was built from the cut box,
    // which is 1280 - 1200 = 80 wide.
    EXPECT_LE(nodes[0].box.x + nodes[0].box.width, 1280);
    EXPECT_NEAR(nodes[0].box.width, 80, 3);
}

// ---- fall detection ----

std::string AnglesLine(const qvo_iva_pose_node_t &n) {
    // One request for the angle part of the reference: x, y and score of the 17 decoded keypoints,
    // without the head top.
    std::string s = "angles";
    for (int k = 0; k < 17; ++k)
        s += " " + std::to_string(n.keypoints[k].x) + " " + std::to_string(n.keypoints[k].y) + " " +
             std::to_string(n.keypoints[k].score);
    return s + "\n";
}

// Hips at (hx, 400); shoulders and ankles each given by their offset from
// the hips (both sides alike); left or right pair left out with x 0.
qvo_iva_pose_node_t Leaning(int sdx, int sdy, int adx, int ady, bool left = true, bool right = true,
                            int track = -1) {
    const float hx = 400, hy = 400;
    std::vector<std::vector<float>> pts;
    // The left pair stands 10 pixels right of hx and the right pair 10 left of it. Both shoulders
    // move by the same offset, so the sides lean alike and the angle does not depend on which of
    // them is present.
    if (left)
        pts.insert(pts.end(), {{5, hx + 10 + sdx, hy + sdy, 0.9f}, {11, hx + 10, hy, 0.9f}});
    if (right)
        pts.insert(pts.end(), {{6, hx - 10 + sdx, hy + sdy, 0.9f}, {12, hx - 10, hy, 0.9f}});
    // A row offset of 0 leaves both ankles out whatever adx is, so a node made with ady 0 has no
    // legs to measure.
    if (ady != 0)
        pts.insert(pts.end(), {{15, hx + 10 + adx, hy + ady, 0.9f}, {16, hx - 10 + adx, hy + ady, 0.9f}});
    return MakeNode(pts, {}, track);
}

// Compares torso and leg angles with the reference, and where the geometry is plain also with the
// angle itself. Offsets of 58 across and 100 up lean by atan(0.58), about 30 degrees; 119 across
// and 100 down give atan(1.19), about 50.
TEST(PoseFall, AnglesAgainstTheReference) {
    struct Case {
        const char *name;
        qvo_iva_pose_node_t node;
        float torso, leg;  // expected within a degree, -1: only the reference
    } cases[] = {
        {"upright", Leaning(0, -150, 0, 200), 0, 0},
        {"torso 30, legs 50", Leaning(58, -100, 119, 100), 30, 50},
        {"lying, shoulders on the hip row", Leaning(150, 0, 200, 0), 0, 0},
        {"leaning left side only", Leaning(-70, -70, 0, 0, true, false), 45, 0},
        {"right side only", Leaning(100, -20, 0, 0, false, true), -1, 0},
        {"legs without torso lean", Leaning(0, -150, -84, 50), 0, -1},
    };
    PoseFallDetector d;
    std::string input;
    for (const Case &c : cases)
        input += AnglesLine(c.node);
    const std::vector<std::string> lines = ipctest::SplitLines(Reference(input));
    ASSERT_EQ(lines.size(), std::size(cases));
    size_t i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fall_rate_t r;
        d.cal_tempory_pose_angle(c.node.keypoints, r);
        const std::vector<double> want = Numbers(lines[i++]);
        ASSERT_EQ(want.size(), 2u);
        EXPECT_NEAR(r.torso_angle, want[0], 1e-3);
        EXPECT_NEAR(r.leg_angle, want[1], 1e-3);
        if (c.torso >= 0) {
            EXPECT_NEAR(r.torso_angle, c.torso, 1.0);
        }
        if (c.leg >= 0) {
            EXPECT_NEAR(r.leg_angle, c.leg, 1.0);
        }
    }
    // The second argument is the corner of the angle. An arm of no length gives 0 instead of an
    // undefined angle, and arms along the two axes give 90.
    EXPECT_EQ(PoseFallDetector::cal_3points_angle({0, 0}, {0, 0}, {5, 5}), 0.0f);
    EXPECT_NEAR(PoseFallDetector::cal_3points_angle({10, 0}, {0, 0}, {0, 10}), 90.0f, 1e-4);
}

TEST(PoseFall, UntrackedNodesOnThisFrameAlone) {
    struct Case {
        const char *name;
        qvo_iva_pose_node_t node;
        float sensitivity;
        int fall;
    } cases[] = {
        {"upright", Leaning(0, -150, 0, 200), 0.1f, -1},
        {"torso 30 and legs 50 at 0.1", Leaning(58, -100, 119, 100), 0.1f, 2},
        {"torso 30 alone", Leaning(58, -100, 0, 200), 0.1f, -1},
        {"torso 30 and legs 50 at 0", Leaning(58, -100, 119, 100), 0.0f, 2},
        {"slight lean at sensitivity 1.5", Leaning(3, -150, 3, 200), 1.5f, 2},
        {"slight lean at 1", Leaning(3, -150, 3, 200), 1.0f, 2},
        {"slight lean at 0.9", Leaning(3, -150, 3, 200), 0.9f, -1},
        {"upright at sensitivity 1.5", Leaning(0, -150, 0, 200), 1.5f, -1},
        {"negative sensitivity acts as 0", Leaning(58, -100, 119, 100), -3.0f, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each case, so no entry or frame count is carried over from the one
        // before.
        pose_nn_struct h;
        h.param.fall_sensitivity = c.sensitivity;
        std::vector<qvo_iva_pose_node_t> nodes = {c.node};
        EXPECT_EQ(iva_pose_falldown(&h, cv::Mat(), nodes), 0);
        EXPECT_EQ(nodes[0].fall_state, c.fall);
        // Recomputes the raw angles. The checks are exact because an untracked node's angles are
        // not smoothed, and its rate stays 0 as there is no earlier angle to compare with.
        fall_rate_t r;
        h.fall_detector.cal_tempory_pose_angle(c.node.keypoints, r);
        EXPECT_EQ(nodes[0].torso_angle, r.torso_angle);
        EXPECT_EQ(nodes[0].leg_angle, r.leg_angle);
        EXPECT_EQ(nodes[0].torso_rate, 0.0f);
        // An untracked node leaves no entry behind, yet the frame still counts.
        EXPECT_TRUE(h.fall_detector.fall_nodes.empty());
        EXPECT_EQ(h.fall_detector.frame_index, 1);
    }
}

// An entry younger than 5 frames is mixed in with weight 0.6; an older one is ignored. With 10 and
// 20 stored and about 30 and 50 measured, the young case gives 0.4 * 30 + 0.6 * 10 = 18 and 0.4 *
// 50 + 0.6 * 20 = 32. The legs stay under 36, so there is no fall. From age 5 on, 30 and 50 pass
// both thresholds.
TEST(PoseFall, TrackedNodesAreSmoothedByTheAgeOfTheirEntry) {
    struct Case {
        int age;  // frames since the entry's update
        float torso;
        int fall;  // smoothed about 18 and 32 stay at the thresholds 18 and 36
    } cases[] = {
        {0, 0.6f * 10 + 0.4f * 30, -1},
        {4, 0.6f * 10 + 0.4f * 30, -1},
        {5, 30, 2},
        {9, 30, 2},
    };
    const qvo_iva_pose_node_t lean = Leaning(58, -100, 119, 100, true, true, 7);
    // Supplies the measured angles before smoothing, so the expectations below do not rest on the
    // rounded 30 and 50.
    PoseFallDetector probe;
    fall_rate_t now;
    probe.cal_tempory_pose_angle(lean.keypoints, now);
    for (const Case &c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age));
        PoseFallDetector d;
        d.frame_index = 100;
        pose_fall_node_t e;
        e.track_id = 7;
        e.rate.torso_angle = 10;
        e.rate.leg_angle = 20;
        e.rate.frame_index = 100 - c.age;
        d.fall_nodes.push_back(e);
        FPSCounter fps;
        fps.fps = 25;
        std::vector<qvo_iva_pose_node_t> nodes = {lean};
        d.pose_detect_fall(cv::Mat(), nodes, fps, 0.1f);
        const float wt = c.age < 5 ? 0.4f : 1.0f, wo = c.age < 5 ? 0.6f : 0.0f;
        EXPECT_FLOAT_EQ(nodes[0].torso_angle, now.torso_angle * wt + 10 * wo);
        EXPECT_FLOAT_EQ(nodes[0].leg_angle, now.leg_angle * wt + 20 * wo);
        EXPECT_NEAR(nodes[0].torso_angle, c.torso, 0.5);
        ASSERT_EQ(d.fall_nodes.size(), 1u);
        // The entry is stamped with the number the frame had when the call began, and it was
        // updated in place, not added a second time.
        EXPECT_EQ(d.fall_nodes[0].rate.frame_index, 100);
        EXPECT_FLOAT_EQ(d.fall_nodes[0].rate.torso_angle, nodes[0].torso_angle);
        // Rate of the smoothed torso angle over the entry's age.
        const float dt = static_cast<float>(c.age / (25 + 1e-6)) + 1e-10f;
        // The rate uses the weights the other way round, 0.6 for the new angle and 0.4 for the
        // old, at any age. At age 5 that is (0.6 * 30 + 0.4 * 10 - 10) / 0.2 s = 60 degrees per
        // second. At age 0 the time is just 1e-10 s and the rate is enormous, hence a tolerance
        // relative to its size.
        EXPECT_NEAR(nodes[0].torso_rate, ((0.6f * now.torso_angle + 0.4f * 10) - 10) / dt,
                    std::fabs(nodes[0].torso_rate) * 1e-4 + 1e-3);
        EXPECT_EQ(nodes[0].fall_state, c.fall);
    }
}

TEST(PoseFall, FastGrowthAndStaleEntries) {
    // Torso growing fast from 10 to 30 degrees in one frame at 25 fps: two
    // fast frames give the alarm, which resets the count.
    PoseFallDetector d;
    FPSCounter fps;
    fps.fps = 25;
    // With upright legs the angle rule cannot fire, so an alarm in this test has to come from the
    // count of fast frames.
    const qvo_iva_pose_node_t lean = Leaning(58, -100, 0, 200, true, true, 3);  // torso 30, legs upright
    pose_fall_node_t e;
    e.track_id = 3;
    e.rate.torso_angle = 10;
    d.fall_nodes.push_back(e);
    std::vector<int> states;
    for (int f = 0; f < 3; ++f) {
        // Each call stores the smoothed angle in the entry, 0.6 * 10 + 0.4 * 30 = 18. Putting 10
        // back gives each frame the same growth: one frame later that is 12 degrees in 0.04 s, or
        // 300 degrees per second, well above 80.
        d.fall_nodes[0].rate.torso_angle = 10;  // as if the person straightened between frames
        std::vector<qvo_iva_pose_node_t> nodes = {lean};
        d.pose_detect_fall(cv::Mat(), nodes, fps, 0.1f);
        EXPECT_GT(nodes[0].torso_rate, 80);
        states.push_back(nodes[0].fall_state);
    }
    EXPECT_EQ(states, (std::vector<int>{-1, 2, -1}));
    // The alarm in the second frame cleared the count, and the third frame was fast again, which
    // leaves 1.
    EXPECT_EQ(d.fall_nodes[0].fast_count, 1);

    // While the counter reads 0 frames per second, every entry not updated
    // in this frame goes at its end; at 25 fps only after more than 5 s.
    for (float rate : {0.0f, 25.0f}) {
        SCOPED_TRACE("fps " + std::to_string(rate));
        PoseFallDetector s;
        s.frame_index = 500;
        for (int id : {1, 2, 3}) {
            pose_fall_node_t n;
            n.track_id = id;
            // Entry 1 counts as updated in this frame, entry 2 is one frame old and entry 3 is 151
            // frames old, which at 25 fps is 6.04 s and so past the 5 s limit.
            n.rate.frame_index = id == 1 ? 500 : (id == 2 ? 499 : 500 - 151);
            s.fall_nodes.push_back(n);
        }
        FPSCounter f;
        f.fps = rate;
        // An empty node list: no entry is refreshed by the call, so what remains is decided by the
        // ages alone.
        std::vector<qvo_iva_pose_node_t> none;
        s.pose_detect_fall(cv::Mat(), none, f, 0.1f);
        std::vector<int> left;
        for (const pose_fall_node_t &n : s.fall_nodes)
            left.push_back(n.track_id);
        const std::vector<int> want = rate == 0 ? std::vector<int>{1} : std::vector<int>{1, 2};
        EXPECT_EQ(left, want);
    }
}

// create_node_buf returns 1 when it adds an entry and 0 when the track already has one or the node
// has no track id. is_node_in_buf returns 1 with the entry's position, or 0 with -1.
TEST(PoseFall, EntriesAreMadeOncePerTrack) {
    PoseFallDetector d;
    qvo_iva_pose_node_t n = Leaning(58, -100, 119, 100, true, true, 9);
    EXPECT_EQ(d.create_node_buf(n), 1);
    EXPECT_EQ(d.create_node_buf(n), 0);
    // A value the lookup does not give, so both checks on index show that it was written.
    int index = -2;
    EXPECT_EQ(d.is_node_in_buf(9, index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(d.is_node_in_buf(4, index), 0);
    EXPECT_EQ(index, -1);
    n.track_id = -1;
    EXPECT_EQ(d.create_node_buf(n), 0);
    ASSERT_EQ(d.fall_nodes.size(), 1u);
    EXPECT_EQ(d.fall_nodes[0].fast_count, 0);
    // A new entry already holds the angles of the node it was made from.
    EXPECT_NEAR(d.fall_nodes[0].rate.torso_angle, 30, 1);
    // A new track's first frame is judged on its own angles and makes its entry.
    FPSCounter fps;
    // Track 12 has no entry yet, so its 30 and 50 degrees are used unsmoothed and already give a
    // fall in its first frame.
    std::vector<qvo_iva_pose_node_t> nodes = {Leaning(58, -100, 119, 100, true, true, 12)};
    d.pose_detect_fall(cv::Mat(), nodes, fps, 0.1f);
    EXPECT_EQ(nodes[0].fall_state, 2);
    EXPECT_EQ(d.is_node_in_buf(12, index), 1);
}

}  // namespace
