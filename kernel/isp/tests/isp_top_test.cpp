// The processing-block framework: the passes' fixed block orders and the
// hooks they call, the top block (defaults, format, CFA, WDR, interrupt and
// reset controls, module record, override list, information words) and the
// pattern and timing generators.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "isp_fixture.h"

namespace {

// The fixture adds a zeroed parameter region to the loaded device. Tests set flags and words in
// it, run a pass through the device, and then read the result from the register image, the write
// list, the emulated hardware or the log of called hooks.
class IspBlockTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        param_.assign(0x40000, 0);
        desc_ = {};
        desc_.size = 0x40000;
        desc_.planes = 1;
        // The descriptor keeps a raw pointer into the vector, so the vector must not be resized
        // after this.
        desc_.vaddr[0] = param_.data();
    }

    uint32_t Image(uint32_t offset) const {
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    const uint32_t *List() const { return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]); }
    // Registers written to list A since entry from, by offset, with the last value.
    std::map<uint32_t, uint32_t> Written(uint32_t from = 0) const {
        // A register written more than once keeps its last value here, and one that was not
        // written is absent, which the image alone cannot show.
        std::map<uint32_t, uint32_t> w;
        for (uint32_t i = from; i < ctx_->wreg_cnt; i++)
            w[List()[2 * i + 1] - ISP_REG_PHYS] = List()[2 * i];
        return w;
    }
    // The value comes from the image, so writes made straight to the hardware do not appear. The
    // length must stay below 32 for the shift to be defined.
    uint32_t Field(uint32_t offset, uint32_t start, uint32_t len) const {
        return (Image(offset) >> start) & ((1u << len) - 1);
    }

    // Flags are added to those already set, so a test can select several sub-records one after
    // another.
    void Flag(uint32_t byte, uint32_t bit) { param_[byte] |= static_cast<uint8_t>(1u << bit); }
    // Copying bytes avoids any need for the offset to be aligned within the byte vector.
    void Word(uint32_t offset, uint32_t v) { std::memcpy(&param_[offset], &v, 4); }

    void SetFmt(uint32_t code, uint32_t width = 64, uint32_t height = 32) {
        struct isp_fmt fmt = {};
        fmt.width = width;
        fmt.height = height;
        fmt.code = code;
        fmt.bpp = 10;
        ctx_->ops->hw_set_input_fmt(ctx_, &fmt);
    }

    // Names of the blocks whose hook a pass called, from the trace.
    static std::vector<std::string> Hooks(const std::string &pass) {
        // The space after the pass name keeps a longer name with the same beginning from matching.
        const std::string tag = "hook " + pass + " ";
        std::vector<std::string> names;
        for (const std::string &line : kmxt::LogLines()) {
            auto at = line.find(tag);
            // The block name runs from the tag to the line end. If the line has no line break, the
            // length becomes huge and substr cuts it at the end of the string.
            if (at != std::string::npos)
                names.push_back(line.substr(at + tag.size(), line.find('\n', at) - at - tag.size()));
        }
        return names;
    }

    struct isp_dev *ctx_ = nullptr;
    std::vector<uint8_t> param_;
    struct isp_buf_desc desc_;
};

// ---------------- pass orders ----------------

TEST_F(IspBlockTest, PassesTakeTheBlocksInTheirFixedOrders) {
    const std::map<int, std::vector<std::string>> orders = {
        {ISP_PASS_INIT,
         {"top",  "intf_top", "disp",     "ofe",      "patgen",   "dpc",     "fed",   "3a",  "nr_cac",
          "lens", "gtm",      "dms",      "tnr",      "snr",      "cnr",     "pk",    "ltm", "ctrst",
          "cm2",  "cmpr_raw", "post_pg0", "mcnr_mif", "ptnr_mif", "wrmifx3", "rdmif0"}},
        {ISP_PASS_FMT,
         {"ofe", "dpc", "lens", "fed", "3a", "nr_cac", "cnr", "dms", "snr", "ltm", "wdr", "mcnr_mif"}},
        {ISP_PASS_SIZE,
         {"3a", "nr_cac", "ofe", "lens", "cm2", "ltm", "ctrst", "intf_top", "ptnr_mif", "mcnr_mif", "dms"}},
        {ISP_PASS_PARAM,
         {"fed",    "lens", "snr",   "cnr",    "tnr", "ofe",      "wdr", "gtm",      "disp", "3a", "dpc",
          "nr_cac", "top",  "ctrst", "patgen", "ltm", "post_pg0", "cm2", "post_tnr", "pk",   "dms"}},
        {ISP_PASS_STATS, {"wdr", "ltm", "ctrst"}},
        {ISP_PASS_INFO, {"top", "3a", "wdr", "ltm", "ctrst", "ofe"}},
        {ISP_PASS_SLICE, {"lens", "tnr", "nr_cac", "ctrst", "cm2", "ltm"}},
    };
    // The map has one key per pass, so equal sizes mean that a newly added pass needs its order
    // listed here.
    ASSERT_EQ(orders.size(), static_cast<size_t>(ISP_PASS_NUM));
    for (const auto &o : orders) {
        uint32_t n = 0;
        const struct isp_block *const *blocks = isp_hw_pass_blocks(static_cast<enum isp_pass>(o.first), &n);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < n; i++)
            names.push_back(blocks[i]->name);
        EXPECT_EQ(names, o.second) << "pass " << o.first;
    }
    // The count starts at 7 so that the 0 expected below must come from the call.
    uint32_t n = 7;
    EXPECT_EQ(isp_hw_pass_blocks(ISP_PASS_NUM, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

// Every hook that exists is called, in the pass's order; the others are skipped.
// The blocks with an init hook, in the hardware's order.
const std::vector<std::string> kInitPass{
    "top",  "intf_top", "disp",     "ofe",      "patgen",   "dpc",     "fed",   "3a",  "nr_cac",
    "lens", "gtm",      "dms",      "tnr",      "snr",      "cnr",     "pk",    "ltm", "ctrst",
    "cm2",  "cmpr_raw", "post_pg0", "mcnr_mif", "ptnr_mif", "wrmifx3", "rdmif0"};

TEST_F(IspBlockTest, PassesCallTheHooksThatExist) {
    // Earlier hook calls would otherwise be counted together with those of this pass.
    kmxt::ClearLog();
    ASSERT_EQ(ctx_->ops->hw_init(ctx_), 0);
    EXPECT_EQ(Hooks("init"), kInitPass);

    kmxt::ClearLog();
    // A single format call runs the format pass and the size pass, so both lists are checked
    // against the same log.
    SetFmt(0x3012);
    // The top block's runs first and apart; the pattern generator is sized
    // by the top block.
    EXPECT_EQ(Hooks("fmt"), (std::vector<std::string>{"ofe", "dpc", "lens", "fed", "3a", "nr_cac", "cnr",
                                                      "dms", "snr", "ltm", "wdr", "mcnr_mif"}));
    EXPECT_EQ(Hooks("size"), (std::vector<std::string>{"3a", "nr_cac", "ofe", "lens", "cm2", "ltm", "ctrst",
                                                       "intf_top", "ptnr_mif", "mcnr_mif", "dms"}));

    kmxt::ClearLog();
    // The record has no flag set and the hooks are still called: the pass does not filter by
    // flags, so each block has to check its own.
    ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
    EXPECT_EQ(Hooks("param"),
              (std::vector<std::string>{"fed",    "lens", "snr",      "cnr", "tnr",      "ofe", "wdr",
                                        "gtm",    "disp", "3a",       "dpc", "nr_cac",   "top", "ctrst",
                                        "patgen", "ltm",  "post_pg0", "cm2", "post_tnr", "pk",  "dms"}));

    std::vector<uint8_t> stat(ISP_STAT_REC_SIZE, 0xEE);
    struct isp_buf_desc sd = {};
    sd.size = ISP_STAT_REC_SIZE;
    sd.vaddr[0] = stat.data();
    kmxt::ClearLog();
    // One request runs the statistics pass and the information pass over the same region.
    ASSERT_EQ(isp_hw_req_stats(ctx_, &sd), 0);
    EXPECT_EQ(Hooks("stats"), (std::vector<std::string>{"wdr", "ltm", "ctrst"}));
    EXPECT_EQ(Hooks("info"), (std::vector<std::string>{"top", "3a", "wdr", "ltm", "ctrst", "ofe"}));
}

// The init pass runs by reset, the format pass by the attributes.
TEST_F(IspBlockTest, ResetAndAttributesRunThePasses) {
    int fd = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    kmxt::ClearLog();
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_RESET), 0);
    EXPECT_EQ(Hooks("init"), kInitPass);
    // The top block's own defaults leave 0x3733F here. The value after a reset differs in bit 3
    // alone.
    EXPECT_EQ(Image(0x418), 0x00037337u);  // the statistics enable off again
    struct isp_pub_attr attr = {};
    attr.sns_width = 64;
    attr.sns_height = 32;
    // Pattern 16 ends in the same 0x404 value as the media codes 0x3022 and 0x3023.
    attr.pattern = 16;
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PUB_ATTR, &attr), 0);
    EXPECT_EQ(Image(0x000), 64u << 16 | 32u);
    EXPECT_EQ(Image(0x404), 0x34342010u);
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_STOP), 0);
    kmxt::Release(fd);
}

// ---------------- top block ----------------

TEST_F(IspBlockTest, TopDefaults) {
    // The hook is called directly, so the values checked come from the top block without the rest
    // of the pass. The masks limit the comparison to the bits named.
    isp_top_init(ctx_);
    EXPECT_EQ(Field(0x044, 2, 1), 1u);
    EXPECT_EQ(Image(0x424) & 0x113377u, 0x00000120u);  // 0-2 = 0, 4-6 = 2, 8-9 = 1, 12-13, 16, 20 = 0
    EXPECT_EQ(Image(0x40C) & 0x1240u, 0x1240u);
    EXPECT_EQ(Image(0x410) & 0x3Fu, 0x2Cu);
    EXPECT_EQ(Image(0x414) & 0x3Fu, 0x2Du);
    EXPECT_EQ(Image(0x418), 0x0003733Fu);
    EXPECT_EQ(Image(0x41C), 0x000003EAu);
    EXPECT_EQ(Image(0x420), 0x020D4D7Du);
    EXPECT_EQ(Field(0x428, 0, 1), 0u);
    EXPECT_EQ(Image(0x088) & 0x3FFFFu, 0x10437u);
    EXPECT_EQ(Field(0x0B4, 26, 1), 1u);
    EXPECT_EQ(Field(0x014, 19, 1), 0u);
    EXPECT_EQ(Image(0x018) & 0x3FFFFFFFu, 6u << 20);
    // The interrupt enable goes to the hardware at once.
    EXPECT_EQ(regs_->Peek(0x080), 1u);
    // A write that also went into the list would be repeated when the list is applied, so its
    // absence is checked as well.
    EXPECT_EQ(Written().count(0x080), 0u);
    // The pattern generators' timing fields.
    isp_patgen_init(ctx_);
    // The two generators have the same register layout, 0x400 apart.
    for (uint32_t reg : {0x884u, 0xC84u}) {
        EXPECT_EQ(Field(reg, 16, 12), 34u) << std::hex << reg;
        EXPECT_EQ(Field(reg, 4, 12), 60u) << std::hex << reg;
    }
}

struct FmtCase {
    uint32_t code;
    bool yuv;
    uint32_t cfa_mode, cfa0, cfa1;
};

// Each case gives a media code with the input type and the pattern words expected for it. The
// pattern values of YUV cases are placeholders, as the test returns before using them.
class IspTopFmtTest : public IspBlockTest, public ::testing::WithParamInterface<FmtCase> {};

TEST_P(IspTopFmtTest, InputTypeAndCfaPattern) {
    const FmtCase &c = GetParam();
    SetFmt(c.code, 1920, 0x10438);  // the height field keeps 16 bits
    // Looking registers up with at() also fails when the format pass did not write them, which a
    // matching old image value would hide.
    const auto w = Written();
    EXPECT_EQ(w.at(0x000), 1920u << 16 | 0x0438u);
    EXPECT_EQ(w.at(0x004), 1920u << 16 | 0x0438u);
    // The low half holds 5 here and does not depend on the height.
    EXPECT_EQ(w.at(0x008), (1920u << 16) + 5);
    EXPECT_EQ(Field(0x014, 0, 2), c.yuv ? 2u : 3u);
    EXPECT_EQ(Field(0x014, 16, 3), c.yuv ? 0u : 1u);
    EXPECT_EQ(Field(0x014, 19, 1), c.yuv ? 1u : 0u);
    if (c.yuv) {
        // The pattern registers must be missing from the list altogether; comparing image values
        // would not reveal a needless write.
        EXPECT_EQ(w.count(0x400) + w.count(0x404) + w.count(0x408), 0u);
        return;
    }
    EXPECT_EQ(Field(0x400, 0, 3), c.cfa_mode);
    EXPECT_EQ(Field(0x400, 12, 5), 14u);
    EXPECT_EQ(Field(0x400, 8, 2), 0u);
    EXPECT_EQ(Field(0x400, 4, 2), 0u);
    EXPECT_EQ(w.at(0x404), c.cfa0);
    EXPECT_EQ(w.at(0x408), c.cfa1);
}

// Codes of one mode share their first pattern word. In mode 4 the second word differs from the
// first, so swapping the two registers would be noticed.
INSTANTIATE_TEST_SUITE_P(IspTopFormats, IspTopFmtTest,
                         ::testing::Values(FmtCase{0x3012, false, 1, 0x32321010, 0x32321010},
                                           FmtCase{0x3007, false, 1, 0x32321010, 0x32321010},
                                           FmtCase{0x3022, false, 4, 0x34342010, 0x34341020},
                                           FmtCase{0x3023, false, 4, 0x34342010, 0x34341020},
                                           FmtCase{0x301D, true, 0, 0, 0}, FmtCase{0x3021, true, 0, 0, 0}));

TEST_F(IspBlockTest, StartAndStopSetTheInputSource) {
    // Enabling takes the input type from the stored format, so the test sets the code directly and
    // runs no format pass.
    ctx_->fmt.code = 0x3012;
    isp_top_enable(ctx_);
    EXPECT_EQ(Field(0x014, 16, 3), 1u);
    isp_top_disable(ctx_);
    EXPECT_EQ(Field(0x014, 16, 3), 0u);
    ctx_->fmt.code = 0x3020;  // YUV: no sensor path
    isp_top_enable(ctx_);
    EXPECT_EQ(Field(0x014, 16, 3), 0u);
    // Up to here the controls have gone into the write list only.
    EXPECT_EQ(regs_->TotalWrites(), 0u);
    // The maintain controls act on the hardware.
    isp_top_mtn_enable(ctx_);
    EXPECT_EQ((regs_->Peek(0x014) >> 16) & 7u, 1u);
    isp_top_mtn_disable(ctx_);
    EXPECT_EQ((regs_->Peek(0x014) >> 16) & 7u, 0u);
}

TEST_F(IspBlockTest, AnyWdrModeSetsAllFourFields) {
    // The mode is reduced to on or off: 3 would fit the two-bit fields but must arrive as 1. The
    // closing 0 shows that the fields are cleared again.
    for (uint32_t mode : {1u, 3u, 0xFFFFFFFFu, 0u}) {
        isp_top_cfg_wdr(ctx_, mode);
        const uint32_t m = mode ? 1 : 0;
        EXPECT_EQ(Field(0x40C, 4, 2), m) << mode;
        EXPECT_EQ(Field(0x40C, 0, 1), m) << mode;
        EXPECT_EQ(Field(0x400, 8, 2), m) << mode;
        EXPECT_EQ(Field(0x400, 4, 2), m) << mode;
    }
}

TEST_F(IspBlockTest, InterruptStatusResetAndPathStatusAreDirect) {
    regs_->Poke(0x1C4, 0x21);
    EXPECT_EQ(isp_top_irq_stat(ctx_), 0x21u);
    // Reading the status also writes the value read to 0x084, so only the interrupts reported are
    // acknowledged.
    EXPECT_EQ(regs_->Peek(0x084), 0x21u);
    std::vector<uint32_t> resets;
    // The callback records the values in order, because a pulse leaves no trace in the final
    // register value. It returns the value unchanged so that the register stores it.
    regs_->OnWrite(0x10000, [&](uint32_t, uint32_t, uint32_t v) {
        resets.push_back(v);
        return v;
    });
    // Setting the register this way does not go through the callback, so only the writes of the
    // reset are recorded.
    regs_->Poke(0x10000, 0x1);
    isp_top_reset(ctx_);
    EXPECT_EQ(resets, (std::vector<uint32_t>{0x5, 0x1}));  // bit 2 pulsed, the rest kept
    EXPECT_EQ(regs_->Peek(0x084), 0xFFFFFFFFu);
    isp_top_decmpr_disable(ctx_);
    EXPECT_EQ(regs_->Peek(0x10040), 0x88u);
    // Two values pin down the field: all ones give 0x1F, a width of five bits, and 0xA07 gives
    // 0x0A, so it starts at bit 8 and leaves out the low byte.
    regs_->Poke(0x010, 0xFFFFFFFFu);
    EXPECT_EQ(isp_top_path_status(ctx_), 0x1Fu);
    regs_->Poke(0x010, 0x00000A07u);
    EXPECT_EQ(isp_top_path_status(ctx_), 0x0Au);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
}

TEST_F(IspBlockTest, InformationWords) {
    // The information words come from these two fields, so known values are put there first. The 0
    // expected for the second word differs from the 0xEE fill and proves that it was written.
    isp_reg_update_bits(ctx_, 0x400, 4, 0, 3);
    isp_reg_update_bits(ctx_, 0x40C, 0, 6, 1);
    std::vector<uint8_t> stat(ISP_STAT_REC_SIZE, 0xEE);
    struct isp_buf_desc sd = {};
    sd.size = ISP_STAT_REC_SIZE;
    sd.vaddr[0] = stat.data();
    ASSERT_EQ(isp_hw_req_stats(ctx_, &sd), 0);
    uint32_t w[2];
    std::memcpy(w, &stat[135008], 8);
    EXPECT_EQ(w[0], 4u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(stat[12], 0xEE);  // no block writes word 3
    // A region that cannot hold every area is not written.
    sd.size = ISP_STAT_REC_SIZE - 1;
    std::fill(stat.begin(), stat.end(), 0xEE);
    EXPECT_EQ(isp_hw_req_stats(ctx_, &sd), kInvalid);
    EXPECT_EQ(stat[135008], 0xEE);
}

// ---------------- parameter record ----------------

TEST_F(IspBlockTest, RecordWithoutFlagsChangesNothing) {
    // The first five bytes hold the flags. With the rest at 0xFF, a block that read its sub-record
    // without checking its flag would change the image or the list.
    std::fill(param_.begin() + 5, param_.end(), 0xFF);  // sub-records full, flags clear
    for (uint32_t sign : {0u, 1u}) {
        ctx_->sign_mode = sign;
        const uint32_t cnt = ctx_->wreg_cnt;
        // The whole image is copied because a stray write could hit any register. The count shows
        // writes that would leave the value as it was.
        std::vector<uint32_t> image(
            static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0]),
            static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0]) + ISP_RREG_SIZE / 4);
        ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
        EXPECT_EQ(ctx_->wreg_cnt, cnt);
        EXPECT_EQ(std::memcmp(image.data(), ctx_->bufs[ISP_BUF_RREG].vaddr[0], ISP_RREG_SIZE), 0);
    }
    ctx_->sign_mode = 0;
    EXPECT_EQ(regs_->TotalWrites(), 0u);
}

TEST_F(IspBlockTest, ShortRegionIsNotApplied) {
    // A complete override entry is prepared, so the empty list at the end results from refusing
    // the region and not from having nothing to apply.
    Flag(4, 3);
    Word(156124, 0x100);
    Word(156128, 1);
    Word(156132, 0xFFFFFFFF);
    Word(156136, 1);
    desc_.size = ISP_PARAM_REC_SIZE - 1;
    EXPECT_EQ(isp_hw_cfg_param(ctx_, &desc_), kInvalid);
    // The size is large enough again, which leaves the missing address as the only reason to
    // refuse.
    desc_.vaddr[0] = nullptr;
    desc_.size = 0x40000;
    EXPECT_EQ(isp_hw_cfg_param(ctx_, &desc_), kInvalid);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
}

// Each case fills the override area with entries and states how many of them must reach the write
// list.
struct OverrideCase {
    const char *name;
    std::vector<std::vector<uint32_t>> entries;  // index, value, mask, valid
    uint32_t writes;
};

TEST_F(IspBlockTest, OverrideList) {
    std::vector<std::vector<uint32_t>> full;
    for (uint32_t i = 0; i < 200; i++)
        full.push_back({0x100 + i, 0xA5A50000u | i, 0xFFFF00FFu, 1});
    std::vector<std::vector<uint32_t>> past_end = full;
    past_end.push_back({0x1000, 1, 1, 1});  // a 201st entry is never read
    // An entry with a valid word of 0 ends the list, so good entries after it are not applied. An
    // index past the image is only skipped: 16384 is offset 0x10000, just outside, while 16383 is
    // 0xFFFC and still counts. Its valid word of 2 shows that values other than 1 are accepted.
    const std::vector<OverrideCase> cases = {
        {"first invalid", {{0x100, 1, 0xFFFFFFFF, 0}, {0x101, 1, 0xFFFFFFFF, 1}}, 0},
        {"ends at invalid",
         {{0x100, 1, 0xFFFFFFFF, 1}, {0x101, 2, 0xFFFFFFFF, 0}, {0x102, 3, 0xFFFFFFFF, 1}},
         1},
        {"full", full, 200},
        {"past 200", past_end, 200},
        // Indexes past the register image are skipped and the list goes on.
        {"too far", {{16384, 1, 0xFFFFFFFF, 1}, {0xFFFFFFFF, 1, 1, 1}, {16383, 7, 0xFFFFFFFF, 2}}, 1},
    };
    Flag(4, 3);
    for (const OverrideCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cleared area ends each list with an invalid entry, so entries of an earlier, longer
        // case are not read again.
        std::fill(param_.begin() + 156124, param_.begin() + ISP_PARAM_REC_SIZE, 0);
        for (size_t i = 0; i < c.entries.size(); i++)
            for (size_t k = 0; k < 4; k++)
                Word(static_cast<uint32_t>(156124 + 16 * i + 4 * k), c.entries[i][k]);
        ctx_->wreg_cnt = 0;
        kmxt::ClearLog();
        ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
        EXPECT_EQ(ctx_->wreg_cnt, c.writes);
        // Only the cases with 200 writes are checked entry by entry. An index counts registers, so
        // it is multiplied by 4 to give the offset.
        for (uint32_t i = 0; i < c.writes && c.writes == 200; i++) {
            EXPECT_EQ(List()[2 * i + 1], ISP_REG_PHYS + 4 * (0x100 + i));
            EXPECT_EQ(List()[2 * i], 0xA5A50000u | i);
        }
    }
    // The log was cleared at the start of each case, so these messages belong to the last one.
    EXPECT_TRUE(kmxt::LogContains("override register index 16384 skipped"));
    EXPECT_TRUE(kmxt::LogContains("override register index 4294967295 skipped"));
    EXPECT_EQ(Image(16383 * 4), 7u);
}

TEST_F(IspBlockTest, ModuleRecordSetsEnableBitsInOrder) {
    Flag(0, 7);
    auto w = [&](uint32_t n, uint32_t v) { Word(540 + 4 * n, v); };
    // All words start at 0, so fields that are on by default must be seen to go off, such as bits
    // 0-2 of 0x418.
    for (uint32_t n = 0; n < 57; n++)
        w(n, 0);
    w(0, 3);            // 0x400 bits 8-9
    w(1, 2);            // 0x400 bits 4-5
    w(2, 1);            // 0x40C bit 7
    w(12, 1);           // 0x410 bit 5
    w(13, 1);           // 0x414 bit 5
    w(17, 3);           // 0x418 bits 5-6
    w(19, 1);           // MCNR enable: the device core's, not written here
    w(42, 1);           // 0x420 bit 25
    w(48, 1);           // 0x40C bit 0
    w(49, 2);           // 0x418 bits 17-18
    w(52, 3);           // 0x424 bits 12-13
    w(53, 1);           // 0xA448 bit 7
    w(55, 1);           // 0xA214 bit 12
    w(56, 1);           // 0x418 bit 13
    w(23, 0xFFFFFFFF);  // 0x41C bit 9: one bit of the word
    ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
    EXPECT_EQ(Field(0x400, 8, 2), 3u);
    EXPECT_EQ(Field(0x400, 4, 2), 2u);
    // Reading four bits checks the neighbours too: bit 7 is on and bits 8 to 10 are off.
    EXPECT_EQ(Field(0x40C, 7, 4), 1u);
    // A result of 8 over bits 2 to 5 means that bit 5 alone is set.
    EXPECT_EQ(Field(0x410, 2, 4), 8u);
    EXPECT_EQ(Field(0x414, 2, 4), 8u);
    EXPECT_EQ(Field(0x418, 5, 2), 3u);
    EXPECT_EQ(Field(0x418, 17, 2), 2u);
    EXPECT_EQ(Field(0x418, 13, 1), 1u);
    // The defaults set these three bits, so the 0 shows that zero words are written as well.
    EXPECT_EQ(Field(0x418, 0, 3), 0u);
    EXPECT_EQ(Field(0x41C, 9, 1), 1u);
    EXPECT_EQ(Field(0x41C, 10, 1), 1u);  // untouched: the image's reset value
    EXPECT_EQ(Field(0x420, 25, 1), 1u);
    EXPECT_EQ(Field(0x424, 12, 2), 3u);
    EXPECT_EQ(Field(0xA214, 12, 1), 1u);
    EXPECT_EQ(Field(0xA448, 7, 1), 1u);
    EXPECT_EQ(Field(0x40C, 0, 1), 1u);
    // 0x40C bit 0 and 0x418 bit 13 are the last two writes, after 0xA448.
    const uint32_t n = ctx_->wreg_cnt;
    // With fewer entries the unsigned positions below would wrap around and read outside the list.
    ASSERT_GE(n, 4u);
    EXPECT_EQ(List()[2 * (n - 3) + 1], ISP_REG_PHYS + 0xA448);
    EXPECT_EQ(List()[2 * (n - 2) + 1], ISP_REG_PHYS + 0x40C);
    EXPECT_EQ(List()[2 * (n - 1) + 1], ISP_REG_PHYS + 0x418);
    EXPECT_EQ(List()[1], ISP_REG_PHYS + 0x400);
    EXPECT_EQ(n, 48u);  // one write per field
}

// ---------------- pattern and timing generators ----------------

TEST_F(IspBlockTest, PatternGeneratorsFromTheParameterRecord) {
    Flag(1, 2);
    Flag(4, 2);
    // Each generator has 36 pairs of 8 bytes, and the second set starts 288 bytes after the first.
    // A pair becomes one register, first word low and second high: pair 1 gives 0x02010101.
    for (uint32_t i = 0; i < 36; i++) {
        Word(1432 + 8 * i, 0x100 + i);
        Word(1432 + 8 * i + 4, 0x200 + i);
        Word(1720 + 8 * i, 0x300 + i);
        Word(1720 + 8 * i + 4, 0x400 + i);
    }
    // Even positions belong to the generator at 0x880 and odd ones to that at 0xC80. The two get
    // different values in each pair, so a mix-up shows.
    const uint32_t misc[10] = {1, 0, 5, 2, 3, 6, 1, 0, 0, 1};  // +156080 .. +156116, interleaved
    for (uint32_t i = 0; i < 10; i++)
        Word(156080 + 4 * i, misc[i]);
    ASSERT_EQ(isp_hw_cfg_param(ctx_, &desc_), 0);
    for (uint32_t i = 0; i < 36; i++) {
        EXPECT_EQ(Image(0x8AC + 4 * i), (0x100 + i) | (0x200 + i) << 16) << i;
        EXPECT_EQ(Image(0xCAC + 4 * i), (0x300 + i) | (0x400 + i) << 16) << i;
    }
    EXPECT_EQ(Field(0x88C, 0, 1), 1u);
    // The words 5, 3, 1 and 0 fill the low byte as 0xAE; the other generator's 2, 6, 0 and 1 make
    // 0x59.
    EXPECT_EQ(Field(0x880, 5, 3), 5u);
    EXPECT_EQ(Field(0x880, 2, 3), 3u);
    EXPECT_EQ(Field(0x880, 1, 1), 1u);
    EXPECT_EQ(Field(0x880, 0, 1), 0u);
    EXPECT_EQ(Field(0xC8C, 0, 1), 0u);
    EXPECT_EQ(Field(0xC80, 5, 3), 2u);
    EXPECT_EQ(Field(0xC80, 2, 3), 6u);
    EXPECT_EQ(Field(0xC80, 1, 1), 0u);
    EXPECT_EQ(Field(0xC80, 0, 1), 1u);
}

TEST_F(IspBlockTest, PatternGeneratorPhaseFields) {
    // The column phase is expected in bits 12-13 and the row phase in bits 10-11.
    struct Case {
        uint32_t code, col, row;
    };
    for (const Case &c : std::vector<Case>{{0x300A, 0, 0},
                                           {0x3012, 1, 0},
                                           {0x3008, 0, 1},
                                           {0x3010, 1, 1},
                                           {0x3022, 3, 0},
                                           {0x301E, 0, 0}}) {
        struct isp_fmt fmt = {};
        fmt.code = c.code;
        isp_patgen_cfg_fmt(ctx_, &fmt);
        // Both generators must get the same phase, since a format applies to the two of them.
        for (uint32_t reg : {0x880u, 0xC80u}) {
            EXPECT_EQ(Field(reg, 12, 2), c.col) << std::hex << c.code;
            EXPECT_EQ(Field(reg, 10, 2), c.row) << std::hex << c.code;
        }
    }
}

TEST_F(IspBlockTest, TestPatternAndTimingGenerator) {
    struct isp_fmt fmt = {};
    // Only the code is set and the size stays 0, so the timing values below cannot come from the
    // format's width and height.
    fmt.code = 0x3012;
    ASSERT_EQ(ctx_->ops->hw_cfg_pattern(ctx_, &fmt), 0);
    EXPECT_EQ(Image(0x030), 8800u | 5120u << 16);
    EXPECT_EQ(Image(0x034), 2u);
    // This bit turns on with the pattern and is the one that isp_patgen_disable clears at the end.
    EXPECT_EQ(Field(0x410, 4, 1), 1u);
    EXPECT_EQ(Field(0x0D4, 4, 2), 3u);
    EXPECT_EQ(Field(0x028, 15, 4), 0xFu);
    EXPECT_EQ(Field(0x00C, 6, 2), 0u);
    isp_timgen_disable(ctx_);
    EXPECT_EQ(Field(0x028, 15, 4), 0x5u);  // 15 and 17 on, 16 and 18 off
    // The two generators are stopped by separate calls, so each one's bits are checked after its
    // own.
    isp_patgen_disable(ctx_);
    EXPECT_EQ(Field(0x410, 4, 1), 0u);
}

}  // namespace
