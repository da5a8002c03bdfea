// SPDX-License-Identifier: GPL-2.0
/*
 * Blocks whose programming is still to come: their records, with no hooks
 * yet, hold their places in the passes, and their entries that the hardware
 * operations call log their name and do nothing, so the sequences of the
 * hardware operations run end to end. Each block moves to its own file when
 * it is programmed.
 */
#include "isp_blocks.h"
#include "isp_drv.h"
#include "isp_reg.h"

static void isp_block_pending(const struct isp_dev *ctx, const char *func)
{
	isp_dbg("ISP%u: %s not programmed\n", ctx ? ctx->index : 0u, func);
}

/* ---------------- block records ---------------- */

const struct isp_block isp_gtm_block = { .name = "gtm" };
const struct isp_block isp_snr_block = { .name = "snr" };
const struct isp_block isp_tnr_block = { .name = "tnr" };
const struct isp_block isp_post_tnr_block = { .name = "post_tnr" };
const struct isp_block isp_pk_block = { .name = "pk" };
const struct isp_block isp_ltm_block = { .name = "ltm" };
const struct isp_block isp_post_pg2_ctrst_block = { .name = "ctrst" };
const struct isp_block isp_cnr_block = { .name = "cnr" };
const struct isp_block isp_cmpr_raw_block = { .name = "cmpr_raw" };

/* ---------------- entries ---------------- */

void isp_cmpr_raw_cfg_ratio(struct isp_dev *ctx)
{
	isp_block_pending(ctx, __func__);
}
