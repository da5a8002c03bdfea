// ipcamd's face detection and recognition on the simulated camera with
// fixture models that find one face and give it person A's feature: with A
// enrolled, a face result with A's name in "FaceResult.dat" (read by
// store_reader.py) and its picture (decoded by djpeg), and the face's
// rectangle in the RTSP stream as ffmpeg sees it; with the gallery empty, a
// stranger result with a picture of the whole frame.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "test_support.h"
#include "vontuk_model.h"

using namespace std::chrono_literals;

namespace {

// Person A's feature as the recognition fixture returns it for every face.
const std::vector<float> kPersonA = facetest::Identity(1);

void WriteFixtureModels(const std::string &dir) {
    ipctest::MakeDirs(dir);
    const facetest::Spike face = {
        2,
        0,
        12,
        7,
        {0, 0, 0, 0, 3},
        {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}};
    ASSERT_TRUE(facetest::V2Model(1, {{face}}).Write(dir + facetest::V2ModelFile(1)));
    facetest::ReidFace reid;
    reid.feature = facetest::Identity(3);
    ASSERT_TRUE(facetest::ReidModel(4, {{reid}}).Write(dir + "facereid_v3p4.nb"));
    ASSERT_TRUE(facetest::RecogModel(kPersonA).Write(dir + "facerecog0_v3p0.nb"));
}

class IpcamdFace : public ::testing::Test {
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
    void Configure(int shotMode) {
        const std::string file = root_("/opt/config/orvu.json");
        int st = 0;
        const std::string set = ipctest::Shell(
            "jq '.Face.DetectEnable=1 | .Face.RecogEnable=1 | .Face.DetectMethod=1 | .Face.RecogMode=0 | "
            ".Face.ShotMode=" +
                std::to_string(shotMode) +
                " | .Face.DrawRect=1 | .Face.DrawName=1 | .Face.RecogFaceMinThresh=10' " + file + " > " +
                file + ".new && mv " + file + ".new " + file +
                " && jq -c '[.Face.DetectEnable, .Face.RecogEnable, .Face.ShotMode]' " + file + " 2>&1",
            &st);
        ASSERT_EQ(set, "[1,1," + std::to_string(shotMode) + "]\n") << set;
    }
    std::vector<std::string> Results() const {
        return ipctest::SplitLines(ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                                  "/camera/app/src/modules/orvu/tests/store_reader.py face " +
                                                  root_("/data/face_result/FaceResult.dat") +
                                                  " 2>/dev/null"));
    }
    static std::string Field(const std::string &line, const std::string &name) {
        const size_t at = (" " + line).find(" " + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t from = at + name.size() + 1, end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    bool WaitResult(size_t n) {
        return ipctest::WaitFor([&] { return Results().size() > n; }, 180s);
    }
    // Width and height of a JPEG of the root as djpeg decodes it.
    std::string JpegSize(const std::string &board) {
        int st = 0;
        const std::string pnm = ipctest::Shell("djpeg -pnm " + root_(board) + " | head -c 20", &st);
        if (st != 0 || pnm.compare(0, 3, "P6\n") != 0)
            return "undecodable";
        return pnm.substr(3, pnm.find('\n', 3) - 3);
    }

    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdFace, RecognisedAndStrangerResultsAndTheBoxInTheStream) {
    const std::string clip = root_.path() + "/hall.mkv";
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
    Configure(0);

    // Person A enrolled before the start: a record with the fixture's feature and its picture.
    std::string db = "xvc";
    db += std::string("\0\1\0\0\0\1\0\0\0", 9);
    std::string rec(640, '\0');
    rec.replace(0, 7, "PERSONA");
    rec.replace(20, 5, "Alice");
    rec.replace(48, 25, "/data/facedb/PERSONA.jpg");
    const std::vector<uint8_t> feature = facetest::StoredRecord(kPersonA);
    rec.replace(116, 524, std::string(feature.begin(), feature.end()));
    ASSERT_TRUE(ipctest::WriteFile(root_("/data/facedb/facedb.dat"), db + rec));
    ASSERT_TRUE(ipctest::WriteFile(root_("/data/facedb/PERSONA.jpg"), "jpeg"));

    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(WaitResult(1)) << daemon_.Output().substr(0, 4000);
    std::vector<std::string> res = Results();
    printf("%s\n%s\n", res[0].c_str(), res[1].c_str());
    EXPECT_EQ(Field(res[0], "magic"), "637678");
    EXPECT_EQ(Field(res[1], "stranger"), "0") << res[1];
    EXPECT_EQ(Field(res[1], "name"), "Alice") << res[1];
    EXPECT_EQ(Field(res[1], "idnum"), "PERSONA") << res[1];
    const std::string pic = Field(res[1], "path");
    EXPECT_EQ(pic.rfind("/data/face_result/Face_", 0), 0u) << pic;
    const std::string crop = JpegSize(pic);
    printf("crop picture %s\n", crop.c_str());
    EXPECT_NE(crop, "undecodable");
    EXPECT_NE(crop, "1280 720");

    const std::string png = root_.path() + "/frame.png";
    const std::string check =
        "/usr/bin/python3 " + ipctest::SourceDir() + "/camera/app/src/modules/orvu/tests/face_box.py " + png;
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
    EXPECT_NE(verdict.find("face box in the stream"), std::string::npos) << verdict;
    Stop();
    const size_t firstRun = Results().size() - 1;

    // The gallery empty and whole-frame pictures: the same face is a stranger.
    ASSERT_EQ(unlink(root_("/data/facedb/facedb.dat").c_str()), 0);
    Configure(1);
    Start({{"IPCAM_VXI_VIDEO_FILE", clip}});
    // The clip's face never leaves, so its track entry expires only when no
    // improvement came for 5 s; the stranger result comes then.
    ASSERT_TRUE(WaitResult(firstRun + 1)) << daemon_.Output().substr(0, 4000);
    res = Results();
    const std::string &stranger = res[firstRun + 1];
    printf("%s\n", stranger.c_str());
    EXPECT_EQ(Field(stranger, "stranger"), "1") << stranger;
    EXPECT_EQ(Field(stranger, "name"), "") << stranger;
    EXPECT_EQ(JpegSize(Field(stranger, "path")), "1280 720");
    Stop();
}

}  // namespace
