/*
 * The ioctl records and codes of "audio_input" and "audio_output": the
 * interface to the user library, so every layout is fixed (32-bit
 * little-endian words).
 */
#ifndef AUD_IOCTL_H
#define AUD_IOCTL_H

#include "aud_common.h"

/* Defines what crosses between the user library and the audio devices: command codes, error codes
   and records. The codes follow the usual Linux ioctl layout, with both direction bits set, then
   the record size, the type byte 0x41 and the command number. AUDIO_IOC_BASE, for example, carries
   size 0x14, the 20 bytes of audio_base_arg. A record's size is thus part of its code, and the
   assertions at the end stop the build when a checked record changes size. */
#define AUDIO_IOC_BASE 0xC0144100u
#define AUDIO_IOC_PCM_OPEN 0xC0304101u
#define AUDIO_IOC_PCM_CLOSE 0xC0044102u
#define AUDIO_IOC_PCM_READ 0xC00C4103u
#define AUDIO_IOC_PCM_WRITE 0xC00C4104u
#define AUDIO_IOC_SET_VOLUME 0xC0084105u
#define AUDIO_IOC_GET_VOLUME 0xC0084106u
#define AUDIO_IOC_SET_LB_MODE 0xC0044107u
#define AUDIO_IOC_GET_LB_MODE 0xC0044108u
#define AUDIO_IOC_MUTE_PA 0xC0044109u
#define AUDIO_IOC_WAIT_TIME 0xC008410Au
#define AUDIO_IOC_DELAY 0xC008410Bu
#define AUDIO_IOC_HTIMESTAMP 0xC010410Cu
#define AUDIO_IOC_DRC 0xC004410Du

#define AUDIO_MOD_ID 0x10
#define AUDIO_ERR_HANDLE ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x03))
#define AUDIO_ERR_IN_OPEN ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x06))
#define AUDIO_ERR_OUT_OPEN ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x0C))
#define AUDIO_ERR_READ_AGAIN ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x0E))
#define AUDIO_ERR_WRITE_AGAIN ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x0F))
#define AUDIO_ERR_XRUN ((u32)KMX_DEF_ERR(AUDIO_MOD_ID, 0x40))
#define AUDIO_ERR_START ((u32)KMX_DEF_ERR(0x12, 0x10))

#define AUDIO_BASE_TEXT 20

struct audio_base_arg {
	char text[AUDIO_BASE_TEXT];
};

struct audio_pcm_open_arg {
	u32 card;
	u32 device;
	u32 flags;
	u32 channels;
	u32 rate;
	u32 period_size;
	u32 period_count;
	u32 format;
	u32 start_threshold;
	u32 stop_threshold;
	u32 silence_threshold;
	u32 silence_size_or_handle; /* in: silence_size; out: the handle */
};

struct audio_pcm_close_arg {
	u32 handle;
};

struct audio_pcm_rw_arg {
	u32 handle;
	/* A 32-bit word, so the buffer's address has to fit in 32 bits. */
	u32 data; /* the caller's buffer */
	u32 count; /* bytes */
};

struct audio_volume_arg {
	u32 dev;
	s32 volume;
};

/* The handle must stay the first word here and in the delay and timestamp records, since
   audio_cmd_stream reads it before it knows the type. */
struct audio_wait_arg {
	u32 handle;
	s32 ms;
};

struct audio_delay_arg {
	u32 handle;
	u32 delay;
};

struct audio_htimestamp_arg {
	u32 handle;
	u32 avail;
	u32 sec;
	u32 usec;
};

KMX_STATIC_ASSERT(sizeof(struct audio_base_arg) == 20, "base record");
KMX_STATIC_ASSERT(sizeof(struct audio_pcm_open_arg) == 48, "open record");
/* Eleven 32-bit words come before it, 11 * 4 = 44. */
KMX_STATIC_ASSERT(offsetof(struct audio_pcm_open_arg, silence_size_or_handle) ==
			  44,
		  "handle at +44");
KMX_STATIC_ASSERT(sizeof(struct audio_pcm_rw_arg) == 12, "rw record");
KMX_STATIC_ASSERT(sizeof(struct audio_volume_arg) == 8, "volume record");
KMX_STATIC_ASSERT(sizeof(struct audio_wait_arg) == 8, "wait record");
KMX_STATIC_ASSERT(sizeof(struct audio_delay_arg) == 8, "delay record");
KMX_STATIC_ASSERT(sizeof(struct audio_htimestamp_arg) == 16,
		  "timestamp record");

#endif
