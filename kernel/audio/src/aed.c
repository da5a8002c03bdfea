// SPDX-License-Identifier: GPL-2.0
/*
 * The effect block (equaliser and compressors) between a playback FIFO and
 * its TDM output: set up at a playback open with the compressor switch on,
 * switched with the stream.
 */
#include "aed.h"
#include "aud_acodec.h"
#include "aud_clk.h"
#include "aud_reg.h"
#include "aud_tables.h"
#include "ddr_fifo.h"

// Programs the effect block's registers and switches the block with a playback stream. effect_init
// sets the clock, pulses a reset bit, loads the coefficient tables and records which TDM output
// the block serves. cvx_aed_top_enable then acts only for a FIFO whose dest is that output, so
// before a successful effect_init it changes nothing. s_effect holds the chip description that
// selects RAM banks and register layouts, attach_aed holds the attachment, and the functions here
// take no lock around either.
#define AED_BASE 0xFE332000u
#define AED_COEF_ADDR (AED_BASE + 0x000u)
#define AED_COEF_DATA (AED_BASE + 0x004u)
#define AED_COEF2_ADDR (AED_BASE + 0x244u)
#define AED_COEF2_DATA (AED_BASE + 0x248u)
#define AED_EQ_EN (AED_BASE + 0x008u)
#define AED_REG0C (AED_BASE + 0x00Cu)
#define AED_REG10 (AED_BASE + 0x010u)
#define AED_DRC_CTRL (AED_BASE + 0x01Cu)
#define AED_MDRC_CTRL (AED_BASE + 0x0CCu)
#define AED_MDRC_COEF (AED_BASE + 0x0D0u)
#define AED_LATCH (AED_BASE + 0x148u)
#define AED_TOP_CTRL (AED_BASE + 0x20Cu)
#define AED_LAYOUT (AED_BASE + 0x210u)
#define AED_REQ_SEL (AED_BASE + 0x214u)
#define AED_CLK_CTRL 0xFE3300C0u
// Control registers lie 64 bytes apart: m = 1 gives 0xFE330544, m = 3 gives 0xFE3305C4.
#define AED_TDMOUT_CTRL1(m) (0xFE330504u + 64u * (m))

struct effect_board {
	u32 lane_mask;
	u32 channel_mask;
	int src_clk;
	u32 clk_sel;
};

static const struct effect_board effect_board_config = { 1, 3, 10, 4 };
// Version 3 loads both coefficient RAMs and takes the bit 29 pulse at enable; attach_fifo 0 makes
// effect_init leave the FIFO's aed_attached alone.
static const struct effect_chipinfo effect_chipinfo = { 3, 0 };

static struct {
	const struct effect_chipinfo *chipinfo;
	u32 lane_mask;
	u32 channel_mask;
	u32 tdm_index;
} s_effect;

static struct {
	int attached;
	u32 tdm_index;
} attach_aed;

void aed_reset_state(void)
{
	osal_memset(&s_effect, 0, sizeof(s_effect));
	osal_memset(&attach_aed, 0, sizeof(attach_aed));
}

void cvx_tdmout_select_aed(u32 module, int on)
{
	aud_update_bits(AED_TDMOUT_CTRL1(module), 1u << 31, on ? 1u << 31 : 0);
}

// Either pointer may be NULL. A register value of 0x1720 yields bits 0x17 (23) and type 2.
void cvx_tdmout_get_aed_info(u32 tdm, u32 *bits, u32 *type)
{
	u32 v = aud_read(AED_TDMOUT_CTRL1(tdm));

	if (bits)
		*bits = (v >> 8) & 0x1Fu;
	if (type)
		*type = (v >> 4) & 0x7u;
}

// Each request owns one nibble: its top bit is set and the module goes below it, so req 1 with
// module 1 writes 0x90. The nibble is the same for on and off; only bit 31 of the module's own
// register follows on.
void aed_set_ctrl(int on, int req, u32 module)
{
	switch (req) {
	case 0:
		aud_update_bits(AED_REQ_SEL, 0xFu, (module | 8u) & 0xFu);
		break;
	case 1:
		aud_update_bits(AED_REQ_SEL, 0xF0u,
				(module << 4 | 0x80u) & 0xF0u);
		break;
	case 2:
		aud_update_bits(AED_REQ_SEL, 0xF00u,
				(module << 8 | 0x800u) & 0xF00u);
		break;
	default:
		aud_err("unknown AED req_sel:%d, module:%d\n", req, module);
		return;
	}
	// Module 6 is the TDM control register with index 3. Other numbers above 2 use a 512-byte
	// stride, so module 3 lands on 0xFE330490.
	if (module <= 2)
		cvx_tdmout_select_aed(module, on);
	else if (module == 6)
		cvx_tdmout_select_aed(3, on);
	else
		aud_update_bits(0xFE32FE90u + 512u * module, 1u << 31,
				on ? 1u << 31 : 0);
}

static void aed_ram_write(u32 addr_reg, u32 data_reg, u32 start, u32 count,
			  const u32 *words)
{
	u32 i;

	for (i = 0; i < count; i++) {
		// The word index becomes a byte address and the two free low bits carry the command, 3 for
		// a write and 1 for a read. Word 5 is written through 0x17. The address must go out before
		// each data access.
		aud_write(addr_reg, 4u * (start + i) | 3u);
		aud_write(data_reg, words[i]);
	}
}

void aed_set_ram_coeff(u32 start, u32 count, const u32 *words)
{
	aed_ram_write(AED_COEF_ADDR, AED_COEF_DATA, start, count, words);
}

void aed_get_ram_coeff(u32 start, u32 count, u32 *out)
{
	u32 i;

	for (i = 0; i < count; i++) {
		aud_write(AED_COEF_ADDR, 4u * (start + i) | 1u);
		out[i] = aud_read(AED_COEF_DATA);
	}
}

// Reads the version from s_effect, so effect_init has to set chipinfo before the first load;
// without it the second RAM is skipped.
static void aed_load_ram(u32 start, u32 count, const u32 *words)
{
	aed_set_ram_coeff(start, count, words);
	if (s_effect.chipinfo && s_effect.chipinfo->version >= 3)
		aed_ram_write(AED_COEF2_ADDR, AED_COEF2_DATA, start, count,
			      words);
}

// Takes the table of all three bands, not one band's slice: band 2 uses words 20 to 29. Higher
// bands are ignored.
void aed_set_multiband_drc_coeff(u32 band, const u32 *table)
{
	u32 k;

	if (band > 2)
		return;
	for (k = 0; k < 10; k++)
		aud_write(AED_MDRC_COEF + 40u * band + 4u * k,
			  table[10 * band + k]);
}

void aed_get_multiband_drc_coeff(u32 band, u32 *out)
{
	u32 k;

	if (band > 2)
		return;
	for (k = 0; k < 10; k++)
		out[10 * band + k] =
			aud_read(AED_MDRC_COEF + 40u * band + 4u * k);
}

// Set 2 has three registers. The zeros only pad its row, and writing them would hit offset 0, the
// coefficient address register.
static const u32 fullband_regs[3][6] = {
	{ 0x068, 0x06C, 0x098, 0x09C, 0x028, 0x03C },
	{ 0x070, 0x074, 0x0A0, 0x0A4, 0x02C, 0x044 },
	{ 0x020, 0x024, 0x0C8, 0, 0, 0 },
};

// Unlike the multiband setter, words points at this set's own values; effect_init passes word 12
// onwards for set 2.
void aed_set_fullband_drc_coeff(u32 set, const u32 *words)
{
	u32 k, n = set == 2 ? 3 : 6;

	if (set > 2)
		return;
	for (k = 0; k < n; k++)
		aud_write(AED_BASE + fullband_regs[set][k], words[k]);
	// Offset 0x02C is written by set 1, so the copy must follow the loop to pick up the new value.
	if (set >= 1)
		aud_write(AED_BASE + 0x054u, aud_read(AED_BASE + 0x02Cu));
	if (set == 2)
		aud_write(AED_BASE + 0x040u, 0x40000u);
}

// Needs room for 17 words: the three sets in order, then offsets 0x054 and 0x040.
void aed_get_fullband_drc_coeff(u32 *out)
{
	static const u32 regs[17] = { 0x068, 0x06C, 0x098, 0x09C, 0x028, 0x03C,
				      0x070, 0x074, 0x0A0, 0x0A4, 0x02C, 0x044,
				      0x020, 0x024, 0x0C8, 0x054, 0x040 };
	u32 i;

	for (i = 0; i < ARRAY_SIZE(regs); i++)
		out[i] = aud_read(AED_BASE + regs[i]);
}

void aed_eq_enable(u32 band, int on)
{
	if (band < 32)
		aud_update_bits(AED_EQ_EN, 1u << band, on ? 1u << band : 0);
}

void aed_set_fullband_drc_enable(int on)
{
	aud_update_bits(AED_DRC_CTRL, 1u, on ? 1u : 0);
}

void aed_set_multiband_drc_enable(int on)
{
	aud_update_bits(AED_MDRC_CTRL, 1u << 8, on ? 1u << 8 : 0);
}

static int eqdrc_clk_set(const struct effect_board *b)
{
	struct src_clk *clk = src_clk_get(b->src_clk);

	if (!clk || !clk->freq) {
		aud_err("clk id is not support\n");
		return -1;
	}
	src_clk_set(clk);
	aud_info("src_clk_sel:%d\n", b->clk_sel);
	// The divider is stored minus one: 1000000000 Hz gives 4, and with clk_sel 4 the fields read
	// 0x84000004.
	aud_update_bits(AED_CLK_CTRL, 0xC700FFFFu,
			((clk->freq / 200000000u - 1) & 0xFFFFu) |
				(b->clk_sel & 0x7u) << 24 | 0x80000000u);
	return 0;
}

// Zero gives 0, the same as a mask with only bit 0 set; 0x0C gives 3.
static u32 highest_bit(u32 v)
{
	u32 i, h = 0;

	for (i = 0; i < 32; i++)
		if (v & (1u << i))
			h = i;
	return h;
}

int effect_init(u32 tdm_index)
{
	const struct effect_board *b = &effect_board_config;
	u32 lane, c;

	s_effect.chipinfo = &effect_chipinfo;
	s_effect.lane_mask = b->lane_mask;
	s_effect.channel_mask = b->channel_mask;
	s_effect.tdm_index = tdm_index;
	aud_info("%s, %d\n", __func__, __LINE__);
	// A clock failure returns before any register of the block is written and before attach_aed
	// changes.
	if (eqdrc_clk_set(b) < 0)
		return -1;
	// The pulse precedes the register and RAM loads, so it cannot undo them.
	aud_update_bits(AUD_SW_RESET0, 1u << 18, 1u << 18);
	aud_update_bits(AUD_SW_RESET0, 1u << 18, 0);
	if (effect_chipinfo.version > 1) {
		lane = highest_bit(b->lane_mask & 0xFFu);
		c = aud_calc_chnum_by_chmsk(b->channel_mask) - 1;
		aud_update_bits(AED_LAYOUT, 0x00FF003Fu,
				c | 0x30u | lane << 17 | 1u << 20 | lane << 21);
		aud_update_bits(AED_REQ_SEL, 0xFFu << 12, (c & 0xFFu) << 12);
	}
	aud_write(AED_REG10, 0x18000000u);
	aud_write(AED_BASE + 0x18Cu, 0x40000u);
	aud_write(AED_BASE + 0x190u, 0);
	aud_write(AED_BASE + 0x194u, 0);
	aud_write(AED_BASE + 0x198u, 0x40000u);
	aud_write(AED_BASE + 0x19Cu, 0x7FFFFFu);
	aud_update_bits(AED_REG0C, 0x3FFu, 20u);
	// The start words leave 5 words for the first table and 200 for the second; a longer table
	// would be overwritten by the next load.
	aed_load_ram(0, ARRAY_SIZE(DC_CUT_COEFF), DC_CUT_COEFF);
	aed_load_ram(5, ARRAY_SIZE(EQ_COEFF), EQ_COEFF);
	aed_load_ram(205, ARRAY_SIZE(CROSSOVER_COEFF), CROSSOVER_COEFF);
	aud_update_bits(AED_MDRC_CTRL, 0x1003Fu, 0x3Fu);
	for (c = 0; c < 3; c++)
		aed_set_multiband_drc_coeff(c, multiband_drc_coeff);
	for (c = 0; c < 3; c++)
		aed_set_fullband_drc_coeff(c, &fullband_drc_coeff[6 * c]);
	aud_update_bits(AED_DRC_CTRL, 0x7u << 3, 2u << 3);
	attach_aed.attached = 1;
	attach_aed.tdm_index = tdm_index;
	if (effect_chipinfo.attach_fifo) {
		struct frddr *fr = fetch_frddr_by_src(0);

		if (fr)
			fr->aed_attached = 1;
	}
	aed_set_fullband_drc_enable(1);
	return 0;
}

static void aed_latch(void)
{
	aud_write(AED_LATCH, 1);
	aud_write(AED_LATCH, 1);
}

static void cvx_aed_enable(int on)
{
	const struct effect_chipinfo *ci = s_effect.chipinfo;
	struct frddr *fr = fetch_frddr_by_src(attach_aed.tdm_index);
	u32 idx;

	if (!ci || ci->version <= 0 || !fr)
		return;
	idx = cvx_frddr_get_fifo_id(fr);
	// Start runs from the FIFO towards the enable bits, which come last, once source and format
	// are latched. Stop goes the other way and lets go of the FIFO at the end.
	if (on) {
		aud_update_bits(fr->reg_base + DDR_CTRL2, 1u << 3, 1u << 3);
		aed_set_ctrl(1, 0, attach_aed.tdm_index);
		if (ci->version == 1) {
			aud_update_bits(
				AED_TOP_CTRL, 0x3FF0u,
				(idx << 4 | fr->msb << 6 | fr->type << 11) &
					0x3FF0u);
		} else {
			// The FIFO number sits one bit lower than in version 1. FIFO 2, msb 23 and type 4 give
			// 0x25D0.
			aud_update_bits(
				AED_TOP_CTRL, 0x3FD8u,
				(idx << 3 | fr->msb << 6 | fr->type << 11) &
					0x3FD8u);
			if (ci->version != 2) {
				aud_update_bits(AED_TOP_CTRL, 1u << 29,
						1u << 29);
				aud_update_bits(AED_TOP_CTRL, 1u << 29, 0);
			}
		}
		aed_latch();
		aud_update_bits(AED_TOP_CTRL, 0x80000007u, 0x80000007u);
		return;
	}
	aud_update_bits(AED_TOP_CTRL, 1u, 0);
	aed_latch();
	aud_update_bits(AED_TOP_CTRL, 0x6u, 0);
	aed_set_ctrl(0, 0, attach_aed.tdm_index);
	aud_update_bits(fr->reg_base + DDR_CTRL2, 1u << 3, 0);
}

// Returns 0 in every case, so the result does not tell whether the block was switched.
int cvx_aed_top_enable(struct frddr *fr, int on)
{
	if (!fr || !attach_aed.attached || fr->dest != attach_aed.tdm_index)
		return 0;
	cvx_aed_enable(on);
	return 0;
}
