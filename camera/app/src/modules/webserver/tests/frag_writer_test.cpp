// Fragment writer: what each write emits, box by box, checked with the box walker.
#include "fmp4/frag-writer.h"
#include "fmp4/isom-object.h"

#include "fmp4_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using fmp4test::Box;
using fmp4test::MemIo;
using fmp4test::Rb16;
using fmp4test::Rb32;
using fmp4test::Rb64;

namespace {

// Byte i is seed + 7 * i modulo 256, so Pattern(3, 0x11) is 0x11, 0x18, 0x1F. As 7 is odd, no
// value repeats within 256 bytes, and a payload shifted by a few bytes does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class FragWriterTest : public ::testing::Test {
protected:
    // The writer gets the addresses of io_ and out_, both members, so they stay valid until
    // TearDown destroys it. The ASSERT leaves only this function, not the test that called it.
    void Open(int flags = FRAG_WRITER_SEGMENT) {
        io_ = out_.io();
        writer_ = frag_writer_create(&io_, &out_, flags);
        ASSERT_NE(writer_, nullptr);
    }
    // Runs before the members are destroyed, so the writer goes first and its output after. A test
    // that destroys the writer itself must set writer_ to null to avoid a second release.
    void TearDown() override { frag_writer_destroy(writer_); }

    // Returns the track index. The configuration vector is gone on return, yet its bytes are
    // expected in the avcC box written later, so the writer must not depend on the caller's
    // buffer.
    int AddVideo(size_t config_bytes = 40) {
        std::vector<uint8_t> cfg = Pattern(config_bytes, 0x11);
        return frag_writer_add_video(writer_, ISOM_OBJECT_H264, 320, 240, cfg.data(), cfg.size());
    }
    // Four arguments mean equal presentation and decode times. The last one is the flags value,
    // with 1 marking a key frame; a fifth argument selects the overload with a separate decode
    // time.
    int Write(int track, const std::vector<uint8_t> &s, int64_t pts, int flags) {
        return frag_writer_write(writer_, track, s.data(), s.size(), pts, pts, flags);
    }
    int Write(int track, const std::vector<uint8_t> &s, int64_t pts, int64_t dts, int flags) {
        return frag_writer_write(writer_, track, s.data(), s.size(), pts, dts, flags);
    }
    // Walks what was written since the last call; no size may be off.
    Box Walk() {
        // Take empties the output and puts its position back to 0, so box offsets count from the
        // start of this batch. Boxes from an earlier Walk no longer match bytes_ afterwards.
        bytes_ = out_.Take();
        std::vector<std::string> errors;
        Box root = fmp4test::WalkFile(bytes_, &errors);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        return root;
    }
    // The offset counts from the box's size field: 8 is the first word behind size and type, which
    // in a full box holds version and flags.
    uint32_t U32(const Box *b, size_t off) const { return Rb32(b->at(bytes_, off)); }

    MemIo out_;
    isom_io io_{};
    frag_writer_t *writer_ = nullptr;
    std::vector<uint8_t> bytes_;
};

TEST_F(FragWriterTest, FirstSampleWaitsSecondEmitsInitSegmentAndFragment) {
    Open();
    ASSERT_EQ(AddVideo(40), 0);
    std::vector<uint8_t> first = Pattern(1000, 1), second = Pattern(500, 2);
    // Presented 80 ms after decoding, as behind a B-frame.
    ASSERT_EQ(Write(0, first, 2080, 2000, 1), 0);
    EXPECT_TRUE(out_.bytes.empty());
    ASSERT_EQ(Write(0, second, 2120, 2040, 0), 0);

    Box root = Walk();
    ASSERT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
    // The length of the avcC payload. It enters the size of each box around it, so moov is 607 +
    // 40 = 647 bytes here.
    const size_t N = 40;
    // The sizes add up from the inside: traf is 8 + 32 + 16 + 28 = 84, moof 8 + 16 + 84 = 108, and
    // moov 8 + 108 + (451 + N) + 40 = 607 + N. When one box changes, its parents must change with
    // it.
    struct Expect {
        const char *type;
        size_t size;
    } sizes[] = {{"ftyp", 40},      {"moov", 607 + N}, {"mvhd", 108},        {"trak", 451 + N},
                 {"tkhd", 92},      {"mdia", 351 + N}, {"mdhd", 32},         {"hdlr", 45},
                 {"minf", 266 + N}, {"vmhd", 20},      {"dinf", 36},         {"dref", 28},
                 {"stbl", 202 + N}, {"stsd", 110 + N}, {"avc1", 86 + 8 + N}, {"avcC", 8 + N},
                 {"stts", 16},      {"stss", 16},      {"stsc", 16},         {"stsz", 20},
                 {"stco", 16},      {"mvex", 40},      {"trex", 32},         {"styp", 40},
                 {"sidx", 52},      {"moof", 108},     {"mfhd", 16},         {"traf", 84},
                 {"tfhd", 32},      {"tfdt", 16},      {"trun", 28},         {"mdat", 1008}};
    for (const Expect &e : sizes) {
        const Box *b = root.Find(e.type);
        ASSERT_NE(b, nullptr) << e.type;
        EXPECT_EQ(b->size, e.size) << e.type;
    }
    // Segment brands in ftyp and styp alike.
    for (const char *t : {"ftyp", "styp"}) {
        const Box *b = root.Find(t);
        EXPECT_EQ(fmp4test::Fourcc(U32(b, 8)), "msdh");
        EXPECT_EQ(U32(b, 12), 0u);
        std::string brands;
        // Compatible brands start behind size, type, major brand and minor version; (40 - 16) / 4
        // gives the six of them.
        for (size_t off = 16; off < b->size; off += 4)
            brands += fmp4test::Fourcc(U32(b, off)) + " ";
        EXPECT_EQ(brands, "isom mp42 msdh msix iso5 iso6 ");
    }
    // The handler name follows 32 bytes of header and fixed fields and ends with a zero byte: 32 +
    // 12 + 1 is the box size 45.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(root.Find("hdlr")->at(bytes_, 32))), "VideoHandler");
    // Track width and height are 16.16 fixed point, hence the shift; the avc1 entry below holds
    // them as plain 16-bit integers.
    EXPECT_EQ(U32(root.Find("tkhd"), 84), 320u << 16);
    EXPECT_EQ(U32(root.Find("tkhd"), 88), 240u << 16);
    EXPECT_EQ(Rb16(root.Find("avc1")->at(bytes_, 32)), 320u);
    EXPECT_EQ(Rb16(root.Find("avc1")->at(bytes_, 34)), 240u);
    EXPECT_EQ(std::vector<uint8_t>(root.Find("avcC")->at(bytes_, 8), root.Find("avcC")->at(bytes_, 8 + N)),
              Pattern(N, 0x11));

    const Box *sidx = root.Find("sidx");
    EXPECT_EQ(U32(sidx, 8), 0x01000000u);        // version 1
    EXPECT_EQ(U32(sidx, 12), 1u);                // reference ID
    EXPECT_EQ(U32(sidx, 16), 1000u);             // timescale
    EXPECT_EQ(Rb64(sidx->at(bytes_, 20)), 80u);  // presentation time since the first decode time
    EXPECT_EQ(Rb64(sidx->at(bytes_, 28)), 0u);
    EXPECT_EQ(U32(sidx, 36), 1u);  // reserved, one reference
    // The referenced size covers the moof, the mdat header and the payload: 1116 bytes.
    EXPECT_EQ(U32(sidx, 40), 108u + 8 + 1000);
    EXPECT_EQ(U32(sidx, 44), 40u);  // subsegment duration: up to the next sample
    EXPECT_EQ(U32(sidx, 48), 0x81000000u);

    EXPECT_EQ(U32(root.Find("mfhd"), 12), 1u);
    const Box *tfhd = root.Find("tfhd");
    // The flags are 0x20000 for offsets based on the moof, plus 0x02, 0x08, 0x10 and 0x20 for the
    // sample description index and the default duration, size and flags. They announce the four
    // words behind the track ID, which fixes their offsets below.
    EXPECT_EQ(U32(tfhd, 8), 0x2003Au);
    EXPECT_EQ(U32(tfhd, 12), 1u);     // track ID
    EXPECT_EQ(U32(tfhd, 16), 1u);     // sample description index
    EXPECT_EQ(U32(tfhd, 20), 40u);    // default duration: the next sample's decode time minus its own
    EXPECT_EQ(U32(tfhd, 24), 1000u);  // default size
    // The default describes a sample that depends on others and is not a sync sample. A key frame
    // overrides it with the first-sample flags in trun.
    EXPECT_EQ(U32(tfhd, 28), 0x01010000u);
    EXPECT_EQ(U32(root.Find("tfdt"), 12), 0u);
    const Box *trun = root.Find("trun");
    // Version 1 allows signed composition offsets. The flags 0x805 announce a data offset (0x001),
    // first-sample flags (0x004) and per-sample composition offsets (0x800), in that order from
    // byte 16.
    EXPECT_EQ(U32(trun, 8), 0x01000805u);
    EXPECT_EQ(U32(trun, 12), 1u);
    EXPECT_EQ(U32(trun, 16), 108u + 8);  // data offset: behind the mdat header
    EXPECT_EQ(U32(trun, 20), 0x02000000u);
    EXPECT_EQ(U32(trun, 24), 80u);  // composition offset pts - dts
    const Box *mdat = root.Find("mdat");
    EXPECT_EQ(std::vector<uint8_t>(mdat->at(bytes_, 8), mdat->at(bytes_, mdat->size)), first);

    // Later fragments: no initialisation segment, next sequence number, the
    // decode time since the first sample.
    ASSERT_EQ(Write(0, Pattern(10, 3), 2160, 2080, 0), 0);
    root = Walk();
    ASSERT_EQ(fmp4test::TopLevelTypes(root), (std::vector<std::string>{"styp", "sidx", "moof", "mdat"}));
    // Four bytes less than before: the sample is no key frame, so trun has no first-sample flags,
    // and the composition offset moves from byte 24 to byte 20.
    EXPECT_EQ(root.Find("moof")->size, 104u);
    EXPECT_EQ(U32(root.Find("mfhd"), 12), 2u);
    EXPECT_EQ(U32(root.Find("tfdt"), 12), 40u);
    EXPECT_EQ(U32(root.Find("trun"), 8), 0x01000801u);
    EXPECT_EQ(U32(root.Find("trun"), 16), 104u + 8);
    EXPECT_EQ(U32(root.Find("trun"), 20), 80u);
    // Both times are relative to the first decode time 2000: 2040 gives 40 in tfdt, 2120 gives 120
    // here.
    EXPECT_EQ(Rb64(root.Find("sidx")->at(bytes_, 20)), 120u);
    EXPECT_EQ(U32(root.Find("sidx"), 40), 104u + 8 + 500);
    EXPECT_EQ(root.Find("mdat")->size, 508u);

    ASSERT_EQ(Write(0, Pattern(10, 4), 2200, 2120, 0), 0);
    root = Walk();
    EXPECT_EQ(U32(root.Find("tfdt"), 12), 80u);
    EXPECT_EQ(U32(root.Find("mfhd"), 12), 3u);
}

TEST_F(FragWriterTest, MoofIsWrittenTwiceInPlace) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(Write(0, Pattern(100, 1), 1500, 1), 0);
    // The counter is not reset by Take, so it is read right before the write that emits the
    // fragment.
    int seeks = out_.seeks;
    ASSERT_EQ(Write(0, Pattern(100, 2), 1540, 1), 0);
    Box root = Walk();
    // Seeks: moov and its containers, the moof's second pass, the sidx patch.
    EXPECT_GT(out_.seeks, seeks);
    const Box *moof = root.Find("moof");
    ASSERT_NE(moof, nullptr);
    // The trun data offset counts from the start of the moof and depends on the moof's final size,
    // which is known only once the box has been laid out. That is the reason for the second pass.
    EXPECT_EQ(U32(root.Find("trun"), 16), moof->size + 8);
    // The second pass must replace the first one's bytes; had it been appended, the mdat would
    // start further back.
    EXPECT_EQ(moof->offset + moof->size, root.Find("mdat")->offset);
}

TEST_F(FragWriterTest, EqualPresentationAndDecodeTimesNeedNoCompositionOffset) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(Write(0, Pattern(10, 1), 1000, 1), 0);
    ASSERT_EQ(Write(0, Pattern(10, 2), 1040, 0), 0);
    Box root = Walk();
    // 0x805 without 0x800: the data offset and the key frame's first-sample flags remain, so trun
    // and moof are each four bytes shorter than with a composition offset.
    EXPECT_EQ(U32(root.Find("trun"), 8), 0x01000005u);
    EXPECT_EQ(root.Find("trun")->size, 24u);
    EXPECT_EQ(root.Find("moof")->size, 104u);
}

TEST_F(FragWriterTest, AudioQueuedBetweenVideoSamplesJoinsTheNextFragment) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    // The AAC configuration encodes the same stereo and 48000 Hz that the call passes as
    // arguments.
    const uint8_t asc[2] = {0x11, 0x90};
    ASSERT_EQ(frag_writer_add_audio(writer_, ISOM_OBJECT_AAC, 2, 16, 48000, asc, sizeof asc), 1);
    std::vector<uint8_t> v1 = Pattern(300, 1), a1 = Pattern(20, 2), a2 = Pattern(30, 3);
    ASSERT_EQ(Write(0, v1, 1100, 1), 0);
    ASSERT_EQ(Write(1, a1, 1100, 1), 0);
    ASSERT_EQ(Write(1, a2, 1121, 1), 0);
    EXPECT_TRUE(out_.bytes.empty());
    // Only this video sample releases the fragment; the two audio samples before it just joined
    // the queue. It stays queued itself, so its 200 bytes appear in none of the sizes below.
    ASSERT_EQ(Write(0, Pattern(200, 4), 1140, 0), 0);

    Box root = Walk();
    ASSERT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "sidx", "moof", "mdat"}));
    EXPECT_EQ(root.All("trak").size(), 2u);
    EXPECT_EQ(root.All("trex").size(), 2u);
    ASSERT_NE(root.Find("esds"), nullptr);
    EXPECT_EQ(root.Find("esds")->size, 51u);
    EXPECT_EQ(root.Find("mp4a")->size, 36u + 51);

    std::vector<const Box *> sidx = root.All("sidx");
    const Box *moof = root.Find("moof");
    const Box *mdat = root.Find("mdat");
    // The mdat holds 300 + 20 + 30 = 350 payload bytes. Both index boxes refer to the same moof
    // and mdat, so they carry the same size.
    uint32_t referenced = static_cast<uint32_t>(moof->size + 8 + 350);
    // The distance counts from the end of the sidx itself. The second sidx, 52 bytes long, lies
    // between the first one and the moof, while the second has nothing in between.
    EXPECT_EQ(Rb64(sidx[0]->at(bytes_, 28)), 52u);  // across the second sidx to the moof
    EXPECT_EQ(Rb64(sidx[1]->at(bytes_, 28)), 0u);
    EXPECT_EQ(U32(sidx[0], 40), referenced);
    EXPECT_EQ(U32(sidx[1], 40), referenced);
    EXPECT_EQ(U32(sidx[1], 12), 2u);

    std::vector<const Box *> trafs = root.All("traf");
    ASSERT_EQ(trafs.size(), 2u);
    const Box *vtrun = trafs[0]->Find("trun");
    const Box *atrun = trafs[1]->Find("trun");
    EXPECT_EQ(U32(vtrun, 16), moof->size + 8);
    EXPECT_EQ(U32(atrun, 12), 2u);
    // Each track's samples lie together in the mdat, so the audio run starts behind the 300 video
    // bytes.
    EXPECT_EQ(U32(atrun, 16), moof->size + 8 + 300);
    EXPECT_EQ(U32(trafs[1]->Find("tfhd"), 28), 0x02000000u);  // audio default flags
    // Audio samples of different sizes and equal durations: per-sample sizes only.
    EXPECT_EQ(U32(atrun, 8) & 0xFFF, 0x205u);
    // 1121 - 1100 is 21. The second audio sample has no successor to measure against, and as trun
    // lists no durations, it takes this default too.
    EXPECT_EQ(U32(trafs[1]->Find("tfhd"), 20), 21u);  // default duration
    EXPECT_EQ(U32(atrun, 24), 20u);
    EXPECT_EQ(U32(atrun, 28), 30u);

    std::vector<uint8_t> payload(mdat->at(bytes_, 8), mdat->at(bytes_, mdat->size));
    // The payload order is by track, not by time: all the video first, then the audio samples in
    // the order they were written.
    std::vector<uint8_t> expected = v1;
    expected.insert(expected.end(), a1.begin(), a1.end());
    expected.insert(expected.end(), a2.begin(), a2.end());
    EXPECT_EQ(payload, expected);
}

TEST_F(FragWriterTest, TrackWithoutSamplesWritesNoSidxAndLeavesEarlierBytesAlone) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(frag_writer_add_audio(writer_, ISOM_OBJECT_G711A, 1, 16, 8000, nullptr, 0), 1);
    ASSERT_EQ(Write(0, Pattern(100, 1), 1100, 1), 0);
    ASSERT_EQ(Write(0, Pattern(100, 2), 1140, 0), 0);
    // The idle audio track is still described in moov, but adds neither a traf nor a sidx to the
    // fragment.
    Box root = Walk();
    ASSERT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
    const Box *sidx = root.Find("sidx");
    EXPECT_EQ(Rb64(sidx->at(bytes_, 28)), 0u);  // the moof follows at once
    EXPECT_EQ(U32(sidx, 40), root.Find("moof")->size + 8 + 100);
    // Offset 36 is the sixth and last brand. The styp lies right before the sidx, so a sidx patch
    // aimed at a box that was not written could end up in these earlier bytes.
    EXPECT_EQ(fmp4test::Fourcc(U32(root.Find("styp"), 16 + 20)), "iso6");  // styp untouched by the patch
    EXPECT_EQ(root.All("traf").size(), 1u);
    EXPECT_EQ(root.Find("alaw")->size, 36u);
}

TEST_F(FragWriterTest, AudioOnlyEmitsNothingUntilSaved) {
    Open();
    ASSERT_EQ(frag_writer_add_audio(writer_, ISOM_OBJECT_G711U, 1, 16, 8000, nullptr, 0), 0);
    // Only samples of a video track release a fragment, so all five packets pile up however many
    // follow. 160 bytes are 20 ms of G.711 at 8000 Hz, one byte per sample.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(Write(0, Pattern(160, static_cast<uint8_t>(i)), 1000 + 20 * i, 1), 0);
    EXPECT_TRUE(out_.bytes.empty());
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    Box root = Walk();
    // Triggered by an audio track: no styp.
    ASSERT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "sidx", "moof", "mdat"}));
    // All queued packets share one run: five samples and 8 + 800 bytes of mdat.
    EXPECT_EQ(U32(root.Find("trun"), 12), 5u);
    EXPECT_EQ(root.Find("mdat")->size, 8u + 5 * 160);
    EXPECT_NE(root.Find("smhd"), nullptr);
}

TEST_F(FragWriterTest, SaveWritesTheLastSampleAndRestartsWithInitSegment) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(Write(0, Pattern(100, 1), 1100, 1), 0);
    ASSERT_EQ(Write(0, Pattern(60, 2), 1140, 0), 0);
    // The second sample has no follower that would release it; saving writes it as a fragment of
    // its own. The mdat of 8 + 60 = 68 bytes shows that it is this sample.
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    Box root = Walk();
    EXPECT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat", "styp", "sidx",
                                        "moof", "mdat"}));
    EXPECT_EQ(root.All("mdat")[1]->size, 68u);
    // Nothing pending: saving again writes nothing.
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    EXPECT_TRUE(out_.bytes.empty());

    // After a save the writer starts over, so the next fragment brings ftyp and moov again and a
    // reader can begin at this point.
    ASSERT_EQ(Write(0, Pattern(100, 3), 1180, 1), 0);
    ASSERT_EQ(Write(0, Pattern(100, 4), 1220, 0), 0);
    root = Walk();
    EXPECT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
    // The two fragments before the save took 1 and 2; neither the save nor the new initialisation
    // segment sets the counter back.
    EXPECT_EQ(U32(root.Find("mfhd"), 12), 3u);  // sequence numbers go on
}

TEST_F(FragWriterTest, FileModeHasItsBrandsNoSegmentBoxesAndEndsWithMfra) {
    // Flags without FRAG_WRITER_SEGMENT select file mode: styp and sidx are left out, and saving
    // appends the mfra index.
    Open(0);
    ASSERT_EQ(AddVideo(), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Write(0, Pattern(50, static_cast<uint8_t>(i)), 1000 + 40 * i, i == 0), 0);
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    Box root = Walk();
    ASSERT_EQ(fmp4test::TopLevelTypes(root), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat", "moof",
                                                                       "mdat", "moof", "mdat", "mfra"}));
    const Box *ftyp = root.Find("ftyp");
    // 16 bytes of header, major brand and version plus four compatible brands; the one at offset
    // 28 is the last.
    EXPECT_EQ(ftyp->size, 32u);
    EXPECT_EQ(fmp4test::Fourcc(U32(ftyp, 8)), "isom");
    EXPECT_EQ(U32(ftyp, 12), 1u);
    EXPECT_EQ(fmp4test::Fourcc(U32(ftyp, 28)), "dash");

    const Box *tfra = root.Find("tfra");
    ASSERT_EQ(U32(tfra, 20), 3u);
    // Each entry takes 19 bytes: 8 for the time, 8 for the moof offset and one each for the traf,
    // trun and sample numbers. There is an entry for each of the three fragments, not just for the
    // one with the key flag.
    EXPECT_EQ(tfra->size, 24u + 19 * 3);
    std::vector<const Box *> moofs = root.All("moof");
    for (size_t i = 0; i < 3; i++) {
        const uint8_t *entry = tfra->at(bytes_, 24 + 19 * i);
        // These times are the ones passed in, 1000, 1040 and 1080, and not relative to the first
        // sample like the segment mode tfdt values checked above.
        EXPECT_EQ(Rb64(entry), 1000u + 40 * i);  // decode time of the fragment's first sample
        EXPECT_EQ(Rb64(entry + 8), moofs[i]->offset);
        EXPECT_EQ(entry[16], 1);
    }
    const Box *mfra = root.Find("mfra");
    const Box *mfro = root.Find("mfro");
    // The mfro is the last 16 bytes of the file and repeats the size of mfra, so a reader can find
    // the index by starting from the end.
    EXPECT_EQ(U32(mfro, 12), mfra->size);
    EXPECT_EQ(mfro->offset + 16, bytes_.size());

    // The index restarts with the next segment.
    ASSERT_EQ(Write(0, Pattern(50, 9), 1200, 1), 0);
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    root = Walk();
    // One sample was written since the save, so a single entry shows that the three earlier ones
    // were dropped.
    EXPECT_EQ(U32(root.Find("tfra"), 20), 1u);
}

TEST_F(FragWriterTest, InitSegmentWritesFtypAndMoovOnce) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    // The explicit call writes ftyp and moov before any sample exists. The fragment released below
    // must see that this is done and not write them again.
    ASSERT_EQ(frag_writer_init_segment(writer_), 0);
    ASSERT_EQ(Write(0, Pattern(10, 1), 1100, 1), 0);
    ASSERT_EQ(Write(0, Pattern(10, 1), 1140, 1), 0);
    Box root = Walk();
    EXPECT_EQ(fmp4test::TopLevelTypes(root),
              (std::vector<std::string>{"ftyp", "moov", "styp", "sidx", "moof", "mdat"}));
}

TEST_F(FragWriterTest, ZeroByteSampleStillCountsInTrun) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    // The empty sample is queued like any other. The next write would normally release it, but
    // without payload bytes nothing goes out, and both samples leave together on the third write.
    ASSERT_EQ(Write(0, {}, 1100, 1), 0);
    ASSERT_EQ(Write(0, Pattern(100, 1), 1140, 0), 0);
    EXPECT_TRUE(out_.bytes.empty());  // nothing to put in an mdat yet
    ASSERT_EQ(Write(0, Pattern(100, 2), 1180, 0), 0);
    Box root = Walk();
    const Box *trun = root.Find("trun");
    ASSERT_EQ(U32(trun, 12), 2u);
    // The sizes 0 and 100 differ, so trun needs per-sample sizes (0x200) instead of the tfhd
    // default. Both durations are 40 and stay in the default.
    EXPECT_EQ(U32(trun, 8) & 0xFFF, 0x205u);
    EXPECT_EQ(U32(trun, 24), 0u);    // first size
    EXPECT_EQ(U32(trun, 28), 100u);  // second size
    EXPECT_EQ(root.Find("mdat")->size, 108u);
}

TEST_F(FragWriterTest, DestroyDropsQueuedSamples) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(Write(0, Pattern(100, 1), 1100, 1), 0);
    frag_writer_destroy(writer_);
    // TearDown destroys writer_ as well, so the pointer must be cleared here.
    writer_ = nullptr;
    EXPECT_TRUE(out_.bytes.empty());
}

TEST_F(FragWriterTest, RefusesBadTracksAndSamples) {
    Open();
    EXPECT_EQ(frag_writer_add_video(writer_, ISOM_OBJECT_JPEG, 320, 240, "null", 4), -1);
    ASSERT_EQ(AddVideo(), 0);  // the refused track took no index or ID
    std::vector<uint8_t> s = Pattern(10, 1);
    // One track exists, with index 0, so -1 and 1 lie directly on either side of the valid range
    // and 99 far outside.
    for (int track : {-1, 1, 99})
        EXPECT_EQ(Write(track, s, 1000, 1), FRAG_WRITER_ENOENT) << track;
    // A null pointer is refused together with a nonzero size; a sample of zero bytes is accepted,
    // as the zero-byte test shows.
    EXPECT_EQ(frag_writer_write(writer_, 0, nullptr, 10, 1000, 1000, 1), FRAG_WRITER_EINVAL);
    ASSERT_EQ(Write(0, s, 1100, 1), 0);
    ASSERT_EQ(frag_writer_save_segment(writer_), 0);
    Box root = Walk();
    EXPECT_EQ(U32(root.Find("tkhd"), 20), 1u);   // track ID
    // The only track has ID 1, so the next free one is 2. A refused track that had used up an ID
    // would show as 3.
    EXPECT_EQ(U32(root.Find("mvhd"), 104), 2u);  // next track ID
}

TEST_F(FragWriterTest, IoErrorIsReportedBySaveOnce) {
    Open();
    ASSERT_EQ(AddVideo(), 0);
    ASSERT_EQ(Write(0, Pattern(10, 1), 1100, 1), 0);
    // Nothing has been emitted yet, so the write count is still 0: three writes succeed, and from
    // the fourth on each returns -5, because a failed write does not advance the count.
    out_.fail_from_write = 3;
    ASSERT_EQ(Write(0, Pattern(10, 2), 1140, 1), 0);  // writing goes on regardless
    out_.fail_from_write = -1;
    // The output works again by now, so the -5 is the error remembered from the write above.
    // Reporting it also clears it: the next save, with only good writes before it, returns 0.
    EXPECT_EQ(frag_writer_save_segment(writer_), -5);
    ASSERT_EQ(Write(0, Pattern(10, 3), 1180, 1), 0);
    ASSERT_EQ(Write(0, Pattern(10, 4), 1220, 1), 0);
    EXPECT_EQ(frag_writer_save_segment(writer_), 0);
}

TEST(FragWriterCreate, NeedsWriteSeekAndTell) {
    MemIo out;
    isom_io io = out.io();
    // The moof's second pass and the sidx patch need to go back in the output, so a table without
    // seek is refused at creation, not at the first fragment.
    io.seek = nullptr;
    EXPECT_EQ(frag_writer_create(&io, &out, FRAG_WRITER_SEGMENT), nullptr);
    EXPECT_EQ(frag_writer_create(nullptr, &out, FRAG_WRITER_SEGMENT), nullptr);
}

}  // namespace

namespace {

// The I/O sees the payload write come from the sample buffer itself, and
// the room kept in front of it is never touched by the writer; the bytes
// are those of a writer without room.
struct PointerIo : MemIo {
    // The source address of each write in order. The addresses are only compared, so it does not
    // matter if a buffer has been reused since.
    std::vector<const void *> from;
    // Hides MemIo::Write without overriding it, so the inherited io() would still hand out the
    // plain version and the test builds its table by hand. MemIo::Write casts the same untyped
    // pointer to its own type, which requires MemIo to stay at the very start of PointerIo.
    static int Write(void *param, const void *data, uint64_t n) {
        static_cast<PointerIo *>(param)->from.push_back(data);
        return MemIo::Write(param, data, n);
    }
};

TEST(FragWriterHeadroom, PayloadIsWrittenFromTheSampleBufferAndTheRoomStaysUntouched) {
    PointerIo room_out, plain_out;
    isom_io room_io{nullptr, PointerIo::Write, MemIo::Seek, MemIo::Tell};
    isom_io plain_io = plain_out.io();
    frag_writer_t *room = frag_writer_create(&room_io, &room_out, FRAG_WRITER_SEGMENT);
    frag_writer_t *plain = frag_writer_create(&plain_io, &plain_out, FRAG_WRITER_SEGMENT);
    ASSERT_NE(room, nullptr);
    ASSERT_NE(plain, nullptr);
    // The headroom has to be set before the first sample buffer is requested; the end of the test
    // checks that a later change is refused.
    ASSERT_EQ(frag_writer_set_headroom(room, 48), 0);
    const std::vector<uint8_t> cfg = Pattern(40, 0x11);
    ASSERT_EQ(frag_writer_add_video(room, ISOM_OBJECT_H264, 320, 240, cfg.data(), cfg.size()), 0);
    ASSERT_EQ(frag_writer_add_video(plain, ISOM_OBJECT_H264, 320, 240, cfg.data(), cfg.size()), 0);
    // Sizes that make the writer take a new buffer, reuse one and grow again.
    const size_t sizes[] = {300, 200, 9000, 10, 20000};
    // The buffer of the sample committed last, whose payload goes out with the next commit.
    uint8_t *queued = nullptr;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> s = Pattern(sizes[i], static_cast<uint8_t>(i));
        uint8_t *buf = frag_writer_sample_buffer(room, s.size());
        ASSERT_NE(buf, nullptr);
        // Marks the 48 bytes in front of the payload, so that a write by the writer into the room
        // would show.
        memset(buf - 48, 0xA5, 48);
        memcpy(buf, s.data(), s.size());
        // Leaves only the writes made by this commit, so that the last entry belongs to the
        // fragment it releases.
        room_out.from.clear();
        ASSERT_EQ(frag_writer_commit(room, 0, s.size(), 1000 + 40 * i, 1000 + 40 * i, i == 0), 0);
        ASSERT_EQ(frag_writer_write(plain, 0, s.data(), s.size(), 1000 + 40 * i, 1000 + 40 * i, i == 0), 0);
        if (queued != nullptr) {
            // The fragment of the sample before: its payload is the last write.
            ASSERT_FALSE(room_out.from.empty());
            // Equal addresses prove that the payload was neither copied to another buffer nor
            // joined with the mdat header. The marks are read now, before a later request can hand
            // the same buffer out again.
            EXPECT_EQ(room_out.from.back(), queued);
            for (int k = 1; k <= 48; k++)
                EXPECT_EQ(queued[-k], 0xA5) << k;
        }
        queued = buf;
    }
    ASSERT_EQ(frag_writer_save_segment(room), 0);
    ASSERT_EQ(frag_writer_save_segment(plain), 0);
    // Both writers got the same samples and times, one through buffer and commit and one through
    // the copying write, so the headroom must leave no trace in the file.
    EXPECT_EQ(room_out.bytes, plain_out.bytes);
    // The room is fixed once a buffer was handed out.
    EXPECT_EQ(frag_writer_set_headroom(room, 16), FRAG_WRITER_EINVAL);
    EXPECT_EQ(frag_writer_set_headroom(nullptr, 16), FRAG_WRITER_EINVAL);
    frag_writer_destroy(room);
    frag_writer_destroy(plain);
}

}  // namespace
