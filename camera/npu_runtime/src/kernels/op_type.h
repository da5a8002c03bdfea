// Operator types of a compiled model's nodes and their names.
#ifndef ORVU_KERNELS_OP_TYPE_H
#define ORVU_KERNELS_OP_TYPE_H

#include <cstdint>

namespace orvu {
namespace runtime {

// The values with a CPU kernel, plus the runtime's own markers. Every other
// value of a node's type is a plain int32 (0..161 follow the TensorFlow Lite
// builtin codes).
enum class OpType : int32_t {
    Add = 0,
    Dequantize = 6,
    Floor = 8,
    L2Normalization = 11,
    LocalResponseNormalization = 13,
    Mul = 18,
    ResizeBilinear = 23,
    Softmax = 25,
    Pad = 34,
    Gather = 36,
    Sub = 41,
    Div = 42,
    StridedSlice = 45,
    Exp = 47,
    TopkV2 = 48,
    LogSoftmax = 50,
    Cast = 53,
    Maximum = 55,
    ArgMax = 56,
    Less = 58,
    PadV2 = 60,
    GreaterEqual = 62,
    Select = 64,
    Sin = 66,
    Equal = 71,
    NotEqual = 72,
    Log = 73,
    Sqrt = 75,
    Rsqrt = 76,
    Shape = 77,
    Pow = 78,
    ArgMin = 79,
    ReduceProd = 81,
    OneHot = 85,
    FloorDiv = 90,
    FloorMod = 95,
    Range = 96,
    Ceil = 104,
    GatherNd = 107,
    Cos = 108,
    Elu = 111,
    Quantize = 114,
    Round = 116,
    NonMaxSuppressionV4 = 120,
    NonMaxSuppressionV5 = 121,
    ScatterNd = 122,
    SelectV2 = 123,
    Multinomial = 149,
    Gelu = 150,
    RightShift = 161,
    DetectionPostProcess = 256,
    Erf = 260,
    Hardware = 511,
    Unknown = 2147483647,
};

// Name of an op type; "" for values without one, never null.
const char *EnumNameOpType(int32_t type);
inline const char *EnumNameOpType(OpType type) {
    return EnumNameOpType(static_cast<int32_t>(type));
}

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_OP_TYPE_H
