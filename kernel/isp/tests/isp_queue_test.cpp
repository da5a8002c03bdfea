// The statistics and parameter queues through the ioctls, with a capture
// module whose frame interrupt drives the ISP and a statistics DMA model
// that stamps each frame's number into the region it points at.
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isp_fixture.h"

extern "C" {
#include "isp_3a.h"
}

namespace {

constexpr long kNoMem = static_cast<int>(0xA007800Du);
constexpr long kBusy = static_cast<int>(0xA0078012u);
constexpr unsigned kCaptureIrq = 78;

class IspQueueTest : public IspTest {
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
        ctx_ = isp_get_dev(0);
        fd_ = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
        ASSERT_EQ(osal_request_irq(kCaptureIrq, CaptureIrq, nullptr, "capture", this), 0);
    }

    void TearDown() override {
        osal_free_irq(kCaptureIrq, this);
        if (ctx_->started)
            Cmd(ISP_IOC_STOP);
        kmxt::Release(fd_);
        isp_irq_count = 0;
        isp_irq_max_time = 0;
        IspTest::TearDown();
    }

    static int CaptureIrq(int, void *) {
        uint32_t status = export_isp_funcs.irq_status(0);
        export_isp_funcs.irq_handler(0, status);
        return OSAL_IRQ_HANDLED;
    }

    // The DMA's target region, from the AWB channel's address register.
    uint64_t DmaRegion() const {
        return (static_cast<uint64_t>(regs_->Peek(ISP_3A_DMA_AWB)) << 4) - ISP_STAT_AWB;
    }

    uint8_t *Virt(uint64_t phys) const {
        return static_cast<uint8_t *>(kmxt::PhysToVirt(static_cast<uint32_t>(phys)));
    }

    uint32_t Word(uint64_t region, uint32_t ofs) const {
        uint32_t v;
        std::memcpy(&v, Virt(region) + ofs, 4);
        return v;
    }

    // A frame end: the hardware has written the frame's statistics where
    // the DMA points, then the capture module's interrupt runs.
    void FrameEnd() {
        frames_++;
        if (regs_->Peek(ISP_3A_DMA_AWB)) {
            uint32_t n = frames_;
            std::memcpy(Virt(DmaRegion()) + ISP_STAT_AWB, &n, 4);
        }
        raised_ = 1;
        ASSERT_EQ(kmxt::FireIrq(kCaptureIrq), OSAL_IRQ_HANDLED);
    }

    long Cmd(unsigned cmd, void *arg = nullptr) { return kmxt::Ioctl(fd_, cmd, arg); }

    long Attr(uint32_t width, uint32_t height, uint8_t mode = 0, uint32_t pattern = 4) {
        struct isp_pub_attr attr;
        std::memset(&attr, 0, sizeof(attr));
        attr.sns_width = width;
        attr.sns_height = height;
        attr.pattern = pattern;
        attr.mode = mode;
        return Cmd(ISP_IOC_PUB_ATTR, &attr);
    }

    // Statistics buffer allocated, DMA pointed at its first region, started.
    void StartWithStats(uint8_t mode = 0) {
        // Reset first: it refreshes the register image from the hardware.
        ASSERT_EQ(Cmd(ISP_IOC_RESET), 0);
        ASSERT_EQ(Attr(1920, 1080, mode), 0);
        ASSERT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &stat_), 0);
        ASSERT_NE(stat_, 0u);
        ASSERT_EQ(Cmd(ISP_IOC_CFG_STAT), 0);
        ASSERT_EQ(Cmd(ISP_IOC_START), 0);
    }

    uint64_t Region(char name) const { return stat_ + static_cast<uint64_t>(name - 'A') * region_; }

    char RegionName(uint64_t phys) const {
        for (char c = 'A'; c <= 'C'; c++)
            if (Region(c) == phys)
                return c;
        return '?';
    }

    long Get(unsigned cmd, struct isp_buf_info *info) {
        std::memset(info, 0xAB, sizeof(*info));
        return Cmd(cmd, info);
    }

    long Put(unsigned cmd, uint64_t phys) {
        struct isp_buf_info info = {phys, 0, 0};
        return Cmd(cmd, &info);
    }

    // Runs a sequence: "F" a frame end; "gA3" a get returning region A,
    // which frame 3 filled, "g-" an empty get; "pA" a put that succeeds,
    // "pA!" one that is refused; "dC" the DMA points at region C.
    void Run(const std::string &seq) {
        std::istringstream in(seq);
        std::string tok;
        while (in >> tok) {
            SCOPED_TRACE(seq + " at " + tok);
            struct isp_buf_info info;
            if (tok == "F") {
                FrameEnd();
            } else if (tok == "g-") {
                kmxt::ClearLog();
                EXPECT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), -1);
                EXPECT_TRUE(kmxt::LogContains("Error stat done list empty\n"));
            } else if (tok[0] == 'g') {
                ASSERT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), 0);
                EXPECT_EQ(info.vaddr, 0u);
                EXPECT_EQ(RegionName(info.paddr), tok[1]);
                EXPECT_EQ(Word(info.paddr, ISP_STAT_AWB), std::stoul(tok.substr(2)));
            } else if (tok[0] == 'p') {
                bool refused = tok.size() > 2 && tok[2] == '!';
                kmxt::ClearLog();
                EXPECT_EQ(Put(ISP_IOC_PUT_STAT_BUF, Region(tok[1])), refused ? -1 : 0);
                EXPECT_EQ(kmxt::LogContains("Failed to find stat node\n"), refused);
            } else if (tok[0] == 'd') {
                EXPECT_EQ(RegionName(DmaRegion()), tok[1]);
            } else {
                FAIL() << "bad token";
            }
        }
    }

    uint32_t raised_ = 0;
    uint32_t frames_ = 0;
    uint64_t stat_ = 0;
    uint64_t region_ = 0x40000;
    struct isp_dev *ctx_ = nullptr;
    int fd_ = -1;
};

// ---------------- statistics ----------------

TEST_F(IspQueueTest, AllocationCutsThreeRegionsAndKeepsTheThirdSpare) {
    ASSERT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &stat_), 0);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(stat_)), "isp0-stat");
    EXPECT_EQ(kmxt::MemSize(static_cast<uint32_t>(stat_)), 0xC0000u);
    EXPECT_TRUE(kmxt::LogContains("stat alloc\n"));
    struct isp_buf_info info;
    EXPECT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), -1);
    // A second allocation replaces the first: one area is held.
    uint64_t again = 0;
    ASSERT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &again), 0);
    EXPECT_EQ(kmxt::MemAreas(), 2);  // the register memory and this one
    stat_ = again;
    ASSERT_EQ(Cmd(ISP_IOC_CFG_STAT), 0);
    Run("dA");
}

TEST_F(IspQueueTest, RegionsGoRoundInTheOrderTheyWereFilled) {
    const std::vector<std::string> cases = {
        // Nothing given back: the third frame goes to the spare, unqueued;
        // puts of a region not held are refused and change nothing.
        "F dB F dC F dC gA1 gB2 g- pA pA! pC! F dA F dC pB F dB F gA5 gB7 g-",
        // Puts in another order than the gets: the free list keeps theirs.
        "F F gA1 gB2 pB pA F dB F dA F dC gB4 gA5 g-",
        // Given back at once: A and B alternate, C is never read.
        "F gA1 pA F gB2 pB F gA3 pA F gB4 pB dA",
        // Only a held region goes back: the DMA target, a free one, the spare.
        "pA! pB! pC! F gA1 pB! F gB2 pA",
    };
    for (const std::string &seq : cases) {
        frames_ = 0;
        StartWithStats();
        Run(seq);
        ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);
        ASSERT_EQ(Cmd(ISP_IOC_STAT_BUF_FREE), 0);
    }
}

TEST_F(IspQueueTest, DmaAddressesFollowTheRegionAtOnce) {
    StartWithStats();
    Run("F F F");  // the DMA is on the spare now
    const uint64_t a = DmaRegion();
    EXPECT_EQ(RegionName(a), 'C');
    const uint32_t ofs[] = {ISP_STAT_AF, ISP_STAT_AWB, ISP_STAT_AE, ISP_STAT_FLKR, ISP_STAT_POST};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(regs_->Peek(0xC840 + 4 * i), static_cast<uint32_t>((a + ofs[i]) >> 4)) << i;
    EXPECT_EQ(regs_->Peek(0xC840), static_cast<uint32_t>((a + 86064) >> 4));
    EXPECT_EQ(regs_->Peek(0xC850), static_cast<uint32_t>((a + 101424) >> 4));
    // Each filled region carries the frame's information words.
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), 0);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_FRAME_CNT), 1u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_MODE), 1u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_OVERLAP), 0u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_AF_INFO), 17u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_AF_INFO + 4), 15u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_AWB_INFO), 32u);
    EXPECT_EQ(Word(info.paddr, ISP_STAT_AWB_INFO + 4), 24u);
}

TEST_F(IspQueueTest, NextRegionWithoutAFreeOneKeepsTheSpare) {
    ASSERT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &stat_), 0);
    ASSERT_EQ(Cmd(ISP_IOC_CFG_STAT), 0);
    // Asked again before a frame end: the current region stays the target.
    ASSERT_EQ(Cmd(ISP_IOC_CFG_STAT), 0);
    Run("dA");
    EXPECT_EQ(isp_drv_stat_done(0), 0);
    EXPECT_EQ(isp_dev_cfg_stat_buf(0), 0);
    Run("dB");
    EXPECT_EQ(isp_drv_stat_done(0), 0);
    kmxt::ClearLog();
    EXPECT_EQ(isp_dev_cfg_stat_buf(0), -1);
    EXPECT_TRUE(kmxt::LogContains("Error stat free list empty\n"));
    Run("dC");
    // Nothing current: the frame end drops the frame.
    kmxt::ClearLog();
    EXPECT_EQ(isp_drv_stat_done(0), kBusy);
    EXPECT_TRUE(kmxt::LogContains("Error to get busy node\n"));
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), 0);
    EXPECT_EQ(RegionName(info.paddr), 'A');
    ASSERT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), 0);
    EXPECT_EQ(RegionName(info.paddr), 'B');
}

TEST_F(IspQueueTest, UnknownAddressesAreRefused) {
    StartWithStats();
    Run("F");
    for (uint64_t phys : {uint64_t{0}, stat_ + 16, stat_ + 0x40000 + (uint64_t{1} << 32), ~uint64_t{0}}) {
        kmxt::ClearLog();
        EXPECT_EQ(Put(ISP_IOC_PUT_STAT_BUF, phys), -1) << phys;
        EXPECT_TRUE(kmxt::LogContains("Failed to find stat node\n"));
    }
    Run("gA1 pA");
}

TEST_F(IspQueueTest, FreeingWhileStartedIsRefusedAndStoppedResets) {
    StartWithStats();
    uint64_t param = 0;
    ASSERT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    Run("F");
    kmxt::ClearLog();
    EXPECT_EQ(Cmd(ISP_IOC_STAT_BUF_FREE), kBusy);
    EXPECT_TRUE(kmxt::LogContains("Error isp status is start\n"));
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_FREE), kBusy);
    // Nor does a new allocation take the old buffer away from the hardware.
    uint64_t again = 0;
    EXPECT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &again), kBusy);
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &again), kBusy);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(stat_)), "isp0-stat");
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(param)), "isp0-param");
    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);
    EXPECT_EQ(Cmd(ISP_IOC_STAT_BUF_FREE), 0);
    EXPECT_TRUE(kmxt::LogContains("stat free\n"));
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_FREE), 0);
    EXPECT_TRUE(kmxt::LogContains("param free\n"));
    EXPECT_EQ(kmxt::MemAreas(), 1);
    struct isp_buf_info info;
    kmxt::ClearLog();
    EXPECT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), -1);
    EXPECT_TRUE(kmxt::LogContains("Error stat done list empty\n"));
    EXPECT_EQ(Put(ISP_IOC_PUT_STAT_BUF, stat_), -1);
    EXPECT_EQ(isp_drv_stat_done(0), kBusy);
}

TEST_F(IspQueueTest, FailedAllocationsReportNoMemory) {
    kmxt::FailMemAllocAt(1);
    EXPECT_EQ(Cmd(ISP_IOC_STAT_BUF_ALLOC, &stat_), kNoMem);
    EXPECT_TRUE(kmxt::LogContains("Failed to alloc stat buff\n"));
    kmxt::FailMemAllocAt(1);
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &stat_), kNoMem);
    EXPECT_TRUE(kmxt::LogContains("Failed to alloc param buff\n"));
    EXPECT_EQ(kmxt::MemAreas(), 1);
    struct isp_buf_info info;
    EXPECT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), -1);
    EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, 0), -1);
}

TEST_F(IspQueueTest, SliceModeWritesTheRightHalfIntoTheSecondHalf) {
    region_ = 0x80000;
    StartWithStats(ISP_MODE_SLICE);
    EXPECT_EQ(kmxt::MemSize(static_cast<uint32_t>(stat_)), 0x180000u);
    Run("dA");
    ASSERT_EQ(export_isp_funcs.slice_notify(0, 1), 0);
    EXPECT_EQ(DmaRegion(), Region('A') + 0x40000);
    // The right half's information: slice mode and the scaler overlap.
    EXPECT_EQ(Word(Region('A') + 0x40000, ISP_STAT_MODE), 2u);
    uint32_t ovlp = 0;
    isp_disp_get_overlap(ctx_, &ovlp);
    EXPECT_EQ(ovlp, 180u);  // a 1920-pixel input
    EXPECT_EQ(Word(Region('A') + 0x40000, ISP_STAT_OVERLAP), 180u);
    // The frame end: the hardware wrote the right half; the left half's
    // information is added, and the DMA moves on to B.
    FrameEnd();
    EXPECT_EQ(Word(Region('A') + 0x40000, ISP_STAT_AWB), 1u);
    EXPECT_EQ(Word(Region('A'), ISP_STAT_MODE), 2u);
    EXPECT_EQ(Word(Region('A'), ISP_STAT_FRAME_CNT), 1u);
    Run("dB");
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_STAT_BUF, &info), 0);
    EXPECT_EQ(info.paddr, Region('A'));
}

// ---------------- parameters ----------------

class IspParamQueueTest : public IspQueueTest {
protected:
    // Waits for the post thread to give the region back: a get succeeds.
    bool WaitGivenBack(struct isp_buf_info *info) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (Get(ISP_IOC_GET_PARAM_BUF, info) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(IspParamQueueTest, HandedInRegionIsAppliedAfterTheNextFrameEnd) {
    uint64_t param = 0;
    ASSERT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(param)), "isp0-param");
    EXPECT_EQ(kmxt::MemSize(static_cast<uint32_t>(param)), 0x40000u);
    StartWithStats();
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), 0);
    EXPECT_EQ(info.paddr, param);
    EXPECT_EQ(info.vaddr, 0u);
    uint8_t *rec = Virt(param);
    EXPECT_EQ(rec[100], 0u);  // handed out zeroed
    rec[0] = 1u << 4;         // AWB gain windows
    const uint32_t words[] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(rec + ISP_3A_PARAM_AWB_GAIN, words, sizeof(words));
    kmxt::ClearLog();
    EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, param), 0);
    EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, param), -1);  // filled already
    EXPECT_TRUE(kmxt::LogContains("Failed to find param node\n"));
    EXPECT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), -1);
    EXPECT_TRUE(kmxt::LogContains("Error param free list empty\n"));
    EXPECT_EQ(isp_reg_read(ctx_, 0xA80C), 0x003E0020u);  // not applied yet

    FrameEnd();
    ASSERT_TRUE(WaitGivenBack(&info));
    EXPECT_EQ(info.paddr, param);
    ASSERT_EQ(Cmd(ISP_IOC_STOP), 0);  // the post thread has ended
    EXPECT_EQ(isp_reg_read(ctx_, 0xA80C), 0x00220011u);
    EXPECT_EQ(isp_reg_read(ctx_, 0xA814), 0x00440033u);

    // Every block's parameter hook ran once, in the pass's order.
    std::vector<std::string> want, got;
    uint32_t n = 0;
    const struct isp_block *const *blocks = isp_hw_pass_blocks(ISP_PASS_PARAM, &n);
    for (uint32_t i = 0; i < n; i++)
        if (blocks[i]->cfg_param)
            want.push_back(blocks[i]->name);
    const std::string tag = "hook param ";
    for (const std::string &line : kmxt::LogLines()) {
        auto at = line.find(tag);
        if (at != std::string::npos)
            got.push_back(line.substr(at + tag.size(), line.find('\n', at) - at - tag.size()));
    }
    EXPECT_EQ(got, want);
    EXPECT_GE(want.size(), 3u);
}

TEST_F(IspParamQueueTest, OnlyTheHeldRegionGoesBack) {
    uint64_t param = 0;
    ASSERT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    for (uint64_t phys : {param, param + 4, uint64_t{0}}) {
        kmxt::ClearLog();
        EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, phys), -1) << phys;  // not held: free
        EXPECT_TRUE(kmxt::LogContains("Failed to find param node\n"));
    }
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), 0);
    EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, param + 0x1000), -1);
    EXPECT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, param), 0);
    // Applied and given back by the parameter command, outside a run too.
    EXPECT_EQ(Cmd(ISP_IOC_CFG_PARAM), 0);
    ASSERT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), 0);
    // Nothing handed in: nothing to apply, nothing in use.
    kmxt::ClearLog();
    EXPECT_EQ(isp_dev_cfg_param_buf(0), -1);
    EXPECT_TRUE(kmxt::LogContains("Error param done list empty\n"));
    EXPECT_EQ(isp_dev_param_free(0), kBusy);
    EXPECT_TRUE(kmxt::LogContains("Error to get busy node\n"));
    // While another thread's command applies the region, it stays.
    ctx_->param_queue.applying = 1;
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_FREE), kBusy);
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param), kBusy);
    ctx_->param_queue.applying = 0;
    EXPECT_EQ(Cmd(ISP_IOC_PARAM_BUF_FREE), 0);
}

TEST_F(IspParamQueueTest, MaintainVariantTakesWithoutApplying) {
    uint64_t param = 0;
    ASSERT_EQ(Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    struct isp_buf_info info;
    ASSERT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), 0);
    uint8_t *rec = Virt(param);
    rec[0] = 1u << 4;
    const uint32_t words[] = {1, 2, 3, 4};
    std::memcpy(rec + ISP_3A_PARAM_AWB_GAIN, words, sizeof(words));
    ASSERT_EQ(Put(ISP_IOC_PUT_PARAM_BUF, param), 0);
    const uint32_t before = isp_reg_read(ctx_, 0xA80C);
    EXPECT_EQ(isp_dev_busy_param_buf(0), 0);
    EXPECT_EQ(isp_dev_param_free(0), 0);
    EXPECT_EQ(isp_reg_read(ctx_, 0xA80C), before);
    EXPECT_EQ(Get(ISP_IOC_GET_PARAM_BUF, &info), 0);
    kmxt::ClearLog();
    EXPECT_EQ(isp_dev_busy_param_buf(0), -1);
    EXPECT_TRUE(kmxt::LogContains("Error param done list empty\n"));
}

}  // namespace
