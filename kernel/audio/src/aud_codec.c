// SPDX-License-Identifier: GPL-2.0
/*
 * The internal codec and its link to a TDM interface, and the PA mute
 * GPIOs. The codec registers are set once per module life; the link is
 * written at every routed configuration.
 */
#include "aud_acodec.h"
#include "aud_dev.h"
#include "aud_reg.h"

// Programs the internal codec's registers and the link word that ties it to a TDM interface and a
// master clock. cvx_acodec_enable writes the link on every call but runs the register set-up only
// while vol_init is clear. Gains have no copy in memory: the setters write register fields, and
// the getters decode them from there.
#define ACODEC_CTRL0 0xFE01A000u
#define ACODEC_ADC 0xFE01A004u
#define ACODEC_DAC 0xFE01A008u
#define ACODEC_REG0C 0xFE01A00Cu
#define ACODEC_REG10 0xFE01A010u
#define ACODEC_REG14 0xFE01A014u
#define ACODEC_REG18 0xFE01A018u
#define ACODEC_REG1C 0xFE01A01Cu
#define ACODEC_LINK 0xFE330740u

#define ACODEC_ADC_GAIN_MASK 0x7F7F0000u
#define ACODEC_DAC_GAIN_MASK 0xFFFF0000u
#define ACODEC_ADC_VOL_MAX 14u
#define ACODEC_DAC_VOL_MAX 31u

static const u32 acodec_cinfo[8] = { 0, 1, 0, 1, 0, 1, 0, 1 };

static int vol_init;
static u32 acodec_lr_swap;

void acodec_reset_state(void)
{
	WRITE_ONCE(vol_init, 0);
}

// Read only in acodec_init_regs, so a change has no effect until the next set-up, which needs
// acodec_reset_state once the codec has been initialised.
void acodec_set_lr_swap(u32 swap)
{
	WRITE_ONCE(acodec_lr_swap, swap);
}

// Playback on TDM 1 with mclk 1 gives 0xE0881211. Capture adds 4 to the clock index in two of its
// three fields and sets bit 10, so TDM 0 with mclk 0 gives 0xE0004640.
static void acodec_set_toacodec(u32 tdm_index, u32 mclk_index, int capture)
{
	u32 v = 1u << 31;

	if (acodec_cinfo[7])
		v |= 3u << 29;
	if (capture && acodec_cinfo[3])
		v |= 1u << 10;
	if (acodec_cinfo[1])
		v |= 1u << 9;
	if (acodec_cinfo[2])
		v |= 1u << 8;
	// Odd interfaces give 8 and even ones 0, because the product is cut to four bits.
	v |= (8u * tdm_index & 0xFu) << 16 | (8u * tdm_index & 0xFu) << 20;
	v |= ((capture ? mclk_index + 4 : mclk_index) & 0xFu) << 12;
	v |= ((capture ? mclk_index + 4 : mclk_index) & 0xFu) << 4;
	v |= mclk_index & 0xFu;
	aud_write(ACODEC_LINK, v);
}

static void acodec_init_regs(int capture)
{
	aud_write(ACODEC_CTRL0, 0xF000u);
	osal_msleep(1);
	aud_write(ACODEC_CTRL0, 0xB000u);
	aud_write(ACODEC_CTRL0,
		  READ_ONCE(acodec_lr_swap) == 1 ? 0x34C0BFFFu : 0x3400BFFFu);
	aud_write(ACODEC_ADC, 0x50506969u);
	aud_write(ACODEC_DAC, 0xFBFB0000u);
	aud_write(ACODEC_REG0C, 0x2222u);
	aud_write(ACODEC_REG10, 0x10000u);
	aud_write(ACODEC_REG14, 0xFBFB0033u);
	aud_write(ACODEC_REG18, 0);
	aud_write(ACODEC_REG1C, 0);
	aud_update_bits(ACODEC_CTRL0, 1u << 30, 0);
	if (!capture) {
		aud_update_bits(ACODEC_DAC, 1u << 15, 0);
		aud_update_bits(ACODEC_REG18, 1u << 31, 0);
	}
	aud_update_bits(ACODEC_ADC, 0x1F1Fu, 0x1F1Fu);
	aud_update_bits(ACODEC_ADC, ACODEC_ADC_GAIN_MASK, 0x50500000u);
	// Replaces the gain written above: 25 * 8 is 0xC8 in both channels. The ADC starts at 0x50,
	// which reads back as 10.
	acodec_dac_volume(25);
}

int cvx_acodec_enable(u32 tdm_index, u32 mclk_index, int capture)
{
	acodec_set_toacodec(tdm_index, mclk_index, capture);
	if (capture)
		aud_info("acodec mclk_sel :%d\n", mclk_index);
	if (!READ_ONCE(vol_init)) {
		acodec_init_regs(capture);
		// Later calls skip the set-up, so gains changed since then survive.
		WRITE_ONCE(vol_init, 1);
	}
	return 0;
}

void acodec_adc_volume_ctl(int error, u32 left, u32 right)
{
	u32 v;

	if (error)
		return;
	if (left > ACODEC_ADC_VOL_MAX)
		v = 112u << 24 | 112u << 16;
	else
		v = (left * 8u) << 24 | ((right * 8u) & 0x7Fu) << 16;
	aud_update_bits(ACODEC_ADC, ACODEC_ADC_GAIN_MASK, v);
}

void acodec_adc_get_volume(int error, u32 *out)
{
	// Only the left channel is reported; on error the output is left untouched.
	if (!error && out)
		*out = (aud_read(ACODEC_ADC) >> 27) & 0xFu;
}

void acodec_dac_volume(u32 volume)
{
	// Volume 31 gives 248 and anything above gives 255; both read back as 31.
	u32 g = volume > ACODEC_DAC_VOL_MAX ? 255u : volume * 8u;

	aud_update_bits(ACODEC_DAC, ACODEC_DAC_GAIN_MASK, g << 24 | g << 16);
}

u32 acodec_dac_get_volume(void)
{
	return (aud_read(ACODEC_DAC) >> 27) & 0x1Fu;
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
		// Unmuting waits 1 ms before raising the pin as well as after it; muting waits only
		// afterwards.
		osal_udelay(1000);
		if (gpio)
			osal_gpiod_direction_output(gpio, 1);
	}
	osal_udelay(1000);
}
