/*
 * Video input: per sensor input the MIPI CSI receiver (sensor clock and
 * reset), the VI device, pipe and channel, and the creation of the pipe's
 * ISP with the sensor driver and the 3A libraries. The second input may carry
 * the time-of-flight depth sensor on the second receiver family.
 *
 * Inputs are numbered by sensor (0, 1); an input's pipe is also its ISP device.
 */
#ifndef IPC_VIDEO_VI_H
#define IPC_VIDEO_VI_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_VI_MAX_NUM 2

/* State of one sensor input. */
typedef struct {
    int s32Enable;
    int s32Start;
    int s32SnsType; /* IPC_SENSOR_TYPE_E */
    int s32SnsId;   /* clock and reset line */
    int s32BusId;   /* I2C bus */
    int s32MipiId;
    unsigned int u32Fps; /* input frame rate */
    unsigned int u32LaneNum;
    int s32ViDev;
    int s32Wdr;
    int s32ViPipe; /* also the ISP device */
    int s32Tof;    /* 1: the depth sensor on the second receiver family */
    int s32ViChn;
} IPC_VI_ATTR_S;

/* Fills the used inputs from the records and starts them. 0 or -1. */
int IPC_VI_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
/* Stops both inputs and forgets them. 0. */
int IPC_VI_UnInit(void);
/* Receiver, device, pipe, channel and the pipe's ISP of input s. 0 or -1. */
int IPC_VI_StartVi(int s32Vi);
/* Undoes IPC_VI_StartVi. 0 or -1. */
int IPC_VI_StopVi(int s32Vi);
/* Starts the sensor stream of the pipe's ISP and sets its input rate. 0 or -1. */
int IPC_VI_StartIsp(int s32Vi);
/* Puts the sensor of a started input to standby. 0 or -1. */
int IPC_VI_StopIsp(int s32Vi);
/* Input frame rate of the sensor (through the ISP algorithm). 0 or -1. */
int IPC_VI_SetInputFps(int s32Vi, unsigned int u32Fps);

/* Number of sensors (1 with the depth sensor). */
int IPC_VI_GetSnsNum(void);
/* Pipe and channel of input s; 0 for s > 1 or a disabled input. */
int IPC_VI_GetPipe(int s32Vi);
int IPC_VI_GetChn(int s32Vi);
/* Input frame rate; 30 for s > 1 or a disabled input. */
unsigned int IPC_VI_GetInputFps(int s32Vi);
/* Sensor type; IPC_SENSOR_UNKNOWN for s > 1 or a disabled input. */
int IPC_VI_GetSnsType(int s32Vi);
/* WDR flag; 0 for a disabled or bad input. */
int IPC_VI_GetWdr(int s32Vi);
/* Stores the WDR flag; it takes effect at the next IPC_VI_StartVi. 0 or -1. */
int IPC_VI_SetWdr(int s32Vi, int s32Wdr);
/* Copy of the input's state (tests and diagnostics). 0 or -1. */
int IPC_VI_GetAttr(int s32Vi, IPC_VI_ATTR_S *pstAttr);

#ifdef __cplusplus
}
#endif

#endif
