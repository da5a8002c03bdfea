// Fixture models of the per-face networks (re-identification, recognition,
// landmarks, pose, blur), written with the stand-in's model builder.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nn_fixture.h"

namespace facetest {

// What one re-identification run returns for each face of its batch.
struct ReidFace {
    std::vector<float> feature;  // 512 logical values (missing ones 0)
    float quality = 0.9f, nomask = 0.95f;
};

// A feature distinct per identity: a seeded pattern of logical values.
inline std::vector<float> Identity(int id, float scale = 1.0f / 64) {
    std::vector<float> f(512);
    for (int k = 0; k < 512; ++k)
        f[k] = static_cast<float>(((k * (7 + 2 * id) + 13 * id) % 101) - 50) * scale;
    return f;
}

// Output 0: batch x 512 8-bit at scale 1/64 (uint8 zero point 128, int8 0);
// outputs 1 and 2: batch x 2, float32 on type 2 and uint8 at 1/250 on types
// 0 and 1. `runs` gives each run's faces (fewer than batch: zeros after).
inline vontuk::ModelBuilder ReidModel(int batch, const std::vector<std::vector<ReidFace>> &runs,
                                      uint32_t format = NN_TENSOR_UINT8) {
    vontuk::TensorSpec in = nntest::ImageSpec(3, 112, 112, NN_TENSOR_UINT8);
    in.batch = batch;
    vontuk::TensorSpec f;
    f.batch = batch;
    f.channels = 512;
    f.packed_format = format;
    f.packed_scale = f.planar_scale = 1.0f / 64;
    f.packed_zp = format == NN_TENSOR_INT8 ? 0 : 128;
    f.planar_zp = 128;
    vontuk::TensorSpec pair;
    pair.batch = batch;
    pair.channels = 2;
    pair.packed_format = NN_TENSOR_FLOAT32;
    pair.planar_scale = 1.0f / 250;
    std::vector<std::vector<float>> feats, scores, nomasks;
    for (const auto &run : runs) {
        std::vector<float> a(512 * batch, 0.0f), b(2 * batch, 0.0f), c(2 * batch, 0.0f);
        for (size_t i = 0; i < run.size() && static_cast<int>(i) < batch; ++i) {
            for (size_t k = 0; k < 512 && k < run[i].feature.size(); ++k)
                a[512 * i + k] = run[i].feature[k];
            b[2 * i] = run[i].quality;
            c[2 * i] = run[i].nomask;
        }
        feats.push_back(a);
        scores.push_back(b);
        nomasks.push_back(c);
    }
    vontuk::ModelBuilder m;
    m.Input(in).Output(f, feats).Output(pair, scores).Output(pair, nomasks);
    return m;
}

// One image input of size x size and one output of `values` values.
inline vontuk::ModelBuilder PlainModel(int size, int values, uint32_t format, float scale,
                                       const std::vector<std::vector<float>> &frames) {
    vontuk::TensorSpec out;
    out.channels = values;
    out.packed_format = format;
    out.packed_scale = out.planar_scale = scale;
    out.planar_zp = format == NN_TENSOR_INT8 ? 128 : 0;
    vontuk::ModelBuilder m;
    m.Input(nntest::ImageSpec(3, size, size, NN_TENSOR_UINT8)).Output(out, frames);
    return m;
}

inline vontuk::ModelBuilder LandmarkModel(const std::vector<std::vector<float>> &frames, int values = 212) {
    return PlainModel(192, values, NN_TENSOR_INT8, 1.0f / 128, frames);
}
inline vontuk::ModelBuilder PoseModel(const std::vector<std::vector<float>> &frames, int values = 62) {
    return PlainModel(120, values, NN_TENSOR_FLOAT32, 1.0f, frames);
}
inline vontuk::ModelBuilder BlurModel(const std::vector<std::vector<float>> &frames, int values = 1) {
    return PlainModel(128, values, NN_TENSOR_FLOAT32, 1.0f, frames);
}
// A recognition model whose runs return `features` in turn (then again).
inline vontuk::ModelBuilder RecogModel(const std::vector<std::vector<float>> &features) {
    vontuk::TensorSpec out;
    out.channels = 512;
    out.packed_format = NN_TENSOR_UINT8;
    out.packed_scale = out.planar_scale = 1.0f / 64;
    out.packed_zp = out.planar_zp = 128;
    vontuk::ModelBuilder m;
    m.Input(nntest::ImageSpec(3, 112, 112, NN_TENSOR_UINT8)).Output(out, features);
    return m;
}
inline vontuk::ModelBuilder RecogModel(const std::vector<float> &feature) {
    return RecogModel(std::vector<std::vector<float>>{feature});
}

// The stored 524-byte record of a logical feature of multiples of 1/64, as
// the recognition and re-identification fixtures quantise it (scale 1/64,
// zero point 128): values, then norm2, zp_sum and zero point little-endian.
inline std::vector<uint8_t> StoredRecord(const std::vector<float> &feature) {
    std::vector<uint8_t> r(524);
    int64_t sum = 0, norm2 = 0;
    for (int k = 0; k < 512; ++k) {
        const int q = static_cast<int>(std::lround(feature[k] * 64)) + 128;
        r[k] = static_cast<uint8_t>(q);
        sum += q;
        norm2 += static_cast<int64_t>(q - 128) * (q - 128);
    }
    const int64_t words[3] = {norm2, 128 * sum, 128};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            r[512 + 4 * w + b] = static_cast<uint8_t>(static_cast<uint32_t>(words[w]) >> (8 * b));
    return r;
}

}  // namespace facetest
