// H.265 Annex B to length-prefixed samples, gathering VPS, SPS and PPS.
#include "fmp4/hevc-annexb.h"

#include "ipc_annexb.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Sets the state each conversion starts from. The layer count starts at 0 because parse_vps takes
// a maximum, and zero arrays makes store_unit fill hevc->data from its beginning.
void reset(hevc_t *hevc) {
    hevc->configurationVersion = 1;
    hevc->general_profile_compatibility_flags = 0xFFFFFFFF;
    hevc->general_constraint_indicator_flags = 0xFFFFFFFFFFull;
    hevc->min_spatial_segmentation_idc = 0;
    hevc->chromaFormat = 1;
    hevc->bitDepthLumaMinus8 = 0;
    hevc->bitDepthChromaMinus8 = 0;
    hevc->avgFrameRate = 0;
    hevc->constantFrameRate = 0;
    hevc->numTemporalLayers = 0;
    hevc->temporalIdNested = 0;
    hevc->lengthSizeMinusOne = 3;
    hevc->numOfArrays = 0;
}

// The VPS carries the general profile_tier_level that the record repeats;
// `vps` is the unit with its emulation-prevention bytes removed.
void parse_vps(hevc_t *hevc, const uint8_t *vps, size_t bytes) {
    if (bytes < 4)
        return;
    // With several VPS units the highest layer count wins, and a nesting bit once set stays set. A
    // byte of 0x03 gives two layers, nested.
    hevc->numTemporalLayers =
        std::max<uint8_t>(hevc->numTemporalLayers, static_cast<uint8_t>(((vps[3] >> 1) & 7) + 1));
    hevc->temporalIdNested = static_cast<uint8_t>(hevc->temporalIdNested | (vps[3] & 1));
    // The fields below reach up to byte 17; a shorter unit leaves them as they were.
    if (bytes < 18)
        return;
    hevc->general_profile_space = vps[6] >> 6;
    hevc->general_tier_flag = (vps[6] >> 5) & 1;
    hevc->general_profile_idc = vps[6] & 0x1F;
    hevc->general_profile_compatibility_flags = static_cast<uint32_t>(vps[7]) << 24 |
                                                static_cast<uint32_t>(vps[8]) << 16 |
                                                static_cast<uint32_t>(vps[9]) << 8 | vps[10];
    // Six bytes, first one highest, end up in the low 48 bits.
    uint64_t flags = 0;
    for (int i = 11; i <= 16; i++)
        flags = flags << 8 | vps[i];
    hevc->general_constraint_indicator_flags = flags;
    hevc->general_level_idc = vps[17];
}

// Keeps the parameter sets of one unit in the record; -1 when it is full.
int store_unit(void *arg, const uint8_t *nal, size_t n) {
    hevc_t *hevc = static_cast<hevc_t *>(arg);
    int type = IPC_H265_NalType(nal);
    if (type < 24) {
        // The mark stays until the next reset, so after hevc_stream it tells whether the input
        // held such a picture.
        if (type >= IPC_H265_NAL_BLA_W_LP)
            hevc->constantFrameRate = 4;  // IRAP picture
        return 0;
    }
    if (type < IPC_H265_NAL_VPS || type > IPC_H265_NAL_PPS)
        return 0;
    // Units lie back to back, so the sum of their lengths is the first free offset.
    size_t stored = 0;
    for (int i = 0; i < hevc->numOfArrays; i++)
        stored += hevc->nalu[i].bytes;
    if (hevc->numOfArrays >= HEVC_MAX_NALU || n > sizeof hevc->data - stored)
        return -1;
    uint8_t *at = hevc->data + stored;
    // The free space first serves as scratch for the unescaped unit, which is no longer than the
    // coded one. parse_vps must therefore run before the memcpy below overwrites it.
    size_t plain = IPC_ANNEXB_Unescape(nal, n, at);
    if (type == IPC_H265_NAL_VPS)
        parse_vps(hevc, at, plain);
    memcpy(at, nal, n);  // the record keeps the unit as coded
    hevc_nalu_t &e = hevc->nalu[hevc->numOfArrays++];
    e.array_completeness = 1;
    e.type = static_cast<uint8_t>(type);
    e.bytes = static_cast<uint16_t>(n);
    e.data = at;
    return 0;
}

}  // namespace

int hevc_stream(hevc_t *hevc, const void *h265, size_t bytes, void *out, size_t size) {
    reset(hevc);
    // The result is returned as an int, so the room offered is capped to match.
    if (size > INT_MAX)
        size = INT_MAX;
    return static_cast<int>(
        IPC_ANNEXB_ToLengthPrefixed(h265, bytes, static_cast<uint8_t *>(out), size, store_unit, hevc));
}
