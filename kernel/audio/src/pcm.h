/*
 * PCM layer: the stream interface the ioctls call. One small record per
 * open stream over a runtime; conversions between bytes and frames, and
 * recovery from overruns and underruns unless the stream forbids it.
 */
#ifndef PCM_H
#define PCM_H

#include "aud_runtime.h"

struct audio_pcm_config {
	u32 channels;
	u32 rate;
	u32 period_size;
	u32 period_count;
	u32 format;
	u32 start_threshold;
	u32 stop_threshold;
	u32 silence_threshold;
	u32 silence_size;
	u32 reserved;
};

struct audio_pcm {
	u32 flags;
	u32 xruns;
	struct audio_pcm_config config;
	u32 latency;
	u32 open_flags;
	struct cvx_runtime *rt;
};

struct audio_pcm *pcm_open(u32 card, u32 device, u32 flags,
			   const struct audio_pcm_config *config);
int pcm_close(struct audio_pcm *pcm);
int pcm_prepare(struct audio_pcm *pcm);
int pcm_start(struct audio_pcm *pcm);
int pcm_stop(struct audio_pcm *pcm);
int pcm_get_state(struct audio_pcm *pcm);
long pcm_write(struct audio_pcm *pcm, const void __user *buf, u32 bytes);
long pcm_writei(struct audio_pcm *pcm, const void __user *buf, u32 frames);
long pcm_read(struct audio_pcm *pcm, void __user *buf, u32 bytes);
long pcm_readi(struct audio_pcm *pcm, void __user *buf, u32 frames);
int pcm_drain(struct audio_pcm *pcm);
int pcm_wait_time(struct audio_pcm *pcm, int ms);
u32 pcm_get_delay(struct audio_pcm *pcm);
u32 pcm_get_latency(struct audio_pcm *pcm);
int pcm_get_htimestamp(struct audio_pcm *pcm, u32 *avail, u32 *sec, u32 *usec);
int pcm_config_set(struct audio_pcm *pcm,
		   const struct audio_pcm_config *config);
struct cvx_runtime *pcm_get_runtime(struct audio_pcm *pcm);
u32 pcm_bytes_to_frames(struct audio_pcm *pcm, u32 bytes);
u32 pcm_frames_to_bytes(struct audio_pcm *pcm, u32 frames);
u32 pcm_format_to_bits(u32 format);
u32 pcm_format_to_bytes(u32 format);
void pcm_config_dump(const struct audio_pcm_config *config);

#endif
