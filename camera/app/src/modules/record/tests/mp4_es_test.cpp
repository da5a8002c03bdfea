// Media blocks, formats, the byte stream over a recording, the elementary
// stream output and the fraction reducer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "rec_mp4_es.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns both a descriptor and a file on disk, so it must not be copied: two destructors would close
// the same descriptor. After the write the offset stands at the end of the data, not at the start.
struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(const Bytes &data) {
        // mkstemp overwrites the X characters in place, so this has to be a writable array, and
        // path may be taken from it only after the call.
        char tmpl[] = "/tmp/mp4es_XXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    ~TempFile() {
        close(fd);
        unlink(path.c_str());
    }
};

// Byte i holds i modulo 256, so a value read back reveals its offset: offset 990 holds 990 - 768 =
// 222.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

TEST(Mp4ByteStream, ReadPastEndPeekAndPosition) {
    TempFile f(Counting(1000));
    Mp4ByteStream *s = StreamOpenFd(f.fd);
    ASSERT_NE(s, nullptr);
    uint64_t v = 990;
    ASSERT_EQ(StreamControl(s, STREAM_SET_POSITION, &v), 0);
    uint8_t buf[200];
    // Only 1000 - 990 = 10 bytes remain, so a request for 100 returns a short count rather than an
    // error. At the end the next read returns 0.
    EXPECT_EQ(s->pf_read(s, buf, 100), 10);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(990));
    ASSERT_EQ(StreamControl(s, STREAM_GET_POSITION, &v), 0);
    EXPECT_EQ(v, 1000u);
    EXPECT_EQ(s->pf_read(s, buf, 100), 0);

    v = 5000;  // clamped to the size
    EXPECT_EQ(StreamControl(s, STREAM_SET_POSITION, &v), 0);
    StreamControl(s, STREAM_GET_POSITION, &v);
    EXPECT_EQ(v, 1000u);
    StreamControl(s, STREAM_GET_SIZE, &v);
    EXPECT_EQ(v, 1000u);

    v = 100;
    StreamControl(s, STREAM_SET_POSITION, &v);
    const uint8_t *peek = nullptr;
    // 900 bytes remain and 200 are asked for, yet a peek yields at most 64 here. Callers have to
    // use the returned count, not the size they requested.
    EXPECT_EQ(s->pf_peek(s, &peek, 200), 64);
    EXPECT_EQ(peek[0], 100);
    StreamControl(s, STREAM_GET_POSITION, &v);
    EXPECT_EQ(v, 100u);                         // peek does not move
    EXPECT_EQ(s->pf_read(s, nullptr, 50), 50);  // skip
    StreamControl(s, STREAM_GET_POSITION, &v);
    EXPECT_EQ(v, 150u);

    // The skip left the position at 150, so the block is cut to the 850 bytes that remain and
    // starts with value 150. With nothing left, the result is null instead of an empty block.
    MediaBlock *b = StreamReadBlock(s, 2000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->i_buffer, 850u);
    EXPECT_EQ(b->p_buffer[0], 150);
    MediaBlockRelease(b);
    EXPECT_EQ(StreamReadBlock(s, 10), nullptr);
    EXPECT_EQ(StreamReadBlock(s, 0), nullptr);
    StreamDestroy(s);
    EXPECT_EQ(StreamControl(nullptr, STREAM_GET_SIZE, &v), -1);
}

TEST(Mp4ByteStream, ControlTable) {
    TempFile f(Counting(10));
    Mp4ByteStream *s = StreamOpenFd(f.fd);
    ASSERT_NE(s, nullptr);
    struct Row {
        int query;
        int result;
        // Text that must occur somewhere in the output; null means the query must print nothing. A
        // substring is enough because messages carry a line number that shifts with edits.
        const char *log;
    } rows[] = {
        {STREAM_CAN_SEEK, 0, nullptr},
        {STREAM_CAN_CONTROL_PACE, 0, nullptr},
        {STREAM_GET_PTS_DELAY, 0, nullptr},
        {STREAM_SET_PAUSE_STATE, 0, nullptr},
        {STREAM_GET_META, -1, nullptr},
        {STREAM_SET_SEEKPOINT, -1, nullptr},
        {STREAM_GET_PRIVATE_ID_STATE, -1, "private stream controls are not supported"},
        {777, -1, "err : func __Control, line "},
    };
    for (const Row &r : rows) {
        // Zeroed for each row and 64 bits wide, so a query that stores a narrower value stays
        // within bounds and leaves no residue from the previous row.
        int64_t arg = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(StreamControl(s, r.query, &arg), r.result) << r.query;
        std::string out = testing::internal::GetCapturedStdout();
        if (r.log != nullptr) {
            EXPECT_NE(out.find(r.log), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        if (r.query == STREAM_CAN_SEEK) {
            EXPECT_EQ(static_cast<int>(arg), 1);
        }
    }
    // The query number is logged in hexadecimal: 777 = 3 * 256 + 9 = 0x309.
    testing::internal::CaptureStdout();
    StreamControl(s, 777, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("invalid stream_vaControl query=0x309"),
              std::string::npos);
    StreamDestroy(s);
}

// One sample through the output into a caller's buffer of a given capacity.
struct SendResult {
    Bytes data;
    uint32_t length;
    int64_t ts;
    int cat;
    uint32_t flags;
};

// Runs one sample through add, send, delete and destroy, and returns what the output stored
// through the caller's pointers. The starting values 0xEE, -1 and 99 differ from the expected
// results, so a field that was never written shows up.
SendResult Send(int cat, uint32_t codec, const Bytes &sample, uint32_t capacity) {
    EsOutput *out = EsOutputNew();
    EsFormat fmt;
    EsFormatInit(&fmt, cat, codec);
    EsOutStream *es = out->pf_add(out, &fmt);
    SendResult r{Bytes(capacity, 0xEE), capacity, 0, -1, 99};
    // The output writes through these pointers during pf_send, so all are set before it. They
    // point into the local r, which is why the output is destroyed before r is returned.
    out->p_sys->p_cat = &r.cat;
    out->p_sys->p_flags = &r.flags;
    out->p_sys->p_timestamp = &r.ts;
    // Works in both directions: it holds the buffer capacity before the send and the number of
    // bytes copied after it.
    out->p_sys->p_length = &r.length;
    out->p_sys->p_data = r.data.data();
    MediaBlock *b = MediaBlockNew(sample.size());
    memcpy(b->p_buffer, sample.data(), sample.size());
    b->i_dts = 4321;
    b->i_flags = MEDIA_BLOCK_FLAG_KEY;
    EXPECT_EQ(out->pf_send(out, es, b), 0);
    out->pf_del(out, es);
    EsOutputDestroy(out);
    // Drops the unused 0xEE tail so that the data can be compared directly with the expected
    // bytes; a length of 0 leaves it empty.
    r.data.resize(r.length);
    return r;
}

TEST(EsOutput, LengthPrefixesBecomeStartCodes) {
    const uint32_t avc1 = MP4_FOURCC('a', 'v', 'c', '1'), hevc = MP4_FOURCC('h', 'e', 'v', 'c'),
                   mjpa = MP4_FOURCC('m', 'j', 'p', 'a');
    // Two units with four-byte big-endian lengths 5 and 7. A start code is also four bytes, so the
    // replacement happens in place and the total stays 4 + 5 + 4 + 7 = 20.
    Bytes two = {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7};
    Bytes twoSc = {0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7};
    // The first length is 0x100 = 256 but only 10 bytes follow it. That prefix is still replaced,
    // then the walk stops, so the later 0 0 0 2 stays as it was.
    Bytes oversized = {0, 0, 1, 0, 9, 9, 9, 9, 0, 0, 0, 2, 8, 8};
    Bytes oversizedOut = {0, 0, 0, 1, 9, 9, 9, 9, 0, 0, 0, 2, 8, 8};
    // Conversion depends on both category and codec, hence the rows that must pass unchanged.
    // Three bytes cannot hold a length prefix, so that sample is also left alone.
    struct Row {
        const char *name;
        int cat;
        uint32_t codec;
        Bytes in, out;
    } rows[] = {
        {"avc1 two units", ES_CAT_VIDEO, avc1, two, twoSc},
        {"hevc two units", ES_CAT_VIDEO, hevc, two, twoSc},
        {"first length too large", ES_CAT_VIDEO, avc1, oversized, oversizedOut},
        {"mjpeg unchanged", ES_CAT_VIDEO, mjpa, two, two},
        {"audio unchanged", ES_CAT_AUDIO, MP4_FOURCC('m', 'p', '4', 'a'), two, two},
        {"three bytes", ES_CAT_VIDEO, avc1, Bytes{0, 0, 7}, Bytes{0, 0, 7}},
    };
    for (const Row &r : rows) {
        SendResult s = Send(r.cat, r.codec, r.in, 64);
        EXPECT_EQ(s.data, r.out) << r.name;
        EXPECT_EQ(s.ts, 4321) << r.name;
        EXPECT_EQ(s.cat, r.cat) << r.name;
        EXPECT_EQ(s.flags, static_cast<uint32_t>(MEDIA_BLOCK_FLAG_KEY)) << r.name;
    }
}

TEST(EsOutput, FrameLargerThanCapacityIsNotCopied) {
    // 100 bytes do not fit into 99, and the frame is dropped whole rather than truncated. Length 0
    // signals this, while timestamp and category are still delivered.
    SendResult s = Send(ES_CAT_VIDEO, MP4_FOURCC('a', 'v', 'c', '1'), Counting(100), 99);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.ts, 4321);
    EXPECT_EQ(s.cat, ES_CAT_VIDEO);
}

TEST(EsOutput, ControlQueries) {
    EsOutput *out = EsOutputNew();
    EsFormat fmt;
    EsFormatInit(&fmt, ES_CAT_AUDIO, MP4_FOURCC('m', 'p', '4', 'a'));
    EsOutStream *es = EsOutputAdd(out, &fmt);
    int on = -1;
    EXPECT_EQ(EsOutControl(out, ES_OUT_SET_ES_STATE, es, 0), 0);
    EXPECT_EQ(EsOutControl(out, ES_OUT_GET_ES_STATE, es, &on), 0);
    EXPECT_EQ(on, 0);
    // Selecting the stream turns it back on after the explicit 0 above, without a separate state
    // call.
    EXPECT_EQ(EsOutControl(out, ES_OUT_SET_ES, es), 0);
    EsOutControl(out, ES_OUT_GET_ES_STATE, es, &on);
    EXPECT_EQ(on, 1);
    testing::internal::CaptureStdout();
    // The value does not fit into 32 bits, so finding all its digits in the log shows that it was
    // passed at full width.
    EXPECT_EQ(EsOutControl(out, ES_OUT_SET_NEXT_DISPLAY_TIME, static_cast<int64_t>(123456789012)), 0);
    EXPECT_EQ(EsOutControl(out, 55), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("info : func EsOutControl, line "), std::string::npos) << log;
    EXPECT_NE(log.find("ES_OUT_SET_NEXT_DISPLAY_TIME value:123456789012"), std::string::npos) << log;
    EXPECT_NE(log.find("ES_OUT_XXX unknown i_query:55"), std::string::npos) << log;
    EsOutputDel(out, es);
    EsOutputDestroy(out);
}

TEST(ReduceFraction, Table) {
    // A max of 0 still allows 27000000/9000000 to reduce to 3/1. With max 1000, 3.14159265 becomes
    // 355/113 and is reported as inexact. A zero denominator gives 0/1 marked exact, whereas 2^40,
    // too large for a 32-bit unsigned, gives 0/1 marked inexact.
    struct Row {
        uint64_t num, den, max;
        unsigned outNum, outDen;
        int exact;
    } rows[] = {
        {30000, 1001, 65535, 30000, 1001, 1},
        {90000ULL * 300, 9000000, 0, 3, 1, 1},
        {7, 0, 0, 0, 1, 1},
        {50, 100, 0, 1, 2, 1},
        {314159265, 100000000, 1000, 355, 113, 0},
        {1ULL << 40, 1, 0, 0, 1, 0},
    };
    for (const Row &r : rows) {
        unsigned n = 99, d = 99;
        EXPECT_EQ(ReduceFraction(&n, &d, r.num, r.den, r.max), r.exact) << r.num << "/" << r.den;
        EXPECT_EQ(n, r.outNum) << r.num << "/" << r.den;
        EXPECT_EQ(d, r.outDen) << r.num << "/" << r.den;
    }
}

TEST(MediaBlock, ReallocKeepsDataBehindPrebody) {
    MediaBlock *b = MediaBlockNew(10);
    ASSERT_NE(b, nullptr);
    // Pins the payload of a new block at 64 bytes from the start of the block itself.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b) + 64, b->p_buffer);
    for (int i = 0; i < 10; ++i)
        b->p_buffer[i] = static_cast<uint8_t>(i + 1);
    // The new size is 3 + 6 = 9: values 1 to 6 move behind the prebody and 7 to 10 are lost. The
    // block may be relocated, so only the returned pointer is used from here on.
    b = MediaBlockRealloc(b, 3, 6);  // cut to 6 bytes behind 3 new ones
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->i_buffer, 9u);
    EXPECT_EQ(Bytes(b->p_buffer + 3, b->p_buffer + 9), (Bytes{1, 2, 3, 4, 5, 6}));
    MediaBlockRelease(b);
}

// Every pointer member gets its own heap allocation, including the string nested in the language
// array, so a shallow copy at either level would share memory between the two formats.
TEST(EsFormat, CopyIsDeepAndCleanZeroes) {
    EsFormat src;
    EsFormatInit(&src, ES_CAT_VIDEO, MP4_FOURCC('h', '2', '6', '4'));
    EXPECT_EQ(src.i_id, -1);
    EXPECT_EQ(src.i_profile, -1);
    EXPECT_EQ(src.b_packetized, 1);
    src.psz_language = strdup("eng");
    src.i_extra = 3;
    src.p_extra = malloc(3);
    memcpy(src.p_extra, "abc", 3);
    src.video.p_palette = static_cast<EsPalette *>(calloc(1, sizeof(EsPalette)));
    src.i_extra_languages = 1;
    src.p_extra_languages = static_cast<EsExtraLanguage *>(calloc(1, sizeof(EsExtraLanguage)));
    src.p_extra_languages[0].psz_language = strdup("deu");
    EsFormat dst{};
    EXPECT_EQ(EsFormatCopy(&dst, &src), 0);
    EXPECT_NE(dst.p_extra, src.p_extra);
    EXPECT_EQ(memcmp(dst.p_extra, "abc", 3), 0);
    EXPECT_NE(dst.psz_language, src.psz_language);
    EXPECT_STREQ(dst.p_extra_languages[0].psz_language, "deu");
    EXPECT_NE(dst.video.p_palette, src.video.p_palette);
    // The source is cleaned while the copy is still in use; the later check of "eng" reads memory
    // that the copy must own by itself.
    EsFormatClean(&src);
    EXPECT_EQ(src.p_extra, nullptr);
    EXPECT_EQ(src.i_codec, 0u);
    EXPECT_STREQ(dst.psz_language, "eng");
    EsFormatClean(&dst);
}

}  // namespace
