// SPDX-License-Identifier: GPL-2.0
/*
 * Proc file "cve": queue and task counters, run-time statistics and the
 * per-operator invoke counts and run times; writing "cve_hold=n" sets the
 * hold field of the six memory channels.
 */
#include "cve_queue.h"
#include "cve_reg.h"

// Prints the shared cve_context as aligned text tables and parses one text setting into register
// fields. The show path refreshes RunTm from a counter register if run timing is on, then prints
// the queue, task, timing and per-operator figures, using one helper that pairs labels with values
// by index. The write path works on a bounded local copy of the user's text and leaves the queues
// alone. Label i names entry i of both op_invoke and op_time, so the order here must follow those
// arrays.
static const char *const cve_stat_labels[CVE_STAT_NUM] = {
	"DMA",       "lumaStat",  "Filter",   "CSC",    "FltCsc",   "Sobel",
	"MagAng",    "Dilate",    "Erode",    "Thresh", "Integ",    "Hist",
	"ThreshS16", "ThreshU16", "And",      "Sub",    "Or",       "Add",
	"Xor",       "16to8",     "OrdStat",  "Map",    "EqualH",   "NCC",
	"SAD",       "CCL",       "GMM",      "Canny",  "LBP",      "NormGrad",
	"build LK",  "LK",        "STconcer", "GradFg", "MatchMod", "UpdateMod",
	"TOF",
};

/* Rows of eight labels and values, the last row of five. */
static void cve_proc_rows(void *s, const u32 *values)
{
	u32 row;

	// Four rows of eight and one of five make 37 entries, so values must hold at least that many.
	// Row 4 starts at index 32 and its five columns end at index 36, "TOF"; adding a label means
	// changing this split as well.
	for (row = 0; row < 5; row++) {
		const char *const *l = &cve_stat_labels[row * 8];
		const u32 *v = &values[row * 8];

		if (row < 4) {
			osal_seq_printf(
				s, "\n%13s%13s%13s%13s%13s%13s%13s%13s\n", l[0],
				l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
			osal_seq_printf(s, "%13d%13d%13d%13d%13d%13d%13d%13d\n",
					v[0], v[1], v[2], v[3], v[4], v[5],
					v[6], v[7]);
		} else {
			osal_seq_printf(s, "\n%13s%13s%13s%13s%13s\n", l[0],
					l[1], l[2], l[3], l[4]);
			osal_seq_printf(s, "%13d%13d%13d%13d%13d\n", v[0], v[1],
					v[2], v[3], v[4]);
		}
	}
}

int cve_proc_show(void *s)
{
	struct cve_context *ctx = &cve_context;
	// The mask keeps the index at 0 or 1. The other queue is shown in the busy columns even while
	// queue_busy is idle, since the idle value is not one of the two indexes.
	const struct cve_cmd_queue *w = &ctx->queues[ctx->queue_wait & 1];
	const struct cve_cmd_queue *b = &ctx->queues[1 - (ctx->queue_wait & 1)];

	if (ctx->run_time_on) {
		// Only the low 30 bits count. Halving and then dividing by 333 in integers drops the
		// remainders: 66600 gives 33300 and then 100.
		u32 c = cve_reg_read(CVE_REG_RUN_CNT) & 0x3FFFFFFF;

		ctx->run_cnt_raw = c;
		ctx->RunTm = (c >> 1) / 333;
	}
	zubi_module_show_kmp_version(s, "[CVE]");
	osal_seq_printf(
		s,
		"\n-------------------------------MODULE PARAM--------------------------------------\n");
	osal_seq_printf(s, "%16s\n", "max_node_num");
	osal_seq_printf(s, "%16u\n", cve_node_num);

	osal_seq_printf(
		s,
		"\n-------------------------------CVE QUEUE INFO------------------------------------\n");
	osal_seq_printf(s, "%8s%8s%13s%13s%13s%13s\n", "Wait", "Busy",
			"WaitCurId", "WaitEndId", "BusyCurId", "BusyEndId");
	osal_seq_printf(s, "%8d%8d%13d%13d%13d%13d\n", ctx->queue_wait,
			ctx->queue_busy, w->cur_cmd_id, w->end_cmd_id,
			b->cur_cmd_id, b->end_cmd_id);

	osal_seq_printf(
		s,
		"\n--------------------------------CVE TASK INFO------------------------------------\n");
	osal_seq_printf(s, "%7s%11s%10s%10s%11s%11s\n", "Hnd", "TaskFsh",
			"LastId", "TaskId", "HndWrap", "FshWrap");
	osal_seq_printf(s, "%7d%11d%10d%10d%11d%11d\n", ctx->Hnd, ctx->TaskFsh,
			ctx->LastId, ctx->TaskId, ctx->HndWrap, ctx->FshWrap);

	osal_seq_printf(
		s,
		"\n-----------------------------------CVE RUN-TIME INFO-----------------------------\n");
	osal_seq_printf(s, "%12s%13s%16s%22s%15s%9s%9s\n", "LastInst",
			"CntPerSec", "MaxCntPerSec", "TotalIntCntLastSec",
			"TotalIntCnt", "QTCnt", "STCnt");
	osal_seq_printf(s, "%12d%13d%16d%22d%15d%9d%9d\n", ctx->LastInst,
			ctx->CntPerSec, ctx->MaxCntPerSec,
			ctx->TotalIntCntLastSec, ctx->TotalIntCnt, ctx->QTCnt,
			ctx->STCnt);
	osal_seq_printf(s, "\n%10s%11s%16s%17s%18s%9s\n", "CostTm", "MCostTm",
			"CostTmPerSec", "MCostTmPerSec", "TotalIntCostTm",
			"RunTm");
	osal_seq_printf(s, "%10d%11d%16d%17d%18d%9d\n", ctx->CostTm,
			ctx->MCostTm, ctx->CostTmPerSec, ctx->MCostTmPerSec,
			ctx->TotalIntCostTm, ctx->RunTm);

	osal_seq_printf(
		s,
		"\n----------------------------------CVE INVOKE INFO--------------------------------\n");
	cve_proc_rows(s, ctx->op_invoke);
	osal_seq_printf(
		s,
		"\n----------------------------------CVE OPRUNTIME INFO--------------------------------\n");
	cve_proc_rows(s, ctx->op_time);
	return 0;
}

/* Memory-channel registers that take the hold value. */
static const u32 cve_hold_regs[] = { 0x368, 0x388, 0x3A8, 0x308, 0x328, 0x348 };

ssize_t cve_proc_write(void *file, const char __user *user_buf, size_t count,
		       long long *pos)
{
	static const char prefix[] = "cve_hold=";
	char buf[32];
	char digits[4];
	long value;
	u32 i;

	(void)file;
	// The limit of 31 bytes leaves room in buf for the terminator stored below. The signed cast
	// also refuses a count whose top bit is set.
	if ((ssize_t)count <= 0 || !pos || *pos >= 33 ||
	    count > sizeof(buf) - 1)
		return -1;
	osal_memset(buf, 0, sizeof(buf));
	if (osal_copy_from_user(buf, user_buf, count))
		return -1;
	buf[count] = '\0';
	for (i = 0; i < ARRAY_SIZE(cve_hold_regs); i++)
		cve_reg_write_field(cve_hold_regs[i], 30, 30, 1);
	if (osal_strncmp(buf, prefix, sizeof(prefix) - 1) != 0) {
		cve_err("pls input cve_hold=n, 0 < n < 64\n");
		return -1;
	}
	osal_memset(digits, 0, sizeof(digits));
	// At most three characters after the nine-byte prefix are taken, so the fourth byte of digits
	// stays zero and ends the string. For "cve_hold=5" plus a newline, the number parser stops at
	// the newline and yields 5.
	for (i = 0; i < 3 && buf[sizeof(prefix) - 1 + i]; i++)
		digits[i] = buf[sizeof(prefix) - 1 + i];
	value = osal_strtol(digits, NULL, 10);
	// The unsigned compare refuses negative numbers together with those above 63, as -1 turns into
	// a huge value. Zero passes, and 63 is the most that the six-bit field 23..18 can hold.
	if ((unsigned long)value > 63) {
		cve_err("input value Invalid !!!\n");
		return -1;
	}
	for (i = 0; i < ARRAY_SIZE(cve_hold_regs); i++)
		cve_reg_write_field(cve_hold_regs[i], 23, 18, (u32)value);
	return (ssize_t)count;
}
