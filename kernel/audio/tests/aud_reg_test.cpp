// Register map, sample formats, OS shim and the hardware pre-initialisation.
#include <cstring>

#include "aud_fixture.h"

namespace {

using AudioRegTest = AudioDrvTest;

TEST_F(AudioRegTest, UpdateBitsChangesOnlyTheMaskedBits) {
    model_->SetReg(AUD_SW_RESET0, 0x00F000F1u);
    aud_update_bits(AUD_SW_RESET0, 0x200, 0x200);
    EXPECT_EQ(model_->Reg(AUD_SW_RESET0), 0x00F002F1u);
    aud_update_bits(AUD_SW_RESET0, 0x00F00000u, 0x00500000u);
    EXPECT_EQ(model_->Reg(AUD_SW_RESET0), 0x005002F1u);
    // Value bits outside the mask never reach the register.
    aud_update_bits(AUD_SW_RESET0, 0x1u, 0xFFFFFFF0u);
    // Bit 0 of the value is 0, so the masked bit is cleared and 0xF1 becomes 0xF0. The set bits
    // above it are dropped, although they would have changed most of the register.
    EXPECT_EQ(model_->Reg(AUD_SW_RESET0), 0x005002F0u);
}

TEST_F(AudioRegTest, UpdateBitShiftsByTheMasksLowByte) {
    struct Case {
        uint32_t mask, value, expect;
    } cases[] = {
        {0x0000FF00u, 0x1200, 0x00001200u},  // low byte 0: no shift
        {0x00000F04u, 0x3, 0x00000000u},     // shifted by 4: 0x30 lies outside the mask
        {0x00000F08u, 0x3, 0x00000300u},     // shifted by 8
        {0xFFFFFF20u, 0xFF, 0x00000000u},    // shift of 32: value 0
    };
    // Clearing the register before each case leaves only what this call wrote. With mask 0xF08 the
    // value 3 becomes 3 << 8 = 0x300, which lies inside the mask. With a low byte of 0x20 the
    // count is 32, which C++ leaves undefined for a 32-bit shift, so the helper has to yield 0 by
    // itself.
    for (const auto &c : cases) {
        model_->SetReg(0xFE330010u, 0);
        aud_update_bit(0xFE330010u, c.mask, c.value);
        EXPECT_EQ(model_->Reg(0xFE330010u), c.expect) << std::hex << c.mask;
    }
}

TEST_F(AudioRegTest, AddressOutsideEveryWindowIsReportedAndSkipped) {
    kmxt::ClearLog();
    EXPECT_EQ(aud_read(0xFE334D40u), 0u);
    EXPECT_TRUE(kmxt::LogContains("no map reg=fe334d40"));
    // A dropped write has no register to read back, so the write count of the bank at 0xFE330000
    // stands in for it. Both the plain write and the read-modify-write must leave it as it was.
    unsigned before = model_->Bank(0xFE330000u).TotalWrites();
    aud_write(0xFE334D40u, 1);
    aud_update_bits(0xFE334D40u, 1, 1);
    EXPECT_EQ(model_->Bank(0xFE330000u).TotalWrites(), before);
}

TEST_F(AudioRegTest, EveryWindowEdgeMapsIntoItsBank) {
    // The end of a window is its last byte, so its last 32-bit word starts at end - 3. For the
    // window at index 6 the end is 0xFE00811F, the last word sits at 0xFE00811C, and end + 1 is
    // the first address without a mapping.
    for (const auto &w : res_arr) {
        aud_write(w.start, 0xA5);
        aud_write(w.end - 3, 0x5A);
        EXPECT_EQ(model_->Reg(w.start), 0xA5u) << std::hex << w.start;
        EXPECT_EQ(model_->Reg(w.end - 3), 0x5Au) << std::hex << w.end;
    }
    kmxt::ClearLog();
    EXPECT_EQ(aud_read(res_arr[6].end + 1), 0u);  // just past the HiFi PLL
    EXPECT_TRUE(kmxt::LogContains("no map reg=fe008120"));
}

TEST_F(AudioRegTest, ChannelMasksAndCounts) {
    EXPECT_EQ(aud_calc_chnum_by_chmsk(0x80000001u), 2u);
    EXPECT_EQ(aud_calc_chnum_by_chmsk(0), 0u);
    EXPECT_EQ(aud_calc_chnum_by_chmsk(0xFFFFFFFFu), 32u);
    EXPECT_EQ(aud_calc_chmsk_by_chnum(0), 0u);
    EXPECT_EQ(aud_calc_chmsk_by_chnum(2), 0x3u);
    // 32 channels need a case of their own in a mask helper, because 1u << 32 is undefined in C++.
    // The loop below then checks that mask and count undo each other for every number from 0 to
    // 32.
    EXPECT_EQ(aud_calc_chmsk_by_chnum(32), 0xFFFFFFFFu);
    for (uint32_t n = 0; n <= 32; n++)
        EXPECT_EQ(aud_calc_chnum_by_chmsk(aud_calc_chmsk_by_chnum(n)), n);
}

TEST_F(AudioRegTest, PreInitOpensTheClockGatesAndCallsTheCodec) {
    // SetUp ran it; run it once more from a clean log.
    model_->SetReg(AUD_CLK_GATE_EN0, 0);
    // Both gates are zeroed first, so the all-ones values checked below can only come from the
    // call under test and not from the earlier run.
    model_->SetReg(AUD_CLK_GATE_EN1, 0);
    kmxt::ClearLog();
    // The count of live harness objects is taken before the second run. If the call mapped the
    // register windows again, the count would grow.
    int live = kmxt::LiveObjects();
    EXPECT_EQ(audio_pre_init(), 0);
    EXPECT_EQ(kmxt::LiveObjects(), live) << "windows mapped twice";
    EXPECT_EQ(model_->Reg(AUD_CLK_GATE_EN0), 0xFFFFFFFFu);
    EXPECT_EQ(model_->Reg(AUD_CLK_GATE_EN1), 0xFFFFFFFFu);
    // The codec is linked to TDM 0 and set up (channels in order: swap 0).
    EXPECT_EQ(model_->Reg(0xFE330740u) >> 31, 1u);
    EXPECT_EQ(model_->Reg(0xFE01A000u), 0x3400BFFFu);
    EXPECT_TRUE(kmxt::LogContains("audio_pre_init done"));
}

TEST_F(AudioRegTest, InitTaskRunsThePreInitialisationOnce) {
    EXPECT_EQ(vaudio_hw_init_status(), 0);
    ASSERT_EQ(xaudio_hw_init(), 0);
    // The status is polled because the work runs in a task of its own. The loop gives up after
    // 20000 sleeps of 1 ms, so a task that never finishes fails the test instead of hanging it.
    for (int i = 0; i < 20000 && !vaudio_hw_init_status(); i++)
        osal_msleep(1);
    EXPECT_EQ(vaudio_hw_init_status(), 1);
    EXPECT_TRUE(kmxt::LogContains("audio_pre_init done"));
    // kmx_audio_core_exit (TearDown) stops the task.
}

// ---------------- sample formats ----------------

struct FormatRow {
    int index;
    // phys is the storage width, so a 24-bit sample has phys 32. le is -1 where byte order has no
    // meaning, as with 8-bit samples. hi is 1 where the valid bits sit in the upper bytes of the
    // word.
    int width, phys, le, sign, hi;
};

// From index 2 on the rows come in groups of four: signed little endian, signed big endian,
// unsigned little endian, unsigned big endian. Rows 14 to 17 repeat rows 6 to 9 with the valid
// bits moved to the high end.
const FormatRow kFormats[] = {
    {0, 8, 8, -1, 1, 0},   {1, 8, 8, -1, 0, 0},   {2, 16, 16, 1, 1, 0},  {3, 16, 16, 0, 1, 0},
    {4, 16, 16, 1, 0, 0},  {5, 16, 16, 0, 0, 0},  {6, 24, 32, 1, 1, 0},  {7, 24, 32, 0, 1, 0},
    {8, 24, 32, 1, 0, 0},  {9, 24, 32, 0, 0, 0},  {10, 32, 32, 1, 1, 0}, {11, 32, 32, 0, 1, 0},
    {12, 32, 32, 1, 0, 0}, {13, 32, 32, 0, 0, 0}, {14, 24, 32, 1, 1, 1}, {15, 24, 32, 0, 1, 1},
    {16, 24, 32, 1, 0, 1}, {17, 24, 32, 0, 0, 1},
};

TEST(AudioFormatTest, HelpersFollowTheTable) {
    for (const auto &f : kFormats) {
        SCOPED_TRACE(f.index);
        EXPECT_EQ(cvx_pcm_format_width(f.index), f.width);
        EXPECT_EQ(cvx_pcm_format_physical_width(f.index), f.phys);
        // A format without byte order answers -EINVAL to both endian questions, so a caller must
        // not read a nonzero result as yes.
        EXPECT_EQ(cvx_pcm_format_little_endian(f.index), f.le < 0 ? -EINVAL : f.le);
        EXPECT_EQ(cvx_pcm_format_big_endian(f.index), f.le < 0 ? -EINVAL : !f.le);
        EXPECT_EQ(cvx_pcm_format_signed(f.index), f.sign);
        EXPECT_EQ(cvx_pcm_format_unsigned(f.index), !f.sign);
        EXPECT_EQ(cvx_pcm_format_linear(f.index), 1);
        EXPECT_EQ(cvx_pcm_format_hi_bf_valid(f.index), f.hi);
        EXPECT_EQ(cvx_pcm_format_lo_bf_valid(f.index), !f.hi);
        // Sizes follow the storage width: three samples of format 6 take 3 * 32 / 8 = 12 bytes,
        // not 9.
        EXPECT_EQ(cvx_pcm_format_size(f.index, 3), 3 * f.phys / 8);
        EXPECT_NE(cvx_pcm_format_silence_64(f.index), nullptr);
    }
}

TEST(AudioFormatTest, IndexesOutsideTheTableAreRefused) {
    // 18 is the first index after the table, and -1 checks that the lower end is guarded too. The
    // linear helper differs from the others by answering 0 instead of -EINVAL.
    for (int index : {18, 19, 255, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(cvx_pcm_format_width(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_physical_width(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_signed(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_unsigned(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_linear(index), 0);
        EXPECT_EQ(cvx_pcm_format_little_endian(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_big_endian(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_hi_bf_valid(index), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_size(index, 4), -EINVAL);
        EXPECT_EQ(cvx_pcm_format_silence_64(index), nullptr);
        uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(cvx_pcm_format_set_silence(index, buf, 2), -EINVAL);
        EXPECT_EQ(buf[0], 1);
    }
}

TEST(AudioFormatTest, SilenceFillsOnlyTheSamplesAsked) {
    // Silence for unsigned samples is the middle of the range, not zero. Format 4 stores 0x8000
    // little endian as 00 80, format 5 stores it as 80 00, and format 8 puts 0x800000 into four
    // bytes as 00 00 80 00. Signed formats are silent at 0.
    struct Case {
        int index;
        uint32_t samples;
        std::vector<uint8_t> expect;
    } cases[] = {
        {4, 3, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
        {5, 2, {0x80, 0x00, 0x80, 0x00}},
        {1, 3, {0x80, 0x80, 0x80}},
        {2, 2, {0, 0, 0, 0}},
        {0, 2, {0, 0}},
        {8, 2, {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00}},
        {13, 1, {0x80, 0x00, 0x00, 0x00}},
        {17, 1, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        // Four guard bytes of 0xEE follow the samples, so a fill that counts in the wrong unit or
        // runs one sample too far shows up.
        std::vector<uint8_t> buf(c.expect.size() + 4, 0xEE);
        ASSERT_EQ(cvx_pcm_format_set_silence(c.index, buf.data(), c.samples), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.expect.size()), c.expect);
        for (size_t i = c.expect.size(); i < buf.size(); i++)
            EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " past the samples";
    }
    uint8_t untouched = 0xEE;
    EXPECT_EQ(cvx_pcm_format_set_silence(4, &untouched, 0), 0);
    EXPECT_EQ(untouched, 0xEE);
}

// ---------------- OS shim ----------------

TEST_F(AudioRegTest, DmaMemoryComesFromTheMemoryServiceByName) {
    uint32_t phys = 0;
    void *virt = aud_dma_malloc(1024, &phys);
    ASSERT_NE(virt, nullptr);
    EXPECT_EQ(kmxt::MemName(phys), "audio_dma_buf");
    EXPECT_EQ(phys % 128, 0u);
    EXPECT_EQ(kmxt::PhysToVirt(phys), virt);
    aud_dma_free(1024, virt, phys);
    EXPECT_EQ(kmxt::MemAreas(), 0);

    // The fault hits the next allocation, and the helper must answer with nullptr and a log line.
    kmxt::FailMemAllocAt(1);
    kmxt::ClearLog();
    EXPECT_EQ(aud_dma_malloc(1024, &phys), nullptr);
    EXPECT_TRUE(kmxt::LogContains("malloc audio dma failed!"));
}

TEST_F(AudioRegTest, DmaMemoryWithoutTheMemoryServiceFails) {
    kmxt::RemoveService(KMX_ID_MEM);
    kmxt::ClearLog();
    uint32_t phys = 0;
    EXPECT_EQ(aud_dma_malloc(1024, &phys), nullptr);
    EXPECT_TRUE(kmxt::LogContains("the PMZ module has not been initialized !"));
    kmxt::ClearLog();
    // Freeing without the service must log and return, just as the allocation does.
    aud_dma_free(1024, nullptr, 0);
    EXPECT_TRUE(kmxt::LogContains("the PMZ module has not been initialized !"));
}

TEST_F(AudioRegTest, CountingSemaphoreKeepsEveryGive) {
    osal_semaphore_t *sem = xsemaphore_create_counting(1, 0);
    ASSERT_NE(sem, nullptr);
    kmxt::VirtualTimeHere(true);
    // Taking from an empty semaphore waits the full 5 ms, seen as 5000 us of virtual time, and
    // returns 0 for a timeout, while 1 means taken.
    EXPECT_EQ(xsemaphore_take(sem, 5), 0);
    EXPECT_EQ(kmxt::VirtualTimeUs(), 5000u);
    EXPECT_EQ(xsemaphore_give(sem), 1);
    EXPECT_EQ(xsemaphore_give(sem), 1);  // the maximum is not enforced
    EXPECT_EQ(xsemaphore_take(sem, 5), 1);
    EXPECT_EQ(xsemaphore_take(sem, 5), 1);
    // Two gives allow exactly two takes, so the third finds nothing, even though the semaphore was
    // created with a maximum of 1.
    EXPECT_EQ(xsemaphore_take(sem, 0), 0);
    vsemaphore_delete(sem);
}

TEST_F(AudioRegTest, UserCopiesReportAShortCopy) {
    char src[4] = {'a', 'b', 'c', 'd'}, dst[4] = {};
    EXPECT_EQ(aud_memcpy_to_user(dst, src, 4), dst);
    EXPECT_EQ(std::memcmp(dst, src, 4), 0);
    EXPECT_EQ(aud_memcpy_from_user(dst, src, 4), dst);
    kmxt::FailCopyAt(1);
    EXPECT_EQ(aud_memcpy_to_user(dst, src, 4), nullptr);
    // The copy fault is used up by one failing copy, so it is armed again for the other direction.
    kmxt::FailCopyAt(1);
    EXPECT_EQ(aud_memcpy_from_user(dst, src, 4), nullptr);
}

TEST_F(AudioRegTest, TasksRunAndStop) {
    // The task body captures nothing, so its counter has to be static. It is set back to 0 below
    // so that a repeated run of the test in the same process starts fresh.
    static std::atomic<int> runs{0};
    runs = 0;
    osal_task_t *task = nullptr;
    ASSERT_EQ(xtask_create(
                  [](void *) {
                      runs++;
                      while (!osal_kthread_should_stop())
                          osal_msleep(1);
                      return 0;
                  },
                  "aud_test", 1024, nullptr, 5, &task),
              0);
    ASSERT_NE(task, nullptr);
    // The delete can follow the create at once, so the count of 1 below also requires that the
    // body has run by the time the delete returns.
    vtask_delete(task);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(xtask_get_tick_count(), 0u);
}

}  // namespace
