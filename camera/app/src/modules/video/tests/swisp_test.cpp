// ToF software ISP engine against recording register fakes and generated
// calibration images: scripts, the calibration load, exposure, the exposure
// estimate, windows, the information record, the plane layout, and the depth
// pipeline against an independent numpy reference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ipc_video_swisp.h"
#include "ipc_video_swisp_engine.h"
#include "tofcal_gen.h"

using ipc::swisp::engine;
using ipc::swisp::Engine;
using ipc::tofcal::Layout;
using ipc::tofcal::ScriptEntry;

namespace {

// ---- Recording register fakes ----------------------------------------------

struct Event {
    char kind;  // 'w' write, 'r' read, 'd' delay
    unsigned addr, reg, value;
    bool operator==(const Event &o) const {
        return kind == o.kind && addr == o.addr && reg == o.reg && value == o.value;
    }
};

std::ostream &operator<<(std::ostream &os, const Event &e) {
    return os << e.kind << "(" << e.addr << "," << e.reg << "," << e.value << ")";
}

std::vector<Event> g_events;
std::map<std::pair<unsigned, unsigned>, uint8_t> g_regs;  // (addr, reg) -> value
int g_fail_reg = -1, g_fail_rc = 0;

int fake_write(uint8_t addr, uint8_t reg, uint8_t value) {
    g_events.push_back({'w', addr, reg, value});
    return reg == g_fail_reg ? g_fail_rc : 0;
}

int fake_read(uint8_t addr, uint8_t reg, uint8_t *value) {
    g_events.push_back({'r', addr, reg, 0});
    auto it = g_regs.find({addr, reg});
    *value = it == g_regs.end() ? 0 : it->second;
    return 0;
}

void fake_delay(uint32_t v) {
    g_events.push_back({'d', 0, 0, v});
}

std::vector<Event> writes() {
    std::vector<Event> w;
    for (const Event &e : g_events)
        if (e.kind == 'w')
            w.push_back(e);
    return w;
}

// ---- Images ----------------------------------------------------------------

constexpr uint8_t kSensor8 = 0xE0, kDriver8 = 0x78;  // 8-bit forms in the tables
constexpr unsigned kSensor = 0x70, kDriver = 0x3C;

tofcalgen::Fields fields(Layout layout = Layout::Base, uint32_t seed = 3, int w = 320, int h = 240) {
    tofcalgen::Options o;
    o.layout = layout;
    o.seed = seed;
    o.w = w;
    o.h = h;
    o.max_exposure = 60000;
    return tofcalgen::random_fields(o);
}

struct Image {
    std::vector<uint8_t> bytes;
    tofcalgen::Decoded expect;
};

Image encode(const tofcalgen::Fields &f) {
    Image im;
    std::string err;
    EXPECT_TRUE(tofcalgen::encode(f, im.bytes, im.expect, err)) << err;
    return im;
}

class TofEngine : public ::testing::Test {
protected:
    void SetUp() override {
        engine() = Engine();
        g_events.clear();
        g_regs.clear();
        g_fail_reg = -1;
        g_fail_rc = 0;
    }
    int load(const Image &im, uint8_t chip = 18) {
        g_regs[{kDriver, 0}] = chip;
        std::vector<uint8_t> copy(im.bytes);  // exact size: ASan sees a read past the end
        int rc = sw_isp_load_calib(fake_write, fake_read, fake_delay, copy.data(), copy.size());
        g_events.clear();
        return rc;
    }
};

ScriptEntry entry(uint8_t addr, std::vector<uint8_t> pairs) {
    return ScriptEntry{addr, std::move(pairs)};
}

}  // namespace

// ---- Scripts ---------------------------------------------------------------

using TofEngineScript = TofEngine;

TEST_F(TofEngineScript, DelayPairsAndTheFirstFailingWrite) {
    tofcalgen::Fields f = fields();
    f.tables[0] = {entry(kSensor8, {0x10, 0x01, 0x00, 0x05, 0x11, 0x02}),
                   entry(kDriver8, {0x20, 0x01, 0x21, 0x02, 0x22, 0x03})};
    ASSERT_EQ(load(encode(f)), 0);

    EXPECT_EQ(sw_isp_sensor_init(), 0);
    EXPECT_EQ(g_events,
              (std::vector<Event>{{'w', kSensor, 0x10, 1}, {'d', 0, 0, 5}, {'w', kSensor, 0x11, 2}}));

    g_events.clear();
    g_fail_reg = 0x21;
    g_fail_rc = -7;
    EXPECT_EQ(sw_isp_driver_init(), -7);
    EXPECT_EQ(g_events, (std::vector<Event>{{'w', kDriver, 0x20, 1}, {'w', kDriver, 0x21, 2}}));
}

TEST_F(TofEngineScript, SlotsComeFromBothTablesInTheirOrder) {
    tofcalgen::Fields f = fields();
    // Each entry writes its own table and index into register 1.
    f.tables[0] = {entry(0xE0, {1, 0x10}), entry(0x78, {1, 0x11})};
    f.tables[1].clear();
    for (int i = 0; i < 6; i++)
        f.tables[1].push_back(entry(uint8_t(0x40 + 2 * i), {1, uint8_t(0x20 + i), 2, 9}));
    ASSERT_EQ(load(encode(f)), 0);

    struct Case {
        int (*run)();
        int slot;
        unsigned addr, tag;
    } cases[] = {{sw_isp_sensor_init, 0, 0x70, 0x10},  {sw_isp_driver_init, 1, 0x3C, 0x11},
                 {sw_isp_sensor_start, 2, 0x20, 0x20}, {sw_isp_driver_start, 3, 0x22, 0x22},
                 {sw_isp_sensor_stop, 4, 0x21, 0x21},  {sw_isp_driver_stop, 5, 0x23, 0x23},
                 {sw_isp_slave_mode, 6, 0x24, 0x24},   {sw_isp_extra_script, 7, 0x25, 0x25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        g_events.clear();
        EXPECT_EQ(c.run(), 0);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_events[0], (Event{'w', c.addr, 1, c.tag}));
        const sw_isp_script_t *s = sw_isp_get_script(c.slot);
        EXPECT_EQ(s->addr, c.addr);
        ASSERT_GE(s->count, 1);
        EXPECT_EQ(s->pairs[1], c.tag);
    }
    // Out-of-range slots name slot 0.
    for (int slot : {0, 8, -1, 100})
        EXPECT_EQ(sw_isp_get_script(slot), sw_isp_get_script(0)) << slot;
}

TEST_F(TofEngineScript, ShortTablesLeaveSlotsEmptyEvenAfterAFullLoad) {
    tofcalgen::Fields f = fields();
    f.tables[1].clear();
    for (int i = 0; i < 6; i++)
        f.tables[1].push_back(entry(0xE0, {uint8_t(0x30 + i), 1}));
    ASSERT_EQ(load(encode(f)), 0);
    ASSERT_EQ(sw_isp_get_script(7)->count, 1);

    f.tables[1].resize(3);  // entries 0-2: slots 2, 4 and 3
    ASSERT_EQ(load(encode(f)), 0);
    for (int slot : {2, 3, 4})
        EXPECT_EQ(sw_isp_get_script(slot)->count, 1) << slot;
    for (int slot : {5, 6, 7}) {
        EXPECT_EQ(sw_isp_get_script(slot)->count, 0) << slot;
        EXPECT_EQ(sw_isp_get_script(slot)->pairs, nullptr) << slot;
    }
    g_events.clear();
    EXPECT_EQ(sw_isp_driver_stop(), 0);
    EXPECT_EQ(sw_isp_slave_mode(), 0);
    EXPECT_EQ(sw_isp_extra_script(), 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(TofEngineScript, ModeAndToggleWrites) {
    struct Case {
        int (*fn)(int);
        int arg, rc;
        std::vector<Event> w;
    } cases[] = {
        {sw_isp_set_mode, 0, 0, {{'w', 0x3C, 0xA5, 128}, {'w', 0x3C, 0x45, 8}}},
        {sw_isp_set_mode, 1, 0, {{'w', 0x3C, 0xA5, 0}, {'w', 0x3C, 0x45, 8}}},
        {sw_isp_set_mode, 2, 0, {{'w', 0x3C, 0xA5, 128}, {'w', 0x3C, 0x45, 10}}},
        {sw_isp_set_mode, 3, 0, {{'w', 0x3C, 0xA5, 128}, {'w', 0x3C, 0x45, 11}}},
        {sw_isp_set_mode, 4, -1, {}},
        {sw_isp_set_mode, -1, -1, {}},
        {sw_isp_set_toggle, 0, 0, {{'w', 0x3C, 0x54, 0x77}}},
        {sw_isp_set_toggle, 1, 0, {{'w', 0x3C, 0x54, 0x70}}},
        {sw_isp_set_toggle, 2, -1, {}},
    };
    ASSERT_EQ(load(encode(fields())), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        g_events.clear();
        EXPECT_EQ(c.fn(c.arg), c.rc);
        EXPECT_EQ(writes(), c.w);
    }
}

TEST_F(TofEngine, DefaultsBeforeALoad) {
    // Default callbacks: reads answer 255, writes succeed, scripts are empty.
    EXPECT_EQ(sw_isp_get_temp_a(), 255 - 43);
    EXPECT_EQ(sw_isp_sensor_init(), 0);
    EXPECT_EQ(sw_isp_get_script(3)->count, 0);
    EXPECT_EQ(sw_isp_get_max_exposure(), 10000u);
    EXPECT_EQ(sw_isp_set_exposure(10001), -1);
    EXPECT_EQ(sw_isp_set_exposure(128), 0);
    EXPECT_EQ(sw_isp_set_max_exposure(60001), -1);
    EXPECT_EQ(sw_isp_set_max_exposure(60000), 0);
    sw_isp_window_t w;
    sw_isp_get_ae_window(&w);
    EXPECT_EQ((std::vector<int32_t>{w.x0, w.y0, w.x1, w.y1}), (std::vector<int32_t>{0, 0, 319, 239}));
    Engine &e = engine();
    EXPECT_EQ((std::vector<int32_t>{e.roi_x0, e.roi_y0, e.roi_x1, e.roi_y1}),
              (std::vector<int32_t>{0, 0, 319, 239}));
    EXPECT_EQ((std::vector<int32_t>{e.sat_a, e.sat_bc, e.amp_limit, e.low_amp}),
              (std::vector<int32_t>{3700, 3700, 3700, 30}));
}

TEST_F(TofEngine, TemperaturesFromTheDriverLessFortyThree) {
    ASSERT_EQ(load(encode(fields())), 0);
    struct Case {
        uint8_t reg8, reg9, a, b;
    } cases[] = {{70, 70, 27, 27}, {43, 44, 0, 1}, {30, 255, 243, 212}};
    for (const Case &c : cases) {
        g_regs[{kDriver, 8}] = c.reg8;
        g_regs[{kDriver, 9}] = c.reg9;
        g_events.clear();
        EXPECT_EQ(sw_isp_get_temp_a(), c.a);
        EXPECT_EQ(sw_isp_get_temp_b(), c.b);
        EXPECT_EQ(g_events, (std::vector<Event>{{'r', kDriver, 8, 0}, {'r', kDriver, 9, 0}}));
        EXPECT_EQ(engine().temp_a, c.a);
        EXPECT_EQ(engine().temp_b, c.b);
    }
}

// ---- Calibration load ------------------------------------------------------

using TofEngineLoad = TofEngine;

TEST_F(TofEngineLoad, PlanesRecordsAddressesAndLimitsAsTheImageSays) {
    struct Case {
        const char *name;
        Layout layout;
        int w, h;
    } cases[] = {{"base", Layout::Base, 320, 240},
                 {"opn8018", Layout::Opn8018, 320, 240},
                 {"opn8001", Layout::Opn8001, 320, 120},
                 {"base small", Layout::Base, 24, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A full picture first, so that stale planes would show in the small one.
        ASSERT_EQ(load(encode(fields(Layout::Base, 11))), 0);
        tofcalgen::Fields f = fields(c.layout, 5, c.w, c.h);
        f.limits[0] = 100;
        f.limits[1] = 1600;
        f.max_exposure = 40000;
        Image im = encode(f);
        g_regs[{kDriver, 0}] = 23;
        std::vector<uint8_t> copy(im.bytes);
        g_events.clear();
        ASSERT_EQ(sw_isp_load_calib(fake_write, fake_read, fake_delay, copy.data(), copy.size()), 0);
        // The only register access of a load: the driver's chip identifier.
        EXPECT_EQ(g_events, (std::vector<Event>{{'r', kDriver, 0, 0}}));

        Engine &e = engine();
        for (int p = 0; p < 8; p++)
            EXPECT_TRUE(std::equal(im.expect.planes[p].begin(), im.expect.planes[p].end(), e.lut().planes[p]))
                << "plane " << p;
        EXPECT_TRUE(std::equal(im.expect.plane8.begin(), im.expect.plane8.end(), e.lut().plane8));
        EXPECT_TRUE(std::equal(std::begin(im.expect.k), std::end(im.expect.k), e.lut().k));
        EXPECT_TRUE(std::equal(std::begin(im.expect.m), std::end(im.expect.m), e.lut().m));
        EXPECT_EQ(e.sensor_addr, kSensor);
        EXPECT_EQ(e.driver_addr, kDriver);
        EXPECT_EQ(e.chip_id, 23);
        EXPECT_EQ(e.depth_low, 4000);
        EXPECT_EQ(e.depth_high, 64000);
        EXPECT_EQ(sw_isp_get_max_exposure(), 40000u);
        EXPECT_EQ(sw_isp_set_max_exposure(40001), -1);  // the bound follows the image too
        EXPECT_EQ(sw_isp_set_max_exposure(30000), 0);
        EXPECT_EQ(sw_isp_get_max_exposure(), 30000u);

        uint8_t params[SW_ISP_PARAMS_SIZE];
        sw_isp_get_calib_params(params);
        EXPECT_EQ(params[0], im.expect.params.byte);
        for (int i = 0; i < 10; i++) {
            float v;
            std::memcpy(&v, params + 1 + 4 * i, 4);
            EXPECT_EQ(v, im.expect.params.v[i]) << "param " << i;
        }
    }
}

TEST_F(TofEngineLoad, RefusedImagesChangeNothing) {
    Image good = encode(fields());
    ASSERT_EQ(load(good), 0);
    const std::vector<int16_t> plane3(engine().lut().planes[3], engine().lut().planes[3] + ipc::swisp::kN);

    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"byte checksum", [](std::vector<uint8_t> &im) { im[20] ^= 1; }},
        {"word checksum", [](std::vector<uint8_t> &im) { im[59] ^= 1; }},
        {"unknown model",
         [](std::vector<uint8_t> &im) {
             std::memcpy(im.data(), "OPN9999", 7);
             tofcalgen::reseal(im);
         }},
        {"truncated", [](std::vector<uint8_t> &im) { im.resize(1000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image bad = encode(fields(Layout::Base, 9));
        c.damage(bad.bytes);
        EXPECT_EQ(load(bad), -1);
        EXPECT_TRUE(std::equal(plane3.begin(), plane3.end(), engine().lut().planes[3]));
        EXPECT_EQ(sw_isp_get_max_exposure(), 60000u);
    }
}

// ---- Exposure --------------------------------------------------------------

using TofEngineExposure = TofEngine;

TEST_F(TofEngineExposure, RegistersAndTheChipThatCannotTakeE0ToE3) {
    struct Case {
        uint8_t chip;
        uint32_t t;
        unsigned r2d, r2e, r2f;
    } cases[] = {
        {18, 57826, 0x00, 0xDF, 0xDF},                                     // 0xE1E2
        {17, 57826, 0x00, 0xE1, 0xE2},   {18, 0x1E3E0, 0x01, 0xDF, 0xDF},  // both ends of the range
        {18, 0x1DFE4, 0x01, 0xDF, 0xE4},                                   // just outside it
        {18, 0xEA60, 0x00, 0xEA, 0x60},  {0, 0xE0E0, 0x00, 0xE0, 0xE0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        engine() = Engine();
        tofcalgen::Fields f = fields();
        f.max_exposure = 0x20000;
        ASSERT_EQ(load(encode(f), c.chip), 0);
        EXPECT_EQ(sw_isp_set_exposure(c.t), 0);
        EXPECT_EQ(g_events, (std::vector<Event>{{'w', kSensor, 0x2D, c.r2d},
                                                {'w', kSensor, 0x2E, c.r2e},
                                                {'w', kSensor, 0x2F, c.r2f}}));
        // The same time again writes nothing.
        g_events.clear();
        EXPECT_EQ(sw_isp_set_exposure(c.t), 0);
        EXPECT_TRUE(g_events.empty());
    }
}

TEST_F(TofEngineExposure, BoundsAndFailedWrites) {
    ASSERT_EQ(load(encode(fields())), 0);  // maximum 60000
    struct Case {
        uint32_t t;
        int rc;
        std::size_t writes;
    } cases[] = {{60001, -1, 0}, {127, -1, 0}, {0, -1, 0}, {128, 0, 3}, {60000, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        g_events.clear();
        EXPECT_EQ(sw_isp_set_exposure(c.t), c.rc);
        EXPECT_EQ(writes().size(), c.writes);
    }
    EXPECT_EQ(sw_isp_set_max_exposure(60001), -1);
    ASSERT_EQ(sw_isp_set_max_exposure(20000), 0);
    EXPECT_EQ(sw_isp_set_exposure(20001), -1);

    // A failed write is reported, and the retry writes all three again.
    g_fail_reg = 0x2E;
    g_fail_rc = -5;
    g_events.clear();
    EXPECT_EQ(sw_isp_set_exposure(9000), -5);
    EXPECT_EQ(writes().size(), 2u);
    g_fail_reg = -1;
    g_events.clear();
    EXPECT_EQ(sw_isp_set_exposure(9000), 0);
    EXPECT_EQ(writes().size(), 3u);
}

TEST_F(TofEngineExposure, TheToolPrintsItsWrites) {
    char dir[] = "/tmp/tofisp_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string image = std::string(dir) + "/c.bin", out = std::string(dir) + "/out.txt";
    std::string gen = std::string(TOF_CALIB) + " gen --layout base --seed 3 --max-exposure 60000 " + image;
    ASSERT_EQ(std::system(gen.c_str()), 0);
    struct Case {
        const char *args, *expect;
    } cases[] = {
        {"57826 --regs 18,70,70", "112 45 0\n112 46 223\n112 47 223\nresult 0\n"},
        {"57826 --regs 17,70,70", "112 45 0\n112 46 225\n112 47 226\nresult 0\n"},
        {"57826", "112 45 0\n112 46 223\n112 47 223\nresult 0\n"},
        {"60001", "result -1\n"},
        {"127", "result -1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string cmd = std::string(TOF_CALIB) + " exposure " + image + " " + c.args + " > " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(out);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.expect);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

// ---- Exposure estimate -----------------------------------------------------

using TofEngineAe = TofEngine;

TEST_F(TofEngineAe, LevelOfTheTopFraction) {
    // The default window samples 80 x 60 points; its top 1 % is 48 of them.
    struct Case {
        const char *name;
        int high_count;
        int16_t high, rest;
        uint32_t expect;
    } cases[] = {
        {"top 1 % in bin 120: level 1928, within 10 %", 48, 1925, 100, 5000},
        {"top 1 % in bin 200: level 3208", 48, 3200, 100, 2805},
        {"one short: the level of the rest, 104", 47, 1925, 100, 10000},
        {"beyond 12 bits: top bin, level 4088", 48, 30000, 100, 2201},
        {"nothing but negative values: level 8", 4800, -40, -40, 10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Engine &e = engine();
        std::fill(e.intensity.begin(), e.intensity.end(), c.rest);
        int n = 0;
        for (int y = 0; y < 240 && n < c.high_count; y += 4)
            for (int x = 0; x < 320 && n < c.high_count; x += 4, n++)
                e.intensity[y * 320 + x] = c.high;
        EXPECT_EQ(sw_isp_calc_exposure(), c.expect);
    }
}

TEST_F(TofEngineAe, OnlyTheWindowCounts) {
    Engine &e = engine();
    std::fill(e.intensity.begin(), e.intensity.end(), 0);
    e.intensity[200] = 4000;          // outside the window, to its right
    e.intensity[4 * 320 + 8] = 3000;  // inside, on the sampling grid
    e.intensity[4 * 320 + 9] = 4000;  // inside, between samples
    // 40 x 40 at step 4: 100 samples, so the brightest one sets the level.
    ASSERT_EQ(sw_isp_set_ae_window(0, 0, 39, 39), 0);
    EXPECT_EQ(sw_isp_calc_exposure(), 3000u);  // level 3000: 5000 x 1800 / 3000
}

// ---- Windows ---------------------------------------------------------------

TEST_F(TofEngine, WindowAndRegionChecks) {
    struct Case {
        int32_t x0, y0, x1, y1;
        int rc;
    } cases[] = {{0, 0, 319, 239, 0},  {10, 0, 20, 239, 0},   {5, 5, 5, 5, 0},
                 {0, 0, 320, 239, -1}, {0, 0, 319, 240, -1},  {6, 0, 5, 239, -1},
                 {0, 6, 319, 5, -1},   {-1, 0, 319, 239, -1}, {0, -1, 319, 239, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1);
        ASSERT_EQ(sw_isp_set_ae_window(1, 2, 3, 4), 0);
        ASSERT_EQ(sw_isp_set_roi(1, 2, 3, 4), 0);
        EXPECT_EQ(sw_isp_set_ae_window(c.x0, c.y0, c.x1, c.y1), c.rc);
        EXPECT_EQ(sw_isp_set_roi(c.x0, c.y0, c.x1, c.y1), c.rc);
        sw_isp_window_t w;
        sw_isp_get_ae_window(&w);
        Engine &e = engine();
        int32_t want[4] = {1, 2, 3, 4};
        if (c.rc == 0)
            want[0] = c.x0, want[1] = c.y0, want[2] = c.x1, want[3] = c.y1;
        EXPECT_EQ((std::vector<int32_t>{w.x0, w.y0, w.x1, w.y1}), std::vector<int32_t>(want, want + 4));
        EXPECT_EQ((std::vector<int32_t>{e.roi_x0, e.roi_y0, e.roi_x1, e.roi_y1}),
                  std::vector<int32_t>(want, want + 4));
    }
}

// ---- Information record and plane layout -----------------------------------

TEST_F(TofEngine, InformationRecordFromTheHeader) {
    Image im = encode(fields());
    ASSERT_EQ(load(im), 0);
    const uint8_t *h = im.bytes.data();
    std::vector<uint8_t> want;
    auto take = [&](int from, int n) { want.insert(want.end(), h + from, h + from + n); };
    take(0, 9);
    take(22, 2);
    take(24, 2);
    take(26, 20);
    take(46, 2);
    take(48, 1);
    take(64, 2);
    want.push_back(1);
    want.push_back(4);
    ASSERT_EQ(want.size(), std::size_t(SW_ISP_INFO_SIZE));
    std::vector<uint8_t> got(SW_ISP_INFO_SIZE + 8, 0xAA);
    sw_isp_get_info(got.data());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + SW_ISP_INFO_SIZE), want);
    EXPECT_EQ(got[SW_ISP_INFO_SIZE], 0xAA);  // nothing beyond the record
    EXPECT_EQ(std::memcmp(got.data(), "OPN8008", 7), 0);
}

TEST_F(TofEngine, LutLayoutOfPlanesAndRecords) {
    Image im = encode(fields(Layout::Opn8001, 4, 320, 120));
    ASSERT_EQ(load(im), 0);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(sw_isp_get_lut());
    for (int p = 0; p < 8; p++) {
        std::vector<int16_t> got(ipc::swisp::kN);
        std::memcpy(got.data(), base + std::size_t(p) * 153600, 153600);
        EXPECT_EQ(got, im.expect.planes[p]) << "plane " << p;
    }
    std::vector<int16_t> p8(320);
    std::memcpy(p8.data(), base + 8 * 153600, 640);
    EXPECT_EQ(p8, im.expect.plane8);
    int32_t k[4], m[5];
    std::memcpy(k, base + 8 * 153600 + 640, sizeof k);
    std::memcpy(m, base + 8 * 153600 + 640 + 16, sizeof m);
    EXPECT_TRUE(std::equal(k, k + 4, im.expect.k));
    EXPECT_TRUE(std::equal(m, m + 5, im.expect.m));
}

// ---- Depth pipeline --------------------------------------------------------

namespace {

using Plane = std::vector<uint16_t>;

std::vector<uint8_t> raw_frame(const Plane &a, const Plane &b, const Plane &c) {
    std::vector<uint8_t> raw(SW_ISP_RAW_BYTES, 0x5A);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const int starts[3] = {0, 328, 656};
            const Plane *p[3] = {&a, &b, &c};
            for (int k = 0; k < 3; k++) {
                std::size_t at = SW_ISP_RAW_SKIP + (std::size_t(y) * SW_ISP_RAW_ROW + starts[k] + x) * 2;
                uint16_t v = (*p[k])[y * 320 + x];
                raw[at] = uint8_t(v), raw[at + 1] = uint8_t(v >> 8);
            }
        }
    return raw;
}

// Plane 8's field index by layout.
int plane8_field(Layout l) {
    return l == Layout::Base ? 7 : 0;
}

// Coefficients that keep the polynomial and the depth in range, so that
// most pixels fall between the limits instead of on them.
void tame(tofcalgen::Fields &f) {
    const int32_t m[5] = {-3000, 5000, -2000, 8000, 1000}, k[4] = {200, 0, 150, 20};
    std::copy(m, m + 5, f.m);
    std::copy(k, k + 4, f.k);
    for (std::size_t x = 0; x < f.col[plane8_field(f.layout)].size(); x++)
        f.col[plane8_field(f.layout)][x] = int32_t(x % 200);
    if (f.layout == Layout::Base)
        for (auto &v : f.px[5])
            v = std::abs(v);  // plane 6 stays positive
    f.limits[0] = 0;
    f.limits[1] = 1600;
}

// Bad pixels in column 0, a run from column 0, runs inside rows and one at
// the end of a row (base layout: bit 0 of the R45 byte).
void bad_runs(tofcalgen::Fields &f) {
    auto &r45 = f.px[4];
    for (auto &v : r45)
        v &= ~1;
    for (int y : {0, 10, 100, 239})
        r45[std::size_t(y) * f.w] |= 1;
    for (int x : {0, 1, 2})
        r45[std::size_t(20) * f.w + x] |= 1;
    for (int x = 50; x < 56; x++)
        r45[std::size_t(30) * f.w + x] |= 1;
    r45[std::size_t(40) * f.w + 319] |= 1;
    r45[std::size_t(41) * f.w + 15] |= 1;  // inside the narrow region below
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<uint16_t> read_u16(const std::string &path) {
    std::string s = slurp(path);
    std::vector<uint16_t> v(s.size() / 2);
    for (std::size_t i = 0; i < v.size(); i++)
        v[i] = uint16_t(uint8_t(s[2 * i]) | uint8_t(s[2 * i + 1]) << 8);
    return v;
}

int run(const std::string &cmd) {
    return std::system(cmd.c_str());
}

}  // namespace

using TofEngineDepth = TofEngine;

TEST_F(TofEngineDepth, ToolAgreesWithTheNumpyReference) {
    struct Case {
        const char *name;
        Layout layout;
        int h;
        uint32_t seed;
        bool tame, bad_runs, offsets, background;
        const char *roi, *regs;
    } cases[] = {
        {"base", Layout::Base, 240, 3, true, false, true, false, nullptr, nullptr},
        // tof-calib gen --layout base --seed 3 --max-exposure 60000, as it stands.
        {"generated seed 3 image, region of columns 10-20", Layout::Base, 240, 3, false, false, true, false,
         "10,0,20,239", nullptr},
        {"base, region of columns 10-20", Layout::Base, 240, 3, true, true, true, false, "10,0,20,239",
         nullptr},
        {"base, bad pixel runs, cold module", Layout::Base, 240, 4, true, true, true, false, nullptr,
         "17,40,30"},
        {"opn8018 with a background", Layout::Opn8018, 240, 5, true, false, true, true, nullptr, "18,60,80"},
        {"opn8001, inner region", Layout::Opn8001, 120, 6, true, false, true, false, "5,5,300,200", nullptr},
        {"base, untamed coefficients, uniform samples", Layout::Base, 240, 7, false, true, false, false,
         nullptr, nullptr},
        {"base, background, region from column 0", Layout::Base, 240, 8, true, true, true, true,
         "0,3,150,230", "18,90,55"},
    };
    const std::string py = "/usr/bin/python3 ", src = TOFCAL_SOURCE_DIR;
    const std::string cal_ref = py + src + "/tests/tofcal_ref.py ",
                      ref = py + src + "/tests/tofdepth_ref.py ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char tmp[] = "/tmp/tofisp_XXXXXX";
        ASSERT_NE(mkdtemp(tmp), nullptr);
        const std::string d = tmp;
        tofcalgen::Fields f = fields(c.layout, c.seed, 320, c.h);
        if (c.tame)
            tame(f);
        if (c.bad_runs)
            bad_runs(f);
        Image im = encode(f);
        {
            std::ofstream out(d + "/c.bin", std::ios::binary);
            out.write(reinterpret_cast<const char *>(im.bytes.data()), std::streamsize(im.bytes.size()));
        }
        ASSERT_EQ(run("mkdir " + d + "/cal " + d + "/ours " + d + "/ref && " + cal_ref + d + "/c.bin " + d +
                      "/cal"),
                  0);
        std::string offsets = c.offsets ? " --offsets " + d + "/cal" : "";
        ASSERT_EQ(run(ref + "raw " + std::to_string(c.seed) + " " + d + "/raw.bin" + offsets), 0);
        ASSERT_EQ(run(ref + "raw " + std::to_string(c.seed + 50) + " " + d + "/bg.bin" + offsets), 0);
        std::string opts;
        if (c.background)
            opts += " --background " + d + "/bg.bin";
        if (c.roi)
            opts += std::string(" --roi ") + c.roi;
        if (c.regs)
            opts += std::string(" --regs ") + c.regs;
        ASSERT_EQ(
            run(std::string(TOF_CALIB) + " depth " + d + "/c.bin " + d + "/raw.bin " + d + "/ours" + opts),
            0);
        ASSERT_EQ(run(ref + "depth " + d + "/cal " + d + "/c.bin " + d + "/raw.bin " + d + "/ref" + opts), 0);

        for (const char *name : {"amplitude.bin", "intensity.bin", "flags.bin"})
            EXPECT_TRUE(read_u16(d + "/ours/" + name) == read_u16(d + "/ref/" + name)) << name << " differs";
        Plane ours = read_u16(d + "/ours/depth.bin"), theirs = read_u16(d + "/ref/depth.bin");
        ASSERT_EQ(ours.size(), std::size_t(ipc::swisp::kN));
        ASSERT_EQ(theirs.size(), ours.size());
        int x0 = 0, y0 = 0, x1 = 319, y1 = 239, off = 0, between = 0;
        if (c.roi) {
            ASSERT_EQ(std::sscanf(c.roi, "%d,%d,%d,%d", &x0, &y0, &x1, &y1), 4);
        }
        for (int i = 0; i < ipc::swisp::kN; i++) {
            int x = i % 320, y = i / 320;
            off += std::abs(int(ours[i]) - int(theirs[i])) > 1;
            bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            if (!inside) {
                EXPECT_EQ(ours[i], 0xFFFF) << "outside the region at " << x << "," << y;
            }
            between += inside && ours[i] > 0 && ours[i] < 16000;
        }
        EXPECT_EQ(off, 0) << "depth values more than 1 apart";
        // The comparison means something only when depth is not all limits.
        if (c.tame) {
            EXPECT_GT(between, (x1 - x0 + 1) * (y1 - y0 + 1) / 10);
        }
        EXPECT_EQ(slurp(d + "/ours/writes.txt"), "");  // a load only reads
        run("rm -rf " + d);
    }
}

namespace {

// A calibration whose offsets are 100, gains 1024, plane 6 1024, plane 7 and
// 8 zero, and the polynomial 65536 g + 4: depth follows the ratio directly.
tofcalgen::Fields flat_fields() {
    tofcalgen::Fields f = fields();
    for (int i = 0; i < 7; i++)
        std::fill(f.px[i].begin(), f.px[i].end(), 0);
    for (int i : {0, 1, 2})
        std::fill(f.col[i].begin(), f.col[i].end(), 100);
    for (int i : {3, 4})
        std::fill(f.col[i].begin(), f.col[i].end(), 1024);
    std::fill(f.col[5].begin(), f.col[5].end(), 4095);
    std::fill(f.rowgain.begin(), f.rowgain.end(), 2048);  // (2048 x 4095 + 4096) >> 13 = 1024
    std::fill(f.col[6].begin(), f.col[6].end(), 0);
    std::fill(f.col[7].begin(), f.col[7].end(), 0);
    std::fill(std::begin(f.k), std::end(f.k), 0);
    std::fill(std::begin(f.m), std::end(f.m), 0);
    f.m[3] = 65536;
    f.limits[0] = 0;
    f.limits[1] = 1600;
    return f;
}

struct Frame {
    Plane a = Plane(76800, 100), b = Plane(76800, 140), c = Plane(76800, 140);  // R 32768, amplitude 40
    void set(int x, int y, int da, int db, int dc) {
        int i = y * 320 + x;
        a[i] = uint16_t(100 + da), b[i] = uint16_t(100 + db), c[i] = uint16_t(100 + dc);
    }
};

struct Out {
    Plane amp = Plane(76800), aint = Plane(76800), depth = Plane(76800, 0xFFFF), flags = Plane(76800, 0xEEEE);
};

// The split, the phase step and (unless only_phase) the depth step.
Out process(const Frame &fr, bool only_phase = false) {
    Out o;
    std::vector<uint8_t> raw = raw_frame(fr.a, fr.b, fr.c);
    Plane a(76800), b(76800), c(76800);
    sw_isp_split_raw(raw.data(), a.data(), b.data(), c.data());
    EXPECT_TRUE(a == fr.a && b == fr.b && c == fr.c) << "split";
    sw_isp_process_3(a.data(), b.data(), c.data(), o.amp.data(), o.aint.data());
    if (!only_phase)
        sw_isp_get_depth(o.amp.data(), o.depth.data(), o.flags.data());
    return o;
}

int at(int x, int y) {
    return y * 320 + x;
}

}  // namespace

TEST_F(TofEngineDepth, RatioAmplitudeAndFlagsOfSinglePixels) {
    tofcalgen::Fields f = flat_fields();
    std::fill(f.px[4].begin(), f.px[4].end(), 0);
    ASSERT_EQ(load(encode(f)), 0);
    Frame fr;
    fr.set(50, 50, 50, 0, 0);      // B and C at their offsets, A above
    fr.set(60, 50, 0, 100, 30);    // A at its offset
    fr.set(70, 50, 0, 40, 3601);   // C = 3701
    fr.set(72, 50, 0, 40, 3600);   // C = 3700: not above
    fr.set(74, 50, 3601, 40, 40);  // A = 3701
    fr.set(76, 50, 0, 3601, 40);   // B = 3701
    fr.set(78, 50, 0, 10, 10);     // amplitude 10: low
    // The phase step flags saturation alone; the depth step then marks low
    // amplitude over it (A = 3701 leaves no amplitude).
    struct FlagCase {
        int x;
        uint16_t phase, depth;
    } flags[] = {{70, 2, 2}, {72, 0, 0}, {74, 2, 1}, {76, 2, 2}, {78, 0, 1}, {80, 0, 0}, {50, 0, 1}};
    process(fr, true);
    for (const FlagCase &c : flags)
        EXPECT_EQ(engine().flags[at(c.x, 50)], c.phase) << "x " << c.x;
    Out o = process(fr);
    for (const FlagCase &c : flags)
        EXPECT_EQ(o.flags[at(c.x, 50)], c.depth) << "x " << c.x;
    const int32_t *R = engine().proc.r.data();

    EXPECT_EQ(R[at(50, 50)], 65535);
    EXPECT_EQ(o.amp[at(50, 50)], 0);
    EXPECT_EQ(o.aint[at(50, 50)], 50);  // (50 x 1024 + 512) >> 10
    EXPECT_EQ(R[at(60, 50)], std::lround(1024.0 * 30 * 65536 / (100 * 1024 + 1024 * 30)));
    EXPECT_EQ(o.amp[at(60, 50)], (130 * 1024 + 1024) >> 11);
    // A saturated pixel still has its depth.
    EXPECT_NE(o.depth[at(70, 50)], 0xFFFF);
    // Far from everything: R' 32768, g 0.5, poly 32772, D (1024 x 32772 + 2048) >> 12 = 8193.
    EXPECT_EQ(o.depth[at(200, 200)], 8193 >> 2);
    EXPECT_EQ(engine().intensity[at(200, 200)], (40 * 1024 + 40 * 1024 + 1024) >> 11);
}

TEST_F(TofEngineDepth, BorderKeepsItsRatioAndTheInsideIsSmoothed) {
    tofcalgen::Fields f = flat_fields();
    std::fill(f.px[4].begin(), f.px[4].end(), 0);
    ASSERT_EQ(load(encode(f)), 0);
    Frame fr;
    // b = 0 makes d1 < 1: ratio 65535 at these points, 32768 elsewhere.
    for (auto [x, y] : {std::pair{0, 120}, {150, 0}, {319, 60}, {80, 239}, {150, 150}})
        fr.set(x, y, 0, 0, 40);
    process(fr);
    const int32_t *S = engine().proc.smooth.data();
    struct Case {
        int x, y, want;
    } cases[] = {
        {0, 120, 65535},
        {150, 0, 65535},
        {319, 60, 65535},
        {80, 239, 65535},                         // border: unsmoothed
        {1, 120, (16 * 32768 + 2 * 32767) / 16},  // beside a border spike
        {150, 1, (16 * 32768 + 2 * 32767) / 16},
        {150, 150, (16 * 32768 + 4 * 32767) / 16},  // an inside spike is spread
        {151, 151, (16 * 32768 + 32767) / 16},
        {200, 200, 32768},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S[at(c.x, c.y)], c.want) << c.x << "," << c.y;
}

TEST_F(TofEngineDepth, BadPixelsTakeTheirLeftNeighbourOrTheRightInColumnZero) {
    tofcalgen::Fields f = flat_fields();
    bad_runs(f);  // row 20: columns 0-2; row 30: 50-55; row 40: 319; rows 0, 10, 100, 239: column 0
    ASSERT_EQ(load(encode(f)), 0);
    Frame fr;
    for (int x = 0; x < 8; x++)
        fr.set(x, 20, 0, 100 + 50 * x, 40);  // a different value in each column
    for (int x = 45; x < 60; x++)
        fr.set(x, 30, 0, 100 + 10 * x, 40);
    fr.set(318, 40, 0, 300, 40);
    fr.set(1, 10, 0, 500, 40);
    Out o = process(fr);
    const int32_t *R = engine().proc.r.data();
    auto amp_of = [](int db) { return uint16_t((db * 1024 + 40 * 1024 + 1024) >> 11); };
    auto r_of = [](int db) {
        return int32_t(float(40 * 1024) * 65536.0f / float(db * 1024 + 40 * 1024) + 0.5f);
    };
    struct Case {
        int x, y, db;  // the pixel whose values a bad pixel shows
    } cases[] = {
        {0, 20, 150},   {1, 20, 150},  {2, 20, 150},  // a run from column 0: column 1 as it was
        {50, 30, 590},  {53, 30, 590}, {55, 30, 590}, {56, 30, 660},  // a run: the last good value
        {319, 40, 300}, {0, 10, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(o.amp[at(c.x, c.y)], amp_of(c.db));
        EXPECT_EQ(R[at(c.x, c.y)], r_of(c.db));
    }
    for (auto [x, y] : {std::pair{0, 20}, {2, 20}, {55, 30}, {319, 40}, {0, 239}})
        EXPECT_EQ(o.flags[at(x, y)], 3);
    EXPECT_EQ(o.flags[at(3, 20)], 0);
}

TEST_F(TofEngineDepth, RegionLimitsDepthFlagsAndRepair) {
    tofcalgen::Fields f = flat_fields();
    bad_runs(f);
    ASSERT_EQ(load(encode(f)), 0);
    ASSERT_EQ(sw_isp_set_roi(10, 0, 20, 239), 0);
    Frame fr;
    fr.set(0, 20, 0, 300, 40);
    fr.set(1, 20, 0, 400, 40);
    fr.set(14, 41, 0, 300, 40);
    Out o = process(fr);
    const int32_t *R = engine().proc.r.data();
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            bool inside = x >= 10 && x <= 20;
            EXPECT_EQ(o.depth[at(x, y)] == 0xFFFF, !inside) << x << "," << y;
            EXPECT_EQ(o.flags[at(x, y)] == 0xEEEE, !inside) << x << "," << y;
        }
    // Outside the region a bad pixel keeps its ratio; inside it is repaired.
    EXPECT_EQ(R[at(0, 20)], int32_t(float(40 * 1024) * 65536.0f / float(340 * 1024) + 0.5f));
    EXPECT_EQ(R[at(15, 41)], R[at(14, 41)]);
    EXPECT_EQ(o.flags[at(15, 41)], 3);
}

TEST_F(TofEngineDepth, BackgroundsReplaceTheOffsets) {
    tofcalgen::Fields f = flat_fields();
    std::fill(f.px[4].begin(), f.px[4].end(), 0);
    ASSERT_EQ(load(encode(f)), 0);
    Frame fr;
    fr.set(30, 30, 0, 100, 30);
    Plane zero(76800, 0), bg(76800, 100);
    Out o3, o6, oz;
    sw_isp_process_3(fr.a.data(), fr.b.data(), fr.c.data(), o3.amp.data(), o3.aint.data());
    sw_isp_process_6(bg.data(), bg.data(), bg.data(), fr.a.data(), fr.b.data(), fr.c.data(), o6.amp.data(),
                     o6.aint.data());
    EXPECT_TRUE(o3.amp == o6.amp && o3.aint == o6.aint);
    sw_isp_process_6(zero.data(), zero.data(), zero.data(), fr.a.data(), fr.b.data(), fr.c.data(),
                     oz.amp.data(), oz.aint.data());
    EXPECT_EQ(oz.aint[at(30, 30)], 100);  // a = 100 x 1024 with no offset
    EXPECT_EQ(oz.amp[at(30, 30)], (200 * 1024 + 130 * 1024 - 2 * 100 * 1024 + 1024) >> 11);
}

TEST_F(TofEngineDepth, TwoArrayRatio) {
    Plane u(76800, 1), v(76800, 3);
    u[at(5, 5)] = 0;
    v[at(6, 5)] = 0;
    u[at(7, 5)] = 0, v[at(7, 5)] = 0;
    std::vector<int32_t> &r = engine().proc.r;
    std::fill(r.begin(), r.end(), -1);
    engine().proc.ratio2(u.data(), v.data(), 5, 5, 8, 6);
    EXPECT_EQ(r[at(5, 5)], 65535);
    EXPECT_EQ(r[at(6, 5)], 0);
    EXPECT_EQ(r[at(7, 5)], 65535);  // u = 0 is tested first
    EXPECT_EQ(r[at(8, 6)], 49152);
    EXPECT_EQ(r[at(9, 5)], -1);
    EXPECT_EQ(r[at(5, 7)], -1);
}
