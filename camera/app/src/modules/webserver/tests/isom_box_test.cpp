// Box writers one by one: sizes, versions and the sample tables built from a
// small set of queued samples.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

#include "fmp4_test_support.h"

#include <gtest/gtest.h>

using fmp4test::Box;
using fmp4test::MemIo;
using fmp4test::Rb16;
using fmp4test::Rb32;
using fmp4test::Rb64;

namespace {

// Each test builds a track in the fixture's mov_, calls one box writer or a parent such as trak,
// and checks the bytes collected in memory by out_. AddVideo or AddAudio comes first because the
// writers take only the mov_t and find their track through mov_.track; Queue then fills its sample
// list. Walk parses what was written into a box tree and refreshes bytes_, from which field values
// are read. Tests that write several times call out_.Take() in between, so that each walk sees
// just the newest box.
struct SampleSpec {
    uint64_t offset;
    uint32_t bytes;
    int64_t pts;
    int64_t dts;
    int flags;
};

class IsomBoxTest : public ::testing::Test {
protected:
    // Sends the writers' output to out_ and gives the movie a timescale of 1000, so the times in
    // these tests are milliseconds.
    void SetUp() override {
        mov_.io = out_.io();
        mov_.param = &out_;
        mov_.mvhd.timescale = 1000;
        mov_.mvhd.next_track_ID = 1;
    }
    mov_track_t *AddVideo(size_t config_bytes) {
        std::vector<uint8_t> cfg(config_bytes, 0xAB);
        mov_.tracks.emplace_back();
        mov_track_t *t = &mov_.tracks.back();
        EXPECT_EQ(isom_add_video(&mov_, t, ISOM_OBJECT_H264, 640, 360, cfg.data(), cfg.size()), 0);
        // The writers have no track parameter, so the track added last becomes the one they write.
        mov_.track = t;
        return t;
    }
    mov_track_t *AddAudio(uint8_t object, size_t config_bytes, int rate = 16000) {
        std::vector<uint8_t> cfg(config_bytes, 0x12);
        mov_.tracks.emplace_back();
        mov_track_t *t = &mov_.tracks.back();
        EXPECT_EQ(isom_add_audio(&mov_, t, object, 1, 16, rate, cfg.data(), cfg.size()), 0);
        mov_.track = t;
        return t;
    }
    // Needs at least one spec, since samples[0] is read at the end. A failing ASSERT in here
    // leaves only Queue, not the calling test.
    void Queue(mov_track_t *t, const std::vector<SampleSpec> &specs) {
        for (const SampleSpec &s : specs) {
            // Room is reserved before the index moves on, so samples[sample_count] exists when it
            // is filled.
            ASSERT_EQ(isom_track_reserve_sample(t), 0);
            mov_sample_t &m = t->samples[t->sample_count++];
            m.offset = s.offset;
            m.bytes = s.bytes;
            m.pts = s.pts;
            m.dts = s.dts;
            m.flags = s.flags;
            m.sample_description_index = 1;
        }
        t->start_dts = t->samples[0].dts;
    }
    // Everything written so far as one box tree; sizes must all agree.
    Box Walk() {
        // The boxes hold offsets that are looked up in bytes_, so a tree from an earlier Walk no
        // longer fits after the next one.
        bytes_ = out_.bytes;
        std::vector<std::string> errors;
        Box root = fmp4test::WalkFile(bytes_, &errors);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        return root;
    }
    // The offset counts from the start of the box, header included: 8 is the version and flags of
    // a full box, 12 its first field.
    uint32_t U32(const Box *b, size_t off) const { return Rb32(b->at(bytes_, off)); }
    // (count, value) pairs of a run table.
    std::vector<std::pair<uint32_t, uint32_t>> Runs(const Box *b, size_t first = 16) const {
        // By default starts at 16, after header (8), version and flags (4) and entry count (4).
        // The box size ends the loop, not the stored count: a 32-byte box gives the runs at 16 and
        // 24.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (size_t off = first; off + 8 <= b->size; off += 8)
            runs.emplace_back(U32(b, off), U32(b, off + 4));
        return runs;
    }

    MemIo out_;
    mov_t mov_{};
    std::vector<uint8_t> bytes_;
};

// Sizes include the header. The 40 configuration bytes make avcC 8 + 40 = 48; the avc1 entry adds
// 86 bytes to that for 134, and stsd another 16 for 150.
TEST_F(IsomBoxTest, FixedSizeBoxes) {
    mov_track_t *t = AddVideo(40);
    struct Case {
        const char *type;
        size_t (*write)(mov_t *);
        size_t size;
    } cases[] = {
        {"mvhd", isom_write_mvhd, 108}, {"tkhd", isom_write_tkhd, 92}, {"mdhd", isom_write_mdhd, 32},
        {"hdlr", isom_write_hdlr, 45},  {"vmhd", isom_write_vmhd, 20}, {"smhd", isom_write_smhd, 16},
        {"nmhd", isom_write_nmhd, 12},  {"sthd", isom_write_sthd, 12}, {"dinf", isom_write_dinf, 36},
        {"trex", isom_write_trex, 32},  {"avcC", isom_write_avcc, 48}, {"stsd", isom_write_stsd, 150},
    };
    for (const Case &c : cases) {
        // Without this, earlier boxes would still be in the output and the single-child check
        // below would fail.
        out_.Take();
        EXPECT_EQ(c.write(&mov_), c.size) << c.type;
        Box root = Walk();
        ASSERT_EQ(root.children.size(), 1u) << c.type;
        EXPECT_EQ(root.children[0].type, c.type);
        EXPECT_EQ(root.children[0].size, c.size) << c.type;
    }
    // Works only while stsd is the last case, because its output has not been taken yet.
    EXPECT_EQ(Walk().Find("avc1")->size, 134u);  // the visual entry inside the stsd above
    (void)t;
}

TEST_F(IsomBoxTest, MediaHeaderLanguageAndHandlerNames) {
    AddVideo(0);
    isom_write_mdhd(&mov_);
    Box root = Walk();
    // The language is three 5-bit letters counted from 0x60: u is 21, n is 14 and d is 4, so 21 <<
    // 10 | 14 << 5 | 4 is 0x55C4.
    EXPECT_EQ(Rb16(root.Find("mdhd")->at(bytes_, 28)), 0x55C4u);  // "und"
    EXPECT_EQ(U32(root.Find("mdhd"), 20), 1000u);

    // The fixed part of hdlr takes 32 bytes, which leaves 13 for the audio handler's name with its
    // terminating zero and 16 for the subtitle one.
    struct Case {
        uint8_t object;
        size_t size;
    } cases[] = {{ISOM_OBJECT_AAC, 45}, {ISOM_OBJECT_TEXT, 48}};
    for (const Case &c : cases) {
        mov_.tracks.emplace_back();
        mov_track_t *t = &mov_.tracks.back();
        if (c.object == ISOM_OBJECT_TEXT) {
            ASSERT_EQ(isom_add_subtitle(&mov_, t, c.object, nullptr, 0), 0);
        } else {
            ASSERT_EQ(isom_add_audio(&mov_, t, c.object, 2, 16, 44100, nullptr, 0), 0);
        }
        mov_.track = t;
        out_.Take();
        EXPECT_EQ(isom_write_hdlr(&mov_), c.size);
    }
}

TEST_F(IsomBoxTest, TrackWithoutSamplesHasEmptyTablesAndNoOptionalBoxes) {
    AddVideo(40);
    // Both boxes describe samples, so with none queued they return 0 and must not leave even a
    // header behind.
    EXPECT_EQ(isom_write_sidx(&mov_, 0), 0u);
    EXPECT_EQ(isom_write_tfdt(&mov_), 0u);
    EXPECT_TRUE(out_.bytes.empty());
    isom_write_trak(&mov_);
    Box root = Walk();
    struct Expect {
        const char *type;
        size_t size;
    } sizes[] = {{"stts", 16}, {"stss", 16}, {"stsc", 16}, {"stsz", 20}, {"stco", 16}};
    for (const Expect &e : sizes) {
        ASSERT_NE(root.Find(e.type), nullptr) << e.type;
        EXPECT_EQ(root.Find(e.type)->size, e.size) << e.type;
        EXPECT_EQ(U32(root.Find(e.type), 12), 0u) << e.type;  // no entries (stsz: sample size 0)
    }
    EXPECT_EQ(root.Find("ctts"), nullptr);
    EXPECT_EQ(root.Find("edts"), nullptr);
    // Without configuration bytes stbl is 202, minf 8 + 20 + 36 + 202 = 266, mdia 8 + 32 + 45 +
    // 266 = 351 and trak 8 + 92 + 351 = 451. The configuration adds its 40 once, through avcC.
    EXPECT_EQ(root.Find("trak")->size, 451u + 40);
}

TEST_F(IsomBoxTest, SampleTablesFromQueuedSamples) {
    mov_track_t *t = AddVideo(10);
    // Three back-to-back samples, then one after a gap: two chunks. B-frame
    // style reordering gives two composition-offset runs.
    Queue(t, {{1000, 100, 40, 0, MOV_SAMPLE_KEY},
              {1100, 100, 120, 40, 0},
              {1200, 50, 80, 80, 0},
              {5000, 100, 160, 120, MOV_SAMPLE_KEY}});
    // Set by hand, since Queue leaves the track duration alone and the edit list below is expected
    // to carry it.
    t->tkhd.duration = 160;
    isom_write_trak(&mov_);
    Box root = Walk();

    const Box *stts = root.Find("stts");
    EXPECT_EQ(stts->size, 16u + 8 * 2);
    // The steps between decode times 0, 40, 80 and 120 are equal, so they share one run.
    EXPECT_EQ(Runs(stts), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 40}, {1, 1}}));  // the last gets 1

    const Box *ctts = root.Find("ctts");
    ASSERT_NE(ctts, nullptr);
    // Version 1 with no flags, the form in which composition offsets are signed.
    EXPECT_EQ(U32(ctts, 8), 0x01000000u);
    // The values are pts minus dts: 40, 80, 0, 40. No two neighbours are equal, so each sample has
    // its own run.
    EXPECT_EQ(Runs(ctts), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 40}, {1, 80}, {1, 0}, {1, 40}}));

    const Box *stss = root.Find("stss");
    EXPECT_EQ(stss->size, 24u);
    // Sync samples are listed by number counted from one, so the key frames at index 0 and 3
    // appear as 1 and 4.
    EXPECT_EQ(U32(stss, 12), 2u);
    EXPECT_EQ(U32(stss, 16), 1u);
    EXPECT_EQ(U32(stss, 20), 4u);

    const Box *stsc = root.Find("stsc");
    // The third sample ends at 1200 + 50 = 1250 but the fourth starts at 5000, which opens chunk
    // 2. The chunks hold 3 and 1 samples, so each needs its own 12-byte run.
    ASSERT_EQ(U32(stsc, 12), 2u);
    EXPECT_EQ(stsc->size, 16u + 12 * 2);
    EXPECT_EQ(U32(stsc, 16), 1u);  // first chunk
    EXPECT_EQ(U32(stsc, 20), 3u);  // samples per chunk
    EXPECT_EQ(U32(stsc, 24), 1u);  // description index
    EXPECT_EQ(U32(stsc, 28), 2u);
    EXPECT_EQ(U32(stsc, 32), 1u);

    const Box *stsz = root.Find("stsz");
    EXPECT_EQ(stsz->size, 20u + 4 * 4);
    // A common size of 0 says that a size per sample follows from offset 20; the third one is at
    // 20 + 2 * 4 = 28.
    EXPECT_EQ(U32(stsz, 12), 0u);
    EXPECT_EQ(U32(stsz, 16), 4u);
    EXPECT_EQ(U32(stsz, 28), 50u);

    const Box *stco = root.Find("stco");
    EXPECT_EQ(U32(stco, 12), 2u);
    EXPECT_EQ(U32(stco, 16), 1000u);
    EXPECT_EQ(U32(stco, 20), 5000u);

    // The first sample is presented at 40: an empty edit, then the track.
    const Box *elst = root.Find("elst");
    ASSERT_NE(elst, nullptr);
    // Two version 0 entries of 12 bytes after the first 16: duration, media time and rate. Media
    // time 0xFFFFFFFF is -1, which marks the empty edit.
    EXPECT_EQ(elst->size, 40u);
    EXPECT_EQ(U32(elst, 12), 2u);
    EXPECT_EQ(U32(elst, 16), 40u);
    EXPECT_EQ(U32(elst, 20), 0xFFFFFFFFu);
    EXPECT_EQ(U32(elst, 28), 160u);
    EXPECT_EQ(U32(elst, 32), 40u);
    EXPECT_EQ(U32(elst, 36), 0x00010000u);
}

// Equal sizes are stored once with no list after them, pts equal to dts makes ctts needless, and
// offsets 0, 64 and 128 join into a single chunk.
TEST_F(IsomBoxTest, CommonSizeAndNoReorderingKeepTablesShort) {
    mov_track_t *t = AddVideo(10);
    Queue(t, {{0, 64, 0, 0, MOV_SAMPLE_KEY}, {64, 64, 40, 40, 0}, {128, 64, 80, 80, 0}});
    isom_write_stbl(&mov_);
    Box root = Walk();
    EXPECT_EQ(root.Find("stsz")->size, 20u);
    EXPECT_EQ(U32(root.Find("stsz"), 12), 64u);
    EXPECT_EQ(root.Find("ctts"), nullptr);
    EXPECT_EQ(U32(root.Find("stsc"), 12), 1u);
    EXPECT_EQ(U32(root.Find("stco"), 12), 1u);
}

TEST_F(IsomBoxTest, LargeOffsetsAndDurationsWidenTheirBoxes) {
    mov_track_t *t = AddVideo(10);
    Queue(t, {{0x100000000ull, 10, 0, 0, MOV_SAMPLE_KEY}, {0x200000000ull, 10, 40, 40, 0}});
    // The writer takes the number of chunks that isom_build_stco returns. Offsets from 2^32 up do
    // not fit 32 bits, so co64 with 8 bytes per chunk is expected.
    isom_write_stco(&mov_, isom_build_stco(t));
    Box root = Walk();
    const Box *co64 = root.Find("co64");
    ASSERT_NE(co64, nullptr);
    EXPECT_EQ(co64->size, 16u + 8 * 2);
    EXPECT_EQ(Rb64(co64->at(bytes_, 16)), 0x100000000ull);

    // An entry takes 12 bytes in version 0 and 20 in version 1. After the first 16 bytes, one
    // entry gives 28 or 36, and a leading empty edit makes it 40 or 56.
    struct Case {
        int64_t first_pts;
        uint64_t duration;
        size_t size;
        uint8_t version;
    } cases[] = {{0, 100, 28, 0}, {40, 100, 40, 0}, {0, 0x100000000ull, 36, 1}, {40, 0x100000000ull, 56, 1}};
    for (const Case &c : cases) {
        t->samples[0].pts = c.first_pts;
        t->tkhd.duration = c.duration;
        out_.Take();
        EXPECT_EQ(isom_write_elst(&mov_), c.size) << c.first_pts << " " << c.duration;
        // The version byte comes right after the 8-byte header.
        EXPECT_EQ(out_.bytes[8], c.version);
    }
}

// The switch comes at 0x80000000, although an unsigned 32-bit field could hold more: 0x7FFFFFFF
// still gives 12 + 4 = 16 bytes, one more gives 12 + 8 = 20.
TEST_F(IsomBoxTest, DecodeTimeNeedsVersionOneAboveSignedRange) {
    mov_track_t *t = AddVideo(10);
    Queue(t, {{0, 10, 0, 0, MOV_SAMPLE_KEY}});
    struct Case {
        int64_t dts;
        size_t size;
    } cases[] = {{0, 16}, {0x7FFFFFFF, 16}, {0x80000000ll, 20}, {0x123456789ll, 20}};
    for (const Case &c : cases) {
        t->samples[0].dts = c.dts;
        t->start_dts = 0;
        out_.Take();
        EXPECT_EQ(isom_write_tfdt(&mov_), c.size);
        Box root = Walk();
        const Box *tfdt = root.Find("tfdt");
        uint64_t v = c.size == 20 ? Rb64(tfdt->at(bytes_, 12)) : U32(tfdt, 12);
        EXPECT_EQ(v, static_cast<uint64_t>(c.dts));
    }
}

// The ES descriptor's content is 3 bytes of its own, 18 of decoder configuration and 6 of SL: 27.
// A codec configuration adds a 5-byte header and its data, so 2 bytes give 34, and esds is 12 + 5
// + 34 = 51. The audio entry adds 36.
TEST_F(IsomBoxTest, EsdsDescriptorLengths) {
    struct Case {
        uint8_t object;
        size_t config;
        size_t esds;
        size_t entry;
    } cases[] = {{ISOM_OBJECT_AAC, 2, 51, 87}, {ISOM_OBJECT_AAC, 0, 44, 80}, {ISOM_OBJECT_G711A, 0, 0, 36}};
    for (const Case &c : cases) {
        AddAudio(c.object, c.config);
        out_.Take();
        isom_write_stsd(&mov_);
        Box root = Walk();
        EXPECT_EQ(root.Find(c.object == ISOM_OBJECT_AAC ? "mp4a" : "alaw")->size, c.entry);
        const Box *esds = root.Find("esds");
        if (c.esds == 0) {
            EXPECT_EQ(esds, nullptr);
            continue;
        }
        ASSERT_NE(esds, nullptr);
        EXPECT_EQ(esds->size, c.esds);
        const uint8_t *d = esds->at(bytes_, 12);
        EXPECT_EQ(d[0], 3);
        // The length is spread over four bytes with seven bits in each; a set top bit means that
        // another length byte follows.
        EXPECT_EQ((d[1] & 0x7F) << 21 | (d[2] & 0x7F) << 14 | (d[3] & 0x7F) << 7 | d[4],
                  static_cast<int>(c.config ? c.config + 32 : 27));
        EXPECT_EQ(d[1] & 0x80, 0x80);
        EXPECT_EQ(d[8], 4);  // decoder configuration
        EXPECT_EQ(d[13], ISOM_OBJECT_AAC);
        EXPECT_EQ(d[14], (ISOM_STREAM_AUDIO << 2) | 1);
        EXPECT_EQ(bytes_[esds->offset + esds->size - 1], 2);  // SL predefined
    }
}

// The field is 16.16 fixed point, so the rate must fit the upper 16 bits; 96000 needs 17. The
// value is read from the sample entry, without writing a box.
TEST_F(IsomBoxTest, HighSampleRatesAreWrittenAsZero) {
    struct Case {
        int rate;
        uint32_t field;
    } cases[] = {{8000, 8000u << 16}, {48000, 48000u << 16}, {56636, 0}, {96000, 0}};
    for (const Case &c : cases) {
        AddAudio(ISOM_OBJECT_G711U, 0, c.rate);
        EXPECT_EQ(mov_.track->stsd.current->samplerate, c.field) << c.rate;
    }
}

// Not a round trip: avc3 and hev1 are understood when read, but their objects map back to avc1 and
// hvc1. Unmapped values give 0 both ways.
TEST_F(IsomBoxTest, TagsOfObjectTypes) {
    EXPECT_EQ(isom_object_to_tag(ISOM_OBJECT_H264), ISOM_TAG('a', 'v', 'c', '1'));
    EXPECT_EQ(isom_object_to_tag(ISOM_OBJECT_HEVC), ISOM_TAG('h', 'v', 'c', '1'));
    EXPECT_EQ(isom_object_to_tag(ISOM_OBJECT_JPEG), 0u);
    EXPECT_EQ(isom_tag_to_object(ISOM_TAG('a', 'v', 'c', '3')), ISOM_OBJECT_H264);
    EXPECT_EQ(isom_tag_to_object(ISOM_TAG('h', 'e', 'v', '1')), ISOM_OBJECT_HEVC);
    EXPECT_EQ(isom_tag_to_object(ISOM_TAG('c', '6', '0', '8')), ISOM_OBJECT_TEXT);
    EXPECT_EQ(isom_tag_to_object(ISOM_TAG('j', 'p', 'e', 'g')), 0);
}

// The other tests trust the walker to notice bad sizes, so it is tested too. Bytes 3 and 11 are
// the low bytes of the two sizes: moov is made too short for its child, longer than the data and
// smaller than a header, then mvhd one byte short and one too long for moov.
TEST(BoxWalker, FindsEverySizeThatDisagrees) {
    // moov { mvhd(16) } with each size in turn made wrong.
    std::vector<uint8_t> good = {0,   0,   0,   24,  'm', 'o', 'o', 'v', 0, 0, 0, 16,
                                 'm', 'v', 'h', 'd', 0,   0,   0,   0,   0, 0, 0, 0};
    std::vector<std::string> errors;
    fmp4test::WalkFile(good, &errors);
    EXPECT_TRUE(errors.empty());
    struct Case {
        size_t at;
        uint8_t size;
    } cases[] = {{3, 23}, {3, 25}, {3, 7}, {11, 15}, {11, 17}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.size;
        errors.clear();
        fmp4test::WalkFile(bad, &errors);
        EXPECT_FALSE(errors.empty()) << "byte " << c.at << " = " << int(c.size);
    }
}

}  // namespace
