// Register-level model of the audio block's DDR FIFOs behind the harness's
// register banks: the seven register windows as banks; an enabled FIFO with
// start, finish and interrupt count moves its current DMA address by
// count x 8 bytes per period tick, wraps after the finish word and raises
// its interrupt. A capture FIFO writes the bytes of a test source into the
// ring it passes; a playback FIFO keeps the bytes it read. With the wire on,
// what the playback FIFO feeding an enabled TDM output 0 sends is what the
// capture FIFO reading an enabled TDM input 0, or the enabled TDM loopback
// input, receives (silence while the wire is empty).
// The PDM coefficient RAM: writing +0x24 resets its index, +0x28 stores
// writes in order and gives them back to reads in the same order; a fault
// switch corrupts one stored word. The effect block's two coefficient RAMs:
// a data write after an address written | 3 stores, a data read after an
// address written | 1 gives the word back.
#ifndef AUD_MODEL_H
#define AUD_MODEL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "kmx_test.h"

class AudioModel {
public:
    AudioModel();
    ~AudioModel();

    // The interrupt a FIFO raises (also told to the driver's registry).
    void SetIrq(int direction, unsigned fifo, int irq);
    // One period: every running FIFO moves, then the interrupts fire.
    void Tick();
    // Ticks a period every period_us of harness time (kmxt::VirtualTimeHere).
    void TickEvery(uint64_t period_us);
    // Capture samples, byte by byte: byte n of the stream since enable.
    void SetSource(std::function<uint8_t(uint64_t n)> source) { source_ = std::move(source); }
    void SetWire(bool on) { wire_on_ = on; }
    // Bytes the playback FIFO of a slot read since the last clear.
    void ClearPlayed() {
        for (auto &p : played_)
            p.clear();
    }
    const std::vector<uint8_t> &Played(unsigned fifo) const { return played_[fifo]; }
    // Fault switch: the two STATUS2 selections never read alike.
    void SetStopNeverSettles(bool on) { never_settles_ = on; }
    // Frames the FIFO count reads hold (capture STATUS1 bits 8-19).
    void SetFifoCount(uint32_t count) { fifo_count_ = count; }

    // Fault switch: word n of the PDM coefficient RAM reads back wrong (-1: none).
    void SetPdmCoeffFault(int word) { pdm_fault_ = word; }
    const std::vector<uint32_t> &PdmCoeffRam() const { return pdm_ram_; }
    // Word of an effect coefficient RAM (bank 0 or 1); 0 when never written.
    uint32_t AedRam(unsigned bank, uint32_t word) const;
    kmxt::RegBank &Bank(uint32_t phys);
    uint32_t Reg(uint32_t phys);
    void SetReg(uint32_t phys, uint32_t value);
    unsigned Ticks() const { return ticks_; }

private:
    struct Fifo {
        int direction;
        unsigned index;
        uint32_t base;
        int irq = -1;
        uint64_t bytes = 0;  // moved since enable
    };
    void Move(Fifo &f);

    std::vector<Fifo> fifos_;
    bool WireOut(const Fifo &f);
    bool WireIn(const Fifo &f);

    std::function<uint8_t(uint64_t)> source_;
    kmxt::RegBank *last_ = nullptr;  // the bank of the last access
    bool wire_on_ = false;
    std::deque<uint8_t> wire_;
    std::vector<uint8_t> played_[5];
    bool never_settles_ = false;
    std::vector<uint32_t> pdm_ram_;
    size_t pdm_index_ = 0;
    int pdm_fault_ = -1;
    std::vector<uint32_t> aed_ram_[2];
    uint32_t aed_addr_[2] = {0, 0};
    uint32_t fifo_count_ = 0;
    uint64_t next_tick_us_ = 0;
    uint64_t period_us_ = 0;
    unsigned ticks_ = 0;
};

#endif
