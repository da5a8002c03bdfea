// The web interface's face database calls against the face worker, its
// reconfigurations and its stop, under helgrind: the unit test's case run by
// valgrind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "test_support.h"

namespace {

TEST(OrvuFaceHelgrind, WebCallsAgainstReconfigurationsAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
#ifdef ORVU_VALGRIND_SHIM
    // OpenCV's codecs pull in a SIMD library whose load-time timer check
    // valgrind refuses; the shim answers it.
    const std::string preload = "LD_PRELOAD=" ORVU_VALGRIND_SHIM " ";
#else
    const std::string preload;
#endif
    int st = 0;
    std::string out =
        ipctest::Shell(preload +
                           "ORVU_FACE_UNDER_VALGRIND=1 valgrind -q --tool=helgrind --error-exitcode=3 "
                           "--suppressions=" +
                           ipctest::SourceDir() + "/camera/app/src/modules/orvu/tests/helgrind.supp " +
                           ORVU_FACE_TEST " --gtest_filter=OrvuFace.WebCallsAgainstReconfigurations 2>&1",
                       &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("Possible data race"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
