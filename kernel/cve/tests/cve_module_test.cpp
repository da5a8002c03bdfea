// Module shell: probe and registrations, bring-up and tear-down through the
// framework callbacks, ioctl dispatch and its refusals, no leaks.
#include <atomic>
#include <thread>

#include "cve_fixture.h"

namespace {

// Loads the module without bringing it up, so that each test decides when, and whether,
// ModuleInit() runs.
class CveModuleTest : public CveTest {
protected:
    void SetUp() override {
        // Set before the base SetUp() so that it is already in effect there.
        bring_up_ = false;
        CveTest::SetUp();
    }
    void LoadOnly() {
        // A failed ASSERT leaves only this helper and the calling test continues. loaded_ is
        // therefore set after the load is known to have worked.
        ASSERT_EQ(kmxt::Load("kmx_cve"), 0);
        loaded_ = true;
    }
};

TEST_F(CveModuleTest, ProbeRegistersDeviceModuleAndProc) {
    LoadOnly();
    EXPECT_TRUE(kmxt::DeviceRegistered("cve"));
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_CVE));
    EXPECT_TRUE(kmxt::ProcExists("cve"));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_CVE), 20210827);
    EXPECT_EQ(kmxt::ModuleFuncs(KMX_ID_CVE), nullptr);
    EXPECT_TRUE(kmxt::LogContains("kmx_cve_probe cve_regs_map"));
}

TEST_F(CveModuleTest, IoctlBeforeBringUpIsNotReadyAndLeavesUserRefAlone) {
    LoadOnly();
    fd_ = kmxt::Open("cve");
    ASSERT_GE(fd_, 0);
    uint32_t finish;
    EXPECT_EQ(Query(0, KMP_FALSE, &finish), kNotReady);
    int state = 0;
    EXPECT_EQ(kmxt::ModuleQueryState(KMX_ID_CVE, &state), 0);
    // Ready, and not busy, shows that the refused call did not stay counted as a user inside the
    // driver.
    EXPECT_EQ(state, ZUBI_STATE_READY);
}

TEST_F(CveModuleTest, BringUpProgramsTheControlBlock) {
    LoadOnly();
    // The preset has bit 1 set and the expected value has it clear, so bring-up must replace the
    // old contents and not OR into them.
    regs_->Poke(CVE_REG_HW_TIMEOUT, 3);
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    EXPECT_EQ(regs_->Peek(CVE_REG_HW_TIMEOUT), 0x9EC96A01u);
    EXPECT_EQ(regs_->Peek(CVE_REG_CTRL) & 5u, 4u);  // reset pulse done, bit 2 set
    EXPECT_EQ(regs_->Peek(CVE_REG_ENABLE) & 1u, 1u);
    EXPECT_EQ(regs_->Peek(CVE_REG_CMD_CFG) & (1u << 26), 1u << 26);
    EXPECT_TRUE(kmxt::IrqRequested(kCveIrq));
    EXPECT_EQ(kmxt::MemName(cve_context.queues[0].phys_base), "CVE_QUEUE");
    EXPECT_EQ(kmxt::MemName(cve_context.cmd_phys), "CVE_CMD");

    // A second init leaves the engine alone.
    const unsigned writes = regs_->TotalWrites();
    EXPECT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    // Counting writes also catches a register rewritten with the value it already had, which
    // comparing contents would miss.
    EXPECT_EQ(regs_->TotalWrites(), writes);
    EXPECT_TRUE(kmxt::LogContains("[Info]:cve ready, state = 0!"));

    kmxt::ModuleExit(KMX_ID_CVE);
    EXPECT_FALSE(kmxt::IrqRequested(kCveIrq));
    EXPECT_EQ(regs_->Peek(CVE_REG_ENABLE) & 1u, 0u);
    // Exit must give back the queue and command memory named above, leaving no area allocated.
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

TEST_F(CveModuleTest, StopNoticeRefusesIoctlsAndBringUp) {
    LoadOnly();
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    fd_ = kmxt::Open("cve");
    EXPECT_EQ(kmxt::ModuleNotify(KMX_ID_CVE, ZUBI_NOTIFY_STOP), 0);
    uint32_t finish;
    EXPECT_EQ(Query(0, KMP_FALSE, &finish), kNotReady);
    EXPECT_EQ(kmxt::ModuleInit(KMX_ID_CVE), kBusy);
    // Tear-down in the stopping state releases everything.
}

TEST_F(CveModuleTest, UnknownCodesAreRefusedAndUserRefReturns) {
    LoadOnly();
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    fd_ = kmxt::Open("cve");
    uint8_t buf[1024] = {};
    // A listed number with another size, and a number past the table.
    EXPECT_EQ(Ioctl(CVE_IOC(2, 196), buf), kNotSupport);
    EXPECT_EQ(Ioctl(CVE_IOC(38, 12), buf), kNotSupport);
    // The code in the message spells out the refused request: size 0x0C4 is 196 bytes, type 0x46,
    // number 2. Dispatch has to compare the whole code, because number 2 by itself is a listed
    // one.
    EXPECT_TRUE(kmxt::LogContains("cve can't support the op C0C44602"));
    int state = 0;
    EXPECT_EQ(kmxt::ModuleQueryState(KMX_ID_CVE, &state), 0);
    EXPECT_EQ(state, ZUBI_STATE_READY);
}

// The record size sits in bits 16 to 29 of a code, so 0xC0704600 carries 0x70 = 112 bytes for
// number 0. Changing the layout of a record can change its code and break callers built with the
// old one; these constants make that visible.
TEST_F(CveModuleTest, CodesCarryTheRecordSizes) {
    EXPECT_EQ(CVE_IOC_DMA, 0xC0704600u);
    EXPECT_EQ(CVE_IOC_LUMA_STAT, 0xC2804601u);
    EXPECT_EQ(CVE_IOC_CSC, 0xC0B04603u);
    EXPECT_EQ(CVE_IOC_MATCH_BG_MODEL, 0xC2084610u);
    EXPECT_EQ(CVE_IOC_LK_OPTICAL_FLOW_PYR, 0xC2C8461Au);
    EXPECT_EQ(CVE_IOC_AND, 0xC108461Eu);
    EXPECT_EQ(CVE_IOC_ADD, 0xC1104622u);
    EXPECT_EQ(CVE_IOC_TOF, 0xC1284624u);
    EXPECT_EQ(CVE_IOC_QUERY, 0xC00C4625u);
}

TEST_F(CveModuleTest, QueryStateIsBusyWhileAnIoctlRuns) {
    LoadOnly();
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    fd_ = kmxt::Open("cve");
    // A blocking query of a handle that never finishes keeps an ioctl inside.
    std::atomic<long> ret{1};
    std::thread t([&] { ret = Query(5, KMP_TRUE, nullptr); });
    int state = 0;
    // Polls for about two seconds until the state query returns non-zero, since the thread may not
    // have entered the driver yet.
    for (int i = 0; i < 2000 && kmxt::ModuleQueryState(KMX_ID_CVE, &state) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state, ZUBI_STATE_BUSY);
    t.join();
    // The query ends by its own time-out; nothing here wakes it.
    EXPECT_EQ(ret.load(), kQueryTimeout);
    EXPECT_EQ(kmxt::ModuleQueryState(KMX_ID_CVE, &state), 0);
    EXPECT_EQ(state, ZUBI_STATE_READY);
}

TEST_F(CveModuleTest, WithoutInterruptProbeWorksAndBringUpFails) {
    // Discards the set-up made by the fixture and builds it again without an interrupt resource.
    // The register bank is still needed for the probe to succeed.
    kmxt::Reset();
    kmxt::AddDtNode("cve", "corvane, cve");
    kmxt::AddDtResource("cve", "cve", CVE_REG_PHYS, CVE_REG_SIZE);
    kmxt::AddRegBank(CVE_REG_PHYS, CVE_REG_SIZE);
    LoadOnly();
    EXPECT_TRUE(kmxt::LogContains("cannot find cve IRQ"));
    EXPECT_TRUE(kmxt::DeviceRegistered("cve"));
    EXPECT_NE(kmxt::ModuleInit(KMX_ID_CVE), 0);
    EXPECT_TRUE(kmxt::LogContains("CVE failed request irq!"));
    EXPECT_EQ(kmxt::MemAreas(), 0);
    fd_ = kmxt::Open("cve");
    EXPECT_EQ(Query(0, KMP_FALSE, nullptr), kNotReady);
}

TEST_F(CveModuleTest, WithoutMemoryResourceProbeFails) {
    kmxt::Reset();
    kmxt::AddDtNode("cve", "corvane, cve");
    LoadOnly();
    // LoadOnly() still expects the load to return 0, so a failed probe shows only in the missing
    // registrations.
    EXPECT_FALSE(kmxt::DeviceRegistered("cve"));
    EXPECT_FALSE(kmxt::ModuleRegistered(KMX_ID_CVE));
}

TEST_F(CveModuleTest, MissingServicesFailBringUp) {
    LoadOnly();
    // The service is removed after loading, so that the probe passes and bring-up is the step that
    // meets the gap.
    kmxt::RemoveService(KMX_ID_MEM);
    EXPECT_EQ(kmxt::ModuleInit(KMX_ID_CVE), kNotReady);
    EXPECT_TRUE(kmxt::LogContains("CVE is not ready!"));
}

// Each failing step of registration and bring-up unwinds what came before.
TEST_F(CveModuleTest, EveryAllocationFailureUnwinds) {
    // n selects the allocation that fails while loading. The whole environment is rebuilt each
    // round so that leftovers of one failure cannot hide or cause another.
    for (int n = 1; n <= 6; n++) {
        kmxt::Reset();
        kmxt::AddDtNode("cve", "corvane, cve");
        kmxt::AddDtResource("cve", "cve", CVE_REG_PHYS, CVE_REG_SIZE);
        kmxt::AddDtIrq("cve", "cve", kCveIrq);
        kmxt::AddRegBank(CVE_REG_PHYS, CVE_REG_SIZE);
        kmxt::FailAllocAt(n);
        ASSERT_EQ(kmxt::Load("kmx_cve"), 0);
        // The load returns 0 even when the probe has failed, so registration of the device decides
        // whether bring-up can be tried.
        if (kmxt::DeviceRegistered("cve")) {
            kmxt::FailAllocAt(0);
            for (int m = 1; m <= 5; m++) {
                kmxt::FailAllocAt(m);
                // When m lies beyond the last allocation, bring-up succeeds and must be undone,
                // otherwise its memory would be counted as a leak below.
                if (kmxt::ModuleInit(KMX_ID_CVE) == 0)
                    kmxt::ModuleExit(KMX_ID_CVE);
                EXPECT_EQ(kmxt::MemAreas(), 0) << "bring-up failure " << m;
            }
            kmxt::FailAllocAt(0);
        }
        kmxt::Unload("kmx_cve");
        EXPECT_EQ(kmxt::LiveObjects(), 0) << "registration failure " << n << ": " << kmxt::LiveObjectReport();
    }
    kmxt::FailMemAllocAt(2);
    kmxt::Reset();
}

// rmmod with the device open is refused; the driver keeps serving the open
// file and unloads once it is closed.
TEST_F(CveModuleTest, UnloadWithTheDeviceOpenIsRefused) {
    LoadOnly();
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    fd_ = kmxt::Open("cve");
    ASSERT_GE(fd_, 0);
    // -16 is -EBUSY on Linux.
    EXPECT_EQ(kmxt::Unload("kmx_cve"), -16);
    EXPECT_TRUE(kmxt::DeviceRegistered("cve"));
    EXPECT_EQ(Submit(), 0);
    EXPECT_EQ(model_->CompleteAll(), 1);
    // The order matters: the open file blocks the unload, so it is closed first, then the module
    // is shut down and finally removed.
    EXPECT_EQ(kmxt::Release(fd_), 0);
    fd_ = -1;
    EXPECT_EQ(kmxt::ModuleExit(KMX_ID_CVE), 0);
    EXPECT_EQ(kmxt::Unload("kmx_cve"), 0);
    // Together with fd_ = -1 this keeps the fixture's record in step with what the test has
    // already closed and unloaded.
    loaded_ = false;
    EXPECT_FALSE(kmxt::DeviceRegistered("cve"));
}

// The framework's exit while a query waits inside the driver: the query is
// woken and the exit frees nothing until it has left.
TEST_F(CveModuleTest, FrameworkExitWakesAndWaitsForCallersInside) {
    LoadOnly();
    ASSERT_EQ(kmxt::ModuleInit(KMX_ID_CVE), 0);
    fd_ = kmxt::Open("cve");
    ASSERT_EQ(Submit(), 0);  // never completed
    std::atomic<long> ret{1};
    std::thread t([&] { ret = Query(0, KMP_TRUE, nullptr); });
    int state = 0;
    // Exit must not start before the query is inside the driver, or the query would be refused as
    // not ready instead of being woken.
    for (int i = 0; i < 2000 && kmxt::ModuleQueryState(KMX_ID_CVE, &state) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(state, ZUBI_STATE_BUSY);
    EXPECT_EQ(kmxt::ModuleExit(KMX_ID_CVE), 0);
    // Checked before join(), so it is the exit itself that must have waited for the caller to
    // leave.
    EXPECT_EQ(kmxt::ModuleQueryState(KMX_ID_CVE, &state), 0);  // nobody inside any more
    t.join();
    // The woken query reports that its handle no longer exists, which sets this apart from a query
    // that ran into its time-out.
    EXPECT_EQ(ret.load(), kUnexist);
    uint32_t finish = 0;
    EXPECT_EQ(Query(0, KMP_FALSE, &finish), kNotReady);
}

}  // namespace
