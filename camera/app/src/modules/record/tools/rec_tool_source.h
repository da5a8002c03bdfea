// A frame source for the recorder over frames held in memory: ffmpeg-made
// clips repeated as long as asked, time stamps advancing per frame, paced to
// the clock only when asked. Tool, tests and bench feed the recorder with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <functional>
#include <vector>

#include "rec_tool_frames.h"
#include "rec_work.h"

namespace rectool {

// A stretch of video of one format; the clip repeats from its start up to
// its last key frame.
struct VideoPart {
    std::vector<Frame> frames;
    uint32_t codec = REC_WORK_VCODEC_H264;
    uint16_t width = 0, height = 0;
    uint32_t fps = 25;
    double seconds = 0;  // 0: to the end of the source
};

struct StreamConfig {
    std::vector<VideoPart> video;  // one after another
    std::vector<Bytes> audio;      // empty: no audio
    uint32_t acodec = REC_WORK_ACODEC_G711A;
    uint32_t rate = 8000, channels = 1;
};

struct SourceConfig {
    std::vector<StreamConfig> chn;  // one per channel
    double seconds = 0;             // end of the media (0: none)
    bool realtime = false;          // frames come as their time stamps fall due
    double speed = 1;               // realtime: media seconds per real second
    bool gated = false;             // frames come up to the live point the caller sets
    double holdSeconds = 4;         // what "oldest frame held" goes back to
    uint64_t basePts = 1000000;     // time stamp of the first frame
    Bytes jpeg;                     // the captured picture
    // Called with the channel and the media seconds it has reached each time
    // a reader takes a frame, on the reader's thread.
    std::function<void(uint32_t, double)> onRead;
};

// One channel's stream from ffmpeg-made files: vcodec "h264", "h265" or
// "mjpeg", acodec "alaw", "mulaw" or "aac" (either path may be null). False
// with a message in err.
bool LoadStream(const char *videoPath, const std::string &vcodec, uint32_t fps, const char *audioPath,
                const std::string &acodec, uint32_t rate, uint32_t channels, StreamConfig *out,
                std::string *err);

class MemSource {
public:
    explicit MemSource(SourceConfig cfg);
    ~MemSource();
    // The callbacks for REC_WORK_Init, routed to the source alive.
    static REC_WORK_OPS_S Ops();
    // Media seconds the furthest reader of channel c has reached.
    double Reached(uint32_t c) const;
    // A reader of channel c asked for a frame past the media's end.
    bool Ended(uint32_t c = 0) const { return c < REC_WORK_CHN_MAX && ended_[c]; }
    // Moves the live point of channel c on by s seconds without reading (not
    // realtime): what a buffer would have gone through meanwhile.
    void Advance(uint32_t c, double s);
    int OpenReaders() const { return open_; }
    // Payload bytes handed out so far.
    uint64_t BytesOut() const { return bytes_; }
    // Gated: frames up to media second s of channel c have arrived.
    void SetLive(uint32_t c, double s);

    struct Cursor {
        size_t part = 0;
        uint64_t partStart = 0, partEnd = 0;  // µs from the first frame
        uint64_t video = 0;                   // frame index in the part
        uint64_t audio = 0;                   // audio frame index overall
    };
    struct Reader {
        MemSource *src;
        uint32_t chn;
        Cursor cur;
    };

private:
    Cursor At(uint32_t c, uint64_t us) const;
    uint64_t VideoUs(uint32_t c, const Cursor &k) const;
    uint64_t AudioUs(uint32_t c, uint64_t index) const;
    uint64_t LiveUs(uint32_t c) const;
    uint64_t MediaNow() const;  // realtime: media µs due by now
    int Read(Reader *r, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f);

    static void *Open(int chn);
    static void Close(void *r);
    static int Get(void *r, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f);
    static int Newest(void *r);
    static int Oldest(void *r);
    static int Capture(int chn, uint8_t *buf, int32_t *size);

    SourceConfig cfg_;
    std::vector<std::vector<size_t>> cycle_;  // per channel and part: frames repeated
    std::atomic<uint64_t> head_[REC_WORK_CHN_MAX];
    std::atomic<uint64_t> gate_[REC_WORK_CHN_MAX];
    std::atomic<bool> ended_[REC_WORK_CHN_MAX];
    std::atomic<int> open_{0};
    std::atomic<uint64_t> bytes_{0};
    uint64_t t0_ = 0;  // steady clock µs at the start (realtime)
};

}  // namespace rectool
