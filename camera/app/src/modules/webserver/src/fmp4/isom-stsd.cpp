// Sample descriptions: stsd with its visual, audio and text entries and the
// codec configuration boxes inside them (avcC, hvcC, esds, tx3g).
#include "fmp4/isom-box.h"
#include "fmp4/isom-object.h"

// Copies the current entry's data unchanged behind a box header. stsd.current must already point
// at the entry being written, which isom_write_stsd sees to in its loop.
static size_t write_config_box(mov_t *mov, uint32_t type) {
    const std::vector<uint8_t> &cfg = mov->track->stsd.current->data;
    size_t size = 8 + cfg.size();
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, type);
    isom_write(mov, cfg.data(), cfg.size());
    return size;
}

size_t isom_write_avcc(mov_t *mov) {
    return write_config_box(mov, ISOM_TAG('a', 'v', 'c', 'C'));
}

size_t isom_write_hvcc(mov_t *mov) {
    return write_config_box(mov, ISOM_TAG('h', 'v', 'c', 'C'));
}

size_t isom_write_tx3g(mov_t *mov) {
    return write_config_box(mov, ISOM_TAG('t', 'x', '3', 'g'));
}

// Descriptor lengths always take four bytes of 7 bits each.
static void write_descriptor(mov_t *mov, uint8_t tag, uint32_t len) {
    // The top bit is set on all length bytes but the last to say that more follow, so 300 becomes
    // 80 80 82 2C in hex. With the tag, a descriptor header takes 5 bytes; len must fit in 28
    // bits.
    isom_w8(mov, tag);
    isom_w8(mov, static_cast<uint8_t>(0x80 | ((len >> 21) & 0x7F)));
    isom_w8(mov, static_cast<uint8_t>(0x80 | ((len >> 14) & 0x7F)));
    isom_w8(mov, static_cast<uint8_t>(0x80 | ((len >> 7) & 0x7F)));
    isom_w8(mov, static_cast<uint8_t>(len & 0x7F));
}

size_t isom_write_esds(mov_t *mov) {
    const mov_sample_entry_t *e = mov->track->stsd.current;
    uint32_t cfg = static_cast<uint32_t>(e->data.size());
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('e', 's', 'd', 's'));
    isom_wfullbox(mov, 0, 0);

    // A length covers the nested descriptors too: 3 own bytes, 5 + 13 for the decoder
    // configuration and 5 + 1 for the last descriptor make 27. A codec configuration adds its
    // 5-byte header and its data, so 2 bytes of it give 34 here and 20 in the next descriptor.
    write_descriptor(mov, 3, cfg > 0 ? cfg + 32 : 27);  // ES_Descriptor
    isom_wb16(mov, static_cast<uint16_t>(mov->track->tkhd.track_ID));
    isom_w8(mov, 0);

    write_descriptor(mov, 4, cfg > 0 ? cfg + 18 : 13);  // DecoderConfigDescriptor
    isom_w8(mov, e->object_type_indication);
    // The stream type fills the upper six bits and the reserved lowest bit is 1, so type 5 gives
    // 0x15.
    isom_w8(mov, static_cast<uint8_t>((e->stream_type << 2) | 1));
    isom_wb24(mov, 0);      // buffer size
    isom_wb32(mov, 88360);  // maximum bit rate
    isom_wb32(mov, 88360);  // average bit rate
    if (cfg > 0) {
        write_descriptor(mov, 5, cfg);  // DecoderSpecificInfo
        isom_write(mov, e->data.data(), cfg);
    }

    write_descriptor(mov, 6, 1);  // SLConfigDescriptor
    isom_w8(mov, 2);

    // Has to agree with the descriptor lengths above: the 12-byte box start, a 5-byte header and
    // the outer payload. With a 2-byte configuration that is 12 + 5 + 34 = 51.
    size_t size = 12 + 5 + 3 + 5 + 13 + (cfg > 0 ? 5 + cfg : 0) + 5 + 1;
    return isom_write_size(mov, offset, size);
}

// The fields every sample entry starts with, behind its size and tag.
static void write_entry_start(mov_t *mov, const mov_sample_entry_t *e) {
    isom_wzero(mov, 6);  // reserved
    isom_wb16(mov, e->data_reference_index);
}

static size_t write_visual_entry(mov_t *mov) {
    const mov_sample_entry_t *e = mov->track->stsd.current;
    uint64_t offset = isom_begin_box(mov, mov->track->tag);
    // The fixed fields including the 8-byte box header. An object type without a case below leaves
    // the entry at this size, with no configuration box.
    size_t size = 86;
    write_entry_start(mov, e);
    isom_wzero(mov, 16);  // pre-defined and reserved
    isom_wb16(mov, e->width);
    isom_wb16(mov, e->height);
    isom_wb32(mov, e->horizresolution);
    isom_wb32(mov, e->vertresolution);
    isom_wzero(mov, 4);
    isom_wb16(mov, e->frame_count);
    isom_wzero(mov, 32);  // compressor name
    isom_wb16(mov, e->depth);
    isom_wb16(mov, 0xFFFF);
    switch (e->object_type_indication) {
        case ISOM_OBJECT_H264:
            size += isom_write_avcc(mov);
            break;
        case ISOM_OBJECT_MP4V:
            size += isom_write_esds(mov);
            break;
        case ISOM_OBJECT_HEVC:
            size += isom_write_hvcc(mov);
            break;
        default:
            break;
    }
    return isom_write_size(mov, offset, size);
}

static size_t write_audio_entry(mov_t *mov) {
    const mov_sample_entry_t *e = mov->track->stsd.current;
    uint64_t offset = isom_begin_box(mov, mov->track->tag);
    // 8 bytes of box header, 8 of common start and 20 of audio fields; only AAC adds a box to
    // them.
    size_t size = 36;
    write_entry_start(mov, e);
    isom_wzero(mov, 8);
    isom_wb16(mov, e->channelcount);
    isom_wb16(mov, e->samplesize);
    isom_wzero(mov, 4);
    // The field is 16.16 fixed point and is written without a shift, so the entry must already
    // hold that form: 48000 Hz is 0xBB800000.
    isom_wb32(mov, e->samplerate);
    if (e->object_type_indication == ISOM_OBJECT_AAC)
        size += isom_write_esds(mov);
    return isom_write_size(mov, offset, size);
}

static size_t write_text_entry(mov_t *mov) {
    const mov_sample_entry_t *e = mov->track->stsd.current;
    // The box header and the common start take 8 bytes each; data follows unchanged and has to
    // supply the rest of the entry.
    size_t size = 16 + e->data.size();
    isom_wb32(mov, static_cast<uint32_t>(size));
    isom_wtag(mov, mov->track->tag);
    write_entry_start(mov, e);
    isom_write(mov, e->data.data(), e->data.size());
    return size;
}

size_t isom_write_stsd(mov_t *mov) {
    mov_track_t *track = mov->track;
    uint64_t offset = isom_begin_box(mov, ISOM_TAG('s', 't', 's', 'd'));
    size_t size = 16;
    isom_wfullbox(mov, 0, 0);
    isom_wb32(mov, static_cast<uint32_t>(track->stsd.entry_count));
    // The entry writers take their entry from stsd.current, so the loop moves it. Restoring it
    // afterwards keeps the track's selected entry as it was before the call.
    mov_sample_entry_t *current = track->stsd.current;
    for (size_t i = 0; i < track->stsd.entry_count && i < track->stsd.entries.size(); i++) {
        track->stsd.current = &track->stsd.entries[i];
        switch (track->handler_type) {
            case ISOM_TAG('v', 'i', 'd', 'e'):
                size += write_visual_entry(mov);
                break;
            case ISOM_TAG('s', 'o', 'u', 'n'):
                size += write_audio_entry(mov);
                break;
            case ISOM_TAG('s', 'u', 'b', 't'):
            case ISOM_TAG('t', 'e', 'x', 't'):
                size += write_text_entry(mov);
                break;
            default:
                break;
        }
    }
    track->stsd.current = current;
    return isom_write_size(mov, offset, size);
}
