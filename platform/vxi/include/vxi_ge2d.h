/*
 * Media platform library: 2D engine jobs (GE2D). A job is begun, given
 * operations and ended, which runs them to their end; a cancelled job runs
 * nothing. Canvases address physical memory of the library (pool blocks or
 * contiguous memory). Operations return a negative code on failure.
 */
#ifndef VXI_GE2D_H
#define VXI_GE2D_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t VXI_GE2D_HANDLE;

typedef struct {
    uint64_t u64PhyAddr[3];
    uint32_t enColorFmt;
    uint32_t u32Height;
    uint32_t u32Width;
    uint32_t u32Stride[3];
    uint32_t u32Reserved[4];
} VXI_GE2D_SURFACE_S;

int32_t VXI_GE2D_BeginJob(VXI_GE2D_HANDLE *phJob);
int32_t VXI_GE2D_EndJob(VXI_GE2D_HANDLE hJob);
int32_t VXI_GE2D_CancelJob(VXI_GE2D_HANDLE hJob);
/* Scales the source rectangle into the destination rectangle (same format). */
int32_t VXI_GE2D_QuickResize(VXI_GE2D_HANDLE hJob, const VXI_GE2D_SURFACE_S *pstSrc,
                             const VXI_RECT_S *pstSrcRect, const VXI_GE2D_SURFACE_S *pstDst,
                             const VXI_RECT_S *pstDstRect);
/* Converts between the two canvases' formats (3, 26, 28, 29), scaling as needed. */
int32_t VXI_GE2D_PixelCSC(VXI_GE2D_HANDLE hJob, const VXI_GE2D_SURFACE_S *pstSrc,
                          const VXI_RECT_S *pstSrcRect, const VXI_GE2D_SURFACE_S *pstDst,
                          const VXI_RECT_S *pstDstRect);
/* Copies the source rectangle to the destination rectangle, scaling when the sizes differ. */
int32_t VXI_GE2D_QuickCopy(VXI_GE2D_HANDLE hJob, const VXI_GE2D_SURFACE_S *pstSrc,
                           const VXI_RECT_S *pstSrcRect, const VXI_GE2D_SURFACE_S *pstDst,
                           const VXI_RECT_S *pstDstRect);

#ifdef __cplusplus
}
#endif

#endif
