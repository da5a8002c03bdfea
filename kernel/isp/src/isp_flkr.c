// SPDX-License-Identifier: GPL-2.0
/* Flicker detection: a row range of the frame and DMA channel 3. */
#include "isp_3a.h"

#define FLKR_CFA 0xA200
#define FLKR_ROWS 0xA204 /* end 0-13, start 16-29 */
#define FLKR_WIDTH 0xA208
#define FLKR_STEP 0xA20C
#define FLKR_CTRL0 0xA210
#define FLKR_CTRL 0xA214

// Fields are updated one at a time, so control bits not named here keep their value. Bits 12, 17
// and 20 end up as 1, and flkr_cfg_dmawr_size reads them back.
void flkr_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, FLKR_CTRL0, 1, 0, 15);
	isp_reg_update_bits(ctx, FLKR_CTRL, 1, 20, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 0, 19, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 0, 18, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 1, 17, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 0, 16, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 1, 12, 1);
	isp_reg_update_bits(ctx, FLKR_CTRL, 0, 8, 2);
	isp_reg_update_bits(ctx, FLKR_CTRL, 0, 2, 3);
	isp_reg_update_bits(ctx, FLKR_CTRL, 1, 0, 1);
	isp_reg_update_bits(ctx, ISP_3A_PIPE_EN0, 1, 4, 1);
}

void flkr_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row)
{
	isp_reg_update_bits(ctx, FLKR_CFA, col, 4, 2);
	isp_reg_update_bits(ctx, FLKR_CFA, row, 0, 2);
}

void flkr_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 w = fmt->width & 0xFFFF, h = fmt->height, step, h2;

	isp_reg_write(ctx, FLKR_WIDTH, w);
	/* A width the attribute check let through but the field wraps to 0. */
	step = w ? 0x400000u / w : 0xFFFF;
	// Widths up to 64 give 65536 or more and are held at 0xFFFF; a width of 1920 gives 4194304 /
	// 1920 = 2184.
	isp_reg_write(ctx, FLKR_STEP, step < 0xFFFF ? step : 0xFFFF);
	isp_reg_update_bits(ctx, FLKR_CTRL,
			    h <= 1440   ? 0
			    : h <= 2560 ? 1
					: 2,
			    2, 3);
	// Heights in this band use a centred window of 1280 rows: 1440 gives h2 = 80, so rows 80 to
	// 1359.
	if (h > 1280 && h <= 1440) {
		h2 = (h - 1280) / 2;
		isp_reg_write(ctx, FLKR_ROWS, (h2 + 1279) | h2 << 16);
	} else {
		isp_reg_write(ctx, FLKR_ROWS, (h - 1) & 0xFFFF);
	}
}

// Works from the row range and height class that flkr_cfg_size wrote, so it must run after it.
// With half at 0, a height of 2160 gives 2159 >> 1 = 1079, then (1079 + 9) / 10 = 108.
void flkr_cfg_dmawr_size(struct isp_dev *ctx)
{
	u32 cfa = 0, end = 0, start = 0, cls = 0, c = 0, half;

	isp_reg_read_bits(ctx, 0x400, &cfa, 0, 3);
	isp_reg_read_bits(ctx, FLKR_ROWS, &end, 0, 14);
	isp_reg_read_bits(ctx, FLKR_ROWS, &start, 16, 14);
	isp_reg_read_bits(ctx, FLKR_CTRL, &cls, 2, 3);
	c = isp_reg_read(ctx, FLKR_CTRL);
	// Bit 12 must be clear for the halving, so half stays 0 while the setting from flkr_init
	// stands.
	half = (cfa == 2 || cfa == 3) && (c & (1u << 20)) && (c & (1u << 17)) &&
	       !(c & (1u << 12 | 1u << 16 | 1u << 18 | 1u << 19));
	/* A row range written backwards measures nothing. */
	end = end > start ? end - start : 0;
	isp_reg_update_bits(ctx, ISP_3A_DMA_SIZE1,
			    ((end >> (half + cls)) + 9) / 10, 16, 16);
}
