/*
 * Media platform library: post-processing unit (PPU), two groups of six
 * channels. Channels 0 to 2 are normal channels fed by a bound ISP channel;
 * 3 to 5 are extended channels computed from a parent normal channel. A
 * channel delivers NV12 frames of its set size at its target rate, time-stamped
 * with the media clock, once it has attributes and (normal channels) a source.
 * A normal channel set to 0 x 0 (format and rates 0) follows its source.
 */
#ifndef VXI_PPU_H
#define VXI_PPU_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_PPU_MAX_GRP 2
#define VXI_PPU_MAX_CHN 6
#define VXI_PPU_MAX_PHY_CHN 3

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enPixelFormat;
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
} VXI_PPU_CHN_ATTR_S;

typedef struct {
    int32_t s32Grp;
    int32_t s32Chn;
    int32_t s32BindChn; /* parent normal channel */
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enPixelFormat;
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
} VXI_PPU_EXT_CHN_ATTR_S;

/* Lens correction and rotation: 272 words. */
typedef struct {
    uint32_t bEnable;
    uint32_t u32Reserved1;
    uint32_t u32InMode;
    uint32_t u32InWidth;
    uint32_t u32InHeight;
    uint32_t u32Reserved5[2];
    uint32_t u32Ratio;
    uint32_t u32OutMode;
    uint32_t u32OutWidth;
    uint32_t u32OutHeight;
    uint32_t u32Mode; /* 4: no correction */
    uint32_t u32Reserved12[2];
    uint32_t u32Angle;
    float af32Zoom[3];
    uint32_t u32Reserved18[22];
    uint32_t au32Calib[150]; /* 64-bit floats from word 40 */
    uint32_t au32Region[10]; /* words 190 to 199 */
    uint32_t u32Reserved200[42];
    uint32_t u32UserLevel; /* word 242 */
    uint32_t au32Block[2]; /* words 243 and 244 */
    uint32_t u32Reserved245[27];
} VXI_PPU_LDC_ATTR_S;

int32_t VXI_PPU_SetChnAttr(int32_t s32Grp, int32_t s32Chn, const VXI_PPU_CHN_ATTR_S *pstAttr);
int32_t VXI_PPU_GetChnAttr(int32_t s32Grp, int32_t s32Chn, VXI_PPU_CHN_ATTR_S *pstAttr);
int32_t VXI_PPU_SetExtChnAttr(int32_t s32Grp, int32_t s32Chn, const VXI_PPU_EXT_CHN_ATTR_S *pstAttr);
int32_t VXI_PPU_GetExtChnAttr(int32_t s32Grp, int32_t s32Chn, VXI_PPU_EXT_CHN_ATTR_S *pstAttr);
int32_t VXI_PPU_SetChnLDCAttr(int32_t s32Grp, int32_t s32Chn, const VXI_PPU_LDC_ATTR_S *pstAttr);
int32_t VXI_PPU_GetChnLDCAttr(int32_t s32Grp, int32_t s32Chn, VXI_PPU_LDC_ATTR_S *pstAttr);
/* The next frame of the channel, waiting at most s32MilliSec (-1: forever);
 * the frame is held until VXI_PPU_ReleaseChnFrame. */
int32_t VXI_PPU_GetChnFrame(int32_t s32Grp, int32_t s32Chn, VXI_VIDEO_FRAME_S *pstFrame, int32_t s32MilliSec);
int32_t VXI_PPU_ReleaseChnFrame(int32_t s32Grp, int32_t s32Chn, const VXI_VIDEO_FRAME_S *pstFrame);

#ifdef __cplusplus
}
#endif

#endif
