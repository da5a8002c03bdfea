/*
 * Register-write hooks turn each start into a queued request, and one worker thread takes the
 * requests in order, replays them on a private register file and draws pixel by pixel. Ring starts
 * carry only an address and sizes, so their frames are read when the worker gets to them; direct
 * commands carry a full register snapshot. The mutex guards the queue, flags, counters and
 * recorded frames, and one condition variable wakes both the worker and waiting callers. Attach
 * has to run before any start is seen, and Detach stops and joins the worker.
 */
#include "ge2d_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ge2dt {

namespace {

// Register indices, not byte offsets; bank accesses multiply them by 4.
constexpr uint32_t kCmdCtrl = 129, kCmdLen = 130, kCmdAddr = 131, kCtrl1 = 161, kCmd = 163;

// Channels are plain ints so that sums and signed offsets fit before they are clamped to a byte.
struct Px {
    int c[3];
    int a;
};

int Clamp(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Flipping the sign bit and subtracting it extends the sign. With 9 bits, 0x1F0 is 496; 496 ^ 256
// = 240, and 240 - 256 = -16. Bits above the field are masked off, so callers may pass a register
// that is merely shifted.
int SignExtend(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int>((v ^ m)) - static_cast<int>(m);
}

// Address registers count in units of 8 bytes. Zero means the plane is not set and gives null,
// which Surf::Ok and the source-2 check rely on.
uint8_t *Virt(uint32_t units8) {
    return units8 ? static_cast<uint8_t *>(kmxt::PhysToVirt(units8 * 8u)) : nullptr;
}

// A surface as the registers describe it.
struct Surf {
    uint8_t *p0 = nullptr, *p1 = nullptr;
    uint32_t s0 = 0, s1 = 0;
    // Bytes per pixel minus one: 2 means three bytes. Semi-planar surfaces ignore it.
    uint32_t bpp = 0, map = 0;
    bool semi = false, xsub = false, ysub = false, vu = false;

    bool Ok() const { return p0 && (!semi || p1); }

    // There is no bounds check here; the caller must pass coordinates that lie inside the surface.
    Px Read(uint32_t x, uint32_t y) const {
        Px p{{0, 0, 0}, 255};
        if (semi) {
            // Subsampled pixels share a chroma pair: with both directions halved, pixel (5, 3)
            // reads chroma row 1 at byte offset 4.
            const uint8_t *uv = p1 + (ysub ? y / 2 : y) * s1 + (xsub ? x / 2 : x) * 2;
            p.c[0] = p0[y * s0 + x];
            p.c[1] = uv[vu ? 1 : 0];
            p.c[2] = uv[vu ? 0 : 1];
            return p;
        }
        const uint8_t *q = p0 + y * s0 + x * (bpp + 1);
        switch (bpp) {
            case 0:
                p.c[0] = q[0];
                p.c[1] = p.c[2] = 128;
                break;
            case 1: {
                unsigned v = q[0] | (q[1] << 8);
                // The low bits stay zero, so a full 5-bit channel reads as 248, not 255. Write
                // shifts the same bits out again, which makes a plain copy exact.
                p.c[0] = ((v >> 11) & 31) << 3;
                p.c[1] = ((v >> 5) & 63) << 2;
                p.c[2] = (v & 31) << 3;
                break;
            }
            case 2:
                for (int i = 0; i < 3; i++)
                    p.c[i] = q[map == 5 ? 2 - i : i];
                break;
            default:
                if (map == 3) {
                    p.a = q[0];
                    for (int i = 0; i < 3; i++)
                        p.c[i] = q[i + 1];
                } else {
                    for (int i = 0; i < 3; i++)
                        p.c[i] = q[i];
                    p.a = q[3];
                }
                break;
        }
        return p;
    }

    void Write(uint32_t x, uint32_t y, const Px &p) const {
        if (semi) {
            p0[y * s0 + x] = static_cast<uint8_t>(p.c[0]);
            // Only the pixel at even coordinates stores chroma for its block; nothing is averaged.
            // A rectangle that starts at an odd x therefore leaves the chroma pair of its first
            // column as it was.
            if ((!xsub || x % 2 == 0) && (!ysub || y % 2 == 0)) {
                uint8_t *uv = p1 + (ysub ? y / 2 : y) * s1 + (xsub ? x / 2 : x) * 2;
                uv[vu ? 1 : 0] = static_cast<uint8_t>(p.c[1]);
                uv[vu ? 0 : 1] = static_cast<uint8_t>(p.c[2]);
            }
            return;
        }
        uint8_t *q = p0 + y * s0 + x * (bpp + 1);
        switch (bpp) {
            case 0:
                q[0] = static_cast<uint8_t>(p.c[0]);
                break;
            case 1: {
                unsigned v = ((p.c[0] >> 3) << 11) | ((p.c[1] >> 2) << 5) | (p.c[2] >> 3);
                q[0] = v & 0xFF;
                q[1] = v >> 8;
                break;
            }
            case 2:
                for (int i = 0; i < 3; i++)
                    q[map == 5 ? 2 - i : i] = static_cast<uint8_t>(p.c[i]);
                break;
            default:
                if (map == 3) {
                    q[0] = static_cast<uint8_t>(p.a);
                    for (int i = 0; i < 3; i++)
                        q[i + 1] = static_cast<uint8_t>(p.c[i]);
                } else {
                    for (int i = 0; i < 3; i++)
                        q[i] = static_cast<uint8_t>(p.c[i]);
                    q[3] = static_cast<uint8_t>(p.a);
                }
                break;
        }
    }
};

// Colour matrix block at base (registers base .. base + 6), when enabled.
void Matrix(const RegFile &r, uint32_t base, Px &p) {
    // The enable bit shares its register with the ninth coefficient, which sits in the upper half.
    // Alpha passes through unchanged.
    if (!(r[base + 5] & 1))
        return;
    int pre[3] = {SignExtend(r[base] >> 20, 9), SignExtend(r[base] >> 10, 9), SignExtend(r[base], 9)};
    int c[9] = {SignExtend(r[base + 1] >> 16, 13), SignExtend(r[base + 1], 13),
                SignExtend(r[base + 2] >> 16, 13), SignExtend(r[base + 2], 13),
                SignExtend(r[base + 3] >> 16, 13), SignExtend(r[base + 3], 13),
                SignExtend(r[base + 4] >> 16, 13), SignExtend(r[base + 4], 13),
                SignExtend(r[base + 5] >> 16, 13)};
    int post[3] = {static_cast<int>((r[base + 6] >> 20) & 0x3FF),
                   static_cast<int>((r[base + 6] >> 10) & 0x3FF), static_cast<int>(r[base + 6] & 0x3FF)};
    int in[3], out[3];
    for (int i = 0; i < 3; i++)
        in[i] = p.c[i] + pre[i];
    for (int i = 0; i < 3; i++) {
        // Coefficients are signed with 1024 as one: 1024 * 100 + 512, shifted right by 10, gives
        // 100 again. The inputs were copied first so that a finished channel cannot feed into the
        // next.
        int sum = c[3 * i] * in[0] + c[3 * i + 1] * in[1] + c[3 * i + 2] * in[2];
        out[i] = Clamp(((sum + 512) >> 10) + post[i]);
    }
    for (int i = 0; i < 3; i++)
        p.c[i] = out[i];
}

// Factors run from 0 to 255, with 255 standing for one; Combine divides it out again. Unlisted
// codes count as zero.
int Factor(int f, int sc, int dc, int sa, int da) {
    switch (f) {
        case 0:
            return 0;
        case 1:
            return 255;
        case 2:
            return sc;
        case 3:
            return 255 - sc;
        case 4:
            return dc;
        case 5:
            return 255 - dc;
        case 6:
            return sa;
        case 7:
            return 255 - sa;
        case 8:
            return da;
        case 9:
            return 255 - da;
        default:
            return 0;
    }
}

int Logic(int op, int s, int d) {
    switch (op) {
        case 0:
            return 0;
        case 1:
            return s;
        case 2:
            return d;
        case 3:
            return 255;
        default:
            return s;
    }
}

// The 127 rounds the division to nearest: s 200 at 128 plus d 100 at 127 is 38300, which gives
// 150. Minimum and maximum ignore the factors. Mode 5 does not come here, since Execute sends it
// to Logic.
int Combine(int mode, int s, int fs, int d, int fd) {
    int a = s * fs, b = d * fd;
    switch (mode) {
        case 1:
            return Clamp((a - b + 127) / 255);
        case 2:
            return Clamp((b - a + 127) / 255);
        case 3:
            return std::min(s, d);
        case 4:
            return std::max(s, d);
        default:
            return Clamp((a + b + 127) / 255);
    }
}

}  // namespace

// The hooks capture this object and the bank pointer, so both must outlive any register write.
// Call Detach before attaching again: assigning to a thread that is still joinable ends the
// program.
void Ge2dModel::Attach(kmxt::RegBank &bank, unsigned irq) {
    bank_ = &bank;
    irq_ = irq;
    bank.OnWrite(kCmdCtrl * 4, [this](uint32_t, uint32_t, uint32_t v) {
        std::lock_guard<std::mutex> l(mu_);
        // Drops waiting requests only. One that the worker has already taken runs to its end.
        if (v & (1u << 29)) {
            resets_++;
            queue_.clear();
        }
        if (v == 0x90000000u) {
            uint32_t len = bank_->Peek(kCmdLen * 4), addr = bank_->Peek(kCmdAddr * 4);
            // The low byte is the frame length in 16-byte units and the next byte the frame count,
            // so 90 | (255 << 8) means 255 frames of 1440 bytes. The address counts 32-bit words,
            // hence the shift by 2; its top two bits become bits 32 and 33.
            Request r{true,
                      len & 0xFF,
                      (len >> 8) & 0xFF,
                      (uint64_t(addr >> 30) << 32) | ((addr & 0x3FFFFFFFu) << 2),
                      {}};
            queue_.push_back(r);
            cv_.notify_all();
        }
        return v;
    });
    bank.OnWrite(kCtrl1 * 4, [this](uint32_t, uint32_t, uint32_t v) {
        // This reset also empties the queue but is not counted in resets_.
        if (v & (1u << 31)) {
            std::lock_guard<std::mutex> l(mu_);
            queue_.clear();
        }
        return v;
    });
    bank.OnWrite(kCmd * 4, [this](uint32_t, uint32_t, uint32_t v) {
        Request r{false, 0, 0, 0, {}};
        // The registers are copied at the moment of the write, so programming the next command
        // cannot change one that is still queued.
        for (uint32_t i = 0; i < 256 && i * 4 < bank_->Size(); i++)
            r.regs[i] = bank_->Peek(i * 4);
        r.regs[kCmd] = v;
        std::lock_guard<std::mutex> l(mu_);
        queue_.push_back(r);
        cv_.notify_all();
        return v;
    });
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
}

void Ge2dModel::Detach() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between its
        // check and its sleep.
        std::lock_guard<std::mutex> l(mu_);
        stop_ = true;
        cv_.notify_all();
    }
    // Join only after the lock is released, because Loop needs it to see the flag and return. The
    // check makes a second call, such as the destructor's, harmless.
    if (thread_.joinable())
        thread_.join();
}

void Ge2dModel::Hold(bool hold) {
    std::lock_guard<std::mutex> l(mu_);
    // Gates only the next request taken from the queue; a running one is not paused.
    hold_ = hold;
    cv_.notify_all();
}

void Ge2dModel::Release() {
    Hold(false);
}

void Ge2dModel::Loop() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
        // Stopping wins over queued work, which is then left undone.
        cv_.wait(l, [this] { return stop_ || (!hold_ && !queue_.empty()); });
        if (stop_)
            return;
        Request r = queue_.front();
        queue_.pop_front();
        // Set under the same lock as the pop, so Pending never sees the request in neither place.
        busy_ = true;
        // Run and Execute lock the mutex themselves, so holding it here would deadlock.
        l.unlock();
        Run(r);
        l.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

void Ge2dModel::Run(const Request &r) {
    // Starts at zero for each job and carries over from frame to frame, so a later frame need not
    // repeat unchanged registers.
    RegFile regs{};
    bool irq = false;
    if (r.ring) {
        auto *base = static_cast<uint32_t *>(kmxt::PhysToVirt(static_cast<uint32_t>(r.addr)));
        if (!base)
            return;
        for (uint32_t f = 0; f < r.count; f++) {
            // Frames lie back to back, each len16 * 4 words long: 90 units are 360 words, or 180
            // value and register pairs.
            const uint32_t *frame = base + f * r.len16 * 4;
            std::vector<uint32_t> copy(frame, frame + r.len16 * 4);
            {
                std::lock_guard<std::mutex> l(mu_);
                frames_.push_back(copy);
            }
            for (uint32_t k = 0; k < r.len16 * 2; k++) {
                uint32_t value = frame[2 * k], reg = frame[2 * k + 1];
                if (reg >= 256)
                    continue;
                regs[reg] = value;
                // The command runs at once with what has been loaded so far; pairs after it affect
                // only later commands.
                if (reg == kCmd && (value & 1))
                    Execute(regs);
            }
        }
        // The state after the last frame decides, so a job raises at most one interrupt however
        // many frames it has.
        irq = (regs[kCtrl1] >> 24) & 1;
    } else {
        Execute(r.regs);
        irq = (r.regs[kCtrl1] >> 24) & 1;
    }
    if (irq) {
        // Fired without the lock, since a register write from the handler would enter the hooks,
        // which take it. Counting afterwards means a woken waiter knows the call has returned.
        kmxt::FireIrq(irq_);
        std::lock_guard<std::mutex> l(mu_);
        interrupts_++;
        cv_.notify_all();
    }
}

void Ge2dModel::Execute(const RegFile &r) {
    {
        std::lock_guard<std::mutex> l(mu_);
        // Counted before the surface check, so a command that draws nothing still shows up here
        // and in last_.
        commands_++;
        last_ = r;
    }
    Surf s1, s2, d;
    s1.p0 = Virt(r[246]);
    s1.s0 = r[247] * 8;
    s1.p1 = Virt(r[248]);
    s1.s1 = r[249] * 8;
    s1.bpp = r[162] & 3;
    s1.map = (r[162] >> 3) & 0xF;
    s1.semi = r[160] & 1;
    s1.xsub = (r[160] >> 11) & 1;
    s1.ysub = (r[160] >> 10) & 1;
    s1.vu = s1.map == 15;
    s2.p0 = Virt(r[252]);
    s2.s0 = r[253] * 8;
    s2.bpp = (r[162] >> 8) & 3;
    s2.map = (r[162] >> 11) & 0xF;
    d.p0 = Virt(r[242]);
    d.s0 = r[243] * 8;
    d.p1 = Virt(r[244]);
    d.s1 = r[245] * 8;
    d.bpp = (r[162] >> 16) & 3;
    d.map = (r[162] >> 19) & 0xF;
    d.semi = (r[232] >> 8) & 1;
    d.xsub = true;
    d.ysub = ((r[232] >> 10) & 0xF) == 15;
    d.vu = ((r[232] >> 19) & 0xF) == 10;
    uint32_t cmd = r[kCmd];
    bool fill = (cmd >> 8) & 1;
    if (!d.Ok() || (!fill && !s1.Ok()))
        return;

    uint32_t sx0 = (r[170] >> 16) & 0x3FFF, sx1 = r[170] & 0x3FFF;
    // The vertical source end is one past the last row, while the horizontal end is inclusive:
    // start 0 and end 2 give rows 0 and 1.
    uint32_t sy0 = (r[171] >> 16) & 0x3FFF, sy1 = (r[171] & 0x3FFF) - 1;
    uint32_t dx0 = r[182] >> 16, dx1 = r[182] & 0xFFFF, dy0 = r[183] >> 16, dy1 = r[183] & 0xFFFF;
    uint32_t cx0 = r[180] >> 16, cx1 = r[180] & 0xFFFF, cy0 = r[181] >> 16, cy1 = r[181] & 0xFFFF;
    uint32_t ws = sx1 - sx0 + 1, hs = sy1 - sy0 + 1, wd = dx1 - dx0 + 1, hd = dy1 - dy0 + 1;
    bool swap = (cmd >> 7) & 1, dxrev = (cmd >> 6) & 1, dyrev = (cmd >> 5) & 1;
    bool sxrev = (cmd >> 2) & 1, syrev = (cmd >> 1) & 1;
    uint32_t x2rpt = (cmd >> 12) & 3, y2rpt = (cmd >> 10) & 3;
    // The loops walk the untransposed image. A 40 x 16 destination with swap set is walked as 16
    // columns by 40 rows.
    uint32_t ow = swap ? hd : wd, oh = swap ? wd : hd;
    // Steps are fixed point with 24 fraction bits: 1 << 24 moves one source pixel per output
    // pixel, 1 << 23 enlarges twofold. Zero is taken as one.
    uint64_t hstep = r[188] ? r[188] : (1u << 24), vstep = r[185] ? r[185] : (1u << 24);
    bool hpre = (r[192] >> 14) & 1, vpre = (r[192] >> 13) & 1;
    uint32_t b = r[204];
    int cbm = (b >> 20) & 7, csf = (b >> 16) & 0xF, cdf = (b >> 12) & 0xF;
    int abm = (b >> 8) & 0xF, asf = (b >> 4) & 0xF, adf = b & 0xF;
    int ga1 = r[kCtrl1] & 0xFF, ga2 = (r[241] >> 8) & 1 ? static_cast<int>(r[241] & 0xFF) : 255;
    uint32_t x2s = r[178] >> 16, y2s = r[179] >> 16;
    // Mode 5 selects a logic operation. Source 2 is skipped only when both colour and alpha use
    // it.
    bool need_src2 = cbm != 5 || abm != 5;
    Px def{{static_cast<int>(r[166] >> 24), static_cast<int>((r[166] >> 16) & 0xFF),
            static_cast<int>((r[166] >> 8) & 0xFF)},
           static_cast<int>(r[166] & 0xFF)};

    // Maps an output position to a source coordinate. With n 4, start 10, whole position 2 and pre
    // set, p is 4, is cut to 3 and gives 13, or 10 when reversed. Without the cut, the reversed
    // case would wrap below zero.
    auto sample = [&](uint64_t pos, uint32_t n, bool pre, bool rev, uint32_t start, uint32_t end, int k) {
        uint64_t p = (pos >> 24) * (pre ? 2 : 1) + static_cast<uint64_t>(k);
        if (p > n - 1)
            p = n - 1;
        uint64_t v = rev ? n - 1 - p : p;
        return std::min<uint64_t>(start + v, end);
    };
    for (uint32_t v = 0; v < oh; v++) {
        for (uint32_t u = 0; u < ow; u++) {
            Px s = def;
            if (!fill) {
                int acc[4] = {0, 0, 0, 0}, n = 0;
                // Pre-scaling averages two neighbours per enabled direction, so one, two or four
                // samples, rounded to nearest.
                for (int ky = 0; ky <= (vpre ? 1 : 0); ky++) {
                    for (int kx = 0; kx <= (hpre ? 1 : 0); kx++) {
                        auto x = static_cast<uint32_t>(sample(u * hstep, ws, hpre, sxrev, sx0, sx1, kx));
                        auto y = static_cast<uint32_t>(sample(v * vstep, hs, vpre, syrev, sy0, sy1, ky));
                        Px q = s1.Read(x, y);
                        for (int i = 0; i < 3; i++)
                            acc[i] += q.c[i];
                        acc[3] += q.a;
                        n++;
                    }
                }
                for (int i = 0; i < 3; i++)
                    s.c[i] = (acc[i] + n / 2) / n;
                s.a = (acc[3] + n / 2) / n;
                Matrix(r, 197, s);
            }
            // Transposition comes first, so the mirror flags act on destination axes.
            uint32_t px = swap ? v : u, py = swap ? u : v;
            if (dxrev)
                px = wd - 1 - px;
            if (dyrev)
                py = hd - 1 - py;
            uint32_t X = dx0 + px, Y = dy0 + py;
            // Clip edges are inclusive. Clipping skips pixels without shifting the sampling of the
            // rest.
            if (X < cx0 || X > cx1 || Y < cy0 || Y > cy1)
                continue;
            Px o = s;
            if (need_src2 && s2.p0) {
                // Source 2 follows the untransposed, unmirrored position; a repeat of 1 uses each
                // of its pixels for two columns or rows. Nothing limits the coordinates, so the
                // surface must cover them.
                Px t = s2.Read(x2s + (u >> x2rpt), y2s + (v >> y2rpt));
                Matrix(r, 144, t);
                int sa = s.a * ga1 / 255, da = t.a * ga2 / 255;
                for (int i = 0; i < 3; i++) {
                    o.c[i] = cbm == 5 ? Logic(cdf, s.c[i], t.c[i])
                                      : Combine(cbm, s.c[i], Factor(csf, s.c[i], t.c[i], sa, da), t.c[i],
                                                Factor(cdf, s.c[i], t.c[i], sa, da));
                }
                // Alpha blending passes the two scaled alphas where the colour case passes channel
                // values.
                o.a = abm == 5
                          ? Logic(adf, sa, da)
                          : Combine(abm, sa, Factor(asf, sa, da, sa, da), da, Factor(adf, sa, da, sa, da));
                Matrix(r, 151, o);
            } else if (abm == 5) {
                // Without source 2 the logic operation sees a second alpha of 0, and the global
                // alpha is not applied.
                o.a = Logic(adf, s.a, 0);
            }
            d.Write(X, Y, o);
        }
    }
}

bool Ge2dModel::WaitInterrupts(int n) {
    std::unique_lock<std::mutex> l(mu_);
    // Returns false if the count is still short after 20 seconds. It counts from construction, so
    // callers add up earlier jobs.
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return interrupts_ >= n; });
}

int Ge2dModel::Interrupts() {
    std::lock_guard<std::mutex> l(mu_);
    return interrupts_;
}

int Ge2dModel::Commands() {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
}

int Ge2dModel::Resets() {
    std::lock_guard<std::mutex> l(mu_);
    return resets_;
}

int Ge2dModel::Pending() {
    std::lock_guard<std::mutex> l(mu_);
    // Includes the running request, so 0 means the queue is empty and the worker is idle.
    return static_cast<int>(queue_.size()) + (busy_ ? 1 : 0);
}

RegFile Ge2dModel::LastCommand() {
    std::lock_guard<std::mutex> l(mu_);
    return last_;
}

std::vector<std::vector<uint32_t>> Ge2dModel::Frames() {
    std::lock_guard<std::mutex> l(mu_);
    // Holds ring frames only, copied before they run; direct commands add none.
    return frames_;
}

}  // namespace ge2dt
