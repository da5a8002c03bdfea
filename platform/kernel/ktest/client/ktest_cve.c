/* Vision engine scenario: not yet. */
#include "ktest.h"

int ktest_cve_scenario(void) {
    return 0;
}
