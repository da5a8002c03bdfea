// Time-of-flight calibration loader, checks and layout decoders.
#include "ipc_video_tofcal.h"

#include <cmath>
#include <cstring>

namespace ipc::tofcal {

namespace {

// Checks a calibration image held in memory and unpacks its bit-packed tables into int16 planes,
// scalars, float parameters and two script tables. Loader::load copies the header, runs two XOR
// checks, picks a parser class by the model text and has that parser test its own regions before
// keeping it. The decoders then do no bounds checks of their own, so they rely on in_bounds having
// passed. The parser reads through the caller's pointer, so the image must stay in memory as long
// as the parser is used.
bool fits(std::size_t len, uint64_t off, uint64_t bytes) { return off <= len && bytes <= len - off; }
// Rounds up to whole bytes: 3 values of 12 bits are 36 bits, and (36 + 7) / 8 gives 5.
uint64_t bits_bytes(uint64_t count, int n) { return (count * unsigned(n) + 7) / 8; }
// Keeps the low 16 bits and reads them as signed, so a large value wraps instead of saturating:
// 40000 becomes -25536.
int16_t clip16(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }

// Base-layout region offsets, each from the sizes the header gives.
struct BaseMap {
    uint64_t r[8];  // R0, R1, R2, R3, R45, R6, R7 and the end
    uint64_t b[8];  // B0, B1, B2, B3, B4, B6, B7, B8
    uint64_t g, s;
};

// Regions lie back to back: each start is the previous start plus a size made from a bit width in
// the header. A 100 by 10 map with 4 in h[94] puts R1 500 bytes after R0. The sums are 64-bit, so
// large header values cannot wrap before in_bounds compares them with the image length.
BaseMap base_map(const uint8_t *h, int w, int hh) {
    BaseMap m{};
    uint64_t wh = uint64_t(w) * unsigned(hh);
    uint64_t sz[7] = {wh * h[94] / 8, wh * h[94] / 8, wh * h[94] / 8, wh * h[95] / 8, wh * h[96] / 8, wh * h[98] / 8,
                      wh * 9 / 8};
    m.r[0] = rd_le(h + 90, 4);
    for (int i = 0; i < 7; i++) m.r[i + 1] = m.r[i] + sz[i];
    uint64_t bsz[7] = {uint64_t(w) * h[104] / 8, uint64_t(w) * h[104] / 8, uint64_t(w) * h[104] / 8,
                       uint64_t(w) * h[105] / 8, uint64_t(w) * h[105] / 8, uint64_t(w) * h[106] / 8,
                       uint64_t(w) * h[107] / 8};
    m.b[0] = rd_le(h + 100, 4);
    // Seven sizes give eight starts; the last one, b[7], is where plane 8 begins.
    for (int i = 0; i < 7; i++) m.b[i + 1] = m.b[i] + bsz[i];
    m.g = rd_le(h + 109, 4);
    m.s = rd_le(h + 118, 4);
    return m;
}

// Bit widths the decoders really read with, in the order of BaseMap::r and BaseMap::b. A change in
// a decoder's width must be made here too, or in_bounds tests the wrong number of bytes.
const int kRBits[7] = {4, 4, 4, 8, 8, 6, 9};
const int kBBits[8] = {9, 9, 9, 11, 11, 12, 13, 16};

}  // namespace

// Builds the value from the highest byte down, so bytes 34 12 (hex) give 0x1234. More than four
// bytes would push the first ones out of the 32-bit result.
uint32_t rd_le(const uint8_t *p, int nbytes) {
    uint32_t v = 0;
    for (int i = nbytes - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// Bits above the field are masked off first, so callers may pass a value with neighbouring fields
// still attached. Flipping the sign bit and subtracting it extends the sign: for 4 bits, 0xF
// becomes 7, then 7 - 8 = -1. The width must be 1 to 32.
int32_t sext(uint32_t v, int bits) {
    // A shift by 32 is undefined for a 32-bit value, hence the separate full mask.
    uint32_t m = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    v &= m;
    uint32_t sign = 1u << (bits - 1);
    return int32_t((v ^ sign) - sign);
}

// Values are packed without gaps, lowest bit first. Item 1 at 12 bits starts at bit 12, which is
// bit 4 of byte 1. Going bit by bit touches no byte past the last one that holds the item, which
// matches the size bits_bytes gives.
uint32_t rd_bits(const uint8_t *p, std::size_t i, int n) {
    uint64_t bit = uint64_t(i) * unsigned(n);
    uint32_t v = 0;
    for (int k = 0; k < n; k++, bit++) v |= uint32_t((p[bit >> 3] >> (bit & 7)) & 1) << k;
    return v;
}

const char *result_text(Result r) {
    switch (r) {
    case Result::Ok: return "ok";
    case Result::WordChecksum: return "word checksum";
    case Result::ByteChecksum: return "byte checksum";
    case Result::UnknownModel: return "unknown model";
    case Result::OutOfBounds: return "out of bounds";
    }
    return "?";
}

const char *layout_name(Layout l) {
    switch (l) {
    case Layout::Base: return "base";
    case Layout::Opn8018: return "opn8018";
    case Layout::Opn8001: return "opn8001";
    }
    return "?";
}

// Adds a scaled residual to a rounded product of row gain and column value. With r6 = -3, s = 2,
// rowgain = 100 and b6 = 200 it is -12 + ((20000 + 4096) >> 13) = -12 + 2 = -10.
int16_t base_plane6(int r6, int s, unsigned rowgain, unsigned b6) {
    // Multiplying by a power of two avoids a left shift of a negative number; 4096 is half of
    // 8192, so the product rounds to nearest.
    int64_t v = int64_t(r6) * (int64_t(1) << s) + ((int64_t(rowgain) * b6 + 4096) >> 13);
    return clip16(v);
}

// Reads the width and height from the header without a length test, so the caller must already
// know that the image holds a full header, as Loader::load does.
CoeffParse::CoeffParse(const uint8_t *image, std::size_t len)
    : img_(image), len_(len), w_(int(rd_le(image + 66, 2))), h_(int(rd_le(image + 68, 2))) {}

uint32_t CoeffParse::u32(std::size_t off) const { return rd_le(img_ + off, 4); }

// Starts come from the header sizes, but the lengths tested are those the decoders consume.
bool CoeffParse::in_bounds() const {
    BaseMap m = base_map(img_, w_, h_);
    uint64_t wh = uint64_t(w_) * unsigned(h_);
    for (int i = 0; i < 7; i++)
        if (!fits(len_, m.r[i], bits_bytes(wh, kRBits[i]))) return false;
    for (int i = 0; i < 8; i++)
        if (!fits(len_, m.b[i], bits_bytes(unsigned(w_), kBBits[i]))) return false;
    // The scalar block needs 24 bytes because decode_scalars reads two bytes at offset 22.
    return fits(len_, m.g, bits_bytes(unsigned(h_), 12)) && fits(len_, m.s, 24);
}

// Each pixel is an unsigned 9-bit column base plus a signed 4-bit residual. A base of 300 with
// residual bits 0xF gives 299.
void CoeffParse::decode_planes012(int16_t *p0, int16_t *p1, int16_t *p2) const {
    BaseMap m = base_map(img_, w_, h_);
    int16_t *out[3] = {p0, p1, p2};
    for (int k = 0; k < 3; k++)
        for (int y = 0; y < h_; y++)
            for (int x = 0; x < w_; x++) {
                // The source is packed at w_ values a row while the output rows are kStride apart,
                // so output cells beyond w_ are left as they were.
                std::size_t i = std::size_t(y) * w_ + x;
                out[k][y * kStride + x] = clip16(int64_t(rd_bits(img_ + m.b[k], x, 9)) +
                                                 sext(rd_bits(img_ + m.r[k], i, 4), 4));
            }
}

void CoeffParse::decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const {
    BaseMap m = base_map(img_, w_, h_);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            std::size_t i = std::size_t(y) * w_ + x;
            // One byte serves two planes: the upper seven bits are the signed residual of plane 4
            // and bit 0 is plane 5. For 0x85 the signed value -123 shifts down to -62, and plane 5
            // gets 1.
            uint8_t r45 = img_[m.r[4] + i];
            p3[y * kStride + x] = clip16(int64_t(rd_bits(img_ + m.b[3], x, 11)) + sext(img_[m.r[3] + i], 8));
            p4[y * kStride + x] = clip16(int64_t(rd_bits(img_ + m.b[4], x, 11)) + (sext(r45, 8) >> 1));
            p5[y * kStride + x] = int16_t(r45 & 1);
        }
}

void CoeffParse::decode_plane6(int16_t *p6) const {
    BaseMap m = base_map(img_, w_, h_);
    // The top two bits of scalar byte 18 lower the shift from 3, so s is always 0 to 3; a byte of
    // 0x80 gives 1.
    int s = 3 - (img_[m.s + 18] >> 6);
    for (int y = 0; y < h_; y++) {
        // The 12-bit gain belongs to the row, so it is read once before the columns.
        unsigned g = rd_bits(img_ + m.g, unsigned(y), 12);
        for (int x = 0; x < w_; x++) {
            std::size_t i = std::size_t(y) * w_ + x;
            p6[y * kStride + x] = base_plane6(sext(rd_bits(img_ + m.r[5], i, 6), 6), s, g,
                                              rd_bits(img_ + m.b[5], unsigned(x), 12));
        }
    }
}

// Here the column base is signed as well, 13 bits against a 9-bit residual, so the sum fits in 16
// bits without wrapping.
void CoeffParse::decode_plane7(int16_t *p7) const {
    BaseMap m = base_map(img_, w_, h_);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            std::size_t i = std::size_t(y) * w_ + x;
            p7[y * kStride + x] = clip16(int64_t(sext(rd_bits(img_ + m.r[6], i, 9), 9)) +
                                         sext(rd_bits(img_ + m.b[6], unsigned(x), 13), 13));
        }
}

// Plane 8 is a single row of w_ values, so kStride plays no part.
void CoeffParse::decode_plane8(int16_t *p8) const {
    BaseMap m = base_map(img_, w_, h_);
    for (int x = 0; x < w_; x++) p8[x] = clip16(rd_le(img_ + m.b[7] + 2 * x, 2));
}

void CoeffParse::decode_scalars(int32_t k[4], int32_t m[5]) const {
    const uint8_t *s = img_ + u32(118);
    for (int i = 0; i < 5; i++) m[i] = sext(rd_le(s + 3 * i, 3), 24);
    k[0] = sext(rd_le(s + 20, 2), 16);
    k[1] = sext(rd_le(s + 22, 2), 16);
    // Byte 16 is split: its low nibble tops k[2] and its high nibble starts k[3]. Bytes 0x34,
    // 0xF2, 0x1F give k[2] = 0x234 = 564 and k[3] = 0x1FF, which is -1 in 9 bits.
    k[2] = sext(s[15] | ((s[16] & 0xFu) << 8), 12);
    k[3] = sext((s[16] >> 4) | (unsigned(s[17]) << 4), 9);
}

// OPN8018: a 5-byte record a pixel in area A, an 8-byte record a column in B.
bool OPN8018CoeffParse::in_bounds() const {
    uint64_t wh = uint64_t(w_) * unsigned(h_);
    // The lengths follow the record sizes; 26 scalar bytes are needed because k[0] is read at
    // offset 24.
    return fits(len_, u32(90), wh * 5) && fits(len_, u32(100), uint64_t(w_) * 8) &&
           fits(len_, u32(109), uint64_t(h_) * 2) && fits(len_, u32(118), 26);
}

// Writes nothing, so the three buffers keep whatever the caller had in them.
void OPN8018CoeffParse::decode_planes012(int16_t *, int16_t *, int16_t *) const {}

void OPN8018CoeffParse::decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const {
    const uint8_t *a = img_ + u32(90), *b = img_ + u32(100);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 5, *q = b + std::size_t(x) * 8;
            // The two 11-bit column bases share q[6]: its low four bits finish c4 and its high
            // four begin c3. The mask drops the bits of the other field.
            int c3 = ((q[6] >> 4) | (q[7] << 4)) & 0x7FF, c4 = ((q[5] >> 1) | (q[6] << 7)) & 0x7FF;
            p3[y * kStride + x] = int16_t(c3 + sext((p[3] >> 6) | (unsigned(p[4]) << 2), 9));
            p4[y * kStride + x] = int16_t(c4 + sext((p[2] >> 5) | (unsigned(p[3]) << 3), 9));
            p5[y * kStride + x] = int16_t((p[2] >> 4) & 1);
        }
}

void OPN8018CoeffParse::decode_plane6(int16_t *p6) const {
    const uint8_t *a = img_ + u32(90), *b = img_ + u32(100), *g = img_ + u32(109);
    // The divisor exponent is 11 to 14, set by the top two bits of scalar byte 23.
    int sh = 11 + (img_[u32(118) + 23] >> 6);
    for (int y = 0; y < h_; y++) {
        double gain = double((g[2 * y] | (g[2 * y + 1] << 8)) & 0xFFF);
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 5, *q = b + std::size_t(x) * 8;
            int r = sext((p[1] >> 3) | (unsigned(p[2]) << 5), 9);
            unsigned col = ((q[3] >> 5) | (unsigned(q[4]) << 3) | ((q[5] & 1u) << 11)) & 0xFFF;
            // The whole sum is rounded at once, unlike base_plane6, which rounds the product
            // alone. With sh = 12, r = 5, col = 100 and gain = 200 it is 0.5 + 2.5 + 2.44 = 5.44,
            // stored as 5.
            double v = 0.5 + 2048.0 * (r / std::ldexp(1.0, sh) + col * gain / 16777216.0);
            // One truncation at the end; a negative sum keeps its low 16 bits.
            p6[y * kStride + x] = clip16(int64_t(v));
        }
    }
}

void OPN8018CoeffParse::decode_plane7(int16_t *p7) const {
    const uint8_t *a = img_ + u32(90), *b = img_ + u32(100);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 5, *q = b + std::size_t(x) * 8;
            // The 11-bit residual and the 13-bit column base are both signed, and sext discards
            // the upper bits that belong to plane 6.
            p7[y * kStride + x] =
                int16_t(sext(q[2] | (unsigned(q[3]) << 8), 13) + sext(p[0] | (unsigned(p[1]) << 8), 11));
        }
}

void OPN8018CoeffParse::decode_plane8(int16_t *p8) const {
    const uint8_t *b = img_ + u32(100);
    for (int x = 0; x < w_; x++) p8[x] = clip16(rd_le(b + std::size_t(x) * 8, 2));
}

void OPN8018CoeffParse::decode_scalars(int32_t k[4], int32_t m[5]) const {
    const uint8_t *s = img_ + u32(118);
    // Entries are four bytes apart but three bytes wide, so the fourth byte is skipped.
    for (int i = 0; i < 5; i++) m[i] = sext(rd_le(s + 4 * i, 3), 24);
    // Taken as unsigned, where the base layout sign-extends its k[0].
    k[0] = int32_t(rd_le(s + 24, 2));
    k[1] = 0;
    k[2] = sext(s[20] | ((s[21] & 0xFu) << 8), 12);
    k[3] = sext((s[21] >> 4) | (unsigned(s[22]) << 4), 9);
}

// OPN8001: a 10-byte record a pixel in area A; plane 8 in area B.
bool OPN8001CoeffParse::in_bounds() const {
    uint64_t wh = uint64_t(w_) * unsigned(h_);
    return fits(len_, u32(90), wh * 10) && fits(len_, u32(100), uint64_t(w_) * 2) && fits(len_, u32(118), 23);
}

// Values are stored whole, without a column base: three unsigned 9-bit fields from bit 0. With
// p[1] = 3 and p[2] = 1, plane 0 gains 256 and plane 1 is 1 + 128 = 129.
void OPN8001CoeffParse::decode_planes012(int16_t *p0, int16_t *p1, int16_t *p2) const {
    const uint8_t *a = img_ + u32(90);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 10;
            p0[y * kStride + x] = int16_t(p[0] | ((p[1] & 1) << 8));
            p1[y * kStride + x] = int16_t((p[1] >> 1) | ((p[2] & 3) << 7));
            p2[y * kStride + x] = int16_t((p[2] >> 2) | ((p[3] & 7) << 6));
        }
}

void OPN8001CoeffParse::decode_planes345(int16_t *p3, int16_t *p4, int16_t *p5) const {
    const uint8_t *a = img_ + u32(90);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 10;
            p3[y * kStride + x] = int16_t(((p[3] >> 3) | (p[4] << 5)) & 0x7FF);
            p4[y * kStride + x] = int16_t((p[4] >> 6) | (p[5] << 2) | ((p[6] & 1) << 10));
            p5[y * kStride + x] = int16_t((p[6] >> 1) & 1);
        }
}

void OPN8001CoeffParse::decode_plane6(int16_t *p6) const {
    const uint8_t *a = img_ + u32(90);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 10;
            // The field is 14 bits and unsigned, so the result is 0 to 16383.
            p6[y * kStride + x] = int16_t((p[6] >> 2) | (p[7] << 6));
        }
}

void OPN8001CoeffParse::decode_plane7(int16_t *p7) const {
    const uint8_t *a = img_ + u32(90);
    for (int y = 0; y < h_; y++)
        for (int x = 0; x < w_; x++) {
            const uint8_t *p = a + (std::size_t(y) * w_ + x) * 10;
            p7[y * kStride + x] = int16_t(sext(p[8] | (unsigned(p[9]) << 8), 12));
        }
}

void OPN8001CoeffParse::decode_plane8(int16_t *p8) const {
    const uint8_t *b = img_ + u32(100);
    for (int x = 0; x < w_; x++) p8[x] = clip16(rd_le(b + 2 * x, 2));
}

void OPN8001CoeffParse::decode_scalars(int32_t k[4], int32_t m[5]) const {
    const uint8_t *s = img_ + u32(118);
    for (int i = 0; i < 5; i++) m[i] = sext(rd_le(s + 3 * i, 3), 24);
    for (int i = 0; i < 4; i++) k[i] = sext(rd_le(s + 15 + 2 * i, 2), 16);
}

namespace {

// The table is a count, then an address byte and a pair count for each entry, then the pair data
// in the same order. At offset 100 with two entries of 3 and 1 pairs, the data starts at 105 and
// the second entry's at 111. On false, out may be partly filled, so the caller clears it.
bool read_table(const uint8_t *img, std::size_t len, uint32_t off, std::vector<ScriptEntry> &out) {
    if (!fits(len, off, 1)) return false;
    unsigned n = img[off];
    if (!fits(len, uint64_t(off) + 1, uint64_t(n) * 2)) return false;
    uint64_t pos = uint64_t(off) + 1 + uint64_t(n) * 2;
    out.resize(n);
    for (unsigned i = 0; i < n; i++) {
        unsigned p = img[off + 1 + 2 * i + 1];
        if (!fits(len, pos, uint64_t(p) * 2)) return false;
        out[i].address = img[off + 1 + 2 * i];
        out[i].pairs.assign(img + pos, img + pos + 2 * p);
        pos += 2 * p;
    }
    return true;
}

}  // namespace

Result Loader::load(const uint8_t *image, std::size_t len) {
    // Old results go first, so a failed load leaves no parser and no scripts from an earlier
    // image.
    parser_.reset();
    tables_[0].clear();
    tables_[1].clear();
    if (image == nullptr || len < kHeaderSize) return Result::OutOfBounds;
    // The header getters work from this copy. It is replaced before the checks, so after a later
    // failure they answer from the rejected image.
    std::memcpy(header_, image, kHeaderSize);
    // The word length is cut to a multiple of four so that the last word read ends inside it. The
    // byte length is the same header field the parsers use as the start of their first area.
    uint32_t wlen = rd_le(image + 86, 4) & ~3u, blen = rd_le(image + 90, 4);
    if (wlen > len || blen > len) return Result::OutOfBounds;
    uint32_t x = 0;
    for (uint32_t i = 0; i < wlen; i += 4) x ^= rd_le(image + i, 4);
    // Byte 59 is the top byte of the word at 56. When the sum covers that word, the test passes if
    // the words XOR to zero with that byte counted as zero.
    if (x != uint32_t(image[59]) << 24) return Result::WordChecksum;
    uint8_t b = 0;
    for (uint32_t i = 0; i < blen; i++) b ^= image[i];
    if (b != 0) return Result::ByteChecksum;

    std::unique_ptr<CoeffParse> p;
    if (std::memcmp(image, "OPN8008", 7) == 0)
        p = std::make_unique<OPN8008CoeffParse>(image, len);
    else if (std::memcmp(image, "OPN8018", 7) == 0)
        p = std::make_unique<OPN8018CoeffParse>(image, len);
    else if (std::memcmp(image, "OPN8001", 7) == 0 && std::memcmp(image + 46, "330", 3) == 0)
        p = std::make_unique<OPN8001CoeffParse>(image, len);
    else if (std::memcmp(image, "OPN8001", 7) == 0)
        p = std::make_unique<CoeffParse>(image, len);
    else
        return Result::UnknownModel;
    // The decoders write width by height values without checking their output, so larger maps are
    // refused here.
    if (p->width() > kMaxW || p->height() > kMaxH || !p->in_bounds()) return Result::OutOfBounds;
    if (!read_table(image, len, rd_le(image + 130, 4), tables_[0]) ||
        !read_table(image, len, rd_le(image + 134, 4), tables_[1])) {
        tables_[0].clear();
        tables_[1].clear();
        return Result::OutOfBounds;
    }
    // Stored last, so a parser is present only after every check has passed.
    parser_ = std::move(p);
    return Result::Ok;
}

uint32_t Loader::max_integration() const { return rd_le(header_ + 138, 3); }

// Converts fixed-point integers: the first four have 18 fraction bits, the rest 27. Raw 262144
// gives 1.0 in the first group, and raw 0xF8000000 gives -1.0 in the signed group. A double holds
// 32 bits exactly, so rounding happens just once, in the cast to float.
Params Loader::params() const {
    Params p{};
    p.byte = header_[170];
    for (int i = 0; i < 4; i++) p.v[i] = float(std::ldexp(double(rd_le(header_ + 171 + 4 * i, 4)), -18));
    for (int i = 0; i < 5; i++) p.v[4 + i] = float(std::ldexp(double(int32_t(rd_le(header_ + 187 + 4 * i, 4))), -27));
    p.v[9] = float(std::ldexp(double(rd_le(header_ + 207, 4)), -27));
    return p;
}

// Writes the byte and then the floats' bit patterns, lowest byte first on any CPU: 1.0 becomes 00
// 00 80 3F.
void Loader::params_record(uint8_t out[kParamsSize]) const {
    Params p = params();
    out[0] = p.byte;
    for (int i = 0; i < 10; i++) {
        uint32_t u;
        std::memcpy(&u, &p.v[i], 4);
        for (int b = 0; b < 4; b++) out[1 + 4 * i + b] = uint8_t(u >> (8 * b));
    }
}

// Just the lowest bit of i counts: even indexes read offset 82 and odd ones 84.
uint16_t Loader::limit(int i) const { return uint16_t(rd_le(header_ + 82 + 2 * (i & 1), 2)); }

std::size_t Loader::script_count(int table) const { return table == 1 || table == 2 ? tables_[table - 1].size() : 0; }

// A bad table number has a count of zero, so this one test rejects it too. The pointer holds until
// the next load clears the tables.
const ScriptEntry *Loader::script(int table, std::size_t index) const {
    if (index >= script_count(table)) return nullptr;
    return &tables_[table - 1][index];
}

}  // namespace ipc::tofcal
