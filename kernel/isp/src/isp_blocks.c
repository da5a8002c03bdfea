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

const struct isp_block isp_ofe_block = { .name = "ofe" };
const struct isp_block isp_ofe_wdr_block = { .name = "wdr" };
const struct isp_block isp_dpc_block = { .name = "dpc" };
const struct isp_block isp_fed_block = { .name = "fed" };
const struct isp_block isp_nr_cac_block = { .name = "nr_cac" };
const struct isp_block isp_lens_block = { .name = "lens" };
const struct isp_block isp_dms_block = { .name = "dms" };
const struct isp_block isp_post_pg0_top_block = { .name = "post_pg0" };
const struct isp_block isp_post_cm2_block = { .name = "cm2" };

/* ---------------- entries ---------------- */

void isp_lens_cfg_ofst(struct isp_dev *ctx)
{
	isp_block_pending(ctx, __func__);
}

void isp_fed_cfg_ofst(struct isp_dev *ctx)
{
	isp_block_pending(ctx, __func__);
}

void isp_ofe_cfg_slice_size(struct isp_dev *ctx, const struct isp_size *size)
{
	(void)size;
	isp_block_pending(ctx, __func__);
}
