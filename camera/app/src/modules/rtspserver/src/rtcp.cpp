// RTCP (RFC 3550): sender report with SDES every report interval, BYE when a
// stream ends.
#include "rtp_packetiser.h"

#include <string.h>

// Builds RTCP compound packets, a sender report or a BYE, each followed by an SDES, in one stack
// buffer handed over in a single send. On TCP the first four bytes stay free for the interleaving
// prefix. Reports read the track's packet counters and record when they last ran.
static void Put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Common header (version 2, count, type, length in words less one) and SSRC.
static void PutHead(uint8_t *p, uint8_t u8First, uint8_t u8Type, uint8_t u8Words, uint32_t u32Ssrc) {
    p[0] = u8First;
    p[1] = u8Type;
    p[2] = 0;
    p[3] = u8Words;
    Put32(p + 4, u32Ssrc);
}

extern "C" int RTP_RtcpSdes(const RTP_TRACK_S *pstTrack, uint8_t *pu8Out) {
    // Item type 1, length 3, the name, then zeros that end the list and pad to a word boundary.
    static const uint8_t item[] = {1, 3, 'i', 'p', 'c', 0, 0, 0};
    PutHead(pu8Out, 0x81, 202, 3, pstTrack->u32Ssrc);
    memcpy(pu8Out + 8, item, sizeof item);
    return 16;
}

static int Room(const RTP_TRACK_S *pstTrack) {
    return pstTrack->bTcp ? RTP_TCP_PREFIX_LEN : 0;
}

extern "C" int RTP_RtcpSr(RTP_TRACK_S *pstTrack, uint32_t u32Ts, int s32Interval, int64_t s64NowUs) {
    int64_t sec = s64NowUs / 1000000;
    // With interval 5 and a last report at second 100, second 104 returns here and 105 reports.
    if (pstTrack->bReported && sec - pstTrack->s64LastReportSec < s32Interval) {
        return 0;
    }
    uint8_t pkt[RTP_TCP_PREFIX_LEN + 28 + 16];
    uint8_t *p = pkt + Room(pstTrack);
    uint64_t us = static_cast<uint64_t>(s64NowUs % 1000000);
    PutHead(p, 0x80, 200, 6, pstTrack->u32Ssrc);
    Put32(p + 8, static_cast<uint32_t>(sec + 2208988800LL));
    // Microseconds become a rounded 32-bit binary fraction: 250000 gives 0x40000000.
    Put32(p + 12, static_cast<uint32_t>(((us << 32) + 500000) / 1000000));
    Put32(p + 16, u32Ts);
    Put32(p + 20, pstTrack->u32Packets);
    Put32(p + 24, pstTrack->u32Octets);
    int len = Room(pstTrack) + 28 + RTP_RtcpSdes(pstTrack, p + 28);
    // Marked before sending, so a failed send also waits out the interval.
    pstTrack->bReported = 1;
    pstTrack->s64LastReportSec = sec;
    return RTP_SendRtcp(pstTrack, pkt, len);
}

extern "C" int RTP_RtcpBye(RTP_TRACK_S *pstTrack) {
    // Length byte plus seven letters fill two words, so no padding is needed.
    static const uint8_t reason[] = {7, 'r', 'e', 's', 't', 'a', 'r', 't'};
    uint8_t pkt[RTP_TCP_PREFIX_LEN + 16 + 16];
    uint8_t *p = pkt + Room(pstTrack);
    PutHead(p, 0x81, 203, 3, pstTrack->u32Ssrc);
    memcpy(p + 8, reason, sizeof reason);
    int len = Room(pstTrack) + 16 + RTP_RtcpSdes(pstTrack, p + 16);
    return RTP_SendRtcp(pstTrack, pkt, len);
}
