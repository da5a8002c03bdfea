// The replay demuxer: crafted files for its indexing, reading, seeking and
// format rules; ffmpeg's files and the writer's recordings against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "mp4demux/mp4_demux.h"
#include "mp4demux/mp4_demux_internal.h"
#include "test_support.h"

namespace {

using Bytes = std::string;
using ipctest::Shell;

// High byte first, the order of all numbers in the crafted boxes.
Bytes U32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
Bytes U16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes B(const char *type, const Bytes &payload) {
    return U32(static_cast<uint32_t>(8 + payload.size())) + Bytes(type, 4) + payload;
}
// Version and flags are always zero here; a box that needs flags is built with B or patched
// afterwards.
Bytes Full(const char *type, const Bytes &payload) { return B(type, Bytes(4, '\0') + payload); }
Bytes Z(size_t n) { return Bytes(n, '\0'); }

// One track of a crafted file; tables as (count, value) or plain lists.
struct TrackSpec {
    // The defaults make a valid track: three samples of one tick at 25 ticks a second (40 ms
    // each), 100, 200 and 300 bytes long, in one chunk at offset 1000. Each test changes only the
    // fields it is about.
    bool video = true;
    // The width is kept twice, for the sample entry and for the track header, so that a test can
    // let the two differ.
    uint32_t id = 1, timescale = 25, width = 320, tkhdWidth = 320;
    uint64_t mdhdDuration = 0;
    uint16_t language = 0;  // packed ISO 639-2 letters
    uint32_t tkhdDuration = 0;
    std::string entry = "mjpa";  // handed over as read
    // Inserted as it is between the track header and "mdia", so it can carry any ready-made box
    // and not only an edit list.
    Bytes edts;
    Bytes entryChildren;  // boxes behind the sample entry's fields
    uint16_t channels = 1;
    Bytes audioFields;  // replaces the version-0 audio fields when set
    // Pairs of sample count and duration in ticks of the track's timescale.
    std::vector<std::pair<uint32_t, uint32_t>> stts{{3, 1}};
    std::vector<uint32_t> stss;  // 1-based, none: no box
    // Separate from the list because a sync table without entries and no table at all are
    // different files.
    bool hasStss = false;
    // Triples of first chunk, samples per chunk and sample description, where chunks and
    // descriptions count from 1.
    std::vector<std::array<uint32_t, 3>> stsc{{{1, 3, 1}}};
    // When not 0, every sample has this size, sizes is ignored and sampleCount gives the number of
    // samples.
    uint32_t constSize = 0;
    std::vector<uint32_t> sizes{100, 200, 300};
    uint32_t sampleCount = 0;  // with constSize
    // Absolute positions in the file. They must lie behind the boxes at the head if a test checks
    // the byte pattern there.
    std::vector<uint32_t> chunks{1000};
};

Bytes Trak(const TrackSpec &t) {
    Bytes tkhd = Full("tkhd", Z(8) + U32(t.id) + Z(4) + U32(t.tkhdDuration) + Z(8) + Z(8) + Z(36) +
                                  U32(t.tkhdWidth << 16) + U32(240u << 16));
    // Byte 11 is the lowest byte of the flags: 8 bytes of size and type, one of version, three of
    // flags.
    tkhd[11] = 1;  // enabled
    Bytes mdhd = Full("mdhd", Z(8) + U32(t.timescale) + U32(static_cast<uint32_t>(t.mdhdDuration)) + U16(t.language) + Z(2));
    Bytes hdlr = Full("hdlr", Z(4) + (t.video ? "vide" : "soun") + Z(12) + Bytes(1, '\0'));
    Bytes entry;
    // A video entry has 78 bytes of fixed fields before its child boxes. An audio entry has 28,
    // with the rate in 16.16 fixed point, unless the test supplies its own fields.
    if (t.video)
        entry = B(t.entry.c_str(), Z(6) + U16(1) + Z(16) + U16(static_cast<uint16_t>(t.width)) + U16(240) +
                                       U32(0x480000) + U32(0x480000) + Z(4) + U16(1) + Z(32) + U16(24) +
                                       U16(0xFFFF) + t.entryChildren);
    else
        entry = B(t.entry.c_str(), (t.audioFields.empty()
                                        ? Z(6) + U16(1) + Z(8) + U16(t.channels) + U16(16) + Z(4) + U32(8000u << 16)
                                        : t.audioFields) +
                                       t.entryChildren);
    Bytes stts = U32(static_cast<uint32_t>(t.stts.size()));
    for (auto &e : t.stts)
        stts += U32(e.first) + U32(e.second);
    Bytes stsc = U32(static_cast<uint32_t>(t.stsc.size()));
    for (auto &e : t.stsc)
        stsc += U32(e[0]) + U32(e[1]) + U32(e[2]);
    // With a constant size the table ends after the count; otherwise one size per sample follows.
    Bytes stsz = U32(t.constSize) + U32(t.constSize ? t.sampleCount : static_cast<uint32_t>(t.sizes.size()));
    if (!t.constSize)
        for (uint32_t s : t.sizes)
            stsz += U32(s);
    Bytes stco = U32(static_cast<uint32_t>(t.chunks.size()));
    for (uint32_t c : t.chunks)
        stco += U32(c);
    Bytes stbl = Full("stsd", U32(1) + entry) + Full("stts", stts);
    // A file without this box declares every sample a sync sample, so it is written only on
    // request.
    if (t.hasStss) {
        Bytes s = U32(static_cast<uint32_t>(t.stss.size()));
        for (uint32_t n : t.stss)
            s += U32(n);
        stbl += Full("stss", s);
    }
    stbl += Full("stsc", stsc) + Full("stsz", stsz) + Full("stco", stco);
    Bytes minf = (t.video ? Full("vmhd", Z(8)) : Full("smhd", Z(4))) + B("stbl", stbl);
    return B("trak", tkhd + t.edts + B("mdia", mdhd + hdlr + B("minf", minf)));
}

// ftyp + moov at the head, then data up to `size` bytes where every byte is
// its position's low 8 bits, so a frame tells where it was read.
Bytes File(const std::vector<TrackSpec> &tracks, uint32_t duration, uint32_t timescale = 1000,
           size_t size = 4096, const Bytes &moovExtra = "") {
    // Tracks and the extra boxes go behind the movie header inside one movie box. The duration is
    // in units of the movie's timescale, which is independent of those of the tracks.
    Bytes moov = Full("mvhd", Z(8) + U32(timescale) + U32(duration) + U32(0x10000) + U16(0x100) + Z(10) + Z(36) +
                                  Z(24) + U32(9));
    for (auto &t : tracks)
        moov += Trak(t);
    Bytes head = B("ftyp", "isom" + U32(0) + "isom") + B("moov", moov + moovExtra);
    // The size covers the 8 bytes of this header as well, so the box ends exactly at size. That
    // requires size to exceed the head by at least 8.
    Bytes out = head + U32(static_cast<uint32_t>(size - head.size())) + "mdat";
    // The length before the append is the position of the new byte, so position 1000 holds 1000 &
    // 0xFF = 0xE8.
    while (out.size() < size)
        out += static_cast<char>(out.size() & 0xFF);
    return out;
}

// One result of Demux. In the tests cat is 1 for video and 2 for audio, ts is in microseconds, and
// first is the first byte read, or 0 for an empty frame.
struct Frame {
    int cat;
    uint32_t flags, len;
    int64_t ts;
    uint8_t first;
};

// A file opened by the demuxer; its log is what the demuxer printed.
struct Demuxed {
    std::string path, log;
    int fd = -1;
    DemuxContext *ctx = nullptr;
    // Starts as a failure.
    int rc = -1;
    Mp4DemuxVideoInfo vi{};
    Mp4DemuxAudioInfo ai{};
    explicit Demuxed(const Bytes &data) {
        char tmpl[] = "/tmp/mp4demux_XXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        OpenIt();
    }
    // Opens an existing file. The bool only tells this constructor from the one taking file
    // contents, which is also a std::string; path stays empty, so the file is not deleted.
    Demuxed(const std::string &file, bool) {
        fd = open(file.c_str(), O_RDONLY);
        OpenIt();
    }
    // The messages of opening are kept in log, the place to look when rc is not 0.
    void OpenIt() {
        testing::internal::CaptureStdout();
        rc = Open(&ctx, fd, &vi, &ai);
        log = testing::internal::GetCapturedStdout();
    }
    // Frames until Demux returns 0 (at most max calls).
    std::vector<Frame> Read(size_t max = 100000, int *pLastRc = nullptr) {
        std::vector<Frame> out;
        std::vector<uint8_t> buf(1 << 20);
        testing::internal::CaptureStdout();
        int r = 0;
        for (size_t i = 0; i < max; i++) {
            // len goes in as the size of the buffer and comes back as the length of the frame, so
            // it has to be set again before each call.
            Frame f{};
            f.len = static_cast<uint32_t>(buf.size());
            r = Demux(ctx, buf.data(), &f.len, &f.ts, &f.flags, &f.cat);
            if (r == 0)
                break;
            // An empty frame leaves the buffer as the previous one filled it, so its first byte
            // must not be taken from there.
            f.first = f.len ? buf[0] : 0;
            out.push_back(f);
        }
        log += testing::internal::GetCapturedStdout();
        // 0 means that the demuxer ended by itself; any other value means that the limit of max
        // calls was reached first.
        if (pLastRc)
            *pLastRc = r;
        return out;
    }
    void Seek(int64_t us) {
        testing::internal::CaptureStdout();
        DemuxSeekTime(ctx, us);
        log += testing::internal::GetCapturedStdout();
    }
    // Null when the file did not open or has no such track, so a test can check the pointer
    // instead of reading outside the array.
    DemuxTrack *Track(int i) { return ctx != nullptr && static_cast<uint32_t>(i) < ctx->i_tracks ? &ctx->track[i] : nullptr; }
    ~Demuxed() {
        testing::internal::CaptureStdout();
        // A refused file leaves ctx null and there is nothing to close. The descriptor belongs to
        // this structure and is closed after the demuxer is done with it.
        if (ctx != nullptr)
            Close(ctx);
        testing::internal::GetCapturedStdout();
        close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
};

bool Has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

// Each entry is a duration in movie ticks and a start in media ticks. A start of -1 marks an empty
// edit, and the cast to unsigned keeps its bits, 0xFFFFFFFF. The rate is written as 1.0.
Bytes Elst(std::vector<std::pair<uint32_t, int32_t>> entries) {
    Bytes e = U32(static_cast<uint32_t>(entries.size()));
    for (auto &x : entries)
        e += U32(x.first) + U32(static_cast<uint32_t>(x.second)) + U16(1) + U16(0);
    return B("edts", Full("elst", e));
}

TEST(Mp4Demux, ThreeSamplesOfOneChunkThenTheEnd) {
    Demuxed d(File({TrackSpec{}}, 3000));
    ASSERT_EQ(d.rc, 0) << d.log;
    std::vector<Frame> f = d.Read();
    ASSERT_EQ(f.size(), 3u) << d.log;
    // Samples of a chunk lie back to back: 1000, then 1000 + 100, then 1100 + 200. The low bytes
    // E8, 4C and 14 differ, so a wrong position shows up.
    const uint32_t pos[] = {1000, 1100, 1300}, len[] = {100, 200, 300};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(f[i].len, len[i]);
        EXPECT_EQ(f[i].first, pos[i] & 0xFF) << "sample " << i << " read from the wrong place";
        // One tick at 25 a second is 40000 us, and the demuxer's times start at 1, giving 1, 40001
        // and 80001.
        EXPECT_EQ(f[i].ts, i * 40000 + 1);
        EXPECT_EQ(f[i].cat, 1);
    }
}

TEST(Mp4Demux, TracksAlternateByDecodingTimeLaterTrackFirstOnTies) {
    TrackSpec v;
    v.stts = {{3, 1}};  // 40 ms at 25
    TrackSpec a;
    a.video = false;
    a.id = 2;
    a.entry = "alaw";
    a.timescale = 8000;
    // 320 ticks at 8000 a second are 40 ms, the same as a video frame, so every audio frame ties
    // with a video frame.
    a.stts = {{3, 320}};  // 40 ms frames
    a.sizes = {10, 10, 10};
    a.stsc = {{{1, 1, 1}}};
    a.chunks = {2000, 2010, 2020};
    Demuxed d(File({v, a}, 3000));
    ASSERT_EQ(d.rc, 0) << d.log;
    std::vector<Frame> f = d.Read();
    ASSERT_EQ(f.size(), 6u);
    for (size_t i = 0; i < f.size(); i++) {
        // At equal times the track later in the file comes first, so even results are audio and
        // odd ones video.
        EXPECT_EQ(f[i].cat, i % 2 == 0 ? 2 : 1) << i;
        EXPECT_EQ(f[i].ts, static_cast<int64_t>(i / 2) * 40000 + 1) << i;
    }
}


// An empty edit first: reading from 0 starts at sample 0, not at the sync sample.
TEST(Mp4Demux, EmptySampleIsPassedOverWithLengthZero) {
    TrackSpec v;
    // The second sample takes up time but no bytes.
    v.sizes = {100, 0, 300};
    Demuxed d(File({v}, 3000));
    std::vector<Frame> f = d.Read();
    ASSERT_EQ(f.size(), 3u);
    // The empty sample is still delivered as a frame of its own. Its time moves on by 40 ms, while
    // the third sample starts at 1100, right behind the first.
    EXPECT_EQ(f[1].len, 0u);
    EXPECT_EQ(f[1].ts, 40001);
    EXPECT_EQ(f[2].len, 300u);
    EXPECT_EQ(f[2].first, 1100 & 0xFF);
}

TEST(Mp4Demux, FramesBeforeTheFirstSyncSampleAreNotKeyFrames) {
    TrackSpec v;
    // An empty edit of 100 ms at the movie timescale of 1000, followed by 120 ms of media from its
    // start.
    v.edts = Elst({{100, -1}, {120, 0}});
    v.hasStss = true;
    // Sync samples are numbered from 1, so this is the second frame. It carries flag value 2, and
    // the frames on either side carry 4.
    v.stss = {2};
    Demuxed d(File({v}, 3000));
    std::vector<Frame> f = d.Read();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].flags, 4u);
    EXPECT_EQ(f[1].flags, 2u);
    EXPECT_EQ(f[2].flags, 4u);
}

// 500 samples at 25 a second last 20 s. Every 50th is a sync sample (1, 51, ... 451), so one comes
// every 2 s. The 50 chunks of 10 samples with 4 bytes each fill positions 1000 to 2999.
TrackSpec TenSecondsAt25() {
    TrackSpec v;
    v.stts = {{500, 1}};
    v.hasStss = true;
    for (uint32_t n = 1; n <= 500; n += 50)
        v.stss.push_back(n);
    v.constSize = 4;
    v.sampleCount = 500;
    v.stsc = {{{1, 10, 1}}};
    v.chunks.clear();
    for (uint32_t c = 0; c < 50; c++)
        v.chunks.push_back(1000 + c * 40);
    return v;
}

TEST(Mp4Demux, SeeksLandOnTheSyncSampleAtOrBefore) {
    Demuxed d(File({TenSecondsAt25()}, 20000, 1000, 4096));
    ASSERT_EQ(d.rc, 0) << d.log;
    // 10 s is sample 250 counted from 0, number 251 in the sync table, so it is hit exactly. 11 s
    // is sample 275, which goes back to the same one.
    for (int64_t s : {10, 11}) {
        d.Seek(s * 1000000);
        std::vector<Frame> f = d.Read(1);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].ts, 250 * 40000 + 1) << "seek to " << s << " s";
        EXPECT_EQ(f[0].flags, 2u);
        // Sample 250 lies at 1000 + 250 * 4 = 2000, whose low byte is D0.
        EXPECT_EQ(f[0].first, (1000 + 250 * 4) & 0xFF);
    }
}

TEST(Mp4Demux, SeekPastTheEndDeliversNothingUntilTheNextSeek) {
    Demuxed d(File({TenSecondsAt25()}, 20000, 1000, 4096));
    // 30 s lies beyond the 20 s of the track.
    d.Seek(30000000);
    int rc = -1;
    EXPECT_TRUE(d.Read(10, &rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Has(d.log, "will be disabled (seeking too far)")) << d.log;
    // A track disabled by seeking too far is not lost: going back to 0 delivers all 500 samples
    // again.
    d.Seek(0);
    EXPECT_EQ(d.Read().size(), 500u);
}

TEST(Mp4Demux, ConstantSizeAudioReadsOneChunk) {
    TrackSpec a;
    a.video = false;
    a.entry = "alaw";
    a.timescale = 8000;
    // 160 ticks at 8000 a second are 20 ms, so 30 samples make up the 600 ms of the movie.
    a.stts = {{30, 160}};
    a.constSize = 320;  // the writer's G.711 frames
    a.sampleCount = 30;
    a.stsc = {{{1, 10, 1}}};
    a.chunks = {1000, 5000, 9000};
    Demuxed d(File({a}, 600, 1000, 16000));
    ASSERT_EQ(d.rc, 0) << d.log;
    std::vector<Frame> f = d.Read();
    // The ten samples of a chunk come in a single read of 10 * 320 = 3200 bytes, so 30 samples
    // take three reads, one for each chunk.
    ASSERT_EQ(f.size(), 3u) << d.log;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(f[i].len, 3200u);
        EXPECT_EQ(f[i].first, a.chunks[i] & 0xFF);
        EXPECT_EQ(f[i].flags, 0u);
        EXPECT_EQ(f[i].cat, 2);
    }
}

TEST(Mp4Demux, StscStartingAtChunkTwoLeavesChunkOneEmpty) {
    TrackSpec v;
    // The first run begins at chunk 2, so nothing describes chunk 1. It has to count as empty
    // instead of keeping an unset number.
    v.stsc = {{{2, 3, 1}}};
    v.chunks = {500, 1000};
    Demuxed d(File({v}, 3000));
    ASSERT_EQ(d.rc, 0) << d.log;
    ASSERT_NE(d.Track(0), nullptr);
    EXPECT_EQ(d.Track(0)->chunks[0].i_sample_count, 0u);
    std::vector<Frame> f = d.Read();
    ASSERT_EQ(f.size(), 3u);
    // The first frame comes from the second chunk at 1000 and not from 500.
    EXPECT_EQ(f[0].first, 1000 & 0xFF);
}

TEST(Mp4Demux, PureReferenceMovieOpensWithoutTracks) {
    // The movie box holds only a list of references and no movie header. That is accepted, unlike
    // a movie without tracks, and reading ends at the first call.
    Bytes data = B("ftyp", "qt  " + U32(0) + "qt  ") + B("moov", B("rmra", B("rmda", Z(8))));
    Demuxed d(data);
    ASSERT_EQ(d.rc, 0) << d.log;
    EXPECT_TRUE(Has(d.log, "cannot find /moov/mvhd (pure ref file)"));
    int rc = -1;
    EXPECT_TRUE(d.Read(5, &rc).empty());
    EXPECT_EQ(rc, 0);
}

// Contradicting tables disable their track; the other one plays.
TEST(Mp4Demux, BrokenTablesDisableOnlyTheirTrack) {
    struct Case {
        const char *name, *message;
        // Plain function pointers are enough, as the lambdas capture nothing.
        void (*spoil)(TrackSpec *);
    } cases[] = {
        {"stsc past the chunks", "corrupted chunk table", [](TrackSpec *t) { t->stsc = {{{1, 1, 1}, {5, 1, 1}}}; }},
        {"stsz too short", "invalid samples table: stsz table is too small",
         [](TrackSpec *t) { t->sizes = {100, 200}; }},
        {"stts shorter", "invalid index counting total samples", [](TrackSpec *t) { t->stts = {{1, 1}}; }},
    };
    for (const Case &c : cases) {
        // The broken track stands first, so the demuxer has to get past it to reach the good one.
        TrackSpec bad;
        c.spoil(&bad);
        TrackSpec good;
        good.id = 2;
        good.chunks = {2000};
        Demuxed d(File({bad, good}, 3000));
        ASSERT_EQ(d.rc, 0) << c.name << d.log;
        EXPECT_TRUE(Has(d.log, c.message)) << c.name << "\n" << d.log;
        std::vector<Frame> f = d.Read();
        // At least three and not exactly three, because the broken track may still deliver some
        // frames. The last frame must be the good track's third sample at 2000 + 100 + 200.
        ASSERT_GE(f.size(), 3u) << c.name;
        EXPECT_EQ(f.back().first, (2000 + 300) & 0xFF) << c.name;
    }
}

TEST(Mp4Demux, HostileValuesNeitherCrashNorReadOutside) {
    struct Case {
        const char *name;
        void (*spoil)(TrackSpec *);
    } cases[] = {
        {"chunk past the file", [](TrackSpec *t) { t->chunks = {0xFFFFFF00u}; }},
        {"4 GiB samples", [](TrackSpec *t) { t->sizes = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}; }},
        {"zero timescale", [](TrackSpec *t) { t->timescale = 0; }},
        {"huge deltas", [](TrackSpec *t) { t->stts = {{3, 0xFFFFFFFFu}}; }},
        {"huge counts", [](TrackSpec *t) { t->stsc = {{{1, 0xFFFFFFFFu, 1}}}; }},
        {"description 0", [](TrackSpec *t) { t->stsc = {{{1, 3, 0}}}; }},
        {"description past stsd", [](TrackSpec *t) { t->stsc = {{{1, 3, 7}}}; }},
        {"2^32 samples of 2^32 ticks",
         [](TrackSpec *t) {
             // A constant size needs no size table, so this tiny file can claim 0xFFFFFFFF
             // samples. With as many ticks for each, the total duration goes beyond a signed
             // 64-bit number.
             t->constSize = 1;
             t->sampleCount = 0xFFFFFFFFu;
             t->stsc = {{{1, 0xFFFFFFFFu, 1}}};
             t->stts = {{0xFFFFFFFFu, 0xFFFFFFFFu}};
         }},
        {"huge edit media time", [](TrackSpec *t) { t->edts = Elst({{0xFFFFFFFFu, INT32_MAX}}); }},
        {"huge empty edit", [](TrackSpec *t) { t->edts = Elst({{0xFFFFFFFFu, -1}, {100, 0}}); }},
    };
    for (const Case &c : cases) {
        TrackSpec t;
        c.spoil(&t);
        Demuxed d(File({t}, 3000));
        // Opening may fail or succeed here; both are accepted. If it opens, reading, seeking and
        // reading again must all return, and a crash or a sanitizer report is what fails the test.
        if (d.rc == 0) {
            d.Read();
            d.Seek(1000000);
            d.Read();
        }
        SUCCEED() << c.name;
    }
}

TEST(Mp4Demux, RefusedFilesSayWhy) {
    struct Case {
        const char *name;
        Bytes data;
        const char *message;
    } cases[] = {
        {"no movie box", B("ftyp", "isom" + U32(0)) + B("mdat", Z(64)), "MP4 demuxer refused (no moov,foov,moof box)"},
        {"zero duration", File({TrackSpec{}}, 0), "bad timescale 1000 or duration 0"},
        {"no tracks", B("ftyp", "isom" + U32(0)) + B("moov", Full("mvhd", Z(8) + U32(1000) + U32(5) + Z(80))),
         "cannot find any /moov/trak"},
    };
    for (const Case &c : cases) {
        Demuxed d(c.data);
        EXPECT_EQ(d.rc, -1) << c.name;
        // Must stay null after a refusal, because the destructor closes any context it finds.
        EXPECT_EQ(d.ctx, nullptr);
        EXPECT_TRUE(Has(d.log, c.message)) << c.name << "\n" << d.log;
    }
}

// ---- fragments ----

// A movie box with "mvex" (and "mehd" when given), an empty track of the
// given header duration, then fragments of 2 s each (two 1000-tick samples).
Bytes Fragmented(int fragments, uint32_t mehd, Bytes *pMoovExtra = nullptr) {
    // All sample tables are emptied, so the boxes are present with a count of 0 and the only
    // samples are those of the fragments.
    TrackSpec t;
    t.timescale = 1000;
    t.tkhdDuration = 500;
    t.stts.clear();
    t.stsc.clear();
    t.sizes.clear();
    t.chunks.clear();
    Bytes mvex = Full("trex", U32(1) + U32(1) + U32(0) + U32(0) + U32(0));
    // Leaving the box out is the case where the total has to be worked out from the fragments.
    if (mehd != 0)
        mvex += Full("mehd", U32(mehd));
    Bytes extra = B("mvex", mvex);
    if (pMoovExtra != nullptr)
        *pMoovExtra = extra;
    // The smaller size of 600 still has to hold the whole movie box; the fragments are appended
    // behind the media box that fills the rest.
    Bytes file = File({t}, 500, 1000, 600, extra);
    for (int i = 0; i < fragments; i++) {
        // Flag 0x000100 says that each sample brings its own duration: two of 1000 ticks. The
        // literal begins with a zero byte, so its length has to be given.
        Bytes trun = B("trun", Bytes(1, 0) + Bytes("\x00\x01\x00", 3) + U32(2) + U32(1000) + U32(1000));
        file += B("moof", Full("mfhd", U32(static_cast<uint32_t>(i + 1))) + B("traf", Full("tfhd", U32(1)) + trun));
        file += B("mdat", Z(16));
    }
    return file;
}

TEST(Mp4Demux, FragmentDurations) {
    {
        Demuxed d(Fragmented(2, 0));
        ASSERT_EQ(d.rc, 0) << d.log;
        EXPECT_TRUE(d.ctx->b_fragmented);
        // The 500 of the track header plus two fragments of 2 * 1000 ticks each.
        EXPECT_EQ(d.ctx->i_overall_duration, 500u + 4000u);
        // No fragment sample is delivered; reads pass the movie time to the
        // movie record's duration, then end.
        int rc = -1;
        std::vector<Frame> f = d.Read(100, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(f.empty());
        for (const Frame &x : f)
            EXPECT_EQ(x.len, 0u) << "no frame handed over";
    }
    {
        Demuxed d(Fragmented(2, 12345));
        ASSERT_EQ(d.rc, 0) << d.log;
        // When the file states the total itself, that number is used and the fragments are not
        // added up.
        EXPECT_EQ(d.ctx->i_overall_duration, 12345u);
    }
}

TEST(Mp4Demux, SmoothStreamUuidWithoutItsBoxFails) {
    const uint8_t uuid[16] = {0xe1, 0xda, 0x72, 0xba, 0x24, 0xd7, 0x43, 0xc3,
                              0xa6, 0xa5, 0x1b, 0x57, 0x59, 0xa1, 0xa9, 0x2c};
    // The id sits at offset 8, right behind a box header, but the box is of type "free". The bytes
    // are enough to have the file treated as a smooth stream, and the search for the matching box
    // then fails.
    Bytes data = B("free", Bytes(reinterpret_cast<const char *>(uuid), 16) + Z(16));
    Demuxed d(data);
    EXPECT_EQ(d.rc, -1);
    EXPECT_TRUE(Has(d.log, "no smoo box found!")) << d.log;
}

// ---- format and codec mapping ----

Bytes Esds(const Bytes &dsi) {
    // Each descriptor is a tag, a length and its content. With two bytes of dsi the decoder part
    // is 1 + 1 + 3 + 8 + 2 + 2 = 17 bytes and the whole one 22. Lengths take a single byte here,
    // so they must stay below 128.
    Bytes dcd = Bytes(1, 0x40) + Bytes(1, 0x15) + Z(3) + Z(8) + Bytes(1, 0x05) +
                Bytes(1, static_cast<char>(dsi.size())) + dsi;
    Bytes es = U16(1) + Bytes(1, 0) + Bytes(1, 0x04) + Bytes(1, static_cast<char>(dcd.size())) + dcd;
    return Full("esds", Bytes(1, 0x03) + Bytes(1, static_cast<char>(es.size())) + es);
}

TEST(Mp4Demux, FormatsOfSampleEntries) {
    // extra is the codec data expected behind the format, empty when the entry has no descriptor.
    // A missing "hvcC" is only reported and the track stays usable, while an "esds" inside "mlaw"
    // turns the codec into "mp4a".
    struct Case {
        const char *name, *entry;
        bool video;
        Bytes children;
        const char *codec;
        Bytes extra;
        const char *message;
    } cases[] = {
        {"avc1 with avcC", "avc1", true, B("avcC", Bytes("\x01\x42\x00\x1e\xff\xe0\x00", 7)), "avc1",
         Bytes("\x01\x42\x00\x1e\xff\xe0\x00", 7), nullptr},
        {"hvc1 without hvcC", "hvc1", true, "", "hevc", "", "missing hvcC"},
        {"hvc1 with hvcC", "hvc1", true, B("hvcC", Bytes(23, '\x01')), "hevc", Bytes(23, '\x01'), nullptr},
        {"mjpa", "mjpa", true, "", "mjpa", "", nullptr},
        {"alaw", "alaw", false, "", "alaw", "", nullptr},
        {"ulaw", "ulaw", false, "", "ulaw", "", nullptr},
        {"mlaw without esds", "mlaw", false, "", "mlaw", "", nullptr},
        {"mlaw with esds", "mlaw", false, Esds("\x14\x08"), "mp4a", "\x14\x08", nullptr},
        {"mp4a with esds", "mp4a", false, Esds("\x14\x08"), "mp4a", "\x14\x08", nullptr},
    };
    for (const Case &c : cases) {
        TrackSpec t;
        t.video = c.video;
        t.entry = c.entry;
        t.entryChildren = c.children;
        Demuxed d(File({t}, 3000));
        ASSERT_EQ(d.rc, 0) << c.name << d.log;
        DemuxTrack *k = d.Track(0);
        ASSERT_TRUE(k != nullptr && k->b_ok) << c.name << d.log;
        // The codec is stored with its first letter in the highest byte, so the bytes are taken
        // out from the top to get readable text.
        char n[5] = {static_cast<char>(k->fmt.i_codec >> 24), static_cast<char>(k->fmt.i_codec >> 16),
                     static_cast<char>(k->fmt.i_codec >> 8), static_cast<char>(k->fmt.i_codec), 0};
        EXPECT_STREQ(n, c.codec) << c.name;
        // Compared by length and not as a C string, since the data contains zero bytes.
        EXPECT_EQ(Bytes(static_cast<const char *>(k->fmt.p_extra), static_cast<size_t>(k->fmt.i_extra)), c.extra)
            << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(d.log, c.message)) << c.name << d.log;
        }
        if (!c.video) {
            // Rate and channels are those of the sample entry, 8000 and 1, for all audio rows.
            EXPECT_EQ(k->fmt.audio.i_rate, 8000u) << c.name;
            EXPECT_EQ(k->fmt.audio.i_channels, 1u) << c.name;
        }
    }
}

// A codec of 0 gives four zero bytes and not an empty string, so callers that expect "no codec"
// have to test for 0 first.
std::string Fourcc(uint32_t c) {
    return {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
}

// Version-2 QuickTime sound fields: the PCM layout lives in the extension.
Bytes LpcmFields(uint32_t channels, uint32_t bits, uint32_t flags, uint32_t bytesPerPacket, uint32_t framesPerPacket = 1) {
    Bytes rate = Bytes("\x40\xe5\x88\x80\x00\x00\x00\x00", 8);  // 44100.0
    // The old fields hold fixed placeholders (3 channels, 16 bits, 0xFFFE, rate 1). The real
    // layout follows behind the 72, and only there do the arguments go in.
    return Z(6) + U16(1) + U16(2) + Z(6) + U16(3) + U16(16) + U16(0xFFFE) + U16(0) + U16(1) + U16(0) + U32(72) +
           rate + U32(channels) + U32(0x7F000000) + U32(bits) + U32(flags) + U32(bytesPerPacket) + U32(framesPerPacket);
}

TEST(Mp4Demux, LinearPcmByBitsAndFlags) {
    // In flags, 1 stands for floating point, 2 for big-endian and 4 for signed: 16 bits with 6 is
    // "s16b", with 4 "s16l" and with 2 "u16b". For 8 bits the byte order makes no difference.
    struct Case {
        uint32_t bits, flags;
        const char *codec;
    } cases[] = {
        {32, 1, "f32l"}, {64, 3, "f64b"}, {32, 5, "f32l"},  // the sign bit does not matter for floats
        {8, 0, "u8  "},  {8, 6, "s8  "},  {16, 4, "s16l"}, {16, 6, "s16b"}, {16, 2, "u16b"},
        {24, 4 | 8, "s24l"}, {32, 6, "s32b"}, {32, 0, "u32l"},
        {12, 4, ""},  // no row: the codec stays unset
    };
    for (const Case &c : cases) {
        TrackSpec a;
        a.video = false;
        a.entry = "lpcm";
        a.timescale = 44100;
        // Two channels of bits / 8 bytes each come to bits / 4 bytes a packet, for instance 4 at
        // 16 bits.
        a.audioFields = LpcmFields(2, c.bits, c.flags, c.bits / 4);
        a.stts = {{30, 1}};
        // The size table says 1 byte per sample, which is not the size of a PCM frame. The lengths
        // checked below follow from the packet fields of the entry instead.
        a.constSize = 1;
        a.sampleCount = 30;
        a.stsc = {{{1, 10, 1}}};
        a.chunks = {1000, 2000, 3000};
        Demuxed d(File({a}, 1000, 1000, 8192));
        ASSERT_EQ(d.rc, 0) << c.codec << d.log;
        DemuxTrack *k = d.Track(0);
        ASSERT_TRUE(k != nullptr && k->b_ok) << c.codec << d.log;
        // An unset codec is compared as an empty string, the value used in the row with 12 bits.
        EXPECT_EQ(k->fmt.i_codec ? Fourcc(k->fmt.i_codec) : "", c.codec) << c.bits << "/" << c.flags;
        EXPECT_EQ(k->fmt.audio.i_channels, 2u);
        EXPECT_EQ(k->fmt.audio.i_rate, 44100u);
        if (k->fmt.i_codec == 0)
            continue;
        EXPECT_EQ(k->fmt.audio.i_bitspersample, c.bits);
        EXPECT_EQ(k->fmt.audio.i_blockalign, c.bits * 2 / 8) << c.codec;
        // Whole packets of one chunk per read.
        std::vector<Frame> f = d.Read();
        ASSERT_EQ(f.size(), 3u) << c.codec << d.log;
        for (size_t i = 0; i < f.size(); i++) {
            // Ten frames a chunk: 40 bytes at 16 bits and 160 at 64 bits.
            EXPECT_EQ(f[i].len, 10 * (c.bits / 4)) << c.codec;
            EXPECT_EQ(f[i].first, a.chunks[i] & 0xFF) << c.codec;
        }
    }
}

TEST(Mp4Demux, LinearPcmReadsWholePackets) {
    TrackSpec a;
    a.video = false;
    a.entry = "lpcm";
    a.timescale = 44100;
    // 2 channels of 16 bits are 4 bytes a frame, and 4 frames make a packet of 16 bytes.
    a.audioFields = LpcmFields(2, 16, 4, 16, 4);  // 4 frames of 4 bytes a packet
    a.stts = {{30, 1}};
    a.constSize = 1;
    a.sampleCount = 30;
    a.stsc = {{{1, 10, 1}}};
    a.chunks = {1000, 2000, 3000};
    Demuxed d(File({a}, 1000, 1000, 8192));
    ASSERT_EQ(d.rc, 0) << d.log;
    std::vector<Frame> f = d.Read(1);
    ASSERT_EQ(f.size(), 1u) << d.log;
    EXPECT_EQ(f[0].len, 2u * 16u) << "10 frames of the chunk hold two whole packets";
    // Two packets of 4 frames were read, so the track stands at sample 8 and the last 2 frames of
    // the chunk did not go into this read.
    EXPECT_EQ(d.Track(0)->i_sample, 8u);
}

Bytes AlacConfig(uint8_t channels, uint32_t rate) {
    // 24 bytes of configuration behind the 12-byte header, 36 in all. Channels and rate are
    // arguments so that they can differ from the mono 8000 of the surrounding sample entry.
    return Full("alac", U32(4096) + Bytes(1, 0) + Bytes(1, 16) + Bytes(1, 40) + Bytes(1, 10) + Bytes(1, 14) +
                            Bytes(1, static_cast<char>(channels)) + U16(255) + U32(0) + U32(0) + U32(rate));
}

TEST(Mp4Demux, EntriesWithoutDescriptor) {
    // Several entry names end up as one codec: "hdv2" and "mx5p" both become "mpgv", and "s263"
    // becomes "h263". A missing "dvc1" or "avcC" is reported, but the track is still accepted. A
    // null message is not checked.
    struct Case {
        const char *entry;
        bool video;
        Bytes children;
        const char *codec, *message;
        int extra;  // expected extra data size, -1: not checked
    } cases[] = {
        {"vc-1", true, "", "vc-1", "missing dvc1", 0},
        {"hdv2", true, "", "mpgv", nullptr, 0},
        {"mx5p", true, "", "mpgv", nullptr, 0},
        {"s263", true, "", "h263", nullptr, 0},
        {"avc1", true, "", "avc1", "missing avcC", 0},
        {"alac", false, AlacConfig(2, 44100), "alac", nullptr, 56},
        {"samr", false, "", "samr", nullptr, 0},
        {"sawb", false, "", "sawb", nullptr, 0},
    };
    for (const Case &c : cases) {
        TrackSpec t;
        t.video = c.video;
        t.entry = c.entry;
        t.entryChildren = c.children;
        Demuxed d(File({t}, 3000));
        ASSERT_EQ(d.rc, 0) << c.entry << d.log;
        DemuxTrack *k = d.Track(0);
        ASSERT_TRUE(k != nullptr && k->b_ok) << c.entry << d.log;
        EXPECT_EQ(Fourcc(k->fmt.i_codec), c.codec) << c.entry;
        // For "alac" this is 56 bytes, more than the 36 of the configuration box alone.
        EXPECT_EQ(k->fmt.i_extra, c.extra) << c.entry;
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(d.log, c.message)) << c.entry << d.log;
        }
        std::string e = c.entry;
        if (e == "alac") {
            // Taken from the configuration box and not from the sample entry, which says 1 channel
            // at 8000.
            EXPECT_EQ(k->fmt.audio.i_channels, 2u);
            EXPECT_EQ(k->fmt.audio.i_rate, 44100u);
        } else if (e == "samr" || e == "sawb") {
            // Every crafted entry says 8000, so the 16000 of "sawb" comes from the codec and not
            // from the file.
            EXPECT_EQ(k->fmt.audio.i_rate, e == "samr" ? 8000u : 16000u);
        }
    }
}

TEST(Mp4Demux, LanguageAndNameOfTheTrack) {
    struct Case {
        uint16_t language;
        Bytes udta;
        const char *lang, *description;
    } cases[] = {
        {0x15C7, B("udta", B("name", "Front door")), "eng", "Front door"},
        {0x55C4, B("udta", B("\xa9nam", U16(4) + U16(0) + "Yard") + B("name", "Gate")), "und", "Gate"},  // last wins
        {0, "", "eng", ""},  // Macintosh code 0
    };
    for (const Case &c : cases) {
        TrackSpec t;
        t.language = c.language;
        // The edts field is only a slot between the track header and "mdia"; here it carries the
        // user data box.
        t.edts = c.udta;
        Demuxed d(File({t}, 3000));
        ASSERT_EQ(d.rc, 0) << d.log;
        const EsFormat &f = d.Track(0)->fmt;
        // The "und" of the table stands for an unset language, so it is compared as an empty
        // string, and a null pointer counts as empty too.
        EXPECT_EQ(f.psz_language ? f.psz_language : "", std::string(c.lang == std::string("und") ? "" : c.lang)) << c.language;
        EXPECT_EQ(f.psz_description ? f.psz_description : "", std::string(c.description));
    }
}

TEST(Mp4Demux, VideoParameters) {
    TrackSpec t;
    t.width = 0;  // taken from the track header
    t.tkhdWidth = 640;
    t.timescale = 90000;
    t.mdhdDuration = 2700000;
    // 750 * 3600 = 2700000 ticks, which is 30 s at 90000 a second and agrees with the media header
    // and the movie duration.
    t.stts = {{750, 3600}};
    t.constSize = 1;
    t.sampleCount = 750;
    t.stsc = {{{1, 750, 1}}};
    Demuxed d(File({t}, 30000, 1000, 4096));
    ASSERT_EQ(d.rc, 0) << d.log;
    DemuxTrack *k = d.Track(0);
    ASSERT_TRUE(k != nullptr && k->b_ok);
    EXPECT_EQ(k->fmt.video.i_width, 640u);
    // 90000 / 3600 comes out in lowest terms as 25 over 1. The same numbers must reach the
    // caller's Mp4DemuxVideoInfo.
    EXPECT_EQ(k->fmt.video.i_frame_rate, 25u);
    EXPECT_EQ(k->fmt.video.i_frame_rate_base, 1u);
    EXPECT_EQ(d.vi.frame_rate, 25u);
    EXPECT_EQ(d.vi.width, 640u);
}

// ---- real files ----

std::string g_dir;

class Mp4DemuxFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/mp4demuxfiles_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        const std::string ff = "cd " + g_dir + " && ffmpeg -nostdin -v error -y ";
        const std::string v = "-f lavfi -i testsrc=size=320x240:rate=25 ";
        // The last three commands write bare streams that rec-tool turns into recordings below, so
        // they have to run before it.
        const char *cmds[] = {
            "-f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -c:a aac h264_aac.mp4",
            "-t 2 -c:v libx265 -x265-params log-level=none:bframes=0 -pix_fmt yuv420p hevc.mp4",
            "-t 2 -c:v mjpeg mjpeg.mov",
            "-f lavfi -i sine=sample_rate=8000 -t 2 -c:v mjpeg -c:a pcm_alaw alaw.mov",
            "-t 2 -c:v libx264 -g 25 -movflags frag_keyframe+empty_moov frag.mp4",
            "-t 4 -c:v libx264 -bf 0 -g 50 -pix_fmt yuv420p -f h264 v.h264",
            "-t 4 -c:v libx265 -x265-params log-level=none:bframes=0 -pix_fmt yuv420p -f hevc v.h265",
            "-t 4 -c:v mjpeg -f mjpeg v.mjpg",
        };
        for (const char *c : cmds)
            ASSERT_EQ(Shell(ff + v + c + " 2>&1"), "") << c;
        const char *audio[] = {
            "-f lavfi -i sine=sample_rate=8000 -t 4 -f alaw a.alaw",
            "-f lavfi -i sine=sample_rate=8000 -t 4 -f mulaw a.ulaw",
            "-f lavfi -i sine=sample_rate=16000 -t 4 -c:a aac -f adts a.aac",
        };
        for (const char *c : audio)
            ASSERT_EQ(Shell(ff + c + " 2>&1"), "") << c;
        const std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool write ";
        const char *rec[] = {
            "--video v.h264 --vcodec h264 --audio a.alaw --acodec alaw rec_h264.mp4",
            "--video v.h265 --vcodec h265 --audio a.ulaw --acodec mulaw rec_h265.mp4",
            "--video v.mjpg --vcodec mjpeg --audio a.aac --acodec aac --rate 16000 rec_mjpeg.mp4",
        };
        // Nothing is compared here; a recording that was not written shows up in the tests that
        // open it.
        for (const char *c : rec)
            Shell("cd " + g_dir + " && " + tool + c);
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + g_dir + "'"); }
    static std::string Tool() { return ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool"; }
    // frag.mp4 is left out because the demuxer refuses it, which has a test of its own.
    static std::vector<std::string> Playable() {
        return {"h264_aac.mp4", "hevc.mp4", "mjpeg.mov", "alaw.mov", "rec_h264.mp4", "rec_h265.mp4",
                "rec_mjpeg.mp4"};
    }
};

TEST_F(Mp4DemuxFiles, FramesAgreeWithFfprobe) {
    // The script gets the path of rec-tool and one file, and does the comparison itself. Its error
    // output is merged in so that it appears in the failure message.
    const std::string check = "/usr/bin/python3 " + ipctest::SourceDir() +
                              "/camera/app/src/modules/record/tests/mp4_demux_check.py " + Tool() + " ";
    for (const std::string &f : Playable()) {
        std::string out = Shell(check + g_dir + "/" + f + " 2>&1");
        // Only the first three characters count; whatever follows "ok " is free text.
        EXPECT_EQ(out.compare(0, 3, "ok "), 0) << f << ": " << out;
    }
}

TEST_F(Mp4DemuxFiles, AnnexBOutputDecodes) {
    const std::pair<const char *, const char *> files[] = {
        {"h264_aac.mp4", "h264"}, {"rec_h264.mp4", "h264"}, {"hevc.mp4", "hevc"}, {"rec_h265.mp4", "hevc"}};
    for (auto &f : files) {
        std::string out = g_dir + "/out_" + f.first;
        // Writes just the video frames to a file without a container.
        Shell(Tool() + " demux " + g_dir + "/" + f.first + " --video-out " + out + " >/dev/null");
        // The input format has to be named, since a bare stream does not say what it is. ffmpeg
        // prints errors only, so an empty output means that every frame was decoded without
        // complaint.
        EXPECT_EQ(Shell(std::string("ffmpeg -nostdin -v error -f ") + f.second + " -i " + out + " -f null - 2>&1"), "")
            << f.first;
    }
}

TEST_F(Mp4DemuxFiles, RecordingsMapToTheirCodecs) {
    // The bar separates two texts that are looked for on their own, so the order of the tracks
    // does not matter. The space after 240 keeps a longer number from matching.
    const std::pair<const char *, const char *> files[] = {
        {"rec_h264.mp4", "video avc1 320 240 |audio alaw 1 16 8000"},
        {"rec_h265.mp4", "video hevc 320 240 |audio ulaw 1 16 8000"},
        {"rec_mjpeg.mp4", "video mjpa 320 240 |audio mp4a 1 16 16000"},
    };
    for (auto &f : files) {
        std::string out = Shell(Tool() + " demux " + g_dir + "/" + f.first + " | grep -E '^(video|audio) '");
        std::string want = f.second;
        EXPECT_TRUE(Has(out, want.substr(0, want.find('|')))) << f.first << "\n" << out;
        EXPECT_TRUE(Has(out, want.substr(want.find('|') + 1))) << f.first << "\n" << out;
    }
    Demuxed d(g_dir + "/rec_mjpeg.mp4", true);
    ASSERT_EQ(d.rc, 0);
    for (uint32_t i = 0; i < d.ctx->i_tracks; i++) {
        const EsFormat &f = d.Track(static_cast<int>(i))->fmt;
        if (f.i_cat == ES_CAT_AUDIO) {
            // The two configuration bytes of the 16000 Hz mono AAC track have to arrive unchanged
            // as extra data.
            EXPECT_EQ(Bytes(static_cast<const char *>(f.p_extra), static_cast<size_t>(f.i_extra)), "\x14\x08");
        }
    }
}

TEST_F(Mp4DemuxFiles, FragmentedFileWithoutDurationIsRefused) {
    Demuxed d(g_dir + "/frag.mp4", true);
    EXPECT_EQ(d.rc, -1);
    // The movie header of such a file gives a duration of 0, and without an "mehd" box there is no
    // total to use in its place.
    EXPECT_TRUE(Has(d.log, "bad timescale 1000 or duration 0")) << d.log;
}

TEST_F(Mp4DemuxFiles, RecordingCutInItsMediaPlaysToTheCut) {
    const std::string f = g_dir + "/rec_h264.mp4", cut = g_dir + "/cut.mp4";
    Demuxed whole(f, true);
    ASSERT_EQ(whole.rc, 0);
    size_t all = whole.Read().size();
    // Halfway between the first and the last chunk: far enough behind the movie box to keep it
    // whole, and early enough to lose part of the media.
    uint64_t at = (whole.ctx->moovfragment.i_chunk_range_min_offset + whole.ctx->moovfragment.i_chunk_range_max_offset) / 2;
    Shell("head -c " + std::to_string(at) + " " + f + " > " + cut);
    Demuxed d(cut, true);
    ASSERT_EQ(d.rc, 0) << d.log;
    size_t n = d.Read().size();
    EXPECT_GT(n, 0u) << "cut at " << at;
    // Fewer frames than the whole file but more than none, so reading went on up to the cut before
    // the track was disabled.
    EXPECT_LT(n, all);
    EXPECT_TRUE(Has(d.log, "will be disabled (eof?)")) << d.log.substr(d.log.size() > 2000 ? d.log.size() - 2000 : 0);
}

TEST_F(Mp4DemuxFiles, CopyBeforeTheFirstFlushIsRefused) {
    const std::string f = g_dir + "/rec_h264.mp4";
    Demuxed whole(f, true);
    ASSERT_EQ(whole.rc, 0);
    // Before its first flush the recording holds its file type box and an
    // unwritten (zero) head where the movie box will go.
    std::string data = ipctest::ReadFile(f).substr(0, whole.ctx->moovfragment.i_chunk_range_min_offset + 4000);
    BoxNode *moov = BoxFindPath(whole.ctx->root, "/moov");
    ASSERT_NE(moov, nullptr);
    // Blanks exactly the bytes of the movie box in a copy of the data; everything before and after
    // it stays.
    std::fill(data.begin() + moov->i_pos, data.begin() + static_cast<long>(moov->i_pos + moov->i_size), '\0');
    Demuxed d(data);
    EXPECT_EQ(d.rc, -1);
    EXPECT_TRUE(Has(d.log, "MP4 demuxer refused (no moov,foov,moof box)")) << d.log;
}

// Every prefix (steps of 7 bytes) opens or fails cleanly; AddressSanitizer
// builds report any overread or leak.
TEST_F(Mp4DemuxFiles, EveryPrefixOpensOrFails) {
    // Recordings have their movie box at the head: their cuts past 40000 bytes
    // only shorten the media.
    for (const char *name : {"alaw.mov", "hevc.mp4", "h264_aac.mp4", "mjpeg.mov", "rec_h264.mp4", "rec_h265.mp4",
                             "rec_mjpeg.mp4"}) {
        std::string data = ipctest::ReadFile(g_dir + "/" + name);
        // Starts-with test: rfind from position 0 can only match at the very beginning of the
        // name.
        size_t limit = std::string(name).rfind("rec_", 0) == 0 ? 40000 : data.size();
        for (size_t n = 0; n < limit && n < data.size(); n += 7) {
            Demuxed d(data.substr(0, n));
            // The limit of 400 frames bounds the time spent on each of the many prefixes.
            if (d.rc == 0)
                d.Read(400);
        }
    }
}

}  // namespace
