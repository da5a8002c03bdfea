// SPDX-License-Identifier: GPL-2.0
/*
 * Proc file "isp": the input format, frame and bottom-half counters and the
 * hardware status record of ISP 0, read from the register window directly.
 */
#include "isp_hw.h"
#include "isp_module.h"

// Prints a text report for device 0 from three sources: the format and write counters in the
// device context, the global interrupt and tasklet counters, and an array of status words from the
// hw_status operation. The array is fetched once at the start, and the later sections pick their
// values from it by fixed index. A change to the order of the status words therefore needs the
// same change here. The small helper prints a line of two labels and then two neighbouring words.
static void isp_proc_pair(void *s, const char *fmt, const char *a,
			  const char *b, const u32 *w, u32 i)
{
	osal_seq_printf(s, "%15s%15s \n", a, b);
	osal_seq_printf(s, fmt, w[i], w[i + 1]);
}

int isp_proc_show(void *s)
{
	// Stands in for the status words when the hardware can't be read. Being static it starts as
	// zeros, so those sections print 0 and need no checks of their own.
	static const u32 zero[ISP_DEBUGINFO_WORDS];
	struct isp_dev *ctx = isp_get_dev(0);
	const u32 *w = zero;

	// The operation needs a device that is set up and has its registers mapped; before that the
	// report still works, with the zero array.
	if (ctx->initialised && ctx->regs)
		w = ctx->ops->hw_status(ctx);

	zubi_module_show_kmp_version(s, "[ISP]");
	osal_seq_printf(s, "\n");
	osal_seq_printf(s, "------------- ISP PROC --------------------\n");
	osal_seq_printf(s, "\n");
	osal_seq_printf(s, "-----PubAttr INFO----------------------------\n");
	osal_seq_printf(s, "%12s%12s%12s%12s%12s\n", "WndX", "WndY", "snsW",
			"snsH", "bpp");
	osal_seq_printf(s, "%12d%12d%12d%12d%12d\n\n", ctx->fmt.x, ctx->fmt.y,
			ctx->fmt.width, ctx->fmt.height, ctx->fmt.bpp);

	osal_seq_printf(s, "\n");
	osal_seq_printf(
		s,
		"isp_irq \t\t isp_irq_max_time \ttasklet_start_count \t tasklet_end_count \t "
		"submit_max_time \t tasklet_max_time \n");
	osal_seq_printf(
		s,
		"%llu \t\t\t %u \t\t\t  [%llu,%llu,%llu] \t [%llu,%llu,%llu] \t %u \t\t\t %u\n",
		(unsigned long long)isp_irq_count, isp_irq_max_time,
		(unsigned long long)tasklet_start_count[0],
		(unsigned long long)tasklet_start_count[1],
		(unsigned long long)tasklet_start_count[2],
		(unsigned long long)tasklet_end_count[0],
		(unsigned long long)tasklet_end_count[1],
		(unsigned long long)tasklet_end_count[2], submit_max_time,
		tasklet_max_time);

	osal_seq_printf(s, " ------- Isp Solution ------- \n");
	isp_proc_pair(s, "%15d%15d \n\n", "input vsize", "input hsize", w, 0);

	osal_seq_printf(s, " ------- Wrmif Solution ------- \n");
	osal_seq_printf(s, "%15s%15s \n", "fmt hsize", "fmt vsize");
	osal_seq_printf(s, "%4s%11d%15d \n", "chn0", w[2], w[3]);
	osal_seq_printf(s, "%4s%11d%15d \n", "chn1", w[4], w[5]);
	osal_seq_printf(s, "%4s%11d%15d \n\n", "chn2", w[6], w[7]);

	// Continues at word 9: word 8 is not printed, so the indices are not one unbroken run.
	osal_seq_printf(s, "%15s%15s \n", "crp2 vsize", "crp2 hsize");
	osal_seq_printf(s, "%4s%11d%15d \n", "pps0", w[9], w[10]);
	osal_seq_printf(s, "%4s%11d%15d \n", "pps1", w[11], w[12]);
	osal_seq_printf(s, "%4s%11d%15d \n\n", "pps2", w[13], w[14]);

	osal_seq_printf(s, " ------- 3A Solution ------- \n");
	osal_seq_printf(s, "%18s%18s \n", "af stat vsize", "af stat hsize");
	osal_seq_printf(s, "%18d%18d \n", w[15], w[16]);
	osal_seq_printf(s, "%18s%18s \n", "ae stat vsize", "ae stat hsize");
	osal_seq_printf(s, "%18d%18d \n", w[17], w[18]);
	osal_seq_printf(s, "%18s%18s \n", "awb stat vsize", "awb stat hsize");
	osal_seq_printf(s, "%18d%18d \n\n", w[19], w[20]);

	osal_seq_printf(s, " ------- Dma Configuration ------- \n");
	// The first label titles the row, which leaves five column names for the five values below.
	osal_seq_printf(s, "%10s%5s%15s%15s%15s%15s \n", "chx_size0-4", "af",
			"awb", "ae", "flkr", "post");
	osal_seq_printf(s, "%16d%15d%15d%15d%15d \n\n", w[21], w[22], w[23],
			w[24], w[25]);

	osal_seq_printf(s, "%15s%15s \n", "wreg_cnt", "wreg_cnt_bk");
	// Both counters come from the device context, so they show real values even when the status
	// words are zeros.
	osal_seq_printf(s, "%15d%15d \n\n", ctx->wreg_cnt, ctx->wreg_cnt_bk);

	osal_seq_printf(s, " ------- Isp Checksum ------- \n");
	osal_seq_printf(s, " -- ro_checksum_dat_[0-9] -- \n");
	osal_seq_printf(s, "%15s%15s%15s%15s%15s \n", "ofe_din", "ofe_dout",
			"dfe_dout", "obe_dout", "dms_dout");
	// Checksums are printed unsigned, as one with bit 31 set would appear negative with %d.
	osal_seq_printf(s, "%15u%15u%15u%15u%15u \n\n", w[26], w[27], w[28],
			w[29], w[30]);
	osal_seq_printf(s, "%15s%15s%15s%15s%15s \n", "post_dout", "post_ir",
			"disp_0", "disp_1", "disp_2");
	osal_seq_printf(s, "%15u%15u%15u%15u%15u \n\n", w[31], w[32], w[33],
			w[34], w[35]);

	osal_seq_printf(s, " ------- Isp WDRinfo -------\n");
	osal_seq_printf(s, "enable_wdr_mode \t enable_wdr_statistic\n");
	// Word 37 is the highest index used, so ISP_DEBUGINFO_WORDS has to be at least 38 for the zero
	// array to cover the report.
	osal_seq_printf(s, "%15u%15u \n\n", w[36], w[37]);

	osal_seq_printf(s, "-------------- ISP PROC END ----------------\n");
	osal_seq_printf(s, "\n\n");
	return 0;
}
