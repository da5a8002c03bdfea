// The re-identification wrapper over fixture models of 256 (and wrong) sizes.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "nn_fixture.h"
#include "reid_network.h"

namespace {

// Writes a one-output network file, loads it through reid_network_init and checks what
// reid_network_process leaves in net->feature. Write has to run before init, because init is
// pointed at the directory the model goes to. The output frames are fixed numbers, so the expected
// feature follows from them. A handle that init returns is given back with reid_network_deinit.
class ReidNetwork : public nntest::NnTest {
protected:
    void Write(int values, const std::vector<std::vector<float>> &frames) {
        vontuk::ModelBuilder b;
        vontuk::TensorSpec out;
        out.channels = values;
        out.packed_format = NN_TENSOR_FLOAT32;
        b.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, frames);
        WriteModel("reid_v2.nb", b);
    }
    cv::Mat crop_{160, 64, CV_8UC3, cv::Scalar(10, 20, 30)};
};

TEST_F(ReidNetwork, WrongOutputSizesAreRefused) {
    for (int values : {255, 257}) {
        Write(values, {std::vector<float>(values, 1.0f)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(reid_network_init(nntest::kModelDir), nullptr) << values;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("The size of output is wrong"), std::string::npos);
    }
}

TEST_F(ReidNetwork, FeatureHasUnitLengthAndZeroTail) {
    std::vector<float> v(256);
    // The values lie between -2.75 and 3.25 and miss zero, so v[0] = -2.75 can be a divisor below.
    for (int i = 0; i < 256; ++i)
        v[i] = static_cast<float>((i % 7) - 3) + 0.25f;
    Write(256, {v});
    for (const char *hw : {"0", "2"}) {
        SetHw(hw);
        reid_network_t *net = reid_network_init(nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(reid_network_process(net, &crop_), 0);
        double sum = 0;
        for (int i = 0; i < 256; ++i)
            sum += static_cast<double>(net->feature[i]) * net->feature[i];
        EXPECT_NEAR(sum, 1.0, 1e-5);
        for (int i = 256; i < 268; ++i)
            EXPECT_EQ(net->feature[i], 0.0f);
        // One common scale factor leaves ratios alone, so 0.25 / -2.75 must survive the scaling to
        // unit length.
        EXPECT_NEAR(net->feature[3] / net->feature[0], v[3] / v[0], 1e-5);
        // cv::Mat takes rows first: 100 rows here against the 160 of crop_.
        cv::Mat wrong(100, 64, CV_8UC3);
        EXPECT_EQ(reid_network_process(net, &wrong), -1);
        reid_network_deinit(net);
    }
}

TEST_F(ReidNetwork, ZeroOutputGivesZeroFeatureAndFailure) {
    Write(256, {std::vector<float>(256, 0.0f)});
    reid_network_t *net = reid_network_init(nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(reid_network_process(net, &crop_), -1);
    for (float f : net->feature)
        EXPECT_EQ(f, 0.0f);
    reid_network_deinit(net);
}

}  // namespace
