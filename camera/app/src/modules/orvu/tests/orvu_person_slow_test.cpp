// The web interface's clear racing a counting person worker, under helgrind:
// the unit test's ClearAgainstUpdates case run by valgrind.
#include "helgrind_case.h"

namespace {

TEST(OrvuPersonHelgrind, ClearAndUpdateAreClean) {
    orvutest::ExpectCleanUnderHelgrind("ORVU_PERSON_UNDER_VALGRIND", ORVU_PERSON_TEST,
                                       "OrvuPerson.ClearAgainstUpdates");
}

}  // namespace
