// Fixture models of the per-face networks (re-identification, recognition,
// landmarks, pose, blur), written with the stand-in's model builder.
#pragma once

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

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

namespace facetest {

// An 8-bit unsigned output of `values` values at (scale, zero point) on
// every hardware type.
inline vontuk::TensorSpec U8Output(int values, float scale, int zp) {
    vontuk::TensorSpec s;
    s.channels = values;
    s.packed_format = NN_TENSOR_UINT8;
    s.packed_scale = s.planar_scale = scale;
    s.packed_zp = s.planar_zp = zp;
    return s;
}

// Scales of the classifier fixtures: probabilities in [0, 1], logits in
// [-8, 8).
constexpr float kProbScale = 1.0f / 255;
constexpr float kLogitScale = 1.0f / 16;

// One run of the attribute network: age bins (probabilities), gender,
// glasses and hat logits.
struct AttrRun {
    std::vector<float> age;
    std::vector<float> gender, glasses, hat;
};

// The age bins of a one-hot at `years`.
inline std::vector<float> AgeAt(int years) {
    std::vector<float> a(101, 0.0f);
    a[static_cast<size_t>(years)] = 1.0f;
    return a;
}

// 224 x 224 input, four outputs of `counts` values (101, 2, 3, 2 by default).
inline vontuk::ModelBuilder AttrModel(const std::vector<AttrRun> &runs,
                                      std::array<int, 4> counts = {101, 2, 3, 2}, int input = 224) {
    std::vector<std::vector<float>> frames[4];
    for (const AttrRun &r : runs) {
        const std::vector<float> *v[4] = {&r.age, &r.gender, &r.glasses, &r.hat};
        for (int t = 0; t < 4; ++t) {
            std::vector<float> f = *v[t];
            f.resize(static_cast<size_t>(counts[t]), 0.0f);
            frames[t].push_back(f);
        }
    }
    vontuk::ModelBuilder m;
    m.Input(nntest::ImageSpec(3, input, input, NN_TENSOR_UINT8));
    for (int t = 0; t < 4; ++t)
        m.Output(t == 0 ? U8Output(counts[t], kProbScale, 0) : U8Output(counts[t], kLogitScale, 128),
                 frames[t]);
    return m;
}

// The mask (224), nose (52) and stereo (224) networks: one output of
// `values` logits per run.
inline vontuk::ModelBuilder ScoreModel(int input, const std::vector<std::vector<float>> &runs,
                                       int values = 2) {
    std::vector<std::vector<float>> frames = runs;
    for (auto &f : frames)
        f.resize(static_cast<size_t>(values), 0.0f);
    vontuk::ModelBuilder m;
    m.Input(nntest::ImageSpec(3, input, input, NN_TENSOR_UINT8))
        .Output(U8Output(values, kLogitScale, 128), frames);
    return m;
}

// Landmark outputs that put the fine landmarks of a face box at `points`
// (106 frame positions), the inverse of the landmark step's mapping.
inline std::vector<float> LandmarkValuesFor(const cv::Rect2f &face, const std::vector<cv::Point2f> &points) {
    const float s = 128.0f / std::max(face.width, face.height);
    const float x0 = face.x + face.width / 2 - 96 / s, y0 = face.y + face.height / 2 - 96 / s;
    std::vector<float> v;
    for (const cv::Point2f &p : points) {
        v.push_back((p.x - x0) * s / 96 - 1);
        v.push_back((p.y - y0) * s / 96 - 1);
    }
    return v;
}

}  // namespace facetest
