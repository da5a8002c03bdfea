// An encoder stand-in for the RTSP tests and the fan-out benchmark: ffmpeg
// encodes a test picture once, and a thread writes it frame by frame into a
// media frame buffer at its frame rate, with the headers an encoder writes.
#pragma once

#include "ipc_annexb.h"
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_mbuffer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtsptest {

// One encoded clip. frames[i] is a whole access unit or JPEG image and key[i] tells whether
// decoding can start there, so the two vectors must stay equally long.
struct Clip {
    int codec = MBUFFER_VIDEO_CODEC_H264;
    int width = 0, height = 0, fps = 25;
    std::vector<std::string> frames;
    std::vector<bool> key;
};

// True when any NAL unit of the access unit is a random access picture. Parameter sets may come
// before the picture, so all units are walked and not just the first. MJPEG is not handled here;
// MakeClip counts each image as a key frame.
inline bool IsKey(int codec, const std::string &au) {
    IPC_ANNEXB_READER_S rd;
    if (IPC_ANNEXB_Init(&rd, au.data(), au.size()) != 0)
        return false;
    const uint8_t *nal;
    size_t len;
    while (IPC_ANNEXB_Next(&rd, &nal, &len) == 1) {
        if (codec == MBUFFER_VIDEO_CODEC_H264 && IPC_H264_NalType(nal) == IPC_H264_NAL_IDR)
            return true;
        // An H.265 NAL header is two bytes long, hence the length test. The range covers the BLA,
        // IDR and CRA types.
        if (codec == MBUFFER_VIDEO_CODEC_H265 && len > 1 && IPC_H265_NalType(nal) >= IPC_H265_NAL_BLA_W_LP &&
            IPC_H265_NalType(nal) <= IPC_H265_NAL_CRA)
            return true;
    }
    return false;
}

// Encodes `frames` frames of a moving test picture; kbps 0 lets the encoder choose.
inline bool MakeClip(const std::string &dir, int codec, int w, int h, int fps, int frames, int gop, Clip *out,
                     int kbps = 0) {
    // The file name holds codec, size and bitrate but not fps, gop or frame count. Clips that
    // differ only in those share one file, which each call overwrites.
    std::string file = dir + "/clip" + std::to_string(codec) + "_" + std::to_string(w) + "x" +
                       std::to_string(h) + "_" + std::to_string(kbps);
    // Target, peak and buffer all get the same number, so 500 gives a steady 500 kbit/s with a
    // buffer of one second.
    std::string rate = kbps > 0 ? " -b:v " + std::to_string(kbps) + "k -maxrate " + std::to_string(kbps) +
                                      "k -bufsize " + std::to_string(kbps) + "k"
                                : "";
    std::string enc;
    // B-frames are off, so the frames are stored in display order and Feeder can stamp them with
    // plainly rising times. nal-hrd=cbr needs the peak and buffer settings from rate, so it is
    // added only when kbps is given.
    if (codec == MBUFFER_VIDEO_CODEC_H264)
        enc = "-c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -g " + std::to_string(gop) + rate +
              (kbps > 0 ? " -x264-params nal-hrd=cbr" : "") + " -pix_fmt yuv420p -f h264";
    else if (codec == MBUFFER_VIDEO_CODEC_H265)
        enc = "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=" +
              std::to_string(gop) + rate + " -pix_fmt yuv420p -f hevc";
    else
        enc = "-c:v mjpeg -q:v 6 -pix_fmt yuvj420p -f mjpeg";
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) +
                      "x" + std::to_string(h) + ":rate=" + std::to_string(fps) + " -frames:v " +
                      std::to_string(frames) + " " + enc + " " + file;
    // system waits for ffmpeg to finish; a missing program also gives a non-zero status and ends
    // here.
    if (system(cmd.c_str()) != 0)
        return false;
    std::ifstream f(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), {});
    Clip c;
    c.codec = codec;
    c.width = w;
    c.height = h;
    c.fps = fps;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t n;
        if (codec == MBUFFER_VIDEO_CODEC_MJPEG) {
            // The search begins behind the image's own start marker. JPEG scan data cannot contain
            // FF D8, so the next hit begins a new image: with images at 0 and 9000 the first n is
            // 9000.
            size_t next = data.find("\xFF\xD8\xFF", pos + 3);
            n = (next == std::string::npos ? data.size() : next) - pos;
        } else {
            n = IPC_ANNEXB_AccessUnitBytes(
                codec == MBUFFER_VIDEO_CODEC_H264 ? IPC_ANNEXB_H264 : IPC_ANNEXB_H265, data.data() + pos,
                data.size() - pos);
        }
        // Without this stop a length of 0 would leave pos in place and the loop would never end.
        if (n == 0)
            break;
        c.frames.push_back(data.substr(pos, n));
        c.key.push_back(codec == MBUFFER_VIDEO_CODEC_MJPEG || IsKey(codec, c.frames.back()));
        pos += n;
    }
    *out = std::move(c);
    // A clip has to begin with a key frame, because Feeder starts each clip at frame 0. The empty
    // test comes first to guard key[0].
    return !out->frames.empty() && out->key[0];
}

// The store as a feeder's clips need it: no audio track (no audio encoder
// writes beside a feeder; the audio group stores through its owner's
// callback, which this stands in for) and stream n with the clip's codec,
// resolution index and frame rate. false when the store refuses.
inline int AcceptRefresh(int, const void *) {
    return 0;
}
inline bool StoreWithoutAudio() {
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, AcceptRefresh);
    IPC_CFG_AUDIO_S a;
    // The whole group is read first, so the set changes u32WorkMode and writes the other fields
    // back as they were.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) != 0)
        return false;
    a.u32WorkMode = 0;
    return IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a) == 0;
}
// Reads, changes three fields and writes back, leaving the stream's other settings alone. res is
// the store's resolution index, not a pixel size.
inline bool StoreStream(int stream, unsigned res, unsigned codec, unsigned fps) {
    IPC_CFG_STREAM_S st;
    if (IPC_CFG_GetParam(stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) != 0)
        return false;
    st.u32Resolution = res;
    st.u32Encodec = codec;
    st.u32Framerate = fps;
    return IPC_CFG_SetParam(stream, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st) == 0;
}

// Owns media frame buffer `buf` while it lives and writes the clip into it
// in a loop; Use() switches to another clip at its next key frame.
class Feeder {
public:
    // The clip is copied, so the caller's may go away. The default ring is 4 << 20 bytes, 4 MiB.
    Feeder(int buf, const Clip &clip, int ringBytes = 4 << 20)
        : buf_(buf), clip_(std::make_shared<Clip>(clip)) {
        IPC_MBUFFER_Init(buf, ringBytes);
        writer_ = IPC_MBUFFER_OpenWrite(buf);
    }
    // The thread must be joined first, since Run writes through writer_ until it ends.
    ~Feeder() {
        Stop();
        IPC_MBUFFER_CloseWrite(writer_);
        IPC_MBUFFER_UnInit(buf_);
    }
    // run_ is set before the thread exists, or Run could see false and leave at once. Call Stop
    // before a second Start: assigning to a std::thread that is still joinable terminates the
    // program.
    void Start() {
        run_ = true;
        thread_ = std::thread([this] { Run(); });
    }
    // May wait for about one frame interval while Run sleeps. The joinable test allows repeated
    // calls, so the destructor can follow an explicit Stop.
    void Stop() {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // Only leaves the clip in next_ for Run to pick up. A second call before the switch replaces
    // the first clip, which is then never played.
    void Use(const Clip &clip) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::make_shared<Clip>(clip);
    }
    // Counts frames the buffer accepted, not those tried; the counter is atomic, so a test can
    // read it while the thread runs.
    long Written() const { return written_; }

private:
    void Run() {
        using clock = std::chrono::steady_clock;
        auto start = clock::now();
        uint64_t pts = 1000000;
        size_t i = 0;
        for (long n = 0; run_; ++n) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The old clip is left just where its next key frame would come, and the new one
                // starts at its frame 0, so a reader never sees dependent frames of two clips
                // mixed.
                if (next_ && (i == 0 || clip_->key[i % clip_->frames.size()])) {
                    clip_ = next_;
                    next_.reset();
                    i = 0;
                }
            }
            // The reference stays valid without the lock because clip_ is replaced only by this
            // thread.
            const Clip &c = *clip_;
            // The clip repeats without end: with 50 frames, i = 52 plays frame 2.
            size_t k = i % c.frames.size();
            const std::string &fr = c.frames[k];
            MBUFFER_FRAME_HEAD_S h{};
            h.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
            // 1280x720 becomes 0x050002D0, the layout RTSP_StreamFrame takes apart again.
            h.u32PicSize = static_cast<uint32_t>(c.width) << 16 | static_cast<uint32_t>(c.height);
            h.u8FrameKind = c.codec == MBUFFER_VIDEO_CODEC_MJPEG ? MBUFFER_VIDEO_KIND_JPEG
                            : c.key[k]                           ? MBUFFER_VIDEO_KIND_IDR
                                                                 : MBUFFER_VIDEO_KIND_OTHER;
            h.u8FrameRate = static_cast<uint8_t>(c.fps);
            h.u8VideoCodec = static_cast<uint8_t>(c.codec);
            h.u32PayloadLen = static_cast<uint32_t>(fr.size());
            h.u64Pts = pts;
            if (IPC_MBUFFER_WriteFrame(writer_, fr.data(), static_cast<int>(fr.size()), &h) > 0)
                ++written_;
            // Times are in microseconds, 40000 per frame at 25 fps. They run on across repeats and
            // clip changes, so they never step back.
            pts += 1000000 / c.fps;
            ++i;
            // Each deadline is counted from the start and not from the last wake-up, so small
            // delays do not add up. At 25 fps the deadlines are 40000, 80000, 120000 and so on;
            // long long keeps the product from overflowing where long has 32 bits.
            std::this_thread::sleep_until(start + std::chrono::microseconds((n + 1) * 1000000LL / c.fps));
        }
    }
    int buf_;
    MBUFFER_READER_S *writer_ = nullptr;
    // clip_ belongs to the running thread, while next_ is shared with Use() and touched under
    // mutex_.
    std::shared_ptr<Clip> clip_, next_;
    std::mutex mutex_;
    std::atomic<bool> run_{false};
    std::atomic<long> written_{0};
    std::thread thread_;
};

}  // namespace rtsptest
