/*
 * Video encoding: one encoder channel per configured stream (main and sub
 * stream of each sensor) and a thread per stream that assembles the
 * library's packs into frames and writes each, behind its 32-byte frame
 * header, into the stream's media frame buffer "Stream%d". Stream k uses
 * encoder channel k; the JPEG snapshot channel takes the first free channel
 * after the streams.
 */
#ifndef IPC_VIDEO_VENC_H
#define IPC_VIDEO_VENC_H

#include "ipc_video_cfg.h"
#include "ipc_video_comm.h"
#include "vxi_venc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_VENC_STREAM_NUM 4
/* Packs taken from the library per call. */
#define IPC_VENC_PACK_NUM 6

/* Receives an encoded JPEG; its bytes are valid only during the call. The
 * result becomes the result of the request. */
typedef int (*IPC_VENC_SNAP_FN)(const unsigned char *pu8Data, unsigned int u32Len, void *pUser);

/* Streams enabled by the capability, their buffers, threads and the snapshot
 * channel. 0 or -1 (nothing is left running on failure). */
int IPC_VENC_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
void IPC_VENC_UnInit(void);

/* Creates (when needed) and starts stream k, or resumes its paused thread. 0 or -1. */
int IPC_VENC_StartStream(int s32Stream);
/* Pauses the stream's thread and destroys its channel. 0 or -1. */
int IPC_VENC_StopStream(int s32Stream);
int IPC_VENC_DestroyStream(int s32Stream);
/* Takes the record as the stream's applied record; with s32StoreOnly 0 also
 * applies it to the running channel. 0 or -1. */
int IPC_VENC_SetStreamAttr(int s32Stream, const IPC_CFG_STREAM_S *pstStream, int s32StoreOnly);
/* Encoder attributes of stream k for a record (the sub stream's rates follow
 * the applied main stream). 0 or -1. */
int IPC_VENC_ChnAttrInit(int s32Stream, const IPC_CFG_STREAM_S *pstStream, VXI_VENC_CHN_ATTR_S *pstAttr);
/* The stream's next frame is a key frame. 0 or -1. */
int IPC_VENC_ReqIFrame(int s32Stream);

/* Encoded picture size of the enabled stream owning an encoder channel. 0 or -1. */
int IPC_VENC_GetResolution(int s32VencChn, unsigned int *pu32Width, unsigned int *pu32Height);
/* Frames and kbit/s of the last full second. 0 or -1. */
int IPC_VENC_GetBitInfo(int s32Stream, unsigned int *pu32Fps, unsigned int *pu32Kbps);
/* Encodec of the enabled stream owning the channel, else 0. */
int IPC_VENC_GetCodecByChn(int s32VencChn);
/* 1 when the channel's stream has its encoder channel, else 0. */
int IPC_VENC_GetCreatedByChn(int s32VencChn);
/* 1 while the stream's thread exists and takes frames (picture-in-picture feeds it). */
int IPC_VENC_GetActiveByChn(int s32VencChn);

/* JPEG snapshot channel. */
int IPC_VENC_CreateSnap(void);
int IPC_VENC_DestroySnap(void);
/* New quality from a capture record. 0 or -1. */
int IPC_VENC_SetSnapAttr(const IPC_CFG_CAPTURE_S *pstCapture);
/* Encodes one frame and hands the JPEG to pfnCallback; its result, or -1 /
 * the library's code on failure. Requests from several threads are served
 * one after the other. */
int IPC_VENC_JpegSnap(const IPC_VIDEO_FRAME_S *pstFrame, void *pUser, IPC_VENC_SNAP_FN pfnCallback);

#ifdef __cplusplus
}
#endif

#endif
