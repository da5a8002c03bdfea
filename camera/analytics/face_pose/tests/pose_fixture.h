// Fixtures of the pose decoders: 8-bit output planes held in memory (with
// the descriptions a runtime would give), models of the NN SDK stand-in made
// from them, and the bridge to the numpy references.
#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nn_fixture.h"
#include "pose_decoders.h"

namespace posetest {

// One 8-bit output: channels planes of h x w stored values.
struct Planes8 {
    int channels = 1, h = 1, w = 1;
    float scale = 1.0f;
    int zp = 0;
    uint32_t format = NN_TENSOR_INT8;
    std::vector<int8_t> q;

    Planes8() = default;
    Planes8(int c, int rows, int cols, float s, int z, int8_t fill)
        : channels(c), h(rows), w(cols), scale(s), zp(z), q(static_cast<size_t>(c) * rows * cols, fill) {}
    int8_t &At(int c, int y, int x) { return q[(static_cast<size_t>(c) * h + y) * w + x]; }
    info_t Info() const {
        info_t info{};
        info.dim_num = 4;
        info.sizes_of_dim[0] = channels;
        info.sizes_of_dim[1] = h;
        info.sizes_of_dim[2] = w;
        info.sizes_of_dim[3] = 1;
        info.data_format = format;
        info.quantization_format = 1;
        info.scale = scale;
        info.zp = zp;
        return info;
    }
    // Logical values that the stand-in stores back as exactly these bytes.
    std::vector<float> Logical() const {
        std::vector<float> v(q.size());
        for (size_t i = 0; i < q.size(); ++i)
            v[i] = static_cast<float>(q[i] - zp) * scale;
        return v;
    }
    void Randomise(std::mt19937 &rng, int lo = -128, int hi = 127) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (int8_t &v : q)
            v = static_cast<int8_t>(d(rng));
    }
};

// A run's outputs as the decoders see them: buffers and descriptions.
struct OutputSet {
    std::vector<Planes8> planes;
    std::vector<info_t> infos;
    std::vector<__nnout> outs;

    void Bind() {
        infos.clear();
        outs.assign(planes.size(), __nnout{});
        for (size_t i = 0; i < planes.size(); ++i) {
            infos.push_back(planes[i].Info());
            outs[i].buf = planes[i].q.data();
        }
    }
};

// The six outputs of the multi-person model on its 128 x 72 grid, empty:
// centre and heatmaps at their lowest value.
inline OutputSet MvmOutputs(int w = 128, int h = 72) {
    OutputSet s;
    s.planes = {Planes8(2, h, w, 0.1f, 0, 0),      Planes8(2, h, w, 0.5f, 0, 0),
                Planes8(17, h, w, 0.05f, 0, -128), Planes8(34, h, w, 0.05f, 0, 0),
                Planes8(34, h, w, 0.25f, 0, 0),    Planes8(1, h, w, 0.01f, 0, -128)};
    return s;
}

// The four outputs of the single-person model on its 48 x 48 grid.
inline OutputSet MvsOutputs(int w = 48, int h = 48) {
    OutputSet s;
    s.planes = {Planes8(34, h, w, 0.1f, 0, 0), Planes8(17, h, w, 0.05f, 0, -128),
                Planes8(34, h, w, 0.05f, 0, 0), Planes8(1, h, w, 0.01f, 0, -128)};
    return s;
}

// A model file of the stand-in returning `set` on every run (type 2: int8
// planes as stored), behind an input of in_w x in_h.
inline vontuk::ModelBuilder CentreModel(const OutputSet &set, int in_w, int in_h) {
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, in_h, in_w, NN_TENSOR_UINT8));
    for (const Planes8 &p : set.planes)
        b.Output(nntest::OutputSpec(p.channels, p.h, p.w, p.scale, p.zp), {p.Logical()});
    return b;
}

inline void WriteBytes(const std::string &path, const void *data, size_t bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data, 1, bytes, f);
    fclose(f);
}

// Description line of a reference input for bytes written to `path`.
inline std::string RefLine(const std::string &path, const info_t &info) {
    char line[512];
    snprintf(line, sizeof(line), "%s %u %.9g %d\n", path.c_str(), info.data_format, info.scale, info.zp);
    return line;
}

// The 8-bit outputs written under dir and described for a reference.
inline std::string RefInput(const OutputSet &set, const std::string &dir, int w, int h) {
    std::string text = std::to_string(w) + " " + std::to_string(h) + "\n";
    for (size_t i = 0; i < set.planes.size(); ++i) {
        const std::string path = dir + "/out" + std::to_string(i) + ".bin";
        WriteBytes(path, set.planes[i].q.data(), set.planes[i].q.size());
        text += RefLine(path, set.planes[i].Info());
    }
    return text;
}

// Persons as the references print them: score, box y1 x1 y2 x2, then y, x,
// score of each keypoint.
using Rows = std::vector<std::vector<double>>;

inline Rows PoseRows(const POSE_HVQ::PoseDetections &d) {
    Rows rows;
    for (int i = 0; i < d.count; ++i) {
        const POSE_HVQ::OnePoseRet &p = d.poses[static_cast<size_t>(i)];
        std::vector<double> r = {p.score, p.box_y1, p.box_x1, p.box_y2, p.box_x2};
        for (int k = 0; k < kPoseKeypointNum; ++k)
            for (int row = 0; row < 3; ++row)
                r.push_back(p.keypoints.at<float>(row, k));
        rows.push_back(r);
    }
    return rows;
}

// Runs /usr/bin/python3 script on input; the persons it prints.
inline Rows Reference(const std::string &script, const std::string &dir, const std::string &input) {
    ipctest::WriteFile(dir + "/case.txt", input);
    int status = -1;
    const std::string out = ipctest::Shell("/usr/bin/python3 " + script + " < " + dir + "/case.txt", &status);
    EXPECT_EQ(status, 0) << out;
    Rows rows;
    long count = -1;
    for (const std::string &line : ipctest::SplitLines(out)) {
        if (line.rfind("count ", 0) == 0) {
            count = std::stol(line.substr(6));
            continue;
        }
        std::istringstream in(line);
        std::vector<double> row;
        double v;
        while (in >> v)
            row.push_back(v);
        if (!row.empty())
            rows.push_back(row);
    }
    EXPECT_EQ(count, static_cast<long>(rows.size())) << out;
    return rows;
}

inline void ExpectRowsNear(const Rows &got, const Rows &want, double tolerance = 1e-4) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "row " << i;
        for (size_t j = 0; j < got[i].size(); ++j)
            EXPECT_NEAR(got[i][j], want[i][j], tolerance * std::max(1.0, std::fabs(want[i][j])))
                << "person " << i << " value " << j;
    }
}

}  // namespace posetest
