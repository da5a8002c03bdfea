/* Annex-B byte streams of H.264 and H.265: start codes, NAL units and their
 * types, emulation prevention, access-unit boundaries. The one place for these
 * helpers: live view, RTSP packetisers and recording all walk encoder output
 * with them. */
#ifndef IPC_ANNEXB_H
#define IPC_ANNEXB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IPC_ANNEXB_H264 = 1,
    IPC_ANNEXB_H265 = 2,
} IPC_ANNEXB_CODEC_E;

/* H.264 NAL unit types (first byte & 0x1F). */
#define IPC_H264_NAL_SLICE 1
#define IPC_H264_NAL_IDR 5
#define IPC_H264_NAL_SEI 6
#define IPC_H264_NAL_SPS 7
#define IPC_H264_NAL_PPS 8
#define IPC_H264_NAL_AUD 9

/* H.265 NAL unit types ((first byte >> 1) & 0x3F). */
#define IPC_H265_NAL_BLA_W_LP 16 /* first IRAP type */
#define IPC_H265_NAL_IDR_W_RADL 19
#define IPC_H265_NAL_IDR_N_LP 20
#define IPC_H265_NAL_CRA 21
#define IPC_H265_NAL_VPS 32
#define IPC_H265_NAL_SPS 33
#define IPC_H265_NAL_PPS 34
#define IPC_H265_NAL_AUD 35
#define IPC_H265_NAL_SEI_PREFIX 39
#define IPC_H265_NAL_SEI_SUFFIX 40

static inline int IPC_H264_NalType(const uint8_t *pu8Nal) {
    return pu8Nal[0] & 0x1F;
}
static inline int IPC_H265_NalType(const uint8_t *pu8Nal) {
    return (pu8Nal[0] >> 1) & 0x3F;
}

/* The first three-byte start code 00 00 01 in [pu8Begin, pu8End) that has at
 * least one byte behind it, or pu8End. A four-byte start code is found at its
 * second zero. */
const uint8_t *IPC_ANNEXB_FindStartCode(const uint8_t *pu8Begin, const uint8_t *pu8End);

/* Walks the NAL units of an Annex-B buffer. */
typedef struct {
    const uint8_t *pu8Next; /* first byte of the next NAL unit, or pu8End */
    const uint8_t *pu8End;
} IPC_ANNEXB_READER_S;

/* 0, or -1 when the bytes hold no start code followed by a NAL unit byte
 * (shorter than 4 bytes included). */
int IPC_ANNEXB_Init(IPC_ANNEXB_READER_S *pstReader, const void *pData, size_t u32Bytes);
/* 1 with the next NAL unit (no start code, trailing zero bytes removed, so the
 * leading zero of a following four-byte start code is not part of it), 0 at
 * the end. NAL units that are nothing but zero bytes are skipped. */
int IPC_ANNEXB_Next(IPC_ANNEXB_READER_S *pstReader, const uint8_t **ppu8Nal, size_t *pu32Bytes);

/* Copies a NAL unit with its emulation-prevention bytes removed (00 00 03
 * becomes 00 00); pu8Dst needs u32Bytes bytes. Returns the copied length. */
size_t IPC_ANNEXB_Unescape(const uint8_t *pu8Src, size_t u32Bytes, uint8_t *pu8Dst);

/* Appends a NAL unit behind its 4-byte big-endian length (the MP4 sample form)
 * at *pu32Pos and advances it; 0, or -1 with nothing written when it does not
 * fit into u32Cap bytes. */
int IPC_ANNEXB_PutLengthPrefixed(uint8_t *pu8Out, size_t u32Cap, size_t *pu32Pos, const uint8_t *pu8Nal,
                                 size_t u32Bytes);

/* Converts an Annex-B access unit into length-prefixed NAL units, every unit
 * kept. pfnEach, when given, sees each unit first; a negative result ends the
 * conversion as failed. Returns the output length, or 0 when the input holds no
 * NAL unit, pfnEach failed, or a unit did not fit (the walk still goes on, so
 * that pfnEach sees every unit). */
size_t IPC_ANNEXB_ToLengthPrefixed(const void *pData, size_t u32Bytes, uint8_t *pu8Out, size_t u32Cap,
                                   int (*pfnEach)(void *pArg, const uint8_t *pu8Nal, size_t u32Bytes),
                                   void *pArg);

/* 1 when the NAL unit cannot belong to the access unit whose coded picture has
 * already begun, i.e. it opens the next access unit. */
int IPC_ANNEXB_StartsAccessUnit(IPC_ANNEXB_CODEC_E enCodec, const uint8_t *pu8Nal, size_t u32Bytes);
/* 1 for a NAL unit of a coded picture (slice data). */
int IPC_ANNEXB_IsVcl(IPC_ANNEXB_CODEC_E enCodec, const uint8_t *pu8Nal);

/* Length of the access unit at the start of a byte stream: from the first byte
 * up to the end of its last NAL unit, so that the next access unit begins with
 * its own start code. The whole length when no further access unit begins. */
size_t IPC_ANNEXB_AccessUnitBytes(IPC_ANNEXB_CODEC_E enCodec, const void *pData, size_t u32Bytes);

#ifdef __cplusplus
}
#endif

#endif
