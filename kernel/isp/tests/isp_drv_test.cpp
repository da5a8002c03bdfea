// The ISP device core through its ioctls and the exported table: formats and
// attributes, the noise-reduction memories, reset/start/stop with the shared
// user counter, frame ends driven by a capture module's interrupt, the frame
// status wait, the notifications and the hand-over from the RTOS core.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "isp_fixture.h"
#include "kmx_media.h"

namespace {

constexpr long kNoMem = static_cast<int>(0xA007800Du);
constexpr long kBusy = static_cast<int>(0xA0078012u);
constexpr long kTimeout = static_cast<int>(0xA0078040u);
constexpr unsigned kCaptureIrq = 77;

// A register model of the top block's interrupt and reset, and an outside
// capture module whose frame interrupt calls slots 1 and 2 (or 3).
class IspDrvTest : public IspTest {
protected:
    void AddHardware() {
        IspTest::AddHardware();
        regs_->OnRead(0x1C4, [this](uint32_t, uint32_t) { return raised_.load(); });
        regs_->OnWrite(0x084, [this](uint32_t, uint32_t, uint32_t v) {
            raised_ &= ~v;
            return v;
        });
        for (uint32_t reg : {0x10000u, 0x10040u})
            regs_->OnWrite(reg, [this](uint32_t off, uint32_t, uint32_t v) {
                pulses_.push_back({off, v});
                return v;
            });
    }

    void Load(int cam_num = 1) {
        if (!regs_)
            AddHardware();
        IspTest::Load(cam_num);
        ctx_ = isp_get_dev(0);
        fd_ = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    }

    void TearDown() override {
        if (capture_)
            osal_free_irq(kCaptureIrq, this);
        if (fd_ >= 0)
            kmxt::Release(fd_);
        isp_irq_count = 0;
        isp_irq_max_time = 0;
        IspTest::TearDown();
    }

    static int CaptureIrq(int, void *dev) {
        auto *t = static_cast<IspDrvTest *>(dev);
        uint32_t status = export_isp_funcs.irq_status(0);
        t->last_status_ = status;
        if (t->mpx_)
            export_isp_funcs.mpx_handler(0, status);
        else
            export_isp_funcs.irq_handler(0, status);
        return OSAL_IRQ_HANDLED;
    }

    void AddCapture(bool mpx = false) {
        mpx_ = mpx;
        ASSERT_EQ(osal_request_irq(kCaptureIrq, CaptureIrq, nullptr, "capture", this), 0);
        capture_ = true;
    }

    // A frame end raising status in 0x1C4; the capture module's handler runs
    // as a hard interrupt handler, where nothing may sleep.
    uint32_t FrameEnd(uint32_t status = 1) {
        raised_ = status;
        EXPECT_EQ(kmxt::FireIrq(kCaptureIrq), OSAL_IRQ_HANDLED);
        return last_status_;
    }

    long Attr(uint32_t width, uint32_t height, uint32_t pattern = 4, uint8_t mode = 0, uint32_t wdr = 0) {
        struct isp_pub_attr attr;
        std::memset(&attr, 0, sizeof(attr));
        attr.wnd_origin = 0;
        attr.sns_width = width;
        attr.sns_height = height;
        attr.pattern = pattern;
        attr.wdr_mode = wdr;
        attr.mode = mode;
        return kmxt::Ioctl(fd_, ISP_IOC_PUB_ATTR, &attr);
    }

    long Cmd(unsigned cmd) { return kmxt::Ioctl(fd_, cmd); }

    int Users() { return osal_atomic_read(ctx_->users); }

    uint32_t AreaSize(int buf) { return kmxt::MemSize(static_cast<uint32_t>(ctx_->bufs[buf].paddr[0])); }

    std::string AreaName(int buf) { return kmxt::MemName(static_cast<uint32_t>(ctx_->bufs[buf].paddr[0])); }

    bool Logged(const std::string &text) { return kmxt::LogContains(text); }

    struct Pulse {
        uint32_t reg, value;
    };
    std::atomic<uint32_t> raised_{0};
    std::vector<Pulse> pulses_;
    struct isp_dev *ctx_ = nullptr;
    int fd_ = -1;
    bool capture_ = false;
    bool mpx_ = false;
    uint32_t last_status_ = 0;
};

// ---------------- formats and attributes ----------------

TEST_F(IspDrvTest, PatternCodesConvertByTable) {
    struct Case {
        uint32_t pattern, code, bpp;
    };
    const std::vector<Case> cases = {
        {0, 0x300F, 10},  {1, 0x300A, 10},  {2, 0x300E, 10},  {3, 0x3007, 10},  {4, 0x3012, 12},
        {5, 0x3011, 12},  {6, 0x3010, 12},  {7, 0x3008, 12},  {8, 0x301C, 14},  {9, 0x301B, 14},
        {10, 0x301A, 14}, {11, 0x3019, 14}, {12, 0x301D, 16}, {13, 0x301E, 16}, {14, 0x3020, 16},
        {15, 0x3021, 16}, {16, 0x3022, 10}, {17, 0x3023, 12}, {18, 0x3012, 12},  // 18 is pattern 4 again
    };
    for (const Case &c : cases) {
        struct isp_pub_attr attr = {};
        attr.wnd_origin = 6;
        attr.sns_width = 640;
        attr.sns_height = 480;
        attr.pattern = c.pattern;
        struct isp_fmt fmt;
        std::memset(&fmt, 0xAB, sizeof(fmt));
        ASSERT_EQ(isp_drv_convert_format(&fmt, &attr), 0) << c.pattern;
        EXPECT_EQ(fmt.code, c.code) << c.pattern;
        EXPECT_EQ(fmt.bpp, c.bpp) << c.pattern;
        EXPECT_EQ(fmt.x, 6u);
        EXPECT_EQ(fmt.y, 6u);
        EXPECT_EQ(fmt.width, 640u);
        EXPECT_EQ(fmt.height, 480u);
        EXPECT_EQ(fmt.rsv0, 0u);
        EXPECT_EQ(fmt.one, 1u);
        EXPECT_EQ(fmt.rsv1[0] | fmt.rsv1[1], 0u);
    }
    EXPECT_FALSE(Logged("Error input bayer pattern"));
}

TEST_F(IspDrvTest, UnknownPatternIsRefused) {
    Load();
    for (uint32_t pattern : {19u, 0x80000000u}) {
        kmxt::ClearLog();
        EXPECT_EQ(Attr(1920, 1080, pattern), kInvalid);
        EXPECT_TRUE(Logged("[Err]:Error input bayer pattern\n"));
        EXPECT_TRUE(Logged("Error to convert isp fmt"));
    }
    EXPECT_EQ(ctx_->fmt.width, 0u);
    EXPECT_EQ(kmxt::MemAreas(), 1);  // the register memory only
}

// Widths and heights below 2 would reach divisions by zero in the blocks.
TEST_F(IspDrvTest, TinyWindowIsRefusedBeforeAnyWrite) {
    Load();
    const unsigned before = regs_->TotalWrites();
    for (auto wh : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1080}, {1920, 1}, {0, 0}, {1, 1}}) {
        EXPECT_EQ(Attr(wh.first, wh.second), kInvalid) << wh.first << "x" << wh.second;
        EXPECT_EQ(ctx_->wreg_cnt, 0u);
        EXPECT_EQ(regs_->TotalWrites(), before);
        EXPECT_EQ(kmxt::MemAreas(), 1);
        EXPECT_EQ(ctx_->fmt.width, 0u);
    }
    EXPECT_EQ(Attr(2, 2), 0);  // the smallest window is taken
    EXPECT_GT(ctx_->wreg_cnt, 0u);
}

struct ModeCase {
    uint8_t mode;
    uint32_t slice, mpx;
    uint32_t ptnr, mcnr, mcnr_plane1;
    bool halves;     // half-1 descriptors filled
    bool half0_mif;  // memory interfaces pointed at half 0
};

class IspModeTest : public IspDrvTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(IspModeTest, AttributesAllocateNoiseReductionMemories) {
    const ModeCase &c = GetParam();
    Load();
    kmxt::ClearLog();
    ASSERT_EQ(Attr(1920, 1080, 4, c.mode), 0);
    EXPECT_EQ(ctx_->slice_mode, c.slice);
    EXPECT_EQ(ctx_->mpx_mode, c.mpx);
    EXPECT_EQ(AreaName(ISP_BUF_PTNR0), "isp0-ptnr");
    EXPECT_EQ(AreaSize(ISP_BUF_PTNR0), c.ptnr);
    EXPECT_EQ(AreaName(ISP_BUF_MCNR0), "isp0-mcnr");
    EXPECT_EQ(AreaSize(ISP_BUF_MCNR0), c.mcnr);
    EXPECT_TRUE(Logged("mcnr alloc: " + std::to_string(c.mcnr) + "\n"));
    EXPECT_TRUE(Logged("ptnr alloc"));

    const struct isp_buf_desc &m0 = ctx_->bufs[ISP_BUF_MCNR0], &m1 = ctx_->bufs[ISP_BUF_MCNR1];
    const struct isp_buf_desc &p0 = ctx_->bufs[ISP_BUF_PTNR0], &p1 = ctx_->bufs[ISP_BUF_PTNR1];
    EXPECT_EQ(m0.planes, 2u);
    EXPECT_EQ(m0.paddr[1], m0.paddr[0] + c.mcnr_plane1);
    EXPECT_EQ(p0.planes, 1u);
    if (c.halves) {
        EXPECT_EQ(p1.planes, 1u);
        EXPECT_EQ(p1.paddr[0], p0.paddr[0] + c.ptnr / 2);
        EXPECT_EQ(static_cast<uint8_t *>(p1.vaddr[0]), static_cast<uint8_t *>(p0.vaddr[0]) + c.ptnr / 2);
        EXPECT_EQ(m1.planes, 2u);
        EXPECT_EQ(m1.paddr[0], m0.paddr[0] + c.mcnr / 2);
        EXPECT_EQ(m1.paddr[1], m1.paddr[0] + c.mcnr_plane1);
    } else {
        EXPECT_EQ(p1.paddr[0], 0u);
        EXPECT_EQ(m1.paddr[0], 0u);
    }
    // The interfaces point at the memories at once, outside the modes that
    // point them per frame or half.
    EXPECT_EQ(regs_->Peek(0xCC8C) == static_cast<uint32_t>(m0.paddr[0] >> 4), c.half0_mif);
    EXPECT_EQ(regs_->Peek(0xCF0C) == static_cast<uint32_t>(p0.paddr[0] >> 4), c.half0_mif);

    // A second call replaces the memories; stop frees them.
    ASSERT_EQ(Attr(1920, 1080, 4, c.mode), 0);
    EXPECT_EQ(kmxt::MemAreas(), 3);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(kmxt::MemAreas(), 1);
    EXPECT_EQ(ctx_->bufs[ISP_BUF_PTNR0].vaddr[0], nullptr);
    EXPECT_EQ(ctx_->bufs[ISP_BUF_MCNR0].vaddr[0], nullptr);
    EXPECT_TRUE(Logged("ptnr free"));
    EXPECT_TRUE(Logged("mcnr free"));
}

INSTANTIATE_TEST_SUITE_P(IspModes, IspModeTest,
                         ::testing::Values(ModeCase{0, 0, 0, 2592768, 5427200, 348160, false, true},
                                           ModeCase{0x12, 0, 0, 2592768, 5427200, 348160, false, true},
                                           // multiplexed: the notification points the interfaces
                                           ModeCase{0xFE, 0, 1, 2592768, 5427200, 348160, false, false},
                                           // slice: slice width 1140, two halves
                                           ModeCase{0xFF, 1, 0, 3112960, 2 * 3264512, 208896, true, false}));

// 64 x 32: where the rounding of every term shows.
TEST_F(IspDrvTest, SmallFormatSizesAndBitDepth) {
    Load();
    ASSERT_EQ(Attr(64, 32), 0);
    EXPECT_EQ(AreaSize(ISP_BUF_PTNR0), 4096u);
    EXPECT_EQ(AreaSize(ISP_BUF_MCNR0), 106496u);
    EXPECT_EQ(ctx_->bufs[ISP_BUF_MCNR0].paddr[1] - ctx_->bufs[ISP_BUF_MCNR0].paddr[0], 8192u);
    ctx_->tnr_bits = 16;
    ASSERT_EQ(Attr(64, 32), 0);
    EXPECT_EQ(AreaSize(ISP_BUF_MCNR0), 114688u);
}

TEST_F(IspDrvTest, NoiseReductionEnablesDecideTheMemories) {
    Load();
    ctx_->mcnr_en = 0;  // PTNR needs MCNR: neither is made
    ASSERT_EQ(Attr(1920, 1080), 0);
    EXPECT_EQ(kmxt::MemAreas(), 1);
    EXPECT_FALSE(Logged("ptnr alloc"));
    EXPECT_EQ(isp_drv_cfg_mcnr_mif_buf(0, 0), 0);  // nothing to point at, nothing done
    EXPECT_EQ(isp_drv_cfg_ptnr_mif_buf(0, 0), 0);

    ctx_->mcnr_en = 1;
    ctx_->ptnr_en = 0;
    ASSERT_EQ(Attr(1920, 1080), 0);
    EXPECT_EQ(kmxt::MemAreas(), 2);
    EXPECT_EQ(AreaName(ISP_BUF_MCNR0), "isp0-mcnr");
    EXPECT_EQ(ctx_->bufs[ISP_BUF_PTNR0].vaddr[0], nullptr);

    // The memory-interface pointers check half and memory.
    EXPECT_EQ(isp_drv_cfg_mcnr_mif_buf(0, 2), kInvalid);
    EXPECT_EQ(isp_drv_cfg_mcnr_mif_buf(0, 1), static_cast<int>(0xA007800Eu));
    EXPECT_EQ(isp_drv_cfg_mcnr_mif_buf(0, 0), 0);
}

TEST_F(IspDrvTest, MemoryFailuresLeaveNoNoiseReductionMemory) {
    Load();
    kmxt::FailMemAllocAt(1);  // MCNR
    EXPECT_EQ(Attr(1920, 1080), kNoMem);
    EXPECT_TRUE(Logged("Failed to alloc mcnr buff"));
    EXPECT_EQ(kmxt::MemAreas(), 1);
    kmxt::FailMemAllocAt(2);  // PTNR: the MCNR memory goes too
    EXPECT_EQ(Attr(1920, 1080), kNoMem);
    EXPECT_TRUE(Logged("Failed to alloc ptnr buff"));
    EXPECT_EQ(kmxt::MemAreas(), 1);
    EXPECT_EQ(ctx_->bufs[ISP_BUF_MCNR0].vaddr[0], nullptr);
}

TEST_F(IspDrvTest, WdrModesThreeAndFourTurnWdrOn) {
    Load();
    for (uint32_t wdr : {0u, 1u, 2u, 3u, 4u, 5u}) {
        ASSERT_EQ(Attr(64, 32, 4, 0, wdr), 0);
        EXPECT_EQ(isp_reg_read(ctx_, 0x40C) & 1u, (wdr == 3 || wdr == 4) ? 1u : 0u) << wdr;
    }
}

// The hardware writes the memories while started: they are not replaced.
TEST_F(IspDrvTest, AttributesWhileStartedAreRefused) {
    Load();
    ASSERT_EQ(Attr(64, 32), 0);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    void *mcnr = ctx_->bufs[ISP_BUF_MCNR0].vaddr[0];
    EXPECT_EQ(Attr(1920, 1080), kBusy);
    EXPECT_EQ(ctx_->bufs[ISP_BUF_MCNR0].vaddr[0], mcnr);
    EXPECT_EQ(ctx_->fmt.width, 64u);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(Attr(1920, 1080), 0);
}

// ---------------- reset, start and stop ----------------

TEST_F(IspDrvTest, FirstResetAndLastStopDoTheSharedWork) {
    Load();
    ASSERT_EQ(Attr(64, 32), 0);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    EXPECT_EQ(Users(), 1);
    // Block reset pulsed, decompressor disabled, every interrupt cleared.
    ASSERT_EQ(pulses_.size(), 4u);
    EXPECT_EQ(pulses_[0].reg, 0x10000u);
    EXPECT_EQ(pulses_[0].value & 4u, 4u);
    EXPECT_EQ(pulses_[1].reg, 0x10000u);
    EXPECT_EQ(pulses_[1].value & 4u, 0u);
    EXPECT_EQ(regs_->Peek(0x10040) & 0x88u, 0x88u);
    EXPECT_EQ(regs_->Writes(0x084), 1u);
    EXPECT_TRUE(Logged("hw init"));
    EXPECT_GT(ctx_->wreg_cnt, 0u);  // the blocks' defaults

    kmxt::ClearLog();
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);  // not the first: only the defaults
    EXPECT_EQ(Users(), 2);
    EXPECT_EQ(pulses_.size(), 4u);
    EXPECT_TRUE(Logged("hw init"));

    const unsigned flushes = kmxt::CacheFlushes();
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes + 1);  // list A reaches the hardware
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(Users(), 1);  // two resets, one stop: no final flush
    EXPECT_EQ(kmxt::CacheFlushes(), flushes + 1);
    EXPECT_EQ(ctx_->started, 0u);

    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(Users(), 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes + 2);  // the last stop flushes
    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);               // a stop without a reset takes no count
    EXPECT_EQ(Users(), 0);
}

TEST_F(IspDrvTest, StopsOfOneContextLeaveTheOthersCount) {
    Load(2);
    int fd1 = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 1);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    EXPECT_EQ(kmxt::Ioctl(fd1, ISP_IOC_STOP), 0);
    EXPECT_EQ(kmxt::Ioctl(fd1, ISP_IOC_STOP), 0);
    EXPECT_EQ(Users(), 1);
    EXPECT_EQ(kmxt::Ioctl(fd1, ISP_IOC_RESET), 0);  // not the first: no block reset
    EXPECT_EQ(Users(), 2);
    EXPECT_EQ(pulses_.size(), 4u);
    EXPECT_EQ(kmxt::Ioctl(fd1, ISP_IOC_STOP), 0);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(Users(), 0);
    kmxt::Release(fd1);
}

TEST_F(IspDrvTest, PostThreadLivesFromStartToStop) {
    Load();
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    EXPECT_TRUE(Logged("Create post thread"));
    EXPECT_NE(ctx_->post_thread, nullptr);
    EXPECT_EQ(isp_drv_dev_status(0), 1u);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    EXPECT_TRUE(Logged("NOTICE: post thread exist!"));
    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_TRUE(Logged("Destroy post thread"));
    EXPECT_EQ(ctx_->post_thread, nullptr);

    // A thread that cannot be made: start still succeeds, stop has none to end.
    kmxt::ClearLog();
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    kmxt::FailAllocAt(2);  // the completion, then the thread
    EXPECT_EQ(Cmd(ISP_IOC_START), 0);
    kmxt::FailAllocAt(0);
    EXPECT_TRUE(Logged("Error to create vi global thread"));
    EXPECT_EQ(ctx_->post_thread, nullptr);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_FALSE(Logged("Destroy post thread"));
}

// Unloaded while started: the thread and the memories go with the module.
TEST_F(IspDrvTest, UnloadWhileStartedLeavesNothing) {
    Load();
    ASSERT_EQ(Attr(1920, 1080, 4, 0xFF), 0);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    kmxt::Release(fd_);
    fd_ = -1;
    Unload();  // checks no object or area is left
}

TEST_F(IspDrvTest, FlushSelectsItsList) {
    Load();
    isp_reg_write(ctx_, 0x100, 5);
    const unsigned flushes = kmxt::CacheFlushes();
    EXPECT_EQ(isp_drv_start_apb_dma(0, 2), kInvalid);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes);
    EXPECT_EQ(isp_drv_start_apb_dma(0, 1), 0);  // list B is empty
    EXPECT_EQ(kmxt::CacheFlushes(), flushes);
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    EXPECT_EQ(isp_drv_start_apb_dma(0, 0), 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes);
    ctx_->access_mode = ISP_ACCESS_BUFFERED;
    kmxt::ClearLog();
    EXPECT_EQ(isp_drv_start_apb_dma(0, 0), 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes + 1);
    EXPECT_TRUE(Logged("idev 0, flag 0, wreg_cnt 1\n"));
    // One entry replayed into the registers.
    EXPECT_EQ(model_->transfers, 1u);
    EXPECT_EQ(model_->last_entries, 1u);
    EXPECT_EQ(regs_->Peek(0x100), 5u);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
}

// ---------------- frame ends ----------------

TEST_F(IspDrvTest, FrameEndCountsWakesAndClears) {
    Load();
    AddCapture();
    ASSERT_EQ(Attr(64, 32), 0);
    EXPECT_EQ(FrameEnd(1), 0u);  // not started: status left alone
    EXPECT_EQ(raised_.load(), 1u);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);

    kmxt::ClearLog();
    EXPECT_EQ(FrameEnd(0x11), 0x11u);
    EXPECT_EQ(raised_.load(), 0u);  // written back to 0x084
    EXPECT_EQ(isp_drv_get_frame_num(0), 1u);
    EXPECT_EQ(isp_irq_count, 1u);
    EXPECT_TRUE(Logged("isp_drv_stat_done"));

    uint32_t status = 0;
    EXPECT_EQ(kmxt::Ioctl(fd_, ISP_IOC_GET_FRAME_STATUS, &status), 0);
    EXPECT_EQ(status, 0x11u);
    // Read once: the next read waits 500 for a frame end that does not come.
    status = 7;
    EXPECT_EQ(kmxt::Ioctl(fd_, ISP_IOC_GET_FRAME_STATUS, &status), kTimeout);
    EXPECT_EQ(status, 0u);

    // Bit 0 clear: counted and timed, no frame work.
    kmxt::ClearLog();
    EXPECT_EQ(FrameEnd(0x4), 0x4u);
    EXPECT_EQ(isp_irq_count, 2u);
    EXPECT_EQ(isp_drv_get_frame_num(0), 1u);
    EXPECT_FALSE(Logged("isp_drv_stat_done"));
    EXPECT_EQ(ctx_->frame_status, 0u);
    EXPECT_GT(isp_irq_max_time, 0u);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(isp_drv_get_frame_num(0), 0u);
}

TEST_F(IspDrvTest, FrameStatusWaiterWakesAtTheFrameEnd) {
    Load();
    AddCapture();
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    std::atomic<long> ret{1};
    uint32_t status = 0;
    std::thread waiter([&] {
        // The reader's own wait: up to 500, retried while the frame end has not come.
        for (int i = 0; i < 200 && ret != 0; i++)
            ret = kmxt::Ioctl(fd_, ISP_IOC_GET_FRAME_STATUS, &status);
    });
    FrameEnd(0x3);
    waiter.join();
    EXPECT_EQ(ret.load(), 0);
    EXPECT_EQ(status, 0x3u);
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
}

TEST_F(IspDrvTest, InterruptedStatusWaitReportsTimeout) {
    Load();
    kmxt::InjectSignalsHere(1);
    uint32_t status = 9;
    EXPECT_EQ(kmxt::Ioctl(fd_, ISP_IOC_GET_FRAME_STATUS, &status), kTimeout);
    EXPECT_EQ(status, 0u);
}

TEST_F(IspDrvTest, MultiplexedFrameEndLeavesTheListsToTheNotification) {
    Load();
    AddCapture(true);
    ASSERT_EQ(Attr(64, 32, 4, ISP_MODE_MPX), 0);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    const uint32_t cnt = ctx_->wreg_cnt;
    std::vector<uint32_t> list_a(static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]),
                                 static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]) + 2 * cnt);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    // The whole configuration moved to list B (with start's input and
    // noise-reduction enables); list A starts over, signed.
    EXPECT_EQ(ctx_->wreg_cnt_bk, cnt + 6);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    EXPECT_EQ(ctx_->sign_mode, 1u);
    EXPECT_EQ(std::memcmp(ctx_->bufs[ISP_BUF_WREG_B].vaddr[0], list_a.data(), list_a.size() * 4), 0);
    EXPECT_EQ(static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0])[1], 0xFFFFFFFFu);
    EXPECT_EQ(ctx_->post_thread, nullptr);  // no post thread in multiplexed mode

    const unsigned flushes = kmxt::CacheFlushes();
    FrameEnd(1);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes);
    uint32_t status = 0;
    EXPECT_EQ(kmxt::Ioctl(fd_, ISP_IOC_GET_FRAME_STATUS, &status), 0);
    EXPECT_EQ(status, 1u);

    // The notification, from a thread: both lists replayed, B first.
    isp_reg_write(ctx_, 0x200, 1);
    kmxt::ClearLog();
    int ret = -1;
    std::thread([&] { ret = export_isp_funcs.mpx_notify(0); }).join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes + 2);
    EXPECT_TRUE(Logged("idev 0, flag 1, wreg_cnt " + std::to_string(cnt + 6) + "\n"));
    // With the two ping-pong mode registers of the interface top.
    EXPECT_TRUE(Logged("idev 0, flag 0, wreg_cnt 3\n"));
    EXPECT_EQ(ctx_->wreg_cnt, 3u);  // list A is kept in multiplexed mode
    EXPECT_EQ(regs_->Peek(0xCC8C), static_cast<uint32_t>(ctx_->bufs[ISP_BUF_MCNR0].paddr[0] >> 4));
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(ctx_->sign_mode, 0u);
    EXPECT_EQ(ctx_->mpx_mode, 0u);
}

TEST_F(IspDrvTest, NotificationsOutsideTheirModeDoNothing) {
    Load();
    ASSERT_EQ(Attr(64, 32), 0);
    kmxt::ClearLog();
    const unsigned mif_writes = regs_->Writes(0xCC8C);
    int slice = -1, mpx = -1;
    std::thread([&] {
        slice = export_isp_funcs.slice_notify(0, 1);
        mpx = export_isp_funcs.mpx_notify(0);
    }).join();
    EXPECT_EQ(slice, 0);
    EXPECT_EQ(mpx, 0);
    EXPECT_EQ(regs_->Writes(0xCC8C), mif_writes);
    EXPECT_FALSE(Logged("idev 0"));
}

TEST_F(IspDrvTest, SliceNotificationsPointEachHalf) {
    Load();
    ASSERT_EQ(Attr(1920, 1080, 4, ISP_MODE_SLICE), 0);
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    ctx_->chn[0]->enabled = 1;  // the slice pass needs a channel
    uint64_t stat = 0;
    ASSERT_EQ(kmxt::Ioctl(fd_, ISP_IOC_STAT_BUF_ALLOC, &stat), 0);
    ASSERT_EQ(Cmd(ISP_IOC_CFG_STAT), 0);
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    EXPECT_EQ(ctx_->slice[0].type, 2u);  // start ran the slice parameter pass
    for (uint32_t half : {0u, 1u}) {
        kmxt::ClearLog();
        int ret = -1;
        std::thread([&] { ret = export_isp_funcs.slice_notify(0, half); }).join();
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(ctx_->slice[0].type, half);
        EXPECT_EQ(regs_->Peek(0xCC8C), static_cast<uint32_t>(ctx_->bufs[ISP_BUF_MCNR0 + half].paddr[0] >> 4));
        EXPECT_EQ(regs_->Peek(0xCF0C), static_cast<uint32_t>(ctx_->bufs[ISP_BUF_PTNR0 + half].paddr[0] >> 4));
        // The right half's statistics go to the current region's second half.
        EXPECT_EQ(regs_->Peek(0xC844), static_cast<uint32_t>((stat + (half == 1 ? 0x40000 : 0) + 16) >> 4));
    }
    ctx_->chn[0]->enabled = 0;
    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(ctx_->slice_mode, 0u);
}

// ---------------- maintain hand-over ----------------

TEST_F(IspDrvTest, RunningRtosIspIsTakenOverAtTheFirstFrameEnd) {
    AddHardware();
    regs_->Poke(0x010, 0x3u << 8);  // the RTOS core's write paths run
    Load();
    EXPECT_TRUE(Logged("ISP0 maintain 1\n"));
    uint32_t flag = 0;
    EXPECT_EQ(kmxt::Ioctl(fd_, ISP_IOC_GET_MAINTAIN, &flag), 0);
    EXPECT_EQ(flag, 1u);
    AddCapture();

    ASSERT_EQ(Attr(1920, 1080), 0);
    EXPECT_FALSE(Logged("set input fmt"));  // the RTOS core's configuration stays
    ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
    EXPECT_TRUE(pulses_.empty());
    EXPECT_FALSE(Logged("hw init"));
    const unsigned flushes = kmxt::CacheFlushes();
    ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    EXPECT_EQ(kmxt::CacheFlushes(), flushes);
    EXPECT_TRUE(Logged("ISP0: hw mtn stop"));
    EXPECT_TRUE(Logged("ISP0: hw mtn irq enable"));
    EXPECT_TRUE(Logged("ISP0: hw mtn start"));
    EXPECT_EQ(regs_->Peek(0x080), 1u);

    // Channel 1 is enabled while the RTOS core still writes its frames.
    struct chn_dev *chn = ctx_->chn[1];
    chn->enabled = 1;
    chn->mtn_info.active = 1;
    regs_->Poke(0xC540, 0x3E000000 >> 4);  // its write interface's buffer

    FrameEnd(1);  // the hand-over only
    EXPECT_EQ(isp_irq_count, 0u);
    ASSERT_EQ(kmxt::RtosBufsReleased().size(), 1u);
    EXPECT_EQ(kmxt::RtosBufsReleased()[0], 0x3E000000u);
    ASSERT_EQ(kmxt::IpisSent().size(), 1u);
    EXPECT_EQ(kmxt::IpisSent()[0], 1);
    EXPECT_EQ(ctx_->frame_status, 0u);

    FrameEnd(1);  // a normal frame end
    EXPECT_EQ(isp_irq_count, 1u);
    EXPECT_EQ(kmxt::RtosBufsReleased().size(), 1u);
    EXPECT_EQ(ctx_->frame_status, 1u);
    chn->enabled = 0;

    EXPECT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(ctx_->maintain, 0u);  // the next start is a normal one
}

TEST_F(IspDrvTest, IspOneIsNeverMaintained) {
    AddHardware();
    regs_->Poke(0x010, 0x1Fu << 8);
    Load(2);
    EXPECT_TRUE(Logged("ISP0 maintain 1\n"));
    EXPECT_TRUE(Logged("ISP1 maintain 0\n"));
    EXPECT_EQ(isp_drv_mtn_config(1), -1);
    EXPECT_EQ(isp_drv_mtn_config(0), -1);  // not at frame 1
}

}  // namespace
