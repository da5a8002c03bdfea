// SPDX-License-Identifier: GPL-2.0
/*
 * Post stage pg0: four gamma curves, the colour correction matrix, the CVR
 * colour ranges and the output colour space conversion.
 */
#include "isp_blocks.h"
#include "isp_reg.h"

// Turns parameter words into packed register values for colour processing. Init loads only a
// default matrix and one mode field; the rest is written when the parameter hook finds the flag of
// a group set. The five groups are tested separately, so a buffer may update one and leave the
// others as they were. Parameters take one 32-bit word per value, and the helpers here mask and
// join them, mostly two per register.
#define PG0_CSC0 0x6040
#define PG0_CSC_MODE 0x605C
#define PG0_CCM 0x6098 /* six words, two 13-bit coefficients each */
#define PG0_GAMMA_ADDR 0x60CC
#define PG0_GAMMA_DATA 0x60D0
#define PG0_CVR_CTRL 0x60E4
#define PG0_CVR 0x60E8 /* eight ranges of three words */

#define PG0_GAMMA_CURVES 4
#define PG0_GAMMA_POINTS 129
#define PG0_CVR_RANGES 8
#define PG0_CCM_MASK 0x1FFFu

#define PARAM_CVR_CTRL 776
#define PARAM_CVR 788
#define PARAM_GAMMA 108412
#define PARAM_CCM 148356
#define PARAM_CSC 148472

/* 256 = 1.0; three rows of three coefficients and an offset. */
static const s32 pg0_ccm_default[12] = {
	393, -88, -49, 0, -49, 387, -82, 0, 9, -119, 366, 0,
};

// Keeps 13 bits of each value, so a negative coefficient is stored in two's complement: -88
// becomes 0x1FA8, and the pair 393, -88 gives 0x1FA80189. The usable range is -4096 to 4095.
static u32 pg0_ccm_word(u32 lo, u32 hi)
{
	return (lo & PG0_CCM_MASK) | (hi & PG0_CCM_MASK) << 16;
}

static void isp_post_pg0_top_init(struct isp_dev *ctx)
{
	u32 i;

	// The coefficients of every default row add up to 256, such as 393 - 88 - 49, so equal inputs
	// come out unchanged.
	for (i = 0; i < 6; i++)
		isp_reg_write(ctx, PG0_CCM + 4 * i,
			      pg0_ccm_word((u32)pg0_ccm_default[2 * i],
					   (u32)pg0_ccm_default[2 * i + 1]));
	isp_reg_update_bits(ctx, PG0_CSC_MODE, 2, 30, 2);
}

static u32 pg0_word(const struct isp_buf_desc *param, u32 ofs, u32 k)
{
	return isp_param_word(param, ofs + 4 * k);
}

static u32 pg0_half(const struct isp_buf_desc *param, u32 ofs, u32 k)
{
	return pg0_word(param, ofs, k) & 0xFFFF;
}

static void isp_pg0_gamma(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i, k, base;

	for (i = 0; i < PG0_GAMMA_CURVES; i++) {
		// The curves lie back to back, 129 words or 516 bytes apart; curve 1 starts at 108412 +
		// 516 = 108928.
		base = PARAM_GAMMA + 4 * PG0_GAMMA_POINTS * i;
		// Curves are 128 addresses apart, though each takes only 65 writes: 64 pairs and one
		// single point.
		isp_reg_write(ctx, PG0_GAMMA_ADDR, i << 7);
		isp_swreg_mpx_cfg_lut_sign(ctx, i, PG0_GAMMA_DATA, 1);
		for (k = 0; k < PG0_GAMMA_POINTS / 2; k++)
			isp_reg_write(ctx, PG0_GAMMA_DATA,
				      pg0_half(param, base, 2 * k) |
					      pg0_word(param, base, 2 * k + 1)
						      << 16);
		// Point 128 has no partner, as the count is odd, and is written alone.
		isp_reg_write(ctx, PG0_GAMMA_DATA,
			      pg0_word(param, base, PG0_GAMMA_POINTS - 1));
		isp_swreg_mpx_cfg_lut_sign(ctx, i, PG0_GAMMA_DATA, 0);
	}
}

static void isp_pg0_cvr(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i, a[7], j;

	isp_reg_update_bits(ctx, PG0_CVR_CTRL, pg0_word(param, PARAM_CVR, 0), 0,
			    1);
	for (i = 0; i < PG0_CVR_RANGES; i++) {
		// The record is stored field by field, not range by range: after the enable word come
		// seven arrays of eight words. Field 2 of range 3 is at 788 + 4 + 64 + 12 = 868.
		for (j = 0; j < 7; j++)
			a[j] = pg0_word(param, PARAM_CVR + 4 + 32 * j, i);
		isp_reg_write(ctx, PG0_CVR + 12 * i,
			      (a[1] & 0xFFFF) | a[0] << 16);
		isp_reg_write(ctx, PG0_CVR + 12 * i + 4,
			      (a[3] & 0xFFFF) | a[2] << 16);
		isp_reg_write(ctx, PG0_CVR + 12 * i + 8,
			      (a[4] & 0xFFFF) << 16 | (a[5] & 0xFF) << 8 |
				      (a[6] & 0xFF));
	}
}

static void isp_pg0_csc(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 s[16], k;

	for (k = 0; k < 16; k++)
		s[k] = pg0_word(param, PARAM_CSC, k);
	isp_reg_write(ctx, PG0_CSC0, (s[0] & 0xFFFF) | s[1] << 16);
	isp_reg_write(ctx, 0x6044, s[2]);
	isp_reg_write(ctx, 0x6058, (s[15] & 0xFFFF) | s[3] << 16);
	// Covers bits 0 to 28, so 13 bits of s[5] are kept. The mode in bits 30 and 31 is a separate
	// update, which leaves bit 29 untouched.
	isp_reg_update_bits(ctx, PG0_CSC_MODE, (s[4] & 0xFFFF) | s[5] << 16, 0,
			    29);
	isp_reg_update_bits(ctx, PG0_CSC_MODE, s[6], 30, 2);
	for (k = 0; k < 4; k++)
		isp_reg_write(ctx, 0x6048 + 4 * k,
			      (s[7 + 2 * k] & 0xFFFF) | s[8 + 2 * k] << 16);
}

static void isp_post_pg0_top_cfg_param(struct isp_dev *ctx,
				       const struct isp_buf_desc *param)
{
	u32 i;

	if (isp_param_flag(param, 1, 2))
		isp_pg0_gamma(ctx, param);
	if (isp_param_flag(param, 2, 0)) {
		for (i = 0; i < 6; i++)
			isp_reg_write(
				ctx, PG0_CCM + 4 * i,
				pg0_ccm_word(
					pg0_word(param, PARAM_CCM, 2 * i),
					pg0_word(param, PARAM_CCM, 2 * i + 1)));
	}
	// These fields start at bits 2, 4 and 16, while isp_pg0_cvr changes bit 0 of the same
	// register; field updates let either flag come alone.
	if (isp_param_flag(param, 1, 0)) {
		isp_reg_update_bits(ctx, PG0_CVR_CTRL,
				    pg0_word(param, PARAM_CVR_CTRL, 0), 2, 1);
		isp_reg_update_bits(ctx, PG0_CVR_CTRL,
				    pg0_word(param, PARAM_CVR_CTRL, 1), 4, 10);
		isp_reg_update_bits(ctx, PG0_CVR_CTRL,
				    pg0_word(param, PARAM_CVR_CTRL, 2), 16, 10);
	}
	if (isp_param_flag(param, 1, 1))
		isp_pg0_cvr(ctx, param);
	if (isp_param_flag(param, 2, 1))
		isp_pg0_csc(ctx, param);
}

const struct isp_block isp_post_pg0_top_block = {
	.name = "post_pg0",
	.init = isp_post_pg0_top_init,
	.cfg_param = isp_post_pg0_top_cfg_param,
};
