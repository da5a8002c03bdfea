// kmx_audio's runtime on the kernel harness: the register windows modelled,
// the module-wide set-up done, and a test interface behind every interface
// kind that programs its DDR FIFO as a period-based stream.
#ifndef AUD_FIXTURE_H
#define AUD_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aud_model.h"
#include "kmx_test.h"

extern "C" {
#include "aud_fmt.h"
#include "aud_intf.h"
#include "aud_irq.h"
#include "aud_os.h"
#include "aud_reg.h"
#include "aud_runtime.h"
#include "ddr_fifo.h"
}

// Interrupt numbers of FIFOs a and b.
constexpr int kToddrAIrq = 40;
constexpr int kToddrBIrq = 41;
constexpr int kFrddrAIrq = 50;
constexpr int kFrddrBIrq = 51;

// What the test interface saw, in order ("startup", "mute 0 1", ...).
std::vector<std::string> &IntfCalls();
// Result of the test interface's startup slot (none when unset).
void SetIntfStartup(bool present, int result = 0);

struct StreamConfig {
    uint32_t channels = 2;
    uint32_t rate = 8000;
    uint32_t period_size = 256;
    uint32_t period_count = 4;
    uint32_t bits = 16;
    uint32_t start_threshold = 0;
};

class AudioDrvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The PCM layer's open: register, configure, open, parameters, prepare.
    // Null when a step failed (what it returned in *err).
    cvx_runtime *OpenStream(uint32_t device, uint32_t flags, const StreamConfig &cfg = {},
                            int *err = nullptr);
    // Stop, close and unregister.
    void CloseStream(cvx_runtime *rt);
    static cvx_hw_params Params(const StreamConfig &cfg);

    std::unique_ptr<AudioModel> model_;
    std::vector<cvx_runtime *> open_;
};

#endif
