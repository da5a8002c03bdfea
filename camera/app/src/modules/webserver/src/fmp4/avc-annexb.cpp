// H.264 Annex B to length-prefixed samples, gathering SPS and PPS.
#include "fmp4/avc-annexb.h"

#include "ipc_annexb.h"
#include "ipc_bit_reader.h"

#include <climits>
#include <cstring>

namespace {

// seq_parameter_set_id follows profile_idc, the constraint flags and level_idc.
uint8_t sps_id(const uint8_t *nal, size_t bytes) {
    // The id is an Exp-Golomb code starting at byte 4, after the NAL header and those three bytes.
    // A shorter unit counts as id 0.
    return bytes > 4 ? h264_read_ue(nal + 4, bytes - 4) : 0;
}

// pic_parameter_set_id directly follows the one-byte NAL header: in 68 48 the second byte begins
// with bits 010, which is id 1.
uint8_t pps_id(const uint8_t *nal, size_t bytes) {
    return bytes > 1 ? h264_read_ue(nal + 1, bytes - 1) : 0;
}

// SPS and PPS lie back to back in avc->data in order of arrival, so this sum is also the offset of
// the first free byte.
size_t used_bytes(const avc_t *avc) {
    size_t total = 0;
    for (int i = 0; i < avc->nb_sps; i++)
        total += avc->sps[i].bytes;
    for (int i = 0; i < avc->nb_pps; i++)
        total += avc->pps[i].bytes;
    return total;
}

// Replaces the parameter set with the same id or appends a new one. Looking
// the id up (rather than taking it as the index) keeps streams whose ids do
// not arrive in order 0, 1, ... consistent.
int store(avc_t *avc, avc_nalu_t *list, uint8_t *count, int capacity,
          uint8_t (*id_of)(const uint8_t *, size_t), const uint8_t *nal, size_t bytes) {
    if (bytes > sizeof avc->data)
        return -1;
    uint8_t id = id_of(nal, bytes);
    for (int i = 0; i < *count; i++) {
        avc_nalu_t &old = list[i];
        if (id_of(old.data, old.bytes) != id)
            continue;
        int diff = static_cast<int>(bytes) - static_cast<int>(old.bytes);
        // The bytes behind the old set must be moved before the copy, or a longer set would
        // overwrite its neighbour. On refusal nothing has changed and the old set stays.
        if (diff != 0 && avc_update_spspps(avc, old.data, diff) != 0)
            return -1;
        memcpy(old.data, nal, bytes);
        old.bytes = static_cast<uint16_t>(bytes);
        return 0;
    }
    size_t total = used_bytes(avc);
    // The counts are bytes (and the record's PPS count is 8 bits).
    if (*count >= capacity || *count == UINT8_MAX || total + bytes > sizeof avc->data)
        return -1;
    memcpy(avc->data + total, nal, bytes);
    list[*count].data = avc->data + total;
    list[*count].bytes = static_cast<uint16_t>(bytes);
    (*count)++;
    return 0;
}

}  // namespace

uint8_t h264_read_ue(const uint8_t *data, size_t bytes) {
    IPC_BIT_READER_S reader;
    IPC_BIT_READER_Init(&reader, data, bytes);
    return static_cast<uint8_t>(IPC_BIT_READER_ReadUe(&reader));
}

// Makes room for the set at "at" to change length by diff, moving what lies behind it. With 30
// bytes stored, a 12-byte set at offset 10 and diff -2, the 8 bytes from offset 22 move to 20. The
// set's own length is left to the caller and must still be the old one here, since the tail is
// computed from it.
int avc_update_spspps(avc_t *avc, const uint8_t *at, int diff) {
    long total = static_cast<long>(used_bytes(avc));
    if (!(total > diff && total + diff < static_cast<long>(sizeof avc->data)))
        return -1;
    size_t start = static_cast<size_t>(at - avc->data);
    size_t old_bytes = 0;
    for (int i = 0; i < avc->nb_sps; i++) {
        if (avc->sps[i].data == at)
            old_bytes = avc->sps[i].bytes;
    }
    for (int i = 0; i < avc->nb_pps; i++) {
        if (avc->pps[i].data == at)
            old_bytes = avc->pps[i].bytes;
    }
    size_t tail = start + old_bytes;
    if (tail > static_cast<size_t>(total))
        return -1;
    memmove(avc->data + static_cast<long>(tail) + diff, avc->data + tail, static_cast<size_t>(total) - tail);
    for (int i = 0; i < avc->nb_sps; i++) {
        // Strictly greater: the resized set keeps its start. Both lists need the shift because
        // they share one array.
        if (avc->sps[i].data > at)
            avc->sps[i].data += diff;
    }
    for (int i = 0; i < avc->nb_pps; i++) {
        if (avc->pps[i].data > at)
            avc->pps[i].data += diff;
    }
    return 0;
}

int h264_update_avc(avc_t *avc, const uint8_t *nalu, size_t bytes) {
    if (bytes == 0)
        return -1;
    int type = IPC_H264_NalType(nalu);
    if (type == IPC_H264_NAL_SPS) {
        if (sps_id(nalu, bytes) >= AVC_MAX_SPS)
            return -1;
        if (store(avc, avc->sps, &avc->nb_sps, AVC_MAX_SPS, sps_id, nalu, bytes) != 0)
            return -1;
        // While only one SPS is held, a replacement refreshes these fields too; a second id leaves
        // them alone.
        if (avc->nb_sps == 1) {
            const avc_nalu_t &sps = avc->sps[0];
            avc->profile = sps.bytes > 1 ? sps.data[1] : 0;
            avc->compatibility = sps.bytes > 2 ? sps.data[2] : 0;
            avc->level = sps.bytes > 3 ? sps.data[3] : 0;
        }
    } else if (type == IPC_H264_NAL_PPS) {
        if (store(avc, avc->pps, &avc->nb_pps, AVC_MAX_PPS, pps_id, nalu, bytes) != 0)
            return -1;
    }
    return type;
}

int h264_stream(avc_t *avc, const void *h264, size_t bytes, void *out, size_t size) {
    // Clearing the counts also empties avc->data, so the record ends up with only the sets found
    // in this buffer.
    avc->chroma_format_idc = 0;  // the IDR mark
    avc->nb_sps = 0;
    avc->nb_pps = 0;
    avc->nalu = 4;
    // The result is returned as an int, so the output is limited to what an int can count.
    if (size > INT_MAX)
        size = INT_MAX;
    auto each = [](void *arg, const uint8_t *nal, size_t n) {
        avc_t *a = static_cast<avc_t *>(arg);
        int type = h264_update_avc(a, nal, n);
        // Set but not cleared per unit, so one IDR unit anywhere in the buffer is enough.
        if (type == IPC_H264_NAL_IDR)
            a->chroma_format_idc = 1;
        return type;
    };
    return static_cast<int>(
        IPC_ANNEXB_ToLengthPrefixed(h264, bytes, static_cast<uint8_t *>(out), size, each, avc));
}
