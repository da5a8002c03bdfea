// H.264 (RFC 6184) and H.265 (RFC 7798): one packet per NAL unit that fits,
// fragmentation units otherwise. The marker ends every NAL unit.
#include "ipc_annexb.h"
#include "rtp_packetiser.h"

#include <string.h>

extern "C" int RTP_SendNalu(RTP_TRACK_S *pstTrack, const uint8_t *pu8Nal, int s32Len, uint32_t u32Ts,
                            int s32Pt) {
    // Prefix, RTP header, FU header and the one payload byte a vendor SEI rewrites.
    uint8_t pkt[RTP_TCP_PREFIX_LEN + RTP_HEADER_LEN + 4];
    int room = RTP_HeadRoom(pstTrack);
    bool h265 = s32Pt == RTP_PT_H265;
    int nalHdr = h265 ? 2 : 1;
    if (s32Len < nalHdr) {
        return 0;
    }
    // Some encoders mark SEI with vendor payload types that decoders reject.
    bool vendorSei = pu8Nal[0] == 0x06 && s32Len > 1 && (pu8Nal[1] == 0xe5 || pu8Nal[1] == 0xf0);
    if (room + s32Len <= RTP_MAX_PACKET) {
        RTP_PutHeader(pstTrack, pkt, 1, s32Pt, u32Ts, 0);
        if (!vendorSei) {
            return RTP_SendPacketBody(pstTrack, pkt, room, pu8Nal, s32Len);
        }
        pkt[room] = pu8Nal[0];
        pkt[room + 1] = 0x05;
        return RTP_SendPacketBody(pstTrack, pkt, room + 2, pu8Nal + 2, s32Len - 2);
    }
    int fuHdr = h265 ? 3 : 2;
    int chunk = RTP_MAX_PACKET - room - fuHdr;
    uint8_t type =
        h265 ? static_cast<uint8_t>((pu8Nal[0] >> 1) & 0x3F) : static_cast<uint8_t>(pu8Nal[0] & 0x1F);
    const uint8_t *p = pu8Nal + nalHdr;
    int left = s32Len - nalHdr;
    bool first = true;
    while (left > 0) {
        int n = left < chunk ? left : chunk;
        bool last = n == left;
        RTP_PutHeader(pstTrack, pkt, last, s32Pt, u32Ts, 0);
        uint8_t *fu = pkt + room;
        uint8_t se = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0));
        if (h265) {
            fu[0] = 0x62;  // type 49, layer 0
            fu[1] = 0x01;  // temporal id 1
            fu[2] = static_cast<uint8_t>(se | type);
        } else {
            fu[0] = static_cast<uint8_t>((pu8Nal[0] & 0xE0) | 28);
            fu[1] = static_cast<uint8_t>(se | type);
        }
        // The rewritten first byte of a vendor SEI goes with the head.
        int own = first && vendorSei && !h265 ? 1 : 0;
        if (own != 0) {
            fu[fuHdr] = 0x05;
        }
        if (RTP_SendPacketBody(pstTrack, pkt, room + fuHdr + own, p + own, n - own) != 0) {
            return -1;
        }
        p += n;
        left -= n;
        first = false;
    }
    return 0;
}

extern "C" int RTP_SendH26x(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts,
                            int s32Pt) {
    IPC_ANNEXB_READER_S rd;
    if (IPC_ANNEXB_Init(&rd, pu8Frame, static_cast<size_t>(s32Len)) != 0) {
        return 0;
    }
    const uint8_t *nal;
    size_t len;
    for (int i = 0; i < RTP_MAX_NALU && IPC_ANNEXB_Next(&rd, &nal, &len) == 1; i++) {
        if (RTP_SendNalu(pstTrack, nal, static_cast<int>(len), u32Ts, s32Pt) != 0) {
            return -1;
        }
    }
    return 0;
}
