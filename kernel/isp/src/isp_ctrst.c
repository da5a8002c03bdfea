// SPDX-License-Identifier: GPL-2.0
/*
 * The post contrast block: local contrast with its 96-node map, dehaze with
 * its own 96-node map, sky protection, their statistics and register state.
 */
#include "isp_nr_tm.h"

// Drives the contrast block in both directions. On the way in, init loads default curves, the size
// and slice hooks set up the grid, and the parameter hook copies each flagged group from fixed
// byte offsets of the parameter buffer into registers, table ports and node maps. On the way out,
// the statistics hook streams node data and histograms into the statistics buffer, and the
// information hook unpacks register fields into it. Tables and maps are reached through an index
// or selector followed by repeated accesses to one port, so the order and number of those accesses
// matter.
#define CTRST_GRID 0x6990
#define CTRST_CURVE_IDX 0x6994
#define CTRST_CURVE_PORT 0x6998
#define CTRST_SKY_IDX 0x699C
#define CTRST_SKY_PORT 0x69A0
#define CTRST_MAP_EN 0x6A0C
#define CTRST_MAP_START 0x6A10
#define CTRST_MAP_PORT 0x6A14
#define CTRST_STAT_SEL 0x6A84
#define CTRST_STAT_PORT 0x6A88
// The 12 by 8 grid set in isp_post_pg2_ctrst_cfg_size; the map and statistics loops rely on this
// product.
#define CTRST_NODES 96
#define CTRST_DEHAZE_START 128

/* Statistics region */
#define LC_STAT 113576u
#define LC_STAT_HIST 121920u
// The areas from here follow one another: 96 nodes of 24 bytes end at LC_STAT_A, 96 of 16 bytes
// end at LC_STAT_B, and another 96 of 16 end at SKY_STAT. Changing a node layout moves what
// follows it.
#define LC_STAT_NODES 126400u
#define LC_STAT_A 128704u
#define LC_STAT_B 130240u
#define SKY_STAT 131776u
#define DH_STAT 132048u
#define DH_STAT_NODES 132056u
#define LC_INFO 135264u
#define DH_INFO 135572u

// Flat at 0x400 up to entry 22, down to its lowest value 0x267 at entry 37, then back up to 0x400
// at entry 63.
static const u16 sky_table[64] = {
	0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400,
	0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400,
	0x400, 0x400, 0x400, 0x3C9, 0x394, 0x365, 0x33A, 0x314, 0x2F2, 0x2D4,
	0x2BA, 0x2A4, 0x291, 0x282, 0x277, 0x26E, 0x269, 0x267, 0x270, 0x280,
	0x290, 0x2A0, 0x2B0, 0x2C0, 0x2D0, 0x2E0, 0x2F0, 0x300, 0x310, 0x320,
	0x330, 0x340, 0x350, 0x360, 0x370, 0x380, 0x390, 0x3A0, 0x3B0, 0x3C0,
	0x3D0, 0x3E0, 0x3F0, 0x400,
};

static void isp_post_pg2_ctrst_init(struct isp_dev *ctx)
{
	u32 k;

	/* the ramp 64, 128, ..., 4032 in pairs, then its last entry alone */
	isp_reg_write(ctx, CTRST_CURVE_IDX, 0);
	// The last pass, k = 30, writes 3904 and 3968, which leaves 4032 without a partner.
	for (k = 0; k < 31; k++)
		isp_reg_write(ctx, CTRST_CURVE_PORT,
			      64 * (2 * k + 1) | 64 * (2 * k + 2) << 16);
	isp_reg_write(ctx, CTRST_CURVE_PORT, 4032);
	isp_reg_write(ctx, CTRST_SKY_IDX, 0);
	for (k = 0; k < 64; k++)
		isp_reg_write(ctx, CTRST_SKY_PORT, sky_table[k]);
	isp_reg_update_bits(ctx, 0x63D8, 1, 6, 1);
	isp_reg_update_bits(ctx, 0x6000, 1, 0, 1);
	isp_reg_update_bits(ctx, 0x63DC, 3, 0, 2);
	isp_reg_update_bits(ctx, 0x6B14, 64, 8, 8);
	isp_reg_update_bits(ctx, 0x6810, 5, 0, 3);
	isp_reg_write(ctx, 0x68E4, 0);
	isp_reg_write(ctx, 0x68E8, 0);
	isp_reg_write(ctx, 0x68EC, 0);
	isp_reg_write(ctx, 0x68F0, 0xFC963000);
	isp_reg_write(ctx, 0x68E0, 0x369C);
	isp_reg_write(ctx, 0x692C, 128);
	isp_reg_update_bits(ctx, 0x6894, 0, 0, 1);
	isp_reg_write(ctx, 0x689C, 0x0FFF0FFF);
	isp_reg_write(ctx, 0x68A0, 0xFFF);
	isp_reg_update_bits(ctx, 0x68A8, 0, 4, 1);
}

static void isp_post_pg2_ctrst_cfg_size(struct isp_dev *ctx,
					const struct isp_fmt *fmt)
{
	isp_reg_update_bits(ctx, CTRST_GRID, 12, 8, 5);
	isp_reg_update_bits(ctx, CTRST_GRID, 8, 0, 5);
	isp_zone_grid_cfg(ctx, ISP_GRID_CTRST, fmt->width, fmt->height);
}

static void isp_post_pg2_ctrst_cfg_slice(struct isp_dev *ctx,
					 const struct isp_slice_info *slice)
{
	isp_zone_grid_slice(ctx, ISP_GRID_CTRST, slice);
}

/* Curve or sky run: n pairs (lo | hi << 16), then the last word if any. */
static void ctrst_pair_run(struct isp_dev *ctx,
			   const struct isp_buf_desc *param, u32 id, u32 idx,
			   u32 port, u32 ofs, u32 n, int last)
{
	u32 k;

	isp_lut_open(ctx, id, idx, 0, port);
	for (k = 0; k < n; k++)
		isp_reg_write(ctx, port,
			      PW(ofs + 8 * k) | PW(ofs + 8 * k + 4) << 16);
	// With n = 31 this is word 62, so the curve is 63 words long and ends at ofs + 252. In the
	// base group that is 130504, where the sky table begins.
	if (last)
		isp_reg_write(ctx, port, PW(ofs + 8 * n));
	isp_lut_close(ctx, id, port);
}

/*
 * A node map of 96 nodes, two words each: local contrast has six 10-bit
 * words per node, dehaze five. The map's enable and start writes are
 * signed too, so each run keeps its place in a multiplexed list.
 */
static void ctrst_map_run(struct isp_dev *ctx, const struct isp_buf_desc *param,
			  u32 id, u32 start, u32 ofs, int dehaze)
{
	struct isp_reg_run run;
	u32 k, o;

	isp_sign_write(ctx, id, CTRST_MAP_START, start);
	isp_swreg_mpx_cfg_lut_sign(ctx, id, CTRST_MAP_PORT, 1);
	// The announced length has to equal the number of puts below, two for each node.
	isp_reg_run_begin(ctx, &run, CTRST_MAP_PORT, 2 * CTRST_NODES);
	for (k = 0; k < CTRST_NODES; k++) {
		// Six words a node make 24 bytes and five make 20. Node 2 of a dehaze map thus starts at
		// ofs + 40.
		o = ofs + (dehaze ? 20 : 24) * k;
		// Fields are joined without masks, so a value above 0x3FF would spill into the next field.
		isp_reg_run_put(&run,
				PW(o) | PW(o + 4) << 10 | PW(o + 8) << 20);
		isp_reg_run_put(&run, dehaze ? PW(o + 12) | PW(o + 16) << 10
					     : PW(o + 12) | PW(o + 16) << 10 |
						       PW(o + 20) << 20);
	}
	isp_reg_run_end(&run);
	isp_swreg_mpx_cfg_lut_sign(ctx, id, CTRST_MAP_PORT, 0);
}

static void ctrst_cfg_base(struct isp_dev *ctx,
			   const struct isp_buf_desc *param)
{
	isp_reg_update_bits(ctx, 0x6A80, PW(1268), 0, 1);
	isp_reg_update_bits(ctx, 0x6A80, PW(1272), 1, 1);
	ctrst_pair_run(ctx, param, 0, CTRST_CURVE_IDX, CTRST_CURVE_PORT, 130252,
		       31, 1);
	ctrst_pair_run(ctx, param, 0, CTRST_SKY_IDX, CTRST_SKY_PORT, 130504, 32,
		       0);
	// The map enable is raised before a map is loaded and dropped after it. The ids of these
	// writes count on through the groups, 0 to 3 here, 4 and 5 in ctrst_cfg_lc, 6 and 7 in
	// ctrst_cfg_dehaze, so no two share an id when several groups are loaded together. The map
	// runs likewise use 0 to 3.
	isp_sign_write(ctx, 0, CTRST_MAP_EN, 1);
	ctrst_map_run(ctx, param, 0, 0, 130760, 0);
	isp_sign_write(ctx, 1, CTRST_MAP_EN, 0);
	isp_sign_write(ctx, 2, CTRST_MAP_EN, 1);
	ctrst_map_run(ctx, param, 1, CTRST_DEHAZE_START, 133064, 1);
	isp_sign_write(ctx, 3, CTRST_MAP_EN, 0);
}

static void ctrst_cfg_lc(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	isp_reg_write(ctx, 0x6B18, PW(150496));
	isp_reg_write(ctx, 0x6B1C, PW(150500));
	isp_reg_write(ctx, 0x6B24, PW(150504));
	isp_reg_write(ctx, 0x6B28, PW(150508));
	// The fifth word goes back to 0x6B20; the register order here is not the order of the words.
	isp_reg_write(ctx, 0x6B20, PW(150512));
	isp_sign_write(ctx, 4, CTRST_MAP_EN, 1);
	ctrst_map_run(ctx, param, 2, 0, 150516, 0);
	isp_sign_write(ctx, 5, CTRST_MAP_EN, 0);
}

static void ctrst_cfg_lce(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	isp_reg_update_bits(ctx, 0x6980, PW(152824) & 1, 0, 1);
	isp_reg_update_bits(ctx, 0x6980, PW(152828) & 1, 4, 1);
	isp_reg_update_bits(ctx, 0x6AF8, PW(152832), 8, 8);
	isp_reg_write(ctx, 0x6AFC,
		      ((PW(152836) << 16) & 0x3FF0000) | (PW(152840) & 0x3FF));
	isp_reg_write(ctx, 0x6B04, ((PW(152844) << 8) & 0xFFFF) | PW(152848));
	isp_reg_write(ctx, 0x6B08, ((PW(152852) << 8) & 0xFFFF) | PW(152856));
	// Here the later word supplies the upper byte, unlike the two writes above.
	isp_reg_write(ctx, 0x6B14, ((PW(152864) << 8) & 0xFFFF) | PW(152860));
	isp_reg_update_bits(ctx, 0x6B10, PW(152872), 16, 8);
	isp_reg_update_bits(ctx, 0x6B10, PW(152868), 8, 8);
	// Id 1 sets this run apart from the base group's load of the same curve port, which uses id 0.
	ctrst_pair_run(ctx, param, 1, CTRST_CURVE_IDX, CTRST_CURVE_PORT, 152876,
		       31, 1);
}

static void ctrst_cfg_dehaze(struct isp_dev *ctx,
			     const struct isp_buf_desc *param)
{
	isp_sign_write(ctx, 6, CTRST_MAP_EN, 1);
	ctrst_map_run(ctx, param, 3, CTRST_DEHAZE_START, 153416, 1);
	isp_sign_write(ctx, 7, CTRST_MAP_EN, 0);
	isp_reg_update_bits(ctx, 0x6984, PW(155336), 0, 10);
	isp_reg_update_bits(ctx, 0x6988, PW(155340), 8, 15);
	// ctrst_cfg_dehaze_enh writes this same field, bits 12 to 21 of 0x6984. When both flags are
	// set its value is written later and replaces this one.
	isp_reg_update_bits(ctx, 0x6984, PW(155344), 12, 10);
	isp_reg_update_bits(ctx, 0x698C, PW(155348), 0, 10);
	isp_reg_update_bits(ctx, 0x698C, PW(155352), 24, 8);
}

static void ctrst_cfg_dehaze_enh(struct isp_dev *ctx,
				 const struct isp_buf_desc *param)
{
	isp_reg_update_bits(ctx, 0x6B44, PW(155356) & 0x7FFF, 0, 15);
	isp_reg_write(ctx, 0x6B48,
		      ((PW(155360) << 16) & 0x3FF0000) | (PW(155364) & 0x3FF));
	isp_reg_write(ctx, 0x6B40,
		      ((PW(155368) << 16) & 0xFFF0000) | (PW(155372) & 0xFFF));
	isp_reg_update_bits(ctx, 0x6980, PW(155376) & 1, 8, 1);
	isp_reg_update_bits(ctx, 0x6984, PW(155380) & 1, 25, 1);
	isp_reg_update_bits(ctx, 0x6984, PW(155384) & 0x3FF, 12, 10);
	ctrst_pair_run(ctx, param, 1, CTRST_SKY_IDX, CTRST_SKY_PORT, 155388, 32,
		       0);
}

static void isp_post_pg2_ctrst_cfg_param(struct isp_dev *ctx,
					 const struct isp_buf_desc *param)
{
	u32 i;

	// The base group comes first because later groups rewrite some of the same tables: the
	// contrast map, the curve, the dehaze map and the sky table. With both flags set, the specific
	// group's data is written last.
	if (isp_param_flag(param, ISP_FLAG_BASE))
		ctrst_cfg_base(ctx, param);
	if (isp_param_flag(param, ISP_FLAG_LC))
		ctrst_cfg_lc(ctx, param);
	if (isp_param_flag(param, ISP_FLAG_LCE))
		ctrst_cfg_lce(ctx, param);
	// 64 words, two to a register, fill 0x6814 to 0x6890.
	if (isp_param_flag(param, ISP_FLAG_CTRST_CURVE))
		for (i = 0; i < 32; i++)
			isp_reg_write(ctx, 0x6814 + 4 * i,
				      PW(153128 + 8 * i) | PW(153132 + 8 * i)
								   << 16);
	if (isp_param_flag(param, ISP_FLAG_DEHAZE))
		ctrst_cfg_dehaze(ctx, param);
	if (isp_param_flag(param, ISP_FLAG_DEHAZE_ENH))
		ctrst_cfg_dehaze_enh(ctx, param);
}

/* ---------------- statistics ---------------- */

static u32 reg_field(struct isp_dev *ctx, u32 reg, u32 start, u32 len)
{
	// Starts at 0 so the result is defined even if the read leaves v alone.
	u32 v = 0;

	isp_reg_read_bits(ctx, reg, &v, start, len);
	return v;
}

static void put(const struct isp_buf_desc *stat, u32 ofs, u32 v)
{
	isp_stat_put_word(stat, ofs, v);
}

static u32 node_read(struct isp_dev *ctx)
{
	return isp_hwreg_read(ctx, CTRST_STAT_PORT);
}

static void ctrst_stats_lc(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	u32 k, r, v, o;

	// The two grid registers hold their counts in opposite order: 12 sits at bit 8 in CTRST_GRID
	// but at bit 0 in 0x6318. Reading them this way stores 12 before 8 in both pairs.
	put(stat, LC_STAT, reg_field(ctx, CTRST_GRID, 8, 5));
	put(stat, LC_STAT + 4, reg_field(ctx, CTRST_GRID, 0, 5));
	put(stat, LC_STAT + 8, reg_field(ctx, 0x6318, 0, 5));
	put(stat, LC_STAT + 12, reg_field(ctx, 0x6318, 8, 5));
	v = isp_hwreg_read(ctx, 0x6370);
	put(stat, LC_STAT + 16, (v >> 16) & 0x3FF);
	put(stat, LC_STAT + 20, v & 0x3FF);
	// Resets the histogram index; the 1024 entries are then taken from the single port 0x16C4.
	isp_hwreg_write(ctx, 0x16C0, 0);
	for (k = 0; k < 1024; k++)
		put(stat, LC_STAT_HIST + 4 * k,
		    isp_hwreg_read(ctx, 0x16C4) & 0x3FFF);

	isp_hwreg_write(ctx, CTRST_STAT_SEL, 0x80000000);
	isp_hwreg_read(ctx, CTRST_STAT_SEL);
	for (k = 0; k < CTRST_NODES; k++)
		for (r = 0; r < 2; r++) {
			v = node_read(ctx);
			// The output matches the six-word node layout that ctrst_map_run takes. Node 1, second
			// read, goes to 126400 + 24 + 12 = 126436.
			o = LC_STAT_NODES + 24 * k + 12 * r;
			put(stat, o, v & 0x3FF);
			put(stat, o + 4, (v >> 10) & 0x3FF);
			put(stat, o + 8, (v >> 20) & 0x3FF);
		}

	isp_hwreg_write(ctx, CTRST_STAT_SEL, 0x80000200);
	for (k = 0; k < CTRST_NODES; k++)
		for (r = 0; r < 2; r++) {
			// Each read carries two samples, one in each half: a byte for LC_STAT_B and, above it,
			// 4 bits for LC_STAT_A. Two reads give four samples a node, so a read of 0x03200110
			// stores 1 and 3 in A, 0x10 and 0x20 in B.
			v = node_read(ctx);
			o = 16 * k + 8 * r;
			put(stat, LC_STAT_A + o, (v >> 8) & 0xF);
			put(stat, LC_STAT_A + o + 4, (v >> 24) & 0xF);
			put(stat, LC_STAT_B + o, v & 0xFF);
			put(stat, LC_STAT_B + o + 4, (v >> 16) & 0xFF);
		}
}

static void ctrst_stats_sky(struct isp_dev *ctx,
			    const struct isp_buf_desc *stat)
{
	// The three words after the 64 table entries arrive in this order, but are stored elsewhere:
	// the third goes to offset 256, directly behind the table. Offset 260 is not written.
	static const u32 tail[3] = { SKY_STAT + 264, SKY_STAT + 268,
				     SKY_STAT + 256 };
	u32 k;

	// The field spans bits 4 to 31, so bit 4 is set, the bits above it are cleared and bits 0 to 3
	// keep their values, among them the bit set at init.
	isp_hwreg_update_bits(ctx, 0x6000, 1, 4, 28);
	isp_hwreg_write(ctx, 0x6014, 0x80000000);
	for (k = 0; k < 64; k++)
		put(stat, SKY_STAT + 4 * k, isp_hwreg_read(ctx, 0x6018));
	for (k = 0; k < 3; k++)
		put(stat, tail[k], isp_hwreg_read(ctx, 0x6018));
}

static void ctrst_stats_dehaze(struct isp_dev *ctx,
			       const struct isp_buf_desc *stat)
{
	u32 k, v, o;

	v = isp_hwreg_read(ctx, CTRST_GRID);
	put(stat, DH_STAT, (v >> 8) & 0x1F);
	put(stat, DH_STAT + 4, v & 0x1F);
	isp_hwreg_write(ctx, CTRST_STAT_SEL, 0x80000100);
	for (k = 0; k < CTRST_NODES; k++) {
		o = DH_STAT_NODES + 20 * k;
		// The first read holds words 3 and 4 of the node and the second holds words 0 to 2, the
		// reverse of the order in which ctrst_map_run writes a dehaze node.
		v = node_read(ctx);
		put(stat, o + 12, v & 0x3FF);
		put(stat, o + 16, (v >> 10) & 0x3FFF);
		v = node_read(ctx);
		put(stat, o, v & 0x3FF);
		put(stat, o + 4, (v >> 10) & 0x3FF);
		put(stat, o + 8, (v >> 20) & 0x3FF);
	}
	v = isp_hwreg_read(ctx, 0x6370);
	// 1928 is the 8-byte header plus 96 nodes of 20 bytes, so these two words directly follow the
	// nodes.
	put(stat, DH_STAT + 1928, (v >> 16) & 0x3FF);
	put(stat, DH_STAT + 1932, v & 0x3FF);
}

static void isp_post_pg2_ctrst_stats(struct isp_dev *ctx,
				     const struct isp_buf_desc *stat)
{
	// The contrast and dehaze parts share CTRST_STAT_SEL and its port, so one must finish its
	// reads before the other selects its data.
	ctrst_stats_lc(ctx, stat);
	ctrst_stats_sky(ctx, stat);
	ctrst_stats_dehaze(ctx, stat);
}

/* ---------------- information ---------------- */

/* An information word: a field of a register image, to word k of an area. */
struct ctrst_info {
	u8 k;
	u16 reg;
	u8 start;
	u8 len;
};

// Rows are grouped by register, not by k. They fill words 0 to 23 and 72 to 75; ctrst_put_pairs
// fills 24 to 71 in between. The row { 4, 0x6AF8, 0, 8 } puts the low byte of 0x6AF8 at 135264 +
// 16 = 135280.
static const struct ctrst_info lc_info[] = {
	{ 0, 0x6AF8, 8, 8 },   { 4, 0x6AF8, 0, 8 },   { 1, 0x6AF0, 0, 1 },
	{ 2, 0x6B1C, 0, 32 },  { 3, 0x6B18, 0, 32 },  { 5, 0x6AFC, 16, 10 },
	{ 6, 0x6AFC, 0, 10 },  { 7, 0x6B00, 24, 8 },  { 8, 0x6B00, 8, 8 },
	{ 9, 0x6B00, 16, 8 },  { 10, 0x6B00, 0, 8 },  { 11, 0x6B04, 8, 8 },
	{ 12, 0x6B04, 0, 8 },  { 13, 0x6B08, 8, 8 },  { 14, 0x6B08, 0, 8 },
	{ 15, 0x6B0C, 16, 4 }, { 16, 0x6B0C, 8, 8 },  { 23, 0x6B0C, 0, 8 },
	{ 17, 0x6B10, 24, 8 }, { 18, 0x6B10, 16, 8 }, { 19, 0x6B10, 8, 8 },
	{ 20, 0x6B10, 0, 8 },  { 21, 0x6B14, 8, 8 },  { 22, 0x6B14, 0, 8 },
	{ 72, 0x6B24, 0, 32 }, { 73, 0x63D8, 6, 1 },  { 74, 0x63DC, 0, 1 },
	{ 75, 0xC85C, 0, 16 },
};

static const struct ctrst_info dh_info[] = {
	{ 32, 0x6B40, 16, 12 }, { 33, 0x6B40, 0, 12 },  { 34, 0x6B44, 0, 32 },
	{ 35, 0x6980, 8, 1 },   { 36, 0x6B48, 16, 10 }, { 37, 0x6B48, 0, 10 },
};

static void ctrst_put_info(struct isp_dev *ctx, const struct isp_buf_desc *stat,
			   u32 area, const struct ctrst_info *t, u32 n)
{
	u32 i;

	for (i = 0; i < n; i++)
		put(stat, area + 4 * t[i].k,
		    reg_field(ctx, t[i].reg, t[i].start, t[i].len));
}

/* Eight registers of two 10-bit values each, to words k, k + 1, ... */
static void ctrst_put_pairs(struct isp_dev *ctx,
			    const struct isp_buf_desc *stat, u32 area, u32 k,
			    u32 reg)
{
	u32 i;

	for (i = 0; i < 8; i++) {
		// For k = 24 and reg = 0x6A90, the last pass reads 0x6AAC into words 38 and 39. A call
		// therefore covers 16 words, and the next one can start at 40.
		put(stat, area + 4 * (k + 2 * i),
		    reg_field(ctx, reg + 4 * i, 0, 10));
		put(stat, area + 4 * (k + 2 * i + 1),
		    reg_field(ctx, reg + 4 * i, 16, 10));
	}
}

static void isp_post_pg2_ctrst_req_info(struct isp_dev *ctx,
					const struct isp_buf_desc *stat)
{
	ctrst_put_info(ctx, stat, LC_INFO, lc_info, ARRAY_SIZE(lc_info));
	ctrst_put_pairs(ctx, stat, LC_INFO, 24, 0x6A90);
	ctrst_put_pairs(ctx, stat, LC_INFO, 40, 0x6AB0);
	ctrst_put_pairs(ctx, stat, LC_INFO, 56, 0x6AD0);
	// The pairs take words 0 to 31 of the dehaze area, which is why dh_info starts at 32.
	ctrst_put_pairs(ctx, stat, DH_INFO, 0, 0x6B4C);
	ctrst_put_pairs(ctx, stat, DH_INFO, 16, 0x6B6C);
	ctrst_put_info(ctx, stat, DH_INFO, dh_info, ARRAY_SIZE(dh_info));
}

const struct isp_block isp_post_pg2_ctrst_block = {
	.name = "ctrst",
	.init = isp_post_pg2_ctrst_init,
	.cfg_size = isp_post_pg2_ctrst_cfg_size,
	.cfg_slice = isp_post_pg2_ctrst_cfg_slice,
	.cfg_param = isp_post_pg2_ctrst_cfg_param,
	.stats = isp_post_pg2_ctrst_stats,
	.req_info = isp_post_pg2_ctrst_req_info,
};
