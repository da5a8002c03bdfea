// Box writers of the MP4 module. Each writes one box (with its children)
// through the writer state's I/O table in big-endian order and returns the
// box size; the track boxes work on mov->track. I/O errors are only stored in
// mov->error.
#ifndef FMP4_ISOM_BOX_H
#define FMP4_ISOM_BOX_H

#include "fmp4/isom-track.h"

#include <cstddef>
#include <cstdint>

// ---- output primitives ----
void isom_write(mov_t *mov, const void *data, uint64_t bytes);
void isom_w8(mov_t *mov, uint8_t v);
void isom_wb16(mov_t *mov, uint16_t v);
void isom_wb24(mov_t *mov, uint32_t v);
void isom_wb32(mov_t *mov, uint32_t v);
void isom_wb64(mov_t *mov, uint64_t v);
void isom_wzero(mov_t *mov, size_t bytes);
void isom_wtag(mov_t *mov, uint32_t tag);
void isom_wfullbox(mov_t *mov, uint8_t version, uint32_t flags);
uint64_t isom_tell(mov_t *mov);
void isom_seek(mov_t *mov, uint64_t offset);
// Collect the writes that follow in memory: each run of them between two
// seeks reaches the I/O as one write, the last at isom_buffer_end.
void isom_buffer_begin(mov_t *mov);
void isom_buffer_end(mov_t *mov);
// Starts a box whose size is patched when it is complete; returns its offset.
uint64_t isom_begin_box(mov_t *mov, uint32_t type);
// Runs a track box writer for every track in turn; the sum of their sizes.
size_t isom_write_each_track(mov_t *mov, size_t (*write)(mov_t *mov));
// Writes a 32-bit size at the box start and returns to the current position.
size_t isom_write_size(mov_t *mov, uint64_t offset, size_t size);

// ---- file and movie ----
size_t isom_write_ftyp(mov_t *mov);
size_t isom_write_styp(mov_t *mov);
size_t isom_write_mvhd(mov_t *mov);

// ---- track ----
size_t isom_write_trak(mov_t *mov);
size_t isom_write_tkhd(mov_t *mov);
size_t isom_write_edts(mov_t *mov);
size_t isom_write_elst(mov_t *mov);
size_t isom_write_mdia(mov_t *mov);
size_t isom_write_mdhd(mov_t *mov);
size_t isom_write_hdlr(mov_t *mov);
size_t isom_write_minf(mov_t *mov);
size_t isom_write_vmhd(mov_t *mov);
size_t isom_write_smhd(mov_t *mov);
size_t isom_write_nmhd(mov_t *mov);
size_t isom_write_sthd(mov_t *mov);
size_t isom_write_dinf(mov_t *mov);
size_t isom_write_dref(mov_t *mov);

// ---- sample table ----
size_t isom_write_stbl(mov_t *mov);
size_t isom_write_stsd(mov_t *mov);
size_t isom_write_avcc(mov_t *mov);
size_t isom_write_hvcc(mov_t *mov);
size_t isom_write_esds(mov_t *mov);
size_t isom_write_tx3g(mov_t *mov);
size_t isom_write_stts(mov_t *mov, size_t count);
size_t isom_write_ctts(mov_t *mov, size_t count);
size_t isom_write_stss(mov_t *mov);
size_t isom_write_stsc(mov_t *mov);
size_t isom_write_stsz(mov_t *mov);
size_t isom_write_stco(mov_t *mov, size_t count);
// Run and chunk counts; the runs are kept in the samples' scratch fields.
size_t isom_build_stts(mov_track_t *track);
size_t isom_build_ctts(mov_track_t *track);
size_t isom_build_stco(mov_track_t *track);

// ---- fragments ----
size_t isom_write_mvex(mov_t *mov);
size_t isom_write_trex(mov_t *mov);
size_t isom_write_mfhd(mov_t *mov, uint32_t fragment);
size_t isom_write_traf(mov_t *mov, uint32_t moof_data_offset);
size_t isom_write_tfhd(mov_t *mov);
size_t isom_write_tfdt(mov_t *mov);
size_t isom_write_trun(mov_t *mov, size_t from, size_t count, uint32_t moof_data_offset);
size_t isom_write_sidx(mov_t *mov, uint64_t first_offset);
size_t isom_write_mfra(mov_t *mov);
size_t isom_write_tfra(mov_t *mov);
size_t isom_write_mfro(mov_t *mov, uint32_t mfra_size);

// A sample's duration inside the queued run: the next sample's dts minus its
// dts; for the last the distance from the previous one, 0 when it is alone.
int64_t isom_sample_duration(const mov_track_t *track, size_t i);

#endif
