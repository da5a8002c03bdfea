/*
 * Media platform library: types shared by every family.
 *
 * Every operation returns a signed 32-bit status: 0, or an error code
 * 0xA0MM80EE (MM the module id below, EE the error number). Devices, pipes,
 * groups and channels are small integers chosen by the caller.
 */
#ifndef VXI_TYPE_H
#define VXI_TYPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module ids: the first word of a bind endpoint and the MM of an error code. */
typedef enum {
    VXI_ID_VBP = 1,
    VXI_ID_SYS = 2,
    VXI_ID_VI = 3,
    VXI_ID_MIPI = 4,
    VXI_ID_ISP = 7,
    VXI_ID_PPU = 8,
    VXI_ID_VO = 9,
    VXI_ID_GE2D = 10,
    VXI_ID_VENC = 12,
    VXI_ID_CVE = 13,
    VXI_ID_RGN = 14,
    VXI_ID_3A = 15,
} VXI_MOD_ID_E;

/* Error numbers (EE). */
typedef enum {
    VXI_EN_INVALID_DEVID = 0x01,
    VXI_EN_INVALID_CHNID = 0x02,
    VXI_EN_ILLEGAL_PARAM = 0x03,
    VXI_EN_EXIST = 0x04,
    VXI_EN_UNEXIST = 0x05,
    VXI_EN_NULL_PTR = 0x06,
    VXI_EN_NOT_CONFIG = 0x07,
    VXI_EN_NOT_SUPPORT = 0x08,
    VXI_EN_NOT_PERM = 0x09,
    VXI_EN_NOMEM = 0x0C,
    VXI_EN_NOBUF = 0x0D,
    VXI_EN_BUF_EMPTY = 0x0E,
    VXI_EN_BUF_FULL = 0x0F,
    VXI_EN_NOTREADY = 0x10,
    VXI_EN_BUSY = 0x12,
    VXI_EN_TIMEOUT = 0x14,
    VXI_EN_CVE_BUSY = 0x41,
} VXI_ERR_NUM_E;

#define VXI_ERR_CODE(mod, num) ((int32_t)(0xA0008000u | ((uint32_t)(mod) << 16) | (uint32_t)(num)))

/* The vision engine answers a query of an unfinished task with this code. */
#define VXI_ERR_CVE_SYS_BUSY VXI_ERR_CODE(VXI_ID_CVE, VXI_EN_CVE_BUSY)

/* Pixel formats of frames, canvases and bitmaps. */
typedef enum {
    VXI_PIXEL_FORMAT_RGB_888 = 3,         /* packed, 3 bytes a pixel */
    VXI_PIXEL_FORMAT_ARGB_8888 = 11,      /* 32-bit overlay pixels */
    VXI_PIXEL_FORMAT_ARGB_8888_EX = 16,   /* overlay pixels of post-processing regions */
    VXI_PIXEL_FORMAT_RAW_16 = 21,         /* raw, 2 bytes a pixel */
    VXI_PIXEL_FORMAT_YUV_SP420 = 26,      /* NV12: luma plane, then interleaved U/V */
    VXI_PIXEL_FORMAT_RGB_PLANAR_888 = 28, /* three planes of width x height bytes */
    VXI_PIXEL_FORMAT_YVU_SP420 = 29,      /* NV21: luma plane, then interleaved V/U */
} VXI_PIXEL_FORMAT_E;

/* One end of a bind or the target of a region: {module id, device or group, channel}. */
typedef struct {
    int32_t enModId;
    int32_t s32DevId;
    int32_t s32ChnId;
} VXI_CHN_S;

typedef struct {
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
} VXI_RECT_S;

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
} VXI_SIZE_S;

/* Video frame descriptor (96 bytes). A frame from a pool carries the pool's
 * handle; s32PoolId is -1 for memory from no pool. */
typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Field;
    uint32_t enPixelFormat;
    uint32_t u32Stride[3];
    uint32_t u32Reserved0;
    uint64_t u64PhyAddr[3];
    uint64_t u64VirAddr;
    int32_t s32PoolId;
    uint32_t u32TimeRef; /* frame counter of the source channel */
    uint64_t u64PTS;     /* media clock, microseconds */
    uint32_t u32Reserved[4];
} VXI_VIDEO_FRAME_S;

typedef int32_t VXI_VB_BLK;
#define VXI_VB_INVALID_HANDLE (-1)

#ifdef __cplusplus
}
#endif

#endif
