// A loaded and brought-up kmx_cve on the kernel harness, with the engine
// model behind its register window, and helpers that build payloads over
// memory of the memory service.
#ifndef CVE_FIXTURE_H
#define CVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cve_model.h"
#include "kmx_media.h"
#include "kmx_test.h"
#include "kmx_zubi.h"

extern "C" {
#include "cve_cmd.h"
#include "cve_ioctl.h"
#include "cve_queue.h"
#include "cve_reg.h"
}

constexpr unsigned kCveIrq = 42;
// Going through int first makes the code negative before it is widened, which is how an int result
// arrives in the long returned by Ioctl. Cast straight to a 64-bit long, 0xA00D8003 would be
// positive and never compare equal.
constexpr long kInvalid = static_cast<int>(0xA00D8003u);
constexpr long kFull = static_cast<int>(0xA00D800Fu);
// Unlike its neighbours this code starts with 0xA00F, so it cannot be derived from them by
// changing the last digits.
constexpr long kNotReady = static_cast<int>(0xA00F8010u);
constexpr long kNotSupport = static_cast<int>(0xA00D8008u);
constexpr long kQueryTimeout = static_cast<int>(0xA00D8041u);
constexpr long kHwTimeout = static_cast<int>(0xA00D8040u);
constexpr long kUnexist = static_cast<int>(0xA00D8005u);
constexpr long kBusy = static_cast<int>(0xA00D8012u);

// Rounds up to the next multiple of 16: 100 becomes 112, while 64 and 0 stay as they are.
inline uint32_t AlignedWidth(uint32_t w) {
    return (w + 15) & ~15u;
}

class CveTest : public ::testing::Test {
public:
    void SetUp() override {
        kmxt::Reset();
        kmxt::AddDtNode("cve", "corvane, cve");
        kmxt::AddDtResource("cve", "cve", CVE_REG_PHYS, CVE_REG_SIZE);
        kmxt::AddDtIrq("cve", "cve", kCveIrq);
        regs_ = &kmxt::AddRegBank(CVE_REG_PHYS, CVE_REG_SIZE);
        // Device tree entries, register bank and model have to exist before the module is loaded,
        // since bring-up finds its resources through them.
        model_ = std::make_unique<CveModel>(*regs_, kCveIrq);
        if (bring_up_) {
            ASSERT_EQ(kmxt::Load("kmx_cve"), 0);
            // Set as soon as loading worked, because gtest runs TearDown even when a later ASSERT
            // in SetUp fails, and the module must then still be unloaded.
            loaded_ = true;
            ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
            fd_ = kmxt::Open("cve");
            ASSERT_GE(fd_, 0);
        }
    }

    void TearDown() override {
        if (fd_ >= 0)
            kmxt::Release(fd_);
        if (loaded_) {
            kmxt::ModuleExit(KMX_ID_CVE);
            kmxt::Unload("kmx_cve");
        }
        // Buffers go back only after the module is gone, and before the leak checks below, which
        // would otherwise count them.
        FreeAll();
        fill_dst_ = CVE_DATA_S{};
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
        EXPECT_EQ(kmxt::MemAreas(), 0);
        EXPECT_EQ(kmxt::DevmMappings(), 0);
    }

    static kmx_mem_export_funcs *Mem() {
        return static_cast<kmx_mem_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_MEM));
    }

    // Memory of the zone, cleared; freed at tear-down.
    uint32_t Alloc(uint32_t size) {
        uint32_t phys = 0;
        void *virt = nullptr;
        EXPECT_EQ(Mem()->alloc(0, "test", &phys, &virt, size), 0);
        std::memset(virt, 0, size);
        bufs_.push_back({phys, virt});
        return phys;
    }
    // Every address handed out by Alloc is invalid after this, so tests that call it between cases
    // complete the outstanding commands first and build a new payload afterwards.
    void FreeAll() {
        for (auto &b : bufs_)
            Mem()->free(b.first, b.second);
        bufs_.clear();
    }
    static uint8_t *Virt(uint64_t phys) { return static_cast<uint8_t *>(kmxt::PhysToVirt(uint32_t(phys))); }

    // An image of one allocation with the strides the checks want.
    CVE_IMAGE_S Img(uint32_t type, uint32_t w, uint32_t h) {
        static const uint32_t bytes[] = {1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 3, 1, 4, 4, 8, 8, 1, 1};
        CVE_IMAGE_S img{};
        const uint32_t s = AlignedWidth(w);
        img.u32Width = w;
        img.u32Height = h;
        img.enType = type;
        // Strides count pixels, not bytes: the element size enters only in the plane size below.
        for (auto &st : img.u32Stride)
            st = s;
        const uint32_t plane = s * h * (type < 18 ? bytes[type] : 1);
        // The planes start half a plane apart, so they overlap. For 64 x 64 single-byte pixels a
        // plane is 4096 bytes, the starts are 0, 2048 and 4096, and the allocation of 12352 covers
        // the last one.
        const uint32_t phys = Alloc(plane * 3 + 64);
        for (int i = 0; i < 3; i++)
            img.u64PhyAddr[i] = phys + (i == 0 ? 0 : plane / 2 * i);
        return img;
    }
    CVE_MEM_INFO_S MemInfo(uint32_t size) {
        CVE_MEM_INFO_S m{};
        m.u64PhyAddr = Alloc(size);
        m.u32Size = size;
        return m;
    }

    CVE_DATA_S Data(uint32_t w, uint32_t h) {
        CVE_DATA_S d{};
        d.u32Width = w;
        d.u32Height = h;
        d.u32Stride = AlignedWidth(w);
        d.u64PhyAddr = Alloc(d.u32Stride * h);
        return d;
    }
    // A DMA fill of a 64 x 64 matrix: the quickest command to queue.
    CVE_DMA_ARG_S DmaFill(uint32_t instant = KMP_FALSE) {
        // The destination is allocated on first use and shared by later fills, so queueing many
        // commands takes no further memory.
        if (!fill_dst_.u64PhyAddr)
            fill_dst_ = Data(64, 64);
        CVE_DMA_ARG_S a{};
        a.stDstDATA = fill_dst_;
        a.stCtrl.enMode = 3;
        a.stCtrl.u64Val = 0x0102030405060708ull;
        a.bInstant = instant;
        return a;
    }
    // Queues a DMA fill and returns its handle (-1 on failure).
    int32_t Submit(uint32_t instant = KMP_FALSE) {
        CVE_DMA_ARG_S a = DmaFill(instant);
        return Ioctl(CVE_IOC_DMA, &a) == 0 ? a.CveHandle : -1;
    }
    CVE_HIST_ARG_S Hist(uint32_t w = 64, uint32_t h = 64) {
        CVE_HIST_ARG_S a{};
        a.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, w, h);
        a.stDstMem = MemInfo(1024 + 256);
        a.bInstant = KMP_FALSE;
        return a;
    }
    CVE_EQUALIZE_HIST_ARG_S EqualizeHist() {
        CVE_EQUALIZE_HIST_ARG_S a{};
        a.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
        a.stDstImage = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
        a.stCtrl.stMem = MemInfo(256);
        a.bInstant = KMP_FALSE;
        return a;
    }
    std::string Proc() { return kmxt::ProcRead("cve"); }

    long Ioctl(unsigned cmd, void *arg) { return kmxt::Ioctl(fd_, cmd, arg); }
    long Query(int32_t handle, uint32_t block, uint32_t *finish) {
        // The finish flag starts as 0xFFFFFFFF, which tells a test whether the driver wrote an
        // answer at all.
        CVE_QUERY_ARG_S q{handle, block, 0xFFFFFFFFu};
        long ret = Ioctl(CVE_IOC_QUERY, &q);
        if (finish)
            *finish = q.bFinish;
        return ret;
    }

    // The last command built by the driver, parsed from the queue memory.
    CveCommand LastCommand() {
        // Returns just the final command of the task being filled. Tasks with several commands
        // have to be inspected through the model's finished tasks.
        const cve_cmd_queue &q = cve_context.queues[LastQueue()];
        const cve_task_desc &t = q.tasks[q.fill_task];
        CveTask parsed = CveModel::Parse(t.phys_addr, t.line_num);
        // ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
        // and an empty command returned.
        EXPECT_FALSE(parsed.commands.empty());
        return parsed.commands.empty() ? CveCommand() : parsed.commands.back();
    }
    // Queue that took the last command: the busy one right after a start.
    static int LastQueue() {
        // There are two queues, so 1 - queue_wait is the other one. Call this before completing
        // the command, while end_cmd_id still reflects it.
        const cve_cmd_queue &w = cve_context.queues[cve_context.queue_wait];
        return w.end_cmd_id ? cve_context.queue_wait : 1 - cve_context.queue_wait;
    }

    kmxt::RegBank *regs_ = nullptr;
    std::unique_ptr<CveModel> model_;
    // A derived fixture that wants to load the module itself must clear this before SetUp runs,
    // for instance in its constructor.
    bool bring_up_ = true;
    bool loaded_ = false;
    int fd_ = -1;
    // Physical and virtual address are kept together because the memory service needs both to free
    // a buffer.
    std::vector<std::pair<uint32_t, void *>> bufs_;
    CVE_DATA_S fill_dst_{};
};

#endif
