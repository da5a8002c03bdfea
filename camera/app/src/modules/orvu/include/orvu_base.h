/*
 * Algorithm table and workers: thirteen entries, one per analytics sub-id
 * (index = sub-id - 1); face (0), person (1), car (2) and motion (11) are
 * registered and get a worker "OrvuAlg<index>" while enabled.
 */
#ifndef ORVU_BASE_H
#define ORVU_BASE_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "ipc_cfg_param.h"
#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVU_ALG_NUM 13
#define ORVU_ALG_FACE 0
#define ORVU_ALG_PERSON 1
#define ORVU_ALG_CAR 2
#define ORVU_ALG_MOVE 11

#define ORVU_OSD_SLOT_FACE 4
#define ORVU_OSD_SLOT_PERSON 5
#define ORVU_OSD_SLOT_CAR 6
#define ORVU_OSD_SLOT_MOVE 15

typedef int (*ORVU_ALG_INIT_FN)(void);
typedef int (*ORVU_ALG_DEINIT_FN)(void);
/* The entry's configuration copy and a grabbed frame; 0 on success. */
typedef int (*ORVU_ALG_DETECT_FN)(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame);

typedef union {
    IPC_CFG_FACE_S stFace;
    IPC_CFG_HUMAN_S stHuman;
    IPC_CFG_CAR_S stCar;
    IPC_CFG_MOVE_S stMove;
} ORVU_ALG_CFG_U;

typedef struct {
    uint8_t u8Registered;
    uint8_t u8Started;
    uint8_t u8Running; /* atomic: set before the worker starts, cleared before it is joined */
    pthread_t thread;
    pthread_mutex_t lock; /* one detection pass, or one reconfiguration */
    ORVU_ALG_CFG_U unCfg;
    uint64_t u64LastTime; /* time stamp of the last frame handed to detect */
    int32_t s32Index;
    int32_t s32OsdSlot;
    ORVU_ALG_INIT_FN pfnInit;
    ORVU_ALG_DEINIT_FN pfnDeinit;
    ORVU_ALG_DETECT_FN pfnDetect;
} ORVU_BASE_ALG_S;

int ORVU_BASE_Init(const IPC_CFG_ORVU_S *pstCfg);
void ORVU_BASE_Deinit(void);
int ORVU_BASE_Start(int s32Index);
void ORVU_BASE_Stop(int s32Index);
int ORVU_BASE_SetCfg(int s32Index, const void *pCfg);
void ORVU_BASE_ClearOsd(int s32Slot);

/* For tests: 1 while the entry has a worker. */
int ORVU_BASE_IsStarted(int s32Index);

/* The algorithms' callbacks. */
int ORVU_FACE_Init(void);
int ORVU_FACE_UnloadModel(void);
int ORVU_FACE_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame);
/* For tests: the monotonic milliseconds of the track table (null: the clock). */
void ORVU_FACE_SetClock(uint64_t (*pfnNowMs)(void));
int ORVU_PERSON_Init(void);
int ORVU_PERSON_Deinit(void);
int ORVU_PERSON_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame);
/* For tests: the clock of the passenger counts' daily clear (null: time()). */
void ORVU_PERSON_SetClock(time_t (*pfnNow)(void));
int ORVU_CAR_Init(void);
int ORVU_CAR_Deinit(void);
int ORVU_CAR_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame);
int ORVU_MD_Init(void);
int ORVU_MD_Deinit(void);
int ORVU_MD_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame);

#ifdef __cplusplus
}
#endif

#endif
