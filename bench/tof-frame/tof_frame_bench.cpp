// The depth path's per-frame work that is ours (copying 720 rows out of the
// sensor frame, marking invalid pixels, the colour table) against OpenCV
// colouring the same 320 x 240 map (convertScaleAbs to 8 bits, then
// applyColorMap with COLORMAP_JET), one thread. Prints "ratio ours/opencv R"
// from CPU times; below 1 is faster.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_video_tof.h"

namespace {

constexpr int kW = 320, kH = 240, kLine = 496, kLines = 744;

struct Inputs {
    std::vector<uint8_t> frame, raw;
    std::vector<uint16_t> status, depth, map;
    Inputs() : frame(kLine * kLines), raw(480 * 720), status(kW * kH), depth(kW * kH), map(kW * kH) {
        for (size_t i = 0; i < frame.size(); i++)
            frame[i] = uint8_t(i * 31);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                map[y * kW + x] = uint16_t((x * 8191 / 319 + y * 7) % 8192);
                status[y * kW + x] = (x >= 140 && x < 180 && y >= 100 && y < 140) ? 1u << 12 : 0;
            }
    }
};

void BM_ours(benchmark::State &state) {
    Inputs in;
    std::vector<uint8_t> rgb(kW * kH * 3);
    for (auto _ : state) {
        IPC_TOF_CopyRaw(in.frame.data(), kLine, in.raw.data());
        in.depth = in.map;
        IPC_TOF_FlagInvalid(in.status.data(), in.depth.data());
        IPC_TOF_ColourPicture(in.depth.data(), rgb.data(), kW, kH, kW * 3);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::DoNotOptimize(in.raw.data());
    }
}

void BM_opencv(benchmark::State &state) {
    cv::setNumThreads(1);
    Inputs in;
    cv::Mat map(kH, kW, CV_16UC1, in.map.data()), grey, rgb;
    for (auto _ : state) {
        cv::convertScaleAbs(map, grey, 255.0 / 8192.0);
        cv::applyColorMap(grey, rgb, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(rgb.data);
    }
}

BENCHMARK(BM_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_opencv)->Unit(benchmark::kMicrosecond);

class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> cpu;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (rep.cpu.count("BM_ours") && rep.cpu.count("BM_opencv") && rep.cpu["BM_opencv"] > 0)
        std::printf("ratio ours/opencv %.3f\n", rep.cpu["BM_ours"] / rep.cpu["BM_opencv"]);
    return 0;
}
