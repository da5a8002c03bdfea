// Segment index: one reference to the fragment that follows, whose size the
// fragment writer patches in once the fragment is written.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

size_t isom_write_sidx(mov_t *mov, uint64_t first_offset) {
    const mov_track_t *track = mov->track;
    if (track->sample_count == 0)
        return 0;
    const mov_sample_t &first = track->samples[0];
    const mov_sample_t &last = track->samples[track->sample_count - 1];
    isom_wb32(mov, 52);
    isom_wtag(mov, ISOM_TAG('s', 'i', 'd', 'x'));
    isom_wfullbox(mov, 1, 0);
    isom_wb32(mov, track->tkhd.track_ID);  // reference ID
    isom_wb32(mov, track->mdhd.timescale);
    // On the timeline of the fragments' decode times, which start at the
    // track's first sample.
    isom_wb64(mov, static_cast<uint64_t>(first.pts - track->start_dts));  // earliest presentation time
    isom_wb64(mov, first_offset);
    isom_wb16(mov, 0);  // reserved
    isom_wb16(mov, 1);  // reference count
    isom_wb32(mov, 0);  // reference type 0 and referenced size, patched
    isom_wb32(mov, static_cast<uint32_t>(last.dts - first.dts +
                                         isom_sample_duration(track, track->sample_count - 1)));  // subsegment duration
    isom_wb32(mov, 0x81000000);                                   // starts with SAP, type 1
    return 52;
}
