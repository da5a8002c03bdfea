/*
 * Video helpers shared by the video parts: the media library's result
 * convention and frame descriptor, the resolution, frame-rate, sensor and
 * payload tables, frame sizes, contiguous memory and frame allocation.
 *
 * Result convention: a media library call returns 0, or an error code that
 * the caller logs with "%#x" before failing with -1.
 */
#ifndef IPC_VIDEO_COMM_H
#define IPC_VIDEO_COMM_H

#include <stdint.h>

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The media library's frame descriptor (96 bytes): size, field, pixel format,
 * three strides, three physical plane addresses, plane-0 virtual address and
 * pool handle (-1 for memory from no pool). */
typedef VXI_VIDEO_FRAME_S IPC_VIDEO_FRAME_S;

/* Pixel formats the program uses. */
typedef enum {
    IPC_PIXEL_FORMAT_RGB_888 = 3,         /* 3 bytes a pixel */
    IPC_PIXEL_FORMAT_RAW_16 = 21,         /* raw, 2 bytes a pixel */
    IPC_PIXEL_FORMAT_YUV_SP420 = 26,      /* luma plane, interleaved chroma plane */
    IPC_PIXEL_FORMAT_RGB_PLANAR_888 = 28, /* three planes of width x height */
    IPC_PIXEL_FORMAT_YVU_SP420 = 29,
} IPC_PIXEL_FORMAT_E;

typedef struct {
    int s32X;
    int s32Y;
    unsigned int u32Width;
    unsigned int u32Height;
} IPC_VIDEO_RECT_S;

/* Resolution index of Resolution, NNSize and the ISP channel sizes. */
typedef enum {
    IPC_VIDEO_RES_CIF = 0, /* 352 x 288 */
    IPC_VIDEO_RES_360P,    /* 640 x 360 */
    IPC_VIDEO_RES_480P,    /* 720 x 480 */
    IPC_VIDEO_RES_D1,      /* 704 x 576 */
    IPC_VIDEO_RES_720P,    /* 1280 x 720 */
    IPC_VIDEO_RES_1080P,   /* 1920 x 1080 */
    IPC_VIDEO_RES_3M,      /* 2048 x 1536 */
    IPC_VIDEO_RES_4M,      /* 2560 x 1440 */
    IPC_VIDEO_RES_5M,      /* 2592 x 1944 */
    IPC_VIDEO_RES_4K,      /* 3840 x 2160 */
    IPC_VIDEO_RES_BUTT
} IPC_VIDEO_RES_E;

/* Sensor type; the names are the SnsType texts. */
typedef enum {
    IPC_SENSOR_IMX307 = 0,
    IPC_SENSOR_IMX335 = 1,
    IPC_SENSOR_GC4653 = 2,
    IPC_SENSOR_IMX415 = 3,
    IPC_SENSOR_SC301IOT = 4,
    IPC_SENSOR_TOF = 5, /* the time-of-flight sensor: no name */
    IPC_SENSOR_UNKNOWN = 6,
} IPC_SENSOR_TYPE_E;

typedef struct {
    unsigned int u32Width;
    unsigned int u32Height;
} IPC_VIDEO_SIZE_S;

/* Sensor type of a SnsType name (exact); IPC_SENSOR_UNKNOWN for null or any other text. */
IPC_SENSOR_TYPE_E IPC_VIDEO_GetSnsType(const char *pszName);
/* The sensor's full picture; 1920 x 1080 for the ToF, unknown and other types. 0 or -1. */
int IPC_VIDEO_GetSnsSize(int enType, IPC_VIDEO_SIZE_S *pstSize);
/* Size of a resolution index: 0, or -1 with 1920 x 1080 above 9 (or -1 for a null output). */
int IPC_VIDEO_GetResolution(unsigned int u32Index, unsigned int *pu32Width, unsigned int *pu32Height);
/* Frames per second of FpsMode: 10, 15, 20, 25, 30, 50, 60; 30 for any other index. */
unsigned int IPC_VIDEO_GetFrameRate(unsigned int u32FpsMode);
/* Encoder payload type of Encodec: 1 -> 265, 2 -> 26, else 96. */
unsigned int IPC_VIDEO_GetPayloadType(unsigned int u32Encodec);
/* Bytes of a picture: format 3 w*h*3, 21 w*h*2, 26 and 29 w*h*3/2, else 0. */
unsigned int IPC_VIDEO_CalcFrameSize(unsigned int u32Width, unsigned int u32Height,
                                     unsigned int enPixelFormat);

/* Physically contiguous memory, cached (flushed once) or not. 0 or -1. */
int IPC_VIDEO_PmzAlloc(uint64_t *pu64PhyAddr, void **ppVirAddr, unsigned int u32Size, int bCached);
/* A frame of pool memory (bContiguous 0) or contiguous memory; the caller owns
 * it until IPC_VIDEO_DestroyFrame. NULL on failure. */
IPC_VIDEO_FRAME_S *IPC_VIDEO_CreateFrame(unsigned int u32Width, unsigned int u32Height,
                                         unsigned int enPixelFormat, int bContiguous, int bCached);
void IPC_VIDEO_DestroyFrame(IPC_VIDEO_FRAME_S *pstFrame);

#ifdef __cplusplus
}
#endif

#endif
