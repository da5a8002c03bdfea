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
