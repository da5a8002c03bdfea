// SPDX-License-Identifier: GPL-2.0
/*
 * Auto-exposure statistics: a 17 x 15 grid on even coordinates, the five
 * luma windows, 255 block weights and DMA channel 2.
 */
#include "isp_3a.h"

// Programs the exposure statistics through ctx's registers: start values, phase fields and block
// edges, then the windows and weights a parameter record brings. The hooks of isp_3a_flkr_block
// lead here, and the register state in ctx is what links one call to the next. AE_CTRL is shared,
// so each writer changes single fields: init clears bits 2-3, the DMA sizing reads them back and
// the information pass reports them.
#define AE_CTRL 0xA448
#define AE_WIN0 0xA44C /* five windows, 0xA44C..0xA45C */
#define AE_START 0xA460
#define AE_SIZE 0xA464
#define AE_GRID 0xA468
#define AE_EDGE_IDX 0xA600
#define AE_EDGE_DATA 0xA604
#define AE_WEIGHT_IDX 0xA608
#define AE_WEIGHT_PORT 0xA60C
#define AE_COLS 17
#define AE_ROWS 15

void ae_init(struct isp_dev *ctx)
{
	static const u8 win_hi[5] = { 76, 76, 76, 28, 64 };
	u32 v = 0, i;

	isp_reg_write(ctx, 0xA400, 0x0FFF0000);
	isp_reg_write(ctx, 0xA404, 0x0FFF0000);
	isp_reg_write(ctx, 0xA408, 0x0FFF0000);
	isp_reg_write(ctx, 0xA40C, 0x00320032);
	isp_reg_write(ctx, 0xA414, 0x00280050);
	isp_reg_write(ctx, 0xA410, 0x00320064);
	isp_reg_write(ctx, 0xA418, 0x00280050);
	isp_reg_update_bits(ctx, 0xA41C, 1, 1, 1);
	isp_reg_update_bits(ctx, 0xA420, 1, 1, 1);
	isp_reg_update_bits(ctx, 0xA41C, 0, 0, 1);
	isp_reg_update_bits(ctx, 0xA420, 0, 0, 1);
	isp_reg_update_bits(ctx, 0xA444, 0xF000, 0, 16);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 20, 3);
	isp_reg_update_bits(ctx, AE_CTRL, 1, 16, 3);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 12, 4);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 10, 2);
	isp_reg_update_bits(ctx, AE_CTRL, 2, 8, 2);
	isp_reg_update_bits(ctx, AE_CTRL, 1, 7, 1);
	isp_reg_update_bits(ctx, AE_CTRL, 1, 5, 1);
	isp_reg_update_bits(ctx, AE_CTRL, 1, 4, 1);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 2, 2);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 1, 1);
	isp_reg_update_bits(ctx, AE_CTRL, 0, 0, 1);
	// Bit 7 was set above, but its final value follows bits 8-9 of the pipeline register: 1 when
	// that field is 0, otherwise 0.
	isp_reg_read_bits(ctx, ISP_3A_PIPE_EN3, &v, 8, 2);
	isp_reg_update_bits(ctx, AE_CTRL, v == 0 ? 1 : 0, 7, 1);
	for (i = 0; i < 5; i++)
		isp_reg_update_bits(ctx, AE_WIN0 + 4 * i, win_hi[i], 16, 8);
	// Bit 24 lies above the 24 bits that ae_cfg_param rewrites, so a new window leaves it set.
	for (i = 0; i < 5; i++) {
		isp_reg_update_bits(ctx, AE_WIN0 + 4 * i, 1, 24, 1);
		isp_reg_update_bits(ctx, AE_WIN0 + 4 * i, 0, 0, 12);
	}
	isp_reg_write(ctx, 0xA46C, 0x66663333);
	isp_reg_write(ctx, 0xA470, 0xCCCC9999);
	isp_reg_write(ctx, AE_WEIGHT_IDX, 0);
	for (i = 0; i < 512; i++)
		isp_reg_write(ctx, AE_WEIGHT_PORT, 0x11111111);
}

void ae_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row)
{
	isp_reg_update_bits(ctx, AE_CTRL, col, 26, 2);
	isp_reg_update_bits(ctx, AE_CTRL, row, 24, 2);
}

void ae_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 w = fmt->width & 0xFFFF, h = fmt->height & 0xFFFF;
	u32 x[AE_COLS + 1], y[AE_ROWS + 1], k;

	isp_reg_write(ctx, AE_GRID, AE_COLS << 16 | AE_ROWS);
	isp_reg_write(ctx, AE_START, 0);
	isp_reg_write(ctx, AE_SIZE, h | w << 16);
	// Doubling after the division keeps every edge even: at width 1920, edge 2 is 2 * (3840 / 34)
	// = 224, where 3840 / 17 would give 225.
	for (k = 0; k <= AE_COLS; k++)
		x[k] = 2 * (k * w / (2 * AE_COLS));
	for (k = 0; k <= AE_ROWS; k++)
		y[k] = 2 * (k * h / (2 * AE_ROWS));
	// With 18 column edges and 16 row edges, the last two words carry 0 in their row half.
	isp_3a_write_edges(ctx, AE_EDGE_IDX, AE_EDGE_DATA, x, AE_COLS + 1, y,
			   AE_ROWS + 1);
}

void ae_cfg_dmawr_size(struct isp_dev *ctx)
{
	u32 f = 0;

	// Bit 3 of AE_CTRL picks the size, and the 0 from ae_init gives 384. The upper half of the
	// size register belongs to flicker and is kept.
	isp_reg_read_bits(ctx, AE_CTRL, &f, 2, 2);
	isp_reg_update_bits(ctx, ISP_3A_DMA_SIZE1, (f & 2) ? 639 : 384, 0, 16);
}

/* Flag 0.1: window i = a(5+i) | a(i) << 16, each masked to its field. */
void ae_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i, lo, hi;

	if (!isp_param_flag(param, 0, 1))
		return;
	// Window 0 joins the words at 88 (high) and 108 (low). The masks keep an oversized value out
	// of the neighbouring field.
	for (i = 0; i < 5; i++) {
		hi = isp_param_word(param, ISP_3A_PARAM_AE_WIN + 4 * i) & 0xFF;
		lo = isp_param_word(param, ISP_3A_PARAM_AE_WIN + 4 * (5 + i)) &
		     0xFFFF;
		isp_reg_update_bits(ctx, AE_WIN0 + 4 * i, lo | hi << 16, 0, 24);
	}
}

/* Flag 0.5: one byte a weight. */
void ae_cfg_stat_blk_weight(struct isp_dev *ctx,
			    const struct isp_buf_desc *param)
{
	if (!isp_param_flag(param, 0, 5))
		return;
	// 255 weights fill 32 words, the last one holding seven. A byte of 0x12 is written as 2.
	isp_3a_write_weights(ctx, AE_WEIGHT_IDX, AE_WEIGHT_PORT,
			     (const u8 *)param->vaddr[0] +
				     ISP_3A_PARAM_AE_WEIGHT,
			     1, ISP_AE_WEIGHTS);
}

// The last four entries are read directly and, being 32 bits wide, are stored unmasked.
static const struct isp_3a_info_src ae_info[] = {
	{ 0x41C, 0, 2, 1, 0 },     { 0x4400, 2, 0, 1, 0 },
	{ 0x60C0, 3, 0, 1, 0 },    { 0x440C, 4, 0, 4, 0 },
	{ 0x440C, 5, 4, 4, 0 },    { 0x440C, 6, 8, 4, 0 },
	{ 0x440C, 7, 12, 4, 0 },   { 0x440C, 8, 16, 4, 0 },
	{ 0x440C, 9, 20, 4, 0 },   { 0x440C, 10, 24, 4, 0 },
	{ 0x440C, 11, 28, 4, 0 },  { 0x4408, 12, 0, 3, 0 },
	{ 0x4408, 13, 4, 3, 0 },   { 0x4408, 14, 8, 3, 0 },
	{ 0x4408, 15, 12, 3, 0 },  { 0x4408, 16, 16, 3, 0 },
	{ 0x4408, 17, 20, 3, 0 },  { 0x4408, 18, 24, 3, 0 },
	{ 0x4408, 19, 28, 3, 0 },  { ISP_3A_PIPE_EN3, 20, 8, 2, 0 },
	{ AE_CTRL, 21, 2, 2, 0 },  { AE_GRID, 22, 16, 7, 0 },
	{ AE_GRID, 23, 0, 16, 0 }, { 0xA49C, 24, 0, 32, 1 },
	{ 0xA424, 25, 0, 32, 1 },  { 0xA430, 26, 0, 32, 1 },
	{ 0xA428, 27, 0, 32, 1 },
};

void ae_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	isp_3a_put_info(ctx, stat, ISP_STAT_AE_INFO, ae_info,
			ARRAY_SIZE(ae_info));
}
