/*
 * Register map of the engine's control block and the one register accessor
 * of the driver: every read and write of the window goes through here.
 */
#ifndef CVE_REG_H
#define CVE_REG_H

#include "cve_common.h"

#define CVE_REG_PHYS 0xFE046000u
#define CVE_REG_SIZE 0x10000u

#define CVE_REG_CTRL 0x000 /* bit 0 soft reset, bit 2 set at bring-up */
#define CVE_REG_CQ0_FUNC 0x004 /* [1:0] queue-0 function control */
#define CVE_REG_CMD_ADDR 0x00C /* first command line, address >> 4 */
#define CVE_REG_CMD_CFG \
	0x014 /* [11:0] lines, bit 24 start, bit 26 queue-0 enable */
#define CVE_REG_INT_CLR 0x018 /* bit 0 */
#define CVE_REG_ENABLE 0x028 /* bit 0 engine enable */
#define CVE_REG_OP_CYCLES 0x038 /* cycles of the operation just finished */
#define CVE_REG_CMD_NUM 0x03C /* [8:0] commands in the task */
#define CVE_REG_HW_TIMEOUT 0x054 /* [31:2] limit, [1:0] mode */
#define CVE_REG_RUN_CNT 0x058 /* [29:0] free-running cycle counter */
#define CVE_REG_TIMEOUT_ST 0x05C /* non-zero: the engine gave up on a task */
#define CVE_REG_TBL_SEL 0x3C0 /* table port select */
#define CVE_REG_TBL_DATA 0x3C4 /* table port data, advances on each access */

#define CVE_TBL_NONE 0
#define CVE_TBL_EQUALIZE 1
#define CVE_TBL_TOF_IN 2
#define CVE_TBL_HIST 4
#define CVE_TBL_MAP 8
#define CVE_TBL_TOF_OUT0 0x10
#define CVE_TBL_TOF_OUT1 0x20
#define CVE_TBL_TOF_OUT2 0x40

#define CVE_HW_TIMEOUT_CYCLES \
	0x9EC96A00u /* 666000000 cycles: one second at 666 MHz */
#define CVE_CYCLES_PER_US 666

u32 cve_reg_read(u32 offset);
void cve_reg_write(u32 offset, u32 value);
/*
 * Register number n of the chip's word address space: byte n * 4 -
 * CVE_REG_PHYS.
 */
u32 cve_reg_read_word(u32 number);
/* Read-modify-write of bits [msb:lsb]. */
void cve_reg_write_field(u32 offset, u32 msb, u32 lsb, u32 value);

void cve_reset_pulse(void);
void cve_cq0_func_off(void);

#endif
