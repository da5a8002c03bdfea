// kmx_isp's shell through the test API: loading, registration, devices,
// ioctl dispatch and index checks, and the preset-area mapping.
#include <cstring>

#include "isp_fixture.h"
#include "kmx_media.h"

namespace {

// A load without arguments means one camera and preset address 0, as the expected init message
// shows, so the second context must stay uninitialised. The checks after Unload mirror those after
// Load: the ISP device, the module record and the sender record must be gone.
TEST_F(IspTest, LoadRegistersDevicesModuleAndSender) {
    Load();
    EXPECT_TRUE(kmxt::DeviceRegistered("cvx_isp_dev"));
    EXPECT_TRUE(kmxt::DeviceRegistered("cvx_isp_chn"));
    EXPECT_TRUE(kmxt::ProcExists("isp"));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_ISP), 20210827);
    EXPECT_EQ(kmxt::ModuleFuncs(KMX_ID_ISP), &export_isp_funcs);
    EXPECT_TRUE(kmxt::SenderRegistered(KMX_ID_ISP));
    EXPECT_TRUE(kmxt::LogContains("isp init, cam_num: 1, preset addr: 0x0"));
    EXPECT_TRUE(kmxt::LogContains("ZUBI_MODULE_Register[isp] successful"));
    // The register memory is allocated and reads 0xFF before any write.
    struct isp_dev *ctx = isp_get_dev(0);
    ASSERT_NE(ctx->bufs[ISP_BUF_RREG].vaddr[0], nullptr);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(ctx->bufs[ISP_BUF_WREG_A].paddr[0])), "isp0-reg");
    EXPECT_EQ(static_cast<uint32_t *>(ctx->bufs[ISP_BUF_WREG_A].vaddr[0])[0], 0xFFFFFFFFu);
    EXPECT_FALSE(isp_get_dev(1)->initialised);

    Unload();
    EXPECT_FALSE(kmxt::DeviceRegistered("cvx_isp_dev"));
    EXPECT_FALSE(kmxt::ModuleRegistered(KMX_ID_ISP));
    EXPECT_FALSE(kmxt::SenderRegistered(KMX_ID_ISP));
}

TEST_F(IspTest, TwoCamerasBringUpIspOne) {
    Load(2);
    EXPECT_TRUE(isp_get_dev(1)->initialised);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(isp_get_dev(1)->bufs[ISP_BUF_WREG_A].paddr[0])),
              "isp1-reg");
    // A camera has three channels, so index 5 is the last channel of the second one. With a single
    // camera loaded the same index is refused, as the index cases further down show.
    int fd = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 5);
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CHN_ENABLE), 0);
    kmxt::Release(fd);
}

TEST_F(IspTest, MissingDeviceTreeNodeFailsLoad) {
    // The camera count is set but no device tree node is added, so the load has to stop at the
    // node lookup. It must then leave no device and no live object behind.
    kmxt::SetParam("kmx_isp", "cam_num", 1);
    EXPECT_NE(kmxt::Load("kmx_isp"), 0);
    EXPECT_TRUE(kmxt::LogContains("Failed to get isp0 node"));
    EXPECT_FALSE(kmxt::DeviceRegistered("cvx_isp_dev"));
    EXPECT_EQ(kmxt::LiveObjects(), 0);
}

TEST_F(IspTest, FailedLoadStepsUndoEverything) {
    // With the node present the load gets past the lookup and reaches the allocations that are
    // made to fail below.
    kmxt::AddDtNode("isp0");
    // Allocation order: dev node, proc entry, chn node; then the module
    // record already taken by someone else.
    for (int n = 1; n <= 3; n++) {
        kmxt::FailAllocAt(n);
        EXPECT_NE(kmxt::Load("kmx_isp"), 0) << n;
        EXPECT_EQ(kmxt::LiveObjects(), 0) << n << ": " << kmxt::LiveObjectReport();
        EXPECT_FALSE(kmxt::DeviceRegistered("cvx_isp_dev")) << n;
        EXPECT_FALSE(kmxt::DeviceRegistered("cvx_isp_chn")) << n;
    }
    // Zero turns the injected failure off. Otherwise the last load could fail for lack of memory
    // instead of because the module id is taken, and the expected message would prove nothing.
    kmxt::FailAllocAt(0);
    static zubi_module squatter{};
    squatter.mod_id = KMX_ID_ISP;
    ASSERT_EQ(zubi_module_register(&squatter), 0);
    EXPECT_NE(kmxt::Load("kmx_isp"), 0);
    EXPECT_TRUE(kmxt::LogContains("isp could not register module!"));
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    // This record belongs to the test and not to the module, so the failed load does not remove it
    // and the test has to.
    zubi_module_unregister(KMX_ID_ISP);
}

// Every allocation of the bring-up failing in turn: the load fails and
// leaves nothing (no clock disabled that was not enabled), or it succeeds
// with both contexts up.
TEST_F(IspTest, EveryBringUpFailureUnwindsOrLoadsWhole) {
    // Node, register bank and camera count are set by hand and kmxt::Load is called directly,
    // because here a failing load is a valid outcome and its return value is needed.
    kmxt::AddDtNode("isp0");
    kmxt::AddRegBank(ISP_REG_PHYS, ISP_REG_WINDOW);
    ASSERT_TRUE(kmxt::SetParam("kmx_isp", "cam_num", 2));
    int failed_in_context = 0;
    // Round n makes the n-th allocation fail. Once n is larger than the number of allocations a
    // load makes, nothing fails and the round is a plain load and unload.
    for (int n = 1; n <= 60; n++) {
        SCOPED_TRACE(n);
        // The log is read for two messages below, so it must hold those of this round alone. An
        // old lock message would be counted again and would demand a failure from a load that
        // succeeded.
        kmxt::ClearLog();
        kmxt::FailAllocAt(n);
        const int ret = kmxt::Load("kmx_isp");
        // Turned off before the checks, because a count that the load did not use up could
        // otherwise strike in the unload.
        kmxt::FailAllocAt(0);
        EXPECT_FALSE(kmxt::LogContains("clock disabled more often than enabled"));
        // This message marks a failure inside the bring-up of a context, which must fail the whole
        // load and not leave one context missing.
        if (kmxt::LogContains("Failed to init locks")) {
            failed_in_context++;
            EXPECT_NE(ret, 0);
        }
        // A load may survive a failed allocation, but then both contexts must be up and hold their
        // clocks. The unload brings this branch to the same state as a failed load, so the checks
        // after it apply to both outcomes.
        if (ret == 0) {
            EXPECT_TRUE(isp_get_dev(0)->initialised && isp_get_dev(1)->initialised);
            EXPECT_GT(kmxt::ClocksEnabled(), 0);
            EXPECT_EQ(kmxt::Unload("kmx_isp"), 0);
        }
        EXPECT_EQ(kmxt::ClocksEnabled(), 0);
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
        EXPECT_FALSE(kmxt::DeviceRegistered("cvx_isp_dev"));
    }
    // Guards the test itself: if the loop hardly reached the lock failures, the unwinding checks
    // above would pass without having tested the deep paths.
    EXPECT_GT(failed_in_context, 10);  // the locks of both contexts and their channels
}

TEST_F(IspTest, RegisterMemoryFailureStillLoads) {
    // This fails the first device memory allocation, a separate counter from FailAllocAt. The load
    // must still succeed, since missing register memory is logged and not treated as fatal.
    kmxt::FailMemAllocAt(1);
    Load();
    EXPECT_TRUE(kmxt::LogContains("Failed to alloc wreg buff"));
    struct isp_dev *ctx = isp_get_dev(0);
    isp_reg_write(ctx, 0x100, 1);  // no memory: nothing written, nothing crashes
    EXPECT_EQ(ctx->wreg_cnt, 0u);
}

TEST_F(IspTest, UnknownIoctlCodesAreRefused) {
    Load();
    int dev = kmxt::Open("cvx_isp_dev");
    int chn = kmxt::Open("cvx_isp_chn");
    uint32_t word[24] = {};  // large enough for any size below
    // Unknown numbers, and known numbers with the wrong direction or size.
    for (unsigned cmd : {0x00006999u, 0x80046901u, 0x40086901u, 0x00006920u, 0x8004692Au, 0x80086929u}) {
        // In the Linux layout a code holds two direction bits, fourteen size bits, a type byte and
        // a number byte. For example 0x40086901 is direction 1, size 8, type 0x69, number 1. The
        // code must match as a whole, so a right number with another size or direction is refused
        // on both nodes.
        EXPECT_EQ(kmxt::Ioctl(dev, cmd, word), kInvalid) << std::hex << cmd;
        EXPECT_EQ(kmxt::Ioctl(chn, cmd, word), kInvalid) << std::hex << cmd;
    }
    // A channel code on the ISP device and the other way round.
    EXPECT_EQ(kmxt::Ioctl(dev, ISP_IOC_CHN_ENABLE), kInvalid);
    EXPECT_EQ(kmxt::Ioctl(chn, ISP_IOC_START), kInvalid);
    kmxt::Release(dev);
    kmxt::Release(chn);
}

// One row of the index table: set_cmd stores the index in an open file of node, then probe_cmd
// shows whether that index is usable. The index is signed so that a row can hold -1, which reaches
// the driver as 0xFFFFFFFF.
struct IndexCase {
    int cam_num;
    const char *node;
    unsigned set_cmd;
    unsigned probe_cmd;
    int32_t index;
    bool accepted;
};

class IspIndexTest : public IspTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(IspIndexTest, IndexBeyondCamerasIsRefused) {
    const IndexCase &c = GetParam();
    Load(c.cam_num);
    int fd = OpenAt(c.node, c.set_cmd, static_cast<uint32_t>(c.index));
    EXPECT_EQ(kmxt::Ioctl(fd, c.probe_cmd), c.accepted ? 0 : kInvalid);
    // The start command has an effect that can be read back, so here the run state of both
    // contexts is compared too. With two cameras and index 1 the loop expects 0 and then 1; for a
    // refused index it expects 0 twice.
    if (c.probe_cmd == ISP_IOC_START) {
        // Accepted: that context, and only that one, runs.
        for (uint32_t isp = 0; isp < 2; isp++)
            EXPECT_EQ(isp_drv_dev_status(isp), c.accepted && static_cast<uint32_t>(c.index) == isp ? 1u : 0u);
        // A started context is stopped again before its file is closed, and a refused one has
        // nothing to stop.
        if (c.accepted) {
            EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_STOP), 0);
        }
    }
    kmxt::Release(fd);
}

// The limit is three channels or one device per camera, so 3 and 6 for channels, 1 and 2 for
// devices. The rows hold the last accepted and the first refused index of each limit. The -1 rows
// catch a signed comparison that tests the upper bound alone.
INSTANTIATE_TEST_SUITE_P(
    IspIndexes, IspIndexTest,
    ::testing::Values(IndexCase{1, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 0, true},
                      IndexCase{1, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 2, true},
                      IndexCase{1, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 3, false},
                      IndexCase{1, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 5, false},
                      IndexCase{2, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 5, true},
                      IndexCase{2, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, 6, false},
                      IndexCase{2, "cvx_isp_chn", ISP_IOC_SET_CHN, ISP_IOC_CHN_ENABLE, -1, false},
                      IndexCase{1, "cvx_isp_dev", ISP_IOC_SET_DEV, ISP_IOC_START, 0, true},
                      IndexCase{1, "cvx_isp_dev", ISP_IOC_SET_DEV, ISP_IOC_START, 1, false},
                      IndexCase{2, "cvx_isp_dev", ISP_IOC_SET_DEV, ISP_IOC_START, 1, true},
                      IndexCase{2, "cvx_isp_dev", ISP_IOC_SET_DEV, ISP_IOC_START, 2, false},
                      IndexCase{2, "cvx_isp_dev", ISP_IOC_SET_DEV, ISP_IOC_START, -1, false}));

TEST_F(IspTest, IndexIsKeptPerOpenFile) {
    Load();
    // With one camera index 4 is out of range and 1 is valid. The bad index is set first and used
    // last: if the node kept a single index for all its files, the second setting would replace it
    // and the first disable would succeed.
    int bad = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 4);
    int good = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 1);
    EXPECT_EQ(kmxt::Ioctl(bad, ISP_IOC_CHN_DISABLE), kInvalid);
    EXPECT_EQ(kmxt::Ioctl(good, ISP_IOC_CHN_DISABLE), 0);
    // Closing a file whose index is out of range touches no channel.
    EXPECT_EQ(kmxt::Release(bad), 0);
    EXPECT_EQ(kmxt::Release(good), 0);
}

TEST_F(IspTest, RateCodesUseTheirOwnNumbers) {
    Load();
    int fd = OpenAt("cvx_isp_chn", ISP_IOC_SET_CHN, 0);
    // Two different rates, so that swapped fields would show in the result.
    isp_get_chn(0)->fps_in = 30;
    isp_get_chn(0)->fps_out = 15;
    struct isp_chn_fps fps = {0, 0};
    // The codes are written as plain numbers so that a change of the macros cannot move them
    // unnoticed. This one is a read of 8 bytes with number 0x30, which fits two 32-bit rates; the
    // one below reads 4 bytes with number 0x32.
    EXPECT_EQ(kmxt::Ioctl(fd, 0x80086930u, &fps), 0);
    EXPECT_EQ(fps.fps_in, 30u);
    EXPECT_EQ(fps.fps_out, 15u);
    isp_get_chn(0)->lowmem = 1;
    uint32_t flag = 0;
    EXPECT_EQ(kmxt::Ioctl(fd, 0x80046932u, &flag), 0);
    EXPECT_EQ(flag, 1u);
    kmxt::Release(fd);
}

TEST_F(IspTest, BufferInfoNeverCarriesKernelAddresses) {
    Load();
    int fd = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    struct isp_dev *ctx = isp_get_dev(0);
    uint64_t stat = 0, param = 0;
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_STAT_BUF_ALLOC, &stat), 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_STAT), 0);
    // The configure command above gives the DMA a region, and this call completes it. Without both
    // steps there would be no filled statistics buffer for the next command to return.
    ASSERT_EQ(isp_drv_stat_done(0), 0);  // region A filled
    struct isp_buf_info info;
    // The record is filled with 0xAB first, so a field that reads 0 afterwards was really written
    // and did not just happen to be zero.
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_STAT_BUF, &info), 0);
    EXPECT_EQ(info.paddr, stat);
    EXPECT_EQ(info.vaddr, 0u);
    EXPECT_EQ(info.rsv, 0u);
    EXPECT_NE(ctx->stat_queue.node[0].vaddr, nullptr);  // what stays inside
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_PARAM_BUF, &info), 0);
    EXPECT_EQ(info.paddr, param);
    EXPECT_EQ(info.vaddr, 0u);
    EXPECT_EQ(info.rsv, 0u);
    // An empty list leaves the record as it came.
    std::memset(&info, 0xAB, sizeof(info));
    // The parameter buffer was taken by the call before and not handed back, so this one gives -1.
    // The vaddr field is expected to be 0 and not the 0xAB fill, so it is cleared on the failing
    // path as well.
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_PARAM_BUF, &info), -1);
    EXPECT_EQ(info.vaddr, 0u);
    kmxt::Release(fd);
}

TEST_F(IspTest, StatisticsAndParameterCommandsFollowTheMode) {
    Load();
    int fd = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    struct isp_dev *ctx = isp_get_dev(0);
    uint64_t stat = 0, param = 0;
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_STAT_BUF_ALLOC, &stat), 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PARAM_BUF_ALLOC, &param), 0);
    ctx->mpx_mode = 1;  // multiplexed: size only, the notification points the DMA
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_STAT), 0);
    EXPECT_EQ(isp_reg_read(ctx, 0xC85C) & 0xFFFF, 448u);
    EXPECT_EQ(ctx->stat_queue.cur, nullptr);
    ctx->mpx_mode = 0;
    // The same command outside multiplexed mode also takes a buffer, so the current node goes from
    // null to the first node.
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_STAT), 0);
    EXPECT_EQ(ctx->stat_queue.cur, &ctx->stat_queue.node[0]);

    // A record that sets the AWB gain windows.
    struct isp_buf_info info;
    // The allocation returned a physical address. The record is filled through the virtual address
    // of the same memory, where the driver will read it.
    uint8_t *rec = static_cast<uint8_t *>(kmxt::PhysToVirt(static_cast<uint32_t>(param)));
    const uint32_t gains[] = {5, 6, 7, 8};
    std::memcpy(rec + 204, gains, sizeof(gains));
    rec[0] = 1u << 4;
    // Read before the commands run, so that a record consumed without being applied can be told
    // from one that was applied.
    const uint32_t dflt = isp_reg_read(ctx, 0xA80C);

    ctx->maintain = 1;  // taken over from the RTOS core: consume without applying
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_PARAM_BUF, &info), 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PUT_PARAM_BUF, &info), 0);
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_PARAM), 0);
    EXPECT_EQ(isp_reg_read(ctx, 0xA80C), dflt);
    EXPECT_EQ(ctx->param_queue.cur, nullptr);  // given back
    ctx->maintain = 0;
    // The buffer went back to the free side, so it has to be taken and handed in again before it
    // can be configured. Its contents are unchanged, and now the first two gains must arrive
    // packed as 0x00060005.
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_PARAM_BUF, &info), 0);
    ASSERT_EQ(kmxt::Ioctl(fd, ISP_IOC_PUT_PARAM_BUF, &info), 0);
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_PARAM), 0);
    EXPECT_EQ(isp_reg_read(ctx, 0xA80C), 5u | 6u << 16);
    EXPECT_EQ(ctx->param_queue.cur, nullptr);
    // Nothing handed in: the command reports it.
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_CFG_PARAM), -1);
    kmxt::Release(fd);
}

TEST_F(IspTest, RegisterDumpGivesImageAddress) {
    Load();
    int fd = OpenAt("cvx_isp_dev", ISP_IOC_SET_DEV, 0);
    uint64_t phys = 0;
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_REG_DUMP, &phys), 0);
    EXPECT_EQ(phys, isp_get_dev(0)->bufs[ISP_BUF_RREG].paddr[0]);
    EXPECT_EQ(phys >> 32, 0u);
    // Starts at 7, so that the expected 0 shows that the command wrote the word.
    uint32_t maintain = 7;
    EXPECT_EQ(kmxt::Ioctl(fd, ISP_IOC_GET_MAINTAIN, &maintain), 0);
    EXPECT_EQ(maintain, 0u);
    kmxt::Release(fd);
}

TEST_F(IspTest, ExportedEntriesCheckTheirIndex) {
    Load();
    // One camera is loaded, so index 1 is out of range. The status queries have no error value and
    // give 0, while the handlers and mtn_status give kInvalid.
    EXPECT_EQ(export_isp_funcs.dev_status(0), 0u);
    EXPECT_EQ(export_isp_funcs.irq_status(1), 0u);
    EXPECT_EQ(export_isp_funcs.irq_handler(1, 1), kInvalid);
    EXPECT_EQ(export_isp_funcs.slice_notify(7, 0), kInvalid);
    uint32_t flag = 9;
    EXPECT_EQ(export_isp_funcs.mtn_status(0, &flag), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(export_isp_funcs.mtn_status(1, &flag), kInvalid);
}

TEST_F(IspTest, SenderRecordAndBindCallback) {
    Load();
    EXPECT_EQ(kmxt::SenderBind(KMX_ID_ISP, 1, 2), 0);
    EXPECT_TRUE(kmxt::LogContains("VI BIND CALL BACK! devId:1,chnId:2"));
    Unload();
    // Without the bind service the module still loads and says so.
    kmxt::RemoveService(KMX_ID_SYS);
    kmxt::ClearLog();
    Load();
    EXPECT_FALSE(kmxt::SenderRegistered(KMX_ID_ISP));
    EXPECT_TRUE(kmxt::LogContains("isp register sender ok!"));
}

struct MmapCase {
    // Signed like the module parameter, so 0x9F000000 is stored as a negative number.
    int preset_addr;
    unsigned long len;
    bool mapped;
};

class IspMmapTest : public IspTest, public ::testing::WithParamInterface<MmapCase> {};

TEST_P(IspMmapTest, MapsOnlyThePresetArea) {
    const MmapCase &c = GetParam();
    Load(1, c.preset_addr);
    int fd = kmxt::Open("cvx_isp_dev");
    std::vector<kmxt::Mapping> maps;
    int ret = kmxt::Mmap(fd, c.len, 5, &maps);
    if (c.mapped) {
        EXPECT_EQ(ret, 0);
        ASSERT_EQ(maps.size(), 1u);
        // The cast comes before the shift, because a negative value would pull sign bits into the
        // page number. For 0x9F000000 the result is 0x9F000. The 5 passed to Mmap as offset must
        // leave no trace here.
        EXPECT_EQ(maps[0].pfn, static_cast<uint32_t>(c.preset_addr) >> 12);  // the file offset is not used
        EXPECT_EQ(maps[0].size, c.len);
        EXPECT_EQ(maps[0].prot, osal_pgprot_noncached(0x3));
    } else {
        EXPECT_EQ(ret, kInvalid);
        EXPECT_TRUE(maps.empty());
    }
    kmxt::Release(fd);
}

// From one page up to 0x100000 bytes is accepted; one page more, a zero length or a missing preset
// is refused. An unaligned preset must be refused because the page number drops the low 12 bits:
// 0x3F000800 would map from 0x3F000000, 0x800 bytes too early.
INSTANTIATE_TEST_SUITE_P(IspMmapLengths, IspMmapTest,
                         ::testing::Values(MmapCase{0, 4096, false}, MmapCase{0x3F000000, 4096, true},
                                           MmapCase{static_cast<int>(0x9F000000u), 0x100000, true},
                                           MmapCase{0x3F000000, 0x100000 + 4096, false},
                                           MmapCase{0x3F000800, 4096, false},  // not page aligned
                                           MmapCase{0x3F000000, 0, false}));

TEST_F(IspTest, MmapWithoutPresetWarns) {
    Load();
    int fd = kmxt::Open("cvx_isp_dev");
    EXPECT_EQ(kmxt::Mmap(fd, 4096, 0, nullptr), kInvalid);
    EXPECT_TRUE(kmxt::LogContains("WARNING: No 3A Preset Paddr Set"));
    kmxt::Release(fd);
}

}  // namespace
