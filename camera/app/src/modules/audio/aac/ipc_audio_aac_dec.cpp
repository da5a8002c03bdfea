// AAC decoder slot of the media library over libavcodec: ADTS bytes in, in
// any pieces; 16-bit interleaved PCM out, one call's whole frames at a time.
#include "ipc_audio_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Limit on the samples of one AacDecode call, all channels counted: 32768 bytes, or eight stereo
// frames of 1024 samples. The caller's output buffer must hold that much, since no size is passed
// in.
constexpr size_t kOutSamples = 16384;
// An ADTS header without CRC. AdtsSync and AdtsLength read within these bytes, so neither may run
// on fewer.
constexpr size_t kHeader = 7;
// Bytes kept while waiting for the rest of a frame: the longest ADTS frame.
constexpr size_t kMaxFrame = 8191;

struct AacDec {
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    std::vector<uint8_t> pending; /* bytes of a frame not yet whole */
};

// The libav free calls accept null members, so AacOpen can pass a half-built decoder; d itself
// must not be null.
void Free(AacDec *d) {
    avcodec_free_context(&d->ctx);
    av_packet_free(&d->pkt);
    av_frame_free(&d->frame);
    delete d;
}

// The 13-bit frame length, header included, spread over three bytes. With h[3] = 0x40, h[4] = 0x2E
// and h[5] = 0x7F it is 0 + 368 + 3 = 371.
size_t AdtsLength(const uint8_t *h) {
    return (static_cast<size_t>(h[3] & 3) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
}

// The mask tests the last four sync bits and the two layer bits, which are zero in ADTS. It
// ignores the MPEG version and CRC bits, so F0, F1, F8 and F9 pass while the FB of an MP3 frame
// does not.
bool AdtsSync(const uint8_t *h) {
    return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0;
}

// Full scale is lopsided: -1.0 maps to -32768, but 1.0 would give 32768 and is clamped to 32767.
int16_t ToS16(float v) {
    float s = v * 32768.0f;
    return static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

// Decodes one whole frame, appending its PCM to out.
int32_t DecodeOne(AacDec &d, const uint8_t *data, size_t len, std::vector<int16_t> &out) {
    // The packet only borrows the bytes. The decoder does not write to them, which makes the
    // const_cast acceptable, and it copies data that is not reference-counted.
    d.pkt->data = const_cast<uint8_t *>(data);
    d.pkt->size = static_cast<int>(len);
    int rc = avcodec_send_packet(d.ctx, d.pkt);
    if (rc < 0) {
        printf("aacDecoder_DecodeFrame %d bytes error %d 0x%x", static_cast<int>(len), rc,
               static_cast<unsigned>(rc));
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    while ((rc = avcodec_receive_frame(d.ctx, d.frame)) == 0) {
        const int ch = d.frame->ch_layout.nb_channels;
        const size_t n = static_cast<size_t>(d.frame->nb_samples);
        // The loop below reads planar floats, so another format is refused. The size is tested
        // before appending, so out never exceeds the limit.
        if (d.frame->format != AV_SAMPLE_FMT_FLTP || ch <= 0 || out.size() + n * ch > kOutSamples) {
            av_frame_unref(d.frame);
            printf("aacDecoder_DecodeFrame %d bytes error %d 0x%x", static_cast<int>(len), -1, 0xffffffffu);
            return VXI_ERR_AUDIO_CODEC_FAIL;
        }
        // Turns one plane per channel into interleaved order: left 0, right 0, left 1, right 1.
        for (size_t i = 0; i < n; i++)
            for (int c = 0; c < ch; c++)
                out.push_back(ToS16(reinterpret_cast<const float *>(d.frame->extended_data[c])[i]));
        av_frame_unref(d.frame);
    }
    // EAGAIN is the normal end: the decoder wants the next packet.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        printf("aacDecoder_DecodeFrame %d bytes error %d 0x%x", static_cast<int>(len), rc,
               static_cast<unsigned>(rc));
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    return 0;
}

int32_t AacOpen(void **ppDecoder) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    auto *d = new AacDec;
    d->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    d->pkt = av_packet_alloc();
    d->frame = av_frame_alloc();
    // One test after all allocations, so a single path frees whatever was obtained; the caller's
    // pointer is set only on success.
    if (!ppDecoder || !d->ctx || !d->pkt || !d->frame || avcodec_open2(d->ctx, codec, nullptr) < 0) {
        printf("aacDecoder_Open fail");
        Free(d);
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    *ppDecoder = d;
    return 0;
}

int32_t AacDecode(void *pDecoder, const uint8_t *pu8Data, uint32_t u32Len, uint8_t *pu8Out,
                  uint32_t *pu32OutLen) {
    auto *d = static_cast<AacDec *>(pDecoder);
    if (d == nullptr) {
        printf("null handle ");
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    if (!pu8Out || !pu32OutLen || (!pu8Data && u32Len)) {
        printf("Null Pointer!");
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    // New bytes join those left from the last call, so a frame may arrive in pieces of any size.
    d->pending.insert(d->pending.end(), pu8Data, pu8Data + u32Len);
    std::vector<int16_t> pcm;
    size_t at = 0;
    int32_t result = 0;
    while (d->pending.size() - at >= kHeader) {
        const uint8_t *h = d->pending.data() + at;
        const size_t len = AdtsLength(h);
        // A length below the header size is refused too: a zero would leave the position where it
        // is and the loop would not end.
        if (!AdtsSync(h) || len < kHeader) {
            at++;  // not a frame start: look for the next sync word
            continue;
        }
        if (d->pending.size() - at < len)
            break;  // the rest of the frame is still to come
        // h points into pending, which is why nothing is erased until the loop is over.
        result = DecodeOne(*d, h, len, pcm);
        // Moves on even after a failure, so a bad frame is dropped and not tried again.
        at += len;
        if (result != 0)
            break;
    }
    d->pending.erase(d->pending.begin(), d->pending.begin() + static_cast<std::ptrdiff_t>(at));
    // An incomplete frame is always shorter than this, so the limit is passed only when a decode
    // error ended the loop with much data still queued.
    if (d->pending.size() > kMaxFrame) {
        printf("aacDecoder_Fill remain %d when tring to feed %d bytes\n", static_cast<int>(d->pending.size()),
               static_cast<int>(u32Len));
        d->pending.clear();
    }
    // On failure the PCM of earlier frames in this call is discarded and the output length is left
    // unwritten.
    if (result != 0)
        return result;
    if (!pcm.empty())
        memcpy(pu8Out, pcm.data(), pcm.size() * 2);
    *pu32OutLen = static_cast<uint32_t>(pcm.size() * 2);
    return 0;
}

int32_t AacClose(void *pDecoder) {
    if (pDecoder == nullptr) {
        printf("Null Pointer!");
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    Free(static_cast<AacDec *>(pDecoder));
    return 0;
}

}  // namespace

// The extern "C" also gives this const object external linkage, which a const at namespace scope
// would otherwise lack.
extern "C" const VXI_ADEC_DECODER_S g_stAudioAacDecoder = {"aac", VXI_AUDIO_TYPE_AAC, AacOpen, AacDecode,
                                                           AacClose};
