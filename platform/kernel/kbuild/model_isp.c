// SPDX-License-Identifier: GPL-2.0
/*
 * ISP model: the parts of the image signal processor that a frame's way
 * through the driver touches. The register-list DMA replays a write list
 * from zone memory into the bank when it is started (0x10404 bit 31) and
 * triggered (0x094 bit 16), and then sets its done bit (0x10408 bit 0,
 * written back to clear). At the end of a frame (kmx_board_isp_frame_done,
 * called by the capture stand-in) every write interface enabled in 0x010
 * stores the frame into its buffer, and bit 0 of the interrupt status
 * 0x1C4 is raised; writing bits to 0x084 clears them there.
 */
#include <linux/kernel.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>

#include "board.h"
#include "kmx_board.h"
#include "kmx_isp_model.h"

#define R_PATH_EN 0x010
#define R_IRQ_CLR 0x084
#define R_DMA_TRIGGER 0x094
#define R_IRQ_STAT 0x1C4
#define R_DMA_CTRL 0x10404
#define R_DMA_DONE 0x10408
#define R_DMA_ADDR 0x104C4
#define R_DMA_LEN 0x104CC

#define ISP_REG_BASE 0xFF000000u
/* Write lists reach only the buffered registers, not the DMA's own. */
#define ISP_LIST_LIMIT 0x10000u
#define ISP_LIST_MAX 32768u

#define WRMIF_BASE(n) (0xC400u + 0x100u * (n))
#define WRMIF_NUM 3
#define WR_P0_STRIDE 0x00
#define WR_P1_STRIDE 0x08
#define WR_P0_VWIN 0x24
#define WR_P1_VWIN 0x2C
#define WR_P0_ADDR 0x40
#define WR_P1_ADDR 0x44
#define WR_FMT 0x68

/* A plane larger than this is a programming fault, not a picture. */
#define ISP_PLANE_MAX (16u << 20)

struct isp_model {
	spinlock_t lock; /* status word, DMA state and counts */
	bool dma_armed;
	unsigned int frame;
	unsigned int dma_runs, dma_entries, dma_skipped;
	unsigned int writes, faults;
};

static struct isp_model isp_model_state;

/* ---------------- write interfaces ---------------- */

static u32 isp_plane_bytes(struct board_bank *b, u32 w, u32 stride_reg,
			   u32 vwin_reg)
{
	u32 stride = ((board_reg(b, w + stride_reg) >> 16) & 0x1FFF) * 16;
	u32 vwin = board_reg(b, w + vwin_reg);
	u32 first = vwin & 0x1FFF, last = (vwin >> 16) & 0x1FFF;

	return last >= first ? stride * (last - first + 1) : 0;
}

static void isp_fill_plane(struct isp_model *m, u32 phys, u32 bytes, u32 plane)
{
	u32 *words, i;

	if (!bytes)
		return;
	words = bytes <= ISP_PLANE_MAX ? kmx_zone_virt(phys, bytes) : NULL;
	if (!words) {
		m->faults++;
		pr_warn_ratelimited(
			"kmx_board: isp plane %u at 0x%x (%u bytes) outside the zone\n",
			plane, phys, bytes);
		return;
	}
	for (i = 0; i < bytes / 4; i++)
		words[i] = cpu_to_le32(kmx_isp_pattern(m->frame, plane, i));
}

static void isp_store_frame(struct board_bank *b, struct isp_model *m)
{
	u32 en = board_reg(b, R_PATH_EN), n;

	for (n = 0; n < WRMIF_NUM; n++) {
		u32 w = WRMIF_BASE(n);
		u32 planes = ((board_reg(b, w + WR_FMT) >> 4) & 3) + 1;

		if (!(en & BIT(8 + n)))
			continue;
		m->writes++;
		isp_fill_plane(m, board_reg(b, w + WR_P0_ADDR) << 4,
			       isp_plane_bytes(b, w, WR_P0_STRIDE, WR_P0_VWIN),
			       0);
		if (planes >= 2)
			isp_fill_plane(
				m, board_reg(b, w + WR_P1_ADDR) << 4,
				isp_plane_bytes(b, w, WR_P1_STRIDE, WR_P1_VWIN),
				1);
	}
}

/* ---------------- register-list DMA ---------------- */

static void isp_store(struct board_bank *b, u32 offset, u32 value);

static void isp_dma_run(struct board_bank *b, struct isp_model *m)
{
	u32 len = board_reg(b, R_DMA_LEN) & 0x3FFFFFFF;
	u32 n = (len + 1) / 2, phys = board_reg(b, R_DMA_ADDR), i;
	u32 *list = n && n <= ISP_LIST_MAX ? kmx_zone_virt(phys, n * 8) : NULL;

	m->dma_runs++;
	if (!list && n) {
		m->faults++;
		pr_warn_ratelimited(
			"kmx_board: isp write list at 0x%x (%u entries) outside the zone\n",
			phys, n);
	}
	for (i = 0; list && i < n; i++) {
		u32 value = le32_to_cpu(list[2 * i]);
		u32 addr = le32_to_cpu(list[2 * i + 1]);
		u32 off = addr - ISP_REG_BASE;

		if (addr < ISP_REG_BASE || off >= ISP_LIST_LIMIT || (off & 3)) {
			m->dma_skipped++;
			continue;
		}
		isp_store(b, off, value);
		m->dma_entries++;
	}
	board_set_reg(b, R_DMA_CTRL, board_reg(b, R_DMA_CTRL) & ~BIT(31));
	board_set_reg(b, R_DMA_DONE, board_reg(b, R_DMA_DONE) | BIT(0));
}

/* ---------------- accesses ---------------- */

/* A store by the driver or by the DMA; the caller holds the model's lock. */
static void isp_store(struct board_bank *b, u32 offset, u32 value)
{
	switch (offset) {
	case R_IRQ_CLR:
		board_set_reg(b, R_IRQ_STAT, board_reg(b, R_IRQ_STAT) & ~value);
		break;
	case R_DMA_DONE:
		board_set_reg(b, R_DMA_DONE, board_reg(b, R_DMA_DONE) & ~value);
		return;
	case R_IRQ_STAT:
		return; /* read-only */
	}
	board_set_reg(b, offset, value);
}

static void isp_model_write(struct board_bank *b, u32 offset, u32 value)
{
	struct isp_model *m = b->priv;
	unsigned long flags;

	spin_lock_irqsave(&m->lock, flags);
	isp_store(b, offset, value);
	if (offset == R_DMA_CTRL) {
		if (value & BIT(27)) {
			m->dma_armed = false;
			board_set_reg(b, R_DMA_DONE, 0);
		} else if (value & BIT(31)) {
			m->dma_armed = true;
		}
	} else if (offset == R_DMA_TRIGGER && (value & BIT(16)) &&
		   m->dma_armed) {
		m->dma_armed = false;
		isp_dma_run(b, m);
	}
	spin_unlock_irqrestore(&m->lock, flags);
}

static struct board_bank *isp_bank;

void kmx_board_isp_frame_done(void)
{
	struct board_bank *b = READ_ONCE(isp_bank);
	struct isp_model *m;
	unsigned long flags;

	if (!b)
		return;
	m = b->priv;
	spin_lock_irqsave(&m->lock, flags);
	m->frame++;
	isp_store_frame(b, m);
	board_set_reg(b, R_IRQ_STAT, board_reg(b, R_IRQ_STAT) | BIT(0));
	spin_unlock_irqrestore(&m->lock, flags);
}
EXPORT_SYMBOL(kmx_board_isp_frame_done);

static int isp_model_init(struct board_bank *b)
{
	memset(&isp_model_state, 0, sizeof(isp_model_state));
	spin_lock_init(&isp_model_state.lock);
	b->priv = &isp_model_state;
	WRITE_ONCE(isp_bank, b);
	return 0;
}

static void isp_model_exit(struct board_bank *b)
{
	WRITE_ONCE(isp_bank, NULL);
}

void board_isp_show(struct seq_file *seq)
{
	struct isp_model *m = &isp_model_state;

	seq_printf(
		seq,
		"isp frames %u writes %u dma %u entries %u skipped %u faults %u\n",
		m->frame, m->writes, m->dma_runs, m->dma_entries,
		m->dma_skipped, m->faults);
}

const struct board_model board_isp_model = {
	.write = isp_model_write,
	.init = isp_model_init,
	.exit = isp_model_exit,
};
