// Face geometry: node building with its clipping and squareness rule, the
// snapshot box, the distance estimate and the forehead point.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "face_geometry.h"
#include "qvo_iva_face.h"

namespace {

// Builds a face whose five landmarks step by 5 in x and 3 in y from the top-left corner, with
// scores 0.1 to 0.5. Each landmark value is therefore distinct, and a swapped index or axis shows
// up in the assertions. An example is x[3] = 100 + 15 = 115.
CFaceInfo Face(float x1, float y1, float x2, float y2, float score = 0.9f) {
    CFaceInfo f = {};
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    for (int k = 0; k < 5; ++k) {
        f.landmark_x[k] = x1 + 5.0f * k;
        f.landmark_y[k] = y1 + 3.0f * k;
        f.landmark_score[k] = 0.1f * (k + 1);
    }
    f.score = score;
    return f;
}

// A detector record holding the given kept faces (raw boxes the same).
struct FakeDetector {
    // The members initialise in declaration order, so faces and raw are filled before net takes
    // pointers into them. The record only borrows that storage: the object must outlive its use,
    // neither vector may be resized, and a copy's net would still point into the original.
    explicit FakeDetector(const std::vector<CFaceInfo> &f) : faces(f), raw(f) {
        memset(&net, 0, sizeof(net));
        net.faces = faces.data();
        net.raw_boxes = raw.data();
        net.face_num = static_cast<int>(faces.size());
        net.input_w = 768;
        net.input_h = 448;
    }
    std::vector<CFaceInfo> faces, raw;
    face_detect_network_t net;
};

// One call covers four outcomes: a face kept whole, one of zero width, one cut too narrow and one
// cut but still square enough. The assertions then check that a kept node carries the detector's
// values and that the other fields hold their unset values.
TEST(FaceNodes, ClippingSquarenessAndFreshValues) {
    FakeDetector d({Face(100, 100, 160, 160, 0.95f), Face(50, 50, 50, 90), Face(1250, 100, 1310, 160),
                    Face(1225, 200, 1285, 260, 0.7f)});
    cv::Mat frame(720, 1280, CV_8UC3);
    // Three stale nodes go in and two must come out, which shows that the call replaces the list
    // and does not append to it.
    std::vector<qvo_iva_face_node_t> nodes(3);
    testing::internal::CaptureStdout();
    iva_face_info_get_base_face(&d.net, frame, &nodes, 1.0f);
    fflush(stdout);
    // The comparison is exact, so the message must appear once. It belongs to the face with x1 =
    // x2 = 50; the face dropped for its shape leaves no output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The face rect is wrong\n");
    // The third loses half its width to the frame edge (29 x 60); the fourth
    // keeps 54 x 60, 0.9 of its height.
    ASSERT_EQ(nodes.size(), 2u);
    const qvo_iva_face_node_t &n = nodes[0];
    EXPECT_EQ(n.face_rect, cv::Rect2f(100, 100, 60, 60));
    EXPECT_EQ(n.det_rect, cv::Rect2f(100, 100, 60, 60));
    EXPECT_FLOAT_EQ(n.score, 0.95f);
    EXPECT_FLOAT_EQ(n.points.x[3], 115.0f);
    EXPECT_FLOAT_EQ(n.points.y[4], 112.0f);
    // Landmarks 0 and 1 lie 5 apart in x and 3 in y, which gives the expected distance.
    EXPECT_FLOAT_EQ(n.eye_distance, std::hypot(5.0f, 3.0f));
    EXPECT_FLOAT_EQ(n.point_conf[0], 0.1f);
    EXPECT_FLOAT_EQ(n.point_conf[1], 0.2f);
    // The crop adds a fifth of the side on each edge: 60 * 0.2 = 12, so it starts at 88 and is 60
    // + 24 = 84 wide.
    EXPECT_EQ(n.crop_rect, cv::Rect2f(88, 88, 84, 84));
    EXPECT_EQ(n.track_id, -1);
    EXPECT_EQ(n.match_index, -1);
    EXPECT_EQ(n.similarity, -1.0f);
    EXPECT_EQ(n.distance, -1.0f);
    EXPECT_EQ(n.register_window, -1);
    EXPECT_EQ(n.attrib.gender, -1);
    EXPECT_EQ(n.attrib.age, -1.0f);
    EXPECT_EQ(n.quality, 0.0f);
    EXPECT_TRUE(n.keypoints.empty());
    EXPECT_GT(n.timestamp[0], 0);
    // The right edge is cut at 1279, the last column: 1279 - 1225 = 54. The crop rectangle in the
    // next test may reach 1280 instead.
    EXPECT_EQ(nodes[1].face_rect, cv::Rect2f(1225, 200, 54, 60));
    // Nodes of one call share one timestamp, so a reader can group them by frame.
    EXPECT_EQ(nodes[1].timestamp[0], n.timestamp[0]);
    EXPECT_EQ(nodes[1].timestamp[1], n.timestamp[1]);

    // Scaled: every coordinate times the scale, points unclipped.
    FakeDetector s({Face(100, 100, 160, 160)});
    iva_face_info_get_base_face(&s.net, frame, &nodes, 2.5f);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].face_rect, cv::Rect2f(250, 250, 150, 150));
    EXPECT_FLOAT_EQ(nodes[0].points.x[4], 300.0f);
}

TEST(FaceNodes, CropRectStaysInTheFrame) {
    struct Case {
        cv::Rect2f face, crop;
    };
    // The size is 1.4 times the face and is cut only at the right and bottom. In the first case
    // the start moves from 5 - 10 = -5 to 0 while the width stays 50 * 1.4 = 70. In the third, 638
    // + 84 = 722 passes 720, so the height becomes 82. In the last, 1280 - 1232.2 leaves 47.8 of
    // 54.6.
    const Case cases[] = {
        {{5, 5, 50, 50}, {0, 0, 70, 70}},  // top-left: starts at (0, 0)
        {{0, 0, 40, 40}, {0, 0, 56, 56}},
        {{1200, 650, 60, 60}, {1188, 638, 84, 82}},  // bottom edge cuts the height
        {{1240, 300, 39, 39}, {1232.2f, 292.2f, 47.8f, 54.6f}},
    };
    for (const Case &c : cases) {
        cv::Rect2f r = face_crop_rect(c.face, 1280, 720);
        EXPECT_NEAR(r.x, c.crop.x, 1e-3);
        EXPECT_NEAR(r.y, c.crop.y, 1e-3);
        EXPECT_NEAR(r.width, c.crop.width, 1e-3);
        EXPECT_NEAR(r.height, c.crop.height, 1e-3);
    }
}

TEST(FaceDistance, AssumedLengthByAgeAndGender) {
    // Nose tip 10 px below the eyes' midpoint.
    face_points_t p = {{90, 110, 100, 92, 108}, {100, 100, 110, 120, 120}};
    struct Case {
        int gender;
        float age;
        float cm;
    };
    // Unknown gender or age (-1) falls back to the adult 5.5 cm, while a gender outside the known
    // values gives 0. The age bands include their upper end: 12 still uses 3.5, and 12.5 already
    // uses 4.5.
    const Case cases[] = {{-1, 30, 5.5f},   {1, -1, 5.5f}, {2, 30, 0.0f}, {0, 0.5f, 2.0f},
                          {0, 1, 2.0f},     {1, 2, 2.5f},  {1, 5, 3.0f},  {0, 12, 3.5f},
                          {0, 12.5f, 4.5f}, {1, 19, 4.5f}, {1, 40, 5.5f}};
    for (const Case &c : cases) {
        qvo_iva_face_attrib_t a;
        a.gender = c.gender;
        a.age = c.age;
        // Assumed length over pixel length times focal length gives centimetres, and 0.01 turns
        // them into metres: 5.5 / 10 * 1062 * 0.01 is about 5.84. The casts fix where the value is
        // rounded to float.
        const float want = static_cast<float>(static_cast<float>(c.cm / (10.0f + 1e-6) * 1062.0f) * 0.01);
        EXPECT_FLOAT_EQ(iva_face_evaluate_distance_v3(p, 1062.0f, a), want) << c.gender << " " << c.age;
    }
}

// Fills a full set of 106 points with zeros except the four that matter: 72 and 86 span line A, 46
// and 97 line B.
std::vector<cv::Point2f> Landmarks(cv::Point2f p72, cv::Point2f p86, cv::Point2f p46, cv::Point2f p97) {
    std::vector<cv::Point2f> lm(106, cv::Point2f(0, 0));
    lm[72] = p72;
    lm[86] = p86;
    lm[46] = p46;
    lm[97] = p97;
    return lm;
}

TEST(FaceForehead, PointAndFallbacks) {
    // The output starts at (9, 9), so reading (0, 0) afterwards proves that the call wrote it. A
    // list of 105 points, one short, is treated like an empty one.
    cv::Point2f out(9, 9);
    EXPECT_EQ(qvo_iva_gen_forehead_landmark(&out, {}), &out);
    EXPECT_EQ(out, cv::Point2f(0, 0));
    out = {9, 9};
    qvo_iva_gen_forehead_landmark(&out, std::vector<cv::Point2f>(105, cv::Point2f(3, 3)));
    EXPECT_EQ(out, cv::Point2f(0, 0));

    // Line A vertical (72 above 86): the midpoint of 46 and 97 moved up by
    // 1.6 times the length of A.
    qvo_iva_gen_forehead_landmark(&out, Landmarks({100, 100}, {100, 140}, {80, 120}, {120, 124}));
    EXPECT_NEAR(out.x, 100.0f, 1e-4);
    EXPECT_NEAR(out.y, 122.0f - 1.6f * 40.0f, 1e-4);

    // An oblique A: from the crossing of A and B, 1.6 LA along A away from 86.
    const cv::Point2d a(100, 100), b(110, 140), c(80, 120), d(140, 125);
    // The added 0.0001 keeps the divisor from being zero when two points share the same x.
    const double sa = (a.y - b.y) / ((a.x - b.x) + 0.0001), ia = a.y - sa * a.x;
    const double sb = (c.y - d.y) / ((c.x - d.x) + 0.0001), ib = c.y - sb * c.x;
    const double px = (ib - ia) / (sa - sb);
    // Dividing by sqrt(1 + slope^2) turns a distance along the line into a change in x. Here 1.6 *
    // 41.23 / 4.12 is about 16, so the candidates lie at x of about 89.5 and 121.5.
    const double step = 1.6 * std::hypot(a.x - b.x, a.y - b.y) / std::sqrt(1 + sa * sa);
    const cv::Point2d q1(px - step, ia + sa * (px - step)), q2(px + step, ia + sa * (px + step));
    // Both candidates lie on A, one on each side of the crossing. The one farther from point 86 is
    // the forehead, here about (89.5, 58.1).
    const cv::Point2d want = cv::norm(q1 - b) > cv::norm(q2 - b) ? q1 : q2;
    qvo_iva_gen_forehead_landmark(&out, Landmarks({100, 100}, {110, 140}, {80, 120}, {140, 125}));
    EXPECT_NEAR(out.x, want.x, 2e-2);
    EXPECT_NEAR(out.y, want.y, 2e-2);
    EXPECT_LT(out.y, 100.0f);  // above the face
}

TEST(FaceLines, Functions) {
    face_line_t l = lineFromPoints({0, 1}, {2, 5});
    EXPECT_NEAR(l.slope, 2.0f, 1e-3);
    EXPECT_NEAR(l.intercept, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(l.length, std::hypot(2.0f, 4.0f));
    // The arguments are slope and intercept of each line: y = x and y = -x + 4 meet at (2, 2).
    cv::Point2f x = find_intersection(1, 0, -1, 4);
    EXPECT_FLOAT_EQ(x.x, 2.0f);
    EXPECT_FLOAT_EQ(x.y, 2.0f);
    EXPECT_EQ(func(3, 2, 1), cv::Point2f(3, 7));
    // Equally far from the reference: the second candidate.
    cv::Point2f p = point_along({0, 0}, {0, 5}, 0, 0, 2);
    EXPECT_EQ(p, cv::Point2f(2, 0));
    p = point_along({0, 0}, {1, 0}, 0, 0, 2);
    EXPECT_EQ(p, cv::Point2f(-2, 0));
}

}  // namespace
