// A register-level model of the vision engine for the tests: when the driver
// starts a queue it records the task; Complete() walks the command lines the
// driver wrote to memory, applies them to a register image, runs the few
// operators the tests check by pixels (filter, threshold, ALU, histogram,
// NCC) and raises the interrupt.
#ifndef CVE_MODEL_H
#define CVE_MODEL_H

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "kmx_test.h"

struct CveLine {
    uint32_t value;
    uint32_t desc;
    uint32_t tag() const { return desc >> 22; }
    uint32_t reg() const { return ((desc >> 10) & 0xFFF) * 4; }
    uint32_t msb() const { return (desc >> 5) & 0x1F; }
    uint32_t lsb() const { return desc & 0x1F; }
};

// One command: its lines up to and including the end line.
struct CveCommand {
    std::vector<CveLine> lines;
    std::map<uint32_t, uint32_t> regs;  // register image after its lines
    uint32_t tag = 0;
    uint32_t Reg(uint32_t offset) const {
        auto it = regs.find(offset);
        return it == regs.end() ? 0 : it->second;
    }
};

struct CveTask {
    uint32_t phys = 0;
    uint32_t lines = 0;
    uint32_t cmds = 0;  // register 0x03C
    std::vector<CveCommand> commands;
};

class CveModel {
public:
    CveModel(kmxt::RegBank &regs, unsigned irq);

    // Started tasks not yet completed.
    size_t Pending();
    // Runs the oldest started task and raises the interrupt; false when none.
    bool Complete();
    // Completes tasks until none is pending (bounded); returns how many ran.
    int CompleteAll();
    // The next Complete() reports a hardware time-out instead.
    void FailNextWithTimeout() { timeout_next_ = true; }
    void SetCycles(uint32_t cycles) { cycles_ = cycles; }

    const std::vector<CveTask> &Done() const { return done_; }
    // Parses the task at phys without running it.
    static CveTask Parse(uint32_t phys, uint32_t lines);
    // Table written through the table port, by select value.
    std::vector<uint32_t> InputTable(uint32_t sel);
    void SetOutputTable(uint32_t sel, const std::vector<uint32_t> &t);

private:
    void Run(CveTask &task);
    void Execute(const CveCommand &c);

    kmxt::RegBank &regs_;
    unsigned irq_;
    std::recursive_mutex mu_;
    std::vector<CveTask> pending_;
    std::vector<CveTask> done_;
    std::map<uint32_t, std::vector<uint32_t>> in_tables_, out_tables_;
    uint32_t sel_ = 0, index_ = 0;
    bool timeout_next_ = false;
    uint32_t cycles_ = 6660;
};

#endif
