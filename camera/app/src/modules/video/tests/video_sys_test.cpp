// Video helpers and buffer pools on the simulated media library.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ipc_video_comm.h"
#include "ipc_video_ge2d.h"
#include "ipc_video_sys.h"
#include "test_support.h"
#include "vxi.h"
#include "vxi_sim.h"

namespace {

class VideoSys : public ::testing::Test {
protected:
    ipctest::TempRoot root;
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_VIDEO_S video{};
    void SetUp() override {
        // Clears the simulator's state before each test, and TearDown does so again, so that pools
        // or injected faults do not carry over.
        VXI_SIM_Reset();
        cap.u8SnsEnable = 1;
        // Differs from the sensor's 1080p on purpose, so the basic setup yields two pool entries.
        cap.u32NNSize = IPC_VIDEO_RES_720P;
        // Both inputs are named, but the enable mask decides which of them count. With the mask at
        // 1 the second name has no effect.
        strcpy(video.astVin[0].szSnsType, "IMX307");
        strcpy(video.astVin[1].szSnsType, "IMX307");
    }
    void TearDown() override { VXI_SIM_Reset(); }
    // Asks for the length first with a null buffer, then fetches the text with room for the
    // terminator. The second resize cuts the string back to the text itself.
    static std::string Calls() {
        std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
        log.resize(VXI_SIM_CallLog(&log[0], log.size()));
        return log;
    }
};

TEST(VideoTables, SensorsResolutionsRatesAndPayloads) {
    ipctest::StdoutCapture quiet;
    // The last three rows show that a name must match whole and in case, and that null is
    // accepted. They yield the unknown type, whose size falls back to 1920x1080.
    struct {
        const char *name;
        IPC_SENSOR_TYPE_E type;
        unsigned w, h;
    } sensors[] = {{"IMX307", IPC_SENSOR_IMX307, 1920, 1080},     {"IMX335", IPC_SENSOR_IMX335, 2592, 1944},
                   {"GC4653", IPC_SENSOR_GC4653, 2560, 1440},     {"IMX415", IPC_SENSOR_IMX415, 3840, 2160},
                   {"SC301IOT", IPC_SENSOR_SC301IOT, 2048, 1536}, {"imx307", IPC_SENSOR_UNKNOWN, 1920, 1080},
                   {"IMX3071", IPC_SENSOR_UNKNOWN, 1920, 1080},   {nullptr, IPC_SENSOR_UNKNOWN, 1920, 1080}};
    for (const auto &s : sensors) {
        IPC_SENSOR_TYPE_E t = IPC_VIDEO_GetSnsType(s.name);
        EXPECT_EQ(t, s.type) << (s.name ? s.name : "null");
        IPC_VIDEO_SIZE_S size;
        ASSERT_EQ(IPC_VIDEO_GetSnsSize(t, &size), 0);
        EXPECT_EQ(size.u32Width, s.w);
        EXPECT_EQ(size.u32Height, s.h);
    }
    IPC_VIDEO_SIZE_S tof;
    ASSERT_EQ(IPC_VIDEO_GetSnsSize(IPC_SENSOR_TOF, &tof), 0);
    EXPECT_EQ(tof.u32Width, 1920u);
    EXPECT_EQ(IPC_VIDEO_GetSnsSize(0, nullptr), -1);

    // The position in this table is the resolution index stored in the configuration, so the order
    // matters: 4 is 1280x720, 8 is 2592x1944.
    const unsigned res[][2] = {{352, 288},   {640, 360},   {720, 480},   {704, 576},   {1280, 720},
                               {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}, {3840, 2160}};
    for (unsigned i = 0; i < 10; i++) {
        unsigned w = 0, h = 0;
        EXPECT_EQ(IPC_VIDEO_GetResolution(i, &w, &h), 0);
        EXPECT_EQ(w, res[i][0]);
        EXPECT_EQ(h, res[i][1]);
    }
    unsigned w = 0, h = 0;
    // An index past the table returns -1 but still fills in 1920x1080. The variables start at 0,
    // so the values seen here were written by the call.
    EXPECT_EQ(IPC_VIDEO_GetResolution(10, &w, &h), -1);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);

    const unsigned fps[] = {10, 15, 20, 25, 30, 50, 60, 30, 30};
    for (unsigned i = 0; i < 9; i++)
        EXPECT_EQ(IPC_VIDEO_GetFrameRate(i), fps[i]) << i;
    // The largest unsigned value, which is what -1 turns into, also gives 30.
    EXPECT_EQ(IPC_VIDEO_GetFrameRate(0xffffffffu), 30u);
    EXPECT_EQ(IPC_VIDEO_GetPayloadType(0), 96u);
    EXPECT_EQ(IPC_VIDEO_GetPayloadType(1), 265u);
    EXPECT_EQ(IPC_VIDEO_GetPayloadType(2), 26u);
    EXPECT_EQ(IPC_VIDEO_GetPayloadType(7), 96u);

    // The size is width times height times the bytes per pixel of the format. For 640x360, or
    // 230400 pixels, that is 691200 bytes at 3, 460800 at 2 and 345600 at 3/2. An unsupported
    // format gives 0 and a message.
    EXPECT_EQ(IPC_VIDEO_CalcFrameSize(640, 360, 3), 640u * 360 * 3);
    EXPECT_EQ(IPC_VIDEO_CalcFrameSize(640, 360, 21), 640u * 360 * 2);
    EXPECT_EQ(IPC_VIDEO_CalcFrameSize(640, 360, 26), 640u * 360 * 3 / 2);
    EXPECT_EQ(IPC_VIDEO_CalcFrameSize(640, 360, 29), 640u * 360 * 3 / 2);
    EXPECT_EQ(IPC_VIDEO_CalcFrameSize(640, 360, 28), 0u);
    EXPECT_NE(quiet.Take().find("Error to support format: 28"), std::string::npos);
}

TEST_F(VideoSys, PoolListFromSensorsAnalyticsDisplayDepthAndStitch) {
    ipctest::StdoutCapture quiet;
    IPC_VB_CONFIG_S cfg;
    // Heights are rounded up to a multiple of 32 before the 3/2 for luma and chroma: 1080 becomes
    // 34 * 32 = 1088 and 720 becomes 23 * 32 = 736.
    const uint64_t k1080 = 1088ull * 1920 * 3 / 2, k720 = 736ull * 1280 * 3 / 2;
    ASSERT_EQ(IPC_SYS_VbBuildConfig(&cap, &video, &cfg), 0);
    ASSERT_EQ(cfg.u32MaxPoolCnt, 2u);
    EXPECT_EQ(cfg.astCommPool[0].u64BlkSize, k1080);  // 1080 rounded up to 1088
    EXPECT_EQ(cfg.astCommPool[0].u32BlkCnt, 3u);
    EXPECT_EQ(cfg.astCommPool[0].enRemapMode, 1u);
    EXPECT_EQ(cfg.astCommPool[1].u64BlkSize, k720);
    EXPECT_EQ(cfg.astCommPool[1].u32BlkCnt, 5u);

    // Two sensors of one type and an analytics picture of their size share one entry.
    cap.u8SnsEnable = 3;
    cap.u32NNSize = IPC_VIDEO_RES_1080P;
    ASSERT_EQ(IPC_SYS_VbBuildConfig(&cap, &video, &cfg), 0);
    ASSERT_EQ(cfg.u32MaxPoolCnt, 1u);
    // Entries of equal block size add up their counts: 3 for each of the two sensors and 5 for
    // analytics make 11.
    EXPECT_EQ(cfg.astCommPool[0].u32BlkCnt, 11u);

    // Display, depth sensor and stitching each get their own entry, even of a known size.
    strcpy(video.astVin[1].szSnsType, "GC4653");
    cap.u8VoutEnable = 1;
    cap.u8TOFSns = 1;
    cap.u8Stitch = 1;
    ASSERT_EQ(IPC_SYS_VbBuildConfig(&cap, &video, &cfg), 0);
    // Entry 0 is shared by the IMX307 and the 1080p analytics picture, entry 1 belongs to the
    // GC4653, and display, depth and stitching follow in that order. Tests on the later entries
    // depend on it.
    ASSERT_EQ(cfg.u32MaxPoolCnt, 5u);
    EXPECT_EQ(cfg.astCommPool[1].u64BlkSize, 1440ull * 2560 * 3 / 2);
    EXPECT_EQ(cfg.astCommPool[2].u64BlkSize, 933888u);
    EXPECT_EQ(cfg.astCommPool[2].u32BlkCnt, 3u);
    // A lower bound, so the depth entry may be larger than one frame without breaking the test.
    EXPECT_GE(cfg.astCommPool[3].u64BlkSize, 328ull * 744 * 2);        // one raw depth frame
    EXPECT_EQ(cfg.astCommPool[4].u64BlkSize, 1440ull * 5120 * 3 / 2);  // the last sensor, side by side
    EXPECT_EQ(cfg.astCommPool[4].u32BlkCnt, 2u);
    // Mode 2 stacks the pictures, doubling the height instead of the width. Both layouts come to
    // 11059200 bytes, since 1440 and 2880 are already multiples of 32.
    cap.u8Stitch = 2;
    ASSERT_EQ(IPC_SYS_VbBuildConfig(&cap, &video, &cfg), 0);
    EXPECT_EQ(cfg.astCommPool[4].u64BlkSize, 2880ull * 2560 * 3 / 2);

    EXPECT_EQ(IPC_SYS_VbBuildConfig(nullptr, &video, &cfg), -1);
    EXPECT_EQ(IPC_SYS_VbInit(&cap, nullptr), -1);
    EXPECT_NE(quiet.Take().find("pstVideoCfg null"), std::string::npos);
}

TEST_F(VideoSys, InitBringsUpPoolsThenSystemAndExitTakesThemDown) {
    ipctest::StdoutCapture quiet;
    ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
    VXI_VBP_CONFIG_S got;
    ASSERT_EQ(VXI_VBP_GetConfig(&got), 0);
    EXPECT_EQ(got.u32MaxPoolCnt, 2u);
    // The current timestamp can be read just while the system is up, so this call serves as the
    // test for it, here and after the exit.
    uint64_t pts = 0;
    EXPECT_EQ(VXI_SYS_GetCurPTS(&pts), 0);
    std::string calls = Calls();
    size_t cfgAt = calls.find("VXI_VBP_SetConfig"), vbp = calls.find("VXI_VBP_Init"),
           sys = calls.find("VXI_SYS_Init");
    size_t mode = calls.find("VXI_SYS_SetISPPPUMode 0 -> 0");
    // A missing call yields npos, the largest size_t, which would satisfy the last comparison
    // below. Once this position is known to be real, the chain of comparisons proves that the
    // other three calls were logged too.
    ASSERT_NE(mode, std::string::npos) << calls;
    EXPECT_LT(cfgAt, vbp);
    EXPECT_LT(vbp, sys);
    EXPECT_LT(sys, mode);
    // A second start clears the first.
    ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
    // Empties the log, so the order checked next comes from the exit and not from the two starts.
    VXI_SIM_ResetCalls();
    IPC_SYS_VbExit();
    calls = Calls();
    // The reverse of the start: the system goes down before the pools it uses.
    EXPECT_LT(calls.find("VXI_SYS_Exit -> 0"), calls.find("VXI_VBP_Exit -> 0")) << calls;
    EXPECT_NE(VXI_SYS_GetCurPTS(&pts), 0);
    EXPECT_NE(quiet.Take().find("VB exit success"), std::string::npos);
}

TEST_F(VideoSys, FailedStepsLeaveNothingUp) {
    // The steps in the order VbInit takes them. The later the failure, the more has to be undone:
    // in the last case both the pools and the system are already up.
    struct {
        const char *call, *message;
    } cases[] = {{"VXI_VBP_SetConfig", "VXI_VBP_SetConfig failed!"},
                 {"VXI_VBP_Init", "VXI_VBP_Init failed!"},
                 {"VXI_SYS_Init", "VXI_SYS_Init failed!"},
                 {"VXI_SYS_SetISPPPUMode", "VXI_SYS_SetISPPPUMode failed[a0028008]!"}};
    for (const auto &c : cases) {
        VXI_SIM_Reset();
        // The same code is injected at each step. It is the a0028008 that the message of the last
        // case prints.
        VXI_SIM_SetFault(c.call, VXI_ERR_CODE(VXI_ID_SYS, VXI_EN_NOT_SUPPORT), 0, 1);
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(IPC_SYS_VbInit(&cap, &video), -1) << c.call;
        EXPECT_NE(quiet.Take().find(c.message), std::string::npos) << c.call;
        uint64_t pts;
        EXPECT_NE(VXI_SYS_GetCurPTS(&pts), 0) << c.call;                    // no system
        // A request for 64 bytes would fit either pool of this setup, so an invalid handle means
        // that no pool is left.
        EXPECT_EQ(VXI_VBP_GetVb(-1, 64), VXI_VB_INVALID_HANDLE) << c.call;  // no pools
    }
}

TEST_F(VideoSys, FramesFromPoolsAndContiguousMemory) {
    // Held by pointer so the capture can be replaced midway, and the last check reads just what
    // was printed after the failed allocations.
    auto quiet = std::make_unique<ipctest::StdoutCapture>();
    ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
    // The last two arguments choose mapping and source. With 0, 0 the frame comes from a pool and
    // has no virtual address; the RGB frame below, with 1, 1, is mapped and lies outside the
    // pools, hence its pool id of -1.
    IPC_VIDEO_FRAME_S *f = IPC_VIDEO_CreateFrame(1280, 720, IPC_PIXEL_FORMAT_YUV_SP420, 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->u32Stride[0], 1280u);
    EXPECT_EQ(f->u32Stride[1], 1280u);
    // Chroma starts right after the 921600 luma bytes. The whole frame takes 1382400 bytes, which
    // fits the 1413120-byte blocks of pool 1.
    EXPECT_EQ(f->u64PhyAddr[1], f->u64PhyAddr[0] + 1280 * 720);
    EXPECT_EQ(f->u64VirAddr, 0u);
    EXPECT_EQ(f->s32PoolId, 1);  // the smallest pool that holds it
    // Looked up while the frame still exists, because the handle is needed after its destruction
    // to show that the block was given back.
    VXI_VB_BLK blk = VXI_VBP_VbPhysAddrToHandle(f->u64PhyAddr[0]);
    ASSERT_NE(blk, VXI_VB_INVALID_HANDLE);

    IPC_VIDEO_FRAME_S *rgb = IPC_VIDEO_CreateFrame(320, 240, IPC_PIXEL_FORMAT_RGB_888, 1, 1);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->s32PoolId, -1);
    EXPECT_EQ(rgb->u32Stride[0], 320u * 3);  // bytes, as the library reads them
    EXPECT_EQ(rgb->u64PhyAddr[1], 0u);       // one plane
    ASSERT_NE(rgb->u64VirAddr, 0u);
    memset(reinterpret_cast<void *>(static_cast<uintptr_t>(rgb->u64VirAddr)), 7, 320 * 240 * 3);
    // Mapping the same physical range again yields the address the frame already holds.
    EXPECT_EQ(VXI_SYS_Mmap(rgb->u64PhyAddr[0], 320 * 240 * 3), reinterpret_cast<void *>(rgb->u64VirAddr));

    EXPECT_EQ(IPC_VIDEO_CreateFrame(64, 64, IPC_PIXEL_FORMAT_RGB_PLANAR_888, 0, 0), nullptr);
    // Needs 4096 * 4096 * 3 / 2 = 25165824 bytes, the size in the message below, while the largest
    // block has 3133440.
    EXPECT_EQ(IPC_VIDEO_CreateFrame(4096, 4096, IPC_PIXEL_FORMAT_YUV_SP420, 0, 0),
              nullptr);  // no pool that big
    EXPECT_NE(quiet->Take().find("VXI_VBP_GetVb error size(25165824)"), std::string::npos);
    quiet = std::make_unique<ipctest::StdoutCapture>();

    IPC_VIDEO_DestroyFrame(f);
    IPC_VIDEO_DestroyFrame(rgb);
    IPC_VIDEO_DestroyFrame(nullptr);
    EXPECT_EQ(VXI_VBP_ReleaseVb(blk), VXI_ERR_CODE(VXI_ID_VBP, VXI_EN_NOT_PERM));  // already back
    // Every block back: the pools can go.
    IPC_SYS_VbExit();
    EXPECT_NE(quiet->Take().find("VB exit success"), std::string::npos);
}

// A packed-RGB frame as made, with no stride of its own set, through a 2D
// engine job that reads it line by line, and back.
TEST_F(VideoSys, PackedRgbFrameGoesThroughThe2dEngine) {
    ipctest::StdoutCapture quiet;
    ASSERT_EQ(IPC_SYS_VbInit(&cap, &video), 0);
    const unsigned w = 64, h = 32;  // four 16-pixel columns of colour
    const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 120, 40}};
    IPC_VIDEO_FRAME_S *rgb = IPC_VIDEO_CreateFrame(w, h, IPC_PIXEL_FORMAT_RGB_888, 1, 0);
    IPC_VIDEO_FRAME_S *yuv = IPC_VIDEO_CreateFrame(w, h, IPC_PIXEL_FORMAT_YUV_SP420, 1, 0);
    IPC_VIDEO_FRAME_S *back = IPC_VIDEO_CreateFrame(w, h, IPC_PIXEL_FORMAT_RGB_888, 1, 0);
    ASSERT_TRUE(rgb && yuv && back);
    auto bytes = [](const IPC_VIDEO_FRAME_S *f) {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(f->u64VirAddr));
    };
    // Writes lines of 64 * 3 = 192 bytes with no gap between them. x / 16 picks the colour column.
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                bytes(rgb)[(size_t(y) * w + x) * 3 + c] = uint8_t(colours[x / 16][c]);
    // Cleared so that the colours found later must have come from the second conversion.
    memset(bytes(back), 0, w * h * 3);

    ASSERT_EQ(IPC_GE2D_CSC(rgb, yuv), 0);
    ASSERT_EQ(IPC_GE2D_CSC(yuv, back), 0);
    for (unsigned col = 0; col < 4; col++) {
        const int *c = colours[col];
        // BT.601 luma in limited range, starting at 16. Pure red gives 16 + 65.738 * 255 / 256,
        // about 81.5.
        double luma = 16 + (65.738 * c[0] + 129.057 * c[1] + 25.064 * c[2]) / 256;
        // Every line, so a line read at the wrong offset shows.
        for (unsigned y = 0; y < h; y++) {
            // The middle of the column, for example 24 in column 1, well away from the edges where
            // subsampled chroma could mix two colours.
            unsigned x = col * 16 + 8;
            EXPECT_NEAR(bytes(yuv)[y * w + x], luma, 2) << col << "," << y;
            // The way back gets a wider tolerance than luma, as it has been through two
            // conversions and chroma at half resolution.
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(bytes(back)[(size_t(y) * w + x) * 3 + k], c[k], 6) << col << "," << y << "/" << k;
        }
    }
    // The frames go before the exit, so their blocks are back when the pools are taken down.
    IPC_VIDEO_DestroyFrame(rgb);
    IPC_VIDEO_DestroyFrame(yuv);
    IPC_VIDEO_DestroyFrame(back);
    IPC_SYS_VbExit();
}

}  // namespace
