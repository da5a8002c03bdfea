// SPDX-License-Identifier: GPL-2.0
/*
 * Operator entries: one table row per ioctl ties the check, the fill and the
 * submission together. A request is refused with the first failure and
 * queues nothing; checks and fills run before cve_sema is taken.
 */
#include "cve_check.h"
#include "cve_ops.h"

// Offset 0xFFFF cannot collide with a real one, as the payload records are far smaller.
#define CVE_NO_MEM 0xFFFFu
// For operators whose bInstant is neither checked nor read; their commands are submitted with
// instant set to KMP_TRUE.
#define CVE_INSTANT_ALWAYS (-1)

// Everything cve_run_entry needs to know about an operator. Payload fields are described by byte
// offset, so one routine can serve records of different layouts.
struct cve_entry {
	u32 cmd;
	const char *log; /* name in the check and fill messages */
	const char *null_msg; /* message of a null payload */
	int (*check)(const void *arg);
	int (*fill)(void *arg, u8 *slot, u32 *line_num);
	// Operators may share op and differ in sub_op: erode and dilate are 7 with 0 and 1, and the
	// logic and arithmetic rows are 9 with 0 to 4.
	u8 op;
	u8 sub_op;
	// Index of the operator's counter in cve_context.op_invoke.
	s8 stat;
	u8 out_tail; /* the result goes into the last 4 bytes of the memory */
	// Zero means no input table, and cve_check_tables then demands no size for it; out_kind works
	// the same way for results.
	u16 in_kind;
	u16 in_mem; /* offset of the input memory record, or CVE_NO_MEM */
	u16 out_kind;
	u16 out_mem; /* offset of the output memory record, or CVE_NO_MEM */
	s16 instant; /* offset of bInstant, or CVE_INSTANT_ALWAYS */
	s16 sub_op_at; /* offset of a word that gives sub_op, or -1 */
};

// Fills a row for the plain case: no table or result memory, sub_op taken from the row, and
// bInstant located in the payload type. The type must be the record the ioctl really carries, or
// the offset points at another field.
#define E(code, name, nullm, chk, fil, o, so, st, type)                    \
	.cmd = (code), .log = (name), .null_msg = (nullm), .check = (chk), \
	.fill = (fil), .op = (o), .sub_op = (so), .stat = (st),            \
	.in_mem = CVE_NO_MEM, .out_mem = CVE_NO_MEM,                       \
	.instant = offsetof(type, bInstant), .sub_op_at = -1
// Kind and offset are set together, because cve_entry_template copies the kind only when the
// offset names a memory record.
#define IN(kind, type, field) .in_kind = (kind), .in_mem = offsetof(type, field)
#define OUT(kind, type, field) \
	.out_kind = (kind), .out_mem = offsetof(type, field)

/* Designated initialisers after E() override its defaults. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverride-init"
static const struct cve_entry cve_entries[] = {
	{ E(CVE_IOC_DMA, "dma", "dma arg is NULL", cve_check_dma_param,
	    cve_fill_dma_task, 0, 0, CVE_STAT_DMA, CVE_DMA_ARG_S) },
	{ E(CVE_IOC_FILTER, "filter", "filter arg is NULL",
	    cve_check_filter_param, cve_fill_filter_task, 1, 0, CVE_STAT_FILTER,
	    CVE_FILTER_ARG_S) },
	{ E(CVE_IOC_CSC, "csc", "csc arg is NULL", cve_check_csc_param,
	    cve_fill_csc_task, 2, 0, CVE_STAT_CSC, CVE_CSC_ARG_S),
	  .instant = CVE_INSTANT_ALWAYS },
	{ E(CVE_IOC_FILTER_AND_CSC, "filter_and_csc", "filter_csc arg is NULL",
	    cve_check_filter_csc_param, cve_fill_filter_and_csc_task, 3, 0,
	    CVE_STAT_FLT_CSC, CVE_FILTER_AND_CSC_ARG_S) },
	{ E(CVE_IOC_DILATE, "dilate", "dilate arg is NULL",
	    cve_check_dilate_param, cve_fill_dilate_task, 7, 1, CVE_STAT_DILATE,
	    CVE_DILATE_ARG_S) },
	{ E(CVE_IOC_ERODE, "erode", "erode arg is NULL", cve_check_erode_param,
	    cve_fill_erode_task, 7, 0, CVE_STAT_ERODE, CVE_ERODE_ARG_S) },
	{ E(CVE_IOC_THRESH, "thresh", "thresh arg is NULL", cve_check_thresh,
	    cve_fill_thresh_task, 8, 0, CVE_STAT_THRESH, CVE_THRESH_ARG_S) },
	{ E(CVE_IOC_SOBEL, "sobel", "sobel arg is NULL", cve_check_sobel_param,
	    cve_fill_sobel_task, 4, 0, CVE_STAT_SOBEL, CVE_SOBEL_ARG_S) },
	{ E(CVE_IOC_INTEG, "integ", "integ arg is NULL", cve_check_integ_param,
	    cve_fill_integ_task, 10, 0, CVE_STAT_INTEG, CVE_INTEG_ARG_S) },
	{ E(CVE_IOC_HIST, "hist", "hist arg is NULL", cve_check_hist_param,
	    cve_fill_hist_task, 11, 0, CVE_STAT_HIST, CVE_HIST_ARG_S),
	  OUT(CVE_OUT_HIST, CVE_HIST_ARG_S, stDstMem) },
	{ E(CVE_IOC_NCC, "ncc", "ncc arg is NULL", cve_check_ncc_param,
	    cve_fill_ncc_task, 18, 0, CVE_STAT_NCC, CVE_NCC_ARG_S),
	  OUT(CVE_OUT_NCC, CVE_NCC_ARG_S, stDstmem) },
	{ E(CVE_IOC_THRESH_S16, "thresh_s16", "thresh_s16 arg is NULL",
	    cve_check_thresh_s16_param, cve_fill_thresh_s16_task, 12, 0,
	    CVE_STAT_THRESH_S16, CVE_THRESH_S16_ARG_S) },
	{ E(CVE_IOC_THRESH_U16, "thresh_u16", "thresh_u16 arg is NULL",
	    cve_check_thresh_u16_param, cve_fill_thresh_u16_task, 13, 0,
	    CVE_STAT_THRESH_U16, CVE_THRESH_U16_ARG_S) },
	{ E(CVE_IOC_ORD_STAT_FILTER, "ord_stat_filter",
	    "ord_stat_filter arg is NULL", cve_check_ord_stat_filter_param,
	    cve_fill_ord_stat_filter_task, 15, 0, CVE_STAT_ORD_STAT,
	    CVE_ORD_STAT_FILTER_ARG_S) },
	{ E(CVE_IOC_16BIT_TO_8BIT, "16bit_to_8bit", "16bit_to_8bit arg is NULL",
	    cve_check_16bit_to_8bit_param, cve_fill_16bit_to_8bit_task, 14, 0,
	    CVE_STAT_16TO8, CVE_16BIT_TO_8BIT_ARG_S) },
	{ E(CVE_IOC_MATCH_BG_MODEL, "match_bg_model",
	    "match_bg_model arg is NULL", cve_check_match_bg_model_param,
	    cve_fill_match_bg_model_task, 6, 0, CVE_STAT_MATCH_BG,
	    CVE_MATCH_BG_MODEL_ARG_S),
	  OUT(CVE_OUT_MATCH_BG, CVE_MATCH_BG_MODEL_ARG_S, stStatData),
	  .instant = CVE_INSTANT_ALWAYS },
	{ E(CVE_IOC_UPDATE_BG_MODEL, "update_bg_model",
	    "update_bg_model arg is NULL", cve_check_update_bg_model_param,
	    cve_fill_update_bg_model_task, 29, 0, CVE_STAT_UPDATE_BG,
	    CVE_UPDATE_BG_MODEL_ARG_S),
	  OUT(CVE_OUT_UPDATE_BG, CVE_UPDATE_BG_MODEL_ARG_S, stStatData),
	  .instant = CVE_INSTANT_ALWAYS },
	{ E(CVE_IOC_GRAD_FG, "grad_fg", "gradFg arg is NULL",
	    cve_check_grad_fg_param, cve_fill_grad_fg_task, 28, 0,
	    CVE_STAT_GRAD_FG, CVE_GRAD_FG_ARG_S) },
	{ E(CVE_IOC_LBP, "LBP", "lbp arg is NULL", cve_check_lbp_param,
	    cve_fill_lbp_task, 22, 0, CVE_STAT_LBP, CVE_LBP_ARG_S) },
	{ E(CVE_IOC_GMM, "gmm", "gmm arg is NULL", cve_check_gmm_param,
	    cve_fill_gmm_task, 20, 0, CVE_STAT_GMM, CVE_GMM_ARG_S),
	  .instant = CVE_INSTANT_ALWAYS },
	{ E(CVE_IOC_EQUALIZE_HIST, "equalize_hist", "equalize hist arg is NULL",
	    cve_check_equalize_hist_param, cve_fill_equalize_hist_task, 17, 0,
	    CVE_STAT_EQUAL_HIST, CVE_EQUALIZE_HIST_ARG_S),
	  IN(CVE_IN_EQUALIZE, CVE_EQUALIZE_HIST_ARG_S, stCtrl.stMem) },
	{ E(CVE_IOC_CCL, "ccl", "ccl arg is NULL", cve_check_ccl_param,
	    cve_fill_ccl_task, 19, 0, CVE_STAT_CCL, CVE_CCL_ARG_S),
	  OUT(CVE_OUT_CCL, CVE_CCL_ARG_S, stBlob) },
	{ E(CVE_IOC_CANNY_HYS_EDGE, "canny_hys_edge",
	    "canny_hys_edge arg is NULL", cve_check_canny_hys_edge_param,
	    cve_fill_canny_hys_edge_task, 21, 0, CVE_STAT_CANNY,
	    CVE_CANNY_HYS_EDGE_ARG_S),
	  OUT(CVE_OUT_CANNY, CVE_CANNY_HYS_EDGE_ARG_S, stStack),
	  .out_tail = 1 },
	{ E(CVE_IOC_ST_CANDI_CORNER, "st_candi_corner",
	    "st_candi_corner arg is NULL", cve_check_st_candi_corner_param,
	    cve_fill_st_candi_corner_task, 26, 0, CVE_STAT_ST_CORNER,
	    CVE_ST_CANDI_CORNER_ARG_S),
	  OUT(CVE_OUT_CORNER, CVE_ST_CANDI_CORNER_ARG_S, stCandiCornerPoint),
	  .out_tail = 1 },
	{ E(CVE_IOC_SAD, "sad", "sad arg is NULL", cve_check_sad_param,
	    cve_fill_sad_task, 27, 0, CVE_STAT_SAD, CVE_SAD_ARG_S) },
	{ E(CVE_IOC_LK_OPTICAL_FLOW_PYR, "lk_optical_flow_pyr",
	    "lk_optical_flow_pyr arg is NULL",
	    cve_check_lk_optical_flow_pyr_param,
	    cve_fill_lk_optical_flow_pyr_task, 25, 0, CVE_STAT_LK,
	    CVE_LK_OPTICAL_FLOW_PYR_ARG_S),
	  OUT(CVE_OUT_LK, CVE_LK_OPTICAL_FLOW_PYR_ARG_S, stStatus),
	  .instant = CVE_INSTANT_ALWAYS },
	{ E(CVE_IOC_BUILD_LK_OPTICAL_FLOW_PYR, "build_lk_optical_flow_pyr",
	    "build_lk_optical_flow_pyr arg is NULL",
	    cve_check_build_lk_optical_flow_pyr_param,
	    cve_fill_build_lk_optical_flow_pyr_task, 24, 0, CVE_STAT_BUILD_LK,
	    CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S) },
	{ E(CVE_IOC_MAP, "map", "map arg is NULL", cve_check_map_param,
	    cve_fill_map_task, 16, 0, CVE_STAT_MAP, CVE_MAP_ARG_S),
	  IN(CVE_IN_MAP, CVE_MAP_ARG_S, stMap),
	  .sub_op_at = offsetof(CVE_MAP_ARG_S, stCtrl.enMode) },
	{ E(CVE_IOC_NORM_GRAD, "norm_grad", "norm grad arg is NULL",
	    cve_check_norm_grad_param, cve_fill_norm_grad_task, 23, 0,
	    CVE_STAT_NORM_GRAD, CVE_NORM_GRAD_ARG_S) },
	{ E(CVE_IOC_AND, "and", "and arg is NULL", cve_check_and_param,
	    cve_fill_and_task, 9, 0, CVE_STAT_AND, CVE_ALU_LOGIC_ARG_S) },
	{ E(CVE_IOC_OR, "or", "or arg is NULL", cve_check_or_param,
	    cve_fill_or_task, 9, 1, CVE_STAT_OR, CVE_ALU_LOGIC_ARG_S) },
	{ E(CVE_IOC_XOR, "xor", "xor arg is NULL", cve_check_xor_param,
	    cve_fill_xor_task, 9, 2, CVE_STAT_XOR, CVE_ALU_LOGIC_ARG_S) },
	{ E(CVE_IOC_SUB, "sub", "sub arg is NULL", cve_check_sub_param,
	    cve_fill_sub_task, 9, 4, CVE_STAT_SUB, CVE_ALU_SUB_ARG_S),
	  OUT(CVE_OUT_SUB, CVE_ALU_SUB_ARG_S, stDstmem) },
	{ E(CVE_IOC_ADD, "add", "add arg is NULL", cve_check_add_param,
	    cve_fill_add_task, 9, 3, CVE_STAT_ADD, CVE_ALU_ADD_ARG_S),
	  OUT(CVE_OUT_ADD, CVE_ALU_ADD_ARG_S, stDstmem) },
	{ E(CVE_IOC_MAG_AND_ANG, "mag_and_ang", "mag_and_ang arg is NULL",
	    cve_check_mag_and_ang_param, cve_fill_mag_and_ang_task, 5, 0,
	    CVE_STAT_MAG_ANG, CVE_MAG_AND_ANG_ARG_S) },
	{ E(CVE_IOC_TOF, "tof", "tof arg is NULL", cve_check_tof_param,
	    cve_fill_tof_task, 30, 0, CVE_STAT_TOF, CVE_TOF_ARG_S),
	  IN(CVE_IN_TOF, CVE_TOF_ARG_S, stBpc),
	  OUT(CVE_OUT_TOF, CVE_TOF_ARG_S, stDstHist),
	  .instant = CVE_INSTANT_ALWAYS },
};
#pragma GCC diagnostic pop

// Compares the full ioctl code, which includes the payload size, so a caller built with a
// different record size finds no row.
static const struct cve_entry *cve_find_entry(unsigned int cmd)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(cve_entries); i++)
		if (cve_entries[i].cmd == cmd)
			return &cve_entries[i];
	return NULL;
}

static const CVE_MEM_INFO_S *cve_entry_mem(const void *arg, u16 off)
{
	return off == CVE_NO_MEM
		       ? NULL
		       : (const CVE_MEM_INFO_S *)((const u8 *)arg + off);
}

// Collects what the submission needs beyond the command lines: the operation codes and the
// physical address and size of the table and result memory. Kinds stay 0 when the row has no such
// memory.
static void cve_entry_template(const struct cve_entry *e, const void *arg,
			       struct cve_op_template *t)
{
	const CVE_MEM_INFO_S *in = cve_entry_mem(arg, e->in_mem),
			     *out = cve_entry_mem(arg, e->out_mem);

	osal_memset(t, 0, sizeof(*t));
	t->op = e->op;
	// The map operator takes its sub_op from stCtrl.enMode of the request, and that value also
	// enters the table size asked for in cve_check_tables.
	t->sub_op = e->sub_op_at >= 0
			    ? *(const u32 *)((const u8 *)arg + e->sub_op_at)
			    : e->sub_op;
	if (in) {
		t->in_kind = e->in_kind;
		t->in_size = in->u32Size;
		t->in_phys = in->u64PhyAddr;
	}
	if (out) {
		t->out_kind = e->out_kind;
		t->out_size = out->u32Size;
		t->out_phys = out->u64PhyAddr;
		// The result word sits at the very end of the area: a base of 0x1000 with size 0x100 gives
		// address 0x10FC and size 4. The area must hold at least 4 bytes for this to stay inside
		// it.
		if (e->out_tail) {
			t->out_phys = out->u64PhyAddr + out->u32Size - 4;
			t->out_size = 4;
		}
	}
}

/*
 * Tables loaded before the task and results read back after it fit their
 * memory.
 */
static int cve_check_tables(const struct cve_entry *e,
			    const struct cve_op_template *t)
{
	// A kind of 0 needs 0 bytes, so rows without a table or result pass. For a tail result the
	// size compared is the 4 set by the template, not that of the whole area.
	u32 in = t->in_kind ? cve_input_size(t->op, t->sub_op) : 0;
	u32 out = t->out_kind ? cve_output_size(t->op, t->out_kind) : 0;

	if (t->in_size < in || t->out_size < out) {
		cve_err("%s: table memory of %u bytes needs %u, result memory of %u bytes needs %u\n",
			e->log, t->in_size, in, t->out_size, out);
		return CVE_ERR_INVALID;
	}
	return 0;
}

// Takes a request from payload to queue: get a slot, validate, write the command lines, describe
// the tables, then submit under cve_sema. Each step relies on the one before, and the first error
// is returned unchanged.
static int cve_run_entry(const struct cve_entry *e, void *arg)
{
	struct cve_op_template tmpl;
	u32 instant = KMP_TRUE, line_num = 0;
	u8 *slot;
	int ret;

	// The slot is requested before the payload is looked at, so running out of buffers is reported
	// even when arg is NULL.
	slot = cmd_buf_get();
	if (!slot)
		return CVE_ERR_NOBUF;
	if (!arg) {
		cve_err("%s\n", e->null_msg);
		return CVE_ERR_NULL_PTR;
	}
	// Only the exact values KMP_TRUE and KMP_FALSE pass; any other nonzero value is refused rather
	// than taken as true.
	if (e->instant != CVE_INSTANT_ALWAYS) {
		instant = *(const u32 *)((const u8 *)arg + e->instant);
		if (instant != KMP_TRUE && instant != KMP_FALSE) {
			cve_err("bInstant (%d) must be KMP_TRUE or KMP_FALSE!\n",
				instant);
			return CVE_ERR_INVALID;
		}
	}
	// The check comes first because the fill turns the payload's sizes and addresses directly into
	// engine words.
	ret = e->check(arg);
	if (ret) {
		cve_err("ERRID(%x): check %s parameters failed!\n", ret,
			e->log);
		return ret;
	}
	ret = e->fill(arg, slot, &line_num);
	if (ret) {
		cve_err("ERRID(%x): fill %s task failed!\n", ret, e->log);
		return ret;
	}
	// Built after the check has accepted the payload, since it reads the memory records the engine
	// results and tables depend on.
	cve_entry_template(e, arg, &tmpl);
	ret = cve_check_tables(e, &tmpl);
	if (ret)
		return ret;
	// A signal can end the wait. The command then exists only in its slot, and neither the counter
	// nor the queue has been touched.
	if (osal_down_interruptible(&cve_context.cve_sema)) {
		cve_err("osal_down_interruptible cve_sema error\n");
		return KMX_ERESTARTSYS;
	}
	// Counted under the semaphore and before the submission, so a request that cve_post_process
	// refuses is counted too.
	cve_context.op_invoke[e->stat] += 1;
	// Each payload in the table begins with CveHandle, so arg can be passed as the pointer to the
	// handle whatever the operator.
	ret = cve_post_process(slot, line_num, (s32 *)arg, instant, &tmpl);
	osal_up(&cve_context.cve_sema);
	return ret;
}

/* ---- luma statistics: one command of several parts ---- */

static int cve_luma_stat(CVE_LUMA_STAT_ARG_S *arg)
{
	// Builds one command part per rectangle and queues all parts as a single task. It has its own
	// path because the table-driven one handles exactly one slot per request.
	struct cve_cmd_desc *desc;
	u32 n, i, lines = 0;
	unsigned long flags;
	int ret;

	if (!arg) {
		cve_err("luamStat arg is NULL\n");
		return CVE_ERR_NULL_PTR;
	}
	if (arg->bInstant != KMP_TRUE && arg->bInstant != KMP_FALSE) {
		cve_err("bInstant (%d) must be KMP_TRUE or KMP_FALSE!\n",
			arg->bInstant);
		return CVE_ERR_INVALID;
	}
	ret = cve_check_luamStat_param(arg);
	if (ret) {
		cve_err("ERRID(%x): check luamStat parameters failed!\n", ret);
		return ret;
	}
	// Taken before the parts are built, unlike in cve_run_entry, because multi_cmd_buf and
	// multi_cmd_line_num are shared arrays that a second request would overwrite.
	if (osal_down_interruptible(&cve_context.cve_sema)) {
		cve_err("osal_down_interruptible cve_sema error\n");
		return KMX_ERESTARTSYS;
	}
	n = arg->stCtrl.u8MaxLumaRect;
	// Any failure in this loop leaves before a descriptor is requested, so no partly built task
	// reaches the queue.
	for (i = 0; i < n; i++) {
		multi_cmd_buf[i] = cmd_buf_get();
		if (!multi_cmd_buf[i]) {
			ret = CVE_ERR_NOBUF;
			goto out;
		}
		ret = cve_fill_luma_stat_task(arg, i, multi_cmd_buf[i],
					      &multi_cmd_line_num[i]);
		if (ret) {
			cve_err("ERRID(%x): fill luamStat task failed!\n", ret);
			goto out;
		}
		lines += multi_cmd_line_num[i];
	}
	// Covers everything from reserving the descriptors to starting the task, so the queue position
	// and the handles change as one step. Interrupts are off meanwhile.
	osal_spin_lock_irqsave(&cve_spinlock, &flags);
	ret = request_op_cmd(&desc, n);
	if (ret) {
		osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
		goto out;
	}
	osal_memset(desc, 0, sizeof(struct cve_op_template));
	// Op 0 is also the dma row's code; sub_op 1 tells the two apart.
	desc->op = 0;
	desc->sub_op = 1;
	desc->instant = arg->bInstant;
	// The sum over all parts: three parts of 40 lines give 120.
	desc->line_num = lines;
	INIT_LIST_HEAD(&desc->node);
	ret = cve_create_task_multi_cmd(desc, n);
	if (ret) {
		cve_err("creat task failed!\n");
		// Moves the queue position back over the n descriptors just reserved. This has to happen
		// before the lock is released, or another request could take descriptors after the
		// abandoned ones.
		cve_context.queues[cve_context.queue_wait].next_cmd_desc -= n;
		osal_spin_unlock_irqrestore(&cve_spinlock, &flags);
		goto out;
	}
	// A handle is taken per part, and the one stored in the first descriptor is what the caller
	// gets back.
	desc->handle = cve_take_handles(n);
	arg->CveHandle = desc->handle;
	// Releases cve_spinlock as well, so no unlock follows on the success path.
	cve_kick_and_unlock(&flags);
	cve_context.op_invoke[CVE_STAT_LUMA_STAT] += 1;
// Reached by success and by each failure after the semaphore was taken; the spinlock must already
// be released here.
out:
	osal_up(&cve_context.cve_sema);
	return ret;
}

// Luma statistics are dispatched before the table lookup because they have no row. Any other code
// without a row, CVE_IOC_QUERY included, is answered with CVE_ERR_NOT_SUPPORT.
long cve_op_entry(unsigned int cmd, void *arg)
{
	const struct cve_entry *e;

	if (cmd == CVE_IOC_LUMA_STAT)
		return cve_luma_stat(arg);
	e = cve_find_entry(cmd);
	if (!e) {
		cve_err("cve can't support the op %08X\n", cmd);
		return CVE_ERR_NOT_SUPPORT;
	}
	return cve_run_entry(e, arg);
}
