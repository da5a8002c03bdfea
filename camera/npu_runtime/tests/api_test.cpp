// The exported interface: registry handles, boundary checks, status codes and
// the queries, over models compiled by flatc, with and without a device.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "model_files.h"
#include "orvu.h"
#include "orvu_dev_sim.h"

namespace {

using orvu_test::file_args;
using orvu_test::memory_args;
using orvu_test::model_bytes;
using orvu_test::model_path;

// Drives the exported C functions as a client would and compares their status numbers, outputs and
// printed messages. The fixture creates contexts from model files or bytes and destroys leftovers
// after each test, since the registry is shared by the whole process and several tests expect
// handles to start at 0. The first tests need no device; later ones install a simulator to supply
// hardware properties and count open device files. The last one races queries against a destroy.
bool contains(const std::string &haystack, const std::string &needle) {
    return haystack.find(needle) != std::string::npos;
}

// Runs f with standard output and error captured; returns both, joined.
template <typename F>
std::string captured(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
}

// TearDown destroys handles 0 to 7 without knowing which are in use and ignores the failures for
// empty slots. A test that creates more than eight contexts at once would leave some behind and
// shift the handles of later tests.
class ApiTest : public testing::Test {
protected:
    void TearDown() override {
        for (ORVU_CONTEXT h = 0; h < 8; ++h) {
            OrvuDestroyContext(h);
        }
    }

    // The start value -100 is no valid handle, so a creation that fails to write one stands out.
    // The check is an EXPECT because gtest's ASSERT macros need a function returning void.
    ORVU_CONTEXT create(const ORVU_INPUT_ARGS &args) {
        ORVU_CONTEXT h = -100;
        OrvuStatus status = ORVU_STATUS_FAILURE;
        captured([&] { status = OrvuCreateContext(&h, &args); });
        EXPECT_EQ(status, ORVU_STATUS_SUCCESS);
        return h;
    }

    std::string path = model_path("host_only");
};

TEST_F(ApiTest, HostOnlyModelAnswersQueriesWithoutADevice) {
    std::string out;
    ORVU_CONTEXT h = -100;
    ORVU_INPUT_ARGS args = file_args(path);
    // A failed ASSERT here leaves only the lambda, not the test, so the lines below still run.
    out = captured([&] { ASSERT_EQ(OrvuCreateContext(&h, &args), 0); });
    // The failed device open is reported but does not stop creation for this model.
    EXPECT_TRUE(contains(out, "unable open /dev/orvu0")) << out;
    EXPECT_EQ(h, 0);

    int32_t n = -1;
    EXPECT_EQ(OrvuGetNumInputs(h, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(OrvuGetNumOutputs(h, &n), 0);
    EXPECT_EQ(n, 1);

    ORVU_TENSOR_DESC in{}, outd{};
    ASSERT_EQ(OrvuGetInputDesc(h, 0, &in), 0);
    EXPECT_EQ(in.index, 0);
    EXPECT_EQ(in.data_type, 0);
    EXPECT_EQ(in.layout, 0);
    EXPECT_EQ(in.dims[0], 1);
    EXPECT_EQ(in.dims[1], 4);
    EXPECT_EQ(in.dims[2], 4);
    EXPECT_EQ(in.dims[3], 3);
    // 1 * 4 * 4 * 3 elements of one byte each.
    EXPECT_EQ(in.size, 48);
    EXPECT_FLOAT_EQ(in.scale, 0.5f);
    EXPECT_EQ(in.zero_point, 3);
    ASSERT_EQ(OrvuGetOutputDesc(h, 0, &outd), 0);
    EXPECT_EQ(outd.index, 1);
    EXPECT_EQ(outd.data_type, 9);  // file type 7, 32-bit float
    EXPECT_EQ(outd.layout, 1);
    EXPECT_EQ(outd.dims[3], 10);
    EXPECT_EQ(outd.dims[2], 1);
    // Ten 32-bit floats of 4 bytes.
    EXPECT_EQ(outd.size, 40);
    EXPECT_FLOAT_EQ(outd.scale, 1.0f);
    EXPECT_EQ(outd.zero_point, 0);

    ORVU_TENSOR_DESC untouched;
    // The fill pattern lets memcmp reveal any write. Index 1 is one past the single input and -1
    // is below the range; both must leave the descriptor as it was.
    memset(&untouched, 0x33, sizeof(untouched));
    ORVU_TENSOR_DESC probe = untouched;
    EXPECT_EQ(OrvuGetInputDesc(h, 1, &probe), 4);
    EXPECT_EQ(OrvuGetOutputDesc(h, -1, &probe), 4);
    EXPECT_EQ(memcmp(&probe, &untouched, sizeof(probe)), 0);

    ORVU_CONTEXT_INFO info{};
    ASSERT_EQ(OrvuGetContextInfo(h, &info), 0);
    EXPECT_EQ(info.memory_usage, 4096);
    EXPECT_EQ(info.node_count, 0);
    // Larger than 32 bits can hold, so a narrowed copy would show up.
    EXPECT_EQ(info.info_value, 4886718345ll);
    EXPECT_DOUBLE_EQ(info.sum_macc, 1.5e9);

    ORVU_DEVICE_INFO dev{};
    ASSERT_EQ(OrvuGetDeviceInfo(h, &dev), 0);
    EXPECT_EQ(dev.core_mhz, 0u);
    EXPECT_FLOAT_EQ(dev.rating, 1.0f);

    float core = -1, axi = -1;
    // Values on both sides of the accepted range are refused. The one in between succeeds even
    // with no device, although the frequencies then still read as 0.
    EXPECT_EQ(OrvuSetWorkingFrequency(h, 1.5f), 4);
    EXPECT_EQ(OrvuSetWorkingFrequency(h, -0.1f), 4);
    EXPECT_EQ(OrvuSetWorkingFrequency(h, 0.5f), 0);
    EXPECT_EQ(OrvuGetWorkingFrequency(h, &core, &axi), 0);
    EXPECT_EQ(core, 0.0f);
    EXPECT_EQ(axi, 0.0f);
    EXPECT_EQ(OrvuGetWorkingFrequency(h, &core, nullptr), 4);

    EXPECT_EQ(OrvuDestroyContext(h), 0);
}

// The first two contexts take slots 0 and 1. Destroying 0 opens the lowest slot, so the next
// creation gets 0 again, and the one after it has to pass the occupied 1 and gets 2.
TEST_F(ApiTest, HandlesAreTheLowestFreeSlots) {
    std::vector<uint8_t> bytes = model_bytes("host_only");
    ORVU_INPUT_ARGS args = memory_args(bytes);
    EXPECT_EQ(create(args), 0);
    EXPECT_EQ(create(args), 1);
    EXPECT_EQ(OrvuDestroyContext(0), 0);
    // The slot is already empty, so a second destroy is an ordinary failure; the query on handle 0
    // fails in the same way while handle 1 goes on working.
    EXPECT_EQ(OrvuDestroyContext(0), 1);
    int32_t n = 0;
    EXPECT_EQ(OrvuGetNumInputs(0, &n), 1);
    EXPECT_EQ(OrvuGetNumInputs(1, &n), 0);
    EXPECT_EQ(create(args), 0);
    EXPECT_EQ(create(args), 2);
}

// Pins which error wins when several apply. With handles 0 and 1 in use, 7 and 9 lie past the
// table and -1 below it, so these fail at lookup with 1, while a null pointer on a live handle
// gives 4.
TEST_F(ApiTest, UnknownHandlesAndNullPointers) {
    std::vector<uint8_t> bytes = model_bytes("host_only");
    create(memory_args(bytes));
    create(memory_args(bytes));
    int32_t n = 0;
    EXPECT_EQ(OrvuGetNumInputs(7, &n), 1);
    EXPECT_EQ(OrvuGetNumInputs(-1, &n), 1);
    EXPECT_EQ(OrvuGetNumInputs(0, nullptr), 4);
    // Both arguments are bad here, and the handle decides the status because it is looked up
    // first.
    EXPECT_EQ(OrvuGetNumInputs(7, nullptr), 1);
    EXPECT_EQ(OrvuGetDeviceInfo(0, nullptr), 4);
    EXPECT_EQ(OrvuGetContextInfo(0, nullptr), 4);
    EXPECT_EQ(OrvuGetInputDesc(0, 0, nullptr), 4);
    EXPECT_EQ(OrvuDestroyContext(9), 1);

    ORVU_INVOKE_HANDLE id = 0;
    EXPECT_EQ(OrvuInvokeNoWait(0, nullptr, 0), 4);
    EXPECT_EQ(OrvuInvokeNoWait(9, nullptr, 0), 4);  // the pointer is checked before the handle
    EXPECT_EQ(OrvuInvokeNoWait(9, &id, 0), 1);
}

// Checks that a refused creation returns the right status and never writes the caller's handle.
// The two null-pointer calls are refused at the boundary; the table covers arguments that get as
// far as the registry or the loading of the model.
TEST_F(ApiTest, CreationRefusals) {
    std::vector<uint8_t> bytes = model_bytes("host_only");
    ORVU_CONTEXT h = 55;
    EXPECT_EQ(OrvuCreateContext(&h, nullptr), 4);
    ORVU_INPUT_ARGS args = memory_args(bytes);
    EXPECT_EQ(OrvuCreateContext(nullptr, &args), 4);

    struct Case {
        const char *what;
        ORVU_INPUT_ARGS args;
        OrvuStatus status;
        // Null where only the status and the untouched handle are checked.
        const char *message;
    } cases[] = {
        {"unknown source", {0, 2, 0, bytes.data(), (int32_t)bytes.size()}, 4, nullptr},
        {"model type 1", {1, 0, 0, bytes.data(), (int32_t)bytes.size()}, 1, nullptr},
        {"null data", {0, 0, 0, nullptr, 10}, 1, "model data and/or model size are not valid"},
        {"size 0", {0, 0, 0, bytes.data(), 0}, 1, "model data and/or model size are not valid"},
        {"truncated", {0, 0, 0, bytes.data(), (int32_t)bytes.size() / 2}, 1, nullptr},
        {"null path", {0, 1, 0, nullptr, 0}, 1, "model path is not valid"},
        {"missing file",
         {0, 1, 0, "/nonexistent/model.bin", 0},
         1,
         "[ERROR] This path \"[/nonexistent/model.bin]\" is invalid!"},
        {"a folder", {0, 1, 0, "/tmp", 0}, 1, nullptr},
    };
    for (const Case &c : cases) {
        // Reset for each case, so that a handle written by one case is not blamed on the next.
        h = 55;
        OrvuStatus status = 0;
        std::string out = captured([&] { status = OrvuCreateContext(&h, &c.args); });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(h, 55) << c.what;
        if (c.message) {
            EXPECT_TRUE(contains(out, c.message)) << c.what << ": " << out;
        }
    }
}

// Writes three damaged files and expects plain failure for each: one short of its last 9 bytes,
// one with a bad root offset and one with no bytes at all.
TEST_F(ApiTest, TruncatedOrCorruptedModelFilesAreRefused) {
    std::vector<uint8_t> bytes = model_bytes("host_only");
    std::vector<uint8_t> corrupted = bytes;
    // A FlatBuffers file begins with a little-endian 32-bit root offset, so byte 3 is its highest
    // byte and the offset becomes at least 0x7f000000.
    corrupted[3] = 0x7f;  // the root offset points far outside the file
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + (long)bytes.size() - 9);
    std::string dir = testing::TempDir();
    for (const auto &file : {std::make_pair(std::string("truncated.bin"), truncated),
                             std::make_pair(std::string("corrupted.bin"), corrupted),
                             std::make_pair(std::string("empty.bin"), std::vector<uint8_t>())}) {
        std::string p = dir + "/" + file.first;
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The empty case skips the write, yet fopen has already created the zero-length file.
        if (!file.second.empty()) {
            fwrite(file.second.data(), 1, file.second.size(), f);
        }
        fclose(f);
        ORVU_INPUT_ARGS args = file_args(p);
        ORVU_CONTEXT h = 55;
        OrvuStatus status = 0;
        captured([&] { status = OrvuCreateContext(&h, &args); });
        EXPECT_EQ(status, 1) << file.first;
        EXPECT_EQ(h, 55);
        remove(p.c_str());
    }
}

// Both models must be refused with a message naming the mismatch, the first for its revision and
// the second for its SRAM need.
TEST_F(ApiTest, SimulatedDeviceChecksTheHardwareRevision) {
    orvu_dev::HwConfig hw;
    // Half of the 0x40000 that the second model asks for.
    hw.sram_size = 0x20000;
    orvu_dev::Simulator sim(hw);
    sim.install();

    // A model for r1p0 on an r2p0 device.
    std::string r1 = model_path("hw_r1p0");
    ORVU_INPUT_ARGS args = file_args(r1);
    ORVU_CONTEXT refused = 55;
    // Only standard output is captured, not both streams as in captured(), so the message has to
    // arrive there.
    testing::internal::CaptureStdout();
    OrvuStatus status = OrvuCreateContext(&refused, &args);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(refused, 55);
    EXPECT_TRUE(contains(out,
                         "the model is not compatible with the device\n"
                         "target device is r1p0, but platform device is r2p0\n"))
        << out;
    EXPECT_EQ(sim.open_files(), 0);  // the refused context closed its device

    std::string big = model_path("sram_large");  // r2p0, needs 0x40000 of SRAM
    args = file_args(big);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvuCreateContext(&refused, &args), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        contains(out, "model requires axi sram size of 0x40000, but device has axi sram size of 0x20000\n"))
        << out;
}

// Uses the simulator's default settings, under which the model refused above for its SRAM need is
// accepted, as the device now reports 0x100000 bytes.
TEST_F(ApiTest, DeviceInformationFromTheSimulator) {
    orvu_dev::Simulator sim;
    sim.install();
    std::string r2 = model_path("sram_large");
    ORVU_CONTEXT h = create(file_args(r2));
    ORVU_DEVICE_INFO dev{};
    ASSERT_EQ(OrvuGetDeviceInfo(h, &dev), 0);
    EXPECT_EQ(dev.core_mhz, 1000u);
    EXPECT_EQ(dev.axi_mhz, 800u);
    EXPECT_EQ(dev.device_word, 0x4f525655u);
    EXPECT_EQ(dev.sram_size, 0x100000u);
    EXPECT_FLOAT_EQ(dev.rating, 4.0f);
    // The context keeps one device file open for as long as it lives; destroying it must bring the
    // count back to 0.
    EXPECT_EQ(sim.open_files(), 1);
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    EXPECT_EQ(sim.open_files(), 0);
}

// One thread queries in a loop while the main thread destroys the context. Each answer must be
// success or failure, depending on whether the lookup came before or after the slot was emptied;
// other counts anything else.
TEST_F(ApiTest, CallsDuringADestroyCompleteAndLaterOnesFail) {
    ORVU_CONTEXT h = create(file_args(path));
    std::atomic<bool> done{false};
    std::atomic<int> other{0};
    std::thread caller([&] {
        while (!done) {
            int32_t n = 0;
            OrvuStatus s = OrvuGetNumInputs(h, &n);
            if (s != 0 && s != 1) {
                other++;
            }
        }
    });
    // Gives the caller time to get some queries in before the destroy. The checks do not depend on
    // how the threads interleave.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    int32_t n = 0;
    EXPECT_EQ(OrvuGetNumInputs(h, &n), 1);
    // Set only after the destroy and the failed query, so the loop can also run against the
    // emptied slot.
    done = true;
    caller.join();
    // Read after the join, when the count can no longer change.
    EXPECT_EQ(other, 0);
}

}  // namespace
