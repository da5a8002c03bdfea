// Muxes an Annex-B elementary stream into fragments the way the live view
// does: one access unit per frame, a fresh record per access unit, the track
// made at the first usable key frame, segment mode. The conversion writes
// straight into the writer's sample buffer: the payload's only copy.
#pragma once

#include "fmp4/avc-annexb.h"
#include "fmp4/frag-writer.h"
#include "fmp4/hevc-annexb.h"
#include "fmp4/isom-object.h"
#include "ipc_annexb.h"

#include "fmp4_test_support.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace fmp4test {

struct AccessUnit {
    const uint8_t *data;
    size_t bytes;
};

inline std::vector<AccessUnit> SplitAccessUnits(IPC_ANNEXB_CODEC_E codec, const std::vector<uint8_t> &es) {
    std::vector<AccessUnit> units;
    size_t pos = 0;
    while (pos < es.size()) {
        size_t n = IPC_ANNEXB_AccessUnitBytes(codec, es.data() + pos, es.size() - pos);
        if (n == 0)
            break;
        units.push_back({es.data() + pos, n});
        pos += n;
    }
    return units;
}

struct MuxResult {
    int track = -1;
    int written = 0;  // frames handed to the writer
    int keys = 0;
    int failed = 0;  // conversions or writes that failed
    std::vector<uint8_t> record;
    uint64_t output_bytes = 0;
};

class StreamMuxer {
public:
    StreamMuxer(IPC_ANNEXB_CODEC_E codec, int width, int height, MemIo *out, bool flush_each_frame)
        : codec_(codec), width_(width), height_(height), out_(out), flush_(flush_each_frame) {
        io_ = out_->io();
        writer_ = frag_writer_create(&io_, out_, FRAG_WRITER_SEGMENT);
    }
    ~StreamMuxer() { frag_writer_destroy(writer_); }
    StreamMuxer(const StreamMuxer &) = delete;
    StreamMuxer &operator=(const StreamMuxer &) = delete;

    // One frame; pts in milliseconds.
    void Frame(const AccessUnit &au, int64_t pts) {
        // Length prefixes outgrow 3-byte start codes by one byte each.
        const size_t room = au.bytes + au.bytes / 3 + 64;
        uint8_t *conv = frag_writer_sample_buffer(writer_, room);
        if (conv == nullptr) {
            result.failed++;
            return;
        }
        int n;
        bool key;
        if (codec_ == IPC_ANNEXB_H264) {
            // A fresh record: every field but the NAL store, which is read
            // only through the entries the conversion fills.
            memset(avc_.get(), 0, offsetof(avc_t, data));
            n = h264_stream(avc_.get(), au.data, au.bytes, conv, room);
            key = avc_->chroma_format_idc == 1;
            if (result.track < 0) {
                if (!key || avc_->nb_sps == 0 || avc_->sps[0].bytes < 4)
                    return;
                AddTrack(avc_decoder_configuration_record_save(avc_.get(), record_, sizeof record_),
                         ISOM_OBJECT_H264);
            }
        } else {
            memset(hevc_.get(), 0, sizeof(hevc_t));
            n = hevc_stream(hevc_.get(), au.data, au.bytes, conv, room);
            key = hevc_->constantFrameRate == 4;
            if (result.track < 0) {
                if (hevc_->numOfArrays == 0)
                    return;
                AddTrack(hevc_decoder_configuration_record_save(hevc_.get(), record_, sizeof record_),
                         ISOM_OBJECT_HEVC);
            }
        }
        if (result.track < 0)
            return;
        if (n <= 0)
            result.failed++;
        if (frag_writer_commit(writer_, result.track, n > 0 ? static_cast<size_t>(n) : 0, pts, pts,
                               key ? 1 : 0) != 0) {
            result.failed++;
            return;
        }
        result.written++;
        result.keys += key ? 1 : 0;
        Flush();
    }

    int Save() {
        int r = frag_writer_save_segment(writer_);
        Flush();
        return r;
    }

    MuxResult result;

private:
    void AddTrack(int bytes, uint8_t object) {
        if (bytes <= 0) {
            result.failed++;
            return;
        }
        result.record.assign(record_, record_ + bytes);
        result.track =
            frag_writer_add_video(writer_, object, width_, height_, record_, static_cast<size_t>(bytes));
    }
    void Flush() {
        if (!flush_)
            return;
        result.output_bytes += out_->bytes.size();
        out_->bytes.clear();  // keeps its capacity, as the live view's buffer does
        out_->pos = 0;
    }

    IPC_ANNEXB_CODEC_E codec_;
    int width_, height_;
    MemIo *out_;
    bool flush_;
    isom_io io_{};
    frag_writer_t *writer_ = nullptr;
    std::unique_ptr<avc_t> avc_{new avc_t()};
    std::unique_ptr<hevc_t> hevc_{new hevc_t()};
    uint8_t record_[65536];
};

}  // namespace fmp4test
