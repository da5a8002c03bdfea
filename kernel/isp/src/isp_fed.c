// SPDX-License-Identifier: GPL-2.0
/*
 * FED: black level, digital gains and offsets and the forward companding
 * curve. Its parameters also carry the lens block's linearising segment
 * words, which must match the companding curve loaded here.
 */
#include "isp_blocks.h"
#include "isp_curves.h"
#include "isp_reg.h"

// Programs the block at three moments: init loads neutral gains and the built-in curve, a format
// change sets the colour phase, and a parameter record applies user settings. Each of the three
// flags in the record guards one group, so a group whose flag is clear keeps its registers. The
// PARAM values are byte offsets into that record. The companding group also writes two lens
// registers, so that curve and segments change together.
#define FED_CTRL 0x2000
#define FED_GAIN0 0x2004
#define FED_GAIN1 0x2008
#define FED_GAIN2 0x200C
#define FED_OFS 0x2010
#define FED_CTRL1 0x2014
#define FED_BLC 0x2018
#define FED_BLC_NUM 5
#define FED_OFS1 0x202C
#define FED_OFS2 0x2030
#define FED_CMP_CTRL 0x2034
#define FED_SEG0 0x2038
#define FED_SEG1 0x203C
#define FED_NODE_ADDR 0x2068
#define FED_NODE_DATA 0x206C
#define FED_CURVE_ADDR 0x2070
#define FED_CURVE_DATA 0x2074
#define LENS_SEG0 0x400C
#define LENS_SEG1 0x4010

#define FED_GAIN_UNITY 0x1000u /* 1.0 in 4.12 */
#define FED_BLC_RESET 0xF000u

#define PARAM_GAIN 8
#define PARAM_CMP_EN 1256
#define PARAM_SEG1 1292 /* eight nibbles, then those of FED_SEG0 */
#define PARAM_SEG0 1324
#define PARAM_LENS_SEG0 1356 /* eight fields, high field first */
#define PARAM_LENS_SEG1 1388
#define PARAM_NODES 88020
#define PARAM_CURVE 88152
#define PARAM_BLC 148544
#define PARAM_BLC_OFS 148596

static void isp_fed_gains_unity(struct isp_dev *ctx)
{
	// Two 16-bit gains share a register, giving 0x10001000 here; the fifth gain has FED_GAIN2 to
	// itself.
	isp_reg_write(ctx, FED_GAIN0, FED_GAIN_UNITY | FED_GAIN_UNITY << 16);
	isp_reg_write(ctx, FED_GAIN1, FED_GAIN_UNITY | FED_GAIN_UNITY << 16);
	isp_reg_write(ctx, FED_GAIN2, FED_GAIN_UNITY);
}

static void isp_fed_init(struct isp_dev *ctx)
{
	u32 r;

	isp_fed_gains_unity(ctx);
	isp_reg_write(ctx, FED_OFS, 0);
	// Covers seven registers, 0x2018 to 0x2030: the five black levels and then FED_OFS1 and
	// FED_OFS2.
	for (r = FED_BLC; r <= FED_OFS2; r += 4)
		isp_reg_write(ctx, r, 0);
	// Includes bit 8, the companding switch that isp_fed_cfg_param later sets from the record.
	isp_reg_write(ctx, FED_CMP_CTRL, 0x111);
	isp_lut_node_ramp(ctx, FED_NODE_ADDR, FED_NODE_DATA);
	isp_lut_write(ctx, FED_CURVE_ADDR, FED_CURVE_DATA, isp_fed_curve,
		      ISP_CURVE_POINTS);
	// These segment words belong to the node ramp and curve loaded just above; changing one
	// without the other breaks the match.
	isp_reg_write(ctx, FED_SEG0, 0xFEDDDDCB);
	isp_reg_write(ctx, FED_SEG1, 0x33444445);
}

static void isp_fed_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	// The same phase goes into both control registers, column at bit 4 and row at bit 0, and the
	// other bits are kept.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, FED_CTRL, col, 4, 2);
	isp_reg_update_bits(ctx, FED_CTRL1, col, 4, 2);
	isp_reg_update_bits(ctx, FED_CTRL, row, 0, 2);
	isp_reg_update_bits(ctx, FED_CTRL1, row, 0, 2);
}

/* A format change drops the user's black level and gains. */
void isp_fed_cfg_ofst(struct isp_dev *ctx)
{
	u32 i;

	// Black levels go to 0xF000 here, not to the 0 that init writes. The three offset registers
	// keep their values.
	for (i = 0; i < FED_BLC_NUM; i++)
		isp_reg_write(ctx, FED_BLC + 4 * i, FED_BLC_RESET);
	isp_fed_gains_unity(ctx);
}

/* Eight record words into one register, field k at shift[k], width[k] bits. */
static u32 fed_pack(const struct isp_buf_desc *param, u32 ofs, int down,
		    const u8 *shift, const u8 *width)
{
	u32 k, v = 0, w;

	// With down set, the first word of the record ends up in the highest field. The mask keeps an
	// oversized word out of its neighbours: 13 in a 3-bit field at bit 8 becomes 5, or 0x500.
	for (k = 0; k < 8; k++) {
		w = isp_param_word(param,
				   down ? ofs + 4 * (7 - k) : ofs + 4 * k);
		v |= (w & ((1u << width[k]) - 1)) << shift[k];
	}
	return v;
}

static const u8 fed_nib_shift[8] = { 0, 4, 8, 12, 16, 20, 24, 28 };
static const u8 fed_nib_width[8] = { 4, 4, 4, 4, 4, 4, 4, 4 };
// Each byte of the lens word holds a 3-bit field with a 5-bit field above it, so the eight fields
// fill all 32 bits.
static const u8 fed_lens_shift[8] = { 0, 3, 8, 11, 16, 19, 24, 27 };
static const u8 fed_lens_width[8] = { 3, 5, 3, 5, 3, 5, 3, 5 };

static u32 fed_half(const struct isp_buf_desc *param, u32 ofs)
{
	// Cuts a gain to 16 bits so that the lower one cannot spill into the upper one beside it.
	return isp_param_word(param, ofs) & 0xFFFF;
}

static void isp_fed_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	u32 i;

	if (isp_param_flag(param, 0, 0)) {
		isp_reg_write(ctx, FED_GAIN0,
			      fed_half(param, PARAM_GAIN) |
				      fed_half(param, PARAM_GAIN + 4) << 16);
		isp_reg_write(ctx, FED_GAIN1,
			      fed_half(param, PARAM_GAIN + 8) |
				      fed_half(param, PARAM_GAIN + 12) << 16);
		isp_reg_write(ctx, FED_GAIN2,
			      isp_param_word(param, PARAM_GAIN + 16));
	}
	if (isp_param_flag(param, 1, 2)) {
		isp_reg_update_bits(ctx, FED_CMP_CTRL,
				    isp_param_word(param, PARAM_CMP_EN), 8, 1);
		isp_lut_param_run(ctx, 0, FED_NODE_ADDR, FED_NODE_DATA, param,
				  PARAM_NODES, ISP_CURVE_NODES);
		isp_lut_param_run(ctx, 0, FED_CURVE_ADDR, FED_CURVE_DATA, param,
				  PARAM_CURVE, ISP_CURVE_POINTS);
		isp_reg_write(ctx, FED_SEG0,
			      fed_pack(param, PARAM_SEG0, 0, fed_nib_shift,
				       fed_nib_width));
		isp_reg_write(ctx, FED_SEG1,
			      fed_pack(param, PARAM_SEG1, 0, fed_nib_shift,
				       fed_nib_width));
		// Written under the same flag as the curve, so the lens block never linearises with
		// segments from another record.
		isp_reg_write(ctx, LENS_SEG1,
			      fed_pack(param, PARAM_LENS_SEG1, 1, fed_nib_shift,
				       fed_nib_width));
		isp_reg_write(ctx, LENS_SEG0,
			      fed_pack(param, PARAM_LENS_SEG0, 1,
				       fed_lens_shift, fed_lens_width));
	}
	if (isp_param_flag(param, 2, 3)) {
		for (i = 0; i < FED_BLC_NUM; i++)
			isp_reg_write(ctx, FED_BLC + 4 * i,
				      isp_param_word(param, PARAM_BLC + 4 * i));
		isp_reg_write(ctx, FED_OFS,
			      isp_param_word(param, PARAM_BLC_OFS));
		isp_reg_write(ctx, FED_OFS1,
			      isp_param_word(param, PARAM_BLC_OFS + 4));
		isp_reg_write(ctx, FED_OFS2,
			      isp_param_word(param, PARAM_BLC_OFS + 8));
	}
}

// The common block hooks reach three of the functions; isp_fed_cfg_ofst is not among them and has
// to be called by name.
const struct isp_block isp_fed_block = {
	.name = "fed",
	.init = isp_fed_init,
	.cfg_fmt = isp_fed_cfg_fmt,
	.cfg_param = isp_fed_cfg_param,
};
