// SPDX-License-Identifier: GPL-2.0
/*
 * The 12 x 8 zone grid that LTM and the contrast block share: boundaries
 * from the frame size, moved per half in slice mode; and the statistics
 * streams both blocks read out of their data ports.
 */
#include "isp_nr_tm.h"

#define GRID_COLS 12
#define GRID_ROWS 8

static s32 smin(s32 a, s32 b)
{
	return a < b ? a : b;
}

static s32 smax(s32 a, s32 b)
{
	return a > b ? a : b;
}

static const u32 grid_base[] = {
	[ISP_GRID_LTM] = 0x4850,
	[ISP_GRID_CTRST] = 0x69A4,
};

void isp_zone_grid_cfg(struct isp_dev *ctx, enum isp_zone_grid grid, u32 w,
		       u32 h)
{
	u32 b = grid_base[grid], x[GRID_COLS], y[GRID_ROWS], k;

	for (k = 1; k < GRID_COLS; k++)
		x[k] = k * w / GRID_COLS < w ? k * w / GRID_COLS : w;
	for (k = 1; k < GRID_ROWS; k++)
		y[k] = k * h / GRID_ROWS;
	isp_reg_write(ctx, b + 0x00, x[1] << 16);
	for (k = 0; k < 5; k++)
		isp_reg_write(ctx, b + 0x04 + 4 * k,
			      x[2 + 2 * k] | x[3 + 2 * k] << 16);
	isp_reg_write(ctx, b + 0x18, w);
	isp_reg_write(ctx, b + 0x1C, y[1] << 16);
	for (k = 0; k < 3; k++)
		isp_reg_write(ctx, b + 0x20 + 4 * k,
			      y[2 + 2 * k] | y[3 + 2 * k] << 16);
	isp_reg_write(ctx, b + 0x2C, h);
}

/*
 * The column boundaries of one half. Arithmetic is signed: near the slice
 * edge the floors go negative before the clamps bring them back.
 */
void isp_zone_grid_slice(struct isp_dev *ctx, enum isp_zone_grid grid,
			 const struct isp_slice_info *slice)
{
	s32 s = (s32)slice->split, f = 2 * s, bnd[GRID_COLS + 1], l, c, e, v;
	u32 b = grid_base[grid], j, reg;

	if (slice->type == 0) {
		l = (s32)slice->left_in_hsize - (s32)slice->left_in_ovlp;
		for (j = 0; j < GRID_COLS; j++)
			bnd[j] = smin(l + s / 6 + 4 * (s32)j - 28,
				      smax((s32)j * f / 12, 0));
		bnd[GRID_COLS] = smin(l + s / 6 + 20, f);
	} else if (slice->type == 1) {
		c = (s32)slice->right_in_hsize;
		e = (s32)slice->right_in_ovlp;
		for (j = 0; j <= GRID_COLS; j++) {
			v = j < GRID_COLS ? (s32)j * f / 12 : f;
			bnd[j] = smin(smax(2 * e + v - c,
					   e - s / 6 - 20 + 4 * (s32)j),
				      c);
		}
	} else {
		return;
	}
	for (j = 0; j <= GRID_COLS; j += 2) {
		reg = b + 4 * (j / 2);
		isp_hwreg_update_bits(ctx, reg, (u32)bnd[j] & 0xFFFF, 0, 16);
		if (j < GRID_COLS)
			isp_hwreg_update_bits(ctx, reg,
					      (u32)bnd[j + 1] & 0xFFFF, 16, 16);
	}
}

void isp_stat_stream(struct isp_dev *ctx, const struct isp_buf_desc *stat,
		     const struct isp_stat_port *p)
{
	u32 k;

	isp_hwreg_write(ctx, p->sel, 0);
	for (k = 0; k < p->words; k++)
		isp_stat_put_word(stat, p->area + 4 * k,
				  isp_hwreg_read(ctx, p->port));
}
