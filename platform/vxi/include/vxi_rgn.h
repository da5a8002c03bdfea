/*
 * Media platform library: regions (RGN), drawn into pictures before they are
 * encoded. Overlays (bitmaps) attach to an encoder channel {VXI_ID_VENC, 0, chn}
 * or, as VXI_RGN_OVERLAYEX, to a post-processing channel; covers (privacy
 * masks) and rectangle sets attach to post-processing channels, so every
 * consumer of that channel shows them. Bitmap pixels are ARGB 8888: alpha 0
 * is transparent, any other alpha draws the pixel with the region's
 * foreground alpha (128 = opaque).
 */
#ifndef VXI_RGN_H
#define VXI_RGN_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_RGN_MAX_HANDLE 128

typedef enum {
    VXI_RGN_OVERLAY = 0,
    VXI_RGN_COVER = 2,
    VXI_RGN_OVERLAYEX = 3,
    VXI_RGN_RECT = 4,
} VXI_RGN_TYPE_E;

typedef struct {
    uint32_t enType;
    uint32_t enPixelFormat;
    uint32_t u32BgColor;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32CanvasNum;
    uint32_t au32Attr[2]; /* rectangle sets: line width and corner length */
} VXI_RGN_ATTR_S;

typedef struct {
    uint32_t bShow;
    uint32_t enType;
    union {
        struct {
            int32_t s32X;
            int32_t s32Y;
            uint32_t u32FgAlpha;
            uint32_t u32BgAlpha;
            uint32_t u32Layer;
        } stOverlay;
        struct {
            uint32_t u32Color; /* 0xRRGGBB */
            int32_t s32X;
            int32_t s32Y;
            uint32_t u32Width;
            uint32_t u32Height;
        } stCover;
        struct {
            uint32_t au32Attr[2];
        } stRect;
        uint32_t au32Word[5];
    } unAttr;
} VXI_RGN_CHN_ATTR_S;

typedef struct {
    uint32_t enPixelFormat;
    uint32_t u32Width;
    uint32_t u32Height;
    void *pData;
} VXI_BITMAP_S;

/* One rectangle of a rectangle set: ten words. */
typedef struct {
    uint32_t bShow;
    int32_t s32Left;
    int32_t s32Top;
    int32_t s32Right;
    int32_t s32Bottom;
    uint32_t u32LineWidth;
    uint32_t u32Style;
    uint32_t u32Color; /* red, 0 to 255 */
    uint32_t u32AttrA; /* green */
    uint32_t u32AttrB; /* blue */
} VXI_RGN_RECT_S;

int32_t VXI_RGN_Create(int32_t hHandle, const VXI_RGN_ATTR_S *pstAttr);
int32_t VXI_RGN_Destroy(int32_t hHandle);
int32_t VXI_RGN_AttachToChn(int32_t hHandle, const VXI_CHN_S *pstChn, const VXI_RGN_CHN_ATTR_S *pstAttr);
int32_t VXI_RGN_DetachFromChn(int32_t hHandle, const VXI_CHN_S *pstChn);
int32_t VXI_RGN_GetDisplayAttr(int32_t hHandle, const VXI_CHN_S *pstChn, VXI_RGN_CHN_ATTR_S *pstAttr);
int32_t VXI_RGN_SetDisplayAttr(int32_t hHandle, const VXI_CHN_S *pstChn, const VXI_RGN_CHN_ATTR_S *pstAttr);
int32_t VXI_RGN_SetBitMap(int32_t hHandle, const VXI_BITMAP_S *pstBitmap);
/* Replaces the rectangles of a rectangle set attached to pstChn; coordinates
 * are in pixels of a picture of pstSize. */
int32_t VXI_RGN_RecUpdate(int32_t hHandle, const VXI_CHN_S *pstChn, const VXI_SIZE_S *pstSize,
                          const VXI_RGN_RECT_S *pstRects, uint32_t u32Num);

#ifdef __cplusplus
}
#endif

#endif
