// SPDX-License-Identifier: GPL-2.0
/*
 * Global tone mapping: one 129-point 12-bit curve. The default curve is
 * known at a few points; between them it is interpolated linearly, which
 * keeps it monotone. User parameters replace it whole.
 */
#include "isp_nr_tm.h"

#define GTM_LUT_IDX 0x4440
#define GTM_LUT_PORT 0x4444
#define GTM_POINTS 129
#define GTM_REC 110992u

struct gtm_knot {
	u8 at;
	u16 val;
};

static const struct gtm_knot gtm_knots[] = {
	{ 0, 0 },     { 1, 97 },    { 2, 132 },    { 3, 159 },
	{ 4, 181 },   { 5, 200 },   { 6, 217 },    { 7, 233 },
	{ 8, 247 },   { 9, 261 },   { 32, 461 },   { 48, 630 },
	{ 64, 1176 }, { 96, 2998 }, { 127, 4066 }, { 128, 4095 },
};

/* Point i of the default curve. */
static u32 gtm_default_point(u32 i)
{
	const struct gtm_knot *a, *b;
	u32 k;

	for (k = 1; k < ARRAY_SIZE(gtm_knots); k++) {
		a = &gtm_knots[k - 1];
		b = &gtm_knots[k];
		if (i <= b->at)
			return a->val + (b->val - a->val) * (i - a->at) /
						(b->at - a->at);
	}
	return 4095;
}

static void isp_gtm_init(struct isp_dev *ctx)
{
	u32 k;

	isp_reg_write(ctx, 0x4400, 0x01000000);
	isp_reg_write(ctx, 0x4404, 0);
	isp_reg_write(ctx, GTM_LUT_IDX, 0);
	for (k = 0; k < GTM_POINTS / 2; k++)
		isp_reg_write(ctx, GTM_LUT_PORT,
			      (gtm_default_point(2 * k) & 0xFFF) |
				      (gtm_default_point(2 * k + 1) & 0xFFF)
					      << 12);
	isp_reg_write(ctx, GTM_LUT_PORT, 0xFFF);
	isp_reg_write(ctx, 0x4408, 0x54333345);
	isp_reg_write(ctx, 0x440C, 0xEEEDCB98);
}

static void isp_gtm_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	u32 k;

	if (!isp_param_flag(param, ISP_FLAG_GTM))
		return;
	isp_lut_open(ctx, 0, GTM_LUT_IDX, 0, GTM_LUT_PORT);
	for (k = 0; k < GTM_POINTS / 2; k++)
		isp_reg_write(ctx, GTM_LUT_PORT,
			      PW(GTM_REC + 8 * k) | PW(GTM_REC + 8 * k + 4)
							    << 12);
	isp_reg_write(ctx, GTM_LUT_PORT, PW(GTM_REC + 512));
	isp_lut_close(ctx, 0, GTM_LUT_PORT);
}

const struct isp_block isp_gtm_block = {
	.name = "gtm",
	.init = isp_gtm_init,
	.cfg_param = isp_gtm_cfg_param,
};
