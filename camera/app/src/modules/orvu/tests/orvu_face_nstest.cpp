// ipcamd's face detection and recognition on the simulated camera with
// fixture models that find one face and give it person A's feature: with A
// enrolled, a face result with A's name in "FaceResult.dat" (read by
// store_reader.py) and its picture (decoded by djpeg), and the face's
// rectangle in the RTSP stream as ffmpeg sees it; with the gallery empty, a
// stranger result with a picture of the whole frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "ipcamd_fixture.h"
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

class IpcamdFace : public orvutest::IpcamdTest {
protected:
    void Configure(int shotMode) {
        const std::string mode = std::to_string(shotMode);
        ASSERT_EQ(
            EditSettings(".Face.DetectEnable=1 | .Face.RecogEnable=1 | .Face.DetectMethod=1 | "
                         ".Face.RecogMode=0 | .Face.ShotMode=" +
                             mode + " | .Face.DrawRect=1 | .Face.DrawName=1 | .Face.RecogFaceMinThresh=10",
                         "[.Face.DetectEnable, .Face.RecogEnable, .Face.ShotMode]"),
            "[1,1," + mode + "]\n");
    }
    std::vector<std::string> Results() const {
        return IpcamdTest::Results("face", "/data/face_result/FaceResult.dat");
    }
    bool WaitResult(size_t n) const {
        return IpcamdTest::WaitResult("face", "/data/face_result/FaceResult.dat", n);
    }
    // Width and height of a JPEG of the root as djpeg decodes it.
    std::string JpegSize(const std::string &board) {
        int st = 0;
        const std::string pnm = ipctest::Shell("djpeg -pnm " + root_(board) + " | head -c 20", &st);
        if (st != 0 || pnm.compare(0, 3, "P6\n") != 0)
            return "undecodable";
        return pnm.substr(3, pnm.find('\n', 3) - 3);
    }
};

TEST_F(IpcamdFace, RecognisedAndStrangerResultsAndTheBoxInTheStream) {
    const std::string clip = MakeClip("hall.mkv", Colour("0x1e508c"));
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

    bool seen = false;
    const std::string verdict = GrabUntil("face_box.py", &seen);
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
