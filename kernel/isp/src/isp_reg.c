// SPDX-License-Identifier: GPL-2.0
/*
 * Register access layer. Direct mode reads and writes the register window;
 * buffered mode keeps a register image (16384 entries of {value, index}) and
 * appends {value, physical address} to write list A. In multiplexed mode
 * (sign mode) list A holds each register once with its latest value plus one
 * reserved run per signed LUT port, so it can be replayed before every frame.
 */
#include "isp_reg.h"

/* ---------------- list and image helpers ---------------- */

static u32 *isp_reg_image(struct isp_dev *ctx)
{
	return ctx->bufs[ISP_BUF_RREG].vaddr[0];
}

static u32 *isp_reg_list_a(struct isp_dev *ctx)
{
	return ctx->bufs[ISP_BUF_WREG_A].vaddr[0];
}

/* Offsets reach the image and lists only inside the buffered register range. */
static int isp_reg_buffered_ok(struct isp_dev *ctx, u32 offset)
{
	if (offset >= ISP_REG_BUFFERED_LIMIT || (offset & 3)) {
		isp_err("ISP%u: register offset 0x%x out of range\n",
			ctx->index, offset);
		return 0;
	}
	return isp_reg_image(ctx) && isp_reg_list_a(ctx);
}

static int isp_reg_direct_ok(struct isp_dev *ctx, u32 offset)
{
	if (!ctx->regs || offset >= ISP_REG_WINDOW || (offset & 3)) {
		isp_err("ISP%u: register offset 0x%x out of window\n",
			ctx->index, offset);
		return 0;
	}
	return 1;
}

/* Appends to list A; the caller holds the write-list lock. */
static void isp_reg_append(struct isp_dev *ctx, u32 offset, u32 value)
{
	u32 *list = isp_reg_list_a(ctx);

	if (ctx->wreg_cnt >= ISP_WREG_ENTRIES) {
		isp_err("ISP%u: write list full, 0x%x dropped\n", ctx->index,
			offset);
		return;
	}
	isp_reg_image(ctx)[(offset / 4) * 2] = value;
	list[ctx->wreg_cnt * 2] = value;
	list[ctx->wreg_cnt * 2 + 1] = ctx->reg_base + offset;
	ctx->wreg_cnt++;
}

static int isp_reg_range_ok(u32 start, u32 len)
{
	if (start + len > 32 || start >= 32) {
		osal_dump_stack();
		isp_err("ISP: Error input start and len\n");
		return 0;
	}
	return 1;
}

static u32 isp_reg_field_mask(u32 start, u32 len)
{
	return len >= 32 ? 0xFFFFFFFFu : (((1u << len) - 1u) << start);
}

/* ---------------- direct access ---------------- */

u32 isp_hwreg_read(struct isp_dev *ctx, u32 offset)
{
	if (!isp_reg_direct_ok(ctx, offset))
		return 0;
	return osal_ioread32((char __iomem *)ctx->regs + offset);
}

void isp_hwreg_write(struct isp_dev *ctx, u32 offset, u32 value)
{
	if (!isp_reg_direct_ok(ctx, offset))
		return;
	osal_iowrite32(value, (char __iomem *)ctx->regs + offset);
}

int isp_hwreg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			  u32 len)
{
	u32 mask, cur, next;

	if (!isp_reg_range_ok(start, len))
		return -1;
	if (start == 0 && len == 32) {
		isp_hwreg_write(ctx, offset, value);
		return 0;
	}
	mask = isp_reg_field_mask(start, len);
	cur = isp_hwreg_read(ctx, offset);
	next = (cur & ~mask) | ((value << start) & mask);
	if (next != cur)
		isp_hwreg_write(ctx, offset, next);
	return 0;
}

int isp_hwreg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
			u32 len)
{
	if (!out || !isp_reg_range_ok(start, len))
		return -1;
	*out = (isp_hwreg_read(ctx, offset) & isp_reg_field_mask(start, len)) >>
	       start;
	return 0;
}

/* ---------------- buffered access ---------------- */

u32 isp_reg_read(struct isp_dev *ctx, u32 offset)
{
	switch (ctx->access_mode) {
	case ISP_ACCESS_DIRECT:
		return isp_hwreg_read(ctx, offset);
	case ISP_ACCESS_BUFFERED:
		if (!isp_reg_buffered_ok(ctx, offset))
			return 0;
		return isp_reg_image(ctx)[(offset / 4) * 2];
	default:
		return 0;
	}
}

void isp_reg_write(struct isp_dev *ctx, u32 offset, u32 value)
{
	unsigned long flags;

	if (ctx->access_mode == ISP_ACCESS_DIRECT) {
		isp_hwreg_write(ctx, offset, value);
		return;
	}
	if (ctx->access_mode != ISP_ACCESS_BUFFERED)
		return;
	if (ctx->sign_mode == 1) {
		isp_swreg_mpx_write(ctx, offset, value);
		return;
	}
	if (ctx->sign_mode != 0 || !isp_reg_buffered_ok(ctx, offset))
		return;
	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	isp_reg_append(ctx, offset, value);
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

int isp_reg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			u32 len)
{
	u32 mask, cur;

	if (!isp_reg_range_ok(start, len))
		return -1;
	if (start == 0 && len == 32) {
		isp_reg_write(ctx, offset, value);
		return 0;
	}
	mask = isp_reg_field_mask(start, len);
	cur = isp_reg_read(ctx, offset);
	isp_reg_write(ctx, offset, (cur & ~mask) | ((value << start) & mask));
	return 0;
}

int isp_reg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
		      u32 len)
{
	if (!out || !isp_reg_range_ok(start, len))
		return -1;
	*out = (isp_reg_read(ctx, offset) & isp_reg_field_mask(start, len)) >>
	       start;
	return 0;
}

/* ---------------- multiplexed mode ---------------- */

void isp_swreg_mpx_write(struct isp_dev *ctx, u32 offset, u32 value)
{
	u32 *list, addr = ctx->reg_base + offset;
	struct isp_lut_sign *sign;
	unsigned long flags;
	u32 i, pos;

	if (!isp_reg_buffered_ok(ctx, offset))
		return;
	list = isp_reg_list_a(ctx);
	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	for (i = 0; ctx->sign_mode && i < ISP_LUT_SIGN_NUM; i++) {
		sign = &ctx->lut_sign[i];
		if (sign->offset != (s32)offset || sign->open != 1)
			continue;
		pos = (u32)sign->next_pos;
		if (pos >= ISP_WREG_ENTRIES) {
			isp_err("ISP%u: lut run 0x%x past the write list\n",
				ctx->index, offset);
			goto out;
		}
		isp_reg_image(ctx)[(offset / 4) * 2] = value;
		if (list[pos * 2 + 1] == 0xFFFFFFFFu)
			ctx->wreg_cnt++;
		list[pos * 2] = value;
		list[pos * 2 + 1] = addr;
		sign->next_pos++;
		isp_dbg("mpx_lut: addr 0x%x, val 0x%x, pos %u, tops %u, wreg_cnt %u\n",
			offset, value, (u32)sign->first_pos,
			(u32)sign->next_pos, ctx->wreg_cnt);
		goto out;
	}
	for (i = 0; i < ctx->wreg_cnt && i < ISP_WREG_ENTRIES; i++) {
		if (list[i * 2 + 1] == addr) {
			list[i * 2] = value;
			isp_reg_image(ctx)[(offset / 4) * 2] = value;
			goto logged;
		}
	}
	isp_reg_append(ctx, offset, value);
logged:
	isp_dbg("mpx_reg: addr 0x%x, val 0x%x, wreg_cnt %u\n", offset, value,
		ctx->wreg_cnt);
out:
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

void isp_swreg_mpx_cfg_lut_sign(struct isp_dev *ctx, u32 id, u32 offset,
				u32 open)
{
	struct isp_lut_sign *sign;
	u32 i;

	if (!ctx->sign_mode)
		return;
	for (i = 0; i < ISP_LUT_SIGN_NUM; i++) {
		sign = &ctx->lut_sign[i];
		if (sign->id == (s32)id && sign->offset == (s32)offset) {
			sign->open = (s32)open;
			sign->next_pos = open ? sign->first_pos : -1;
			return;
		}
	}
	for (i = 0; i < ISP_LUT_SIGN_NUM; i++) {
		sign = &ctx->lut_sign[i];
		if (sign->id == -1 && sign->offset == -1) {
			sign->id = (s32)id;
			sign->offset = (s32)offset;
			sign->open = (s32)open;
			sign->first_pos = (s32)ctx->wreg_cnt;
			sign->next_pos = (s32)ctx->wreg_cnt;
			return;
		}
	}
	isp_err("Error to find space to sign 0x%x\n", offset);
}
