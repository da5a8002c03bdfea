// Memory interfaces and the register-list DMA, register by register: the
// write interfaces' layout per output format, PTNR and MCNR sizes, the MCNR
// compression cores' reciprocals, the page tables in the MCNR memory, and a
// flush through the modelled DMA.
#include <cstring>
#include <vector>

#include "isp_fixture.h"

namespace {

// Holds what the tests share: a loaded driver, device 0's context and the modelled register bank.
// Writes are queued in the register list unless a test calls Direct(), so a test that checks
// registers right after a plain driver call must switch first.
class IspMifTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
    }

    // Register writes land in the bank at once.
    void Direct() { ctx_->access_mode = ISP_ACCESS_DIRECT; }

    // Peeks at the bank itself, so a value still waiting in the register list does not show up
    // here.
    uint32_t Reg(uint32_t offset) const { return regs_->Peek(offset); }
    // Extracts len bits from bit start upwards. len must stay below 32, since shifting 1u by 32 is
    // undefined; a full word goes through Reg() instead.
    uint32_t Bits(uint32_t offset, uint32_t start, uint32_t len) const {
        return (Reg(offset) >> start) & ((1u << len) - 1);
    }

    // Set by SetUp() after Load(), because the device does not exist before the driver is loaded.
    struct isp_dev *ctx_ = nullptr;
};

// ---------------- write interfaces ----------------

struct WrmifCase {
    // The first two fields are the input to the ioctl and the rest are the expected register
    // fields. planes is the raw field value: 0 for one plane, 1 for two.
    uint32_t pix_fmt, variant;
    uint32_t hw_fmt, planes, depth, swap;
    // Strides count 16-byte units: 640 pixels of 8 bits give 640 / 16 = 40, 16 bits give 80 and 24
    // bits give 120. The modes beside them are the codes for those depths: 1, 2 and 9.
    uint32_t p0_stride, p0_mode;
    uint32_t p1_hwin, p1_vwin, p1_mode;  // plane 1 fields, 0 for one plane
};

TEST_F(IspMifTest, WriteInterfaceLayoutFollowsTheFormat) {
    constexpr uint32_t w = 640, h = 360;
    const WrmifCase cases[] = {
        // semi-planar 4:2:0: half-size chroma windows, chroma bit mode k = 2
        {26, 0, 2, 1, 0, 0, 40, 1, (w / 2 - 1) << 16, (h / 2 - 1) << 16, 2},
        {29, 0, 2, 1, 0, 1, 40, 1, (w / 2 - 1) << 16, (h / 2 - 1) << 16, 2},
        // format 5: full-size plane 1 windows and bit mode k = 1
        {21, 1, 5, 1, 3, 0, 80, 2, (w - 1) << 16, (h - 1) << 16, 2},
        {21, 0, 4, 0, 3, 0, 80, 2, 0, 0, 0},
        {3, 0, 0, 0, 0, 0, 120, 9, 0, 0, 0},
        {25, 0, 1, 0, 3, 1, 80, 2, 0, 0, 0},
        {40, 0, 3, 0, 0, 0, 40, 1, 0, 0, 0},
    };
    Direct();
    int fd = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 1);  // write interface 1
    // The write interfaces sit 0x100 apart from 0xC400, so interface 1 starts at 0xC500 and
    // interface 2 at 0xC600.
    const uint32_t W = 0xC500;
    for (const auto &k : cases) {
        // Clears the plane 1 mode left by the previous case. Without this, a one-plane format
        // following a two-plane one would fail the zero check at the end of the loop.
        regs_->Poke(W + 0x0C, 0);
        struct isp_chn_attr a = {};
        a.width = w;
        a.height = h;
        a.pix_fmt = k.pix_fmt;
        a.variant = k.variant;
        ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_CHN_ATTR, &a), 0) << k.pix_fmt;
        // The frame size is taken from the driver's own result, so the two size registers are
        // checked for agreement with it, in 16-byte units, and not against a fixed number.
        const struct isp_chn_fmt &f = isp_get_chn(1)->fmt;
        EXPECT_EQ(Reg(W + 0x64), w | h << 16) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x68, 16, 3), k.hw_fmt) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x68, 4, 2), k.planes) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x68, 2, 1), k.swap) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x68, 0, 2), k.depth) << k.pix_fmt;
        // Windows hold the start in the low half and the inclusive end in the high half, so 640
        // pixels from 0 read as 639 << 16.
        EXPECT_EQ(Reg(W + 0x20), (w - 1) << 16) << k.pix_fmt;
        EXPECT_EQ(Reg(W + 0x24), (h - 1) << 16) << k.pix_fmt;
        EXPECT_EQ(Reg(W + 0x8C), (w - 1) << 16) << k.pix_fmt;
        EXPECT_EQ(Reg(W + 0x90), (h - 1) << 16) << k.pix_fmt;
        EXPECT_EQ(Reg(W + 0x4C), f.frame_size >> 4) << k.pix_fmt;
        EXPECT_EQ(Reg(W + 0x50), f.frame_size >> 4) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x00, 16, 13), k.p0_stride) << k.pix_fmt;
        EXPECT_EQ(Bits(W + 0x04, 27, 4), k.p0_mode) << k.pix_fmt;
        if (k.planes) {
            EXPECT_EQ(Reg(W + 0x28), k.p1_hwin) << k.pix_fmt;
            EXPECT_EQ(Reg(W + 0x2C), k.p1_vwin) << k.pix_fmt;
            // Both planes share one stride. In 4:2:0, 320 chroma samples of 16 bits take 640
            // bytes, as much as 640 luma samples of 8 bits.
            EXPECT_EQ(Bits(W + 0x08, 16, 13), k.p0_stride) << k.pix_fmt;
            EXPECT_EQ(Bits(W + 0x0C, 27, 4), k.p1_mode) << k.pix_fmt;
        } else {
            EXPECT_EQ(Reg(W + 0x0C), 0u) << k.pix_fmt;
        }
    }
    kmxt::Release(fd);
}

TEST_F(IspMifTest, WriteInterfaceBitModesAndIndexChecks) {
    // Pairs of bits per pixel and expected mode code. The codes do not rise with the depth, and 8
    // and 18 both give 1, so a code cannot be turned back into a depth.
    const uint32_t modes[][2] = {{10, 7},  {12, 6}, {14, 8}, {16, 2},  {20, 10}, {24, 9},
                                 {30, 11}, {32, 3}, {64, 4}, {128, 5}, {8, 1},   {18, 1}};
    for (const auto &m : modes) {
        struct isp_chn_fmt f = {};
        f.bpp = m[0];
        EXPECT_EQ(isp_wrmifx3_bits_mode(&f, 1), m[1]) << m[0];
    }
    Direct();
    struct isp_buf_desc buf = {};
    buf.planes = 2;
    buf.paddr[0] = 0x40001000;
    buf.paddr[1] = 0x40002000;
    isp_wrmifx3_cfg_frm_buff(ctx_, 2, &buf);
    // Addresses are stored shifted right by 4: 0x40001000 becomes 0x04000100.
    EXPECT_EQ(Reg(0xC640), 0x04000100u);
    EXPECT_EQ(Reg(0xC644), 0x04000200u);
    // Three planes are refused. Plane 0 gets a new address first, so a write that slipped through
    // would show as 0x05000000 in place of the old value.
    buf.planes = 3;
    buf.paddr[0] = 0x50000000;
    kmxt::ClearLog();
    isp_wrmifx3_cfg_frm_buff(ctx_, 2, &buf);
    EXPECT_TRUE(kmxt::LogContains("Error input stream index\n"));
    EXPECT_EQ(Reg(0xC640), 0x04000100u);
    // Index 3 is one past the last write interface. Comparing the total write count across all
    // four calls catches a stray write to any register, not just to the expected ones.
    const unsigned writes = regs_->TotalWrites();
    isp_wrmifx3_cfg_frm_buff(ctx_, 3, &buf);
    isp_wrmifx3_module_enable(ctx_, 3, 1, 1);
    isp_wrmifx3_mirror_enable(ctx_, 3, 1);
    EXPECT_TRUE(kmxt::LogContains("Error input wmif index\n"));
    isp_wrmifx3_autoacc_enable(ctx_, 3, 1);
    EXPECT_TRUE(kmxt::LogContains("Error input wrmif index\n"));
    EXPECT_EQ(regs_->TotalWrites(), writes);

    // The enable, direct and through the path; the status reads it back.
    isp_wrmifx3_module_enable(ctx_, 1, 1, 1);
    // The enable bit is 8 plus the interface number, hence bit 9 for interface 1.
    EXPECT_EQ(Bits(0x010, 9, 1), 1u);
    EXPECT_EQ(isp_wrmifx3_module_stat(ctx_, 1), 1u);
    isp_wrmifx3_autoacc_enable(ctx_, 0, 1);
    EXPECT_EQ(Bits(0xC458, 8, 1), 1u);
    EXPECT_EQ(Bits(0xC45C, 16, 1), 1u);
}

// In slice mode each half writes its part of the line.
TEST_F(IspMifTest, WriteInterfaceSliceWindows) {
    Direct();
    // A line of 1920 pixels split at 960. Each half is 1000 wide, of which 40 overlap the other
    // half, leaving 960 of its own.
    regs_->Poke(0x000, 1920u << 16);
    struct isp_slice_info s = {};
    s.words[5] = 1000;  // left_hsize
    s.words[6] = 1000;  // right_hsize
    s.words[7] = 40;    // left_ovlp
    s.words[8] = 40;    // right_ovlp
    s.words[9] = 960;   // split
    struct {
        // Type 0 is the left half and type 1 the right. p0 and p1 are the plane windows within the
        // full line, while out_h is the part kept from the incoming data: the right half drops its
        // first 40 pixels and keeps 40 to 999. Formats 4 and 5 instead expect out_h equal to p0
        // and a full width of 1920. Format 2 halves plane 1, so its right half covers 480 to 959.
        uint32_t hw_fmt, type;
        uint32_t p0, p1, out_h, out_w;
    } cases[] = {
        {2, 0, 959u << 16, 479u << 16, 959u << 16, 1000},
        {2, 1, 1919u << 16 | 960, 959u << 16 | 480, 999u << 16 | 40, 1000},
        {0, 1, 1919u << 16 | 960, 1919u << 16 | 960, 999u << 16 | 40, 1000},
        {5, 1, 1919u << 16 | 960, 1919u << 16 | 960, 1919u << 16 | 960, 1920},
        {4, 0, 959u << 16, 959u << 16, 959u << 16, 1920},
    };
    for (const auto &k : cases) {
        // The slice code has no format argument, so the test plants the format in bits 16 to 18 of
        // the interface's own register. The other register is cleared so that its bit 0, checked
        // below, must come from this call.
        regs_->Poke(0xC468, k.hw_fmt << 16);
        regs_->Poke(0xC488, 0);
        s.type = k.type;
        isp_wrmifx3_cfg_slice(ctx_, 0, &s);
        EXPECT_EQ(Reg(0xC420), k.p0) << k.hw_fmt << "/" << k.type;
        EXPECT_EQ(Reg(0xC428), k.p1) << k.hw_fmt << "/" << k.type;
        EXPECT_EQ(Reg(0xC48C), k.out_h) << k.hw_fmt << "/" << k.type;
        EXPECT_EQ(Bits(0xC464, 0, 16), k.out_w) << k.hw_fmt << "/" << k.type;
        EXPECT_EQ(Bits(0xC488, 0, 1), 1u);
    }
    // The loop left bit 0 set, so it has to be cleared before checking that nothing is written.
    regs_->Poke(0xC488, 0);
    s.type = 2;  // the computation pass writes nothing
    isp_wrmifx3_cfg_slice(ctx_, 0, &s);
    EXPECT_EQ(Reg(0xC488), 0u);
}

// The RTOS core's write path, read from the hardware itself.
TEST_F(IspMifTest, MaintainInfoReadsTheHardware) {
    regs_->Poke(0x010, 1u << 10);
    regs_->Poke(0xC640, 0x3E000000 >> 4);
    regs_->Poke(0xC664, 1080u << 16 | 1920);
    // The block size comes from the driver's channel state, unlike the base, width and height,
    // which are poked into registers. 0x300000 is the 3145728 in the log line.
    isp_get_chn(2)->blk_size = 0x300000;
    struct isp_mtn_info info = {};
    isp_wrmifx3_mtn_info(ctx_, 2, &info);
    EXPECT_EQ(info.active, 1u);
    EXPECT_EQ(info.base, 0x3E000000u);
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    EXPECT_EQ(info.frame_size, 0x300000u);
    EXPECT_EQ(info.one, 1u);
    EXPECT_TRUE(kmxt::LogContains("mtn_info_chn[2]:(status-base-size)1-0x3e000000-3145728\n"));
    // The same structure is reused with active still 1, so reading 0 shows that the call
    // overwrites it for an interface whose enable bit is clear.
    isp_wrmifx3_mtn_info(ctx_, 1, &info);
    EXPECT_EQ(info.active, 0u);
}

// ---------------- read interfaces ----------------

TEST_F(IspMifTest, ReadInterfaces) {
    Direct();
    struct isp_fmt fmt = {};
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.bpp = 12;
    isp_rdmif0_cfg_frm_size(ctx_, &fmt);
    // 1920 pixels of 12 bits are 2880 bytes, or 180 units of 16. The mode 6 checked below is the
    // same code the write interfaces use for 12 bits.
    EXPECT_EQ(Bits(0xC208, 0, 13), 180u);
    EXPECT_EQ(Reg(0xC210), 1919u << 16);
    EXPECT_EQ(Reg(0xC214), 1079u << 16);
    EXPECT_EQ(Bits(0xC21C, 3, 4), 6u);
    EXPECT_EQ(Bits(0xC21C, 7, 9), 12u);
    isp_rdmif0_module_enable(ctx_, 1);
    EXPECT_EQ(Bits(0x014, 16, 3), 2u);
    EXPECT_EQ(Bits(0x010, 16, 2), 1u);
    // Disabling puts 1 back in the 0x014 field, not 0, while the 0x010 field does return to 0.
    isp_rdmif0_module_enable(ctx_, 0);
    EXPECT_EQ(Bits(0x014, 16, 3), 1u);
    EXPECT_EQ(Bits(0x010, 16, 2), 0u);

    // Read interface 1: 4:2:0 in two planes, 10 bits.
    struct isp_rdmif1_fmt f1 = {2, 1280, 720, 10, 2};
    isp_rdmif1_cfg_frm_size(ctx_, &f1);
    EXPECT_EQ(Reg(0xC30C), 1279u << 16);
    EXPECT_EQ(Reg(0xC314), 639u << 16);
    EXPECT_EQ(Reg(0xC318), 359u << 16);
    // Strides again count 16-byte units: 12 * 1280 / 8 / 16 = 120 in the low half and 20 * 640 / 8
    // / 16 = 100 in the high half.
    EXPECT_EQ(Reg(0xC38C), 120u | 100u << 16);  // s(12w), s(20 w/2)
    EXPECT_EQ(Reg(0xC300), 0x02040001u | 1u << 1 | 1u << 6);
    EXPECT_EQ(Bits(0xC370, 8, 2), 3u);
    EXPECT_EQ(Reg(0xC374), 0x100A0010u | 1u << 20 | 1u << 21 | 1u);
    EXPECT_EQ(Reg(0xC378), 640u | 1280u << 16);
    // One plane for a two-plane type writes nothing.
    const unsigned writes = regs_->TotalWrites();
    f1.planes = 1;
    isp_rdmif1_cfg_frm_size(ctx_, &f1);
    EXPECT_TRUE(kmxt::LogContains("Error to support palnes\n"));
    EXPECT_EQ(regs_->TotalWrites(), writes);
    struct isp_buf_desc buf = {};
    buf.planes = 3;
    buf.paddr[0] = 0x10;
    buf.paddr[1] = 0x20;
    buf.paddr[2] = 0x30;
    isp_rdmif1_cfg_frm_buff(ctx_, &buf);
    EXPECT_EQ(Reg(0xC380), 1u);
    EXPECT_EQ(Reg(0xC384), 2u);
    EXPECT_EQ(Reg(0xC388), 3u);
}

// ---------------- noise-reduction memories ----------------

TEST_F(IspMifTest, PtnrStrideAndSharedFrame) {
    Direct();
    struct isp_fmt fmt = {};
    fmt.width = 4096;
    fmt.height = 2160;
    isp_ptnr_mif_cfg_size(ctx_, &fmt);
    // 4096 pixels at 10 bits are 5120 bytes, or 320 units of 16. Both interfaces, at 0xCE00 and
    // 0xCF00, get the same stride and, below, the same buffer address.
    EXPECT_EQ(Bits(0xCF08, 0, 13), 320u);
    EXPECT_EQ(Bits(0xCE08, 0, 13), 320u);
    EXPECT_EQ(Reg(0xCF10), 4095u << 16);
    EXPECT_EQ(Reg(0xCE14), 2159u << 16);
    struct isp_buf_desc buf = {};
    buf.paddr[0] = 0x40010000;
    isp_ptnr_mif_cfg_buf(ctx_, &buf);
    EXPECT_EQ(Reg(0xCF0C), 0x04001000u);
    EXPECT_EQ(Reg(0xCE0C), 0x04001000u);
    isp_ptnr_mif_enable(ctx_, 1);
    // 5 is binary 101: bits 28 and 30 are set and bit 29 stays clear.
    EXPECT_EQ(Bits(0x010, 28, 3), 5u);
    EXPECT_EQ(Bits(0x420, 21, 1), 1u);
}

// mix_recip is 0x4000 over a sixteenth of the width and pix_recip 0x4000 over an eighth, both
// rounded down: for 1920, 16384 / 120 = 136 (0x88) and 16384 / 240 = 68 (0x44). pix_rows is
// 0x10000 over half the height and fills a whole register, so 0x10000 for height 2 is kept
// unsaturated.
struct CoreCase {
    uint32_t width, height;
    uint32_t mix_recip, pix_recip, pix_rows;
};

// The cores' 14-bit reciprocals saturate; a divisor of 0 gives all ones.
TEST_F(IspMifTest, CompressionCoreReciprocals) {
    const CoreCase cases[] = {
        {1, 2, 0x3FFF, 0x3FFF, 0x10000},     // 0x4000 / 1 does not fit
        {0, 0, 0x3FFF, 0x3FFF, 0xFFFFFFFF},  // divisors 0
        {32, 8, 0x2000, 0x1000, 0x4000},
        {1920, 1080, 0x88, 0x44, 0x10000 / 540},
    };
    Direct();
    for (const auto &k : cases) {
        struct isp_fmt fmt = {};
        fmt.width = k.width;
        fmt.height = k.height;
        fmt.code = 0x3012;
        isp_mcnr_mif_cfg_size(ctx_, &fmt);
        // Each kind of core exists twice and both copies must get identical values, so every check
        // runs on both bases.
        for (uint32_t mix : {0xD600u, 0xDE00u}) {
            EXPECT_EQ(Bits(mix + 0x50, 0, 14), k.mix_recip) << k.width;
            EXPECT_EQ(Bits(mix + 0x50, 16, 16), k.height / 4) << k.width;
            EXPECT_EQ(Reg(mix + 0x24), (k.height / 2) << 16 | k.width / 2) << k.width;
        }
        for (uint32_t pix : {0xD200u, 0xDA00u}) {
            EXPECT_EQ(Bits(pix + 0xF0, 0, 14), k.pix_recip) << k.width;
            EXPECT_EQ(Reg(pix + 0x18C), k.pix_rows) << k.width;
            EXPECT_EQ(Reg(pix + 0x28), k.width | k.height << 16) << k.width;
            EXPECT_EQ(Bits(pix + 0x20, 20, 3), 1u) << k.width;
        }
    }
}

TEST_F(IspMifTest, PhaseTablesByBayerPhase) {
    // In the first four rows lo and hi are equal; the last row, where they differ, is the one that
    // shows which word belongs at 0x5C and which at 0x58.
    struct {
        uint32_t code, lo, hi, sel, row;
    } cases[] = {
        {0x3002, 0x23230101, 0x23230101, 0, 0}, {0x3014, 0x32321010, 0x32321010, 1, 0},
        {0x3001, 0x10103232, 0x10103232, 0, 1}, {0x3013, 0x01012323, 0x01012323, 1, 1},
        {0x3022, 0x34342010, 0x34341020, 3, 0},
    };
    Direct();
    for (const auto &k : cases) {
        struct isp_fmt fmt = {};
        fmt.code = k.code;
        isp_mcnr_cfg_fmt(ctx_, &fmt);
        for (uint32_t t : {0xD200u, 0xD900u}) {
            EXPECT_EQ(Reg(t + 0x5C), k.lo) << std::hex << k.code;
            EXPECT_EQ(Reg(t + 0x58), k.hi) << std::hex << k.code;
            EXPECT_EQ(Bits(t + 0x24, 10, 2), k.sel) << std::hex << k.code;
            EXPECT_EQ(Bits(t + 0x24, 8, 2), k.row) << std::hex << k.code;
        }
    }
    EXPECT_EQ(Reg(0xD260), 0x00020110u);
    EXPECT_EQ(Reg(0xD960), 0x00020110u);
}

// The attributes size the MCNR memory; its table region gets the page tables.
TEST_F(IspMifTest, McnrPlanesAndPageTables) {
    int fd = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_RESET), 0);
    struct isp_pub_attr attr = {};
    attr.sns_width = 1920;
    attr.sns_height = 1080;
    attr.pattern = 4;
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PUB_ATTR, &attr), 0);
    const struct isp_buf_desc &m = ctx_->bufs[ISP_BUF_MCNR0];
    const uint64_t a = m.paddr[0], e = m.paddr[1];
    const uint64_t w = 1920, h = 1080, d = ctx_->tnr_bits;
    // Rounds up to a whole 4 KiB page: 1 gives 4096, and 4096 stays as it is.
    auto up4k = [](uint64_t x) { return (x + 4095) & ~4095ull; };
    // For 1920x1080 the inner division gives 3967 / 128 = 30, so the first area is 1080 * 30 * 16
    // / 2 = 259200 bytes, rounded up to 262144. The next address follows it, stored in 16-byte
    // units.
    const uint64_t q = (a + up4k(h * ((4 * (w / 2) + 127) / 128) * 16 / 2)) >> 4;
    EXPECT_EQ(Reg(0xCC0C), q);
    EXPECT_EQ(Reg(0xCD0C), q);
    EXPECT_EQ(Reg(0xCC8C), a >> 4);
    EXPECT_EQ(Reg(0xCD8C), a >> 4);

    // L and C are data area sizes, M and T the sizes of their page tables, at 4 bytes per 4 KiB
    // page. At 8 bits, L is 2101248 bytes, or 513 pages, whose 2052 bytes of entries round up to
    // one page; C is 397312 bytes, or 97 pages, and its table also takes one page.
    const uint64_t L = up4k(h * (w * d + w / 10) / 8), M = up4k(L / 1024);
    const uint64_t C = up4k(h * (w / 10 + 12 * w * d / 16) / 32), T = up4k(C / 1024);
    // The region starts 0x10000 into the second plane: two tables of M, two of T, then two data
    // areas of L from B and two of C from D.
    const uint64_t f = e + 0x10000, B = f + 2 * M + 2 * T, D = B + 2 * L;
    EXPECT_EQ(Reg(0xC080), f);
    EXPECT_EQ(Reg(0xC084), f + M);
    EXPECT_EQ(Reg(0xC094), e + 0x4000);
    EXPECT_EQ(Reg(0xC0C4), f + 2 * M + T);
    EXPECT_EQ(Reg(0xC0D4), e + 0xC000);
    const auto *v = static_cast<const uint8_t *>(m.vaddr[1]);
    // Reads entry j of the table at ofs through the CPU mapping, where vaddr[1] + 0x10000
    // corresponds to the bus address f. The values found there are bus addresses.
    auto entry = [&](uint64_t ofs, uint64_t j) {
        uint32_t x;
        std::memcpy(&x, v + 0x10000 + ofs + 4 * j, 4);
        return x;
    };
    // Entry j holds the area's base plus 4096 * j. Checking first and last entries proves both the
    // start and the length of a table, and the final one ends exactly at D + 2 * C.
    EXPECT_EQ(entry(0, 0), B);
    EXPECT_EQ(entry(0, L / 4096 - 1), B + L - 4096);
    EXPECT_EQ(entry(M, 0), B + L);
    EXPECT_EQ(entry(2 * M, 1), D + 4096);
    EXPECT_EQ(entry(2 * M + T, C / 4096 - 1), D + 2 * C - 4096);
    // Neither mode: the mode fields cleared and the reset pulse, direct.
    EXPECT_EQ(Bits(0xC0E0, 8, 8), 0u);
    // A pulse leaves no trace in the final value, so the number of writes is counted instead.
    EXPECT_EQ(regs_->Writes(0x33C4), 2u);

    // A bit depth the memory was not sized for programs no tables.
    ctx_->tnr_bits = 16;
    regs_->Poke(0xC080, 0);
    kmxt::ClearLog();
    ASSERT_EQ(isp_drv_cfg_mcnr_mif_buf(0, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("mcnr tables exceed the region\n"));
    EXPECT_EQ(Reg(0xC080), 0u);
    // Puts back the depth that the memory was sized for before the device is stopped.
    ctx_->tnr_bits = 8;
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_STOP), 0);
    kmxt::Release(fd);
}

TEST_F(IspMifTest, InterfaceTopSizesAndPingPong) {
    Direct();
    struct isp_fmt fmt = {};
    // Odd sizes make the rounding visible: the half sizes round up, 1921 to 961 and 1081 to 541.
    fmt.width = 1921;
    fmt.height = 1081;
    isp_intf_top_cfg_size(ctx_, &fmt);
    EXPECT_EQ(Reg(0xC040), 0x00010001u);
    EXPECT_EQ(Reg(0xC044), 1921u << 16 | 1081);
    EXPECT_EQ(Reg(0xC048), 961u << 16 | 541);
    EXPECT_EQ(Reg(0xC050), Reg(0xC044));
    EXPECT_EQ(Reg(0xC054), Reg(0xC048));
    EXPECT_EQ(Bits(0xC0E0, 0, 2), 0u);
    ctx_->slice_mode = 1;
    isp_intf_top_cfg_size(ctx_, &fmt);
    EXPECT_EQ(Bits(0xC0E4, 0, 2), 3u);
}

// ---------------- register-list DMA ----------------

TEST_F(IspMifTest, FlushReplaysTheListThroughTheDma) {
    // Direct() is not called here, so these writes go into the list and reach the bank through the
    // DMA replay. The last offset lies far from the others, showing that entries carry their own
    // address.
    const uint32_t vals[][2] = {{0x200, 0x11}, {0x204, 0x22}, {0xC400, 0x33}};
    for (const auto &v : vals)
        isp_reg_write(ctx_, v[0], v[1]);
    // Copied before the flush, so the checks below do not depend on what starting the DMA does to
    // the counter.
    const uint32_t n = ctx_->wreg_cnt;
    ASSERT_EQ(n, 3u);
    ASSERT_EQ(isp_drv_start_apb_dma(0, 0), 0);
    // An entry takes two words and the length field holds the word count minus one: three entries
    // give 5, plus the two top bits.
    EXPECT_EQ(Reg(0x104CC), (2 * n - 1) | 0xC0000000u);
    EXPECT_EQ(Reg(0x104C4), static_cast<uint32_t>(ctx_->bufs[ISP_BUF_WREG_A].paddr[0]));
    EXPECT_EQ(Reg(0x104C0), 5u);
    EXPECT_EQ(model_->last_entries, n);
    for (const auto &v : vals)
        EXPECT_EQ(Reg(v[0]), v[1]);
    EXPECT_EQ(Reg(0x10408) & 1, 0u);  // done, acknowledged
    EXPECT_EQ(Reg(0x094), 1u);

    // Done never comes: 1002 polls 300 us apart, then the caller goes on.
    model_->dma_fault = true;
    isp_reg_write(ctx_, 0x208, 0x44);
    // Virtual time lets the timeout run without a real wait. 1002 polls have 1001 gaps between
    // them, so 300300 us pass.
    kmxt::VirtualTimeHere(true);
    const uint64_t t0 = kmxt::VirtualTimeUs();
    kmxt::ClearLog();
    EXPECT_EQ(isp_drv_start_apb_dma(0, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("isp apb dma timeout.\n"));
    EXPECT_EQ(kmxt::VirtualTimeUs() - t0, 1001u * 300);
    kmxt::VirtualTimeHere(false);

    // Another list number writes nothing.
    const unsigned writes = regs_->Writes(0x104CC);
    // The count of writes to the DMA control register shows that no transfer was started, which
    // its value alone could not prove after earlier flushes.
    isp_apb_dma_start(ctx_, 2);
    EXPECT_TRUE(kmxt::LogContains("Error input flag 2\n"));
    EXPECT_EQ(regs_->Writes(0x104CC), writes);
}

TEST_F(IspMifTest, InitAndRegisterImageRefresh) {
    isp_apb_dma_init(ctx_);
    EXPECT_EQ(Reg(0x10400), 0x00100109u);
    EXPECT_EQ(Bits(0x10404, 27, 1), 0u);
    // Two writes ending with bit 27 clear; the final value alone would not show that the register
    // was written twice.
    EXPECT_EQ(regs_->Writes(0x10404), 2u);
    EXPECT_EQ(Bits(0x10410, 0, 1), 1u);
    regs_->Poke(0x0000, 0xABCD);
    // 0xDEE0 is the last register the image covers and 0xDEE4 the first beyond it, so the pair
    // tests the end of the copy.
    regs_->Poke(0xDEE0, 0x1234);
    regs_->Poke(0xDEE4, 0x5678);
    isp_apb_dma_fill_rreg_buff(ctx_);
    const auto *image = static_cast<const uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0]);
    EXPECT_EQ(image[0], 0xABCDu);
    EXPECT_EQ(image[1], 0u);
    // The image uses two words per register, the value and then the offset divided by 4: 0xDEE0 /
    // 4 = 14264, found at words 28528 and 28529.
    EXPECT_EQ(image[2 * 14264], 0x1234u);
    EXPECT_EQ(image[2 * 14264 + 1], 14264u);
    EXPECT_EQ(isp_reg_read(ctx_, 0xDEE0), 0x1234u);  // buffered reads see it
    EXPECT_NE(image[2 * 14265], 0x5678u);            // the last word is 0xDEE0
}

}  // namespace
