// SPDX-License-Identifier: GPL-2.0
/*
 * The character device "ge2d": open and the ioctl dispatch. The framework
 * copies each argument record in (and, for begin job, out) whole by the
 * size in the code, so a handler sees a kernel copy of exactly that size.
 */
#include "ge2d_module.h"

int ge2d_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int ge2d_ioctl_handle(unsigned int cmd, void *arg)
{
	int ret;

	switch (cmd) {
	case GE2D_IOC_BEGIN_JOB:
		ge2d_dbg("GE2D_BEGIN_JOB start\n");
		ret = ge2d_begin_job(arg);
		if (ret) {
			ge2d_err("GE2D_BEGIN_JOB fail handle:%p\n", arg);
			return GE2D_ERR_BUSY;
		}
		return 0;
	case GE2D_IOC_END_JOB:
		ret = ge2d_end_job_block(*(u64 *)arg, NULL, NULL);
		if (ret == KMX_ERESTARTSYS)
			return ret;
		if (ret < 0) {
			ge2d_err("ge2d end job fail\n");
			return GE2D_ERR_BUSY;
		}
		return 0;
	case GE2D_IOC_WAIT_ALL_DONE:
		return ge2d_wait_all_done();
	case GE2D_IOC_SOFT_RESET:
		ge2d_reset_engine();
		return 0;
	case GE2D_IOC_QUICK_COPY:
		return ge2d_quick_copy(arg);
	case GE2D_IOC_QUICK_FILL:
		return ge2d_quick_fill(arg);
	case GE2D_IOC_QUICK_RESIZE:
		return ge2d_quick_resize(arg);
	case GE2D_IOC_QUICK_DEFLICKER:
		return ge2d_quick_deflicker(arg);
	case 0xC0044708u:
	case 0x40044709u:
	case 0xC001470Au:
	case 0x4001470Bu:
	case 0xC004470Cu:
	case 0x4004470Du:
	case 0x4004470Eu:
	case 0x40A84711u:
	case 0x41604712u:
	case 0x41B04713u:
		return GE2D_ERR_NOTSUPP;
	case GE2D_IOC_BIT_BLIT:
		return ge2d_bit_blit(arg);
	case GE2D_IOC_PATTERN_FILL:
		return ge2d_pattern_fill(arg);
	case GE2D_IOC_MASK_BLEND:
		return ge2d_mask_blend(arg);
	case GE2D_IOC_CANCEL_JOB:
		ret = ge2d_cancel_job(*(u64 *)arg);
		return ret < 0 ? GE2D_ERR_NOTSUPP : 0;
	case GE2D_IOC_WAIT_DONE:
		ret = ge2d_wait_for_done(*(u64 *)arg);
		if (ret == KMX_ERESTARTSYS)
			return ret;
		return ret < 0 ? GE2D_ERR_NOTSUPP : 0;
	case GE2D_IOC_ROTATE:
		return ge2d_rotate(arg);
	case GE2D_IOC_BLEND:
		return ge2d_blend(arg);
	case GE2D_IOC_PIXEL_CSC:
		return ge2d_pixel_csc(arg);
	default:
		ge2d_err("Invalid ioctl cmd = 0x%x\n", cmd);
		return GE2D_ERR_NOTSUPP;
	}
}

long ge2d_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	int ret;

	(void)private_data;
	ge2d_dbg("ge2d ioctl cmd:0x%x\n", cmd);
	/* Every served code carries a record; the framework gives none only for
	 * size-less codes, which never dereference it. */
	if (KMX_IOC_SIZE(cmd) && !arg)
		return GE2D_ERR_INVALID;
	osal_atomic_inc_return(&ge2d_atomic);
	ret = ge2d_ioctl_handle(cmd, (void *)arg);
	osal_atomic_dec_return(&ge2d_atomic);
	return ret;
}
