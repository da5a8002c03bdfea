// DESCRIBE: the stream or recording a URL names, its description and the SDP.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Appends formatted text; false once the output is full.
class Text {
public:
    // Terminates the output at once, so it is a valid string before the first line. The capacity
    // has to be at least 1.
    Text(char *out, int cap) : out_(out), cap_(cap) { out_[0] = '\0'; }
    // Adds the line end itself. After the first line that does not fit, later ones are refused
    // too, even short ones, so no description comes out with a gap in the middle. Callers can
    // therefore ignore the result and ask Length once at the end.
    bool Line(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (full_)
            return false;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(out_ + len_, static_cast<size_t>(cap_ - len_), fmt, ap);
        va_end(ap);
        // Room is needed for the text, CR, LF and the terminator: with 10 bytes left a text of 7
        // fits and one of 8 does not. The terminator is then put back to cut off what vsnprintf
        // had begun.
        if (n < 0 || n + 2 >= cap_ - len_) {
            full_ = true;
            out_[len_] = '\0';
            return false;
        }
        len_ += n;
        out_[len_++] = '\r';
        out_[len_++] = '\n';
        out_[len_] = '\0';
        return true;
    }
    int Length() const { return full_ ? -1 : len_; }

private:
    char *out_;
    int cap_;
    int len_ = 0;
    bool full_ = false;
};

// Any type other than H265 and JPEG is named H264, so a new video type needs a branch here.
const char *VideoName(int pt) {
    return pt == RTP_PT_H265 ? "H265" : pt == RTP_PT_JPEG ? "JPEG" : "H264";
}

const char *AudioName(int pt) {
    return pt == RTP_PT_PCMA ? "PCMA" : pt == RTP_PT_PCMU ? "PCMU" : "MPEG4-GENERIC";
}

void FillAudioSdp(const RTSP_SESSION_S *s, Text &t, bool mcast) {
    const RTSP_MEDIA_DESC_S &m = s->stMedia;
    if (!m.s32AudioEnable) {
        IPC_LOG_DBG(RTSP, "audio not enable\n");
        return;
    }
    // Port 0 leaves the ports of a unicast stream to SETUP; a multicast description has to name
    // the port itself.
    t.Line("m=audio %d RTP/AVP %d", mcast ? m.as32McastPort[RTSP_TRACK_AUDIO] : 0, m.s32AudioPt);
    t.Line("b=AS:48");
    t.Line("a=control:%s/trackID=1", s->szUrl);
    t.Line("a=rtpmap:%d %s/%d/%d", m.s32AudioPt, AudioName(m.s32AudioPt), m.s32SampleRate, m.s32Channels);
    if (m.s32AudioPt == RTP_PT_AAC) {
        // Stands when RTSP_AacConfig fails, since that writes nothing on failure. It is the value
        // for 8000 Hz and one channel.
        char config[8] = "1588";
        if (RTSP_AacConfig(m.s32SampleRate, m.s32Channels, config, sizeof config) != 0)
            IPC_LOG_WRN(RTSP, "aac sample rate %d has no index\n", m.s32SampleRate);
        t.Line(
            "a=fmtp:%d streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
            "indexdeltalength=3;config=%s",
            m.s32AudioPt, config);
    }
}

}  // namespace

// The position in rates is the MPEG-4 frequency index, so the order is fixed. 16000 Hz with one
// channel has index 8: 0x1000 + 0x400 + 0x08 gives "1408".
extern "C" int RTSP_AacConfig(int s32SampleRate, int s32Channels, char *pszOut, int s32Cap) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    int idx = -1;
    for (int i = 0; i < static_cast<int>(sizeof rates / sizeof rates[0]); ++i)
        if (rates[i] == s32SampleRate)
            idx = i;
    // Five bytes hold the four hex digits and the terminator.
    if (idx < 0 || s32Channels < 1 || s32Channels > 7 || pszOut == nullptr || s32Cap < 5)
        return -1;
    // AudioSpecificConfig: object type 2 (AAC LC), frequency index, channel configuration.
    unsigned cfg = 2u << 11 | static_cast<unsigned>(idx) << 7 | static_cast<unsigned>(s32Channels) << 3;
    snprintf(pszOut, static_cast<size_t>(s32Cap), "%04X", cfg);
    return 0;
}

// Returns the length without the terminator, or -1 when the text did not fit. It reads only the
// session, so the media description, the URL and the replay times have to be filled in before.
extern "C" int RTSP_BuildSdp(const RTSP_SESSION_S *pstSess, char *pszOut, int s32Cap) {
    const RTSP_SESSION_S *s = pstSess;
    const RTSP_MEDIA_DESC_S &m = s->stMedia;
    // A recording is sent to its one viewer, so it is described as unicast even when the multicast
    // flag is set.
    bool mcast = s->s32Multicast && !s->s32Recording;
    Text t(pszOut, s32Cap);
    t.Line("v=0");
    t.Line("o=- 3331435948 1116907222000 IN IP4 %s", s->szLocalAddr);
    t.Line("s=av_stream");
    if (mcast)
        t.Line("c=IN IP4 %s", m.szMcastAddr);
    else
        t.Line("c=IN IP4 0.0.0.0");
    t.Line("t=0 0");
    t.Line("a=control:%s", s->szUrl);
    // The range counts in seconds from the start of the recording: a start of 1000 and a stop of
    // 1060 give 0-60.
    if (s->s32Recording)
        t.Line("a=range:npt=0-%d", static_cast<int>(s->tStop - s->tStart));
    t.Line("m=video %d RTP/AVP %d", mcast ? m.as32McastPort[RTSP_TRACK_VIDEO] : 0, m.s32VideoPt);
    t.Line("b=AS:4096");
    t.Line("a=control:%s/trackID=0", s->szUrl);
    t.Line("a=rtpmap:%d %s/90000", m.s32VideoPt, VideoName(m.s32VideoPt));
    if (m.s32VideoPt == RTP_PT_JPEG)
        t.Line("a=x-dimensions:%d,%d", m.s32Width, m.s32Height);
    FillAudioSdp(s, t, mcast);
    return t.Length();
}

// Settles the stream and fills the media description and SSRCs before the SDP is built from them.
// Each failure sends its own status and returns -1.
extern "C" int RTSP_DescribeHandle(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    char path[128];
    if (RTSP_UrlParse(s->szUrl, path, sizeof path) != 0) {
        IPC_LOG_ERR(RTSP, "Url(%s) not found\n", s->szUrl);
        RTSP_SendReply(s, 400, nullptr, 1);
        return -1;
    }
    int stream;
    // A tunnelled session brings its stream number along, so the path is checked but not searched
    // for a channel.
    if (s->u8TunnelHttp) {
        stream = s->u8TunnelStream;
    } else {
        stream = RTSP_ChnParse(s, path);
        if (stream < 0) {
            RTSP_SendReply(s, 400, nullptr, 1);
            return -1;
        }
    }
    // Live streams index the frame buffers and the multicast rows; the
    // replay checks a recording's channel.
    if (!s->s32Recording && !RTSP_StreamValid(stream)) {
        IPC_LOG_ERR(RTSP, "rtsp stream %d not served\n", stream);
        RTSP_SendReply(s, 404, nullptr, 1);
        return -1;
    }
    // Looks up the multicast row by stream number, so it has to stay behind the validity check
    // above.
    if (s->s32Multicast && !s->s32Recording)
        RTSP_GetMcast(stream)->s32Ended = 0;
    if (s->s32Recording) {
        // A repeated DESCRIBE replaces the replay; the old slot goes back first.
        if (s->s32ReplayHandle >= 0) {
            RTSP_RecordClose(s->s32ReplayHandle);
            // Cleared before the new open, so a failure there does not leave the session with a
            // handle it has already given back.
            s->s32ReplayHandle = -1;
        }
        // May adjust tStart and tStop, which the range line of the SDP is computed from.
        int h = RTSP_RecordOpen(stream, &s->tStart, &s->tStop, &s->stMedia);
        if (h < 0) {
            RTSP_SendReply(s, 503, nullptr, 1);
            return -1;
        }
        s->s32ReplayHandle = h;
        s->s32Stream = stream;
    } else {
        s->s32Stream = stream;
        RTSP_GetMediaDesc(stream, &s->stMedia);
    }
    for (int t = 0; t < RTSP_TRACK_NUM; ++t)
        s->au32Ssrc[t] = static_cast<unsigned>(0x3700 + 0x80 * t + stream);
    const char *accept = strstr(s->szRecvBuf, "Accept");
    // A request without an Accept header is taken to accept SDP. With one, only the text up to its
    // line end is searched.
    if (accept != nullptr) {
        size_t n = strcspn(accept, "\r\n");
        char line[256];
        snprintf(line, sizeof line, "%.*s", static_cast<int>(n < sizeof line ? n : sizeof line - 1), accept);
        if (strstr(line, "application/sdp") == nullptr) {
            IPC_LOG_ERR(RTSP, "Only accept require\n");
            RTSP_SendReply(s, 551, nullptr, 1);
            return -1;
        }
    }
    char sdp[2048];
    int len = RTSP_BuildSdp(s, sdp, sizeof sdp);
    if (len < 0) {
        RTSP_SendReply(s, 500, nullptr, 1);
        return -1;
    }
    // The SDP follows the empty line as the body, and Content-Length counts the SDP alone. The
    // reply buffer has to hold both parts.
    int n = RTSP_ReplyHeader(s, 200);
    snprintf(s->szReplyBuf + n, sizeof s->szReplyBuf - static_cast<size_t>(n),
             "Content-Type: application/sdp\r\nContent-Base: %s\r\nContent-Length: %d\r\n\r\n%s", s->szUrl,
             len, sdp);
    return RTSP_SendReply(s, 200, nullptr, 0) == 0 ? 0 : -1;
}
