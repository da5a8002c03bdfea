// Two replays beside threads that add, set, delete and query the index: run
// under ThreadSanitizer (tsan preset) for the lock order of the replay mutex
// and the list mutexes; a deadlock fails the wait below.
#include <atomic>
#include <cstdlib>
#include <random>

#include "replay_card.h"

namespace {

using namespace replaytest;

// The two recordings lie on channel 0 and join without a gap, giving the replay threads 120 s to
// move in.
TEST(ReplayConcurrency, ReplaysBesideIndexChanges) {
    Card card;
    card.Fixture("2026-12-17 10:20:00", 60);
    card.Fixture("2026-12-17 10:21:00", 60);
    card.Start();
    const uint32_t from = T("2026-12-17 10:00:00"), to = T("2026-12-17 11:00:00");
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            // Seeded with the thread's number, so each thread seeks to the same offsets in every
            // run.
            std::mt19937 rng(r);
            std::vector<uint8_t> buf(0x100000);
            for (int i = 0; i < 15; ++i) {
                // Built anew in each round, since Open narrows the range in the request.
                REC_REPLAY_REQ_S req = ByTime(0, from, to);
                int slot = REC_REPLAY_Open(&req, nullptr);
                if (slot < 0)
                    continue;
                for (int k = 0; k < 120; ++k) {
                    REC_FRAME_INFO_S f{};
                    if (REC_REPLAY_GetData(slot, buf.data(), static_cast<uint32_t>(buf.size()), &f) != 0)
                        break;
                    frames++;
                    // One seek per replay, after 61 frames. The offset is 0 to 119 s, which stays
                    // inside the two minutes recorded.
                    if (k == 60)
                        REC_REPLAY_Seek(slot, static_cast<int>(rng() % 120));
                }
                REC_REPLAY_Close(slot);
            }
            finished++;
        });
    }
    // Items of channel 1 in both lists; the event list's oldest go again.
    threads.emplace_back([&] {
        for (uint32_t i = 0; !stop; ++i) {
            // Odd numbers go to the event list, even ones to the video list: i = 3 adds
            // 20261217-100000-01-01-3.mp4 as type 1. Channel 1 keeps these items, which have no
            // files behind them, out of the range the replays search.
            uint32_t list = i % 2 ? REC_LIST_EVENT : REC_LIST_VIDEO;
            REC_LIST_REQ_S item{};
            item.u32Chn = 1;
            item.u32Type = list == REC_LIST_EVENT ? 1 : 0;
            item.u32StartTime = from + i;
            snprintf(item.szName, sizeof item.szName, "20261217-100000-01-0%u-%u.mp4", item.u32Type, i);
            // Size and length are set in a second call, and just for items that were really added,
            // so both kinds of change run against the replays.
            if (REC_LIST_Add(list, &item) == 0) {
                item.u32Size = 1 << 20;
                item.u32TimeLen = 1;
                REC_LIST_Set(list, &item);
            }
        }
        finished++;
    });
    threads.emplace_back([&] {
        while (!stop)
            REC_LIST_DelOld(REC_LIST_EVENT, 1);
        finished++;
    });
    threads.emplace_back([&] {
        REC_LIST_INQ_RESULT_S res;
        // i % 2 picks channel and list, i % 3 the query function, so within six rounds both lists
        // are queried both ways.
        for (uint32_t i = 0; !stop; ++i) {
            REC_LIST_INQ_S q{};
            q.u32Channel = i % 2;
            q.u32BeginTime = from;
            q.u32EndTime = to;
            q.u32FileType = i % 2 ? REC_LIST_EVENT : REC_LIST_VIDEO;
            q.s32EventType = -1;
            q.u32Count = REC_LIST_INQ_MAX;
            if (i % 3)
                REC_LIST_InqByNewPos(&q, &res);
            else
                REC_LIST_InqByOldPos(&q, &res);
        }
        finished++;
    });
    // The replays end on their own; then the others are stopped.
    bool replaysDone = ipctest::WaitFor([&] { return finished >= 2; }, std::chrono::seconds(240));
    stop = true;
    bool allDone = ipctest::WaitFor([&] { return finished == static_cast<int>(threads.size()); },
                                    std::chrono::seconds(60));
    // A stuck thread cannot be joined, and destroying a joinable std::thread ends the process
    // anyway, so the failure is reported first and the process aborted.
    if (!replaysDone || !allDone) {
        ADD_FAILURE() << "threads stuck: a deadlock";
        std::abort();
    }
    for (std::thread &t : threads)
        t.join();
    // Guards against a run in which every open failed and nothing was tested.
    EXPECT_GT(frames.load(), 0);
}

}  // namespace
