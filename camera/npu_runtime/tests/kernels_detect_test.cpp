// Normalisation, suppression, selection and sampling kernels against
// hand-computed results.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <set>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;

// The axis and beta are captured by value because the builder function runs later, inside prepare,
// after this call has returned. Union() drops the table's type, so callers pass the matching
// NodeParams kind beside it.
ParamsFn softmax_params(float beta, int32_t axis) {
    return
        [=](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateSoftmaxParams(fbb, beta, axis).Union(); };
}

// Both cases must come out uniform: four equal inputs share one exponential, and beta 0 turns each
// exponent into 0 whatever the input. Each probability is then 1/4, which at output scale 1/256 is
// stored as 64.
TEST(OrvuSoftmax, QuantisedTableForms) {
    struct Case {
        float beta;
        U8 in;
        U8 expected;
    } cases[] = {{1.0f, {7, 7, 7, 7}, {64, 64, 64, 64}}, {0.0f, {0, 50, 100, 255}, {64, 64, 64, 64}}};
    for (const Case &c : cases) {
        KernelHarness h;
        TensorOptions i, o;
        i.scale = 0.1f;
        o.scale = 1.0f / 256;
        int32_t in = h.tensor(DataType::UInt8, {1, 4}, c.in, i);
        int32_t out = h.output(DataType::UInt8, {1, 4}, 4, o);
        NodeInfo n = h.node(25, {in}, {out});
        ASSERT_TRUE(h.run(n, softmax_params(c.beta, 1), lb::NodeParams_SoftmaxParams));
        // The harness right-aligns dims into N, H, W, C, so {1, 4} becomes {1, 1, 1, 4} and the
        // model's axis 1 moves up by 4 - 2 to 3. Preparation has to shift the axis the same way.
        EXPECT_EQ(n.op_params.softmax.axis, 3);  // rank 2, axis 1 is the channel extent
        // One entry for each value an 8-bit input can take.
        EXPECT_EQ(n.lookup_table.size(), 256u);
        EXPECT_EQ(h.read<uint8_t>(out, 4), c.expected);
    }
}

// exp(-1000) underflows to 0 in float, yet the smaller probability must be FLT_MIN, so a later
// logarithm or division still has a non-zero operand. The larger one stays exactly 1.
TEST(OrvuSoftmax, FloatNeverWritesZero) {
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {1, 1, 1, 2}, {0, -1000});
    int32_t out = h.output(DataType::Float32, {1, 1, 1, 2}, 8);
    NodeInfo n = h.node(25, {in}, {out});
    ASSERT_TRUE(h.run(n, softmax_params(1.0f, 3), lb::NodeParams_SoftmaxParams));
    EXPECT_EQ(h.read<float>(out, 2), (F32{1.0f, FLT_MIN}));
    // Along axis 1 of a tensor with N = 2, each batch element on its own.
    int32_t in2 = h.tensor<float>(DataType::Float32, {2, 2, 1, 1}, {0, 0, 1, 1});
    // With axis 1 each batch element holds one pair, {0, 0} and {1, 1}, and each pair gives 0.5
    // twice. Normalising over all four values would give about 0.13 and 0.37 instead, and
    // normalising over N about 0.27 and 0.73, so the expected values tell these apart.
    int32_t out2 = h.output(DataType::Float32, {2, 2, 1, 1}, 16);
    NodeInfo m = h.node(25, {in2}, {out2});
    ASSERT_TRUE(h.run(m, softmax_params(1.0f, 1), lb::NodeParams_SoftmaxParams));
    EXPECT_EQ(h.read<float>(out2, 4), (F32{0.5f, 0.5f, 0.5f, 0.5f}));
}

// Each node breaks one condition: a negative axis, a 32-bit integer type, input and output shapes
// that differ although both hold six elements, and a missing scale. The first three go through
// run, which is false when either preparing or running refuses, so they don't fix which step does
// it.
TEST(OrvuSoftmax, RefusedNodes) {
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {1, 1, 1, 2}, {0, 1});
    int32_t out = h.output(DataType::Float32, {1, 1, 1, 2}, 8);
    NodeInfo neg = h.node(25, {in}, {out});
    EXPECT_FALSE(h.run(neg, softmax_params(1.0f, -1), lb::NodeParams_SoftmaxParams));
    int32_t i32 = h.tensor<int32_t>(DataType::Int32, {1, 1, 1, 2}, {0, 1});
    int32_t o32 = h.output(DataType::Int32, {1, 1, 1, 2}, 8);
    NodeInfo ints = h.node(25, {i32}, {o32});
    EXPECT_FALSE(h.run(ints, softmax_params(1.0f, 3), lb::NodeParams_SoftmaxParams));
    int32_t a = h.tensor<float>(DataType::Float32, {1, 1, 2, 3}, F32(6, 0));
    int32_t b = h.output(DataType::Float32, {1, 1, 3, 2}, 24);
    NodeInfo shapes = h.node(25, {a}, {b});
    EXPECT_FALSE(h.run(shapes, softmax_params(1.0f, 3), lb::NodeParams_SoftmaxParams));
    // An 8-bit input without a scale cannot have its table.
    int32_t q = h.tensor<uint8_t>(DataType::UInt8, {1, 2}, {0, 1});
    // The harness gives each tensor one scale, so it has to be removed after creation. This case
    // calls prepare alone because the table is built there, before any run.
    h.tensor_info(q).scale.clear();
    NodeInfo noscale = h.node(25, {q}, {q});
    EXPECT_FALSE(h.prepare(noscale, softmax_params(1.0f, 1), lb::NodeParams_SoftmaxParams));
}

// Runs the same values through a plain and a tiled node and demands bit-identical results. Two
// channel groups of 16 over two columns need 2 * 2 * 16 = 64 floats, or 256 bytes, of which 40
// carry data; the plain tensor needs only 160 bytes.
TEST(OrvuSoftmax, TiledTensorsGiveThePlainResult) {
    // 1x1x2x20 float, channels 16..19 of each column in the second group.
    F32 plain(40);
    for (int i = 0; i < 40; ++i) {
        plain[i] = (float)(i % 7) - 3;
    }
    // This tensor never enters the context. It carries just the shape that tiled_offset needs to
    // turn a plain element index into its tiled position.
    TensorInfo shape_only;
    shape_only.shape = {1, 1, 2, 20};
    F32 tiled(64, 0);
    for (int i = 0; i < 40; ++i) {
        tiled[shape_only.tiled_offset<float>(i)] = plain[i];
    }
    KernelHarness h;
    TensorOptions t;
    t.layout = 2;
    int32_t pin = h.tensor(DataType::Float32, {1, 1, 2, 20}, plain);
    int32_t pout = h.output(DataType::Float32, {1, 1, 2, 20}, 160);
    int32_t tin = h.tensor(DataType::Float32, {1, 1, 2, 20}, tiled, t);
    int32_t tout = h.output(DataType::Float32, {1, 1, 2, 20}, 256, t);
    NodeInfo a = h.node(25, {pin}, {pout});
    NodeInfo b = h.node(25, {tin}, {tout});
    ASSERT_TRUE(h.run(a, softmax_params(1.0f, 3), lb::NodeParams_SoftmaxParams));
    ASSERT_TRUE(h.run(b, softmax_params(1.0f, 3), lb::NodeParams_SoftmaxParams));
    F32 expected = h.read<float>(pout, 40), got_tiled = h.read<float>(tout, 64);
    // Only the 40 mapped positions are compared. The other 24 floats are padding, and the test
    // sets no rule for what the kernel leaves there.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(got_tiled[shape_only.tiled_offset<float>(i)], expected[i]) << i;
    }
}

// Equal inputs give ln(0.5) = -0.693, which is -11.09 steps of 0.0625, so the stored result is 127
// - 11 = 116. The input scale cannot matter here because the difference between the two inputs is
// zero.
TEST(OrvuLogSoftmax, QuantisedStepsAndFloatUnderflow) {
    KernelHarness h;
    TensorOptions o;
    o.scale = 16.0f / 256;
    o.zero_point = 127;
    TensorOptions i;
    i.scale = 123.0f;  // makes no difference
    int32_t in = h.tensor<int8_t>(DataType::Int8, {1, 2}, {0, 0}, i);
    int32_t out = h.output(DataType::Int8, {1, 2}, 2, o);
    NodeInfo n = h.node(50, {in}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<int8_t>(out, 2), (S8{116, 116}));
    // exp(-200) and exp(-201) both lie below the smallest float and become 0, so no usable sum
    // remains. The test pins FLT_MAX as the result for this case.
    int32_t f = h.tensor<float>(DataType::Float32, {1, 2}, {-200, -201});
    int32_t fo = h.output(DataType::Float32, {1, 2}, 8);
    NodeInfo m = h.node(50, {f}, {fo});
    ASSERT_TRUE(h.run(m));
    EXPECT_EQ(h.read<float>(fo, 2), (F32{FLT_MAX, FLT_MAX}));
}

// Quantised outputs use a fixed scale of 1/128 and an offset of 0 for Int8 or 128 for UInt8,
// whatever zero point the tensor states. Stored 3 and 4 give 0.6 * 128 = 76.8, so 77, and 0.8 *
// 128 = 102.4, so 102; UInt8 adds 128 to both. A full 1.0 would be 128 and saturates at 127, or at
// 255 for UInt8. A zero vector gives zeros rather than a division by zero.
TEST(OrvuL2Normalization, FloatAndFixedPoint) {
    struct Case {
        DataType type;
        int64_t zp;
        std::vector<float> in;  // stored values
        std::vector<float> expected;
    } cases[] = {
        {DataType::Float32, 0, {3, 4}, {0.6f, 0.8f}}, {DataType::Float32, 0, {0, 0}, {0, 0}},
        {DataType::Int8, 0, {3, 4}, {77, 102}},       {DataType::UInt8, 128, {131, 132}, {205, 230}},
        {DataType::Int8, 5, {5, 5}, {0, 0}},          {DataType::Int8, 0, {10, 0}, {127, 0}},
        {DataType::Int8, 0, {-10, 0}, {-128, 0}},     {DataType::UInt8, 128, {138, 128}, {255, 128}},
        {DataType::UInt8, 128, {118, 128}, {0, 128}}, {DataType::Int8, 0, {1, 0}, {127, 0}},
    };
    for (const Case &c : cases) {
        KernelHarness h;
        TensorOptions o;
        o.zero_point = c.zp;
        const int32_t size = orvu::data_type_size(c.type);
        std::vector<uint8_t> raw(2 * size);
        for (int k = 0; k < 2; ++k) {
            if (c.type == DataType::Float32) {
                memcpy(&raw[k * 4], &c.in[k], 4);
            } else {
                // The step through int makes negative values well defined: -10 wraps to the byte
                // 246, which an Int8 kernel reads as -10. Converting a negative float straight to
                // uint8_t would be undefined.
                raw[k] = (uint8_t)(int)c.in[k];
            }
        }
        int32_t in = h.tensor(c.type, {1, 2}, raw.data(), raw.size(), o);
        int32_t out = h.output(c.type, {1, 2}, raw.size(), o);
        NodeInfo n = h.node(11, {in}, {out});
        ASSERT_TRUE(h.run(n));
        for (int k = 0; k < 2; ++k) {
            // Each call to tensor adds one storage entry and one buffer, so the buffer index also
            // selects the storage entry. This holds for unguarded tensors only, since guarded ones
            // keep their bytes elsewhere.
            const uint8_t *b = h.storage[h.tensor_info(out).buffer].data() + k * size;
            // The Int8 byte must pass through int8_t first, or a stored -128 would be read as 128.
            const float got = c.type == DataType::Float32 ? *reinterpret_cast<const float *>(b)
                              : c.type == DataType::Int8  ? (float)(int8_t)*b
                                                          : (float)*b;
            EXPECT_FLOAT_EQ(got, c.expected[k]) << (int)c.type << " " << c.in[0] << "," << c.in[1];
        }
    }
}

ParamsFn lrn_params(int32_t radius, float bias, float alpha, float beta) {
    return [=](flatbuffers::FlatBufferBuilder &fbb) {
        return lb::CreateLocalResponseNormalizationParams(fbb, radius, bias, alpha, beta).Union();
    };
}

// With bias, alpha and beta all 1, each value is divided by 1 plus the sum of squares in its
// window. For radius 1 the middle one is 2 / (1 + 1 + 4 + 9) = 2/15, while the windows at both
// ends are cut off at the edge: 1 / (1 + 1 + 4) and 3 / (1 + 4 + 9). Radius 0 leaves only the
// value's own square.
TEST(OrvuLocalResponseNormalization, NeighbourWindows) {
    struct Case {
        int32_t radius;
        F32 expected;
    } cases[] = {{1, {1.0f / 6, 2.0f / 15, 3.0f / 14}}, {0, {1.0f / 2, 2.0f / 5, 3.0f / 10}}};
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor<float>(DataType::Float32, {1, 1, 1, 3}, {1, 2, 3});
        int32_t out = h.output(DataType::Float32, {1, 1, 1, 3}, 12);
        NodeInfo n = h.node(13, {in}, {out});
        ASSERT_TRUE(h.run(n, lrn_params(c.radius, 1, 1, 1), lb::NodeParams_LocalResponseNormalizationParams));
        F32 got = h.read<float>(out, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.radius;
        }
    }
}

// Stored 10 is 1.0, and GELU of 1 is about 0.841 in both forms, so 8.41 steps round to 8. The
// value -12.8 lies so far down the tail that it rounds to 0.
TEST(OrvuGelu, TableOfBothForms) {
    for (bool approximate : {false, true}) {
        KernelHarness h;
        TensorOptions q;
        q.scale = 0.1f;
        int32_t in = h.tensor<int8_t>(DataType::Int8, {3}, {10, -128, 0}, q);
        int32_t out = h.output(DataType::Int8, {3}, 3, q);
        NodeInfo n = h.node(150, {in}, {out});
        ASSERT_TRUE(h.run(
            n,
            [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateGeluParams(fbb, approximate).Union();
            },
            lb::NodeParams_GeluParams));
        EXPECT_EQ(h.read<int8_t>(out, 3), (S8{8, 0, 0})) << approximate;
    }
}

// ---------------------------------------------------------------- NMS

struct NmsCase {
    // Four coordinates for each box, giving two opposite corners in either order. The number of
    // scores decides how many boxes there are.
    F32 boxes, scores;
    int32_t max_out;
    float iou, score_threshold;
    // The whole selection output, including the zeros that must follow the valid indices.
    I32 expected;
    int32_t valid;
};

// A failed ASSERT in here leaves only this helper, so the calling loop still goes on to its
// remaining cases.
void run_nms(const NmsCase &c) {
    KernelHarness h;
    const int32_t n = (int32_t)c.scores.size();
    int32_t boxes = h.tensor(DataType::Float32, {n, 4}, c.boxes);
    int32_t scores = h.tensor(DataType::Float32, {n}, c.scores);
    int32_t max_out = h.tensor<int32_t>(DataType::Int32, {}, {c.max_out});
    int32_t iou = h.tensor<float>(DataType::Float32, {}, {c.iou});
    int32_t st = h.tensor<float>(DataType::Float32, {}, {c.score_threshold});
    // A limit of 0 still gets one slot, so the output tensor is never empty. The 0xEE fill proves
    // that the zeros after the last valid index are written by the kernel and were not there
    // before.
    int32_t sel = h.output(DataType::Int32, {std::max(c.max_out, 1)}, 4 * std::max(c.max_out, 1), {}, 0xEE);
    int32_t valid = h.output(DataType::Int32, {}, 4);
    NodeInfo node = h.node(120, {boxes, scores, max_out, iou, st}, {sel, valid});
    ASSERT_TRUE(h.run(node));
    EXPECT_EQ(h.read<int32_t>(valid, 1)[0], c.valid);
    EXPECT_EQ(h.read<int32_t>(sel, c.expected.size()), c.expected);
}

TEST(OrvuNonMaxSuppressionV4, GreedySelection) {
    // In the first case boxes 0 and 1 overlap with IoU 1 / 1.1 = 0.91, above 0.5, so box 1 is
    // dropped, while box 2 is disjoint and stays: two valid indices, then a zero. In the fourth
    // case box 1 has the higher score, so index 1 comes first and the 0 behind it is padding, not
    // box 0.
    const NmsCase cases[] = {
        {{0, 0, 1, 1, 0, 0, 1, 1.1f, 0, 2, 1, 3}, {0.9f, 0.8f, 0.7f}, 3, 0.5f, 0, {0, 2, 0}, 2},
        {{0, 0, 1, 1, 0, 2, 1, 3}, {0.9f, 0.8f}, 2, 0.0f, 0, {0, 0}, 1},     // IoU 0 suppresses all
        {{1, 1, 0, 0, 0, 0, 1, 1}, {0.9f, 0.8f}, 2, 0.5f, 0, {0, 0}, 1},     // reversed corners
        {{0, 0, 1, 1, 0, 0, 1, 1}, {0.5f, 0.9f}, 2, 0.5f, 0.5f, {1, 0}, 1},  // equal to threshold: out
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0.9f, 0.8f}, 2, 0.5f, 0, {0, 1}, 2},     // zero areas never overlap
        {{0, 0, 1, 1}, {0.9f}, 0, 0.5f, 0, {}, 0},
    };
    for (const NmsCase &c : cases) {
        run_nms(c);
    }
}

// The sixth input marks the V5 form, which must be refused. The second node has the same
// five-input form as run_nms but a limit of -1.
TEST(OrvuNonMaxSuppressionV4, RefusesV5AndNegativeLimits) {
    KernelHarness h;
    int32_t f = h.tensor<float>(DataType::Float32, {1, 4}, {0, 0, 1, 1});
    int32_t s = h.tensor<float>(DataType::Float32, {1}, {1});
    int32_t neg = h.tensor<int32_t>(DataType::Int32, {}, {-1});
    int32_t o = h.output(DataType::Int32, {1}, 4);
    NodeInfo v5 = h.node(120, {f, s, neg, s, s, s}, {o, o});
    EXPECT_FALSE(h.run(v5));
    NodeInfo n = h.node(120, {f, s, neg, s, s}, {o, o});
    EXPECT_FALSE(h.run(n));
}

// ------------------------------------------------------ DetectionPostProcess

struct DppSetup {
    // max_detections * max_classes sets the number of output slots, three by default. num_classes
    // leaves out the background column, which run_dpp receives as part of its own class count.
    int32_t max_detections = 3, max_classes = 1, per_class = 3, num_classes = 2;
    bool regular = true;
    float score_threshold = 0.5f, iou = 0.5f;
};

// Two anchors at (0.5, 0.5) and (2.5, 2.5) of size 1; encodings decode to the
// anchors themselves. Class scores are stored as bytes with scale 1/100.
struct DppResult {
    bool ok;
    F32 boxes, classes, scores;
    float num;
};

// Takes one row of class bytes for each of the two anchors, so class_bytes must hold 2 *
// classes_with_background values. The outputs are read back even after a refused run, so callers
// check ok first.
DppResult run_dpp(const DppSetup &s, const U8 &class_bytes, int32_t classes_with_background) {
    KernelHarness h;
    TensorOptions enc;
    enc.scale = 1.0f;
    int32_t encodings = h.tensor<uint8_t>(DataType::UInt8, {1, 2, 4}, U8(8, 0), enc);
    TensorOptions pred;
    pred.scale = 0.01f;
    int32_t predictions = h.tensor(DataType::UInt8, {1, 2, classes_with_background}, class_bytes, pred);
    TensorOptions anc;
    anc.scale = 0.5f;
    // At scale 0.5 the stored rows are centre (0.5, 0.5) with size (1, 1) and centre (2.5, 2.5)
    // with size (1, 1). With zero encodings they decode to the corner boxes {0, 0, 1, 1} and {2,
    // 2, 3, 3}.
    int32_t anchors = h.tensor<uint8_t>(DataType::UInt8, {2, 4}, {1, 1, 2, 2, 5, 5, 2, 2}, anc);
    const int32_t slots = s.max_detections * s.max_classes;
    // The outputs start as zeros instead of the usual 0xAB, so a slot that a run leaves alone
    // reads as 0.
    int32_t boxes = h.output(DataType::Float32, {slots, 4}, slots * 16, {}, 0);
    int32_t classes = h.output(DataType::Float32, {slots}, slots * 4, {}, 0);
    int32_t scores = h.output(DataType::Float32, {slots}, slots * 4, {}, 0);
    int32_t num = h.output(DataType::Float32, {1}, 4, {}, 0);
    NodeInfo n = h.node(256, {encodings, predictions, anchors}, {boxes, classes, scores, num});
    DppResult r;
    r.ok = h.run(
        n,
        [&](flatbuffers::FlatBufferBuilder &fbb) {
            return lb::CreateDetectionPostProcessParams(fbb, s.max_detections, s.max_classes, s.per_class,
                                                        s.num_classes, s.regular, s.score_threshold, s.iou,
                                                        10, 10, 5, 5)
                .Union();
        },
        lb::NodeParams_DetectionPostProcessParams);
    r.boxes = h.read<float>(boxes, slots * 4);
    r.classes = h.read<float>(classes, slots);
    r.scores = h.read<float>(scores, slots);
    r.num = h.read<float>(num, 1)[0];
    return r;
}

TEST(OrvuDetectionPostProcess, RegularModePadsWithEmptyDetections) {
    // Background column first; box 0 scores 0.9 for class 0, box 1 nothing.
    DppResult r = run_dpp(DppSetup{}, {0, 90, 10, 0, 20, 30}, 3);
    // Only 0.9 reaches the threshold of 0.5; 0.1, 0.2 and 0.3 stay below it. Column 1 is reported
    // as class 0 because the background column is not counted.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.num, 1.0f);
    EXPECT_EQ(r.classes, (F32{0, 0, 0}));
    EXPECT_FLOAT_EQ(r.scores[0], 0.9f);
    EXPECT_EQ(r.scores[1], 0.0f);
    EXPECT_EQ(F32(r.boxes.begin(), r.boxes.begin() + 4), (F32{0, 0, 1, 1}));
    EXPECT_EQ(F32(r.boxes.begin() + 4, r.boxes.end()), F32(8, 0.0f));
}

// Regular mode suppresses within one class at a time, so the same box is kept once for each class
// at 0.8 and does not suppress itself. The test pins the order of such ties, class 1 before class
// 0.
TEST(OrvuDetectionPostProcess, EqualScoresListTheLaterClassFirst) {
    DppResult r = run_dpp(DppSetup{}, {0, 80, 80, 0, 0, 0}, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.num, 2.0f);
    EXPECT_EQ(F32(r.classes.begin(), r.classes.begin() + 2), (F32{1, 0}));
}

// Each anchor keeps just its best class: 0.7 for class 1 on box 0 and 0.9 for class 0 on box 1.
// The survivors are then listed by descending score, which puts box 1 first.
TEST(OrvuDetectionPostProcess, FastModeBestClassPerAnchor) {
    DppSetup s;
    s.regular = false;
    DppResult r = run_dpp(s, {0, 60, 70, 0, 90, 10}, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.num, 2.0f);
    EXPECT_EQ(F32(r.classes.begin(), r.classes.begin() + 2), (F32{0, 1}));  // box 1 (0.9), then box 0 (0.7)
    EXPECT_EQ(F32(r.boxes.begin(), r.boxes.begin() + 4), (F32{2, 2, 3, 3}));
}

// An IoU threshold above 1 is handled differently by the two modes: regular mode succeeds with no
// detections, although 0.9 would pass the score threshold, and fast mode refuses the node.
TEST(OrvuDetectionPostProcess, OutOfRangeIouAndClassCounts) {
    DppSetup s;
    s.iou = 1.5f;
    DppResult regular = run_dpp(s, {0, 90, 10, 0, 20, 30}, 3);
    EXPECT_TRUE(regular.ok);
    EXPECT_EQ(regular.num, 0.0f);
    s.regular = false;
    EXPECT_FALSE(run_dpp(s, {0, 90, 10, 0, 20, 30}, 3).ok);
    // Four columns for two classes leave two over, and only the single background column of the
    // other cases is accepted.
    EXPECT_FALSE(run_dpp(DppSetup{}, {0, 0, 90, 10, 0, 0, 20, 30}, 4).ok);  // two background columns
}

// --------------------------------------------------------------- TopKV2

TEST(OrvuTopKV2, LargestValuesWithLowestPositionOnTies) {
    struct Case {
        int32_t k;
        I32 values, indices;
    } cases[] = {{2, {3, 3}, {0, 2}}, {3, {3, 3, 2}, {0, 2, 3}}};
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor<int32_t>(DataType::Int32, {1, 4}, {3, 1, 3, 2});
        int32_t k = h.tensor<int32_t>(DataType::Int32, {}, {c.k});
        int32_t v = h.output(DataType::Int32, {1, c.k}, 4 * c.k);
        int32_t i = h.output(DataType::Int32, {1, c.k}, 4 * c.k);
        NodeInfo n = h.node(48, {in, k}, {v, i});
        ASSERT_TRUE(h.run(n));
        EXPECT_EQ(h.read<int32_t>(v, c.k), c.values);
        EXPECT_EQ(h.read<int32_t>(i, c.k), c.indices);
    }
    // Each row has two values but k is 3. Output rows are still k apart, so the second row starts
    // at element 3, and the zero fill makes the untouched third slot of each row predictable.
    KernelHarness h;
    int32_t in = h.tensor<float>(DataType::Float32, {2, 2}, {1, 2, 4, 3});
    int32_t k = h.tensor<int32_t>(DataType::Int32, {}, {3});
    int32_t v = h.output(DataType::Float32, {2, 3}, 24, {}, 0);
    int32_t i = h.output(DataType::Int32, {2, 3}, 24, {}, 0);
    NodeInfo n = h.node(48, {in, k}, {v, i});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<float>(v, 6), (F32{2, 1, 0, 4, 3, 0}));  // k beyond the row keeps old contents
    EXPECT_EQ(h.read<int32_t>(i, 6), (I32{1, 0, 0, 0, 1, 0}));
    int32_t neg = h.tensor<int32_t>(DataType::Int32, {}, {-1});
    NodeInfo bad = h.node(48, {in, neg}, {v, i});
    EXPECT_FALSE(h.run(bad));
}

// ------------------------------------------------------------ ReduceProd

TEST(OrvuReduceProd, ProductsKeepTheLowBits) {
    // The Int8 product wraps instead of saturating: 10 * 20 * 30 = 6000 = 23 * 256 + 112, so 112
    // is stored.
    struct Case {
        S8 values;
        int32_t axis;
        S8 expected;
    } cases[] = {{{2, 3, 4}, 3, {24}}, {{10, 20, 30}, 3, {112}}};
    for (const Case &c : cases) {
        KernelHarness h;
        int32_t in = h.tensor(DataType::Int8, {1, 1, 1, 3}, c.values);
        int32_t axis = h.tensor<int32_t>(DataType::Int32, {}, {c.axis});
        int32_t out = h.output(DataType::Int8, {1, 1, 1, 1}, 1);
        NodeInfo n = h.node(81, {in, axis}, {out});
        ASSERT_TRUE(h.run(n));
        EXPECT_EQ(h.read<int8_t>(out, 1), c.expected);
    }
    KernelHarness h;
    // Reducing axis 1 multiplies the rows {1, 2, 3} and {4, 5, 6} element by element, giving 4, 10
    // and 18. Axis 0, the batch, is refused further down.
    int32_t in = h.tensor<int16_t>(DataType::Int16, {1, 2, 3, 1}, {1, 2, 3, 4, 5, 6});
    int32_t axis = h.tensor<int32_t>(DataType::Int32, {}, {1});
    int32_t out = h.output(DataType::Int16, {1, 1, 3, 1}, 6);
    NodeInfo n = h.node(81, {in, axis}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(h.read<int16_t>(out, 3), (std::vector<int16_t>{4, 10, 18}));
    int32_t zero = h.tensor<int32_t>(DataType::Int32, {}, {0});
    NodeInfo bad = h.node(81, {in, zero}, {out});
    EXPECT_FALSE(h.run(bad));
}

// ---------------------------------------------------------------- OneHot

TEST(OrvuOneHot, LastAxisAndOutOfRangeIndices) {
    KernelHarness h;
    // With depth 3, index 5 has no column, so its row holds only the off value 1 and the node
    // still succeeds.
    int32_t idx = h.tensor<int32_t>(DataType::Int32, {3}, {0, 2, 5});
    int32_t depth = h.tensor<int32_t>(DataType::Int32, {}, {3});
    int32_t on = h.tensor<uint8_t>(DataType::UInt8, {}, {9});
    int32_t off = h.tensor<uint8_t>(DataType::UInt8, {}, {1});
    int32_t out = h.output(DataType::UInt8, {3, 3}, 9);
    auto axis = [](int32_t a) {
        return [=](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateOneHotParams(fbb, a).Union(); };
    };
    NodeInfo n = h.node(85, {idx, depth, on, off}, {out});
    ASSERT_TRUE(h.run(n, axis(-1), lb::NodeParams_OneHotParams));
    EXPECT_EQ(h.read<uint8_t>(out, 9), (U8{9, 1, 1, 1, 1, 9, 1, 1, 1}));
    // A fresh output is needed because the first one has already been overwritten; here the 0xAB
    // fill must survive.
    int32_t out0 = h.output(DataType::UInt8, {3, 3}, 9);
    NodeInfo z = h.node(85, {idx, depth, on, off}, {out0});
    ASSERT_TRUE(h.run(z, axis(0), lb::NodeParams_OneHotParams));
    EXPECT_EQ(h.read<uint8_t>(out0, 9), U8(9, 0xAB));  // axis 0 writes nothing
    // The dims ask for nine bytes but the buffer has eight. The kernel must refuse this rather
    // than write past the end.
    int32_t small = h.output(DataType::UInt8, {3, 3}, 8);
    NodeInfo s = h.node(85, {idx, depth, on, off}, {small});
    EXPECT_FALSE(h.run(s, axis(-1), lb::NodeParams_OneHotParams));
}

// ------------------------------------------------------------ Multinomial

std::vector<int32_t> draw(KernelHarness &h, int32_t seed, int32_t seed2, const F32 &logits, int32_t classes,
                          int32_t samples) {
    // Each call adds new tensors and a new node to the shared harness, so two draws have only the
    // context in common. The storage is a deque, which keeps the bytes of earlier tensors in place
    // as it grows.
    const int32_t rows = (int32_t)logits.size() / classes;
    int32_t in = h.tensor(DataType::Float32, {rows, classes}, logits);
    int32_t count = h.tensor<int32_t>(DataType::Int32, {}, {samples});
    int32_t out = h.output(DataType::Int32, {rows, samples}, 4 * rows * samples);
    NodeInfo n = h.node(149, {in, count}, {out});
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a vector.
    EXPECT_TRUE(h.run(
        n,
        [=](flatbuffers::FlatBufferBuilder &fbb) {
            return lb::CreateMultinomialParams(fbb, seed, seed2).Union();
        },
        lb::NodeParams_MultinomialParams));
    return h.read<int32_t>(out, rows * samples);
}

TEST(OrvuMultinomial, SeedsAndNonFiniteLogits) {
    KernelHarness h;
    // A logit of minus infinity has weight exp(-inf) = 0, so classes 0 and 2 share the draws
    // evenly. The chance that 200 draws miss one of them is about 2 in 2^200.
    const F32 logits = {0, -INFINITY, 0};
    I32 a = draw(h, 7, 9, logits, 3, 200), b = draw(h, 7, 9, logits, 3, 200);
    EXPECT_EQ(a, b);  // fixed seeds repeat
    std::set<int32_t> seen(a.begin(), a.end());
    EXPECT_EQ(seen, (std::set<int32_t>{0, 2}));  // class 1 is never drawn
    I32 c = draw(h, 0, 0, logits, 3, 200), d = draw(h, 0, 0, logits, 3, 200);
    EXPECT_NE(c, d);  // fresh seeds per run: equal sequences of 200 draws are out of reach
    // Neither logit is finite, and the test pins all four draws to 2, the class count, which is
    // one past the last class index. I32(4, 2) means four elements of value 2, not the pair {4,
    // 2}.
    EXPECT_EQ(draw(h, 1, 1, {NAN, INFINITY}, 2, 4), I32(4, 2));
}

}  // namespace
