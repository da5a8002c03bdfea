// SPDX-License-Identifier: GPL-2.0
/*
 * Front end of the raw path: the decompander and input format of the OFE top
 * and, per exposure channel (windows 0x800 and 0xC00), fixed-pattern noise
 * reduction, green equalisation and the OG stage.
 */
#include "isp_blocks.h"
#include "isp_curves.h"
#include "isp_reg.h"

#define OFE_POS 0x1000
#define OFE_SIZE 0x1004
#define OFE_DECOMP_EN 0x1008
#define OFE_DECOMP_SEG0 0x100C
#define OFE_DECOMP_SEG1 0x1010
#define OFE_FMT_CTRL 0x101C
#define OFE_CTRL 0x1028
#define OFE_OG0 0x102C
#define OFE_OG1 0x1030
#define OFE_FPNR_CTRL 0x1034
// Index and data port pairs: a run sets the index to 0 once and then writes each word to the same
// data register.
#define OFE_NODE_ADDR 0x13C0
#define OFE_NODE_DATA 0x13C4
#define OFE_CURVE_ADDR 0x13C8
#define OFE_CURVE_DATA 0x13CC

/* per channel, from the channel's base */
#define CH_GE_CTRL 0x00
#define CH_GE_THR 0x04
#define CH_GE_GAIN 0x08
#define CH_GE_WGT 0x10
#define CH_OG_CTRL 0x28
#define CH_OG_OFS0 0x2C
#define CH_OG_OFS1 0x30
#define CH_OG_OFS2 0x34
#define CH_FPNR_CTRL 0x40
#define CH_FPNR_GAIN 0x44
#define CH_FPNR_ADDR 0x78
#define CH_FPNR_DATA 0x7C

#define OFE_FPNR_TABLES 3
// Words per table. At 4 bytes each, a table half takes 8192 bytes of the record, which is the
// spacing of the offsets in ofe_chans.
#define OFE_FPNR_LEN 2048
#define OFE_FPNR_GAINS 5

#define PARAM_OG 1216
// Twelve words for both channels: two thresholds, two gains and two sets of four weights. They end
// at 139640, where the gain record starts.
#define PARAM_GE 139592
#define PARAM_FPNR_GAIN 139640
// The nodes have 132 bytes, or 33 words, before the curve begins.
#define PARAM_DECOMP_NODES 88668
#define PARAM_DECOMP_CURVE 88800
#define STAT_OFE_INFO 135568

/*
 * The two channels: their window, where their green equalisation words and
 * their fixed-pattern tables (low and high halves; table 2 whole words, no
 * high half) sit in the parameter record.
 */
static const struct ofe_chan {
	u32 base;
	u32 ge_thr, ge_gain, ge_wgt; /* word indices of the GE record */
	// Five consecutive words start at each index: the first channel uses 10 to 14 for the low
	// halves and 0 to 4 for the high ones, the second 15 to 19 and 5 to 9.
	u32 gain_lo, gain_hi; /* word indices of the FPNR gain record */
	u32 fpnr_lo[OFE_FPNR_TABLES];
	u32 fpnr_hi[OFE_FPNR_TABLES];
} ofe_chans[] = {
	{ 0x800, 0, 2, 4, 10, 0, { 6100, 22484, 38868 }, { 14292, 30676, 0 } },
	{ 0xC00, 1, 3, 8, 15, 5, { 47060, 63444, 79828 }, { 55252, 71636, 0 } },
};

/* The decompander runs from the record: (address, data, signing id, length). */
static const struct ofe_lut_run {
	// ofs is a byte offset into the parameter record, len a count of words.
	u32 addr, data, sign, len, ofs;
} ofe_decomp_runs[] = {
	{ OFE_NODE_ADDR, OFE_NODE_DATA, 0, ISP_CURVE_NODES,
	  PARAM_DECOMP_NODES },
	{ OFE_CURVE_ADDR, OFE_CURVE_DATA, 0, ISP_CURVE_POINTS,
	  PARAM_DECOMP_CURVE },
};

/* ---------------- LUT runs shared with the other curve blocks ----------------
 */

void isp_lut_write(struct isp_dev *ctx, u32 addr, u32 data, const u32 *v, u32 n)
{
	u32 i;

	// The index is set once and the port is then written n times, so the order of v is the order
	// in the table. No sign bracket is used here, in contrast to isp_lut_param_run().
	isp_reg_write(ctx, addr, 0);
	for (i = 0; i < n; i++)
		isp_reg_write(ctx, data, v[i]);
}

// Fills the node table with evenly spaced positions, 32768 apart, as the default that goes with
// the built-in curve.
void isp_lut_node_ramp(struct isp_dev *ctx, u32 addr, u32 data)
{
	u32 i;

	isp_reg_write(ctx, addr, 0);
	for (i = 0; i < ISP_CURVE_NODES - 1; i++)
		isp_reg_write(ctx, data, i * 32768);
	// The last node is 2^20 - 1 and breaks the even spacing: with 33 nodes the next multiple would
	// be 32 * 32768 = 1048576, which no longer fits 20 bits.
	isp_reg_write(ctx, data, 1048575);
}

// Copies n words of the record, from byte offset ofs, to a data port as one signed run. sign is
// the id under which a later run on that port replaces this one in multiplexed mode.
void isp_lut_param_run(struct isp_dev *ctx, u32 sign, u32 addr, u32 data,
		       const struct isp_buf_desc *param, u32 ofs, u32 n)
{
	struct isp_reg_run run;
	u32 i;

	// The index write stays outside the bracket, which covers the data port alone.
	isp_reg_write(ctx, addr, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, data, 1);
	// The run is opened for n words, so the loop has to put exactly that many before it is ended.
	isp_reg_run_begin(ctx, &run, data, n);
	for (i = 0; i < n; i++)
		isp_reg_run_put(&run, isp_param_word(param, ofs + 4 * i));
	isp_reg_run_end(&run);
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, data, 0);
}

/* ---------------- hooks ---------------- */

static void isp_ofe_init(struct isp_dev *ctx)
{
	u32 i, j, b;

	isp_reg_write(ctx, OFE_DECOMP_EN, 1);
	// Nodes and curve are loaded as a pair; cfg_param later replaces both under one flag, too.
	isp_lut_node_ramp(ctx, OFE_NODE_ADDR, OFE_NODE_DATA);
	isp_lut_write(ctx, OFE_CURVE_ADDR, OFE_CURVE_DATA, isp_decomp_curve,
		      ISP_CURVE_POINTS);
	isp_reg_write(ctx, OFE_DECOMP_SEG0, 0xEEEDCB98);
	isp_reg_write(ctx, OFE_DECOMP_SEG1, 0x54333345);

	isp_reg_write(ctx, 0x1014, 0x05800200);
	isp_reg_write(ctx, 0x1018, 0x08809542);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 1, 16, 2);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 0, 12, 1);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 4, 8, 4);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 0, 4, 2);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 0, 0, 2);
	isp_reg_write(ctx, 0x1020, 0x22);
	isp_reg_write(ctx, 0x1024, 0x22);
	isp_reg_update_bits(ctx, OFE_CTRL, 0, 0, 1);
	isp_reg_update_bits(ctx, OFE_CTRL, 0, 4, 1);
	isp_reg_update_bits(ctx, OFE_CTRL, 0, 16, 2);
	isp_reg_write(ctx, OFE_OG0, 0x10300040);
	isp_reg_write(ctx, OFE_OG1, 0x10300040);

	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, 0, 14, 2);
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, 0, 18, 1);
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, 0, 28, 1);
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, 0, 30, 1);
	for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
		b = ofe_chans[i].base;
		isp_reg_update_bits(ctx, b + CH_FPNR_CTRL, 0, 0, 1);
		// Two 16-bit halves of 0x100 a word, in the layout ofe_pack16() builds from the record.
		for (j = 0; j < OFE_FPNR_GAINS; j++)
			isp_reg_write(ctx, b + CH_FPNR_GAIN + 4 * j,
				      0x01000100);
	}
	for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
		b = ofe_chans[i].base;
		isp_reg_update_bits(ctx, b + CH_GE_CTRL, 1, 8, 1);
		isp_reg_update_bits(ctx, b + CH_GE_THR, 16, 0, 16);
		// Puts 17 into the 10-bit field at bit 8, the one field cfg_param updates, and clears the
		// remaining bits.
		isp_reg_write(ctx, b + CH_GE_GAIN, 0x1100);
		// Four weights of 64, one a byte, laid out as in cfg_param.
		isp_reg_write(ctx, b + CH_GE_WGT, 0x40404040);
	}
	for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
		b = ofe_chans[i].base;
		// A field update instead of a full write, because the low bits of this register take the
		// row and column fields from cfg_fmt.
		isp_reg_update_bits(ctx, b + CH_OG_CTRL, 0, 16, 14);
		isp_reg_write(ctx, b + CH_OG_OFS0, 0);
		isp_reg_write(ctx, b + CH_OG_OFS1, 0);
		isp_reg_update_bits(ctx, b + CH_OG_OFS2, 0, 0, 14);
	}
}

static void isp_ofe_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row, i, b;

	// One column and row pair, derived from the pixel code, goes to both channels' OG and GE
	// stages and to the two top registers. The bit positions differ by register, so a new stage
	// needs its own place here.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
		b = ofe_chans[i].base;
		isp_reg_update_bits(ctx, b + CH_OG_CTRL, col, 4, 2);
		isp_reg_update_bits(ctx, b + CH_GE_CTRL, col, 16, 2);
		isp_reg_update_bits(ctx, b + CH_OG_CTRL, row, 0, 2);
		isp_reg_update_bits(ctx, b + CH_GE_CTRL, row, 12, 2);
	}
	isp_reg_update_bits(ctx, OFE_CTRL, col, 12, 2);
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, col, 24, 2);
	isp_reg_update_bits(ctx, OFE_CTRL, row, 8, 2);
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, row, 20, 2);
}

static void isp_ofe_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	// The mask keeps the low half from spilling into the high one; the shift drops surplus bits of
	// the other value. A 1920 x 1080 frame gives a size word of 0x07800438.
	isp_reg_write(ctx, OFE_POS, fmt->x << 16 | (fmt->y & 0xFFFF));
	isp_reg_write(ctx, OFE_SIZE, fmt->width << 16 | (fmt->height & 0xFFFF));
	isp_reg_update_bits(ctx, OFE_CTRL, 0, 16, 2);
	isp_reg_update_bits(ctx, OFE_FMT_CTRL, 0, 4, 2);
}

// Counterpart of isp_ofe_cfg_size() for one slice: the same registers and fields, written through
// the isp_hwreg calls. A change to the layout in one has to be made in the other.
void isp_ofe_cfg_slice_size(struct isp_dev *ctx, const struct isp_size *size)
{
	isp_hwreg_write(ctx, OFE_POS, size->x << 16 | (size->y & 0xFFFF));
	isp_hwreg_write(ctx, OFE_SIZE,
			size->width << 16 | (size->height & 0xFFFF));
	isp_hwreg_update_bits(ctx, OFE_CTRL, 0, 16, 2);
	isp_hwreg_update_bits(ctx, OFE_FMT_CTRL, 0, 4, 2);
}

static u32 ofe_byte(const struct isp_buf_desc *param, u32 ofs)
{
	return isp_param_word(param, ofs) & 0xFF;
}

static u32 ofe_pack16(const struct isp_buf_desc *param, u32 lo, u32 hi)
{
	// Just the low word needs a mask, since the shift pushes the upper bits of the other one out.
	// Words 0x0100 and 0x0100 give 0x01000100.
	return (isp_param_word(param, lo) & 0xFFFF) | isp_param_word(param, hi)
							      << 16;
}

/*
 * Three tables for each channel. Each channel's table is a run of its own:
 * two runs open at once would take the same place in a multiplexed write
 * list and overwrite each other.
 */
static void isp_ofe_load_fpnr(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	const struct ofe_chan *ch;
	struct isp_reg_run run;
	u32 t, k, i, v, port, lo, hi;

	// Sets the bit that init cleared, ahead of the table data.
	isp_reg_update_bits(ctx, OFE_FPNR_CTRL, 1, 18, 1);
	for (t = 0; t < OFE_FPNR_TABLES; t++) {
		for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
			ch = &ofe_chans[i];
			port = ch->base + CH_FPNR_DATA;
			// The index goes back to 0 for each table; the table number reaches the driver as the
			// sign id instead.
			isp_reg_write(ctx, ch->base + CH_FPNR_ADDR, 0);
			isp_swreg_mpx_cfg_lut_sign(ctx, t, port, 1);
			/* in locals: the run's stores might alias the table */
			lo = ch->fpnr_lo[t];
			hi = ch->fpnr_hi[t];
			isp_reg_run_begin(ctx, &run, port, OFE_FPNR_LEN);
			for (k = 0; k < OFE_FPNR_LEN; k++) {
				// Offset 0 can mark a table without high halves because the real high halves start
				// at 14292 or above. Table 2 is then copied word for word.
				if (hi)
					v = ofe_pack16(param, lo + 4 * k,
						       hi + 4 * k);
				else
					v = isp_param_word(param, lo + 4 * k);
				isp_reg_run_put(&run, v);
			}
			isp_reg_run_end(&run);
			isp_swreg_mpx_cfg_lut_sign(ctx, t, port, 0);
		}
	}
}

// Three update flags, each tested on its own: bit 2 of byte 1 covers the OG words, noise tables
// and decompander, bit 3 green equalisation, bit 4 the noise gains. A group whose flag is clear
// keeps its registers.
static void isp_ofe_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	const struct ofe_chan *ch;
	u32 i, j, g;

	if (isp_param_flag(param, 1, 2)) {
		isp_reg_write(ctx, OFE_OG0,
			      ofe_byte(param, PARAM_OG) |
				      ofe_byte(param, PARAM_OG + 4) << 8 |
				      ofe_byte(param, PARAM_OG + 8) << 16 |
				      ofe_byte(param, PARAM_OG + 12) << 24);
		// The second group starts at +20, not +16: the fifth word of the first group is skipped.
		isp_reg_write(ctx, OFE_OG1,
			      ofe_byte(param, PARAM_OG + 20) |
				      ofe_byte(param, PARAM_OG + 24) << 8 |
				      ofe_byte(param, PARAM_OG + 28) << 16 |
				      ofe_byte(param, PARAM_OG + 32) << 24);
		isp_ofe_load_fpnr(ctx, param);
		isp_reg_write(ctx, OFE_DECOMP_EN, 1);
		for (i = 0; i < ARRAY_SIZE(ofe_decomp_runs); i++)
			isp_lut_param_run(ctx, ofe_decomp_runs[i].sign,
					  ofe_decomp_runs[i].addr,
					  ofe_decomp_runs[i].data, param,
					  ofe_decomp_runs[i].ofs,
					  ofe_decomp_runs[i].len);
	}
	if (isp_param_flag(param, 1, 3)) {
		for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
			ch = &ofe_chans[i];
			isp_reg_write(
				ctx, ch->base + CH_GE_THR,
				isp_param_word(param,
					       PARAM_GE + 4 * ch->ge_thr));
			// Updates 10 bits from bit 8 and leaves the rest of the register as init wrote it.
			isp_reg_update_bits(
				ctx, ch->base + CH_GE_GAIN,
				isp_param_word(param,
					       PARAM_GE + 4 * ch->ge_gain),
				8, 10);
			// Here the first word lands in the top byte, the reverse of the OG words above:
			// weights 1, 2, 3, 4 give 0x01020304.
			for (g = 0, j = 0; j < 4; j++)
				g |= ofe_byte(param,
					      PARAM_GE + 4 * (ch->ge_wgt + j))
				     << (24 - 8 * j);
			isp_reg_write(ctx, ch->base + CH_GE_WGT, g);
		}
	}
	if (isp_param_flag(param, 1, 4)) {
		for (i = 0; i < ARRAY_SIZE(ofe_chans); i++) {
			ch = &ofe_chans[i];
			// For the second channel and j = 2 this pairs word 17 as the low half with word 7 as
			// the high half, read at 139708 and 139668.
			for (j = 0; j < OFE_FPNR_GAINS; j++)
				isp_reg_write(
					ctx, ch->base + CH_FPNR_GAIN + 4 * j,
					ofe_pack16(
						param,
						PARAM_FPNR_GAIN +
							4 * (ch->gain_lo + j),
						PARAM_FPNR_GAIN +
							4 * (ch->gain_hi + j)));
		}
	}
}

static void isp_ofe_req_info(struct isp_dev *ctx,
			     const struct isp_buf_desc *stat)
{
	// Starts at 0 so that the word stored below is defined even if the read leaves it alone.
	u32 v = 0;

	// Reports bit 4 of the control register, which init clears, as a whole word of the statistics
	// buffer.
	isp_reg_read_bits(ctx, OFE_CTRL, &v, 4, 1);
	isp_stat_put_word(stat, STAT_OFE_INFO, v);
}

// isp_ofe_cfg_slice_size() is not among the hooks; it is a global function that its users call
// directly.
const struct isp_block isp_ofe_block = {
	.name = "ofe",
	.init = isp_ofe_init,
	.cfg_fmt = isp_ofe_cfg_fmt,
	.cfg_size = isp_ofe_cfg_size,
	.cfg_param = isp_ofe_cfg_param,
	.req_info = isp_ofe_req_info,
};
