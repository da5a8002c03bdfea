// AVCDecoderConfigurationRecord save and load.
#include "fmp4/avc-annexb.h"
#include "fmp4/avc-record.h"

#include "fmp4_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using fmp4test::AnnexB;

// The low five bits of the first byte give the NAL unit type: 0x68 & 0x1F is 8, a picture
// parameter set, and 0x65 & 0x1F below is 5, an IDR slice.
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00};

// The three bytes behind the header 0x67 are profile, compatibility flags and level (0x1F is 31),
// which the record and the codec string repeat. The set is 8 bytes long, and the record's length
// field is checked against that.
Bytes Sps(uint8_t profile) {
    return {0x67, profile, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50};
}

// Keeps the parsed avc_t next to the record saved from it, so that a test can save again from the
// same state with less room or a changed field.
struct Converted {
    std::unique_ptr<avc_t> avc{new avc_t()};
    Bytes record;
};

// Only the parameter sets gathered in avc matter here; the converted payload in out is dropped.
// The checks are EXPECT because ASSERT needs a function returning void.
Converted FromAccessUnit(const Bytes &au) {
    Converted c;
    Bytes out(4096);
    EXPECT_GT(h264_stream(c.avc.get(), au.data(), au.size(), out.data(), out.size()), 0);
    c.record.resize(65536);
    int n = avc_decoder_configuration_record_save(c.avc.get(), c.record.data(), c.record.size());
    EXPECT_GT(n, 0);
    // A failed save returns -1, which cast to size_t would ask for a gigantic vector, so a failure
    // leaves the record empty.
    c.record.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return c;
}

TEST(AvcRecord, LayoutOfASavedRecord) {
    Converted c = FromAccessUnit(AnnexB({Sps(77), kPps, kIdr}));
    // Version 1, then profile, compatibility and level from the SPS. 0xFF is six set reserved bits
    // and the NAL length size minus one (3, so 4 bytes); 0xE1 is three set reserved bits and a
    // count of one SPS, followed by its 16-bit length 8.
    Bytes expected = {1, 77, 0x00, 0x1F, 0xFF, 0xE1, 0, 8};
    Bytes sps = Sps(77);
    expected.insert(expected.end(), sps.begin(), sps.end());
    // One PPS with the 16-bit length 4. The whole record is 8 + 8 + 3 + 4 = 23 bytes.
    expected.insert(expected.end(), {1, 0, 4});
    expected.insert(expected.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(c.record, expected);

    char codecs[32];
    avc_codec_string(codecs, sizeof codecs, c.avc.get());
    EXPECT_STREQ(codecs, "avc1.4d001f");
}

TEST(AvcRecord, HighProfilesCarryTheExtension) {
    struct Case {
        uint8_t profile;
        size_t extension;
    } cases[] = {{66, 0}, {77, 0}, {88, 0}, {100, 4}, {110, 4}, {122, 4}, {244, 4}, {44, 4}, {128, 4}};
    size_t plain = FromAccessUnit(AnnexB({Sps(77), kPps, kIdr})).record.size();
    for (const Case &c : cases) {
        Converted r = FromAccessUnit(AnnexB({Sps(c.profile), kPps, kIdr}));
        ASSERT_EQ(r.record.size(), plain + c.extension) << int(c.profile);
        if (c.extension == 0)
            continue;
        // An IDR access unit leaves its mark as chroma format 1.
        EXPECT_EQ(Bytes(r.record.end() - 4, r.record.end()), (Bytes{0xFD, 0xF8, 0xF8, 0x00}))
            << int(c.profile);
    }
    // Without room for it the extension is left out.
    Converted r = FromAccessUnit(AnnexB({Sps(100), kPps, kIdr}));
    // The full record would take plain + 4 bytes, so this buffer is one byte short and the save
    // falls back to the 23 bytes of a record without extension.
    Bytes small(plain + 3);
    EXPECT_EQ(avc_decoder_configuration_record_save(r.avc.get(), small.data(), small.size()),
              static_cast<int>(plain));
}

TEST(AvcRecord, LoadAndSaveAgainKeepsTheBytes) {
    for (uint8_t profile : {66, 77, 100}) {
        Converted c = FromAccessUnit(AnnexB({Sps(profile), kPps, kIdr}));
        std::unique_ptr<avc_t> loaded(new avc_t());
        // The extension of the High profiles is left unread.
        size_t consumed = c.record.size() - (profile == 100 ? 4 : 0);
        ASSERT_EQ(avc_decoder_configuration_record_load(c.record.data(), c.record.size(), loaded.get()),
                  static_cast<int>(consumed));
        Bytes again(65536);
        int n = avc_decoder_configuration_record_save(loaded.get(), again.data(), again.size());
        again.resize(static_cast<size_t>(n));
        if (profile != 100) {
            EXPECT_EQ(again, c.record) << int(profile);
            continue;
        }
        // Loading skips the extension, so a fresh record saves chroma format 0 there.
        ASSERT_EQ(again.size(), c.record.size());
        // The upper six bits are reserved and set, the lower two hold the chroma format: 0xFC is
        // format 0 and 0xFD format 1. Patching this one byte lets the comparison cover all the
        // others.
        EXPECT_EQ(again[again.size() - 4], 0xFC);
        again[again.size() - 4] = 0xFD;
        EXPECT_EQ(again, c.record);
    }
}

TEST(AvcRecord, LoadRefusesTruncatedAndForeignRecords) {
    Converted c = FromAccessUnit(AnnexB({Sps(77), kPps, Sps(77), kIdr}));
    // Each proper prefix is tried, the empty one included, with a new avc_t so that nothing from a
    // refused load reaches the next.
    for (size_t len = 0; len < c.record.size(); len++) {
        std::unique_ptr<avc_t> avc(new avc_t());
        EXPECT_EQ(avc_decoder_configuration_record_load(c.record.data(), len, avc.get()), -1) << len;
    }
    Bytes wrong = c.record;
    wrong[0] = 2;
    std::unique_ptr<avc_t> avc(new avc_t());
    EXPECT_EQ(avc_decoder_configuration_record_load(wrong.data(), wrong.size(), avc.get()), -1);
    // A length reaching past the end.
    wrong = c.record;
    // Byte 7 is the low half of the first SPS length, so 8 becomes 255, more than the record
    // holds.
    wrong[7] = 0xFF;
    EXPECT_EQ(avc_decoder_configuration_record_load(wrong.data(), wrong.size(), avc.get()), -1);
}

TEST(AvcRecord, SaveRefusesWhatDoesNotFit) {
    Converted c = FromAccessUnit(AnnexB({Sps(77), kPps, kIdr}));
    Bytes out(c.record.size());
    // For the 23-byte record the last two lengths are 18, which cuts through the PPS length field,
    // and 22, which lacks just the final PPS byte.
    for (size_t len : {size_t{0}, size_t{6}, size_t{7}, c.record.size() - 5, c.record.size() - 1}) {
        EXPECT_EQ(avc_decoder_configuration_record_save(c.avc.get(), out.data(), len), -1) << len;
    }
    // The record stores this size minus one in two bits, so 0 and 5 lie just outside the range 1
    // to 4.
    for (uint8_t nalu : {0, 5}) {
        c.avc->nalu = nalu;
        EXPECT_EQ(avc_decoder_configuration_record_save(c.avc.get(), out.data(), out.size()), -1)
            << int(nalu);
    }
}

TEST(AvcRecord, ParameterSetsInStartCodeForm) {
    Converted c = FromAccessUnit(AnnexB({Sps(66), kPps, kIdr}));
    Bytes out(256);
    int n = avc_to_nalu(c.avc.get(), out.data(), out.size());
    out.resize(static_cast<size_t>(n));
    // The IDR slice is not part of the output: 4 + 8 bytes for the SPS and 4 + 4 for the PPS make
    // 20, and room for 19 is refused.
    EXPECT_EQ(out, AnnexB({Sps(66), kPps}));
    EXPECT_EQ(avc_to_nalu(c.avc.get(), out.data(), out.size() - 1), -1);
}

}  // namespace
