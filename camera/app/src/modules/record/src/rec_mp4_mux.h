/* MP4 writer internals: boxes built in memory, the muxer and its tracks, the
 * decoder configuration records. */
#ifndef REC_MP4_MUX_H
#define REC_MP4_MUX_H

#include <stddef.h>
#include <stdint.h>

#include "rec_mp4_es.h"

/* A box under construction: grows in memory, gathered into its parent. */
typedef struct {
    MediaBlock *b; /* p_buffer[0, i_buffer) are the bytes so far */
    int b_failed;  /* an append could not grow the box */
} Mp4Box;

Mp4Box *Mp4BoxNew(uint32_t type);
Mp4Box *Mp4BoxFullNew(uint32_t type, uint8_t version, uint32_t flags);
void Mp4BoxAdd8(Mp4Box *box, uint8_t v);
void Mp4BoxAdd16(Mp4Box *box, uint16_t v);
void Mp4BoxAddBytes(Mp4Box *box, const void *p, size_t n);
/* Inline: the sample tables append one word per sample at every flush. */
static inline void Mp4BoxAdd32(Mp4Box *box, uint32_t v) {
    uint8_t w[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    MediaBlock *b = box->b;
    if (!box->b_failed && b->i_size - b->i_buffer >= 4) {
        uint8_t *p = b->p_buffer + b->i_buffer;
        p[0] = w[0];
        p[1] = w[1];
        p[2] = w[2];
        p[3] = w[3];
        b->i_buffer += 4;
    } else {
        Mp4BoxAddBytes(box, w, 4);
    }
}
void Mp4BoxAdd64(Mp4Box *box, uint64_t v);
void Mp4BoxAddFourcc(Mp4Box *box, uint32_t fourcc);
/* n more bytes at the end of the box for the caller to fill, or null. */
uint8_t *Mp4BoxExtend(Mp4Box *box, size_t n);
/* Patches a 32-bit field at a byte offset of the box. */
void Mp4BoxSet32(Mp4Box *box, size_t offset, uint32_t v);
/* Sets the child's size, appends it to the parent and frees it. */
void Mp4BoxGather(Mp4Box *parent, Mp4Box *child);
void Mp4BoxFree(Mp4Box *box);

typedef struct {
    uint64_t i_pos;
    uint32_t i_size;
    uint32_t i_flags;
    int64_t i_pts_dts; /* composition offset */
    int64_t i_length;  /* microseconds */
} Mp4Entry;
static_assert(sizeof(Mp4Entry) == 32, "sample entry");

typedef struct {
    EsFormat fmt;
    unsigned i_track_id;
    unsigned i_entry_count, i_entry_max;
    Mp4Entry *entry;
    int64_t i_first_dts, i_last_dts;
    int64_t i_duration;
    uint32_t i_timescale;
    int64_t i_start_edit;
    int b_hasbframes;
    int b_stco64;
} Mp4Track;

typedef struct {
    int b_mov, b_3gp, b_64_ext;
    uint64_t i_mdat_pos, i_moov_pos, i_pos, i_prealloc_end;
    int64_t i_longest;
    unsigned i_nb_streams;
    Mp4Track **pp_streams;
    int fd;
    int b_moov_fits; /* the last built movie header fitted the reserved area */
} Mp4Muxer;

#define MP4_MOOV_POS 24
#define MP4_MDAT_POS 0x40020
#define MP4_RESERVED 0x40008 /* moov + its "free" header */
#define MP4_CACHE_SIZE 0x200000
#define MP4_PREALLOC_STEP 0x500000

int Mp4MuxOpen(Mp4Muxer *mux, int fd);
Mp4Track *AddStream(Mp4Muxer *mux, const EsFormat *fmt);
/* Preallocated end, or -1 when the track's table could not grow. */
int64_t Mp4MuxSample(Mp4Muxer *mux, Mp4Track *track, MediaBlock *block);
/* Writes the cache (its payload holds the bytes not yet written) and the headers. */
int64_t Mp4MuxFlush(Mp4Muxer *mux, MediaBlock *cache);
int64_t Mp4MuxFinish(Mp4Muxer *mux, MediaBlock *cache);
/* Final header, frees the tracks; returns the file's length on disk. */
uint64_t Mp4MuxClose(Mp4Muxer *mux);
Mp4Box *Mp4MuxBuildMoov(Mp4Muxer *mux, int b_round, int64_t *pDurationMs);

Mp4Box *Mp4MuxAvcC(const Mp4Track *track);
Mp4Box *Mp4MuxHvcC(const Mp4Track *track);
/* "esds" with the AAC-LC configuration of the track's rate and channels. */
Mp4Box *Mp4MuxEsds(const Mp4Track *track);
/* The two bytes of an AAC-LC AudioSpecificConfig. */
void Mp4AacConfig(uint32_t rate, unsigned channels, uint8_t out[2]);

/* Converts a frame with four-byte start codes into length-prefixed units in
 * place (see Mp4MuxSample). */
void Mp4AnnexBToLengths(uint8_t *p, size_t n);

#endif
