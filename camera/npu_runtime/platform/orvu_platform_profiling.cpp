// Decoder of the accelerator's per-task profiling block.
#include "orvu_platform.h"

extern "C" int orvu_platform_parse_profiling_data(uint32_t hw_version, const void *block, uint32_t block_size,
                                                  const void *tasks, int32_t task_count,
                                                  orvu_platform_layer_profile *layers, uint32_t layers_size,
                                                  orvu_platform_profiling_totals *totals) {
    (void)hw_version;
    (void)block;
    (void)block_size;
    (void)tasks;
    (void)layers_size;
    *totals = {};
    if (!layers && task_count > 0) {
        return -1;
    }
    // The counter decoding comes with the profiling reports; until then no
    // block is read and the read reports failure.
    return -1;
}
