// Live stream threads: one per playing session, or one per stream for all
// of its multicast sessions, reading the stream's media frame buffer.
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"
#include "ipc_video.h"
#include "rtsp_session.h"

#include <pthread.h>

namespace {

// Runs fn on the session and records the outcome in the session itself. A failed create moves it
// to RTSP_STATE_STOPPING, which is why the unicast path of RTSP_MediaPLay can ignore the result.
// s32HasStreamThread is set after a successful create, when streamThread holds a real thread id.
bool StartThread(RTSP_SESSION_S *s, void *(*fn)(void *)) {
    if (pthread_create(&s->streamThread, nullptr, fn, s) != 0) {
        IPC_LOG_ERR(RTSP, "create stream thread error\n");
        s->s32State = RTSP_STATE_STOPPING;
        return false;
    }
    s->s32HasStreamThread = 1;
    return true;
}

}  // namespace

// Codecs count from 1, so codec 2 reads pts[1], RTP_PT_H265. A codec outside 1 to 3 gives -1
// instead of indexing past the table.
extern "C" int RTSP_VideoPayloadType(int s32Codec) {
    static const int pts[] = {RTP_PT_H264, RTP_PT_H265, RTP_PT_JPEG};
    return s32Codec >= 1 && s32Codec <= 3 ? pts[s32Codec - 1] : -1;
}

// The index counts from 0 here, unlike the video codec; RTSP_StreamRead subtracts
// MBUFFER_AUDIO_CODEC_G711A to get it.
extern "C" int RTSP_AudioPayloadType(int s32Index) {
    static const int pts[] = {RTP_PT_PCMA, RTP_PT_PCMU, RTP_PT_AAC};
    return s32Index >= 0 && s32Index <= 2 ? pts[s32Index] : -1;
}

extern "C" MBUFFER_READER_S *RTSP_StreamOpen(int s32Stream) {
    MBUFFER_READER_S *rd = IPC_MBUFFER_OpenRead(s32Stream);
    // The key frame is asked for even without a reader: the next open finds it.
    IPC_VIDEO_ReqIFrame(s32Stream);
    // Playing starts at the newest frame rather than working through what the buffer still holds.
    if (rd != nullptr)
        IPC_MBUFFER_SetNewestFrame(rd);
    IPC_LOG_DBG(RTSP, "rtsp add reader %d handle = %p\n", s32Stream, static_cast<void *>(rd));
    return rd;
}

// Returns the frame length, or the zero or negative result of the read. In the latter case pstInfo
// is left unwritten, so the caller must test the result before it uses the frame's description.
extern "C" int RTSP_StreamRead(MBUFFER_READER_S *pstReader, char **ppBuf, int *ps32Len,
                               RTSP_FRAME_INFO_S *pstInfo) {
    MBUFFER_FRAME_HEAD_S head;
    *ppBuf = nullptr;
    *ps32Len = 0;
    int rc = IPC_MBUFFER_ReadFrame(pstReader, ppBuf, ps32Len, &head);
    if (rc <= 0)
        return rc;
    RTSP_FRAME_INFO_S &f = *pstInfo;
    f.s32Len = *ps32Len;
    f.s32Reserved = 0;
    f.u64TimeUs = head.u64Pts;
    if (head.u32FrameType == MBUFFER_FRAME_TYPE_VIDEO) {
        f.s32PayloadType = RTSP_VideoPayloadType(head.u8VideoCodec);
        f.s32Kind = head.u8FrameKind == MBUFFER_VIDEO_KIND_IDR    ? RTP_FRAME_KEY
                    : head.u8FrameKind == MBUFFER_VIDEO_KIND_JPEG ? RTP_FRAME_JPEG
                                                                  : RTP_FRAME_VIDEO;
        f.s32Rate = head.u8FrameRate;
        f.u32Size = head.u32PicSize;
    } else {
        // Audio has no picture size, so both s32Rate and u32Size carry the sample rate.
        f.s32PayloadType = RTSP_AudioPayloadType(head.u8AudioCodec - MBUFFER_AUDIO_CODEC_G711A);
        f.s32Kind = RTP_FRAME_AUDIO;
        f.s32Rate = static_cast<int>(head.u32SampleRate);
        f.u32Size = head.u32SampleRate;
    }
    return *ps32Len;
}

// Null is accepted so that RTSP_LiveStream can close on its common exit path even when the open
// failed.
extern "C" void RTSP_StreamClose(MBUFFER_READER_S *pstReader) {
    if (pstReader != nullptr)
        IPC_MBUFFER_CloseRead(pstReader);
}

// Returns 0 to carry on, also for a frame that was skipped, and -1 when the live thread has to
// end. ps32Started belongs to the caller and keeps its value from frame to frame.
extern "C" int RTSP_StreamFrame(RTSP_SESSION_S *pstSess, const RTSP_FRAME_INFO_S *pstInfo, int *ps32Started) {
    RTSP_SESSION_S *s = pstSess;
    const RTSP_FRAME_INFO_S &f = *pstInfo;
    const RTSP_MEDIA_DESC_S &m = s->stMedia;
    // Sending waits for a key frame or a JPEG, because a decoder cannot begin with a picture that
    // refers to earlier ones. The test stands before the track check so that a session with audio
    // alone also starts, on a video frame it does not send.
    if (!*ps32Started && (f.s32Kind == RTP_FRAME_KEY || f.s32Kind == RTP_FRAME_JPEG))
        *ps32Started = 1;
    bool audio = f.s32Kind == RTP_FRAME_AUDIO;
    if (!s->as32TrackSetup[audio ? RTSP_TRACK_AUDIO : RTSP_TRACK_VIDEO])
        return 0;
    // Width is in the upper 16 bits and height in the lower: 0x07800438 gives 1920 and 1080.
    int w = static_cast<int>(f.u32Size >> 16), h = static_cast<int>(f.u32Size & 0xFFFF);
    // The frame is held against the session's media description. Once codec, size or sample rate
    // differ, the stream no longer fits that description, so the thread ends instead of sending
    // on.
    bool changed = audio ? f.s32PayloadType != m.s32AudioPt || f.s32Rate != m.s32SampleRate
                         : f.s32PayloadType != m.s32VideoPt || w != m.s32Width || h != m.s32Height;
    if (changed) {
        if (audio)
            IPC_LOG_WRN(RTSP, "audio codec or samplerate change, live exit\n");
        else
            IPC_LOG_WRN(RTSP, "video codec or resolution change, live exit\n");
        return -1;
    }
    if (*ps32Started && (audio ? RTSP_SendAudio : RTSP_SendVideo)(s, f.s32Len, &f) < 0) {
        IPC_LOG_ERR(RTSP, "send stream error exit\n");
        return -1;
    }
    return 0;
}

extern "C" void RTSP_StreamBye(RTSP_SESSION_S *pstSess) {
    for (int t = 0; t < RTSP_MEDIA_TRACKS; ++t)
        if (pstSess->as32TrackSetup[t])
            RTSP_RtcpBye(pstSess, t);
}

// Thread body for unicast live sessions and for the one session that sends a multicast stream. It
// reads and sends until too many reads fail, the session is stopping, or RTSP_StreamFrame reports
// an end; all of these leave through the same cleanup below.
extern "C" void *RTSP_LiveStream(void *pArg) {
    RTSP_SESSION_S *s = static_cast<RTSP_SESSION_S *>(pArg);
    pthread_setname_np(pthread_self(), "RtspLiveStream");
    MBUFFER_READER_S *rd = RTSP_StreamOpen(s->s32Stream);
    s->pLiveReader = rd;
    if (rd == nullptr) {
        IPC_LOG_ERR(RTSP, "open stream handle error\n");
    } else {
        // Counted over the whole session: a good read does not reset it.
        int failed = 0, started = 0;
        while (failed < RTSP_FAILED_READS_MAX && s->s32State != RTSP_STATE_STOPPING) {
            char *buf = nullptr;
            int len = 0;
            RTSP_FRAME_INFO_S info;
            if (RTSP_StreamRead(rd, &buf, &len, &info) <= 0 || len <= 0) {
                ++failed;
                IPC_LOG_WRN(RTSP, "get frame failed\n");
                continue;
            }
            // RTSP_StreamFrame is not handed the buffer, so the frame's address travels in the
            // session.
            s->pu8FrameBuf = reinterpret_cast<unsigned char *>(buf);
            if (RTSP_StreamFrame(s, &info, &started) != 0)
                break;
        }
    }
    RTSP_StreamBye(s);
    RTSP_StreamClose(rd);
    s->pLiveReader = nullptr;
    s->pu8FrameBuf = nullptr;
    // A multicast sender marks the shared row as ended, since other sessions may hang on the same
    // stream; a unicast sender stops just its own session.
    RTSP_MCAST_S *row = s->s32Transport == RTSP_TRANS_MCAST ? RTSP_GetMcast(s->s32Stream) : nullptr;
    if (row != nullptr)
        row->s32Ended = 1;
    else
        s->s32State = RTSP_STATE_STOPPING;
    return nullptr;
}

// Returns 0 on every path; a thread that could not start shows in the session state instead.
extern "C" int RTSP_MediaPLay(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    if (s->s32Transport != RTSP_TRANS_MCAST) {
        IPC_LOG_DBG(RTSP, "Unicast process stream(%d)\n", s->s32Stream);
        if (s->s32Transport == RTSP_TRANS_UDP)
            RTSP_UdpSockOpen(s);
        StartThread(s, s->s32Recording ? RTSP_RecStream : RTSP_LiveStream);
        return 0;
    }
    IPC_LOG_DBG(RTSP, "Multicast process stream(%d)\n", s->s32Stream);
    RTSP_MCAST_S *row = RTSP_GetMcast(s->s32Stream);
    if (row == nullptr)
        return 0;
    if (s->s32McastJoined)
        return 0;  // a second PLAY of the same session joins nothing more
    s->s32McastJoined = 1;
    // The count goes up for each joining session, but a thread is started only if none is
    // recorded. If the first create failed, pstMaster is still null, so the next session to join
    // tries again.
    if (row->s32RefCount++ > 0 && row->pstMaster != nullptr) {
        IPC_LOG_DBG(RTSP, "Multicast already create transmit refcnt:%d\n", row->s32RefCount);
        return 0;
    }
    RTSP_UdpSockOpen(s);
    if (StartThread(s, RTSP_LiveStream))
        row->pstMaster = s;
    return 0;
}
