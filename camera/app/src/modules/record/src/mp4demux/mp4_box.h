/* MP4 box reader: the box tree of an MP4 or QuickTime file, each box with the
 * decoded fields of its type. Reads through the byte stream only and trusts
 * no size or count from the file. */
#ifndef MP4_BOX_H
#define MP4_BOX_H

#include <stddef.h>
#include <stdint.h>

#include "../rec_mp4_es.h"

/* Declares the box tree and one payload record per kind of box. BoxRead fills a node, and the
   reader chosen for its type hangs a record on data, so code must check i_type before casting that
   pointer. Tables are kept as separate arrays that share one index and one entry count. Timing,
   sizes and positions of samples are spread over several records and have to be combined to locate
   one sample. A tree from BoxReadRoot is released as a whole with BoxFree. */
#define MP4_BOX_MAX_DEPTH 32

typedef struct BoxNode BoxNode;
/* Children form a singly linked list in file order; p_last makes appending cheap. A node owns its
   children and its data, while p_father only points back. */
struct BoxNode {
    int64_t i_pos;        /* file offset of the first header byte */
    uint32_t i_type;      /* four-character code */
    uint32_t i_shortsize; /* size field as stored */
    uint32_t i_handler;   /* "soun", "vide", "text" for sample entries */
    uint8_t i_uuid[16];   /* extended type of "uuid" boxes */
    uint64_t i_size;      /* whole box with header; 0 = unknown */
    /* Null when no record was attached, so test it before use. */
    void *data;           /* payload record of the type's reader */
    BoxNode *p_father, *p_first, *p_last, *p_next;
};

/* ---- payload records ---- */
typedef struct {
    uint32_t i_major_brand, i_minor_version, i_compatible_brands_count;
    /* Has i_compatible_brands_count entries, each a four-character code. */
    uint32_t *i_compatible_brands;
} MP4_Box_data_ftyp_t;

/* Movie-wide values. The duration counts in i_timescale units per second: 60000 at a timescale of
   1000 is 60 seconds. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint64_t i_creation_time, i_modification_time;
    uint32_t i_timescale;
    uint64_t i_duration;
    /* Fixed point 16.16, so 0x00010000 is normal speed; i_volume is 8.8, with 0x0100 as full
       volume. */
    int32_t i_rate;
    int16_t i_volume;
    int16_t i_reserved1;
    uint32_t i_reserved2[2];
    int32_t i_matrix[9];
    uint32_t i_predefined[6];
    uint32_t i_next_track_id;
} MP4_Box_data_mvhd_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint64_t i_creation_time, i_modification_time;
    uint32_t i_track_ID, i_reserved;
    /* Counted in the movie timescale of mvhd, not in the track's own timescale from mdhd. */
    uint64_t i_duration;
    uint32_t i_reserved2[2];
    int16_t i_layer, i_predefined, i_volume;
    uint16_t i_reserved3;
    int32_t i_matrix[9];
    /* 1920 pixels are stored as 1920 << 16 = 125829120; shift right by 16 for whole pixels. */
    int32_t i_width, i_height; /* 16.16 */
    /* The box stores no such value; in the file, rotation is expressed only through the matrix. */
    float f_rotation;
} MP4_Box_data_tkhd_t;

/* The timescale here is the track's own, and the sample times in stts and ctts count in it. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint64_t i_creation_time, i_modification_time;
    uint32_t i_timescale;
    uint64_t i_duration;
    /* Three letters fill the array and leave no terminator, so it must not be passed on as a C
       string. */
    char rgs_language[3]; /* empty: all zero */
    int b_mac_encoding;
    uint16_t i_quality;
} MP4_Box_data_mdhd_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    /* i_handler_type is a four-character code that tells the kind of track, such as "vide" or
       "soun". */
    uint32_t i_predefined, i_handler_type;
    uint32_t i_reserved[3];
    char *psz_name;
} MP4_Box_data_hdlr_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    int16_t i_graphics_mode;
    int16_t i_opcolor[3];
} MP4_Box_data_vmhd_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    int16_t i_balance, i_reserved;
} MP4_Box_data_smhd_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint16_t i_max_PDU_size, i_avg_PDU_size;
    uint32_t i_max_bitrate, i_avg_bitrate, i_reserved;
} MP4_Box_data_hmhd_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    char *psz_location;
} MP4_Box_data_url_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    char *psz_name, *psz_location;
} MP4_Box_data_urn_t;

/* Holds only the count; the entries are boxes of their own and hang on the node's child list. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
} MP4_Box_data_lcont_t; /* dref, stsd */

/* Run-length coded decode times: runs of 3 samples at 1000 and 2 at 500 cover five samples and
   4000 units, and the fifth sample starts at 3500. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint32_t *pi_sample_count, *pi_sample_delta;
} MP4_Box_data_stts_t;

/* Runs of offsets added to the decode time to get the presentation time. They are signed: decode
   time 3000 with offset -1000 is shown at 2000. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint32_t *pi_sample_count;
    int32_t *pi_sample_offset;
} MP4_Box_data_ctts_t;

/* A nonzero i_sample_size applies to every sample; only when it is 0 do the sizes come from
   pi_entry_size. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_sample_size, i_sample_count;
    uint32_t *pi_entry_size;
} MP4_Box_data_stsz_t;

/* An entry holds until the next one's first chunk: {1, 3} then {5, 2} means four chunks of 3
   samples, then 2 per chunk. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint32_t *i_first_chunk, *i_samples_per_chunk, *i_sample_description_index;
} MP4_Box_data_stsc_t;

/* Offsets count from the start of the file. A sample lies at its chunk's offset plus the sizes
   before it in that chunk: with a chunk at 1000 and sizes 200 and 300, the third sample is at
   1500. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint64_t *i_chunk_offset;
} MP4_Box_data_co64_t;

/* Lists the samples decoding can start from. A track without this box has only such samples. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    /* The file counts from 1, so its sample 1 is 0 here. */
    uint32_t *i_sample_number; /* 0-based */
} MP4_Box_data_stss_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint32_t *i_shadowed_sample_number, *i_sync_sample_number;
} MP4_Box_data_stsh_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_count;
    uint16_t *i_priority;
} MP4_Box_data_stdp_t;

/* Two samples share one entry, so 5 samples take 3 entries; loop over i_entry_count, not
   i_sample_count, when walking the arrays. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_sample_count;
    uint32_t i_entry_count;
    uint16_t *i_reserved1, *i_pad2, *i_reserved2, *i_pad1;
} MP4_Box_data_padb_t;

/* Maps the movie timeline to the track. The segment duration is in the movie timescale, but the
   media time is in the track's timescale. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_entry_count;
    uint64_t *i_segment_duration;
    /* Signed because -1 marks an empty edit, a gap in which nothing of the track is shown. */
    int64_t *i_media_time;
    uint16_t *i_media_rate_integer, *i_media_rate_fraction;
} MP4_Box_data_elst_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    char rgs_language[3];
    char *psz_notice;
} MP4_Box_data_cprt_t;

typedef struct {
    uint8_t i_objectProfileIndication, i_streamType;
    int b_upStream;
    uint32_t i_buffer_sizeDB, i_max_bitrate, i_avg_bitrate;
    /* Length in bytes of p_decoder_specific_info, which is binary and may contain zeros. */
    uint32_t i_decoder_specific_info_len;
    uint8_t *p_decoder_specific_info;
} MP4_descriptor_decoder_config_t;

/* The three flags tell which optional parts the descriptor has: i_depend_on_ES_ID, psz_URL and
   i_OCR_ES_ID. */
typedef struct {
    uint16_t i_ES_ID;
    int b_stream_dependence, b_url, b_OCRstream;
    uint8_t i_stream_priority;
    uint16_t i_depend_on_ES_ID, i_OCR_ES_ID;
    char *psz_URL;
    /* A separate allocation with a buffer of its own inside, so the inner buffer has to be freed
       first. */
    MP4_descriptor_decoder_config_t *p_decConfigDescr;
} MP4_descriptor_ES_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    MP4_descriptor_ES_t es_descriptor;
} MP4_Box_data_esds_t;

typedef struct {
    uint32_t i_algorithm;
} MP4_Box_data_dcom_t;

typedef struct {
    uint32_t i_uncompressed_size, i_compressed_size;
    int b_compressed;
    uint8_t *p_data;
} MP4_Box_data_cmvd_t;

typedef struct {
    int b_compressed_unsupported;
} MP4_Box_data_cmov_t;

/* Keeps the payload both raw and split into parameter sets. sps[i] has i_sps_length[i] bytes, and
   pps works the same way. */
typedef struct {
    uint32_t i_avcC;
    uint8_t *p_avcC; /* the whole payload */
    uint8_t i_version, i_profile, i_profile_compatibility, i_level, i_reserved1, i_length_size, i_reserved2;
    uint8_t i_sps, i_pps;
    uint16_t *i_sps_length, *i_pps_length;
    /* Two levels of ownership: each set is freed before the pointer array that holds it. */
    uint8_t **sps, **pps;
} MP4_Box_data_avcC_t;

/* Unlike avcC, the payload is kept only as raw bytes. */
typedef struct {
    uint32_t i_hvcC;
    uint8_t *p_hvcC;
} MP4_Box_data_hvcC_t;

typedef struct {
    uint8_t i_fscod, i_bsid, i_bsmod, i_acmod, i_lfeon, i_bitrate_code;
} MP4_Box_data_dac3_t;

typedef struct {
    uint8_t i_profile_level;
    uint32_t i_vc1;
    uint8_t *p_vc1;
} MP4_Box_data_dvc1_t;

typedef struct {
    uint16_t i_little_endian;
} MP4_Box_data_enda_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint16_t i_object_descriptor;
    uint8_t i_OD_profile_level, i_scene_profile_level, i_audio_profile_level, i_visual_profile_level,
        i_graphics_profile_level;
} MP4_Box_data_iods_t;

/* The shape of one pixel as a ratio: 1440 pixels across with spacing 4 to 3 are displayed as 1920. */
typedef struct {
    uint32_t i_horizontal_spacing, i_vertical_spacing;
} MP4_Box_data_pasp_t;

typedef struct {
    uint8_t i_reserved1[6];
    uint16_t i_data_reference_index;
    uint32_t i_display_flags;
    int8_t i_justification_horizontal, i_justification_vertical;
    uint8_t i_background_color[4];
    int16_t i_text_box_top, i_text_box_left, i_text_box_bottom, i_text_box_right;
    uint32_t i_reserved2;
    uint16_t i_font_id;
    uint8_t i_font_face, i_font_size;
    uint32_t i_font_color;
} MP4_Box_data_sample_text_t; /* "tx3g" and the QuickTime text entry */

/* i_qt_version decides which of the later fields carry values from the file, so check it before
   using them. */
typedef struct {
    uint8_t i_reserved1[6];
    uint16_t i_data_reference_index;
    uint16_t i_qt_version, i_qt_revision_level;
    uint32_t i_qt_vendor;
    uint16_t i_channelcount, i_samplesize;
    int16_t i_compressionid;
    uint16_t i_reserved3;
    /* A 16.16 rate split in two: 44100 Hz is 44100 in the high part and 0 in the low part. */
    uint16_t i_sampleratehi, i_sampleratelo;
    /* version 1 */
    uint32_t i_sample_per_packet, i_bytes_per_packet, i_bytes_per_frame, i_bytes_per_sample;
    /* version 2 */
    uint32_t i_constbitsperchannel, i_formatflags, i_constbytesperaudiopacket,
        i_constLPCMframesperaudiopacket;
    uint32_t i_qt_description;
    uint8_t *p_qt_description;
} MP4_Box_data_sample_soun_t;

typedef struct {
    uint8_t i_reserved1[6];
    uint16_t i_data_reference_index;
    uint16_t i_qt_version, i_qt_revision_level;
    uint32_t i_qt_vendor, i_qt_temporal_quality, i_qt_spatial_quality;
    /* Whole pixels, unlike the 16.16 values in tkhd. */
    int16_t i_width, i_height;
    /* Resolutions are 16.16 as well: 72 dots per inch is 0x00480000. */
    uint32_t i_horizresolution, i_vertresolution;
    uint32_t i_qt_data_size;
    uint16_t i_qt_frame_count;
    uint8_t i_compressorname[32];
    int16_t i_depth, i_qt_color_table;
    uint32_t i_qt_image_description;
    uint8_t *p_qt_image_description;
} MP4_Box_data_sample_vide_t;

typedef struct {
    uint32_t i_entry_count;
    /* Each entry names another track by the i_track_ID of its tkhd. */
    uint32_t *i_track_ID;
} MP4_Box_data_tref_generic_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_ref_type;
    char *psz_ref;
} MP4_Box_data_rdrf_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_rate;
} MP4_Box_data_rmdr_t;

typedef struct {
    uint32_t i_quality;
} MP4_Box_data_rmqu_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_gestaltType, i_val1, i_val2;
    uint16_t i_checkType;
} MP4_Box_data_rmvc_t;

typedef struct {
    uint32_t i_type;
} MP4_Box_data_frma_t;

typedef struct {
    uint32_t i_init, i_encr, i_decr;
} MP4_Box_data_skcr_t;

typedef struct {
    char *psz_text;
} MP4_Box_data_string_t; /* 0xA9 texts, "name" */

typedef struct {
    uint16_t i_genre;
} MP4_Box_data_gnre_t;

typedef struct {
    uint32_t i_track_number, i_track_total;
} MP4_Box_data_trkn_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    /* Eight bits hold at most 255, so an index below this count always fits the 256 chapter slots. */
    uint8_t i_chapter;
    struct {
        char *psz_name;
        int64_t i_start;
    } chapter[256];
} MP4_Box_data_chpl_t;

typedef struct {
    uint32_t i_blob;
    uint8_t *p_blob;
} MP4_Box_data_data_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_sequence_number;
} MP4_Box_data_mfhd_t;

/* Defaults for one track within a fragment. i_flags tells which optional fields the box carries; a
   missing default is taken from the trex with the same track ID. */
typedef struct {
    uint8_t i_version;
    int b_empty;
    uint32_t i_flags, i_track_ID;
    uint64_t i_base_data_offset;
    uint32_t i_sample_description_index, i_default_sample_duration, i_default_sample_size,
        i_default_sample_flags;
} MP4_Box_data_tfhd_t;

/* The trun flags decide which of these values are present per sample; the others come from tfhd
   and then trex. */
typedef struct {
    uint32_t i_duration, i_size, i_flags, i_composition_time_offset;
} MP4_descriptor_trun_sample_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags, i_sample_count;
    /* Signed and relative to the fragment's base data offset, not to the start of the file. */
    int32_t i_data_offset;
    /* Replaces the flags of the first sample only, and only when i_flags says it is present. */
    uint32_t i_first_sample_flags;
    MP4_descriptor_trun_sample_t *p_samples;
} MP4_Box_data_trun_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags, i_track_ID, i_default_sample_description_index, i_default_sample_duration,
        i_default_sample_size, i_default_sample_flags;
} MP4_Box_data_trex_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint64_t i_fragment_duration;
} MP4_Box_data_mehd_t;

typedef struct {
    /* 1 refers to another sidx box, 0 to media data. */
    uint8_t b_reference_type;
    uint32_t i_referenced_size, i_subsegment_duration;
    uint8_t b_starts_with_SAP, i_SAP_type;
    uint32_t i_SAP_delta_time;
} MP4_Box_sidx_item_t;

/* Item positions are not stored; they add up from the end of this box plus i_first_offset. If the
   box ends at 1000 with offset 0 and the sizes are 400 and 600, the second item starts at 1400. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags, i_reference_ID, i_timescale;
    uint64_t i_earliest_presentation_time, i_first_offset;
    uint16_t i_reference_count;
    MP4_Box_sidx_item_t *p_items;
} MP4_Box_data_sidx_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint32_t i_sample_count;
    /* One byte per sample, packing four 2-bit fields. */
    uint8_t *p_sample_table;
} MP4_Box_data_sdtp_t;

/* A seek table: for a time it gives the moof offset and the traf, trun and sample numbers within
   it. All five arrays have i_number_of_entries elements. */
typedef struct {
    uint8_t i_version;
    uint32_t i_flags, i_track_ID, i_number_of_entries;
    uint8_t i_length_size_of_traf_num, i_length_size_of_trun_num, i_length_size_of_sample_num;
    uint64_t *p_time, *p_moof_offset;
    uint32_t *p_traf_number, *p_trun_number, *p_sample_number;
} MP4_Box_data_tfra_t;

typedef struct {
    uint8_t i_version;
    /* i_size is the size of the enclosing mfra box. This box comes last in it, so the table can be
       located from the end of the file. */
    uint32_t i_flags, i_size;
} MP4_Box_data_mfro_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint8_t i_fragment_count;
    /* Fragment n has its time at [2n] and its duration at [2n + 1]; three fragments take six
       values. */
    uint64_t *p_tfrf_data_fields; /* pairs of absolute time and duration */
} MP4_Box_data_tfrf_t;

typedef struct {
    uint8_t i_version;
    uint32_t i_flags;
    uint64_t i_fragment_abs_time, i_fragment_duration;
} MP4_Box_data_tfxd_t;

typedef struct {
    uint8_t i_es_cat, i_track_ID;
    uint32_t i_timescale;
    uint64_t i_duration;
    uint32_t FourCC, Bitrate, MaxWidth, MaxHeight, SamplingRate, Channels, BitsPerSample, AudioTag;
    uint16_t nBlockAlign;
    /* Length of CodecPrivateData, so at most 255 bytes. */
    uint8_t cpd_len;
    uint8_t *CodecPrivateData;
} MP4_Box_data_stra_t;

/* ---- the reader ---- */
int BoxReadHeader(Mp4ByteStream *s, BoxNode *box);
/* Reads the box at the current position. The result has its father set but is not in the father's
   list; the caller links it or frees it. */
BoxNode *BoxRead(Mp4ByteStream *s, BoxNode *father);
/* A nonzero stopType ends the loop after the first child of that type; 0 reads to the end. Returns
   0 only when no child header fits. */
int BoxReadChildren(Mp4ByteStream *s, BoxNode *container, uint32_t stopType);
int BoxReadContainer(Mp4ByteStream *s, BoxNode *box);
int BoxSkipToNext(Mp4ByteStream *s, BoxNode *box);
/* Rewinds the stream itself. Null means there is no tree to free. */
BoxNode *BoxReadRoot(Mp4ByteStream *s);
/* The format attribute lets the compiler check the path arguments, for example "moov/trak[%u]". */
BoxNode *BoxFindPath(BoxNode *box, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int BoxCountPath(BoxNode *box, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Takes null, and frees the whole subtree. */
void BoxFree(Mp4ByteStream *s, BoxNode *box);

/* Header size: 8, plus 8 for a 64-bit size, plus 16 for "uuid". */
unsigned BoxHeaderSize(const BoxNode *box);
/* The four-character code as text, 0xA9 shown as 'c'. */
void BoxTypeName(uint32_t type, char out[5]);

/* pf_read returns 0 to make BoxRead discard the box. pf_free may be null, in which case BoxFree
   falls back to the default freeing. */
typedef struct {
    uint32_t i_type;
    int (*pf_read)(Mp4ByteStream *, BoxNode *);
    void (*pf_free)(BoxNode *);
    uint32_t i_parent;
} BoxReaderEntry;

/* The reader table and its row count (without the terminating row). */
extern const BoxReaderEntry g_boxReaders[];
/* Use this as the loop bound, since the array is declared without a size and sizeof cannot be
   applied to it. */
extern const size_t g_boxReaderRows;

#endif
