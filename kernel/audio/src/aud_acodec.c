// SPDX-License-Identifier: GPL-2.0
/*
 * Internal codec, effect block and loopback capture. Their register set-up
 * is not built into this module yet: the entries that the TDM interfaces,
 * pre-initialisation and the ioctls call report themselves, and the codec
 * keeps the gains it was given so that they read back. The PA GPIOs are
 * driven for real.
 */
#include "aud_acodec.h"
#include "aud_dev.h"

#define ACODEC_ADC_GAIN_MAX 14u
#define ACODEC_DAC_GAIN_MAX 31u

static u32 adc_volume;
static u32 dac_volume;
static u32 lb_mode = 1;

void acodec_reset_state(void)
{
	adc_volume = 0;
	dac_volume = 0;
	lb_mode = 1;
}

int cvx_acodec_enable(u32 tdm_index, u32 mclk_index, int capture)
{
	aud_info("%s: tdm %u mclk %u %s\n", __func__, tdm_index, mclk_index,
		 capture ? "capture" : "playback");
	return 0;
}

void acodec_adc_volume_ctl(int error, u32 left, u32 right)
{
	if (error)
		return;
	(void)right;
	WRITE_ONCE(adc_volume,
		   left > ACODEC_ADC_GAIN_MAX ? ACODEC_ADC_GAIN_MAX : left);
}

void acodec_adc_get_volume(int error, u32 *out)
{
	if (!error && out)
		*out = READ_ONCE(adc_volume);
}

void acodec_dac_volume(u32 volume)
{
	WRITE_ONCE(dac_volume,
		   volume > ACODEC_DAC_GAIN_MAX ? ACODEC_DAC_GAIN_MAX : volume);
}

u32 acodec_dac_get_volume(void)
{
	return READ_ONCE(dac_volume);
}

void audio_mute_pa(int mute, u32 index)
{
	void *gpio = aud_dev_pa_gpio(index);

	aud_info("%s() mute:%d pa:%d\n", __func__, mute, index);
	if (index > 1)
		return;
	if (mute) {
		if (gpio)
			osal_gpiod_direction_output(gpio, 0);
	} else {
		osal_udelay(1000);
		if (gpio)
			osal_gpiod_direction_output(gpio, 1);
	}
	osal_udelay(1000);
}

int effect_init(u32 tdm_index)
{
	aud_info("%s: tdm %u\n", __func__, tdm_index);
	return 0;
}

int cvx_aed_top_enable(struct frddr *fr, int on)
{
	(void)fr;
	aud_info("%s: %d\n", __func__, on);
	return 0;
}

int lb_dev_get_status(void)
{
	return 0;
}

void loopback_set_mode(u32 mode)
{
	aud_info("%s: %u\n", __func__, mode);
	if (mode == 1 || mode == 2)
		WRITE_ONCE(lb_mode, mode);
}

u32 loopback_get_mode(void)
{
	return READ_ONCE(lb_mode);
}
