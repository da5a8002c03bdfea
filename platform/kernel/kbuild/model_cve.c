// SPDX-License-Identifier: GPL-2.0
/*
 * Vision engine model. Setting the start bit (0x014 bit 24) makes it read
 * the task's 0x014[11:0] command lines at physical address 0x00C << 4.
 * Each 8-byte line is a value and a descriptor ([21:10] register word,
 * [9:5] msb, [4:0] lsb; tag 0x3FF ends a command); the value goes into
 * that field of the register. At each command's end the model performs
 * what the operator registers describe: DMA direct copies (mode 0) and
 * histograms are done for real on zone memory, the histogram kept for the
 * table port (0x3C0 select 4, data 0x3C4). After the last line it sets
 * the cycle and command counts and raises the interrupt.
 */
#include <linux/kernel.h>
#include <linux/seq_file.h>
#include <linux/string.h>

#include "board.h"
#include "kmx_board.h"

#define R_CMD_ADDR 0x00C
#define R_CMD_CFG 0x014
#define R_OP_CYCLES 0x038
#define R_CMD_NUM 0x03C
#define R_TIMEOUT_ST 0x05C
#define R_TBL_SEL 0x3C0
#define R_TBL_DATA 0x3C4
#define R_HEADER 0x408
#define R_SRC_ADDR0 0x40C
#define R_DST_ADDR0 0x42C
#define R_SRC_STRIDE01 0x440
#define R_DST_STRIDE01 0x450
#define R_WIN_XY 0x464
#define R_WIN_WH 0x468
#define R_DMA_MODE 0x46C

#define CFG_START BIT(24)
#define END_TAG 0x3FF
#define OP_DMA 0
#define OP_HIST 11
#define TBL_EQUALIZE 1
#define TBL_HIST 4

struct cve_model {
	u32 hist[256];
	u8 equalize[256];
	u32 tbl_index;
	unsigned int tasks, commands, faults;
};

static struct cve_model cve_model_state;

struct cve_window {
	u32 x, y, w, h;
};

static void cve_get_window(struct board_bank *b, struct cve_window *win)
{
	u32 xy = board_reg(b, R_WIN_XY), wh = board_reg(b, R_WIN_WH);

	win->x = (xy >> 16) & 0x3FFF;
	win->y = xy & 0x3FFF;
	win->w = (wh >> 16) & 0x3FFF;
	win->h = wh & 0x3FFF;
}

static u8 *cve_row(u32 addr16, u32 stride, u32 x, u32 y, u32 len)
{
	u64 phys = ((u64)addr16 << 4) + (u64)y * stride + x;

	return phys + len <= U32_MAX ? kmx_zone_virt((u32)phys, len) : NULL;
}

static int cve_dma(struct board_bank *b)
{
	u32 src = board_reg(b, R_SRC_ADDR0), dst = board_reg(b, R_DST_ADDR0);
	u32 sstride = ((board_reg(b, R_SRC_STRIDE01) >> 16) & 0x1FFF) << 4;
	u32 dstride = ((board_reg(b, R_DST_STRIDE01) >> 16) & 0x1FFF) << 4;
	u32 mode = (board_reg(b, R_DMA_MODE) >> 28) & 7, y;
	struct cve_window win;

	cve_get_window(b, &win);
	if (mode != 0)
		return 0; /* only direct copies are modelled */
	for (y = 0; y < win.h; y++) {
		u8 *from = cve_row(src, sstride, win.x, win.y + y, win.w);
		u8 *to = cve_row(dst, dstride, 0, y, win.w);

		if (!from || !to)
			return -1;
		memmove(to, from, win.w);
	}
	return 0;
}

static int cve_hist(struct board_bank *b, struct cve_model *m)
{
	u32 src = board_reg(b, R_SRC_ADDR0);
	u32 stride = ((board_reg(b, R_SRC_STRIDE01) >> 16) & 0x1FFF) << 4;
	struct cve_window win;
	u64 sum = 0;
	u32 x, y, i;

	cve_get_window(b, &win);
	memset(m->hist, 0, sizeof(m->hist));
	for (y = 0; y < win.h; y++) {
		u8 *row = cve_row(src, stride, win.x, win.y + y, win.w);

		if (!row)
			return -1;
		for (x = 0; x < win.w; x++)
			m->hist[row[x]]++;
	}
	/* The equalisation table of the same image: the scaled running sum. */
	for (i = 0; i < 256; i++) {
		sum += m->hist[i];
		m->equalize[i] =
			win.w && win.h ? (u8)(sum * 255 / ((u64)win.w * win.h))
				       : 0;
	}
	return 0;
}

static void cve_run_command(struct board_bank *b, struct cve_model *m)
{
	u32 op = board_reg(b, R_HEADER) >> 24;
	int ret = 0;

	m->commands++;
	if (op == OP_DMA)
		ret = cve_dma(b);
	else if (op == OP_HIST)
		ret = cve_hist(b, m);
	if (ret) {
		m->faults++;
		pr_warn("kmx_board: cve operation %u on memory outside the zone\n",
			op);
	}
}

static void cve_run_task(struct board_bank *b)
{
	struct cve_model *m = b->priv;
	u32 cfg = board_reg(b, R_CMD_CFG), lines = cfg & 0xFFF, i, commands = 0;
	u64 phys = (u64)board_reg(b, R_CMD_ADDR) << 4;
	u32 *line = phys + lines * 8ull <= U32_MAX
			    ? kmx_zone_virt((u32)phys, lines * 8)
			    : NULL;

	if (!line && lines) {
		m->faults++;
		pr_warn("kmx_board: cve command lines at 0x%llx outside the zone\n",
			phys);
	}
	for (i = 0; line && i < lines; i++) {
		u32 value = line[2 * i], desc = line[2 * i + 1];
		u32 tag = desc >> 22, reg = ((desc >> 10) & 0xFFF) * 4;
		u32 msb = (desc >> 5) & 0x1F, lsb = desc & 0x1F, mask;

		if (tag == END_TAG) {
			cve_run_command(b, m);
			commands++;
			continue;
		}
		if (reg >= b->size || msb < lsb || reg == R_CMD_CFG)
			continue;
		mask = GENMASK(msb, lsb);
		board_set_reg(b, reg,
			      (board_reg(b, reg) & ~mask) |
				      ((value << lsb) & mask));
	}
	m->tasks++;
	board_set_reg(b, R_OP_CYCLES, 666 * commands);
	board_set_reg(b, R_CMD_NUM, commands);
	board_set_reg(b, R_TIMEOUT_ST, 0);
	board_irq_raise(b->hwirq);
}

static u32 cve_model_read(struct board_bank *b, u32 offset, u32 stored)
{
	struct cve_model *m = b->priv;
	u32 sel = board_reg(b, R_TBL_SEL), i;

	if (offset != R_TBL_DATA)
		return stored;
	i = m->tbl_index++ & 0xFF;
	if (sel == TBL_HIST)
		return m->hist[i];
	if (sel == TBL_EQUALIZE)
		return m->equalize[i];
	return 0;
}

static void cve_model_write(struct board_bank *b, u32 offset, u32 value)
{
	struct cve_model *m = b->priv;
	u32 old = board_reg(b, offset);

	board_set_reg(b, offset, value);
	if (offset == R_TBL_SEL)
		m->tbl_index = 0;
	else if (offset == R_TBL_DATA)
		m->tbl_index++;
	else if (offset == R_CMD_CFG && (value & CFG_START) &&
		 !(old & CFG_START))
		cve_run_task(b);
}

static int cve_model_init(struct board_bank *b)
{
	memset(&cve_model_state, 0, sizeof(cve_model_state));
	b->priv = &cve_model_state;
	return 0;
}

void board_cve_show(struct seq_file *seq)
{
	seq_printf(seq, "cve tasks %u commands %u faults %u\n",
		   cve_model_state.tasks, cve_model_state.commands,
		   cve_model_state.faults);
}

const struct board_model board_cve_model = {
	.read = cve_model_read,
	.write = cve_model_write,
	.init = cve_model_init,
};
