// HEVCDecoderConfigurationRecord: save, load, start-code form, codec string.
#include "fmp4/hevc-record.h"

#include <cstdio>
#include <cstring>

namespace {

// Arrays go out in this order; other unit types are not part of the record.
const uint8_t kArrayTypes[] = {32, 33, 34, 39, 40};

uint32_t rb16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}

}  // namespace

// Returns the record's size, or 0 on failure, where the load returns -1. Units are grouped by type
// whatever their order in hevc->nalu; within one type they keep that order.
int hevc_decoder_configuration_record_save(const hevc_t *hevc, uint8_t *data, size_t bytes) {
    if (hevc->lengthSizeMinusOne > 3 || hevc->configurationVersion != 1)
        return 0;
    // The fixed part takes 23 bytes, the last being the array count.
    if (bytes < 23)
        return 0;
    data[0] = 1;
    data[1] = static_cast<uint8_t>((hevc->general_profile_space & 3) << 6 |
                                   (hevc->general_tier_flag & 1) << 5 | (hevc->general_profile_idc & 0x1F));
    for (int i = 0; i < 4; i++)
        data[2 + i] = static_cast<uint8_t>(hevc->general_profile_compatibility_flags >> (24 - 8 * i));
    for (int i = 0; i < 6; i++)
        data[6 + i] = static_cast<uint8_t>(hevc->general_constraint_indicator_flags >> (40 - 8 * i));
    data[12] = hevc->general_level_idc;
    // The upper four bits are set around a 12-bit value: 0 is stored as 0xF0 0x00.
    uint16_t spatial = static_cast<uint16_t>(0xF000 | (hevc->min_spatial_segmentation_idc & 0x0FFF));
    data[13] = static_cast<uint8_t>(spatial >> 8);
    data[14] = static_cast<uint8_t>(spatial);
    data[15] = static_cast<uint8_t>(0xFC | (hevc->parallelismType & 3));
    data[16] = static_cast<uint8_t>(0xFC | (hevc->chromaFormat & 3));
    data[17] = static_cast<uint8_t>(0xF8 | (hevc->bitDepthLumaMinus8 & 7));
    data[18] = static_cast<uint8_t>(0xF8 | (hevc->bitDepthChromaMinus8 & 7));
    data[19] = static_cast<uint8_t>(hevc->avgFrameRate >> 8);
    data[20] = static_cast<uint8_t>(hevc->avgFrameRate);
    // constantFrameRate has two bits: the conversion's IRAP mark 4 reads back as 0.
    data[21] = static_cast<uint8_t>((hevc->constantFrameRate & 3) << 6 | (hevc->numTemporalLayers & 7) << 3 |
                                    (hevc->temporalIdNested & 1) << 2 | (hevc->lengthSizeMinusOne & 3));
    // Byte 22 is skipped here and filled in after the loop, since types without units write no
    // array.
    size_t k = 23;
    uint8_t arrays = 0;
    for (uint8_t type : kArrayTypes) {
        // The array header carries the unit count, so the units are counted before any is written.
        int count = 0;
        int first = -1;
        for (int j = 0; j < hevc->numOfArrays; j++) {
            if (hevc->nalu[j].type != type)
                continue;
            if (first < 0)
                first = j;
            count++;
        }
        if (count == 0)
            continue;
        if (bytes - k < 3)
            return 0;
        // The first unit's completeness bit speaks for the whole array. Two units of type 33 with
        // the bit set give 0xA1 0x00 0x02.
        data[k++] = static_cast<uint8_t>((hevc->nalu[first].array_completeness & 1) << 7 | type);
        data[k++] = static_cast<uint8_t>(count >> 8);
        data[k++] = static_cast<uint8_t>(count);
        for (int j = first; j < hevc->numOfArrays; j++) {
            const hevc_nalu_t &n = hevc->nalu[j];
            if (n.type != type)
                continue;
            // The length test comes first so that an empty unit's header is not read. The type
            // sits in bits 1 to 6 of the first byte: 0x42 gives 33.
            if (n.bytes == 0 || n.type != ((n.data[0] >> 1) & 0x3F))
                return 0;
            if (bytes - k < 2 + static_cast<size_t>(n.bytes))
                return 0;
            data[k++] = static_cast<uint8_t>(n.bytes >> 8);
            data[k++] = static_cast<uint8_t>(n.bytes);
            memcpy(data + k, n.data, n.bytes);
            k += n.bytes;
        }
        arrays++;
    }
    data[22] = arrays;
    return static_cast<int>(k);
}

// Flattens the arrays into hevc->nalu, so numOfArrays then counts units, not the arrays of the
// record. The entries point into hevc->data. A failure past the first check leaves the fields and
// units read so far in place.
int hevc_decoder_configuration_record_load(const uint8_t *data, size_t bytes, hevc_t *hevc) {
    if (bytes < 23 || data[0] != 1)
        return -1;
    hevc->configurationVersion = 1;
    hevc->general_profile_space = data[1] >> 6;
    hevc->general_tier_flag = (data[1] >> 5) & 1;
    hevc->general_profile_idc = data[1] & 0x1F;
    hevc->general_profile_compatibility_flags = 0;
    for (int i = 2; i < 6; i++)
        hevc->general_profile_compatibility_flags = hevc->general_profile_compatibility_flags << 8 | data[i];
    // Only six bytes are shifted in, so bits of an earlier value could remain above them without
    // this.
    hevc->general_constraint_indicator_flags = 0;
    for (int i = 6; i < 12; i++)
        hevc->general_constraint_indicator_flags = hevc->general_constraint_indicator_flags << 8 | data[i];
    hevc->general_level_idc = data[12];
    hevc->min_spatial_segmentation_idc = static_cast<uint16_t>(rb16(data + 13) & 0x0FFF);
    hevc->parallelismType = data[15] & 3;
    hevc->chromaFormat = data[16] & 3;
    hevc->bitDepthLumaMinus8 = data[17] & 7;
    hevc->bitDepthChromaMinus8 = data[18] & 7;
    hevc->avgFrameRate = static_cast<uint16_t>(rb16(data + 19));
    hevc->constantFrameRate = data[21] >> 6;
    hevc->numTemporalLayers = (data[21] >> 3) & 7;
    hevc->temporalIdNested = (data[21] >> 2) & 1;
    hevc->lengthSizeMinusOne = data[21] & 3;
    hevc->numOfArrays = 0;
    uint8_t arrays = data[22];
    size_t k = 23;
    size_t total = 0;
    for (int i = 0; i < arrays; i++) {
        if (bytes - k < 3)
            return -1;
        uint8_t completeness = data[k] >> 7;
        uint8_t type = data[k] & 0x3F;
        uint32_t count = rb16(data + k + 1);
        k += 3;
        for (uint32_t j = 0; j < count; j++) {
            if (bytes - k < 2)
                return -1;
            size_t len = rb16(data + k);
            k += 2;
            // Refusing a zero length also guarantees that the header byte read below exists. The
            // other tests guard the input, the unit table and hevc->data, in that order, before
            // anything is copied.
            if (len == 0 || bytes - k < len || hevc->numOfArrays >= HEVC_MAX_NALU ||
                total + len > sizeof hevc->data) {
                return -1;
            }
            if (type != ((data[k] >> 1) & 0x3F))
                return -1;  // array type and unit header disagree
            memcpy(hevc->data + total, data + k, len);
            hevc_nalu_t &n = hevc->nalu[hevc->numOfArrays++];
            // Each unit takes the bit of its array, which lets a later save write it again.
            n.array_completeness = completeness;
            n.type = type;
            n.bytes = static_cast<uint16_t>(len);
            n.data = hevc->data + total;
            total += len;
            k += len;
        }
    }
    return static_cast<int>(k);
}

// Writes the units in stored order, not in the save's type order, each behind a four-byte start
// code. A 40-byte unit needs 44 free bytes. Without units the result is 0.
int hevc_to_nalu(const hevc_t *hevc, uint8_t *data, size_t bytes) {
    size_t k = 0;
    for (int i = 0; i < hevc->numOfArrays; i++) {
        const hevc_nalu_t &n = hevc->nalu[i];
        if (bytes - k < 4 + static_cast<size_t>(n.bytes))
            return -1;
        data[k++] = 0;
        data[k++] = 0;
        data[k++] = 0;
        data[k++] = 1;
        memcpy(data + k, n.data, n.bytes);
        k += n.bytes;
    }
    return static_cast<int>(k);
}

int hevc_codec_string(char *codecs, size_t bytes, const hevc_t *hevc) {
    static const char *space[] = {"", "A", "B", "C"};
    // The compatibility flags are listed in reverse bit order.
    uint32_t reversed = 0;
    // Bit 0 trades places with bit 31 and so on: 0x60000000 becomes 6. With profile space 0,
    // profile 1, low tier and level 93 the string is hvc1.1.6.L93.
    for (int i = 0; i < 32; i++) {
        if (hevc->general_profile_compatibility_flags & (1u << i))
            reversed |= 1u << (31 - i);
    }
    // The return value is the full length, even if the text did not fit.
    return snprintf(codecs, bytes, "hvc1.%s%d.%x.%c%d", space[hevc->general_profile_space & 3],
                    hevc->general_profile_idc, reversed, hevc->general_tier_flag ? 'H' : 'L',
                    hevc->general_level_idc);
}
