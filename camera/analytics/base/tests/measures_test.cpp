// Image, box and feature measures: the image ones against python3-opencv /
// numpy on fixture images, the rest against hand-computed values.
#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image_reference.h"
#include "qvo_iva_measure.h"
#include "test_support.h"

namespace {

// Gets the expected measures for one image by running the reference script and parsing its output
// as pairs of a name and a number. A failure is recorded without stopping the test, because a
// gtest ASSERT cannot be used in a function that returns a value, so the caller has to check the
// size of the map.
std::map<std::string, double> Reference(const cv::Mat &img, int shifts, const cv::Scalar &lo,
                                        const cv::Scalar &hi) {
    ipctest::TempRoot root;
    const std::string in = root.path() + "/in.raw";
    // The raw file has no header, which is why rows and columns go on the command line. The byte
    // count holds only for a continuous 8-bit image of three channels.
    ipctest::WriteFile(in, std::string(reinterpret_cast<const char *>(img.data), img.total() * 3));
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << QVO_MEASURES_REFERENCE << " " << in << " " << img.rows << " " << img.cols
        << " " << shifts;
    for (int i = 0; i < 3; ++i)
        cmd << " " << lo[i];
    for (int i = 0; i < 3; ++i)
        cmd << " " << hi[i];
    int status = -1;
    // Folding stderr into the text puts a Python error message into the failure output below.
    const std::string text = ipctest::Shell(cmd.str() + " 2>&1", &status);
    std::istringstream out(text);
    std::map<std::string, double> values;
    std::string name;
    double v;
    // Stops at the first pair that is not a name followed by a number, so an error message leaves
    // the map short.
    while (out >> name >> v)
        values[name] = v;
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(values.size(), 6u) << text;
    return values;
}

// The seed is fixed and the generator is local, so repeated calls of one size give the same image;
// the blurred fixture and the sharpness comparison rely on that. The upper bound 256 is exclusive.
cv::Mat Noise(int rows, int cols) {
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    return img;
}

// Vertical bars of random dark or bright level, three pixels wide: the
// horizontal correlation falls within the first shifts.
cv::Mat Bars(int rows, int cols) {
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(5);
    for (int x = 0; x < cols; x += 3) {
        int level = rng.uniform(0, 2) ? 250 : 10;
        // The last bar is cut to the columns left, as a region outside the image makes OpenCV
        // throw: with 10 columns the bar at x = 9 is one pixel wide.
        img(cv::Rect(x, 0, std::min(3, cols - x), rows)).setTo(cv::Scalar(level, level, level));
    }
    return img;
}

// Blobs of one colour range on a textured ground, for the colour area.
cv::Mat Blobs() {
    cv::Mat img = imgtest::Pattern(120, 160, 3);
    img.setTo(cv::Scalar(128, 128, 128));
    cv::rectangle(img, cv::Rect(10, 10, 40, 30), cv::Scalar(20, 200, 30), cv::FILLED);
    cv::circle(img, cv::Point(110, 70), 25, cv::Scalar(25, 210, 40), cv::FILLED);
    return img;
}

TEST(Measures, ImageMeasuresMatchTheReference) {
    cv::Mat blurred;
    cv::GaussianBlur(Noise(90, 130), blurred, cv::Size(9, 9), 3);
    struct Fixture {
        const char *name;
        cv::Mat img;
        int shifts;
    } fixtures[] = {{"pattern", imgtest::Pattern(120, 160, 3), 6},
                    {"noise", Noise(90, 130), 5},
                    {"blurred", blurred, 5},
                    {"blobs", Blobs(), 4},
                    {"bars", Bars(60, 150), 6}};
    // Both blob colours, (20, 200, 30) and (25, 210, 40), lie inside these bounds, while the grey
    // 128 falls outside in the first two channels.
    const cv::Scalar lo(0, 150, 0), hi(60, 255, 80);
    for (Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        std::map<std::string, double> ref = Reference(f.img, f.shifts, lo, hi);
        // The failure is already recorded in Reference; going on would read missing names as 0 and
        // add misleading mismatches.
        if (ref.size() != 6u)
            continue;
        EXPECT_NEAR(iva_gray_hist_mean_compute(f.img), ref["grey_mean"], 1e-3);
        // The integer variant drops the fraction rather than rounding, so a mean of 127.9 is
        // expected as 127.
        EXPECT_EQ(qvo_cv_gray_hist_mean_compute(f.img), static_cast<int>(ref["grey_mean"]));
        EXPECT_NEAR(iva_face_get_light_size(f.img), ref["light"], 1e-3);
        // The tolerance is relative, with a small absolute floor for a reference close to zero.
        EXPECT_NEAR(iva_face_blur_compute(f.img), ref["blur"], 1e-4 * ref["blur"] + 1e-6);
        EXPECT_NEAR(iva_image_constrast_degree_compute(f.img), ref["contrast"], 1e-4 * ref["contrast"]);
        EXPECT_NEAR(iva_get_image_color_area(f.img, lo, hi), ref["color_area"], 0.5);
        EXPECT_FLOAT_EQ(qvo_cv_image_clarity_score(f.img, f.shifts), ref["clarity"]);
    }
    // The fixtures are not degenerate: sharp noise scores higher than its blur.
    EXPECT_GT(iva_face_blur_compute(Noise(90, 130)), 10 * iva_face_blur_compute(blurred));
    // The rectangle alone has 40 x 30 = 1200 pixels, so finding just the circle's edge or stray
    // pixels would not pass.
    EXPECT_GT(iva_get_image_color_area(Blobs(), lo, hi), 1000.0f);
    EXPECT_GT(qvo_cv_image_clarity_score(Bars(60, 150), 6), 0.5f);
}

TEST(Measures, SmallAndDegenerateImages) {
    // 3x3: only the centre counts, divided by 24.
    cv::Mat tiny(3, 3, CV_8UC3, cv::Scalar(10, 10, 10));
    // The centre differs by 10 from each of its four neighbours, giving 4 x 100. The divisor 24
    // equals the neighbour links in a 3x3 image: 4 from the centre, 3 from each of four edge
    // pixels and 2 from each of four corners.
    tiny.at<cv::Vec3b>(1, 1) = cv::Vec3b(20, 20, 20);
    EXPECT_FLOAT_EQ(iva_image_constrast_degree_compute(tiny), 4 * 100 / 24.0f);

    cv::Mat flat(40, 50, CV_8UC3, cv::Scalar(90, 90, 90));
    EXPECT_FLOAT_EQ(qvo_cv_image_clarity_score(flat, 1), 1.0f);
    // A grey image is measured as the grey of an RGB one.
    EXPECT_FLOAT_EQ(qvo_cv_image_clarity_score(cv::Mat(40, 50, CV_8UC1, cv::Scalar(90)), 4), 0.25f);
    EXPECT_FLOAT_EQ(qvo_cv_image_clarity_score(flat, 4), 0.25f);
    // Zero shifts must give the same score as one shift, not a division by zero.
    EXPECT_FLOAT_EQ(qvo_cv_image_clarity_score(flat, 0), 1.0f);

    cv::Mat empty;
    testing::internal::CaptureStdout();
    EXPECT_EQ(iva_face_get_light_size(empty), 0.0f);
    EXPECT_EQ(iva_face_blur_compute(empty), 0.0f);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("in function iva_face_get_light_size input image is empty "), std::string::npos);
    EXPECT_NE(text.find("The image is NULL"), std::string::npos);
    // An empty image yields -1 here, which keeps it apart from an image with no matching pixels;
    // the two measures above return 0 instead.
    EXPECT_EQ(iva_get_image_color_area(empty, cv::Scalar(0), cv::Scalar(255)), -1.0f);

    EXPECT_EQ(is_mat_valid(empty), -1);
    EXPECT_EQ(is_mat_valid(cv::Mat(0, 5, CV_8UC1)), -1);
    EXPECT_EQ(is_mat_valid(flat), 0);
}

// The share is the overlap divided by the area of the second box, so swapping the boxes changes
// it: a 10 x 10 box inside a 20 x 20 one gives 100 / 400 = 0.25 when the larger is second, and 1
// when the smaller is.
TEST(Measures, BoxOverlapShare) {
    using R = cv::Rect_<float>;
    struct Case {
        R a, b;
        float share;
    } cases[] = {
        {R(10, 10, 20, 20), R(10, 10, 20, 20), 1.0f},  // identical
        {R(0, 0, 40, 40), R(10, 10, 20, 20), 1.0f},    // b inside a, a four times as large
        {R(10, 10, 10, 10), R(5, 5, 20, 20), 0.25f},   // a inside b, a quarter of it
        {R(0, 0, 10, 10), R(5, 0, 10, 10), 0.5f},      // half over
        {R(0, 0, 10, 10), R(10, 0, 10, 10), 0.0f},     // touching
        {R(0, 0, 10, 10), R(30, 30, 5, 5), 0.0f},      // apart
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(qvo_cv_intersection_percentage_base_rectb(c.a, c.b), c.share);
}

TEST(Measures, CosineSimilarity) {
    std::vector<float> a(QVO_FEATURE_LEN), b(QVO_FEATURE_LEN);
    for (int i = 0; i < QVO_FEATURE_LEN; ++i) {
        a[i] = std::sin(i * 0.1f);
        b[i] = std::sin(i * 0.1f + 0.5f);
    }
    double dot = 0, na = 0, nb = 0;
    for (int i = 0; i < QVO_FEATURE_LEN; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    EXPECT_NEAR(qvo_cv_cos_similarity_float(a.data(), b.data()), dot / std::sqrt(na * nb), 1e-5);
    EXPECT_NEAR(qvo_cv_cos_similarity_float(a.data(), a.data()), 1.0, 1e-5);

    qvo_feature_char_t x{}, y{};
    for (int i = 0; i < QVO_FEATURE_LEN; ++i) {
        // The values run from -3 to 3 here and from -2 to 2 below, with different periods, so the
        // two vectors are not multiples of each other.
        x.feature[i] = static_cast<int8_t>(i % 7 - 3);
        y.feature[i] = static_cast<int8_t>(i % 5 - 2);
    }
    // The stored lengths are used as given, not recomputed.
    x.norm2 = 400;
    // These are squared lengths: their roots, 20 and 10, form the divisor expected below.
    y.norm2 = 100;
    int idot = 0;
    for (int i = 0; i < QVO_FEATURE_LEN; ++i)
        idot += x.feature[i] * y.feature[i];
    EXPECT_FLOAT_EQ(qvo_cv_cos_similarity_char(&x, &y), static_cast<float>(idot / (20.0 * 10.0)));

    testing::internal::CaptureStdout();
    // 100 was accepted above, but 99 is rejected: the result is 0 and a message is printed.
    y.norm2 = 99;
    EXPECT_EQ(qvo_cv_cos_similarity_char(&x, &y), 0.0f);
    EXPECT_EQ(qvo_cv_cos_similarity_char(nullptr, &x), 0.0f);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("input feature is invalid, please check "), std::string::npos);
    EXPECT_NE(text.find("Please check the validity of the parameters for nc_cos_similarity "),
              std::string::npos);
}

// Slopes map to degrees above 0 and up to 180: a negative slope lands past 90, and a flat line
// gives 180, not 0.
TEST(Measures, SlopeAngleAndCoverShare) {
    EXPECT_NEAR(gen_tan(1), 45.0f, 1e-4);
    EXPECT_NEAR(gen_tan(-1), 135.0f, 1e-4);
    EXPECT_FLOAT_EQ(gen_tan(0), 180.0f);
    EXPECT_NEAR(gen_tan(1e9f), 90.0f, 1e-3);

    cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(0, 0, 10, 20)).setTo(0);
    EXPECT_FLOAT_EQ(area_cover_pertenage(mask, 0, 0, 0.5f, 10), 1.0f);  // mask not read
    // The box is given by two corners, the second exclusive, and the share counts zero pixels:
    // columns 5 to 9 of 5 to 14 are zero, hence 0.5.
    EXPECT_FLOAT_EQ(area_cover_pertenage(mask, 5, 0, 15, 10), 0.5f);
    EXPECT_FLOAT_EQ(area_cover_pertenage(mask, 12, 2, 18.9f, 9), 0.0f);
}

// A skin-toned face (channels in R, G, B order, as the test reads them) on a
// grey ground, landmarks at eyes, nose and mouth.
struct Face {
    cv::Mat img{112, 112, CV_8UC3, cv::Scalar(128, 128, 128)};
    // Five x, y pairs: two eyes, the nose, then two mouth corners.
    std::vector<float> lm{38, 45, 74, 45, 56, 65, 42, 85, 70, 85};
    Face() { img(cv::Rect(8, 12, 96, 96)).setTo(cv::Scalar(200, 150, 120)); }
};

TEST(Measures, FacePartialCover) {
    Face open;
    EXPECT_EQ(qvo_cv_face_partial_covered(open.img, open.lm), 0);

    Face masked;  // a blue mask over mouth and nose
    // Covers columns 30 to 81 and rows 62 to 101, which takes in the nose and both mouth corners
    // but leaves the eyes at row 45 free.
    masked.img(cv::Rect(30, 62, 52, 40)).setTo(cv::Scalar(60, 90, 200));
    EXPECT_EQ(qvo_cv_face_partial_covered(masked.img, masked.lm), 1);

    Face glasses;  // dark lens over the left eye only
    // Centred on the eye at (38, 45) and ending at column 55, just short of the nose at 56.
    glasses.img(cv::Rect(20, 27, 36, 36)).setTo(cv::Scalar(30, 30, 40));
    EXPECT_EQ(qvo_cv_face_partial_covered(glasses.img, glasses.lm), 1);

    Face degenerate;
    // Both eyes now fall on the same point, so no slope can be formed between them; the face must
    // count as covered.
    degenerate.lm[2] = degenerate.lm[0];  // both eyes at the same x
    EXPECT_EQ(qvo_cv_face_partial_covered(degenerate.img, degenerate.lm), 1);
    // Six values hold only the eyes and nose, and too few landmarks also count as covered.
    std::vector<float> short_lm(open.lm.begin(), open.lm.begin() + 6);
    EXPECT_EQ(qvo_cv_face_partial_covered(open.img, short_lm), 1);
}

}  // namespace
