// The front-end, colour and lens blocks: default curves, the LUT runs of the
// parameter record, the resets of a format change, the instance order of
// the defect correction, the mesh steps and radial centre of the lens block,
// the slice passes and the CM2 zone grid, and the colour matrix of post pg0.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "isp_fixture.h"

extern "C" {
#include "isp_blocks.h"
}

namespace {

// Each test fills a parameter record in memory or picks a frame format, lets the driver turn it
// into register writes, and checks the result in two ways. Image and Field read the value last
// held for a register, while Writes and Run replay list A to show order and counts, which matters
// for data ports that take many words. SetUp loads the module and zeroes the record; a test then
// sets flags and words and calls Apply. Restart belongs before Apply when counts or positions are
// checked, since it empties the list but leaves the image alone.
class IspFrontTest : public IspTest {
protected:
    void SetUp() override {
        // The base step resets the harness, so it has to come before Load, which registers the
        // device node, the register bank and the module parameters there.
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        param_.assign(ISP_PARAM_REC_SIZE, 0);
        desc_ = {};
        desc_.size = ISP_PARAM_REC_SIZE;
        desc_.planes = 1;
        // The descriptor keeps a raw pointer into param_, so the vector must keep its storage and
        // size for as long as records are applied.
        desc_.vaddr[0] = param_.data();
    }

    // Each register takes two words in this buffer with the value first, so the word index is
    // twice the register number. Offset 0x1008 is register 0x402 and is read from word 0x804.
    uint32_t Image(uint32_t offset) const {
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    // A length of 32 has its own branch because shifting a 32-bit one by 32 is undefined.
    // Otherwise the mask is built from the length: 10 bits give 0x3FF.
    uint32_t Field(uint32_t offset, uint32_t start, uint32_t len) const {
        return (Image(offset) >> start) & (len == 32 ? ~0u : (1u << len) - 1);
    }
    // The list is an array of pairs, value first and bus address second; wreg_cnt says how many
    // pairs are filled.
    uint32_t *List() const { return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]); }
    // The writes of list A in order, as (offset, value).
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        // The stored address is absolute, so the window base is taken off to give the same offsets
        // that Image and Field use.
        for (uint32_t i = 0; i < ctx_->wreg_cnt; i++)
            w.emplace_back(List()[2 * i + 1] - ISP_REG_PHYS, List()[2 * i]);
        return w;
    }
    // Every value written to a data port, in order.
    std::vector<uint32_t> Run(uint32_t port) const {
        // Tables are loaded by repeated writes to one port, so the image can hold just the last
        // word of a table. Filtering the list by offset recovers the whole sequence.
        std::vector<uint32_t> v;
        for (const auto &w : Writes())
            if (w.first == port)
                v.push_back(w.second);
        return v;
    }
    // Rewinding the count makes the next writes start at pair 0. Older pairs stay in memory but
    // fall outside the range that Writes walks.
    void Restart() { ctx_->wreg_cnt = 0; }

    // Flags are named byte.bit in this code, so Flag(2, 3) sets flag 2.3. Bits are ORed in and
    // stay set until the record is cleared, so a second Apply acts on the earlier flags as well.
    void Flag(uint32_t byte, uint32_t bit) { param_[byte] |= static_cast<uint8_t>(1u << bit); }
    // The offset counts bytes from the start of the record and is not checked, so offset + 4 must
    // stay within ISP_PARAM_REC_SIZE. The copy avoids any alignment demand on the byte buffer.
    void Word(uint32_t offset, uint32_t v) { std::memcpy(&param_[offset], &v, 4); }
    // A fatal assertion in a helper leaves only the helper; the calling test goes on after it with
    // the failure recorded.
    void Apply() { ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0); }

    void SetFmt(uint32_t width, uint32_t height, uint32_t code = 0x3012) {
        struct isp_fmt fmt = {};
        fmt.width = width;
        fmt.height = height;
        fmt.code = code;
        fmt.bpp = 10;
        // The format is stored in the context as well as passed to the hook, so code that reads
        // ctx_->fmt later, such as the slice setup or a following record, can find the same frame.
        ctx_->fmt = fmt;
        ctx_->ops->hw_set_input_fmt(ctx_, &fmt);
    }

    // Goes through the driver's register read instead of the image buffer. The slice tests and the
    // statistics test work on registers at this level.
    uint32_t Direct(uint32_t offset) const { return isp_hwreg_read(ctx_, offset); }

    struct isp_dev *ctx_ = nullptr;
    std::vector<uint8_t> param_;
    struct isp_buf_desc desc_;
};

// ---------------- default curves ----------------

TEST_F(IspFrontTest, InitLoadsMonotoneDefaultCurves) {
    // The curves are looked for in the list from its start, so this test relies on the list
    // holding one load of each table: 33 nodes and 129 curve entries for a port pair.
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    struct Case {
        const char *name;
        uint32_t node_port, curve_port;
        std::vector<std::pair<uint32_t, uint32_t>> fixed;  // (entry, value)
    };
    // The fixed entries pin the ends and the bends, and the sort check covers what lies between.
    // The decompander has 16 at both entry 0 and entry 11, so a sorted curve must be flat at 16
    // across them.
    const std::vector<Case> cases = {
        {"decompander",
         0x13C4,
         0x13CC,
         {{0, 16},
          {11, 16},
          {72, 64},
          {73, 76},
          {74, 91},
          {75, 108},
          {76, 128},
          {124, 524288},
          {128, 1048575}}},
        {"fed",
         0x206C,
         0x2074,
         {{0, 0}, {1, 8144}, {2, 16194}, {32, 220752}, {48, 381300}, {64, 599186}, {128, 1048575}}},
        {"eotf", 0x43D4, 0x43DC, {{0, 0}, {1, 512}, {2, 1027}, {3, 1542}, {32, 17189}, {128, 1048575}}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> nodes = Run(c.node_port), curve = Run(c.curve_port);
        ASSERT_EQ(nodes.size(), 33u) << c.name;
        for (uint32_t i = 0; i < 32; i++)
            EXPECT_EQ(nodes[i], i * 32768) << c.name << " node " << i;
        // The last node would be 32 * 32768 = 1048576, which needs 21 bits; it is held at 1048575,
        // the largest 20-bit value, and the curves end on the same number.
        EXPECT_EQ(nodes[32], 1048575u) << c.name;
        ASSERT_EQ(curve.size(), 129u) << c.name;
        // The order is non-decreasing, not strict, so runs of equal entries are accepted.
        EXPECT_TRUE(std::is_sorted(curve.begin(), curve.end())) << c.name;
        for (const auto &f : c.fixed)
            EXPECT_EQ(curve[f.first], f.second) << c.name << " entry " << f.first;
    }
    // the segment words that describe the curves
    EXPECT_EQ(Image(0x100C), 0xEEEDCB98u);
    EXPECT_EQ(Image(0x1010), 0x54333345u);
    EXPECT_EQ(Image(0x2038), 0xFEDDDDCBu);
    EXPECT_EQ(Image(0x203C), 0x33444445u);
    EXPECT_EQ(Image(0x400C), 0x2C24241Bu);
    EXPECT_EQ(Image(0x4010), 0xBCDDDDEFu);
}

// ---------------- OFE tables from the record ----------------

// Every FPNR word distinct: channel c, table t, entry k, half h.
uint32_t FpnrWord(uint32_t c, uint32_t t, uint32_t k, uint32_t h) {
    // Entry k takes bits 0-10, h bit 12, t bits 13-14 and c bit 15, and adding one keeps zero out
    // of the pattern. The largest value used is 55296 for channel 1, table 2, entry 2047 with h =
    // 0 or below, so a word fits a 16-bit half.
    return (c << 15 | t << 13 | h << 12 | k) + 1;
}

class IspFpnrTest : public IspFrontTest {
protected:
    void FillFpnr() {
        // A table half is 2048 words, or 8192 bytes, and a channel stores them as low 0, high 0,
        // low 1, high 1, then table 2 alone. That gives 6100, 14292, 22484, 30676 and 38868, with
        // channel 1 starting at 47060.
        const uint32_t lo[2][3] = {{6100, 22484, 38868}, {47060, 63444, 79828}};
        const uint32_t hi[2][2] = {{14292, 30676}, {55252, 71636}};
        for (uint32_t c = 0; c < 2; c++)
            for (uint32_t k = 0; k < 2048; k++) {
                // Tables 0 and 1 get junk above bit 15 that the packing must drop. Table 2 gets
                // its junk in the top byte, where it has to survive, because that table is passed
                // on as whole words.
                for (uint32_t t = 0; t < 3; t++)
                    Word(lo[c][t] + 4 * k, FpnrWord(c, t, k, 0) | (t == 2 ? 0xAB000000u : 0xAB0000u));
                for (uint32_t t = 0; t < 2; t++)
                    Word(hi[c][t] + 4 * k, FpnrWord(c, t, k, 1) | 0xCD0000u);  // high bits cut by the packing
            }
        for (uint32_t i = 0; i < 33; i++)
            Word(88668 + 4 * i, 0x500 + i);
        for (uint32_t i = 0; i < 129; i++)
            Word(88800 + 4 * i, 0x900 + i);
    }
    // For tables 0 and 1 the low half comes from the low array and the upper half from the high
    // array. Channel 0, table 0, entry 0 gives 1 | 4097 << 16.
    static uint32_t Expected(uint32_t c, uint32_t t, uint32_t k) {
        if (t == 2)
            return FpnrWord(c, 2, k, 0) | 0xAB000000u;
        return FpnrWord(c, t, k, 0) | FpnrWord(c, t, k, 1) << 16;
    }
};

TEST_F(IspFpnrTest, FlagOneTwoLoadsEveryTableInOnePass) {
    FillFpnr();
    Flag(1, 2);
    // Drops the writes made while loading, so the run lengths below count this record alone.
    Restart();
    Apply();
    EXPECT_EQ(Field(0x1034, 18, 1), 1u);
    const uint32_t ports[2] = {0x87C, 0xC7C};
    for (uint32_t c = 0; c < 2; c++) {
        std::vector<uint32_t> run = Run(ports[c]);
        ASSERT_EQ(run.size(), 3u * 2048) << c;
        // The three tables of a channel go through one port back to back, so entry k of table t is
        // at t * 2048 + k. Table 1 starts at word 2048 and table 2 at 4096.
        for (uint32_t t = 0; t < 3; t++)
            for (uint32_t k = 0; k < 2048; k++)
                ASSERT_EQ(run[t * 2048 + k], Expected(c, t, k))
                    << "channel " << c << " table " << t << " entry " << k;
    }
    std::vector<uint32_t> nodes = Run(0x13C4), curve = Run(0x13CC);
    ASSERT_EQ(nodes.size(), 33u);
    ASSERT_EQ(curve.size(), 129u);
    EXPECT_EQ(nodes[0], 0x500u);
    EXPECT_EQ(nodes[32], 0x520u);
    EXPECT_EQ(curve[128], 0x980u);
    EXPECT_EQ(Image(0x1008), 1u);
}

// In a multiplexed write list each table keeps a run of its own under its
// signing id; the runs of the two channels do not overwrite each other.
TEST_F(IspFpnrTest, SignedRunsKeepEveryTableInAMultiplexedList) {
    FillFpnr();
    Flag(1, 2);
    ctx_->sign_mode = 1;
    // The 0xFF fill makes stale pairs easy to tell from written ones, and in the sign table it
    // turns the ids into -1, which cannot match tables 0 to 2. Both fills must precede Apply, as
    // must the mode switch.
    std::memset(List(), 0xFF, ISP_WREG_LIST_SIZE);
    std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
    ctx_->wreg_cnt = 0;
    Apply();
    const uint32_t ports[2] = {0x87C, 0xC7C};
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t c = 0; c < 2; c++) {
            const struct isp_lut_sign *s = nullptr;
            // A run is found by table id and port together: both channels use ids 0 to 2, and the
            // port tells them apart.
            for (const auto &e : ctx_->lut_sign)
                if (e.id == static_cast<int32_t>(t) && e.offset == static_cast<int32_t>(ports[c]))
                    s = &e;
            ASSERT_NE(s, nullptr) << "table " << t << " channel " << c;
            for (uint32_t k = 0; k < 2048; k++) {
                // In this mode the position in the list comes from the recorded start of the run,
                // not from the order of the writes, so the entries are checked at first_pos + k.
                uint32_t pos = static_cast<uint32_t>(s->first_pos) + k;
                ASSERT_EQ(List()[2 * pos + 1], ISP_REG_PHYS + ports[c]) << t << " " << c << " " << k;
                ASSERT_EQ(List()[2 * pos], Expected(c, t, k)) << t << " " << c << " " << k;
            }
        }
    // a second record reuses the runs instead of growing the list
    uint32_t n = ctx_->wreg_cnt;
    Apply();
    EXPECT_EQ(ctx_->wreg_cnt, n);
}

TEST_F(IspFrontTest, GreenEqualisationAndFpnrGainsPerChannel) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    Flag(1, 3);
    // The twelve words at 139592 end at 139640, where the twenty gain words start, so one loop
    // overrun would show in the other block.
    Flag(1, 4);
    for (uint32_t i = 0; i < 12; i++)
        Word(139592 + 4 * i, 0x10 + i);
    // 0xFFFFF has bits above the field. The register must show 0x3FF in bits 8-17 and zeros in
    // bits 18-31, so nothing spills into the neighbouring field.
    Word(139592 + 8, 0xFFFFF);  // g2 wider than its 10-bit field
    for (uint32_t i = 0; i < 20; i++)
        Word(139640 + 4 * i, 0x100 + i);
    Apply();
    EXPECT_EQ(Image(0x804), 0x10u);
    EXPECT_EQ(Field(0x808, 8, 10), 0x3FFu);
    EXPECT_EQ(Field(0x808, 18, 14), 0u);
    // Words 4 to 7 are packed with the first in the top byte, hence 0x14151617. The second channel
    // takes words 8 to 11 in the same way.
    EXPECT_EQ(Image(0x810), 0x14151617u);
    EXPECT_EQ(Image(0xC04), 0x11u);
    EXPECT_EQ(Field(0xC08, 8, 10), 0x13u);
    EXPECT_EQ(Image(0xC10), 0x18191A1Bu);
    // The twenty gains form four groups of five. Groups 0 and 1 fill the upper halves for channels
    // 0 and 1, groups 2 and 3 the lower halves. For i = 0 the first channel gets 0x100 above
    // 0x10A.
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(Image(0x844 + 4 * i), (0x10Au + i) | (0x100u + i) << 16) << i;
        EXPECT_EQ(Image(0xC44 + 4 * i), (0x10Fu + i) | (0x105u + i) << 16) << i;
    }
}

// ---------------- FED and DPC ----------------

TEST_F(IspFrontTest, FormatChangeResetsBlackLevelAndGainsUntilTheNextRecord) {
    // The caller passes a label because the same checks run three times, and a bare register
    // number would not tell which stage failed.
    auto expect_reset = [&](const char *when) {
        for (uint32_t r = 0x2018; r <= 0x2028; r += 4)
            EXPECT_EQ(Image(r), 0xF000u) << when << " 0x" << std::hex << r;
        EXPECT_EQ(Image(0x2004), 0x10001000u) << when;
        EXPECT_EQ(Image(0x2008), 0x10001000u) << when;
        EXPECT_EQ(Image(0x200C), 0x1000u) << when;
    };
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    SetFmt(64, 32);
    expect_reset("after the format");

    Apply();  // no flags: nothing changes
    expect_reset("after an empty record");

    // Flag 0.0 brings in the gains and flag 2.3 the black levels. Both are set here so that one
    // record replaces what the format change had put back to defaults.
    Flag(0, 0);
    Flag(2, 3);
    const uint32_t gains[5] = {0x1100, 0x1200, 0x1300, 0x1400, 0x1500};
    for (uint32_t i = 0; i < 5; i++) {
        Word(8 + 4 * i, gains[i]);
        Word(148544 + 4 * i, 0x40 + i);
    }
    Word(28, 0x1200);  // the lens block's own gains
    Word(32, 0x1100);
    Word(148564, 0x41);
    Word(148568, 0x40);
    Word(148596, 7);
    Word(148600, 8);
    Word(148604, 9);
    Apply();
    // Gains are packed two to a register with the earlier word low: 0x1100 and 0x1200 give
    // 0x12001100. The fifth has a register to itself.
    EXPECT_EQ(Image(0x2004), 0x12001100u);
    EXPECT_EQ(Image(0x2008), 0x14001300u);
    EXPECT_EQ(Image(0x200C), 0x1500u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(Image(0x2018 + 4 * i), 0x40u + i) << i;
    EXPECT_EQ(Image(0x2010), 7u);
    EXPECT_EQ(Image(0x202C), 8u);
    EXPECT_EQ(Image(0x2030), 9u);
    // the lens block's gains share flag 0.0, its black level flag 2.3
    EXPECT_EQ(Image(0x4014), 0x12001100u);
    EXPECT_EQ(Image(0x4028), 0x00410040u);

    // The record still has its flags set, but it is not applied again, so the format alone puts
    // the defaults back over its values.
    SetFmt(128, 64);
    expect_reset("after a second format");
    EXPECT_EQ(Image(0x4014), 0x10001000u);
    EXPECT_EQ(Image(0x4038), 0x010001C2u);
    EXPECT_EQ(Image(0x4044), 0x8F0F8F0Fu);
}

TEST_F(IspFrontTest, FedCurveSegmentsAndLensSegmentWords) {
    Flag(1, 2);
    const uint32_t seg0[8] = {11, 12, 13, 13, 13, 13, 14, 15};  // +1324..
    const uint32_t seg1[8] = {5, 4, 4, 4, 4, 4, 3, 3};          // +1292..
    for (uint32_t k = 0; k < 8; k++) {
        // Each word supplies one nibble, word k landing in bits 4k to 4k + 3. The first word is 11
        // | 0xF0 = 0xFB and must leave only 0xB at the bottom.
        Word(1324 + 4 * k, seg0[k] | 0xF0);  // bits beyond the nibble are cut
        Word(1292 + 4 * k, seg1[k]);
    }
    // 0x4010 takes +1416 in bits 0-3 down to +1388 in bits 28-31
    for (uint32_t k = 0; k < 8; k++)
        Word(1416 - 4 * k, 0x8 + k);
    // 0x400C: 3- and 5-bit fields from +1384 down to +1356
    const uint32_t lens0[8] = {3, 3, 4, 4, 4, 4, 4, 0x25};
    // Even k fills three bits at 8 * (k / 2) and odd k the five bits above them. The first pair, 3
    // and 3, gives 0x1B; the last, 4 and 0x25, gives 0x2C because 0x25 is cut to 5.
    for (uint32_t k = 0; k < 8; k++)
        Word(1384 - 4 * k, lens0[k]);
    Word(1256, 1);
    Apply();
    EXPECT_EQ(Image(0x2038), 0xFEDDDDCBu);
    EXPECT_EQ(Image(0x203C), 0x33444445u);
    EXPECT_EQ(Image(0x4010), 0xFEDCBA98u);
    EXPECT_EQ(Image(0x400C), 0x2C24241Bu);
    EXPECT_EQ(Field(0x2034, 8, 1), 1u);
    // The same flag that sends the segment words also sends the table, one full load of 33 nodes
    // and 129 entries.
    EXPECT_EQ(Run(0x206C).size(), 33u);
    EXPECT_EQ(Run(0x2074).size(), 129u);
}

TEST_F(IspFrontTest, DpcWritesInstanceZeroBeforeInstanceOne) {
    Flag(1, 5);
    for (uint32_t k = 0; k < 18; k++) {
        // The two instances are interleaved in the record, word k of instance 0 at 8k and of
        // instance 1 four bytes later. Different bases, 0x10 and 0x20, show which instance a
        // register took its value from.
        Word(139720 + 8 * k, 0x10 + k);
        Word(139724 + 8 * k, 0x20 + k);
    }
    Restart();
    Apply();
    int last0 = -1, first1 = -1, i = 0;
    for (const auto &w : Writes()) {
        if (w.first >= 0x980 && w.first < 0x9C0)
            last0 = i;
        if (w.first >= 0xD80 && w.first < 0xDC0 && first1 < 0)
            first1 = i;
        i++;
    }
    ASSERT_GE(last0, 0);
    ASSERT_GE(first1, 0);
    // The last write to instance 0 must come before the first to instance 1. Comparing these two
    // positions rules out any interleaving, which the final register values could not reveal.
    EXPECT_LT(last0, first1);
    for (uint32_t inst = 0; inst < 2; inst++) {
        const uint32_t b = 0x980 + 0x400 * inst, d = 0x10 + 0x10 * inst;
        EXPECT_EQ(Image(b + 0x04), (d + 0) | (d + 1) << 16) << inst;
        EXPECT_EQ(Image(b + 0x0C), (d + 4) | (d + 5) << 16) << inst;
        EXPECT_EQ(Field(b + 0x10, 24, 8), d + 6) << inst;
        // Not all fields are equally wide here: the first value has 8 bits, the second starts at
        // bit 8 and the third at bit 20.
        EXPECT_EQ(Image(b + 0x1C), (d + 7) | (d + 8) << 8 | (d + 9) << 20) << inst;
        EXPECT_EQ(Field(b + 0x24, 16, 8), d + 10) << inst;
        EXPECT_EQ(Field(b + 0x00, 0, 1), (d + 11) & 1) << inst;
        EXPECT_EQ(Field(b + 0x20, 8, 2), (d + 13) & 3) << inst;
        EXPECT_EQ(Field(b + 0x34, 0, 2), (d + 16) & 3) << inst;
        EXPECT_EQ(Field(b + 0x3C, 16, 1), (d + 17) & 1) << inst;
    }
}

// ---------------- lens: mesh steps and radial centre ----------------

TEST_F(IspFrontTest, MeshStepsFollowTheNodeCountsAndTheFrame) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    struct Case {
        uint32_t w, h, x, y;
    };
    for (const Case &c :
         std::vector<Case>{{1920, 1080, 67720, 120392},
                           {100, 50, (31u << 22) / 256, (31u << 22) / 256},  // small spans as 256
                           {256, 257, (31u << 22) / 256, (31u << 22) / 257}}) {
        SetFmt(c.w, c.h);
        EXPECT_EQ(Field(0x409C, 0, 20), c.x) << c.w;
        EXPECT_EQ(Field(0x40A0, 0, 20), c.y) << c.h;
        EXPECT_EQ(Field(0x40A4, 0, 16), 124u | 124u << 8);
    }
    // node counts from the record, zero nodes giving a zero step
    Flag(0, 6);
    Word(476, 17);
    Word(480, 0);
    Apply();
    // The steps are worked out again for this format from the node counts the record left behind.
    // Seventeen nodes give 16 intervals, so the step is 67108864 / 1920 = 34952.
    SetFmt(1920, 1080);
    EXPECT_EQ(Field(0x409C, 0, 20), (16u << 22) / 1920);
    EXPECT_EQ(Field(0x40A0, 0, 20), 0u);
}

TEST_F(IspFrontTest, RadialCentreAndItsScale) {
    struct Case {
        // The largest distance is the greatest of the four from the centre to the frame's edges,
        // not to a corner. With the centre at 0, 0 in 1920 x 1080 it is 1920; in the middle it is
        // 960.
        uint32_t w, h, x, y;    // frame and centre of the record
        uint32_t cx, cy, f, g;  // the centre written, its largest distance, the norm
    };
    const std::vector<Case> cases = {
        {1024, 1024, 512, 512, 512, 512, 512, 1448},  // 2^11 / sqrt 2
        {2000, 2000, 1000, 1000, 1000, 1000, 1000, 1448},
        {1920, 1080, 960, 540, 960, 540, 960, 1784},       // 960 * 2^19 / floor(sqrt((960^2 + 540^2) 2^16))
        {1920, 1080, 0, 0, 0, 0, 1920, 1784},              // a corner: twice the distances
        {1920, 1080, 5000, 9000, 1920, 1080, 1920, 1784},  // outside: clamped to the corner
        {0, 0, 3, 4, 0, 0, 1, 0},                          // no frame: divides by one, no fault
    };
    for (const Case &c : cases) {
        SetFmt(c.w, c.h);
        Restart();  // the tables fill most of the write list
        // Clearing the record keeps flags and centre words of the previous case out of this one.
        param_.assign(ISP_PARAM_REC_SIZE, 0);
        Flag(1, 2);
        Word(1420, c.x);
        Word(1424, c.y);
        Apply();
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " @" + std::to_string(c.x);
        EXPECT_EQ(Image(0x4064), c.cx << 16 | c.cy) << at;
        EXPECT_EQ(Image(0x221C), c.cx << 16 | c.cy) << at;
        // The four registers take the same norm. It does not change when the centre moves from the
        // middle to a corner, since both distance and diagonal double.
        for (uint32_t r = 0x4068; r <= 0x4074; r += 4)
            EXPECT_EQ(Field(r, 0, 12), c.g & 0xFFF) << at;
        // This is the reciprocal of the largest distance in units of 2^-24, cut to 16 bits: 512
        // gives 32768 and 960 gives 17476. The empty frame gives 2^24, whose low 16 bits are zero.
        EXPECT_EQ(Field(0x405C, 0, 16), ((1u << 24) / c.f) & 0xFFFF) << at;
        EXPECT_EQ(Field(0x4060, 0, 16), ((1u << 24) / c.f) & 0xFFFF) << at;
    }
}

TEST_F(IspFrontTest, IntegerSquareRoots) {
    struct Case {
        uint32_t hi, lo, root;
    };
    // The root is rounded down, with the argument given as high and low words. The last case is
    // (2^32 - 1) squared, the smallest input whose root is 0xFFFFFFFF, so an error of one in the
    // last step would show there.
    for (const Case &c : std::vector<Case>{{0, 0, 0},
                                           {0, 1, 1},
                                           {0, 3, 1},
                                           {0, 4, 2},
                                           {1, 0, 65536},
                                           {0, 0xFFFFFFFF, 65535},
                                           {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                           {0xFFFFFFFE, 0x00000001, 0xFFFFFFFF}})
        EXPECT_EQ(wqn_sqrt64(c.hi, c.lo), c.root) << c.hi << ":" << c.lo;
    for (const auto &c : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0}, {15, 3}, {16, 4}, {65535, 255}, {65536, 256}, {0xFFFFFFFF, 65535}})
        EXPECT_EQ(sqrt32(c.first), c.second) << c.first;
}

// ---------------- slice passes ----------------

TEST_F(IspFrontTest, SlicePassesSetTheHalves) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    SetFmt(1920, 1080);
    struct isp_size half = {0, 0, 1024, 1080};
    isp_ofe_cfg_slice_size(ctx_, &half);
    EXPECT_EQ(Direct(0x1004), 1024u << 16 | 1080u);

    // The split is half of the 1920-pixel frame, and each half is read 64 pixels past it, which
    // gives the 1024 input width.
    const uint32_t split = 960;
    struct isp_slice_info s = {};
    s.left_in_hsize = 1024;
    s.left_in_ovlp = 64;
    s.right_in_hsize = 1024;
    s.right_in_ovlp = 64;
    s.split = split;
    for (uint32_t type : {0u, 1u, 2u}) {
        s.type = type;
        const struct isp_block *const blocks[] = {&isp_lens_block, &isp_nr_cac_block, &isp_post_cm2_block};
        // The blocks are called directly through their cfg_slice hooks, so the test chooses the
        // pass and the blocks itself.
        for (const struct isp_block *b : blocks)
            b->cfg_slice(ctx_, &s);
        // the mesh steps over twice the split in every pass
        EXPECT_EQ(Direct(0x409C) & 0xFFFFF, (31u << 22) / (2 * split)) << type;
        EXPECT_EQ(Direct(0x40A0) & 0xFFFFF, (31u << 22) / 1080) << type;
    }
    // passes 0 and 1 in turn, read after each
    s.type = 0;
    isp_lens_block.cfg_slice(ctx_, &s);
    isp_nr_cac_block.cfg_slice(ctx_, &s);
    isp_post_cm2_block.cfg_slice(ctx_, &s);
    EXPECT_EQ(Direct(0x4064) >> 16, split);  // the split position
    EXPECT_EQ(Direct(0x221C) >> 16, split);
    EXPECT_EQ(Direct(0x4090) & 0x3FFFF, 0u);
    EXPECT_EQ(Direct(0x240C) & 0xFFF1F, 0u);
    EXPECT_EQ(Direct(0x6308), split << 16);
    EXPECT_EQ(Direct(0x6310), split << 16);

    s.type = 1;
    isp_lens_block.cfg_slice(ctx_, &s);
    isp_nr_cac_block.cfg_slice(ctx_, &s);
    isp_post_cm2_block.cfg_slice(ctx_, &s);
    EXPECT_EQ(Direct(0x4064) >> 16, 64u);  // the right overlap
    EXPECT_EQ(Direct(0x221C) >> 16, 64u);
    // The right half starts in the middle of the mesh: 31 intervals of 4096 make 126976, and half
    // of that is 63488.
    EXPECT_EQ(Direct(0x4090) & 0x3FFFF, (32u * 4096 - 4096) / 2);
    // 1920 / 31 + 1 = 62 cells across: the right half starts 31 in
    EXPECT_EQ(Field(0x2400, 12, 12), 62u);
    EXPECT_EQ(Direct(0x240C) & 0x1F, 15u);
    EXPECT_EQ((Direct(0x240C) >> 8) & 0xFFF, 31u);
    // The start of the range is in the low half and its end in the high half. Pass 0 covers 0 to
    // 960 and pass 1 covers 64 to 1024, so both are 960 wide and the overlap is skipped on the
    // right.
    EXPECT_EQ(Direct(0x6308), 64u | 1024u << 16);
}

// ---------------- CM2 zone grid ----------------

TEST_F(IspFrontTest, Cm2ZoneBoundaries) {
    struct Case {
        uint32_t w, h;
        std::vector<uint32_t> x, y;  // x1..x11, y1..y7
    };
    const std::vector<Case> cases = {
        {12, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6}},
        {5, 3, {0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3}, {0, 0, 0, 0, 0, 1, 1}},
        {1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
        {1920,
         1080,
         {159, 319, 479, 639, 799, 959, 1119, 1279, 1439, 1599, 1759},
         {134, 269, 404, 539, 674, 809, 944}},
    };
    for (const Case &c : cases) {
        SetFmt(c.w, c.h);
        EXPECT_EQ(Image(0x61C0), c.w | c.h << 16);
        EXPECT_EQ(Field(0x6318, 0, 5), 12u);
        EXPECT_EQ(Field(0x6318, 8, 5), 8u);
        // The boundaries are packed two to a register after a zero low half in the first. For k =
        // 2 the register at 0x6320 holds x2 low and x3 high.
        EXPECT_EQ(Image(0x631C), c.x[0] << 16) << c.w;
        for (uint32_t k = 2; k <= 10; k += 2)
            EXPECT_EQ(Image(0x631C + 2 * k), c.x[k - 1] | c.x[k] << 16) << c.w << " k " << k;
        // The closing word is the size less two, held at zero so that a one-pixel frame does not
        // wrap to a huge number.
        EXPECT_EQ(Image(0x6334), c.w >= 2 ? c.w - 2 : 0) << c.w;
        EXPECT_EQ(Image(0x6338), c.y[0] << 16) << c.h;
        for (uint32_t k = 2; k <= 6; k += 2)
            EXPECT_EQ(Image(0x6338 + 2 * k), c.y[k - 1] | c.y[k] << 16) << c.h << " k " << k;
        EXPECT_EQ(Image(0x6348), c.h >= 2 ? c.h - 2 : 0) << c.h;
        EXPECT_EQ(Image(0x6308), c.w << 16);
        EXPECT_EQ(Image(0x630C), c.h << 16);
    }
}

TEST_F(IspFrontTest, Cm2HueTableRuns) {
    Flag(1, 6);
    // Each word holds its own index, so a value in a register names the record word it came from.
    // The count is 13 single words and 20 arrays of 32.
    for (uint32_t k = 0; k < 653; k++)
        Word(139864 + 4 * k, k);
    Restart();
    Apply();
    EXPECT_EQ(Image(0x6150), 0x03020100u);
    EXPECT_EQ(Field(0x615C, 0, 12), 9u);
    EXPECT_EQ(Field(0x615C, 12, 12), 10u);
    std::vector<uint32_t> ctrl = Run(0x6148), data = Run(0x614C);
    ASSERT_EQ(ctrl.size(), 32u);
    ASSERT_EQ(data.size(), 32u * 5);
    // Gives the index, and thus the value, of entry i in one of the arrays after the 13 leading
    // words; q(1, 0) is 45.
    auto q = [](uint32_t array, uint32_t i) { return 13 + 32 * array + i; };
    // The step of 31 visits just the first and last entries. Each entry has one control write and
    // five data writes, so its data starts at 5 * i; for i = 0 the first word packs 13, 45, 77 and
    // 109.
    for (uint32_t i = 0; i < 32; i += 31) {
        EXPECT_EQ(ctrl[i], 0x100 + 8 * i);
        EXPECT_EQ(data[5 * i], (q(0, i) & 0xFF) | q(1, i) << 8 | q(2, i) << 16 | q(3, i) << 24) << i;
        EXPECT_EQ(data[5 * i + 4], (q(5, i) & 0xFF) | q(6, i) << 8 | q(7, i) << 16 | q(8, i) << 24) << i;
    }
}

// ---------------- post pg0 ----------------

TEST_F(IspFrontTest, PostPg0DefaultMatrixAndCcmRecord) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    EXPECT_EQ(Field(0x6098, 0, 13), 393u);
    // Coefficients are 13-bit two's complement, so -88 is stored as 8192 - 88 = 8104. The mask
    // also keeps the sign bits out of the neighbouring half.
    EXPECT_EQ(Field(0x6098, 16, 13), static_cast<uint32_t>(-88) & 0x1FFF);
    EXPECT_EQ(Image(0x60A0), (static_cast<uint32_t>(-49) & 0x1FFF) | 387u << 16);
    EXPECT_EQ(Image(0x60AC), 366u);
    EXPECT_EQ(Field(0x605C, 30, 2), 2u);

    Flag(2, 0);
    // The values reach close to both ends of the 13-bit range: 4095 is the largest positive one,
    // -4095 becomes 0x1001 and -1 becomes 0x1FFF.
    const int32_t m[12] = {300, -20, -24, 5, -30, 280, -6, -4095, 1, 2, 4095, -1};
    for (uint32_t i = 0; i < 12; i++)
        Word(148356 + 4 * i, static_cast<uint32_t>(m[i]));
    Apply();
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(Image(0x6098 + 4 * i), (static_cast<uint32_t>(m[2 * i]) & 0x1FFF) |
                                             (static_cast<uint32_t>(m[2 * i + 1]) & 0x1FFF) << 16)
            << i;
    EXPECT_EQ(Field(0x605C, 30, 2), 2u);  // the CSC mode stays without flag 2.1
}

// ---------------- WDR ----------------

TEST_F(IspFrontTest, WdrRecordSpreadsOverItsRegisters) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    Flag(3, 0);
    Flag(3, 1);
    Flag(3, 2);
    Flag(3, 3);
    auto r = [](uint32_t k) { return 0x3001u * (k + 1); };  // wider than most fields
    for (uint32_t k = 0; k < 117; k++)
        Word(149980 + 4 * k, r(k));
    // These twelve words follow the 117 before them directly: 149980 + 4 * 117 = 150448.
    for (uint32_t i = 0; i < 12; i++)
        Word(150448 + 4 * i, 0x100 + i);
    Restart();
    Apply();
    // The helpers repeat the cuts expected of the driver. Here the low value is masked, while the
    // high one loses its excess bits in the shift.
    const auto h = [](uint32_t lo, uint32_t hi) { return (lo & 0xFFFF) | hi << 16; };
    const auto b = [](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
        return (a0 & 0xFF) | (a1 & 0xFF) << 8 | (a2 & 0xFF) << 16 | (a3 & 0xFF) << 24;
    };
    // The pairs state which record word lands where. Neighbouring halves do not always follow
    // record order: 0x1478 takes word 38 low and 37 high, and 0x1400 takes the first of the twelve
    // words in its upper half.
    const std::vector<std::pair<uint32_t, uint32_t>> regs = {
        {0x141C, h(r(14), r(15))},
        {0x1430, r(22)},
        {0x1444, r(23)},
        {0x1458, r(24)},
        {0x1434, r(25)},
        {0x1440, r(34)},
        {0x1468, r(36)},
        {0x1478, h(r(38), r(37))},
        {0x1484, b(r(42), r(41), r(43), r(44))},
        {0x1474, b(r(52), r(49), r(53), r(50))},
        {0x1470, b(r(54), r(51), 0, 0)},
        {0x14C0, ((r(7) << 8) & 0x300) | ((r(90) << 4) & 0x10) | (r(8) & 1)},
        {0x14F0, ((r(88) << 10) & 0x3C00) | (r(79) & 0x3FF)},
        {0x14D8, (r(76) & 0x3FF) | r(89) << 21 | ((r(9) << 18) & 0x1C0000) | ((r(10) << 14) & 0x3C000) |
                     ((r(87) << 10) & 0x3C00)},
        {0x1540, h(r(101), r(97))},
        {0x1544, h(r(109), r(105))},
        {0x155C, h(r(112), r(108))},
        {0x153C, h(r(113), r(114))},
        {0x1400, h(0x101, 0x100)},
        {0x1408, h(0x105, 0x104)},
        {0x1410, 0x10B},
        {0x1414, h(0x109, 0x10A)},
        {0x1418, h(0x107, 0x108)},
    };
    for (const auto &e : regs)
        EXPECT_EQ(Image(e.first), e.second) << std::hex << "0x" << e.first;
    EXPECT_EQ(Field(0x140C, 8, 1), r(0) & 1);
    EXPECT_EQ(Field(0x140C, 24, 1), r(115) & 1);
    EXPECT_EQ(Field(0x140C, 26, 3), r(116) & 7);
    EXPECT_EQ(Field(0x140C, 16, 5), 0x106u & 0x1F);  // +150472, flag 3.2
    EXPECT_EQ(Field(0x14F4, 1, 22), r(75) & 0x3FFFFF);
    EXPECT_EQ(Field(0x149C, 0, 8), r(91) & 0xFF);
    // the 0x1444 / 0x1458 / 0x1434 rows interleave per i
    std::vector<uint32_t> order;
    // The range spans three rows of four registers. 0x1454 lies between the rows and belongs to
    // none of them, so it is left out of the comparison.
    for (const auto &w : Writes())
        if (w.first >= 0x1434 && w.first <= 0x1464 && w.first != 0x1454)
            order.push_back(w.first);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x1444, 0x1458, 0x1434, 0x1448, 0x145C, 0x1438, 0x144C, 0x1460,
                                            0x143C, 0x1450, 0x1464, 0x1440}));
}

TEST_F(IspFrontTest, WdrStatisticsAndInformation) {
    Flag(3, 0);
    Word(149980 + 4 * 87, 0x9);  // 0x14D8 bits 10-13
    Word(149980 + 4 * 88, 0x6);  // 0x14F0 bits 10-13
    Word(149980 + 4 * 14, 0xFFFF);
    Word(149980 + 4 * 15, 0x1234);
    Word(149980 + 4 * 77, 0x2345);
    Word(149980 + 4 * 78, 0x3456);
    Apply();
    // These registers are filled after Apply, standing in for results of the hardware. The list
    // gives their order in the statistics record, where 0x1530 comes before 0x152C.
    const uint32_t direct[4] = {0x1528, 0x1530, 0x152C, 0x1534};
    for (uint32_t i = 0; i < 4; i++)
        isp_hwreg_write(ctx_, direct[i], 0xA0 + i);
    // The 0xEE fill means a word that was never written reads 0xEEEEEEEE and fails its check
    // instead of passing as a plausible zero.
    std::vector<uint8_t> stat(ISP_STAT_REC_SIZE, 0xEE);
    struct isp_buf_desc sd = {};
    sd.size = ISP_STAT_REC_SIZE;
    sd.vaddr[0] = stat.data();
    // The remaining values come back from settings the record just applied, so Apply has to run
    // first. Word 14 went in as 0xFFFF and returns as 0x7FFF, as its field is read with 15 bits.
    ASSERT_EQ(isp_hw_req_stats(ctx_, &sd), 0);
    auto at = [&](uint32_t ofs) {
        uint32_t v;
        std::memcpy(&v, &stat[ofs], 4);
        return v;
    };
    EXPECT_EQ(at(109936), 9u);
    EXPECT_EQ(at(109940), 6u);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(at(109944 + 4 * i), 0xA0 + i) << i;
    EXPECT_EQ(at(135224), 0x7FFFu);  // 15 bits of 0x141C
    EXPECT_EQ(at(135228), 0x1234u);
    EXPECT_EQ(at(135232), 0x2345u & 0x3FFF);
    EXPECT_EQ(at(135236), 0x3456u & 0x3FFF);
    EXPECT_EQ(at(135568), Field(0x1028, 4, 1));
}

// ---------------- NR/CAC ----------------

TEST_F(IspFrontTest, NrCacGridAndCubicTables) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    // taps of every interpolation phase sum to 128 (outer taps signed)
    for (uint32_t i = 0; i < 29; i++) {
        uint32_t w = Image(0x241C + 4 * i);
        // The outer taps are read as signed bytes because they may be negative, the inner two as
        // unsigned because they may exceed 127. A sum of 128 means unit gain.
        int sum = static_cast<int8_t>(w & 0xFF) + static_cast<int>((w >> 8) & 0xFF) +
                  static_cast<int>((w >> 16) & 0xFF) + static_cast<int8_t>(w >> 24);
        EXPECT_EQ(sum, 128) << i;
    }
    struct Case {
        uint32_t w, h, gx, gy;
    };
    // The grid counts are the size divided by 31, plus one: 1920 gives 62 and 1080 gives 35. A
    // frame smaller than a cell still has one, so the division below it never sees zero.
    for (const Case &c : std::vector<Case>{{1920, 1080, 62, 35}, {30, 1, 1, 1}}) {
        SetFmt(c.w, c.h);
        EXPECT_EQ(Field(0x2400, 12, 12), c.gx);
        EXPECT_EQ(Field(0x2400, 0, 12), c.gy);
        // values of tiny frames are cut to their fields; a zero half size divides by one
        EXPECT_EQ(Field(0x2404, 0, 23), ((1u << 24) / c.gx) & 0x7FFFFF);
        EXPECT_EQ(Field(0x2408, 0, 23), ((1u << 24) / c.gy) & 0x7FFFFF);
        // The reciprocal of half the width is shifted down by four: 2^24 / 960 = 17476, then 1092.
        // A height of 1 has half size zero, divides by one and leaves zero after the cut.
        EXPECT_EQ(Field(0x2218, 16, 16), (((1u << 24) / std::max(c.w / 2, 1u)) >> 4) & 0xFFFF);
        EXPECT_EQ(Field(0x2218, 0, 16), (((1u << 24) / std::max(c.h / 2, 1u)) >> 4) & 0xFFFF);
        EXPECT_EQ(Image(0x221C), (c.w / 2) << 16 | c.h / 2);
    }
    Flag(1, 2);
    for (uint32_t k = 0; k < 1024; k++) {
        Word(111508 + 4 * k, 0x100 + k);  // X: only the low byte counts
        Word(115604 + 4 * k, k + 1);
        Word(119700 + 4 * k, 0x80 + k);
        Word(123796 + 4 * k, 0x40 + k);
    }
    Restart();
    Apply();
    // Each word packs two points of x and y, so 1024 points take 512 words and the two tables
    // together 1024. The second table starts at word 512.
    std::vector<uint32_t> cubic = Run(0x2600), load = Run(0x2608);
    ASSERT_EQ(cubic.size(), 1024u);
    // The load register is raised once and then cleared, and both tables go out under that single
    // load.
    EXPECT_EQ(load, (std::vector<uint32_t>{1, 0}));
    auto word = [](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        return (x0 & 0xFF) | (y0 & 0xFF) << 8 | (x1 & 0xFF) << 16 | y1 << 24;
    };
    EXPECT_EQ(cubic[0], word(0x100, 1, 0x101, 2));
    // The last y is 1024, whose low eight bits are zero, so the top byte of this word is zero and
    // the word reads 0x00FFFFFE.
    EXPECT_EQ(cubic[511], word(0x100 + 1022, 1023, 0x100 + 1023, 1024));
    EXPECT_EQ(cubic[512], word(0x80, 0x40, 0x81, 0x41));
    EXPECT_EQ(cubic[1023], word(0x80 + 1022, 0x40 + 1022, 0x80 + 1023, 0x40 + 1023));
}

// ---------------- lens tables ----------------

TEST_F(IspFrontTest, LensTablesFromTheRecord) {
    // The frame comes first because the centre written later is clamped to it.
    SetFmt(1920, 1080);
    Flag(1, 2);
    Flag(2, 4);
    auto node = [](uint32_t c, uint32_t n) { return 0x1000 * c + n + 1; };
    for (uint32_t c = 0; c < 4; c++) {
        // The address works out to 16 bytes per node and 4 per channel, so the four channels are
        // interleaved. Node 128 ends up at 89964 + 2048 = 92012, where it is set separately.
        for (uint32_t n = 0; n < 128; n++)
            Word(89964 + 32 * (n / 2) + 16 * (n % 2) + 4 * c, node(c, n) | 0x70000);  // cut to 16 bits
        Word(92012 + 4 * c, node(c, 128));
    }
    for (uint32_t k = 0; k < 4096; k++)
        Word(92028 + 4 * k, k * 7);
    for (uint32_t k = 0; k < 69; k++)
        Word(148608 + 4 * k, k + 1);
    Word(1420, 960);
    Word(1424, 540);
    Restart();
    Apply();
    std::vector<uint32_t> rad = Run(0x43C4);
    // A channel has 129 nodes packed in pairs, which makes 64 full words and one word with the
    // last node alone. The channels follow one another, so channel c starts at 65 * c.
    ASSERT_EQ(rad.size(), 4u * 65);
    for (uint32_t c = 0; c < 4; c++) {
        for (uint32_t k = 0; k < 64; k++)
            ASSERT_EQ(rad[65 * c + k], node(c, 2 * k) | node(c, 2 * k + 1) << 16) << c << " " << k;
        EXPECT_EQ(rad[65 * c + 64], node(c, 128)) << c;
    }
    std::vector<uint32_t> mesh = Run(0x43CC);
    ASSERT_EQ(mesh.size(), 4096u);
    EXPECT_EQ(mesh[4095], 4095u * 7);
    // The 69 words are split in two. The first four share this register with the first in the top
    // byte; the other 65 go to the port below with the first in the low byte, as 16 full words and
    // one left over.
    EXPECT_EQ(Image(0x408C), 1u << 24 | 2u << 16 | 3u << 8 | 4u);
    std::vector<uint32_t> corr = Run(0x2244);
    ASSERT_EQ(corr.size(), 17u);
    EXPECT_EQ(corr[0], 5u | 6u << 8 | 7u << 16 | 8u << 24);
    EXPECT_EQ(corr[15], 65u | 66u << 8 | 67u << 16 | 68u << 24);
    EXPECT_EQ(corr[16], 69u);
    EXPECT_EQ(Image(0x4064), 960u << 16 | 540u);
}

// ---------------- post pg0 gamma, CVR and CSC ----------------

TEST_F(IspFrontTest, PostPg0GammaCvrAndCsc) {
    Flag(1, 2);
    Flag(1, 1);
    Flag(2, 1);
    for (uint32_t i = 0; i < 4; i++)
        for (uint32_t e = 0; e < 129; e++)
            Word(108412 + 516 * i + 4 * e, 0x100 * i + e);
    for (uint32_t j = 0; j < 7; j++)
        for (uint32_t i = 0; i < 8; i++)
            Word(792 + 32 * j + 4 * i, 0x10 * j + i);
    Word(788, 1);
    for (uint32_t k = 0; k < 16; k++)
        Word(148472 + 4 * k, 0x20 + k);
    Restart();
    Apply();
    std::vector<uint32_t> gamma = Run(0x60D0), addr = Run(0x60CC);
    // The address port is written once ahead of each table with the table number shifted by seven;
    // the data then follows as 64 pairs and the single last entry.
    EXPECT_EQ(addr, (std::vector<uint32_t>{0, 1 << 7, 2 << 7, 3 << 7}));
    ASSERT_EQ(gamma.size(), 4u * 65);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(gamma[65 * i], (0x100 * i) | (0x100 * i + 1) << 16) << i;
        EXPECT_EQ(gamma[65 * i + 64], 0x100 * i + 128) << i;
    }
    EXPECT_EQ(Field(0x60E4, 0, 1), 1u);
    for (uint32_t i = 0; i < 8; i++) {
        // An entry i spreads over three registers, 12 bytes apart from the next. Arrays 1 and 0
        // share the first, arrays 3 and 2 the second, and arrays 4, 5 and 6 the third.
        EXPECT_EQ(Image(0x60E8 + 12 * i), (0x10 + i) | i << 16) << i;
        EXPECT_EQ(Image(0x60EC + 12 * i), (0x30 + i) | (0x20 + i) << 16) << i;
        EXPECT_EQ(Image(0x60F0 + 12 * i), (0x40 + i) << 16 | (0x50 + i) << 8 | (0x60 + i)) << i;
    }
    EXPECT_EQ(Image(0x6040), 0x20u | 0x21u << 16);
    EXPECT_EQ(Image(0x6044), 0x22u);
    // The words do not follow the register order: word 3 goes into the upper half of 0x6058 beside
    // word 15, words 4 to 6 into 0x605C, and words 7 and 8 return to 0x6048.
    EXPECT_EQ(Image(0x6058), 0x2Fu | 0x23u << 16);
    EXPECT_EQ(Field(0x605C, 0, 29), 0x24u | 0x25u << 16);
    EXPECT_EQ(Field(0x605C, 30, 2), 0x26u & 3);
    EXPECT_EQ(Image(0x6048), 0x27u | 0x28u << 16);
    EXPECT_EQ(Image(0x6054), 0x2Du | 0x2Eu << 16);
}

// ---------------- Bayer phase and demosaic ----------------

// Every block's phase fields: (register, column shift, row shift).
TEST_F(IspFrontTest, FormatWritesThePhaseFieldsOfEveryBlock) {
    struct Field2 {
        uint32_t reg, col, row;
    };
    const std::vector<Field2> fields = {
        {0x828, 4, 0},  {0x800, 16, 12}, {0x1028, 12, 8}, {0x1034, 24, 20}, {0xC28, 4, 0},  {0xC00, 16, 12},
        {0x140C, 2, 0}, {0x2000, 4, 0},  {0x2014, 4, 0},  {0x980, 8, 12},   {0xD80, 8, 12}, {0x4020, 2, 0},
        {0x4034, 2, 0}, {0x4050, 2, 0},  {0x4054, 2, 0},  {0x2400, 24, 28}, {0x2200, 8, 4}, {0x5000, 2, 0},
    };
    struct Case {
        uint32_t code, col, row;
    };
    // The four codes cover the four combinations of column and row phase. Each pair of bits is
    // read as a whole, so a phase of 1 also shows that the upper bit is clear.
    for (const Case &c : std::vector<Case>{{0x300A, 0, 0}, {0x3012, 1, 0}, {0x3008, 0, 1}, {0x3010, 1, 1}}) {
        SetFmt(64, 32, c.code);
        for (const Field2 &f : fields) {
            EXPECT_EQ(Field(f.reg, f.col, 2), c.col) << std::hex << c.code << " 0x" << f.reg;
            EXPECT_EQ(Field(f.reg, f.row, 2), c.row) << std::hex << c.code << " 0x" << f.reg;
        }
    }
}

TEST_F(IspFrontTest, DemosaicNeedsTheNoiseGroupBit) {
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    EXPECT_EQ(Field(0x5044, 16, 10), 0x3FFu);
    Word(148344, 0x1F);   // 4 bits
    Word(148348, 0x7FF);  // 10 bits
    Word(148352, 0x155);
    Flag(1, 7);
    // Both registers are captured after the defaults are in place, so the first Apply can be
    // checked for leaving them untouched although flag 1.7 is set.
    const uint32_t before = Image(0x5064), clip = Image(0x5044);
    Apply();  // without noise-group bit 4: unchanged
    EXPECT_EQ(Image(0x5064), before);
    EXPECT_EQ(Image(0x5044), clip);
    // Adds bit 4 of the byte at 142476 to a record that is otherwise the same, so the change seen
    // after the next Apply is due to that bit.
    Flag(142476, 4);
    Apply();
    EXPECT_EQ(Field(0x5064, 0, 4), 0xFu);
    EXPECT_EQ(Field(0x5064, 5, 1), 1u);  // the default beside it stays
    EXPECT_EQ(Field(0x5044, 0, 10), 0x3FFu);
    // The bits between the two ten-bit fields are not in the record and must keep their earlier
    // value, so the update has to merge into the register and not replace it.
    EXPECT_EQ(Field(0x5044, 10, 6), (clip >> 10) & 0x3F);
    EXPECT_EQ(Field(0x5044, 16, 10), 0x155u);
}

}  // namespace
