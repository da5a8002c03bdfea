// Reader of ISO base media files: a walk over the box tree driven by one
// table of (type, parent, parser), the sample tables turned into sample
// records at the end of each trak, fragments appended as their truns come,
// and delivery of the samples of all tracks in decode order.
//
// Every box is checked against its parent before it is parsed, and each leaf
// box is read whole into memory (it lies inside the file, whose end is known
// before the walk), so a count from the file never sizes more than the file
// holds and no parser reads beyond its box.
#include "fmp4/isom-reader.h"
#include "fmp4/isom-object.h"
#include "fmp4/isom-track.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

// The parameter takes four letters plus the terminator, so a literal of another length does not
// compile. Being constexpr, it lets the constants below serve as case labels.
constexpr uint32_t T(const char (&s)[5]) {
    return ISOM_TAG(s[0], s[1], s[2], s[3]);
}

// Stands for the parent of top-level boxes. No row of kRows has it as a type, so a box in the file
// cannot open such a level.
const uint32_t kRoot = T("root");
// Wildcard for the parent column of kRows; find_row accepts it under any parent.
const uint32_t kAny = T("0\0\0\0");
const uint32_t kVide = T("vide");
const uint32_t kSoun = T("soun");
const uint32_t kSubt = T("subt");
const uint32_t kText = T("text");
const uint32_t kSbtl = T("sbtl");
const uint32_t kNonSync = 0x10000;  // sample_is_non_sync_sample
// General failure of the parse, for malformed input as well as for I/O errors; running out of
// memory has its own code.
const int kError = -1;

// One run of samples: count samples in a row last delta each, in track units.
struct stts_entry {
    uint32_t count;
    uint32_t delta;
};
// One run of samples sharing a distance from decode to presentation time.
struct ctts_entry {
    uint32_t count;
    int32_t offset;
};
// Chunks are numbered from 1. An entry holds from first_chunk up to the chunk before the next
// entry's first_chunk, or to the last chunk.
struct stsc_entry {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
};
// The duration is in units of the movie timescale, the media time in those of the track. A media
// time of -1 marks an empty edit.
struct elst_entry {
    uint64_t segment_duration;
    int64_t media_time;
};

// Per track: the tables as read, and the state of the fragments.
struct track_tables {
    // Set when a table has been read, so that a second one in the same track is refused.
    // parse_trak value-initialises the struct, which starts these as false and the numbers as 0.
    bool has_stts, has_ctts, has_stss, has_stsc, has_stco, has_stsz, has_elst;
    std::vector<stts_entry> stts;
    std::vector<ctts_entry> ctts;
    std::vector<uint32_t> stss;
    std::vector<stsc_entry> stsc;
    std::vector<uint64_t> stco;
    uint32_t stsz_size;  // common size, 0 when the table holds them
    uint32_t stsz_count;
    std::vector<uint32_t> stsz;
    std::vector<elst_entry> elst;
    // trex defaults
    uint32_t trex_description, trex_duration, trex_size, trex_flags;
    // Starts where the tables of the moov end, is replaced by a tfdt, and moves on by the duration
    // of each trun sample.
    int64_t frag_dts;          // decode time of the next fragment sample
    std::vector<size_t> keys;  // indexes of the key samples, for seeking
};

// Filled by read_header, which makes sure that the whole box lies inside its parent.
struct box_t {
    uint32_t type;
    uint64_t start;   // of the header
    uint64_t size;    // whole box
    uint32_t header;  // 8 or 16
};

}  // namespace

struct isom_reader_t {
    mov_t mov;
    // Grows in step with mov.tracks in parse_trak, so one index serves both.
    std::vector<track_tables> tables;  // beside mov.tracks
    std::map<uint32_t, size_t> ids;    // track ID to index (the first track of an ID)
    // Found before the walk. It ends the top level and also caps the number of samples that the
    // file may claim.
    uint64_t file_size;
    uint64_t moof_offset;
    uint64_t implicit_offset;   // where the next trun's data starts by default
    long traf_track;            // index of the track of the current traf, -1 for none
    uint64_t fragment_samples;  // appended so far, bounded by the file size
    int error;                  // I/O error met during the parse
};

namespace {

// Bounds-checked big-endian reads over a box held in memory.
struct Cur {
    // The bytes are borrowed, not owned. A read past the end clears ok, returns 0 and leaves pos
    // alone, and later reads fail too, so a parser can take a row of fields and test ok once at
    // the end.
    const uint8_t *p;
    size_t n;
    size_t pos;
    bool ok;

    // Since pos does not exceed n, the subtraction cannot wrap, whereas pos + k could for a large
    // k.
    bool has(size_t k) const { return ok && n - pos >= k; }
    uint8_t u8() {
        if (!has(1))
            return ok = false, 0;
        return p[pos++];
    }
    uint16_t u16() {
        if (!has(2))
            return ok = false, 0;
        uint16_t v = static_cast<uint16_t>(p[pos] << 8 | p[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t u24() {
        if (!has(3))
            return ok = false, 0;
        uint32_t v =
            static_cast<uint32_t>(p[pos]) << 16 | static_cast<uint32_t>(p[pos + 1]) << 8 | p[pos + 2];
        pos += 3;
        return v;
    }
    uint32_t u32() {
        if (!has(4))
            return ok = false, 0;
        uint32_t v = static_cast<uint32_t>(p[pos]) << 24 | static_cast<uint32_t>(p[pos + 1]) << 16 |
                     static_cast<uint32_t>(p[pos + 2]) << 8 | p[pos + 3];
        pos += 4;
        return v;
    }
    uint64_t u64() {
        // The high half is read in a statement of its own because the order of two reads within
        // one expression would not be fixed.
        uint64_t hi = u32();
        return hi << 32 | u32();
    }
    void skip(size_t k) {
        if (!has(k)) {
            ok = false;
            return;
        }
        pos += k;
    }
    // After a failure this is 0, which ends loops over the rest and makes a count check refuse any
    // entries.
    size_t left() const { return ok ? n - pos : 0; }
};

// Keeps the code of a failed read in r->error. Reads that are expected to fail, as at the end of
// the file, call the I/O directly.
int io_read(isom_reader_t *r, void *data, uint64_t bytes) {
    int e = r->mov.io.read(r->mov.param, data, bytes);
    if (e != 0)
        r->error = e;
    return e;
}
int io_seek(isom_reader_t *r, uint64_t pos) {
    // Offsets come from the file as unsigned 64-bit values; one that would turn negative in the
    // cast is refused before the I/O sees it.
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return kError;
    int e = r->mov.io.seek(r->mov.param, static_cast<int64_t>(pos));
    if (e != 0)
        r->error = e;
    return e;
}
uint32_t be32(const uint8_t *b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}
uint64_t be64(const uint8_t *b) {
    return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4);
}

// v * num / den rounded towards zero, in steps that cannot overflow for the
// times a file can carry (the high part wraps rather than trapping).
int64_t scale(int64_t v, uint32_t num, uint32_t den) {
    if (den == 0)
        return 0;
    // Splits v into whole multiples of den and a rest, so that v * num is not formed at once. For
    // 135000 from 90000 to 1000 units: 1 * 1000 from the whole part plus 45000 * 1000 / 90000 =
    // 500 gives 1500.
    int64_t d = den;
    uint64_t high = static_cast<uint64_t>(v / d) * num;
    return static_cast<int64_t>(high + static_cast<uint64_t>(v % d * static_cast<int64_t>(num) / d));
}

// Time in ms, rounded towards zero.
int64_t to_ms(int64_t t, uint32_t timescale) {
    return scale(t, 1000, timescale);
}

// Sums of durations from the file wrap instead of overflowing.
int64_t add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The track appended last, which is the one whose trak is being walked. Null until the first trak
// is met, so parsers test it.
mov_track_t *current_track(isom_reader_t *r) {
    return r->mov.tracks.empty() ? nullptr : &r->mov.tracks.back();
}
track_tables *current_tables(isom_reader_t *r) {
    return r->tables.empty() ? nullptr : &r->tables.back();
}
// Returns -1 for an ID that no tkhd has announced.
long find_track(isom_reader_t *r, uint32_t id) {
    auto it = r->ids.find(id);
    return it == r->ids.end() ? -1 : static_cast<long>(it->second);
}

// Reads a box header at `pos` inside a parent ending at `end`; 0 or kError.
int read_header(isom_reader_t *r, uint64_t pos, uint64_t end, box_t *box) {
    // The caller keeps pos at or below end; fewer than 8 bytes left over in a parent make the file
    // invalid.
    if (end - pos < 8)
        return kError;
    uint8_t h[16];
    if (io_seek(r, pos) != 0 || io_read(r, h, 8) != 0)
        return kError;
    box->start = pos;
    box->type = be32(h + 4);
    box->header = 8;
    uint64_t size = be32(h);
    // A size of 1 means that a 64-bit size follows the type, and 0 means that the box reaches to
    // the end of its parent. Either way the I/O is left at the first payload byte.
    if (size == 1) {
        if (end - pos < 16 || io_read(r, h + 8, 8) != 0)
            return kError;
        size = be64(h + 8);
        box->header = 16;
    } else if (size == 0) {
        size = end - pos;
    }
    // The lower bound makes walk advance with every box, and the upper bound keeps a child from
    // reaching beyond its parent.
    if (size < box->header || size > end - pos)
        return kError;
    box->size = size;
    return 0;
}

// ---- the walk ----

int walk(isom_reader_t *r, uint32_t parent, uint64_t begin, uint64_t end);

typedef int (*leaf_parser)(isom_reader_t *r, Cur &c, const box_t &box);
typedef int (*tree_parser)(isom_reader_t *r, const box_t &box);

// A row has either leaf or tree set; walk tests leaf first and otherwise calls tree.
struct row {
    uint32_t type;
    uint32_t parent;
    leaf_parser leaf;  // payload read into memory first
    tree_parser tree;  // works on the file itself
};

// Walks the payload with this box's type as the parent, which is what ties the children to their
// rows.
int container(isom_reader_t *r, const box_t &box) {
    return walk(r, box.type, box.start + box.header, box.start + box.size);
}
// Leaves the payload unread, and walk steps over it by its size. This keeps mdat out of memory.
int skip_tree(isom_reader_t *, const box_t &) {
    return 0;
}
// For known boxes whose content is not needed: run_leaf still loads the payload, but nothing is
// kept.
int drop(isom_reader_t *, Cur &, const box_t &) {
    return 0;
}

// Version 1 carries 64-bit times; anything else but 0 is refused.
bool read_version(Cur &c, uint8_t *version, uint32_t *flags = nullptr) {
    // Version and flags fill one 32-bit word. Both are handed back even when the function returns
    // false, so callers must test the result before using them.
    uint8_t v = c.u8();
    uint32_t f = c.u24();
    if (flags != nullptr)
        *flags = f;
    *version = v;
    return c.ok && v <= 1;
}
// The width follows the version of the box, so the fields behind a time are found correctly only
// if the version was read first.
uint64_t vtime(Cur &c, uint8_t version) {
    return version == 1 ? c.u64() : c.u32();
}

int parse_ftyp(isom_reader_t *r, Cur &c, const box_t &) {
    mov_ftyp_t &f = r->mov.ftyp;
    f.major_brand = c.u32();
    f.minor_version = c.u32();
    size_t rest = c.left();
    // What is left is a list of four-byte brands: a payload of 16 bytes leaves 8, hence two
    // brands. A broken length or more than eight brands is refused.
    if (!c.ok || rest % 4 != 0 || rest / 4 > 8)
        return kError;
    f.brands_count = static_cast<int>(rest / 4);
    for (int i = 0; i < f.brands_count; i++)
        f.compatible_brands[i] = c.u32();
    return c.ok ? 0 : kError;
}

int parse_mvhd(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    if (!read_version(c, &v))
        return kError;
    mov_mvhd_t &m = r->mov.mvhd;
    m.creation_time = vtime(c, v);
    m.modification_time = vtime(c, v);
    // trak_end needs this timescale to apply an empty edit, which it does if the mvhd came before
    // the trak.
    m.timescale = c.u32();
    m.duration = vtime(c, v);
    // Passes over rate, volume, reserved bytes, matrix and predefined fields, 76 bytes in all, to
    // reach the next track ID.
    c.skip(4 + 2 + 10 + 36 + 24);
    m.next_track_ID = c.u32();
    return c.ok ? 0 : kError;
}

int trak_end(isom_reader_t *r);

int parse_trak(isom_reader_t *r, const box_t &box) {
    try {
        // Track and tables are appended before the children are walked, because the parsers below
        // find their target as the last element of each.
        r->mov.tracks.emplace_back();
        r->tables.emplace_back();
    } catch (const std::bad_alloc &) {
        return ISOM_READER_ENOMEM;
    }
    mov_track_t *t = current_track(r);
    // A decode time of 0 is valid, so a separate value marks these as not known yet.
    t->start_dts = MOV_DTS_UNSET;
    t->next_dts = MOV_DTS_UNSET;
    t->last_dts = MOV_DTS_UNSET;
    r->mov.track = t;
    // The tables may stand in any order inside the stbl, so they are turned into samples after the
    // whole trak has been walked.
    int e = container(r, box);
    return e != 0 ? e : trak_end(r);
}

int parse_tkhd(isom_reader_t *r, Cur &c, const box_t &) {
    mov_track_t *t = current_track(r);
    uint8_t v;
    uint32_t flags;
    if (t == nullptr || !read_version(c, &v, &flags))
        return kError;
    mov_tkhd_t &k = t->tkhd;
    k.flags = flags;
    k.version = v;
    k.creation_time = vtime(c, v);
    k.modification_time = vtime(c, v);
    k.track_ID = c.u32();
    // emplace leaves an existing entry alone, so a repeated ID keeps pointing at the first track.
    // The test of c.ok stops a cut-off box from registering ID 0.
    if (c.ok)
        r->ids.emplace(k.track_ID, r->mov.tracks.size() - 1);
    c.skip(4);
    k.duration = vtime(c, v);
    c.skip(8);
    k.layer = static_cast<int16_t>(c.u16());
    k.alternate_group = static_cast<int16_t>(c.u16());
    k.volume = static_cast<int16_t>(c.u16());
    c.skip(2 + 36);
    // Width and height are kept as the raw 16.16 fixed-point values.
    k.width = c.u32();
    k.height = c.u32();
    return c.ok ? 0 : kError;
}

int parse_mdhd(isom_reader_t *r, Cur &c, const box_t &) {
    mov_track_t *t = current_track(r);
    uint8_t v;
    if (t == nullptr || !read_version(c, &v))
        return kError;
    mov_mdhd_t &m = t->mdhd;
    m.creation_time = vtime(c, v);
    m.modification_time = vtime(c, v);
    m.timescale = c.u32();
    m.duration = vtime(c, v);
    // Three letters of five bits each, counted from 0x60: 0x55C4 splits into 21, 14 and 4, which
    // gives "und".
    uint16_t lang = c.u16();
    m.language[0] = static_cast<char>(((lang >> 10) & 0x1F) + 0x60);
    m.language[1] = static_cast<char>(((lang >> 5) & 0x1F) + 0x60);
    m.language[2] = static_cast<char>((lang & 0x1F) + 0x60);
    m.language[3] = 0;
    return c.ok ? 0 : kError;
}

int parse_hdlr(isom_reader_t *r, Cur &c, const box_t &) {
    mov_track_t *t = current_track(r);
    uint8_t v;
    if (t == nullptr || !read_version(c, &v))
        return kError;
    c.skip(4);
    // parse_stsd picks the layout of the sample entries by this value, so the hdlr has to come
    // before the stsd.
    t->handler_type = c.u32();
    // The name is not kept: a writer names the handler by its type.
    switch (t->handler_type) {
        case kVide:
            t->handler_descr = "VideoHandler";
            break;
        case kSoun:
            t->handler_descr = "SoundHandler";
            break;
        default:
            t->handler_descr = "SubtitleHandler";
            break;
    }
    return c.ok ? 0 : kError;
}

int parse_elst(isom_reader_t *r, Cur &c, const box_t &) {
    track_tables *tb = current_tables(r);
    uint8_t v;
    if (tb == nullptr || tb->has_elst || !read_version(c, &v))
        return kError;
    tb->has_elst = true;
    uint32_t count = c.u32();
    // An entry takes 20 bytes with 64-bit times and 12 otherwise. Dividing what is left avoids an
    // overflow in count times size, and the check must precede the resize so that a false count
    // cannot claim memory.
    if (!c.ok || count > c.left() / (v == 1 ? 20 : 12))
        return kError;
    tb->elst.resize(count);
    for (elst_entry &e : tb->elst) {
        e.segment_duration = vtime(c, v);
        // The 32-bit form goes through int32_t to extend the sign; otherwise 0xFFFFFFFF would not
        // become the -1 of an empty edit.
        e.media_time = v == 1 ? static_cast<int64_t>(c.u64()) : static_cast<int32_t>(c.u32());
        c.skip(4);  // rate
    }
    return c.ok ? 0 : kError;
}

// Table boxes come once per track; each entry must lie inside the box.
template <typename F>
int parse_table(isom_reader_t *r, Cur &c, bool track_tables::*seen, size_t entry_bytes, F each) {
    // Common frame of the table parsers: it refuses a repeated table, checks the count against the
    // bytes left, and then calls each, which may resize to the count and read without checks of
    // its own. A failed read shows up in c.ok afterwards.
    track_tables *tb = current_tables(r);
    uint8_t v;
    if (tb == nullptr || tb->*seen || !read_version(c, &v))
        return kError;
    tb->*seen = true;
    uint32_t count = c.u32();
    if (!c.ok || count > c.left() / entry_bytes)
        return kError;
    each(tb, count, v);
    return c.ok ? 0 : kError;
}

int parse_stts(isom_reader_t *r, Cur &c, const box_t &) {
    return parse_table(r, c, &track_tables::has_stts, 8, [&](track_tables *tb, uint32_t n, uint8_t) {
        tb->stts.resize(n);
        for (stts_entry &e : tb->stts) {
            e.count = c.u32();
            e.delta = c.u32();
        }
    });
}

int parse_ctts(isom_reader_t *r, Cur &c, const box_t &) {
    return parse_table(r, c, &track_tables::has_ctts, 8, [&](track_tables *tb, uint32_t n, uint8_t) {
        tb->ctts.resize(n);
        for (ctts_entry &e : tb->ctts) {
            e.count = c.u32();
            // The offset is taken as signed in both versions, so negative values in a version 0
            // box keep their meaning.
            e.offset = static_cast<int32_t>(c.u32());
        }
    });
}

int parse_stss(isom_reader_t *r, Cur &c, const box_t &) {
    return parse_table(r, c, &track_tables::has_stss, 4, [&](track_tables *tb, uint32_t n, uint8_t) {
        tb->stss.resize(n);
        for (uint32_t &e : tb->stss)
            e = c.u32();
    });
}

int parse_stsc(isom_reader_t *r, Cur &c, const box_t &) {
    return parse_table(r, c, &track_tables::has_stsc, 12, [&](track_tables *tb, uint32_t n, uint8_t) {
        tb->stsc.resize(n);
        for (stsc_entry &e : tb->stsc) {
            e.first_chunk = c.u32();
            e.samples_per_chunk = c.u32();
            e.sample_description_index = c.u32();
        }
    });
}

// Serves both chunk offset boxes, with entries of 4 or 8 bytes. They share has_stco, so a track
// carrying both is refused.
int parse_stco(isom_reader_t *r, Cur &c, const box_t &box) {
    bool wide = box.type == T("co64");
    return parse_table(r, c, &track_tables::has_stco, wide ? 8 : 4,
                       [&](track_tables *tb, uint32_t n, uint8_t) {
                           tb->stco.resize(n);
                           for (uint64_t &e : tb->stco)
                               e = wide ? c.u64() : c.u32();
                       });
}

int parse_stsz(isom_reader_t *r, Cur &c, const box_t &) {
    track_tables *tb = current_tables(r);
    uint8_t v;
    if (tb == nullptr || tb->has_stsz || !read_version(c, &v))
        return kError;
    tb->has_stsz = true;
    tb->stsz_size = c.u32();
    tb->stsz_count = c.u32();
    if (!c.ok)
        return kError;
    // A common size means that no table follows. The count cannot be checked against the box then;
    // trak_end holds it against the file size.
    if (tb->stsz_size == 0) {
        if (tb->stsz_count > c.left() / 4)
            return kError;
        tb->stsz.resize(tb->stsz_count);
        for (uint32_t &e : tb->stsz)
            e = c.u32();
    }
    return c.ok ? 0 : kError;
}

// The compact form of stsz, expanded into the same vector. It sets has_stsz as well, so a track
// can have one of the two.
int parse_stz2(isom_reader_t *r, Cur &c, const box_t &) {
    track_tables *tb = current_tables(r);
    uint8_t v;
    if (tb == nullptr || tb->has_stsz || !read_version(c, &v))
        return kError;
    tb->has_stsz = true;
    c.skip(3);
    uint8_t field = c.u8();
    uint32_t count = c.u32();
    if (!c.ok || (field != 4 && field != 8 && field != 16))
        return kError;
    // Compares in bits, as entries may be half a byte wide; the 64-bit product of count and width
    // cannot overflow. The 4 bits of slack can let one entry too many through, whose read then
    // fails and is caught by c.ok.
    if (static_cast<uint64_t>(count) * field > static_cast<uint64_t>(c.left()) * 8 + 4)
        return kError;
    tb->stsz_size = 0;
    tb->stsz_count = count;
    tb->stsz.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        if (field == 16) {
            tb->stsz[i] = c.u16();
        } else if (field == 8) {
            tb->stsz[i] = c.u8();
        } else {
            // Two 4-bit sizes share a byte, the high half first: 0x5A gives 5 and 10. The byte is
            // read at the even index, so odd indexes are already filled, and the inner test stops
            // an odd count from writing past the end.
            if (i % 2 == 0) {
                uint8_t b = c.u8();
                tb->stsz[i] = b >> 4;
                if (i + 1 < count)
                    tb->stsz[i + 1] = b & 0x0F;
            }
        }
    }
    return c.ok ? 0 : kError;
}

// The configuration boxes inside a sample entry: avcC and hvcC keep their
// payload, esds its decoder specific information; btrt and the rest are dropped.
uint32_t descriptor_length(Cur &c) {
    // Seven bits per byte, the top bit telling that another byte follows, four bytes at most: 0x81
    // 0x00 gives 1 * 128 + 0 = 128.
    uint32_t len = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t b = c.u8();
        len = len << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return len;
}

// The cursor is a copy, so the caller's position does not move. Nested descriptors are read flat:
// for tags 3 and 4 just the fixed fields are skipped, and the loop then meets their children as
// the next tags.
void parse_esds(Cur c, mov_sample_entry_t *e) {
    c.skip(4);  // version, flags
    while (c.ok && c.left() >= 2) {
        uint8_t tag = c.u8();
        uint32_t len = descriptor_length(c);
        if (!c.ok)
            return;
        if (tag == 3) {  // ES_Descriptor: its sub-descriptors follow
            // Skips the ES_ID. The flag bits then announce optional fields: a dependency ID of 2
            // bytes, a URL with a length byte in front, and a clock reference ID of 2 bytes.
            c.skip(2);
            uint8_t flags = c.u8();
            if (flags & 0x80)
                c.skip(2);
            if (flags & 0x40)
                c.skip(c.u8());
            if (flags & 0x20)
                c.skip(2);
        } else if (tag == 4) {  // DecoderConfigDescriptor
            // Object type, stream type, buffer size and the two bit rates: 1 + 1 + 3 + 4 + 4
            // bytes.
            c.skip(13);
        } else if (tag == 5) {  // DecoderSpecificInfo
            // The copy below works on the raw pointer, past the checks of Cur, so the length has
            // to be tested here.
            if (len > c.left())
                return;
            e->data.assign(c.p + c.pos, c.p + c.pos + len);
            return;
        } else {
            if (len > c.left())
                return;
            c.skip(len);
        }
    }
}

// Walks the boxes at the end of a sample entry. A bad size ends the walk quietly: the entry stays
// valid and keeps the data found so far.
void parse_entry_children(Cur c, mov_sample_entry_t *e) {
    while (c.ok && c.left() >= 8) {
        uint32_t size = c.u32();
        uint32_t type = c.u32();
        // The size includes the 8-byte header, so less than 8 cannot be right. This also stops at
        // the special sizes 0 and 1, which are not supported here.
        if (size < 8 || size - 8 > c.left())
            return;
        // Gives the child a cursor of its own, so reading inside it cannot run into the next box.
        Cur body{c.p + c.pos, size - 8, 0, true};
        if (type == T("avcC") || type == T("hvcC")) {
            e->data.assign(body.p, body.p + body.n);
        } else if (type == T("esds")) {
            parse_esds(body, e);
        }
        c.skip(size - 8);
    }
}

// MP4 audio entries carry a fixed channel count of 2: an AAC track's real
// layout is in its AudioSpecificConfig.
void aac_channels(mov_sample_entry_t *e) {
    const std::vector<uint8_t> &d = e->data;
    // Runs after the child boxes were read, as it needs the bytes that the esds left in e->data.
    if (e->object_type_indication != ISOM_OBJECT_AAC || d.size() < 2)
        return;
    // The configuration starts with a 5-bit object type; the value 31 announces 6 more bits.
    unsigned bit = 5;
    if ((d[0] >> 3) == 31)
        bit += 6;  // escaped object type
    auto bits = [&](unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; i++, bit++) {
            // The answer 16 is out of reach for four bits, so it matches none of the tests below
            // and the channel count of the entry stays as it was.
            if (bit / 8 >= d.size())
                return 16u;  // out of data: no answer
            v = v << 1 | ((d[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    if (bits(4) == 15)
        bits(24);  // explicit sampling frequency
    // For the bytes 0x12 0x10 the bits are 00010, 0100, 0010: object type 2, frequency index 4,
    // configuration 2, so two channels. Values 1 to 6 equal the channel count, 7 stands for eight
    // channels, and others leave the entry's own count.
    unsigned config = bits(4);
    if (config >= 1 && config <= 6)
        e->channelcount = static_cast<uint16_t>(config);
    else if (config == 7)
        e->channelcount = 8;
}

int parse_stsd(isom_reader_t *r, Cur &c, const box_t &) {
    mov_track_t *t = current_track(r);
    uint8_t v;
    // Refusing a second stsd also protects stsd.current, which points into the entries and would
    // dangle if they were resized.
    if (t == nullptr || !t->stsd.entries.empty() || !read_version(c, &v))
        return kError;
    uint32_t count = c.u32();
    if (!c.ok || count > c.left() / 8)
        return kError;
    t->stsd.entries.resize(count);
    for (mov_sample_entry_t &e : t->stsd.entries) {
        uint32_t size = c.u32();
        uint32_t tag = c.u32();
        // The least an entry can hold is its 8-byte header, 6 reserved bytes and the 2-byte data
        // reference index.
        if (!c.ok || size < 16 || size - 8 > c.left())
            return kError;
        // The entry gets its own cursor and the outer one moves past it at once, so the next entry
        // is found whatever happens inside this one.
        Cur b{c.p + c.pos, size - 8, 0, true};
        c.skip(size - 8);
        // The first entry decides the tag of the track.
        if (t->tag == 0)
            t->tag = tag;
        e.object_type_indication = isom_tag_to_object(tag);
        b.skip(6);
        e.data_reference_index = b.u16();
        if (t->handler_type == kVide) {
            e.stream_type = ISOM_STREAM_VISUAL;
            // The skips in this branch cover predefined and reserved fields and the 32-byte
            // compressor name. With the fields read they add up to the fixed 78 bytes of a visual
            // entry, behind which its child boxes start.
            b.skip(16);
            e.width = b.u16();
            e.height = b.u16();
            e.horizresolution = b.u32();
            e.vertresolution = b.u32();
            b.skip(4);
            e.frame_count = b.u16();
            b.skip(32);
            e.depth = b.u16();
            b.skip(2);
            if (!b.ok)
                return kError;
            parse_entry_children(b, &e);
        } else if (t->handler_type == kSoun) {
            e.stream_type = ISOM_STREAM_AUDIO;
            // The version is the start of an 8-byte group that is reserved in MP4 but used by
            // QuickTime sound entries.
            uint16_t version = b.u16();
            b.skip(6);
            e.channelcount = b.u16();
            e.samplesize = b.u16();
            b.skip(4);
            e.samplerate = b.u32();
            // QuickTime versions 1 and 2 add fixed fields of 16 and 36 bytes. They must be
            // skipped, or the search for child boxes would start in the middle of them.
            if (version == 1)
                b.skip(16);
            else if (version == 2)
                b.skip(36);
            if (!b.ok)
                return kError;
            parse_entry_children(b, &e);
            aac_channels(&e);
        } else if (t->handler_type == kSubt || t->handler_type == kText || t->handler_type == kSbtl) {
            // Subtitle entries are kept raw from behind the data reference index; there is no
            // search for child boxes.
            e.data.assign(b.p + b.pos, b.p + b.n);
        }
    }
    t->stsd.entry_count = count;
    t->stsd.current = count > 0 ? &t->stsd.entries[0] : nullptr;
    return c.ok ? 0 : kError;
}

int parse_mehd(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    if (!read_version(c, &v))
        return kError;
    uint64_t fragment_duration = vtime(c, v);
    if (!c.ok || fragment_duration > r->mov.mvhd.duration)
        return kError;
    return 0;
}

int parse_trex(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    if (!read_version(c, &v))
        return kError;
    uint32_t id = c.u32();
    // Each initialiser is complete before the next one starts, so the four reads follow the order
    // in the box.
    uint32_t description = c.u32(), duration = c.u32(), size = c.u32(), flags = c.u32();
    if (!c.ok)
        return kError;
    // The trex is matched by track ID and comes after the traks in a usual moov. One for an
    // unknown track is ignored, whereas parse_tfhd refuses such an ID.
    long i = find_track(r, id);
    if (i >= 0) {
        track_tables &tb = r->tables[static_cast<size_t>(i)];
        tb.trex_description = description;
        tb.trex_duration = duration;
        tb.trex_size = size;
        tb.trex_flags = flags;
    }
    return 0;
}

int parse_moof(isom_reader_t *r, const box_t &box) {
    r->moof_offset = box.start;
    // The first traf without a base of its own counts from the start of the moof; later ones go on
    // from where the data before them ended.
    r->implicit_offset = box.start;
    return container(r, box);
}

int parse_traf(isom_reader_t *r, const box_t &box) {
    // Without a track, parse_tfdt and parse_trun refuse to run, so within a traf the tfhd has to
    // come first. Clearing it again afterwards keeps a track from leaking into the next traf.
    r->traf_track = -1;
    int e = container(r, box);
    r->traf_track = -1;
    return e;
}

int parse_tfhd(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    uint32_t flags;
    if (!read_version(c, &v, &flags))
        return kError;
    uint32_t id = c.u32();
    long i = c.ok ? find_track(r, id) : -1;
    if (i < 0)
        return kError;
    r->traf_track = i;
    mov_track_t &t = r->mov.tracks[static_cast<size_t>(i)];
    track_tables &tb = r->tables[static_cast<size_t>(i)];
    mov_tfhd_t &h = t.tfhd;
    h.flags = flags;
    // An explicit base wins over the flag for the start of the moof. With neither, the data is
    // taken to follow that of the previous trun.
    if (flags & MOV_TFHD_FLAG_BASE_DATA_OFFSET)
        h.base_data_offset = c.u64();
    else if (flags & MOV_TFHD_FLAG_DEFAULT_BASE_IS_MOOF)
        h.base_data_offset = r->moof_offset;
    else
        h.base_data_offset = r->implicit_offset;
    // The optional fields must be read in this order, since nothing but the flags tells which are
    // there. A missing one falls back to the trex of the track, or to 0 if there was none.
    h.sample_description_index =
        flags & MOV_TFHD_FLAG_SAMPLE_DESCRIPTION_INDEX ? c.u32() : tb.trex_description;
    h.default_sample_duration = flags & MOV_TFHD_FLAG_DEFAULT_DURATION ? c.u32() : tb.trex_duration;
    h.default_sample_size = flags & MOV_TFHD_FLAG_DEFAULT_SIZE ? c.u32() : tb.trex_size;
    h.default_sample_flags = flags & MOV_TFHD_FLAG_DEFAULT_FLAGS ? c.u32() : tb.trex_flags;
    // A trun without a data offset starts at the base.
    r->implicit_offset = h.base_data_offset;
    return c.ok ? 0 : kError;
}

int parse_tfdt(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    if (r->traf_track < 0 || !read_version(c, &v))
        return kError;
    uint64_t time = vtime(c, v);
    // The upper half of the range is refused, which leaves room for adding durations to the time.
    if (!c.ok || time > static_cast<uint64_t>(INT64_MAX / 2))
        return kError;
    // Sets the running decode time anew. In a traf without a tfdt the time goes on from the last
    // sample of the track.
    r->tables[static_cast<size_t>(r->traf_track)].frag_dts = static_cast<int64_t>(time);
    return 0;
}

// Appends the samples of one run to the current track. Whatever the trun leaves out comes from the
// tfhd, and position and decode time carry on from the run before.
int parse_trun(isom_reader_t *r, Cur &c, const box_t &) {
    uint8_t v;
    uint32_t flags;
    if (r->traf_track < 0 || !read_version(c, &v, &flags))
        return kError;
    mov_track_t &t = r->mov.tracks[static_cast<size_t>(r->traf_track)];
    track_tables &tb = r->tables[static_cast<size_t>(r->traf_track)];
    uint32_t count = c.u32();
    uint64_t offset = r->implicit_offset;
    // The data offset is signed and may point backwards, so it is extended to 64 bits first: base
    // 1000 with 0xFFFFFFF8 gives 992.
    if (flags & MOV_TRUN_FLAG_DATA_OFFSET)
        offset = t.tfhd.base_data_offset +
                 static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c.u32())));
    bool has_first = (flags & MOV_TRUN_FLAG_FIRST_SAMPLE_FLAGS) != 0;
    uint32_t first_flags = has_first ? c.u32() : 0;
    // Bytes that each sample takes in this trun: with durations and sizes 8, and 0 if all values
    // come from the defaults.
    size_t per_sample =
        4 * (((flags & MOV_TRUN_FLAG_SAMPLE_DURATION) != 0) + ((flags & MOV_TRUN_FLAG_SAMPLE_SIZE) != 0) +
             ((flags & MOV_TRUN_FLAG_SAMPLE_FLAGS) != 0) + ((flags & MOV_TRUN_FLAG_COMPOSITION_OFFSET) != 0));
    if (!c.ok)
        return kError;
    // Without per-sample fields the count is bounded by what the file can hold.
    if (per_sample > 0 ? count > c.left() / per_sample : count > r->file_size - r->fragment_samples)
        return kError;
    // The total over all truns is capped as well, since many small runs without fields could
    // otherwise add up to far more samples than the file has bytes.
    if (r->fragment_samples + count > r->file_size)
        return kError;
    r->fragment_samples += count;
    try {
        // The vector may be longer than the number of valid samples, so sample_count is the one to
        // go by. It is grown before the loop, which then stores without allocating.
        if (t.samples.size() < t.sample_count + count)
            t.samples.resize(t.sample_count + count);
    } catch (const std::bad_alloc &) {
        return ISOM_READER_ENOMEM;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t duration = flags & MOV_TRUN_FLAG_SAMPLE_DURATION ? c.u32() : t.tfhd.default_sample_duration;
        uint32_t size = flags & MOV_TRUN_FLAG_SAMPLE_SIZE ? c.u32() : t.tfhd.default_sample_size;
        // A sample's own flags count first, then the first-sample flags for index 0, then the
        // default.
        uint32_t sflags = flags & MOV_TRUN_FLAG_SAMPLE_FLAGS ? c.u32()
                          : (i == 0 && has_first)            ? first_flags
                                                             : t.tfhd.default_sample_flags;
        int64_t cto = 0;
        // Version 0 holds unsigned offsets and version 1 signed ones: 0xFFFFFFFF means 4294967295
        // in the first and -1 in the second.
        if (flags & MOV_TRUN_FLAG_COMPOSITION_OFFSET)
            cto = v == 0 ? static_cast<int64_t>(c.u32()) : static_cast<int32_t>(c.u32());
        if (!c.ok)
            return kError;
        if (i == 0 && has_first && (flags & MOV_TRUN_FLAG_SAMPLE_FLAGS) == 0)
            sflags = first_flags;
        mov_sample_t &s = t.samples[t.sample_count++];
        s.dts = tb.frag_dts;
        s.pts = add(tb.frag_dts, cto);
        s.bytes = size;
        s.offset = offset;
        // The file marks samples that are not sync samples, so the bit is turned round to get the
        // key flag.
        s.flags = (sflags & kNonSync) ? 0 : MOV_SAMPLE_KEY;
        s.sample_description_index = t.tfhd.sample_description_index;
        offset += size;
        // The time lives with the track, not with the trun, so the next run continues from it.
        tb.frag_dts = add(tb.frag_dts, duration);
    }
    // A following trun without a data offset starts right behind the last sample of this one.
    r->implicit_offset = offset;
    return 0;
}

// 48 rows: the first with the type and a matching parent wins.
const row kRows[] = {
    {T("ftyp"), kRoot, parse_ftyp, nullptr},
    {T("mdat"), kRoot, nullptr, skip_tree},
    {T("mfra"), kRoot, nullptr, container},
    {T("moov"), kRoot, nullptr, container},
    {T("moof"), kRoot, nullptr, parse_moof},
    {T("sidx"), kRoot, drop, nullptr},
    {T("mvhd"), T("moov"), parse_mvhd, nullptr},
    {T("trak"), T("moov"), nullptr, parse_trak},
    {T("mvex"), T("moov"), nullptr, container},
    {T("leva"), T("mvex"), drop, nullptr},
    {T("mehd"), T("mvex"), parse_mehd, nullptr},
    {T("trex"), T("mvex"), parse_trex, nullptr},
    {T("tkhd"), T("trak"), parse_tkhd, nullptr},
    {T("edts"), T("trak"), nullptr, container},
    {T("mdia"), T("trak"), nullptr, container},
    {T("elst"), T("edts"), parse_elst, nullptr},
    {T("mdhd"), T("mdia"), parse_mdhd, nullptr},
    {T("hdlr"), T("mdia"), parse_hdlr, nullptr},
    {T("minf"), T("mdia"), nullptr, container},
    {T("dinf"), T("minf"), nullptr, container},
    {T("smhd"), T("minf"), drop, nullptr},
    {T("stbl"), T("minf"), nullptr, container},
    {T("vmhd"), T("minf"), drop, nullptr},
    {T("dref"), T("dinf"), drop, nullptr},
    {T("co64"), T("stbl"), parse_stco, nullptr},
    {T("ctts"), T("stbl"), parse_ctts, nullptr},
    {T("cslg"), T("stbl"), drop, nullptr},
    {T("stco"), T("stbl"), parse_stco, nullptr},
    {T("stsc"), T("stbl"), parse_stsc, nullptr},
    {T("stsd"), T("stbl"), parse_stsd, nullptr},
    {T("stss"), T("stbl"), parse_stss, nullptr},
    {T("stsz"), T("stbl"), parse_stsz, nullptr},
    {T("stts"), T("stbl"), parse_stts, nullptr},
    {T("stz2"), T("stbl"), parse_stz2, nullptr},
    {T("mfhd"), T("moof"), drop, nullptr},
    {T("traf"), T("moof"), nullptr, parse_traf},
    {T("tfdt"), T("traf"), parse_tfdt, nullptr},
    {T("tfhd"), T("traf"), parse_tfhd, nullptr},
    {T("trun"), T("traf"), parse_trun, nullptr},
    {T("mfro"), T("mfra"), drop, nullptr},
    {T("tfra"), T("mfra"), drop, nullptr},
    {T("avcC"), kAny, drop, nullptr},
    {T("btrt"), kAny, drop, nullptr},
    {T("esds"), kAny, drop, nullptr},
    {T("free"), kAny, nullptr, skip_tree},
    {T("hvcC"), kAny, drop, nullptr},
    {T("skip"), kAny, nullptr, skip_tree},
    {T("uuid"), kAny, nullptr, skip_tree},
};
// A row added to or taken from the table needs this number changed too.
static_assert(sizeof kRows / sizeof kRows[0] == 48, "one row per box the reader knows");

// Returns null for an unknown box and also for a known one in the wrong place; walk steps over
// both.
const row *find_row(uint32_t type, uint32_t parent) {
    for (const row &w : kRows) {
        if (w.type == type && (w.parent == parent || w.parent == kAny))
            return &w;
    }
    return nullptr;
}

int run_leaf(isom_reader_t *r, const row &w, const box_t &box) {
    // read_header has kept the box within its parent, so this is at most what the file really
    // holds.
    uint64_t bytes = box.size - box.header;
    std::vector<uint8_t> payload;
    try {
        payload.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc &) {
        return ISOM_READER_ENOMEM;
    }
    // No seek is needed, because read_header stopped right at the payload.
    if (bytes > 0 && io_read(r, payload.data(), bytes) != 0)
        return kError;
    Cur c{payload.data(), payload.size(), 0, true};
    // The payload is freed on return, so parsers have to copy whatever they want to keep.
    return w.leaf(r, c, box);
}

// Runs through the boxes from begin to end and calls itself through container. The depth is
// limited by kRows, where no container can hold its own kind: the deepest path is moov, trak,
// mdia, minf and then stbl or dinf.
int walk(isom_reader_t *r, uint32_t parent, uint64_t begin, uint64_t end) {
    uint64_t pos = begin;
    while (pos < end) {
        box_t box;
        if (read_header(r, pos, end, &box) != 0)
            return kError;
        const row *w = find_row(box.type, parent);
        if (w != nullptr) {
            int e = w->leaf != nullptr ? run_leaf(r, *w, box) : w->tree(r, box);
            if (e != 0)
                return e;
        }
        // Goes by the size of the box, not by the position of the I/O, which a parser may have
        // left anywhere.
        pos += box.size;
    }
    return 0;
}

// Where the file ends: the end of its last top-level box, each of which must
// be there in full (a file cut inside a box does not open).
int find_file_size(isom_reader_t *r, uint64_t *size) {
    uint64_t pos = 0;
    uint8_t h[16];
    for (;;) {
        if (io_seek(r, pos) != 0)
            return kError;
        // Calls the I/O directly, since failing here is the normal end of the file and must not be
        // kept as an error.
        if (r->mov.io.read(r->mov.param, h, 8) != 0) {
            // Nothing more, or a header cut short.
            if (io_seek(r, pos) != 0)
                return kError;
            // If even one byte can be read at this place, the file stops inside a header and is
            // refused.
            if (r->mov.io.read(r->mov.param, h, 1) == 0)
                return kError;
            *size = pos;
            return 0;
        }
        uint64_t box = be32(h);
        uint64_t header = 8;
        if (box == 1) {
            if (io_read(r, h + 8, 8) != 0)
                return kError;
            box = be64(h + 8);
            header = 16;
        } else if (box == 0) {
            // To the end of the file: found by probing.
            uint64_t lo = pos + 8, hi = lo;  // lo is readable up to, hi unknown
            // The step doubles until a probe fails, so a large file takes few reads. A size counts
            // as reached when its last byte, hi - 1, can be read.
            uint64_t step = 1 << 16;
            for (;;) {
                if (hi > static_cast<uint64_t>(INT64_MAX) - step)
                    return kError;
                hi += step;
                if (io_seek(r, hi - 1) != 0 || r->mov.io.read(r->mov.param, h, 1) != 0)
                    break;
                lo = hi;
                step *= 2;
            }
            // Halves the gap until the two are neighbours: lo was readable and hi was not, so lo
            // is the size. With the box at 0 and 100000 bytes in the file, lo goes from 8 to
            // 65544, the probe at 196616 fails, and the halving ends at 100000.
            while (hi - lo > 1) {
                uint64_t mid = lo + (hi - lo) / 2;
                if (io_seek(r, mid - 1) == 0 && r->mov.io.read(r->mov.param, h, 1) == 0)
                    lo = mid;
                else
                    hi = mid;
            }
            *size = lo;
            return 0;
        }
        // A box shorter than its header would stop the loop from advancing. The second test keeps
        // pos + box within the signed range that the I/O takes.
        if (box < header || box > static_cast<uint64_t>(INT64_MAX) - pos)
            return kError;
        // Reading the last byte shows that the box is complete without loading it.
        if (io_seek(r, pos + box - 1) != 0 || io_read(r, h, 1) != 0)
            return kError;
        pos += box;
    }
}

// ---- trak end: the tables become sample records ----

int trak_end(isom_reader_t *r) {
    mov_track_t &t = *current_track(r);
    track_tables &tb = *current_tables(r);
    // A track without samples in the moov, as in a fragmented file, is done here: its samples come
    // with the truns.
    size_t n = tb.has_stsz ? tb.stsz_count : 0;
    if (n == 0)
        return 0;
    // With a common size there is no table to bound the count, so the bytes claimed are held
    // against the file before anything is allocated.
    if (tb.stsz_size != 0 && static_cast<uint64_t>(tb.stsz_size) * n > r->file_size)
        return kError;
    if (tb.stsc.empty() || tb.stco.empty())
        return kError;
    try {
        t.samples.resize(n);
    } catch (const std::bad_alloc &) {
        return ISOM_READER_ENOMEM;
    }
    t.sample_count = n;

    // Decode times; samples past the table keep the last time.
    int64_t dts = 0;
    // The entries (2, 1000) and (1, 500) give the times 0, 1000 and 2000 and leave dts at 2500. A
    // table that covers more samples than the stsz is cut off by the test of i.
    size_t i = 0;
    for (const stts_entry &e : tb.stts) {
        for (uint32_t k = 0; k < e.count && i < n; k++) {
            t.samples[i++].dts = dts;
            dts = add(dts, e.delta);
        }
    }
    for (; i < n; i++)
        t.samples[i].dts = dts;
    // Fragments of this track continue from the end of the last sample unless a tfdt says
    // otherwise.
    tb.frag_dts = dts;

    // Presentation times, moved so that none comes before its decode time.
    int64_t shift = 0;
    // The lowest offset, or 0 if none is negative. With offsets 2000 and -1000 the shift is -1000
    // and the samples get 3000 and 0, so their distance in presentation time is unchanged.
    for (const ctts_entry &e : tb.ctts)
        shift = std::min<int64_t>(shift, e.offset);
    i = 0;
    for (const ctts_entry &e : tb.ctts) {
        for (uint32_t k = 0; k < e.count && i < n; k++, i++)
            t.samples[i].pts = add(t.samples[i].dts, e.offset - shift);
    }
    // Samples past the table have offset 0 and get the same shift, to stay in step with the rest.
    for (; i < n; i++)
        t.samples[i].pts = add(t.samples[i].dts, -shift);

    // Offsets: chunk by chunk, the sizes of the samples in it.
    size_t s = 0;
    for (size_t k = 0; k < tb.stsc.size() && s < n; k++) {
        const stsc_entry &e = tb.stsc[k];
        // Chunk numbers start at 1 and index stco below, so 0 or a number past the table would
        // read outside it.
        if (e.first_chunk == 0 || e.first_chunk > tb.stco.size())
            return kError;
        // One past the last chunk of this entry. With five chunks and entries starting at 1 and 3,
        // the first covers chunks 1 and 2 and the second 3 to 5.
        size_t last = k + 1 < tb.stsc.size() ? tb.stsc[k + 1].first_chunk : tb.stco.size() + 1;
        // Entries have to rise strictly; equal or falling chunk numbers are refused.
        if (last <= e.first_chunk || last > tb.stco.size() + 1)
            return kError;
        for (size_t chunk = e.first_chunk; chunk < last && s < n; chunk++) {
            uint64_t offset = tb.stco[chunk - 1];
            for (uint32_t j = 0; j < e.samples_per_chunk && s < n; j++, s++) {
                mov_sample_t &m = t.samples[s];
                // The vector has exactly n elements when there is no common size, and s stays
                // below n, so the index is in range.
                m.bytes = tb.stsz_size != 0 ? tb.stsz_size : tb.stsz[s];
                if (m.bytes == 0)
                    return kError;
                m.offset = offset;
                m.sample_description_index = e.sample_description_index;
                offset += m.bytes;
            }
        }
    }
    // The chunks must account for all samples; otherwise some would be left without a place in the
    // file.
    if (s != n)
        return kError;

    // Without a sync table every sample is a sync sample.
    if (!tb.has_stss) {
        for (size_t k = 0; k < n; k++)
            t.samples[k].flags = MOV_SAMPLE_KEY;
    }
    // Sample numbers start at 1, and those outside the track are ignored. A table that is present
    // but empty leaves the track without key samples.
    for (uint32_t k : tb.stss) {
        if (k >= 1 && k <= n)
            t.samples[k - 1].flags |= MOV_SAMPLE_KEY;
    }

    // An empty edit delays the whole track by its duration.
    if (!tb.elst.empty() && tb.elst[0].media_time == -1 && r->mov.mvhd.timescale != 0) {
        // Clearing the top bit keeps the duration from turning negative in the cast.
        int64_t d = static_cast<int64_t>(tb.elst[0].segment_duration & INT64_MAX);
        // From movie to track units: 500 at a movie timescale of 1000 becomes 45000 in a track of
        // 90000.
        int64_t delay = scale(d, t.mdhd.timescale, r->mov.mvhd.timescale);
        for (size_t k = 0; k < n; k++) {
            t.samples[k].dts = add(t.samples[k].dts, delay);
            t.samples[k].pts = add(t.samples[k].pts, delay);
        }
        // The fragments have to move along, or the first one without a tfdt would overlap the
        // delayed samples.
        tb.frag_dts = add(tb.frag_dts, delay);
    }
    return 0;
}

// ---- after the parse ----

int finish(isom_reader_t *r) {
    mov_t &mov = r->mov;
    // The value from the file is dropped and built anew below as the longest track duration.
    mov.mvhd.duration = 0;
    for (size_t i = 0; i < mov.tracks.size(); i++) {
        mov_track_t &t = mov.tracks[i];
        track_tables &tb = r->tables[i];
        try {
            tb.keys.clear();
            // Runs after the whole walk, so the key list covers samples from fragments too. Other
            // tracks get no list, and isom_stss_seek places them by time.
            if (t.handler_type == kVide) {
                for (size_t k = 0; k < t.sample_count; k++) {
                    if (t.samples[k].flags & MOV_SAMPLE_KEY)
                        tb.keys.push_back(k);
                }
            }
        } catch (const std::bad_alloc &) {
            return ISOM_READER_ENOMEM;
        }
        // Fills in a duration the file left at 0, from the first to the last decode time; the
        // length of the last sample is not part of it.
        if (t.mdhd.duration == 0 && t.sample_count > 0)
            t.mdhd.duration = static_cast<uint64_t>(t.samples[t.sample_count - 1].dts) -
                              static_cast<uint64_t>(t.samples[0].dts);
        // The track header counts in movie units, so the media duration is converted.
        if (t.tkhd.duration == 0 && t.mdhd.timescale != 0) {
            t.tkhd.duration = static_cast<uint64_t>(scale(static_cast<int64_t>(t.mdhd.duration & INT64_MAX),
                                                          mov.mvhd.timescale, t.mdhd.timescale));
        }
        mov.mvhd.duration = std::max(mov.mvhd.duration, t.tkhd.duration);
    }
    return 0;
}

// The sample of a track whose decode time is nearest `time` (track units).
size_t nearest_sample(const mov_track_t &t, int64_t time) {
    // Binary search for the first sample at or after the time. It relies on rising decode times
    // and on at least one sample, as an empty track would make sample_count - 1 wrap.
    size_t lo = 0, hi = t.sample_count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (t.samples[mid].dts < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == t.sample_count)
        return t.sample_count - 1;
    // Picks the closer of the two neighbours, the earlier one on a tie: between 0 and 100, time 50
    // gives 0.
    if (lo > 0 && add(time, -t.samples[lo - 1].dts) <= add(t.samples[lo].dts, -time))
        return lo - 1;
    return lo;
}

}  // namespace

// Returns a reader ready to deliver from the first sample, or null on any failure, without telling
// which. The I/O table is copied, but param is kept as a pointer and must stay usable until the
// reader is freed.
isom_reader_t *isom_index_build(const isom_io *io, void *param) {
    if (io == nullptr || io->read == nullptr || io->seek == nullptr || io->tell == nullptr)
        return nullptr;
    // The parentheses zero the plain members, which the parsers count on.
    isom_reader_t *r = new (std::nothrow) isom_reader_t();
    if (r == nullptr)
        return nullptr;
    r->mov.io = *io;
    r->mov.param = param;
    // Stays in place if the file has no ftyp.
    r->mov.ftyp.major_brand = T("mp41");
    r->traf_track = -1;
    int e = 0;
    // The order is fixed: the size limits the walk, and finish needs all samples. The outer catch
    // takes the allocations that the parsers do not guard themselves, such as the resize of a
    // table.
    try {
        e = find_file_size(r, &r->file_size);
        if (e == 0)
            e = walk(r, kRoot, 0, r->file_size);
        if (e == 0)
            e = finish(r);
    } catch (const std::bad_alloc &) {
        e = ISOM_READER_ENOMEM;
    }
    if (e != 0) {
        delete r;
        return nullptr;
    }
    // The sample_offset of a track is the index of its next sample to deliver, not a position in
    // the file.
    for (mov_track_t &t : r->mov.tracks)
        t.sample_offset = 0;
    r->mov.track = nullptr;
    return r;
}

void isom_reader_free(isom_reader_t *reader) {
    delete reader;
}

// Delivers one sample per call and returns 1, or 0 when all tracks are used up; other values
// report a failure. The next sample of each track competes, and the winner is read into the
// caller's buffer.
int isom_reader_read(isom_reader_t *reader, void *buffer, size_t bytes, isom_reader_onread onread,
                     void *param) {
    if (reader == nullptr)
        return 0;
    mov_track_t *choice = nullptr;
    int64_t choice_ms = 0;
    for (mov_track_t &t : reader->mov.tracks) {
        if (t.sample_offset >= t.sample_count)
            continue;
        const mov_sample_t &s = t.samples[t.sample_offset];
        // Tracks have timescales of their own, so times are compared in ms.
        int64_t ms = to_ms(s.dts, t.mdhd.timescale);
        if (choice == nullptr) {
            choice = &t;
            choice_ms = ms;
            continue;
        }
        // File order, unless a track falls more than a second behind.
        const mov_sample_t &c = choice->samples[choice->sample_offset];
        bool replace;
        // With the choice at 5000 ms, a track at 3900 ms is 1100 behind and wins even if its data
        // lies later in the file. At 4500 ms the smaller file offset decides, which spares the I/O
        // from jumping back and forth.
        if (add(choice_ms, -ms) > 1000)
            replace = true;
        else if (add(ms, -choice_ms) > 1000)
            replace = false;
        else
            replace = s.offset < c.offset;
        if (replace) {
            choice = &t;
            choice_ms = ms;
        }
    }
    if (choice == nullptr || choice->mdhd.timescale == 0)
        return 0;
    const mov_sample_t &s = choice->samples[choice->sample_offset];
    // The track has not moved on yet, so the caller can come back with a larger buffer and get the
    // same sample.
    if (bytes < s.bytes)
        return ISOM_READER_ESMALL;
    // Sample descriptions are numbered from 1, so 0 refers to none.
    if (s.sample_description_index == 0)
        return kError;
    // The previous call may have read from another track, so the position is set each time.
    int e = reader->mov.io.seek(reader->mov.param, static_cast<int64_t>(s.offset));
    if (e == 0 && s.bytes > 0)
        e = reader->mov.io.read(reader->mov.param, buffer, s.bytes);
    if (e != 0)
        return e;
    // Moves on after the read has succeeded; a failed read leaves the same sample next in line.
    choice->sample_offset++;
    if (onread != nullptr) {
        onread(param, choice->tkhd.track_ID, buffer, s.bytes, to_ms(s.pts, choice->mdhd.timescale),
               to_ms(s.dts, choice->mdhd.timescale), s.flags);
    }
    return 1;
}

// Seeks in two passes. Video tracks go first, to the key sample nearest the wanted time, and
// *timestamp is changed to the time of that key; the other tracks then follow the changed time, so
// that sound starts with the picture.
int isom_stss_seek(isom_reader_t *reader, int64_t *timestamp) {
    if (reader == nullptr || timestamp == nullptr)
        return 0;
    mov_t &mov = reader->mov;
    for (size_t i = 0; i < mov.tracks.size(); i++) {
        mov_track_t &t = mov.tracks[i];
        const std::vector<size_t> &keys = reader->tables[i].keys;
        if (t.handler_type != kVide || keys.empty() || t.mdhd.timescale == 0)
            continue;
        // From ms to track units: 1500 ms at 90000 gives 135000.
        int64_t time = scale(*timestamp, t.mdhd.timescale, 1000);
        // Searches the key list for the first key at or after the time; the list holds sample
        // indexes in rising order.
        size_t lo = 0, hi = keys.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (t.samples[keys[mid]].dts < time)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Past the last key the last one is taken. Otherwise the nearer neighbour wins, the
        // earlier on a tie: with keys at 0 and 2000 ms, a request for 1000 ms goes to 0.
        size_t k = lo == keys.size() ? lo - 1 : lo;
        if (lo > 0 && lo < keys.size() &&
            add(time, -t.samples[keys[lo - 1]].dts) <= add(t.samples[keys[lo]].dts, -time)) {
            k = lo - 1;
        }
        t.sample_offset = keys[k];
        *timestamp = to_ms(t.samples[keys[k]].dts, t.mdhd.timescale);
    }
    for (size_t i = 0; i < mov.tracks.size(); i++) {
        mov_track_t &t = mov.tracks[i];
        // A video track without any key sample is handled like the others. The count is tested
        // before nearest_sample is called, which needs at least one sample.
        bool keyed = t.handler_type == kVide && !reader->tables[i].keys.empty();
        if (keyed || t.sample_count == 0 || t.mdhd.timescale == 0)
            continue;
        t.sample_offset = nearest_sample(t, scale(*timestamp, t.mdhd.timescale, 1000));
    }
    return 0;
}

// Reports each track by its first sample entry through the callback for its kind; tracks without
// an entry and callbacks that are null are passed over.
int isom_reader_track_info(isom_reader_t *reader, const isom_reader_trackinfo_t *info, void *param) {
    if (reader == nullptr || info == nullptr)
        return 0;
    for (const mov_track_t &t : reader->mov.tracks) {
        if (t.stsd.entries.empty())
            continue;
        const mov_sample_entry_t &e = t.stsd.entries[0];
        // Points into the reader's own memory, so it is valid until the reader is freed. An entry
        // without data gives null and a length of 0.
        const void *extra = e.data.empty() ? nullptr : e.data.data();
        switch (t.handler_type) {
            case kVide:
                if (info->onvideo != nullptr)
                    info->onvideo(param, t.tkhd.track_ID, e.object_type_indication, e.width, e.height, extra,
                                  e.data.size());
                break;
            case kSoun:
                // The sample rate is 16.16 fixed point, so the shift leaves the whole part in Hz.
                if (info->onaudio != nullptr)
                    info->onaudio(param, t.tkhd.track_ID, e.object_type_indication, e.channelcount,
                                  e.samplesize, static_cast<int>(e.samplerate >> 16), extra, e.data.size());
                break;
            case kSubt:
            case kText:
                if (info->onsubtitle != nullptr)
                    info->onsubtitle(param, t.tkhd.track_ID, ISOM_OBJECT_TEXT, extra, e.data.size());
                break;
            default:
                break;
        }
    }
    return 0;
}

// The duration that finish worked out, in ms; 0 for a null reader or a movie without a timescale.
uint64_t isom_reader_duration(isom_reader_t *reader) {
    if (reader == nullptr || reader->mov.mvhd.timescale == 0)
        return 0;
    return static_cast<uint64_t>(
        to_ms(static_cast<int64_t>(reader->mov.mvhd.duration & INT64_MAX), reader->mov.mvhd.timescale));
}
