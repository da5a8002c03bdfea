// The MP4 writer on synthetic frames: decoder configuration records byte by
// byte, the file layout, durations, preallocation and the decisions on
// headers and frames that do not fit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mp4_walk.h"
#include "rec_mp4.h"
#include "rec_mp4_mux.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mp4test::Box;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40};
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x00, 0x00, 0x01, 0x21, 0x7F};  // start code inside the slice

// Takes ownership: the bytes are copied out before the box is freed, so b must not be used
// afterwards.
Bytes Box(Mp4Box *b) {
    Bytes out(b->b->p_buffer, b->b->p_buffer + b->b->i_buffer);
    Mp4BoxFree(b);
    return out;
}

// The track points into extra without copying it, so the vector must outlive the track. AvcC() and
// HvcC() share this h264 fourcc and choose the record by calling its builder directly.
Mp4Track TrackWithExtra(const Bytes &extra) {
    Mp4Track t{};
    EsFormatInit(&t.fmt, ES_CAT_VIDEO, MP4_FOURCC('h', '2', '6', '4'));
    t.fmt.i_extra = static_cast<int>(extra.size());
    t.fmt.p_extra = const_cast<uint8_t *>(extra.data());
    return t;
}

Bytes AvcC(const Bytes &frame) {
    Mp4Track t = TrackWithExtra(frame);
    return Box(Mp4MuxAvcC(&t));
}

Bytes HvcC(const Bytes &frame) {
    Mp4Track t = TrackWithExtra(frame);
    return Box(Mp4MuxHvcC(&t));
}

Bytes Header(uint32_t size, const char *type) {
    return {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 8),  static_cast<uint8_t>(size),
            static_cast<uint8_t>(type[0]),    static_cast<uint8_t>(type[1]),
            static_cast<uint8_t>(type[2]),    static_cast<uint8_t>(type[3])};
}

// Each body is version, profile, constraint flags, level, 0xFF (four-byte lengths), 0xE0 plus the
// SPS count, then the sets behind 16-bit lengths. For the first row that makes 8 + 7 + 3 + 4 = 22
// bytes, 30 with the box header. Without an SPS the profile bytes fall back to 77, 64, 30 and the
// SPS count is 0.
TEST(Mp4Records, AvcC) {
    const Bytes sps2 = {0x67, 0x4D, 0x40, 0x28, 0x11};
    struct Row {
        const char *name;
        Bytes frame, body;
    } rows[] = {
        {"SPS PPS IDR behind four-byte start codes, zeros before the next code dropped",
         Cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr}),
         Cat({{1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 7}, kSps, {1, 0, 4}, kPps})},
        {"last SPS kept", Cat({kSc4, kSps, kSc4, sps2, kSc4, kPps}),
         Cat({{1, 0x4D, 0x40, 0x28, 0xFF, 0xE1, 0, 5}, sps2, {1, 0, 4}, kPps})},
        {"no SPS: 77/64/30", Cat({kSc4, kPps, kSc4, kIdr}),
         Cat({{1, 77, 64, 30, 0xFF, 0xE0, 1, 0, 4}, kPps})},
        {"nothing", Bytes{0, 0, 0, 1}, Bytes{1, 77, 64, 30, 0xFF, 0xE0, 0}},
        {"empty", Bytes{}, Bytes{1, 77, 64, 30, 0xFF, 0xE0, 0}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(AvcC(r.frame), Cat({Header(static_cast<uint32_t>(8 + r.body.size()), "avcC"), r.body}))
            << r.name;
}

// Parameter sets of a 320x240 8-bit 4:2:0 HEVC stream (Main profile, level 2).
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                    0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x3C, 0x95, 0x98, 0x09};
// Holds 00 00 03 escapes that must be stripped before its bits are read. The unit type is bits 1
// to 6 of the first byte: 0x42 >> 1 is 33.
const Bytes kHSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                     0x00, 0x03, 0x00, 0x3C, 0xA0, 0x0A, 0x08, 0x0F, 0x16, 0x59, 0x59, 0x52, 0x93, 0x0B};
const Bytes kHPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
const Bytes kHSei = {0x4E, 0x01, 0x05, 0x10};

// Behind the 8-byte box header come 23 fixed bytes, so the arrays start at 31. The twelve general
// bytes span raw positions 6 to 20 of kVps: fifteen bytes less three escapes.
TEST(Mp4Records, HvcCFourArraysKeepTheNextStartCodesZero) {
    Bytes frame = Cat({kSc4, kVps, kSc4, kHSps, kSc4, kHPps, kSc4, kHSei});
    Bytes h = HvcC(frame);
    ASSERT_GE(h.size(), 31u);
    EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 8), (Bytes{'h', 'v', 'c', 'C'}));
    EXPECT_EQ(h[8], 1);
    // general bytes from the VPS (bytes 6 to 17, emulation prevention removed)
    EXPECT_EQ(Bytes(h.begin() + 9, h.begin() + 21),
              (Bytes{0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C}));
    // 0xFD is reserved bits plus chroma format 1 (4:2:0), each 0xF8 is a bit depth of 8 stored as
    // 0, the next-to-last byte packs one temporal layer, the nesting flag and four-byte lengths,
    // and 4 is the number of arrays.
    EXPECT_EQ(Bytes(h.begin() + 21, h.begin() + 31),
              (Bytes{0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, (1 << 3) | (1 << 2) | 3, 4}));
    // Each array is a type byte, a 16-bit unit count and, per unit, a 16-bit length, so the data
    // of a one-unit array starts 5 bytes in. kVps has 24 bytes and is stored as 25.
    size_t pos = 31;
    const Bytes *units[] = {&kVps, &kHSps, &kHPps, &kHSei};
    const uint8_t types[] = {32, 33, 34, 39};
    for (int k = 0; k < 4; ++k) {
        ASSERT_LE(pos + 5, h.size());
        EXPECT_EQ(h[pos], types[k]);
        EXPECT_EQ(h[pos + 1] << 8 | h[pos + 2], 1);
        size_t n = static_cast<size_t>(h[pos + 3] << 8 | h[pos + 4]);
        // every unit but the last carries the next start code's leading zero
        size_t want = units[k]->size() + (k < 3 ? 1 : 0);
        EXPECT_EQ(n, want) << k;
        Bytes unit(h.begin() + static_cast<long>(pos + 5), h.begin() + static_cast<long>(pos + 5 + n));
        EXPECT_EQ(Bytes(unit.begin(), unit.begin() + static_cast<long>(units[k]->size())), *units[k]);
        pos += 5 + n;
    }
    EXPECT_EQ(pos, h.size());
}

TEST(Mp4Records, HvcCDefaultsOnBadInput) {
    Bytes zeros(600, 0);
    // The forty zero bytes put more than 200 zero bits where the first Exp-Golomb value is read, a
    // prefix no 32-bit value can have.
    Bytes longZeroSps = Cat({kSc4, {0x42, 0x01, 0x01}, Bytes(40, 0), {0x80}});
    // Twenty of 28 bytes: the profile part is whole, but the data ends inside the picture width.
    Bytes cutSps = Cat({kSc4, Bytes(kHSps.begin(), kHSps.begin() + 20)});
    // Ends right at an escape byte, with no byte behind it to unescape.
    Bytes spsEndsInEscape = Cat({kSc4, Bytes(kHSps.begin(), kHSps.begin() + 18), {0x00, 0x00, 0x03}});
    Bytes onlyPps = Cat({kSc4, kHPps});
    for (const Bytes &frame : {zeros, longZeroSps, cutSps, spsEndsInEscape, onlyPps, Bytes{}}) {
        Bytes h = HvcC(frame);
        ASSERT_GE(h.size(), 31u);
        // chroma 4:2:0 and 8-bit depths, no general bytes without a VPS
        EXPECT_EQ(h[24], 0xFD);
        EXPECT_EQ(h[25], 0xF8);
        EXPECT_EQ(h[26], 0xF8);
        EXPECT_EQ(Bytes(h.begin() + 9, h.begin() + 21), Bytes(12, 0));
    }
}

TEST(Mp4Records, HvcCKeepsAtMostSixteenUnitsPerClass) {
    Bytes frame;
    for (int i = 0; i < 20; ++i)
        frame = Cat({frame, kSc4, kHPps});
    Bytes h = HvcC(frame);
    ASSERT_GE(h.size(), 34u);
    EXPECT_EQ(h[30], 1);   // one array
    EXPECT_EQ(h[31], 34);  // PPS
    EXPECT_EQ(h[32] << 8 | h[33], 16);
}

TEST(Mp4Records, EsdsCarriesTheTracksAacConfig) {
    struct Row {
        uint32_t rate;
        uint8_t channels;
        uint8_t b0, b1;
    } rows[] = {
        {16000, 1, 0x14, 0x08}, {48000, 2, 0x11, 0x90}, {8000, 1, 0x15, 0x88}, {44100, 2, 0x12, 0x10}};
    for (const Row &r : rows) {
        Mp4Track t{};
        EsFormatInit(&t.fmt, ES_CAT_AUDIO, MP4_FOURCC('m', 'p', '4', 'a'));
        t.fmt.audio.i_rate = r.rate;
        t.fmt.audio.i_channels = r.channels;
        Bytes e = Box(Mp4MuxEsds(&t));
        // The descriptor lengths nest: 0x11 is 13 + 4 for the 0x05 part, 0x19 is 3 + 19 + 3, and 8
        // + 4 + 2 + 25 gives the box size 39. Between rows just the two config bytes change: 8000
        // Hz mono is 00010 1011 0001 000, or 0x15 0x88.
        Bytes want =
            Cat({Header(39, "esds"), {0,    0,    0,    0,    0x03, 0x19, 0,    0,    0,    0x04, 0x11,
                                      0x40, 0x15, 0x00, 0x02, 0x28, 0x00, 0x00, 0xC8, 0xE0, 0x00, 0x00,
                                      0xB8, 0x18, 0x05, 0x02, r.b0, r.b1, 0x06, 0x01, 0x02}});
        EXPECT_EQ(e, want) << r.rate;
    }
}

// A start code and a length prefix both take four bytes, so the conversion works in place and the
// buffer keeps its size. The H.264 slice takes the rest of the frame, even over bytes that look
// like a start code; in the H.265 row, 26 01 AF and 02 01 55 become units of 3 bytes each.
TEST(Mp4Records, StartCodesToLengthPrefixes) {
    const Bytes hevcSlice = {0x26, 0x01, 0xAF, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x55};
    struct Row {
        const char *name;
        Bytes in, out;
    } rows[] = {
        {"SPS PPS IDR: the slice runs to the end", Cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr}),
         Cat({{0, 0, 0, 7}, kSps, {0, 0, 0, 4}, kPps, {0, 0, 0, 9}, kIdr})},
        {"H.265 units split at every start code", Cat({kSc4, kHPps, kSc4, hevcSlice}),
         Cat({{0, 0, 0, 7}, kHPps, {0, 0, 0, 3, 0x26, 0x01, 0xAF, 0, 0, 0, 3, 0x02, 0x01, 0x55}})},
        {"no start code at 0", Bytes{0x65, 1, 2, 3, 4, 5}, Bytes{0x65, 1, 2, 3, 4, 5}},
        {"start code only", Bytes{0, 0, 0, 1}, Bytes{0, 0, 0, 1}},
    };
    for (const Row &r : rows) {
        Bytes b = r.in;
        Mp4AnnexBToLengths(b.data(), b.size());
        EXPECT_EQ(b, r.out) << r.name;
    }
}

TEST(Mp4Codes, Tables) {
    auto s = [](uint32_t f) {
        return std::string{static_cast<char>(f >> 24), static_cast<char>(f >> 16), static_cast<char>(f >> 8),
                           static_cast<char>(f)};
    };
    // Code 9 stands for an unknown code and gets the fallbacks, alaw and MJPG. Codes 1 to 3 differ
    // in video alone, codes 3 to 6 in audio alone.
    struct Row {
        int code;
        const char *audio, *video;
    } rows[] = {{1, "alaw", "h264"}, {2, "alaw", "hevc"}, {3, "alaw", "MJPG"}, {4, "ulaw", "MJPG"},
                {5, "mp4a", "MJPG"}, {6, "sawb", "MJPG"}, {9, "alaw", "MJPG"}};
    for (const Row &r : rows) {
        EXPECT_EQ(s(REC_MP4_AudioFourcc(r.code)), r.audio) << r.code;
        EXPECT_EQ(s(REC_MP4_VideoFourcc(r.code)), r.video) << r.code;
    }
    struct Map {
        int record, writer;
    } maps[] = {
        {4, REC_MP4_ACODEC_ALAW}, {5, REC_MP4_ACODEC_MULAW}, {6, REC_MP4_ACODEC_AAC}, {3, -1}, {1, -1}};
    for (const Map &m : maps)
        EXPECT_EQ(REC_MP4_AudioCodeOfRecord(m.record), m.writer) << m.record;
}

TEST(Mp4Mux, AddStreamRefusesUnknownCodecs) {
    char path[] = "/tmp/mp4mux_XXXXXX";
    int fd = mkstemp(path);
    Mp4Muxer mux;
    ASSERT_EQ(Mp4MuxOpen(&mux, fd), 0);
    EsFormat f;
    EsFormatInit(&f, ES_CAT_VIDEO, MP4_FOURCC('V', 'P', '8', '0'));
    // The muxer logs to stdout, so one capture spans both calls and collects the error and the
    // warning.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AddStream(&mux, &f), nullptr);
    EsFormatInit(&f, ES_CAT_SPU, MP4_FOURCC('s', 'u', 'b', 't'));
    EXPECT_NE(AddStream(&mux, &f), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("err : func AddStream, line "), std::string::npos) << log;
    EXPECT_NE(log.find("unsupported codec VP80 in mp4"), std::string::npos) << log;
    EXPECT_NE(log.find("warn: func AddStream, line "), std::string::npos) << log;
    EXPECT_NE(log.find("subtitle track added like in .mov (even when creating .mp4)"), std::string::npos)
        << log;
    Mp4MuxClose(&mux);
    close(fd);
    unlink(path);
}

// ---- whole files ----

class Mp4File : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mp4mux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/f.mp4";
    }
    void TearDown() override { ipctest::Shell("rm -rf '" + dir_ + "'"); }

    // Checks with EXPECT because ASSERT needs a function returning void. first_ is a member so
    // that the header bytes handed to REC_MP4_AddVideo stay valid after the return. With both
    // tracks, video is added first.
    REC_MP4_WRITER *Open(bool video = true, bool audio = false, int acodec = REC_MP4_ACODEC_ALAW) {
        REC_MP4_WRITER *w = REC_MP4_Open(path_.c_str());
        EXPECT_NE(w, nullptr);
        if (video) {
            REC_MP4_VIDEO_INFO_S vi{REC_MP4_VCODEC_H264, 320, 240, 25, 0, nullptr};
            first_ = Cat({kSc4, kSps, kSc4, kPps, kSc4, kIdr});
            vi.pu8Extra = first_.data();
            vi.u32ExtraLen = static_cast<uint32_t>(first_.size());
            EXPECT_EQ(REC_MP4_AddVideo(w, &vi), 0);
        }
        if (audio) {
            REC_MP4_AUDIO_INFO_S ai{acodec, 1, 0, 8000, 160};
            EXPECT_EQ(REC_MP4_AddAudio(w, &ai), 0);
        }
        return w;
    }
    // Video of n frames at 25 fps (40 ms) of the given size, a key frame a second.
    void WriteVideo(REC_MP4_WRITER *w, int n, uint32_t bytes, int64_t t0 = 0) {
        // Start code and type byte take 5 bytes, so the frame has exactly the requested size from
        // 5 up. The filler 0x55 cannot form a start code, and the type byte stays 0x41 for key
        // frames too: they are marked through the kind argument.
        Bytes f = Cat({kSc4, {0x41}, Bytes(bytes > 5 ? bytes - 5 : 0, 0x55)});
        for (int i = 0; i < n; ++i)
            ASSERT_GE(REC_MP4_Write(w, f.data(), static_cast<uint32_t>(f.size()), t0 + i * 40,
                                    i % 25 == 0 ? REC_MP4_FRAME_VIDEO_KEY : REC_MP4_FRAME_VIDEO),
                      0);
    }
    off_t FileSize() {
        struct stat st {};
        stat(path_.c_str(), &st);
        return st.st_size;
    }
    std::string dir_, path_;
    Bytes first_;
};

TEST_F(Mp4File, LayoutOfAShortFileWithoutTail) {
    REC_MP4_WRITER *w = Open();
    WriteVideo(w, 50, 5000);  // 2 s at 1 Mbit/s
    EXPECT_EQ(REC_MP4_Close(w), 0u);
    // Sample data starts at 0x40030, behind the mdat header at 0x40028. Swapping start codes for
    // lengths keeps each frame at 5000 bytes, so the file ends at 262192 + 250000 = 512192, with
    // nothing behind mdat.
    EXPECT_EQ(FileSize(), 0x40030 + 50 * 5000);
    auto top = mp4test::TopLevel(mp4test::Walk(path_));
    ASSERT_EQ(top.size(), 5u);
    const char *types[] = {"ftyp", "moov", "free", "wide", "mdat"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(top[i].type, types[i]);
    EXPECT_EQ(top[0].size, 24u);
    EXPECT_EQ(top[1].pos, 24u);
    EXPECT_EQ(top[2].pos + top[2].size, 0x40020u);
    EXPECT_EQ(top[3].pos, 0x40020u);
    EXPECT_EQ(top[4].pos, 0x40028u);
    EXPECT_EQ(top[4].pos + top[4].size, 0x40030u + 50 * 5000);
}

TEST_F(Mp4File, SixMebibytesPreallocateTwoSteps) {
    REC_MP4_WRITER *w = Open();
    // 384 frames of 16 KiB are 6291456 bytes, 6553648 with the reserved area. That is more than
    // one step of 5 MiB, so a second is needed, and the file keeps all 10485760 bytes after the
    // close.
    WriteVideo(w, 6 * 64, 16384);
    EXPECT_EQ(REC_MP4_Close(w), 10485760u);
    EXPECT_EQ(FileSize(), 10485760);
    std::string tail = ipctest::Shell("tail -c 1 '" + path_ + "'");
    EXPECT_EQ(tail, "y");
}

TEST_F(Mp4File, DurationsRoundedAtClose) {
    REC_MP4_WRITER *w = Open();
    // 1490 frames of 40 ms are 59600 ms. The movie header stores 60 s at 90000 units a second,
    // 5400000, and the media header the same 60 s in microseconds.
    WriteVideo(w, 1490, 100);  // 59.6 s
    REC_MP4_Close(w);
    auto boxes = mp4test::Walk(path_);
    auto mvhd = mp4test::OfType(boxes, "mvhd");
    ASSERT_EQ(mvhd.size(), 1u);
    EXPECT_EQ(mvhd[0].Num("duration"), 5400000u);
    EXPECT_EQ(mvhd[0].Num("timescale"), 90000u);
    auto mdhd = mp4test::OfType(boxes, "mdhd");
    ASSERT_EQ(mdhd.size(), 1u);
    EXPECT_EQ(mdhd[0].Num("duration"), 60000000u);
}

TEST_F(Mp4File, FirstAudioFrameLength) {
    // A lone frame has no successor to take a duration from, so its sample count follows from its
    // size: 192 bytes still count as 160 samples, 193 already as 1024. Each row opens the same
    // path again and must find one stts, so opening has to start the file afresh.
    struct Row {
        uint32_t bytes;
        const char *runs;  // at 8000 Hz
    } rows[] = {{160, "1x160"}, {192, "1x160"}, {1024, "1x1024"}, {193, "1x1024"}};
    for (const Row &r : rows) {
        REC_MP4_WRITER *w = Open(false, true);
        Bytes a(r.bytes, 0xD5);
        EXPECT_GE(REC_MP4_Write(w, a.data(), r.bytes, 0, REC_MP4_FRAME_AUDIO), 0);
        REC_MP4_Close(w);
        auto stts = mp4test::OfType(mp4test::Walk(path_), "stts");
        ASSERT_EQ(stts.size(), 1u);
        EXPECT_EQ(stts[0].fields["runs"], r.runs) << r.bytes;
    }
}

TEST_F(Mp4File, KeyFrameBecomesThreeLengthPrefixedUnits) {
    REC_MP4_WRITER *w = Open();
    ASSERT_GE(
        REC_MP4_Write(w, first_.data(), static_cast<uint32_t>(first_.size()), 0, REC_MP4_FRAME_VIDEO_KEY), 0);
    // Kinds other than 1 to 3 write nothing.
    EXPECT_EQ(REC_MP4_Write(w, first_.data(), static_cast<uint32_t>(first_.size()), 40, 0), 0);
    EXPECT_EQ(REC_MP4_Write(w, first_.data(), static_cast<uint32_t>(first_.size()), 40, 4), 0);
    REC_MP4_Close(w);
    std::string data = ipctest::ReadFile(path_);
    ASSERT_EQ(data.size(), 0x40030 + first_.size());
    Bytes sample(data.begin() + 0x40030, data.end());
    EXPECT_EQ(sample, Cat({{0, 0, 0, 7}, kSps, {0, 0, 0, 4}, kPps, {0, 0, 0, 9}, kIdr}));
    auto stsz = mp4test::OfType(mp4test::Walk(path_), "stsz");
    ASSERT_EQ(stsz.size(), 1u);
    EXPECT_EQ(stsz[0].Num("count"), 1u);
}

TEST_F(Mp4File, FrameLargerThanTheCacheGoesStraightToTheFile) {
    REC_MP4_WRITER *w = Open();
    // These small frames may still wait in the cache when the large one arrives, so they must
    // reach the file before it or the samples would be out of order.
    WriteVideo(w, 3, 1000);
    Bytes big = Cat({kSc4, {0x65}, Bytes(3 * 1024 * 1024, 0x33)});
    ASSERT_GE(REC_MP4_Write(w, big.data(), static_cast<uint32_t>(big.size()), 120, REC_MP4_FRAME_VIDEO_KEY),
              0);
    WriteVideo(w, 3, 1000, 160);
    REC_MP4_Close(w);
    auto boxes = mp4test::Walk(path_);
    auto stco = mp4test::OfType(boxes, "stco");
    ASSERT_EQ(stco.size(), 1u);
    EXPECT_EQ(stco[0].Num("entries"), 1u);  // all seven samples follow each other
    std::string data = ipctest::ReadFile(path_);
    // The large frame starts behind three frames of 1000 bytes. Its length is 3145733 - 4 =
    // 0x300001, so the last prefix byte is 0x01; the 0x41 of the next frame sits behind that
    // frame's own four-byte prefix.
    size_t at = 0x40030 + 3000;
    ASSERT_GT(data.size(), at + big.size() + 3000);
    EXPECT_EQ(static_cast<uint8_t>(data[at + 3]), 0xFF & (big.size() - 4));
    EXPECT_EQ(static_cast<uint8_t>(data[at + 4]), 0x65);
    EXPECT_EQ(static_cast<uint8_t>(data[at + big.size() - 1]), 0x33);
    EXPECT_EQ(static_cast<uint8_t>(data[at + big.size() + 4]), 0x41);
}

TEST_F(Mp4File, MovieHeaderOutgrowingTheReservedAreaMovesBehindTheData) {
    REC_MP4_WRITER *w = Open(true, true);
    Bytes v = Cat({kSc4, {0x41}, Bytes(60, 0x55)}), a(160, 0xD5);
    // 20 minutes at 30 fps with 20 ms audio frames: sample tables of ~100,000 entries.
    int64_t tv = 0, ta = 0;
    int frames = 0;
    while (tv < 1200000 || ta < 1200000) {
        // The track that is behind goes next, so both advance together: 36000 video and 60000
        // audio samples in all.
        if (tv <= ta) {
            ASSERT_GE(REC_MP4_Write(w, v.data(), static_cast<uint32_t>(v.size()), tv,
                                    frames % 30 == 0 ? REC_MP4_FRAME_VIDEO_KEY : REC_MP4_FRAME_VIDEO),
                      0);
            // Computed from the frame count: adding a truncated 33 ms each time would lose a third
            // of a millisecond per frame, 12 s over the run.
            tv = ++frames * 1000LL / 30;
        } else {
            ASSERT_GE(REC_MP4_Write(w, a.data(), 160, ta, REC_MP4_FRAME_AUDIO), 0);
            ta += 20;
        }
    }
    uint32_t length = REC_MP4_Close(w);
    EXPECT_EQ(static_cast<off_t>(length), FileSize());
    auto boxes = mp4test::Walk(path_);
    auto top = mp4test::TopLevel(boxes);
    ASSERT_GE(top.size(), 5u);
    EXPECT_EQ(top[1].type, "free");
    EXPECT_EQ(top[1].pos, 24u);
    EXPECT_EQ(top[1].size, 0x40008u);
    EXPECT_EQ(top[3].type, "mdat");
    EXPECT_EQ(top[4].type, "moov");
    EXPECT_EQ(top[4].pos, top[3].pos + top[3].size);
    EXPECT_EQ(mp4test::OfType(boxes, "moov").size(), 1u);
    EXPECT_EQ(mp4test::OfType(boxes, "mvhd")[0].Num("duration"), 1200u * 90000);
    // Offset 32 skips ftyp and the header of the free box. The area must read as zeros, with no
    // remains of a movie header that a scan could take for a second one.
    std::string reserved = ipctest::ReadFile(path_).substr(32, 0x40000);
    EXPECT_EQ(reserved, std::string(0x40000, '\0'));
}

// The count includes the entries . and .. and the descriptor that opendir itself holds. These are
// the same in each call, so it is the difference between two counts that matters.
int OpenFds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

TEST_F(Mp4File, OpenFailureLeavesNothing) {
    int before = OpenFds();
    testing::internal::CaptureStdout();
    EXPECT_EQ(REC_MP4_Open((dir_ + "/missing/f.mp4").c_str()), nullptr);
    // Ends the capture before descriptors are counted again, because capturing holds descriptors
    // of its own.
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("open " + dir_ + "/missing/f.mp4 failed with errno: 2"), std::string::npos) << log;
    EXPECT_EQ(OpenFds(), before);
}

}  // namespace
