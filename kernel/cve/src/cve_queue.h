/*
 * Engine context, the two hardware command queues used in alternation, task
 * and command descriptors, staging slots, submission and the query of a
 * command's completion.
 */
#ifndef CVE_QUEUE_H
#define CVE_QUEUE_H

#include "cve_common.h"

#define cve_node_num ((u16)512)
#define CVE_CMD_SLOT_SIZE 512u
#define CVE_TASK_MAX_CMDS 64u
/* The engine takes a task's line count in a 12-bit field. */
#define CVE_TASK_MAX_LINES 0xFFFu
#define CVE_HANDLE_LIMIT 0x10000000u
#define CVE_QUERY_WAIT_MS 1000u

#define CVE_WAIT_STATUS_CQ0 0
#define CVE_WAIT_STATUS_CQ1 1
#define CVE_QUEUE_IDLE 2

/* Input kinds: tables loaded into the engine before the task. */
#define CVE_IN_MAP 0x1u
#define CVE_IN_EQUALIZE 0x2u
#define CVE_IN_TOF 0x4u
/* Output kinds: results read back after the task. */
#define CVE_OUT_HIST 0x1u
#define CVE_OUT_NCC 0x2u
#define CVE_OUT_CCL 0x4u
#define CVE_OUT_MATCH_BG 0x8u
#define CVE_OUT_UPDATE_BG 0x10u
#define CVE_OUT_LK 0x20u
#define CVE_OUT_CORNER 0x40u
#define CVE_OUT_CANNY 0x80u
#define CVE_OUT_TOF 0x100u
#define CVE_OUT_SUB 0x200u
#define CVE_OUT_ADD 0x400u

/*
 * One line of the region table of CCL (its count follows), and of LK's point
 * lists.
 */
#define CVE_CCL_BLOB_BYTES 6144u
#define CVE_LK_PTS_BYTES 4000u

/* Statistics slots, in the order of the proc file's rows. */
enum cve_stat_id {
	CVE_STAT_DMA,
	CVE_STAT_LUMA_STAT,
	CVE_STAT_FILTER,
	CVE_STAT_CSC,
	CVE_STAT_FLT_CSC,
	CVE_STAT_SOBEL,
	CVE_STAT_MAG_ANG,
	CVE_STAT_DILATE,
	CVE_STAT_ERODE,
	CVE_STAT_THRESH,
	CVE_STAT_INTEG,
	CVE_STAT_HIST,
	CVE_STAT_THRESH_S16,
	CVE_STAT_THRESH_U16,
	CVE_STAT_AND,
	CVE_STAT_SUB,
	CVE_STAT_OR,
	CVE_STAT_ADD,
	CVE_STAT_XOR,
	CVE_STAT_16TO8,
	CVE_STAT_ORD_STAT,
	CVE_STAT_MAP,
	CVE_STAT_EQUAL_HIST,
	CVE_STAT_NCC,
	CVE_STAT_SAD,
	CVE_STAT_CCL,
	CVE_STAT_GMM,
	CVE_STAT_CANNY,
	CVE_STAT_LBP,
	CVE_STAT_NORM_GRAD,
	CVE_STAT_BUILD_LK,
	CVE_STAT_LK,
	CVE_STAT_ST_CORNER,
	CVE_STAT_GRAD_FG,
	CVE_STAT_MATCH_BG,
	CVE_STAT_UPDATE_BG,
	CVE_STAT_TOF,
	CVE_STAT_NUM
};

struct cve_task_desc;

/* The first ten words are the operation template filled by the entry. */
struct cve_cmd_desc {
	u32 op;
	u32 sub_op;
	u32 in_kind;
	u32 out_kind;
	u32 in_size;
	u32 out_size;
	u64 in_phys;
	u64 out_phys;
	s32 handle;
	void *virt_addr;
	u32 phys_addr;
	u32 line_num;
	u32 instant;
	struct list_head node;
	struct cve_task_desc *task;
};

struct cve_op_template {
	u32 op;
	u32 sub_op;
	u32 in_kind;
	u32 out_kind;
	u32 in_size;
	u32 out_size;
	u64 in_phys;
	u64 out_phys;
};

struct cve_task_desc {
	u32 id;
	u8 started;
	void *virt_addr;
	u32 phys_addr;
	u32 cmd_num;
	u32 line_num;
	u32 in_flag;
	u32 out_flag;
	u32 done;
	u32 in_mask;
	u32 out_mask;
	struct list_head cmds;
};

struct cve_cmd_queue {
	u32 phys_base;
	u8 *virt_base;
	u32 phys_offset;
	u32 virt_offset;
	u32 area_size;
	u32 cmd_desc_num;
	u32 task_desc_num;
	u32 cur_cmd_id;
	u32 end_cmd_id;
	u32 last_instant;
	struct cve_task_desc *tasks;
	u32 fill_task;
	u32 done_task;
	struct cve_cmd_desc *cmd_descs;
	u32 next_cmd_desc;
};

struct cve_context {
	u32 queue_wait;
	u32 queue_busy;
	/* task counters */
	u32 Hnd;
	u32 TaskFsh;
	u32 LastId;
	u32 TaskId;
	u32 HndWrap;
	u32 FshWrap;
	/* statistics */
	u8 LastInst;
	u32 CntPerSec;
	u32 MaxCntPerSec;
	u32 TotalIntCntLastSec;
	u32 TotalIntCnt;
	u32 QTCnt;
	u32 STCnt;
	u32 CostTm;
	u32 MCostTm;
	u32 CostTmPerSec;
	u32 MCostTmPerSec;
	u32 TotalIntCostTm;
	u32 RunTm;
	u32 run_cnt_raw;
	u32 op_time[CVE_STAT_NUM];
	u32 op_cycles_raw;
	u32 op_invoke[CVE_STAT_NUM];
	u32 op_time_on;
	u32 run_time_on;

	osal_semaphore_t cve_sema;
	osal_wait_t wait;
	struct cve_task_desc *out_task;
	struct cve_cmd_queue queues[2];

	/* staging area "CVE_CMD" */
	u32 cmd_phys;
	u8 *cmd_virt;
	u32 cmd_size;
	u32 cmd_slot_size;
	u32 cmd_next_slot;
	u32 cmd_slot_num;
	osal_semaphore_t cmd_buf_sema;
};

extern struct cve_context cve_context;
extern u64 tasklet_start_time;
extern u64 tasklet_end_time;

/* Parts of one luma-statistics command, filled and consumed under cve_sema. */
extern u8 *multi_cmd_buf[CVE_TASK_MAX_CMDS];
extern u32 multi_cmd_line_num[CVE_TASK_MAX_CMDS];

int cve_init(void);
void cve_deinit(void);
u8 *cmd_buf_get(void);
int request_op_cmd(struct cve_cmd_desc **desc, u32 n);
int cve_create_task(struct cve_cmd_desc *desc, const u8 *lines);
int cve_create_task_multi_cmd(struct cve_cmd_desc *desc, u32 n);
int cve_post_process(const u8 *staging, u32 line_num, s32 *handle_out,
		     u32 instant, const struct cve_op_template *tmpl);
/* Books n new handles and returns the last; caller holds cve_spinlock. */
s32 cve_take_handles(u32 n);
/* Promotes the wait queue when the engine is idle; releases cve_spinlock. */
void cve_kick_and_unlock(unsigned long *flags);
void cve_start_process(u32 queue);
void cve_start_task(struct cve_task_desc *task);
int cve_continue_task(void);
void cve_book_finished(u32 cmds);
void cve_cq_updata(void);
int cve_check_op_proc_completed(const void *data);
int cve_query_task(s32 handle, u32 bBlock, u32 *bFinish);
void cve_input_process(struct cve_cmd_desc *desc);
/* Bytes of the table loaded before an operation (0: none). */
u32 cve_input_size(u32 op, u32 sub_op);
int cve_queues_busy(void);

/* Interrupt path and statistics (cve_irq.c). */
int cve_irq_handler(int irq, void *context);
int cve_irq_handler_thread(int irq, void *context);
void cve_output_process(struct cve_cmd_desc *desc);
/* Bytes an operation's results take in its result memory (0: none). */
u32 cve_output_size(u32 op, u32 out_kind);
void cve_op_time_cycle(struct cve_cmd_desc *desc);
int cve_op_stat_id(u32 op, u32 sub_op);

/* Proc file (cve_proc.c). */
int cve_proc_show(void *seq);
ssize_t cve_proc_write(void *file, const char __user *user_buf, size_t count,
		       long long *pos);

#endif
