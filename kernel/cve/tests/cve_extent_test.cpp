// Memory the engine is pointed at must hold everything the programmed
// command reads or writes there: every memory record of every operator is
// accepted at exactly its extent and refused one byte short, with nothing
// queued.
#include <cstddef>

#include "cve_payloads.h"

namespace {

using CveExtentTest = CvePayloadTest;

struct MemCase {
    const char *name;
    unsigned cmd;
    size_t at;  // offset of the CVE_MEM_INFO_S in the payload
    uint32_t bytes;
};

#define MEM(name, code, type, field, bytes) \
    { name, code, offsetof(type, field), bytes }

TEST_F(CveExtentTest, EveryMemoryRecordCoversWhatTheEngineTouches) {
    // The payloads are 64 x 64 with strides of 64.
    const MemCase cases[] = {
        MEM("luma results", CVE_IOC_LUMA_STAT, CVE_LUMA_STAT_ARG_S, stDstMem, 4),
        MEM("hist tables", CVE_IOC_HIST, CVE_HIST_ARG_S, stDstMem, 1024 + 256),
        MEM("ncc sums", CVE_IOC_NCC, CVE_NCC_ARG_S, stDstmem, 24),
        MEM("sub result", CVE_IOC_SUB, CVE_ALU_SUB_ARG_S, stDstmem, 4),
        MEM("add result", CVE_IOC_ADD, CVE_ALU_ADD_ARG_S, stDstmem, 4),
        MEM("match model", CVE_IOC_MATCH_BG_MODEL, CVE_MATCH_BG_MODEL_ARG_S, stBgModel, 64 * 16 * 64),
        MEM("match statistics", CVE_IOC_MATCH_BG_MODEL, CVE_MATCH_BG_MODEL_ARG_S, stStatData, 8),
        MEM("update model 1", CVE_IOC_UPDATE_BG_MODEL, CVE_UPDATE_BG_MODEL_ARG_S, stBgModel1, 64 * 16 * 64),
        MEM("update model 2", CVE_IOC_UPDATE_BG_MODEL, CVE_UPDATE_BG_MODEL_ARG_S, stBgModel2, 64 * 16 * 64),
        MEM("update statistics", CVE_IOC_UPDATE_BG_MODEL, CVE_UPDATE_BG_MODEL_ARG_S, stStatData, 8),
        MEM("gmm model", CVE_IOC_GMM, CVE_GMM_ARG_S, stModel, GmmModelStride(64, 1, 1) * 64),
        MEM("equalize table", CVE_IOC_EQUALIZE_HIST, CVE_EQUALIZE_HIST_ARG_S, stCtrl.stMem, 256),
        MEM("ccl blob", CVE_IOC_CCL, CVE_CCL_ARG_S, stBlob, 6144 + 2),
        MEM("canny stack", CVE_IOC_CANNY_HYS_EDGE, CVE_CANNY_HYS_EDGE_ARG_S, stStack, 64 * 4 * 64),
        MEM("canny work", CVE_IOC_CANNY_HYS_EDGE, CVE_CANNY_HYS_EDGE_ARG_S, stCtrl.stMem, 64 * 4 * 64),
        MEM("corner points", CVE_IOC_ST_CANDI_CORNER, CVE_ST_CANDI_CORNER_ARG_S, stCandiCornerPoint,
            64 * 4 * 64),
        MEM("corner work", CVE_IOC_ST_CANDI_CORNER, CVE_ST_CANDI_CORNER_ARG_S, stCtrl.stMem, 64 * 2 * 64),
        MEM("lk previous points", CVE_IOC_LK_OPTICAL_FLOW_PYR, CVE_LK_OPTICAL_FLOW_PYR_ARG_S, stPrevPts, 4000),
        MEM("lk next points", CVE_IOC_LK_OPTICAL_FLOW_PYR, CVE_LK_OPTICAL_FLOW_PYR_ARG_S, stNextPts, 4000),
        MEM("lk status", CVE_IOC_LK_OPTICAL_FLOW_PYR, CVE_LK_OPTICAL_FLOW_PYR_ARG_S, stStatus, 17 * 4),
        MEM("map table", CVE_IOC_MAP, CVE_MAP_ARG_S, stMap, 256),
        MEM("tof coefficients", CVE_IOC_TOF, CVE_TOF_ARG_S, stSrcCoef, 64 * 8 * 64),
        MEM("tof bad pixels", CVE_IOC_TOF, CVE_TOF_ARG_S, stBpc, 1024),
        MEM("tof status", CVE_IOC_TOF, CVE_TOF_ARG_S, stDtsStatus, 64 * 2 * 64),
        MEM("tof infrared", CVE_IOC_TOF, CVE_TOF_ARG_S, stDtsIR, 64 * 2 * 64),
        MEM("tof depth", CVE_IOC_TOF, CVE_TOF_ARG_S, stDtsData, 64 * 2 * 64),
        MEM("tof histograms", CVE_IOC_TOF, CVE_TOF_ARG_S, stDstHist, 3 * 1024),
    };
    for (const MemCase &c : cases) {
        for (uint32_t size : {c.bytes - 1, c.bytes}) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(size) + " bytes");
            std::vector<uint8_t> p = Valid(c.cmd);
            auto *mem = reinterpret_cast<CVE_MEM_INFO_S *>(p.data() + c.at);
            ASSERT_GE(mem->u32Size, c.bytes);  // the memory behind it is there
            mem->u32Size = size;
            const uint32_t before = cve_context.Hnd;
            EXPECT_EQ(Run(c.cmd, p), size < c.bytes ? kInvalid : 0);
            EXPECT_EQ(cve_context.Hnd, before + (size < c.bytes ? 0 : 1));
            model_->CompleteAll();
            FreeAll();
        }
    }
}

// A segment copy without a window takes its lines from the whole source.
TEST_F(CveExtentTest, SegmentCopyFitsItsDestination) {
    for (uint32_t dst_h : {66u, 67u}) {
        SCOPED_TRACE(dst_h);
        std::vector<uint8_t> p = Valid(CVE_IOC_DMA);
        CVE_DMA_ARG_S &a = As<CVE_DMA_ARG_S>(p);
        a.stSrcDATA = Data(2048, 1000);
        a.stDstDATA = Data(2048, dst_h);  // every 15th of 1000 lines: 67
        a.stCtrl.enMode = 1;
        a.stCtrl.u8HorSegSize = 8;
        a.stCtrl.u8ElemSize = 8;
        a.stCtrl.u8VerSegRows = 15;
        EXPECT_EQ(Run(CVE_IOC_DMA, p), dst_h < 67 ? kInvalid : 0);
        EXPECT_EQ(model_->CompleteAll(), dst_h < 67 ? 0 : 1);
        FreeAll();
    }
}

// Packed and wide raw frames are read over more than stride x height bytes;
// a frame that ends where the memory zone ends shows the extent checked.
TEST_F(CveExtentTest, RawFramesAreCheckedOverTheirPackedLines) {
    constexpr uint64_t kZoneEnd = 0x80000000ull;
    struct Case {
        uint32_t mode;
        uint32_t line;  // bytes the engine reads per line of stride 64
    } cases[] = {{0, 64}, {3, 80}, {4, 96}, {5, 128}};
    for (const Case &c : cases) {
        for (uint32_t short_by : {16u, 0u}) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " short by " + std::to_string(short_by));
            std::vector<uint8_t> p = Valid(CVE_IOC_TOF);
            CVE_TOF_ARG_S &a = As<CVE_TOF_ARG_S>(p);
            a.stSrcRaw.enMode = c.mode;
            a.stSrcRaw.u64PhyAddr = kZoneEnd - c.line * 64 + short_by;
            EXPECT_EQ(Run(CVE_IOC_TOF, p), short_by ? kInvalid : 0);
            model_->CompleteAll();
            FreeAll();
        }
    }
    std::vector<uint8_t> p = Valid(CVE_IOC_TOF);
    As<CVE_TOF_ARG_S>(p).stSrcFpn.enMode = 6;  // would take no source slot
    EXPECT_EQ(Run(CVE_IOC_TOF, p), kInvalid);
    EXPECT_TRUE(kmxt::LogContains("[CVE_TOF][enMode] not support this mode [6]"));
}

}  // namespace
