// Select and SelectV2: input 1 where the condition byte is non-zero, else
// input 2. SelectV2 broadcasts extents of 1 over the four extents.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Picks each output element from one of two value operands according to a condition byte.
// do_select maps the operands and takes the element width from the output type, and the select
// template then chooses the walk by operator. The plain walk reads all operands at the same flat
// index, while the broadcasting walk computes a separate position for each input. Both check the
// room in every operand before the first write.
template <typename T>
bool select_plain(const Operand &cond, const Operand &a, const Operand &b, const Operand &out,
                  int64_t count) {
    ORVU_OP_CHECK(count >= 0 && cond.fits<uint8_t>(count) && a.fits<T>(count) && b.fits<T>(count));
    ORVU_OP_CHECK(out.fits<T>(count));
    for (int64_t i = 0; i < count; ++i) {
        out.set<T>(i, cond.get<uint8_t>(i) ? a.get<T>(i) : b.get<T>(i));
    }
    return true;
}

template <typename T>
bool select_broadcast(const Operand *in[3], const Operand &out) {
    const std::array<int32_t, 4> &so = out.tensor->shape;
    int64_t strides[3][4];
    for (int k = 0; k < 3; ++k) {
        const std::array<int32_t, 4> &s = in[k]->tensor->shape;
        // Extents that are neither equal to the output's nor 1 would walk
        // past the input's data.
        for (int d = 0; d < 4; ++d) {
            ORVU_OP_CHECK(s[d] == so[d] || s[d] == 1);
        }
        // A stride of 0 makes an extent of 1 repeat along its axis. An input of {1, 2, 1, 3} gets
        // strides {0, 3, 0, 1}, so at h = 1, c = 2 it reads element 5 for every n and w.
        strides[k][3] = s[3] == 1 ? 0 : 1;
        strides[k][2] = s[2] == 1 ? 0 : s[3];
        strides[k][1] = s[1] == 1 ? 0 : (int64_t)s[2] * s[3];
        strides[k][0] = s[0] == 1 ? 0 : (int64_t)s[1] * s[2] * s[3];
        const int64_t count = element_count(s);
        // Input 0 is the condition, with one byte per element; the other two hold elements of T.
        ORVU_OP_CHECK(count >= 0 && in[k]->fits(count, k == 0 ? 1 : (int64_t)sizeof(T)));
    }
    const int64_t count = element_count(so);
    ORVU_OP_CHECK(count >= 0 && out.fits<T>(count));
    // The output is filled in row-major order, so a running index is enough and it needs no
    // strides.
    int64_t i = 0;
    for (int64_t n = 0; n < so[0]; ++n) {
        for (int64_t h = 0; h < so[1]; ++h) {
            for (int64_t w = 0; w < so[2]; ++w) {
                for (int64_t c = 0; c < so[3]; ++c, ++i) {
                    int64_t p[3];
                    for (int k = 0; k < 3; ++k) {
                        p[k] = n * strides[k][0] + h * strides[k][1] + w * strides[k][2] + c * strides[k][3];
                    }
                    out.set<T>(i, in[0]->get<uint8_t>(p[0]) ? in[1]->get<T>(p[1]) : in[2]->get<T>(p[2]));
                }
            }
        }
    }
    return true;
}

template <typename T>
bool select(bool broadcast, const Operand &cond, const Operand &a, const Operand &b, const Operand &out) {
    if (broadcast) {
        const Operand *in[3] = {&cond, &a, &b};
        return select_broadcast<T>(in, out);
    }
    return select_plain<T>(cond, a, b, out, element_count(out.tensor->shape));
}

}  // namespace

// do_select treats whatever is not SelectV2 as the plain form, so other operator types are turned
// away here.
bool prepare_select(KernelContext &, NodeInfo &node) {
    return node.type == (int32_t)OpType::Select || node.type == (int32_t)OpType::SelectV2;
}

bool do_select(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand cond, a, b, out;
    if (!maps.input(node.inputs[0], cond) || !maps.input(node.inputs[1], a) ||
        !maps.input(node.inputs[2], b) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const bool broadcast = node.type == (int32_t)OpType::SelectV2;
    switch (out.tensor->type) {
        case DataType::Int32:
        case DataType::Float32:
            // Elements are only copied, so an unsigned type of the same width serves int32 and
            // float32 alike and keeps their bits unchanged.
            return select<uint32_t>(broadcast, cond, a, b, out);
        case DataType::Int64:
            return select<uint64_t>(broadcast, cond, a, b, out);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
