// Edit list: an empty edit for a track that starts late, then the whole track.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

size_t isom_write_edts(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('e', 'd', 't', 's'));
    size_t size = 8;
    size += isom_write_elst(mov);
    return isom_write_size(mov, offset, size);
}

size_t isom_write_elst(mov_t *mov) {
    const mov_track_t *track = mov->track;
    int64_t delay = 0;
    int64_t media_time = 0;
    // A sample count of 0, as frag_write_moov sets while it writes a trak, leaves one edit
    // starting at media time 0.
    if (track->sample_count > 0) {
        const mov_sample_t &first = track->samples[0];
        if (track->mdhd.timescale != 0) {
            // Converts track ticks to movie ticks: 45000 at 90000 per second is 500 on a scale of
            // 1000.
            delay = first.pts * static_cast<int64_t>(mov->mvhd.timescale) / track->mdhd.timescale;
        }
        media_time = first.pts - first.dts > 0 ? first.pts - first.dts : 0;
    }
    uint64_t duration = track->tkhd.duration;
    // One version covers the whole box, so a single large value widens every entry.
    bool wide = static_cast<uint64_t>(delay) > UINT32_MAX || duration > UINT32_MAX || media_time > INT32_MAX;
    uint32_t entries = delay > 0 ? 2 : 1;
    // Sixteen bytes come before the entries; two narrow ones make 40 in all, two wide ones 56.
    size_t size = 16 + (wide ? 20 : 12) * entries;

    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, ISOM_TAG('e', 'l', 's', 't'));
    isom_wfullbox(mov, wide ? 1 : 0, 0);
    isom_wb32(mov, entries);
    auto edit = [&](uint64_t segment_duration, int64_t time) {
        if (wide) {
            isom_wb64(mov, segment_duration);
            isom_wb64(mov, static_cast<uint64_t>(time));
        } else {
            isom_wb32(mov, static_cast<uint32_t>(segment_duration));
            isom_wb32(mov, static_cast<uint32_t>(time));
        }
        isom_wb32(mov, 0x00010000);  // rate 1.0
    };
    // A media time of -1 marks the empty edit.
    if (delay > 0)
        edit(static_cast<uint64_t>(delay), -1);
    edit(duration, media_time);
    return size;
}
