// Every kernel on random tensor records (types, ranks, layouts, empty and
// short buffers, garbage data and parameters), as a damaged model would
// give them: each node is refused or runs, and none reads or writes outside
// its buffers. Every operand lies against an inaccessible page (after its
// end or before its start, in turn), so a stray access faults at once; the
// fault handler names the node before the process dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;

const int32_t kOpTypes[] = {0,  6,  8,   11,  13,  18,  23,  25,  34,  36,  41,  42,  45,  47,  48, 50, 53,
                            56, 58, 60,  62,  64,  66,  71,  72,  73,  75,  76,  77,  78,  79,  81, 85, 90,
                            95, 96, 104, 107, 108, 111, 114, 116, 120, 122, 123, 149, 150, 256, 260};

// What the fault handler reports; written before each node runs.
char g_current[128] = "no node";
int g_report_fd = 2;

void on_fault(int sig) {
    const char prefix[] = "\n*** access outside the operand buffers: ";
    ssize_t ignored = write(g_report_fd, prefix, sizeof prefix - 1);
    ignored = write(g_report_fd, g_current, strnlen(g_current, sizeof g_current));
    ignored = write(g_report_fd, "\n", 1);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs the handler for one test and keeps a descriptor to the real
// standard error, which the test captures.
class FaultReport {
public:
    FaultReport() {
        g_report_fd = dup(2);
        struct sigaction sa {};
        sa.sa_handler = on_fault;
        sigaction(SIGSEGV, &sa, &m_segv);
        sigaction(SIGBUS, &sa, &m_bus);
    }
    ~FaultReport() {
        sigaction(SIGSEGV, &m_segv, nullptr);
        sigaction(SIGBUS, &m_bus, nullptr);
        close(g_report_fd);
        g_report_fd = 2;
    }
    static void at(const char *what, int32_t op, int round) {
        snprintf(g_current, sizeof g_current, "%s op %d round %d", what, op, round);
    }

private:
    struct sigaction m_segv {}, m_bus {};
};

ParamsFn random_params(int32_t type, std::mt19937 &rng, lb::NodeParams *kind) {
    std::uniform_int_distribution<int> small(-6, 6);
    std::uniform_real_distribution<float> real(-2, 2);
    const int a = small(rng), b = small(rng), c = small(rng), d = small(rng), e = small(rng);
    const float f = real(rng), g = real(rng), x = real(rng);
    switch (type) {
        case 13:
            *kind = lb::NodeParams_LocalResponseNormalizationParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateLocalResponseNormalizationParams(fbb, a, f, g, x).Union();
            };
        case 23:
            *kind = lb::NodeParams_ResizeBilinearParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateResizeBilinearParams(fbb, a > 0, b > 0).Union();
            };
        case 25:
            *kind = lb::NodeParams_SoftmaxParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateSoftmaxParams(fbb, f, a).Union();
            };
        case 36:
            *kind = lb::NodeParams_GatherParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateGatherParams(fbb, a, b).Union();
            };
        case 45:
            *kind = lb::NodeParams_StridedSliceParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateStridedSliceParams(fbb, a & 31, b & 31, c & 31, d & 31, e & 31).Union();
            };
        case 77:
            *kind = lb::NodeParams_ShapeParams;
            return [](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateShapeParams(fbb).Union(); };
        case 85:
            *kind = lb::NodeParams_OneHotParams;
            return
                [=](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateOneHotParams(fbb, a).Union(); };
        case 149:
            *kind = lb::NodeParams_MultinomialParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateMultinomialParams(fbb, a, b).Union();
            };
        case 150:
            *kind = lb::NodeParams_GeluParams;
            return
                [=](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateGeluParams(fbb, a > 0).Union(); };
        case 256:
            *kind = lb::NodeParams_DetectionPostProcessParams;
            return [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateDetectionPostProcessParams(fbb, a, b, c, d, e > 0, f, g, x, 1, 1, 1).Union();
            };
        default:
            *kind = lb::NodeParams_NONE;
            return nullptr;
    }
}

TEST(OrvuKernelsRobustness, RandomRecordsStayInsideTheirBuffers) {
    FaultReport report;
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> type_d(0, 12), rank_d(0, 5), dim_d(0, 5), layout_d(0, 11),
        byte_d(0, 255), count_d(0, 6), small_int(-3, 8);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ran = 0;
    for (int32_t op : kOpTypes) {
        for (int round = 0; round < 120; ++round) {
            KernelHarness h;
            std::vector<int32_t> tensors;
            for (int t = 0; t < 7; ++t) {
                Dims dims(rank_d(rng));
                for (int32_t &d : dims) {
                    d = dim_d(rng);
                }
                const DataType type = static_cast<DataType>(type_d(rng));
                int64_t count = orvu::runtime::element_count(dims);
                size_t bytes = (size_t)count * orvu::data_type_size(type);
                // Now and then a buffer too short for its tensor, or tiled.
                if (round % 4 == 1 && bytes > 0) {
                    bytes = bytes / 2;
                }
                if (round % 3 == 0) {
                    bytes = bytes * 2 + 64;
                }
                std::vector<uint8_t> data(bytes);
                for (uint8_t &v : data) {
                    // Small values make plausible indices, axes and counts.
                    v = byte_d(rng) < 160 ? (uint8_t)small_int(rng) : (uint8_t)byte_d(rng);
                }
                TensorOptions o;
                // Mostly the layouts kernels address (plain, groups of 16 or
                // of 8), now and then any other value a model may hold.
                const int layout = layout_d(rng);
                o.layout = layout < 4 ? 0 : layout < 7 ? 2 : layout < 10 ? 3 : layout_d(rng);
                o.scale = 0.1f * (1 + byte_d(rng) % 10);
                o.zero_point = small_int(rng);
                o.dynamic = round % 5 == 0;
                o.guard = round % 2 ? Guard::After : Guard::Before;
                tensors.push_back(h.tensor(type, dims, data.data(), data.size(), o));
            }
            std::vector<int32_t> inputs(count_d(rng)), outputs(1 + count_d(rng) % 4);
            for (int32_t &i : inputs) {
                i = tensors[rng() % tensors.size()];
            }
            for (int32_t &i : outputs) {
                i = tensors[rng() % tensors.size()];
            }
            NodeInfo n = h.node(op, inputs, outputs);
            lb::NodeParams kind;
            ParamsFn params = random_params(op, rng, &kind);
            FaultReport::at("random", op, round);
            ran += h.run(n, params, kind);
        }
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(ran, 0);  // some random nodes are well-formed enough to run
}

// Parameter sets that once sent a kernel outside its operands: each is
// refused when the node is prepared.
TEST(OrvuKernelsRobustness, HostileParametersAreRefusedAtPrepare) {
    FaultReport report;
    struct Case {
        const char *name;
        DataType type;  // of the resize operands
        bool regular;   // detection post-processing mode
    };
    const Case resizes[] = {{"resize float", DataType::Float32, false},
                            {"resize uint8", DataType::UInt8, false},
                            {"resize int8", DataType::Int8, false},
                            {"resize int16", DataType::Int16, false}};
    testing::internal::CaptureStderr();
    for (const Case &c : resizes) {
        // Both flags on a downscale of 8 rows to 2 would read rows 8 and up.
        for (Guard guard : {Guard::After, Guard::Before}) {
            KernelHarness h;
            TensorOptions o;
            o.guard = guard;
            const size_t esize = (size_t)orvu::data_type_size(c.type);
            std::vector<uint8_t> pixels(8 * 8 * esize, 7);
            int32_t in = h.tensor(c.type, {1, 8, 8, 1}, pixels.data(), pixels.size(), o);
            int32_t out = h.output(c.type, {1, 2, 2, 1}, 4 * esize, o);
            NodeInfo n = h.node(23, {in}, {out});
            FaultReport::at(c.name, 23, 0);
            EXPECT_FALSE(h.run(
                n,
                [](flatbuffers::FlatBufferBuilder &fbb) {
                    return lb::CreateResizeBilinearParams(fbb, true, true).Union();
                },
                lb::NodeParams_ResizeBilinearParams))
                << c.name;
        }
    }
    // Fast mode asked for the best of no classes.
    for (int32_t max_classes : {1, 3}) {
        KernelHarness h;
        TensorOptions o;
        o.guard = Guard::After;
        int32_t enc = h.tensor<uint8_t>(DataType::UInt8, {1, 2, 4}, U8(8, 0), o);
        int32_t pred = h.tensor<uint8_t>(DataType::UInt8, {1, 2, 0}, U8(), o);
        int32_t anchors = h.tensor<uint8_t>(DataType::UInt8, {2, 4}, U8(8, 1), o);
        int32_t boxes = h.output(DataType::Float32, {12, 4}, 12 * 16, o);
        int32_t classes = h.output(DataType::Float32, {12}, 48, o);
        int32_t scores = h.output(DataType::Float32, {12}, 48, o);
        int32_t num = h.output(DataType::Float32, {1}, 4, o);
        NodeInfo n = h.node(256, {enc, pred, anchors}, {boxes, classes, scores, num});
        FaultReport::at("detection fast mode without classes", 256, max_classes);
        EXPECT_FALSE(h.run(
            n,
            [=](flatbuffers::FlatBufferBuilder &fbb) {
                return lb::CreateDetectionPostProcessParams(fbb, 4, max_classes, 4, 0, false, 0.1f, 0.5f, 1,
                                                            1, 1, 1)
                    .Union();
            },
            lb::NodeParams_DetectionPostProcessParams))
            << max_classes;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("precondition failed"), std::string::npos) << err;
}

}  // namespace
