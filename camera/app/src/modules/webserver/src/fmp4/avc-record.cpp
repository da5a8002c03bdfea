// AVCDecoderConfigurationRecord: save, load, start-code form, codec string.
#include "fmp4/avc-record.h"

#include <cstdio>
#include <cstring>

namespace {

// Profiles whose record carries the chroma and bit-depth extension.
bool has_extension(uint8_t profile) {
    static const uint8_t profiles[] = {44, 83, 86, 100, 110, 118, 122, 128, 134, 138, 139, 244};
    for (uint8_t p : profiles) {
        if (p == profile)
            return true;
    }
    return false;
}

// Appends each unit as a two-byte big-endian length and its bytes, moving *k along. A 300-byte
// unit needs 302 free bytes and starts with 0x01 0x2C. *k never passes bytes, so the subtraction
// cannot wrap. On false, units that did fit are already in the buffer.
bool put_list(const avc_nalu_t *list, int count, uint8_t *data, size_t bytes, size_t *k) {
    for (int i = 0; i < count; i++) {
        if (bytes - *k < 2 + static_cast<size_t>(list[i].bytes))
            return false;
        data[(*k)++] = static_cast<uint8_t>(list[i].bytes >> 8);
        data[(*k)++] = static_cast<uint8_t>(list[i].bytes);
        memcpy(data + *k, list[i].data, list[i].bytes);
        *k += list[i].bytes;
    }
    return true;
}

// Copies the units back to back into avc->data and points the list entries there, so a plain
// struct copy of avc_t would still point into the source object. *total runs on from the SPS call
// to the PPS call, which puts the PPS behind the SPS.
bool get_list(const uint8_t *data, size_t bytes, size_t *k, avc_t *avc, avc_nalu_t *list, int count,
              size_t *total) {
    for (int i = 0; i < count; i++) {
        if (bytes - *k < 2)
            return false;
        size_t len = static_cast<size_t>(data[*k] << 8 | data[*k + 1]);
        *k += 2;
        // Both limits are checked before the copy: what is left of the input and what is left of
        // avc->data. A zero length passes and gives an empty entry.
        if (bytes - *k < len || *total + len > sizeof avc->data)
            return false;
        memcpy(avc->data + *total, data + *k, len);
        list[i].data = avc->data + *total;
        list[i].bytes = static_cast<uint16_t>(len);
        *total += len;
        *k += len;
    }
    return true;
}

}  // namespace

int avc_decoder_configuration_record_save(const avc_t *avc, uint8_t *data, size_t bytes) {
    if (avc->nalu == 0 || avc->nalu > 4)
        return -1;
    // The SPS count has five bits.
    if (bytes < 7 || avc->nb_sps > 31)
        return -1;
    data[0] = 1;  // configurationVersion
    data[1] = avc->profile;
    data[2] = avc->compatibility;
    data[3] = avc->level;
    // The prefix size is stored less one in the low two bits, the upper six are set: 4 gives 0xFF.
    data[4] = static_cast<uint8_t>(0xFC | (avc->nalu - 1));
    data[5] = static_cast<uint8_t>(0xE0 | avc->nb_sps);
    size_t k = 6;
    if (!put_list(avc->sps, avc->nb_sps, data, bytes, &k))
        return -1;
    if (bytes - k < 1)
        return -1;
    data[k++] = avc->nb_pps;
    if (!put_list(avc->pps, avc->nb_pps, data, bytes, &k))
        return -1;
    // The extension needs four free bytes. With fewer the record ends after the PPS and the save
    // still succeeds.
    if (bytes - k > 3 && has_extension(avc->profile)) {
        data[k++] = static_cast<uint8_t>(0xFC | avc->chroma_format_idc);
        data[k++] = static_cast<uint8_t>(0xF8 | avc->bit_depth_luma_minus8);
        data[k++] = static_cast<uint8_t>(0xF8 | avc->bit_depth_chroma_minus8);
        data[k++] = 0;  // no SPS extensions
    }
    return static_cast<int>(k);
}

// Returns the offset just past the PPS list; extension bytes behind it are not read.
int avc_decoder_configuration_record_load(const uint8_t *data, size_t bytes, avc_t *avc) {
    if (bytes < 7 || data[0] != 1)
        return -1;
    avc->profile = data[1];
    avc->compatibility = data[2];
    avc->level = data[3];
    avc->nalu = static_cast<uint8_t>((data[4] & 0x03) + 1);
    avc->nb_sps = static_cast<uint8_t>(data[5] & 0x1F);
    size_t k = 6;
    size_t total = 0;
    if (!get_list(data, bytes, &k, avc, avc->sps, avc->nb_sps, &total) || bytes - k < 1) {
        // Clearing both counts keeps avc_to_nalu from walking a half-filled list.
        avc->nb_sps = avc->nb_pps = 0;
        return -1;
    }
    avc->nb_pps = data[k++];
    if (!get_list(data, bytes, &k, avc, avc->pps, avc->nb_pps, &total)) {
        avc->nb_sps = avc->nb_pps = 0;
        return -1;
    }
    return static_cast<int>(k);
}

int avc_to_nalu(const avc_t *avc, uint8_t *data, size_t bytes) {
    static const uint8_t start_code[4] = {0, 0, 0, 1};
    size_t k = 0;
    auto put = [&](const avc_nalu_t &n) {
        // A unit that already begins with a three- or four-byte start code is copied as it is.
        bool coded = (n.bytes >= 3 && n.data[0] == 0 && n.data[1] == 0 && n.data[2] == 1) ||
                     (n.bytes >= 4 && n.data[0] == 0 && n.data[1] == 0 && n.data[2] == 0 && n.data[3] == 1);
        size_t need = (coded ? 0 : 4) + n.bytes;
        // The whole output stays below 0x7FFF bytes, however large the buffer: 32766 is the most
        // that passes.
        if (bytes - k < need || k + need >= 0x7FFF)
            return false;
        if (!coded) {
            memcpy(data + k, start_code, 4);
            k += 4;
        }
        memcpy(data + k, n.data, n.bytes);
        k += n.bytes;
        return true;
    };
    for (int i = 0; i < avc->nb_sps; i++) {
        if (!put(avc->sps[i]))
            return -1;
    }
    for (int i = 0; i < avc->nb_pps; i++) {
        if (!put(avc->pps[i]))
            return -1;
    }
    return static_cast<int>(k);
}

// Profile 0x64, compatibility 0 and level 0x1F give avc1.64001f. The result is snprintf's: the
// full length even when the text was cut short.
int avc_codec_string(char *codecs, size_t bytes, const avc_t *avc) {
    return snprintf(codecs, bytes, "avc1.%02x%02x%02x", avc->profile, avc->compatibility, avc->level);
}
