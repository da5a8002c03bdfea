// JPEG snapshot channel: single frames encoded on request.
#include "ipc_video_snap.h"

#include "ipc_dbg_log.h"
#include "ipc_video_isp.h"
#include "ipc_video_venc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The main ISP channel of sensor 0; its current size becomes the size of the snapshots.
constexpr int kMainIspChn = 2;
constexpr unsigned int kDefaultWidth = 1920;
constexpr unsigned int kDefaultHeight = 1080;
constexpr int32_t kSendWaitMs = 100;
constexpr int32_t kGetWaitMs = 1000;
// Number of pack entries offered to the encoder for one picture. The callback is given the data of
// the first one.
constexpr uint32_t kSnapPacks = 2;

struct SnapState {
    // Atomic because it is read without the mutex at the start of several functions. A snapshot
    // request reads it again once it holds the mutex.
    std::atomic<bool> created{false};
    int chn = 0;
    unsigned int quality = 80;
    std::mutex mu; /* one request at a time */
};

SnapState g_snap;

}  // namespace

// Has to run before IPC_VENC_CreateSnap, which reads both values. It creates nothing itself, and a
// later change of the channel number would point the other functions at a channel that was not
// created.
void IPC_VENC_SnapPrepare(int s32Chn, unsigned int u32Quality) {
    g_snap.chn = s32Chn;
    g_snap.quality = u32Quality;
}

extern "C" int IPC_VENC_CreateSnap(void) {
    if (g_snap.created) {
        IPC_LOG_WRN(VIDEO, "Jpeg snap already create\n");
        return 0;
    }
    unsigned int w = kDefaultWidth, h = kDefaultHeight;
    // The size is taken once, at creation. If the ISP cannot tell it, 1920 x 1080 is set again in
    // case the call has changed w or h.
    if (IPC_ISP_ChnGetSize(kMainIspChn, &w, &h) != 0) {
        w = kDefaultWidth;
        h = kDefaultHeight;
    }
    VXI_VENC_CHN_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.enType = VXI_PT_JPEG;
    // The maximum equals the picture size, so the channel is created for exactly this size.
    attr.u32MaxPicWidth = attr.u32PicWidth = w;
    attr.u32MaxPicHeight = attr.u32PicHeight = h;
    attr.u32Qfactor = g_snap.quality;
    attr.s32IPQpDelta = 2;
    int32_t r = VXI_VENC_CreateChn(g_snap.chn, &attr);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_CreateChn [%d] failed with %#x!\n", g_snap.chn, r);
        return -1;
    }
    VXI_VENC_RECV_PIC_PARAM_S recv = {-1};
    r = VXI_VENC_StartRecvFrame(g_snap.chn, &recv);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_StartRecvFrame [%d] failed with %#x!\n", g_snap.chn, r);
        // The channel exists at this point but created is still false, so it has to go here;
        // IPC_VENC_DestroySnap would return early and leave it.
        VXI_VENC_DestroyChn(g_snap.chn);
        return -1;
    }
    g_snap.created = true;
    IPC_LOG_PRI(VIDEO, "VENVC create jpeg snap chn success\n");
    return 0;
}

extern "C" int IPC_VENC_DestroySnap(void) {
    if (!g_snap.created) {
        IPC_LOG_WRN(VIDEO, "Jpeg snap not create\n");
        return 0;
    }
    // A request in progress finishes before the channel goes.
    std::lock_guard<std::mutex> g(g_snap.mu);
    VXI_VENC_StopRecvFrame(g_snap.chn);
    VXI_VENC_DestroyChn(g_snap.chn);
    // Cleared while the mutex is held. A request that waited for the mutex then finds false in its
    // second check and leaves the destroyed channel alone.
    g_snap.created = false;
    IPC_LOG_PRI(VIDEO, "VENVC destroy jpeg snap chn success\n");
    return 0;
}

extern "C" int IPC_VENC_SetSnapAttr(const IPC_CFG_CAPTURE_S *pstCapture) {
    if (!pstCapture)
        return -1;
    if (!g_snap.created) {
        IPC_LOG_WRN(VIDEO, "Jpeg snap not create\n");
        return 0;
    }
    VXI_VENC_CHN_ATTR_S attr;
    // The current attributes are read first and just the quality is replaced, so size and codec go
    // back unchanged.
    int32_t r = VXI_VENC_GetChnAttr(g_snap.chn, &attr);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "Get snap attr error with %#x\n", r);
        return -1;
    }
    attr.u32Qfactor = pstCapture->u32Quality;
    r = VXI_VENC_SetChnAttr(g_snap.chn, &attr);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "Set snap attr error with %#x\n", r);
        return -1;
    }
    // Kept after the encoder has accepted it, so a channel created later starts with the same
    // quality.
    g_snap.quality = pstCapture->u32Quality;
    return 0;
}

// Encodes one frame and hands the JPEG to the callback while the mutex is held. The callback must
// not request another snapshot or destroy the channel, as both would wait for that same mutex.
// Apart from the callback's own time, a request holds it for about 100 + 1000 ms at most.
extern "C" int IPC_VENC_JpegSnap(const IPC_VIDEO_FRAME_S *pstFrame, void *pUser,
                                 IPC_VENC_SNAP_FN pfnCallback) {
    if (!g_snap.created) {
        IPC_LOG_ERR(VIDEO, "jpeg snap not create\n");
        return -1;
    }
    if (!pstFrame) {
        IPC_LOG_ERR(VIDEO, "pstFrame is null\n");
        return -1;
    }
    std::lock_guard<std::mutex> g(g_snap.mu);
    if (!g_snap.created) {  // destroyed while this request waited
        IPC_LOG_ERR(VIDEO, "jpeg snap not create\n");
        return -1;
    }
    // Both entries start zeroed, and the one delete at the end serves success and failure alike.
    VXI_VENC_PACK_S *packs = new (std::nothrow) VXI_VENC_PACK_S[kSnapPacks]();
    if (!packs) {
        IPC_LOG_ERR(VIDEO, "malloc memory failed!\n");
        return -1;
    }
    VXI_VENC_STREAM_S stream;
    stream.pstPack = packs;
    stream.u32PackCount = kSnapPacks;
    stream.u32Seq = 0;
    int result;
    int32_t r = VXI_VENC_SendFrame(g_snap.chn, pstFrame, kSendWaitMs);
    if (r != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_SendFrame failed with %#x\n", r);
        result = r;
    } else if ((r = VXI_VENC_GetStream(g_snap.chn, &stream, kGetWaitMs)) != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_VENC_GetStream failed with %#x\n", r);
        result = r;
    } else {
        // The picture starts u32Offset bytes into the pack: with length 5000 and offset 16 the
        // callback gets 4984 bytes. The data belongs to the encoder until the release below, so
        // the callback has to copy what it wants to keep. Its return value becomes the result.
        result = pfnCallback ? pfnCallback(packs[0].pu8Addr + packs[0].u32Offset,
                                           packs[0].u32Len - packs[0].u32Offset, pUser)
                             : 0;
        r = VXI_VENC_ReleaseStream(g_snap.chn, &stream);
        // A failed release is logged, but the result stays that of the callback, which has already
        // received the picture.
        if (r != 0)
            IPC_LOG_ERR(VIDEO, "VXI_VENC_ReleaseStream failed with %#x\n", r);
    }
    delete[] packs;
    return result;
}
