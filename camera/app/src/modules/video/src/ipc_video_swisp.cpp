// ToF software ISP engine: calibration load, register scripts, temperatures,
// sensor modes and exposure control. Register access goes through the
// callbacks the depth path installs; the engine itself does no I/O.
#include "ipc_video_swisp.h"

#include <algorithm>
#include <cstring>

#include "ipc_video_swisp_engine.h"
#include "ipc_video_tofcal.h"

namespace ipc::swisp {

namespace {

// Reports success without touching a bus, so with no write callback installed a script still runs
// to its end and returns 0.
int default_write(uint8_t, uint8_t, uint8_t) {
    return 0;
}
// Answers 255 with success, so with no read callback installed the chip id becomes 255 and the
// exposure bytes go out unchanged.
int default_read(uint8_t, uint8_t, uint8_t *value) {
    if (value)
        *value = 255;
    return 0;
}
void default_delay(uint32_t) {}

// The sensor chip that takes the mode and toggle writes.
constexpr uint8_t kModeDevice = 0x3C;
constexpr uint8_t kChipClampsE0 = 18;  // driver chip that cannot take 0xE0-0xE3

}  // namespace

const sw_isp_callbacks_t kDefaultCallbacks = {default_write, default_read, default_delay};

Engine::Engine() : cb(kDefaultCallbacks) {}

namespace {
// Built before main, like the rest of the process's statics; its containers
// free the planes and the scripts' pairs at exit.
Engine g_engine;
}  // namespace

Engine &engine() {
    return g_engine;
}

// The bytes are register and value pairs, and register 0 is not written: its value goes to the
// delay callback. The pairs 0, 5, 0x10, 1 delay by 5 and then write 1 to register 0x10. The first
// failed write ends the script with that code, and the writes before it stay in effect. An empty
// slot returns 0, and an odd last byte is ignored.
int Engine::run(int slot) const {
    const Slot &s = slots[slot];
    for (std::size_t i = 0; i + 1 < s.pairs.size(); i += 2) {
        uint8_t reg = s.pairs[i], value = s.pairs[i + 1];
        if (reg == 0) {
            cb.delay(value);
            continue;
        }
        int rc = cb.write(s.addr, reg, value);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The callback's return code is not passed on: a read that fails without storing a value gives 0.
uint8_t Engine::read_driver(uint8_t reg) const {
    uint8_t v = 0;
    cb.read(driver_addr, reg, &v);
    return v;
}

// ---- Automatic exposure ----------------------------------------------------

int32_t AeWindow::level_of(const int *hist) const {
    // About the number of sampled pixels, times the wanted fraction. A 100 x 100 window with step
    // 2 has 10000 / 4 = 2500 samples, so a fraction of 0.1 needs 250 of them.
    double need = double((x1 - x0 + 1) * (y1 - y0 + 1) / (step * step)) * fraction;
    int32_t level = 8;
    double sum = 0;
    // Counts down from the brightest bin until enough samples are gathered, and takes the middle
    // of that bin: bin 200 gives 200 * 16 + 8 = 3208. If the count is never reached the level
    // stays 8, so the level is above zero and propose can divide by it.
    for (int bin = 255; bin >= 0; bin--) {
        sum += hist[bin];
        if (sum >= need) {
            level = bin * 16 + 8;
            break;
        }
    }
    return std::min(level, 4095);
}

namespace {

// Values outside the 12-bit range land in the end bins rather than beside
// the histogram.
int bin_of(int v) {
    return std::clamp(v / 16, 0, 255);
}

}  // namespace

// Both window corners are included, and the samples lie step pixels apart in each direction,
// starting at (x0, y0).
int32_t AeWindow::level(const int16_t *map) const {
    int hist[256] = {};
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step)
            hist[bin_of(map[y * kW + x])]++;
    return level_of(hist);
}

// Scales the exposure by target over level: target 1000 at level 2000 turns 400 into 200. A ratio
// from 0.9 to 1.1 counts as 1, so small changes in the scene do not move the exposure back and
// forth. A target of 0 also keeps the current time, and the limits apply even then.
uint32_t AeWindow::propose(uint32_t current, int32_t lvl, uint32_t minimum, uint32_t maximum) const {
    double r = double(target) / double(lvl);
    if (r == 0 || (r >= 0.9 && r <= 1.1))
        r = 1;
    double t = double(current) * r;
    if (t < minimum)
        return minimum;
    if (t > maximum)
        return maximum;
    return uint32_t(t);
}

uint32_t AeWindow::estimate(const int16_t *map, uint32_t current, uint32_t minimum, uint32_t maximum) const {
    return propose(current, level(map), minimum, maximum);
}

// Each map gets its own level and the two are added, capped at 4095, before one proposal is made
// from the sum.
uint32_t AeWindow::estimate2(const int16_t *m1, const int16_t *m2, uint32_t current, uint32_t minimum,
                             uint32_t maximum) const {
    return propose(current, std::min(level(m1) + level(m2), 4095), minimum, maximum);
}

uint32_t AeWindow::estimate3(const uint16_t *a, const uint16_t *b, const uint16_t *c, uint32_t current,
                             uint32_t minimum, uint32_t maximum) const {
    int h1[256] = {}, h2[256] = {};
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step) {
            // The first histogram takes half of b + c - 2a, floored at 0, and the second takes a
            // itself. With a = 100, b = 300 and c = 500 that is 600 / 2 = 300, bin 18, and 100,
            // bin 6.
            int i = y * kW + x;
            h1[bin_of(std::max(int(b[i]) + int(c[i]) - 2 * int(a[i]), 0) / 2)]++;
            h2[bin_of(a[i])]++;
        }
    return propose(current, std::min(level_of(h1) + level_of(h2), 4095), minimum, maximum);
}

}  // namespace ipc::swisp

using ipc::swisp::Engine;
using ipc::swisp::engine;

// ---- Calibration load ------------------------------------------------------

namespace {

// Slot order over the two script tables: (table, entry).
const int kSlotSource[SW_ISP_SLOTS][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 2}, {2, 1}, {2, 3}, {2, 4}, {2, 5}};

// Corners are inclusive, so x1 may be at most kW - 1 and a window of a single pixel passes. The
// loops over the windows index the picture without further checks and depend on this.
bool window_ok(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return x0 >= 0 && y0 >= 0 && x0 <= x1 && x1 < ipc::swisp::kW && y0 <= y1 && y1 < ipc::swisp::kH;
}

}  // namespace

// The callbacks are installed before the image is checked, so they stay in place after a failed
// load, while the tables, scripts and limits keep their former values.
extern "C" int sw_isp_load_calib(sw_isp_write_fn write, sw_isp_read_fn read, sw_isp_delay_fn delay,
                                 const uint8_t *image, size_t len) {
    Engine &e = engine();
    e.cb.write = write ? write : ipc::swisp::kDefaultCallbacks.write;
    e.cb.read = read ? read : ipc::swisp::kDefaultCallbacks.read;
    e.cb.delay = delay ? delay : ipc::swisp::kDefaultCallbacks.delay;

    ipc::tofcal::Loader loader;
    if (loader.load(image, len) != ipc::tofcal::Result::Ok)
        return -1;
    // exposure_bound keeps the calibration's limit, so that max_exposure can be lowered and later
    // raised again, but not beyond it.
    e.max_exposure = e.exposure_bound = loader.max_integration();
    loader.params_record(e.params);
    // sw_isp_get_depth clamps to these limits before it shifts right by 2, so an output limit is
    // ten times the calibration's number: 50 becomes 2000 here and 500 in the depth map.
    e.depth_low = uint16_t(loader.limit(0) * 40);
    e.depth_high = uint16_t(loader.limit(1) * 40);
    for (int s = 0; s < SW_ISP_SLOTS; s++) {
        const ipc::tofcal::ScriptEntry *src =
            loader.script(kSlotSource[s][0], std::size_t(kSlotSource[s][1]));
        // The shift drops the lowest bit and leaves the 7-bit bus address: 0x7A becomes 0x3D. A
        // script that is not found gives an empty slot, which runs as a success.
        e.slots[s].addr = src ? uint8_t(src->address >> 1) : 0;
        e.slots[s].pairs = src ? src->pairs : std::vector<uint8_t>();
    }
    // Exposure writes and driver register reads use the addresses of the first two scripts.
    e.sensor_addr = e.slots[0].addr;
    e.driver_addr = e.slots[1].addr;

    // A smaller calibration than the picture leaves the rest of each plane 0.
    ipc::swisp::Lut &lut = e.lut();
    std::memset(&lut, 0, sizeof lut);
    const ipc::tofcal::CoeffParse *p = loader.parser();
    p->decode_planes012(lut.planes[0], lut.planes[1], lut.planes[2]);
    p->decode_planes345(lut.planes[3], lut.planes[4], lut.planes[5]);
    p->decode_plane6(lut.planes[6]);
    p->decode_plane7(lut.planes[7]);
    p->decode_plane8(lut.plane8);
    p->decode_scalars(lut.k, lut.m);
    std::memcpy(e.header, loader.header(), sizeof e.header);

    // Has to follow the slot loop, since the read goes to driver_addr.
    e.chip_id = e.read_driver(0);
    return 0;
}

// ---- Scripts, temperatures, modes ------------------------------------------

extern "C" int sw_isp_sensor_init(void) {
    return engine().run(0);
}
extern "C" int sw_isp_driver_init(void) {
    return engine().run(1);
}
extern "C" int sw_isp_sensor_start(void) {
    return engine().run(2);
}
extern "C" int sw_isp_driver_start(void) {
    return engine().run(3);
}
extern "C" int sw_isp_sensor_stop(void) {
    return engine().run(4);
}
extern "C" int sw_isp_driver_stop(void) {
    return engine().run(5);
}
extern "C" int sw_isp_slave_mode(void) {
    return engine().run(6);
}
extern "C" int sw_isp_extra_script(void) {
    return engine().run(7);
}

// Register 8 less 43, so a raw 68 is 25. The result is also kept in the engine, where
// sw_isp_get_depth takes it for its compensation; calling this is what refreshes it.
extern "C" uint8_t sw_isp_get_temp_a(void) {
    Engine &e = engine();
    e.temp_a = uint8_t(e.read_driver(8) - 43);
    return uint8_t(e.temp_a);
}

extern "C" uint8_t sw_isp_get_temp_b(void) {
    Engine &e = engine();
    e.temp_b = uint8_t(e.read_driver(9) - 43);
    return uint8_t(e.temp_b);
}

// Each row holds the values for registers 0xA5 and 0x45, in that order; mode 2 writes 128 and then
// 10. The second write is skipped when the first fails.
extern "C" int sw_isp_set_mode(int mode) {
    static const uint8_t kValues[4][2] = {{128, 8}, {0, 8}, {128, 10}, {128, 11}};
    if (mode < 0 || mode > 3)
        return -1;
    const sw_isp_callbacks_t &cb = engine().cb;
    int rc = cb.write(ipc::swisp::kModeDevice, 0xA5, kValues[mode][0]);
    if (rc == 0)
        rc = cb.write(ipc::swisp::kModeDevice, 0x45, kValues[mode][1]);
    return rc;
}

extern "C" int sw_isp_set_toggle(int on) {
    if (on != 0 && on != 1)
        return -1;
    return engine().cb.write(ipc::swisp::kModeDevice, 0x54, on ? 0x70 : 0x77);
}

// ---- Exposure --------------------------------------------------------------

extern "C" int sw_isp_set_exposure(uint32_t t) {
    Engine &e = engine();
    // The range is tested before the comparison with the current time, so a time already set is
    // refused once the maximum has been lowered below it.
    if (t > e.max_exposure || t < e.min_exposure)
        return -1;
    if (t == e.exposure)
        return 0;
    // The time goes out as 20 bits, high part first: 0x12345 puts 0x01, 0x23 and 0x45 in registers
    // 0x2D, 0x2E and 0x2F.
    uint8_t bytes[3] = {uint8_t((t >> 16) & 0xF), uint8_t(t >> 8), uint8_t(t)};
    for (int i = 0; i < 3; i++) {
        uint8_t v = bytes[i];
        if (i > 0 && e.chip_id == ipc::swisp::kChipClampsE0 && v >= 0xE0 && v <= 0xE3)
            v = 0xDF;
        // A failed write is reported and the time not taken as set, so that
        // the caller's retry writes all three again.
        int rc = e.cb.write(e.sensor_addr, uint8_t(0x2D + i), v);
        if (rc != 0)
            return rc;
    }
    e.exposure = t;
    return 0;
}

// Only later calls see the new limit; the exposure in effect is not rewritten.
extern "C" int sw_isp_set_max_exposure(uint32_t value) {
    Engine &e = engine();
    if (value > e.exposure_bound)
        return -1;
    e.max_exposure = value;
    return 0;
}

extern "C" uint32_t sw_isp_get_max_exposure(void) {
    return engine().max_exposure;
}

// Works on the intensity picture left by the last sw_isp_process_3 or sw_isp_process_6, and only
// proposes: the caller passes the result to sw_isp_set_exposure.
extern "C" uint32_t sw_isp_calc_exposure(void) {
    Engine &e = engine();
    return e.ae.estimate(e.intensity.data(), e.exposure, e.min_exposure, e.max_exposure);
}

// ---- Windows ---------------------------------------------------------------

extern "C" int sw_isp_set_ae_window(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!window_ok(x0, y0, x1, y1))
        return -1;
    ipc::swisp::AeWindow &w = engine().ae;
    w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
    return 0;
}

extern "C" void sw_isp_get_ae_window(sw_isp_window_t *out) {
    if (!out)
        return;
    const ipc::swisp::AeWindow &w = engine().ae;
    *out = {w.x0, w.y0, w.x1, w.y1};
}

// sw_isp_get_depth visits only this rectangle and leaves the depth and flags outside it untouched.
extern "C" int sw_isp_set_roi(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!window_ok(x0, y0, x1, y1))
        return -1;
    Engine &e = engine();
    e.roi_x0 = x0, e.roi_y0 = y0, e.roi_x1 = x1, e.roi_y1 = y1;
    return 0;
}

// ---- Getters ---------------------------------------------------------------

extern "C" void sw_isp_get_calib_params(uint8_t out[SW_ISP_PARAMS_SIZE]) {
    std::memcpy(out, engine().params, SW_ISP_PARAMS_SIZE);
}

// Gathers separate header fields into one run of 40 bytes without gaps, out[0] to out[39]; the
// last two are constants.
extern "C" void sw_isp_get_info(uint8_t out[SW_ISP_INFO_SIZE]) {
    const uint8_t *h = engine().header;
    std::memcpy(out + 0, h + 0, 9);
    std::memcpy(out + 9, h + 22, 2);
    std::memcpy(out + 11, h + 24, 2);
    std::memcpy(out + 13, h + 26, 20);
    std::memcpy(out + 33, h + 46, 2);
    out[35] = h[48];
    std::memcpy(out + 36, h + 64, 2);
    out[38] = 1;
    out[39] = 4;
}

// The ToF path steps from this pointer through the later planes to k and m, so the order of the
// members in Lut is part of the contract. The memory stays the engine's, and the next load
// overwrites it.
extern "C" const int16_t *sw_isp_get_lut(void) {
    return engine().lut().planes[0];
}

// A slot out of range falls back to slot 0. The view points into the slot's own vector, so it
// holds only until the next calibration load.
extern "C" const sw_isp_script_t *sw_isp_get_script(int slot) {
    if (slot < 1 || slot >= SW_ISP_SLOTS)
        slot = 0;
    ipc::swisp::Slot &s = engine().slots[slot];
    s.view = {s.addr, uint8_t(s.pairs.size() / 2), s.pairs.empty() ? nullptr : s.pairs.data()};
    return &s.view;
}
