// NNBaseNetwork over the NN SDK stand-in: creation per hardware type, the
// input each type receives, the fixture's outputs, failures and the timer.
#include <cstring>

#include "nn_base_network.h"
#include "nn_fixture.h"
#include "qvo_iva_image.h"

namespace {

using nntest::NnTest;

class NetworkTest : public NnTest {
protected:
    // The 2x2 BGR image whose pixel i is (10+i, 20+i, 30+i), and 200+ bytes
    // to show the int8 wrap.
    static cv::Mat Image2x2() {
        cv::Mat img(2, 2, CV_8UC3);
        // Pixels are numbered along the rows: i = 3 lands at row 1, column 1 and holds (13, 23,
        // 203).
        for (int i = 0; i < 4; ++i) {
            img.at<cv::Vec3b>(i / 2, i % 2) = cv::Vec3b(
                static_cast<uchar>(10 + i), static_cast<uchar>(20 + i), static_cast<uchar>(200 + i));
        }
        return img;
    }
    static std::vector<uint8_t> LastInput(int *type) {
        std::vector<uint8_t> bytes(64);
        // The 64 bytes leave ample room for the 2x2x3 = 12 byte input. A negative count becomes an
        // empty vector, which then fails the comparison instead of passing stale bytes.
        int n = vontuk_standin_last_input(bytes.data(), static_cast<int>(bytes.size()), type);
        bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return bytes;
    }
};

TEST_F(NetworkTest, EachHardwareTypeGetsItsInputLayout) {
    // Planar holds the whole first channel, then the second, then the third; packed keeps the
    // three bytes of a pixel together. Both keep the BGR order of the image.
    const std::vector<uint8_t> planar = {10, 11, 12, 13, 20, 21, 22, 23, 200, 201, 202, 203};
    const std::vector<uint8_t> packed = {10, 20, 200, 11, 21, 201, 12, 22, 202, 13, 23, 203};
    std::vector<uint8_t> shifted;
    // Subtracting 128 maps uint8 onto int8 and wraps as a byte: 200 becomes 72, while 10 becomes
    // -118, stored as 138.
    for (uint8_t b : packed)
        shifted.push_back(static_cast<uint8_t>(b - 128));
    struct Case {
        const char *hw;
        uint32_t inputFormat;
        const std::vector<uint8_t> &expected;
        int inputType;
    } cases[] = {
        {"0", NN_TENSOR_UINT8, planar, 3},
        {"1", NN_TENSOR_INT8, planar, 3},  // planar raw input is never shifted
        {"2", NN_TENSOR_UINT8, packed, 4},
        {"2", NN_TENSOR_INT8, shifted, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("hw ") + c.hw + " format " + std::to_string(c.inputFormat));
        SetHw(c.hw);
        // The file is rewritten for each row under the same name, because the input format is part
        // of the model.
        SmallModel(c.inputFormat, {{1, 2, 3, 4}});
        NNBaseNetwork net("layout");
        ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
        cv::Mat img = Image2x2();
        __nnout *outs = nullptr;
        ASSERT_EQ(net.nn_network_process(img, &outs), 0);
        int type = 0;
        EXPECT_EQ(LastInput(&type), c.expected);
        EXPECT_EQ(type, c.inputType);
        // 2 x 2 pixels of 3 bytes, whatever the layout.
        EXPECT_EQ(net.get_input_record().size, 12);
    }
}

TEST_F(NetworkTest, InitSetsRecordsPerHardwareType) {
    // Types 0 and 1 are expected to work with raw heap input, memory mode 1, and type 2 with mode
    // 0. The output format and input type change along with it.
    struct Case {
        const char *hw;
        int memoryMode, format, inputType;
    } cases[] = {{"0", 1, 1, 3}, {"1", 1, 1, 3}, {"2", 0, 2, 4}};
    // Width and height differ so that swapping them would be noticed; a square input would hide
    // it.
    vontuk::ModelBuilder b;
    // 5 wide, 3 high: the width comes from entry 0 (types 0, 1) or 2 (type 2).
    b.Input(nntest::ImageSpec(3, 3, 5, NN_TENSOR_INT8))
        .Output(nntest::OutputSpec(2, 1, 3, 0.25f, 1), {{0, 0.25f, 0.5f, 0.75f, 1, 1.25f}})
        .Output(nntest::OutputSpec(1, 1, 1, 1.0f, 0), {{7}});
    WriteModel("geom.nb", b);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        SetHw(c.hw);
        NNBaseNetwork net("geom");
        ipctest::StdoutCapture out;
        ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "geom.nb"), 0);
        std::string text = out.Take();
        EXPECT_NE(text.find("/etc/qvo_nndata/geom.nb\n\n"), std::string::npos) << text;
        // 5 wide x 3 high x 3 channels = 45 bytes.
        EXPECT_NE(text.find("in_data_size[0] = 45\n"), std::string::npos) << text;
        EXPECT_NE(text.find("geom network create success\n"), std::string::npos) << text;
        // The raw data notice must be printed in mode 1 and be absent in mode 0.
        EXPECT_EQ(text.find("geom:use raw data as nn input\n") != std::string::npos, c.memoryMode == 1);
        EXPECT_EQ(net.get_hw_type(), atoi(c.hw));
        EXPECT_EQ(net.get_memory_mode(), c.memoryMode);
        EXPECT_EQ(net.get_output_config().format, c.format);
        EXPECT_EQ(net.get_input_record().input_type, c.inputType);
        EXPECT_EQ(net.get_input_width(), 5);
        EXPECT_EQ(net.get_input_height(), 3);
        ASSERT_EQ(net.get_output_node_num(), 2);
        EXPECT_EQ(net.get_input_node_num(), 1);
        // Sizes count the elements of each output: 2 x 1 x 3 = 6 for the first and 1 for the
        // second.
        EXPECT_EQ(net.get_output_bufs_size()[0], 6);
        EXPECT_EQ(net.get_output_bufs_size()[1], 1);
        EXPECT_FLOAT_EQ(net.get_out_scale()[0], 0.25f);
        // Types 0 and 1 store uint8, so the zero point 1 moves up to 1 + 128 = 129; type 2 keeps
        // the int8 value.
        EXPECT_EQ(net.get_out_zp()[0], c.memoryMode == 1 ? 129 : 1);
    }
}

// The outputs of every run are the fixture's tensors in the requested layout.
TEST_F(NetworkTest, RunsReturnTheFixtureTensors) {
    vontuk::ModelBuilder b;
    // 2 channels x 1 row x 3 columns, values c*10 + x, scale 1, zp 0.
    b.Input(nntest::ImageSpec(3, 2, 2, NN_TENSOR_INT8))
        .Output(nntest::OutputSpec(2, 1, 3, 1.0f, 0), {{0, 1, 2, 10, 11, 12}, {-5, -6, -7, 50, 60, 70}});
    WriteModel("seq.nb", b);
    struct Case {
        const char *hw;
        int order;
        // With scale 1 the stored number is the value plus the zero point. On type 0, -5 becomes
        // -5 + 128 = 123 and 70 becomes 198. Interleaving on type 2 pairs the channels per column,
        // so 0, 1, 2 and 10, 11, 12 turn into 0, 10, 1, 11, 2, 12.
        std::vector<std::vector<int>> frames;  // values as stored
    } cases[] = {
        {"0", 0, {{128, 129, 130, 138, 139, 140}, {123, 122, 121, 178, 188, 198}}},  // uint8, zp 128, planar
        {"2", 0, {{0, 10, 1, 11, 2, 12}, {-5, 50, -6, 60, -7, 70}}},                 // int8, interleaved
        {"2", 2, {{0, 1, 2, 10, 11, 12}, {-5, -6, -7, 50, 60, 70}}},  // int8, channel after channel
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " order " + std::to_string(c.order));
        SetHw(c.hw);
        NNBaseNetwork net("seq");
        ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "seq.nb"), 0);
        // Order 2 makes type 2 return one channel after the other; with order 0 the same type
        // interleaves them. It is set after initialisation and before the first run.
        net.set_output_data_order(c.order);
        cv::Mat img(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
        // Three runs over two frames also check the wrap: run 2 must return the first frame again.
        for (int run = 0; run < 3; ++run) {
            __nnout *outs = nullptr;
            ASSERT_EQ(net.nn_network_process(img, &outs), 0);
            ASSERT_NE(outs, nullptr);
            const auto *u = static_cast<const uint8_t *>(outs[0].buf);
            const std::vector<int> &want = c.frames[static_cast<size_t>(run % 2)];
            for (size_t i = 0; i < want.size(); ++i) {
                // The buffer is read as raw bytes, so type 2 values need their sign restored: byte
                // 251 is -5.
                int got = c.hw[0] == '2' ? static_cast<int8_t>(u[i]) : u[i];
                EXPECT_EQ(got, want[i]) << "run " << run << " element " << i;
            }
        }
    }
}

TEST_F(NetworkTest, FailedRunReleasesTheModel) {
    SetHw("2");
    SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    // An input failure passes the SDK's code through unchanged, here -7, whereas a failure to get
    // the outputs is reported as -1.
    struct Case {
        const char *env;
        const char *value;
        int result;
        const char *message;
    } cases[] = {
        {"VONTUK_FAIL_INPUT", "-7", -7, "fi network run fail\n"},
        {"VONTUK_FAIL_OUTPUT", "1", -1, "nn_network_process CHECK PTR 268\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        NNBaseNetwork net("fi");
        ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
        // Set after initialisation so that the run fails and not the creation.
        setenv(c.env, c.value, 1);
        cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(0));
        __nnout *outs = nullptr;
        {
            ipctest::StdoutCapture out;
            EXPECT_EQ(net.nn_network_process(img, &outs), c.result);
            std::string text = out.Take();
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            EXPECT_NE(text.find("*****Start Deinit fi ***** \n"), std::string::npos) << text;
        }
        unsetenv(c.env);
        // The network object is still alive here, so the module must have been released by the
        // failed run itself.
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
        // Zeroes the call counts, so the check for no input calls below covers just the second
        // attempt.
        vontuk_standin_reset();
        ipctest::StdoutCapture out;
        // With the model released, processing must stop at the missing instance and return -1
        // before handing any input to the SDK.
        EXPECT_EQ(net.nn_network_process(img, &outs), -1);
        EXPECT_NE(out.Take().find("nn_network_process CHECK PTR 230\nfi network run fail\n"),
                  std::string::npos);
        EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
        // A released network can be initialised again.
        EXPECT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
        // The fault was cleared above, so after the new initialisation the same object has to run
        // normally.
        EXPECT_EQ(net.nn_network_process(img, &outs), 0);
    }
}

TEST_F(NetworkTest, InitFailures) {
    SetHw("0");
    NNBaseNetwork net("bad");
    vontuk_standin_reset();
    {
        ipctest::StdoutCapture out;
        // Either null argument is refused on its own; the two identical lines below come from one
        // call each.
        EXPECT_EQ(net.nn_network_init(nullptr, "x.nb"), -1);
        EXPECT_EQ(net.nn_network_init(nntest::kModelDir, nullptr), -1);
        EXPECT_EQ(out.Take(), "model path is null\nmodel path is null\n");
    }
    // No chip read means the null check comes before any work with the SDK.
    EXPECT_EQ(vontuk_standin_calls("cvx_read_chip_info"), 0);
    ipctest::StdoutCapture out;
    EXPECT_EQ(net.nn_network_init(nntest::kModelDir, "absent.nb"), -1);
    std::string text = out.Take();
    EXPECT_NE(text.find("nn_network_init CHECK PTR 92\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bad network create fail\n"), std::string::npos) << text;
}

TEST_F(NetworkTest, ImageOfAnotherSizeIsRefusedWithoutTouchingTheModel) {
    SetHw("0");
    SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    NNBaseNetwork net("size");
    ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
    __nnout *outs = nullptr;
    // One image with the wrong dimensions, one with a single channel, and one that is empty.
    for (cv::Mat img : {cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)),
                        cv::Mat(2, 2, CV_8UC1, cv::Scalar::all(9)), cv::Mat()}) {
        EXPECT_EQ(net.nn_network_process(img, &outs), -1);
    }
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 0);
    // Unlike a failed SDK run, a refused image leaves the model loaded, so a matching image works
    // without initialising again.
    cv::Mat ok(2, 2, CV_8UC3, cv::Scalar::all(9));
    EXPECT_EQ(net.nn_network_process(ok, &outs), 0);
}

TEST_F(NetworkTest, TimingTunablesFollowTheAlias) {
    SetHw("2");
    SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    // The variable names start with the alias in capitals, FACEDET for FaceDet. A network without
    // an alias ends up with the bare _PERF_EN.
    setenv("FACEDET_PERF_EN", "1", 1);
    setenv("FACEDET_PERF_STEP", "3", 1);
    setenv("_PERF_EN", "0", 1);
    NNBaseNetwork net("FaceDet");
    NNBaseNetwork unnamed;
    std::string text;
    {
        ipctest::StdoutCapture out;
        ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
        ASSERT_EQ(unnamed.nn_network_init(nntest::kModelDir, "small.nb"), 0);
        text = out.Take();
    }
    EXPECT_NE(text.find("FACEDET_PERF_EN = 1\nFACEDET_PERF_STEP = 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("_PERF_EN = 0\n"), std::string::npos) << text;
    cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(5));
    __nnout *outs = nullptr;
    // With a step of 3, averages are printed on frames 3 and 6 and on no other. Start, end and the
    // readings taken while processing give intervals 0 to 2, so index 3 must not appear.
    for (int frame = 1; frame <= 6; ++frame) {
        ipctest::StdoutCapture out;
        net.start_perf_monitor();
        ASSERT_EQ(net.nn_network_process(img, &outs), 0);
        net.end_perf_monitor();
        std::string t = out.Take();
        bool printed = t.find("FaceDet  average time diff 2 is :") != std::string::npos;
        EXPECT_EQ(printed, frame % 3 == 0) << frame << "\n" << t;
        EXPECT_EQ(t.find("average time diff 3"), std::string::npos);
    }
    // Start and end readings only: one interval.
    for (int frame = 1; frame <= 3; ++frame) {
        ipctest::StdoutCapture out;
        net.start_perf_monitor();
        net.end_perf_monitor();
        std::string t = out.Take();
        // No interval 1 may show here: readings from the earlier processed frames must not carry
        // over into this shorter sequence.
        EXPECT_EQ(t.find("average time diff 1"), std::string::npos);
        EXPECT_EQ(t.find("FaceDet  average time diff 0 is :") != std::string::npos, frame == 3) << t;
    }
    // The fixture's SetUp does not clear these names, so they would otherwise stay set for later
    // tests in the process.
    unsetenv("FACEDET_PERF_EN");
    unsetenv("FACEDET_PERF_STEP");
    unsetenv("_PERF_EN");
}

TEST_F(NetworkTest, TraceLevels) {
    SetHw("2");
    SmallModel(NN_TENSOR_UINT8, {{1, 2, 3, 4}});
    // Set before the network is built and initialised, so that the initialisation itself is traced
    // as well.
    setenv("BASE_NETWORK_LOG_LEVEL", "6", 1);
    NNBaseNetwork net("tr");
    ipctest::StdoutCapture out;
    ASSERT_EQ(net.nn_network_init(nntest::kModelDir, "small.nb"), 0);
    cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(5));
    __nnout *outs = nullptr;
    ASSERT_EQ(net.nn_network_process(img, &outs), 0);
    std::string text = out.Take();
    unsetenv("BASE_NETWORK_LOG_LEVEL");
    // Each fragment must be present, but their relative order is not checked. The dumped values
    // are the frame divided by the scale, for example 3 / 0.5 = 6.
    for (const char *line :
         {"===LOG=== tr: enter nn_network_init\n", "===LOG=== tr: leave nn_network_init\n",
          "===LOG=== tr: enter qvo_image_preprocess\n", "===LOG=== tr: leave vontuk_func.module_input_set\n",
          "===LOG=== tr: enter vontuk_func.module_output_get\n", "===LOG=== tr: leave nn_network_process\n",
          // int8 outputs 2, 4, 6, 8 (scale 0.5) dumped as bytes
          "===LOG=== tr: 2\n\n===LOG=== tr: 4\n\n===LOG=== tr: 6\n\n===LOG=== tr: 8\n\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
