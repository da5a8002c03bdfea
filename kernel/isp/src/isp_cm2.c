// SPDX-License-Identifier: GPL-2.0
/*
 * Colour management CM2: global saturation and hue controls, the 32-entry
 * hue table and the 12 x 8 zone grid over the frame (or the slice half).
 */
#include "isp_blocks.h"
#include "isp_reg.h"

// Programs the CM2 registers in separate steps: a default gain at init, the frame size with its
// zone boundaries and windows, the windows again for a slice, and the tuning values from a
// parameter buffer. The functions are reached through the operations table at the end and share no
// state except the registers. Zone boundaries are computed from the frame size, while tuning
// values are fetched by word index from PARAM_CM2. The hue table goes through one control and one
// data register.
#define CM2_HUE_CTRL 0x6148
#define CM2_HUE_DATA 0x614C
#define CM2_CFG0 0x6150
#define CM2_CFG1 0x6154
#define CM2_CFG2 0x6158
#define CM2_GAIN 0x615C
#define CM2_LIMIT 0x6184
#define CM2_SIZE 0x61C0
#define CM2_WIN_X0 0x6308
#define CM2_WIN_Y0 0x630C
#define CM2_WIN_X1 0x6310
#define CM2_WIN_Y1 0x6314
#define CM2_ZONES 0x6318
#define CM2_ZONE_X 0x631C /* x1 alone in the high half, then pairs */
#define CM2_ZONE_XEND 0x6334
#define CM2_ZONE_Y 0x6338
#define CM2_ZONE_YEND 0x6348

#define CM2_HZONES 12u
#define CM2_VZONES 8u
#define CM2_HUES 32u
#define CM2_HUE_WORDS 5u

#define PARAM_CM2 139864
#define CM2_ARRAYS 13u /* q13 on: twenty arrays of 32 */

/* Arrays (a, b, c, d) behind each of the five words of a hue entry. */
static const u8 cm2_hue_arrays[CM2_HUE_WORDS][4] = {
	{ 0, 1, 2, 3 },    { 9, 15, 16, 17 }, { 18, 19, 10, 11 },
	{ 12, 13, 14, 4 }, { 5, 6, 7, 8 },
};

static void isp_post_cm2_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, CM2_GAIN, 512, 0, 12);
}

/* Boundary k of n zones over span: the last pixel before the zone, at least 0.
 */
static u32 cm2_bound(u32 k, u32 n, u32 span)
{
	// Twelve zones over 1920 pixels give b = 160 for k = 1, returned as 159. The clamp and the
	// final test keep a very small or zero span from wrapping below 0.
	u32 b = k * span / n, last = span ? span - 1 : 0;

	if (b > last)
		b = last;
	return b ? b - 1 : 0;
}

/* Boundaries 1..n-1 packed two a word after the first, which stands alone. */
static void cm2_bounds(struct isp_dev *ctx, u32 reg, u32 n, u32 span)
{
	u32 k;

	isp_reg_write(ctx, reg, cm2_bound(1, n, span) << 16);
	// n has to be even so that k + 1 never reaches n. For n = 12 the pairs (2,3) to (10,11) land
	// at reg + 4 to reg + 20, and the closing write at reg + 24, which is CM2_ZONE_XEND.
	for (k = 2; k < n; k += 2)
		isp_reg_write(ctx, reg + 2 * k,
			      cm2_bound(k, n, span) | cm2_bound(k + 1, n, span)
							      << 16);
	isp_reg_write(ctx, reg + 2 * n, span >= 2 ? span - 2 : 0);
}

static void isp_post_cm2_cfg_size(struct isp_dev *ctx,
				  const struct isp_fmt *fmt)
{
	u32 w = fmt->width, h = fmt->height;

	isp_reg_write(ctx, CM2_SIZE, (w & 0xFFFF) | h << 16);
	isp_reg_update_bits(ctx, CM2_ZONES, CM2_HZONES, 0, 5);
	isp_reg_update_bits(ctx, CM2_ZONES, CM2_VZONES, 8, 5);
	cm2_bounds(ctx, CM2_ZONE_X, CM2_HZONES, w);
	cm2_bounds(ctx, CM2_ZONE_Y, CM2_VZONES, h);
	// Each window register holds a start in its low half, here 0, and an end in its high half.
	isp_reg_write(ctx, CM2_WIN_X0, w << 16);
	isp_reg_write(ctx, CM2_WIN_Y0, h << 16);
	isp_reg_write(ctx, CM2_WIN_X1, w << 16);
	isp_reg_write(ctx, CM2_WIN_Y1, h << 16);
}

static void isp_post_cm2_cfg_slice(struct isp_dev *ctx,
				   const struct isp_slice_info *slice)
{
	u32 v;

	// With an input of 1000 and an overlap of 40, type 0 covers 0 to 960 and type 1 covers 40 to
	// 1000. The unsigned subtraction needs an overlap no larger than the input size. Other types
	// leave the windows as they are.
	switch (slice->type) {
	case 0:
		v = (slice->left_in_hsize - slice->left_in_ovlp) << 16;
		break;
	case 1:
		v = (slice->right_in_ovlp & 0xFFFF) | slice->right_in_hsize
							      << 16;
		break;
	default:
		return;
	}
	isp_hwreg_write(ctx, CM2_WIN_X0, v);
	isp_hwreg_write(ctx, CM2_WIN_X1, v);
}

static u32 cm2_q(const struct isp_buf_desc *param, u32 k)
{
	return isp_param_word(param, PARAM_CM2 + 4 * k);
}

static u32 cm2_bytes(const struct isp_buf_desc *param, u32 k)
{
	// The fourth value needs no mask, because the shift by 24 drops its upper bits.
	return (cm2_q(param, k) & 0xFF) | (cm2_q(param, k + 1) & 0xFF) << 8 |
	       (cm2_q(param, k + 2) & 0xFF) << 16 | cm2_q(param, k + 3) << 24;
}

static u32 cm2_entry(const struct isp_buf_desc *param, u32 array, u32 i)
{
	// The last word reached is array 19, entry 31: 13 + 32 * 19 + 31 = 652.
	return cm2_q(param, CM2_ARRAYS + CM2_HUES * array + i);
}

static void post_cm2_cfg_param(struct isp_dev *ctx,
			       const struct isp_buf_desc *param)
{
	const u8 *a;
	u32 i, j;

	isp_reg_write(ctx, CM2_CFG0, cm2_bytes(param, 0));
	isp_reg_write(ctx, CM2_CFG1, cm2_bytes(param, 4));
	isp_reg_write(ctx, CM2_CFG2, cm2_q(param, 8));
	isp_reg_update_bits(ctx, CM2_GAIN, cm2_q(param, 9), 0, 12);
	isp_reg_update_bits(ctx, CM2_GAIN, cm2_q(param, 10), 12, 12);
	isp_reg_update_bits(ctx, CM2_LIMIT, cm2_q(param, 11), 0, 12);
	isp_reg_update_bits(ctx, CM2_LIMIT, cm2_q(param, 12), 12, 13);
	for (i = 0; i < CM2_HUES; i++) {
		isp_swreg_mpx_cfg_lut_sign(ctx, i, CM2_HUE_CTRL, 1);
		// Entries are 8 apart from 0x100, so entry 31 is selected with 0x1F8 before its five data
		// words follow.
		isp_reg_write(ctx, CM2_HUE_CTRL, 0x100 + 8 * i);
		isp_swreg_mpx_cfg_lut_sign(ctx, i, CM2_HUE_CTRL, 0);
		isp_swreg_mpx_cfg_lut_sign(ctx, i, CM2_HUE_DATA, 1);
		for (j = 0; j < CM2_HUE_WORDS; j++) {
			a = cm2_hue_arrays[j];
			isp_reg_write(ctx, CM2_HUE_DATA,
				      (cm2_entry(param, a[0], i) & 0xFF) |
					      cm2_entry(param, a[1], i) << 8 |
					      cm2_entry(param, a[2], i) << 16 |
					      cm2_entry(param, a[3], i) << 24);
		}
		isp_swreg_mpx_cfg_lut_sign(ctx, i, CM2_HUE_DATA, 0);
	}
}

static void isp_post_cm2_cfg_param(struct isp_dev *ctx,
				   const struct isp_buf_desc *param)
{
	if (isp_param_flag(param, 1, 6))
		post_cm2_cfg_param(ctx, param);
}

const struct isp_block isp_post_cm2_block = {
	.name = "cm2",
	.init = isp_post_cm2_init,
	.cfg_size = isp_post_cm2_cfg_size,
	.cfg_slice = isp_post_cm2_cfg_slice,
	.cfg_param = isp_post_cm2_cfg_param,
};
