// ipcamd's car and plate recognition on the simulated camera with the one-car
// fixture models: the car result in "CarResult.dat" (read by
// store_reader.py) with its picture (decoded by djpeg), known once its plate
// is in the plate library, and the car's rectangle in the RTSP stream as
// ffmpeg sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "car_logic_fixture.h"
#include "carperson_fixture.h"
#include "ipcamd_fixture.h"
#include "plate_fixture.h"
#include "test_support.h"
#include "vontuk_model.h"

using namespace std::chrono_literals;

namespace {

// One car at (370, 120, 620, 480) of a 1280 x 720 frame with one plate in
// its lower part, read as "京A12345".
void WriteFixtureModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    ASSERT_TRUE(cptest::Model({{{2, 0, 8, 4, {0, 0, 1, 1, 3, 3, -3}}}}).Write(dir + "carperson_detectv2.nb"));
    ASSERT_TRUE(platetest::Model({{{10, 12, 0.9f, {0, 0, 0, 0}, {-3, -2, 3, -2, 3, 2, -3, 2}}}})
                    .Write(dir + "alpdv3p1.nb"));
    vontuk::ModelBuilder recog;
    vontuk::TensorSpec out;
    out.channels = kPlateRecogOutputs;
    out.packed_format = NN_TENSOR_FLOAT32;
    recog.Input(nntest::ImageSpec(3, 32, 112, NN_TENSOR_UINT8))
        .Output(out, cartest::ScoreMaps({cartest::kConfidentRead}));
    ASSERT_TRUE(recog.Write(dir + "alprv2p0.nb"));
}

class IpcamdCar : public orvutest::IpcamdTest {
protected:
    std::vector<std::string> Results() const {
        return IpcamdTest::Results("car", "/data/car_result/CarResult.dat");
    }
    bool WaitResult(size_t n) const {
        return IpcamdTest::WaitResult("car", "/data/car_result/CarResult.dat", n);
    }
};

TEST_F(IpcamdCar, PlateResultPictureAndBoxInTheStream) {
    const std::string clip = MakeClip("street.mkv", Colour("0x1e508c"));
    WriteFixtureModels(root_("/etc/qvo_nndata/"));
    Start();
    Stop();
    ASSERT_EQ(EditSettings(".Car.Enable=1 | .Car.Recognition=1 | .Car.ShotMode=0 | .Car.DrawRect=1",
                           "[.Car.Enable, .Car.Recognition, .Car.ShotMode]"),
              "[1,1,0]\n");
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(WaitThreads({"OrvuAlg2", "CarResultSync"})) << Threads();

    // A stranger's plate, with the car's picture.
    ASSERT_TRUE(WaitResult(1)) << daemon_.Output().substr(0, 4000);
    std::vector<std::string> res = Results();
    printf("%s\n", res[0].c_str());
    EXPECT_EQ(Field(res[0], "magic"), "637678");
    const std::string rec = res[1];
    EXPECT_EQ(Field(rec, "plate"), "京A12345") << rec;
    EXPECT_EQ(Field(rec, "stranger"), "1") << rec;
    const std::string id = Field(rec, "id");
    EXPECT_EQ(Field(rec, "path"), "/data/car_result/CarPlate_" + id + ".jpg") << rec;
    int st = 0;
    std::string pnm = ipctest::Shell("djpeg -pnm " + root_(Field(rec, "path")) + " | head -c 15", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(pnm.substr(0, 11), "P6\n620 480\n") << pnm;

    // The car's rectangle in the stream.
    bool seen = false;
    const std::string verdict = GrabUntil("car_box.py", &seen);
    EXPECT_TRUE(seen) << verdict;
    EXPECT_NE(verdict.find("car box at the fixture's place"), std::string::npos) << verdict;
    Stop();
    const size_t firstRun = Results().size() - 1;
    EXPECT_EQ(firstRun, 1u);  // one plate result per car track

    // The plate written into the library before the next start: the same
    // car's next result is a known plate. Results of the first run stay.
    std::string db = "xvc";
    db += std::string("\0\1\0\0\0\1\0\0\0", 9);
    std::string plate = "京A12345";
    plate.resize(32, '\0');
    db += plate + std::string(4, '\0');
    ASSERT_TRUE(ipctest::WriteFile(root_("/data/cardb/cardb.dat"), db));
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(WaitResult(firstRun + 1)) << daemon_.Output().substr(0, 4000);
    res = Results();
    const std::string &known = res[firstRun + 1];
    printf("%s\n", known.c_str());
    EXPECT_EQ(Field(known, "plate"), "京A12345") << known;
    EXPECT_EQ(Field(known, "stranger"), "0") << known;
    EXPECT_EQ(Field(known, "id"), std::to_string(firstRun));  // ids go on across restarts
    EXPECT_TRUE(ipctest::FileExists(root_(Field(rec, "path"))));
    Stop();
}

}  // namespace
