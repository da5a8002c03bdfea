/* Payload readers of the box reader and the reader table. Every field is
 * big-endian and read only after checking the bytes left in its box; arrays
 * are sized from counts only when their entries could fit in the file. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "mp4_box.h"
#include "mp4_box_internal.h"

// Packs four characters with the first one in the top byte, the same order in which Rd::U32
// assembles a type read from the file, so the two compare directly. The results are also used as
// case labels below, so they must stay constant expressions.
#define FCC(a, b, c, d) MP4_FOURCC(a, b, c, d)
// Text tags begin with the byte 0xA9, which is not an ASCII letter. BoxRead_default tests for it
// in the top byte of the type before printing a name.
#define FCC_A9(a, b, c) MP4_FOURCC(0xA9, a, b, c)

/* Log lines under the reader's name. */
#define BOX_WARN(fn, fmt, ...) printf("warn: func %s, line %d --> " fmt "\n", fn, __LINE__, ##__VA_ARGS__)
#define BOX_ERR(fn, fmt, ...) printf("err : func %s, line %d --> " fmt "\n", fn, __LINE__, ##__VA_ARGS__)

namespace {

/* ---- field reading within one box ---- */
struct Rd {
    // Next unread byte. It points into the buffer held by a Leaf, and a nested reader filled by
    // NestedData points into the same buffer, so no Rd may be used after its Leaf is gone.
    const uint8_t *p = nullptr;
    uint64_t left = 0;
    // Set by the first read that asks for more than is left, and not cleared by later reads that
    // succeed. Readers can therefore read a whole run of fields unchecked and let End report the
    // shortage once.
    bool shortData = false;

    // Tests for n bytes without consuming them. A failed test is recorded in shortData, so loops
    // that must stop quietly compare left themselves instead of calling this.
    bool Has(uint64_t n) {
        if (left >= n)
            return true;
        shortData = true;
        return false;
    }
    // Builds a big-endian number from n bytes, at most 8 since the result has 64 bits: bytes 01 02
    // give 0x0102 = 258. When fewer than n bytes remain it returns 0 and consumes nothing, so a
    // later, smaller read can still succeed.
    uint64_t Get(unsigned n) {
        if (!Has(n))
            return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | p[i];
        p += n;
        left -= n;
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(Get(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Get(2)); }
    uint32_t U24() { return static_cast<uint32_t>(Get(3)); }
    uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
    uint64_t U64() { return Get(8); }
    // Version 1 boxes store times and durations in 8 bytes, other versions in 4. The version must
    // have been read first, which is why VersionFlags precedes calls to this.
    uint64_t Time(uint8_t version) { return version == 1 ? U64() : U32(); }
    // Copies exactly n bytes or none. dst must have room for n bytes in both cases, because a
    // short box fills it with zeros rather than leaving it untouched.
    void Bytes(void *dst, uint64_t n) {
        if (!Has(n)) {
            memset(dst, 0, static_cast<size_t>(n));
            return;
        }
        memcpy(dst, p, static_cast<size_t>(n));
        p += n;
        left -= n;
    }
    // Moves past n bytes, or stays in place and sets shortData when fewer remain.
    void Skip(uint64_t n) {
        if (!Has(n))
            return;
        p += n;
        left -= n;
    }
    void VersionFlags(uint8_t *v, uint32_t *f) {
        *v = U8();
        *f = U24();
    }
    /* A string of at most n bytes (to its NUL), always terminated. */
    char *String(uint64_t n) {
        // A length byte in the file may claim more than the box holds. Clamping keeps the search
        // and the copy inside the buffer, and it does so without setting shortData, so an overlong
        // string is cut silently.
        if (n > left)
            n = left;
        const void *nul = memchr(p, 0, static_cast<size_t>(n));
        size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p)
                                    : static_cast<size_t>(n);
        // One extra byte holds the terminator, so a field of zero bytes still yields an allocated
        // empty string. Null is returned only when the allocation fails. The caller owns the
        // result and releases it with free.
        char *s = static_cast<char *>(malloc(len + 1));
        if (s != nullptr) {
            memcpy(s, p, len);
            s[len] = 0;
        }
        // The whole field is consumed, not just the text before the NUL. A 10-byte field holding
        // "abc", a NUL and padding returns "abc" and leaves the reader 10 bytes further on, at the
        // next field.
        p += n;
        left -= n;
        return s;
    }
    // Returns a malloc'd copy of the next n bytes, owned by the caller. Null can mean a length of
    // zero, too few bytes or a failed allocation; only the second sets shortData.
    uint8_t *Copy(uint64_t n) {
        if (!Has(n) || n == 0)
            return nullptr;
        uint8_t *d = static_cast<uint8_t *>(malloc(static_cast<size_t>(n)));
        if (d != nullptr)
            memcpy(d, p, static_cast<size_t>(n));
        // The position moves even when the allocation failed, so the fields that follow are still
        // read from the right place.
        p += n;
        left -= n;
        return d;
    }
};

/* The whole box read into memory; the payload record attached to the box. */
struct Leaf {
    // Owned by this object and freed when the reader function returns, on whichever path. Anything
    // that must survive in the box record has to be copied out, as String and Copy do.
    uint8_t *buf = nullptr;
    Rd rd;
    ~Leaf() { free(buf); }
};

// Loads the box at the stream position, header included, then hangs a zeroed T on box->data and
// points leaf->rd at the payload. Returns null when the box cannot be loaded or memory runs out.
// Afterwards the stream stands behind the box, so readers with child boxes must seek back to them.
template <typename T>
T *Begin(Mp4ByteStream *s, BoxNode *box, Leaf *leaf, const char *fn) {
    const uint64_t size = box->i_size;
    const uint64_t pos = BoxStreamPos(s), total = BoxStreamSize(s);
    const uint64_t avail = pos < total ? total - pos : 0;
    // The size comes from the file, so it is compared with the bytes that remain before any memory
    // is requested. A box claiming 3 GB in a 10 MB file is refused here without an allocation.
    // Sizes of 4 GB and more are refused even if the file is that large.
    if (size >= (1ULL << 32) || size > avail) {
        /* Never allocated: a box past the end of the file cannot arrive whole. */
        BOX_WARN(fn, "BOX_READ_ENTER: I got %i bytes, but I requested %lld",
                 static_cast<int>(std::min<uint64_t>(avail, size) & 0x7FFFFFFF),
                 static_cast<long long>(size));
        return nullptr;
    }
    leaf->buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (leaf->buf == nullptr)
        return nullptr;
    int64_t got = s->pf_read(s, leaf->buf, static_cast<size_t>(size));
    // Compared as signed numbers, so a negative result from pf_read counts as a short read instead
    // of turning into a huge unsigned value.
    if (got < static_cast<int64_t>(size)) {
        BOX_WARN(fn, "BOX_READ_ENTER: I got %i bytes, but I requested %lld", static_cast<int>(got),
                 static_cast<long long>(size));
        return nullptr;
    }
    // calloc leaves counts at 0 and pointers null. The Free_ functions rely on that when a reader
    // gives up halfway, and optional fields that are absent from the file read as 0.
    T *d = static_cast<T *>(calloc(1, sizeof(T)));
    if (d == nullptr)
        return nullptr;
    // Attached before any field is parsed, so whatever a reader allocates later is reachable
    // through the box even when the reader returns 0.
    box->data = d;
    unsigned header = BoxHeaderSize(box);
    // The buffer begins with the box header, so the payload starts header bytes in. For a 24-byte
    // box with an 8-byte header, 16 bytes are left to read.
    leaf->rd.p = leaf->buf + header;
    leaf->rd.left = size - header;
    return d;
}

// A short box is logged but still counts as read: the result is 1, with the missing fields at 0.
// Readers that cannot accept this must return 0 themselves before they get here.
int End(const Leaf &leaf, const char *fn) {
    if (leaf.rd.shortData)
        BOX_WARN(fn, "Not enough data");
    return 1;
}

/* An array of count entries whose entries take fileBytes each in the file:
 * null when they could not fit in the file or the size wraps. */
template <typename E>
E *Array(Mp4ByteStream *s, uint64_t count, unsigned fileBytes) {
    // An empty table gives null as well, so callers test the count before they treat null as a
    // failure.
    if (count == 0)
        return nullptr;
    uint64_t total = BoxStreamSize(s);
    // The count is held against the size of the whole file, not of the box. With 12-byte entries
    // in a 1200-byte file, 100 entries pass and 101 are refused. An entry size of 0, possible in
    // BoxRead_trun, is taken as 1 to avoid dividing by zero.
    if (count > total / (fileBytes > 0 ? fileBytes : 1) || count > SIZE_MAX / sizeof(E))
        return nullptr;
    // Zeroed, so entries that a truncated box does not fill read as 0.
    return static_cast<E *>(calloc(static_cast<size_t>(count), sizeof(E)));
}

// Opening of a payload reader. It expects parameters named s and box, declares leaf, d and r in
// the enclosing scope, and returns 0 from the function when Begin fails. Because it declares
// variables it can appear once per scope, and anything that must be refused without a record has
// to come before it.
#define LEAF(T, fn)                     \
    Leaf leaf;                          \
    T *d = Begin<T>(s, box, &leaf, fn); \
    if (d == nullptr)                   \
        return 0;                       \
    Rd &r = leaf.rd

/* ---- languages ---- */
const char *const kMacLanguages[] = {
    "eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin",
    "gre", "ice", "mlt", "tur", "hrv", "zho", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est",
    "lav", "smi", "fao", "fas", "rus", "zho", "nld", "gle", "sqi", "ron", "ces", "slk", "slv", "yid",
    "srp", "mkd", "bul", "ukr", "bel", "uzb", "kaz", "aze", "aze", "hye", "kat", "mol", "kir", "tgk",
    "tuk", "mon", "mon", "pus", "kur", "kas", "snd", "bod", "nep", "san", "mar", "ben", "asm", "guj",
    "pan", "ori", "mal", "kan", "tam", "tel", "sin", "mya", "khm", "lao", "vie", "ind", "tgl", "msa",
    "msa", "amh", "tir", "orm", "som", "swa", "kin", "run", "nya", "mlg", "epo"};
// Second block of Macintosh codes, which starts at 128; BoxDecodeLanguage subtracts 128, so code
// 128 is entry 0 and code 148 is entry 20.
const char *const kMacLanguages128[] = {"cym", "eus", "cat", "lat", "que", "grn", "aym",
                                        "tat", "uig", "dzo", "jav", "sun", "glg", "afr",
                                        "bre", "iku", "gla", "glv", "gle", "ton", "gre"};
// The position in the table is the language code, so a lost or added entry would shift the codes
// after it. The limits 94 and 148 in BoxDecodeLanguage must change together with these sizes.
static_assert(sizeof(kMacLanguages) / sizeof(kMacLanguages[0]) == 95, "codes 0-94");
static_assert(sizeof(kMacLanguages128) / sizeof(kMacLanguages128[0]) == 21, "codes 128-148");

}  // namespace

/* Decodes a 16-bit language code into three letters (zero = empty); returns
 * 1 for a QuickTime Macintosh code. */
int BoxDecodeLanguage(uint16_t code, char out[3]) {
    // Three bytes and no terminator: out is not a C string. Clearing it first provides the empty
    // result for codes that have no entry.
    memset(out, 0, 3);
    // The smallest packed code with three letters lies above 0x400, so lower values are table
    // codes, and 0x7FFF is handled with them. A code in a gap, such as 100, leaves out empty but
    // still returns 1.
    if (code < 0x400 || code == 0x7FFF) {
        const char *l = code <= 94                   ? kMacLanguages[code]
                        : code >= 128 && code <= 148 ? kMacLanguages128[code - 128]
                                                     : nullptr;
        if (l != nullptr)
            memcpy(out, l, 3);
        return 1;
    }
    // This value unpacks to "und", the code for an undetermined language. It is reported as empty
    // instead of as three letters.
    if (code == 0x55C4)
        return 0;
    // Each letter takes 5 bits, the first in the highest group, with 1 standing for 'a'. 0x15C7
    // splits into 5, 14 and 7, and adding 0x60 to each gives "eng". The top bit of the code is
    // ignored.
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<char>(((code >> ((2 - i) * 5)) & 0x1F) + 0x60);
    return 0;
}

namespace {

/* ---- containers and skipped boxes ---- */

int ReadContainer(Mp4ByteStream *s, BoxNode *box) {
    // Containers get no record of their own; their rows in the table have no free function.
    return BoxReadContainer(s, box);
}

// Leaves the payload unread and reports success, except for a top-level "free" box that turns out
// to hold a movie header.
int BoxReadSkip(Mp4ByteStream *s, BoxNode *box) {
    if (box->i_type == FCC('f', 'r', 'e', 'e') && box->p_father != nullptr &&
        box->p_father->i_type == FCC('r', 'o', 'o', 't')) {
        // Peeking leaves the stream at the start of the box, where BoxReadContainer is then
        // called. The 44 bytes are a request; the test below uses what was actually delivered.
        const uint8_t *peek = nullptr;
        int64_t n = s->pf_peek(s, &peek, 44);
        unsigned h = BoxHeaderSize(box);
        if (n >= static_cast<int64_t>(h + 8)) {
            // The payload would begin with a nested box: 4 bytes of size, then its type. With an
            // 8-byte outer header the type is in bytes 12 to 15.
            uint32_t t = MP4_FOURCC(peek[h + 4], peek[h + 5], peek[h + 6], peek[h + 7]);
            if (t == FCC('m', 'v', 'h', 'd') || t == FCC('c', 'm', 'o', 'v')) {
                BOX_WARN("BoxReadSkip", "detected moov hidden in a free box ...");
                // The box gets a type of its own, so later code can tell it from a regular "moov".
                // BoxRead_cmov accepts either type as father.
                box->i_type = FCC('f', 'o', 'o', 'v');
                return BoxReadContainer(s, box);
            }
        }
    }
    return 1;
}

/* ---- movie and track headers ---- */

int BoxRead_ftyp(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_ftyp_t, "BoxRead_ftyp");
    d->i_major_brand = r.U32();
    d->i_minor_version = r.U32();
    // The brands fill the rest of the box, so their number comes from its length. A 24-byte box
    // with an 8-byte header leaves 8 bytes after the two fixed fields, which makes 2 brands; up to
    // 3 odd bytes at the end are ignored.
    uint64_t n = r.left / 4;
    if (n > 0) {
        d->i_compatible_brands = Array<uint32_t>(s, n, 4);
        if (d->i_compatible_brands == nullptr)
            return 0;
        d->i_compatible_brands_count = static_cast<uint32_t>(n);
        for (uint64_t i = 0; i < n; ++i)
            d->i_compatible_brands[i] = r.U32();
    }
    return End(leaf, "BoxRead_ftyp");
}
// Releases what the record points to but not the record in box->data. The other Free_ functions
// work the same way, and those that look into the record need one to be attached, since they do
// not test for null.
void Free_ftyp(BoxNode *box) {
    free(static_cast<MP4_Box_data_ftyp_t *>(box->data)->i_compatible_brands);
}

// The three Time fields depend on the version read just before them, so the order of these
// statements is the order of the file and cannot be changed. The matrix is kept as raw signed
// integers.
int BoxRead_mvhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_mvhd_t, "BoxRead_mvhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_creation_time = r.Time(d->i_version);
    d->i_modification_time = r.Time(d->i_version);
    d->i_timescale = r.U32();
    d->i_duration = r.Time(d->i_version);
    d->i_rate = static_cast<int32_t>(r.U32());
    d->i_volume = static_cast<int16_t>(r.U16());
    d->i_reserved1 = static_cast<int16_t>(r.U16());
    d->i_reserved2[0] = r.U32();
    d->i_reserved2[1] = r.U32();
    for (int32_t &m : d->i_matrix)
        m = static_cast<int32_t>(r.U32());
    for (uint32_t &p : d->i_predefined)
        p = r.U32();
    d->i_next_track_id = r.U32();
    return End(leaf, "BoxRead_mvhd");
}

int BoxRead_tkhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tkhd_t, "BoxRead_tkhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_creation_time = r.Time(d->i_version);
    d->i_modification_time = r.Time(d->i_version);
    d->i_track_ID = r.U32();
    d->i_reserved = r.U32();
    d->i_duration = r.Time(d->i_version);
    d->i_reserved2[0] = r.U32();
    d->i_reserved2[1] = r.U32();
    d->i_layer = static_cast<int16_t>(r.U16());
    d->i_predefined = static_cast<int16_t>(r.U16());
    d->i_volume = static_cast<int16_t>(r.U16());
    d->i_reserved3 = r.U16();
    for (int32_t &m : d->i_matrix)
        m = static_cast<int32_t>(r.U32());
    d->i_width = static_cast<int32_t>(r.U32());
    d->i_height = static_cast<int32_t>(r.U32());
    // The matrix entries used here are 16.16 fixed point, so 0x00010000 becomes 1.0.
    double m0 = d->i_matrix[0] / 65536.0, m1 = d->i_matrix[1] / 65536.0, m3 = d->i_matrix[3] / 65536.0,
           m4 = d->i_matrix[4] / 65536.0;
    // Lengths of the two scale vectors. Dividing by them removes any scaling from the angle, and a
    // degenerate matrix with a zero length gets rotation 0 instead of a division by zero.
    double sx = sqrt(m0 * m0 + m3 * m3), sy = sqrt(m4 * m4 + m1 * m1);
    // Entries 0, 1, 3 and 4 equal to 0, 1, -1 and 0 give atan2(1, 0), which is 90 degrees.
    double rot = sx > 0 && sy > 0 ? atan2(m1 / sy, m0 / sx) * 180.0 / M_PI : 0;
    // atan2 yields angles from -180 to 180. Moving the negative ones up by 360 keeps the stored
    // value in the range from 0 to 360, so a quarter turn the other way is stored as 270, not -90.
    if (rot < 0)
        rot += 360;
    d->f_rotation = static_cast<float>(rot);
    return End(leaf, "BoxRead_tkhd");
}

int BoxRead_mdhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_mdhd_t, "BoxRead_mdhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_creation_time = r.Time(d->i_version);
    d->i_modification_time = r.Time(d->i_version);
    d->i_timescale = r.U32();
    d->i_duration = r.Time(d->i_version);
    // The return value tells which kind of code was stored, while the three letters go straight
    // into the record.
    d->b_mac_encoding = BoxDecodeLanguage(r.U16(), d->rgs_language);
    d->i_quality = r.U16();
    return End(leaf, "BoxRead_mdhd");
}

int BoxRead_hdlr(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_hdlr_t, "BoxRead_hdlr");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_predefined = r.U32();
    // BoxRead_default looks this value up to choose the layout of sample entries whose type has no
    // row, so the handler box has to be in the tree before "stsd" is read.
    d->i_handler_type = r.U32();
    for (uint32_t &v : d->i_reserved)
        v = r.U32();
    // QuickTime files put 'mhlr' in this field and store the name with a length byte in front. In
    // other files the name is plain text that runs to its NUL or to the end of the box.
    if (d->i_predefined == FCC('m', 'h', 'l', 'r')) {
        uint8_t len = r.U8();
        d->psz_name = r.String(len);
    } else {
        d->psz_name = r.String(r.left);
    }
    return End(leaf, "BoxRead_hdlr");
}
void Free_hdlr(BoxNode *box) {
    free(static_cast<MP4_Box_data_hdlr_t *>(box->data)->psz_name);
}

int BoxRead_vmhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_vmhd_t, "BoxRead_vmhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_graphics_mode = static_cast<int16_t>(r.U16());
    for (int16_t &c : d->i_opcolor)
        c = static_cast<int16_t>(r.U16());
    return End(leaf, "BoxRead_vmhd");
}

int BoxRead_smhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_smhd_t, "BoxRead_smhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_balance = static_cast<int16_t>(r.U16());
    d->i_reserved = static_cast<int16_t>(r.U16());
    return End(leaf, "BoxRead_smhd");
}

int BoxRead_hmhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_hmhd_t, "BoxRead_hmhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_max_PDU_size = r.U16();
    d->i_avg_PDU_size = r.U16();
    d->i_max_bitrate = r.U32();
    d->i_avg_bitrate = r.U32();
    d->i_reserved = r.U32();
    return End(leaf, "BoxRead_hmhd");
}

// When the box ends after version and flags, psz_location becomes an empty string rather than
// null.
int BoxRead_url(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_url_t, "BoxRead_url");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->psz_location = r.String(r.left);
    return End(leaf, "BoxRead_url");
}
void Free_url(BoxNode *box) {
    free(static_cast<MP4_Box_data_url_t *>(box->data)->psz_location);
}

int BoxRead_urn(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_urn_t, "BoxRead_urn");
    r.VersionFlags(&d->i_version, &d->i_flags);
    // Two strings share the payload, so the first NUL decides where the second begins. The length
    // counts that NUL: for "ab", NUL, "cd", NUL it is 3, which makes the name "ab" and leaves "cd"
    // as the location. Without a NUL the name takes everything and the location is empty.
    const void *nul = r.left > 0 ? memchr(r.p, 0, static_cast<size_t>(r.left)) : nullptr;
    uint64_t nameLen =
        nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - r.p) + 1 : r.left;
    d->psz_name = r.String(nameLen);
    d->psz_location = r.String(r.left);
    return End(leaf, "BoxRead_urn");
}
void Free_urn(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_urn_t *>(box->data);
    free(d->psz_name);
    free(d->psz_location);
}

/* "dref" and "stsd": a count, then the entries as children. */
int ReadListContainer(Mp4ByteStream *s, BoxNode *box, const char *fn) {
    const uint8_t *peek = nullptr;
    unsigned h = BoxHeaderSize(box);
    int64_t n = s->pf_peek(s, &peek, h + 8);
    auto *d = static_cast<MP4_Box_data_lcont_t *>(calloc(1, sizeof(MP4_Box_data_lcont_t)));
    if (d == nullptr)
        return 0;
    box->data = d;
    // Both the bytes delivered and the declared size must cover the fixed fields. If not, the box
    // keeps its zeroed record, has no children and still counts as read.
    if (n < static_cast<int64_t>(h + 8) || box->i_size < h + 8) {
        BOX_WARN(fn, "Not enough data");
        return 1;
    }
    d->i_version = peek[h];
    d->i_flags = static_cast<uint32_t>(peek[h + 1] << 16 | peek[h + 2] << 8 | peek[h + 3]);
    d->i_entry_count = static_cast<uint32_t>(peek[h + 4]) << 24 | static_cast<uint32_t>(peek[h + 5]) << 16 |
                       static_cast<uint32_t>(peek[h + 6]) << 8 | peek[h + 7];
    // Peeking did not move the stream, so it is placed on the first entry explicitly. The stored
    // count does not limit how many children are read.
    if (BoxSeek(s, static_cast<uint64_t>(box->i_pos) + h + 8))
        BoxReadChildren(s, box, 0);
    return 1;
}
int BoxRead_dref(Mp4ByteStream *s, BoxNode *box) {
    return ReadListContainer(s, box, "BoxRead_dref");
}
int BoxRead_stsd(Mp4ByteStream *s, BoxNode *box) {
    return ReadListContainer(s, box, "BoxRead_stsd");
}
// For records without allocated members. It gives such rows a free function that is not null,
// unlike the rows of readers that attach no record.
void Free_nothing(BoxNode *) {}

/* ---- sample tables ---- */

int BoxRead_stts(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stts_t, "BoxRead_stts");
    r.VersionFlags(&d->i_version, &d->i_flags);
    uint32_t count = r.U32();
    // One entry takes 8 bytes in the file, 4 for each array, so both arrays are checked against
    // the full 8.
    d->pi_sample_count = Array<uint32_t>(s, count, 8);
    d->pi_sample_delta = Array<uint32_t>(s, count, 8);
    if (count > 0 && (d->pi_sample_count == nullptr || d->pi_sample_delta == nullptr))
        return 0;
    uint32_t i = 0;
    // Stops at the last complete entry. If 3 entries are announced but 20 bytes remain, 2 are read
    // and 4 bytes are left over.
    for (; i < count && r.left >= 8; ++i) {
        d->pi_sample_count[i] = r.U32();
        d->pi_sample_delta[i] = r.U32();
    }
    // The loop stopped before any read could fail, so the shortage is recorded by hand for End to
    // report.
    if (i < count)
        r.shortData = true;
    // Set last and to the number really read, so it does not exceed the filled part of the arrays.
    // On the early return above it is still 0.
    d->i_entry_count = i;
    return End(leaf, "BoxRead_stts");
}
void Free_stts(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_stts_t *>(box->data);
    free(d->pi_sample_count);
    free(d->pi_sample_delta);
}

// Works like BoxRead_stts, except that the second value is stored as signed: 0xFFFFFFFF in the
// file becomes an offset of -1.
int BoxRead_ctts(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_ctts_t, "BoxRead_ctts");
    r.VersionFlags(&d->i_version, &d->i_flags);
    uint32_t count = r.U32();
    d->pi_sample_count = Array<uint32_t>(s, count, 8);
    d->pi_sample_offset = Array<int32_t>(s, count, 8);
    if (count > 0 && (d->pi_sample_count == nullptr || d->pi_sample_offset == nullptr))
        return 0;
    uint32_t i = 0;
    for (; i < count && r.left >= 8; ++i) {
        d->pi_sample_count[i] = r.U32();
        d->pi_sample_offset[i] = static_cast<int32_t>(r.U32());
    }
    if (i < count)
        r.shortData = true;
    d->i_entry_count = i;
    return End(leaf, "BoxRead_ctts");
}
void Free_ctts(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_ctts_t *>(box->data);
    free(d->pi_sample_count);
    free(d->pi_sample_offset);
}

int BoxRead_stsz(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stsz_t, "BoxRead_stsz");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_sample_size = r.U32();
    d->i_sample_count = r.U32();
    // A size other than zero applies to all samples, and then the file has no table and
    // pi_entry_size stays null. Users of the record must look at i_sample_size first.
    if (d->i_sample_size == 0 && d->i_sample_count > 0) {
        d->pi_entry_size = Array<uint32_t>(s, d->i_sample_count, 4);
        if (d->pi_entry_size == nullptr)
            return 0;
        // Runs to the announced count even when the box ends early. The entries beyond the data
        // are 0 and i_sample_count is unchanged, whereas BoxRead_stts lowers its count.
        for (uint32_t i = 0; i < d->i_sample_count; ++i)
            d->pi_entry_size[i] = r.U32();
    }
    return End(leaf, "BoxRead_stsz");
}
void Free_stsz(BoxNode *box) {
    free(static_cast<MP4_Box_data_stsz_t *>(box->data)->pi_entry_size);
}

int BoxRead_stsc(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stsc_t, "BoxRead_stsc");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_entry_count = r.U32();
    if (d->i_entry_count > 0) {
        // The three arrays split one 12-byte file entry between them, so each is checked against
        // 12 bytes. With a short box the remaining entries are 0 and the count stays as announced.
        d->i_first_chunk = Array<uint32_t>(s, d->i_entry_count, 12);
        d->i_samples_per_chunk = Array<uint32_t>(s, d->i_entry_count, 12);
        d->i_sample_description_index = Array<uint32_t>(s, d->i_entry_count, 12);
        if (d->i_first_chunk == nullptr || d->i_samples_per_chunk == nullptr ||
            d->i_sample_description_index == nullptr)
            return 0;
        for (uint32_t i = 0; i < d->i_entry_count; ++i) {
            d->i_first_chunk[i] = r.U32();
            d->i_samples_per_chunk[i] = r.U32();
            d->i_sample_description_index[i] = r.U32();
        }
    }
    return End(leaf, "BoxRead_stsc");
}
void Free_stsc(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_stsc_t *>(box->data);
    free(d->i_first_chunk);
    free(d->i_samples_per_chunk);
    free(d->i_sample_description_index);
}

int BoxRead_stco_co64(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_co64_t, "BoxRead_stco_co64");
    // The two box types differ just in the width of an offset. 32-bit offsets are widened, so
    // users of the record see 64-bit values for either type.
    const bool wide = box->i_type == FCC('c', 'o', '6', '4');
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_entry_count = r.U32();
    if (d->i_entry_count > 0) {
        d->i_chunk_offset = Array<uint64_t>(s, d->i_entry_count, wide ? 8 : 4);
        if (d->i_chunk_offset == nullptr)
            return 0;
        for (uint32_t i = 0; i < d->i_entry_count; ++i)
            d->i_chunk_offset[i] = wide ? r.U64() : r.U32();
    }
    return End(leaf, "BoxRead_stco_co64");
}
void Free_stco_co64(BoxNode *box) {
    free(static_cast<MP4_Box_data_co64_t *>(box->data)->i_chunk_offset);
}

int BoxRead_stss(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stss_t, "BoxRead_stss");
    r.VersionFlags(&d->i_version, &d->i_flags);
    uint32_t count = r.U32();
    if (count > 0) {
        d->i_sample_number = Array<uint32_t>(s, count, 4);
        if (d->i_sample_number == nullptr)
            return 0;
    }
    uint32_t i = 0;
    // The file counts samples from 1 and the array from 0, so sample 1 is stored as 0. Code that
    // compares these with other sample numbers must use the same base.
    for (; i < count && r.left >= 4; ++i)
        d->i_sample_number[i] = r.U32() - 1;
    if (i < count)
        r.shortData = true;
    d->i_entry_count = i;
    return End(leaf, "BoxRead_stss");
}
void Free_stss(BoxNode *box) {
    free(static_cast<MP4_Box_data_stss_t *>(box->data)->i_sample_number);
}

// The sample numbers are kept as they are in the file, without the subtraction done in
// BoxRead_stss. Truncated tables are cut to the complete 8-byte pairs.
int BoxRead_stsh(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stsh_t, "BoxRead_stsh");
    r.VersionFlags(&d->i_version, &d->i_flags);
    uint32_t count = r.U32();
    if (count > 0) {
        d->i_shadowed_sample_number = Array<uint32_t>(s, count, 8);
        d->i_sync_sample_number = Array<uint32_t>(s, count, 8);
        if (d->i_shadowed_sample_number == nullptr || d->i_sync_sample_number == nullptr)
            return 0;
    }
    uint32_t i = 0;
    for (; i < count && r.left >= 8; ++i) {
        d->i_shadowed_sample_number[i] = r.U32();
        d->i_sync_sample_number[i] = r.U32();
    }
    if (i < count)
        r.shortData = true;
    d->i_entry_count = i;
    return End(leaf, "BoxRead_stsh");
}
void Free_stsh(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_stsh_t *>(box->data);
    free(d->i_shadowed_sample_number);
    free(d->i_sync_sample_number);
}

int BoxRead_stdp(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stdp_t, "BoxRead_stdp");
    r.VersionFlags(&d->i_version, &d->i_flags);
    // This table carries no count of its own; the number of 2-byte priorities follows from the
    // bytes left after version and flags.
    uint64_t n = r.left / 2;
    if (n > 0) {
        d->i_priority = Array<uint16_t>(s, n, 2);
        if (d->i_priority == nullptr)
            return 0;
        d->i_count = static_cast<uint32_t>(n);
        for (uint64_t i = 0; i < n; ++i)
            d->i_priority[i] = r.U16();
    }
    return End(leaf, "BoxRead_stdp");
}
void Free_stdp(BoxNode *box) {
    free(static_cast<MP4_Box_data_stdp_t *>(box->data)->i_priority);
}

int BoxRead_padb(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_padb_t, "BoxRead_padb");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_sample_count = r.U32();
    // One byte describes two samples, so the number of bytes is rounded up: 5 samples need 3. The
    // sum is made in 64 bits so that the largest 32-bit count cannot wrap to 0.
    uint64_t n = (static_cast<uint64_t>(d->i_sample_count) + 1) / 2;
    if (n > 0) {
        d->i_reserved1 = Array<uint16_t>(s, n, 1);
        d->i_pad2 = Array<uint16_t>(s, n, 1);
        d->i_reserved2 = Array<uint16_t>(s, n, 1);
        d->i_pad1 = Array<uint16_t>(s, n, 1);
        if (d->i_reserved1 == nullptr || d->i_pad2 == nullptr || d->i_reserved2 == nullptr ||
            d->i_pad1 == nullptr)
            return 0;
        d->i_entry_count = static_cast<uint32_t>(n);
        for (uint64_t i = 0; i < n; ++i) {
            // The byte splits into 1, 3, 1 and 3 bits from the top. 0xA3 gives reserved 1, pad2 =
            // 2, reserved 0 and pad1 = 3.
            uint8_t b = r.U8();
            d->i_reserved1[i] = (b >> 7) & 1;
            d->i_pad2[i] = (b >> 4) & 7;
            d->i_reserved2[i] = (b >> 3) & 1;
            d->i_pad1[i] = b & 7;
        }
    }
    return End(leaf, "BoxRead_padb");
}
void Free_padb(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_padb_t *>(box->data);
    free(d->i_reserved1);
    free(d->i_pad2);
    free(d->i_reserved2);
    free(d->i_pad1);
}

int BoxRead_elst(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_elst_t, "BoxRead_elst");
    r.VersionFlags(&d->i_version, &d->i_flags);
    uint32_t count = r.U32();
    // Version 1 has two 8-byte fields and other versions two 4-byte fields, each followed by 4
    // bytes of rate: 20 or 12 bytes per entry. Both the allocation limit and the loop depend on
    // this number.
    const unsigned entry = d->i_version == 1 ? 20 : 12;
    if (count > 0) {
        d->i_segment_duration = Array<uint64_t>(s, count, entry);
        d->i_media_time = Array<int64_t>(s, count, entry);
        d->i_media_rate_integer = Array<uint16_t>(s, count, entry);
        d->i_media_rate_fraction = Array<uint16_t>(s, count, entry);
        if (d->i_segment_duration == nullptr || d->i_media_time == nullptr ||
            d->i_media_rate_integer == nullptr || d->i_media_rate_fraction == nullptr)
            return 0;
    }
    uint32_t i = 0;
    for (; i < count && r.left >= entry; ++i) {
        if (d->i_version == 1) {
            d->i_segment_duration[i] = r.U64();
            d->i_media_time[i] = static_cast<int64_t>(r.U64());
        } else {
            d->i_segment_duration[i] = r.U32();
            // The cast to a signed 32-bit type has to come before the widening. 0xFFFFFFFF then
            // becomes -1, the mark of an empty edit, and not 4294967295.
            d->i_media_time[i] = static_cast<int32_t>(r.U32());
        }
        d->i_media_rate_integer[i] = r.U16();
        d->i_media_rate_fraction[i] = r.U16();
    }
    if (i < count)
        r.shortData = true;
    d->i_entry_count = i;
    return End(leaf, "BoxRead_elst");
}
void Free_elst(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_elst_t *>(box->data);
    free(d->i_segment_duration);
    free(d->i_media_time);
    free(d->i_media_rate_integer);
    free(d->i_media_rate_fraction);
}

int BoxRead_cprt(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_cprt_t, "BoxRead_cprt");
    r.VersionFlags(&d->i_version, &d->i_flags);
    // The result is dropped, so this record does not say whether the language was a Macintosh
    // code.
    BoxDecodeLanguage(r.U16(), d->rgs_language);
    d->psz_notice = r.String(r.left);
    return End(leaf, "BoxRead_cprt");
}
void Free_cprt(BoxNode *box) {
    free(static_cast<MP4_Box_data_cprt_t *>(box->data)->psz_notice);
}

/* ---- decoder configurations ---- */

uint32_t DescriptorLength(Rd &r) {
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = r.U8();
        len = len << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return len;
}

// Walks through nested descriptors: tag 3 for the stream, tag 4 for the decoder configuration and
// tag 5 for the decoder's own data. The stream descriptor may be missing, in which case the
// payload begins with tag 4. A different tag ends the reading early, with success and whatever has
// been stored so far.
int BoxRead_esds(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_esds_t, "BoxRead_esds");
    r.VersionFlags(&d->i_version, &d->i_flags);
    MP4_descriptor_ES_t &es = d->es_descriptor;
    uint8_t tag = r.U8();
    if (tag == 3) {
        // Called for its effect on the position. The fields are read in sequence, and the length
        // itself is not used to limit them.
        DescriptorLength(r);
        es.i_ES_ID = r.U16();
        uint8_t flags = r.U8();
        es.b_stream_dependence = (flags >> 7) & 1;
        es.b_url = (flags >> 6) & 1;
        es.b_OCRstream = (flags >> 5) & 1;
        es.i_stream_priority = flags & 0x1F;
        // The three optional fields exist just when their flag is set, and they follow in this
        // order. Reading one that is absent would shift everything after it.
        if (es.b_stream_dependence)
            es.i_depend_on_ES_ID = r.U16();
        if (es.b_url) {
            uint8_t len = r.U8();
            es.psz_URL = r.String(len);
        }
        if (es.b_OCRstream)
            es.i_OCR_ES_ID = r.U16();
        tag = r.U8();
        if (tag != 4)
            return End(leaf, "BoxRead_esds");
    }
    if (tag != 4)
        return End(leaf, "BoxRead_esds");
    DescriptorLength(r);
    auto *dc =
        static_cast<MP4_descriptor_decoder_config_t *>(calloc(1, sizeof(MP4_descriptor_decoder_config_t)));
    if (dc == nullptr)
        return 0;
    // Stored in the record before it is filled, so that Free_esds finds it if a later step returns
    // 0.
    es.p_decConfigDescr = dc;
    dc->i_objectProfileIndication = r.U8();
    uint8_t st = r.U8();
    // One byte holds 6 bits of stream type, 1 direction bit and 1 further bit: 0x15 gives type 5
    // with b_upStream 0.
    dc->i_streamType = st >> 2;
    dc->b_upStream = (st >> 1) & 1;
    dc->i_buffer_sizeDB = r.U24();
    dc->i_max_bitrate = r.U32();
    dc->i_avg_bitrate = r.U32();
    // The tag is looked at without being consumed, because the decoder's own data is optional.
    if (r.left > 0 && r.p[0] == 5) {
        r.U8();
        uint32_t len = DescriptorLength(r);
        // Checked here because Copy would simply return null, leaving a length in the record with
        // no data behind it.
        if (len > r.left)
            return 0;
        dc->i_decoder_specific_info_len = len;
        dc->p_decoder_specific_info = r.Copy(len);
    }
    return End(leaf, "BoxRead_esds");
}
void Free_esds(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_esds_t *>(box->data);
    free(d->es_descriptor.psz_URL);
    // The configuration must be tested before its member is reached, since reading may have
    // stopped ahead of it. The plain free calls need no test, as free accepts null.
    if (d->es_descriptor.p_decConfigDescr != nullptr)
        free(d->es_descriptor.p_decConfigDescr->p_decoder_specific_info);
    free(d->es_descriptor.p_decConfigDescr);
}

int BoxRead_dcom(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_dcom_t, "BoxRead_dcom");
    d->i_algorithm = r.U32();
    return End(leaf, "BoxRead_dcom");
}

int BoxRead_cmvd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_cmvd_t, "BoxRead_cmvd");
    d->i_uncompressed_size = r.U32();
    // Taken before the copy, because Copy moves the reader and reduces left.
    d->i_compressed_size = static_cast<uint32_t>(r.left);
    d->p_data = r.Copy(r.left);
    d->b_compressed = 1;
    return End(leaf, "BoxRead_cmvd");
}
void Free_cmvd(BoxNode *box) {
    free(static_cast<MP4_Box_data_cmvd_t *>(box->data)->p_data);
}

// Under a movie box the children are read, but only to log whether both parts are there. The
// result is 0 either way. Without a movie box as father nothing is read and the result is 1.
int BoxRead_cmov(Mp4ByteStream *s, BoxNode *box) {
    const BoxNode *f = box->p_father;
    if (f == nullptr || (f->i_type != FCC('m', 'o', 'o', 'v') && f->i_type != FCC('f', 'o', 'o', 'v'))) {
        BOX_WARN("BoxRead_cmov", "Read box: \"cmov\" box alone");
        return 1;
    }
    BoxReadContainer(s, box);
    BoxNode *dcom = BoxFindPath(box, "dcom"), *cmvd = BoxFindPath(box, "cmvd");
    // Each child may exist without a record, so the box, its data and the copied bytes are tested
    // in that order.
    bool complete = dcom != nullptr && dcom->data != nullptr && cmvd != nullptr && cmvd->data != nullptr &&
                    static_cast<MP4_Box_data_cmvd_t *>(cmvd->data)->p_data != nullptr;
    if (!complete)
        BOX_WARN("BoxRead_cmov", "read box: \"cmov\" incomplete");
    /* Compressed movie headers are not supported. */
    return 0;
}

int BoxRead_avcC(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_avcC_t, "BoxRead_avcC");
    d->i_avcC = static_cast<uint32_t>(r.left);
    if (r.left > 0) {
        // Keeps the whole configuration as raw bytes beside the parsed fields. The bytes are
        // copied by hand because Copy would move the reader to the end, and the same bytes are
        // parsed next.
        d->p_avcC = static_cast<uint8_t *>(malloc(static_cast<size_t>(r.left)));
        if (d->p_avcC == nullptr)
            return 0;
        memcpy(d->p_avcC, r.p, static_cast<size_t>(r.left));
    }
    d->i_version = r.U8();
    d->i_profile = r.U8();
    d->i_profile_compatibility = r.U8();
    d->i_level = r.U8();
    uint8_t b = r.U8();
    d->i_reserved1 = b >> 2;
    // The two low bits hold the size minus one, so 0xFF gives NAL length fields of 4 bytes and
    // 0xFC gives 1 byte.
    d->i_length_size = (b & 3) + 1;
    b = r.U8();
    d->i_reserved2 = b >> 5;
    // The low 5 bits are the number of parameter sets, at most 31. The usual byte 0xE1 gives
    // reserved bits 7 and one set.
    d->i_sps = b & 0x1F;
    if (d->i_sps > 0) {
        d->i_sps_length = static_cast<uint16_t *>(calloc(d->i_sps, sizeof(uint16_t)));
        d->sps = static_cast<uint8_t **>(calloc(d->i_sps, sizeof(uint8_t *)));
        if (d->i_sps_length == nullptr || d->sps == nullptr)
            return 0;
        for (unsigned i = 0; i < d->i_sps; ++i) {
            d->i_sps_length[i] = r.U16();
            // A set that claims more than the box holds fails the whole box. Sets copied so far
            // stay in the record, and the remaining pointers are null from calloc, so Free_avcC
            // can walk the full count.
            if (d->i_sps_length[i] > r.left)
                return 0;
            d->sps[i] = r.Copy(d->i_sps_length[i]);
        }
    }
    d->i_pps = r.U8();
    // The second list has the same form as the first, but its count uses the whole byte and can
    // reach 255.
    if (d->i_pps > 0) {
        d->i_pps_length = static_cast<uint16_t *>(calloc(d->i_pps, sizeof(uint16_t)));
        d->pps = static_cast<uint8_t **>(calloc(d->i_pps, sizeof(uint8_t *)));
        if (d->i_pps_length == nullptr || d->pps == nullptr)
            return 0;
        for (unsigned i = 0; i < d->i_pps; ++i) {
            d->i_pps_length[i] = r.U16();
            if (d->i_pps_length[i] > r.left)
                return 0;
            d->pps[i] = r.Copy(d->i_pps_length[i]);
        }
    }
    return End(leaf, "BoxRead_avcC");
}
void Free_avcC(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_avcC_t *>(box->data);
    // The count is stored before the array exists, so after a failed allocation i_sps may be above
    // 0 while sps is null. The pointer is therefore tested together with the index.
    for (unsigned i = 0; d->sps != nullptr && i < d->i_sps; ++i)
        free(d->sps[i]);
    for (unsigned i = 0; d->pps != nullptr && i < d->i_pps; ++i)
        free(d->pps[i]);
    free(d->sps);
    free(d->pps);
    free(d->i_sps_length);
    free(d->i_pps_length);
    free(d->p_avcC);
}

// Unlike BoxRead_avcC it does not parse the configuration. The payload is kept as one block of
// i_hvcC bytes.
int BoxRead_hvcC(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_hvcC_t, "BoxRead_hvcC");
    d->i_hvcC = static_cast<uint32_t>(r.left);
    d->p_hvcC = r.Copy(r.left);
    return End(leaf, "BoxRead_hvcC");
}
void Free_hvcC(BoxNode *box) {
    free(static_cast<MP4_Box_data_hvcC_t *>(box->data)->p_hvcC);
}

int BoxRead_dac3(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_dac3_t, "BoxRead_dac3");
    // The fields are packed from the top of a 24-bit word in widths of 2, 5, 3, 3, 1 and 5 bits,
    // with the last 5 bits unused. 0x103D40 gives fscod 0, bsid 8, bsmod 0, acmod 7, lfeon 1 and
    // bit rate code 10.
    uint32_t v = r.U24();
    d->i_fscod = (v >> 22) & 0x03;
    d->i_bsid = (v >> 17) & 0x1F;
    d->i_bsmod = (v >> 14) & 0x07;
    d->i_acmod = (v >> 11) & 0x07;
    d->i_lfeon = (v >> 10) & 0x01;
    d->i_bitrate_code = (v >> 5) & 0x1F;
    return End(leaf, "BoxRead_dac3");
}

int BoxRead_dvc1(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_dvc1_t, "BoxRead_dvc1");
    d->i_profile_level = r.U8();
    // The profile is the upper half of the byte, so 0xC0 is profile 12. For profiles other than 6
    // and 12 the box still counts as read, but p_vc1 stays null and i_vc1 stays 0.
    unsigned profile = d->i_profile_level >> 4;
    if (profile == 6 || profile == 12) {
        d->i_vc1 = static_cast<uint32_t>(r.left);
        d->p_vc1 = r.Copy(r.left);
    } else {
        BOX_WARN("BoxRead_dvc1", "unsupported VC-1 profile (%u)", profile);
    }
    return End(leaf, "BoxRead_dvc1");
}
void Free_dvc1(BoxNode *box) {
    free(static_cast<MP4_Box_data_dvc1_t *>(box->data)->p_vc1);
}

int BoxRead_enda(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_enda_t, "BoxRead_enda");
    d->i_little_endian = r.U16();
    return End(leaf, "BoxRead_enda");
}

int BoxRead_iods(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_iods_t, "BoxRead_iods");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_object_descriptor = r.U16();
    d->i_OD_profile_level = r.U8();
    d->i_scene_profile_level = r.U8();
    d->i_audio_profile_level = r.U8();
    d->i_visual_profile_level = r.U8();
    d->i_graphics_profile_level = r.U8();
    return End(leaf, "BoxRead_iods");
}

int BoxRead_pasp(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_pasp_t, "BoxRead_pasp");
    d->i_horizontal_spacing = r.U32();
    d->i_vertical_spacing = r.U32();
    return End(leaf, "BoxRead_pasp");
}

/* ---- sample entries ---- */

int BoxRead_sample_tx3g(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_sample_text_t, "BoxRead_sample_tx3g");
    // BoxFreeDefault chooses the free function by this field. It is set after LEAF, so a sample
    // entry marked by its reader also has a record attached.
    box->i_handler = FCC('t', 'e', 'x', 't');
    r.Bytes(d->i_reserved1, 6);
    d->i_data_reference_index = r.U16();
    d->i_display_flags = r.U32();
    d->i_justification_horizontal = static_cast<int8_t>(r.U8());
    d->i_justification_vertical = static_cast<int8_t>(r.U8());
    r.Bytes(d->i_background_color, 4);
    d->i_text_box_top = static_cast<int16_t>(r.U16());
    d->i_text_box_left = static_cast<int16_t>(r.U16());
    d->i_text_box_bottom = static_cast<int16_t>(r.U16());
    d->i_text_box_right = static_cast<int16_t>(r.U16());
    d->i_reserved2 = r.U32();
    d->i_font_id = r.U16();
    d->i_font_face = r.U8();
    d->i_font_size = r.U8();
    d->i_font_color = r.U32();
    return End(leaf, "BoxRead_sample_tx3g");
}

// QuickTime layout of a text entry. It fills the same record type as BoxRead_sample_tx3g, but the
// widths of several fields differ, so the two must not be exchanged.
int BoxRead_sample_text(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_sample_text_t, "BoxRead_sample_text");
    box->i_handler = FCC('t', 'e', 'x', 't');
    r.Bytes(d->i_reserved1, 6);
    d->i_data_reference_index = r.U16();
    d->i_display_flags = r.U32();
    uint32_t justification = r.U32();
    // The 32-bit justification is reduced to its low byte, which preserves small signed values:
    // 0xFFFFFFFF becomes -1. The vertical one is not part of this layout and stays 0.
    d->i_justification_horizontal = static_cast<int8_t>(justification);
    // Colours have 16 bits per channel here and 8 in the record, so the high byte is kept: 0x80FF
    // becomes 0x80. The fourth byte of the background colour stays 0.
    for (int i = 0; i < 3; ++i)
        d->i_background_color[i] = static_cast<uint8_t>(r.U16() >> 8);
    d->i_text_box_top = static_cast<int16_t>(r.U16());
    d->i_text_box_left = static_cast<int16_t>(r.U16());
    d->i_text_box_bottom = static_cast<int16_t>(r.U16());
    d->i_text_box_right = static_cast<int16_t>(r.U16());
    r.Skip(8);
    d->i_font_id = r.U16();
    d->i_font_face = static_cast<uint8_t>(r.U16());
    return End(leaf, "BoxRead_sample_text");
}

// Reads the fixed 28 bytes of an audio entry, then the extension selected by the QuickTime
// version, and finally the child boxes behind it. Protected entries are refused before a record is
// created.
int BoxRead_sample_soun(Mp4ByteStream *s, BoxNode *box) {
    if (box->i_type == FCC('d', 'r', 'm', 's')) {
        BOX_WARN("BoxRead_sample_soun", "DRM protected streams are not supported.");
        return 0;
    }
    LEAF(MP4_Box_data_sample_soun_t, "BoxRead_sample_soun");
    box->i_handler = FCC('s', 'o', 'u', 'n');
    const unsigned header = BoxHeaderSize(box);
    // Fewer than 28 bytes cannot hold the fixed part. The entry is kept with a zeroed record, and
    // its children are not read.
    if (r.left < 28) {
        BOX_WARN("BoxRead_sample_soun", "Not enough data");
        return 1;
    }
    const uint64_t payload = r.left;
    // Keeps the raw description without the first 8 bytes, which are the reserved bytes and the
    // data reference index. It is copied before those are consumed, hence the offset of 8.
    if (payload > 8) {
        d->i_qt_description = static_cast<uint32_t>(payload - 8);
        d->p_qt_description = static_cast<uint8_t *>(malloc(static_cast<size_t>(payload - 8)));
        if (d->p_qt_description == nullptr)
            return 0;
        memcpy(d->p_qt_description, r.p + 8, static_cast<size_t>(payload - 8));
    }
    r.Bytes(d->i_reserved1, 6);
    d->i_data_reference_index = r.U16();
    d->i_qt_version = r.U16();
    d->i_qt_revision_level = r.U16();
    d->i_qt_vendor = r.U32();
    d->i_channelcount = r.U16();
    d->i_samplesize = r.U16();
    d->i_compressionid = static_cast<int16_t>(r.U16());
    d->i_reserved3 = r.U16();
    d->i_sampleratehi = r.U16();
    d->i_sampleratelo = r.U16();
    // Position in the file of the first child box. 28 is the size of the fixed part, and the
    // branches below move it further when the version adds fields.
    uint64_t children = static_cast<uint64_t>(box->i_pos) + header + 28;
    const uint64_t end = static_cast<uint64_t>(box->i_pos) + box->i_size;
    // Version 1 adds four 32-bit numbers, 16 bytes, so the children begin 28 + 16 = 44 bytes after
    // the header. When those bytes are missing, the entry is treated like one without the
    // extension.
    if (d->i_qt_version == 1 && r.left >= 16) {
        d->i_sample_per_packet = r.U32();
        d->i_bytes_per_packet = r.U32();
        d->i_bytes_per_frame = r.U32();
        d->i_bytes_per_sample = r.U32();
        children = static_cast<uint64_t>(box->i_pos) + header + 44;
    } else if (d->i_qt_version == 2 && r.left >= 36) {
        // Version 2 puts fixed values into the old fields and the real ones into the extension. If
        // these constants do not match, the layout cannot be relied on and the box fails.
        if (d->i_channelcount != 3 || d->i_samplesize != 16 || d->i_compressionid != -2 ||
            d->i_reserved3 != 0 || d->i_sampleratehi != 1 || d->i_sampleratelo != 0) {
            BOX_WARN("BoxRead_sample_soun", "invalid stsd V2 box defaults");
            return 0;
        }
        uint32_t structSize = r.U32();
        // The rate is stored as a big-endian 64-bit floating point number. The bits are read as an
        // integer to get the byte order right, then copied into a double without conversion.
        uint64_t bits = r.U64();
        double rate;
        memcpy(&rate, &bits, sizeof(rate));
        // The range test comes before the cast because converting a double that does not fit into
        // 16 bits is undefined; NaN fails the test too. 48000.0 is stored as 48000, and a rate of
        // 65536 or more as 0.
        d->i_sampleratehi = rate >= 0 && rate < 65536 ? static_cast<uint16_t>(rate) : 0;
        d->i_sampleratelo = 0;
        d->i_channelcount = static_cast<uint16_t>(r.U32());
        if (r.U32() != 0x7F000000) {
            BOX_WARN("BoxRead_sample_soun", "invalid stsd V2 box");
            return 0;
        }
        d->i_constbitsperchannel = r.U32();
        d->i_formatflags = r.U32();
        d->i_constbytesperaudiopacket = r.U32();
        d->i_constLPCMframesperaudiopacket = r.U32();
        // The size given in the extension counts from the start of the box, header included, so it
        // is added to i_pos. A value beyond the box is cut to its end, and then no children are
        // read.
        children = static_cast<uint64_t>(box->i_pos) + structSize < end
                       ? static_cast<uint64_t>(box->i_pos) + structSize
                       : end;
    }
    // For these two types the channel count in the file is overridden and mono is assumed.
    if (box->i_type == FCC('s', 'a', 'm', 'r') || box->i_type == FCC('s', 'a', 'w', 'b'))
        d->i_channelcount = 1;
    // The whole box was already read into memory, so the stream is behind it and has to be moved
    // back to the children. The fields in r are not affected by this.
    if (children < end && BoxSeek(s, children))
        BoxReadChildren(s, box, 0);
    return End(leaf, "BoxRead_sample_soun");
}
void Free_sample_soun(BoxNode *box) {
    free(static_cast<MP4_Box_data_sample_soun_t *>(box->data)->p_qt_description);
}

// The fixed part of a video entry takes 78 bytes, followed by child boxes such as the decoder
// configuration. Protected entries are refused before a record is created.
int BoxRead_sample_vide(Mp4ByteStream *s, BoxNode *box) {
    if (box->i_type == FCC('d', 'r', 'm', 'i')) {
        BOX_WARN("BoxRead_sample_vide", "DRM protected streams are not supported.");
        return 0;
    }
    LEAF(MP4_Box_data_sample_vide_t, "BoxRead_sample_vide");
    box->i_handler = FCC('v', 'i', 'd', 'e');
    r.Bytes(d->i_reserved1, 6);
    d->i_data_reference_index = r.U16();
    if (r.left > 0) {
        // Raw copy of everything after the data reference index, child boxes included. It is made
        // before the fields are parsed, and by hand, so that the reader stays where it is.
        d->i_qt_image_description = static_cast<uint32_t>(r.left);
        d->p_qt_image_description = static_cast<uint8_t *>(malloc(static_cast<size_t>(r.left)));
        if (d->p_qt_image_description == nullptr)
            return 0;
        memcpy(d->p_qt_image_description, r.p, static_cast<size_t>(r.left));
    }
    d->i_qt_version = r.U16();
    d->i_qt_revision_level = r.U16();
    d->i_qt_vendor = r.U32();
    d->i_qt_temporal_quality = r.U32();
    d->i_qt_spatial_quality = r.U32();
    d->i_width = static_cast<int16_t>(r.U16());
    d->i_height = static_cast<int16_t>(r.U16());
    d->i_horizresolution = r.U32();
    d->i_vertresolution = r.U32();
    d->i_qt_data_size = r.U32();
    d->i_qt_frame_count = r.U16();
    // A fixed field of 32 bytes, copied as it is. It is not guaranteed to end with a NUL, so it
    // should be handled by length.
    r.Bytes(d->i_compressorname, 32);
    d->i_depth = static_cast<int16_t>(r.U16());
    d->i_qt_color_table = static_cast<int16_t>(r.U16());
    // 78 is the sum of the fields read above, from the 6 reserved bytes to the colour table. An
    // entry with nothing behind them has no children to look for.
    uint64_t children = static_cast<uint64_t>(box->i_pos) + BoxHeaderSize(box) + 78;
    if (children < static_cast<uint64_t>(box->i_pos) + box->i_size && BoxSeek(s, children))
        BoxReadChildren(s, box, 0);
    return End(leaf, "BoxRead_sample_vide");
}
void Free_sample_vide(BoxNode *box) {
    free(static_cast<MP4_Box_data_sample_vide_t *>(box->data)->p_qt_image_description);
}

// This entry has just 8 bytes ahead of its children, 6 reserved and 2 for the data reference
// index. They are skipped unread and no record is attached, which is why its row has no free
// function.
int BoxRead_mp4s(Mp4ByteStream *s, BoxNode *box) {
    uint64_t children = static_cast<uint64_t>(box->i_pos) + BoxHeaderSize(box) + 8;
    if (children < static_cast<uint64_t>(box->i_pos) + box->i_size && BoxSeek(s, children))
        BoxReadChildren(s, box, 0);
    return 1;
}

int BoxRead_meta(Mp4ByteStream *s, BoxNode *box) {
    uint8_t hdr[16];
    unsigned h = BoxHeaderSize(box);
    // Moves to the start of the box and reads over the header, so the next read begins at the
    // payload wherever the stream stood before.
    if (!BoxSeek(s, static_cast<uint64_t>(box->i_pos)) || s->pf_read(s, hdr, h) != h)
        return 0;
    if (box->p_father != nullptr && box->p_father->i_type == FCC('u', 'd', 't', 'a')) {
        // Under "udta" 4 bytes of version and flags precede the children. They must be skipped, or
        // the first child would be parsed 4 bytes too early.
        if (s->pf_read(s, hdr, 4) != 4)
            return 0;
        return BoxReadChildren(s, box, 0);
    }
    if (s->pf_read(s, hdr, 8) != 8)
        return 0;
    return MP4_FOURCC(hdr[4], hdr[5], hdr[6], hdr[7]) == FCC('h', 'd', 'l', 'r');
}

int BoxRead_tref_generic(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tref_generic_t, "BoxRead_tref_generic");
    // The payload is a plain list of 32-bit track numbers without a count, so 12 bytes mean 3
    // tracks.
    uint64_t n = r.left / 4;
    if (n > 0) {
        d->i_track_ID = Array<uint32_t>(s, n, 4);
        if (d->i_track_ID == nullptr)
            return 0;
        d->i_entry_count = static_cast<uint32_t>(n);
        for (uint64_t i = 0; i < n; ++i)
            d->i_track_ID[i] = r.U32();
    }
    return End(leaf, "BoxRead_tref_generic");
}
void Free_tref_generic(BoxNode *box) {
    free(static_cast<MP4_Box_data_tref_generic_t *>(box->data)->i_track_ID);
}

/* ---- reference movies ---- */

int BoxRead_rdrf(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_rdrf_t, "BoxRead_rdrf");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_ref_type = r.U32();
    uint32_t len = r.U32();
    // Both 0 and 0xFFFFFFFF mean that there is no reference text; psz_ref then stays null. Other
    // lengths are cut by String to what the box holds.
    if (len != 0xFFFFFFFF && len > 0)
        d->psz_ref = r.String(len);
    return End(leaf, "BoxRead_rdrf");
}
void Free_rdrf(BoxNode *box) {
    free(static_cast<MP4_Box_data_rdrf_t *>(box->data)->psz_ref);
}

int BoxRead_rmdr(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_rmdr_t, "BoxRead_rmdr");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_rate = r.U32();
    return End(leaf, "BoxRead_rmdr");
}

int BoxRead_rmqu(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_rmqu_t, "BoxRead_rmqu");
    d->i_quality = r.U32();
    return End(leaf, "BoxRead_rmqu");
}

int BoxRead_rmvc(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_rmvc_t, "BoxRead_rmvc");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_gestaltType = r.U32();
    d->i_val1 = r.U32();
    d->i_val2 = r.U32();
    d->i_checkType = r.U16();
    return End(leaf, "BoxRead_rmvc");
}

// Registered for several box types of protected files. It logs and reports success without
// attaching a record, so the rest of the tree is still read.
int BoxRead_drms(Mp4ByteStream *, BoxNode *) {
    BOX_WARN("BoxRead_drms", "DRM protected streams are not supported.");
    return 1;
}

int BoxRead_frma(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_frma_t, "BoxRead_frma");
    d->i_type = r.U32();
    return End(leaf, "BoxRead_frma");
}

int BoxRead_skcr(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_skcr_t, "BoxRead_skcr");
    d->i_init = r.U32();
    d->i_encr = r.U32();
    d->i_decr = r.U32();
    return End(leaf, "BoxRead_skcr");
}

/* ---- metadata ---- */

/* A nested "data" box at the reader's position: its payload, or false. */
bool NestedData(Rd &r, Rd *out, uint32_t *size) {
    if (r.left < 8)
        return false;
    uint32_t sz = static_cast<uint32_t>(r.p[0]) << 24 | static_cast<uint32_t>(r.p[1]) << 16 |
                  static_cast<uint32_t>(r.p[2]) << 8 | r.p[3];
    if (memcmp(r.p + 4, "data", 4) != 0)
        return false;
    *size = sz;
    out->p = r.p + 8;
    // The payload is limited by the declared size and by the bytes really present. A declared 100
    // with 28 bytes left gives 20, and a declared size below 8 gives an empty payload.
    out->left = std::min<uint64_t>(sz >= 8 ? sz - 8 : 0, r.left - 8);
    return true;
}

// Accepts two layouts: a nested "data" box with type and locale before the text, or the older form
// with a 16-bit length and a 16-bit language.
int BoxRead_0xa9xxx(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_string_t, "BoxRead_0xa9xxx");
    Rd data;
    uint32_t size = 0;
    if (NestedData(r, &data, &size)) {
        uint32_t type = data.U32();
        data.U32(); /* locale */
        // Type 1 marks UTF-8 text. For other types the box counts as read but psz_text stays null,
        // so users of the record must expect that.
        if ((type & 0xFFFFFF) == 1)
            d->psz_text = data.String(data.left);
    } else {
        uint16_t len = r.U16();
        r.U16(); /* language */
        d->psz_text = r.String(len);
    }
    return End(leaf, "BoxRead_0xa9xxx");
}
void Free_string(BoxNode *box) {
    free(static_cast<MP4_Box_data_string_t *>(box->data)->psz_text);
}

int BoxRead_gnre(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_gnre_t, "BoxRead_gnre");
    Rd data;
    uint32_t size = 0;
    if (!NestedData(r, &data, &size) || size < 10)
        return 0;
    data.Skip(8);
    d->i_genre = data.U16();
    // 0 is also what a failed read returns, so a missing genre and a stored 0 are both rejected
    // here.
    if (d->i_genre == 0)
        return 0;
    return End(leaf, "BoxRead_gnre");
}

int BoxRead_trkn(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_trkn_t, "BoxRead_trkn");
    Rd data;
    uint32_t size = 0;
    if (!NestedData(r, &data, &size))
        return 0;
    // Passes over the type and locale. The numbers that follow are 16-bit values, the first of
    // which is not stored.
    data.Skip(8);
    data.U16();
    d->i_track_number = data.U16();
    d->i_track_total = data.U16();
    return End(leaf, "BoxRead_trkn");
}

int BoxRead_chpl(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_chpl_t, "BoxRead_chpl");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_chapter = r.U8();
    // The count is one byte, so up to 255 entries are written straight into the array inside the
    // record. That array must have room for 255.
    for (unsigned i = 0; i < d->i_chapter; ++i) {
        d->chapter[i].i_start = static_cast<int64_t>(r.U64());
        uint8_t len = r.U8();
        // Names have a length byte and no terminator in the file; String adds one. A length
        // running past the box is cut, and once the data has ended later chapters get start 0 and
        // an empty name.
        d->chapter[i].psz_name = r.String(len);
    }
    // Puts the chapters in order of start time. The stable sort keeps chapters with the same start
    // in file order, and moving whole entries keeps each name with its time.
    std::stable_sort(d->chapter, d->chapter + d->i_chapter,
                     [](const auto &a, const auto &b) { return a.i_start < b.i_start; });
    return End(leaf, "BoxRead_chpl");
}
void Free_chpl(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_chpl_t *>(box->data);
    for (unsigned i = 0; i < d->i_chapter; ++i)
        free(d->chapter[i].psz_name);
}

int BoxRead_name(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_string_t, "BoxRead_name");
    d->psz_text = r.String(r.left);
    return End(leaf, "BoxRead_name");
}

int BoxRead_data(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_data_t, "BoxRead_data");
    // 8 bytes of type and locale plus at least one byte of content are required, so an empty value
    // fails instead of producing a null blob.
    if (r.left < 9)
        return 0;
    r.Skip(8);
    d->i_blob = static_cast<uint32_t>(r.left);
    d->p_blob = r.Copy(r.left);
    return End(leaf, "BoxRead_data");
}
void Free_data(BoxNode *box) {
    free(static_cast<MP4_Box_data_data_t *>(box->data)->p_blob);
}

/* ---- fragments ---- */

int BoxRead_mfhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_mfhd_t, "BoxRead_mfhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_sequence_number = r.U32();
    return End(leaf, "BoxRead_mfhd");
}

int BoxRead_tfhd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tfhd_t, "BoxRead_tfhd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    // The optional fields below depend on the layout of version 0, so another version is refused
    // before they are read.
    if (d->i_version != 0) {
        BOX_WARN("BoxRead_tfhd", "'tfhd' box with version != 0 is not supported");
        return 0;
    }
    d->b_empty = (d->i_flags & 0x010000) != 0;
    d->i_track_ID = r.U32();
    // Each low flag bit announces one field, and the fields follow in the order of these tests. A
    // field that is absent stays 0, so only i_flags can tell it from a stored 0. Flags 0x18, for
    // example, mean a duration and then a size directly after the track number.
    if (d->i_flags & 0x01)
        d->i_base_data_offset = r.U64();
    if (d->i_flags & 0x02)
        d->i_sample_description_index = r.U32();
    if (d->i_flags & 0x08)
        d->i_default_sample_duration = r.U32();
    if (d->i_flags & 0x10)
        d->i_default_sample_size = r.U32();
    if (d->i_flags & 0x20)
        d->i_default_sample_flags = r.U32();
    return End(leaf, "BoxRead_tfhd");
}

int BoxRead_trun(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_trun_t, "BoxRead_trun");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_sample_count = r.U32();
    if (d->i_flags & 0x01)
        d->i_data_offset = static_cast<int32_t>(r.U32());
    if (d->i_flags & 0x04)
        d->i_first_sample_flags = r.U32();
    // Bytes per sample in the file, 4 for each field that is present: flags 0x300 mean duration
    // and size, 8 bytes. The result can be 0 when samples carry no fields, and Array then limits
    // the count by the file size in bytes.
    unsigned perSample = 4 * (!!(d->i_flags & 0x100) + !!(d->i_flags & 0x200) + !!(d->i_flags & 0x400) +
                              !!(d->i_flags & 0x800));
    if (d->i_sample_count > 0) {
        d->p_samples = Array<MP4_descriptor_trun_sample_t>(s, d->i_sample_count, perSample);
        if (d->p_samples == nullptr)
            return 0;
        // The flags apply to the whole run, so the samples share one layout. Fields without a flag
        // stay 0 and mean that a default from another box is in force.
        for (uint32_t i = 0; i < d->i_sample_count; ++i) {
            MP4_descriptor_trun_sample_t &e = d->p_samples[i];
            if (d->i_flags & 0x100)
                e.i_duration = r.U32();
            if (d->i_flags & 0x200)
                e.i_size = r.U32();
            if (d->i_flags & 0x400)
                e.i_flags = r.U32();
            if (d->i_flags & 0x800)
                e.i_composition_time_offset = r.U32();
        }
    }
    return End(leaf, "BoxRead_trun");
}
void Free_trun(BoxNode *box) {
    free(static_cast<MP4_Box_data_trun_t *>(box->data)->p_samples);
}

int BoxRead_trex(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_trex_t, "BoxRead_trex");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_track_ID = r.U32();
    d->i_default_sample_description_index = r.U32();
    d->i_default_sample_duration = r.U32();
    d->i_default_sample_size = r.U32();
    d->i_default_sample_flags = r.U32();
    return End(leaf, "BoxRead_trex");
}

int BoxRead_mehd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_mehd_t, "BoxRead_mehd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_fragment_duration = r.Time(d->i_version);
    return End(leaf, "BoxRead_mehd");
}

int BoxRead_sidx(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_sidx_t, "BoxRead_sidx");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_reference_ID = r.U32();
    d->i_timescale = r.U32();
    // These two fields change their width with the version, like the times in the other boxes.
    d->i_earliest_presentation_time = r.Time(d->i_version);
    d->i_first_offset = r.Time(d->i_version);
    r.U16();
    d->i_reference_count = r.U16();
    if (d->i_reference_count > 0) {
        d->p_items = Array<MP4_Box_sidx_item_t>(s, d->i_reference_count, 12);
        if (d->p_items == nullptr)
            return 0;
        for (unsigned i = 0; i < d->i_reference_count; ++i) {
            MP4_Box_sidx_item_t &e = d->p_items[i];
            // The top bit is the reference type and the other 31 bits are the size: 0x80000064 is
            // type 1 with 100 bytes.
            uint32_t a = r.U32();
            e.b_reference_type = static_cast<uint8_t>(a >> 31);
            e.i_referenced_size = a & 0x7FFFFFFF;
            e.i_subsegment_duration = r.U32();
            uint32_t c = r.U32();
            e.b_starts_with_SAP = static_cast<uint8_t>(c >> 31);
            e.i_SAP_type = static_cast<uint8_t>((c >> 24) & 0x70);
            e.i_SAP_delta_time = c & 0x0FFFFFFF;
        }
    }
    return End(leaf, "BoxRead_sidx");
}
void Free_sidx(BoxNode *box) {
    free(static_cast<MP4_Box_data_sidx_t *>(box->data)->p_items);
}

int BoxRead_sdtp(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_sdtp_t, "BoxRead_sdtp");
    r.VersionFlags(&d->i_version, &d->i_flags);
    // The table has one byte per sample and no count, so the number of samples is the number of
    // bytes left. It must be taken before Copy consumes them.
    d->i_sample_count = static_cast<uint32_t>(r.left);
    d->p_sample_table = r.Copy(r.left);
    return End(leaf, "BoxRead_sdtp");
}
void Free_sdtp(BoxNode *box) {
    free(static_cast<MP4_Box_data_sdtp_t *>(box->data)->p_sample_table);
}

int BoxRead_tfra(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tfra_t, "BoxRead_tfra");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_track_ID = r.U32();
    uint32_t lengths = r.U32();
    // Three 2-bit fields, each holding a width in bytes minus one. The value 0x3F means 4 bytes
    // for each of the three numbers, and 0 means 1 byte.
    d->i_length_size_of_traf_num = (lengths >> 4) & 3;
    d->i_length_size_of_trun_num = (lengths >> 2) & 3;
    d->i_length_size_of_sample_num = lengths & 3;
    d->i_number_of_entries = r.U32();
    const unsigned tb = d->i_version == 1 ? 8 : 4;
    // Size of one entry in the file: two times or offsets of tb bytes and three numbers of 1 to 4
    // bytes. Version 0 with the smallest widths gives 8 + 3 = 11 bytes, version 1 with the largest
    // 16 + 12 = 28.
    const unsigned entry = 2 * tb + d->i_length_size_of_traf_num + 1u + d->i_length_size_of_trun_num + 1u +
                           d->i_length_size_of_sample_num + 1u;
    uint32_t n = d->i_number_of_entries;
    if (n > 0) {
        d->p_time = Array<uint64_t>(s, n, entry);
        d->p_moof_offset = Array<uint64_t>(s, n, entry);
        d->p_traf_number = Array<uint32_t>(s, n, entry);
        d->p_trun_number = Array<uint32_t>(s, n, entry);
        d->p_sample_number = Array<uint32_t>(s, n, entry);
        if (d->p_time == nullptr || d->p_moof_offset == nullptr || d->p_traf_number == nullptr ||
            d->p_trun_number == nullptr || d->p_sample_number == nullptr)
            return 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Get is called directly because the widths are known only at run time. The calls must
            // follow the order of the file, and their widths must add up to entry.
            d->p_time[i] = r.Get(tb);
            d->p_moof_offset[i] = r.Get(tb);
            d->p_traf_number[i] = static_cast<uint32_t>(r.Get(d->i_length_size_of_traf_num + 1u));
            d->p_trun_number[i] = static_cast<uint32_t>(r.Get(d->i_length_size_of_trun_num + 1u));
            d->p_sample_number[i] = static_cast<uint32_t>(r.Get(d->i_length_size_of_sample_num + 1u));
        }
    }
    return End(leaf, "BoxRead_tfra");
}
void Free_tfra(BoxNode *box) {
    auto *d = static_cast<MP4_Box_data_tfra_t *>(box->data);
    free(d->p_time);
    free(d->p_moof_offset);
    free(d->p_traf_number);
    free(d->p_trun_number);
    free(d->p_sample_number);
}

int BoxRead_mfro(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_mfro_t, "BoxRead_mfro");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_size = r.U32();
    return End(leaf, "BoxRead_mfro");
}

/* ---- extended types ---- */

const uint8_t kTfrfUuid[16] = {0xd4, 0x80, 0x7e, 0xf2, 0xca, 0x39, 0x46, 0x95,
                               0x8e, 0x54, 0x26, 0xcb, 0x9e, 0x46, 0xa7, 0x9f};
// These identifiers are compared byte by byte with i_uuid in BoxRead_uuid. Those whose records own
// memory are compared again in Free_uuid.
const uint8_t kTfxdUuid[16] = {0x6d, 0x1d, 0x9b, 0x05, 0x42, 0xd5, 0x44, 0xe6,
                               0x80, 0xe2, 0x14, 0x1d, 0xaf, 0xf7, 0x57, 0xb2};
const uint8_t kSmooUuid[16] = {0xe1, 0xda, 0x72, 0xba, 0x24, 0xd7, 0x43, 0xc3,
                               0xa6, 0xa5, 0x1b, 0x57, 0x59, 0xa1, 0xa9, 0x2c};
const uint8_t kStraUuid[16] = {0xb0, 0x3e, 0xf7, 0x70, 0x33, 0xbd, 0x4b, 0xac,
                               0x96, 0xc7, 0xbf, 0x25, 0xf9, 0x7e, 0x24, 0x47};

int BoxRead_tfrf(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tfrf_t, "BoxRead_tfrf");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_fragment_count = r.U8();
    if (d->i_fragment_count > 0) {
        // Two values per fragment in one array. The count is a single byte, so at most 255 * 2 * 8
        // = 4080 bytes are requested and no check against the file size is needed.
        d->p_tfrf_data_fields = static_cast<uint64_t *>(calloc(2u * d->i_fragment_count, sizeof(uint64_t)));
        if (d->p_tfrf_data_fields == nullptr)
            return 0;
        for (unsigned i = 0; i < d->i_fragment_count; ++i) {
            // Pairs lie next to each other: fragment 0 uses entries 0 and 1, fragment 1 uses 2 and
            // 3.
            d->p_tfrf_data_fields[2 * i] = r.Time(d->i_version);
            d->p_tfrf_data_fields[2 * i + 1] = r.Time(d->i_version);
        }
    }
    return End(leaf, "BoxRead_tfrf");
}

int BoxRead_tfxd(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_tfxd_t, "BoxRead_tfxd");
    r.VersionFlags(&d->i_version, &d->i_flags);
    d->i_fragment_abs_time = r.Time(d->i_version);
    d->i_fragment_duration = r.Time(d->i_version);
    return End(leaf, "BoxRead_tfxd");
}

// Unlike the readers around it, it finds no version and flags in front; the first byte is already
// a field of the record.
int BoxRead_stra(Mp4ByteStream *s, BoxNode *box) {
    LEAF(MP4_Box_data_stra_t, "BoxRead_stra");
    d->i_es_cat = r.U8();
    r.U8();
    d->i_track_ID = static_cast<uint8_t>(r.U16());
    d->i_timescale = r.U32();
    d->i_duration = r.U64();
    d->FourCC = r.U32();
    d->Bitrate = r.U32();
    d->MaxWidth = r.U32();
    d->MaxHeight = r.U32();
    d->SamplingRate = r.U32();
    d->Channels = r.U32();
    d->BitsPerSample = r.U32();
    d->AudioTag = r.U32();
    d->nBlockAlign = r.U16();
    r.Skip(3);
    d->cpd_len = r.U8();
    // Tested before the copy so that a length beyond the box fails it, rather than leaving cpd_len
    // set with no data.
    if (d->cpd_len > r.left)
        return 0;
    d->CodecPrivateData = r.Copy(d->cpd_len);
    return End(leaf, "BoxRead_stra");
}

// All extended boxes share the type "uuid", so the table can only lead here, and the 16-byte
// identifier selects the reader. An unknown identifier is logged and counts as read, without a
// record.
int BoxRead_uuid(Mp4ByteStream *s, BoxNode *box) {
    if (memcmp(box->i_uuid, kTfrfUuid, 16) == 0)
        return BoxRead_tfrf(s, box);
    if (memcmp(box->i_uuid, kTfxdUuid, 16) == 0)
        return BoxRead_tfxd(s, box);
    if (memcmp(box->i_uuid, kSmooUuid, 16) == 0)
        return BoxReadContainer(s, box);
    if (memcmp(box->i_uuid, kStraUuid, 16) == 0)
        return BoxRead_stra(s, box);
    BOX_WARN("BoxRead_uuid", "Unknown uuid type box");
    return 1;
}
// Must follow the choices made in BoxRead_uuid, because the type of the record is known only from
// the identifier. Records that own no further memory need no branch; a new extended type that does
// needs one here.
void Free_uuid(BoxNode *box) {
    if (memcmp(box->i_uuid, kTfrfUuid, 16) == 0)
        free(static_cast<MP4_Box_data_tfrf_t *>(box->data)->p_tfrf_data_fields);
    else if (memcmp(box->i_uuid, kStraUuid, 16) == 0)
        free(static_cast<MP4_Box_data_stra_t *>(box->data)->CodecPrivateData);
}

/* ---- boxes without a row ---- */

int BoxRead_default(Mp4ByteStream *s, BoxNode *box) {
    // A sample entry with an unknown type can still be read if the kind of track is known. Going
    // up four levels passes "stsd", "stbl" and "minf" and reaches "mdia", whose "hdlr" child names
    // the kind.
    if (box->p_father != nullptr && box->p_father->i_type == FCC('s', 't', 's', 'd')) {
        BoxNode *mdia = BoxFindPath(box, "../../../..");
        BoxNode *hdlr =
            mdia != nullptr && mdia->i_type == FCC('m', 'd', 'i', 'a') ? BoxFindPath(mdia, "hdlr") : nullptr;
        // Without a handler the layout cannot be chosen. The entry is kept without a record, and
        // no warning is logged.
        if (hdlr == nullptr || hdlr->data == nullptr)
            return 1;
        uint32_t handler = static_cast<MP4_Box_data_hdlr_t *>(hdlr->data)->i_handler_type;
        switch (handler) {
            case FCC('v', 'i', 'd', 'e'):
                return BoxRead_sample_vide(s, box);
            case FCC('s', 'o', 'u', 'n'):
                return BoxRead_sample_soun(s, box);
            case FCC('t', 'x', '3', 'g'):
            case FCC('s', 'b', 't', 'l'):
                return BoxRead_sample_tx3g(s, box);
            case FCC('t', 'e', 'x', 't'):
                return BoxRead_sample_text(s, box);
            default:
                BOX_WARN("BoxRead_default", "unknown handler type in stsd (incompletely loaded)");
                return 1;
        }
    }
    char name[5];
    BoxTypeName(box->i_type, name);
    // The first byte of such a type is not ASCII, so a plain c is printed in its place, followed
    // by the other three characters.
    if ((box->i_type >> 24) == 0xA9)
        BOX_WARN("BoxRead_default", "unknown box type c%3.3s (incompletely loaded)", name + 1);
    else
        BOX_WARN("BoxRead_default", "unknown box type %4.4s (incompletely loaded)", name);
    return 1;
}

}  // namespace

// Counterpart of BoxRead_default for sample entries. It goes by i_handler, which the sample
// readers set, because the type of such a box leads to no row with a free function.
bool BoxFreeDefault(BoxNode *box) {
    /* Sample entries read by the default reader through their handler. */
    if (box->p_father == nullptr || box->p_father->i_type != FCC('s', 't', 's', 'd'))
        return false;
    switch (box->i_handler) {
        case FCC('v', 'i', 'd', 'e'):
            Free_sample_vide(box);
            return true;
        case FCC('s', 'o', 'u', 'n'):
            Free_sample_soun(box);
            return true;
        case FCC('t', 'e', 'x', 't'):
            // Text records own no further memory, so there is nothing to release. The result is
            // still true because the payload has been recognised.
            return true;
        default:
            return false;
    }
}

/* ---- the reader table ---- */

#define CONTAINER(t, f) \
    { t, ReadContainer, nullptr, f }
// Audio entries are tied to "stsd" as father, since the same four letters can name a different box
// elsewhere. An "mp4a" inside "wave" therefore does not match and goes to the default reader.
#define SOUN(t) \
    { t, BoxRead_sample_soun, Free_sample_soun, FCC('s', 't', 's', 'd') }
// Same rule for video entries. The few sample entries written out as full rows with father 0 match
// under any box.
#define VIDE(t) \
    { t, BoxRead_sample_vide, Free_sample_vide, FCC('s', 't', 's', 'd') }
#define A9(a, b, c, f) \
    { FCC_A9(a, b, c), BoxRead_0xa9xxx, Free_string, f }
// Short names for the fathers that occur most often in the rows; they stand for box types, not for
// rows.
#define ILST FCC('i', 'l', 's', 't')
#define UDTA FCC('u', 'd', 't', 'a')
#define STBL FCC('s', 't', 'b', 'l')
#define RMDA FCC('r', 'm', 'd', 'a')

// Each row holds the type, the reader, the free function and the required father, with 0 for any.
// BoxFindReader takes the first match, so a row with father 0 must come after more specific rows
// of the same type. A type may have several rows, as "hdlr" does for "mdia" and "meta". A null
// free function belongs to readers that attach no record, and the row with type 0 must stay last.
const BoxReaderEntry g_boxReaders[] = {
    /* containers */
    CONTAINER(FCC('m', 'o', 'o', 'v'), 0),
    CONTAINER(FCC('m', 'o', 'o', 'f'), 0),
    CONTAINER(FCC('u', 'd', 't', 'a'), 0),
    CONTAINER(FCC('w', 'a', 'v', 'e'), 0),
    CONTAINER(FCC('s', 'i', 'n', 'f'), 0),
    CONTAINER(FCC('s', 'c', 'h', 'i'), 0),
    CONTAINER(FCC('m', 'f', 'r', 'a'), 0),
    CONTAINER(FCC('t', 'r', 'a', 'k'), FCC('m', 'o', 'o', 'v')),
    CONTAINER(FCC('m', 'd', 'i', 'a'), FCC('t', 'r', 'a', 'k')),
    CONTAINER(FCC('m', 'i', 'n', 'f'), FCC('m', 'd', 'i', 'a')),
    CONTAINER(FCC('s', 't', 'b', 'l'), FCC('m', 'i', 'n', 'f')),
    CONTAINER(FCC('d', 'i', 'n', 'f'), FCC('m', 'i', 'n', 'f')),
    CONTAINER(FCC('d', 'i', 'n', 'f'), FCC('m', 'e', 't', 'a')),
    CONTAINER(FCC('e', 'd', 't', 's'), FCC('t', 'r', 'a', 'k')),
    CONTAINER(FCC('n', 'm', 'h', 'd'), FCC('m', 'i', 'n', 'f')),
    CONTAINER(FCC('h', 'n', 't', 'i'), UDTA),
    CONTAINER(FCC('r', 'm', 'r', 'a'), FCC('m', 'o', 'o', 'v')),
    CONTAINER(FCC('r', 'm', 'd', 'a'), FCC('r', 'm', 'r', 'a')),
    CONTAINER(FCC('t', 'r', 'e', 'f'), FCC('t', 'r', 'a', 'k')),
    CONTAINER(FCC('g', 'm', 'h', 'd'), FCC('m', 'i', 'n', 'f')),
    CONTAINER(FCC('i', 'l', 's', 't'), FCC('m', 'e', 't', 'a')),
    CONTAINER(FCC('m', 'v', 'e', 'x'), FCC('m', 'o', 'o', 'v')),
    CONTAINER(FCC('m', 'v', 'e', 'x'), FCC('f', 't', 'y', 'p')),
    CONTAINER(FCC('c', 'o', 'v', 'r'), ILST),
    CONTAINER(FCC('c', 'o', 'v', 'r'), UDTA),
    CONTAINER(FCC('t', 'r', 'a', 'f'), FCC('m', 'o', 'o', 'f')),
    /* skipped */
    {FCC('m', 'd', 'a', 't'), BoxReadSkip, nullptr, 0},
    {FCC('s', 'k', 'i', 'p'), BoxReadSkip, nullptr, 0},
    {FCC('f', 'r', 'e', 'e'), BoxReadSkip, nullptr, 0},
    {FCC('w', 'i', 'd', 'e'), BoxReadSkip, nullptr, 0},
    {MP4_FOURCC(0x82, 0x82, 0x7F, 0x7D), BoxReadSkip, nullptr, 0},
    /* movie, tracks and sample tables */
    {FCC('f', 't', 'y', 'p'), BoxRead_ftyp, Free_ftyp, 0},
    {FCC('c', 'm', 'o', 'v'), BoxRead_cmov, nullptr, 0},
    {FCC('m', 'v', 'h', 'd'), BoxRead_mvhd, Free_nothing, FCC('m', 'o', 'o', 'v')},
    {FCC('t', 'k', 'h', 'd'), BoxRead_tkhd, Free_nothing, FCC('t', 'r', 'a', 'k')},
    {FCC('m', 'd', 'h', 'd'), BoxRead_mdhd, Free_nothing, FCC('m', 'd', 'i', 'a')},
    {FCC('h', 'd', 'l', 'r'), BoxRead_hdlr, Free_hdlr, FCC('m', 'd', 'i', 'a')},
    {FCC('h', 'd', 'l', 'r'), BoxRead_hdlr, Free_hdlr, FCC('m', 'e', 't', 'a')},
    {FCC('v', 'm', 'h', 'd'), BoxRead_vmhd, Free_nothing, FCC('m', 'i', 'n', 'f')},
    {FCC('s', 'm', 'h', 'd'), BoxRead_smhd, Free_nothing, FCC('m', 'i', 'n', 'f')},
    {FCC('h', 'm', 'h', 'd'), BoxRead_hmhd, Free_nothing, FCC('m', 'i', 'n', 'f')},
    {FCC('u', 'r', 'l', ' '), BoxRead_url, Free_url, 0},
    {FCC('u', 'r', 'n', ' '), BoxRead_urn, Free_urn, 0},
    {FCC('d', 'r', 'e', 'f'), BoxRead_dref, Free_nothing, 0},
    {FCC('s', 't', 's', 'd'), BoxRead_stsd, Free_nothing, STBL},
    {FCC('s', 't', 't', 's'), BoxRead_stts, Free_stts, STBL},
    {FCC('c', 't', 't', 's'), BoxRead_ctts, Free_ctts, STBL},
    {FCC('s', 't', 's', 'z'), BoxRead_stsz, Free_stsz, STBL},
    {FCC('s', 't', 's', 'c'), BoxRead_stsc, Free_stsc, STBL},
    {FCC('s', 't', 'c', 'o'), BoxRead_stco_co64, Free_stco_co64, STBL},
    {FCC('c', 'o', '6', '4'), BoxRead_stco_co64, Free_stco_co64, STBL},
    {FCC('s', 't', 's', 's'), BoxRead_stss, Free_stss, STBL},
    {FCC('s', 't', 's', 'h'), BoxRead_stsh, Free_stsh, STBL},
    {FCC('s', 't', 'd', 'p'), BoxRead_stdp, Free_stdp, 0},
    {FCC('p', 'a', 'd', 'b'), BoxRead_padb, Free_padb, 0},
    {FCC('e', 'l', 's', 't'), BoxRead_elst, Free_elst, FCC('e', 'd', 't', 's')},
    {FCC('c', 'p', 'r', 't'), BoxRead_cprt, Free_cprt, 0},
    {FCC('e', 's', 'd', 's'), BoxRead_esds, Free_esds, 0},
    {FCC('d', 'c', 'o', 'm'), BoxRead_dcom, Free_nothing, 0},
    {FCC('c', 'm', 'v', 'd'), BoxRead_cmvd, Free_cmvd, 0},
    {FCC('a', 'v', 'c', 'C'), BoxRead_avcC, Free_avcC, 0},
    {FCC('h', 'v', 'c', 'C'), BoxRead_hvcC, Free_hvcC, 0},
    {FCC('d', 'a', 'c', '3'), BoxRead_dac3, Free_nothing, 0},
    {FCC('d', 'v', 'c', '1'), BoxRead_dvc1, Free_dvc1, 0},
    {FCC('e', 'n', 'd', 'a'), BoxRead_enda, Free_nothing, 0},
    {FCC('i', 'o', 'd', 's'), BoxRead_iods, Free_nothing, 0},
    {FCC('p', 'a', 's', 'p'), BoxRead_pasp, Free_nothing, 0},
    {FCC('t', 'x', '3', 'g'), BoxRead_sample_tx3g, Free_nothing, 0},
    /* audio sample entries */
    SOUN(FCC('s', 'o', 'u', 'n')),
    SOUN(FCC('l', 'p', 'c', 'm')),
    SOUN(FCC('m', 's', 0x00, 0x02)),
    SOUN(FCC('m', 's', 0x00, 0x11)),
    SOUN(FCC('m', 's', 0x00, 0x55)),
    SOUN(FCC('.', 'm', 'p', '3')),
    SOUN(FCC('m', 'p', '4', 'a')),
    SOUN(FCC('t', 'w', 'o', 's')),
    SOUN(FCC('s', 'o', 'w', 't')),
    SOUN(FCC('Q', 'D', 'M', 'C')),
    SOUN(FCC('Q', 'D', 'M', '2')),
    SOUN(FCC('i', 'm', 'a', '4')),
    SOUN(FCC('I', 'M', 'A', '4')),
    SOUN(FCC('d', 'v', 'i', ' ')),
    SOUN(FCC('a', 'l', 'a', 'w')),
    SOUN(FCC('u', 'l', 'a', 'w')),
    SOUN(FCC('r', 'a', 'w', ' ')),
    SOUN(FCC('M', 'A', 'C', '3')),
    SOUN(FCC('M', 'A', 'C', '6')),
    SOUN(FCC('Q', 'c', 'l', 'p')),
    SOUN(FCC('s', 'a', 'm', 'r')),
    SOUN(FCC('s', 'a', 'w', 'b')),
    SOUN(FCC('O', 'g', 'g', 'S')),
    SOUN(FCC('a', 'l', 'a', 'c')),
    {FCC('d', 'r', 'm', 's'), BoxRead_sample_soun, Free_sample_soun, 0},
    /* video sample entries */
    VIDE(FCC('d', 'r', 'm', 'i')),
    VIDE(FCC('v', 'i', 'd', 'e')),
    VIDE(FCC('m', 'p', '4', 'v')),
    VIDE(FCC('S', 'V', 'Q', '1')),
    VIDE(FCC('S', 'V', 'Q', '3')),
    VIDE(FCC('Z', 'y', 'G', 'o')),
    VIDE(FCC('D', 'I', 'V', 'X')),
    VIDE(FCC('X', 'V', 'I', 'D')),
    VIDE(FCC('h', '2', '6', '3')),
    VIDE(FCC('s', '2', '6', '3')),
    VIDE(FCC('c', 'v', 'i', 'd')),
    VIDE(FCC('3', 'I', 'V', '1')),
    VIDE(FCC('3', 'i', 'v', '1')),
    VIDE(FCC('3', 'I', 'V', '2')),
    VIDE(FCC('3', 'i', 'v', '2')),
    VIDE(FCC('3', 'I', 'V', 'D')),
    VIDE(FCC('3', 'i', 'v', 'd')),
    VIDE(FCC('3', 'V', 'I', 'D')),
    VIDE(FCC('3', 'v', 'i', 'd')),
    VIDE(FCC('m', 'j', 'p', 'a')),
    VIDE(FCC('m', 'j', 'q', 't')),
    VIDE(FCC('q', 'd', 'r', 'w')),
    VIDE(FCC('m', 'p', '2', 'v')),
    VIDE(FCC('h', 'd', 'v', '2')),
    VIDE(FCC('d', 'v', 'c', ' ')),
    VIDE(FCC('d', 'v', 'p', ' ')),
    VIDE(FCC('d', 'v', '5', 'n')),
    VIDE(FCC('d', 'v', '5', 'p')),
    VIDE(FCC('V', 'P', '3', '1')),
    VIDE(FCC('v', 'p', '3', '1')),
    VIDE(FCC('h', '2', '6', '4')),
    VIDE(FCC('j', 'p', 'e', 'g')),
    VIDE(FCC('a', 'v', 'c', '1')),
    VIDE(FCC('h', 'v', 'c', '1')),
    {FCC('y', 'v', '1', '2'), BoxRead_sample_vide, Free_sample_vide, 0},
    {FCC('y', 'u', 'v', '2'), BoxRead_sample_vide, Free_sample_vide, 0},
    {FCC('m', 'p', '4', 's'), BoxRead_mp4s, nullptr, 0},
    {FCC('m', 'e', 't', 'a'), BoxRead_meta, nullptr, 0},
    {FCC('c', 'h', 'a', 'p'), BoxRead_tref_generic, Free_tref_generic, 0},
    /* reference movies */
    {FCC('r', 'd', 'r', 'f'), BoxRead_rdrf, Free_rdrf, RMDA},
    {FCC('r', 'm', 'd', 'r'), BoxRead_rmdr, Free_nothing, RMDA},
    {FCC('r', 'm', 'q', 'u'), BoxRead_rmqu, Free_nothing, RMDA},
    {FCC('r', 'm', 'v', 'c'), BoxRead_rmvc, Free_nothing, RMDA},
    {FCC('u', 's', 'e', 'r'), BoxRead_drms, nullptr, 0},
    {FCC('k', 'e', 'y', ' '), BoxRead_drms, nullptr, 0},
    {FCC('i', 'v', 'i', 'v'), BoxRead_drms, nullptr, 0},
    {FCC('p', 'r', 'i', 'v'), BoxRead_drms, nullptr, 0},
    {FCC('f', 'r', 'm', 'a'), BoxRead_frma, Free_nothing, 0},
    {FCC('s', 'k', 'c', 'r'), BoxRead_skcr, Free_nothing, 0},
    /* metadata under "ilst" */
    A9('A', 'R', 'T', ILST),
    A9('a', 'l', 'b', ILST),
    A9('c', 'm', 't', ILST),
    A9('c', 'o', 'm', ILST),
    A9('d', 'a', 'y', ILST),
    A9('d', 'e', 's', ILST),
    A9('e', 'n', 'c', ILST),
    A9('g', 'e', 'n', ILST),
    A9('g', 'r', 'p', ILST),
    A9('l', 'y', 'r', ILST),
    A9('n', 'a', 'm', ILST),
    A9('t', 'o', 'o', ILST),
    A9('t', 'r', 'k', ILST),
    A9('w', 'r', 't', ILST),
    /* metadata under "udta" */
    A9('A', 'R', 'T', UDTA),
    A9('a', 'l', 'b', UDTA),
    A9('a', 'r', 'd', UDTA),
    A9('a', 'r', 'g', UDTA),
    A9('a', 'u', 't', UDTA),
    A9('c', 'a', 'k', UDTA),
    A9('c', 'm', 't', UDTA),
    A9('c', 'o', 'n', UDTA),
    A9('c', 'o', 'm', UDTA),
    A9('c', 'p', 'y', UDTA),
    A9('d', 'a', 'y', UDTA),
    A9('d', 'e', 's', UDTA),
    A9('d', 'i', 'r', UDTA),
    A9('d', 'i', 's', UDTA),
    A9('d', 's', 'a', UDTA),
    A9('f', 'm', 't', UDTA),
    A9('g', 'e', 'n', UDTA),
    A9('g', 'r', 'p', UDTA),
    A9('h', 's', 't', UDTA),
    A9('i', 'n', 'f', UDTA),
    A9('i', 's', 'r', UDTA),
    A9('l', 'a', 'b', UDTA),
    A9('l', 'a', 'l', UDTA),
    A9('l', 'n', 't', UDTA),
    A9('l', 'y', 'r', UDTA),
    A9('m', 'a', 'k', UDTA),
    A9('m', 'a', 'l', UDTA),
    A9('m', 'o', 'd', UDTA),
    A9('o', 'p', 'e', UDTA),
    A9('p', 'h', 'g', UDTA),
    A9('P', 'R', 'D', UDTA),
    A9('p', 'r', 'd', UDTA),
    A9('p', 'r', 'f', UDTA),
    A9('p', 'u', 'b', UDTA),
    A9('r', 'e', 'q', UDTA),
    A9('s', 'n', 'e', UDTA),
    A9('s', 'n', 'm', UDTA),
    A9('s', 'o', 'l', UDTA),
    A9('s', 'r', 'c', UDTA),
    A9('s', 't', '3', UDTA),
    A9('s', 'w', 'r', UDTA),
    A9('t', 'h', 'x', UDTA),
    A9('t', 'o', 'o', UDTA),
    A9('t', 'r', 'k', UDTA),
    A9('u', 'r', 'l', UDTA),
    A9('w', 'r', 'n', UDTA),
    A9('x', 'p', 'd', UDTA),
    A9('x', 'y', 'z', UDTA),
    {FCC('g', 'n', 'r', 'e'), BoxRead_gnre, Free_nothing, ILST},
    {FCC('g', 'n', 'r', 'e'), BoxRead_gnre, Free_nothing, UDTA},
    {FCC('t', 'r', 'k', 'n'), BoxRead_trkn, Free_nothing, UDTA},
    {FCC('c', 'h', 'p', 'l'), BoxRead_chpl, Free_chpl, UDTA},
    {FCC('n', 'a', 'm', 'e'), BoxRead_name, Free_string, UDTA},
    {FCC('d', 'a', 't', 'a'), BoxRead_data, Free_data, 0},
    /* fragments */
    {FCC('m', 'f', 'h', 'd'), BoxRead_mfhd, Free_nothing, FCC('m', 'o', 'o', 'f')},
    {FCC('t', 'f', 'h', 'd'), BoxRead_tfhd, Free_nothing, FCC('t', 'r', 'a', 'f')},
    {FCC('t', 'r', 'u', 'n'), BoxRead_trun, Free_trun, FCC('t', 'r', 'a', 'f')},
    {FCC('t', 'r', 'e', 'x'), BoxRead_trex, Free_nothing, FCC('m', 'v', 'e', 'x')},
    {FCC('m', 'e', 'h', 'd'), BoxRead_mehd, Free_nothing, FCC('m', 'v', 'e', 'x')},
    {FCC('s', 'i', 'd', 'x'), BoxRead_sidx, Free_sidx, 0},
    {FCC('s', 'd', 't', 'p'), BoxRead_sdtp, Free_sdtp, 0},
    {FCC('t', 'f', 'r', 'a'), BoxRead_tfra, Free_tfra, FCC('m', 'f', 'r', 'a')},
    {FCC('m', 'f', 'r', 'o'), BoxRead_mfro, Free_nothing, FCC('m', 'f', 'r', 'a')},
    {FCC('u', 'u', 'i', 'd'), BoxRead_uuid, Free_uuid, 0},
    /* known types read as unknown ones */
    {FCC('m', 'j', 'h', 't'), BoxRead_default, nullptr, 0},
    {FCC('m', 'j', 'p', 'b'), BoxRead_default, nullptr, 0},
    {FCC('h', 'i', 'n', 't'), BoxRead_default, nullptr, 0},
    {FCC('d', 'p', 'n', 'd'), BoxRead_default, nullptr, 0},
    {FCC('i', 'p', 'i', 'r'), BoxRead_default, nullptr, 0},
    {FCC('m', 'p', 'o', 'd'), BoxRead_default, nullptr, 0},
    {FCC('r', 't', 'p', ' '), BoxRead_default, nullptr, 0},
    /* terminator */
    {0, BoxRead_default, nullptr, 0},
};

// Leaves out the terminator, so this is also its index.
const size_t g_boxReaderRows = sizeof(g_boxReaders) / sizeof(g_boxReaders[0]) - 1;
// Catches rows lost or doubled by accident. Adding or removing a row on purpose means changing
// this number as well.
static_assert(sizeof(g_boxReaders) / sizeof(g_boxReaders[0]) == 228, "227 rows and the terminator");

// Linear search in table order. The same lookup serves reading and freeing, so a box is released
// by the partner of its reader as long as its type and father are unchanged.
const BoxReaderEntry *BoxFindReader(const BoxNode *box) {
    const uint32_t father = box->p_father != nullptr ? box->p_father->i_type : 0;
    for (size_t i = 0; i < g_boxReaderRows; ++i) {
        const BoxReaderEntry &row = g_boxReaders[i];
        // A box without a father matches by type alone, whatever father the row asks for.
        if (row.i_type == box->i_type &&
            (row.i_parent == 0 || box->p_father == nullptr || row.i_parent == father))
            return &row;
    }
    // The terminating row is a valid entry with BoxRead_default as its reader, so the result is
    // not null and can be used without a test.
    return &g_boxReaders[g_boxReaderRows];
}
