// The JPEG wrapper against an independent decoder (djpeg), and the encoder
// settings it applies as read back from the file's quantisation table.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "image_reference.h"
#include "qvo_jpeg.h"
#include "test_support.h"

namespace {

std::string Bytes(const std::vector<unsigned char> &v) {
    return std::string(v.begin(), v.end());
}

// First entry of the first quantisation table (the luminance DC step), -1
// when the file has none.
int FirstQuantStep(const std::vector<unsigned char> &jpg) {
    for (size_t i = 2; i + 4 < jpg.size();) {
        if (jpg[i] != 0xFF)
            return -1;
        const int marker = jpg[i + 1];
        const size_t len = (jpg[i + 2] << 8) | jpg[i + 3];
        if (marker == 0xDB)
            return (jpg[i + 4] >> 4) == 0 ? jpg[i + 5] : (jpg[i + 5] << 8 | jpg[i + 6]);
        i += 2 + len;
    }
    return -1;
}

TEST(Jpeg, EncodedFileDecodesWithDjpeg) {
    ipctest::TempRoot root;
    cv::Mat bgr = imgtest::Pattern(48, 64, 3);
    cls_qvo_jpeg enc;
    enc.init(1, 80, 2);
    std::vector<unsigned char> jpg = enc.compress(bgr);
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
    EXPECT_EQ(jpg.back(), 0xD9);
    ASSERT_TRUE(ipctest::WriteFile(root.path() + "/a.jpg", Bytes(jpg)));

    int status = -1;
    ipctest::Shell("djpeg -pnm -outfile " + root.path() + "/a.ppm " + root.path() + "/a.jpg 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::string ppm = ipctest::ReadFile(root.path() + "/a.ppm");
    const std::string header = "P6\n64 48\n255\n";
    ASSERT_EQ(ppm.compare(0, header.size(), header), 0) << ppm.substr(0, 20);
    ASSERT_EQ(ppm.size(), header.size() + 64 * 48 * 3);
    cv::Mat rgb(48, 64, CV_8UC3, &ppm[header.size()]);
    cv::Mat back;
    cv::cvtColor(rgb, back, cv::COLOR_RGB2BGR);  // the encoder took BGR
    cv::Mat diff;
    cv::absdiff(back, bgr, diff);
    EXPECT_LT(cv::mean(diff)[0], 4.0);  // quality 80 on a smooth image
}

TEST(Jpeg, SettingsReachTheEncoder) {
    // IJG tables: the luminance DC step is 16 scaled by the quality.
    struct Case {
        int mode, quality, step;
    } cases[] = {{1, 80, 6}, {0, 100, 2}, {2, 95, 2}, {2, -5, 255}, {0, 50, 16}};
    cv::Mat bgr = imgtest::Pattern(32, 32, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        cls_qvo_jpeg enc;
        enc.init(c.mode, c.quality, 2);
        EXPECT_EQ(enc.encode_mode, 0);
        EXPECT_EQ(FirstQuantStep(enc.compress(bgr)), c.step);
    }
    cls_qvo_jpeg capped;
    capped.init(0, 100, 7);
    EXPECT_EQ(capped.quality, 95);
    EXPECT_EQ(capped.format, 7);
}

TEST(Jpeg, OtherModesDisableEncoding) {
    cv::Mat bgr = imgtest::Pattern(16, 16, 3);
    for (int mode : {3, -1, 100}) {
        cls_qvo_jpeg enc;
        enc.init(mode, 80, 2);
        EXPECT_EQ(enc.encode_mode, mode);
        EXPECT_TRUE(enc.compress(bgr).empty()) << mode;
    }
}

}  // namespace
