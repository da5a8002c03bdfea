// Interrupt path and results: pixels of the operators the engine model runs
// against a simple reference, results read back from the engine, the bound
// on result memory, run-time statistics and the proc file.
#include <random>

#include "cve_payloads.h"

namespace {

// Adds pixel helpers to the payload fixture. Fill() and Px() reach plane 0 through its physical
// address, one byte per pixel, so the tests compare the memory the engine model works on.
// RunAndWait() takes one payload through submission, completion by the model and a blocking query.
class CveIrqTest : public CvePayloadTest {
public:
    // Fills an image with a repeatable pattern.
    void Fill(const CVE_IMAGE_S &img, uint32_t seed) {
        // The generator is seeded on each call, so an image gets the same bytes in every run.
        // Tests with two sources pass two seeds, otherwise both images would hold the same pattern
        // and XOR or subtraction would give 0 everywhere.
        std::mt19937 rng(seed);
        uint8_t *p = Virt(img.u64PhyAddr[0]);
        for (uint32_t y = 0; y < img.u32Height; y++)
            for (uint32_t x = 0; x < img.u32Width; x++)
                p[y * img.u32Stride[0] + x] = static_cast<uint8_t>(rng());
    }
    // Coordinates are signed and clamped to the image, so (-2, 0) reads pixel (0, 0). The filter
    // reference depends on this to replicate edges the way the model does.
    uint8_t Px(const CVE_IMAGE_S &img, int x, int y) {
        x = std::clamp<int>(x, 0, int(img.u32Width) - 1);
        y = std::clamp<int>(y, 0, int(img.u32Height) - 1);
        return Virt(img.u64PhyAddr[0])[y * img.u32Stride[0] + x];
    }
    int32_t RunAndWait(unsigned cmd, std::vector<uint8_t> &p) {
        EXPECT_EQ(Run(cmd, p), 0);
        // The handle is read from the first four bytes of the record after Run(). The checks are
        // EXPECTs, so a failed submission is reported but the helper still goes on to the query.
        const int32_t h = *reinterpret_cast<int32_t *>(p.data());
        // Exactly one task must complete, so a caller must not leave an earlier submission
        // pending. Completing before the query means the blocking call has nothing left to wait
        // for.
        EXPECT_EQ(model_->CompleteAll(), 1);
        uint32_t finish = 0;
        EXPECT_EQ(Query(h, KMP_TRUE, &finish), 0);
        EXPECT_EQ(finish, 1u);
        return h;
    }
};

TEST_F(CveIrqTest, FilterPixelsMatchTheReference) {
    std::vector<uint8_t> p = Valid(CVE_IOC_FILTER);
    CVE_FILTER_ARG_S &a = As<CVE_FILTER_ARG_S>(p);
    Fill(a.stSrcImage, 1);
    // The weights add up to 16 and the norm below shifts by 4, which divides by 16. A flat area of
    // value 100 therefore gives 1600 >> 4 = 100.
    const int8_t mask[25] = {0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 2, 4, 2, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(a.stCtrl.as8Mask, mask, sizeof(mask));
    a.stCtrl.u8Norm = 4;
    RunAndWait(CVE_IOC_FILTER, p);
    int bad = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int sum = 0;
            for (int j = -2; j <= 2; j++)
                for (int i = -2; i <= 2; i++)
                    sum += mask[(j + 2) * 5 + i + 2] * Px(a.stSrcImage, x + i, y + j);
            // Mismatches are counted instead of checked one by one, so a broken filter gives one
            // failure and not up to 4096. With this mask the sum is at most 255 * 16 = 4080, which
            // shifts down to 255, so the clamp has no effect here.
            bad += Px(a.stDstImage, x, y) != std::clamp(sum >> 4, 0, 255);
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(CveIrqTest, ThresholdAndLogicPixels) {
    std::vector<uint8_t> t = Valid(CVE_IOC_THRESH);
    CVE_THRESH_ARG_S &th = As<CVE_THRESH_ARG_S>(t);
    Fill(th.stSrcImage, 2);
    // The comparison is strict: a pixel of 100 becomes 7 and a pixel of 101 becomes 250.
    th.stCtrl.u8LowThr = 100;
    th.stCtrl.au8Param[0] = 7;    // below or at the threshold
    th.stCtrl.au8Param[1] = 250;  // above
    RunAndWait(CVE_IOC_THRESH, t);
    int bad = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            bad += Px(th.stDstImage, x, y) != (Px(th.stSrcImage, x, y) > 100 ? 250 : 7);
    EXPECT_EQ(bad, 0);

    std::vector<uint8_t> l = Valid(CVE_IOC_XOR);
    CVE_ALU_LOGIC_ARG_S &x = As<CVE_ALU_LOGIC_ARG_S>(l);
    Fill(x.stSrcImage1, 3);
    Fill(x.stSrcImage2, 4);
    RunAndWait(CVE_IOC_XOR, l);
    bad = 0;
    for (int yy = 0; yy < 64; yy++)
        for (int xx = 0; xx < 64; xx++)
            bad += Px(x.stDst, xx, yy) != (Px(x.stSrcImage1, xx, yy) ^ Px(x.stSrcImage2, xx, yy));
    EXPECT_EQ(bad, 0);
}

TEST_F(CveIrqTest, AddWritesPixelsAndItsResultWord) {
    std::vector<uint8_t> p = Valid(CVE_IOC_ADD);
    CVE_ALU_ADD_ARG_S &a = As<CVE_ALU_ADD_ARG_S>(p);
    Fill(a.stSrcImage1, 5);
    Fill(a.stSrcImage2, 6);
    // The weights are 16-bit fractions, 16384 / 65536 = 0.25 and 49152 / 65536 = 0.75. They add up
    // to 1, so the blend stays within a byte: pixels 100 and 200 give 25 + 150 = 175.
    a.stCtrl.u0q16X = 16384;
    a.stCtrl.u0q16Y = 49152;
    RunAndWait(CVE_IOC_ADD, p);
    uint32_t sum = 0;
    int bad = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const uint8_t r = (Px(a.stSrcImage1, x, y) * 16384 + Px(a.stSrcImage2, x, y) * 49152) >> 16;
            bad += Px(a.stDst, x, y) != r;
            sum += r;
        }
    EXPECT_EQ(bad, 0);
    // The first word of the result memory must hold the sum of the output pixels. That is at most
    // 4096 * 255 = 1044480, so 32 bits are enough.
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(Virt(a.stDstmem.u64PhyAddr)), sum);
}

TEST_F(CveIrqTest, SubtractReadsItsOwnResultRegister) {
    std::vector<uint8_t> p = Valid(CVE_IOC_SUB);
    CVE_ALU_SUB_ARG_S &a = As<CVE_ALU_SUB_ARG_S>(p);
    Fill(a.stSrcImage1, 11);
    Fill(a.stSrcImage2, 12);
    // The model writes the weighted-add sum to 0x65C and the other ALU sums to 0x660. The marker
    // survives the subtraction, so reading the wrong register would put 0xDEAD in the result word.
    regs_->Poke(0x65C, 0xDEAD);  // the add register must not be read
    RunAndWait(CVE_IOC_SUB, p);
    uint32_t sum = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const int d = int(Px(a.stSrcImage1, x, y)) - int(Px(a.stSrcImage2, x, y));
            EXPECT_EQ(Px(a.stDst, x, y), d < 0 ? -d : d);
            sum += d < 0 ? -d : d;
        }
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(Virt(a.stDstmem.u64PhyAddr)), sum);
}

TEST_F(CveIrqTest, HistogramTablesAreReadBack) {
    std::vector<uint8_t> p = Valid(CVE_IOC_HIST);
    CVE_HIST_ARG_S &a = As<CVE_HIST_ARG_S>(p);
    Fill(a.stSrcImage, 7);
    // The window starts at column 8, row 4 and is 32 by 16, so the reference below counts columns
    // 8 to 39 and rows 4 to 19, 512 pixels in all.
    a.stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 8, 4, 32, 16};
    RunAndWait(CVE_IOC_HIST, p);
    std::vector<uint32_t> ref(256, 0);
    for (int y = 4; y < 20; y++)
        for (int x = 8; x < 40; x++)
            ref[Px(a.stSrcImage, x, y)]++;
    const uint32_t *hist = reinterpret_cast<const uint32_t *>(Virt(a.stDstMem.u64PhyAddr));
    EXPECT_EQ(std::vector<uint32_t>(hist, hist + 256), ref);
    uint32_t run = 0;
    // The 256 counts of four bytes take the first 1024 bytes, and the 256 one-byte table entries
    // follow them, 1280 bytes together.
    const uint8_t *table = Virt(a.stDstMem.u64PhyAddr) + 1024;
    for (int i = 0; i < 256; i++) {
        run += ref[i];
        // Each entry is the running count scaled to 0..255 by the window's pixel count and rounded
        // down. A running count of 128 gives 128 * 255 / 512 = 63, and the last entry is 255.
        EXPECT_EQ(table[i], uint8_t(run * 255 / (32 * 16))) << i;
    }
    // The table select must be back at 0 once the tables have been read.
    EXPECT_EQ(regs_->Peek(CVE_REG_TBL_SEL), 0u);
}

TEST_F(CveIrqTest, NccSumsKeepTheirHighWords) {
    std::vector<uint8_t> p = Valid(CVE_IOC_NCC);
    CVE_NCC_ARG_S &a = As<CVE_NCC_ARG_S>(p);
    Fill(a.stSrcImage1, 8);
    Fill(a.stSrcImage2, 9);
    RunAndWait(CVE_IOC_NCC, p);
    uint64_t ab = 0, aa = 0, bb = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const uint64_t pa = Px(a.stSrcImage1, x, y), pb = Px(a.stSrcImage2, x, y);
            ab += pa * pb;
            aa += pa * pa;
            bb += pb * pb;
        }
    const uint64_t *out = reinterpret_cast<const uint64_t *>(Virt(a.stDstmem.u64PhyAddr));
    EXPECT_EQ(out[0], ab << 16);
    EXPECT_EQ(out[1], aa << 16);
    EXPECT_EQ(out[2], bb << 16);
    // Unscaled sums stay below 4096 * 255 * 255 = 266342400 and would fit in 32 bits. The model's
    // shift by 16 fills the high words, and this check makes sure that a lost high word could not
    // pass unnoticed.
    EXPECT_GT(out[0] >> 32, 0u);
}

TEST_F(CveIrqTest, RegisterResultsGoWhereTheEntriesSay) {
    std::vector<uint8_t> c = Valid(CVE_IOC_CCL);
    ASSERT_EQ(Run(CVE_IOC_CCL, c), 0);
    // The hook has to be in place before CompleteAll(), because the driver fetches its results
    // when the interrupt fires there.
    regs_->OnRead(0x50C, [](uint32_t, uint32_t) { return 0x12345u; });
    ASSERT_EQ(model_->CompleteAll(), 1);
    const CVE_CCL_ARG_S &ccl = As<CVE_CCL_ARG_S>(c);
    // The 16-bit field at offset 6144 receives the low half of the register, so 0x12345 arrives as
    // 0x2345.
    EXPECT_EQ(*reinterpret_cast<uint16_t *>(Virt(ccl.stBlob.u64PhyAddr) + 6144), 0x2345u);

    std::vector<uint8_t> k = Valid(CVE_IOC_CANNY_HYS_EDGE);
    ASSERT_EQ(Run(CVE_IOC_CANNY_HYS_EDGE, k), 0);
    regs_->OnRead(0x52C, [](uint32_t, uint32_t) { return 77u; });
    ASSERT_EQ(model_->CompleteAll(), 1);
    const CVE_CANNY_HYS_EDGE_ARG_S &canny = As<CVE_CANNY_HYS_EDGE_ARG_S>(k);
    const uint8_t *stack = Virt(canny.stStack.u64PhyAddr);
    // The count belongs in the last word of the stack buffer. The first word is checked as well,
    // to catch a result written to the start.
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(stack + canny.stStack.u32Size - 4), 77u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(stack), 0u);

    std::vector<uint8_t> l = Valid(CVE_IOC_LK_OPTICAL_FLOW_PYR);
    ASSERT_EQ(Run(CVE_IOC_LK_OPTICAL_FLOW_PYR, l), 0);
    // The 17 registers run from 0x548 to 0x588. Each gets its own value, 100 to 116, so a shifted
    // or repeated read shows up in the status words.
    for (uint32_t i = 0; i < 17; i++)
        regs_->Poke(0x548 + 4 * i, 100 + i);
    ASSERT_EQ(model_->CompleteAll(), 1);
    const uint32_t *status =
        reinterpret_cast<const uint32_t *>(Virt(As<CVE_LK_OPTICAL_FLOW_PYR_ARG_S>(l).stStatus.u64PhyAddr));
    for (uint32_t i = 0; i < 17; i++)
        EXPECT_EQ(status[i], 100 + i);

    std::vector<uint8_t> t = Valid(CVE_IOC_TOF);
    ASSERT_EQ(Run(CVE_IOC_TOF, t), 0);
    model_->SetOutputTable(CVE_TBL_TOF_OUT1, std::vector<uint32_t>(256, 0xABCD));
    ASSERT_EQ(model_->CompleteAll(), 1);
    const uint32_t *hist =
        reinterpret_cast<const uint32_t *>(Virt(As<CVE_TOF_ARG_S>(t).stDstHist.u64PhyAddr));
    // The table must fill words 256 to 511. Checking the first and last of them and the neighbour
    // on each side catches a block that is off by one entry.
    EXPECT_EQ(hist[255], 0u);
    EXPECT_EQ(hist[256], 0xABCDu);
    EXPECT_EQ(hist[511], 0xABCDu);
    EXPECT_EQ(hist[512], 0u);
}

TEST_F(CveIrqTest, ShortResultOrTableMemoryIsRefusedBeforeTheEngineRuns) {
    std::vector<uint8_t> p = Valid(CVE_IOC_HIST);
    CVE_HIST_ARG_S &a = As<CVE_HIST_ARG_S>(p);
    // The buffer is really 4096 bytes while the record claims 512. A result written in spite of
    // the short size would land in memory the test owns and disturb the 0xCC pattern.
    a.stDstMem.u64PhyAddr = Alloc(4096);
    a.stDstMem.u32Size = 512;  // smaller than the 1280 bytes of the result
    std::memset(Virt(a.stDstMem.u64PhyAddr), 0xCC, 4096);
    EXPECT_EQ(Run(CVE_IOC_HIST, p), kInvalid);
    EXPECT_EQ(model_->Pending(), 0u);
    const uint8_t *m = Virt(a.stDstMem.u64PhyAddr);
    EXPECT_EQ(std::count(m, m + 4096, 0xCC), 4096);
    EXPECT_TRUE(kmxt::LogContains("result memory of 512 bytes needs 1280"));

    std::vector<uint8_t> e = Valid(CVE_IOC_EQUALIZE_HIST);
    As<CVE_EQUALIZE_HIST_ARG_S>(e).stCtrl.stMem.u32Size = 16;  // shorter than the 256-entry table
    EXPECT_EQ(Run(CVE_IOC_EQUALIZE_HIST, e), kInvalid);
    EXPECT_EQ(model_->Pending(), 0u);
    // An empty input table shows that no table words were left in the engine by the refused call.
    EXPECT_TRUE(model_->InputTable(CVE_TBL_EQUALIZE).empty());
}

TEST_F(CveIrqTest, RunTimeIsRecordedPerOperator) {
    // Cycles are turned into time units of 666 cycles, rounded down. 665 is one short of a unit
    // and must give 0, while 666 * 25 further down must give 25.
    model_->SetCycles(665);
    std::vector<uint8_t> p = Valid(CVE_IOC_SOBEL);
    // The preset makes the expected 0 meaningful: it has to be written, not just left from
    // start-up.
    cve_context.op_time[CVE_STAT_SOBEL] = 99;
    RunAndWait(CVE_IOC_SOBEL, p);
    EXPECT_EQ(cve_context.op_time[CVE_STAT_SOBEL], 0u);
    model_->SetCycles(666 * 25);
    std::vector<uint8_t> d = Valid(CVE_IOC_DILATE);
    RunAndWait(CVE_IOC_DILATE, d);
    EXPECT_EQ(cve_context.op_time[CVE_STAT_DILATE], 25u);
    EXPECT_EQ(cve_context.op_time[CVE_STAT_ERODE], 0u);
    EXPECT_EQ(cve_context.op_invoke[CVE_STAT_SOBEL], 1u);
    EXPECT_EQ(cve_context.op_invoke[CVE_STAT_DILATE], 1u);
    EXPECT_EQ(cve_context.CostTm, 1u);  // the service clock moves 1 us per read
    EXPECT_EQ(cve_context.MCostTm, 1u);
}

TEST_F(CveIrqTest, ProcShowsBannerQueuesAndCounters) {
    std::vector<uint8_t> p = Valid(CVE_IOC_DILATE);
    RunAndWait(CVE_IOC_DILATE, p);
    // This second task stays unfinished on purpose, so that the queue table shows one busy entry
    // and the next handle is 2.
    ASSERT_EQ(Submit(), 1);
    // The top two bits must not count as time: 666000 cycles / 666 = 1000, the RunTm value
    // expected below.
    regs_->Poke(CVE_REG_RUN_CNT, 0xC0000000u | 666000u);
    const std::string text = Proc();
    const std::string head =
        "\n[CVE] KMP Version: [kmx_zubi V1.0.0 Build 20210827]\n"
        "\n-------------------------------MODULE PARAM--------------------------------------\n"
        "    max_node_num\n"
        "             512\n"
        "\n-------------------------------CVE QUEUE INFO------------------------------------\n"
        "    Wait    Busy    WaitCurId    WaitEndId    BusyCurId    BusyEndId\n"
        "       0       1            0            0            0            1\n"
        "\n--------------------------------CVE TASK INFO------------------------------------\n"
        "    Hnd    TaskFsh    LastId    TaskId    HndWrap    FshWrap\n"
        "      2          1         0         0          0          0\n"
        "\n-----------------------------------CVE RUN-TIME INFO-----------------------------\n"
        "    LastInst    CntPerSec    MaxCntPerSec    TotalIntCntLastSec    TotalIntCnt    QTCnt    STCnt\n"
        "           0            0               0                     0              1        0        0\n"
        "\n    CostTm    MCostTm    CostTmPerSec    MCostTmPerSec    TotalIntCostTm    RunTm\n"
        "         1          1               0                0                 0     1000\n"
        "\n----------------------------------CVE INVOKE INFO--------------------------------\n"
        "\n          DMA     lumaStat       Filter          CSC       FltCsc        Sobel       MagAng       "
        "Dilate\n"
        "            1            0            0            0            0            0            0         "
        "   1\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\n     STconcer       GradFg     MatchMod    UpdateMod          TOF\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("\n----------------------------------CVE OPRUNTIME INFO--------------------------------\n"),
        std::string::npos);
    model_->CompleteAll();
}

TEST_F(CveIrqTest, ProcWriteSetsTheHoldField) {
    static const uint32_t channels[] = {0x368, 0x388, 0x3A8, 0x308, 0x328, 0x348};
    for (uint32_t r : channels)
        regs_->Poke(r, 0x7);
    // An accepted write returns the length of its text, and "cve_hold=5" has 10 characters.
    EXPECT_EQ(kmxt::ProcWrite("cve", "cve_hold=5"), 10);
    // The hold value goes into bits 18 to 23 and bit 30 is set, while the other bits stay: 0x7
    // becomes 0x40140007.
    for (uint32_t r : channels)
        EXPECT_EQ(regs_->Peek(r), 0x7u | (1u << 30) | (5u << 18)) << std::hex << r;
    // Writing 0 after 5 shows that the field is replaced and not merely ORed in.
    EXPECT_EQ(kmxt::ProcWrite("cve", "cve_hold=0"), 10);
    EXPECT_EQ(regs_->Peek(0x368) & (0x3Fu << 18), 0u);

    // 64 is the first value that no longer fits the six-bit field.
    EXPECT_EQ(kmxt::ProcWrite("cve", "cve_hold=64"), -1);
    EXPECT_TRUE(kmxt::LogContains("input value Invalid !!!"));
    EXPECT_EQ(kmxt::ProcWrite("cve", "cve_hold=-1"), -1);
    // Clearing the registers here means that the bit 30 found below comes from the write that is
    // refused with -1.
    for (uint32_t r : channels)
        regs_->Poke(r, 0);
    EXPECT_EQ(kmxt::ProcWrite("cve", "hold=3"), -1);
    EXPECT_TRUE(kmxt::LogContains("pls input cve_hold=n, 0 < n < 64"));
    EXPECT_EQ(regs_->Peek(0x348), 1u << 30);  // set by every accepted copy
    EXPECT_EQ(kmxt::ProcWrite("cve", std::string(32, '1')), -1);
    EXPECT_EQ(kmxt::ProcWrite("cve", ""), -1);
    kmxt::FailCopyAt(1);
    EXPECT_EQ(kmxt::ProcWrite("cve", "cve_hold=1"), -1);
}

}  // namespace
