// SPDX-License-Identifier: GPL-2.0
/*
 * Raw compression of the Bayer frames the temporal NR keeps in memory: two
 * identical instances, 0x800 apart, whose ratio follows the TNR bit depth.
 */
#include "isp_nr_tm.h"

#define CMPR_INST_STEP 0x800
#define CMPR_RATIO 0xD220
#define CMPR_LIMITS 0xD308

static const u32 cmpr_curve[10] = {
	0x0D0E0F10, 0x0B0C0C0D, 0x090A0A0B, 0x07080809, 0x05060607,
	0x03040405, 0x01020203, 0x00000101, 0,          0,
};

static void cmpr_raw_inst_init(struct isp_dev *ctx, u32 base)
{
	static const u32 groups[3] = { 0xD278, 0xD2A0, 0xD2C8 };
	u32 g, i;

	isp_reg_update_bits(ctx, CMPR_RATIO + base, 128, 4, 9);
	for (g = 0; g < 3; g++)
		for (i = 0; i < 10; i++)
			isp_reg_write(ctx, groups[g] + base + 4 * i,
				      cmpr_curve[i]);
	for (i = 0; i < 3; i++)
		isp_reg_write(ctx, 0xD26C + base + 4 * i, 0x01000800);
	isp_reg_update_bits(ctx, CMPR_LIMITS + base, 31, 24, 6);
	isp_reg_update_bits(ctx, CMPR_LIMITS + base, 17, 16, 6);
}

static void isp_cmpr_raw_init(struct isp_dev *ctx)
{
	cmpr_raw_inst_init(ctx, 0);
	cmpr_raw_inst_init(ctx, CMPR_INST_STEP);
}

void isp_cmpr_raw_cfg_ratio(struct isp_dev *ctx)
{
	u32 ratio = ctx->tnr_bits << 4;

	isp_reg_update_bits(ctx, CMPR_RATIO, ratio, 4, 9);
	isp_reg_update_bits(ctx, CMPR_RATIO + CMPR_INST_STEP, ratio, 4, 9);
}

const struct isp_block isp_cmpr_raw_block = {
	.name = "cmpr_raw",
	.init = isp_cmpr_raw_init,
};
