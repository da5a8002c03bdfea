// Runs of the person family rounds helper (qvo_person_rounds) over fixture
// models, for the checks made from outside the process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carperson_fixture.h"

namespace prtest {

// Writes a detection model and a re-identification model with one fixed feature, then runs the
// rounds helper as its own process, so that a test can read its merged output and count log lines
// in it.
class PersonRounds : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        std::vector<float> feature(256, 0.0f);
        feature[5] = 1.0f;
        vontuk::ModelBuilder reid;
        vontuk::TensorSpec out;
        out.channels = 256;
        out.packed_format = NN_TENSOR_FLOAT32;
        reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
        WriteModel("reid_v2.nb", reid);
        WriteModel("carperson_detectv2.nb", cptest::Model({{{2, 1, 8, 4, {0, 0, 0, 0, 3, -3, 3}}}}));
    }
    // The wrapper goes before the helper's command line and runs inside root_, so a relative
    // output file such as trace.txt lands there.
    std::string Run(const std::string &wrapper, const std::string &args, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " + wrapper + " " QVO_PERSON_ROUNDS " " +
                                  nntest::kModelDir + " " + args + " 2>&1",
                              status);
    }
    // The search resumes one character after a hit, so overlapping matches count too.
    static size_t Count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

}  // namespace prtest
