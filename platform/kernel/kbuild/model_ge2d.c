// SPDX-License-Identifier: GPL-2.0
/*
 * 2D engine model. Writing 0x90000000 to register 129 runs the command
 * loop: register 130 gives the frame length (16-byte units, bits 0-7) and
 * count (bits 8-15), register 131 the first frame's physical address
 * (bits 2-31 in 0-29, bits 32-33 in 30-31). Each frame is a list of
 * (value, register) pairs applied in order; a command write (register 163,
 * bit 0) performs the operation the registers describe. Fills and copies
 * between single-plane surfaces are done for real on zone memory; the
 * interrupt is raised after the frame that sets bit 24 of register 161.
 */
#include <linux/kernel.h>
#include <linux/seq_file.h>
#include <linux/string.h>

#include "board.h"
#include "kmx_board.h"

#define R_LOOP 129
#define R_LOOP_FMT 130
#define R_LOOP_ADDR 131
#define R_DP 161
#define R_FMT 162
#define R_CMD 163
#define R_SRC1_COLOR 166
#define R_SRC1_WIN_X 170
#define R_SRC1_WIN_Y 171
#define R_DST_WIN_X 182
#define R_DST_WIN_Y 183
#define R_DST_ADDR 242
#define R_DST_STRIDE 243
#define R_SRC1_ADDR 246
#define R_SRC1_STRIDE 247

#define LOOP_START 0x90000000u
#define CMD_START BIT(0)
#define CMD_SRC1_FILL BIT(8)
#define DP_IRQ BIT(24)

struct ge2d_model {
	unsigned int frames; /* frames run since load */
	unsigned int ops; /* operations performed */
	unsigned int faults; /* operations on memory outside the zone */
};

static struct ge2d_model ge2d_model_state;

struct ge2d_plane {
	u32 addr, stride, bpp;
	u32 x0, x1, y0, y1; /* inclusive window */
};

static u32 ge2d_get(struct board_bank *b, u32 reg)
{
	return b->regs[reg];
}

static void *ge2d_plane_row(const struct ge2d_plane *p, u32 y)
{
	u32 width = (p->x1 - p->x0 + 1) * p->bpp;
	u64 phys = (u64)p->addr + (u64)y * p->stride + (u64)p->x0 * p->bpp;

	if (phys + width > U32_MAX)
		return NULL;
	return kmx_zone_virt((u32)phys, width);
}

/* Destination (and source-1) windows: end in bits 0-13, start in 16-29;
 * the source-1 y word holds end + 1. */
static void ge2d_window(u32 x, u32 y, bool y_end_plus_one, struct ge2d_plane *p)
{
	p->x0 = (x >> 16) & 0x3FFF;
	p->x1 = x & 0x3FFF;
	p->y0 = (y >> 16) & 0x3FFF;
	p->y1 = (y & 0x3FFF) - (y_end_plus_one ? 1 : 0);
}

static void ge2d_fill(u8 *row, u32 pixels, u32 bpp, u32 colour)
{
	u32 i, k;

	for (i = 0; i < pixels; i++)
		for (k = 0; k < bpp; k++)
			row[i * bpp + k] = (u8)(colour >> (8 * k));
}

static void ge2d_run_command(struct board_bank *b, u32 cmd)
{
	struct ge2d_model *m = b->priv;
	struct ge2d_plane dst, src;
	u32 fmt = ge2d_get(b, R_FMT), y;

	dst.addr = ge2d_get(b, R_DST_ADDR) << 3;
	dst.stride = ge2d_get(b, R_DST_STRIDE) << 3;
	dst.bpp = ((fmt >> 16) & 3) + 1;
	ge2d_window(ge2d_get(b, R_DST_WIN_X), ge2d_get(b, R_DST_WIN_Y), false,
		    &dst);
	if (dst.x1 < dst.x0 || dst.y1 < dst.y0 || !dst.addr)
		goto fault;
	m->ops++;
	if (cmd & CMD_SRC1_FILL) {
		for (y = dst.y0; y <= dst.y1; y++) {
			u8 *row = ge2d_plane_row(&dst, y);

			if (!row)
				goto fault;
			ge2d_fill(row, dst.x1 - dst.x0 + 1, dst.bpp,
				  ge2d_get(b, R_SRC1_COLOR));
		}
		return;
	}
	src.addr = ge2d_get(b, R_SRC1_ADDR) << 3;
	src.stride = ge2d_get(b, R_SRC1_STRIDE) << 3;
	src.bpp = (fmt & 3) + 1;
	ge2d_window(ge2d_get(b, R_SRC1_WIN_X), ge2d_get(b, R_SRC1_WIN_Y), true,
		    &src);
	/* A copy: same size and pixel width only (no scaler in the model). */
	if (src.bpp != dst.bpp || src.x1 - src.x0 != dst.x1 - dst.x0 ||
	    src.y1 - src.y0 != dst.y1 - dst.y0 || !src.addr)
		goto fault;
	for (y = 0; y <= dst.y1 - dst.y0; y++) {
		u8 *to = ge2d_plane_row(&dst, dst.y0 + y);
		u8 *from = ge2d_plane_row(&src, src.y0 + y);

		if (!to || !from)
			goto fault;
		memmove(to, from, (dst.x1 - dst.x0 + 1) * dst.bpp);
	}
	return;
fault:
	m->faults++;
	pr_warn("kmx_board: ge2d command 0x%x on memory outside the zone\n",
		cmd);
}

static void ge2d_run_loop(struct board_bank *b)
{
	struct ge2d_model *m = b->priv;
	u32 fmt = ge2d_get(b, R_LOOP_FMT), a = ge2d_get(b, R_LOOP_ADDR);
	u32 len = (fmt & 0xFF) * 16, count = (fmt >> 8) & 0xFF, f, i;
	u64 phys = ((u64)(a & 0x3FFFFFFF) << 2) | ((u64)(a >> 30) << 32);
	bool irq = false;

	for (f = 0; f < count; f++) {
		u64 fp = phys + (u64)f * len;
		u32 *pairs = fp + len <= U32_MAX ? kmx_zone_virt((u32)fp, len)
						 : NULL;

		if (!pairs) {
			m->faults++;
			pr_warn("kmx_board: ge2d frame at 0x%llx outside the zone\n",
				fp);
			break;
		}
		for (i = 0; i + 1 < len / 4; i += 2) {
			u32 value = pairs[i], reg = pairs[i + 1];

			if (reg > 255 || reg == R_LOOP || reg == R_LOOP_FMT ||
			    reg == R_LOOP_ADDR)
				continue;
			b->regs[reg] = value;
			if (reg == R_DP && (value & DP_IRQ))
				irq = true;
			if (reg == R_CMD && (value & CMD_START))
				ge2d_run_command(b, value);
		}
		m->frames++;
		if (irq)
			break;
	}
	if (irq)
		board_irq_raise(b->hwirq);
}

static void ge2d_model_write(struct board_bank *b, u32 offset, u32 value)
{
	board_set_reg(b, offset, value);
	if (offset == R_LOOP * 4 && value == LOOP_START)
		ge2d_run_loop(b);
	else if (offset == R_CMD * 4 && (value & CMD_START)) {
		/* The CPU-written (direct) mode: one frame, one command. */
		ge2d_run_command(b, value);
		if (board_reg(b, R_DP * 4) & DP_IRQ)
			board_irq_raise(b->hwirq);
	}
}

static int ge2d_model_init(struct board_bank *b)
{
	memset(&ge2d_model_state, 0, sizeof(ge2d_model_state));
	b->priv = &ge2d_model_state;
	return 0;
}

void board_ge2d_show(struct seq_file *seq)
{
	seq_printf(seq, "ge2d frames %u ops %u faults %u\n",
		   ge2d_model_state.frames, ge2d_model_state.ops,
		   ge2d_model_state.faults);
}

const struct board_model board_ge2d_model = {
	.write = ge2d_model_write,
	.init = ge2d_model_init,
};
