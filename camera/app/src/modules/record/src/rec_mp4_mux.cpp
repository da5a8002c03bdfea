/* The growing MP4 file of a recording: ftyp, a movie header rewritten into a
 * reserved area at every flush, and the media data behind it. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rec_mp4.h"
#include "rec_mp4_log.h"
#include "rec_mp4_mux.h"

namespace {

// Ticks per second of the movie-level durations in mvhd, tkhd and elst; each track's own mdhd and
// sample tables use its i_timescale instead.
constexpr uint32_t kMovieTimescale = 90000;
// Seconds from 1904-01-01, where MP4 times start, to the Unix epoch; added to time() for the
// creation and modification fields.
constexpr uint64_t kSecondsTo1904 = 2082844800ULL;
// Identity transform as the standard stores it: 1.0 is 0x00010000 in 16.16 for the first two
// diagonal terms and 0x40000000 in 2.30 for the last.
constexpr uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

constexpr uint32_t Fcc(const char (&s)[5]) {
    return MP4_FOURCC(s[0], s[1], s[2], s[3]);
}

// Wraps plain bytes in a stack block so they go through the same write path as media data.
// Anything short of n bytes counts as a failure, and n must fit 32 bits.
bool WriteFully(int fd, const void *p, size_t n) {
    MediaBlock b;
    MediaBlockInit(&b, static_cast<uint8_t *>(const_cast<void *>(p)), static_cast<uint32_t>(n));
    return MediaBlockWriteAll(fd, &b) == static_cast<int64_t>(n);
}

// Leaves the file offset just behind the bytes written. Media data is appended at the current
// offset, so a caller that patches a header must seek back to i_pos before the next sample data
// goes out.
bool WriteAt(int fd, uint64_t offset, const void *p, size_t n) {
    return FileSeekAbs(fd, static_cast<int64_t>(offset)) >= 0 && WriteFully(fd, p, n);
}

// Big-endian regardless of the host's byte order, as MP4 requires.
void Put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void Put64(uint8_t *p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v >> 32));
    Put32(p + 4, static_cast<uint32_t>(v));
}

// Raises i_longest to the longest track duration in microseconds; it never lowers it. Flush and
// close call this before building the header, which takes the movie duration from it.
void RefreshLongest(Mp4Muxer *mux) {
    for (unsigned i = 0; i < mux->i_nb_streams; ++i)
        if (mux->pp_streams[i]->i_duration > mux->i_longest)
            mux->i_longest = mux->pp_streams[i]->i_duration;
}

// Both forms fill exactly 16 bytes, so the header can switch from one to the other without moving
// media data whose offsets are already recorded. With 1000 bytes of media, size is 1016: an 8-byte
// "wide" box, then an mdat of 1008, which is its own 8-byte header plus the data.
bool WriteMdatHeader(Mp4Muxer *mux) {
    uint8_t h[16];
    uint64_t size = mux->i_pos - mux->i_mdat_pos;
    if (size <= 0xFFFFFFFFULL) {
        Put32(h, 8);
        Put32(h + 4, Fcc("wide"));
        Put32(h + 8, static_cast<uint32_t>(size - 8));
        Put32(h + 12, Fcc("mdat"));
    } else {
        // A size field of 1 tells readers that the real size is the 64-bit number behind the type.
        // It takes over the 8 bytes that the "wide" form spends on its placeholder.
        Put32(h, 1);
        Put32(h + 4, Fcc("mdat"));
        Put64(h + 8, size);
    }
    return WriteAt(mux->fd, mux->i_mdat_pos, h, sizeof(h));
}

/* The movie header into the reserved area, closed by a "free" header up to the
 * media data. A header that no longer fits leaves the last one in place. */
bool WriteMoovReserved(Mp4Muxer *mux, Mp4Box *moov) {
    uint32_t size = moov->b->i_buffer;
    // The extra 8 bytes keep room for the "free" header that must follow. The test comes before
    // any write, so a refused header leaves the reserved area untouched.
    if (moov->b_failed || size + 8 > MP4_RESERVED) {
        mux->b_moov_fits = 0;
        return false;
    }
    uint8_t freeHdr[8];
    // The free box spans its own header and the rest of the reserved area, so a reader stepping
    // from box to box lands at the end of that area, and leftovers of a longer earlier header are
    // skipped.
    Put32(freeHdr, MP4_RESERVED - size);
    Put32(freeHdr + 4, Fcc("free"));
    bool ok = WriteAt(mux->fd, mux->i_moov_pos, moov->b->p_buffer, size) && WriteFully(mux->fd, freeHdr, 8);
    mux->b_moov_fits = 1;
    return ok;
}

void FreeTrack(Mp4Track *t) {
    EsFormatClean(&t->fmt);
    free(t->entry);
    free(t);
}

// Extends the file in whole steps ahead of the media data by writing one byte at the end of the
// step; later samples overwrite it. Nothing happens until the file passes 1 MiB or the longest
// track reaches 5 seconds, and until then the result is 0.
int64_t Prealloc(Mp4Muxer *mux) {
    int64_t ms = mux->i_longest / 1000;
    if (mux->i_pos > mux->i_prealloc_end && (mux->i_pos > 0x100000 || ms >= 5000)) {
        // For illustration, with a step of 100 and i_pos 250, o is 50, byte 299 is written and the
        // new end is 300. On an exact multiple o is 0 and a full step is added.
        uint64_t o = mux->i_pos % MP4_PREALLOC_STEP;
        static const char y = 'y';
        if (WriteAt(mux->fd, mux->i_pos + (MP4_PREALLOC_STEP - 1 - o), &y, 1))
            mux->i_prealloc_end = mux->i_pos - o + MP4_PREALLOC_STEP;
        // The extension moved the offset; without this the next sample data would land behind the
        // step instead of at i_pos.
        FileSeekAbs(mux->fd, static_cast<int64_t>(mux->i_pos));
    }
    return static_cast<int64_t>(mux->i_prealloc_end);
}

}  // namespace

// Writes the fixed front of the file and leaves the offset at the first media byte. It allocates
// nothing, so a caller that gets -1 has only its own descriptor and memory to release.
int Mp4MuxOpen(Mp4Muxer *mux, int fd) {
    memset(mux, 0, sizeof(*mux));
    mux->fd = fd;
    uint8_t head[32];
    Put32(head, 24);
    Put32(head + 4, Fcc("ftyp"));
    Put32(head + 8, Fcc("isom"));
    Put32(head + 12, 0);
    Put32(head + 16, Fcc("mp41"));
    Put32(head + 20, Fcc("avc1"));
    Put32(head + 24, 8);
    Put32(head + 28, Fcc("free"));
    mux->i_moov_pos = MP4_MOOV_POS;
    if (!WriteAt(fd, 0, head, sizeof(head)))
        return -1;
    // A temporary value: writing the last byte of this span stretches the file over the reserved
    // area. i_pos gets its real value at the end.
    mux->i_pos = sizeof(head) + 0x40000;
    static const char y = 'y';
    if (!WriteAt(fd, mux->i_pos - 1, &y, 1))
        return -1;
    mux->i_mdat_pos = MP4_MDAT_POS;
    // A size of 0 means that the box runs to the end of the file, which describes the data until
    // the first flush writes a real size. The 16 bytes match what WriteMdatHeader puts here later.
    uint8_t mdat[16] = {};
    Put32(mdat + 4, Fcc("mdat"));
    if (!WriteAt(fd, mux->i_mdat_pos, mdat, sizeof(mdat)))
        return -1;
    // Equals the file offset after the write above, which is why the mdat header is written last.
    mux->i_pos = mux->i_mdat_pos + 16;
    return 0;
}

// Returns null for an unaccepted codec or when memory runs out. The track belongs to the muxer,
// and Mp4MuxClose frees it.
Mp4Track *AddStream(Mp4Muxer *mux, const EsFormat *fmt) {
    static const uint32_t kAccepted[] = {
        Fcc("h264"), Fcc("hevc"), Fcc("MJPG"), Fcc("mjpb"), Fcc("mp1v"), Fcc("mp2v"), Fcc("mp4v"),
        Fcc("mpgv"), Fcc("SVQ1"), Fcc("SVQ3"), Fcc("h263"), Fcc("YV12"), Fcc("YUY2"), Fcc("alaw"),
        Fcc("mlaw"), Fcc("ulaw"), Fcc("mp4a"), Fcc("mpga"), Fcc("mp3 "), Fcc("samr"), Fcc("sawb")};
    bool ok = false;
    for (uint32_t c : kAccepted)
        ok = ok || c == fmt->i_codec;
    if (fmt->i_codec == Fcc("subt")) {
        MP4_LOG_WARN("subtitle track added like in .mov (even when creating .mp4)\n");
        ok = true;
    }
    if (!ok) {
        char code[5] = {static_cast<char>(fmt->i_codec >> 24), static_cast<char>(fmt->i_codec >> 16),
                        static_cast<char>(fmt->i_codec >> 8), static_cast<char>(fmt->i_codec), 0};
        MP4_LOG_ERR("unsupported codec %4.4s in mp4\n", code);
        return nullptr;
    }
    Mp4Track **grown =
        static_cast<Mp4Track **>(realloc(mux->pp_streams, (mux->i_nb_streams + 1) * sizeof(Mp4Track *)));
    if (grown == nullptr)
        return nullptr;
    // Stored at once because realloc may have freed the old array. The count rises only at the
    // end, so a failure further down leaves an unused slot that no loop visits.
    mux->pp_streams = grown;
    Mp4Track *t = static_cast<Mp4Track *>(calloc(1, sizeof(Mp4Track)));
    if (t == nullptr)
        return nullptr;
    EsFormatCopy(&t->fmt, fmt);
    t->i_track_id = mux->i_nb_streams + 1;
    t->i_entry_max = fmt->i_cat == ES_CAT_VIDEO ? 12288 : 8192;
    t->entry = static_cast<Mp4Entry *>(malloc(t->i_entry_max * sizeof(Mp4Entry)));
    if (t->entry == nullptr) {
        FreeTrack(t);
        return nullptr;
    }
    // Audio counts in samples, so at 16000 Hz a 20 ms frame is exactly 320 ticks. Other tracks,
    // and audio without a rate, count in microseconds.
    t->i_timescale = fmt->i_cat == ES_CAT_AUDIO && fmt->audio.i_rate > 0 ? fmt->audio.i_rate : 1000000;
    // A track added once others have a recorded duration starts that far into the movie; BuildTrak
    // turns the value into an empty edit.
    t->i_start_edit = mux->i_longest;
    mux->pp_streams[mux->i_nb_streams++] = t;
    return t;
}

// Replaces each four-byte start code with the big-endian length of the unit behind it, in place,
// so the sample keeps its size. Data that does not begin with 00 00 00 01, or is shorter than 5
// bytes, is left as it is. 00 00 00 01 67 AA 00 00 00 01 65 BB CC becomes 00 00 00 02 67 AA 00 00
// 00 03 65 BB CC.
void Mp4AnnexBToLengths(uint8_t *p, size_t n) {
    if (n < 5 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 1)
        return;
    size_t unit = 0; /* offset of the current unit's start code */
    for (;;) {
        size_t body = unit + 4;
        size_t next = n;
        // In H.264 the mask matches unit types 1 and 5, the coded slices: 0x65 & 0x1B is 1, while
        // 0x67 & 0x1B is 3. Such a unit is taken to run to the end of the buffer, which spares a
        // scan of the picture data, so parameter sets and other units must come before it.
        if (body < n && (p[body] & 0x1B) != 1) {
            for (size_t i = body; i + 4 <= n; ++i) {
                // A byte above 1 cannot be part of a start code, so none begins at i, i + 1 or i +
                // 2. Adding 2 here and 1 in the loop header moves three bytes on.
                if (p[i + 2] > 1) {
                    i += 2;
                    continue;
                }
                if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) {
                    next = i;
                    break;
                }
            }
        }
        Put32(p + unit, static_cast<uint32_t>(next - body));
        if (next == n)
            return;
        unit = next;
    }
}

// Records a sample in the track's table and advances i_pos, but writes nothing. The caller must
// write the same bytes to the file in the order of these calls, or the recorded offsets stop
// matching the data. Returns -1 when the table cannot grow, otherwise the preallocated end, which
// may be 0.
int64_t Mp4MuxSample(Mp4Muxer *mux, Mp4Track *t, MediaBlock *b) {
    // Grows shortly before the table is full: a video table of 12288 entries becomes 13312 when
    // the count reaches 12286. This precedes every other change, so a failure leaves both the
    // track and the caller's buffer as they were.
    if (t->i_entry_count + 1 >= t->i_entry_max - 1) {
        unsigned want = t->i_entry_max + 1024;
        Mp4Entry *e =
            static_cast<Mp4Entry *>(realloc(t->entry, static_cast<size_t>(want) * sizeof(Mp4Entry)));
        if (e == nullptr)
            return -1;
        t->entry = e;
        t->i_entry_max = want;
    }
    if (t->fmt.i_codec == Fcc("h264") || t->fmt.i_codec == Fcc("hevc"))
        Mp4AnnexBToLengths(b->p_buffer, b->i_buffer);
    if (t->i_entry_count == 0)
        t->i_first_dts = t->i_last_dts = b->i_dts;
    Mp4Entry &e = t->entry[t->i_entry_count++];
    // The offset the data will have, not the current file offset, which lags by whatever the
    // caller still holds in its cache.
    e.i_pos = mux->i_pos;
    e.i_size = b->i_buffer;
    e.i_flags = b->i_flags;
    // Offset from decoding to display time. A dts of 0 means unset, so it gives 0, as does a pts
    // at or before the dts; the value is therefore never negative, which suits the unsigned
    // offsets in ctts.
    e.i_pts_dts = b->i_dts != 0 && b->i_dts < b->i_pts ? b->i_pts - b->i_dts : 0;
    // Stays set once any sample needs an offset, and makes BuildStbl write a ctts table for the
    // whole track.
    if (e.i_pts_dts > 0)
        t->b_hasbframes = 1;
    e.i_length = b->i_length;
    if (b->i_length >= 0)
        t->i_duration += b->i_length;
    t->i_last_dts = b->i_dts;
    mux->i_pos += b->i_buffer;
    return static_cast<int64_t>(mux->i_prealloc_end);
}

// Media data goes out first, then the mdat size, then the movie header, so the header is written
// after the samples it lists. The cache bytes must belong at the current file offset, which holds
// because each flush ends by seeking to i_pos.
int64_t Mp4MuxFlush(Mp4Muxer *mux, MediaBlock *cache) {
    if (cache != nullptr && cache->i_buffer > 0) {
        MediaBlock pending;
        // A second block header over the same bytes, so the cache's own header is not the one
        // handed to the write.
        MediaBlockInit(&pending, cache->p_buffer, cache->i_buffer);
        if (MediaBlockWriteAll(mux->fd, &pending) < 0)
            MP4_LOG_ERR("err:write ret < 0 (%s)\n", strerror(errno));
        // The cache is emptied even after a failed write. The seek to i_pos further down keeps
        // later samples at their recorded offsets.
        cache->i_buffer = 0;
    }
    RefreshLongest(mux);
    WriteMdatHeader(mux);
    Mp4Box *moov = Mp4MuxBuildMoov(mux, 0, nullptr);
    if (moov != nullptr)
        WriteMoovReserved(mux, moov);
    Mp4BoxFree(moov);
    // Both header writes moved the offset to the front of the file.
    FileSeekAbs(mux->fd, static_cast<int64_t>(mux->i_pos));
    return Prealloc(mux);
}

int64_t Mp4MuxFinish(Mp4Muxer *mux, MediaBlock *cache) {
    return Mp4MuxFlush(mux, cache);
}

// Writes the header one last time with durations rounded to whole seconds, then frees the tracks.
// Cached data must have been flushed before, and the descriptor stays open for its owner. The
// result is the preallocated end, or the end of an appended header if that lies further; it is 0
// when nothing was preallocated.
uint64_t Mp4MuxClose(Mp4Muxer *mux) {
    RefreshLongest(mux);
    WriteMdatHeader(mux);
    uint64_t length = mux->i_prealloc_end;
    Mp4Box *moov = Mp4MuxBuildMoov(mux, 1, nullptr);
    // If building the header failed, the reserved area keeps the one from the last successful
    // flush.
    if (moov != nullptr && !moov->b_failed && !WriteMoovReserved(mux, moov)) {
        /* Too large for the reserved area: behind the media data, and the
         * reserved area becomes one "free" box so the file holds one header. */
        uint32_t size = moov->b->i_buffer;
        // The appended header is written before the reserved area is blanked, so a failure here
        // still leaves the earlier header in the file.
        if (WriteAt(mux->fd, mux->i_pos, moov->b->p_buffer, size)) {
            if (mux->i_prealloc_end != 0 && mux->i_pos + size > length)
                length = mux->i_pos + size;
            uint8_t *zeros = static_cast<uint8_t *>(calloc(1, MP4_RESERVED));
            if (zeros != nullptr) {
                Put32(zeros, MP4_RESERVED);
                Put32(zeros + 4, Fcc("free"));
                WriteAt(mux->fd, mux->i_moov_pos, zeros, MP4_RESERVED);
                free(zeros);
            }
        }
    }
    Mp4BoxFree(moov);
    for (unsigned i = 0; i < mux->i_nb_streams; ++i)
        FreeTrack(mux->pp_streams[i]);
    free(mux->pp_streams);
    mux->pp_streams = nullptr;
    mux->i_nb_streams = 0;
    return length;
}

/* ---- movie header ---- */

namespace {

// Microseconds to ticks, rounded down: 33333 at 90000 ticks per second gives 2999. The product of
// v and the timescale must fit in a signed 64-bit number.
int64_t Scale(int64_t v, uint32_t timescale) {
    return v * static_cast<int64_t>(timescale) / 1000000;
}

void AddMatrix(Mp4Box *b) {
    for (uint32_t m : kUnityMatrix)
        Mp4BoxAdd32(b, m);
}

// Describes the codec of a track for stsd. Video gets the visual layout, everything else the sound
// layout; H.264, H.265 and AAC also get a child box with their decoder configuration.
Mp4Box *BuildSampleEntry(const Mp4Track *t) {
    const EsFormat &f = t->fmt;
    if (f.i_cat == ES_CAT_VIDEO) {
        uint32_t type = f.i_codec == Fcc("h264")   ? Fcc("avc1")
                        : f.i_codec == Fcc("hevc") ? Fcc("hvc1")
                        : f.i_codec == Fcc("MJPG") ? Fcc("mjpa")
                                                   : f.i_codec;
        Mp4Box *e = Mp4BoxNew(type);
        if (e == nullptr)
            return nullptr;
        static const uint8_t zeros[32] = {};
        Mp4BoxAddBytes(e, zeros, 6);
        // Data reference index, counted from 1: the single "url " entry that BuildTrak puts in
        // dref.
        Mp4BoxAdd16(e, 1);
        Mp4BoxAdd16(e, 0);
        Mp4BoxAdd16(e, 0);
        Mp4BoxAddBytes(e, zeros, 12);
        Mp4BoxAdd16(e, static_cast<uint16_t>(f.video.i_width));
        Mp4BoxAdd16(e, static_cast<uint16_t>(f.video.i_height));
        // 72 dots per inch in 16.16, horizontal and then vertical.
        Mp4BoxAdd32(e, 0x00480000);
        Mp4BoxAdd32(e, 0x00480000);
        Mp4BoxAdd32(e, 0);
        Mp4BoxAdd16(e, 1);
        Mp4BoxAddBytes(e, zeros, 32);
        Mp4BoxAdd16(e, 24);
        Mp4BoxAdd16(e, 0xFFFF);
        if (type == Fcc("avc1"))
            Mp4BoxGather(e, Mp4MuxAvcC(t));
        else if (type == Fcc("hvc1"))
            Mp4BoxGather(e, Mp4MuxHvcC(t));
        return e;
    }
    Mp4Box *e = Mp4BoxNew(f.i_codec);
    if (e == nullptr)
        return nullptr;
    static const uint8_t zeros[6] = {};
    Mp4BoxAddBytes(e, zeros, 6);
    Mp4BoxAdd16(e, 1);
    Mp4BoxAdd16(e, 0);
    Mp4BoxAdd16(e, 0);
    Mp4BoxAdd32(e, 0);
    Mp4BoxAdd16(e, f.audio.i_channels);
    Mp4BoxAdd16(e, static_cast<uint16_t>(f.audio.i_bitspersample ? f.audio.i_bitspersample : 16));
    Mp4BoxAdd16(e, 0xFFFE);
    Mp4BoxAdd16(e, 0);
    // Upper half of a 16.16 number whose fraction follows as 0, so 16000 Hz is stored as
    // 0x3E800000.
    Mp4BoxAdd16(e, static_cast<uint16_t>(f.audio.i_rate));
    Mp4BoxAdd16(e, 0);
    if (f.i_codec == Fcc("mp4a"))
        Mp4BoxGather(e, Mp4MuxEsds(t));
    return e;
}

// Turns the track's flat list of samples into the MP4 sample tables, most of them run-length
// coded. Each table starts with a count of 0 that is patched at offset 12, behind size, type and
// version with flags, once the runs are known.
Mp4Box *BuildStbl(const Mp4Track *t, bool co64) {
    Mp4Box *stbl = Mp4BoxNew(Fcc("stbl"));
    if (stbl == nullptr)
        return nullptr;
    const Mp4Entry *en = t->entry;
    const unsigned n = t->i_entry_count;

    Mp4Box *stsd = Mp4BoxFullNew(Fcc("stsd"), 0, 0);
    if (stsd != nullptr) {
        Mp4BoxAdd32(stsd, 1);
        Mp4BoxGather(stsd, BuildSampleEntry(t));
    }
    Mp4BoxGather(stbl, stsd);

    Mp4Box *stts = Mp4BoxFullNew(Fcc("stts"), 0, 0);
    if (stts != nullptr) {
        Mp4BoxAdd32(stts, 0);
        uint32_t entries = 0;
        // Runs are compared in microseconds and scaled afterwards. Lengths 40000, 40000, 33333 at
        // a timescale of 1000000 give the pairs (2, 40000) and (1, 33333) with a count of 2.
        for (unsigned i = 0; i < n;) {
            unsigned j = i + 1;
            while (j < n && en[j].i_length == en[i].i_length)
                ++j;
            Mp4BoxAdd32(stts, j - i);
            Mp4BoxAdd32(stts, static_cast<uint32_t>(Scale(en[i].i_length, t->i_timescale)));
            ++entries;
            i = j;
        }
        Mp4BoxSet32(stts, 12, entries);
    }
    Mp4BoxGather(stbl, stts);

    if (t->fmt.i_cat == ES_CAT_VIDEO) {
        bool anyKey = false;
        for (unsigned i = 0; i < n && !anyKey; ++i)
            anyKey = (en[i].i_flags & MEDIA_BLOCK_FLAG_KEY) != 0;
        // Without an stss box every sample counts as a sync sample, so the box is left out rather
        // than written empty when no key frame was flagged.
        if (anyKey) {
            Mp4Box *stss = Mp4BoxFullNew(Fcc("stss"), 0, 0);
            if (stss != nullptr) {
                Mp4BoxAdd32(stss, 0);
                uint32_t keys = 0;
                for (unsigned i = 0; i < n; ++i)
                    if (en[i].i_flags & MEDIA_BLOCK_FLAG_KEY) {
                        // Sample numbers start at 1: key frames at indexes 0 and 25 are listed as
                        // 1 and 26.
                        Mp4BoxAdd32(stss, i + 1);
                        ++keys;
                    }
                Mp4BoxSet32(stss, 12, keys);
            }
            Mp4BoxGather(stbl, stss);
        }
    }

    if (t->b_hasbframes) {
        Mp4Box *ctts = Mp4BoxFullNew(Fcc("ctts"), 0, 0);
        if (ctts != nullptr) {
            Mp4BoxAdd32(ctts, 0);
            uint32_t entries = 0;
            for (unsigned i = 0; i < n;) {
                unsigned j = i + 1;
                while (j < n && en[j].i_pts_dts == en[i].i_pts_dts)
                    ++j;
                Mp4BoxAdd32(ctts, j - i);
                Mp4BoxAdd32(ctts, static_cast<uint32_t>(Scale(en[i].i_pts_dts, t->i_timescale)));
                ++entries;
                i = j;
            }
            Mp4BoxSet32(ctts, 12, entries);
        }
        Mp4BoxGather(stbl, ctts);
    }

    /* Chunks: runs of samples that follow each other in the file. */
    Mp4Box *stsc = Mp4BoxFullNew(Fcc("stsc"), 0, 0);
    // The caller picks co64 when i_pos exceeds 32 bits. Each sample lies before i_pos, so in the
    // stco case the cast below loses nothing.
    Mp4Box *stco = Mp4BoxFullNew(co64 ? Fcc("co64") : Fcc("stco"), 0, 0);
    if (stsc != nullptr && stco != nullptr) {
        Mp4BoxAdd32(stsc, 0);
        Mp4BoxAdd32(stco, 0);
        uint32_t stscEntries = 0, chunks = 0, lastCount = 0;
        for (unsigned i = 0; i < n;) {
            unsigned j = i + 1;
            // A chunk ends where another track's data lies in between. Tracks that alternate frame
            // by frame therefore get one chunk per sample.
            while (j < n && en[j].i_pos == en[j - 1].i_pos + en[j - 1].i_size)
                ++j;
            ++chunks;
            if (co64)
                Mp4BoxAdd64(stco, en[i].i_pos);
            else
                Mp4BoxAdd32(stco, static_cast<uint32_t>(en[i].i_pos));
            // stsc lists a chunk only when its sample count differs from the previous one. Chunks
            // of 3, 3 and 1 samples give the entries (1, 3, 1) and (3, 1, 1), the last number
            // being the sample description. lastCount starts at 0, so the first chunk is always
            // listed.
            if (j - i != lastCount) {
                Mp4BoxAdd32(stsc, chunks);
                Mp4BoxAdd32(stsc, j - i);
                Mp4BoxAdd32(stsc, 1);
                ++stscEntries;
                lastCount = j - i;
            }
            i = j;
        }
        Mp4BoxSet32(stsc, 12, stscEntries);
        Mp4BoxSet32(stco, 12, chunks);
    }
    Mp4BoxGather(stbl, stsc);

    Mp4Box *stsz = Mp4BoxFullNew(Fcc("stsz"), 0, 0);
    if (stsz != nullptr) {
        // One common size needs no table. A size of 0 in that field tells readers that a table
        // follows, so samples of size 0 cannot use the short form.
        bool same = n > 0 && en[0].i_size != 0;
        for (unsigned i = 1; i < n && same; ++i)
            same = en[i].i_size == en[0].i_size;
        if (same) {
            Mp4BoxAdd32(stsz, en[0].i_size);
            Mp4BoxAdd32(stsz, n);
        } else {
            Mp4BoxAdd32(stsz, 0);
            Mp4BoxAdd32(stsz, n);
            // Space for the whole table is taken in one go and filled directly, instead of one
            // append per sample.
            if (uint8_t *p = Mp4BoxExtend(stsz, static_cast<size_t>(n) * 4))
                for (unsigned i = 0; i < n; ++i, p += 4)
                    Put32(p, en[i].i_size);
        }
    }
    Mp4BoxGather(stbl, stsz);
    Mp4BoxGather(stbl, stco);
    return stbl;
}

// duration is in microseconds. tkhd and elst carry it in movie ticks, while mdhd carries it in the
// track's own timescale, the one used by the sample tables.
Mp4Box *BuildTrak(const Mp4Track *t, uint32_t now, int64_t duration, bool co64) {
    const bool video = t->fmt.i_cat == ES_CAT_VIDEO;
    const uint32_t movieDuration = static_cast<uint32_t>(Scale(duration, kMovieTimescale));
    Mp4Box *trak = Mp4BoxNew(Fcc("trak"));
    if (trak == nullptr)
        return nullptr;

    // Flag 1 marks the track as enabled.
    Mp4Box *tkhd = Mp4BoxFullNew(Fcc("tkhd"), 0, 1);
    if (tkhd != nullptr) {
        Mp4BoxAdd32(tkhd, now);
        Mp4BoxAdd32(tkhd, now);
        Mp4BoxAdd32(tkhd, t->i_track_id);
        Mp4BoxAdd32(tkhd, 0);
        Mp4BoxAdd32(tkhd, movieDuration);
        Mp4BoxAdd32(tkhd, 0);
        Mp4BoxAdd32(tkhd, 0);
        Mp4BoxAdd16(tkhd, 0);
        Mp4BoxAdd16(tkhd, 0);
        // Volume in 8.8 fixed point: 0x0100 is full volume, and video carries 0.
        Mp4BoxAdd16(tkhd, video ? 0 : 0x0100);
        Mp4BoxAdd16(tkhd, 0);
        AddMatrix(tkhd);
        if (video) {
            uint64_t w = t->fmt.video.i_width;
            // The display width takes in the pixel shape: 704 pixels with a 12:11 aspect become
            // 704 * 12 / 11 = 768. A zero in either term means no correction. The 64-bit product
            // cannot overflow.
            if (t->fmt.video.i_sar_num != 0 && t->fmt.video.i_sar_den != 0)
                w = w * t->fmt.video.i_sar_num / t->fmt.video.i_sar_den;
            Mp4BoxAdd32(tkhd, static_cast<uint32_t>(w << 16));
            Mp4BoxAdd32(tkhd, t->fmt.video.i_height << 16);
        } else {
            Mp4BoxAdd32(tkhd, 0);
            Mp4BoxAdd32(tkhd, 0);
        }
    }
    Mp4BoxGather(trak, tkhd);

    Mp4Box *edts = Mp4BoxNew(Fcc("edts"));
    Mp4Box *elst = Mp4BoxFullNew(Fcc("elst"), 0, 0);
    if (elst != nullptr) {
        Mp4BoxAdd32(elst, t->i_start_edit != 0 ? 2 : 1);
        // A late track begins with an empty edit, marked by media time -1, that lasts until its
        // start: 2 seconds are 180000 ticks. The second entry then plays the media from time 0 at
        // normal speed.
        if (t->i_start_edit != 0) {
            Mp4BoxAdd32(elst, static_cast<uint32_t>(Scale(t->i_start_edit, kMovieTimescale)));
            Mp4BoxAdd32(elst, 0xFFFFFFFF);
            Mp4BoxAdd16(elst, 1);
            Mp4BoxAdd16(elst, 0);
        }
        Mp4BoxAdd32(elst, movieDuration);
        Mp4BoxAdd32(elst, 0);
        Mp4BoxAdd16(elst, 1);
        Mp4BoxAdd16(elst, 0);
    }
    Mp4BoxGather(edts, elst);
    Mp4BoxGather(trak, edts);

    Mp4Box *mdia = Mp4BoxNew(Fcc("mdia"));
    Mp4Box *mdhd = Mp4BoxFullNew(Fcc("mdhd"), 0, 0);
    if (mdhd != nullptr) {
        Mp4BoxAdd32(mdhd, now);
        Mp4BoxAdd32(mdhd, now);
        Mp4BoxAdd32(mdhd, t->i_timescale);
        Mp4BoxAdd32(mdhd, static_cast<uint32_t>(Scale(duration, t->i_timescale)));
        Mp4BoxAdd16(mdhd, 0);
        Mp4BoxAdd16(mdhd, 0);
    }
    Mp4BoxGather(mdia, mdhd);
    Mp4Box *hdlr = Mp4BoxFullNew(Fcc("hdlr"), 0, 0);
    if (hdlr != nullptr) {
        Mp4BoxAdd32(hdlr, 0);
        Mp4BoxAddFourcc(hdlr, video ? Fcc("vide") : Fcc("soun"));
        Mp4BoxAdd32(hdlr, 0);
        Mp4BoxAdd32(hdlr, 0);
        Mp4BoxAdd32(hdlr, 0);
        const char *name = video ? "VideoHandler" : "SoundHandler";
        Mp4BoxAddBytes(hdlr, name, strlen(name) + 1);
    }
    Mp4BoxGather(mdia, hdlr);

    Mp4Box *minf = Mp4BoxNew(Fcc("minf"));
    // The standard asks for flags 1 on vmhd and 0 on smhd.
    Mp4Box *mhd = video ? Mp4BoxFullNew(Fcc("vmhd"), 0, 1) : Mp4BoxFullNew(Fcc("smhd"), 0, 0);
    if (mhd != nullptr) {
        if (video) {
            Mp4BoxAdd64(mhd, 0);
        } else {
            Mp4BoxAdd16(mhd, 0);
            Mp4BoxAdd16(mhd, 0);
        }
    }
    Mp4BoxGather(minf, mhd);
    Mp4Box *dinf = Mp4BoxNew(Fcc("dinf"));
    Mp4Box *dref = Mp4BoxFullNew(Fcc("dref"), 0, 0);
    if (dref != nullptr) {
        Mp4BoxAdd32(dref, 1);
        // Flag 1 says that the media data is in this same file, so no address follows.
        Mp4BoxGather(dref, Mp4BoxFullNew(Fcc("url "), 0, 1));
    }
    Mp4BoxGather(dinf, dref);
    Mp4BoxGather(minf, dinf);
    Mp4BoxGather(minf, BuildStbl(t, co64));
    Mp4BoxGather(mdia, minf);
    Mp4BoxGather(trak, mdia);
    return trak;
}

// QuickTime user-data text: a type starting with 0xA9, a 16-bit length, a language code of 0, and
// the characters without a terminator.
void AddTextBox(Mp4Box *udta, char c1, char c2, char c3, const char *text) {
    Mp4Box *b = Mp4BoxNew(MP4_FOURCC(0xA9, c1, c2, c3));
    if (b != nullptr) {
        uint16_t n = static_cast<uint16_t>(strlen(text));
        Mp4BoxAdd16(b, n);
        Mp4BoxAdd16(b, 0);
        Mp4BoxAddBytes(b, text, n);
    }
    Mp4BoxGather(udta, b);
}

}  // namespace

// Builds the complete movie header in memory from the tracks' sample lists and writes nothing to
// the file. Call RefreshLongest first, since the movie duration comes from i_longest. Returns null
// if the outer box cannot be created; later trouble shows in b_failed.
Mp4Box *Mp4MuxBuildMoov(Mp4Muxer *mux, int b_round, int64_t *pDurationMs) {
    const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)) + kSecondsTo1904);
    // One choice for all tracks, made from the end of the media data.
    const bool co64 = mux->i_pos > 0xFFFFFFFFULL;
    int64_t movie = Scale(mux->i_longest, kMovieTimescale);
    if (b_round)
        movie = (movie + 45000) - (movie + 45000) % 90000;
    if (pDurationMs != nullptr)
        *pDurationMs = movie / 90;

    Mp4Box *moov = Mp4BoxNew(Fcc("moov"));
    if (moov == nullptr)
        return nullptr;
    Mp4Box *mvhd = Mp4BoxFullNew(Fcc("mvhd"), 0, 0);
    if (mvhd != nullptr) {
        Mp4BoxAdd32(mvhd, now);
        Mp4BoxAdd32(mvhd, now);
        Mp4BoxAdd32(mvhd, kMovieTimescale);
        Mp4BoxAdd32(mvhd, static_cast<uint32_t>(movie));
        Mp4BoxAdd32(mvhd, 0x00010000);
        Mp4BoxAdd16(mvhd, 0x0100);
        Mp4BoxAdd16(mvhd, 0);
        Mp4BoxAdd32(mvhd, 0);
        Mp4BoxAdd32(mvhd, 0);
        AddMatrix(mvhd);
        for (int i = 0; i < 6; ++i)
            Mp4BoxAdd32(mvhd, 0);
        // Next free track id; the ids in use run from 1 to i_nb_streams.
        Mp4BoxAdd32(mvhd, mux->i_nb_streams + 1);
    }
    Mp4BoxGather(moov, mvhd);

    bool quicktimeReq = false;
    for (unsigned i = 0; i < mux->i_nb_streams; ++i) {
        Mp4Track *t = mux->pp_streams[i];
        t->b_stco64 = co64;
        int64_t d = t->i_duration;
        // The same rounding in microseconds: 2600000 becomes 3000000.
        if (b_round)
            d = (d + 500000) - (d + 500000) % 1000000;
        Mp4BoxGather(moov, BuildTrak(t, now, d, co64));
        quicktimeReq = quicktimeReq || t->fmt.i_codec == Fcc("mp4a") || t->fmt.i_codec == Fcc("mp4v");
    }
    Mp4Box *udta = Mp4BoxNew(Fcc("udta"));
    if (quicktimeReq)
        AddTextBox(udta, 'r', 'e', 'q', "QuickTime 6.0 or greater");
    AddTextBox(udta, 'e', 'n', 'c', " stream output");
    Mp4BoxGather(moov, udta);
    // moov is the one box that is not gathered into a parent, so its size field at offset 0 is
    // filled in by hand.
    Mp4BoxSet32(moov, 0, moov->b->i_buffer);
    return moov;
}

/* ---- the recorder's five calls ---- */

struct REC_MP4_WRITER {
    Mp4Muxer mux;
    Mp4Track *video, *audio;
    // frameRate serves to estimate the length of the first video frame, which has no predecessor
    // to measure from.
    uint32_t frameRate, audioRate;
    int fd;
    // Time of the last accepted frame per track, meaningful once the matching have flag is set.
    int64_t lastVideoMs, lastAudioMs;
    bool haveVideo, haveAudio;
    // Holds sample bytes that are already in the track tables but not yet in the file; i_buffer is
    // the fill level.
    MediaBlock *cache;
};

namespace {

struct CodeRow {
    int code;
    // In kRecordAudio this holds one of the writer's codec codes instead of a four-character code.
    uint32_t fourcc;
};
constexpr CodeRow kVideoCodes[] = {{REC_MP4_VCODEC_H264, Fcc("h264")}, {REC_MP4_VCODEC_H265, Fcc("hevc")}};
/* µ-law is "ulaw", the code players know for G.711 µ-law. */
constexpr CodeRow kAudioCodes[] = {{REC_MP4_ACODEC_ALAW, Fcc("alaw")},
                                   {REC_MP4_ACODEC_MULAW, Fcc("ulaw")},
                                   {REC_MP4_ACODEC_AAC, Fcc("mp4a")},
                                   {REC_MP4_ACODEC_AMRWB, Fcc("sawb")}};
/* Record module's audio codecs (4 A-law, 5 µ-law, 6 AAC) to the writer's. */
constexpr CodeRow kRecordAudio[] = {
    {4, REC_MP4_ACODEC_ALAW}, {5, REC_MP4_ACODEC_MULAW}, {6, REC_MP4_ACODEC_AAC}};

// The result points into the static table, or is null when the code is not listed.
template <size_t N>
const CodeRow *Find(const CodeRow (&rows)[N], int code) {
    for (const CodeRow &r : rows)
        if (r.code == code)
            return &r;
    return nullptr;
}

}  // namespace

// An unlisted codec falls back to MJPG instead of failing.
uint32_t REC_MP4_VideoFourcc(int s32Codec) {
    const CodeRow *r = Find(kVideoCodes, s32Codec);
    return r != nullptr ? r->fourcc : Fcc("MJPG");
}

uint32_t REC_MP4_AudioFourcc(int s32Codec) {
    const CodeRow *r = Find(kAudioCodes, s32Codec);
    return r != nullptr ? r->fourcc : Fcc("alaw");
}

// Gives -1 for an unlisted codec, unlike the two lookups above, which fall back to a default.
int REC_MP4_AudioCodeOfRecord(int s32RecordCodec) {
    const CodeRow *r = Find(kRecordAudio, s32RecordCodec);
    return r != nullptr ? static_cast<int>(r->fourcc) : -1;
}

// Creates or empties the file. The writer owns the descriptor and the cache until REC_MP4_Close;
// on failure everything acquired so far is released and null is returned.
REC_MP4_WRITER *REC_MP4_Open(const char *pszPath) {
    int fd = open(pszPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("open %s failed with errno: %d\n", pszPath, errno);
        return nullptr;
    }
    REC_MP4_WRITER *w = static_cast<REC_MP4_WRITER *>(calloc(1, sizeof(REC_MP4_WRITER)));
    // The order matters: the muxer is opened only if w exists, and the cache, allocated last,
    // needs no release on this path.
    if (w == nullptr || Mp4MuxOpen(&w->mux, fd) != 0 ||
        (w->cache = MediaBlockNew(MP4_CACHE_SIZE)) == nullptr) {
        free(w);
        close(fd);
        return nullptr;
    }
    w->cache->i_buffer = 0;
    w->fd = fd;
    w->frameRate = 30;
    w->audioRate = 50;
    return w;
}

// One video track per writer; a second call returns -1.
int REC_MP4_AddVideo(REC_MP4_WRITER *w, const REC_MP4_VIDEO_INFO_S *info) {
    if (w == nullptr || info == nullptr || w->video != nullptr)
        return -1;
    EsFormat f;
    EsFormatInit(&f, ES_CAT_VIDEO, REC_MP4_VideoFourcc(info->s32Codec));
    f.video.i_width = f.video.i_visible_width = info->u32Width;
    f.video.i_height = f.video.i_visible_height = info->u32Height;
    f.video.i_frame_rate = info->u32FrameRate;
    f.video.i_frame_rate_base = 1;
    /* Borrowed: AddStream copies it. */
    f.i_extra = info->pu8Extra != nullptr ? static_cast<int>(info->u32ExtraLen) : 0;
    // f owns nothing here, so it must not be passed to EsFormatClean.
    f.p_extra = const_cast<uint8_t *>(info->pu8Extra);
    w->frameRate = info->u32FrameRate;
    w->video = AddStream(&w->mux, &f);
    return w->video != nullptr ? 0 : -1;
}

int REC_MP4_AddAudio(REC_MP4_WRITER *w, const REC_MP4_AUDIO_INFO_S *info) {
    if (w == nullptr || info == nullptr || w->audio != nullptr)
        return -1;
    EsFormat f;
    EsFormatInit(&f, ES_CAT_AUDIO, REC_MP4_AudioFourcc(info->s32Codec));
    f.audio.i_channels = static_cast<uint8_t>(info->u32Channels);
    f.audio.i_bitspersample = info->u32BitsPerSample;
    // AddStream also uses this rate as the track's timescale.
    f.audio.i_rate = info->u32SampleRate;
    f.audio.i_frame_length = info->u32FrameLength;
    w->audioRate = info->u32SampleRate;
    w->audio = AddStream(&w->mux, &f);
    return w->audio != nullptr ? 0 : -1;
}

// Adds one frame. The matching track must have been added before, and w must not be null. An
// unknown kind is ignored with 0, missing data or a missing track gives -1, and otherwise the
// result is the preallocated end from Mp4MuxSample.
int64_t REC_MP4_Write(REC_MP4_WRITER *w, const uint8_t *data, uint32_t len, int64_t timeMs, int kind) {
    if (kind < REC_MP4_FRAME_VIDEO_KEY || kind > REC_MP4_FRAME_AUDIO)
        return 0;
    const bool video = kind != REC_MP4_FRAME_AUDIO;
    Mp4Track *t = video ? w->video : w->audio;
    if (t == nullptr || data == nullptr || len == 0)
        return -1;
    // The sum is formed in 64 bits so a huge len cannot wrap. A frame too large for the cache also
    // passes this test, so older cached bytes reach the file before it is written directly.
    if (w->cache->i_buffer + static_cast<uint64_t>(len) >= MP4_CACHE_SIZE)
        Mp4MuxFlush(&w->mux, w->cache);

    int64_t lengthUs;
    bool &have = video ? w->haveVideo : w->haveAudio;
    int64_t &last = video ? w->lastVideoMs : w->lastAudioMs;
    // A frame's length is the time since the previous frame of its track, in microseconds: 40 ms
    // apart gives 40000. A first frame is estimated, for video from the frame rate: 30 gives
    // 33333, and an unset rate gives 40000.
    if (have)
        lengthUs = (timeMs - last) * 1000;
    else if (video)
        lengthUs = w->frameRate != 0 ? 1000000 / w->frameRate : 40000;
    else
        lengthUs = len <= 192 ? 20000 : 128000;

    /* A frame larger than the cache goes to the file on its own. */
    const bool direct = len >= MP4_CACHE_SIZE;
    MediaBlock *own = direct ? MediaBlockNew(len) : nullptr;
    if (direct && own == nullptr)
        return -1;
    MediaBlock blk;
    // Copies the header but shares the payload, so the start-code conversion done through blk
    // changes the bytes in own, which is kept for the release.
    if (direct)
        blk = *own;
    else
        MediaBlockInit(&blk, w->cache->p_buffer + w->cache->i_buffer, len);
    // Mp4MuxSample rewrites start codes in place, so it must work on a copy and not on the
    // caller's data.
    memcpy(blk.p_buffer, data, len);
    // Equal pts and dts give a composition offset of 0, so tracks fed from here get no ctts table.
    blk.i_pts = blk.i_dts = blk.i_length = lengthUs;
    blk.i_flags = !video                            ? 0
                  : kind == REC_MP4_FRAME_VIDEO_KEY ? MEDIA_BLOCK_FLAG_KEY
                                                    : MEDIA_BLOCK_FLAG_NONKEY;
    // Must come before the direct write, since it converts the payload that is then written.
    int64_t rc = Mp4MuxSample(&w->mux, t, &blk);
    if (rc < 0) {
        MediaBlockRelease(own);
        return -1;
    }
    // Updated only after success, so a rejected frame does not change how the next length is
    // measured.
    have = true;
    last = timeMs;
    if (direct) {
        if (MediaBlockWriteAll(w->fd, &blk) < 0)
            MP4_LOG_ERR("err:write ret < 0 (%s)\n", strerror(errno));
        MediaBlockRelease(own);
    } else {
        // Until this line the copied bytes do not count, so a failure above leaves the cache as it
        // was.
        w->cache->i_buffer += len;
    }
    return rc;
}

// Flushes the cache, writes the final header, and only then closes the descriptor both steps use.
// w is freed and must not be used again; null gives 0.
uint32_t REC_MP4_Close(REC_MP4_WRITER *w) {
    if (w == nullptr)
        return 0;
    Mp4MuxFinish(&w->mux, w->cache);
    uint64_t length = Mp4MuxClose(&w->mux);
    close(w->fd);
    MediaBlockRelease(w->cache);
    free(w);
    return static_cast<uint32_t>(length);
}
