// CPU operator kernels against hand-computed results: one table of cases per
// kernel, with the edge cases that decide rounding, saturation, tie-breaks,
// broadcasting and refused input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;

// ---------------------------------------------------------------- ArgMax/Min

TEST(OrvuArgMinMax, FirstExtremeAlongTheAxis) {
    // The input rows are 1 5 5 and 7 0 5. Row 0 has its maximum at columns 1 and 2 and must report
    // 1; column 2 holds 5 in both rows and must report row 0 for maximum and minimum alike. A
    // kernel that let a later equal value win would fail here.
    struct Case {
        int32_t type;  // 56 max, 79 min
        int32_t axis;
        I32 expected;
    } cases[] = {{56, 1, {1, 0}}, {79, 1, {0, 1}}, {56, 0, {1, 0, 0}}, {79, 0, {0, 1, 0}}};
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor<uint8_t>(DataType::UInt8, {2, 3}, {1, 5, 5, 7, 0, 5});
        int32_t axis = h.tensor<int32_t>(DataType::Int32, {1}, {c.axis});
        // The result is declared as a flat vector of the expected length, whatever the axis.
        int32_t out = h.output(DataType::Int32, {(int32_t)c.expected.size()}, c.expected.size() * 4);
        NodeInfo n = h.node(c.type, {in, axis}, {out});
        ASSERT_TRUE(h.run(n));
        EXPECT_EQ(h.read<int32_t>(out, c.expected.size()), c.expected) << c.type << " axis " << c.axis;
    }
}

TEST(OrvuArgMinMax, NanBoolAndWideIndices) {
    const float nan = NAN;
    // Comparisons with NaN are false, so the outcome depends on where it stands. In first place
    // nothing replaces it and both kernels report 0; in the middle it replaces nothing, so the
    // maximum of 1, NaN, 2 is at 2 and the minimum at 0.
    struct Case {
        F32 values;
        int32_t max, min;
    } cases[] = {{{nan, 1, 2}, 0, 0}, {{1, nan, 2}, 2, 0}};
    for (const Case &c : cases) {
        for (int32_t type : {56, 79}) {
            KernelHarness h;
            int32_t in = h.tensor(DataType::Float32, {3}, c.values);
            int32_t axis = h.tensor<int64_t>(DataType::Int64, {1}, {0});  // 64-bit axis
            // The index type follows the output tensor: here one 64-bit index of eight bytes,
            // elsewhere in these tests 32-bit ones.
            int32_t out = h.output(DataType::Int64, {1}, 8);
            NodeInfo n = h.node(type, {in, axis}, {out});
            ASSERT_TRUE(h.run(n));
            EXPECT_EQ(h.read<int64_t>(out, 1)[0], type == 56 ? c.max : c.min);
        }
    }
    KernelHarness h;
    // False sorts below true and the first one wins, so the maximum is at 1 and the minimum at 0.
    int32_t in = h.tensor<uint8_t>(DataType::Bool, {4}, {0, 1, 1, 0});
    int32_t axis = h.tensor<int32_t>(DataType::Int32, {1}, {0});
    int32_t out = h.output(DataType::Int32, {1}, 4);
    NodeInfo mx = h.node(56, {in, axis}, {out});
    ASSERT_TRUE(h.run(mx));
    EXPECT_EQ(h.read<int32_t>(out, 1)[0], 1);
    NodeInfo mn = h.node(79, {in, axis}, {out});
    ASSERT_TRUE(h.run(mn));
    EXPECT_EQ(h.read<int32_t>(out, 1)[0], 0);
}

TEST(OrvuArgMinMax, EdgeShapesAndAxes) {
    KernelHarness h;
    // An axis of extent 1 leaves 4 * 3 = 12 positions with a single candidate each, so the
    // expected index is 0 throughout, whatever the values.
    int32_t in = h.tensor<int32_t>(DataType::Int32, {4, 1, 3}, I32(12, 9));
    int32_t axis1 = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    int32_t out = h.output(DataType::Int32, {12}, 48);
    NodeInfo n = h.node(56, {in, axis1}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<int32_t>(out, 12), I32(12, 0));
    // An empty extent outside the axis writes nothing and succeeds.
    int32_t empty = h.tensor<int32_t>(DataType::Int32, {0, 3}, I32{});
    int32_t out2 = h.output(DataType::Int32, {1}, 4);
    NodeInfo e = h.node(56, {empty, axis1}, {out2});
    ASSERT_TRUE(h.run(e));
    // 0xAB is the byte the output buffer still holds from its creation, which shows that the
    // kernel wrote nothing.
    EXPECT_EQ(h.read<uint8_t>(out2, 1)[0], 0xAB);
    // Axes outside the dimensions (the axis is not wrapped) are refused.
    for (int32_t bad : {-1, 3, 1000}) {
        int32_t axis = h.tensor<int32_t>(DataType::Int32, {1}, {bad});
        NodeInfo b = h.node(79, {in, axis}, {out});
        EXPECT_FALSE(h.run(b)) << bad;
    }
    // The output must hold one index per position.
    int32_t small = h.output(DataType::Int32, {1}, 8);
    NodeInfo s = h.node(56, {in, axis1}, {small});
    EXPECT_FALSE(h.run(s));
}

TEST(OrvuArgMinMax, TiledInputIsReadThroughChannelGroups) {
    KernelHarness h;
    // shape 1x1x2x20 tiled: column 1 channels 0..15 at 16..31, 16..19 at 48..51.
    U8 data(64, 0);
    data[16 + 3] = 9;    // column 1, channel 3
    data[48 + 2] = 200;  // column 1, channel 18
    data[5] = 250;       // column 0, channel 5
    TensorOptions tiled;
    tiled.layout = 2;
    int32_t in = h.tensor(DataType::UInt8, {1, 1, 2, 20}, data, tiled);
    int32_t axis = h.tensor<int32_t>(DataType::Int32, {1}, {3});
    int32_t out = h.output(DataType::Int32, {1, 1, 2}, 8);
    NodeInfo n = h.node(56, {in, axis}, {out});
    ASSERT_TRUE(h.run(n));
    // Column 1 has a 9 in channel 3 and a 200 in channel 18. A kernel that looked only at the
    // first group, or read the buffer as plain rows, would not find 18.
    EXPECT_EQ(h.read<int32_t>(out, 2), (I32{5, 18}));
}

// -------------------------------------------------------------------- Gather

ParamsFn gather_params(int32_t axis, int32_t batch_dims) {
    // The values are captured by copy because the harness calls the lambda after this function has
    // returned and its parameters are gone. slice_masks and resize_flags rely on the same.
    return [=](flatbuffers::FlatBufferBuilder &fbb) {
        return lb::CreateGatherParams(fbb, axis, batch_dims).Union();
    };
}

TEST(OrvuGather, PicksRunsAlongTheAxis) {
    // The params are 0 to 11 in three rows of four. Indices 2 and 0 on axis 0 copy whole rows;
    // indices 3 and 1 on the last axis pick elements 4 * row + 3 and 4 * row + 1, in the order of
    // the indices and not of the params.
    struct Case {
        Dims indices_dims;
        I32 indices;
        int32_t axis;
        I32 expected;
    } cases[] = {
        {{2}, {2, 0}, 0, {8, 9, 10, 11, 0, 1, 2, 3}},
        {{2}, {3, 1}, -1, {3, 1, 7, 5, 11, 9}},  // -1 is the last dimension
        {{}, {1}, 0, {4, 5, 6, 7}},              // scalar index drops the axis
    };
    for (const Case &c : cases) {
        KernelHarness h;
        I32 params(12);
        for (int i = 0; i < 12; ++i) {
            params[i] = i;
        }
        int32_t p = h.tensor(DataType::Int32, {3, 4}, params);
        int32_t idx = h.tensor(DataType::Int32, c.indices_dims, c.indices);
        int32_t out = h.output(DataType::Int32, {(int32_t)c.expected.size()}, c.expected.size() * 4);
        NodeInfo n = h.node(36, {p, idx}, {out});
        ASSERT_TRUE(h.run(n, gather_params(c.axis, 0), lb::NodeParams_GatherParams));
        EXPECT_EQ(h.read<int32_t>(out, c.expected.size()), c.expected) << c.axis;
    }
}

TEST(OrvuGather, OutOfRangeIndicesAreRefused) {
    KernelHarness h;
    I32 params(12);
    for (int i = 0; i < 12; ++i) {
        params[i] = i;
    }
    int32_t p = h.tensor(DataType::Int32, {3, 4}, params);
    // The buffer starts as zeros, so elements the kernel did not reach can be told from copied
    // ones.
    int32_t out = h.output(DataType::Int32, {3}, 12, {}, 0);
    // Index 5 on axis 1 reads runs 5 and 9 from later rows, then leaves params.
    int32_t five = h.tensor<int32_t>(DataType::Int32, {1}, {5});
    NodeInfo n = h.node(36, {p, five}, {out});
    // Capturing has to start before the run, since the kernel reports the bad index on standard
    // output while it executes.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(n, gather_params(1, 0), lb::NodeParams_GatherParams));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: gather index out of bounds."),
              std::string::npos);
    // The offsets are row * 4 + 5, that is 5, 9 and 13. Only 13 lies beyond the 12 elements, so
    // the bounds test applies to the flat params and not to the axis extent, and the values copied
    // before the failure remain.
    EXPECT_EQ(h.read<int32_t>(out, 3), (I32{5, 9, 0}));
    // A negative index after valid ones leaves the output untouched.
    int32_t out2 = h.output(DataType::Int32, {2, 4}, 32, {}, 0);
    // Index 1 is a good row, yet nothing of it may appear in the output: the sign of the indices
    // is checked before the first copy, unlike the upper bound, which is found during copying.
    int32_t neg = h.tensor<int32_t>(DataType::Int32, {2}, {1, -1});
    NodeInfo m = h.node(36, {p, neg}, {out2});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(m, gather_params(0, 0), lb::NodeParams_GatherParams));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("indices_has_only_positive_elements"),
              std::string::npos);
    EXPECT_EQ(h.read<int32_t>(out2, 8), I32(8, 0));
    // int64 indices beyond the 32-bit range do not wrap into params.
    int32_t wide = h.tensor<int64_t>(DataType::Int64, {1}, {(int64_t)1 << 32});
    NodeInfo w = h.node(36, {p, wide}, {out2});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(w, gather_params(0, 0), lb::NodeParams_GatherParams));
    testing::internal::GetCapturedStdout();
    // An index type outside int32 and int64 writes nothing and succeeds.
    int32_t bytes = h.tensor<uint8_t>(DataType::UInt8, {1}, {0});
    NodeInfo u = h.node(36, {p, bytes}, {out2});
    EXPECT_TRUE(h.run(u, gather_params(0, 0), lb::NodeParams_GatherParams));
    EXPECT_EQ(h.read<int32_t>(out2, 8), I32(8, 0));
}

TEST(OrvuGather, TiledParamsUseFlatBounds) {
    // uint8 params 1x1x3x20 tiled (20 channels: not a multiple of 16), axis 2.
    TensorInfo shape_only;
    // This record serves only to call tiled_offset, which turns a flat element number into its
    // place in the tiled buffer and needs the shape for that.
    shape_only.shape = {1, 1, 3, 20};
    // Twenty channels are rounded up to 32, so three columns take 96 bytes for 60 elements; the
    // unused places stay 0.
    U8 tiled(96, 0);
    for (int i = 0; i < 60; ++i) {
        tiled[shape_only.tiled_offset<uint8_t>(i)] = (uint8_t)i;
    }
    KernelHarness h;
    TensorOptions t;
    t.layout = 2;
    int32_t p = h.tensor(DataType::UInt8, {1, 1, 3, 20}, tiled, t);
    int32_t idx = h.tensor<int32_t>(DataType::Int32, {2}, {2, 0});
    int32_t out = h.output(DataType::UInt8, {1, 1, 2, 20}, 40);
    NodeInfo n = h.node(36, {p, idx}, {out});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(h.run(n, gather_params(2, 0), lb::NodeParams_GatherParams));
    // No message may appear. The last channel of column 2 is flat element 59 but lies at 48 + 32 +
    // 3 = 83 in the buffer, so a bounds test that compared the tiled place with the 60 elements
    // would reject a good index.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Column 2 holds flat elements 40 to 59 and column 0 holds 0 to 19, in the order the indices
    // ask for them. The output is plain, so the gaps of the tiled input must not show up.
    U8 expected;
    for (int i = 40; i < 60; ++i) {
        expected.push_back((uint8_t)i);
    }
    for (int i = 0; i < 20; ++i) {
        expected.push_back((uint8_t)i);
    }
    EXPECT_EQ(h.read<uint8_t>(out, 40), expected);
}

// -------------------------------------------------------- GatherNd/ScatterNd

TEST(OrvuGatherNd, SlicesByIndexTuples) {
    KernelHarness h;
    int32_t p = h.tensor<float>(DataType::Float32, {2, 3}, {0, 1, 2, 3, 4, 5});
    // Tuples of one index name a row, so each copies three floats. The tuples of two further down
    // name single elements.
    int32_t rows = h.tensor<int32_t>(DataType::Int32, {2, 1}, {1, 0});
    int32_t out = h.output(DataType::Float32, {2, 3}, 24);
    NodeInfo n = h.node(107, {p, rows}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<float>(out, 6), (F32{3, 4, 5, 0, 1, 2}));
    // On a little-endian machine the first value holds the int32 pair 1, 2 and the second the pair
    // 0, 0. Row 1, column 2 is flat element 1 * 3 + 2 = 5. The two values supply 16 bytes, just
    // what four int32 indices take.
    int32_t cells =
        h.tensor<int64_t>(DataType::Int64, {2, 2}, {(int64_t)2 << 32 | 1, 0});  // read as int32 pairs
    int32_t out2 = h.output(DataType::Float32, {2}, 8);
    NodeInfo m = h.node(107, {p, cells}, {out2});
    ASSERT_TRUE(h.run(m));
    EXPECT_EQ(h.read<float>(out2, 2), (F32{5, 0}));  // (1, 2) and (0, 0)
    // Row 2 does not exist in a tensor of two rows: its offset, 2 * 3 = 6, is the first one past
    // the data.
    int32_t bad = h.tensor<int32_t>(DataType::Int32, {1, 2}, {2, 0});
    NodeInfo b = h.node(107, {p, bad}, {out2});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(b));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: gather_nd index out of bounds."),
              std::string::npos);
    // Params [0, 3]: stride 0 and the first slice fails the bounds test.
    int32_t empty = h.tensor<float>(DataType::Float32, {0, 3}, F32{});
    int32_t zero = h.tensor<int32_t>(DataType::Int32, {1, 1}, {0});
    NodeInfo e = h.node(107, {empty, zero}, {out2});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(e));
    testing::internal::GetCapturedStdout();
}

TEST(OrvuScatterNd, RepeatedTuplesAccumulate) {
    KernelHarness h;
    // Index 1 occurs twice, so its slot must end as 10 + 5 = 15; plain assignment would leave 5.
    int32_t idx = h.tensor<int32_t>(DataType::Int32, {3, 1}, {1, 3, 1});
    int32_t upd = h.tensor<int32_t>(DataType::Int32, {3}, {10, 20, 5});
    int32_t shape = h.tensor<int32_t>(DataType::Int32, {1}, {99});  // ignored
    int32_t out = h.output(DataType::Int32, {5}, 20);
    NodeInfo n = h.node(122, {idx, upd, shape}, {out});
    ASSERT_TRUE(h.run(n));
    // The slots that no tuple names read 0 although the buffer was not created with zeros, so the
    // kernel clears the output before it adds.
    EXPECT_EQ(h.read<int32_t>(out, 5), (I32{0, 15, 0, 20, 0}));
    int32_t bools = h.tensor<uint8_t>(DataType::Bool, {3}, {1, 1, 1});
    int32_t bout = h.output(DataType::Bool, {5}, 5);
    NodeInfo b = h.node(122, {idx, bools, shape}, {bout});
    ASSERT_TRUE(h.run(b));
    // Booleans are added as bytes, so two updates to slot 1 store 2 and not 1.
    EXPECT_EQ(h.read<uint8_t>(bout, 5), (U8{0, 2, 0, 1, 0}));
    // Out-of-range tuple: the slices before it stay, the kernel fails.
    int32_t far = h.tensor<int32_t>(DataType::Int32, {2, 1}, {0, 5});
    int32_t upd2 = h.tensor<int32_t>(DataType::Int32, {2}, {7, 8});
    NodeInfo f = h.node(122, {far, upd2, shape}, {out});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(f));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Scatter_Nd index out of bounds."),
              std::string::npos);
    // Slot 0 received 7 before index 5 was found to be outside. The 15 and 20 of the first run are
    // gone, since the output is cleared before the tuples are applied.
    EXPECT_EQ(h.read<int32_t>(out, 5), (I32{7, 0, 0, 0, 0}));
    // int64 indices with an int64 shape tensor are not supported.
    int32_t idx64 = h.tensor<int64_t>(DataType::Int64, {1, 1}, {0});
    int32_t shape64 = h.tensor<int64_t>(DataType::Int64, {1}, {5});
    NodeInfo w = h.node(122, {idx64, upd, shape64}, {out});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(w));
    // Only the first 44 characters, the length of the expected text, are compared, so the message
    // may go on after them.
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 44),
              "ERROR: Indices of type '7' are not supported");
}

TEST(OrvuGather, BatchDimensionsCountFromTheIndicesRank) {
    // The indices have rank 2, so -1 stands for 1 and both values must give the same result. With
    // one batch dimension each row of indices applies to its own row of params: index 2 in row 0
    // gives 2, and index 0 in row 1 gives 3.
    for (int32_t batch_dims : {1, -1}) {
        KernelHarness h;
        int32_t p = h.tensor<int32_t>(DataType::Int32, {2, 3}, {0, 1, 2, 3, 4, 5});
        int32_t idx = h.tensor<int32_t>(DataType::Int32, {2, 1}, {2, 0});
        int32_t out = h.output(DataType::Int32, {2, 1}, 8);
        NodeInfo n = h.node(36, {p, idx}, {out});
        ASSERT_TRUE(h.run(n, gather_params(1, batch_dims), lb::NodeParams_GatherParams));
        EXPECT_EQ(h.read<int32_t>(out, 2), (I32{2, 3})) << batch_dims;
    }
}

TEST(OrvuGatherNd, IndexDepthZeroCopiesWholeParams) {
    KernelHarness h;
    int32_t p = h.tensor<int32_t>(DataType::Int32, {2}, {4, 5});
    // Three tuples of length 0 hold no data at all, yet each one selects the whole of params,
    // which is therefore copied three times.
    int32_t idx = h.tensor<int32_t>(DataType::Int32, {3, 0}, I32{});
    int32_t out = h.output(DataType::Int32, {3, 2}, 24);
    NodeInfo n = h.node(107, {p, idx}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<int32_t>(out, 6), (I32{4, 5, 4, 5, 4, 5}));
    // ScatterNd with index depth 0 sums every slice into the first one.
    int32_t sidx = h.tensor<int32_t>(DataType::Int32, {3, 0}, I32{});
    int32_t upd = h.tensor<int32_t>(DataType::Int32, {3, 2}, {1, 2, 3, 4, 5, 6});
    int32_t shape = h.tensor<int32_t>(DataType::Int32, {1}, {2});
    int32_t sout = h.output(DataType::Int32, {2}, 8);
    NodeInfo sn = h.node(122, {sidx, upd, shape}, {sout});
    ASSERT_TRUE(h.run(sn));
    // The empty tuples all point at the start of the output, so the three updates add up there: 1
    // + 3 + 5 = 9 and 2 + 4 + 6 = 12.
    EXPECT_EQ(h.read<int32_t>(sout, 2), (I32{9, 12}));
    // Too few updates for the slices leaves the output as it was.
    int32_t few = h.tensor<int32_t>(DataType::Int32, {3}, {1, 2, 3});
    int32_t idx2 = h.tensor<int32_t>(DataType::Int32, {2, 1}, {0, 1});
    int32_t big = h.output(DataType::Int32, {2, 2}, 16, {}, 0x22);
    NodeInfo f = h.node(122, {idx2, few, shape}, {big});
    // Only the shape is altered, before the run; the buffer still holds three values. Two slices
    // of three would need six, so the kernel must compare the sizes before it reads.
    h.tensor_info(few).original_shape = {1, 3};  // slice size 3 > 3 updates / 2 slices
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.run(f));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Scatter_Nd index out of bounds"),
              std::string::npos);
    // The fill pattern survives, so this check comes before the output is cleared. A tuple out of
    // range, as in the test above, is found only after that.
    EXPECT_EQ(h.read<uint32_t>(big, 4), std::vector<uint32_t>(4, 0x22222222u));
}

// ----------------------------------------------------------------------- Pad

TEST(OrvuPad, ConstantsZeroPointsAndPaths) {
    // When constant is set, the pad value arrives as a third input to node type 60; otherwise node
    // type 34 takes only the input and the paddings and pads with the value implied by the type
    // and the zero point of the output.
    struct Case {
        DataType type;
        bool constant;
        float value;
        int64_t zero_point;
        float expected_pad;
    } cases[] = {
        {DataType::Float32, true, 1.5f, 0, 1.5f},  // general path
        {DataType::Float32, true, 0.0f, 0, 0.0f},  // image-style path
        {DataType::UInt8, false, 0, 128, 128},     // zero point of the output
        {DataType::Int32, false, 0, 128, 0},       // 32-bit data pad with 0
        {DataType::Int8, false, 0, -3, -3},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        const int32_t esize = orvu::data_type_size(c.type);
        // The four elements 1 to 4 are laid out as bytes because the element width is known only
        // at run time; memcpy puts the wider values in without casting the pointer.
        std::vector<uint8_t> raw(4 * esize);
        for (int i = 0; i < 4; ++i) {
            if (c.type == DataType::Float32) {
                float v = (float)(i + 1);
                memcpy(&raw[i * 4], &v, 4);
            } else if (c.type == DataType::Int32) {
                int32_t v = i + 1;
                memcpy(&raw[i * 4], &v, 4);
            } else {
                raw[i] = (uint8_t)(i + 1);
            }
        }
        int32_t in = h.tensor(c.type, {1, 2, 2, 1}, raw.data(), raw.size());
        // Each pair gives the padding before and after one dimension. Height and width get 1 on
        // both sides, so 2x2 becomes 4x4, while batch and channels stay as they are.
        int32_t pads = h.tensor<int32_t>(DataType::Int32, {4, 2}, {0, 0, 1, 1, 1, 1, 0, 0});
        TensorOptions o;
        o.zero_point = c.zero_point;
        int32_t out = h.output(c.type, {1, 4, 4, 1}, 16 * esize, o);
        std::vector<int32_t> inputs = {in, pads};
        if (c.constant) {
            // The value is stored as a float, which fits because the constant cases above are
            // Float32. A constant case of another type would have to store its value in that type.
            inputs.push_back(h.tensor<float>(c.type, {1}, {c.value}));
        }
        NodeInfo n = h.node(c.constant ? 60 : 34, inputs, {out});
        ASSERT_TRUE(h.run(n)) << (int)c.type;
        std::vector<float> got(16);
        for (int i = 0; i < 16; ++i) {
            const uint8_t *b = h.storage[h.tensor_info(out).buffer].data() + i * esize;
            got[i] = c.type == DataType::Float32 ? *reinterpret_cast<const float *>(b)
                     : c.type == DataType::Int32 ? (float)*reinterpret_cast<const int32_t *>(b)
                     : c.type == DataType::Int8  ? (float)(int8_t)*b
                                                 : (float)*b;
        }
        const float p = c.expected_pad;
        // The input has to land in the middle, at places 5, 6, 9 and 10 of the 4x4 result, with
        // the padding value all around it.
        EXPECT_EQ(got, (F32{p, p, p, p, p, 1, 2, p, p, 3, 4, p, p, p, p, p})) << (int)c.type;
    }
}

TEST(OrvuPad, NegativeZeroConstantWritesPositiveZero) {
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {1, 1, 1, 1}, {5});
    // One row is added before the data and none after, so the padding is the first element and the
    // 5 the second.
    int32_t pads = h.tensor<int32_t>(DataType::Int32, {4, 2}, {0, 0, 1, 0, 0, 0, 0, 0});
    int32_t value = h.tensor<float>(DataType::Float32, {1}, {-0.0f});
    int32_t out = h.output(DataType::Float32, {1, 2, 1, 1}, 8);
    NodeInfo n = h.node(60, {in, pads, value}, {out});
    ASSERT_TRUE(h.run(n));
    // The bits are compared because -0.0f == 0.0f holds for floats and would hide the sign.
    // 0x40a00000 is 5.0f.
    EXPECT_EQ(h.read<uint32_t>(out, 2), (std::vector<uint32_t>{0u, 0x40a00000u}));
}

TEST(OrvuPad, RefusedShapesAndPaddings) {
    // Each row breaks one rule and keeps the rest in order, so that the refusal has a single
    // cause. With padding -1 and 1 the output of 2 does match 2 - 1 + 1, which leaves the sign as
    // the reason; in the last row 2 + 1 + 1 is 4 and not 5.
    struct Case {
        Dims in_dims, pad_dims, out_dims;
        I32 pads;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, {6, 2}, {1, 1, 1, 1, 1, 1}, I32(12, 0)},  // rank 6
        {{2}, {1, 2}, {2}, {-1, 1}},                                   // negative padding
        {{2}, {2}, {4}, {1, 1}},                                       // paddings of rank 1
        {{2}, {1, 2}, {5}, {1, 1}},                                    // output does not match
    };
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor<float>(DataType::Float32, c.in_dims, F32(2, 1));
        int32_t pads = h.tensor(DataType::Int32, c.pad_dims, c.pads);
        // 64 bytes are enough for any of these outputs, so a short buffer cannot be what gets the
        // node refused.
        int32_t out = h.output(DataType::Float32, c.out_dims, 64);
        NodeInfo n = h.node(34, {in, pads}, {out});
        EXPECT_FALSE(h.run(n));
    }
}

// -------------------------------------------------------------- StridedSlice

ParamsFn slice_masks(int32_t begin, int32_t end, int32_t ellipsis, int32_t new_axis, int32_t shrink) {
    // The masks are bit sets over the entries of begin, end and strides: a shrink mask of 1
    // concerns entry 0, so the dimension it slices is dropped from the result.
    return [=](flatbuffers::FlatBufferBuilder &fbb) {
        return lb::CreateStridedSliceParams(fbb, begin, end, ellipsis, new_axis, shrink).Union();
    };
}

TEST(OrvuStridedSlice, DynamicOutputsTakeTheSliceShape) {
    // Begin -1 and end -6 on five elements mean 4 and -1, so a stride of -1 walks down to element
    // 0. Range 1 to 1 is empty: no elements come out and the recorded shape is only {2}. A new
    // axis inserts an extent of 1 and uses up its entry, so the input dimension is taken whole.
    // Stride 2 over five elements gives three, rounding up.
    struct Case {
        Dims in_dims;
        I32 begin, end, strides;
        int32_t new_axis, shrink;
        I32 expected;
        Dims expected_dims;
    } cases[] = {
        {{5}, {1}, {4}, {1}, 0, 0, {1, 2, 3}, {3}},
        {{5}, {-1}, {-6}, {-1}, 0, 0, {4, 3, 2, 1, 0}, {5}},
        {{3, 4}, {1, 0}, {2, 4}, {1, 1}, 0, 1, {4, 5, 6, 7}, {4}},
        {{2, 3}, {0, 1}, {2, 1}, {1, 1}, 0, 0, {}, {2}},
        {{3}, {0}, {0}, {1}, 1, 0, {0, 1, 2}, {1, 3}},
        {{5}, {0}, {5}, {2}, 0, 0, {0, 2, 4}, {3}},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        I32 data(12);
        for (int i = 0; i < 12; ++i) {
            data[i] = i;
        }
        // The values are cut to what the input shape holds, for example five for {5}.
        data.resize(orvu::runtime::element_count(c.in_dims));
        int32_t in = h.tensor(DataType::Int32, c.in_dims, data);
        int32_t b = h.tensor(DataType::Int32, {(int32_t)c.begin.size()}, c.begin);
        int32_t e = h.tensor(DataType::Int32, {(int32_t)c.end.size()}, c.end);
        int32_t s = h.tensor(DataType::Int32, {(int32_t)c.strides.size()}, c.strides);
        TensorOptions dyn;
        // A dynamic output has no shape beforehand, as the -1 shows. The kernel must store the one
        // it works out in the record, and the last check reads it from there.
        dyn.dynamic = true;
        int32_t out = h.output(DataType::Int32, {-1}, 64, dyn);
        NodeInfo n = h.node(45, {in, b, e, s}, {out});
        ASSERT_TRUE(h.run(n, slice_masks(0, 0, 0, c.new_axis, c.shrink), lb::NodeParams_StridedSliceParams));
        EXPECT_EQ(h.read<int32_t>(out, c.expected.size()), c.expected);
        EXPECT_EQ(h.tensor_info(out).original_shape, c.expected_dims);
    }
}

TEST(OrvuStridedSlice, OutputRecordIsRewrittenAndBadSlicesRefused) {
    KernelHarness h;
    int32_t in = h.tensor<int32_t>(DataType::Int32, {5}, {0, 1, 2, 3, 4});
    int32_t b = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    int32_t e = h.tensor<int32_t>(DataType::Int32, {1}, {4});
    int32_t s = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    TensorOptions dyn;
    dyn.dynamic = true;
    int32_t out = h.output(DataType::Int32, {-1}, 64, dyn);
    NodeInfo n = h.node(45, {in, b, e, s}, {out});
    ASSERT_TRUE(h.run(n, slice_masks(0, 0, 0, 0, 0), lb::NodeParams_StridedSliceParams));
    const TensorInfo &t = h.tensor_info(out);
    // The slice from 1 to 4 has three elements, and its single dimension is filled up with leading
    // ones to four. The strides count bytes: a line is 3 * 4 = 12, and with the outer extents at 1
    // the surface and cube strides are the same.
    EXPECT_EQ(t.shape, (std::array<int32_t, 4>{1, 1, 1, 3}));
    EXPECT_EQ(t.line_strides[0], 12);
    EXPECT_EQ(t.surface_strides[0], 12);
    EXPECT_EQ(t.cube_strides[0], 12);
    // A stride of 0 would not move on from the first element, so it has no valid element count.
    int32_t zero = h.tensor<int32_t>(DataType::Int32, {1}, {0});
    NodeInfo z = h.node(45, {in, b, e, zero}, {out});
    EXPECT_FALSE(h.run(z, slice_masks(0, 0, 0, 0, 0), lb::NodeParams_StridedSliceParams));
    // Five dimensions and one added axis exceed what the kernel slices.
    int32_t in5 = h.tensor<int32_t>(DataType::Int32, {1, 1, 1, 1, 1}, {7});
    int32_t b5 = h.tensor<int32_t>(DataType::Int32, {5}, I32(5, 0));
    int32_t e5 = h.tensor<int32_t>(DataType::Int32, {5}, I32(5, 1));
    int32_t s5 = h.tensor<int32_t>(DataType::Int32, {5}, I32(5, 1));
    NodeInfo six = h.node(45, {in5, b5, e5, s5}, {out});
    EXPECT_FALSE(h.run(six, slice_masks(0, 0, 0, 1, 0), lb::NodeParams_StridedSliceParams));
    // A static output too small for the slice is refused, not overrun.
    int32_t small = h.output(DataType::Int32, {2}, 8);
    NodeInfo st = h.node(45, {in, b, e, s}, {small});
    EXPECT_FALSE(h.run(st, slice_masks(0, 0, 0, 0, 0), lb::NodeParams_StridedSliceParams));
}

// ------------------------------------------------- ResizeBilinear/Shape/Range

ParamsFn resize_flags(bool align, bool half) {
    return [=](flatbuffers::FlatBufferBuilder &fbb) {
        return lb::CreateResizeBilinearParams(fbb, align, half).Union();
    };
}

TEST(OrvuResizeBilinear, FloatUpscaleByTwo) {
    // Going from 2 to 4 pixels, the default samples position x / 2, that is 0, 0.5, 1 and 1.5.
    // Aligned corners give x / 3. Half-pixel centres give (x + 0.5) / 2 - 0.5, that is -0.25,
    // 0.25, 0.75 and 1.25. Positions beyond the edge take the edge pixel, and the rows follow the
    // same rule, so row 3 is row 0 plus 2.
    struct Case {
        bool align, half;
        F32 row0, row3;
    } cases[] = {
        {false, false, {0, 0.5f, 1, 1}, {2, 2.5f, 3, 3}},
        {true, false, {0, 1.0f / 3, 2.0f / 3, 1}, {2, 2 + 1.0f / 3, 2 + 2.0f / 3, 3}},
        {false, true, {0, 0.25f, 0.75f, 1}, {2, 2.25f, 2.75f, 3}},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor<float>(DataType::Float32, {1, 2, 2, 1}, {0, 1, 2, 3});
        int32_t out = h.output(DataType::Float32, {1, 4, 4, 1}, 64);
        NodeInfo n = h.node(23, {in}, {out});
        ASSERT_TRUE(h.run(n, resize_flags(c.align, c.half), lb::NodeParams_ResizeBilinearParams));
        F32 got = h.read<float>(out, 16);
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(got[x], c.row0[x], 1e-6) << c.align << c.half << " x " << x;
            // Row 3 starts at element 12 of the 4x4 result.
            EXPECT_NEAR(got[12 + x], c.row3[x], 1e-6) << c.align << c.half << " x " << x;
        }
    }
}

TEST(OrvuResizeBilinear, QuantisedRounding) {
    KernelHarness h;
    // uint8: halfway between 2 and 3 rounds up; int8 rounds half away from zero.
    int32_t u = h.tensor<uint8_t>(DataType::UInt8, {1, 1, 2, 1}, {2, 3});
    int32_t uo = h.output(DataType::UInt8, {1, 1, 4, 1}, 4);
    NodeInfo un = h.node(23, {u}, {uo});
    ASSERT_TRUE(h.run(un, resize_flags(false, false), lb::NodeParams_ResizeBilinearParams));
    EXPECT_EQ(h.read<uint8_t>(uo, 4), (U8{2, 3, 3, 3}));  // 2, 2.5, 3, 3
    // The sample between -1 and -2 is -1.5. Rounding half up, as the uint8 case does, would give
    // -1, so this input tells the two rules apart.
    int32_t s = h.tensor<int8_t>(DataType::Int8, {1, 1, 2, 1}, {-1, -2});
    int32_t so = h.output(DataType::Int8, {1, 1, 4, 1}, 4);
    NodeInfo sn = h.node(23, {s}, {so});
    ASSERT_TRUE(h.run(sn, resize_flags(false, false), lb::NodeParams_ResizeBilinearParams));
    EXPECT_EQ(h.read<int8_t>(so, 4), (S8{-1, -2, -2, -2}));  // -1, -1.5 -> -2
    // Input and output must have the same type: uint8 pixels are not converted to int8 on the way.
    int32_t mixed = h.output(DataType::Int8, {1, 1, 4, 1}, 4);
    NodeInfo m = h.node(23, {u}, {mixed});
    EXPECT_FALSE(h.run(m, resize_flags(false, false), lb::NodeParams_ResizeBilinearParams));
}

TEST(OrvuShapeAndRange, DimensionsAndSequences) {
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {2, 3, 4}, F32(24, 0));
    // The dimensions are written at the width of the output tensor, here three int64 values in 24
    // bytes.
    int32_t out = h.output(DataType::Int64, {3}, 24);
    NodeInfo n = h.node(77, {in}, {out});
    ASSERT_TRUE(h.run(
        n, [](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateShapeParams(fbb).Union(); },
        lb::NodeParams_ShapeParams));
    EXPECT_EQ(h.read<int64_t>(out, 3), (std::vector<int64_t>{2, 3, 4}));

    // The count is the span divided by the step, rounded up, without regard to sign: 0 to 5 by 2
    // gives three values, and 0 to 5 by -1 gives five, which then run downwards away from the
    // limit. An integer step of 0 gives none and still succeeds.
    struct Case {
        int32_t start, limit, delta;
        I32 expected;
    } cases[] = {{0, 5, 2, {0, 2, 4}}, {5, 0, -2, {5, 3, 1}}, {0, 5, 0, {}}, {0, 5, -1, {0, -1, -2, -3, -4}}};
    for (const Case &c : cases) {
        int32_t s = h.tensor<int32_t>(DataType::Int32, {}, {c.start});
        int32_t l = h.tensor<int32_t>(DataType::Int32, {}, {c.limit});
        int32_t d = h.tensor<int32_t>(DataType::Int32, {}, {c.delta});
        int32_t o = h.output(DataType::Int32, {8}, 32, {}, 0x11);
        NodeInfo r = h.node(96, {s, l, d}, {o});
        ASSERT_TRUE(h.run(r));
        // One element more than expected is read, and it must still hold the 0x11 fill. The output
        // has eight places and the longest case uses five, so this extra one exists in each case.
        I32 got = h.read<int32_t>(o, c.expected.size() + 1);
        EXPECT_EQ(I32(got.begin(), got.end() - 1), c.expected);
        EXPECT_EQ(got.back(), 0x11111111);  // nothing past the count
    }
    int32_t fs = h.tensor<float>(DataType::Float32, {}, {0});
    int32_t fl = h.tensor<float>(DataType::Float32, {}, {1});
    int32_t fd = h.tensor<float>(DataType::Float32, {}, {0.3f});
    int32_t fo = h.output(DataType::Float32, {4}, 16);
    NodeInfo fr = h.node(96, {fs, fl, fd}, {fo});
    ASSERT_TRUE(h.run(fr));
    // The count is 1 / 0.3 rounded up, so 4. The comparison is exact, and the expected values are
    // repeated sums because the kernel adds the step each time; start + i * delta can round
    // differently.
    EXPECT_EQ(h.read<float>(fo, 4), (F32{0, 0.3f, 0.3f + 0.3f, 0.3f + 0.3f + 0.3f}));
    // A count the output cannot hold is refused.
    int32_t big = h.tensor<int32_t>(DataType::Int32, {}, {1000});
    int32_t one = h.tensor<int32_t>(DataType::Int32, {}, {1});
    int32_t zero = h.tensor<int32_t>(DataType::Int32, {}, {0});
    // The sequence from 0 to 1000 would need a thousand places, and this output has four.
    int32_t small = h.output(DataType::Int32, {4}, 16);
    NodeInfo over = h.node(96, {zero, big, one}, {small});
    EXPECT_FALSE(h.run(over));
    int32_t fzero = h.tensor<float>(DataType::Float32, {}, {0});
    // Unlike the integer case above, which gives an empty result, a float step of 0 makes the node
    // fail.
    NodeInfo inf = h.node(96, {fs, fl, fzero}, {fo});
    EXPECT_FALSE(h.run(inf));  // delta 0: an endless sequence
}

}  // namespace
