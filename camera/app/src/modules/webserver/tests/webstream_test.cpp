// The live view's path scan, header masking and fMP4 adapter, the adapter fed
// access units that ffmpeg made with libx264 and libx265.
#include <gtest/gtest.h>

#include "fmp4_stream_mux.h"
#include "fmp4_test_support.h"
#include "test_support.h"
#include "webstream_ws.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// An out-of-range number falls back to 0 by itself and leaves the other one alone: /flv2/stream1
// gives channel 0 and stream 1, /flv0/stream5 gives 0 and 0. A missing stream counts as 0. The
// audio and talk paths must match exactly; a trailing slash or a query turns them into video of
// the first buffer.
TEST(WebstreamPath, KindAndBuffer) {
    struct Case {
        const char *url;
        int kind, chn, stream;
    } cases[] = {
        {"/flv0/stream0", WEBSTREAM_VIDEO, 0, 0}, {"/flv0/stream1", WEBSTREAM_VIDEO, 0, 1},
        {"/flv1/stream0", WEBSTREAM_VIDEO, 1, 0}, {"/flv1/stream1", WEBSTREAM_VIDEO, 1, 1},
        {"/flv2/stream1", WEBSTREAM_VIDEO, 0, 1}, {"/flv0/stream5", WEBSTREAM_VIDEO, 0, 0},
        {"/flv-1/stream1", WEBSTREAM_VIDEO, 0, 1}, {"/flv1", WEBSTREAM_VIDEO, 1, 0},
        {"/live", WEBSTREAM_VIDEO, 0, 0},          {"/ipc/audio/", WEBSTREAM_VIDEO, 0, 0},
        {"/ipc/audio", WEBSTREAM_AUDIO, 0, 0},     {"/ipc/talk", WEBSTREAM_TALK, 0, 0},
        {"/ipc/talk?x", WEBSTREAM_VIDEO, 0, 0},    {"", WEBSTREAM_VIDEO, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Both start at a value that no case expects, which proves that the scan sets them on
        // every path, the fallbacks included.
        int chn = -7, stream = -7;
        EXPECT_EQ(webstream_ws_parse(c.url, &chn, &stream), c.kind);
        EXPECT_EQ(chn, c.chn);
        EXPECT_EQ(stream, c.stream);
        // stream + 2 * chn must stay within the four values 0 to 3; /flv1/stream1 gives 1 + 2 = 3,
        // the highest.
        EXPECT_LE(stream + 2 * chn, 3);
    }
}

// The names arrive with their colon and are matched regardless of case, as "cookie:" and
// "Proxy-Authorization:" show. Any other value comes back unchanged.
TEST(WebstreamPath, CredentialsAreMaskedInTheHeaderDump) {
    EXPECT_STREQ(webstream_ws_logged_value("cookie:", "ipcam_live=abc"), "***");
    EXPECT_STREQ(webstream_ws_logged_value("authorization:", "Digest x"), "***");
    EXPECT_STREQ(webstream_ws_logged_value("Proxy-Authorization:", "Basic x"), "***");
    EXPECT_STREQ(webstream_ws_logged_value("host:", "127.0.0.1:81"), "127.0.0.1:81");
    EXPECT_EQ(webstream_ws_cookie_ok(nullptr), -1);
    // The form is right, but no login in this process handed out this token.
    EXPECT_EQ(webstream_ws_cookie_ok("ipcam_live=0123456789abcdef0123456789abcdef"), -1);
}

using Bytes = std::vector<uint8_t>;

// The messages a session would send; the 16 bytes in front of each must be writable.
struct Sink {
    std::vector<Bytes> messages;
    int calls = 0;
    // Has the signature that webstream_fmp4_open expects; arg is the pointer given to
    // webstream_fmp4_flush, here the Sink itself.
    static int Send(void *arg, void *data, int len) {
        auto *s = static_cast<Sink *>(arg);
        s->calls++;
        // A call with length 0 is counted but adds no message, so messages.size() is the number of
        // real sends.
        if (len == 0)
            return 0;
        // Overwrites the reserved space as a socket layer would with its own head. If the adapter
        // kept anything it still needs there, the later messages would come out damaged. The 16 is
        // the same number that is passed to webstream_fmp4_open.
        memset(static_cast<uint8_t *>(data) - 16, 0, 16);
        auto *p = static_cast<const uint8_t *>(data);
        // Copied at once, because the callback is given no more than a pointer into memory that
        // belongs to the adapter.
        s->messages.emplace_back(p, p + len);
        return 0;
    }
    // The messages simply strung together form a playable file, since the init boxes come first
    // and the rest are media segments.
    Bytes Joined() const {
        Bytes all;
        for (const Bytes &m : messages)
            all.insert(all.end(), m.begin(), m.end());
        return all;
    }
};

MBUFFER_FRAME_HEAD_S Head(int codec, bool key, uint64_t us, int type = MBUFFER_FRAME_TYPE_VIDEO) {
    MBUFFER_FRAME_HEAD_S h{};
    h.u32FrameType = static_cast<uint32_t>(type);
    // Width goes in the upper 16 bits and height in the lower: 320 by 240 is 0x014000F0.
    h.u32PicSize = 320u << 16 | 240u;
    h.u8FrameKind = key ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_OTHER;
    h.u8VideoCodec = static_cast<uint8_t>(codec);
    // The time is in microseconds, so the 40000 between frames in these tests is 40 ms, or 25
    // frames a second.
    h.u64Pts = us;
    return h;
}

// Returns just the order of the outermost boxes. Parse errors are dropped here; tests that care
// about them call WalkFile themselves.
std::vector<std::string> Tops(const Bytes &b) {
    std::vector<std::string> errors;
    return fmp4test::TopLevelTypes(fmp4test::WalkFile(b, &errors));
}

// The two streams are encoded once for the suite, while each test gets a new adapter and an empty
// sink, so no track or waiting frame passes from one test to the next.
class WebstreamAdapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new ipctest::TempRoot();
        // Without B frames the decode order is the display order, so one rising time per unit is
        // enough. A key frame every 10 frames is what the i % 10 == 0 in Feed and in the tests
        // relies on.
        h264_ = Encode("h264", "-c:v libx264 -bf 0 -g 10 -f h264");
        h265_ = Encode("h265", "-c:v libx265 -x265-params log-level=error:bframes=0:keyint=10 -f hevc");
    }
    static void TearDownTestSuite() { delete root_; }
    static Bytes Encode(const std::string &name, const std::string &opts) {
        std::string path = root_->path() + "/" + name + ".es";
        // The clip has 30 frames, the number behind the 29 and 19 that the tests expect.
        fmp4test::RunCapture("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 "
                             "-pix_fmt yuv420p " +
                             opts + " " + path + " 2>&1");
        return fmp4test::ReadBytes(path);
    }
    void SetUp() override {
        // A failed ffmpeg run shows up here as an empty stream, before any test draws conclusions
        // from it.
        ASSERT_FALSE(h264_.empty());
        ASSERT_FALSE(h265_.empty());
        a_ = webstream_fmp4_open(16, Sink::Send);
        ASSERT_NE(a_, nullptr);
    }
    void TearDown() override { webstream_fmp4_close(a_); }
    // Writes and flushes as a session does; the write's result.
    int Frame(const uint8_t *p, size_t n, const MBUFFER_FRAME_HEAD_S &h) {
        int rc = webstream_fmp4_write(a_, p, static_cast<int>(n), &h);
        // A refused frame is not followed by a flush.
        if (rc >= 0)
            webstream_fmp4_flush(a_, &sink_);
        return rc;
    }
    // The units of a stream through the adapter, 40 ms apart.
    void Feed(IPC_ANNEXB_CODEC_E codec, const Bytes &es, size_t from = 0) {
        // With from set, the leading units are skipped but i still counts from the start of the
        // stream, so the key flags and times stay right for the units that are fed.
        auto units = fmp4test::SplitAccessUnits(codec, es);
        int c = codec == IPC_ANNEXB_H264 ? MBUFFER_VIDEO_CODEC_H264 : MBUFFER_VIDEO_CODEC_H265;
        for (size_t i = from; i < units.size(); i++)
            Frame(units[i].data, units[i].bytes, Head(c, i % 10 == 0, 1000000 + 40000 * i));
    }
    std::string ProbeJoined(const std::string &name) {
        std::string path = root_->path() + "/" + name + ".mp4";
        fmp4test::WriteBytes(path, sink_.Joined());
        // Errors are merged into the answer, so the exact comparisons in the tests also require
        // that ffprobe had nothing to report.
        return fmp4test::RunCapture("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames "
                                    "-of default=nw=1 " +
                                    path + " 2>&1");
    }
    static ipctest::TempRoot *root_;
    static Bytes h264_, h265_;
    webstream_fmp4 *a_ = nullptr;
    Sink sink_;
};
ipctest::TempRoot *WebstreamAdapter::root_;
Bytes WebstreamAdapter::h264_, WebstreamAdapter::h265_;

TEST_F(WebstreamAdapter, MessagesOfAStream) {
    struct Case {
        IPC_ANNEXB_CODEC_E codec;
        const Bytes *es;
        const char *name;
    } cases[] = {{IPC_ANNEXB_H264, &h264_, "h264"}, {IPC_ANNEXB_H265, &h265_, "hevc"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The adapter from SetUp is replaced so that the second codec does not meet the track of
        // the first. The old one is closed first, as TearDown closes whatever a_ holds at the end.
        webstream_fmp4_close(a_);
        a_ = webstream_fmp4_open(16, Sink::Send);
        sink_ = Sink();
        ipctest::StdoutCapture out;
        Feed(c.codec, *c.es);
        std::string said = out.Take();
        EXPECT_NE(said.find(std::string("add ") + (c.codec == IPC_ANNEXB_H264 ? "h264" : "h265") +
                            " video track width:320 height:240"),
                  std::string::npos)
            << said;
        // The first frame only makes the track; each later one sends the fragment before it.
        ASSERT_EQ(sink_.messages.size(), 29u);
        // The init boxes travel in front of the first fragment in one message, so a viewer can
        // start decoding from that message alone.
        EXPECT_EQ(Tops(sink_.messages[0]),
                  (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
        for (size_t i = 1; i < sink_.messages.size(); i++)
            EXPECT_EQ(Tops(sink_.messages[i]), (std::vector<std::string>{"styp", "sidx", "moof", "mdat"})) << i;
        // 30 frames go in and 29 come out: the last one still waits in the adapter for a
        // successor.
        EXPECT_EQ(ProbeJoined(c.name), std::string("codec_name=") + c.name + "\nnb_read_frames=29\n");
    }
}

TEST_F(WebstreamAdapter, H264WaitsForAKeyFrameWithItsParameterSets) {
    ipctest::StdoutCapture out;
    Feed(IPC_ANNEXB_H264, h264_, 5);  // five P frames before the next IDR
    std::string said = out.Take();
    size_t waits = 0;
    // Moving on by one character after each hit counts every occurrence of the line.
    for (size_t p = 0; (p = said.find("video wait for key frame [idc:0", p)) != std::string::npos; p++)
        waits++;
    EXPECT_EQ(waits, 5u) << said;
    // Units 5 to 9 are dropped, which leaves 20 from the key frame at 10. The first of these makes
    // the track, and each of the other 19 sends one fragment.
    EXPECT_EQ(sink_.messages.size(), 19u);
    EXPECT_EQ(ProbeJoined("late"), "codec_name=h264\nnb_read_frames=19\n");
}

TEST_F(WebstreamAdapter, RefusedAndIgnoredFrames) {
    auto h265 = fmp4test::SplitAccessUnits(IPC_ANNEXB_H265, h265_);
    // A P frame of H.265 carries no parameter sets: refused before the track exists.
    EXPECT_EQ(Frame(h265[1].data, h265[1].bytes, Head(MBUFFER_VIDEO_CODEC_H265, false, 0)), -1);
    // An SPS of three bytes does not make a track.
    const Bytes shortSps = fmp4test::AnnexB({{0x67, 0x42, 0x0a}, {0x68, 0xce, 0x38, 0x80}, {0x65, 0x88, 0x84, 0x00}});
    ipctest::StdoutCapture out;
    // The result is 0, not -1: the frame is passed over and the adapter goes on waiting, unlike
    // the H.265 frame above, which is an error.
    EXPECT_EQ(Frame(shortSps.data(), shortSps.size(), Head(MBUFFER_VIDEO_CODEC_H264, true, 0)), 0);
    std::string said = out.Take();
    // The log names the one SPS found and its length of 3, which includes the NAL header byte
    // 0x67.
    EXPECT_NE(said.find("video wait for key frame [idc:1, nb_sps:1, sps:3]"), std::string::npos) << said;
    // JPEG has no sample entry and audio never reaches the writer.
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xd9};
    EXPECT_GE(Frame(jpeg.data(), jpeg.size(), Head(MBUFFER_VIDEO_CODEC_MJPEG, true, 0)), 0);
    // A second frame is needed to show that nothing is sent: with H.264 it would push out the
    // fragment of the first.
    EXPECT_GE(Frame(jpeg.data(), jpeg.size(), Head(MBUFFER_VIDEO_CODEC_MJPEG, true, 40000)), 0);
    EXPECT_EQ(Frame(jpeg.data(), jpeg.size(), Head(0, true, 0, MBUFFER_FRAME_TYPE_AUDIO)), -1);
    EXPECT_EQ(webstream_fmp4_write(a_, nullptr, 4, nullptr), -1);
    // Covers every call above, whether it was refused or accepted.
    EXPECT_TRUE(sink_.messages.empty());
}

// Start codes of three bytes grow each NAL unit by one byte on conversion.
TEST_F(WebstreamAdapter, ThreeByteStartCodesConvertWhole) {
    auto units = fmp4test::SplitAccessUnits(IPC_ANNEXB_H264, h264_);
    std::vector<Bytes> short_units;
    // Each access unit is taken apart and rebuilt with short start codes. The reader hands out the
    // NAL unit without its start code, so the new code can go straight in front.
    for (size_t i = 0; i < units.size(); i++) {
        IPC_ANNEXB_READER_S rd;
        ASSERT_EQ(IPC_ANNEXB_Init(&rd, units[i].data, units[i].bytes), 0);
        const uint8_t *nal;
        size_t len;
        Bytes au;
        while (IPC_ANNEXB_Next(&rd, &nal, &len) == 1) {
            // The converted form has a length field of 4 bytes here. A unit of 100 bytes takes 103
            // in this buffer and 104 after conversion, so output space sized to the input would
            // fall one byte short per unit.
            au.insert(au.end(), {0, 0, 1});
            au.insert(au.end(), nal, nal + len);
        }
        short_units.push_back(au);
    }
    for (size_t i = 0; i < short_units.size(); i++)
        Frame(short_units[i].data(), short_units[i].size(), Head(MBUFFER_VIDEO_CODEC_H264, i % 10 == 0, 40000 * i));
    std::vector<std::string> errors;
    auto root = fmp4test::WalkFile(sink_.Joined(), &errors);
    EXPECT_TRUE(errors.empty());
    // 8 bytes are the box header; the rest must exceed 100 bytes, so no fragment may come out
    // empty or nearly so.
    for (const auto *mdat : root.All("mdat"))
        EXPECT_GT(mdat->size, 8u + 100u);
    EXPECT_EQ(ProbeJoined("short"), "codec_name=h264\nnb_read_frames=29\n");
}

TEST_F(WebstreamAdapter, AKeyFrameOfTwoMebibytesLeavesWholeInOneMessage) {
    auto units = fmp4test::SplitAccessUnits(IPC_ANNEXB_H264, h264_);
    // Filler data (NAL type 12) makes the first key frame 2 MiB.
    Bytes big(units[0].data, units[0].data + units[0].bytes);
    // 2 << 20 is 2097152 bytes, header byte included. The lower five bits of 0x0c give type 12,
    // and the closing 0x80 is the stop bit that ends the NAL unit.
    Bytes filler(2 << 20, 0xff);
    filler[0] = 0x0c;
    filler.back() = 0x80;
    big.insert(big.end(), {0, 0, 0, 1});
    big.insert(big.end(), filler.begin(), filler.end());
    Frame(big.data(), big.size(), Head(MBUFFER_VIDEO_CODEC_H264, true, 0));
    for (size_t i = 1; i < units.size(); i++)
        Frame(units[i].data, units[i].bytes, Head(MBUFFER_VIDEO_CODEC_H264, i % 10 == 0, 40000 * i));
    // The same count as for the plain stream, so the large frame was not spread over several
    // messages.
    ASSERT_EQ(sink_.messages.size(), 29u);
    EXPECT_GT(sink_.messages[0].size(), size_t(2 << 20));
    EXPECT_EQ(Tops(sink_.messages[0]), (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
    EXPECT_EQ(ProbeJoined("big"), "codec_name=h264\nnb_read_frames=29\n");
}

// Between the caller's frame and the send the payload is copied once, by the
// conversion: each message ends with the payload right where the conversion
// wrote it. A caller that writes twice without a flush gets the same bytes.
struct PlaceSink {
    struct Sent {
        const uint8_t *at;
        Bytes bytes;
    };
    // Keeps the address of every message beside a copy of its bytes. The test computes with the
    // address to see where the payload lay at the moment of sending.
    std::vector<Sent> sent;
    static int Send(void *arg, void *data, int len) {
        if (len == 0)  // the flush after a first frame, which only made the track
            return 0;
        auto *p = static_cast<const uint8_t *>(data);
        memset(static_cast<uint8_t *>(data) - 16, 0, 16);  // the socket layer's head
        static_cast<PlaceSink *>(arg)->sent.push_back({p, Bytes(p, p + len)});
        return 0;
    }
};

TEST_F(WebstreamAdapter, EachPayloadIsCopiedOnceOnItsWayToTheSocket) {
    struct Case {
        IPC_ANNEXB_CODEC_E codec;
        int mbuf;
        const Bytes *es;
    } cases[] = {{IPC_ANNEXB_H264, MBUFFER_VIDEO_CODEC_H264, &h264_}, {IPC_ANNEXB_H265, MBUFFER_VIDEO_CODEC_H265, &h265_}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mbuf);
        auto units = fmp4test::SplitAccessUnits(c.codec, *c.es);
        // Both adapters get the same frames. One flushes after every write, the other after every
        // second one, and their joined output must agree byte for byte.
        webstream_fmp4 *once = webstream_fmp4_open(16, PlaceSink::Send);
        webstream_fmp4 *paired = webstream_fmp4_open(16, PlaceSink::Send);
        ASSERT_NE(once, nullptr);
        ASSERT_NE(paired, nullptr);
        PlaceSink sink, pairedSink;
        // These hold the place and size of the previous frame's conversion, because the message
        // sent after frame i carries frame i - 1.
        const uint8_t *converted = nullptr;
        uint32_t convertedBytes = 0;
        for (size_t i = 0; i < units.size(); i++) {
            SCOPED_TRACE(i);
            const MBUFFER_FRAME_HEAD_S head = Head(c.mbuf, i % 10 == 0, 40000 * i);
            ASSERT_GE(webstream_fmp4_write(once, units[i].data, static_cast<int>(units[i].bytes), &head), 0);
            const size_t before = sink.sent.size();
            // The payload of this frame now waits in the writer, converted.
            ASSERT_NE(once->pu8Conv, nullptr);
            // The converted data must not overlap the caller's frame, so it has to lie wholly
            // before or wholly behind it.
            EXPECT_TRUE(once->pu8Conv + once->u32ConvSize <= units[i].data ||
                        once->pu8Conv >= units[i].data + units[i].bytes);
            // Noted before the flush and compared one round later, when the next frame pushes this
            // payload out.
            const uint8_t *next = once->pu8Conv;
            const uint32_t nextBytes = once->u32ConvSize;
            webstream_fmp4_flush(once, &sink);
            // Null in the first round alone, when the frame has made the track and there is
            // nothing to send.
            if (converted != nullptr) {
                ASSERT_EQ(sink.sent.size(), before + 1);
                const PlaceSink::Sent &m = sink.sent.back();
                ASSERT_GT(m.bytes.size(), convertedBytes);
                // The payload must be the tail of the message at its old address. With a message
                // of 5000 bytes and a payload of 4900, the conversion must have written to at +
                // 100; a second copy would have put it elsewhere.
                EXPECT_EQ(m.at + m.bytes.size() - convertedBytes, converted);
                std::vector<std::string> errors;
                auto root = fmp4test::WalkFile(m.bytes, &errors);
                EXPECT_TRUE(errors.empty());
                ASSERT_NE(root.Find("mdat"), nullptr);
                // 8 bytes of box header plus the payload, so the box holds nothing else.
                EXPECT_EQ(root.Find("mdat")->size, 8u + convertedBytes);
            }
            converted = next;
            convertedBytes = nextBytes;
            // The other adapter flushes after every second frame only.
            ASSERT_GE(webstream_fmp4_write(paired, units[i].data, static_cast<int>(units[i].bytes), &head), 0);
            // The second condition flushes the last frame even when the number of units is odd.
            if (i % 2 == 1 || i + 1 == units.size())
                webstream_fmp4_flush(paired, &pairedSink);
        }
        Bytes a, b;
        for (const auto &m : sink.sent)
            a.insert(a.end(), m.bytes.begin(), m.bytes.end());
        for (const auto &m : pairedSink.sent)
            b.insert(b.end(), m.bytes.begin(), m.bytes.end());
        EXPECT_EQ(sink.sent.size(), units.size() - 1);
        // Compared as joined bytes, since the two adapters may cut the same stream into messages
        // at different points.
        EXPECT_EQ(a, b);
        webstream_fmp4_close(once);
        webstream_fmp4_close(paired);
    }
}

}  // namespace

namespace {

// Frames stamped in the same millisecond (a busy encoder) still give rising decode times.
TEST_F(WebstreamAdapter, FramesOfOneMillisecondStillRise) {
    auto units = fmp4test::SplitAccessUnits(IPC_ANNEXB_H264, h264_);
    // The times go in pairs: frames 0 and 1 get 0 and 300 microseconds, frames 2 and 3 get 40000
    // and 40300. Cut to milliseconds, both of a pair are equal, so the adapter itself has to keep
    // them apart.
    for (size_t i = 0; i < units.size(); i++)
        Frame(units[i].data, units[i].bytes,
              Head(MBUFFER_VIDEO_CODEC_H264, i % 10 == 0, 40000 * (i / 2) + (i % 2) * 300));
    std::string path = root_->path() + "/same.mp4";
    fmp4test::WriteBytes(path, sink_.Joined());
    std::string dts = fmp4test::RunCapture("ffprobe -v error -show_entries packet=dts -of csv=p=0 " + path);
    std::vector<long> seen;
    // ffprobe prints one decode time per line. A last line without a newline is read to the end of
    // the text and finishes the loop.
    for (size_t p = 0; p < dts.size();) {
        size_t e = dts.find('\n', p);
        seen.push_back(std::stol(dts.substr(p, e - p)));
        p = e == std::string::npos ? dts.size() : e + 1;
    }
    ASSERT_EQ(seen.size(), 29u);
    // Strictly greater: two equal decode times in a row would already be a failure.
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_GT(seen[i], seen[i - 1]) << i;
    EXPECT_EQ(ProbeJoined("same"), "codec_name=h264\nnb_read_frames=29\n");
}

}  // namespace
