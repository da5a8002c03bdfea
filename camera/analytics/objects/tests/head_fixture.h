// Fixture outputs and models of the head detector: three levels (strides 8,
// 16, 32) of 3 anchors x 5 values, with chosen cell-anchors set, and the
// re-identification model.
#pragma once

#include <vector>

#include "head_detect.h"
#include "nn_fixture.h"

namespace headtest {

// One set cell-anchor: level l (0: stride 8), anchor a, cell (col, row),
// logits t_x, t_y, t_w, t_h, confidence.
struct Cell {
    int l, a, col, row;
    std::vector<float> v;
};

// A head box of anchor size centred on the middle of its cell (all
// position logits 0), with the confidence logit given.
inline Cell Centred(int l, int a, int col, int row, float conf) {
    return {l, a, col, row, {0, 0, 0, 0, conf}};
}

// Channel-major logical frame of level l: confidence -10 but in the cells given.
inline std::vector<float> LevelFrame(int width, int height, int l, const std::vector<Cell> &cells) {
    const int s = 8 << l, cols = width / s, n = cols * (height / s);
    std::vector<float> out(static_cast<size_t>(15) * n, 0.0f);
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < n; ++j)
            out[static_cast<size_t>(a * 5 + 4) * n + j] = -10.0f;
    for (const Cell &c : cells) {
        if (c.l != l)
            continue;
        const int j = c.row * cols + c.col;
        for (int v = 0; v < 5 && v < static_cast<int>(c.v.size()); ++v)
            out[static_cast<size_t>(c.a * 5 + v) * n + j] = c.v[v];
    }
    return out;
}

// A head model of the given input whose runs return `runs` in turn;
// `rowsCut` rows fewer on every level makes a refused model.
inline vontuk::ModelBuilder Model(int width, int height, const std::vector<std::vector<Cell>> &runs,
                                  uint32_t packed = NN_TENSOR_INT8, float scale = 0.05f, int rowsCut = 0) {
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, height, width, NN_TENSOR_UINT8));
    for (int l = 0; l < 3; ++l) {
        const int s = 8 << l;
        std::vector<std::vector<float>> seq;
        for (const auto &cells : runs) {
            std::vector<float> f = LevelFrame(width, height, l, cells);
            f.resize(f.size() - static_cast<size_t>(15) * (width / s) * rowsCut);
            seq.push_back(f);
        }
        vontuk::TensorSpec t = nntest::OutputSpec(15, height / s - rowsCut, width / s, scale, 0);
        t.packed_format = packed;
        if (packed == NN_TENSOR_UINT8)
            t.packed_zp = 128;
        b.Output(t, seq);
    }
    return b;
}

// The re-identification model: 64 x 64 in, `values` float32 out, returning
// `frames` in turn.
inline vontuk::ModelBuilder ReidModel(int values, const std::vector<std::vector<float>> &frames) {
    vontuk::ModelBuilder b;
    vontuk::TensorSpec out;
    out.channels = values;
    out.packed_format = NN_TENSOR_FLOAT32;
    out.planar_scale = 1.0f / 64;
    out.planar_zp = 128;
    b.Input(nntest::ImageSpec(3, 64, 64, NN_TENSOR_UINT8)).Output(out, frames);
    return b;
}

}  // namespace headtest
