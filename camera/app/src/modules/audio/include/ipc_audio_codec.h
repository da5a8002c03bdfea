/* The media library's user slots filled by this module: a resampler over
 * speexdsp and an AAC-LC encoder and decoder (ADTS). Each record is handed
 * to its registration call; the entry points run on the library's threads
 * and answer the library's audio error codes. */
#ifndef IPC_AUDIO_CODEC_H
#define IPC_AUDIO_CODEC_H

#include "vxi_audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the AAC encoder's information block. */
#define IPC_AAC_ENC_INFO_LEN 96

extern const VXI_AUDIO_RESAMPLER_S g_stAudioSpxResampler; /* "spx" */
extern const VXI_AENC_ENCODER_S g_stAudioAacEncoder;      /* "aac", type 3 */
extern const VXI_ADEC_DECODER_S g_stAudioAacDecoder;      /* "aac", type 3 */

#ifdef __cplusplus
}
#endif

#endif
