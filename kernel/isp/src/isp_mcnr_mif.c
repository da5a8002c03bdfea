// SPDX-License-Identifier: GPL-2.0
/*
 * MCNR memory interfaces: the motion-compensated noise reduction keeps an
 * eighth-scale and a half-scale plane of the previous frame, written and
 * read through four interfaces, and compresses them through four cores
 * ("pix" and "mix", each with a write and a read side) whose page tables
 * live in the interface top (isp_intf_top.c).
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_hw.h"
#include "isp_reg.h"

#define MCNR_WR 0xCC00
#define MCNR_RD 0xCD00
#define MCNR_HALF                                                  \
	0x80 /* the half-scale plane's interface, after the eighth \
	      */

#define MIF_CTRL 0x00
#define MIF_STRIDE 0x08
#define MIF_ADDR 0x0C
#define MIF_HWIN 0x10
#define MIF_VWIN 0x14
#define MIF_FMT 0x1C

#define ISP_UP4K(x) (((x) + 4095ull) & ~4095ull)

/* ---------------- phase tables ---------------- */

/* 16 four-bit indices by Bayer phase: entries 0-7 and entries 8-15. */
static const u32 isp_mcnr_phase[5][2] = {
	{ 0x23230101, 0x23230101 }, { 0x32321010, 0x32321010 },
	{ 0x10103232, 0x10103232 }, { 0x01012323, 0x01012323 },
	{ 0x34342010, 0x34341020 },
};

static const u8 isp_mcnr_phase_sel[5] = { 0, 1, 0, 1, 3 };

void isp_mcnr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	static const u32 tables[] = { 0xD200, 0xD900 };
	u32 p = isp_hw_convert_fmt(fmt->code), i;

	if (p > 4)
		return;
	for (i = 0; i < ARRAY_SIZE(tables); i++) {
		isp_reg_write(ctx, tables[i] + 0x5C, isp_mcnr_phase[p][0]);
		isp_reg_write(ctx, tables[i] + 0x58, isp_mcnr_phase[p][1]);
		if (p == 4)
			isp_reg_write(ctx, tables[i] + 0x60, 0x00020110);
		isp_reg_update_bits(ctx, tables[i] + 0x24,
				    isp_mcnr_phase_sel[p], 10, 2);
		isp_reg_update_bits(ctx, tables[i] + 0x24, p == 2 || p == 3, 8,
				    2);
	}
}

/* ---------------- plane interfaces and compression cores ---------------- */

enum isp_mcnr_core_kind {
	MCNR_CORE_PIX,
	MCNR_CORE_MIX
};

static const struct {
	u32 base;
	enum isp_mcnr_core_kind kind;
} isp_mcnr_cores[] = {
	{ 0xD600, MCNR_CORE_MIX }, /* write */
	{ 0xDE00, MCNR_CORE_MIX }, /* read */
	{ 0xD200, MCNR_CORE_PIX }, /* write */
	{ 0xDA00, MCNR_CORE_PIX }, /* read */
};

/*
 * The cores' reciprocal fields are 14 bits: a quotient that does not fit
 * (a divisor of 1) saturates instead of wrapping to 0, as does a divisor
 * of 0.
 */
static u32 isp_mcnr_recip14(u32 divisor)
{
	u32 q = divisor ? 0x4000u / divisor : 0x3FFFu;

	return q > 0x3FFFu ? 0x3FFFu : q;
}

static void isp_mcnr_plane(struct isp_dev *ctx, u32 base, u32 w, u32 h,
			   u32 bits)
{
	isp_reg_write(ctx, base + MIF_HWIN, (w - 1) << 16);
	isp_reg_write(ctx, base + MIF_VWIN, (h - 1) << 16);
	isp_reg_update_bits(ctx, base + MIF_STRIDE, (bits * w + 127) / 128, 0,
			    13);
}

static void isp_mcnr_core_cfg(struct isp_dev *ctx, u32 base,
			      enum isp_mcnr_core_kind kind, u32 w, u32 h,
			      u32 phase)
{
	if (kind == MCNR_CORE_MIX) {
		isp_reg_write(ctx, base + 0x24, (h / 2) << 16 | w / 2);
		isp_reg_update_bits(ctx, base + 0x28, h / 2, 0, 16);
		isp_reg_update_bits(ctx, base + 0x50, h / 4, 16, 16);
		isp_reg_update_bits(ctx, base + 0x50,
				    isp_mcnr_recip14((w + 15) / 16), 0, 14);
		isp_reg_update_bits(ctx, base + 0x00, 15, 4, 4);
		isp_reg_update_bits(ctx, base + 0x20, 0, 31, 1);
		return;
	}
	isp_reg_write(ctx, base + 0x28, w | h << 16);
	isp_reg_update_bits(ctx, base + 0xF0, h, 16, 16);
	isp_reg_update_bits(ctx, base + 0xF0, isp_mcnr_recip14((w + 7) / 8), 0,
			    14);
	isp_reg_write(ctx, base + 0x18C,
		      (h + 1) / 2 ? 0x10000u / ((h + 1) / 2) : 0xFFFFFFFFu);
	isp_reg_update_bits(ctx, base + 0x00, 15, 4, 4);
	isp_reg_update_bits(ctx, base + 0x20, 0, 18, 1);
	isp_reg_update_bits(ctx, base + 0x24, 16, 0, 5);
	isp_reg_update_bits(ctx, base + 0x20, 0, 31, 1);
	isp_reg_update_bits(ctx, base + 0x20, phase == 4 ? 4 : 1, 20, 3);
}

void isp_mcnr_mif_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	static const u32 sides[] = { MCNR_WR, MCNR_RD };
	u32 w = fmt->width, h = fmt->height, b, e, i;
	u32 phase = isp_hw_convert_fmt(fmt->code);

	for (i = 0; i < ARRAY_SIZE(sides); i++) {
		b = (w + 7) / 8;
		isp_mcnr_plane(ctx, sides[i], b, (h + 7) / 8, 16);
		e = (w + 1) / 2;
		isp_mcnr_plane(ctx, sides[i] + MCNR_HALF, e, (h + 1) / 2, 4);
	}
	for (i = 0; i < ARRAY_SIZE(isp_mcnr_cores); i++)
		isp_mcnr_core_cfg(ctx, isp_mcnr_cores[i].base,
				  isp_mcnr_cores[i].kind, w, h, phase);
}

void isp_mcnr_mif_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, MCNR_WR + MIF_CTRL, 0, 0, 3);
	isp_reg_update_bits(ctx, MCNR_WR + MIF_FMT, 0, 24, 1);
	isp_reg_update_bits(ctx, MCNR_WR + MIF_FMT, 2, 3, 4);
	isp_reg_update_bits(ctx, MCNR_WR + MIF_FMT, 0, 0, 3);
	isp_reg_update_bits(ctx, MCNR_WR + MCNR_HALF + MIF_FMT, 0, 24, 1);
	isp_reg_update_bits(ctx, MCNR_WR + MCNR_HALF + MIF_FMT, 0, 3, 4);
	isp_reg_update_bits(ctx, MCNR_WR + MCNR_HALF + MIF_FMT, 0, 0, 3);
	isp_reg_update_bits(ctx, MCNR_RD + MIF_CTRL, 0, 0, 3);
	isp_reg_update_bits(ctx, MCNR_RD + MIF_FMT, 2, 3, 4);
	isp_reg_update_bits(ctx, MCNR_RD + MIF_FMT, 0, 0, 3);
	isp_reg_update_bits(ctx, MCNR_RD + MCNR_HALF + MIF_FMT, 0, 3, 4);
	isp_reg_update_bits(ctx, MCNR_RD + MCNR_HALF + MIF_FMT, 0, 0, 3);
}

/* The eighth-scale plane follows the half-scale one, on a page boundary. */
void isp_mcnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt,
			  const struct isp_buf_desc *buf)
{
	u64 w = fmt->width, h = fmt->height, a = buf->paddr[0];
	u32 q = (u32)((a +
		       ISP_UP4K(h * ((4 * (w / 2) + 127) / 128) * 16 / 2)) >>
		      4);

	isp_hwreg_write(ctx, MCNR_WR + MIF_ADDR, q);
	isp_hwreg_write(ctx, MCNR_WR + MCNR_HALF + MIF_ADDR, (u32)(a >> 4));
	isp_hwreg_write(ctx, MCNR_RD + MIF_ADDR, q);
	isp_hwreg_write(ctx, MCNR_RD + MCNR_HALF + MIF_ADDR, (u32)(a >> 4));
}

void isp_mcnr_mif_enable(struct isp_dev *ctx, u32 enable)
{
	isp_reg_update_bits(ctx, 0x010, enable ? 0xFF : 0, 20, 8);
	isp_reg_update_bits(ctx, 0x418, enable != 0, 10, 1);
	isp_reg_update_bits(ctx, 0x418, enable != 0, 11, 1);
}

const struct isp_block isp_mcnr_mif_block = {
	.name = "mcnr_mif",
	.init = isp_mcnr_mif_init,
	.cfg_fmt = isp_mcnr_cfg_fmt,
	.cfg_size = isp_mcnr_mif_cfg_size,
};
