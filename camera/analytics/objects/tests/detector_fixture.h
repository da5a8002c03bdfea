// Fixture models of the detector families: the member's input and one output
// per grid level of 3 x K channels, in the order the hardware type returns
// them (type 2: finest level first), with chosen cell-anchors set.
#pragma once

#include <array>
#include <vector>

#include "detector_network.h"
#include "nn_fixture.h"

namespace dettest {

// One set cell-anchor: level l (0 coarsest), slot a, cell (col, row), its
// logits t_x, t_y, t_w, t_h, objectness, class scores.
struct SetCell {
    int l, a, col, row;
    std::vector<float> v;
};

// Channel-major logical frame of level l, objectness -10 but in the cells given.
inline std::vector<float> LevelFrame(const DetectorMember &m, int l, const std::vector<SetCell> &cells) {
    const int K = m.Channels(), n = m.Columns(l) * m.Rows(l);
    std::vector<float> out(static_cast<size_t>(3 * K) * n, 0.0f);
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < n; ++j)
            out[static_cast<size_t>(a * K + 4) * n + j] = -10.0f;
    for (const SetCell &c : cells) {
        if (c.l != l)
            continue;
        const int j = c.row * m.Columns(l) + c.col;
        for (int v = 0; v < K && v < static_cast<int>(c.v.size()); ++v)
            out[static_cast<size_t>(c.a * K + v) * n + j] = c.v[v];
    }
    return out;
}

// A model whose runs return `runs` in turn. `hw` fixes the output order;
// `packed` is the element type on type 2; `scale` the outputs' step (0.05
// holds logits up to 6.35). `levels` < member's or `rowsCut` make the
// refusal cases.
inline vontuk::ModelBuilder Model(const DetectorMember &m, int hw, const std::vector<std::vector<SetCell>> &runs,
                                  uint32_t packed = NN_TENSOR_INT8, float scale = 0.05f, int levels = 0,
                                  int rowsCut = 0) {
    if (levels == 0)
        levels = m.levels;
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, m.height, m.width, NN_TENSOR_UINT8));
    for (int o = 0; o < levels; ++o) {
        const int l = hw == 2 ? m.levels - 1 - o : o;
        std::vector<std::vector<float>> seq;
        for (const auto &cells : runs) {
            std::vector<float> f = LevelFrame(m, l, cells);
            f.resize(f.size() - static_cast<size_t>(3 * m.Channels()) * m.Columns(l) * rowsCut);
            seq.push_back(f);
        }
        vontuk::TensorSpec s = nntest::OutputSpec(3 * m.Channels(), m.Rows(l) - rowsCut, m.Columns(l), scale, 0);
        s.packed_format = packed;
        if (packed == NN_TENSOR_UINT8)
            s.packed_zp = 128;
        b.Output(s, seq);
    }
    return b;
}

// The rodent cell that decodes to the network box (100, 40, 140, 80): level
// 2 (64 x 36), anchor (40, 28), cell (14, 7).
inline SetCell MouseBoxCell() {
    return {2, 2, 14, 7, {4.4f, 0.0f, 0.0f, 0.35f, 3.0f, 3.0f}};
}

}  // namespace dettest
