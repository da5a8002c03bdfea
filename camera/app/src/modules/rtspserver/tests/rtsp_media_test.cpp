// DESCRIBE, SETUP, PLAY and PAUSE of live streams on a session over a
// socket pair: the description from the store, the SDP, the transports and
// the state rules.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

using rtsptest::PairSession;

namespace {

// Takes the audio owner's place as refresh callback. Returning 0 accepts every change, which lets
// the store write in SetAudio succeed.
int Accept(int, const void *) {
    return 0;
}

// Runs each test on a configuration store of its own. The member root_ is built before SetUp and
// destroyed after TearDown, so the temporary root outlives the time the store is open.
class RtspMedia : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // The audio group stores only through its owner's callback.
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, Accept);
    }
    void TearDown() override {
        // Undoes the registration of SetUp while the store is still open, so the order of these
        // two calls mirrors SetUp.
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
        IPC_CFG_UnInit();
    }
    // Reads the whole record, changes three fields and writes it back, so the other stream
    // settings keep their stored values. The arguments are the store's codes: resolution 5 is
    // 1920x1080, 4 is 1280x720 and 3 is 704x576; codec 0 is H.264 and 1 is H.265. A failed ASSERT
    // leaves only this helper, not the calling test.
    void SetStream(int stream, unsigned res, unsigned codec, unsigned fps) {
        IPC_CFG_STREAM_S st;
        ASSERT_EQ(IPC_CFG_GetParam(stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
        st.u32Resolution = res;
        st.u32Encodec = codec;
        st.u32Framerate = fps;
        ASSERT_EQ(IPC_CFG_SetParam(stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
    }
    // Codec and rate are codes of the store, not values in hertz: (1, 0, 0, 1) is announced as
    // PCMA/8000/1 and (1, 2, 3, 2) as MPEG4-GENERIC/48000/2.
    void SetAudio(unsigned on, unsigned codec, unsigned rate, unsigned channels) {
        IPC_CFG_AUDIO_S a;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a), 0);
        a.u32WorkMode = on;
        a.u32Encodec = codec;
        a.u32SampleRate = rate;
        a.u32Channel = channels;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a), 0);
    }
    static std::string Describe(const std::string &path, int cseq = 2) {
        return "DESCRIBE rtsp://127.0.0.1/" + path + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
               "\r\nAccept: application/sdp\r\n\r\n";
    }
    // The path must name a track, as in stream0/trackID=0; without one the server answers 406. The
    // default CSeq follows the 2 that Describe uses.
    static std::string Setup(const std::string &path, const std::string &transport, int cseq = 3) {
        return "SETUP rtsp://127.0.0.1/" + path + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
               "\r\nTransport: " + transport + "\r\n\r\n";
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(RtspMedia, SdpOfH264WithG711) {
    SetStream(0, 5, 0, 30);
    SetAudio(1, 0, 0, 1);
    PairSession ps;
    ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
    std::string r = ps.Replies();
    // rfind with position 0 can match only at the very start, so this checks that the reply begins
    // with the status line and the echoed CSeq.
    EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("Content-Type: application/sdp\r\nContent-Base: rtsp://127.0.0.1/stream0\r\n"),
              std::string::npos)
        << r;
    // The SDP starts after the first blank line; the 4 added below skips the two CRLF pairs that
    // form it.
    size_t body = r.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string sdp = r.substr(body + 4);
    std::smatch m;
    // A client cuts the body from the stream by this length, so it has to equal the byte count of
    // the SDP exactly.
    ASSERT_TRUE(std::regex_search(r, m, std::regex("Content-Length: (\\d+)\r\n")));
    EXPECT_EQ(std::stoul(m[1]), sdp.size());
    // The text is compared as a whole, so any added, dropped or reordered SDP line fails here. The
    // media ports are 0 because a unicast client agrees on its ports later, in SETUP.
    EXPECT_EQ(sdp,
              "v=0\r\no=- 3331435948 1116907222000 IN IP4 \r\ns=av_stream\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
              "a=control:rtsp://127.0.0.1/stream0\r\n"
              "m=video 0 RTP/AVP 96\r\nb=AS:4096\r\na=control:rtsp://127.0.0.1/stream0/trackID=0\r\n"
              "a=rtpmap:96 H264/90000\r\n"
              "m=audio 0 RTP/AVP 8\r\nb=AS:48\r\na=control:rtsp://127.0.0.1/stream0/trackID=1\r\n"
              "a=rtpmap:8 PCMA/8000/1\r\n");
    const RTSP_MEDIA_DESC_S &d = ps.get()->stMedia;
    EXPECT_EQ(d.s32Width, 1920);
    EXPECT_EQ(d.s32Height, 1080);
    EXPECT_EQ(d.s32FrameRate, 30);
    // Track 0's SSRC is the session's port base less 5760, as the session tests check. 0x3700 is
    // 14080, so the base here is 19840. A session with another base would have another SSRC.
    EXPECT_EQ(ps.get()->au32Ssrc[0], 0x3700u);
    EXPECT_EQ(ps.get()->au32Ssrc[1], 0x3780u);
}

TEST_F(RtspMedia, DescriptionFollowsTheStoredRecords) {
    struct Case {
        const char *name;
        int stream;
        unsigned res, codec;
        unsigned char rotate;
        int pt, w, h;
        const char *rtpmap;
    } cases[] = {
        {"720p H.265", 0, 4, 1, 0, 99, 1280, 720, "a=rtpmap:99 H265/90000\r\n"},
        {"rotated 90", 0, 4, 0, 1, 96, 720, 1280, "a=rtpmap:96 H264/90000\r\n"},
        {"rotated 270", 0, 4, 0, 3, 96, 720, 1280, "a=rtpmap:96 H264/90000\r\n"},
        {"sub stream D1", 1, 3, 0, 0, 96, 704, 576, "a=rtpmap:96 H264/90000\r\n"},
    };
    // The store keeps its contents from row to row, so each row writes its rotation even when it
    // is 0. Otherwise the sub stream row would inherit the 270 degrees of the row before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetStream(c.stream, c.res, c.codec, 25);
        IPC_CFG_IMAGE_S img;
        // The image record is read and written on channel 0 in every row, also for stream 1.
        // Rotations 1 and 3 swap the sides: 1280x720 is described as 720x1280.
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
        img.u8Rotate = c.rotate;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
        PairSession ps;
        ASSERT_EQ(ps.Feed(Describe("stream" + std::to_string(c.stream))), 0);
        std::string r = ps.Replies();
        EXPECT_NE(r.find(c.rtpmap), std::string::npos) << r;
        EXPECT_EQ(ps.get()->s32Stream, c.stream);
        EXPECT_EQ(ps.get()->stMedia.s32VideoPt, c.pt);
        EXPECT_EQ(ps.get()->stMedia.s32Width, c.w);
        EXPECT_EQ(ps.get()->stMedia.s32Height, c.h);
    }
}

// The config is the MPEG-4 AudioSpecificConfig in hex: 5 bits of object type, 4 of rate index, 4
// of channels and 3 zero bits. For 8000 Hz mono these are 00010 1011 0001 000, which regroup to
// 0001 0101 1000 1000, or 1588.
TEST_F(RtspMedia, AacConfigFollowsRateAndChannels) {
    struct Case {
        int rate, channels;
        const char *config;
    } cases[] = {{8000, 1, "1588"}, {16000, 1, "1408"}, {48000, 2, "1190"}, {32000, 1, "1288"}};
    for (const Case &c : cases) {
        char out[8];
        ASSERT_EQ(RTSP_AacConfig(c.rate, c.channels, out, sizeof out), 0);
        EXPECT_STREQ(out, c.config) << c.rate << "/" << c.channels;
    }
    char out[8];
    // 11111 Hz has no index among the standard AAC rates, so there is no config to write and the
    // call fails.
    EXPECT_EQ(RTSP_AacConfig(11111, 1, out, sizeof out), -1);
    // In the SDP: 48 kHz stereo AAC announces its own configuration.
    SetAudio(1, 2, 3, 2);
    PairSession ps;
    ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
    std::string r = ps.Replies();
    EXPECT_NE(r.find("a=rtpmap:98 MPEG4-GENERIC/48000/2\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("a=fmtp:98 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                     "indexdeltalength=3;config=1190\r\n"),
              std::string::npos)
        << r;
}

TEST_F(RtspMedia, MulticastDescribeUsesTheStreamsGroupAndPorts) {
    SetAudio(1, 0, 0, 1);
    PairSession ps;
    ASSERT_EQ(ps.Feed(Describe("stream1m")), 0);
    std::string r = ps.Replies();
    // Without eth0 the lower octets are 0; the top octet is the stream's setting.
    EXPECT_NE(r.find("c=IN IP4 235.0.0.0\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("m=video 22340 RTP/AVP 96\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("m=audio 22342 RTP/AVP 8\r\n"), std::string::npos) << r;
    // DESCRIBE sets this flag and the SETUPs below depend on it: even one that asks for unicast is
    // answered with the multicast group.
    EXPECT_EQ(ps.get()->s32Multicast, 1);
    ASSERT_EQ(ps.Feed(Setup("stream1m/trackID=0", "RTP/AVP;multicast")), 0);
    r = ps.Replies();
    // RTP uses the port from the SDP and RTCP the one above it, so video takes 22340 and 22341 and
    // audio starts at 22342.
    EXPECT_NE(r.find("Transport: RTP/AVP;multicast;destination=235.0.0.0;port=22340-22341\r\n\r\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(ps.get()->s32Transport, RTSP_TRANS_MCAST);
    // A client port of its own becomes the track's group port.
    ASSERT_EQ(ps.Feed(Setup("stream1m/trackID=1", "RTP/AVP;unicast;client_port=30000-30001", 4)), 0);
    r = ps.Replies();
    EXPECT_NE(r.find("Transport: RTP/AVP;multicast;destination=235.0.0.0;port=30000-30001\r\n"),
              std::string::npos)
        << r;
}

TEST_F(RtspMedia, SetupTransports) {
    PairSession ps;
    ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
    // Takes the DESCRIBE answer off the socket, so that the next Replies holds the SETUP answer
    // alone.
    ps.Replies();
    RTSP_SESSION_S *s = ps.get();
    ASSERT_EQ(ps.Feed(Setup("stream0/trackID=0", "RTP/AVP;unicast;client_port=5000-5001")), 0);
    std::string r = ps.Replies();
    char expect[256];
    // The server ports differ between sessions and are read from the session. The SSRC is printed
    // in hex without a prefix.
    snprintf(expect, sizeof expect,
             "Session: %s;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;source=;"
             "server_port=%d-%d;ssrc=3700;mode=\"play\"\r\n\r\n",
             s->szSessionId, s->au16ServerRtpPort[0], s->au16ServerRtcpPort[0]);
    EXPECT_NE(r.find(expect), std::string::npos) << r;
    EXPECT_EQ(s->au16ServerRtcpPort[0], s->au16ServerRtpPort[0] + 1);
    EXPECT_EQ(s->s32State, RTSP_STATE_SETUP);
    EXPECT_EQ(s->s32Transport, RTSP_TRANS_UDP);
    EXPECT_EQ(s->au16ClientRtcpPort[0], 5001);

    // Only one channel is given here. The server takes the next number for RTCP, so 2 becomes 2-3.
    ASSERT_EQ(ps.Feed(Setup("stream0/trackID=1", "RTP/AVP/TCP;unicast;interleaved=2", 4)), 0);
    r = ps.Replies();
    EXPECT_NE(r.find("Transport: RTP/AVP/TCP;unicast;source=;interleaved=2-3;ssrc=3780\r\n\r\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(s->as32Interleaved[1][0], 2);
    EXPECT_EQ(s->as32Interleaved[1][1], 3);
    // The transport is kept once per session, not per track: this second SETUP replaces the UDP
    // that the first one chose.
    EXPECT_EQ(s->s32Transport, RTSP_TRANS_TCP);
}

TEST_F(RtspMedia, SetupRefusals) {
    struct Case {
        const char *name;
        std::string msg;
        const char *reply;
    } cases[] = {
        {"no track", Setup("stream0", "RTP/AVP;unicast;client_port=5000-5001"),
         "RTSP/1.0 406 Not Acceptable\r\n"},
        {"track 3", Setup("stream0/trackID=3", "RTP/AVP;unicast;client_port=5000-5001"),
         "RTSP/1.0 400 Bad Request\r\n"},
        {"no transport", "SETUP rtsp://127.0.0.1/stream0/trackID=0 RTSP/1.0\r\nCSeq: 3\r\n\r\n",
         "Require: Transport settings of rtp/udp;port=nnnn. \r\n"},
        {"unknown transport", Setup("stream0/trackID=0", "RAW/RAW/UDP"), "RTSP/1.0 461 Invalid Method\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PairSession ps;
        ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
        ps.Replies();
        // A refusal does two things: it writes the error reply and returns nonzero. For that
        // reason each row needs a new session.
        EXPECT_NE(ps.Feed(c.msg), 0) << "the caller closes the session";
        std::string r = ps.Replies();
        EXPECT_NE(r.find(c.reply), std::string::npos) << r;
    }
    // Before a DESCRIBE chose the stream there is nothing to set up.
    PairSession ps;
    // Unlike the refusals above, this one returns 0: the client gets 455 and may still send a
    // DESCRIBE on the same connection.
    EXPECT_EQ(ps.Feed(Setup("stream0/trackID=0", "RTP/AVP;unicast;client_port=5000-5001")), 0);
    EXPECT_NE(ps.Replies().find("RTSP/1.0 455 "), std::string::npos);
}

TEST_F(RtspMedia, PlayAndPauseStateRules) {
    const std::string play = "PLAY rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 5\r\n\r\n";
    const std::string pause = "PAUSE rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 6\r\n\r\n";
    {
        PairSession ps;
        ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
        ps.Replies();
        // Here a stream is chosen but no track is set up, and the session ends without any reply.
        // With no DESCRIBE at all, PLAY is answered with 455 instead.
        EXPECT_NE(ps.Feed(play), 0) << "PLAY before SETUP closes the session";
        EXPECT_EQ(ps.Replies(), "");
    }
    // An empty buffer: the stream thread waits for frames that do not come.
    struct Ring {
        Ring() { IPC_MBUFFER_Init(0, 1 << 16); }
        ~Ring() { IPC_MBUFFER_UnInit(0); }
    } ring;
    // Declared after ring on purpose: locals are destroyed in reverse order, so the session joins
    // its stream thread before the buffer that thread reads is released.
    PairSession ps;
    ASSERT_EQ(ps.Feed(Describe("stream0")), 0);
    ASSERT_EQ(ps.Feed(Setup("stream0/trackID=0", "RTP/AVP/TCP;unicast;interleaved=0-1")), 0);
    ps.Replies();
    ASSERT_EQ(ps.Feed(play), 0);
    std::string r = ps.Replies();
    // Session id and range start vary from run to run and are matched as digits; the first
    // sequence number and RTP time are fixed.
    EXPECT_TRUE(std::regex_search(r, std::regex("RTSP/1.0 200 OK\r\nCSeq: 5\r\n(.*\r\n)*Session: \\d{8};"
                                                "timeout=60\r\nRange: npt=\\d+-\r\n"
                                                "RTP-Info: url=rtsp://127.0.0.1/stream0/trackID=0;seq=1;"
                                                "rtptime=3600\r\n\r\n$")))
        << r;
    EXPECT_EQ(ps.get()->s32State, RTSP_STATE_PLAYING);
    // With interleaved TCP the media goes out on the RTSP connection itself, so both descriptors
    // are the same.
    EXPECT_EQ(ps.get()->s32TcpDataSock, ps.get()->s32Sock);
    EXPECT_EQ(ps.get()->astRtp[0].u32PrevMs, 3600u);
    EXPECT_EQ(ps.Feed(pause), 0);
    // PAUSE of a live stream is refused with 461, yet returns 0, so the session goes on playing.
    EXPECT_EQ(ps.Replies().rfind("RTSP/1.0 461 Invalid Method\r\nCSeq: 6\r\n", 0), 0u);
    EXPECT_TRUE(ps.Listed()) << "a live PAUSE only answers";
    EXPECT_NE(ps.Feed(play), 0) << "a second PLAY of a playing live session";
    // Closing the session stops and joins its stream thread.
}

}  // namespace

namespace {

// Builds by hand the state of an RTSP-over-HTTP tunnel, where the POST leg owns the playing state
// but sends its media through the GET leg's socket.
TEST(RtspTunnel, GetLegOfAPlayingPostLegIsNotIdleAndItsCloseStopsTheSends) {
    rtsptest::PairSession get;  // the GET leg
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RTSP_SESSION_S *post = RTSP_CreateSession(fds[0]);
    ASSERT_NE(post, nullptr);
    post->u8TunnelHttp = 1;
    post->s32PairedSock = get.get()->s32Sock;
    post->s32Transport = RTSP_TRANS_TCP;
    post->s32TcpDataSock = get.get()->s32Sock;
    post->s32State = RTSP_STATE_PLAYING;
    // The GET leg never plays itself, so by its own state it would be counted as idle. The
    // countdown has to see that another session sends through its socket.
    get.get()->s32State = RTSP_STATE_READY;
    int before = get.get()->s32IdleCount;
    RTSP_IdleCountdown();
    EXPECT_EQ(get.get()->s32IdleCount, before) << "the GET leg carries the media";
    // Closing the GET leg must also reach into the session paired with it. If post kept the old
    // number, it would send media into whatever connection got that descriptor next.
    RTSP_CloseSession(get.get());
    EXPECT_EQ(post->s32TcpDataSock, -1) << "its descriptor may be reused once closed";
    EXPECT_EQ(post->s32PairedSock, -1);
    EXPECT_EQ(post->s32State, RTSP_STATE_STOPPING);
    // Closes the POST leg last, since the checks above still read it. The test itself closes only
    // the far end, fds[1].
    RTSP_CloseSession(post);
    close(fds[1]);
}

}  // namespace
