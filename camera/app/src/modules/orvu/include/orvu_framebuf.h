/*
 * Frame slots: a grabbing thread keeps the newest frames of one
 * post-processing channel in reference-counted slots; workers borrow the
 * newest for one pass. Also the analytics images: conversion of a borrowed
 * frame into packed RGB at the network's size, JPEG encoding and saving.
 */
#ifndef ORVU_FRAMEBUF_H
#define ORVU_FRAMEBUF_H

#include <stdint.h>

#include "ipc_video_comm.h"
#include "ipc_video_venc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t s32Refs;           /* workers that borrowed the slot */
    uint32_t u32Bytes;         /* frame bytes; 0 for an unsupported format */
    uint64_t u64Time;          /* monotonic ms when stored; 0 empty */
    VXI_VIDEO_FRAME_S stFrame; /* the held frame's record */
} ORVU_FRAME_SLOT_S;

int ORVU_FrameBufferInit(uint8_t u8Grp, uint8_t u8Chn, int32_t s32SlotNum);
void ORVU_FrameBufferDeinit(void);
ORVU_FRAME_SLOT_S *ORVU_FrameBufferGet(void);
int ORVU_FrameBufferRelease(ORVU_FRAME_SLOT_S *pstSlot);
/* Bytes of a frame: format 3 w*h*3, 21 w*h*2, 26 and 29 w*h*3/2, else 0. */
uint32_t ORVU_CalcFrameSize(uint32_t u32Width, uint32_t u32Height, uint32_t u32Format);

/* Analytics image: a frame record over cached contiguous RGB memory that the
 * detector owns. pVirAddr of the work image is a mapping (format 3 source)
 * or the allocation; bOwn says whether the buffer is to be freed. */
typedef struct {
    VXI_VIDEO_FRAME_S stFrame;
    int32_t bOwn;    /* the buffer came from IPC_VIDEO_PmzAlloc */
    int32_t bMapped; /* the CPU address is a VXI_SYS_MmapCache mapping */
    uint32_t u32MapLen;
} ORVU_IMAGE_S;

/* 0 or -1 (the images are then as they were). */
int ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *pstSrc, ORVU_IMAGE_S *pstWork, ORVU_IMAGE_S *pstInput);
/* Frees the images' buffers (each distinct buffer once) and mappings. */
void ORVU_FreeImages(ORVU_IMAGE_S *pstWork, ORVU_IMAGE_S *pstInput);
/* CPU address of an image's first plane. */
uint8_t *ORVU_ImageData(const ORVU_IMAGE_S *pstImg);

/* 0 when a frame could not be prepared or the encoder reported -1, else 1. */
int ORVU_JpegEncoder(const VXI_VIDEO_FRAME_S *pstImg, const IPC_VIDEO_RECT_S *pstCrop, void *pUser,
                     IPC_VENC_SNAP_FN pfnCallback);
int ORVU_SaveJpeg(const void *pData, uint32_t u32Len, const char *pszPath);

#ifdef __cplusplus
}
#endif

#endif
