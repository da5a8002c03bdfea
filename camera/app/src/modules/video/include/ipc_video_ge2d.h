/*
 * 2D engine jobs on video frames in physical memory: a scaled copy, a
 * pixel-format conversion and a rectangle copy. Each call runs one job to its
 * end (begin, one operation, end) and keeps no state, so several threads may
 * run jobs at once.
 */
#ifndef IPC_VIDEO_GE2D_H
#define IPC_VIDEO_GE2D_H

#include "ipc_video_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scales the whole source into the destination (same pixel format). With
 * bKeepAspect the picture keeps its proportions in the destination's top-left
 * part, its width raised to a multiple of 8 (never past the destination's).
 * 0 or -1. */
int IPC_GE2D_Resize(const IPC_VIDEO_FRAME_S *pstSrc, const IPC_VIDEO_FRAME_S *pstDst, int bKeepAspect);
/* Converts the whole source into the destination; the two pixel formats give
 * the conversion. 0 or -1. */
int IPC_GE2D_CSC(const IPC_VIDEO_FRAME_S *pstSrc, const IPC_VIDEO_FRAME_S *pstDst);
/* Copies a source rectangle into a destination rectangle, scaling when their
 * sizes differ. 0 or -1. */
int IPC_GE2D_Copy(const IPC_VIDEO_FRAME_S *pstSrc, const IPC_VIDEO_FRAME_S *pstDst,
                  const IPC_VIDEO_RECT_S *pstSrcRect, const IPC_VIDEO_RECT_S *pstDstRect);

#ifdef __cplusplus
}
#endif

#endif
