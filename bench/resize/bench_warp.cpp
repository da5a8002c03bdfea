// warpaffine_bilinear_c3 against cv::warpAffine (INTER_LINEAR, inverse map,
// constant border) on one thread: a 112x112 face crop rotated out of a
// 1920x1080 BGR frame, and the whole frame rotated into 640x360. Prints both
// CPU times and the ratio (ours / OpenCV: below 1 is faster).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "qvo_iva_image.h"
#include "resize_bench.h"

namespace {

struct Case {
    const char *name;
    int w, h;
    float angle, scale, cx, cy;
};
// The matrix maps destination pixels to source pixels.
const Case kCases[] = {{"face112", 112, 112, 17.0f, 1.9f, 0.0f, 0.0f},
                       {"view640", 640, 360, -8.0f, 3.0f, 0.0f, 0.0f}};

cv::Mat Frame() {
    return resizebench::Frame(3);
}

void Matrix(const Case &c, float tm[6]) {
    get_rotation_matrix(c.angle, c.scale, 0, 0, tm);
    // Centre the destination on the middle of the frame.
    tm[2] = 960 - tm[0] * c.w / 2 - tm[1] * c.h / 2;
    tm[5] = 540 - tm[3] * c.w / 2 - tm[4] * c.h / 2;
}

void BM_qvo_warp(benchmark::State &state, const Case &c) {
    cv::Mat frame = Frame(), dst(c.h, c.w, CV_8UC3);
    float tm[6];
    Matrix(c, tm);
    for (auto _ : state) {
        warpaffine_bilinear_c3(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step[0]), dst.data,
                               c.w, c.h, static_cast<int>(dst.step[0]), tm, 0, 0x102030);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_cv_warp(benchmark::State &state, const Case &c) {
    cv::setNumThreads(1);
    cv::Mat frame = Frame(), dst;
    float tm[6];
    Matrix(c, tm);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << tm[0], tm[1], tm[2], tm[3], tm[4], tm[5]);
    for (auto _ : state) {
        cv::warpAffine(frame, dst, m, cv::Size(c.w, c.h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar(0x30, 0x20, 0x10));
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(-1);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args = resizebench::DefaultArgs(argc, argv);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_qvo_warp/") + c.name).c_str(), BM_qvo_warp, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_cv_warp/") + c.name).c_str(), BM_cv_warp, c)
            ->Unit(benchmark::kMicrosecond);
    }
    resizebench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Case &c : kCases) {
        const double qvo = reporter.times[std::string("BM_qvo_warp/") + c.name];
        const double cv = reporter.times[std::string("BM_cv_warp/") + c.name];
        if (qvo > 0 && cv > 0)
            printf(
                "warp %s (%dx%d): warpaffine_bilinear_c3 %.1f us, cv::warpAffine (1 thread) %.1f us CPU, "
                "ratio %.2f\n",
                c.name, c.w, c.h, qvo, cv, qvo / cv);
    }
    return 0;
}
