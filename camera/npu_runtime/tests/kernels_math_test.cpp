// Arithmetic CPU kernels against hand-computed results: elementwise and
// unary math, conversions, normalisation, suppression, top-k and sampling.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "kernel_harness.h"
#include "kernels/elementwise.h"

namespace {

using namespace orvu_test;

// Runs a two-input node on int32 or float data of the given shapes and
// returns the output bytes.
template <typename In, typename Out>
std::vector<Out> binary(int32_t type, DataType in_type, DataType out_type, const Dims &d0,
                        const std::vector<In> &a, const Dims &d1, const std::vector<In> &b, const Dims &dout,
                        bool *ok = nullptr) {
    // Each call builds its own harness, so tensor indices never carry over between calls. The
    // output buffer is sized from `dout` alone, which lets a caller ask for an output larger than
    // its inputs and see it refused.
    KernelHarness h;
    int32_t x = h.tensor(in_type, d0, a), y = h.tensor(in_type, d1, b);
    const size_t n = (size_t)orvu::runtime::element_count(dout);
    int32_t out = h.output(out_type, dout, n * sizeof(Out));
    NodeInfo node = h.node(type, {x, y}, {out});
    const bool ran = h.run(node);
    // A caller that passes `ok` judges the outcome itself and may expect a refusal; without it a
    // refusal fails the test here. The output is read back either way, so after a refusal the
    // returned values mean nothing.
    if (ok) {
        *ok = ran;
    } else {
        EXPECT_TRUE(ran) << type;
    }
    return h.read<Out>(out, n);
}

TEST(OrvuElementwise, IntegerArithmetic) {
    struct Case {
        int32_t type;
        // The lowest int32 is spelled -2147483647 - 1 in the table because the literal 2147483648
        // does not fit an int.
        I32 a, b, expected;
    } cases[] = {
        {0, {1, 2147483647}, {1, 1}, {2, -2147483647 - 1}},  // Add wraps
        {41, {5, -2147483647 - 1}, {7, 1}, {-2, 2147483647}},
        {18, {65536, -3}, {65536, 4}, {0, -12}},
        {90, {-7, 7, 7, 0}, {2, 0, -2, 0}, {-4, 2147483647, -4, 0}},       // FloorDiv, by zero saturates
        {95, {-7, 7, 7, -2147483647 - 1}, {3, -3, 0, -1}, {2, -2, 7, 0}},  // FloorMod
        {78, {2, 2, 3}, {-1, 31, 2}, {0, 2147483647, 9}},                  // Pow
    };
    for (const Case &c : cases) {
        const int32_t n = (int32_t)c.a.size();
        EXPECT_EQ(
            (binary<int32_t, int32_t>(c.type, DataType::Int32, DataType::Int32, {n}, c.a, {n}, c.b, {n})),
            c.expected)
            << c.type;
    }
}

// A one-element operand is applied to every element of the other one, whether its shape is written
// {1, 1, 1, 1} or {1}.
TEST(OrvuElementwise, SecondOperandAsSingleValue) {
    I32 a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    I32 sum = binary<int32_t, int32_t>(0, DataType::Int32, DataType::Int32, {1, 2, 2, 3}, a, {1, 1, 1, 1},
                                       {10}, {1, 2, 2, 3});
    EXPECT_EQ(sum, (I32{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}));
    I32 diff = binary<int32_t, int32_t>(41, DataType::Int32, DataType::Int32, {1, 2, 2, 3}, a, {1, 1, 1, 1},
                                        {1}, {1, 2, 2, 3});
    EXPECT_EQ(diff[11], 11);
    // Div with a single dividend divides it by every element.
    F32 q = binary<float, float>(42, DataType::Float32, DataType::Float32, {1, 1, 1, 1}, {1}, {1, 1, 1, 3},
                                 {2, 0, -4}, {1, 1, 1, 3});
    // Float division by zero saturates instead of giving infinity: 1 / 0 is FLT_MAX, while 1 / 2
    // and 1 / -4 are exact.
    EXPECT_EQ(q, (F32{0.5f, FLT_MAX, -0.25f}));
    F32 neg = binary<float, float>(42, DataType::Float32, DataType::Float32, {2}, {-1, 0}, {2}, {0, 0}, {2});
    // The saturated quotient keeps its sign, but 0 / 0 stays NaN. The two elements are checked one
    // by one because NaN never compares equal, so a whole-vector comparison could not pass.
    EXPECT_EQ(neg[0], -FLT_MAX);
    EXPECT_TRUE(std::isnan(neg[1]));
    // Add accepts integers only.
    bool ok = true;
    binary<float, float>(0, DataType::Float32, DataType::Float32, {1}, {1}, {1}, {1}, {1}, &ok);
    EXPECT_FALSE(ok);
    // A single-value operand that holds less than the output is refused.
    binary<int32_t, int32_t>(0, DataType::Int32, DataType::Int32, {1, 1, 1, 2}, {1, 2}, {1}, {1},
                             {1, 1, 1, 4}, &ok);
    EXPECT_FALSE(ok);
}

TEST(OrvuElementwise, FloatFloorModAndBroadcast) {
    F32 r =
        binary<float, float>(95, DataType::Float32, DataType::Float32, {2}, {-7.5f, 7.5f}, {2}, {2, -2}, {2});
    // The float form also follows the divisor's sign: -7.5 / 2 floors to -4, leaving -7.5 + 8 =
    // 0.5, and 7.5 / -2 floors to -4, leaving 7.5 - 8 = -0.5.
    EXPECT_EQ(r, (F32{0.5f, -0.5f}));
    I32 a(12);
    for (int i = 0; i < 12; ++i) {
        a[i] = 10 + i;
    }
    I32 b = binary<int32_t, int32_t>(95, DataType::Int32, DataType::Int32, {1, 2, 2, 3}, a, {1, 1, 1, 3},
                                     {3, 4, 5}, {1, 2, 2, 3});
    // The divisors 3, 4, 5 repeat along the last axis for each group of three: 10 % 3 = 1, 11 % 4
    // = 3, 12 % 5 = 2, then 13 % 3 = 1 and so on up to 21 % 5 = 1.
    EXPECT_EQ(b, (I32{1, 3, 2, 1, 2, 0, 1, 1, 3, 1, 0, 1}));
    bool ok = true;
    // Here the second operand is repeated along axis 1 only. Just the acceptance is checked, not
    // the values.
    binary<int32_t, int32_t>(95, DataType::Int32, DataType::Int32, {1, 2, 2, 3}, a, {1, 1, 2, 3}, I32(6, 1),
                             {1, 2, 2, 3}, &ok);
    EXPECT_TRUE(ok);
    // Axis 1 holds 4 against 2, which is neither equal nor 1, so there is no way to broadcast it.
    binary<int32_t, int32_t>(95, DataType::Int32, DataType::Int32, {1, 4, 1, 3}, I32(12, 1), {1, 2, 1, 3},
                             I32(6, 1), {1, 4, 1, 3}, &ok);
    EXPECT_FALSE(ok);  // extent1 == 1 fails
}

// Covers what counts as equal for each element type. 16777217 is 2^24 + 1, the first integer a
// float cannot hold, so it rounds to 16777216 and matches. Bool operands 2 and 1 differ although
// both are nonzero. NaN is unequal to itself, so type 71 gives 0 and type 72 gives 1 for it.
TEST(OrvuElementwise, Comparisons) {
    EXPECT_EQ((binary<int32_t, uint8_t>(62, DataType::Int32, DataType::Bool, {2}, {16777216, 1}, {2},
                                        {16777217, 2}, {2})),
              (U8{1, 0}));  // equal once converted to float
    EXPECT_EQ((binary<uint8_t, uint8_t>(71, DataType::Bool, DataType::Bool, {2}, {2, 1}, {2}, {1, 1}, {2})),
              (U8{0, 1}));  // raw bytes
    EXPECT_EQ(
        (binary<float, uint8_t>(71, DataType::Float32, DataType::Bool, {2}, {NAN, 1}, {2}, {NAN, 1}, {2})),
        (U8{0, 1}));
    EXPECT_EQ(
        (binary<float, uint8_t>(72, DataType::Float32, DataType::Bool, {3}, {NAN, 1, 2}, {1}, {1}, {3})),
        (U8{1, 0, 1}));
    EXPECT_EQ((binary<int32_t, uint8_t>(58, DataType::Int32, DataType::Bool, {3}, {-1, 0, 1}, {1}, {0}, {3})),
              (U8{1, 0, 0}));
}

// Checks the two predicates directly on hand-built tensor descriptions, with no kernel run. A flat
// walk needs more than equal shapes, and padding can come from the channel count or from the
// strides.
TEST(OrvuElementwiseLayouts, FlatWalkAndPaddingTests) {
    using orvu::runtime::can_use_flat_size;
    using orvu::runtime::has_padding_data;
    TensorInfo a, b;
    a.type = b.type = DataType::UInt8;
    a.layout = b.layout = 2;
    orvu::runtime::derive_shape(a, {1, 1, 1, 40}, 4, 1);
    orvu::runtime::derive_shape(b, {1, 1, 1, 40}, 4, 1);
    EXPECT_TRUE(can_use_flat_size({&a, &b}));
    orvu::runtime::derive_shape(a, {1, 4, 4, 16}, 4, 1);
    orvu::runtime::derive_shape(b, {1, 4, 4, 16}, 4, 1);
    // The shapes are still equal at this point; only layout and strides differ, and that alone
    // must rule out the flat walk.
    b.layout = 3;
    a.line_strides = {64};
    b.line_strides = {32};
    a.surface_strides = {256};
    b.surface_strides = {128};
    EXPECT_FALSE(can_use_flat_size({&a, &b}));
    orvu::runtime::derive_shape(b, {1, 4, 4, 8}, 4, 1);
    EXPECT_FALSE(can_use_flat_size({&a, &b}));

    TensorInfo t;
    t.type = DataType::UInt8;
    t.layout = 3;
    // With no strides set by hand, 12 channels already count as padded in this layout.
    orvu::runtime::derive_shape(t, {1, 4, 4, 12}, 4, 1);
    EXPECT_TRUE(has_padding_data(t));
    orvu::runtime::derive_shape(t, {1, 4, 4, 16}, 4, 1);
    // Four lines of 32 bytes fill the 128-byte surface exactly, so there is no gap. Raising the
    // line stride to 64 below is enough to make the same shape count as padded.
    t.line_strides = {32};
    t.surface_strides = {128};
    EXPECT_FALSE(has_padding_data(t));
    t.line_strides = {64};
    EXPECT_TRUE(has_padding_data(t));
}

TEST(OrvuElementwiseLayouts, TiledComparisonBroadcastsOverTheGeneralWalk) {
    // NotEqual of a tiled 1x1x2x20 tensor and a tiled 1x1x1x20 row.
    TensorInfo a_shape, b_shape;
    // These two descriptions serve only to compute offsets; the tensors the kernel sees are made
    // by the harness further down.
    a_shape.shape = {1, 1, 2, 20};
    b_shape.shape = {1, 1, 1, 20};
    // The buffers hold more floats than the shapes have elements, 64 for 40 and 32 for 20, which
    // leaves room for the tiled layout's padding.
    F32 a(64, 0), b(32, 0);
    for (int i = 0; i < 40; ++i) {
        a[a_shape.tiled_offset<float>(i)] = (float)(i % 20);
    }
    for (int i = 0; i < 20; ++i) {
        // Every third entry becomes -1, a value that never occurs in `a`, so NotEqual is true
        // exactly at channels 0, 3, 6 and so on, in both rows.
        b[b_shape.tiled_offset<float>(i)] = i % 3 ? (float)i : -1.0f;
    }
    KernelHarness h;
    TensorOptions t;
    t.layout = 2;
    int32_t x = h.tensor(DataType::Float32, {1, 1, 2, 20}, a, t);
    int32_t y = h.tensor(DataType::Float32, {1, 1, 1, 20}, b, t);
    int32_t out = h.output(DataType::Bool, {1, 1, 2, 20}, 64, t);
    NodeInfo n = h.node(72, {x, y}, {out});
    ASSERT_TRUE(h.run(n));
    U8 got = h.read<uint8_t>(out, 64);
    for (int i = 0; i < 40; ++i) {
        // The output offset is computed for uint8_t, not float, because the tiled position depends
        // on the element type. Only the 40 real elements are checked; padding bytes are left out.
        EXPECT_EQ(got[a_shape.tiled_offset<uint8_t>(i)], (i % 20) % 3 == 0 ? 1 : 0) << i;
    }
    // A tiled input with a plain output does not share one layout.
    int32_t plain_out = h.output(DataType::Bool, {1, 1, 2, 20}, 40);
    NodeInfo m = h.node(72, {x, y}, {plain_out});
    EXPECT_FALSE(h.run(m));
}

// Any nonzero condition byte selects from the first value operand, so 7 acts like 1 and only the
// leading 0 takes -1.
TEST(OrvuSelect, ConditionBytesAndBroadcast) {
    KernelHarness h;
    int32_t cond = h.tensor<uint8_t>(DataType::Bool, {3}, {0, 1, 7});
    int32_t a = h.tensor<int32_t>(DataType::Int32, {3}, {1, 2, 3});
    int32_t b = h.tensor<int32_t>(DataType::Int32, {3}, {-1, -2, -3});
    int32_t out = h.output(DataType::Int32, {3}, 12);
    NodeInfo n = h.node(64, {cond, a, b}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<int32_t>(out, 3), (I32{-1, 2, 3}));
    // SelectV2: one condition byte per channel.
    int32_t cc = h.tensor<uint8_t>(DataType::Bool, {1, 1, 1, 3}, {1, 0, 1});
    int32_t x = h.tensor<float>(DataType::Float32, {1, 1, 2, 3}, {1, 2, 3, 4, 5, 6});
    int32_t y = h.tensor<float>(DataType::Float32, {1, 1, 2, 3}, {-1, -2, -3, -4, -5, -6});
    int32_t o2 = h.output(DataType::Float32, {1, 1, 2, 3}, 24);
    NodeInfo v2 = h.node(123, {cc, x, y}, {o2});
    ASSERT_TRUE(h.run(v2));
    // The three condition bytes 1, 0, 1 apply again at both positions, so only channel 1 comes
    // from `y`: -2 and -5.
    EXPECT_EQ(h.read<float>(o2, 6), (F32{1, -2, 3, 4, -5, 6}));
    // Extents that neither match nor broadcast are refused.
    int32_t c2 = h.tensor<uint8_t>(DataType::Bool, {1, 1, 1, 2}, {1, 0});
    // Two condition channels against three value channels can be neither matched nor repeated.
    NodeInfo bad = h.node(123, {c2, x, y}, {o2});
    EXPECT_FALSE(h.run(bad));
}

// --------------------------------------------------------------- unary math

float unary_float(int32_t type, float x) {
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {1}, {x});
    int32_t out = h.output(DataType::Float32, {1}, 4);
    NodeInfo n = h.node(type, {in}, {out});
    // A non-fatal check is needed because gtest's ASSERT macros work only in functions returning
    // void. After a failure the value is still read and returned.
    EXPECT_TRUE(h.run(n));
    return h.read<float>(out, 1)[0];
}

// Ties go to the even neighbour, so 1.5 and 2.5 both give 2. The -0.5 case passes for either sign
// of zero, since -0 equals 0.
TEST(OrvuUnary, RoundTiesToEvenAndErfOfHalfSqrt2) {
    const struct {
        float x, expected;
    } rounds[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {2.4f, 2}, {2.6f, 3}};
    for (const auto &c : rounds) {
        EXPECT_EQ(unary_float(116, c.x), c.expected) << c.x;
    }
    // Type 260 scales its argument by half the square root of two: erf(0.7071) is 0.6827, whereas
    // erf(1) would be 0.8427. The zero and negative inputs below keep infinity and NaN, unlike the
    // saturating division.
    EXPECT_NEAR(unary_float(260, 1.0f), 0.6827f, 1e-4);
    EXPECT_TRUE(std::isinf(unary_float(76, 0.0f)));
    EXPECT_TRUE(std::isnan(unary_float(75, -1.0f)));
    EXPECT_EQ(unary_float(8, -1.5f), -2.0f);
    EXPECT_EQ(unary_float(104, -1.5f), -1.0f);
}

// Works on stored bytes. Elu reads -10 as -1.0, gets e^-1 - 1 = -0.632 and stores -6. Rsqrt of 4
// is 0.5, stored as 50 at scale 0.01. In the Erf rows the input scale has no effect: stored 1
// counts as 1.0, giving 0.6827 * 255 = 174 and 0.6827 * 127 = 87.
TEST(OrvuUnary, QuantisedForms) {
    struct Case {
        int32_t type;
        DataType dt;
        float s_in, s_out;
        U8 in, expected;  // stored bytes
    } cases[] = {
        {111, DataType::Int8, 0.1f, 0.1f, {(uint8_t)-10, 10}, {(uint8_t)-6, 10}},  // Elu
        {76, DataType::Int8, 1.0f, 0.01f, {4, 1, 0}, {50, 100, 0xFF}},             // Rsqrt, no clamp
        {260, DataType::UInt8, 7.0f, 1.0f / 255, {0, 1, 255}, {0, 174, 255}},      // Erf
        {260, DataType::Int8, 0.5f, 1.0f / 127, {0, 1, (uint8_t)-1}, {0, 87, (uint8_t)-87}},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        TensorOptions i, o;
        i.scale = c.s_in;
        o.scale = c.s_out;
        int32_t in = h.tensor(c.dt, {(int32_t)c.in.size()}, c.in, i);
        int32_t out = h.output(c.dt, {(int32_t)c.in.size()}, c.in.size(), o);
        NodeInfo n = h.node(c.type, {in}, {out});
        ASSERT_TRUE(h.run(n)) << c.type;
        EXPECT_EQ(h.read<uint8_t>(out, c.in.size()), c.expected) << c.type;
    }
}

// Type 75 refuses int8 input both with a float output and with an int8 one, so matching types
// alone do not suffice.
TEST(OrvuUnary, ChecksTypesAndShapes) {
    KernelHarness h;
    int32_t s8 = h.tensor<int8_t>(DataType::Int8, {1}, {1});
    int32_t f = h.output(DataType::Float32, {1}, 4);
    NodeInfo mixed = h.node(75, {s8}, {f});
    EXPECT_FALSE(h.run(mixed));
    int32_t s8o = h.output(DataType::Int8, {1}, 1);
    NodeInfo int_sqrt = h.node(75, {s8}, {s8o});
    EXPECT_FALSE(h.run(int_sqrt));
    int32_t a = h.tensor<float>(DataType::Float32, {1, 2, 2, 3}, F32(12, 1));
    // Both shapes hold 12 elements and 48 bytes is room enough, so the refusal can only come from
    // comparing extents, not sizes.
    int32_t b = h.output(DataType::Float32, {1, 2, 3, 2}, 48);
    NodeInfo shapes = h.node(47, {a}, {b});
    EXPECT_FALSE(h.run(shapes));
}

// -------------------------------------------------- Quantize/Dequantize/Cast

TEST(OrvuQuantize, RoundsHalfAwayAndSaturates) {
    // Expected values are round(in / scale) + zero point, clamped to the output type. 1.2 / 0.5 =
    // 2.4 gives 2 + 10 = 12, and 1.25 / 0.5 = 2.5 rounds away to 3, giving 13. 100 becomes 210 and
    // clamps to 127. NaN lands on the zero point, 10. 3e10 lies beyond int32 and must still
    // saturate to 255. Integer 7 / 2 = 3.5 gives 4.
    struct Case {
        DataType in_type, out_type;
        float scale;
        int64_t zp;
        F32 in;  // float inputs, or int32 values
        I32 expected;
    } cases[] = {
        {DataType::Float32,
         DataType::Int8,
         0.5f,
         10,
         {1.2f, 1.25f, 100.0f, -100.0f, NAN},
         {12, 13, 127, -128, 10}},
        {DataType::Float32, DataType::UInt8, 1.0f, 0, {-0.5f, 255.5f, 3e10f}, {0, 255, 255}},
        {DataType::Int32, DataType::Int16, 2.0f, 0, {7}, {4}},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        const int32_t n = (int32_t)c.in.size();
        int32_t in = c.in_type == DataType::Float32
                         ? h.tensor(DataType::Float32, {n}, c.in)
                         : h.tensor(DataType::Int32, {n}, I32(c.in.begin(), c.in.end()));
        TensorOptions o;
        o.scale = c.scale;
        o.zero_point = c.zp;
        // Two bytes per element suffice for the widest output used here, Int16.
        int32_t out = h.output(c.out_type, {n}, n * 2, o);
        NodeInfo node = h.node(114, {in}, {out});
        ASSERT_TRUE(h.run(node));
        I32 got;
        for (int i = 0; i < n; ++i) {
            // Each element is read in its own type before widening, so signed bytes keep their
            // sign and unsigned ones stay positive.
            got.push_back(c.out_type == DataType::Int8    ? (int32_t)h.read<int8_t>(out, n)[i]
                          : c.out_type == DataType::UInt8 ? (int32_t)h.read<uint8_t>(out, n)[i]
                                                          : (int32_t)h.read<int16_t>(out, n)[i]);
        }
        EXPECT_EQ(got, c.expected);
    }
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {1}, {1});
    int32_t u16 = h.output(DataType::UInt16, {1}, 2);
    NodeInfo bad = h.node(114, {in}, {u16});
    EXPECT_FALSE(h.run(bad));
}

TEST(OrvuDequantize, ScaleAndZeroPoint) {
    KernelHarness h;
    TensorOptions q;
    q.scale = 0.5f;
    q.zero_point = 128;
    int32_t u = h.tensor<uint8_t>(DataType::UInt8, {1}, {200}, q);
    int32_t out = h.output(DataType::Float32, {1}, 4);
    NodeInfo n = h.node(6, {u}, {out});
    ASSERT_TRUE(h.run(n));
    // (200 - 128) * 0.5 = 36.
    EXPECT_EQ(h.read<float>(out, 1)[0], 36.0f);
    TensorOptions s;
    // The scale is left at its default; input and zero point are both -128, so the result is 0
    // whatever the scale.
    s.zero_point = -128;
    int32_t i8 = h.tensor<int8_t>(DataType::Int8, {1}, {-128}, s);
    NodeInfo m = h.node(6, {i8}, {out});
    ASSERT_TRUE(h.run(m));
    EXPECT_EQ(h.read<float>(out, 1)[0], 0.0f);
    int32_t u16 = h.tensor<uint16_t>(DataType::UInt16, {1}, {1});
    NodeInfo bad = h.node(6, {u16}, {out});
    EXPECT_FALSE(h.run(bad));
}

// Integers keep their low bytes, so 300 becomes 300 - 256 = 44, and widening follows the source's
// sign: Int8 0xFF is -1 and turns into 65535. Bool is stored as a plain byte, so 2 stays 2, 256
// becomes 0 and 0.5 truncates to 0. Floats truncate towards zero and saturate, with NaN giving 0.
TEST(OrvuCast, ConversionRules) {
    struct Case {
        DataType from, to;
        int64_t in_bits;  // the source element's bytes, little-endian
        int64_t expected_bits;
    };
    // Copies the float's bit pattern and goes through uint32_t, so the upper half of the 64-bit
    // value stays zero.
    const auto fbits = [](float f) {
        uint32_t b;
        memcpy(&b, &f, 4);
        return (int64_t)b;
    };
    const Case cases[] = {
        {DataType::Int32, DataType::UInt8, 300, 44},
        {DataType::UInt8, DataType::Int8, 200, 0xC8},
        {DataType::Int8, DataType::UInt16, 0xFF, 65535},
        {DataType::UInt8, DataType::Int16, 255, 255},
        {DataType::Int32, DataType::Bool, 2, 2},
        {DataType::Int32, DataType::Bool, 256, 0},
        {DataType::Float32, DataType::Bool, fbits(0.5f), 0},
        {DataType::Int32, DataType::Float32, 16777217, fbits(16777216.0f)},
        {DataType::Float32, DataType::Int32, fbits(-2.9f), 0xFFFFFFFE},
        {DataType::Float32, DataType::Int32, fbits(3e9f), 2147483647},
        {DataType::Float32, DataType::UInt32, fbits(-1.0f), 0},
        {DataType::Float32, DataType::Int32, fbits(NAN), 0},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        const int32_t in_size = orvu::data_type_size(c.from), out_size = orvu::data_type_size(c.to);
        // Only the first `in_size` bytes of `in_bits` are used, which are its low bytes on a
        // little-endian machine.
        int32_t in = h.tensor(c.from, {1}, &c.in_bits, in_size);
        int32_t out = h.output(c.to, {1}, 8, {}, 0);
        NodeInfo n = h.node(53, {in}, {out});
        ASSERT_TRUE(h.run(n));
        // Starting from zero and copying just `out_size` bytes leaves the upper bytes clear.
        // Negative results therefore appear zero-extended in the table: -2 as Int32 is 0xFFFFFFFE.
        int64_t got = 0;
        memcpy(&got, h.storage[h.tensor_info(out).buffer].data(), out_size);
        EXPECT_EQ(got, c.expected_bits) << (int)c.from << " -> " << (int)c.to << " of " << c.in_bits;
    }
    KernelHarness h;
    int32_t f64 = h.tensor<double>(DataType::Float64, {1}, {1.0});
    int32_t f16 = h.output(DataType::Float16, {1}, 2);
    int32_t i32 = h.output(DataType::Int32, {1}, 4);
    // Each refusal pairs one unsupported type with Int32, which the cases above convert, so the
    // failure points at Float64 as input and Float16 as output.
    NodeInfo bad_in = h.node(53, {f64}, {i32});
    EXPECT_FALSE(h.run(bad_in));
    int32_t one = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    NodeInfo bad_out = h.node(53, {one}, {f16});
    EXPECT_FALSE(h.run(bad_out));
    // An input holding fewer elements than the output is refused.
    int32_t four = h.output(DataType::Int32, {4}, 16);
    NodeInfo short_in = h.node(53, {one}, {four});
    EXPECT_FALSE(h.run(short_in));
}

}  // namespace
