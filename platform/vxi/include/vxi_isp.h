/*
 * Media platform library: ISP pipes and output channels, the 3A libraries
 * (AE, AWB, ALG), the ISP algorithm calls and the sensor driver objects.
 *
 * Pipe order: sensor object registered (its register operation registers the
 * sensor with the pipe), VXI_AE/AWB/ALG_Register, VXI_ISP_MemInit,
 * VXI_ISP_SensorSetMode, VXI_ISP_Init, VXI_ISP_SetPubAttr, VXI_ISP_Run (on its
 * own thread: it returns when VXI_ISP_Exit stops the pipe). Out of order:
 * VXI_EN_NOTREADY. ISP channels 0 to 5 (channel i belongs to pipe i / 3) feed
 * the post-processing unit through binds {VXI_ID_ISP, pipe, i % 3}.
 */
#ifndef VXI_ISP_H
#define VXI_ISP_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_ISP_MAX_PIPE 2
#define VXI_ISP_MAX_CHN 6

typedef struct {
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32SnsWidth;
    uint32_t u32SnsHeight;
    float f32FrameRate;
    uint32_t enBayer;
    uint32_t enWdrMode;
    uint8_t u8SnsMode;
    uint8_t au8Reserved[3];
} VXI_ISP_PUB_ATTR_S;

typedef struct {
    uint32_t bEnable;
    uint32_t u32Luma;
    uint32_t u32Contr;
    uint32_t u32Sharp;
    uint32_t u32Satu;
    uint32_t u32Hue;
    uint32_t u32Reserved;
} VXI_ISP_CSC_ATTR_S;

/* 140 bytes; words named where callers set them. */
typedef struct {
    uint32_t u32Reserved0;
    uint32_t enOpType; /* 1 manual */
    uint32_t u32Reserved2[2];
    uint32_t enExpTimeOpType; /* 1 manual */
    uint32_t u32Reserved5;
    uint32_t u32ExpTime; /* manual exposure time */
    uint32_t u32Reserved7[2];
    uint32_t u32DGain; /* manual digital gain */
    uint32_t u32Reserved10[2];
    uint32_t enAeMode; /* 0 auto, 1 outdoor, 2 indoor */
    uint32_t u32Reserved13;
    uint32_t u32AntiFlicker;
    uint32_t u32Reserved15[7];
    uint32_t u32HlcMin; /* highlight range */
    uint32_t u32HlcMax;
    uint32_t u32Reserved24[11];
} VXI_ISP_EXPOSURE_ATTR_S;

/* 72 bytes. */
typedef struct {
    uint32_t enOpType; /* 1 manual */
    uint32_t u32RGain;
    uint32_t u32BGain;
    uint32_t u32Reserved[15];
} VXI_ISP_WB_ATTR_S;

typedef struct {
    uint32_t bEnable;
    uint32_t u32Strength;
    uint32_t u32Reserved;
} VXI_ISP_HLC_ATTR_S;

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enPixelFormat;
    uint32_t u32Reserved[3];
    uint32_t u32SrcWidth;
    uint32_t u32SrcHeight;
} VXI_ISP_CHN_ATTR_S;

typedef struct {
    uint32_t bEnable;
    int32_t s32X;
    int32_t s32Y;
    uint32_t u32Width;
    uint32_t u32Height;
} VXI_ISP_CROP_S;

typedef struct {
    uint32_t u32SrcFrameRate;
    uint32_t u32DstFrameRate;
} VXI_ISP_FPS_S;

int32_t VXI_ISP_MemInit(int32_t s32Pipe);
int32_t VXI_ISP_SensorSetMode(int32_t s32Pipe, const VXI_ISP_PUB_ATTR_S *pstAttr);
int32_t VXI_ISP_Init(int32_t s32Pipe);
int32_t VXI_ISP_SetPubAttr(int32_t s32Pipe, const VXI_ISP_PUB_ATTR_S *pstAttr);
int32_t VXI_ISP_GetPubAttr(int32_t s32Pipe, VXI_ISP_PUB_ATTR_S *pstAttr);
/* Blocks until VXI_ISP_Exit of the pipe. */
int32_t VXI_ISP_Run(int32_t s32Pipe);
int32_t VXI_ISP_Exit(int32_t s32Pipe);
/* Starts the sensor's stream on a running or initialised pipe. */
int32_t VXI_ISP_Start(int32_t s32Pipe);

int32_t VXI_ISP_GetCSCAttr(int32_t s32Pipe, VXI_ISP_CSC_ATTR_S *pstAttr);
int32_t VXI_ISP_SetCSCAttr(int32_t s32Pipe, const VXI_ISP_CSC_ATTR_S *pstAttr);
int32_t VXI_ISP_GetExposureAttr(int32_t s32Pipe, VXI_ISP_EXPOSURE_ATTR_S *pstAttr);
int32_t VXI_ISP_SetExposureAttr(int32_t s32Pipe, const VXI_ISP_EXPOSURE_ATTR_S *pstAttr);
int32_t VXI_ISP_GetWBAttr(int32_t s32Pipe, VXI_ISP_WB_ATTR_S *pstAttr);
int32_t VXI_ISP_SetWBAttr(int32_t s32Pipe, const VXI_ISP_WB_ATTR_S *pstAttr);
int32_t VXI_ISP_GetIspHlcAttr(int32_t s32Pipe, VXI_ISP_HLC_ATTR_S *pstAttr);
int32_t VXI_ISP_SetIspHlcAttr(int32_t s32Pipe, const VXI_ISP_HLC_ATTR_S *pstAttr);

/* Channels: attributes, crop and rates before VXI_ISP_EnableChn. Rotation
 * code 0 none, 1 mirror, 2 flip, 3 both. */
int32_t VXI_ISP_SetChnAttr(int32_t s32Chn, const VXI_ISP_CHN_ATTR_S *pstAttr);
int32_t VXI_ISP_GetChnAttr(int32_t s32Chn, VXI_ISP_CHN_ATTR_S *pstAttr);
int32_t VXI_ISP_SetChnCrop(int32_t s32Chn, const VXI_ISP_CROP_S *pstCrop);
int32_t VXI_ISP_SetChnFps(int32_t s32Chn, const VXI_ISP_FPS_S *pstFps);
int32_t VXI_ISP_EnableChn(int32_t s32Chn);
int32_t VXI_ISP_DisableChn(int32_t s32Chn);
int32_t VXI_ISP_GetChnRot(int32_t s32Chn, uint32_t *pu32Rot);
int32_t VXI_ISP_SetChnRot(int32_t s32Chn, uint32_t u32Rot);

/* 3A library record: id = pipe, name "cvx_ae_lib%d" and the like. */
typedef struct {
    int32_t s32Id;
    char acLibName[20];
} VXI_ALG_LIB_S;

int32_t VXI_AE_Register(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);
int32_t VXI_AE_UnRegister(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);
int32_t VXI_AWB_Register(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);
int32_t VXI_AWB_UnRegister(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);
int32_t VXI_ALG_Register(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);
int32_t VXI_ALG_UnRegister(int32_t s32Pipe, const VXI_ALG_LIB_S *pstLib);

/* ISP algorithm calls of a running pipe. */
int32_t KMP_ISP_ALGGetFramerate(int32_t s32Pipe, uint32_t *pu32Fps);
int32_t KMP_ISP_ALGConfigFramerate(int32_t s32Pipe, uint32_t u32Fps);
int32_t KMP_ISP_ALGReloadCalibration(int32_t s32Pipe, uint32_t u32CalibSet);

/* Sensor driver object, one per sensor library (stSnsImx307Obj, ...). */
typedef struct {
    int32_t (*pfnRegisterCallback)(int32_t s32Pipe, const VXI_ALG_LIB_S *pstAe, const VXI_ALG_LIB_S *pstAwb,
                                   const VXI_ALG_LIB_S *pstAlg);
    int32_t (*pfnUnRegisterCallback)(int32_t s32Pipe, const VXI_ALG_LIB_S *pstAe, const VXI_ALG_LIB_S *pstAwb,
                                     const VXI_ALG_LIB_S *pstAlg);
    int32_t (*pfnSetBusInfo)(int32_t s32Pipe, int32_t s32BusId);
    int32_t (*pfnStandby)(int32_t s32Pipe);
    int32_t (*pfnRestart)(int32_t s32Pipe);
    int32_t (*pfnWriteReg)(int32_t s32Pipe, int32_t s32Addr, int32_t s32Data);
    int32_t (*pfnReadReg)(int32_t s32Pipe, int32_t s32Addr);
    int32_t (*pfnSetInit)(int32_t s32Pipe, const void *pvInit);
    int32_t (*pfnSetSlaveMode)(int32_t s32Slave, int32_t s32Mode);
} VXI_SNS_OBJ_S;

extern const VXI_SNS_OBJ_S stSnsImx290Obj;
extern const VXI_SNS_OBJ_S stSnsImx307Obj;
extern const VXI_SNS_OBJ_S stSnsImx335Obj;
extern const VXI_SNS_OBJ_S stSnsGc4653Obj;
extern const VXI_SNS_OBJ_S stSnsImx415Obj;
extern const VXI_SNS_OBJ_S stSnsSc301iotObj;
extern const VXI_SNS_OBJ_S stSnsOpn8018Obj;

#ifdef __cplusplus
}
#endif

#endif
