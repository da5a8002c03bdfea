// bench_throw: ms per frame of qvo_iva_throw_detect (960 x 540 BGR frames, a
// textured background with four objects thrown over and over) against
// cv::cvtColor, cv::BackgroundSubtractorMOG2 (no shadows), cv::findContours
// and cv::boundingRect on the same frames. Both run on one thread: the engine
// stand-in is single-threaded, so OpenCV is held to one thread too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "iva_cve.h"
#include "qvo_iva_throw.h"
#include "vxi_sys.h"

namespace {

using Clock = std::chrono::steady_clock;
// The grid that Scene enlarges is kW / 10 by kH / 10, 96 x 54 here, so frame sizes divisible by
// ten keep its blocks exactly square.
constexpr int kW = 960, kH = 540, kFrames = 200, kRounds = 5;
constexpr int64_t kFrameUs = 40000;

// The fixed seed gives the same background and paths on every run, so timings from different runs
// measure the same work.
std::vector<cv::Mat> Scene() {
    cv::RNG rng(70);
    cv::Mat small(kH / 10, kW / 10, CV_8UC3), bg;
    rng.fill(small, cv::RNG::UNIFORM, 30, 90);
    cv::resize(small, bg, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    std::vector<cv::Mat> frames;
    for (int f = 0; f < kFrames; ++f) {
        // A deep copy is needed: assigning a cv::Mat only shares its pixels, and the rectangles of
        // earlier frames would pile up in bg.
        cv::Mat img = bg.clone();
        for (int t = 0; t < 4; ++t) {
            // Each object repeats every 60 frames, 15 frames out of step with its neighbour: drawn
            // for ages 0 to 44, absent for 45 to 59. At f = 3 the ages are 3, 18, 33 and 48, so
            // the fourth is hidden. The first three frames show background alone.
            const int age = (f + 15 * t) % 60;
            if (f < 3 || age >= 45)
                continue;
            // A parabola with its top at age 10: y is 105 at age 0, 80 at age 10 and 369 at age
            // 44. The rightmost object then starts at x = 896 and is 24 wide, so it stays inside
            // the frame.
            const cv::Point at(120 + 200 * t + 4 * age, int(80 + 0.25 * (age - 10) * (age - 10)));
            cv::rectangle(img, cv::Rect(at, cv::Size(18 + 2 * t, 18 + 2 * t)), cv::Scalar(220, 230, 240),
                          cv::FILLED);
        }
        frames.push_back(img);
    }
    return frames;
}

// Returns milliseconds per frame, or -1 when the handle cannot be made, in which case *nodes keeps
// its old value.
double Family(const std::vector<cv::Mat> &frames, size_t *nodes) {
    const qvo_iva_throw_param_t p{kW, kH, 100, 5, 25};
    qvo_iva_throw_struct *h = qvo_iva_throw_init(&p);
    if (h == nullptr)
        return -1;
    qvo_iva_throw_output_t out;
    *nodes = 0;
    // The step is added before use, so the first frame carries 1040000 and each later one 40 ms
    // more, whatever the real speed of the loop.
    int64_t ts = 1000000;
    const auto t0 = Clock::now();
    for (const cv::Mat &f : frames) {
        qvo_iva_throw_input_t in{f, ts += kFrameUs};
        qvo_iva_throw_detect(h, &in, &out);
        *nodes += out.throw_nodes.size();
    }
    const auto t1 = Clock::now();
    qvo_iva_throw_clear(&out);
    qvo_iva_throw_deinit(h);
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames.size();
}

double Reference(const std::vector<cv::Mat> &frames, size_t *boxes) {
    // A new model each round, matching the new handle in Family, so neither side starts a round
    // with a background already learnt.
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    // Declared outside the loop so that the buffers can be reused from frame to frame.
    cv::Mat grey, mask;
    std::vector<std::vector<cv::Point>> contours;
    *boxes = 0;
    const auto t0 = Clock::now();
    for (const cv::Mat &f : frames) {
        cv::cvtColor(f, grey, cv::COLOR_BGR2GRAY);
        mog->apply(grey, mask);
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto &c : contours)
            *boxes += cv::boundingRect(c).area() > 0;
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
    if (VXI_VBP_SetConfig(&c) != 0 || VXI_VBP_Init() != 0 || IVA_CVE_COMM_CheckCveSysInit() != 0) {
        fprintf(stderr, "bench_throw: the media system does not start\n");
        return 1;
    }
    const std::vector<cv::Mat> frames = Scene();
    // Rounds alternate so that a busy host slows both alike; the best round of each counts.
    double family = 1e9, reference = 1e9;
    // Both functions reset their counter on entry, so the printed counts are those of the last
    // round, not a sum over rounds.
    size_t nodes = 0, boxes = 0;
    for (int r = 0; r < kRounds; ++r) {
        const double f = Family(frames, &nodes);
        if (f < 0) {
            fprintf(stderr, "bench_throw: qvo_iva_throw_init failed\n");
            return 1;
        }
        family = std::min(family, f);
        reference = std::min(reference, Reference(frames, &boxes));
    }
    IVA_CVE_COMM_CveMpiExit();
    // A share of 0.25 means 10 ms out of the 40 ms between frames.
    const double ratio = family / reference, share = family / 40.0;
    printf("%d frames of %d x %d, best of %d rounds, one thread\n", kFrames, kW, kH, kRounds);
    printf("qvo_iva_throw_detect: %.3f ms per frame (%zu throws)\n", family, nodes);
    printf("OpenCV reference:     %.3f ms per frame (%zu boxes)\n", reference, boxes);
    // A missed target changes only this text; the exit status stays 0.
    printf("targets: share %.4f <= 0.25 %s; ratio %.2f <= 1.0 %s\n", share, share <= 0.25 ? "met" : "MISSED",
           ratio, ratio <= 1.0 ? "met" : "MISSED");
    printf("throw: %.3f ms per frame, %.4f of the 40 ms budget; ratio to OpenCV %.2f\n", family, share,
           ratio);
    return 0;
}
