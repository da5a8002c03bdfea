// The web interface's clear racing a counting person worker, under helgrind:
// the unit test's ClearAgainstUpdates case run by valgrind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "test_support.h"

namespace {

TEST(OrvuPersonHelgrind, ClearAndUpdateAreClean) {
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
                           "ORVU_PERSON_UNDER_VALGRIND=1 valgrind -q --tool=helgrind --error-exitcode=3 "
                           "--suppressions=" +
                           ipctest::SourceDir() + "/camera/app/src/modules/orvu/tests/helgrind.supp " +
                           ORVU_PERSON_TEST " --gtest_filter=OrvuPerson.ClearAgainstUpdates 2>&1",
                       &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("Possible data race"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
