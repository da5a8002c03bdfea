/*
 * Copies a time-bounded run of video frames from a media buffer to a file. Dump passes Follow a
 * callback; Follow owns the reader and the deadline, and the callback waits for the first key
 * frame, measures the span from its time stamp and ends the loop by returning false.
 */
#include "video_dump.h"

namespace videodump {

bool Follow(int buf, const std::function<bool(const Frame &)> &take, std::chrono::milliseconds limit) {
    MBUFFER_READER_S *rd = IPC_MBUFFER_OpenRead(buf);
    if (!rd)
        return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool done = false;
    Frame f;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        char *data = nullptr;
        int len = 0;
        int r = IPC_MBUFFER_ReadFrame(rd, &data, &len, &f.head);
        if (r < 0)
            break;
        // Going back to the loop condition keeps the deadline in force while no video frame
        // arrives.
        if (r == 0 || f.head.u32FrameType != MBUFFER_FRAME_TYPE_VIDEO)
            continue;
        f.data.assign(data, data + len);
        done = !take(f);
    }
    IPC_MBUFFER_CloseRead(rd);
    // True only if take ended the loop; a read error or the deadline leaves it false.
    return done;
}

int Dump(int buf, double seconds, FILE *out, Summary *sum) {
    Summary s;
    const uint64_t span = static_cast<uint64_t>(seconds * 1e6);
    bool ok = true;
    // A loaded machine encodes slower than real time; the bound is against hangs.
    auto limit = std::chrono::milliseconds(static_cast<long>(seconds * 6000) + 30000);
    bool done = Follow(
        buf,
        [&](const Frame &f) {
            bool key = f.head.u8FrameKind != MBUFFER_VIDEO_KIND_OTHER;
            if (s.frames == 0) {
                if (!key)
                    return true;  // start on a key frame
                s.firstPts = f.head.u64Pts;
                s.picSize = f.head.u32PicSize;
                s.codec = f.head.u8VideoCodec;
                s.fps = f.head.u8FrameRate;
            }
            // The frame that reaches the span is not written: with 2 seconds, one stamped firstPts
            // + 2000000 ends the dump.
            if (f.head.u64Pts - s.firstPts >= span)
                return false;
            if (fwrite(f.data.data(), 1, f.data.size(), out) != f.data.size()) {
                // A short write also ends Follow with true, so this flag alone turns it into -1.
                ok = false;
                return false;
            }
            s.frames++;
            s.keyFrames += key;
            s.bytes += f.data.size();
            s.lastPts = f.head.u64Pts;
            return true;
        },
        limit);
    if (sum)
        *sum = s;
    return done && ok ? 0 : -1;
}

}  // namespace videodump
