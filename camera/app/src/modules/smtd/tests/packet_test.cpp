// Factory test packet framing: checksums, the refusals of the parser, and the assembler's layout.
#include "smtd.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds packets byte by byte and checks what the parser accepts, what it fills in and what the
// assembler writes. The helpers here encode integers and compute the checksum on their own, so a
// mistake in the code under test is not mirrored in the expected values. Frame describes a packet
// that parses, and each case bends it; the assembler tests go the other way, from a record to
// bytes, and one of them feeds its output back to the parser.
void Put32(std::vector<unsigned char> &p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[off + i] = (unsigned char)(v >> (8 * i));
}

// The top byte is made unsigned before the shift, since 0x80 or more moved up by 24 does not fit
// in a signed int.
uint32_t Get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bitwise CRC-32/JAMCRC, independent of the table-driven one under test.
uint32_t Jamcrc(const unsigned char *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // The mask is all ones when the lowest bit is set and zero otherwise, which replaces the
        // branch used in the table code.
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c;
}

// The defaults give a valid packet, so a case that changes one field shows that this field alone
// caused the refusal.
struct Frame {
    uint32_t command = 0xABCDEF01;
    std::string item = "devinfo";
    unsigned char version = 1, type = 1, result = 0, timeout = 2;
    uint32_t dataLength = 244;
    bool badDataCheck = false, badMsgCheck = false;
    int32_t count = 1;
    size_t size = 288;

    std::vector<unsigned char> Build() const {
        std::vector<unsigned char> p(288, 0);
        Put32(p, 0, command);
        // Up to 16 bytes are copied and no terminator is added; "agingstatusXXXXX" fills the field
        // exactly and tests a name without an end.
        memcpy(&p[4], item.data(), std::min<size_t>(item.size(), 16));
        p[20] = version;
        p[21] = type;
        p[22] = result;
        p[23] = timeout;
        Put32(p, 24, 77);
        Put32(p, 44, (uint32_t)count);
        memcpy(&p[48], "mac", 3);
        memcpy(&p[60], "x", 1);
        Put32(p, 28, dataLength);
        // The checksum never covers more than the 244 bytes present, so a declared length of 245
        // or 0xFFFFFFF0 stays inside the buffer here and must be refused by the parser for its
        // size.
        uint32_t dc = Jamcrc(&p[44], std::min<uint32_t>(dataLength, 244));
        Put32(p, 32, badDataCheck ? dc ^ 1 : dc);
        // Computed after all other header fields, the data checksum included; a bad data check
        // thus still has a valid header and reaches the later test.
        uint32_t mc = Jamcrc(p.data(), 40);
        Put32(p, 40, badMsgCheck ? mc ^ 0x80000000u : mc);
        // Cutting or extending comes last, so 287 or 400 bytes still carry the checksums of the
        // full packet and only the length differs.
        p.resize(size);
        return p;
    }
};

TEST(SmtdCrc, JamcrcCheckValue) {
    EXPECT_EQ(CVX_Crc32("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(CVX_Crc32("", 0), 0xFFFFFFFFu);
}

struct ParseCase {
    const char *name;
    Frame frame;
    int expect;
};

// Takes a plain function pointer, so the lambdas in the table cannot capture anything.
Frame With(void (*f)(Frame &)) {
    Frame fr;
    f(fr);
    return fr;
}

TEST(SmtdParse, TableOfFrames) {
    const ParseCase cases[] = {
        {"good", Frame(), 0},
        {"longer than a packet", With([](Frame &f) { f.size = 400; }), 0},
        {"one byte short", With([](Frame &f) { f.size = 287; }), -1},
        {"header only", With([](Frame &f) { f.size = 44; }), -1},
        {"bad msg_check", With([](Frame &f) { f.badMsgCheck = true; }), -1},
        {"command below range", With([](Frame &f) { f.command = 0xABCDEF00; }), -1},
        {"command above range", With([](Frame &f) { f.command = 0xABCDEF05; }), -1},
        {"no-action command", With([](Frame &f) { f.command = 0xABCDEF03; }), 0},
        {"version 2", With([](Frame &f) { f.version = 2; }), -1},
        {"unknown item", With([](Frame &f) { f.item = "selfdestruct"; }), -1},
        {"item prefix only", With([](Frame &f) { f.item = "devinf"; }), -1},
        {"item without terminator", With([](Frame &f) { f.item = "agingstatusXXXXX"; }), -1},
        {"last item", With([](Frame &f) { f.item = "agingstatus"; }), 0},
        {"bad data_check", With([](Frame &f) { f.badDataCheck = true; }), -1},
        {"data_length 0, any data_check", With([](Frame &f) {
             // With length 0 the parser does not look at the data checksum, so the spoiled value
             // must not matter.
             f.dataLength = 0;
             f.badDataCheck = true;
         }),
         0},
        {"data_length 10", With([](Frame &f) { f.dataLength = 10; }), 0},
        {"data_length 245", With([](Frame &f) { f.dataLength = 245; }), -1},
        {"data_length huge", With([](Frame &f) { f.dataLength = 0xFFFFFFF0u; }), -1},
    };
    for (const auto &c : cases) {
        auto bytes = c.frame.Build();
        CVX_TEST_REQ_S req;
        EXPECT_EQ(CVX_ParsePacket(bytes.data(), (int)bytes.size(), &req), c.expect) << c.name;
    }
}

TEST(SmtdParse, FillsTheRecord) {
    Frame f;
    f.command = 0xABCDEF04;
    f.item = "keytest";
    f.type = 9;    // unknown: kept as 0
    f.result = 7;  // unknown: kept as 0
    f.timeout = 6;
    auto bytes = f.Build();
    CVX_TEST_REQ_S req;
    ASSERT_EQ(CVX_ParsePacket(bytes.data(), (int)bytes.size(), &req), 0);
    EXPECT_EQ(req.command, CMD_RESULT);
    EXPECT_EQ(req.item, ITEM_KEY);
    EXPECT_EQ(req.type, 0);
    EXPECT_EQ(req.result, 0);
    EXPECT_EQ(req.timeout, 6);
    EXPECT_EQ(req.data.s32Count, 1);
    EXPECT_STREQ(req.data.astEntry[0].szName, "mac");
}

TEST(SmtdParse, EntryCountFromTheWireIsBounded) {
    // Above, below and just past the limit: 1000 and 5 are cut to the entry count, -5 is raised to
    // 0, and the packet is still accepted.
    for (int32_t count : {1000, -5, 5}) {
        Frame f;
        f.count = count;
        auto bytes = f.Build();
        CVX_TEST_REQ_S req;
        ASSERT_EQ(CVX_ParsePacket(bytes.data(), (int)bytes.size(), &req), 0);
        EXPECT_GE(req.data.s32Count, 0) << count;
        EXPECT_LE(req.data.s32Count, SMTD_ENTRY_COUNT) << count;
    }
}

// Zeroes the whole record first, so fields a test does not set have a known value in the assembled
// packet.
CVX_TEST_REQ_S Request(int command, int item) {
    CVX_TEST_REQ_S req;
    memset(&req, 0, sizeof req);
    req.command = command;
    req.item = item;
    return req;
}

TEST(SmtdAssemble, LayoutAndChecksums) {
    CVX_TEST_REQ_S req = Request(CMD_OKAY, ITEM_GET_RESULT);
    req.type = 1;
    req.result = SMTD_RESULT_PASS;
    // 0x102 has 2 as its low byte, which is what byte 23 is expected to hold.
    req.timeout = 0x102;  // only the low byte goes out
    req.total_length = 500;
    req.data.s32Count = 1;
    unsigned char out[288];
    ASSERT_EQ(CVX_AseemblePacket(&req, out, sizeof out), 288);
    EXPECT_EQ(Get32(out), 0xABCDEF02u);
    EXPECT_STREQ(reinterpret_cast<char *>(out + 4), "getresult");
    EXPECT_EQ(out[20], 1);
    EXPECT_EQ(out[21], 1);
    EXPECT_EQ(out[22], 1);
    EXPECT_EQ(out[23], 2);
    EXPECT_EQ(Get32(out + 24), 0u);
    EXPECT_EQ(Get32(out + 28), 244u);
    EXPECT_EQ(Get32(out + 32), Jamcrc(out + 44, 244));
    EXPECT_EQ(Get32(out + 36), 500u);
    EXPECT_EQ(Get32(out + 40), Jamcrc(out, 40));
    CVX_TEST_REQ_S back;
    // The round trip shows that both directions agree on layout and checksums. The packet carries
    // a pass result, so parsing it also calls SmtdMarkPassed.
    ASSERT_EQ(CVX_ParsePacket(out, 288, &back), 0);
    EXPECT_EQ(back.item, ITEM_GET_RESULT);
    EXPECT_EQ(back.command, CMD_OKAY);
}

TEST(SmtdAssemble, ExitTypeGoesOutAsZero) {
    CVX_TEST_REQ_S req = Request(CMD_OKAY, ITEM_EXIT);
    // Type 5 has no value of its own on the wire; byte 21 keeps the zero from the cleared buffer.
    req.type = 5;
    unsigned char out[288];
    ASSERT_EQ(CVX_AseemblePacket(&req, out, sizeof out), 288);
    EXPECT_EQ(out[21], 0);
}

TEST(SmtdAssemble, Refusals) {
    CVX_TEST_REQ_S req = Request(CMD_TEST, ITEM_URL);
    unsigned char out[288];
    EXPECT_EQ(CVX_AseemblePacket(&req, out, 287), -1);
    // The nearest values outside the valid commands 1 to 4.
    for (int cmd : {0, 5}) {
        req.command = cmd;
        EXPECT_EQ(CVX_AseemblePacket(&req, out, 288), -1) << cmd;
    }
    // Back to a valid command, so that the item number is the only reason left to refuse; 0 and 17
    // lie just outside 1 to 16.
    req.command = CMD_TEST;
    for (int item : {0, 17}) {
        req.item = item;
        EXPECT_EQ(CVX_AseemblePacket(&req, out, 288), -1) << item;
    }
}

}  // namespace
