// qvo_resize's bilinear path against cv::resize (INTER_LINEAR) on the frame
// sizes the detectors scale: 1920x1080 BGR, and the luma plane of an NV12
// frame, to 512x288, 640x360, 320x320 and 112x112. OpenCV runs on one thread,
// as the library's callers run one resize per worker thread; the default
// thread count is shown beside it. Prints the ratio at the end (qvo_resize
// time / cv::resize time: below 1 is faster), in CPU time against one
// thread, in wall time against the default threads.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "qvo_iva_image.h"
#include "resize_bench.h"

namespace {

using resizebench::Frame;

void BM_qvo_resize(benchmark::State &state) {
    cv::Mat frame = Frame(static_cast<int>(state.range(2))), dst;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    for (auto _ : state) {
        qvo_resize(frame, dst, w, h, 0, 1, 127);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_cv_resize(benchmark::State &state) {
    cv::setNumThreads(static_cast<int>(state.range(3)));
    cv::Mat frame = Frame(static_cast<int>(state.range(2))), dst;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    for (auto _ : state) {
        cv::resize(frame, dst, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(-1);
}

const int kSizes[][2] = {{512, 288}, {640, 360}, {320, 320}, {112, 112}};

// Ours and the reference side by side for each size, so both see the same
// load on a shared machine.
const int kChannels[] = {3, 1};  // BGR, NV12 luma

void Register() {
    for (int c : kChannels)
        for (const auto &s : kSizes) {
            benchmark::RegisterBenchmark("BM_qvo_resize", BM_qvo_resize)
                ->Args({s[0], s[1], c})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_cv_resize", BM_cv_resize)
                ->Args({s[0], s[1], c, 1})
                ->Args({s[0], s[1], c, -1})
                ->Unit(benchmark::kMicrosecond);
        }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args = resizebench::DefaultArgs(argc, argv);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Register();
    resizebench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int c : kChannels)
        for (const auto &s : kSizes) {
            const std::string size =
                std::to_string(s[0]) + "/" + std::to_string(s[1]) + "/" + std::to_string(c);
            const char *kind = c == 3 ? "BGR" : "NV12 luma";
            const double qvo = reporter.times["BM_qvo_resize/" + size];
            const double one = reporter.times["BM_cv_resize/" + size + "/1"];
            const double all = reporter.wall["BM_cv_resize/" + size + "/-1"];
            const double qvoWall = reporter.wall["BM_qvo_resize/" + size];
            if (qvo > 0 && one > 0)
                printf(
                    "1920x1080 %s -> %dx%d: qvo_resize %.0f us, cv::resize (1 thread) %.0f us CPU, ratio "
                    "%.2f\n",
                    kind, s[0], s[1], qvo, one, qvo / one);
            if (qvoWall > 0 && all > 0)
                printf(
                    "1920x1080 %s -> %dx%d: qvo_resize %.0f us, cv::resize (default threads) %.0f us wall, "
                    "ratio %.2f\n",
                    kind, s[0], s[1], qvoWall, all, qvoWall / all);
        }
    return 0;
}
