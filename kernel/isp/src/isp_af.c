// SPDX-License-Identifier: GPL-2.0
/* Auto-focus statistics: a 17 x 15 window grid and DMA channel 0. */
#include "isp_3a.h"

// Sets up the focus statistics in ctx's registers, lays the window grid over the frame and reports
// the grid and results to the statistics region. Bit 21 of AF_CTRL ties the steps together: init
// sets it, the DMA sizing depends on it and the information pass copies it out.
#define AF_GRID 0xA050
#define AF_CTRL 0xA054
#define AF_START 0xA048
#define AF_SIZE 0xA04C
#define AF_EDGE_IDX 0xA1C0
#define AF_EDGE_DATA 0xA1C4
#define AF_COLS 17
#define AF_ROWS 15

void af_init(struct isp_dev *ctx)
{
	isp_reg_write(ctx, 0xA000, 0x0FFF0000);
	isp_reg_write(ctx, 0xA004, 0x0FFF0000);
	isp_reg_write(ctx, 0xA008, 0x0FFF0000);
	isp_reg_write(ctx, 0xA00C, 0x00320032);
	isp_reg_write(ctx, 0xA014, 0x00280050);
	isp_reg_write(ctx, 0xA010, 0x00320064);
	isp_reg_write(ctx, 0xA018, 0x00280050);
	isp_reg_update_bits(ctx, 0xA01C, 1, 0, 1);
	isp_reg_update_bits(ctx, 0xA030, 1, 0, 1);
	isp_reg_update_bits(ctx, 0xA044, 0x1F, 9, 5);
	isp_reg_update_bits(ctx, 0xA044, 0, 8, 1);
	isp_reg_update_bits(ctx, 0xA044, 0, 0, 8);
	isp_reg_update_bits(ctx, AF_CTRL, 1, 21, 1);
}

void af_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row)
{
	isp_reg_update_bits(ctx, 0xA044, col, 16, 2);
	isp_reg_update_bits(ctx, 0xA044, row, 14, 2);
}

void af_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 w = fmt->width & 0xFFFF, h = fmt->height & 0xFFFF;
	u32 x[AF_COLS + 1], y[AF_ROWS + 1], k;

	// Only the two 6-bit counts change here; the register's other bits stay as they were.
	isp_reg_update_bits(ctx, AF_GRID, AF_COLS, 16, 6);
	isp_reg_update_bits(ctx, AF_GRID, AF_ROWS, 0, 6);
	isp_reg_write(ctx, AF_START, 0);
	isp_reg_write(ctx, AF_SIZE, h | w << 16);
	// Edges may be odd, unlike those of AE and AWB: at width 1920, edge 2 is 3840 / 17 = 225. The
	// last edge is exactly the frame width.
	for (k = 0; k <= AF_COLS; k++)
		x[k] = k * w / AF_COLS;
	for (k = 0; k <= AF_ROWS; k++)
		y[k] = k * h / AF_ROWS;
	isp_3a_write_edges(ctx, AF_EDGE_IDX, AF_EDGE_DATA, x, AF_COLS + 1, y,
			   AF_ROWS + 1);
}

void af_cfg_dmawr_size(struct isp_dev *ctx)
{
	u32 bit = 0;

	// The bit is read at call time, so changing it later needs another call. As af_init leaves it,
	// the size is 128; AWB's upper half is untouched.
	isp_reg_read_bits(ctx, AF_CTRL, &bit, 21, 1);
	isp_reg_update_bits(ctx, ISP_3A_DMA_SIZE0, bit ? 128 : 255, 0, 16);
}

/* AF and flicker information words. */
static const struct isp_3a_info_src af_info[] = {
	{ AF_GRID, 0, 16, 6, 0 },          { AF_GRID, 1, 0, 6, 0 },
	{ AF_CTRL, 2, 21, 1, 0 },          { 0xA0E0, 3, 0, 32, 1 },
	{ 0xA0E4, 4, 0, 32, 1 },           { 0xA0E8, 5, 0, 32, 1 },
	{ 0xA0EC, 6, 0, 32, 1 },           { 0xA214, 7, 2, 3, 0 },
	{ ISP_3A_PIPE_EN0, 8, 4, 1, 0 },   { 0xA214, 9, 0, 1, 0 },
	{ ISP_3A_PIPE_EN0, 10, 17, 2, 0 },
};

void af_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	isp_3a_put_info(ctx, stat, ISP_STAT_AF_INFO, af_info,
			ARRAY_SIZE(af_info));
}
