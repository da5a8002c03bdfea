/*
 * Loads media files as lists of frames and plays them through the recorder's callback table as if
 * they came from a live buffer. LoadStream fills one StreamConfig; a MemSource built from such
 * configs puts itself in g_source, where Open and Capture find it. Open hands out a Reader whose
 * cursor At places by media time and Read moves on, merging video and audio by time stamp. Readers
 * of a channel share its furthest position, gate and end flag. The source must exist before the
 * first Open and outlive its readers, which point back to it.
 */
#include "rec_tool_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "rec_mp4.h"

namespace rectool {

namespace {

// Open and Capture are given no source, so they find it here; a MemSource made later replaces the
// earlier one.
std::atomic<MemSource *> g_source{nullptr};

uint64_t SteadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t AudioFrameUs(const StreamConfig &s) {
    // AAC counts 1024 samples a frame, G.711 20 ms: at 8000 Hz that is 160 samples, so 160 *
    // 1000000 / 8000 = 20000 µs.
    uint64_t samples = s.acodec == REC_WORK_ACODEC_AAC ? 1024 : s.rate / 50;
    return samples * 1000000 / std::max<uint32_t>(1, s.rate);
}

}  // namespace

bool LoadStream(const char *videoPath, const std::string &vcodec, uint32_t fps, const char *audioPath,
                const std::string &acodec, uint32_t rate, uint32_t channels, StreamConfig *out,
                std::string *err) {
    *out = StreamConfig{};
    if (videoPath != nullptr) {
        VideoPart p;
        int wcodec;
        if (vcodec == "h264") {
            p.codec = REC_WORK_VCODEC_H264;
            wcodec = REC_MP4_VCODEC_H264;
        } else if (vcodec == "h265") {
            p.codec = REC_WORK_VCODEC_H265;
            wcodec = REC_MP4_VCODEC_H265;
        } else if (vcodec == "mjpeg") {
            p.codec = REC_WORK_VCODEC_MJPEG;
            wcodec = REC_MP4_VCODEC_MJPEG;
        } else {
            *err = "unknown video codec " + vcodec;
            return false;
        }
        Bytes in;
        if (!ReadAll(videoPath, &in)) {
            *err = std::string("cannot read ") + videoPath;
            return false;
        }
        p.frames = wcodec == REC_MP4_VCODEC_MJPEG
                       ? SplitJpeg(in)
                       : SplitAnnexB(in, wcodec == REC_MP4_VCODEC_H264 ? IPC_ANNEXB_H264 : IPC_ANNEXB_H265);
        uint32_t w = 0, h = 0;
        if (p.frames.empty() || !FrameSize(p.frames[0].data, wcodec, &w, &h)) {
            *err = std::string("no frames in ") + videoPath;
            return false;
        }
        p.width = static_cast<uint16_t>(w);
        p.height = static_cast<uint16_t>(h);
        p.fps = fps;
        out->video.push_back(std::move(p));
    }
    if (audioPath != nullptr) {
        out->acodec = acodec == "alaw"    ? REC_WORK_ACODEC_G711A
                      : acodec == "mulaw" ? REC_WORK_ACODEC_G711U
                      : acodec == "aac"   ? REC_WORK_ACODEC_AAC
                                          : 0;
        if (out->acodec == 0) {
            *err = "unknown audio codec " + acodec;
            return false;
        }
        Bytes in;
        if (!ReadAll(audioPath, &in)) {
            *err = std::string("cannot read ") + audioPath;
            return false;
        }
        out->rate = rate;
        out->channels = channels;
        out->audio = out->acodec == REC_WORK_ACODEC_AAC ? SplitAdts(in) : SplitG711(in, rate, channels);
        if (out->audio.empty()) {
            *err = std::string("no frames in ") + audioPath;
            return false;
        }
    }
    return true;
}

MemSource::MemSource(SourceConfig cfg) : cfg_(std::move(cfg)) {
    for (auto &h : head_)
        h = 0;
    for (auto &g : gate_)
        g = 0;
    for (auto &e : ended_)
        e = false;
    for (const StreamConfig &s : cfg_.chn) {
        std::vector<size_t> parts;
        for (const VideoPart &p : s.video) {
            // The cycle stops before the last key frame, so the jump back to frame 0 follows a
            // whole group: keys at 0, 25 and 50 of 60 frames give a cycle of 50. With no key after
            // frame 0 the whole clip repeats.
            size_t last = 0;
            for (size_t i = 1; i < p.frames.size(); ++i)
                if (p.frames[i].key)
                    last = i;
            parts.push_back(last > 0 ? last : p.frames.size());
        }
        cycle_.push_back(parts);
    }
    t0_ = SteadyUs();
    // Published last, so an Open on another thread finds cfg_ and cycle_ filled.
    g_source = this;
}

MemSource::~MemSource() {
    MemSource *self = this;
    // Clears the pointer only while it still names this source; a newer one stays registered.
    g_source.compare_exchange_strong(self, nullptr);
}

REC_WORK_OPS_S MemSource::Ops() {
    REC_WORK_OPS_S ops{};
    ops.funcGetFrameOpen = Open;
    ops.funcGetFrameClose = Close;
    ops.funcGetFrame = Get;
    ops.funcSetNewest = Newest;
    ops.funcSetOldest = Oldest;
    ops.funcCapturePic = Capture;
    return ops;
}

double MemSource::Reached(uint32_t c) const {
    return c < REC_WORK_CHN_MAX ? static_cast<double>(head_[c]) / 1e6 : 0;
}

// Without gate or realtime, head_ is also the live point, so this moves where later opens start;
// readers already open keep their cursors. s must not be negative, as it is cast to unsigned.
void MemSource::Advance(uint32_t c, double s) {
    if (c < REC_WORK_CHN_MAX)
        head_[c] += static_cast<uint64_t>(s * 1e6);
}

void MemSource::SetLive(uint32_t c, double s) {
    if (c < REC_WORK_CHN_MAX)
        gate_[c] = static_cast<uint64_t>(s * 1e6);
}

uint64_t MemSource::MediaNow() const {
    return static_cast<uint64_t>(static_cast<double>(SteadyUs() - t0_) * std::max(cfg_.speed, 1e-3));
}

// The gate wins over the clock; with neither, the live point is wherever the furthest reader has
// got to.
uint64_t MemSource::LiveUs(uint32_t c) const {
    if (cfg_.gated)
        return gate_[c];
    return cfg_.realtime ? MediaNow() : head_[c].load();
}

// The first frames at or after `us`.
MemSource::Cursor MemSource::At(uint32_t c, uint64_t us) const {
    const StreamConfig &s = cfg_.chn[c];
    Cursor k;
    for (size_t p = 0; p < s.video.size(); ++p) {
        const VideoPart &vp = s.video[p];
        k.part = p;
        k.partEnd = vp.seconds > 0 && p + 1 < s.video.size()
                        ? k.partStart + static_cast<uint64_t>(vp.seconds * 1e6)
                        : UINT64_MAX;
        if (us < k.partEnd) {
            uint64_t in = us > k.partStart ? us - k.partStart : 0;
            // Rounds up to a frame not before us: at 25 fps, 100000 µs gives (2500000 + 999999) /
            // 1000000 = 3, due at 120000 µs. If that is at or past partEnd, Read moves on to the
            // next part.
            k.video = (in * vp.fps + 999999) / 1000000;
            break;
        }
        k.partStart = k.partEnd;
    }
    uint64_t au = AudioFrameUs(s);
    k.audio = au > 0 ? (us + au - 1) / au : 0;
    return k;
}

uint64_t MemSource::VideoUs(uint32_t c, const Cursor &k) const {
    const VideoPart &vp = cfg_.chn[c].video[k.part];
    return k.partStart + k.video * 1000000 / std::max<uint32_t>(1, vp.fps);
}

uint64_t MemSource::AudioUs(uint32_t c, uint64_t index) const {
    return index * AudioFrameUs(cfg_.chn[c]);
}

// Returns 1 with the earlier of the next video and audio frames, or 0 with *len 0 when none is to
// be had. *data points into cfg_, whose frames are sent again on each repeat, so callers must not
// write to it.
int MemSource::Read(Reader *r, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f) {
    const StreamConfig &s = cfg_.chn[r->chn];
    Cursor &k = r->cur;
    bool haveVideo = !s.video.empty();
    // The last part's partEnd is UINT64_MAX, so part never runs past the list. The new part starts
    // at the old one's planned end, with its own first frame.
    if (haveVideo && VideoUs(r->chn, k) >= k.partEnd) {
        k.part++;
        k.partStart = k.partEnd;
        k.partEnd = s.video[k.part].seconds > 0 && k.part + 1 < s.video.size()
                        ? k.partStart + static_cast<uint64_t>(s.video[k.part].seconds * 1e6)
                        : UINT64_MAX;
        k.video = 0;
    }
    uint64_t tv = haveVideo ? VideoUs(r->chn, k) : UINT64_MAX;
    uint64_t ta = s.audio.empty() ? UINT64_MAX : AudioUs(r->chn, k.audio);
    uint64_t t = std::min(tv, ta);
    // A frame due exactly at the end is not given: 10 s at 25 fps stops after frame 249. The short
    // sleep keeps a polling reader from spinning.
    if (t == UINT64_MAX || (cfg_.seconds > 0 && t >= static_cast<uint64_t>(cfg_.seconds * 1e6))) {
        ended_[r->chn] = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *len = 0;
        return 0;
    }
    // A frame due exactly at the gate passes, so the frame at 0 is there even before SetLive.
    if (cfg_.gated && t > gate_[r->chn]) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        *len = 0;
        return 0;
    }
    if (cfg_.realtime) {
        // As a frame buffer read: waits at most a second for the next frame.
        uint64_t now = MediaNow();
        if (t > now) {
            // Media time is turned into real time: 40000 µs ahead at speed 2 waits 20000 µs. The
            // wait is capped, hence the second look at the clock.
            uint64_t wait =
                std::min<uint64_t>(static_cast<uint64_t>(static_cast<double>(t - now) / cfg_.speed), 1000000);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            if (t > MediaNow()) {
                *len = 0;
                return 0;
            }
        }
    }
    *f = REC_WORK_FRAME_S{};
    if (tv <= ta) {
        const VideoPart &vp = s.video[k.part];
        // The index keeps counting for the time stamp while the frame wraps: with a cycle of 50,
        // index 120 sends frame 20.
        const Frame &fr = vp.frames[k.video % cycle_[r->chn][k.part]];
        *data = const_cast<uint8_t *>(fr.data.data());
        *len = static_cast<uint32_t>(fr.data.size());
        f->u32Codec = vp.codec;
        f->u32Kind = vp.codec == REC_WORK_VCODEC_MJPEG ? REC_WORK_KIND_JPEG
                     : fr.key                          ? REC_WORK_KIND_KEY
                                                       : REC_WORK_KIND_OTHER;
        f->u16Width = vp.width;
        f->u16Height = vp.height;
        f->u32Rate = vp.fps;
        k.video++;
    } else {
        const Bytes &a = s.audio[k.audio % s.audio.size()];
        *data = const_cast<uint8_t *>(a.data());
        *len = static_cast<uint32_t>(a.size());
        f->u32Codec = s.acodec;
        f->u32Kind = REC_WORK_KIND_AUDIO;
        f->u16Width = 16;
        f->u16Height = static_cast<uint16_t>(s.channels);
        f->u32Rate = s.rate;
        k.audio++;
    }
    f->u32Len = *len;
    bytes_ += *len;
    f->u64Pts = cfg_.basePts + t;
    // Raises head_ to t but never lowers it, as several readers may be at different places; a
    // failed exchange reloads seen and tests again.
    uint64_t seen = head_[r->chn];
    while (t > seen && !head_[r->chn].compare_exchange_weak(seen, t)) {
    }
    if (cfg_.onRead)
        cfg_.onRead(r->chn, Reached(r->chn));
    return 1;
}

void *MemSource::Open(int chn) {
    MemSource *s = g_source;
    if (s == nullptr || chn < 0 || static_cast<size_t>(chn) >= s->cfg_.chn.size() || chn >= REC_WORK_CHN_MAX)
        return nullptr;
    auto *r = new Reader{s, static_cast<uint32_t>(chn), s->At(static_cast<uint32_t>(chn), s->LiveUs(chn))};
    s->open_++;
    return r;
}

void MemSource::Close(void *p) {
    auto *r = static_cast<Reader *>(p);
    if (r == nullptr)
        return;
    r->src->open_--;
    delete r;
}

int MemSource::Get(void *p, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f) {
    auto *r = static_cast<Reader *>(p);
    return r != nullptr ? r->src->Read(r, data, len, f) : -1;
}

int MemSource::Newest(void *p) {
    auto *r = static_cast<Reader *>(p);
    if (r == nullptr)
        return -1;
    r->cur = r->src->At(r->chn, r->src->LiveUs(r->chn));
    return 0;
}

int MemSource::Oldest(void *p) {
    auto *r = static_cast<Reader *>(p);
    if (r == nullptr)
        return -1;
    uint64_t live = r->src->LiveUs(r->chn), hold = static_cast<uint64_t>(r->src->cfg_.holdSeconds * 1e6);
    // The test keeps the unsigned difference from wrapping: live at 10 s with 4 s held goes back
    // to 6 s, live at 3 s to 0.
    r->cur = r->src->At(r->chn, live > hold ? live - hold : 0);
    return 0;
}

int MemSource::Capture(int, uint8_t *buf, int32_t *size) {
    MemSource *s = g_source;
    *size = 0;
    // The callback is not told how big buf is, so a picture above REC_WORK_PHOTO_MAX is refused;
    // buf must hold that much.
    if (s == nullptr || s->cfg_.jpeg.empty() || s->cfg_.jpeg.size() > REC_WORK_PHOTO_MAX)
        return -1;
    memcpy(buf, s->cfg_.jpeg.data(), s->cfg_.jpeg.size());
    *size = static_cast<int32_t>(s->cfg_.jpeg.size());
    return 0;
}

}  // namespace rectool
