/* Audio module: microphone capture encoded into the media frame buffers,
 * and playback of files and talk-back PCM on the speaker. */
#ifndef IPC_AUDIO_H
#define IPC_AUDIO_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_AUDIO_PATH_LEN 128

/* Play modes and formats of IPC_AO_PLAY_S. */
#define IPC_AO_PLAY_MODE_PCM 0
#define IPC_AO_PLAY_MODE_FILE 1
#define IPC_AO_FORMAT_G711A 0
#define IPC_AO_FORMAT_G711U 1
#define IPC_AO_FORMAT_AAC 2 /* ADTS frames */
#define IPC_AO_FORMAT_G726 3
#define IPC_AO_FORMAT_PCM 4 /* 16-bit mono, in a file optionally behind a 44-byte WAV header */

/* A play request: a file played in the background or one block of PCM. */
typedef struct {
    unsigned int u32Mode;       /* IPC_AO_PLAY_MODE_* */
    unsigned int u32Format;     /* IPC_AO_FORMAT_* */
    unsigned int u32SampleRate; /* sample-rate index: 0 8K, 1 16K, 2 32K, 3 48K */
    unsigned int u32Reserved0;  /* callers set 1; not read */
    unsigned int u32Reserved1;  /* callers set 1; not read */
    int s32PcmLen;              /* bytes at pPcmData (PCM mode) */
    unsigned char *pPcmData;
    char szFilePath[IPC_AUDIO_PATH_LEN];
} IPC_AO_PLAY_S;

int IPC_AUDIO_Init(void);
int IPC_AUDIO_Deinit(void);
/* Refresh callback of (6, 0): 0, -2 when nothing changed, -1 on failure. */
int IPC_AUDIO_Refresh(int s32Chn, const void *pParam);

/* Lookups by index 0 to 3 (sample rate, samples per frame, payload type of
 * an Encodec value, decoder type of a play format, bit width code). */
unsigned int IPC_AUDIO_GetSamplerate(unsigned int u32Index);
unsigned int IPC_AUDIO_GetPtNumPerFrm(unsigned int u32Index);
unsigned int IPC_AUDIO_GetPayloadType(unsigned int u32Encodec);
unsigned int IPC_AUDIO_GetDecType(unsigned int u32Format);
unsigned int IPC_AUDIO_GetBitWidth(unsigned int u32Index);

/* 0 when accepted (a file plays in the background), -1 when refused. */
int IPC_AO_Play(const IPC_AO_PLAY_S *pstPlay);
/* One captured PCM frame into buf: its bytes, 0 when none came within
 * 1000 ms or it does not fit, -1 when the input is not started. */
int IPC_AI_GetFrame(unsigned char *pu8Buf, int s32Size);
/* s32Count captured frames to the PCM file, their echo references to the
 * reference file (either may be null); -1 when the input is not started. */
int IPC_AI_DumpFrame(int s32Count, const char *pszPcmPath, const char *pszRefPath);

/* Inside the module. */
int IPC_AO_Init(const IPC_CFG_AUDIO_S *pstCfg);
int IPC_AO_Deinit(void);
int IPC_AO_Start(void);
int IPC_AO_Stop(void);
int IPC_AO_SetVolume(int s32Volume);
int IPC_AO_GetDev(void);
int IPC_AO_GetChn(void);
int IPC_AI_Init(const IPC_CFG_AUDIO_S *pstCfg);
int IPC_AI_Deinit(void);
int IPC_AI_GetDev(void);
int IPC_AI_GetChn(void);
int IPC_AI_EnableVqe(void);
int IPC_AI_DisableVqe(void);
int IPC_AENC_Init(const IPC_CFG_AUDIO_S *pstCfg);
int IPC_AENC_Deinit(void);
int IPC_ADEC_Init(unsigned int u32Format);
int IPC_ADEC_Deinit(void);
int IPC_ADEC_SendStream(const unsigned char *pu8Data, int s32Len);

#ifdef __cplusplus
}
#endif

#endif
