// H.265 access units to length-prefixed samples and the record they fill.
#include "fmp4/hevc-annexb.h"

#include "fmp4_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using fmp4test::AnnexB;

// A VPS as an encoder writes it (Main, level 3.1) with its emulation-prevention
// bytes: unescaped, the level sits in byte 17.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                    0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0x95, 0x98, 0x09};
// Bits 1 to 6 of a unit's first byte hold its type: 0x42 >> 1 is 33, an SPS. In the same way 0x40
// gives 32, 0x44 gives 34, 0x26 gives 19 (an IDR picture), 0x02 gives 1 (a trailing picture) and
// 0x4E gives 39 (a prefix SEI).
const Bytes kSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03,
                    0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xA0};
const Bytes kPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
const Bytes kIdr = {0x26, 0x01, 0xAF, 0x08, 0x40};
const Bytes kTrail = {0x02, 0x01, 0xD0, 0x10};
const Bytes kSeiPrefix = {0x4E, 0x01, 0x05, 0x02, 0xAA, 0x80};

class HevcAnnexBTest : public ::testing::Test {
protected:
    // Each call starts from a zeroed hevc_t, so nothing from an earlier stream carries over. out_
    // is cut to the sample only when n is positive; after a failure it keeps cap bytes.
    int Convert(const Bytes &in, size_t cap = 65536) {
        hevc_.reset(new hevc_t());
        out_.assign(cap, 0);
        int n = hevc_stream(hevc_.get(), in.data(), in.size(), out_.data(), out_.size());
        if (n > 0)
            out_.resize(static_cast<size_t>(n));
        return n;
    }
    // Needs a Convert before it, as it saves what hevc_ holds. gtest's ASSERT macros do not work
    // in a function that returns a value, so a failed save is recorded and gives an empty vector.
    Bytes Save() {
        Bytes rec(4096);
        int n = hevc_decoder_configuration_record_save(hevc_.get(), rec.data(), rec.size());
        EXPECT_GT(n, 0);
        rec.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return rec;
    }
    std::unique_ptr<hevc_t> hevc_;
    Bytes out_;
};

TEST_F(HevcAnnexBTest, IrapAccessUnitStoresThreeSetsAndTheVpsProfile) {
    Bytes in = AnnexB({kVps, kSps, kPps, kSeiPrefix, kIdr});
    // Equal sizes fit a sample that keeps all five units, with length prefixes that take as much
    // room as the start codes.
    ASSERT_EQ(Convert(in), static_cast<int>(in.size()));
    ASSERT_EQ(hevc_->numOfArrays, 3);
    const int types[] = {32, 33, 34};
    const Bytes *units[] = {&kVps, &kSps, &kPps};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(hevc_->nalu[i].type, types[i]);
        EXPECT_EQ(hevc_->nalu[i].array_completeness, 1);
        EXPECT_EQ(Bytes(hevc_->nalu[i].data, hevc_->nalu[i].data + hevc_->nalu[i].bytes),
                  *units[i]);  // as coded
    }
    // These come from the VPS after its 0x03 escape bytes are removed: byte 6 (0x01) gives space,
    // tier and profile, bytes 7 to 10 the compatibility flags, bytes 11 to 16 the constraints and
    // byte 17 (0x5D) level 93.
    EXPECT_EQ(hevc_->general_profile_space, 0);
    EXPECT_EQ(hevc_->general_tier_flag, 0);
    EXPECT_EQ(hevc_->general_profile_idc, 1);
    EXPECT_EQ(hevc_->general_profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(hevc_->general_constraint_indicator_flags, 0x900000000000ull);
    EXPECT_EQ(hevc_->general_level_idc, 93);
    EXPECT_EQ(hevc_->numTemporalLayers, 1);
    EXPECT_EQ(hevc_->temporalIdNested, 1);
    EXPECT_EQ(hevc_->constantFrameRate, 4);  // IRAP seen

    Bytes rec = Save();
    // A fixed part of 23 bytes, then per array a type byte, a two-byte count and a two-byte length
    // before the unit: 23 + 15 + 24 + 16 + 7 = 85.
    ASSERT_EQ(rec.size(), 23u + 3 * 5 + kVps.size() + kSps.size() + kPps.size());
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[1], 0x01);
    EXPECT_EQ(rec[12], 93);
    EXPECT_EQ(rec[13], 0xF0);
    EXPECT_EQ(rec[16], 0xFD);  // 4:2:0
    EXPECT_EQ(rec[21], 0x0F);  // the IRAP mark does not fit its two bits; 1 layer, nested, 4-byte lengths
    EXPECT_EQ(rec[22], 3);
    EXPECT_EQ(rec[23], 0x80 | 32);
    // The second array starts at 23 + 5 + 24 = 52 and the third at 52 + 5 + 16 = 73.
    size_t second = 23 + 5 + kVps.size();
    EXPECT_EQ(rec[second], 0x80 | 33);
    EXPECT_EQ(rec[second + 5 + kSps.size()], 0x80 | 34);

    char codecs[64];
    hevc_codec_string(codecs, sizeof codecs, hevc_.get());
    // The codec string carries the compatibility flags in reversed bit order, so 0x60000000
    // becomes 6.
    EXPECT_STREQ(codecs, "hvc1.1.6.L93");
}

TEST_F(HevcAnnexBTest, RecordArraysFollowTypeOrderWhateverTheStreamOrder) {
    ASSERT_GT(Convert(AnnexB({kPps, kSps, kVps, kIdr})), 0);
    Bytes rec = Save();
    ASSERT_EQ(rec[22], 3);
    EXPECT_EQ(rec[23] & 0x3F, 32);
    EXPECT_EQ(rec[23 + 5 + kVps.size()] & 0x3F, 33);
}

TEST_F(HevcAnnexBTest, WithoutVpsTheDefaultsStay) {
    // The SPS has profile bytes of its own, yet the defaults below stay: only a VPS fills these
    // fields.
    ASSERT_GT(Convert(AnnexB({kSps, kPps, kTrail})), 0);
    EXPECT_EQ(hevc_->numOfArrays, 2);
    EXPECT_EQ(hevc_->general_profile_compatibility_flags, 0xFFFFFFFFu);
    EXPECT_EQ(hevc_->general_constraint_indicator_flags, 0xFFFFFFFFFFull);
    EXPECT_EQ(hevc_->constantFrameRate, 0);  // no IRAP
    EXPECT_EQ(Save()[22], 2);

    ASSERT_GT(Convert(AnnexB({kTrail})), 0);
    EXPECT_EQ(hevc_->numOfArrays, 0);
}

TEST_F(HevcAnnexBTest, FailuresGiveNothing) {
    std::vector<Bytes> many(65, kPps);
    // The filler has no zero bytes, so it cannot form a start code. With the other two sets this
    // makes 4090 + 16 + 7 = 4113 bytes to store.
    Bytes big_vps(4090, 0x11);
    big_vps[0] = 0x40;
    big_vps[1] = 0x01;
    // In the last case the output needs 24 + 5 bytes and two 4-byte lengths, 37 in all, and gets
    // 36.
    struct Case {
        const char *name;
        Bytes in;
        size_t cap;
    } cases[] = {
        {"no start code", kIdr, 65536},
        {"65 parameter sets", AnnexB(many), 65536},
        {"store overflow", AnnexB({big_vps, kSps, kPps}), 65536},
        {"output too small", AnnexB({kVps, kIdr}), kVps.size() + kIdr.size() + 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Convert(c.in, c.cap), 0) << c.name;
    // 64 is the limit that still passes; identical units are not merged but take a place each.
    many.resize(64);
    EXPECT_GT(Convert(AnnexB(many)), 0);
}

TEST_F(HevcAnnexBTest, RecordLoadsAndSavesToTheSameBytes) {
    ASSERT_GT(Convert(AnnexB({kVps, kSps, kPps, kIdr})), 0);
    Bytes rec = Save();
    hevc_t loaded{};
    ASSERT_EQ(hevc_decoder_configuration_record_load(rec.data(), rec.size(), &loaded),
              static_cast<int>(rec.size()));
    Bytes again(4096);
    int n = hevc_decoder_configuration_record_save(&loaded, again.data(), again.size());
    again.resize(static_cast<size_t>(n));
    // The IRAP mark 4 is already lost in the first save, so both saves write 0 in those two bits.
    EXPECT_EQ(again, rec);

    Bytes nalu(4096);
    n = hevc_to_nalu(&loaded, nalu.data(), nalu.size());
    nalu.resize(static_cast<size_t>(n));
    EXPECT_EQ(nalu, AnnexB({kVps, kSps, kPps}));
    // One byte too few is answered with -1 here, while the save function answers 0.
    EXPECT_EQ(hevc_to_nalu(&loaded, nalu.data(), nalu.size() - 1), -1);

    // Every truncation is refused, and so is an array whose type disagrees with its units.
    for (size_t len = 0; len < rec.size(); len++) {
        hevc_t h{};
        EXPECT_EQ(hevc_decoder_configuration_record_load(rec.data(), len, &h), -1) << len;
    }
    Bytes wrong = rec;
    // Byte 23 is the first array's type; it now says SPS while the unit in it starts with 0x40, a
    // VPS.
    wrong[23] = 0x80 | 33;
    hevc_t h{};
    EXPECT_EQ(hevc_decoder_configuration_record_load(wrong.data(), wrong.size(), &h), -1);
    wrong = rec;
    wrong[0] = 0;
    EXPECT_EQ(hevc_decoder_configuration_record_load(wrong.data(), wrong.size(), &h), -1);
}

TEST_F(HevcAnnexBTest, SaveRefusesSmallOutputsAndInconsistentRecords) {
    ASSERT_GT(Convert(AnnexB({kVps, kSps, kPps, kIdr})), 0);
    Bytes rec = Save();
    Bytes small(rec.size() - 1);
    EXPECT_EQ(hevc_decoder_configuration_record_save(hevc_.get(), small.data(), small.size()), 0);
    // 22 bytes do not even hold the fixed part of 23.
    EXPECT_EQ(hevc_decoder_configuration_record_save(hevc_.get(), small.data(), 22), 0);
    hevc_->nalu[1].type = 34;  // no longer what the unit's header says
    EXPECT_EQ(hevc_decoder_configuration_record_save(hevc_.get(), rec.data(), rec.size()), 0);
    // The type is put back so that the next refusal can only come from the length size, whose two
    // bits hold 0 to 3.
    hevc_->nalu[1].type = 33;
    hevc_->lengthSizeMinusOne = 4;
    EXPECT_EQ(hevc_decoder_configuration_record_save(hevc_.get(), rec.data(), rec.size()), 0);
}

}  // namespace
