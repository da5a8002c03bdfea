/*
 * Carries media data from a file descriptor to memory supplied by the caller. A byte stream keeps
 * its own position and fills newly allocated blocks from the file; a block passed to the output
 * has its NAL lengths turned into start codes, is copied out through the sink's pointers and is
 * then freed. Streams and outputs are called through function pointers set when they are created,
 * and the sink has to be filled in before a send can deliver anything. Format records are
 * deep-copied, so each stream added to an output owns its strings and tables. A separate helper
 * reduces fractions to a given limit.
 */
#include "rec_mp4_es.h"

#include <assert.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rec_mp4_log.h"

// The data of an allocated block starts MEDIA_BLOCK_HEADER_SIZE bytes in, so a struct of another
// size would overlap it or leave a gap.
static_assert(sizeof(MediaBlock) == MEDIA_BLOCK_HEADER_SIZE, "media block header");

/* ---- media block ---- */

MediaBlock *MediaBlockNew(size_t n) {
    // Keeps header plus data within 32 bits, so the cast to the 32-bit size field below loses
    // nothing.
    if (n > UINT32_MAX - MEDIA_BLOCK_HEADER_SIZE)
        return nullptr;
    MediaBlock *b = static_cast<MediaBlock *>(malloc(MEDIA_BLOCK_HEADER_SIZE + n));
    if (b == nullptr)
        return nullptr;
    MediaBlockInit(b, reinterpret_cast<uint8_t *>(b) + MEDIA_BLOCK_HEADER_SIZE, static_cast<uint32_t>(n));
    return b;
}

// Sets up a header over n bytes that may lie anywhere. Only the header is cleared; the data is
// left as it was, and the whole range counts as filled.
void MediaBlockInit(MediaBlock *b, uint8_t *pBuffer, uint32_t size) {
    memset(b, 0, sizeof(*b));
    b->p_buffer = b->p_start = pBuffer;
    b->i_buffer = b->i_size = size;
}

void MediaBlockRelease(MediaBlock *b) {
    // Frees one allocation, header and trailing data together. A block set up by MediaBlockInit
    // over a separate buffer does not take that buffer with it.
    free(b);
}

// Builds a new block with prebody free bytes in front and room for body bytes after them, then
// frees the old one, even when allocation fails. With 10 bytes held, prebody = 4 and body = 6, the
// first 6 bytes land at offset 4 and the rest are lost. Bytes not copied are uninitialised.
MediaBlock *MediaBlockRealloc(MediaBlock *b, int prebody, size_t body) {
    assert(prebody >= 0 && "i_prebody >= 0");
    // Still stops the process when NDEBUG removes the assert; a negative value would turn into a
    // huge size below.
    if (prebody < 0)
        abort();
    MediaBlock *n = MediaBlockNew(static_cast<size_t>(prebody) + body);
    if (n == nullptr) {
        MediaBlockRelease(b);
        return nullptr;
    }
    size_t keep = b->i_buffer < body ? b->i_buffer : body;
    memcpy(n->p_buffer + prebody, b->p_buffer, keep);
    n->i_flags = b->i_flags;
    n->i_pts = b->i_pts;
    n->i_dts = b->i_dts;
    n->i_length = b->i_length;
    MediaBlockRelease(b);
    return n;
}

// Writes until the block is empty, advancing p_buffer and shrinking i_buffer after each partial
// write. The block is thereby used up but not freed. After -1 it describes the bytes still
// unwritten.
int64_t MediaBlockWriteAll(int fd, MediaBlock *b) {
    int64_t total = 0;
    while (b->i_buffer > 0) {
        ssize_t w = write(fd, b->p_buffer, b->i_buffer);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        b->p_buffer += w;
        b->i_buffer -= static_cast<uint32_t>(w);
        total += w;
    }
    return total;
}

int64_t FileSeekAbs(int fd, int64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

/* ---- format record ---- */

void EsFormatInit(EsFormat *f, int cat, uint32_t codec) {
    memset(f, 0, sizeof(*f));
    f->i_cat = cat;
    f->i_codec = codec;
    // Zero is a possible value for these three fields, so -1 marks them as not set.
    f->i_id = -1;
    f->i_profile = -1;
    f->i_level = -1;
    f->b_packetized = 1;
}

static char *DupString(const char *s) {
    return s != nullptr ? strdup(s) : nullptr;
}

// Deep copy into a record that owns nothing yet: the old pointers in dst are overwritten, not
// freed. The memcpy brings over the plain fields along with src's pointers, so each pointer must
// then be replaced, or both records would free the same memory.
int EsFormatCopy(EsFormat *dst, const EsFormat *src) {
    assert(dst->subs.p_style == nullptr && "dst->subs.p_style == NULL");
    memcpy(dst, src, sizeof(*dst));
    dst->psz_language = DupString(src->psz_language);
    dst->psz_description = DupString(src->psz_description);
    dst->p_extra = nullptr;
    if (src->i_extra > 0 && src->p_extra != nullptr) {
        dst->p_extra = malloc(static_cast<size_t>(src->i_extra));
        if (dst->p_extra != nullptr)
            memcpy(dst->p_extra, src->p_extra, static_cast<size_t>(src->i_extra));
        else
            dst->i_extra = 0;
    } else {
        dst->i_extra = 0;
    }
    dst->subs.psz_encoding = DupString(src->subs.psz_encoding);
    dst->subs.p_style = nullptr;
    if (src->video.p_palette != nullptr) {
        dst->video.p_palette = static_cast<EsPalette *>(malloc(sizeof(EsPalette)));
        if (dst->video.p_palette != nullptr)
            memcpy(dst->video.p_palette, src->video.p_palette, sizeof(EsPalette));
    }
    dst->p_extra_languages = nullptr;
    if (src->i_extra_languages > 0 && src->p_extra_languages != nullptr) {
        dst->p_extra_languages =
            static_cast<EsExtraLanguage *>(calloc(src->i_extra_languages, sizeof(EsExtraLanguage)));
        if (dst->p_extra_languages != nullptr) {
            for (unsigned i = 0; i < src->i_extra_languages; ++i) {
                dst->p_extra_languages[i].psz_language = DupString(src->p_extra_languages[i].psz_language);
                dst->p_extra_languages[i].psz_description =
                    DupString(src->p_extra_languages[i].psz_description);
            }
        } else {
            // The count drops to zero with the missing array, so a loop over the count never meets
            // a null pointer.
            dst->i_extra_languages = 0;
        }
    } else {
        dst->i_extra_languages = 0;
    }
    return 0;
}

void EsFormatClean(EsFormat *f) {
    free(f->psz_language);
    free(f->psz_description);
    if (f->i_extra > 0)
        free(f->p_extra);
    free(f->video.p_palette);
    free(f->subs.psz_encoding);
    assert(f->subs.p_style == nullptr && "fmt->subs.p_style == NULL");
    for (unsigned i = 0; f->p_extra_languages != nullptr && i < f->i_extra_languages; ++i) {
        free(f->p_extra_languages[i].psz_language);
        free(f->p_extra_languages[i].psz_description);
    }
    free(f->p_extra_languages);
    // Clearing the pointers makes a second call harmless, as free accepts null.
    memset(f, 0, sizeof(*f));
}

/* ---- byte stream ---- */

int64_t __Read(Mp4ByteStream *s, void *pBuf, size_t n) {
    // The logical position lives in *p_pos, and reads are cut at the size taken when the stream
    // was opened: with size 100, position 90 and n = 20, 10 bytes are read.
    uint64_t pos = *s->p_pos;
    uint64_t left = pos < s->i_size ? s->i_size - pos : 0;
    if (n > left)
        n = static_cast<size_t>(left);
    // A null buffer means skip: the position moves on without touching the file.
    if (pBuf == nullptr) {
        *s->p_pos = pos + n;
        return static_cast<int64_t>(n);
    }
    if (n == 0)
        return 0;
    size_t done = 0;
    // Seeks on each read because __Peek moves the descriptor's offset without changing *p_pos.
    if (FileSeekAbs(s->fd, static_cast<int64_t>(pos)) < 0) {
        MP4_LOG_ERR("__Read: read ret %d err %d(%s)\n", -1, errno, strerror(errno));
        return -1;
    }
    while (done < n) {
        ssize_t r = read(s->fd, static_cast<uint8_t *>(pBuf) + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            MP4_LOG_ERR("__Read: read ret %d err %d(%s)\n", static_cast<int>(r), errno, strerror(errno));
            // *p_pos has not moved yet, so a retry starts from the same place even if some bytes
            // had already arrived.
            return -1;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    *s->p_pos = pos + done;
    return static_cast<int64_t>(done);
}

// Looks ahead without moving *p_pos. The result lies in the stream's own buffer, so the next peek
// overwrites it. The count is limited by that buffer and by the end of the file, and may be lower
// still since one read is made; callers must check it.
int64_t __Peek(Mp4ByteStream *s, const uint8_t **ppPeek, size_t n) {
    *ppPeek = s->peek;
    uint64_t pos = *s->p_pos;
    uint64_t left = pos < s->i_size ? s->i_size - pos : 0;
    if (n > left)
        n = static_cast<size_t>(left);
    if (n > sizeof(s->peek))
        n = sizeof(s->peek);
    if (n == 0)
        return 0;
    if (FileSeekAbs(s->fd, static_cast<int64_t>(pos)) < 0) {
        MP4_LOG_ERR("__Peek: read ret %d err %d(%s)\n", -1, errno, strerror(errno));
        return -1;
    }
    ssize_t r;
    do
        r = read(s->fd, s->peek, n);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        MP4_LOG_ERR("__Peek: read ret %d err %d(%s)\n", static_cast<int>(r), errno, strerror(errno));
        return -1;
    }
    return r;
}

// Answers queries through pArg, whose real type depends on the query: int for the capabilities,
// uint64_t for position and size, int64_t for the delay.
int __Control(Mp4ByteStream *s, int query, void *pArg) {
    switch (query) {
        case STREAM_CAN_SEEK:
        case STREAM_CAN_FASTSEEK:
        case STREAM_CAN_PAUSE:
        case STREAM_CAN_CONTROL_PACE:
            *static_cast<int *>(pArg) = 1;
            return 0;
        case STREAM_SET_POSITION: {
            // A position past the end is cut to the size and still reported as success.
            uint64_t want = *static_cast<const uint64_t *>(pArg);
            *s->p_pos = want < s->i_size ? want : s->i_size;
            return 0;
        }
        case STREAM_GET_POSITION:
            *static_cast<uint64_t *>(pArg) = *s->p_pos;
            return 0;
        case STREAM_GET_SIZE:
            *static_cast<uint64_t *>(pArg) = s->i_size;
            return 0;
        case STREAM_GET_PTS_DELAY:
            *static_cast<int64_t *>(pArg) = 0;
            return 0;
        case STREAM_SET_PAUSE_STATE:
            return 0;
        case STREAM_GET_TITLE_INFO:
        case STREAM_GET_TITLE:
        case STREAM_GET_SEEKPOINT:
        case STREAM_GET_META:
        case STREAM_GET_CONTENT_TYPE:
        case STREAM_GET_SIGNAL:
        case STREAM_SET_TITLE:
        case STREAM_SET_SEEKPOINT:
            return -1;
        case STREAM_SET_PRIVATE_ID_STATE:
        case STREAM_SET_PRIVATE_ID_CA:
        case STREAM_GET_PRIVATE_ID_STATE:
            MP4_LOG_ERR("private stream controls are not supported\n");
            return -1;
        default:
            MP4_LOG_ERR("invalid stream_vaControl query=0x%x\n", static_cast<unsigned>(query));
            return -1;
    }
}

// The descriptor is left open; closing it stays with whoever opened it.
static void StreamDestroyOp(Mp4ByteStream *s) {
    free(s->p_pos);
    free(s);
}

// Wraps an open descriptor. The position starts at 0 wherever the descriptor's own offset is, and
// the size is read once, so later growth of the file is not seen.
Mp4ByteStream *StreamOpenFd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    Mp4ByteStream *s = static_cast<Mp4ByteStream *>(calloc(1, sizeof(Mp4ByteStream)));
    if (s == nullptr)
        return nullptr;
    s->p_pos = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
    if (s->p_pos == nullptr) {
        free(s);
        return nullptr;
    }
    s->fd = fd;
    s->pf_read = __Read;
    s->pf_peek = __Peek;
    s->pf_control = __Control;
    s->pf_destroy = StreamDestroyOp;
    s->i_size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return s;
}

int StreamControl(Mp4ByteStream *s, int query, void *pArg) {
    return s != nullptr ? s->pf_control(s, query, pArg) : -1;
}

// Reads up to n bytes at the current position into a new block owned by the caller. Null covers a
// bad n, the end of the file, a failed read and lack of memory alike.
MediaBlock *StreamReadBlock(Mp4ByteStream *s, int64_t n) {
    if (n <= 0 || static_cast<uint64_t>(n) > UINT32_MAX - MEDIA_BLOCK_HEADER_SIZE)
        return nullptr;
    // Cutting n to what the file still holds comes before the allocation, so an oversized request
    // cannot claim more memory than there is data.
    uint64_t left = *s->p_pos < s->i_size ? s->i_size - *s->p_pos : 0;
    if (static_cast<uint64_t>(n) > left)
        n = static_cast<int64_t>(left);
    if (n == 0)
        return nullptr;
    MediaBlock *b = MediaBlockNew(static_cast<size_t>(n));
    if (b == nullptr)
        return nullptr;
    int64_t r = s->pf_read(s, b->p_buffer, static_cast<size_t>(n));
    if (r <= 0) {
        MediaBlockRelease(b);
        return nullptr;
    }
    // A short read keeps its capacity in i_size but counts only the bytes received.
    b->i_buffer = static_cast<uint32_t>(r);
    return b;
}

void StreamDestroy(Mp4ByteStream *s) {
    if (s != nullptr)
        s->pf_destroy(s);
}

/* ---- elementary-stream output ---- */

EsOutStream *EsOutputAdd(EsOutput *, const EsFormat *pFmt) {
    EsOutStream *es = static_cast<EsOutStream *>(calloc(1, sizeof(EsOutStream)));
    if (es == nullptr)
        return nullptr;
    EsFormatCopy(&es->fmt, pFmt);
    es->b_selected = 1;
    return es;
}

// Tells which video codecs hold their samples as NAL units with a length in front, the layout
// EsOutputSend rewrites.
static bool CarriesNalLengths(const EsFormat &f) {
    return f.i_cat == ES_CAT_VIDEO &&
           (f.i_codec == MP4_FOURCC('a', 'v', 'c', '1') || f.i_codec == MP4_FOURCC('h', '2', '6', '4') ||
            f.i_codec == MP4_FOURCC('h', 'e', 'v', 'c'));
}

// Delivers one block through whichever sink pointers are set, then frees it, so the caller must
// not use the block afterwards. *p_length is the capacity of p_data on entry and the number of
// bytes copied on return.
int EsOutputSend(EsOutput *out, EsOutStream *es, MediaBlock *b) {
    EsOutSink *sink = out->p_sys;
    if (sink->p_length != nullptr) {
        if (*sink->p_length >= b->i_buffer && sink->p_data != nullptr) {
            if (CarriesNalLengths(es->fmt)) {
                uint8_t *p = b->p_buffer;
                uint64_t pos = 0, end = b->i_buffer;
                // Replaces each four-byte length with the start code 00 00 00 01. Both take four
                // bytes, so nothing moves: a length of 5 at offset 0 puts the next one at offset
                // 9. This happens in the block itself, which is freed below.
                while (end - pos >= 4) {
                    uint32_t len = static_cast<uint32_t>(p[pos]) << 24 |
                                   static_cast<uint32_t>(p[pos + 1]) << 16 |
                                   static_cast<uint32_t>(p[pos + 2]) << 8 | p[pos + 3];
                    p[pos] = p[pos + 1] = p[pos + 2] = 0;
                    p[pos + 3] = 1;
                    // The sum is 64 bits wide, so a length near 2^32 runs past end instead of
                    // wrapping back into the block.
                    pos += static_cast<uint64_t>(len) + 4;
                    // Without this exit, end - pos would go below zero in unsigned arithmetic and
                    // the loop would continue outside the block.
                    if (pos >= end)
                        break;
                }
            }
            memcpy(sink->p_data, b->p_buffer, b->i_buffer);
            *sink->p_length = b->i_buffer;
        } else {
            /* Too large for the caller: nothing copied, and the caller learns
             * it from a length of 0. */
            *sink->p_length = 0;
        }
    }
    if (sink->p_timestamp != nullptr)
        *sink->p_timestamp = b->i_dts;
    if (sink->p_cat != nullptr)
        *sink->p_cat = es->fmt.i_cat;
    if (sink->p_flags != nullptr)
        *sink->p_flags = b->i_flags;
    MediaBlockRelease(b);
    return 0;
}

void EsOutputDel(EsOutput *, EsOutStream *es) {
    if (es == nullptr)
        return;
    EsFormatClean(&es->fmt);
    free(es);
}

// Variadic control entry: the arguments of each query must be fetched in exactly the types and
// order the caller passed.
int EsOutControl(EsOutput *, int query, ...) {
    va_list ap;
    va_start(ap, query);
    int rc = 0;
    switch (query) {
        case ES_OUT_SET_ES: {
            EsOutStream *es = va_arg(ap, EsOutStream *);
            if (es != nullptr)
                es->b_selected = 1;
            break;
        }
        case ES_OUT_SET_ES_STATE: {
            EsOutStream *es = va_arg(ap, EsOutStream *);
            int on = va_arg(ap, int);
            if (es != nullptr)
                es->b_selected = on != 0;
            break;
        }
        case ES_OUT_GET_ES_STATE: {
            EsOutStream *es = va_arg(ap, EsOutStream *);
            int *pOn = va_arg(ap, int *);
            if (es != nullptr && pOn != nullptr)
                *pOn = es->b_selected;
            break;
        }
        // Accepted without effect.
        case ES_OUT_SET_PCR:
            break;
        case ES_OUT_SET_NEXT_DISPLAY_TIME: {
            int64_t t = va_arg(ap, int64_t);
            MP4_LOG_INFO("ES_OUT_SET_NEXT_DISPLAY_TIME value:%llu\n", static_cast<unsigned long long>(t));
            break;
        }
        default:
            MP4_LOG_ERR("ES_OUT_XXX unknown i_query:%d\n", query);
            rc = -1;
            break;
    }
    va_end(ap);
    return rc;
}

// Frees the sink but not the memory its pointers refer to, nor streams still held from
// EsOutputAdd.
static void EsOutputDestroyOp(EsOutput *out) {
    free(out->p_sys);
    free(out);
}

// The zeroed sink has null pointers, so EsOutputSend delivers nothing until the caller fills them
// in through p_sys.
EsOutput *EsOutputNew(void) {
    EsOutput *out = static_cast<EsOutput *>(calloc(1, sizeof(EsOutput)));
    if (out == nullptr)
        return nullptr;
    out->p_sys = static_cast<EsOutSink *>(calloc(1, sizeof(EsOutSink)));
    if (out->p_sys == nullptr) {
        free(out);
        return nullptr;
    }
    out->pf_add = EsOutputAdd;
    out->pf_send = EsOutputSend;
    out->pf_del = EsOutputDel;
    out->pf_control = EsOutControl;
    out->pf_destroy = EsOutputDestroyOp;
    return out;
}

void EsOutputDestroy(EsOutput *out) {
    if (out != nullptr)
        out->pf_destroy(out);
}

/* ---- fractions ---- */

static uint64_t Gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Writes num/den in lowest terms and returns 1 when the result is exact, or returns 0 when it had
// to be approximated to stay within max. A max of 0 means the full 32-bit range, and a zero
// denominator yields 0/1.
int ReduceFraction(unsigned *pNum, unsigned *pDen, uint64_t num, uint64_t den, uint64_t max) {
    if (den == 0) {
        *pNum = 0;
        *pDen = 1;
        return 1;
    }
    // 90000/3000 has the divisor 3000 and becomes 30/1.
    uint64_t g = Gcd(num, den);
    if (g != 0) {
        num /= g;
        den /= g;
    }
    if (max == 0)
        max = UINT32_MAX;
    if (num <= max && den <= max) {
        *pNum = static_cast<unsigned>(num);
        *pDen = static_cast<unsigned>(den);
        return 1;
    }
    /* Convergents h/k of num/den; keep the last one within max. */
    uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0, bestN = 0, bestD = 1;
    uint64_t n = num, d = den;
    while (d != 0) {
        // One step of the continued fraction. For 355/113 with max = 100 the steps give 3/1 and
        // then 22/7; the next would be 355/113 again, which is over the limit, so 22/7 is kept.
        uint64_t a = n / d;
        uint64_t h2 = a * h1 + h0, k2 = a * k1 + k0;
        // The divisions detect a product that wrapped in 64 bits, which could otherwise look small
        // enough to pass the max test.
        if (h2 > max || k2 > max || (h1 != 0 && h2 / h1 < a) || (k1 != 0 && k2 / k1 < a))
            break;
        bestN = h2;
        bestD = k2;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        uint64_t r = n % d;
        n = d;
        d = r;
    }
    *pNum = static_cast<unsigned>(bestN);
    *pDen = static_cast<unsigned>(bestD);
    return 0;
}
