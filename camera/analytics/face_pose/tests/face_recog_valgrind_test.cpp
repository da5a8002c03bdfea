// Gallery installations from a second thread while a recognising handle runs
// 500 frames, through the shared library under helgrind.
#include <string>

#include <gtest/gtest.h>

#include "face_fixture.h"
#include "face_net_fixture.h"

namespace {

// Starts the recognition rounds program under helgrind as a child process and judges it by its
// exit status and the text left on standard error. The models and the gallery are written into the
// fixture's root first, because the child runs from that directory and names gallery.bin by a
// relative path. Without valgrind the test is skipped, not failed.
class FaceRecogValgrind : public nntest::NnTest {};

TEST_F(FaceRecogValgrind, GalleriesInstalledDuringFramesUnderHelgrind) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    const std::vector<facetest::Spike> face = {
        {2,
         0,
         12,
         7,
         {0, 0, 0, 0, 3},
         {0.3f, 0.2f, 2, 0.7f, 0.2f, 2, 0.5f, 0.5f, 2, 0.35f, 0.8f, 2, 0.65f, 0.8f, 2}}};
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {face}));
    facetest::ReidFace reid;
    reid.feature = facetest::Identity(3);
    WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{reid}}));
    WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(facetest::Identity(5)));
    std::string records;
    // Two records back to back form the gallery. The recognition model is built from identity 5
    // too, so one record fits its output.
    for (int id : {1, 5}) {
        const std::vector<uint8_t> r = facetest::StoredRecord(facetest::Identity(id));
        records.append(r.begin(), r.end());
    }
    ipctest::WriteFile(root_("/gallery.bin"), records);
    int status = -1;
    // The family's own lines go to /dev/null; helgrind and the summary keep
    // standard error.
    const std::string out = ipctest::Shell(
        "cd " + root_.path() +
            " && (LD_PRELOAD=" QVO_VALGRIND_SHIM
            " valgrind -q --tool=helgrind --error-exitcode=3 --suppressions=" FACE_TEST_DIR
            "/pose_helgrind.supp " QVO_FACE_RECOG_ROUNDS " /etc/qvo_nndata/ gallery.bin 500 >/dev/null) 2>&1",
        &status);
    // A helgrind error turns the exit status into 3, so this also catches reports other than the
    // data races searched for below.
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("frames 500, failed calls 0, galleries some"), std::string::npos) << out;
    EXPECT_NE(out.find("live SDK objects 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("Possible data race"), std::string::npos) << out;
}

}  // namespace
