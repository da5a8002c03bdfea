// SPDX-License-Identifier: GPL-2.0
/*
 * Defect pixel correction, one instance per front-end channel. The record
 * interleaves the two instances' words; all of one instance is written
 * before the other's.
 */
#include "isp_blocks.h"
#include "isp_reg.h"

#define DPC_CTRL 0x00
#define DPC_THR0 0x04
#define DPC_THR1 0x08
#define DPC_THR2 0x0C
#define DPC_SLOPE 0x10
#define DPC_MODE 0x18
#define DPC_DET 0x1C
#define DPC_CNT 0x20
#define DPC_LIMIT 0x24
#define DPC_WGT 0x28
#define DPC_CORR 0x34
#define DPC_MAX 0x38
#define DPC_DBG 0x3C

#define PARAM_DPC 139720
#define DPC_PARAM_WORDS 18

// The record stores words in pairs, one for each instance, so the word offset picks which half of
// each pair belongs to a base.
static const struct dpc_inst {
	u32 base;
	u32 word; /* byte offset of the instance's word in each record pair */
} dpc_insts[] = {
	{ 0x980, 0 },
	{ 0xD80, 4 },
};

static void isp_dpc_init(struct isp_dev *ctx)
{
	u32 i, b;

	// Both instances get identical defaults. Fields that isp_dpc_cfg_param does not write, such as
	// the low 12 bits of DPC_LIMIT, keep these values while streaming, so this must run before any
	// record is applied.
	for (i = 0; i < ARRAY_SIZE(dpc_insts); i++) {
		b = dpc_insts[i].base;
		isp_reg_update_bits(ctx, b + DPC_CTRL, 1, 0, 1);
		isp_reg_update_bits(ctx, b + DPC_CTRL, 1, 4, 1);
		isp_reg_write(ctx, b + DPC_THR0, 0x02000080);
		isp_reg_write(ctx, b + DPC_THR1, 0x01B30096);
		isp_reg_write(ctx, b + DPC_THR2, 0x014C00C4);
		isp_reg_update_bits(ctx, b + DPC_CNT, 0, 8, 2);
		isp_reg_update_bits(ctx, b + DPC_CNT, 61, 0, 8);
		isp_reg_update_bits(ctx, b + DPC_LIMIT, 2, 28, 2);
		isp_reg_update_bits(ctx, b + DPC_LIMIT, 1, 24, 1);
		isp_reg_update_bits(ctx, b + DPC_LIMIT, 4095, 0, 12);
		isp_reg_write(ctx, b + DPC_WGT, 0x00210851);
		isp_reg_write(ctx, b + DPC_CORR, 0x00013703);
		isp_reg_write(ctx, b + DPC_MAX, 0xFFF);
		isp_reg_update_bits(ctx, b + DPC_DBG, 0, 16, 1);
		isp_reg_update_bits(ctx, b + DPC_DBG, 0, 0, 12);
		isp_reg_update_bits(ctx, b + DPC_SLOPE, 32, 24, 8);
		isp_reg_update_bits(ctx, b + DPC_MODE, 2, 16, 3);
		isp_reg_update_bits(ctx, b + DPC_MODE, 1, 24, 1);
	}
}

static void isp_dpc_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row, i;

	// One format code serves both instances. The column goes to bits 8-9 and the row to bits
	// 12-13, clear of the two control bits set at init.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	for (i = 0; i < ARRAY_SIZE(dpc_insts); i++) {
		isp_reg_update_bits(ctx, dpc_insts[i].base + DPC_CTRL, col, 8,
				    2);
		isp_reg_update_bits(ctx, dpc_insts[i].base + DPC_CTRL, row, 12,
				    2);
	}
}

static void isp_dpc_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	u32 i, k, b, d[DPC_PARAM_WORDS];

	// Without the flag, neither instance is touched and the last settings stay in force.
	if (!isp_param_flag(param, 1, 5))
		return;
	for (i = 0; i < ARRAY_SIZE(dpc_insts); i++) {
		b = dpc_insts[i].base;
		// Pairs are 8 bytes apart, so word k of an instance is at 139720 + 8 * k plus its offset.
		// Word 3 of the second instance is at 139720 + 24 + 4 = 139748.
		for (k = 0; k < DPC_PARAM_WORDS; k++)
			d[k] = isp_param_word(param, PARAM_DPC + 8 * k +
							     dpc_insts[i].word);
		// The lower value is masked to 16 bits so it cannot disturb the upper one, whose own
		// excess bits fall off in the shift. The init value 0x02000080 corresponds to d[0] = 0x80
		// and d[1] = 0x200.
		isp_reg_write(ctx, b + DPC_THR0, (d[0] & 0xFFFF) | d[1] << 16);
		isp_reg_write(ctx, b + DPC_THR1, (d[2] & 0xFFFF) | d[3] << 16);
		isp_reg_write(ctx, b + DPC_THR2, (d[4] & 0xFFFF) | d[5] << 16);
		isp_reg_update_bits(ctx, b + DPC_SLOPE, d[6], 24, 8);
		// Three values fill the register completely: 8 bits, then 12 bits from bit 8, then 12 bits
		// from bit 20.
		isp_reg_write(ctx, b + DPC_DET,
			      (d[7] & 0xFF) | (d[8] & 0xFFF) << 8 |
				      (d[9] & 0xFFF) << 20);
		isp_reg_update_bits(ctx, b + DPC_LIMIT, d[10], 16, 8);
		// The record has the last word on bit 0, which init sets to 1.
		isp_reg_update_bits(ctx, b + DPC_CTRL, d[11], 0, 1);
		isp_reg_update_bits(ctx, b + DPC_LIMIT, d[12], 24, 1);
		isp_reg_update_bits(ctx, b + DPC_CNT, d[13], 8, 2);
		isp_reg_update_bits(ctx, b + DPC_MODE, d[14], 20, 1);
		isp_reg_update_bits(ctx, b + DPC_CORR, d[15], 4, 1);
		isp_reg_update_bits(ctx, b + DPC_CORR, d[16], 0, 2);
		isp_reg_update_bits(ctx, b + DPC_DBG, d[17], 16, 1);
	}
}

const struct isp_block isp_dpc_block = {
	.name = "dpc",
	.init = isp_dpc_init,
	.cfg_fmt = isp_dpc_cfg_fmt,
	.cfg_param = isp_dpc_cfg_param,
};
