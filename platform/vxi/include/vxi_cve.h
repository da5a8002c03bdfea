/*
 * Media platform library: vision engine (CVE). Every operation starts a task
 * and gives its handle; VXI_CVE_Query tells whether it finished (blocking
 * waits for it). Tasks here finish when they are started.
 */
#ifndef VXI_CVE_H
#define VXI_CVE_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VXI_CVE_HANDLE;

typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Size;
    uint32_t u32Reserved;
} VXI_CVE_MEM_INFO_S;

typedef struct {
    uint64_t u64PhyAddr[3];
    uint64_t u64VirAddr[3];
    uint32_t u32Stride[3];
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enType;
} VXI_CVE_IMAGE_S;

typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Stride;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enRawType; /* 3 10-bit, 4 12-bit packed, 5 16-bit */
} VXI_CVE_RAW_S;

typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Stride;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Reserved;
} VXI_CVE_DATA_S;

typedef struct {
    uint32_t enMode; /* 0 direct copy */
    uint64_t u64Val;
    uint8_t u8HorSegSize;
    uint8_t u8ElemSize;
    uint8_t u8VerSegRows;
    uint8_t u8Reserved;
} VXI_CVE_DMA_CTRL_S;

typedef struct {
    uint16_t u16X;
    uint16_t u16Y;
    uint16_t u16Width;
    uint16_t u16Height;
} VXI_CVE_RECT_U16_S;

/* Luma sums of up to 64 cells of an 8-bit picture: word i of the result is the
 * sum of cell i; the result needs 16 bytes a cell. */
typedef struct {
    uint32_t u32CellNum;
    VXI_CVE_RECT_U16_S astCell[64];
} VXI_CVE_LUMA_STAT_ARRAY_CTRL_S;

int32_t VXI_CVE_DMA(VXI_CVE_HANDLE *phHandle, const VXI_CVE_DATA_S *pstSrc, VXI_CVE_DATA_S *pstDst,
                    const VXI_CVE_DMA_CTRL_S *pstCtrl, uint32_t bInstant);
int32_t VXI_CVE_LumaStatArray(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc,
                              VXI_CVE_MEM_INFO_S *pstDst, const VXI_CVE_LUMA_STAT_ARRAY_CTRL_S *pstCtrl,
                              uint32_t bInstant);
/* Control of the ToF operator (76 bytes). */
typedef struct {
    uint32_t enRawMode; /* 0..5 */
    uint32_t enFpnMode; /* 0..2 */
    uint32_t bRawShift;
    uint32_t bBypass;
    uint32_t bSpa1En;
    uint32_t bSpa2En;
    int32_t as32PCoef[5];  /* each a signed 24-bit value */
    int16_t as16TCoef1[4]; /* 0 and 2: -2048..2047; 1 and 3: -256..255 */
    uint16_t u16HistXstart;
    uint16_t u16HistYstart;
    uint16_t u16HistXend; /* start..min(width, 1024) */
    uint16_t u16HistYend;
    uint16_t u16Q1HighThr;  /* 0..4095 */
    uint16_t u16Q23HighThr; /* 0..4095 */
    uint16_t u16IRHighThr;  /* u16IRLowThr..4095 */
    uint16_t u16IRLowThr;   /* 0..4095 */
    uint16_t au16Param[2];
    uint8_t u8SpaNorm; /* 0..12 */
    uint8_t au8Param[3];
} VXI_CVE_TOF_CTRL_S;
#ifdef __cplusplus
static_assert(sizeof(VXI_CVE_TOF_CTRL_S) == 76, "ToF control record");
#else
_Static_assert(sizeof(VXI_CVE_TOF_CTRL_S) == 76, "ToF control record");
#endif

/* Depth from a three-phase raw frame; the control record is passed whole. */
int32_t VXI_CVE_TOF(VXI_CVE_HANDLE *phHandle, const VXI_CVE_RAW_S *pstSrcRaw, const VXI_CVE_RAW_S *pstCalRaw,
                    const VXI_CVE_MEM_INFO_S *pstCoef, const VXI_CVE_MEM_INFO_S *pstBpc,
                    VXI_CVE_MEM_INFO_S *pstDstStatus, VXI_CVE_MEM_INFO_S *pstDstIR,
                    VXI_CVE_MEM_INFO_S *pstDstData, VXI_CVE_MEM_INFO_S *pstDstHist, const void *pvCtrl,
                    uint32_t bInstant);
/* Background model. Per pixel of the (down-scaled) picture the model keeps a
 * mean and a variance; a pixel further than 2.5 standard deviations from the
 * mean is foreground (255). Variances are in 1/16 grey levels squared. */
typedef struct {
    uint32_t enOutputMode;
    uint32_t au32Reserved0[2];
    uint32_t bFgEnable;
    uint32_t bBgEnable;
    uint32_t bModelEnable;
    uint32_t enDownScaleMode; /* model, foreground and background at width >> mode */
    uint32_t u32Reserved1;
    uint16_t u16VarInit;
    uint16_t u16VarMax;
    uint16_t u16VarMin;
    uint16_t u16MatchThr;
    uint16_t u16BgThr;
    uint16_t u16LearnRate;
    uint8_t u8ModelNum;
    uint8_t u8Reserved;
    uint16_t u16WeightInit;
    uint32_t u32FrameNum;
    uint32_t u32Reserved2;
} VXI_CVE_GMM_CTRL_S;

typedef struct {
    uint32_t enMode; /* 0 absolute difference */
} VXI_CVE_SUB_CTRL_S;

typedef struct {
    uint32_t enMode; /* 0 binary: above the threshold high, else low */
    uint32_t au32Reserved0[3];
    uint8_t u8Thr;
    uint8_t u8Reserved1;
    uint8_t u8LowVal;
    uint8_t u8Reserved2;
    uint8_t u8HighVal;
    uint8_t au8Reserved3[3];
} VXI_CVE_THRESH_CTRL_S;

/* 5x5 structuring element, row-major, 255 for a cell that takes part; pixels
 * outside the picture take no part. */
typedef struct {
    uint32_t enMode;
    uint32_t au32Reserved0[2];
    uint8_t au8Mask[25];
    uint8_t au8Reserved1[3];
} VXI_CVE_ERODE_CTRL_S;
typedef VXI_CVE_ERODE_CTRL_S VXI_CVE_DILATE_CTRL_S;

/* Model memory of the background model: at least 19 bytes a model pixel. */
int32_t VXI_CVE_GMM(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc, const VXI_CVE_IMAGE_S *pstFactor,
                    VXI_CVE_IMAGE_S *pstFg, VXI_CVE_IMAGE_S *pstBg, VXI_CVE_MEM_INFO_S *pstModel,
                    const VXI_CVE_GMM_CTRL_S *pstCtrl, uint32_t bInstant);
int32_t VXI_CVE_Sub(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc1, const VXI_CVE_IMAGE_S *pstSrc2,
                    VXI_CVE_IMAGE_S *pstDst, VXI_CVE_MEM_INFO_S *pstMem, const VXI_CVE_SUB_CTRL_S *pstCtrl,
                    uint32_t bInstant);
int32_t VXI_CVE_Thresh(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc, VXI_CVE_IMAGE_S *pstDst,
                       const VXI_CVE_THRESH_CTRL_S *pstCtrl, uint32_t bInstant);
int32_t VXI_CVE_Erode(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc, VXI_CVE_IMAGE_S *pstDst,
                      const VXI_CVE_ERODE_CTRL_S *pstCtrl, uint32_t bInstant);
int32_t VXI_CVE_Dilate(VXI_CVE_HANDLE *phHandle, const VXI_CVE_IMAGE_S *pstSrc, VXI_CVE_IMAGE_S *pstDst,
                       const VXI_CVE_DILATE_CTRL_S *pstCtrl, uint32_t bInstant);

/* 0 and *pbFinish = 1 when the task finished; VXI_ERR_CVE_SYS_BUSY while it runs. */
int32_t VXI_CVE_Query(VXI_CVE_HANDLE hHandle, uint32_t *pbFinish, uint32_t bBlock);

#ifdef __cplusplus
}
#endif

#endif
