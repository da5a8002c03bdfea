// Common RTP plumbing: track state, RTP header, interleaved prefix, frame
// timestamps and the dispatch from payload type to packetiser.
#include "ipc_dbg_log.h"
#include "rtp_packetiser.h"

#include <string.h>

#include <cstddef>
#include <new>
#include <vector>

extern "C" void RTP_TrackInit(RTP_TRACK_S *pstTrack, uint32_t u32Ssrc, int bTcp, uint8_t u8RtpChannel,
                              RTP_SEND_FN pfnSend, void *pCtx) {
    memset(pstTrack, 0, sizeof *pstTrack);
    pstTrack->u32Ssrc = u32Ssrc;
    pstTrack->bTcp = bTcp;
    pstTrack->u8RtpChannel = u8RtpChannel;
    pstTrack->u8RtcpChannel = static_cast<uint8_t>(u8RtpChannel + 1);
    pstTrack->pfnSend = pfnSend;
    pstTrack->pCtx = pCtx;
}

extern "C" int RTP_HeadRoom(const RTP_TRACK_S *pstTrack) {
    return (pstTrack->bTcp ? RTP_TCP_PREFIX_LEN : 0) + RTP_HEADER_LEN;
}

extern "C" void RTP_PutHeader(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int bMarker, int s32Pt, uint32_t u32Ts,
                              int bExt) {
    uint8_t *h = pu8Pkt + (pstTrack->bTcp ? RTP_TCP_PREFIX_LEN : 0);
    uint16_t seq = ++pstTrack->u16Seq;
    h[0] = static_cast<uint8_t>(0x80 | (bExt ? 0x10 : 0));
    h[1] = static_cast<uint8_t>((bMarker ? 0x80 : 0) | (s32Pt & 0x7F));
    h[2] = static_cast<uint8_t>(seq >> 8);
    h[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; i++) {
        h[4 + i] = static_cast<uint8_t>(u32Ts >> (24 - 8 * i));
        h[8 + i] = static_cast<uint8_t>(pstTrack->u32Ssrc >> (24 - 8 * i));
    }
}

// A batching track's frame collects its RTP packets here, on the sending
// thread, and goes out in one hand-over: the heads are copied, the bodies
// stay where they are in the frame. The same bytes reach the wire as when
// sending packet by packet, in one system call or a few.
namespace {
struct Piece {
    size_t headAt;
    int headLen;
    const uint8_t *body;
    int bodyLen;
};
struct Batch {
    const RTP_TRACK_S *pstTrack = nullptr;
    std::vector<uint8_t> heads;
    std::vector<Piece> pieces;
    std::vector<RTP_PACKET_S> pkts;
    std::vector<uint8_t> flat;
};
thread_local Batch t_batch;

bool Batching(const RTP_TRACK_S *pstTrack) {
    return pstTrack->bBatch && (pstTrack->bTcp || pstTrack->pfnSendMany != nullptr);
}

void BatchBegin(RTP_TRACK_S *pstTrack) {
    if (Batching(pstTrack)) {
        t_batch.pstTrack = pstTrack;
        t_batch.heads.clear();  // each keeps its capacity
        t_batch.pieces.clear();
    }
}

bool BatchAdd(const uint8_t *pu8Head, int s32HeadLen, const uint8_t *pu8Body, int s32BodyLen) {
    try {
        t_batch.pieces.push_back({t_batch.heads.size(), s32HeadLen, pu8Body, s32BodyLen});
        t_batch.heads.insert(t_batch.heads.end(), pu8Head, pu8Head + s32HeadLen);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The collected packets out; -1 when the send fails, else ret.
int BatchEnd(RTP_TRACK_S *pstTrack, int ret) {
    if (t_batch.pstTrack != pstTrack) {
        return ret;
    }
    t_batch.pstTrack = nullptr;
    Batch &b = t_batch;
    if (ret < 0 || b.pieces.empty()) {
        return ret;
    }
    try {
        if (pstTrack->pfnSendMany != nullptr) {
            b.pkts.resize(b.pieces.size());
            for (size_t i = 0; i < b.pieces.size(); i++) {
                const Piece &p = b.pieces[i];
                b.pkts[i] = {b.heads.data() + p.headAt, p.headLen, p.body, p.bodyLen};
            }
            return pstTrack->pfnSendMany(pstTrack->pCtx, b.pkts.data(), static_cast<int>(b.pkts.size())) == 0
                       ? ret
                       : -1;
        }
        b.flat.clear();
        for (const Piece &p : b.pieces) {
            b.flat.insert(b.flat.end(), b.heads.begin() + static_cast<std::ptrdiff_t>(p.headAt),
                          b.heads.begin() + static_cast<std::ptrdiff_t>(p.headAt + static_cast<size_t>(p.headLen)));
            if (p.bodyLen > 0) {
                b.flat.insert(b.flat.end(), p.body, p.body + p.bodyLen);
            }
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    int len = static_cast<int>(b.flat.size());
    return pstTrack->pfnSend(pstTrack->pCtx, b.flat.data(), len, 0) == len ? ret : -1;
}
}  // namespace

// The longest packet: an AAC access unit of 8191 bytes with its headers.
const int kMaxJoined = RTP_TCP_PREFIX_LEN + RTP_HEADER_LEN + 4 + 8191;

// Puts the interleaved prefix (TCP) and hands the packet over.
static int SendWithPrefix(RTP_TRACK_S *pstTrack, uint8_t *pu8Head, int s32HeadLen, const uint8_t *pu8Body,
                          int s32BodyLen, int bRtcp) {
    int total = s32HeadLen + s32BodyLen;
    if (pstTrack->bTcp) {
        int body = total - RTP_TCP_PREFIX_LEN;
        pu8Head[0] = '$';
        pu8Head[1] = bRtcp ? pstTrack->u8RtcpChannel : pstTrack->u8RtpChannel;
        pu8Head[2] = static_cast<uint8_t>(body >> 8);
        pu8Head[3] = static_cast<uint8_t>(body);
    }
    if (!bRtcp && t_batch.pstTrack == pstTrack) {
        return BatchAdd(pu8Head, s32HeadLen, pu8Body, s32BodyLen) ? 0 : -1;
    }
    if (s32BodyLen > 0) {
        // One packet on its own: head and body joined, as one datagram needs.
        uint8_t pkt[kMaxJoined];
        if (total > static_cast<int>(sizeof pkt)) {
            return -1;
        }
        memcpy(pkt, pu8Head, static_cast<size_t>(s32HeadLen));
        memcpy(pkt + s32HeadLen, pu8Body, static_cast<size_t>(s32BodyLen));
        return pstTrack->pfnSend(pstTrack->pCtx, pkt, total, bRtcp) == total ? 0 : -1;
    }
    return pstTrack->pfnSend(pstTrack->pCtx, pu8Head, s32HeadLen, bRtcp) == s32HeadLen ? 0 : -1;
}

// Counts what went out for the sender report.
extern "C" int RTP_SendPacketBody(RTP_TRACK_S *pstTrack, uint8_t *pu8Head, int s32HeadLen, const uint8_t *pu8Body,
                                  int s32BodyLen) {
    if (SendWithPrefix(pstTrack, pu8Head, s32HeadLen, pu8Body, s32BodyLen, 0) != 0) {
        return -1;
    }
    pstTrack->u32Packets++;
    pstTrack->u32Octets += static_cast<uint32_t>(s32HeadLen + s32BodyLen - RTP_HeadRoom(pstTrack));
    return 0;
}

extern "C" int RTP_SendPacket(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int s32Len) {
    return RTP_SendPacketBody(pstTrack, pu8Pkt, s32Len, nullptr, 0);
}

extern "C" int RTP_SendRtcp(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int s32Len) {
    return SendWithPrefix(pstTrack, pu8Pkt, s32Len, nullptr, 0, 1);
}

static bool IsVideo(int pt) {
    return pt == RTP_PT_H264 || pt == RTP_PT_H265 || pt == RTP_PT_JPEG;
}

// Video counts a 90 kHz clock from frame times in ms; audio counts samples.
// The first frame, and audio going back in time, step by a fixed amount.
extern "C" uint32_t RTP_FrameTimestamp(RTP_TRACK_S *pstTrack, const RTSP_FRAME_INFO_S *pstInfo) {
    uint32_t t = static_cast<uint32_t>(pstInfo->u64TimeUs / 1000);
    uint32_t ts = pstTrack->u32LastTs;
    int pt = pstInfo->s32PayloadType;
    if (pstTrack->u32RecStep != 0) {
        ts += pstTrack->u32RecStep;
    } else if (IsVideo(pt)) {
        ts = pstTrack->u32PrevMs == 0 ? ts + 3600 : ts + 90 * (t - pstTrack->u32PrevMs);
    } else if (pstTrack->u32PrevMs == 0 || t < pstTrack->u32PrevMs) {
        ts += pt == RTP_PT_AAC ? 1600 : 160;
    } else {
        // Multiply before dividing: 44.1 kHz would otherwise drift by 0.2 %.
        uint64_t rate = pstInfo->s32Rate > 0 ? static_cast<uint64_t>(pstInfo->s32Rate) : 8000;
        ts += static_cast<uint32_t>(static_cast<uint64_t>(t - pstTrack->u32PrevMs) * rate / 1000);
    }
    pstTrack->u32PrevMs = t;
    pstTrack->u32LastTs = ts;
    return ts;
}

static bool BadArgs(const RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len,
                    const RTSP_FRAME_INFO_S *pstInfo) {
    if (pstTrack == nullptr || pu8Frame == nullptr || pstInfo == nullptr || s32Len <= 0) {
        IPC_LOG_ERR(RTSP, "pSess or pFrameHead is null\n");
        return true;
    }
    return false;
}

extern "C" int RTP_SendVideo(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len,
                             const RTSP_FRAME_INFO_S *pstInfo) {
    if (BadArgs(pstTrack, pu8Frame, s32Len, pstInfo)) {
        return -1;
    }
    int pt = pstInfo->s32PayloadType;
    if (!IsVideo(pt)) {
        return 1;
    }
    uint32_t ts = RTP_FrameTimestamp(pstTrack, pstInfo);
    BatchBegin(pstTrack);
    int ret = pt == RTP_PT_JPEG ? RTP_SendJpeg(pstTrack, pu8Frame, s32Len, ts)
                                : RTP_SendH26x(pstTrack, pu8Frame, s32Len, ts, pt);
    ret = BatchEnd(pstTrack, ret);
    return ret == 0 ? 1 : -1;
}

extern "C" int RTP_SendAudio(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len,
                             const RTSP_FRAME_INFO_S *pstInfo) {
    if (BadArgs(pstTrack, pu8Frame, s32Len, pstInfo)) {
        return -1;
    }
    int pt = pstInfo->s32PayloadType;
    if (pt != RTP_PT_PCMA && pt != RTP_PT_PCMU && pt != RTP_PT_AAC) {
        return 1;
    }
    uint32_t ts = RTP_FrameTimestamp(pstTrack, pstInfo);
    BatchBegin(pstTrack);
    int ret = pt == RTP_PT_AAC ? RTP_SendAAC(pstTrack, pu8Frame, s32Len, ts)
                               : RTP_SendG711(pstTrack, pu8Frame, s32Len, ts, pt);
    ret = BatchEnd(pstTrack, ret);
    return ret == 0 ? 1 : -1;
}
