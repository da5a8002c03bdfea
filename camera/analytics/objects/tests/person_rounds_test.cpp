// The person family seen from outside the process: which files it opens.
#include <map>
#include <string>

#include "person_rounds_fixture.h"

namespace {

using prtest::PersonRounds;

// Both handles share the networks: the second handle opens no model file
// again (the library reads each once, the SDK loads it once at creation), and
// only the last deinit releases them.
TEST_F(PersonRounds, SecondHandleOpensNoModelAgain) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        std::map<int, std::map<std::string, size_t>> opened;
        for (int handles : {1, 2}) {
            SCOPED_TRACE(handles);
            int status = -1;
            std::string out =
                Run("strace -f -e trace=openat -o trace.txt", "1 " + std::to_string(handles) + " 6",
                    &status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << out;
            EXPECT_NE(out.find("live SDK objects 0"), std::string::npos) << out;
            EXPECT_EQ(Count(out, "end of person_detect"), 1u) << out;
            // The person fixture is found from the fifth frame on, on every handle.
            EXPECT_NE(out.find("nodes " + std::to_string(2 * handles) + ","), std::string::npos) << out;
            std::string trace = ipctest::ReadFile(root_("/trace.txt"));
            ASSERT_FALSE(trace.empty());
            for (const char *model : {"carperson_detectv2.nb", "reid_v2.nb"}) {
                for (const std::string &line : ipctest::SplitLines(trace)) {
                    if (line.find(std::string(nntest::kModelDir) + model) != std::string::npos &&
                        line.find("= -1") == std::string::npos)
                        ++opened[handles][model];
                }
                if (hw[0] == '0') {
                    EXPECT_EQ(Count(out, std::string("open ") + nntest::kModelDir + model + " success"), 1u) << out;
                }
            }
        }
        for (const char *model : {"carperson_detectv2.nb", "reid_v2.nb"}) {
            SCOPED_TRACE(model);
            EXPECT_GE(opened[1][model], 1u);
            EXPECT_LE(opened[1][model], 2u);
            EXPECT_EQ(opened[2][model], opened[1][model]);
        }
    }
}

}  // namespace
