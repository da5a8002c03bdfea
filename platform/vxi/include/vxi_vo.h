/*
 * Media platform library: video output (VO) device 0, layer 0, channel 0.
 * Order: public attributes, enable, layer attributes, enable layer, channel
 * attributes, enable channel; frames come from a bind
 * ({VXI_ID_PPU, grp, chn} -> {VXI_ID_VO, 0, chn}) or VXI_VO_SendFrame. On a
 * host the shown picture is written to a PNG on request (vxi_sim.h).
 */
#ifndef VXI_VO_H
#define VXI_VO_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t enIntfType; /* 0 HDMI, 1 CVBS, 2 LCD */
    uint32_t enIntfSync;
    uint32_t u32BgColor;
    uint32_t u32Reserved[4];
} VXI_VO_PUB_ATTR_S;

typedef struct {
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32DispWidth;
    uint32_t u32DispHeight;
    uint32_t u32ImageWidth;
    uint32_t u32ImageHeight;
    uint32_t u32DispFrmRt;
    uint32_t enPixFormat;
    uint32_t u32Reserved;
} VXI_VO_LAYER_ATTR_S;

typedef struct {
    uint32_t u32Priority;
    uint32_t u32Depth;
    uint32_t bDeflicker;
    uint32_t u32Width;
    uint32_t u32Height;
} VXI_VO_CHN_ATTR_S;

int32_t VXI_VO_SetPubAttr(int32_t s32Dev, const VXI_VO_PUB_ATTR_S *pstAttr);
int32_t VXI_VO_Enable(int32_t s32Dev);
int32_t VXI_VO_Disable(int32_t s32Dev);
int32_t VXI_VO_SetVideoLayerAttr(int32_t s32Layer, const VXI_VO_LAYER_ATTR_S *pstAttr);
int32_t VXI_VO_EnableVideoLayer(int32_t s32Layer);
int32_t VXI_VO_DisableVideoLayer(int32_t s32Layer);
int32_t VXI_VO_SetChnAttr(int32_t s32Layer, int32_t s32Chn, const VXI_VO_CHN_ATTR_S *pstAttr);
int32_t VXI_VO_EnableChn(int32_t s32Layer, int32_t s32Chn);
int32_t VXI_VO_DisableChn(int32_t s32Layer, int32_t s32Chn);
int32_t VXI_VO_SendFrame(int32_t s32Layer, int32_t s32Chn, const VXI_VIDEO_FRAME_S *pstFrame,
                         int32_t s32MilliSec);

#ifdef __cplusplus
}
#endif

#endif
