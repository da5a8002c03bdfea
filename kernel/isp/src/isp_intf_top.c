// SPDX-License-Identifier: GPL-2.0
/*
 * Interface top: the memory interfaces' shared sizes and modes, and the
 * page tables through which the MCNR compression cores reach their
 * compressed planes (written into the MCNR memory's table region).
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define INTF_TOP 0xC000
#define INTF_SIZE0 0xC040
#define INTF_SIZE1 0xC044
#define INTF_SIZE2 0xC048
#define INTF_SIZE3 0xC04C
#define INTF_SIZE4 0xC050
#define INTF_SIZE5 0xC054
#define INTF_CFG0 0xC058
#define INTF_CFG1 0xC05C
#define INTF_MODE0 0xC0E0
#define INTF_MODE1 0xC0E4
#define INTF_CTRL 0xC100

// The ull constants make the sum 64-bit, so large sizes do not wrap. 4097 becomes 8192, and a
// multiple of 4096 stays as it is.
#define ISP_UP4K(x) (((x) + 4095ull) & ~4095ull)
// Keeps the first 64 KiB free for the four areas, 0x4000 apart, that isp_intf_top_cfg_buf
// programs.
#define INTF_TABLE_OFS 0x10000u

void isp_intf_top_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, INTF_CTRL, 1, 0, 1);
	isp_reg_update_bits(ctx, INTF_CTRL, 2, 4, 4);
	isp_reg_write(ctx, INTF_CFG0, 0x23);
	isp_reg_write(ctx, INTF_CFG1, 0x23);
	isp_reg_update_bits(ctx, INTF_SIZE3, 1, 9, 1);
	isp_reg_update_bits(ctx, INTF_SIZE3, 1, 0, 9);
	isp_reg_update_bits(ctx, INTF_SIZE3, 1, 25, 1);
	isp_reg_update_bits(ctx, INTF_SIZE3, 1, 16, 9);
}

void isp_intf_top_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 full = fmt->width << 16 | fmt->height;
	// Halves are rounded up, so an odd height of 1081 gives 541. For 1920x1080, full is 0x07800438
	// and half 0x03C0021C.
	u32 half = ((fmt->width + 1) / 2) << 16 | (fmt->height + 1) / 2;
	// Mode 3 goes with the two modes in which isp_intf_ping_pong alternates between buffers.
	u32 mode = (ctx->mpx_mode || ctx->slice_mode) ? 3 : 0;

	isp_reg_write(ctx, INTF_SIZE0, 0x00010001);
	isp_reg_write(ctx, INTF_SIZE1, full);
	isp_reg_write(ctx, INTF_SIZE2, half);
	isp_reg_write(ctx, INTF_SIZE4, full);
	isp_reg_write(ctx, INTF_SIZE5, half);
	isp_reg_update_bits(ctx, INTF_MODE0, mode, 0, 2);
	isp_reg_update_bits(ctx, INTF_MODE1, mode, 0, 2);
}

/* Bus addresses of n consecutive pages from first, as 32-bit entries. */
static void isp_intf_fill_pages(u8 *at, u64 n, u64 first)
{
	u32 *table = (u32 *)at;
	u64 j;

	for (j = 0; j < n; j++)
		table[j] = (u32)(first + 4096 * j);
}

static void isp_intf_ping_pong(struct isp_dev *ctx)
{
	u32 c = ctx->frame_cnt, ping, pong;
	u32 regs[] = { INTF_MODE0, INTF_MODE1 };
	u32 i;

	if (ctx->mpx_mode || ctx->slice_mode) {
		// The two selectors are always opposite. Mpx mode swaps them on each frame count, slice
		// mode on every second one, so counts 2 and 3 both give ping 1 and pong 0.
		ping = ctx->mpx_mode ? c & 1 : (c >> 1) & 1;
		pong = ctx->mpx_mode ? (c + 1) & 1 : ((c >> 1) + 1) & 1;
		for (i = 0; i < ARRAY_SIZE(regs); i++) {
			if (ctx->mpx_mode) {
				isp_reg_update_bits(ctx, regs[i], ping, 8, 4);
				isp_reg_update_bits(ctx, regs[i], pong, 12, 4);
			} else {
				isp_hwreg_update_bits(ctx, regs[i], ping, 8, 4);
				isp_hwreg_update_bits(ctx, regs[i], pong, 12,
						      4);
			}
		}
		return;
	}
	// One write of eight bits clears both selector fields.
	isp_hwreg_update_bits(ctx, INTF_MODE0, 0, 8, 8);
	isp_hwreg_update_bits(ctx, INTF_MODE1, 0, 8, 8);
	/* one buffer: the cores restart on it */
	isp_hwreg_update_bits(ctx, INTF_TOP, 1, 0, 1);
	isp_hwreg_update_bits(ctx, 0x33C4, 1, 31, 1);
	// Both restart bits are set before either is cleared, in the same order.
	isp_hwreg_update_bits(ctx, INTF_TOP, 0, 0, 1);
	isp_hwreg_update_bits(ctx, 0x33C4, 0, 31, 1);
}

void isp_intf_top_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt,
			  const struct isp_buf_desc *buf)
{
	u64 w = fmt->width, h = fmt->height, d = ctx->tnr_bits;
	u64 e = buf->paddr[1], l, m, c, t, f, b, dd, room, tenth;
	u8 *v = buf->vaddr[1];

	tenth = fmt->width / 10; /* 32-bit: no 64-bit division helper */
	// For 1920x1080 at 12 bits, l = 1080 * (23040 + 192) / 8 = 3136320, rounded up to 766 pages. m
	// needs 4 bytes a page, hence l / 1024 = 3064, rounded to 4096. c and t follow the same
	// pattern.
	l = ISP_UP4K(h * (w * d + tenth) / 8);
	m = ISP_UP4K(l / 1024);
	c = ISP_UP4K(h * (tenth + 12 * w * d / 16) / 32);
	t = ISP_UP4K(c / 1024);
	// Layout from e: the reserved areas, two tables of m, two of t, two planes of l, two of c. The
	// size test below adds up the same parts.
	f = e + INTF_TABLE_OFS;
	b = f + 2 * m + 2 * t;
	dd = b + 2 * l;

	/*
	 * The bit depth can change after the memory was sized: tables and
	 * pages that would not fit the region are not programmed.
	 */
	room = 0;
	// size counts from paddr[0], so the offset of paddr[1] is taken off. Without a CPU mapping
	// room stays 0 and the test below fails.
	if (v && buf->paddr[1] >= buf->paddr[0] &&
	    buf->paddr[1] - buf->paddr[0] <= buf->size)
		room = buf->size - (buf->paddr[1] - buf->paddr[0]);
	if (INTF_TABLE_OFS + 2 * (m + t + l + c) > room) {
		isp_err("ISP%u: mcnr tables exceed the region\n", ctx->index);
		return;
	}

	isp_hwreg_write(ctx, 0xC080, (u32)f);
	isp_hwreg_write(ctx, 0xC084, (u32)(f + m));
	isp_hwreg_write(ctx, 0xC088, (u32)f);
	isp_hwreg_write(ctx, 0xC08C, (u32)f);
	isp_hwreg_write(ctx, 0xC090, (u32)e);
	isp_hwreg_write(ctx, 0xC094, (u32)(e + 0x4000));
	isp_hwreg_write(ctx, 0xC098, (u32)e);
	isp_hwreg_write(ctx, 0xC09C, (u32)e);
	isp_hwreg_write(ctx, 0xC0C0, (u32)(f + 2 * m));
	isp_hwreg_write(ctx, 0xC0C4, (u32)(f + 2 * m + t));
	isp_hwreg_write(ctx, 0xC0C8, (u32)(f + 2 * m));
	isp_hwreg_write(ctx, 0xC0CC, (u32)(f + 2 * m));
	isp_hwreg_write(ctx, 0xC0D0, (u32)(e + 0x8000));
	isp_hwreg_write(ctx, 0xC0D4, (u32)(e + 0xC000));
	isp_hwreg_write(ctx, 0xC0D8, (u32)(e + 0x8000));
	isp_hwreg_write(ctx, 0xC0DC, (u32)(e + 0x8000));

	// The CPU offsets from v must mirror the bus addresses derived from e, as the registers point
	// at these same tables.
	isp_intf_fill_pages(v + INTF_TABLE_OFS, l / 4096, b);
	isp_intf_fill_pages(v + INTF_TABLE_OFS + m, l / 4096, b + l);
	isp_intf_fill_pages(v + INTF_TABLE_OFS + 2 * m, c / 4096, dd);
	isp_intf_fill_pages(v + INTF_TABLE_OFS + 2 * m + t, c / 4096, dd + c);

	// Comes last because with one buffer it restarts the cores, which by then need filled tables.
	isp_intf_ping_pong(ctx);
}

const struct isp_block isp_intf_top_block = {
	.name = "intf_top",
	.init = isp_intf_top_init,
	.cfg_size = isp_intf_top_cfg_size,
};
