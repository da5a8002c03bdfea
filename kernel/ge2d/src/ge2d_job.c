// SPDX-License-Identifier: GPL-2.0
/*
 * Job manager: job and task pools with their lists, the command ring, the
 * start of the engine, the interrupt handler and the release thread. One
 * spin lock (g_ge2d_lock) guards all of it, the interrupt handler included;
 * nothing sleeps while holding it.
 */
#include "ge2d_job.h"

// Queues jobs made of register frames and runs them one at a time. A begun job moves from the free
// to the create list and collects tasks; ending it copies their frames into a byte ring, from
// which the engine is started. The interrupt handler puts the finished job on the used list and
// starts the next one, and the release thread runs callbacks and gives jobs and tasks back. A
// handle is an index into the job array, so seq tells one use of a job from the next.
// ge2d_stop_callers has to run before ge2d_exit_job_buffer frees what waiters use.
struct ge2d_job_mng *pjob_mng;
osal_spinlock_t g_ge2d_lock;
void __iomem *ge2d_power;
/* Set at tear-down under g_ge2d_lock; waits end and new jobs are refused. */
static u32 ge2d_stopping;
// Callers now inside a wait, counted under g_ge2d_lock. ge2d_stop_callers polls it down to 0.
static u32 ge2d_waiters;

u32 begin_job_count, job_end_count, used_job_cnt, job_err_count;
u32 get_free_job_count, put_free_job_count, create_job_get, create_job_put;

/* ---------------- helpers ---------------- */

/* The time is read under the spin lock and in the interrupt handler, where
 * the registry (which may sleep) cannot be asked: its table is fetched once
 * at init. */
static struct kmx_sys_export_funcs *ge2d_sys;

// Without a system module the time is a constant 0. Differences are then 0 too, and the watchdog
// in ge2d_submit_locked does not fire.
static u64 ge2d_now_us(void)
{
	return ge2d_sys && ge2d_sys->get_time_us ? ge2d_sys->get_time_us() : 0;
}

void ge2d_power_bit(int on)
{
	if (!ge2d_power)
		return;
	/* A 32-bit register: read and written whole. */
	u32 v = osal_ioread32(ge2d_power);

	// Changes bit 8 alone: 0x003 becomes 0x103 when switched on and 0x003 again when switched off.
	// The read and the write are two steps, so callers must keep others out; those in this file
	// hold g_ge2d_lock.
	osal_iowrite32(on ? v | 0x100u : v & ~0x100u, ge2d_power);
}

void ge2d_stop_cmd_queue(void)
{
	// In direct mode the loop was not started through this register, so there is nothing to stop.
	if (!direct_write_reg)
		ge2d_reg_write(GE2D_CMD_CTRL, 0);
}

static struct ge2d_job *ge2d_job_by_handle(u64 handle)
{
	// Handles run from 0 to max_job - 1. The full 64 bits are compared before indexing, so the
	// all-ones handle of a failed begin gives NULL.
	return handle < pjob_mng->max_job ? &pjob_mng->jobs[handle] : NULL;
}

/* ---------------- task pool ---------------- */

struct ge2d_task *ge2d_get_free_task(void)
{
	// Takes no lock itself: the caller must hold g_ge2d_lock until it has the task, or two callers
	// could unlink the same one.
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_task *task;

	ge2d_info(
		"free task num:%d, busy task num:%d, free_list next:%p, prev:%p\n",
		m->free_task_num, m->busy_task_num, m->free_task_list.next,
		m->free_task_list.prev);
	if (list_empty(&m->free_task_list))
		return NULL;
	task = list_first_entry(&m->free_task_list, struct ge2d_task, list);
	list_del_init(&task->list);
	m->free_task_num--;
	// A task starts from the register values read at init, not from zeros. A register the
	// operation does not set is thus written with its initial value instead of keeping what the
	// previous task left there.
	osal_memcpy(task->rb.words, m->init_img, GE2D_FRAME_BYTES);
	return task;
}

void ge2d_put_free_task(struct ge2d_task *task)
{
	// The task must already be off its list. This only resets its own links; the neighbours of a
	// task still linked would go on pointing at it.
	INIT_LIST_HEAD(&task->list);
	task->status = GE2D_TASK_FREE;
	task->rb.widx = 0;
	task->rb.list_mode = 0;
	osal_memset(task->rb.words, 0, sizeof(task->rb.words));
	list_add_tail(&task->list, &pjob_mng->free_task_list);
	pjob_mng->free_task_num++;
}

/* A job that can take tasks: created and still on the create list. */
struct ge2d_job *ge2d_created_job(u64 handle)
{
	struct ge2d_job *job = ge2d_job_by_handle(handle);

	// A submitted job keeps the status GE2D_JOB_CREATE until it is fetched from the ring, so the
	// status alone can't tell an open job from a queued one. in_ring does: a task added after the
	// frames were copied would not run.
	return job && job->status == GE2D_JOB_CREATE && !job->in_ring ? job
								      : NULL;
}

int ge2d_put_task_to_job(u64 handle, struct ge2d_task *task)
{
	// Takes the task over whatever the outcome: on failure it goes back to the free pool here, so
	// the caller must not touch or free it afterwards.
	struct ge2d_job *job;
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	job = ge2d_created_job(handle);
	// The 256th task is refused, since the count of frames is written to an 8-bit field and 256
	// would arrive there as 0.
	if (!job || job->task_num >= GE2D_MAX_TASKS_PER_JOB) {
		if (job)
			ge2d_err("job:%d already has %d tasks\n", job->id,
				 job->task_num);
		else
			ge2d_err("job handle:%d is not created\n", (int)handle);
		ge2d_put_free_task(task);
		osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
		return job ? GE2D_ERR_NOBUF : GE2D_ERR_INVALID;
	}
	task->status = GE2D_TASK_ATTACHED;
	// Added at the tail, because the frames are copied to the ring, and so run, in list order.
	list_add_tail(&task->list, &job->tasks);
	job->task_num++;
	ge2d_dbg("job->task_num:%d\n", job->task_num);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return 0;
}

static void ge2d_put_tasks_of_job(struct ge2d_job *job)
{
	struct ge2d_task *task;

	if (list_empty(&job->tasks) && job->task_num)
		ge2d_err("job task list is empty\n");
	while (!list_empty(&job->tasks)) {
		task = list_first_entry(&job->tasks, struct ge2d_task, list);
		list_del_init(&task->list);
		if (task->status != GE2D_TASK_ATTACHED)
			ge2d_err("get task from job,task status error\n");
		// A task with an unexpected status is logged but still given back, so that the pool does
		// not shrink.
		ge2d_put_free_task(task);
	}
}

/* ---------------- job lists ---------------- */

static void ge2d_reset_job(struct ge2d_job *job)
{
	// Leaves id, wait, seq and dropped alone. The id is the handle, the wait is set up once, and a
	// waiter compares seq and dropped after the job has been given back.
	INIT_LIST_HEAD(&job->list);
	INIT_LIST_HEAD(&job->tasks);
	job->status = GE2D_JOB_FREE;
	job->task_num = 0;
	job->frame_size = 0;
	job->cb = NULL;
	job->in_ring = 0;
}

static void ge2d_put_job_to_free_list(struct ge2d_job *job)
{
	ge2d_info("pjob->task_num:%d\n", job->task_num);
	// The tasks go first: ge2d_reset_job makes the task list empty and would lose any still on it.
	ge2d_put_tasks_of_job(job);
	ge2d_reset_job(job);
	list_add_tail(&job->list, &pjob_mng->free_list);
	pjob_mng->free_num++;
	put_free_job_count++;
	// Marks the end of this use of the job. It changes before the wake-up, so that a woken waiter
	// sees a new number even if the handle is begun again at once.
	job->seq++;
	/* Whoever still waits on it sees it finished with. */
	osal_wakeup(&job->wait);
}

/* Gives a job back on an error path, a cancel or after a time-out. */
static void ge2d_release_job(struct ge2d_job *job)
{
	// The callback is not run on this way back; the reset inside simply clears it.
	ge2d_put_job_to_free_list(job);
	job_err_count++;
}

static struct ge2d_job *ge2d_get_job_from_free_list(void)
{
	struct ge2d_job *job;

	if (list_empty(&pjob_mng->free_list)) {
		ge2d_err("None available free job \n");
		return NULL;
	}
	job = list_first_entry(&pjob_mng->free_list, struct ge2d_job, list);
	list_del_init(&job->list);
	pjob_mng->free_num--;
	get_free_job_count++;
	return job;
}

static void ge2d_put_job_to_create_list(struct ge2d_job *job)
{
	job->status = GE2D_JOB_CREATE;
	list_add_tail(&job->list, &pjob_mng->create_list);
	pjob_mng->create_num++;
	create_job_put++;
}

static struct ge2d_job *ge2d_get_job_from_create_list_by_handle(u64 handle)
{
	struct ge2d_job *job;

	ge2d_dbg("do get job handle [%d] from create list\n", (int)handle);
	if (handle >= pjob_mng->max_job) {
		ge2d_err("job handle [%d>%d] error\n", (int)handle,
			 pjob_mng->max_job);
		return NULL;
	}
	if (list_empty(&pjob_mng->create_list)) {
		ge2d_err("job create list is empty\n");
		return NULL;
	}
	job = &pjob_mng->jobs[handle];
	// Also refuses a second end of the same job, which is still GE2D_JOB_CREATE while it waits in
	// the ring.
	if (job->status != GE2D_JOB_CREATE || job->in_ring) {
		ge2d_err("job status not create, status:%d\n", job->status);
		return NULL;
	}
	ge2d_dbg("get create job ok and do list del, prv:%p, next:%p\n",
		 job->list.prev, job->list.next);
	// From here the job is on no list, so the caller has to put it into the ring or release it;
	// otherwise the handle is lost to the pool.
	list_del_init(&job->list);
	create_job_get++;
	pjob_mng->create_num--;
	return job;
}

static void ge2d_put_job_to_used_list(struct ge2d_job *job)
{
	job->status = GE2D_JOB_USED;
	ge2d_dbg("pjob_mng->used_num:%d, put job:%p, job id:%d\n",
		 pjob_mng->used_num, job, job->id);
	list_add_tail(&job->list, &pjob_mng->used_list);
	pjob_mng->used_num++;
	used_job_cnt++;
	ge2d_dbg("update pjob_mng->used_num:%d\n", pjob_mng->used_num);
}

// This and the next five functions read a counter without the lock, so the result is good for
// display but may be outdated before the caller acts on it.
u32 ge2d_query_free_job_num(void)
{
	return pjob_mng->free_num;
}

u32 ge2d_query_create_job_num(void)
{
	return pjob_mng->create_num;
}

u32 ge2d_query_busy_job_num(void)
{
	return pjob_mng->busy_num;
}

u32 ge2d_query_used_job_num(void)
{
	return pjob_mng->used_num;
}

u32 ge2d_query_free_task_num(void)
{
	return pjob_mng->free_task_num;
}

u32 ge2d_query_busy_task_num(void)
{
	return pjob_mng->busy_task_num;
}

/* ---------------- command ring ---------------- */

static void ge2d_log_ring(const char *what)
{
	struct ge2d_job_mng *m = pjob_mng;

	ge2d_info(
		"%s r_offset:%d, w_offset:%d, deadline offset:%d, buffer_size:%d, job_num:%d\n",
		what, m->r_offset, m->w_offset, m->deadline, m->ring_size,
		m->job_num);
}

// Edits the ring's copy of one frame, an array of (value, register) pairs; the task's own words
// stay as they were. Writes to registers 193 to 196 become no-ops, the last two pairs are blanked,
// and pair 19 is moved to the end.
static void adjust_cmd_queue_buf(u32 *frame)
{
	u32 k, v, r;

	for (k = 0; k < GE2D_FRAME_PAIRS; k++) {
		if (frame[2 * k + 1] >= 193 && frame[2 * k + 1] <= 196) {
			frame[2 * k] = 0;
			frame[2 * k + 1] = GE2D_REG_NOP;
		}
	}
	ge2d_dbg("offset:%d, tail_num:%d\n", 360, 4);
	// Must come before the swap below, which relies on pair 179 being a no-op; done later, it
	// would wipe out the write just moved there.
	for (k = 178; k < GE2D_FRAME_PAIRS; k++) {
		frame[2 * k] = 0;
		frame[2 * k + 1] = GE2D_REG_NOP;
	}
	// Swaps pairs 19 and 179. The write of pair 19 becomes the last of the frame and a no-op takes
	// its old place, while the frame keeps its length of 180 pairs.
	v = frame[2 * 179];
	r = frame[2 * 179 + 1];
	frame[2 * 179] = frame[2 * 19];
	frame[2 * 179 + 1] = frame[2 * 19 + 1];
	frame[2 * 19] = v;
	frame[2 * 19 + 1] = r;
}

// Writes the head and one frame per task at offset and returns the offset just behind them. It
// does not check for room; ge2d_put_busy_job_to_cmd_buffer does that first.
static int ge2d_put_busy_job_to_cmd_buffer_(u32 offset, struct ge2d_job *job)
{
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_cmd_head *head;
	struct list_head *pos;
	u8 *frame;

	if (!job || !job->task_num) {
		ge2d_err("buffer:%p, pjob:%p, task num:0x%x error\n", m->ring,
			 job, job ? job->task_num : 0);
		return -1;
	}
	// Only reported, not refused. Head (32) and frame (1440) are both multiples of 16, so offsets
	// built from them stay aligned.
	if (offset % 16)
		ge2d_err("pcmd_queue_buffer->phy_addr not align %dBYTE:%d\n",
			 16, offset % 16);
	head = (struct ge2d_cmd_head *)(m->ring + offset);
	// Address and offset both name the first frame, not the head: a job placed at 1472 has its
	// frames at 1504.
	head->phy_addr = (u64)m->ring_phys + offset + GE2D_CMD_HEAD_SIZE;
	head->offset = offset + GE2D_CMD_HEAD_SIZE;
	head->frame_num = job->task_num;
	// Counted in pairs (180), not in bytes.
	head->frame_size = GE2D_FRAME_PAIRS;
	head->job_id = job->id;
	head->magic = GE2D_CMD_MAGIC;
	head->rsv = 0;
	frame = m->ring + offset + GE2D_CMD_HEAD_SIZE;
	for (pos = job->tasks.next; pos != &job->tasks; pos = pos->next) {
		osal_memcpy(frame,
			    list_entry(pos, struct ge2d_task, list)->rb.words,
			    GE2D_FRAME_BYTES);
		adjust_cmd_queue_buf((u32 *)frame);
		frame += GE2D_FRAME_BYTES;
	}
	job->in_ring = 1;
	return (int)(frame - m->ring);
}

static int ge2d_put_busy_job_to_cmd_buffer(struct ge2d_job *job)
{
	struct ge2d_job_mng *m = pjob_mng;
	// One head plus the frames: 1472 bytes for one task, 4352 for three.
	u32 need = GE2D_CMD_HEAD_SIZE + GE2D_FRAME_BYTES * job->task_num;
	u32 off;

	ge2d_dbg("head size:%d, task_nu:%d, frame_size:%d\n",
		 GE2D_CMD_HEAD_SIZE, job->task_num, job->frame_size);
	ge2d_dbg(
		"put cmd queue r_offset:%d, w_offset:%d, deadline offset:%d, buffer_size:%d, put_cmdline_size:%d\n",
		m->r_offset, m->w_offset, m->deadline, m->ring_size, need);
	// The reader has used up the upper part and continues at 0. If both are 0 already, this
	// changes nothing.
	if (m->deadline == m->r_offset) {
		m->deadline = 0;
		m->r_offset = 0;
	}
	// A nonzero deadline means that the writer has wrapped: entries run from r_offset to deadline
	// and then from 0 to w_offset, and only the gap between w_offset and r_offset is free. The
	// comparison is strict, because equal offsets would read as an empty ring.
	if (m->deadline) {
		if (m->r_offset - m->w_offset > need) {
			off = m->w_offset;
			ge2d_dbg(
				"put job to cmd buffer between w_offset and r_offset\n");
		} else {
			ge2d_warn(
				"put job to cmd buffer fail, cmd buffer is full\n");
			return -1;
		}
	} else if (m->w_offset >= m->r_offset &&
		   m->ring_size - m->w_offset > need) {
		// The test above is strict as well. In a ring for four tasks (5888 bytes), one-task jobs
		// go to 0, 1472 and 2944; a fourth finds exactly 1472 bytes left and is not put there.
		off = m->w_offset;
		ge2d_dbg("put job to cmd buffer between w_offset and end\n");
	} else if (need < m->r_offset) {
		// The old write offset is where the valid entries end, so it is saved before the writer
		// goes to 0. With w_offset at 4416 and r_offset at 2944, a job of 1472 bytes lands at 0
		// and deadline becomes 4416.
		m->deadline = m->w_offset;
		m->w_offset = 0;
		off = 0;
		ge2d_info(
			"put job to cmd buffer between w_offset and r_offset\n");
	} else {
		/* Nothing changes: a wrapped writer at 0 with the reader at 0
		 * would read as an empty ring and run the queued job twice. */
		ge2d_info("put job to cmd buffer fail, cmd buffer is full\n");
		return -1;
	}
	if (ge2d_put_busy_job_to_cmd_buffer_(off, job) < 0)
		return -1;
	m->w_offset = off + need;
	m->job_num++;
	ge2d_info(
		"update put cmd queue r_offset:%d, w_offset:%d, deadline offset:%d, buffer_size:%d, "
		"put_cmdline_size:%d\n",
		m->r_offset, m->w_offset, m->deadline, m->ring_size, need);
	return 0;
}

static int ge2d_get_cmd_from_cmd_buffer(struct ge2d_cmd_head *out)
{
	// Picks the entry at the read offset but does not step past it. The space stays taken while
	// the engine reads it; ge2d_update_cmd_buffer_read_offset frees it after the interrupt.
	// Returns the number of queued jobs, at least 1, or -1.
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_cmd_head *head;
	struct ge2d_job *job;
	u32 pos;

	ge2d_log_ring("get cmd queue");
	if (m->job_num == 0) {
		ge2d_info("ge2d command buffer is empty\n");
		goto fail;
	}
	if (m->deadline) {
		if (m->r_offset < m->deadline) {
			pos = m->r_offset;
		} else {
			// The upper part is used up, so reading goes on at 0, where the wrapped writer has put
			// the later jobs.
			m->deadline = 0;
			m->r_offset = 0;
			if (m->w_offset == 0) {
				ge2d_info(
					"get ge2d cmd buffer fail is empty\n");
				goto fail;
			}
			pos = 0;
		}
	} else {
		if (m->w_offset <= m->r_offset) {
			ge2d_info("get ge2d cmd buffer fail is empty \n");
			goto fail;
		}
		pos = m->r_offset;
	}
	head = (struct ge2d_cmd_head *)(m->ring + pos);
	// Checked before job_id is used as an index into the job array.
	if (head->magic != GE2D_CMD_MAGIC || head->job_id >= m->max_job) {
		ge2d_err("ge2d cmd head magic error\n");
		goto fail;
	}
	*out = *head;
	job = &m->jobs[head->job_id];
	job->status = GE2D_JOB_RUNNING;
	m->proc_job = job;
	ge2d_dbg("proc job:%p, job_id:%d-%d\n", job, job->id, head->job_id);
	return (int)m->job_num;
fail:
	ge2d_log_ring("get update cmd queue");
	return -1;
}

static int ge2d_update_cmd_buffer_read_offset(void)
{
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_cmd_head *head;

	// Equal offsets mean an empty ring, so there is no entry to step over.
	if (m->r_offset == m->w_offset) {
		ge2d_warn("r_offset:%d, job num:%d\n", m->r_offset, m->job_num);
		return -1;
	}
	head = (struct ge2d_cmd_head *)(m->ring + m->r_offset);
	if (head->magic != GE2D_CMD_MAGIC) {
		ge2d_err("ge2d cmd head magic error, r_offset:%d, job num:%d\n",
			 m->r_offset, m->job_num);
		// Without a valid head the length of the entry is unknown and the next one can't be found,
		// so the whole ring is emptied.
		m->r_offset = 0;
		m->w_offset = 0;
		m->deadline = 0;
		m->job_num = 0;
		return -1;
	}
	// Steps over head and frames: a one-task job at 1472 moves the offset to 2944. Reaching the
	// deadline below sends it back to 0.
	m->r_offset += GE2D_CMD_HEAD_SIZE + GE2D_FRAME_BYTES * head->frame_num;
	m->job_num--;
	if (m->deadline && m->r_offset >= m->deadline) {
		m->deadline = 0;
		m->r_offset = 0;
	}
	ge2d_info("update r_offset:%d\n", m->r_offset);
	return 0;
}

static void ge2d_start_cmd_queue(const struct ge2d_cmd_head *head)
{
	struct ge2d_job_mng *m = pjob_mng;
	u32 *frame, f, k, v;

	ge2d_dbg("start ge2d dma frame size:%d, frame num:%d, phy addr:0x%x\n",
		 head->frame_size, head->frame_num, (u32)head->phy_addr);
	if (head->frame_num < 1) {
		ge2d_err("cmd_head:%p or  cmd_frame_num:0x%x error\n", head,
			 head->frame_num);
		return;
	}
	// The job's last frame: with three frames it starts 2880 bytes after the first. Only this one
	// gets bit 24 set in the value of pair 17, and only in the ring's copy.
	frame = (u32 *)(m->ring + head->offset +
			(head->frame_num - 1) * GE2D_FRAME_BYTES);
	frame[2 * 17] |= 1u << 24;
	if (!direct_write_reg) {
		// Bits 0 to 7 hold half the number of pairs and bits 8 to 15 the number of frames: one
		// frame gives 0x15A (90 and 1), three give 0x35A.
		v = ((head->frame_size / 2) & 0xFFu) |
		    ((head->frame_num & 0xFFu) << 8);
		ge2d_dbg("write reg:0x%x->0x%x\n", GE2D_CMD_LEN, v);
		ge2d_reg_write(GE2D_CMD_LEN, v);
		// Packs a 34-bit address whose low two bits are 0 into 32 bits: bits 2 to 31 move down to
		// 0 to 29, and bits 32 and 33 go on top. 0x80001020 becomes 0x20000408.
		v = ((u32)(head->phy_addr >> 2) & 0x3FFFFFFFu) |
		    ((u32)(head->phy_addr >> 32) & 3u) << 30;
		ge2d_dbg("write reg:0x%x->0x%x\n", GE2D_CMD_ADDR, v);
		ge2d_reg_write(GE2D_CMD_ADDR, v);
		ge2d_dbg("write reg:0x%x->0x%x\n", GE2D_CMD_CTRL,
			 GE2D_CMD_LOOP_START);
		// Written last, since it starts the loop: length and address must be in place by then.
		ge2d_reg_write(GE2D_CMD_CTRL, GE2D_CMD_LOOP_START);
		return;
	}
	ge2d_dbg("direct write reg\n");
	for (f = 0; f < head->frame_num; f++) {
		frame = (u32 *)(m->ring + head->offset + f * GE2D_FRAME_BYTES);
		for (k = 0; k < GE2D_FRAME_PAIRS; k++) {
			ge2d_dbg(
				"reg write reg:0x%08x-> valu:0x%08x; count:%d-%d\n",
				frame[2 * k + 1], frame[2 * k], f, k);
			// Pairs whose register number is above 255 are skipped.
			if (frame[2 * k + 1] <= 255)
				ge2d_reg_write(frame[2 * k + 1], frame[2 * k]);
		}
	}
	for (k = GE2D_REG_FIRST; k <= GE2D_REG_LAST; k++)
		ge2d_dbg("=== dump reg:0x%x--0x%x\n", k, ge2d_reg_read(k));
}

/* Fetches the next job of the ring and starts it; idle when there is none. */
static void ge2d_start_next_locked(void)
{
	struct ge2d_cmd_head head;

	if (ge2d_get_cmd_from_cmd_buffer(&head) > 0) {
		ge2d_power_bit(1);
		// The watchdog measures from here, so it times the job now running and not the wait of
		// those behind it.
		pjob_mng->submit_time = ge2d_now_us();
		pjob_mng->busy = 1;
		ge2d_start_cmd_queue(&head);
		return;
	}
	// Nothing is left to fetch: the power bit goes off and those in ge2d_wait_all_done are woken.
	pjob_mng->busy = 0;
	ge2d_power_bit(0);
	osal_wakeup(&pjob_mng->all_done);
}

/*
 * After a soft reset the engine raises no interrupt for what it was running,
 * so the ring is emptied and every job it named is given back: nothing can
 * later fetch or finish a job that is free again.
 */
static void ge2d_drop_ring_locked(void)
{
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_job *job;
	u32 i;

	ge2d_stop_cmd_queue();
	// Walks the job table instead of the ring, so it does not depend on readable heads. in_ring
	// covers both queued and running jobs; finished ones have it cleared and keep their place on
	// the used list.
	for (i = 0; i < m->max_job; i++) {
		job = &m->jobs[i];
		if (!job->in_ring)
			continue;
		ge2d_warn("drop job[%d] status:%d from the ring\n", job->id,
			  job->status);
		ge2d_release_job(job);
		// Tells a waiter that the job was given back without a regular finish. The lock is still
		// held, and the waiter takes it before reading this.
		job->dropped = 1;
	}
	m->r_offset = 0;
	m->w_offset = 0;
	m->deadline = 0;
	m->job_num = 0;
	m->proc_job = NULL;
	m->busy = 0;
	ge2d_power_bit(0);
	osal_wakeup(&m->all_done);
}

static void ge2d_reset_engine_locked(void)
{
	/* The reset writes register 129 back with what it reads: stop the loop
	 * first, or the write-back would start it again on the dropped job. */
	ge2d_stop_cmd_queue();
	// The reset comes before the ring is emptied, because until then the engine may still be
	// working on a job's frames there.
	ge2d_soft_rst();
	ge2d_drop_ring_locked();
}

void ge2d_reset_engine(void)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ge2d_reset_engine_locked();
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
}

/* ---------------- interrupt and release thread ---------------- */

int ge2d_irq_handle(int irq, void *dev_id)
{
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_job *job;
	unsigned long flags;

	(void)irq;
	(void)dev_id;
	ge2d_dbg("ge2d irq handle start proc_job:%p\n", m->proc_job);
	// Has to come before the next job is started below, or it would stop that job instead.
	if (!direct_write_reg)
		ge2d_reg_write(GE2D_CMD_CTRL, 0);
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	job = m->proc_job;
	// A reset clears proc_job, so an interrupt that arrives after it finds none. busy is 0 then as
	// well, and the ring is left alone.
	if (!job) {
		ge2d_err("job is NULL\n");
	} else if (job->status == GE2D_JOB_RUNNING) {
		job->status = GE2D_JOB_FREE;
		// The job is out of the ring for good. Were this left set, a later reset would release a
		// job that is also on the used list.
		job->in_ring = 0;
		ge2d_dbg("ge2d wakeup end job[%d] handle:%p, wait\n", job->id,
			 job);
		ge2d_put_job_to_used_list(job);
		// Waiters are woken here, before the release thread runs the callback, so a blocking end
		// may return before its callback was called.
		osal_wakeup(&job->wait);
	}
	m->proc_job = NULL;
	if (m->busy) {
		// The finished entry must be stepped over first; otherwise the fetch would find the same
		// job again and run it twice.
		ge2d_update_cmd_buffer_read_offset();
		ge2d_start_next_locked();
	}
	// Set before the wake-up, as the thread's wait condition looks at it.
	m->irq_flag = 1;
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	osal_wakeup(&m->irq_wait);
	return OSAL_IRQ_HANDLED;
}

static int ge2d_wait_irq_func(const void *param)
{
	const struct ge2d_job_mng *m = param;

	// The stop request is part of the condition, so that a thread with nothing to release can
	// still be ended.
	return m->irq_flag || osal_kthread_should_stop();
}

int ge2d_irq_thread(void *data)
{
	struct ge2d_job_mng *m = data;

	while (!osal_kthread_should_stop()) {
		/* An interrupted wait is no reason to stop giving jobs back. */
		if (osal_wait_event_interruptible(&m->irq_wait,
						  ge2d_wait_irq_func, m))
			continue;
		if (osal_kthread_should_stop())
			break;
		ge2d_used_job_release();
	}
	return 0;
}

int ge2d_used_job_release(void)
{
	// Gives back finished jobs in the order they finished, with their tasks. It calls the
	// callbacks in the caller's context, normally the release thread.
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_job *job;
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	/* Cleared before the list is read: an interrupt after this point sets
	 * it again and brings the thread back. */
	m->irq_flag = 0;
	while (!list_empty(&m->used_list)) {
		ge2d_dbg("pjob_mng->used_num:%d\n", m->used_num);
		job = list_first_entry(&m->used_list, struct ge2d_job, list);
		list_del_init(&job->list);
		if (job->status != GE2D_JOB_USED) {
			osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
			ge2d_err("release used job fail\n");
			ge2d_err(
				"update pjob_mng->used_num:%d, job:%p, id:%d, used_list:%p, status:%d\n",
				m->used_num, job, job->id, &m->used_list,
				job->status);
			return -1;
		}
		m->used_num--;
		// The callback runs without the lock, so it may itself begin or end jobs. Meanwhile this
		// job is off the list and still GE2D_JOB_USED, so end and cancel refuse it. The loop then
		// takes the list's head anew, since an interrupt may have added jobs.
		if (job->cb) {
			osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
			job->cb(job->cb_data);
			osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
		}
		// Only after the callback, because this clears cb and makes the handle free for others.
		ge2d_put_job_to_free_list(job);
		job->dropped = 0;
		job_end_count++;
	}
	ge2d_info("pjob_mng->used_num:%d\n", m->used_num);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return 0;
}

/* ---------------- job operations ---------------- */

int ge2d_get_max_job_num(void)
{
	return max_ge2d_job;
}

int ge2d_get_max_task_num(void)
{
	return max_ge2d_task;
}

int ge2d_begin_job(u64 *handle)
{
	struct ge2d_job *job;
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	// During tear-down a begin fails just as if no job were free.
	job = ge2d_stopping ? NULL : ge2d_get_job_from_free_list();
	if (!job) {
		osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
		ge2d_err("get free job fail\n");
		*handle = ~0ull;
		// The all-ones handle set above lies beyond max_job, so later calls refuse it.
		return GE2D_ERR_NOBUF;
	}
	ge2d_put_job_to_create_list(job);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	*handle = (u64)(s64)(s32)job->id;
	begin_job_count++;
	return 0;
}

/* Common part of both ends: the job off the create list and into the ring,
 * started when the engine is idle. Called and left with the lock held. */
static int ge2d_submit_locked(u64 handle, ge2d_job_cb cb, void *data, int block,
			      int bad_handle_err)
{
	struct ge2d_job_mng *m = pjob_mng;
	struct ge2d_job *job;
	u64 now;
	u32 busy;

	job = ge2d_get_job_from_create_list_by_handle(handle);
	if (!job) {
		ge2d_err("get create job fail\n");
		return bad_handle_err;
	}
	if (job->status != GE2D_JOB_CREATE) {
		ge2d_err("end job status[%d] error\n", job->status);
		return GE2D_ERR_STATE;
	}
	// The job has already left the create list, so an empty one is released here and its handle is
	// no longer valid for the caller.
	if (job->task_num < 1) {
		ge2d_err("end job task num[%d] error\n", job->task_num);
		ge2d_release_job(job);
		return GE2D_ERR_STATE;
	}
	// The bytes are copied, so the caller's buffer may go away after the call, but it must hold at
	// least GE2D_CB_DATA_SIZE bytes.
	if (data)
		osal_memcpy(job->cb_data, data, GE2D_CB_DATA_SIZE);
	job->cb = cb;
	job->frame_size = GE2D_FRAME_PAIRS;
	busy = m->busy;
	ge2d_dbg("ge2d put create job to busy list\n");
	ge2d_dbg("ge2d put busy job to cmd buffer\n");
	// Only the call that does not wait looks for a stuck engine here; a blocking caller finds out
	// through the time-out of its own wait.
	if (!block && busy) {
		now = ge2d_now_us();
		if (now - m->submit_time > GE2D_WATCHDOG_US) {
			/*
			 * Reset before this job goes in, so that it is not
			 * dropped.
			 */
			ge2d_info("timeout:%d\n", (int)(now - m->submit_time));
			ge2d_reset_engine_locked();
			busy = 0;
		}
	}
	// On a full ring the job is given back rather than left open, so the caller has to begin a new
	// one and build its tasks again.
	if (ge2d_put_busy_job_to_cmd_buffer(job) < 0) {
		ge2d_release_job(job);
		if (block)
			ge2d_err("ge2d command buffer is full\n");
		else
			ge2d_warn("ge2d command buffer is full\n");
		return GE2D_ERR_BUSY;
	}
	now = ge2d_now_us();
	ge2d_dbg("ge2d status is:%d, current_time:%llu, submit_time:%llu\n",
		 busy, (unsigned long long)now,
		 (unsigned long long)m->submit_time);
	// The engine is at work: the interrupt handler will start this job when its turn comes.
	if (busy)
		return 0;
	ge2d_power_bit(1);
	if (!block)
		ge2d_stop_cmd_queue();
	ge2d_dbg("ge2d status is idle\n");
	ge2d_start_next_locked();
	// Nothing could be fetched although a job was just queued. Dropping the ring also releases
	// that job, as it is marked in_ring.
	if (!m->busy) {
		ge2d_err("ge2d get command fail\n");
		ge2d_drop_ring_locked();
		return GE2D_ERR_BUSY;
	}
	ge2d_dbg("ge2d get cmd from cmd buffer ok\n");
	return 0;
}

// Queues the job and returns without waiting. The callback tells of the finish later, but does not
// come if this call fails or if a reset drops the job before it finishes.
int ge2d_end_job(u64 handle, ge2d_job_cb cb, void *data)
{
	unsigned long flags;
	int ret;

	ge2d_dbg("kmx ge2d end job \n");
	if (handle > pjob_mng->max_job) {
		ge2d_err("job:(%d) > max job number:(%d)\n", (int)handle,
			 pjob_mng->max_job);
		return GE2D_ERR_RANGE;
	}
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ret = ge2d_submit_locked(handle, cb, data, 0, GE2D_ERR_INVALID);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return ret;
}

/* A waiter's view of its job: done once finished (used) or given back, even
 * when the handle has been begun again since. */
struct ge2d_job_wait {
	const struct ge2d_job *job;
	// The job's seq at the time of submission. If it was 5 and the job now has 6, this use is
	// over, whatever the status says about the next one.
	u32 seq;
};

static int ge2d_wait_condition_func(const void *param)
{
	const struct ge2d_job_wait *w = param;
	const struct ge2d_job *job = w ? w->job : NULL;

	if (!job) {
		ge2d_err("private_data is NULL\n");
		return 1;
	}
	ge2d_dbg("===== pjob:%p, id:%d, status:%d\n", job, job->id,
		 job->status);
	// Called by the wait without the lock, so it only reads. A tear-down ends the wait as well,
	// and ge2d_wait_job sorts out afterwards which reason it was.
	return job->seq != w->seq || job->status == GE2D_JOB_FREE ||
	       job->status == GE2D_JOB_USED || READ_ONCE(ge2d_stopping);
}

/* Waiters are counted so that the tear-down frees nothing they still use. */
static int ge2d_waiter_enter(void)
{
	unsigned long flags;
	int ok;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	// Checked and counted under one lock: once ge2d_stopping is set nobody new gets in, so the
	// count can only fall.
	ok = !ge2d_stopping;
	if (ok)
		ge2d_waiters++;
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return ok;
}

static void ge2d_waiter_leave(void)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ge2d_waiters--;
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
}

void ge2d_stop_callers(void)
{
	struct ge2d_job_mng *m = pjob_mng;
	unsigned long flags;
	u32 i, left;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	// Set under the lock, so a caller is either counted already or will be turned away.
	WRITE_ONCE(ge2d_stopping, 1);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	for (;;) {
		// Wakes everyone again on every round until the last counted waiter has left. The pause
		// below sleeps, so this must not be called with the lock held or from an interrupt.
		for (i = 0; i < m->max_job; i++)
			osal_wakeup(&m->jobs[i].wait);
		osal_wakeup(&m->all_done);
		osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
		left = ge2d_waiters;
		osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
		if (!left)
			break;
		osal_msleep(1);
	}
}

/* Waits for a queued or running job; a time-out resets the engine. */
static int ge2d_wait_job(struct ge2d_job *job, u32 seq)
{
	// Example with seq 7: a job dropped by a reset has seq 8 and dropped set, which gives
	// GE2D_ERR_BUSY. One that finished has seq 7 and status used, or seq 8 without dropped, which
	// gives 0.
	struct ge2d_job_wait w = { job, seq };
	unsigned long flags;
	int ret;

	if (!ge2d_waiter_enter())
		return GE2D_ERR_BUSY;
	ret = osal_wait_event_timeout_interruptible(
		&job->wait, ge2d_wait_condition_func, &w, GE2D_WAIT_MS);
	// A signal ends only the wait. The job stays queued or running and can be waited for again
	// with ge2d_wait_for_done.
	if (ret == KMX_ERESTARTSYS) {
		ge2d_waiter_leave();
		return ret;
	}
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	// Counted down directly, since ge2d_waiter_leave would take the lock a second time. The job is
	// not used after the unlock, so the tear-down may then free it.
	ge2d_waiters--;
	if (ge2d_stopping) {
		ge2d_err("ge2d is going away, job[%d] not waited for\n",
			 job->id);
		ret = GE2D_ERR_BUSY;
	} else if (ret <= 0) {
		ge2d_err("end job wait timeout, job[%d] handle:%p, status:%d\n",
			 job->id, job, job->status);
		// Asked again under the lock: the job may have finished just after the time-out, and a
		// reset would then hit another job. The caller gets GE2D_ERR_BUSY either way.
		if (!ge2d_wait_condition_func(&w))
			ge2d_reset_engine_locked();
		ret = GE2D_ERR_BUSY;
	} else {
		/*
		 * Given back by a reset for another job's sake: it did not run.
		 */
		ret = job->seq == seq + 1 && job->dropped ? GE2D_ERR_BUSY : 0;
	}
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return ret;
}

int ge2d_end_job_block(u64 handle, ge2d_job_cb cb, void *data)
{
	unsigned long flags;
	u32 seq;
	int ret;

	ge2d_dbg("kmx ge2d end job \n");
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ret = ge2d_submit_locked(handle, cb, data, 1, GE2D_ERR_RANGE);
	// Read under the same lock as the submission. Taken later, the job could already have finished
	// and been given back, and the waiter would compare with the number of the next use.
	seq = ret ? 0 : pjob_mng->jobs[handle].seq;
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	if (ret)
		return ret;
	return ge2d_wait_job(&pjob_mng->jobs[handle], seq);
}

int ge2d_cancel_job(u64 handle)
{
	struct ge2d_job *job;
	unsigned long flags;
	int ret = GE2D_ERR_STATE;

	if (handle >= pjob_mng->max_job) {
		ge2d_err("job handle [%d>%d] error\n", (int)handle,
			 pjob_mng->max_job);
		return GE2D_ERR_INVALID;
	}
	job = &pjob_mng->jobs[handle];
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ge2d_dbg("cancel job status:%d\n", job->status);
	// Only a job not yet ended can be withdrawn here; one in the ring may already be in the
	// engine's hands. The list and counter steps mirror those of ending a job, so create_num stays
	// right.
	if (job->status == GE2D_JOB_CREATE && !job->in_ring) {
		list_del_init(&job->list);
		pjob_mng->create_num--;
		create_job_get++;
		ge2d_release_job(job);
		ret = 0;
	} else if (job->status == GE2D_JOB_BUSY) {
		list_del_init(&job->list);
		pjob_mng->busy_num--;
		ge2d_release_job(job);
		ret = 0;
	} else {
		ge2d_err("ge2d state:%d\n", job->status);
	}
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return ret;
}

int ge2d_wait_for_done(u64 handle)
{
	struct ge2d_job *job;
	unsigned long flags;
	u32 status, queued, seq;

	if (handle >= pjob_mng->max_job) {
		ge2d_err("job handle:%d error\n", (int)handle);
		return GE2D_ERR_INVALID;
	}
	job = &pjob_mng->jobs[handle];
	// Status, in_ring and seq are taken together, so that they describe the same moment and the
	// same use of the job.
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	status = job->status;
	queued = job->in_ring;
	seq = job->seq;
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	if (status == GE2D_JOB_USED)
		return 0;
	/* Ended (queued or running): done means the engine finished it. */
	if (status == GE2D_JOB_RUNNING || status == GE2D_JOB_BUSY ||
	    (status == GE2D_JOB_CREATE && queued))
		return ge2d_wait_job(job, seq);
	// Jobs that were begun but not ended come here, and so do free ones, including a finished job
	// that was already given back.
	ge2d_err("job handle:%d not end job,  status:%d\n", (int)handle,
		 status);
	return GE2D_ERR_INVALID;
}

static int ge2d_all_done_func(const void *param)
{
	const struct ge2d_job_mng *m = param;

	// Looks at the engine and the ring only: jobs begun but not yet ended do not hold up the wait.
	return (!m->busy && m->job_num == 0) || READ_ONCE(ge2d_stopping);
}

int ge2d_wait_all_done(void)
{
	int ret;

	if (!ge2d_waiter_enter())
		return GE2D_ERR_BUSY;
	// This wait has no time-limit of its own, unlike the one for a single job.
	ret = osal_wait_event_interruptible(&pjob_mng->all_done,
					    ge2d_all_done_func, pjob_mng);
	ge2d_waiter_leave();
	return ret;
}

/* ---------------- set-up and tear-down ---------------- */

static void ge2d_backup_initial_regs(void)
{
	// Builds the start image for tasks. Pair k belongs to register GE2D_REG_FIRST + k, and the
	// ring code relies on such fixed places when it addresses pairs 17 and 19.
	u32 *img = pjob_mng->init_img;
	u32 k;

	osal_memset(img, 0, GE2D_FRAME_BYTES);
	for (k = 0; k < GE2D_REG_SLOTS; k++) {
		img[2 * k] = ge2d_reg_read(GE2D_REG_FIRST + k);
		img[2 * k + 1] = GE2D_REG_FIRST + k;
	}
	// These two registers are left out of the image, so a task does not write their old values
	// back.
	for (k = 68; k <= 69; k++) {
		img[2 * k] = 0;
		img[2 * k + 1] = GE2D_REG_NOP;
	}
	ge2d_dbg(
		"=========cmd buffer head size:%d, reg count:%d, cmd size:%d============\n",
		GE2D_CMD_HEAD_SIZE, GE2D_FRAME_PAIRS, GE2D_FRAME_PAIRS * 2);
	for (k = 0; k < GE2D_FRAME_PAIRS; k++)
		ge2d_dbg("index:%d, reg:0x%x valu:0x%x \n", 2 * k,
			 img[2 * k + 1], img[2 * k]);
}

static void ge2d_free_mem(struct kmx_mem_export_funcs *mem, u32 phys,
			  void *virt)
{
	if (mem && virt)
		mem->free(phys, virt);
}

void ge2d_exit_job_buffer(void)
{
	// Also undoes a set-up that stopped halfway: the manager was zeroed at the start, so a part
	// not yet made is still NULL and is skipped. The waits inside the jobs are destroyed before
	// the job array is freed.
	struct ge2d_job_mng *m = pjob_mng;
	struct kmx_mem_export_funcs *mem =
		zubi_module_get_func_byid(KMX_ID_MEM);
	u32 i;

	if (!m)
		return;
	if (m->tasks)
		osal_vfree(m->tasks);
	if (m->jobs) {
		for (i = 0; i < m->max_job; i++)
			if (m->jobs[i].wait.wait)
				osal_wait_destroy(&m->jobs[i].wait);
		osal_vfree(m->jobs);
	}
	ge2d_free_mem(mem, m->ring_phys, m->ring);
	ge2d_free_mem(mem, m->init_img_phys, m->init_img);
	if (m->irq_wait.wait)
		osal_wait_destroy(&m->irq_wait);
	if (m->all_done.wait)
		osal_wait_destroy(&m->all_done);
	osal_kfree(m);
	// Lets a second call return at once instead of freeing everything twice.
	pjob_mng = NULL;
}

// Frees what has been set up so far and returns -1, so the caller can return its result directly.
static int ge2d_alloc_fail(u32 size)
{
	ge2d_err("ge2d request memory %d fail\n", size);
	ge2d_exit_job_buffer();
	return -1;
}

int ge2d_init_job_buffer(u32 job_cnt, u32 task_cnt)
{
	struct kmx_mem_export_funcs *mem;
	struct ge2d_job_mng *m;
	void *virt;
	u32 i;

	if (task_cnt > GE2D_MAX_TASK_LIMIT || job_cnt > GE2D_MAX_JOB_LIMIT ||
	    !task_cnt || !job_cnt) {
		ge2d_err("max job:%d, max task:%d\n", GE2D_MAX_JOB_LIMIT,
			 GE2D_MAX_TASK_LIMIT);
		return -1;
	}
	ge2d_info(
		"max job:%d, max task:%d, task cmd size:%d, cmd loop buffer size:%d\n",
		job_cnt, task_cnt, GE2D_FRAME_BYTES, GE2D_RING_SLOT * task_cnt);
	// Cleared so that the buffers can be set up again after an earlier ge2d_stop_callers.
	ge2d_stopping = 0;
	ge2d_waiters = 0;
	ge2d_dbg("malloc ge2d module manager struct\n");
	m = osal_kmalloc(sizeof(*m), 0);
	if (!m) {
		ge2d_err("ge2d request memory %d fail\n", (int)sizeof(*m));
		return -1;
	}
	osal_memset(m, 0, sizeof(*m));
	// Published while still incomplete, because ge2d_alloc_fail cleans up through this pointer.
	pjob_mng = m;
	ge2d_sys = zubi_module_get_func_byid(KMX_ID_SYS);
	m->max_job = job_cnt;
	m->max_task = task_cnt;
	if (osal_wait_init(&m->all_done))
		return ge2d_alloc_fail(sizeof(osal_wait_t));

	ge2d_dbg("malloc ge2d cmd buffer\n");
	mem = zubi_module_get_func_byid(KMX_ID_MEM);
	if (!mem) {
		ge2d_err("the PMZ module has not been initialized !\n");
		return ge2d_alloc_fail(GE2D_FRAME_BYTES);
	}
	if (mem->alloc(0, "ge2d_cmd_buffer", &m->init_img_phys, &virt,
		       GE2D_FRAME_BYTES) < 0 ||
	    !virt)
		return ge2d_alloc_fail(GE2D_FRAME_BYTES);
	m->init_img = virt;
	// One slot per task, so 800 tasks need 800 * 1472 = 1177600 bytes. Jobs with several tasks use
	// less than that per task.
	m->ring_size = GE2D_RING_SLOT * task_cnt;
	if (mem->alloc(0, "ge2d_cmd_buffer", &m->ring_phys, &virt,
		       m->ring_size) < 0 ||
	    !virt)
		return ge2d_alloc_fail(m->ring_size);
	m->ring = virt;
	ge2d_dbg("=ge2d queue buffer phy addr:0x%x, vaddr:%p\n", m->ring_phys,
		 m->ring);

	ge2d_dbg("init ge2d job list\n");
	INIT_LIST_HEAD(&m->free_list);
	INIT_LIST_HEAD(&m->create_list);
	INIT_LIST_HEAD(&m->busy_list);
	INIT_LIST_HEAD(&m->used_list);
	INIT_LIST_HEAD(&m->free_task_list);
	INIT_LIST_HEAD(&m->busy_task_list);
	ge2d_dbg("malloc ge2d job buffer\n");
	m->jobs = osal_vmalloc(sizeof(*m->jobs) * job_cnt);
	if (!m->jobs)
		return ge2d_alloc_fail(sizeof(*m->jobs) * job_cnt);
	osal_memset(m->jobs, 0, sizeof(*m->jobs) * job_cnt);
	for (i = 0; i < job_cnt; i++) {
		// Before the job is linked, since the reset also clears its list links. seq starts at 0
		// from the memset above.
		ge2d_reset_job(&m->jobs[i]);
		m->jobs[i].id = i;
		if (osal_wait_init(&m->jobs[i].wait))
			return ge2d_alloc_fail(sizeof(osal_wait_t));
		list_add_tail(&m->jobs[i].list, &m->free_list);
		m->free_num++;
	}
	ge2d_dbg("malloc ge2d task buffer\n");
	m->tasks = osal_vmalloc(sizeof(*m->tasks) * task_cnt);
	if (!m->tasks)
		return ge2d_alloc_fail(sizeof(*m->tasks) * task_cnt);
	osal_memset(m->tasks, 0, sizeof(*m->tasks) * task_cnt);
	for (i = 0; i < task_cnt; i++) {
		m->tasks[i].id = i;
		list_add_tail(&m->tasks[i].list, &m->free_task_list);
		m->free_task_num++;
	}
	if (osal_wait_init(&m->irq_wait))
		return ge2d_alloc_fail(sizeof(osal_wait_t));
	ge2d_dbg("ge2d cmd job task buffer init end\n");
	// Last, and with the registers readable: the values they hold at this moment become the
	// starting point of the tasks, and later changes to them do not reach the image.
	ge2d_backup_initial_regs();
	return 0;
}
