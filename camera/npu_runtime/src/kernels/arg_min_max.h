// ArgMax and ArgMin: one design, differing only in the comparison.
#ifndef ORVU_KERNELS_ARG_MIN_MAX_H
#define ORVU_KERNELS_ARG_MIN_MAX_H

#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

// Writes, for every position outside the axis, the index along the axis of
// the first extreme element (strictly greater for max, smaller for min).
bool run_arg_min_max(OpMappings &maps, const NodeInfo &node, bool is_max);

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_ARG_MIN_MAX_H
