// The generic frame ring: record handling and, against many random frame
// sizes, the layout of the two laps and the positioning of readers.
#include "media_buffer.h"

#include "mbuffer_test_frames.h"
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <thread>

using ipctest::StdoutCapture;
using mbuftest::MakePayload;
using mbuftest::PayloadOk;

namespace {

// Rings and handles are held in unique_ptrs, so a failed ASSERT, which returns early, still
// releases them. Tests declare the ring before its handles: locals are destroyed in reverse order,
// so every handle is closed before its ring goes.
struct RingDeleter {
    void operator()(MBUFFER_DESC_S *r) const { MEDIA_BUFFER_UnInit(r); }
};
struct HandleDeleter {
    void operator()(MBUFFER_READER_S *h) const { MEDIA_BUFFER_Close(h); }
};
using Ring = std::unique_ptr<MBUFFER_DESC_S, RingDeleter>;
using Handle = std::unique_ptr<MBUFFER_READER_S, HandleDeleter>;

// A frame of three records: a one-byte tag, the self-checking payload and a
// trailer, so that dropping must walk every record.
int WriteFrame(MBUFFER_READER_S *w, uint64_t seq, int payloadLen, bool key) {
    std::vector<unsigned char> body = MakePayload(seq, payloadLen);
    unsigned char tag = key ? 'K' : 'P';
    uint32_t trailer = static_cast<uint32_t>(seq);
    MEDIA_BUFFER_RECORD_S recs[3] = {
        {&tag, 1}, {body.data(), static_cast<int32_t>(body.size())}, {&trailer, sizeof trailer}};
    return MEDIA_BUFFER_Write(w, recs, 3, key ? 1 : 0);
}

// Reads one frame of three records into fixed buffers; the frame number, or
// 0 on time-out, -1 on error or a damaged frame.
int64_t ReadFrame(MBUFFER_READER_S *r, int timeoutMs = 50) {
    unsigned char tag = 0;
    // Static, so all calls share these 64 KiB and two threads must not read through this helper at
    // once. The largest payload used here is 9000 bytes, so a record always fits.
    static unsigned char body[1 << 16];
    uint32_t trailer = 0;
    MEDIA_BUFFER_RECORD_S recs[3] = {{&tag, 1}, {body, sizeof body}, {&trailer, sizeof trailer}};
    int n = MEDIA_BUFFER_Read(r, recs, 3, timeoutMs);
    if (n <= 0)
        return n;
    uint64_t seq = 0;
    // Read swaps pData for an allocation of its own when a record doesn't fit, so a pointer other
    // than body means the length was misread. PayloadOk also sets seq, which the trailer check
    // needs.
    if (recs[0].s32Len != 1 || recs[1].pData != body || !PayloadOk(body, recs[1].s32Len, &seq))
        return -1;
    if (recs[2].s32Len != 4 || trailer != static_cast<uint32_t>(seq))
        return -1;
    if (n != 1 + recs[1].s32Len + 4 + 12)
        return -1;
    return static_cast<int64_t>(seq);
}

// Size that Write and Read report for a WriteFrame frame: the tag, payload and 4-byte trailer plus
// a 4-byte length in front of each of the three records. A 300-byte payload gives 1 + 300 + 4 + 12
// = 317.
int FrameBytes(int payloadLen) {
    return 1 + payloadLen + 4 + 12;
}

TEST(MediaBufferRing, InitRefusesBadArgumentsAndZeroFills) {
    StdoutCapture cap;
    EXPECT_EQ(MEDIA_BUFFER_Init("x", 0), nullptr);
    EXPECT_EQ(MEDIA_BUFFER_Init(nullptr, 10), nullptr);
    Ring ring(MEDIA_BUFFER_Init("Stream9", 4096));
    ASSERT_NE(ring, nullptr);
    EXPECT_STREQ(ring->pszName, "Stream9");
    EXPECT_EQ(ring->s32Size, 4096);
    EXPECT_EQ(ring->s32WriteEnd, 0);
    // Index 0 stands for "nothing written yet"; the first frame stored gets index 1.
    EXPECT_EQ(ring->s64NewestIndex, 0);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(ring->pu8Data[i], 0) << i;
    EXPECT_NE(cap.Take().find("size:4096 init success"), std::string::npos);
    EXPECT_EQ(MEDIA_BUFFER_Open(nullptr), nullptr);
}

TEST(MediaBufferRing, BadRecordsAreRefused) {
    StdoutCapture cap;
    Ring ring(MEDIA_BUFFER_Init("r", 1024));
    Handle w(MEDIA_BUFFER_Open(ring.get()));
    char byte = 1;
    MEDIA_BUFFER_RECORD_S negative[1] = {{&byte, -1}};
    MEDIA_BUFFER_RECORD_S nullData[1] = {{nullptr, 4}};
    MEDIA_BUFFER_RECORD_S ok[1] = {{&byte, 1}};
    EXPECT_EQ(MEDIA_BUFFER_Write(w.get(), negative, 1, 0), -1);
    EXPECT_EQ(MEDIA_BUFFER_Write(w.get(), nullData, 1, 0), -1);
    EXPECT_EQ(MEDIA_BUFFER_Write(w.get(), ok, 0, 0), -1);
    EXPECT_EQ(MEDIA_BUFFER_Write(w.get(), nullptr, 1, 0), -1);
    EXPECT_EQ(MEDIA_BUFFER_Write(nullptr, ok, 1, 0), -1);
    // Checked after all five refusals, so none of them may have moved the write position, not even
    // partway through a record.
    EXPECT_EQ(ring->s32WriteEnd, 0) << "nothing stored";
    // Four bytes of length plus one of data. It also shows that the refused calls left the handle
    // usable.
    EXPECT_EQ(MEDIA_BUFFER_Write(w.get(), ok, 1, 0), 5);
    EXPECT_EQ(MEDIA_BUFFER_Read(nullptr, ok, 1, 10), -1);
    EXPECT_EQ(MEDIA_BUFFER_SetNewestFrame(nullptr), -1);
    EXPECT_EQ(MEDIA_BUFFER_SetOldestFrame(nullptr), -1);
    EXPECT_NE(cap.Take().find("pstMBufferDesc is null"), std::string::npos);
}

TEST(MediaBufferRing, RecordLargerThanTheBufferComesBackInItsOwn) {
    Ring ring(MEDIA_BUFFER_Init("r", 4096));
    Handle w(MEDIA_BUFFER_Open(ring.get()));
    Handle r(MEDIA_BUFFER_Open(ring.get()));
    std::string a = "header", b(1000, 'z');
    MEDIA_BUFFER_RECORD_S in[2] = {{a.data(), static_cast<int32_t>(a.size())},
                                   {b.data(), static_cast<int32_t>(b.size())}};
    ASSERT_EQ(MEDIA_BUFFER_Write(w.get(), in, 2, 0), 6 + 1000 + 8);

    // The 6-byte header fits in small, but 1000 bytes can't fit in tiny, so one call covers both
    // the caller's buffer and the replacement.
    char small[16], tiny[8];
    MEDIA_BUFFER_RECORD_S out[2] = {{small, sizeof small}, {tiny, sizeof tiny}};
    ASSERT_EQ(MEDIA_BUFFER_Read(r.get(), out, 2, 10), 1014);
    EXPECT_EQ(out[0].pData, small);
    EXPECT_EQ(std::string(small, out[0].s32Len), "header");
    ASSERT_NE(out[1].pData, tiny);
    EXPECT_EQ(out[1].s32Len, 1000);
    EXPECT_EQ(std::string(static_cast<char *>(out[1].pData), 1000), b);
    // The replacement buffer belongs to the caller and comes from malloc, so it has to be freed
    // here.
    free(out[1].pData);
}

TEST(MediaBufferRing, ReadTimesOutOnAnEmptyRingAndWakesOnAWrite) {
    Ring ring(MEDIA_BUFFER_Init("r", 4096));
    Handle w(MEDIA_BUFFER_Open(ring.get()));
    Handle r(MEDIA_BUFFER_Open(ring.get()));
    StdoutCapture cap;
    EXPECT_EQ(ReadFrame(r.get(), 30), 0);
    EXPECT_NE(cap.Take().find("Read timeout"), std::string::npos);

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteFrame(w.get(), 1, 100, true);
    });
    // The 5000 ms limit is far above the writer's 20 ms delay, so a slow machine doesn't turn this
    // into a time-out. EXPECT rather than ASSERT: an early return would destroy a joinable thread,
    // which terminates the process.
    EXPECT_EQ(ReadFrame(r.get(), 5000), 1);
    writer.join();
}

// Random frame sizes against a small ring. After every write: every frame
// from the oldest to the newest reads back whole and numbered in order; a
// reader that keeps up misses nothing; a reader that lags and is overtaken
// resumes exactly at the key frame held, or at the oldest frame when none is.
TEST(MediaBufferRing, RandomSizesKeepEveryHeldFrameWholeAndReadersPlaced) {
    struct Case {
        // The cases differ in how many frames fit and how often a key is held. With 1000 and 980
        // the biggest frame takes 997 bytes, nearly the whole ring. With keyEvery 1000000 only
        // frame 1 is a key, so once it is dropped readers must fall back to the oldest frame.
        int ringSize;
        int maxPayload;
        int keyEvery;
    } cases[] = {{2048, 300, 7}, {4096, 1500, 3}, {1000, 980, 5}, {65536, 9000, 50}, {777, 200, 1000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("ring " + std::to_string(c.ringSize));
        Ring ring(MEDIA_BUFFER_Init("r", c.ringSize));
        Handle w(MEDIA_BUFFER_Open(ring.get()));
        Handle follower(MEDIA_BUFFER_Open(ring.get()));
        Handle lagger(MEDIA_BUFFER_Open(ring.get()));
        // Seeding with the ring size gives each case its own sequence that repeats on every run,
        // so a failing write number can be reproduced.
        std::mt19937 rng(static_cast<unsigned>(c.ringSize));
        std::uniform_int_distribution<int> size(mbuftest::kMinPayload, c.maxPayload);
        int64_t followed = 0, lagged = 0;
        int overtakes = 0;

        for (uint64_t seq = 1; seq <= 3000; ++seq) {
            int len = size(rng);
            bool key = seq % static_cast<uint64_t>(c.keyEvery) == 1;
            ASSERT_EQ(WriteFrame(w.get(), seq, len, key), FrameBytes(len)) << seq;
            ASSERT_EQ(ring->s64NewestIndex, static_cast<int64_t>(seq));
            // A frame lies in one piece and ends at the write end, so that offset can't be smaller
            // than the frame just written, even when it started again at offset 0.
            ASSERT_GE(ring->s32WriteEnd, FrameBytes(len));
            ASSERT_LE(ring->s32WriteEnd, c.ringSize);
            ASSERT_LE(ring->s32WrapEnd, c.ringSize);

            // A fresh handle per write, set to the oldest frame, walks across both laps. Nothing
            // writes during the walk, so the index bounds stay put.
            Handle walker(MEDIA_BUFFER_Open(ring.get()));
            ASSERT_EQ(MEDIA_BUFFER_SetOldestFrame(walker.get()), 0);
            for (int64_t i = ring->s64OldestIndex; i <= ring->s64NewestIndex; ++i) {
                ASSERT_EQ(ReadFrame(walker.get()), i) << "write " << seq;
            }

            ASSERT_EQ(ReadFrame(follower.get()), ++followed) << "a reader that keeps up misses nothing";

            // One read per five writes makes this reader lose four frames each time, until the
            // writer drops the frame it was due to read next.
            if (seq % 5 == 0) {
                int64_t got = ReadFrame(lagger.get());
                ASSERT_GT(got, lagged);
                // A jump in the numbers means it was overtaken. If it last got 10 and the ring
                // holds 13 to 20 with a key at 15, it must get 15, not 13. The first read has no
                // predecessor and is only checked to be above 0.
                if (got != lagged + 1 && lagged > 0) {
                    ++overtakes;
                    // The key index can still name a frame that has been dropped, so it counts
                    // only when it isn't older than the oldest frame held.
                    bool keyHeld = ring->s64KeyIndex >= ring->s64OldestIndex;
                    ASSERT_EQ(got, keyHeld ? ring->s64KeyIndex : ring->s64OldestIndex) << "write " << seq;
                }
                lagged = got;
            }
        }
        EXPECT_GT(overtakes, 0) << "the lagging reader was never overtaken: the case tests nothing";
    }
}

TEST(MediaBufferRing, DamagedRecordLengthFailsTheReadWithoutOverrun) {
    Ring ring(MEDIA_BUFFER_Init("r", 256));
    Handle w(MEDIA_BUFFER_Open(ring.get()));
    Handle r(MEDIA_BUFFER_Open(ring.get()));
    ASSERT_GT(WriteFrame(w.get(), 1, 40, true), 0);
    int32_t huge = 100000;
    // The first frame starts at offset 0, so the second length sits after the tag's 4-byte length
    // and its single byte, at offset 5. The value exceeds both the 256-byte ring and the reader's
    // 64 KiB buffer. memcpy is used because offset 5 isn't aligned for an int32_t.
    memcpy(ring->pu8Data + 1 + 4, &huge, sizeof huge);  // second record's length
    StdoutCapture cap;
    EXPECT_EQ(ReadFrame(r.get()), -1);
    EXPECT_NE(cap.Take().find("read offset:"), std::string::npos);
}

}  // namespace
