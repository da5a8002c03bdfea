/*
 * Audio encoder channels: G.711 A-law and mu-law built in, AAC through the
 * registered user encoder. Input frames from the bound input channel are cut
 * into frames of the channel's sample count, encoded on the input's thread
 * and queued as streams (the oldest dropped when the queue is full).
 */
#include <chrono>
#include <cstring>
#include <deque>

#include "audio_core.h"

namespace vxi {
namespace audio {
namespace {

// AencDeliver collects PCM per channel on its caller's thread, encodes each complete frame and
// queues the result, which VXI_AENC_GetStream hands out. A channel must be created first, and a
// stream taken must be released before the next can be taken. One mutex guards the channel table
// and stays locked while the user codec is opened, run and closed, so its callbacks must not call
// back into these functions. One condition variable serves the channels together, so a woken
// waiter checks its own channel again.
constexpr int32_t kMod = VXI_ID_AENC;

struct Stream {
    std::vector<uint8_t> data;
    uint64_t pts = 0;
    uint32_t seq = 0;
};

struct Chn {
    bool created = false;
    VXI_AENC_CHN_ATTR_S attr{};
    VXI_AENC_AAC_ATTR_S aac{};
    VXI_AENC_ENCODER_S user{};
    void *enc = nullptr, *info = nullptr;
    // Holds samples not yet encoded, already doubled for a stereo G.711 frame; pendingPts is the
    // time of the first of them in microseconds.
    std::vector<int16_t> pending;
    uint64_t pendingPts = 0;
    uint32_t rate = 0, seq = 0;
    std::deque<Stream> queue;
    // While held is true, given owns the bytes that the caller's pStream points to.
    bool held = false;
    Stream given;
};

struct AencState {
    std::mutex mu;
    std::condition_variable cv;
    Chn chn[VXI_AENC_CHN_NUM];
};

AencState &S() {
    static AencState *s = new AencState;
    return *s;
}

bool ValidChn(int32_t c) {
    return c >= 0 && c < VXI_AENC_CHN_NUM;
}

/* Encodes one frame of ptNum samples; false when the codec failed. */
bool EncodeFrame(Chn &c, const int16_t *pcm, uint32_t ptNum, Stream &out) {
    switch (c.attr.enType) {
        case VXI_AUDIO_TYPE_G711A:
        case VXI_AUDIO_TYPE_G711U:
            out.data.resize(ptNum);
            for (uint32_t i = 0; i < ptNum; i++)
                out.data[i] =
                    c.attr.enType == VXI_AUDIO_TYPE_G711A ? LinearToAlaw(pcm[i]) : LinearToUlaw(pcm[i]);
            return true;
        default: {
            std::vector<int16_t> in(pcm, pcm + ptNum);
            if (c.aac.enSoundMode) {  // the input is mono: both sides hear it
                in.resize(ptNum * 2);
                for (uint32_t i = ptNum; i-- > 0;)
                    in[2 * i] = in[2 * i + 1] = pcm[i];
            }
            // The output buffer is as large as the input PCM: 1024 samples give 2048 bytes, or
            // 4096 with two sides. A codec that reports a longer result counts as failed.
            uint32_t bytes = static_cast<uint32_t>(in.size() * 2);
            out.data.resize(bytes);
            uint32_t len = 0;
            if (c.user.pfnEncodeFrm(c.enc, reinterpret_cast<const uint8_t *>(in.data()), bytes,
                                    out.data.data(), &len) != 0 ||
                len > bytes)
                return false;
            out.data.resize(len);
            return true;
        }
    }
}

// The caller holds the lock. The codec is closed before the assignment wipes its handles, and the
// -1 matches the +1 made at creation. Any stream still held by a reader is freed as well.
void Close(Chn &c) {
    if (c.attr.enType == VXI_AUDIO_TYPE_AAC && c.created) {
        c.user.pfnCloseEncoder(c.enc, c.info);
        UseEncoder(VXI_AUDIO_TYPE_AAC, -1);
    }
    c = Chn{};
}

}  // namespace

void AencDeliver(int32_t aiDev, int32_t aiChn, const std::vector<int16_t> &pcm, uint32_t rate, uint64_t pts) {
    for (const VXI_CHN_S &sink : BoundSinks({VXI_ID_AI, aiDev, aiChn})) {
        if (sink.enModId != VXI_ID_AENC || !ValidChn(sink.s32ChnId))
            continue;
        AencState &s = S();
        std::lock_guard<std::mutex> g(s.mu);
        Chn &c = s.chn[sink.s32ChnId];
        if (!c.created)
            continue;
        // Left-over samples at the old rate cannot share a time base with the new ones; queued
        // streams and the sequence stay. The rate starts at 0, so a channel's first delivery also
        // sets it here.
        if (rate != c.rate) {  // a rate change starts a new frame
            c.pending.clear();
            c.rate = rate;
        }
        // With left-overs present, pendingPts is already the time of their first sample and must
        // not jump to this input's time.
        if (c.pending.empty())
            c.pendingPts = pts;
        const uint32_t ptNum = c.attr.u32PtNumPerFrm;
        // A G.711 frame twice the input's is stereo: the mono input is heard on both sides.
        const bool g711 = c.attr.enType == VXI_AUDIO_TYPE_G711A || c.attr.enType == VXI_AUDIO_TYPE_G711U;
        // An input of 320 samples gives two sides when ptNum is 640, and one side when it is 320
        // or 160.
        const uint32_t sides = g711 && ptNum == 2 * pcm.size() ? 2 : 1;
        for (int16_t v : pcm)
            c.pending.insert(c.pending.end(), sides, v);
        size_t used = 0;
        while (c.pending.size() - used >= ptNum) {
            Stream st;
            // Both sides count in used, so it is divided to get time: 640 stereo values at 16000
            // Hz are 320 instants, or 20000 microseconds.
            st.pts = c.pendingPts + static_cast<uint64_t>(used / sides) * 1000000ull / rate;
            // A failed or empty result takes no sequence number, but its samples are still
            // consumed below, so the loop ends and later times stay right. Dropping from a full
            // queue comes after numbering, so the reader sees it as a gap.
            if (EncodeFrame(c, c.pending.data() + used, ptNum, st) && !st.data.empty()) {
                st.seq = c.seq++;
                c.queue.push_back(std::move(st));
                while (c.queue.size() > c.attr.u32BufSize)
                    c.queue.pop_front();
            }
            used += ptNum;
        }
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
        // Four inputs of 320 mono samples with ptNum 1024 make one frame and leave 256 samples,
        // whose time is 64000 microseconds after the frame's at 16000 Hz.
        c.pendingPts += static_cast<uint64_t>(used / sides) * 1000000ull / rate;
        s.cv.notify_all();
    }
}

void ResetAenc() {
    AencState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    for (Chn &c : s.chn)
        Close(c);
    s.cv.notify_all();
}

}  // namespace audio
}  // namespace vxi

using namespace vxi;
using namespace vxi::audio;

// The channel is built in a local Chn and moved into the table last, so a refusal on the way
// leaves the slot as it was.
extern "C" int32_t VXI_AENC_CreateChn(int32_t chn, const VXI_AENC_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_AENC_CreateChn", "%d %u %u %u %u", chn, a ? a->enType : 0, a ? a->u32PtNumPerFrm : 0,
              a ? a->enBitWidth : 0, a ? a->u32BufSize : 0);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_INVALID_CHNID));
    if (!a)
        VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_NULL_PTR));
    if (a->u32PtNumPerFrm < 80 || a->u32PtNumPerFrm > 2 * VXI_AUDIO_MAX_PTNUM || a->u32BufSize < 2 ||
        a->u32BufSize > 50 || a->enBitWidth != VXI_AUDIO_BITWIDTH_16 || a->enType > VXI_AUDIO_TYPE_AAC)
        VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    // The built-in G.726 is not part of this library.
    if (a->enType == VXI_AUDIO_TYPE_G726)
        VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_NOT_SUPPORT));
    AencState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.chn[chn];
    if (c.created)
        VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_EXIST));
    Chn fresh;
    fresh.attr = *a;
    if (a->enType == VXI_AUDIO_TYPE_AAC) {
        if (!a->pValue)
            VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_NULL_PTR));
        memcpy(&fresh.aac, a->pValue, sizeof fresh.aac);
        if (a->u32PtNumPerFrm != 1024 || fresh.aac.enTransType != 2)
            VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_ILLEGAL_PARAM));
        if (!FindEncoder(VXI_AUDIO_TYPE_AAC, &fresh.user))
            VXI_RETURN("VXI_AENC_CreateChn", Err(kMod, VXI_EN_NOT_CONFIG));
        // The codec sees the caller's own attributes, pValue included, and its error is passed on
        // unchanged.
        if (int32_t rc = fresh.user.pfnOpenEncoder(&fresh.enc, &fresh.info, a))
            VXI_RETURN("VXI_AENC_CreateChn", rc);
        UseEncoder(VXI_AUDIO_TYPE_AAC, 1);
    }
    // The copy in aac serves from here on, so the caller's pValue need not outlive this call.
    fresh.attr.pValue = nullptr;
    c = std::move(fresh);
    c.created = true;
    VXI_RETURN("VXI_AENC_CreateChn", 0);
}

extern "C" int32_t VXI_AENC_DestroyChn(int32_t chn) {
    VXI_ENTER("VXI_AENC_DestroyChn", "%d", chn);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_AENC_DestroyChn", Err(kMod, VXI_EN_INVALID_CHNID));
    AencState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.chn[chn].created)
        VXI_RETURN("VXI_AENC_DestroyChn", Err(kMod, VXI_EN_UNEXIST));
    Close(s.chn[chn]);
    s.cv.notify_all();
    VXI_RETURN("VXI_AENC_DestroyChn", 0);
}

extern "C" int32_t VXI_AENC_GetStream(int32_t chn, VXI_AUDIO_STREAM_S *st, int32_t ms) {
    VXI_ENTER("VXI_AENC_GetStream", "%d %d", chn, ms);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_INVALID_CHNID));
    if (!st)
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_NULL_PTR));
    AencState &s = S();
    std::unique_lock<std::mutex> l(s.mu);
    Chn &c = s.chn[chn];
    if (!c.created)
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_UNEXIST));
    // There is room for one given stream; taking another would free bytes the caller may still be
    // reading.
    if (c.held)
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_NOT_PERM));
    // The lock is released while waiting, so the channel can be destroyed meanwhile; c stays a
    // valid reference because the slots are a fixed array.
    auto ready = [&] { return !c.queue.empty() || !c.created; };
    if (ms < 0)
        s.cv.wait(l, ready);
    else
        s.cv.wait_for(l, std::chrono::milliseconds(ms), ready);
    if (!c.created)
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_UNEXIST));
    if (c.queue.empty())
        VXI_RETURN("VXI_AENC_GetStream", Err(kMod, VXI_EN_BUF_EMPTY));
    // Moving the stream out of the queue keeps its bytes alive when AencDeliver drops old entries.
    c.given = std::move(c.queue.front());
    c.queue.pop_front();
    c.held = true;
    *st = VXI_AUDIO_STREAM_S{};
    st->pStream = c.given.data.data();
    st->u32Len = static_cast<uint32_t>(c.given.data.size());
    st->u32Seq = c.given.seq;
    st->u64TimeStamp = c.given.pts;
    VXI_RETURN("VXI_AENC_GetStream", 0);
}

extern "C" int32_t VXI_AENC_ReleaseStream(int32_t chn, const VXI_AUDIO_STREAM_S *st) {
    VXI_ENTER("VXI_AENC_ReleaseStream", "%d %u", chn, st ? st->u32Seq : 0);
    if (!ValidChn(chn))
        VXI_RETURN("VXI_AENC_ReleaseStream", Err(kMod, VXI_EN_INVALID_CHNID));
    if (!st)
        VXI_RETURN("VXI_AENC_ReleaseStream", Err(kMod, VXI_EN_NULL_PTR));
    AencState &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Chn &c = s.chn[chn];
    if (!c.created)
        VXI_RETURN("VXI_AENC_ReleaseStream", Err(kMod, VXI_EN_UNEXIST));
    // Number and address must both match the stream handed out, so a second release or one for
    // another stream is refused.
    if (!c.held || st->u32Seq != c.given.seq || st->pStream != c.given.data.data())
        VXI_RETURN("VXI_AENC_ReleaseStream", Err(kMod, VXI_EN_ILLEGAL_PARAM));
    c.held = false;
    c.given = Stream{};
    VXI_RETURN("VXI_AENC_ReleaseStream", 0);
}
