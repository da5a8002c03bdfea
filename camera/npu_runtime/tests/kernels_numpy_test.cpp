// Numeric kernels on randomised inputs against numpy and scipy (the script
// kernel_reference.py, run with the system Python). Tolerances: float
// kernels within a few float32 rounding steps of the float64 reference,
// quantised kernels within one quantisation step (the reference rounds the
// exact real value, the kernel rounds its own float arithmetic).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;

// Computes one reference result in a separate Python process. input() and param() collect operands
// and settings, run() passes them to the script through files in a private temporary directory and
// reads back the doubles left in ref.bin. The tests build a fresh object for each comparison
// because m_args is not cleared: a second run() would still carry the lines of the first.
class Reference {
public:
    Reference() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal. A null result leaves m_dir empty, which the
        // destructor tests before it deletes anything.
        char dir[] = "/tmp/orvu_kernel_refXXXXXX";
        m_dir = mkdtemp(dir) ? dir : "";
    }
    ~Reference() {
        if (!m_dir.empty()) {
            std::string cmd = "rm -rf '" + m_dir + "'";
            (void)!system(cmd.c_str());
        }
    }
    // Stores the raw element bytes in <name>.bin and notes their type and dimensions for the
    // script. dtype says how the bytes are to be read and may differ from T: the int8 cases pass
    // uint8_t vectors under the name "int8". Nothing here compares the product of dims with
    // values.size(), so the caller must keep them equal.
    template <typename T>
    void input(const std::string &name, const char *dtype, const Dims &dims, const std::vector<T> &values) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. The same holds for args.txt in run(), which must be complete before the
        // script starts.
        std::ofstream(m_dir + "/" + name + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(values.data()),
                   (std::streamsize)(values.size() * sizeof(T)));
        m_args << "input " << name << " " << dtype << " ";
        for (size_t k = 0; k < dims.size(); ++k) {
            m_args << (k ? "," : "") << dims[k];
        }
        m_args << "\n";
    }
    // The stream keeps its default precision of six significant digits, so a float widened to
    // double reaches the script as its short decimal: 0.7f, about 0.69999999, is written as 0.7.
    void param(const std::string &name, double value) { m_args << name << " " << value << "\n"; }
    std::vector<double> run(const std::string &kase) {
        std::ofstream(m_dir + "/args.txt") << m_args.str();
        const std::string cmd =
            std::string("/usr/bin/python3 ") + ORVU_KERNEL_REFERENCE + " " + kase + " " + m_dir;
        // An ASSERT cannot be used in a function that returns a value, so a failed script is only
        // recorded and the code goes on. If ref.bin is missing the result is an empty vector, and
        // the size check in expect_close reports it again.
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream f(m_dir + "/ref.bin", std::ios::binary);
        std::vector<double> ref;
        double v;
        // The number of results comes from the file alone. A trailing piece shorter than eight
        // bytes makes the read fail and is dropped.
        while (f.read(reinterpret_cast<char *>(&v), sizeof(v))) {
            ref.push_back(v);
        }
        return ref;
    }

private:
    std::string m_dir;
    // Text of args.txt, one line per input or parameter in the order of the calls.
    std::ostringstream m_args;
};

// Draws n values from lo up to hi. The generator is taken by reference and advances with each
// draw, so the data of a test depends on its seed and on the order of its calls: a new draw in the
// middle changes the values that follow it.
std::vector<float> uniform(std::mt19937 &rng, size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float &x : v) {
        x = d(rng);
    }
    return v;
}

// Both bounds are inclusive, so 0 to 255 covers a whole byte. The distribution works on int
// because the standard does not allow 8-bit types as its result type; the cast then narrows to T,
// and the bounds must fit T.
template <typename T>
std::vector<T> uniform_int(std::mt19937 &rng, size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<T> v(n);
    for (T &x : v) {
        x = (T)d(rng);
    }
    return v;
}

// |got - ref| <= abs_tol + rel_tol * |ref|, NaN matching NaN and infinities
// matching exactly.
template <typename T>
void expect_close(const std::vector<T> &got, const std::vector<double> &ref, double abs_tol, double rel_tol,
                  const std::string &what) {
    // This leaves only expect_close, not the test that called it, and it keeps the loop from
    // indexing past the end of ref.
    ASSERT_EQ(got.size(), ref.size()) << what;
    // Reporting stops after five mismatches, so a kernel that is wrong throughout does not flood
    // the log.
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        const double g = (double)got[i], r = ref[i];
        // NaN pairs and equal infinities need their own tests because g - r is NaN for both, and
        // NaN compares false against any tolerance. For finite values the limits add up: with both
        // tolerances at 1e-6 a reference of 100 may differ by 1.01e-4.
        const bool same = (std::isnan(g) && std::isnan(r)) || (std::isinf(r) && g == r) ||
                          std::fabs(g - r) <= abs_tol + rel_tol * std::fabs(r);
        if (!same) {
            ADD_FAILURE() << what << " element " << i << ": " << g << " vs reference " << r;
            ++bad;
        }
    }
}

TEST(OrvuKernelsVsNumpy, SoftmaxAndLogSoftmaxFloat) {
    std::mt19937 rng(1);
    // The axis decides how far apart the elements of one softmax group lie. In 2x3x4x5 they are 60
    // elements apart on axis 0, 20 on axis 1, 5 on axis 2 and adjacent on axis 3.
    for (int32_t axis : {0, 1, 2, 3}) {
        const Dims dims = {2, 3, 4, 5};
        F32 x = uniform(rng, 120, -8, 8);
        KernelHarness h;
        int32_t in = h.tensor(DataType::Float32, dims, x);
        int32_t out = h.output(DataType::Float32, dims, 480);
        NodeInfo n = h.node(25, {in}, {out});
        ASSERT_TRUE(h.run(
            n,
            [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateSoftmaxParams(fbb, 0.7f, axis).Union();
            },
            lb::NodeParams_SoftmaxParams));
        Reference ref;
        ref.input("x", "float32", dims, x);
        ref.param("axis", axis);
        ref.param("beta", 0.7f);
        // The absolute term matters for the small probabilities. With inputs within 8 of zero and
        // beta 0.7, one output can be exp(-0.7 * 16), about 1.4e-5, of another; the relative term
        // alone would then allow an error of only about 1e-10.
        expect_close(h.read<float>(out, 120), ref.run("softmax"), 1e-7, 1e-5,
                     "softmax axis " + std::to_string(axis));
    }
    const Dims dims = {3, 17};
    F32 x = uniform(rng, 51, -30, 30);
    KernelHarness h;
    int32_t in = h.tensor(DataType::Float32, dims, x);
    int32_t out = h.output(DataType::Float32, dims, 51 * 4);
    NodeInfo n = h.node(50, {in}, {out});
    ASSERT_TRUE(h.run(n));
    Reference ref;
    ref.input("x", "float32", dims, x);
    // A dominant element has a log probability close to 0, where a relative tolerance allows
    // almost nothing, so the absolute 1e-5 decides there.
    expect_close(h.read<float>(out, 51), ref.run("log_softmax"), 1e-5, 1e-6, "log_softmax");
}

TEST(OrvuKernelsVsNumpy, SoftmaxUint8WithinOneStep) {
    std::mt19937 rng(2);
    const Dims dims = {4, 10};
    auto x = uniform_int<uint8_t>(rng, 40, 0, 255);
    KernelHarness h;
    TensorOptions i, o;
    // With scale 0.05 and zero point 100 the bytes 0 to 255 stand for -5 to 7.75, which beta then
    // stretches by 1.5.
    i.scale = 0.05f;
    i.zero_point = 100;
    // The zero point stays at its default and the reference is given 0 for it. At this step a
    // probability of 1 would be level 256, one above the largest uint8.
    o.scale = 1.0f / 256;
    int32_t in = h.tensor(DataType::UInt8, dims, x, i);
    int32_t out = h.output(DataType::UInt8, dims, 40, o);
    NodeInfo n = h.node(25, {in}, {out});
    ASSERT_TRUE(h.run(
        n, [](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateSoftmaxParams(fbb, 1.5f, 1).Union(); },
        lb::NodeParams_SoftmaxParams));
    Reference ref;
    ref.input("x", "uint8", dims, x);
    ref.param("axis", 1);
    ref.param("beta", 1.5f);
    ref.param("s_in", 0.05f);
    ref.param("zp_in", 100);
    ref.param("s_out", 1.0f / 256);
    ref.param("zp_out", 0);
    expect_close(h.read<uint8_t>(out, 40), ref.run("softmax_u8"), 1, 0, "softmax uint8");
}

TEST(OrvuKernelsVsNumpy, NormalisationsAndGelu) {
    std::mt19937 rng(3);
    const Dims dims = {2, 3, 3, 8};
    const size_t n = 144;
    F32 x = uniform(rng, n, -5, 5);
    {
        KernelHarness h;
        int32_t in = h.tensor(DataType::Float32, dims, x);
        int32_t out = h.output(DataType::Float32, dims, n * 4);
        NodeInfo node = h.node(11, {in}, {out});
        ASSERT_TRUE(h.run(node));
        Reference ref;
        ref.input("x", "float32", dims, x);
        expect_close(h.read<float>(out, n), ref.run("l2"), 1e-7, 1e-5, "l2 float");
    }
    for (DataType t : {DataType::Int8, DataType::UInt8}) {
        const bool s8 = t == DataType::Int8;
        // The int8 case draws its data as plain bytes too, since the tensor type decides how they
        // are read: byte 200 is -56 as int8. Drawing 0 to 255 therefore covers the range of both
        // types.
        auto q = uniform_int<uint8_t>(rng, n, 0, 255);
        KernelHarness h;
        TensorOptions o;
        o.zero_point = s8 ? 3 : 120;
        int32_t in = h.tensor(t, dims, q, o);
        int32_t out = h.output(t, dims, n, o);
        NodeInfo node = h.node(11, {in}, {out});
        ASSERT_TRUE(h.run(node));
        Reference ref;
        ref.input("x", s8 ? "int8" : "uint8", dims, q);
        ref.param("zp_in", (double)o.zero_point);
        // The output record carries zero point 3 or 120, yet the reference is told 0 or 128. The
        // kernel is thus expected to use a fixed output zero point for each type and not the one
        // in the record.
        ref.param("zp_out", s8 ? 0 : 128);
        ref.param("lo", s8 ? -128 : 0);
        ref.param("hi", s8 ? 127 : 255);
        std::vector<double> expected = ref.run("l2_q");
        // The element type of read() is fixed at compile time, so the sign of the stored bytes has
        // to be chosen by a branch.
        if (s8) {
            auto got = h.read<int8_t>(out, n);
            expect_close(got, expected, 1, 0, "l2 int8");
        } else {
            expect_close(h.read<uint8_t>(out, n), expected, 1, 0, "l2 uint8");
        }
    }
    // Radius 0 leaves each channel with only itself. Radius 5 asks for a window of 11 where the
    // last dimension has 8 entries, so the window has to be cut at the ends.
    for (int32_t radius : {0, 2, 5}) {
        KernelHarness h;
        int32_t in = h.tensor(DataType::Float32, dims, x);
        int32_t out = h.output(DataType::Float32, dims, n * 4);
        NodeInfo node = h.node(13, {in}, {out});
        ASSERT_TRUE(h.run(
            node,
            [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateLocalResponseNormalizationParams(fbb, radius, 1.5f, 0.3f, 0.75f).Union();
            },
            lb::NodeParams_LocalResponseNormalizationParams));
        Reference ref;
        ref.input("x", "float32", dims, x);
        ref.param("radius", radius);
        ref.param("bias", 1.5f);
        ref.param("alpha", 0.3f);
        ref.param("beta", 0.75f);
        expect_close(h.read<float>(out, n), ref.run("lrn"), 1e-7, 1e-5,
                     "lrn radius " + std::to_string(radius));
    }
    for (bool approximate : {false, true}) {
        for (DataType t : {DataType::Int8, DataType::UInt8}) {
            const bool s8 = t == DataType::Int8;
            // An 8-bit unary kernel has only 256 possible inputs, so one tensor with each byte
            // value once tests it exhaustively for both types.
            std::vector<uint8_t> all(256);
            for (int k = 0; k < 256; ++k) {
                all[k] = (uint8_t)k;
            }
            KernelHarness h;
            TensorOptions i, o;
            i.scale = 0.04f;
            i.zero_point = s8 ? -10 : 128;
            o.scale = 0.03f;
            // These settings make the int8 case saturate: input 127 stands for (127 + 10) * 0.04 =
            // 5.48, where gelu is nearly the identity, and 5.48 / 0.03 - 50 is about 133, beyond
            // the upper limit of 127.
            o.zero_point = s8 ? -50 : 20;
            int32_t in = h.tensor(t, {256}, all, i);
            int32_t out = h.output(t, {256}, 256, o);
            NodeInfo node = h.node(150, {in}, {out});
            ASSERT_TRUE(h.run(
                node,
                [=](flatbuffers::FlatBufferBuilder &fbb) {
                    return lb::CreateGeluParams(fbb, approximate).Union();
                },
                lb::NodeParams_GeluParams));
            Reference ref;
            ref.input("x", s8 ? "int8" : "uint8", {256}, all);
            ref.param("s_in", 0.04f);
            ref.param("zp_in", (double)i.zero_point);
            ref.param("s_out", 0.03f);
            ref.param("zp_out", (double)o.zero_point);
            ref.param("lo", s8 ? -128 : 0);
            ref.param("hi", s8 ? 127 : 255);
            ref.param("approximate", approximate);
            std::vector<double> expected = ref.run("gelu_q");
            const std::string what =
                std::string("gelu ") + (s8 ? "int8" : "uint8") + (approximate ? " tanh" : "");
            if (s8) {
                expect_close(h.read<int8_t>(out, 256), expected, 1, 0, what);
            } else {
                expect_close(h.read<uint8_t>(out, 256), expected, 1, 0, what);
            }
        }
    }
}

TEST(OrvuKernelsVsNumpy, ResizeBilinearFloat) {
    std::mt19937 rng(4);
    // Going from 3x5 to 7x4 enlarges the rows and reduces the columns in one run, so mixing up the
    // two scales shows. The other sizes reduce both or enlarge both. Align and half are not set
    // together, a pair the kernel refuses at prepare.
    const struct {
        int32_t in_h, in_w, out_h, out_w;
        bool align, half;
    } cases[] = {{3, 5, 7, 4, false, false},
                 {3, 5, 7, 4, true, false},
                 {3, 5, 7, 4, false, true},
                 {6, 6, 2, 3, false, true},
                 {4, 2, 9, 9, true, false}};
    for (const auto &c : cases) {
        // Two batches and three channels make a wrong batch or channel stride visible, which a
        // single-channel image would hide.
        const Dims in_dims = {2, c.in_h, c.in_w, 3}, out_dims = {2, c.out_h, c.out_w, 3};
        F32 x = uniform(rng, (size_t)orvu::runtime::element_count(in_dims), -10, 10);
        const size_t n = (size_t)orvu::runtime::element_count(out_dims);
        KernelHarness h;
        int32_t in = h.tensor(DataType::Float32, in_dims, x);
        int32_t out = h.output(DataType::Float32, out_dims, n * 4);
        NodeInfo node = h.node(23, {in}, {out});
        ASSERT_TRUE(h.run(
            node,
            [&](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateResizeBilinearParams(fbb, c.align, c.half).Union();
            },
            lb::NodeParams_ResizeBilinearParams));
        Reference ref;
        ref.input("x", "float32", in_dims, x);
        ref.param("out_h", c.out_h);
        ref.param("out_w", c.out_w);
        ref.param("align", c.align);
        ref.param("half", c.half);
        expect_close(h.read<float>(out, n), ref.run("resize"), 1e-5, 1e-5,
                     "resize " + std::to_string(c.out_h) + "x" + std::to_string(c.out_w));
    }
}

TEST(OrvuKernelsVsNumpy, QuantizeAndDequantize) {
    std::mt19937 rng(5);
    // The range is chosen against the scales below. For int8, 80 / 0.37 + 7 is about 223 and must
    // clip to 127; for uint8, 80 / 0.25 + 128 = 448 clips to 255. The int16 case stays in range,
    // at about 19900.
    F32 x = uniform(rng, 500, -80, 80);
    const struct {
        DataType type;
        const char *dtype;
        float scale;
        int64_t zp;
        int lo, hi;
    } cases[] = {{DataType::Int8, "int8", 0.37f, 7, -128, 127},
                 {DataType::UInt8, "uint8", 0.25f, 128, 0, 255},
                 {DataType::Int16, "int16", 0.004f, -100, -32768, 32767}};
    for (const auto &c : cases) {
        KernelHarness h;
        TensorOptions o;
        o.scale = c.scale;
        o.zero_point = c.zp;
        int32_t in = h.tensor(DataType::Float32, {500}, x);
        // 1000 bytes is what 500 int16 values need; the 8-bit cases use the first half.
        int32_t q = h.output(c.type, {500}, 1000, o);
        int32_t back = h.output(DataType::Float32, {500}, 2000);
        NodeInfo qn = h.node(114, {in}, {q});
        ASSERT_TRUE(h.run(qn));
        // Dequantize reads the tensor that the quantize node has just filled, so the two nodes
        // have to run in this order.
        NodeInfo dn = h.node(6, {q}, {back});
        ASSERT_TRUE(h.run(dn));
        Reference ref;
        ref.input("x", "float32", {500}, x);
        ref.param("s_out", c.scale);
        ref.param("zp_out", (double)c.zp);
        ref.param("lo", c.lo);
        ref.param("hi", c.hi);
        std::vector<double> expected = ref.run("quantize");
        std::vector<double> stored(500);
        for (int k = 0; k < 500; ++k) {
            // The type is known only at run time, so the stored levels are read straight from the
            // buffer at the right width and widened to double.
            const uint8_t *b = h.storage[h.tensor_info(q).buffer].data();
            stored[k] = c.type == DataType::Int8    ? ((const int8_t *)b)[k]
                        : c.type == DataType::UInt8 ? b[k]
                                                    : ((const int16_t *)b)[k];
        }
        // Exact, except where x / scale lands within float rounding of a half.
        expect_close(stored, expected, 1e-9, 0, std::string("quantize ") + c.dtype);
        std::vector<double> real(500);
        for (int k = 0; k < 500; ++k) {
            // Dequantize is measured against the levels actually stored and not against x, which
            // keeps rounding and clipping by quantize out of this check. Level 127 of the int8
            // case gives (127 - 7) * 0.37 = 44.4.
            real[k] = (stored[k] - (double)c.zp) * c.scale;
        }
        expect_close(h.read<float>(back, 500), real, 1e-6, 1e-6, std::string("dequantize ") + c.dtype);
    }
}

TEST(OrvuKernelsVsNumpy, ElementwiseAndUnaryFloat) {
    std::mt19937 rng(6);
    const Dims dims = {1, 4, 5, 6};
    const size_t n = 120;
    F32 a = uniform(rng, n, -6, 6), b = uniform(rng, n, -6, 6), pos = uniform(rng, n, 0.01f, 9);
    for (float &v : b) {
        v = std::fabs(v) < 0.05f ? 0.5f : v;  // keep quotients finite
    }
    // pow takes a positive base because a negative one with a fractional exponent gives NaN.
    // floor_div yields whole numbers, so it needs no relative tolerance.
    const struct {
        int32_t type;
        const char *name;
        bool positive_base;
        double rel;
    } binaries[] = {{41, "sub", false, 1e-6}, {18, "mul", false, 1e-6},    {42, "div", false, 1e-6},
                    {78, "pow", true, 1e-5},  {90, "floor_div", false, 0}, {95, "floor_mod", false, 1e-5}};
    for (const auto &c : binaries) {
        KernelHarness h;
        const F32 &x = c.positive_base ? pos : a;
        int32_t in0 = h.tensor(DataType::Float32, dims, x), in1 = h.tensor(DataType::Float32, dims, b);
        int32_t out = h.output(DataType::Float32, dims, n * 4);
        NodeInfo node = h.node(c.type, {in0, in1}, {out});
        ASSERT_TRUE(h.run(node));
        Reference ref;
        ref.input("x", "float32", dims, x);
        ref.input("y", "float32", dims, b);
        expect_close(h.read<float>(out, n), ref.run(c.name), 1e-6, c.rel, c.name);
    }
    // The tolerances follow the shape of each function. sin, cos and erf are bounded and cross
    // zero, so they get an absolute limit; sqrt, rsqrt and exp stay above zero here and get a
    // relative one; log has both because it crosses zero at 1. ceil, floor and round must match
    // exactly.
    const struct {
        int32_t type;
        const char *name;
        bool positive;
        double abs, rel;
    } unaries[] = {
        {75, "sqrt", true, 0, 1e-6},   {76, "rsqrt", true, 0, 1e-6},   {47, "exp", false, 0, 1e-6},
        {73, "log", true, 1e-6, 1e-6}, {66, "sin", false, 1e-6, 0},    {108, "cos", false, 1e-6, 0},
        {260, "erf", false, 1e-6, 0},  {104, "ceil", false, 0, 0},     {8, "floor", false, 0, 0},
        {116, "round", false, 0, 0},   {111, "elu", false, 1e-6, 1e-6}};
    F32 halves = a;
    for (size_t k = 0; k < 20; ++k) {
        // The values run from -9.5 to 9.5 in steps of 1. They tell the tie rules apart: 2.5
        // becomes 2 when ties go to even and 3 when they go away from zero, while 3.5 becomes 4
        // under both.
        halves[k] = (float)k - 9.5f;  // exact ties for round
    }
    for (const auto &c : unaries) {
        KernelHarness h;
        const F32 &x = c.positive ? pos : halves;
        int32_t in = h.tensor(DataType::Float32, dims, x);
        int32_t out = h.output(DataType::Float32, dims, n * 4);
        NodeInfo node = h.node(c.type, {in}, {out});
        ASSERT_TRUE(h.run(node));
        Reference ref;
        ref.input("x", "float32", dims, x);
        expect_close(h.read<float>(out, n), ref.run(c.name), c.abs, c.rel, c.name);
    }
}

TEST(OrvuKernelsVsNumpy, NonMaxSuppression) {
    std::mt19937 rng(7);
    // The generator carries on between rounds, so each has new boxes, while the overlap threshold
    // rises from 0.3 to 0.7.
    for (int round = 0; round < 5; ++round) {
        const int32_t boxes_n = 60, max_out = 20;
        F32 boxes(boxes_n * 4);
        // Sixty boxes with sides of 0.5 to 4 share a field about 14 wide, so many of them overlap
        // and suppression has work to do.
        F32 corners = uniform(rng, boxes_n * 2, 0, 10), sizes = uniform(rng, boxes_n * 2, 0.5f, 4);
        for (int i = 0; i < boxes_n; ++i) {
            const bool flip = i % 3 == 0;  // some boxes with their corners reversed
            const float y0 = corners[2 * i], x0 = corners[2 * i + 1];
            const float y1 = y0 + sizes[2 * i], x1 = x0 + sizes[2 * i + 1];
            // Reversal swaps both corners: 1, 2, 3, 5 is stored as 3, 5, 1, 2. It covers the same
            // area, so the overlap must not depend on which corner comes first.
            boxes[4 * i] = flip ? y1 : y0;
            boxes[4 * i + 1] = flip ? x1 : x0;
            boxes[4 * i + 2] = flip ? y0 : y1;
            boxes[4 * i + 3] = flip ? x0 : x1;
        }
        F32 scores = uniform(rng, boxes_n, 0, 1);
        const float iou = 0.3f + 0.1f * round, score_threshold = 0.2f;
        KernelHarness h;
        int32_t bt = h.tensor(DataType::Float32, {boxes_n, 4}, boxes);
        int32_t st = h.tensor(DataType::Float32, {boxes_n}, scores);
        int32_t mo = h.tensor<int32_t>(DataType::Int32, {}, {max_out});
        int32_t it = h.tensor<float>(DataType::Float32, {}, {iou});
        int32_t tt = h.tensor<float>(DataType::Float32, {}, {score_threshold});
        int32_t sel = h.output(DataType::Int32, {max_out}, max_out * 4);
        int32_t valid = h.output(DataType::Int32, {}, 4);
        NodeInfo node = h.node(120, {bt, st, mo, it, tt}, {sel, valid});
        ASSERT_TRUE(h.run(node));
        Reference ref;
        ref.input("boxes", "float32", {boxes_n, 4}, boxes);
        ref.input("scores", "float32", {boxes_n}, scores);
        ref.param("max_out", max_out);
        ref.param("iou", iou);
        ref.param("score", score_threshold);
        // The comparison covers max_out entries, so what the kernel stores after the last selected
        // box has to match the reference as well.
        expect_close(h.read<int32_t>(sel, max_out), ref.run("nms"), 0, 0,
                     "nms round " + std::to_string(round));
    }
}

}  // namespace
