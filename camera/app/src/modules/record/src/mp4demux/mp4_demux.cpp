// MP4 demuxer: per track a chunk index with run-length timing, one sample per
// read in decoding-time order. Every value from the file is bounds-checked
// against the tables it indexes; arithmetic on them is done in 64 bits or
// saturates.
#include "mp4_demux.h"

#include <cstdlib>
#include <cstring>

#include "../rec_mp4_log.h"
#include "mp4_box.h"
#include "mp4_demux_internal.h"
#include "mp4_muldiv.h"

// The function name is a fixed string, so a trace printed from OpenSmooth also reads "Open"; the
// file and line are those of the point of use.
#define TRACE() printf("gdb file %s, line %d: func %s --> \n", __FILE__, __LINE__, "Open")

namespace {

// Passes null through, so a BoxFindPath result can be wrapped directly and one null test covers
// both a missing box and a box without data. The cast is unchecked: T has to be the struct the
// parser stores for that box type.
template <typename T>
T *BoxData(BoxNode *b) {
    return b != nullptr ? static_cast<T *>(b->data) : nullptr;
}

// Converts between time units: callers pass the value, the target scale and the source scale. For
// example 3000 ticks at 1000 per second become microseconds with b = 1000000 and c = 1000, giving
// 3000000.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) { return Mp4MulDiv(a, b, c); }

// Times from the tables: 2^32 samples of a 2^32 delta overflow 64 bits.
uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Demux hands out timestamps one higher than computed, which keeps 0 free to mean "no timestamp".
// The largest value stays as it is instead of wrapping negative.
int64_t Plus1(int64_t v) { return v == INT64_MAX ? v : v + 1; }
int64_t ToSigned(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

// Zeroing the entry afterwards also resets the run counts, so nothing walks the freed arrays and a
// second call only frees null pointers.
void FreeChunk(ChunkIndexEntry *c) {
    free(c->p_dts_count);
    free(c->p_dts_delta);
    free(c->p_cts_count);
    free(c->p_cts_offset);
    memset(c, 0, sizeof(*c));
}

// Builds the chunk array from the offsets and the "stsc" runs. It has to run before
// TrackCreateSamplesIndex, which depends on i_chunk_count, i_sample_first and i_sample_count of
// the chunks. On failure the partly filled array stays with the track until TrackRelease.
int TrackCreateChunksIndex(DemuxContext *p, DemuxTrack *t) {
    BoxNode *co = BoxFindPath(t->p_stbl, "stco");
    if (co == nullptr)
        co = BoxFindPath(t->p_stbl, "co64");
    BoxNode *stsc = BoxFindPath(t->p_stbl, "stsc");
    // Either box type is read through the "co64" struct, so the parser has to store "stco" offsets
    // in that same layout.
    auto *cod = BoxData<MP4_Box_data_co64_t>(co);
    auto *scd = BoxData<MP4_Box_data_stsc_t>(stsc);
    if (cod == nullptr || scd == nullptr)
        return -1;
    t->i_chunk_count = cod->i_entry_count;
    // An empty table is not an error. The track is then left with a null chunks array, which is
    // why code that can meet such a track tests i_chunk_count before indexing.
    if (t->i_chunk_count == 0) {
        MP4_LOG_WARN("no chunk defined\n");
        return 0;
    }
    t->chunks = static_cast<ChunkIndexEntry *>(calloc(t->i_chunk_count, sizeof(ChunkIndexEntry)));
    if (t->chunks == nullptr) {
        // The count has to go back to 0 together with the null array, because the index checks
        // elsewhere rely on the count.
        t->i_chunk_count = 0;
        return -1;
    }
    for (uint32_t i = 0; i < t->i_chunk_count; i++)
        t->chunks[i].i_offset = cod->i_chunk_offset[i];
    // An "stsc" entry gives only its first chunk and runs up to the next entry, so the table is
    // walked backwards with end as the start of the entry after. With 6 chunks and entries
    // starting at chunks 1 and 4, the last entry fills indexes 3 to 5, end becomes 3, and the
    // first fills 0 to 2.
    uint64_t end = t->i_chunk_count;
    for (uint32_t e = scd->i_entry_count; e-- > 0;) {
        uint64_t first = scd->i_first_chunk[e];
        if (first == 0)
            first = 1;  // a chunk number of 0 covers from the first chunk
        for (uint64_t k = first - 1; k < end; k++) {
            // end can exceed the chunk count when a later entry starts past the table. With 6
            // chunks and a last entry starting at chunk 9, that entry fills nothing, end becomes
            // 8, and the entry before it stops here at index 6.
            if (k >= t->i_chunk_count) {
                MP4_LOG_WARN("corrupted chunk table\n");
                return -1;
            }
            t->chunks[k].i_sample_count = scd->i_samples_per_chunk[e];
            t->chunks[k].i_sample_description_index = scd->i_sample_description_index[e];
        }
        end = first - 1;  // an entry out of order makes the earlier ones overrun
    }
    // i_sample_first is the running sum of the counts: 3, 3 and 2 samples give 0, 3 and 6. The sum
    // is kept in 64 bits and only the stored value is clamped, so an oversized table cannot wrap
    // round to small sample numbers.
    uint64_t total = 0;
    for (uint32_t k = 0; k < t->i_chunk_count; k++) {
        t->chunks[k].i_sample_first = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
        total += t->chunks[k].i_sample_count;
    }
    // A minimum of 0 means not set yet. Only the track's first chunk is compared, and the lowest
    // value over the tracks remains.
    if (p->moovfragment.i_chunk_range_min_offset == 0 || t->chunks[0].i_offset < p->moovfragment.i_chunk_range_min_offset)
        p->moovfragment.i_chunk_range_min_offset = t->chunks[0].i_offset;
    return 0;
}

// Number of table runs the next `samples` samples span; -1 on overflow.
int64_t xTTS_CountEntries(uint32_t *pEntries, uint32_t index, uint32_t left, uint32_t samples,
                          const uint32_t *counts, uint32_t size) {
    uint32_t n = 0;
    while (samples > 0) {
        if (static_cast<uint64_t>(index) + n > UINT32_MAX)
            return -1;
        uint32_t i = index + n;
        // A table that covers fewer samples than the chunks is tolerated: the runs counted so far
        // are returned and the caller stores just those.
        if (i >= size) {
            MP4_LOG_ERR("invalid index counting total samples %u %u\n", i, size);
            break;
        }
        // left is what earlier chunks did not use of the run at index, so it applies to the first
        // run only. With counts 5 and 10, left 2 and 6 samples wanted, the first run gives 2 and
        // the second 4, so n is 2. A run of count 0 uses up no samples but still adds to n.
        uint32_t have = (n == 0 && left > 0) ? left : counts[i];
        samples -= have < samples ? have : samples;
        n++;
    }
    *pEntries = n;
    return 0;
}

// Clips the runs of an "stts" or "ctts" table to the chunks.
template <typename V>
int FillRuns(DemuxTrack *t, uint32_t size, const uint32_t *counts, const V *values, bool dts) {
    // index and left form a cursor that carries over from chunk to chunk. With one run of 10
    // samples of delta 100 and chunks of 4 samples, chunk 0 stores a run of 4 and starts at 0,
    // chunk 1 stores 4 and starts at 400, and chunk 2 starts at 800 with left at 2.
    uint32_t index = 0, left = size > 0 ? counts[0] : 0;
    uint64_t time = 0;
    for (uint32_t k = 0; k < t->i_chunk_count; k++) {
        ChunkIndexEntry *c = &t->chunks[k];
        // The start time has to be stored before this chunk's runs are added to time. A chunk
        // without samples gets the same start time as the chunk after it.
        if (dts)
            c->i_first_dts = time;
        uint32_t n = 0;
        if (xTTS_CountEntries(&n, index, left, c->i_sample_count, counts, size) < 0)
            return -1;
        // A chunk with no runs keeps null arrays and a count of 0. This avoids a zero-sized
        // calloc, whose null result would look like a lack of memory.
        uint32_t *cnt = n ? static_cast<uint32_t *>(calloc(n, sizeof(uint32_t))) : nullptr;
        V *val = n ? static_cast<V *>(calloc(n, sizeof(V))) : nullptr;
        if (n && (cnt == nullptr || val == nullptr)) {
            free(cnt);
            free(val);
            MP4_LOG_ERR("can't allocate memory for i_entry=%u\n", n);
            return -1;
        }
        uint32_t samples = c->i_sample_count;
        for (uint32_t r = 0; r < n && index < size; r++) {
            if (left == 0)
                left = counts[index];
            uint32_t take = left < samples ? left : samples;
            // Runs of count 0 are stored as well, because xTTS_CountEntries counted them when n
            // was worked out; skipping them here would leave the two walks out of step.
            cnt[r] = take;
            val[r] = values[index];
            samples -= take;
            left -= take;
            // The product of two 32-bit values fits in 64 bits, so only the addition has to
            // saturate.
            if (dts)
                time = SatAdd(time, static_cast<uint64_t>(take) * static_cast<uint32_t>(values[index]));
            if (left == 0) {
                index++;
                left = index < size ? counts[index] : 0;
            }
        }
        // The arrays now belong to the chunk and are released by FreeChunk. Both branches are
        // compiled for either V, hence the casts, and dts has to be true for the "stts" table and
        // false for the "ctts" one so that the stored type fits the field.
        if (dts) {
            c->i_dts_entries = n;
            c->p_dts_count = cnt;
            c->p_dts_delta = reinterpret_cast<uint32_t *>(val);
        } else {
            c->i_cts_entries = n;
            c->p_cts_count = cnt;
            c->p_cts_offset = reinterpret_cast<int32_t *>(val);
        }
    }
    return 0;
}

// Takes over the sample sizes, checks them against the chunks and spreads the timing runs over the
// chunks. Whatever was allocated before a failure stays in the track and is freed by TrackRelease.
int TrackCreateSamplesIndex(DemuxContext *p, DemuxTrack *t) {
    auto *stsz = BoxData<MP4_Box_data_stsz_t>(BoxFindPath(t->p_stbl, "stsz"));
    if (stsz == nullptr) {
        MP4_LOG_WARN("cannot find STSZ box\n");
        return -1;
    }
    t->i_sample_count = stsz->i_sample_count;
    t->i_sample_size = stsz->i_sample_size;
    // A nonzero i_sample_size means that the samples share one size and there is no table.
    // Otherwise the track gets its own copy of the table, freed in TrackRelease.
    if (t->i_sample_size == 0 && t->i_sample_count > 0) {
        if (stsz->pi_entry_size == nullptr)
            return -1;
        t->p_sample_size = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * t->i_sample_count));
        if (t->p_sample_size == nullptr)
            return -1;
        memcpy(t->p_sample_size, stsz->pi_entry_size, sizeof(uint32_t) * t->i_sample_count);
    }
    if (t->i_chunk_count > 0) {
        const ChunkIndexEntry *last = &t->chunks[t->i_chunk_count - 1];
        // The first-sample numbers are a running sum, so testing the end of the last chunk covers
        // the chunks before it. The loop below and TrackSamplePos index p_sample_size by these
        // numbers and depend on this test.
        if (static_cast<uint64_t>(last->i_sample_first) + last->i_sample_count > t->i_sample_count) {
            MP4_LOG_ERR("invalid samples table: stsz table is too small\n");
            return -1;
        }
        // Finds the byte just past the last chunk: its offset plus the sizes of its samples. This
        // extends the upper end of the moov fragment's chunk range, whose lower end was set in
        // TrackCreateChunksIndex.
        uint64_t end = last->i_offset;
        if (t->i_sample_size != 0)
            end += static_cast<uint64_t>(t->i_sample_size) * last->i_sample_count;
        else
            for (uint32_t i = 0; i < last->i_sample_count; i++)
                end += t->p_sample_size[last->i_sample_first + i];
        if (end > p->moovfragment.i_chunk_range_max_offset)
            p->moovfragment.i_chunk_range_max_offset = end;
    }
    auto *stts = BoxData<MP4_Box_data_stts_t>(BoxFindPath(t->p_stbl, "stts"));
    // The "stts" table is mandatory because seeking and track selection are built on decoding
    // times. The "ctts" table below is optional, and without it the chunks keep i_cts_entries at
    // 0.
    if (stts == nullptr) {
        MP4_LOG_WARN("cannot find STTS box\n");
        return -1;
    }
    MP4_LOG_INFO("STTS table of %u entries\n", stts->i_entry_count);
    if (FillRuns(t, stts->i_entry_count, stts->pi_sample_count, stts->pi_sample_delta, true) < 0)
        return -1;
    auto *ctts = BoxData<MP4_Box_data_ctts_t>(BoxFindPath(t->p_stbl, "ctts"));
    if (ctts != nullptr) {
        MP4_LOG_INFO("CTTS table of %u entries\n", ctts->i_entry_count);
        if (FillRuns(t, ctts->i_entry_count, ctts->pi_sample_count, ctts->pi_sample_offset, false) < 0)
            return -1;
    }
    return 0;
}

// Returns null for an empty list too, so a caller holding a non-null result may read entry 0
// without a further test.
MP4_Box_data_elst_t *EditList(const DemuxTrack *t) {
    auto *e = BoxData<MP4_Box_data_elst_t>(t->p_elst);
    return e != nullptr && e->i_entry_count > 0 ? e : nullptr;
}

// Gives the decoding time of the current sample in microseconds, on the presentation timeline
// after the edit list. It starts from the chunk's first time and adds the runs before the sample:
// with a start of 400, a run of 4 samples of delta 100 and the third sample of the chunk, the
// result is 600 ticks, or 600000 us at a timescale of 1000.
int64_t TrackSampleDts(DemuxContext *p, const DemuxTrack *t) {
    if (t->current_chunk >= t->i_chunk_count)
        return 0;
    const ChunkIndexEntry *c = &t->chunks[t->current_chunk];
    uint64_t n = t->i_sample >= c->i_sample_first ? t->i_sample - c->i_sample_first : 0;
    uint64_t udts = c->i_first_dts;
    for (uint32_t r = 0; r < c->i_dts_entries; r++) {
        // n is the number of samples still to be stepped over. If the stored runs cover fewer
        // samples than that, the time stays at the end of the last run.
        if (n > c->p_dts_count[r]) {
            udts = SatAdd(udts, static_cast<uint64_t>(c->p_dts_count[r]) * c->p_dts_delta[r]);
            n -= c->p_dts_count[r];
        } else {
            udts = SatAdd(udts, n * c->p_dts_delta[r]);
            break;
        }
    }
    int64_t dts = ToSigned(udts);
    // Moves media time onto the presentation timeline. With a track timescale of 90000, a media
    // time of 90000 and an edit starting at 2 seconds, a sample at 270000 becomes 270000 - 90000 +
    // 180000 = 360000, which is 4 seconds. TrackSeekTime does the reverse and has to use the same
    // condition on rate and media time.
    if (auto *e = EditList(t)) {
        uint32_t i = t->i_elst < e->i_entry_count ? t->i_elst : 0;
        if ((e->i_media_rate_integer[i] || e->i_media_rate_fraction[i]) && e->i_media_time[i] > 0)
            dts -= e->i_media_time[i];  // both non-negative: no overflow
        // i_elst_time counts in the movie timescale, while dts is still in the track's own, so it
        // has to be converted before the two are added.
        int64_t start = MulDiv(t->i_elst_time, t->i_timescale, p->i_timescale);
        dts = start > 0 && dts > INT64_MAX - start ? INT64_MAX : dts + start;
        // Samples that lie before the start of the edit would come out negative and are put at 0.
        // TrackSamplePts counts on this when it guards only against overflow upwards.
        if (dts < 0)
            dts = 0;
    }
    return MulDiv(dts, 1000000, t->i_timescale);
}

// Composition time, 0 when none.
int64_t TrackSamplePts(DemuxContext *p, const DemuxTrack *t) {
    const ChunkIndexEntry *c = &t->chunks[t->current_chunk];
    int64_t dts = TrackSampleDts(p, t);
    // Without composition offsets the presentation order of video is unknown, so 0 is returned for
    // "none"; other kinds of track present samples in decoding order and use the decoding time.
    if (c->i_cts_entries == 0 || c->p_cts_count == nullptr)
        return t->fmt.i_cat == ES_CAT_VIDEO ? 0 : dts;
    uint64_t n = t->i_sample - c->i_sample_first;
    for (uint32_t r = 0; r < c->i_cts_entries; r++) {
        if (n < c->p_cts_count[r]) {
            int64_t off = MulDiv(c->p_cts_offset[r], 1000000, t->i_timescale);
            // An offset that converts to exactly -1 is treated as no composition time.
            if (off == -1)
                return 0;
            return off > 0 && dts > INT64_MAX - off ? INT64_MAX : dts + off;  // dts is never negative
        }
        n -= c->p_cts_count[r];
    }
    // The sample lies past the stored offset runs, so it counts as having offset 0.
    return dts;
}

// Adds the sizes of the samples that precede the current one in its chunk to the chunk's file
// offset. The current chunk has to be valid and must not start after i_sample.
uint64_t TrackSamplePos(const DemuxTrack *t) {
    const ChunkIndexEntry *c = &t->chunks[t->current_chunk];
    uint64_t pos = c->i_offset;
    uint64_t n = t->i_sample - c->i_sample_first;
    if (t->i_sample_size != 0) {
        // For this kind of audio entry, samples are stored in packets, so the distance is counted
        // in whole packets. With 64 samples per packet, 34 bytes per frame and n = 128, the
        // position moves on by 2 * 34 = 68 bytes.
        auto *soun = BoxData<MP4_Box_data_sample_soun_t>(t->p_sample);
        if (t->fmt.i_cat == ES_CAT_AUDIO && soun != nullptr && soun->i_qt_version != 0 &&
            t->fmt.audio.i_blockalign > 1 && soun->i_sample_per_packet != 0 && soun->i_bytes_per_frame != 0)
            pos += n / soun->i_sample_per_packet * soun->i_bytes_per_frame;
        else
            pos += n * t->i_sample_size;
    } else if (t->p_sample_size != nullptr) {
        // Sizes differ from sample to sample, so they are summed from the start of the chunk at
        // each call, and the cost grows with the position inside the chunk.
        for (uint32_t i = c->i_sample_first; i < t->i_sample && i < t->i_sample_count; i++)
            pos += t->p_sample_size[i];
    }
    return pos;
}

// Bytes of the next read; *pSamples 0 ends the track.
uint64_t TrackReadSize(const DemuxTrack *t, uint32_t *pSamples) {
    *pSamples = 0;
    // A size of 0 has two meanings, told apart by *pSamples: with 0 samples there is nothing more
    // to read, with a nonzero count the samples are simply empty and Demux steps over them.
    if (t->i_sample >= t->i_sample_count)
        return 0;
    // The audio fix-ups can zero a fixed sample size (a description with no
    // channels), and then there is no table to read: the track ends.
    if (t->i_sample_size == 0 && t->p_sample_size == nullptr)
        return 0;
    // Video, subtitles and audio with a size table are read one sample at a time. Only audio with
    // a fixed sample size goes on to the code below, which groups many small samples into one
    // read.
    if (t->fmt.i_cat != ES_CAT_AUDIO || t->i_sample_size == 0) {
        *pSamples = 1;
        return t->i_sample_size != 0 ? t->i_sample_size : t->p_sample_size[t->i_sample];
    }
    const ChunkIndexEntry *c = &t->chunks[t->current_chunk];
    auto *soun = BoxData<MP4_Box_data_sample_soun_t>(t->p_sample);
    // A grouped read must stay inside the current chunk, since the next chunk may lie anywhere in
    // the file.
    uint64_t chunk_end = static_cast<uint64_t>(c->i_sample_first) + c->i_sample_count;
    uint64_t left = chunk_end > t->i_sample ? chunk_end - t->i_sample : 0;
    if (soun != nullptr && t->p_sample->i_type == MP4_FOURCC('l', 'p', 'c', 'm') &&
        soun->i_constbytesperaudiopacket != 0 && soun->i_constLPCMframesperaudiopacket != 0) {
        // Takes the whole packets left in the chunk: 1000 samples at 1 frame and 4 bytes per
        // packet give one read of 4000 bytes. The packet count is cut down where needed so that
        // the byte size fits in 32 bits.
        uint64_t packets = left / soun->i_constLPCMframesperaudiopacket;
        if (packets * soun->i_constbytesperaudiopacket > UINT32_MAX)
            packets = UINT32_MAX / soun->i_constbytesperaudiopacket;
        *pSamples = static_cast<uint32_t>(packets * soun->i_constLPCMframesperaudiopacket);
        return packets * soun->i_constbytesperaudiopacket;
    }
    if (soun != nullptr && soun->i_qt_version == 1) {
        uint64_t spp = soun->i_sample_per_packet, samples;
        if (spp == 0)
            return 0;  // the fix-ups leave no version-1 entry without packets
        uint64_t bytes;
        if (soun->i_compressionid != 0 || soun->i_bytes_per_sample > 1) {
            // A block alignment of 2 or more means one packet per read, otherwise the rest of the
            // chunk is taken. Only whole packets count towards the bytes: with 1024 samples per
            // packet and 500 left, the result is 500 samples and 0 bytes, which Demux passes over
            // without a frame.
            samples = t->fmt.audio.i_blockalign >= 2 ? spp : left;
            if (samples > left)
                samples = left;
            bytes = samples / spp * soun->i_bytes_per_frame;
        } else if (t->fmt.audio.i_blockalign < 2) {
            // Rounds down to whole packets, so samples and bytes describe the same data even when
            // the 32-bit limit shortens the read.
            uint64_t packets = left / spp;
            if (soun->i_bytes_per_frame != 0 && packets * soun->i_bytes_per_frame > UINT32_MAX)
                packets = UINT32_MAX / soun->i_bytes_per_frame;
            samples = packets * spp;
            bytes = packets * soun->i_bytes_per_frame;
        } else {
            // One packet per read. Its full byte size is used even when fewer samples than a
            // packet remain in the chunk.
            samples = spp < left ? spp : left;
            bytes = soun->i_bytes_per_frame;
        }
        *pSamples = static_cast<uint32_t>(samples);
        return bytes;
    }
    // Plain fixed-size audio is delivered in groups of at most 1024 samples, shortened at the end
    // of the chunk and of the track.
    uint64_t samples = left < 1024 ? left : 1024;
    if (samples > t->i_sample_count - t->i_sample)
        samples = t->i_sample_count - t->i_sample;
    uint64_t each = t->i_sample_size;
    // Here a size of 1 does not describe the bytes of a sample deeper than 8 bits, so the size is
    // worked out from the format: 16 bits and 2 channels give 4 bytes, and 1024 samples make 4096
    // bytes.
    if (each == 1 && t->fmt.audio.i_bitspersample > 8)
        each = static_cast<uint64_t>(t->fmt.audio.i_bitspersample) * t->fmt.audio.i_channels / 8;
    *pSamples = static_cast<uint32_t>(samples);
    return samples * each;
}

// Selects the edit that covers timeUs and sets i_elst_time to its start in movie timescale units.
// TrackSampleDts and TrackSeekTime both depend on this pair, so i_elst and i_elst_time have to
// change together.
void TrackSetEditList(DemuxContext *p, DemuxTrack *t, int64_t timeUs) {
    uint32_t old = t->i_elst;
    t->i_elst = 0;
    t->i_elst_time = 0;
    auto *e = EditList(t);
    if (e == nullptr)
        return;
    int64_t tm = MulDiv(timeUs, p->i_timescale, 1000000);
    uint32_t i = 0;
    for (; i < e->i_entry_count; i++) {
        int64_t dur = static_cast<int64_t>(e->i_segment_duration[i] > INT32_MAX ? INT32_MAX : e->i_segment_duration[i]);
        if (tm >= t->i_elst_time && tm < t->i_elst_time + dur)
            break;
        // The last entry's duration is not added, so a time past the end settles on the last edit
        // with its proper start. With durations of 100 and 200 and a time of 350, i_elst becomes 1
        // and i_elst_time 100.
        if (i + 1 < e->i_entry_count)
            t->i_elst_time += dur;
    }
    if (i >= e->i_entry_count)
        i = e->i_entry_count - 1;
    // A negative media time marks an empty edit, which shows no media. Its start is moved past its
    // own duration, so TrackSeekTime sees a time inside the gap as lying before the edit and
    // begins at the first sample.
    if (e->i_media_time[i] < 0)
        t->i_elst_time += static_cast<int64_t>(e->i_segment_duration[i] > INT32_MAX ? INT32_MAX : e->i_segment_duration[i]);
    t->i_elst = i;
    if (old != i)
        MP4_LOG_INFO("elst old=%d new=%d\n", old, i);
}

// Moves the track to a sample, where chunk has to be a valid index and sample must not lie before
// that chunk's first sample. The position is set even for an unselected track, but the result is
// then -1, so b_selected has to be set before the call.
int TrackGotoChunkSample(DemuxContext *p, DemuxTrack *t, uint32_t chunk, uint32_t sample) {
    // A different sample description may mean different decoder settings, so the elementary stream
    // is deleted and built again from the new chunk's description.
    if (t->current_chunk >= t->i_chunk_count ||
        t->chunks[t->current_chunk].i_sample_description_index != t->chunks[chunk].i_sample_description_index) {
        MP4_LOG_WARN("recreate ES for track[Id 0x%x]\n", t->i_track_ID);
        // The new stream would not know whether the old one was selected, and Demux acts on that
        // flag, so it is carried over.
        int sel = t->p_es != nullptr ? t->p_es->b_selected : 0;
        p->out->pf_del(p->out, t->p_es);
        // Cleared before the rebuild so that a failure does not leave the track pointing at the
        // deleted stream.
        t->p_es = nullptr;
        if (TrackCreateES(p, t, chunk, &t->p_es) != 0) {
            MP4_LOG_ERR("cannot create es for track[Id 0x%x]\n", t->i_track_ID);
            // Clearing b_ok retires the track for good: Demux, TrackSeekTime and TrackUnselect all
            // pass over it from here on.
            t->b_ok = t->b_selected = false;
            return -1;
        }
        t->p_es->b_selected = sel;
    }
    t->current_chunk = chunk;
    t->chunks[chunk].i_sample = sample - t->chunks[chunk].i_sample_first;
    t->i_sample = sample;
    return t->b_selected ? 0 : -1;
}

void TrackUnselect(DemuxTrack *t) {
    if (!t->b_ok)
        return;
    if (!t->b_selected) {
        MP4_LOG_WARN("track[Id 0x%x] already unselected\n", t->i_track_ID);
        return;
    }
    // Both flags have to be cleared. Demux compares them, and a stream still marked as selected
    // would make it seek the track and start it again on the next call.
    if (t->p_es != nullptr)
        t->p_es->b_selected = 0;
    t->b_selected = false;
}

// Places the track at the sync sample for timeUs and selects it. It does so even if the stream's
// own flag is off; Demux notices the difference on its next call and unselects the track again. A
// seek that fails leaves the track unselected.
void TrackSeekTime(DemuxContext *p, DemuxTrack *t, int64_t timeUs) {
    if (!t->b_ok)
        return;
    t->b_selected = false;
    if (t->i_chunk_count == 0)
        return;
    // Has to come first, because the conversion below uses the edit chosen here and its start
    // time.
    TrackSetEditList(p, t, timeUs);
    uint32_t chunk = 0, sample = 0;
    bool direct = false;
    int64_t target;
    auto *e = EditList(t);
    if (e != nullptr) {
        int64_t edit = MulDiv(t->i_elst_time, 1000000, p->i_timescale);
        // The time falls before any media of the edit is shown, so the track starts at chunk 0,
        // sample 0, without a search.
        if (timeUs < edit) {
            direct = true;
            target = 0;
        } else {
            // Reverses the mapping in TrackSampleDts. With an edit starting at 2 seconds, a media
            // time of 90000 and a timescale of 90000, a seek to 3 seconds gives 90000 + 90000 =
            // 180000 in media time.
            target = MulDiv(timeUs - edit, t->i_timescale, 1000000);
            uint32_t i = t->i_elst;
            if ((e->i_media_rate_integer[i] || e->i_media_rate_fraction[i]) && e->i_media_time[i] > 0)
                target += e->i_media_time[i];
        }
    } else {
        target = MulDiv(timeUs, t->i_timescale, 1000000);
    }
    if (!direct) {
        uint64_t tgt = target < 0 ? 0 : static_cast<uint64_t>(target);
        // The last chunk is the default, since it has no successor to compare with; it is kept
        // when the target lies at or after its start.
        chunk = t->i_chunk_count - 1;
        if (t->i_chunk_count >= 2)
            for (uint32_t k = 0; k + 1 < t->i_chunk_count; k++)
                if (t->chunks[k].i_first_dts <= tgt && t->chunks[k + 1].i_first_dts > tgt) {
                    chunk = k;
                    break;
                }
        const ChunkIndexEntry *c = &t->chunks[chunk];
        uint64_t s = c->i_sample_first, tm = c->i_first_dts;
        // Walks the runs of the chunk to the one that reaches the target. With a chunk start of
        // 400, a run of 4 samples of delta 100 and a target of 650, s moves on by (650 - 400) /
        // 100 = 2. A delta of 0 cannot be divided by, so the first sample of such a run is taken.
        for (uint32_t r = 0; r < c->i_dts_entries && s < static_cast<uint64_t>(c->i_sample_first) + c->i_sample_count; r++) {
            uint64_t run = static_cast<uint64_t>(c->p_dts_count[r]) * c->p_dts_delta[r];
            if (SatAdd(tm, run) >= tgt) {
                if (c->p_dts_delta[r] != 0)
                    s += (tgt - tm) / c->p_dts_delta[r];
                break;
            }
            tm = SatAdd(tm, run);
            s += c->p_dts_count[r];
        }
        // The target lies behind the last sample. The track stays unselected and keeps its old
        // position.
        if (s >= t->i_sample_count) {
            MP4_LOG_WARN("track[Id 0x%x] will be disabled (seeking too far) chunk=%d sample=%d p_track->i_sample_count %d\n",
                         t->i_track_ID, static_cast<int>(chunk), static_cast<int>(s), static_cast<int>(t->i_sample_count));
            return;
        }
        sample = static_cast<uint32_t>(s);
        // Decoding can only start at a sync sample. The entries are compared directly with
        // i_sample, which counts from 0, so the table has to hold numbers counted from 0 as well,
        // in ascending order.
        auto *stss = BoxData<MP4_Box_data_stss_t>(t->p_stss);
        if (stss != nullptr && stss->i_entry_count > 0) {
            // Takes the last sync sample at or before the target, or the first one if none
            // precedes it. With sync samples 0, 30 and 60, sample 45 goes back to 30; with a first
            // sync sample of 10, sample 4 goes forward to 10.
            uint32_t sync = stss->i_sample_number[0];
            for (uint32_t i = 0; i < stss->i_entry_count && stss->i_sample_number[i] <= sample; i++)
                sync = stss->i_sample_number[i];
            // The sync sample may lie in another chunk, so chunk is moved until it holds it.
            // TrackGotoChunkSample needs the two to match, as the sample's position and time are
            // worked out relative to the chunk.
            if (sync > sample) {
                while (chunk + 1 < t->i_chunk_count &&
                       static_cast<uint64_t>(t->chunks[chunk].i_sample_first) + t->chunks[chunk].i_sample_count <= sync)
                    chunk++;
            } else {
                while (chunk > 0 && sync < t->chunks[chunk].i_sample_first)
                    chunk--;
            }
            sample = sync;
        }
    }
    // Set before the call because TrackGotoChunkSample reports -1 for an unselected track.
    t->b_selected = true;
    if (TrackGotoChunkSample(p, t, chunk, sample) != 0)
        t->b_selected = false;
}

// Frees only what the track allocated itself. The box pointers belong to the box tree, and the
// elementary stream has to be deleted by the caller through the output.
void TrackRelease(DemuxTrack *t) {
    t->b_ok = t->b_enable = t->b_selected = false;
    EsFormatClean(&t->fmt);
    for (uint32_t k = 0; k < t->i_chunk_count && t->chunks != nullptr; k++)
        FreeChunk(&t->chunks[k]);
    free(t->chunks);
    t->chunks = nullptr;
    free(t->p_sample_size);
    t->p_sample_size = nullptr;
}

// Fills the track from its "trak" box. Each early return leaves b_ok false, which makes the other
// functions ignore the track, so a track that cannot be used does not fail the file. The track
// keeps pointers into the box tree, which therefore has to live as long as the track is in use.
void TrackCreate(DemuxContext *p, DemuxTrack *t, BoxNode *trak, bool forceEnable) {
    EsFormatInit(&t->fmt, ES_CAT_UNKNOWN, 0);
    auto *tkhd = BoxData<MP4_Box_data_tkhd_t>(BoxFindPath(trak, "tkhd"));
    if (tkhd == nullptr)
        return;
    t->b_enable = (tkhd->i_flags & 1) != 0;
    if (!t->b_enable)
        t->fmt.i_priority = -1;
    t->i_track_ID = tkhd->i_track_ID;
    t->i_rotation = static_cast<int>(tkhd->f_rotation);
    // The header stores width and height as 16.16 fixed point: 41943040 / 65536 = 640. Negative
    // values become 0 before the cast to unsigned.
    t->i_width = static_cast<uint32_t>(tkhd->i_width / 65536 < 0 ? 0 : tkhd->i_width / 65536);
    t->i_height = static_cast<uint32_t>(tkhd->i_height / 65536 < 0 ? 0 : tkhd->i_height / 65536);
    auto *mdhd = BoxData<MP4_Box_data_mdhd_t>(BoxFindPath(trak, "mdia/mdhd"));
    auto *hdlr = BoxData<MP4_Box_data_hdlr_t>(BoxFindPath(trak, "mdia/hdlr"));
    // A timescale of 0 is refused here because the time conversions divide by it.
    if (mdhd == nullptr || hdlr == nullptr || mdhd->i_timescale == 0)
        return;
    t->i_timescale = mdhd->i_timescale;
    t->b_mac_encoding = mdhd->b_mac_encoding != 0;
    switch (hdlr->i_handler_type) {
        case MP4_FOURCC('v', 'i', 'd', 'e'):
            if (BoxFindPath(trak, "mdia/minf/vmhd") == nullptr)
                return;
            t->fmt.i_cat = ES_CAT_VIDEO;
            break;
        case MP4_FOURCC('s', 'o', 'u', 'n'):
            if (BoxFindPath(trak, "mdia/minf/smhd") == nullptr)
                return;
            t->fmt.i_cat = ES_CAT_AUDIO;
            break;
        case MP4_FOURCC('t', 'e', 'x', 't'):
        case MP4_FOURCC('t', 'x', '3', 'g'):
        case MP4_FOURCC('s', 'b', 't', 'l'):
        case MP4_FOURCC('s', 'u', 'b', 'p'):
            t->fmt.i_cat = ES_CAT_SPU;
            break;
        default:
            return;
    }
    t->i_elst = 0;
    t->i_elst_time = 0;
    t->p_elst = BoxFindPath(trak, "edts/elst");
    if (t->p_elst != nullptr)
        MP4_LOG_INFO("elst box found\n");
    t->p_stbl = BoxFindPath(trak, "mdia/minf/stbl");
    t->p_stsd = BoxFindPath(trak, "mdia/minf/stbl/stsd");
    if (t->p_stbl == nullptr || t->p_stsd == nullptr)
        return;
    t->p_stss = BoxFindPath(trak, "mdia/minf/stbl/stss");
    const char *lang = mdhd->rgs_language;
    // Three backticks are what an all-zero packed language code unpacks to, as 0x60 is added to
    // each 5-bit letter, so they mean the same as "und": no language known.
    if (lang[0] != '\0' && memcmp(lang, "```", 3) != 0 && memcmp(lang, "und", 3) != 0) {
        free(t->fmt.psz_language);
        t->fmt.psz_language = strndup(lang, 3);
    }
    const char *name = nullptr;
    // Goes through all children of "udta", so the last name box that holds text wins.
    for (BoxNode *u = BoxFindPath(trak, "udta"), *c = u != nullptr ? u->p_first : nullptr; c != nullptr; c = c->p_next) {
        auto *str = BoxData<MP4_Box_data_string_t>(c);
        if ((c->i_type == MP4_FOURCC('n', 'a', 'm', 'e') || c->i_type == MP4_FOURCC(0xA9, 'n', 'a', 'm')) && str != nullptr &&
            str->psz_text != nullptr)
            name = str->psz_text;
    }
    if (name != nullptr) {
        free(t->fmt.psz_description);
        t->fmt.psz_description = strdup(name);
    }
    // The order matters: the samples index checks against the chunks and stores its timing runs in
    // them.
    if (TrackCreateChunksIndex(p, t) != 0 || TrackCreateSamplesIndex(p, t) != 0) {
        MP4_LOG_ERR("cannot create chunks index\n");
        return;
    }
    // Applies when no track header in the file carries the enabled flag. The priority goes back to
    // 0 because it was set to -1 above for a disabled track.
    if (forceEnable && (t->fmt.i_cat == ES_CAT_VIDEO || t->fmt.i_cat == ES_CAT_AUDIO)) {
        MP4_LOG_INFO("Enabling track[Id 0x%x] (buggy file without enabled track)\n", t->i_track_ID);
        t->b_enable = true;
        t->fmt.i_priority = 0;
    }
    // Chunks before the first "stsc" entry hold no samples and no description.
    uint32_t first = 0;
    while (first + 1 < t->i_chunk_count && t->chunks[first].i_sample_description_index == 0)
        first++;
    t->i_sample = 0;
    // Set directly rather than through TrackGotoChunkSample, which is made for moving a track that
    // already has its stream.
    t->current_chunk = first;
    if (TrackCreateES(p, t, first, &t->p_es) != 0) {
        MP4_LOG_ERR("cannot create es for track[Id 0x%x]\n", t->i_track_ID);
        return;
    }
    // Set last, once the tables and the stream exist. b_selected is not set here: Demux starts the
    // track with a seek when it finds the stream selected.
    t->b_ok = true;
}

// Also works on a context that was only partly built, which is why each member is tested first.
// The streams are deleted through the output before the output is destroyed, and the input
// outlives the box tree because BoxFree takes it as an argument.
void FreeContext(DemuxContext *p) {
    if (p->root != nullptr)
        BoxFree(p->s, p->root);
    for (uint32_t i = 0; i < p->i_tracks && p->track != nullptr; i++) {
        if (p->out != nullptr)
            p->out->pf_del(p->out, p->track[i].p_es);
        TrackRelease(&p->track[i]);
    }
    free(p->track);
    FreeFragments(p);
    if (p->s != nullptr)
        StreamDestroy(p->s);
    if (p->out != nullptr)
        EsOutputDestroy(p->out);
    free(p);
}

// Common exit for a failed open: puts the input back to position 0, frees the whole context and
// returns -1. The caller must not touch p afterwards.
int Fail(DemuxContext *p) {
    uint64_t pos = 0;
    if (p->s != nullptr && StreamControl(p->s, STREAM_GET_POSITION, &pos) == 0 && pos != 0) {
        pos = 0;
        StreamControl(p->s, STREAM_SET_POSITION, &pos);
    }
    FreeContext(p);
    return -1;
}

bool IsKnownTopType(uint32_t type) {
    static const char *const kTypes[] = {"ftyp", "udta", "uuid", "wide", "free", "moof",
                                         "skip", "mdat", "pnot", "foov", "moov"};
    for (const char *k : kTypes)
        if (type == MP4_FOURCC(k[0], k[1], k[2], k[3]))
            return true;
    return false;
}

// The tracks of a smooth-stream header: streams of the first three "stra"
// boxes, no samples.
int OpenSmooth(DemuxContext **pp, DemuxContext *p) {
    BoxNode *smoo = p->root->p_first;
    uint32_t count = 0;
    for (int i = 0; i < 3; i++) {
        auto *stra = BoxData<MP4_Box_data_stra_t>(BoxFindPath(smoo, "uuid[%d]", i));
        if (stra == nullptr && i == 0) {
            printf("err : func %s, line %d --> bad timescale\n", "LoadInitFrag", __LINE__);
            return Fail(p);
        }
        // The first box is required because it supplies the timescale and duration; a later one
        // that is missing just ends the list.
        if (stra == nullptr)
            break;
        if (i == 0) {
            if (stra->i_timescale == 0) {
                printf("err : func %s, line %d --> bad timescale\n", "LoadInitFrag", __LINE__);
                return Fail(p);
            }
            p->i_timescale = stra->i_timescale;
            p->i_duration = p->i_overall_duration = stra->i_duration;
        }
        if (stra->i_track_ID != 0)
            count++;
    }
    // With no tracks, one element is still allocated, since calloc may return null for a size of 0
    // and that would be taken for a failure.
    p->track = static_cast<DemuxTrack *>(calloc(count ? count : 1, sizeof(DemuxTrack)));
    if (p->track == nullptr) {
        TRACE();
        return Fail(p);
    }
    p->i_tracks = count;
    // The tracks get a stream but no tables, and b_ok stays false, so Demux passes over them.
    for (uint32_t i = 0; i < count; i++) {
        EsFormatInit(&p->track[i].fmt, ES_CAT_UNKNOWN, 0);
        p->track[i].p_es = p->out->pf_add(p->out, &p->track[i].fmt);
    }
    *pp = p;
    return 0;
}

}  // namespace

// Checks the file type, reads the box tree and sets up the tracks. On success *pp receives the
// context, which the caller releases with Close; on failure everything is freed and *pp stays
// null. pVideo and pAudio may be null, and with several usable tracks of a kind the last one fills
// the struct.
int Open(DemuxContext **pp, int fd, Mp4DemuxVideoInfo *pVideo, Mp4DemuxAudioInfo *pAudio) {
    *pp = nullptr;
    // The zeroed memory lets Fail run from any point below, since members not yet set are null.
    DemuxContext *p = static_cast<DemuxContext *>(calloc(1, sizeof(DemuxContext)));
    if (p == nullptr) {
        TRACE();
        return -1;
    }
    p->s = StreamOpenFd(fd);
    p->out = EsOutputNew();
    if (p->s == nullptr || p->out == nullptr) {
        TRACE();
        return Fail(p);
    }
    const uint8_t *peek = nullptr;
    // 11 bytes hold the box size and type (8 bytes) plus the first three letters of the brand,
    // which the test below needs.
    if (__Peek(p->s, &peek, 11) < 11) {
        TRACE();
        return Fail(p);
    }
    uint32_t type = MP4_FOURCC(peek[4], peek[5], peek[6], peek[7]);
    if (!IsKnownTopType(type) || (type == MP4_FOURCC('f', 't', 'y', 'p') && peek[8] == 'f' && peek[9] == '4' &&
                                  peek[10] == 'v')) {
        TRACE();
        return Fail(p);
    }
    int can = 0;
    StreamControl(p->s, STREAM_CAN_SEEK, &can);
    p->b_seekable = can != 0;
    if (!can) {
        MP4_LOG_WARN("MP4 demuxer refused (not seekable)\n");
        return Fail(p);
    }
    StreamControl(p->s, STREAM_CAN_FASTSEEK, &can);
    // Decides how Demux orders its reads: by decoding time where seeking is cheap, otherwise by
    // file position, which keeps the reads moving forward.
    p->b_fastseekable = p->b_seekmode = can != 0;
    // 24 bytes are the 8-byte box header and a 16-byte extended type. The pointer is fetched again
    // by this call, and the comparison starts at byte 8.
    if (__Peek(p->s, &peek, 24) < 24) {
        TRACE();
        return Fail(p);
    }
    static const uint8_t kSmooth[16] = {0xe1, 0xda, 0x72, 0xba, 0x24, 0xd7, 0x43, 0xc3,
                                        0xa6, 0xa5, 0x1b, 0x57, 0x59, 0xa1, 0xa9, 0x2c};
    if (memcmp(peek + 8, kSmooth, 16) == 0) {
        p->b_smooth = p->b_fragmented = true;
        p->root = BoxGetSmoothBox(p->s);
        if (p->root == nullptr)
            return Fail(p);
        return OpenSmooth(pp, p);
    }
    p->root = BoxReadRoot(p->s);
    if (p->root == nullptr) {
        MP4_LOG_WARN("MP4 demuxer refused (not a valid initialization chunk)\n");
        return Fail(p);
    }
    if (BoxFindPath(p->root, "/moov/mvex") != nullptr) {
        if (p->b_seekable) {
            ProbeFragments(p, false);
            p->b_fragmented = BoxFindPath(p->root, "/moof") != nullptr;
            if (p->b_fragmented && p->i_overall_duration == 0)
                ProbeFragments(p, true);
        } else {
            p->b_fragmented = true;
            if (p->i_overall_duration == 0)
                ProbeFragments(p, true);
        }
    }
    if (p->moovfragment.p_moox == nullptr)
        AddFragment(p, BoxFindPath(p->root, "/moov"));
    BoxNode *moov = BoxFindPath(p->root, "/moov");
    if (moov == nullptr) {
        moov = BoxFindPath(p->root, "/foov");
        // Renamed so that the "/moov/..." paths used below find the box as well.
        if (moov != nullptr)
            moov->i_type = MP4_FOURCC('m', 'o', 'o', 'v');
    }
    if (moov == nullptr) {
        MP4_LOG_WARN("MP4 demuxer refused (no moov,foov,moof box)\n");
        return Fail(p);
    }
    auto *mvhd = BoxData<MP4_Box_data_mvhd_t>(BoxFindPath(moov, "mvhd"));
    if (mvhd == nullptr) {
        // A file that only refers to other files opens successfully without tracks; Demux then has
        // nothing selected and returns 0.
        if (BoxFindPath(moov, "rmra") != nullptr) {
            MP4_LOG_WARN("cannot find /moov/mvhd (pure ref file)\n");
            *pp = p;
            return 0;
        }
        MP4_LOG_WARN("cannot find /moov/mvhd\n");
        return Fail(p);
    }
    p->i_timescale = mvhd->i_timescale;
    p->i_duration = mvhd->i_duration;
    // A zero timescale has to be refused here because the frame rate below and the later time
    // conversions divide by it.
    if (p->i_timescale == 0 || p->i_duration == 0) {
        MP4_LOG_WARN("bad timescale %u or duration %llu\n", p->i_timescale,
                     static_cast<unsigned long long>(p->i_duration));
        return Fail(p);
    }
    // Falls back step by step: a duration already known is kept, then "mehd" is used, then the
    // moov fragment's duration.
    if (p->i_overall_duration == 0) {
        auto *mehd = BoxData<MP4_Box_data_mehd_t>(BoxFindPath(moov, "mvex/mehd"));
        p->i_overall_duration = mehd != nullptr ? mehd->i_fragment_duration : p->moovfragment.i_duration;
    }
    int count = BoxCountPath(p->root, "/moov/trak");
    if (count <= 0) {
        MP4_LOG_WARN("cannot find any /moov/trak\n");
        return Fail(p);
    }
    BoxNode *stszBox = BoxFindPath(p->root, "/moov/trak/mdia/minf/stbl/stsz");
    if (stszBox == nullptr) {
        MP4_LOG_WARN("cannot find any moov/trak/mdia/minf/stbl/stsz for i_sample_count\n");
        return Fail(p);
    }
    auto *stsz = BoxData<MP4_Box_data_stsz_t>(stszBox);
    // Whole seconds only: 250 samples in 10 seconds give 25 fps. A clip shorter than one second
    // would divide by 0 and gets the default instead.
    uint64_t seconds = p->i_duration / p->i_timescale;
    if (stsz == nullptr || seconds == 0) {
        p->f_fps = 25.0f;
        MP4_LOG_WARN("Found moov/trak/mdia/minf/stbl/stsz but p_stsz = NULL, use default fps %f!!!\n", p->f_fps);
    } else {
        p->f_fps = static_cast<float>(stsz->i_sample_count) / static_cast<float>(seconds);
        MP4_LOG_INFO("Found moov/trak/mdia/minf/stbl/stsz i_sample_count %u fps %f!!!\n", stsz->i_sample_count,
                     p->f_fps);
    }
    p->track = static_cast<DemuxTrack *>(calloc(static_cast<size_t>(count), sizeof(DemuxTrack)));
    if (p->track == nullptr) {
        TRACE();
        return Fail(p);
    }
    p->i_tracks = static_cast<uint32_t>(count);
    // Stays true only if no track header has its enabled flag set. TrackCreate then enables the
    // audio and video tracks itself, as otherwise none would be.
    bool force = true;
    for (int i = 0; i < count; i++) {
        auto *tk = BoxData<MP4_Box_data_tkhd_t>(BoxFindPath(p->root, "/moov/trak[%d]/tkhd", i));
        if (tk != nullptr && (tk->i_flags & 1))
            force = false;
    }
    for (int i = 0; i < count; i++) {
        DemuxTrack *t = &p->track[i];
        TrackCreate(p, t, BoxFindPath(p->root, "/moov/trak[%d]", i), force);
        if (!t->b_ok)
            continue;
        if (t->fmt.i_cat == ES_CAT_VIDEO && pVideo != nullptr) {
            pVideo->codec = t->fmt.i_codec;
            pVideo->width = t->fmt.video.i_width;
            pVideo->height = t->fmt.video.i_height;
            uint32_t rate = t->fmt.video.i_frame_rate;
            if (rate < 1 || rate > 254)
                MP4_LOG_ERR("track[%d], video enc %0#x, w_h(%d, %d), rate %d\n", i, t->fmt.i_codec,
                            t->fmt.video.i_width, t->fmt.video.i_height, rate);
            // Adding 0.6 before the cut to an integer rounds to a whole rate: 29.5 becomes 30 and
            // 29.2 becomes 29. The rate tested above is only logged and does not affect this
            // value.
            pVideo->frame_rate = static_cast<uint32_t>(p->f_fps + 0.6f);
        } else if (t->fmt.i_cat == ES_CAT_AUDIO && pAudio != nullptr) {
            pAudio->codec = t->fmt.i_codec;
            pAudio->channels = t->fmt.audio.i_channels;
            pAudio->bits_per_sample = t->fmt.audio.i_bitspersample;
            pAudio->sample_rate = t->fmt.audio.i_rate;
            pAudio->frame_length = t->fmt.audio.i_frame_length;
        }
    }
    *pp = p;
    return 0;
}

namespace {

// A call that returns 1 without a frame: the caller learns it from a length
// of 0, as for a frame larger than its buffer.
void NoFrame(EsOutSink *sink, int64_t timestamp, int cat) {
    if (sink->p_length != nullptr)
        *sink->p_length = 0;
    if (sink->p_timestamp != nullptr)
        *sink->p_timestamp = timestamp;
    if (sink->p_flags != nullptr)
        *sink->p_flags = 0;
    if (sink->p_cat != nullptr)
        *sink->p_cat = cat;
}

}  // namespace

// One call is one step: bring the track selection up to date, pick a track, read its next sample
// or group, move the track on and update the clock. It returns 1 when the caller may go on, even
// without a frame, and 0 at the end, on a failed read or when the chosen track was just disabled.
int Demux(DemuxContext *p, uint8_t *pData, uint32_t *pLen, int64_t *pTimestamp, uint32_t *pFlags, int *pCat) {
    // The sink is pointed at this call's buffers first, because both NoFrame and the send function
    // deliver through it.
    EsOutSink *sink = p->out->p_sys;
    sink->p_data = pData;
    sink->p_length = pLen;
    sink->p_timestamp = pTimestamp;
    sink->p_flags = pFlags;
    sink->p_cat = pCat;
    int selected = 0;
    for (uint32_t i = 0; i < p->i_tracks; i++) {
        DemuxTrack *t = &p->track[i];
        // A selected track that has run out is not counted, so once all of them have ended the
        // code goes on as if none were selected.
        if (!t->b_ok || (t->b_selected && t->i_sample >= t->i_sample_count))
            continue;
        // The flag in the stream is the request, the one in the track is the state. A track that
        // was switched on is moved to the current movie time so that it joins the others; the
        // fallback to 1 avoids dividing by a timescale of 0.
        int es_sel = t->p_es != nullptr && t->p_es->b_selected;
        if (t->b_selected && !es_sel)
            TrackUnselect(t);
        else if (!t->b_selected && es_sel)
            TrackSeekTime(p, t, MulDiv(static_cast<int64_t>(p->i_time), 1000000, p->i_timescale ? p->i_timescale : 1));
        if (t->b_selected)
            selected++;
    }
    if (selected == 0) {
        if (p->i_timescale == 0) {
            MP4_LOG_WARN(">>> no track selected, exiting...\n");
            return 0;
        }
        // With nothing to read, time still moves on by a tenth of a second per call: a timescale
        // of 600 adds 60. Small timescales add 1, as the division could give 0 and time would
        // stand still. This goes on until the moov fragment's duration is reached.
        p->i_time += p->i_timescale < 20 ? 1 : p->i_timescale / 10;
        uint64_t len = static_cast<uint64_t>(MulDiv(static_cast<int64_t>(p->moovfragment.i_duration), 1000000, p->i_timescale));
        int64_t now = MulDiv(static_cast<int64_t>(p->i_time), 1000000, p->i_timescale);
        if (static_cast<uint64_t>(now) < len) {
            NoFrame(sink, now + 1, ES_CAT_UNKNOWN);
            return 1;
        }
        MP4_LOG_WARN(">>> i_length: %llu\n", static_cast<unsigned long long>(len));
        return 0;
    }
    DemuxTrack *best = nullptr;
    uint64_t best_pos = 0;
    int64_t best_key = 0;
    for (uint32_t i = 0; i < p->i_tracks; i++) {
        DemuxTrack *t = &p->track[i];
        if (!t->b_ok || !t->b_selected || t->i_sample >= t->i_sample_count)
            continue;
        uint64_t pos = TrackSamplePos(t);
        // The lowest key wins: decoding time in seek mode, otherwise file position. On equal keys
        // the later track is taken, because of the <= below.
        int64_t key = p->b_seekmode ? TrackSampleDts(p, t) : static_cast<int64_t>(pos > INT64_MAX ? INT64_MAX : pos);
        if (best == nullptr || key <= best_key) {
            best = t;
            best_key = key;
            best_pos = pos;
        }
    }
    if (best == nullptr)
        return 0;
    DemuxTrack *t = best;
    uint64_t cur = 0;
    StreamControl(p->s, STREAM_GET_POSITION, &cur);
    // A seek is made only if the wanted sample does not follow directly on the last read.
    if (cur != best_pos) {
        // A position at or past the end of the file means the data is cut off, so the track is
        // switched off and not retried on each call.
        if (best_pos >= p->s->i_size || StreamControl(p->s, STREAM_SET_POSITION, &best_pos) != 0) {
            MP4_LOG_WARN("track[0x%x] will be disabled (eof?)\n", t->i_track_ID);
            TrackUnselect(t);
            return 0;
        }
    }
    uint32_t samples = 0;
    uint64_t size = TrackReadSize(t, &samples);
    if (samples == 0)
        return 0;
    if (size > 0) {
        MediaBlock *b = StreamReadBlock(p->s, size > UINT32_MAX ? UINT32_MAX : static_cast<int64_t>(size));
        if (b == nullptr) {
            MP4_LOG_WARN("track[0x%x] will be disabled (eof?)\n", t->i_track_ID);
            TrackUnselect(t);
            return 0;
        }
        // For other subtitle codecs the payload is dropped, but the block is still sent with its
        // timestamps.
        if (t->fmt.i_cat == ES_CAT_SPU && t->fmt.i_codec != MP4_FOURCC('t', 'x', '3', 'g') &&
            t->fmt.i_codec != MP4_FOURCC('s', 'p', 'u', ' '))
            b->i_buffer = 0;
        // Both times have to be taken before i_sample moves on below, since they are worked out
        // for the current sample.
        b->i_dts = Plus1(TrackSampleDts(p, t));
        int64_t pts = TrackSamplePts(p, t);
        b->i_pts = pts != 0 ? Plus1(pts) : 0;
        b->i_flags = 0;
        if (t->fmt.i_cat == ES_CAT_VIDEO) {
            // Without an "stss" box every video sample is a key frame. With one, only the listed
            // samples are, so an empty table marks them all as non-key.
            b->i_flags = MEDIA_BLOCK_FLAG_KEY;
            if (auto *stss = BoxData<MP4_Box_data_stss_t>(t->p_stss)) {
                // Binary search over the half-open range from lo to hi; it relies on the table
                // being in ascending order.
                uint32_t lo = 0, hi = stss->i_entry_count;
                bool found = false;
                while (lo < hi) {
                    uint32_t mid = lo + (hi - lo) / 2;
                    if (stss->i_sample_number[mid] == t->i_sample) {
                        found = true;
                        break;
                    }
                    if (stss->i_sample_number[mid] < t->i_sample)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (!found)
                    b->i_flags = MEDIA_BLOCK_FLAG_NONKEY;
            }
        }
        p->out->pf_send(p->out, t->p_es, b);
    } else {
        // Empty samples produce no block, so the caller gets a length of 0 with the sample's time
        // and category.
        NoFrame(sink, Plus1(TrackSampleDts(p, t)), t->fmt.i_cat);
    }
    // TrackNextSample
    uint64_t next = static_cast<uint64_t>(t->i_sample) + samples;
    t->i_sample = next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
    if (t->i_sample < t->i_sample_count) {
        const ChunkIndexEntry *c = &t->chunks[t->current_chunk];
        // A grouped read stays inside its chunk, so the position can reach the chunk's end but not
        // skip samples of the next one.
        if (t->i_sample >= static_cast<uint64_t>(c->i_sample_first) + c->i_sample_count) {
            uint32_t k = t->current_chunk + 1;  // chunks without samples are passed over
            while (k < t->i_chunk_count &&
                   t->i_sample >= static_cast<uint64_t>(t->chunks[k].i_sample_first) + t->chunks[k].i_sample_count)
                k++;
            if (k < t->i_chunk_count) {
                // Changing chunk goes through this function because the new chunk may use another
                // sample description and need a new stream.
                if (TrackGotoChunkSample(p, t, k, t->i_sample) != 0) {
                    MP4_LOG_WARN("track[0x%x] will be disabled (cannot restart decoder)\n", t->i_track_ID);
                    TrackUnselect(t);
                }
            } else {
                // No chunk holds the remaining samples, so the track is marked as finished.
                t->i_sample = t->i_sample_count;
            }
        } else if (auto *e = EditList(t)) {
            if (t->i_elst < e->i_entry_count) {
                // The sample's time already includes the edit shift, so it can be compared on the
                // movie timeline with the end of the current edit. Once that is reached, the edit
                // covering the new time is chosen.
                int64_t tm = MulDiv(TrackSampleDts(p, t), p->i_timescale, 1000000);
                if (tm >= t->i_elst_time + static_cast<int64_t>(e->i_segment_duration[t->i_elst] & INT32_MAX))
                    TrackSetEditList(p, t, TrackSampleDts(p, t));
            }
        }
    }
    // Empty samples leave the clock as it was.
    if (size == 0)
        return 1;
    // clock update
    bool first = true;
    int64_t clock = 0;
    for (uint32_t i = 0; i < p->i_tracks; i++) {
        DemuxTrack *k = &p->track[i];
        if (!k->b_ok || !k->b_selected || (k->fmt.i_cat != ES_CAT_VIDEO && k->fmt.i_cat != ES_CAT_AUDIO))
            continue;
        int64_t d = TrackSampleDts(p, k);
        // The clock follows the audio or video track that is furthest behind, so it does not run
        // ahead of data still to be read.
        if (first || d < clock)
            clock = d;
        // Reading by file position only works while the tracks are closely interleaved. Once a
        // track is more than 2 seconds ahead of the lowest time found so far in this loop, reading
        // changes to decoding-time order, and nothing in Demux changes it back.
        if (!p->b_seekmode && d - clock > 2000000)
            p->b_seekmode = true;
        first = false;
    }
    p->i_pcr = clock;
    // Kept in movie timescale units; this is the time a newly selected track is moved to at the
    // start of a later call.
    p->i_time = static_cast<uint64_t>(MulDiv(clock < 0 ? 0 : clock, p->i_timescale, 1000000));
    return 1;
}

// Moves each track on its own, so they may land on different times, and a track with sync samples
// usually starts before timeUs. The output is told the requested time. The result is 0 even if a
// track could not be moved, which then just stays unselected.
int DemuxSeekTime(DemuxContext *p, int64_t timeUs) {
    if (timeUs < 0)
        timeUs = 0;
    p->i_time = static_cast<uint64_t>(MulDiv(timeUs, p->i_timescale, 1000000));
    p->i_pcr = 0;
    for (uint32_t i = 0; i < p->i_tracks; i++)
        TrackSeekTime(p, &p->track[i], timeUs);
    EsOutControl(p->out, ES_OUT_SET_NEXT_DISPLAY_TIME, timeUs);
    return 0;
}

// The duration is in units of the timescale, so 6000 at a timescale of 600 is 10 seconds. It is
// cut to 32 bits, and the file size is 0 when no box tree exists.
int DemuxGetLength(DemuxContext *p, uint64_t *pFileSize, uint32_t *pTimescale, uint32_t *pDuration) {
    *pFileSize = p->root != nullptr ? p->root->i_size : 0;
    *pTimescale = p->i_timescale;
    *pDuration = static_cast<uint32_t>(p->i_duration);
    return 0;
}

// Accepts null and only logs it. Otherwise the context and everything it owns is freed, so the
// pointer must not be used again.
void Close(DemuxContext *p) {
    if (p == nullptr) {
        MP4_LOG_ERR("p_sys == NULL\n");
        return;
    }
    FreeContext(p);
}
