// The vectors along one of the four extents that Softmax and LogSoftmax
// normalise, and the checks both kernels make on their operands.
#ifndef ORVU_KERNELS_SOFTMAX_VECTORS_H
#define ORVU_KERNELS_SOFTMAX_VECTORS_H

#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

struct AxisVectors {
    int64_t outer = 0, len = 0, inner = 0;
    // Flat index of element j of vector v (v = o * inner + i).
    int64_t flat(int64_t v, int64_t j) const { return (v / inner) * len * inner + v % inner + j * inner; }
    int64_t count() const { return outer * inner; }
};

// Vectors of the output's four extents along axis 0..3; false for a
// negative extent.
bool axis_vectors(const std::array<int32_t, 4> &shape, int32_t axis, AxisVectors *v);

// The four common checks, the mappings and the room for every element.
bool map_normalised(OpMappings &maps, const NodeInfo &node, Operand &in, Operand &out);

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_SOFTMAX_VECTORS_H
