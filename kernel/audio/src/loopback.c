// SPDX-License-Identifier: GPL-2.0
/*
 * Loopback capture. The block takes data in (the microphones) and data
 * loopback (what a TDM output plays) from the interfaces named by the
 * configuration, starts them with itself and hands the interleaved frames
 * to a capture FIFO. Sources come from const tables; a second source pair
 * runs through the same code when configured.
 */
#include "loopback.h"
#include "aud_acodec.h"
#include "aud_os.h"
#include "aud_reg.h"
#include "ddr_fifo.h"
#include "pdm.h"
#include "tdm.h"

// Interleaves data-in and data-loopback channels into one capture stream. Opening copies
// loopback_config into a private record held in rt->priv. The hardware parameters then program the
// control words, the source interfaces and the source selectors, in that order, and the two
// prepare callbacks set the capture FIFO's format and periods. The trigger switches block, sources
// and FIFO together. A second pair is filled when the first takes its data from a loopback source;
// otherwise it stays zeroed, and its zero channel counts make the later steps skip it. lb_active
// and lb_rate_now are shared by all streams.
#define LB_SRC_NUM 11
#define LB_MASKS 2

// Indexes into loopback_datain_table, not selector values: tdmin_lb is 4 here but 6 in lb_srcs_v2.
// Range tests such as src <= 5 for the TDM inputs depend on this order.
enum {
	LB_SRC_TDMIN_LB = 4,
	LB_SRC_SPDIFIN = 6,
	LB_SRC_PDMIN = 7,
	LB_SRC_PDMIN_B = 8,
	LB_SRC_LOOPBACK_A = 9,
	LB_SRC_LOOPBACK_B = 10,
};

// Source names with their selector values. The largest, 18, fits the five-bit field that
// loopback_src_select writes; a value above 31 would spill into the bits above it.
static const struct ddr_src_entry lb_srcs_v2[] = {
	{ "tdmin_a", 0 },       { "tdmin_b", 1 },
	{ "tdmin_c", 2 },       { "spdifin", 3 },
	{ "pdmin", 4 },         { "fratv", 5 },
	{ "tdmin_lb", 6 },      { "loopback_a", 7 },
	{ "frhdmirx", 8 },      { "loopback_b", 9 },
	{ "spdifin_lb", 10 },   { "earc_rx_dmac", 11 },
	{ "frhdmirx_pao", 12 }, { "resample_a", 13 },
	{ "resample_b", 14 },   { "vad", 15 },
	{ "pdmin_b", 16 },      { "tdminb_lb", 17 },
	{ "tdmin_d", 18 },      { "", 0 },
};

#define loopback_datalb_src_v2 lb_srcs_v2

// The order has to agree with the LB_SRC_ constants, since a configured source number indexes this
// table directly.
static const char *const loopback_datain_table[LB_SRC_NUM] = {
	"tdmin_a", "tdmin_b", "tdmin_c", "tdmin_d",    "tdmin_lb",   "tdm_vad",
	"spdifin", "pdmin",   "pdmin_b", "loopback_a", "loopback_b",
};

#define loopback_datalb_table loopback_datain_table

struct loopback_chipinfo {
	u32 id;
	u32 base;
	int ext_ctrl; /* channel words at +0x08 and +0x0C */
	int bit27_en;
	const struct ddr_src_entry *datain_srcs;
	const struct ddr_src_entry *datalb_srcs;
};

// The row with id 0 has to stay: the second pair uses lb_chip(0) without a NULL test.
static const struct loopback_chipinfo loopback_chipinfo[] = {
	{ 0, LB_BASE, 1, 0, lb_srcs_v2, loopback_datalb_src_v2 },
};

/* One data-in and data-loopback source pair. */
struct lb_pair {
	// Sources are indexes into loopback_datain_table. A channel count of zero marks that half of
	// the pair as unused.
	u32 datain_src;
	u32 datain_chnum;
	u32 datain_mask;
	u32 datalb_src;
	u32 lb_chnum;
	u32 lb_mask;
};

struct lb_config {
	u32 spare0[2];
	u32 datain_src;
	u32 datain_chnum;
	u32 spare1;
	u32 lb_chnum;
	u32 spare2;
	u32 datalb_src;
	/* second pair: mask lists and their counts, sources, counts */
	u32 pair2_datalb_masks[LB_MASKS];
	u32 pair2_datalb_count;
	u32 pair2_datain_masks[LB_MASKS];
	u32 pair2_datain_count;
	u32 pair2_datain_src;
	u32 pair2_datalb_src;
	u32 pair2_datain_chnum;
	u32 pair2_datain_mask;
	u32 pair2_lb_chnum;
	u32 pair2_lb_mask;
	// These point at the two mask arrays below, so loopback_set_mode changes the configuration
	// through them. A stream reads the lists when it opens; a later mode change reaches the next
	// open.
	u32 *datalb_masks;
	u32 datalb_count;
	u32 *datain_masks;
	u32 datain_count;
	u32 lb_rate;
	int datalb_use_lb_rate;
	int pdm_use_lb_rate;
};

static u32 loopback_datalb_channel_mask[LB_MASKS] = { 1, 0 };
static u32 loopback_datain_channel_mask[LB_MASKS] = { 1, 0 };

static struct lb_config loopback_config = {
	.datain_src = 0,
	.datain_chnum = 2,
	.lb_chnum = 2,
	.datalb_src = LB_SRC_TDMIN_LB,
	.datalb_masks = loopback_datalb_channel_mask,
	.datalb_count = LB_MASKS,
	.datain_masks = loopback_datain_channel_mask,
	.datain_count = LB_MASKS,
	.lb_rate = 48000,
};

struct loopback_private {
	u32 id;
	struct lb_pair pair;
	u32 bits;
	struct toddr *fifo;
	const struct loopback_chipinfo *chip;
	struct lb_pair pair2;
};

// Set once the capture FIFO's periods are set up, cleared at shutdown. One flag serves all
// loopback streams.
static int lb_active;
static u32 lb_rate_now = 48000;

// Tentative definitions, so that the open function can take the addresses of tables filled in at
// the end.
static const struct cvx_dai_ops cvx_dai_loopback_ops;
static const struct cvx_platform_ops cvx_loopback_ops;

void loopback_reset_state(void)
{
	loopback_set_mode(1);
	WRITE_ONCE(lb_active, 0);
	lb_rate_now = loopback_config.lb_rate;
}

// Mode 1 enables the first mask entry and mode 2 both, alike for data-in and data-loopback. Other
// values are logged and change nothing.
void loopback_set_mode(u32 mode)
{
	aud_info("%s: %u\n", __func__, mode);
	if (mode != 1 && mode != 2)
		return;
	loopback_datalb_channel_mask[0] = 1;
	loopback_datalb_channel_mask[1] = mode == 2;
	loopback_datain_channel_mask[0] = 1;
	loopback_datain_channel_mask[1] = mode == 2;
}

u32 loopback_get_mode(void)
{
	return loopback_datalb_channel_mask[1] ? 2 : 1;
}

int lb_dev_get_status(void)
{
	return READ_ONCE(lb_active);
}

u32 get_lb_channel(void)
{
	return loopback_config.lb_chnum;
}

u32 get_data_channel(void)
{
	return loopback_config.datain_chnum;
}

// Packs a list into bits, entry i becoming bit i: { 1, 0 } gives 0x1 and { 1, 1 } gives 0x3.
// Entries past LB_MASKS are ignored even if the count is larger.
static u32 lb_mask_of(const u32 *list, u32 count)
{
	u32 i, m = 0;

	for (i = 0; i < count && i < LB_MASKS; i++)
		if (list[i])
			m |= 1u << i;
	return m;
}

// Keeps the source inside loopback_datain_table, which later code indexes without a check. Source
// 11 or above becomes 7, the PDM input.
static u32 lb_datain_index(u32 src)
{
	return src >= LB_SRC_NUM ? LB_SRC_PDMIN : src;
}

static u32 lb_datalb_index(u32 src)
{
	return src >= LB_SRC_NUM ? LB_SRC_TDMIN_LB : src;
}

static const struct loopback_chipinfo *lb_chip(u32 id)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(loopback_chipinfo); i++)
		if (loopback_chipinfo[i].id == id)
			return &loopback_chipinfo[i];
	return NULL;
}

/* ---------------- open ---------------- */

int cvx_loopback_open(struct cvx_runtime *rt, u32 index)
{
	const struct loopback_chipinfo *chip = lb_chip(index);
	const struct lb_config *c = &loopback_config;
	struct loopback_private *p;

	if (!chip) {
		aud_err("%s: no loopback %u\n", __func__, index);
		return -EINVAL;
	}
	p = aud_malloc(sizeof(*p));
	if (!p) {
		aud_err("%s, %d, malloc failed\n", __func__, __LINE__);
		return -ENOMEM;
	}
	osal_memset(p, 0, sizeof(*p));
	p->id = index;
	aud_info("%s:%d\n", __func__, p->id);
	rt->priv = p;
	rt->dai_ops = &cvx_dai_loopback_ops;
	rt->pf_ops = &cvx_loopback_ops;
	p->chip = chip;
	// If no FIFO is free, p stays in rt->priv with a NULL fifo; prepare, trigger and hw_free test
	// for that.
	p->fifo = register_fifo_ddr(rt, AUD_CAPTURE, 8);
	if (!p->fifo)
		return -EBUSY;
	p->pair.datain_mask = lb_mask_of(c->datain_masks, c->datain_count);
	p->pair.lb_mask = lb_mask_of(c->datalb_masks, c->datalb_count);
	p->pair.datain_src = lb_datain_index(c->datain_src);
	p->pair.datain_chnum = c->datain_chnum;
	p->pair.datalb_src = lb_datalb_index(c->datalb_src);
	p->pair.lb_chnum = c->lb_chnum;
	p->bits = rt->params.sample_bits;
	// A loopback block as data-in has inputs of its own, and the second pair describes them.
	if (p->pair.datain_src == LB_SRC_LOOPBACK_A ||
	    p->pair.datain_src == LB_SRC_LOOPBACK_B) {
		p->pair2.datain_mask = lb_mask_of(c->pair2_datain_masks,
						  c->pair2_datain_count);
		p->pair2.lb_mask = lb_mask_of(c->pair2_datalb_masks,
					      c->pair2_datalb_count);
		p->pair2.datain_src = lb_datain_index(c->pair2_datain_src);
		p->pair2.datain_chnum = c->pair2_datain_chnum;
		p->pair2.datalb_src = lb_datalb_index(c->pair2_datalb_src);
		p->pair2.lb_chnum = c->pair2_lb_chnum;
	}
	return 0;
}

/* ---------------- control words ---------------- */

static int lb_is_pdm(u32 src)
{
	return src == LB_SRC_PDMIN || src == LB_SRC_PDMIN_B;
}

static void lb_pair_set_ctrl(u32 base, const struct lb_pair *q, u32 bits,
			     u32 format, int second)
{
	u32 in = q->datain_src, f;
	// SPDIF input, index 6, is refused for both pairs. The first pair may also take loopback_a,
	// but the second may not, so the chain ends there.
	int in_ok = second ? in <= 5 || lb_is_pdm(in)
			   : in <= 5 || (in >= 7 && in <= 9);

	// The count test also keeps the minus-one encoding below from wrapping at zero.
	if (q->datain_chnum && in_ok) {
		aud_update_bits(base + LB_CTRL0, 0x2000FFFFu, 31u << 8);
		// The whole word is written, which clears the source selector in bits 20 to 24, so
		// loopback_src_select has to run afterwards. Mask 0x1 with 2 channels gives 0x10001.
		aud_write(base + LB_DATAIN,
			  q->datain_mask | (q->datain_chnum - 1) << 16);
	}
	if (q->lb_chnum && q->datalb_src <= 8) {
		// For 24-bit samples in a format other than 5, CTRL1 gets 4 in bits 13 to 15 and 8 in bits
		// 3 to 7, so its low half becomes 0x9F40 instead of 0x1F00. loopback_dai_prepare picks the
		// same 4 and 8 as FIFO type and lsb.
		f = bits == 24 && format != 5 ? 1 : 0;
		aud_update_bits(base + LB_CTRL1, 0xE000FFFAu,
				(4u * f) << 13 | 31u << 8 | (8u * f) << 3);
		// 0x600000 puts 6, the tdmin_lb value of lb_srcs_v2, in the selector field. It remains if
		// loopback_src_select finds no value for the configured source.
		aud_write(base + LB_DATALB,
			  q->lb_mask | (q->lb_chnum - 1) << 16 | 0x600000u);
	}
}

static void loopback_set_ctrl(struct loopback_private *p, u32 bits, u32 format)
{
	u32 base = p->chip->base;

	aud_update_bits(base + LB_CTRL0, 1u << 30, 0);
	lb_pair_set_ctrl(base, &p->pair, bits, format, 0);
	if (p->pair2.datain_chnum || p->pair2.lb_chnum)
		lb_pair_set_ctrl(lb_chip(0)->base, &p->pair2, bits, format, 1);
}

/* ---------------- sources ---------------- */

static u32 lb_datalb_rate(u32 stream_rate)
{
	u32 r;

	// Without the flag, data-loopback runs at the stream's rate. With it, a rate of zero from
	// loopback_get_rate falls back to the last one stored in lb_rate_now.
	if (!loopback_config.datalb_use_lb_rate)
		return stream_rate;
	r = loopback_get_rate();
	return r ? r : lb_rate_now;
}

static void lb_pair_src_set(const struct lb_pair *q,
			    const struct cvx_hw_params *hp)
{
	u32 in = q->datain_src, lb = q->datalb_src;
	u32 rate = hp->rate, bits = hp->sample_bits;

	// Both halves need channels before either interface is touched, the same condition
	// lb_pair_enable uses when starting them.
	if (!q->datain_chnum || !q->lb_chnum || in == LB_SRC_SPDIFIN ||
	    in >= LB_SRC_NUM)
		return;
	// PDM indexes become instance numbers by subtracting LB_SRC_PDMIN, so pdmin is 0 and pdmin_b
	// is 1. A loopback source needs no set-up here because the second pair covers its inputs.
	if (lb_is_pdm(in))
		loopback_pdm_hw_params_set(
			in - LB_SRC_PDMIN, q->datain_chnum,
			loopback_config.pdm_use_lb_rate ? lb_rate_now : rate,
			bits);
	else if (in <= 5)
		cvx_dai_tdm_hw_params(in, AUD_CAPTURE, q->datain_chnum, rate,
				      bits);
	else if (in != LB_SRC_LOOPBACK_A && in != LB_SRC_LOOPBACK_B)
		aud_err("unknown datain set :%d\n", in);
	if (lb <= LB_SRC_TDMIN_LB)
		cvx_dai_tdm_hw_params(lb, AUD_CAPTURE, q->lb_chnum,
				      lb_datalb_rate(rate), bits);
	else if (lb_is_pdm(lb))
		loopback_pdm_hw_params_set(lb - LB_SRC_PDMIN, q->lb_chnum, rate,
					   bits);
	else
		aud_err("unknown datalb set :%d\n", lb);
}

static int lb_src_value(const struct ddr_src_entry *t, u32 index)
{
	return get_tdmin_src(t, loopback_datain_table[index]);
}

// Replaces just the selector field of each word, keeping the masks and counts written by
// lb_pair_set_ctrl. A negative lookup result leaves the field as it was.
static void loopback_src_select(const struct loopback_private *p)
{
	const struct lb_pair *q = &p->pair;
	u32 base = p->chip->base;
	int v;

	v = lb_src_value(p->chip->datain_srcs, q->datain_src);
	aud_info("datain src :%s reg val:%d\n",
		 loopback_datain_table[q->datain_src], v);
	if (v >= 0)
		aud_update_bits(base + LB_DATAIN, 0x1Fu << 20, (u32)v << 20);
	v = lb_src_value(p->chip->datalb_srcs, q->datalb_src);
	aud_info("datalb src :%s reg val:%d\n",
		 loopback_datalb_table[q->datalb_src], v);
	if (v >= 0)
		aud_update_bits(base + LB_DATALB, 0x1Fu << 20, (u32)v << 20);
	if (!p->pair2.datain_chnum && !p->pair2.lb_chnum)
		return;
	q = &p->pair2;
	base = lb_chip(0)->base;
	v = lb_src_value(p->chip->datain_srcs, q->datain_src);
	aud_info("loopbacka datain src :%s reg val:%d\n",
		 loopback_datain_table[q->datain_src], v);
	if (v >= 0)
		aud_update_bits(base + LB_DATAIN, 0x1Fu << 20, (u32)v << 20);
	v = lb_src_value(p->chip->datalb_srcs, q->datalb_src);
	aud_info("loopback datalb src :%s reg val:%d\n",
		 loopback_datalb_table[q->datalb_src], v);
	if (v >= 0)
		aud_update_bits(base + LB_DATALB, 0x1Fu << 20, (u32)v << 20);
}

static int cvx_loopback_set_hw_param(struct cvx_runtime *rt,
				     const struct cvx_hw_params *params)
{
	struct loopback_private *p = rt->priv;

	if (!p || !p->chip)
		return -EINVAL;
	p->bits = params->sample_bits;
	// The control words come first because they are written whole; selecting the sources earlier
	// would lose the selectors.
	loopback_set_ctrl(p, params->sample_bits, params->format);
	lb_pair_src_set(&p->pair, params);
	if (p->pair2.datain_chnum || p->pair2.lb_chnum)
		lb_pair_src_set(&p->pair2, params);
	loopback_src_select(p);
	return 0;
}

/* ---------------- prepare ---------------- */

static int cvx_loopback_prepare(struct cvx_runtime *rt)
{
	struct loopback_private *p = rt->priv;
	int ret;

	if (!p || !p->fifo)
		return -EINVAL;
	ret = cvx_toddr_setup_period(p->fifo, rt);
	// A failed period set-up leaves the status untouched, so lb_dev_get_status does not report a
	// stream that never got ready.
	if (ret == 0)
		WRITE_ONCE(lb_active, 1);
	return ret;
}

static int loopback_dai_prepare(struct cvx_runtime *rt)
{
	struct loopback_private *p = rt->priv;
	u32 bits = rt->params.sample_bits, type;
	struct toddr_fmt fmt;

	if (!p || !p->fifo)
		return -EINVAL;
	// Of the 24-bit formats, 5 uses type 0 and the others type 4. A width other than 8, 16, 24 or
	// 32 is refused before the FIFO is touched.
	if (bits == 24)
		type = rt->params.format == 5 ? 0 : 4;
	else if (bits == 32 || bits == 16 || bits == 8)
		type = 0;
	else
		return -EINVAL;
	fmt.type = type;
	fmt.msb = 31;
	// Samples sit at the top of a 32-bit word: 24 bits occupy bits 31 to 8, 16 bits occupy 31 to
	// 16.
	fmt.lsb = 32 - bits;
	fmt.endian = 0;
	fmt.bit_depth = bits;
	fmt.ch_num = rt->channels;
	fmt.rate = rt->rate;
	cvx_toddr_set_format(p->fifo, &fmt);
	cvx_toddr_select_src(p->fifo, toddr_src_by_name(p->id ? "loopback_b"
							      : "loopback_a"));
	// The source set-up in hw_params reads lb_rate_now, so a rate picked up here serves later
	// hw_params calls.
	if (loopback_get_rate() > 0)
		lb_rate_now = loopback_get_rate();
	return 0;
}

/* ---------------- start and stop ---------------- */

static void loopback_enable(u32 src, int on)
{
	const struct tdmchipinfo *chip;

	// The FIFO reset runs on stop as well as on start. Sources that are neither TDM nor PDM are
	// left alone.
	if (src <= 5) {
		chip = get_chipinfo_config(src);
		if (!chip)
			return;
		/* The TDM input's FIFO reset, as its own start does it. */
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 3u << 28, 0);
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 29,
				1u << 29);
		aud_update_bits(chip->regs->tdmin + TDMIN_CTRL, 1u << 28,
				1u << 28);
		cvx_tdm_enable(AUD_CAPTURE, src, on);
	} else if (lb_is_pdm(src)) {
		pdm_fifo_reset(src - LB_SRC_PDMIN);
		pdm_enable(src - LB_SRC_PDMIN, on);
	}
}

static void lb_pair_enable(const struct lb_pair *q, int on)
{
	if (!q->datain_chnum || !q->lb_chnum)
		return;
	loopback_enable(q->datain_src, on);
	loopback_enable(q->datalb_src, on);
}

static void cvx_loopback_enable(struct loopback_private *p, int on)
{
	// On start the FIFO is enabled last. On stop the block and its sources go quiet first, so that
	// the burst check below can see the FIFO drain.
	aud_update_bits(p->chip->base + LB_CTRL0, 1u << 31, on ? 1u << 31 : 0);
	lb_pair_enable(&p->pair, on);
	lb_pair_enable(&p->pair2, on);
	if (on) {
		cvx_toddr_enable(p->fifo, 1);
		return;
	}
	// With a burst still outstanding the FIFO is left enabled and the failure is only logged; the
	// trigger still returns 0.
	if (!cvx_toddr_burst_finished(p->fifo)) {
		aud_err("%s(), toddr may be stuck\n", __func__);
		return;
	}
	cvx_toddr_enable(p->fifo, 0);
}

static int cvx_dai_loopback_trigger(struct cvx_runtime *rt, int cmd)
{
	struct loopback_private *p = rt->priv;

	if (!p || !p->fifo)
		return 0;
	// Commands 0, 3 and 5 stop the stream, 1, 4 and 6 start it, and others succeed without effect.
	switch (cmd) {
	case 0:
	case 3:
	case 5:
		cvx_loopback_enable(p, 0);
		return 0;
	case 1:
	case 4:
	case 6:
		cvx_loopback_enable(p, 1);
		return 0;
	default:
		return 0;
	}
}

// Each half is muted on its own channel count. Sources above 5, the PDM inputs among them, are not
// muted here, though the callback still reports success.
static void lb_pair_mute(const struct lb_pair *q, int mute)
{
	if (q->datain_chnum && q->datain_src <= 5)
		cvx_tdm_mute_stream(AUD_CAPTURE, q->datain_src, mute);
	if (q->lb_chnum && q->datalb_src <= 5)
		cvx_tdm_mute_stream(AUD_CAPTURE, q->datalb_src, mute);
}

static int cvx_loopback__mute_stream(struct cvx_runtime *rt, int mute,
				     int stream)
{
	struct loopback_private *p = rt->priv;

	(void)stream;
	if (!p)
		return -EINVAL;
	lb_pair_mute(&p->pair, mute);
	lb_pair_mute(&p->pair2, mute);
	return 0;
}

static void lb_pair_pdm_clk(const struct lb_pair *q, int on)
{
	// Index 0 stands in for an unused half; it is a TDM input, so the loop skips it.
	u32 src[2] = { q->datain_chnum ? q->datain_src : 0,
		       q->lb_chnum ? q->datalb_src : 0 };
	u32 i;

	for (i = 0; i < 2; i++) {
		if (!lb_is_pdm(src[i]))
			continue;
		// The dividers are set before the clock is gated on. If that fails the clock stays off,
		// yet startup still returns 0.
		if (on && pdm_clk_set(src[i] - LB_SRC_PDMIN) < 0)
			continue;
		pdm_clk_enable(src[i] - LB_SRC_PDMIN, on);
	}
}

static int cvx_dai_loopback_startup(struct cvx_runtime *rt)
{
	struct loopback_private *p = rt->priv;

	if (!p)
		return -EINVAL;
	lb_pair_pdm_clk(&p->pair, 1);
	lb_pair_pdm_clk(&p->pair2, 1);
	return 0;
}

static int cvx_dai_loopback_shutdown(struct cvx_runtime *rt)
{
	struct loopback_private *p = rt->priv;
	const struct tdmchipinfo *chip;
	u32 lane;

	if (!p)
		return 0;
	lb_pair_pdm_clk(&p->pair, 0);
	lb_pair_pdm_clk(&p->pair2, 0);
	WRITE_ONCE(lb_active, 0);
	// TDM 0 input is stopped and its lane masks and swaps are zeroed only while no stream of its
	// own is using it.
	if (tdm_dev_get_status(0))
		return 0;
	chip = get_chipinfo_config(0);
	if (!chip)
		return 0;
	cvx_tdm_enable(AUD_CAPTURE, 0, 0);
	for (lane = 0; lane < TDM_LANES_MAX; lane++)
		aud_write(chip->regs->tdmin + TDMIN_MASK0 + 4 * lane, 0);
	aud_write(chip->regs->tdmin + TDMIN_SWAP0, 0);
	aud_write(chip->regs->tdmin + TDMIN_SWAP1, 0);
	return 0;
}

static int loopback_hw_free(struct cvx_runtime *rt)
{
	struct loopback_private *p = rt->priv;

	if (!p || !p->fifo)
		return 0;
	// Clearing the pointer makes a second call harmless and turns later prepare and trigger calls
	// away.
	unregister_ddr_fifo(rt);
	p->fifo = NULL;
	return 0;
}

static const struct cvx_dai_ops cvx_dai_loopback_ops = {
	.startup = cvx_dai_loopback_startup,
	.shutdown = cvx_dai_loopback_shutdown,
	.hw_params = cvx_loopback_set_hw_param,
	.hw_free = loopback_hw_free,
	.prepare = loopback_dai_prepare,
	.trigger = cvx_dai_loopback_trigger,
	.mute = cvx_loopback__mute_stream,
};

// This prepare sets up the FIFO's periods; loopback_dai_prepare sets its format and source.
static const struct cvx_platform_ops cvx_loopback_ops = {
	.prepare = cvx_loopback_prepare,
};
