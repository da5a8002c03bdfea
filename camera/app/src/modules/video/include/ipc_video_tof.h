/*
 * Time-of-flight depth path, brought up by the video input of the second
 * receiver family: the sensor module's calibration from its SPI flash, the
 * software engine's register scripts over I2C, and per frame the vision
 * engine's ToF operator, a depth map for point queries and a false-colour
 * picture.
 */
#ifndef IPC_VIDEO_TOF_H
#define IPC_VIDEO_TOF_H

#include <stddef.h>
#include <stdint.h>

#include "ipc_video_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_TOF_WIDTH 320
#define IPC_TOF_HEIGHT 240
#define IPC_TOF_INVALID_DEPTH 8192
#define IPC_TOF_FLASH_SIZE 458752

/* A caller-owned picture of 3 bytes a pixel. */
typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Stride;
    uint64_t u64VirAddr;
    uint64_t u64PhyAddr;
} IPC_TOF_COLOR_S;

/* 0 on success or when already running, -1 on failure (everything taken is
 * given back). */
int IPC_TOF_Init(int s32RawType, int s32Value, int s32Width, int s32Height);
int IPC_TOF_UnInit(void);
/* Runs the sensor-stop and driver-stop scripts and frees the flash image. */
int IPC_TOF_SnsDeinit(void);
/* One raw frame of the pipe's channel into the depth map and pstColor; into
 * pstYuv too when given. 0 or -1. */
int IPC_TOF_GetFrame(int s32Pipe, int s32Chn, const IPC_TOF_COLOR_S *pstColor,
                     const IPC_VIDEO_FRAME_S *pstYuv);
/* The latest depth at column x, row y (the vision engine's unit, 8192 an
 * invalid pixel); 0 while the path is not running or outside the map. */
unsigned short IPC_TOF_GetDepth(int s32X, int s32Y);
/* The colour of a depth, 3 bytes in picture order. */
void IPC_TOF_DepthColor(uint16_t u16Depth, uint8_t au8Out[3]);
/* The steps of a frame, apart for measuring them: the 720 rows of a sensor
 * frame of line bytes a line into the raw buffer; depth 8192 where the
 * status marks a pixel invalid; the colour picture of a 320-wide map. */
void IPC_TOF_CopyRaw(const uint8_t *pFrame, uint32_t u32Line, uint8_t *pRaw);
void IPC_TOF_FlagInvalid(const uint16_t *pu16Status, uint16_t *pu16Depth);
void IPC_TOF_ColourPicture(const uint16_t *pu16Depth, uint8_t *pRgb, uint32_t u32Width, uint32_t u32Height,
                           uint32_t u32Stride);
/* One full-duplex message: the command, then zeros; what arrives after the
 * command goes to pRecv. 0 or -1. */
int IPC_TOF_SpiTransfer(const uint8_t *pCmd, uint32_t u32CmdLen, uint8_t *pRecv, uint32_t u32RecvLen);

/* Register callbacks of the software engine on "/dev/i2c-2". */
int i2c_write(uint8_t u8Addr, uint8_t u8Reg, uint8_t u8Value);
int i2c_read(uint8_t u8Addr, uint8_t u8Reg, uint8_t *pu8Value);

#ifdef __cplusplus
}
#endif

#endif
