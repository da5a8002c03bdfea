/*
 * Audio decoder channels: G.711 A-law and mu-law built in, AAC through the
 * registered user decoder. Decoded PCM goes to the bound output channel on
 * the sender's thread.
 */
#include <cstring>

#include "audio_core.h"

namespace vxi {
namespace audio {
namespace {

// Turns encoded audio into 16-bit samples through a fixed table of channels guarded by one mutex.
// Arguments are checked before the lock is taken, channel state after it. A channel must be
// created before it accepts a stream; sending decodes into a local buffer under the lock, then
// hands the samples to the bound outputs once the lock is released. Destroy and reset share one
// close routine.
constexpr int32_t kMod = VXI_ID_ADEC;

struct Chn {
    bool created = false;
    VXI_ADEC_CHN_ATTR_S attr{};
    VXI_ADEC_DECODER_S user{};
    void *dec = nullptr;
};

struct AdecState {
    std::mutex mu;
    Chn chn[VXI_ADEC_CHN_NUM];
};

// Allocated on first use and never deleted, so no destructor takes the mutex or table away from
// threads still running at process exit.
AdecState &S() {
    static AdecState *s = new AdecState;
    return *s;
}

bool ValidChn(int32_t c) {
    return c >= 0 && c < VXI_ADEC_CHN_NUM;
}

// The caller holds the mutex. Only a created AAC channel has a decoder handle and a use count to
// give back; the created test lets ResetAdec pass over unused slots.
void Close(Chn &c) {
    if (c.created && c.attr.enType == VXI_AUDIO_TYPE_AAC) {
        c.user.pfnCloseDecoder(c.dec);
        UseDecoder(VXI_AUDIO_TYPE_AAC, -1);
    }
    c = Chn{};
}

}  // namespace

void ResetAdec() {
    AdecState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    for (Chn &c : s.chn)
        Close(c);
}

}  // namespace audio
}  // namespace vxi

using namespace vxi;
using namespace vxi::audio;

extern "C" int32_t VXI_ADEC_CreateChn(int32_t chn, const VXI_ADEC_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_ADEC_CreateChn", "%d %u %u %u %u", chn, a ? a->enType : 0, a ? a->u32PtNumPerFrm : 0,
              a ? a->enMode : 0, a ? a->u32BufSize : 0);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_INVALID_CHNID));
    if (!a)
        VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_NULL_PTR));
    if (a->enType > VXI_AUDIO_TYPE_AAC || a->u32PtNumPerFrm < 80 || a->u32PtNumPerFrm > VXI_AUDIO_MAX_PTNUM ||
        a->u32BufSize < 2 || a->u32BufSize > 50)
        VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    // Such a channel would have no decoder functions, and the default case of SendStream would
    // call through a null pointer.
    if (a->enType == VXI_AUDIO_TYPE_G726)
        VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_NOT_SUPPORT));
    AdecState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.chn[chn];
    if (c.created)
        VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_EXIST));
    // Built aside and copied into the table last, so a missing decoder or a failed open leaves the
    // slot free for another attempt.
    Chn fresh;
    fresh.attr = *a;
    fresh.attr.pValue = nullptr;
    if (a->enType == VXI_AUDIO_TYPE_AAC) {
        if (!FindDecoder(VXI_AUDIO_TYPE_AAC, &fresh.user))
            VXI_RETURN("VXI_ADEC_CreateChn", Err(kMod, VXI_EN_NOT_CONFIG));
        if (int32_t rc = fresh.user.pfnOpenDecoder(&fresh.dec))
            VXI_RETURN("VXI_ADEC_CreateChn", rc);
        // Counted only after the open succeeded; Close takes the same one off.
        UseDecoder(VXI_AUDIO_TYPE_AAC, 1);
    }
    c = fresh;
    c.created = true;
    VXI_RETURN("VXI_ADEC_CreateChn", 0);
}

extern "C" int32_t VXI_ADEC_DestroyChn(int32_t chn) {
    VXI_ENTER("VXI_ADEC_DestroyChn", "%d", chn);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_ADEC_DestroyChn", Err(kMod, VXI_EN_INVALID_CHNID));
    AdecState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.chn[chn].created)
        VXI_RETURN("VXI_ADEC_DestroyChn", Err(kMod, VXI_EN_UNEXIST));
    Close(s.chn[chn]);
    VXI_RETURN("VXI_ADEC_DestroyChn", 0);
}

extern "C" int32_t VXI_ADEC_SendStream(int32_t chn, const VXI_AUDIO_STREAM_S *st, int32_t block) {
    VXI_ENTER("VXI_ADEC_SendStream", "%d %u %d", chn, st ? st->u32Len : 0, block);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_ADEC_SendStream", Err(kMod, VXI_EN_INVALID_CHNID));
    if (!st || !st->pStream)
        VXI_RETURN("VXI_ADEC_SendStream", Err(kMod, VXI_EN_NULL_PTR));
    if (st->u32Len == 0 || st->u32Len > VXI_ADEC_MAX_OUT_BYTES)
        VXI_RETURN("VXI_ADEC_SendStream", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    std::vector<int16_t> pcm;
    {
        AdecState &s = S();
        std::lock_guard<std::mutex> g(s.mu);
        Chn &c = s.chn[chn];
        if (!c.created)
            VXI_RETURN("VXI_ADEC_SendStream", Err(kMod, VXI_EN_UNEXIST));
        switch (c.attr.enType) {
            case VXI_AUDIO_TYPE_G711A:
            case VXI_AUDIO_TYPE_G711U:
                // One byte gives one sample: 160 bytes become 160 samples, or 320 bytes of PCM.
                pcm.resize(st->u32Len);
                for (uint32_t i = 0; i < st->u32Len; i++)
                    pcm[i] = c.attr.enType == VXI_AUDIO_TYPE_G711A ? AlawToLinear(st->pStream[i])
                                                                   : UlawToLinear(st->pStream[i]);
                break;
            // The decoder runs with the mutex held, so DestroyChn cannot close its handle
            // mid-frame. The callback must therefore not call back into these channel functions,
            // as the mutex is not recursive.
            default: {
                std::vector<uint8_t> out(VXI_ADEC_MAX_OUT_BYTES);
                uint32_t len = 0;
                if (int32_t rc = c.user.pfnDecodeFrm(c.dec, st->pStream, st->u32Len, out.data(), &len))
                    VXI_RETURN("VXI_ADEC_SendStream", rc);
                // Keeps the copy below within the buffer.
                if (len > out.size())
                    VXI_RETURN("VXI_ADEC_SendStream", Err(kMod, VXI_EN_ILLEGAL_PARAM));
                // The decoder reports bytes: 2048 become 1024 samples, and an odd last byte is
                // dropped.
                pcm.assign(reinterpret_cast<const int16_t *>(out.data()),
                           reinterpret_cast<const int16_t *>(out.data()) + len / 2);
                break;
            }
        }
    }
    // A decoder may take input without yielding a sample yet; that counts as success.
    if (pcm.empty())
        VXI_RETURN("VXI_ADEC_SendStream", 0);
    for (const VXI_CHN_S &sink : BoundSinks({VXI_ID_ADEC, 0, chn}))
        if (sink.enModId == VXI_ID_AO)
            AoDeliver(sink.s32DevId, sink.s32ChnId, pcm.data(), pcm.size());
    VXI_RETURN("VXI_ADEC_SendStream", 0);
}
