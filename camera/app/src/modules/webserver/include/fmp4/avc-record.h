// H.264 parameter sets gathered from a stream and the
// AVCDecoderConfigurationRecord (ISO/IEC 14496-15) written from them.
#ifndef FMP4_AVC_RECORD_H
#define FMP4_AVC_RECORD_H

#include <cstddef>
#include <cstdint>

#define AVC_MAX_SPS 32
#define AVC_MAX_PPS 256

struct avc_nalu_t {
    uint16_t bytes;
    uint8_t *data;  // into avc_t::data
};

// Holds pointers into itself: use it in place, never copy it.
struct avc_t {
    uint8_t profile;
    uint8_t compatibility;
    uint8_t level;
    uint8_t nalu;  // NAL length size in bytes, 1 to 4
    uint8_t nb_sps;
    uint8_t nb_pps;
    avc_nalu_t sps[AVC_MAX_SPS];
    avc_nalu_t pps[AVC_MAX_PPS];
    // Extension fields of the High profiles. The conversion keeps its IDR mark
    // (1 when the access unit held an IDR slice) in chroma_format_idc.
    uint8_t chroma_format_idc;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t data[4096];
};

// Record length, or -1 when it does not fit or the record is inconsistent.
int avc_decoder_configuration_record_save(const avc_t *avc, uint8_t *data, size_t bytes);
// Bytes consumed, or -1. The High-profile extension is not read.
int avc_decoder_configuration_record_load(const uint8_t *data, size_t bytes, avc_t *avc);
// The stored SPS then PPS, each behind a four-byte start code; -1 when the
// output is too small.
int avc_to_nalu(const avc_t *avc, uint8_t *data, size_t bytes);
// "avc1.PPCCLL" as used in MIME codec parameters; snprintf's result.
int avc_codec_string(char *codecs, size_t bytes, const avc_t *avc);

#endif
