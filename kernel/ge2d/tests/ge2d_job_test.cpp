// Job life cycle: begin, end (blocking and not), cancel, wait for done and
// wait all done, signals and time-outs, the ring filling and wrapping.
#include <atomic>
#include <thread>

#include "ge2d_fixture.h"

namespace ge2dt {
namespace {

class Ge2dJobTest : public Ge2dTest {
protected:
    void SetUp() override {
        Ge2dTest::SetUp();
        Params();
        Load();
        funcs_ = static_cast<ge2d_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_GE2D));
        dst_ = NewSurface(40, 16, 2);
    }
    virtual void Params() {}

    long Fill(uint64_t h, uint8_t value = 0x10) {
        ge2d_quick_fill_arg a = FillRecord(h, dst_, Rect(0, 0, 16, 2), static_cast<uint32_t>(value) << 24);
        return Io(GE2D_IOC_QUICK_FILL, &a);
    }
    long Handle(unsigned cmd, uint64_t h) { return Io(cmd, &h); }

    int Count(const char *label) {
        // FreeJobCnt and FreeTaskCnt from the proc file.
        std::string t = kmxt::ProcRead("ge2d");
        size_t at = t.find(label);
        if (at == std::string::npos)
            return -1;
        size_t line = t.find('\n', at) + 1;
        int v[5] = {0};
        std::sscanf(t.c_str() + line, "%d, %d, %d, %d, %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        return v[1];
    }
    // Waits until every job and task is free again (the release thread).
    bool AllFree() {
        for (int i = 0; i < 4000; i++) {
            if (Count("MaxJobCnt") == kmxt::GetParam("kmx_ge2d", "max_ge2d_job") &&
                Count("MaxtaskCnt") == kmxt::GetParam("kmx_ge2d", "max_ge2d_task"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    ge2d_export_funcs *funcs_ = nullptr;
    Surface dst_;
};

TEST_F(Ge2dJobTest, JobWithoutTaskIsRefusedAndFreedAgain) {
    uint64_t h = Begin();
    EXPECT_EQ(funcs_->end_job(h, nullptr, nullptr), kErrState);
    EXPECT_TRUE(kmxt::LogContains("end job task num[0] error"));
    EXPECT_TRUE(AllFree());
    h = Begin();
    EXPECT_EQ(EndBlock(h), kErrBusy);  // the ioctl's code for a failed end
    EXPECT_TRUE(AllFree());
}

TEST_F(Ge2dJobTest, HandlesOutOfRange) {
    EXPECT_EQ(funcs_->end_job(200, nullptr, nullptr), kErrInvalid);
    EXPECT_TRUE(kmxt::LogContains("job handle [200>200] error"));
    EXPECT_EQ(funcs_->end_job(201, nullptr, nullptr), kErrRange);
    EXPECT_EQ(funcs_->end_job_block(201, nullptr, nullptr), kErrRange);
    EXPECT_EQ(funcs_->cancel_job(200), kErrInvalid);
    EXPECT_EQ(Handle(GE2D_IOC_CANCEL_JOB, ~0ull), kErrNotSupp);
    EXPECT_EQ(Handle(GE2D_IOC_WAIT_DONE, 999), kErrNotSupp);
}

TEST_F(Ge2dJobTest, EndingTwiceFailsWithoutTouchingTheFirst) {
    uint64_t h = Begin();
    ASSERT_EQ(Fill(h, 0x33), 0);
    model_.Hold(true);
    ASSERT_EQ(funcs_->end_job(h, nullptr, nullptr), 0);
    EXPECT_EQ(funcs_->end_job(h, nullptr, nullptr), kErrInvalid);
    // Ended, not yet run: neither cancel nor a new task may touch it.
    EXPECT_EQ(funcs_->cancel_job(h), kErrState);
    EXPECT_EQ(Fill(h), kErrInvalid);
    EXPECT_EQ(Count("MaxtaskCnt"), 199) << "the refused task went back";
    model_.Release();
    ASSERT_TRUE(model_.WaitInterrupts(1));
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x33);
    EXPECT_TRUE(AllFree());
}

TEST_F(Ge2dJobTest, CancelGivesACreatedJobBack) {
    uint64_t h = Begin();
    ASSERT_EQ(Fill(h), 0);
    ASSERT_EQ(Fill(h), 0);
    EXPECT_EQ(Count("MaxtaskCnt"), 198);
    EXPECT_EQ(Handle(GE2D_IOC_CANCEL_JOB, h), 0);
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(Handle(GE2D_IOC_CANCEL_JOB, h), kErrNotSupp);
    EXPECT_EQ(model_.Commands(), 0);
}

TEST_F(Ge2dJobTest, WaitForDoneFollowsTheJob) {
    uint64_t h = Begin();
    EXPECT_EQ(Handle(GE2D_IOC_WAIT_DONE, h), kErrNotSupp) << "created, not ended";
    ASSERT_EQ(Fill(h, 0x44), 0);
    model_.Hold(true);
    ASSERT_EQ(funcs_->end_job(h, nullptr, nullptr), 0);
    std::atomic<long> ret{1};
    std::thread t([&] { ret = Handle(GE2D_IOC_WAIT_DONE, h); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ret, 1) << "waits while the engine runs the job";
    model_.Release();
    t.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x44) << "done means the pixels are there";
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(Handle(GE2D_IOC_WAIT_DONE, h), kErrNotSupp) << "free again";
}

TEST_F(Ge2dJobTest, WaitAllDoneDrainsTheRing) {
    EXPECT_EQ(Io(GE2D_IOC_WAIT_ALL_DONE), 0);
    // An earlier drain leaves nothing behind that a later wait could take.
    uint64_t first = Begin();
    ASSERT_EQ(Fill(first), 0);
    ASSERT_EQ(EndBlock(first), 0);
    ASSERT_TRUE(model_.WaitInterrupts(1));
    model_.Hold(true);
    for (int i = 0; i < 3; i++) {
        uint64_t h = Begin();
        ASSERT_EQ(Fill(h, static_cast<uint8_t>(0x50 + i)), 0);
        ASSERT_EQ(funcs_->end_job(h, nullptr, nullptr), 0);
    }
    std::atomic<long> ret{1};
    std::thread t([&] { ret = Io(GE2D_IOC_WAIT_ALL_DONE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ret, 1);
    model_.Release();
    t.join();
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(model_.WaitInterrupts(4));
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x52);
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(PowerWord() & 0x100, 0) << "idle engine has its power bit clear";
}

// A signal ends the wait with -512; the job still runs and is given back.
TEST_F(Ge2dJobTest, SignalDuringBlockingEnd) {
    uint64_t h = Begin();
    ASSERT_EQ(Fill(h, 0x61), 0);
    model_.Hold(true);
    kmxt::InjectSignalsHere(1);
    EXPECT_EQ(EndBlock(h), KMX_ERESTARTSYS);
    kmxt::InjectSignalsHere(0);
    model_.Release();
    ASSERT_TRUE(model_.WaitInterrupts(1));
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x61);
    EXPECT_TRUE(AllFree());
    // The driver keeps working.
    h = Begin();
    ASSERT_EQ(Fill(h, 0x62), 0);
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x62);
}

// An engine that never answers: the wait times out, the engine is reset, the
// ring is emptied and the job is free again; the next job runs normally.
TEST_F(Ge2dJobTest, TimeoutResetsTheEngine) {
    uint64_t h = Begin();
    ASSERT_EQ(Fill(h, 0x71), 0);
    model_.Hold(true);
    int resets = model_.Resets();
    EXPECT_EQ(EndBlock(h), kErrBusy);
    EXPECT_TRUE(kmxt::LogContains("end job wait timeout"));
    EXPECT_GT(model_.Resets(), resets);
    EXPECT_EQ(model_.Pending(), 0) << "the reset dropped the held start";
    model_.Release();
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(*dst_.At(0, 0, 1), 0);
    h = Begin();
    ASSERT_EQ(Fill(h, 0x72), 0);
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x72);
}

// A job queued behind one that times out is dropped by the reset too, and
// its blocking end says so instead of reporting success.
TEST_F(Ge2dJobTest, JobDroppedByAResetIsNotReportedDone) {
    uint64_t a = Begin(), b = Begin();
    ASSERT_EQ(Fill(a, 0x11), 0);
    ASSERT_EQ(Fill(b, 0x12), 0);
    model_.Hold(true);
    std::atomic<long> ra{1}, rb{1};
    // Whichever starts first times out; the reset drops the other as well.
    std::thread ta([&] { ra = EndBlock(a); });
    std::thread tb([&] { rb = EndBlock(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, kErrBusy);
    EXPECT_EQ(rb, kErrBusy);
    model_.Release();
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(*dst_.At(0, 0, 1), 0);
}

// More than 30 ms since the last start while busy: the non-blocking end
// resets the stuck engine and runs its own job.
TEST_F(Ge2dJobTest, WatchdogOfTheNonBlockingEnd) {
    model_.Hold(true);
    uint64_t stuck = Begin();
    ASSERT_EQ(Fill(stuck, 0x01), 0);
    ASSERT_EQ(funcs_->end_job(stuck, nullptr, nullptr), 0);
    kmxt::SetTimeUs(50000000);
    model_.Release();
    // The model has taken the first start already; hold the next ones.
    ASSERT_TRUE(model_.WaitInterrupts(1));
    model_.Hold(true);
    uint64_t a = Begin();
    ASSERT_EQ(Fill(a, 0x02), 0);
    ASSERT_EQ(funcs_->end_job(a, nullptr, nullptr), 0);  // engine idle: starts it
    kmxt::SetTimeUs(90000000);
    uint64_t b = Begin();
    ASSERT_EQ(Fill(b, 0x03), 0);
    ASSERT_EQ(funcs_->end_job(b, nullptr, nullptr), 0);
    EXPECT_TRUE(kmxt::LogContains("timeout:"));
    model_.Release();
    ASSERT_TRUE(model_.WaitInterrupts(2));
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x03);
    EXPECT_TRUE(AllFree());
}

class Ge2dSmallRingTest : public Ge2dJobTest {
protected:
    void Params() override { ASSERT_TRUE(kmxt::SetParam("kmx_ge2d", "max_ge2d_task", 2)); }
};

// Two tasks: the ring holds 2 x 1472 bytes. One job of two tasks fits an
// empty ring; a second job while the first is queued does not.
TEST_F(Ge2dSmallRingTest, FullRingRefusesAndGivesTheJobBack) {
    uint64_t h = Begin();
    ASSERT_EQ(Fill(h), 0);
    ASSERT_EQ(Fill(h), 0);
    EXPECT_EQ(Fill(h), kErrNoBuf);
    EXPECT_TRUE(kmxt::LogContains("get free task fail"));
    EXPECT_EQ(EndBlock(h), 0);
    ASSERT_TRUE(AllFree());

    model_.Hold(true);
    uint64_t a = Begin(), b = Begin();
    ASSERT_EQ(Fill(a, 0x0A), 0);
    ASSERT_EQ(Fill(b, 0x0B), 0);
    ASSERT_EQ(funcs_->end_job(a, nullptr, nullptr), 0);
    EXPECT_EQ(funcs_->end_job(b, nullptr, nullptr), kErrBusy);
    EXPECT_TRUE(kmxt::LogContains("ge2d command buffer is full"));
    model_.Release();
    ASSERT_TRUE(model_.WaitInterrupts(2));
    EXPECT_EQ(*dst_.At(0, 0, 1), 0x0A);
    EXPECT_TRUE(AllFree());
}

// Many jobs of different sizes from several threads: the ring wraps, every
// job runs once and everything is given back.
TEST_F(Ge2dJobTest, ManyJobsWrapTheRing) {
    std::atomic<int> failures{0};
    auto worker = [&](int id) {
        for (int j = 0; j < 40; j++) {
            uint64_t h = 0;
            if (Io(GE2D_IOC_BEGIN_JOB, &h) != 0) {
                failures++;
                continue;
            }
            for (int t = 0; t <= (j + id) % 3; t++)
                if (Fill(h, static_cast<uint8_t>(j)) != 0)
                    failures++;
            if (EndBlock(h) != 0)
                failures++;
        }
    };
    std::thread t1(worker, 0), t2(worker, 1), t3(worker, 2);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(model_.WaitInterrupts(120));
    EXPECT_TRUE(AllFree());
}

class Ge2dBigJobTest : public Ge2dJobTest {
protected:
    void Params() override { ASSERT_TRUE(kmxt::SetParam("kmx_ge2d", "max_ge2d_task", 300)); }
};

// Register 130 counts frames in 8 bits: a job takes at most 255 tasks.
TEST_F(Ge2dBigJobTest, AJobTakesAtMost255Tasks) {
    uint64_t h = Begin();
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(Fill(h, static_cast<uint8_t>(i)), 0);
    EXPECT_EQ(Fill(h), kErrNoBuf);
    EXPECT_EQ(Count("MaxtaskCnt"), 300 - 255);
    EXPECT_EQ(EndBlock(h), 0);
    EXPECT_EQ(model_.Commands(), 255);
    EXPECT_EQ(Regs().Peek(130 * 4), 90u | (255u << 8));
    EXPECT_EQ(*dst_.At(0, 0, 1), 254);
    EXPECT_TRUE(AllFree());
}

}  // namespace
}  // namespace ge2dt
