// Every kernel on random tensor records (types, ranks, layouts, empty and
// short buffers, garbage data and parameters), as a damaged model would
// give them: each node is refused or runs, and none reads or writes outside
// its buffers (checked by ASan in the asan preset, and by plain guards
// here: every buffer has a guard zone that must stay untouched).
#include <gtest/gtest.h>

#include <random>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;

const int32_t kOpTypes[] = {0,  6,  8,   11,  13,  18,  23,  25,  34,  36,  41,  42,  45,  47,  48, 50, 53,
                            56, 58, 60,  62,  64,  66,  71,  72,  73,  75,  76,  77,  78,  79,  81, 85, 90,
                            95, 96, 104, 107, 108, 111, 114, 116, 120, 122, 123, 149, 150, 256, 260};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;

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
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> type_d(0, 12), rank_d(0, 5), dim_d(0, 5), layout_d(0, 3),
        byte_d(0, 255), count_d(0, 6), small_int(-3, 8);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ran = 0;
    for (int32_t op : kOpTypes) {
        for (int round = 0; round < 120; ++round) {
            KernelHarness h;
            std::vector<int32_t> tensors;
            std::vector<size_t> sizes;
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
                o.layout = layout_d(rng) == 2 ? 2 : 0;
                o.scale = 0.1f * (1 + byte_d(rng) % 10);
                o.zero_point = small_int(rng);
                o.dynamic = round % 5 == 0;
                o.extra_bytes = kGuard;
                tensors.push_back(h.tensor(type, dims, data.data(), data.size(), o));
                sizes.push_back(bytes);
                // The guard lies past the buffer's end as the runtime knows it.
                KernelTestAccess::buffers(h.ctx)[h.tensor_info(tensors.back()).buffer].size = (int32_t)bytes;
                memset(h.storage.back().data() + bytes, kGuardByte, kGuard);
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
            ran += h.run(n, params, kind);
            for (size_t t = 0; t < tensors.size(); ++t) {
                const std::vector<uint8_t> &store = h.storage[t];
                for (size_t k = sizes[t]; k < sizes[t] + kGuard; ++k) {
                    if (store[k] != kGuardByte) {
                        testing::internal::GetCapturedStderr();
                        testing::internal::GetCapturedStdout();
                        FAIL() << "op " << op << " round " << round << " wrote past tensor " << t;
                    }
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(ran, 0);  // some random nodes are well-formed enough to run
}

}  // namespace
