/*
 * The module shell of kmx_audio: the platform driver, the devices
 * "audio_input" and "audio_output" with their ioctls, the framework module
 * records and the proc entries.
 */
#ifndef AUD_DEV_H
#define AUD_DEV_H

#include "aud_common.h"

#define AUDIO_VERSION_MAGIC 20210827

int kmp_audio_init(int toddr_a, int toddr_b, int frddr_a, int frddr_b,
		   u32 lr_swap);
int kmp_audio_exit(void);
/* The power-amplifier GPIO of an index (0 avout_mute, 1 hp_mute). */
void *aud_dev_pa_gpio(u32 index);

#endif
