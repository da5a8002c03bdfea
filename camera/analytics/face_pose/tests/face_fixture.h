// Fixture models of the face detectors and the bridge to the numpy
// reference (face_reference.py): the output bytes the library read are
// written to files and decoded again, independently.
#pragma once

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "face_detect.h"
#include "face_tensor.h"
#include "nn_fixture.h"
#include "nn_vontuk_api.h"

namespace facetest {

constexpr int kStrides[3] = {8, 16, 32};

// One set anchor of the V2 detector: stride index k (0, 1, 2 for 8, 16, 32),
// anchor a, cell (col, row); box x, y, w, h, objectness; landmarks x, y,
// visibility for each of the five.
struct Spike {
    int k, a, col, row;
    std::array<float, 5> box;
    std::array<float, 15> lm;
};

inline const char *V2ModelFile(int mode) {
    return mode == 0   ? "face_detect512_v2p0.nb"
           : mode == 2 ? "face_detect1024_v2p0.nb"
                       : "face_detect768_v2p0.nb";
}

// Logical frames of the six outputs (channel-major), objectness `background`
// everywhere but at the spikes.
inline std::array<std::vector<float>, 6> V2Frames(int mode, const std::vector<Spike> &spikes,
                                                  float background = -10.0f) {
    int w, h;
    face_detect_mode_size(mode, &w, &h);
    std::array<std::vector<float>, 6> out;
    for (int k = 0; k < 3; ++k) {
        const size_t n = static_cast<size_t>(h / kStrides[k]) * (w / kStrides[k]);
        out[2 * k].assign(15 * n, 0.0f);
        out[2 * k + 1].assign(45 * n, 0.0f);
        for (int a = 0; a < 3; ++a)
            for (size_t i = 0; i < n; ++i)
                out[2 * k][(5 * a + 4) * n + i] = background;
    }
    for (const Spike &s : spikes) {
        const int cols = w / kStrides[s.k];
        const size_t n = static_cast<size_t>(h / kStrides[s.k]) * cols,
                     i = static_cast<size_t>(s.row) * cols + s.col;
        for (int f = 0; f < 5; ++f)
            out[2 * s.k][(5 * s.a + f) * n + i] = s.box[f];
        for (int v = 0; v < 15; ++v)
            out[2 * s.k + 1][(15 * s.a + v) * n + i] = s.lm[v];
    }
    return out;
}

// A V2 model of `mode` (stored int8 at `scale` on type 2, or `packed`),
// each run returning the next spike list; `cut` drops that many values from
// the end of output 1.
inline vontuk::ModelBuilder V2Model(int mode, const std::vector<std::vector<Spike>> &runs, float scale = 0.1f,
                                    uint32_t packed = NN_TENSOR_INT8, size_t cut = 0,
                                    float background = -10.0f) {
    int w, h;
    face_detect_mode_size(mode, &w, &h);
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, h, w, NN_TENSOR_UINT8));
    std::array<std::vector<std::vector<float>>, 6> seq;
    for (const auto &spikes : runs) {
        auto f = V2Frames(mode, spikes, background);
        for (int t = 0; t < 6; ++t)
            seq[t].push_back(f[t]);
    }
    for (int t = 0; t < 6; ++t) {
        const int s = kStrides[t / 2];
        vontuk::TensorSpec spec = nntest::OutputSpec(t % 2 == 0 ? 15 : 45, h / s, w / s, scale, 0);
        spec.packed_format = packed;
        if (t == 1 && cut > 0) {
            // A short tensor: one row fewer than the grid needs.
            spec.height -= 1;
            for (auto &frame : seq[t])
                frame.resize(static_cast<size_t>(45) * spec.height * spec.width);
        }
        b.Output(spec, seq[t]);
    }
    return b;
}

// One set cell of the center-face maps: heat, scale map (log h, log w),
// offset (y, x), ten landmark values (y0, x0, ...), all logical.
struct CenterSpike {
    int col, row;
    float heat;
    std::array<float, 2> scale, offset;
    std::array<float, 10> lm;
};

inline vontuk::ModelBuilder CenterModel(int mode, const std::vector<CenterSpike> &spikes,
                                        float heat_scale = 0.01f, float map_scale = 0.05f) {
    const int w = mode == 2 ? 1024 : 512, h = mode == 2 ? 576 : 288;
    const int cols = w / 4, rows = h / 4, n = cols * rows;
    const int channels[4] = {1, 2, 2, 10};
    std::array<std::vector<float>, 4> maps;
    for (int t = 0; t < 4; ++t)
        maps[t].assign(static_cast<size_t>(channels[t]) * n, 0.0f);
    for (const CenterSpike &s : spikes) {
        const size_t i = static_cast<size_t>(s.row) * cols + s.col;
        maps[0][i] = s.heat;
        for (int c = 0; c < 2; ++c) {
            maps[1][c * n + i] = s.scale[c];
            maps[2][c * n + i] = s.offset[c];
        }
        for (int c = 0; c < 10; ++c)
            maps[3][c * n + i] = s.lm[c];
    }
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, h, w, NN_TENSOR_UINT8));
    for (int t = 0; t < 4; ++t)
        b.Output(nntest::OutputSpec(channels[t], rows, cols, t == 0 ? heat_scale : map_scale, 0), {maps[t]});
    return b;
}

// Writes the current outputs of a model instance as files under `dir` and
// returns their reference lines (path, format, scale, zp[, dims]).
inline std::string DumpOutputs(void *module, const nn_output_config_t &req, const tensor_info *infos,
                               int count, const std::string &dir, bool dims) {
    __nnout *outs = vontuk_func.module_output_get(module, req);
    std::ostringstream lines;
    for (int t = 0; t < count && outs != nullptr; ++t) {
        const info_t &info = infos->info[t];
        const size_t bytes =
            static_cast<size_t>(facedet::Elements4(info)) * nn_tensor_element_bytes(info.data_format);
        const std::string path = dir + "/out" + std::to_string(t) + ".bin";
        FILE *f = fopen(path.c_str(), "wb");
        if (f != nullptr) {
            fwrite(outs[t].buf, 1, bytes, f);
            fclose(f);
        }
        char scale[32];
        snprintf(scale, sizeof(scale), "%.9g", info.scale);
        lines << path << " " << info.data_format << " " << scale << " " << info.zp;
        if (dims)
            for (int d = 0; d < 4; ++d)
                lines << " " << info.sizes_of_dim[d];
        lines << "\n";
    }
    return lines.str();
}

// Rows of numbers printed by the reference for `input`.
inline std::vector<std::vector<double>> Reference(const std::string &dir, const std::string &input) {
    ipctest::WriteFile(dir + "/case.txt", input);
    int status = -1;
    const std::string out =
        ipctest::Shell("/usr/bin/python3 " FACE_REFERENCE " < " + dir + "/case.txt", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::vector<double>> rows;
    for (const std::string &line : ipctest::SplitLines(out)) {
        std::istringstream in(line);
        std::vector<double> row;
        double v;
        while (in >> v)
            row.push_back(v);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

// The kept faces of a record as the reference prints them.
inline std::vector<std::vector<double>> KeptFaces(const CFaceInfo *faces, const CFaceInfo *raw, int count,
                                                  bool landmark_scores) {
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < count; ++i) {
        const CFaceInfo &f = faces[i];
        std::vector<double> r = {f.x1, f.y1, f.x2, f.y2};
        for (int j = 0; j < 5; ++j)
            r.push_back(f.landmark_x[j]);
        for (int j = 0; j < 5; ++j)
            r.push_back(f.landmark_y[j]);
        for (int j = 0; j < 5; ++j)
            r.push_back(landmark_scores ? f.landmark_score[j] : 0.0);
        r.push_back(f.score);
        for (float v : {raw[i].x1, raw[i].y1, raw[i].x2, raw[i].y2})
            r.push_back(v);
        rows.push_back(r);
    }
    return rows;
}

inline void ExpectRowsNear(const std::vector<std::vector<double>> &got,
                           const std::vector<std::vector<double>> &want, double tolerance = 1e-3) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "row " << i;
        for (size_t j = 0; j < got[i].size(); ++j)
            EXPECT_NEAR(got[i][j], want[i][j], tolerance * std::max(1.0, std::fabs(want[i][j])))
                << "row " << i << " value " << j;
    }
}

}  // namespace facetest
