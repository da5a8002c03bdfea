// SPDX-License-Identifier: GPL-2.0
/*
 * Write interfaces: three DMA writers, one behind each output scaler, that
 * store streams 3 to 5 in memory. The three have the same registers at
 * their own windows; only the window and the enable bit differ.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define WRMIF_NUM 3

// Each plane's mode register sits 4 bytes after its stride register, and isp_wrmif_stride depends
// on that spacing.
#define WRMIF_P0_STRIDE 0x00
#define WRMIF_P0_MODE 0x04
#define WRMIF_P1_STRIDE 0x08
#define WRMIF_P1_MODE 0x0C
#define WRMIF_ROT 0x10
#define WRMIF_P0_HWIN 0x20
#define WRMIF_P0_VWIN 0x24
#define WRMIF_P1_HWIN 0x28
#define WRMIF_P1_VWIN 0x2C
#define WRMIF_P0_ADDR 0x40
#define WRMIF_P1_ADDR 0x44
#define WRMIF_FRM_SIZE0 0x4C
#define WRMIF_FRM_SIZE1 0x50
#define WRMIF_ACC 0x58
#define WRMIF_ACC_EN 0x5C
#define WRMIF_OUT_SIZE 0x64
#define WRMIF_FMT 0x68
#define WRMIF_SLICE_UPD 0x88
#define WRMIF_OUT_HWIN 0x8C
#define WRMIF_OUT_VWIN 0x90

// Writer idx has bit 8 + idx here. The top block reads the same register as TOP_PATH_EN.
#define TOP_MIF_EN 0x010

static const u32 isp_wrmif_bases[WRMIF_NUM] = { 0xC400, 0xC500, 0xC600 };

// Returns 1 for a usable index; otherwise logs msg and returns 0, and the caller must not touch
// isp_wrmif_bases.
static int isp_wrmif_idx_ok(u32 idx, const char *msg)
{
	if (idx < WRMIF_NUM)
		return 1;
	isp_err("%s", msg);
	return 0;
}

static u32 isp_wrmif_depth(u32 bpp)
{
	switch (bpp) {
	case 10:
		return 1;
	case 12:
		return 2;
	case 16:
		return 3;
	// Covers 8 bits as well as any depth not listed.
	default:
		return 0;
	}
}

// The mode follows from the bits of one stored unit, k samples of bpp bits. An interleaved chroma
// pair at 8 bits is 2 * 8 = 16 and gives 2; a single 8-bit sample falls to the default, 1.
u32 isp_wrmifx3_bits_mode(const struct isp_chn_fmt *fmt, u32 k)
{
	switch (k * fmt->bpp) {
	case 10:
		return 7;
	case 12:
		return 6;
	case 14:
		return 8;
	case 16:
		return 2;
	case 20:
		return 10;
	case 24:
		return 9;
	case 30:
		return 11;
	case 32:
		return 3;
	case 64:
		return 4;
	case 128:
		return 5;
	default:
		return 1;
	}
}

static void isp_wrmif_stride(struct isp_dev *ctx, u32 base, u32 stride_reg,
			     u32 stride, u32 mode)
{
	// Only bits 16-28 change, because bits 4 and 5 of the same register hold mirror and flip. The
	// stride counts units of 16 bytes and has 13 bits, so it can reach 8191.
	isp_reg_update_bits(ctx, base + stride_reg, stride, 16, 13);
	isp_reg_update_bits(ctx, base + stride_reg + 4, mode, 27, 4);
	isp_reg_update_bits(ctx, base + stride_reg + 4, 0, 24, 3);
}

// Width and height must be at least 1, since the windows store the last column and row. Both
// planes first get the full window; a second plane then has its own narrowed if its chroma is
// subsampled.
void isp_wrmifx3_cfg_frm_size(struct isp_dev *ctx, u32 idx,
			      const struct isp_chn_fmt *fmt)
{
	u32 base, hwin, vwin, stride, swap;

	if (!isp_wrmif_idx_ok(idx, "Error input wmif index\n"))
		return;
	base = isp_wrmif_bases[idx];
	isp_reg_write(ctx, base + WRMIF_OUT_SIZE,
		      fmt->width | fmt->height << 16);
	swap = ctx->fmt.code == 0x3021 || fmt->swap_uv == 1;
	isp_reg_update_bits(ctx, base + WRMIF_FMT, fmt->fmt_class, 16, 3);
	isp_reg_update_bits(ctx, base + WRMIF_FMT, fmt->planes - 1, 4, 2);
	isp_reg_update_bits(ctx, base + WRMIF_FMT, swap, 2, 1);
	isp_reg_update_bits(ctx, base + WRMIF_FMT, isp_wrmif_depth(fmt->bpp), 0,
			    2);

	// A window holds its last position in the upper half and its first in the lower: 1920 columns
	// give 1919 << 16, starting at 0.
	hwin = (fmt->width - 1) << 16;
	vwin = (fmt->height - 1) << 16;
	isp_reg_write(ctx, base + WRMIF_P0_HWIN, hwin);
	isp_reg_write(ctx, base + WRMIF_P1_HWIN, hwin);
	isp_reg_write(ctx, base + WRMIF_OUT_HWIN, hwin);
	isp_reg_write(ctx, base + WRMIF_P0_VWIN, vwin);
	isp_reg_write(ctx, base + WRMIF_P1_VWIN, vwin);
	isp_reg_write(ctx, base + WRMIF_OUT_VWIN, vwin);
	// Sizes are stored in units of 16 bytes, as the addresses are.
	isp_reg_write(ctx, base + WRMIF_FRM_SIZE0, fmt->frame_size >> 4);
	isp_reg_write(ctx, base + WRMIF_FRM_SIZE1, fmt->frame_size >> 4);

	// Bits per line rounded up to whole 128-bit units: 1920 pixels at 8 bits give 120, and 1928
	// give 121. The 64-bit product cannot overflow.
	stride = (u32)(((u64)fmt->width * fmt->bpp + 127) / 128);
	if (fmt->planes == 2) {
		// The second plane takes the same stride: half as many chroma pairs, each twice as wide,
		// fill the same number of bytes.
		isp_wrmif_stride(ctx, base, WRMIF_P1_STRIDE, stride,
				 isp_wrmifx3_bits_mode(
					 fmt, fmt->fmt_class == 5 ? 1 : 2));
		/* 4:2:0 chroma is half the size both ways; format 5's is not */
		if (fmt->fmt_class != 5) {
			hwin = (fmt->width / 2 - 1) << 16;
			vwin = (fmt->height / 2 - 1) << 16;
		}
		isp_reg_write(ctx, base + WRMIF_P1_HWIN, hwin);
		isp_reg_write(ctx, base + WRMIF_P1_VWIN, vwin);
	} else if (fmt->planes != 1) {
		isp_err("Error input stream index\n");
		// By now the size, format and window registers have been written; only the strides and
		// their modes keep their old values.
		return;
	}
	isp_wrmif_stride(ctx, base, WRMIF_P0_STRIDE, stride,
			 isp_wrmifx3_bits_mode(fmt, 1));
}

static void isp_wrmif_addr(struct isp_dev *ctx, u32 offset, u64 paddr)
{
	// The low four bits are dropped, so a buffer has to start on a 16-byte boundary. Shifting
	// before the cast lets addresses of up to 36 bits fit.
	u32 v = (u32)(paddr >> 4);

	if (ctx->mpx_mode)
		isp_reg_write(ctx, offset, v);
	else
		isp_hwreg_write(ctx, offset, v);
}

/*
 * The frame size the hardware holds can be an older format's (a reset drops
 * register writes not yet replayed): with each block it gets the size of
 * the frame the block was taken for, so that it never stores past it.
 */
static void isp_wrmif_frame_size(struct isp_dev *ctx, u32 idx)
{
	const struct chn_dev *c = ctx->chn[idx];
	u32 base = isp_wrmif_bases[idx], v;

	if (!c)
		return;
	v = c->fmt.frame_size >> 4;
	// Reads and writes use the same path as isp_wrmif_addr in each mode, so the size and the
	// address travel together. A register is written only when its value differs.
	if (ctx->mpx_mode) {
		if (isp_reg_read(ctx, base + WRMIF_FRM_SIZE0) != v)
			isp_reg_write(ctx, base + WRMIF_FRM_SIZE0, v);
		if (isp_reg_read(ctx, base + WRMIF_FRM_SIZE1) != v)
			isp_reg_write(ctx, base + WRMIF_FRM_SIZE1, v);
		return;
	}
	if (isp_hwreg_read(ctx, base + WRMIF_FRM_SIZE0) != v)
		isp_hwreg_write(ctx, base + WRMIF_FRM_SIZE0, v);
	if (isp_hwreg_read(ctx, base + WRMIF_FRM_SIZE1) != v)
		isp_hwreg_write(ctx, base + WRMIF_FRM_SIZE1, v);
}

void isp_wrmifx3_cfg_frm_buff(struct isp_dev *ctx, u32 idx,
			      const struct isp_buf_desc *buf)
{
	u32 base;

	if (!isp_wrmif_idx_ok(idx, "Error input wmif index\n"))
		return;
	base = isp_wrmif_bases[idx];
	// Set before the addresses, so the limit belongs to this frame by the time its address is
	// given. The plane count below comes from the buffer, not from the channel format.
	isp_wrmif_frame_size(ctx, idx);
	if (buf->planes == 2) {
		isp_wrmif_addr(ctx, base + WRMIF_P1_ADDR, buf->paddr[1]);
		isp_wrmif_addr(ctx, base + WRMIF_P0_ADDR, buf->paddr[0]);
	} else if (buf->planes == 1) {
		isp_wrmif_addr(ctx, base + WRMIF_P0_ADDR, buf->paddr[0]);
	} else {
		isp_err("Error input stream index\n");
	}
}

/* Words of the slice record after its type. */
enum {
	SLICE_LEFT_HSIZE = 5,
	SLICE_RIGHT_HSIZE = 6,
	SLICE_LEFT_OVLP = 7,
	SLICE_RIGHT_OVLP = 8,
	SLICE_SPLIT = 9,
};

/* Slice mode: each half writes its part of the line into the same frame. */
void isp_wrmifx3_cfg_slice(struct isp_dev *ctx, u32 idx,
			   const struct isp_slice_info *slice)
{
	const u32 *w = slice->words;
	u32 base, h = 0, lw, rw, frame_w, v, p0, p1;

	if (idx >= WRMIF_NUM)
		return;
	base = isp_wrmif_bases[idx];
	// The format class and the frame width come from the hardware, so isp_wrmifx3_cfg_frm_size and
	// isp_top_cfg_fmt must have taken effect there before the first slice.
	isp_hwreg_read_bits(ctx, base + WRMIF_FMT, &h, 16, 3);
	frame_w = isp_hwreg_read(ctx, 0x000) >> 16;
	// Columns each half adds to the frame, without its overlap: 1000 with an overlap of 40 leaves
	// 960.
	lw = w[SLICE_LEFT_HSIZE] - w[SLICE_LEFT_OVLP];
	rw = w[SLICE_RIGHT_HSIZE] - w[SLICE_RIGHT_OVLP];
	if (slice->type == 0) {
		p0 = (lw - 1) << 16;
		// Class 2 has chroma at half width: for lw = 960 the luma window ends at 959 and the
		// chroma window at 479.
		p1 = h == 2 ? (lw / 2 - 1) << 16 : p0;
		isp_hwreg_write(ctx, base + WRMIF_OUT_HWIN, p0);
		isp_hwreg_write(ctx, base + WRMIF_P0_HWIN, p0);
		isp_hwreg_write(ctx, base + WRMIF_P1_HWIN, p1);
		v = (h == 4 || h == 5) ? frame_w : w[SLICE_LEFT_HSIZE];
	} else if (slice->type == 1) {
		if (h != 4 && h != 5)
			isp_hwreg_write(ctx, base + WRMIF_OUT_HWIN,
					(w[SLICE_RIGHT_HSIZE] - 1) << 16 |
						w[SLICE_RIGHT_OVLP]);
		else
			isp_hwreg_write(ctx, base + WRMIF_OUT_HWIN,
					(frame_w - 1) << 16 |
						(frame_w - w[SLICE_SPLIT]));
		// The right half is stored behind the left one. With lw = rw = 960, luma covers columns
		// 960 to 1919 and class 2 chroma covers 480 to 959.
		p0 = (2 * rw - 1) << 16 | lw;
		p1 = h == 2 ? (rw - 1) << 16 | lw / 2 : p0;
		isp_hwreg_write(ctx, base + WRMIF_P0_HWIN, p0);
		isp_hwreg_write(ctx, base + WRMIF_P1_HWIN, p1);
		v = h == 5 ? frame_w : w[SLICE_RIGHT_HSIZE];
	} else {
		return;
	}
	// Only the width in the low half changes; the height stays from the format. The update bit is
	// set last, when all windows of this half are in place.
	isp_hwreg_update_bits(ctx, base + WRMIF_OUT_SIZE, v, 0, 16);
	isp_hwreg_update_bits(ctx, base + WRMIF_SLICE_UPD, 1, 0, 1);
}

// Keeps the bit equal in both planes' stride registers and in WRMIF_ROT. Only bit 0 of on counts,
// so a value of 2 switches it off.
static void isp_wrmif_rot_bit(struct isp_dev *ctx, u32 idx, u32 bit, u32 on)
{
	u32 base;

	if (!isp_wrmif_idx_ok(idx, "Error input wmif index\n"))
		return;
	base = isp_wrmif_bases[idx];
	isp_reg_update_bits(ctx, base + WRMIF_P0_STRIDE, on & 1, bit, 1);
	isp_reg_update_bits(ctx, base + WRMIF_P1_STRIDE, on & 1, bit, 1);
	isp_reg_update_bits(ctx, base + WRMIF_ROT, on & 1, bit, 1);
}

void isp_wrmifx3_mirror_enable(struct isp_dev *ctx, u32 idx, u32 enable)
{
	isp_wrmif_rot_bit(ctx, idx, 4, enable);
}

void isp_wrmifx3_flip_enable(struct isp_dev *ctx, u32 idx, u32 enable)
{
	isp_wrmif_rot_bit(ctx, idx, 5, enable);
}

void isp_wrmifx3_autoacc_num(struct isp_dev *ctx, u32 idx, u32 count)
{
	if (!isp_wrmif_idx_ok(idx, "Error input wrmif index\n"))
		return;
	// Counts wrap at 8 bits: 256 is stored as 0. The count takes the register path, while the
	// enable below acts on the hardware directly.
	isp_reg_update_bits(ctx, isp_wrmif_bases[idx] + WRMIF_ACC, count & 0xFF,
			    0, 8);
}

void isp_wrmifx3_autoacc_enable(struct isp_dev *ctx, u32 idx, u32 enable)
{
	if (!isp_wrmif_idx_ok(idx, "Error input wrmif index\n"))
		return;
	isp_hwreg_update_bits(ctx, isp_wrmif_bases[idx] + WRMIF_ACC, enable & 1,
			      8, 1);
	isp_hwreg_update_bits(ctx, isp_wrmif_bases[idx] + WRMIF_ACC_EN,
			      enable & 1, 16, 1);
}

void isp_wrmifx3_module_enable(struct isp_dev *ctx, u32 idx, u32 enable,
			       u32 direct)
{
	if (!isp_wrmif_idx_ok(idx, "Error input wmif index\n"))
		return;
	// With direct set, the bit goes to the hardware and then to the register path too, so
	// isp_wrmifx3_module_stat, which reads that path, sees the same state.
	if (direct)
		isp_hwreg_update_bits(ctx, TOP_MIF_EN, enable & 1, 8 + idx, 1);
	isp_reg_update_bits(ctx, TOP_MIF_EN, enable & 1, 8 + idx, 1);
}

u32 isp_wrmifx3_module_stat(struct isp_dev *ctx, u32 idx)
{
	u32 on = 0;

	// A bad index gives 0, which a caller cannot tell from a writer that is off.
	if (!isp_wrmif_idx_ok(idx, "Error input wmif index\n"))
		return 0;
	isp_reg_read_bits(ctx, TOP_MIF_EN, &on, 8 + idx, 1);
	return on;
}

/* What the RTOS core left programmed, read from the hardware itself. */
void isp_wrmifx3_mtn_info(struct isp_dev *ctx, u32 idx,
			  struct isp_mtn_info *info)
{
	u32 base, size;
	const struct chn_dev *c;

	if (!isp_wrmif_idx_ok(idx, "Error input wrmif index\n"))
		return;
	base = isp_wrmif_bases[idx];
	c = ctx->chn[idx];
	// Without a channel the size is reported as 0, while the other values still come from the
	// registers.
	size = c ? c->blk_size : 0;
	info->active =
		((isp_hwreg_read(ctx, TOP_MIF_EN) >> 8) & 0x1F) >> idx & 1;
	// Undoes the division by 16 made in isp_wrmif_addr.
	info->base = isp_hwreg_read(ctx, base + WRMIF_P0_ADDR) << 4;
	info->frame_size = size;
	info->one = 1;
	info->width = isp_hwreg_read(ctx, base + WRMIF_OUT_SIZE) & 0xFFFF;
	info->height = isp_hwreg_read(ctx, base + WRMIF_OUT_SIZE) >> 16;
	// Printed through isp_err on every successful call, so this message does not mean a failure.
	isp_err("mtn_info_chn[%d]:(status-base-size)%d-0x%x-%d\n", idx,
		info->active, info->base, size);
}

void isp_wrmifx3_init(struct isp_dev *ctx)
{
	(void)ctx;
}

// The calls that take a writer index are not hooked in here; they are made by name.
const struct isp_block isp_wrmifx3_block = {
	.name = "wrmifx3",
	.init = isp_wrmifx3_init,
};
