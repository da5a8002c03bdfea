// Movie fragment random access: the moof offset of every fragment per track.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

size_t isom_write_tfra(mov_t *mov) {
    const mov_track_t *track = mov->track;
    size_t size = 24 + 19 * track->frag_count;
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, ISOM_TAG('t', 'f', 'r', 'a'));
    isom_wfullbox(mov, 1, 0);
    isom_wb32(mov, track->tkhd.track_ID);
    isom_wb32(mov, 0);  // traf, trun and sample numbers take one byte each
    isom_wb32(mov, static_cast<uint32_t>(track->frag_count));
    for (size_t i = 0; i < track->frag_count; i++) {
        isom_wb64(mov, static_cast<uint64_t>(track->frags[i].time));
        isom_wb64(mov, track->frags[i].offset);
        isom_w8(mov, 1);  // traf number
        isom_w8(mov, 1);  // trun number
        isom_w8(mov, 1);  // sample number
    }
    return size;
}

size_t isom_write_mfro(mov_t *mov, uint32_t mfra_size) {
    isom_wb32(mov, 16);
    isom_wtag(mov, ISOM_TAG('m', 'f', 'r', 'o'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, mfra_size);
    return 16;
}

size_t isom_write_mfra(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'f', 'r', 'a'));
    size_t size = 8 + isom_write_each_track(mov, isom_write_tfra);
    size += isom_write_mfro(mov, static_cast<uint32_t>(size + 16));
    return isom_write_size(mov, offset, size);
}
