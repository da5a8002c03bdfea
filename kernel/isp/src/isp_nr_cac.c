// SPDX-License-Identifier: GPL-2.0
/*
 * NR/CAC: chromatic aberration correction over a grid of 31-pixel cells,
 * with its interpolation phases and the cubic tables of the record.
 */
#include "isp_blocks.h"
#include "isp_reg.h"

#define CAC_CTRL 0x2200
#define CAC_NR_CTRL 0x2210
#define CAC_NR_EN 0x2214
#define CAC_NORM 0x2218
#define CAC_CENTRE 0x221C
#define CAC_RADIUS 0x2220
// Index and data port of the mesh; the cubic tables have such a pair too, at 0x2604 and 0x2600.
#define CAC_MESH_ADDR 0x2240
#define CAC_MESH_DATA 0x2244
#define CAC_GRID 0x2400
#define CAC_STEPX 0x2404
#define CAC_STEPY 0x2408
#define CAC_SLICE 0x240C
// First of 29 consecutive phase words, the last at 0x248C, right below the 0x2490 that init writes
// next.
#define CAC_PHASE 0x241C
#define CAC_LCGE 0x24A0
#define CAC_CUBIC_DATA 0x2600
#define CAC_CUBIC_ADDR 0x2604
#define CAC_CUBIC_LOAD 0x2608

#define CAC_CELL 31u
// Port words per half. A word packs two X and two Y entries, so each table has 1024 entries.
#define CAC_CUBIC_HALF 512u

// The four tables lie back to back: 1024 entries of 4 bytes make the 4096 between neighbouring
// offsets.
#define PARAM_CUBIC_X 111508
#define PARAM_CUBIC_Y 115604
#define PARAM_CUBIC_X2 119700
#define PARAM_CUBIC_Y2 123796

/* Four taps a phase, low byte first; the taps of each phase sum to 128. */
static const u32 cac_phases[] = {
	0xFF087EFB, 0xFF0C7BFA, 0xFF1078F9, 0xFE1476F8, 0xFE1873F7, 0xFD1D6FF7,
	0xFC226BF7, 0xFC2766F7, 0xFB2C62F7, 0xFA325DF7, 0xFA3758F7, 0xF93D53F7,
	0xF9424DF8, 0xF84848F8, 0xF84D42F9, 0xF7533DF9, 0xF75837FA, 0xF75D32FA,
	0xF7622CFB, 0xF76627FC, 0xF76B22FC, 0xF76F1DFD, 0xF77318FE, 0xF87614FE,
	0xF97810FF, 0xFA7B0CFF, 0xFB7E08FF, 0xFC7F0500, 0xFE800200,
};

static const u32 cac_lcge[] = { 0, 81, 98, 131, 164, 181, 198, 215 };

static void isp_nr_cac_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_update_bits(ctx, CAC_GRID, 31, 12, 12);
	isp_reg_update_bits(ctx, CAC_GRID, 18, 0, 12);
	// The steps belong to the 31 x 18 grid just written: 2^24 / 31 = 0x84210 and 2^24 / 18 =
	// 0xE38E3. A change to one needs the other; cfg_size later replaces both.
	isp_reg_write(ctx, CAC_STEPX, 0x00084210);
	isp_reg_write(ctx, CAC_STEPY, 0x000E38E3);
	isp_reg_write(ctx, 0x2410, 0x8000);
	isp_reg_write(ctx, 0x2414, 0x000280FE);
	isp_reg_write(ctx, 0x2418, 0x00057FFC);
	for (i = 0; i < ARRAY_SIZE(cac_phases); i++)
		isp_reg_write(ctx, CAC_PHASE + 4 * i, cac_phases[i]);
	isp_reg_write(ctx, 0x2490, 0x00011120);
	isp_reg_write(ctx, 0x2494, 0x01020203);
	isp_reg_write(ctx, 0x2498, 0x04101004);
	isp_reg_write(ctx, 0x249C, 0x0200FFFF);
	isp_reg_update_bits(ctx, CAC_NR_CTRL, 2, 16, 2);
	isp_reg_update_bits(ctx, CAC_NR_CTRL, 2, 24, 2);
	isp_reg_update_bits(ctx, CAC_NR_EN, 0, 26, 1);
	// The values cac_norm() gives for 1920 (0x0444) and 1080 (0x0795), until cfg_size writes those
	// of the real frame.
	isp_reg_write(ctx, CAC_NORM, 0x04440795);
	isp_reg_write(ctx, CAC_MESH_ADDR, 0);
	isp_reg_write(ctx, CAC_MESH_DATA, 0x26242420);
	isp_reg_update_bits(ctx, CAC_LCGE, 15, 0, 8);
	for (i = 0; i < ARRAY_SIZE(cac_lcge); i++)
		isp_reg_write(ctx, 0x24A8 + 4 * i, cac_lcge[i]);
	isp_reg_update_bits(ctx, 0x24C8, 1, 8, 1);
}

static void isp_nr_cac_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	// The same column and row fields go into both the grid and the control register, at different
	// bit positions, so the two have to be changed together.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, CAC_GRID, col, 24, 2);
	isp_reg_update_bits(ctx, CAC_CTRL, col, 8, 2);
	isp_reg_update_bits(ctx, CAC_GRID, row, 28, 2);
	isp_reg_update_bits(ctx, CAC_CTRL, row, 4, 2);
}

/* A half size of zero (a frame one pixel across) normalises as one. */
static u32 cac_norm(u32 span)
{
	u32 half = span / 2 ? span / 2 : 1;

	// Equals 2^20 / half, rounded down. For 1920: half 960, 2^24 / 960 = 17476, shifted 1092. The
	// result fits the 16-bit register field from a half size of 17 (61680) upwards.
	return ((1u << 24) / half) >> 4;
}

static void isp_nr_cac_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	// The added cell covers a partial last one and keeps the divisors below from being zero. 1920
	// x 1080 gives 62 x 35 cells and steps of 270600 and 479349. A step fits its 23-bit field from
	// three cells upwards.
	u32 gx = fmt->width / CAC_CELL + 1, gy = fmt->height / CAC_CELL + 1;

	isp_reg_update_bits(ctx, CAC_GRID, gx, 12, 12);
	isp_reg_update_bits(ctx, CAC_GRID, gy, 0, 12);
	isp_reg_update_bits(ctx, CAC_STEPX, (1u << 24) / gx, 0, 23);
	isp_reg_update_bits(ctx, CAC_STEPY, (1u << 24) / gy, 0, 23);
	isp_reg_update_bits(ctx, CAC_NORM, cac_norm(fmt->width), 16, 16);
	isp_reg_update_bits(ctx, CAC_NORM, cac_norm(fmt->height), 0, 16);
	isp_reg_update_bits(ctx, CAC_RADIUS, 181, 0, 8);
	isp_reg_update_bits(ctx, CAC_CENTRE, fmt->width / 2, 16, 16);
	isp_reg_update_bits(ctx, CAC_CENTRE, fmt->height / 2, 0, 16);
}

/* The right half starts half the horizontal grid in. */
static void isp_nr_cac_cfg_slice(struct isp_dev *ctx,
				 const struct isp_slice_info *slice)
{
	u32 half = 0;

	switch (slice->type) {
	case 0:
		// Slice values go through the isp_hwreg calls, unlike the frame setup in the other hooks.
		isp_hwreg_update_bits(ctx, CAC_SLICE, 0, 0, 5);
		isp_hwreg_update_bits(ctx, CAC_SLICE, 0, 8, 12);
		break;
	case 1:
		// The cell count sits in bits 12 to 23; reading 11 bits from bit 13 drops its lowest bit
		// and so halves it, 62 cells giving 31. cfg_size therefore has to have set the grid first.
		isp_reg_read_bits(ctx, CAC_GRID, &half, 13, 11);
		isp_hwreg_update_bits(ctx, CAC_SLICE, 15, 0, 5);
		isp_hwreg_update_bits(ctx, CAC_SLICE, half, 8, 12);
		break;
	// Other slice types leave the register as it is.
	default:
		break;
	}
}

static u32 cac_byte(const struct isp_buf_desc *param, u32 ofs, u32 k)
{
	// The mask matters: callers OR the result into a packed word, where higher bits would spill
	// into the neighbouring bytes.
	return isp_param_word(param, ofs + 4 * k) & 0xFF;
}

// Brackets the single write by itself, so it stays apart from the data run. Called with 1 before
// the tables are sent and with 0 after.
static void cac_cubic_load(struct isp_dev *ctx, u32 v)
{
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, CAC_CUBIC_LOAD, 1);
	isp_reg_write(ctx, CAC_CUBIC_LOAD, v);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, CAC_CUBIC_LOAD, 0);
}

static void isp_nr_cac_cfg_param(struct isp_dev *ctx,
				 const struct isp_buf_desc *param)
{
	static const u32 halves[2][2] = {
		{ PARAM_CUBIC_X, PARAM_CUBIC_Y },
		{ PARAM_CUBIC_X2, PARAM_CUBIC_Y2 },
	};
	struct isp_reg_run run;
	u32 h, k, x, y;

	// Without the update flag the tables already loaded stay in place.
	if (!isp_param_flag(param, 1, 2))
		return;
	cac_cubic_load(ctx, 1);
	isp_reg_write(ctx, CAC_CUBIC_ADDR, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, CAC_CUBIC_DATA, 1);
	// The length has to match the puts below: 2 halves of 512 words. Both halves go out as one run
	// from index 0, the second following without a new index.
	isp_reg_run_begin(ctx, &run, CAC_CUBIC_DATA, 2 * CAC_CUBIC_HALF);
	for (h = 0; h < 2; h++) {
		x = halves[h][0];
		y = halves[h][1];
		// Word k takes entries 2k and 2k + 1 of both tables, as X, Y, X, Y from the low byte up.
		// For k = 3 these are entries 6 and 7, at byte offsets 24 and 28 of each table.
		for (k = 0; k < CAC_CUBIC_HALF; k++)
			isp_reg_run_put(
				&run,
				cac_byte(param, x, 2 * k) |
					cac_byte(param, y, 2 * k) << 8 |
					cac_byte(param, x, 2 * k + 1) << 16 |
					cac_byte(param, y, 2 * k + 1) << 24);
	}
	// The run ends inside the bracket, before the sign is closed and the load register goes back
	// to 0.
	isp_reg_run_end(&run);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, CAC_CUBIC_DATA, 0);
	cac_cubic_load(ctx, 0);
}

const struct isp_block isp_nr_cac_block = {
	.name = "nr_cac",
	.init = isp_nr_cac_init,
	.cfg_fmt = isp_nr_cac_cfg_fmt,
	.cfg_size = isp_nr_cac_cfg_size,
	.cfg_slice = isp_nr_cac_cfg_slice,
	.cfg_param = isp_nr_cac_cfg_param,
};
