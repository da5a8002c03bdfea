/*
 * The internal codec behind TDM 0, the power-amplifier mute GPIOs and the
 * effect block between a playback FIFO and its TDM output.
 */
#ifndef AUD_ACODEC_H
#define AUD_ACODEC_H

#include "aud_common.h"

struct frddr;

int cvx_acodec_enable(u32 tdm_index, u32 mclk_index, int capture);
void acodec_reset_state(void);
/* The board's acodec_LR_swap: 1 swaps the codec's channels. */
void acodec_set_lr_swap(u32 swap);

void acodec_adc_volume_ctl(int error, u32 left, u32 right);
void acodec_adc_get_volume(int error, u32 *out);
void acodec_dac_volume(u32 volume);
u32 acodec_dac_get_volume(void);

/* index 0 "avout_mute", 1 "hp_mute"; others drive nothing. */
void audio_mute_pa(int mute, u32 index);

int effect_init(u32 tdm_index);
int cvx_aed_top_enable(struct frddr *fr, int on);

/* Loopback capture. */
int lb_dev_get_status(void);
void loopback_set_mode(u32 mode);
u32 loopback_get_mode(void);

#endif
