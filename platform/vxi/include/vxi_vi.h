/*
 * Media platform library: MIPI CSI receivers (VXI_MIPI_RX_ for image sensors,
 * VXI_MIPI_RX2_ for the depth sensor) and video input (VI) devices, pipes and
 * channels.
 *
 * Receiver: MipiDevInit opens the receiver device; the other calls need it
 * open (VXI_EN_NOTREADY otherwise). Sensor clock before reset and un-reset.
 * VI: device attributes, enable, bind to a pipe, create and start the pipe,
 * channel attributes; undone in reverse. Out of order: VXI_EN_NOT_CONFIG
 * (attributes missing), VXI_EN_NOT_PERM (still enabled or started),
 * VXI_EN_UNEXIST (pipe not created).
 */
#ifndef VXI_VI_H
#define VXI_VI_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_MIPI_RX_MAX 2
#define VXI_VI_MAX_DEV 3
#define VXI_VI_MAX_PIPE 2
#define VXI_VI_MAX_CHN 2

typedef struct {
    uint32_t u32SnsId;
    uint32_t u32ClockHz;
} VXI_SNS_CLK_S;

typedef struct {
    uint32_t u32MipiId;
    uint32_t u32Reserved[4];
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32DataRate; /* bit/s */
    uint32_t u32LaneNum;
} VXI_MIPI_ATTR_S;

#define VXI_MIPI_FAMILY(P)                                     \
    int32_t P##MipiDevInit(void);                              \
    int32_t P##MipiDevExit(void);                              \
    int32_t P##SetMipiHsMode(uint32_t u32Mode);                \
    int32_t P##EnableMipiClock(uint32_t u32MipiId);            \
    int32_t P##DisableMipiClock(uint32_t u32MipiId);           \
    int32_t P##ResetMipi(uint32_t u32MipiId);                  \
    int32_t P##UnrstMipi(uint32_t u32MipiId);                  \
    int32_t P##EnableSensorClock(const VXI_SNS_CLK_S *pstClk); \
    int32_t P##DisableSensorClock(uint32_t u32SnsId);          \
    int32_t P##ResetSensor(uint32_t u32SnsId);                 \
    int32_t P##UnrstSensor(uint32_t u32SnsId);                 \
    int32_t P##SetMipiAttr(const VXI_MIPI_ATTR_S *pstAttr);

VXI_MIPI_FAMILY(VXI_MIPI_RX_)
VXI_MIPI_FAMILY(VXI_MIPI_RX2_)
#undef VXI_MIPI_FAMILY

/* 13 words: interface mode, work mode, ..., width, height, WDR mode, ... */
typedef struct {
    uint32_t enIntfMode;
    uint32_t enWorkMode;
    uint32_t u32HsyncDelay;
    uint32_t u32DataWidth;
    uint32_t enDataSeq;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enWdrMode;
    uint32_t u32CacheLine;
    uint32_t u32Reserved[4];
} VXI_VI_DEV_ATTR_S;

typedef struct {
    uint32_t u32Num;
    uint32_t u32PipeMode;
    uint32_t u32Reserved;
} VXI_VI_DEV_BIND_PIPE_S;

typedef struct {
    uint32_t enPipeBypass;
    uint32_t bRaw;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enPixFmt;
    uint32_t enBitWidth;
} VXI_VI_PIPE_ATTR_S;

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enPixelFormat;
    uint32_t u32Reserved;
} VXI_VI_CHN_ATTR_S;

int32_t VXI_VI_SetDevAttr(int32_t s32Dev, const VXI_VI_DEV_ATTR_S *pstAttr);
int32_t VXI_VI_GetDevAttr(int32_t s32Dev, VXI_VI_DEV_ATTR_S *pstAttr);
int32_t VXI_VI_EnableDev(int32_t s32Dev);
int32_t VXI_VI_DisableDev(int32_t s32Dev);
int32_t VXI_VI_SetDevBindPipe(int32_t s32Dev, const VXI_VI_DEV_BIND_PIPE_S *pstBind);
int32_t VXI_VI_CreatePipe(int32_t s32Pipe, const VXI_VI_PIPE_ATTR_S *pstAttr);
int32_t VXI_VI_GetPipeAttr(int32_t s32Pipe, VXI_VI_PIPE_ATTR_S *pstAttr);
int32_t VXI_VI_StartPipe(int32_t s32Pipe);
int32_t VXI_VI_StopPipe(int32_t s32Pipe);
int32_t VXI_VI_DestroyPipe(int32_t s32Pipe);
int32_t VXI_VI_SetChnAttr(int32_t s32Pipe, int32_t s32Chn, const VXI_VI_CHN_ATTR_S *pstAttr);
int32_t VXI_VI_EnableChn(int32_t s32Pipe, int32_t s32Chn);
int32_t VXI_VI_DisableChn(int32_t s32Pipe, int32_t s32Chn);
int32_t VXI_VI_EnablePerformance(int32_t s32Dev);
int32_t VXI_VI_DisablePerformance(int32_t s32Dev);
/* A raw frame of an enabled channel (12-bit packed lines of width * 3 / 2 + 4
 * bytes behind 12 blank lines); given back with VXI_VI_ReleaseChnFrame. */
int32_t VXI_VI_GetChnFrame(int32_t s32Pipe, int32_t s32Chn, VXI_VIDEO_FRAME_S *pstFrame, int32_t s32MilliSec);
int32_t VXI_VI_ReleaseChnFrame(int32_t s32Pipe, int32_t s32Chn, const VXI_VIDEO_FRAME_S *pstFrame);
/* Bytes of one raw frame of that size and pixel format. */
uint32_t VXI_VI_GetRawBufferSizeEx(uint32_t u32Width, uint32_t u32Height, uint32_t enPixelFormat,
                                   uint32_t enCompress);

#ifdef __cplusplus
}
#endif

#endif
