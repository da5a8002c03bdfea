// The exported car calls: the frame handed over into the caller's record,
// plate colour of the selected cars, the sample-image switch, clear.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_logic_fixture.h"
#include "qvo_iva_car.h"

namespace {

using platetest::Cell;

// Decodes to a 40 x 40 box at (100, 50) in the 512 x 288 detector image. On a 1920-wide frame the
// factor is 1920 / 512 = 3.75, which gives the box (375, 187.5, 150, 150) expected below.
const cptest::SetCell kCar = {0, 1, 15, 9, {-1.1f, -2.1f, 1.3f, 0.3f, 3, 3, -3}};
const Cell kPlate = {10, 12, 0.875f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}};

// Drives the exported calls with scripted models. Output is captured around each call, both to
// keep the test log quiet and to compare the messages.
class CarExports : public cartest::CarTest {
protected:
    // The environment belongs to the whole process, and a failed ASSERT leaves a test before its
    // own unsetenv, so the switches are removed here as well.
    void TearDown() override {
        unsetenv("CAR_DET_LOG_EN");
        unsetenv("LP_SAVE_IMAGE_FROM_ISP");
        cartest::CarTest::TearDown();
    }
    // The model files have to be written before the init call that loads them. The caller closes
    // the returned handle with Close.
    qvo_iva_car_struct *Open(qvo_iva_car_param_t p, const char *read = cartest::kConfidentRead) {
        WriteModel("carperson_detectv2.nb", cptest::Model({{kCar}}));
        WritePlateDetector({{kPlate}});
        WriteRecogniser(cartest::ScoreMaps({read}));
        ipctest::StdoutCapture quiet;
        return qvo_iva_car_init(&p);
    }
    // Passes out on without clearing it, so tests can fill the record beforehand and see what a
    // call replaces or keeps.
    int Detect(qvo_iva_car_struct *h, qvo_iva_car_output_t &out, std::string *printed = nullptr) {
        ipctest::StdoutCapture capture;
        const int r = qvo_iva_car_detect(h, &input_, &out);
        const std::string text = capture.Take();
        if (printed != nullptr)
            *printed = text;
        return r;
    }
    static void Close(qvo_iva_car_struct *h) {
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(qvo_iva_car_deinit(h), 0);
    }
    // A node known only by its id, put into a list to tell old content from what a call has
    // written.
    static car_node_t Mark(int id) {
        car_node_t n;
        n.track_id = id;
        return n;
    }

    // Built anew for each test, as the framework creates a fixture object per test, so a test may
    // change it freely. The image member is left empty, which makes the detection work from the
    // full frame.
    qvo_iva_car_input_t input_ = [] {
        qvo_iva_car_input_t in;
        in.frame = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(40, 90, 160));
        return in;
    }();
};

TEST_F(CarExports, FrameIsHandedOverFieldByField) {
    for (int colour : {0, 1}) {
        SCOPED_TRACE(colour);
        qvo_iva_car_param_t p = cartest::Param(1, 1, 1, 1);
        p.license_plate_color_recog_enable = colour;
        qvo_iva_car_struct *h = Open(p);
        ASSERT_NE(h, nullptr);
        qvo_iva_car_output_t out;
        // Two old entries against one detected car: a size of 1 and an id other than 40 prove that
        // the list was replaced and not appended to.
        out.cars = {Mark(40), Mark(41)};
        std::string text;
        // The track is confirmed, and its plate reported, by its second frame.
        ASSERT_EQ(Detect(h, out), 0);
        ASSERT_EQ(out.cars.size(), 1u);
        EXPECT_EQ(out.cars[0].track_id, -1);
        EXPECT_TRUE(out.selected.empty());
        setenv("CAR_DET_LOG_EN", "1", 1);
        ASSERT_EQ(Detect(h, out, &text), 0);
        ASSERT_EQ(out.cars.size(), 1u);
        // This reference, like s further down, is valid only until the next Detect call replaces
        // the lists.
        const car_node_t &n = out.cars[0];
        EXPECT_GT(n.track_id, 0);
        EXPECT_EQ(n.has_plate, 1);
        EXPECT_EQ(n.direction, -1);
        EXPECT_NEAR(n.score, 0.9074, 1e-3);
        EXPECT_EQ(n.box, cv::Rect2d(375, 187.5, 150, 150));
        EXPECT_TRUE(n.car_image.empty() || n.car_image.size() == cv::Size(150, 150));
        EXPECT_GT(n.plate_box.width, 0);
        // An intersection equal to plate_box means that the plate box lies wholly inside the
        // region.
        EXPECT_TRUE((n.plate_region & n.plate_box) == n.plate_box);
        EXPECT_EQ(n.plate_image.size(), cv::Size(112, 32));
        const std::vector<int> chars(n.plate_chars, n.plate_chars + 10);
        EXPECT_EQ(chars, (std::vector<int>{13, 41, 66, 67, 68, 69, 70, 99, 99, 99}));
        EXPECT_NEAR(n.plate_score, 0.993, 1e-3);
        // Stays 6 in the cars list even with colour recognition enabled; only the copy in selected
        // gets a colour.
        EXPECT_EQ(n.plate_color, 6);
        EXPECT_EQ(n.plate_text, "京A12345");
        EXPECT_EQ(n.car_model, "");

        ASSERT_EQ(out.selected.size(), 1u);
        const car_node_t &s = out.selected[0];
        EXPECT_EQ(s.track_id, n.track_id);
        EXPECT_EQ(s.plate_text, "京A12345");
        EXPECT_EQ(s.box, n.box);
        // The expected colour comes from the recogniser itself, run on the picture and characters
        // of the selected node. This checks that the result is handed over, not which colour is
        // right.
        const int want =
            colour ? iva_license_plate_color_recognize_pipline(s.plate_image, 1, s.plate_chars, 4) : 6;
        EXPECT_EQ(s.plate_color, want);
        char line[160];
        snprintf(line, sizeof(line), "track_id: %d has_plate: 1\n13 41 66 67 68 69 70 99 99 99 %f\n",
                 s.track_id, s.plate_score);
        EXPECT_NE(text.find(line), std::string::npos) << text;

        // The next frame: cars replaced, nothing new to report.
        unsetenv("CAR_DET_LOG_EN");
        ASSERT_EQ(Detect(h, out), 0);
        EXPECT_EQ(out.cars.size(), 1u);
        EXPECT_TRUE(out.selected.empty());
        EXPECT_EQ(qvo_iva_car_clear(h, &out), 0);
        // A capacity of 0 asks for the memory to be given back too; clearing a vector alone would
        // keep it allocated.
        EXPECT_TRUE(out.cars.empty() && out.cars.capacity() == 0);
        EXPECT_TRUE(out.selected.empty() && out.selected.capacity() == 0);
        Close(h);
    }
}

// In mode 0 the call still replaces cars but does not touch selected, so whatever the caller had
// in that list stays there.
TEST_F(CarExports, OptModeZeroKeepsSelected) {
    qvo_iva_car_struct *h = Open(cartest::Param(1, 1, 1, 1));
    ASSERT_NE(h, nullptr);
    // The current settings are read first, so that the set call changes nothing but opt_mode.
    qvo_iva_car_param_t p;
    ASSERT_EQ(qvo_iva_car_param_get(h, &p), 0);
    p.opt_mode = 0;
    ASSERT_EQ(qvo_iva_car_param_set(h, &p), 0);
    qvo_iva_car_output_t out;
    out.cars = {Mark(40)};
    out.selected = {Mark(41), Mark(42)};
    ASSERT_EQ(Detect(h, out), 0);
    ASSERT_EQ(out.cars.size(), 1u);
    EXPECT_NE(out.cars[0].track_id, 40);
    ASSERT_EQ(out.selected.size(), 2u);
    EXPECT_EQ(out.selected[0].track_id, 41);
    Close(h);
}

TEST_F(CarExports, FailuresLeaveTheRecordAsItWas) {
    qvo_iva_car_struct *h = Open(cartest::Param(1, 1, 1, 1));
    ASSERT_NE(h, nullptr);
    qvo_iva_car_output_t out;
    out.cars = {Mark(40)};
    out.selected = {Mark(41)};
    std::string text;
    // Not the 512 x 288 the detector needs. The refusal prints two lines, the reason first and
    // then that of the exported call.
    input_.image = cv::Mat(100, 100, CV_8UC3);
    EXPECT_EQ(Detect(h, out, &text), -1);
    EXPECT_EQ(text,
              "iva_car_detect: the image must be 512x288, 8-bit BGR\nqvo_iva_car_detect process failed\n");
    // The wrong image is still in place, yet only the handle is complained about: it is checked
    // first.
    EXPECT_EQ(Detect(nullptr, out, &text), -1);
    EXPECT_EQ(text, "\"iva_car_handle is NULL\"\nqvo_iva_car_detect process failed\n");
    ASSERT_EQ(out.cars.size(), 1u);
    EXPECT_EQ(out.cars[0].track_id, 40);
    ASSERT_EQ(out.selected.size(), 1u);
    {
        ipctest::StdoutCapture capture;
        EXPECT_EQ(qvo_iva_car_clear(nullptr, &out), -1);
        EXPECT_EQ(capture.Take(), "iva_cars is NULL\n");
    }
    EXPECT_EQ(out.cars.size(), 1u);
    EXPECT_EQ(qvo_iva_car_clear(h, &out), 0);
    EXPECT_TRUE(out.cars.empty() && out.selected.empty());
    {
        ipctest::StdoutCapture capture;
        // Both arguments are null, and the single message for each call is about the handle.
        EXPECT_EQ(qvo_iva_car_param_get(nullptr, nullptr), -1);
        EXPECT_EQ(qvo_iva_car_param_set(nullptr, nullptr), -1);
        EXPECT_EQ(qvo_iva_car_deinit(nullptr), -1);
        EXPECT_EQ(capture.Take(),
                  "\"iva_car_handle is NULL\"\n\"iva_car_handle is NULL\"\n\"iva_car_handle is NULL\"\n");
    }
    Close(h);
}

// A set call with unacceptable values still returns 0. It takes over what it can, here the
// threshold, and keeps the rest: carmodel_mode and opt_mode with a printed notice, the model path
// without one.
TEST_F(CarExports, ParameterRulesThroughTheExport) {
    qvo_iva_car_struct *h = Open(cartest::Param(1, 1, 1, 1));
    ASSERT_NE(h, nullptr);
    qvo_iva_car_param_t p = cartest::Param(1, 1, 1, 1, 0);
    p.opt_mode = 7;
    p.car_score_thresh = 0.6f;
    strcpy(p.model_path, "/elsewhere/");
    {
        ipctest::StdoutCapture capture;
        EXPECT_EQ(qvo_iva_car_param_set(h, &p), 0);
        EXPECT_EQ(capture.Take(), "can't change carmodel_mode, keep old\n opt_mode: 0, 1, 2\n");
    }
    qvo_iva_car_param_t got;
    EXPECT_EQ(qvo_iva_car_param_get(h, &got), 0);
    // The 7 asked for was not taken over; only 0, 1 and 2 are accepted.
    EXPECT_EQ(got.opt_mode, 2);
    EXPECT_EQ(got.carmodel_mode, -1);
    EXPECT_FLOAT_EQ(got.car_score_thresh, 0.6f);
    EXPECT_STREQ(got.model_path, "/etc/qvo_nndata/");
    Close(h);
}

TEST_F(CarExports, IspSwitchWritesDecodableJpegs) {
    qvo_iva_car_struct *h = Open(cartest::Param(1, 1, 1, 1));
    ASSERT_NE(h, nullptr);
    qvo_iva_car_output_t out;
    std::string text;
    // Without a card: told, nothing written.
    setenv("LP_SAVE_IMAGE_FROM_ISP", "1", 1);
    // A missing card does not fail the frame; the detection still returns 0.
    ASSERT_EQ(Detect(h, out, &text), 0);
    EXPECT_NE(text.find("Please insert TF card to save image!"), std::string::npos) << text;
    // Only the card's directory is made here. The isp_image directory below it, listed at the end,
    // has to come from the code under test.
    ipctest::MakeDirs(root_("/media/mmcblk1p1"));
    ASSERT_EQ(Detect(h, out, &text), 0);
    ASSERT_EQ(Detect(h, out, &text), 0);
    // An empty frame is refused, not saved.
    const cv::Mat frame = input_.frame;
    // The local frame shares the pixels through OpenCV's reference count, so they outlive this
    // reset and can be put back afterwards.
    input_.frame = cv::Mat();
    EXPECT_EQ(Detect(h, out, &text), -1);
    EXPECT_EQ(text, "iva_car_detect: the frame must be 8-bit BGR\nqvo_iva_car_detect process failed\n");
    input_.frame = frame;
    unsetenv("LP_SAVE_IMAGE_FROM_ISP");
    ASSERT_EQ(Detect(h, out, &text), 0);
    const std::vector<std::string> files =
        ipctest::SplitLines(ipctest::Shell("ls " + root_("/media/mmcblk1p1/isp_image/")));
    // Of five calls only the two with the card present, the switch on and a valid frame may leave
    // a file. Two files also prove that the second did not overwrite the first.
    ASSERT_EQ(files.size(), 2u);
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        int status = -1;
        const std::string head = ipctest::Shell(
            "djpeg -pnm " + root_("/media/mmcblk1p1/isp_image/" + f) + " | head -c 15 | tr '\\n' ' '",
            &status);
        EXPECT_EQ(status, 0);
        // The header of a binary colour PNM begins with P6, the width and the height, each ended
        // by a newline that tr turns into a space. "P6 1920 1080 " is 13 characters long.
        EXPECT_EQ(head.substr(0, 13), "P6 1920 1080 ") << head;
    }
    Close(h);
}

}  // namespace
