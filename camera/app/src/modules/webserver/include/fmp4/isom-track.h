// Writer state, track, sample-description and sample records shared by the
// box writers and the fragment writer.
#ifndef FMP4_ISOM_TRACK_H
#define FMP4_ISOM_TRACK_H

#include "fmp4/isom-io.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#define MOV_TIMESCALE 1000              // every track this program adds counts milliseconds
#define MOV_SAMPLE_GROW 1024            // sample records are added this many at a time
#define MOV_FRAGMENT_GROW 64            // fragment index entries likewise
#define MOV_SECONDS_1904 2082844800ull  // from 1904-01-01 to 1970-01-01
#define MOV_DTS_UNSET INT64_MIN

#define MOV_FLAG_SEGMENT 2  // styp and sidx per fragment, no mfra

#define MOV_SAMPLE_KEY 1

#define MOV_TKHD_FLAG_ENABLED 1
#define MOV_TKHD_FLAG_IN_MOVIE 2

#define MOV_TFHD_FLAG_BASE_DATA_OFFSET 0x01
#define MOV_TFHD_FLAG_SAMPLE_DESCRIPTION_INDEX 0x02
#define MOV_TFHD_FLAG_DEFAULT_DURATION 0x08
#define MOV_TFHD_FLAG_DEFAULT_SIZE 0x10
#define MOV_TFHD_FLAG_DEFAULT_FLAGS 0x20
#define MOV_TFHD_FLAG_DEFAULT_BASE_IS_MOOF 0x20000

#define MOV_TRUN_FLAG_DATA_OFFSET 0x001
#define MOV_TRUN_FLAG_FIRST_SAMPLE_FLAGS 0x004
#define MOV_TRUN_FLAG_SAMPLE_DURATION 0x100
#define MOV_TRUN_FLAG_SAMPLE_SIZE 0x200
#define MOV_TRUN_FLAG_SAMPLE_FLAGS 0x400
#define MOV_TRUN_FLAG_COMPOSITION_OFFSET 0x800

// sample_depends_on = 2 (an I picture); 1 with sample_is_non_sync_sample.
#define MOV_SAMPLE_FLAGS_SYNC 0x02000000u
#define MOV_SAMPLE_FLAGS_NON_SYNC 0x01010000u

struct mov_ftyp_t {
    uint32_t major_brand;
    uint32_t minor_version;
    uint32_t compatible_brands[8];
    int brands_count;
};

struct mov_mvhd_t {
    uint32_t timescale;
    uint64_t duration;
    uint64_t creation_time;  // seconds since 1904-01-01
    uint64_t modification_time;
    uint32_t next_track_ID;
};

struct mov_tkhd_t {
    uint32_t flags;
    uint8_t version;
    uint32_t track_ID;
    uint64_t creation_time;
    uint64_t modification_time;
    uint64_t duration;
    int16_t layer;
    int16_t alternate_group;
    int16_t volume;   // 8.8
    uint32_t width;   // 16.16
    uint32_t height;  // 16.16
};

struct mov_mdhd_t {
    uint32_t timescale;
    uint64_t duration;
    uint64_t creation_time;
    uint64_t modification_time;
    char language[4];
};

struct mov_sample_entry_t {
    uint16_t data_reference_index;
    uint8_t object_type_indication;
    uint8_t stream_type;
    // visual
    uint16_t width;
    uint16_t height;
    uint32_t horizresolution;
    uint32_t vertresolution;
    uint16_t frame_count;
    uint16_t depth;
    // audio
    uint16_t channelcount;
    uint16_t samplesize;
    uint32_t samplerate;        // 16.16
    std::vector<uint8_t> data;  // codec configuration bytes
};

struct mov_stsd_t {
    std::vector<mov_sample_entry_t> entries;
    size_t entry_count;
    mov_sample_entry_t *current;
};

struct mov_sample_t {
    int flags;  // MOV_SAMPLE_KEY
    int64_t pts;
    int64_t dts;
    std::unique_ptr<uint8_t[]> data;
    uint64_t offset;
    uint32_t bytes;
    size_t capacity;  // of data, which the fragmented writer reuses
    uint32_t sample_description_index;
    // Scratch fields of the table builders.
    uint32_t samples_per_chunk;
    uint32_t first_chunk;
};

struct mov_tfhd_t {
    uint32_t flags;
    uint64_t base_data_offset;
    uint32_t sample_description_index;
    uint32_t default_sample_duration;
    uint32_t default_sample_size;
    uint32_t default_sample_flags;
};

struct mov_fragment_t {
    int64_t time;
    uint64_t offset;  // of its moof
};

struct mov_track_t {
    uint32_t tag;
    uint32_t handler_type;
    const char *handler_descr;
    mov_tkhd_t tkhd;
    mov_mdhd_t mdhd;
    mov_stsd_t stsd;
    std::vector<mov_sample_t> samples;  // storage; the first sample_count are queued
    size_t sample_count;
    size_t sample_offset;  // next queued sample to write into the mdat payload
    int64_t start_dts;
    // Decode time of the sample that closes the pending fragment, so that its
    // last sample gets a duration; MOV_DTS_UNSET when not known.
    int64_t next_dts;
    int64_t last_dts;  // of the track's latest sample; MOV_DTS_UNSET before the first
    mov_tfhd_t tfhd;
    std::vector<mov_fragment_t> frags;  // storage; the first frag_count are in use
    size_t frag_count;
    uint64_t sidx_offset;  // of the sidx written for the pending fragment
};

struct mov_t {
    isom_io io;
    void *param;
    int error;  // last failed I/O result since it was last reported
    mov_ftyp_t ftyp;
    mov_mvhd_t mvhd;
    int flags;
    uint64_t moof_offset;
    std::vector<mov_track_t> tracks;
    mov_track_t *track;  // the one the track box writers work on
    uint64_t mdat_size;
    int has_moov;
    uint32_t fragment_id;
    // Between isom_buffer_begin and isom_buffer_end the fields written
    // between two seeks are collected and reach the I/O as one write.
    std::vector<uint8_t> wbuf;  // storage; the first wlen bytes are collected
    size_t wlen;
    uint64_t wbase;  // position of wbuf[0]
    bool buffered;
};

// Fills a new track's records; track IDs and times come from the writer state.
// 0, or -1 when the object type has no sample-entry tag.
int isom_add_video(mov_t *mov, mov_track_t *track, uint8_t object, int width, int height, const void *extra,
                   size_t bytes);
int isom_add_audio(mov_t *mov, mov_track_t *track, uint8_t object, int channels, int bits_per_sample,
                   int sample_rate, const void *extra, size_t bytes);
int isom_add_subtitle(mov_t *mov, mov_track_t *track, uint8_t object, const void *extra, size_t bytes);

// Gives the track room for one more sample record (grown MOV_SAMPLE_GROW at a time); -12 on failure.
int isom_track_reserve_sample(mov_track_t *track);
// Appends a fragment index entry (grown MOV_FRAGMENT_GROW at a time); -12 on failure.
int isom_track_add_fragment(mov_track_t *track, int64_t time, uint64_t moof_offset);

#endif
