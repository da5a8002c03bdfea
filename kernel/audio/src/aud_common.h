/*
 * Shared by every part of kmx_audio: framework headers, the trace macros and
 * the module ids the audio code logs under (16 general, 17 capture, 18
 * playback).
 */
#ifndef AUD_COMMON_H
#define AUD_COMMON_H

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_zubi.h"
#include "linux_osal.h"

#define AUD_MOD_GENERAL KMX_ID_AUDIO
#define AUD_MOD_CAPTURE KMX_ID_AUDIO_IN
#define AUD_MOD_PLAYBACK KMX_ID_AUDIO_OUT
/* The log id of a stream's code by its direction (1 capture). */
#define AUD_MOD_DIR(dir) ((dir) ? AUD_MOD_CAPTURE : AUD_MOD_PLAYBACK)

#define AUD_PLAYBACK 0
#define AUD_CAPTURE 1

#define aud_trace(level, mod, tag, fmt, ...)                            \
	log_trace(level, mod, "[Func]:%s [Line]:%d " tag fmt, __func__, \
		  __LINE__, ##__VA_ARGS__)

#define aud_err(fmt, ...) \
	aud_trace(KMX_LOG_ERR, AUD_MOD_GENERAL, "[Err]:", fmt, ##__VA_ARGS__)
#define aud_warn(fmt, ...) \
	aud_trace(KMX_LOG_WARN, AUD_MOD_GENERAL, "[Warn]:", fmt, ##__VA_ARGS__)
#define aud_info(fmt, ...) \
	aud_trace(KMX_LOG_INFO, AUD_MOD_GENERAL, "[Info]:", fmt, ##__VA_ARGS__)
#define aud_dbg(fmt, ...)                                          \
	aud_trace(KMX_LOG_DEBUG, AUD_MOD_GENERAL, "[Debug]:", fmt, \
		  ##__VA_ARGS__)

/* The same, under the capture or playback id of direction dir. */
#define aud_err_dir(dir, fmt, ...) \
	aud_trace(KMX_LOG_ERR, AUD_MOD_DIR(dir), "[Err]:", fmt, ##__VA_ARGS__)
#define aud_info_dir(dir, fmt, ...) \
	aud_trace(KMX_LOG_INFO, AUD_MOD_DIR(dir), "[Info]:", fmt, ##__VA_ARGS__)
#define aud_dbg_dir(dir, fmt, ...)                                  \
	aud_trace(KMX_LOG_DEBUG, AUD_MOD_DIR(dir), "[Debug]:", fmt, \
		  ##__VA_ARGS__)

#endif
