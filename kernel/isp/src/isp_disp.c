// SPDX-License-Identifier: GPL-2.0
/*
 * Output scalers: three instances, one in front of each write interface.
 * Each crops the processed picture, resamples it with a poly-phase filter to
 * the channel's size and, on scaler 0 only, converts it to RGB. In slice mode
 * it also works out how the left and right halves are cut and at which
 * filter phase the right half starts. The instances differ only in their
 * register base and line memory, so every operation takes the index.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define DISP_NUM 3
// The three instances sit 0x400 bytes apart, at 0x8000, 0x8400 and 0x8800.
#define DISP_BASE(idx) (0x8000u + 0x400u * (idx))

#define DISP_CTRL 0x000
#define DISP_CROP_XY 0x004
#define DISP_CROP_WH 0x008
#define DISP_OUT_SIZE 0x00C
#define DISP_CSC2_SEL 0x048
#define DISP_IN_SIZE 0x04C
#define DISP_CSC2_MODE 0x060
#define DISP_CSC2 0x100
#define DISP_PPS_CTRL 0x200
#define DISP_HSTART0 0x204
#define DISP_HSTART1 0x208
#define DISP_VSTEP 0x224
#define DISP_HSTEP 0x230
#define DISP_LUMA_PHASE 0x234
#define DISP_CHROMA_PHASE 0x238
#define DISP_WIDE 0x23C
#define DISP_LUMA_PORT 0x240
#define DISP_CHROMA_PORT 0x248

// These three offsets are used without DISP_BASE. The scalers share the registers: path enable has
// one bit per index, source select four bits per index, and the overlap is a single value for all
// scalers.
#define DISP_PATH_EN 0x010
#define DISP_SRC_SEL 0x018
#define DISP_OVERLAP 0x42C

#define DISP_PHASES 33
/* Offset of the four custom tables after the caller's base, and their size. */
#define DISP_LUT_OFS 133968u
// One table is 33 phases x 8 taps = 264 words, or 1056 bytes, so the four tables start at bytes
// 133968, 135024, 136080 and 137136 of the caller's block.
#define DISP_LUT_WORDS 264u

/* The write interfaces read the record by word position. */
_Static_assert(sizeof(struct isp_slice_info) == 128, "slice record size");
// These two asserts pin byte offsets 24 and 84. Inserting, removing or resizing a field ahead of
// either one stops the build instead of shifting what the readers pick up.
_Static_assert(offsetof(struct isp_slice_info, left_hsize) == 4 + 4 * 5,
	       "slice record layout");
_Static_assert(offsetof(struct isp_slice_info, right_chroma_frac) == 4 + 4 * 20,
	       "slice record layout");

/* ---------------- coefficient tables ---------------- */

static const s16 disp_coef_2tap[DISP_PHASES][2] = {
	{ 128, 0 },  { 127, 1 },  { 126, 2 },  { 124, 4 },  { 123, 5 },
	{ 122, 6 },  { 120, 8 },  { 118, 10 }, { 116, 12 }, { 114, 14 },
	{ 112, 16 }, { 110, 18 }, { 108, 20 }, { 106, 22 }, { 104, 24 },
	{ 101, 27 }, { 99, 29 },  { 97, 31 },  { 94, 34 },  { 91, 37 },
	{ 89, 39 },  { 86, 42 },  { 84, 44 },  { 81, 47 },  { 78, 50 },
	{ 75, 53 },  { 73, 55 },  { 70, 58 },  { 68, 60 },  { 67, 61 },
	{ 66, 62 },  { 65, 63 },  { 64, 64 },
};

// As in the other two sets, row 0 puts the weight on a single tap and row 32 is symmetric about
// the two middle taps. The rows between move the weight gradually from one to the other.
static const s16 disp_coef_4tap[DISP_PHASES][4] = {
	{ 0, 511, 0, 0 },       { -5, 511, 5, 0 },      { -10, 511, 11, 0 },
	{ -14, 510, 17, -1 },   { -18, 508, 23, -1 },   { -22, 506, 29, -1 },
	{ -25, 503, 36, -2 },   { -28, 500, 43, -3 },   { -32, 496, 51, -3 },
	{ -34, 491, 59, -4 },   { -37, 487, 67, -5 },   { -39, 482, 75, -6 },
	{ -41, 476, 84, -7 },   { -42, 470, 92, -8 },   { -44, 463, 102, -9 },
	{ -45, 456, 111, -10 }, { -45, 449, 120, -12 }, { -47, 442, 130, -13 },
	{ -47, 434, 140, -15 }, { -47, 425, 151, -17 }, { -47, 416, 161, -18 },
	{ -47, 407, 172, -20 }, { -47, 398, 182, -21 }, { -47, 389, 193, -23 },
	{ -46, 379, 204, -25 }, { -45, 369, 215, -27 }, { -44, 358, 226, -28 },
	{ -43, 348, 237, -30 }, { -43, 337, 249, -31 }, { -41, 326, 260, -33 },
	{ -40, 316, 271, -35 }, { -39, 305, 282, -36 }, { -37, 293, 293, -37 },
};

static const s16 disp_coef_8tap[DISP_PHASES][8] = {
	{ 0, 0, 0, 128, 0, 0, 0, 0 },
	{ -1, 1, 0, 127, 2, -1, 1, -1 },
	{ -1, 2, -2, 127, 4, -2, 1, -1 },
	{ -2, 3, -4, 127, 6, -3, 2, -1 },
	{ -3, 4, -7, 127, 10, -4, 3, -2 },
	{ -3, 5, -9, 127, 12, -5, 3, -2 },
	{ -4, 6, -11, 127, 15, -6, 4, -3 },
	{ -4, 7, -13, 127, 16, -7, 5, -3 },
	{ -5, 7, -14, 127, 20, -8, 5, -4 },
	{ -5, 8, -16, 127, 21, -9, 6, -4 },
	{ -6, 9, -17, 127, 24, -11, 7, -5 },
	{ -6, 10, -18, 126, 26, -12, 7, -5 },
	{ -7, 10, -20, 127, 29, -13, 8, -6 },
	{ -7, 11, -21, 124, 32, -14, 9, -6 },
	{ -8, 12, -22, 124, 35, -15, 9, -7 },
	{ -8, 12, -23, 123, 37, -16, 10, -7 },
	{ -9, 13, -24, 121, 40, -17, 11, -7 },
	{ -9, 14, -25, 120, 43, -18, 11, -8 },
	{ -10, 14, -26, 119, 46, -19, 12, -8 },
	{ -10, 15, -27, 118, 49, -20, 12, -9 },
	{ -10, 15, -27, 115, 52, -21, 13, -9 },
	{ -10, 15, -28, 114, 55, -22, 13, -9 },
	{ -11, 16, -28, 112, 58, -23, 14, -10 },
	{ -11, 16, -29, 111, 61, -24, 14, -10 },
	{ -11, 16, -29, 107, 64, -24, 15, -10 },
	{ -11, 17, -29, 104, 67, -25, 15, -10 },
	{ -11, 17, -29, 103, 70, -26, 15, -11 },
	{ -12, 17, -29, 100, 73, -26, 16, -11 },
	{ -12, 17, -29, 98, 76, -27, 16, -11 },
	{ -12, 17, -29, 96, 79, -28, 16, -11 },
	{ -12, 17, -29, 92, 82, -28, 17, -11 },
	{ -12, 17, -29, 90, 85, -29, 17, -11 },
	{ -12, 17, -29, 88, 88, -29, 17, -12 },
};

/* BT.601 YUV to RGB in 1/256 units; the column picks the output order. */
static const u32 disp_csc2_bgr[5] = { 0x010001C6, 0x00000100, 0x1FA81F49,
				      0x01000000, 0x00000167 };
static const u32 disp_csc2_rgb[5] = { 0x01000000, 0x01670100, 0x1FA81F49,
				      0x010001C6, 0x00000000 };

/* ---------------- sizes, crop, source and enables ---------------- */

static int disp_idx_ok(u32 idx)
{
	if (idx > 3) {
		isp_err("Error input disp index\n");
		return 0;
	}
	return 1;
}

// Both tap counts start at 4: vertical in bits 0-3 and horizontal in bits 4-7. isp_disp_pps_config
// reads them back from this register to choose its filters, so this has to run before the first
// scaling set-up.
void isp_disp_init(struct isp_dev *ctx)
{
	u32 i;

	for (i = 0; i < DISP_NUM; i++) {
		isp_reg_update_bits(ctx, DISP_BASE(i) + DISP_CTRL, 0, 0, 7);
		isp_reg_update_bits(ctx, DISP_BASE(i) + DISP_PPS_CTRL, 4, 0, 4);
		isp_reg_update_bits(ctx, DISP_BASE(i) + DISP_PPS_CTRL, 4, 4, 4);
	}
}

void isp_disp_set_input_size(struct isp_dev *ctx, u32 idx,
			     const struct isp_size *size)
{
	if (!disp_idx_ok(idx))
		return;
	// Width goes in the upper half and height in the lower, so 1920x1080 is stored as 0x07800438.
	// The mask keeps an oversized height from spilling into the width.
	isp_reg_write(ctx, DISP_BASE(idx) + DISP_IN_SIZE,
		      size->width << 16 | (size->height & 0xFFFF));
}

void isp_disp_set_crop_size(struct isp_dev *ctx, u32 idx,
			    const struct isp_rect *crop)
{
	if (!disp_idx_ok(idx))
		return;
	isp_reg_write(ctx, DISP_BASE(idx) + DISP_CROP_XY,
		      crop->x << 16 | (crop->y & 0xFFFF));
	isp_reg_write(ctx, DISP_BASE(idx) + DISP_CROP_WH,
		      crop->width << 16 | (crop->height & 0xFFFF));
}

void isp_disp_get_crop_size(struct isp_dev *ctx, u32 idx, struct isp_rect *crop)
{
	u32 xy = isp_reg_read(ctx, DISP_BASE(idx) + DISP_CROP_XY);
	u32 wh = isp_reg_read(ctx, DISP_BASE(idx) + DISP_CROP_WH);

	crop->x = xy >> 16;
	crop->y = xy & 0xFFFF;
	crop->width = wh >> 16;
	crop->height = wh & 0xFFFF;
}

void isp_disp_set_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 width,
				  u32 height)
{
	if (!disp_idx_ok(idx))
		return;
	isp_reg_write(ctx, DISP_BASE(idx) + DISP_OUT_SIZE,
		      width << 16 | (height & 0xFFFF));
}

void isp_disp_get_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 *width,
				  u32 *height)
{
	u32 v = isp_reg_read(ctx, DISP_BASE(idx) + DISP_OUT_SIZE);

	*width = v >> 16;
	*height = v & 0xFFFF;
}

// Only scaler 0 converts to RGB; other indexes return without touching a register. The enable, bit
// 1 of the control register, is cleared first and set again only after the whole matrix is
// written, so an unsupported format leaves the conversion off and a half-loaded matrix is not
// enabled.
void isp_disp_set_csc2_fmt(struct isp_dev *ctx, u32 idx, u32 pix_fmt)
{
	const u32 base = DISP_BASE(0);
	const u32 *m;
	u32 i;

	if (idx != 0)
		return;
	isp_reg_update_bits(ctx, base + DISP_CTRL, 0, 1, 1);
	// Masking out bit 2 lets exactly two codes through, 3 and 7. Code 7 then takes the rgb column
	// and 3 the bgr one.
	if ((pix_fmt & ~4u) != 3) {
		isp_dbg("Error to support disp%u csc2\n", idx);
		return;
	}
	m = pix_fmt == 7 ? disp_csc2_rgb : disp_csc2_bgr;
	isp_reg_write(ctx, base + DISP_CSC2, 0x1E00);
	isp_reg_write(ctx, base + DISP_CSC2 + 0x04, 0x1E00);
	for (i = 0; i < 5; i++)
		isp_reg_write(ctx, base + DISP_CSC2 + 0x08 + 4 * i, m[i]);
	isp_reg_write(ctx, base + DISP_CSC2 + 0x1C, 0);
	isp_reg_write(ctx, base + DISP_CSC2 + 0x20, 0);
	isp_reg_write(ctx, base + DISP_CSC2_MODE, 0x24);
	isp_reg_update_bits(ctx, base + DISP_CSC2_SEL, 0, 6, 3);
	isp_reg_update_bits(ctx, base + DISP_CTRL, 1, 1, 1);
	isp_info("rgb fmt need to set csc2\n");
}

void isp_disp_cfg_sel(struct isp_dev *ctx, u32 idx, u32 sel)
{
	// Each scaler owns one nibble, so index 2 uses bits 8-11. isp_disp_disable puts 15 in the same
	// nibble, which means a source has to be selected again after a disable.
	isp_reg_update_bits(ctx, DISP_SRC_SEL, sel, 4 * idx, 4);
}

void isp_disp_enable(struct isp_dev *ctx, u32 idx)
{
	const u32 ctrl = DISP_BASE(idx) + DISP_CTRL;

	// Bit 5 switches the crop on; isp_disp_calc_slice tests the same bit to decide whether the
	// crop window takes part in the cut. The shared path bit is set last, after the scaler's own
	// control bits.
	isp_reg_update_bits(ctx, ctrl, 1, 5, 1);
	isp_reg_update_bits(ctx, ctrl, 0, 3, 1);
	isp_reg_update_bits(ctx, ctrl, 1, 2, 1);
	isp_reg_update_bits(ctx, DISP_PATH_EN, 1, idx, 1);
}

/*
 * The scaler must stop at once, not at the next list replay: each field goes
 * to the list (which a multiplexed ISP replays and owns) and, unless
 * multiplexed, straight to the hardware too.
 */
static void disp_update_now(struct isp_dev *ctx, u32 offset, u32 value,
			    u32 start, u32 len)
{
	isp_reg_update_bits(ctx, offset, value, start, len);
	if (!ctx->mpx_mode)
		isp_hwreg_update_bits(ctx, offset, value, start, len);
}

void isp_disp_disable(struct isp_dev *ctx, u32 idx)
{
	const u32 ctrl = DISP_BASE(idx) + DISP_CTRL;

	disp_update_now(ctx, ctrl, 0, 5, 1);
	disp_update_now(ctx, ctrl, 0, 3, 1);
	disp_update_now(ctx, ctrl, 0, 2, 1);
	isp_reg_update_bits(ctx, DISP_SRC_SEL, 15, 4 * idx, 4);
	// This clears bits 20-23, the scale and shrink enables that isp_disp_pps_config sets. That
	// function returns early when input and output sizes match, so after a disable such a set-up
	// runs unscaled.
	disp_update_now(ctx, DISP_BASE(idx) + DISP_PPS_CTRL, 0, 20, 4);
	disp_update_now(ctx, DISP_PATH_EN, 0, idx, 1);
}

void isp_disp_set_overlap(struct isp_dev *ctx, u32 ovlp)
{
	// The overlap occupies bits 1-16, so bit 0 of the register is left as it was. It is counted in
	// input pixels, since isp_disp_calc_slice subtracts it from the input width.
	isp_reg_update_bits(ctx, DISP_OVERLAP, ovlp, 1, 16);
}

void isp_disp_get_overlap(struct isp_dev *ctx, u32 *ovlp)
{
	*ovlp = 0;
	isp_reg_read_bits(ctx, DISP_OVERLAP, ovlp, 1, 16);
}

/* ---------------- poly-phase set-up ---------------- */

static u32 disp_coef_word(s32 first, s32 second)
{
	// Each coefficient is cut to 11 bits of two's complement, the first in bits 16-26 and the
	// second in bits 0-10. The pair -5, 511 becomes 0x07FB01FF.
	return (((u32)first << 16) & 0x07FF0000u) | ((u32)second & 0x7FFu);
}

/*
 * One bank of a port: the control word, then two data words per phase. Both
 * go out as signed runs, so that a multiplexed ISP's list, which otherwise
 * keeps one entry per register, replays the whole bank in place. Signing ids:
 * 0/1 horizontal taps 0-3/4-7, 2/3 vertical.
 */
static void disp_write_bank(struct isp_dev *ctx, u32 port, u32 sign, u32 ctrl,
			    int keep, const s32 (*v)[4])
{
	u32 p;

	// Every data word goes to the same address, port + 4, without an index, so the phases are told
	// apart only by the order of the 66 writes. The control word has to come first because it
	// selects the bank they land in. Each signed run must be closed with the same id and address
	// that opened it.
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, port, 1);
	// With keep set, only the low 13 bits of the control word change and the upper bits survive;
	// otherwise the whole word is replaced.
	if (keep)
		isp_reg_update_bits(ctx, port, ctrl, 0, 13);
	else
		isp_reg_write(ctx, port, ctrl);
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, port, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, port + 4, 1);
	for (p = 0; p < DISP_PHASES; p++) {
		isp_reg_write(ctx, port + 4, disp_coef_word(v[p][0], v[p][1]));
		isp_reg_write(ctx, port + 4, disp_coef_word(v[p][2], v[p][3]));
	}
	isp_swreg_mpx_cfg_lut_sign(ctx, sign, port + 4, 0);
}

/* Taps first..first+3 of a built-in set; taps past the set are 0. */
static void disp_load_bank(struct isp_dev *ctx, u32 port, u32 sign, u32 ctrl,
			   const s16 *set, u32 taps, u32 first)
{
	s32 v[DISP_PHASES][4];
	u32 p, k;

	// Rows are packed at the set's own tap count, so phase p starts at element p * taps. With 2
	// taps the last two columns become 0; with 8 taps a second call with first = 4 fetches the
	// other half of each row.
	for (p = 0; p < DISP_PHASES; p++)
		for (k = 0; k < 4; k++)
			v[p][k] = first + k < taps ? set[p * taps + first + k]
						   : 0;
	disp_write_bank(ctx, port, sign, ctrl, 0, v);
}

/* Both ports get the same set: luma first, then chroma. */
static void disp_load_set(struct isp_dev *ctx, u32 base, u32 taps, int horiz)
{
	const u32 ports[2] = { base + DISP_LUMA_PORT, base + DISP_CHROMA_PORT };
	// In the control words 0x800 marks a horizontal bank, 0x400 the bank for taps 4-7, and 0x100
	// is added for the 2-tap set. Any tap count other than 2 or 4 falls through to the 8-tap set,
	// which needs both banks.
	const u32 lo = horiz ? 0xA00 : 0x200, hi = horiz ? 0xE00 : 0x600;
	const u32 sign = horiz ? 0 : 2;
	u32 i;

	for (i = 0; i < 2; i++) {
		if (taps == 2) {
			disp_load_bank(ctx, ports[i], sign,
				       horiz ? 0xB00 : 0x300,
				       &disp_coef_2tap[0][0], 2, 0);
		} else if (taps == 4) {
			disp_load_bank(ctx, ports[i], sign, lo,
				       &disp_coef_4tap[0][0], 4, 0);
		} else {
			disp_load_bank(ctx, ports[i], sign, lo,
				       &disp_coef_8tap[0][0], 8, 0);
			disp_load_bank(ctx, ports[i], sign + 1, hi,
				       &disp_coef_8tap[0][0], 8, 4);
		}
	}
}

/*
 * A step in 8.24 fixed point with 20 bits of precision. Inputs wider than
 * 2048 lose two bits so that the product stays in 32 bits. A step too large
 * for the 8-bit integer field is held at the largest one it can carry.
 */
static u32 disp_step(u32 in, u32 out)
{
	// The integer part goes in bits 24-31 and the fraction below it. For 1920 to 1280, i is 1 and
	// f is 0x80000, giving 0x01800000, or 1.5 input pixels per output pixel. For 2880 to 1920 the
	// wide branch gives the same result. The caller must rule out a zero output size, as this
	// divides by it.
	u32 i = in / out, f;

	if (i > 0xFF)
		return 0xFFFFFFF0u;
	if (in <= 2048)
		f = (in << 20) / out - (i << 20);
	else
		f = 4 * ((in << 18) / out) - (i << 20);
	return i << 24 | ((f << 4) & 0xFFFFFF);
}

// Chooses the pre-shrink, tap counts and steps from the crop and output sizes, then loads the
// matching coefficients. Tap counts and the lb field come from the current control register, so
// values set by disp_cfg_base_fxset must be there beforehand. The crop passed in has to be the one
// stored in the registers, because isp_disp_calc_slice later combines the stored crop with the
// step computed here.
void isp_disp_pps_config(struct isp_dev *ctx, u32 idx,
			 const struct isp_rect *crop, u32 out_w, u32 out_h)
{
	const u32 base = DISP_BASE(idx);
	struct isp_rect whole;
	u32 ih, iv, oh = out_w, ov = out_h, m, l, h, f, vt, ht, lb, limit;
	u32 vdown, near, hshrink, a, code, iv2, in;

	/* A crop never stored is 0 x 0: the scaler then takes the whole input.
	 */
	if (!crop->width || !crop->height) {
		in = isp_reg_read(ctx, base + DISP_IN_SIZE);
		whole = (struct isp_rect){ 0, 0, in >> 16, in & 0xFFFF };
		isp_disp_set_crop_size(ctx, idx, &whole);
		crop = &whole;
	}
	ih = crop->width;
	iv = crop->height;
	if (ih == oh && iv == ov) {
		isp_info("ISP%u: No need to enable idx %u pps\n", ctx->index,
			 idx);
		return;
	}
	isp_info("ISP%u: pps%u: ih-iv: %u-%u, oh-ov: %u-%u\n", ctx->index, idx,
		 ih, iv, oh, ov);
	/* Sizes come from checked attributes; a zero here would only divide. */
	if (!oh || !ov)
		return;

	// The widths that steer the choices below are full, half and quarter of a line: 1920, 960 and
	// 480 for scalers 0 and 1, and 2888, 1444 and 722 for scaler 2.
	m = idx == 2 ? 2888 : 1920;
	l = m / 2;
	h = m / 4;
	f = isp_reg_read(ctx, base + DISP_PPS_CTRL);
	vt = f & 0xF;
	ht = (f >> 4) & 0xF;
	lb = (f >> 8) & 0xF;

	// Vertical pre-shrink starts only beyond a 4:1 reduction. Horizontal pre-shrink has the same
	// ratio test, and on scalers 0 and 1 it is also forced when the crop is wider than a full
	// line.
	vdown = 4 * ov < iv;
	near = idx < 2;
	hshrink = ih > 4 * oh || (near && ih > m);
	// Halving lb raises the limit below to the next width. With lb 8 and an 800-pixel crop, lb
	// becomes 4 and the limit 960 instead of 480, so the unshrunk case keeps code 0 rather than 1.
	if (vdown && near &&
	    ((lb == 8 && h < ih && ih <= l) || (lb == 4 && l < ih && ih <= m)))
		lb /= 2;
	limit = lb == 2 ? m : lb == 4 ? l : h;

	if (hshrink) {
		// Halving is not enough when the halved width still reaches the limit, so the line is
		// quartered. On scaler 0, 3840x2160 to 640x360 halves to 1920, which meets any of the
		// limits, so a is 960 with code 2. The steps are then 960/640 = 1.5 and 1080/360 = 3.
		if (vdown && (ih + 1) / 2 >= limit) {
			a = (ih + 3) / 4;
			code = 2;
		} else {
			a = (ih + 1) / 2;
			code = 1;
		}
	} else {
		a = ih;
		code = vdown && ih >= limit ? 1 : 0;
	}

	iv2 = vdown ? (iv + 1) / 2 : iv;
	// The wider the line after pre-shrink, the fewer vertical taps are allowed. On scalers 0 and
	// 1, a of 481-960 caps them at 4 when shrinking vertically; 961-1920 forces 2 when shrinking
	// and caps at 4 otherwise; above 1920 forces 2 when not shrinking. Narrower lines keep the
	// count that was read.
	if (a > h && a <= l) {
		if (vdown && vt > 4)
			vt = 4;
	} else if (a > l && a <= m) {
		if (vdown)
			vt = 2;
		else if (vt > 4)
			vt = 4;
	} else if (a > m) {
		if (!vdown)
			vt = 2;
	}

	// The whole word is rebuilt, and only bits 12-15 are carried over unchanged. Bits 24-31 always
	// become 0x99, so values that disp_cfg_base_fxset put there last only if it runs after this.
	// isp_disp_calc_slice decodes bit 20, bit 23 and the code in bits 18-19.
	isp_reg_write(ctx, base + DISP_PPS_CTRL,
		      0x99000000u | hshrink << 23 | vdown << 22 |
			      (iv != ov) << 21 | (ih != oh) << 20 | code << 18 |
			      vdown << 16 | (f & 0xF000) | lb << 8 | ht << 4 |
			      vt);
	isp_reg_write(ctx, base + DISP_WIDE, ih > l ? 1 : 0);
	// Both steps use the sizes left after pre-shrink, iv2 and a, not the crop size. The filter
	// sees the already reduced picture, and the crop size would count the shrink twice.
	isp_reg_write(ctx, base + DISP_VSTEP, disp_step(iv2, ov));
	isp_reg_write(ctx, base + DISP_HSTEP, disp_step(a, oh));

	// The sets are chosen from vt and ht as just written, after the cap, so the loaded
	// coefficients agree with the tap counts in the control word.
	disp_load_set(ctx, base, vt, 0);
	disp_load_set(ctx, base, ht, 1);
	// The start values follow the same three-way split as disp_load_set: 2 taps, 4 taps, and
	// everything else as 8. A new tap count would need a case in both places.
	if (ht == 2) {
		isp_reg_write(ctx, base + DISP_HSTART1, 0);
		isp_reg_write(ctx, base + DISP_HSTART0, 0x100);
	} else if (ht == 4) {
		isp_reg_write(ctx, base + DISP_HSTART1, 0);
		isp_reg_write(ctx, base + DISP_HSTART0, 0x00800080);
	} else {
		isp_reg_write(ctx, base + DISP_HSTART1, 0x00200020);
		isp_reg_write(ctx, base + DISP_HSTART0, 0x00200020);
	}
}

/* ---------------- slice mode ---------------- */

static s64 disp_div_up(s64 v, s64 d)
{
	return osal_div_s64(v + d - 1, (int)d);
}

// Works out the two halves from what the registers hold, so sizes, crop, overlap, starting phases
// and isp_disp_pps_config must all be in place first. It only fills the record; isp_disp_cfg_slice
// later writes one half of it to the hardware.
void isp_disp_calc_slice(struct isp_dev *ctx, u32 idx,
			 struct isp_slice_info *slice)
{
	const u32 base = DISP_BASE(idx);
	u32 ctrl = isp_reg_read(ctx, base + DISP_PPS_CTRL);
	u32 hscale = (ctrl >> 20) & 1, hshrink = (ctrl >> 23) & 1;
	// The mask keeps the step positive when it is cast to int for the divisions below. A zero step
	// is caught before them.
	u32 hstep = isp_reg_read(ctx, base + DISP_HSTEP) & 0x0FFFFFFF;
	u32 wide = isp_reg_read(ctx, base + DISP_WIDE) & 1;
	u32 cstep, ovlp = 0, crop_x, crop_w, luma, chroma, crop_on, in_hsize;
	// d turns the shrink code back into its divisor: code 1 gives 2 and code 2 gives 4. It is
	// applied only when the horizontal shrink bit is set, and rounds up just as
	// isp_disp_pps_config did for a.
	s64 d = 1 << ((ctrl >> 18) & 3), split, end, g, f, e, E;
	s64 lh, lo, rh, ro, li = 0, lf = 0, ci = 0, cf = 0;

	cstep = wide ? (hscale ? hstep >> 1 : 0x800000) : hstep;
	isp_disp_get_overlap(ctx, &ovlp);
	crop_x = isp_reg_read(ctx, base + DISP_CROP_XY) >> 16;
	crop_w = isp_reg_read(ctx, base + DISP_CROP_WH) >> 16;
	luma = isp_reg_read(ctx, base + DISP_LUMA_PHASE);
	chroma = isp_reg_read(ctx, base + DISP_CHROMA_PHASE);
	crop_on = (isp_reg_read(ctx, base + DISP_CTRL) >> 5) & 1;
	in_hsize = isp_reg_read(ctx, base + DISP_IN_SIZE) >> 16;
	split = (s64)in_hsize - ovlp;

	slice->in_hsize = in_hsize;
	slice->left_in_hsize = in_hsize;
	slice->right_in_hsize = in_hsize;
	slice->left_in_ovlp = ovlp;
	slice->right_in_ovlp = ovlp;

	end = (s64)crop_x + crop_w;
	// g is the left half's input width, while f and e are the left and right overlaps. Without a
	// crop, both halves take the full input width. A crop lying wholly on one side of the split
	// gives the other half zero width and needs no overlap.
	if (!crop_on) {
		g = E = in_hsize;
		f = e = ovlp;
	} else if (split < crop_x) {
		g = f = e = 0;
		E = crop_w;
	} else if (end < split) {
		g = crop_w;
		f = E = e = 0;
	} else {
		g = (split >= end ? end : in_hsize) - crop_x;
		f = e = ovlp;
		E = end;
	}
	if (hshrink) {
		g = disp_div_up(g, d);
		f = disp_div_up(f, d);
		E = disp_div_up(E, d);
		e = disp_div_up(e, d);
	}

	/* No step to walk (never configured): the halves stay unscaled. */
	if (!hscale || !hstep) {
		lh = g;
		lo = f;
		rh = E;
		ro = e;
	} else {
		// q is the input distance from the left half's start to where the right half begins. In
		// wide mode chroma covers half that distance at half the step.
		s64 q = g - e - f, qc = wide ? g / 2 - f / 2 - e / 2 : q;
		s64 go = osal_div_s64(g << 24, (int)hstep);
		s64 fo = osal_div_s64(f << 24, (int)hstep);
		s64 i = 0, I = luma >> 24 & 0x1F, F = luma & 0xFFFFFF;
		s64 j = 0, K = chroma >> 24 & 0x1F, J = chroma & 0xFFFFFF;

		if (go > 0 && q > I) {
			do {
				i++;
				F += hstep;
				I += F >> 24;
				F &= 0xFFFFFF;
			} while (i < go && I < q);
		}
		if (go > 0 && qc > K) {
			do {
				j++;
				J += cstep;
				K += J >> 24;
				J &= 0xFFFFFF;
			} while (j < go && K < qc);
		}
		lh = go;
		lo = fo;
		// Both halves keep the same net width, since rh - ro equals lh - lo. In the 1984 example
		// go is 1322 and fo 42, so the right half is also 1322 wide with an overlap of 42, and
		// each contributes 1280 pixels.
		ro = go - fo - i;
		rh = 2 * (go - fo) - i;
		// This equals I - q, how far the walk overshot the right half's start. In the example it
		// is 1 with fraction 0. Starting the right half at that phase continues the left half's
		// sampling grid, so no jump shows at the seam.
		li = I + e + f - g;
		lf = F;
		ci = K - qc;
		cf = J;
	}

	slice->left_hsize = (u32)lh;
	slice->left_ovlp = (u32)lo;
	slice->right_hsize = (u32)rh;
	slice->right_ovlp = (u32)ro;
	slice->split = (u32)split;
	slice->split_ovlp = (u32)(split - ovlp);
	slice->crop_x = crop_x;
	slice->crop_w = crop_w;
	slice->luma_phase_int = luma >> 24 & 0x1F;
	slice->chroma_phase_int = chroma >> 24 & 0x1F;
	slice->luma_phase_frac = luma & 0xFFFFFF;
	slice->chroma_phase_frac = chroma & 0xFFFFFF;
	slice->right_luma_int = (s32)li;
	slice->right_chroma_int = (s32)ci;
	slice->right_luma_frac = (u32)lf;
	slice->right_chroma_frac = (u32)cf;
	isp_info(
		"ISP%u: left_hsize-left_ovlp: %lld-%lld, right_hsize-right_ovlp: %lld-%lld\n",
		ctx->index, (long long)lh, (long long)lo, (long long)rh,
		(long long)ro);
}

void isp_disp_cfg_slice(struct isp_dev *ctx, u32 idx,
			const struct isp_slice_info *slice)
{
	const u32 base = DISP_BASE(idx);

	// Type 0 loads the left half and type 1 the right; other types write nothing. The writes go
	// straight to the hardware rather than through the register list, and only the upper 16 bits
	// of the output size change, so the height stays.
	if (slice->type == 0) {
		isp_hwreg_write(ctx, base + DISP_LUMA_PHASE,
				slice->luma_phase_frac | slice->luma_phase_int
								 << 24);
		isp_hwreg_write(ctx, base + DISP_CHROMA_PHASE,
				slice->chroma_phase_frac |
					slice->chroma_phase_int << 24);
		isp_hwreg_update_bits(ctx, base + DISP_OUT_SIZE,
				      slice->left_hsize, 16, 16);
	} else if (slice->type == 1) {
		isp_hwreg_write(ctx, base + DISP_LUMA_PHASE,
				slice->right_luma_frac |
					(u32)slice->right_luma_int << 24);
		isp_hwreg_write(ctx, base + DISP_CHROMA_PHASE,
				slice->right_chroma_frac |
					(u32)slice->right_chroma_int << 24);
		isp_hwreg_update_bits(ctx, base + DISP_OUT_SIZE,
				      slice->right_hsize, 16, 16);
	}
}

/* The scalers take nothing from the per-frame parameter record. */
void isp_disp_cfg_param(struct isp_dev *ctx, u32 idx,
			const struct isp_buf_desc *param)
{
	(void)ctx;
	(void)idx;
	(void)param;
}

// Adapts the per-index call to the block table's callback, which carries no scaler index.
static void disp_block_param(struct isp_dev *ctx,
			     const struct isp_buf_desc *param)
{
	u32 i;

	for (i = 0; i < DISP_NUM; i++)
		isp_disp_cfg_param(ctx, i, param);
}

const struct isp_block isp_disp_block = {
	.name = "disp",
	.init = isp_disp_init,
	.cfg_param = disp_block_param,
};

/* ---------------- caller-supplied tables ---------------- */

static u32 disp_le_word(const void *base, u32 byte)
{
	// Reading byte by byte keeps the result little-endian on any host and puts no alignment demand
	// on the caller's pointer.
	const u8 *p = (const u8 *)base + byte;

	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

void disp_cfg_base_fxset(struct isp_dev *ctx, u32 idx, const void *rec)
{
	const u32 pps = DISP_BASE(idx) + DISP_PPS_CTRL;

	// The record's order differs from the register's: the vertical tap count is at 0x108 and the
	// horizontal one at 0x104. Both steer later calls, as isp_disp_pps_config and
	// disp_cfg_base_fxlut read them back from this register.
	isp_reg_update_bits(ctx, pps, disp_le_word(rec, 0x108), 0, 4);
	isp_reg_update_bits(ctx, pps, disp_le_word(rec, 0x104), 4, 4);
	isp_reg_update_bits(ctx, pps, disp_le_word(rec, 0x110), 24, 4);
	isp_reg_update_bits(ctx, pps, disp_le_word(rec, 0x10C), 28, 4);
}

/* Taps first..first+3 of a caller's table of 33 phases x taps words. */
static void disp_lut_bank(struct isp_dev *ctx, u32 port, u32 sign, u32 ctrl,
			  const void *table, u32 taps, u32 first)
{
	s32 v[DISP_PHASES][4];
	u32 p, k;

	for (p = 0; p < DISP_PHASES; p++)
		for (k = 0; k < 4; k++)
			v[p][k] = first + k < taps
					  ? (s32)disp_le_word(
						    table,
						    4 * (p * taps + first + k))
					  : 0;
	disp_write_bank(ctx, port, sign, ctrl, 1, v);
}

// Tables are stored luma horizontal, luma vertical, chroma horizontal, chroma vertical. How each
// one is read depends on the tap counts in the control register, so those must be set before this
// runs. Calling isp_disp_pps_config afterwards replaces the banks it loads with built-in sets.
void disp_cfg_base_fxlut(struct isp_dev *ctx, u32 idx, const void *base)
{
	static const struct {
		u32 port, horiz;
	} tables[4] = {
		{ DISP_LUMA_PORT, 1 },
		{ DISP_LUMA_PORT, 0 },
		{ DISP_CHROMA_PORT, 1 },
		{ DISP_CHROMA_PORT, 0 },
	};
	const u32 b = DISP_BASE(idx);
	const u8 *luts = (const u8 *)base + DISP_LUT_OFS;
	u32 i, taps, port, pps = isp_reg_read(ctx, b + DISP_PPS_CTRL);

	for (i = 0; i < 4; i++) {
		// Tables are a fixed 1056 bytes apart whatever the tap count, but rows inside are packed:
		// with 4 taps, phase 1 starts at byte 16, not 32.
		const u8 *table = luts + 4 * DISP_LUT_WORDS * i;

		taps = tables[i].horiz ? (pps >> 4) & 0xF : pps & 0xF;
		/* A table holds 33 phases of at most 8 taps. */
		if (taps > 8) {
			isp_err("ISP%u: disp%u tap count %u above 8\n",
				ctx->index, idx, taps);
			continue;
		}
		port = b + tables[i].port;
		disp_lut_bank(ctx, port, tables[i].horiz ? 0 : 2,
			      tables[i].horiz ? 0xA00 : 0x200, table, taps, 0);
		// The second bank is written even for 4 taps or fewer, when it holds only zeros. This
		// clears taps 4-7 left by an earlier, longer filter.
		disp_lut_bank(ctx, port, tables[i].horiz ? 1 : 3,
			      tables[i].horiz ? 0xE00 : 0x600, table, taps, 4);
	}
}
