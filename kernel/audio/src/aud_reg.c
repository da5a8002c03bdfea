// SPDX-License-Identifier: GPL-2.0
/*
 * Register map of the audio block. The seven windows are mapped once at
 * pre-initialisation; every access translates a physical register address
 * into its window, so a register outside every window is reported and
 * skipped rather than written somewhere else.
 */
#include "aud_reg.h"

const struct aud_res res_arr[AUD_REG_WINDOWS] = {
	{ 0xFE331000u, 0xFE3313FFu }, /* PDM */
	{ 0xFE330000u, 0xFE330FFFu }, /* audio top, FIFOs, TDM */
	{ 0xFE331400u, 0xFE3317FFu },
	{ 0xFE332000u, 0xFE332FFFu }, /* effect block */
	{ 0xFE331C00u, 0xFE331D03u },
	{ 0xFE01A000u, 0xFE01A01Fu }, /* internal codec */
	{ 0xFE008100u, 0xFE00811Fu }, /* HiFi PLL */
};

static void __iomem *reg_map[AUD_REG_WINDOWS];

/* ---------------- windows ---------------- */

int aud_map_reg(void)
{
	size_t i;
	u32 size;

	for (i = 0; i < AUD_REG_WINDOWS; i++) {
		if (!res_arr[i].start || reg_map[i])
			continue;
		size = res_arr[i].end - res_arr[i].start + 1;
		reg_map[i] = osal_ioremap(res_arr[i].start, size);
		aud_dbg("map i=%zu reg start=%x size=%x => p=%lx\n", i,
			res_arr[i].start, size, (unsigned long)reg_map[i]);
		if (!reg_map[i])
			return -ENOMEM;
	}
	return 0;
}

void aud_unmap_reg(void)
{
	size_t i;

	for (i = 0; i < AUD_REG_WINDOWS; i++) {
		if (reg_map[i])
			osal_iounmap(reg_map[i]);
		reg_map[i] = NULL;
	}
}

void __iomem *aud_map(u32 addr)
{
	size_t i;

	for (i = 0; i < AUD_REG_WINDOWS; i++) {
		if (addr >= res_arr[i].start && addr <= res_arr[i].end &&
		    reg_map[i])
			return (char __iomem *)reg_map[i] +
			       (addr - res_arr[i].start);
	}
	aud_err("no map reg=%x\n", addr);
	return NULL;
}

/* ---------------- access ---------------- */

u32 aud_read(u32 addr)
{
	void __iomem *p = aud_map(addr);

	return p ? osal_ioread32(p) : 0;
}

void aud_write(u32 addr, u32 value)
{
	void __iomem *p = aud_map(addr);

	if (p)
		osal_iowrite32(value, p);
}

void aud_update_bits(u32 addr, u32 mask, u32 value)
{
	void __iomem *p = aud_map(addr);
	u32 old;

	if (!p)
		return;
	old = osal_ioread32(p);
	osal_iowrite32((old & ~mask) | (value & mask), p);
}

void aud_update_bit(u32 addr, u32 mask, u32 value)
{
	u32 shift = mask & 0xFFu;

	if (shift >= 32)
		value = 0;
	else if (shift)
		value <<= shift;
	aud_update_bits(addr, mask, value);
}

void aud_dump_reg(u32 addr)
{
	aud_info("0x%08x: 0x%08x\n", addr, aud_read(addr));
}

/* ---------------- channel masks ---------------- */

u32 aud_calc_chmsk_by_chnum(u32 n)
{
	return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

u32 aud_calc_chnum_by_chmsk(u32 mask)
{
	u32 n = 0;

	for (; mask; mask &= mask - 1)
		n++;
	return n;
}

/* ---------------- debugging hooks without a body on this chip ---------- */

void dump_pin_pad(void)
{
}

void dump_pdm_reg(void)
{
}

void dump_acodec_reg(void)
{
}

void external_mclk_set(void)
{
}
