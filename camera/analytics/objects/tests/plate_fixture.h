// Plate detector maps for the tests: plate cells on the 48 x 32 grid of a
// 192 x 128 input, as logical values and as stored maps of any element type
// and layout, and the "alpdv3p1.nb" fixture model of the NN SDK stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "car_plate_detect.h"
#include "vontuk_model.h"

namespace platetest {

constexpr int kWidth = 192, kHeight = 128;
constexpr int kCols = kWidth / 4, kRows = kHeight / 4, kCells = kCols * kRows;

// One plate cell: grid row i, column j, its score, the four box logits
// (left, top, right, bottom) and the eight corner offsets (x0, y0 ... y3).
struct Cell {
    int i, j;
    float score;
    std::array<float, 4> d;
    std::array<float, 8> lm;
};

// Logical maps, channel after channel; every other cell scores `background`.
inline std::array<std::vector<float>, 3> LogicalMaps(const std::vector<Cell> &cells,
                                                     float background = 0.0f) {
    std::array<std::vector<float>, 3> m;
    for (int k = 0; k < 3; ++k)
        m[k].assign(static_cast<size_t>(kPlateMapChannels[k]) * kCells, 0.0f);
    for (float &v : m[0])
        v = background;
    for (const Cell &c : cells) {
        const size_t e = static_cast<size_t>(c.i) * kCols + c.j;
        m[0][e] = c.score;
        for (int ch = 0; ch < 4; ++ch)
            m[1][ch * kCells + e] = c.d[ch];
        for (int ch = 0; ch < 8; ++ch)
            m[2][ch * kCells + e] = c.lm[ch];
    }
    return m;
}

inline info_t MapInfo(uint32_t format, float scale, int zp, int channels) {
    info_t info{};
    info.dim_num = 4;
    info.sizes_of_dim[0] = channels;
    info.sizes_of_dim[1] = kRows;
    info.sizes_of_dim[2] = kCols;
    info.sizes_of_dim[3] = 1;
    info.data_format = format;
    info.scale = scale;
    info.zp = zp;
    return info;
}

// The three maps as the SDK hands them: each of its own element type, planar
// or interleaved (hardware type 2).
struct StoredMaps {
    info_t info[3];
    std::vector<uint8_t> bytes[3];
};

inline StoredMaps Store(const std::array<std::vector<float>, 3> &logical, const info_t (&infos)[3],
                        bool interleaved) {
    StoredMaps s;
    for (int k = 0; k < 3; ++k) {
        s.info[k] = infos[k];
        const int c = kPlateMapChannels[k];
        const size_t eb = nn_tensor_element_bytes(infos[k].data_format);
        s.bytes[k].assign(static_cast<size_t>(c) * kCells * (eb ? eb : 1), 0);
        for (int ch = 0; ch < c; ++ch)
            for (int e = 0; e < kCells; ++e) {
                const size_t at =
                    interleaved ? static_cast<size_t>(e) * c + ch : static_cast<size_t>(ch) * kCells + e;
                vontuk::StoreElement(logical[k][static_cast<size_t>(ch) * kCells + e], infos[k],
                                     &s.bytes[k][at * eb]);
            }
    }
    return s;
}

// "alpdv3p1.nb" returning the cells of each run in turn. Hardware types 0 and
// 1 get uint8 maps (scale 1/8, zero point 128), type 2 `packed` maps of the
// same scale (zero point 0; 128 for uint8).
inline vontuk::ModelBuilder Model(const std::vector<std::vector<Cell>> &runs,
                                  uint32_t packed = NN_TENSOR_INT8,
                                  const int (&channels)[3] = kPlateMapChannels, int rows = kRows,
                                  int outputs = 3, int input_height = kHeight) {
    vontuk::ModelBuilder b;
    vontuk::TensorSpec in;
    in.channels = 3;
    in.height = input_height;
    in.width = kWidth;
    in.packed_format = NN_TENSOR_UINT8;
    b.Input(in);
    std::array<std::vector<std::vector<float>>, 3> seq;
    for (const auto &cells : runs) {
        auto m = LogicalMaps(cells);
        for (int k = 0; k < 3; ++k)
            seq[k].push_back(m[k]);
    }
    for (int k = 0; k < outputs; ++k) {
        vontuk::TensorSpec s;
        s.channels = channels[k];
        s.height = rows;
        s.width = kCols;
        s.planar_scale = s.packed_scale = 0.125f;
        s.planar_zp = 128;
        s.packed_format = packed;
        s.packed_zp = packed == NN_TENSOR_UINT8 ? 128 : 0;
        b.Output(s, seq[k]);
    }
    return b;
}

}  // namespace platetest
