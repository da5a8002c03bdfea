/*
 * The audio services' user slots: one resampler and user encoders and
 * decoders by type, each registration answered with a handle. Also the
 * built-in G.711 of the encoder and decoder channels.
 */
#include <cstring>
#include <map>

#include "audio_core.h"

namespace vxi {
namespace audio {
namespace {

// One registration: a copy of the caller's record and the number of channels counted on it by Use.
// UnRegister refuses to drop the slot while the count is above zero.
template <typename T>
struct Slot {
    T codec{};
    int users = 0;
};

// mu guards every other field. The counter next is shared by encoders, decoders and the resampler,
// so a handle issued for one kind is not issued again for another.
struct Slots {
    std::mutex mu;
    int32_t next = 1;
    bool rsSet = false;
    int32_t rsHandle = 0;
    VXI_AUDIO_RESAMPLER_S rs{};
    std::map<int32_t, Slot<VXI_AENC_ENCODER_S>> enc;
    std::map<int32_t, Slot<VXI_ADEC_DECODER_S>> dec;
};

// Allocated once and never deleted, so the slots stay usable while other static objects are
// destroyed at exit.
Slots &S() {
    static Slots *s = new Slots;
    return *s;
}

// Looks for the terminator within 16 bytes only, so an unterminated name is refused without
// reading on. An empty name is refused too.
bool Named(const char *name) {
    return memchr(name, '\0', 16) != nullptr && name[0] != '\0';
}

/* entries: every entry point of the record is set. */
template <typename T>
int32_t Register(const char *call, std::map<int32_t, Slot<T>> &slots, int32_t *handle, const T *codec,
                 bool entries) {
    if (!handle || !codec)
        VXI_RETURN(call, VXI_ERR_AUDIO_NULL_PTR);
    // VXI_AUDIO_TYPE_AAC is the highest type accepted; the callers compute entries from the
    // pointers of their own record type.
    if (!Named(codec->aszName) || codec->enType > VXI_AUDIO_TYPE_AAC || !entries)
        VXI_RETURN(call, VXI_ERR_AUDIO_ILLEGAL_PARAM);
    Slots &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // The type is the real key: a second codec of the same type is refused even under another
    // name. Find and Use rely on this to meet at most one match.
    for (auto &kv : slots)
        if (kv.second.codec.enType == codec->enType)
            VXI_RETURN(call, VXI_ERR_AUDIO_EXIST);
    *handle = s.next++;
    // Stores a copy in a fresh slot with zero users, so the registration does not depend on the
    // caller's record staying alive.
    slots[*handle].codec = *codec;
    VXI_RETURN(call, 0);
}

template <typename T>
int32_t UnRegister(const char *call, std::map<int32_t, Slot<T>> &slots, int32_t handle) {
    Slots &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = slots.find(handle);
    if (it == slots.end())
        VXI_RETURN(call, Err(VXI_ID_AUDIO, VXI_EN_UNEXIST));
    // A codec in use stays registered; UseEncoder or UseDecoder must first bring the count back
    // down with negative deltas.
    if (it->second.users > 0)
        VXI_RETURN(call, Err(VXI_ID_AUDIO, VXI_EN_BUSY));
    slots.erase(it);
    VXI_RETURN(call, 0);
}

// Copies the record out under the lock, so the caller can run the codec's entry points without
// holding the mutex. When no slot has the type, out is left as it was.
template <typename T>
bool Find(std::map<int32_t, Slot<T>> &slots, uint32_t type, T *out) {
    std::lock_guard<std::mutex> g(S().mu);
    for (auto &kv : slots)
        if (kv.second.codec.enType == type) {
            *out = kv.second.codec;
            return true;
        }
    return false;
}

// Adds delta, positive to take a codec and negative to give it back. A type with no slot is
// ignored, for instance after ResetSlots has cleared the maps.
template <typename T>
void Use(std::map<int32_t, Slot<T>> &slots, uint32_t type, int delta) {
    std::lock_guard<std::mutex> g(S().mu);
    for (auto &kv : slots)
        if (kv.second.codec.enType == type)
            kv.second.users += delta;
}

}  // namespace

int32_t EnterPubAttr(const char *call, int32_t mod, int32_t dev, const VXI_AIO_ATTR_S *a) {
    // The trace comes before the null check, so each field is read through a guard and shows as 0
    // when the record is null.
    VXI_ENTER(call, "%d %u %u %u %u %u %u %u %u", dev, a ? a->u32SampleRate : 0, a ? a->enBitWidth : 0,
              a ? a->enWorkMode : 0, a ? a->enSoundMode : 0, a ? a->u32ExFlag : 0, a ? a->u32FrmNum : 0,
              a ? a->u32PtNumPerFrm : 0, a ? a->u32ChnCnt : 0);
    VXI_AIO_CHECK(call, mod, dev, 0);
    if (!a)
        VXI_RETURN(call, Err(mod, VXI_EN_NULL_PTR));
    // Only 16-bit sound at the device rate in sound mode 0 passes, with 80 to VXI_AUDIO_MAX_PTNUM
    // samples a frame, 1 to 30 frames and 1 to VXI_AUDIO_CHN_NUM channels.
    bool ok = a->u32SampleRate == kDeviceRate && a->enBitWidth == VXI_AUDIO_BITWIDTH_16 &&
              a->enSoundMode == 0 && a->u32PtNumPerFrm >= 80 && a->u32PtNumPerFrm <= VXI_AUDIO_MAX_PTNUM &&
              a->u32FrmNum > 0 && a->u32FrmNum <= 30 && a->u32ChnCnt > 0 && a->u32ChnCnt <= VXI_AUDIO_CHN_NUM;
    return ok ? 0 : Leave(call, Err(mod, VXI_EN_ILLEGAL_PARAM));
}

bool FindEncoder(uint32_t type, VXI_AENC_ENCODER_S *enc) {
    return Find(S().enc, type, enc);
}
bool FindDecoder(uint32_t type, VXI_ADEC_DECODER_S *dec) {
    return Find(S().dec, type, dec);
}
void UseEncoder(uint32_t type, int delta) {
    Use(S().enc, type, delta);
}
void UseDecoder(uint32_t type, int delta) {
    Use(S().dec, type, delta);
}

Resampling::~Resampling() {
    Stop();
}

int32_t Resampling::Start(uint32_t inRate, uint32_t outRate, int32_t mod) {
    // Must come before rs_ is replaced: an old handle has to be destroyed through the same record
    // that created it.
    Stop();
    {
        Slots &s = S();
        std::lock_guard<std::mutex> g(s.mu);
        if (!s.rsSet)
            return Err(mod, VXI_EN_NOT_CONFIG);
        // Keeps its own copy of the entry points, so a running instance goes on working with them
        // after the resampler is unregistered. The lock ends here and is not held during
        // pfnCreate.
        rs_ = s.rs;
    }
    if (inRate < 8000 || inRate > 48000 || outRate < 8000 || outRate > 48000)
        return Err(mod, VXI_EN_ILLEGAL_PARAM);
    void *h = nullptr;
    // Success with a null handle counts as failure too, because handle_ doubles as the sign that
    // the resampler is running.
    if (rs_.pfnCreate(1, inRate, outRate, &h) != 0 || !h)
        return Err(mod, VXI_EN_NOMEM);
    handle_ = h;
    in_ = inRate;
    out_ = outRate;
    return 0;
}

// Can be called repeatedly: clearing the handle makes the next call, or the destructor, do
// nothing.
void Resampling::Stop() {
    if (handle_)
        rs_.pfnDestroy(handle_);
    handle_ = nullptr;
}

bool Resampling::Run(std::vector<int16_t> &pcm) {
    // An empty block succeeds when the resampler is running, without calling it.
    if (!handle_ || pcm.empty())
        return handle_ != nullptr;
    // Room for the scaled length plus 64 samples of slack: 1024 samples from 48000 to 8000 give
    // 170 + 64 = 234.
    std::vector<int16_t> out(pcm.size() * out_ / in_ + 64);
    uint32_t bytes = 0;
    if (rs_.pfnProcess(handle_, pcm.data(), out.data(), &bytes, out_, in_, static_cast<uint32_t>(pcm.size()),
                       1, VXI_AUDIO_BITWIDTH_16) != 0 ||
        bytes > out.size() * 2)
        return false;
    // The count comes back in bytes, two to a sample. The result replaces pcm only after the call
    // and its count have passed the check.
    out.resize(bytes / 2);
    pcm.swap(out);
    return true;
}

/* G.711 as ITU-T G.711 defines it: 8-segment A-law (even bits inverted) and
 * mu-law with the bias of 33 (values in 14-bit range). */
uint8_t LinearToAlaw(int16_t s) {
    int v = s >> 3; /* 13-bit */
    uint8_t mask = v >= 0 ? 0xD5 : 0x55;
    // Folds negatives so that -1 becomes 0 and -4096 becomes 4095, keeping the magnitude in 12
    // bits.
    if (v < 0)
        v = -v - 1;
    int seg = 0;
    // Finds the segment by doubling its upper bound. For s = 1000, v is 125, which passes 31 and
    // 63 but not 127, so seg is 2; the step bits are 15, aval is 0x2F and the code is 0xFA.
    for (int top = 0x1F; seg < 8 && v > top; seg++)
        top = (top << 1) | 1;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(aval ^ mask);
}

int16_t AlawToLinear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // The 8 added in each case puts the result in the middle of its step. 0xFA decodes to segment
    // 2, step 15: (240 + 264) << 1 = 1008, for an original 1000.
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToUlaw(int16_t s) {
    int v = s >> 2; /* 14-bit */
    uint8_t mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    // With the bias added, 8158 becomes 8191, the upper bound of segment 7, so louder samples
    // share the last code.
    if (v > 8158)
        v = 8158;
    v += 33;
    int seg = 0;
    // For s = 1000, v is 250 + 33 = 283, which falls in segment 3 (up to 511); the step is 1 and
    // the code 0xCE.
    for (int top = 0x3F; seg < 8 && v > top; seg++)
        top = (top << 1) | 1;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int uval = (seg << 4) | ((v >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(uval ^ mask);
}

int16_t UlawToLinear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    // 0x84 is the bias of 33 at 16-bit scale, taken off again after the shift. 0xCE gives (8 +
    // 132) << 3 = 1120, less 132 = 988.
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// Drops every registration whatever its user count. The handle counter is kept, so a handle from
// before the reset does not match a later registration.
void ResetSlots() {
    Slots &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.rsSet = false;
    s.enc.clear();
    s.dec.clear();
}

}  // namespace audio
}  // namespace vxi

using namespace vxi;
using namespace vxi::audio;

extern "C" int32_t VXI_AENC_RegisterEncoder(int32_t *handle, const VXI_AENC_ENCODER_S *enc) {
    VXI_ENTER("VXI_AENC_RegisterEncoder", "%s %u", enc ? enc->aszName : "null", enc ? enc->enType : 0);
    // The entry-point test is evaluated before Register can check for null, hence the leading test
    // of enc.
    return Register("VXI_AENC_RegisterEncoder", S().enc, handle, enc,
                    enc && enc->pfnOpenEncoder && enc->pfnEncodeFrm && enc->pfnCloseEncoder);
}

extern "C" int32_t VXI_AENC_UnRegisterEncoder(int32_t handle) {
    VXI_ENTER("VXI_AENC_UnRegisterEncoder", "%d", handle);
    return UnRegister("VXI_AENC_UnRegisterEncoder", S().enc, handle);
}

extern "C" int32_t VXI_ADEC_RegisterDecoder(int32_t *handle, const VXI_ADEC_DECODER_S *dec) {
    VXI_ENTER("VXI_ADEC_RegisterDecoder", "%s %u", dec ? dec->aszName : "null", dec ? dec->enType : 0);
    return Register("VXI_ADEC_RegisterDecoder", S().dec, handle, dec,
                    dec && dec->pfnOpenDecoder && dec->pfnDecodeFrm && dec->pfnCloseDecoder);
}

extern "C" int32_t VXI_ADEC_UnRegisterDecoder(int32_t handle) {
    VXI_ENTER("VXI_ADEC_UnRegisterDecoder", "%d", handle);
    return UnRegister("VXI_ADEC_UnRegisterDecoder", S().dec, handle);
}

extern "C" int32_t VXI_AUDIO_RegisterResampler(int32_t *handle, const VXI_AUDIO_RESAMPLER_S *rs) {
    VXI_ENTER("VXI_AUDIO_RegisterResampler", "%s", rs ? rs->aszName : "null");
    if (!handle || !rs)
        VXI_RETURN("VXI_AUDIO_RegisterResampler", VXI_ERR_AUDIO_NULL_PTR);
    if (!Named(rs->aszName) || !rs->pfnCreate || !rs->pfnProcess || !rs->pfnDestroy)
        VXI_RETURN("VXI_AUDIO_RegisterResampler", VXI_ERR_AUDIO_ILLEGAL_PARAM);
    Slots &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.rsSet)
        VXI_RETURN("VXI_AUDIO_RegisterResampler", VXI_ERR_AUDIO_EXIST);
    s.rsSet = true;
    s.rs = *rs;
    // The single resampler draws its handle from the same counter as the codecs.
    s.rsHandle = *handle = s.next++;
    VXI_RETURN("VXI_AUDIO_RegisterResampler", 0);
}

extern "C" int32_t VXI_AUDIO_UnRegisterResampler(int32_t handle) {
    VXI_ENTER("VXI_AUDIO_UnRegisterResampler", "%d", handle);
    Slots &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // rsHandle keeps its old value after removal, so rsSet must be tested as well. There is no
    // user count: each Resampling holds its own copy of the record.
    if (!s.rsSet || s.rsHandle != handle)
        VXI_RETURN("VXI_AUDIO_UnRegisterResampler", Err(VXI_ID_AUDIO, VXI_EN_UNEXIST));
    s.rsSet = false;
    VXI_RETURN("VXI_AUDIO_UnRegisterResampler", 0);
}
