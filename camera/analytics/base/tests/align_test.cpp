// Landmark alignment: refused inputs, the template fit and the crops.
#include <gtest/gtest.h>

#include "image_reference.h"
#include "qvo_iva_image.h"

namespace {

using Points = std::vector<cv::Point_<float>>;

// Five landmarks in the pixels of a 128 x 128 crop. The alignment pairs points by index, so their
// order is part of the data.
const Points kTemplate128 = {{36.393674f, 33.606196f},
                             {91.604702f, 33.605489f},
                             {64.002382f, 65.848938f},
                             {40.555224f, 94.39446f},
                             {87.444018f, 94.393917f}};

// Scales the landmarks to a square crop of the given side by dividing by 128 / size. For 112 the
// ratio is about 1.142857, so the first point moves from (36.39, 33.61) to about (31.84, 29.41).
Points TemplateFor(int size) {
    const float k = static_cast<float>(128.0 / size);
    Points p;
    for (const auto &t : kTemplate128)
        p.emplace_back(static_cast<float>(t.x / static_cast<double>(k)),
                       static_cast<float>(t.y / static_cast<double>(k)));
    return p;
}

// Rows two and three also have lists of unequal length, so their messages show that emptiness is
// checked before the sizes are compared.
TEST(Align, RefusedInputsInOrder) {
    cv::Mat src = imgtest::Pattern(50, 50, 3);
    cv::Mat empty;
    cv::Mat dst(20, 20, CV_8UC3, cv::Scalar::all(3));
    // A header without pixels: both calls need a destination that the caller has already
    // allocated.
    cv::Mat noDst;
    const Points four(4, {1, 1}), five(5, {2, 2});
    struct Case {
        const cv::Mat *src;
        Points from, to;
        cv::Mat *dst;
        const char *message;
    } cases[] = {
        {&empty, five, five, &dst, "src_img is empty!\n"},
        {&src, {}, five, &dst, "src_points is empty!\n"},
        {&src, five, {}, &dst, "target_points is empty!\n"},
        {&src, four, five, &dst, "target_points and src_points size are not equal!\n"},
        {&src, five, five, &noDst, "the target image Mat is empty, please create it first !\n"},
    };
    for (Case &c : cases) {
        for (auto fn : {qvo_cv_image_align, qvo_cv_image_morph}) {
            ipctest::StdoutCapture out;
            EXPECT_EQ(fn(*c.src, c.from, c.to, *c.dst, 127), -1);
            EXPECT_EQ(out.Take(), c.message);
        }
    }
    // After ten refused calls the fill value 3 is still everywhere. reshape(1) is needed because
    // countNonZero takes a single channel.
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 3), 0);
}

// Landmarks already in template position make the fit an identity, so the result is the top left
// 112 x 112 of the source.
TEST(Align, TemplatePointsGiveTheTemplateCrop) {
    cv::Mat src = imgtest::Pattern(160, 160, 3);
    const Points t112 = TemplateFor(112);
    cv::Mat viaMean;
    qvo_cv_align_face_with_5points(src, t112, 112, viaMean);
    ASSERT_EQ(viaMean.size(), cv::Size(112, 112));
    EXPECT_LE(imgtest::MaxDiff(viaMean, src(cv::Rect(0, 0, 112, 112))), 1.0);

    // Unlike the five-point call, which is handed an empty Mat above, this one takes the crop size
    // from the destination.
    cv::Mat viaSvd(112, 112, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(qvo_cv_image_align(src, t112, t112, viaSvd, 127), 0);
    EXPECT_LE(imgtest::MaxDiff(viaSvd, src(cv::Rect(0, 0, 112, 112))), 1.0);
}

TEST(Align, FivePointFitNeedsFivePoints) {
    cv::Mat src = imgtest::Pattern(64, 64, 3);
    cv::Mat dst(8, 8, CV_8UC3, cv::Scalar::all(5));
    ipctest::StdoutCapture out;
    qvo_cv_align_face_with_5points(src, Points(4, {1, 1}), 112, dst);
    EXPECT_EQ(out.Take(), "points.size() != 5\n");
    EXPECT_EQ(dst.size(), cv::Size(8, 8));
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 5), 0);
}

TEST(Align, ShiftedFaceIsBroughtBack) {
    // The face of a 112 crop drawn 20 px right and 10 px down: the landmarks
    // say so and the aligned crop is the original.
    cv::Mat face = imgtest::Pattern(112, 112, 3);
    cv::Mat frame(160, 160, CV_8UC3, cv::Scalar::all(0));
    face.copyTo(frame(cv::Rect(20, 10, 112, 112)));
    Points moved = TemplateFor(112);
    for (auto &p : moved)
        p += cv::Point_<float>(20, 10);
    cv::Mat aligned(112, 112, CV_8UC3);
    // The fit runs from the moved points to the template, so it has to find a shift of (-20, -10).
    ASSERT_EQ(qvo_cv_image_align(frame, moved, TemplateFor(112), aligned, 127), 0);
    EXPECT_LE(imgtest::MaxDiff(aligned, face), 1.0);
}

TEST(Align, OutsideTheFrameGetsTheCallersBorder) {
    cv::Mat src(40, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    const Points from = {{0, 0}, {40, 0}, {0, 40}};
    const Points to = {{20, 20}, {60, 20}, {20, 60}};  // the frame lands 20 px in
    for (auto fn : {qvo_cv_image_align, qvo_cv_image_morph}) {
        cv::Mat dst(64, 64, CV_8UC3, cv::Scalar::all(1));
        ASSERT_EQ(fn(src, from, to, dst, 127), 0);
        // The border is one int and fills the first channel only, hence (127, 0, 0). Pixel (5, 5)
        // lies before the shifted frame, while (40, 40) comes from source pixel (20, 20).
        EXPECT_EQ(dst.at<cv::Vec3b>(5, 5), cv::Vec3b(127, 0, 0));
        EXPECT_EQ(dst.at<cv::Vec3b>(40, 40), cv::Vec3b(10, 20, 30));
    }
}

TEST(Align, MorphOfATriangleOntoItselfIsTheSource) {
    cv::Mat src = imgtest::Pattern(48, 64, 3);
    // The triangle covers only part of the picture, yet the whole picture is compared, so the
    // mapping must also hold outside it.
    const Points tri = {{3, 4}, {60, 10}, {20, 45}};
    cv::Mat dst(48, 64, CV_8UC3);
    ASSERT_EQ(qvo_cv_image_morph(src, tri, tri, dst, 127), 0);
    // The last row and column blend in the border with weight 0.
    EXPECT_EQ(imgtest::MaxDiff(dst, src), 0);
}

}  // namespace
