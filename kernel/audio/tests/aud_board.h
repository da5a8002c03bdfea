// kmx_audio loaded on the kernel harness from a board description: the node
// "/kmx_audio" with its swap property, PA GPIOs and FIFO interrupts; the
// FIFO model ticking one period per period time on the harness clock of the
// test thread, and a buffer at a 32-bit user address for the rw records.
#ifndef AUD_BOARD_H
#define AUD_BOARD_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "aud_model.h"
#include "kmx_test.h"

extern "C" {
#include "aud_ioctl.h"
#include "aud_runtime.h"
}

constexpr const char *kAudioNode = "kmx_audio";
constexpr int kBoardToddrA = 40, kBoardToddrB = 41, kBoardFrddrA = 50, kBoardFrddrB = 51;

struct BoardSpec {
    bool swap_prop = true;
    uint32_t swap = 0;
    bool gpios = true;
    const char *missing_irq = nullptr;  // one interrupt name left out
};

// The board's node, with what the description names.
void AddAudioBoard(const BoardSpec &b);

struct PcmCfg {
    uint32_t device = 0;
    uint32_t flags = 0;
    uint32_t channels = 2;
    uint32_t rate = 48000;
    uint32_t period_size = 256;
    uint32_t period_count = 4;
    uint32_t format = 0;  // 16-bit
    uint32_t start_threshold = 0;
};

class AudioBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the module on a board (SetUp uses the default board) and opens
    // both devices; the model ticks every period_us.
    void Boot(const BoardSpec &b = {}, uint64_t period_us = 5333);
    void Shutdown();

    // The open record as sent and returned; the result.
    long PcmOpen(int fd, const PcmCfg &c, uint32_t *handle, audio_pcm_open_arg *out = nullptr);
    long PcmClose(int fd, uint32_t handle);
    // count bytes from or to the user buffer at offset off.
    long Rw(int fd, uint32_t handle, uint32_t count, size_t off = 0);
    long RwAt(int fd, uint32_t handle, uint32_t addr, uint32_t count);
    uint32_t UserAddr(size_t off = 0) const;
    uint8_t *User() const { return static_cast<uint8_t *>(user_); }
    // Lets the harness clock run for ms (the model plays and captures).
    static void Run(unsigned ms);

    std::unique_ptr<AudioModel> model_;
    int in_fd_ = -1, out_fd_ = -1;
    bool booted_ = false;
    void *user_ = nullptr;
    static constexpr size_t kUserBytes = 1 << 20;
};

#endif
