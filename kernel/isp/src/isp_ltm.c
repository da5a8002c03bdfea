// SPDX-License-Identifier: GPL-2.0
/*
 * Local tone mapping: histogram bins, per-zone statistics on the 12 x 8
 * grid, the enhancement curve; its statistics and register state go back to
 * the user through the statistics region.
 */
#include "isp_nr_tm.h"

#define LTM_SIZE_X 0x4804
#define LTM_SIZE_Y 0x4808
#define LTM_CFA 0x4848
#define LTM_BIN_IDX 0x48C0
#define LTM_BIN_PORT 0x48C4
#define LTM_ZONE_IDX 0x48C8
#define LTM_ZONE_PORT 0x48CC
#define LTM_CURVE_IDX 0x48D0
#define LTM_CURVE_PORT 0x48D4
#define LTM_WEIGHT_IDX 0x48D8
#define LTM_WEIGHT_PORT 0x48DC
#define LTM_RING_CNT 0x48F0
#define LTM_RING_PORT 0x48F4

#define LTM_BINS 79
// The 12 x 8 grid; the count has to match the 12 and 8 that isp_ltm_cfg_size programs.
#define LTM_ZONES 96
#define LTM_CURVE 63

/* Statistics region */
#define LTM_STAT 109960u
#define LTM_STAT_RING_B 112808u
#define LTM_STAT_RING_A 113192u
#define LTM_INFO 135240u

// Edges rise strictly from 0 to 1048575, the largest 20-bit value, with gaps growing from 90 at
// the low end to 24479 at the top. isp_ltm_cfg_param can replace them with a table of the same
// length.
static const u32 ltm_bin_edges[LTM_BINS] = {
	0,      90,     256,    470,    724,    1011,    1330,    1676,
	2048,   2443,   2862,   3302,   3762,   4242,    4741,    5258,
	5792,   10641,  16384,  22897,  30099,  37929,   46340,   55296,
	64763,  74716,  85133,  95994,  107280, 118978,  131072,  143550,
	156400, 169613, 183178, 197087, 211331, 225902,  240794,  256000,
	271512, 287326, 303435, 319835, 336520, 353486,  370727,  388240,
	406020, 424064, 442368, 460927, 479739, 498800,  518107,  537657,
	557447, 577474, 597735, 618228, 638949, 659897,  681070,  702464,
	724077, 745907, 767953, 790212, 812681, 835360,  858246,  881337,
	904631, 928128, 951824, 975718, 999810, 1024096, 1048575,
};

static void isp_ltm_init(struct isp_dev *ctx)
{
	u32 i;

	isp_reg_write(ctx, LTM_BIN_IDX, 0);
	for (i = 0; i < LTM_BINS; i++)
		isp_reg_write(ctx, LTM_BIN_PORT, ltm_bin_edges[i]);
	// The zone table has two halves of 96 words: the first starts at index 0, the second at index
	// 96 and is filled with the 20-bit maximum. ltm_cfg_base fills both in one run.
	isp_reg_write(ctx, LTM_ZONE_IDX, 0);
	for (i = 0; i < LTM_ZONES; i++)
		isp_reg_write(ctx, LTM_ZONE_PORT, 0x10E3);
	isp_reg_write(ctx, LTM_ZONE_IDX, LTM_ZONES);
	for (i = 0; i < LTM_ZONES; i++)
		isp_reg_write(ctx, LTM_ZONE_PORT, 0xFFFFF);
	isp_reg_write(ctx, LTM_CURVE_IDX, 0);
	for (i = 1; i <= LTM_CURVE; i++)
		isp_reg_write(ctx, LTM_CURVE_PORT, 64 * i);
	isp_reg_write(ctx, LTM_WEIGHT_IDX, 0);
	for (i = 0; i < 256; i++)
		isp_reg_write(ctx, LTM_WEIGHT_PORT, 0);
	isp_reg_update_bits(ctx, 0x482C, 32, 8, 6);
	isp_reg_update_bits(ctx, 0x482C, 16, 16, 8);
	isp_reg_update_bits(ctx, 0x4814, 0, 0, 7);
	isp_reg_update_bits(ctx, 0x4814, 16, 8, 7);
	isp_reg_update_bits(ctx, 0x4844, 50, 24, 6);
	// Defaults for the same two fields of 0x4828, bits 0 to 5 and 8 to 14, that the LTM parameter
	// group replaces.
	isp_reg_update_bits(ctx, 0x4828, 32, 0, 6);
	isp_reg_update_bits(ctx, 0x4828, 40, 8, 7);
}

static void isp_ltm_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, LTM_CFA, col, 26, 2);
	isp_reg_update_bits(ctx, LTM_CFA, row, 24, 2);
	// The low half is the start of the window and the high half its end, so this write selects the
	// full width from column 0 and undoes a window left by a slice.
	isp_reg_write(ctx, LTM_SIZE_X, fmt->width << 16);
	isp_reg_write(ctx, LTM_SIZE_Y, fmt->height << 16);
}

static void isp_ltm_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	// Grid columns in bits 4 to 7 and rows in bits 0 to 3. isp_ltm_stats reads these fields back
	// to report the grid with the statistics.
	isp_reg_update_bits(ctx, LTM_CFA, 12, 4, 4);
	isp_reg_update_bits(ctx, LTM_CFA, 8, 0, 4);
	isp_zone_grid_cfg(ctx, ISP_GRID_LTM, fmt->width, fmt->height);
}

static void isp_ltm_cfg_slice(struct isp_dev *ctx,
			      const struct isp_slice_info *slice)
{
	// Both halves stop or start at the seam so that overlap columns are not counted twice. A left
	// input of 1056 with 96 of overlap uses columns 0 to 960; a right input of the same size uses
	// 96 to 1056. Other slice types keep the window, but the grid call below still runs.
	if (slice->type == 0) {
		isp_hwreg_update_bits(ctx, LTM_SIZE_X, 0, 0, 16);
		isp_hwreg_update_bits(
			ctx, LTM_SIZE_X,
			slice->left_in_hsize - slice->left_in_ovlp, 16, 16);
	} else if (slice->type == 1) {
		isp_hwreg_update_bits(ctx, LTM_SIZE_X, slice->right_in_ovlp, 0,
				      16);
		isp_hwreg_update_bits(ctx, LTM_SIZE_X, slice->right_in_hsize,
				      16, 16);
	}
	isp_zone_grid_slice(ctx, ISP_GRID_LTM, slice);
}

/* A curve run: 31 pairs (low | high << 12) and one last word. */
static void ltm_cfg_curve(struct isp_dev *ctx, const struct isp_buf_desc *param,
			  u32 ofs)
{
	u32 k;

	// The 31 pairs and the last word consume 63 parameter words, the last at ofs + 248. A low
	// entry must fit in 12 bits, as it is ORed with its partner unmasked: 64 and 128 give 0x80040.
	isp_lut_open(ctx, 0, LTM_CURVE_IDX, 0, LTM_CURVE_PORT);
	for (k = 0; k < 31; k++)
		isp_reg_write(ctx, LTM_CURVE_PORT,
			      PW(ofs + 8 * k) | PW(ofs + 8 * k + 4) << 12);
	isp_reg_write(ctx, LTM_CURVE_PORT, PW(ofs + 248));
	isp_lut_close(ctx, 0, LTM_CURVE_PORT);
}

static void ltm_cfg_base(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 k;

	// A table is loaded between isp_lut_open, which takes the index and data registers, and
	// isp_lut_close on the same data port; keep the data writes between the two calls.
	isp_lut_open(ctx, 0, LTM_BIN_IDX, 0, LTM_BIN_PORT);
	for (k = 0; k < LTM_BINS; k++)
		isp_reg_write(ctx, LTM_BIN_PORT, PW(128660 + 4 * k));
	isp_lut_close(ctx, 0, LTM_BIN_PORT);
	isp_lut_open(ctx, 0, LTM_ZONE_IDX, 0, LTM_ZONE_PORT);
	// The two runs are adjacent in the parameters too, 127892 + 4 * 96 being 128276, and fill the
	// first and second half of the zone table under one opening.
	for (k = 0; k < LTM_ZONES; k++)
		isp_reg_write(ctx, LTM_ZONE_PORT, PW(127892 + 4 * k));
	for (k = 0; k < LTM_ZONES; k++)
		isp_reg_write(ctx, LTM_ZONE_PORT, PW(128276 + 4 * k));
	isp_lut_close(ctx, 0, LTM_ZONE_PORT);
	isp_lut_open(ctx, 0, LTM_WEIGHT_IDX, 0, LTM_WEIGHT_PORT);
	// Eight parameter words shrink to one register word of 4-bit values, hence the stride of 32
	// bytes; 32 words hold 256 weights.
	for (k = 0; k < 32; k++)
		isp_reg_write(ctx, LTM_WEIGHT_PORT,
			      isp_param_nibbles8(param, 129228 + 32 * k));
	isp_lut_close(ctx, 0, LTM_WEIGHT_PORT);
}

static void isp_ltm_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	if (isp_param_flag(param, ISP_FLAG_BASE))
		ltm_cfg_base(ctx, param);
	if (isp_param_flag(param, ISP_FLAG_LTM)) {
		isp_reg_write(ctx, 0x4838, PW(149652));
		isp_reg_write(ctx, 0x4834, PW(149656) | PW(149660) << 16);
		isp_reg_write(ctx, 0x481C, PW(149664));
		isp_reg_write(ctx, 0x4820, PW(149668));
		// Replaces the window from isp_ltm_cfg_fmt as a whole, start in the low half and end in
		// the high half, so both parameters have to be valid when the flag is set.
		isp_reg_write(ctx, LTM_SIZE_X, PW(149672) | PW(149676) << 16);
		isp_reg_write(ctx, LTM_SIZE_Y, PW(149680) | PW(149684) << 16);
		// Field updates keep bits 16 to 31 of 0x4828, which isp_ltm_req_info reports.
		isp_reg_update_bits(ctx, 0x4828, PW(149688), 0, 6);
		isp_reg_update_bits(ctx, 0x4828, PW(149692), 8, 7);
		isp_reg_write(ctx, 0x4800, PW(149696));
		isp_reg_write(ctx, 0x480C, PW(149700));
	}
	if (isp_param_flag(param, ISP_FLAG_LTM_ENH)) {
		isp_reg_update_bits(ctx, LTM_CFA, PW(149704) & 1, 28, 1);
		isp_reg_update_bits(ctx, 0x482C, PW(149708) & 1, 0, 1);
		isp_reg_update_bits(ctx, 0x4844, PW(149712) & 0x3F, 24, 6);
		isp_reg_update_bits(ctx, 0x484C, PW(149716) & 1, 12, 1);
		isp_reg_update_bits(ctx, 0x484C, PW(149720) & 1, 8, 1);
		isp_reg_update_bits(ctx, 0x4844, PW(149724) & 0x3F, 16, 6);
		ltm_cfg_curve(ctx, param, 149728);
	}
}

static u32 ltm_field(struct isp_dev *ctx, u32 reg, u32 start, u32 len)
{
	// Starts at 0 so that the result is defined even if the read stores nothing.
	u32 v = 0;

	isp_reg_read_bits(ctx, reg, &v, start, len);
	return v;
}

/* Ring entries i = from..to-1: A = the first word, B = the second's low half.
 */
static void ltm_ring_read(struct isp_dev *ctx, const struct isp_buf_desc *stat,
			  u32 from, u32 to)
{
	u32 i;

	// An entry takes exactly two port reads, A before B. Dropping or adding one would swap the two
	// words for the entries that follow.
	for (i = from; i < to; i++) {
		isp_stat_put_word(stat, LTM_STAT_RING_A + 4 * i,
				  isp_hwreg_read(ctx, LTM_RING_PORT));
		isp_stat_put_word(stat, LTM_STAT_RING_B + 4 * i,
				  isp_hwreg_read(ctx, LTM_RING_PORT) & 0xFFFF);
	}
}

static void isp_ltm_stats(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	// A row gives two registers, the destination offset and the word count. The first block starts
	// right after the six header words, and the last ends where LTM_STAT_RING_B begins.
	static const struct isp_stat_port ports[] = {
		{ 0x48F8, 0x48FC, 109984, 513 },
		{ 0x48E0, 0x48E4, 112040, 96 },
		{ 0x48E8, 0x48EC, 112424, 96 },
	};
	u32 i, n, h, v;

	isp_stat_put_word(stat, LTM_STAT, ltm_field(ctx, LTM_CFA, 4, 4));
	isp_stat_put_word(stat, LTM_STAT + 4, ltm_field(ctx, LTM_CFA, 0, 4));
	// One read supplies both halves, so the two reported values belong to the same moment.
	v = isp_hwreg_read(ctx, 0x4888);
	isp_stat_put_word(stat, LTM_STAT + 8, v >> 16);
	isp_stat_put_word(stat, LTM_STAT + 12, v & 0xFFFF);
	isp_stat_put_word(stat, LTM_STAT + 16, isp_hwreg_read(ctx, 0x4880));
	isp_stat_put_word(stat, LTM_STAT + 20, isp_hwreg_read(ctx, 0x4884));
	for (i = 0; i < ARRAY_SIZE(ports); i++)
		isp_stat_stream(ctx, stat, &ports[i]);

	/*
	 * The ring's write position: entries from it on are the older ones.
	 * A count past the ring (at most 192 words) is read as a full ring
	 * from its start, so no index leaves the 96 entries.
	 */
	isp_hwreg_write(ctx, LTM_RING_CNT, 0);
	n = isp_hwreg_read(ctx, LTM_RING_CNT);
	// An odd count stands in the middle of a two-word entry. Reading one word and rounding up
	// moves on to the next whole entry, so A and B stay paired.
	if (n & 1) {
		n++;
		isp_hwreg_read(ctx, LTM_RING_PORT);
	}
	// Tested after the rounding: a count of 191 becomes 192 and takes this path, as 192 itself
	// does.
	if (n > 2 * LTM_ZONES - 1) {
		ltm_ring_read(ctx, stat, 0, LTM_ZONES);
		return;
	}
	// Entries are read from the write position to the end, then from the start, but stored under
	// their ring index. A count of 5 becomes 6, so h = 3: entries 3 to 95 come first, then 0 to 2.
	// A count of 0 reads the 96 entries in one run and skips the second.
	h = n / 2;
	ltm_ring_read(ctx, stat, h, LTM_ZONES);
	if (n > 1)
		ltm_ring_read(ctx, stat, 0, h);
}

static void isp_ltm_req_info(struct isp_dev *ctx,
			     const struct isp_buf_desc *stat)
{
	// Six words of register state, in the order the user side sees them; this is not register
	// order, as 0x4810 supplies both the first and the last.
	isp_stat_put_word(stat, LTM_INFO, ltm_field(ctx, 0x4810, 16, 8));
	isp_stat_put_word(stat, LTM_INFO + 4, ltm_field(ctx, 0x4834, 0, 14));
	isp_stat_put_word(stat, LTM_INFO + 8, ltm_field(ctx, 0x4834, 16, 14));
	isp_stat_put_word(stat, LTM_INFO + 12, ltm_field(ctx, 0x4828, 24, 8));
	isp_stat_put_word(stat, LTM_INFO + 16, ltm_field(ctx, 0x4828, 16, 8));
	isp_stat_put_word(stat, LTM_INFO + 20, ltm_field(ctx, 0x4810, 0, 14));
}

const struct isp_block isp_ltm_block = {
	.name = "ltm",
	.init = isp_ltm_init,
	.cfg_fmt = isp_ltm_cfg_fmt,
	.cfg_size = isp_ltm_cfg_size,
	.cfg_slice = isp_ltm_cfg_slice,
	.cfg_param = isp_ltm_cfg_param,
	.stats = isp_ltm_stats,
	.req_info = isp_ltm_req_info,
};
