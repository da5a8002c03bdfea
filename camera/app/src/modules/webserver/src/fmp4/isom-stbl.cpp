// Sample table: stbl and its time, sync, chunk, size and offset tables, built
// from the track's queued samples just before they are written. The builders
// keep run j in the scratch fields of samples[j] (count in samples_per_chunk,
// value in first_chunk); the chunk builder marks each chunk's first sample.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

// Extends the last run when it has the same value, else starts a new one.
static void add_run(mov_track_t *track, size_t *runs, uint32_t value) {
    // Run j overwrites scratch fields of samples[j]. Each sample adds at most one run, so the
    // write never lands beyond the sample being read, and dts and pts stay untouched.
    if (*runs > 0 && track->samples[*runs - 1].first_chunk == value) {
        track->samples[*runs - 1].samples_per_chunk++;
        return;
    }
    track->samples[*runs].first_chunk = value;
    track->samples[*runs].samples_per_chunk = 1;
    (*runs)++;
}

// Patches the entry count of a table box whose entries are now written.
static void patch_count(mov_t *mov, uint64_t offset, uint32_t count) {
    uint64_t end = isom_tell(mov);
    // The count sits 12 bytes into the box, behind size, tag and version with flags. Seeking back
    // to the end lets the next box append instead of overwriting entries.
    isom_seek(mov, offset + 12);
    isom_wb32(mov, count);
    isom_seek(mov, end);
}

// The last sample has no successor and gets delta 1, as does a sample whose successor's dts is
// equal or lower. With dts 0, 40, 80, 80 the deltas are 40, 40, 1, 1, giving the runs (2, 40) and
// (2, 1).
size_t isom_build_stts(mov_track_t *track) {
    size_t runs = 0;
    for (size_t i = 0; i < track->sample_count; i++) {
        int64_t delta = 1;
        if (i + 1 < track->sample_count && track->samples[i + 1].dts > track->samples[i].dts) {
            delta = track->samples[i + 1].dts - track->samples[i].dts;
        }
        add_run(track, &runs, static_cast<uint32_t>(delta));
    }
    return runs;
}

size_t isom_build_ctts(mov_track_t *track) {
    size_t runs = 0;
    for (size_t i = 0; i < track->sample_count; i++) {
        // A pts below dts wraps in the cast but keeps its signed bit pattern: -40 is stored as
        // 0xFFFFFFD8.
        add_run(track, &runs, static_cast<uint32_t>(track->samples[i].pts - track->samples[i].dts));
    }
    return runs;
}

// Samples that lie back to back and share a description form one chunk. Its first sample holds the
// 1-based chunk number and the sample count; the others get zeros, by which the stsc and stco
// writers skip them. Samples at 100 (50 bytes), 150 (30 bytes) and 300 make chunk 1 with two
// samples and chunk 2 with one.
size_t isom_build_stco(mov_track_t *track) {
    size_t chunks = 0;
    mov_sample_t *head = nullptr;
    for (size_t i = 0; i < track->sample_count; i++) {
        mov_sample_t &s = track->samples[i];
        const mov_sample_t *prev = i > 0 ? &track->samples[i - 1] : nullptr;
        bool joins = head != nullptr && prev->offset + prev->bytes == s.offset &&
                     prev->sample_description_index == s.sample_description_index;
        if (joins) {
            head->samples_per_chunk++;
            s.samples_per_chunk = 0;
            s.first_chunk = 0;
        } else {
            head = &s;
            s.first_chunk = static_cast<uint32_t>(++chunks);
            s.samples_per_chunk = 1;
        }
    }
    return chunks;
}

// Writes (count, value) pairs of the runs built above.
static size_t write_runs(mov_t *mov, uint32_t type, uint8_t version, size_t count) {
    // The matching builder must be the last one run, and count must be its result. Three runs take
    // 16 + 24 = 40 bytes.
    size_t size = 16 + 8 * count;
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, type);
    isom_wfullbox(mov, version, 0);
    isom_wb32(mov, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; i++) {
        isom_wb32(mov, mov->track->samples[i].samples_per_chunk);
        isom_wb32(mov, mov->track->samples[i].first_chunk);
    }
    return size;
}

size_t isom_write_stts(mov_t *mov, size_t count) {
    return write_runs(mov, ISOM_TAG('s', 't', 't', 's'), 0, count);
}

// Version 1: composition offsets are signed.
size_t isom_write_ctts(mov_t *mov, size_t count) {
    return write_runs(mov, ISOM_TAG('c', 't', 't', 's'), 1, count);
}

size_t isom_write_stss(mov_t *mov) {
    const mov_track_t *track = mov->track;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('s', 't', 's', 's'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, 0);  // count, patched below
    uint32_t keys = 0;
    for (size_t i = 0; i < track->sample_count; i++) {
        if (track->samples[i].flags & MOV_SAMPLE_KEY) {
            // Sample numbers in the table start at 1, so index 0 is written as 1.
            isom_wb32(mov, static_cast<uint32_t>(i + 1));
            keys++;
        }
    }
    patch_count(mov, offset, keys);
    return isom_write_size(mov, offset, 16 + 4 * static_cast<size_t>(keys));
}

size_t isom_write_stsc(mov_t *mov) {
    const mov_track_t *track = mov->track;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('s', 't', 's', 'c'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, 0);  // count, patched below
    uint32_t runs = 0;
    const mov_sample_t *last = nullptr;
    for (size_t i = 0; i < track->sample_count; i++) {
        const mov_sample_t &s = track->samples[i];
        if (s.first_chunk == 0)
            continue;  // inside a chunk
        // An entry holds for the following chunks until the next entry, so a chunk like the last
        // one written needs none. Chunks of 2, 2 and 1 samples with one description yield entries
        // for chunks 1 and 3.
        if (last != nullptr && last->samples_per_chunk == s.samples_per_chunk &&
            last->sample_description_index == s.sample_description_index) {
            continue;
        }
        isom_wb32(mov, s.first_chunk);
        isom_wb32(mov, s.samples_per_chunk);
        isom_wb32(mov, s.sample_description_index);
        last = &s;
        runs++;
    }
    patch_count(mov, offset, runs);
    return isom_write_size(mov, offset, 16 + 12 * static_cast<size_t>(runs));
}

size_t isom_write_stsz(mov_t *mov) {
    const mov_track_t *track = mov->track;
    bool common = true;
    // With no sample or just one, the loop does not run and the box stays at 20 bytes without a
    // table.
    for (size_t i = 1; i < track->sample_count && common; i++) {
        common = track->samples[i].bytes == track->samples[0].bytes;
    }
    size_t size = common ? 20 : 20 + 4 * track->sample_count;
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, ISOM_TAG('s', 't', 's', 'z'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, common ? (track->sample_count > 0 ? track->samples[0].bytes : 0) : 0);
    isom_wb32(mov, static_cast<uint32_t>(track->sample_count));
    if (!common) {
        for (size_t i = 0; i < track->sample_count; i++)
            isom_wb32(mov, track->samples[i].bytes);
    }
    return size;
}

size_t isom_write_stco(mov_t *mov, size_t count) {
    const mov_track_t *track = mov->track;
    // The last sample's offset alone picks the width for the whole table, so offsets must rise
    // with the sample index.
    bool wide = track->sample_count > 0 && track->samples[track->sample_count - 1].offset > UINT32_MAX;
    size_t size = 16 + (wide ? 8 : 4) * count;
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, wide ? ISOM_TAG('c', 'o', '6', '4') : ISOM_TAG('s', 't', 'c', 'o'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, static_cast<uint32_t>(count));
    for (size_t i = 0; i < track->sample_count; i++) {
        const mov_sample_t &s = track->samples[i];
        if (s.first_chunk == 0)
            continue;
        if (wide) {
            isom_wb64(mov, s.offset);
        } else {
            isom_wb32(mov, static_cast<uint32_t>(s.offset));
        }
    }
    return size;
}

size_t isom_write_stbl(mov_t *mov) {
    mov_track_t *track = mov->track;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('s', 't', 'b', 'l'));
    size_t size = 8;
    size += isom_write_stsd(mov);
    // The stts, ctts and chunk builders share the scratch fields, so each result has to be written
    // before the next builder runs.
    size += isom_write_stts(mov, isom_build_stts(track));
    // Without stss, readers take every sample as a sync sample; that is the case for tracks with
    // no picture size.
    if (track->tkhd.width != 0 && track->tkhd.height != 0)
        size += isom_write_stss(mov);
    if (track->sample_count > 0) {
        size_t runs = isom_build_ctts(track);
        // A single run of value 0 means pts equals dts throughout, which leaving the box out
        // already says.
        if (runs > 1 || (runs == 1 && track->samples[0].first_chunk != 0))
            size += isom_write_ctts(mov, runs);
    }
    // Must precede both stsc and stco, which find the chunks through first_chunk.
    size_t chunks = isom_build_stco(track);
    size += isom_write_stsc(mov);
    size += isom_write_stsz(mov);
    size += isom_write_stco(mov, chunks);
    return isom_write_size(mov, offset, size);
}
