// Time-of-flight calibration: generated images decode to the fields they
// encode and to what an independent numpy decoder reads; damaged, truncated
// and lying images fail the load with the check that caught them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include "ipc_video_tofcal.h"
#include "tofcal_gen.h"

using namespace ipc::tofcal;
using tofcalgen::Decoded;

namespace {

struct Gen {
    std::vector<uint8_t> image;
    Decoded expect;
};

Gen generate(const tofcalgen::Options &o) {
    Gen g;
    std::string err;
    EXPECT_TRUE(tofcalgen::encode(tofcalgen::random_fields(o), g.image, g.expect, err)) << err;
    return g;
}

Gen base_image() {
    tofcalgen::Options o;
    o.seed = 7;
    return generate(o);
}

Result load(const std::vector<uint8_t> &im) {
    // An exact-size heap copy, so that a read past the end is an ASan error.
    std::vector<uint8_t> copy(im);
    Loader l;
    return l.load(copy.data(), copy.size());
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void expect_same(const Decoded &a, const Decoded &b) {
    EXPECT_EQ(a.layout, b.layout);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    for (int i = 0; i < 8; i++) EXPECT_EQ(a.planes[i], b.planes[i]) << "plane " << i;
    EXPECT_EQ(a.plane8, b.plane8);
    for (int i = 0; i < 4; i++) EXPECT_EQ(a.k[i], b.k[i]) << "k " << i;
    for (int i = 0; i < 5; i++) EXPECT_EQ(a.m[i], b.m[i]) << "m " << i;
    EXPECT_EQ(a.max_exposure, b.max_exposure);
    EXPECT_EQ(a.limits[0], b.limits[0]);
    EXPECT_EQ(a.limits[1], b.limits[1]);
    EXPECT_EQ(a.params.byte, b.params.byte);
    for (int i = 0; i < 10; i++) EXPECT_EQ(a.params.v[i], b.params.v[i]) << "param " << i;
    for (int t = 0; t < 2; t++) {
        ASSERT_EQ(a.tables[t].size(), b.tables[t].size());
        for (std::size_t i = 0; i < a.tables[t].size(); i++) {
            EXPECT_EQ(a.tables[t][i].address, b.tables[t][i].address);
            EXPECT_EQ(a.tables[t][i].pairs, b.tables[t][i].pairs);
        }
    }
}

struct LayoutCase {
    const char *name;
    Layout layout;
    const char *model, *tag;
    int w, h;
    uint32_t seed;
    Layout decoded_as;
};

const LayoutCase kLayouts[] = {
    {"base", Layout::Base, "", "", 320, 240, 1, Layout::Base},
    {"opn8018", Layout::Opn8018, "", "", 320, 240, 1, Layout::Opn8018},
    {"opn8001", Layout::Opn8001, "", "", 320, 120, 1, Layout::Opn8001},
    // Sizes whose bit streams end inside a byte.
    {"base odd", Layout::Base, "", "", 24, 7, 5, Layout::Base},
    {"opn8018 odd", Layout::Opn8018, "", "", 17, 3, 6, Layout::Opn8018},
    {"opn8001 odd", Layout::Opn8001, "", "", 9, 11, 7, Layout::Opn8001},
    // OPN8001 with another tag is the base layout.
    {"opn8001 tag 331", Layout::Base, "OPN8001", "331", 320, 240, 2, Layout::Base},
    {"opn8018 small", Layout::Opn8018, "", "", 1, 1, 3, Layout::Opn8018},
};

}  // namespace

TEST(TofCalibDecode, EachLayoutGivesTheFieldsItEncodes) {
    for (const auto &c : kLayouts) {
        SCOPED_TRACE(c.name);
        tofcalgen::Options o;
        o.layout = c.layout;
        o.model = c.model;
        o.tag = c.tag;
        o.w = c.w;
        o.h = c.h;
        o.seed = c.seed;
        Gen g = generate(o);
        Decoded d;
        ASSERT_EQ(tofcalgen::decode_all(g.image.data(), g.image.size(), d), Result::Ok);
        EXPECT_EQ(d.layout, c.decoded_as);
        g.expect.layout = c.decoded_as;
        expect_same(d, g.expect);
    }
}

TEST(TofCalibDecode, NumpyReferenceAgrees) {
    std::string ref = std::string(TOFCAL_SOURCE_DIR) + "/tests/tofcal_ref.py";
    char dir[] = "/tmp/tofcal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const auto &c : kLayouts) {
        SCOPED_TRACE(c.name);
        tofcalgen::Options o;
        o.layout = c.layout;
        o.model = c.model;
        o.tag = c.tag;
        o.w = c.w;
        o.h = c.h;
        o.seed = c.seed + 100;
        Gen g = generate(o);
        std::string img = std::string(dir) + "/image.bin", rdir = std::string(dir) + "/ref", cdir = std::string(dir) + "/ours";
        {
            std::ofstream f(img, std::ios::binary);
            f.write(reinterpret_cast<const char *>(g.image.data()), std::streamsize(g.image.size()));
        }
        Decoded d;
        ASSERT_EQ(tofcalgen::decode_all(g.image.data(), g.image.size(), d), Result::Ok);
        std::string err;
        ASSERT_TRUE(tofcalgen::write_dump(d, cdir, err)) << err;
        ASSERT_EQ(std::system(("mkdir -p " + rdir + " && /usr/bin/python3 " + ref + " " + img + " " + rdir).c_str()), 0);
        EXPECT_EQ(slurp(rdir + "/layout.txt"), std::string(layout_name(c.decoded_as)) + "\n");
        for (std::string f : {"plane0.bin", "plane1.bin", "plane2.bin", "plane3.bin", "plane4.bin", "plane5.bin",
                              "plane6.bin", "plane7.bin", "plane8.bin", "k.txt", "m.txt"}) {
            std::string ours = slurp(cdir + "/" + f);
            EXPECT_FALSE(ours.empty()) << f;
            EXPECT_TRUE(ours == slurp(rdir + "/" + f)) << f << " differs from the reference";
        }
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(TofCalibChecks, EveryByteInFrontOfAreaAIsCovered) {
    Gen g = base_image();
    ASSERT_EQ(load(g.image), Result::Ok);
    uint32_t a = tofcalgen::image_map(g.image).a;
    for (uint32_t i = 0; i < a; i++) {
        if (i >= 86 && i <= 93) continue;  // the checks' own lengths
        auto im = g.image;
        im[i] ^= 0x5A;
        EXPECT_NE(load(im), Result::Ok) << "byte " << i;
    }
}

TEST(TofCalibChecks, WhichCheckFails) {
    Gen g = base_image();
    auto map = tofcalgen::image_map(g.image);
    struct Case {
        const char *name;
        std::size_t byte;
        Result want;
    } cases[] = {
        {"byte 59, the word check's expected top byte", 59, Result::ByteChecksum},
        {"area B", map.b + 3, Result::WordChecksum},
        {"area A", map.a + 100, Result::WordChecksum},
        {"model name", 2, Result::WordChecksum},
        {"scalar block", map.s + 1, Result::WordChecksum},
    };
    for (const auto &c : cases) {
        auto im = g.image;
        im[c.byte] ^= 0x01;
        EXPECT_EQ(load(im), c.want) << c.name;
    }
    auto im = g.image;
    std::memcpy(im.data(), "OPN8009", 7);
    tofcalgen::reseal(im);
    EXPECT_EQ(load(im), Result::UnknownModel);
    EXPECT_STREQ(result_text(Result::UnknownModel), "unknown model");
}

TEST(TofCalibBounds, LyingOrTruncatedImagesFailWithoutReadingPastTheEnd) {
    Gen g = base_image();
    const std::size_t n = g.image.size();
    auto put32 = [](std::vector<uint8_t> &im, std::size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) im[off + i] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"empty", [](auto &im) { im.clear(); }},
        {"shorter than the header", [](auto &im) { im.resize(210); }},
        {"header only", [](auto &im) { im.resize(211); }},
        {"truncated in area A", [](auto &im) { im.resize(im.size() / 2); }},
        {"last byte missing", [](auto &im) { im.pop_back(); }},
        {"word check length past the end", [&](auto &im) { put32(im, 86, uint32_t(n + 4)); }},
        {"area A past the end", [&](auto &im) { put32(im, 90, 0xFFFFFF00u); }},
        {"area B past the end", [&](auto &im) { put32(im, 100, uint32_t(n - 10)); }},
        {"area B offset wraps", [&](auto &im) { put32(im, 100, 0xFFFFFFFFu); }},
        {"row gains past the end", [&](auto &im) { put32(im, 109, uint32_t(n - 2)); }},
        {"scalars past the end", [&](auto &im) { put32(im, 118, uint32_t(n - 20)); }},
        {"table 1 past the end", [&](auto &im) { put32(im, 130, uint32_t(n)); }},
        {"table 2 N past the end", [&](auto &im) { put32(im, 134, uint32_t(n - 8)); im[n - 8] = 5; }},
        {"table 2 P past the end", [&](auto &im) { put32(im, 134, uint32_t(n - 8)); im[n - 8] = 1; im[n - 6] = 200; }},
        {"base pixel bits past the end", [&](auto &im) { im[98] = 255; im[96] = 255; }},
        {"W above 320", [](auto &im) { im[66] = 0x41, im[67] = 1; }},
        {"H above 240", [](auto &im) { im[68] = 241, im[69] = 0; }},
    };
    for (const auto &c : cases) {
        auto im = g.image;
        c.damage(im);
        if (im.size() == n) tofcalgen::reseal(im);  // the lie, with checksums that hold
        EXPECT_EQ(load(im), Result::OutOfBounds) << c.name;
    }
}

TEST(TofCalibBounds, GeneratorRefusesLayoutsItCannotStore) {
    // The OPN8001 layout at full size cannot fit the flash: refused, not truncated.
    tofcalgen::Options o;
    o.layout = Layout::Opn8001;
    std::vector<uint8_t> im;
    Decoded d;
    std::string err;
    EXPECT_FALSE(tofcalgen::encode(tofcalgen::random_fields(o), im, d, err));
    EXPECT_NE(err.find("768000"), std::string::npos) << err;
    EXPECT_TRUE(im.empty());
    o.layout = Layout::Base;
    o.w = 13;
    EXPECT_FALSE(tofcalgen::encode(tofcalgen::random_fields(o), im, d, err));
    EXPECT_NE(err.find("multiple of 8"), std::string::npos) << err;
}

TEST(TofCalibScripts, EntriesPairsAndEmptyTables) {
    struct Case {
        const char *name;
        std::vector<ScriptEntry> t1, t2;
    } cases[] = {
        {"delay pair and writes", {{0xE0, {0, 10, 0x2D, 1}}, {0x78, {7, 8}}}, {{0xE0, {}}}},
        {"N = 0 in both", {}, {}},
        {"P = 0 entries", {{0xE0, {}}, {0x78, {}}}, {{0x78, {}}, {0xE0, {1, 2, 3, 4, 5, 6}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tofcalgen::Options o;
        o.w = 8, o.h = 2;
        auto f = tofcalgen::random_fields(o);
        f.tables[0] = c.t1;
        f.tables[1] = c.t2;
        std::vector<uint8_t> im;
        Decoded want;
        std::string err;
        ASSERT_TRUE(tofcalgen::encode(f, im, want, err)) << err;
        Loader l;
        ASSERT_EQ(l.load(im.data(), im.size()), Result::Ok);
        const std::vector<ScriptEntry> *tables[2] = {&c.t1, &c.t2};
        for (int t = 1; t <= 2; t++) {
            ASSERT_EQ(l.script_count(t), tables[t - 1]->size());
            for (std::size_t i = 0; i < l.script_count(t); i++) {
                EXPECT_EQ(l.script(t, i)->address, (*tables[t - 1])[i].address);
                EXPECT_EQ(l.script(t, i)->pairs, (*tables[t - 1])[i].pairs);
            }
            EXPECT_EQ(l.script(t, l.script_count(t)), nullptr);
        }
        EXPECT_EQ(l.script(0, 0), nullptr);
        EXPECT_EQ(l.script(3, 0), nullptr);
    }
}

TEST(TofCalibHeader, GettersReadTheirFields) {
    tofcalgen::Options o;
    o.w = 8, o.h = 4;
    auto f = tofcalgen::random_fields(o);
    f.max_exposure = 0xABCDEF;
    f.limits[0] = 0x1234, f.limits[1] = 0xFEDC;
    f.param_byte = 0x9C;
    uint32_t raw[10] = {1u << 18, 3u << 17, 0xFFFFFFFFu, 0, 1u << 27, uint32_t(-(1 << 27)), uint32_t(-1), 0x7FFFFFFF, 0x80000000u, 1u << 26};
    std::memcpy(f.param_raw, raw, sizeof raw);
    std::vector<uint8_t> im;
    Decoded want;
    std::string err;
    ASSERT_TRUE(tofcalgen::encode(f, im, want, err)) << err;
    Loader l;
    ASSERT_EQ(l.load(im.data(), im.size()), Result::Ok);
    EXPECT_EQ(l.max_integration(), 0xABCDEFu);
    EXPECT_EQ(l.limit(0), 0x1234);
    EXPECT_EQ(l.limit(1), 0xFEDC);
    Params p = l.params();
    EXPECT_EQ(p.byte, 0x9C);
    const float want_v[10] = {1.0f, 1.5f, float(4294967295.0 / 262144.0), 0.0f, 1.0f, -1.0f, float(-1.0 / 134217728.0),
                              float(2147483647.0 / 134217728.0), -16.0f, 0.5f};
    for (int i = 0; i < 10; i++) EXPECT_EQ(p.v[i], want_v[i]) << i;
    uint8_t rec[kParamsSize];
    l.params_record(rec);
    EXPECT_EQ(rec[0], 0x9C);
    const uint8_t one_and_half[4] = {0x00, 0x00, 0xC0, 0x3F};  // 1.5f little-endian, second value
    EXPECT_EQ(std::memcmp(rec + 5, one_and_half, 4), 0);
    const uint8_t minus_one[4] = {0x00, 0x00, 0x80, 0xBF};  // -1.0f, sixth value
    EXPECT_EQ(std::memcmp(rec + 21, minus_one, 4), 0);
    EXPECT_EQ(std::memcmp(l.header(), im.data(), kHeaderSize), 0);
    static_assert(sizeof(Params) == 44, "byte, then ten floats");
}

TEST(TofCalibArithmetic, FieldsAndPlaneSixTerm) {
    // A row gain of 4096 cannot be stored in 12 bits; the term is still right.
    EXPECT_EQ(base_plane6(0, 3, 4096, 2048), 1024);
    EXPECT_EQ(base_plane6(0, 3, 4095, 2048), 1024);
    EXPECT_EQ(base_plane6(-32, 3, 0, 0), -256);
    EXPECT_EQ(base_plane6(31, 0, 4095, 4095), 31 + 2047);
    struct {
        uint32_t v;
        int bits;
        int32_t want;
    } sx[] = {{0xFFF, 12, -1}, {0x800, 12, -2048}, {0x7FF, 12, 2047}, {0xF7FF, 12, 2047}, {0x1FF, 9, -1},
              {0xFFFFFF, 24, -1}, {0x800000, 24, -8388608}, {0xFF, 8, -1}, {0x10, 4, 0}};
    for (auto &c : sx) EXPECT_EQ(sext(c.v, c.bits), c.want) << std::hex << c.v << " " << std::dec << c.bits;
    const uint8_t bits[3] = {0xA5, 0x3C, 0xFF};  // 9-bit fields, least significant bit first
    EXPECT_EQ(rd_bits(bits, 0, 9), 0x0A5u);
    EXPECT_EQ(rd_bits(bits, 1, 9), (0x3Cu >> 1) | ((0xFFu & 3) << 7));
}

// The fuzz target's body over its seeds and every prefix of one (run from the
// asan preset: a read past an image's end is an error there).
#include "../fuzz/tofcal_fuzz.cpp"

TEST(TofCalibFuzzReplay, SeedsAndTheirPrefixes) {
    std::string corpus = std::string(TOFCAL_SOURCE_DIR) + "/fuzz/corpus/";
    for (std::string name : {"seed1.bin", "seed2.bin", "seed3.bin", "seed4.bin"}) {
        std::string s = slurp(corpus + name);
        ASSERT_FALSE(s.empty()) << name;
        std::vector<uint8_t> im(s.begin(), s.end());
        Decoded d;
        EXPECT_EQ(tofcalgen::decode_all(im.data(), im.size(), d), Result::Ok) << name;
        for (std::size_t n = 0; n <= im.size(); n++) LLVMFuzzerTestOneInput(im.data(), n);
    }
}
