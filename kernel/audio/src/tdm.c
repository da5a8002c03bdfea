// SPDX-License-Identifier: GPL-2.0
/*
 * TDM interfaces. The runtime reaches them through the two operation tables
 * installed at open; hw_params programs the whole interface (pads, clocks,
 * lanes, framing, codec routing) from the stream's parameters and the board
 * entry of its TDM, prepare hands the FIFO its format, trigger starts and
 * stops. TDM indices without a chip entry cannot be opened.
 */
#include "tdm.h"
#include "aud_acodec.h"
#include "aud_clk.h"
#include "aud_os.h"
#include "aud_reg.h"

/* ---------------- tables ---------------- */

const struct ddr_src_entry tdmin_srcs_v4[] = {
	{ "tdmin_a", 0 },   { "tdmin_b", 1 },    { "tdmin_c", 2 },
	{ "tdmin_d", 3 },   { "acodec_adc", 7 }, { "tdmout_a", 12 },
	{ "tdmout_b", 13 }, { "tdmout_c", 14 },  { "tdmout_d", 15 },
	{ "", 0 },
};

// Masks and lane_oe fields are left zero and slots is 0, so pcm_setting_init derives slots and
// masks from the stream. slot_width is 32 on each board, so the bit clock does not depend on the
// sample size.
#define TDM_BOARD_ENTRY(acodec_, mpad, midx, cpad, cidx, src)                \
	{                                                                    \
		.fmt = 0x4001, .slot_width = 32, .slots = 0,                 \
		.lane_mask_in = { 1, 1, 1, 1 },                              \
		.lane_mask_out = { 1, 1, 1, 1 }, .acodec = (acodec_),        \
		.mclk_pad = (mpad), .mclk_index = (midx), .clk_pad = (cpad), \
		.clk_index = (cidx), .src_clk_id = 10, .mclk_sel = 4,        \
		.src_name = (src),                                           \
	}

// Entries are found by their index field, not by array position: TDM 4 sits in the third place.
struct tdm_board_entry {
	u32 index;
	struct tdm_board_config cfg;
};

/* Only the compressor flag changes, at open and close. */
static struct tdm_board_entry tdm_board_config[] = {
	{ 0, TDM_BOARD_ENTRY(1, 2, 0, 2, 0, "acodec_adc") },
	{ 1, TDM_BOARD_ENTRY(0, 1, 1, 1, 1, "tdmin_b") },
	{ 4, TDM_BOARD_ENTRY(0, -1, 0, -1, 0, "tdmout_a") },
};

// A zero address means the TDM lacks that block. Playback is refused when tdmout is zero, and the
// output clock is skipped when clk_tdmout is zero, so test both before writing to them.
static const struct tdm_regsource regsource[] = {
	{ 0xFE330300u, 0xFE330500u, 0xFE330080u, 0xFE330090u, 0xFE330E40u },
	{ 0xFE330340u, 0xFE330540u, 0xFE330084u, 0xFE330094u, 0xFE330E48u },
	{ 0xFE3303C0u, 0, 0xFE33008Cu, 0, 0xFE330E50u },
};

// Matched by id as well. Indices 2, 3 and 5 have no row, which makes cvx_tdm_open return -EINVAL
// for them.
static const struct tdmchipinfo tdmchipinfo[] = {
	{ 0, 4, 1, tdmin_srcs_v4, &regsource[0] },
	{ 1, 4, 1, tdmin_srcs_v4, &regsource[1] },
	{ 4, 4, 0, tdmin_srcs_v4, &regsource[2] },
};

/* Data pins by TDM index: lanes and their pin (0: no pin). */
struct tdm_dat_pins {
	// Matched against the TDM index by a search, so rows may be sparse and in any order.
	u32 index;
	u32 lanes;
	u32 pin[TDM_LANES_MAX];
};

// TDM 0 has a lane but pin 0, so playback on it programs no data pad. TDM 1 drives its lane 0 out
// of pin 2.
static const struct tdm_dat_pins data_out[] = {
	{ 0, 1, { 0 } },
	{ 1, 1, { 2 } },
	{ 2, 1, { 0 } },
};

static const struct tdm_dat_pins data_in[] = {
	{ 0, 1, { 8 } },
	{ 4, 3, { 0 } },
	{ 5, 1, { 8 } },
};

/* Capture FIFO source id (ddr_fifo's table) of each TDM input. */
static const char *const tdmin_fifo_src[] = {
	"tdmin_a", "tdmin_b",  "tdmin_c",
	"tdmin_d", "tdmin_lb", "tdmin_vad_toddr",
};

/* Playback FIFO destination value of each TDM output. */
static const u32 tdmout_fifo_dst[] = { 0, 1, 2, 6 };

// Bounds tdm_dev_status, and each access to that array is checked against it or loops up to it.
#define TDM_INDEX_MAX 6
// Set to 1 by a capture prepare and back to 0 by a capture shutdown; playback leaves it alone.
static int tdm_dev_status[TDM_INDEX_MAX];
// Global switch, copied into the board entry at open. A change while a stream runs has no effect
// on that stream until the TDM is opened again.
static int enable_drc;
// Rate of the latest hw_params call on any TDM, in either direction. It survives close and is
// cleared by tdm_reset_state.
static u32 lb_rate;

// Declared ahead because cvx_tdm_open stores the tables' addresses, while the tables need the
// handlers defined below.
static const struct cvx_dai_ops cvx_dai_tdm_ops;
static const struct cvx_platform_ops cvx_tdm_ops;

// Returns the shared entry itself, not a copy, so a write to drc is seen by both directions of
// that TDM. NULL for an index without a board entry.
struct tdm_board_config *get_board_config(u32 index)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(tdm_board_config); i++)
		if (tdm_board_config[i].index == index)
			return &tdm_board_config[i].cfg;
	return NULL;
}

// Returns NULL after logging two errors, so a caller probing for an index that may be absent will
// fill the log.
const struct tdmchipinfo *get_chipinfo_config(u32 index)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(tdmchipinfo); i++)
		if (tdmchipinfo[i].id == index)
			return &tdmchipinfo[i];
	aud_err("no chipinfo id matched!\n");
	aud_err("no regsource id matched!\n");
	return NULL;
}

// Packs per-lane flags into bits, lane 0 lowest: { 1, 1, 0, 1 } gives 0xB.
static u32 tdm_lane_mask(const u8 *lanes)
{
	u32 i, m = 0;

	for (i = 0; i < TDM_LANES_MAX; i++)
		if (lanes[i])
			m |= 1u << i;
	return m;
}

// Puts the variables of this file back to their initial values. No register is written and no FIFO
// is released.
void tdm_reset_state(void)
{
	u32 i;

	for (i = 0; i < TDM_INDEX_MAX; i++)
		tdm_dev_status[i] = 0;
	for (i = 0; i < ARRAY_SIZE(tdm_board_config); i++)
		tdm_board_config[i].cfg.drc = 0;
	enable_drc = 0;
	lb_rate = 0;
}

// An index out of range reads as idle (0) instead of reaching past the array.
int tdm_dev_get_status(u32 index)
{
	return index < TDM_INDEX_MAX ? READ_ONCE(tdm_dev_status[index]) : 0;
}

// Gives 0 until a first hw_params has stored a rate.
u32 loopback_get_rate(void)
{
	return READ_ONCE(lb_rate);
}

// Any nonzero argument is stored as 1; the next cvx_tdm_open picks it up.
void audio_switch_drc(int on)
{
	WRITE_ONCE(enable_drc, on ? 1 : 0);
}

int tdm_get_enable_drc(void)
{
	return READ_ONCE(enable_drc);
}

/* ---------------- open and close ---------------- */

int cvx_tdm_open(struct cvx_runtime *rt, u32 index)
{
	// May be NULL for an unknown index; that is rejected further down, together with a missing
	// chip entry.
	struct tdm_board_config *board = get_board_config(index);
	struct tdm_private *p;

	if (board)
		board->drc = tdm_get_enable_drc();
	p = aud_malloc(sizeof(*p));
	if (!p) {
		aud_err("%s, %d, malloc failed\n", __func__, __LINE__);
		return -ENOMEM;
	}
	osal_memset(p, 0, sizeof(*p));
	// The private data and both tables are installed before the checks that can fail, so a failed
	// open can still be unwound through them. The handlers therefore have to cope with a NULL
	// chipinfo or fifo. Note that p stays attached to rt on failure and is not freed here.
	rt->priv = p;
	rt->dai_ops = &cvx_dai_tdm_ops;
	rt->pf_ops = &cvx_tdm_ops;
	p->index = index;
	p->chipinfo = get_chipinfo_config(index);
	if (!p->chipinfo || !board)
		return -EINVAL;
	p->lane_cnt = TDM_LANES_MAX;
	p->clk_index = board->clk_index;
	p->acodec = board->acodec;
	// Claims a FIFO for this stream and direction. tdm_hw_free gives it back.
	p->fifo = register_fifo_ddr(rt, (int)rt->direction, index);
	if (!p->fifo)
		return -EBUSY;
	if (rt->direction == AUD_PLAYBACK && board->drc)
		effect_init(index);
	return 0;
}

// Clears the compressor flag alone; the FIFO is released by tdm_hw_free and the lane registers by
// the shutdown handler.
void cvx_tdm_close(struct cvx_runtime *rt, u32 index)
{
	struct tdm_board_config *board = get_board_config(index);

	(void)rt;
	if (board)
		board->drc = 0;
}

/* ---------------- pads ---------------- */

static void cvx_tdm_set_dat_pad_out(u32 index, u32 lanes,
				    const struct tdmchipinfo *chip)
{
	// The output selectors are indexed by pin: one byte per pin, four pins per register, holding
	// index * 8 + lane. For TDM 1, lane 0, pin 2, the value 8 goes into bits 16 to 23 of the first
	// register.
	const struct tdm_dat_pins *d = NULL;
	u32 i, pin, reg;

	for (i = 0; i < ARRAY_SIZE(data_out); i++)
		if (data_out[i].index == index)
			d = &data_out[i];
	if (!d) {
		aud_err("no data pin config id matched!\n");
		return;
	}
	if (d->lanes > chip->lane_cnt) {
		aud_err("err:lane cnt:%d > lane max: %d\n", d->lanes,
			chip->lane_cnt);
		return;
	}
	(void)lanes;
	for (i = 0; i < d->lanes; i++) {
		pin = d->pin[i];
		if (!pin)
			continue;
		reg = TDM_DAT_OUT_SEL + (pin & ~3u);
		aud_update_bits(reg, 0xFFu << (8 * (pin % 4)),
				(index * 8 + i) << (8 * (pin % 4)));
	}
}

// Returns the input pad register to program, or 0 to tell the caller to skip the lane. For TDM 4
// the board's source name decides: ids 0 to 3 stand for an input TDM whose register is borrowed,
// and an id such as 12 (tdmout_a) has no input pins, hence 0.
static u32 tdm_dat_in_pad_reg(u32 index, const struct tdmchipinfo *chip,
			      const struct tdm_board_config *board)
{
	int src;

	if (index != 4)
		return chip->regs->dat_in_pad;
	/* The loopback input's pins are those of the TDM it listens to. */
	src = get_tdmin_src(chip->srcs, board->src_name);
	if (src < 0 || src > 3)
		return 0;
	return get_chipinfo_config((u32)src)
		       ? get_chipinfo_config((u32)src)->regs->dat_in_pad
		       : 0;
}

// The reverse of the output side: selectors are indexed by lane and hold the pin number. For TDM
// 0, lane 0 gets pin 8, so byte 0 of its register becomes 8 and bit 8 of TDM_DAT_IN_EN is set.
static void cvx_tdm_set_dat_pad_in(u32 index, const struct tdmchipinfo *chip,
				   const struct tdm_board_config *board)
{
	const struct tdm_dat_pins *d = NULL;
	u32 i, pin, reg;

	for (i = 0; i < ARRAY_SIZE(data_in); i++)
		if (data_in[i].index == index)
			d = &data_in[i];
	if (!d) {
		aud_err("no data pin config id matched!\n");
		return;
	}
	if (d->lanes > chip->lane_cnt) {
		aud_err("err:lane cnt:%d > lane max: %d\n", d->lanes,
			chip->lane_cnt);
		return;
	}
	for (i = 0; i < d->lanes; i++) {
		pin = d->pin[i];
		if (!pin)
			continue;
		reg = tdm_dat_in_pad_reg(index, chip, board);
		if (!reg)
			continue;
		// Four lanes fit in one register; lanes from 4 up continue in the next one.
		reg += i >= 4 ? 4 : 0;
		aud_update_bits(reg, 0xFFu << (8 * (i % 4)),
				pin << (8 * (i % 4)));
		aud_update_bits(TDM_DAT_IN_EN, 1u << pin, 1u << pin);
	}
}

static void cvx_tdm_set_clk_pad(const struct tdm_board_config *board)
{
	int master = (board->fmt & TDM_FMT_MASTER_MASK) == TDM_FMT_SOC_MASTER;
	u32 reg, shift, nib;

	// The master clock is routed out only when the SoC is master. Pads 0 and 1 share the first
	// register and higher ones use the second; even pads use the field at bit 8, odd pads the one
	// at bit 24. Pad 2 thus selects at bits 8 to 10 of TDM_MCLK_PAD1 and sets bit 15.
	if (board->mclk_pad >= 0 && master) {
		reg = board->mclk_pad < 2 ? TDM_MCLK_PAD0 : TDM_MCLK_PAD1;
		shift = (board->mclk_pad & 1) ? 24 : 8;
		aud_update_bits(reg, 0x7u << shift | 1u << (shift + 7),
				(board->mclk_index & 0x7u) << shift |
					1u << (shift + 7));
	}
	// A negative pad means the TDM has no bit and frame clock pins, as for TDM 4.
	if (board->clk_pad < 0)
		return;
	// Each pad has a nibble: the clock index in the low three bits, and bit 3 set when the SoC is
	// not master. Bit and frame clock get the same nibble so that they stay a pair.
	nib = (board->clk_index & 0x7u) | (master ? 0 : 0x8u);
	shift = 4u * (u32)board->clk_pad;
	aud_update_bits(TDM_SCLK_PAD, 0xFu << shift, nib << shift);
	aud_update_bits(TDM_LRCLK_PAD, 0xFu << shift, nib << shift);
}

/* ---------------- clocks ---------------- */

static void pcm_setting_init(struct pcm_setting *s, u32 channels, u32 rate,
			     u32 bits)
{
	// Fills in only what the board left zero, so board values win over stream values. DSP modes
	// use one slot per channel and a factor of 2; the others use two slots and a factor of 4.
	// Stereo I2S at 48000 with 32-bit slots gives 64 bit clocks per frame, bclk 3072000 and sysclk
	// 12288000. slots and slot_width must be settled before the products are taken.
	u32 factor;

	if (s->pcm_mode == TDM_FMT_DSP_A || s->pcm_mode == TDM_FMT_DSP_B) {
		if (!s->tx_mask)
			s->tx_mask = aud_calc_chmsk_by_chnum(channels);
		if (!s->rx_mask)
			s->rx_mask = aud_calc_chmsk_by_chnum(channels);
		if (!s->slots)
			s->slots = channels;
		factor = 2;
	} else {
		if (!s->tx_mask)
			s->tx_mask = channels == 1 ? 1 : 3;
		if (!s->rx_mask)
			s->rx_mask = channels == 1 ? 1 : 3;
		if (!s->slots)
			s->slots = 2;
		factor = 4;
	}
	s->lrclk = rate;
	if (!s->slot_width)
		s->slot_width = bits;
	s->sysclk_bclk_ratio = factor;
	s->bclk_lrclk_ratio = s->slots * s->slot_width;
	s->bclk = s->slots * s->slot_width * rate;
	s->sysclk = factor * s->bclk;
}

void dump_pcm_setting(const struct pcm_setting *s)
{
	aud_info("\tpcm_mode(%d)\n", s->pcm_mode);
	aud_info("\tsysclk(%d)\n", s->sysclk);
	aud_info("\tsysclk_bclk_ratio(%d)\n", s->sysclk_bclk_ratio);
	aud_info("\tbclk(%d)\n", s->bclk);
	aud_info("\tbclk_lrclk_ratio(%d)\n", s->bclk_lrclk_ratio);
	aud_info("\tlrclk(%d)\n", s->lrclk);
	aud_info("\ttx_mask(%#x)\n", s->tx_mask);
	aud_info("\trx_mask(%#x)\n", s->rx_mask);
	aud_info("\tslots(%d)\n", s->slots);
	aud_info("\tslot_width(%d)\n", s->slot_width);
	aud_info("\tlane_mask_in(%#x)\n", s->lane_mask_in);
	aud_info("\tlane_mask_out(%#x)\n", s->lane_mask_out);
	aud_info("\tlane_oe_mask_in(%#x)\n", s->lane_oe_mask_in);
	aud_info("\tlane_oe_mask_out(%#x)\n", s->lane_oe_mask_out);
	aud_info("\tlane_lb_mask_in(%#x)\n", s->lane_lb_mask_in);
}

// Programs the master clock divider from the board's source clock. Returns -EINVAL for a zero
// sysclk and -1 when the source clock is missing or has no frequency.
int cvx_dai_set_tdm_sysclk(u32 index, const struct tdm_board_config *board,
			   u32 sysclk)
{
	struct src_clk *clk;
	int id = board->src_clk_id;
	int out;

	// TDM 4 listening to outputs 13 to 15 needs no clock of its own. With output 12 it goes on and
	// programs the clock itself.
	if (index == 4) {
		out = get_tdmin_src(tdmin_srcs_v4, board->src_name);
		if (out < 12 || out > 15)
			aud_err("can't find the tdmlb tdm out index!\n");
		else if (out != 12)
			return 0; /* clocked by that output */
	}
	if (!sysclk)
		return -EINVAL;
	// A negative id asks for a choice by rate family. 12288000 is no multiple of 11025 and takes
	// clock 9; 11289600 is 11025 * 1024 but no multiple of 8000 and takes clock 10. A sysclk
	// divisible by both keeps the negative id and is rejected below.
	if (id < 0)
		id = sysclk % 11025 ? 9 : (sysclk % 8000 ? 10 : id);
	clk = id < 0 ? NULL : src_clk_get(id);
	if (!clk || !clk->freq) {
		aud_err("clk id is not support\n");
		return -1;
	}
	src_clk_set(clk);
	// An uneven division is reported but not refused; the divider below is then rounded down and
	// the real rate is off.
	if (clk->freq % sysclk)
		aud_err("please adjust your src clk, this is not suitable!!!\n");
	aud_info("src clk:%d\n", (int)clk->freq);
	aud_info("src_clk_sel:%d\n", (int)board->mclk_sel);
	// The low 16 bits hold the divisor minus one, so a source at four times sysclk stores 3.
	aud_update_bits(TDM_MCLK_CTRL(board->mclk_index), 0xCF00FFFFu,
			((clk->freq / sysclk - 1) & 0xFFFFu) |
				(board->mclk_sel & 0xFu) << 24 | 0x80000000u);
	return 0;
}

/* ---------------- lanes ---------------- */

static int cvx_tdm_set_lanes(int direction, u32 channels,
			     const struct tdmchipinfo *chip,
			     const struct pcm_setting *s)
{
	// Channels divided by slots, rounded up: 8 channels in 2 slots need 4 lanes, 3 channels need
	// 2. channels must not be zero, or the subtraction wraps, and slots must already be set;
	// hw_params ensures both.
	u32 needed = (channels - 1) / s->slots + 1;
	u32 lane, mask, swap0 = 0, swap1 = 0, pair = 0, walked = 0;
	u32 base;

	if (needed > chip->lane_cnt) {
		aud_err("set lane error! asoc channels:%d, slots:%d, lane_cnt:%d\n",
			channels, s->slots, chip->lane_cnt);
		return -EINVAL;
	}
	if (direction == AUD_CAPTURE) {
		base = chip->regs->tdmin;
		for (lane = 0; lane < chip->lane_cnt; lane++)
			if (lane < needed)
				aud_write(base + TDMIN_MASK0 + 4 * lane,
					  s->rx_mask);
		// Capture prefers the oe mask over the plain lane mask; playback below has the opposite
		// preference.
		mask = s->lane_oe_mask_in ? s->lane_oe_mask_in
					  : s->lane_mask_in;
		// Packs the enabled lanes next to each other, one byte per lane with channel numbers 2 *
		// lane and 2 * lane + 1 in its nibbles. Mask 0x5 (lanes 0 and 2) gives 0x5410, and four
		// enabled lanes give 0x76543210. pair counts lanes already placed, not lane numbers.
		for (lane = 0; lane < chip->lane_cnt; lane++) {
			if (!(mask & (1u << lane)))
				continue;
			aud_info("tdmin set lane %d\n", lane);
			if (pair < 4)
				swap0 |= (2 * lane) << (8 * pair) |
					 (2 * lane + 1) << (8 * pair + 4);
			else
				swap1 |= (2 * lane) << (8 * (pair - 4)) |
					 (2 * lane + 1) << (8 * (pair - 4) + 4);
			pair++;
		}
		aud_write(base + TDMIN_SWAP0, swap0);
		aud_write(base + TDMIN_SWAP1, swap1);
		return 0;
	}
	base = chip->regs->tdmout;
	mask = s->lane_mask_out ? s->lane_mask_out : s->lane_oe_mask_out;
	// The slot mask goes to the first needed lanes among the enabled ones, while walked counts all
	// enabled lanes to decide whether the second swap register is used.
	for (lane = 0; lane < chip->lane_cnt; lane++) {
		if (!(mask & (1u << lane)))
			continue;
		walked++;
		if (needed) {
			aud_write(base + TDMOUT_MASK0 + 4 * lane, s->tx_mask);
			needed--;
		}
	}
	aud_write(base + TDMOUT_SWAP0, 0x76543210u);
	aud_write(base + TDMOUT_SWAP1, walked > 4 ? 0xFEDCBA98u : 0);
	return 0;
}

/* ---------------- framing ---------------- */

static void cvx_tdm_set_format(int direction, const struct tdmchipinfo *chip,
			       const struct tdm_board_config *board, u32 index)
{
	u32 master = board->fmt & TDM_FMT_MASTER_MASK;
	u32 mode = board->fmt & TDM_FMT_MODE_MASK;
	u32 inv = board->fmt & TDM_FMT_INV_MASK;
	int soc = master == TDM_FMT_SOC_MASTER;
	int capture = direction == AUD_CAPTURE;
	u32 c, pad = 0, binv, finv = 0, out_skew = 0, in_skew = 0;
	int have_c = 1;

	// Picks the clock source number: index + 6 when the codec is master, the board's clock index
	// when the SoC is. For any other master setting the clock selectors are left as they are.
	if (master == TDM_FMT_CODEC_MASTER)
		c = index + 6;
	else if (soc)
		c = board->clk_index;
	else
		have_c = 0, c = 0;
	if (have_c)
		aud_update_bits(chip->regs->clk_tdmin, 0x0FF00000u,
				(c & 0xFu) << 20 | (c & 0xFu) << 24);
	// Bit clock inversion starts as 1 for capture and 0 for playback, and swaps for I2S when the
	// SoC is not master.
	binv = capture ? 1 : 0;
	if (mode == TDM_FMT_I2S && !soc)
		binv = capture ? 0 : 1;
	switch (mode) {
	case TDM_FMT_I2S:
		pad = soc ? 0x23 : 0x22;
		finv = 1;
		out_skew = 1;
		in_skew = 3;
		break;
	case TDM_FMT_DSP_A:
		out_skew = 1;
		in_skew = 3;
		break;
	case TDM_FMT_LEFT_J:
	case TDM_FMT_DSP_B:
		out_skew = 2;
		in_skew = 2;
		break;
	default:
		break;
	}
	// Inversion is applied on top of the mode's defaults. With I2S and the SoC as master, 0x200
	// turns finv from 1 to 0 and pad from 0x23 to 0x21. The bit clock flips binv only when the SoC
	// is not master; otherwise the pad value carries it.
	switch (inv) {
	case 0x200:
		finv ^= 1;
		pad ^= 0x2;
		break;
	case 0x300:
		pad ^= 0x1;
		if (!soc)
			binv ^= 1;
		break;
	case 0x400:
		pad ^= 0x3;
		finv = 1;
		if (!soc)
			binv ^= 1;
		break;
	default:
		break;
	}
	aud_info("pad clk ctl value:%x\n", pad);
	aud_info("sclk_ph0 (pad) clk ctl set:%x\n", pad);
	aud_info(
		"master_mode(%d), binv(%d), finv(%d) out_skew(%d), in_skew(%d)\n",
		soc, binv, finv, out_skew, in_skew);
	aud_info("id =%d\n", index);
	// The pad phases matter only for a clock generated here, so a slave leaves the register alone.
	if (soc)
		aud_update_bits(TDM_SCLK_CTRL1(board->clk_index), 0x3Fu, pad);
	if (!capture) {
		// Bit 28 is outside the mask and keeps its value.
		if (chip->regs->clk_tdmout && have_c)
			aud_update_bits(chip->regs->clk_tdmout, 0xEFF00000u,
					(c & 0xFu) << 20 | (c & 0xFu) << 24 |
						binv << 29 | 0xC0000000u);
		if (chip->regs->tdmout) {
			aud_update_bits(chip->regs->tdmout + TDMOUT_CTRL1,
					1u << 28, finv << 28);
			aud_update_bits(chip->regs->tdmout + TDMOUT_CTRL0,
					0x1Fu << 15, out_skew << 15);
		}
		return;
	}
	aud_update_bits(chip->regs->clk_tdmin, 0xE0000000u,
			0xC0000000u | binv << 29);
	aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 0x0C070000u,
			in_skew << 16 | 0x0C000000u);
	// As master the input frame inversion bit is cleared whatever finv says. hw_params may
	// override this bit and the skew afterwards.
	aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 25,
			(soc ? 0 : finv) << 25);
	if (mode == TDM_FMT_I2S)
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 30,
				1u << 30);
}

/* ---------------- hw_params ---------------- */

int cvx_dai_tdm_hw_params(u32 index, int direction, u32 channels, u32 rate,
			  u32 bits)
{
	struct tdm_board_config *board = get_board_config(index);
	const struct tdmchipinfo *chip = get_chipinfo_config(index);
	struct pcm_setting s;
	u32 ratio, r, h;
	int src, ret;

	// Zero channels or rate must stop here: the lane count subtracts one from channels, and the
	// clock set-up divides by a value derived from the rate.
	if (!board || !chip || !channels || !rate)
		return -EINVAL;
	if (direction == AUD_PLAYBACK && !chip->regs->tdmout)
		return -EINVAL;
	osal_memset(&s, 0, sizeof(s));
	s.slot_width = board->slot_width;
	if (board->slots)
		s.slots = board->slots;
	if (direction == AUD_PLAYBACK) {
		s.lane_mask_out = tdm_lane_mask(board->lane_mask_out);
		s.tx_mask = board->tx_mask;
		s.lane_oe_mask_out = board->lane_oe_mask_out;
	} else {
		s.lane_mask_in = tdm_lane_mask(board->lane_mask_in);
		s.rx_mask = board->rx_mask;
		s.lane_oe_mask_in = board->lane_oe_mask_in;
	}
	s.pcm_mode = board->fmt & TDM_FMT_MODE_MASK;

	if (direction == AUD_PLAYBACK && index == 3) {
		aud_update_bits(AUD_SW_RESET1, 1u << 12, 1u << 12);
		aud_update_bits(AUD_SW_RESET1, 1u << 12, 0);
		aud_write(0xFE330F44u, 0);
	}
	if (direction == AUD_PLAYBACK)
		cvx_tdm_set_dat_pad_out(index, chip->lane_cnt, chip);
	else
		cvx_tdm_set_dat_pad_in(index, chip, board);
	cvx_tdm_set_clk_pad(board);

	pcm_setting_init(&s, channels, rate, bits);

	src = get_tdmin_src(chip->srcs, board->src_name);
	aud_info("tdm index:%d,select src:%d\n", index, src);
	// Width and slot count are stored minus one. For TDM 0 with 32-bit slots, 2 slots and source
	// 7, the fields make 0x0070011F. An unknown source name falls back to source 0. The playback
	// register has its slot field at bit 5 instead of 8.
	if (direction == AUD_CAPTURE)
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 0x00F01F1Fu,
				(s.slot_width - 1) | (s.slots - 1) << 8 |
					(u32)(src < 0 ? 0 : src) << 20);
	else
		aud_update_bits(chip->regs->tdmout + TDMOUT_CTRL0, 0x3FFu,
				(s.slot_width - 1) | (s.slots - 1) << 5);

	dump_pcm_setting(&s);
	cvx_dai_set_tdm_sysclk(index, board, s.sysclk);

	ratio = s.sysclk_bclk_ratio;
	aud_info("cvx_dai_set_clkdiv, clksel(%d), ratio(%d)\n",
		 board->mclk_index, ratio);
	// The divider is stored minus one as well: a ratio of 4 writes 3.
	aud_update_bits(TDM_SCLK_CTRL0(board->mclk_index), 0xFFF00000u,
			((ratio - 1) & 0x3FFu) << 20 | 0xC0000000u);

	// For 64 bit clocks per frame r is 63. I2S and left-justified framing get h = 31, half a
	// frame; DSP modes get 0.
	r = s.bclk_lrclk_ratio - 1;
	if (s.pcm_mode == TDM_FMT_I2S || s.pcm_mode == TDM_FMT_LEFT_J) {
		aud_info("cvx_dai_set_bclk_ratio, select I2S mode\n");
		h = r / 2;
	} else {
		aud_info("cvx_dai_set_bclk_ratio, select TDM mode\n");
		h = 0;
	}
	aud_update_bits(TDM_SCLK_CTRL0(board->clk_index), 0xC00FFFFFu,
			(r & 0x3FFu) | (h & 0x3FFu) << 10 | 0xC0000000u);

	// Needs the slots and masks from pcm_setting_init. A refusal here leaves the pads and clocks
	// already programmed.
	ret = cvx_tdm_set_lanes(direction, channels, chip, &s);
	if (ret < 0)
		return ret;

	cvx_tdm_set_format(direction, chip, board, index);

	// Has to follow cvx_tdm_set_format, which writes the same skew and inversion bits. With the
	// codec the skew becomes 4 and bit 25 is cleared; TDM 4 has bit 25 set even though the SoC may
	// be master.
	if (board->acodec && chip->regs->tdmin) {
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL,
				0x7u << 16 | 1u << 25, 4u << 16);
	} else if (index == 4) {
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 25,
				1u << 25);
	}
	if (board->acodec)
		cvx_acodec_enable(index, board->mclk_index, direction);
	return 0;
}

static int cvx_tdm_set_hw_param(struct cvx_runtime *rt,
				const struct cvx_hw_params *params)
{
	struct tdm_private *p = rt->priv;

	// Stored before the parameters are checked, so a rate that is then refused is also remembered.
	WRITE_ONCE(lb_rate, params->rate);
	return cvx_dai_tdm_hw_params(p->index, (int)rt->direction,
				     params->channels, params->rate,
				     params->sample_bits);
}

/* ---------------- prepare ---------------- */

static int cvx_tdm_prepare(struct cvx_runtime *rt)
{
	// Sets up the buffer periods of the FIFO; its sample format is the job of cvx_dai_tdm_prepare.
	// fifo is NULL after tdm_hw_free, which makes this fail instead of using a released FIFO.
	struct tdm_private *p = rt->priv;

	if (!p || !p->fifo)
		return -EINVAL;
	if (rt->direction == AUD_CAPTURE)
		return cvx_toddr_setup_period(p->fifo, rt);
	return cvx_frddr_setup_period(p->fifo, rt);
}

// Connects the FIFO to the TDM and gives both the sample format. Playback writes to tdmout
// unchecked and relies on hw_params having refused a TDM without one.
static int cvx_dai_tdm_prepare(struct cvx_runtime *rt)
{
	struct tdm_private *p = rt->priv;
	const struct tdmchipinfo *chip = p ? p->chipinfo : NULL;
	u32 bits = rt->params.sample_bits;
	u32 type, idx;

	if (!chip || !p->fifo)
		return -EINVAL;
	if (rt->direction == AUD_CAPTURE) {
		struct toddr *to = p->fifo;
		struct toddr_fmt fmt;

		if (p->index < TDM_INDEX_MAX)
			WRITE_ONCE(tdm_dev_status[p->index], 1);
		type = bits == 24 && rt->params.format != 5 ? 4 : 0;
		// Takes precedence over the source chosen from the board entry in hw_params.
		if (chip->acodec_capable && p->acodec)
			aud_update_bits(
				chip->regs->tdmin + TDMIN_CTRL, 0xFu << 20,
				(u32)get_tdmin_src(chip->srcs, "acodec_adc")
					<< 20);
		if (p->index < ARRAY_SIZE(tdmin_fifo_src))
			cvx_toddr_select_src(
				to,
				toddr_src_by_name(tdmin_fifo_src[p->index]));
		// Samples sit at the top of a 32-bit word, so msb is fixed and lsb moves: 16 for 16-bit
		// samples, 8 for 24-bit ones.
		fmt.type = type;
		fmt.msb = 31;
		fmt.lsb = 32 - bits;
		fmt.endian = 0;
		fmt.bit_depth = bits;
		fmt.ch_num = rt->channels;
		fmt.rate = rt->rate;
		cvx_toddr_set_format(to, &fmt);
		aud_info_dir(AUD_CAPTURE, "%s, %d\n", __func__, __LINE__);
		return 0;
	}
	aud_info_dir(AUD_PLAYBACK, "tdm prepare----playback\n");
	// The id is written to the TDM as its data source, so it must be one of 0 to 3.
	idx = cvx_frddr_get_fifo_id(p->fifo);
	if (idx > 3)
		return -EINVAL;
	type = tdmout_get_frddr_type(bits);
	aud_update_bits(chip->regs->tdmout + TDMOUT_CTRL1, 0x07001F70u,
			idx << 24 | (bits - 1) << 8 | type << 4);
	cvx_frddr_set_format(p->fifo, rt->channels, rt->rate, bits - 1, type);
	if (p->index < ARRAY_SIZE(tdmout_fifo_dst))
		cvx_frddr_select_dst(p->fifo, tdmout_fifo_dst[p->index]);
	return 0;
}

/* ---------------- start, stop, mute ---------------- */

void cvx_tdm_enable(int direction, u32 index, int on)
{
	const struct tdmchipinfo *chip = get_chipinfo_config(index);

	if (!chip)
		return;
	if (direction == AUD_PLAYBACK) {
		if (chip->regs->tdmout)
			aud_update_bits(chip->regs->tdmout + TDMOUT_CTRL0,
					1u << 31, on ? 1u << 31 : 0);
		return;
	}
	// The loopback may still be reading this input, so a capture stop leaves it running while the
	// loopback is active.
	if (!on && lb_dev_get_status())
		return;
	aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 31 | 1u << 26,
			(on ? 1u << 31 : 0) | 1u << 26);
}

// Dereferences p, chipinfo and fifo without checks; cvx_dai_tdm_trigger tests them first.
int cvx_tdm_hw_enable(struct cvx_runtime *rt, int on)
{
	struct tdm_private *p = rt->priv;
	const struct tdm_regsource *r = p->chipinfo->regs;
	u32 ctrl = rt->direction == AUD_CAPTURE ? r->tdmin + TDMIN_CTRL
						: r->tdmout + TDMOUT_CTRL0;

	aud_info("%s(), enable :%d\n", __func__, on);
	if (on) {
		// Both bits are cleared, then raised one at a time, 29 before 28, ahead of enabling the
		// TDM. Keep these as separate writes.
		aud_update_bits(ctrl, 3u << 28, 0);
		aud_update_bits(ctrl, 1u << 29, 1u << 29);
		aud_update_bits(ctrl, 1u << 28, 1u << 28);
		if (rt->direction == AUD_CAPTURE) {
			// The FIFO is ready before the input delivers, so the first samples have somewhere to
			// go. Playback goes the other way: effect, TDM output, then FIFO.
			cvx_toddr_enable(p->fifo, 1);
			cvx_tdm_enable(AUD_CAPTURE, p->index, 1);
		} else {
			struct tdm_board_config *b = get_board_config(p->index);

			if (b && b->drc)
				cvx_aed_top_enable(p->fifo, 1);
			cvx_tdm_enable(AUD_PLAYBACK, p->index, 1);
			cvx_frddr_enable(p->fifo, 1);
		}
		return 0;
	}
	if (rt->direction == AUD_CAPTURE) {
		// Stopping takes the TDM down before its FIFO in both directions.
		cvx_tdm_enable(AUD_CAPTURE, p->index, 0);
		cvx_toddr_enable(p->fifo, 0);
	} else {
		cvx_tdm_enable(AUD_PLAYBACK, p->index, 0);
		cvx_frddr_enable(p->fifo, 0);
	}
	return 0;
}

static int cvx_dai_tdm_trigger(struct cvx_runtime *rt, int cmd)
{
	struct tdm_private *p = rt->priv;

	/* An open that failed half-way is stopped on its way out. */
	if (!p || !p->chipinfo || !p->fifo)
		return 0;
	// Commands 0, 3 and 5 stop, and 1, 4 and 6 start. Any other command is accepted without
	// effect.
	switch (cmd) {
	case 0:
	case 3:
	case 5:
		aud_info_dir(rt->direction, "stop===\n");
		return cvx_tdm_hw_enable(rt, 0);
	case 1:
	case 4:
	case 6:
		aud_info_dir(rt->direction, "start===\n");
		return cvx_tdm_hw_enable(rt, 1);
	default:
		return 0;
	}
}

// Writes all ones (mute) or zero to the mute register of each lane the chip has, whether or not
// the stream uses it. Playback on a TDM without an output block gives -EINVAL.
int cvx_tdm_mute_stream(int direction, u32 index, int mute)
{
	const struct tdmchipinfo *chip = get_chipinfo_config(index);
	u32 lane, base, val = mute ? 0xFFFFFFFFu : 0;

	if (!chip)
		return -EINVAL;
	if (direction == AUD_CAPTURE)
		base = chip->regs->tdmin + TDMIN_MUTE0;
	else if (chip->regs->tdmout)
		base = chip->regs->tdmout + TDMOUT_MUTE0;
	else
		return -EINVAL;
	for (lane = 0; lane < chip->lane_cnt; lane++)
		aud_write(base + 4 * lane, val);
	return 0;
}

// Goes by the stream argument for the direction, not by rt->direction.
static int tdm_mute_stream(struct cvx_runtime *rt, int mute, int stream)
{
	struct tdm_private *p = rt->priv;

	if (!p || !p->chipinfo)
		return -EINVAL;
	return cvx_tdm_mute_stream(stream, p->index, mute);
}

static int cvx_dai_tdm_shutdown(struct cvx_runtime *rt)
{
	struct tdm_private *p = rt->priv;
	const struct tdm_regsource *r;
	u32 lane;

	if (!p || !p->chipinfo)
		return 0;
	r = p->chipinfo->regs;
	// Cleared ahead of the loopback test, so the TDM reads as idle even when its registers are
	// kept.
	if (rt->direction == AUD_CAPTURE && p->index < TDM_INDEX_MAX)
		WRITE_ONCE(tdm_dev_status[p->index], 0);
	// An active loopback keeps the lane masks and swaps, for playback as well as capture, since
	// clearing them would cut off what it records.
	if (lb_dev_get_status())
		return 0;
	for (lane = 0; lane < p->chipinfo->lane_cnt; lane++) {
		if (rt->direction == AUD_CAPTURE)
			aud_write(r->tdmin + TDMIN_MASK0 + 4 * lane, 0);
		else
			aud_write(r->tdmout + TDMOUT_MASK0 + 4 * lane, 0);
	}
	if (rt->direction == AUD_CAPTURE) {
		aud_write(r->tdmin + TDMIN_SWAP0, 0);
		aud_write(r->tdmin + TDMIN_SWAP1, 0);
	} else {
		aud_write(r->tdmout + TDMOUT_SWAP0, 0);
		aud_write(r->tdmout + TDMOUT_SWAP1, 0);
	}
	return 0;
}

/* Only what open registered is released: a failed open leaves FIFO a of
 * another stream alone. */
static int tdm_hw_free(struct cvx_runtime *rt)
{
	struct tdm_private *p = rt->priv;

	if (!p || !p->fifo)
		return 0;
	unregister_ddr_fifo(rt);
	// Makes a second call harmless and lets trigger and prepare see that the FIFO is gone.
	p->fifo = NULL;
	return 0;
}

// startup is empty because cvx_tdm_open has already done that work.
static const struct cvx_dai_ops cvx_dai_tdm_ops = {
	.startup = NULL,
	.shutdown = cvx_dai_tdm_shutdown,
	.hw_params = cvx_tdm_set_hw_param,
	.hw_free = tdm_hw_free,
	.prepare = cvx_dai_tdm_prepare,
	.trigger = cvx_dai_tdm_trigger,
	.mute = tdm_mute_stream,
};

static const struct cvx_platform_ops cvx_tdm_ops = {
	.prepare = cvx_tdm_prepare,
};
