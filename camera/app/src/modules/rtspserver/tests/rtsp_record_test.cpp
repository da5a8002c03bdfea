// Recorded streams over a fake replay source: DESCRIBE of a recording URL,
// the replay slots it takes and gives back, the paced stream thread, PAUSE,
// and PLAY with a Range that seeks.
#include "rec_replay.h"
#include "rtsp_session.h"
#include "rtsp_test_util.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rtsptest::PairSession;

namespace {

// The replay: 25 fps H.264 with a key frame every second; every frame
// carries its number after the NAL header.
struct FakeReplay {
    // The replay functions below and Open() take this lock for their whole body, so slot flags and
    // the frame cursor change together even when a stream thread is reading.
    std::mutex m;
    bool open[REC_REPLAY_SLOT_NUM] = {false, false};
    REC_REPLAY_INFO_S info{};
    // The request as it arrived, copied before the start is narrowed, so a test can check what the
    // server asked for.
    REC_REPLAY_REQ_S lastReq{};
    uint32_t narrowStart = 0;  // seconds moved up
    int frames = 25 * 60;
    // One cursor serves both slots: opening either slot resets it to 0, and a seek on either moves
    // it.
    int next = 0;
    std::vector<int> seeks;
    // Counts the slots now held and opens nothing; the tests use it to see whether a replay was
    // given back.
    int Open() {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (bool o : open)
            n += o;
        return n;
    }
} g_fake;

}  // namespace

// These replace the recording module's replay for this test binary.
extern "C" int REC_REPLAY_Open(REC_REPLAY_REQ_S *pstReq, REC_REPLAY_INFO_S *pstInfo) {
    std::lock_guard<std::mutex> l(g_fake.m);
    for (int i = 0; i < REC_REPLAY_SLOT_NUM; ++i) {
        if (!g_fake.open[i]) {
            g_fake.open[i] = true;
            g_fake.lastReq = *pstReq;
            // The caller's request is changed in place, after lastReq was saved. With narrowStart
            // 10, a 60 s request comes back as 50 s while lastReq still spans 60.
            pstReq->stTime.u32Start += g_fake.narrowStart;
            *pstInfo = g_fake.info;
            g_fake.next = 0;
            return i;
        }
    }
    // Both slots are taken; nothing was changed.
    return -1;
}

// Writes one 49-byte frame: a 4-byte start code, the NAL header, the frame number and 40 filler
// bytes. The check for 64 bytes of room covers that.
extern "C" int REC_REPLAY_GetData(int s32Slot, void *pBuf, uint32_t u32BufSize, REC_FRAME_INFO_S *pstFrame) {
    std::lock_guard<std::mutex> l(g_fake.m);
    if (s32Slot < 0 || s32Slot >= REC_REPLAY_SLOT_NUM || !g_fake.open[s32Slot] || u32BufSize < 64)
        return -1;
    // The end frees the slot here, so a later read on it fails at the check above, while closing
    // it again still returns 0.
    if (g_fake.next >= g_fake.frames) {
        g_fake.open[s32Slot] = false;  // the end of the range closes the slot
        return -1;
    }
    int n = g_fake.next++;
    // Numbers 0, 25, 50 and so on are key frames, so every whole second starts with one.
    bool key = n % 25 == 0;
    unsigned char *p = static_cast<unsigned char *>(pBuf);
    // 0x65 is the H.264 header byte of an IDR slice (type 5), 0x41 that of a non-IDR slice (type
    // 1).
    const unsigned char head[] = {0, 0, 0, 1, static_cast<unsigned char>(key ? 0x65 : 0x41)};
    memcpy(p, head, sizeof head);
    // Stored in the machine's own byte order, which FrameNumber reads back the same way. The
    // filler at offset 9 relies on a 4-byte int.
    memcpy(p + 5, &n, sizeof n);
    memset(p + 9, 0x55, 40);
    memset(pstFrame, 0, sizeof *pstFrame);
    pstFrame->u32Type = key ? REC_FRAME_KEY : REC_FRAME_VIDEO;
    pstFrame->stVideo.u16Width = g_fake.info.u16Width;
    pstFrame->stVideo.u16Height = g_fake.info.u16Height;
    pstFrame->u8FrameRate = 25;
    pstFrame->u8Codec = static_cast<uint8_t>(g_fake.info.s32VideoCodec);
    pstFrame->u32Len = 49;
    // 40000 microseconds is one frame at 25 fps, or 3600 ticks of the 90 kHz RTP clock.
    pstFrame->u64Pts = static_cast<uint64_t>(n) * 40000;
    return 0;
}

// The call is logged before the slot is checked, so seeks also holds refused ones. Seconds count
// from the start of the narrowed range: second 20 gives frame 500, a key frame.
extern "C" int REC_REPLAY_Seek(int s32Slot, int s32Sec) {
    std::lock_guard<std::mutex> l(g_fake.m);
    g_fake.seeks.push_back(s32Sec);
    if (s32Slot < 0 || s32Slot >= REC_REPLAY_SLOT_NUM)
        return -1;
    g_fake.next = s32Sec * 25;
    return 0;
}

// Closing a slot that is already free also returns 0; only a slot number out of range fails.
extern "C" int REC_REPLAY_Close(int s32Slot) {
    std::lock_guard<std::mutex> l(g_fake.m);
    if (s32Slot < 0 || s32Slot >= REC_REPLAY_SLOT_NUM)
        return -1;
    g_fake.open[s32Slot] = false;
    return 0;
}

namespace {

// One minute from 2026-01-01 00:00:00 local time.
const std::string kUrl = "rtsp://127.0.0.1/recording?ch=0&start=20260101000000&stop=20260101000100";

// One interleaved packet without its 4-byte prefix: data starts at the RTP or RTCP header.
struct Packet {
    int channel;
    std::string data;
};

// Splits what the server sent into RTSP replies and interleaved packets.
void Split(const std::string &in, std::vector<std::string> *replies, std::vector<Packet> *packets) {
    size_t pos = 0;
    while (pos < in.size()) {
        // An interleaved packet is '$', a channel byte and a big-endian 16-bit length, then the
        // payload. With fewer than 4 bytes left the other branch finds no blank line and ends the
        // loop.
        if (in[pos] == '$' && pos + 4 <= in.size()) {
            size_t len =
                static_cast<unsigned char>(in[pos + 2]) << 8 | static_cast<unsigned char>(in[pos + 3]);
            // If the input stops inside the payload, substr returns the shorter rest and the next
            // position ends the loop, so the last packet may be cut.
            packets->push_back({in[pos + 1], in.substr(pos + 4, len)});
            pos += 4 + len;
        } else {
            // A reply ends at its blank line and Content-Length is not read, so the SDP body of a
            // DESCRIBE would be joined to the reply after it. Tests that count replies read that
            // one off first.
            size_t end = in.find("\r\n\r\n", pos);
            if (end == std::string::npos)
                break;
            replies->push_back(in.substr(pos, end + 4 - pos));
            pos = end + 4;
        }
    }
}

// Offset 13 skips the 12-byte RTP header and the NAL header; the start code is not sent. The
// packet must hold at least 17 bytes, as the length is not checked.
int FrameNumber(const Packet &p) {
    int n = -1;
    memcpy(&n, p.data.data() + 13, sizeof n);
    return n;
}

// g_fake is global, so SetUp undoes what an earlier test changed. The cursor and lastReq are left
// alone because each successful open sets them.
class RtspRecord : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> l(g_fake.m);
        g_fake.open[0] = g_fake.open[1] = false;
        g_fake.info = {};
        g_fake.info.s32VideoCodec = REC_VIDEO_CODEC_H264;
        g_fake.info.u16Width = 1920;
        g_fake.info.u16Height = 1080;
        g_fake.info.s32FrameRate = 25;
        g_fake.narrowStart = 10;
        g_fake.frames = 25 * 60;
        g_fake.seeks.clear();
    }
    // Each header in extra must bring its own line end; the last one added here makes the blank
    // line that ends the request.
    static std::string Req(const std::string &method, const std::string &url, int cseq,
                           const std::string &extra = "") {
        return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra + "\r\n";
    }
    // Reads from the peer until no byte came for the quiet time, or until
    // the text holds `until`.
    static std::string Drain(PairSession &ps, std::chrono::milliseconds quiet,
                             const std::string &until = "") {
        std::string out;
        // A playing stream sends a frame about every 40 ms and may not fall quiet, so this limit
        // ends the read when neither the pause nor the text comes.
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{ps.peer(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                return out;
            out += ps.Replies();
            if (!until.empty() && out.find(until) != std::string::npos)
                return out;
        }
        return out;
    }
};

TEST_F(RtspRecord, DescribeAnswersTheReplaysRangeAndCodecs) {
    g_fake.info.s32VideoCodec = REC_VIDEO_CODEC_H265;
    g_fake.info.s32AudioCodec = REC_AUDIO_CODEC_AAC;
    g_fake.info.s32SampleRate = 48000;
    g_fake.info.s32AudioChn = 2;
    g_fake.info.s32BitWidth = 16;
    PairSession ps;
    ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
    std::string r = ps.Replies();
    EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("a=range:npt=0-50\r\n"), std::string::npos) << "the narrowed range: " << r;
    EXPECT_NE(r.find("a=rtpmap:99 H265/90000\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("a=rtpmap:98 MPEG4-GENERIC/48000/2\r\n"), std::string::npos) << r;
    // 1190 is the AAC config in hex: object type 2 (00010), rate index 3 for 48000 (0011), 2
    // channels (0010) and three zero bits give 0001 0001 1001 0000.
    EXPECT_NE(r.find(";config=1190\r\n"), std::string::npos) << r;
    EXPECT_EQ(g_fake.lastReq.s32Kind, 0);
    EXPECT_EQ(g_fake.lastReq.u32Mode, 1u);
    EXPECT_EQ(g_fake.lastReq.stTime.u32Chn, 0u);
    EXPECT_EQ(g_fake.lastReq.stTime.u32Stop - g_fake.lastReq.stTime.u32Start, 60u);
    // The slot stays taken after DESCRIBE, before any SETUP or PLAY.
    EXPECT_EQ(g_fake.Open(), 1);
    EXPECT_EQ(ps.get()->s32Recording, 1);
}

TEST_F(RtspRecord, ReplaySlotsAreGivenBack) {
    {
        // A codec the server cannot send: 503, and the slot is not kept.
        g_fake.info.s32VideoCodec = 9;
        PairSession ps;
        EXPECT_NE(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
        EXPECT_EQ(ps.Replies().rfind("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u);
        EXPECT_EQ(g_fake.Open(), 0);
        g_fake.info.s32VideoCodec = REC_VIDEO_CODEC_H264;
        g_fake.info.s32AudioCodec = 77;
        EXPECT_NE(ps.Feed(Req("DESCRIBE", kUrl, 3)), 0);
        EXPECT_EQ(g_fake.Open(), 0);
        // Back to the value SetUp leaves, or the DESCRIBEs further down would be refused too.
        g_fake.info.s32AudioCodec = 0;
    }
    {
        // Channels above 2 are not recorded.
        PairSession ps;
        EXPECT_NE(ps.Feed(Req("DESCRIBE",
                              "rtsp://127.0.0.1/recording?ch=3&start=20260101000000&stop=20260101000100", 2)),
                  0);
        EXPECT_EQ(ps.Replies().rfind("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u);
        EXPECT_EQ(g_fake.Open(), 0);
    }
    {
        // A repeated DESCRIBE replaces the replay; closing the session ends it.
        PairSession ps;
        ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
        ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 3)), 0);
        // The fake has two slots, so a first replay that was kept would show here as 2.
        EXPECT_EQ(g_fake.Open(), 1);
    }
    EXPECT_EQ(g_fake.Open(), 0);
    // Multicast is not offered for recordings.
    PairSession ps;
    ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
    // Takes the DESCRIBE reply away, since the check below expects the SETUP reply at the very
    // start of the text.
    ps.Replies();
    EXPECT_NE(ps.Feed(Req("SETUP", kUrl + "/trackID=0", 3, "Transport: RTP/AVP;multicast\r\n")), 0);
    EXPECT_EQ(ps.Replies().rfind("RTSP/1.0 461 Invalid Method\r\nCSeq: 3\r\n", 0), 0u);
}

TEST_F(RtspRecord, PlayPausesAndSeeksToTheNextKeyFrame) {
    PairSession ps;
    ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
    ASSERT_EQ(
        ps.Feed(Req("SETUP", kUrl + "/trackID=0", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
        0);
    // Clears the DESCRIBE and SETUP replies, so that exactly two remain to be counted: PLAY and
    // PAUSE.
    ps.Replies();
    ASSERT_EQ(ps.Feed(Req("PLAY", kUrl, 4)), 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(ps.Feed(Req("PAUSE", kUrl, 5)), 0);
    EXPECT_EQ(ps.get()->s32State, RTSP_STATE_PAUSED);
    std::vector<std::string> replies;
    std::vector<Packet> packets;
    Split(Drain(ps, 1500ms), &replies, &packets);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(replies[0].find("Range: npt=0-50\r\n"), std::string::npos) << replies[0];
    EXPECT_NE(replies[1].find("RTSP/1.0 200 OK\r\nCSeq: 5\r\n"), std::string::npos) << replies[1];
    ASSERT_GE(packets.size(), 2u);
    // Frames go out in order from the first key frame, a 90 kHz step apart.
    uint32_t prevTs = 0;
    int prevFrame = -1;
    for (const Packet &p : packets) {
        // SETUP asked for interleaved=0-1: RTP comes on channel 0 and RTCP on channel 1, which
        // holds no frame number.
        if (p.channel != 0)
            continue;
        // Bytes 4 to 7 of the RTP header are the timestamp, high byte first.
        uint32_t ts = static_cast<unsigned char>(p.data[4]) << 24 |
                      static_cast<unsigned char>(p.data[5]) << 16 |
                      static_cast<unsigned char>(p.data[6]) << 8 | static_cast<unsigned char>(p.data[7]);
        int n = FrameNumber(p);
        if (prevFrame < 0) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(p.data[12], 0x65);
            EXPECT_EQ(ts, 3600u);
        } else {
            EXPECT_EQ(n, prevFrame + 1);
            EXPECT_EQ(ts - prevTs, 3600u);
        }
        prevFrame = n;
        prevTs = ts;
    }
    // Paused: nothing more goes out.
    EXPECT_EQ(Drain(ps, 1200ms), "");

    ASSERT_EQ(ps.Feed(Req("PLAY", kUrl, 6, "Range: npt=20-\r\n")), 0);
    replies.clear();
    packets.clear();
    // The reply, then at least one whole video packet of 5 + 4 + 40 bytes.
    std::string got = Drain(ps, 2000ms, "\r\n\r\n");
    // The sum is the blank line, the interleaved prefix, the RTP header and the fake's full frame.
    // Each pass returns once it has read a '$', which may come before the packet is whole, hence
    // up to ten passes.
    for (int i = 0; i < 10 && got.size() < got.find("\r\n\r\n") + 4 + 4 + 12 + 49; ++i)
        got += Drain(ps, 2000ms, "$");
    Split(got, &replies, &packets);
    ASSERT_GE(replies.size(), 1u);
    EXPECT_NE(replies[0].find("Range: npt=20-50\r\nRTP-Info: url=" + kUrl + "/trackID=0;seq="),
              std::string::npos)
        << replies[0];
    EXPECT_EQ(g_fake.seeks, std::vector<int>{20});
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(FrameNumber(packets[0]), 500) << "resumes at the key frame of the seek point";
    EXPECT_EQ(ps.get()->s32State, RTSP_STATE_PLAYING);
}

TEST_F(RtspRecord, ThreadEndsAtTheStopTimeWithBye) {
    g_fake.narrowStart = 58;  // two seconds left
    PairSession ps;
    ASSERT_EQ(ps.Feed(Req("DESCRIBE", kUrl, 2)), 0);
    ASSERT_EQ(
        ps.Feed(Req("SETUP", kUrl + "/trackID=0", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")),
        0);
    ASSERT_EQ(ps.Feed(Req("PLAY", kUrl, 4)), 0);
    auto end = std::chrono::steady_clock::now() + 30s;
    std::string all;
    // Reading goes on while waiting, so the packets are collected as they come; the deadline keeps
    // a stream that does not stop from hanging the test.
    while (ps.get()->s32State != RTSP_STATE_STOPPING && std::chrono::steady_clock::now() < end)
        all += Drain(ps, 100ms);
    // Picks up what was still on its way when the state changed, such as the BYE.
    all += Drain(ps, 200ms);
    ASSERT_EQ(ps.get()->s32State, RTSP_STATE_STOPPING);
    std::vector<std::string> replies;
    std::vector<Packet> packets;
    Split(all, &replies, &packets);
    ASSERT_FALSE(packets.empty());
    const Packet &bye = packets.back();
    EXPECT_EQ(bye.channel, 1);
    ASSERT_GE(bye.data.size(), 2u);
    // 203 is the RTCP packet type of BYE. The cast is needed because a signed char would compare
    // as -53.
    EXPECT_EQ(static_cast<unsigned char>(bye.data[1]), 203);
    // Frame numbers start at 0, so the expected 73 is the 74th frame. Number 74 would complete the
    // third group of 25 and move the position from 58 to 61.
    int last = -1;
    for (const Packet &p : packets)
        if (p.channel == 0)
            last = FrameNumber(p);
    // The key frame counts one, every 25 frames move the position on; the
    // frame that moves it past the stop time (to 61) is not sent.
    EXPECT_EQ(last, 3 * 25 - 2);
    EXPECT_EQ(g_fake.Open(), 1) << "the session still holds the replay until it is closed";
}

}  // namespace
