/*
 * Media platform library: video encoder (VENC).
 *
 * A channel is created with its attributes, starts receiving with
 * VXI_VENC_StartRecvFrame, and takes frames from a bind
 * ({VXI_ID_PPU, grp, chn} -> {VXI_ID_VENC, 0, chn}), from VXI_VENC_SendFrame,
 * or, for a channel scaled from another (bScaleFromChn), from the input of
 * that channel. Encoded frames come out as packs, one per NAL unit (H.264,
 * H.265) or one per picture (JPEG, MJPEG), each with its NAL unit type.
 */
#ifndef VXI_VENC_H
#define VXI_VENC_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_VENC_MAX_CHN 8

typedef enum {
    VXI_PT_H264 = 96,
    VXI_PT_H265 = 265,
    VXI_PT_JPEG = 26,
    VXI_PT_MJPEG = 1002,
} VXI_PAYLOAD_TYPE_E;

typedef enum {
    VXI_VENC_RC_NONE = 0,
    VXI_VENC_RC_H264CBR = 1,
    VXI_VENC_RC_H264VBR = 2,
    VXI_VENC_RC_H264AVBR = 3,
    VXI_VENC_RC_H264QVBR = 4,
    VXI_VENC_RC_H264CVBR = 5,
    VXI_VENC_RC_H264FIXQP = 6,
    VXI_VENC_RC_H264QPMAP = 7,
    VXI_VENC_RC_H265CBR = 8,
    VXI_VENC_RC_H265VBR = 9,
    VXI_VENC_RC_H265AVBR = 10,
    VXI_VENC_RC_H265QVBR = 11,
    VXI_VENC_RC_H265CVBR = 12,
    VXI_VENC_RC_H265FIXQP = 13,
    VXI_VENC_RC_H265QPMAP = 14,
} VXI_VENC_RC_MODE_E;

/* CBR and VBR. */
typedef struct {
    uint32_t u32Gop;
    uint32_t u32StatTime;
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
    uint32_t u32BitRate; /* bit/s; VBR: the maximum */
    uint8_t u8MinIQp, u8MaxIQp, u8MinQp, u8MaxQp;
    uint16_t u16MaxReEncodeTimes;
    uint16_t u16Reserved;
} VXI_VENC_RC_BR_S;

typedef struct {
    uint32_t u32Gop;
    uint32_t u32StatTime;
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
    uint32_t u32MaxBitRate;
    uint32_t u32ShortTermStatTime;
    uint32_t u32LongTermStatTime;
    uint32_t u32LongTermMaxBitrate;
    uint32_t u32LongTermMinBitrate;
} VXI_VENC_RC_CVBR_S;

typedef struct {
    uint32_t u32Gop;
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
    uint32_t u32IQp;
    uint32_t u32PQp;
    uint32_t u32BQp;
} VXI_VENC_RC_FIXQP_S;

/* 24 words. */
typedef struct {
    uint32_t enType; /* VXI_PAYLOAD_TYPE_E */
    uint32_t u32MaxPicWidth;
    uint32_t u32MaxPicHeight;
    uint32_t u32BufSize; /* 0: the library's choice */
    uint32_t u32Profile; /* H.264: 0 baseline, 1 main, 2 high */
    uint32_t bByFrame;
    uint32_t u32PicWidth;
    uint32_t u32PicHeight;
    uint32_t u32Qfactor;    /* JPEG and MJPEG quality, 1 to 100 */
    uint32_t bScaleFromChn; /* 1: input is the input of u32SrcChn, scaled */
    uint32_t u32SrcChn;
    uint32_t u32Reserved11;
    uint32_t enRcMode; /* VXI_VENC_RC_MODE_E */
    union {
        VXI_VENC_RC_BR_S stBr; /* CBR, VBR, QVBR (first five words) */
        VXI_VENC_RC_CVBR_S stCvbr;
        VXI_VENC_RC_FIXQP_S stFixQp;
        uint32_t au32Word[9];
    } unRc;
    uint32_t enGopMode; /* 0 normal P */
    uint32_t s32IPQpDelta;
} VXI_VENC_CHN_ATTR_S;

typedef struct {
    int32_t s32RecvPicNum; /* -1: no limit */
} VXI_VENC_RECV_PIC_PARAM_S;

/* NAL unit types of packs. */
typedef enum {
    VXI_H264E_NALU_PSLICE = 1,
    VXI_H264E_NALU_ISLICE = 2, /* a key frame that is not an IDR */
    VXI_H264E_NALU_IDRSLICE = 5,
    VXI_H264E_NALU_SEI = 6,
    VXI_H264E_NALU_SPS = 7,
    VXI_H264E_NALU_PPS = 8,
    VXI_H265E_NALU_PSLICE = 1,
    VXI_H265E_NALU_ISLICE = 2,
    VXI_H265E_NALU_IDRSLICE = 19,
    VXI_H265E_NALU_VPS = 32,
    VXI_H265E_NALU_SPS = 33,
    VXI_H265E_NALU_PPS = 34,
    VXI_H265E_NALU_SEI = 39,
    VXI_JPEGE_PACK_PIC = 0,
} VXI_VENC_NALU_E;

typedef struct {
    uint64_t u64PhyAddr;
    uint8_t *pu8Addr;
    uint32_t u32Len;
    uint32_t u32Offset;
    uint64_t u64PTS;      /* media clock of the frame, microseconds */
    uint32_t u32DataType; /* NAL unit type */
    uint32_t bFrameEnd;
} VXI_VENC_PACK_S;

/* In: pstPack with room for u32PackCount packs. Out: u32PackCount filled,
 * packs after the last one zeroed when there is room. A frame with more NAL
 * units than room continues with the next VXI_VENC_GetStream. */
typedef struct {
    VXI_VENC_PACK_S *pstPack;
    uint32_t u32PackCount;
    uint32_t u32Seq;
} VXI_VENC_STREAM_S;

int32_t VXI_VENC_CreateChn(int32_t s32Chn, const VXI_VENC_CHN_ATTR_S *pstAttr);
int32_t VXI_VENC_DestroyChn(int32_t s32Chn);
int32_t VXI_VENC_GetChnAttr(int32_t s32Chn, VXI_VENC_CHN_ATTR_S *pstAttr);
/* Applies while running: bit rate at once; rate, GOP, size, profile or quality
 * from the next frame on, which is then a key frame. The codec cannot change. */
int32_t VXI_VENC_SetChnAttr(int32_t s32Chn, const VXI_VENC_CHN_ATTR_S *pstAttr);
int32_t VXI_VENC_StartRecvFrame(int32_t s32Chn, const VXI_VENC_RECV_PIC_PARAM_S *pstRecvParam);
int32_t VXI_VENC_StopRecvFrame(int32_t s32Chn);
/* The next frame is an IDR frame. */
int32_t VXI_VENC_RequestIDR(int32_t s32Chn, uint32_t bInstant);
int32_t VXI_VENC_SendFrame(int32_t s32Chn, const VXI_VIDEO_FRAME_S *pstFrame, int32_t s32MilliSec);
/* s32MilliSec: 0 no wait, -1 forever. VXI_EN_BUF_EMPTY when nothing came. */
int32_t VXI_VENC_GetStream(int32_t s32Chn, VXI_VENC_STREAM_S *pstStream, int32_t s32MilliSec);
int32_t VXI_VENC_ReleaseStream(int32_t s32Chn, VXI_VENC_STREAM_S *pstStream);

#ifdef __cplusplus
}
#endif

#endif
