/*
 * Sensor detection: which image sensor is really fitted to each used sensor
 * input, probed over I2C while the receiver clocks it, cached per boot in
 * "/tmp/sensorid%d" under the root, and the video configuration (input
 * record, main-stream resolution and the live Resolution and NNSize limits)
 * fixed up to match before the buffer pools are sized.
 */
#ifndef IPC_VIDEO_SENSOR_H
#define IPC_VIDEO_SENSOR_H

#include "ipc_cfg_param.h"
#include "ipc_cfg_video.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_SENSOR_CACHE_FILE "/tmp/sensorid%d"

/* One row of the probe table; the address is the 8-bit form. */
typedef struct {
    int s32Type; /* IPC_SENSOR_TYPE_E */
    const char *pszName;
    unsigned int u32I2cAddr;
    unsigned int u32IdRegHigh;
    unsigned int u32IdRegLow;
    unsigned int u32ExpectedId;
} IPC_SNS_PROBE_S;

/* Checks sensors 0 and 1 (as SnsEnable and TOFSns use them) and fixes up the
 * caller's copy and the stored configuration. 0, or -1 for a null record. */
int IPC_SENSOR_TypeCheck(IPC_CFG_CAPABILITY_S *pstCapability, IPC_CFG_VIDEO_S *pstVideo);
/* The fitted sensor's type 0 to 4, IPC_SENSOR_UNKNOWN (6) when no row matched,
 * -1 when the receiver does not open. */
int IPC_SENSOR_GetId(int s32Sensor, int s32Bus);
/* "/dev/i2c-<bus>" opened with the device at 8-bit address / 2; a descriptor or -1. */
int IPC_SENSOR_I2cInit(int s32Bus, unsigned int u32Addr);
/* One byte of a 16-bit register; 0 on failure. */
unsigned char IPC_SENSOR_I2cRead(int s32Fd, unsigned int u32Reg);

#ifdef __cplusplus
}
#endif

#endif
