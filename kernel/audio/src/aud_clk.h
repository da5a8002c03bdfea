/*
 * Audio clock sources: the fixed and PLL-derived frequencies an MCLK
 * generator divides down, and the HiFi PLL behind source 10.
 */
#ifndef AUD_CLK_H
#define AUD_CLK_H

#include "aud_common.h"

#define AUD_SRC_CLKS 16
#define AUD_SRC_CLK_HIFI 10
#define AUD_HIFI_PLL_HZ 589824000u

#define AUD_HIFI_PLL_CTRL0 0xFE008100u

struct src_clk {
	int id;
	u32 freq; /* Hz */
};

struct src_clk *src_clk_get(int id);
int src_clk_set(struct src_clk *clk);
void src_clk_init(void);

/* Module start: the PLL is programmed again on the first set-up after it. */
void aud_clk_reset(void);
void audio_hifi_pll_set_589p824M(void);
void audio_hifi_pll_clk_set(u32 hz);
void audio_hifi_pll_clk_init(void);

#endif
