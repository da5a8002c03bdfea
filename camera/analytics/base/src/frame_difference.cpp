// Software frame difference and the numbered frame dump to the memory card.
#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_board.h"
#include "iva_image_ops.h"
#include "qvo_iva_measure.h"

namespace {

// One state per process, as the callers expect: they serialise their calls.
IvaFrameDifference g_move;
// Starts at 0 in each process, so a restarted camera writes over earlier dumps of the same number.
int g_dump_counter = 0;

constexpr const char *kCardDir = "/media/mmcblk1p1";
constexpr const char *kDumpDir = "/media/mmcblk1p1/isp_image";
constexpr const char *kDumpPattern = "/media/mmcblk1p1/isp_image/image%06d.jpg";

// A path that cannot be mapped counts as absent.
bool Exists(const char *boardPath) {
    char path[PATH_MAX];
    struct stat st;
    return IPC_ROOT_Path(boardPath, path, sizeof(path)) != nullptr && stat(path, &st) == 0;
}

}  // namespace

// Compares each frame with the one before it, since the background is replaced on every call.
// Returns true if a comparison took place, even with no boxes, which are appended to the list. The
// state keeps a header on grey's pixels, so the caller must not reuse that buffer.
bool iva_frame_difference(IvaFrameDifference &state, const cv::Mat &grey, int threshold, int kernel,
                          std::vector<cv::Rect> &boxes) {
    if (!state.primed) {
        state.background = grey;
        state.primed = true;
        return false;
    }
    // absdiff needs equal sizes; after a resolution change the new frame becomes the background.
    if (grey.size() != state.background.size()) {
        state.background = grey;
        puts("The backgound img and current img is not same size, skip it");
        return false;
    }
    cv::Mat diff, mask;
    cv::absdiff(state.background, grey, diff);
    // Strictly greater: at threshold 25 a difference of 25 is still background.
    cv::threshold(diff, mask, threshold, 255, cv::THRESH_BINARY);
    if (kernel > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernel, kernel));
        // Erosion followed by dilation drops specks smaller than the kernel and restores larger
        // areas: with 3, a 2x2 speck vanishes and a 5x5 block survives.
        cv::erode(mask, mask, element);
        cv::dilate(mask, mask, element);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto &c : contours)
        boxes.push_back(cv::boundingRect(c));
    state.background = grey;
    return true;
}

void qvo_cv_moving_object_detect(cv::Mat &frame, std::vector<cv::Rect> &boxes, int threshold,
                                 int kernel_size) {
    if (frame.data == nullptr || frame.total() == 0) {
        puts("The frame is empty");
        return;
    }
    std::vector<cv::Rect> found;
    if (!iva_frame_difference(g_move, iva_grey_image(frame), threshold, kernel_size, found))
        return;
    // One long side is enough: with kernel 3 a 7x3 box stays and a 6x6 box goes.
    for (const cv::Rect &r : found)
        if (r.width > 2 * kernel_size || r.height > 2 * kernel_size)
            boxes.push_back(r);
}

void qvo_iva_save_ispimage(cv::Mat image, int enable) {
    if (enable == 0)
        return;
    if (!Exists(kCardDir)) {
        puts("Please insert TF card to save image!");
    } else if (!Exists(kDumpDir)) {
        char dir[PATH_MAX];
        if (IPC_ROOT_Path(kDumpDir, dir, sizeof(dir)) != nullptr && mkdir(dir, 0755) == 0)
            printf("mkdir %s\n", kDumpDir);
        else
            printf("mkdir %s is failed\n", kDumpDir);
    }
    char name[64], path[PATH_MAX];
    snprintf(name, sizeof(name), kDumpPattern, g_dump_counter);
    // Best effort: a failed write is not reported. Readable by all, written
    // by the camera only, whatever the process umask.
    if (IPC_ROOT_Path(name, path, sizeof(path)) != nullptr && cv::imwrite(path, image))
        chmod(path, 0644);
    // Advances even if nothing was written, so numbers may have gaps.
    ++g_dump_counter;
    printf("save image in %s \n", name);
}
