/*
 * Builds synthetic calibration flash images together with the values a loader should get from
 * them. random_fields turns a seed and a few options into raw field values; encode packs these
 * into an image and computes the expected Decoded straight from the fields. decode_all fills the
 * same structure by running the Loader on an image, and write_dump turns either one into files, so
 * the two paths can be compared. The random sequences start from seeds held in the options or the
 * fields, so equal input gives equal images. Code that changes image bytes afterwards has to call
 * reseal to bring both checksums up to date.
 */
#include "tofcal_gen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>

namespace tofcalgen {

using namespace ipc::tofcal;

namespace {

// Offset of the lowest bit within a record, width in bits, and whether the value is two's
// complement.
struct Field {
    int bit, width;
    bool sign;
};

// Bit positions inside the per-pixel and per-column records.
const Field k8018Px[5] = {{0, 11, true}, {11, 9, true}, {20, 1, false}, {21, 9, true}, {30, 9, true}};
// One column takes 8 bytes; the fields end at bit 63 (52 + 11), so the top bit belongs to none of
// them.
const Field k8018Col[5] = {{0, 16, false}, {16, 13, true}, {29, 12, false}, {41, 11, false}, {52, 11, false}};
// One pixel takes 10 bytes, of which 76 bits are used (64 + 12).
const Field k8001Px[8] = {{0, 9, false},   {9, 9, false},   {18, 9, false}, {27, 11, false},
                          {38, 11, false}, {49, 1, false},  {50, 14, false}, {64, 12, true}};
// The base layout has no per-pixel record: each field is packed in a region of its own, so bit
// stays 0 and only width and sign count.
const Field kBasePx[7] = {{0, 4, true}, {0, 4, true}, {0, 4, true}, {0, 8, true}, {0, 8, false}, {0, 6, true}, {0, 9, true}};
const Field kBaseCol[8] = {{0, 9, false},  {0, 9, false},  {0, 9, false},  {0, 11, false},
                           {0, 11, false}, {0, 12, false}, {0, 13, true}, {0, 16, false}};

// Lowest bit first, crossing bytes where needed. Bits are cleared as well as set, because the
// target already holds filler, and neighbouring bits are kept. Writing 0xABC as 12 bits at bit 12
// puts C in the high half of byte 1 and 0xAB in byte 2.
void wr_bits(uint8_t *p, uint64_t bit, int n, uint32_t v) {
    for (int k = 0; k < n; k++, bit++) {
        uint8_t m = uint8_t(1u << (bit & 7));
        p[bit >> 3] = uint8_t(((v >> k) & 1) ? p[bit >> 3] | m : p[bit >> 3] & ~m);
    }
}

// Higher bits are dropped, so a negative 24-bit value written with nbytes 3 is stored as its two's
// complement.
void wr_le(uint8_t *p, int nbytes, uint32_t v) {
    for (int i = 0; i < nbytes; i++) p[i] = uint8_t(v >> (8 * i));
}

// Turns raw bits into the value a decoder should see: nine set bits give -1 in a signed field and
// 511 in an unsigned one.
int32_t val(const Field &f, int32_t v) { return f.sign ? sext(uint32_t(v), f.width) : int32_t(uint32_t(v) & ((1u << f.width) - 1)); }

// Rounds up to whole bytes: 3 values of 12 bits are 36 bits and take 5 bytes.
uint64_t bytes_for(uint64_t count, int n) { return (count * unsigned(n) + 7) / 8; }

}  // namespace

// Everything is drawn from one generator in a fixed order, so adding, removing or moving a draw
// changes all the values after it for the same seed.
Fields random_fields(const Options &o) {
    std::mt19937 rng(o.seed);
    auto rnd = [&](int bits) { return int32_t(rng() & ((1u << bits) - 1)); };
    Fields f;
    f.layout = o.layout;
    f.model = !o.model.empty() ? o.model : o.layout == Layout::Opn8018 ? "OPN8018" : o.layout == Layout::Opn8001 ? "OPN8001" : "OPN8008";
    f.tag = !o.tag.empty() ? o.tag : o.layout == Layout::Opn8001 ? "330" : "000";
    f.w = o.w;
    f.h = o.h;
    std::size_t wh = std::size_t(o.w) * o.h;
    const Field *px = o.layout == Layout::Base ? kBasePx : o.layout == Layout::Opn8018 ? k8018Px : k8001Px;
    int npx = o.layout == Layout::Base ? 7 : o.layout == Layout::Opn8018 ? 5 : 8;
    const Field *col = o.layout == Layout::Base ? kBaseCol : k8018Col;
    // Opn8001 has a single column field and borrows the first 8018 entry, 16 bits unsigned, which
    // fits the 2 bytes per column that encode writes.
    int ncol = o.layout == Layout::Base ? 8 : o.layout == Layout::Opn8018 ? 5 : 1;
    // Ranges that keep every plane within 16 bits.
    for (int i = 0; i < npx; i++) {
        f.px[i].resize(wh);
        for (auto &v : f.px[i]) v = val(px[i], rnd(px[i].width));
    }
    for (int i = 0; i < ncol; i++) {
        f.col[i].resize(std::size_t(o.w));
        for (auto &v : f.col[i]) v = val(col[i], rnd(col[i].width));
    }
    // Bad pixels: exactly the number asked for.
    int bad_field = o.layout == Layout::Base ? 4 : o.layout == Layout::Opn8018 ? 2 : 5;
    // A negative count asks for the default of 7.
    int nbad = o.bad_pixels >= 0 ? o.bad_pixels : 7;
    // The base layout keeps the flag in bit 0 of a byte whose other bits hold an offset, so only
    // that bit is cleared. In the other layouts the field is the flag alone.
    for (auto &v : f.px[bad_field]) v &= o.layout == Layout::Base ? ~1 : 0;
    // The bound on wh matters: with every pixel flagged, the search below would never end.
    for (int n = 0; n < nbad && std::size_t(n) < wh; n++) {
        // If the drawn pixel is already flagged, the search moves on to the next free one and
        // wraps at the end, so repeated draws do not lower the count.
        std::size_t i = rng() % wh;
        while (f.px[bad_field][i] & 1) i = (i + 1) % wh;
        f.px[bad_field][i] |= 1;
    }
    f.rowgain.resize(std::size_t(o.h));
    for (auto &g : f.rowgain) g = uint32_t(rnd(12));
    f.shift_sel = rng() & 3;
    int kbits[4] = {16, 16, 12, 9};
    // Width 0 marks a scalar that this layout does not store; it stays 0 in the fields and so in
    // the expected values.
    if (o.layout == Layout::Opn8018) kbits[1] = 0;
    if (o.layout == Layout::Opn8001) kbits[2] = kbits[3] = 16;
    // k[0] of Opn8018 is the one unsigned case, 0..65535; the others are sign-extended from their
    // stored width.
    for (int i = 0; i < 4; i++) f.k[i] = kbits[i] ? (o.layout == Layout::Opn8018 && i == 0 ? rnd(16) : sext(uint32_t(rnd(kbits[i])), kbits[i])) : 0;
    for (auto &m : f.m) m = sext(uint32_t(rnd(24)), 24);
    f.max_exposure = o.max_exposure >= 0 ? uint32_t(o.max_exposure) & 0xFFFFFF : uint32_t(rnd(24));
    f.limits[0] = uint16_t(rnd(16));
    f.limits[1] = uint16_t(rnd(16));
    f.param_byte = uint8_t(rnd(8));
    for (auto &p : f.param_raw) p = rng();
    // Sensor (0xE0) and driver (0x78) scripts, with a delay now and then.
    const uint8_t t1[2] = {0xE0, 0x78}, t2[6] = {0xE0, 0xE0, 0x78, 0x78, 0xE0, 0xE0};
    for (int t = 0; t < 2; t++) {
        int n = t == 0 ? 2 : 6;
        for (int i = 0; i < n; i++) {
            ScriptEntry e;
            e.address = t == 0 ? t1[i] : t2[i];
            int p = int(rng() % 12);
            for (int j = 0; j < p; j++) {
                // A pair whose first byte is 0 is a delay. Ordinary writes draw their register
                // from 1..255, so they cannot turn into delays by chance.
                bool delay = rng() % 6 == 0;
                e.pairs.push_back(delay ? 0 : uint8_t(1 + rng() % 255));
                e.pairs.push_back(uint8_t(rng()));
            }
            f.tables[t].push_back(e);
        }
    }
    // The filler gets a sequence of its own, so unused image bytes are reproducible too without
    // taking draws from the fields.
    f.filler_seed = o.seed * 2654435761u + 1;
    return f;
}

// The values are listed in the order of Map's members, and the offsets are those where encode
// stores the start of areas A and B, the gains, the scalars and the two tables. The image must
// hold at least 138 bytes.
Map image_map(const std::vector<uint8_t> &im) {
    const uint8_t *h = im.data();
    return {rd_le(h + 90, 4), rd_le(h + 100, 4), rd_le(h + 109, 4), rd_le(h + 118, 4), rd_le(h + 130, 4), rd_le(h + 134, 4)};
}

// Renews two checksums, and the order matters because the second covers the byte that stores the
// first. Byte 141 makes the XOR of all bytes before area A zero. The last whole word makes the XOR
// of all words equal to byte 59 shifted left by 24. Both places are zeroed before summing so that
// old values do not count.
void reseal(std::vector<uint8_t> &im) {
    uint32_t blen = rd_le(im.data() + 90, 4);
    im[141] = 0;
    uint8_t b = 0;
    // The length comes from the image itself, so the loop is also bounded by the real size.
    for (uint32_t i = 0; i < blen && i < im.size(); i++) b ^= im[i];
    im[141] = b;
    std::size_t last = (im.size() & ~std::size_t(3)) - 4;
    wr_le(&im[last], 4, 0);
    uint32_t x = 0;
    for (std::size_t i = 0; i + 4 <= im.size(); i += 4) x ^= rd_le(&im[i], 4);
    x ^= uint32_t(im[59]) << 24;
    wr_le(&im[last], 4, x);
}

// On failure im is empty and d is untouched, since both checks come before anything is written. On
// success d holds what a correct decoder should return.
bool encode(const Fields &f, std::vector<uint8_t> &im, Decoded &d, std::string &err) {
    im.clear();
    if (f.layout == Layout::Base && f.w % 8 != 0) {
        // Its regions are W × bits / 8 bytes long: whole bytes only then.
        err = "the base layout needs a width that is a multiple of 8";
        return false;
    }
    uint64_t wh = uint64_t(f.w) * unsigned(f.h);
    // Tables, then areas A and B, the row gains and the scalars.
    std::size_t tsize[2];
    for (int t = 0; t < 2; t++) {
        // One count byte, then an address and a count per entry, then the pairs: two entries of 3
        // pairs each take 1 + 4 + 12 = 17 bytes.
        tsize[t] = 1 + 2 * f.tables[t].size();
        for (auto &e : f.tables[t]) tsize[t] += e.pairs.size();
    }
    // Area A starts on a multiple of 16, so tables ending at 300 put it at 304. This offset is
    // also the length covered by the byte checksum.
    uint64_t t1 = kHeaderSize, t2 = t1 + tsize[0], a = (t2 + tsize[1] + 15) & ~uint64_t(15);
    // 26 bytes fit the longest scalar block, that of Opn8018, whose k[0] ends at byte 25. gsize
    // stays 0 for Opn8001, which stores no row gains.
    uint64_t asize = 0, bsize = 0, gsize = 0, ssize = 26;
    if (f.layout == Layout::Base) {
        for (int i = 0; i < 7; i++) asize += bytes_for(wh, kBasePx[i].width);
        for (int i = 0; i < 8; i++) bsize += bytes_for(unsigned(f.w), kBaseCol[i].width);
        gsize = bytes_for(unsigned(f.h), 12);
    } else if (f.layout == Layout::Opn8018) {
        asize = wh * 5;
        bsize = uint64_t(f.w) * 8;
        gsize = uint64_t(f.h) * 2;
    } else {
        asize = wh * 10;
        bsize = uint64_t(f.w) * 2;
    }
    uint64_t b = a + asize, g = b + bsize, s = g + gsize, end = s + ssize;
    // The 4 extra bytes keep the last word of the flash free for the checksum.
    if (end + 4 > kFlashSize) {
        char m[200];
        std::snprintf(m, sizeof m, "layout %s at %dx%d needs %llu bytes of area A; the flash holds %zu (use a smaller H)",
                      layout_name(f.layout), f.w, f.h, (unsigned long long)asize, kFlashSize);
        err = m;
        return false;
    }
    im.resize(kFlashSize);
    std::mt19937 rng(f.filler_seed);
    // Random filler goes in first and the real data over it, so a decoder that reads a bit outside
    // its fields gets noise instead of a harmless zero.
    for (auto &c : im) c = uint8_t(rng());
    uint8_t *h = im.data();
    std::memset(h, 0, 8);
    // At most 7 of the 8 cleared bytes are used, which keeps a terminating zero; the tag below may
    // fill all 3 of its bytes and has none.
    std::memcpy(h, f.model.data(), std::min<std::size_t>(f.model.size(), 7));
    std::memset(h + 46, 0, 3);
    std::memcpy(h + 46, f.tag.data(), std::min<std::size_t>(f.tag.size(), 3));
    wr_le(h + 66, 2, unsigned(f.w));
    wr_le(h + 68, 2, unsigned(f.h));
    wr_le(h + 82, 2, f.limits[0]);
    wr_le(h + 84, 2, f.limits[1]);
    wr_le(h + 86, 4, uint32_t(kFlashSize));
    wr_le(h + 90, 4, uint32_t(a));
    h[94] = 4, h[95] = 8, h[96] = 8, h[98] = 6, h[104] = 9, h[105] = 11, h[106] = 12, h[107] = 13;
    wr_le(h + 100, 4, uint32_t(b));
    wr_le(h + 109, 4, uint32_t(g));
    wr_le(h + 118, 4, uint32_t(s));
    wr_le(h + 130, 4, uint32_t(t1));
    wr_le(h + 134, 4, uint32_t(t2));
    wr_le(h + 138, 3, f.max_exposure);
    h[170] = f.param_byte;
    for (int i = 0; i < 10; i++) wr_le(h + 171 + 4 * i, 4, f.param_raw[i]);
    for (int t = 0; t < 2; t++) {
        uint8_t *p = h + (t ? t2 : t1);
        *p++ = uint8_t(f.tables[t].size());
        // The address and count of every entry come first and the pairs of all entries follow, so
        // a reader has to add up the counts to find an entry's pairs.
        for (auto &e : f.tables[t]) *p++ = e.address, *p++ = uint8_t(e.count());
        for (auto &e : f.tables[t])
            for (uint8_t c : e.pairs) *p++ = c;
    }

    // From here on the expected values are computed from the fields rather than read back from the
    // image, so a packing mistake shows up as a difference from the decoder.
    d = Decoded{};
    d.layout = f.layout;
    d.w = f.w;
    d.h = f.h;
    d.max_exposure = f.max_exposure & 0xFFFFFF;
    d.limits[0] = f.limits[0];
    d.limits[1] = f.limits[1];
    for (auto &pl : d.planes) pl.assign(kPlaneSize, 0);
    d.plane8.assign(kStride, 0);
    for (int t = 0; t < 2; t++) d.tables[t] = f.tables[t];
    d.params.byte = f.param_byte;
    // Fixed point with three formats: 0..3 are unsigned with 18 fraction bits (262144 is 1.0),
    // 4..8 signed with 27, and 9 unsigned with 27.
    for (int i = 0; i < 4; i++) d.params.v[i] = float(std::ldexp(double(f.param_raw[i]), -18));
    for (int i = 4; i < 9; i++) d.params.v[i] = float(std::ldexp(double(int32_t(f.param_raw[i])), -27));
    d.params.v[9] = float(std::ldexp(double(f.param_raw[9]), -27));
    for (int i = 0; i < 5; i++) d.m[i] = f.m[i];
    for (int i = 0; i < 4; i++) d.k[i] = f.k[i];
    uint8_t *S = h + s;
    // Planes have rows of kStride values, whereas the fields are packed w to a row; positions
    // outside w by h keep their 0.
    auto at = [&](int y, int x) { return std::size_t(y) * kStride + x; };

    if (f.layout == Layout::Base) {
        uint64_t off = a;
        for (int i = 0; i < 7; i++) {
            for (uint64_t j = 0; j < wh; j++) wr_bits(h + off, j * kBasePx[i].width, kBasePx[i].width, uint32_t(f.px[i][j]));
            off += bytes_for(wh, kBasePx[i].width);
        }
        off = b;
        for (int i = 0; i < 8; i++) {
            for (int x = 0; x < f.w; x++) wr_bits(h + off, uint64_t(x) * kBaseCol[i].width, kBaseCol[i].width, uint32_t(f.col[i][x]));
            off += bytes_for(unsigned(f.w), kBaseCol[i].width);
        }
        for (int y = 0; y < f.h; y++) wr_bits(h + g, uint64_t(y) * 12, 12, f.rowgain[y]);
        for (int i = 0; i < 5; i++) wr_le(S + 3 * i, 3, uint32_t(f.m[i]));
        wr_le(S + 20, 2, uint32_t(f.k[0]));
        wr_le(S + 22, 2, uint32_t(f.k[1]));
        // k[2] and k[3] share byte S + 16, one nibble each, so they need wr_bits; a whole-byte
        // write would destroy the neighbour.
        wr_bits(S + 15, 0, 12, uint32_t(f.k[2]));
        wr_bits(S + 16, 4, 9, uint32_t(f.k[3]));
        wr_bits(S + 18, 6, 2, f.shift_sel);
        // The selector works backwards: 0 multiplies by 8 and 3 by 1.
        int sh = 3 - int(f.shift_sel);
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                std::size_t i = std::size_t(y) * f.w + x;
                for (int k = 0; k < 3; k++) d.planes[k][at(y, x)] = int16_t(f.col[k][x] + f.px[k][i]);
                d.planes[3][at(y, x)] = int16_t(f.col[3][x] + f.px[3][i]);
                // This byte holds two values, a signed offset in the upper 7 bits and the
                // bad-pixel flag in bit 0: 0xFD gives offset -2 and flag 1.
                d.planes[4][at(y, x)] = int16_t(f.col[4][x] + (int8_t(f.px[4][i]) >> 1));
                d.planes[5][at(y, x)] = int16_t(f.px[4][i] & 1);
                // The gain product is divided by 8192, and 4096 is added first to round. With
                // selector 1, pixel 5, gain 2048 and column 1000, this is 5 * 4 + 250 = 270.
                d.planes[6][at(y, x)] = int16_t(f.px[5][i] * (1 << sh) + ((int64_t(f.rowgain[y]) * f.col[5][x] + 4096) >> 13));
                d.planes[7][at(y, x)] = int16_t(f.px[6][i] + f.col[6][x]);
            }
        for (int x = 0; x < f.w; x++) d.plane8[x] = int16_t(f.col[7][x]);
    } else if (f.layout == Layout::Opn8018) {
        for (uint64_t j = 0; j < wh; j++)
            for (int i = 0; i < 5; i++) wr_bits(h + a + j * 5, k8018Px[i].bit, k8018Px[i].width, uint32_t(f.px[i][j]));
        for (int x = 0; x < f.w; x++)
            for (int i = 0; i < 5; i++) wr_bits(h + b + x * 8, k8018Col[i].bit, k8018Col[i].width, uint32_t(f.col[i][x]));
        // Only the low 12 bits are the gain; the upper four are random and absent from the
        // expected values, so a decoder has to mask them.
        for (int y = 0; y < f.h; y++) wr_le(h + g + 2 * y, 2, f.rowgain[y] | (rng() & 0xF000));
        // The values sit 4 bytes apart here, not 3 as in the other layouts; every fourth byte
        // stays filler.
        for (int i = 0; i < 5; i++) wr_le(S + 4 * i, 3, uint32_t(f.m[i]));
        wr_le(S + 24, 2, uint32_t(f.k[0]));
        wr_bits(S + 20, 0, 12, uint32_t(f.k[2]));
        wr_bits(S + 21, 4, 9, uint32_t(f.k[3]));
        wr_bits(S + 23, 6, 2, f.shift_sel);
        double div = std::ldexp(1.0, 11 + int(f.shift_sel));
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                std::size_t i = std::size_t(y) * f.w + x;
                // Field and plane numbers run in opposite directions in this layout: pixel field 4
                // goes to plane 3 and field 0 to plane 7. Planes 0 to 2 stay zero.
                d.planes[3][at(y, x)] = int16_t(f.col[4][x] + f.px[4][i]);
                d.planes[4][at(y, x)] = int16_t(f.col[3][x] + f.px[3][i]);
                d.planes[5][at(y, x)] = int16_t(f.px[2][i]);
                // Equals 0.5 + pixel / 2^shift_sel + column * gain / 8192. The cast cuts towards
                // zero: pixel -4 with selector 1 and gain 0 gives -1.5 and is stored as -1. Only
                // the low 16 bits are kept.
                double v = 0.5 + 2048.0 * (f.px[1][i] / div + double(f.col[2][x]) * f.rowgain[y] / 16777216.0);
                d.planes[6][at(y, x)] = int16_t(uint16_t(uint64_t(int64_t(v)) & 0xFFFF));
                d.planes[7][at(y, x)] = int16_t(f.col[1][x] + f.px[0][i]);
            }
        for (int x = 0; x < f.w; x++) d.plane8[x] = int16_t(f.col[0][x]);
    } else {
        for (uint64_t j = 0; j < wh; j++)
            for (int i = 0; i < 8; i++) wr_bits(h + a + j * 10, k8001Px[i].bit, k8001Px[i].width, uint32_t(f.px[i][j]));
        for (int x = 0; x < f.w; x++) wr_le(h + b + 2 * x, 2, uint32_t(f.col[0][x]));
        for (int i = 0; i < 5; i++) wr_le(S + 3 * i, 3, uint32_t(f.m[i]));
        for (int i = 0; i < 4; i++) wr_le(S + 15 + 2 * i, 2, uint32_t(f.k[i]));
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                std::size_t i = std::size_t(y) * f.w + x;
                // Here the pixel fields are the planes themselves, with no column offset or gain
                // added.
                for (int k = 0; k < 8; k++) d.planes[k][at(y, x)] = int16_t(f.px[k][i]);
            }
        for (int x = 0; x < f.w; x++) d.plane8[x] = int16_t(f.col[0][x]);
    }
    // Has to come last, as the checksums cover everything written above.
    reseal(im);
    return true;
}

// Leaves d untouched unless the load succeeds. The planes are sized before the decode calls, which
// write through bare pointers.
Result decode_all(const uint8_t *image, std::size_t len, Decoded &d) {
    Loader l;
    Result r = l.load(image, len);
    if (r != Result::Ok) return r;
    const CoeffParse *p = l.parser();
    d = Decoded{};
    d.layout = p->layout();
    d.w = p->width();
    d.h = p->height();
    d.max_exposure = l.max_integration();
    d.limits[0] = l.limit(0);
    d.limits[1] = l.limit(1);
    d.params = l.params();
    for (auto &pl : d.planes) pl.assign(kPlaneSize, 0);
    d.plane8.assign(kStride, 0);
    p->decode_planes012(d.planes[0].data(), d.planes[1].data(), d.planes[2].data());
    p->decode_planes345(d.planes[3].data(), d.planes[4].data(), d.planes[5].data());
    p->decode_plane6(d.planes[6].data());
    p->decode_plane7(d.planes[7].data());
    p->decode_plane8(d.plane8.data());
    p->decode_scalars(d.k, d.m);
    // The loader counts its script tables from 1, d.tables from 0.
    for (int t = 0; t < 2; t++)
        for (std::size_t i = 0; i < l.script_count(t + 1); i++) d.tables[t].push_back(*l.script(t + 1, i));
    return r;
}

namespace {

bool write_file(const std::string &path, const void *data, std::size_t n, std::string &err) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp || std::fwrite(data, 1, n, fp) != n || std::fclose(fp) != 0) {
        if (fp) std::fclose(fp);
        err = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Goes through uint16_t so that negative values are written as two's complement, low byte first,
// on any host.
std::vector<uint8_t> le16(const std::vector<int16_t> &v) {
    std::vector<uint8_t> out(v.size() * 2);
    for (std::size_t i = 0; i < v.size(); i++) wr_le(&out[2 * i], 2, uint16_t(v[i]));
    return out;
}

}  // namespace

// Writes the same set of files for expected and decoded values alike, so two dumps can be compared
// file by file. It stops at the first failure, and files already written remain.
bool write_dump(const Decoded &d, const std::string &dir, std::string &err) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        err = dir + ": " + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < 9; i++) {
        // Plane 8 is kept apart because it has one value per column, a single row of kStride, and
        // not a full picture.
        auto bytes = le16(i < 8 ? d.planes[i] : d.plane8);
        if (!write_file(dir + "/plane" + std::to_string(i) + ".bin", bytes.data(), bytes.size(), err)) return false;
    }
    std::string k, m, params, scripts, info;
    char buf[64];
    for (int v : d.k) k += std::to_string(v) + "\n";
    for (int v : d.m) m += std::to_string(v) + "\n";
    params = std::to_string(unsigned(d.params.byte)) + "\n";
    for (float v : d.params.v) {
        // Nine significant digits are enough to tell any two different floats apart, so equal text
        // means equal values.
        std::snprintf(buf, sizeof buf, "%.9g\n", double(v));
        params += buf;
    }
    for (int t = 0; t < 2; t++)
        for (std::size_t i = 0; i < d.tables[t].size(); i++) {
            // One line per entry: table counted from 1, index, address, number of pairs, then the
            // pairs in decimal, as in "1 0 224 2 16:5 0:10".
            const ScriptEntry &e = d.tables[t][i];
            scripts += std::to_string(t + 1) + " " + std::to_string(i) + " " + std::to_string(e.address) + " " +
                       std::to_string(e.count());
            for (std::size_t j = 0; j < e.count(); j++)
                scripts += " " + std::to_string(e.pairs[2 * j]) + ":" + std::to_string(e.pairs[2 * j + 1]);
            scripts += "\n";
        }
    info = std::string("layout ") + layout_name(d.layout) + "\nsize " + std::to_string(d.w) + " " + std::to_string(d.h) +
           "\nmax_exposure " + std::to_string(d.max_exposure) + "\nlimits " + std::to_string(d.limits[0]) + " " +
           std::to_string(d.limits[1]) + "\n";
    const std::pair<const char *, std::string *> txt[] = {
        {"k.txt", &k}, {"m.txt", &m}, {"params.txt", &params}, {"scripts.txt", &scripts}, {"info.txt", &info}};
    for (auto &[name, s] : txt)
        if (!write_file(dir + "/" + name, s->data(), s->size(), err)) return false;
    return true;
}

}  // namespace tofcalgen
