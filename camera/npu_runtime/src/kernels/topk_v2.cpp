// TopKV2: the k largest values of each row along the channel extent with
// their positions; equal values keep increasing position.
#include <algorithm>
#include <numeric>
#include <vector>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Finds the largest k entries of each row, a row being one run along the last extent. do_topk_v2
// maps the operands, reads k from the first element of the second input and chooses the element
// type from the values output. topk then copies one row at a time into a scratch vector, orders a
// list of positions by it and writes positions and values side by side.
template <typename T>
bool topk(const Operand &in, const Operand &values, const Operand &indices, int64_t rows, int64_t row_size,
          int64_t k) {
    const int64_t n = std::min(k, row_size);
    ORVU_OP_CHECK(in.fits<T>(rows * row_size));
    // Output rows start k elements apart but only n of them are filled, so the last row may end
    // early: 2 rows with k 5 and row_size 3 need 5 + 3 = 8 elements.
    const int64_t written = rows == 0 ? 0 : (rows - 1) * k + n;
    ORVU_OP_CHECK(values.fits<T>(written) && indices.fits<int32_t>(written));
    std::vector<int32_t> order(row_size);
    std::vector<T> v(row_size);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t i = 0; i < row_size; ++i) {
            v[i] = in.get<T>(r * row_size + i);
        }
        std::iota(order.begin(), order.end(), 0);
        // partial_sort is not stable, so the comparison falls back on position for ties: the row
        // 7, 9, 9 with n 2 gives positions 1, 2.
        std::partial_sort(order.begin(), order.begin() + n, order.end(), [&v](int32_t a, int32_t b) {
            return v[a] > v[b] || (!(v[b] > v[a]) && !(v[a] > v[b]) && a < b);
        });
        for (int64_t j = 0; j < n; ++j) {
            indices.set<int32_t>(r * k + j, order[j]);
            values.set<T>(r * k + j, v[order[j]]);
        }
    }
    return true;
}

}  // namespace

bool prepare_topk_v2(KernelContext &, NodeInfo &) {
    return true;
}

bool do_topk_v2(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, k_op, values, indices;
    if (!maps.input(node.inputs[0], in) || !maps.input(node.inputs[1], k_op) ||
        !maps.output(node.outputs[0], values) || !maps.output(node.outputs[1], indices)) {
        return false;
    }
    ORVU_OP_CHECK(k_op.fits<int32_t>(1));
    const int64_t k = k_op.get<int32_t>(0);
    ORVU_OP_CHECK(k >= 0);
    const std::array<int32_t, 4> &s = in.tensor->shape;
    ORVU_OP_CHECK(element_count(s) >= 0);
    // The cast on the first factor makes the whole product 64-bit.
    const int64_t row_size = s[3], rows = (int64_t)s[0] * s[1] * s[2];
    // Nothing is written for k 0, so the element type is not examined.
    if (k == 0) {
        return true;
    }
    switch (values.tensor->type) {
        case DataType::UInt8:
            return topk<uint8_t>(in, values, indices, rows, row_size, k);
        case DataType::Int8:
            return topk<int8_t>(in, values, indices, rows, row_size, k);
        case DataType::Int32:
            return topk<int32_t>(in, values, indices, rows, row_size, k);
        case DataType::Int64:
            return topk<int64_t>(in, values, indices, rows, row_size, k);
        case DataType::Float32:
            return topk<float>(in, values, indices, rows, row_size, k);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
