// Media frame buffer throughput. One writer pushes a camera-like stream (a
// 200 KB key frame every 50 frames, 20 KB frames between) into a 1080p-sized
// ring as fast as it can while 1, 4 and 16 readers follow it. Writer and
// readers copy under the ring's one lock, so their copies share one memory
// stream; the figure of merit is the bytes copied in all per second against a
// single-threaded memcpy of the same bytes in the same sizes, measured in the
// same run.
//
//   mbuffer_bench [seconds per run, default 2]
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"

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

int FrameLen(long i) {
    return i % kGop == 0 ? kKeyLen : kFrameLen;
}

struct RunResult {
    long framesWritten = 0;
    long framesRead = 0;
    double bytes = 0;  // writer plus every reader, payload and header
    double seconds = 0;
};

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

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    if (seconds <= 0)
        seconds = 2.0;
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_MBUFFER, IPC_DBG_LOG_LEVEL_ERROR, 0);

    printf("ring %d bytes, key frame %d bytes every %d frames, %d bytes between, %.1f s per run\n", kRingSize,
           kKeyLen, kGop, kFrameLen, seconds);
    printf("%7s %10s %10s %12s %12s %7s\n", "readers", "written", "read", "ring MB/s", "memcpy MB/s",
           "ratio");
    for (int readers : {1, 4, 16}) {
        RunResult r = RunRing(readers, seconds);
        double ringRate = r.bytes / r.seconds;
        double memRate = RunMemcpy(r);
        printf("%7d %10ld %10ld %12.0f %12.0f %7.2f\n", readers, r.framesWritten, r.framesRead,
               ringRate / 1e6, memRate / 1e6, ringRate / memRate);
    }
    return 0;
}
