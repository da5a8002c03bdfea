// Cover and blur check, frame-difference moving-object finder.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "iva_util.h"
#include "qvo_iva_util.h"
#include "test_support.h"

namespace {

// Noise plus forty filled boxes gives an image with detail at every scale, and the fixed seed
// keeps it identical from run to run. The ranges keep each box inside the frame: x is at most 479,
// so the right edge is at most 509 of 512.
cv::Mat Textured() {
    cv::Mat m(288, 512, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    for (int i = 0; i < 40; ++i)
        cv::rectangle(m, cv::Rect(rng.uniform(0, 480), rng.uniform(0, 260), 30, 20),
                      cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    return m;
}

TEST(SceneCheck, CoverAndBlur) {
    const cv::Mat grey(288, 512, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_NEAR(get_cover_score(grey), 0.1f, 1e-6);  // self-similar at every shift
    EXPECT_EQ(qvo_iva_util_video_coverd_and_blur_detect(grey, 0.2f), 2);
    EXPECT_EQ(qvo_iva_util_video_coverd_and_blur_detect(cv::Mat(), 0.2f), 2);

    const cv::Mat black(288, 512, CV_8UC3, cv::Scalar::all(0));
    EXPECT_FLOAT_EQ(get_cover_score(black), 1.0f);  // 0/0 at every shift: nothing counted
    // A score of 1.0 clears the 0.2 cover threshold, so a flat black frame ends as 1, not as 2
    // like the grey one.
    EXPECT_EQ(qvo_iva_util_video_coverd_and_blur_detect(black, 0.2f), 1);

    const cv::Mat sharp = Textured();
    EXPECT_GT(get_cover_score(sharp), 0.5f);
    EXPECT_EQ(qvo_iva_util_video_coverd_and_blur_detect(sharp, 0.2f), 0);
    cv::Mat soft;
    cv::GaussianBlur(sharp, soft, cv::Size(0, 0), 12);
    EXPECT_EQ(qvo_iva_util_video_coverd_and_blur_detect(soft, 0.05f), 1);
}

TEST(SceneCheck, EdgelessLines) {
    cv::Mat edges(100, 200, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Rect> out;
    find_edgeless_lines(edges, out, 0.2f);
    ASSERT_EQ(out.size(), 2u);
    // Each box is one short along one axis: 99 of 100 rows, then 199 of 200 columns.
    EXPECT_EQ(out[0], cv::Rect(0, 0, 200, 99));
    EXPECT_EQ(out[1], cv::Rect(0, 0, 199, 100));
    edges.setTo(255);
    out.clear();
    find_edgeless_lines(edges, out, 0.2f);
    EXPECT_TRUE(out.empty());
}

TEST(SceneCheck, MovingObjectFinder) {
    const cv::Rect all(0, 0, 640, 360);
    cv::Mat a(360, 640, CV_8UC3, cv::Scalar::all(40));
    // The stale box shows that the call empties the vector even when it reports nothing.
    std::vector<cv::Rect> boxes = {cv::Rect(1, 1, 1, 1)};
    qvo_iva_util_move_object_detect(a, boxes, all, 30, 3);
    EXPECT_TRUE(boxes.empty());  // first frame: background only
    // The finder keeps its background between calls, so the order of the calls in this test
    // matters.
    qvo_iva_util_move_object_detect(a, boxes, all, 30, 3);
    EXPECT_TRUE(boxes.empty());  // nothing moved

    // A deep copy, because drawing on a shared header would also change `a`, which is used again
    // below.
    cv::Mat b = a.clone();
    cv::rectangle(b, cv::Rect(100, 120, 40, 60), cv::Scalar::all(220), cv::FILLED);
    qvo_iva_util_move_object_detect(b, boxes, all, 30, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], cv::Rect(100, 120, 40, 60));

    // Outside the region of interest: dropped (touching would count).
    qvo_iva_util_move_object_detect(a, boxes, cv::Rect(300, 0, 100, 100), 30, 3);
    EXPECT_TRUE(boxes.empty());

    // Both rejected frames are captured together, so their messages must match byte for byte and
    // in this order. The first frame is 320 x 180 against a 640 x 360 background.
    ipctest::StdoutCapture out;
    qvo_iva_util_move_object_detect(cv::Mat(180, 320, CV_8UC3, cv::Scalar::all(0)), boxes, all, 30, 3);
    EXPECT_TRUE(boxes.empty());
    qvo_iva_util_move_object_detect(cv::Mat(), boxes, all, 30, 3);
    EXPECT_EQ(out.Take(),
              "The backgound img and current img is not same size, skip it\nThe frame is empty\n");
}

TEST(SceneCheck, ImageQualityEntryPointsDoNothing) {
    EXPECT_EQ(qvo_iva_image_quality_init(), 0);
    EXPECT_EQ(qvo_iva_image_quality_detect(), 0);
    qvo_iva_image_quality_deinit();
}

}  // namespace
