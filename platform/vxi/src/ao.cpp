/*
 * Audio output: what a channel plays is appended, as raw 16-bit mono PCM at
 * the device rate, to a file that tests and tools read: IPCAM_VXI_AO_FILE,
 * else "<IPCAM_ROOT>/tmp/vxi_ao<dev>.pcm". The volume is recorded, not
 * applied, so the file holds the samples as sent. Playback is not paced:
 * a frame is played as soon as it is sent.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "audio_core.h"

namespace vxi {
namespace audio {
namespace {

// Samples come in from VXI_AO_SendFrame or, for decoded audio, from AoDeliver; both check that
// device and channel are enabled and then use Play, which converts to the device rate if needed
// and writes to the device's file. Public attributes must be set before the device is enabled, and
// the device before its channels. One mutex covers the state and is held during conversion and
// writing, so frames reach the file whole and in the order the calls got the lock. Channels of a
// device share its file one after another, without mixing.
constexpr int32_t kMod = VXI_ID_AO;

struct Chn {
    bool enabled = false;
    // Play converts when this is non-zero, so it must be set only while rs is started.
    uint32_t inRate = 0; /* resampling from this rate; 0 off */
    Resampling rs;
};

struct Dev {
    bool attrSet = false, enabled = false;
    VXI_AIO_ATTR_S attr{};
    int32_t volume = 0;
    FILE *out = nullptr;
    Chn chn[VXI_AUDIO_CHN_NUM];
};

struct AoState {
    std::mutex mu;
    Dev dev[VXI_AUDIO_DEV_NUM];
};

// Built on first use and never deleted, so calls made late in process exit still find a valid
// mutex.
AoState &S() {
    static AoState *s = new AoState;
    return *s;
}

// An empty file variable counts as unset, while a set one gives the same path for any device. With
// neither variable set, device 0 writes to /tmp/vxi_ao0.pcm.
std::string OutPath(int32_t dev) {
    if (const char *f = getenv("IPCAM_VXI_AO_FILE"); f && *f)
        return f;
    const char *root = getenv("IPCAM_ROOT");
    std::string dir = std::string(root ? root : "") + "/tmp";
    // The result is ignored because the directory usually exists already; the parent must exist,
    // as mkdir makes one level.
    mkdir(dir.c_str(), 0755);
    return dir + "/vxi_ao" + std::to_string(dev) + ".pcm";
}

// The caller holds the lock. Attributes and volume are kept, so the device can be enabled again
// without setting them, but its channels must be enabled anew. It also works on a device that is
// already off.
void StopDev(Dev &d) {
    for (Chn &c : d.chn) {
        c.rs.Stop();
        c.enabled = false;
        c.inRate = 0;
    }
    if (d.out)
        fclose(d.out);
    d.out = nullptr;
    d.enabled = false;
}

/* Plays samples on an enabled channel; the caller holds the lock. */
int32_t Play(Dev &d, Chn &c, const int16_t *pcm, size_t n) {
    // Conversion works in place, so it is done on a copy and the caller's samples stay as they
    // were.
    std::vector<int16_t> buf(pcm, pcm + n);
    if (c.inRate && !c.rs.Run(buf))
        return Err(kMod, VXI_EN_BUSY);
    // Without an open file the samples are dropped and the call still succeeds. A conversion may
    // also give no samples for a short input, and then nothing is written.
    if (d.out && !buf.empty()) {
        fwrite(buf.data(), 2, buf.size(), d.out);
        // Flushed per frame so that a reader of the file sees the samples as soon as the call
        // returns.
        fflush(d.out);
    }
    return 0;
}

}  // namespace

// Takes a count of samples, not bytes, and returns its error without recording a call, since it
// serves other modules inside the library.
int32_t AoDeliver(int32_t dev, int32_t chn, const int16_t *pcm, size_t samples) {
    if (int32_t rc = CheckAioChn(kMod, dev, chn))
        return rc;
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Dev &d = s.dev[dev];
    if (!d.enabled || !d.chn[chn].enabled)
        return Err(kMod, VXI_EN_NOT_PERM);
    return Play(d, d.chn[chn], pcm, samples);
}

// Dev cannot be reset by assignment, because Resampling forbids copying, so the fields that
// StopDev keeps are cleared one by one. The attributes must then be set again before enabling.
void ResetAo() {
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    for (Dev &d : s.dev) {
        StopDev(d);
        d.attrSet = false;
        d.volume = 0;
    }
}

}  // namespace audio
}  // namespace vxi

using namespace vxi;
using namespace vxi::audio;

extern "C" int32_t VXI_AO_SetPubAttr(int32_t dev, const VXI_AIO_ATTR_S *a) {
    if (int32_t rc = EnterPubAttr("VXI_AO_SetPubAttr", kMod, dev, a))
        return rc;
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // The attributes are fixed while the device is on, since EnableChn checks channel numbers
    // against their count.
    if (s.dev[dev].enabled)
        VXI_RETURN("VXI_AO_SetPubAttr", Err(kMod, VXI_EN_NOT_PERM));
    s.dev[dev].attr = *a;
    s.dev[dev].attrSet = true;
    VXI_RETURN("VXI_AO_SetPubAttr", 0);
}

extern "C" int32_t VXI_AO_Enable(int32_t dev) {
    VXI_ENTER("VXI_AO_Enable", "%d", dev);
    VXI_AIO_CHECK("VXI_AO_Enable", kMod, dev, 0);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Dev &d = s.dev[dev];
    if (!d.attrSet)
        VXI_RETURN("VXI_AO_Enable", Err(kMod, VXI_EN_NOT_CONFIG));
    // A second enable changes nothing; opening again would lose the first file handle. Append mode
    // keeps what earlier runs of the device wrote.
    if (!d.enabled) {
        d.out = fopen(OutPath(dev).c_str(), "ab");
        d.enabled = true;
    }
    VXI_RETURN("VXI_AO_Enable", 0);
}

extern "C" int32_t VXI_AO_Disable(int32_t dev) {
    VXI_ENTER("VXI_AO_Disable", "%d", dev);
    VXI_AIO_CHECK("VXI_AO_Disable", kMod, dev, 0);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    StopDev(s.dev[dev]);
    VXI_RETURN("VXI_AO_Disable", 0);
}

extern "C" int32_t VXI_AO_EnableChn(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AO_EnableChn", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AO_EnableChn", kMod, dev, chn);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Dev &d = s.dev[dev];
    if (!d.enabled)
        VXI_RETURN("VXI_AO_EnableChn", Err(kMod, VXI_EN_NOT_PERM));
    // The array bound was checked above; this is the narrower limit set by the attributes. With a
    // count of 1, channel 1 is refused here.
    if (static_cast<uint32_t>(chn) >= d.attr.u32ChnCnt)
        VXI_RETURN("VXI_AO_EnableChn", Err(kMod, VXI_EN_INVALID_CHNID));
    d.chn[chn].enabled = true;
    VXI_RETURN("VXI_AO_EnableChn", 0);
}

extern "C" int32_t VXI_AO_DisableChn(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AO_DisableChn", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AO_DisableChn", kMod, dev, chn);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    // Clearing the conversion here means that a channel enabled again starts at the device rate.
    c.rs.Stop();
    c.inRate = 0;
    c.enabled = false;
    VXI_RETURN("VXI_AO_DisableChn", 0);
}

extern "C" int32_t VXI_AO_EnableReSmp(int32_t dev, int32_t chn, uint32_t rate) {
    VXI_ENTER("VXI_AO_EnableReSmp", "%d %d %u", dev, chn, rate);
    VXI_AIO_CHECK("VXI_AO_EnableReSmp", kMod, dev, chn);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AO_EnableReSmp", Err(kMod, VXI_EN_NOT_PERM));
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
        VXI_RETURN("VXI_AO_EnableReSmp", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    // Input already at 16000 Hz needs no converter, so one left from an earlier rate is closed and
    // samples pass through unchanged.
    if (rate == kDeviceRate) {
        c.rs.Stop();
        c.inRate = 0;
        VXI_RETURN("VXI_AO_EnableReSmp", 0);
    }
    // The direction is the reverse of the audio input's: from the given rate to the device rate.
    // At 8000 Hz, 160 samples become about 320 in the file.
    if (int32_t rc = c.rs.Start(rate, kDeviceRate, kMod))
        VXI_RETURN("VXI_AO_EnableReSmp", rc);
    c.inRate = rate;
    VXI_RETURN("VXI_AO_EnableReSmp", 0);
}

extern "C" int32_t VXI_AO_DisableReSmp(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AO_DisableReSmp", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AO_DisableReSmp", kMod, dev, chn);
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AO_DisableReSmp", Err(kMod, VXI_EN_NOT_PERM));
    c.rs.Stop();
    c.inRate = 0;
    VXI_RETURN("VXI_AO_DisableReSmp", 0);
}

extern "C" int32_t VXI_AO_SetVolume(int32_t dev, int32_t vol) {
    VXI_ENTER("VXI_AO_SetVolume", "%d %d", dev, vol);
    VXI_AIO_CHECK("VXI_AO_SetVolume", kMod, dev, 0);
    if (vol < 0 || vol > 100)
        VXI_RETURN("VXI_AO_SetVolume", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // The volume can be set and read only while the device is on, yet the value outlasts a disable
    // and goes back to 0 on a reset.
    if (!s.dev[dev].enabled)
        VXI_RETURN("VXI_AO_SetVolume", Err(kMod, VXI_EN_NOT_PERM));
    s.dev[dev].volume = vol;
    VXI_RETURN("VXI_AO_SetVolume", 0);
}

extern "C" int32_t VXI_AO_GetVolume(int32_t dev, int32_t *vol) {
    VXI_ENTER("VXI_AO_GetVolume", "%d", dev);
    VXI_AIO_CHECK("VXI_AO_GetVolume", kMod, dev, 0);
    if (!vol)
        VXI_RETURN("VXI_AO_GetVolume", Err(kMod, VXI_EN_NULL_PTR));
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.dev[dev].enabled)
        VXI_RETURN("VXI_AO_GetVolume", Err(kMod, VXI_EN_NOT_PERM));
    *vol = s.dev[dev].volume;
    VXI_RETURN("VXI_AO_GetVolume", 0);
}

extern "C" int32_t VXI_AO_SendFrame(int32_t dev, int32_t chn, const VXI_AUDIO_FRAME_S *f, int32_t ms) {
    VXI_ENTER("VXI_AO_SendFrame", "%d %d %u %d", dev, chn, f ? f->u32Len : 0, ms);
    VXI_AIO_CHECK("VXI_AO_SendFrame", kMod, dev, chn);
    if (!f || !f->pVirAddr[0])
        VXI_RETURN("VXI_AO_SendFrame", Err(kMod, VXI_EN_NULL_PTR));
    // The length is in bytes and must hold whole 16-bit samples, so odd values are refused. The
    // upper limit equals 2 * VXI_AUDIO_MAX_PTNUM samples of two bytes each.
    if (f->enBitWidth != VXI_AUDIO_BITWIDTH_16 || f->enSoundMode != 0 || f->u32Len == 0 || (f->u32Len & 1) ||
        f->u32Len > 2 * VXI_AUDIO_MAX_PTNUM * 2)
        VXI_RETURN("VXI_AO_SendFrame", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    AoState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Dev &d = s.dev[dev];
    if (!d.enabled || !d.chn[chn].enabled)
        VXI_RETURN("VXI_AO_SendFrame", Err(kMod, VXI_EN_NOT_PERM));
    // Bytes become samples here: a length of 640 plays 320. The timeout has no effect on playing,
    // as nothing waits for room. A failed conversion comes back as VXI_EN_BUSY with nothing
    // written.
    VXI_RETURN("VXI_AO_SendFrame",
               Play(d, d.chn[chn], reinterpret_cast<const int16_t *>(f->pVirAddr[0]), f->u32Len / 2));
}
