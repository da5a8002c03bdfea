// SPDX-License-Identifier: GPL-2.0
/*
 * Register access layer. Direct mode reads and writes the register window;
 * buffered mode keeps a register image (16384 entries of {value, index}) and
 * appends {value, physical address} to write list A. In multiplexed mode
 * (sign mode) list A holds each register once with its latest value plus one
 * reserved run per signed LUT port, so it can be replayed before every frame.
 */
#include "isp_reg.h"

#ifndef __KERNEL__
__thread char isp_reg_task_tag;
#endif

/* ---------------- list and image helpers ---------------- */

#define ISP_ENTRY_UNUSED 0xFFFFFFFFu
/* Multiplexed index: no entry for the register; a count that no list has. */
#define ISP_MPX_NONE 0xFFFFu
#define ISP_MPX_STALE 0xFFFFFFFFu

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

/*
 * Appends to list A; the caller holds the write-list lock. The count is read
 * once: the stores through the list may alias it.
 */
static int isp_reg_append(struct isp_dev *ctx, u32 offset, u32 value)
{
	u32 *list = isp_reg_list_a(ctx);
	u32 cnt = ctx->wreg_cnt;

	if (cnt >= ISP_WREG_ENTRIES) {
		isp_err("ISP%u: write list full, 0x%x dropped\n", ctx->index,
			offset);
		return 0;
	}
	isp_reg_image(ctx)[(offset / 4) * 2] = value;
	list[cnt * 2] = value;
	list[cnt * 2 + 1] = ctx->reg_base + offset;
	ctx->wreg_cnt = cnt + 1;
	return 1;
}

/* ---------------- batches ---------------- */

static int isp_reg_batch_mine(struct isp_dev *ctx)
{
	return READ_ONCE(ctx->wreg_owner) == isp_reg_task();
}

void isp_reg_batch_begin(struct isp_dev *ctx)
{
	unsigned long flags;

	if (isp_reg_batch_mine(ctx)) {
		ctx->wreg_depth++;
		return;
	}
	osal_spin_lock_irqsave(&ctx->wreg_lock, &flags);
	ctx->wreg_flags = flags;
	ctx->wreg_depth = 1;
	WRITE_ONCE(ctx->wreg_owner, isp_reg_task());
	/*
	 * Plain buffered appends of this task take the inline path; they
	 * change the list under the multiplexed index.
	 */
	if (ctx->access_mode == ISP_ACCESS_BUFFERED && ctx->sign_mode == 0 &&
	    isp_reg_image(ctx) && isp_reg_list_a(ctx)) {
		ctx->mpx_cnt = ISP_MPX_STALE;
		WRITE_ONCE(ctx->wreg_fast, isp_reg_task());
	}
}

void isp_reg_batch_end(struct isp_dev *ctx)
{
	unsigned long flags;

	if (!isp_reg_batch_mine(ctx) || --ctx->wreg_depth)
		return;
	flags = ctx->wreg_flags;
	WRITE_ONCE(ctx->wreg_fast, NULL);
	WRITE_ONCE(ctx->wreg_owner, NULL);
	osal_spin_unlock_irqrestore(&ctx->wreg_lock, &flags);
}

/* Takes the write-list lock unless this task's batch holds it already. */
static int isp_reg_lock(struct isp_dev *ctx, unsigned long *flags)
{
	if (isp_reg_batch_mine(ctx))
		return 0;
	osal_spin_lock_irqsave(&ctx->wreg_lock, flags);
	return 1;
}

static void isp_reg_unlock(struct isp_dev *ctx, int locked,
			   unsigned long *flags)
{
	if (locked)
		osal_spin_unlock_irqrestore(&ctx->wreg_lock, flags);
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

void isp_reg_write_slow(struct isp_dev *ctx, u32 offset, u32 value)
{
	unsigned long flags;
	int locked;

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
	locked = isp_reg_lock(ctx, &flags);
	isp_reg_append(ctx, offset, value);
	/* The list no longer is the one the multiplexed index describes. */
	ctx->mpx_cnt = ISP_MPX_STALE;
	isp_reg_unlock(ctx, locked, &flags);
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

/*
 * In multiplexed mode list A holds each register once, and a parameter pass
 * rewrites some twenty thousand of them: each register's position is kept in
 * an index word (generation << 16 | position) instead of searching the list.
 * The index describes the list at mpx_list with mpx_cnt entries; when the
 * list or its count changed behind it (a reset, a flush, buffered writes), a
 * new generation makes every word unknown, and an unknown word is found by a
 * search of the list once. A position word names the first entry below the
 * count with that register's address, as the search would find it.
 */
static void isp_mpx_forget(struct isp_dev *ctx)
{
	if (++ctx->mpx_gen > 0xFFFFu) {
		osal_memset(ctx->mpx_pos, 0, sizeof(ctx->mpx_pos));
		ctx->mpx_gen = 1;
	}
	/* From an empty list on, every entry is seen being added. */
	ctx->mpx_full = ctx->wreg_cnt == 0;
}

static void isp_mpx_sync(struct isp_dev *ctx, const u32 *list)
{
	if (ctx->mpx_gen && ctx->mpx_list == list &&
	    ctx->mpx_cnt == ctx->wreg_cnt)
		return;
	isp_mpx_forget(ctx);
	ctx->mpx_list = list;
	ctx->mpx_cnt = ctx->wreg_cnt;
}

/* Position of the register's entry below the count, or ISP_MPX_NONE. */
static u32 isp_mpx_find(struct isp_dev *ctx, const u32 *list, u32 offset,
			u32 addr)
{
	u32 word = ctx->mpx_pos[offset / 4], pos = word & 0xFFFFu, i, n;

	if (word >> 16 == ctx->mpx_gen) {
		if (pos == ISP_MPX_NONE)
			return pos;
		if (pos < ctx->wreg_cnt && list[pos * 2 + 1] == addr)
			return pos;
		isp_mpx_forget(ctx); /* the list changed behind the index */
	} else if (ctx->mpx_full) {
		return ISP_MPX_NONE;
	}
	n = ctx->wreg_cnt < ISP_WREG_ENTRIES ? ctx->wreg_cnt : ISP_WREG_ENTRIES;
	for (pos = ISP_MPX_NONE, i = 0; i < n; i++) {
		if (list[i * 2 + 1] == addr) {
			pos = i;
			break;
		}
	}
	ctx->mpx_pos[offset / 4] = ctx->mpx_gen << 16 | pos;
	return pos;
}

/* The register's address now also lies at pos, the last entry. */
static void isp_mpx_added(struct isp_dev *ctx, u32 offset, u32 pos)
{
	u32 *word = &ctx->mpx_pos[offset / 4];

	if (*word == (ctx->mpx_gen << 16 | ISP_MPX_NONE) ||
	    (*word >> 16 != ctx->mpx_gen && ctx->mpx_full))
		*word = ctx->mpx_gen << 16 | pos;
	ctx->mpx_cnt = ctx->wreg_cnt;
}

/* Signs opened by signing, in table order; entries found closed are dropped. */
static void isp_lut_open_add(struct isp_dev *ctx, u32 idx)
{
	u32 i, j, n = ctx->lut_open_num;

	for (i = 0; i < n && ctx->lut_open[i] < idx; i++)
		;
	if (i < n && ctx->lut_open[i] == idx)
		return;
	for (j = n; j > i; j--)
		ctx->lut_open[j] = ctx->lut_open[j - 1];
	ctx->lut_open[i] = (u16)idx;
	ctx->lut_open_num = n + 1;
}

static void isp_lut_open_drop(struct isp_dev *ctx, u32 at)
{
	u32 i;

	ctx->lut_open_num--;
	for (i = at; i < ctx->lut_open_num; i++)
		ctx->lut_open[i] = ctx->lut_open[i + 1];
}

/* The first open sign of the port, as a scan of the table finds it. */
static struct isp_lut_sign *isp_lut_open_find(struct isp_dev *ctx, u32 offset)
{
	struct isp_lut_sign *sign;
	u32 i = 0;

	while (i < ctx->lut_open_num) {
		sign = &ctx->lut_sign[ctx->lut_open[i]];
		if (sign->open != 1) {
			isp_lut_open_drop(ctx, i);
			continue;
		}
		if (sign->offset == (s32)offset)
			return sign;
		i++;
	}
	return NULL;
}

/* One entry of an open LUT run, rewritten in place from the second time on. */
static void isp_mpx_lut_write(struct isp_dev *ctx, u32 *list,
			      struct isp_lut_sign *sign, u32 offset, u32 value)
{
	u32 addr = ctx->reg_base + offset, pos = (u32)sign->next_pos;
	u32 cnt = ctx->wreg_cnt, old;

	if (pos >= ISP_WREG_ENTRIES) {
		isp_err("ISP%u: lut run 0x%x past the write list\n", ctx->index,
			offset);
		return;
	}
	isp_reg_image(ctx)[(offset / 4) * 2] = value;
	old = list[pos * 2 + 1];
	if (old == ISP_ENTRY_UNUSED)
		ctx->wreg_cnt = cnt + 1;
	list[pos * 2] = value;
	list[pos * 2 + 1] = addr;
	sign->next_pos++;
	if (old == ISP_ENTRY_UNUSED && pos == cnt)
		isp_mpx_added(ctx, offset, pos);
	else if (old != addr && (pos < cnt || old == ISP_ENTRY_UNUSED))
		isp_mpx_forget(ctx); /* a run that changed its length */
	ctx->mpx_cnt = ctx->wreg_cnt;
	isp_dbg("mpx_lut: addr 0x%x, val 0x%x, pos %u, tops %u, wreg_cnt %u\n",
		offset, value, (u32)sign->first_pos, (u32)sign->next_pos,
		ctx->wreg_cnt);
}

void isp_swreg_mpx_write(struct isp_dev *ctx, u32 offset, u32 value)
{
	u32 *list, addr = ctx->reg_base + offset;
	struct isp_lut_sign *sign;
	unsigned long flags;
	u32 pos, cnt;
	int locked;

	if (!isp_reg_buffered_ok(ctx, offset))
		return;
	list = isp_reg_list_a(ctx);
	locked = isp_reg_lock(ctx, &flags);
	isp_mpx_sync(ctx, list);
	sign = ctx->sign_mode ? isp_lut_open_find(ctx, offset) : NULL;
	if (sign) {
		isp_mpx_lut_write(ctx, list, sign, offset, value);
		goto out;
	}
	pos = isp_mpx_find(ctx, list, offset, addr);
	if (pos != ISP_MPX_NONE) {
		list[pos * 2] = value;
		isp_reg_image(ctx)[(offset / 4) * 2] = value;
	} else {
		cnt = ctx->wreg_cnt;
		if (isp_reg_append(ctx, offset, value))
			isp_mpx_added(ctx, offset, cnt);
	}
	isp_dbg("mpx_reg: addr 0x%x, val 0x%x, wreg_cnt %u\n", offset, value,
		ctx->wreg_cnt);
out:
	isp_reg_unlock(ctx, locked, &flags);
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
			goto opened;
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
			goto opened;
		}
	}
	isp_err("Error to find space to sign 0x%x\n", offset);
	return;
opened:
	if (sign->open == 1)
		isp_lut_open_add(ctx, i);
}
