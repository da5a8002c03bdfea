// FloorMod: remainder with the sign of the divisor; inputs are read from
// their model buffers. Shapes that differ broadcast extents of 1.
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

namespace {

// Computes an elementwise remainder for int32, int64 and float tensors with four-extent shapes.
// do_floor_mod maps the operands, picks the element type from the output and hands over to
// floor_mod_all, which walks equal shapes with one index and sends the others to
// FloorModBroadcast. Both loops end in the floor_mod overload for that type. Shapes and sizes are
// checked ahead of the loops, so a node refused there has had no element written.
int32_t floor_mod(int32_t a, int32_t b) {
    if (b == 0) {
        return a;
    }
    // Every integer divides by -1 without remainder, and the shortcut matters for INT32_MIN, whose
    // quotient by -1 does not fit int32 and makes % undefined.
    if (b == -1) {
        return 0;
    }
    int32_t r = a % b;
    // C++ gives r the sign of a, so a nonzero r whose sign differs from b moves by one divisor: -7
    // by 3 gives -1, then 2, while 7 by -3 gives 1, then -2.
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

int64_t floor_mod(int64_t a, int64_t b) {
    // A zero divisor leaves the dividend, as for int32.
    if (b == 0) {
        return a;
    }
    if (b == -1) {
        return 0;
    }
    int64_t r = a % b;
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

float floor_mod(float a, float b) {
    float r = fmodf(a, b);
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

template <typename T>
bool FloorModBroadcast(const std::array<int32_t, 4> &s0, const std::array<int32_t, 4> &s1,
                       const std::array<int32_t, 4> &so, const Operand &in0, const Operand &in1,
                       const Operand &out) {
    int64_t st0[4] = {(int64_t)s0[1] * s0[2] * s0[3], (int64_t)s0[2] * s0[3], s0[3], 1};
    int64_t st1[4] = {(int64_t)s1[1] * s1[2] * s1[3], (int64_t)s1[2] * s1[3], s1[3], 1};
    for (int k = 0; k < 4; ++k) {
        const int32_t extent0 = s0[k], extent1 = s1[k];
        if (extent0 == extent1) {
            ORVU_OP_CHECK(so[k] == extent0);
            continue;
        }
        // A zero stride repeats the single slice along this axis: s0 {2,1,1,3} starts with strides
        // {3,3,3,1} and, against s1 {2,4,5,3}, ends with {3,0,0,1}.
        if (extent0 == 1) {
            st0[k] = 0;
            ORVU_OP_CHECK(so[k] == extent1);
        } else {
            ORVU_OP_CHECK(extent1 == 1);
            st1[k] = 0;
            ORVU_OP_CHECK(so[k] == extent0);
        }
    }
    const int64_t count = element_count(so);
    ORVU_OP_CHECK(count >= 0 && out.fits<T>(count));
    ORVU_OP_CHECK(in0.fits<T>(element_count(s0)) && in1.fits<T>(element_count(s1)));
    int64_t i = 0;
    for (int64_t n = 0; n < so[0]; ++n) {
        for (int64_t h = 0; h < so[1]; ++h) {
            for (int64_t w = 0; w < so[2]; ++w) {
                for (int64_t c = 0; c < so[3]; ++c, ++i) {
                    const int64_t p0 = n * st0[0] + h * st0[1] + w * st0[2] + c * st0[3];
                    const int64_t p1 = n * st1[0] + h * st1[1] + w * st1[2] + c * st1[3];
                    out.set<T>(i, floor_mod(in0.get<T>(p0), in1.get<T>(p1)));
                }
            }
        }
    }
    return true;
}

template <typename T>
bool floor_mod_all(const BinaryOperands &b) {
    if (!b.same) {
        return FloorModBroadcast<T>(b.in0.tensor->shape, b.in1.tensor->shape, b.out.tensor->shape, b.in0,
                                    b.in1, b.out);
    }
    ORVU_OP_CHECK(b.count >= 0 && b.in0.fits<T>(b.count) && b.in1.fits<T>(b.count) && b.out.fits<T>(b.count));
    for (int64_t i = 0; i < b.count; ++i) {
        b.out.set<T>(i, floor_mod(b.in0.get<T>(i), b.in1.get<T>(i)));
    }
    return true;
}

}  // namespace

bool prepare_floor_mod(KernelContext &, NodeInfo &) {
    return true;
}

bool do_floor_mod(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    // The operator table lists FloorMod with counts of 0, so the kernel has to check them itself
    // before the operands are mapped.
    ORVU_OP_CHECK(node.inputs.size() == 2);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    OpMappings maps(ctx, invoke);
    BinaryOperands b;
    if (!map_binary(maps, node, true, b)) {
        return false;
    }
    switch (b.out.tensor->type) {
        case DataType::Int32:
            return floor_mod_all<int32_t>(b);
        case DataType::Int64:
            return floor_mod_all<int64_t>(b);
        case DataType::Float32:
            return floor_mod_all<float>(b);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
