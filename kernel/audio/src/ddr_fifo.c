// SPDX-License-Identifier: GPL-2.0
/*
 * DDR FIFOs. Every FIFO of a direction has the same register block at its
 * own base; the registry slots are instance records filled from the const
 * table ddr_info, and every operation takes its slot. Capture FIFOs write
 * interface samples into a ring in memory, playback FIFOs read them from
 * one; both raise an interrupt each time the interrupt address count of
 * 8-byte words has moved.
 */
#include "ddr_fifo.h"
#include "aud_reg.h"
#include "aud_runtime.h"

/* Depths are this chip's: 512, 512 and 256 bytes for FIFOs a to c; d and e
 * take the smaller. */
const struct ddr_desc ddr_info[2][DDR_FIFO_NUM] = {
	[AUD_PLAYBACK] = {
		{ 0xFE3301C0u, "frddr_a", 512, 0 },
		{ 0xFE330200u, "frddr_b", 512, 1 },
		{ 0xFE330240u, "frddr_c", 256, -1 },
		{ 0xFE330880u, "frddr_d", 256, -1 },
		{ 0xFE330940u, "frddr_e", 256, -1 },
	},
	[AUD_CAPTURE] = {
		{ 0xFE330100u, "toddr_a", 512, 0 },
		{ 0xFE330140u, "toddr_b", 512, 1 },
		{ 0xFE330180u, "toddr_c", 256, -1 },
		{ 0xFE330840u, "toddr_d", 256, -1 },
		{ 0xFE330900u, "toddr_e", 256, -1 },
	},
};

/* Source ids of the streams, by name. */
const char *const toddr_src_table[DDR_SRC_NUM] = {
	"tdmin_a",      "tdmin_b",      "tdmin_c",
	"tdmin_d",      "spdifin",      "pdmin",
	"fratv",        "tdmin_lb",     "loopback_a",
	"frhdmirx",     "loopback_b",   "spdifin_lb",
	"earc_rx_dmac", "frhdmirx_pao", "resample_a",
	"resample_b",   "vad",          "tdmin_vad",
	"pdmin_b",      "tdminb_lb",    "tdmin_vad_toddr",
};

/* The selector values of this chip by source name. */
const struct ddr_src_entry toddr_srcs_v3[] = {
	{ "tdmin_a", 0 },
	{ "tdmin_b", 1 },
	{ "tdmin_c", 2 },
	{ "tdmin_d", 18 },
	{ "spdifin", 3 },
	{ "pdmin", 4 },
	{ "fratv", 5 },
	{ "tdmin_lb", 6 },
	{ "loopback_a", 7 },
	{ "frhdmirx", 8 },
	{ "loopback_b", 9 },
	{ "spdifin_lb", -1 },
	{ "earc_rx_dmac", -1 },
	{ "frhdmirx_pao", 12 },
	{ "resample_a", 13 },
	{ "resample_b", 14 },
	{ "vad", 15 },
	{ "tdmin_vad", -1 },
	{ "pdmin_b", 16 },
	{ "tdminb_lb", 17 },
	{ "tdmin_vad_toddr", -1 },
	{ "", 0 },
};

// Because stop_by_status is 0, capture FIFOs stop through the FIFO count check, while playback
// FIFOs poll the status flag whatever this field says. src_reg is the selector address of FIFO a
// and has to be moved to the FIFO in use before it is written.
const struct ddr_chipinfo ddr_chipinfo = {
	.no_init_addr = 0,
	.fifo_bit0 = 1,
	.ctrl1_12bit = 1,
	.stop_by_status = 0,
	.srcs = toddr_srcs_v3,
	.src_reg = TODDR_A_BASE + DDR_CTRL1,
};

// The slot index is also the hardware FIFO number, which the runtime keeps as toddr_index or
// frddr_index. Zeroed storage means every slot starts free.
static struct toddr toddrs[DDR_SLOT_NUM];
static struct frddr frddrs[DDR_SLOT_NUM];
/* Interrupt numbers of FIFOs a and b from the device tree, by direction. */
static int ddr_irqs[2][2] = { { -1, -1 }, { -1, -1 } };
// Held while a slot is claimed or released, so that two streams opening together cannot pick the
// same free FIFO.
static osal_mutex_t ddr_lock;

/* ---------------- registry ---------------- */

int ddr_fifo_init(void)
{
	return osal_mutex_init(&ddr_lock);
}

// Drops every claim at once, so no stream may still hold a pointer into the slot arrays. The
// interrupt numbers in ddr_irqs are kept.
void ddr_fifo_exit(void)
{
	osal_mutex_destroy(&ddr_lock);
	osal_memset(toddrs, 0, sizeof(toddrs));
	osal_memset(frddrs, 0, sizeof(frddrs));
}

// Must run before a FIFO is claimed, because registration copies the number into the slot. FIFO
// numbers from 2 up are ignored, since their ddr_info rows have no interrupt slot.
void cvx_ddr_set_irq(int direction, u32 fifo, int irq)
{
	if (fifo < 2)
		ddr_irqs[direction ? AUD_CAPTURE : AUD_PLAYBACK][fifo] = irq;
}

// Gives -1 both for FIFOs c to e, which have no slot, and for a or b until their number has been
// set. The indexes are not checked here, so callers keep fifo below DDR_FIFO_NUM.
static int ddr_fifo_irq(int direction, u32 fifo)
{
	int slot = ddr_info[direction][fifo].irq_slot;

	return slot < 0 ? -1 : ddr_irqs[direction][slot];
}

// Index 4 is refused with a log entry; 2 and 3 pass the check but still give -1 from the table,
// without a message.
int toddrindex_to_irq(u32 index)
{
	if (index > 3) {
		log_trace(
			KMX_LOG_ERR, AUD_MOD_CAPTURE,
			"[Func]:%s [Line]:%d [Err]:no support toddr index:%d\n",
			"toddrindex_to_irq", __LINE__, index);
		return -1;
	}
	return ddr_fifo_irq(AUD_CAPTURE, index);
}

// An index out of range falls back to FIFO a here, unlike the capture lookup: index 7 returns the
// interrupt of frddr_a. The message prints the index after that fallback.
int fddrindex_to_irq(u32 index)
{
	int irq;

	if (index < 1 || index > 3)
		index = 0;
	irq = ddr_fifo_irq(AUD_PLAYBACK, index);
	if (irq < 0)
		log_trace(
			KMX_LOG_ERR, AUD_MOD_PLAYBACK,
			"[Func]:%s [Line]:%d [Err]:no support fddr index:%d\n",
			"fddrindex_to_irq", __LINE__, index);
	return irq;
}

// Takes the lowest free slot; the caller holds ddr_lock. The source is merely recorded here, and
// cvx_toddr_select_src writes the selector. When all five are taken the result is NULL and
// rt->toddr_index is left as it was.
static void *register_toddr(struct cvx_runtime *rt, u32 src)
{
	struct toddr *to;
	u32 i;

	for (i = 0; i < DDR_FIFO_NUM; i++)
		if (!toddrs[i].in_use)
			break;
	if (i == DDR_FIFO_NUM)
		return NULL;
	to = &toddrs[i];
	// Clears the format, addresses and threshold of the slot's previous stream.
	osal_memset(to, 0, sizeof(*to));
	to->reg_base = ddr_info[AUD_CAPTURE][i].base;
	to->fifo_id = i;
	to->fifo_depth = ddr_info[AUD_CAPTURE][i].depth;
	to->src = src;
	to->irq = ddr_fifo_irq(AUD_CAPTURE, i);
	to->chipinfo = &ddr_chipinfo;
	to->in_use = 1;
	rt->toddr_index = i;
	aud_info_dir(AUD_CAPTURE, "request toddr index:%d\n", i);
	return to;
}

static void *register_frddr(struct cvx_runtime *rt, u32 tdm_out)
{
	struct frddr *fr;
	u32 i;

	for (i = 0; i < DDR_FIFO_NUM; i++)
		if (!frddrs[i].in_use)
			break;
	if (i == DDR_FIFO_NUM)
		return NULL;
	fr = &frddrs[i];
	osal_memset(fr, 0, sizeof(*fr));
	// Holds the TDM output index for now; cvx_frddr_select_dst later overwrites it with the
	// destination value.
	fr->dest = tdm_out;
	fr->reg_base = ddr_info[AUD_PLAYBACK][i].base;
	fr->fifo_id = i;
	fr->fifo_depth = ddr_info[AUD_PLAYBACK][i].depth;
	fr->irq = ddr_fifo_irq(AUD_PLAYBACK, i);
	fr->chipinfo = &ddr_chipinfo;
	fr->in_use = 1;
	rt->frddr_index = i;
	aud_info_dir(AUD_PLAYBACK, "request fddr index:%d\n", i);
	return fr;
}

/* value: the source id of a capture stream, the TDM output of playback. */
void *register_fifo_ddr(struct cvx_runtime *rt, int direction, u32 value)
{
	// Points to a struct toddr for capture and a struct frddr otherwise, so the caller must read
	// it by the direction it passed. NULL means that no FIFO is free.
	void *slot;

	osal_mutex_lock(&ddr_lock);
	slot = direction == AUD_CAPTURE ? register_toddr(rt, value)
					: register_frddr(rt, value);
	osal_mutex_unlock(&ddr_lock);
	return slot;
}

// Releases the claim without touching the hardware, so the FIFO has to be stopped first. The
// runtime keeps its index and must not look the FIFO up afterwards: once another stream claims the
// slot, the lookup would return that stream's record.
void unregister_ddr_fifo(struct cvx_runtime *rt)
{
	osal_mutex_lock(&ddr_lock);
	if (rt->direction == AUD_CAPTURE) {
		if (!WARN_ON(rt->toddr_index >= DDR_FIFO_NUM))
			toddrs[rt->toddr_index].in_use = 0;
	} else {
		if (!WARN_ON(rt->frddr_index >= DDR_FIFO_NUM))
			frddrs[rt->frddr_index].in_use = 0;
	}
	osal_mutex_unlock(&ddr_lock);
}

// in_use shows that the slot is claimed, not by whom. toddr_index has meaning for a capture
// stream, so callers go by the stream's direction.
struct toddr *cvx_runtime_toddr(struct cvx_runtime *rt)
{
	if (rt->toddr_index >= DDR_FIFO_NUM || !toddrs[rt->toddr_index].in_use)
		return NULL;
	return &toddrs[rt->toddr_index];
}

struct frddr *cvx_runtime_frddr(struct cvx_runtime *rt)
{
	if (rt->frddr_index >= DDR_FIFO_NUM || !frddrs[rt->frddr_index].in_use)
		return NULL;
	return &frddrs[rt->frddr_index];
}

/* ---------------- names and addresses ---------------- */

u32 calc_frddr_address(u32 reg, u32 base)
{
	// Keeps the register's offset within the block and swaps the base: 0xFE3301C4 (CTRL1 of FIFO
	// a) with base 0xFE330200 becomes 0xFE330204.
	return reg - FRDDR_A_BASE + base;
}

u32 calc_toddr_address(u32 reg, u32 base)
{
	return reg - TODDR_A_BASE + base;
}

int get_tdmin_src(const struct ddr_src_entry *table, const char *name)
{
	// The comparison covers just the length of the given name, so a prefix matches the first entry
	// that begins with it: "loopback" yields the value of "loopback_a", 7 in toddr_srcs_v3. An
	// unknown name yields 0, which is also the value of "tdmin_a" there.
	int len = osal_strlen(name);

	for (; table->name[0]; table++)
		if (!osal_strncmp(table->name, name, len))
			return table->value;
	return 0;
}

const char *toddr_src2str(u32 src)
{
	return src < DDR_SRC_NUM ? toddr_src_table[src] : NULL;
}

// Compares whole names and returns the source id, not the selector value: "tdmin_d" is id 3 here
// but 18 in toddr_srcs_v3.
u32 toddr_src_by_name(const char *name)
{
	u32 i;

	for (i = 0; i < DDR_SRC_NUM; i++)
		if (!osal_strcmp(toddr_src_table[i], name))
			return i;
	return 0;
}

const char *ddr_get_toddr_name_by_idx(u32 index)
{
	return index < DDR_FIFO_NUM ? ddr_info[AUD_CAPTURE][index].name : NULL;
}

const char *ddr_get_frddr_name_by_idx(u32 index)
{
	return index < DDR_FIFO_NUM ? ddr_info[AUD_PLAYBACK][index].name : NULL;
}

u32 cvx_frddr_get_fifo_id(struct frddr *fr)
{
	return fr->fifo_id;
}

// Matches against the current dest, which is the TDM output index until cvx_frddr_select_dst has
// run and the destination value from then on. The lowest claimed FIFO wins if several match.
struct frddr *fetch_frddr_by_src(u32 value)
{
	u32 i;

	for (i = 0; i < DDR_FIFO_NUM; i++)
		if (frddrs[i].in_use && frddrs[i].dest == value)
			return &frddrs[i];
	return NULL;
}

u32 cvx_ddr_pos_get(u32 index, int direction)
{
	if (index >= DDR_FIFO_NUM)
		return 0;
	// Raw STATUS2 word, read whether or not the FIFO is claimed. For capture its content depends
	// on the selection in CTRL1 bits 8-11, which both the threshold set-up and the FIFO count
	// check leave at 2.
	return aud_read(ddr_info[direction][index].base + DDR_STATUS2);
}

/* ---------------- capture FIFOs ---------------- */

/* The hardware value of a source id; -1 when this chip cannot select it. */
static int toddr_src_value(const struct ddr_chipinfo *chip, u32 src)
{
	const struct ddr_src_entry *e;
	// The id is turned into a name and the name into this chip's value: id 3 is "tdmin_d", giving
	// 18, while id 11 is "spdifin_lb", giving -1.
	const char *name = toddr_src2str(src);

	if (!name)
		return -1;
	for (e = chip->srcs; e->name[0]; e++)
		if (!osal_strcmp(e->name, name))
			return e->value;
	return -1;
}

int cvx_toddr_select_src(struct toddr *to, u32 src)
{
	const struct ddr_chipinfo *chip = to->chipinfo;
	int value = toddr_src_value(chip, src);
	int ret = 0;

	// An unusable source still leaves the FIFO programmed, with source 0, and to->src records what
	// was really selected. The caller learns of the substitution from -EINVAL.
	if (value < 0) {
		aud_err_dir(AUD_CAPTURE, "%s todrr src error!\n", __func__);
		src = 0;
		value = toddr_src_value(chip, 0);
		ret = -EINVAL;
	}
	to->src = src;
	// The selector is five bits wide at bit 26, so value 18 is written as 0x48000000. The
	// threshold fields of the same register are outside the mask and survive.
	aud_update_bits(calc_toddr_address(chip->src_reg, to->reg_base),
			0x1Fu << 26, (u32)value << 26);
	return ret;
}

void cvx_toddr_set_format(struct toddr *to, const struct toddr_fmt *fmt)
{
	to->fmt = *fmt;
	// The mask spares the interrupt bits 16-23 and the enable bit 31. With msb 31, lsb 16 and type
	// and endian 0 the field becomes 0x08001F80. Stopping the FIFO zeroes CTRL0, so the format
	// must be set again before a restart.
	aud_update_bits(to->reg_base + DDR_CTRL0, 0x0F00FFF8u,
			(fmt->lsb & 0x1Fu) << 3 | (fmt->msb & 0x1Fu) << 8 |
				(fmt->type & 0x7u) << 13 |
				(fmt->endian & 0x7u) << 24 | 1u << 27);
}

void cvx_toddr_set_fifos(struct toddr *to, u32 threshold)
{
	const struct ddr_chipinfo *chip = to->chipinfo;
	u32 t;

	// Without this floor a threshold below 8 would divide to 0 and the subtraction below would
	// wrap.
	if (threshold < DDR_BURST) {
		aud_err_dir(AUD_CAPTURE,
			    "%s, please check threshold:%d less than burst\n",
			    __func__, threshold);
		threshold = DDR_BURST;
	}
	to->threshold = threshold;
	// The register counts 8-byte bursts less one: 256 bytes become 31.
	t = threshold / DDR_BURST - 1;
	// Both layouts end at bit 23 but start at bit 12 or bit 16. Either way bits 8-11 are set to 2,
	// the STATUS2 selection.
	if (chip->ctrl1_12bit)
		aud_update_bits(to->reg_base + DDR_CTRL1, 0x00FFFF00u,
				(t & 0xFFFu) << 12 | 1u << 9);
	else
		aud_update_bits(to->reg_base + DDR_CTRL1, 0x00FF0F00u,
				(t & 0xFFu) << 16 | 1u << 9);
	if (chip->fifo_bit0)
		aud_update_bits(to->reg_base + DDR_CTRL0, 1u, 1u);
}

// end is the address of the last 8-byte word of the ring, not the address after it.
void cvx_toddr_set_buf(struct toddr *to, u32 start, u32 end)
{
	to->start_addr = start;
	to->end_addr = end;
	aud_write(to->reg_base + DDR_START_ADDR, start);
	aud_write(to->reg_base + DDR_FINISH_ADDR, end);
	if (!to->chipinfo->no_init_addr)
		aud_write(to->reg_base + DDR_INIT_ADDR, start);
}

// count is in 8-byte words, so a 4096-byte period is 512. The whole interrupt field is replaced,
// leaving address-reached as its one enabled source.
void cvx_toddr_set_intrpt(struct toddr *to, u32 count)
{
	aud_write(to->reg_base + DDR_INT_ADDR, count);
	aud_update_bits(to->reg_base + DDR_CTRL0, DDR_CTRL0_INT_MASK,
			DDR_INT_ADDR_REACHED << 16);
}

// The count and the FIFO's enable bit stay as they are; calling cvx_toddr_set_intrpt turns the
// interrupt on again.
void cvx_disable_toddr_interrupt(struct toddr *to)
{
	aud_update_bits(to->reg_base + DDR_CTRL0, DDR_CTRL0_INT_MASK, 0);
}

void cvx_toddr_enable(struct toddr *to, int on)
{
	aud_info_dir(AUD_CAPTURE, "toadd reg_base=%x\n", to->reg_base);
	aud_update_bits(to->reg_base + DDR_CTRL0, DDR_CTRL0_EN,
			on ? DDR_CTRL0_EN : 0);
	// Zeroing CTRL0 also wipes the format, the interrupt field and bit 0, so a later start needs
	// those set up again, not just the enable bit.
	if (!on)
		aud_write(to->reg_base + DDR_CTRL0, 0);
}

#define TODDR_FIFO_CNT(status1) (((status1) >> 8) & 0xFFFu)

/* Waits for the FIFO to flush its last words into memory before it stops:
 * the count settles, then the two STATUS2 selections read alike. */
int cvx_toddr_check_fifo_count(struct toddr *to)
{
	u32 st1 = to->reg_base + DDR_STATUS1;
	u32 st2 = to->reg_base + DDR_STATUS2;
	u32 ctrl1 = to->reg_base + DDR_CTRL1;
	u32 c0, c1, c2, a = 0, b = 0;
	int i;

	// Three equal samples 10 us apart, none above 61, count as settled. After ten tries, about 200
	// us, the code goes on to the STATUS2 comparison regardless.
	for (i = 0; i < 10; i++) {
		c0 = TODDR_FIFO_CNT(aud_read(st1));
		osal_udelay(10);
		c1 = TODDR_FIFO_CNT(aud_read(st1));
		osal_udelay(10);
		c2 = TODDR_FIFO_CNT(aud_read(st1));
		if (c0 == c1 && c1 == c2 && c0 <= 61)
			break;
	}
	for (i = 0; i < 200; i++) {
		// Each pass reads STATUS2 under selection 0 and then 2, ending on 2, the selection that
		// cvx_toddr_set_fifos programs.
		aud_update_bits(ctrl1, 0xFu << 8, 0);
		a = aud_read(st2);
		aud_update_bits(ctrl1, 0xFu << 8, 2u << 8);
		b = aud_read(st2);
		if (a == b)
			return 1;
		osal_udelay(1);
	}
	// A timeout is logged but does not change the result, which is 1 on both paths.
	aud_err_dir(AUD_CAPTURE,
		    "Error: 200us time out, TODDR_STATUS2: [0x%x] [0x%x]\n", a,
		    b);
	return 1;
}

/* Stop request and stopped flag of the status-flag method, by direction. */
struct ddr_stop_desc {
	u32 request; /* CTRL2 bit */
	u32 stopped; /* STATUS1 bit */
	const char *tag;
};

static const struct ddr_stop_desc ddr_stop[2] = {
	[AUD_PLAYBACK] = { 1u << 21, 1u << 17, "frddr" },
	[AUD_CAPTURE] = { 1u << 30, 1u << 23, "toddr" },
};

static int ddr_wait_stopped(int dir, u32 base, u32 fifo_id)
{
	const struct ddr_stop_desc *d = &ddr_stop[dir];
	u32 ctrl2 = base + DDR_CTRL2, st1 = base + DDR_STATUS1, status = 0;
	int us, ret = 0;

	// Clearing the bit first makes the next write a fresh 0 to 1 change even if an earlier request
	// was left set.
	aud_update_bits(ctrl2, d->request, 0);
	aud_update_bits(ctrl2, d->request, d->request);
	for (us = 0; us < 200; us++) {
		status = aud_read(st1);
		if (status & d->stopped) {
			aud_info_dir(dir, "%s stop success, fifo id %d\n",
				     d->tag, fifo_id);
			ret = 1;
			break;
		}
		// Reports progress every 20 us, skipping the first pass, so a full timeout logs nine such
		// lines, from 20 to 180.
		if (us && !(us % 20)) {
			if (dir == AUD_CAPTURE)
				aud_info_dir(
					dir,
					"toddr:delay:[%dus];fifo id %d, reg_base 0x%x, status1 0x%x\n",
					us, fifo_id, base, status);
			else
				aud_info_dir(
					dir,
					"frddr:delay:[%dus]; id %d, reg_base 0x%x, status1 0x%x\n",
					us, fifo_id, base, status);
		}
		osal_udelay(1);
	}
	if (!ret) {
		if (dir == AUD_CAPTURE)
			aud_err_dir(
				dir,
				"Error: 200us time out, TODDR_STATUS1 bit 23: %u\n",
				!!(status & d->stopped));
		else
			aud_err_dir(
				dir,
				"Error: 200us time out, FRDDR_STATUS1 bit 17: %u\n",
				!!(status & d->stopped));
	}
	// The request is withdrawn after success and timeout alike, so that it does not stay pending
	// for the next start.
	aud_update_bits(ctrl2, d->request, 0);
	return ret;
}

int cvx_toddr_check_status_flag(struct toddr *to)
{
	return ddr_wait_stopped(AUD_CAPTURE, to->reg_base, to->fifo_id);
}

// Call this while the FIFO is still enabled, since cvx_toddr_enable with 0 clears its control
// register. With the present ddr_chipinfo it takes the count path and returns 1.
int cvx_toddr_burst_finished(struct toddr *to)
{
	if (to->chipinfo->stop_by_status)
		return cvx_toddr_check_status_flag(to);
	return cvx_toddr_check_fifo_count(to);
}

/* Bytes of one period of the stream. */
static u32 ddr_period_bytes(struct cvx_runtime *rt)
{
	// For 2-byte samples, 1024 frames and 2 channels this is 4096. Any factor still at zero gives
	// 0, which both set-up functions reject.
	return rt->params.sample_bytes * rt->period_size * rt->channels;
}

/* The FIFO set-up of a period-based capture stream over its whole ring. */
int cvx_toddr_setup_period(struct toddr *to, struct cvx_runtime *rt)
{
	u32 p = ddr_period_bytes(rt);

	// A ring shorter than one burst would make the end address below fall before its start.
	if (!p || rt->dma_bytes < DDR_BURST)
		return -EINVAL;
	// The threshold is half the smaller of period and FIFO depth: a 4096-byte period on a 512-byte
	// FIFO gives 256. Source, format and enabling are left to the caller.
	cvx_toddr_set_fifos(to, (p < to->fifo_depth ? p : to->fifo_depth) / 2);
	cvx_toddr_set_buf(to, rt->dma_phys, rt->dma_phys + rt->dma_bytes - 8);
	cvx_toddr_set_intrpt(to, p / 8);
	return 0;
}

/* ---------------- playback FIFOs ---------------- */

void cvx_frddr_set_fifos(struct frddr *fr, u32 depth, u32 threshold)
{
	u32 low;

	if (depth < DDR_BURST) {
		aud_err_dir(AUD_PLAYBACK,
			    "%s, please check depth:%d less than burst\n",
			    __func__, depth);
		depth = DDR_BURST;
	}
	if (threshold < DDR_BURST) {
		aud_err_dir(AUD_PLAYBACK,
			    "%s, please check threshold:%d less than burst\n",
			    __func__, threshold);
		threshold = DDR_BURST;
	}
	// Bits 24-31 take the smaller of depth and threshold, bits 16-23 the threshold, both in bursts
	// less one. Depth 512 with threshold 256 gives 31 in both; depth 128 with threshold 256 gives
	// 15 and 31.
	low = depth < threshold ? depth : threshold;
	aud_update_bits(fr->reg_base + DDR_CTRL1, 0xFFFF0F00u,
			((threshold / DDR_BURST - 1) & 0xFFu) << 16 |
				((low / DDR_BURST - 1) & 0xFFu) << 24 |
				1u << 9);
	if (fr->chipinfo->fifo_bit0)
		aud_update_bits(fr->reg_base + DDR_CTRL0, 1u, 1u);
}

void cvx_frddr_set_buf(struct frddr *fr, u32 start, u32 end)
{
	aud_write(fr->reg_base + DDR_START_ADDR, start);
	aud_write(fr->reg_base + DDR_FINISH_ADDR, end);
	if (!fr->chipinfo->no_init_addr)
		aud_write(fr->reg_base + DDR_INIT_ADDR, start);
}

void cvx_frddr_set_intrpt(struct frddr *fr, u32 count)
{
	aud_write(fr->reg_base + DDR_INT_ADDR, count);
	aud_update_bits(fr->reg_base + DDR_CTRL0, DDR_CTRL0_INT_MASK,
			DDR_INT_ADDR_REACHED << 16);
}

void cvx_frddr_set_format(struct frddr *fr, u32 channels, u32 rate, u32 msb,
			  u32 type)
{
	// Nothing reaches the hardware here. cvx_frddr_select_dst reads the channel count, so this has
	// to be called before it.
	fr->channels = channels;
	fr->rate = rate;
	fr->msb = msb;
	fr->type = type;
}

void cvx_frddr_select_dst(struct frddr *fr, u32 dst)
{
	// The hardware field is the channel count less one; a count of 0 is written as 0 instead of
	// wrapping.
	u32 ch = fr->channels ? fr->channels - 1 : 0;

	fr->dest = dst;
	// Two channels to destination 1 make 0x01000011 in CTRL2. Stopping the FIFO zeroes that
	// register, so the destination must be selected again before a restart.
	if (fr->chipinfo->ctrl1_12bit)
		aud_update_bits(fr->reg_base + DDR_CTRL2, 0xFF000017u,
				(ch & 0xFFu) << 24 | (dst & 0x7u) | 1u << 4);
	else
		aud_update_bits(fr->reg_base + DDR_CTRL0, 0xFu,
				(dst & 0x7u) | 1u << 3);
}

// 24 and 32 bits share type 4. An unsupported depth is logged and gets 0, the same type as 8 bits,
// so callers cannot tell it from the result.
u32 tdmout_get_frddr_type(u32 bits)
{
	switch (bits) {
	case 8:
		return 0;
	case 16:
		return 2;
	case 24:
	case 32:
		return 4;
	default:
		aud_err_dir(AUD_PLAYBACK, "invalid bit_depth: %d\n", bits);
		return 0;
	}
}

void cvx_frddr_enable(struct frddr *fr, int on)
{
	aud_update_bits(fr->reg_base + DDR_CTRL0, DDR_CTRL0_EN,
			on ? DDR_CTRL0_EN : 0);
	if (on)
		return;
	// The zero writes discard the interrupt field and, in CTRL2, the channel count and
	// destination. cvx_frddr_burst_finished belongs before this, as its stop request is also a
	// CTRL2 bit.
	aud_write(fr->reg_base + DDR_CTRL0, 0);
	if (fr->chipinfo->ctrl1_12bit)
		aud_write(fr->reg_base + DDR_CTRL2, 0);
}

// Returns 1 once the FIFO reports that it has stopped and 0 after the 200 us timeout.
int cvx_frddr_burst_finished(struct frddr *fr)
{
	return ddr_wait_stopped(AUD_PLAYBACK, fr->reg_base, fr->fifo_id);
}

/* The FIFO set-up of a period-based playback stream over its whole ring. */
int cvx_frddr_setup_period(struct frddr *fr, struct cvx_runtime *rt)
{
	u32 p = ddr_period_bytes(rt);
	u32 depth = fr->fifo_depth;

	if (!p || rt->dma_bytes < DDR_BURST)
		return -EINVAL;
	// On a 256-byte FIFO a 4096-byte period gives a threshold of 128, written as 15. As the
	// threshold is at most half the depth, both fields of CTRL1 come out equal.
	cvx_frddr_set_fifos(fr, depth, (depth < p ? depth : p) / 2);
	cvx_frddr_set_buf(fr, rt->dma_phys, rt->dma_phys + rt->dma_bytes - 8);
	cvx_frddr_set_intrpt(fr, p / 8);
	return 0;
}

/* ---------------- soft resets ---------------- */

static void aud_pulse(u32 reg, u32 bit)
{
	// The reset words are shared between blocks, so each step changes just the one bit. The bit
	// must be cleared again to end the pulse.
	aud_update_bits(reg, bit, bit);
	aud_update_bits(reg, bit, 0);
}

/* offset selects the reset word (0 or 1) after the FIFO's own. */
int cvx_frddr_reset(struct frddr *fr, u32 offset)
{
	if (offset > 1) {
		aud_err_dir(AUD_PLAYBACK, "%s(), invalid offset = %d\n",
			    __func__, offset);
		return -EINVAL;
	}
	if (!fr) {
		aud_err_dir(AUD_PLAYBACK, "%s(), frddr NULL pointer\n",
			    __func__);
		return -EINVAL;
	}
	// FIFOs a to c use bits 9 to 11 of the first word and d uses bit 0 of the second; e has no
	// reset bit here and is refused. An offset of 1 moves either choice on by one 4-byte register.
	if (fr->fifo_id <= 2)
		aud_pulse(AUD_SW_RESET0 + 4 * offset, 1u << (9 + fr->fifo_id));
	else if (fr->fifo_id == 3)
		aud_pulse(AUD_SW_RESET1 + 4 * offset, 1u);
	else {
		aud_err_dir(AUD_PLAYBACK, "invalid frddr id %d\n", fr->fifo_id);
		return -EINVAL;
	}
	return 0;
}

int cvx_tdm_out_reset(u32 id, u32 offset)
{
	if (offset > 1) {
		aud_err_dir(AUD_PLAYBACK, "%s(), invalid offset = %d\n",
			    __func__, offset);
		return -EINVAL;
	}
	if (id > 2) {
		aud_err_dir(AUD_PLAYBACK, "invalid tdmout id %d\n", id);
		return -EINVAL;
	}
	// Outputs 0 to 2 use bits 12 to 14, directly above the playback FIFO bits in the same word.
	aud_pulse(AUD_SW_RESET0 + 4 * offset, 1u << (12 + id));
	return 0;
}
