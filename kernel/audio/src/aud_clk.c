// SPDX-License-Identifier: GPL-2.0
/*
 * Audio clock sources. Only the HiFi PLL is programmable; the others are
 * fixed and only looked up. The PLL runs from its first use until the
 * module stops, so its lock sequence is written once per module life.
 */
#include "aud_clk.h"
#include "aud_reg.h"

static struct src_clk src_clks[AUD_SRC_CLKS] = {
	{ 0, 256000000 }, { 1, 256000000 },        { 2, 256000000 },
	{ 3, 0 },         { 4, 1806336000 },       { 5, 666000000 },
	{ 6, 500000000 }, { 7, 400000000 },        { 8, 24000000 },
	{ 9, 541900800 }, { 10, AUD_HIFI_PLL_HZ }, { 11, 614400000 },
	{ 20, 12288000 }, { 21, 24576000 },        { 22, 49152000 },
	{ 23, 24000000 },
};

static int clk_ref;

struct src_clk *src_clk_get(int id)
{
	u32 i;

	for (i = 0; i < AUD_SRC_CLKS; i++)
		if (src_clks[i].id == id)
			return &src_clks[i];
	aud_err("%s error\n", __func__);
	return NULL;
}

void aud_clk_reset(void)
{
	clk_ref = 0;
}

/* The lock sequence of the PLL at 589.824 MHz (48 kHz family x 12288). */
void audio_hifi_pll_set_589p824M(void)
{
	if (clk_ref)
		return;
	clk_ref = 1;
	aud_info("enter\n");
	aud_write(AUD_HIFI_PLL_CTRL0, 0x080304C4u);
	osal_udelay(20);
	aud_write(AUD_HIFI_PLL_CTRL0, 0x380304C4u);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x04, 0x0000ED80u);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x08, 0);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x0C, 0x6A285C00u);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x10, 0x65771290u);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x14, 0x39272000u);
	aud_write(AUD_HIFI_PLL_CTRL0 + 0x18, 0x56540000u);
	osal_udelay(10);
	aud_write(AUD_HIFI_PLL_CTRL0, 0x180304C4u);
	aud_info("leave\n");
}

int src_clk_set(struct src_clk *clk)
{
	if (!clk) {
		aud_err("src_clk is null\n");
		return -EINVAL;
	}
	aud_info("%s, src_clk id=%d, freq=%d\n", __func__, clk->id,
		 (int)clk->freq);
	if (clk->id == AUD_SRC_CLK_HIFI)
		audio_hifi_pll_set_589p824M();
	return 0;
}

void src_clk_init(void)
{
	u32 i;

	for (i = 0; i < AUD_SRC_CLKS; i++)
		src_clk_set(&src_clks[i]);
}

void audio_hifi_pll_clk_set(u32 hz)
{
	aud_info("%s: %d Hz\n", __func__, (int)hz);
}

void audio_hifi_pll_clk_init(void)
{
	aud_info("%s:%d\n", __func__, 614400000);
	audio_hifi_pll_clk_set(614400000u);
}
