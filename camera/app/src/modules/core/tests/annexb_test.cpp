// Annex-B helpers: NAL unit walking, emulation prevention, access-unit boundaries.
#include "ipc_annexb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the units the reader yields as copies, so that a test can compare them with a list of
// byte strings. Input that Init refuses gives the same empty list as input without units, and the
// tables below do not tell the two apart. The other tests call the helpers directly and check the
// returned pointers, sizes and positions.
std::vector<Bytes> Units(const Bytes &in) {
    std::vector<Bytes> out;
    IPC_ANNEXB_READER_S r;
    if (IPC_ANNEXB_Init(&r, in.data(), in.size()) != 0)
        return out;
    const uint8_t *nal;
    size_t n;
    while (IPC_ANNEXB_Next(&r, &nal, &n))
        out.emplace_back(nal, nal + n);
    return out;
}

// A zero in front of 00 00 01 belongs to neither neighbour, which is why three- and four-byte
// start codes give the same units. A start code counts only with a byte behind it; at the very end
// its three bytes stay in the unit before.
TEST(AnnexB, WalksNalUnits) {
    struct Case {
        const char *name;
        Bytes in;
        std::vector<Bytes> units;
    } cases[] = {
        {"four-byte start codes",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
         {{0x67, 0x42}, {0x68, 0xCE}}},
        {"three-byte start codes", {0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x41, 0x9B}, {{0x41, 0x9A}, {0x41, 0x9B}}},
        {"trailing zeros dropped", {0, 0, 1, 0x65, 0x10, 0, 0, 0, 0}, {{0x65, 0x10}}},
        {"bytes before the first start code", {0x12, 0x34, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"zero-only units skipped", {0, 0, 1, 0, 0, 0, 1, 0x41, 0x01, 0, 0, 1, 0, 0}, {{0x41, 0x01}}},
        {"start code at the very end belongs to the unit",
         {0, 0, 1, 0x41, 0x01, 0, 0, 1},
         {{0x41, 0x01, 0, 0, 1}}},
        {"a unit may hold 00 00 03", {0, 0, 1, 0x41, 0, 0, 3, 1}, {{0x41, 0, 0, 3, 1}}},
        {"no start code", {0x41, 0x9A, 0x02, 0x10, 0x20}, {}},
        {"shorter than four bytes", {0, 0, 1}, {}},
        {"start code with nothing behind", {0x55, 0, 0, 1}, {}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Units(c.in), c.units) << c.name;
    IPC_ANNEXB_READER_S r;
    // A null buffer with a length must be refused by Init itself, not found out by Next.
    EXPECT_EQ(IPC_ANNEXB_Init(&r, nullptr, 16), -1);
}

TEST(AnnexB, FindStartCodeNeedsAByteBehindIt) {
    const Bytes b = {9, 0, 0, 1, 7, 0, 0, 1};
    EXPECT_EQ(IPC_ANNEXB_FindStartCode(b.data(), b.data() + b.size()), b.data() + 1);
    // From index 2 the only start code left is at index 5 and ends the buffer, so the search
    // reports the end pointer, its "not found".
    EXPECT_EQ(IPC_ANNEXB_FindStartCode(b.data() + 2, b.data() + b.size()), b.data() + b.size());
}

// A 3 is dropped after two or more zeros, and the count of zeros then starts afresh: in 00 00 00
// 03 03 the first 3 goes and the second stays. A 3 that ends the input is dropped as well.
TEST(AnnexB, RemovesEmulationPrevention) {
    struct Case {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x40, 0, 0, 3, 0, 0x90}, {0x40, 0, 0, 0, 0x90}},
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {{0, 3, 0, 0}, {0, 3, 0, 0}},  // one zero is not enough
        {{0, 0, 3}, {0, 0}},
        {{0, 0, 0, 3, 3}, {0, 0, 0, 3}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        // Unescaping only removes bytes, so a buffer of the input's size is enough; it is then cut
        // to the returned length.
        Bytes out(c.in.size());
        out.resize(IPC_ANNEXB_Unescape(c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(AnnexB, PutsLengthPrefixedUnits) {
    Bytes out(10, 0xEE);
    size_t pos = 0;
    const uint8_t nal[] = {0x65, 0x88, 0x80};
    ASSERT_EQ(IPC_ANNEXB_PutLengthPrefixed(out.data(), out.size(), &pos, nal, sizeof nal), 0);
    // Four bytes of big-endian length and three of payload. A second unit would need 14 bytes
    // where there are 10, so it has to fail and leave the position at 7.
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x80}));
    EXPECT_EQ(IPC_ANNEXB_PutLengthPrefixed(out.data(), out.size(), &pos, nal, sizeof nal), -1);
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(out[7], 0xEE);  // nothing written on failure
}

Bytes Join(const std::vector<Bytes> &units) {
    Bytes out;
    for (const Bytes &u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The first slice of a picture is told by the top bit of the byte after the unit's header. In
// H.264 that bit alone codes first_mb 0, so 0x88 opens a picture and 0x40, which codes 1,
// continues it. H.265 has a two-byte header and a flag in the same place: 0xAF opens, 0x20
// continues. Parameter sets, delimiters and prefix SEI ahead of a slice belong to the picture they
// precede, a suffix SEI to the one before it.
TEST(AnnexB, AccessUnitBoundaries) {
    // H.264: SPS, PPS, IDR (first_mb 0), second slice of the same picture
    // (first_mb > 0), then SEI and a P slice opening the next picture.
    const Bytes sps = {0x67, 0x42}, pps = {0x68, 0xCE}, idr = {0x65, 0x88}, idr2 = {0x65, 0x40},
                sei = {0x06, 0x05}, p = {0x41, 0x9A}, aud = {0x09, 0xF0};
    struct Case {
        const char *name;
        IPC_ANNEXB_CODEC_E codec;
        std::vector<Bytes> first;
        std::vector<Bytes> rest;
    } cases[] = {
        {"h264 parameter sets and two slices", IPC_ANNEXB_H264, {sps, pps, idr, idr2}, {sei, p}},
        {"h264 new picture by first_mb", IPC_ANNEXB_H264, {p}, {p, p}},
        {"h264 delimiter", IPC_ANNEXB_H264, {aud, p}, {aud, p}},
        {"h264 last unit", IPC_ANNEXB_H264, {sps, pps, idr}, {}},
        {"h265 parameter sets and two slice segments",
         IPC_ANNEXB_H265,
         {{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}, {0x26, 0x01, 0xAF}, {0x26, 0x01, 0x20}},
         {{0x4E, 0x01}, {0x02, 0x01, 0xD0}}},
        {"h265 suffix SEI stays", IPC_ANNEXB_H265, {{0x02, 0x01, 0xD0}, {0x50, 0x01}}, {{0x02, 0x01, 0x90}}},
    };
    for (const Case &c : cases) {
        Bytes first = Join(c.first), all = first, rest = Join(c.rest);
        all.insert(all.end(), rest.begin(), rest.end());
        // The size includes the start codes: the first case has four units of 4 + 2 bytes, so 24.
        EXPECT_EQ(IPC_ANNEXB_AccessUnitBytes(c.codec, all.data(), all.size()), first.size()) << c.name;
    }
    const Bytes none = {1, 2, 3, 4, 5};
    // Without a start code there is no boundary to find, and the whole input counts as one unit.
    EXPECT_EQ(IPC_ANNEXB_AccessUnitBytes(IPC_ANNEXB_H264, none.data(), none.size()), none.size());
}

}  // namespace
