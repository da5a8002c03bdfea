// SPDX-License-Identifier: GPL-2.0
/*
 * Interrupt path: the hard handler acknowledges, books the finished task and
 * restarts the engine; the thread reads operator results back into the
 * caller's memory and loads the next task's tables. A hardware time-out
 * abandons every queued command.
 */
#include "cve_queue.h"
#include "cve_reg.h"

// Drives the vision engine's work from its interrupt and copies results out in a thread. The hard
// half checks for a time-out and otherwise lets cve_continue_task move the queues on. The thread
// half takes the task found in cve_context.out_task, reads its results from registers or tables
// into mapped memory, books it and wakes the waiters. Small lookups turn an operation code into a
// statistics slot or a result size.
u64 tasklet_start_time;
u64 tasklet_end_time;

/*
 * Statistics slot by operation code; operations 0, 7 and 9 are split by sub_op.
 */
static const s8 cve_op_stat[31] = {
	[0] = -1,
	[1] = CVE_STAT_FILTER,
	[2] = CVE_STAT_CSC,
	[3] = CVE_STAT_FLT_CSC,
	[4] = CVE_STAT_SOBEL,
	[5] = CVE_STAT_MAG_ANG,
	[6] = CVE_STAT_MATCH_BG,
	[7] = -1,
	[8] = CVE_STAT_THRESH,
	[9] = -1,
	[10] = CVE_STAT_INTEG,
	[11] = CVE_STAT_HIST,
	[12] = CVE_STAT_THRESH_S16,
	[13] = CVE_STAT_THRESH_U16,
	[14] = CVE_STAT_16TO8,
	[15] = CVE_STAT_ORD_STAT,
	[16] = CVE_STAT_MAP,
	[17] = CVE_STAT_EQUAL_HIST,
	[18] = CVE_STAT_NCC,
	[19] = CVE_STAT_CCL,
	[20] = CVE_STAT_GMM,
	[21] = CVE_STAT_CANNY,
	[22] = CVE_STAT_LBP,
	[23] = CVE_STAT_NORM_GRAD,
	[24] = CVE_STAT_BUILD_LK,
	[25] = CVE_STAT_LK,
	[26] = CVE_STAT_ST_CORNER,
	[27] = CVE_STAT_SAD,
	[28] = CVE_STAT_GRAD_FG,
	[29] = CVE_STAT_UPDATE_BG,
	[30] = CVE_STAT_TOF,
};

// Returns -1 when the pair has no slot, so callers must test before indexing. Operation 9 with
// sub_op 4 gives CVE_STAT_SUB, while sub_op 5 is past the five entries and gives -1.
int cve_op_stat_id(u32 op, u32 sub_op)
{
	static const s8 dma[] = { CVE_STAT_DMA, CVE_STAT_LUMA_STAT };
	static const s8 morph[] = { CVE_STAT_ERODE, CVE_STAT_DILATE };
	static const s8 alu[] = { CVE_STAT_AND, CVE_STAT_OR, CVE_STAT_XOR,
				  CVE_STAT_ADD, CVE_STAT_SUB };

	if (op >= ARRAY_SIZE(cve_op_stat))
		return -1;
	switch (op) {
	case 0:
		return sub_op < ARRAY_SIZE(dma) ? dma[sub_op] : -1;
	case 7:
		return sub_op < ARRAY_SIZE(morph) ? morph[sub_op] : -1;
	case 9:
		return sub_op < ARRAY_SIZE(alu) ? alu[sub_op] : -1;
	default:
		return cve_op_stat[op];
	}
}

void cve_op_time_cycle(struct cve_cmd_desc *desc)
{
	u32 c = cve_reg_read(CVE_REG_OP_CYCLES);
	// Halving and then dividing by 333 is a whole-number division by 666: 66600 cycles give 100.
	// Counts below CVE_CYCLES_PER_US are recorded as 0.
	u32 us = c <= CVE_CYCLES_PER_US - 1 ? 0 : (c >> 1) / 333;
	int id;

	cve_context.op_cycles_raw = c;
	if (desc->op > 30) {
		cve_err(" not come op time \n");
		return;
	}
	id = cve_op_stat_id(desc->op, desc->sub_op);
	if (id >= 0)
		cve_context.op_time[id] = us;
}

// The engine is reset before both queues are rewound to empty, so it is not still running commands
// whose records vanish. Clearing out_task keeps the thread from reading results of an abandoned
// task.
static void cve_abandon_all(void)
{
	struct cve_context *ctx = &cve_context;
	u32 i;

	cve_reset_pulse();
	ctx->queue_busy = CVE_QUEUE_IDLE;
	ctx->queue_wait = CVE_WAIT_STATUS_CQ0;
	ctx->LastInst = 0;
	ctx->STCnt += 1;
	for (i = 0; i < 2; i++) {
		struct cve_cmd_queue *q = &ctx->queues[i];

		q->phys_offset = 0;
		q->virt_offset = 0;
		q->cur_cmd_id = 0;
		q->end_cmd_id = 0;
		q->fill_task = 0;
		q->done_task = 0;
		q->last_instant = 0;
		q->next_cmd_desc = 0;
	}
	ctx->out_task = NULL;
	cve_timeout_flag = 1;
	ctx->Hnd = 0;
	ctx->TaskFsh = 0;
	ctx->LastId = 0;
	ctx->TaskId = 0;
	ctx->HndWrap = 0;
	ctx->FshWrap = 0;
	cve_err("wait task finish time out, reset cve driver\n");
}

int cve_irq_handler(int irq, void *context)
{
	u64 t0, t1, d;
	u32 timeout;
	int ret;

	(void)irq;
	(void)context;
	t0 = cve_time_us();
	tasklet_start_time = t0;
	timeout = cve_reg_read(CVE_REG_TIMEOUT_ST);
	cve_reg_write_field(CVE_REG_INT_CLR, 0, 0, 0);
	cve_reg_write_field(CVE_REG_CMD_CFG, 24, 24, 0);
	cve_cq0_func_off();
	if (timeout) {
		cve_abandon_all();
		ret = OSAL_IRQ_HANDLED;
	} else {
		ret = cve_continue_task();
	}
	t1 = cve_time_us();
	tasklet_end_time = t1;
	d = t1 - t0;
	cve_context.CostTm = (u32)d;
	if (d)
		cve_context.MCostTm = (u32)d;
	return ret;
}

int cve_irq_handler_thread(int irq, void *context)
{
	struct cve_context *ctx = &cve_context;
	struct cve_task_desc *t = ctx->out_task;
	struct cve_cmd_desc *desc;
	unsigned long flags;
	u32 busy;

	(void)irq;
	(void)context;
	if (t) {
		// The step to the next node reads desc after cve_output_process has run, so that call must
		// neither free nor unlink the command.
		for (desc = list_first_entry(&t->cmds, struct cve_cmd_desc,
					     node);
		     &desc->node != &t->cmds;
		     desc = list_entry(desc->node.next, struct cve_cmd_desc,
				       node))
			if (desc->out_kind && desc->out_phys)
				cve_output_process(desc);
		// Emptying the list detaches the commands without freeing them, and clearing out_task
		// stops a later run from handling the same task twice. The wake-up follows the copying and
		// booking, so a woken waiter finds both done.
		INIT_LIST_HEAD(&t->cmds);
		ctx->out_task = NULL;
		cve_book_finished(t->cmd_num);
		cve_cq_updata();
		osal_wakeup(&ctx->wait);
	}
	/* A submitter may make a queue busy meanwhile and start it itself. */
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	busy = ctx->queue_busy;
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
	if (busy != CVE_QUEUE_IDLE)
		cve_start_process(busy);
	return OSAL_IRQ_HANDLED;
}

/* ---------------- result read-back ---------------- */

static void cve_read_table(u32 sel, u32 *out)
{
	u32 i;

	// One data register is read 256 times, so the hardware has to step through the table itself
	// and nothing may change the selection meanwhile. The output takes 1024 bytes.
	cve_reg_write(CVE_REG_TBL_SEL, sel);
	for (i = 0; i < 256; i++)
		out[i] = cve_reg_read(CVE_REG_TBL_DATA);
	cve_reg_write(CVE_REG_TBL_SEL, CVE_TBL_NONE);
}

static void cve_read_u64(u64 *out, u32 lo, u32 hi)
{
	*out = ((u64)cve_reg_read(hi) << 32) | cve_reg_read(lo);
}

// Gives the bytes the result memory must hold, and has to stay in step with the writes in
// cve_output_process. 0 means that nothing is read back.
u32 cve_output_size(u32 op, u32 out_kind)
{
	switch (op) {
	case 6:
	case 29:
		return 8;
	case 9:
		return out_kind == CVE_OUT_SUB || out_kind == CVE_OUT_ADD ? 4
									  : 0;
	case 11:
		return 1024 + 256;
	case 18:
		return 24;
	case 19:
		return CVE_CCL_BLOB_BYTES + 2;
	case 21:
	case 26:
		return 4;
	case 25:
		return 17 * 4;
	case 30:
		return 3 * 1024;
	default:
		return 0;
	}
}

void cve_output_process(struct cve_cmd_desc *desc)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();
	u32 need = cve_output_size(desc->op, desc->out_kind);
	u32 i;
	u8 *virt;

	if (!need)
		return;
	virt = mem ? mem->remap((u32)desc->out_phys, desc->out_size) : NULL;
	if (!virt) {
		cve_err("rmmap failed\n");
		return;
	}
	/* Results never go past the memory the caller gave. */
	if (desc->out_size < need) {
		cve_err("result memory of %u bytes, need %u\n", desc->out_size,
			need);
		mem->unmap(virt);
		return;
	}
	switch (desc->op) {
	case 6:
		((u32 *)virt)[0] = cve_reg_read(0x4A0);
		((u32 *)virt)[1] = cve_reg_read(0x4A4);
		break;
	case 29:
		((u32 *)virt)[0] = cve_reg_read(0x4B0);
		((u32 *)virt)[1] = cve_reg_read(0x4B4);
		break;
	case 9:
		((u32 *)virt)[0] = cve_reg_read(
			desc->out_kind == CVE_OUT_SUB ? 0x660 : 0x65C);
		break;
	case 11: {
		// The second table arrives as 256 words but is stored as bytes behind the 1024-byte first
		// one, hence the local array, which takes 1 KiB of stack. The last byte lands at offset
		// 1279 of the 1280 required.
		u32 bytes[256];

		cve_read_table(CVE_TBL_HIST, (u32 *)virt);
		cve_read_table(CVE_TBL_EQUALIZE, bytes);
		for (i = 0; i < 256; i++)
			virt[1024 + i] = (u8)bytes[i];
		break;
	}
	case 18:
		cve_read_u64((u64 *)virt, 0x4F4, 0x4F8);
		cve_read_u64((u64 *)virt + 1, 0x4FC, 0x500);
		cve_read_u64((u64 *)virt + 2, 0x504, 0x508);
		break;
	case 19:
		*(u16 *)(virt + CVE_CCL_BLOB_BYTES) = (u16)cve_reg_read(0x50C);
		break;
	case 21:
		((u32 *)virt)[0] = cve_reg_read(0x52C);
		break;
	case 25:
		// cve_reg_read_word takes a word index, hence the division by 4. The 17 words span offsets
		// 0x548 to 0x588.
		for (i = 0; i < 17; i++)
			((u32 *)virt)[i] = cve_reg_read_word(
				(CVE_REG_PHYS + 0x548) / 4 + i);
		break;
	case 26:
		((u32 *)virt)[0] = cve_reg_read(0x58C);
		break;
	case 30:
		cve_read_table(CVE_TBL_TOF_OUT0, (u32 *)virt);
		cve_read_table(CVE_TBL_TOF_OUT1, (u32 *)(virt + 1024));
		cve_read_table(CVE_TBL_TOF_OUT2, (u32 *)(virt + 2048));
		break;
	default:
		break;
	}
	mem->unmap(virt);
}
