// One frame of the multi-object tracker, steady state: 50 confirmed tracks,
// 50 detections, with person-style appearance features (268 values, cosine
// cascade) and without (overlap matching only). Objects sway in a 10 x 5
// grid on a 1000-frame period, so the prepared frames loop seamlessly.
// Each frame's timing includes copying its detections (the tracker writes
// into them). Prints microseconds per frame and the share of the 40 ms
// budget of a 25 fps camera, and with features the cost per track x detection
// cell for 50 to 200 objects (the grid grows by rows of 10).
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "person_params.h"
#include "tracker.h"

namespace {

constexpr int kPeriod = 1000, kFeatureDim = 268;
constexpr double kBudgetUs = 40000.0;

std::vector<std::vector<Detection>> Frames(bool features, int objects) {
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0, 1);
    const int dim = features ? kFeatureDim : 1;
    std::vector<FEATURE> looks(objects);
    for (auto &l : looks) {
        l = FEATURE(dim);
        for (int k = 0; k < dim; ++k)
            l(k) = gauss(rng);
        l.normalize();
    }
    std::vector<std::vector<Detection>> frames(kPeriod);
    for (int f = 0; f < kPeriod; ++f) {
        const float phase = 6.2831853f * f / kPeriod;
        for (int i = 0; i < objects; ++i) {
            Detection d(0.9f, dim, 0.0f);
            const float x = 30 + (i % 10) * 190 + 60 * std::sin(phase * 3 + i);
            const float y = 20 + (i / 10) * 210 + 40 * std::cos(phase * 2 + i);
            d.tlwh << x + gauss(rng), y + gauss(rng), 50 + 0.5f * gauss(rng), 125 + 0.5f * gauss(rng);
            for (int k = 0; k < dim; ++k)
                d.feature(k) = looks[i](k) + 0.03f * gauss(rng);
            d.feature.normalize();
            frames[f].push_back(d);
        }
    }
    return frames;
}

void BM_tracker_step(benchmark::State &state) {
    const bool features = state.range(0) != 0;
    const int objects = static_cast<int>(state.range(1));
    const std::vector<std::vector<Detection>> frames = Frames(features, objects);
    Tracker tracker(PersonParams(features ? kFeatureDim : 1, features));
    int f = 0;
    for (; f < 50; ++f) {  // warm-up: every track confirmed, galleries filled
        std::vector<Detection> dets = frames[f];
        tracker.predict();
        tracker.update(dets);
    }
    for (auto _ : state) {
        std::vector<Detection> dets = frames[f++ % kPeriod];
        tracker.predict();
        tracker.update(dets);
        benchmark::DoNotOptimize(dets.data());
    }
    int confirmed = 0;
    for (const Track &t : tracker.tracks)
        confirmed += t.is_confirmed();
    state.counters["tracks"] = static_cast<double>(tracker.tracks.size());
    state.counters["confirmed"] = confirmed;
    state.SetLabel(features ? "appearance 268" : "overlap only");
}

BENCHMARK(BM_tracker_step)
    ->Args({1, 50})
    ->Args({0, 50})
    ->Args({1, 100})
    ->Args({1, 150})
    ->Args({1, 200})
    ->Unit(benchmark::kMicrosecond);

class BudgetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                // CPU time, in the run's unit (microseconds): one thread, so on a
                // shared machine the wall time also counts other processes' turns.
                us[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> us;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto &kv : reporter.us) {
        const bool features = kv.first.find("/1/") != std::string::npos;
        const int objects = std::stoi(kv.first.substr(kv.first.rfind('/') + 1));
        if (objects == 50)
            printf("%s (%s): %.1f us CPU per frame, %.4f of the 40 ms budget (25 fps)\n", kv.first.c_str(),
                   features ? "with appearance features" : "without appearance features", kv.second,
                   kv.second / kBudgetUs);
    }
    // The curve: cost per cell of the tracks x detections matrix.
    std::map<int, double> curve;
    for (const auto &kv : reporter.us)
        if (kv.first.find("/1/") != std::string::npos)
            curve[std::stoi(kv.first.substr(kv.first.rfind('/') + 1))] = kv.second;
    for (const auto &[objects, us] : curve)
        printf(
            "curve %3d x %3d (with appearance features): %.1f us CPU per frame, %.3f us per track x "
            "detection\n",
            objects, objects, us, us / (static_cast<double>(objects) * objects));
    // Linear in cells: the time grows as the matrix does.
    if (curve.size() > 1) {
        const auto &[n0, t0] = *curve.begin();
        const auto &[n1, t1] = *curve.rbegin();
        printf("curve %d x %d -> %d x %d: time x %.1f for cells x %.1f\n", n0, n0, n1, n1, t1 / t0,
               (static_cast<double>(n1) * n1) / (static_cast<double>(n0) * n0));
    }
    benchmark::Shutdown();
    return 0;
}
