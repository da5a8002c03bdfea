// Command building: the line format of every operator, the common lines, the
// operator-specific programming and the plane slots.
#include "cve_payloads.h"

namespace {

using CveCmdTest = CvePayloadTest;

TEST_F(CveCmdTest, EveryOperatorBuildsItsLinesAndEnds) {
    for (const CveOpInfo &op : CveOps()) {
        SCOPED_TRACE(op.name);
        std::vector<uint8_t> p = Valid(op.cmd);
        ASSERT_EQ(p.size(), KMX_IOC_SIZE(op.cmd));
        ASSERT_EQ(Run(op.cmd, p), 0);
        const CveCommand c = LastCommand();
        ASSERT_EQ(c.lines.size(), op.lines);
        const size_t n = c.lines.size();
        EXPECT_EQ(c.lines[n - 1].desc, 0xFFC40000u);
        EXPECT_EQ(c.lines[n - 1].value, 0u);
        const size_t starts = op.double_start ? 3 : 2;
        for (size_t i = n - 1 - starts; i < n - 1; i++) {
            EXPECT_EQ(c.lines[i].reg(), 0x400u);
            EXPECT_EQ(c.lines[i].value, i == n - 1 - starts ? 0u : 1u);
        }
        // One start write too many would still satisfy the loop above, so the line ahead of the
        // start group must go to another register.
        EXPECT_NE(c.lines[n - 2 - starts].reg(), 0x400u);
        // The closing line is left out because its descriptor is the fixed word checked above and
        // does not carry the operator's tag.
        for (size_t i = 0; i + 1 < n; i++)
            EXPECT_EQ(c.lines[i].tag(), op.op) << "line " << i;
        EXPECT_EQ(c.lines[0].reg(), 0x408u);
        // Index 26 holds the same register field for every operator, so this notices a line added
        // to or dropped from the part they share. Such a change also moves the line counts in
        // CveOps.
        EXPECT_EQ(c.lines[26].reg(), 0x458u);
        EXPECT_EQ(c.lines[26].msb(), 28u);
        EXPECT_EQ(c.lines[26].lsb(), 16u);
        // Completing the task here leaves nothing outstanding, so the next pass of the loop reads
        // back its own operator's command.
        EXPECT_EQ(model_->CompleteAll(), 1);
    }
}

TEST_F(CveCmdTest, InstantIsCheckedOrForced) {
    for (const CveOpInfo &op : CveOps()) {
        SCOPED_TRACE(op.name);
        std::vector<uint8_t> p = Valid(op.cmd);
        *reinterpret_cast<uint32_t *>(p.data() + op.instant_at) = op.reads_instant ? 2 : 7;
        const uint32_t before = cve_context.Hnd;
        if (op.reads_instant) {
            EXPECT_EQ(Run(op.cmd, p), kInvalid);
            // A refused call must not use up a handle: the counter moves only when a command has
            // been queued.
            EXPECT_EQ(cve_context.Hnd, before);
        } else {
            ASSERT_EQ(Run(op.cmd, p), 0);
            const cve_cmd_queue &q = cve_context.queues[LastQueue()];
            EXPECT_EQ(q.last_instant, (u32)KMP_TRUE);
        }
        model_->CompleteAll();
    }
}

TEST_F(CveCmdTest, CommonLinesCarryPlanesStridesAndSizes) {
    std::vector<uint8_t> p = Valid(CVE_IOC_THRESH);
    CVE_THRESH_ARG_S &a = As<CVE_THRESH_ARG_S>(p);
    a.stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 4, 6, 32, 16};
    ASSERT_EQ(Run(CVE_IOC_THRESH, p), 0);
    const CveCommand c = LastCommand();
    // Addresses are programmed in units of 16 bytes, so the low four bits of a plane address never
    // reach the engine.
    EXPECT_EQ(c.Reg(0x40C), uint32_t(a.stSrcImage.u64PhyAddr[0] >> 4));
    EXPECT_EQ(c.Reg(0x42C), uint32_t(a.stDstImage.u64PhyAddr[0] >> 4));
    // Strides are in units of 16 bytes too, two slots to a word with the first in the upper half.
    // A stride of 64 gives 4, and the lower half stays 0 because a single plane uses no second
    // slot.
    EXPECT_EQ(c.Reg(0x440), (64u / 16) << 16);
    EXPECT_EQ(c.Reg(0x450), (64u / 16) << 16);
    // Cropping does not shrink the picture size: it stays 64 x 64 here, and the window goes
    // separately as start 4, 6 and size 32 x 16.
    EXPECT_EQ(c.Reg(0x45C), (64u << 16) | 64u);
    EXPECT_EQ(c.Reg(0x464), (4u << 16) | 6u);
    EXPECT_EQ(c.Reg(0x468), (32u << 16) | 16u);
    EXPECT_EQ(c.Reg(0x360), 2u);  // read channel 0
    EXPECT_EQ(c.Reg(0x300), 2u);  // write channel 0
    EXPECT_EQ(c.Reg(0x408), 8u << 24);
}

TEST_F(CveCmdTest, DmaSegmentCopy) {
    std::vector<uint8_t> p = Valid(CVE_IOC_DMA);
    CVE_DMA_ARG_S &a = As<CVE_DMA_ARG_S>(p);
    a.stSrcDATA = Data(128, 64);
    a.stDstDATA = Data(128, 64);
    a.stCtrl.enMode = 1;
    a.stCtrl.stCrop = CVE_CROP_INFO_S{KMP_TRUE, 0, 0, 100, 10};
    a.stCtrl.u8HorSegSize = 8;
    a.stCtrl.u8ElemSize = 2;
    a.stCtrl.u8VerSegRows = 3;
    ASSERT_EQ(Run(CVE_IOC_DMA, p), 0);
    const CveCommand c = LastCommand();
    // The 100 bytes of a window line hold 12 whole segments of 8, and 2 bytes are kept of each,
    // giving 12 x 2 = 24. Of the 10 lines every third is taken, starting with the first, which
    // rounds up to 4.
    EXPECT_EQ(c.Reg(0x460) >> 16, 24u);    // destination width
    EXPECT_EQ(c.Reg(0x460) & 0x3FFF, 4u);  // destination height
    // This follows the 24 bytes actually written, rounded up to 32 and divided by 16, and not the
    // 128 byte stride of the destination.
    EXPECT_EQ(c.Reg(0x450) >> 16, 2u);     // destination stride field
    // The source width is cut to whole segments: 12 x 8 = 96, so the last 4 bytes of the 100 are
    // not read.
    EXPECT_EQ((c.Reg(0x478) >> 16) & 0x3FFF, 96u);
    // Row step, segment size and element size are packed from the low byte upwards: 3, 8 and 2.
    EXPECT_EQ(c.Reg(0x46C), (1u << 28) | 3u | (8u << 8) | (2u << 16));
    EXPECT_EQ(c.Reg(0x360), 0u);
}

TEST_F(CveCmdTest, DmaValueModes) {
    for (uint32_t mode : {2u, 3u, 4u}) {
        std::vector<uint8_t> p = Valid(CVE_IOC_DMA);
        CVE_DMA_ARG_S &a = As<CVE_DMA_ARG_S>(p);
        a.stCtrl.enMode = mode;
        a.stCtrl.u64Val = 0x1122334455667788ull;
        ASSERT_EQ(Run(CVE_IOC_DMA, p), 0);
        const CveCommand c = LastCommand();
        // Modes 2 and 3 split the 64-bit value into its low word here and its high word in the
        // next register. Mode 4 takes no value, so both words must be 0 even though the payload
        // still carries one.
        EXPECT_EQ(c.Reg(0x470), mode == 4 ? 0u : 0x55667788u) << mode;
        EXPECT_EQ(c.Reg(0x474), mode == 4 ? 0u : 0x11223344u) << mode;
        EXPECT_EQ(c.Reg(0x360), 4u);
        model_->CompleteAll();
    }
}

TEST_F(CveCmdTest, LumaPartsUseTheirRectangles) {
    std::vector<uint8_t> p = Valid(CVE_IOC_LUMA_STAT);
    CVE_LUMA_STAT_ARG_S &a = As<CVE_LUMA_STAT_ARG_S>(p);
    // Each rectangle becomes a command of its own, but all three belong to one task, so a single
    // completion covers them. That is why the commands are taken from the finished task:
    // LastCommand would return just the third.
    a.stCtrl.u8MaxLumaRect = 3;
    for (int i = 0; i < 3; i++)
        a.astCveLumaRect[i] = CVE_LUMA_RECT_S{uint16_t(8 * i), 2, 10, 12};
    ASSERT_EQ(Run(CVE_IOC_LUMA_STAT, p), 0);
    ASSERT_EQ(model_->CompleteAll(), 1);
    const CveTask &t = model_->Done()[0];
    ASSERT_EQ(t.commands.size(), 3u);
    for (int i = 0; i < 3; i++) {
        const CveCommand &c = t.commands[i];
        EXPECT_EQ(c.Reg(0x464), (uint32_t(8 * i) << 16) | 2u);
        EXPECT_EQ(c.Reg(0x468), (10u << 16) | 12u);
        // The width covers the results of all rectangles, 3 x 4 = 12 bytes, and is the same in
        // each command. The stride below rounds it up to 16 bytes, which is 1 unit.
        EXPECT_EQ(c.Reg(0x460) >> 16, 12u);
        EXPECT_EQ(c.Reg(0x450) >> 16, 1u);  // 16 bytes
        // The low byte is the number of rectangles and the next byte the index of this one: 0x003,
        // 0x103, 0x203.
        EXPECT_EQ(c.Reg(0x478), 0x0003u + 0x100u * i);
    }
}

TEST_F(CveCmdTest, HistogramWeightAndThresholdBytes) {
    std::vector<uint8_t> p = Valid(CVE_IOC_HIST);
    CVE_HIST_ARG_S &h = As<CVE_HIST_ARG_S>(p);
    h.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    ASSERT_EQ(Run(CVE_IOC_HIST, p), 0);
    // The weight is 2^32 divided by the number of pixels, rounded down: 4294967296 / 307200 is a
    // little over 13981.
    EXPECT_EQ(LastCommand().Reg(0x4D0), 13981u);

    std::vector<uint8_t> t = Valid(CVE_IOC_THRESH);
    CVE_THRESH_ARG_S &a = As<CVE_THRESH_ARG_S>(t);
    a.stCtrl.u8LowThr = 10;
    a.stCtrl.u8HighThr = 200;
    a.stCtrl.au8Param[0] = 1;
    a.stCtrl.au8Param[1] = 2;
    a.stCtrl.au8Param[2] = 3;
    ASSERT_EQ(Run(CVE_IOC_THRESH, t), 0);
    // The histogram command has not been completed, so two commands are outstanding. LastQueue
    // looks at the waiting queue first, which is where the second one went.
    const CveCommand c = LastCommand();
    // From the top byte down: low threshold 10 (0x0A), high threshold 200 (0xC8), then the first
    // two output values. The third does not fit and goes to bits 16 to 23 of 0x4BC.
    EXPECT_EQ(c.Reg(0x4C0), 0x0AC80102u);
    EXPECT_EQ((c.Reg(0x4BC) >> 16) & 0xFF, 3u);
}

TEST_F(CveCmdTest, AluSelectorsAndWeights) {
    std::vector<uint8_t> p = Valid(CVE_IOC_ADD);
    CVE_ALU_ADD_ARG_S &a = As<CVE_ALU_ADD_ARG_S>(p);
    a.stCtrl.u0q16X = 0x4000;
    a.stCtrl.u0q16Y = 0xC000;
    ASSERT_EQ(Run(CVE_IOC_ADD, p), 0);
    CveCommand c = LastCommand();
    // Y takes the upper half and X the lower. The two weights differ so that swapping them would
    // show.
    EXPECT_EQ(c.Reg(0x4C8), 0xC0004000u);
    EXPECT_EQ((c.Reg(0x4C4) >> 16) & 7, 4u);
    EXPECT_EQ(cve_context.queues[LastQueue()].cmd_descs[0].sub_op, 3u);
    model_->CompleteAll();

    // The selector given to the engine and the sub_op kept by the driver are numbered differently:
    // AND is 3 in one and 0 in the other. XOR alone has the same number in both, so it cannot
    // reveal a mix-up.
    struct {
        unsigned cmd;
        uint32_t sel, sub_op;
    } logic[] = {{CVE_IOC_AND, 3, 0}, {CVE_IOC_OR, 1, 1}, {CVE_IOC_XOR, 2, 2}};
    for (auto &l : logic) {
        std::vector<uint8_t> q = Valid(l.cmd);
        ASSERT_EQ(Run(l.cmd, q), 0);
        EXPECT_EQ((LastCommand().Reg(0x4C4) >> 16) & 7, l.sel);
        EXPECT_EQ(cve_context.queues[LastQueue()].cmd_descs[0].sub_op, l.sub_op);
        // Draining after each operator keeps the next one at index 0 of cmd_descs, which is the
        // entry the checks read.
        model_->CompleteAll();
    }
}

TEST_F(CveCmdTest, LogicOperatorsReadOnlyTheirOwnWindow) {
    for (unsigned cmd : {CVE_IOC_AND, CVE_IOC_OR, CVE_IOC_XOR}) {
        std::vector<uint8_t> clean = Valid(cmd);
        ASSERT_EQ(Run(cmd, clean), 0);
        const CveCommand a = LastCommand();
        model_->CompleteAll();
        // The copy keeps the image addresses of the first run, so the two commands can differ only
        // through the control blocks overwritten below.
        std::vector<uint8_t> noisy = clean;
        CVE_ALU_LOGIC_ARG_S &n = As<CVE_ALU_LOGIC_ARG_S>(noisy);
        CVE_ALU_LOGIC_CTRL_S garbage;
        std::memset(&garbage, 0xA5, sizeof(garbage));
        // The crop flag is set to a proper KMP_TRUE so that a block read by mistake would count as
        // an enabled window full of 0xA5 and change the result.
        garbage.stCrop.bEnable = KMP_TRUE;
        CVE_ALU_LOGIC_CTRL_S *slots[] = {&n.stAndCtrl, &n.stOrCtrl, &n.stXorCtrl};
        const int own = cmd == CVE_IOC_AND ? 0 : cmd == CVE_IOC_OR ? 1 : 2;
        for (int i = 0; i < 3; i++)
            if (i != own)
                *slots[i] = garbage;
        ASSERT_EQ(Run(cmd, noisy), 0);
        EXPECT_EQ(LastCommand().regs, a.regs);
        model_->CompleteAll();
    }
}

TEST_F(CveCmdTest, IntegralStridesByOutput) {
    for (uint32_t out : {0u, 1u, 2u}) {
        std::vector<uint8_t> p = Valid(CVE_IOC_INTEG);
        CVE_INTEG_ARG_S &a = As<CVE_INTEG_ARG_S>(p);
        a.stCtrl.enOutCtrl = out;
        a.stDstImage = Img(out == 1 ? CVE_IMAGE_TYPE_U32C1 : CVE_IMAGE_TYPE_U64C1, 64, 64);
        ASSERT_EQ(Run(CVE_IOC_INTEG, p), 0);
        const uint32_t w = LastCommand().Reg(0x450);
        // Output 1 writes one 32-bit picture: 64 x 4 / 16 = 16 units and no second slot. Outputs 0
        // and 2 write 64-bit elements, 64 x 8 / 16 = 32, and fill both stride fields.
        EXPECT_EQ(w >> 16, out == 1 ? 16u : 32u);
        EXPECT_EQ(w & 0x1FFF, out == 1 ? 0u : 32u);
        model_->CompleteAll();
    }
}

TEST_F(CveCmdTest, GmmModelStride) {
    std::vector<uint8_t> p = Valid(CVE_IOC_GMM);
    CVE_GMM_ARG_S &a = As<CVE_GMM_ARG_S>(p);
    a.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    a.stFactor = Img(CVE_IMAGE_TYPE_U16C1, 640, 480);
    a.stFg = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    a.stBg = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    a.stCtrl.u8ModelNum = 3;
    // A model line for 640 pixels with 3 models takes 12160 bytes, 19 per pixel. The same stride
    // must appear in the operator's own register, as 12160 / 16 = 760, and in both slots that
    // point at the model, which is read and written back.
    a.stModel = MemInfo(12160 * 480);
    ASSERT_EQ(Run(CVE_IOC_GMM, p), 0);
    const CveCommand c = LastCommand();
    EXPECT_EQ(c.Reg(0x51C) & 0xFFF, 760u);
    EXPECT_EQ((c.Reg(0x444) >> 16) * 16, 12160u);  // source slot 2: the model
    EXPECT_EQ((c.Reg(0x454) >> 16) * 16, 12160u);  // destination slot 2: the model again
}

TEST_F(CveCmdTest, BackgroundModelScale) {
    std::vector<uint8_t> p = Valid(CVE_IOC_MATCH_BG_MODEL);
    CVE_MATCH_BG_MODEL_ARG_S &m = As<CVE_MATCH_BG_MODEL_ARG_S>(p);
    m.stCurImg = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    m.stPreImg = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    m.stFg = Img(CVE_IMAGE_TYPE_U8C1, 160, 120);
    // Mode 2 divides both sides by 4, so 640 x 480 becomes 160 x 120. The model keeps 16 bytes per
    // scaled pixel: 160 x 16 = 2560 per line.
    m.stCtrl.enDownScaleMode = 2;
    m.stBgModel = MemInfo(2560 * 120);
    ASSERT_EQ(Run(CVE_IOC_MATCH_BG_MODEL, p), 0);
    CveCommand c = LastCommand();
    EXPECT_EQ(((c.Reg(0x458) >> 16) & 0x1FFF) * 16, 2560u);  // slot 4: the model
    EXPECT_EQ(c.Reg(0x360), 2u);
    EXPECT_EQ(c.Reg(0x380), 2u);
    model_->CompleteAll();

    std::vector<uint8_t> u = Valid(CVE_IOC_UPDATE_BG_MODEL);
    CVE_UPDATE_BG_MODEL_ARG_S &up = As<CVE_UPDATE_BG_MODEL_ARG_S>(u);
    up.stCurImg = Img(CVE_IMAGE_TYPE_U8C1, 640, 480);
    // Mode 1 halves the sides instead, giving 320 x 240 and model lines of 320 x 16 = 5120 bytes.
    // The update has no foreground image to take the scaled size from, yet it must still be
    // programmed.
    up.stCtrl.enDownScaleMode = 1;
    up.stBgModel1 = MemInfo(5120 * 240);
    up.stBgModel2 = MemInfo(5120 * 240);
    ASSERT_EQ(Run(CVE_IOC_UPDATE_BG_MODEL, u), 0);
    c = LastCommand();
    EXPECT_EQ(c.Reg(0x460), (320u << 16) | 240u);
    EXPECT_EQ(c.Reg(0x360), 1u);
}

TEST_F(CveCmdTest, PlaneSlotsRunOut) {
    // CCL needs a destination slot for the blob after its planes.
    std::vector<uint8_t> p = Valid(CVE_IOC_LK_OPTICAL_FLOW_PYR);
    // A semi-planar image has a luma and a chroma plane, so this level asks for one slot more than
    // a single-plane one and the build fails with kFull.
    As<CVE_LK_OPTICAL_FLOW_PYR_ARG_S>(p).astSrcNextPyr[3].enType = CVE_IMAGE_TYPE_YUV420SP;
    EXPECT_EQ(Run(CVE_IOC_LK_OPTICAL_FLOW_PYR, p), kFull);

    // Three planes of a frame difference leave no slot for the model.
    std::vector<uint8_t> m = Valid(CVE_IOC_MATCH_BG_MODEL);
    CVE_MATCH_BG_MODEL_ARG_S &mb = As<CVE_MATCH_BG_MODEL_ARG_S>(m);
    mb.stCtrl.enOutputMode = 3;
    mb.stBg = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
    mb.stCurDiffBg = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
    mb.stFrmDiff = Img(CVE_IMAGE_TYPE_U8C3_PLANAR, 64, 64);
    // Running out of slots is found while the command is being built. The handle counter must
    // still be unchanged afterwards.
    const uint32_t before = cve_context.Hnd;
    EXPECT_EQ(Run(CVE_IOC_MATCH_BG_MODEL, m), kFull);
    EXPECT_EQ(cve_context.Hnd, before);
    // With one plane instead of three the same payload fits, which shows that the plane count
    // alone caused the refusal.
    mb.stFrmDiff = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
    ASSERT_EQ(Run(CVE_IOC_MATCH_BG_MODEL, m), 0);
    model_->CompleteAll();

    std::vector<uint8_t> b = Valid(CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR);
    CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S &bl = As<CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S>(b);
    ASSERT_EQ(Run(CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR, b), 0);
    EXPECT_EQ(LastCommand().Reg(0x430), 0u);  // one destination slot
    model_->CompleteAll();
    // Destination addresses start at 0x42C, one register per slot, and level i takes slot i. With
    // three levels the last is at 0x42C + 4 x 3 = 0x438, and slot 4 stays empty.
    bl.stCtrl.u8MaxLevel = 3;
    for (uint32_t i = 1; i < 4; i++)
        bl.astDstPyr[i] = Img(CVE_IMAGE_TYPE_U8C1, 64 >> i, 64 >> i);
    ASSERT_EQ(Run(CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR, b), 0);
    EXPECT_EQ(LastCommand().Reg(0x438), uint32_t(bl.astDstPyr[3].u64PhyAddr[0] >> 4));
    EXPECT_EQ(LastCommand().Reg(0x43C), 0u);
    model_->CompleteAll();

    std::vector<uint8_t> k = Valid(CVE_IOC_ST_CANDI_CORNER);
    ASSERT_EQ(Run(CVE_IOC_ST_CANDI_CORNER, k), 0);
    const CveCommand c = LastCommand();
    const CVE_ST_CANDI_CORNER_ARG_S &ka = As<CVE_ST_CANDI_CORNER_ARG_S>(k);
    // The slots are not filled without gaps here: label, work memory, an empty slot 2, then the
    // corner image and the point list. An operator that packed them together would send the last
    // two to the wrong registers.
    EXPECT_EQ(c.Reg(0x42C), uint32_t(ka.stLabel.u64PhyAddr[0] >> 4));
    EXPECT_EQ(c.Reg(0x430), uint32_t(ka.stCtrl.stMem.u64PhyAddr >> 4));
    EXPECT_EQ(c.Reg(0x434), 0u);
    EXPECT_EQ(c.Reg(0x438), uint32_t(ka.stCandiCorner.u64PhyAddr[0] >> 4));
    EXPECT_EQ(c.Reg(0x43C), uint32_t(ka.stCandiCornerPoint.u64PhyAddr >> 4));
    EXPECT_EQ(c.Reg(0x454) & 0x1FFF, 64u * 2 / 16);          // the corner image, 16-bit
    EXPECT_EQ((c.Reg(0x458) >> 16) & 0x1FFF, 64u * 4 / 16);  // the point list
}

TEST_F(CveCmdTest, MasksGoRowWiseAndColumnWise) {
    std::vector<uint8_t> p = Valid(CVE_IOC_SOBEL);
    CVE_SOBEL_ARG_S &a = As<CVE_SOBEL_ARG_S>(p);
    for (int i = 0; i < 25; i++)
        a.stCtrl.as8Mask[i] = static_cast<int8_t>(i - 12);
    ASSERT_EQ(Run(CVE_IOC_SOBEL, p), 0);
    const CveCommand c = LastCommand();
    // Coefficients are packed four to a word, lowest byte first. Number 24 is alone in the seventh
    // word and is masked to the 6 bits that are compared.
    auto byte = [&](uint32_t base, int i) {
        return i == 24 ? c.Reg(base + 24) & 0x3F : (c.Reg(base + 4 * (i / 4)) >> (8 * (i % 4))) & 0xFF;
    };
    for (int i = 0; i < 25; i++) {
        const uint8_t row = static_cast<uint8_t>(a.stCtrl.as8Mask[i]);
        // This index transposes the 5 x 5 mask. For i = 7 it gives 2 x 5 + 1 = 11, so the row copy
        // holds -5 and the column copy -1, or 0x3B and 0x3F once the top two bits are dropped.
        const uint8_t col = static_cast<uint8_t>(a.stCtrl.as8Mask[(i % 5) * 5 + i / 5]);
        // Top bits of every fourth byte and of byte 24 are not written.
        const uint8_t keep = (i % 4 == 3 || i == 24) ? 0x3F : 0xFF;
        EXPECT_EQ(byte(0x5D4, i), uint32_t(row & keep)) << i;
        EXPECT_EQ(byte(0x5F0, i), uint32_t(col & keep)) << i;
    }
}

TEST_F(CveCmdTest, CscFoldsTheExtendedTypes) {
    std::vector<uint8_t> p = Valid(CVE_IOC_CSC);
    CVE_CSC_ARG_S &a = As<CVE_CSC_ARG_S>(p);
    // The extended type is replaced by the plain one before the command is built, and the payload
    // copied back to the caller shows the replacement as well.
    a.stSrcImage.enType = CVE_IMAGE_TYPE_YUV420SP_EXT;
    ASSERT_EQ(Run(CVE_IOC_CSC, p), 0);
    EXPECT_EQ(a.stSrcImage.enType, (u32)CVE_IMAGE_TYPE_YUV420SP);  // read back by the caller
    const CveCommand c = LastCommand();
    EXPECT_EQ((c.Reg(0x408) >> 16) & 0x1F, 2u);
    EXPECT_EQ(c.Reg(0x408) & 0x10, 0x10u);
    EXPECT_EQ(c.Reg(0x360), 1u);
    EXPECT_EQ(c.Reg(0x380), 1u);
    EXPECT_EQ(c.Reg(0x300), 2u);
    EXPECT_EQ(c.Reg(0x5C0), (256u << 22) | (256u << 11) | 256u);
    EXPECT_EQ(c.Reg(0x5B8), 0x380u << 10);
}

TEST_F(CveCmdTest, TofFixedWordsAndHistogramWindow) {
    std::vector<uint8_t> p = Valid(CVE_IOC_TOF);
    CVE_TOF_ARG_S &a = As<CVE_TOF_ARG_S>(p);
    // With the control block cleared, the two words at 0x630 and 0x640 cannot come from the
    // payload, so the driver must supply them itself.
    std::memset(&a.stCtrl, 0, sizeof(a.stCtrl));
    a.stCtrl.u16HistXstart = 3;
    a.stCtrl.u16HistYstart = 4;
    a.stCtrl.u16HistXend = 60;
    a.stCtrl.u16HistYend = 50;
    ASSERT_EQ(Run(CVE_IOC_TOF, p), 0);
    const CveCommand c = LastCommand();
    EXPECT_EQ(c.Reg(0x630), 0x000102u);
    EXPECT_EQ(c.Reg(0x640), 0x020100u);
    // Start and end of the window are programmed as given, x in the upper half and y in the lower.
    // The end is not turned into a width and height.
    EXPECT_EQ(c.Reg(0x60C), (3u << 16) | 4u);
    EXPECT_EQ(c.Reg(0x610), (60u << 16) | 50u);  // both ends reach the engine
    ASSERT_EQ(model_->CompleteAll(), 1);
    EXPECT_EQ(model_->InputTable(CVE_TBL_TOF_IN).size(), 256u);
}

TEST_F(CveCmdTest, MagnitudeAngleSlotsByOutput) {
    std::vector<uint8_t> p = Valid(CVE_IOC_MAG_AND_ANG);
    ASSERT_EQ(Run(CVE_IOC_MAG_AND_ANG, p), 0);
    EXPECT_EQ(LastCommand().Reg(0x430), 0u);
    model_->CompleteAll();
    CVE_MAG_AND_ANG_ARG_S &a = As<CVE_MAG_AND_ANG_ARG_S>(p);
    // With this output the angle picture takes destination slot 1, which the run before left at 0.
    // Its stride is half the image's, rounded up: 64 / 16 = 4 units become 2.
    a.stCtrl.enOutCtrl = 1;
    a.stDstAng = Img(CVE_IMAGE_TYPE_U8C1, 64, 64);
    ASSERT_EQ(Run(CVE_IOC_MAG_AND_ANG, p), 0);
    const CveCommand c = LastCommand();
    EXPECT_EQ(c.Reg(0x430), uint32_t(a.stDstAng.u64PhyAddr[0] >> 4));
    EXPECT_EQ(c.Reg(0x450) & 0x1FFF, (64u / 16 + 1) / 2);
}

TEST_F(CveCmdTest, MapLoadsItsTableByMode) {
    std::vector<uint8_t> p = Valid(CVE_IOC_MAP);
    CVE_MAP_ARG_S &a = As<CVE_MAP_ARG_S>(p);
    int16_t *table = reinterpret_cast<int16_t *>(Virt(a.stMap.u64PhyAddr));
    // Negative entries show whether the 16-bit values are sign-extended on loading: entry 5 must
    // arrive as 0xFFFFFFFB, not 0x0000FFFB.
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<int16_t>(-i);
    a.stCtrl.enMode = 1;
    a.stDstImage = Img(CVE_IMAGE_TYPE_S16C1, 64, 64);
    ASSERT_EQ(Run(CVE_IOC_MAP, p), 0);
    EXPECT_EQ((LastCommand().Reg(0x4F0) >> 24) & 3, 1u);
    ASSERT_EQ(model_->CompleteAll(), 1);
    const std::vector<uint32_t> t = model_->InputTable(CVE_TBL_MAP);
    ASSERT_EQ(t.size(), 256u);
    EXPECT_EQ(t[5], uint32_t(-5));
}

}  // namespace
