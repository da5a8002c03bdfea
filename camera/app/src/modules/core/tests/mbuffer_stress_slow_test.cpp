// One writer and 16 readers on one media frame buffer for 10 s (or
// $IPCAM_MBUFFER_STRESS_SECONDS) with random frame sizes. Readers keep up,
// lag, jump and come and go; every frame they get must be whole and later
// than the one before. Meant to run under ThreadSanitizer as well.
#include "ipc_mbuffer.h"

#include "mbuffer_test_frames.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

using mbuftest::MakePayload;
using mbuftest::PayloadOk;

namespace {

using Clock = std::chrono::steady_clock;

// An unset, non-numeric, zero or negative value falls back to 10 seconds.
int StressSeconds() {
    const char *env = getenv("IPCAM_MBUFFER_STRESS_SECONDS");
    int s = env != nullptr ? atoi(env) : 0;
    return s > 0 ? s : 10;
}

// KeepUp reads without pause. Lag sleeps 5 to 34 ms on about one pass in 50. Reopen takes a new
// handle every 40th pass, and Jump moves to the newest or oldest frame every 97th. The test runs
// four readers of each.
enum class Style { KeepUp, Lag, Reopen, Jump };

// Each thread writes only its own element and the test reads them after joining, so the counters
// need no lock. gapsToKey is the part of gaps that ended on a key frame.
struct ReaderStats {
    long frames = 0;
    long torn = 0;
    long outOfOrder = 0;
    long gaps = 0;
    long gapsToKey = 0;
    long errors = 0;
};

void RunReader(Style style, unsigned seed, const std::atomic<bool> &stop, ReaderStats *st) {
    std::mt19937 rng(seed);
    // 131072 bytes, more than the largest payload of 100000, so a lagging reader's buffer holds
    // any frame.
    std::vector<char> own(128 * 1024);
    MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
    uint64_t last = 0;  // 0: position moved on purpose, any frame may come next
    for (long k = 1; !stop; ++k) {
        if (style == Style::Reopen && k % 40 == 0) {
            IPC_MBUFFER_CloseRead(r);
            r = IPC_MBUFFER_OpenRead(0);
            last = 0;
        }
        if (style == Style::Jump && k % 97 == 0) {
            if (rng() % 2 == 0) {
                IPC_MBUFFER_SetNewestFrame(r);
            } else {
                IPC_MBUFFER_SetOldestFrame(r);
            }
            last = 0;
        }
        if (style == Style::Lag && rng() % 50 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 30));
        }

        // Lagging readers use a buffer of their own, the others the reader's.
        char *data = style == Style::Lag ? own.data() : nullptr;
        // On input this is the capacity of data, on return the payload length. Both are set afresh
        // on each pass because the call overwrites them.
        int len = style == Style::Lag ? static_cast<int>(own.size()) : 0;
        MBUFFER_FRAME_HEAD_S head{};
        int n = IPC_MBUFFER_ReadFrame(r, &data, &len, &head);
        // A time-out isn't an error; going round again lets the loop notice stop once the writer
        // has finished.
        if (n == 0)
            continue;
        if (n < 0) {
            ++st->errors;
            continue;
        }
        uint64_t seq = 0;
        // The order matters: PayloadOk fills seq, which is then compared with the timestamp, where
        // the writer stored the same number. A match ties the header to this payload and not to a
        // neighbour's.
        if (n != len + IPC_MBUFFER_FRAME_OVERHEAD || head.u32PayloadLen != static_cast<uint32_t>(len) ||
            !PayloadOk(data, len, &seq) || seq != head.u64Pts) {
            ++st->torn;
            continue;
        }
        ++st->frames;
        if (last != 0) {
            // A repeated frame counts as out of order too. Going from 20 to 31 is one gap, and as
            // 31 is a key frame (31 % 30 == 1) it also counts in gapsToKey.
            if (seq <= last) {
                ++st->outOfOrder;
            } else if (seq != last + 1) {
                ++st->gaps;
                if (head.u8FrameKind == MBUFFER_VIDEO_KIND_IDR)
                    ++st->gapsToKey;
            }
        }
        last = seq;
    }
    IPC_MBUFFER_CloseRead(r);
}

TEST(MbufferStress, SixteenReadersGetOnlyWholeFramesInOrder) {
    ipctest::StdoutCapture quiet;  // time-outs and buffer growth are logged
    ASSERT_EQ(IPC_MBUFFER_Init(0, 512 * 1024), 0);
    std::atomic<bool> stop{false};
    // Sized once and never grown, so the pointers handed to the threads stay valid.
    std::vector<ReaderStats> stats(16);
    std::vector<std::thread> readers;
    const Style styles[] = {Style::KeepUp, Style::Lag, Style::Reopen, Style::Jump};
    for (int i = 0; i < 16; ++i)
        readers.emplace_back(RunReader, styles[i % 4], 1000u + i, std::cref(stop), &stats[i]);

    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    ASSERT_NE(w, nullptr);
    std::mt19937 rng(7);
    // Key frames are much larger than the rest, as in real video. A group of 30 averages about
    // 234,000 bytes, so the 512 KiB buffer keeps turning over.
    std::uniform_int_distribution<int> small(mbuftest::kMinPayload, 12000), large(20000, 100000);
    const auto end = Clock::now() + std::chrono::seconds(StressSeconds());
    uint64_t seq = 0;
    long writeErrors = 0;
    while (Clock::now() < end) {
        ++seq;
        bool key = seq % 30 == 1;
        int len = key ? large(rng) : small(rng);
        std::vector<unsigned char> payload = MakePayload(seq, len);
        MBUFFER_FRAME_HEAD_S head{};
        head.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
        head.u8FrameKind = key ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_OTHER;
        head.u8VideoCodec = MBUFFER_VIDEO_CODEC_H265;
        head.u32PayloadLen = static_cast<uint32_t>(len);
        head.u64Pts = seq;
        // Failures are counted, not asserted, so the loop always reaches the code that stops and
        // joins the readers.
        if (IPC_MBUFFER_WriteFrame(w, payload.data(), len, &head) != len + IPC_MBUFFER_FRAME_OVERHEAD)
            ++writeErrors;
        // Mostly a paced stream; every few thousand frames a burst that laps every reader.
        if (seq % 4000 >= 300)
            std::this_thread::sleep_for(std::chrono::microseconds(400));
    }
    // Readers close their handles as they leave, so they must be joined before the buffer is torn
    // down.
    stop = true;
    for (auto &t : readers)
        t.join();
    IPC_MBUFFER_CloseWrite(w);
    IPC_MBUFFER_UnInit(0);

    EXPECT_EQ(writeErrors, 0);
    ReaderStats total;
    for (size_t i = 0; i < stats.size(); ++i) {
        const ReaderStats &s = stats[i];
        SCOPED_TRACE("reader " + std::to_string(i));
        EXPECT_EQ(s.torn, 0);
        EXPECT_EQ(s.outOfOrder, 0);
        EXPECT_EQ(s.errors, 0);
        // Without a fair number of frames read, the zero counts above would prove nothing.
        EXPECT_GT(s.frames, 100);
        total.gaps += s.gaps;
        total.gapsToKey += s.gapsToKey;
        total.frames += s.frames;
    }
    // Checked over all readers together, since a reader that keeps up may never be overtaken.
    EXPECT_GT(total.gaps, 0) << "no reader was ever overtaken";
    EXPECT_GT(total.gapsToKey, 0) << "no overtaken reader resumed at a key frame";
    // Written to stderr because stdout is still being captured.
    fprintf(stderr, "%llu frames written, %ld read, %ld gaps (%ld resumed at a key frame)\n",
            static_cast<unsigned long long>(seq), total.frames, total.gaps, total.gapsToKey);
}

}  // namespace
