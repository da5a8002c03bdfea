/*
 * Jobs, tasks and the command ring. A job collects tasks (one register frame
 * each); ending it copies its frames behind a 32-byte head into the ring,
 * which the engine's command-loop DMA runs job after job, raising one
 * interrupt per job. A kernel thread gives finished jobs back.
 */
#ifndef GE2D_JOB_H
#define GE2D_JOB_H

#include "ge2d_reg.h"

#define GE2D_JOB_FREE 0
#define GE2D_JOB_CREATE 1
#define GE2D_JOB_BUSY 2
#define GE2D_JOB_RUNNING 3
#define GE2D_JOB_USED 4

#define GE2D_TASK_FREE 0
#define GE2D_TASK_ATTACHED 1

#define GE2D_CMD_MAGIC 0x8788
#define GE2D_CB_DATA_SIZE 120
#define GE2D_WAIT_MS 1000
#define GE2D_WATCHDOG_US 30000

typedef void (*ge2d_job_cb)(void *data);

struct ge2d_cmd_head {
	u64 phy_addr;
	u32 offset;
	u32 frame_num;
	u32 frame_size;
	u32 job_id;
	u32 magic;
	u32 rsv;
};
KMX_STATIC_ASSERT(sizeof(struct ge2d_cmd_head) == GE2D_CMD_HEAD_SIZE,
		  "command head is 32 bytes");

struct ge2d_task {
	struct list_head list;
	u32 id;
	u32 status;
	struct ge2d_regbuf rb;
};

struct ge2d_job {
	struct list_head list;
	u32 id;
	u32 status;
	osal_wait_t wait;
	u32 task_num;
	struct list_head tasks;
	u32 frame_size;
	u8 cb_data[GE2D_CB_DATA_SIZE];
	ge2d_job_cb cb;
	u32 in_ring; /* a head in the ring names this job */
	u32 seq; /* times given back: tells a waiter its job is over */
	u32 dropped; /* last given back by an engine reset, not finished */
};

struct ge2d_job_mng {
	u32 busy;
	u32 *init_img;
	u32 init_img_phys;
	u8 *ring;
	u32 ring_phys;
	u32 ring_size;
	u32 r_offset, w_offset, deadline, job_num;
	u32 free_num, create_num, busy_num, used_num;
	u32 max_job, max_task;
	struct ge2d_job *jobs;
	struct list_head free_list, create_list, busy_list, used_list;
	osal_wait_t all_done;
	struct ge2d_job *proc_job;
	u32 free_task_num, busy_task_num;
	struct ge2d_task *tasks;
	struct list_head free_task_list, busy_task_list;
	u32 irq;
	void *dev;
	void *clk;
	osal_wait_t irq_wait;
	u32 irq_flag;
	osal_task_t *thread;
	u64 submit_time;
};

extern struct ge2d_job_mng *pjob_mng;
extern osal_spinlock_t g_ge2d_lock;
extern void __iomem *ge2d_power;

int ge2d_init_job_buffer(u32 job_cnt, u32 task_cnt);
void ge2d_exit_job_buffer(void);

int ge2d_begin_job(u64 *handle);
int ge2d_end_job(u64 handle, ge2d_job_cb cb, void *data);
int ge2d_end_job_block(u64 handle, ge2d_job_cb cb, void *data);
int ge2d_cancel_job(u64 handle);
int ge2d_wait_for_done(u64 handle);
int ge2d_wait_all_done(void);
int ge2d_get_max_job_num(void);
int ge2d_get_max_task_num(void);

int ge2d_irq_handle(int irq, void *dev_id);
int ge2d_irq_thread(void *data);
int ge2d_used_job_release(void);

/* Task pool, for the operations; the caller holds g_ge2d_lock. */
struct ge2d_task *ge2d_get_free_task(void);
void ge2d_put_free_task(struct ge2d_task *task);
int ge2d_put_task_to_job(u64 handle, struct ge2d_task *task);
struct ge2d_job *ge2d_created_job(u64 handle);

u32 ge2d_query_free_job_num(void);
u32 ge2d_query_create_job_num(void);
u32 ge2d_query_busy_job_num(void);
u32 ge2d_query_used_job_num(void);
u32 ge2d_query_free_task_num(void);
u32 ge2d_query_busy_task_num(void);

void ge2d_stop_cmd_queue(void);
/* Tear-down: later calls are refused, blocked waiters are woken, and this
 * returns once none is left inside a wait. */
void ge2d_stop_callers(void);
void ge2d_reset_engine(void);
void ge2d_power_bit(int on);

#endif
