// AAC-LC encoder slot of the media library over libavcodec: 16-bit PCM in,
// ADTS frames out (raw access units when the transport asks for none).
#include "ipc_audio_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Serves twice: as the one object type AacOpen accepts and, less one, as the profile field of the
// ADTS header.
constexpr uint32_t kAotLc = 2;
constexpr uint32_t kTransRaw = 0;
constexpr uint32_t kTransAdts = 2;
constexpr int kAdtsHeader = 7;

// The information block the library holds beside the handle.
struct AacEncInfo {
    uint32_t u32MaxOutBufBytes;
    uint32_t u32FrameLength; /* samples per channel */
    uint32_t u32EncoderDelay;
    uint32_t u32Channels;
    uint32_t u32SampleRate;
    uint32_t u32ConfSize;
    uint8_t au8ConfBuf[64]; /* AudioSpecificConfig */
    uint32_t au32Reserved[2];
};
// Six words before the buffer, 64 bytes of buffer and two reserved words: 24 + 64 + 8 = 96. A
// changed field must keep that sum.
static_assert(sizeof(AacEncInfo) == IPC_AAC_ENC_INFO_LEN, "information block is 96 bytes");

// One encoder's state. The fifo carries samples across calls because the encoder takes whole
// frames while callers may pass PCM of any length.
struct AacEnc {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    int channels = 1;
    int srIndex = 0;
    bool adts = true;
    std::vector<int16_t> fifo; /* interleaved samples not yet encoded */
};

// The order is that of the MPEG-4 sampling frequency index: the position goes into the ADTS header
// as it is, so 16000 must stay at 8. Reordering would make players use the wrong rate.
const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                      22050, 16000, 12000, 11025, 8000,  7350};

int RateIndex(uint32_t rate) {
    for (int i = 0; i < 13; i++)
        if (kRates[i] == static_cast<int>(rate))
            return i;
    return -1;
}

// Accepts null and a partly built encoder, so both AacOpen's error paths and AacClose can use it.
void Free(AacEnc *e) {
    if (!e)
        return;
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    av_packet_free(&e->pkt);
    delete e;
}

// Writes the seven header bytes in front of a payload. The length counts the header too. For 16
// kHz mono (index 8) and 200 payload bytes, len is 207 and bytes 2 to 5 are 0x60, 0x40, 0x19 and
// 0xFF. The three channel bits are split between h[2] and h[3].
void AdtsHeader(const AacEnc &e, size_t payload, uint8_t *h) {
    const size_t len = payload + kAdtsHeader;
    h[0] = 0xFF;
    h[1] = 0xF1; /* MPEG-4, layer 0, no CRC */
    h[2] = static_cast<uint8_t>(((kAotLc - 1) << 6) | (e.srIndex << 2) | ((e.channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((e.channels & 3) << 6) | ((len >> 11) & 3));
    h[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F); /* buffer fullness 0x7FF: variable rate */
    // The upper six bits finish the fullness field; the low two, zero, announce a single raw data
    // block.
    h[6] = 0xFC;
}

// Drains the packets the encoder has ready into out; false when they do not fit.
int32_t Drain(AacEnc &e, uint8_t *out, uint32_t room, uint32_t *used) {
    for (;;) {
        int rc = avcodec_receive_packet(e.ctx, e.pkt);
        // The encoder needs more input before it can give another packet; this is the normal way
        // out, also when nothing was produced.
        if (rc == AVERROR(EAGAIN))
            return 0;
        if (rc == AVERROR_EOF) {
            printf("aacEncEncode EOF");
            return AVERROR_EOF;
        }
        if (rc < 0) {
            printf("aacEncEncode error %d\n", rc);
            return VXI_ERR_AUDIO_CODEC_FAIL;
        }
        // Header and payload are counted together and tested before either is written, so a packet
        // is stored whole or not at all.
        const uint32_t need = static_cast<uint32_t>(e.pkt->size) + (e.adts ? kAdtsHeader : 0);
        if (*used + need > room) {
            printf("aacEncEncode error %d\n", AVERROR(ENOSPC));
            // The packet is released on this path too, since the loop's own release is not
            // reached.
            av_packet_unref(e.pkt);
            return VXI_ERR_AUDIO_CODEC_FAIL;
        }
        if (e.adts) {
            AdtsHeader(e, static_cast<size_t>(e.pkt->size), out + *used);
            *used += kAdtsHeader;
        }
        memcpy(out + *used, e.pkt->data, static_cast<size_t>(e.pkt->size));
        *used += static_cast<uint32_t>(e.pkt->size);
        av_packet_unref(e.pkt);
    }
}

// Checks the attributes, configures and opens the encoder, then fills the information block. Both
// results are handed over only at the end, so a failed open leaves the caller's pointers
// untouched. On success the caller owns both and returns them through AacClose.
int32_t AacOpen(void **ppEncoder, void **ppInfo, const VXI_AENC_CHN_ATTR_S *pstAttr) {
    if (ppEncoder == nullptr || ppInfo == nullptr || pstAttr == nullptr || pstAttr->pValue == nullptr) {
        printf("Null Pointer!");
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    const auto *a = static_cast<const VXI_AENC_AAC_ATTR_S *>(pstAttr->pValue);
    if (a->enBitWidth != VXI_AUDIO_BITWIDTH_16)
        printf("Invalid AAC BitWidth: %d\n", static_cast<int>(a->enBitWidth));
    const int channels = a->enSoundMode ? 2 : 1;

    auto *e = new AacEnc;
    e->channels = channels;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    e->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    e->frame = av_frame_alloc();
    e->pkt = av_packet_alloc();
    if (!e->ctx || !e->frame || !e->pkt) {
        printf("Aac open failed! num channel %d", channels);
        Free(e);
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    // Zeroed, so the reserved words and the unused end of the configuration buffer read as 0. It
    // comes from calloc and must go back through free, not delete.
    auto *info = static_cast<AacEncInfo *>(calloc(1, sizeof(AacEncInfo)));
    if (!info) {
        Free(e);
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    // Shared exit for a refused parameter: logs the value and releases both objects. The format
    // must take exactly one int.
    auto fail = [&](const char *fmt, int value) {
        printf(fmt, value);
        free(info);
        Free(e);
        return VXI_ERR_AUDIO_ILLEGAL_PARAM;
    };
    if (a->enAacType != kAotLc)
        return fail("SetParam AACENC_AOT to %d error", static_cast<int>(a->enAacType));
    // Profile, rate, layout, bit rate and sample format all have to be in the context before
    // avcodec_open2 reads them.
    e->ctx->profile = FF_PROFILE_AAC_LOW;
    e->srIndex = RateIndex(a->u32SampleRate);
    if (e->srIndex < 0)
        return fail("SetParam AACENC_SAMPLERATE to %d error", static_cast<int>(a->u32SampleRate));
    e->ctx->sample_rate = static_cast<int>(a->u32SampleRate);
    av_channel_layout_default(&e->ctx->ch_layout, channels);
    if (a->enTransType != kTransAdts && a->enTransType != kTransRaw)
        return fail("SetParam AACENC_TRANSMUX to %d error", static_cast<int>(a->enTransType));
    e->adts = a->enTransType == kTransAdts;
    // Both ends are allowed: 8000 and 512000 pass.
    if (a->u32BitRate < 8000 || a->u32BitRate > 512000)
        return fail("SetParam AACENC_BITRATE to %d error", static_cast<int>(a->u32BitRate));
    e->ctx->bit_rate = a->u32BitRate;
    e->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;

    int rc = avcodec_open2(e->ctx, codec, nullptr);
    if (rc < 0) {
        printf("Unable to initialize the encoder %d 0x%x", rc, static_cast<unsigned>(rc));
        free(info);
        Free(e);
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    // A frame size of 0 would make the loop in AacEncode run for ever, as each pass would consume
    // nothing. The second test keeps the copy below within the 64-byte buffer.
    if (e->ctx->frame_size <= 0 || e->ctx->extradata_size > static_cast<int>(sizeof info->au8ConfBuf)) {
        printf("Unable to get the encoder info");
        free(info);
        Free(e);
        return VXI_ERR_AUDIO_CODEC_FAIL;
    }
    info->u32FrameLength = static_cast<uint32_t>(e->ctx->frame_size);
    // AAC allows at most 6144 bits per channel in a frame, which is 768 bytes. With the header
    // that makes 775 for mono and 1543 for stereo; the header is counted for raw output too.
    info->u32MaxOutBufBytes = 6144 / 8 * static_cast<uint32_t>(channels) + kAdtsHeader;
    info->u32EncoderDelay = static_cast<uint32_t>(e->ctx->initial_padding);
    info->u32Channels = static_cast<uint32_t>(channels);
    info->u32SampleRate = a->u32SampleRate;
    info->u32ConfSize = static_cast<uint32_t>(e->ctx->extradata_size);
    if (e->ctx->extradata_size > 0)
        memcpy(info->au8ConfBuf, e->ctx->extradata, static_cast<size_t>(e->ctx->extradata_size));
    *ppEncoder = e;
    *ppInfo = info;
    return 0;
}

// Queues the PCM, encodes as many whole frames as the queue holds and keeps the rest for the next
// call. A call that completes no frame succeeds with an output length of 0.
int32_t AacEncode(void *pEncoder, const uint8_t *pu8Pcm, uint32_t u32PcmLen, uint8_t *pu8Out,
                  uint32_t *pu32OutLen) {
    auto *e = static_cast<AacEnc *>(pEncoder);
    if (!e || !pu8Pcm || !pu8Out || !pu32OutLen) {
        printf("Null Pointer!");
        return VXI_ERR_AUDIO_NULL_PTR;
    }
    // Bytes to 16-bit samples, all channels counted.
    const size_t samples = u32PcmLen / 2;
    const size_t old = e->fifo.size();
    e->fifo.resize(old + samples);
    if (samples)
        memcpy(e->fifo.data() + old, pu8Pcm, samples * 2);

    const size_t frameLen = static_cast<size_t>(e->ctx->frame_size);
    // With 1024 samples per channel, stereo needs 2048 per frame. A first call of 5000 bytes
    // brings 2500 samples: one frame is encoded and 452 stay queued.
    const size_t perFrame = frameLen * static_cast<size_t>(e->channels);
    uint32_t used = 0;
    size_t at = 0;
    int32_t result = 0;
    while (e->fifo.size() - at >= perFrame) {
        // The encoder may still hold the previous buffer, so each frame gets a new one. Unref also
        // resets the fields, which is why size, format and layout are set again before
        // av_frame_get_buffer, which needs them.
        av_frame_unref(e->frame);
        e->frame->nb_samples = static_cast<int>(frameLen);
        e->frame->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&e->frame->ch_layout, &e->ctx->ch_layout);
        if (av_frame_get_buffer(e->frame, 0) < 0) {
            result = VXI_ERR_AUDIO_CODEC_FAIL;
            // The position has not moved yet, so these samples stay queued for the next call.
            break;
        }
        const int16_t *src = e->fifo.data() + at;
        for (int c = 0; c < e->channels; c++) {
            auto *dst = reinterpret_cast<float *>(e->frame->extended_data[c]);
            // Splits the interleaved samples into one float plane per channel, scaled to -1.0 up
            // to just below 1.0.
            for (size_t i = 0; i < frameLen; i++)
                dst[i] = src[i * static_cast<size_t>(e->channels) + static_cast<size_t>(c)] / 32768.0f;
        }
        // Advanced before sending, so a frame the encoder refuses is dropped rather than sent
        // again.
        at += perFrame;
        int rc = avcodec_send_frame(e->ctx, e->frame);
        if (rc < 0) {
            printf("aacEncEncode error %d\n", rc);
            result = VXI_ERR_AUDIO_CODEC_FAIL;
            break;
        }
        // The room is the byte length of this call's PCM, so the output buffer must be at least
        // that large. The running count places successive frames one behind the other.
        result = Drain(*e, pu8Out, u32PcmLen, &used);
        if (result != 0)
            break;
    }
    // Runs after a failure as well, so the queue always starts at the first sample not yet
    // consumed.
    e->fifo.erase(e->fifo.begin(), e->fifo.begin() + static_cast<std::ptrdiff_t>(at));
    if (result == AVERROR_EOF)
        return 0;
    if (result != 0)
        return result;
    *pu32OutLen = used;
    return 0;
}

// Both arguments may be null. The information block is freed apart from the encoder because the
// library holds the two separately.
int32_t AacClose(void *pEncoder, void *pInfo) {
    free(pInfo);
    Free(static_cast<AacEnc *>(pEncoder));
    return 0;
}

}  // namespace

// The table through which the open, encode and close functions are reached, as they have no
// linkage outside this unit.
extern "C" const VXI_AENC_ENCODER_S g_stAudioAacEncoder = {"aac", VXI_AUDIO_TYPE_AAC, AacOpen, AacEncode,
                                                           AacClose};
