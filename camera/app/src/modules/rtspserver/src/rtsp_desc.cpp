// The media description of a live stream, from the stream, image,
// capability, audio and protocol records.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "net_if.h"
#include "rtsp_session.h"

#include <stdio.h>
#include <string.h>

namespace {

// Fills one description of a live stream from the configuration records: video codec and picture
// size, then audio, then the multicast group and ports. The stream record is read first because it
// names the channel whose image record holds the rotation. Stored settings are mostly indexes,
// turned into real values through bounded tables. The first record that cannot be read or mapped
// ends the work with -1, and fields written before that stay, so the result is usable only on 0.
struct Size {
    int w, h;
};
// Resolution index of the video records.
const Size kResolution[] = {{352, 288},   {640, 360},   {720, 480},   {704, 576},   {1280, 720},
                            {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}, {3840, 2160}};
const int kSampleRate[] = {8000, 16000, 32000, 48000};
const int kBitWidth[] = {8, 16, 24};

// The array size is deduced from the table, so the bound follows when rows are added. On false,
// out is left untouched.
template <typename T, size_t N>
bool Pick(const T (&table)[N], unsigned idx, T *out) {
    if (idx >= N)
        return false;
    *out = table[idx];
    return true;
}

// The stream's row of the multicast settings: streams 0 to 3 in this order.
void McastRow(const IPC_CFG_PROTOCOL_S &p, int stream, const char **ip, unsigned *port) {
    // The stream must already be checked as 0 to 3, since it indexes both arrays unchecked.
    const char *ips[] = {p.szMainMultIP0, p.szSubMultIP0, p.szMainMultIP1, p.szSubMultIP1};
    const unsigned ports[] = {p.u32MainMultPort0, p.u32SubMultPort0, p.u32MainMultPort1, p.u32SubMultPort1};
    *ip = ips[stream];
    *port = ports[stream];
}

}  // namespace

extern "C" int RTSP_GetMediaDesc(int s32Stream, RTSP_MEDIA_DESC_S *pstDesc) {
    if (!RTSP_StreamValid(s32Stream) || pstDesc == nullptr)
        return -1;
    RTSP_MEDIA_DESC_S &d = *pstDesc;
    IPC_CFG_STREAM_S st;
    IPC_CFG_IMAGE_S img;
    IPC_CFG_CAPABILITY_S cap;
    if (IPC_CFG_GetParam(s32Stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0) {
        IPC_LOG_ERR(RTSP, "get param error PARAM_VIDEO_ID_STREAM\n");
        return -1;
    }
    if (IPC_CFG_GetParam(st.s32Channel, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img) != 0) {
        IPC_LOG_ERR(RTSP, "get param error PARAM_VIDEO_ID_IMAGE\n");
        return -1;
    }
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(RTSP, "get param error PARAM_CAPABILITY_ID\n");
        return -1;
    }
    d.s32FrameRate = static_cast<int>(st.u32Framerate);
    d.s32VideoPt = RTSP_VideoPayloadType(static_cast<int>(st.u32Encodec) + 1);
    // The raw value is tested too, because 0xFFFFFFFF would become 0 after the cast and the added
    // one.
    if (st.u32Encodec > 2 || d.s32VideoPt < 0) {
        IPC_LOG_ERR(RTSP, "not support codec %d\n", st.u32Encodec);
        return -1;
    }
    Size sz;
    if (!Pick(kResolution, st.u32Resolution, &sz)) {
        IPC_LOG_ERR(RTSP, "not support resolution %d\n", st.u32Resolution);
        return -1;
    }
    // Rotations 1 and 3 swap the sides, so 1920 by 1080 becomes 1080 by 1920.
    if (img.u8Rotate == 1 || img.u8Rotate == 3)
        sz = {sz.h, sz.w};
    // Stitching applies to the rotated picture: 1080 by 1920 with mode 1 gives 2160 by 1920.
    // Swapping afterwards would double the other side.
    if (cap.u8Stitch == 1)
        sz.w *= 2;
    else if (cap.u8Stitch == 2)
        sz.h *= 2;
    d.s32Width = sz.w;
    d.s32Height = sz.h;

    IPC_CFG_AUDIO_S au;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &au) != 0) {
        IPC_LOG_ERR(RTSP, "get param error\n");
        return -1;
    }
    d.s32AudioEnable = static_cast<int>(au.u32WorkMode);
    // With work mode 0 the remaining audio fields are not written, so readers must look at
    // s32AudioEnable first.
    if (d.s32AudioEnable) {
        d.s32AudioPt = RTSP_AudioPayloadType(static_cast<int>(au.u32Encodec));
        if (au.u32Encodec > 2 || d.s32AudioPt < 0) {
            IPC_LOG_ERR(RTSP, "not support codec %d\n", au.u32Encodec);
            return -1;
        }
        if (!Pick(kSampleRate, au.u32SampleRate, &d.s32SampleRate)) {
            IPC_LOG_ERR(RTSP, "not support sample rate %d\n", au.u32SampleRate);
            return -1;
        }
        if (!Pick(kBitWidth, au.u32BitWidth, &d.s32BitWidth)) {
            IPC_LOG_ERR(RTSP, "not support sample rate %d\n", au.u32BitWidth);
            return -1;
        }
        d.s32Channels = static_cast<int>(au.u32Channel);
    }

    IPC_CFG_PROTOCOL_S p;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p) != 0) {
        IPC_LOG_ERR(RTSP, "get param error\n");
        return -1;
    }
    const char *ip;
    unsigned port;
    McastRow(p, s32Stream, &ip, &port);
    // The group is the setting's top octet over eth0's lower three, so that
    // cameras on one network pick different groups from the same settings.
    char eth[16] = "";
    unsigned own = get_ip_addr("eth0", eth) == 0 ? IPC_COMM_StrToIp(eth) : 0;
    // All ones is treated as no address, like a failed lookup.
    if (own == 0xFFFFFFFFu)
        own = 0;
    unsigned group = (IPC_COMM_StrToIp(ip) & 0xFF000000u) | (own & 0x00FFFFFFu);
    IPC_COMM_IpToStr(group, d.szMcastAddr, sizeof d.szMcastAddr);
    d.s32McastTtl = 32;
    // Steps of two leave the odd port after each RTP port for RTCP: 5000, then 5002.
    for (int t = 0; t < RTSP_TRACK_NUM; ++t)
        d.as32McastPort[t] = static_cast<int>(port) + 2 * t;
    return 0;
}
