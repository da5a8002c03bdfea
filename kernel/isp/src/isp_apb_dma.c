// SPDX-License-Identifier: GPL-2.0
/*
 * APB DMA: copies a buffered register write list ({value, bus address}
 * pairs) into the ISP registers in one burst, and the register image
 * refresh that lets buffered reads see the hardware's state.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

#define APB_DMA_CTRL 0x10400
#define APB_DMA_CMD 0x10404
#define APB_DMA_STATUS 0x10408
#define APB_DMA_EN 0x10410
#define APB_DMA_MODE 0x104C0
#define APB_DMA_ADDR 0x104C4
#define APB_DMA_LEN 0x104CC
#define ISP_DMA_TRIGGER 0x094

#define APB_DMA_POLLS 1002
#define APB_DMA_POLL_US 300
#define ISP_RREG_WORDS 14265 /* 0x0000 to 0xDEE0 */

void isp_apb_dma_init(struct isp_dev *ctx)
{
	isp_hwreg_update_bits(ctx, APB_DMA_CMD, 1, 27, 1);
	isp_hwreg_update_bits(ctx, APB_DMA_CMD, 0, 27, 1);
	isp_hwreg_write(ctx, APB_DMA_CTRL, 0x00100109);
	isp_hwreg_update_bits(ctx, APB_DMA_EN, 1, 0, 1);
}

void isp_apb_dma_start(struct isp_dev *ctx, u32 list)
{
	u32 n, a;

	if (list == 0) {
		n = ctx->wreg_cnt;
		a = (u32)ctx->bufs[ISP_BUF_WREG_A].paddr[0];
	} else if (list == 1) {
		n = ctx->wreg_cnt_bk;
		a = (u32)ctx->bufs[ISP_BUF_WREG_B].paddr[0];
	} else {
		isp_err("Error input flag %u\n", list);
		return;
	}
	isp_hwreg_write(ctx, APB_DMA_MODE, 5);
	/* length in words, minus one */
	isp_hwreg_write(ctx, APB_DMA_LEN, (2 * n - 1) | 0xC0000000u);
	isp_hwreg_write(ctx, APB_DMA_ADDR, a);
	isp_hwreg_write(ctx, APB_DMA_CMD, 0x80000000u);
}

void isp_apb_dma_manual_trigger(struct isp_dev *ctx)
{
	isp_hwreg_write(ctx, ISP_DMA_TRIGGER, 0x00010001);
	isp_hwreg_write(ctx, ISP_DMA_TRIGGER, 0x00000001);
}

/* Busy-waits: flushes run at frame ends, in interrupt context. */
void isp_apb_dma_check_done(struct isp_dev *ctx)
{
	u32 v = 0, i;

	for (i = 0; i < APB_DMA_POLLS; i++) {
		if (i)
			osal_udelay(APB_DMA_POLL_US);
		v = isp_hwreg_read(ctx, APB_DMA_STATUS);
		if (v & 1) {
			isp_hwreg_write(ctx, APB_DMA_STATUS, v);
			return;
		}
	}
	isp_err("isp apb dma timeout.\n");
	isp_hwreg_write(ctx, APB_DMA_STATUS, v);
}

void isp_apb_dma_fill_rreg_buff(struct isp_dev *ctx)
{
	u32 *image = ctx->bufs[ISP_BUF_RREG].vaddr[0];
	u32 i;

	if (!image)
		return;
	for (i = 0; i < ISP_RREG_WORDS; i++) {
		image[2 * i] = isp_hwreg_read(ctx, 4 * i);
		image[2 * i + 1] = i;
	}
}
