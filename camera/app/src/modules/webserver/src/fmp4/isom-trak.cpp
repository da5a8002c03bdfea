// Movie and track header boxes and the track tree down to the sample table:
// mvhd, trak, tkhd, mdia, mdhd, hdlr, minf with its media headers, dinf, dref.
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

#include <cstring>

// Serialises the movie header and the track tree field by field. Boxes of fixed length write their
// size as a constant first, while containers start from 8 bytes of header, add up what their
// children return and pass the sum to isom_write_size. A returned size must therefore equal the
// bytes written, or the enclosing boxes go wrong as well. The track-level functions work on
// mov->track, which write_moov sets before each isom_write_trak. The matrix shared by mvhd and
// tkhd is the identity, with 1.0 as 16.16 in the first two diagonal places and as 2.30 in the
// last.
static void write_matrix(mov_t *mov) {
    static const uint32_t unity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : unity)
        isom_wb32(mov, v);
}

size_t isom_write_mvhd(mov_t *mov) {
    // 8 header, 4 version and flags, 16 for times, timescale and duration, 4 rate, 2 volume, 10
    // reserved, 36 matrix, 24 pre-defined and 4 next ID make 108.
    isom_wb32(mov, 108);
    isom_wtag(mov, ISOM_TAG('m', 'v', 'h', 'd'));
    // Version 0 means 32-bit times and duration, hence the casts below; version 1 would need wider
    // fields and another box size.
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, static_cast<uint32_t>(mov->mvhd.creation_time));
    isom_wb32(mov, static_cast<uint32_t>(mov->mvhd.modification_time));
    isom_wb32(mov, mov->mvhd.timescale);
    isom_wb32(mov, static_cast<uint32_t>(mov->mvhd.duration));
    isom_wb32(mov, 0x00010000);  // rate 1.0
    isom_wb16(mov, 0x0100);      // volume 1.0
    isom_wzero(mov, 10);
    write_matrix(mov);
    isom_wzero(mov, 24);
    isom_wb32(mov, mov->mvhd.next_track_ID);
    return 108;
}

size_t isom_write_tkhd(mov_t *mov) {
    const mov_tkhd_t &tkhd = mov->track->tkhd;
    isom_wb32(mov, 92);
    isom_wtag(mov, ISOM_TAG('t', 'k', 'h', 'd'));
    isom_wfullbox(mov, 0, tkhd.flags);
    isom_wb32(mov, static_cast<uint32_t>(tkhd.creation_time));
    isom_wb32(mov, static_cast<uint32_t>(tkhd.modification_time));
    isom_wb32(mov, tkhd.track_ID);
    isom_wzero(mov, 4);
    // Counted in the movie's timescale; isom_writer_destroy converts it from the media duration,
    // which mdhd writes in the track's own timescale.
    isom_wb32(mov, static_cast<uint32_t>(tkhd.duration));
    isom_wzero(mov, 8);
    isom_wb16(mov, static_cast<uint16_t>(tkhd.layer));
    isom_wb16(mov, 0);  // alternate group
    isom_wb16(mov, static_cast<uint16_t>(tkhd.volume));
    isom_wzero(mov, 2);
    write_matrix(mov);
    isom_wb32(mov, tkhd.width);
    isom_wb32(mov, tkhd.height);
    return 92;
}

size_t isom_write_trak(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('t', 'r', 'a', 'k'));
    size_t size = 8;
    size += isom_write_tkhd(mov);
    // An edit list needs a first sample to start from. write_moov skips tracks without samples, so
    // on that path the box is written.
    if (mov->track->sample_count > 0)
        size += isom_write_edts(mov);
    size += isom_write_mdia(mov);
    return isom_write_size(mov, offset, size);
}

size_t isom_write_mdhd(mov_t *mov) {
    const mov_mdhd_t &mdhd = mov->track->mdhd;
    // 8 header, 4 version and flags, 16 for times, timescale and duration, 2 language and 2
    // pre-defined make 32.
    isom_wb32(mov, 32);
    isom_wtag(mov, ISOM_TAG('m', 'd', 'h', 'd'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, static_cast<uint32_t>(mdhd.creation_time));
    isom_wb32(mov, static_cast<uint32_t>(mdhd.modification_time));
    isom_wb32(mov, mdhd.timescale);
    isom_wb32(mov, static_cast<uint32_t>(mdhd.duration));
    // ISO-639-2/T code, three letters of 5 bits each, offset by 0x60.
    uint16_t lang =
        static_cast<uint16_t>(((mdhd.language[0] - 0x60) & 0x1F) << 10 |
                              ((mdhd.language[1] - 0x60) & 0x1F) << 5 | ((mdhd.language[2] - 0x60) & 0x1F));
    // For "und" the letters give 21, 14 and 4, so the value is 21 * 1024 + 14 * 32 + 4 = 0x55C4.
    isom_wb16(mov, lang);
    isom_wb16(mov, 0);
    return 32;
}

size_t isom_write_hdlr(mov_t *mov) {
    const char *name = mov->track->handler_descr != nullptr ? mov->track->handler_descr : "";
    size_t len = strlen(name);
    // 33 is 32 fixed bytes plus the name's terminating zero, so "VideoHandler" with 12 letters
    // gives 45. A null name counts as empty and gives 33.
    size_t size = 33 + len;
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, ISOM_TAG('h', 'd', 'l', 'r'));
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, 0);  // pre-defined
    isom_wtag(mov, mov->track->handler_type);
    isom_wzero(mov, 12);
    isom_write(mov, name, len + 1);  // with its terminating zero
    return size;
}

size_t isom_write_mdia(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'd', 'i', 'a'));
    size_t size = 8;
    size += isom_write_mdhd(mov);
    size += isom_write_hdlr(mov);
    size += isom_write_minf(mov);
    return isom_write_size(mov, offset, size);
}

size_t isom_write_vmhd(mov_t *mov) {
    isom_wb32(mov, 20);
    isom_wtag(mov, ISOM_TAG('v', 'm', 'h', 'd'));
    // The format requires flags of 1 for vmhd, unlike the other media headers here.
    isom_wfullbox(mov, 0, 1);
    isom_wzero(mov, 8);  // graphics mode, op colour
    return 20;
}

size_t isom_write_smhd(mov_t *mov) {
    isom_wb32(mov, 16);
    isom_wtag(mov, ISOM_TAG('s', 'm', 'h', 'd'));
    isom_wfullbox(mov, 0, 0);
    isom_wzero(mov, 4);  // balance, reserved
    return 16;
}

static size_t write_empty_fullbox(mov_t *mov, uint32_t type) {
    isom_wb32(mov, 12);
    isom_wtag(mov, type);
    isom_wfullbox(mov, 0, 0);
    return 12;
}

size_t isom_write_nmhd(mov_t *mov) {
    return write_empty_fullbox(mov, ISOM_TAG('n', 'm', 'h', 'd'));
}

size_t isom_write_sthd(mov_t *mov) {
    return write_empty_fullbox(mov, ISOM_TAG('s', 't', 'h', 'd'));
}

size_t isom_write_dref(mov_t *mov) {
    // 16 bytes up to and including the entry count, plus the 12-byte url entry, make 28.
    isom_wb32(mov, 28);
    isom_wtag(mov, ISOM_TAG('d', 'r', 'e', 'f'));
    isom_wfullbox(mov, 0, 0);
    // One entry, the one that data_reference_index 1 in add_track refers to.
    isom_wb32(mov, 1);
    isom_wb32(mov, 12);
    isom_wtag(mov, ISOM_TAG('u', 'r', 'l', ' '));
    // With this flag no location string follows, which keeps the entry at 12 bytes.
    isom_wfullbox(mov, 0, 1);  // media in the same file
    return 28;
}

size_t isom_write_dinf(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('d', 'i', 'n', 'f'));
    size_t size = 8;
    size += isom_write_dref(mov);
    return isom_write_size(mov, offset, size);
}

size_t isom_write_minf(mov_t *mov) {
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('m', 'i', 'n', 'f'));
    size_t size = 8;
    // The handler type set when the track was added picks the media header, which goes in front of
    // dinf and stbl. An unmatched type would add no bytes, so the size would still be right.
    switch (mov->track->handler_type) {
        case ISOM_TAG('v', 'i', 'd', 'e'):
            size += isom_write_vmhd(mov);
            break;
        case ISOM_TAG('s', 'o', 'u', 'n'):
            size += isom_write_smhd(mov);
            break;
        case ISOM_TAG('s', 'u', 'b', 't'):
            // Subtitles use the null media header, which has no fields beyond version and flags.
            size += isom_write_nmhd(mov);
            break;
        default:
            // Tracks are only made by the add functions, which set one of the above.
            break;
    }
    size += isom_write_dinf(mov);
    size += isom_write_stbl(mov);
    return isom_write_size(mov, offset, size);
}
