// The head and e-bike families under valgrind: 500 tracked frames each.
#include <string>

#include "detector_fixture.h"
#include "head_fixture.h"

namespace {

// Writes one-object models for both families, runs the separate rounds program under valgrind on
// them, and judges it by exit status and by its printed totals. This is done for hardware types 0
// and 2, with the models written anew for each.
class HeadRounds : public nntest::NnTest {};

TEST_F(HeadRounds, FiveHundredTrackedFramesAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        const int h = hw[0] == '0' ? 0 : 2;
        // Confidence logit 3 is a score of about 0.95, well over the program's threshold of 0.5.
        WriteModel("head_detect512_v2p0.nb", headtest::Model(512, 288, {{headtest::Centred(1, 1, 8, 8, 3)}}));
        // The same 128 values come back for every head, so its descriptor matches from frame to
        // frame.
        WriteModel("head_reid_v1p0.nb", headtest::ReidModel(128, {std::vector<float>(128, 0.25f)}));
        WriteModel("Ebike_detect_v1p0.nb",
                   dettest::Model(kEbikeMember, h, {{{2, 2, 14, 7, {4.4f, 0, 0, 0.35f, 3, 3, -5, -5}}}}));
        int status = -1;
        // Exit status 3 is kept for valgrind's own findings, as the program itself returns 0, 1 or
        // 2.
        std::string out = ipctest::Shell("cd " + root_.path() + " && LD_PRELOAD=" QVO_VALGRIND_SHIM
                                         " valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect"
                                         " --error-exitcode=3 " QVO_HEAD_ROUNDS " " +
                                             std::string(nntest::kModelDir) + " 500 2>&1",
                                         &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        // One head and one e-bike a frame; the head tracked from its second frame.
        EXPECT_NE(out.find("frames 500, failed calls 0, heads 500, tracked 499, ebikes 500, live SDK objects 0"),
                  std::string::npos)
            << out;
    }
}

}  // namespace
