// SPDX-License-Identifier: GPL-2.0
/* The proc file "ge2d": job, task and statistics counts. */
#include "ge2d_module.h"

// The version line and the heading are printed in any state. The tables follow once initialisation
// has set ge2d_init_flags to 1 and the job manager exists.
int ge2d_proc_show(void *seqfile)
{
	struct ge2d_job_mng *m;
	unsigned long flags;

	zubi_module_show_kmp_version(seqfile, "[GE2D]");
	osal_seq_printf(seqfile, "-------- GE2D INFO -------\n");
	// Returning 0 makes a read before initialisation succeed with a short output, and it keeps the
	// code below from following a null manager.
	if (ge2d_init_flags != 1 || !pjob_mng)
		return 0;
	m = pjob_mng;
	// One hold of the lock covers all the tables, so the free and busy counts belong to the same
	// moment and can be compared with each other.
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	osal_seq_printf(seqfile, "%10s %10s %10s %10s %10s\n", "MaxJobCnt",
			"FreeJobCnt", "CreateJobCnt", "BusyJobCnt",
			"UsedJobCnt");
	osal_seq_printf(seqfile, "%10d, %10d, %10d, %10d, %10d\n", max_ge2d_job,
			m->free_num, m->create_num, m->busy_num, m->used_num);
	osal_seq_printf(seqfile, "%10s %10s %10s\n", "MaxtaskCnt",
			"FreeTaskCnt", "BusyTaskCnt");
	osal_seq_printf(seqfile, "%10d, %10d, %10d\n", max_ge2d_task,
			m->free_task_num, m->busy_task_num);
	osal_seq_printf(seqfile, "%10s %10s %10s %10s\n", "BeginCnt", "JobEnd",
			"UsedCnt", "JobERR");
	osal_seq_printf(seqfile, "%10d, %10d, %10d, %10d\n", begin_job_count,
			job_end_count, used_job_cnt, job_err_count);
	osal_seq_printf(seqfile, "%10s %10s %10s %10s\n", "FeeJobGet",
			"FreeJobPut", "CreateJobGet", "CreateJobPut");
	osal_seq_printf(seqfile, "%10d, %10d, %10d, %10d\n", get_free_job_count,
			put_free_job_count, create_job_get, create_job_put);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return 0;
}
