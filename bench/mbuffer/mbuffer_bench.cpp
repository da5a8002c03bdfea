// Media frame buffer throughput. One writer pushes a camera-like stream (a
// 200 KB key frame every 50 frames, 20 KB frames between) into a 1080p-sized
// ring as fast as it can while 1, 4 and 16 readers follow it. Writer and
// readers copy under the ring's one lock, so their copies share one memory
// stream; the figure of merit is the bytes copied in all per second against
// two references of the same bytes in the same sizes, measured in the same
// run in slices taken in turn with the ring's:
//   memcpy  one thread copying them in its own cache;
//   cross   the same threads copying them one at a time, each reader copying
//           what the writer's core wrote, handed on in batches: the cost of
//           moving the bytes between cores, without the ring's locking.
// Also shown: frames read per frame written (at most the reader count; less
// when readers fall behind and resume at a key frame), context switches per
// frame copied and the share of CPU time spent in the kernel during the
// ring's runs (sleeps and wake-ups).
//
//   mbuffer_bench [seconds per run, default 2] [reader counts, default 1 4 16]
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRingSize = 1920 * 1080 * 3 / 2;
constexpr int kKeyLen = 200 * 1024;
constexpr int kFrameLen = 20 * 1024;
constexpr int kGop = 50;
constexpr int kHeadLen = static_cast<int>(sizeof(MBUFFER_FRAME_HEAD_S));
constexpr int kSlices = 8;

int FrameLen(long i) {
    return i % kGop == 0 ? kKeyLen : kFrameLen;
}

struct RunResult {
    long framesWritten = 0;
    long framesRead = 0;
    double bytes = 0;  // writer plus every reader, payload and header
    double seconds = 0;
    double switches = 0;  // context switches of the whole process
    double sysSeconds = 0, cpuSeconds = 0;
};

struct Usage {
    double switches, sys, cpu;
};

Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return {double(u.ru_nvcsw + u.ru_nivcsw), sec(u.ru_stime), sec(u.ru_utime) + sec(u.ru_stime)};
}

RunResult RunRing(int readers, double seconds) {
    IPC_MBUFFER_Init(0, kRingSize);
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> readFrames(readers, 0);
    std::vector<double> readBytes(readers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&, i] {
            MBUFFER_READER_S *r = IPC_MBUFFER_OpenRead(0);
            while (!go)
                std::this_thread::yield();
            while (!stop) {
                char *data = nullptr;
                int len = 0;
                MBUFFER_FRAME_HEAD_S head;
                if (IPC_MBUFFER_ReadFrame(r, &data, &len, &head) > 0 && !stop) {
                    readFrames[i] += 1;
                    readBytes[i] += len + kHeadLen;
                }
            }
            IPC_MBUFFER_CloseRead(r);
        });
    }

    std::vector<unsigned char> key(kKeyLen, 0x5a), other(kFrameLen, 0xa5);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    RunResult res;
    const Usage u0 = Now();
    go = true;
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    double writeBytes = 0;
    for (long i = 0; Clock::now() < end; ++i) {
        int len = FrameLen(i);
        MBUFFER_FRAME_HEAD_S head{};
        head.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
        head.u8FrameKind = i % kGop == 0 ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_OTHER;
        head.u8VideoCodec = MBUFFER_VIDEO_CODEC_H264;
        head.u32PayloadLen = static_cast<uint32_t>(len);
        if (IPC_MBUFFER_WriteFrame(w, i % kGop == 0 ? key.data() : other.data(), len, &head) > 0) {
            res.framesWritten += 1;
            writeBytes += len + kHeadLen;
        }
    }
    stop = true;
    res.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const Usage u1 = Now();
    res.switches = u1.switches - u0.switches;
    res.sysSeconds = u1.sys - u0.sys;
    res.cpuSeconds = u1.cpu - u0.cpu;
    // Wake readers still waiting, then let them go.
    MBUFFER_FRAME_HEAD_S head{};
    head.u32PayloadLen = 1;
    IPC_MBUFFER_WriteFrame(w, other.data(), 1, &head);
    for (auto &t : threads)
        t.join();
    IPC_MBUFFER_CloseWrite(w);
    IPC_MBUFFER_UnInit(0);

    res.bytes = writeBytes;
    for (int i = 0; i < readers; ++i) {
        res.bytes += readBytes[i];
        res.framesRead += readFrames[i];
    }
    return res;
}

// The same bytes in the same sizes with plain memcpy on one thread: each
// frame copied into a ring-sized area, then out again once per reader read.
double RunMemcpy(const RunResult &ring) {
    std::vector<unsigned char> area(kRingSize), src(kKeyLen, 0x5a), dst(kKeyLen + 30000);
    const double readsPerFrame = ring.framesWritten > 0 ? double(ring.framesRead) / ring.framesWritten : 0;
    double copied = 0, readCredit = 0;
    long off = 0;
    const Clock::time_point t0 = Clock::now();
    for (long i = 0; copied < ring.bytes; ++i) {
        int len = FrameLen(i) + kHeadLen;
        if (off + len > kRingSize)
            off = 0;
        memcpy(area.data() + off, src.data(), static_cast<size_t>(len));
        copied += len;
        for (readCredit += readsPerFrame; readCredit >= 1 && copied < ring.bytes; readCredit -= 1) {
            memcpy(dst.data(), area.data() + off, static_cast<size_t>(len));
            copied += len;
        }
        off += len;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Keep the copies from being optimised away.
    if (dst[0] != 0x5a)
        fprintf(stderr, "memcpy reference went wrong\n");
    return copied / seconds;
}

// A hand-over of the reference's token to one thread: a short spin, then a
// futex sleep, so that more threads than cores do not starve the holder.
struct alignas(64) Mailbox {
    std::atomic<int> go{0};

    void Post() {
        go.store(1, std::memory_order_release);
        syscall(SYS_futex, &go, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void Wait() {
        for (int i = 0; i < 256; ++i) {
            if (go.exchange(0, std::memory_order_acquire) != 0)
                return;
        }
        while (go.exchange(0, std::memory_order_acquire) == 0)
            syscall(SYS_futex, &go, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
};

// The same copies by the same threads, one at a time as under the ring's
// lock, each reader copying out of the writer's cache: the writer copies a
// batch of frames into a ring-sized area, then a token visits the readers,
// each copying the frames it was given (as many reads per frame as in the
// ring run), and comes back. Batches keep the hand-overs few (a few per
// hundred copies), so this is what the bytes cost to move between cores,
// with next to no lock, wake-up or ring bookkeeping.
double RunCrossCore(const RunResult &ring, int readers) {
    constexpr int kBatch = 32;
    std::vector<unsigned char> area(kRingSize), src(kKeyLen, 0x5a);
    const double readsPerFrame = ring.framesWritten > 0 ? double(ring.framesRead) / ring.framesWritten : 0;
    struct Frame {
        long off;
        int len;
    };
    // Filled by the writer before it hands the token on: each reader's frames of the batch.
    std::vector<std::vector<Frame>> work(readers + 1);
    std::vector<double> copied(readers + 1, 0);
    std::vector<Mailbox> box(readers + 1);
    std::atomic<bool> stop{false};
    // The next reader with work after r, or the writer.
    auto after = [&work, readers](int r) {
        for (int n = r + 1; n <= readers; ++n)
            if (!work[n].empty())
                return n;
        return 0;
    };
    std::vector<std::thread> threads;
    for (int r = 1; r <= readers; ++r) {
        threads.emplace_back([&, r] {
            std::vector<unsigned char> dst(kKeyLen + 30000);
            for (box[r].Wait(); !stop; box[r].Wait()) {
                for (const Frame &f : work[r]) {
                    memcpy(dst.data(), area.data() + f.off, static_cast<size_t>(f.len));
                    copied[r] += f.len;
                }
                work[r].clear();
                box[after(r)].Post();
            }
            if (dst[0] != 0x5a && copied[r] > 0)
                fprintf(stderr, "cross-core reference went wrong\n");
        });
    }
    double readCredit = 0, total = 0;
    long off = 0, frame = 0;
    int nextReader = 1;
    const Clock::time_point t0 = Clock::now();
    while (total < ring.bytes) {
        for (int b = 0; b < kBatch; ++b, ++frame) {
            int len = FrameLen(frame) + kHeadLen;
            if (off + len > kRingSize)
                off = 0;
            memcpy(area.data() + off, src.data(), static_cast<size_t>(len));
            copied[0] += len;
            for (readCredit += readsPerFrame; readCredit >= 1; readCredit -= 1) {
                work[nextReader].push_back({off, len});
                nextReader = nextReader % readers + 1;
            }
            off += len;
        }
        if (int first = after(0)) {
            box[first].Post();
            box[0].Wait();
        }
        total = 0;
        for (double c : copied)
            total += c;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (int r = 1; r <= readers; ++r)
        box[r].Post();
    for (auto &t : threads)
        t.join();
    return total / seconds;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    if (seconds <= 0)
        seconds = 2.0;
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_MBUFFER, IPC_DBG_LOG_LEVEL_ERROR, 0);

    printf("ring %d bytes, key frame %d bytes every %d frames, %d bytes between, %.1f s per run\n", kRingSize,
           kKeyLen, kGop, kFrameLen, seconds);
    printf("%7s %10s %10s %9s %10s %11s %6s %11s %6s %9s %5s\n", "readers", "written", "read", "reads/fr",
           "ring MB/s", "memcpy MB/s", "ratio", "cross MB/s", "ratio", "cs/frame", "sys%");
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        if (atoi(argv[i]) > 0)
            counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1, 4, 16};
    for (int readers : counts) {
        // Short slices of ring and references in turn, so that a machine
        // whose load changes during the run weighs on all three alike.
        RunResult r;
        double memSeconds = 0, crossSeconds = 0;
        for (int k = 0; k < kSlices; ++k) {
            RunResult s = RunRing(readers, seconds / kSlices);
            memSeconds += s.bytes / RunMemcpy(s);
            crossSeconds += s.bytes / RunCrossCore(s, readers);
            r.framesWritten += s.framesWritten;
            r.framesRead += s.framesRead;
            r.bytes += s.bytes;
            r.seconds += s.seconds;
            r.switches += s.switches;
            r.sysSeconds += s.sysSeconds;
            r.cpuSeconds += s.cpuSeconds;
        }
        double ringRate = r.bytes / r.seconds;
        double memRate = r.bytes / memSeconds;
        double crossRate = r.bytes / crossSeconds;
        double frames = double(r.framesWritten + r.framesRead);
        printf(
            "%7d %10ld %10ld %9.2f %10.0f %11.0f %6.2f %11.0f %6.2f %9.2f %5.0f\n", readers, r.framesWritten,
            r.framesRead, r.framesWritten > 0 ? double(r.framesRead) / r.framesWritten : 0, ringRate / 1e6,
            memRate / 1e6, ringRate / memRate, crossRate / 1e6, ringRate / crossRate,
            frames > 0 ? r.switches / frames : 0, r.cpuSeconds > 0 ? 100 * r.sysSeconds / r.cpuSeconds : 0);
    }
    return 0;
}
