// The thrown-object family under valgrind: 1000 frames of repeated throws
// through the shared library, no errors and nothing lost.
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(ThrowValgrind, ThousandFramesAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    std::string out = ipctest::Shell(
        "LD_PRELOAD=" QVO_VALGRIND_SHIM
        " valgrind -q --leak-check=full "
        "--errors-for-leak-kinds=definite,indirect --error-exitcode=3 " QVO_THROW_ROUNDS " 1000 2>&1",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("frames 1000, failed calls 0, refused frames 10, nodes "), std::string::npos) << out;
    EXPECT_EQ(out.find("nodes 0,"), std::string::npos) << out;  // throws were found
}

}  // namespace
