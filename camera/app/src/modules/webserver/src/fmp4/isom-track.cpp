// Track records: object types and their sample-entry tags, filling a new
// track, and the growth of the sample and fragment arrays.
#include "fmp4/isom-object.h"
#include "fmp4/isom-track.h"

#include <cerrno>
#include <new>

namespace {

// Builds the track records that the box writers later serialise, and maps object types to
// sample-entry tags in both directions through one table. The video, audio and subtitle functions
// first run the shared add_track, which refuses an object without a tag, and then set what is
// special to their kind in the track's single sample entry. Samples and fragments sit in arrays
// whose size is the capacity, while a separate count marks the used part, so room is made before a
// slot is filled.
struct ObjectTag {
    uint8_t object;
    uint32_t tag;
};

// First match wins when writing; reading accepts every listed tag.
const ObjectTag kObjectTags[] = {
    {ISOM_OBJECT_H264, ISOM_TAG('a', 'v', 'c', '1')},  {ISOM_OBJECT_H264, ISOM_TAG('a', 'v', 'c', '2')},
    {ISOM_OBJECT_H264, ISOM_TAG('a', 'v', 'c', '3')},  {ISOM_OBJECT_H264, ISOM_TAG('a', 'v', 'c', '4')},
    {ISOM_OBJECT_HEVC, ISOM_TAG('h', 'v', 'c', '1')},  {ISOM_OBJECT_HEVC, ISOM_TAG('h', 'e', 'v', '1')},
    {ISOM_OBJECT_MP4V, ISOM_TAG('m', 'p', '4', 'v')},  {ISOM_OBJECT_AAC, ISOM_TAG('m', 'p', '4', 'a')},
    {ISOM_OBJECT_G711A, ISOM_TAG('a', 'l', 'a', 'w')}, {ISOM_OBJECT_G711U, ISOM_TAG('u', 'l', 'a', 'w')},
    {ISOM_OBJECT_TEXT, ISOM_TAG('t', 'x', '3', 'g')},  {ISOM_OBJECT_TEXT, ISOM_TAG('t', 'e', 't', 't')},
    {ISOM_OBJECT_TEXT, ISOM_TAG('c', '6', '0', '8')},
};

// The parts every handler shares: IDs and times from the movie, one sample
// description holding a copy of the configuration bytes.
int add_track(mov_t *mov, mov_track_t *track, uint8_t object, uint32_t handler, const char *name,
              const void *extra, size_t bytes) {
    track->tag = isom_object_to_tag(object);
    // The tag is checked before the other fields are touched, so an unlisted object leaves the
    // rest of the track as it was.
    if (track->tag == 0)
        return -1;
    track->handler_type = handler;
    track->handler_descr = name;
    track->tkhd.flags = MOV_TKHD_FLAG_ENABLED | MOV_TKHD_FLAG_IN_MOVIE;
    track->tkhd.version = 0;
    // The ID is only read here. The writer's add_track raises next_track_ID after the fill has
    // succeeded, so a failed add uses up no ID.
    track->tkhd.track_ID = mov->mvhd.next_track_ID;
    track->tkhd.creation_time = mov->mvhd.creation_time;
    track->tkhd.modification_time = mov->mvhd.modification_time;
    track->tkhd.duration = 0;
    track->mdhd.timescale = MOV_TIMESCALE;
    track->mdhd.duration = 0;
    track->mdhd.creation_time = mov->mvhd.creation_time;
    track->mdhd.modification_time = mov->mvhd.modification_time;
    track->mdhd.language[0] = 'u';
    track->mdhd.language[1] = 'n';
    track->mdhd.language[2] = 'd';
    track->mdhd.language[3] = 0;
    track->start_dts = MOV_DTS_UNSET;
    track->next_dts = MOV_DTS_UNSET;
    track->last_dts = MOV_DTS_UNSET;
    track->stsd.entries.resize(1);
    track->stsd.entry_count = 1;
    // This points into entries, so it is taken after the resize; growing entries later may move
    // the element and leave the pointer stale.
    track->stsd.current = &track->stsd.entries[0];
    mov_sample_entry_t *e = track->stsd.current;
    e->data_reference_index = 1;
    e->object_type_indication = object;
    if (bytes > 0 && extra != nullptr) {
        const uint8_t *p = static_cast<const uint8_t *>(extra);
        // The bytes are copied, so the caller keeps its own buffer. This and the resize above can
        // throw std::bad_alloc, which the writer's add_track catches before dropping the
        // half-filled track.
        e->data.assign(p, p + bytes);
    }
    return 0;
}

}  // namespace

uint32_t isom_object_to_tag(uint8_t object) {
    // Table order decides the result: H264 has four rows but yields avc1. The 0 for an unlisted
    // object is what callers test as "not supported".
    for (const ObjectTag &t : kObjectTags) {
        if (t.object == object)
            return t.tag;
    }
    return 0;
}

uint8_t isom_tag_to_object(uint32_t tag) {
    // Several tags share one object, so a round trip can change the tag: hev1 reads as HEVC, which
    // writes as hvc1.
    for (const ObjectTag &t : kObjectTags) {
        if (t.tag == tag)
            return t.object;
    }
    return 0;
}

int isom_add_video(mov_t *mov, mov_track_t *track, uint8_t object, int width, int height, const void *extra,
                   size_t bytes) {
    if (add_track(mov, track, object, ISOM_TAG('v', 'i', 'd', 'e'), "VideoHandler", extra, bytes) != 0)
        return -1;
    track->tkhd.volume = 0;
    // Track sizes are 16.16 fixed point, so 1920 becomes 0x07800000; the sample entry below holds
    // whole pixels.
    track->tkhd.width = static_cast<uint32_t>(width) << 16;
    track->tkhd.height = static_cast<uint32_t>(height) << 16;
    mov_sample_entry_t *e = track->stsd.current;
    e->stream_type = ISOM_STREAM_VISUAL;
    e->width = static_cast<uint16_t>(width);
    e->height = static_cast<uint16_t>(height);
    // 72 dpi in 16.16 form, as 0x48 is 72.
    e->horizresolution = 0x00480000;
    e->vertresolution = 0x00480000;
    e->depth = 0x0018;
    e->frame_count = 1;
    return 0;
}

int isom_add_audio(mov_t *mov, mov_track_t *track, uint8_t object, int channels, int bits_per_sample,
                   int sample_rate, const void *extra, size_t bytes) {
    if (add_track(mov, track, object, ISOM_TAG('s', 'o', 'u', 'n'), "SoundHandler", extra, bytes) != 0)
        return -1;
    // Full volume in 8.8 fixed point; video tracks carry 0.
    track->tkhd.volume = 0x0100;
    mov_sample_entry_t *e = track->stsd.current;
    e->stream_type = ISOM_STREAM_AUDIO;
    e->channelcount = static_cast<uint16_t>(channels);
    e->samplesize = static_cast<uint16_t>(bits_per_sample);
    // The 16.16 field cannot hold high rates; such entries carry 0.
    e->samplerate = sample_rate >= 56636 ? 0 : static_cast<uint32_t>(sample_rate) << 16;
    return 0;
}

int isom_add_subtitle(mov_t *mov, mov_track_t *track, uint8_t object, const void *extra, size_t bytes) {
    return add_track(mov, track, object, ISOM_TAG('s', 'u', 'b', 't'), "SubtitleHandler", extra, bytes);
}

int isom_track_reserve_sample(mov_track_t *track) {
    // Slots from sample_count up to size() are spare. Growth may move the array, so
    // isom_writer_put takes its sample reference only after this call.
    if (track->sample_count < track->samples.size())
        return 0;
    try {
        track->samples.resize(track->samples.size() + MOV_SAMPLE_GROW);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    return 0;
}

int isom_track_add_fragment(mov_track_t *track, int64_t time, uint64_t moof_offset) {
    // Grows only when every slot is used. If memory runs out, frag_count and the stored fragments
    // stay unchanged.
    if (track->frag_count == track->frags.size()) {
        try {
            track->frags.resize(track->frags.size() + MOV_FRAGMENT_GROW);
        } catch (const std::bad_alloc &) {
            return -ENOMEM;
        }
    }
    track->frags[track->frag_count++] = mov_fragment_t{time, moof_offset};
    return 0;
}
