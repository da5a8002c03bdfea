// A register-level model of the parts of the ISP that move data: the APB DMA
// that replays a register write list into the bank, the write interfaces
// that store a frame into memory at each frame end, and the scalers'
// coefficient ports, which keep the data words after each control word.
#ifndef ISP_MODEL_H
#define ISP_MODEL_H

#include <cstdint>
#include <map>
#include <vector>

#include "kmx_test.h"

class IspModel {
public:
    static constexpr uint32_t kDmaCmd = 0x10404, kDmaStatus = 0x10408, kDmaAddr = 0x104C4, kDmaLen = 0x104CC;
    static constexpr uint32_t kTrigger = 0x094, kMifEnable = 0x010;

    explicit IspModel(kmxt::RegBank &regs) : regs_(regs) {
        regs_.OnWrite(kDmaCmd, [this](uint32_t, uint32_t, uint32_t v) {
            if (v & 0x80000000u)
                armed_ = true;
            return v;
        });
        regs_.OnWrite(kTrigger, [this](uint32_t, uint32_t, uint32_t v) {
            if (armed_ && (v & 1)) {
                armed_ = false;
                Transfer();
            }
            return v;
        });
        // Done is cleared by writing it back.
        regs_.OnWrite(kDmaStatus, [](uint32_t, uint32_t old, uint32_t v) { return old & ~v; });
        for (uint32_t n = 0; n < 3; n++)
            for (uint32_t k = 0; k < 2; k++)
                for (uint32_t w = 0; w < 2; w++)
                    regs_.OnWrite(PortReg(n, k) + 4 * w, [this](uint32_t o, uint32_t, uint32_t v) {
                        Port(o, v);
                        return v;
                    });
    }

    // A scaler's luma (0) or chroma (1) coefficient port: control, then data.
    static constexpr uint32_t PortReg(uint32_t scaler, uint32_t chroma) {
        return 0x8240 + 0x400 * scaler + 8 * chroma;
    }
    struct CoefPort {
        uint32_t target = 0;                             // bits 0-12 of the last control word
        std::map<uint32_t, std::vector<uint32_t>> data;  // by target
    };
    CoefPort ports[3][2];

    // Never set done: a transfer that does not finish.
    bool dma_fault = false;
    unsigned transfers = 0;
    uint32_t last_entries = 0;
    // Frames a write interface was told to store outside any pool block.
    unsigned outside_writes = 0;

    static uint8_t Pattern(uint32_t frame, uint32_t i) {
        return static_cast<uint8_t>(frame * 37u + i * 11u + (i >> 9));
    }

    // The frame that ends: every enabled write interface stores it.
    void WriteFrame(uint32_t frame) {
        const uint32_t enables = regs_.Peek(kMifEnable);
        for (uint32_t n = 0; n < 3; n++) {
            if (!(enables >> (8 + n) & 1))
                continue;
            const uint32_t w = 0xC400 + 0x100 * n;
            const uint32_t base = regs_.Peek(w + 0x40) << 4;
            const uint32_t size = regs_.Peek(w + 0x4C) << 4;
            uint8_t *mem = kmxt::BlockMem(base, size ? size : 1);
            if (!mem) {
                outside_writes++;
                continue;
            }
            for (uint32_t i = 0; i < size; i++)
                mem[i] = Pattern(frame, i);
        }
    }

    // True when [phys, phys + len) holds the pattern of that frame.
    static bool Holds(uint32_t phys, uint32_t len, uint32_t frame) {
        const uint8_t *mem = kmxt::BlockMem(phys, len);
        if (!mem)
            return false;
        for (uint32_t i = 0; i < len; i++)
            if (mem[i] != Pattern(frame, i))
                return false;
        return true;
    }

private:
    void Transfer() {
        const uint32_t n = ((regs_.Peek(kDmaLen) & 0x3FFFFFFFu) + 1) / 2;
        const uint32_t addr = regs_.Peek(kDmaAddr);
        transfers++;
        last_entries = n;
        auto *list = static_cast<const uint32_t *>(kmxt::DeviceMem(addr, 8 * n));
        if (!list)
            return;
        for (uint32_t i = 0; i < n; i++) {
            const uint64_t reg = list[2 * i + 1];
            if (reg >= regs_.Phys() && reg + 4 <= regs_.Phys() + regs_.Size()) {
                const uint32_t o = static_cast<uint32_t>(reg - regs_.Phys());
                regs_.Poke(o, list[2 * i]);
                Port(o, list[2 * i]);
            }
        }
        if (!dma_fault)
            regs_.Poke(kDmaStatus, regs_.Peek(kDmaStatus) | 1);
    }

    // A control word starts a new run for its target; data words join it.
    void Port(uint32_t o, uint32_t v) {
        for (uint32_t n = 0; n < 3; n++)
            for (uint32_t k = 0; k < 2; k++) {
                CoefPort &p = ports[n][k];
                if (o == PortReg(n, k)) {
                    p.target = v & 0x1FFF;
                    p.data[p.target].clear();
                } else if (o == PortReg(n, k) + 4) {
                    p.data[p.target].push_back(v);
                }
            }
    }

    kmxt::RegBank &regs_;
    bool armed_ = false;
};

#endif
