// Annex-B start codes, NAL units and access-unit boundaries.
#include "ipc_annexb.h"

#include <cstring>

// Walks an Annex-B byte stream and rewrites or measures it. IPC_ANNEXB_Init puts a reader behind
// the first start code, and each IPC_ANNEXB_Next hands out one NAL unit and moves on; the
// conversion and the access-unit measurement both run on that pair. Units point into the caller's
// buffer, which must outlive them. The reader keeps just the next unit and the end, so a stream is
// walked once, front to back.
extern "C" const uint8_t *IPC_ANNEXB_FindStartCode(const uint8_t *pu8Begin, const uint8_t *pu8End) {
    if (pu8Begin == nullptr || pu8End - pu8Begin < 4)
        return pu8End;
    // A start code is recognised only with a NAL byte behind it: its 01 lies
    // before the last byte.
    const uint8_t *p = pu8Begin + 2;
    const uint8_t *last = pu8End - 1;
    while (p < last) {
        p = static_cast<const uint8_t *>(memchr(p, 0x01, static_cast<size_t>(last - p)));
        if (p == nullptr)
            return pu8End;
        // For 00 00 00 01 the result is the second zero; the extra leading zero stays with the
        // preceding unit, where IPC_ANNEXB_Next trims it.
        if (p[-1] == 0 && p[-2] == 0)
            return p - 2;
        p++;
    }
    return pu8End;
}

extern "C" int IPC_ANNEXB_Init(IPC_ANNEXB_READER_S *pstReader, const void *pData, size_t u32Bytes) {
    const uint8_t *begin = static_cast<const uint8_t *>(pData);
    const uint8_t *end = begin != nullptr ? begin + u32Bytes : nullptr;
    pstReader->pu8End = end;
    // Next equal to end is the exhausted state, so a reader whose set-up fails yields no units
    // instead of stale pointers.
    pstReader->pu8Next = end;
    if (begin == nullptr || u32Bytes < 4)
        return -1;
    const uint8_t *sc = IPC_ANNEXB_FindStartCode(begin, end);
    if (sc == end)
        return -1;
    pstReader->pu8Next = sc + 3;
    return 0;
}

extern "C" int IPC_ANNEXB_Next(IPC_ANNEXB_READER_S *pstReader, const uint8_t **ppu8Nal, size_t *pu32Bytes) {
    while (pstReader->pu8Next < pstReader->pu8End) {
        const uint8_t *nal = pstReader->pu8Next;
        const uint8_t *sc = IPC_ANNEXB_FindStartCode(nal, pstReader->pu8End);
        pstReader->pu8Next = sc == pstReader->pu8End ? sc : sc + 3;
        const uint8_t *end = sc;
        // A NAL unit never ends in a zero byte, so zeros here are padding or the front of a
        // four-byte start code. In 67 42 00 00 00 01 68 the search stops at the second zero, and
        // trimming leaves the two bytes 67 42.
        while (end > nal && end[-1] == 0)
            end--;
        if (end == nal)
            continue;  // stray start codes or zero padding
        *ppu8Nal = nal;
        *pu32Bytes = static_cast<size_t>(end - nal);
        return 1;
    }
    return 0;
}

// Drops the 03 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. Output is never
// longer than input, and the write index never passes the read index.
extern "C" size_t IPC_ANNEXB_Unescape(const uint8_t *pu8Src, size_t u32Bytes, uint8_t *pu8Dst) {
    size_t n = 0;
    int zeros = 0;
    for (size_t i = 0; i < u32Bytes; i++) {
        uint8_t b = pu8Src[i];
        if (zeros >= 2 && b == 0x03) {
            // Counting restarts after a dropped byte: in 00 00 03 03 the second 03 is payload and
            // stays.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        pu8Dst[n++] = b;
    }
    return n;
}

extern "C" int IPC_ANNEXB_PutLengthPrefixed(uint8_t *pu8Out, size_t u32Cap, size_t *pu32Pos,
                                            const uint8_t *pu8Nal, size_t u32Bytes) {
    size_t pos = *pu32Pos;
    uint64_t bytes = u32Bytes;  // the length field has 32 bits
    // The order keeps the unsigned subtractions from wrapping: each one relies on the test before
    // it. With a capacity of 10 and position 0, at most 6 payload bytes fit. On failure neither
    // the buffer nor the position changes.
    if (pos > u32Cap || u32Cap - pos < 4 || u32Cap - pos - 4 < u32Bytes || bytes > UINT32_MAX)
        return -1;
    pu8Out[pos] = static_cast<uint8_t>(u32Bytes >> 24);
    pu8Out[pos + 1] = static_cast<uint8_t>(u32Bytes >> 16);
    pu8Out[pos + 2] = static_cast<uint8_t>(u32Bytes >> 8);
    pu8Out[pos + 3] = static_cast<uint8_t>(u32Bytes);
    memcpy(pu8Out + pos + 4, pu8Nal, u32Bytes);
    *pu32Pos = pos + 4 + u32Bytes;
    return 0;
}

extern "C" size_t IPC_ANNEXB_ToLengthPrefixed(
    const void *pData, size_t u32Bytes, uint8_t *pu8Out, size_t u32Cap,
    int (*pfnEach)(void *pArg, const uint8_t *pu8Nal, size_t u32Bytes), void *pArg) {
    IPC_ANNEXB_READER_S reader;
    if (IPC_ANNEXB_Init(&reader, pData, u32Bytes) != 0)
        return 0;
    size_t pos = 0;
    bool fits = true;
    const uint8_t *nal;
    size_t n;
    while (IPC_ANNEXB_Next(&reader, &nal, &n)) {
        if (pfnEach != nullptr && pfnEach(pArg, nal, n) < 0)
            return 0;
        // The walk goes on after a unit that does not fit, so the callback still sees the later
        // ones; the result is then 0, because the output has a gap.
        if (IPC_ANNEXB_PutLengthPrefixed(pu8Out, u32Cap, &pos, nal, n) != 0)
            fits = false;
    }
    return fits ? pos : 0;
}

extern "C" int IPC_ANNEXB_IsVcl(IPC_ANNEXB_CODEC_E enCodec, const uint8_t *pu8Nal) {
    if (enCodec == IPC_ANNEXB_H264) {
        int t = IPC_H264_NalType(pu8Nal);
        return t >= 1 && t <= 5;
    }
    return IPC_H265_NalType(pu8Nal) < 32;
}

extern "C" int IPC_ANNEXB_StartsAccessUnit(IPC_ANNEXB_CODEC_E enCodec, const uint8_t *pu8Nal,
                                           size_t u32Bytes) {
    if (u32Bytes == 0)
        return 0;
    if (enCodec == IPC_ANNEXB_H264) {
        int t = IPC_H264_NalType(pu8Nal);
        // first_mb_in_slice == 0 is ue(v) "1": the first bit of the slice header.
        if (t >= 1 && t <= 5)
            return u32Bytes >= 2 && (pu8Nal[1] & 0x80) != 0;
        // These types come ahead of a picture's slices. End of sequence, end of stream and filler
        // (10 to 12) belong to the picture before them.
        return t == IPC_H264_NAL_SEI || t == IPC_H264_NAL_SPS || t == IPC_H264_NAL_PPS ||
               t == IPC_H264_NAL_AUD || (t >= 14 && t <= 18);
    }
    int t = IPC_H265_NalType(pu8Nal);
    // first_slice_segment_in_pic_flag follows the two-byte NAL header.
    if (t < 32)
        return u32Bytes >= 3 && (pu8Nal[2] & 0x80) != 0;
    // The suffix SEI, type 40, is left out because it follows the slices of its own picture.
    return (t >= IPC_H265_NAL_VPS && t <= IPC_H265_NAL_AUD) || t == IPC_H265_NAL_SEI_PREFIX ||
           (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
}

extern "C" size_t IPC_ANNEXB_AccessUnitBytes(IPC_ANNEXB_CODEC_E enCodec, const void *pData, size_t u32Bytes) {
    IPC_ANNEXB_READER_S reader;
    if (IPC_ANNEXB_Init(&reader, pData, u32Bytes) != 0)
        return u32Bytes;
    const uint8_t *begin = static_cast<const uint8_t *>(pData);
    const uint8_t *lastEnd = begin;
    int havePicture = 0;
    const uint8_t *nal;
    size_t bytes;
    while (IPC_ANNEXB_Next(&reader, &nal, &bytes)) {
        // Parameter sets ahead of the first slice also count as starts, so a boundary is accepted
        // only once a slice has been seen. For SPS, PPS, IDR slice, P slice the cut comes after
        // the IDR slice, and the next start code stays whole with the remainder.
        if (havePicture && IPC_ANNEXB_StartsAccessUnit(enCodec, nal, bytes))
            return static_cast<size_t>(lastEnd - begin);
        if (IPC_ANNEXB_IsVcl(enCodec, nal))
            havePicture = 1;
        lastEnd = nal + bytes;
    }
    return u32Bytes;
}
