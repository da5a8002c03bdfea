/* RTSP server internals: the session record, the session list and the
 * request layer. The media methods (DESCRIBE, SETUP, PLAY, PAUSE) plug in at
 * RTSP_MediaMethod. */
#ifndef RTSP_SESSION_H
#define RTSP_SESSION_H

#include "ipc_mbuffer.h"
#include "rtp_packetiser.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/uio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTSP_STREAM_NUM 4
#define RTSP_TRACK_NUM 3
#define RTSP_BUF_LEN 4096
#define RTSP_URL_LEN 256
#define RTSP_MAX_SESSIONS 19 /* the select array: listener + 19 sessions */
#define RTSP_IDLE_PASSES 30
#define RTSP_PARTIAL_TIMEOUT_MS 5000 /* a request begun must be whole within this */
#define RTSP_CONN_THREADS_MAX (2 * RTSP_MAX_SESSIONS) /* connections waiting for their first request */
#define RTSP_SERVER_NAME "RTSP-Server/1.0.0"
#define RTSP_REALM "@"

typedef enum {
    RTSP_STATE_NEW = 0,
    RTSP_STATE_READY = 1,
    RTSP_STATE_SETUP = 2,
    RTSP_STATE_PLAYING = 3,
    RTSP_STATE_PAUSED = 4,
    RTSP_STATE_STOPPING = 5,
} RTSP_STATE_E;

typedef enum { RTSP_TRANS_UDP = 0, RTSP_TRANS_TCP = 1, RTSP_TRANS_MCAST = 2 } RTSP_TRANS_E;

typedef enum {
    RTSP_METHOD_OPTIONS = 0,
    RTSP_METHOD_DESCRIBE = 1,
    RTSP_METHOD_SETUP = 2,
    RTSP_METHOD_PLAY = 3,
    RTSP_METHOD_TEARDOWN = 4,
    RTSP_METHOD_PAUSE = 5,
    RTSP_METHOD_GET_PARAMETER = 6,
    RTSP_METHOD_SET_PARAMETER = 7,
    RTSP_METHOD_HEARTBEAT = 8,
} RTSP_METHOD_E;

#define RTSP_TRACK_VIDEO 0
#define RTSP_TRACK_AUDIO 1
#define RTSP_MEDIA_TRACKS 2 /* tracks that carry media; the third is never described */
#define RTSP_FAILED_READS_MAX 30
#define RTSP_REPLAY_BUF_LEN 0x100000

/* What DESCRIBE announced; every frame sent is checked against it. */
typedef struct {
    int s32VideoPt;
    int s32Width;
    int s32Height;
    int s32FrameRate;
    int s32AudioEnable;
    int s32AudioPt;
    int s32SampleRate;
    int s32BitWidth;
    int s32Channels;
    char szMcastAddr[16];
    int as32McastPort[RTSP_TRACK_NUM]; /* video, audio, third: port, +2, +4 */
    int s32McastTtl;
} RTSP_MEDIA_DESC_S;

struct RTSP_SESSION_S;
/* Send callback context of one track's packetiser. */
typedef struct {
    struct RTSP_SESSION_S *pstSess;
    int s32Track;
} RTSP_TRACK_CTX_S;

typedef struct RTSP_SESSION_S {
    struct RTSP_SESSION_S *pstNext;
    struct RTSP_SESSION_S *pstPrev;
    int s32Stream; /* 0..3; -1 until DESCRIBE */
    int s32State;  /* RTSP_STATE_E */
    int s32Transport;
    int as32Interleaved[RTSP_TRACK_NUM][2];
    int as32TrackSetup[RTSP_TRACK_NUM];
    unsigned short au16ClientRtpPort[RTSP_TRACK_NUM];
    unsigned short au16ClientRtcpPort[RTSP_TRACK_NUM];
    char szSessionId[9];
    char szUrl[RTSP_URL_LEN];
    int s32Sock;
    pthread_mutex_t mutex; /* serialises sends on the session's sockets */
    char szLocalAddr[16];
    char szPeerAddr[16];
    char szNonce[16];
    int s32Recording;
    time_t tStart;
    time_t tStop;
    time_t tPosition;
    int s32ReplayHandle;
    void *pLiveReader;
    char szRecvBuf[RTSP_BUF_LEN + 1]; /* one more for the NUL the parsers rely on */
    char szReplyBuf[RTSP_BUF_LEN];
    int s32RecvLen;
    int s32DiscardLen; /* bytes of an interleaved frame longer than the buffer still to drop */
    long s64PartialMs; /* monotonic ms when the unfinished message in the buffer began; 0 none */
    int s32CSeq;
    int s32IdleCount;
    pthread_t streamThread;
    int s32HasStreamThread;
    long s64KeepaliveSec; /* monotonic; 0 = not yet set */
    long s64KeepaliveMs;
    int s32Multicast;
    int s32McastJoined; /* 1 once this session's PLAY counted in its stream's multicast row */
    unsigned char u8TunnelHttp;
    unsigned char u8TunnelRtspSeen;
    unsigned char u8TunnelStream;
    unsigned char u8TunnelMethod;
    int s32PairedSock;
    char szTunnelContentType[64];
    char szTunnelCookie[64];
    unsigned int au32Ssrc[RTSP_TRACK_NUM];
    int s32TcpDataSock;
    int as32RtpSock[RTSP_TRACK_NUM];
    int as32RtcpSock[RTSP_TRACK_NUM];
    unsigned short au16ServerRtpPort[RTSP_TRACK_NUM];
    unsigned short au16ServerRtcpPort[RTSP_TRACK_NUM];
    struct sockaddr_in astDest[RTSP_TRACK_NUM];
    RTSP_MEDIA_DESC_S stMedia;
    /* Packetiser state per media track: SSRC, sequence, timestamps, report counters. */
    RTP_TRACK_S astRtp[RTSP_MEDIA_TRACKS];
    RTSP_TRACK_CTX_S astTrackCtx[RTSP_MEDIA_TRACKS];
    unsigned char *pu8FrameBuf; /* frame being sent: the reader's buffer, or the replay buffer */
} RTSP_SESSION_S;

typedef struct {
    int s32RefCount; /* sessions whose PLAY joined the transmission and that are not closed */
    int s32Ended;
    RTSP_SESSION_S *pstMaster; /* feeds the group; destroyed once unlinked and the count is 0 */
} RTSP_MCAST_S;

/* Settings of the running server that the request layer reads. */
int RTSP_GetAuthMode(void);
int RTSP_GetKeepalive(void);
/* Multicast row of a stream, NULL outside 0..3. */
RTSP_MCAST_S *RTSP_GetMcast(int s32Stream);

/* ---- sessions (under the processing mutex) ---- */
RTSP_SESSION_S *RTSP_CreateSession(int s32Sock);
int RTSP_CloseSession(RTSP_SESSION_S *pstSess);
void RTSP_DestroySession(RTSP_SESSION_S *pstSess);
void RTSP_CheckSession(void);
void RTSP_IdleCountdown(void);
/* First and next listed session, for walks under the processing mutex. */
RTSP_SESSION_S *RTSP_SessionFirst(void);
int RTSP_SessionCount(void);
void RTSP_SessionListReset(void);
/* Next server port base: 19842 first, 19840 after 64000. */
int RTSP_NextPortBase(void);

/* ---- messages ---- */
/* 1 whole text message, 2 whole interleaved frame, 0 not whole, -1 malformed.
 * Reads nothing: an interleaved frame longer than the buffer counts as whole
 * with the buffer, and what is missing of it goes to *ps32Discard. */
int RTSP_FrameParse(char *pszBuf, int s32Len, int *ps32HdrLen, int *ps32BodyLen, int *ps32Discard);
/* RTSP_FrameParse of the session's receive buffer. */
int RTSP_FullMsgParse(RTSP_SESSION_S *pstSess, int *ps32HdrLen, int *ps32BodyLen);
int RTSP_MethodParse(const char *pszText);
const char *RTSP_MethodName(int s32Code);
int RTSP_IsResponse(const char *pszText);
int RTSP_CSeqParse(const char *pszText);
const char *RTSP_StatusReason(int s32Code);
int RTSP_ReplyHeader(RTSP_SESSION_S *pstSess, int s32Code);
int RTSP_SendReply(RTSP_SESSION_S *pstSess, int s32Code, const char *pszExtra, int s32Rebuild);
int RTSP_SendText(RTSP_SESSION_S *pstSess, const char *pszText, int s32Len);
/* Sends on a connection under that connection's own lock: a tunnel's GET leg
 * carries its own replies and its POST leg's replies and media. The caller
 * holds the mutex of the session whose socket number it read. */
int RTSP_SockSend(int s32Sock, const void *pData, int s32Len);
/* The pieces in order, under the same lock and with the same waits for a
 * full socket; the bytes sent (all of them), or -1. Advances the iovecs. */
long RTSP_SockSendV(int s32Sock, struct iovec *pstIov, int s32Count);

/* ---- requests ---- */
/* Bytes read from a session's connection: kept until a message is whole,
 * then each whole message is processed. 0 keeps the session (which a
 * TEARDOWN may have closed already); otherwise the caller closes it. */
int RTSP_SessionInput(RTSP_SESSION_S *pstSess, const char *pData, int s32Len);
/* The message in the receive buffer. */
int RTSP_SessionProcess(RTSP_SESSION_S *pstSess);
/* Whether the session is still in the list. */
int RTSP_SessionListed(const RTSP_SESSION_S *pstSess);
int RTSP_MethodHandle(RTSP_SESSION_S *pstSess, int s32Code);
/* DESCRIBE, SETUP, PLAY and PAUSE; 0 keeps the session. */
int RTSP_MediaMethod(RTSP_SESSION_S *pstSess, int s32Code);

/* ---- media: description, SDP, transports (under the processing mutex) ---- */
int RTSP_DescribeHandle(RTSP_SESSION_S *pstSess);
int RTSP_SetupHandle(RTSP_SESSION_S *pstSess);
int RTSP_PlayHandle(RTSP_SESSION_S *pstSess);
int RTSP_PauseHandle(RTSP_SESSION_S *pstSess);
int RTSP_GetMediaDesc(int s32Stream, RTSP_MEDIA_DESC_S *pstDesc);
/* The SDP of the session's description into pszOut; its length, or -1. */
int RTSP_BuildSdp(const RTSP_SESSION_S *pstSess, char *pszOut, int s32Cap);
/* AudioSpecificConfig of AAC LC as hex text ("1588" for 8 kHz mono); 0 or -1
 * for a sample rate AAC has no index for. */
int RTSP_AacConfig(int s32SampleRate, int s32Channels, char *pszOut, int s32Cap);

/* Payload types: video codec 1 H.264, 2 H.265, 3 MJPEG (frame headers and
 * recordings number them alike); audio 0 A-law, 1 µ-law, 2 AAC (the audio
 * record's order). -1 for anything else. */
int RTSP_VideoPayloadType(int s32Codec);
int RTSP_AudioPayloadType(int s32Index);

/* ---- stream threads ---- */
int RTSP_MediaPLay(RTSP_SESSION_S *pstSess);
void *RTSP_LiveStream(void *pArg);
void *RTSP_RecStream(void *pArg);
/* Checks one frame against the description and sends it from the session's
 * frame buffer once started; 0 goes on, -1 ends the stream. */
int RTSP_StreamFrame(RTSP_SESSION_S *pstSess, const RTSP_FRAME_INFO_S *pstInfo, int *ps32Started);
/* BYE for the set-up tracks. */
void RTSP_StreamBye(RTSP_SESSION_S *pstSess);
MBUFFER_READER_S *RTSP_StreamOpen(int s32Stream);
int RTSP_StreamRead(MBUFFER_READER_S *pstReader, char **ppBuf, int *ps32Len, RTSP_FRAME_INFO_S *pstInfo);
void RTSP_StreamClose(MBUFFER_READER_S *pstReader);
int RTSP_RecordOpen(int s32Chn, time_t *ptStart, time_t *ptStop, RTSP_MEDIA_DESC_S *pstDesc);
int RTSP_RecordRead(int s32Handle, void *pBuf, int s32Size, RTSP_FRAME_INFO_S *pstInfo);
int RTSP_RecordSeek(int s32Handle, int s32Sec);
void RTSP_RecordClose(int s32Handle);
/* Samples per audio frame of a recording by sample rate. */
int RTSP_RecAudioStep(int s32SampleRate);

/* ---- sending (stream threads) ---- */
/* Track packetisers from the session's transport, SSRCs and channels. */
void RTSP_TracksInit(RTSP_SESSION_S *pstSess);
int RTSP_SendVideo(RTSP_SESSION_S *pstSess, int s32Len, const RTSP_FRAME_INFO_S *pstInfo);
int RTSP_SendAudio(RTSP_SESSION_S *pstSess, int s32Len, const RTSP_FRAME_INFO_S *pstInfo);
int RTSP_RtpSend(RTSP_SESSION_S *pstSess, const unsigned char *pu8Pkt, int s32Len, int s32Track);
int RTSP_RtcpSend(RTSP_SESSION_S *pstSess, int s32Track, const unsigned char *pu8Pkt, int s32Len);
int RTSP_RtcpBye(RTSP_SESSION_S *pstSess, int s32Track);
int RTSP_UdpSockOpen(RTSP_SESSION_S *pstSess);

/* ---- URLs ---- */
int RTSP_UrlParse(const char *pszUrl, char *pszPath, int s32Size);
int RTSP_ChnParse(RTSP_SESSION_S *pstSess, const char *pszPath);
/* A stream number from a URL fit to index the stream tables. */
int RTSP_StreamValid(int s32Stream);

/* ---- HTTP tunnel ---- */
int RTSP_HttpMethodParse(RTSP_SESSION_S *pstSess);
int RTSP_OverHttpHandle(RTSP_SESSION_S *pstSess);
void RTSP_OverHttpParseSession(RTSP_SESSION_S *pstSess);
void RTSP_OverHttpPairSession(RTSP_SESSION_S *pstSess);
int RTSP_OverHttpReply(RTSP_SESSION_S *pstSess, int s32Code);
/* Decodes the receive buffer in place; 0 nothing decoded. */
int RTSP_OverHttpDecode(RTSP_SESSION_S *pstSess);

/* ---- authentication ---- */
typedef struct {
    const char *pszRealm;
    const char *pszNonce;
    const char *pszUri;
    const char *pszResponse;
    const char *pszUser;
    const char *pszMethod;
} RTSP_DIGEST_S;

int RTSP_Auth(int s32Mode, const void *pCredentials);
int RTSP_DigestCheck(RTSP_SESSION_S *pstSess, const char *pszUrl, const char *pszMethod);
int RTSP_DigestParse(const char *pszMsg, char *pszUser, int s32UserLen, char *pszUri, int s32UriLen,
                     char *pszResponse, int s32RespLen);
int Digest_CalcResponse(char *pszOut, int s32OutSize, int s32Algorithm, const char *pszUser,
                        const char *pszRealm, const char *pszPassword, const char *pszNonce,
                        const char *pszNonceCount, const char *pszCNonce, const char *pszQop,
                        const char *pszMethod, const char *pszUri);
/* Case-insensitive strstr. */
const char *RTSP_StrCaseStr(const char *pszHay, const char *pszNeedle);
/* Request text for the log: the Authorization line masked. */
void RTSP_LogSafeCopy(char *pszOut, int s32Cap, const char *pszText, int s32Len);

#ifdef __cplusplus
}
#endif

#endif
