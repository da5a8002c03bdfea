// Recorded streams: the replay of the recording module as frame source, and
// the thread that paces a replay to its frame rate.
#include "ipc_dbg_log.h"
#include "rec_replay.h"
#include "rtsp_session.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// Opens, reads, seeks and closes recordings through the replay module and runs the thread that
// plays one out in real time. RTSP_RecordOpen turns the recording's properties into a media
// description, and RTSP_RecordRead turns each read into the frame form that RTSP_StreamFrame
// takes. RTSP_RecStream reads until the session is stopping, the stop time has passed, or reading
// or sending fails, and sleeps before video frames to hold the rate. It works on the handle in
// s32ReplayHandle, so the recording has to be opened before the thread runs.
int64_t MonoUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Samples of one replayed audio read. A read of G.711 is a whole chunk of
// one or more recorded frames, and an AAC frame holds 1024 samples at any
// rate, so neither steps by a fixed number per read.
uint32_t RecAudioSamples(int pt, const uint8_t *frame, int len, int channels) {
    // G.711 has one byte per sample and channel: 640 bytes in two channels are 320 samples.
    if (pt != RTP_PT_AAC)
        return static_cast<uint32_t>(len / (channels > 0 ? channels : 1));
    uint32_t frames = 0;
    for (int pos = 0; len - pos >= 7;) {
        const uint8_t *a = frame + pos;
        // The 13-bit ADTS frame length spans three bytes and includes the header. Low bits 0 in
        // a[3], 0x2E in a[4] and 0x60 in a[5] give 46 * 8 + 3 = 371.
        int flen = ((a[3] & 0x03) << 11) | (a[4] << 3) | (a[5] >> 5);
        // A length under 7 has to stop the walk, since a length of 0 would never move pos on.
        if (a[0] != 0xFF || (a[1] & 0xF0) != 0xF0 || flen < 7 || flen > len - pos)
            break;
        ++frames;
        pos += flen;
    }
    // Two frames in a read give 2048; data without a valid header counts as one frame.
    return 1024 * (frames > 0 ? frames : 1);
}

}  // namespace

// Gives the timestamp step until a read has been counted; RTSP_RecStream replaces it from the
// second audio read on. The listed rates up to 32000 step by 20 ms, such as 320 samples at 16000,
// and the default of 160 is 20 ms at 8000.
extern "C" int RTSP_RecAudioStep(int s32SampleRate) {
    switch (s32SampleRate) {
        case 12000:
            return 240;
        case 16000:
            return 320;
        case 24000:
            return 480;
        case 32000:
            return 640;
        case 48000:
            return 1024;
        case 96000:
            return 1536;
        default:
            return 160;
    }
}

// On success the caller owns the returned handle and gives it back through RTSP_RecordClose. The
// times are read back from the request after the open, so the session works with what the replay
// left there.
extern "C" int RTSP_RecordOpen(int s32Chn, time_t *ptStart, time_t *ptStop, RTSP_MEDIA_DESC_S *pstDesc) {
    if (s32Chn < 0 || s32Chn > 2)
        return -1;
    REC_REPLAY_REQ_S req;
    memset(&req, 0, sizeof req);
    req.s32Kind = REC_REPLAY_KIND_NORMAL;
    req.u32Mode = REC_REPLAY_MODE_TIME;
    req.stTime.u32Chn = static_cast<uint32_t>(s32Chn);
    req.stTime.u32Start = static_cast<uint32_t>(*ptStart);
    req.stTime.u32Stop = static_cast<uint32_t>(*ptStop);
    REC_REPLAY_INFO_S info;
    memset(&info, 0, sizeof info);
    int h = REC_REPLAY_Open(&req, &info);
    if (h < 0) {
        IPC_LOG_ERR(RTSP, "open record error\n");
        return -1;
    }
    *ptStart = static_cast<time_t>(req.stTime.u32Start);
    *ptStop = static_cast<time_t>(req.stTime.u32Stop);
    // Filled as a copy, so a codec that is not supported leaves the caller's description
    // unchanged.
    RTSP_MEDIA_DESC_S d = *pstDesc;
    d.s32VideoPt = RTSP_VideoPayloadType(info.s32VideoCodec);
    d.s32Width = info.u16Width;
    d.s32Height = info.u16Height;
    d.s32FrameRate = info.s32FrameRate;
    d.s32AudioEnable = info.s32AudioCodec > 0;
    // Recorded audio codecs are counted from REC_AUDIO_CODEC_G711A. Without audio the 0 lets the
    // check below pass.
    int audioPt = d.s32AudioEnable ? RTSP_AudioPayloadType(info.s32AudioCodec - REC_AUDIO_CODEC_G711A) : 0;
    if (d.s32VideoPt < 0 || audioPt < 0) {
        IPC_LOG_ERR(RTSP, "not support codec %d\n",
                    d.s32VideoPt < 0 ? info.s32VideoCodec : info.s32AudioCodec);
        // Nobody keeps this handle: hand the slot back now, there are only two.
        REC_REPLAY_Close(h);
        return -1;
    }
    if (d.s32AudioEnable) {
        d.s32AudioPt = audioPt;
        d.s32SampleRate = info.s32SampleRate;
        d.s32BitWidth = info.s32BitWidth;
        d.s32Channels = info.s32AudioChn;
    }
    *pstDesc = d;
    return h;
}

extern "C" int RTSP_RecordRead(int s32Handle, void *pBuf, int s32Size, RTSP_FRAME_INFO_S *pstInfo) {
    REC_FRAME_INFO_S fr;
    memset(&fr, 0, sizeof fr);
    if (REC_REPLAY_GetData(s32Handle, pBuf, static_cast<uint32_t>(s32Size), &fr) != 0)
        return -1;
    RTSP_FRAME_INFO_S &f = *pstInfo;
    memset(&f, 0, sizeof f);
    // A length beyond the buffer cannot be sent from it.
    f.s32Len = fr.u32Len > static_cast<uint32_t>(s32Size) ? s32Size : static_cast<int>(fr.u32Len);
    f.u64TimeUs = fr.u64Pts;
    if (fr.u32Type == REC_FRAME_AUDIO) {
        f.s32Kind = RTP_FRAME_AUDIO;
        f.s32PayloadType = RTSP_AudioPayloadType(fr.u8Codec - REC_AUDIO_CODEC_G711A);
        f.s32Rate = static_cast<int>(fr.u32SampleRate);
        f.u32Size = fr.u32SampleRate;
    } else {
        // A type that is neither audio, key nor JPEG is taken as an ordinary video frame.
        f.s32Kind = fr.u32Type == REC_FRAME_KEY    ? RTP_FRAME_KEY
                    : fr.u32Type == REC_FRAME_JPEG ? RTP_FRAME_JPEG
                                                   : RTP_FRAME_VIDEO;
        f.s32PayloadType = RTSP_VideoPayloadType(fr.u8Codec);
        f.s32Rate = fr.u8FrameRate;
        // Width in the upper half, height in the lower: 1920 x 1080 becomes 0x07800438. For audio
        // the same field holds the sample rate.
        f.u32Size = static_cast<uint32_t>(fr.stVideo.u16Width) << 16 | fr.stVideo.u16Height;
    }
    return 0;
}

extern "C" int RTSP_RecordSeek(int s32Handle, int s32Sec) {
    return REC_REPLAY_Seek(s32Handle, s32Sec);
}

// A negative handle is ignored, so a session without a replay can be closed the same way.
extern "C" void RTSP_RecordClose(int s32Handle) {
    if (s32Handle >= 0)
        REC_REPLAY_Close(s32Handle);
}

// Thread body of one replay. The error branches and the loop exits all run into the same tail,
// which says goodbye, frees the buffer and sets the state.
extern "C" void *RTSP_RecStream(void *pArg) {
    RTSP_SESSION_S *s = static_cast<RTSP_SESSION_S *>(pArg);
    pthread_setname_np(pthread_self(), "RtspRecStream");
    unsigned char *buf = nullptr;
    if (s->s32ReplayHandle < 0) {
        IPC_LOG_ERR(RTSP, "rec fd error\n");
    } else if ((buf = static_cast<unsigned char *>(malloc(RTSP_REPLAY_BUF_LEN))) == nullptr) {
        IPC_LOG_ERR(RTSP, "malloc error\n");
    } else {
        s->pu8FrameBuf = buf;
        s->tPosition = s->tStart;
        int fps = s->stMedia.s32FrameRate > 0 ? s->stMedia.s32FrameRate : 25;
        // Video timestamps run at 90000 per second, so 25 frames per second step by 3600.
        s->astRtp[RTSP_TRACK_VIDEO].u32RecStep = static_cast<uint32_t>(90000 / fps);
        if (s->stMedia.s32AudioEnable)
            s->astRtp[RTSP_TRACK_AUDIO].u32RecStep =
                static_cast<uint32_t>(RTSP_RecAudioStep(s->stMedia.s32SampleRate));
        int count = 0, started = 0;
        int64_t interval = 0, last = 0;
        // An audio timestamp is the previous one plus the previous read's samples.
        uint32_t audioSamples = 0;
        while (s->s32State != RTSP_STATE_STOPPING) {
            // Clearing started makes the pacing begin afresh at the next key or JPEG frame after a
            // pause, so the time spent paused is not caught up in a burst.
            if (s->s32State == RTSP_STATE_PAUSED) {
                count = 0;
                started = 0;
                usleep(500 * 1000);
                continue;
            }
            RTSP_FRAME_INFO_S f;
            if (RTSP_RecordRead(s->s32ReplayHandle, buf, RTSP_REPLAY_BUF_LEN, &f) != 0) {
                IPC_LOG_WRN(RTSP, "get frame failed\n");
                // The replay closed its slot itself.
                s->s32ReplayHandle = -1;
                break;
            }
            bool video = f.s32Kind != RTP_FRAME_AUDIO;
            if (started && video) {
                // At 25 frames per second the interval is 40000 us; if 12000 have passed, 28000
                // remain and the sleep is 27500. Audio frames skip this and go out as they are
                // read.
                int64_t wait = interval - (MonoUs() - last);
                if (wait > 500)
                    usleep(static_cast<useconds_t>(wait - 500));
                last = MonoUs();
                // The position moves on by one second for each s32Rate video frames, so it follows
                // the frames played and not the clock.
                if (++count >= f.s32Rate) {
                    count = 0;
                    ++s->tPosition;
                }
            }
            if (s->tPosition > s->tStop) {
                IPC_LOG_DBG(RTSP, "time is up, replay exit\n");
                break;
            }
            if (!started && (f.s32Kind == RTP_FRAME_KEY || f.s32Kind == RTP_FRAME_JPEG)) {
                started = 1;
                interval = 1000000 / (f.s32Rate > 0 ? f.s32Rate : fps);
                last = MonoUs();
                ++count;
            }
            if (!video && started) {
                // The step belongs to the gap before this frame, so it comes from the previous
                // read; the count for this read is kept for the next one.
                if (audioSamples != 0)
                    s->astRtp[RTSP_TRACK_AUDIO].u32RecStep = audioSamples;
                audioSamples = RecAudioSamples(f.s32PayloadType, buf, f.s32Len, s->stMedia.s32Channels);
            }
            if (RTSP_StreamFrame(s, &f, &started) != 0)
                break;
        }
    }
    RTSP_StreamBye(s);
    // The session's pointer is cleared before the buffer is freed, so it does not outlive the
    // memory.
    s->pu8FrameBuf = nullptr;
    free(buf);
    // Set on every way out, so a replay that ended by itself leaves the same state as one that was
    // stopped.
    s->s32State = RTSP_STATE_STOPPING;
    return nullptr;
}
