// Fragmented MP4 writer: which boxes go out in which order.
//
// Samples keep the caller's decode times: a fragment's base media decode time
// is its first sample's decode time since the track's first sample. (Giving
// every sample one decode time makes readers drop all but the first frame as
// overlapping.) A fragment holds one video sample and is written when the
// next one arrives, whose decode time gives the sample its duration; the
// last fragment of a segment has none.
#include "fmp4/frag-writer.h"

#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

struct frag_writer_t {
    mov_t mov;
    // The buffer frag_writer_sample_buffer hands out: a written sample's,
    // reused, or a new one.
    std::unique_ptr<uint8_t[]> spare;
    size_t spare_capacity;
    bool spare_taken;  // handed out and not yet committed
    // In front of the payload of every sample buffer; capacities leave it out.
    size_t headroom;
    bool handed_out;  // a sample buffer was handed out: the headroom is fixed
};

namespace {

const uint32_t kVide = ISOM_TAG('v', 'i', 'd', 'e');
const uint32_t kSoun = ISOM_TAG('s', 'o', 'u', 'n');
const size_t kSidxSize = 52;

size_t frag_write_moov(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'o', 'o', 'v'));
    size_t size = 8;
    size += isom_write_mvhd(mov);
    // The initialisation segment describes the tracks, never their samples.
    for (mov_track_t &t : mov->tracks) {
        mov->track = &t;
        size_t count = t.sample_count;
        t.sample_count = 0;
        size += isom_write_trak(mov);
        t.sample_count = count;
    }
    size += isom_write_mvex(mov);
    return isom_write_size(mov, offset, size);
}

size_t frag_write_moof(mov_t *mov, uint32_t fragment, uint32_t data_offset) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'o', 'o', 'f'));
    size_t size = 8;
    size += isom_write_mfhd(mov, fragment);
    for (mov_track_t &t : mov->tracks) {
        if (t.sample_count == 0)
            continue;
        mov->track = &t;
        t.tfhd.flags = MOV_TFHD_FLAG_SAMPLE_DESCRIPTION_INDEX | MOV_TFHD_FLAG_DEFAULT_DURATION |
                       MOV_TFHD_FLAG_DEFAULT_SIZE | MOV_TFHD_FLAG_DEFAULT_FLAGS |
                       MOV_TFHD_FLAG_DEFAULT_BASE_IS_MOOF;
        t.tfhd.base_data_offset = mov->moof_offset;
        t.tfhd.sample_description_index = 1;
        t.tfhd.default_sample_flags =
            t.handler_type == kSoun ? MOV_SAMPLE_FLAGS_SYNC : MOV_SAMPLE_FLAGS_NON_SYNC;
        t.tfhd.default_sample_size = t.samples[0].bytes;
        t.tfhd.default_sample_duration = static_cast<uint32_t>(isom_sample_duration(&t, 0));
        size += isom_write_traf(mov, data_offset);
    }
    return isom_write_size(mov, offset, size);
}

void frag_write_fragment(frag_writer_t *writer, size_t trigger) {
    mov_t *mov = &writer->mov;
    if (mov->mdat_size == 0)
        return;
    // The box fields reach the I/O a run between two seeks at a time.
    isom_buffer_begin(mov);
    if (!mov->has_moov) {
        isom_write_ftyp(mov);
        frag_write_moov(mov);
        mov->has_moov = 1;
    }

    bool segment = (mov->flags & MOV_FLAG_SEGMENT) != 0;
    if (segment) {
        if (trigger < mov->tracks.size() && mov->tracks[trigger].handler_type == kVide)
            isom_write_styp(mov);
        // Each sidx points at the moof across the sidx boxes still to come;
        // tracks without samples write none, so count only those with samples.
        size_t remaining = 0;
        for (const mov_track_t &t : mov->tracks)
            remaining += t.sample_count > 0 ? 1 : 0;
        for (mov_track_t &t : mov->tracks) {
            if (t.sample_count == 0)
                continue;
            mov->track = &t;
            t.sidx_offset = isom_tell(mov);
            isom_write_sidx(mov, kSidxSize * --remaining);
        }
    }

    // The trun data offsets depend on the moof's own size: write it, then
    // write it again in place with the offsets known.
    mov->moof_offset = isom_tell(mov);
    mov->fragment_id++;
    size_t moof = frag_write_moof(mov, mov->fragment_id, 0);
    isom_seek(mov, mov->moof_offset);
    frag_write_moof(mov, mov->fragment_id, static_cast<uint32_t>(moof + 8));

    uint64_t referenced = moof + 8 + mov->mdat_size;
    for (mov_track_t &t : mov->tracks) {
        t.sample_offset = 0;
        if (t.sample_count == 0)
            continue;
        // A lost index entry only shortens the mfra; the fragment itself is whole.
        (void)isom_track_add_fragment(&t, t.samples[0].dts, mov->moof_offset);
        if (segment) {
            uint64_t here = isom_tell(mov);
            isom_seek(mov, t.sidx_offset + 40);
            isom_wb32(mov, static_cast<uint32_t>(referenced & 0x7FFFFFFF));  // reference type 0
            isom_seek(mov, here);
        }
    }

    isom_wb32(mov, static_cast<uint32_t>(mov->mdat_size + 8));
    isom_wtag(mov, ISOM_TAG('m', 'd', 'a', 't'));
    isom_buffer_end(mov);
    // Payload in offset order: from each track in turn the run of samples that
    // continues where the payload stands.
    uint64_t written = 0;
    bool progress = true;
    while (written < mov->mdat_size && progress) {
        progress = false;
        for (mov_track_t &t : mov->tracks) {
            while (t.sample_offset < t.sample_count && t.samples[t.sample_offset].offset == written) {
                mov_sample_t &s = t.samples[t.sample_offset++];
                isom_write(mov, s.data ? s.data.get() + writer->headroom : nullptr, s.bytes);
                // The largest buffer seen is kept for the next sample.
                if (s.data && !writer->spare_taken && s.capacity > writer->spare_capacity) {
                    writer->spare = std::move(s.data);
                    writer->spare_capacity = s.capacity;
                }
                s.data.reset();
                written += s.bytes;
                progress = true;
            }
        }
    }

    for (mov_track_t &t : mov->tracks) {
        for (size_t i = 0; i < t.sample_count; i++)
            t.samples[i].data.reset();
        t.sample_count = 0;
    }
    mov->mdat_size = 0;
}

int report(mov_t *mov) {
    int r = mov->error;
    mov->error = 0;
    return r;
}

template <typename Fill>
int add_track(frag_writer_t *writer, uint8_t object, Fill fill) {
    if (writer == nullptr)
        return -1;
    mov_t *mov = &writer->mov;
    if (isom_object_to_tag(object) == 0)
        return -1;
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
        return FRAG_WRITER_ENOMEM;
    }
    mov->mvhd.next_track_ID++;
    return static_cast<int>(mov->tracks.size() - 1);
}

}  // namespace

frag_writer_t *frag_writer_create(const isom_io *io, void *param, int flags) {
    if (io == nullptr || io->write == nullptr || io->seek == nullptr || io->tell == nullptr)
        return nullptr;
    frag_writer_t *writer = new (std::nothrow) frag_writer_t();
    if (writer == nullptr)
        return nullptr;
    mov_t *mov = &writer->mov;
    mov->io = *io;
    mov->param = param;
    mov->flags = flags;
    mov->mvhd.timescale = MOV_TIMESCALE;
    mov->mvhd.duration = 0;
    mov->mvhd.creation_time = static_cast<uint64_t>(time(nullptr)) + MOV_SECONDS_1904;
    mov->mvhd.modification_time = mov->mvhd.creation_time;
    mov->mvhd.next_track_ID = 1;

    static const uint32_t segment_brands[] = {ISOM_TAG('i', 's', 'o', 'm'), ISOM_TAG('m', 'p', '4', '2'),
                                              ISOM_TAG('m', 's', 'd', 'h'), ISOM_TAG('m', 's', 'i', 'x'),
                                              ISOM_TAG('i', 's', 'o', '5'), ISOM_TAG('i', 's', 'o', '6')};
    static const uint32_t file_brands[] = {ISOM_TAG('i', 's', 'o', 'm'), ISOM_TAG('m', 'p', '4', '2'),
                                           ISOM_TAG('a', 'v', 'c', '1'), ISOM_TAG('d', 'a', 's', 'h')};
    bool segment = (flags & MOV_FLAG_SEGMENT) != 0;
    const uint32_t *brands = segment ? segment_brands : file_brands;
    int count = segment ? 6 : 4;
    mov->ftyp.major_brand = segment ? ISOM_TAG('m', 's', 'd', 'h') : ISOM_TAG('i', 's', 'o', 'm');
    mov->ftyp.minor_version = segment ? 0 : 1;
    memcpy(mov->ftyp.compatible_brands, brands, sizeof(uint32_t) * static_cast<size_t>(count));
    mov->ftyp.brands_count = count;
    return writer;
}

void frag_writer_destroy(frag_writer_t *writer) {
    delete writer;
}

int frag_writer_add_video(frag_writer_t *writer, uint8_t object, int width, int height, const void *extra,
                          size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_video(mov, t, object, width, height, extra, bytes);
    });
}

int frag_writer_add_audio(frag_writer_t *writer, uint8_t object, int channels, int bits_per_sample,
                          int sample_rate, const void *extra, size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_audio(mov, t, object, channels, bits_per_sample, sample_rate, extra, bytes);
    });
}

int frag_writer_add_subtitle(frag_writer_t *writer, uint8_t object, const void *extra, size_t bytes) {
    return add_track(writer, object, [&](mov_t *mov, mov_track_t *t) {
        return isom_add_subtitle(mov, t, object, extra, bytes);
    });
}

uint8_t *frag_writer_sample_buffer(frag_writer_t *writer, size_t bytes) {
    if (writer == nullptr)
        return nullptr;
    if (writer->spare_capacity < bytes || !writer->spare) {
        // Room to grow: frame sizes wander, and each new buffer is kept.
        const size_t capacity = bytes + bytes / 4 + 4096;
        writer->spare.reset(new (std::nothrow) uint8_t[writer->headroom + capacity]);
        writer->spare_capacity = writer->spare ? capacity : 0;
        if (!writer->spare) {
            writer->spare_taken = false;
            return nullptr;
        }
    }
    writer->spare_taken = true;
    writer->handed_out = true;
    return writer->spare.get() + writer->headroom;
}

int frag_writer_set_headroom(frag_writer_t *writer, size_t bytes) {
    if (writer == nullptr || writer->handed_out)
        return FRAG_WRITER_EINVAL;
    writer->headroom = bytes;
    return 0;
}

int frag_writer_commit(frag_writer_t *writer, int track, size_t bytes, int64_t pts, int64_t dts, int flags) {
    if (writer == nullptr)
        return FRAG_WRITER_EINVAL;
    mov_t *mov = &writer->mov;
    if (track < 0 || static_cast<size_t>(track) >= mov->tracks.size())
        return FRAG_WRITER_ENOENT;
    if (bytes > 0 && (!writer->spare_taken || bytes > writer->spare_capacity))
        return FRAG_WRITER_EINVAL;
    mov_track_t *t = &mov->tracks[static_cast<size_t>(track)];
    // The sample's buffer leaves the spare slot before the pending fragment
    // goes out and puts its own buffer there.
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    if (bytes > 0) {
        data = std::move(writer->spare);
        capacity = writer->spare_capacity;
        writer->spare_capacity = 0;
    }
    writer->spare_taken = false;
    const int64_t given = dts * static_cast<int64_t>(t->mdhd.timescale) / 1000;
    int64_t sdts = given;
    // Decode times must rise; a frame stamped in the same millisecond as the
    // one before it (or earlier) follows it by one tick.
    if (t->last_dts != MOV_DTS_UNSET && sdts <= t->last_dts)
        sdts = t->last_dts + 1;
    if (t->handler_type == kVide) {
        // The new sample's time gives the pending one its duration: players
        // that schedule frames by duration (Media Source) show nothing for 0.
        t->next_dts = sdts;
        frag_write_fragment(writer, static_cast<size_t>(track));
        t->next_dts = MOV_DTS_UNSET;
    }

    if (isom_track_reserve_sample(t) != 0)
        return FRAG_WRITER_ENOMEM;
    mov_sample_t &s = t->samples[t->sample_count];
    s.flags = flags;
    s.pts = pts * static_cast<int64_t>(t->mdhd.timescale) / 1000 + (sdts - given);
    s.dts = sdts;
    t->last_dts = sdts;
    s.offset = mov->mdat_size;
    s.bytes = static_cast<uint32_t>(bytes);
    s.sample_description_index = 1;
    s.data = std::move(data);
    s.capacity = capacity;
    if (t->start_dts == MOV_DTS_UNSET)
        t->start_dts = s.dts;
    mov->mdat_size += bytes;
    t->sample_count++;
    return 0;
}

int frag_writer_write(frag_writer_t *writer, int track, const void *data, size_t bytes, int64_t pts,
                      int64_t dts, int flags) {
    if (writer == nullptr)
        return FRAG_WRITER_EINVAL;
    if (track < 0 || static_cast<size_t>(track) >= writer->mov.tracks.size())
        return FRAG_WRITER_ENOENT;
    if (bytes > 0 && data == nullptr)
        return FRAG_WRITER_EINVAL;
    if (bytes > 0) {
        uint8_t *buffer = frag_writer_sample_buffer(writer, bytes);
        if (buffer == nullptr)
            return FRAG_WRITER_ENOMEM;
        memcpy(buffer, data, bytes);
    }
    return frag_writer_commit(writer, track, bytes, pts, dts, flags);
}

int frag_writer_save_segment(frag_writer_t *writer) {
    if (writer == nullptr)
        return -1;
    mov_t *mov = &writer->mov;
    frag_write_fragment(writer, 0);
    mov->has_moov = 0;
    if (!(mov->flags & MOV_FLAG_SEGMENT))
        isom_write_mfra(mov);
    for (mov_track_t &t : mov->tracks)
        t.frag_count = 0;
    return report(mov);
}

int frag_writer_init_segment(frag_writer_t *writer) {
    if (writer == nullptr)
        return -1;
    mov_t *mov = &writer->mov;
    isom_buffer_begin(mov);
    isom_write_ftyp(mov);
    frag_write_moov(mov);
    isom_buffer_end(mov);
    mov->has_moov = 1;
    return report(mov);
}
