// G.711 (RFC 3551) and AAC-hbr (RFC 3640) packetisers.
#include "rtp_packetiser.h"

#include <string.h>

extern "C" int RTP_SendG711(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts,
                            int s32Pt) {
    uint8_t pkt[RTP_TCP_PREFIX_LEN + RTP_HEADER_LEN];
    int room = RTP_HeadRoom(pstTrack);
    int chunk = RTP_MAX_PACKET - room;
    const uint8_t *p = pu8Frame;
    int left = s32Len;
    while (left > 0) {
        int n = left < chunk ? left : chunk;
        RTP_PutHeader(pstTrack, pkt, n == left, s32Pt, u32Ts, 0);
        if (RTP_SendPacketBody(pstTrack, pkt, room, p, n) != 0) {
            return -1;
        }
        p += n;
        left -= n;
    }
    return 0;
}

#define ADTS_MAX_FRAME 8191 /* 13-bit frame length */

// One packet per ADTS frame: AU-headers-length 16, one AU header (13-bit
// size, index 0), the access unit. A CRC-protected header is 9 bytes long.
extern "C" int RTP_SendAAC(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts) {
    uint8_t pkt[RTP_TCP_PREFIX_LEN + RTP_HEADER_LEN + 4];
    int room = RTP_HeadRoom(pstTrack);
    int pos = 0;
    while (s32Len - pos >= 7) {
        const uint8_t *a = pu8Frame + pos;
        if (a[0] != 0xFF || (a[1] & 0xF0) != 0xF0) {
            break;  // lost sync: the rest of the buffer cannot be trusted
        }
        int hdr = (a[1] & 0x01) ? 7 : 9;
        int flen = ((a[3] & 0x03) << 11) | (a[4] << 3) | (a[5] >> 5);
        if (flen <= hdr || flen > s32Len - pos) {
            break;
        }
        int au = flen - hdr;
        RTP_PutHeader(pstTrack, pkt, 1, RTP_PT_AAC, u32Ts, 0);
        uint8_t *q = pkt + room;
        q[0] = 0x00;
        q[1] = 0x10;
        q[2] = static_cast<uint8_t>(au >> 5);
        q[3] = static_cast<uint8_t>((au & 0x1F) << 3);
        if (RTP_SendPacketBody(pstTrack, pkt, room + 4, a + hdr, au) != 0) {
            return -1;
        }
        pos += flen;
    }
    return 0;
}
