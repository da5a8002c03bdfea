// DDR FIFO registry, programming, stop waits, resets and the interrupt shim.
#include "aud_fixture.h"

namespace {

// Fixture for the tests below. Most of them register FIFOs on bare runtime records and skip the
// stream layer, so each such test hands its FIFOs back itself before it ends.
class AudioFifoTest : public AudioDrvTest {
protected:
    // A bare runtime record, as the registry sees it.
    cvx_runtime Runtime(uint32_t direction) {
        // Value initialisation zeroes every other field, so a record starts with a toddr_index of
        // 0 until a registration sets it.
        cvx_runtime rt{};
        rt.direction = direction;
        return rt;
    }
    // Returns bits lo to hi of a modelled register, both ends included, shifted down to bit 0.
    // Field(reg, 12, 23) has a width of 12 and a mask of 0xFFF.
    uint32_t Field(uint32_t phys, int lo, int hi) {
        uint32_t v = model_->Reg(phys);
        uint32_t width = static_cast<uint32_t>(hi - lo + 1);
        // A full 32-bit field needs its own mask, because shifting a 32-bit 1 by 32 is undefined
        // in C++.
        return (v >> lo) & (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1);
    }
};

TEST_F(AudioFifoTest, SixCaptureRegistrationsGetFifosAToEThenFail) {
    cvx_runtime rts[6];
    const char *names[] = {"toddr_a", "toddr_b", "toddr_c", "toddr_d", "toddr_e"};
    for (uint32_t i = 0; i < 5; i++) {
        rts[i] = Runtime(AUD_CAPTURE);
        auto *to = static_cast<toddr *>(register_fifo_ddr(&rts[i], AUD_CAPTURE, 7));
        ASSERT_NE(to, nullptr) << i;
        EXPECT_EQ(to->fifo_id, i);
        EXPECT_EQ(rts[i].toddr_index, i);
        EXPECT_EQ(to->reg_base, ddr_info[AUD_CAPTURE][i].base);
        EXPECT_EQ(to->src, 7u);
        EXPECT_STREQ(ddr_get_toddr_name_by_idx(i), names[i]);
        EXPECT_TRUE(kmxt::LogContains("request toddr index:" + std::to_string(i)));
    }
    // With all five FIFOs held, a sixth request must fail with null and not share or steal one.
    rts[5] = Runtime(AUD_CAPTURE);
    EXPECT_EQ(register_fifo_ddr(&rts[5], AUD_CAPTURE, 0), nullptr);
    // A freed FIFO is handed out again, and only that one.
    unregister_ddr_fifo(&rts[2]);
    auto *again = static_cast<toddr *>(register_fifo_ddr(&rts[5], AUD_CAPTURE, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fifo_id, 2u);
    // rts[2] gave its FIFO back above, and FIFO 2 now belongs to rts[5], which this loop releases
    // last.
    for (uint32_t i = 0; i < 6; i++)
        if (i != 2)
            unregister_ddr_fifo(&rts[i]);
}

TEST_F(AudioFifoTest, PlaybackRegistryKeepsTheTdmOutputAndInterrupts) {
    cvx_runtime rts[6];
    // Only the first two playback FIFOs carry an interrupt number; -1 marks the others as having
    // none.
    const int irqs[] = {kFrddrAIrq, kFrddrBIrq, -1, -1, -1};
    for (uint32_t i = 0; i < 5; i++) {
        rts[i] = Runtime(AUD_PLAYBACK);
        // i % 2 makes FIFOs 0, 2 and 4 feed TDM 0 and FIFOs 1 and 3 feed TDM 1. The lookups below
        // therefore meet a source with several matches, where the lowest index wins, and a source,
        // 2, with none.
        auto *fr = static_cast<frddr *>(register_fifo_ddr(&rts[i], AUD_PLAYBACK, i % 2));
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(cvx_frddr_get_fifo_id(fr), i);
        EXPECT_EQ(fr->irq, irqs[i]);
        EXPECT_EQ(fr->fifo_depth, i < 2 ? 512u : 256u);
        EXPECT_EQ(fr->reg_base, ddr_info[AUD_PLAYBACK][i].base);
    }
    rts[5] = Runtime(AUD_PLAYBACK);
    EXPECT_EQ(register_fifo_ddr(&rts[5], AUD_PLAYBACK, 0), nullptr);
    EXPECT_EQ(fetch_frddr_by_src(1)->fifo_id, 1u);  // the first in use feeding TDM 1
    EXPECT_EQ(fetch_frddr_by_src(2), nullptr);
    for (uint32_t i = 0; i < 5; i++)
        unregister_ddr_fifo(&rts[i]);
    // A released FIFO must drop out of the lookup by source, or a caller would get one that no
    // stream owns.
    EXPECT_EQ(fetch_frddr_by_src(0), nullptr);
}

TEST_F(AudioFifoTest, InterruptNumbersByFifoIndex) {
    EXPECT_EQ(toddrindex_to_irq(0), kToddrAIrq);
    EXPECT_EQ(toddrindex_to_irq(1), kToddrBIrq);
    EXPECT_EQ(toddrindex_to_irq(2), -1);
    // The call with index 2 has already failed, so the log is emptied to tie the messages below to
    // index 4.
    kmxt::ClearLog();
    EXPECT_EQ(toddrindex_to_irq(4), -1);
    EXPECT_TRUE(kmxt::LogContains("toddrindex_to_irq [Line]"));
    EXPECT_TRUE(kmxt::LogContains("no support toddr index:4"));
    EXPECT_EQ(fddrindex_to_irq(1), kFrddrBIrq);
    EXPECT_EQ(fddrindex_to_irq(4), kFrddrAIrq);  // anything but 1 to 3 is FIFO a
    kmxt::ClearLog();
    EXPECT_EQ(fddrindex_to_irq(2), -1);
    EXPECT_TRUE(kmxt::LogContains("no support fddr index:2"));
}

TEST_F(AudioFifoTest, CapturePeriodSetUpOfAStereo16BitStream) {
    cvx_runtime *rt = OpenStream(0, AUDIO_PCM_CAPTURE);
    ASSERT_NE(rt, nullptr);
    toddr *to = cvx_runtime_toddr(rt);
    ASSERT_NE(to, nullptr);
    uint32_t base = to->reg_base;
    // P = 2 bytes x 256 frames x 2 channels = 1024; threshold min(P, 512) / 2.
    EXPECT_EQ(to->threshold, 256u);
    // The threshold is stored in units of 8 bytes, less one: 256 / 8 - 1 = 31.
    EXPECT_EQ(Field(base + DDR_CTRL1, 12, 23), 256u / 8 - 1);
    EXPECT_EQ(Field(base + DDR_CTRL1, 9, 9), 1u);
    // The interrupt interval is also counted in 8-byte units, but without the minus one: a period
    // of 1024 bytes gives 1024 / 8 = 128.
    EXPECT_EQ(model_->Reg(base + DDR_INT_ADDR), 128u);
    EXPECT_EQ(Field(base + DDR_CTRL0, 16, 23), 0x04u);
    EXPECT_EQ(Field(base + DDR_CTRL0, 0, 0), 1u);
    EXPECT_EQ(model_->Reg(base + DDR_START_ADDR), rt->dma_phys);
    // The finish address is that of the last 8-byte unit inside the 4096-byte buffer, not the
    // first address after it. That buffer holds four periods of 1024 bytes.
    EXPECT_EQ(model_->Reg(base + DDR_FINISH_ADDR), rt->dma_phys + 4096 - 8);
    EXPECT_EQ(model_->Reg(base + DDR_INIT_ADDR), rt->dma_phys);
    // Format: lsb 16, msb 31, type 0, bit 27.
    EXPECT_EQ(Field(base + DDR_CTRL0, 3, 7), 16u);
    EXPECT_EQ(Field(base + DDR_CTRL0, 8, 12), 31u);
    EXPECT_EQ(Field(base + DDR_CTRL0, 13, 15), 0u);
    EXPECT_EQ(Field(base + DDR_CTRL0, 27, 27), 1u);
    // Disabling must clear the whole interrupt field in bits 16 to 23, which held 0x04 above.
    cvx_disable_toddr_interrupt(to);
    EXPECT_EQ(Field(base + DDR_CTRL0, 16, 23), 0u);
}

TEST_F(AudioFifoTest, PlaybackSetUpOf24BitSamples) {
    StreamConfig cfg;
    // A 24-bit sample occupies 4 bytes in memory, so the type is the same 4 that 32-bit samples
    // use, while msb 23 marks where the sample really ends.
    cfg.bits = 24;
    cvx_runtime *rt = OpenStream(1, 0, cfg);
    ASSERT_NE(rt, nullptr);
    frddr *fr = cvx_runtime_frddr(rt);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->type, 4u);
    EXPECT_EQ(fr->msb, 23u);
    // P = 4 x 256 x 2 = 2048 bytes: threshold min(512, P) / 2 = 256.
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL1, 16, 23), 256u / 8 - 1);
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL1, 24, 31), 256u / 8 - 1);
    // The period of 2048 bytes in 8-byte units: 2048 / 8 = 256.
    EXPECT_EQ(model_->Reg(fr->reg_base + DDR_INT_ADDR), 256u);
    // Destination TDM 1, two channels, destination enabled.
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL2, 0, 2), 1u);
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL2, 4, 4), 1u);
    // The channel count is held less one, so two channels read back as 1.
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL2, 24, 31), 1u);
}

TEST_F(AudioFifoTest, PlaybackTypeByBitDepth) {
    struct Case {
        // The last two rows are unsupported depths. They fall back to type 0, which is also the
        // proper answer for 8 bits.
        uint32_t bits, type;
    } cases[] = {{8, 0}, {16, 2}, {24, 4}, {32, 4}, {12, 0}, {0, 0}};
    for (const auto &c : cases) {
        kmxt::ClearLog();
        EXPECT_EQ(tdmout_get_frddr_type(c.bits), c.type) << c.bits;
        // Since the return value cannot tell 8 bits from a rejected depth, the log line is what
        // separates them. It must appear for 12 and 0 and stay absent for the four supported
        // depths.
        bool valid = c.bits == 8 || c.bits == 16 || c.bits == 24 || c.bits == 32;
        EXPECT_EQ(kmxt::LogContains("invalid bit_depth: " + std::to_string(c.bits)), !valid);
    }
}

TEST_F(AudioFifoTest, ThresholdsBelowTheBurstAreRaised) {
    cvx_runtime rt = Runtime(AUD_CAPTURE);
    auto *to = static_cast<toddr *>(register_fifo_ddr(&rt, AUD_CAPTURE, 0));
    kmxt::ClearLog();
    cvx_toddr_set_fifos(to, 4);
    EXPECT_TRUE(kmxt::LogContains("cvx_toddr_set_fifos, please check threshold:4 less than burst"));
    EXPECT_EQ(to->threshold, 8u);
    // The raised value 8 encodes as 8 / 8 - 1 = 0. Left at 4, the integer division would give 0 -
    // 1, which wraps and fills the field with ones.
    EXPECT_EQ(Field(to->reg_base + DDR_CTRL1, 12, 23), 0u);

    cvx_runtime prt = Runtime(AUD_PLAYBACK);
    auto *fr = static_cast<frddr *>(register_fifo_ddr(&prt, AUD_PLAYBACK, 0));
    kmxt::ClearLog();
    cvx_frddr_set_fifos(fr, 0, 2);
    EXPECT_TRUE(kmxt::LogContains("please check depth:0 less than burst"));
    EXPECT_TRUE(kmxt::LogContains("please check threshold:2 less than burst"));
    // One read covers both 8-bit fields, depth and threshold. Each was raised to 8 and so encodes
    // as 0.
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL1, 16, 31), 0u);
    unregister_ddr_fifo(&rt);
    unregister_ddr_fifo(&prt);
}

TEST_F(AudioFifoTest, SourceTableSelectsTheHardwareValue) {
    // Each row ties a source id to its name and to the number the selector field takes. The two
    // numberings drift apart: tdmin_d is id 3 but selects 18, and spdifin is id 4 but selects 3. A
    // source can have a name and still not be selectable, and ids from 21 up have no name either.
    struct Case {
        uint32_t id;
        const char *name;
        int value;  // -1: not selectable here
    } cases[] = {
        {0, "tdmin_a", 0},        {1, "tdmin_b", 1},        {2, "tdmin_c", 2},
        {3, "tdmin_d", 18},       {4, "spdifin", 3},        {5, "pdmin", 4},
        {6, "fratv", 5},          {7, "tdmin_lb", 6},       {8, "loopback_a", 7},
        {9, "frhdmirx", 8},       {10, "loopback_b", 9},    {11, "spdifin_lb", -1},
        {12, "earc_rx_dmac", -1}, {13, "frhdmirx_pao", 12}, {14, "resample_a", 13},
        {15, "resample_b", 14},   {16, "vad", 15},          {17, "tdmin_vad", -1},
        {18, "pdmin_b", 16},      {19, "tdminb_lb", 17},    {20, "tdmin_vad_toddr", -1},
        {21, nullptr, -1},        {100, nullptr, -1},
    };
    cvx_runtime rt = Runtime(AUD_CAPTURE);
    register_fifo_ddr(&rt, AUD_CAPTURE, 0);
    // Overwriting the record without unregistering leaves FIFO a taken, so the next registration
    // has to get FIFO b. Working on FIFO b shows whether the selector goes to the FIFO's own block
    // or to a fixed one.
    rt = Runtime(AUD_CAPTURE);
    auto *to = static_cast<toddr *>(register_fifo_ddr(&rt, AUD_CAPTURE, 0));  // FIFO b
    ASSERT_EQ(to->fifo_id, 1u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        if (c.name)
            EXPECT_STREQ(toddr_src2str(c.id), c.name);
        else
            EXPECT_EQ(toddr_src2str(c.id), nullptr);
        // The selector starts as all ones, so a result of 0 proves that it was written. The low
        // ten bits are ones too, to show up any write that replaces the whole register.
        model_->SetReg(to->reg_base + DDR_CTRL1, 0x1Fu << 26 | 0x3FFu);
        kmxt::ClearLog();
        cvx_toddr_select_src(to, c.id);
        bool bad = c.value < 0;
        EXPECT_EQ(kmxt::LogContains("cvx_toddr_select_src todrr src error!"), bad);
        // A rejected source leaves src and the selector at 0, the same state as choosing tdmin_a,
        // so only the log tells the two apart.
        EXPECT_EQ(to->src, bad ? 0u : c.id);
        // The selector of this FIFO's own block, nothing else of CTRL1.
        EXPECT_EQ(Field(to->reg_base + DDR_CTRL1, 26, 30), bad ? 0u : static_cast<uint32_t>(c.value));
        EXPECT_EQ(Field(to->reg_base + DDR_CTRL1, 0, 9), 0x3FFu);
    }
    EXPECT_EQ(model_->Reg(TODDR_A_BASE + DDR_CTRL1), 0u) << "FIFO a's selector written";
    // The fresh record has a toddr_index of 0, the index of the FIFO whose first record was
    // overwritten above, while rt holds index 1.
    cvx_runtime a = Runtime(AUD_CAPTURE);
    unregister_ddr_fifo(&rt);
    unregister_ddr_fifo(&a);
}

TEST_F(AudioFifoTest, NameTablesAndAddressTranslation) {
    // The translation keeps a register's offset within the FIFO a block and moves it to the given
    // base. Here offset 4 on 0xFE330900 gives 0xFE330904, and below offset 0x28 on 0xFE330880
    // gives 0xFE3308A8.
    EXPECT_EQ(calc_toddr_address(TODDR_A_BASE + DDR_CTRL1, 0xFE330900u), 0xFE330904u);
    EXPECT_EQ(calc_frddr_address(FRDDR_A_BASE + DDR_CTRL2, 0xFE330880u), 0xFE3308A8u);
    EXPECT_EQ(get_tdmin_src(toddr_srcs_v3, "tdmin_d"), 18);
    EXPECT_EQ(get_tdmin_src(toddr_srcs_v3, "pdmin_b"), 16);
    EXPECT_EQ(get_tdmin_src(toddr_srcs_v3, "tdminb"), 17);  // first name that starts so
    // An unknown name gives 0, which is also the value for tdmin_a, so a caller cannot detect the
    // miss from the result.
    EXPECT_EQ(get_tdmin_src(toddr_srcs_v3, "nothing"), 0);
    EXPECT_STREQ(ddr_get_frddr_name_by_idx(4), "frddr_e");
    EXPECT_EQ(ddr_get_frddr_name_by_idx(5), nullptr);
    // Pins the size of a table entry, so a change to its fields shows up here.
    EXPECT_EQ(sizeof(ddr_src_entry), 36u);
}

TEST_F(AudioFifoTest, EnableAndDisableClearTheControlWords) {
    cvx_runtime prt = Runtime(AUD_PLAYBACK);
    auto *fr = static_cast<frddr *>(register_fifo_ddr(&prt, AUD_PLAYBACK, 0));
    // Format and destination are programmed first so that the control words hold something for the
    // disable below to clear.
    cvx_frddr_set_format(fr, 2, 8000, 15, 2);
    cvx_frddr_select_dst(fr, 6);
    cvx_frddr_enable(fr, 1);
    EXPECT_EQ(Field(fr->reg_base + DDR_CTRL0, 31, 31), 1u);
    EXPECT_EQ(fr->dest, 6u);
    cvx_frddr_enable(fr, 0);
    EXPECT_EQ(model_->Reg(fr->reg_base + DDR_CTRL0), 0u);
    // Disabling wipes all of both control words, not just the enable bit 31. The destination is
    // lost with CTRL2 and has to be selected again before the next start.
    EXPECT_EQ(model_->Reg(fr->reg_base + DDR_CTRL2), 0u);

    cvx_runtime crt = Runtime(AUD_CAPTURE);
    auto *to = static_cast<toddr *>(register_fifo_ddr(&crt, AUD_CAPTURE, 0));
    cvx_toddr_set_intrpt(to, 16);
    kmxt::ClearLog();
    cvx_toddr_enable(to, 1);
    EXPECT_TRUE(kmxt::LogContains("toadd reg_base=fe330100"));
    EXPECT_EQ(Field(to->reg_base + DDR_CTRL0, 31, 31), 1u);
    cvx_toddr_enable(to, 0);
    EXPECT_EQ(model_->Reg(to->reg_base + DDR_CTRL0), 0u);
    unregister_ddr_fifo(&prt);
    unregister_ddr_fifo(&crt);
}

TEST_F(AudioFifoTest, CaptureStopWaitsForTheTwoSelectionsToAgree) {
    cvx_runtime rt = Runtime(AUD_CAPTURE);
    auto *to = static_cast<toddr *>(register_fifo_ddr(&rt, AUD_CAPTURE, 0));
    kmxt::ClearLog();
    EXPECT_EQ(cvx_toddr_burst_finished(to), 1);
    EXPECT_FALSE(kmxt::LogContains("200us time out"));
    // Both selections were made: the last one is 2.
    EXPECT_EQ(Field(to->reg_base + DDR_CTRL1, 8, 11), 2u);

    model_->SetStopNeverSettles(true);
    model_->SetFifoCount(100);  // never drains below 61: ten rounds, then on
    // The first stop already wrote this register, so the count is taken as a difference. Bank
    // offsets are relative to 0xFE330000.
    unsigned before = model_->Bank(to->reg_base).Writes(to->reg_base + DDR_CTRL1 - 0xFE330000u);
    // The stop returns 1 even when the selections never agree. The timeout is reported in the log
    // only, so callers cannot learn of it from the return value.
    EXPECT_EQ(cvx_toddr_burst_finished(to), 1);
    EXPECT_TRUE(kmxt::LogContains("Error: 200us time out, TODDR_STATUS2: "));
    // Ten rounds make 400 writes, or 40 a round. The exact count proves that the wait is bounded
    // and ends without help from the hardware.
    EXPECT_EQ(model_->Bank(to->reg_base).Writes(to->reg_base + DDR_CTRL1 - 0xFE330000u) - before, 400u);
    unregister_ddr_fifo(&rt);
}

TEST_F(AudioFifoTest, StatusFlagStopOfBothDirections) {
    cvx_runtime crt = Runtime(AUD_CAPTURE);
    auto *to = static_cast<toddr *>(register_fifo_ddr(&crt, AUD_CAPTURE, 0));
    kmxt::ClearLog();
    // Unlike cvx_toddr_burst_finished, this stop does report a timeout to its caller, with 0.
    EXPECT_EQ(cvx_toddr_check_status_flag(to), 0);
    EXPECT_TRUE(kmxt::LogContains("Error: 200us time out, TODDR_STATUS1 bit 23: 0"));
    EXPECT_TRUE(kmxt::LogContains("toddr:delay:[20us];fifo id 0, reg_base 0xfe330100, "));
    EXPECT_EQ(Field(to->reg_base + DDR_CTRL2, 30, 30), 0u);  // request withdrawn
    // The flag is set by hand before the call, because the first attempt showed that the model
    // does not raise it in answer to a request.
    model_->SetReg(to->reg_base + DDR_STATUS1, 1u << 23);
    kmxt::ClearLog();
    EXPECT_EQ(cvx_toddr_check_status_flag(to), 1);
    EXPECT_TRUE(kmxt::LogContains("toddr stop success, fifo id 0"));

    cvx_runtime prt = Runtime(AUD_PLAYBACK);
    auto *fr = static_cast<frddr *>(register_fifo_ddr(&prt, AUD_PLAYBACK, 0));
    kmxt::ClearLog();
    EXPECT_EQ(cvx_frddr_burst_finished(fr), 0);
    EXPECT_TRUE(kmxt::LogContains("Error: 200us time out, FRDDR_STATUS1 bit 17: 0"));
    // Playback signals completion in bit 17 of the same status word, where capture uses bit 23.
    model_->SetReg(fr->reg_base + DDR_STATUS1, 1u << 17);
    EXPECT_EQ(cvx_frddr_burst_finished(fr), 1);
    EXPECT_TRUE(kmxt::LogContains("frddr stop success, fifo id 0"));
    unregister_ddr_fifo(&crt);
    unregister_ddr_fifo(&prt);
}

TEST_F(AudioFifoTest, SoftResetsPulseTheirBit) {
    std::vector<uint32_t> seen;
    auto &bank = model_->Bank(AUD_SW_RESET0);
    // Both reset registers feed one list, so the checks see the values and their order but not
    // which register received them.
    for (uint32_t reg : {AUD_SW_RESET0, AUD_SW_RESET1})
        bank.OnWrite(reg - 0xFE330000u, [&seen](uint32_t, uint32_t, uint32_t v) {
            seen.push_back(v);
            return v;
        });
    cvx_runtime rts[5];
    frddr *frs[5];
    for (int i = 0; i < 5; i++) {
        // Registration hands out FIFOs in ascending order, so frs[i] is FIFO i, which the table of
        // reset bits relies on.
        rts[i] = Runtime(AUD_PLAYBACK);
        frs[i] = static_cast<frddr *>(register_fifo_ddr(&rts[i], AUD_PLAYBACK, 0));
    }
    struct Case {
        int fifo;
        uint32_t bit;
    } cases[] = {{0, 1u << 9}, {1, 1u << 10}, {2, 1u << 11}, {3, 1u}};
    for (const auto &c : cases) {
        seen.clear();
        EXPECT_EQ(cvx_frddr_reset(frs[c.fifo], 0), 0);
        // Exactly two writes are expected, the bit set and then cleared. Without the second write
        // the FIFO would stay in reset.
        EXPECT_EQ(seen, (std::vector<uint32_t>{c.bit, 0})) << c.fifo;
    }
    kmxt::ClearLog();
    // FIFO 4 exists but has no reset bit, so the call must fail, as it does for a bad offset and a
    // null FIFO.
    EXPECT_NE(cvx_frddr_reset(frs[4], 0), 0);
    EXPECT_TRUE(kmxt::LogContains("invalid frddr id 4"));
    EXPECT_NE(cvx_frddr_reset(frs[0], 2), 0);
    EXPECT_TRUE(kmxt::LogContains("cvx_frddr_reset(), invalid offset = 2"));
    EXPECT_NE(cvx_frddr_reset(nullptr, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("cvx_frddr_reset(), frddr NULL pointer"));
    seen.clear();
    EXPECT_EQ(cvx_tdm_out_reset(2, 0), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1u << 14, 0}));
    EXPECT_NE(cvx_tdm_out_reset(3, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("invalid tdmout id 3"));
    for (auto &rt : rts)
        unregister_ddr_fifo(&rt);
}

TEST_F(AudioFifoTest, DmaPositionIsTheCurrentAddressWord) {
    model_->SetReg(ddr_info[AUD_CAPTURE][3].base + DDR_STATUS2, 0x40001230u);
    model_->SetReg(ddr_info[AUD_PLAYBACK][3].base + DDR_STATUS2, 0x40004560u);
    EXPECT_EQ(cvx_ddr_pos_get(3, AUD_CAPTURE), 0x40001230u);
    EXPECT_EQ(cvx_ddr_pos_get(3, AUD_PLAYBACK), 0x40004560u);
    // Index 5 lies past the five FIFOs, and the result is 0, not a read beyond the table.
    EXPECT_EQ(cvx_ddr_pos_get(5, AUD_PLAYBACK), 0u);
}

// ---------------- interrupt shim ----------------

int g_shim_calls = 0;
// Counts its calls in a global, since a plain function pointer cannot capture test state.
int ShimHandler(int, void *) {
    g_shim_calls++;
    return OSAL_IRQ_HANDLED;
}

TEST_F(AudioFifoTest, InterruptShimKeepsHandlersByNumber) {
    int cookie = 0;
    kmxt::ClearLog();
    EXPECT_EQ(vaudio_irq_data_find_by_irq_num(77), nullptr);
    // Setting data only updates an entry that a registration has created; for an unknown number it
    // fails and creates nothing.
    EXPECT_NE(vaudio_irq_data_set(77, ShimHandler, &cookie), 0);
    EXPECT_TRUE(kmxt::LogContains("vaudio_irq_data_set error"));
    EXPECT_EQ(vaudio_irq_data_get_param(77), nullptr);
    EXPECT_TRUE(kmxt::LogContains("vaudio_irq_data_get_param error"));

    ASSERT_EQ(vaudio_irq_handler_register(77, ShimHandler, &cookie), 0);
    EXPECT_TRUE(kmxt::LogContains("request irq number:77"));
    EXPECT_EQ(vaudio_irq_data_get_param(77), &cookie);
    g_shim_calls = 0;
    EXPECT_EQ(kmxt::FireIrq(77), OSAL_IRQ_HANDLED);
    vaudio_irq_disable(77);
    EXPECT_EQ(kmxt::FireIrq(77), -1);
    vaudio_irq_enable(77);
    // The mask is logged in hexadecimal: 0x4d is 77.
    EXPECT_TRUE(kmxt::LogContains("yyy xmask=4d"));
    EXPECT_EQ(kmxt::FireIrq(77), OSAL_IRQ_HANDLED);
    // Three interrupts were fired, but the one sent while disabled did not reach the handler.
    EXPECT_EQ(g_shim_calls, 2);

    kmxt::ClearLog();
    EXPECT_NE(vaudio_irq_handler_register(77, ShimHandler, &cookie), 0);  // taken
    EXPECT_TRUE(kmxt::LogContains("Failed to register isp irq"));
    // The refused second registration must leave the first in place; this call then releases both
    // the interrupt and its entry.
    vaudio_irq_handler_unregister(77);
    EXPECT_FALSE(kmxt::IrqRequested(77));
    EXPECT_EQ(vaudio_irq_data_find_by_irq_num(77), nullptr);
    EXPECT_EQ(vaudio_irq_num_is_valid(-3), 1);
}

}  // namespace
