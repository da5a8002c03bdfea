// Movie-fragment boxes: mvex and trex in the movie, then per fragment mfhd and
// one traf per track holding tfhd, tfdt and a trun per contiguous run.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

// Puts out the fragment boxes through the big-endian helpers; each writer returns the bytes it
// wrote, so that its parent can add them into its own size. The per-track writers work on
// mov->track, which isom_write_each_track sets for trex and which must be set before
// isom_write_traf is called. Boxes of known length write their size first, while mvex, tfhd and
// traf start with a zero size that isom_write_size patches after the children. Tfhd and trun both
// read track->tfhd, so it must be filled before traf is written and stay unchanged until the last
// trun is out.
size_t isom_write_trex(mov_t *mov) {
    isom_wb32(mov, 32);
    isom_wtag(mov, ISOM_TAG('t', 'r', 'e', 'x'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, mov->track->tkhd.track_ID);
    isom_wb32(mov, 1);  // default sample description index
    isom_wb32(mov, 0);  // default duration
    isom_wb32(mov, 0);  // default size
    isom_wb32(mov, 0);  // default flags
    return 32;
}

size_t isom_write_mvex(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'v', 'e', 'x'));
    // The 8 is mvex's own header; two tracks give 8 + 2 * 32 = 72.
    size_t size = 8 + isom_write_each_track(mov, isom_write_trex);
    return isom_write_size(mov, offset, size);
}

// The caller supplies the fragment number. The 16 bytes are the header (8), version and flags (4)
// and the number (4).
size_t isom_write_mfhd(mov_t *mov, uint32_t fragment) {
    isom_wb32(mov, 16);
    isom_wtag(mov, ISOM_TAG('m', 'f', 'h', 'd'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, fragment);
    return 16;
}

size_t isom_write_tfhd(mov_t *mov) {
    const mov_tfhd_t &tfhd = mov->track->tfhd;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('t', 'f', 'h', 'd'));
    // Header, version with flags, and track ID. Each optional field below adds its own width, so a
    // tfhd with just a default duration and a default size ends at 16 + 4 + 4 = 24.
    size_t size = 16;
    isom_wfullbox(mov, 0, tfhd.flags);
    isom_wb32(mov, mov->track->tkhd.track_ID);
    // The optional fields carry no tag of their own: a reader finds them by the flag bits and by
    // this fixed order, so the blocks must not be swapped.
    if (tfhd.flags & MOV_TFHD_FLAG_BASE_DATA_OFFSET) {
        isom_wb64(mov, tfhd.base_data_offset);
        size += 8;
    }
    if (tfhd.flags & MOV_TFHD_FLAG_SAMPLE_DESCRIPTION_INDEX) {
        isom_wb32(mov, tfhd.sample_description_index);
        size += 4;
    }
    if (tfhd.flags & MOV_TFHD_FLAG_DEFAULT_DURATION) {
        isom_wb32(mov, tfhd.default_sample_duration);
        size += 4;
    }
    if (tfhd.flags & MOV_TFHD_FLAG_DEFAULT_SIZE) {
        isom_wb32(mov, tfhd.default_sample_size);
        size += 4;
    }
    if (tfhd.flags & MOV_TFHD_FLAG_DEFAULT_FLAGS) {
        isom_wb32(mov, tfhd.default_sample_flags);
        size += 4;
    }
    return isom_write_size(mov, offset, size);
}

size_t isom_write_tfdt(mov_t *mov) {
    const mov_track_t *track = mov->track;
    // A track without samples gets no tfdt; the returned 0 leaves the size of the traf right.
    if (track->sample_count == 0)
        return 0;
    // Times in the fragments count from start_dts, so a track that started at 90000 writes 0 for
    // the sample at 90000.
    int64_t t = track->samples[0].dts - track->start_dts;
    // Up to 0x7FFFFFFF the time goes out as version 0 in 32 bits. From 0x80000000 on, or when
    // negative, the box becomes version 1 and four bytes longer.
    bool wide = t < 0 || t > 0x7FFFFFFF;
    isom_wb32(mov, wide ? 20 : 16);
    isom_wtag(mov, ISOM_TAG('t', 'f', 'd', 't'));
    isom_wfullbox(mov, wide ? 1 : 0, 0);
    if (wide) {
        isom_wb64(mov, static_cast<uint64_t>(t));
    } else {
        isom_wb32(mov, static_cast<uint32_t>(t));
    }
    return wide ? 20 : 16;
}

// The duration is the gap to the next decode time. The last sample takes next_dts if that is set
// and later, else it repeats the gap before it: with times 0, 3000, 6000 and no next_dts the last
// one gets 3000. A lone sample without next_dts gets 0.
int64_t isom_sample_duration(const mov_track_t *track, size_t i) {
    if (i + 1 < track->sample_count)
        return track->samples[i + 1].dts - track->samples[i].dts;
    if (track->next_dts != MOV_DTS_UNSET && track->next_dts > track->samples[i].dts)
        return track->next_dts - track->samples[i].dts;
    if (i > 0)
        return track->samples[i].dts - track->samples[i - 1].dts;
    return 0;
}

// Works in two passes over the run: the first finds which fields differ from the tfhd defaults,
// which settles the flags and the size, and the second writes them. An empty run or one reaching
// past sample_count writes nothing and returns 0.
size_t isom_write_trun(mov_t *mov, size_t from, size_t count, uint32_t moof_data_offset) {
    const mov_track_t *track = mov->track;
    if (count == 0 || from + count > track->sample_count)
        return 0;
    uint32_t flags = MOV_TRUN_FLAG_DATA_OFFSET;
    if (track->samples[from].flags & MOV_SAMPLE_KEY)
        flags |= MOV_TRUN_FLAG_FIRST_SAMPLE_FLAGS;
    for (size_t i = from; i < from + count; i++) {
        const mov_sample_t &s = track->samples[i];
        // A field is present for all samples of a trun or for none, so one sample that differs
        // from the default makes the whole run carry it.
        if (isom_sample_duration(track, i) != static_cast<int64_t>(track->tfhd.default_sample_duration)) {
            flags |= MOV_TRUN_FLAG_SAMPLE_DURATION;
        }
        if (s.bytes != track->tfhd.default_sample_size)
            flags |= MOV_TRUN_FLAG_SAMPLE_SIZE;
        if (s.pts != s.dts)
            flags |= MOV_TRUN_FLAG_COMPOSITION_OFFSET;
    }
    size_t per_sample = 0;
    if (flags & MOV_TRUN_FLAG_SAMPLE_DURATION)
        per_sample += 4;
    if (flags & MOV_TRUN_FLAG_SAMPLE_SIZE)
        per_sample += 4;
    if (flags & MOV_TRUN_FLAG_COMPOSITION_OFFSET)
        per_sample += 4;
    // The 20 bytes are header, version with flags, sample count and data offset. Ten samples with
    // durations and sizes, the first one a key, take 20 + 4 + 8 * 10 = 104.
    size_t size = 20 + ((flags & MOV_TRUN_FLAG_FIRST_SAMPLE_FLAGS) ? 4 : 0) + per_sample * count;

    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, ISOM_TAG('t', 'r', 'u', 'n'));
    isom_wfullbox(mov, 1, flags);  // version 1: signed composition offsets
    isom_wb32(mov, static_cast<uint32_t>(count));
    // Sample offsets count from the start of the payload; moof_data_offset moves them to the base
    // that the data offset is measured from.
    isom_wb32(mov, static_cast<uint32_t>(moof_data_offset + track->samples[from].offset));
    if (flags & MOV_TRUN_FLAG_FIRST_SAMPLE_FLAGS)
        isom_wb32(mov, MOV_SAMPLE_FLAGS_SYNC);
    // The order duration, size, composition offset is fixed by the format and has to match what
    // per_sample counted.
    for (size_t i = from; i < from + count; i++) {
        const mov_sample_t &s = track->samples[i];
        if (flags & MOV_TRUN_FLAG_SAMPLE_DURATION)
            isom_wb32(mov, static_cast<uint32_t>(isom_sample_duration(track, i)));
        if (flags & MOV_TRUN_FLAG_SAMPLE_SIZE)
            isom_wb32(mov, s.bytes);
        if (flags & MOV_TRUN_FLAG_COMPOSITION_OFFSET)
            isom_wb32(mov, static_cast<uint32_t>(s.pts - s.dts));
    }
    return size;
}

// Tfhd goes first because it names the track and the defaults that the truns after it rely on.
size_t isom_write_traf(mov_t *mov, uint32_t moof_data_offset) {
    const mov_track_t *track = mov->track;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('t', 'r', 'a', 'f'));
    size_t size = 8;
    size += isom_write_tfhd(mov);
    size += isom_write_tfdt(mov);
    // One trun per run of samples that lie back to back in the payload.
    size_t from = 0;
    // The loop runs one past the last sample to close the final run, and the count test comes
    // first so that samples[i] is not read there. Samples of 100, 50 and 70 bytes at offsets 0,
    // 100 and 200 give two truns, since 100 + 50 is not 200. Without samples there is no trun.
    for (size_t i = 1; i <= track->sample_count; i++) {
        if (i == track->sample_count ||
            track->samples[i].offset != track->samples[i - 1].offset + track->samples[i - 1].bytes) {
            size += isom_write_trun(mov, from, i - from, moof_data_offset);
            from = i;
        }
    }
    return isom_write_size(mov, offset, size);
}
