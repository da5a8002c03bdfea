// Fixture models for the network tests: written under a fresh board root in
// the model folder, with the stand-in's settings reset around each test.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "vontuk_model.h"
#include "vontuk_standin.h"

namespace nntest {

constexpr const char *kModelDir = "/etc/qvo_nndata/";

// Image input C x H x W, uint8 or int8 on hardware type 2.
inline vontuk::TensorSpec ImageSpec(int c, int h, int w, uint32_t packedFormat) {
    vontuk::TensorSpec s;
    s.channels = c;
    s.height = h;
    s.width = w;
    s.packed_format = packedFormat;
    return s;
}

// Output C x H x W stored as int8 (scale, zp) on type 2 and uint8 (scale,
// zp + 128) on types 0 and 1.
inline vontuk::TensorSpec OutputSpec(int c, int h, int w, float scale, int zp) {
    vontuk::TensorSpec s;
    s.channels = c;
    s.height = h;
    s.width = w;
    s.packed_format = NN_TENSOR_INT8;
    s.packed_scale = s.planar_scale = scale;
    s.packed_zp = zp;
    s.planar_zp = zp + 128;
    return s;
}

class NnTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"VONTUK_HW_TYPE", "VONTUK_FAIL_CREATE", "VONTUK_FAIL_INPUT",
                              "VONTUK_FAIL_OUTPUT", "BASE_NETWORK_LOG_LEVEL", "NETWORK_PROFILE_EN"})
            unsetenv(v);
        vontuk_standin_reset();
        ipctest::MakeDirs(root_(kModelDir));
    }
    void TearDown() override {
        EXPECT_EQ(vontuk_standin_live_buffers(), 0);
        EXPECT_EQ(vontuk_standin_live_tensor_infos(), 0);
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
    }

    void SetHw(const char *hw) { setenv("VONTUK_HW_TYPE", hw, 1); }

    // Writes the model as kModelDir + name; returns the board path.
    std::string WriteModel(const std::string &name, const vontuk::ModelBuilder &builder) {
        EXPECT_TRUE(builder.Write(root_(kModelDir) + name));
        return std::string(kModelDir) + name;
    }

    // A 2x2 image input and one 1x1x4 output returning `frames` in turn.
    std::string SmallModel(uint32_t inputFormat, const std::vector<std::vector<float>> &frames,
                           const std::string &name = "small.nb") {
        vontuk::ModelBuilder b;
        b.Input(ImageSpec(3, 2, 2, inputFormat)).Output(OutputSpec(4, 1, 1, 0.5f, 0), frames);
        return WriteModel(name, b);
    }

    ipctest::TempRoot root_;
};

}  // namespace nntest
