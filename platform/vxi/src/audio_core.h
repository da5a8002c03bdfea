/*
 * Inside of the simulated audio families: the user codec and resampler
 * slots, G.711, and the routes from input to encoder and decoder to output.
 * Not part of the library's interface.
 */
#ifndef VXI_AUDIO_CORE_H
#define VXI_AUDIO_CORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vxi_audio.h"
#include "vxi_core.h"

namespace vxi {
namespace audio {

/* The fixed rate of the input and output devices. */
constexpr uint32_t kDeviceRate = 16000;

/* Device and channel numbers of the input and output: 0 or mod's error. */
inline int32_t CheckAioChn(int32_t mod, int32_t dev, int32_t chn) {
    if (dev < 0 || dev >= VXI_AUDIO_DEV_NUM)
        return Err(mod, VXI_EN_INVALID_DEVID);
    if (chn < 0 || chn >= VXI_AUDIO_CHN_NUM)
        return Err(mod, VXI_EN_INVALID_CHNID);
    return 0;
}
#define VXI_AIO_CHECK(call, mod, dev, chn)                             \
    do {                                                               \
        if (int32_t aioRc_ = ::vxi::audio::CheckAioChn(mod, dev, chn)) \
            VXI_RETURN(call, aioRc_);                                  \
    } while (0)

/* Enters a SetPubAttr call of mod and checks its arguments (the devices take
 * their own rate, 16-bit mono); a non-zero answer is already its result. */
int32_t EnterPubAttr(const char *call, int32_t mod, int32_t dev, const VXI_AIO_ATTR_S *a);

bool FindEncoder(uint32_t type, VXI_AENC_ENCODER_S *enc);
bool FindDecoder(uint32_t type, VXI_ADEC_DECODER_S *dec);
/* Marks a user codec of a type as used by a channel (unregistering it then fails). */
void UseEncoder(uint32_t type, int delta);
void UseDecoder(uint32_t type, int delta);

/* A rate conversion through the registered resampler (mono, 16-bit). */
class Resampling {
public:
    Resampling() = default;
    ~Resampling();
    Resampling(const Resampling &) = delete;
    Resampling &operator=(const Resampling &) = delete;
    /* 0, or the library's error when no resampler is registered or it fails. */
    int32_t Start(uint32_t inRate, uint32_t outRate, int32_t mod);
    void Stop();
    bool On() const { return handle_ != nullptr; }
    uint32_t OutRate() const { return out_; }
    /* Converts in place; false when the resampler failed. */
    bool Run(std::vector<int16_t> &pcm);

private:
    VXI_AUDIO_RESAMPLER_S rs_{};
    void *handle_ = nullptr;
    uint32_t in_ = 0, out_ = 0;
};

uint8_t LinearToAlaw(int16_t s);
int16_t AlawToLinear(uint8_t a);
uint8_t LinearToUlaw(int16_t s);
int16_t UlawToLinear(uint8_t u);

/* Input frames to the bound encoder channel; decoded PCM to the bound output. */
void AencDeliver(int32_t aiDev, int32_t aiChn, const std::vector<int16_t> &pcm, uint32_t rate, uint64_t pts);
int32_t AoDeliver(int32_t dev, int32_t chn, const int16_t *pcm, size_t samples);

/* Family resets (VXI_SIM_Reset). */
void ResetAi();
void ResetAo();
void ResetAenc();
void ResetAdec();
void ResetSlots();

}  // namespace audio
}  // namespace vxi

#endif
