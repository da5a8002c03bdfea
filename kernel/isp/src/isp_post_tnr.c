// SPDX-License-Identifier: GPL-2.0
/* Post stage of the temporal NR: two words of byte fields from the noise group.
 */
#include "isp_nr_tm.h"

#define POST_TNR_REC 142648u

static void isp_post_tnr_cfg_param(struct isp_dev *ctx,
				   const struct isp_buf_desc *param)
{
	if (!isp_noise_bit(param, ISP_NOISE_TNR))
		return;
	isp_reg_write(ctx, 0x67C0, isp_param_bytes4(param, POST_TNR_REC));
	isp_reg_write(ctx, 0x67C4, isp_param_bytes4(param, POST_TNR_REC + 16));
}

const struct isp_block isp_post_tnr_block = {
	.name = "post_tnr",
	.cfg_param = isp_post_tnr_cfg_param,
};
