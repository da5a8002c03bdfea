// Media system and video buffer pools: sized from the sensors, the analytics
// channel, the display, the depth sensor and stitching, then brought up.
#include "ipc_video_sys.h"

#include <cstring>

#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "vxi_vi.h"

namespace {

constexpr unsigned int kVoutBlkSize = 933888;
constexpr unsigned int kTofRawWidth = 328, kTofRawHeight = 744;

// Rounds up to a multiple of 32: 1080 becomes 1088, and 1920 stays.
unsigned int A32(unsigned int x) {
    return (x + 31) & ~31u;
}

// Both sides are aligned before the 3/2 for the chroma: 1920 x 1080 takes 1088 * 1920 * 3 / 2 =
// 3133440 bytes.
unsigned int Nv12Blk(unsigned int w, unsigned int h) {
    return A32(h) * A32(w) * 3 / 2;
}

// Adds blocks to the entry of the same size when merge is set and there is one.
void AddPool(IPC_VB_CONFIG_S *cfg, uint64_t size, unsigned int count, bool merge) {
    if (merge)
        for (unsigned int i = 0; i < cfg->u32MaxPoolCnt; i++)
            if (cfg->astCommPool[i].u64BlkSize == size) {
                cfg->astCommPool[i].u32BlkCnt += count;
                return;
            }
    // With the table full the request is dropped, and the build still returns 0.
    if (cfg->u32MaxPoolCnt >= VXI_VBP_MAX_POOLS)
        return;
    VXI_VBP_POOL_S &p = cfg->astCommPool[cfg->u32MaxPoolCnt++];
    memset(&p, 0, sizeof(p));
    p.u64BlkSize = size;
    p.u32BlkCnt = count;
    p.enRemapMode = 1;
}

}  // namespace

extern "C" int IPC_SYS_VbBuildConfig(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video,
                                     IPC_VB_CONFIG_S *cfg) {
    if (cap == nullptr || video == nullptr || cfg == nullptr) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    memset(cfg, 0, sizeof(*cfg));
    // Ends up as the size of the last enabled sensor, from which the stitching pools are sized;
    // with no sensor it stays 0 and they are left out.
    IPC_VIDEO_SIZE_S last = {0, 0};
    for (int s = 0; s < 2; s++) {
        if (!(cap->u8SnsEnable & (1u << s)))
            continue;
        // One byte longer than the field, so that a type name filling the whole field still ends
        // in a zero.
        char name[sizeof(video->astVin[s].szSnsType) + 1] = {};
        memcpy(name, video->astVin[s].szSnsType, sizeof(video->astVin[s].szSnsType));
        IPC_VIDEO_GetSnsSize(IPC_VIDEO_GetSnsType(name), &last);
        // Two sensors of the same size share one entry of 6 blocks, and an analytics channel of
        // that size too brings it to 11.
        AddPool(cfg, Nv12Blk(last.u32Width, last.u32Height), 3, true);
    }
    unsigned int nw = 0, nh = 0;
    IPC_VIDEO_GetResolution(cap->u32NNSize, &nw, &nh);  // a bad index sizes as 1080P
    AddPool(cfg, Nv12Blk(nw, nh), 5, true);
    if (cap->u8VoutEnable)
        AddPool(cfg, kVoutBlkSize, 3, false);
    if (cap->u8TOFSns)
        AddPool(cfg, VXI_VI_GetRawBufferSizeEx(kTofRawWidth, kTofRawHeight, IPC_PIXEL_FORMAT_RAW_16, 0), 3,
                false);
    // Mode 1 doubles the width and mode 2 the height: two 1920 x 1080 pictures side by side need
    // 3840 * 1088 * 3 / 2 = 6266880 bytes.
    if (cap->u8Stitch == 1 && last.u32Width)
        AddPool(cfg, Nv12Blk(2 * last.u32Width, last.u32Height), 2, false);
    if (cap->u8Stitch == 2 && last.u32Width)
        AddPool(cfg, Nv12Blk(last.u32Width, 2 * last.u32Height), 2, false);
    return 0;
}

// The pools are configured, then started, and the system comes up on top of them; each failure
// takes down what was already started, in reverse order.
extern "C" int IPC_SYS_VbInit(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video) {
    IPC_VB_CONFIG_S cfg;
    if (IPC_SYS_VbBuildConfig(cap, video, &cfg) != 0)
        return -1;
    // Whatever a previous run left up goes first.
    VXI_SYS_Exit();
    // The results of these two exits are ignored, since on a first start there may be nothing to
    // take down.
    VXI_VBP_Exit();
    int32_t ret = VXI_VBP_SetConfig(&cfg);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VBP_SetConfig failed!\n");
        return -1;
    }
    ret = VXI_VBP_Init();
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VBP_Init failed!\n");
        return -1;
    }
    ret = VXI_SYS_Init();
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_SYS_Init failed!\n");
        VXI_VBP_Exit();
        return -1;
    }
    ret = VXI_SYS_SetISPPPUMode(0);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_SYS_SetISPPPUMode failed[%x]!\n", ret);
        // The caller undoes nothing after a failed pool start: leave nothing up.
        VXI_SYS_Exit();
        VXI_VBP_Exit();
        return -1;
    }
    IPC_LOG_PRI(VIDEO, "VB init success\n");
    return 0;
}

// The system goes down before the pools, the reverse of the start. If it fails to stop, the pools
// are left up.
extern "C" void IPC_SYS_VbExit(void) {
    IPC_LOG_PRI(VIDEO, "vxi sys exit\n");
    int32_t ret = VXI_SYS_Exit();
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_SYS_Exit error with %#x\n", ret);
        return;
    }
    IPC_LOG_PRI(VIDEO, "vxi vbp exit\n");
    ret = VXI_VBP_Exit();
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VBP_Exit error with %#x\n", ret);
        return;
    }
    IPC_LOG_PRI(VIDEO, "VB exit success\n");
}
