// The 3A statistics block: defaults, window grids and edge tables from the
// input size, flicker rows, statistics DMA sizes, the parameter sub-records
// and weight tables, the information words and the enables.
#include <cstring>
#include <string>
#include <vector>

#include "isp_fixture.h"

extern "C" {
#include "isp_3a.h"
}

namespace {

// Checks how the statistics block turns settings into register writes by calling its entry points
// on device 0 and reading the two traces they leave: the register image, read by Image and Field,
// and write list A, scanned by Writes. Tests supply register fields, an input format or bytes of
// param_, run init, cfg_size, cfg_param or req_info, then compare. The image holds one value per
// register, so a run of writes to one port has to be read from the list, starting at a count saved
// before the call.
class Isp3aTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        param_.assign(0x40000, 0);
        stat_.assign(0x40000, 0);
        // The descriptors keep raw pointers into the vectors, so they are built after assign, and
        // a test must not resize param_ or stat_ afterwards.
        pdesc_ = Desc(param_);
        sdesc_ = Desc(stat_);
    }

    static struct isp_buf_desc Desc(std::vector<uint8_t> &mem) {
        struct isp_buf_desc d = {};
        d.size = static_cast<uint32_t>(mem.size());
        d.planes = 1;
        d.vaddr[0] = mem.data();
        return d;
    }

    uint32_t Image(uint32_t offset) const {
        // An image entry is two words, value first: register 0x424 is entry 0x109, so its value is
        // word 0x212.
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    uint32_t Field(uint32_t offset, uint32_t start, uint32_t len) const {
        // A 32-bit field returns the whole word, because shifting 1u by 32 is undefined.
        return len >= 32 ? Image(offset) : (Image(offset) >> start) & ((1u << len) - 1);
    }
    // The value comes before start and length: SetField(0x424, 7, 0, 3) sets bits 0 to 2.
    void SetField(uint32_t offset, uint32_t v, uint32_t start, uint32_t len) {
        isp_reg_update_bits(ctx_, offset, v, start, len);
    }
    // Values written to offset through list A, in order, from entry from.
    std::vector<uint32_t> Writes(uint32_t offset, uint32_t from = 0) const {
        // List entries are pairs too, the value first and the physical register address second,
        // hence ISP_REG_PHYS in the comparison.
        const uint32_t *list = static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]);
        std::vector<uint32_t> v;
        for (uint32_t i = from; i < ctx_->wreg_cnt; i++)
            if (list[2 * i + 1] == ISP_REG_PHYS + offset)
                v.push_back(list[2 * i]);
        return v;
    }

    void SetFmt(uint32_t width, uint32_t height, uint32_t code = 0x3012) {
        struct isp_fmt fmt = {};
        fmt.width = width;
        fmt.height = height;
        fmt.code = code;
        fmt.bpp = 12;
        ctx_->fmt = fmt;
        ctx_->ops->hw_set_input_fmt(ctx_, &fmt);
    }

    // Flags are ORed in and stay set until the next SetUp zeroes param_, so a later Apply in the
    // same test handles the earlier records again.
    void Flag(uint32_t byte, uint32_t bit) { param_[byte] |= static_cast<uint8_t>(1u << bit); }
    void Word(uint32_t offset, uint32_t v) { std::memcpy(&param_[offset], &v, 4); }
    uint32_t StatWord(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, &stat_[offset], 4);
        return v;
    }

    void Apply() { isp_3a_flkr_block.cfg_param(ctx_, &pdesc_); }

    struct isp_dev *ctx_ = nullptr;
    std::vector<uint8_t> param_, stat_;
    struct isp_buf_desc pdesc_, sdesc_;
};

TEST_F(Isp3aTest, DefaultsLeaveTheStatisticsOff) {
    // The enable bits start at 1, so the zeros at the end of the table show that init cleared
    // them.
    SetField(0x424, 7, 0, 3);
    SetField(0x418, 1, 3, 1);
    SetField(0x63DC, 1, 0, 1);
    SetField(0x424, 0, 8, 2);
    uint32_t from = ctx_->wreg_cnt;
    isp_3a_flkr_block.init(ctx_);
    struct Case {
        uint32_t reg, mask, value;  // the fields set
    };
    // Bits outside the mask are not compared. For 0xA448 the mask 0x77FFBF leaves out bit 6, while
    // the value 0x102B0 has bit 7 set, which is what init gives while field 8-9 of 0x424 is 0.
    const std::vector<Case> cases = {
        {0xA000, ~0u, 0x0FFF0000},
        {0xA00C, ~0u, 0x00320032},
        {0xA044, 0x3FFF, 0x3E00},
        {0xA054, 1u << 21, 1u << 21},
        {0xA400, ~0u, 0x0FFF0000},
        {0xA41C, 3, 2},
        {0xA444, 0xFFFF, 0xF000},
        {0xA448, 0x77FFBF, 0x102B0},
        {0xA44C, 0x1FF0FFF, 0x14C0000},
        {0xA458, 0xFF0000, 28u << 16},
        {0xA45C, 0xFF0000, 64u << 16},
        {0xA46C, ~0u, 0x66663333},
        {0xA470, ~0u, 0xCCCC9999},
        {0xA80C, ~0u, 0x003E0020},
        {0xA834, 1u << 4, 1u << 4},
        {0xA844, 0xFFF0FFF, 0xFFF0000},
        {0xA848, 0xFFF0FFF, 0x8000040},
        {0xA854, 0xFFF0FFF, 0xFFF0000},
        {0xA858, 0x197E, 0x1020},
        {0xA868, 0xFFFFF, 0},
        {0xA878, 0x3FF, 256},
        {0xA87C, ~0u, 0x07D003E8},
        {0xA880, 0xFFF, 3000},
        {0xA210, 0x7FFF, 1},
        {0xA214, 0x1F131D, 0x121001},
        {0x418, 1u << 4, 1u << 4},
        // disabled last
        {0x424, 7, 0},
        {0x418, 1u << 3, 0},
        {0x63DC, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Image(c.reg) & c.mask, c.value) << std::hex << c.reg;
    // At eight 4-bit weights to a word, the packing the weight table test expects, this is 4096 AE
    // weights of 1 and 1024 AWB weights of 15.
    EXPECT_EQ(Writes(0xA60C, from), std::vector<uint32_t>(512, 0x11111111u));
    EXPECT_EQ(Writes(0xAA0C, from), std::vector<uint32_t>(128, 0xFFFFFFFFu));
    // AE's bit 7 follows 0x424 field 8-9.
    SetField(0x424, 1, 8, 2);
    isp_3a_flkr_block.init(ctx_);
    EXPECT_EQ(Field(0xA448, 7, 1), 0u);
}

TEST_F(Isp3aTest, GridsAndEdgeTablesFollowTheInputSize) {
    uint32_t from = ctx_->wreg_cnt;
    SetFmt(1920, 1080);
    EXPECT_EQ(Field(0xA050, 16, 6), 17u);
    EXPECT_EQ(Field(0xA050, 0, 6), 15u);
    EXPECT_EQ(Image(0xA468), 0x0011000Fu);
    EXPECT_EQ(Image(0xA840), 0x00200018u);
    for (uint32_t reg : {0xA04Cu, 0xA464u, 0xA83Cu})
        EXPECT_EQ(Image(reg), 1080u | 1920u << 16) << std::hex << reg;
    for (uint32_t reg : {0xA048u, 0xA460u, 0xA838u})
        EXPECT_EQ(Image(reg), 0u);

    // cols and rows count windows, so a run has cols + 1 edges. xdiv and ydiv are those counts
    // times even: multiplying by even after the division has rounded down keeps the edges at
    // multiples of it.
    struct Grid {
        uint32_t idx, data, cols, rows, xdiv, ydiv, even;
    };
    const std::vector<Grid> grids = {
        {0xA1C0, 0xA1C4, 17, 15, 17, 15, 1},  // AF
        {0xA600, 0xA604, 17, 15, 34, 30, 2},  // AE
        {0xAA00, 0xAA04, 32, 24, 64, 48, 2},  // AWB
    };
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.data);
        std::vector<uint32_t> want;
        for (uint32_t k = 0; k <= g.cols; k++) {
            // For k = 2, AF gives 2 * 1920 / 17 = 225, but AE gives 2 * (2 * 1920 / 34) = 2 * 112
            // = 224.
            uint32_t x = g.even * (k * 1920 / g.xdiv);
            // Both axes share a word and these grids have more columns than rows, so words past
            // the last row edge carry y = 0; with 15 rows and 17 columns these are k = 16 and 17.
            uint32_t y = k <= g.rows ? g.even * (k * 1080 / g.ydiv) : 0;
            want.push_back(y | x << 16);
        }
        EXPECT_EQ(Writes(g.data, from), want);
        EXPECT_EQ(Writes(g.idx, from), std::vector<uint32_t>{0});
    }
    std::vector<uint32_t> af = Writes(0xA1C4, from), ae = Writes(0xA604, from);
    ASSERT_EQ(af.size(), 18u);
    EXPECT_EQ(af[1] >> 16, 112u);
    EXPECT_EQ(af[2] >> 16, 225u);
    EXPECT_EQ(af[17], 1920u << 16);
    EXPECT_EQ(ae[1] >> 16, 112u);
    EXPECT_EQ(ae[2] >> 16, 224u);
    // The last AE word with a row edge: y = 2 * (15 * 1080 / 30) = 1080 and x = 2 * (15 * 1920 /
    // 34) = 2 * 847 = 1694.
    EXPECT_EQ(ae[15], 1080u | 1694u << 16);
    EXPECT_EQ(ae[17], 1920u << 16);

    // Multiplexed: every edge keeps its entry, and a second size pass its place.
    ctx_->sign_mode = 1;
    // All-ones entries hold no earlier place, so the first cfg_size appends its runs after from,
    // where Writes finds them complete. The second must reuse those entries and leave wreg_cnt
    // alone.
    std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
    struct isp_fmt fmt = {};
    fmt.width = 1920;
    fmt.height = 1080;
    from = ctx_->wreg_cnt;
    isp_3a_flkr_block.cfg_size(ctx_, &fmt);
    EXPECT_EQ(Writes(0xA1C4, from), af);
    EXPECT_EQ(Writes(0xA604, from), ae);
    EXPECT_EQ(Writes(0xAA04, from).size(), 33u);
    uint32_t count = ctx_->wreg_cnt;
    isp_3a_flkr_block.cfg_size(ctx_, &fmt);
    EXPECT_EQ(ctx_->wreg_cnt, count);
    ctx_->sign_mode = 0;
}

TEST_F(Isp3aTest, FlickerRowsAndStep) {
    struct Case {
        uint32_t height, rows, cls;
    };
    // The low half of rows is the last row, the high half the first. Up to 1440 lines the class is
    // 0 and at most 1280 rows are used, centred: height 1300 starts at (1300 - 1280) / 2 = 10 and
    // ends at 10 + 1279 = 1289. Taller input uses its full height, with class 1 up to 2560 and
    // class 2 above.
    const std::vector<Case> cases = {
        {1080, 1079, 0},
        {1280, 1279, 0},
        {1281, 1279, 0},  // h = 0
        {1300, 1289 | 10u << 16, 0},
        {1440, 1359 | 80u << 16, 0},
        {1441, 1440, 1},
        {2560, 2559, 1},
        {2561, 2560, 2},
    };
    for (const Case &c : cases) {
        SetFmt(1920, c.height);
        EXPECT_EQ(Image(0xA204), c.rows) << c.height;
        EXPECT_EQ(Field(0xA214, 2, 3), c.cls) << c.height;
    }
    EXPECT_EQ(Image(0xA208), 1920u);
    // Both widths fit 2^22 / width rounded down: 4194304 / 1920 = 2184, and 4194304 / 40 = 104857,
    // which exceeds the 16-bit limit.
    EXPECT_EQ(Image(0xA20C), 2184u);
    SetFmt(40, 32);
    EXPECT_EQ(Image(0xA20C), 0xFFFFu);  // 104857 capped
    // A width whose low 16 bits are 0 reaches no division.
    struct isp_fmt fmt = {};
    fmt.width = 0x10000;
    fmt.height = 100;
    isp_3a_flkr_block.cfg_size(ctx_, &fmt);
    EXPECT_EQ(Image(0xA20C), 0xFFFFu);
}

TEST_F(Isp3aTest, DmaSizesFollowTheirRegisters) {
    struct Case {
        uint32_t reg, start, len, value;  // the setting
        uint32_t size_reg, size_start, size;
    };
    // The 0xA858 field n gives 384 * (n + 1), while for 0xA448 only the upper bit of the field
    // matters. The last case zeroes the size field itself, so 448 can only come from the call.
    const std::vector<Case> cases = {
        {0xA054, 21, 1, 1, 0xC854, 0, 128},  {0xA054, 21, 1, 0, 0xC854, 0, 255},
        {0xA858, 3, 2, 0, 0xC854, 16, 384},  {0xA858, 3, 2, 1, 0xC854, 16, 768},
        {0xA858, 3, 2, 2, 0xC854, 16, 1152}, {0xA858, 3, 2, 3, 0xC854, 16, 1536},
        {0xA448, 2, 2, 0, 0xC858, 0, 384},   {0xA448, 2, 2, 1, 0xC858, 0, 384},
        {0xA448, 2, 2, 2, 0xC858, 0, 639},   {0xA448, 2, 2, 3, 0xC858, 0, 639},
        {0xC85C, 0, 16, 0, 0xC85C, 0, 448},
    };
    for (const Case &c : cases) {
        SetField(c.reg, c.value, c.start, c.len);
        isp_3a_flkr_cfg_dmawr_size(ctx_);
        EXPECT_EQ(Field(c.size_reg, c.size_start, 16), c.size) << std::hex << c.reg << " = " << c.value;
    }
}

TEST_F(Isp3aTest, FlickerDmaSizeHalvesForTheRightCfaAndControls) {
    struct Case {
        uint32_t cfa, ctrl, rows, size;
    };
    // Halving needs both bits set, bits 12 and 18 clear, and a cfa of 2 or 3; the cases break
    // these conditions one at a time.
    const uint32_t halving = 1u << 20 | 1u << 17;
    // The size is the row span, scaled down, then (n + 9) / 10. Halved, 1079 becomes 539 and gives
    // 54; unhalved it gives 108. Size class 2 divides by a further 4, so 1079 / 8 = 134 gives 14.
    // The span is last minus first, so 1289 and 10 give 1279.
    const std::vector<Case> cases = {
        {2, halving, 1079, (1079 / 2 + 9) / 10},
        {3, halving, 1079, (1079 / 2 + 9) / 10},
        {1, halving, 1079, (1079 + 9) / 10},
        {2, halving | 1u << 12, 1079, (1079 + 9) / 10},
        {2, halving | 1u << 18, 1079, (1079 + 9) / 10},
        {2, 1u << 20, 1079, (1079 + 9) / 10},
        {2, halving | 2u << 2, 1079, (1079 / 8 + 9) / 10},  // size class 2
        {0, 0, 1289 | 10u << 16, (1279 + 9) / 10},
        {0, 0, 5 | 10u << 16, 0},  // backwards: nothing
    };
    for (const Case &c : cases) {
        SetField(0x400, c.cfa, 0, 3);
        // Whole-register writes, so no control bit or row number is left over from the previous
        // case.
        isp_reg_write(ctx_, 0xA214, c.ctrl);
        isp_reg_write(ctx_, 0xA204, c.rows);
        isp_3a_flkr_cfg_dmawr_size(ctx_);
        EXPECT_EQ(Field(0xC858, 16, 16), c.size) << c.cfa << " " << std::hex << c.ctrl;
    }
}

TEST_F(Isp3aTest, ParameterSubRecords) {
    for (uint32_t i = 0; i < 10; i++)
        Word(88 + 4 * i, 0x100 + i);
    Word(88, 0x1FF);  // a(0) masked to 8 bits
    for (uint32_t i = 0; i < 10; i++)
        Word(128 + 4 * i, 0xA0000 + i);
    for (uint32_t i = 0; i < 9; i++)
        Word(168 + 4 * i, 0x30 + i);
    Word(168, 3);        // t0: bit 0 only
    Word(172, 0x12345);  // t1: low 16 bits
    Word(204, 0x10041);
    Word(208, 0x42);
    Word(212, 0x43);
    Word(216, 0x44);
    // Bit 0 of 0xA858 is cleared so that the 1 expected later must come from t0, and bit 24 of
    // 0xA44C is set to show that a neighbouring bit survives.
    SetField(0xA858, 0, 0, 1);
    SetField(0xA44C, 1, 24, 1);

    // Flags clear: nothing changes.
    uint32_t before = ctx_->wreg_cnt;
    Apply();
    EXPECT_EQ(ctx_->wreg_cnt, before);

    // These four flags together cover the records at 88 to 219; set as a group, they do not show
    // which flag governs which record.
    for (uint32_t bit = 1; bit <= 4; bit++)
        Flag(0, bit);
    Apply();
    // Words 0 to 4 of the first record supply bits 16-23 and words 5 to 9 bits 0-15. For i = 0
    // that is 0xFF0105, for i = 1 it is 0x010106.
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(Field(0xA44C + 4 * i, 0, 24), ((0x105 + i) & 0xFFFF) | ((i ? 0x100 + i : 0x1FF) & 0xFF)
                                                                             << 16)
            << i;
    EXPECT_EQ(Field(0xA44C, 24, 1), 1u);  // beyond the field: kept
    // The first eight words of the second record are copied whole; the last two are cut to 16 bits
    // and share 0xA884.
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(Image(0xA85C + 4 * i), 0xA0000 + i);
    EXPECT_EQ(Image(0xA884), 0x0008u | 0x0009u << 16);  // low half masked
    EXPECT_EQ(Field(0xA858, 0, 1), 1u);
    EXPECT_EQ(Image(0xA848), 0x2345u | 0x32u << 16);
    EXPECT_EQ(Image(0xA84C), 0x33u | 0x34u << 16);
    EXPECT_EQ(Image(0xA850), 0x35u | 0x36u << 16);
    EXPECT_EQ(Image(0xA854), 0x37u | 0x38u << 16);
    EXPECT_EQ(Image(0xA80C), 0x0041u | 0x42u << 16);
    EXPECT_EQ(Image(0xA814), 0x43u | 0x44u << 16);
}

TEST_F(Isp3aTest, WeightTablesArePackedLutRuns) {
    // AE weights are bytes and AWB weights are 32-bit words. Both carry bits above the low four,
    // which must be dropped when packing.
    for (uint32_t i = 0; i < 255; i++)
        param_[220 + i] = static_cast<uint8_t>(0xF0 | (i % 16));
    for (uint32_t i = 0; i < 768; i++)
        Word(3028 + 4 * i, 0x100 + (i * 7) % 16);
    Word(1428, 1);
    Flag(0, 5);
    Flag(1, 2);
    uint32_t from = ctx_->wreg_cnt;
    Apply();
    std::vector<uint32_t> ae(32, 0), awb(96, 0);
    // Weight i goes to word i / 8 at bit 4 * (i % 8), lowest first: weight 9 lands in word 1, bits
    // 4-7.
    for (uint32_t i = 0; i < 255; i++)
        ae[i / 8] |= (i % 16) << (4 * (i % 8));
    for (uint32_t i = 0; i < 768; i++)
        awb[i / 8] |= ((i * 7) % 16) << (4 * (i % 8));
    EXPECT_EQ(Writes(0xA60C, from), ae);
    EXPECT_EQ(Writes(0xAA0C, from), awb);
    EXPECT_EQ(Writes(0xA608, from), std::vector<uint32_t>{0});
    EXPECT_EQ(Writes(0xAA08, from), std::vector<uint32_t>{0});
    EXPECT_EQ(ae[31] >> 28, 0u);  // 255 weights: the last word has seven
    EXPECT_EQ(Field(0xA858, 2, 1), 1u);

    // Multiplexed: each run keeps its place in the write list.
    ctx_->sign_mode = 1;
    std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
    Apply();
    uint32_t count = ctx_->wreg_cnt;
    // The low four bits of the first weight change from 0 to 3, so the second Apply has new data
    // to store, yet the list must not grow.
    param_[220] = 0x3;
    Apply();
    EXPECT_EQ(ctx_->wreg_cnt, count);
    ctx_->sign_mode = 0;
}

TEST_F(Isp3aTest, InformationWords) {
    SetFmt(1920, 1080);
    ctx_->frame_cnt = 42;
    // Poked values are planted in the modelled hardware, while isp_reg_write and SetField go
    // through the driver's register path; req_info has to report both kinds.
    regs_->Poke(0xA820, 0x5A5A);
    regs_->Poke(0xA0E0, 0xE0);
    regs_->Poke(0xA0EC, 0xEC);
    regs_->Poke(0xA49C, 0x9C);
    regs_->Poke(0xA428, 0x28);
    // Each of these two words is split into eight 4-bit values, lowest first, one per statistics
    // word: 0x87654321 becomes 1 to 8.
    isp_reg_write(ctx_, 0x440C, 0x87654321);
    isp_reg_write(ctx_, 0x4408, 0x76543210);
    isp_reg_write(ctx_, 0x4028, 0x11112222);
    SetField(0x424, 5, 4, 3);
    SetField(0x418, 3, 17, 2);
    SetField(0xA858, 2, 3, 2);
    isp_3a_flkr_block.req_info(ctx_, &sdesc_);
    EXPECT_EQ(StatWord(0), 42u);
    EXPECT_EQ(StatWord(4), 1u);
    EXPECT_EQ(StatWord(8), 0u);
    EXPECT_EQ(StatWord(73768), 0x5A5Au);
    // Byte offsets into stat_. The areas adjoin: AWB takes 44 bytes and AE 116, so awb + 40 is the
    // last word before AE.
    const uint32_t awb = 135016, ae = 135060, af = 135176;
    EXPECT_EQ(StatWord(awb + 0), 32u);
    EXPECT_EQ(StatWord(awb + 4), 24u);
    EXPECT_EQ(StatWord(awb + 8), 2u);
    EXPECT_EQ(StatWord(awb + 20), 0x1111u);
    EXPECT_EQ(StatWord(awb + 24), 0x2222u);
    EXPECT_EQ(StatWord(awb + 40), 5u);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(StatWord(ae + 4 * (4 + i)), i + 1) << i;
        EXPECT_EQ(StatWord(ae + 4 * (12 + i)), i & 7) << i;
    }
    EXPECT_EQ(StatWord(ae + 88), 17u);
    EXPECT_EQ(StatWord(ae + 92), 15u);
    EXPECT_EQ(StatWord(ae + 96), 0x9Cu);
    EXPECT_EQ(StatWord(ae + 108), 0x28u);
    EXPECT_EQ(StatWord(af + 0), 17u);
    EXPECT_EQ(StatWord(af + 4), 15u);
    EXPECT_EQ(StatWord(af + 12), 0xE0u);
    EXPECT_EQ(StatWord(af + 24), 0xECu);
    EXPECT_EQ(StatWord(af + 40), 3u);
    // Nothing past the block's areas.
    EXPECT_EQ(StatWord(af + 44), 0u);
}

TEST_F(Isp3aTest, EnableIsRefusedForYuvInput) {
    struct Case {
        uint32_t code;
        bool on;
    };
    // The refused codes are not one unbroken range: 0x3022, right after 0x3021, is accepted.
    const std::vector<Case> cases = {
        {0x3012, true}, {0x301D, false}, {0x301E, false}, {0x3020, false}, {0x3021, false}, {0x3022, true},
    };
    for (const Case &c : cases) {
        isp_3a_flkr_disable(ctx_);
        ctx_->fmt.code = c.code;
        // A refused enable still returns 0, so the caller cannot tell from the result; the enable
        // bits show it. Disabling first makes sure they start from 0.
        EXPECT_EQ(isp_dev_stat_enable(0), 0);
        EXPECT_EQ(Field(0x424, 0, 3), c.on ? 7u : 0u) << std::hex << c.code;
        EXPECT_EQ(Field(0x418, 3, 1), c.on ? 1u : 0u);
        EXPECT_EQ(Field(0x63DC, 0, 1), c.on ? 1u : 0u);
        EXPECT_EQ(isp_dev_stat_disable(0), 0);
        EXPECT_EQ(Field(0x424, 0, 3), 0u);
        EXPECT_EQ(Field(0x63DC, 0, 1), 0u);
    }
}

}  // namespace
