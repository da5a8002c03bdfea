// ipcamd's car and plate recognition on the simulated camera with the one-car
// fixture models: the car result in "CarResult.dat" (read by
// store_reader.py) with its picture (decoded by djpeg), known once its plate
// is in the plate library, and the car's rectangle in the RTSP stream as
// ffmpeg sees it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "car_logic_fixture.h"
#include "carperson_fixture.h"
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

class IpcamdCar : public ::testing::Test {
protected:
    void SetUp() override { ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path()); }
    void TearDown() override {
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            daemon_.WaitExit(30s);
        }
    }
    void Start(const std::map<std::string, std::string> &env = {}) {
        std::map<std::string, std::string> all = env;
        all["IPCAM_ROOT"] = root_.path();
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, all));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 60s)) << daemon_.Output();
    }
    void Stop() {
        daemon_.Signal(SIGTERM);
        int st = daemon_.WaitExit(60s);
        ASSERT_NE(st, -1) << "ipcamd did not stop";
        EXPECT_TRUE(WIFEXITED(st)) << st;
    }
    std::string Threads() const {
        return ipctest::Shell("cat /proc/" + std::to_string(daemon_.pid()) + "/task/*/comm 2>/dev/null");
    }
    // store_reader.py's lines for the car results ("" before the file exists).
    std::vector<std::string> Results() const {
        return ipctest::SplitLines(ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                                  "/camera/app/src/modules/orvu/tests/store_reader.py car " +
                                                  root_("/data/car_result/CarResult.dat") + " 2>/dev/null"));
    }
    static std::string Field(const std::string &line, const std::string &name) {
        const size_t at = (" " + line).find(" " + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t from = at + name.size() + 1, end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    // Waits for the n-th car result (1 = the first).
    bool WaitResult(size_t n) {
        return ipctest::WaitFor([&] { return Results().size() > n; }, 180s);
    }

    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdCar, PlateResultPictureAndBoxInTheStream) {
    const std::string clip = root_.path() + "/street.mkv";
    int st = 0;
    std::string made = ipctest::Shell(
        "ffmpeg -nostdin -v error -f lavfi -i color=c=0x1e508c:s=1280x720:r=25:d=20 -c:v mjpeg -q:v 2 "
        "-pix_fmt yuvj420p -y " +
            clip + " 2>&1",
        &st);
    ASSERT_EQ(st, 0) << made;
    WriteFixtureModels(root_("/etc/qvo_nndata/"));
    Start();
    Stop();
    const std::string file = root_("/opt/config/orvu.json");
    std::string set =
        ipctest::Shell("jq '.Car.Enable=1 | .Car.Recognition=1 | .Car.ShotMode=0 | .Car.DrawRect=1' " + file +
                           " > " + file + ".new && mv " + file + ".new " + file +
                           " && jq -c '[.Car.Enable, .Car.Recognition, .Car.ShotMode]' " + file + " 2>&1",
                       &st);
    ASSERT_EQ(set, "[1,1,0]\n") << set;
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            const std::string t = Threads();
            return t.find("OrvuAlg2\n") != std::string::npos &&
                   t.find("CarResultSync\n") != std::string::npos;
        },
        30s))
        << Threads();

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
    std::string pnm = ipctest::Shell("djpeg -pnm " + root_(Field(rec, "path")) + " | head -c 15", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(pnm.substr(0, 11), "P6\n620 480\n") << pnm;

    // The car's rectangle in the stream: a few pictures until one shows it.
    const std::string png = root_.path() + "/frame.png";
    const std::string check =
        "/usr/bin/python3 " + ipctest::SourceDir() + "/camera/app/src/modules/orvu/tests/car_box.py " + png;
    std::string verdict;
    for (int i = 0; i < 8; i++) {
        ipctest::Shell(
            "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
            "-frames:v 1 -y " +
                png + " 2>&1",
            &st);
        if (st != 0)
            continue;
        verdict = ipctest::Shell(check + " 2>&1", &st);
        if (st == 0)
            break;
    }
    printf("%s", verdict.c_str());
    EXPECT_EQ(st, 0) << verdict;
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
