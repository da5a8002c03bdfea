// Media frame buffers: the named rings, the frame header, where readers are
// placed and what they read.
#include "ipc_mbuffer.h"

#include "mbuffer_test_frames.h"
#include "test_support.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

using ipctest::StdoutCapture;
using mbuftest::MakePayload;
using mbuftest::PayloadOk;

namespace {

// Leaves the magic at 0: WriteFrame fills it in, which Read relies on when it checks the header.
MBUFFER_FRAME_HEAD_S VideoHead(bool key, int len) {
    MBUFFER_FRAME_HEAD_S h{};
    h.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
    // The width goes in the upper 16 bits and the height in the lower 16.
    h.u32PicSize = 1920u << 16 | 1080u;
    h.u8FrameKind = key ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_OTHER;
    h.u8FrameRate = 25;
    h.u8VideoCodec = MBUFFER_VIDEO_CODEC_H264;
    h.u32PayloadLen = static_cast<uint32_t>(len);
    return h;
}

// Uses the same header struct as video, with the sample rate and the channel fields set in place
// of the picture ones.
MBUFFER_FRAME_HEAD_S AudioHead(int len) {
    MBUFFER_FRAME_HEAD_S h{};
    h.u32FrameType = MBUFFER_FRAME_TYPE_AUDIO;
    h.u32SampleRate = 8000;
    h.u8BitWidth = 0;  // byte 12 is 0 as in a video key frame: only the type tells them apart
    h.u8AudioCodec = MBUFFER_AUDIO_CODEC_G711A;
    h.u8Channels = 1;
    h.u32PayloadLen = static_cast<uint32_t>(len);
    return h;
}

// Writes a self-checking frame numbered seq (also its time stamp).
int Write(MBUFFER_READER_S *w, uint64_t seq, MBUFFER_FRAME_HEAD_S head) {
    std::vector<unsigned char> payload = MakePayload(seq, static_cast<int>(head.u32PayloadLen));
    head.u64Pts = seq;
    return IPC_MBUFFER_WriteFrame(w, payload.data(), static_cast<int>(payload.size()), &head);
}

// Reads one frame into the reader's own buffer and checks it whole: its
// number, 0 on time-out, -1 on error.
int64_t Read(MBUFFER_READER_S *r, MBUFFER_FRAME_HEAD_S *headOut = nullptr) {
    // A null pointer asks ReadFrame to deliver into the reader's own buffer.
    char *data = nullptr;
    int len = 0;
    MBUFFER_FRAME_HEAD_S head{};
    int n = IPC_MBUFFER_ReadFrame(r, &data, &len, &head);
    if (n <= 0)
        return n;
    uint64_t seq = 0;
    EXPECT_EQ(head.u32Magic, IPC_MBUFFER_MAGIC);
    // The return value counts the whole frame, while len is the payload alone: a payload of 60
    // returns 100.
    EXPECT_EQ(n, len + IPC_MBUFFER_FRAME_OVERHEAD);
    EXPECT_EQ(head.u32PayloadLen, static_cast<uint32_t>(len));
    // The number is stored twice, in the payload and in the header. A mismatch means that a header
    // was paired with another frame's payload.
    if (!PayloadOk(data, len, &seq) || seq != head.u64Pts)
        return -1;
    // Filled in on success alone, so after a time-out or an error the caller's header is as it
    // was.
    if (headOut != nullptr)
        *headOut = head;
    return static_cast<int64_t>(seq);
}

// ---------------------------------------------------------------------------
// Scripted cases. A payload of 60 bytes makes a frame of 100 ring bytes.

enum class Op { Key, Frames, Audio, Refused, Open, Close, Read, Newest, Oldest, Held };
// One action of a script. What a and b mean depends on op, so steps are built with the small
// functions below, which take the values in a readable order.
struct Step {
    Op op;
    int a = 0;  // payload, count or reader
    int b = 0;  // payload, expected frame number or newest index
};
Step Key(int payload = 60) {
    return {Op::Key, payload};
}
// Writes count ordinary video frames in a row; a key frame has to be asked for with Key.
Step Frames(int count, int payload = 60) {
    return {Op::Frames, count, payload};
}
Step Audio(int payload = 60) {
    return {Op::Audio, payload};
}
// A frame that must be turned away. It uses up no number, so the next accepted frame continues the
// count.
Step Refused(int payload) {
    return {Op::Refused, payload};
}
Step Open(int reader) {
    return {Op::Open, reader};
}
Step Close(int reader) {
    return {Op::Close, reader};
}
// Shares its name with the function that reads a frame: two ints build a step, a reader handle
// performs the read. The frame is the number the read must return.
Step Read(int reader, int frame) {
    return {Op::Read, reader, frame};
}
Step Newest(int reader) {
    return {Op::Newest, reader};
}
Step Oldest(int reader) {
    return {Op::Oldest, reader};
}
// Expects the ring to hold exactly the frames from oldest to newest.
Step Held(int oldest, int newest) {
    return {Op::Held, oldest, newest};
}

// A script with the ring it runs on. Frames are numbered from 1 in the order written, across key,
// ordinary and audio frames.
struct Case {
    const char *name;
    // In bytes, with each frame's 40 bytes of overhead counted: a ring of 1000 holds ten default
    // frames.
    int ringSize;
    std::vector<Step> steps;
};

// To follow a script, number the writes and divide the ring by the frame size. In the overtaken
// case with a key frame, Key is 1, Frames(1) is 2, Frames(5) is 3 to 7, the second Key is 8 and
// Frames(7) is 9 to 15. Ten frames fit, so 6 to 15 are held. The reader had read 2 and wants 3,
// which is gone, so it jumps to key frame 8 and then reads 9.
const Case kCases[] = {
    {"new reader starts at the latest key frame",
     10000,
     {Key(), Frames(29), Key(), Frames(19), Held(1, 50), Open(0), Read(0, 31), Read(0, 32)}},
    {"new reader starts at the oldest frame when no key frame is held",
     1000,
     {Key(), Frames(14), Held(6, 15), Open(0), Read(0, 6), Read(0, 7)}},
    {"reader that keeps up follows the wrap without a gap",
     1000,
     {Key(), Open(0), Read(0, 1), Frames(9), Held(1, 10), Read(0, 2), Read(0, 3), Frames(3), Held(4, 13),
      Read(0, 4), Read(0, 5), Read(0, 6), Read(0, 7), Read(0, 8), Read(0, 9), Read(0, 10), Read(0, 11),
      Read(0, 12), Read(0, 13)}},
    {"reader at the wrap end continues at the ring's start",
     1000,
     // 3 frames of 300 leave 100 bytes unused; the 4th goes to offset 0.
     {Key(260), Frames(2, 260), Open(0), Read(0, 1), Read(0, 2), Read(0, 3), Frames(1, 260), Held(2, 4),
      Read(0, 4)}},
    {"frame that fits the gap before the older lap's oldest frame drops nothing",
     1000,
     // 3 frames of 300; 150 at 0 drops frame 1; the next 150 fit exactly before frame 2.
     {Key(260), Frames(2, 260), Frames(1, 110), Held(2, 4), Frames(1, 110), Held(2, 5), Frames(1, 110),
      Held(3, 6), Open(0), Oldest(0), Read(0, 3), Read(0, 4), Read(0, 5), Read(0, 6)}},
    {"overtaken reader resumes at the latest key frame held",
     1000,
     {Key(), Frames(1), Open(0), Read(0, 1), Read(0, 2), Frames(5), Key(), Frames(7), Held(6, 15), Read(0, 8),
      Read(0, 9)}},
    {"overtaken reader resumes at the oldest frame when no key frame is held",
     1000,
     {Key(), Frames(1), Open(0), Read(0, 1), Read(0, 2), Frames(13), Held(6, 15), Read(0, 6), Read(0, 7)}},
    {"reader set to the oldest frame resumes there even with a key frame held",
     1000,
     {Key(), Frames(2), Open(0), Oldest(0), Read(0, 1), Frames(4), Key(), Frames(7), Held(6, 15),
      Read(0, 6)}},
    {"after any reader's SetNewestFrame an overtaken reader resumes at the oldest frame",
     1000,
     {Key(), Frames(1), Open(0), Read(0, 1), Read(0, 2), Frames(5), Key(), Frames(7), Held(6, 15), Open(1),
      Newest(1), Read(1, 15), Read(0, 6), Open(2), Read(2, 6),
      // the next key frame restores the mark
      Key(), Frames(8), Held(15, 24), Read(0, 16), Open(3), Read(3, 16)}},
    {"SetNewestFrame and SetOldestFrame move a reader",
     10000,
     {Key(), Frames(9), Open(0), Newest(0), Read(0, 10), Oldest(0), Read(0, 1), Read(0, 2)}},
    {"frame larger than the ring is refused, one of exactly its size replaces everything",
     1000,
     {Key(), Frames(4), Refused(961), Held(1, 5), Open(0), Read(0, 1), Frames(1, 960), Held(6, 6), Read(0, 6),
      Frames(1), Held(7, 7), Read(0, 7)}},
    {"audio frames never move the key mark",
     10000,
     {Key(), Frames(2), Audio(), Audio(), Audio(), Open(0), Read(0, 1), Read(0, 2)}},
    {"a closed reader leaves the others in place",
     10000,
     {Key(), Frames(3), Open(0), Open(1), Read(0, 1), Read(1, 1), Close(0), Frames(2), Read(1, 2), Open(0),
      Read(0, 1)}},
};

// Makes the test framework print a case by its name in failure messages instead of as raw bytes.
// It is found because it lives in the same namespace as Case.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class MbufferCaseTest : public ::testing::TestWithParam<Case> {};

// Plays one script against a fresh ring. The writer handle serves for the writes and also for
// looking at the ring's oldest and newest index.
TEST_P(MbufferCaseTest, Script) {
    const Case &c = GetParam();
    StdoutCapture quiet;
    ASSERT_EQ(IPC_MBUFFER_Init(0, c.ringSize), 0);
    MBUFFER_READER_S *writer = IPC_MBUFFER_OpenWrite(0);
    ASSERT_NE(writer, nullptr);
    // Keyed by the reader number used in the script. Lookups with at() throw when a script uses a
    // reader that is not open.
    std::map<int, MBUFFER_READER_S *> readers;
    // Number of the last accepted frame. It starts at 0 with the ring, which keeps it equal to the
    // ring's own index.
    uint64_t seq = 0;

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
            case Op::Key:
                // The expected return is the payload plus 40 bytes of overhead.
                ASSERT_EQ(Write(writer, ++seq, VideoHead(true, s.a)), s.a + 40);
                break;
            case Op::Frames:
                for (int k = 0; k < s.a; ++k)
                    ASSERT_EQ(Write(writer, ++seq, VideoHead(false, s.b)), s.b + 40);
                break;
            case Op::Audio:
                ASSERT_EQ(Write(writer, ++seq, AudioHead(s.a)), s.a + 40);
                break;
            case Op::Refused:
                // Passes seq + 1 without storing it, since a refused frame must leave the
                // numbering unchanged. In a ring of 1000, a payload of 961 needs 1001 bytes and
                // fails, while 960 fits exactly and pushes out everything else.
                EXPECT_EQ(Write(writer, seq + 1, VideoHead(true, s.a)), -1);
                break;
            case Op::Open:
                readers[s.a] = IPC_MBUFFER_OpenRead(0);
                ASSERT_NE(readers[s.a], nullptr);
                break;
            case Op::Close:
                IPC_MBUFFER_CloseRead(readers[s.a]);
                // Forgetting the handle lets a script open the same number again and keeps the
                // clean-up below from closing it twice.
                readers.erase(s.a);
                break;
            case Op::Read:
                EXPECT_EQ(Read(readers.at(s.a)), s.b) << "reader " << s.a;
                break;
            case Op::Newest:
                // The call also drops the key mark shared by the whole ring. In the script with
                // readers 0 to 2, key frame 8 is still held, yet after reader 1's call the
                // overtaken reader 0 and the new reader 2 both start at 6. Writing key frame 16
                // sets the mark again.
                ASSERT_EQ(IPC_MBUFFER_SetNewestFrame(readers.at(s.a)), 0);
                break;
            case Op::Oldest:
                // The choice sticks to the reader: when it is overtaken later, it resumes at the
                // oldest frame, 6, although key frame 8 is held.
                ASSERT_EQ(IPC_MBUFFER_SetOldestFrame(readers.at(s.a)), 0);
                break;
            case Op::Held:
                // These are frame indexes and not byte offsets, so they can be compared with the
                // script's numbers directly.
                EXPECT_EQ(writer->pstRing->s64OldestIndex, s.a);
                EXPECT_EQ(writer->pstRing->s64NewestIndex, s.b);
                break;
        }
    }
    // Readers still open at the end of the script are closed before their ring is removed.
    for (auto &r : readers)
        IPC_MBUFFER_CloseRead(r.second);
    IPC_MBUFFER_CloseWrite(writer);
    EXPECT_EQ(IPC_MBUFFER_UnInit(0), 0);
}

// Turns the sentence in name into a test name. The framework accepts letters, digits and
// underscores, so spaces, commas and apostrophes become underscores. Two names that differ in
// punctuation alone would clash.
INSTANTIATE_TEST_SUITE_P(Edges, MbufferCaseTest, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// ---------------------------------------------------------------------------

class MbufferTest : public ::testing::Test {
protected:
    void TearDown() override {
        StdoutCapture quiet;
        // Tests leave their rings behind, also when an assertion ends them early. Removing each id
        // here gives the next test an empty set; ids without a ring merely log a message.
        for (int i = 0; i < IPC_MBUFFER_MAX_NUM; ++i)
            IPC_MBUFFER_UnInit(i);
    }
};

TEST_F(MbufferTest, FrameHeaderLayout) {
    // Zeroed first, because the comparison below also covers byte 15 and bytes 20 to 23, which no
    // field assignment here touches.
    MBUFFER_FRAME_HEAD_S h{};
    h.u32Magic = IPC_MBUFFER_MAGIC;
    h.u32FrameType = 1;
    h.u32PicSize = 1280u << 16 | 720u;
    h.u8FrameKind = 2;
    h.u8FrameRate = 30;
    h.u8VideoCodec = 3;
    h.u32PayloadLen = 0x01020304;
    h.u64Pts = 0x1122334455667788ull;
    // The bytes are little-endian. The picture size 1280 << 16 | 720 is 0x050002D0 and appears as
    // d0 02 00 05 at offset 8, and the time stamp fills the last eight bytes.
    const unsigned char want[32] = {0x17, 0xd4, 0x22, 0x20, 1,    0,    0,    0,    0xd0, 0x02, 0x00,
                                    0x05, 2,    30,   3,    0,    4,    3,    2,    1,    0,    0,
                                    0,    0,    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(memcmp(&h, want, sizeof want), 0);
}

// The rows run in order and build on each other: the second Init of ring 0 finds it in place and
// still succeeds. Rings 0 and 3 remain, which gives the count of 2.
TEST_F(MbufferTest, InitUnInitAndCount) {
    struct {
        int id, size, rc;
        const char *log;
    } inits[] = {
        {0, 1000, 0, "Media buffer 0 init success"}, {0, 1000, 0, "Buffer 0 already init"},
        {4, 1000, -1, "Buffer id or size error"},    {-1, 1000, -1, "Buffer id or size error"},
        {1, 0, -1, "Buffer id or size error"},       {3, 500, 0, "Media buffer 3 init success"},
    };
    for (const auto &c : inits) {
        // A new capture per row ties the expected text to this one call.
        StdoutCapture cap;
        EXPECT_EQ(IPC_MBUFFER_Init(c.id, c.size), c.rc) << c.id;
        EXPECT_NE(cap.Take().find(c.log), std::string::npos) << c.log;
    }
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 2);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(3);
    ASSERT_NE(r, nullptr);
    // The ring's name is "Stream" followed by its id.
    EXPECT_STREQ(r->pstRing->pszName, "Stream3");
    EXPECT_EQ(r->pstRing->s32Size, 500);
    IPC_MBUFFER_CloseRead(r);

    struct {
        int id, rc;
        const char *log;
    } uninits[] = {
        {3, 0, "Media buffer 3 uninit success"}, {3, 0, "Buffer 3 not init"}, {4, -1, "Buffer id error"}};
    for (const auto &c : uninits) {
        StdoutCapture cap;
        EXPECT_EQ(IPC_MBUFFER_UnInit(c.id), c.rc);
        EXPECT_NE(cap.Take().find(c.log), std::string::npos) << c.log;
    }
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 1);
}

TEST_F(MbufferTest, HandlesOnMissingRingsAndNullHandles) {
    StdoutCapture cap;
    EXPECT_EQ(IPC_MBUFFER_OpenRead(4), nullptr);
    EXPECT_EQ(IPC_MBUFFER_OpenWrite(-1), nullptr);
    // Id 2 is in range but was never set up, so this takes a different path from the bad ids
    // above.
    EXPECT_EQ(IPC_MBUFFER_OpenRead(2), nullptr);
    EXPECT_EQ(IPC_MBUFFER_OpenWrite(2), nullptr);
    IPC_MBUFFER_CloseRead(nullptr);
    IPC_MBUFFER_CloseWrite(nullptr);
    EXPECT_EQ(IPC_MBUFFER_SetNewestFrame(nullptr), -1);
    EXPECT_EQ(IPC_MBUFFER_SetOldestFrame(nullptr), -1);
    // The other arguments are valid, so the null handle alone makes the two calls below fail.
    MBUFFER_FRAME_HEAD_S h = VideoHead(true, 10);
    char buf[10] = {}, *p = buf;
    int n = 10;
    EXPECT_EQ(IPC_MBUFFER_WriteFrame(nullptr, buf, 10, &h), -1);
    EXPECT_EQ(IPC_MBUFFER_ReadFrame(nullptr, &p, &n, &h), -1);
    std::string out = cap.Take();
    // Output is collected over all the calls, so this checks that each message came at least once,
    // not which call wrote it.
    for (const char *text :
         {"Buffer id error", "param error", "MEDIA_BUFFER_Open buffer 2 failed", "Read handle error",
          "Write handle error", "ReaderHandle is null", "input param error head:", "input param error"}) {
        EXPECT_NE(out.find(text), std::string::npos) << text;
    }
}

TEST_F(MbufferTest, ReadOnAnEmptyRingWaitsASecondAndReturnsNothing) {
    StdoutCapture quiet;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 4096), 0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    char *p = nullptr;
    // An odd starting value, so that the 0 checked below must come from the call.
    int n = 1234;
    MBUFFER_FRAME_HEAD_S h{};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(IPC_MBUFFER_ReadFrame(r, &p, &n, &h), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(n, 0);
    // The wait is one second; 950 ms allows for timer rounding, and the upper bound is loose for
    // busy machines.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    IPC_MBUFFER_CloseRead(r);
}

// A reader that polls (the live view) gets a frame when one is there and
// otherwise returns at once, before and after its first frame.
TEST_F(MbufferTest, ReadWithoutWaitReturnsAtOnceWhenNoFrameIsThere) {
    StdoutCapture quiet;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 4096), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    char *p = nullptr;
    int n = 1234;
    MBUFFER_FRAME_HEAD_S h{};
    auto t0 = std::chrono::steady_clock::now();
    // The last argument is the time to wait; 0 means return at once.
    EXPECT_EQ(IPC_MBUFFER_ReadFrameWait(r, &p, &n, &h, 0), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(Write(w, 1, VideoHead(true, 100)), 140);
    EXPECT_EQ(IPC_MBUFFER_ReadFrameWait(r, &p, &n, &h, 0), 140);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(IPC_MBUFFER_ReadFrameWait(r, &p, &n, &h, 0), 0);
    // One clock covers the three reads. A single one that fell back to the one-second wait would
    // exceed the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    IPC_MBUFFER_CloseRead(r);
    IPC_MBUFFER_CloseWrite(w);
}

TEST_F(MbufferTest, CallerBufferGetsTheFrameOrItsFirstBytes) {
    StdoutCapture cap;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 4096), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    // The payload depends on the number and length alone, so this is a copy of what frame 1
    // carries.
    std::vector<unsigned char> big = MakePayload(1, 500);
    ASSERT_EQ(Write(w, 1, VideoHead(true, 500)), 540);
    ASSERT_EQ(Write(w, 2, VideoHead(false, 100)), 140);

    std::vector<char> mine(200, 0);
    char *p = mine.data();
    // Used in both directions: the buffer's capacity going in, the bytes delivered coming out.
    int n = 200;
    MBUFFER_FRAME_HEAD_S h{};
    // The return value still describes the full frame of 540 bytes although 200 bytes were copied.
    // With the header's payload length of 500 it lets a caller notice the cut.
    EXPECT_EQ(IPC_MBUFFER_ReadFrame(r, &p, &n, &h), 540);
    EXPECT_EQ(p, mine.data());
    EXPECT_EQ(n, 200) << "length stays the buffer size";
    EXPECT_EQ(memcmp(mine.data(), big.data(), 200), 0);
    EXPECT_EQ(h.u32PayloadLen, 500u);
    EXPECT_NE(cap.Take().find("data buf size is too small"), std::string::npos);

    // The cut-off rest of frame 1 is not delivered later; the reader has moved on to frame 2. The
    // variable n still holds 200, so it is a correct capacity for this call.
    EXPECT_EQ(IPC_MBUFFER_ReadFrame(r, &p, &n, &h), 140);
    EXPECT_EQ(n, 100);
    uint64_t seq = 0;
    EXPECT_TRUE(PayloadOk(mine.data(), n, &seq));
    EXPECT_EQ(seq, 2u);
    IPC_MBUFFER_CloseRead(r);
    IPC_MBUFFER_CloseWrite(w);
}

TEST_F(MbufferTest, OwnBufferGrowsWithHeadroomAndIsKept) {
    StdoutCapture cap;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 200000), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    ASSERT_GT(Write(w, 1, VideoHead(true, 1000)), 0);
    ASSERT_GT(Write(w, 2, VideoHead(false, 20000)), 0);
    ASSERT_GT(Write(w, 3, VideoHead(false, 40000)), 0);

    EXPECT_EQ(Read(r), 1);
    // The buffer grows to the payload plus a fixed reserve, so that slightly larger frames do not
    // each cause a new allocation.
    EXPECT_EQ(r->s32CopyBufSize, 1000 + IPC_MBUFFER_COPY_HEADROOM);
    EXPECT_NE(cap.Take().find("Stream0 data buf size 0 is too small, so to realloc 1000 len"),
              std::string::npos);
    // Remembered to show that the second read reuses the same memory.
    unsigned char *kept = r->pu8CopyBuf;
    EXPECT_EQ(Read(r), 2) << "20000 bytes fit the headroom";
    EXPECT_EQ(r->pu8CopyBuf, kept);
    // Covers the second read alone, since the earlier Take has already handed over the first
    // message.
    EXPECT_EQ(cap.Take().find("too small"), std::string::npos);
    EXPECT_EQ(Read(r), 3);
    // The reserve is added to the new payload, not to the old buffer size.
    EXPECT_EQ(r->s32CopyBufSize, 40000 + IPC_MBUFFER_COPY_HEADROOM);
    IPC_MBUFFER_CloseRead(r);
    IPC_MBUFFER_CloseWrite(w);
}

TEST_F(MbufferTest, PointerOfThePreviousReadStillMeansTheReadersBuffer) {
    StdoutCapture quiet;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 200000), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    ASSERT_GT(Write(w, 1, VideoHead(true, 100)), 0);
    ASSERT_GT(Write(w, 2, VideoHead(false, 50000)), 0);
    // Both variables are deliberately not reset between the reads. The second call gets the
    // reader's own buffer and the length 100, and must not mistake them for a caller's buffer of
    // 100 bytes.
    char *p = nullptr;
    int n = 0;
    MBUFFER_FRAME_HEAD_S h{};
    ASSERT_EQ(IPC_MBUFFER_ReadFrame(r, &p, &n, &h), 140);
    ASSERT_EQ(n, 100);
    ASSERT_EQ(IPC_MBUFFER_ReadFrame(r, &p, &n, &h), 50040);
    EXPECT_EQ(n, 50000) << "not cut to the previous frame's length";
    uint64_t seq = 0;
    EXPECT_TRUE(PayloadOk(p, n, &seq));
    EXPECT_EQ(seq, 2u);
    // The pointer has to be taken afresh after each read, because growing the buffer may move it.
    EXPECT_EQ(p, reinterpret_cast<char *>(r->pu8CopyBuf));
    IPC_MBUFFER_CloseRead(r);
    IPC_MBUFFER_CloseWrite(w);
}

TEST_F(MbufferTest, WrongMagicFailsOnlyThatRead) {
    StdoutCapture cap;
    ASSERT_EQ(IPC_MBUFFER_Init(0, 4096), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    ASSERT_GT(Write(w, 1, VideoHead(true, 100)), 0);
    // A frame stored behind the media layer's back, without the magic.
    MBUFFER_FRAME_HEAD_S bad = VideoHead(false, 100);
    std::vector<unsigned char> payload = MakePayload(2, 100);
    // The header and the payload are handed over as two pieces that are stored as one frame.
    MEDIA_BUFFER_RECORD_S recs[2] = {{&bad, sizeof bad}, {payload.data(), 100}};
    // The header is 32 bytes and the payload 100; the remaining 8 of the 140 are added by the ring
    // for each frame.
    ASSERT_EQ(MEDIA_BUFFER_Write(w, recs, 2, 0), 140);
    ASSERT_GT(Write(w, 3, VideoHead(false, 100)), 0);

    EXPECT_EQ(Read(r), 1);
    EXPECT_EQ(Read(r), -1);
    // Read also returns -1 for a damaged payload, so the message confirms that the magic was the
    // cause.
    EXPECT_NE(cap.Take().find("mbuffer read magic error"), std::string::npos);
    // The failed read still moved the reader past the bad frame.
    EXPECT_EQ(Read(r), 3);
    IPC_MBUFFER_CloseRead(r);
    IPC_MBUFFER_CloseWrite(w);
}

// The video encoder and the audio encoder write the same ring from their own
// threads while readers open, read and close: every frame read is whole, and
// each writer's frames arrive in order.
TEST_F(MbufferTest, VideoAndAudioWritersInterleaveWhileReadersComeAndGo) {
    StdoutCapture quiet;
    // Small against the data rate, so the writers lap the ring many times and readers can be
    // overtaken.
    ASSERT_EQ(IPC_MBUFFER_Init(0, 64 * 1024), 0);
    std::atomic<bool> stop{false};
    // Failures in the threads are counted and checked once at the end, on the main thread.
    std::atomic<int> bad{0}, framesRead{0};
    // Video frames are numbered from 1, audio frames from 1 << 40.
    constexpr uint64_t kAudioBase = 1ull << 40;

    auto writer = [&](bool audio) {
        MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
        for (uint64_t i = 1; !stop; ++i) {
            // Each 25th video frame, beginning with the first, is a key frame of 9000 bytes. The
            // others vary from 1500 to 3300, so frames meet the ring's end at changing offsets.
            int len = audio ? 320 : (i % 25 == 1 ? 9000 : 1500 + static_cast<int>(i % 7) * 300);
            MBUFFER_FRAME_HEAD_S h = audio ? AudioHead(len) : VideoHead(i % 25 == 1, len);
            // The two number ranges never meet in such a short run, so a number alone tells which
            // writer made the frame.
            if (Write(w, audio ? kAudioBase + i : i, h) != len + 40)
                ++bad;
            std::this_thread::sleep_for(std::chrono::microseconds(audio ? 300 : 150));
        }
        IPC_MBUFFER_CloseWrite(w);
    };
    auto reader = [&](int id) {
        while (!stop) {
            MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
            // Started anew for each handle, because a new reader begins at the latest key frame,
            // which may be older than what the previous handle read last.
            uint64_t lastVideo = 0, lastAudio = 0;
            // The limit differs per thread, 20, 27, 34 and 41 reads, so the threads do not open
            // and close in step.
            for (int k = 0; k < 20 + id * 7 && !stop; ++k) {
                MBUFFER_FRAME_HEAD_S h{};
                int64_t seq = Read(r, &h);
                // A time-out is not an error; it still uses up one of the turns.
                if (seq == 0)
                    continue;
                uint64_t &last = h.u32FrameType == MBUFFER_FRAME_TYPE_AUDIO ? lastAudio : lastVideo;
                // The sign is tested before the cast, as -1 turned unsigned would look like a very
                // new frame. Gaps are allowed, since a reader may be overtaken, but a repeat or a
                // step back is not.
                if (seq < 0 || static_cast<uint64_t>(seq) <= last)
                    ++bad;
                // The type in the header and the range of the number must agree, which catches a
                // header of one stream joined to the other's payload.
                if ((h.u32FrameType == MBUFFER_FRAME_TYPE_AUDIO) !=
                    (static_cast<uint64_t>(seq) >= kAudioBase))
                    ++bad;
                last = static_cast<uint64_t>(seq);
                ++framesRead;
            }
            IPC_MBUFFER_CloseRead(r);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, false);
    threads.emplace_back(writer, true);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(reader, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    // The threads use this function's variables by reference, so they must end before it returns.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
    // Guards against a run that passes because hardly anything was read.
    EXPECT_GT(framesRead, 100);
}

}  // namespace
