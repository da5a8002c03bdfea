// SPDX-License-Identifier: GPL-2.0
/* Demosaic: its defaults, the Bayer phase and the noise-group thresholds. */
#include "isp_blocks.h"
#include "isp_reg.h"

#define DMS_CTRL 0x5000
#define DMS_CFG 0x5004
#define DMS_THR 0x5030
#define DMS_CLIP 0x5044
#define DMS_NR 0x5064

#define PARAM_NOISE_FLAGS 142476
#define PARAM_DMS 148344

// Ten words for 0x5008 to 0x502C, ending just below DMS_THR, which is set field by field.
static const u32 dms_defaults0[] = {
	0x000408FF, 0x0000004E, 0x00005EFF, 0x00141200, 0x00001EA7,
	0x00282080, 0x8080FF00, 0x0000FF01, 0x00008887, 0x003C8811,
};

// Twelve words for 0x5034 to 0x5060. The fifth lands on DMS_CLIP.
static const u32 dms_defaults1[] = {
	0x01000040, 0x00800180, 0x00001008, 0xFFFECA84, 0x01000005, 0x00800200,
	0xFFFFE01F, 0xFF008010, 0x2D201700, 0x806F5B40, 0xB5A99D8F, 0xFFEFDECA,
};

static void isp_dms_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_update_bits(ctx, DMS_CTRL, 1, 4, 1);
	isp_reg_update_bits(ctx, DMS_CFG, 0, 24, 1);
	isp_reg_update_bits(ctx, DMS_CFG, 0, 23, 1);
	isp_reg_update_bits(ctx, DMS_CFG, 0, 19, 4);
	isp_reg_update_bits(ctx, DMS_CFG, 24, 9, 6);
	isp_reg_update_bits(ctx, DMS_CFG, 24, 3, 6);
	isp_reg_update_bits(ctx, DMS_CFG, 0, 0, 3);
	for (i = 0; i < ARRAY_SIZE(dms_defaults0); i++)
		isp_reg_write(ctx, 0x5008 + 4 * i, dms_defaults0[i]);
	isp_reg_update_bits(ctx, DMS_THR, 40, 24, 8);
	isp_reg_update_bits(ctx, DMS_THR, 16, 4, 12);
	isp_reg_update_bits(ctx, DMS_THR, 0, 0, 1);
	for (i = 0; i < ARRAY_SIZE(dms_defaults1); i++)
		isp_reg_write(ctx, 0x5034 + 4 * i, dms_defaults1[i]);
	isp_reg_update_bits(ctx, DMS_NR, 1, 5, 1);
	// This has to follow the table loop, which writes the whole of DMS_CLIP. It raises bits 16-25
	// to their maximum, turning the table's 0x01000005 into 0x03FF0005.
	isp_reg_update_bits(ctx, DMS_CLIP, 0x3FF, 16, 10);
}

static void isp_dms_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	// The Bayer phase comes from the format code alone: column in bits 2-3, row in bits 0-1. Bit
	// 4, set by isp_dms_init, is left alone.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, DMS_CTRL, col, 2, 2);
	isp_reg_update_bits(ctx, DMS_CTRL, row, 0, 2);
}

/* The demosaic takes its size from the frame. */
static void isp_dms_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	(void)ctx;
	(void)fmt;
}

static void isp_dms_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	// Both flags must be set, the block's own and the noise group's. Otherwise the registers keep
	// their previous values.
	if (!isp_param_flag(param, 1, 7) ||
	    !isp_param_flag(param, PARAM_NOISE_FLAGS, 4))
		return;
	// Three consecutive words feed three fields. Each update is limited to its own bits, so bit 5
	// of DMS_NR stays as initialised.
	isp_reg_update_bits(ctx, DMS_NR, isp_param_word(param, PARAM_DMS), 0,
			    4);
	isp_reg_update_bits(ctx, DMS_CLIP, isp_param_word(param, PARAM_DMS + 4),
			    0, 10);
	isp_reg_update_bits(ctx, DMS_CLIP, isp_param_word(param, PARAM_DMS + 8),
			    16, 10);
}

const struct isp_block isp_dms_block = {
	.name = "dms",
	.init = isp_dms_init,
	.cfg_fmt = isp_dms_cfg_fmt,
	.cfg_size = isp_dms_cfg_size,
	.cfg_param = isp_dms_cfg_param,
};
