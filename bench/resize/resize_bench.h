// Shared by the resize and warp benchmarks: the source frame and the reporter
// that keeps each run's times so main can print ours / OpenCV ratios.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace resizebench {

// A 1920x1080 frame of smoothed noise, so neither side hits a flat fast path.
inline cv::Mat Frame(int channels) {
    cv::Mat frame(1080, 1920, CV_8UC(channels));
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 0);
    return frame;
}

// Single-threaded runs compare CPU time: on a shared machine the wall time
// of either side also counts the time other processes held the core. Runs
// on several threads compare wall time. Each figure is the best of its
// repetitions (the least disturbed).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find("/repeats:"));
            Keep(times, name, r.GetAdjustedCPUTime());
            Keep(wall, name, r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // CPU
    std::map<std::string, double> wall;

private:
    static void Keep(std::map<std::string, double> &m, const std::string &name, double v) {
        auto it = m.find(name);
        if (it == m.end() || v < it->second)
            m[name] = v;
    }
};

// Unless the command line says otherwise: five repetitions of each run,
// ours and the reference interleaved at random, so that a burst of load
// on the machine falls on both sides alike.
inline std::vector<char *> DefaultArgs(int argc, char **argv) {
    static std::string reps = "--benchmark_repetitions=5",
                       mix = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        args.insert(args.begin() + 1, &reps[0]);
        args.insert(args.begin() + 2, &mix[0]);
    }
    args.push_back(nullptr);
    return args;
}

}  // namespace resizebench
