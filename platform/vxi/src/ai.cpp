/*
 * Audio input: a capture thread per enabled channel that delivers, in real
 * time on the media clock, 16 kHz 16-bit mono frames of a known signal: a
 * sine tone of IPCAM_VXI_AI_TONE Hz (default 1000) at half of full scale.
 * With resampling on, frames go out at the rate asked for. Each frame waits
 * in the channel's queue for GetFrame and goes to the bound encoder channel.
 */
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

#include "audio_core.h"

namespace vxi {
namespace audio {
namespace {

// Each enabled channel runs a Capture thread that makes a frame, converts it if asked, queues it
// and then passes it to AencDeliver. VXI_AI_GetFrame moves a frame from the queue to the held map,
// where it stays until VXI_AI_ReleaseFrame, and the caller reads the samples in place. The calls
// go in order: public attributes, device, channel, then resampling or enhancement. One mutex
// guards this state, but it is free during synthesis, conversion and encoding, and StopChn must
// release it to join a thread. Stopping a channel drops its queue, held frames and settings.
struct Frame {
    std::vector<int16_t> pcm;
    std::vector<int16_t> ref; /* echo reference: what the output played meanwhile (silence here) */
    uint64_t pts = 0;
    uint32_t seq = 0;
};

struct Chn {
    bool enabled = false;
    bool vqeSet = false, vqeOn = false;
    uint32_t resmpRate = 0; /* 0: off */
    // Set by EnableChn and moved out by StopChn, which must join it before the slot is reset.
    std::thread worker;
    bool stop = false;
    // Frames are shared pointers because Capture still passes one to the encoder after queueing
    // it, when a reader may already have taken or released it.
    std::deque<std::shared_ptr<Frame>> queue;
    std::map<uint32_t, std::shared_ptr<Frame>> held;
};

struct Dev {
    bool attrSet = false, enabled = false;
    VXI_AIO_ATTR_S attr{};
    Chn chn[VXI_AUDIO_CHN_NUM];
};

struct AiState {
    std::mutex mu;
    std::condition_variable cv;
    Dev dev[VXI_AUDIO_DEV_NUM];
};

// The state is never deleted, so capture threads still running at process exit keep a valid mutex;
// destroying a joinable std::thread would also end the process through std::terminate.
AiState &S() {
    static AiState *s = new AiState;
    return *s;
}

constexpr int32_t kMod = VXI_ID_AI;

// Text that is no number reads as 0 and falls back to 1000, as does a tone at or above 8000 Hz,
// half the device rate, which the samples could not represent.
double ToneHz() {
    const char *e = getenv("IPCAM_VXI_AI_TONE");
    double hz = e ? atof(e) : 1000.0;
    return hz > 0 && hz < 8000 ? hz : 1000.0;
}

// Thread body of one channel. Frame size, queue depth and tone are read once at the start, so a
// change of them needs a new thread; the resampling rate is read again for each frame.
void Capture(int32_t dev, int32_t chnId) {
    AiState &s = S();
    uint32_t ptNum, depth;
    {
        std::lock_guard<std::mutex> g(s.mu);
        ptNum = s.dev[dev].attr.u32PtNumPerFrm;
        depth = s.dev[dev].attr.u32FrmNum ? s.dev[dev].attr.u32FrmNum : 1;
    }
    const double hz = ToneHz();
    // A frame of 320 samples at 16000 Hz lasts 20000 microseconds.
    const double frameUs = 1e6 * ptNum / kDeviceRate;
    uint64_t n = 0, sample = 0;
    uint32_t seq = 0;
    const uint64_t startPts = NowUs();
    const auto start = std::chrono::steady_clock::now();
    Resampling rs;
    uint32_t rsRate = 0;
    for (;;) {
        // The frame is complete once its last sample was captured.
        auto due = start + std::chrono::microseconds(static_cast<int64_t>(frameUs * (n + 1)));
        uint32_t want;
        {
            std::unique_lock<std::mutex> l(s.mu);
            Chn &c = s.dev[dev].chn[chnId];
            // The condition variable is shared with readers and other channels, so the predicate
            // sends the thread back to sleep on wake-ups not meant for it, while a stop ends the
            // wait at once.
            s.cv.wait_until(l, due, [&] { return c.stop; });
            if (c.stop)
                return;
            want = c.resmpRate;
        }
        auto f = std::make_shared<Frame>();
        f->pcm.resize(ptNum);
        // The sample count runs on across frames, which keeps the sine free of jumps at their
        // borders. At 1000 Hz a cycle takes 16 samples, with the peak of 16383 at sample 4.
        for (uint32_t i = 0; i < ptNum; i++, sample++)
            f->pcm[i] =
                static_cast<int16_t>(std::lround(16383.0 * sin(2 * M_PI * hz * sample / kDeviceRate)));
        f->pts = startPts + static_cast<uint64_t>(frameUs * n);
        f->seq = seq++;
        n++;
        uint32_t rate = kDeviceRate;
        // The converter belongs to this thread and is reopened when the requested rate changes.
        // After a failed start rsRate is 0, so the frame goes out at the device rate and the start
        // is tried again on the next one.
        if (want != rsRate) {
            rs.Stop();
            rsRate = want;
            if (want && rs.Start(kDeviceRate, want, kMod) != 0)
                rsRate = 0;
        }
        if (rsRate && rs.Run(f->pcm))
            rate = rsRate;
        // Sized after the conversion, so that reference and frame have the same length.
        f->ref.assign(f->pcm.size(), 0);
        {
            std::lock_guard<std::mutex> g(s.mu);
            Chn &c = s.dev[dev].chn[chnId];
            c.queue.push_back(f);
            // Without a reader the oldest frames go, which a later reader sees as a gap in the
            // sequence.
            while (c.queue.size() > depth)
                c.queue.pop_front();
        }
        s.cv.notify_all();
        // Called without the input lock, so a slow encoder does not block GetFrame; StopChn does
        // wait for it through the join.
        AencDeliver(dev, chnId, f->pcm, rate, f->pts);
    }
}

// Enter with the lock held; it is held again on return, but other calls can run in between. The
// unlock is needed because Capture takes the same mutex to see the stop, and a join under the lock
// would never end. The slot is reset after the join, when the thread no longer uses it. A channel
// that was never enabled passes through unharmed.
void StopChn(std::unique_lock<std::mutex> &l, Chn &c) {
    c.stop = true;
    S().cv.notify_all();
    std::thread t = std::move(c.worker);
    l.unlock();
    if (t.joinable())
        t.join();
    l.lock();
    c = Chn{};
}

// The description points into pcm without copying, so the vector must stay alive and unchanged
// until release. The length is in bytes: 320 samples give 640.
void Describe(const std::vector<int16_t> &pcm, uint64_t pts, uint32_t seq, VXI_AUDIO_FRAME_S *f) {
    *f = VXI_AUDIO_FRAME_S{};
    f->enBitWidth = VXI_AUDIO_BITWIDTH_16;
    f->enSoundMode = 0;
    f->pVirAddr[0] = reinterpret_cast<uint8_t *>(const_cast<int16_t *>(pcm.data()));
    f->u64TimeStamp = pts;
    f->u32Seq = seq;
    f->u32Len = static_cast<uint32_t>(pcm.size() * 2);
}

}  // namespace

void ResetAi() {
    AiState &s = S();
    std::unique_lock<std::mutex> l(s.mu);
    for (Dev &d : s.dev) {
        for (Chn &c : d.chn)
            StopChn(l, c);
        d = Dev{};
    }
}

}  // namespace audio
}  // namespace vxi

using namespace vxi;
using namespace vxi::audio;

extern "C" int32_t VXI_AI_SetPubAttr(int32_t dev, const VXI_AIO_ATTR_S *a) {
    // EnterPubAttr has already recorded the call and its result when it answers non-zero, so that
    // answer is returned directly.
    if (int32_t rc = EnterPubAttr("VXI_AI_SetPubAttr", kMod, dev, a))
        return rc;
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // Refused while enabled, because running threads keep the frame size they read at their start.
    if (s.dev[dev].enabled)
        VXI_RETURN("VXI_AI_SetPubAttr", Err(kMod, VXI_EN_NOT_PERM));
    s.dev[dev].attr = *a;
    s.dev[dev].attrSet = true;
    VXI_RETURN("VXI_AI_SetPubAttr", 0);
}

extern "C" int32_t VXI_AI_Enable(int32_t dev) {
    VXI_ENTER("VXI_AI_Enable", "%d", dev);
    VXI_AIO_CHECK("VXI_AI_Enable", kMod, dev, 0);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.dev[dev].attrSet)
        VXI_RETURN("VXI_AI_Enable", Err(kMod, VXI_EN_NOT_CONFIG));
    if (!SysReady())
        VXI_RETURN("VXI_AI_Enable", Err(kMod, VXI_EN_NOTREADY));
    s.dev[dev].enabled = true;
    VXI_RETURN("VXI_AI_Enable", 0);
}

extern "C" int32_t VXI_AI_Disable(int32_t dev) {
    VXI_ENTER("VXI_AI_Disable", "%d", dev);
    VXI_AIO_CHECK("VXI_AI_Disable", kMod, dev, 0);
    AiState &s = S();
    std::unique_lock<std::mutex> l(s.mu);
    for (Chn &c : s.dev[dev].chn)
        StopChn(l, c);
    s.dev[dev].enabled = false;
    VXI_RETURN("VXI_AI_Disable", 0);
}

extern "C" int32_t VXI_AI_EnableChn(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AI_EnableChn", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AI_EnableChn", kMod, dev, chn);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.dev[dev].enabled)
        VXI_RETURN("VXI_AI_EnableChn", Err(kMod, VXI_EN_NOT_PERM));
    if (static_cast<uint32_t>(chn) >= s.dev[dev].attr.u32ChnCnt)
        VXI_RETURN("VXI_AI_EnableChn", Err(kMod, VXI_EN_INVALID_CHNID));
    Chn &c = s.dev[dev].chn[chn];
    // Enabling twice succeeds without a second thread. The new thread's first step needs the lock
    // held here, so it starts work after this call lets go.
    if (!c.enabled) {
        c.enabled = true;
        c.stop = false;
        c.worker = std::thread(Capture, dev, chn);
    }
    VXI_RETURN("VXI_AI_EnableChn", 0);
}

extern "C" int32_t VXI_AI_DisableChn(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AI_DisableChn", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AI_DisableChn", kMod, dev, chn);
    AiState &s = S();
    std::unique_lock<std::mutex> l(s.mu);
    StopChn(l, s.dev[dev].chn[chn]);
    VXI_RETURN("VXI_AI_DisableChn", 0);
}

extern "C" int32_t VXI_AI_EnableReSmp(int32_t dev, int32_t chn, uint32_t rate) {
    VXI_ENTER("VXI_AI_EnableReSmp", "%d %d %u", dev, chn, rate);
    VXI_AIO_CHECK("VXI_AI_EnableReSmp", kMod, dev, chn);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AI_EnableReSmp", Err(kMod, VXI_EN_NOT_PERM));
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
        VXI_RETURN("VXI_AI_EnableReSmp", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    // The probe shows the caller at once whether the conversion can be opened and is closed on
    // return; Capture opens its own. It runs even for the device rate, which is then stored as 0,
    // meaning no conversion.
    Resampling probe;
    if (int32_t rc = probe.Start(kDeviceRate, rate, kMod))
        VXI_RETURN("VXI_AI_EnableReSmp", rc);
    c.resmpRate = rate == kDeviceRate ? 0 : rate;
    VXI_RETURN("VXI_AI_EnableReSmp", 0);
}

extern "C" int32_t VXI_AI_DisableReSmp(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AI_DisableReSmp", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AI_DisableReSmp", kMod, dev, chn);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AI_DisableReSmp", Err(kMod, VXI_EN_NOT_PERM));
    c.resmpRate = 0;
    VXI_RETURN("VXI_AI_DisableReSmp", 0);
}

extern "C" int32_t VXI_AI_SetVqeAttr(int32_t dev, int32_t chn, const VXI_AI_VQE_CONFIG_S *v) {
    // The macro's argument picks the word that must equal the device rate; the configuration
    // itself is not kept, just the fact that an accepted one was given.
    VXI_ENTER("VXI_AI_SetVqeAttr", "%d %d %u", dev, chn, v ? v->au32Word[VXI_AI_VQE_WORD(32)] : 0);
    VXI_AIO_CHECK("VXI_AI_SetVqeAttr", kMod, dev, chn);
    if (!v)
        VXI_RETURN("VXI_AI_SetVqeAttr", Err(kMod, VXI_EN_NULL_PTR));
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AI_SetVqeAttr", Err(kMod, VXI_EN_NOT_PERM));
    // The enhancement works at the device rate.
    if (v->au32Word[VXI_AI_VQE_WORD(32)] != kDeviceRate)
        VXI_RETURN("VXI_AI_SetVqeAttr", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    c.vqeSet = true;
    VXI_RETURN("VXI_AI_SetVqeAttr", 0);
}

extern "C" int32_t VXI_AI_EnableVqe(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AI_EnableVqe", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AI_EnableVqe", kMod, dev, chn);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled || !c.vqeSet)
        VXI_RETURN("VXI_AI_EnableVqe", Err(kMod, VXI_EN_NOT_CONFIG));
    c.vqeOn = true;
    VXI_RETURN("VXI_AI_EnableVqe", 0);
}

extern "C" int32_t VXI_AI_DisableVqe(int32_t dev, int32_t chn) {
    VXI_ENTER("VXI_AI_DisableVqe", "%d %d", dev, chn);
    VXI_AIO_CHECK("VXI_AI_DisableVqe", kMod, dev, chn);
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // The accepted configuration stays noted, so enhancement can be enabled again without setting
    // it anew.
    s.dev[dev].chn[chn].vqeOn = false;
    VXI_RETURN("VXI_AI_DisableVqe", 0);
}

extern "C" int32_t VXI_AI_GetFrame(int32_t dev, int32_t chn, VXI_AUDIO_FRAME_S *f, VXI_AEC_FRAME_S *aec,
                                   int32_t ms) {
    VXI_ENTER("VXI_AI_GetFrame", "%d %d %d", dev, chn, ms);
    VXI_AIO_CHECK("VXI_AI_GetFrame", kMod, dev, chn);
    if (!f)
        VXI_RETURN("VXI_AI_GetFrame", Err(kMod, VXI_EN_NULL_PTR));
    AiState &s = S();
    std::unique_lock<std::mutex> l(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    if (!c.enabled)
        VXI_RETURN("VXI_AI_GetFrame", Err(kMod, VXI_EN_NOT_PERM));
    // A stop must also end the wait, or a reader with negative ms would sleep on after the channel
    // is gone. With ms 0 the call just polls.
    auto ready = [&] { return !c.queue.empty() || !c.enabled || c.stop; };
    if (ms < 0)
        s.cv.wait(l, ready);
    else
        s.cv.wait_for(l, std::chrono::milliseconds(ms), ready);
    if (!c.enabled || c.stop)
        VXI_RETURN("VXI_AI_GetFrame", Err(kMod, VXI_EN_NOT_PERM));
    if (c.queue.empty())
        VXI_RETURN("VXI_AI_GetFrame", Err(kMod, VXI_EN_BUF_EMPTY));
    // At most 8 frames may be out at a time. The check comes before the pop, so a refused frame
    // stays in the queue.
    if (c.held.size() >= 8)
        VXI_RETURN("VXI_AI_GetFrame", Err(kMod, VXI_EN_NOBUF));
    std::shared_ptr<Frame> fr = c.queue.front();
    c.queue.pop_front();
    // The map entry keeps both the samples and the echo reference alive, so one release ends both.
    c.held[fr->seq] = fr;
    Describe(fr->pcm, fr->pts, fr->seq, f);
    if (aec) {
        *aec = VXI_AEC_FRAME_S{};
        Describe(fr->ref, fr->pts, fr->seq, &aec->stRefFrame);
        aec->bValid = 1;
    }
    VXI_RETURN("VXI_AI_GetFrame", 0);
}

extern "C" int32_t VXI_AI_ReleaseFrame(int32_t dev, int32_t chn, const VXI_AUDIO_FRAME_S *f,
                                       const VXI_AEC_FRAME_S *aec) {
    (void)aec;
    VXI_ENTER("VXI_AI_ReleaseFrame", "%d %d %u", dev, chn, f ? f->u32Seq : 0);
    VXI_AIO_CHECK("VXI_AI_ReleaseFrame", kMod, dev, chn);
    if (!f)
        VXI_RETURN("VXI_AI_ReleaseFrame", Err(kMod, VXI_EN_NULL_PTR));
    AiState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.dev[dev].chn[chn];
    auto it = c.held.find(f->u32Seq);
    // Numbers restart at 0 with each capture thread, so the sample address is compared too. After
    // a stop the map is empty and a late release is refused.
    if (it == c.held.end() || reinterpret_cast<const uint8_t *>(it->second->pcm.data()) != f->pVirAddr[0])
        VXI_RETURN("VXI_AI_ReleaseFrame", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    c.held.erase(it);
    VXI_RETURN("VXI_AI_ReleaseFrame", 0);
}
