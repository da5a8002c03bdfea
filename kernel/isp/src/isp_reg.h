/*
 * Register access: every register write of the driver goes through here. In
 * buffered mode a write updates the register image and appends to write list
 * A, which the register-list DMA replays at a point the device core chooses.
 */
#ifndef ISP_REG_H
#define ISP_REG_H

#include "isp_drv.h"

/*
 * The task that holds a batch: the kernel's current task; in the host
 * harness, where tasks are threads, a per-thread token.
 */
#ifdef __KERNEL__
#include <asm/current.h>
#define isp_reg_task() ((const void *)get_current())
#else
extern __thread char isp_reg_task_tag;
#define isp_reg_task() ((const void *)&isp_reg_task_tag)
#endif

u32 isp_reg_read(struct isp_dev *ctx, u32 offset);
void isp_reg_write_slow(struct isp_dev *ctx, u32 offset, u32 value);

/*
 * A parameter pass appends some twenty thousand words per frame: inside a
 * batch of buffered writes (wreg_fast names the batch's task) a write to a
 * register of the buffered range is appended here; every other write, and
 * every error, takes the full path.
 */
static inline void isp_reg_write(struct isp_dev *ctx, u32 offset, u32 value)
{
	u32 cnt = ctx->wreg_cnt;
	u32 *list;

	if (__builtin_expect(READ_ONCE(ctx->wreg_fast) == isp_reg_task() &&
				     offset < ISP_REG_BUFFERED_LIMIT &&
				     !(offset & 3) && cnt < ISP_WREG_ENTRIES,
			     1)) {
		list = (u32 *)ctx->bufs[ISP_BUF_WREG_A].vaddr[0];
		((u32 *)ctx->bufs[ISP_BUF_RREG].vaddr[0])[(offset / 4) * 2] =
			value;
		list[cnt * 2] = value;
		list[cnt * 2 + 1] = ctx->reg_base + offset;
		ctx->wreg_cnt = cnt + 1;
		return;
	}
	isp_reg_write_slow(ctx, offset, value);
}

/*
 * A run of n writes to one data port (a LUT's words): in a batch's inline
 * mode the run takes its n entries at once and fills them in a loop that
 * keeps its place in registers; otherwise, or past n, each value is one
 * isp_reg_write. The list ends as n single writes leave it. Nothing else is
 * written between begin and end.
 */
struct isp_reg_run {
	struct isp_dev *ctx;
	u32 *start, *next, *end; /* taken entries; NULL: one write at a time */
	u32 port, addr;
};

static inline void isp_reg_run_begin(struct isp_dev *ctx,
				     struct isp_reg_run *run, u32 port, u32 n)
{
	u32 cnt = ctx->wreg_cnt;

	run->ctx = ctx;
	run->port = port;
	run->addr = ctx->reg_base + port;
	run->start = run->next = run->end = NULL;
	if (READ_ONCE(ctx->wreg_fast) == isp_reg_task() &&
	    port < ISP_REG_BUFFERED_LIMIT && !(port & 3) &&
	    cnt <= ISP_WREG_ENTRIES && n <= ISP_WREG_ENTRIES - cnt && n) {
		run->start =
			(u32 *)ctx->bufs[ISP_BUF_WREG_A].vaddr[0] + 2 * cnt;
		run->next = run->start;
		run->end = run->start + 2 * n;
	}
}

/* The taken entries written so far become the list's, as single writes. */
static inline void isp_reg_run_end(struct isp_reg_run *run)
{
	struct isp_dev *ctx = run->ctx;

	if (run->next != run->start) {
		ctx->wreg_cnt += (u32)(run->next - run->start) / 2;
		((u32 *)ctx->bufs[ISP_BUF_RREG].vaddr[0])[(run->port / 4) * 2] =
			run->next[-2];
	}
	run->start = run->next = run->end = NULL;
}

static inline void isp_reg_run_put(struct isp_reg_run *run, u32 value)
{
	if (__builtin_expect(run->next != run->end, 1)) {
		run->next[0] = value;
		run->next[1] = run->addr;
		run->next += 2;
		return;
	}
	isp_reg_run_end(run);
	isp_reg_write(run->ctx, run->port, value);
}

int isp_reg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			u32 len);
int isp_reg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
		      u32 len);
int isp_hwreg_update_bits(struct isp_dev *ctx, u32 offset, u32 value, u32 start,
			  u32 len);
int isp_hwreg_read_bits(struct isp_dev *ctx, u32 offset, u32 *out, u32 start,
			u32 len);
u32 isp_hwreg_read(struct isp_dev *ctx, u32 offset);
void isp_hwreg_write(struct isp_dev *ctx, u32 offset, u32 value);
/*
 * A batch holds the write-list lock across many writes of one task (one
 * block's parameter hook): that task's writes append without taking it again,
 * other tasks' writes wait for the end. Batches of one task nest.
 */
void isp_reg_batch_begin(struct isp_dev *ctx);
void isp_reg_batch_end(struct isp_dev *ctx);
void isp_swreg_mpx_write(struct isp_dev *ctx, u32 offset, u32 value);
void isp_swreg_mpx_cfg_lut_sign(struct isp_dev *ctx, u32 id, u32 offset,
				u32 open);

#endif
