// SPDX-License-Identifier: GPL-2.0
/*
 * Top block: frame size, input path and type, CFA mode and pattern, the
 * pipeline's module enables, WDR path selects, the interrupt status and
 * reset, and the register override list of the parameter record. Interrupt,
 * reset and maintain controls act on the hardware at once; everything else
 * goes through the register path.
 */
#include "isp_blocks.h"
#include "isp_hw.h"
#include "isp_reg.h"

#define TOP_FRM_SIZE0 0x000
#define TOP_FRM_SIZE1 0x004
#define TOP_FRM_HSIZE 0x008
#define TOP_PATH_EN 0x010
#define TOP_INPUT 0x014
#define TOP_SCALER_SEL 0x018
#define TOP_CTRL_044 0x044
#define TOP_IRQ_EN 0x080
#define TOP_IRQ_CLR 0x084
#define TOP_CTRL_088 0x088
#define TOP_CTRL_0B4 0x0B4
#define TOP_IRQ_STAT 0x1C4
#define TOP_CFA_MODE 0x400
#define TOP_CFA_PAT0 0x404
#define TOP_CFA_PAT1 0x408
#define TOP_MOD_EN 0x40C
#define TOP_FE_EN0 0x410
#define TOP_FE_EN1 0x414
#define TOP_PIPE_EN0 0x418
#define TOP_PIPE_EN1 0x41C
#define TOP_PIPE_EN2 0x420
#define TOP_PIPE_EN3 0x424
#define TOP_CTRL_428 0x428
// 0x10000 is the first address after the 16384 buffered words (16384 * 4 = 65536), so this
// register and TOP_DECMPR are reached with the isp_hwreg calls only.
#define TOP_BLK_RESET 0x10000
#define TOP_DECMPR 0x10040

#define TOP_PARAM_MODULE 540
// Each entry takes 16 bytes, so the 200 entries end at 156124 + 3200 = 159324.
#define TOP_PARAM_OVERRIDE 156124
#define TOP_OVERRIDE_ENTRIES 200
/* The buffered register range: 16384 words. */
#define TOP_OVERRIDE_MAX_INDEX (ISP_REG_BUFFERED_LIMIT / 4)

#define TOP_INFO_CFA_MODE 135008
#define TOP_INFO_READ_BACK 135012

/* ---------------- init and format ---------------- */

/* The two front-end channels differ only in the input select of bits 0-1. */
static const struct {
	u32 reg;
	u32 input;
} isp_top_fe[] = {
	{ TOP_FE_EN0, 0 },
	{ TOP_FE_EN1, 1 },
};

void isp_top_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_update_bits(ctx, TOP_CTRL_044, 1, 2, 1);
	// Of these defaults, the module record can later replace bits 4-5, 8-9 and 12-13; bits 0-2, 6,
	// 16 and 20 stay as set here unless an override entry rewrites the register.
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 0, 0, 3);
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 2, 4, 3);
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 1, 8, 2);
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 0, 12, 2);
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 0, 16, 1);
	isp_reg_update_bits(ctx, TOP_PIPE_EN3, 0, 20, 1);
	// ORs in bits 6, 9 and 12 and keeps the rest. Bit 6 is the one isp_top_req_info reports, and
	// bit 9 can be changed later by module word 4.
	isp_reg_write(ctx, TOP_MOD_EN, isp_reg_read(ctx, TOP_MOD_EN) | 0x1240);
	for (i = 0; i < ARRAY_SIZE(isp_top_fe); i++) {
		// The five updates leave the low six bits at 0x2C for the first channel and 0x2D for the
		// second.
		isp_reg_update_bits(ctx, isp_top_fe[i].reg, 1, 2, 1);
		isp_reg_update_bits(ctx, isp_top_fe[i].reg, 1, 3, 1);
		isp_reg_update_bits(ctx, isp_top_fe[i].reg, 1, 5, 1);
		isp_reg_update_bits(ctx, isp_top_fe[i].reg, 0, 4, 1);
		isp_reg_update_bits(ctx, isp_top_fe[i].reg, isp_top_fe[i].input,
				    0, 2);
	}
	isp_reg_write(ctx, TOP_PIPE_EN0, 0x0003733F);
	isp_reg_write(ctx, TOP_PIPE_EN1, 0x000003EA);
	isp_reg_write(ctx, TOP_PIPE_EN2, 0x020D4D7D);
	isp_reg_update_bits(ctx, TOP_CTRL_428, 0, 0, 1);
	isp_reg_update_bits(ctx, TOP_CTRL_088, 1, 16, 2);
	isp_reg_update_bits(ctx, TOP_CTRL_088, 0x437, 0, 16);
	isp_reg_update_bits(ctx, TOP_CTRL_0B4, 1, 26, 1);
	isp_hwreg_write(ctx, TOP_IRQ_EN, 1);
	isp_reg_update_bits(ctx, TOP_INPUT, 0, 19, 1);
	isp_reg_update_bits(ctx, TOP_SCALER_SEL, 6, 20, 10);
	isp_reg_update_bits(ctx, TOP_SCALER_SEL, 0, 0, 20);
}

/* Sixteen 4-bit colour indices, entries 0-7 in 0x404 and 8-15 in 0x408. */
#define ISP_CFA_BAYER0 0x32321010u
// Read from the low nibble, both words hold 0 1 0 1 2 3 2 3, so the Bayer pattern repeats after
// eight entries.
#define ISP_CFA_BAYER1 0x32321010u
// From the low nibble this is 0 1 0 2 4 3 4 3, and the next word is 0 2 0 1 4 3 4 3. Indices 1 and
// 2 trade places, so the two registers need different values.
#define ISP_CFA_RGBIR0 0x34342010u
#define ISP_CFA_RGBIR1 0x34341020u

// A YUV format returns before the CFA registers, which then keep the values of the last raw
// format. For a raw format the pattern and mode are set as well, and the WDR selects in
// TOP_CFA_MODE are cleared.
void isp_top_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	// Width goes in the upper half and height in the lower: 1920x1080 gives 0x07800438. The mask
	// keeps a height above 16 bits out of the width.
	u32 size = fmt->width << 16 | (fmt->height & 0xFFFF);
	int rgbir;

	isp_reg_write(ctx, TOP_FRM_SIZE0, size);
	isp_reg_write(ctx, TOP_FRM_SIZE1, size);
	isp_reg_write(ctx, TOP_FRM_HSIZE, (fmt->width << 16) + 5);
	if (ISP_CODE_IS_YUV(fmt->code)) {
		isp_reg_update_bits(ctx, TOP_INPUT, 2, 0, 2);
		isp_reg_update_bits(ctx, TOP_INPUT, 0, 16, 3);
		isp_reg_update_bits(ctx, TOP_INPUT, 1, 19, 1);
		return;
	}
	rgbir = isp_hw_convert_fmt(fmt->code) == 4;
	isp_reg_update_bits(ctx, TOP_INPUT, 3, 0, 2);
	isp_reg_update_bits(ctx, TOP_INPUT, 1, 16, 3);
	isp_reg_update_bits(ctx, TOP_INPUT, 0, 19, 1);
	isp_reg_update_bits(ctx, TOP_CFA_MODE, rgbir ? 4 : 1, 0, 3);
	isp_reg_update_bits(ctx, TOP_CFA_MODE, 14, 12, 5);
	// Bits 8-9 and 4-5 are the fields that isp_top_cfg_wdr sets, so for a raw format that call has
	// to come after this one or its selects are lost.
	isp_reg_update_bits(ctx, TOP_CFA_MODE, 0, 8, 2);
	isp_reg_update_bits(ctx, TOP_CFA_MODE, 0, 4, 2);
	isp_reg_write(ctx, TOP_CFA_PAT0,
		      rgbir ? ISP_CFA_RGBIR0 : ISP_CFA_BAYER0);
	isp_reg_write(ctx, TOP_CFA_PAT1,
		      rgbir ? ISP_CFA_RGBIR1 : ISP_CFA_BAYER1);
}

/* ---------------- enables and WDR ---------------- */

void isp_top_enable(struct isp_dev *ctx)
{
	// Uses the format stored in ctx, not an argument, so ctx->fmt must be current. For YUV it
	// writes 0 to bits 16-18, the same value as isp_top_disable.
	isp_reg_update_bits(ctx, TOP_INPUT,
			    ISP_CODE_IS_YUV(ctx->fmt.code) ? 0 : 1, 16, 3);
}

void isp_top_disable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, TOP_INPUT, 0, 16, 3);
}

void isp_top_cfg_wdr(struct isp_dev *ctx, u32 mode)
{
	// Any nonzero mode counts as 1, so the different WDR modes are not told apart here. Module
	// words 0, 1 and 48 write three of the four fields below again; bits 4-5 of TOP_MOD_EN are not
	// in that table.
	u32 m = mode ? 1 : 0;

	isp_reg_update_bits(ctx, TOP_MOD_EN, m, 4, 2);
	isp_reg_update_bits(ctx, TOP_MOD_EN, m, 0, 1);
	isp_reg_update_bits(ctx, TOP_CFA_MODE, m, 8, 2);
	isp_reg_update_bits(ctx, TOP_CFA_MODE, m, 4, 2);
}

/* ---------------- direct controls ---------------- */

void isp_top_mtn_enable(struct isp_dev *ctx)
{
	// Writes 1 whatever the format is, while isp_top_enable writes 0 for YUV.
	isp_hwreg_update_bits(ctx, TOP_INPUT, 1, 16, 3);
}

void isp_top_mtn_disable(struct isp_dev *ctx)
{
	isp_hwreg_update_bits(ctx, TOP_INPUT, 0, 16, 3);
}

void isp_top_mtn_irq_enable(struct isp_dev *ctx)
{
	isp_hwreg_write(ctx, TOP_IRQ_EN, 1);
}

u32 isp_top_irq_stat(struct isp_dev *ctx)
{
	u32 status = isp_hwreg_read(ctx, TOP_IRQ_STAT);

	// Only the bits just read are written back, so an event raised after the read is not cleared
	// without the caller having seen it.
	isp_hwreg_write(ctx, TOP_IRQ_CLR, status);
	return status;
}

void isp_top_reset(struct isp_dev *ctx)
{
	// Bit 2 is pulsed, set and then released. The interrupt clear comes last, so that status
	// raised before or during the reset is not left for the next isp_top_irq_stat.
	isp_hwreg_update_bits(ctx, TOP_BLK_RESET, 1, 2, 1);
	isp_hwreg_update_bits(ctx, TOP_BLK_RESET, 0, 2, 1);
	isp_hwreg_write(ctx, TOP_IRQ_CLR, 0xFFFFFFFF);
}

void isp_top_decmpr_disable(struct isp_dev *ctx)
{
	// Disabling means writing 1 to bits 3 and 7, not 0.
	isp_hwreg_update_bits(ctx, TOP_DECMPR, 1, 3, 1);
	isp_hwreg_update_bits(ctx, TOP_DECMPR, 1, 7, 1);
}

u32 isp_top_path_status(struct isp_dev *ctx)
{
	u32 v = 0;

	// The five bits arrive shifted down, so bit n of the result is register bit 8 + n. Bits 8 to
	// 10 are the ones isp_wrmifx3_module_enable switches for its three writers.
	isp_hwreg_read_bits(ctx, TOP_PATH_EN, &v, 8, 5);
	return v;
}

/* ---------------- parameters ---------------- */

/* One enable field of the top module record: register bits <- word. */
struct isp_top_field {
	// Sixteen bits cover the buffered registers, such as 0xA448, but not addresses from 0x10000
	// up.
	u16 reg;
	u8 start;
	u8 len;
	// An index in words, not bytes: word 55 is read at 540 + 4 * 55 = 760.
	u8 word;
};

/*
 * In the order the hardware takes them: the rows of 0x400 to 0x420, then the
 * later fields. Words 19, 20 and 41 (the noise-reduction enables) are the
 * device core's.
 */
static const struct isp_top_field isp_top_module_fields[] = {
	{ TOP_CFA_MODE, 4, 2, 1 },   { TOP_CFA_MODE, 8, 2, 0 },
	{ TOP_MOD_EN, 7, 1, 2 },     { TOP_MOD_EN, 8, 1, 3 },
	{ TOP_MOD_EN, 9, 1, 4 },     { TOP_MOD_EN, 10, 1, 5 },
	{ TOP_FE_EN0, 2, 1, 6 },     { TOP_FE_EN0, 3, 1, 8 },
	{ TOP_FE_EN0, 4, 1, 10 },    { TOP_FE_EN0, 5, 1, 12 },
	{ TOP_FE_EN1, 2, 1, 7 },     { TOP_FE_EN1, 3, 1, 9 },
	{ TOP_FE_EN1, 4, 1, 11 },    { TOP_FE_EN1, 5, 1, 13 },
	{ TOP_PIPE_EN0, 0, 1, 14 },  { TOP_PIPE_EN0, 1, 1, 15 },
	{ TOP_PIPE_EN0, 2, 1, 16 },  { TOP_PIPE_EN0, 5, 2, 17 },
	{ TOP_PIPE_EN0, 9, 1, 18 },  { TOP_PIPE_EN0, 12, 1, 21 },
	{ TOP_PIPE_EN0, 14, 1, 22 }, { TOP_PIPE_EN1, 9, 1, 23 },
	{ TOP_PIPE_EN1, 1, 1, 24 },  { TOP_PIPE_EN1, 2, 1, 25 },
	{ TOP_PIPE_EN1, 3, 1, 26 },  { TOP_PIPE_EN1, 4, 1, 27 },
	{ TOP_PIPE_EN1, 6, 1, 28 },  { TOP_PIPE_EN1, 7, 1, 29 },
	{ TOP_PIPE_EN2, 4, 1, 30 },  { TOP_PIPE_EN2, 5, 1, 31 },
	{ TOP_PIPE_EN2, 6, 1, 32 },  { TOP_PIPE_EN2, 7, 1, 33 },
	{ TOP_PIPE_EN2, 8, 1, 34 },  { TOP_PIPE_EN2, 10, 1, 35 },
	{ TOP_PIPE_EN2, 11, 1, 36 }, { TOP_PIPE_EN2, 16, 1, 37 },
	{ TOP_PIPE_EN2, 18, 1, 38 }, { TOP_PIPE_EN2, 19, 1, 39 },
	{ TOP_PIPE_EN2, 14, 1, 40 }, { TOP_PIPE_EN2, 25, 1, 42 },
	{ TOP_PIPE_EN0, 17, 2, 49 }, { 0xA214, 12, 1, 55 },
	{ TOP_PIPE_EN3, 4, 2, 50 },  { TOP_PIPE_EN3, 8, 2, 51 },
	{ TOP_PIPE_EN3, 12, 2, 52 }, { 0xA448, 7, 1, 53 },
	{ TOP_MOD_EN, 0, 1, 48 },    { TOP_PIPE_EN0, 13, 1, 56 },
};

static void isp_top_cfg_module(struct isp_dev *ctx,
			       const struct isp_buf_desc *param)
{
	const struct isp_top_field *f;
	u32 i;

	// Each row is an update of its own bits, so fields without a row, such as those of the device
	// core, survive. A new field needs only a new row.
	for (i = 0; i < ARRAY_SIZE(isp_top_module_fields); i++) {
		f = &isp_top_module_fields[i];
		isp_reg_update_bits(
			ctx, f->reg,
			isp_param_word(param, TOP_PARAM_MODULE + 4 * f->word),
			f->start, f->len);
	}
}

/*
 * Entries of {register word index, value, mask, valid}; the first invalid
 * entry ends the list. An index past the buffered range would reach beyond
 * the register image, so such an entry is skipped and the list goes on.
 */
static void isp_top_cfg_override(struct isp_dev *ctx,
				 const struct isp_buf_desc *param)
{
	u32 i, ofs, index;

	for (i = 0; i < TOP_OVERRIDE_ENTRIES; i++) {
		ofs = TOP_PARAM_OVERRIDE + 16 * i;
		if (!isp_param_word(param, ofs + 12))
			break;
		index = isp_param_word(param, ofs);
		// Index 16383 is the last one accepted and addresses 0xFFFC.
		if (index >= TOP_OVERRIDE_MAX_INDEX) {
			isp_warn("ISP%u: override register index %u skipped\n",
				 ctx->index, index);
			continue;
		}
		// The whole register is replaced by value & mask, so bits outside the mask become 0 and do
		// not keep their old value: value 0x1234 with mask 0x00FF writes 0x0034.
		isp_reg_write(ctx, index * 4,
			      isp_param_word(param, ofs + 4) &
				      isp_param_word(param, ofs + 8));
	}
}

void isp_top_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	// The two parts have separate flags and either may come alone. The override list runs second,
	// so where both touch a register the override stands.
	if (isp_param_flag(param, 0, 7))
		isp_top_cfg_module(ctx, param);
	if (isp_param_flag(param, 4, 3))
		isp_top_cfg_override(ctx, param);
}

void isp_top_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	u32 v = 0;

	// Both values are read back through the register path: the CFA mode is 4 for RGB-IR and 1 for
	// Bayer after isp_top_cfg_fmt.
	isp_reg_read_bits(ctx, TOP_CFA_MODE, &v, 0, 3);
	isp_stat_put_word(stat, TOP_INFO_CFA_MODE, v);
	v = 0;
	isp_reg_read_bits(ctx, TOP_MOD_EN, &v, 6, 1);
	isp_stat_put_word(stat, TOP_INFO_READ_BACK, v);
}

const struct isp_block isp_top_block = {
	.name = "top",
	.init = isp_top_init,
	.cfg_fmt = isp_top_cfg_fmt,
	.cfg_param = isp_top_cfg_param,
	.req_info = isp_top_req_info,
};
