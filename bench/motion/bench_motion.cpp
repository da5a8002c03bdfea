// bench_motion: ms per frame of qvo_iva_move_detect (512 x 288 working
// images of a moving scene, the camera's record with one rectangular region)
// against cv::cvtColor, cv::absdiff, cv::threshold, cv::erode/cv::dilate with
// the same 5 x 5 pattern, cv::findContours, cv::boundingRect and, above five
// boxes, cv::kmeans on the same frames. Both run on one thread: the engine
// stand-in is single-threaded, so OpenCV is held to one thread too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "qvo_iva_move.h"
#include "vxi_sys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 512, kH = 288, kFrames = 200, kRounds = 7;

// A textured background with nine objects crossing it at their own speeds.
std::vector<cv::Mat> Scene() {
    // The fixed seed gives the same frames on each run, so results can be compared. Adding or
    // moving a draw changes the whole scene after it.
    cv::RNG rng(7);
    cv::Mat small(kH / 8, kW / 8, CV_8UC3), bg;
    rng.fill(small, cv::RNG::UNIFORM, 30, 90);
    // Nearest-neighbour scaling turns each of the 64 x 36 random pixels into a flat 8 x 8 block
    // with sharp edges.
    cv::resize(small, bg, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    struct Blob {
        cv::Point p, v;
        cv::Size s;
        cv::Scalar c;
    };
    std::vector<Blob> blobs;
    // The upper bounds are exclusive: steps run from -6 to 6 and -4 to 4 pixels per frame, sizes
    // from 12 to 59. Colours start at 150 and the background ends at 89, so an object differs from
    // it by at least 61 per channel, well above the threshold of 40 in Reference.
    for (int i = 0; i < 9; ++i)
        blobs.push_back({{rng.uniform(0, kW), rng.uniform(0, kH)},
                         {rng.uniform(-6, 7), rng.uniform(-4, 5)},
                         {rng.uniform(12, 60), rng.uniform(12, 60)},
                         cv::Scalar(rng.uniform(150, 256), rng.uniform(150, 256), rng.uniform(150, 256))});
    std::vector<cv::Mat> frames;
    for (int f = 0; f < kFrames; ++f) {
        // Cloning keeps bg clean; drawing on it directly would leave the objects of earlier frames
        // behind.
        cv::Mat img = bg.clone();
        for (const Blob &b : blobs) {
            cv::Point at((b.p.x + b.v.x * f) % (kW + 60) - 30, (b.p.y + b.v.y * f) % (kH + 60) - 30);
            // The axes are half sizes, at most 29 pixels, so an object centred at -30 is wholly
            // outside the image.
            cv::ellipse(img, at, b.s / 2, 0, 0, 360, b.c, cv::FILLED);
        }
        frames.push_back(img);
    }
    return frames;
}

// Returns ms per frame, or -1 when the init fails, and sets boxes to the total over all frames.
// Each call makes its own handle, and init and deinit stay outside the timed part.
double Family(const std::vector<cv::Mat> &frames, bool region, size_t *boxes) {
    qvo_iva_move_param_t p{kW, kH, 40, 4, 0, 0.003f, 0, 0.05f, {{{0, 0}, {0, kH}, {kW, kH}, {kW, 0}}}, 0};
    // The region's four corners span the full image, so the runs with and without it show what
    // region handling costs.
    if (!region)
        p.regions.clear();
    qvo_iva_move_struct *h = qvo_iva_move_init(&p);
    if (h == nullptr)
        return -1;
    qvo_iva_move_output_t out;
    *boxes = 0;
    const auto t0 = Clock::now();
    for (const cv::Mat &f : frames) {
        qvo_iva_move_input_t in{f, f, 1.0f};
        qvo_iva_move_detect(h, &in, &out);
        *boxes += out.move_nodes.size();
    }
    const auto t1 = Clock::now();
    qvo_iva_move_deinit(h);
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames.size();
}

double Reference(const std::vector<cv::Mat> &frames, size_t *boxes) {
    // Read as five rows, this is a diamond of 13 ones: the cells at most two steps, across plus
    // down, from the centre.
    const uchar diamond[25] = {0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0};
    // The Mat wraps the array without copying it, so diamond must outlive kernel. The constructor
    // takes a non-const pointer, hence the cast; the kernel is only read.
    const cv::Mat kernel(5, 5, CV_8UC1, const_cast<uchar *>(diamond));
    // The first frame is compared with black, so its background blocks brighter than 40 count as
    // change too.
    cv::Mat prev = cv::Mat::zeros(kH, kW, CV_8UC1), grey, diff, mask;
    std::vector<std::vector<cv::Point>> contours;
    *boxes = 0;
    const auto t0 = Clock::now();
    for (const cv::Mat &f : frames) {
        cv::cvtColor(f, grey, cv::COLOR_RGB2GRAY);
        cv::absdiff(prev, grey, diff);
        // The comparison is strict: a difference of 40 gives 0, 41 gives 255.
        cv::threshold(diff, mask, 40, 255, cv::THRESH_BINARY);
        // Eroding before dilating removes specks the diamond does not fit into and roughly
        // restores the larger areas; the reverse order would close gaps instead.
        cv::erode(mask, mask, kernel);
        cv::dilate(mask, mask, kernel);
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Rect> rects;
        for (const auto &c : contours)
            rects.push_back(cv::boundingRect(c));
        // The guard also ensures that kmeans gets at least as many points as the five clusters it
        // is asked for.
        if (rects.size() > 5) {
            cv::Mat centres(static_cast<int>(rects.size()), 2, CV_32F), labels;
            for (size_t i = 0; i < rects.size(); ++i) {
                centres.at<float>(static_cast<int>(i), 0) = rects[i].x + rects[i].width / 2.0f;
                centres.at<float>(static_cast<int>(i), 1) = rects[i].y + rects[i].height / 2.0f;
            }
            cv::kmeans(centres, 5, labels,
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 0.001), 1,
                       cv::KMEANS_PP_CENTERS);
            // The clusters are computed for their cost only; the labels are not used, and the
            // count is simply capped at five.
            rects.resize(5);
        }
        *boxes += rects.size();
        // The swap exchanges headers, not pixels: prev becomes this frame, and the old buffer is
        // overwritten by the next cvtColor.
        std::swap(prev, grey);
    }
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames.size();
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    VXI_VBP_CONFIG_S c{};
    c.u32MaxPoolCnt = 1;
    c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
    // The order matters: the pools are configured before VXI_VBP_Init, and the || chain stops at
    // the first step that fails.
    if (VXI_VBP_SetConfig(&c) != 0 || VXI_VBP_Init() != 0 || IVA_CVE_COMM_CheckCveSysInit() != 0) {
        fprintf(stderr, "bench_motion: the media system does not start\n");
        return 1;
    }
    const std::vector<cv::Mat> frames = Scene();
    // Rounds alternate so that a busy host slows both alike; the best round of each counts.
    double family = 1e9, reference = 1e9, no_region = 1e9;
    // Each call overwrites its count, so the printed boxes are those of one round, not of all
    // seven.
    size_t family_boxes = 0, reference_boxes = 0, no_region_boxes = 0;
    for (int r = 0; r < kRounds; ++r) {
        const double f = Family(frames, true, &family_boxes), n = Family(frames, false, &no_region_boxes);
        if (f < 0 || n < 0) {
            fprintf(stderr, "bench_motion: qvo_iva_move_init failed\n");
            return 1;
        }
        family = std::min(family, f);
        no_region = std::min(no_region, n);
        reference = std::min(reference, Reference(frames, &reference_boxes));
    }
    IVA_CVE_COMM_CveMpiExit();
    // Both figures use the best run with the region; 2 ms per frame would be a share of 0.05, just
    // on target.
    const double ratio = family / reference, share = family / 40.0;
    printf("%d frames of %d x %d, best of %d rounds, one thread\n", kFrames, kW, kH, kRounds);
    printf("qvo_iva_move_detect: %.3f ms per frame (%zu boxes)\n", family, family_boxes);
    printf("  without the region: %.3f ms per frame (%zu boxes), ratio %.2f\n", no_region, no_region_boxes,
           no_region / reference);
    printf("OpenCV reference:    %.3f ms per frame (%zu boxes)\n", reference, reference_boxes);
    printf("targets: ratio %.2f <= 1.2 %s; share %.4f <= 0.05 %s\n", ratio, ratio <= 1.2 ? "met" : "MISSED",
           share, share <= 0.05 ? "met" : "MISSED");
    printf("motion: %.3f ms per frame, %.4f of the 40 ms budget; ratio to OpenCV %.2f\n", family, share,
           ratio);
    return 0;
}
