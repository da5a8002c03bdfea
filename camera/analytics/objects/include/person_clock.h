// The wall clock of the person stay check, replaceable by tests.
#pragma once

#include <ctime>

using person_clock_fn = time_t (*)();
// nullptr restores time(NULL).
void person_set_clock(person_clock_fn clock);
time_t person_now();
