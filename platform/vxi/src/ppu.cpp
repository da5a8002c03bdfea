/*
 * Post-processing unit: two groups of six channels. One producer thread
 * renders each running channel's pictures at its rate into pool blocks (the
 * synthetic scene, or the video file the setting names), draws the channel's
 * regions, keeps the newest for VXI_PPU_GetChnFrame and hands every picture
 * to the channel's bound sinks. A normal channel set to size 0 x 0 passes its
 * source's size through (format 0: NV12; rates 0: the source's rate).
 */
#include <chrono>
#include <deque>
#include <map>
#include <thread>

#include "vxi_core.h"

namespace vxi {
namespace {

// Turns channel settings into a timed flow of pictures. The setters store attributes and start the
// producer thread, which picks the due channels under the control lock, then renders, queues and
// delivers their pictures without holding it. VXI_PPU_GetChnFrame moves the oldest queued picture
// to the held map, where it keeps its pool block until VXI_PPU_ReleaseChnFrame. The control lock
// guards settings and schedule, PpuState::mu the queues and held frames; code that needs both
// takes the control lock first.
constexpr size_t kQueueDepth = 2;

// For an extension channel attr is filled from ext, so size, format and rate are read from attr
// for both kinds of channel.
struct PpuChn {
    bool attrSet = false;
    VXI_PPU_CHN_ATTR_S attr{};
    VXI_PPU_EXT_CHN_ATTR_S ext{};
    VXI_PPU_LDC_ATTR_S ldc{};
    // Time of the next picture on the NowUs clock; 0 means not scheduled, so a channel that starts
    // running is due at once.
    uint64_t due = 0;
    uint32_t seq = 0;
    uint32_t dropped = 0;
    std::deque<PicturePtr> queue;
    std::map<uint64_t, PicturePtr> held; /* frames given out, by plane-0 address */
};

struct PpuState {
    PpuChn chn[VXI_PPU_MAX_GRP][VXI_PPU_MAX_CHN];
    std::mutex mu; /* queues and held frames */
    std::condition_variable cv;
    std::thread producer;
    std::atomic<bool> run{false};
};

// The state is never deleted, so process exit cannot destroy it under a running producer;
// destroying a joinable std::thread would also end the process through std::terminate.
PpuState &P() {
    static PpuState *s = new PpuState;
    return *s;
}

// Returns 0 or the first error found. The entry points index chn with g and c only after this has
// passed.
int32_t CheckAddr(int32_t g, int32_t c) {
    if (g < 0 || g >= VXI_PPU_MAX_GRP)
        return Err(VXI_ID_PPU, VXI_EN_INVALID_DEVID);
    if (c < 0 || c >= VXI_PPU_MAX_CHN)
        return Err(VXI_ID_PPU, VXI_EN_INVALID_CHNID);
    if (!SysReady())
        return Err(VXI_ID_PPU, VXI_EN_NOTREADY);
    return 0;
}

// 0 x 0 stands for pass-through, but a single zero side fails the minimum of 16. Sides must be
// even because chroma has half the columns and half the rows.
bool ValidSize(uint32_t w, uint32_t h, uint32_t fmt) {
    if (w == 0 && h == 0)
        return fmt == 0 || fmt == VXI_PIXEL_FORMAT_YUV_SP420 || fmt == VXI_PIXEL_FORMAT_YVU_SP420;
    if (fmt == 0)
        fmt = VXI_PIXEL_FORMAT_YUV_SP420;
    return w >= 16 && h >= 16 && w <= 8192 && h <= 8192 && w % 2 == 0 && h % 2 == 0 &&
           (fmt == VXI_PIXEL_FORMAT_YUV_SP420 || fmt == VXI_PIXEL_FORMAT_YVU_SP420);
}

/* Rate of a running channel, 0 when it does not run. Control lock held. */
uint32_t RunningFps(int g, int c) {
    PpuChn &ch = P().chn[g][c];
    if (!ch.attrSet)
        return 0;
    uint32_t srcFps = 0;
    if (c < VXI_PPU_MAX_PHY_CHN) {
        VXI_CHN_S src;
        if (!FindSource({VXI_ID_PPU, g, c}, &src) || src.enModId != VXI_ID_ISP)
            return 0;
        // ISP channels are numbered three to a device: device 1, channel 2 is number 5.
        if (!IspChnRunning(src.s32DevId * 3 + src.s32ChnId, &srcFps))
            return 0;
    } else {
        int parent = ch.ext.s32BindChn;
        // The parent must be a physical channel, so the recursion ends after one step.
        if (parent < 0 || parent >= VXI_PPU_MAX_PHY_CHN || !(srcFps = RunningFps(g, parent)))
            return 0;
    }
    uint32_t fps = ch.attr.u32DstFrameRate ? ch.attr.u32DstFrameRate : srcFps;
    // A channel can slow its source down but not speed it up: 60 wanted from 30 gives 30. An
    // extension channel is capped by its parent's resulting rate, so 25 under a parent at 15 gives
    // 15.
    return std::min(fps, srcFps ? srcFps : fps);
}

// A snapshot taken under the control lock, so that rendering needs no access to settings that a
// caller may change meanwhile.
struct Job {
    int g, c;
    PicturePtr pic;
    Look look;
    uint32_t angle; /* lens-correction turn of the channel (or its parent) */
};

// The ISP channel a channel's pictures come from, or -1. Control lock held.
int SourceIspChn(int g, int c) {
    const PpuChn &ch = P().chn[g][c];
    // An extension channel has no source looked up for itself; the binding of its parent counts.
    int phys = c < VXI_PPU_MAX_PHY_CHN ? c : ch.ext.s32BindChn;
    VXI_CHN_S src;
    if (phys < 0 || phys >= VXI_PPU_MAX_PHY_CHN || !FindSource({VXI_ID_PPU, g, phys}, &src) ||
        src.enModId != VXI_ID_ISP)
        return -1;
    return src.s32DevId * 3 + src.s32ChnId;
}

uint32_t Angle(int g, int c) {
    const PpuChn &ch = P().chn[g][c];
    int phys = c < VXI_PPU_MAX_PHY_CHN ? c : ch.ext.s32BindChn;
    if (phys < 0 || phys >= VXI_PPU_MAX_PHY_CHN)
        return 0;
    const VXI_PPU_LDC_ATTR_S &l = P().chn[g][phys].ldc;
    // A disabled correction can hold an unchecked angle, so it must read as 0 here.
    return l.bEnable ? l.u32Angle : 0;
}

// The scene (or the video file) as the sensor sees it, turned by the lens
// correction, with the picture settings applied.
void Render(Job &j) {
    Picture &p = *j.pic;
    // A quarter turn swaps the sides: a 720 x 1280 output is rendered as 1280 x 720 and then
    // turned.
    if ((j.angle == 90 || j.angle == 270) && p.width % 2 == 0 && p.height % 2 == 0) {
        PicturePtr upright = NewPrivatePicture(p.height, p.width);
        upright->pts = p.pts;
        // The group number selects the scene, so channels of one group show the same one when no
        // file picture is rendered.
        if (!RenderFile(*upright))
            RenderScene(*upright, j.g);
        TurnQuarter(*upright, p, j.angle == 90);
    } else if (!RenderFile(p)) {
        RenderScene(p, j.g);
    }
    // Runs after the turn, so mirror and flip act on the output's own axes. An angle of 180 is
    // handled in there.
    ApplyLook(p, j.look, j.angle);
}

void Produce() {
    PpuState &s = P();
    while (s.run) {
        std::vector<Job> jobs;
        {
            std::lock_guard<std::recursive_mutex> g(Lock());
            // One reading serves the whole pass, so channels due together carry the same pts.
            uint64_t now = NowUs();
            for (int gi = 0; gi < VXI_PPU_MAX_GRP; gi++)
                for (int ci = 0; ci < VXI_PPU_MAX_CHN; ci++) {
                    PpuChn &ch = s.chn[gi][ci];
                    uint32_t fps = RunningFps(gi, ci);
                    if (!fps) {
                        ch.due = 0;
                        continue;
                    }
                    // More than half a second behind, the schedule restarts from now instead of
                    // making up the missed pictures in a burst. Smaller delays are caught up, one
                    // picture a pass.
                    if (ch.due == 0 || now > ch.due + 500000)
                        ch.due = now;
                    if (now < ch.due)
                        continue;
                    // Adding to due rather than to now keeps sleep and render time from lowering
                    // the rate: at 30 per second the step is 33333 us. It happens before a block
                    // is taken, so a lost picture is not tried again in the next pass.
                    ch.due += 1000000 / fps;
                    uint32_t w = ch.attr.u32Width, h = ch.attr.u32Height;
                    uint32_t fmt =
                        ch.attr.enPixelFormat ? ch.attr.enPixelFormat : uint32_t{VXI_PIXEL_FORMAT_YUV_SP420};
                    VXI_CHN_S src;
                    // Pass-through takes its size from the ISP channel at each picture, so a
                    // change there shows in the next one.
                    if (w == 0 && FindSource({VXI_ID_PPU, gi, ci}, &src) &&
                        !IspChnSize(src.s32DevId * 3 + src.s32ChnId, &w, &h))
                        continue;
                    Block *b = TakePoolBlock(w * h * 3 / 2);
                    if (!b) {  // every block held: the frame is lost, as on the chip
                        ch.dropped++;
                        continue;
                    }
                    auto p = std::make_shared<Picture>();
                    p->width = w;
                    p->height = h;
                    p->stride = w;
                    p->format = fmt;
                    // From here the picture's destructor gives the block back, once the queue, the
                    // held map and the sinks have let go of it.
                    p->block = b;
                    p->data = b->virt;
                    p->pts = now;
                    // Counts only pictures that got a block, so a dropped one leaves no gap in the
                    // numbers.
                    p->seq = ch.seq++;
                    const int isp = SourceIspChn(gi, ci);
                    jobs.push_back({gi, ci, p, isp >= 0 ? IspChnLook(isp) : Look{}, Angle(gi, ci)});
                }
        }
        for (Job &j : jobs) {
            Render(j);
            VXI_CHN_S self{VXI_ID_PPU, j.g, j.c};
            // Drawn after the look is applied, so regions are neither mirrored nor recoloured.
            DrawRegions(self, *j.pic);
            {
                std::lock_guard<std::mutex> g(s.mu);
                auto &q = s.chn[j.g][j.c].queue;
                q.push_back(j.pic);
                // A third picture pushes out the oldest, so a slow reader loses pictures and does
                // not hold up the producer.
                while (q.size() > kQueueDepth)
                    q.pop_front();
            }
            // Waiters of all channels share this condition variable; waking just one could reach a
            // reader of another channel.
            s.cv.notify_all();
            // Sinks get the same picture that is queued, not a copy, so a change to its pixels
            // would show in the other places too.
            for (const VXI_CHN_S &sink : BoundSinks(self)) {
                if (sink.enModId == VXI_ID_VENC)
                    VencDeliver(sink.s32ChnId, j.pic);
                if (sink.enModId == VXI_ID_VO)
                    VoDeliver(sink.s32ChnId, j.pic);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The callers hold the control lock, so two of them cannot both start a thread. run is set first
// because Produce tests it at once.
void EnsureProducer() {
    PpuState &s = P();
    if (s.run)
        return;
    s.run = true;
    s.producer = std::thread(Produce);
}

}  // namespace

void PpuStop() {
    PpuState &s = P();
    if (s.run) {
        s.run = false;
        // Joined before any lock is taken: the producer needs both locks to finish its pass, and
        // waiting for it while holding them would deadlock.
        if (s.producer.joinable())
            s.producer.join();
    }
    ResetFileScene();
    std::lock_guard<std::recursive_mutex> g(Lock());
    std::lock_guard<std::mutex> q(s.mu);
    for (auto &grp : s.chn)
        for (auto &ch : grp)
            ch = PpuChn{};
    s.cv.notify_all();
}

}  // namespace vxi

using namespace vxi;

// Works on a running channel too: the next picture uses the new values, while pictures already
// queued keep their old size.
extern "C" int32_t VXI_PPU_SetChnAttr(int32_t g, int32_t c, const VXI_PPU_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_SetChnAttr", "%d %d %u %u %u %u %u", g, c, a ? a->u32Width : 0, a ? a->u32Height : 0,
              a ? a->enPixelFormat : 0, a ? a->u32SrcFrameRate : 0, a ? a->u32DstFrameRate : 0);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_SetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_SetChnAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    if (c >= VXI_PPU_MAX_PHY_CHN || !ValidSize(a->u32Width, a->u32Height, a->enPixelFormat) ||
        a->u32DstFrameRate > 120)
        VXI_RETURN("VXI_PPU_SetChnAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> l(Lock());
    PpuChn &ch = P().chn[g][c];
    ch.attr = *a;
    ch.attrSet = true;
    EnsureProducer();
    VXI_RETURN("VXI_PPU_SetChnAttr", 0);
}

// Gives back the values as set, so a pass-through channel reports 0 x 0 and not its source's size.
extern "C" int32_t VXI_PPU_GetChnAttr(int32_t g, int32_t c, VXI_PPU_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_GetChnAttr", "%d %d", g, c);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_GetChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_GetChnAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> l(Lock());
    PpuChn &ch = P().chn[g][c];
    if (!ch.attrSet)
        VXI_RETURN("VXI_PPU_GetChnAttr", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    *a = ch.attr;
    VXI_RETURN("VXI_PPU_GetChnAttr", 0);
}

extern "C" int32_t VXI_PPU_SetExtChnAttr(int32_t g, int32_t c, const VXI_PPU_EXT_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_SetExtChnAttr", "%d %d %d %u %u", g, c, a ? a->s32BindChn : -1, a ? a->u32Width : 0,
              a ? a->u32Height : 0);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_SetExtChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_SetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    // The structure repeats its own address, which must match the arguments. Zero width is
    // refused, so an extension channel has no pass-through.
    if (c < VXI_PPU_MAX_PHY_CHN || a->s32Grp != g || a->s32Chn != c || a->s32BindChn < 0 ||
        a->s32BindChn >= VXI_PPU_MAX_PHY_CHN || a->u32Width == 0 ||
        !ValidSize(a->u32Width, a->u32Height, a->enPixelFormat))
        VXI_RETURN("VXI_PPU_SetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> l(Lock());
    // The parent must be configured first.
    if (!P().chn[g][a->s32BindChn].attrSet)
        VXI_RETURN("VXI_PPU_SetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    PpuChn &ch = P().chn[g][c];
    ch.ext = *a;
    ch.attr = {a->u32Width, a->u32Height, a->enPixelFormat, a->u32SrcFrameRate, a->u32DstFrameRate};
    ch.attrSet = true;
    EnsureProducer();
    VXI_RETURN("VXI_PPU_SetExtChnAttr", 0);
}

extern "C" int32_t VXI_PPU_GetExtChnAttr(int32_t g, int32_t c, VXI_PPU_EXT_CHN_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_GetExtChnAttr", "%d %d", g, c);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_GetExtChnAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_GetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> l(Lock());
    PpuChn &ch = P().chn[g][c];
    if (c < VXI_PPU_MAX_PHY_CHN)
        VXI_RETURN("VXI_PPU_GetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    if (!ch.attrSet)
        VXI_RETURN("VXI_PPU_GetExtChnAttr", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    *a = ch.ext;
    VXI_RETURN("VXI_PPU_GetExtChnAttr", 0);
}

extern "C" int32_t VXI_PPU_SetChnLDCAttr(int32_t g, int32_t c, const VXI_PPU_LDC_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_SetChnLDCAttr", "%d %d %u %u", g, c, a ? a->bEnable : 0, a ? a->u32Angle : 0);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    if (c >= VXI_PPU_MAX_PHY_CHN)
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> l(Lock());
    PpuChn &ch = P().chn[g][c];
    if (!ch.attrSet)
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    // The engine rotates by whole quarter turns; with rotation the output is
    // the input size turned, multiples of 16 on the turned side.
    uint32_t angle = a->u32Angle;
    // The angle is checked only when the correction is enabled; a disabled one is stored as it is.
    if (a->bEnable && angle != 0 && angle != 90 && angle != 180 && angle != 270)
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    // For a quarter turn an input height of 1088 passes, while 1080 leaves a remainder of 8 and is
    // refused.
    if (a->bEnable && (angle == 90 || angle == 270) && a->u32InHeight % 16 != 0)
        VXI_RETURN("VXI_PPU_SetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_NOT_SUPPORT));
    ch.ldc = *a;
    VXI_RETURN("VXI_PPU_SetChnLDCAttr", 0);
}

extern "C" int32_t VXI_PPU_GetChnLDCAttr(int32_t g, int32_t c, VXI_PPU_LDC_ATTR_S *a) {
    VXI_ENTER("VXI_PPU_GetChnLDCAttr", "%d %d", g, c);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_GetChnLDCAttr", e);
    if (!a)
        VXI_RETURN("VXI_PPU_GetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    if (c >= VXI_PPU_MAX_PHY_CHN)
        VXI_RETURN("VXI_PPU_GetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    std::lock_guard<std::recursive_mutex> l(Lock());
    PpuChn &ch = P().chn[g][c];
    if (!ch.attrSet)
        VXI_RETURN("VXI_PPU_GetChnLDCAttr", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    *a = ch.ldc;
    VXI_RETURN("VXI_PPU_GetChnLDCAttr", 0);
}

extern "C" int32_t VXI_PPU_GetChnFrame(int32_t g, int32_t c, VXI_VIDEO_FRAME_S *f, int32_t ms) {
    VXI_ENTER("VXI_PPU_GetChnFrame", "%d %d %d", g, c, ms);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_GetChnFrame", e);
    if (!f)
        VXI_RETURN("VXI_PPU_GetChnFrame", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    PpuState &s = P();
    bool configured;
    {
        // The lock is released before the wait; held longer, it would stop the setters and the
        // producer that is to supply the picture.
        std::lock_guard<std::recursive_mutex> l(Lock());
        configured = s.chn[g][c].attrSet;
    }
    if (!configured) {
        // As the chip does: a caller that waits is answered after at most a
        // frame interval, so a loop on a dead channel does not spin.
        if (ms != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 || ms > 40 ? 40 : ms));
        VXI_RETURN("VXI_PPU_GetChnFrame", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    }
    std::unique_lock<std::mutex> q(s.mu);
    PpuChn &ch = s.chn[g][c];
    auto ready = [&] { return !ch.queue.empty(); };
    // A negative time waits without limit until a picture arrives or PpuStop clears run. With 0
    // the timed wait below only looks once.
    if (ms < 0)
        s.cv.wait(q, [&] { return ready() || !s.run; });
    else
        s.cv.wait_for(q, std::chrono::milliseconds(ms), ready);
    if (!ready())
        VXI_RETURN("VXI_PPU_GetChnFrame", Err(VXI_ID_PPU, VXI_EN_BUF_EMPTY));
    PicturePtr p = ch.queue.front();
    ch.queue.pop_front();
    DescribePicture(*p, f);
    // The map entry keeps the block from being reused while the caller reads through the bare
    // addresses in f.
    ch.held[f->u64PhyAddr[0]] = p;
    VXI_RETURN("VXI_PPU_GetChnFrame", 0);
}

extern "C" int32_t VXI_PPU_ReleaseChnFrame(int32_t g, int32_t c, const VXI_VIDEO_FRAME_S *f) {
    VXI_ENTER("VXI_PPU_ReleaseChnFrame", "%d %d", g, c);
    if (int32_t e = CheckAddr(g, c))
        VXI_RETURN("VXI_PPU_ReleaseChnFrame", e);
    if (!f)
        VXI_RETURN("VXI_PPU_ReleaseChnFrame", Err(VXI_ID_PPU, VXI_EN_NULL_PTR));
    PpuState &s = P();
    {
        // Out of order as for the control calls: a channel never configured.
        std::lock_guard<std::recursive_mutex> l(Lock());
        if (!s.chn[g][c].attrSet)
            VXI_RETURN("VXI_PPU_ReleaseChnFrame", Err(VXI_ID_PPU, VXI_EN_NOT_CONFIG));
    }
    std::lock_guard<std::mutex> q(s.mu);
    auto &held = s.chn[g][c].held;
    // Only the plane-0 address identifies the frame. A second release, or one on another channel,
    // finds nothing and returns an error.
    auto it = held.find(f->u64PhyAddr[0]);
    if (it == held.end())
        VXI_RETURN("VXI_PPU_ReleaseChnFrame", Err(VXI_ID_PPU, VXI_EN_ILLEGAL_PARAM));
    held.erase(it);
    VXI_RETURN("VXI_PPU_ReleaseChnFrame", 0);
}

// Frames given out and not yet released; an address out of range counts as 0.
extern "C" uint32_t VXI_SIM_HeldFrames(int32_t g, int32_t c) {
    if (g < 0 || g >= VXI_PPU_MAX_GRP || c < 0 || c >= VXI_PPU_MAX_CHN)
        return 0;
    PpuState &s = P();
    std::lock_guard<std::mutex> q(s.mu);
    return uint32_t(s.chn[g][c].held.size());
}
