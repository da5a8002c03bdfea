// SPDX-License-Identifier: GPL-2.0
/*
 * PDM microphones: clocks, the CIC and three FIR decimation stages, and the
 * capture FIFO behind them. Instances are rows of const tables; one code
 * path serves all.
 */
#include "pdm.h"
#include "aud_clk.h"
#include "aud_os.h"
#include "aud_reg.h"
#include "aud_tables.h"
#include "ddr_fifo.h"

// Runs the PDM capture path, from clock dividers through decimation filters to the capture FIFO. A
// stream copies its pdm_config row into a private record at open, startup sets and gates the
// clocks, prepare derives the oversampling ratio from bit clock and rate and loads the filters,
// and the trigger starts or stops block and FIFO. Loopback uses the same filter set-up through
// loopback_pdm_hw_params_set, with a temporary record and no FIFO. Clock choices live in
// pdm_config, so a change made there reaches a stream's private copy only at the next open.
#define PDM_LANES 4
#define PDM_DCLK_IDX_MAX 6

// One selectable clock parent: its name, the value that selects it, and the register field that
// takes the value.
struct pdm_clk_mux {
	const char *name;
	u32 value;
	u32 reg;
	u32 shift;
	u32 mask;
};

static const struct pdm_clk_mux d_clk_v1[] = {
	{ "hifipll", 4, PDM_DCLK_CTRL0, 24, 0x7 },
	{ "oscin", 7, PDM_DCLK_CTRL0, 24, 0x7 },
};

static const struct pdm_clk_mux sys_clk_v1[] = {
	{ "oscin", 0, PDM_SYSCLK_CTRL0, 24, 0x7 },
	{ "hifi_pll", 4, PDM_SYSCLK_CTRL0, 24, 0x7 },
};

const char *const clk_table[] = { "dds",       "fclk_div2", "fclk_div3",
				  "fclk_div4", "fclk_div5", "hifipll",
				  "oscin" };

struct pdm_chipinfo {
	u32 id;
	u32 base;
	int has_trunc;
	int count_mode; /* 2: the counts carry 22 more */
	const struct pdm_clk_mux *sys_clk;
	const struct pdm_clk_mux *d_clk;
	u32 dclk_reg, sysclk_reg;
};

// Instance 0 is the sole row. Calls for another id find no chip and either fail or do nothing.
static const struct pdm_chipinfo pdm_chipinfo[] = {
	{ 0, PDM_BASE, 0, 1, sys_clk_v1, d_clk_v1, PDM_DCLK_CTRL0,
	  PDM_SYSCLK_CTRL0 },
};

struct pdm_cfg {
	u32 id;
	u32 lanes[PDM_LANES];
	u32 lane_count;
	u32 filter_mode;
	int train_sample_count;
	u32 pdm_clk_sel;
	u32 sys_clk_sel;
	int src_clk;
	u32 dclk_idx;
	int low_power;
	int bypass;
	u32 spare;
	u32 gain_index;
	u32 trunc;
};

// One list initialises both the constant defaults and the working copy, so the two arrays have
// equal size and pdm_reset_state can copy one over the other.
#define PDM_CONFIG_ROWS \
	{ 0, { 1, 1, 1, 1 }, 4, 1, 18, 4, 4, 10, 0, 0, 0, 0, 20, 25 },

static const struct pdm_cfg pdm_config_init[] = { PDM_CONFIG_ROWS };

/* The clock choices change through pdm_clk_id_set. */
static struct pdm_cfg pdm_config[] = { PDM_CONFIG_ROWS };

// Bit clock in Hz by dclk_idx. PDM_DCLK_IDX_MAX is the last valid index and has to follow a change
// in length.
static const u32 pdm_dclk_hz[PDM_DCLK_IDX_MAX + 1] = {
	3072000, 1024000, 768000, 800000, 1536000, 2400000, 4800000,
};

// A per-stream copy, so that pdm_low_power_apply can change the clock index and filter mode
// without altering pdm_config.
struct pdm_private {
	const struct pdm_chipinfo *chip;
	u32 rate;
	u32 id;
	u32 filter_mode;
	u32 dclk_idx;
	int bypass;
	u32 lane_mask;
	int low_power;
	int train_sample_count;
	u32 gain_index;
	struct toddr *fifo;
};

static const struct cvx_dai_ops cvx_dai_pdm_ops;
static const struct cvx_platform_ops cvx_pdm_ops;

void pdm_reset_state(void)
{
	osal_memcpy(pdm_config, pdm_config_init, sizeof(pdm_config));
}

static const struct pdm_chipinfo *pdm_chip(u32 id)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(pdm_chipinfo); i++)
		if (pdm_chipinfo[i].id == id)
			return &pdm_chipinfo[i];
	return NULL;
}

// A row with no lanes counts as absent, so callers get NULL for it just as for an unknown id.
static struct pdm_cfg *pdm_cfg(u32 id)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(pdm_config); i++)
		if (pdm_config[i].id == id && pdm_config[i].lane_count)
			return &pdm_config[i];
	return NULL;
}

// Bit i stands for lane i; four enabled lanes give 0xF.
static u32 get_pdm_lane_rx_mask(const struct pdm_cfg *c)
{
	u32 i, m = 0;

	for (i = 0; i < c->lane_count && i < PDM_LANES; i++)
		if (c->lanes[i])
			m |= 1u << i;
	return m;
}

/* ---------------- clocks ---------------- */

static u32 pdm_clk_regs(u32 id, u32 *sysclk)
{
	*sysclk = id ? PDM_SYSCLK_CTRL1 : PDM_SYSCLK_CTRL0;
	// Instance 0 has the first register pair and a nonzero id gets the second.
	return id ? PDM_DCLK_CTRL1 : PDM_DCLK_CTRL0;
}

int pdm_clk_set(u32 id)
{
	struct pdm_cfg *c = pdm_cfg(id);
	struct src_clk *clk;
	u32 dclk, d, s, dreg, sreg, i, oscin = 0;
	int src;

	if (!c)
		return -EINVAL;
	if (c->dclk_idx > PDM_DCLK_IDX_MAX) {
		aud_err("%s,not support dclk:%d\n", __func__, c->dclk_idx);
		return -EINVAL;
	}
	dclk = pdm_dclk_hz[c->dclk_idx];
	aud_info("%s:pdm dclk:%d, dclk_id:%d\n", __func__, dclk, c->dclk_idx);
	// A negative source number means the HIFI clock.
	src = c->src_clk < 0 ? AUD_SRC_CLK_HIFI : c->src_clk;
	clk = src_clk_get(src);
	if (!clk || !clk->freq) {
		aud_err("clk id is not support\n");
		return -1;
	}
	src_clk_set(clk);
	aud_info("src clk:%d\n", (int)clk->freq);
	// An inexact ratio is only logged. The divider is then rounded down, which makes the bit clock
	// faster than asked.
	if (clk->freq % dclk)
		aud_err("dclk not match! src:%d,dclk:%d\n", (int)clk->freq,
			dclk);
	// The register holds the ratio minus one: 491520000 Hz down to 3072000 Hz is 160, stored as
	// 159.
	d = clk->freq / dclk - 1;
	dreg = pdm_clk_regs(id, &sreg);
	// Source 8 selects the oscillator by its table value, 7, rather than by pdm_clk_sel. This path
	// also gates both clocks on and leaves the system clock divider alone.
	if (src == 8) {
		for (i = 0; i < ARRAY_SIZE(d_clk_v1); i++)
			if (!osal_strcmp(d_clk_v1[i].name, "oscin"))
				oscin = d_clk_v1[i].value;
		aud_update_bits(dreg, 0x8000FFFFu | 0x7u << 24,
				(d & 0xFFFFu) | oscin << 24 | 0x80000000u);
		aud_update_bits(sreg, 1u << 31, 1u << 31);
		return 0;
	}
	// Also a ratio minus one: a 491520000 Hz source divides to 3 and stores 2. Source 12 is passed
	// undivided.
	s = src == 12 ? 0 : clk->freq / 133333351u - 1;
	aud_info("%s pdm_id :%d\n", __func__, id);
	aud_update_bits(dreg, 0x0700FFFFu,
			(d & 0xFFFFu) | (c->pdm_clk_sel & 0x7u) << 24);
	// For instance 0 the mask includes bit 30, so this also clears the bit that
	// pdm_low_power_apply sets.
	aud_update_bits(sreg, id ? 0x0700FFFFu : 0x4700FFFFu,
			(s & 0xFFFFu) | (c->sys_clk_sel & 0x7u) << 24);
	osal_udelay(300);
	return 0;
}

int cvx_pdmclk_set(u32 id)
{
	return pdm_clk_set(id);
}

// Gates bit clock and system clock together through bit 31. Dividers and parents are untouched, so
// pdm_clk_set has to come first.
void pdm_clk_enable(u32 id, int on)
{
	u32 sreg, dreg = pdm_clk_regs(id, &sreg);

	aud_update_bits(dreg, 1u << 31, on ? 1u << 31 : 0);
	aud_update_bits(sreg, 1u << 31, on ? 1u << 31 : 0);
}

void pdm_clk_ctrl_get(u32 *dclk, u32 *sysclk)
{
	*dclk = aud_read(PDM_DCLK_CTRL0);
	*sysclk = aud_read(PDM_SYSCLK_CTRL0);
}

// Writes both words whole, gate bits included, so values taken with pdm_clk_ctrl_get restore
// instance 0 exactly.
void pdm_clk_ctrl_set(u32 dclk, u32 sysclk)
{
	aud_write(PDM_DCLK_CTRL0, dclk);
	aud_write(PDM_SYSCLK_CTRL0, sysclk);
}

// Changes the configuration, not the hardware; the next pdm_clk_set applies it. Source 8 turns low
// power on with clock index 5, 2400000 Hz, and other sources go back to index 0, 3072000 Hz.
void pdm_clk_id_set(u32 id, int src_clk)
{
	struct pdm_cfg *c = pdm_cfg(id);

	if (!c)
		return;
	c->src_clk = src_clk;
	if (src_clk == 8) {
		c->low_power = 1;
		c->dclk_idx = 5;
		return;
	}
	c->low_power = 0;
	c->dclk_idx = 0;
	if (src_clk == 12)
		c->pdm_clk_sel = c->sys_clk_sel = 3;
}

/* ---------------- block ---------------- */

static u32 pdm_base(u32 id)
{
	const struct pdm_chipinfo *chip = pdm_chip(id);

	// Zero means no such instance, and the reset and enable functions then return without a
	// register access.
	return chip ? chip->base : 0;
}

void pdm_fifo_reset(u32 id)
{
	u32 b = pdm_base(id);

	if (!b)
		return;
	// The low then high order is the reset pulse. Bit 16 has to end up set.
	aud_update_bits(b + PDM_CTRL, 1u << 16, 0);
	aud_update_bits(b + PDM_CTRL, 1u << 16, 1u << 16);
}

void pdm_enable(u32 id, int on)
{
	u32 b = pdm_base(id);

	if (!b)
		return;
	// Stopping clears bit 16 as well as the enable, so a new start needs pdm_fifo_reset first to
	// raise it again.
	if (on)
		aud_update_bits(b + PDM_CTRL, 1u << 31 | 1u << 17, 1u << 31);
	else
		aud_update_bits(b + PDM_CTRL, 1u << 31 | 1u << 16, 0);
}

// Returns the oversampling ratio, bit clock divided by sample rate, or 0 if the pair is not
// supported. Index 0 at 48000 Hz gives 3072000 / 48000 = 64.
u32 pdm_get_ors(u32 dclk_idx, u32 rate)
{
	static const u32 idx0[][2] = { { 8000, 384 },  { 16000, 192 },
				       { 24000, 128 }, { 32000, 96 },
				       { 48000, 64 },  { 64000, 48 },
				       { 96000, 32 } };
	static const u32 idx1[][2] = { { 16000, 64 }, { 8000, 128 } };
	static const u32 idx2[][2] = { { 16000, 48 }, { 8000, 96 } };
	const u32(*t)[2] = NULL;
	u32 i, n = 0;

	aud_info("dclk_idx :%d\n", dclk_idx);
	if (dclk_idx > PDM_DCLK_IDX_MAX) {
		aud_err("not support dclk:%d\n", dclk_idx);
		return 0;
	}
	// These clocks have no table of accepted rates. The quotient is rounded down and may be a
	// ratio the filter set-up does not list; index 5 at 16000 Hz gives 150, which it does.
	if (dclk_idx >= 3)
		return rate ? pdm_dclk_hz[dclk_idx] / rate : 0;
	if (dclk_idx == 0)
		t = idx0, n = ARRAY_SIZE(idx0);
	else if (dclk_idx == 1)
		t = idx1, n = ARRAY_SIZE(idx1);
	else
		t = idx2, n = ARRAY_SIZE(idx2);
	for (i = 0; i < n; i++)
		if (t[i][0] == rate)
			return t[i][1];
	aud_err("%s, Not support rate:%d\n", __func__, rate);
	return 0;
}

static u32 pdm_get_sample_count(const struct pdm_private *p)
{
	// Low power takes precedence over the clock index, and a negative configured count falls back
	// to 18.
	if (p->low_power)
		return 5;
	if (p->dclk_idx == 1)
		return 38;
	if (p->dclk_idx == 2)
		return 48;
	return p->train_sample_count < 0 ? 18 : (u32)p->train_sample_count;
}

static void cvx_pdm_ctrl(const struct pdm_private *p, u32 channels, u32 bits,
			 u32 osr)
{
	u32 base = p->chip->base;
	// Four lanes with two channels each limit the block to 8 channels.
	u32 n = channels > 8 ? 8 : channels;
	u32 lane, ch = 0, taken = 0, c, c2, v;

	if (n > 2 * p->lane_mask)
		aud_err("capturing channels more than lanes carried\n");
	// Hands out channels lane by lane, two bits per lane, skipping disabled lanes. Lane mask 0x5
	// with 4 channels gives ch = 0x33; mask 0xF with 3 channels gives 0x07.
	for (lane = 0; lane < PDM_LANES && taken < n; lane++) {
		if (!(p->lane_mask & (1u << lane)))
			continue;
		ch |= 1u << (2 * lane);
		taken++;
		if (taken < n) {
			ch |= 1u << (2 * lane + 1);
			taken++;
		}
	}
	aud_write(base + PDM_CLK_EN, 1);
	// The channel bits go in twice, in bits 0 to 7 and 8 to 15. Bits 16, 17 and 31 lie outside the
	// mask, so the reset and enable state survives.
	aud_update_bits(base + PDM_CTRL, 0x7000FFFFu,
			(u32)(bits != 32) << 29 |
				(u32)(p->bypass ? 1 : 0) << 28 | ch | ch << 8);
	c = pdm_get_sample_count(p);
	c2 = p->chip->count_mode == 2 ? c + 22 : c;
	// Packs the count into four bytes: 18 gives 0x12121212, and in count mode 2 the odd bytes
	// carry 40, giving 0x28122812.
	v = (c & 0xFFu) | (c & 0xFFu) << 16 | (c2 & 0xFFu) << 8 |
	    (c2 & 0xFFu) << 24;
	aud_write(base + PDM_CNT0, v);
	aud_write(base + PDM_CNT1, v);
	aud_info("%s:osr:%d\n", __func__, osr);
}

struct pdm_lpf {
	const u32 *words;
	u32 len;
};

// The first and third filters go with the mode; the second is chosen by ratio in
// cvx_pdm_filter_ctrl.
struct pdm_mode_filters {
	u32 mode;
	struct pdm_lpf f1, f3;
};

// The argument has to be an array, since ARRAY_SIZE on a pointer would give a wrong length.
#define LPF(t)                   \
	{                        \
		t, ARRAY_SIZE(t) \
	}

static const struct pdm_mode_filters pdm_modes[] = {
	{ 0, LPF(lpf1_mode0), LPF(lpf3_mode0) },
	{ 1, LPF(lpf1_mode1), LPF(lpf3_mode1) },
	{ 2, LPF(lpf1_mode2), LPF(lpf3_mode2) },
	{ 3, LPF(lpf1_mode3), LPF(lpf3_mode3) },
	{ 4, LPF(lpf1_mode4), LPF(lpf3_mode4) },
	{ 13, LPF(lpf1_mode13), LPF(lpf3_mode13) },
	{ 20, LPF(lpf1_mode20), LPF(lpf3_mode20) },
};

// decim times the three FIR factors in cvx_pdm_filter_ctrl has to give back osr: 48 * 2 * 2 * 2 =
// 384, and 15 * 2 * 1 * 5 = 150.
struct pdm_osr_row {
	u32 osr;
	u32 gain_col;
	u32 decim;
};

/* CIC gain column and decimation by ratio. */
static const struct pdm_osr_row pdm_osr_rows[] = {
	{ 384, 0, 48 },  { 192, 1, 24 },  { 128, 2, 16 },  { 96, 3, 12 },
	{ 64, 4, 8 },    { 56, 5, 7 },    { 48, 6, 6 },    { 40, 7, 5 },
	{ 32, 8, 4 },    { 16, 9, 2 },    { 25, 10, 5 },   { 50, 10, 5 },
	{ 100, 12, 10 }, { 150, 13, 15 }, { 300, 14, 30 },
};

static const struct pdm_osr_row *pdm_osr_row(u32 osr)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(pdm_osr_rows); i++)
		if (pdm_osr_rows[i].osr == osr)
			return &pdm_osr_rows[i];
	aud_err("Not support osr:%d, translate to :192\n", osr);
	// Row 1 is the 192 entry named in the message, so the table order matters here.
	return &pdm_osr_rows[1];
}

static void cvx_pdm_LPF_coeff(u32 base, const struct pdm_lpf *parts, u32 n)
{
	u32 i, k, got;

	// The address is set once per pass and the data port steps by itself, so the three filters
	// have to follow each other without gaps. The second pass reads everything back; a mismatch is
	// logged but does not stop the stream.
	aud_write(base + PDM_COEF_ADDR, 0);
	for (i = 0; i < n; i++)
		for (k = 0; k < parts[i].len; k++)
			aud_write(base + PDM_COEF_DATA, parts[i].words[k]);
	aud_write(base + PDM_COEF_ADDR, 0);
	for (i = 0; i < n; i++)
		for (k = 0; k < parts[i].len; k++) {
			got = aud_read(base + PDM_COEF_DATA);
			if (got == parts[i].words[k])
				continue;
			aud_err("FAILED coeff data verified wrong!\n");
			aud_err("Coeff = %x\n", got);
			aud_err("DDR COEFF = %x\n", parts[i].words[k]);
		}
}

static void cvx_pdm_filter_ctrl(u32 base, u32 gain_index, u32 osr, u32 mode)
{
	const struct pdm_mode_filters *m = NULL;
	const struct pdm_osr_row *row;
	struct pdm_lpf parts[3];
	const u32 *lpf2;
	// FIR decimation factors for the first, second and third stage. The 50 family and 25 replace
	// them below, and also override the configured mode, because their third stage decimates by 5.
	u32 e = 2, g = 2, f = 2, i, gain;

	switch (osr) {
	case 128:
		lpf2 = lpf2_osr128;
		break;
	case 192:
		lpf2 = lpf2_osr192;
		break;
	case 256:
		lpf2 = lpf2_osr256;
		break;
	case 384:
		lpf2 = lpf2_osr384;
		break;
	case 96:
		lpf2 = lpf2_osr96;
		break;
	case 64:
	case 16:
	case 32:
		lpf2 = lpf2_osr64;
		break;
	case 50:
	case 100:
	case 150:
	case 300:
		lpf2 = lpf2_osr50;
		mode = 13;
		e = 2, g = 1, f = 5;
		break;
	case 25:
		lpf2 = lpf2_osr25;
		mode = 20;
		e = 1, g = 1, f = 5;
		break;
	default:
		aud_info("osr :%d , lpf2 uses default parameters with osr64\n",
			 osr);
		lpf2 = lpf2_osr64;
		break;
	}
	for (i = 0; i < ARRAY_SIZE(pdm_modes); i++)
		if (pdm_modes[i].mode == mode)
			m = &pdm_modes[i];
	if (!m) {
		aud_info("default mode 1, osr 64\n");
		// Index 1 is the mode 1 row, so the fallback depends on the order of pdm_modes.
		m = &pdm_modes[1];
	}
	row = pdm_osr_row(osr);
	// An index past the gain table uses row 0 instead of reading beyond it.
	if (gain_index >= PDM_GAIN_ROWS)
		gain_index = 0;
	gain = pdm_gain_table[gain_index][row->gain_col] & 0xFFFFu;
	// Gain goes in the upper half and the CIC decimation from bit 4; ratio 64 has decimation 8,
	// which makes the low byte 0x87.
	aud_write(base + PDM_CIC,
		  gain << 16 | (row->decim & 0xFFFu) << 4 | 0x80000007u);
	aud_write(base + PDM_F1, m->f1.len | e << 12 | 0x80010000u);
	aud_write(base + PDM_F2, PDM_LPF2_LEN | g << 12 | 0x80000000u);
	aud_write(base + PDM_F3, m->f3.len | f << 12 | 0x80010000u);
	aud_write(base + PDM_HPF, 0x800D8000u);
	// The load order is stage one, two, three, and each length has to equal the one written to
	// that stage's register above.
	parts[0] = m->f1;
	parts[1].words = lpf2;
	parts[1].len = PDM_LPF2_LEN;
	parts[2] = m->f3;
	cvx_pdm_LPF_coeff(base, parts, ARRAY_SIZE(parts));
}

static int pdm_hw_params_set(struct pdm_private *p, u32 channels, u32 rate,
			     u32 bits)
{
	u32 osr = pdm_get_ors(p->dclk_idx, rate);

	// An unsupported rate fails here, before a block register is written.
	if (!osr)
		return -EINVAL;
	cvx_pdm_ctrl(p, channels, bits, osr);
	cvx_pdm_filter_ctrl(p->chip->base, p->gain_index, osr, p->filter_mode);
	if (p->chip->has_trunc) {
		struct pdm_cfg *c = pdm_cfg(p->id);
		u32 t = c ? c->trunc : 0;

		// With trunc 25 at 48000 Hz: 25 * 48 = 1200, scaled by 1050 / 1000 to 1260, stored as
		// 1259.
		aud_update_bits(p->chip->base + PDM_TRUNC, 0xFFFFu,
				(t * (rate / 1000) * 1050 / 1000 - 1) &
					0xFFFFu);
	}
	return 0;
}

static void pdm_private_fill(struct pdm_private *p,
			     const struct pdm_chipinfo *chip,
			     const struct pdm_cfg *c)
{
	p->chip = chip;
	p->id = c->id;
	p->lane_mask = get_pdm_lane_rx_mask(c);
	p->filter_mode = c->filter_mode;
	p->train_sample_count = c->train_sample_count;
	p->dclk_idx = c->dclk_idx;
	p->low_power = c->low_power;
	p->bypass = c->bypass;
	p->gain_index = c->gain_index;
}

/* Low power runs the microphones from the oscillator's slow clock. */
static void pdm_low_power_apply(struct pdm_private *p)
{
	u32 sreg;

	// Has to run before pdm_hw_params_set, which reads the index and mode changed here. The
	// changes stay in the private record, so pdm_clk_set still sees the configured index.
	if (!p->low_power)
		return;
	pdm_clk_regs(p->id, &sreg);
	aud_update_bits(sreg, 1u << 30, 1u << 30);
	p->dclk_idx = 0;
	p->filter_mode = 13;
}

int loopback_pdm_hw_params_set(u32 id, u32 channels, u32 rate, u32 bits)
{
	const struct pdm_chipinfo *chip = pdm_chip(id);
	struct pdm_cfg *c = pdm_cfg(id);
	struct pdm_private p;

	if (!chip || !c)
		return -EINVAL;
	// The record lives for this call only. Its FIFO pointer stays NULL, which is fine because the
	// filter set-up never uses it.
	osal_memset(&p, 0, sizeof(p));
	pdm_private_fill(&p, chip, c);
	pdm_low_power_apply(&p);
	return pdm_hw_params_set(&p, channels, rate, bits);
}

/* ---------------- stream ---------------- */

int cvx_pdm_open(struct cvx_runtime *rt, u32 id)
{
	const struct pdm_chipinfo *chip = pdm_chip(id);
	struct pdm_cfg *c = pdm_cfg(id);
	struct pdm_private *p;

	if (!chip || !c) {
		aud_err("error:pdm id: %d\n", id);
		return -EINVAL;
	}
	p = aud_malloc(sizeof(*p));
	if (!p) {
		aud_err("%s, %d, malloc failed\n", __func__, __LINE__);
		return -ENOMEM;
	}
	osal_memset(p, 0, sizeof(*p));
	rt->priv = p;
	rt->dai_ops = &cvx_dai_pdm_ops;
	rt->pf_ops = &cvx_pdm_ops;
	pdm_private_fill(p, chip, c);
	aud_info("bypass:%d,dclk_idx:%d,isLowPower:%d,train_sample_count:%d\n",
		 p->bypass, p->dclk_idx, p->low_power, p->train_sample_count);
	// On failure p stays in rt->priv without a FIFO, and the stream callbacks that need one check
	// for that.
	p->fifo = register_fifo_ddr(rt, AUD_CAPTURE, 5);
	if (!p->fifo)
		return -EBUSY;
	return 0;
}

static int cvx_dai_pdm_startup(struct cvx_runtime *rt)
{
	struct pdm_private *p = rt->priv;
	int ret;

	if (!p)
		return -EINVAL;
	// Dividers first, then the gates. If the clock cannot be set, the gates are not opened and the
	// error goes back to the caller.
	ret = pdm_clk_set(p->id);
	if (ret < 0)
		return ret;
	pdm_clk_enable(p->id, 1);
	return 0;
}

static int cvx_dai_pdm_shutdown(struct cvx_runtime *rt)
{
	struct pdm_private *p = rt->priv;

	if (p)
		pdm_clk_enable(p->id, 0);
	return 0;
}

static int cvx_pdm_set_hw_param(struct cvx_runtime *rt,
				const struct cvx_hw_params *params)
{
	(void)rt;
	(void)params;
	// Nothing to do yet: cvx_pdm_dai_prepare takes rate, width and channels from the runtime.
	return 0;
}

static int pdm_hw_free(struct cvx_runtime *rt)
{
	struct pdm_private *p = rt->priv;

	if (!p || !p->fifo)
		return 0;
	unregister_ddr_fifo(rt);
	// A repeated call then returns early, and prepare and trigger see that the FIFO is gone.
	p->fifo = NULL;
	return 0;
}

static int cvx_pdm_dai_prepare(struct cvx_runtime *rt)
{
	struct pdm_private *p = rt->priv;
	u32 bits = rt->params.sample_bits;
	struct toddr_fmt fmt;
	u32 type;

	if (!p || !p->fifo)
		return -EINVAL;
	p->rate = rt->rate;
	// 24-bit samples use FIFO type 4, 16 and 32 bits type 0. Unlike loopback, 8 bits is refused.
	if (bits == 24) {
		type = 4;
	} else if (bits == 16 || bits == 32) {
		type = 0;
	} else {
		aud_err("invalid bit_depth: %d\n", bits);
		return -1;
	}
	aud_info("%s rate:%d, bits:%d, channels:%d\n", __func__, rt->rate, bits,
		 rt->channels);
	cvx_toddr_select_src(p->fifo,
			     toddr_src_by_name(p->id ? "pdmin_b" : "pdmin"));
	fmt.type = type;
	fmt.msb = 31;
	// Samples are aligned to the top of the word, so 16 bits occupy bits 31 to 16.
	fmt.lsb = 32 - bits;
	fmt.endian = 0;
	fmt.bit_depth = bits;
	fmt.ch_num = rt->channels;
	fmt.rate = rt->rate;
	cvx_toddr_set_format(p->fifo, &fmt);
	aud_info("%s::%d\n", __func__, __LINE__);
	pdm_low_power_apply(p);
	return pdm_hw_params_set(p, rt->channels, rt->rate, bits);
}

static int cvx_pdm_prepare(struct cvx_runtime *rt)
{
	struct pdm_private *p = rt->priv;

	if (!p || !p->fifo)
		return -EINVAL;
	return cvx_toddr_setup_period(p->fifo, rt);
}

static void cvx_pdm_enbale(struct pdm_private *p, int on)
{
	if (on) {
		// The FIFO is enabled before the microphones so that it is ready for their first samples.
		// Stopping goes the other way round: silence the source, then let the last burst finish.
		pdm_fifo_reset(p->id);
		cvx_toddr_enable(p->fifo, 1);
		pdm_enable(p->id, 1);
		return;
	}
	pdm_enable(p->id, 0);
	// If the burst does not finish, the FIFO stays enabled and only the log shows it.
	if (!cvx_toddr_burst_finished(p->fifo)) {
		aud_err("%s(), toddr may be stuck\n", __func__);
		return;
	}
	cvx_toddr_enable(p->fifo, 0);
}

static int cvx_dai_pdm_trigger(struct cvx_runtime *rt, int cmd)
{
	struct pdm_private *p = rt->priv;

	if (!p || !p->fifo)
		return 0;
	// The same command numbers as the loopback trigger: 0, 3 and 5 stop, 1, 4 and 6 start.
	switch (cmd) {
	case 0:
	case 3:
	case 5:
		cvx_pdm_enbale(p, 0);
		return 0;
	case 1:
	case 4:
	case 6:
		cvx_pdm_enbale(p, 1);
		return 0;
	default:
		return 0;
	}
}

static const struct cvx_dai_ops cvx_dai_pdm_ops = {
	.startup = cvx_dai_pdm_startup,
	.shutdown = cvx_dai_pdm_shutdown,
	.hw_params = cvx_pdm_set_hw_param,
	.hw_free = pdm_hw_free,
	.prepare = cvx_pdm_dai_prepare,
	.trigger = cvx_dai_pdm_trigger,
	.mute = NULL,
};

static const struct cvx_platform_ops cvx_pdm_ops = {
	.prepare = cvx_pdm_prepare,
};
