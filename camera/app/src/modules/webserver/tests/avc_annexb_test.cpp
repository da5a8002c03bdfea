// H.264 access units to length-prefixed samples and the parameter sets they leave in the record.
#include "fmp4/avc-annexb.h"

#include "fmp4_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using fmp4test::AnnexB;

// NAL units with just enough header for the parser: the SPS id is the ue(v)
// in byte 4, the PPS id the ue(v) in byte 1.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0x50, 0x7C, 0x40};  // Baseline 3.0, id 0
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};                                // id 0
// The low five bits of the first byte give the unit type: 0x65 is 5 (IDR slice), 0x41 is 1 (other
// slice) and 0x06 is 6 (SEI). The lone zero byte inside this unit must not be taken for part of a
// start code.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x10};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};

// Builds the expected output: each unit behind its size as four big-endian bytes. kSlice becomes
// 00 00 00 04 41 9A 02 10.
Bytes LengthPrefixed(const std::vector<Bytes> &units) {
    Bytes out;
    for (const Bytes &u : units) {
        uint32_t n = static_cast<uint32_t>(u.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Copies a stored set out for comparison. Many tests pass a temporary as input, which is gone by
// the time this runs, so the record has to own its bytes and not point into the input.
Bytes Stored(const avc_nalu_t &n) {
    return Bytes(n.data, n.data + n.bytes);
}

// Puts the id bits right after the profile, compatibility and level bytes, where the SPS id
// begins. The filler counts up from 0x11 and wraps past 0xFF, so it never has two zeros in a row
// and can't form a start code, even at 2100 bytes.
Bytes SpsWithId(const Bytes &id_bits, size_t extra = 0) {
    Bytes s = {0x67, 0x4D, 0x40, 0x1F};
    s.insert(s.end(), id_bits.begin(), id_bits.end());
    for (size_t i = 0; i < extra; i++)
        s.push_back(static_cast<uint8_t>(0x11 + i));
    return s;
}

class AvcAnnexBTest : public ::testing::Test {
protected:
    // A record as the live view makes it: fresh and zero-filled for every access unit.
    avc_t *Fresh() {
        // The parentheses zero-fill the record. Replacing it frees the previous one, so a pointer
        // from an earlier call must not be used after the next.
        avc_.reset(new avc_t());
        return avc_.get();
    }
    // Converts into a buffer prefilled with 0xEE and cuts it to the returned length, so out_ can
    // be compared whole. After a result of 0 the buffer keeps its full capacity, and avc_ still
    // shows what was collected.
    int Convert(const Bytes &in, size_t cap = 65536) {
        out_.assign(cap, 0xEE);
        int n = h264_stream(Fresh(), in.data(), in.size(), out_.data(), out_.size());
        if (n > 0)
            out_.resize(static_cast<size_t>(n));
        return n;
    }
    std::unique_ptr<avc_t> avc_;
    Bytes out_;
};

TEST_F(AvcAnnexBTest, IdrAccessUnitGivesThreeUnitsAndItsParameterSets) {
    Bytes in = AnnexB({kSps, kPps, kIdr});
    ASSERT_EQ(Convert(in), static_cast<int>(in.size()));  // four-byte start codes: same length
    EXPECT_EQ(out_, LengthPrefixed({kSps, kPps, kIdr}));
    EXPECT_EQ(avc_->nb_sps, 1);
    EXPECT_EQ(avc_->nb_pps, 1);
    EXPECT_EQ(avc_->chroma_format_idc, 1);  // the IDR mark
    // The size of the length prefix in bytes, matching LengthPrefixed.
    EXPECT_EQ(avc_->nalu, 4);
    EXPECT_EQ(Stored(avc_->sps[0]), kSps);
    EXPECT_EQ(Stored(avc_->pps[0]), kPps);
    // Profile, compatibility and level are bytes 1 to 3 of the SPS, right after its header byte.
    EXPECT_EQ(avc_->profile, 0x42);
    EXPECT_EQ(avc_->compatibility, 0xC0);
    EXPECT_EQ(avc_->level, 0x1E);
}

TEST_F(AvcAnnexBTest, StartCodeFormsAndWhatSurroundsThem) {
    struct Case {
        const char *name;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"three-byte start codes", AnnexB({kSei, kSlice}, 3), LengthPrefixed({kSei, kSlice})},
        {"mixed start codes",
         [] {
             Bytes b = AnnexB({kSps}, 3);
             Bytes r = AnnexB({kSlice}, 4);
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         LengthPrefixed({kSps, kSlice})},
        {"leading garbage and trailing zeros",
         [] {
             // Bytes ahead of the first start code belong to no unit and are dropped.
             Bytes b = {0xAA, 0xBB};
             Bytes r = AnnexB({kSlice});
             b.insert(b.end(), r.begin(), r.end());
             // Zeros after the last unit are padding and must not count towards its length.
             b.insert(b.end(), {0, 0, 0});
             return b;
         }(),
         LengthPrefixed({kSlice})},
        {"stray start code",
         [] {
             // A start code directly followed by another encloses nothing, and no zero-length unit
             // may come out of it.
             Bytes b = {0, 0, 1};
             Bytes r = AnnexB({kSlice});
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         LengthPrefixed({kSlice})},
    };
    for (const Case &c : cases) {
        int n = Convert(c.in);
        EXPECT_EQ(n, static_cast<int>(c.out.size())) << c.name;
        EXPECT_EQ(out_, c.out) << c.name;
    }
    // Each three-byte start code costs one byte more in the output.
    Bytes three = AnnexB({kSps, kPps, kIdr}, 3);
    // The units hold 9 + 4 + 6 = 19 bytes. Three short start codes make 28 bytes of input, and
    // three four-byte prefixes make 31 of output, so an output buffer sized like the input can be
    // too small.
    EXPECT_EQ(Convert(three), static_cast<int>(three.size() + 3));
}

TEST_F(AvcAnnexBTest, InputsWithoutUnitsGiveNothing) {
    // In turn: no bytes at all, a start code with nothing behind it, a slice without a start code,
    // zeros only, and a start code at the very end.
    const Bytes cases[] = {
        {}, {0, 0, 1}, {0x65, 0x88, 0x84, 0x00, 0x11}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 1}};
    for (const Bytes &in : cases)
        EXPECT_EQ(Convert(in), 0) << ::testing::PrintToString(in);
}

TEST_F(AvcAnnexBTest, PSlicesLeaveNoIdrMarkAndNoSps) {
    ASSERT_GT(Convert(AnnexB({kSlice, kSlice})), 0);
    EXPECT_EQ(avc_->chroma_format_idc, 0);
    EXPECT_EQ(avc_->nb_sps, 0);
}

// The output needs 31 bytes and gets 30, so the final PPS no longer fits. It is counted all the
// same, which shows that collecting sets doesn't depend on room in the output.
TEST_F(AvcAnnexBTest, OutputTooSmallFailsButStillCollectsParameterSets) {
    Bytes in = AnnexB({kIdr, kSps, kPps});
    EXPECT_EQ(Convert(in, in.size() - 1), 0);
    EXPECT_EQ(avc_->nb_sps, 1);
    EXPECT_EQ(avc_->nb_pps, 1);
    EXPECT_EQ(avc_->chroma_format_idc, 1);
}

TEST_F(AvcAnnexBTest, RecordFreshPerAccessUnit) {
    avc_t *avc = Fresh();
    Bytes out(1024);
    ASSERT_GT(h264_stream(avc, AnnexB({kSps, kPps, kIdr}).data(), AnnexB({kSps, kPps, kIdr}).size(),
                          out.data(), out.size()),
              0);
    // The same record on the next access unit starts over.
    Bytes p = AnnexB({kSlice});
    // Passes the record used above on purpose, without Fresh(), so the zeros expected below can
    // come only from h264_stream clearing it.
    ASSERT_GT(h264_stream(avc, p.data(), p.size(), out.data(), out.size()), 0);
    EXPECT_EQ(avc->nb_sps, 0);
    EXPECT_EQ(avc->nb_pps, 0);
    EXPECT_EQ(avc->chroma_format_idc, 0);
}

TEST_F(AvcAnnexBTest, SpsIdsAboveThirtyOneFailTheConversion) {
    // ue(v): 31 is 00000 1 00000, 32 is 00000 1 00001
    Bytes id31 = SpsWithId({0x04, 0x10});
    // The bits 00000 1 00001 read as 33, less one is 32. The output buffer has ample room, so the
    // id alone makes this conversion fail.
    Bytes id32 = SpsWithId({0x04, 0x20, 0x80});
    EXPECT_GT(Convert(AnnexB({id31, kIdr})), 0);
    EXPECT_EQ(avc_->nb_sps, 1);
    EXPECT_EQ(Convert(AnnexB({id32, kIdr})), 0);
}

TEST_F(AvcAnnexBTest, RepeatedIdsReplaceAndMoveLaterSets) {
    Bytes sps_a = SpsWithId({0x80}, 4);   // id 0
    Bytes sps_b = SpsWithId({0x40}, 2);   // id 1 ('010')
    Bytes sps_a2 = SpsWithId({0x80}, 9);  // id 0 again, longer
    Bytes sps_a3 = SpsWithId({0x80}, 0);  // and shorter
    Bytes pps1 = {0x68, 0x40, 0x12};      // id 1
    // sps_a has 9 bytes, the replacements 14 and 5. The sets stored behind it must therefore move
    // up by 5 bytes in one round and down by 4 in the other, with their contents and pointers
    // intact.
    for (const Bytes *replacement : {&sps_a2, &sps_a3}) {
        ASSERT_GT(Convert(AnnexB({sps_a, sps_b, kPps, pps1, *replacement, kIdr})), 0);
        ASSERT_EQ(avc_->nb_sps, 2);
        ASSERT_EQ(avc_->nb_pps, 2);
        EXPECT_EQ(Stored(avc_->sps[0]), *replacement);
        EXPECT_EQ(Stored(avc_->sps[1]), sps_b);
        EXPECT_EQ(Stored(avc_->pps[0]), kPps);
        EXPECT_EQ(Stored(avc_->pps[1]), pps1);
        // A gap or an overlap after the move would show here, even if both sets still compared
        // equal.
        EXPECT_EQ(avc_->sps[1].data, avc_->sps[0].data + avc_->sps[0].bytes);  // still packed
    }
    // A repeated PPS replaces the first.
    Bytes pps0b = {0x68, 0xCE, 0x3C, 0x80, 0x55};
    ASSERT_GT(Convert(AnnexB({kSps, kPps, pps0b})), 0);
    EXPECT_EQ(avc_->nb_pps, 1);
    EXPECT_EQ(Stored(avc_->pps[0]), pps0b);
}

// Sets stay in order of arrival and are not sorted by id: id 1 came first and keeps index 0.
TEST_F(AvcAnnexBTest, IdsOutOfOrderAreKeptApart) {
    Bytes sps1 = SpsWithId({0x40}, 1);
    Bytes sps0 = SpsWithId({0x80}, 1);
    ASSERT_GT(Convert(AnnexB({sps1, sps0, kIdr})), 0);
    ASSERT_EQ(avc_->nb_sps, 2);
    EXPECT_EQ(Stored(avc_->sps[0]), sps1);
    EXPECT_EQ(Stored(avc_->sps[1]), sps0);
}

// The first two sets take 2005 + 2000 = 4005 bytes and fit. Replacing the SPS with one of 2105
// bytes brings the total to 4105, which must fail, so the store's limit lies between the two. The
// output has room for all of it, so only the store can be the cause.
TEST_F(AvcAnnexBTest, ParameterSetsOverflowingTheStoreFail) {
    Bytes big_sps = SpsWithId({0x80}, 2000);
    Bytes big_pps(2000, 0x5A);
    big_pps[0] = 0x68;
    big_pps[1] = 0x80;
    EXPECT_GT(Convert(AnnexB({big_sps, big_pps, kIdr})), 0);
    Bytes bigger_sps = SpsWithId({0x80}, 2100);
    EXPECT_EQ(Convert(AnnexB({big_sps, big_pps, bigger_sps, kIdr})), 0);
    Bytes third(200, 0x5A);
    third[0] = 0x68;
    third[1] = 0x40;  // PPS id 1
    // Here a new id is added instead of a replacement: 4005 + 200 = 4205 bytes, again too many.
    EXPECT_EQ(Convert(AnnexB({big_sps, big_pps, third})), 0);
}

TEST_F(AvcAnnexBTest, AtMost255PictureParameterSets) {
    // PPS ids 0 to 255, each ue(v) coded from byte 1; the record's count has 8 bits.
    std::vector<Bytes> units;
    for (int id = 0; id < 256; id++) {
        int zeros = 0;
        // Finds how many zeros lead the code, one less than the bits of id + 1. For id 5 the code
        // is 110, so two zeros.
        while ((id + 1) >> (zeros + 1))
            zeros++;
        uint32_t code = static_cast<uint32_t>(id + 1);  // zeros, then the code's 1 + zeros bits
        int bits = 2 * zeros + 1;
        // Shifts the code to the top of the word, the zeros coming from the shift itself. Id 5 has
        // 5 bits: 6 << 27 with the stop bit at 26 gives 0x34000000, or 00110 1. At most 17 bits
        // are used, for id 255, so the shifts stay in range.
        uint32_t word = code << (32 - bits) | (1u << (31 - bits));  // and a stop bit
        units.push_back({0x68, uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
    }
    Bytes in = AnnexB(units);
    // The 256th set is refused and the count stays at 255, where one more would wrap it to 0. At
    // no more than 5 bytes a set, the store is far from full, so the count is what fails.
    EXPECT_EQ(Convert(in), 0);
    EXPECT_EQ(avc_->nb_pps, 255);
    units.pop_back();
    EXPECT_GT(Convert(AnnexB(units)), 0);
    EXPECT_EQ(avc_->nb_pps, 255);
    // Skips the header byte to read the id back from the last slot, which proves that the final
    // set was stored under its own index.
    EXPECT_EQ(h264_read_ue(avc_->pps[254].data + 1, avc_->pps[254].bytes - 1), 254);
}

// A code of n zeros, a 1 and n more bits reads as that binary number less one: 0x28 starts with
// 00101, so 5 - 1 = 4. The result has 8 bits, so 256 comes back as 0. Empty input gives 0, and the
// last case, with 39 zeros before its first 1, gives 0xFF, the same value as a real 255.
TEST(H264ReadUe, ExpGolombCodesTruncatedToEightBits) {
    struct Case {
        Bytes bits;
        uint8_t value;
    } cases[] = {
        {{0x80}, 0},
        {{0x40}, 1},
        {{0x60}, 2},
        {{0x20}, 3},
        {{0x28}, 4},
        {{0x38}, 6},
        {{0x01, 0x00}, 127},
        {{0x00, 0x80, 0x00}, 255},
        {{0x00, 0x80, 0x80}, 0} /* 256 */,
        {{}, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x01}, 0xFF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(h264_read_ue(c.bits.data(), c.bits.size()), c.value) << ::testing::PrintToString(c.bits);
    }
}

}  // namespace
