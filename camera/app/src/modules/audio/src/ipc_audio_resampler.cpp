// Resampler slot of the media library over speexdsp: 16-bit samples,
// interleaved when there is more than one channel.
#include "ipc_audio_codec.h"

#include <cstdio>

#include <speex/speex_resampler.h>

namespace {

// Adapts speexdsp to the media library's table of create, process and destroy calls. The handle is
// the speex state itself, which keeps the filter history of each channel between calls, so one
// handle serves one continuous stream.
constexpr int kQuality = 4;

int32_t SpxCreate(uint32_t u32ChnCnt, uint32_t u32InRate, uint32_t u32OutRate, void **ppHandle) {
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(u32ChnCnt, u32InRate, u32OutRate, kQuality, &err);
    // speex returns null for a zero rate or channel count. With no place to store the handle, the
    // state made is destroyed here.
    if (st == nullptr || ppHandle == nullptr) {
        printf("failed to create speex resampler, error code:[%d]\n", err);
        if (st)
            speex_resampler_destroy(st);
        return -1;
    }
    *ppHandle = st;
    return 0;
}

// The rates passed in only size the output; the conversion itself follows the rates given to
// SpxCreate, so the two must agree.
int32_t SpxProcess(void *pHandle, const int16_t *ps16In, int16_t *ps16Out, uint32_t *pu32OutBytes,
                   uint32_t u32OutRate, uint32_t u32InRate, uint32_t u32InSamples, uint32_t u32ChnCnt,
                   uint32_t enBitWidth) {
    auto *st = static_cast<SpeexResamplerState *>(pHandle);
    if (st == nullptr) {
        printf("+++++++++++++++ pvResampler is [NULL]+++++++++++");
        return -1;
    }
    if (ps16In == nullptr || ps16Out == nullptr || pu32OutBytes == nullptr || u32ChnCnt == 0 ||
        u32InRate == 0)
        return VXI_ERR_AUDIO_NULL_PTR;
    spx_uint32_t inStride = 0, outStride = 0;
    speex_resampler_get_input_stride(st, &inStride);
    speex_resampler_get_output_stride(st, &outStride);
    // u32InSamples counts all channels together. For 2048 stereo samples from 16000 to 8000, in is
    // 1024 and out is 512. Rounding up leaves room for a fraction: 1024 samples from 16000 to
    // 44100 give 2823, not 2822.
    const spx_uint32_t in = u32InSamples / u32ChnCnt;
    const spx_uint32_t out =
        static_cast<spx_uint32_t>((static_cast<uint64_t>(in) * u32OutRate + u32InRate - 1) / u32InRate);
    // With interleaved samples, the next one of a channel lies u32ChnCnt places on.
    speex_resampler_set_input_stride(st, u32ChnCnt);
    speex_resampler_set_output_stride(st, u32ChnCnt);
    uint32_t produced = 0;
    for (uint32_t c = 0; c < u32ChnCnt; c++) {
        // speex overwrites both lengths with what it used and wrote, so each channel starts from
        // fresh copies.
        spx_uint32_t inLen = in, outLen = out;
        speex_resampler_process_int(st, c, ps16In + c, &inLen, ps16Out + c, &outLen);
        produced += outLen;
    }
    speex_resampler_set_input_stride(st, inStride);
    speex_resampler_set_output_stride(st, outStride);
    *pu32OutBytes = produced * (enBitWidth <= 3 ? enBitWidth + 1 : 4);
    return 0;
}

int32_t SpxDestroy(void *pHandle) {
    if (pHandle)
        speex_resampler_destroy(static_cast<SpeexResamplerState *>(pHandle));
    printf("+++++++++++++++destroy resampler successfully++++++++++++++++++");
    return 0;
}

}  // namespace

// Filled by position, so the functions must stay in the struct's order. The extern also gives the
// const external linkage, which it would otherwise lack in C++.
extern "C" const VXI_AUDIO_RESAMPLER_S g_stAudioSpxResampler = {"spx", SpxCreate, SpxProcess, SpxDestroy};
