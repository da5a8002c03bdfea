// SPDX-License-Identifier: GPL-2.0
/*
 * Audio block model behind the top register window: the DDR FIFOs and the
 * TDM 0 wire. An enabled FIFO with a ring (start, finish word) and an
 * interrupt count moves its current DMA address by count x 8 bytes a
 * period, wraps after the finish word and raises its interrupt when the
 * address-reached interrupt is enabled. The period comes from the stream's
 * frame clock (HiFi PLL over the MCLK, bit-clock and frame-clock dividers
 * of the TDM's clock generator) and sample layout, and an hrtimer paces it.
 * A playback FIFO feeding an enabled TDM output 0 puts what it reads on the
 * wire; a capture FIFO reading an enabled TDM input 0 (or the enabled TDM
 * loopback input) takes it off, and silence when the wire is empty.
 */
#include <linux/bitops.h>
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "board.h"
#include "kmx_board.h"

#define AUD_NR_FIFOS 5

/* Offsets inside a FIFO's register block. */
#define DDR_CTRL0 0x00
#define DDR_CTRL1 0x04
#define DDR_START 0x08
#define DDR_FINISH 0x0C
#define DDR_INT_COUNT 0x10
#define DDR_STATUS2 0x18
#define DDR_INIT 0x24
#define DDR_CTRL2 0x28

#define CTRL0_EN BIT(31)
#define CTRL0_INT_ADDR BIT(18)
#define FRDDR_DST_EN BIT(4)

/* TDM blocks (offsets in the window) and their control words. */
#define TDMIN_A 0x300
#define TDMIN_B 0x340
#define TDMIN_LB 0x3C0
#define TDMOUT_A 0x500
#define TDMOUT_B 0x540
#define TDMIN_MASK0 0x08
#define TDMOUT_CTRL1 0x04
#define TDM_EN BIT(31)

#define TDM_MCLK_CTRL(n) (0x008 + 4 * (n))
#define TDM_SCLK_CTRL0(n) (0x040 + 8 * (n))

/* Capture source selector values of TDM inputs a, b and the loopback. */
#define SRC_TDMIN_A 0
#define SRC_TDMIN_B 1
#define SRC_TDMIN_LB 6

#define HIFI_PLL_HZ 589824000ull
#define FALLBACK_RATE 48000u
/* What may be in flight between the two FIFOs: the wire's delay. */
#define WIRE_BYTES (64 * 1024)

enum {
	AUD_PLAY,
	AUD_CAP
};

struct aud_fifo {
	struct hrtimer timer;
	struct board_bank *bank;
	int dir;
	unsigned int index;
	u32 base;
	int hwirq;
	bool running;
	u32 start, len, pos; /* ring and the next byte of it */
	u32 period_bytes;
	ktime_t period;
	u64 periods; /* moved since load */
	u64 silent; /* capture bytes the wire had not */
};

struct aud_model {
	spinlock_t lock; /* FIFO state and the wire */
	struct aud_fifo fifo[2][AUD_NR_FIFOS];
	u8 *wire;
	u32 wire_head, wire_fill;
	u64 wire_dropped;
	u64 irqs;
};

static struct aud_model aud_model_state;

static const u32 aud_bases[2][AUD_NR_FIFOS] = {
	[AUD_PLAY] = { 0x1C0, 0x200, 0x240, 0x880, 0x940 },
	[AUD_CAP] = { 0x100, 0x140, 0x180, 0x840, 0x900 },
};

static const int aud_irqs[2][AUD_NR_FIFOS] = {
	[AUD_PLAY] = { BOARD_IRQ_FRDDR_A, BOARD_IRQ_FRDDR_B, -1, -1, -1 },
	[AUD_CAP] = { BOARD_IRQ_TODDR_A, BOARD_IRQ_TODDR_B, -1, -1, -1 },
};

static u32 fifo_reg(const struct aud_fifo *f, u32 off)
{
	return board_reg(f->bank, f->base + off);
}

/* The TDM a FIFO works with: 0 or 1, -1 for another interface. */
static int fifo_tdm(const struct aud_fifo *f)
{
	u32 v;

	if (f->dir == AUD_PLAY) {
		v = fifo_reg(f, DDR_CTRL2);
		return (v & FRDDR_DST_EN) && (v & 7) <= 1 ? (int)(v & 7) : -1;
	}
	v = (fifo_reg(f, DDR_CTRL1) >> 26) & 0x1F;
	return v == SRC_TDMIN_A || v == SRC_TDMIN_B ? (int)v : -1;
}

/* Frame clock of a TDM's clock generator as the dividers give it. */
static u32 tdm_rate(struct board_bank *b, int tdm)
{
	u32 mclk = board_reg(b, TDM_MCLK_CTRL(tdm));
	u32 sclk = board_reg(b, TDM_SCLK_CTRL0(tdm));
	u64 div = (u64)((mclk & 0xFFFF) + 1) * (((sclk >> 20) & 0x3FF) + 1) *
		  ((sclk & 0x3FF) + 1);
	u64 rate = div64_u64(HIFI_PLL_HZ, div);

	return rate >= 4000 && rate <= 384000 ? (u32)rate : FALLBACK_RATE;
}

/* Bytes of one frame in memory. */
static u32 fifo_frame_bytes(const struct aud_fifo *f, int tdm)
{
	u32 ctrl0 = fifo_reg(f, DDR_CTRL0), bytes, ch = 0, lane, type, bits;
	u32 tdmin = tdm == 1 ? TDMIN_B : TDMIN_A;
	u32 tdmout = tdm == 1 ? TDMOUT_B : TDMOUT_A;

	if (f->dir == AUD_PLAY) {
		/* The output's FIFO data type: 0 bytes, 2 halfwords, 4 words.
		 */
		ch = ((fifo_reg(f, DDR_CTRL2) >> 24) & 0xFF) + 1;
		type = (board_reg(f->bank, tdmout + TDMOUT_CTRL1) >> 4) & 7;
		bytes = type >= 4 ? 4 : type >= 2 ? 2 : 1;
		return ch * bytes;
	}
	type = (ctrl0 >> 13) & 7;
	bits = 32 - ((ctrl0 >> 3) & 0x1F);
	bytes = type == 4 ? 4 : DIV_ROUND_UP(bits, 8);
	for (lane = 0; tdm >= 0 && lane < 4; lane++)
		ch += hweight32(
			board_reg(f->bank, tdmin + TDMIN_MASK0 + 4 * lane));
	return (ch ? ch : 2) * bytes;
}

static bool fifo_wire_out(const struct aud_fifo *f)
{
	u32 v = fifo_reg(f, DDR_CTRL2);

	return (v & FRDDR_DST_EN) && (v & 7) == 0 &&
	       (board_reg(f->bank, TDMOUT_A) & TDM_EN);
}

static bool fifo_wire_in(const struct aud_fifo *f)
{
	u32 src = (fifo_reg(f, DDR_CTRL1) >> 26) & 0x1F;

	return (src == SRC_TDMIN_A && (board_reg(f->bank, TDMIN_A) & TDM_EN)) ||
	       (src == SRC_TDMIN_LB && (board_reg(f->bank, TDMIN_LB) & TDM_EN));
}

static void wire_put(struct aud_model *m, const u8 *p, u32 n)
{
	while (n && m->wire_fill < WIRE_BYTES) {
		u32 tail = (m->wire_head + m->wire_fill) % WIRE_BYTES;
		u32 k = min3(n, WIRE_BYTES - tail, WIRE_BYTES - m->wire_fill);

		memcpy(m->wire + tail, p, k);
		m->wire_fill += k;
		p += k;
		n -= k;
	}
	m->wire_dropped += n;
}

static u32 wire_take(struct aud_model *m, u8 *p, u32 n)
{
	u32 done = 0;

	while (done < n && m->wire_fill) {
		u32 k = min3(n - done, WIRE_BYTES - m->wire_head, m->wire_fill);

		memcpy(p + done, m->wire + m->wire_head, k);
		m->wire_head = (m->wire_head + k) % WIRE_BYTES;
		m->wire_fill -= k;
		done += k;
	}
	return done;
}

/* One period of a running FIFO; the lock is held. */
static void fifo_move(struct aud_model *m, struct aud_fifo *f)
{
	bool wired = f->dir == AUD_CAP ? fifo_wire_in(f) : fifo_wire_out(f);
	u32 done = 0;

	while (done < f->period_bytes) {
		u32 n = min(f->period_bytes - done, f->len - f->pos);
		u8 *p = kmx_zone_virt(f->start + f->pos, n);

		if (!p) {
			/* The ring was freed under a running FIFO. */
			f->running = false;
			pr_warn("kmx_board: audio fifo %s%u ring 0x%x outside the zone\n",
				f->dir == AUD_CAP ? "toddr_" : "frddr_",
				f->index, f->start);
			return;
		}
		if (f->dir == AUD_CAP) {
			u32 got = wired ? wire_take(m, p, n) : 0;

			memset(p + got, 0, n - got);
			f->silent += n - got;
		} else if (wired) {
			wire_put(m, p, n);
		}
		done += n;
		f->pos = (f->pos + n) % f->len;
	}
	board_set_reg(f->bank, f->base + DDR_STATUS2, f->start + f->pos);
	f->periods++;
}

static enum hrtimer_restart fifo_tick(struct hrtimer *t)
{
	struct aud_fifo *f = container_of(t, struct aud_fifo, timer);
	struct aud_model *m = &aud_model_state;
	unsigned long flags;
	u64 missed, ring_periods;
	bool irq, again;

	spin_lock_irqsave(&m->lock, flags);
	/* Stopped, or started again meanwhile (the timer is queued anew). */
	if (!f->running || hrtimer_is_queued(t)) {
		spin_unlock_irqrestore(&m->lock, flags);
		return HRTIMER_NORESTART;
	}
	/* A late timer catches up, but never by more than the whole ring. */
	missed = hrtimer_forward_now(t, f->period);
	ring_periods = max(1u, f->len / f->period_bytes);
	for (missed = min(missed, ring_periods); missed && f->running; missed--)
		fifo_move(m, f);
	again = f->running;
	irq = again && f->hwirq >= 0 &&
	      (fifo_reg(f, DDR_CTRL0) & CTRL0_INT_ADDR);
	if (irq)
		m->irqs++;
	spin_unlock_irqrestore(&m->lock, flags);
	if (irq)
		board_irq_raise(f->hwirq);
	return again ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

/* Enable: takes the ring and the pace the registers give now. */
static void fifo_start(struct aud_model *m, struct aud_fifo *f)
{
	u32 start = fifo_reg(f, DDR_START), finish = fifo_reg(f, DDR_FINISH);
	u32 count = fifo_reg(f, DDR_INT_COUNT), init = fifo_reg(f, DDR_INIT);
	int tdm = fifo_tdm(f);
	u32 rate = tdm_rate(f->bank, tdm < 0 ? 0 : tdm);
	u64 byte_rate = (u64)rate * fifo_frame_bytes(f, tdm);

	if (!start || finish < start || !count || count > U32_MAX / 8)
		return;
	f->start = start;
	f->len = finish + 8 - start;
	f->pos = init > start && init - start < f->len ? init - start : 0;
	f->period_bytes = min(count * 8, f->len);
	f->period = ns_to_ktime(
		div64_u64((u64)f->period_bytes * NSEC_PER_SEC, byte_rate));
	f->running = true;
	board_set_reg(f->bank, f->base + DDR_STATUS2, f->start + f->pos);
	hrtimer_start(&f->timer, f->period, HRTIMER_MODE_REL_HARD);
}

static struct aud_fifo *fifo_of_ctrl0(struct aud_model *m, u32 offset)
{
	int d, i;

	for (d = 0; d < 2; d++)
		for (i = 0; i < AUD_NR_FIFOS; i++)
			if (aud_bases[d][i] + DDR_CTRL0 == offset)
				return &m->fifo[d][i];
	return NULL;
}

static void audio_model_write(struct board_bank *b, u32 offset, u32 value)
{
	struct aud_model *m = b->priv;
	struct aud_fifo *f = fifo_of_ctrl0(m, offset);
	unsigned long flags;
	u32 old;

	if (!f) {
		board_set_reg(b, offset, value);
		return;
	}
	spin_lock_irqsave(&m->lock, flags);
	old = board_reg(b, offset);
	board_set_reg(b, offset, value);
	if ((value & CTRL0_EN) && !(old & CTRL0_EN))
		fifo_start(m, f);
	else if (!(value & CTRL0_EN))
		f->running = false; /* the timer sees it and stops */
	spin_unlock_irqrestore(&m->lock, flags);
}

static int audio_model_init(struct board_bank *b)
{
	struct aud_model *m = &aud_model_state;
	int d, i;

	memset(m, 0, sizeof(*m));
	spin_lock_init(&m->lock);
	m->wire = vzalloc(WIRE_BYTES);
	if (!m->wire)
		return -ENOMEM;
	for (d = 0; d < 2; d++) {
		for (i = 0; i < AUD_NR_FIFOS; i++) {
			struct aud_fifo *f = &m->fifo[d][i];

			hrtimer_init(&f->timer, CLOCK_MONOTONIC,
				     HRTIMER_MODE_REL_HARD);
			f->timer.function = fifo_tick;
			f->bank = b;
			f->dir = d;
			f->index = i;
			f->base = aud_bases[d][i];
			f->hwirq = aud_irqs[d][i];
		}
	}
	b->priv = m;
	return 0;
}

static void audio_model_exit(struct board_bank *b)
{
	struct aud_model *m = b->priv;
	unsigned long flags;
	int d, i;

	if (!m)
		return;
	spin_lock_irqsave(&m->lock, flags);
	for (d = 0; d < 2; d++)
		for (i = 0; i < AUD_NR_FIFOS; i++)
			m->fifo[d][i].running = false;
	spin_unlock_irqrestore(&m->lock, flags);
	for (d = 0; d < 2; d++)
		for (i = 0; i < AUD_NR_FIFOS; i++)
			hrtimer_cancel(&m->fifo[d][i].timer);
	vfree(m->wire);
	m->wire = NULL;
	b->priv = NULL;
}

/* "audio running N irqs N dropped N" and a line for each FIFO that ran:
 * "audio frddr_a periods N silent N". */
void board_audio_show(struct seq_file *seq)
{
	struct aud_model *m = &aud_model_state;
	unsigned long flags;
	unsigned int running = 0;
	int d, i;

	spin_lock_irqsave(&m->lock, flags);
	for (d = 0; d < 2; d++)
		for (i = 0; i < AUD_NR_FIFOS; i++)
			running += m->fifo[d][i].running;
	seq_printf(seq, "audio running %u irqs %llu dropped %llu\n", running,
		   m->irqs, m->wire_dropped);
	for (d = 0; d < 2; d++) {
		for (i = 0; i < AUD_NR_FIFOS; i++) {
			struct aud_fifo *f = &m->fifo[d][i];

			if (!f->periods)
				continue;
			seq_printf(seq, "audio %s%c periods %llu silent %llu\n",
				   d == AUD_CAP ? "toddr_" : "frddr_", 'a' + i,
				   f->periods, f->silent);
		}
	}
	spin_unlock_irqrestore(&m->lock, flags);
}

const struct board_model board_audio_model = {
	.write = audio_model_write,
	.init = audio_model_init,
	.exit = audio_model_exit,
};
