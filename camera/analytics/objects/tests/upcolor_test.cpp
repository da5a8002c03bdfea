// The upper-body colour family over fixture models: the softmax against
// numpy, the arg-max, the shared network and its users, bad models and
// images, and iva_run on a crop.
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "nn_fixture.h"
#include "qvo_iva_upcolor.h"
#include "upcolor_network.h"

namespace {

// Runs f while gtest holds stdout and hands back the text, which is how the tests below match the
// library's messages. Captures cannot nest, so f must not call Captured itself, and a fatal
// assertion inside f would leave only the lambda.
std::string Captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

class Upcolor : public nntest::NnTest {
protected:
    // Seven uint8 logits (stored bytes) with scale 0.1 and zero point 100;
    // `outputs` and the input geometry make the refusal cases.
    void WriteColour(const std::vector<std::vector<float>> &runs, int values = kUpcolorClasses,
                     int rows = 128, int cols = 64) {
        // A logit v is stored as v / 0.1 + 100, so 1.5 becomes byte 115 and 0 becomes 100. A byte
        // can hold logits from -10 to 15.5 only, so fixture values have to stay within that range.
        vontuk::ModelBuilder b;
        b.Input(nntest::ImageSpec(3, rows, cols, NN_TENSOR_UINT8));
        vontuk::TensorSpec s = nntest::OutputSpec(values, 1, 1, 0.1f, 100);
        s.packed_format = NN_TENSOR_UINT8;
        s.packed_zp = s.planar_zp = 100;
        // Each inner vector of runs is the output of one inference, in order, which lets a test
        // give successive detections different answers.
        b.Output(s, runs);
        WriteModel("upcolor_v0.nb", b);
    }
    static cv::Mat Crop() { return cv::Mat(128, 64, CV_8UC3, cv::Scalar(10, 20, 30)); }
    static qvo_iva_upcolor_result_t Detect(qvo_iva_upcolor_struct *h, cv::Mat image, int expect = 0) {
        // Neither -7 nor -1 is a possible class or probability, so a detection that reports
        // success without filling the result shows up in the caller's checks. The cast relies on
        // the struct being a 32-bit class followed by a 32-bit float, the two words the interface
        // writes.
        qvo_iva_upcolor_result_t r{-7, -1};
        EXPECT_EQ(qvo_iva_upcolor_detect(h, &image, reinterpret_cast<int *>(&r)), expect);
        return r;
    }
};

// Probabilities within the fast exponential's error of the exact softmax.
TEST(UpcolorSoftmax, AgainstNumpy) {
    // Only differences between logits matter to a softmax: the last row, one -19 among six -20s,
    // must give e / (e + 6), about 0.312, although each exponential on its own is tiny.
    const std::vector<std::vector<float>> cases = {
        {0, 0, 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 6, 7},
        {-3.5f, 0.25f, 2, -1, 0, 9.9f, 1},
        {12.7f, -12.8f, 0, 0, 0, 0, 0},
        {0.1f, 0.2f, 0.1f, 0.2f, 0, 0, 0.3f},
        {-20, -20, -20, -19, -20, -20, -20},
    };
    for (const auto &x : cases) {
        std::string list;
        for (float v : x)
            list += (list.empty() ? "" : ",") + std::to_string(v);
        int status = -1;
        std::string text = ipctest::Shell("/usr/bin/python3 -c 'import numpy as np; x=np.array([" + list +
                                              "]); e=np.exp(x-x.max()); print(*(e/e.sum()))'",
                                          &status);
        ASSERT_EQ(status, 0) << text;
        std::vector<double> want;
        std::istringstream words(text);
        for (double w; words >> w;)
            want.push_back(w);
        // The loop below indexes want up to 6, so a short or unparsable reply has to stop the test
        // here.
        ASSERT_EQ(want.size(), 7u) << text;
        double got[7];
        upcolor_softmax(x.data(), got);
        double sum = 0;
        for (int i = 0; i < 7; ++i) {
            // The relative 3% covers the approximate exponential. The absolute 1e-6 takes over for
            // tiny classes: with logits 12.7 and -12.8 the smaller one is near 8e-12, where a
            // relative bound would be meaningless.
            EXPECT_NEAR(got[i], want[i], 0.03 * want[i] + 1e-6) << list << " class " << i;
            sum += got[i];
        }
        // Much tighter than the per-class bound, because dividing by the sum of the same
        // approximate values cancels their error from the total.
        EXPECT_NEAR(sum, 1.0, 1e-9);
    }
}

TEST(UpcolorSoftmax, ArgMaxTiesAndExtremes) {
    struct Case {
        std::vector<double> p;
        int index;
        float best;
    };
    const Case cases[] = {
        {{0.2, 0.3, 0.3, 0.1, 0.05, 0.05, 0}, 1, 0.3f},  // tie: the lower index
        {{0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {{-1, -2, -1, -1, -1, -1, -1}, 0, 0},  // nothing above 0: class 0 at 0
        {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.4}, 6, 0.4f},
    };
    for (const Case &c : cases) {
        // Both outputs start at -1 so that the expected zeros in the cases above prove
        // upcolor_argmax wrote them, even when no probability exceeds 0.
        int32_t index = -1;
        float best = -1;
        upcolor_argmax(c.p.data(), &index, &best);
        EXPECT_EQ(index, c.index);
        EXPECT_FLOAT_EQ(best, c.best);
    }
    // Logits a hostile scale sends far out still give a distribution.
    const float far[7] = {1e30f, -1e30f, NAN, 0, 0, 0, 0};
    double p[7];
    upcolor_softmax(far, p);
    int32_t index = -1;
    float best = 0;
    upcolor_argmax(p, &index, &best);
    EXPECT_EQ(index, 0);
    // Also covers the NaN logit: if it reached the sum, the quotients would become NaN and no
    // comparison with 1 could hold.
    EXPECT_NEAR(best, 1.0f, 1e-6);
}

TEST_F(Upcolor, EqualLogitsGiveClassZeroAtOneSeventh) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        // The mode is set before the model is written and the handle made, and the handle is
        // released inside the loop, so the second mode starts with a network of its own.
        SetHw(hw);
        WriteColour({{1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}});
        qvo_iva_upcolor_struct *h = qvo_iva_upcolor_init(QVO_IVA_UPCOLOR_TYPE, nullptr);
        ASSERT_NE(h, nullptr);
        qvo_iva_upcolor_result_t r = Detect(h, Crop());
        EXPECT_EQ(r.class_index, 0);
        EXPECT_NEAR(r.prob, 1.0 / 7, 1e-3);
        // The crop went to the model: its bytes, as the hardware takes them.
        std::vector<uint8_t> in(kUpcolorInputBytes);
        EXPECT_EQ(vontuk_standin_last_input(in.data(), kUpcolorInputBytes, nullptr), kUpcolorInputBytes);
        EXPECT_EQ(in[0], 10);
        // The crop's channels are 10, 20, 30. In mode 0 the second byte is the next pixel of the
        // first plane, again 10; in mode 2 the channels are interleaved, so it is the first
        // pixel's second channel, 20.
        EXPECT_EQ(in[1], hw[0] == '0' ? 10 : 20);
        EXPECT_EQ(qvo_iva_upcolor_deinit(h, QVO_IVA_UPCOLOR_TYPE), 0);
    }
}

TEST_F(Upcolor, HighestLogitWins) {
    WriteColour({{0, 0, 0, 2, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 3}});
    qvo_iva_upcolor_struct *h = qvo_iva_upcolor_init(1, nntest::kModelDir);
    ASSERT_NE(h, nullptr);
    qvo_iva_upcolor_result_t r = Detect(h, Crop());
    EXPECT_EQ(r.class_index, 3);
    // One logit of 2 against six of 0 gives 7.389 / 13.389, about 0.552; the margin of 0.02 allows
    // for the approximate exponential.
    EXPECT_NEAR(r.prob, std::exp(2.0) / (6 + std::exp(2.0)), 0.02);
    EXPECT_EQ(Detect(h, Crop()).class_index, 6);
    qvo_iva_upcolor_deinit(h, 1);
}

TEST_F(Upcolor, HandlesShareOneNetwork) {
    WriteColour({{0, 0, 0, 0, 0, 0, 0}});
    qvo_iva_upcolor_struct *a = qvo_iva_upcolor_init(1, nullptr);
    qvo_iva_upcolor_struct *b = qvo_iva_upcolor_init(3, nullptr);  // other bits ignored
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two handles, one load: the second init joins the network the first one created. Type 3 is
    // accepted because its lowest bit is set, while type 2 is refused in a later test.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 1);
    EXPECT_EQ(qvo_iva_upcolor_deinit(a, 1), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 1);
    EXPECT_EQ(Detect(b, Crop()).class_index, 0);
    // Releasing b drops the last user, so this call, unlike the one for a, must print the teardown
    // message and unload the module.
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_upcolor_deinit(b, 1), 0); });
    EXPECT_NE(out.find("*****Start Deinit upcolor network***** "), std::string::npos) << out;
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
    // A new init after the last deinit loads the model again.
    qvo_iva_upcolor_struct *c = qvo_iva_upcolor_init(1, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 2);
    qvo_iva_upcolor_deinit(c, 1);
}

TEST_F(Upcolor, RefusedModesHandlesAndModels) {
    std::string out = Captured([] { EXPECT_EQ(qvo_iva_upcolor_init(2, nullptr), nullptr); });
    EXPECT_NE(out.find("The upcolor mode set error"), std::string::npos) << out;
    out = Captured([] { EXPECT_EQ(qvo_iva_upcolor_deinit(nullptr, 1), -1); });
    EXPECT_NE(out.find("Please check the validity of the parameters for iva_upcolor_deinit \n"),
              std::string::npos);
    int words[2];
    cv::Mat crop = Crop();
    out = Captured([&] { EXPECT_EQ(qvo_iva_upcolor_detect(nullptr, &crop, words), -1); });
    // The wide gap is part of the expected message, so reflowing this literal would break the
    // match.
    EXPECT_NE(
        out.find("Please check the validity of the                     parameters for iva_upcolor_detect"),
        std::string::npos)
        << out;

    struct Case {
        int values, rows, cols;
        const char *message;
    };
    // The input size is height x width x 3: 128 x 64 gives the required 24576 bytes, 128 x 128
    // gives 49152 and 64 x 64 gives 12288. The first row has the right input but one output value
    // too few.
    const Case bad[] = {
        {6, 128, 64, "output 0 holds fewer than 7 values"},
        {7, 128, 128, "input is not 24576 bytes"},
        {7, 64, 64, "input is not 24576 bytes"},
    };
    for (const Case &c : bad) {
        WriteColour({std::vector<float>(c.values, 0.0f)}, c.values, c.rows, c.cols);
        out = Captured([] { EXPECT_EQ(qvo_iva_upcolor_init(1, nullptr), nullptr); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("upcolor_reg_network init failed"), std::string::npos) << out;
        // A model can load and still be refused for its shape, so the failed init must unload it
        // again.
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
    }
    out = Captured([] { EXPECT_EQ(qvo_iva_upcolor_init(1, "/no/such/"), nullptr); });
    EXPECT_NE(out.find("upcolor network init fail"), std::string::npos) << out;
}

TEST_F(Upcolor, BadImagesAndFailedRuns) {
    WriteColour({{0, 0, 0, 0, 0, 0, 0}});
    qvo_iva_upcolor_struct *h = qvo_iva_upcolor_init(1, nullptr);
    ASSERT_NE(h, nullptr);
    std::string out = Captured([&] { Detect(h, cv::Mat(), -1); });
    EXPECT_NE(out.find("the input image for iva_upcolor_detect is empty !"), std::string::npos) << out;
    // Not the model's 8192 pixels: refused, never written past the buffer.
    for (const cv::Mat &m : {cv::Mat(128, 128, CV_8UC3), cv::Mat(128, 64, CV_8UC1),
                             cv::Mat(256, 128, CV_8UC3)(cv::Rect(0, 0, 64, 128))}) {
        // The three images fail for different reasons: twice the pixels, one channel instead of
        // three, and a 64-wide view into a 128-wide image. The view has the right size and type,
        // but its rows lie 384 bytes apart while using 192, so it is not one continuous block.
        out = Captured([&] { Detect(h, m, -1); });
        EXPECT_NE(out.find("error at iva_upcolor_detect, error = -1"), std::string::npos) << out;
    }
    // 32 x 256 is also 8192 pixels: taken.
    Detect(h, cv::Mat(256, 32, CV_8UC3, cv::Scalar(1, 2, 3)));
    for (const char *fault : {"VONTUK_FAIL_INPUT", "VONTUK_FAIL_OUTPUT"}) {
        setenv(fault, "5", 1);
        Detect(h, Crop(), -1);
        // The variable would otherwise stay set for the process and fail the next detection, which
        // has to show that the same handle recovers.
        unsetenv(fault);
        EXPECT_EQ(Detect(h, Crop()).class_index, 0);  // the network stays
    }
    qvo_iva_upcolor_deinit(h, 1);
}

TEST_F(Upcolor, IvaRunReportsTheClass) {
    // The softmax of these logits puts class 3 at 54.6 / 69.4, about 0.79. The JSON check below
    // stops after 0.7 to leave room for the approximate exponential.
    WriteColour({{0.5f, 0, 1, 4, 2, 0, 0}});
    // At 140 x 300 the picture does not have the 8192 pixels the detector takes, so a good result
    // also shows that iva_run resized it.
    cv::imwrite(root_("/crop.png"), cv::Mat(300, 140, CV_8UC3, cv::Scalar(0, 0, 200)));
    int status = -1;
    std::string text =
        ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " upcolor --out r.json crop.png 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    const std::string json = ipctest::ReadFile(root_("/r.json"));
    EXPECT_EQ(json.find("{\"frame\":0,\"result\":0,\"nodes\":[{\"class\":3,\"prob\":0.7"), 0u) << json;
    // The model's own geometry through --net; a geometry of other size fails the frame.
    ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " upcolor --net 32x256 --out r.json crop.png",
                   &status);
    EXPECT_NE(ipctest::ReadFile(root_("/r.json")).find("\"class\":3"), std::string::npos);
    ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " upcolor --net 64x64 --out r.json crop.png",
                   &status);
    // 64 x 64 is 4096 pixels, half of what the model needs. The frame still gets its line, with
    // result -1 and an empty node list.
    EXPECT_EQ(ipctest::ReadFile(root_("/r.json")), "{\"frame\":0,\"result\":-1,\"nodes\":[]}\n");
}

}  // namespace
