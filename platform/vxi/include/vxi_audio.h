/*
 * Media platform library: audio input (AI), output (AO), encoder (AENC),
 * decoder (ADEC) and the user resampler and codec slots (AUDIO).
 *
 * The devices run at a fixed rate; an input channel with resampling on
 * delivers frames at the rate asked for, an output channel with resampling on
 * accepts frames at the rate given. Both go through the registered resampler.
 * Encoders and decoders of the types below that the library does not carry
 * itself (AAC) are user codecs: registered with their entry points, they run
 * on the library's threads. Binds: AI -> AENC, ADEC -> AO (VXI_SYS_Bind).
 *
 * Simulation settings (environment):
 *   IPCAM_VXI_AI_TONE  frequency in Hz of the sine the microphone hears (default 1000).
 *   IPCAM_VXI_AO_FILE  file the output appends what it plays to, 16-bit mono at
 *                      16 kHz (default "<IPCAM_ROOT>/tmp/vxi_ao<dev>.pcm").
 */
#ifndef VXI_AUDIO_H
#define VXI_AUDIO_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module ids of the audio families (bind endpoints and error codes). */
#define VXI_ID_AUDIO 16
#define VXI_ID_AI 19
#define VXI_ID_AO 20
#define VXI_ID_AENC 23
#define VXI_ID_ADEC 24

/* Error codes the user codecs and the registrations answer with. */
#define VXI_ERR_AUDIO_ILLEGAL_PARAM VXI_ERR_CODE(VXI_ID_AUDIO, VXI_EN_ILLEGAL_PARAM) /* 0xA0108003 */
#define VXI_ERR_AUDIO_EXIST VXI_ERR_CODE(VXI_ID_AUDIO, VXI_EN_EXIST)                 /* 0xA0108004 */
#define VXI_ERR_AUDIO_NULL_PTR VXI_ERR_CODE(VXI_ID_AUDIO, VXI_EN_NULL_PTR)           /* 0xA0108006 */
#define VXI_ERR_AUDIO_CODEC_FAIL ((int32_t)0xA0108040u)

#define VXI_AUDIO_DEV_NUM 1
#define VXI_AUDIO_CHN_NUM 2
#define VXI_AENC_CHN_NUM 2
#define VXI_ADEC_CHN_NUM 2
/* Most samples of one frame (per channel). */
#define VXI_AUDIO_MAX_PTNUM 4096

/* Bit width codes. */
#define VXI_AUDIO_BITWIDTH_8 0
#define VXI_AUDIO_BITWIDTH_16 1
#define VXI_AUDIO_BITWIDTH_24 2

/* Encoder and decoder types. */
#define VXI_AUDIO_TYPE_G711A 0
#define VXI_AUDIO_TYPE_G711U 1
#define VXI_AUDIO_TYPE_G726 2
#define VXI_AUDIO_TYPE_AAC 3

/* Public attributes of an input or output device: ten words in this order. */
typedef struct {
    uint32_t u32SampleRate;  /* Hz of the device */
    uint32_t enBitWidth;     /* bit width code */
    uint32_t enWorkMode;     /* interface mode (4: the codec inside the chip) */
    uint32_t enSoundMode;    /* 0 mono, 1 stereo */
    uint32_t u32ExFlag;      /* input: 1 extends 8-bit samples */
    uint32_t u32FrmNum;      /* frames the device buffers */
    uint32_t u32PtNumPerFrm; /* samples per frame */
    uint32_t u32ChnCnt;      /* channels of the device */
    uint32_t u32ClkSel;
    uint32_t u32Reserved;
} VXI_AIO_ATTR_S;

/* One PCM frame. Input frames point into the library's memory until released. */
typedef struct {
    uint32_t enBitWidth;  /* bit width code */
    uint32_t enSoundMode; /* 0 mono, 1 stereo */
    uint8_t *pVirAddr[2];
    uint64_t u64PhyAddr[2];
    uint64_t u64TimeStamp; /* media clock of the first sample, microseconds */
    uint32_t u32Seq;
    uint32_t u32Len; /* bytes per channel */
    uint32_t u32PoolId[2];
} VXI_AUDIO_FRAME_S;

/* The echo-cancellation reference that goes with an input frame. */
typedef struct {
    VXI_AUDIO_FRAME_S stRefFrame;
    uint32_t bValid;
    uint32_t bSysBind;
} VXI_AEC_FRAME_S;

/* Voice quality enhancement record: 58 words addressed by byte offset. */
typedef struct {
    uint32_t au32Word[58];
} VXI_AI_VQE_CONFIG_S;
#define VXI_AI_VQE_WORD(off) ((off) / 4)

/* An encoded stream (encoder output, decoder input). */
typedef struct {
    uint8_t *pStream;
    uint64_t u64PhyAddr;
    uint32_t u32Len;
    uint32_t u32Seq;
    uint64_t u64TimeStamp; /* media clock of the first sample, microseconds; 0 for none */
} VXI_AUDIO_STREAM_S;

/* Encoder channel: type, samples per frame, bit width code, stream buffer
 * depth in frames, and the codec's own settings (AAC: VXI_AENC_AAC_ATTR_S). */
typedef struct {
    uint32_t enType;
    uint32_t u32PtNumPerFrm;
    uint32_t enBitWidth;
    uint32_t u32BufSize;
    void *pValue;
} VXI_AENC_CHN_ATTR_S;

/* Settings of an AAC encoder channel. */
typedef struct {
    uint32_t enAacType;  /* object type, 2 AAC-LC */
    uint32_t u32BitRate; /* bit/s */
    uint32_t u32SampleRate;
    uint32_t enBitWidth;  /* bit width code */
    uint32_t enSoundMode; /* 0 mono, 1 stereo (the mono input is doubled) */
    uint32_t enTransType; /* 2 ADTS */
} VXI_AENC_AAC_ATTR_S;

/* Settings of a G.726 channel (encoder: rate, stereo flag, mode, reserved). */
typedef struct {
    uint32_t au32Word[4];
} VXI_AUDIO_G726_ATTR_S;

/* Decoder channel: type, samples per frame, mode (1 streams, whole frames
 * not required), stream buffer depth in frames, the codec's own settings. */
typedef struct {
    uint32_t enType;
    uint32_t u32PtNumPerFrm;
    uint32_t enMode;
    uint32_t u32BufSize;
    void *pValue;
} VXI_ADEC_CHN_ATTR_S;

/* User encoder. open gets the channel attributes; encode turns PCM bytes
 * into at most as many stream bytes (0 is "nothing yet"). */
typedef struct {
    char aszName[16];
    uint32_t enType;
    int32_t (*pfnOpenEncoder)(void **ppEncoder, void **ppInfo, const VXI_AENC_CHN_ATTR_S *pstAttr);
    int32_t (*pfnEncodeFrm)(void *pEncoder, const uint8_t *pu8Pcm, uint32_t u32PcmLen, uint8_t *pu8Out,
                            uint32_t *pu32OutLen);
    int32_t (*pfnCloseEncoder)(void *pEncoder, void *pInfo);
} VXI_AENC_ENCODER_S;

/* User decoder. decode takes any number of stream bytes and hands out the
 * PCM of at most one frame (16-bit interleaved; 0 bytes until a frame is whole). */
typedef struct {
    char aszName[16];
    uint32_t enType;
    int32_t (*pfnOpenDecoder)(void **ppDecoder);
    int32_t (*pfnDecodeFrm)(void *pDecoder, const uint8_t *pu8Data, uint32_t u32Len, uint8_t *pu8Out,
                            uint32_t *pu32OutLen);
    int32_t (*pfnCloseDecoder)(void *pDecoder);
} VXI_ADEC_DECODER_S;
/* Room the library gives a decoder for one frame's PCM. */
#define VXI_ADEC_MAX_OUT_BYTES (16384 * 2)

/* User resampler: 16-bit samples, interleaved when there are two channels. */
typedef struct {
    char aszName[16];
    int32_t (*pfnCreate)(uint32_t u32ChnCnt, uint32_t u32InRate, uint32_t u32OutRate, void **ppHandle);
    int32_t (*pfnProcess)(void *pHandle, const int16_t *ps16In, int16_t *ps16Out, uint32_t *pu32OutBytes,
                          uint32_t u32OutRate, uint32_t u32InRate, uint32_t u32InSamples, uint32_t u32ChnCnt,
                          uint32_t enBitWidth);
    int32_t (*pfnDestroy)(void *pHandle);
} VXI_AUDIO_RESAMPLER_S;

int32_t VXI_AUDIO_RegisterResampler(int32_t *ps32Handle, const VXI_AUDIO_RESAMPLER_S *pstResampler);
int32_t VXI_AUDIO_UnRegisterResampler(int32_t s32Handle);

/* Audio input. A frame taken with GetFrame is given back with ReleaseFrame. */
int32_t VXI_AI_SetPubAttr(int32_t s32Dev, const VXI_AIO_ATTR_S *pstAttr);
int32_t VXI_AI_Enable(int32_t s32Dev);
int32_t VXI_AI_Disable(int32_t s32Dev);
int32_t VXI_AI_EnableChn(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AI_DisableChn(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AI_EnableReSmp(int32_t s32Dev, int32_t s32Chn, uint32_t u32OutRate);
int32_t VXI_AI_DisableReSmp(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AI_SetVqeAttr(int32_t s32Dev, int32_t s32Chn, const VXI_AI_VQE_CONFIG_S *pstVqe);
int32_t VXI_AI_EnableVqe(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AI_DisableVqe(int32_t s32Dev, int32_t s32Chn);
/* s32MilliSec: -1 waits for ever, 0 does not wait. */
int32_t VXI_AI_GetFrame(int32_t s32Dev, int32_t s32Chn, VXI_AUDIO_FRAME_S *pstFrame, VXI_AEC_FRAME_S *pstAec,
                        int32_t s32MilliSec);
int32_t VXI_AI_ReleaseFrame(int32_t s32Dev, int32_t s32Chn, const VXI_AUDIO_FRAME_S *pstFrame,
                            const VXI_AEC_FRAME_S *pstAec);

/* Audio output. */
int32_t VXI_AO_SetPubAttr(int32_t s32Dev, const VXI_AIO_ATTR_S *pstAttr);
int32_t VXI_AO_Enable(int32_t s32Dev);
int32_t VXI_AO_Disable(int32_t s32Dev);
int32_t VXI_AO_EnableChn(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AO_DisableChn(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AO_EnableReSmp(int32_t s32Dev, int32_t s32Chn, uint32_t u32InRate);
int32_t VXI_AO_DisableReSmp(int32_t s32Dev, int32_t s32Chn);
int32_t VXI_AO_SetVolume(int32_t s32Dev, int32_t s32Volume);
int32_t VXI_AO_GetVolume(int32_t s32Dev, int32_t *ps32Volume);
int32_t VXI_AO_SendFrame(int32_t s32Dev, int32_t s32Chn, const VXI_AUDIO_FRAME_S *pstFrame,
                         int32_t s32MilliSec);

/* Audio encoder. */
int32_t VXI_AENC_RegisterEncoder(int32_t *ps32Handle, const VXI_AENC_ENCODER_S *pstEncoder);
int32_t VXI_AENC_UnRegisterEncoder(int32_t s32Handle);
int32_t VXI_AENC_CreateChn(int32_t s32Chn, const VXI_AENC_CHN_ATTR_S *pstAttr);
int32_t VXI_AENC_DestroyChn(int32_t s32Chn);
int32_t VXI_AENC_GetStream(int32_t s32Chn, VXI_AUDIO_STREAM_S *pstStream, int32_t s32MilliSec);
int32_t VXI_AENC_ReleaseStream(int32_t s32Chn, const VXI_AUDIO_STREAM_S *pstStream);

/* Audio decoder. */
int32_t VXI_ADEC_RegisterDecoder(int32_t *ps32Handle, const VXI_ADEC_DECODER_S *pstDecoder);
int32_t VXI_ADEC_UnRegisterDecoder(int32_t s32Handle);
int32_t VXI_ADEC_CreateChn(int32_t s32Chn, const VXI_ADEC_CHN_ATTR_S *pstAttr);
int32_t VXI_ADEC_DestroyChn(int32_t s32Chn);
/* s32Block: 1 waits while the output is busy. */
int32_t VXI_ADEC_SendStream(int32_t s32Chn, const VXI_AUDIO_STREAM_S *pstStream, int32_t s32Block);

#ifdef __cplusplus
}
#endif

#endif
