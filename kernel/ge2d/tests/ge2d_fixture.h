// Fixture of the kmx_ge2d tests: the device-tree node, the register window
// with the engine model behind it, the power word, surfaces in media memory
// and small helpers for jobs and records.
#ifndef GE2D_FIXTURE_H
#define GE2D_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ge2d_model.h"
#include "kmx_test.h"

// The driver's own headers, for its records and a few of its functions.
extern "C" {
#include "ge2d_module.h"
}

namespace ge2dt {

constexpr uint64_t kRegPhys = 0xFF940000u;
constexpr uint32_t kRegSize = 0x400;
constexpr uint64_t kPowerBankPhys = 0xFE000100u;
constexpr uint32_t kPowerOffset = 0x0C;
constexpr unsigned kIrq = 57;

constexpr int kErrInvalid = static_cast<int>(0xA00A8041u);
constexpr int kErrNoBuf = static_cast<int>(0xA00A8049u);
constexpr int kErrRange = static_cast<int>(0xA00A803Fu);
constexpr int kErrState = static_cast<int>(0xA00A804Au);
constexpr int kErrBusy = static_cast<int>(0xA00A800Cu);
constexpr int kErrNotSupp = static_cast<int>(0xA00A8046u);

// A surface in media memory: the record the driver gets and its pixels.
struct Surface {
    ge2d_surface rec{};
    std::vector<uint8_t *> planes;
    uint32_t stride_bytes[3] = {0, 0, 0};
    uint8_t *At(uint32_t x, uint32_t y, uint32_t bpp, int plane = 0) const {
        return planes[plane] + y * stride_bytes[plane] + x * bpp;
    }
};

ge2d_rect Rect(int x, int y, uint32_t w, uint32_t h);

class Ge2dTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads kmx_ge2d (parameters set before) and opens "ge2d".
    void Load();
    void Unload();
    long Io(unsigned cmd, void *arg = nullptr);
    uint64_t Begin();
    static ge2d_quick_fill_arg FillRecord(uint64_t h, const Surface &d, ge2d_rect r, uint32_t color);
    static ge2d_blend_arg BlendRecord(uint64_t h, uint32_t alpha, uint32_t type, const Surface &s1,
                                      ge2d_rect r1, const Surface &s2, ge2d_rect r2, const Surface &d,
                                      ge2d_rect rd);
    long EndBlock(uint64_t handle);

    // Packed formats: stride in pixels; semi-planar (26, 28, 29): bytes.
    Surface NewSurface(uint32_t fmt, uint32_t w, uint32_t h, uint32_t stride = 0);
    void FreeSurfaces();
    uint32_t MemAlloc(uint32_t size, uint8_t **virt);

    kmxt::RegBank &Regs() { return *regs_; }
    uint16_t PowerWord() const;

    Ge2dModel model_;
    kmxt::RegBank *regs_ = nullptr;
    kmxt::RegBank *power_ = nullptr;
    int fd_ = -1;
    bool loaded_ = false;
    std::vector<std::pair<uint32_t, void *>> areas_;
};

}  // namespace ge2dt

#endif
