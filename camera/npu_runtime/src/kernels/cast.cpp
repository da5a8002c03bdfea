// Cast: plain numeric conversion between element types, integers in two's
// complement (narrowing keeps the low bits), floats truncated toward zero.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Integers pass through int64 with the source's signedness; floats to a
// 32-bit destination saturate, to narrower ones keep the low bits of the
// saturated 64-bit value.
template <typename ToT, typename FromT>
ToT convert(FromT v) {
    // These conditions are constant per instantiation but are plain ifs, so each branch must
    // compile for every type pair, which the casts to ToT ensure. Converting an out-of-range float
    // straight to an integer is undefined in C++, hence the detour.
    if (std::is_floating_point<FromT>::value && !std::is_floating_point<ToT>::value) {
        if (std::is_same<ToT, int32_t>::value) {
            return (ToT)saturate_int32(v);
        }
        if (std::is_same<ToT, uint32_t>::value) {
            // NaN, the only value unequal to itself, gives 0, as do zero and negatives. The upper
            // bound is a double, so the comparison is exact: the float 4294967296 gives
            // UINT32_MAX.
            return v != v || v <= 0 ? (ToT)0 : v >= 4294967295.0 ? (ToT)UINT32_MAX : (ToT)(uint32_t)v;
        }
        // For a uint8_t destination 300.7 becomes 300 and then 44, and -1.5 becomes -1 and then
        // 255.
        return (ToT)saturate_int64(v);
    }
    // Bool destinations arrive here as uint8_t, so an integer 256 becomes 0, not 1.
    return (ToT)v;
}

// Checks no bounds; copyToTensor has compared count with both operands beforehand.
template <typename ToT, typename FromT>
void convert_all(const Operand &in, const Operand &out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        out.set<ToT>(i, convert<ToT>(in.get<FromT>(i)));
    }
}

// Second half of a double dispatch: do_cast fixes the source type, this switch the destination
// type.
template <typename FromT>
bool copyToTensor(const Operand &in, const Operand &out, DataType to, const std::array<int, 4> &extents) {
    const int64_t count = element_count(extents);
    ORVU_OP_CHECK(count >= 0 && in.fits<FromT>(count));
    // A type without a positive size is measured as one byte, so the check still has a valid
    // width; the switch then decides whether the type is supported.
    ORVU_OP_CHECK(out.fits(count, data_type_size(to) > 0 ? data_type_size(to) : 1));
    switch (to) {
        case DataType::UInt8:
        case DataType::Bool:
            convert_all<uint8_t, FromT>(in, out, count);
            return true;
        case DataType::Int8:
            convert_all<int8_t, FromT>(in, out, count);
            return true;
        case DataType::UInt16:
            convert_all<uint16_t, FromT>(in, out, count);
            return true;
        case DataType::Int16:
            convert_all<int16_t, FromT>(in, out, count);
            return true;
        case DataType::UInt32:
            convert_all<uint32_t, FromT>(in, out, count);
            return true;
        case DataType::Int32:
            convert_all<int32_t, FromT>(in, out, count);
            return true;
        case DataType::Int64:
            convert_all<int64_t, FromT>(in, out, count);
            return true;
        case DataType::Float32:
            convert_all<float, FromT>(in, out, count);
            return true;
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace

bool prepare_cast(KernelContext &, NodeInfo &) {
    return true;
}

bool do_cast(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!maps.input(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const TensorInfo &output_tensor = *out.tensor;
    const DataType to = output_tensor.type;
    // The element count comes from the output shape, so the input must hold at least that many
    // elements. They are paired by linear index, without broadcasting.
    const std::array<int, 4> extents = output_tensor.shape;
    switch (in.tensor->type) {
        case DataType::UInt8:
        case DataType::Bool:
            return copyToTensor<uint8_t>(in, out, to, extents);
        case DataType::Int8:
            return copyToTensor<int8_t>(in, out, to, extents);
        case DataType::UInt16:
            return copyToTensor<uint16_t>(in, out, to, extents);
        case DataType::Int16:
            return copyToTensor<int16_t>(in, out, to, extents);
        case DataType::UInt32:
            return copyToTensor<uint32_t>(in, out, to, extents);
        case DataType::Int32:
            return copyToTensor<int32_t>(in, out, to, extents);
        case DataType::Int64:
            return copyToTensor<int64_t>(in, out, to, extents);
        case DataType::Float32:
            return copyToTensor<float>(in, out, to, extents);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
