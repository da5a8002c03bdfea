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

void fake_delay(uint32_t v) { g_events.push_back({'d', 0, 0, v}); }

std::vector<Event> writes() {
    std::vector<Event> w;
    for (const Event &e : g_events)
        if (e.kind == 'w') w.push_back(e);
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

ScriptEntry entry(uint8_t addr, std::vector<uint8_t> pairs) { return ScriptEntry{addr, std::move(pairs)}; }

}  // namespace

// ---- Scripts ---------------------------------------------------------------

using TofEngineScript = TofEngine;

TEST_F(TofEngineScript, DelayPairsAndTheFirstFailingWrite) {
    tofcalgen::Fields f = fields();
    f.tables[0] = {entry(kSensor8, {0x10, 0x01, 0x00, 0x05, 0x11, 0x02}),
                   entry(kDriver8, {0x20, 0x01, 0x21, 0x02, 0x22, 0x03})};
    ASSERT_EQ(load(encode(f)), 0);

    EXPECT_EQ(sw_isp_sensor_init(), 0);
    EXPECT_EQ(g_events, (std::vector<Event>{{'w', kSensor, 0x10, 1}, {'d', 0, 0, 5}, {'w', kSensor, 0x11, 2}}));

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
    for (int i = 0; i < 6; i++) f.tables[1].push_back(entry(uint8_t(0x40 + 2 * i), {1, uint8_t(0x20 + i), 2, 9}));
    ASSERT_EQ(load(encode(f)), 0);

    struct Case {
        int (*run)();
        int slot;
        unsigned addr, tag;
    } cases[] = {{sw_isp_sensor_init, 0, 0x70, 0x10},   {sw_isp_driver_init, 1, 0x3C, 0x11},
                 {sw_isp_sensor_start, 2, 0x20, 0x20},  {sw_isp_driver_start, 3, 0x22, 0x22},
                 {sw_isp_sensor_stop, 4, 0x21, 0x21},   {sw_isp_driver_stop, 5, 0x23, 0x23},
                 {sw_isp_slave_mode, 6, 0x24, 0x24},    {sw_isp_extra_script, 7, 0x25, 0x25}};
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
    for (int slot : {0, 8, -1, 100}) EXPECT_EQ(sw_isp_get_script(slot), sw_isp_get_script(0)) << slot;
}

TEST_F(TofEngineScript, ShortTablesLeaveSlotsEmptyEvenAfterAFullLoad) {
    tofcalgen::Fields f = fields();
    f.tables[1].clear();
    for (int i = 0; i < 6; i++) f.tables[1].push_back(entry(0xE0, {uint8_t(0x30 + i), 1}));
    ASSERT_EQ(load(encode(f)), 0);
    ASSERT_EQ(sw_isp_get_script(7)->count, 1);

    f.tables[1].resize(3);  // entries 0-2: slots 2, 4 and 3
    ASSERT_EQ(load(encode(f)), 0);
    for (int slot : {2, 3, 4}) EXPECT_EQ(sw_isp_get_script(slot)->count, 1) << slot;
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

// ---- Calibration load ------------------------------------------------------

using TofEngineLoad = TofEngine;

TEST_F(TofEngineLoad, PlanesRecordsAddressesAndLimitsAsTheImageSays) {
    struct Case {
        const char *name;
        Layout layout;
        int w, h;
    } cases[] = {{"base", Layout::Base, 320, 240}, {"opn8018", Layout::Opn8018, 320, 240},
                 {"opn8001", Layout::Opn8001, 320, 120}, {"base small", Layout::Base, 24, 7}};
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
        {"unknown model", [](std::vector<uint8_t> &im) { std::memcpy(im.data(), "OPN9999", 7); tofcalgen::reseal(im); }},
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
        {18, 57826, 0x00, 0xDF, 0xDF},   // 0xE1E2
        {17, 57826, 0x00, 0xE1, 0xE2},
        {18, 0x1E3E0, 0x01, 0xDF, 0xDF},  // both ends of the range
        {18, 0x1DFE4, 0x01, 0xDF, 0xE4},  // just outside it
        {18, 0xEA60, 0x00, 0xEA, 0x60},
        {0, 0xE0E0, 0x00, 0xE0, 0xE0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        engine() = Engine();
        tofcalgen::Fields f = fields();
        f.max_exposure = 0x20000;
        ASSERT_EQ(load(encode(f), c.chip), 0);
        EXPECT_EQ(sw_isp_set_exposure(c.t), 0);
        EXPECT_EQ(g_events, (std::vector<Event>{{'w', kSensor, 0x2D, c.r2d}, {'w', kSensor, 0x2E, c.r2e},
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
            for (int x = 0; x < 320 && n < c.high_count; x += 4, n++) e.intensity[y * 320 + x] = c.high;
        EXPECT_EQ(sw_isp_calc_exposure(), c.expect);
    }
}

TEST_F(TofEngineAe, OnlyTheWindowCounts) {
    Engine &e = engine();
    std::fill(e.intensity.begin(), e.intensity.end(), 0);
    e.intensity[200] = 4000;            // outside the window, to its right
    e.intensity[4 * 320 + 8] = 3000;    // inside, on the sampling grid
    e.intensity[4 * 320 + 9] = 4000;    // inside, between samples
    // 40 x 40 at step 4: 100 samples, so the brightest one sets the level.
    ASSERT_EQ(sw_isp_set_ae_window(0, 0, 39, 39), 0);
    EXPECT_EQ(sw_isp_calc_exposure(), 3000u);  // level 3000: 5000 x 1800 / 3000
}

// ---- Windows ---------------------------------------------------------------

TEST_F(TofEngine, WindowAndRegionChecks) {
    struct Case {
        int32_t x0, y0, x1, y1;
        int rc;
    } cases[] = {{0, 0, 319, 239, 0}, {10, 0, 20, 239, 0}, {5, 5, 5, 5, 0},    {0, 0, 320, 239, -1},
                 {0, 0, 319, 240, -1}, {6, 0, 5, 239, -1}, {0, 6, 319, 5, -1}, {-1, 0, 319, 239, -1},
                 {0, -1, 319, 239, -1}};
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
        if (c.rc == 0) want[0] = c.x0, want[1] = c.y0, want[2] = c.x1, want[3] = c.y1;
        EXPECT_EQ((std::vector<int32_t>{w.x0, w.y0, w.x1, w.y1}), std::vector<int32_t>(want, want + 4));
        EXPECT_EQ((std::vector<int32_t>{e.roi_x0, e.roi_y0, e.roi_x1, e.roi_y1}), std::vector<int32_t>(want, want + 4));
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
