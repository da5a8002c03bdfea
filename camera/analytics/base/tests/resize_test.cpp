// qvo_resize and uniform_scale: geometry, scale, padding and agreement with
// cv2.resize.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "image_reference.h"
#include "image_resize_bilinear.h"
#include "qvo_iva_image.h"

namespace {

// Runs qvo_resize, the bare kernel qvo_resize_bilinear_u8 and uniform_scale on generated patterns
// and checks the returned scale, the placement of the picture, the padding and the pixels.
// Accuracy is tested twice: against reference images to within one level, and against fixed-point
// sums rebuilt here from Taps, which must match exactly. Further tests cover aliasing between
// source and destination, rows with gaps between them, and failures, which qvo_resize reports by
// returning -1.
struct GeometryCase {
    int srcW, srcH, dstW, dstH, keep;
    float scale;
    int innerW, innerH;  // scaled image in the top-left corner; padding elsewhere
};

TEST(Resize, GeometryScaleAndPadding) {
    // With keep 1 the larger of the two side ratios becomes the scale. For 200x100 these are 200 /
    // 512 = 0.390625 and 100 / 288 = 0.347, so the picture grows to 512x256 and 32 rows of padding
    // remain below it.
    const GeometryCase cases[] = {
        {1920, 1080, 512, 288, 1, 3.75f, 512, 288}, {640, 640, 512, 288, 1, 640.f / 288.f, 288, 288},
        {1920, 1080, 512, 288, 0, 3.0f, 512, 288},  {200, 100, 512, 288, 1, 0.390625f, 512, 256},
        {512, 100, 512, 288, 1, 1.0f, 512, 100},  // fits one side exactly: copied, not scaled
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " keep " +
                     std::to_string(c.keep));
        cv::Mat src = imgtest::Pattern(c.srcH, c.srcW, 3);
        cv::Mat dst;
        EXPECT_FLOAT_EQ(qvo_resize(src, dst, c.dstW, c.dstH, c.keep, 1, 127), c.scale);
        ASSERT_EQ(dst.cols, c.dstW);
        ASSERT_EQ(dst.rows, c.dstH);
        ASSERT_EQ(dst.type(), CV_8UC3);
        if (c.innerW < c.dstW) {
            cv::Mat right = dst(cv::Rect(c.innerW, 0, c.dstW - c.innerW, c.dstH));
            // countNonZero takes one channel only, so the strip is reshaped first; the comparison
            // then marks every byte that is not the padding value.
            EXPECT_EQ(cv::countNonZero(right.reshape(1) != 127), 0);
        }
        if (c.innerH < c.dstH) {
            cv::Mat below = dst(cv::Rect(0, c.innerH, c.dstW, c.dstH - c.innerH));
            EXPECT_EQ(cv::countNonZero(below.reshape(1) != 127), 0);
        }
        // At scale 1 no interpolation may take place, so the picture has to match the source byte
        // for byte.
        if (c.scale == 1.0f) {
            EXPECT_EQ(imgtest::MaxDiff(dst(cv::Rect(0, 0, c.srcW, c.srcH)), src), 0);
        }
    }
}

TEST(Resize, SameSizeIsAnIndependentCopy) {
    cv::Mat src = imgtest::Pattern(288, 512, 3);
    cv::Mat keep = src.clone();
    cv::Mat dst;
    EXPECT_EQ(qvo_resize(src, dst, 512, 288, 1, 1, 127), 1.0f);
    EXPECT_NE(dst.data, src.data);
    // Overwriting the result would damage the source if the two shared memory, which the
    // comparison with the earlier clone would show.
    dst.setTo(cv::Scalar::all(0));
    EXPECT_EQ(imgtest::MaxDiff(src, keep), 0);
}

TEST(Resize, SourceAsDestination) {
    cv::Mat a = imgtest::Pattern(360, 640, 3);
    // The clone has to be taken first, because the second call replaces the pixels of its own
    // source.
    cv::Mat b = a.clone();
    cv::Mat separate;
    float s1 = qvo_resize(b, separate, 512, 288, 1, 1, 127);
    float s2 = qvo_resize(a, a, 512, 288, 1, 1, 127);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(imgtest::MaxDiff(a, separate), 0);
}

TEST(Resize, CropOfAFrameScalesLikeItsCopy) {
    // Detectors resize regions of the frame: rows that are not contiguous.
    cv::Mat frame = imgtest::Pattern(300, 400, 3);
    cv::Mat crop = frame(cv::Rect(37, 21, 150, 90));
    // If the rows were contiguous, the comparison with a clone would show nothing about stride
    // handling.
    ASSERT_FALSE(crop.isContinuous());
    cv::Mat a, b;
    EXPECT_EQ(qvo_resize(crop, a, 64, 160, 0, 1, 127), qvo_resize(crop.clone(), b, 64, 160, 0, 1, 127));
    EXPECT_EQ(imgtest::MaxDiff(a, b), 0);
    // The ratios are 150 / 96 and 90 / 96; the larger, 1.5625, is the scale, and the result still
    // has the full 96x96 size.
    EXPECT_FLOAT_EQ(qvo_resize(crop, a, 96, 96, 1, 1, 127), 150.f / 96.f);
    EXPECT_EQ(a.size(), cv::Size(96, 96));
}

TEST(Resize, OnlyEightBitImagesTakeTheBilinearPath) {
    cv::Mat wide(40, 40, CV_16UC3, cv::Scalar::all(1000));
    cv::Mat dst;
    ipctest::StdoutCapture out;
    EXPECT_EQ(qvo_resize(wide, dst, 20, 20, 0, 1, 127), -1.0f);
    // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
    // rest of OpenCV's message open.
    EXPECT_EQ(out.Take().rfind("exception caught: ", 0), 0u);
    EXPECT_TRUE(dst.empty());
}

TEST(Resize, OpenCvRefusalIsReported) {
    cv::Mat src = imgtest::Pattern(100, 100, 3);
    cv::Mat dst(10, 10, CV_8UC3, cv::Scalar::all(42));
    // The old data pointer and the value 42 show that a failed call neither reallocates the
    // destination nor writes its first pixel.
    uchar *old = dst.data;
    ipctest::StdoutCapture out;
    EXPECT_EQ(qvo_resize(src, dst, 50, 50, 0, 99, 127), -1.0f);
    EXPECT_EQ(out.Take().rfind("exception caught: ", 0), 0u);
    EXPECT_EQ(dst.data, old);
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(42, 42, 42));
    // An empty source and a zero target width end the same way as a refused interpolation mode: -1
    // and no exception.
    cv::Mat empty;
    ipctest::StdoutCapture out2;
    EXPECT_EQ(qvo_resize(empty, dst, 50, 50, 1, 1, 127), -1.0f);
    EXPECT_EQ(qvo_resize(src, dst, 0, 50, 1, 1, 127), -1.0f);
}

TEST(Resize, BilinearAgreesWithOpenCv) {
    ipctest::TempRoot root;
    struct Case {
        int srcW, srcH, ch, dstW, dstH;
    } cases[] = {{1920, 1080, 3, 512, 288},
                 {640, 480, 1, 211, 97},
                 {97, 61, 4, 300, 200},
                 {50, 40, 2, 64, 64},
                 {1280, 720, 3, 64, 160}};
    // References are queued with Add, produced together by Run and fetched with Result under the
    // index of their Add call, so sources, cases and references must stay in the same order.
    imgtest::ReferenceBatch refs(root);
    std::vector<cv::Mat> sources;
    for (const Case &c : cases) {
        sources.push_back(imgtest::Pattern(c.srcH, c.srcW, c.ch));
        // The order of sizes differs within the command: the source goes height first, the
        // destination width first. The numeric arguments after the command are height, then width.
        refs.Add(sources.back(),
                 "resize {in} " + std::to_string(c.srcH) + " " + std::to_string(c.srcW) + " " +
                     std::to_string(c.ch) + " {out} " + std::to_string(c.dstW) + " " + std::to_string(c.dstH),
                 c.dstH, c.dstW, CV_8UC(c.ch));
    }
    ASSERT_TRUE(refs.Run());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + "x" + std::to_string(c.ch));
        cv::Mat ref = refs.Result(i);
        ASSERT_FALSE(ref.empty());
        cv::Mat dst;
        qvo_resize(sources[i], dst, c.dstW, c.dstH, 0, 1, 127);
        // One level of slack allows for different rounding in the two implementations; exactness
        // is left to the fixed-point test below.
        EXPECT_LE(imgtest::MaxDiff(dst, ref), 1.0);
        // Other modes are cv::resize itself.
        cv::Mat viaCv;
        qvo_resize(sources[i], viaCv, c.dstW, c.dstH, 0, cv::INTER_LINEAR, 127);
        EXPECT_LE(imgtest::MaxDiff(viaCv, ref), 1.0);
    }
}

// The separable fixed-point sums the vector paths must give bit for bit:
// 8-bit vertical and 11-bit horizontal weights, one rounding at the end.
struct Tap {
    // The first of two neighbouring samples; the second is index + 1, which the caller has to
    // clamp at the last one.
    int index;
    int weight;  // of the second sample
};

std::vector<Tap> Taps(int src, int dst, int bits) {
    std::vector<Tap> taps;
    const double scale = static_cast<double>(src) / dst;
    for (int d = 0; d < dst; ++d) {
        // The position is computed in double and narrowed to float before the split. Changing that
        // order can move a weight by one and break the exact comparison.
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int i = static_cast<int>(std::floor(f));
        f -= static_cast<float>(i);
        // Positions beyond the first or last centre take the edge sample alone. For 50 to 123,
        // pixel 0 lands on about -0.3, which becomes index 0 with weight 0.
        if (i < 0 || i >= src - 1) {
            i = i < 0 ? 0 : src - 1;
            f = 0;
        }
        taps.push_back({i, static_cast<int>(std::lround(f * (1 << bits)))});
    }
    return taps;
}

TEST(Resize, BilinearIsTheFixedPointSumsBitForBit) {
    struct Case {
        int srcW, srcH, dstW, dstH;
    } cases[] = {
        {1920, 1080, 640, 360}, {1920, 1080, 320, 320}, {1920, 1080, 112, 112}, {1920, 1080, 512, 288},
        {301, 203, 97, 61},     {301, 203, 200, 150},   {50, 40, 123, 77},      {9, 7, 3, 2}};
    for (int channels = 1; channels <= 4; ++channels)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " -> " +
                         std::to_string(c.dstW) + "x" + std::to_string(c.dstH) + " channels " +
                         std::to_string(channels));
            // A crop, so rows have a stride beyond their width.
            const cv::Mat frame = imgtest::Pattern(c.srcH + 3, c.srcW + 5, channels, 5);
            const cv::Mat src = frame(cv::Rect(2, 1, c.srcW, c.srcH));
            cv::Mat dst(c.dstH, c.dstW, CV_8UC(channels));
            qvo_resize_bilinear_u8(src.data, c.srcW, c.srcH, src.step[0], dst.data, c.dstW, c.dstH,
                                   dst.step[0], channels);
            const std::vector<Tap> xs = Taps(c.srcW, c.dstW, 11), ys = Taps(c.srcH, c.dstH, 8);
            int differ = 0;
            for (int y = 0; y < c.dstH; ++y) {
                // At the last row the second pointer repeats the first, so no row beyond the image
                // is read.
                const uint8_t *r0 = src.ptr(ys[y].index),
                              *r1 = src.ptr(std::min(ys[y].index + 1, c.srcH - 1));
                const int b = ys[y].weight, a = 256 - b;
                for (int x = 0; x < c.dstW; ++x) {
                    const int o0 = xs[x].index * channels,
                              o1 = std::min(xs[x].index + 1, c.srcW - 1) * channels;
                    const int wb = xs[x].weight, wa = 2048 - wb;
                    for (int ch = 0; ch < channels; ++ch) {
                        // The vertical blend comes first and stays unrounded, at most 255 * 256 =
                        // 65280. Multiplied by 2048 it still fits an int.
                        const int p0 = r0[o0 + ch] * a + r1[o0 + ch] * b,
                                  p1 = r0[o1 + ch] * a + r1[o1 + ch] * b;
                        // The weights add 8 + 11 = 19 bits, and 1 << 18 is half a unit for
                        // rounding. A flat area of 100 gives 100 * 2^19 plus that half, which
                        // shifts back to 100.
                        const int want = (p0 * wa + p1 * wb + (1 << 18)) >> 19;
                        // Mismatches are counted and checked once per case, so a broken kernel
                        // gives one failure and not one for each byte.
                        differ += dst.ptr(y)[x * channels + ch] != want;
                    }
                }
            }
            EXPECT_EQ(differ, 0);
        }
}

TEST(UniformScale, LetterboxWithZeros) {
    cv::Mat src(720, 1280, CV_8UC3, cv::Scalar(200, 100, 50));
    cv::Mat dst;
    float s = 0;
    int w = 0, h = 0;
    // The scale is the larger ratio, 1280 / 416 = 3.0769 against 720 / 416 = 1.73. The height
    // becomes 720 / 3.0769 = 234, which leaves 416 - 234 = 182 zero rows at the bottom.
    uniform_scale(src, dst, &s, &w, &h, 416, 416);
    EXPECT_NEAR(s, 3.0769f, 1e-4);
    EXPECT_EQ(w, 416);
    EXPECT_EQ(h, 234);
    ASSERT_EQ(dst.size(), cv::Size(416, 416));
    EXPECT_EQ(dst.at<cv::Vec3b>(100, 100), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(cv::countNonZero(dst(cv::Rect(0, 234, 416, 182)).reshape(1)), 0);
}

}  // namespace
