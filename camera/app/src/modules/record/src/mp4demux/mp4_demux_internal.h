/* State of the MP4 demuxer shared by its index, reading and format code. */
#ifndef MP4_DEMUX_INTERNAL_H
#define MP4_DEMUX_INTERNAL_H

#include <stdint.h>

#include "mp4_box.h"
#include "mp4_demux.h"

typedef struct {
    uint64_t i_offset;
    uint32_t i_sample_description_index, i_sample_count, i_sample_first, i_sample;
    uint64_t i_first_dts;
    uint32_t i_dts_entries;
    uint32_t *p_dts_count, *p_dts_delta;
    uint32_t i_cts_entries;
    uint32_t *p_cts_count;
    int32_t *p_cts_offset;
} ChunkIndexEntry;

typedef struct {
    uint32_t i_track_ID;
    bool b_ok, b_enable, b_selected, b_mac_encoding;
    EsFormat fmt;
    EsOutStream *p_es;
    uint32_t i_width, i_height;
    int i_rotation;
    uint32_t i_timescale;
    uint32_t i_elst;
    int64_t i_elst_time; /* movie timescale */
    BoxNode *p_elst;
    uint32_t i_sample, current_chunk;
    uint32_t i_chunk_count, i_sample_count;
    ChunkIndexEntry *chunks;
    uint32_t i_sample_size;
    uint32_t *p_sample_size;
    BoxNode *p_stbl, *p_stsd, *p_sample, *p_stss;
} DemuxTrack;

typedef struct FragmentRange FragmentRange;
struct FragmentRange {
    uint64_t i_chunk_range_min_offset, i_chunk_range_max_offset;
    uint64_t i_duration; /* movie timescale */
    BoxNode *p_moox;     /* "moov" or "moof" */
    FragmentRange *p_next;
};

struct DemuxContext {
    BoxNode *root;
    int64_t i_pcr;
    uint64_t i_overall_duration, i_time;
    uint32_t i_timescale;
    uint64_t i_duration;
    uint32_t i_tracks;
    DemuxTrack *track;
    float f_fps;
    bool b_fragmented, b_seekable, b_fastseekable, b_seekmode, b_smooth, b_fragments_probed;
    FragmentRange moovfragment; /* the movie box's record, head of the list */
    Mp4ByteStream *s;
    EsOutput *out;
};

/* The track's format from the sample entry of chunk `chunk`, and its stream
 * when pEs is given. */
int TrackCreateES(DemuxContext *p, DemuxTrack *t, uint32_t chunk, EsOutStream **pEs);

/* Fragmented files and smooth-stream headers. */
void ProbeFragments(DemuxContext *p, bool forced);
bool AddFragment(DemuxContext *p, BoxNode *box);
BoxNode *BoxGetSmoothBox(Mp4ByteStream *s);
BoxNode *FindTrakById(BoxNode *moov, uint32_t id);
void FreeFragments(DemuxContext *p);

#endif
