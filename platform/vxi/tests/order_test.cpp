// Pools, binds, channels and pipes used out of order answer the documented
// error codes; memory and frames behave as the camera relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "vxi.h"
#include "vxi_sim.h"

namespace {

// Expected failures are compared as whole codes, module and number together, so the right error
// number from the wrong module still fails a test.
constexpr int32_t E(int mod, int num) {
    return VXI_ERR_CODE(mod, num);
}

// The simulator keeps its state between calls without any handle, so it is reset on both sides of
// each test. A test may therefore end with pools up or a bind in place, as BindsOutOfOrder does,
// without affecting the next one.
class Vxi : public ::testing::Test {
protected:
    void SetUp() override { VXI_SIM_Reset(); }
    void TearDown() override { VXI_SIM_Reset(); }

    // Brings up one common pool and then the system, in the one order that
    // PoolsAndSystemOutOfOrder shows to be accepted: configure, start the pools, start the system.
    // The default block holds one 640x360 picture with half-size chroma: 640 * 360 * 3 / 2 =
    // 345600 bytes.
    static void Up(uint32_t blk = 640 * 360 * 3 / 2, uint32_t cnt = 4) {
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {blk, cnt, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
    }
    // ISP channel 2 -> PPU (0, 2) at 640x360.
    static void Source(uint32_t fps = 30) {
        VXI_ISP_CHN_ATTR_S isp{640, 360, VXI_PIXEL_FORMAT_YUV_SP420, {0, 0, 0}, 640, 360};
        VXI_ISP_FPS_S f{fps, fps};
        ASSERT_EQ(VXI_ISP_SetChnAttr(2, &isp), 0);
        ASSERT_EQ(VXI_ISP_SetChnFps(2, &f), 0);
        ASSERT_EQ(VXI_ISP_EnableChn(2), 0);
        // Size, format and rates repeat those of the ISP channel above; a test that wants another
        // size asks for it further down the chain.
        VXI_PPU_CHN_ATTR_S p{640, 360, VXI_PIXEL_FORMAT_YUV_SP420, fps, fps};
        ASSERT_EQ(VXI_PPU_SetChnAttr(0, 2, &p), 0);
        VXI_CHN_S s{VXI_ID_ISP, 0, 2}, d{VXI_ID_PPU, 0, 2};
        ASSERT_EQ(VXI_SYS_Bind(&s, &d), 0);
    }
    // Gives a complete attribute set that CreateChn accepts. Tests copy it and spoil one field at
    // a time, so a refusal can be traced to that field. The zeroed start leaves bScaleFromChn off,
    // so a channel takes its own input unless a test says otherwise.
    static VXI_VENC_CHN_ATTR_S H264(uint32_t gop = 10, uint32_t w = 640, uint32_t h = 360) {
        VXI_VENC_CHN_ATTR_S a{};
        a.enType = VXI_PT_H264;
        a.u32MaxPicWidth = a.u32PicWidth = w;
        a.u32MaxPicHeight = a.u32PicHeight = h;
        a.enRcMode = VXI_VENC_RC_H264CBR;
        // Filled by position, with the GOP length first, so the values must stay in the order of
        // the struct's fields.
        a.unRc.stBr = {gop, 1, 30, 30, 1000000, 0, 51, 0, 51, 10, 0};
        return a;
    }
};

TEST_F(Vxi, PoolsAndSystemOutOfOrder) {
    VXI_VBP_CONFIG_S c{};
    // After the reset there is no configuration, so the pools cannot start, and without pools the
    // system cannot either. The two refusals carry different codes and different modules.
    EXPECT_EQ(VXI_VBP_Init(), E(VXI_ID_VBP, VXI_EN_NOT_CONFIG));
    EXPECT_EQ(VXI_SYS_Init(), E(VXI_ID_SYS, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_VBP_SetConfig(&c), E(VXI_ID_VBP, VXI_EN_ILLEGAL_PARAM));  // no pools
    EXPECT_EQ(VXI_VBP_SetConfig(nullptr), E(VXI_ID_VBP, VXI_EN_NULL_PTR));
    // GetVb returns a handle and has no room for an error code, so a failure shows only as the
    // invalid handle. Pool -1 leaves the choice of pool open.
    EXPECT_EQ(VXI_VBP_GetVb(-1, 100), VXI_VB_INVALID_HANDLE);
    EXPECT_EQ(VXI_VBP_Exit(), E(VXI_ID_VBP, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_SYS_Exit(), E(VXI_ID_SYS, VXI_EN_NOTREADY));
    // The refused SetConfig calls above must leave nothing behind, or the configuration inside Up
    // would not be accepted.
    Up(4096, 2);
    // This is the same empty configuration that was an illegal parameter before. With the pools
    // running the answer is NOT_PERM, so the state decides before the content does.
    EXPECT_EQ(VXI_VBP_SetConfig(&c), E(VXI_ID_VBP, VXI_EN_NOT_PERM));
    EXPECT_EQ(VXI_VBP_Init(), E(VXI_ID_VBP, VXI_EN_EXIST));
    EXPECT_EQ(VXI_SYS_Init(), E(VXI_ID_SYS, VXI_EN_EXIST));
    EXPECT_EQ(VXI_VBP_Exit(), E(VXI_ID_VBP, VXI_EN_NOT_PERM));  // the system first
    // A block still held keeps the pools up.
    VXI_VB_BLK b = VXI_VBP_GetVb(-1, 4096);
    ASSERT_NE(b, VXI_VB_INVALID_HANDLE);
    // A held block does not stop the system from shutting down; it is the pools' own exit that it
    // blocks.
    EXPECT_EQ(VXI_SYS_Exit(), 0);
    EXPECT_EQ(VXI_VBP_Exit(), E(VXI_ID_VBP, VXI_EN_BUSY));
    EXPECT_EQ(VXI_VBP_ReleaseVb(b), 0);
    // The second release is refused and must not disturb the count of held blocks, since the pools
    // have to come down cleanly right after.
    EXPECT_EQ(VXI_VBP_ReleaseVb(b), E(VXI_ID_VBP, VXI_EN_NOT_PERM));
    EXPECT_EQ(VXI_VBP_Exit(), 0);
}

TEST_F(Vxi, PoolBlocksAndPhysicalAddresses) {
    Up(4096, 2);
    EXPECT_EQ(VXI_VBP_GetVb(-1, 8192), VXI_VB_INVALID_HANDLE);  // larger than any block
    // A request takes a whole block whatever its size: the 1000 bytes use up one 4096-byte block,
    // and the request that names pool 0 gets the other. That is why even a single byte cannot be
    // had next.
    VXI_VB_BLK a = VXI_VBP_GetVb(-1, 1000), b = VXI_VBP_GetVb(0, 4096);
    ASSERT_NE(a, VXI_VB_INVALID_HANDLE);
    ASSERT_NE(b, VXI_VB_INVALID_HANDLE);
    EXPECT_EQ(VXI_VBP_GetVb(-1, 1), VXI_VB_INVALID_HANDLE);  // both taken
    uint64_t pa = VXI_VBP_VbHandleToPhysAddr(a);
    ASSERT_NE(pa, 0u);
    EXPECT_EQ(VXI_VBP_VbHandleToPoolHandle(a), 0);
    EXPECT_EQ(VXI_VBP_VbPhysAddrToHandle(pa), a);
    EXPECT_EQ(VXI_VBP_VbPhysAddrToHandle(pa + 100), a);  // any address inside the block
    // These lookups have no error code, so an unknown handle answers with a value that cannot be
    // real: address 0, or pool -1.
    EXPECT_EQ(VXI_VBP_VbHandleToPhysAddr(99), 0u);
    EXPECT_EQ(VXI_VBP_VbHandleToPoolHandle(99), -1);
    // Two mappings of one block see the same bytes.
    auto *v1 = static_cast<uint8_t *>(VXI_SYS_Mmap(pa, 4096));
    // The second mapping starts 16 bytes into the block, so its byte 0 is byte 16 of the first
    // mapping.
    auto *v2 = static_cast<uint8_t *>(VXI_SYS_MmapCache(pa + 16, 16));
    ASSERT_NE(v1, nullptr);
    v1[16] = 0x5a;
    EXPECT_EQ(v2[0], 0x5a);
    // The range is checked against the one block. It is refused although the pool's two blocks add
    // up to 8192 bytes.
    EXPECT_EQ(VXI_SYS_Mmap(pa, 8192), nullptr);  // past the block
    EXPECT_EQ(VXI_SYS_Munmap(v1, 4096), 0);

    uint64_t pz = 0;
    void *vz = nullptr;
    ASSERT_EQ(VXI_SYS_PmzAllocCached(&pz, &vz, "t", 1000), 0);
    // Memory allocated outside the pools is already mapped, and mapping its physical address gives
    // back the pointer from the allocation.
    EXPECT_EQ(VXI_SYS_Mmap(pz, 1000), vz);
    EXPECT_EQ(VXI_SYS_PmzFlushCache(pz, vz, 1000), 0);
    // The flush length is checked against the allocation: 1000 bytes fit, 2000 do not.
    EXPECT_EQ(VXI_SYS_PmzFlushCache(pz, vz, 2000), E(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    EXPECT_EQ(VXI_VBP_VbPhysAddrToHandle(pz), VXI_VB_INVALID_HANDLE);  // not a pool block
    EXPECT_EQ(VXI_SYS_PmzFree(pz, vz), 0);
    EXPECT_EQ(VXI_SYS_PmzFree(pz, vz), E(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    EXPECT_EQ(VXI_SYS_PmzFree(pa, nullptr), E(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));  // pool memory
}

TEST_F(Vxi, BindsOutOfOrder) {
    VXI_CHN_S isp{VXI_ID_ISP, 0, 2}, ppu{VXI_ID_PPU, 0, 2}, venc{VXI_ID_VENC, 0, 0}, vo{VXI_ID_VO, 0, 0};
    // The pair itself is legal, as the same bind succeeds after Up; here only the missing system
    // stands in the way.
    EXPECT_EQ(VXI_SYS_Bind(&ppu, &venc), E(VXI_ID_SYS, VXI_EN_NOTREADY));
    Up();
    EXPECT_EQ(VXI_SYS_Bind(&venc, &ppu), E(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));  // against the flow
    // The ISP cannot feed an encoder directly; pictures reach it through a PPU channel.
    EXPECT_EQ(VXI_SYS_Bind(&isp, &venc), E(VXI_ID_SYS, VXI_EN_ILLEGAL_PARAM));
    EXPECT_EQ(VXI_SYS_Bind(nullptr, &venc), E(VXI_ID_SYS, VXI_EN_NULL_PTR));
    EXPECT_EQ(VXI_SYS_Bind(&ppu, &venc), 0);
    EXPECT_EQ(VXI_SYS_Bind(&ppu, &vo), 0);  // one source, two sinks
    // A PPU channel is a legal kind of source, so the refusal that follows comes from the encoder
    // being taken already.
    VXI_CHN_S other{VXI_ID_PPU, 1, 2};
    EXPECT_EQ(VXI_SYS_Bind(&other, &venc), E(VXI_ID_SYS, VXI_EN_EXIST));  // a sink has one source
    // Unbinding needs the exact pair. The encoder is bound at this point, but to another source,
    // so the existing bind must survive this call.
    EXPECT_EQ(VXI_SYS_UnBind(&other, &venc), E(VXI_ID_SYS, VXI_EN_UNEXIST));
    EXPECT_EQ(VXI_SYS_UnBind(&ppu, &venc), 0);
    EXPECT_EQ(VXI_SYS_UnBind(&ppu, &venc), E(VXI_ID_SYS, VXI_EN_UNEXIST));
}

TEST_F(Vxi, EncoderChannelsOutOfOrder) {
    VXI_VENC_CHN_ATTR_S a = H264();
    VXI_VENC_RECV_PIC_PARAM_S recv{-1};
    VXI_VENC_PACK_S packs[6];
    VXI_VENC_STREAM_S st{packs, 6, 0};
    EXPECT_EQ(VXI_VENC_CreateChn(0, &a), E(VXI_ID_VENC, VXI_EN_NOTREADY));
    Up();
    EXPECT_EQ(VXI_VENC_CreateChn(8, &a), E(VXI_ID_VENC, VXI_EN_INVALID_CHNID));
    // The system is up and the number is in range, so the answer moves on from NOTREADY and
    // INVALID_CHNID to a channel that does not exist yet.
    EXPECT_EQ(VXI_VENC_GetStream(0, &st, 0), E(VXI_ID_VENC, VXI_EN_UNEXIST));
    EXPECT_EQ(VXI_VENC_StartRecvFrame(0, &recv), E(VXI_ID_VENC, VXI_EN_UNEXIST));
    VXI_VENC_CHN_ATTR_S bad = a;
    // This mode belongs to the right codec but is not offered, which is NOT_SUPPORT. A mode of the
    // wrong codec is a contradiction in the attributes and answers ILLEGAL_PARAM instead.
    bad.enRcMode = VXI_VENC_RC_H264AVBR;
    EXPECT_EQ(VXI_VENC_CreateChn(0, &bad), E(VXI_ID_VENC, VXI_EN_NOT_SUPPORT));
    bad.enRcMode = VXI_VENC_RC_H265CBR;  // a rate control of the other codec
    EXPECT_EQ(VXI_VENC_CreateChn(0, &bad), E(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM));
    bad = a;
    // H264() sets both rates to 30, so a target of 60 would need pictures the source does not
    // deliver.
    bad.unRc.stBr.u32DstFrameRate = 60;  // above the source rate
    EXPECT_EQ(VXI_VENC_CreateChn(0, &bad), E(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM));
    bad = a;
    // A derived channel needs its source channel to exist first, and channel 3 was not created.
    bad.bScaleFromChn = 1;
    bad.u32SrcChn = 3;
    EXPECT_EQ(VXI_VENC_CreateChn(1, &bad), E(VXI_ID_VENC, VXI_EN_UNEXIST));

    // This also shows that the refused attempts left no half-made channel 0, which would answer
    // EXIST here.
    ASSERT_EQ(VXI_VENC_CreateChn(0, &a), 0);
    EXPECT_EQ(VXI_VENC_CreateChn(0, &a), E(VXI_ID_VENC, VXI_EN_EXIST));
    VXI_VIDEO_FRAME_S f{};
    EXPECT_EQ(VXI_VENC_SendFrame(0, &f, 0), E(VXI_ID_VENC, VXI_EN_ILLEGAL_PARAM));
    EXPECT_EQ(VXI_VENC_StopRecvFrame(0), E(VXI_ID_VENC, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_VENC_ReleaseStream(0, &st), E(VXI_ID_VENC, VXI_EN_NOT_PERM));  // nothing taken
    // The channel exists but has encoded nothing, so reading it is an empty buffer and no longer a
    // missing channel.
    EXPECT_EQ(VXI_VENC_GetStream(0, &st, 0), E(VXI_ID_VENC, VXI_EN_BUF_EMPTY));
    ASSERT_EQ(VXI_VENC_StartRecvFrame(0, &recv), 0);
    EXPECT_EQ(VXI_VENC_StartRecvFrame(0, &recv), E(VXI_ID_VENC, VXI_EN_EXIST));
    EXPECT_EQ(VXI_VENC_DestroyChn(0), E(VXI_ID_VENC, VXI_EN_NOT_PERM));  // still receiving
    ASSERT_EQ(VXI_VENC_StopRecvFrame(0), 0);
    // Binding is accepted on a stopped channel, which lets the bind be tested as a reason against
    // destruction on its own, apart from receiving.
    VXI_CHN_S ppu{VXI_ID_PPU, 0, 2}, venc{VXI_ID_VENC, 0, 0};
    ASSERT_EQ(VXI_SYS_Bind(&ppu, &venc), 0);
    EXPECT_EQ(VXI_VENC_DestroyChn(0), E(VXI_ID_VENC, VXI_EN_NOT_PERM));  // still bound
    ASSERT_EQ(VXI_SYS_UnBind(&ppu, &venc), 0);
    VXI_VENC_CHN_ATTR_S h265 = a;
    h265.enType = VXI_PT_H265;
    // The rate control changes along with the codec so that the attributes agree with each other
    // and only the codec change can be refused.
    h265.enRcMode = VXI_VENC_RC_H265CBR;
    EXPECT_EQ(VXI_VENC_SetChnAttr(0, &h265), E(VXI_ID_VENC, VXI_EN_NOT_SUPPORT));  // no codec change
    EXPECT_EQ(VXI_VENC_DestroyChn(0), 0);
    EXPECT_EQ(VXI_VENC_DestroyChn(0), E(VXI_ID_VENC, VXI_EN_UNEXIST));
}

TEST_F(Vxi, PostProcessingAndIspOutOfOrder) {
    VXI_VIDEO_FRAME_S f;
    EXPECT_EQ(VXI_PPU_GetChnFrame(0, 2, &f, 0), E(VXI_ID_PPU, VXI_EN_NOTREADY));
    Up();
    // Device and channel numbers are checked before configuration: device 2 and channel 6 are out
    // of range, while channel 2 is valid and merely has no attributes.
    EXPECT_EQ(VXI_PPU_GetChnFrame(2, 0, &f, 0), E(VXI_ID_PPU, VXI_EN_INVALID_DEVID));
    EXPECT_EQ(VXI_PPU_GetChnFrame(0, 6, &f, 0), E(VXI_ID_PPU, VXI_EN_INVALID_CHNID));
    EXPECT_EQ(VXI_PPU_GetChnFrame(0, 2, &f, 0), E(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    // Extended channel 3 takes its pictures from channel 2, which has no attributes at this point.
    VXI_PPU_EXT_CHN_ATTR_S ext{0, 3, 2, 320, 180, VXI_PIXEL_FORMAT_YUV_SP420, 30, 30};
    EXPECT_EQ(VXI_PPU_SetExtChnAttr(0, 3, &ext), E(VXI_ID_PPU, VXI_EN_NOT_CONFIG));  // parent first
    VXI_PPU_CHN_ATTR_S p{640, 360, VXI_PIXEL_FORMAT_YUV_SP420, 30, 30};
    ASSERT_EQ(VXI_PPU_SetChnAttr(0, 2, &p), 0);
    // Attributes but no source: no frames.
    EXPECT_EQ(VXI_PPU_GetChnFrame(0, 2, &f, 50), E(VXI_ID_PPU, VXI_EN_BUF_EMPTY));
    EXPECT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f), E(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));

    EXPECT_EQ(VXI_ISP_EnableChn(2), E(VXI_ID_ISP, VXI_EN_NOT_CONFIG));
    EXPECT_EQ(VXI_ISP_DisableChn(2), E(VXI_ID_ISP, VXI_EN_UNEXIST));
    EXPECT_EQ(VXI_ISP_MemInit(0), E(VXI_ID_ISP, VXI_EN_NOTREADY));  // no sensor, no 3A
    EXPECT_EQ(VXI_ISP_Init(0), E(VXI_ID_ISP, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_ISP_Run(0), E(VXI_ID_ISP, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_ISP_Start(0), E(VXI_ID_ISP, VXI_EN_NOTREADY));
    VXI_ISP_CSC_ATTR_S csc;
    EXPECT_EQ(VXI_ISP_GetCSCAttr(0, &csc), E(VXI_ID_ISP, VXI_EN_NOTREADY));
    uint32_t fps;
    EXPECT_EQ(KMP_ISP_ALGGetFramerate(0, &fps), E(VXI_ID_ISP, VXI_EN_NOTREADY));
    // The device number is judged before the missing sensor: device 0 answers NOTREADY to the same
    // call, device 2 is not a device at all.
    EXPECT_EQ(VXI_ISP_MemInit(2), E(VXI_ID_ISP, VXI_EN_INVALID_DEVID));
}

TEST_F(Vxi, ReceiverAndVideoInputOutOfOrder) {
    // The same attributes are offered again after each step, and the answer changes until they are
    // accepted: open the device, turn its clock on, hold the receiver in reset, set the
    // attributes, then release the reset.
    VXI_MIPI_ATTR_S m{0, {0, 0, 0, 0}, 1920, 1080, 445000000, 4};
    EXPECT_EQ(VXI_MIPI_RX_SetMipiAttr(&m), E(VXI_ID_MIPI, VXI_EN_NOTREADY));  // device not open
    ASSERT_EQ(VXI_MIPI_RX_MipiDevInit(), 0);
    EXPECT_EQ(VXI_MIPI_RX_SetMipiAttr(&m), E(VXI_ID_MIPI, VXI_EN_NOTREADY));  // clock off
    EXPECT_EQ(VXI_MIPI_RX_EnableMipiClock(0), 0);
    EXPECT_EQ(VXI_MIPI_RX_SetMipiAttr(&m), E(VXI_ID_MIPI, VXI_EN_NOT_PERM));  // not held in reset
    // Leaving reset needs attributes, which can only be set while in reset, so this call cannot
    // stand in for the steps that follow.
    EXPECT_EQ(VXI_MIPI_RX_UnrstMipi(0), E(VXI_ID_MIPI, VXI_EN_NOT_CONFIG));
    EXPECT_EQ(VXI_MIPI_RX_ResetMipi(0), 0);
    EXPECT_EQ(VXI_MIPI_RX_SetMipiAttr(&m), 0);
    EXPECT_EQ(VXI_MIPI_RX_UnrstMipi(0), 0);
    EXPECT_EQ(VXI_MIPI_RX_UnrstSensor(0), E(VXI_ID_MIPI, VXI_EN_NOTREADY));  // sensor clock off
    EXPECT_EQ(VXI_MIPI_RX_EnableMipiClock(2), E(VXI_ID_MIPI, VXI_EN_INVALID_DEVID));
    EXPECT_EQ(VXI_MIPI_RX_MipiDevExit(), 0);
    EXPECT_EQ(VXI_MIPI_RX2_ResetMipi(0), E(VXI_ID_MIPI, VXI_EN_NOTREADY));  // the other family is closed

    // Video input needs the system, while the receiver calls above ran without pools or system.
    Up();
    EXPECT_EQ(VXI_VI_EnableDev(0), E(VXI_ID_VI, VXI_EN_NOT_CONFIG));
    VXI_VI_DEV_BIND_PIPE_S bind{2, 0, 1};
    EXPECT_EQ(VXI_VI_SetDevBindPipe(0, &bind), E(VXI_ID_VI, VXI_EN_NOTREADY));
    EXPECT_EQ(VXI_VI_StartPipe(0), E(VXI_ID_VI, VXI_EN_UNEXIST));
    VXI_VI_PIPE_ATTR_S pa{0, 0, 1920, 1080, 19, 2};
    ASSERT_EQ(VXI_VI_CreatePipe(0, &pa), 0);
    EXPECT_EQ(VXI_VI_CreatePipe(0, &pa), E(VXI_ID_VI, VXI_EN_EXIST));
    ASSERT_EQ(VXI_VI_StartPipe(0), 0);
    EXPECT_EQ(VXI_VI_DestroyPipe(0), E(VXI_ID_VI, VXI_EN_NOT_PERM));  // stop first
    VXI_VI_CHN_ATTR_S ca{1920, 1080, 26, 0};
    EXPECT_EQ(VXI_VI_EnableChn(0, 0), E(VXI_ID_VI, VXI_EN_NOT_CONFIG));
    // Channel attributes are accepted while the pipe is running, so a channel can be configured
    // after its pipe starts.
    EXPECT_EQ(VXI_VI_SetChnAttr(0, 0, &ca), 0);
    EXPECT_EQ(VXI_VI_StopPipe(0), 0);
    EXPECT_EQ(VXI_VI_DestroyPipe(0), 0);
}

TEST_F(Vxi, RegionsOutOfOrder) {
    VXI_RGN_ATTR_S a{VXI_RGN_OVERLAY, VXI_PIXEL_FORMAT_ARGB_8888, 0, 32, 16, 1, {0, 0}};
    EXPECT_EQ(VXI_RGN_Create(1, &a), E(VXI_ID_RGN, VXI_EN_NOTREADY));
    Up();
    ASSERT_EQ(VXI_RGN_Create(1, &a), 0);
    EXPECT_EQ(VXI_RGN_Create(1, &a), E(VXI_ID_RGN, VXI_EN_EXIST));
    // No encoder channel is created in this test; attaching the region is accepted all the same.
    VXI_CHN_S venc{VXI_ID_VENC, 0, 0}, ppu{VXI_ID_PPU, 0, 2};
    VXI_RGN_CHN_ATTR_S d{};
    d.bShow = 1;
    d.enType = VXI_RGN_OVERLAY;
    EXPECT_EQ(VXI_RGN_AttachToChn(1, &ppu, &d),
              E(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));  // overlays go on encoders
    ASSERT_EQ(VXI_RGN_AttachToChn(1, &venc, &d), 0);
    EXPECT_EQ(VXI_RGN_AttachToChn(1, &venc, &d), E(VXI_ID_RGN, VXI_EN_EXIST));
    EXPECT_EQ(VXI_RGN_Destroy(1), E(VXI_ID_RGN, VXI_EN_NOT_PERM));  // detach first
    uint32_t px[64 * 64] = {};
    // 64x64 pixels exceed the 32x16 region in both directions.
    VXI_BITMAP_S big{VXI_PIXEL_FORMAT_ARGB_8888, 64, 64, px};
    EXPECT_EQ(VXI_RGN_SetBitMap(1, &big), E(VXI_ID_RGN, VXI_EN_ILLEGAL_PARAM));  // larger than the region
    VXI_RGN_RECT_S r{};
    VXI_SIZE_S sz{640, 360};
    // The region is an overlay and is attached, so the refusal concerns the kind of call, not a
    // missing attachment.
    EXPECT_EQ(VXI_RGN_RecUpdate(1, &venc, &sz, &r, 1), E(VXI_ID_RGN, VXI_EN_NOT_SUPPORT));
    ASSERT_EQ(VXI_RGN_DetachFromChn(1, &venc), 0);
    EXPECT_EQ(VXI_RGN_DetachFromChn(1, &venc), E(VXI_ID_RGN, VXI_EN_UNEXIST));
    EXPECT_EQ(VXI_RGN_Destroy(1), 0);
    EXPECT_EQ(VXI_RGN_Destroy(1), E(VXI_ID_RGN, VXI_EN_UNEXIST));
}

TEST_F(Vxi, FaultsAreInjectedAndCallsRecorded) {
    // The last two arguments let one call pass and then fail one call. The fault must be set
    // before Up, because Up makes the first VXI_VBP_Init call.
    VXI_SIM_SetFault("VXI_VBP_Init", 0x12345678, 1, 1);
    Up(4096, 1);  // the first call passes
    ASSERT_EQ(VXI_SYS_Exit(), 0);
    ASSERT_EQ(VXI_VBP_Exit(), 0);
    EXPECT_EQ(VXI_VBP_Init(), 0x12345678);  // the second fails once
    // The fault is used up, and the pools start without a new SetConfig, so the configuration
    // survives VXI_VBP_Exit.
    EXPECT_EQ(VXI_VBP_Init(), 0);
    // The injected failure counts as a call too: one in Up, one that failed, one that succeeded.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VBP_Init"), 3u);
    // Called without a buffer, the log reports its length. One more byte leaves room for the
    // terminator, and the resize to the second call's result drops it again.
    std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
    log.resize(VXI_SIM_CallLog(&log[0], log.size()));
    EXPECT_NE(log.find("VXI_VBP_Init -> 0x12345678\n"), std::string::npos) << log;
    // The newline belongs to the search text: without it "-> 0" would also match a result that
    // begins with 0x.
    EXPECT_NE(log.find("VXI_VBP_SetConfig 1 -> 0\n"), std::string::npos) << log;
}

// Packs of one encoded frame; waits up to 2 s.
std::vector<uint32_t> NextFrameTypes(int chn, bool *ok) {
    VXI_VENC_PACK_S packs[6];
    std::vector<uint32_t> types;
    *ok = false;
    for (;;) {
        // Set up afresh on each turn, because GetStream changes the pack count and the full room
        // for 6 packs has to be offered again.
        VXI_VENC_STREAM_S st{packs, 6, 0};
        if (VXI_VENC_GetStream(chn, &st, 2000) != 0)
            return types;
        bool end = false;
        for (uint32_t i = 0; i < st.u32PackCount; i++) {
            types.push_back(packs[i].u32DataType);
            // Overwritten by each pack, so after the loop it tells whether the last pack of this
            // read closed the frame.
            end = packs[i].bFrameEnd;
            EXPECT_GT(packs[i].u32Len, 4u);
            // Each pack must open with a start code, in either its four-byte or its three-byte
            // form.
            EXPECT_EQ(
                memcmp(packs[i].pu8Addr, "\0\0\0\1", 4) == 0 || memcmp(packs[i].pu8Addr, "\0\0\1", 3) == 0,
                true);
        }
        // Released only after the types are copied and the bytes compared, since the packs point
        // into the stream's memory.
        VXI_VENC_ReleaseStream(chn, &st);
        if (end) {
            *ok = true;
            return types;
        }
    }
}

TEST_F(Vxi, EncoderPacksGopIdrRequestAndDerivedChannel) {
    Up(640 * 360 * 3 / 2, 6);
    Source(30);
    VXI_VENC_CHN_ATTR_S a = H264(10);
    VXI_VENC_CHN_ATTR_S sub = H264(10, 320, 180);
    sub.bScaleFromChn = 1;
    sub.u32SrcChn = 0;
    sub.unRc.stBr.u32DstFrameRate = 15;  // half the main rate
    VXI_VENC_RECV_PIC_PARAM_S recv{-1};
    // Channel 0 comes first because channel 1 names it as its source.
    ASSERT_EQ(VXI_VENC_CreateChn(0, &a), 0);
    ASSERT_EQ(VXI_VENC_CreateChn(1, &sub), 0);
    ASSERT_EQ(VXI_VENC_StartRecvFrame(0, &recv), 0);
    ASSERT_EQ(VXI_VENC_StartRecvFrame(1, &recv), 0);
    VXI_CHN_S ppu{VXI_ID_PPU, 0, 2}, venc{VXI_ID_VENC, 0, 0};
    // Bound last, with both encoders already receiving, so that neither misses the first pictures.
    // Only channel 0 is bound; channel 1 gets its pictures through it.
    ASSERT_EQ(VXI_SYS_Bind(&ppu, &venc), 0);

    bool ok;
    // An IDR frame comes as SPS, PPS, (SEI,) IDR slice: one pack per NAL unit.
    auto first = NextFrameTypes(0, &ok);
    ASSERT_TRUE(ok);
    // The SEI pack is optional, so the first two packs and the last are checked, not an exact
    // list.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], uint32_t(VXI_H264E_NALU_SPS));
    EXPECT_EQ(first[1], uint32_t(VXI_H264E_NALU_PPS));
    EXPECT_EQ(first.back(), uint32_t(VXI_H264E_NALU_IDRSLICE));
    // With a GOP of 10, frame 0 is the IDR frame, frames 1 to 9 are P frames of a single pack, and
    // frame 10 is the next IDR frame.
    for (int i = 1; i < 10; i++) {
        auto t = NextFrameTypes(0, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(t, std::vector<uint32_t>{VXI_H264E_NALU_PSLICE}) << i;
    }
    EXPECT_EQ(NextFrameTypes(0, &ok).back(), uint32_t(VXI_H264E_NALU_IDRSLICE));  // the GOP
    // This is frame 11. The GOP alone would bring the next IDR frame at frame 20, and the loop
    // below reads no further than frame 15, so an IDR frame found there comes from the request.
    auto p = NextFrameTypes(0, &ok);
    EXPECT_EQ(p.back(), uint32_t(VXI_H264E_NALU_PSLICE));
    ASSERT_EQ(VXI_VENC_RequestIDR(0, 1), 0);
    // At most the frames already encoded come before the requested IDR frame.
    bool idr = false;
    for (int i = 0; i < 4 && !idr; i++)
        idr = NextFrameTypes(0, &ok).back() == VXI_H264E_NALU_IDRSLICE;
    EXPECT_TRUE(idr);

    // The derived channel encodes the scaled input at its own rate.
    auto s = NextFrameTypes(1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.back(), uint32_t(VXI_H264E_NALU_IDRSLICE));
    VXI_VENC_CHN_ATTR_S got;
    ASSERT_EQ(VXI_VENC_GetChnAttr(1, &got), 0);
    EXPECT_EQ(got.u32PicWidth, 320u);

    // A new bit rate while running keeps the stream going without a new key frame.
    a.unRc.stBr.u32BitRate = 300000;
    ASSERT_EQ(VXI_VENC_SetChnAttr(0, &a), 0);
    for (int i = 0; i < 3; i++) {
        auto t = NextFrameTypes(0, &ok);
        ASSERT_TRUE(ok);
    }
    // DestroyChn refuses a channel that is bound or receiving, so the bind goes first, then both
    // encoders stop. The derived channel is stopped and destroyed before the one it depends on.
    ASSERT_EQ(VXI_SYS_UnBind(&ppu, &venc), 0);
    ASSERT_EQ(VXI_VENC_StopRecvFrame(1), 0);
    ASSERT_EQ(VXI_VENC_StopRecvFrame(0), 0);
    ASSERT_EQ(VXI_VENC_DestroyChn(1), 0);
    ASSERT_EQ(VXI_VENC_DestroyChn(0), 0);
}

TEST_F(Vxi, FramesCarryTheMediaClockAndGoBackToTheirPool) {
    // Three blocks are just enough for the two frames held below and one more in the channel's
    // hands.
    Up(640 * 360 * 3 / 2, 3);
    Source(30);
    uint64_t before = 0, after = 0;
    ASSERT_EQ(VXI_SYS_GetCurPTS(&before), 0);
    VXI_VIDEO_FRAME_S f1, f2;
    ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &f1, 1000), 0);
    ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &f2, 1000), 0);
    ASSERT_EQ(VXI_SYS_GetCurPTS(&after), 0);
    EXPECT_EQ(f1.u32Width, 640u);
    EXPECT_EQ(f1.enPixelFormat, uint32_t(VXI_PIXEL_FORMAT_YUV_SP420));
    // The chroma plane follows the luma directly, 640 * 360 = 230400 bytes on, so the rows carry
    // no padding.
    EXPECT_EQ(f1.u64PhyAddr[1], f1.u64PhyAddr[0] + 640 * 360);
    EXPECT_EQ(f1.s32PoolId, 0);
    EXPECT_LT(f1.u64PTS, f2.u64PTS);
    EXPECT_LE(f2.u64PTS, after);
    EXPECT_NE(VXI_VBP_VbPhysAddrToHandle(f1.u64PhyAddr[0]), VXI_VB_INVALID_HANDLE);
    // With every block held the channel has nothing new to give.
    VXI_VIDEO_FRAME_S f3;
    // Both outcomes are accepted, because a picture may already have been waiting in the third
    // block. If one comes it is given back at once, so that its block is free again.
    int32_t r = VXI_PPU_GetChnFrame(0, 2, &f3, 300);
    if (r == 0) {
        ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f3), 0);
    }
    ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f1), 0);
    ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f2), 0);
    EXPECT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f2), E(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    // A frame arriving now shows that the released blocks went back to the pool and the channel
    // recovered from running short.
    ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &f1, 1000), 0);
    ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f1), 0);
}

TEST_F(Vxi, Ge2dCopiesIntoTheDestinationRectangle) {
    // Each block holds one 64x64 picture: 4096 bytes of luma, then 2048 of chroma starting at
    // offset 64 * 64. Only the luma is filled and checked.
    Up(64 * 64 * 3 / 2, 2);
    VXI_VB_BLK a = VXI_VBP_GetVb(-1, 64 * 64 * 3 / 2), b = VXI_VBP_GetVb(-1, 64 * 64 * 3 / 2);
    uint64_t pa = VXI_VBP_VbHandleToPhysAddr(a), pb = VXI_VBP_VbHandleToPhysAddr(b);
    auto *va = static_cast<uint8_t *>(VXI_SYS_Mmap(pa, 64 * 64 * 3 / 2));
    auto *vb = static_cast<uint8_t *>(VXI_SYS_Mmap(pb, 64 * 64 * 3 / 2));
    memset(va, 200, 64 * 64);
    memset(vb, 10, 64 * 64);
    VXI_GE2D_SURFACE_S s{{pa, pa + 64 * 64, 0}, VXI_PIXEL_FORMAT_YUV_SP420, 64, 64, {64, 64, 0}, {}};
    VXI_GE2D_SURFACE_S d{{pb, pb + 64 * 64, 0}, VXI_PIXEL_FORMAT_YUV_SP420, 64, 64, {64, 64, 0}, {}};
    // The target covers columns 16 to 47 and rows 8 to 23. The last rectangle runs to 60 + 8 = 68,
    // beyond the 64-pixel surface. The source is one flat value, so the result is the same whether
    // its 64x64 area is scaled or cropped.
    VXI_RECT_S sr{0, 0, 64, 64}, dr{16, 8, 32, 16}, out{60, 60, 8, 8};
    VXI_GE2D_HANDLE job;
    ASSERT_EQ(VXI_GE2D_BeginJob(&job), 0);
    EXPECT_EQ(VXI_GE2D_QuickCopy(job, &s, &sr, &d, &out), E(VXI_ID_GE2D, VXI_EN_ILLEGAL_PARAM));
    // The refused copy leaves the job usable, so a valid one can still be added to it.
    ASSERT_EQ(VXI_GE2D_QuickCopy(job, &s, &sr, &d, &dr), 0);
    EXPECT_EQ(vb[8 * 64 + 16], 10);  // nothing runs before the job ends
    ASSERT_EQ(VXI_GE2D_EndJob(job), 0);
    EXPECT_EQ(vb[8 * 64 + 16], 200);
    // Row 23, column 47 is the last pixel inside: 8 + 16 - 1 and 16 + 32 - 1. The two checks after
    // it look one row above and one column to the right of the rectangle, where the old value must
    // remain.
    EXPECT_EQ(vb[23 * 64 + 47], 200);
    EXPECT_EQ(vb[7 * 64 + 16], 10);
    EXPECT_EQ(vb[8 * 64 + 48], 10);
    // Ending a job uses up its handle, so a second end finds no such job.
    EXPECT_EQ(VXI_GE2D_EndJob(job), E(VXI_ID_GE2D, VXI_EN_UNEXIST));
    VXI_VBP_ReleaseVb(a);
    VXI_VBP_ReleaseVb(b);
}

}  // namespace
