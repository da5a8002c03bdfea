// Software frame difference and the numbered frame dump to the memory card.
#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_board.h"
#include "qvo_iva_measure.h"

namespace {

// One state per process, as the callers expect: they serialise their calls.
long g_move_calls = 0;
cv::Mat g_move_previous;
int g_dump_counter = 0;

constexpr const char *kCardDir = "/media/mmcblk1p1";
constexpr const char *kDumpDir = "/media/mmcblk1p1/isp_image";
constexpr const char *kDumpPattern = "/media/mmcblk1p1/isp_image/image%06d.jpg";

bool Exists(const char *boardPath) {
    char path[PATH_MAX];
    struct stat st;
    return IPC_ROOT_Path(boardPath, path, sizeof(path)) != nullptr && stat(path, &st) == 0;
}

}  // namespace

void qvo_cv_moving_object_detect(cv::Mat &frame, std::vector<cv::Rect> &boxes, int threshold,
                                 int kernel_size) {
    if (frame.data == nullptr || frame.total() == 0) {
        puts("The frame is empty");
        return;
    }
    ++g_move_calls;
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    if (g_move_calls == 1) {
        g_move_previous = grey;
        return;
    }
    if (grey.size() != g_move_previous.size()) {
        g_move_previous = grey;
        puts("The backgound img and current img is not same size, skip it");
        return;
    }
    cv::Mat diff, mask;
    cv::absdiff(g_move_previous, grey, diff);
    cv::threshold(diff, mask, threshold, 255, cv::THRESH_BINARY);
    const cv::Size k(kernel_size, kernel_size);
    cv::Mat erode_kernel = cv::getStructuringElement(cv::MORPH_RECT, k);
    cv::Mat dilate_kernel = cv::getStructuringElement(cv::MORPH_RECT, k);
    cv::erode(mask, mask, erode_kernel);
    cv::dilate(mask, mask, dilate_kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto &c : contours) {
        cv::Rect r = cv::boundingRect(c);
        if (r.width > 2 * kernel_size || r.height > 2 * kernel_size)
            boxes.push_back(r);
    }
    g_move_previous = grey;
}

void qvo_iva_save_ispimage(cv::Mat image, int enable) {
    if (enable == 0)
        return;
    if (!Exists(kCardDir)) {
        puts("Please insert TF card to save image!");
    } else if (!Exists(kDumpDir)) {
        char dir[PATH_MAX];
        if (IPC_ROOT_Path(kDumpDir, dir, sizeof(dir)) != nullptr && mkdir(dir, 0777) == 0)
            printf("mkdir %s\n", kDumpDir);
        else
            printf("mkdir %s is failed\n", kDumpDir);
    }
    char name[64], path[PATH_MAX];
    snprintf(name, sizeof(name), kDumpPattern, g_dump_counter);
    if (IPC_ROOT_Path(name, path, sizeof(path)) != nullptr)
        cv::imwrite(path, image);  // best effort: a failed write is not reported
    ++g_dump_counter;
    printf("save image in %s \n", name);
}
