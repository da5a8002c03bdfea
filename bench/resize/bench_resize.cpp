// qvo_resize's bilinear path against cv::resize (INTER_LINEAR) on the frame
// size every detector scales: 1920x1080 BGR to 512x288. OpenCV runs on one
// thread, as the library's callers run one resize per worker thread; the
// default thread count is shown beside it. Prints the ratio at the end
// (qvo_resize time / cv::resize time: below 1 is faster).
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "qvo_iva_image.h"

namespace {

cv::Mat Frame() {
    cv::Mat frame(1080, 1920, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 0);
    return frame;
}

void BM_qvo_resize(benchmark::State &state) {
    cv::Mat frame = Frame(), dst;
    for (auto _ : state) {
        qvo_resize(frame, dst, 512, 288, 1, 1, 127);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_cv_resize(benchmark::State &state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    cv::Mat frame = Frame(), dst;
    for (auto _ : state) {
        cv::resize(frame, dst, cv::Size(512, 288), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(-1);
}

BENCHMARK(BM_qvo_resize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cv_resize)->Arg(1)->Arg(-1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double qvo = reporter.times["BM_qvo_resize"];
    const double one = reporter.times["BM_cv_resize/1"];
    const double all = reporter.times["BM_cv_resize/-1"];
    if (qvo > 0 && one > 0)
        printf("ratio qvo_resize / cv::resize (1 thread): %.2f\n", qvo / one);
    if (qvo > 0 && all > 0)
        printf("ratio qvo_resize / cv::resize (default threads): %.2f\n", qvo / all);
    return 0;
}
