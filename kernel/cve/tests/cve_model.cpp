/*
 * Simulates the engine behind a register bank, so that driver code can run against it. Hooks set
 * by the constructor turn a start write into an entry in pending_ and serve the table port.
 * Complete() takes the oldest entry, lets Run() decode its command lines from memory and Execute()
 * compute them, and then fires the interrupt. Results are left in destination memory, registers or
 * out_tables_ before that interrupt, because the handler reads them. The lock guards the task
 * queues and tables and is released before commands run or the interrupt fires.
 */
#include "cve_model.h"

#include <algorithm>
#include <cstring>

namespace {

// Returns bits msb to lsb moved down to bit 0, so Field(0x40000, 18, 16) is 4. A full 32-bit width
// is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t Field(uint32_t word, int msb, int lsb) {
    uint32_t width = msb - lsb + 1;
    word >>= lsb;
    return width >= 32 ? word : word & ((1u << width) - 1);
}

uint8_t *Phys(uint32_t addr) {
    return static_cast<uint8_t *>(kmxt::PhysToVirt(addr));
}

// Plane geometry of a command: slot k of sources / destinations.
struct Geo {
    // Held by reference, so a Geo must not outlive its command.
    const CveCommand &c;
    // Address registers count in units of 16 bytes: a value of 0x1234 means address 0x12340.
    uint32_t Src(int k) const { return c.Reg(0x40C + 4 * k) << 4; }
    uint32_t Dst(int k) const { return c.Reg(0x42C + 4 * k) << 4; }
    // Two strides share a register, the even slot in the upper half and the odd slot in the lower,
    // both in units of 16 bytes. Slot 3 is the lower half of 0x444, and a field of 4 means 64
    // bytes.
    uint32_t SrcStride(int k) const {
        uint32_t w = c.Reg(0x440 + 4 * (k / 2));
        return (k & 1 ? w & 0x1FFF : (w >> 16) & 0x1FFF) * 16;
    }
    uint32_t DstStride(int k) const {
        uint32_t w = c.Reg(0x450 + 4 * (k / 2));
        if (k == 4)
            return ((c.Reg(0x458) >> 16) & 0x1FFF) * 16;
        return (k & 1 ? w & 0x1FFF : (w >> 16) & 0x1FFF) * 16;
    }
    uint32_t Width() const { return (c.Reg(0x468) >> 16) & 0x3FFF; }
    uint32_t Height() const { return c.Reg(0x468) & 0x3FFF; }
    // The window origin moves only the source position in Execute(); output is written from the
    // start of the destination.
    uint32_t X() const { return (c.Reg(0x464) >> 16) & 0x3FFF; }
    uint32_t Y() const { return c.Reg(0x464) & 0x3FFF; }
};

}  // namespace

// The hooks capture this, so the bank must not trigger them after the model is gone.
CveModel::CveModel(kmxt::RegBank &regs, unsigned irq) : regs_(regs), irq_(irq) {
    regs_.OnWrite(0x014, [this](uint32_t, uint32_t old_value, uint32_t value) {
        // Only a change of bit 24 from 0 to 1 starts a task; rewriting the register with the bit
        // still set queues nothing. The address in 0x00C and the count in 0x03C are sampled here,
        // so they must be written before the start.
        if ((value & (1u << 24)) && !(old_value & (1u << 24))) {
            std::lock_guard<std::recursive_mutex> g(mu_);
            CveTask t;
            t.phys = regs_.Peek(0x00C) << 4;
            t.lines = value & 0xFFF;
            t.cmds = regs_.Peek(0x03C) & 0x1FF;
            pending_.push_back(t);
        }
        return value;
    });
    regs_.OnWrite(0x3C0, [this](uint32_t, uint32_t, uint32_t value) {
        std::lock_guard<std::recursive_mutex> g(mu_);
        sel_ = value;
        index_ = 0;
        // Selecting a table for loading empties it, so a reload replaces the old words instead of
        // appending. Select 0 leaves the stored tables alone.
        if (value)
            in_tables_[value].clear();
        return value;
    });
    regs_.OnWrite(0x3C4, [this](uint32_t, uint32_t, uint32_t value) {
        std::lock_guard<std::recursive_mutex> g(mu_);
        in_tables_[sel_].push_back(value);
        return value;
    });
    regs_.OnRead(0x3C4, [this](uint32_t, uint32_t) -> uint32_t {
        std::lock_guard<std::recursive_mutex> g(mu_);
        auto &t = out_tables_[sel_];
        // Each read moves on by one word, and a new select starts again at 0. Reading past the
        // end, or from a table that was not set, gives 0.
        uint32_t i = index_++;
        return i < t.size() ? t[i] : 0;
    });
}

size_t CveModel::Pending() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return pending_.size();
}

std::vector<uint32_t> CveModel::InputTable(uint32_t sel) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return in_tables_[sel];
}

void CveModel::SetOutputTable(uint32_t sel, const std::vector<uint32_t> &t) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    out_tables_[sel] = t;
}

// Each line is eight bytes, the value followed by its descriptor. A command enters the result only
// when its end line is met, so trailing lines without one are dropped.
CveTask CveModel::Parse(uint32_t phys, uint32_t lines) {
    CveTask t;
    t.phys = phys;
    t.lines = lines;
    const uint8_t *p = Phys(phys);
    CveCommand cur;
    for (uint32_t i = 0; p && i < lines; i++) {
        CveLine l;
        std::memcpy(&l.value, p + 8 * i, 4);
        std::memcpy(&l.desc, p + 8 * i + 4, 4);
        cur.lines.push_back(l);
        // The end line closes the command and is not applied to a register. The next command
        // starts with an empty register image, so nothing carries over from the one before.
        if (l.desc == 0xFFC40000u) {
            t.commands.push_back(cur);
            cur = CveCommand();
            continue;
        }
        cur.tag = l.tag();
        uint32_t &r = cur.regs[l.reg()];
        uint32_t width = l.msb() - l.lsb() + 1;
        uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << l.lsb();
        // Replaces just the bits the line names. Value 3 with msb 18 and lsb 16 has mask 0x70000
        // and stores 0x30000, leaving the other bits as earlier lines set them.
        r = (r & ~mask) | ((l.value << l.lsb()) & mask);
    }
    return t;
}

bool CveModel::Complete() {
    CveTask task;
    {
        // The lock covers just the removal from the queue, so a start write from another thread
        // can be queued while this task runs.
        std::lock_guard<std::recursive_mutex> g(mu_);
        if (pending_.empty())
            return false;
        task = pending_.front();
        pending_.erase(pending_.begin());
    }
    // The time-out applies to one task. Its commands are not run, so no pixels or results appear,
    // but the interrupt still fires.
    if (timeout_next_) {
        timeout_next_ = false;
        regs_.Poke(0x05C, 1);
    } else {
        regs_.Poke(0x05C, 0);
        Run(task);
    }
    regs_.Poke(0x038, cycles_);
    {
        std::lock_guard<std::recursive_mutex> g(mu_);
        done_.push_back(task);
    }
    kmxt::FireIrq(irq_);
    return true;
}

int CveModel::CompleteAll() {
    int n = 0;
    // An interrupt handler may start the next queue, which then completes in this loop too. The
    // bound stops a driver that keeps starting work.
    while (n < 10000 && Complete())
        n++;
    return n;
}

void CveModel::Run(CveTask &task) {
    CveTask parsed = Parse(task.phys, task.lines);
    // Only the commands are taken over, because Parse() does not fill in cmds and would wipe the
    // count sampled at the start.
    task.commands = parsed.commands;
    for (auto &c : task.commands) {
        for (auto &r : c.regs)
            if (r.first >= 0x400)
                regs_.Poke(r.first, r.second);
        Execute(c);
    }
}

void CveModel::Execute(const CveCommand &c) {
    Geo g{c};
    const uint32_t w = g.Width(), h = g.Height(), x0 = g.X(), y0 = g.Y();
    switch (c.tag) {
        case 1: {  // 5x5 filter, U8C1, edges replicated
            const uint8_t *src = Phys(g.Src(0));
            uint8_t *dst = Phys(g.Dst(0));
            if (!src || !dst)
                return;
            int8_t mask[25];
            // Four signed weights share a register: weight 5 is bits 8 to 15 of 0x5A0. The 25th
            // sits in the top byte of 0x5B4, next to the shift in its low six bits.
            for (int i = 0; i < 24; i++)
                mask[i] = static_cast<int8_t>(c.Reg(0x59C + 4 * (i / 4)) >> (8 * (i % 4)));
            mask[24] = static_cast<int8_t>(c.Reg(0x5B4) >> 24);
            const uint32_t norm = c.Reg(0x5B4) & 0x3F;
            const uint32_t ss = g.SrcStride(0), ds = g.DstStride(0);
            // Neighbours are clamped to the whole source image and not to the window, so a window
            // inside the image still uses the real pixels around it.
            const uint32_t sw = (c.Reg(0x45C) >> 16) & 0x3FFF, sh = c.Reg(0x45C) & 0x3FFF;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++) {
                    int sum = 0;
                    for (int j = -2; j <= 2; j++)
                        for (int i = -2; i <= 2; i++) {
                            int yy = std::clamp<int>(int(y0 + y) + j, 0, int(sh) - 1);
                            int xx = std::clamp<int>(int(x0 + x) + i, 0, int(sw) - 1);
                            sum += mask[(j + 2) * 5 + i + 2] * src[yy * ss + xx];
                        }
                    dst[y * ds + x] = static_cast<uint8_t>(std::clamp(sum >> norm, 0, 255));
                }
            break;
        }
        case 8: {  // threshold mode 0: above low -> max value, else min value
            const uint8_t *src = Phys(g.Src(0));
            uint8_t *dst = Phys(g.Dst(0));
            if (!src || !dst)
                return;
            // For example, 0x640007FA means threshold 100, minimum 7 and maximum 250.
            const uint32_t v = c.Reg(0x4C0);
            const uint8_t low = v >> 24, minv = (v >> 8) & 0xFF, maxv = v & 0xFF;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++)
                    dst[y * g.DstStride(0) + x] = src[(y0 + y) * g.SrcStride(0) + x0 + x] > low ? maxv : minv;
            break;
        }
        case 9: {  // ALU
            const uint8_t *a = Phys(g.Src(0)), *b = Phys(g.Src(1));
            uint8_t *dst = Phys(g.Dst(0));
            if (!a || !b || !dst)
                return;
            const uint32_t sel = Field(c.Reg(0x4C4), 18, 16);
            const uint32_t wx = c.Reg(0x4C8) & 0xFFFF, wy = c.Reg(0x4C8) >> 16;
            uint32_t sum = 0;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++) {
                    uint8_t pa = a[(y0 + y) * g.SrcStride(0) + x0 + x],
                            pb = b[(y0 + y) * g.SrcStride(1) + x0 + x];
                    uint8_t r = 0;
                    switch (sel) {
                        case 3:
                            r = pa & pb;
                            break;
                        case 1:
                            r = pa | pb;
                            break;
                        case 2:
                            r = pa ^ pb;
                            break;
                        case 4:
                            r = static_cast<uint8_t>((pa * wx + pb * wy) >> 16);
                            break;
                        default:
                            r = static_cast<uint8_t>(pa > pb ? pa - pb : pb - pa);
                            break;
                    }
                    dst[y * g.DstStride(0) + x] = r;
                    sum += r;
                }
            // The weighted add has its own sum register; the other operations share 0x660.
            regs_.Poke(sel == 4 ? 0x65C : 0x660, sum);
            break;
        }
        case 11: {  // histogram of the window
            const uint8_t *src = Phys(g.Src(0));
            if (!src)
                return;
            std::vector<uint32_t> hist(256, 0), cdf(256, 0);
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++)
                    hist[src[(y0 + y) * g.SrcStride(0) + x0 + x]]++;
            uint32_t run = 0;
            for (int i = 0; i < 256; i++) {
                run += hist[i];
                // The product needs 64 bits, as a large window times 255 exceeds 32 bits.
                cdf[i] = static_cast<uint32_t>(uint64_t(run) * 255 / (uint64_t(w) * h));
            }
            SetOutputTable(4, hist);
            SetOutputTable(1, cdf);
            break;
        }
        case 18: {  // NCC sums
            const uint8_t *a = Phys(g.Src(0)), *b = Phys(g.Src(1));
            if (!a || !b)
                return;
            uint64_t ab = 0, aa = 0, bb = 0;
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++) {
                    uint64_t pa = a[(y0 + y) * g.SrcStride(0) + x0 + x],
                             pb = b[(y0 + y) * g.SrcStride(1) + x0 + x];
                    ab += pa * pb;
                    aa += pa * pa;
                    bb += pb * pb;
                }
            // The engine accumulates with a scale that pushes the sums past 32 bits.
            ab <<= 16;
            aa <<= 16;
            bb <<= 16;
            regs_.Poke(0x4F4, uint32_t(ab));
            regs_.Poke(0x4F8, uint32_t(ab >> 32));
            regs_.Poke(0x4FC, uint32_t(aa));
            regs_.Poke(0x500, uint32_t(aa >> 32));
            regs_.Poke(0x504, uint32_t(bb));
            regs_.Poke(0x508, uint32_t(bb >> 32));
            break;
        }
        // Other tags compute nothing here, but their registers are already set and the task
        // completes as usual.
        default:
            break;
    }
}
