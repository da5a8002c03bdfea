// One case of a worker's unit test run again under helgrind, for the races
// a plain run cannot show. The unit test sees flag set in its environment
// (it shortens what valgrind would take too long to run).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "test_support.h"

namespace orvutest {

inline void ExpectCleanUnderHelgrind(const std::string &flag, const std::string &binary,
                                     const std::string &filter) {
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
    std::string out = ipctest::Shell(preload + flag + "=1 valgrind -q --tool=helgrind --error-exitcode=3 " +
                                         "--suppressions=" + ipctest::SourceDir() +
                                         "/camera/app/src/modules/orvu/tests/helgrind.supp " + binary +
                                         " --gtest_filter=" + filter + " 2>&1",
                                     &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("Possible data race"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace orvutest
