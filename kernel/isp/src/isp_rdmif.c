// SPDX-License-Identifier: GPL-2.0
/*
 * Read interfaces: interface 0 feeds a raw frame from memory into the
 * pipeline in place of the sensor (stream 0); interface 1 reads YUV frames
 * and is programmed from one description of the frame's layout.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

// Turns frame descriptions into register values for two memory read interfaces, writing through
// the isp_reg layer, so in buffered mode a setting lands in the register image and write list
// first. Interface 0 takes its size, address, orientation and enable from separate setters.
// Interface 1 works in two steps: a describe function fills an array of plain numbers for the
// layout, and the size setter packs them into registers. Neither keeps state in software here;
// addresses are written in units of 16 bytes and strides in units of 128 bits.
#define TOP_MIF_EN 0x010
#define TOP_IN_SEL 0x014

#define RDMIF0_ROT 0xC200
#define RDMIF0_STRIDE 0xC208
#define RDMIF0_ADDR 0xC20C
#define RDMIF0_HWIN 0xC210
#define RDMIF0_VWIN 0xC214
#define RDMIF0_FMT 0xC21C

/* ---------------- read interface 0 ---------------- */

static u32 isp_rdmif0_depth(u32 bits)
{
	// The code does not rise with the depth, so it has to be looked up; a depth not listed gets
	// the 8-bit code.
	switch (bits) {
	case 8:
		return 1;
	case 10:
		return 7;
	case 12:
		return 6;
	case 14:
		return 8;
	case 16:
		return 2;
	default:
		return 1;
	}
}

void isp_rdmif0_init(struct isp_dev *ctx)
{
	(void)ctx;
}

void isp_rdmif0_cfg_frm_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	// Rounds a line up to whole 128-bit units: 1928 pixels of 12 bits are 23136 bits, or 180.75
	// units, giving 181. The 64-bit product keeps a large width from overflowing.
	u32 stride = (u32)(((u64)fmt->width * fmt->bpp + 127) / 128);

	isp_reg_update_bits(ctx, RDMIF0_STRIDE, stride, 0, 13);
	// The high half takes the last index, not the count: width 1920 gives 0x077F0000. Width and
	// height must be at least 1, or the subtraction wraps.
	isp_reg_write(ctx, RDMIF0_HWIN, (fmt->width - 1) << 16);
	isp_reg_write(ctx, RDMIF0_VWIN, (fmt->height - 1) << 16);
	isp_reg_update_bits(ctx, RDMIF0_FMT, isp_rdmif0_depth(fmt->bpp), 3, 4);
	isp_reg_update_bits(ctx, RDMIF0_FMT, fmt->bpp, 7, 9);
	isp_reg_update_bits(ctx, RDMIF0_FMT, 0, 16, 1);
}

void isp_rdmif0_cfg_frm_buff(struct isp_dev *ctx,
			     const struct isp_buf_desc *buf)
{
	// The shift drops the low four address bits, so the buffer has to start on a 16-byte boundary.
	isp_reg_write(ctx, RDMIF0_ADDR, (u32)(buf->paddr[0] >> 4));
}

void isp_rdmif0_module_enable(struct isp_dev *ctx, u32 enable)
{
	isp_reg_update_bits(ctx, TOP_IN_SEL, enable ? 2 : 1, 16, 3);
	isp_reg_update_bits(ctx, TOP_MIF_EN, enable ? 1 : 0, 16, 2);
}

void isp_rdmif0_mirror_enable(struct isp_dev *ctx, u32 enable)
{
	// Only bit 0 of enable counts. Mirror and flip share this register, and the masked update
	// leaves the other's bit as it was.
	isp_reg_update_bits(ctx, RDMIF0_ROT, enable & 1, 4, 1);
}

void isp_rdmif0_flip_enable(struct isp_dev *ctx, u32 enable)
{
	isp_reg_update_bits(ctx, RDMIF0_ROT, enable & 1, 5, 1);
}

const struct isp_block isp_rdmif0_block = {
	.name = "rdmif0",
	.init = isp_rdmif0_init,
};

/* ---------------- read interface 1 ---------------- */

#define RDMIF1_CTRL 0xC300
#define RDMIF1_HWIN0 0xC30C
#define RDMIF1_VWIN0 0xC310
#define RDMIF1_HWIN1 0xC314
#define RDMIF1_VWIN1 0xC318
#define RDMIF1_SWAP 0xC364
#define RDMIF1_BITS 0xC370
#define RDMIF1_CFMT 0xC374
#define RDMIF1_LSIZE 0xC378
#define RDMIF1_ADDR0 0xC380
#define RDMIF1_ADDR1 0xC384
#define RDMIF1_ADDR2 0xC388
#define RDMIF1_STRIDE 0xC38C

void isp_rdmif1_init(struct isp_dev *ctx)
{
	(void)ctx;
}

void isp_rdmif1_module_enable(struct isp_dev *ctx, u32 enable)
{
	isp_reg_update_bits(ctx, TOP_MIF_EN, enable ? 1 : 0, 17, 2);
}

void isp_rdmif1_cfg_frm_buff(struct isp_dev *ctx,
			     const struct isp_buf_desc *buf)
{
	// With a bad plane count no address register is touched, so the previous frame's addresses
	// stay.
	if (buf->planes < 1 || buf->planes > 3)
		return;
	if (buf->planes == 3)
		isp_reg_write(ctx, RDMIF1_ADDR2, (u32)(buf->paddr[2] >> 4));
	if (buf->planes >= 2)
		isp_reg_write(ctx, RDMIF1_ADDR1, (u32)(buf->paddr[1] >> 4));
	isp_reg_write(ctx, RDMIF1_ADDR0, (u32)(buf->paddr[0] >> 4));
}

static u32 isp_rdmif1_s(u64 k)
{
	return (u32)((k + 127) / 128);
}

/* Fills the description d[0..16]; 0 when the type and planes are served. */
static int isp_rdmif1_describe(const struct isp_rdmif1_fmt *f, u32 *d)
{
	// Widened to 64 bits so that the bits-per-line products below cannot overflow. A depth other
	// than 10 is handled as 8 bits.
	u64 w = f->width, h = f->height;
	int ten = f->bits == 10, one = f->planes == 1;

	switch (f->type) {
	case 0: /* 4:4:4 */
		d[0] = d[1] = (u32)(w - 1);
		d[2] = d[3] = (u32)(h - 1);
		d[13] = d[14] = (u32)w;
		d[9] = 1;
		if (one) {
			// In one plane a 10-bit pixel occupies 32 bits, not 30: width 1920 gives 480 units,
			// against 360 at 8 bits.
			d[4] = isp_rdmif1_s((ten ? 32 : 24) * w);
			d[10] = 2;
			d[6] = ten ? 2 : 0;
		} else {
			d[4] = isp_rdmif1_s((ten ? 12 : 8) * w);
			d[5] = isp_rdmif1_s((ten ? 20 : 16) * w);
			d[6] = ten ? 3 : 0;
			d[7] = d[8] = 1;
		}
		return 0;
	case 1: /* 4:2:2 */
		d[0] = (u32)(w - 1);
		// The second window is half as wide but, in this type, just as high. The halving rounds
		// down, so the width must be at least 2.
		d[1] = (u32)(w / 2 - 1);
		d[2] = d[3] = (u32)(h - 1);
		d[13] = (u32)w;
		d[14] = (u32)(w / 2);
		d[11] = 1;
		d[6] = ten ? 3 : 0;
		if (one) {
			d[4] = isp_rdmif1_s((ten ? 20 : 16) * w);
			d[10] = 1;
		} else {
			d[4] = isp_rdmif1_s((ten ? 12 : 8) * w);
			d[5] = isp_rdmif1_s((ten ? 20 : 16) * (w / 2));
			d[7] = d[8] = 1;
		}
		return 0;
	case 2: /* 4:2:0 in two planes */
		if (f->planes != 2)
			break;
		d[0] = (u32)(w - 1);
		d[1] = (u32)(w / 2 - 1);
		d[2] = (u32)(h - 1);
		// Here the second window is halved in height too: 1080 rows give a last row of 539.
		d[3] = (u32)(h / 2 - 1);
		d[13] = (u32)w;
		d[14] = (u32)(w / 2);
		d[4] = isp_rdmif1_s((ten ? 12 : 8) * w);
		d[5] = isp_rdmif1_s((ten ? 20 : 16) * (w / 2));
		d[6] = ten ? 3 : 0;
		d[11] = d[12] = 1;
		d[7] = d[8] = 1;
		d[15] = 1;
		return 0;
	case 3: /* one plane */
		// Words 1, 3 and 5 are not set for this type and keep the caller's zeros.
		if (f->planes != 1)
			break;
		d[0] = (u32)(w - 1);
		d[2] = (u32)(h - 1);
		d[13] = d[14] = (u32)w;
		d[4] = isp_rdmif1_s((ten ? 12 : 8) * w);
		d[6] = ten ? 3 : 0;
		d[9] = 1;
		return 0;
	default:
		// An unknown type fails silently; only a known type with the wrong plane count reaches the
		// message below.
		return 1;
	}
	isp_err("Error to support palnes\n");
	return 1;
}

void isp_rdmif1_cfg_frm_size(struct isp_dev *ctx,
			     const struct isp_rdmif1_fmt *fmt)
{
	// Must start as zeros, because each layout sets only the words it needs.
	u32 d[17] = { 0 };

	// A layout that is refused leaves the registers with their earlier settings.
	if (isp_rdmif1_describe(fmt, d))
		return;
	isp_reg_write(ctx, RDMIF1_HWIN0, d[0] << 16);
	isp_reg_write(ctx, RDMIF1_VWIN0, d[2] << 16);
	isp_reg_write(ctx, RDMIF1_HWIN1, d[1] << 16);
	isp_reg_write(ctx, RDMIF1_VWIN1, d[3] << 16);
	// Two strides share the word, plane 0 in the low half: 8-bit 4:2:0 at width 1920 has 120 units
	// in both, giving 0x00780078.
	isp_reg_write(ctx, RDMIF1_STRIDE, d[4] | d[5] << 16);
	// Two-plane 4:2:0 sets d[7] and d[15], giving 0x02040043; one-plane 4:4:4 has d[10] = 2 and
	// d[9] = 1, giving 0x02058001.
	isp_reg_write(ctx, RDMIF1_CTRL,
		      0x02040001u | d[7] << 1 | d[15] << 6 | d[10] << 14 |
			      d[9] << 16);
	isp_reg_update_bits(ctx, RDMIF1_SWAP, d[8], 0, 2);
	isp_reg_update_bits(ctx, RDMIF1_BITS, d[6], 8, 2);
	// Bit 21 is the inverse of d[9], so it is set for the 4:2:2 and 4:2:0 types; 4:2:0 gives
	// 0x103A0011.
	isp_reg_write(ctx, RDMIF1_CFMT,
		      0x100A0010u | d[11] << 20 | (u32)(d[9] == 0) << 21 |
			      d[12]);
	isp_reg_update_bits(ctx, RDMIF1_LSIZE, d[14], 0, 13);
	isp_reg_update_bits(ctx, RDMIF1_LSIZE, d[13], 16, 13);
}
