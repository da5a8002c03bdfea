// The plate detector wrapper over the NN SDK stand-in with "alpdv3p1.nb"
// fixture models: each hardware type and element type, refused models,
// failed runs and the stage timer.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "car_plate_detect.h"
#include "nn_fixture.h"
#include "plate_fixture.h"

namespace {

using platetest::Cell;

// Two plates: at (10, 12) e^0 = 1 on every side, at (20, 30) e^1 to the left
// and right; the corners 3 and 2 px off the cell centres.
const std::vector<Cell> kTwo = {
    {10, 12, 0.875f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}},
    {20, 30, 0.75f, {1, 0, 1, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}},
};

class PlateNetwork : public nntest::NnTest {
protected:
    void Write(const vontuk::ModelBuilder &b) { WriteModel("alpdv3p1.nb", b); }
    car_plate_detect_network_t *Init(void *reserved = nullptr) {
        // A non-null reserved still gives a record, but one whose process call fails. The size
        // given here is the one process later demands of its images. The test owns the record and
        // hands it to deinit.
        return car_plate_detect_network_init(nntest::kModelDir, 192, 128, reserved, 100);
    }
    // Captures what this one process call prints, so that a test can compare the text exactly. The
    // status goes out through result and the plates stay in the record. A cell must score above
    // 0.5, and of two plates overlapping by more than 0.3 the lower score goes.
    static std::string Run(car_plate_detect_network_t *net, cv::Mat &image, int *result) {
        ipctest::StdoutCapture out;
        *result = car_plate_detect_network_process(net, image, {0.5f, 0.3f, {0, 0, 0, 0}});
        return out.Take();
    }
    cv::Mat image_{128, 192, CV_8UC3, cv::Scalar(30, 60, 90)};
};

TEST_F(PlateNetwork, PlatesOnEveryHardwareAndElementType) {
    struct Case {
        const char *hw;
        uint32_t packed;
    } cases[] = {{"0", NN_TENSOR_UINT8}, {"1", NN_TENSOR_INT8},    {"2", NN_TENSOR_UINT8},
                 {"2", NN_TENSOR_INT8},  {"2", NN_TENSOR_FLOAT16}, {"2", NN_TENSOR_FLOAT32}};
    const float e = std::exp(1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " format " + std::to_string(c.packed));
        // The file is written before Init loads it, and anew for each case because the packed
        // element type is part of the model. Types 0 and 1 get uint8 maps whatever packed says.
        Write(platetest::Model({kTwo}, c.packed));
        SetHw(c.hw);
        car_plate_detect_network_t *net = Init();
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->grid_rows, 32);
        EXPECT_EQ(net->grid_cols, 48);
        EXPECT_EQ(net->output_config.format, c.hw[0] == '2' ? 2 : 1);
        int result = -1;
        Run(net, image_, &result);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(net->plate_count, 2);
        // Plates come out by falling score, so the cell at row 10 is first. The scores, logits and
        // offsets are multiples of 1/8, the scale of the integer maps, so quantising loses nothing
        // and one set of expected values serves every element type.
        const CLPInfo &a = net->plates[0], &b = net->plates[1];
        EXPECT_FLOAT_EQ(a.score, 0.875f);
        // Column 12 and row 10 at 4 px a cell put the centre at (48, 40). Each side lies 4 * e^0 =
        // 4 px away, while the corner offsets are added as plain pixels: 48 - 3 = 45 and 40 - 2 =
        // 38.
        EXPECT_FLOAT_EQ(a.x1, 44);
        EXPECT_FLOAT_EQ(a.y1, 36);
        EXPECT_FLOAT_EQ(a.x2, 52);
        EXPECT_FLOAT_EQ(a.y2, 44);
        const float ax[4] = {45, 51, 51, 45}, ay[4] = {38, 38, 42, 42};
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(a.landmark_x[k], ax[k]);
            EXPECT_FLOAT_EQ(a.landmark_y[k], ay[k]);
        }
        EXPECT_FLOAT_EQ(b.score, 0.75f);
        // The centre is (120, 80) and 4 * e is about 10.87, so x runs from about 109.13 to 130.87.
        EXPECT_NEAR(b.x1, 120 - 4 * e, 1e-4);
        EXPECT_NEAR(b.x2, 120 + 4 * e, 1e-4);
        EXPECT_FLOAT_EQ(b.y1, 76);
        EXPECT_FLOAT_EQ(b.landmark_x[2], 123);
        // The crop went in as the hardware type takes it.
        int type = 0;
        EXPECT_EQ(vontuk_standin_last_input(nullptr, 0, &type), 192 * 128 * 3);
        EXPECT_EQ(type, c.hw[0] == '2' ? 4 : 3);
        car_plate_detect_network_deinit(net);
    }
}

TEST_F(PlateNetwork, ModelsOfOtherShapesAreRefused) {
    // Each map is refused by its count of values on the grid of 32 x 48 = 1536 cells: 3 box
    // channels give 4608 instead of 6144, 7 corner channels 10752 instead of 12288, and 31 rows
    // leave 1488 scores instead of 1536.
    const int ones[3] = {1, 4, 8}, threeBox[3] = {1, 3, 8}, twoScores[3] = {2, 4, 8}, sevenLm[3] = {1, 4, 7};
    struct Case {
        const char *what;
        vontuk::ModelBuilder model;
        const char *message;
    } cases[] = {
        {"three box channels", platetest::Model({kTwo}, NN_TENSOR_INT8, threeBox),
         "output[1] holds 4608 values"},
        {"two score channels", platetest::Model({kTwo}, NN_TENSOR_INT8, twoScores),
         "output[0] holds 3072 values"},
        {"seven corner channels", platetest::Model({kTwo}, NN_TENSOR_INT8, sevenLm),
         "output[2] holds 10752 values"},
        {"31 rows", platetest::Model({kTwo}, NN_TENSOR_INT8, ones, 31), "output[0] holds 1488 values"},
        {"two outputs", platetest::Model({kTwo}, NN_TENSOR_INT8, ones, 32, 2), "the model has 2 outputs"},
        {"small input", platetest::Model({kTwo}, NN_TENSOR_INT8, ones, 32, 3, 64),
         "the input must hold 73728"},
    };
    for (Case &c : cases) {
        for (const char *hw : {"0", "2"}) {
            SCOPED_TRACE(std::string(c.what) + " on " + hw);
            SetHw(hw);
            Write(c.model);
            ipctest::StdoutCapture out;
            EXPECT_EQ(Init(), nullptr);
            const std::string text = out.Take();
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            EXPECT_NE(text.find("car_plate_detect_network_init CHECK PTR 75\n"), std::string::npos) << text;
            EXPECT_NE(text.find("ALPDv2 network init failed\n"), std::string::npos) << text;
        }
    }
}

TEST_F(PlateNetwork, MissingModelAndNullRecord) {
    ipctest::StdoutCapture out;
    EXPECT_EQ(Init(), nullptr);
    car_plate_detect_network_deinit(nullptr);
    EXPECT_EQ(car_plate_detect_network_process(nullptr, image_, {0.5f, 0.3f, {0, 0, 0, 0}}), -1);
    const std::string text = out.Take();
    EXPECT_NE(text.find("car_plate_detect_network_process CHECK PTR 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("car_plate_detect_network_init CHECK PTR 47\nALPDv2 network init failed\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The car_plate_detect_network pointer is NULL\n"), std::string::npos) << text;
}

// No output: -1 with the plates of the run before gone; with the stage timer
// on, failures in a row leave the next good frame its own four readings.
TEST_F(PlateNetwork, RunWithoutOutputFailsAndKeepsTheTimerSane) {
    Write(platetest::Model({kTwo}));
    // Set only around Init: the record takes the timer settings there, and later runs still print
    // averages after the variables are gone.
    setenv("LPD_PERF_EN", "1", 1);
    setenv("LPD_PERF_STEP", "1", 1);
    car_plate_detect_network_t *net = Init();
    unsetenv("LPD_PERF_EN");
    unsetenv("LPD_PERF_STEP");
    ASSERT_NE(net, nullptr);
    int result = -1;
    Run(net, image_, &result);
    ASSERT_EQ(net->plate_count, 2);
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    // Thirty failures exceed the 20 stamps allowed below, so even a single stamp left behind by
    // each failed run would show.
    for (int i = 0; i < 30; ++i) {
        const std::string text = Run(net, image_, &result);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(net->plate_count, 0);
        EXPECT_EQ(text, "car_plate_detect_network_process CHECK PTR 108\ncar_plate_detect process fail\n");
        EXPECT_LE(net->timer.stamp_count, 20);
    }
    unsetenv("VONTUK_FAIL_OUTPUT");
    const std::string text = Run(net, image_, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(net->plate_count, 2);
    // Intervals count from 0, so four readings give diffs 0, 1 and 2. A diff 3 would mean that a
    // stamp of a failed run was still held.
    EXPECT_NE(text.find("LPdet  average time diff 2 is :"), std::string::npos) << text;
    EXPECT_EQ(text.find("LPdet  average time diff 3 is :"), std::string::npos) << text;
    car_plate_detect_network_deinit(net);
}

TEST_F(PlateNetwork, ReservedPointerDecodesNothing) {
    Write(platetest::Model({kTwo}));
    int mode = 1;
    car_plate_detect_network_t *net = Init(&mode);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->candidates, nullptr);
    int result = 0;
    // result starts at 0 so that the -1 can only come from process. Init itself succeeds with this
    // pointer, so the failure shows only here.
    Run(net, image_, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(net->plate_count, 0);
    car_plate_detect_network_deinit(net);
}

TEST_F(PlateNetwork, OnlyTheInputSizeIsTaken) {
    Write(platetest::Model({kTwo}));
    car_plate_detect_network_t *net = Init();
    ASSERT_NE(net, nullptr);
    // big differs only in width and grey only in channel count, so each image tries one condition
    // alone.
    cv::Mat big(128, 256, CV_8UC3), grey(128, 192, CV_8UC1);
    for (cv::Mat *m : {&big, &grey}) {
        int result = 0;
        const std::string text = Run(net, *m, &result);
        EXPECT_EQ(result, -1);
        EXPECT_NE(text.find("the image must be 192x128"), std::string::npos) << text;
    }
    // Neither image may reach the SDK: the refusal comes before the input is set.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    car_plate_detect_network_deinit(net);
}

}  // namespace
