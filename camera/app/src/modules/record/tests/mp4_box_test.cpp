// The box reader: crafted files for its edge cases, QuickTime and fragment
// boxes and hostile sizes and counts; ffmpeg's files and the writer's
// recordings against the independent python3 walker and ffprobe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "mp4_walk.h"
#include "mp4demux/mp4_box.h"
#include "test_support.h"

#if !defined(__SANITIZE_ADDRESS__)
// The largest single allocation, seen through glibc's own entry points.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
// Written by the two wrappers below without a lock. The test that uses it sets it back to 0 right
// before the reading it measures, so earlier requests do not count.
static size_t g_largest = 0;
// Defining malloc in the program replaces the C library's for the whole process, so std::string
// and operator new are normally seen here as well. It has to forward to __libc_malloc, because
// calling malloc here would recurse.
extern "C" void *malloc(size_t n) {
    if (n > g_largest)
        g_largest = n;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    // Dividing first keeps n * m from wrapping. A request whose product does not fit in size_t is
    // not recorded, only passed on to the C library.
    if (m != 0 && n <= SIZE_MAX / m && n * m > g_largest)
        g_largest = n * m;
    return __libc_calloc(n, m);
}
// Defined only without AddressSanitizer, which brings its own allocator. Code that touches
// g_largest has to check this macro first.
#define LARGEST_ALLOCATION_KNOWN 1
#endif

namespace {

using Bytes = std::string;
using ipctest::Shell;

// Box fields are big-endian, so the highest byte goes first: 0x10000 becomes 00 01 00 00.
Bytes U32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
Bytes U16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size field counts its own 4 bytes and the 4 of the type, so an empty payload gives size 8.
// Exactly four bytes are taken from type, which must hold at least that many.
Bytes B(const char *type, const Bytes &payload) {
    return U32(static_cast<uint32_t>(8 + payload.size())) + Bytes(type, 4) + payload;
}
// Puts one version byte and three zero flag bytes in front of the payload, 12 bytes of header in
// all. A box that needs flags is built with B and a leading U32 instead, as "trun" is further
// down.
Bytes Full(const char *type, const Bytes &payload, uint8_t version = 0) {
    return B(type, Bytes(1, static_cast<char>(version)) + Bytes(3, '\0') + payload);
}
Bytes Zeros(size_t n) {
    return Bytes(n, '\0');
}

// A file of the given bytes opened as a byte stream, read into a tree.
struct Tree {
    // Set only for a temporary file. It stays empty when an existing file was opened, and that is
    // how the destructor knows not to delete it.
    std::string path;
    int fd = -1;
    Mp4ByteStream *s = nullptr;
    BoxNode *root = nullptr;
    std::string log;
    // The default cut of UINT64_MAX is never below the stream's size, so the whole file is read.
    explicit Tree(const Bytes &data, uint64_t cut = UINT64_MAX) {
        char tmpl[] = "/tmp/mp4box_XXXXXX";
        fd = mkstemp(tmpl);
        // mkstemp writes the real name over the X letters, so the path can be copied only after
        // the call.
        path = tmpl;
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        Read(cut);
    }
    // Bytes is std::string too, so a path and a content string look alike to the compiler. The
    // unnamed bool only selects this overload; its value is ignored.
    explicit Tree(const std::string &file, uint64_t cut, bool) {
        fd = open(file.c_str(), O_RDONLY);
        Read(cut);
    }
    // Lowering the stream's size makes the reader see a shorter file while the file on disk stays
    // as it is. This must happen before BoxReadRoot, which does the reading.
    void Read(uint64_t cut) {
        s = StreamOpenFd(fd);
        if (s != nullptr && cut < s->i_size)
            s->i_size = cut;  // the file as if cut there
        // The reader's messages go to stdout, and the tests look for them in log. gtest allows one
        // capture at a time, so no Tree may be created or destroyed while another capture is
        // running.
        testing::internal::CaptureStdout();
        root = BoxReadRoot(s);
        log = testing::internal::GetCapturedStdout();
    }
    ~Tree() {
        testing::internal::CaptureStdout();
        // BoxFree still takes the stream, so the tree goes first, then the stream, and the
        // descriptor under it last.
        BoxFree(s, root);
        freeLog = testing::internal::GetCapturedStdout();
        StreamDestroy(s);
        close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
    // The path is passed as an argument of "%s" because BoxFindPath takes a printf-style format; a
    // percent sign in a path would otherwise be read as a conversion.
    BoxNode *Find(const std::string &p) { return BoxFindPath(root, "%s", p.c_str()); }
    // Gives null both when the box is missing and when it carries no data. The cast is unchecked,
    // so the caller must name the structure that belongs to the box type in the path.
    template <typename T>
    T *Data(const std::string &p) {
        BoxNode *b = Find(p);
        return b != nullptr ? static_cast<T *>(b->data) : nullptr;
    }
    std::string freeLog;
};

// Lists the direct children only, in file order and separated by spaces; a box without children
// gives an empty string. The box is dereferenced at once, so it must not be null.
std::string Types(const BoxNode *box) {
    std::string out;
    for (const BoxNode *c = box->p_first; c != nullptr; c = c->p_next) {
        // Four type letters and the terminating zero.
        char n[5];
        BoxTypeName(c->i_type, n);
        out += std::string(out.empty() ? "" : " ") + n;
    }
    return out;
}

const Bytes kFtyp = B("ftyp", "isom" + U32(0) + "isom" + "mp41");
// A version 0 movie header of 108 bytes: timescale 90000 and duration 180000 make 2 s, 0x10000 is
// rate 1.0 in 16.16 and 0x100 is volume 1.0 in 8.8 fixed point.
Bytes Mvhd() {
    return Full("mvhd", U32(1) + U32(2) + U32(90000) + U32(180000) + U32(0x10000) + U16(0x100) + Zeros(10) +
                            Zeros(36) + Zeros(24) + U32(3));
}

TEST(Mp4BoxReader, EdgeCases) {
    {  // a size-0 box ends its list
        // The 8 zero bytes and the complete "wide" box stand behind the size-0 header. Neither
        // "skip" nor "wide" may turn up in the list, so the ending box itself is not kept either.
        Tree t(kFtyp + B("free", "") + U32(0) + "skip" + Zeros(8) + B("wide", ""));
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(Types(t.root), "ftyp free");
    }
    {  // trak index past the last, [0] of an empty container
        // 80 zero bytes behind version and flags make a version 0 track header of the regular 92
        // bytes.
        Bytes trak = B("trak", Full("tkhd", Zeros(80)));
        Tree t(kFtyp + B("moov", Mvhd() + trak + trak) + B("udta", ""));
        EXPECT_EQ(BoxCountPath(t.root, "/moov/trak"), 2);
        // Indexes count from 0 among the siblings of that type, so [1] is the second and last
        // track and [5] finds nothing.
        EXPECT_NE(BoxFindPath(t.root, "/moov/trak[%d]", 1), nullptr);
        EXPECT_EQ(BoxFindPath(t.root, "/moov/trak[%d]", 5), nullptr);
        EXPECT_EQ(t.Find("/udta/[0]"), nullptr);
        EXPECT_EQ(t.Find(""), nullptr);
        BoxNode *tkhd = t.Find("/moov/trak[1]/tkhd");
        ASSERT_NE(tkhd, nullptr);
        // Two steps up from the track header: first to the track, then to the movie box.
        EXPECT_EQ(BoxFindPath(tkhd, "../.."), t.Find("/moov"));
        // A leading slash starts at the root even when the search begins at a deeper box. The
        // doubled slash is passed over, and a name without an index means the first match.
        EXPECT_EQ(BoxFindPath(tkhd, "/moov//trak"), t.Find("moov/trak[0]"));
        // Stay, go up to the track, take its first child of whatever type: that is the header the
        // search started from.
        EXPECT_EQ(BoxFindPath(tkhd, "./../[0]"), tkhd);
        // A name longer than four letters must not match by its first four.
        EXPECT_EQ(t.Find("/moov/trakk"), nullptr);
    }
    {  // a top-level "free" starting with "mvhd" is a hidden movie box
        // Once recognised, the box is listed under the type "foov" and its contents are read as
        // children, so later lookups have to use /foov and not /free or /moov.
        Tree t(kFtyp + B("free", Mvhd() + B("trak", Full("tkhd", Zeros(80)))));
        EXPECT_NE(t.log.find("detected moov hidden in a free box ..."), std::string::npos) << t.log;
        EXPECT_EQ(Types(t.root), "ftyp foov");
        EXPECT_EQ(Types(t.Find("/foov")), "mvhd trak");
    }
    {  // a "trak" under the root has no reader there
        Tree t(kFtyp + B("trak", Full("tkhd", Zeros(80))));
        // The message carries a source line number, so the text is compared only up to that
        // number.
        EXPECT_NE(t.log.find("warn: func BoxRead_default, line "), std::string::npos) << t.log;
        EXPECT_NE(t.log.find("unknown box type trak (incompletely loaded)"), std::string::npos) << t.log;
        ASSERT_NE(t.Find("/trak"), nullptr);
        // The box stays in the tree as a bare node: no children are read and no data is attached,
        // even though its payload holds a valid track header.
        EXPECT_EQ(t.Find("/trak")->p_first, nullptr);
        EXPECT_EQ(t.Find("/trak")->data, nullptr);
    }
    {  // "stco" with fewer offsets than its count
        // The count says 4, but only the offsets 100 and 200 follow. The box is kept with its
        // stated count, and the entries that were not in the file read as 0.
        Bytes stbl = B("stbl", Full("stco", U32(4) + U32(100) + U32(200)));
        Tree t(kFtyp + B("moov", B("trak", B("mdia", B("minf", stbl)))));
        auto *co = t.Data<MP4_Box_data_co64_t>("/moov/trak/mdia/minf/stbl/stco");
        ASSERT_NE(co, nullptr);
        // Has to be an ASSERT: the lines below index four entries, and with a smaller count they
        // would read past the table.
        ASSERT_EQ(co->i_entry_count, 4u);
        EXPECT_EQ(co->i_chunk_offset[0], 100u);
        EXPECT_EQ(co->i_chunk_offset[1], 200u);
        EXPECT_EQ(co->i_chunk_offset[2], 0u);
        EXPECT_EQ(co->i_chunk_offset[3], 0u);
        EXPECT_NE(t.log.find("warn: func BoxRead_stco_co64, line "), std::string::npos) << t.log;
        EXPECT_NE(t.log.find("Not enough data"), std::string::npos) << t.log;
    }
}

TEST(Mp4BoxReader, MoovCutByTheEndOfTheFile) {
    // The sample size table comes last in the movie box, so a cut inside it leaves every box
    // before it complete.
    Bytes stbl =
        B("stbl", Full("stts", U32(1) + U32(10) + U32(3600)) + Full("stsz", U32(0) + U32(3) + Zeros(12)));
    Bytes file = kFtyp + B("moov", Mvhd() + B("trak", Full("tkhd", Zeros(80)) + B("mdia", B("minf", stbl))));
    // find gives the place of the type letters; the box begins with its size field 4 bytes
    // earlier.
    size_t stszAt = file.find("stsz") - 4;
    // Ten bytes of "stsz" remain, its 8-byte header and 2 of the 4 bytes of version and flags.
    // Only this box is dropped; the boxes around it now reach past the end as well but are kept
    // with the children already read.
    Tree t(file, stszAt + 10);  // cut inside "stsz"
    EXPECT_EQ(Types(t.root), "ftyp moov");
    EXPECT_EQ(Types(t.Find("/moov")), "mvhd trak");
    EXPECT_EQ(Types(t.Find("/moov/trak")), "tkhd mdia");
    EXPECT_EQ(Types(t.Find("/moov/trak/mdia/minf/stbl")), "stts");
    EXPECT_NE(t.log.find("BOX_READ_ENTER: I got"), std::string::npos) << t.log;
}

TEST(Mp4BoxReader, QuickTimeAudioVersions) {
    // Builds an "stsd" with one "twos" entry. The fixed sound fields come first, then ext, whose
    // length depends on the version (0, 16 or 36 bytes), and then a "chan" box that is found only
    // if the reader skipped exactly that many.
    auto entry = [](uint16_t version, uint16_t ch, uint16_t bits, uint16_t cid, uint16_t rateHi,
                    const Bytes &ext) {
        return B("stsd",
                 U32(0) + U32(1) +
                     B("twos", Zeros(6) + U16(1) + U16(version) + U16(0) + U32(0) + U16(ch) + U16(bits) +
                                   U16(cid) + U16(0) + U16(rateHi) + U16(0) + ext + B("chan", Zeros(12))));
    };
    // The version 2 rate is a 64-bit floating-point number, so its bit pattern is copied out and
    // written high half first.
    auto rate = [](double v) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        return U32(static_cast<uint32_t>(bits >> 32)) + U32(static_cast<uint32_t>(bits));
    };
    // In the good version 2 row the fixed fields hold the placeholders 3 channels and rate 1, and
    // the extension holds 6 and 48000, which are the values expected back. The two rejected rows
    // spoil either the placeholders or the 0x7F000000 marker; their channels and rate are not
    // compared.
    struct Row {
        const char *name;
        Bytes stsd;
        bool kept;
        uint16_t channels, rate;
        const char *log;
    } rows[] = {
        {"version 0", entry(0, 2, 16, 0, 44100, ""), true, 2, 44100, nullptr},
        {"version 1", entry(1, 1, 16, 0xFFFE, 8000, U32(1) + U32(2) + U32(2) + U32(2)), true, 1, 8000,
         nullptr},
        {"version 2",
         entry(2, 3, 16, 0xFFFE, 1,
               U32(72) + rate(48000.0) + U32(6) + U32(0x7F000000) + U32(24) + U32(0) + U32(18) + U32(1)),
         true, 6, 48000, nullptr},
        {"version 2 bad defaults", entry(2, 2, 16, 0, 48000, Zeros(36)), false, 0, 0,
         "invalid stsd V2 box defaults"},
        {"version 2 bad marker",
         entry(2, 3, 16, 0xFFFE, 1, U32(72) + rate(48000.0) + U32(2) + U32(1) + Zeros(16)), false, 0, 0,
         "invalid stsd V2 box"},
    };
    for (const Row &r : rows) {
        Tree t(kFtyp + B("moov", B("trak", B("mdia", B("minf", B("stbl", r.stsd))))));
        BoxNode *stsd = t.Find("/moov/trak/mdia/minf/stbl/stsd");
        ASSERT_NE(stsd, nullptr) << r.name;
        // A path without a leading slash is looked up from the given box, here among the entries
        // of "stsd".
        BoxNode *e = BoxFindPath(stsd, "twos");
        EXPECT_EQ(e != nullptr, r.kept) << r.name << t.log;
        if (r.log != nullptr) {
            EXPECT_NE(t.log.find(r.log), std::string::npos) << r.name << t.log;
        }
        // A rejected entry has no fields to compare. Whether it was meant to be missing has been
        // checked above.
        if (e == nullptr)
            continue;
        auto *d = static_cast<MP4_Box_data_sample_soun_t *>(e->data);
        EXPECT_EQ(d->i_channelcount, r.channels) << r.name;
        EXPECT_EQ(d->i_sampleratehi, r.rate) << r.name;
        EXPECT_EQ(e->i_handler, MP4_FOURCC('s', 'o', 'u', 'n'));
        EXPECT_EQ(Types(e), "chan") << r.name;  // children behind each version's fields
    }
}

TEST(Mp4BoxReader, CompressedMovieAndExtendedTypes) {
    {
        // Both parts, "dcom" and "cmvd", are present here, so the message about an incomplete box
        // must not appear although the box is still left out of the tree.
        Tree t(kFtyp + B("moov", Mvhd() + B("cmov", B("dcom", "zlib") + B("cmvd", U32(1000) + "xyz"))));
        EXPECT_EQ(Types(t.Find("/moov")), "mvhd");  // the cmov is not supported and ends the list
        EXPECT_EQ(t.log.find("incomplete"), std::string::npos) << t.log;
    }
    {
        // The first "cmov" lacks its "cmvd" and is reported as incomplete. The second stands at
        // the top level instead of inside a movie box and gets its own message.
        Tree t(kFtyp + B("moov", B("cmov", B("dcom", "zlib"))) + B("cmov", Zeros(8)));
        EXPECT_NE(t.log.find("read box: \"cmov\" incomplete"), std::string::npos) << t.log;
        EXPECT_NE(t.log.find("Read box: \"cmov\" box alone"), std::string::npos) << t.log;
    }
    // A "uuid" box starts with a 16-byte id that decides how the rest is read. The literals are
    // given an explicit length of 16, so the id does not depend on a terminating zero.
    const Bytes smooth("\xe1\xda\x72\xba\x24\xd7\x43\xc3\xa6\xa5\x1b\x57\x59\xa1\xa9\x2c", 16);
    const Bytes stra("\xb0\x3e\xf7\x70\x33\xbd\x4b\xac\x96\xc7\xbf\x25\xf9\x7e\x24\x47", 16);
    const Bytes tfxd("\x6d\x1d\x9b\x05\x42\xd5\x44\xe6\x80\xe2\x14\x1d\xaf\xf7\x57\xb2", 16);
    // The 2 right before the end is the length of the two bytes 11 90 that close the body; they
    // come back as cpd_len and CodecPrivateData.
    Bytes straBody = Bytes(1, '\x02') + Bytes(1, '\0') + U16(2) + U32(10000000) + U32(0) + U32(50000000) +
                     "mp4a" + U32(64000) + U32(0) + U32(0) + U32(48000) + U32(2) + U32(16) + U32(255) +
                     U16(4) + Zeros(3) + Bytes(1, '\x02') + "\x11\x90";
    // The first box nests another "uuid" box behind its id, the second carries version 0 with the
    // 32-bit values 7 and 9, and the third has an id that no reader knows.
    Bytes file = B("uuid", smooth + B("uuid", stra + straBody)) + B("uuid", tfxd + U32(0) + U32(7) + U32(9)) +
                 B("uuid", Bytes(16, 'x'));
    Tree t(file);
    BoxNode *header = t.Find("/uuid[0]");
    ASSERT_NE(header, nullptr);
    // The nested box is reached through the child pointer, so an outer box read without children
    // has to stop the test here.
    ASSERT_NE(header->p_first, nullptr);
    auto *st = static_cast<MP4_Box_data_stra_t *>(header->p_first->data);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->i_es_cat, 2);
    EXPECT_EQ(st->FourCC, MP4_FOURCC('m', 'p', '4', 'a'));
    EXPECT_EQ(st->SamplingRate, 48000u);
    ASSERT_EQ(st->cpd_len, 2);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(st->CodecPrivateData), 2), "\x11\x90");
    auto *x = static_cast<MP4_Box_data_tfxd_t *>(t.Find("/uuid[1]")->data);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->i_fragment_abs_time, 7u);
    EXPECT_EQ(x->i_fragment_duration, 9u);
    EXPECT_NE(t.log.find("Unknown uuid type box"), std::string::npos) << t.log;
}

TEST(Mp4BoxReader, HostileSizesAndCounts) {
    struct Row {
        const char *name;
        Bytes file;
        const char *types;  // of the root
    } rows[] = {
        {"size 1 without a 64-bit size", kFtyp + U32(1) + "free", "ftyp"},
        {"size below its header", kFtyp + U32(4) + "free" + Zeros(16), "ftyp"},
        {"child past its father", kFtyp + B("moov", U32(100) + "trak") + B("free", Zeros(8)),
         "ftyp moov free"},
        {"box past the file", kFtyp + U32(1000) + "cprt" + Zeros(8), "ftyp"},
        {"64-bit size past the file", kFtyp + U32(1) + "mdat" + U32(0x7FFFFFFF) + U32(0), "ftyp mdat"},
        {"count 0xFFFFFFFF",
         kFtyp + B("moov",
                   B("trak",
                     B("mdia",
                       B("minf",
                         B("stbl", Full("stts", U32(0xFFFFFFFF)) + Full("stsz", U32(0) + U32(0xFFFFFFFF)) +
                                       Full("stsc", U32(0xFFFFFFFF)) + Full("stco", U32(0xFFFFFFFF)) +
                                       Full("stss", U32(0xFFFFFFFF)) + Full("ctts", U32(0xFFFFFFFF)) +
                                       Full("trun", U32(0xFFFFFFFF))))))),
         "ftyp moov"},
        {"string without an end",
         kFtyp + B("moov", B("trak", B("mdia", Full("hdlr", U32(0) + "vide" + Zeros(12) + "abc")))),
         "ftyp moov"},
    };
    // A bad box must cost as little as possible. A track claiming 100 bytes inside a smaller movie
    // box is lost, but the movie box and the "free" behind it stay; a "cprt" reaching past the
    // file is dropped, while an "mdat" doing the same is kept.
    for (const Row &r : rows) {
        Tree t(r.file);
        ASSERT_NE(t.root, nullptr) << r.name;
        EXPECT_EQ(Types(t.root), r.types) << r.name << t.log;
    }
    // The index depends on the order of the rows: 6 is the last one, the string without an end.
    Tree str(rows[6].file);
    auto *h = str.Data<MP4_Box_data_hdlr_t>("/moov/trak/mdia/hdlr");
    ASSERT_NE(h, nullptr);
    // The file ends right after "abc" with no zero byte, so the reader has to supply the
    // terminator itself.
    EXPECT_STREQ(h->psz_name, "abc");
}

TEST(Mp4BoxReader, DeepNestEndsAtItsDepthBound) {
    const int levels = 100000;
    // moov/udta/udta/... nested 100,000 levels, built from the inside out
    Bytes inner = B("free", "");
    std::string heads;
    heads.reserve(8u * levels);
    // Each header's size covers itself and everything nested in it. The outermost is 8 * 100000 +
    // 8 = 800008 bytes, the innermost 16: its own header and the empty "free". Writing the headers
    // front to back avoids copying the growing string at every level.
    for (int i = 0; i < levels; ++i)
        heads += U32(static_cast<uint32_t>(8u * (levels - i) + inner.size())) + "udta";
    Tree t(kFtyp + heads + inner);
    ASSERT_NE(t.root, nullptr);
    int depth = 0;
    // Starts at the box behind "ftyp" and follows the first child downwards. A loop is used
    // because recursion over a deep tree could exhaust the stack.
    for (BoxNode *b = t.root->p_first->p_next; b != nullptr; b = b->p_first)
        ++depth;
    // Without the bound the walk would count 100001 boxes, the 100000 nested ones and the "free"
    // inside.
    EXPECT_EQ(depth, MP4_BOX_MAX_DEPTH);
}

TEST(Mp4BoxReader, LargeCountInASmallFileAllocatesNothingLarge) {
    // A constant size of 0 announces one size entry per sample, 0x40000000 of them or 4 GiB at 4
    // bytes each, yet no entry follows. The "stts" behind it is well formed.
    Bytes stbl = B("stbl", Full("stsz", U32(0) + U32(0x40000000)) + Full("stts", U32(1) + U32(5) + U32(7)));
    Bytes file = kFtyp + B("moov", B("trak", B("mdia", B("minf", stbl)))) + B("mdat", Zeros(1 << 20));
#ifdef LARGEST_ALLOCATION_KNOWN
    // Cleared after the file content was built, so only what the Tree and the lookups request is
    // measured.
    g_largest = 0;
#endif
    Tree t(file);
    EXPECT_EQ(t.Find("/moov/trak/mdia/minf/stbl/stsz"), nullptr);  // dropped as an allocation failure
    // The failed box ends the list of its father, so the sound "stts" behind it is missing too.
    EXPECT_EQ(Types(t.Find("/moov/trak/mdia/minf/stbl")), "");
#ifdef LARGEST_ALLOCATION_KNOWN
    // 2 MiB is about twice the size of the file and far below the 4 GiB that the count asks for.
    EXPECT_LT(g_largest, 2u << 20);
#endif
}

TEST(Mp4BoxReader, MetadataAndFragmentBoxes) {
    // Type 1 marks the value as text; the second word is the locale.
    Bytes dataText = B("data", U32(1) + U32(0) + "Recording");
    Bytes ilst = B("ilst", B("\xa9nam", dataText) + B("gnre", B("data", U32(0) + U32(0) + U16(3))));
    // The \xa9 of the "day" box stands in a literal of its own because d and a are hex digits and
    // would be taken into the escape. In "\xa9nam" the n ends the escape, so no split is needed.
    // The chapter list names "Two", which starts at 20000000, before "One", which starts at 0.
    Bytes udta = B("udta", Full("meta", Full("hdlr", U32(0) + "mdir" + Zeros(12) + Bytes(1, '\0')) + ilst) +
                               B("\xa9"
                                 "day",
                                 U16(4) + U16(0) + "2026") +
                               Full("chpl", Bytes(1, '\x02') + U32(0) + U32(20000000) + Bytes(1, '\x03') +
                                                "Two" + U32(0) + U32(0) + Bytes(1, '\x03') + "One"));
    Bytes mvex =
        B("mvex", Full("mehd", U32(123)) + Full("trex", U32(1) + U32(1) + U32(40) + U32(0) + U32(0)));
    // The "tfhd" flags say that the duration is empty and that a default sample duration (512)
    // follows. The "trun" flags 0x301 announce a data offset and a duration and size per sample:
    // offset 100, then 40/10 and 40/20.
    Bytes frag =
        B("moof", Full("mfhd", U32(7)) + B("traf", B("tfhd", U32(0x010000 | 0x08) + U32(1) + U32(512)) +
                                                       B("trun", U32(0x000301) + U32(2) + U32(100) + U32(40) +
                                                                     U32(10) + U32(40) + U32(20))));
    Tree t(kFtyp + B("moov", Mvhd() + mvex + udta) + frag);
    EXPECT_EQ(Types(t.root), "ftyp moov");  // fragmented: reading stops after the movie box
    auto *nam = t.Data<MP4_Box_data_string_t>("/moov/udta/meta/ilst/\xa9nam");
    ASSERT_NE(nam, nullptr) << t.log;
    EXPECT_STREQ(nam->psz_text, "Recording");
    auto *gnre = t.Data<MP4_Box_data_gnre_t>("/moov/udta/meta/ilst/gnre");
    ASSERT_NE(gnre, nullptr);
    EXPECT_EQ(gnre->i_genre, 3);
    auto *day = t.Data<MP4_Box_data_string_t>(
        "/moov/udta/\xa9"
        "day");
    ASSERT_NE(day, nullptr);
    EXPECT_STREQ(day->psz_text, "2026");
    auto *chpl = t.Data<MP4_Box_data_chpl_t>("/moov/udta/chpl");
    ASSERT_NE(chpl, nullptr);
    ASSERT_EQ(chpl->i_chapter, 2);
    EXPECT_STREQ(chpl->chapter[0].psz_name, "One");  // sorted by start
    EXPECT_EQ(t.Data<MP4_Box_data_mehd_t>("/moov/mvex/mehd")->i_fragment_duration, 123u);

    // The fragment read from the rest of the file as the fragment probe does.
    uint64_t at = kFtyp.size() + t.Find("/moov")->i_size;
    StreamControl(t.s, STREAM_SET_POSITION, &at);
    // The root covers only what was read so far. Its size is raised to the whole stream, because
    // children are read only within their father's size.
    t.root->i_size = t.s->i_size;
    testing::internal::CaptureStdout();
    // The type passed last makes the reading stop after the first "moof"; the new boxes are added
    // to the same root and can be looked up from there.
    BoxReadChildren(t.s, t.root, MP4_FOURCC('m', 'o', 'o', 'f'));
    testing::internal::GetCapturedStdout();
    auto *tfhd = t.Data<MP4_Box_data_tfhd_t>("/moof/traf/tfhd");
    ASSERT_NE(tfhd, nullptr);
    EXPECT_TRUE(tfhd->b_empty);
    EXPECT_EQ(tfhd->i_default_sample_duration, 512u);
    auto *trun = t.Data<MP4_Box_data_trun_t>("/moof/traf/trun");
    ASSERT_NE(trun, nullptr);
    ASSERT_EQ(trun->i_sample_count, 2u);
    EXPECT_EQ(trun->i_data_offset, 100);
    // The second pair of the run is duration 40 and size 20.
    EXPECT_EQ(trun->p_samples[1].i_size, 20u);
}

TEST(Mp4BoxReader, LanguageCodes) {
    // Codes read as Macintosh numbers have mac set, and those without a known language give an
    // empty string. The others pack three 5-bit letters counted from a = 1: 0x15C7 is 5, 14, 7 or
    // "eng". 0x55C4 spells "und" and comes back empty.
    struct Row {
        uint16_t code;
        const char *lang;
        bool mac;
    } rows[] = {{0, "eng", true},    {11, "jpn", true},      {128, "cym", true},
                {148, "gre", true},  {100, "", true},        {0x7FFF, "", true},
                {0x55C4, "", false}, {0x15C7, "eng", false}, {0x1A41, "fra", false}};
    for (const Row &r : rows) {
        Tree t(kFtyp + B("moov", B("trak", B("mdia", Full("mdhd", U32(0) + U32(0) + U32(1000) + U32(0) +
                                                                      U16(r.code) + U16(0))))));
        auto *m = t.Data<MP4_Box_data_mdhd_t>("/moov/trak/mdia/mdhd");
        ASSERT_NE(m, nullptr);
        // The field holds three letters that need not be followed by a zero, hence the bounded
        // length.
        EXPECT_EQ(std::string(m->rgs_language, strnlen(m->rgs_language, 3)), r.lang) << r.code;
        EXPECT_EQ(m->b_mac_encoding != 0, r.mac) << r.code;
    }
}

// ---- real files ----

std::string g_dir;

// The files are made once for the suite and shared by its tests, which only read them.
class Mp4BoxFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/mp4boxfiles_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        ipctest::WriteFile(g_dir + "/chap.txt",
                           ";FFMETADATA1\ntitle=Demo\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                           "END=1000\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\n"
                           "END=2000\ntitle=Two\n");
        // Each command runs in a new shell, so each has to change into the directory again. ffmpeg
        // prints errors only, so any output at all counts as a failure.
        const std::string ff = "cd " + g_dir + " && ffmpeg -nostdin -v error -y ";
        const std::string v = "-f lavfi -i testsrc=size=320x240:rate=25 ";
        // The last three commands write bare video streams without a container; together with the
        // audio streams below they are the input of rec-tool. The order matters, as the recordings
        // need these files to exist.
        const char *cmds[] = {
            "-f lavfi -i sine=sample_rate=48000 -t 2 -c:v libx264 -c:a aac h264_aac.mp4",
            "-t 2 -c:v libx265 -x265-params log-level=none hevc.mp4",
            "-t 2 -c:v mjpeg mjpeg.mov",
            "-t 2 -c:v libx264 -g 25 -movflags frag_keyframe+empty_moov frag.mp4",
            "-i chap.txt -t 2 -map 0:v -map_metadata 1 -map_chapters 1 -metadata title=Recording -c:v "
            "libx264 "
            "chapters.mp4",
            "-t 2 -c:v libx264 -bf 0 -g 25 -f h264 v.h264",
            "-t 2 -c:v libx265 -x265-params log-level=none:bframes=0 -f hevc v.h265",
            "-t 2 -c:v mjpeg -f mjpeg v.mjpg",
        };
        for (const char *c : cmds)
            ASSERT_EQ(Shell(ff + v + c + " 2>&1"), "") << c;
        const char *audio[] = {
            "-f lavfi -i sine=sample_rate=8000 -t 2 -c:a pcm_alaw alaw.mov",
            "-f lavfi -i sine=sample_rate=8000 -t 2 -f alaw a.alaw",
            "-f lavfi -i sine=sample_rate=8000 -t 2 -f mulaw a.ulaw",
            "-f lavfi -i sine=sample_rate=16000 -t 2 -c:a aac -f adts a.aac",
        };
        for (const char *c : audio)
            ASSERT_EQ(Shell(ff + c + " 2>&1"), "") << c;
        const std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool write ";
        const char *rec[] = {
            "--video v.h264 --vcodec h264 --audio a.alaw --acodec alaw rec_h264.mp4",
            "--video v.h265 --vcodec h265 --audio a.ulaw --acodec mulaw rec_h265.mp4",
            "--video v.mjpg --vcodec mjpeg --audio a.aac --acodec aac --rate 16000 rec_mjpeg.mp4",
        };
        for (const char *c : rec)
            ASSERT_EQ(Shell("cd " + g_dir + " && " + tool + c), "close 0\n") << c;
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + g_dir + "'"); }
    static std::vector<std::string> Files() {
        return {"h264_aac.mp4", "hevc.mp4",     "mjpeg.mov",    "alaw.mov",     "frag.mp4",
                "chapters.mp4", "rec_h264.mp4", "rec_h265.mp4", "rec_mjpeg.mp4"};
    }
};

TEST_F(Mp4BoxFiles, TreeListsWhatTheWalkerLists) {
    const std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool tree ";
    for (const std::string &f : Files()) {
        std::string file = g_dir + "/" + f;
        std::string tree;
        for (const std::string &line : ipctest::SplitLines(Shell(tool + file)))
            if (line.find(" --> ") == std::string::npos)
                tree += line + "\n";
        std::string walk;
        bool pastMoov = false;
        // The walker lists the whole file. For the fragmented one the comparison stops at the
        // first line without indentation after the movie box; testing this before pastMoov is set
        // keeps the "moov" line itself.
        for (const std::string &line : ipctest::SplitLines(Shell(mp4test::Walker() + " " + file))) {
            // the reader stops after the movie box of a fragmented file
            if (f == "frag.mp4" && line[0] != ' ' && pastMoov)
                break;
            if (line.rfind("moov ", 0) == 0)
                pastMoov = true;
            walk += line + "\n";
        }
        EXPECT_EQ(tree, walk) << f;
        // Two empty outputs would also be equal, so a minimum number of lines is required.
        EXPECT_GT(std::count(tree.begin(), tree.end(), '\n'), 20) << f;
    }
}

TEST_F(Mp4BoxFiles, FieldsAgreeWithFfprobe) {
    for (const std::string &f : Files()) {
        // The samples of a fragmented file are described in its fragments, so the sample count of
        // the movie box would not match what ffprobe reports.
        if (f == "frag.mp4")
            continue;
        std::string file = g_dir + "/" + f;
        Tree t(file, UINT64_MAX, true);
        ASSERT_NE(t.root, nullptr) << f;
        auto *mvhd = t.Data<MP4_Box_data_mvhd_t>("/moov/mvhd");
        ASSERT_NE(mvhd, nullptr) << f;
        std::string fmt = Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
        EXPECT_NEAR(std::stod(fmt), static_cast<double>(mvhd->i_duration) / mvhd->i_timescale, 0.05) << f;
        int tracks = BoxCountPath(t.root, "/moov/trak");
        std::string probe = Shell("ffprobe -v error -show_streams -show_data '" + file + "'");
        std::vector<std::map<std::string, std::string>> streams;
        std::string extradata;
        // Every [STREAM] line opens a new map that takes the key=value lines after it. Lines
        // before the first stream and lines without an equals sign are dropped.
        for (const std::string &line : ipctest::SplitLines(probe)) {
            if (line == "[STREAM]")
                streams.emplace_back();
            size_t eq = line.find('=');
            if (!streams.empty() && eq != std::string::npos)
                streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
        // The streams are matched with the tracks by position below, so the counts have to agree
        // first.
        ASSERT_EQ(static_cast<int>(streams.size()), tracks) << f;
        for (int i = 0; i < tracks; ++i) {
            auto &st = streams[static_cast<size_t>(i)];
            BoxNode *trak = BoxFindPath(t.root, "/moov/trak[%d]", i);
            auto *mdhd = static_cast<MP4_Box_data_mdhd_t *>(BoxFindPath(trak, "mdia/mdhd")->data);
            auto *tkhd = static_cast<MP4_Box_data_tkhd_t *>(BoxFindPath(trak, "tkhd")->data);
            auto *stsz = static_cast<MP4_Box_data_stsz_t *>(BoxFindPath(trak, "mdia/minf/stbl/stsz")->data);
            EXPECT_EQ(st["time_base"], "1/" + std::to_string(mdhd->i_timescale)) << f << i;
            EXPECT_EQ(st["nb_frames"], std::to_string(stsz->i_sample_count)) << f << i;
            if (st["codec_type"] == "video") {
                EXPECT_EQ(st["duration_ts"], std::to_string(mdhd->i_duration)) << f << i;
                // Width and height in the track header are 16.16 fixed point; the shift leaves
                // whole pixels.
                EXPECT_EQ(st["width"], std::to_string(tkhd->i_width >> 16)) << f;
                EXPECT_EQ(st["height"], std::to_string(tkhd->i_height >> 16)) << f;
            }
            BoxNode *entry = BoxFindPath(trak, "mdia/minf/stbl/stsd/[0]");
            ASSERT_NE(entry, nullptr) << f;
            if (BoxNode *avcC = BoxFindPath(entry, "avcC")) {
                auto *a = static_cast<MP4_Box_data_avcC_t *>(avcC->data);
                EXPECT_EQ(st["level"], std::to_string(a->i_level)) << f;
                // A profile number not listed here gives an empty name and so fails the
                // comparison.
                std::map<int, std::string> profiles = {{66, "Constrained Baseline"},
                                                       {77, "Main"},
                                                       {100, "High"},
                                                       {244, "High 4:4:4 Predictive"}};
                EXPECT_EQ(st["profile"], profiles[a->i_profile]) << f;
                EXPECT_EQ(st["extradata_size"], std::to_string(a->i_avcC)) << f;
            }
            if (BoxNode *hvcC = BoxFindPath(entry, "hvcC")) {
                EXPECT_EQ(st["extradata_size"],
                          std::to_string(static_cast<MP4_Box_data_hvcC_t *>(hvcC->data)->i_hvcC))
                    << f;
            }
            if (BoxNode *esds = BoxFindPath(entry, "esds")) {
                auto *e = static_cast<MP4_Box_data_esds_t *>(esds->data);
                ASSERT_NE(e->es_descriptor.p_decConfigDescr, nullptr) << f;
                // 0x40 is the object type of MPEG-4 audio; the decoder-specific bytes behind it
                // are what ffprobe counts as extradata.
                EXPECT_EQ(e->es_descriptor.p_decConfigDescr->i_objectProfileIndication, 0x40) << f;
                EXPECT_EQ(st["codec_name"], "aac") << f;
                EXPECT_EQ(st["extradata_size"],
                          std::to_string(e->es_descriptor.p_decConfigDescr->i_decoder_specific_info_len))
                    << f;
            }
        }
    }
}

// Every cut of every file (steps of 7 bytes) reads without a fault. In the
// writer's recordings the steps are 4093 bytes inside the reserved area
// behind the movie header and inside the media data, where a cut only
// shortens a skipped box.
TEST_F(Mp4BoxFiles, EveryPrefixReads) {
    for (const std::string &f : Files()) {
        std::string file = g_dir + "/" + f;
        uint64_t size = ipctest::ReadFile(file).size();
        const bool rec = f.rfind("rec_", 0) == 0;
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint64_t moovEnd = 0;
        {
            // Kept in a block of its own: the Tree captures stdout when it is built and when it is
            // destroyed, and both must be over before the capture for the loop starts.
            Tree whole(file, UINT64_MAX, true);
            BoxNode *moov = whole.Find("/moov");
            ASSERT_NE(moov, nullptr) << f;
            moovEnd = static_cast<uint64_t>(moov->i_pos) + moov->i_size;
        }
        // Tells where a cut can matter and the small step is needed: any file not made by the
        // writer, and in recordings the movie box, a stretch around 0x40020 and the last 4096
        // bytes. Adding to cut instead of subtracting from size avoids wrapping in a short file.
        auto dense = [&](uint64_t cut) {
            return !rec || cut < moovEnd + 4096 || (cut + 64 >= 0x40020 && cut < 0x40030 + 4096) ||
                   cut + 4096 > size;
        };
        testing::internal::CaptureStdout();
        for (uint64_t cut = 0; cut <= size; cut += dense(cut) ? 7 : 4093) {
            // The same descriptor serves every cut; only the stream on top of it is new, with its
            // size lowered before the reading.
            Mp4ByteStream *s = StreamOpenFd(fd);
            s->i_size = cut;
            BoxNode *root = BoxReadRoot(s);
            if (root != nullptr) {
                // Walks down to the first sample entry of each track, so that half-read trees are
                // searched as well. The result does not matter, only that the lookup copes with
                // missing boxes.
                int n = BoxCountPath(root, "/moov/trak");
                for (int i = 0; i < n; ++i)
                    BoxFindPath(root, "/moov/trak[%d]/mdia/minf/stbl/stsd/[0]", i);
            }
            // Also reached when no root was read, so each round gives back its stream.
            BoxFree(s, root);
            StreamDestroy(s);
        }
        testing::internal::GetCapturedStdout();
        close(fd);
    }
}

}  // namespace
