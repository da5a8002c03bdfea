// The person and car wrappers over the NN SDK stand-in with fixture models.
#include <string>

#include <gtest/gtest.h>

#include "carperson_detect.h"
#include "carperson_fixture.h"

namespace {

using cptest::SetCell;

// Runs the person and car wrappers on small fixture models and checks the boxes, refusals and
// messages they give. A test first writes a model file and sets the hardware type or environment
// it needs, then creates a wrapper, processes the shared image and releases the wrapper. Both
// wrappers load the same model file, so one write serves either of them. The shared image is 512 x
// 288 with three channels, the form that the person wrapper accepts.
class CarPersonNetwork : public nntest::NnTest {
protected:
    std::string Dir() { return std::string(nntest::kModelDir); }
    void Write(const vontuk::ModelBuilder &b) { WriteModel("carperson_detectv2.nb", b); }
    cv::Mat image_{288, 512, CV_8UC3, cv::Scalar(40, 80, 120)};
};

// One person at the 16 x 9 level, anchor 7 (156 x 198), cell (8, 4): centre
// (272, 144), box (194, 45) to (350, 243).
const SetCell kPerson = {2, 1, 8, 4, {0, 0, 0, 0, 3, -3, 3}};

TEST_F(CarPersonNetwork, PersonBoxOnEveryHardwareType) {
    Write(cptest::Model({{kPerson}}));
    for (const char *hw : {"0", "1", "2"}) {
        // The type is set before init so that the wrapper is created under it, and each pass
        // builds and releases a wrapper of its own.
        SetHw(hw);
        person_detect_network_t *net = person_detect_network_init(Dir().c_str());
        ASSERT_NE(net, nullptr) << hw;
        EXPECT_EQ(person_detect_network_process(net, &image_, {0.35f, 0.45f}), 0);
        // Stops the test before boxes[0] is read if there is no detection.
        ASSERT_EQ(net->count, 1u) << hw;
        EXPECT_EQ(net->boxes[0].x1, 194);
        EXPECT_EQ(net->boxes[0].y1, 45);
        EXPECT_EQ(net->boxes[0].x2, 350);
        EXPECT_EQ(net->boxes[0].y2, 243);
        testing::internal::CaptureStdout();
        person_detect_network_deinit(net);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("end of person_detect"), std::string::npos);
    }
}

TEST_F(CarPersonNetwork, WrongImageIsRefused) {
    Write(cptest::Model({{kPerson}}));
    person_detect_network_t *net = person_detect_network_init(Dir().c_str());
    ASSERT_NE(net, nullptr);
    // One image has the right type but the wrong width, the other the right size but a single
    // channel. Their pixels are left unset, as only the shape matters.
    cv::Mat wide(288, 640, CV_8UC3), grey(288, 512, CV_8UC1);
    for (cv::Mat *m : {&wide, &grey}) {
        EXPECT_EQ(person_detect_network_process(net, m, {0.35f, 0.45f}), -1);
        EXPECT_EQ(net->count, 0u);
    }
    EXPECT_EQ(person_detect_network_process(net, nullptr, {0.35f, 0.45f}), -1);
    person_detect_network_deinit(net);
}

TEST_F(CarPersonNetwork, ShortOutputsAreRefusedAtInit) {
    // The second argument is what makes the outputs short; the other tests leave it at its
    // default. The one file has to be refused by both wrappers.
    Write(cptest::Model({{kPerson}}, 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(person_detect_network_init(Dir().c_str()), nullptr);
    EXPECT_EQ(car_detect_network_init(Dir().c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("person_detect_network_init CHECK PTR 79"), std::string::npos) << out;
    EXPECT_NE(out.find("The person detect network init fail"), std::string::npos);
    EXPECT_NE(out.find("car_detect_network_init CHECK PTR 74"), std::string::npos);
    EXPECT_NE(out.find("The car detect network init fail"), std::string::npos);
}

TEST_F(CarPersonNetwork, MissingModelAndNullRecord) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(person_detect_network_init("/nowhere/"), nullptr);
    person_detect_network_deinit(nullptr);
    car_detect_network_deinit(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // The number differs from the 79 printed for short outputs, so the text tells which check in
    // init gave up.
    EXPECT_NE(out.find("person_detect_network_init CHECK PTR 68"), std::string::npos) << out;
    EXPECT_NE(out.find("The person_detect_network_handle pointer is NULL"), std::string::npos);
    EXPECT_NE(out.find("The car_detect_network_handle pointer is NULL"), std::string::npos);
}

TEST_F(CarPersonNetwork, CarWithoutOutputReportsNothing) {
    // The last two values select the class: 3, -3 in kPerson gives a person, and -3 in last place
    // after a 3 gives a car.
    Write(cptest::Model({{{2, 1, 8, 4, {0, 0, 0, 0, 3, 3, -3}}}}));
    car_detect_network_t *net = car_detect_network_init(Dir().c_str());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(car_detect_network_process(net, &image_, {0.35f, 0.4f}), 0);
    EXPECT_EQ(net->count, 1u);
    // Set after a good run on purpose. The failed output still returns 0, but the count must drop
    // from 1 to 0 and not keep the earlier car.
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(car_detect_network_process(net, &image_, {0.35f, 0.4f}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("car_detect_network_process CHECK PTR 175"),
              std::string::npos);
    EXPECT_EQ(net->count, 0u);
    unsetenv("VONTUK_FAIL_OUTPUT");
    car_detect_network_deinit(net);
}

TEST_F(CarPersonNetwork, CarTimerPrintsEverySecondFrame) {
    Write(cptest::Model({{kPerson}}));
    setenv("LP_PERFORMANCE_EN", "1", 1);
    setenv("LP_PERFORMANCE_STEP", "2", 1);
    car_detect_network_t *net = car_detect_network_init(Dir().c_str());
    // The variables are removed before any frame runs, yet the timer still prints, so the wrapper
    // must take its settings during init. Doing it ahead of the assertion also keeps them from
    // reaching later tests.
    unsetenv("LP_PERFORMANCE_EN");
    unsetenv("LP_PERFORMANCE_STEP");
    ASSERT_NE(net, nullptr);
    for (int frame = 1; frame <= 4; ++frame) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(car_detect_network_process(net, &image_, {0.35f, 0.4f}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // With a step of 2, frames 2 and 4 print both averages, and frames 1 and 3 print neither.
        EXPECT_EQ(out.find("CarDet  average time diff 0 is :") != std::string::npos, frame % 2 == 0) << out;
        EXPECT_EQ(out.find("CarDet  average time diff 2 is :") != std::string::npos, frame % 2 == 0) << out;
    }
    car_detect_network_deinit(net);
}

}  // namespace
