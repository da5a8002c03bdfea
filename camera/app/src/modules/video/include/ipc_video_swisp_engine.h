// The ToF engine's object, for the engine's own files, its tests and tools.
// The C interface in ipc_video_swisp.h is what the camera uses.
#pragma once

#include "ipc_video_swisp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ipc::swisp {

constexpr int kW = SW_ISP_WIDTH, kH = SW_ISP_HEIGHT, kN = SW_ISP_PIXELS;
constexpr std::size_t kHeaderSize = 211;

// Automatic-exposure window and the estimates made over it.
struct AeWindow {
    int32_t width = kW, height = kH;
    int32_t x0 = 0, y0 = 0, x1 = kW - 1, y1 = kH - 1;
    int32_t step = 4;
    int32_t target = 1800;
    double fraction = 0.01;

    // Brightest level reached by the top fraction of the sampled map.
    int32_t level(const int16_t *map) const;
    // The proposal for integration time `current` from a level.
    uint32_t propose(uint32_t current, int32_t level, uint32_t minimum, uint32_t maximum) const;
    uint32_t estimate(const int16_t *map, uint32_t current, uint32_t minimum, uint32_t maximum) const;
    // Two maps: the sum of both levels. Three maps: the level of
    // max(b + c - 2a, 0) / 2 plus that of a.
    uint32_t estimate2(const int16_t *m1, const int16_t *m2, uint32_t current, uint32_t minimum,
                       uint32_t maximum) const;
    uint32_t estimate3(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint32_t current,
                       uint32_t minimum, uint32_t maximum) const;

private:
    int32_t level_of(const int *hist) const;
};

// Planes 0-7, plane 8 and the records K and M, laid out as the depth path
// reads them through sw_isp_get_lut.
struct Lut {
    int16_t planes[8][kN];
    int16_t plane8[kW];
    int32_t k[4];
    int32_t m[5];
};
static_assert(offsetof(Lut, planes[1]) == 153600, "planes 153600 bytes apart");
static_assert(offsetof(Lut, plane8) == 8 * 153600, "plane 8 follows plane 7");
static_assert(offsetof(Lut, k) == 8 * 153600 + 640, "K follows plane 8");
static_assert(offsetof(Lut, m) == 8 * 153600 + 640 + 16, "M follows K");

struct Slot {
    uint8_t addr = 0;  // 7-bit
    std::vector<uint8_t> pairs;
    sw_isp_script_t view{};  // what sw_isp_get_script hands out, refreshed there
};

// The software depth pipeline's work buffers.
struct Depth {
    std::vector<int32_t> r = std::vector<int32_t>(kN);       // ratio
    std::vector<int32_t> smooth = std::vector<int32_t>(kN);  // smoothed ratio
    std::vector<int32_t> d = std::vector<int32_t>(kN);       // depth before the limits

    // The ratio from two arrays over the processing region.
    void ratio2(const uint16_t *u, const uint16_t *v, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
};

struct Engine {
    // Exposure.
    uint32_t exposure = 5000, max_exposure = 10000, exposure_bound = 60000, min_exposure = 128;
    AeWindow ae;
    uint8_t header[kHeaderSize] = {};
    uint8_t params[SW_ISP_PARAMS_SIZE] = {};
    std::vector<Lut> lut_store = std::vector<Lut>(1);  // 1.2 MB, off the static area
    uint16_t depth_low = 0, depth_high = 0;
    int32_t temp_a = 0, temp_b = 0;
    int32_t sat_a = 3700, sat_bc = 3700, amp_limit = 3700, low_amp = 30;
    int32_t roi_x0 = 0, roi_y0 = 0, roi_x1 = kW - 1, roi_y1 = kH - 1;
    sw_isp_callbacks_t cb;
    uint8_t sensor_addr = 0, driver_addr = 0, chip_id = 0;
    Slot slots[SW_ISP_SLOTS];
    std::vector<int16_t> intensity = std::vector<int16_t>(kN);
    std::vector<int16_t> flags = std::vector<int16_t>(kN);
    Depth proc;

    Engine();
    Lut &lut() { return lut_store[0]; }
    int run(int slot) const;
    uint8_t read_driver(uint8_t reg) const;
};

// The one engine object; tests put it back to its defaults with
// engine() = Engine().
Engine &engine();
// The default callbacks and their table.
extern const sw_isp_callbacks_t kDefaultCallbacks;

}  // namespace ipc::swisp
