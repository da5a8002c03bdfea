/* Recording service: the record module's face towards the rest of ipcamd.
 * Fills the recorder's descriptor and frame-source callbacks from the
 * configuration, the media frame buffers and the snapshot operation, runs the
 * weekly schedule ("RecCheck") and applies changes of the record
 * configuration. */
#ifndef IPC_RECORD_H
#define IPC_RECORD_H

#include <stdint.h>

#include "rec_work.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The snapshot call's context: where the JPEG goes (REC_WORK_PHOTO_MAX bytes)
 * and how long it was; 0 after a failed capture. */
typedef struct {
    uint8_t *pu8Buf;
    int32_t s32Size;
} REC_RECORD_PIC_CTX;

/* 0, or -1 when the record or capability configuration cannot be read (the
 * module then stays off for the run). */
int IPC_RECORD_Init(void);
void IPC_RECORD_Deinit(void);
/* Refresh callback of the record configuration (group 7, sub-id 0): 0 taken,
 * -2 unchanged, -1 refused. */
int IPC_RECORD_Refresh(int s32Chn, const void *pParam);

/* One JPEG of the sensor into pu8Buf (REC_WORK_PHOTO_MAX bytes); 0 or -1. */
int IPC_RECORD_CapturePic(int s32Chn, uint8_t *pu8Buf, int32_t *ps32Size);
/* The snapshot's JPEG into the REC_RECORD_PIC_CTX pUser; 0 or -1. */
int IPC_RECORD_CapturePicCb(const unsigned char *pu8Data, unsigned int u32Len, void *pUser);

/* Frame source of the recorder: the channel's first stream (media frame
 * buffer channel x 2). ReadFrame hands out the reader's own buffer. */
void *IPC_RECORD_OpenReader(int s32Chn);
void IPC_RECORD_CloseReader(void *pReader);
int IPC_RECORD_ReadFrame(void *pReader, uint8_t **ppu8Data, uint32_t *pu32Len, REC_WORK_FRAME_S *pstFrame);

#ifdef __cplusplus
}
#endif

#endif
