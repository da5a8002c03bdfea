/* RTP packetisers (H.264, H.265, JPEG, G.711, AAC) and RTCP sender reports.
 * Pure functions over one track's state and a send callback: the stream
 * threads own sockets and sessions, these only build and stamp packets. On TCP
 * every packet carries the "$", channel, length prefix of RTSP interleaving;
 * no packet (prefix included) exceeds RTP_MAX_PACKET, except AAC. */
#ifndef RTP_PACKETISER_H
#define RTP_PACKETISER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTP_MAX_PACKET 1300
#define RTP_HEADER_LEN 12
#define RTP_TCP_PREFIX_LEN 4

#define RTP_PT_H264 96
#define RTP_PT_H265 99
#define RTP_PT_JPEG 26
#define RTP_PT_PCMA 8
#define RTP_PT_PCMU 0
#define RTP_PT_AAC 98

#define RTP_MAX_NALU 16 /* NAL units sent per frame */
#define RTCP_REPORT_INTERVAL 5

/* Frame kinds of RTSP_FRAME_INFO_S.s32Kind. */
#define RTP_FRAME_KEY 0
#define RTP_FRAME_VIDEO 1
#define RTP_FRAME_AUDIO 2
#define RTP_FRAME_JPEG 3

typedef struct {
    int s32PayloadType;
    int s32Len;
    int s32Reserved;
    uint32_t u32Size; /* video: width << 16 | height; audio: sample rate */
    int s32Kind;
    int s32Rate; /* video: frames per second; audio: sample rate */
    uint64_t u64TimeUs;
} RTSP_FRAME_INFO_S;

/* Gets one whole packet (interleaved prefix included); the packet length or
 * -1. bRtcp tells the RTCP socket from the RTP one on UDP. A TCP track with
 * bBatch set hands over all RTP packets of a frame in one call instead. */
typedef int (*RTP_SEND_FN)(void *pCtx, const uint8_t *pu8Pkt, int s32Len, int bRtcp);

/* One RTP packet in two pieces: the head (interleaved prefix, RTP header,
 * payload headers) and the body, which points into the frame being sent. */
typedef struct {
    const uint8_t *pu8Head;
    int s32HeadLen;
    const uint8_t *pu8Body;
    int s32BodyLen;
} RTP_PACKET_S;

/* Sends a frame's RTP packets in order: on TCP one byte stream, on UDP one
 * datagram each. 0 when every byte went out, else -1. The pieces are valid
 * only during the call. */
typedef int (*RTP_SEND_MANY_FN)(void *pCtx, const RTP_PACKET_S *pstPkts, int s32Count);

typedef struct {
    uint32_t u32Ssrc;
    uint16_t u16Seq;     /* last sequence number used; the first packet gets 1 */
    uint32_t u32LastTs;  /* RTP timestamp of the last frame */
    uint32_t u32PrevMs;  /* previous frame time in ms, 0 before the first */
    uint32_t u32RecStep; /* recordings: fixed timestamp step, 0 for live */
    int bTcp;
    uint8_t u8RtpChannel;
    uint8_t u8RtcpChannel;
    uint32_t u32Packets; /* RTP packets sent, for the sender report */
    uint32_t u32Octets;  /* RTP payload octets sent */
    int bReported;
    int64_t s64LastReportSec;
    RTP_SEND_FN pfnSend;
    void *pCtx;
    int bBatch; /* a frame's RTP packets handed over together (set after RTP_TrackInit) */
    /* With bBatch: gets the frame's packets without copying their payload.
     * Without it a TCP track gets the frame as one buffer through pfnSend
     * and a UDP track one packet per call. */
    RTP_SEND_MANY_FN pfnSendMany;
} RTP_TRACK_S;

/* Zeroed track with its SSRC, transport and sender. */
void RTP_TrackInit(RTP_TRACK_S *pstTrack, uint32_t u32Ssrc, int bTcp, uint8_t u8RtpChannel,
                   RTP_SEND_FN pfnSend, void *pCtx);

/* Advances the track's timestamp for a frame and returns it (see rtp_packetiser.cpp). */
uint32_t RTP_FrameTimestamp(RTP_TRACK_S *pstTrack, const RTSP_FRAME_INFO_S *pstInfo);

/* Frame entry points: 1 when sent or skipped (unknown payload type, a frame
 * the packetiser cannot take), -1 on a send failure or bad arguments. */
int RTP_SendVideo(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len,
                  const RTSP_FRAME_INFO_S *pstInfo);
int RTP_SendAudio(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len,
                  const RTSP_FRAME_INFO_S *pstInfo);

/* Per payload type, with the timestamp already chosen: 0, or -1 on a send
 * failure. */
int RTP_SendH26x(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts, int s32Pt);
int RTP_SendNalu(RTP_TRACK_S *pstTrack, const uint8_t *pu8Nal, int s32Len, uint32_t u32Ts, int s32Pt);
int RTP_SendJpeg(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts);
int RTP_SendG711(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts, int s32Pt);
int RTP_SendAAC(RTP_TRACK_S *pstTrack, const uint8_t *pu8Frame, int s32Len, uint32_t u32Ts);

/* Common packet plumbing of the packetisers: room before the payload
 * (prefix and RTP header), the header itself, and the counted send. */
int RTP_HeadRoom(const RTP_TRACK_S *pstTrack);
void RTP_PutHeader(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int bMarker, int s32Pt, uint32_t u32Ts, int bExt);
int RTP_SendPacket(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int s32Len);
/* The same packet as the head pu8Head (with the header room) followed by the
 * frame bytes pu8Body; only the head is written to. */
int RTP_SendPacketBody(RTP_TRACK_S *pstTrack, uint8_t *pu8Head, int s32HeadLen, const uint8_t *pu8Body,
                       int s32BodyLen);
/* An RTCP packet on the RTCP channel or socket, not counted. */
int RTP_SendRtcp(RTP_TRACK_S *pstTrack, uint8_t *pu8Pkt, int s32Len);

/* Sender report plus SDES when s32Interval seconds have passed since the
 * last one (the first call always reports); s64NowUs is Unix time in us.
 * 0, or -1 on a send failure. */
int RTP_RtcpSr(RTP_TRACK_S *pstTrack, uint32_t u32Ts, int s32Interval, int64_t s64NowUs);
int RTP_RtcpBye(RTP_TRACK_S *pstTrack);
/* Writes the 16-byte SDES packet (CNAME "ipc"); returns its length. */
int RTP_RtcpSdes(const RTP_TRACK_S *pstTrack, uint8_t *pu8Out);

#ifdef __cplusplus
}
#endif

#endif
