// Register-level model of the 2D engine for the kmx_ge2d tests. It watches
// the command-loop start (register 129) and, in direct mode, the command
// register (163); it runs the programmed frames on a register file of its
// own and executes each command on the surfaces in memory: fill, copy with
// nearest-neighbour scaling, mirroring and transposition, colour matrices,
// source-2 blending and the semi-planar YUV layouts. At the end of a job it
// raises the engine's interrupt from its own thread.
#ifndef GE2D_MODEL_H
#define GE2D_MODEL_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kmx_test.h"

namespace ge2dt {

using RegFile = std::array<uint32_t, 256>;

class Ge2dModel {
public:
    ~Ge2dModel() { Detach(); }

    void Attach(kmxt::RegBank &bank, unsigned irq);
    void Detach();

    // Held starts wait until Release; a soft reset drops them.
    void Hold(bool hold);
    void Release();

    // Waits (bounded) until n interrupts were raised in total.
    bool WaitInterrupts(int n);
    int Interrupts();
    int Commands();
    int Resets();
    int Pending();
    // Register file at the last command, and every frame the loop ran.
    RegFile LastCommand();
    std::vector<std::vector<uint32_t>> Frames();

private:
    struct Request {
        bool ring;
        uint32_t len16, count;
        uint64_t addr;
        RegFile regs;
    };
    void Loop();
    void Run(const Request &r);
    void Execute(const RegFile &regs);

    kmxt::RegBank *bank_ = nullptr;
    unsigned irq_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> queue_;
    bool hold_ = false, stop_ = false, busy_ = false;
    int interrupts_ = 0, commands_ = 0, resets_ = 0;
    RegFile last_{};
    std::vector<std::vector<uint32_t>> frames_;
    std::thread thread_;
};

}  // namespace ge2dt

#endif
