// The seam behind get_perf_count: tests that follow a stage through seconds
// of track age install their own clock instead of sleeping.
#pragma once

#include <cstdint>

// A source of nanoseconds for get_perf_count; null restores CLOCK_MONOTONIC.
// Not for the camera's own code: one process-wide source, set while no stage
// runs.
using perf_clock_source = int64_t (*)();
void set_perf_clock_source(perf_clock_source source);
