// SPDX-License-Identifier: GPL-2.0
/*
 * Pattern generators, one per front-end channel (windows 0x880 and 0xC80),
 * and the timing generator that paces a test pattern or a frame read from
 * memory.
 */
#include "isp_blocks.h"
#include "isp_reg.h"

#define PATGEN_CTRL 0x00
#define PATGEN_TIMING 0x04
#define PATGEN_MISC 0x0C
#define PATGEN_COLOR 0x2C
#define PATGEN_COLOR_NUM 36

#define TOP_FE_EN0 0x410
#define TIMGEN_CTRL 0x028
#define TIMGEN_TOTAL 0x030
#define TIMGEN_MODE 0x034
#define TIMGEN_CTRL_0D4 0x0D4
#define TIMGEN_CTRL_00C 0x00C

/* Parameter record: flag 1.2 colour pairs, flag 4.2 the misc fields. */
#define PATGEN_PARAM_COLOR 1432
#define PATGEN_PARAM_MISC 156080

/*
 * Both generators have the same registers; the parameter record holds the
 * colour pairs of one after the other's and interleaves their misc words.
 */
static const struct isp_patgen_cfg {
	u32 base;
	u32 color_ofs;
	u32 misc_ofs;
} isp_patgens[] = {
	{ 0x880, PATGEN_PARAM_COLOR, PATGEN_PARAM_MISC },
	{ 0xC80, PATGEN_PARAM_COLOR + PATGEN_COLOR_NUM * 8,
	  PATGEN_PARAM_MISC + 4 },
};

/* ---------------- pattern generators ---------------- */

void isp_patgen_init(struct isp_dev *ctx)
{
	u32 i, reg;

	for (i = 0; i < ARRAY_SIZE(isp_patgens); i++) {
		reg = isp_patgens[i].base + PATGEN_TIMING;
		isp_reg_update_bits(ctx, reg, 34, 16, 12);
		isp_reg_update_bits(ctx, reg, 60, 4, 12);
	}
}

void isp_patgen_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 i, col, row;

	isp_fmt_phase_fields(fmt->code, &col, &row);
	for (i = 0; i < ARRAY_SIZE(isp_patgens); i++) {
		isp_reg_update_bits(ctx, isp_patgens[i].base + PATGEN_CTRL, col,
				    12, 2);
		isp_reg_update_bits(ctx, isp_patgens[i].base + PATGEN_CTRL, row,
				    10, 2);
	}
}

/* The generators take their size from the frame size of the top block. */
void isp_patgen_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	(void)ctx;
	(void)fmt;
}

void isp_patgen_enable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, TOP_FE_EN0, 1, 4, 1);
}

void isp_patgen_disable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, TOP_FE_EN0, 0, 4, 1);
}

static void isp_patgen_cfg_colors(struct isp_dev *ctx,
				  const struct isp_buf_desc *param,
				  const struct isp_patgen_cfg *pg)
{
	u32 i, lo, hi;

	for (i = 0; i < PATGEN_COLOR_NUM; i++) {
		lo = isp_param_word(param, pg->color_ofs + 8 * i);
		hi = isp_param_word(param, pg->color_ofs + 8 * i + 4);
		isp_reg_write(ctx, pg->base + PATGEN_COLOR + 4 * i,
			      lo | hi << 16);
	}
}

/* Misc words are 8 bytes apart, the two generators' words interleaved. */
static void isp_patgen_cfg_misc(struct isp_dev *ctx,
				const struct isp_buf_desc *param,
				const struct isp_patgen_cfg *pg)
{
	u32 ctrl = pg->base + PATGEN_CTRL;

	isp_reg_update_bits(ctx, pg->base + PATGEN_MISC,
			    isp_param_word(param, pg->misc_ofs), 0, 1);
	isp_reg_update_bits(ctx, ctrl, isp_param_word(param, pg->misc_ofs + 8),
			    5, 3);
	isp_reg_update_bits(ctx, ctrl, isp_param_word(param, pg->misc_ofs + 16),
			    2, 3);
	isp_reg_update_bits(ctx, ctrl, isp_param_word(param, pg->misc_ofs + 24),
			    1, 1);
	isp_reg_update_bits(ctx, ctrl, isp_param_word(param, pg->misc_ofs + 32),
			    0, 1);
}

void isp_patgen_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(isp_patgens); i++) {
		if (isp_param_flag(param, 1, 2))
			isp_patgen_cfg_colors(ctx, param, &isp_patgens[i]);
		if (isp_param_flag(param, 4, 2))
			isp_patgen_cfg_misc(ctx, param, &isp_patgens[i]);
	}
}

const struct isp_block isp_patgen_block = {
	.name = "patgen",
	.init = isp_patgen_init,
	.cfg_fmt = isp_patgen_cfg_fmt,
	.cfg_size = isp_patgen_cfg_size,
	.cfg_param = isp_patgen_cfg_param,
};

/* ---------------- timing generator ---------------- */

void isp_timgen_cfg(struct isp_dev *ctx, u32 htotal, u32 vtotal)
{
	isp_reg_write(ctx, TIMGEN_TOTAL, htotal | vtotal << 16);
	isp_reg_write(ctx, TIMGEN_MODE, 2);
}

void isp_timgen_enable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, TIMGEN_CTRL_0D4, 3, 4, 2);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 15, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 16, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 17, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL_00C, 0, 6, 2);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 18, 1);
}

void isp_timgen_disable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 0, 18, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 17, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 1, 15, 1);
	isp_reg_update_bits(ctx, TIMGEN_CTRL, 0, 16, 1);
}
