/*
 * The scene from a video file (IPCAM_VXI_VIDEO_FILE): decoded with
 * libavformat/libavcodec, played on the media clock and looped at its end,
 * each picture scaled to the asking channel's size and converted to its 4:2:0
 * layout with libswscale. A file that cannot be opened or decoded is reported
 * once on stderr and the channels fall back to the synthetic scene.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "vxi_core.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vxi {
namespace {

// A producer that did not ask for this long (no channel ran) resumes the file
// where it stopped instead of decoding its way through the gap.
constexpr int64_t kMaxCatchUpUs = 2000000;
// Bounds the work of one picture on files with absurd frame rates.
constexpr int kMaxFramesPerPicture = 1000;

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof(buf));
    return buf;
}

struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

class FilePlayer {
public:
    explicit FilePlayer(std::string path) : path_(std::move(path)) {}
    ~FilePlayer() {
        for (auto &s : scalers_)
            sws_freeContext(s.second);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
    }
    FilePlayer(const FilePlayer &) = delete;
    FilePlayer &operator=(const FilePlayer &) = delete;

    const std::string &path() const { return path_; }

    bool Open(std::string *err) {
        if (!OpenInput(err))
            return false;
        AVStream *st = fmt_->streams[stream_];
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            *err = std::string("no decoder for its codec ") + avcodec_get_name(st->codecpar->codec_id);
            return false;
        }
        dec_ = avcodec_alloc_context3(codec);
        pkt_ = av_packet_alloc();
        cur_.reset(av_frame_alloc());
        next_.reset(av_frame_alloc());
        if (!dec_ || !pkt_ || !cur_ || !next_) {
            *err = "out of memory";
            return false;
        }
        int r = avcodec_parameters_to_context(dec_, st->codecpar);
        if (r >= 0) {
            dec_->thread_count = 1;  // one producer thread; keep its cost predictable
            r = avcodec_open2(dec_, codec, nullptr);
        }
        if (r < 0) {
            *err = "its decoder does not start: " + AvError(r);
            return false;
        }
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            frameUs_ = std::max<int64_t>(av_rescale(1000000, rate.den, rate.num), 1);
        return true;
    }

    /* The file's picture at the picture's time stamp, into p. */
    bool Render(Picture &p, std::string *err) {
        const int64_t t = static_cast<int64_t>(p.pts);
        if (!started_) {
            if (!Decode(cur_.get(), &curPos_, err) || !Decode(next_.get(), &nextPos_, err))
                return false;
            anchor_ = t - curPos_;
            started_ = true;
        }
        int64_t target = t - anchor_;
        if (target - curPos_ > kMaxCatchUpUs) {
            anchor_ = t - curPos_;
            target = curPos_;
        }
        for (int n = 0; nextPos_ <= target; n++) {
            if (n == kMaxFramesPerPicture) {
                anchor_ = t - nextPos_;
                break;
            }
            std::swap(cur_, next_);
            curPos_ = nextPos_;
            if (!Decode(next_.get(), &nextPos_, err))
                return false;
        }
        return Scale(*cur_, p, err);
    }

private:
    bool OpenInput(std::string *err) {
        // Only local files: the setting names a file, never a network source.
        AVDictionary *opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        int r = avformat_open_input(&fmt_, path_.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            *err = "cannot be opened: " + AvError(r);
            return false;
        }
        if ((r = avformat_find_stream_info(fmt_, nullptr)) < 0) {
            *err = "its streams cannot be read: " + AvError(r);
            return false;
        }
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) {
            *err = "no video stream in it";
            return false;
        }
        return true;
    }

    /* Back to the first picture; a source that cannot seek is opened again. */
    bool Rewind(std::string *err) {
        AVStream *st = fmt_->streams[stream_];
        int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        if (av_seek_frame(fmt_, stream_, start, AVSEEK_FLAG_BACKWARD) < 0) {
            avformat_close_input(&fmt_);
            if (!OpenInput(err))
                return false;
        }
        avcodec_flush_buffers(dec_);
        draining_ = false;
        return true;
    }

    /* The next picture on the looped time line of the file (µs from its first
     * picture, growing by the file's length on every pass). */
    bool Decode(AVFrame *out, int64_t *pos, std::string *err) {
        for (;;) {
            int r = avcodec_receive_frame(dec_, out);
            if (r == 0) {
                int64_t ts = out->best_effort_timestamp;
                int64_t rel = passFrames_ ? lastRel_ + frameUs_ : 0;
                if (ts != AV_NOPTS_VALUE) {
                    if (firstTs_ == AV_NOPTS_VALUE)
                        firstTs_ = ts;
                    rel = av_rescale_q(ts - firstTs_, fmt_->streams[stream_]->time_base,
                                       AVRational{1, 1000000});
                }
                if (passFrames_ && rel < lastRel_)
                    rel = lastRel_;
                rel = std::max<int64_t>(rel, 0);
                lastRel_ = rel;
                passFrames_++;
                *pos = loopBase_ + rel;
                return true;
            }
            if (r == AVERROR_EOF) {
                if (passFrames_ == 0) {
                    *err = "no picture in it could be decoded";
                    return false;
                }
                loopBase_ += lastRel_ + frameUs_;
                passFrames_ = 0;
                lastRel_ = 0;
                if (!Rewind(err))
                    return false;
                continue;
            }
            if (r != AVERROR(EAGAIN)) {
                *err = "decoding failed: " + AvError(r);
                return false;
            }
            if (draining_) {  // a decoder that neither gives nor ends
                *err = "decoder stalled at the end of the file";
                return false;
            }
            r = av_read_frame(fmt_, pkt_);
            if (r < 0) {  // the end, or a read error: what was decoded so far loops
                avcodec_send_packet(dec_, nullptr);
                draining_ = true;
                continue;
            }
            if (pkt_->stream_index == stream_)
                avcodec_send_packet(dec_, pkt_);  // a damaged packet is skipped
            av_packet_unref(pkt_);
        }
    }

    bool Scale(const AVFrame &f, Picture &p, std::string *err) {
        AVPixelFormat dstFmt = p.format == VXI_PIXEL_FORMAT_YVU_SP420 ? AV_PIX_FMT_NV21 : AV_PIX_FMT_NV12;
        SwsContext *&s = scalers_[{p.width, p.height}];
        s = sws_getCachedContext(s, f.width, f.height, static_cast<AVPixelFormat>(f.format), int(p.width),
                                 int(p.height), dstFmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!s) {
            *err = std::string("cannot scale its pictures (") + std::to_string(f.width) + "x" +
                   std::to_string(f.height) + " " +
                   (av_get_pix_fmt_name(static_cast<AVPixelFormat>(f.format))
                        ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(f.format))
                        : "?") +
                   ")";
            return false;
        }
        uint8_t *dst[4] = {p.data, p.data + size_t(p.stride) * p.height, nullptr, nullptr};
        int dstStride[4] = {int(p.stride), int(p.stride), 0, 0};
        sws_scale(s, f.data, f.linesize, 0, f.height, dst, dstStride);
        return true;
    }

    std::string path_;
    AVFormatContext *fmt_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVPacket *pkt_ = nullptr;
    int stream_ = -1;
    bool draining_ = false;
    FramePtr cur_, next_;
    int64_t curPos_ = 0, nextPos_ = 0;
    int64_t frameUs_ = 40000;
    int64_t firstTs_ = AV_NOPTS_VALUE;
    int64_t lastRel_ = 0, loopBase_ = 0;
    int passFrames_ = 0;
    bool started_ = false;
    int64_t anchor_ = 0;
    std::map<std::pair<uint32_t, uint32_t>, SwsContext *> scalers_;
};

struct FileScene {
    std::mutex mu;
    bool checked = false; /* the setting was read since the last reset */
    std::unique_ptr<FilePlayer> player;
};

FileScene &F() {
    static FileScene *s = new FileScene;
    return *s;
}

void Fail(FileScene &s, const std::string &why) {
    fprintf(stderr, "vxi: video file \"%s\": %s; the channels show the synthetic scene\n",
            s.player->path().c_str(), why.c_str());
    s.player.reset();
}

}  // namespace

bool RenderFile(Picture &p) {
    FileScene &s = F();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.checked) {
        s.checked = true;
        const char *path = getenv("IPCAM_VXI_VIDEO_FILE");
        if (path && *path) {
            s.player = std::make_unique<FilePlayer>(path);
            std::string err;
            if (!s.player->Open(&err))
                Fail(s, err);
        }
    }
    if (!s.player)
        return false;
    std::string err;
    if (s.player->Render(p, &err))
        return true;
    Fail(s, err);
    return false;
}

void ResetFileScene() {
    FileScene &s = F();
    std::lock_guard<std::mutex> g(s.mu);
    s.player.reset();
    s.checked = false;
}

}  // namespace vxi
