// SPDX-License-Identifier: GPL-2.0
/*
 * Auto-white-balance statistics: a 32 x 24 grid on even coordinates, the
 * gain windows and triangle of the parameter record, 768 block weights and
 * DMA channel 1.
 */
#include "isp_3a.h"

// Programs the white-balance statistics in ctx's registers: init loads defaults, the size hook
// lays out the blocks, and a parameter record then replaces the groups whose flags are set. A
// group without its flag keeps its earlier values, so records can be partial. AWB_CTRL collects
// bits from several of these steps and is changed field by field; the DMA sizing and the
// information pass read it back.
#define AWB_GAIN0 0xA80C
#define AWB_GAIN1 0xA814
#define AWB_CFA 0xA834
#define AWB_START 0xA838
#define AWB_SIZE 0xA83C
#define AWB_GRID 0xA840
#define AWB_CTRL 0xA858
#define AWB_EDGE_IDX 0xAA00
#define AWB_EDGE_DATA 0xAA04
#define AWB_WEIGHT_IDX 0xAA08
#define AWB_WEIGHT_PORT 0xAA0C
#define AWB_COLS 32
#define AWB_ROWS 24

void awb_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_write(ctx, 0xA800, 0x0FFF0000);
	isp_reg_write(ctx, 0xA804, 0x0FFF0000);
	isp_reg_write(ctx, 0xA808, 0x0FFF0000);
	isp_reg_write(ctx, AWB_GAIN0, 0x003E0020);
	isp_reg_write(ctx, AWB_GAIN1, 0x002A0020);
	isp_reg_write(ctx, 0xA810, 0x00520020);
	isp_reg_write(ctx, 0xA818, 0x00340040);
	isp_reg_update_bits(ctx, 0xA81C, 1, 1, 1);
	isp_reg_update_bits(ctx, 0xA828, 1, 1, 1);
	isp_reg_update_bits(ctx, 0xA81C, 0, 0, 1);
	isp_reg_update_bits(ctx, 0xA828, 0, 0, 1);
	isp_reg_update_bits(ctx, AWB_CFA, 1, 4, 1);
	isp_reg_write(ctx, AWB_WEIGHT_IDX, 0);
	// Eight weights of 15 a word, the largest a 4-bit weight can hold.
	for (i = 0; i < 128; i++)
		isp_reg_write(ctx, AWB_WEIGHT_PORT, 0xFFFFFFFF);
	isp_reg_update_bits(ctx, 0xA844, 4095, 16, 12);
	isp_reg_update_bits(ctx, 0xA844, 0, 0, 12);
	// These two loops give defaults to the four registers that flag 0.3 later overwrites as whole
	// words.
	for (i = 0; i < 2; i++) {
		isp_reg_update_bits(ctx, 0xA848 + 4 * i, 2048, 16, 12);
		isp_reg_update_bits(ctx, 0xA848 + 4 * i, 64, 0, 12);
	}
	for (i = 0; i < 2; i++) {
		isp_reg_update_bits(ctx, 0xA850 + 4 * i, 4095, 16, 12);
		isp_reg_update_bits(ctx, 0xA850 + 4 * i, 0, 0, 12);
	}
	isp_reg_update_bits(ctx, AWB_CTRL, 2, 11, 2);
	isp_reg_update_bits(ctx, AWB_CTRL, 0, 8, 1);
	isp_reg_update_bits(ctx, AWB_CTRL, 0, 6, 1);
	isp_reg_update_bits(ctx, AWB_CTRL, 1, 5, 1);
	isp_reg_update_bits(ctx, AWB_CTRL, 0, 3, 2);
	isp_reg_update_bits(ctx, AWB_CTRL, 0, 2, 1);
	isp_reg_update_bits(ctx, AWB_CTRL, 0, 1, 1);
	// The next eight registers, 0xA85C to 0xA878, are the ones flag 0.2 replaces.
	for (i = 0; i < 4; i++)
		isp_reg_update_bits(ctx, 0xA85C + 4 * i, 0, 0, 20);
	for (i = 0; i < 4; i++)
		isp_reg_update_bits(ctx, 0xA86C + 4 * i, 256, 0, 10);
	isp_reg_write(ctx, 0xA87C, 0x07D003E8);
	isp_reg_update_bits(ctx, 0xA880, 3000, 0, 12);
}

void awb_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row)
{
	isp_reg_update_bits(ctx, AWB_CFA, col, 2, 2);
	isp_reg_update_bits(ctx, AWB_CFA, row, 0, 2);
}

void awb_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 w = fmt->width & 0xFFFF, h = fmt->height & 0xFFFF;
	u32 x[AWB_COLS + 1], y[AWB_ROWS + 1], k;

	isp_reg_write(ctx, AWB_GRID, AWB_COLS << 16 | AWB_ROWS);
	isp_reg_write(ctx, AWB_START, 0);
	isp_reg_write(ctx, AWB_SIZE, h | w << 16);
	for (k = 0; k <= AWB_COLS; k++)
		x[k] = 2 * (k * w / (2 * AWB_COLS));
	// Even edges can make block heights differ: at height 1080 the first edges are 0, 44 and 90,
	// since 1080 / 48 is cut to 22 before doubling. The last edge is 1080 again.
	for (k = 0; k <= AWB_ROWS; k++)
		y[k] = 2 * (k * h / (2 * AWB_ROWS));
	// The table has 33 words; the 25 row edges run out first, so the last eight have 0 in the row
	// half.
	isp_3a_write_edges(ctx, AWB_EDGE_IDX, AWB_EDGE_DATA, x, AWB_COLS + 1, y,
			   AWB_ROWS + 1);
}

void awb_cfg_dmawr_size(struct isp_dev *ctx)
{
	u32 n = 0;

	// The size grows by 384 for each step of the field in bits 3-4: 0 gives 384 and 3 gives 1536.
	// It goes in the upper half, beside AF's size.
	isp_reg_read_bits(ctx, AWB_CTRL, &n, 3, 2);
	isp_reg_update_bits(ctx, ISP_3A_DMA_SIZE0, (768 * n + 768) / 2, 16, 16);
}

// Joins two record words into one register, the first in the low half. Words 0x20 and 0x3E give
// 0x003E0020, the default of AWB_GAIN0. Bits above 15 of either word are dropped.
static u32 awb_pair(const struct isp_buf_desc *param, u32 ofs)
{
	return (isp_param_word(param, ofs) & 0xFFFF) |
	       isp_param_word(param, ofs + 4) << 16;
}

/* Flags 0.2 (windows), 0.3 (triangle) and 0.4 (gain windows). */
void awb_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i, ofs;

	if (isp_param_flag(param, 0, 2)) {
		for (i = 0; i < 8; i++)
			isp_reg_write(
				ctx, 0xA85C + 4 * i,
				isp_param_word(param,
					       ISP_3A_PARAM_AWB_WIN + 4 * i));
		// The ninth window register takes the words at 160 and 164, which end just before the
		// triangle's sub-record at 168.
		isp_reg_write(ctx, 0xA884,
			      awb_pair(param, ISP_3A_PARAM_AWB_WIN + 32));
	}
	if (isp_param_flag(param, 0, 3)) {
		ofs = ISP_3A_PARAM_AWB_TRI;
		isp_reg_update_bits(ctx, AWB_CTRL,
				    isp_param_word(param, ofs) & 1, 0, 1);
		// The word at 168 was the switch bit, so the pairs start at 172, eight bytes apart; the
		// last uses 196 and 200.
		for (i = 0; i < 4; i++)
			isp_reg_write(ctx, 0xA848 + 4 * i,
				      awb_pair(param, ofs + 4 + 8 * i));
	}
	if (isp_param_flag(param, 0, 4)) {
		isp_reg_write(ctx, AWB_GAIN0,
			      awb_pair(param, ISP_3A_PARAM_AWB_GAIN));
		isp_reg_write(ctx, AWB_GAIN1,
			      awb_pair(param, ISP_3A_PARAM_AWB_GAIN + 8));
	}
}

/* Flag 1.2: one 32-bit word a weight, 4 bits used. */
void awb_cfg_stat_blk_weight(struct isp_dev *ctx,
			     const struct isp_buf_desc *param)
{
	if (!isp_param_flag(param, 1, 2))
		return;
	// Bit 2 comes from a separate word at 1428, under the same flag as the weights, so the two are
	// updated together.
	isp_reg_update_bits(ctx, AWB_CTRL,
			    isp_param_word(param, ISP_3A_PARAM_AWB_LUMA) & 1, 2,
			    1);
	/* Little-endian words: the low nibble is in each word's first byte. */
	isp_3a_write_weights(ctx, AWB_WEIGHT_IDX, AWB_WEIGHT_PORT,
			     (const u8 *)param->vaddr[0] +
				     ISP_3A_PARAM_AWB_WEIGHT,
			     4, ISP_AWB_WEIGHTS);
}

// AWB_GRID needs all six bits of its column field, since 32 is 0x20. No entry is direct, so these
// words come through the buffered read.
static const struct isp_3a_info_src awb_info[] = {
	{ AWB_GRID, 0, 16, 6, 0 },        { AWB_GRID, 1, 0, 6, 0 },
	{ AWB_CTRL, 2, 3, 2, 0 },         { AWB_CTRL, 3, 2, 1, 0 },
	{ AWB_CFA, 4, 4, 1, 0 },          { 0x4028, 5, 16, 16, 0 },
	{ 0x4028, 6, 0, 16, 0 },          { 0x402C, 7, 16, 16, 0 },
	{ 0x402C, 8, 0, 16, 0 },          { 0x4030, 9, 0, 16, 0 },
	{ ISP_3A_PIPE_EN3, 10, 4, 3, 0 },
};

void awb_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	isp_3a_put_info(ctx, stat, ISP_STAT_AWB_INFO, awb_info,
			ARRAY_SIZE(awb_info));
}
