// Register access layer and hardware-operation helpers: buffered and
// multiplexed write lists, LUT runs, bit ranges, bounds, formats and slices.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "isp_fixture.h"

namespace {

// The fixture hands each test a loaded driver and device 0 with an empty write list. The accessors
// read the driver's own buffers, so a test sees what a call left in memory instead of asking the
// register layer under test to report on itself.
class IspRegTest : public IspTest {
protected:
    void SetUp() override {
        IspTest::SetUp();
        Load();
        ctx_ = isp_get_dev(0);
        // Positions in the tests count from entry 0, so writes left over from loading would shift
        // them. A fatal failure here also keeps the test body from running.
        ASSERT_EQ(ctx_->wreg_cnt, 0u);
    }
    // A list entry is two words, value first and address second: entry 1 lies in words 2 and 3.
    uint32_t ListValue(uint32_t i) const { return List()[i * 2]; }
    uint32_t ListAddr(uint32_t i) const { return List()[i * 2 + 1]; }
    // The register image also holds two words per register and the value is the first. Offset
    // 0x0420 is register 264, so its value is word 528. The division comes first and drops the low
    // two bits of the offset.
    uint32_t Image(uint32_t offset) const {
        return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[offset / 4 * 2];
    }
    const uint32_t *List() const { return static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0]); }

    struct isp_dev *ctx_ = nullptr;
};

// With sign_mode at 0 a second write to a register takes a second entry, so the list keeps both
// values in order while a read returns the later one from the image.
TEST_F(IspRegTest, BufferedWritesAppendAndNeverTouchHardware) {
    isp_reg_write(ctx_, 0x0420, 7);
    isp_reg_write(ctx_, 0x0420, 9);
    ASSERT_EQ(ctx_->wreg_cnt, 2u);
    EXPECT_EQ(ListValue(0), 7u);
    EXPECT_EQ(ListValue(1), 9u);
    EXPECT_EQ(ListAddr(1), 0xFF000420u);
    // An entry not yet used keeps the address 0xFFFFFFFF, which shows that nothing was written
    // past the count.
    EXPECT_EQ(ListAddr(2), 0xFFFFFFFFu);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 9u);
    EXPECT_EQ(regs_->TotalWrites(), 0u);
}

// With sign_mode at 1 the third write finds 0x0420 in entry 0 and replaces its value there. The
// count stays at 2, and the image has to follow the replaced value too.
TEST_F(IspRegTest, MultiplexedWritesKeepOneEntryPerRegister) {
    ctx_->sign_mode = 1;
    isp_reg_write(ctx_, 0x0420, 7);
    isp_reg_write(ctx_, 0x0500, 1);
    isp_reg_write(ctx_, 0x0420, 9);
    ASSERT_EQ(ctx_->wreg_cnt, 2u);
    EXPECT_EQ(ListValue(0), 9u);
    EXPECT_EQ(ListAddr(0), 0xFF000420u);
    EXPECT_EQ(Image(0x0420), 9u);
}

TEST_F(IspRegTest, LutRunIsRewrittenInPlace) {
    ctx_->sign_mode = 1;
    // This plain write takes entry 0, so the run starts at entry 1 and a start position wrongly
    // taken as 0 would show.
    isp_reg_write(ctx_, 0x0100, 1);
    auto write_lut = [&](uint32_t base) {
        // Opening the sign is what lets one port hold several entries. Without it the three writes
        // to 0x2000 would fold into a single entry, as those of a plain register do.
        isp_swreg_mpx_cfg_lut_sign(ctx_, 5, 0x2000, 1);
        for (uint32_t i = 0; i < 3; i++)
            isp_reg_write(ctx_, 0x2000, base + i);
        isp_swreg_mpx_cfg_lut_sign(ctx_, 5, 0x2000, 0);
    };
    write_lut(10);
    ASSERT_EQ(ctx_->wreg_cnt, 4u);
    // The same id and offset reopen the known slot and go back to its first position, so 20, 21
    // and 22 replace 10, 11 and 12 in entries 1 to 3 and the count stays at 4.
    write_lut(20);
    EXPECT_EQ(ctx_->wreg_cnt, 4u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(ListValue(1 + i), 20 + i);
        EXPECT_EQ(ListAddr(1 + i), 0xFF002000u);
    }
    EXPECT_EQ(ctx_->lut_sign[0].first_pos, 1);
    // Closing the sign resets the next position to -1 but keeps the first one, which the next pass
    // needs to find its place again.
    EXPECT_EQ(ctx_->lut_sign[0].next_pos, -1);
}

TEST_F(IspRegTest, FullSignTableFallsBackToPlainRegister) {
    ctx_->sign_mode = 1;
    // A closing call for an unknown id takes a slot as well, so this loop fills the table without
    // opening a run.
    for (uint32_t id = 0; id < ISP_LUT_SIGN_NUM; id++)
        isp_swreg_mpx_cfg_lut_sign(ctx_, id, 0x3000 + 4 * id, 0);
    isp_swreg_mpx_cfg_lut_sign(ctx_, 999, 0x2000, 1);
    EXPECT_TRUE(kmxt::LogContains("Error to find space to sign 0x2000"));
    // No slot was left for the port, so its writes take the path of a plain register: one entry,
    // which ends with the last value, 2.
    isp_reg_write(ctx_, 0x2000, 1);
    isp_reg_write(ctx_, 0x2000, 2);
    EXPECT_EQ(ctx_->wreg_cnt, 1u);
    EXPECT_EQ(ListValue(0), 2u);
}

TEST_F(IspRegTest, SignModeOffIgnoresLutSigning) {
    isp_swreg_mpx_cfg_lut_sign(ctx_, 1, 0x2000, 1);
    // An id of -1 marks a free slot, so the call took none.
    EXPECT_EQ(ctx_->lut_sign[0].id, -1);
}

// The same writes inside a batch of the writing task (nested, as a hook that
// calls a helper may nest) land exactly as they do outside one, in each mode.
struct BatchModeCase {
    const char *name;
    uint32_t access_mode, sign_mode;
};

// The fixture performs one fixed series of writes from a cleaned state, with or without batches,
// and returns what it left behind. The test compares the two snapshots, so the expected result
// need not be spelled out for each mode.
class IspBatchTest : public IspRegTest, public ::testing::WithParamInterface<BatchModeCase> {
protected:
    // The snapshot holds the list, the image and hardware values of kRegs, and five words for each
    // sign slot.
    struct Result {
        std::vector<uint32_t> list, image, hw, signs;
        uint32_t cnt;
    };

    // Both runs must start alike, or the second would find the signs and values of the first.
    // Filling with 0xFF gives list entries the unused address and sets the sign fields to -1, the
    // mark of a free slot.
    void Clean() {
        std::memset(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0], 0xFF, ISP_WREG_LIST_SIZE);
        std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
        ctx_->wreg_cnt = 0;
        for (uint32_t r : kRegs) {
            static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[r / 4 * 2] = 0;
            regs_->Poke(r, 0);
        }
    }

    // Plain and field writes, a signed LUT run written twice, refused offsets.
    Result Run(bool batched) {
        Clean();
        ctx_->access_mode = GetParam().access_mode;
        ctx_->sign_mode = GetParam().sign_mode;
        if (batched)
            isp_reg_batch_begin(ctx_);
        isp_reg_write(ctx_, 0x0420, 7);
        // The field write has to read the value just written, also inside the batch: 7 with 3
        // placed at bits 4-5 gives 0x37.
        isp_reg_update_bits(ctx_, 0x0420, 3, 4, 2);
        for (int pass = 0; pass < 2; pass++) {
            // This second begin comes from the task that already holds the batch, so it must not
            // wait for itself, and its end must leave the outer batch open.
            if (batched)
                isp_reg_batch_begin(ctx_);
            isp_reg_write(ctx_, 0x2004, 0);
            isp_swreg_mpx_cfg_lut_sign(ctx_, 2, 0x2000, 1);
            for (uint32_t i = 0; i < 5; i++)
                isp_reg_write(ctx_, 0x2000, 100 * pass + i);
            isp_swreg_mpx_cfg_lut_sign(ctx_, 2, 0x2000, 0);
            if (batched)
                isp_reg_batch_end(ctx_);
        }
        isp_reg_write(ctx_, 0x0500, 1);
        isp_reg_write(ctx_, 0x0420, 9);
        // One offset lies past the register range and the next is not a multiple of 4. Refusing
        // them inside a batch must not disturb the entries or the lock.
        isp_reg_write(ctx_, 0x20000, 5);
        isp_reg_write(ctx_, 0x0502, 5);
        if (batched)
            isp_reg_batch_end(ctx_);
        Result r;
        r.cnt = ctx_->wreg_cnt;
        // Sixteen entries hold the longest result: plain buffered mode takes 2 writes to 0x0420,
        // twice 6 in the passes and 2 at the end. Multiplexed mode needs 8 and direct mode none.
        r.list.assign(List(), List() + 2 * 16);
        for (uint32_t reg : kRegs) {
            r.image.push_back(Image(reg));
            r.hw.push_back(regs_->Peek(reg));
        }
        for (const auto &e : ctx_->lut_sign)
            r.signs.insert(r.signs.end(), {static_cast<uint32_t>(e.id), static_cast<uint32_t>(e.offset),
                                           static_cast<uint32_t>(e.first_pos),
                                           static_cast<uint32_t>(e.next_pos), static_cast<uint32_t>(e.open)});
        // The test writes once more after the run and looks for the value in the image, so
        // buffered access must be back by then.
        ctx_->access_mode = ISP_ACCESS_BUFFERED;
        ctx_->sign_mode = 0;
        return r;
    }

    // Clean resets these registers and the snapshot reads them, so a register added to the series
    // of writes belongs here as well.
    static constexpr std::array<uint32_t, 4> kRegs = {0x0420, 0x0500, 0x2000, 0x2004};
};

TEST_P(IspBatchTest, BatchedWritesLandAsUnbatchedOnes) {
    const Result plain = Run(false);
    const Result batched = Run(true);
    EXPECT_EQ(batched.cnt, plain.cnt);
    EXPECT_EQ(batched.list, plain.list);
    EXPECT_EQ(batched.image, plain.image);
    EXPECT_EQ(batched.hw, plain.hw);
    EXPECT_EQ(batched.signs, plain.signs);
    EXPECT_TRUE(kmxt::LogContains("register offset 0x20000 out of"));
    // The batch is over: the lock is free for the next writer.
    isp_reg_write(ctx_, 0x0600, 1);
    EXPECT_EQ(Image(0x0600), 1u);
}

// The case name becomes part of the test name, for which the test framework accepts letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(IspBatchModes, IspBatchTest,
                         ::testing::Values(BatchModeCase{"buffered", ISP_ACCESS_BUFFERED, 0},
                                           BatchModeCase{"multiplexed", ISP_ACCESS_BUFFERED, 1},
                                           BatchModeCase{"direct", ISP_ACCESS_DIRECT, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A run leaves the list as its values written one at a time would: with as
// many values as it took, fewer, more, none, on a list too full for it, in
// each mode and outside a batch.
struct RunCase {
    const char *name;
    uint32_t sign_mode, access_mode;
    bool batched;
    uint32_t taken, put, cnt;  // entries taken at the start, values put, count before
};

// The fixture writes the same values either through a run or one at a time, from the same starting
// count, and returns the part of the list around them with the count, the last values and the
// full-list message.
class IspRunTest : public IspRegTest, public ::testing::WithParamInterface<RunCase> {
protected:
    struct Result {
        std::vector<uint32_t> list;
        uint32_t cnt, image, hw;
        bool full;
    };

    Result Run(bool as_run) {
        const RunCase &c = GetParam();
        std::memset(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0], 0xFF, ISP_WREG_LIST_SIZE);
        std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
        static_cast<uint32_t *>(ctx_->bufs[ISP_BUF_RREG].vaddr[0])[0x2000 / 4 * 2] = 0;
        regs_->Poke(0x2000, 0);
        kmxt::ClearLog();
        // Setting the count by hand places the run without writing the entries before it; those
        // keep their 0xFF fill.
        ctx_->wreg_cnt = c.cnt;
        ctx_->sign_mode = c.sign_mode;
        ctx_->access_mode = c.access_mode;
        if (c.batched)
            isp_reg_batch_begin(ctx_);
        isp_reg_write(ctx_, 0x2004, 0);
        // With sign_mode at 0 this call does nothing, so one sequence serves the plain and the
        // multiplexed cases.
        isp_swreg_mpx_cfg_lut_sign(ctx_, 0, 0x2000, 1);
        struct isp_reg_run run = {};
        // The run is told how many entries to take before the number of values is known to match.
        // Its end has to settle the difference.
        if (as_run)
            isp_reg_run_begin(ctx_, &run, 0x2000, c.taken);
        for (uint32_t i = 0; i < c.put; i++) {
            if (as_run)
                isp_reg_run_put(&run, 0x100 + i);
            else
                isp_reg_write(ctx_, 0x2000, 0x100 + i);
        }
        if (as_run)
            isp_reg_run_end(&run);
        isp_swreg_mpx_cfg_lut_sign(ctx_, 0, 0x2000, 0);
        // This write shows where the list goes on after the run. In the case "fewer" it must
        // follow the 25 values put, not the 40 entries taken: 3 + 1 + 25 + 1 makes a count of 30.
        isp_reg_write(ctx_, 0x0420, 1);
        if (c.batched)
            isp_reg_batch_end(ctx_);
        Result r;
        r.cnt = ctx_->wreg_cnt;
        // The window opens 8 entries before the starting count, or at 0 when there are fewer, and
        // reaches past the last write. For a start of 3 and 40 values it covers entries 0 to 50
        // while the writes end at entry 44, so leftovers behind them are seen. The upper bound
        // stops at the end of the list.
        const uint32_t from = c.cnt < 8 ? 0 : c.cnt - 8;
        const uint32_t to = std::min<uint32_t>(ISP_WREG_ENTRIES, c.cnt + c.put + 8);
        r.list.assign(List() + 2 * from, List() + 2 * to);
        r.image = Image(0x2000);
        r.hw = regs_->Peek(0x2000);
        r.full = kmxt::LogContains("write list full");
        ctx_->access_mode = ISP_ACCESS_BUFFERED;
        ctx_->sign_mode = 0;
        ctx_->wreg_cnt = 0;
        return r;
    }
};

TEST_P(IspRunTest, RunLeavesTheListAsSingleWrites) {
    const Result single = Run(false);
    const Result run = Run(true);
    EXPECT_EQ(run.cnt, single.cnt);
    EXPECT_EQ(run.list, single.list);
    EXPECT_EQ(run.image, single.image);
    EXPECT_EQ(run.hw, single.hw);
    // Both ways must report a full list or neither, so a run cannot drop values silently.
    EXPECT_EQ(run.full, single.full);
}

// In "nearly_full" 20 entries are free: the write to 0x2004 takes one, 19 of the 40 values fit and
// 21 do not. The case "full" has no room from the start, and "none" ends a run that got no value.
INSTANTIATE_TEST_SUITE_P(
    IspRuns, IspRunTest,
    ::testing::Values(RunCase{"buffered", 0, ISP_ACCESS_BUFFERED, true, 40, 40, 3},
                      RunCase{"fewer", 0, ISP_ACCESS_BUFFERED, true, 40, 25, 3},
                      RunCase{"more", 0, ISP_ACCESS_BUFFERED, true, 40, 55, 3},
                      RunCase{"none", 0, ISP_ACCESS_BUFFERED, true, 40, 0, 3},
                      RunCase{"unbatched", 0, ISP_ACCESS_BUFFERED, false, 40, 40, 3},
                      RunCase{"nearly_full", 0, ISP_ACCESS_BUFFERED, true, 40, 40, ISP_WREG_ENTRIES - 20},
                      RunCase{"full", 0, ISP_ACCESS_BUFFERED, true, 40, 40, ISP_WREG_ENTRIES},
                      RunCase{"multiplexed", 1, ISP_ACCESS_BUFFERED, true, 40, 40, 3},
                      RunCase{"direct", 0, ISP_ACCESS_DIRECT, true, 40, 40, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IspRegTest, AnotherTasksWriteWaitsForTheBatch) {
    std::atomic<bool> started{false};
    isp_reg_batch_begin(ctx_);
    std::thread other([&] {
        started = true;
        isp_reg_write(ctx_, 0x0500, 0xAA);
    });
    // The flag is set just before the other task's write, so that task may or may not be waiting
    // already when the loop starts. The result must be the same either way, as the batch is held
    // throughout.
    while (!started)
        std::this_thread::yield();
    for (uint32_t i = 0; i < 2000; i++)
        isp_reg_write(ctx_, 0x0420, i);
    isp_reg_batch_end(ctx_);
    // Joining first makes the other task's entry complete before the list is read.
    other.join();
    ASSERT_EQ(ctx_->wreg_cnt, 2001u);
    // An entry of 0x0500 among the first 2000 would mean that the other task got in during the
    // batch.
    for (uint32_t i = 0; i < 2000; i++)
        ASSERT_EQ(ListAddr(i), 0xFF000420u) << i;
    EXPECT_EQ(ListAddr(2000), 0xFF000500u);
    EXPECT_EQ(ListValue(2000), 0xAAu);
}

// Ending a batch is tied to the task that began it, and a call from another task must have no
// effect. The last thread proves the real end released the lock: were it still held, that write
// would wait and the join would not return.
TEST_F(IspRegTest, BatchEndOfAnotherTaskLeavesTheBatch) {
    isp_reg_batch_begin(ctx_);
    std::thread([&] { isp_reg_batch_end(ctx_); }).join();
    isp_reg_write(ctx_, 0x0420, 1);  // still this task's batch: no second lock
    isp_reg_batch_end(ctx_);
    std::thread([&] { isp_reg_write(ctx_, 0x0420, 2); }).join();
    EXPECT_EQ(ctx_->wreg_cnt, 2u);
}

// The multiplexed list against the search it replaces: one entry per
// register found by scanning the count's entries, signed runs rewritten in
// place (also with a changed length), lists cleared and refilled by plain
// buffered writes in between.
class MpxModel {
public:
    MpxModel() : list_(2 * ISP_WREG_ENTRIES, 0xFFFFFFFFu) { ClearSigns(); }

    void ClearSigns() {
        for (auto &s : signs_)
            s = {-1, -1, -1, -1, -1};
    }
    // A start clears the list and the signs but leaves register values alone, so the image is kept
    // here as well.
    void Clear() {
        std::fill(list_.begin(), list_.end(), 0xFFFFFFFFu);
        cnt_ = 0;
        ClearSigns();
    }
    // A full list drops the write before the image is touched, so image and list agree on which
    // writes were taken.
    void Append(uint32_t offset, uint32_t value) {
        if (cnt_ >= ISP_WREG_ENTRIES)
            return;
        image_[offset] = value;
        list_[2 * cnt_] = value;
        list_[2 * cnt_ + 1] = ISP_REG_PHYS + offset;
        cnt_++;
    }
    // An open sign for the port takes precedence, then the first entry with the same address, then
    // a new entry. With sign mode off the write appends without looking.
    void Write(uint32_t offset, uint32_t value, bool sign_mode) {
        if (!sign_mode)
            return Append(offset, value);
        const uint32_t addr = ISP_REG_PHYS + offset;
        for (auto &s : signs_) {
            if (s.offset != static_cast<int32_t>(offset) || s.open != 1)
                continue;
            const uint32_t pos = static_cast<uint32_t>(s.next_pos);
            // A position of -1 turns into a huge number in the unsigned type, so one comparison
            // rejects both a closed run and one that reached the end of the list.
            if (pos >= ISP_WREG_ENTRIES)
                return;
            image_[offset] = value;
            // The count grows only when the run enters an unused entry. If a run of 3 in entries
            // 1-3 is repeated with 4 values and 0x0500 sits in entry 4, that entry is overwritten
            // and the count stays at 5.
            if (list_[2 * pos + 1] == 0xFFFFFFFFu)
                cnt_++;
            list_[2 * pos] = value;
            list_[2 * pos + 1] = addr;
            s.next_pos++;
            return;
        }
        // The scan stops at the count, so entries left above it after a cut are not found, and the
        // lowest match wins.
        for (uint32_t i = 0; i < cnt_; i++) {
            if (list_[2 * i + 1] == addr) {
                list_[2 * i] = value;
                image_[offset] = value;
                return;
            }
        }
        Append(offset, value);
    }
    // A known pair of id and offset goes back to its first position on opening and to -1 on
    // closing. A new pair takes a free slot and starts at the current count. With no free slot
    // nothing is recorded, and later writes are handled as plain ones.
    void Sign(int32_t id, int32_t offset, int32_t open) {
        for (auto &s : signs_) {
            if (s.id == id && s.offset == offset) {
                s.open = open;
                s.next_pos = open ? s.first_pos : -1;
                return;
            }
        }
        for (auto &s : signs_) {
            if (s.id == -1 && s.offset == -1) {
                s = {id, offset, static_cast<int32_t>(cnt_), static_cast<int32_t>(cnt_), open};
                return;
            }
        }
    }

    std::vector<uint32_t> list_;
    uint32_t cnt_ = 0;
    // Only registers written so far appear here, which limits the comparison to values the test
    // knows.
    std::map<uint32_t, uint32_t> image_;
    std::array<struct isp_lut_sign, ISP_LUT_SIGN_NUM> signs_;
};

TEST_F(IspRegTest, MultiplexedIndexFindsWhatTheSearchFinds) {
    MpxModel model;
    // The fixed seed repeats the same operations each time, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint32_t ports[] = {0x2000, 0x2100, 0x2200};
    uint32_t run_len[3] = {6, 9, 4};
    bool sign_mode = true;
    ctx_->sign_mode = 1;
    std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));

    for (int step = 0; step < 3000; step++) {
        const uint32_t op = pick(100);
        if (op < 60) {
            // registers, the LUT ports among them
            const uint32_t offset = op < 55 ? 0x0400 + 4 * pick(40) : ports[pick(3)];
            const uint32_t value = rng();
            if (pick(8) == 0)
                isp_reg_batch_begin(ctx_);
            isp_reg_write(ctx_, offset, value);
            // An owner is set only while a batch is open, so this ends just the batches begun
            // above.
            if (ctx_->wreg_owner)
                isp_reg_batch_end(ctx_);
            model.Write(offset, value, sign_mode);
        } else if (op < 88) {
            const uint32_t p = pick(3);
            // Two ids for each of three ports give up to six slots, and two of them may sign the
            // same port from different first positions.
            const int32_t id = static_cast<int32_t>(pick(2));
            if (pick(6) == 0)
                run_len[p] = 1 + pick(12);  // a run that changes its length
            isp_reg_batch_begin(ctx_);
            isp_swreg_mpx_cfg_lut_sign(ctx_, id, ports[p], 1);
            // The driver ignores signing while sign mode is off, so the model is told only while
            // it is on.
            if (sign_mode)
                model.Sign(id, static_cast<int32_t>(ports[p]), 1);
            for (uint32_t i = 0; i < run_len[p]; i++) {
                const uint32_t value = rng();
                isp_reg_write(ctx_, ports[p], value);
                model.Write(ports[p], value, sign_mode);
            }
            isp_swreg_mpx_cfg_lut_sign(ctx_, id, ports[p], 0);
            if (sign_mode)
                model.Sign(id, static_cast<int32_t>(ports[p]), 0);
            isp_reg_batch_end(ctx_);
        } else if (op < 92) {
            // a start: the list and the signs cleared
            std::memset(ctx_->bufs[ISP_BUF_WREG_A].vaddr[0], 0xFF, ISP_WREG_LIST_SIZE);
            std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
            ctx_->wreg_cnt = 0;
            model.Clear();
        } else if (op < 96) {
            // the count cut back under the index
            const uint32_t cnt = pick(ctx_->wreg_cnt + 1);
            // The entries above the new count keep their contents on both sides. Adding 1 to the
            // limit allows the count to stay as it is and avoids a division by zero on an empty
            // list.
            ctx_->wreg_cnt = cnt;
            model.cnt_ = cnt;
        } else {
            sign_mode = !sign_mode;
            ctx_->sign_mode = sign_mode ? 1 : 0;
        }
        ASSERT_EQ(ctx_->wreg_cnt, model.cnt_) << "step " << step;
        // The count is compared in full, the contents over the first 512 entries, which are 4096
        // bytes.
        ASSERT_EQ(std::memcmp(List(), model.list_.data(), 2 * 4 * 512), 0) << "step " << step;
        for (const auto &e : model.image_)
            ASSERT_EQ(Image(e.first), e.second) << "step " << step;
        for (uint32_t i = 0; i < 4; i++) {
            ASSERT_EQ(ctx_->lut_sign[i].first_pos, model.signs_[i].first_pos) << "step " << step;
            ASSERT_EQ(ctx_->lut_sign[i].next_pos, model.signs_[i].next_pos) << "step " << step;
        }
    }
    ctx_->sign_mode = 0;
    ctx_->wreg_cnt = 0;
}

// A signed run written again over entries that plain registers took after
// the count was cut back: the port's first entry is the run's again.
TEST_F(IspRegTest, RunWrittenOverPlainEntriesIsFoundFirst) {
    ctx_->sign_mode = 1;
    std::memset(ctx_->lut_sign, 0xFF, sizeof(ctx_->lut_sign));
    auto run = [&](uint32_t base) {
        isp_swreg_mpx_cfg_lut_sign(ctx_, 1, 0x2000, 1);
        for (uint32_t i = 0; i < 3; i++)
            isp_reg_write(ctx_, 0x2000, base + i);
        isp_swreg_mpx_cfg_lut_sign(ctx_, 1, 0x2000, 0);
    };
    isp_reg_write(ctx_, 0x0420, 1);
    run(10);  // entries 1-3
    ctx_->wreg_cnt = 1;
    for (uint32_t r : {0x0500u, 0x0504u, 0x0508u})
        isp_reg_write(ctx_, r, 2);    // entries 1-3 again
    // The plain writes replaced the port's address in entries 1-3, so the search below the count
    // finds no 0x2000 and the value is appended.
    isp_reg_write(ctx_, 0x2000, 50);  // unsigned: entry 4
    run(20);                          // entries 1-3 once more
    // The port now fills entries 1 to 4. The lowest one must take the 99 while the older entry 4
    // keeps 50, so a lookup that remembers only where the port was last appended would fail.
    isp_reg_write(ctx_, 0x2000, 99);
    ASSERT_EQ(ctx_->wreg_cnt, 5u);
    EXPECT_EQ(ListValue(1), 99u);
    EXPECT_EQ(ListValue(4), 50u);
    for (uint32_t i = 1; i < 5; i++)
        EXPECT_EQ(ListAddr(i), 0xFF002000u) << i;
    ctx_->sign_mode = 0;
    ctx_->wreg_cnt = 0;
}

struct BitsCase {
    uint32_t start, len, value;
    int ret;
    uint32_t result;  // register after the update of 0xFFFF0000
};

class IspBitsTest : public IspRegTest, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(IspBitsTest, UpdateBitsChecksRangeAndMergesField) {
    const BitsCase &c = GetParam();
    isp_reg_write(ctx_, 0x0600, 0xFFFF0000u);
    EXPECT_EQ(isp_reg_update_bits(ctx_, 0x0600, c.value, c.start, c.len), c.ret);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0600), c.result);
    // The seed value takes one entry and an accepted update a second; a refused range must add
    // none.
    EXPECT_EQ(ctx_->wreg_cnt, c.ret == 0 ? 2u : 1u);
    uint32_t field = 0;
    EXPECT_EQ(isp_reg_read_bits(ctx_, 0x0600, &field, c.start, c.len), c.ret);
    // Shifting a 32-bit one by 32 is undefined, so the full-width case relies on the register
    // comparison above.
    if (c.ret == 0 && c.len < 32) {
        EXPECT_EQ(field, c.value & ((1u << c.len) - 1));
    }
}

// The value is cut to its field: 0xF5 in 4 bits at bit 4 becomes 0x50. Ranges that end beyond bit
// 31 are refused, as 31 + 2 is 33, and so is a start of 32 with no length.
INSTANTIATE_TEST_SUITE_P(
    IspBitRanges, IspBitsTest,
    ::testing::Values(BitsCase{0, 32, 0x12345678u, 0, 0x12345678u}, BitsCase{4, 4, 0xF5u, 0, 0xFFFF0050u},
                      BitsCase{16, 16, 0x1234u, 0, 0x12340000u}, BitsCase{31, 1, 0u, 0, 0x7FFF0000u},
                      BitsCase{31, 2, 1u, -1, 0xFFFF0000u}, BitsCase{0, 33, 1u, -1, 0xFFFF0000u},
                      BitsCase{32, 0, 1u, -1, 0xFFFF0000u}));

TEST_F(IspRegTest, BadRangeDumpsStackAndLogs) {
    EXPECT_EQ(isp_reg_update_bits(ctx_, 0x0600, 1, 31, 2), -1);
    EXPECT_TRUE(kmxt::LogContains("ISP: Error input start and len"));
    EXPECT_TRUE(kmxt::LogContains("dump_stack"));
    // The range is good here, so the error comes from the missing place for the result.
    EXPECT_EQ(isp_reg_read_bits(ctx_, 0x0600, nullptr, 0, 4), -1);
}

TEST_F(IspRegTest, OffsetsAndListLengthAreBounded) {
    isp_reg_write(ctx_, 0x10000, 1);  // register-list DMA range: direct access only
    // This offset is aligned, so only the range check can refuse it.
    isp_reg_write(ctx_, 0xFFFFFFF0u, 1);
    isp_reg_write(ctx_, 0x0102, 1);  // unaligned
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    EXPECT_EQ(isp_reg_read(ctx_, 0x40000), 0u);
    ctx_->wreg_cnt = ISP_WREG_ENTRIES;
    isp_reg_write(ctx_, 0x0100, 1);
    EXPECT_EQ(ctx_->wreg_cnt, ISP_WREG_ENTRIES);
    EXPECT_TRUE(kmxt::LogContains("write list full"));
    ctx_->wreg_cnt = 0;
}

TEST_F(IspRegTest, AccessModesRouteReadsAndWrites) {
    ctx_->access_mode = ISP_ACCESS_DIRECT;
    isp_reg_write(ctx_, 0x0420, 0x55);
    EXPECT_EQ(regs_->Peek(0x0420), 0x55u);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 0x55u);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    isp_hwreg_write(ctx_, ISP_REG_WINDOW, 1);  // past the window: refused
    // The value 7 is neither access mode: the write reaches neither hardware nor list, and the
    // read gives 0 although the register still holds 0x55.
    ctx_->access_mode = 7;
    isp_reg_write(ctx_, 0x0420, 0x66);
    EXPECT_EQ(isp_reg_read(ctx_, 0x0420), 0u);
    EXPECT_EQ(regs_->Peek(0x0420), 0x55u);
    EXPECT_EQ(ctx_->wreg_cnt, 0u);
    ctx_->access_mode = ISP_ACCESS_BUFFERED;
}

TEST_F(IspRegTest, HardwareFieldUpdateWritesOnlyChanges) {
    regs_->Poke(0x0010, 0x00000F00u);
    // The field already holds 0xF, so the hardware write is skipped. The next call changes it and
    // counts as the first write.
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0xF, 8, 4), 0);
    EXPECT_EQ(regs_->Writes(0x0010), 0u);
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0x3, 8, 4), 0);
    EXPECT_EQ(regs_->Peek(0x0010), 0x00000300u);
    // A full-width update writes even an unchanged value, which makes this the second write.
    EXPECT_EQ(isp_hwreg_update_bits(ctx_, 0x0010, 0x300, 0, 32), 0);
    EXPECT_EQ(regs_->Writes(0x0010), 2u);
    uint32_t v = 0;
    EXPECT_EQ(isp_hwreg_read_bits(ctx_, 0x0010, &v, 8, 2), 0);
    EXPECT_EQ(v, 3u);
}

// Values below 4096 pass unchanged. Larger ones are shifted right until 12 bits remain, and the
// shift count goes above them: 8192 shifted by 2 is 0x800, giving 0x2800, and the largest input is
// shifted by 20, giving 0x14FFF.
TEST(IspHelpers, FloatConvert) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0}, {4095, 4095}, {4096, 0x1800}, {8191, 0x1FFF}, {8192, 0x2800}, {0xFFFFFFFFu, 0x14FFF}};
    for (auto &c : cases)
        EXPECT_EQ(isp_hw_float_convert(c.first), c.second) << c.first;
}

TEST(IspHelpers, BayerPhaseOfMediaCodes) {
    kmxt::Reset();
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0x301D, 0}, {0x3021, 0}, {0x300A, 0}, {0x300F, 1}, {0x301C, 1}, {0x3007, 2},
        {0x3019, 2}, {0x300E, 3}, {0x3010, 3}, {0x3022, 4}, {0x3023, 4}};
    for (auto &c : cases)
        EXPECT_EQ(isp_hw_convert_fmt(c.first), c.second) << std::hex << c.first;
    EXPECT_FALSE(kmxt::LogContains("Error input code"));
    // An unknown code yields 1, which is also the result for valid codes, so only the message
    // tells them apart.
    EXPECT_EQ(isp_hw_convert_fmt(0x1234), 1u);
    EXPECT_TRUE(kmxt::LogContains("ISP: Error input code"));
}

TEST_F(IspRegTest, SliceFormatSplitsWithOverlapAndPad) {
    struct isp_fmt fmt = {};
    fmt.x = 4;
    fmt.width = 1920;
    fmt.height = 1080;
    fmt.bpp = 10;
    EXPECT_EQ(ctx_->ops->hw_set_slice_fmt(ctx_, &fmt), 0);
    // The caller's format is changed in place to that of one slice. Half of 1920 is 960, and each
    // slice is 180 wider than that.
    EXPECT_EQ(fmt.width, 1140u);
    EXPECT_EQ(fmt.x, 0u);
    EXPECT_EQ(ctx_->slice_size[0].width, 1140u);
    EXPECT_EQ(ctx_->slice_size[0].x, 0u);
    EXPECT_EQ(ctx_->slice_size[1].x, 12u);
    EXPECT_EQ(ctx_->slice_size[1].height, 1080u);
    EXPECT_TRUE(kmxt::LogContains("ISP0: set slice input fmt: 1140-1080"));
    // The format pass resets every channel's crop to the whole (slice) picture.
    EXPECT_EQ(ctx_->chn[2]->crop.width, 1140u);
    EXPECT_EQ(ctx_->chn[2]->crop.height, 1080u);
}

TEST_F(IspRegTest, SlicePassNeedsAnEnabledChannel) {
    EXPECT_EQ(ctx_->ops->hw_cfg_slice(ctx_, 0), -1);
    EXPECT_TRUE(kmxt::LogContains("ISP0: slice param not configured"));
    // One enabled channel is enough for the pass, and its slice record then carries the pass
    // argument as its type.
    ctx_->chn[1]->enabled = 1;
    EXPECT_EQ(ctx_->ops->hw_cfg_slice(ctx_, 2), 0);
    EXPECT_EQ(ctx_->slice[1].type, 2u);
    ctx_->chn[1]->enabled = 0;
}

TEST_F(IspRegTest, OperationTableBasics) {
    EXPECT_EQ(ctx_->ops->hw_version(ctx_), 0xCAFEBEEFu);
    EXPECT_EQ(ctx_->ops->rsv25, nullptr);
    struct chn_dev *chn = ctx_->chn[0];
    chn->rot_mode = 4;
    EXPECT_EQ(ctx_->ops->hw_enable_rot(chn, 1), -1);
    EXPECT_TRUE(kmxt::LogContains("Failed to support rot type 4"));
    chn->rot_mode = 3;
    EXPECT_EQ(ctx_->ops->hw_enable_rot(chn, 1), 0);
    // The rotation mode is put back before the stream starts, so the earlier cases do not affect
    // it.
    chn->rot_mode = 0;
    EXPECT_EQ(ctx_->ops->hw_stream_on(chn), 0);
    EXPECT_TRUE(kmxt::LogContains("ISP0: hw stream 3 on"));
}

}  // namespace
