// SPDX-License-Identifier: GPL-2.0
/*
 * PTNR memory interfaces: a writer and a reader on the same 10-bit
 * reference frame, which the temporal noise reduction reads back one frame
 * later.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define PTNR_WR 0xCF00
#define PTNR_RD 0xCE00

#define PTNR_CTRL 0x00
#define PTNR_STRIDE 0x08
#define PTNR_ADDR 0x0C
#define PTNR_HWIN 0x10
#define PTNR_VWIN 0x14
#define PTNR_FMT 0x1C
#define PTNR_WR_MISC 0x20

void isp_ptnr_mif_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, PTNR_WR + PTNR_CTRL, 0, 0, 3);
	isp_reg_update_bits(ctx, PTNR_WR + PTNR_FMT, 0, 0, 3);
	isp_reg_update_bits(ctx, PTNR_WR + PTNR_FMT, 7, 3, 4);
	isp_reg_update_bits(ctx, PTNR_WR + PTNR_FMT, 0, 7, 1);
	isp_reg_update_bits(ctx, PTNR_WR + PTNR_FMT, 0, 24, 1);
	isp_reg_update_bits(ctx, PTNR_RD + PTNR_CTRL, 0, 0, 3);
	isp_reg_update_bits(ctx, PTNR_RD + PTNR_FMT, 0, 0, 3);
	isp_reg_update_bits(ctx, PTNR_RD + PTNR_FMT, 7, 3, 4);
	isp_reg_update_bits(ctx, PTNR_RD + PTNR_FMT, 0, 16, 1);
}

void isp_ptnr_mif_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 stride = (u32)(((u64)fmt->width * 10 + 127) / 128);
	static const u32 sides[] = { PTNR_WR, PTNR_RD };
	u32 i;

	for (i = 0; i < ARRAY_SIZE(sides); i++) {
		isp_reg_write(ctx, sides[i] + PTNR_HWIN,
			      (fmt->width - 1) << 16);
		isp_reg_write(ctx, sides[i] + PTNR_VWIN,
			      (fmt->height - 1) << 16);
		isp_reg_update_bits(ctx, sides[i] + PTNR_STRIDE, stride, 0, 13);
		if (sides[i] == PTNR_WR)
			isp_reg_write(ctx, PTNR_WR + PTNR_WR_MISC, 0);
	}
}

/* Written and read in place: the reader sees the frame before this one. */
void isp_ptnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_buf_desc *buf)
{
	u32 a = (u32)(buf->paddr[0] >> 4);

	isp_hwreg_write(ctx, PTNR_WR + PTNR_ADDR, a);
	isp_hwreg_write(ctx, PTNR_RD + PTNR_ADDR, a);
}

void isp_ptnr_mif_enable(struct isp_dev *ctx, u32 enable)
{
	isp_reg_update_bits(ctx, 0x420, enable != 0, 21, 1);
	isp_reg_update_bits(ctx, 0x010, enable ? 5 : 0, 28, 3);
}

const struct isp_block isp_ptnr_mif_block = {
	.name = "ptnr_mif",
	.init = isp_ptnr_mif_init,
	.cfg_size = isp_ptnr_mif_cfg_size,
};
