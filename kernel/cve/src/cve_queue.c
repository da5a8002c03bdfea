// SPDX-License-Identifier: GPL-2.0
/*
 * Command queues and the task lifecycle. Two queues share one memory area:
 * the engine runs tasks of the busy queue while submissions fill the wait
 * queue; when the busy queue's last command finishes the roles swap. A task
 * is one engine run over consecutive command lines, ended by one interrupt;
 * up to 64 commands are batched into one task.
 */
#include "cve_queue.h"
#include "cve_reg.h"

// Copies prepared command lines into the wait queue, groups them into tasks, starts tasks on the
// engine and tracks their completion by handle. A submission reserves a descriptor, is placed in
// an open or new task, takes a handle and starts the engine if it was idle. Each finished task
// advances the busy queue, which leads to the next task, a swap of the queues or the idle state.
// Submitters change the wait queue under cve_spinlock, which also guards the swap, the claim to
// start a task and the finished count. Queries compare a handle with that count and sleep on the
// wait object until it catches up.
struct cve_context cve_context;
// Source buffers for cve_create_task_multi_cmd: entry i is copied with the line count in entry i
// of multi_cmd_line_num, so both arrays have to be filled for the same n commands before the call.
u8 *multi_cmd_buf[CVE_TASK_MAX_CMDS];
u32 multi_cmd_line_num[CVE_TASK_MAX_CMDS];

struct kmx_sys_export_funcs *cve_sys;
static u32 cve_queue_phys;
// Start of the single allocation that both queues divide between them. Only this base is handed
// back to the allocator; the queues' own virt_base values are offsets into it.
static u8 *cve_queue_virt;

/* ---------------- set-up and release ---------------- */

static void cve_cmd_queue_deinit(void)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();
	u32 i;

	for (i = 0; i < 2; i++) {
		struct cve_cmd_queue *q = &cve_context.queues[i];

		osal_vfree(q->tasks);
		osal_vfree(q->cmd_descs);
		q->tasks = NULL;
		q->cmd_descs = NULL;
	}
	// The area is released once, after the loop, because it belongs to both queues. Clearing the
	// pointer afterwards keeps a later call from freeing it again.
	if (cve_queue_virt && mem)
		mem->free(cve_queue_phys, cve_queue_virt);
	cve_queue_virt = NULL;
	cve_queue_phys = 0;
}

// A queue gets as many task descriptors as command descriptors, because in the worst case each
// command ends up in a task of its own.
static int cve_create_task_desc(struct cve_cmd_queue *q)
{
	u32 i;

	q->tasks = osal_vmalloc(sizeof(*q->tasks) * q->task_desc_num);
	if (!q->tasks) {
		cve_err("task descriptor alloc failed\n");
		return CVE_ERR_NOMEM;
	}
	osal_memset(q->tasks, 0, sizeof(*q->tasks) * q->task_desc_num);
	for (i = 0; i < q->task_desc_num; i++) {
		q->tasks[i].id = i;
		INIT_LIST_HEAD(&q->tasks[i].cmds);
	}
	return 0;
}

static int cve_create_cmd_desc(struct cve_cmd_queue *q)
{
	u32 i;

	q->cmd_descs = osal_vmalloc(sizeof(*q->cmd_descs) * q->cmd_desc_num);
	if (!q->cmd_descs) {
		cve_err("cmd descriptor alloc failed\n");
		return CVE_ERR_NOMEM;
	}
	osal_memset(q->cmd_descs, 0, sizeof(*q->cmd_descs) * q->cmd_desc_num);
	for (i = 0; i < q->cmd_desc_num; i++) {
		// Real handles start at 0, so -1 marks a descriptor that has not been given one.
		q->cmd_descs[i].handle = -1;
		INIT_LIST_HEAD(&q->cmd_descs[i].node);
	}
	return 0;
}

static int cve_cmd_queue_init(void)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();
	// Each queue owns one half of the area, with one slot per command node. Queue 0 starts at the
	// base and queue 1 starts half bytes further on, in both the physical and the virtual view.
	u32 half = (u32)cve_node_num * CVE_CMD_SLOT_SIZE;
	void *virt = NULL;
	u32 i;

	if (!mem ||
	    mem->alloc(0, "CVE_QUEUE", &cve_queue_phys, &virt, half * 2) < 0 ||
	    !virt) {
		cve_err("CVE failed malloc mem!\n");
		return CVE_ERR_NOMEM;
	}
	cve_queue_virt = virt;
	for (i = 0; i < 2; i++) {
		struct cve_cmd_queue *q = &cve_context.queues[i];

		q->phys_base = cve_queue_phys + i * half;
		q->virt_base = cve_queue_virt + i * half;
		q->phys_offset = 0;
		q->virt_offset = 0;
		q->area_size = half;
		q->cmd_desc_num = cve_node_num;
		q->task_desc_num = cve_node_num;
		q->cur_cmd_id = 0;
		q->end_cmd_id = 0;
		q->last_instant = 0;
		// If the second queue fails here, the first already has its descriptors, so the clean-up
		// covers both queues and the shared area.
		if (cve_create_task_desc(q) || cve_create_cmd_desc(q)) {
			cve_cmd_queue_deinit();
			return CVE_ERR_NOMEM;
		}
		q->fill_task = 0;
		q->done_task = 0;
		q->next_cmd_desc = 0;
	}
	osal_memset(cve_queue_virt, 0, half * 2);
	return 0;
}

static void cve_cmd_buf_release(void)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();

	if (cve_context.cmd_virt && mem)
		mem->free(cve_context.cmd_phys, cve_context.cmd_virt);
	cve_context.cmd_virt = NULL;
	cve_context.cmd_phys = 0;
}

int cve_init(void)
{
	struct cve_context *ctx = &cve_context;
	struct kmx_mem_export_funcs *mem;
	void *virt = NULL;
	int ret;

	mem = cve_mem_funcs();
	cve_sys = zubi_module_get_func_byid(KMX_ID_SYS);
	if (!cve_sys || !mem) {
		cve_err("CVE is not ready!\n");
		return CVE_ERR_NOT_READY;
	}
	// Submissions begin in queue 0 with nothing running, so the first one finds the engine idle,
	// turns queue 0 into the busy queue and leaves queue 1 for filling.
	ctx->queue_wait = CVE_WAIT_STATUS_CQ0;
	ctx->queue_busy = CVE_QUEUE_IDLE;
	if (osal_wait_init(&ctx->wait) < 0) {
		cve_err("cve wait init failed!\n");
		return CVE_ERR_NOMEM;
	}
	ret = cve_cmd_queue_init();
	if (ret) {
		cve_err("cve init cmd queue failed!\n");
		goto fail_wait;
	}
	ctx->cmd_size = (u32)cve_node_num * CVE_CMD_SLOT_SIZE;
	if (mem->alloc_cached(0, "CVE_CMD", &ctx->cmd_phys, &virt,
			      ctx->cmd_size) < 0 ||
	    !virt) {
		cve_err("cve failed malloc mem!\n");
		ret = CVE_ERR_NOMEM;
		goto fail_queue;
	}
	ctx->cmd_virt = virt;
	osal_memset(ctx->cmd_virt, 0, ctx->cmd_size);
	ctx->cmd_next_slot = 0;
	ctx->cmd_slot_num = cve_node_num;
	ctx->cmd_slot_size = CVE_CMD_SLOT_SIZE;
	if (osal_sema_init(&ctx->cmd_buf_sema, 1) < 0) {
		cve_err("osal sema init failed!\n");
		ret = CVE_ERR_NOMEM;
		goto fail_cmd;
	}
	// The interrupt is requested last, since the handler may run from this moment and needs the
	// queues, buffers and wait object in place. The labels below undo the steps in reverse order,
	// each falling through to the earlier ones.
	if (osal_request_irq((unsigned int)cve_irq, cve_irq_handler,
			     cve_irq_handler_thread, "CVE", &cve_context) < 0) {
		cve_err("CVE failed request irq!\n");
		ret = CVE_ERR_NOMEM;
		goto fail_sema;
	}
	return 0;

fail_sema:
	osal_sema_destroy(&ctx->cmd_buf_sema);
fail_cmd:
	cve_cmd_buf_release();
fail_queue:
	cve_cmd_queue_deinit();
fail_wait:
	osal_wait_destroy(&ctx->wait);
	return ret;
}

void cve_deinit(void)
{
	// The interrupt goes first so that no handler can run on queues and buffers that are being
	// freed.
	osal_free_irq((unsigned int)cve_irq, &cve_context);
	cve_cmd_queue_deinit();
	osal_sema_destroy(&cve_context.cmd_buf_sema);
	cve_cmd_buf_release();
	osal_wait_destroy(&cve_context.wait);
	cve_sys = NULL;
}

/* ---------------- staging slots and descriptors ---------------- */

u8 *cmd_buf_get(void)
{
	struct cve_context *ctx = &cve_context;
	u32 slot;

	if (osal_down_interruptible(&ctx->cmd_buf_sema)) {
		cve_err("osal_down_interruptible cmd_buf_sema error\n");
		return NULL;
	}
	// Slots are handed out in rotation. With four slots the calls yield 0, 1, 2, 3; the counter
	// then stands at 4, so the next call yields slot 0 and sets the counter to 1. Nothing records
	// whether a slot is still in use: it comes round again after cmd_slot_num further calls, and
	// its contents must have been copied by then.
	slot = ctx->cmd_next_slot;
	if (slot + 1 > ctx->cmd_slot_num) {
		slot = 0;
		ctx->cmd_next_slot = 1;
	} else {
		ctx->cmd_next_slot = slot + 1;
	}
	osal_up(&ctx->cmd_buf_sema);
	return ctx->cmd_virt + (size_t)ctx->cmd_slot_size * slot;
}

// Reserves n consecutive descriptors of the wait queue and returns the first. The caller holds
// cve_spinlock, as cve_post_process does, so that the queue cannot change roles between this call
// and the placement. With 512 nodes and 510 taken, a request for two fits exactly and one for
// three is refused with nothing reserved.
int request_op_cmd(struct cve_cmd_desc **desc, u32 n)
{
	struct cve_cmd_queue *w = &cve_context.queues[cve_context.queue_wait];

	if (w->next_cmd_desc + n > cve_node_num) {
		cve_err("Waiting queue is full of task! end_cmd_id = %d, cmd_num = %d, max task = %d\n",
			w->next_cmd_desc, n, cve_node_num);
		return CVE_ERR_FULL;
	}
	*desc = &w->cmd_descs[w->next_cmd_desc];
	w->next_cmd_desc += n;
	return 0;
}

/* ---------------- task placement ---------------- */

static int cve_task_io_process_record(struct cve_task_desc *t,
				      const struct cve_cmd_desc *desc,
				      int check_only)
{
	// The kinds are bit masks of the tables a command reads or produces. Input tables are loaded
	// before the task starts, so two commands needing the same one cannot share a task: the second
	// load would replace the first. A command without tables fits anywhere and leaves no record.
	// cve_place asks with check_only set, and cve_attach then records the kinds.
	u32 in = desc->in_kind, out = desc->out_kind;

	if (!in && !out)
		return 1;
	if (t->in_flag || t->out_flag) {
		/*
		 * A table made by a histogram cannot feed an equalisation in
		 * the same task.
		 */
		if ((out & t->out_mask) || (in & t->in_mask) ||
		    (in == CVE_IN_EQUALIZE && (t->out_mask & CVE_OUT_HIST)) ||
		    (out == CVE_OUT_HIST && (t->in_mask & CVE_IN_EQUALIZE)))
			return 0;
	}
	if (!check_only) {
		if (in) {
			t->in_flag = 1;
			t->in_mask |= in;
		}
		if (out) {
			t->out_flag = 1;
			t->out_mask |= out;
		}
	}
	return 1;
}

static void cve_task_reinit(struct cve_task_desc *t)
{
	t->started = 0;
	t->cmd_num = 0;
	t->line_num = 0;
	t->in_flag = 0;
	t->out_flag = 0;
	t->done = 0;
	t->in_mask = 0;
	t->out_mask = 0;
	// The list is emptied by resetting its head, without visiting the old entries. The descriptors
	// belong to the queue's array, so nothing is lost.
	INIT_LIST_HEAD(&t->cmds);
}

/* The task that takes desc, and the line offset inside it. */
static struct cve_task_desc *
cve_place(struct cve_cmd_queue *w, const struct cve_cmd_desc *desc, u32 *offset)
{
	struct cve_task_desc *t = &w->tasks[w->fill_task];

	// A descriptor left over from the queue's previous round still has done set, because
	// cve_cq_updata rewinds the indexes without clearing the tasks. It is reset here, when first
	// used again.
	if (t->done || t->cmd_num == 0 || t->started) {
		cve_task_reinit(t);
		*offset = 0;
		return t;
	}
	// A command joins the open task only if command count, line count and tables allow it and the
	// previous command was not instant; an instant command thus closes its task. Each line takes 8
	// bytes, so after 10 lines the new command starts at offset 80.
	if (t->cmd_num <= CVE_TASK_MAX_CMDS - 1 &&
	    t->line_num + desc->line_num <= CVE_TASK_MAX_LINES &&
	    w->last_instant != KMP_TRUE &&
	    cve_task_io_process_record(t, desc, 1)) {
		*offset = t->line_num * 8;
		return t;
	}
	// The closed task keeps one slot per command, so after three commands the queue offsets move
	// on by three slots. The index stays within the array: each earlier task holds at least one
	// command, and the callers have checked that fewer than cve_node_num are queued.
	w->fill_task += 1;
	w->phys_offset += t->cmd_num * CVE_CMD_SLOT_SIZE;
	w->virt_offset += t->cmd_num * CVE_CMD_SLOT_SIZE;
	t = &w->tasks[w->fill_task];
	cve_task_reinit(t);
	*offset = 0;
	return t;
}

static void cve_attach(struct cve_cmd_queue *w, struct cve_task_desc *t,
		       struct cve_cmd_desc *desc, u32 cmds)
{
	// The addresses come from the task's line count before this command is added, which is where
	// its lines were copied. Raising line_num first would point the descriptor past its own
	// commands.
	desc->virt_addr = (u8 *)t->virt_addr + t->line_num * 8;
	desc->phys_addr = t->phys_addr + t->line_num * 8;
	desc->task = t;
	list_add_tail(&desc->node, &t->cmds);
	t->line_num += desc->line_num;
	t->cmd_num += cmds;
	cve_task_io_process_record(t, desc, 0);
	w->last_instant = desc->instant;
	w->end_cmd_id += cmds;
}

int cve_create_task(struct cve_cmd_desc *desc, const u8 *lines)
{
	struct cve_cmd_queue *w = &cve_context.queues[cve_context.queue_wait];
	struct cve_task_desc *t;
	u32 offset;

	if (WARN_ON(!desc || !lines) ||
	    WARN_ON(desc->instant != KMP_TRUE && desc->instant != KMP_FALSE))
		return CVE_ERR_INVALID;
	if (w->end_cmd_id >= cve_node_num) {
		cve_err("the waiting queue is full of cmd nodes! end_cmd_id = %d,max cmd nodes = %d, need 1 node\n",
			w->end_cmd_id, cve_node_num);
		return CVE_ERR_FULL;
	}
	t = cve_place(w, desc, &offset);
	// For a joined task this stores the same addresses again, because the queue offsets move only
	// when a new task is opened.
	t->virt_addr = w->virt_base + w->virt_offset;
	t->phys_addr = w->phys_base + w->phys_offset;
	osal_memcpy((u8 *)t->virt_addr + offset, lines, desc->line_num * 8);
	cve_attach(w, t, desc, 1);
	return 0;
}

// Places n commands in one task under a single descriptor. Its line_num has to equal the sum of
// the first n multi_cmd_line_num entries, since the copy advances by those entries while the task
// grows by line_num; the next command's offset depends on the two agreeing.
int cve_create_task_multi_cmd(struct cve_cmd_desc *desc, u32 n)
{
	struct cve_cmd_queue *w = &cve_context.queues[cve_context.queue_wait];
	struct cve_task_desc *t;
	u32 offset, i;

	if (WARN_ON(!desc || n == 0 || n > CVE_TASK_MAX_CMDS) ||
	    WARN_ON(desc->instant != KMP_TRUE && desc->instant != KMP_FALSE))
		return CVE_ERR_INVALID;
	if (w->end_cmd_id + n >= cve_node_num) {
		cve_err("the waiting queue is full of cmd nodes! end_cmd_id = %d,max cmd nodes = %d need %d nodes\n",
			w->end_cmd_id, cve_node_num, n);
		return CVE_ERR_FULL;
	}
	t = cve_place(w, desc, &offset);
	t->virt_addr = w->virt_base + w->virt_offset;
	t->phys_addr = w->phys_base + w->phys_offset;
	for (i = 0; i < n; i++) {
		osal_memcpy((u8 *)t->virt_addr + offset, multi_cmd_buf[i],
			    multi_cmd_line_num[i] * 8);
		offset += multi_cmd_line_num[i] * 8;
	}
	cve_attach(w, t, desc, n);
	return 0;
}

/* ---------------- submission ---------------- */

s32 cve_take_handles(u32 n)
{
	struct cve_context *ctx = &cve_context;
	// Hnd is the next free number and the last of the n handles is returned: from 5 with n = 3 it
	// moves to 8 and the result is 7. Reaching the limit exactly is allowed and yields limit - 1;
	// one more step wraps to 1 and yields handle 0. Handles therefore stay within the range that
	// cve_query_task accepts.
	u32 next = ctx->Hnd + n;

	if (next > CVE_HANDLE_LIMIT) {
		ctx->HndWrap += 1;
		next -= CVE_HANDLE_LIMIT;
	}
	ctx->Hnd = next;
	return (s32)(next - 1);
}

// Expects cve_spinlock held and releases it on both paths. If the engine is already busy nothing
// is started, as the completion path will reach the new command later.
void cve_kick_and_unlock(unsigned long *flags)
{
	struct cve_context *ctx = &cve_context;
	u32 busy;

	if (ctx->queue_busy == CVE_QUEUE_IDLE) {
		busy = ctx->queue_wait;
		ctx->queue_busy = busy;
		ctx->queue_wait = 1 - busy;
		osal_spin_unlock_irqrestore(&cve_spinlock, flags);
		// The start comes after the unlock because cve_claim_start takes the same lock.
		cve_start_process(busy);
		return;
	}
	osal_spin_unlock_irqrestore(&cve_spinlock, flags);
}

int cve_post_process(const u8 *staging, u32 line_num, s32 *handle_out,
		     u32 instant, const struct cve_op_template *tmpl)
{
	struct cve_cmd_desc *desc;
	unsigned long flags;
	int ret;

	if (WARN_ON(!staging) ||
	    WARN_ON(instant != KMP_TRUE && instant != KMP_FALSE))
		return CVE_ERR_INVALID;
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	ret = request_op_cmd(&desc, 1);
	if (ret) {
		cve_err("request op cmd failed!\n");
		osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
		return ret;
	}
	desc->instant = instant;
	INIT_LIST_HEAD(&desc->node);
	desc->line_num = line_num;
	// The template is copied over the start of the descriptor, so its layout must match the
	// leading fields there and end before the fields set just above.
	osal_memcpy(desc, tmpl, sizeof(*tmpl));
	ret = cve_create_task(desc, staging);
	if (ret) {
		cve_err("creat task failed!\n");
		/* The reserved descriptor goes back: nothing was queued. */
		cve_context.queues[cve_context.queue_wait].next_cmd_desc -= 1;
		osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
		return ret;
	}
	// The handle is taken only once the command is queued. A number used up by a failed submission
	// would never be matched by a finished command, and the finished count would lag behind all
	// later handles.
	desc->handle = cve_take_handles(1);
	*handle_out = desc->handle;
	cve_kick_and_unlock(&flags);
	return 0;
}

/* ---------------- engine start and continuation ---------------- */

void cve_start_task(struct cve_task_desc *task)
{
	// The engine takes the address in units of 16 bytes, so the low four bits are dropped: 0x12340
	// is written as 0x1234. Address and counts are set before the enable and the final two
	// configuration bits.
	cve_reg_write(CVE_REG_CMD_ADDR, task->phys_addr >> 4);
	cve_reg_write_field(CVE_REG_CMD_CFG, 11, 0,
			    task->line_num & CVE_TASK_MAX_LINES);
	cve_reg_write_field(CVE_REG_CMD_NUM, 8, 0, task->cmd_num & 0x1FF);
	cve_reg_write_field(CVE_REG_ENABLE, 0, 0, 1);
	cve_reg_write_field(CVE_REG_CMD_CFG, 26, 26, 1);
	cve_reg_write_field(CVE_REG_CMD_CFG, 24, 24, 1);
}

/*
 * The submitter and the interrupt thread may both try to start the busy
 * queue's next task: the one that sets started under the lock starts it.
 */
static struct cve_task_desc *cve_claim_start(u32 queue)
{
	struct cve_context *ctx = &cve_context;
	struct cve_task_desc *t = NULL;
	unsigned long flags;

	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	// A queue that is no longer the busy one has nothing left to claim for this caller. Otherwise
	// done_task is the index of the first unfinished task.
	if (queue == ctx->queue_busy) {
		struct cve_cmd_queue *q = &ctx->queues[queue];

		t = &q->tasks[q->done_task];
		if (t->started)
			t = NULL;
		else
			t->started = 1;
	}
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
	return t;
}

void cve_start_process(u32 queue)
{
	struct cve_task_desc *t = cve_claim_start(queue);
	struct cve_cmd_desc *desc;

	if (!t)
		return;
	// Input tables must be in the engine before the task runs. They are loaded after the claim, so
	// only the claimant writes them, and outside the lock, since each load maps memory.
	if (t->in_flag) {
		for (desc = list_first_entry(&t->cmds, struct cve_cmd_desc,
					     node);
		     &desc->node != &t->cmds;
		     desc = list_entry(desc->node.next, struct cve_cmd_desc,
				       node))
			if (desc->in_kind && desc->in_phys)
				cve_input_process(desc);
	}
	cve_start_task(t);
}

/*
 * Finished commands are counted under the lock that the completion test takes.
 */
void cve_book_finished(u32 cmds)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	cve_context.TaskFsh += cmds;
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
}

// Handles the end of one task and says whether the interrupt thread is needed. It closes the task,
// books its commands, lets cve_cq_updata advance or swap the queues, and starts the next task
// directly if that one needs no input table.
int cve_continue_task(void)
{
	struct cve_context *ctx = &cve_context;
	struct cve_cmd_queue *b;
	struct cve_task_desc *t, *n;
	unsigned long flags;

	if (ctx->queue_busy == CVE_QUEUE_IDLE)
		return OSAL_IRQ_HANDLED;
	OSAL_BUG_ON(ctx->queue_wait != CVE_WAIT_STATUS_CQ0 &&
		    ctx->queue_wait != CVE_WAIT_STATUS_CQ1);
	ctx->TotalIntCnt += 1;
	b = &ctx->queues[ctx->queue_busy];
	t = &b->tasks[b->done_task];
	b->done_task += 1;
	t->done = 1;
	ctx->TaskId += t->cmd_num;
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	// The finished count wraps by the same rule as Hnd in cve_take_handles, so that the two stay
	// comparable.
	if (ctx->TaskFsh > CVE_HANDLE_LIMIT) {
		ctx->TaskFsh -= CVE_HANDLE_LIMIT;
		ctx->FshWrap += 1;
	}
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
	b->cur_cmd_id += t->cmd_num;
	if (ctx->op_time_on && t->cmd_num)
		cve_op_time_cycle(
			list_first_entry(&t->cmds, struct cve_cmd_desc, node));
	// A task with output tables is handed to the thread through out_task. Its commands are not
	// booked here, so queries do not yet see them as finished, and the queue does not advance yet.
	if (t->out_flag) {
		ctx->out_task = t;
		return OSAL_IRQ_WAKE_THREAD;
	}
	cve_book_finished(t->cmd_num);
	cve_cq_updata();
	// Waiters are woken after the count has been raised, otherwise they would test the old value
	// and go back to sleep.
	osal_wakeup(&ctx->wait);
	if (ctx->queue_busy == CVE_QUEUE_IDLE)
		return OSAL_IRQ_HANDLED;
	// The busy queue is looked up again because cve_cq_updata may have swapped the two.
	b = &ctx->queues[ctx->queue_busy];
	n = &b->tasks[b->done_task];
	if (n->in_flag)
		return OSAL_IRQ_WAKE_THREAD;
	n = cve_claim_start(ctx->queue_busy);
	if (n)
		cve_start_task(n);
	return OSAL_IRQ_HANDLED;
}

void cve_cq_updata(void)
{
	struct cve_context *ctx = &cve_context;
	struct cve_cmd_queue *b, *w;
	unsigned long flags;

	if (ctx->queue_busy == CVE_QUEUE_IDLE)
		return;
	b = &ctx->queues[ctx->queue_busy];
	OSAL_BUG_ON(b->cur_cmd_id > b->end_cmd_id);
	// Unfinished commands remain in this queue, for example 3 of 5 done, so it stays busy.
	if (b->cur_cmd_id != b->end_cmd_id) {
		ctx->LastId = ctx->TaskId + 1;
		return;
	}
	// The drained queue is rewound before the swap, while submitters still use only the other one.
	// Once the roles change it is the wait queue and may be filled at once.
	ctx->TaskId = 0;
	ctx->LastId = 0;
	b->cur_cmd_id = 0;
	b->end_cmd_id = 0;
	b->phys_offset = 0;
	b->virt_offset = 0;
	b->fill_task = 0;
	b->done_task = 0;
	b->last_instant = 0;
	b->next_cmd_desc = 0;
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	w = &ctx->queues[ctx->queue_wait];
	OSAL_BUG_ON(w->cur_cmd_id > w->end_cmd_id);
	// This test needs the lock because a submission may be adding a command. If the wait queue is
	// empty the engine goes idle, and the next cve_kick_and_unlock starts it again.
	if (w->cur_cmd_id == w->end_cmd_id) {
		ctx->queue_busy = CVE_QUEUE_IDLE;
	} else {
		u32 old_busy = ctx->queue_busy;

		ctx->queue_busy = ctx->queue_wait;
		ctx->queue_wait = old_busy;
	}
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
}

int cve_queues_busy(void)
{
	// Testing the busy side is enough: a submission to an idle engine turns its queue into the
	// busy one before the lock is released.
	return cve_context.queue_busy != CVE_QUEUE_IDLE;
}

/* ---------------- input tables ---------------- */

u32 cve_input_size(u32 op, u32 sub_op)
{
	// Sizes are in bytes for 256 entries of one, two or four bytes. Zero means that the operator
	// loads no input table. The cases must match the loads in cve_input_process.
	switch (op) {
	case 17:
		return 256;
	case 30:
		return 256 * 4;
	case 16:
		return sub_op == 0 ? 256 : 512;
	default:
		return 0;
	}
}

void cve_input_process(struct cve_cmd_desc *desc)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();
	u32 need = cve_input_size(desc->op, desc->sub_op), i;
	u8 *virt;

	// Operators without a table leave here, so the default case of the switch below is reached by
	// operator 16 alone.
	if (!need)
		return;
	virt = mem ? mem->remap((u32)desc->in_phys, desc->in_size) : NULL;
	if (!virt) {
		cve_err("rmmap failed\n");
		return;
	}
	/* A table shorter than the engine's would be read past its end. */
	if (desc->in_size < need) {
		cve_err("input table of %u bytes, need %u\n", desc->in_size,
			need);
		mem->unmap(virt);
		return;
	}
	switch (desc->op) {
	case 17:
		cve_reg_write(CVE_REG_TBL_SEL, CVE_TBL_EQUALIZE);
		for (i = 0; i < 256; i++)
			cve_reg_write(CVE_REG_TBL_DATA, virt[i]);
		break;
	case 30:
		cve_reg_write(CVE_REG_TBL_SEL, CVE_TBL_TOF_IN);
		for (i = 0; i < 256; i++)
			cve_reg_write(CVE_REG_TBL_DATA, ((const u32 *)virt)[i]);
		break;
	default:
		cve_reg_write(CVE_REG_TBL_SEL, CVE_TBL_MAP);
		for (i = 0; i < 256; i++) {
			// Entries are widened by type: the 16-bit pattern 0xFFFE is written as 0x0000FFFE for
			// sub_op 2, but sign-extended to 0xFFFFFFFE for the other 16-bit forms.
			if (desc->sub_op == 0)
				cve_reg_write(CVE_REG_TBL_DATA, virt[i]);
			else if (desc->sub_op == 2)
				cve_reg_write(CVE_REG_TBL_DATA,
					      ((const u16 *)virt)[i]);
			else
				cve_reg_write(CVE_REG_TBL_DATA,
					      (u32)(s32)((const s16 *)virt)[i]);
		}
		break;
	}
	cve_reg_write(CVE_REG_TBL_SEL, CVE_TBL_NONE);
	mem->unmap(virt);
}

/* ---------------- completion and query ---------------- */

int cve_check_op_proc_completed(const void *data)
{
	const s32 *handle = data;
	unsigned long flags;
	u32 f, h;
	int done;

	if (WARN_ON(!data))
		return 0;
	h = (u32)*handle;
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	f = cve_context.TaskFsh;
	osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
	// Handle h is finished once more than h commands are counted: for handle 7, a count of 8 is
	// done and 7 is not. The two queues hold at most 2 * cve_node_num commands, so a larger
	// distance means that one side has wrapped. A count far above the handle belongs to the time
	// before the handle's wrap, so that handle is still pending.
	if (f > h)
		done = f - h <= 2u * cve_node_num;
	else if (f < h)
		done = h - f >
		       2u * cve_node_num; /* the handle is from before a wrap */
	else
		done = 0;
	return done;
}

static int cve_query_wait_cond(const void *data)
{
	// A state other than ready also ends the wait, so a sleeper does not stay until the timeout;
	// cve_query_task then checks the state again to tell the two cases apart.
	return cve_state_get() != CVE_STATE_READY ||
	       cve_check_op_proc_completed(data);
}

// Reports whether a handle has finished, waiting for it if bBlock is set. A plain poll returns 0
// with *bFinish at 0 while the work is pending. Error exits leave *bFinish unwritten, and every
// exit after the semaphore is taken has to release it.
int cve_query_task(s32 handle, u32 bBlock, u32 *bFinish)
{
	struct cve_context *ctx = &cve_context;
	int ret;

	if (bBlock > 1) {
		cve_err("bBlock (%d) must be KMP_TRUE or KMP_FALSE!\n", bBlock);
		return CVE_ERR_INVALID;
	}
	if (handle < 0 || (u32)handle >= CVE_HANDLE_LIMIT) {
		cve_err("Error,CveHandle(%d) must be (%d,%d)\n", handle, -1,
			CVE_HANDLE_LIMIT);
		return CVE_ERR_INVALID;
	}
	if (osal_down_interruptible(&ctx->cve_sema)) {
		cve_err("osal_down_interruptible cve_sema error\n");
		return KMX_ERESTARTSYS;
	}
	if (!cve_check_op_proc_completed(&handle)) {
		if (bBlock == KMP_FALSE) {
			*bFinish = 0;
			osal_up(&ctx->cve_sema);
			return 0;
		}
		ret = osal_wait_event_timeout_interruptible(
			&ctx->wait, cve_query_wait_cond, &handle,
			CVE_QUERY_WAIT_MS);
		// The interrupted wait is tested before the general negative case so that its own code
		// reaches the caller. Zero means that the time ran out with the condition still false.
		if (ret == KMX_ERESTARTSYS) {
			cve_err("CVE query failed!\n");
			osal_up(&ctx->cve_sema);
			return KMX_ERESTARTSYS;
		}
		if (ret < 0) {
			cve_err("CVE query parameter invalid!\n");
			osal_up(&ctx->cve_sema);
			return CVE_ERR_INVALID;
		}
		if (ret == 0) {
			cve_err("CVE query time out!\n");
			ctx->QTCnt += 1;
			osal_up(&ctx->cve_sema);
			return CVE_ERR_QUERY_TIMEOUT;
		}
		if (cve_state_get() != CVE_STATE_READY) {
			cve_err("CVE is unexist!\n");
			osal_up(&ctx->cve_sema);
			return CVE_ERR_UNEXIST;
		}
	}
	// The flag is not tied to a handle: the first query to get here reports the timeout and clears
	// it, so it is reported once.
	if (cve_timeout_flag) {
		cve_timeout_flag = 0;
		cve_err("CVE process timeout!\n");
		osal_up(&ctx->cve_sema);
		return CVE_ERR_HW_TIMEOUT;
	}
	*bFinish = 1;
	osal_up(&ctx->cve_sema);
	return 0;
}
