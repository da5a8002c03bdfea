// Software frame difference on synthetic frames with known moving boxes, and
// the numbered frame dump checked with djpeg. Both keep process-wide state,
// so each walks its sequence inside one test.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "qvo_iva_measure.h"
#include "test_support.h"

namespace {

cv::Mat Frame(std::vector<cv::Rect> boxes, cv::Size size = cv::Size(640, 480), int level = 255) {
    cv::Mat f(size, CV_8UC3, cv::Scalar(20, 20, 20));
    for (const cv::Rect &r : boxes)
        f(r).setTo(cv::Scalar(level, level, level));
    return f;
}

std::vector<cv::Rect> Detect(cv::Mat frame, int threshold = 30, int kernel = 5) {
    std::vector<cv::Rect> out;
    qvo_cv_moving_object_detect(frame, out, threshold, kernel);
    return out;
}

TEST(FrameDifference, ReportsBoxesThatMoved) {
    using V = std::vector<cv::Rect>;
    const cv::Rect big(100, 100, 12, 12), small(300, 200, 10, 10), thin(50, 300, 60, 4);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Detect(cv::Mat()), V{});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The frame is empty"), std::string::npos);

    EXPECT_EQ(Detect(Frame({})), V{});        // primes the previous frame
    EXPECT_EQ(Detect(Frame({})), V{});        // nothing changed
    EXPECT_EQ(Detect(Frame({big})), V{big});  // 12 > 2 x 5
    EXPECT_EQ(Detect(Frame({})), V{big});     // and gone again
    EXPECT_EQ(Detect(Frame({small})), V{});   // 10 is not above 10
    EXPECT_EQ(Detect(Frame({})), V{});
    EXPECT_EQ(Detect(Frame({thin})), V{});  // four rows vanish in the erosion
    EXPECT_EQ(Detect(Frame({})), V{});
    EXPECT_EQ(Detect(Frame({big}, cv::Size(640, 480), 40)), V{});  // difference 20 below 30

    // A box moving right: where it left and where it arrived.
    const cv::Rect from(200, 50, 30, 20), to(400, 50, 30, 20);
    Detect(Frame({from}));
    V moved = Detect(Frame({to}));
    std::sort(moved.begin(), moved.end(), [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; });
    EXPECT_EQ(moved, (V{from, to}));

    // The output is appended to, not replaced.
    std::vector<cv::Rect> out{cv::Rect(1, 2, 3, 4)};
    cv::Mat back = Frame({});
    qvo_cv_moving_object_detect(back, out, 30, 5);
    EXPECT_EQ(out, (V{cv::Rect(1, 2, 3, 4), to}));

    // A new frame size re-primes.
    const cv::Size hd(1280, 720);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Detect(Frame({big}, hd)), V{});
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "The backgound img and current img is not same size, skip it"),
              std::string::npos);
    EXPECT_EQ(Detect(Frame({}, hd)), V{big});

    // A grey frame is taken as it is; a kernel of no size means no erosion
    // or dilation (OpenCV refuses such a kernel), so even thin boxes count.
    cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(20));
    EXPECT_EQ(Detect(grey), V{});  // re-primes: another size
    cv::Mat moved_grey = grey.clone();
    moved_grey(thin).setTo(255);
    EXPECT_EQ(Detect(moved_grey, 30, 0), V{thin});
}

TEST(FrameDump, NumberedFilesOnTheCard) {
    ipctest::TempRoot root;
    cv::Mat img(48, 64, CV_8UC3, cv::Scalar(10, 120, 240));

    testing::internal::CaptureStdout();
    qvo_iva_save_ispimage(img, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    qvo_iva_save_ispimage(img, 1);
    qvo_iva_save_ispimage(img, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Please insert TF card to save image!\n"
              "save image in /media/mmcblk1p1/isp_image/image000000.jpg \n"
              "Please insert TF card to save image!\n"
              "save image in /media/mmcblk1p1/isp_image/image000001.jpg \n");

    ipctest::MakeDirs(root("/media/mmcblk1p1"));
    testing::internal::CaptureStdout();
    const mode_t umask_before = umask(0);  // the modes must not follow the umask
    qvo_iva_save_ispimage(img, 1);
    qvo_iva_save_ispimage(img, 1);
    umask(umask_before);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mkdir /media/mmcblk1p1/isp_image\n"
              "save image in /media/mmcblk1p1/isp_image/image000002.jpg \n"
              "save image in /media/mmcblk1p1/isp_image/image000003.jpg \n");
    for (const char *name : {"image000002.jpg", "image000003.jpg"}) {
        int status = -1;
        std::string info = ipctest::Shell(
            "djpeg -pnm " + root("/media/mmcblk1p1/isp_image/") + name + " | head -c 9", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(info, "P6\n64 48\n") << name;
    }
    EXPECT_FALSE(ipctest::FileExists(root("/media/mmcblk1p1/isp_image/image000001.jpg")));
    struct stat st {};
    ASSERT_EQ(stat(root("/media/mmcblk1p1/isp_image").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(root("/media/mmcblk1p1/isp_image/image000002.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
