// Affine matrices, the fixed-point warp and the similarity estimate.
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "image_reference.h"
#include "qvo_iva_image.h"

namespace {

// Tests the 2x3 affine matrices, the three-channel bilinear warp that uses them and the similarity
// estimate between point sets. A matrix is six floats, the x row first, and the warp reads it as
// the map from destination to source pixels. The Warp tests go through a helper that marks the
// destination with 9, or call the overload with strides directly. Their results are compared with
// the source, with a fixed-point blend rebuilt here, or with reference images.
TEST(Affine, RotationMatrix) {
    float tm[6];
    get_rotation_matrix(90, 1, 0, 0, tm);
    EXPECT_NEAR(tm[0], 0, 1e-6);
    EXPECT_NEAR(tm[4], 0, 1e-6);
    EXPECT_FLOAT_EQ(tm[1], 1);
    EXPECT_FLOAT_EQ(tm[3], -1);
    get_rotation_matrix(0, 2, 10, 20, tm);
    // The shift keeps the centre in place: for scale 2 about (10, 20) it is 10 - 2 * 10 = -10 and
    // 20 - 2 * 20 = -20, so (10, 20) maps to itself.
    const float want[6] = {2, 0, -10, 0, 2, -20};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(tm[i], want[i]);
}

TEST(Affine, LeastSquaresSimilarity) {
    const float from[] = {0, 0, 10, 0, 0, 10};
    // Points are x, y pairs, and the count passed below is in points, not floats. Each of these is
    // the original moved by (3, -4), which becomes the last column of the matrix.
    const float shifted[] = {3, -4, 13, -4, 3, 6};
    float tm[6];
    get_affine_transform(from, shifted, 3, tm);
    const float want[6] = {1, 0, 3, 0, 1, -4};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(tm[i], want[i], 1e-4) << i;
    // A rotation by 90 degrees and scale 2 about the origin: (x, y) -> (-2y, 2x).
    const float rotated[] = {0, 0, 0, 20, -20, 0};
    get_affine_transform(from, rotated, 3, tm);
    const float rot[6] = {0, -2, 0, 2, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(tm[i], rot[i], 1e-4) << i;
}

TEST(Affine, Inverse) {
    const float tm[6] = {2, 1, 5, -1, 3, 7};
    float inv[6], back[6];
    invert_affine_transform(tm, inv);
    // Inverting twice must lead back to the start; the determinant here is 2 * 3 - 1 * (-1) = 7,
    // far from zero.
    invert_affine_transform(inv, back);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(back[i], tm[i], 1e-5);
    // The determinant is 2 * 2 - 4 * 1 = 0. The result is then all zeros, not infinities from a
    // division.
    const float singular[6] = {2, 4, 1, 1, 2, 3};
    invert_affine_transform(singular, inv);
    for (float v : inv)
        EXPECT_EQ(v, 0.0f);
}

// Uses the overload without strides, so the source must be contiguous; a crop would be read
// wrongly. Pixels the warp does not paint keep the fill value.
cv::Mat Warp(const cv::Mat &src, int w, int h, const float tm[6], int type, unsigned color,
             cv::Scalar fill = cv::Scalar::all(9)) {
    cv::Mat dst(h, w, CV_8UC3, fill);
    warpaffine_bilinear_c3(src.data, src.cols, src.rows, dst.data, w, h, tm, type, color);
    return dst;
}

TEST(Warp, IdentityIsExact) {
    cv::Mat src = imgtest::Pattern(37, 53, 3);
    const float id[6] = {1, 0, 0, 0, 1, 0};
    cv::Mat dst = Warp(src, 53, 37, id, 0, 0xffffff);
    // The last row and column count as well: in mode 0 their outside neighbours have weight 0, so
    // the border colour must not leak in.
    EXPECT_EQ(imgtest::MaxDiff(dst, src), 0);
}

TEST(Warp, BorderBlendAndPaint) {
    cv::Mat src(4, 16, CV_8UC3, cv::Scalar(100, 100, 100));
    // The colour 127 has only its low byte set, and that byte goes to the first channel. At shift
    // -0.5 the blend is (127 + 100) / 2 = 113.5, cut to 113, and (0 + 100) / 2 = 50 in the others.
    // In mode -233 one outside neighbour is enough to leave a pixel alone.
    struct Case {
        float shiftX;  // destination x maps to source x + shiftX
        int type;
        cv::Vec3b first;
    } cases[] = {
        {-1.5f, 0, cv::Vec3b(127, 0, 0)},    // wholly outside: the border colour
        {-0.5f, 0, cv::Vec3b(113, 50, 50)},  // half border, half column 0
        {-1.5f, -233, cv::Vec3b(9, 9, 9)},   // left untouched
        {-0.5f, -233, cv::Vec3b(9, 9, 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.shiftX) + " type " + std::to_string(c.type));
        const float tm[6] = {1, 0, c.shiftX, 0, 1, 0};
        for (int w : {16, 5}) {  // the 8-pixel runs and the per-pixel path agree
            cv::Mat dst = Warp(src, w, 3, tm, c.type, 127);
            EXPECT_EQ(dst.at<cv::Vec3b>(1, 0), c.first) << "width " << w;
            // Destination x 3 samples source x 1.5 or 2.5, well inside, so the source colour must
            // come through in both modes.
            EXPECT_EQ(dst.at<cv::Vec3b>(1, 3), cv::Vec3b(100, 100, 100)) << "width " << w;
        }
    }
}

TEST(Warp, UntouchedModeLeavesTheLastRowAndColumn) {
    cv::Mat src = imgtest::Pattern(6, 10, 3);
    const float id[6] = {1, 0, 0, 0, 1, 0};
    cv::Mat dst = Warp(src, 12, 8, id, -233, 0);
    // A pixel is drawn only if its right and lower neighbours exist too, even at weight 0. For a
    // source of 10x6 that leaves x up to 8 and y up to 4, a block of 9x5.
    EXPECT_EQ(imgtest::MaxDiff(dst(cv::Rect(0, 0, 9, 5)), src(cv::Rect(0, 0, 9, 5))), 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            if (x >= 9 || y >= 5) {
                EXPECT_EQ(dst.at<cv::Vec3b>(y, x), cv::Vec3b(9, 9, 9)) << x << "," << y;
            }
        }
    }
}

// Every pixel whose four neighbours lie inside the source is the
// fixed-point blend, whichever path (eight-pixel vector runs or the pixel
// loop) drew it: rotations and scales in both directions, strides with
// padding, widths that end in part runs.
TEST(Warp, InteriorPixelsAreTheFixedPointBlend) {
    struct Case {
        float angle, scale;
        int w, h;
    } cases[] = {{0, 1, 64, 20},  {17, 1.9f, 112, 112}, {-63, 0.45f, 75, 41},
                 {90, 1, 33, 50}, {181, 2.6f, 49, 30},  {-8, 3, 160, 90}};
    const int sw = 301, sh = 203, sstride = sw * 3 + 5;
    // The image is made as single bytes, 301 * 3 + 5 = 908 per row, so the padding holds pattern
    // data too and a wrong stride changes the result.
    cv::Mat big = imgtest::Pattern(sh, sstride, 1, 11);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " x" + std::to_string(c.scale));
        float tm[6];
        get_rotation_matrix(c.angle, c.scale, 0, 0, tm);
        // The shift is chosen so that the middle of the destination samples source (150, 100),
        // near the middle of the image, whatever the angle and scale.
        tm[2] = 150 - tm[0] * c.w / 2 - tm[1] * c.h / 2;
        tm[5] = 100 - tm[3] * c.w / 2 - tm[4] * c.h / 2;
        const int dstride = c.w * 3 + 7;
        std::vector<unsigned char> dst(static_cast<size_t>(dstride) * c.h, 9);
        warpaffine_bilinear_c3(big.data, sw, sh, sstride, dst.data(), c.w, c.h, dstride, tm, 0, 0x102030);
        auto fixed = [](float v) {  // to 1/1024, halves away from zero, in float as the warp rounds
            // Adding or subtracting a half before the cast, which cuts toward zero, gives the
            // rounding. Doing this in double could round some positions differently from the warp.
            const float r = v * 1024;
            return static_cast<int64_t>(r >= 0 ? r + 0.5f : r - 0.5f);
        };
        int checked = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // The warp's own rounding: row start and column step apart.
                const int64_t X =
                    fixed(tm[1] * static_cast<float>(y) + tm[2]) + fixed(tm[0] * static_cast<float>(x));
                const int64_t Y =
                    fixed(tm[4] * static_cast<float>(y) + tm[5]) + fixed(tm[3] * static_cast<float>(x));
                // The shift rounds down for negative positions as well, and the mask gives the
                // matching positive fraction: -512 splits into pixel -1 and 512 / 1024.
                const int sx = static_cast<int>(X >> 10), sy = static_cast<int>(Y >> 10);
                const int fx = static_cast<int>(X & 1023), fy = static_cast<int>(Y & 1023);
                // These pixels need a neighbour outside the source and fall to the border rules,
                // which other tests cover.
                if (sx < 0 || sy < 0 || sx >= sw - 1 || sy >= sh - 1)
                    continue;
                const unsigned char *a = big.data + sy * sstride + sx * 3, *b = a + sstride;
                for (int ch = 0; ch < 3; ++ch) {
                    // Dropping 5 bits here and 15 at the end removes the 20 bits the two weights
                    // add. The intermediate value is at most 255 * 1024 / 32 = 8160. The order of
                    // shifts matters, since each one cuts off low bits.
                    const int top = (a[ch] * (1024 - fx) + a[3 + ch] * fx) >> 5;
                    const int bottom = (b[ch] * (1024 - fx) + b[3 + ch] * fx) >> 5;
                    ASSERT_EQ(dst[static_cast<size_t>(y) * dstride + x * 3 + ch],
                              (top * (1024 - fy) + bottom * fy) >> 15)
                        << x << "," << y << " ch " << ch;
                }
                ++checked;
            }
        // Guards against a matrix that samples mostly outside, where the loop would skip nearly
        // everything and still pass.
        EXPECT_GT(checked, c.w * c.h / 4);
    }
}

TEST(Warp, NarrowAndWideDestinationsAgree) {
    cv::Mat src = imgtest::Pattern(40, 40, 3);
    float tm[6];
    get_rotation_matrix(17, 1.3f, 20, 20, tm);
    cv::Mat wide = Warp(src, 48, 30, tm, 0, 0x00ff00);
    // These widths are too small for a single run of eight, so the pixel loop draws them whole,
    // while the 48 wide image is made of full runs. Equal columns mean that both give the same
    // bytes.
    for (int w : {1, 5, 7}) {
        cv::Mat narrow = Warp(src, w, 30, tm, 0, 0x00ff00);
        EXPECT_EQ(imgtest::MaxDiff(narrow, wide(cv::Rect(0, 0, w, 30))), 0) << w;
    }
}

// Pixels sampled wholly inside the source agree within two levels. Those that
// blend the border colour in differ more where the border contrasts with the
// image, because cv2.warpAffine steps in 1/32 pixel against our 1/1024; they
// get that step's share of the contrast on top. Pixels wholly outside are the
// border colour.
TEST(Warp, AgreesWithOpenCvWarpAffine) {
    ipctest::TempRoot root;
    cv::Mat src = imgtest::Pattern(120, 160, 3);
    struct Case {
        float angle, scale, cx, cy;
        int w, h;
    } cases[] = {{0, 1, 0, 0, 160, 120},
                 {30, 0.8f, 80, 60, 200, 150},
                 {-75, 1.7f, 40, 90, 96, 96},
                 {180, 0.5f, 80, 60, 64, 48}};
    // The same colour as 0x102030 passed to Warp below: the low byte 0x30 = 48 is the first
    // channel, then 0x20 = 32 and 0x10 = 16.
    const cv::Vec3b border(48, 32, 16);
    imgtest::ReferenceBatch refs(root);
    std::vector<std::array<float, 6>> matrices;
    for (const Case &c : cases) {
        std::array<float, 6> tm;
        get_rotation_matrix(c.angle, c.scale, c.cx, c.cy, tm.data());
        matrices.push_back(tm);
        char m[256];
        // Nine significant digits bring a float back unchanged, so the reference is made with
        // exactly the matrix used here.
        snprintf(m, sizeof(m), " %.9g %.9g %.9g %.9g %.9g %.9g 48 32 16", tm[0], tm[1], tm[2], tm[3], tm[4],
                 tm[5]);
        refs.Add(src, "warp {in} 120 160 {out} " + std::to_string(c.w) + " " + std::to_string(c.h) + m, c.h,
                 c.w, CV_8UC3);
    }
    ASSERT_TRUE(refs.Run());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.angle);
        const float *tm = matrices[i].data();
        cv::Mat ref = refs.Result(i);
        ASSERT_FALSE(ref.empty());
        cv::Mat dst = Warp(src, c.w, c.h, tm, 0, 0x102030);
        int inside = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const float sx = tm[0] * x + tm[1] * y + tm[2], sy = tm[3] * x + tm[4] * y + tm[5];
                const cv::Vec3b got = dst.at<cv::Vec3b>(y, x), want = ref.at<cv::Vec3b>(y, x);
                // A sample more than one pixel outside has no source neighbour left to blend. The
                // extra 0.01 keeps positions that rounding could tip either way out of the exact
                // check.
                if (sx < -1.01f || sy < -1.01f || sx > src.cols + 0.01f || sy > src.rows + 0.01f) {
                    EXPECT_EQ(got, border) << x << "," << y;
                    continue;
                }
                const bool wholly = sx >= 0 && sy >= 0 && sx <= src.cols - 1 && sy <= src.rows - 1;
                inside += wholly;
                for (int ch = 0; ch < 3; ++ch) {
                    const int contrast = std::abs(int(want[ch]) - border[ch]);
                    // The added share is the contrast divided by 32, rounded up: a contrast of 100
                    // allows 2 + 4 = 6 levels.
                    const int slack = wholly ? 2 : 2 + (contrast + 31) / 32;
                    EXPECT_LE(std::abs(int(got[ch]) - int(want[ch])), slack) << x << "," << y << " ch " << ch;
                }
            }
        }
        // Ensures that enough pixels went through the strict limit of two levels.
        EXPECT_GT(inside, c.w * c.h / 4);
    }
}

TEST(Similarity, FullRankSetOntoItselfIsIdentity) {
    // One point per row, x then y.
    cv::Mat pts = (cv::Mat_<float>(4, 2) << 10, 20, 50, 22, 31, 60, 12, 70);
    cv::Mat T = similarTransform(pts, pts.clone());
    ASSERT_EQ(T.size(), cv::Size(3, 3));
    EXPECT_LE(cv::norm(T, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-4);
}

TEST(Similarity, RecoversRotationScaleAndShift) {
    cv::Mat src = (cv::Mat_<float>(5, 2) << 30, 40, 90, 38, 60, 70, 35, 100, 85, 102);
    const float a = 0.6f, s = 1.5f;
    cv::Mat dst(5, 2, CV_32F);
    // The target points are computed without noise from a known rotation in radians, scale and
    // shift, so the estimate may differ from the matrix below only by float error.
    for (int i = 0; i < 5; ++i) {
        float x = src.at<float>(i, 0), y = src.at<float>(i, 1);
        dst.at<float>(i, 0) = s * (std::cos(a) * x - std::sin(a) * y) + 7;
        dst.at<float>(i, 1) = s * (std::sin(a) * x + std::cos(a) * y) - 3;
    }
    cv::Mat T = similarTransform(src, dst);
    cv::Mat want = (cv::Mat_<float>(3, 3) << s * std::cos(a), -s * std::sin(a), 7, s * std::sin(a),
                    s * std::cos(a), -3, 0, 0, 1);
    EXPECT_LE(cv::norm(T, want, cv::NORM_INF), 1e-3) << T;
}

TEST(Similarity, Helpers) {
    cv::Mat m = (cv::Mat_<float>(3, 2) << 1, 10, 2, 20, 3, 60);
    cv::Mat mean = meanAxis0(m);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 0), 2);
    EXPECT_FLOAT_EQ(mean.at<float>(0, 1), 30);
    cv::Mat d = elementwiseMinus(m, mean);
    EXPECT_FLOAT_EQ(d.at<float>(2, 1), 30);
    cv::Mat var = varAxis0(m);
    // The variance divides by the number of rows, not by one less: (1 + 0 + 1) / 3 in the first
    // column and (400 + 100 + 900) / 3 in the second.
    EXPECT_FLOAT_EQ(var.at<float>(0, 0), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(var.at<float>(0, 1), 1400.0f / 3.0f);
    // A singular value of 0.00005 counts as zero, so the rank is 1; the tolerance must lie above
    // that value.
    cv::Mat nearlySingular = (cv::Mat_<float>(2, 2) << 1, 0, 0, 0.00005f);
    EXPECT_EQ(MatrixRank(nearlySingular), 1);
    EXPECT_EQ(MatrixRank(cv::Mat::eye(2, 2, CV_32F)), 2);
}

}  // namespace
