// rec-tool write: records ffmpeg-made elementary streams through the MP4
// writer's five calls, as the recorder feeds camera frames.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_annexb.h"
#include "ipc_bit_reader.h"
#include "rec_mp4.h"
#include "rec_tool.h"
#include "rec_tool_frames.h"

namespace rectool {

const char *const kWriteOptionsUsage =
    "[--video FILE --vcodec h264|h265|mjpeg --fps N] "
    "[--audio FILE --acodec alaw|mulaw|aac --rate HZ --channels N] [--seconds S]";

// On success *i is left on the value, so the caller's own ++i steps past it. False, for an unknown
// name or one with nothing after it, leaves *i alone so the caller can try the argument itself.
// atoi gives 0 for text that is no number, which WriteRecording refuses for fps, rate and
// channels.
bool ParseWriteOption(int argc, char **argv, int *i, WriteOptions *o) {
    std::string a = argv[*i];
    if (*i + 1 >= argc)
        return false;
    const char *v = argv[*i + 1];
    if (a == "--video")
        o->videoPath = v;
    else if (a == "--vcodec")
        o->vcodec = v;
    else if (a == "--fps")
        o->fps = static_cast<uint32_t>(atoi(v));
    else if (a == "--audio")
        o->audioPath = v;
    else if (a == "--acodec")
        o->acodec = v;
    else if (a == "--rate")
        o->rate = static_cast<uint32_t>(atoi(v));
    else if (a == "--channels")
        o->channels = static_cast<uint32_t>(atoi(v));
    else if (a == "--seconds")
        o->seconds = atof(v);
    else
        return false;
    ++*i;
    return true;
}

// Returns 2 for options that make no recording, 1 for an unusable input, a writer that does not
// open or a failed write, otherwise 0.
int WriteRecording(const WriteOptions &o, const char *out, WriteResult *res) {
    int vcodec = o.vcodec == "h264"    ? REC_MP4_VCODEC_H264
                 : o.vcodec == "h265"  ? REC_MP4_VCODEC_H265
                 : o.vcodec == "mjpeg" ? REC_MP4_VCODEC_MJPEG
                                       : 0;
    int acodec = o.acodec == "alaw"    ? REC_MP4_ACODEC_ALAW
                 : o.acodec == "mulaw" ? REC_MP4_ACODEC_MULAW
                 : o.acodec == "aac"   ? REC_MP4_ACODEC_AAC
                                       : 0;
    // The settings of both streams must be valid, even those of a stream that has no path.
    if (out == nullptr || (o.videoPath == nullptr && o.audioPath == nullptr) || vcodec == 0 || acodec == 0 ||
        o.fps == 0 || o.rate == 0 || o.channels == 0)
        return 2;

    std::vector<Frame> video;
    std::vector<Bytes> audio;
    Bytes in;
    if (o.videoPath != nullptr) {
        if (!ReadAll(o.videoPath, &in)) {
            fprintf(stderr, "rec-tool: cannot read %s\n", o.videoPath);
            return 1;
        }
        video = vcodec == REC_MP4_VCODEC_MJPEG
                    ? SplitJpeg(in)
                    : SplitAnnexB(in, vcodec == REC_MP4_VCODEC_H264 ? IPC_ANNEXB_H264 : IPC_ANNEXB_H265);
        if (video.empty()) {
            fprintf(stderr, "rec-tool: no frames in %s\n", o.videoPath);
            return 1;
        }
    }
    if (o.audioPath != nullptr) {
        in.clear();
        if (!ReadAll(o.audioPath, &in)) {
            fprintf(stderr, "rec-tool: cannot read %s\n", o.audioPath);
            return 1;
        }
        audio = acodec == REC_MP4_ACODEC_AAC ? SplitAdts(in) : SplitG711(in, o.rate, o.channels);
        if (audio.empty()) {
            fprintf(stderr, "rec-tool: no frames in %s\n", o.audioPath);
            return 1;
        }
    }

    REC_MP4_WRITER *w = REC_MP4_Open(out);
    if (w == nullptr)
        return 1;
    if (!video.empty()) {
        REC_MP4_VIDEO_INFO_S vi{};
        vi.s32Codec = vcodec;
        vi.u32FrameRate = o.fps;
        FrameSize(video[0].data, vcodec, &vi.u32Width, &vi.u32Height);
        // The whole first frame serves as the extra data; video stays unchanged until after
        // REC_MP4_Close, so the pointer holds.
        vi.pu8Extra = video[0].data.data();
        vi.u32ExtraLen = static_cast<uint32_t>(video[0].data.size());
        REC_MP4_AddVideo(w, &vi);
    }
    if (!audio.empty()) {
        REC_MP4_AUDIO_INFO_S ai{};
        ai.s32Codec = acodec;
        ai.u32Channels = o.channels;
        ai.u32SampleRate = o.rate;
        // Must agree with audioMs below: at 8000 Hz, 160 samples are 20 ms.
        ai.u32FrameLength = acodec == REC_MP4_ACODEC_AAC ? 1024 : o.rate / 50;
        REC_MP4_AddAudio(w, &ai);
    }
    // Millisecond timestamps of frame k: video k * 1000 / fps, audio by its
    // samples per frame. Shorter inputs repeat until the seconds are full.
    const double audioMs = acodec == REC_MP4_ACODEC_AAC ? 1024000.0 / o.rate : 20.0;
    const double videoMs = 1000.0 / o.fps;
    // With no length asked, the longer input sets the end: 250 frames at 25 fps are 10000 ms, so
    // 400 audio frames of 20 ms, 8000 ms in all, start over for the last 2 s.
    double endMs =
        o.seconds > 0 ? o.seconds * 1000 : std::max(video.size() * videoMs, audio.size() * audioMs);
    uint64_t v = 0, a = 0;
    int failed = 0;
    for (;;) {
        // 1e300 puts a missing stream after any real end, so the other one alone drives the loop.
        double tv = video.empty() ? 1e300 : static_cast<double>(v) * videoMs;
        double ta = audio.empty() ? 1e300 : static_cast<double>(a) * audioMs;
        // The margin stops a product that rounding leaves a hair below endMs from adding one more
        // frame.
        if (std::min(tv, ta) >= endMs - 1e-6)
            break;
        int64_t rc, ms;
        if (tv <= ta) {
            const Frame &f = video[v % video.size()];
            // Truncated from the index each time, so the loss never adds up: at 30 fps frames 1
            // and 2 get 33 and 66.
            ms = static_cast<int64_t>(tv);
            rc = REC_MP4_Write(w, f.data.data(), static_cast<uint32_t>(f.data.size()), ms,
                               f.key ? REC_MP4_FRAME_VIDEO_KEY : REC_MP4_FRAME_VIDEO);
            ++v;
        } else {
            const Bytes &f = audio[a % audio.size()];
            ms = static_cast<int64_t>(ta);
            rc = REC_MP4_Write(w, f.data(), static_cast<uint32_t>(f.size()), ms, REC_MP4_FRAME_AUDIO);
            ++a;
        }
        // A failed write does not end the loop: later frames are still tried and the file is still
        // closed, but the result is 1.
        if (rc < 0) {
            failed = 1;
        } else if (res != nullptr) {
            // Needs a negative firstMs to start with; it then keeps the time of the first frame
            // the writer took.
            if (res->firstMs < 0)
                res->firstMs = ms;
            res->lastMs = std::max(res->lastMs, ms);
        }
    }
    uint32_t size = REC_MP4_Close(w);
    if (res != nullptr) {
        // Tells the caller that closeSize was filled in, as an early return leaves both untouched.
        res->closed = true;
        res->closeSize = size;
    }
    return failed;
}

}  // namespace rectool

int RecToolWrite(int argc, char **argv) {
    rectool::WriteOptions o;
    const char *out = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (rectool::ParseWriteOption(argc, argv, &i, &o))
            continue;
        if (argv[i][0] != '-' && out == nullptr) {
            out = argv[i];
            continue;
        }
        // Dropping the name makes any leftover argument, such as a second file name, a usage
        // error.
        out = nullptr;
        break;
    }
    rectool::WriteResult res;
    int rc = out != nullptr ? rectool::WriteRecording(o, out, &res) : 2;
    if (rc == 2) {
        fprintf(stderr, "usage: rec-tool write %s OUT.mp4\n", rectool::kWriteOptionsUsage);
        return 2;
    }
    // Printed even after a failed write, since the file was closed; rc still tells of the failure.
    if (res.closed)
        printf("close %u\n", res.closeSize);
    return rc;
}
