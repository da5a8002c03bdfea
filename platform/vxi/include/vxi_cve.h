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
/* Depth from a three-phase raw frame; the control record is passed whole. */
int32_t VXI_CVE_TOF(VXI_CVE_HANDLE *phHandle, const VXI_CVE_RAW_S *pstSrcRaw, const VXI_CVE_RAW_S *pstCalRaw,
                    const VXI_CVE_MEM_INFO_S *pstCoef, const VXI_CVE_MEM_INFO_S *pstBpc,
                    VXI_CVE_MEM_INFO_S *pstDstStatus, VXI_CVE_MEM_INFO_S *pstDstIR,
                    VXI_CVE_MEM_INFO_S *pstDstData, VXI_CVE_MEM_INFO_S *pstDstHist, const void *pvCtrl,
                    uint32_t bInstant);
/* 0 and *pbFinish = 1 when the task finished; VXI_ERR_CVE_SYS_BUSY while it runs. */
int32_t VXI_CVE_Query(VXI_CVE_HANDLE hHandle, uint32_t *pbFinish, uint32_t bBlock);

#ifdef __cplusplus
}
#endif

#endif
