// Whole-file MP4 writer: ftyp, an 8-byte free box kept as room for a 64-bit
// mdat header, one mdat taking every sample as it comes, and the moov with
// full sample tables written when the file is finished, optionally moved in
// front of the mdat (fast start).
#include "fmp4/isom-writer.h"
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

struct isom_writer_t {
    mov_t mov;
    uint64_t mdat_size;    // payload bytes
    uint64_t mdat_offset;  // of the 32-bit mdat header, right behind the free box
};

namespace {

const size_t kFreeSize = 8;

template <typename Fill>
int add_track(isom_writer_t *writer, uint8_t object, Fill fill) {
    if (writer == nullptr || isom_object_to_tag(object) == 0)
        return -1;
    mov_t *mov = &writer->mov;
    size_t before = mov->tracks.size();
    try {
        mov->tracks.emplace_back();
        if (fill(mov, &mov->tracks.back()) != 0) {
            mov->tracks.pop_back();
            return -1;
        }
    } catch (const std::bad_alloc &) {
        if (mov->tracks.size() > before)
            mov->tracks.pop_back();
        return ISOM_WRITER_ENOMEM;
    }
    mov->mvhd.next_track_ID++;
    return static_cast<int>(mov->tracks.size() - 1);
}

// mvhd, then a trak (with edts and the full tables) for each track holding samples.
size_t write_moov(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'o', 'o', 'v'));
    size_t size = 8 + isom_write_mvhd(mov);
    mov_track_t *current = mov->track;
    for (mov_track_t &t : mov->tracks) {
        if (t.sample_count == 0)
            continue;
        mov->track = &t;
        size += isom_write_trak(mov);
    }
    mov->track = current;
    return isom_write_size(mov, offset, size);
}

// An output that only counts, to learn the moov's size for given offsets.
struct Counter {
    int64_t pos;
    int64_t end;
};
int count_write(void *p, const void *, uint64_t n) {
    Counter *c = static_cast<Counter *>(p);
    c->pos += static_cast<int64_t>(n);
    if (c->pos > c->end)
        c->end = c->pos;
    return 0;
}
int count_seek(void *p, int64_t offset) {
    static_cast<Counter *>(p)->pos = offset;
    return 0;
}
int64_t count_tell(void *p) {
    return static_cast<Counter *>(p)->pos;
}

// Fields collected in memory reach the I/O in few writes.
size_t write_moov_buffered(mov_t *mov) {
    isom_buffer_begin(mov);
    size_t size = write_moov(mov);
    isom_buffer_end(mov);
    return size;
}

size_t moov_size(mov_t *mov) {
    Counter counter{0, 0};
    isom_io saved = mov->io;
    void *param = mov->param;
    int error = mov->error;
    mov->io = isom_io{nullptr, count_write, count_seek, count_tell};
    mov->param = &counter;
    size_t size = write_moov(mov);
    mov->io = saved;
    mov->param = param;
    mov->error = error;
    return size;
}

void shift_offsets(mov_t *mov, int64_t delta) {
    for (mov_track_t &t : mov->tracks) {
        for (size_t i = 0; i < t.sample_count; i++)
            t.samples[i].offset += static_cast<uint64_t>(delta);
    }
}

// Moves [from, to) by `block` bytes towards the end, one block at a time and
// reading each block before the one in front of it overwrites it.
bool move_up(mov_t *mov, uint64_t from, uint64_t to, size_t block, uint8_t *a, uint8_t *b) {
    uint64_t pos = from;
    size_t len = static_cast<size_t>(to - pos < block ? to - pos : block);
    if (len == 0)
        return true;
    if (mov->io.seek(mov->param, static_cast<int64_t>(pos)) != 0 || mov->io.read(mov->param, a, len) != 0)
        return false;
    for (;;) {
        uint64_t next = pos + len;
        size_t next_len = static_cast<size_t>(to - next < block ? to - next : block);
        if (next_len > 0 && (mov->io.seek(mov->param, static_cast<int64_t>(next)) != 0 ||
                             mov->io.read(mov->param, b, next_len) != 0)) {
            return false;
        }
        if (mov->io.seek(mov->param, static_cast<int64_t>(pos + block)) != 0 ||
            mov->io.write(mov->param, a, len) != 0) {
            return false;
        }
        if (next_len == 0)
            return true;
        std::swap(a, b);
        pos = next;
        len = next_len;
    }
}

// Puts the moov (already written at `moov_at` with final offsets) in front of
// the mdat header at `head`. Without memory or read the moov stays at the end.
void fast_start(isom_writer_t *writer, uint64_t head, uint64_t moov_at) {
    mov_t *mov = &writer->mov;
    if (mov->io.read == nullptr)
        return;
    // The moov grows when the shift pushes an offset past 32 bits (co64).
    size_t size = moov_size(mov);
    for (;;) {
        shift_offsets(mov, static_cast<int64_t>(size));
        size_t grown = moov_size(mov);
        shift_offsets(mov, -static_cast<int64_t>(size));
        if (grown == size)
            break;
        size = grown;
    }
    if (size >= INT32_MAX)
        return;
    std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[size]);
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[size]);
    if (!a || !b)
        return;

    shift_offsets(mov, static_cast<int64_t>(size));
    isom_seek(mov, moov_at);
    write_moov_buffered(mov);
    if (isom_tell(mov) != moov_at + size) {
        // Not where the computation said: keep the moov at the end as it was.
        shift_offsets(mov, -static_cast<int64_t>(size));
        isom_seek(mov, moov_at);
        write_moov_buffered(mov);
        return;
    }
    if (!move_up(mov, head, moov_at, size, a.get(), b.get())) {
        mov->error = -5;
        return;
    }
    isom_seek(mov, head);
    write_moov_buffered(mov);
}

}  // namespace

isom_writer_t *isom_writer_create(const isom_io *io, void *param, int flags) {
    printf("=====>isom_writer_create\n");
    if (io == nullptr || io->write == nullptr || io->seek == nullptr || io->tell == nullptr)
        return nullptr;
    isom_writer_t *writer = new (std::nothrow) isom_writer_t();
    if (writer == nullptr)
        return nullptr;
    mov_t *mov = &writer->mov;
    mov->io = *io;
    mov->param = param;
    mov->flags = flags;
    mov->mvhd.timescale = MOV_TIMESCALE;
    mov->mvhd.creation_time = static_cast<uint64_t>(time(nullptr)) + MOV_SECONDS_1904;
    mov->mvhd.modification_time = mov->mvhd.creation_time;
    mov->mvhd.next_track_ID = 1;
    static const uint32_t brands[] = {ISOM_TAG('i', 's', 'o', 'm'), ISOM_TAG('i', 's', 'o', '2'),
                                      ISOM_TAG('a', 'v', 'c', '1'), ISOM_TAG('m', 'p', '4', '1')};
    mov->ftyp.major_brand = ISOM_TAG('i', 's', 'o', 'm');
    mov->ftyp.minor_version = 0x200;
    memcpy(mov->ftyp.compatible_brands, brands, sizeof brands);
    mov->ftyp.brands_count = 4;

    isom_write_ftyp(mov);
    isom_wb32(mov, kFreeSize);
    isom_wtag(mov, ISOM_TAG('f', 'r', 'e', 'e'));
    writer->mdat_offset = isom_tell(mov);
    isom_wb32(mov, 0);
    isom_wtag(mov, ISOM_TAG('m', 'd', 'a', 't'));
    return writer;
}

int isom_writer_add_video(isom_writer_t *writer, uint8_t object, int width, int height, const void *extra,
                          size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_video(mov, t, object, width, height, extra, bytes);
    });
}

int isom_writer_add_audio(isom_writer_t *writer, uint8_t object, int channels, int bits_per_sample,
                          int sample_rate, const void *extra, size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_audio(mov, t, object, channels, bits_per_sample, sample_rate, extra, bytes);
    });
}

int isom_writer_add_subtitle(isom_writer_t *writer, uint8_t object, const void *extra, size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_subtitle(mov, t, object, extra, bytes);
    });
}

int isom_writer_put(isom_writer_t *writer, int track, const void *data, size_t bytes, int64_t pts,
                    int64_t dts, int flags) {
    if (writer == nullptr || track < 0 || static_cast<size_t>(track) >= writer->mov.tracks.size())
        return ISOM_WRITER_ENOENT;
    if (bytes > UINT32_MAX)
        return -22;
    mov_t *mov = &writer->mov;
    mov_track_t *t = &mov->tracks[static_cast<size_t>(track)];
    if (isom_track_reserve_sample(t) != 0)
        return ISOM_WRITER_ENOMEM;
    int64_t position = mov->io.tell(mov->param);
    if (position < 0) {
        mov->error = static_cast<int>(position);
        return mov->error;
    }
    mov_sample_t &s = t->samples[t->sample_count];
    s.flags = flags;
    s.bytes = static_cast<uint32_t>(bytes);
    s.sample_description_index = 1;
    s.pts = pts * static_cast<int64_t>(t->mdhd.timescale) / 1000;
    s.dts = dts * static_cast<int64_t>(t->mdhd.timescale) / 1000;
    s.offset = static_cast<uint64_t>(position);
    int r = bytes > 0 ? mov->io.write(mov->param, data, bytes) : 0;
    if (r != 0) {
        mov->error = r;
        return r;
    }
    if (t->sample_count == 0)
        t->start_dts = s.dts;
    t->sample_count++;
    writer->mdat_size += bytes;
    return 0;
}

void isom_writer_destroy(isom_writer_t *writer) {
    if (writer == nullptr)
        return;
    mov_t *mov = &writer->mov;
    uint64_t end = writer->mdat_offset + 8 + writer->mdat_size;
    uint64_t head = writer->mdat_offset;
    if (writer->mdat_size + 8 > UINT32_MAX) {
        // The free box in front makes room for the 64-bit header.
        head = writer->mdat_offset - kFreeSize;
        isom_seek(mov, head);
        isom_wb32(mov, 1);
        isom_wtag(mov, ISOM_TAG('m', 'd', 'a', 't'));
        isom_wb64(mov, writer->mdat_size + 16);
    } else {
        isom_seek(mov, writer->mdat_offset);
        isom_wb32(mov, static_cast<uint32_t>(writer->mdat_size + 8));
    }
    isom_seek(mov, end);

    mov->mvhd.duration = 0;
    for (mov_track_t &t : mov->tracks) {
        if (t.sample_count == 0)
            continue;
        // Up to the end of the last sample (which lasts as long as the one
        // before it): the edit list would otherwise cut the last frame off.
        int64_t last = t.samples[t.sample_count - 1].dts;
        int64_t tail = t.sample_count > 1 ? last - t.samples[t.sample_count - 2].dts : 0;
        t.mdhd.duration = static_cast<uint64_t>(last - t.samples[0].dts + (tail > 0 ? tail : 0));
        t.tkhd.duration =
            t.mdhd.timescale != 0 ? t.mdhd.duration * mov->mvhd.timescale / t.mdhd.timescale : 0;
        if (t.tkhd.duration > mov->mvhd.duration)
            mov->mvhd.duration = t.tkhd.duration;
    }

    write_moov_buffered(mov);
    if (mov->flags & ISOM_WRITER_FASTSTART)
        fast_start(writer, head, end);
    delete writer;
}
