/* The box tree: headers, children, containers, the root, path lookup and
 * freeing. The payload readers and the reader table are in mp4_box_readers.cpp. */
#include "mp4_box.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mp4_box_internal.h"
#include "../rec_mp4_log.h"

// Builds a tree of boxes from the byte stream, finds boxes in it by path and frees it. BoxReadRoot
// starts a loop that reads one box, links it and skips to the next; a container's reader runs the
// same loop one level down. The stream position is shared by all of these steps: a box is read
// from wherever the stream stands, and skipping uses absolute offsets, so it does not matter how
// much a payload reader consumed. Path lookups touch only the finished tree.
uint64_t BoxStreamPos(Mp4ByteStream *s) {
    uint64_t pos = 0;
    StreamControl(s, STREAM_GET_POSITION, &pos);
    return pos;
}

uint64_t BoxStreamSize(Mp4ByteStream *s) {
    uint64_t size = 0;
    StreamControl(s, STREAM_GET_SIZE, &size);
    return size;
}

bool BoxSeek(Mp4ByteStream *s, uint64_t pos) {
    // A position equal to the size is allowed, since that is where the last box ends; anything
    // beyond it, as in a truncated file, is refused.
    if (pos > BoxStreamSize(s))
        return false;
    return StreamControl(s, STREAM_SET_POSITION, &pos) == 0;
}

unsigned BoxHeaderSize(const BoxNode *box) {
    // Gives 8, 16, 24 or 32. A stored size of 1 means the real size follows as 64 bits.
    return 8 + (box->i_shortsize == 1 ? 8 : 0) + (box->i_type == MP4_FOURCC('u', 'u', 'i', 'd') ? 16 : 0);
}

void BoxTypeName(uint32_t type, char out[5]) {
    out[0] = static_cast<char>(type >> 24);
    out[1] = static_cast<char>(type >> 16);
    out[2] = static_cast<char>(type >> 8);
    out[3] = static_cast<char>(type);
    out[4] = 0;
    // Plain char may be signed, where 0xA9 would read as -87, hence the cast before comparing.
    if (static_cast<uint8_t>(out[0]) == 0xA9)
        out[0] = 'c';
}

static uint32_t Be32(const uint8_t *p) {
    // Each byte is widened before the shift; promoted to int, a first byte of 0x80 or more would
    // overflow at 24 bits.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int BoxReadHeader(Mp4ByteStream *s, BoxNode *box) {
    const uint8_t *peek = nullptr;
    // 32 bytes cover the longest header: 8 plus a 64-bit size plus a uuid. Peeking leaves the
    // position on the header, which i_pos records.
    int64_t n = s->pf_peek(s, &peek, 32);
    if (n < 8)
        return 0;
    // Clears the links as well, so the father may only be set after this call.
    memset(box, 0, sizeof(*box));
    box->i_pos = static_cast<int64_t>(BoxStreamPos(s) & ((1ULL << 62) - 1));
    box->i_shortsize = Be32(peek);
    box->i_type = Be32(peek + 4);
    size_t off = 8;
    if (box->i_shortsize == 1) {
        // A 64-bit size cut off by the end of the data becomes 0, which BoxRead rejects.
        box->i_size = n >= 16 ? static_cast<uint64_t>(Be32(peek + 8)) << 32 | Be32(peek + 12) : 0;
        off = 16;
    } else {
        box->i_size = box->i_shortsize;
    }
    if (box->i_type == MP4_FOURCC('u', 'u', 'i', 'd') && static_cast<uint64_t>(n) >= off + 16)
        memcpy(box->i_uuid, peek + off, 16);
    return 1;
}

static int Depth(const BoxNode *box) {
    int d = 0;
    // The root has depth 0 and "moov" depth 1. The walk stops at 33, which is enough for the
    // caller's test against 32.
    for (const BoxNode *f = box->p_father; f != nullptr && d <= MP4_BOX_MAX_DEPTH; f = f->p_father)
        ++d;
    return d;
}

BoxNode *BoxRead(Mp4ByteStream *s, BoxNode *father) {
    BoxNode *box = static_cast<BoxNode *>(calloc(1, sizeof(BoxNode)));
    if (box == nullptr)
        return nullptr;
    if (!BoxReadHeader(s, box)) {
        MP4_LOG_WARN("cannot read one box\n");
        free(box);
        return nullptr;
    }
    // A child must end within its father. A father of size 0, such as the root during its first
    // pass, sets no bound.
    if (father != nullptr && father->i_size > 0 &&
        static_cast<uint64_t>(box->i_pos) + box->i_size >
            static_cast<uint64_t>(father->i_pos) + father->i_size) {
        free(box);
        return nullptr;
    }
    /* Size 0 (to the end of the file) is not read; a size shorter than the
     * header cannot hold the box. */
    if (box->i_size == 0 || box->i_size < BoxHeaderSize(box)) {
        free(box);
        return nullptr;
    }
    box->p_father = father;
    /* Containers recurse once per level: a crafted nest ends here. */
    if (Depth(box) > MP4_BOX_MAX_DEPTH) {
        free(box);
        return nullptr;
    }
    // The row is used without a null test, so BoxFindReader has to return one for every type.
    const BoxReaderEntry *row = BoxFindReader(box);
    if (!row->pf_read(s, box)) {
        // The reader may have attached data or children before failing, so free() alone is no
        // longer enough here.
        BoxFree(s, box);
        return nullptr;
    }
    return box;
}

int BoxSkipToNext(Mp4ByteStream *s, BoxNode *box) {
    // Returns 1 when the stream stands on the next sibling, 0 when the box was the father's last
    // or the seek failed, and 2 for an unknown size.
    if (box->i_size == 0)
        return 2;
    uint64_t end = static_cast<uint64_t>(box->i_pos) + box->i_size;
    const BoxNode *f = box->p_father;
    if (f != nullptr && f->i_size > 0 && end >= static_cast<uint64_t>(f->i_pos) + f->i_size)
        return 0;
    return BoxSeek(s, end) ? 1 : 0;
}

int BoxReadChildren(Mp4ByteStream *s, BoxNode *container, uint32_t stopType) {
    if (container->i_size > 0 &&
        BoxStreamPos(s) + 8 > static_cast<uint64_t>(container->i_pos) + container->i_size)
        return 0;
    for (;;) {
        // An unreadable box ends the list but not the container: the children read so far are kept
        // and the result is still 1.
        BoxNode *box = BoxRead(s, container);
        if (box == nullptr)
            break;
        if (container->p_first == nullptr)
            container->p_first = box;
        else
            container->p_last->p_next = box;
        container->p_last = box;
        // The stop box itself stays in the list, and the stream is moved behind it so a later call
        // can go on from there.
        if (box->i_type == stopType && stopType != 0) {
            BoxSkipToNext(s, box);
            break;
        }
        if (BoxSkipToNext(s, box) != 1)
            break;
    }
    return 1;
}

int BoxReadContainer(Mp4ByteStream *s, BoxNode *box) {
    unsigned header = BoxHeaderSize(box);
    // With an 8-byte header, sizes up to 16 count as empty: the payload has no more room than one
    // bare child header.
    if (box->i_size > 0 && (box->i_size >> 32) == 0 && box->i_size <= header + 8)
        return 1; /* empty */
    if (!BoxSeek(s, static_cast<uint64_t>(box->i_pos) + header))
        return 0;
    return BoxReadChildren(s, box, 0);
}

BoxNode *BoxReadRoot(Mp4ByteStream *s) {
    BoxNode *root = static_cast<BoxNode *>(calloc(1, sizeof(BoxNode)));
    if (root == nullptr)
        return nullptr;
    root->i_type = MP4_FOURCC('r', 'o', 'o', 't');
    root->i_shortsize = 1;
    uint64_t zero = 0;
    StreamControl(s, STREAM_SET_POSITION, &zero);
    // The root still has size 0 here, so this pass runs without an outer bound and stops behind
    // "moov".
    if (!BoxReadChildren(s, root, MP4_FOURCC('m', 'o', 'o', 'v'))) {
        BoxFree(s, root);
        StreamControl(s, STREAM_SET_POSITION, &zero);
        return nullptr;
    }
    // "mvex" announces movie fragments. Such a file is returned with only the boxes up to "moov",
    // and the root size stays 0.
    if (BoxCountPath(root, "moov/mvex") > 0)
        return root;
    root->i_size = BoxStreamSize(s) & ((1ULL << 62) - 1);
    // The second pass appends to the same child list, picking up the boxes behind "moov".
    if (BoxStreamPos(s) + 8 < root->i_size)
        BoxReadChildren(s, root, 0);
    return root;
}

/* ---- paths ---- */

/* One step of a path from box; end points behind the component. */
static BoxNode *Step(BoxNode *box, const char *comp, size_t len) {
    if (len == 1 && comp[0] == '.')
        return box;
    if (len == 2 && comp[0] == '.' && comp[1] == '.')
        return box->p_father;
    size_t name = 0;
    while (name < len && comp[name] != '[')
        ++name;
    // A component is a four-character type, an index in brackets, or both: "trak[1]" is the second
    // "trak", "[2]" the third child of any type.
    if (name != 4 && name != 0)
        return nullptr;
    unsigned long index = 0;
    if (name < len) {
        const char *p = comp + name + 1, *end = comp + len;
        bool digits = false;
        while (p < end && *p >= '0' && *p <= '9') {
            index = index * 10 + static_cast<unsigned long>(*p - '0');
            if (index > 0xFFFFFFFFUL)
                return nullptr;
            digits = true;
            ++p;
        }
        // Rejects "trak[]", a missing bracket and text after it.
        if (p >= end || *p != ']' || p + 1 != end || !digits)
            return nullptr;
    } else if (name == 0) {
        return nullptr;
    }
    uint32_t type = name == 4 ? MP4_FOURCC(comp[0], comp[1], comp[2], comp[3]) : 0;
    // Only matching children use up the index: for "trak[1]" among mvhd, trak, trak, the first
    // trak lowers it to 0 and the second is returned.
    for (BoxNode *c = box->p_first; c != nullptr; c = c->p_next) {
        if (name == 4 && c->i_type != type)
            continue;
        if (index == 0)
            return c;
        --index;
    }
    return nullptr;
}

static BoxNode *FindPathV(BoxNode *box, const char *fmt, va_list ap) {
    char path[512];
    int n = vsnprintf(path, sizeof(path), fmt, ap);
    // A path of 512 characters or more is refused, since the cut-off text could name a different
    // box.
    if (box == nullptr || n <= 0 || static_cast<size_t>(n) >= sizeof(path)) /* empty or too long */
        return nullptr;
    const char *p = path;
    // A leading slash starts at the root from any box; other paths are relative to the given one.
    if (*p == '/') {
        while (box != nullptr && box->i_type != MP4_FOURCC('r', 'o', 'o', 't'))
            box = box->p_father;
        if (box == nullptr)
            return nullptr;
    }
    while (box != nullptr) {
        // Repeated and trailing slashes are skipped, so "moov//trak/" equals "moov/trak".
        while (*p == '/')
            ++p;
        if (*p == '\0')
            return box;
        const char *end = strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        box = Step(box, p, len);
        p += len;
    }
    return nullptr;
}

BoxNode *BoxFindPath(BoxNode *box, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    BoxNode *r = FindPathV(box, fmt, ap);
    va_end(ap);
    return r;
}

int BoxCountPath(BoxNode *box, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    BoxNode *r = FindPathV(box, fmt, ap);
    va_end(ap);
    int n = 0;
    // Counts from the found box onward: with three tracks "moov/trak" gives 3 and "moov/trak[1]"
    // gives 2. No match gives 0.
    for (BoxNode *c = r; c != nullptr; c = c->p_next)
        if (c->i_type == r->i_type)
            ++n;
    return n;
}

/* ---- freeing ---- */

void BoxFree(Mp4ByteStream *s, BoxNode *box) {
    if (box == nullptr)
        return;
    // Children go first, with the next link saved before its owner is freed. The box is not
    // unlinked from its father, so freeing one still in a list leaves a dangling link.
    for (BoxNode *c = box->p_first; c != nullptr;) {
        BoxNode *next = c->p_next;
        BoxFree(s, c);
        c = next;
    }
    if (box->data != nullptr) {
        const BoxReaderEntry *row = BoxFindReader(box);
        // The type's free function releases only what the record points to; the record itself is
        // freed below, so freeing it there would be a double free.
        if (row->pf_free != nullptr) {
            row->pf_free(box);
        } else if (!BoxFreeDefault(box)) {
            char name[5];
            BoxTypeName(box->i_type, name);
            if ((box->i_type >> 24) == 0xA9)
                MP4_LOG_WARN("cannot free box c%3.3s, type unknown\n", name + 1);
            else
                MP4_LOG_WARN("cannot free box %4.4s, type unknown\n", name);
        }
        free(box->data);
    }
    free(box);
}
