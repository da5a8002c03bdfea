/*
 * Simulates the audio register windows and the DMA behind them. Hooks set in the constructor react
 * to register accesses, and Tick moves one interrupt period for each enabled FIFO between its ring
 * in memory and the outside. Playback data goes to played_ and, when wired, into wire_; capture is
 * fed from wire_, from source_ or with zeros. Once all FIFOs have moved, Tick fires their
 * interrupts, and TickEvery ties it to the virtual clock. The position lives in DDR_STATUS2, where
 * driver and model both find it.
 */
#include "aud_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include "aud_reg.h"
#include "ddr_fifo.h"
}

AudioModel::AudioModel() {
    // The end address is inclusive, hence the + 1.
    for (const auto &w : res_arr)
        kmxt::AddRegBank(w.start, w.end - w.start + 1);
    // The order matters: SetIrq finds a FIFO at direction * DDR_FIFO_NUM + index, so the vector
    // has to be filled by direction first.
    for (int dir = 0; dir < 2; dir++) {
        for (unsigned i = 0; i < DDR_FIFO_NUM; i++) {
            fifos_.push_back(Fifo{dir, i, ddr_info[dir][i].base});
        }
    }
    for (size_t k = 0; k < fifos_.size(); k++) {
        uint32_t base = fifos_[k].base;
        kmxt::RegBank &b = Bank(base);
        uint32_t off = base - static_cast<uint32_t>(b.Phys());
        // Enabling starts the DMA at the ring's start.
        b.OnWrite(off + DDR_CTRL0, [this, k, &b, off](uint32_t, uint32_t old, uint32_t v) {
            // Only the change from off to on rewinds the position and the byte count; rewriting
            // the control word of a running FIFO leaves both alone.
            if ((v & DDR_CTRL0_EN) && !(old & DDR_CTRL0_EN)) {
                b.Poke(off + DDR_STATUS2, b.Peek(off + DDR_START_ADDR));
                fifos_[k].bytes = 0;
            }
            return v;
        });
        if (fifos_[k].direction == AUD_CAPTURE)
            b.OnRead(off + DDR_STATUS1, [this](uint32_t, uint32_t stored) {
                return (stored & ~(0xFFFu << 8)) | (fifo_count_ & 0xFFFu) << 8;
            });
        // The two selections of the stop wait read alike once the FIFO has
        // flushed; the fault switch keeps them apart.
        b.OnRead(off + DDR_STATUS2, [this, &b, off](uint32_t, uint32_t stored) {
            // Bits 8 to 11 of DDR_CTRL1 select what the status shows. With the fault on, selection
            // 2 reads 8 bytes ahead, so a wait for two equal values cannot end.
            uint32_t sel = (b.Peek(off + DDR_CTRL1) >> 8) & 0xFu;
            return never_settles_ && sel == 2 ? stored + 8 : stored;
        });
    }
    kmxt::RegBank &pdm = Bank(0xFE331000u);
    // A write here rewinds the index whatever its value. Data reads and writes at 0x28 share that
    // index and both advance it, so reading coefficients back takes another write here first.
    pdm.OnWrite(0x24, [this](uint32_t, uint32_t, uint32_t v) {
        pdm_index_ = 0;
        return v;
    });
    pdm.OnWrite(0x28, [this](uint32_t, uint32_t, uint32_t v) {
        if (pdm_index_ >= pdm_ram_.size())
            pdm_ram_.resize(pdm_index_ + 1);
        pdm_ram_[pdm_index_] = static_cast<int>(pdm_index_) == pdm_fault_ ? ~v : v;
        pdm_index_++;
        return v;
    });
    pdm.OnRead(0x28, [this](uint32_t, uint32_t) {
        uint32_t v = pdm_index_ < pdm_ram_.size() ? pdm_ram_[pdm_index_] : 0;
        pdm_index_++;
        return v;
    });
    kmxt::RegBank &aed = Bank(0xFE332000u);
    const uint32_t aed_regs[2][2] = {{0x000, 0x004}, {0x244, 0x248}};
    for (unsigned k = 0; k < 2; k++) {
        aed.OnWrite(aed_regs[k][0], [this, k](uint32_t, uint32_t, uint32_t v) {
            aed_addr_[k] = v;
            return v;
        });
        aed.OnWrite(aed_regs[k][1], [this, k](uint32_t, uint32_t, uint32_t v) {
            // The low two bits of the address are the command, 3 to write and 1 to read, and the
            // rest is the word: 0x17 writes word 5 and 0x15 reads it back.
            if ((aed_addr_[k] & 3u) == 3u) {
                size_t w = aed_addr_[k] >> 2;
                if (w >= aed_ram_[k].size())
                    aed_ram_[k].resize(w + 1);
                aed_ram_[k][w] = v;
            }
            return v;
        });
        aed.OnRead(aed_regs[k][1], [this, k](uint32_t, uint32_t stored) {
            if ((aed_addr_[k] & 3u) != 1u)
                return stored;
            return AedRam(k, aed_addr_[k] >> 2);
        });
    }
}

uint32_t AudioModel::AedRam(unsigned bank, uint32_t word) const {
    return bank < 2 && word < aed_ram_[bank].size() ? aed_ram_[bank][word] : 0;
}

AudioModel::~AudioModel() {
    // The tick callback holds this pointer and would run on a destroyed model if it stayed
    // installed.
    kmxt::OnVirtualTick(nullptr);
}

kmxt::RegBank &AudioModel::Bank(uint32_t phys) {
    // Nearly every access is to the window of the FIFOs and TDMs.
    if (last_ && phys >= last_->Phys() && phys - last_->Phys() < last_->Size())
        return *last_;
    kmxt::RegBank *b = kmxt::FindRegBank(phys);
    // Stored even when nothing was found, so after the exception the next call searches again.
    last_ = b;
    if (!b)
        throw std::runtime_error("no register window");
    return *b;
}

uint32_t AudioModel::Reg(uint32_t phys) {
    kmxt::RegBank &b = Bank(phys);
    return b.Peek(phys - static_cast<uint32_t>(b.Phys()));
}

void AudioModel::SetReg(uint32_t phys, uint32_t value) {
    kmxt::RegBank &b = Bank(phys);
    b.Poke(phys - static_cast<uint32_t>(b.Phys()), value);
}

void AudioModel::SetIrq(int direction, unsigned fifo, int irq) {
    fifos_[static_cast<size_t>(direction) * DDR_FIFO_NUM + fifo].irq = irq;
    cvx_ddr_set_irq(direction, fifo, irq);
}

// TDM output 0 (TDMOUT block control 0) and input 0 (TDMIN control), bit 31.
constexpr uint32_t kTdmOut0Ctrl = 0xFE330500u;
constexpr uint32_t kTdmIn0Ctrl = 0xFE330300u;
// What may be in flight between the two FIFOs: the wire's delay.
constexpr size_t kWireBytes = 64 * 1024;

bool AudioModel::WireOut(const Fifo &f) {
    return wire_on_ && (Reg(f.base + DDR_CTRL2) & 0x7u) == 0 && (Reg(kTdmOut0Ctrl) >> 31);
}

// The TDM loopback input listens to TDM output 0 as TDM input 0 does.
constexpr uint32_t kTdmInLbCtrl = 0xFE3303C0u;
constexpr uint32_t kSrcTdminA = 0, kSrcTdminLb = 6;

bool AudioModel::WireIn(const Fifo &f) {
    const uint32_t src = (Reg(f.base + DDR_CTRL1) >> 26) & 0x1Fu;
    return wire_on_ && ((src == kSrcTdminA && (Reg(kTdmIn0Ctrl) >> 31)) ||
                        (src == kSrcTdminLb && (Reg(kTdmInLbCtrl) >> 31)));
}

void AudioModel::Move(Fifo &f) {
    uint32_t ctrl0 = Reg(f.base + DDR_CTRL0);
    uint32_t start = Reg(f.base + DDR_START_ADDR);
    uint32_t finish = Reg(f.base + DDR_FINISH_ADDR);
    uint32_t count = Reg(f.base + DDR_INT_ADDR);
    if (!(ctrl0 & DDR_CTRL0_EN) || !start || finish < start || !count)
        return;
    // The finish address is that of the last 8-byte unit: start 0x1000 and finish 0x1FF8 make a
    // ring of 0x1000 bytes.
    uint32_t len = finish + 8 - start;
    auto *ring = static_cast<uint8_t *>(kmxt::PhysToVirt(start));
    uint32_t pos = Reg(f.base + DDR_STATUS2) - start;
    // The interrupt count is in units of 8 bytes, so 128 stands for 1024 bytes, or 256 frames of 4
    // bytes.
    uint32_t bytes = count * 8;
    bool wired = f.direction == AUD_CAPTURE ? WireIn(f) : WireOut(f);
    // In runs that do not cross the ring's end.
    for (uint32_t done = 0; done < bytes;) {
        // With a ring of 4096 bytes, a position of 3584 and 1024 bytes to move, the first run
        // takes 512 bytes up to the end and the second 512 from the start.
        uint32_t at = (pos + done) % len;
        uint32_t n = std::min(bytes - done, len - at);
        uint8_t *p = ring + at;
        if (f.direction == AUD_CAPTURE) {
            if (wired) {
                // A wire holding less than the run needs gives what it has, and the rest of the
                // run becomes silence.
                size_t w = std::min<size_t>(n, wire_.size());
                std::copy(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(w), p);
                wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(w));
                std::memset(p + w, 0, n - w);
            } else if (source_) {
                for (uint32_t k = 0; k < n; k++)
                    p[k] = source_(f.bytes + k);
            } else {
                std::memset(p, 0, n);
            }
        } else {
            played_[f.index].insert(played_[f.index].end(), p, p + n);
            // A wire stores nothing: what no capture takes in time is lost.
            if (wired)
                wire_.insert(wire_.end(), p,
                             p + std::min<size_t>(n, kWireBytes - std::min(kWireBytes, wire_.size())));
        }
        f.bytes += n;
        done += n;
    }
    SetReg(f.base + DDR_STATUS2, start + (pos + bytes) % len);
}

void AudioModel::Tick() {
    ticks_++;
    std::vector<int> raise;
    for (auto &f : fifos_) {
        uint32_t ctrl0 = Reg(f.base + DDR_CTRL0);
        if (!(ctrl0 & DDR_CTRL0_EN))
            continue;
        Move(f);
        if (((ctrl0 >> 16) & DDR_INT_ADDR_REACHED) && f.irq > 0)
            raise.push_back(f.irq);
    }
    // Fired only after every FIFO has moved, so a handler sees the finished tick and cannot change
    // registers halfway through it.
    for (int irq : raise)
        kmxt::FireIrq(static_cast<unsigned>(irq));
}

void AudioModel::TickEvery(uint64_t period_us) {
    period_us_ = period_us;
    next_tick_us_ = kmxt::VirtualTimeUs() + period_us;
    kmxt::OnVirtualTick([this](uint64_t now) {
        // Catches up when the clock jumps: with a period of 1000 and a start at 0, a call at 3500
        // ticks three times and leaves the next tick at 4000. A period of 0 stops the ticking.
        while (period_us_ && now >= next_tick_us_) {
            next_tick_us_ += period_us_;
            Tick();
        }
    });
}
