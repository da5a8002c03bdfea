// Command queues and the task lifecycle: handles, batching into tasks, the
// query with its wait, time-out and signal, full queues, wrap-around and the
// recovery from a hardware time-out.
#include <atomic>
#include <thread>

#include "cve_payloads.h"

namespace {

using CveQueueTest = CveTest;

TEST_F(CveQueueTest, QueryFollowsCompletion) {
    const int32_t h0 = Submit();
    ASSERT_EQ(h0, 0);
    EXPECT_EQ(model_->Pending(), 1u);
    uint32_t finish = 7;
    EXPECT_EQ(Query(h0, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 0u);
    ASSERT_TRUE(model_->Complete());
    EXPECT_EQ(Query(h0, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
    EXPECT_EQ(Submit(), 1);  // handles differ from call to call
}

TEST_F(CveQueueTest, FailedCopiesLeaveTheDriverUsable) {
    CVE_DMA_ARG_S a = DmaFill();
    kmxt::FailCopyAt(1);  // the copy in
    EXPECT_EQ(Ioctl(CVE_IOC_DMA, &a), -14);
    EXPECT_EQ(model_->Pending(), 0u);
    kmxt::FailCopyAt(2);  // the copy out: the command is queued, the handle is lost to the caller
    EXPECT_EQ(Ioctl(CVE_IOC_DMA, &a), -14);
    EXPECT_EQ(model_->CompleteAll(), 1);
    EXPECT_EQ(Submit(), 1);
    EXPECT_EQ(model_->CompleteAll(), 1);
}

TEST_F(CveQueueTest, BlockingQueryWaitsForTheInterrupt) {
    const int32_t h = Submit();
    std::atomic<long> ret{1};
    uint32_t finish = 0;
    std::thread t([&] { ret = Query(h, KMP_TRUE, &finish); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(model_->Complete());
    t.join();
    EXPECT_EQ(ret.load(), 0);
    EXPECT_EQ(finish, 1u);
}

TEST_F(CveQueueTest, BlockingQueryTimesOutAndIsCounted) {
    const int32_t h = Submit();
    EXPECT_EQ(Query(h, KMP_TRUE, nullptr), kQueryTimeout);
    EXPECT_TRUE(kmxt::LogContains("CVE query time out!"));
    EXPECT_EQ(cve_context.QTCnt, 1u);
}

TEST_F(CveQueueTest, SignalInterruptsTheWait) {
    const int32_t h = Submit();
    kmxt::InjectSignals(1);
    EXPECT_EQ(Query(h, KMP_TRUE, nullptr), KMX_ERESTARTSYS);
    ASSERT_TRUE(model_->Complete());
    uint32_t finish = 0;
    EXPECT_EQ(Query(h, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
}

TEST_F(CveQueueTest, BadQueryArgumentsAreRefusedBeforeTheLock) {
    struct Case {
        int32_t handle;
        uint32_t block;
    } cases[] = {{0x10000000, KMP_FALSE}, {-1, KMP_FALSE}, {-0x7FFFFFFF, KMP_TRUE}, {0, 2}, {0, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        kmxt::InjectSignals(1);  // would turn a wait on cve_sema into -512
        EXPECT_EQ(Query(c.handle, c.block, nullptr), kInvalid) << c.handle << " " << c.block;
        kmxt::InjectSignals(0);
    }
}

TEST_F(CveQueueTest, CommandsQueuedWhileBusyAreBatchedBy64) {
    ASSERT_EQ(Submit(), 0);  // starts the engine on queue 0
    for (int i = 0; i < 65; i++)
        ASSERT_EQ(Submit(), i + 1);
    EXPECT_EQ(model_->CompleteAll(), 3);
    ASSERT_EQ(model_->Done().size(), 3u);
    EXPECT_EQ(model_->Done()[1].cmds, 64u);
    EXPECT_EQ(model_->Done()[1].lines, 64u * 38);
    EXPECT_EQ(model_->Done()[2].cmds, 1u);
    EXPECT_EQ(cve_context.queue_busy, (u32)CVE_QUEUE_IDLE);
    uint32_t finish = 0;
    EXPECT_EQ(Query(65, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
    EXPECT_EQ(cve_context.TotalIntCnt, 3u);
}

TEST_F(CveQueueTest, AnInstantCommandEndsItsTask) {
    ASSERT_EQ(Submit(), 0);
    ASSERT_EQ(Submit(KMP_FALSE), 1);
    ASSERT_EQ(Submit(KMP_TRUE), 2);
    ASSERT_EQ(Submit(KMP_FALSE), 3);
    EXPECT_EQ(model_->CompleteAll(), 3);
    EXPECT_EQ(model_->Done()[1].cmds, 2u);
    EXPECT_EQ(model_->Done()[2].cmds, 1u);
}

TEST_F(CveQueueTest, HistogramAndEqualisationGoToDifferentTasks) {
    ASSERT_EQ(Submit(), 0);
    CVE_HIST_ARG_S hist = Hist();
    CVE_EQUALIZE_HIST_ARG_S eq = EqualizeHist();
    ASSERT_EQ(Ioctl(CVE_IOC_HIST, &hist), 0);
    ASSERT_EQ(Ioctl(CVE_IOC_EQUALIZE_HIST, &eq), 0);
    EXPECT_EQ(model_->CompleteAll(), 3);
    EXPECT_EQ(model_->Done()[1].cmds, 1u);
    EXPECT_EQ(model_->Done()[2].cmds, 1u);
    EXPECT_EQ(model_->InputTable(CVE_TBL_EQUALIZE).size(), 256u);
}

TEST_F(CveQueueTest, FullQueueRefusesAndTheDriverStaysUsable) {
    ASSERT_EQ(Submit(), 0);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(Submit(), i + 1) << i;
    CVE_DMA_ARG_S a = DmaFill();
    a.CveHandle = 12345;
    EXPECT_EQ(Ioctl(CVE_IOC_DMA, &a), kFull);
    EXPECT_EQ(a.CveHandle, 12345);        // nothing queued, no handle
    EXPECT_EQ(model_->CompleteAll(), 9);  // 1 + eight tasks of 64
    uint32_t finish = 0;
    EXPECT_EQ(Query(512, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
    EXPECT_EQ(Submit(), 513);
    EXPECT_EQ(model_->CompleteAll(), 1);
}

TEST_F(CveQueueTest, HandlesWrapAfterTheLastOne) {
    cve_context.Hnd = 0x0FFFFFFF;
    EXPECT_EQ(Submit(KMP_TRUE), 0x0FFFFFFF);
    EXPECT_EQ(Submit(KMP_TRUE), 0);
    EXPECT_EQ(cve_context.HndWrap, 1u);
    EXPECT_EQ(Submit(KMP_TRUE), 1);
    EXPECT_EQ(cve_context.HndWrap, 1u);
    cve_context.TaskFsh = 0x0FFFFFFF;
    EXPECT_EQ(model_->CompleteAll(), 3);
    uint32_t finish = 0;
    EXPECT_EQ(Query(0x0FFFFFFF, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
}

TEST_F(CveQueueTest, HardwareTimeoutEmptiesTheQueuesAndIsReportedOnce) {
    ASSERT_EQ(Submit(), 0);
    ASSERT_EQ(Submit(), 1);
    model_->FailNextWithTimeout();
    ASSERT_TRUE(model_->Complete());
    EXPECT_EQ(cve_context.STCnt, 1u);
    EXPECT_EQ(cve_context.queue_busy, (u32)CVE_QUEUE_IDLE);
    EXPECT_EQ(cve_context.queues[0].end_cmd_id + cve_context.queues[1].end_cmd_id, 0u);
    EXPECT_TRUE(kmxt::LogContains("wait task finish time out, reset cve driver"));
    EXPECT_EQ(model_->Pending(), 0u);

    ASSERT_EQ(Submit(), 0);  // handles restart
    ASSERT_TRUE(model_->Complete());
    uint32_t finish = 0;
    EXPECT_EQ(Query(0, KMP_FALSE, &finish), kHwTimeout);
    EXPECT_EQ(Query(0, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
}

TEST_F(CveQueueTest, StopNoticeWakesABlockedQuery) {
    const int32_t h = Submit();
    std::atomic<long> ret{1};
    std::thread t([&] { ret = Query(h, KMP_TRUE, nullptr); });
    // The notice must find the query inside the driver, past its state check.
    int state = 0;
    for (int i = 0; i < 100000 && kmxt::ModuleQueryState(KMX_ID_CVE, &state) == 0; i++)
        std::this_thread::yield();
    kmxt::ModuleNotify(KMX_ID_CVE, ZUBI_NOTIFY_STOP);
    t.join();
    EXPECT_EQ(ret.load(), kUnexist);
}

TEST_F(CveQueueTest, LumaStatisticsIsOneCommandOfManyParts) {
    ASSERT_EQ(Submit(), 0);
    CVE_LUMA_STAT_ARG_S a{};
    a.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, 128, 128);
    a.stDstMem = MemInfo(256);
    a.stCtrl.u8MaxLumaRect = 64;
    for (int i = 0; i < 64; i++)
        a.astCveLumaRect[i] = CVE_LUMA_RECT_S{uint16_t(i), uint16_t(i), 8, 8};
    ASSERT_EQ(Ioctl(CVE_IOC_LUMA_STAT, &a), 0);
    EXPECT_EQ(a.CveHandle, 64);
    EXPECT_EQ(Submit(), 65);  // the 64 parts fill their task
    EXPECT_EQ(model_->CompleteAll(), 3);
    const CveTask &t = model_->Done()[1];
    EXPECT_EQ(t.cmds, 64u);
    EXPECT_EQ(t.lines, 64u * 38);
    ASSERT_EQ(t.commands.size(), 64u);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(t.commands[i].Reg(0x478), 64u | (uint32_t(i) << 8)) << i;
    EXPECT_EQ(cve_context.op_invoke[CVE_STAT_LUMA_STAT], 1u);
}

// A task's line count goes into a 12-bit field: a command that would carry
// a task past 4095 lines starts the next one, and every task runs exactly
// the lines of the commands booked finished with it.
using CveTaskTest = CvePayloadTest;

TEST_F(CveTaskTest, TasksStayWithinTheEnginesLineCount) {
    ASSERT_EQ(Submit(), 0);  // the engine is busy: the rest gathers in the wait queue
    std::vector<std::vector<uint8_t>> filters;
    for (int i = 0; i < 44; i++) {  // 44 x 46 lines
        filters.push_back(Valid(CVE_IOC_FILTER));
        ASSERT_EQ(Run(CVE_IOC_FILTER, filters.back()), 0) << i;
    }
    CVE_LUMA_STAT_ARG_S luma{};
    luma.stSrcImage = Img(CVE_IMAGE_TYPE_U8C1, 128, 128);
    luma.stDstMem = MemInfo(256);
    luma.stCtrl.u8MaxLumaRect = 64;  // 64 x 38 lines
    for (int i = 0; i < 64; i++)
        luma.astCveLumaRect[i] = CVE_LUMA_RECT_S{uint16_t(i), uint16_t(i), 8, 8};
    ASSERT_EQ(Ioctl(CVE_IOC_LUMA_STAT, &luma), 0);
    ASSERT_EQ(luma.CveHandle, 1 + 44 + 64 - 1);

    EXPECT_EQ(model_->CompleteAll(), 3);
    uint32_t cmds = 0;
    for (const CveTask &t : model_->Done()) {
        EXPECT_LE(t.lines, 4095u);
        EXPECT_EQ(t.commands.size(), t.cmds);  // the programmed lines hold every command
        cmds += t.cmds;
    }
    EXPECT_EQ(cmds, 1u + 44 + 64);
    ASSERT_EQ(model_->Done().size(), 3u);
    EXPECT_EQ(model_->Done()[1].lines, 44u * 46);
    EXPECT_EQ(model_->Done()[2].lines, 64u * 38);
    uint32_t finish = 0;
    EXPECT_EQ(Query(luma.CveHandle, KMP_FALSE, &finish), 0);
    EXPECT_EQ(finish, 1u);
}

// The interrupt thread, after reading results back, starts the next busy
// task; a submitter that finds the engine idle starts it too. Both race for
// the same task here, again and again: it must start once and finish once.
TEST_F(CveQueueTest, SubmitterAndInterruptThreadStartATaskOnce) {
    CVE_HIST_ARG_S hist = Hist();  // its results take the interrupt thread
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; i++) {
        ASSERT_EQ(Ioctl(CVE_IOC_HIST, &hist), 0);
        ASSERT_EQ(model_->Pending(), 1u);
        std::atomic<int> arrived{0};
        auto meet = [&] {
            arrived++;
            while (arrived.load() < 2)
                std::this_thread::yield();
        };
        std::thread engine([&] {
            meet();
            model_->Complete();
        });
        meet();
        const int32_t h = Submit();
        engine.join();
        ASSERT_GE(h, 0);
        ASSERT_EQ(model_->Pending(), 1u) << "round " << i;  // started once
        ASSERT_EQ(model_->CompleteAll(), 1) << "round " << i;
        uint32_t finish = 0;
        ASSERT_EQ(Query(h, KMP_FALSE, &finish), 0);
        ASSERT_EQ(finish, 1u);
    }
    EXPECT_EQ(cve_context.TaskFsh, 2u * kRounds);  // each command counted once
    EXPECT_EQ(cve_context.TotalIntCnt, 2u * kRounds);
    EXPECT_EQ(cve_context.queue_busy, (u32)CVE_QUEUE_IDLE);
}

}  // namespace
