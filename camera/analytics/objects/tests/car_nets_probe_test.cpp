// The car networks seen from outside the process (qvo_car_nets_probe, linked
// to the shared library): the exported label table checked by python3, the
// model path as opened, and the plate chain through the exported names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nn_fixture.h"
#include "plate_fixture.h"

namespace {

class CarNetsProbe : public nntest::NnTest {
protected:
    std::string Run(const std::string &wrapper, const std::string &args, int *status) {
        return ipctest::Shell(
            "cd " + root_.path() + " && " + wrapper + " " QVO_CAR_NETS_PROBE " " + args + " 2>&1", status);
    }
};

TEST_F(CarNetsProbe, ExportedLabelsPassThePythonCheck) {
    int status = -1;
    const std::string dump = Run("", "labels", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The dump without the probe's closing line.
    const std::string labels = dump.substr(0, dump.rfind("live SDK objects"));
    ASSERT_TRUE(ipctest::WriteFile(root_.path() + "/labels.txt", labels));
    const std::string out = ipctest::Shell(
        "/usr/bin/python3 " CAR_REFERENCE " labels " + root_.path() + "/labels.txt 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out, "labels ok\n");
}

// "/etc/qvo_nndata" without its closing separator is joined as given, on
// the hardware types where the library reads the file and where the SDK does.
TEST_F(CarNetsProbe, ModelDirectoryIsJoinedWithoutASeparator) {
    vontuk::ModelBuilder b;
    vontuk::TensorSpec out;
    out.channels = 4;
    out.packed_format = NN_TENSOR_FLOAT32;
    b.Input(nntest::ImageSpec(3, 40, 40, NN_TENSOR_UINT8)).Output(out, {{0.1f, 0.2f, 0.9f, 0.3f}});
    ASSERT_TRUE(b.Write(root_("/etc/qvo_nndatacarmodel0_v1p2.nb")));
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        int status = -1;
        const std::string text =
            Run("strace -f -e trace=openat -o trace.txt", "model /etc/qvo_nndata 0", &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << text;
        EXPECT_NE(text.find("process 0, best 2 CompactCar-Audi_A3\n"), std::string::npos) << text;
        EXPECT_NE(text.find("live SDK objects 0"), std::string::npos) << text;
        const std::string joined = root_("/etc/qvo_nndatacarmodel0_v1p2.nb");
        size_t opened = 0;
        for (const std::string &line : ipctest::SplitLines(ipctest::ReadFile(root_("/trace.txt")))) {
            EXPECT_EQ(line.find("/etc/qvo_nndata/carmodel0_v1p2.nb"), std::string::npos) << line;
            if (line.find("\"" + joined + "\"") != std::string::npos &&
                line.find("= -1") == std::string::npos)
                ++opened;
        }
        EXPECT_GE(opened, 1u);
    }
}

TEST_F(CarNetsProbe, PlateChainThroughTheSharedLibrary) {
    WriteModel("alpdv3p1.nb",
               platetest::Model({{{10, 20, 0.9f, {1, 0, 1, 0}, {-10, -3, 10, -3, 10, 3, -10, 3}}}}));
    // Class 49 ("J") best at the first position.
    std::vector<float> scores(2156, 0.0f);
    scores[49 * 28] = 1.0f;
    vontuk::ModelBuilder rec;
    vontuk::TensorSpec out;
    out.channels = 2156;
    out.packed_format = NN_TENSOR_FLOAT32;
    rec.Input(nntest::ImageSpec(3, 32, 112, NN_TENSOR_UINT8)).Output(out, {scores});
    WriteModel("alprv2p0.nb", rec);
    int status = -1;
    const std::string text = Run("", std::string("plates ") + nntest::kModelDir, &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("plates 1\nplate 0 first position J\n"), std::string::npos) << text;
    EXPECT_NE(text.find("live SDK objects 0"), std::string::npos) << text;
}

}  // namespace
