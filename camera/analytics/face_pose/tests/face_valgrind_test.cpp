// The face family with tracking under valgrind: 500 frames through the shared
// library, each through alignment, re-identification and the tracker; then
// the attribute stage inferring on every frame, and the liveness call.
#include <string>

#include <gtest/gtest.h>

#include "nn_fixture.h"

namespace {

// Both tests build their models with the Python fixture in the directory root_ gives for
// kModelDir, then start the rounds program under valgrind as a child process. They judge it only
// by its exit status and the text it prints.
class FaceValgrind : public nntest::NnTest {};

TEST_F(FaceValgrind, FiveHundredTrackedFramesAreClean) {
    // The lookup prints a path when valgrind is installed, so empty output skips the test instead
    // of failing it.
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    const std::string dir = root_(nntest::kModelDir);
    std::string out = ipctest::Shell(
        "/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " + dir +
            " v2 1 --spike 2,0,12,7,3 --spike 1,1,20,10,3 2>&1 && /usr/bin/python3 " FACE_FIXTURE
            " " VONTUK_MKMODEL " " +
            dir + " reid 4 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // With --error-exitcode=3 a memory error or a definite or indirect leak turns into exit status
    // 3; 2>&1 puts valgrind's report into `out`, which the checks print on failure.
    out = ipctest::Shell("LD_PRELOAD=" QVO_VALGRIND_SHIM
                         " valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect "
                         "--error-exitcode=3 " QVO_FACE_ROUNDS " /etc/qvo_nndata/ 1 1 500 2>&1",
                         &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Two nodes per frame are expected: 500 frames give 1000. Requiring this line also fails a run
    // that ends with status 0 before printing its totals.
    EXPECT_NE(out.find("nodes 1000, live SDK objects 0"), std::string::npos) << out;
}

TEST_F(FaceValgrind, AttributesAndLivenessAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    const std::string dir = root_(nntest::kModelDir);
    const std::string fixture = "/usr/bin/python3 " FACE_FIXTURE " " VONTUK_MKMODEL " " + dir;
    // The three steps are joined by &&, so the first one to fail sets the status and the later
    // ones do not run.
    std::string out = ipctest::Shell(fixture + " v2 1 --spike 2,0,12,7,3 --spike 1,1,20,10,3 2>&1 && " +
                                         fixture + " reid 4 2>&1 && " + fixture + " attr 37 2>&1",
                                     &status);
    ASSERT_EQ(status, 0) << out;
    // The models are built once and serve both modes; the mode is the last argument of the
    // program.
    for (const char *mode : {"attr", "live"}) {
        SCOPED_TRACE(mode);
        out = ipctest::Shell(std::string("FACE_ATTV2_UPDATE_STEPS=1 LD_PRELOAD=") + QVO_VALGRIND_SHIM +
                                 " valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect "
                                 "--error-exitcode=3 " QVO_FACE_ROUNDS " /etc/qvo_nndata/ 1 1 60 " +
                                 mode + " 2>&1",
                             &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("nodes 120, live SDK objects 0"), std::string::npos) << out;
    }
}

}  // namespace
