// The web interface's face database calls against the face worker, its
// reconfigurations and its stop, under helgrind: the unit test's case run by
// valgrind.
#include "helgrind_case.h"

namespace {

TEST(OrvuFaceHelgrind, WebCallsAgainstReconfigurationsAreClean) {
    orvutest::ExpectCleanUnderHelgrind("ORVU_FACE_UNDER_VALGRIND", ORVU_FACE_TEST,
                                       "OrvuFace.WebCallsAgainstReconfigurations");
}

}  // namespace
