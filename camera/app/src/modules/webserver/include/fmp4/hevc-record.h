// H.265 parameter sets gathered from a stream and the
// HEVCDecoderConfigurationRecord (ISO/IEC 14496-15) written from them.
#ifndef FMP4_HEVC_RECORD_H
#define FMP4_HEVC_RECORD_H

#include <cstddef>
#include <cstdint>

#define HEVC_MAX_NALU 64

struct hevc_nalu_t {
    uint8_t array_completeness;
    uint8_t type;
    uint16_t bytes;
    uint8_t *data;  // into hevc_t::data
};

// Holds pointers into itself: use it in place, never copy it.
struct hevc_t {
    uint8_t configurationVersion;
    uint8_t general_profile_space;
    uint8_t general_tier_flag;
    uint8_t general_profile_idc;
    uint32_t general_profile_compatibility_flags;
    uint64_t general_constraint_indicator_flags;  // 48 bits
    uint8_t general_level_idc;
    uint16_t min_spatial_segmentation_idc;
    uint8_t parallelismType;
    uint8_t chromaFormat;
    uint8_t bitDepthLumaMinus8;
    uint8_t bitDepthChromaMinus8;
    uint16_t avgFrameRate;
    uint8_t constantFrameRate;
    uint8_t numTemporalLayers;
    uint8_t temporalIdNested;
    uint8_t lengthSizeMinusOne;
    uint8_t numOfArrays;  // stored NAL units (one entry each)
    hevc_nalu_t nalu[HEVC_MAX_NALU];
    uint8_t data[4096];
};

// Record length, or 0 when it does not fit or the record is inconsistent.
int hevc_decoder_configuration_record_save(const hevc_t *hevc, uint8_t *data, size_t bytes);
// Bytes consumed, or -1.
int hevc_decoder_configuration_record_load(const uint8_t *data, size_t bytes, hevc_t *hevc);
// Every stored unit behind a four-byte start code; -1 when the output is too small.
int hevc_to_nalu(const hevc_t *hevc, uint8_t *data, size_t bytes);
// "hvc1.<space><profile>.<compatibility>.<tier><level>"; snprintf's result.
int hevc_codec_string(char *codecs, size_t bytes, const hevc_t *hevc);

#endif
