// Output channels on a modelled ISP: one 640x360 channel whose write
// interface stores each frame into a pool block, frame ends from a capture
// module's interrupt, the rate drop, delivery to a bound receiver, get and
// put frame, low-memory mode, an empty pool and a channel enabled late.
#include <cstring>
#include <set>
#include <vector>

#include "isp_fixture.h"
#include "kmx_media.h"

namespace {

constexpr unsigned kCaptureIrq = 78;
constexpr long kTimeout = static_cast<int>(0xA0078040u);
constexpr uint32_t kW = 640, kH = 360;
// Room for every format of the table at 640x360 (format 21 variant 1: 4 wh).
constexpr uint32_t kBlock = 4 * kW * kH;

class IspChnTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        AddHardware();
        regs_->OnRead(0x1C4, [this](uint32_t, uint32_t) { return raised_; });
        regs_->OnWrite(0x084, [this](uint32_t, uint32_t, uint32_t v) {
            raised_ &= ~v;
            return v;
        });
        Load();
        ASSERT_EQ(osal_request_irq(kCaptureIrq, CaptureIrq, nullptr, "capture", this), 0);
        dev_ = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
        Reset();
        chn_ = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 0);
        kmxt::BindReceiver(KMX_ID_ISP, 0, 0);
    }

    void TearDown() override {
        osal_free_irq(kCaptureIrq, this);
        kmxt::Release(chn_);
        kmxt::Release(dev_);
        for (auto &c : tasklet_start_count)
            c = 0;
        for (auto &c : tasklet_end_count)
            c = 0;
        IspTest::TearDown();
    }

    // The ISP's reset and input format, before each start.
    void Reset() {
        ASSERT_EQ(kmxt::Ioctl(dev_, ISP_IOC_RESET), 0);
        struct isp_pub_attr attr = {};
        attr.sns_width = 1920;
        attr.sns_height = 1080;
        attr.pattern = 4;
        ASSERT_EQ(kmxt::Ioctl(dev_, ISP_IOC_PUB_ATTR, &attr), 0);
    }

    static int CaptureIrq(int, void *dev) {
        (void)dev;
        export_isp_funcs.irq_handler(0, export_isp_funcs.irq_status(0));
        return OSAL_IRQ_HANDLED;
    }

    long Attr(uint32_t pix_fmt, uint32_t variant = 0, uint32_t w = kW, uint32_t h = kH) {
        struct isp_chn_attr a = {};
        a.width = w;
        a.height = h;
        a.pix_fmt = pix_fmt;
        a.variant = variant;
        return kmxt::Ioctl(chn_, ISP_IOC_CHN_ATTR, &a);
    }

    long Cmd(int fd, unsigned cmd, void *arg = nullptr) { return kmxt::Ioctl(fd, cmd, arg); }

    // The hardware stores the frame that ends, then raises the frame end.
    // Returns whether the channel sent a frame.
    bool FrameEnd() {
        const size_t before = kmxt::SentFrames().size();
        model_->WriteFrame(++frame_);
        raised_ = 1;
        EXPECT_EQ(kmxt::FireIrq(kCaptureIrq), OSAL_IRQ_HANDLED);
        return kmxt::SentFrames().size() > before;
    }

    struct isp_frame_info LastSent() {
        struct isp_frame_info f;
        const auto &s = kmxt::SentFrames().back();
        EXPECT_EQ(s.record.size(), sizeof(f));
        std::memcpy(&f, s.record.data(), sizeof(f));
        return f;
    }

    void ExpectNothingHeld() {
        EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP), 0);
        EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_USER), 0);
    }

    uint32_t raised_ = 0;
    uint32_t frame_ = 0;
    int dev_ = -1, chn_ = -1;
};

// ---------------- formats ----------------

struct FmtCase {
    uint32_t pix_fmt, variant;
    uint32_t planes, bpp, fmt_class, frame_size, swap_uv;
};

TEST_F(IspChnTest, FormatTable) {
    const FmtCase cases[] = {
        {3, 0, 1, 24, 0, 3 * kW * kH, 0},     {7, 0, 1, 24, 0, 3 * kW * kH, 0},
        {21, 0, 1, 16, 4, 2 * kW * kH, 0},    {21, 2, 1, 16, 4, 2 * kW * kH, 0},
        {21, 1, 2, 16, 5, 4 * kW * kH, 0},    {25, 0, 1, 16, 1, 2 * kW * kH, 1},
        {26, 0, 2, 8, 2, kW * kH * 3 / 2, 0}, {28, 0, 1, 16, 1, 2 * kW * kH, 0},
        {29, 0, 2, 8, 2, kW * kH * 3 / 2, 1}, {40, 0, 1, 8, 3, kW * kH, 0},
    };
    const struct chn_dev *c = isp_get_chn(0);
    for (const auto &k : cases) {
        ASSERT_EQ(Attr(k.pix_fmt, k.variant), 0) << k.pix_fmt;
        EXPECT_EQ(c->fmt.planes, k.planes) << k.pix_fmt;
        EXPECT_EQ(c->fmt.bpp, k.bpp) << k.pix_fmt;
        EXPECT_EQ(c->fmt.fmt_class, k.fmt_class) << k.pix_fmt;
        EXPECT_EQ(c->fmt.frame_size, k.frame_size) << k.pix_fmt;
        EXPECT_EQ(c->fmt.swap_uv, k.swap_uv) << k.pix_fmt;
        // The block holds the whole frame the write interface stores.
        EXPECT_GE(c->blk_size, k.frame_size) << k.pix_fmt;
        EXPECT_EQ(c->path_sel, k.fmt_class >= 4 ? 2u : 0u) << k.pix_fmt;
    }
    // Unsupported formats and sizes the write interface cannot hold.
    ASSERT_EQ(Attr(26), 0);
    kmxt::ClearLog();
    EXPECT_EQ(Attr(27), -1);
    EXPECT_TRUE(kmxt::LogContains("Error to support this format\n"));
    EXPECT_EQ(Attr(26, 0, 0, kH), -1);
    EXPECT_EQ(Attr(21, 1, 0x10000, 0x10000), -1);
    EXPECT_EQ(c->fmt.pix_fmt, 26u);  // the last good format stays
    // A changed format while the channel holds blocks of the old size.
    kmxt::AddPool(2, kBlock);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    EXPECT_EQ(Attr(21, 1), static_cast<int>(0xA0078012u));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ExpectNothingHeld();
}

// ---------------- delivery and rate drop ----------------

struct RateCase {
    uint32_t in, out;
    std::vector<uint32_t> written;  // of frames 1 to 9
};

TEST_F(IspChnTest, RateDropWritesAndSendsTheKeptFrames) {
    const RateCase cases[] = {
        {30, 15, {1, 2, 3, 5, 7, 9}},          {30, 20, {1, 2, 4, 5, 7, 8}},
        {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},   {30, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {30, 30, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {25, 30, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    const int pool = kmxt::AddPool(3, kBlock);
    for (const auto &k : cases) {
        ASSERT_EQ(Attr(26), 0);
        struct isp_chn_fps fps = {k.in, k.out};
        ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_FPS, &fps), 0);
        ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
        ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
        const uint32_t first = frame_;
        std::vector<uint32_t> written;
        std::set<uint64_t> blocks;
        for (int i = 0; i < 9; i++) {
            if (!FrameEnd())
                continue;
            written.push_back(frame_ - first);
            const auto &s = kmxt::SentFrames().back();
            EXPECT_EQ(s.mod_id, 7u);
            EXPECT_EQ(s.dev, 0u);
            EXPECT_EQ(s.chn, 0u);
            EXPECT_EQ(s.kind, 0u);
            const struct isp_frame_info f = LastSent();
            EXPECT_EQ(f.mod_id, 7u);
            EXPECT_EQ(f.pool, pool);
            EXPECT_EQ(f.width, kW);
            EXPECT_EQ(f.height, kH);
            EXPECT_EQ(f.pix_fmt, 26u);
            EXPECT_EQ(f.stride[0], kW);
            EXPECT_EQ(f.stride[1], kW);
            EXPECT_EQ(f.paddr[1], f.paddr[0] + kH * kW);
            EXPECT_NE(f.pts, 0u);
            // The block holds what the hardware stored for this frame.
            EXPECT_TRUE(IspModel::Holds(static_cast<uint32_t>(f.paddr[0]), kW * kH * 3 / 2, frame_))
                << k.in << "->" << k.out << " frame " << frame_ - first;
            // Sent: the channel's reference is gone; receivers take their own.
            EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(f.paddr[0]), KMX_VB_HOLDER_ISP), 0);
            blocks.insert(f.paddr[0]);
        }
        EXPECT_EQ(written, k.written) << k.in << "->" << k.out;
        EXPECT_GE(blocks.size(), 2u);  // the next frame goes to another block
        ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
        ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
        ExpectNothingHeld();
        Reset();
    }
    EXPECT_EQ(model_->outside_writes, 0u);
    EXPECT_FALSE(kmxt::LogContains("put frame failed"));
    // The proc file counts programmed and handed-on buffers.
    EXPECT_GT(tasklet_end_count[0], 0u);
    EXPECT_GT(tasklet_start_count[0], tasklet_end_count[0]);
}

// ---------------- get and put frame ----------------

TEST_F(IspChnTest, GetFrameWaitsForTheNextFrameEnd) {
    const int pool = kmxt::AddPool(3, kBlock);
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    ASSERT_TRUE(FrameEnd());  // before the call: not the one it gets

    // Harness time: the next frame end comes 40 ms into the wait.
    kmxt::VirtualTimeHere(true);
    const uint64_t t0 = kmxt::VirtualTimeUs();
    bool fired = false;
    kmxt::OnVirtualTick([&](uint64_t now) {
        if (!fired && now - t0 >= 40000) {
            fired = true;
            FrameEnd();
        }
    });
    struct isp_frame_info f;
    std::memset(&f, 0xAB, sizeof(f));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_GET_FRAME, &f), 0);
    EXPECT_TRUE(fired);
    EXPECT_EQ(frame_, 2u);
    EXPECT_EQ(f.mod_id, 7u);
    EXPECT_EQ(f.pool, pool);
    EXPECT_EQ(f.width, kW);
    EXPECT_EQ(f.height, kH);
    EXPECT_EQ(f.pix_fmt, 26u);
    EXPECT_EQ(f.paddr[1], f.paddr[0] + kW * kH);
    EXPECT_EQ(f.rsv0, 0u);
    EXPECT_EQ(f.rsv2[0], 0u);
    EXPECT_TRUE(IspModel::Holds(static_cast<uint32_t>(f.paddr[0]), kW * kH * 3 / 2, 2));
    // User space holds it now; the channel let go when it sent it.
    EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(f.paddr[0]), KMX_VB_HOLDER_USER), 1);
    EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(f.paddr[0]), KMX_VB_HOLDER_ISP), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_PUT_FRAME, &f), 0);
    EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(f.paddr[0]), KMX_VB_HOLDER_USER), 0);
    // A second put of the same frame is logged and changes nothing.
    kmxt::ClearLog();
    EXPECT_EQ(Cmd(chn_, ISP_IOC_PUT_FRAME, &f), 0);
    EXPECT_TRUE(kmxt::LogContains("isp chn[0] put frame failed\n"));
    struct isp_frame_info bogus = f;
    bogus.pool = 77;
    bogus.paddr[0] = 0x1234;
    EXPECT_EQ(Cmd(chn_, ISP_IOC_PUT_FRAME, &bogus), 0);

    // No frame end for 200: the time-out, and no request left behind.
    kmxt::OnVirtualTick(nullptr);
    const uint64_t t1 = kmxt::VirtualTimeUs();
    EXPECT_EQ(Cmd(chn_, ISP_IOC_GET_FRAME, &f), kTimeout);
    EXPECT_GE(kmxt::VirtualTimeUs() - t1, 200000u);
    EXPECT_EQ(isp_get_chn(0)->frame_req, 0u);
    ASSERT_TRUE(FrameEnd());
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_USER), 0);

    // Format 21 with variant 1 reports its two planes as twice the height.
    // Enabled while the ISP runs, the channel skips its first frame end.
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Attr(21, 1), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    int ends = 0;
    const uint64_t t2 = kmxt::VirtualTimeUs();
    kmxt::OnVirtualTick([&](uint64_t now) {
        if (ends < 2 && now - t2 >= 10000u * (ends + 1)) {
            ends++;
            FrameEnd();
        }
    });
    ASSERT_EQ(Cmd(chn_, ISP_IOC_GET_FRAME, &f), 0);
    EXPECT_EQ(f.height, 2 * kH);
    EXPECT_EQ(f.pix_fmt, 21u);
    EXPECT_EQ(LastSent().height, kH);  // the bound receiver's record is not doubled
    ASSERT_EQ(Cmd(chn_, ISP_IOC_PUT_FRAME, &f), 0);
    kmxt::OnVirtualTick(nullptr);
    kmxt::VirtualTimeHere(false);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

// ---------------- pool and memory modes ----------------

TEST_F(IspChnTest, EmptyPoolLosesTheNextFrameOnly) {
    kmxt::AddPool(1, kBlock);
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    kmxt::ClearLog();
    // Frame 1 is written; its block is still held while the next is taken.
    ASSERT_TRUE(FrameEnd());
    EXPECT_TRUE(kmxt::LogContains("Error invalid VB HANDLE for isp chn[0]\n"));
    const uint32_t block = static_cast<uint32_t>(LastSent().paddr[0]);
    EXPECT_FALSE(regs_->Peek(0x010) >> 8 & 1);  // the interface is off
    EXPECT_FALSE(FrameEnd());
    EXPECT_TRUE(IspModel::Holds(block, kW * kH * 3 / 2, 1));  // frame 2 not stored
    EXPECT_TRUE(FrameEnd());
    EXPECT_TRUE(IspModel::Holds(block, kW * kH * 3 / 2, 3));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
    EXPECT_EQ(model_->outside_writes, 0u);
}

// The channel's size and the ISP input reach scaler 0 and stay there while
// frames run; no crop was stored, so the scaler takes the whole input.
TEST_F(IspChnTest, ChannelSizeReachesTheScaler) {
    kmxt::AddPool(3, kBlock);
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(FrameEnd());
    struct isp_dev *ctx = isp_get_dev(0);
    const auto *image = static_cast<const uint32_t *>(ctx->bufs[ISP_BUF_RREG].vaddr[0]);
    auto at = [&](uint32_t offset) { return image[offset / 4 * 2]; };
    EXPECT_EQ(at(0x800C), kW << 16 | kH);
    EXPECT_EQ(at(0x804C), 1920u << 16 | 1080);
    EXPECT_EQ(at(0x8000) & 0x26, 0x24u);  // crop and scaler on, no RGB conversion
    EXPECT_EQ(at(0x8200), 0x99300044u);   // 1920x1080 -> 640x360
    EXPECT_EQ(at(0x8230), 0x03000000u);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

TEST_F(IspChnTest, EnabledWithoutABlockKeepsTheInterfaceOff) {
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    kmxt::ClearLog();
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);  // no pool at all
    EXPECT_TRUE(kmxt::LogContains("Error invalid VB HANDLE for isp chn[0]\n"));
    FrameEnd();
    EXPECT_FALSE(regs_->Peek(0x010) >> 8 & 1);
    EXPECT_FALSE(FrameEnd());
    // A channel with no format: nothing to store, the interface stays off.
    kmxt::AddPool(2, kBlock);
    int other = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 2);
    kmxt::ClearLog();
    ASSERT_EQ(Cmd(other, ISP_IOC_CHN_ENABLE), 0);
    EXPECT_TRUE(kmxt::LogContains("chn 2 has no format\n"));
    FrameEnd();
    FrameEnd();
    EXPECT_FALSE(regs_->Peek(0x010) >> 10 & 1);
    EXPECT_EQ(model_->outside_writes, 0u);
    kmxt::Release(other);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

TEST_F(IspChnTest, LowMemoryRewritesOneBlock) {
    kmxt::AddPool(3, kBlock);
    ASSERT_EQ(Attr(26), 0);
    uint32_t on = 1;
    ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_LOWMEM, &on), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    ASSERT_TRUE(FrameEnd());
    const uint64_t block = LastSent().paddr[0];
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(FrameEnd());
        EXPECT_EQ(LastSent().paddr[0], block);
        EXPECT_TRUE(IspModel::Holds(static_cast<uint32_t>(block), kW * kH * 3 / 2, frame_));
        EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(block), KMX_VB_HOLDER_ISP), 1);
    }
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP), 1);
    // Back to a block per frame while running: the kept one is let go once.
    on = 0;
    ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_LOWMEM, &on), 0);
    ASSERT_TRUE(FrameEnd());
    EXPECT_EQ(LastSent().paddr[0], block);
    EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(block), KMX_VB_HOLDER_ISP), 0);
    ASSERT_TRUE(FrameEnd());
    EXPECT_NE(LastSent().paddr[0], block);
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP), 1);
    // And into low-memory mode again, then off: one reference, dropped once.
    on = 1;
    ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_LOWMEM, &on), 0);
    ASSERT_TRUE(FrameEnd());
    ASSERT_TRUE(FrameEnd());
    kmxt::ClearLog();
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    EXPECT_FALSE(kmxt::LogContains("put frame failed"));
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

TEST_F(IspChnTest, ChannelEnabledLateSkipsItsFirstFrameEnd) {
    kmxt::AddPool(3, kBlock);
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    for (int i = 0; i < 4; i++)
        FrameEnd();
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    const uint64_t programmed = tasklet_start_count[0];
    kmxt::ClearLog();
    EXPECT_FALSE(FrameEnd());
    EXPECT_TRUE(kmxt::LogContains("switch size isp count:[5] chn[0] count:[1]\n"));
    EXPECT_EQ(tasklet_start_count[0], programmed);  // no completion, no new buffer
    EXPECT_TRUE(FrameEnd());
    EXPECT_TRUE(IspModel::Holds(static_cast<uint32_t>(LastSent().paddr[0]), kW * kH * 3 / 2, frame_));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

// ---------------- settings from user space ----------------

TEST_F(IspChnTest, CropRotationAndRates) {
    struct isp_chn_crop crop = {0, 8, 4, 320, 180};
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_CROP, &crop), 0);
    struct isp_chn_crop bad = {0, 0, 0, 0, 180};
    EXPECT_EQ(Cmd(chn_, ISP_IOC_CHN_CROP, &bad), kInvalid);
    const struct isp_rect &c = isp_get_chn(0)->crop;
    EXPECT_EQ(c.x, 8u);
    EXPECT_EQ(c.y, 4u);
    EXPECT_EQ(c.width, 320u);
    EXPECT_EQ(c.height, 180u);

    // Rotation: mirror and flip bits of write interface 0, applied at once
    // (bits 4 and 5 of 0xC400, through the register image).
    struct {
        uint32_t mode, bits;
    } rots[] = {{1, 0x10}, {2, 0x20}, {3, 0x30}, {0, 0}};
    struct isp_dev *ctx = isp_get_dev(0);
    for (const auto &r : rots) {
        uint32_t m = r.mode;
        ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_ROT, &m), 0);
        uint32_t got = 9;
        ASSERT_EQ(Cmd(chn_, ISP_IOC_GET_ROT, &got), 0);
        EXPECT_EQ(got, r.mode);
        for (uint32_t reg : {0xC400u, 0xC408u, 0xC410u})
            EXPECT_EQ(isp_reg_read(ctx, reg) & 0x30, r.bits) << r.mode;
    }
    uint32_t mode = 3;
    ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_ROT, &mode), 0);
    kmxt::ClearLog();
    mode = 4;
    EXPECT_EQ(Cmd(chn_, ISP_IOC_SET_ROT, &mode), 0);
    EXPECT_TRUE(kmxt::LogContains("Failed to support rot type 4\n"));
    uint32_t got = 0;
    ASSERT_EQ(Cmd(chn_, ISP_IOC_GET_ROT, &got), 0);
    EXPECT_EQ(got, 3u);  // nothing changed
    EXPECT_EQ(isp_reg_read(ctx, 0xC400) & 0x30, 0x30u);

    struct isp_chn_fps fps = {25, 10}, out = {};
    kmxt::ClearLog();
    ASSERT_EQ(Cmd(chn_, ISP_IOC_SET_FPS, &fps), 0);
    EXPECT_TRUE(kmxt::LogContains("chn[0] fps in 25, fps out 10\n"));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_GET_FPS, &out), 0);
    EXPECT_EQ(out.fps_in, 25u);
    EXPECT_EQ(out.fps_out, 10u);
}

TEST_F(IspChnTest, ClosingAFileThatSelectedNoChannelDisablesNothing) {
    kmxt::AddPool(2, kBlock);
    ASSERT_EQ(Attr(26), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    int other = kmxt::Open("cvx_isp_chn");
    ASSERT_GE(other, 0);
    kmxt::Release(other);
    EXPECT_EQ(isp_get_chn(0)->enabled, 1u);
    // An out-of-range selection is no channel either, also not at close.
    other = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 0xFFFFFFFFu);
    EXPECT_EQ(Cmd(other, ISP_IOC_CHN_DISABLE), kInvalid);
    kmxt::Release(other);
    EXPECT_EQ(isp_get_chn(0)->enabled, 1u);
    // The file that selected it disables it when closed.
    kmxt::Release(chn_);
    chn_ = kmxt::Open("cvx_isp_chn");
    EXPECT_EQ(isp_get_chn(0)->enabled, 0u);
    ExpectNothingHeld();
}

}  // namespace

namespace {

// A reset drops register writes not yet replayed, the new frame size among
// them: the hardware must still not store a frame past the block it got.
TEST_F(IspChnTest, StaleFrameSizeNeverWritesPastTheBlock) {
    kmxt::AddPool(2, kW * kH * 3 / 2);
    kmxt::AddPool(2, 2 * kW * kH);
    ASSERT_EQ(Attr(28), 0);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    ASSERT_TRUE(FrameEnd());
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ASSERT_EQ(Attr(26), 0);  // smaller frames, size not yet in the hardware
    Reset();
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_START), 0);
    for (int i = 0; i < 3; i++)
        FrameEnd();
    EXPECT_EQ(model_->outside_writes, 0u);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ASSERT_EQ(Cmd(dev_, ISP_IOC_STOP), 0);
    ExpectNothingHeld();
}

}  // namespace

namespace {

// Enabled while the RTOS core still writes the stream: no block until the
// hand-over, which gives the core its buffer back and programs one.
TEST_F(IspChnTest, HandOverFromTheRtosCore) {
    kmxt::AddPool(2, kBlock);
    ASSERT_EQ(Attr(26), 0);
    regs_->Poke(0x010, 1u << 8);
    regs_->Poke(0xC440, 0x3E000000 >> 4);
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_ENABLE), 0);
    EXPECT_EQ(isp_get_chn(0)->mtn_info.active, 1u);
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP), 0);
    EXPECT_EQ(regs_->Peek(0xC440), 0x3E000000u >> 4);

    ASSERT_EQ(isp_chn_mtn_handle_buff(0), 0);
    ASSERT_EQ(kmxt::RtosBufsReleased().size(), 1u);
    EXPECT_EQ(kmxt::RtosBufsReleased()[0], 0x3E000000u);
    EXPECT_EQ(kmxt::IpisSent().size(), 1u);
    kmxt::ClearLog();
    ASSERT_EQ(isp_chn_mtn_cfg_buff(0), 0);
    EXPECT_TRUE(kmxt::LogContains("isp chn 0 cfg mtn buff\n"));
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP), 1);
    EXPECT_NE(regs_->Peek(0xC440), 0x3E000000u >> 4);
    EXPECT_NE(kmxt::BlockMem(regs_->Peek(0xC440) << 4, 1), nullptr);
    EXPECT_EQ(isp_chn_mtn_cfg_buff(2), static_cast<int>(0xA0078001u));
    ASSERT_EQ(Cmd(chn_, ISP_IOC_CHN_DISABLE), 0);
    ExpectNothingHeld();
}

}  // namespace
