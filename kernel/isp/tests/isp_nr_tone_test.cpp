// Noise reduction, sharpening, raw compression, tone mapping and contrast:
// which blocks a parameter record reaches, the MCNR bytes TNR shares, the
// zone grids and their slice boundaries, and the statistics read-back.
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isp_fixture.h"

extern "C" {
#include "isp_blocks.h"
#include "isp_chn.h"
}

namespace {

constexpr uint32_t kNoise = 142476;  // noise group flag byte

class IspNrToneTest : public IspTest {
protected:
    // The order matters: the context is fetched after the load, and hw_init then writes the
    // initial register values that several tests compare against or expect to be preserved.
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
        // An all-zero record has no flag set, so a test switches on just the blocks it wants. The
        // descriptor keeps a pointer into this vector, so later code may refill it in place but
        // must not resize it.
        param_.assign(0x40000, 0);
        desc_ = {};
        desc_.size = 0x40000;
        desc_.planes = 1;
        desc_.vaddr[0] = param_.data();
        // The fill value 0xEE marks bytes that no statistics hook has written; the area checks
        // depend on it.
        stat_.assign(ISP_STAT_REC_SIZE, 0xEE);
        sdesc_ = {};
        sdesc_.size = ISP_STAT_REC_SIZE;
        sdesc_.vaddr[0] = stat_.data();
    }

    // The image holds two words per register with the value first, so the register offset becomes
    // a word index and is doubled. Offset 0x3400 is register 3328 and its value is word 6656.
    uint32_t Image(uint32_t offset) const {
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    // The length must stay below 32, since the mask is made by shifting a 32-bit one.
    uint32_t Field(uint32_t offset, uint32_t start, uint32_t len) const {
        return (Image(offset) >> start) & ((1u << len) - 1);
    }
    // The write list uses pairs as well: word 2i is the value and word 2i + 1 the physical
    // register address.
    const uint32_t *List() const { return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]); }

    void Flag(uint32_t byte, uint32_t bit) { param_[byte] |= static_cast<uint8_t>(1u << bit); }
    void Word(uint32_t offset, uint32_t v) { std::memcpy(&param_[offset], &v, 4); }
    uint32_t Stat(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, &stat_[offset], 4);
        return v;
    }

    // The register groups that a parameter pass wrote, by the block that owns them.
    static std::string Group(uint32_t r) {
        // The ranges overlap, so the narrow ones must be tested first. 0x3438 to 0x3454 lies
        // inside the rcnr range, 0x30D0 inside the cnr_nr range, and the pk_chroma and pk_noise
        // registers inside the pk range. Moving a wide test up would hide the narrow names.
        if (r == 0x2214)
            return "nr_ctrl";
        if (r >= 0x2800 && r <= 0x2947)
            return "snr";
        if ((r >= 0x2C04 && r <= 0x2DBC) || r == 0x30D0 || r == 0x30D8)
            return "tnr";
        if ((r >= 0x3438 && r <= 0x3454) || (r >= 0x3054 && r <= 0x31F0))
            return "cnr_nr";
        if (r >= 0x3400 && r <= 0x3470)
            return "rcnr";
        if (r == 0x67C0 || r == 0x67C4)
            return "post_tnr";
        if ((r >= 0x6754 && r <= 0x6760) || (r >= 0x66AC && r <= 0x66D8))
            return "pk_chroma";
        if (r == 0x6414 || r == 0x6424)
            return "pk_noise";
        if (r >= 0x6414 && r <= 0x6760)
            return "pk";
        if (r >= 0x4400 && r <= 0x4447)
            return "gtm";
        if (r >= 0x4800 && r <= 0x48FC)
            return "ltm";
        if ((r >= 0x6000 && r <= 0x6018) || (r >= 0x6810 && r <= 0x6B48))
            return "ctrst";
        return "";
    }
    // Looks at the list entries added since the caller noted wreg_cnt in from. Addresses are
    // turned into offsets first, registers without a group are dropped, and several writes to one
    // block count once.
    std::set<std::string> Groups(uint32_t from) const {
        std::set<std::string> g;
        for (uint32_t i = from; i < ctx_->wreg_cnt; i++) {
            const std::string name = Group(List()[2 * i + 1] - ISP_REG_PHYS);
            if (!name.empty())
                g.insert(name);
        }
        return g;
    }

    void SetFmt(uint32_t width, uint32_t height) {
        struct isp_fmt fmt = {};
        fmt.width = width;
        fmt.height = height;
        fmt.code = 0x3012;
        fmt.bpp = 10;
        ctx_->ops->hw_set_input_fmt(ctx_, &fmt);
    }

    // Applies the record as the parameter stream does.
    int ApplyStream() {
        // Takes the path through the stream operation, with a channel that carries nothing but the
        // stream id and the device, instead of calling isp_hw_cfg_param directly.
        struct chn_dev s = {};
        s.stream_id = ISP_STREAM_PARAM;
        s.dev = ctx_;
        return ctx_->ops->stream_bilateral_cfg(&s, &desc_);
    }

    struct isp_dev *ctx_ = nullptr;
    std::vector<uint8_t> param_, stat_;
    struct isp_buf_desc desc_, sdesc_;
};

// ---------------- raw compression ----------------

TEST_F(IspNrToneTest, CompressionRatioFollowsTheTnrDepthBeforeTheFirstFrame) {
    // These are the values hw_init leaves behind. The ratio 128 differs from both ratios used
    // below, so the first case has to change it.
    EXPECT_EQ(Field(0xD220, 4, 9), 128u);
    EXPECT_EQ(Field(0xDA20, 4, 9), 128u);
    EXPECT_EQ(Field(0xD308, 24, 6), 31u);
    EXPECT_EQ(Field(0xDB08, 16, 6), 17u);
    EXPECT_EQ(Image(0xDAC8 + 4 * 7), 0x00000101u);

    struct Case {
        uint32_t frames, bits, ratio;
    };
    // The rows depend on their order, because a refused depth must leave the ratio of the row
    // before. An accepted depth gives 16 times its value: 12 gives 192 and 16 gives 256. Then 17
    // and 0 keep 192, and 8 after the first frame keeps 256 instead of giving 128.
    const Case cases[] = {
        {0, 12, 192}, {0, 17, 192},               // out of range: the last depth stays
        {0, 0, 192},  {0, 16, 256}, {1, 8, 256},  // after the first frame the depth is fixed
    };
    for (const Case &c : cases) {
        ctx_->frame_cnt = c.frames;
        Word(156120, c.bits);
        ASSERT_EQ(ApplyStream(), 0);
        EXPECT_EQ(Field(0xD220, 4, 9), c.ratio) << c.bits;
        EXPECT_EQ(Field(0xDA20, 4, 9), c.ratio) << c.bits;
    }
}

// ---------------- which blocks a record reaches ----------------

TEST_F(IspNrToneTest, FlagsAndNoiseBitsSelectTheBlocks) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> flags;
        uint8_t noise;
        std::set<std::string> groups;
    };
    // Flags are pairs of byte and bit. The noise byte counts only together with flag 1.7, as the
    // first row and the 1.2 row show. There bit 0 selects TNR, bit 1 SNR, bit 2 rcnr and bit 3 the
    // peaking chroma part; bit 4 adds no group, so 0x1C equals 0x0C. The sets are compared
    // exactly, so a block written by mistake fails too.
    const Case cases[] = {
        {{}, 0xFF, {}},
        {{{1, 7}}, 0x00, {}},
        {{{1, 7}}, 0x04, {"rcnr"}},
        {{{1, 7}}, 0x01, {"nr_ctrl", "tnr", "cnr_nr", "post_tnr"}},
        {{{1, 7}}, 0x02, {"nr_ctrl", "snr", "cnr_nr", "pk_noise"}},
        {{{1, 7}}, 0x08, {"pk_chroma"}},
        {{{1, 7}}, 0x1C, {"rcnr", "pk_chroma"}},
        {{{1, 7}}, 0x14, {"rcnr"}},
        {{{1, 2}}, 0xFF, {"snr", "ltm", "ctrst"}},  // base tables, no fine SNR
        {{{4, 1}}, 0x00, {"pk", "ltm"}},            // peaking sets one LTM word
        {{{2, 7}}, 0x00, {"gtm"}},
        {{{2, 5}}, 0x00, {"ltm"}},
        {{{2, 6}}, 0x00, {"ltm"}},
        {{{3, 4}}, 0x00, {"ctrst"}},
        {{{3, 5}}, 0x00, {"ctrst"}},
        {{{3, 6}}, 0x00, {"ctrst"}},
        {{{3, 7}}, 0x00, {"ctrst"}},
        {{{4, 0}}, 0x00, {"ctrst"}},
    };
    for (const Case &c : cases) {
        // The record is cleared so that flags of the row before do not leak in. The write list
        // keeps growing, which is why its length is noted before the call and only later entries
        // are examined.
        std::fill(param_.begin(), param_.end(), 0);
        for (const auto &f : c.flags)
            Flag(f.first, f.second);
        param_[kNoise] = c.noise;
        const uint32_t from = ctx_->wreg_cnt;
        ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
        std::string what;
        for (const auto &f : c.flags)
            what += std::to_string(f.first) + "." + std::to_string(f.second) + " ";
        EXPECT_EQ(Groups(from), c.groups) << what << "noise " << int(c.noise);
    }
}

TEST_F(IspNrToneTest, RcnrRecordPacksIntoItsRegisters) {
    Flag(1, 7);
    param_[kNoise] = 0x04;
    // The first three words are switches, and the rest count in three bits: word 3 holds 4, word 6
    // holds 7, word 7 holds 0. Neighbouring words therefore differ, and a swapped or shifted field
    // shows up in the packed registers.
    for (uint32_t k = 0; k < 45; k++)
        Word(143896 + 4 * k, k < 3 ? 1 : (k + 1) & 7);
    ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
    EXPECT_EQ(Field(0x3400, 0, 3), 7u);
    EXPECT_EQ(Field(0x3400, 9, 1), 1u);  // the init bits kept
    EXPECT_EQ(Field(0x3458, 16, 6), 4u);
    EXPECT_EQ(Image(0x3404), 5u | 6u << 8 | 7u << 16 | 0u << 24);
    EXPECT_EQ(Image(0x3460), 6u | 5u << 16);  // r13 | r12 << 16
    EXPECT_EQ(Image(0x3434), 1u | 2u << 3 | 3u << 6 | 4u << 9 | 5u << 12);
    // r20..r29: the fields at 0, 3, ... 12 and then 16, 19, ... 28
    EXPECT_EQ(Image(0x342C), 5u | 6u << 3 | 7u << 6 | 0u << 9 | 1u << 12 | 2u << 16 | 3u << 19 | 4u << 22 |
                                 5u << 25 | 6u << 28);
}

// ---------------- TNR, MCNR and peaking ----------------

TEST_F(IspNrToneTest, TnrSetsTheUpperBytesOfTheMcnrWords) {
    // The lowest bytes, 0x6E and 0x78, do not belong to TNR and must survive. The upper three
    // bytes of each word are replaced: 0x111 is cut to 0x11 and 0x166 to 0x66, which gives
    // 0x1122336E and 0x44556678.
    EXPECT_EQ(Image(0x30D0), 0x0A141E6Eu);
    EXPECT_EQ(Image(0x30D8), 0x01020578u);
    Flag(1, 7);
    param_[kNoise] = 0x01;
    const uint32_t t[6] = {0x111, 0x22, 0x33, 0x44, 0x55, 0x166};  // high bits must not spill
    for (uint32_t k = 0; k < 6; k++)
        Word(142480 + 4 * (192 + k), t[k]);
    ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
    EXPECT_EQ(Image(0x30D0), 0x1122336Eu);
    EXPECT_EQ(Image(0x30D8), 0x44556678u);
}

TEST_F(IspNrToneTest, PeakingMcnrBitNeedsMcnr) {
    struct Case {
        uint32_t mcnr, word, bit;
    };
    // The bit is set when mcnr_en is on and bit 0 of the record word is set. A word of 2 gives 0
    // although it is not zero, and a word with all bits set gives 0 while MCNR is off.
    const Case cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0xFFFFFFFF, 0}, {1, 2, 0}};
    Flag(4, 1);
    for (const Case &c : cases) {
        ctx_->mcnr_en = c.mcnr;
        Word(155652, c.word);
        ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
        EXPECT_EQ(Field(0x6590, 0, 1), c.bit) << c.mcnr << " " << c.word;
    }
}

TEST_F(IspNrToneTest, TnrSliceWidthByHalf) {
    struct Case {
        uint32_t type, expect;
    };
    // The left half stores its width without the overlap, 1000 - 64 = 936. The right half stores
    // the full width with the overlap in the upper half word. For other types the register must
    // keep its filler.
    const Case cases[] = {{0, 1000 - 64}, {1, 1100 | 96u << 16}, {2, 0x5A5A5A5A}, {7, 0x5A5A5A5A}};
    for (const Case &c : cases) {
        regs_->Poke(0x2CB4, 0x5A5A5A5A);
        struct isp_slice_info s = {};
        s.type = c.type;
        s.left_in_hsize = 1000;
        s.left_in_ovlp = 64;
        s.right_in_hsize = 1100;
        s.right_in_ovlp = 96;
        isp_tnr_block.cfg_slice(ctx_, &s);
        // Read from the register bank itself and not from the image, because the slice hook writes
        // to the hardware directly.
        EXPECT_EQ(regs_->Peek(0x2CB4), c.expect) << c.type;
    }
}

// ---------------- zone grids ----------------

TEST_F(IspNrToneTest, ZoneGridsFromTheFrameSize) {
    struct Case {
        uint32_t w, h;
        std::vector<uint32_t> x, y;  // X1..X11, Y1..Y7
    };
    // Boundary k is w * k / 12 across and h * k / 8 down, each rounded down by itself. For width
    // 100, X3 is 300 / 12 = 25; adding up a rounded step of 8 would give 24.
    const Case cases[] = {
        {1920,
         1080,
         {160, 320, 480, 640, 800, 960, 1120, 1280, 1440, 1600, 1760},
         {135, 270, 405, 540, 675, 810, 945}},
        {100, 30, {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91}, {3, 7, 11, 15, 18, 22, 26}},
    };
    for (const Case &c : cases) {
        SetFmt(c.w, c.h);
        // Both blocks use the same layout: the low half word of the first register is boundary 0,
        // further boundaries follow two per register, and the frame size closes each axis.
        for (uint32_t b : {0x4850u, 0x69A4u}) {
            EXPECT_EQ(Image(b), c.x[0] << 16) << b;
            for (uint32_t k = 0; k < 5; k++)
                EXPECT_EQ(Image(b + 4 + 4 * k), c.x[1 + 2 * k] | c.x[2 + 2 * k] << 16) << b << " " << k;
            EXPECT_EQ(Image(b + 0x18), c.w);
            EXPECT_EQ(Image(b + 0x1C), c.y[0] << 16);
            for (uint32_t k = 0; k < 3; k++)
                EXPECT_EQ(Image(b + 0x20 + 4 * k), c.y[1 + 2 * k] | c.y[2 + 2 * k] << 16);
            EXPECT_EQ(Image(b + 0x2C), c.h);
        }
        EXPECT_EQ(Field(0x4848, 4, 4), 12u);
        EXPECT_EQ(Field(0x6990, 8, 5), 12u);
        EXPECT_EQ(Image(0x4808), c.h << 16);
    }
}

TEST_F(IspNrToneTest, SliceBoundariesOfEachHalf) {
    struct Case {
        const char *what;
        uint32_t type, in_hsize, in_ovlp;
        std::vector<uint32_t> b;  // b0..b12
        uint32_t size_x;          // LTM's 0x4804
    };
    // Left: L is 1024 - 64 = 960 and S is the split, so b8 is held at 960 + 160 + 32 - 28 = 1124
    // instead of 1280. Right: e is the overlap 300 and c the width 1000, so b0 is raised to 300 -
    // 160 - 20 = 120. From b4 the steps are 160 again until 880, and the next value is capped at
    // 1000.
    const Case cases[] = {
        // left: the grid of F = 1920 until the edge L + S/6 + 4j - 28 bounds it
        {"left",
         0,
         1024,
         64,
         {0, 160, 320, 480, 640, 800, 960, 1120, 1124, 1128, 1132, 1136, 1140},
         960u << 16},
        // right: below the floor e - S/6 - 20 + 4j it is raised, above c capped
        {"right",
         1,
         1000,
         300,
         {120, 124, 128, 132, 240, 400, 560, 720, 880, 1000, 1000, 1000, 1000},
         300u | 1000u << 16},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that boundaries left by the row before cannot satisfy the
        // comparison.
        for (uint32_t b = 0x4850; b < 0x4850 + 0x1C; b += 4)
            regs_->Poke(b, 0);
        for (uint32_t b = 0x69A4; b < 0x69A4 + 0x1C; b += 4)
            regs_->Poke(b, 0);
        // Boundary 12 fills only the low half of this register. The marker in the upper half shows
        // whether the hook preserves what it does not own.
        regs_->Poke(0x4850 + 0x18, 0xABCD0000);
        struct isp_slice_info s = {};
        s.type = c.type;
        s.split = 960;
        if (c.type == 0) {
            s.left_in_hsize = c.in_hsize;
            s.left_in_ovlp = c.in_ovlp;
        } else {
            s.right_in_hsize = c.in_hsize;
            s.right_in_ovlp = c.in_ovlp;
        }
        isp_ltm_block.cfg_slice(ctx_, &s);
        isp_post_pg2_ctrst_block.cfg_slice(ctx_, &s);
        // Boundary j sits in register j / 2, in the upper half when j is odd: b5 is the upper half
        // of base + 8.
        for (uint32_t base : {0x4850u, 0x69A4u})
            for (uint32_t j = 0; j <= 12; j++)
                EXPECT_EQ((regs_->Peek(base + 4 * (j / 2)) >> (16 * (j % 2))) & 0xFFFF, c.b[j])
                    << c.what << " " << base << " b" << j;
        EXPECT_EQ(regs_->Peek(0x4850 + 0x18) >> 16, 0xABCDu) << "upper half of the last word kept";
        EXPECT_EQ(regs_->Peek(0x4804), c.size_x) << c.what;
    }
    // a computation pass moves nothing
    regs_->Poke(0x4850, 0x12345678);
    struct isp_slice_info s = {};
    s.type = 2;
    s.split = 960;
    isp_ltm_block.cfg_slice(ctx_, &s);
    EXPECT_EQ(regs_->Peek(0x4850), 0x12345678u);
}

// ---------------- statistics ----------------

class IspNrToneStatsTest : public IspNrToneTest {
protected:
    void SetUp() override {
        IspNrToneTest::SetUp();
        // A read returns the port number in the upper half and a running index in the lower half.
        // A value found in the record thus tells which port it came from and as which read.
        for (uint32_t port : {0x48E4u, 0x48ECu, 0x48F4u, 0x48FCu, 0x6A88u, 0x6018u, 0x16C4u})
            regs_->OnRead(port, [this, port](uint32_t, uint32_t) {
                events_.push_back({port, 0});
                return reads_[port]++ + (port << 16);
            });
        regs_->OnRead(0x48F0, [this](uint32_t, uint32_t) { return ring_count_; });
        for (uint32_t sel : {0x6A84u, 0x6014u, 0x16C0u, 0x48E0u, 0x48E8u, 0x48F8u})
            regs_->OnWrite(sel, [this](uint32_t o, uint32_t, uint32_t v) {
                events_.push_back({o, v});
                // Choosing a read position restarts the running indexes, so expected values count
                // from zero after each select write.
                reads_.clear();
                return v;
            });
    }
    // Select writes are in the same event list, but no select register is also a data port, so
    // they are not counted here.
    unsigned Reads(uint32_t port) const {
        unsigned n = 0;
        for (const auto &e : events_)
            n += e.first == port;
        return n;
    }
    // Bytes of the region outside [lo, hi) that a hook changed.
    size_t ChangedOutside(uint32_t lo, uint32_t hi) const {
        // Bytes still equal to 0xEE count as unwritten, so a hook that stored that very value
        // outside the range would go unnoticed.
        size_t n = 0;
        for (uint32_t i = 0; i < stat_.size(); i++)
            n += (i < lo || i >= hi) && stat_[i] != 0xEE;
        return n;
    }

    std::map<uint32_t, uint32_t> reads_;
    std::vector<std::pair<uint32_t, uint32_t>> events_;
    uint32_t ring_count_ = 0;
};

// Two areas of 96 words, B directly before A: 112808 + 4 * 96 = 113192. Together they end at
// 113576, the upper bound used in the checks.
constexpr uint32_t kRingA = 113192, kRingB = 112808;

TEST_F(IspNrToneStatsTest, LtmRingStartsAtItsWritePosition) {
    struct Case {
        uint32_t n;
        unsigned discarded;
        uint32_t first;  // the entry the first pair lands in
    };
    // The ring holds 192 words, or 96 pairs. An odd count means that the read position is inside a
    // pair, so one word is dropped, and the first full pair belongs to entry (n + 1) / 2 modulo
    // 96: 9 drops one word and starts at 5, 191 drops one and wraps to 0.
    const Case cases[] = {{0, 0, 0}, {10, 0, 5}, {9, 1, 5}, {190, 0, 95}, {191, 1, 0}, {192, 0, 0}};
    for (const Case &c : cases) {
        std::fill(stat_.begin(), stat_.end(), 0xEE);
        ring_count_ = c.n;
        // This clears the events but not the running indexes, which restart through a select write
        // made by the hook.
        events_.clear();
        isp_ltm_block.stats(ctx_, &sdesc_);
        const uint32_t tag = 0x48F4u << 16;
        EXPECT_EQ(Reads(0x48F4), 192u + c.discarded) << c.n;
        EXPECT_EQ(Stat(kRingA + 4 * c.first), tag + c.discarded) << c.n;
        // Area A takes the first word of a pair whole, area B just the low 16 bits of the second.
        EXPECT_EQ(Stat(kRingB + 4 * c.first), (tag + c.discarded + 1) & 0xFFFF) << c.n;
        // the entry before the first is the last pair read
        const uint32_t last = (c.first + 95) % 96;
        EXPECT_EQ(Stat(kRingA + 4 * last), tag + c.discarded + 190) << c.n;
        EXPECT_EQ(ChangedOutside(109960, 113576), 0u) << c.n;
    }
}

TEST_F(IspNrToneStatsTest, LtmRingCountPastTheRingReadsOneRing) {
    // Counts beyond the ring are treated like a full one, with the odd word still dropped. The
    // last value would wrap to 0 if one were added to it before the limit is applied.
    for (uint32_t n : {193u, 250u, 251u, 0xFFFFFFFFu}) {
        std::fill(stat_.begin(), stat_.end(), 0xEE);
        ring_count_ = n;
        events_.clear();
        isp_ltm_block.stats(ctx_, &sdesc_);
        EXPECT_EQ(Reads(0x48F4), 192u + (n & 1)) << n;
        EXPECT_EQ(ChangedOutside(109960, 113576), 0u) << n;
        // The pairs start at entry 0, so entry 95 holds the last pair, whose first word has index
        // 2 * 95 = 190 after any dropped word.
        EXPECT_EQ(Stat(kRingA + 4 * 95), (0x48F4u << 16) + (n & 1) + 190) << n;
    }
}

TEST_F(IspNrToneStatsTest, LtmStreamsLandInTheirAreas) {
    SetFmt(1920, 1080);
    regs_->Poke(0x4888, 0x12345678);
    isp_ltm_block.stats(ctx_, &sdesc_);
    EXPECT_EQ(Stat(109960), 12u);  // zone grid 12 x 8
    EXPECT_EQ(Stat(109964), 8u);
    EXPECT_EQ(Stat(109968), 0x1234u);
    EXPECT_EQ(Stat(109972), 0x5678u);
    EXPECT_EQ(Stat(109984), 0x48FCu << 16);
    EXPECT_EQ(Stat(109984 + 4 * 512), (0x48FCu << 16) + 512);
    // The stream has 513 words, 0 to 512, so this is the first word behind it and must still hold
    // the fill.
    EXPECT_EQ(Stat(112036), 0xEEEEEEEEu);
    EXPECT_EQ(Stat(112040), 0x48E4u << 16);
    EXPECT_EQ(Stat(112040 + 4 * 95), (0x48E4u << 16) + 95);
    EXPECT_EQ(Stat(112424 + 4 * 95), (0x48ECu << 16) + 95);
}

TEST_F(IspNrToneStatsTest, ContrastSetsItsReadPointersBeforeEachStream) {
    isp_post_pg2_ctrst_block.stats(ctx_, &sdesc_);
    std::vector<std::pair<uint32_t, unsigned>> seq;  // 0x6A84 writes and the reads of 0x6A88 after each
    for (const auto &e : events_) {
        if (e.first == 0x6A84)
            seq.push_back({e.second, 0});
        else if (e.first == 0x6A88 && !seq.empty())
            seq.back().second++;
    }
    // The order of the three positions is part of the check: 0x200 comes before 0x100, with 192
    // reads for each.
    EXPECT_EQ(seq, (std::vector<std::pair<uint32_t, unsigned>>{
                       {0x80000000u, 192}, {0x80000200u, 192}, {0x80000100u, 192}}));
    EXPECT_EQ(ChangedOutside(113576, 133984), 0u);

    // The port value of the first read after any select, 0x6A880000. Split into 10-bit parts it
    // gives 0, 0x200 and 0x2A8, so the upper two words of a node are easy to tell apart.
    const uint32_t p = 0x6A88u << 16;
    // local contrast node 0: two reads split into three 10-bit words each
    EXPECT_EQ(Stat(126400), p & 0x3FF);
    EXPECT_EQ(Stat(126404), (p >> 10) & 0x3FF);
    EXPECT_EQ(Stat(126408), (p >> 20) & 0x3FF);
    EXPECT_EQ(Stat(126412), (p + 1) & 0x3FF);
    // areas A and B from the stream after 0x80000200
    EXPECT_EQ(Stat(128704), (p >> 8) & 0xF);
    EXPECT_EQ(Stat(128708), (p >> 24) & 0xF);
    EXPECT_EQ(Stat(130240 + 8), (p + 1) & 0xFF);
    // A node takes two reads and 16 bytes here, so the last of the 96 nodes uses read 2 * 95 + 1 =
    // 191.
    EXPECT_EQ(Stat(130240 + 16 * 95 + 8), (p + 191) & 0xFF);
    // sky: 64 words, then the three tail words out of order
    EXPECT_EQ(Stat(131776), 0x6018u << 16);
    EXPECT_EQ(Stat(132040), (0x6018u << 16) + 64);
    EXPECT_EQ(Stat(132044), (0x6018u << 16) + 65);
    EXPECT_EQ(Stat(132032), (0x6018u << 16) + 66);
    // dehaze node 0: the first read fills words 3 and 4
    EXPECT_EQ(Stat(132056 + 12), p & 0x3FF);
    EXPECT_EQ(Stat(132056 + 16), (p >> 10) & 0x3FFF);
    EXPECT_EQ(Stat(132056), (p + 1) & 0x3FF);
    EXPECT_EQ(Stat(121920 + 4 * 1023), ((0x16C4u << 16) + 1023) & 0x3FFF);
}

TEST_F(IspNrToneStatsTest, InformationWordsStayInTheirAreas) {
    isp_ltm_block.req_info(ctx_, &sdesc_);
    isp_post_pg2_ctrst_block.req_info(ctx_, &sdesc_);
    for (uint32_t i = 0; i < stat_.size(); i++)
        if (stat_[i] != 0xEE) {
            // The two areas are separated by the four bytes at 135568, which must stay untouched.
            // An assertion is used so that the loop stops at the first stray byte.
            ASSERT_TRUE((i >= 135240 && i < 135568) || (i >= 135572 && i < 135724)) << i;
        }
    EXPECT_EQ(Stat(135264 + 4 * 73), 1u);  // 0x63D8 bit 6 from init
    EXPECT_EQ(Stat(135264 + 4 * 74), 1u);  // 0x63DC bit 0
}

}  // namespace
