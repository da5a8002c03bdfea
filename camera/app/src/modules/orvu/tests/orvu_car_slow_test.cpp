// The web interface's store calls against the car worker and its
// reconfigurations, under helgrind: the unit test's case run by valgrind.
#include "helgrind_case.h"

namespace {

TEST(OrvuCarHelgrind, WebCallsAgainstReconfigurationsAreClean) {
    orvutest::ExpectCleanUnderHelgrind("ORVU_CAR_UNDER_VALGRIND", ORVU_CAR_TEST,
                                       "OrvuCar.WebCallsAgainstReconfigurations");
}

}  // namespace
