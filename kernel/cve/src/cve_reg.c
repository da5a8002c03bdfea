// SPDX-License-Identifier: GPL-2.0
/*
 * Register access. The window is mapped at probe (device tree) or bring-up
 * (fixed window); an access without it is logged and skipped, so a missing
 * mapping never faults.
 */
#include "cve_reg.h"

static int check_cve_reg_map(u32 offset)
{
	if (!cve_regs_map) {
		log_trace(KMX_LOG_ERR, KMX_ID_CVE,
			  "[Func]:%s [Line]:%d [Error]:cve reg not map\n",
			  "check_cve_reg_map", 71);
		return 0;
	}
	return offset < CVE_REG_SIZE && !(offset & 3);
}

u32 cve_reg_read(u32 offset)
{
	if (!check_cve_reg_map(offset))
		return 0;
	return osal_ioread32((char __iomem *)cve_regs_map + offset);
}

void cve_reg_write(u32 offset, u32 value)
{
	if (!check_cve_reg_map(offset))
		return;
	osal_iowrite32(value, (char __iomem *)cve_regs_map + offset);
}

u32 cve_reg_read_word(u32 number)
{
	return cve_reg_read(number * 4u - CVE_REG_PHYS);
}

void cve_reg_write_field(u32 offset, u32 msb, u32 lsb, u32 value)
{
	u32 width = msb - lsb + 1;
	u32 mask = width >= 32 ? 0xFFFFFFFFu : (((1u << width) - 1u) << lsb);

	cve_reg_write(offset,
		      (cve_reg_read(offset) & ~mask) | ((value << lsb) & mask));
}

void cve_reset_pulse(void)
{
	cve_reg_write_field(CVE_REG_CTRL, 0, 0, 1);
	cve_reg_write_field(CVE_REG_CTRL, 0, 0, 0);
}

void cve_cq0_func_off(void)
{
	cve_reg_write_field(CVE_REG_CQ0_FUNC, 1, 0, 2);
	cve_reg_write_field(CVE_REG_CMD_CFG, 26, 26, 0);
	cve_reg_write_field(CVE_REG_CQ0_FUNC, 1, 0, 0);
}
