// SPDX-License-Identifier: GPL-2.0
/*
 * Lens shading: white-balance gains and offsets, the linearising EOTF curve,
 * the radial gain table around a centre and the mesh gain table. The radial
 * scale words follow from the centre's largest distance to the frame edges.
 */
#include "isp_blocks.h"
#include "isp_curves.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define LENS_OFS0 0x4000
#define LENS_OFS1 0x4004
#define LENS_EOTF_EN 0x4008
#define LENS_SEG0 0x400C
#define LENS_SEG1 0x4010
#define LENS_GAIN0 0x4014
#define LENS_GAIN1 0x4018
#define LENS_GAIN2 0x401C
#define LENS_CTRL0 0x4020
#define LENS_BLC0 0x4028
#define LENS_BLC1 0x402C
#define LENS_BLC2 0x4030
#define LENS_CTRL1 0x4034
#define LENS_WB0 0x4038
#define LENS_WB1 0x403C
#define LENS_WB2 0x4040
#define LENS_CLIP0 0x4044
#define LENS_CLIP1 0x4048
#define LENS_CLIP2 0x404C
#define LENS_CTRL2 0x4050
#define LENS_CTRL3 0x4054
#define LENS_RAD_CTRL 0x4058
#define LENS_RAD_SCALE0 0x405C
#define LENS_RAD_SCALE1 0x4060
#define LENS_RAD_CENTRE 0x4064
#define LENS_RAD_NORM 0x4068 /* four words */
#define LENS_MESH_CTRL 0x4078
#define LENS_MESH_PRM 0x407C /* four words */
#define LENS_MESH_CORR 0x408C
#define LENS_MESH_OFS 0x4090
#define LENS_MESH_OFS1 0x4094
#define LENS_MESH_NODES 0x4098
#define LENS_MESH_STEPX 0x409C
#define LENS_MESH_STEPY 0x40A0
#define LENS_MESH_SCALE 0x40A4
// Index and data register pairs: the index is set once and the words are then streamed to one data
// address, so the loaders rely on the port to advance by itself.
#define LENS_RAD_ADDR 0x43C0
#define LENS_RAD_DATA 0x43C4
#define LENS_MESH_ADDR 0x43C8
#define LENS_MESH_DATA 0x43CC
#define LENS_NODE_ADDR 0x43D0
#define LENS_NODE_DATA 0x43D4
#define LENS_CURVE_ADDR 0x43D8
#define LENS_CURVE_DATA 0x43DC
#define NR_CAC_CENTRE 0x221C
#define NR_CAC_MESH_ADDR 0x2240
#define NR_CAC_MESH_DATA 0x2244
#define OFE_SIZE 0x1004

#define LENS_RAD_CHANNELS 4
#define LENS_RAD_POINTS 129
#define LENS_MESH_WORDS 4096
#define LENS_MESH_CORR_WORDS 16
#define LENS_MIN_SPAN 256u

#define PARAM_GAIN 28
#define PARAM_WB 48
#define PARAM_MESH 476
#define PARAM_EOTF_EN 1260
#define PARAM_CENTRE 1420
#define PARAM_NODES 89316
#define PARAM_CURVE 89448
#define PARAM_RAD 89964
#define PARAM_RAD_LAST 92012
#define PARAM_MESH_GAIN 92028
#define PARAM_RAD_CTRL 148536
#define PARAM_BLC 148564
#define PARAM_MESH_CORR 148608

/* ---------------- integer square roots ---------------- */

/* Bitwise refinement from the top bit of the root. */
static u32 lens_isqrt(u64 v, int bits)
{
	// res stays the largest value found so far whose square does not exceed v, which gives the
	// root rounded down. For v = 10 bit 1 is kept (4 <= 10), then bit 0 (9 <= 10), giving 3. With
	// bits at most 32, t stays below 2^32 and t * t cannot overflow; v must be below 2^(2 * bits)
	// or the result sticks at its maximum.
	u64 res = 0, t;
	int i;

	for (i = bits - 1; i >= 0; i--) {
		t = res | (1ull << i);
		if (t * t <= v)
			res = t;
	}
	return (u32)res;
}

u32 wqn_sqrt64(u32 hi, u32 lo)
{
	// The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
	return lens_isqrt((u64)hi << 32 | lo, 32);
}

u32 sqrt32(u32 v)
{
	// Sixteen rounds are enough, as the root of a 32-bit number is below 65536.
	return lens_isqrt(v, 16);
}

static u32 lens_max(u32 a, u32 b)
{
	return a > b ? a : b;
}

/*
 * The radial centre and its scale words. A centre outside the frame is
 * pulled onto its edge; a frame of no size still divides by at least one.
 */
static void isp_lens_cfg_centre(struct isp_dev *ctx, u32 x, u32 y)
{
	u32 w = ctx->fmt.width, h = ctx->fmt.height;
	u32 dx, dy, f, r, g, s, i;

	if (x > w || y > h) {
		isp_warn("ISP%u: lens centre %u,%u outside %ux%u, clamped\n",
			 ctx->index, x, y, w, h);
		x = x > w ? w : x;
		y = y > h ? h : y;
	}
	// The clamp above must come first: it keeps w - x and h - y from wrapping below zero.
	dx = lens_max(x, w - x);
	dy = lens_max(y, h - y);
	f = lens_max(lens_max(dx, dy), 1);
	// Shifting the squared distance by 16 before the root leaves 8 fraction bits, so r is the
	// corner distance times 256.
	r = lens_isqrt(((u64)dx * dx + (u64)dy * dy) << 16, 32);
	r = lens_max(r, 1);
	// g is the ratio of the longer axis distance to the corner distance, times 2048. A 1920x1080
	// frame centred at 960,540 gives f = 960, r = 281972, g = 1784 and s = 17476.
	g = (u32)osal_div_u64((u64)f << 19, r);
	s = (1u << 24) / f;
	isp_reg_write(ctx, LENS_RAD_CENTRE, x << 16 | (y & 0xFFFF));
	// The same centre goes to a second register, and isp_lens_cfg_slice also moves the two
	// together; changing one alone would leave them on different centres.
	isp_reg_write(ctx, NR_CAC_CENTRE, x << 16 | (y & 0xFFFF));
	isp_reg_update_bits(ctx, LENS_RAD_SCALE0, s, 0, 16);
	isp_reg_update_bits(ctx, LENS_RAD_SCALE1, s, 0, 16);
	for (i = 0; i < 4; i++)
		isp_reg_update_bits(ctx, LENS_RAD_NORM + 4 * i, g, 0, 12);
}

/* ---------------- hooks ---------------- */

static void isp_lens_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_write(ctx, LENS_EOTF_EN, 7);
	isp_lut_node_ramp(ctx, LENS_NODE_ADDR, LENS_NODE_DATA);
	isp_lut_write(ctx, LENS_CURVE_ADDR, LENS_CURVE_DATA, isp_eotf_curve,
		      ISP_CURVE_POINTS);
	isp_reg_write(ctx, LENS_SEG0, 0x2C24241B);
	isp_reg_write(ctx, LENS_SEG1, 0xBCDDDDEF);
	isp_reg_write(ctx, LENS_OFS0, 0);
	isp_reg_write(ctx, LENS_OFS1, 0);
	isp_reg_write(ctx, LENS_GAIN0, 0x10001000);
	isp_reg_write(ctx, LENS_GAIN1, 0x10001000);
	isp_reg_write(ctx, LENS_GAIN2, 0x1000);
	isp_reg_update_bits(ctx, LENS_CTRL0, 0, 4, 16);
	// Clears four consecutive words, 0x4024 up to LENS_BLC2, the first of which has no name here.
	for (i = 0x4024; i <= LENS_BLC2; i += 4)
		isp_reg_write(ctx, i, 0);
	isp_reg_write(ctx, LENS_WB0, 0x01000100);
	isp_reg_write(ctx, LENS_WB1, 0x01000100);
	isp_reg_write(ctx, LENS_WB2, 0x100);
	isp_reg_write(ctx, LENS_CLIP0, 0x9FFF9FFF);
	isp_reg_write(ctx, LENS_CLIP1, 0x9FFF9FFF);
	isp_reg_write(ctx, LENS_CLIP2, 0x9FFF);
	// Bits 9 to 11 are set here and stay put later, since isp_lens_cfg_param replaces bits 0 to 8
	// of this register.
	isp_reg_update_bits(ctx, LENS_RAD_CTRL, 1, 11, 1);
	isp_reg_update_bits(ctx, LENS_RAD_CTRL, 0, 9, 2);
	isp_reg_write(ctx, LENS_RAD_SCALE0, 0x2222);
	isp_reg_write(ctx, LENS_RAD_SCALE1, 0x3CAE);
	isp_reg_write(ctx, LENS_RAD_CENTRE, 0);
	// 0x5A8 is 1448, or 2048 / sqrt(2): what isp_lens_cfg_centre computes when the two axis
	// distances are equal and not zero.
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, LENS_RAD_NORM + 4 * i, 0x5A8);
	isp_reg_write(ctx, LENS_RAD_ADDR, 0);
	for (i = 0; i < LENS_RAD_CHANNELS * 65 - 2; i++)
		isp_reg_write(ctx, LENS_RAD_DATA, 0x10001000);
	isp_reg_write(ctx, LENS_MESH_CTRL, 0x000A0400);
	isp_reg_write(ctx, LENS_MESH_ADDR, 0);
	for (i = 0; i < ISP_CURVE_POINTS; i++)
		isp_reg_write(ctx, LENS_MESH_DATA, 0x40404040);
	isp_reg_write(ctx, LENS_MESH_CORR, 0xFF000000);
	isp_reg_write(ctx, LENS_MESH_OFS, 0);
	isp_reg_write(ctx, LENS_MESH_OFS1, 0);
	// 32 nodes in both directions. isp_lens_cfg_size reads these counts back, so they must be in
	// place before it runs.
	isp_reg_write(ctx, LENS_MESH_NODES, 0x00200020);
}

static void isp_lens_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	static const u32 regs[] = { LENS_CTRL0, LENS_CTRL1, LENS_CTRL2,
				    LENS_CTRL3 };
	u32 col, row, i;

	// Four control registers take the same Bayer phase, column in bits 2 and 3 and row in bits 0
	// and 1; they have to change together when the format does.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	for (i = 0; i < ARRAY_SIZE(regs); i++) {
		isp_reg_update_bits(ctx, regs[i], col, 2, 2);
		isp_reg_update_bits(ctx, regs[i], row, 0, 2);
	}
}

/* Mesh step: the node intervals over the span, spans below 256 as 256. */
static u32 lens_mesh_step(u32 nodes, u32 span)
{
	// The step has 22 fraction bits: 32 nodes over 1920 pixels give (31 << 22) / 1920 = 67720. A
	// node count of 0 gives a step of 0 instead of wrapping. For the 6-bit counts of
	// isp_lens_cfg_size, the minimum span keeps the step within its 20-bit field: 62 intervals
	// over 256 give 1015808.
	return (u32)((u64)(nodes ? nodes - 1 : 0) << 22) /
	       lens_max(span, LENS_MIN_SPAN);
}

static void isp_lens_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 n = 0, m = 0;

	// The counts come from the register, not from the format, so the steps follow whatever init or
	// the parameters last stored there.
	isp_reg_read_bits(ctx, LENS_MESH_NODES, &n, 16, 6);
	isp_reg_read_bits(ctx, LENS_MESH_NODES, &m, 0, 6);
	isp_reg_update_bits(ctx, LENS_MESH_STEPX, lens_mesh_step(n, fmt->width),
			    0, 20);
	isp_reg_update_bits(ctx, LENS_MESH_STEPY,
			    lens_mesh_step(m, fmt->height), 0, 20);
	isp_reg_update_bits(ctx, LENS_MESH_SCALE, 124, 8, 8);
	isp_reg_update_bits(ctx, LENS_MESH_SCALE, 124, 0, 8);
}

/* A format change restores unity gains and the default offsets. */
void isp_lens_cfg_ofst(struct isp_dev *ctx)
{
	// The clip words and the first two WB words differ from those of isp_lens_init, while the GAIN
	// words are the same; a call therefore does not simply repeat the init state.
	isp_reg_write(ctx, LENS_CLIP0, 0x8F0F8F0F);
	isp_reg_write(ctx, LENS_CLIP1, 0x8F0F8F0F);
	isp_reg_write(ctx, LENS_CLIP2, 0x8F0F);
	isp_reg_write(ctx, LENS_WB0, 0x010001C2);
	isp_reg_write(ctx, LENS_WB1, 0x01B00100);
	// Being a full write, this also clears bits 16 and 17, which isp_lens_load_tables fills from
	// the parameters.
	isp_reg_write(ctx, LENS_WB2, 0x100);
	isp_reg_write(ctx, LENS_GAIN0, 0x10001000);
	isp_reg_write(ctx, LENS_GAIN1, 0x10001000);
	isp_reg_write(ctx, LENS_GAIN2, 0x1000);
}

/* Each half is stepped over twice the split width, centred on its seam. */
static void isp_lens_cfg_slice(struct isp_dev *ctx,
			       const struct isp_slice_info *slice)
{
	u32 c = isp_reg_read(ctx, LENS_MESH_NODES);
	u32 h = isp_hwreg_read(ctx, OFE_SIZE) & 0xFFFF;
	u32 n = (c >> 16) & 0x7F, x;

	// With the split in the middle of the frame, twice its width is the full width: a split at 960
	// gives the same step as a 1920-pixel frame, so the mesh keeps its pitch across the seam.
	isp_hwreg_update_bits(ctx, LENS_MESH_STEPX,
			      lens_mesh_step(n, 2 * slice->split), 0, 20);
	isp_hwreg_update_bits(ctx, LENS_MESH_STEPY, lens_mesh_step(c & 0x7F, h),
			      0, 20);
	switch (slice->type) {
	case 0:
		// In the left half the seam lies where the overlap begins: 1056 input columns with 96 of
		// overlap put the centre at 960. The row half of the register is kept.
		x = slice->left_in_hsize - slice->left_in_ovlp;
		isp_hwreg_update_bits(ctx, LENS_RAD_CENTRE, x, 16, 16);
		isp_hwreg_update_bits(ctx, NR_CAC_CENTRE, x, 16, 16);
		// The offset must go back to 0 for a left half, because a preceding right half leaves its
		// own offset in the register.
		isp_hwreg_update_bits(ctx, LENS_MESH_OFS, 0, 0, 18);
		break;
	case 1:
		// The right half's input starts with the overlap, so the seam is that many columns in.
		x = slice->right_in_ovlp;
		isp_hwreg_update_bits(ctx, LENS_RAD_CENTRE, x, 16, 16);
		isp_hwreg_update_bits(ctx, NR_CAC_CENTRE, x, 16, 16);
		// Starts the right half in the middle of the mesh, at 4096 units per interval: 32 nodes
		// give 31 * 4096 / 2 = 63488. Zero nodes give 0 instead of a wrapped value.
		isp_hwreg_update_bits(ctx, LENS_MESH_OFS,
				      (n ? n * 4096 - 4096 : 0) / 2, 0, 18);
		break;
	default:
		break;
	}
}

static u32 lens_half(const struct isp_buf_desc *param, u32 ofs)
{
	return isp_param_word(param, ofs) & 0xFFFF;
}

static u32 lens_pair(const struct isp_buf_desc *param, u32 lo, u32 hi)
{
	// The upper word needs no mask, since its high bits fall off in the 32-bit result. Callers
	// pass the later offset as lo, so the first parameter of a pair lands in the upper half.
	return lens_half(param, lo) | isp_param_word(param, hi) << 16;
}

static u32 lens_bytes(const struct isp_buf_desc *param, const u32 *ofs)
{
	u32 k, v = 0;

	// Takes the low byte of four separate parameter words; ofs[0] goes to bits 0 to 7 and ofs[3]
	// to bits 24 to 31.
	for (k = 0; k < 4; k++)
		v |= (isp_param_word(param, ofs[k]) & 0xFF) << (8 * k);
	return v;
}

static u32 lens_rad_node(const struct isp_buf_desc *param, u32 c, u32 n)
{
	// Indices from 128 up return the last node. PARAM_RAD_LAST equals PARAM_RAD + 16 * 128, so it
	// continues the layout used below.
	if (n >= LENS_RAD_POINTS - 1)
		return lens_half(param, PARAM_RAD_LAST + 4 * c);
	// A node is four channel words, 16 bytes, and two nodes make a 32-byte record. Channel 1 of
	// node 3 is at 89964 + 32 + 16 + 4 = 90016.
	return lens_half(param,
			 PARAM_RAD + 32 * (n / 2) + 16 * (n % 2) + 4 * c);
}

static void isp_lens_load_tables(struct isp_dev *ctx,
				 const struct isp_buf_desc *param)
{
	u32 c, k;

	isp_reg_update_bits(ctx, LENS_EOTF_EN,
			    isp_param_word(param, PARAM_EOTF_EN), 0, 1);
	isp_lut_param_run(ctx, 0, LENS_NODE_ADDR, LENS_NODE_DATA, param,
			  PARAM_NODES, ISP_CURVE_NODES);
	isp_lut_param_run(ctx, 0, LENS_CURVE_ADDR, LENS_CURVE_DATA, param,
			  PARAM_CURVE, ISP_CURVE_POINTS);
	isp_reg_update_bits(ctx, LENS_WB2, isp_param_word(param, 1264), 16, 2);

	isp_reg_write(ctx, LENS_RAD_ADDR, 0);
	// Data writes for this table belong between this call and its counterpart with 0 after the
	// last word; a new write to the port should stay inside the pair.
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, LENS_RAD_DATA, 1);
	for (c = 0; c < LENS_RAD_CHANNELS; c++) {
		// A channel takes 65 words: 64 pairs with the even node in the low half, then node 128
		// alone. The channels follow each other under one index, so a missing or extra word would
		// shift those after it.
		for (k = 0; k < (LENS_RAD_POINTS - 1) / 2; k++)
			isp_reg_write(ctx, LENS_RAD_DATA,
				      lens_rad_node(param, c, 2 * k) |
					      lens_rad_node(param, c, 2 * k + 1)
						      << 16);
		isp_reg_write(ctx, LENS_RAD_DATA,
			      lens_rad_node(param, c, LENS_RAD_POINTS - 1));
	}
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, LENS_RAD_DATA, 0);
	isp_lut_param_run(ctx, 0, LENS_MESH_ADDR, LENS_MESH_DATA, param,
			  PARAM_MESH_GAIN, LENS_MESH_WORDS);
	// The centre is clamped against ctx->fmt, so the format has to be stored before the parameters
	// are applied.
	isp_lens_cfg_centre(ctx, isp_param_word(param, PARAM_CENTRE),
			    isp_param_word(param, PARAM_CENTRE + 4));
}

static void isp_lens_load_mesh_corr(struct isp_dev *ctx,
				    const struct isp_buf_desc *param)
{
	u32 k, o[4], base;

	// The first four words are packed in reverse, word 0 ending in the top byte: 0xFF, 0, 0, 0
	// becomes 0xFF000000, the value isp_lens_init writes.
	for (k = 0; k < 4; k++)
		o[k] = PARAM_MESH_CORR + 4 * (3 - k);
	isp_reg_write(ctx, LENS_MESH_CORR, lens_bytes(param, o));
	isp_reg_write(ctx, NR_CAC_MESH_ADDR, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, NR_CAC_MESH_DATA, 1);
	// Words 4 to 67 go out four to a register word, in ascending order this time; word 68 follows
	// whole as the seventeenth write.
	for (k = 0; k < LENS_MESH_CORR_WORDS; k++) {
		base = PARAM_MESH_CORR + 4 * (4 + 4 * k);
		o[0] = base;
		o[1] = base + 4;
		o[2] = base + 8;
		o[3] = base + 12;
		isp_reg_write(ctx, NR_CAC_MESH_DATA, lens_bytes(param, o));
	}
	isp_reg_write(ctx, NR_CAC_MESH_DATA,
		      isp_param_word(param, PARAM_MESH_CORR + 4 * 68));
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, NR_CAC_MESH_DATA, 0);
}

static void isp_lens_cfg_param(struct isp_dev *ctx,
			       const struct isp_buf_desc *param)
{
	u32 k, o[4];

	// The flags are independent, and a group whose flag is clear keeps its earlier register
	// values.
	if (isp_param_flag(param, 0, 0)) {
		isp_reg_write(ctx, LENS_GAIN0,
			      lens_pair(param, PARAM_GAIN + 4, PARAM_GAIN));
		isp_reg_write(
			ctx, LENS_GAIN1,
			lens_pair(param, PARAM_GAIN + 12, PARAM_GAIN + 8));
		isp_reg_write(ctx, LENS_GAIN2,
			      isp_param_word(param, PARAM_GAIN + 16));
	}
	if (isp_param_flag(param, 0, 1)) {
		isp_reg_write(ctx, LENS_WB0,
			      lens_pair(param, PARAM_WB + 4, PARAM_WB));
		isp_reg_write(ctx, LENS_WB1,
			      lens_pair(param, PARAM_WB + 12, PARAM_WB + 8));
		// Limited to the low 12 bits so that bits 16 and 17, loaded with the tables, survive a
		// change of gains.
		isp_reg_update_bits(ctx, LENS_WB2,
				    isp_param_word(param, PARAM_WB + 16), 0,
				    12);
		isp_reg_write(ctx, LENS_CLIP0,
			      lens_pair(param, PARAM_WB + 24, PARAM_WB + 20));
		isp_reg_write(ctx, LENS_CLIP1,
			      lens_pair(param, PARAM_WB + 32, PARAM_WB + 28));
		isp_reg_write(ctx, LENS_CLIP2,
			      isp_param_word(param, PARAM_WB + 36));
	}
	if (isp_param_flag(param, 0, 6)) {
		isp_reg_write(ctx, LENS_MESH_NODES,
			      lens_pair(param, PARAM_MESH + 4, PARAM_MESH));
		isp_reg_update_bits(ctx, LENS_MESH_CTRL,
				    isp_param_word(param, PARAM_MESH + 8), 16,
				    2);
		isp_reg_write(ctx, LENS_MESH_SCALE,
			      (isp_param_word(param, PARAM_MESH + 16) & 0xFF) |
				      (isp_param_word(param, PARAM_MESH + 12) &
				       0xFF) << 8);
		isp_reg_update_bits(ctx, LENS_MESH_CTRL,
				    isp_param_word(param, PARAM_MESH + 28), 15,
				    1);
		for (k = 0; k < 4; k++)
			isp_reg_write(
				ctx, LENS_MESH_PRM + 4 * k,
				isp_param_word(param, PARAM_MESH + 32 + 4 * k));
		// The words at +48 to +60 are packed with the first in the top byte.
		// isp_lens_load_mesh_corr writes the same register later in this function, so it wins when
		// both flags are set.
		for (k = 0; k < 4; k++)
			o[k] = PARAM_MESH + 60 - 4 * k;
		isp_reg_write(ctx, LENS_MESH_CORR, lens_bytes(param, o));
	}
	if (isp_param_flag(param, 1, 2))
		isp_lens_load_tables(ctx, param);
	if (isp_param_flag(param, 2, 2)) {
		// The two field updates leave alone bits 9 to 11 of LENS_RAD_CTRL from init and bits 15 to
		// 17 of LENS_MESH_CTRL from the mesh group above.
		isp_reg_update_bits(ctx, LENS_RAD_CTRL,
				    isp_param_word(param, PARAM_RAD_CTRL), 0,
				    9);
		isp_reg_update_bits(ctx, LENS_MESH_CTRL,
				    isp_param_word(param, PARAM_RAD_CTRL + 4),
				    1, 12);
	}
	if (isp_param_flag(param, 2, 3)) {
		isp_reg_write(ctx, LENS_BLC0,
			      lens_pair(param, PARAM_BLC + 4, PARAM_BLC));
		isp_reg_write(ctx, LENS_BLC1,
			      lens_pair(param, PARAM_BLC + 12, PARAM_BLC + 8));
		isp_reg_write(ctx, LENS_BLC2,
			      isp_param_word(param, PARAM_BLC + 16));
		isp_reg_write(ctx, LENS_OFS0,
			      isp_param_word(param, PARAM_BLC + 20));
		isp_reg_write(ctx, LENS_OFS1,
			      isp_param_word(param, PARAM_BLC + 24));
		// Starts at bit 4 because bits 0 to 3 hold the Bayer phase from isp_lens_cfg_fmt.
		isp_reg_update_bits(ctx, LENS_CTRL0,
				    isp_param_word(param, PARAM_BLC + 28), 4,
				    16);
	}
	if (isp_param_flag(param, 2, 4))
		isp_lens_load_mesh_corr(ctx, param);
}

// The hook table of the block. isp_lens_cfg_ofst is not among the hooks and has to be called by
// name.
const struct isp_block isp_lens_block = {
	.name = "lens",
	.init = isp_lens_init,
	.cfg_fmt = isp_lens_cfg_fmt,
	.cfg_size = isp_lens_cfg_size,
	.cfg_slice = isp_lens_cfg_slice,
	.cfg_param = isp_lens_cfg_param,
};
