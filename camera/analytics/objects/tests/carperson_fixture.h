// Fixture models of "carperson_detectv2.nb": a 3 x 288 x 512 input and the
// three outputs of 21 values per cell, with chosen cell-anchors set.
#pragma once

#include <array>
#include <vector>

#include "nn_fixture.h"

namespace cptest {

constexpr int kCols[3] = {64, 32, 16};
constexpr int kRows[3] = {36, 18, 9};

// One set cell-anchor: output k, slot a, cell (x, y), its seven logits.
struct SetCell {
    int k, a, x, y;
    std::array<float, 7> v;
};

// Logical frames of the three outputs (channel-major), objectness -10
// everywhere but in the cells given.
inline std::array<std::vector<float>, 3> Frames(const std::vector<SetCell> &cells) {
    std::array<std::vector<float>, 3> out;
    for (int k = 0; k < 3; ++k) {
        const int n = kCols[k] * kRows[k];
        out[k].assign(static_cast<size_t>(21) * n, 0.0f);
        for (int a = 0; a < 3; ++a)
            for (int j = 0; j < n; ++j)
                out[k][static_cast<size_t>(a * 7 + 4) * n + j] = -10.0f;
    }
    for (const SetCell &c : cells) {
        const int n = kCols[c.k] * kRows[c.k], j = c.y * kCols[c.k] + c.x;
        for (int v = 0; v < 7; ++v)
            out[c.k][static_cast<size_t>(c.a * 7 + v) * n + j] = c.v[v];
    }
    return out;
}

// A model whose runs return `runs` in turn (each a list of set cells);
// `outputValues` cuts the outputs short for the refusal cases.
inline vontuk::ModelBuilder Model(const std::vector<std::vector<SetCell>> &runs, int rowsCut = 0) {
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, 288, 512, NN_TENSOR_UINT8));
    std::array<std::vector<std::vector<float>>, 3> seq;
    for (const auto &cells : runs) {
        auto f = Frames(cells);
        for (int k = 0; k < 3; ++k) {
            if (rowsCut)
                f[k].resize(f[k].size() - static_cast<size_t>(21) * kCols[k] * rowsCut);
            seq[k].push_back(f[k]);
        }
    }
    for (int k = 0; k < 3; ++k)
        b.Output(nntest::OutputSpec(21, kRows[k] - rowsCut, kCols[k], 0.1f, 0), seq[k]);
    return b;
}

}  // namespace cptest
