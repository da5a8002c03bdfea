// Vision-engine buffers and the DMA copy on the simulated media library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ipc_video_cve.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

// Checks the vision engine's buffer layouts and copies against tables of expected numbers. The
// fixture resets the simulator, then configures and starts the buffer pools before the system, and
// resets again at the end so that blocks and faults do not carry over. The layout tests compare
// strides, sizes and plane offsets, prove the size of an allocation by flushing its range, and
// count media blocks before and after to catch a leak. The copy test injects faults into the
// engine's query and submit calls and counts the queries that follow.
class Cve : public ::testing::Test {
protected:
    void SetUp() override {
        VXI_SIM_Reset();
        VXI_VBP_CONFIG_S vb{};
        vb.u32MaxPoolCnt = 1;
        vb.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&vb), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
    }
    void TearDown() override { VXI_SIM_Reset(); }
};

// Bytes are the packed row times the height times three. For type 4 a row of 320 pixels at 12 bits
// takes 480 bytes, so 480 x 240 x 3 = 345600; for type 0 the width of 100 is aligned to 112, so
// 112 x 10 x 3 = 3360.
TEST_F(Cve, RawFramesTakeThreeSubFramesOfTheirRowLayout) {
    struct {
        uint32_t type, w, h, stride, bytes;
    } cases[] = {
        {4, 320, 240, 320, 345600},  // 12-bit packed: 480 bytes a row
        {5, 320, 240, 320, 460800},  // 16-bit
        {3, 320, 240, 320, 288000},  // 10-bit packed
        {0, 100, 10, 112, 3360},     // 8-bit, stride aligned to 16
        {6, 320, 240, 320, 0},       // no raw layout: nothing allocated
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        uint32_t before = VXI_SIM_PmzBlocks();
        IPC_CVE_RAW_S raw{};
        ASSERT_EQ(IPC_CVE_CreateRawInfoByCache(&raw, c.type, c.w, c.h), 0);
        EXPECT_EQ(raw.u32Stride, c.stride);
        EXPECT_EQ(IPC_CVE_RawBytes(c.type, raw.u32Stride, c.h), c.bytes);
        // A type without a raw layout still returns 0 and gets its stride, but must take no block.
        EXPECT_EQ(VXI_SIM_PmzBlocks(), before + (c.bytes ? 1 : 0));
        if (c.bytes) {
            // The whole buffer is usable media memory.
            EXPECT_EQ(
                VXI_SYS_PmzFlushCache(raw.u64PhyAddr, reinterpret_cast<void *>(raw.u64VirAddr), c.bytes), 0);
            // A length 4096 bytes past the layout must be refused, otherwise the flush accepted
            // above would say nothing about the size.
            EXPECT_NE(VXI_SYS_PmzFlushCache(raw.u64PhyAddr, nullptr, c.bytes + 4096), 0);
        }
        IPC_CVE_FreeRaw(&raw);
        EXPECT_EQ(VXI_SIM_PmzBlocks(), before);
    }
    ipctest::StdoutCapture log;
    EXPECT_EQ(IPC_CVE_CreateRawInfo(nullptr, 4, 320, 240), -1);
    EXPECT_NE(log.Take().find("pstRaw is null\n"), std::string::npos);
}

// With s = 112 and s1 = 64 (half the width, 50, aligned to 16), plane 0 takes 112 x 50 = 5600
// bytes. Type 4 adds two planes of 64 x 25 = 1600, which gives 8800 bytes and a third plane at
// 7200. Offsets of 1 and 2 mean interleaved samples, as in type 10 with 112 x 3 x 50 = 16800.
TEST_F(Cve, ImageLayoutsAndTheTypesEachAllocatorTakes) {
    struct {
        uint32_t type;
        bool plain, cached;
        uint32_t bytes;       // at 100 x 50: s 112, s1 64
        uint32_t s1;          // stride of plane 1 (0: one plane)
        uint64_t off1, off2;  // plane offsets from plane 0
    } cases[] = {
        {0, true, true, 5600, 0, 0, 0},
        {1, true, true, 5600, 0, 0, 0},
        {2, true, false, 8400, 112, 5600, 0},
        {3, true, false, 11200, 112, 5600, 0},
        {4, true, false, 8800, 64, 5600, 5600 + 1600},
        {5, true, false, 12000, 64, 5600, 5600 + 3200},
        {6, true, false, 11200, 112, 1, 0},
        {8, true, true, 11200, 0, 0, 0},
        {10, true, true, 16800, 112, 1, 2},
        {11, true, true, 16800, 112, 5600, 11200},
        {12, true, true, 22400, 0, 0, 0},
        {15, true, true, 44800, 0, 0, 0},
        {16, true, false, 8400, 112, 5600, 0},
        {17, true, false, 11200, 112, 5600, 0},
        {18, false, false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(IPC_CVE_ImageBytes(c.type, 100, 50), c.bytes);
        for (int cached = 0; cached < 2; cached++) {
            bool ok = cached ? c.cached : c.plain;
            uint32_t before = VXI_SIM_PmzBlocks();
            IPC_CVE_IMAGE_S img{};
            ipctest::StdoutCapture log;
            int ret = cached ? IPC_CVE_CreateCachedImage(&img, c.type, 100, 50)
                             : IPC_CVE_CreateImage(&img, c.type, 100, 50);
            std::string text = log.Take();
            ASSERT_EQ(ret, ok ? 0 : -1);
            // A refused type leaves nothing to free, so the round ends after the message and the
            // block count.
            if (!ok) {
                EXPECT_NE(text.find("not support image type (" + std::to_string(c.type) + ")\n"),
                          std::string::npos);
                EXPECT_EQ(VXI_SIM_PmzBlocks(), before);
                continue;
            }
            EXPECT_EQ(img.u32Stride[0], 112u);
            EXPECT_EQ(img.u32Stride[1], c.s1);
            if (c.s1) {
                EXPECT_EQ(img.u64PhyAddr[1] - img.u64PhyAddr[0], c.off1);
                EXPECT_EQ(img.u64VirAddr[1] - img.u64VirAddr[0], c.off1);
            }
            if (c.off2) {
                EXPECT_EQ(img.u64PhyAddr[2] - img.u64PhyAddr[0], c.off2);
            }
            // The last byte of the layout lies inside the allocation.
            EXPECT_EQ(VXI_SYS_PmzFlushCache(img.u64PhyAddr[0], nullptr, c.bytes), 0);
            IPC_CVE_FreeImage(&img);
            EXPECT_EQ(VXI_SIM_PmzBlocks(), before);
        }
    }
}

TEST_F(Cve, DmaCopiesPlaneZeroAndWaitsOutABusyEngine) {
    IPC_CVE_IMAGE_S src{}, dst{};
    ASSERT_EQ(IPC_CVE_CreateImage(&src, 0, 100, 50), 0);
    ASSERT_EQ(IPC_CVE_CreateImage(&dst, 0, 100, 50), 0);
    auto *s = reinterpret_cast<uint8_t *>(src.u64VirAddr[0]);
    auto *d = reinterpret_cast<uint8_t *>(dst.u64VirAddr[0]);
    // From one 112-byte row to the next the pattern moves on by 16 (784 mod 256), so a copy that
    // lands one row off is noticed.
    for (uint32_t i = 0; i < 112 * 50; i++)
        s[i] = static_cast<uint8_t>(i * 7);
    const int32_t busy = static_cast<int32_t>(0xA00D8041);
    struct {
        const char *what;
        int32_t code;
        int count;  // busy answers before the engine finishes (-1: never)
        int ret;
        const char *message;
    } cases[] = {
        {"finished at once", 0, 0, 0, nullptr},
        {"busy a few times", busy, 5, 0, nullptr},
        {"busy through the first query and all 20 re-queries", busy, 21, -1,
         "VXI_CVE_Query failed with 0xa00d8041\n"},
        {"busy for good", busy, -1, -1, "VXI_CVE_Query failed with 0xa00d8041\n"},
        {"another error ends the wait", static_cast<int32_t>(0xA00D8003), 1, -1,
         "VXI_CVE_Query failed with 0xa00d8003\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the pixels of the previous case would satisfy the comparison below.
        memset(d, 0, 112 * 50);
        VXI_SIM_ClearFaults();
        if (c.count)
            VXI_SIM_SetFault("VXI_CVE_Query", c.code, 0, c.count);
        VXI_SIM_ResetCalls();
        ipctest::StdoutCapture log;
        EXPECT_EQ(IPC_CVE_DmaImage(&src, &dst, 1), c.ret);
        std::string text = log.Take();
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        // One query, then a re-query for each busy answer, at most 20.
        uint32_t queries = c.code != busy ? 1 : c.count < 0 ? 21 : std::min(c.count + 1, 21);
        // Five busy answers give 6 queries. With 21 of them the limit is used up first, so the
        // finish a 22nd query would report is not seen.
        EXPECT_EQ(VXI_SIM_CallCount("VXI_CVE_Query"), queries);
        // The fault sits on the query and not on the copy, so the pixels are expected even where
        // the wait fails. The 12 padding bytes of a row are not compared.
        for (uint32_t y = 0; y < 50; y++)
            ASSERT_EQ(memcmp(d + y * 112, s + y * 112, 100), 0);
    }
    VXI_SIM_ClearFaults();
    // Not blocking: no wait at all.
    VXI_SIM_ResetCalls();
    EXPECT_EQ(IPC_CVE_DmaImage(&src, &dst, 0), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_CVE_Query"), 0u);
    // Here the submission itself fails, so the message names that call and not the query.
    VXI_SIM_SetFault("VXI_CVE_DMA", static_cast<int32_t>(0xA00D8003), 0, 1);
    ipctest::StdoutCapture log;
    EXPECT_EQ(IPC_CVE_DmaImage(&src, &dst, 1), -1);
    EXPECT_NE(log.Take().find("VXI_CVE_DMA failed with 0xa00d8003\n"), std::string::npos);
    IPC_CVE_FreeImage(&src);
    IPC_CVE_FreeImage(&dst);
}

}  // namespace
