// Runs python3-opencv on an image for the reference checks.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "test_support.h"

namespace imgtest {

// A camera-like test image: smooth shading with fine noise, the same for
// every run. (Edges sharper than a few levels per pixel would measure the
// sub-pixel quantisation of the reference rather than the interpolation.)
inline cv::Mat Pattern(int rows, int cols, int channels, unsigned seed = 7) {
    cv::Mat img(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    for (int y = 0; y < rows; ++y) {
        auto *p = img.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                double v = 128 + 90 * std::sin(x * 0.05 + c) * std::cos(y * 0.04 - c) + rng.uniform(-6, 7);
                p[x * channels + c] = cv::saturate_cast<uchar>(v);
            }
        }
    }
    return img;
}

// Reference images from python3-opencv, computed in one interpreter run
// (starting it dominates the time). Each job's args use {in} for its image
// and {out} for its result.
class ReferenceBatch {
public:
    explicit ReferenceBatch(const ipctest::TempRoot &root) : root_(root) {}

    // Returns the job's index.
    size_t Add(const cv::Mat &img, const std::string &args, int outRows, int outCols, int type) {
        const size_t i = jobs_.size();
        const std::string in = Path("in", i), out = Path("out", i);
        ipctest::WriteFile(
            in, std::string(reinterpret_cast<const char *>(img.data), img.total() * img.elemSize()));
        std::string filled = args;
        size_t p;
        while ((p = filled.find("{in}")) != std::string::npos)
            filled.replace(p, 4, in);
        while ((p = filled.find("{out}")) != std::string::npos)
            filled.replace(p, 5, out);
        jobs_.push_back({filled, outRows, outCols, type});
        return i;
    }
    bool Run() {
        std::string lines;
        for (const Job &j : jobs_)
            lines += j.args + "\n";
        const std::string list = root_.path() + "/ref_jobs.txt";
        ipctest::WriteFile(list, lines);
        return system((std::string("/usr/bin/python3 ") + QVO_CV_REFERENCE + " batch " + list).c_str()) == 0;
    }
    // The result of job i, empty when it is missing or of the wrong size.
    cv::Mat Result(size_t i) const {
        const Job &j = jobs_[i];
        std::string bytes = ipctest::ReadFile(Path("out", i));
        cv::Mat result(j.rows, j.cols, j.type);
        if (bytes.size() != result.total() * result.elemSize())
            return cv::Mat();
        memcpy(result.data, bytes.data(), bytes.size());
        return result;
    }

private:
    struct Job {
        std::string args;
        int rows, cols, type;
    };
    std::string Path(const char *kind, size_t i) const {
        return root_.path() + "/ref_" + kind + std::to_string(i) + ".raw";
    }
    const ipctest::TempRoot &root_;
    std::vector<Job> jobs_;
};

inline double MaxDiff(const cv::Mat &a, const cv::Mat &b) {
    return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace imgtest
