// SPDX-License-Identifier: GPL-2.0
/*
 * WDR: combines the long and short exposures with motion detection. Its
 * record is a flat array of words that the hardware spreads over packed
 * registers; the table below says which word lands in which field.
 */
#include "isp_blocks.h"
#include "isp_reg.h"

// Several steps share this register: the format sets bits 0-3, the main record bits 8, 24 and
// 26-28, and the shift record bits 16-20. It is therefore changed by field only; a whole write
// would wipe what the other steps have set.
#define WDR_CTRL 0x140C
// The same address as TOP_MOD_EN in the top block, whose bits 4-5 are set by isp_top_cfg_wdr. It
// is only read here.
#define WDR_MODE_TOP 0x040C

// The four parts follow one another: 117 words (0 to 116) end at 150448, six size words end at
// 150472, and one shift word ends at 150476.
#define PARAM_WDR 149980
#define PARAM_WDR_SIZE 150448
#define PARAM_WDR_SHIFT 150472
#define PARAM_WDR_EXP 150476

#define STAT_WDR 109936
#define STAT_WDR_INFO 135220

/* One field: record word k, its width and its shift in the register. */
struct wdr_field {
	// k is a word index, so the byte offset is PARAM_WDR + 4 * k. The type limits it to 255; the
	// highest in use is 116.
	u8 k, len, at;
};

/*
 * A register and its fields. A whole register is written with every field
 * at once (other bits 0); a partial one has only the fields updated.
 */
struct wdr_reg {
	u16 reg;
	u8 partial;
	// At most 5, the size of f. Slots beyond n are zero-filled and are not read.
	u8 n;
	struct wdr_field f[5];
};

// The word for the low half comes first. Many rows name a higher word first, as in W16(0x1478, 38,
// 37), so the order of the arguments must not be tidied up.
#define W16(r, lo, hi)                     \
	{                                  \
		r, 0, 2,                   \
		{                          \
			{ lo, 16, 0 },     \
			{                  \
				hi, 16, 16 \
			}                  \
		}                          \
	}
#define W32(r, k)                        \
	{                                \
		r, 0, 1,                 \
		{                        \
			{                \
				k, 32, 0 \
			}                \
		}                        \
	}
#define B4(r, a, b, c, d)                                       \
	{                                                       \
		r, 0, 4,                                        \
		{                                               \
			{ a, 8, 0 }, { b, 8, 8 }, { c, 8, 16 }, \
			{                                       \
				d, 8, 24                        \
			}                                       \
		}                                               \
	}
// Not partial, so the upper 16 bits of the register are written as 0.
#define B2(r, a, b)                     \
	{                               \
		r, 0, 2,                \
		{                       \
			{ a, 8, 0 },    \
			{               \
				b, 8, 8 \
			}               \
		}                       \
	}

// WDR_CTRL has two rows, both partial. With word 14 = 0x100 and word 15 = 0x200, the first row
// writes 0x02000100 to 0x141C.
static const struct wdr_reg wdr_regs[] = {
	W16(0x141C, 14, 15),
	W16(0x1420, 12, 13),
	W16(0x1424, 20, 21),
	W16(0x1428, 18, 19),
	W16(0x142C, 16, 17),
	W32(0x1430, 22),
	W32(0x1444, 23),
	W32(0x1458, 24),
	W32(0x1434, 25),
	W32(0x1448, 26),
	W32(0x145C, 27),
	W32(0x1438, 28),
	W32(0x144C, 29),
	W32(0x1460, 30),
	W32(0x143C, 31),
	W32(0x1450, 32),
	W32(0x1464, 33),
	W32(0x1440, 34),
	W32(0x1454, 35),
	W32(0x1468, 36),
	{ WDR_CTRL, 1, 1, { { 0, 1, 8 } } },
	{ 0x146C, 1, 3, { { 1, 1, 3 }, { 2, 2, 1 }, { 3, 1, 0 } } },
	{ 0x149C,
	  1,
	  4,
	  { { 4, 1, 25 }, { 5, 8, 16 }, { 6, 8, 8 }, { 91, 8, 0 } } },
	W16(0x1478, 38, 37),
	W16(0x147C, 40, 39),
	B4(0x1484, 42, 41, 43, 44),
	B4(0x1488, 46, 45, 47, 48),
	B4(0x1474, 52, 49, 53, 50),
	B2(0x1470, 54, 51),
	B2(0x148C, 55, 56),
	B2(0x1490, 57, 58),
	B2(0x1494, 59, 60),
	W16(0x14A0, 61, 62),
	W32(0x14A4, 63),
	W32(0x14A8, 64),
	W16(0x14AC, 65, 66),
	W32(0x14B0, 67),
	W32(0x14B4, 68),
	{ 0x14C0, 0, 3, { { 7, 2, 8 }, { 90, 1, 4 }, { 8, 1, 0 } } },
	W16(0x14C8, 71, 69),
	W16(0x14CC, 72, 70),
	W16(0x14D4, 74, 73),
	{ WDR_CTRL, 1, 2, { { 115, 1, 24 }, { 116, 3, 26 } } },
	{ 0x14F4, 1, 1, { { 75, 22, 1 } } },
	W16(0x14E8, 78, 77),
	{ 0x14F0, 0, 2, { { 88, 4, 10 }, { 79, 10, 0 } } },
	W16(0x14EC, 81, 80),
	W16(0x14DC, 83, 82),
	W16(0x14E0, 85, 84),
	W32(0x14E4, 86),
	{ 0x14D8,
	  0,
	  5,
	  { { 76, 10, 0 },
	    { 89, 11, 21 },
	    { 9, 3, 18 },
	    { 10, 4, 14 },
	    { 87, 4, 10 } } },
	{ 0x1538, 1, 1, { { 11, 1, 0 } } },
	W16(0x1560, 92, 93),
	W32(0x1564, 94),
	W32(0x1568, 95),
	W32(0x156C, 96),
	W16(0x1540, 101, 97),
	W16(0x1544, 109, 105),
	W16(0x1548, 102, 98),
	W16(0x154C, 110, 106),
	W16(0x1550, 103, 99),
	W16(0x1554, 111, 107),
	W16(0x1558, 104, 100),
	W16(0x155C, 112, 108),
	W16(0x153C, 113, 114),
};

static u32 wdr_mask(u32 len)
{
	// Shifting a 32-bit value by 32 is undefined in C, so the W32 rows need the separate case. A
	// length of 10 gives 0x3FF.
	return len >= 32 ? 0xFFFFFFFFu : (1u << len) - 1;
}

static void isp_ofe_wdr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, WDR_CTRL, col, 2, 2);
	isp_reg_update_bits(ctx, WDR_CTRL, row, 0, 2);
}

static void isp_wdr_apply(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	const struct wdr_reg *r;
	const struct wdr_field *f;
	u32 i, j, v, w;

	for (i = 0; i < ARRAY_SIZE(wdr_regs); i++) {
		r = &wdr_regs[i];
		v = 0;
		for (j = 0; j < r->n; j++) {
			f = &r->f[j];
			w = isp_param_word(param, PARAM_WDR + 4 * f->k);
			if (r->partial)
				isp_reg_update_bits(ctx, r->reg, w, f->at,
						    f->len);
			else
				v |= (w & wdr_mask(f->len)) << f->at;
		}
		if (!r->partial)
			isp_reg_write(ctx, r->reg, v);
	}
}

// lo and hi are byte offsets into the record, not word indices. The low word is cut to 16 bits;
// the upper bits of the high word fall off in the shift.
static u32 wdr_pair(const struct isp_buf_desc *param, u32 lo, u32 hi)
{
	return (isp_param_word(param, lo) & 0xFFFF) | isp_param_word(param, hi)
							      << 16;
}

static void isp_ofe_wdr_cfg_param(struct isp_dev *ctx,
				  const struct isp_buf_desc *param)
{
	u32 i;

	if (isp_param_flag(param, 3, 0))
		isp_wdr_apply(ctx, param);
	if (isp_param_flag(param, 3, 1)) {
		// In each pair the first record word goes to the high half and the second to the low half:
		// 1920 then 1080 gives 0x07800438.
		for (i = 0; i < 3; i++)
			isp_reg_write(ctx, 0x1400 + 4 * i,
				      wdr_pair(param,
					       PARAM_WDR_SIZE + 8 * i + 4,
					       PARAM_WDR_SIZE + 8 * i));
	}
	if (isp_param_flag(param, 3, 2))
		isp_reg_update_bits(ctx, WDR_CTRL,
				    isp_param_word(param, PARAM_WDR_SHIFT), 16,
				    5);
	if (isp_param_flag(param, 3, 3)) {
		// The five words are taken from the end: word 4 fills 0x1410, words 2 and 3 fill 0x1414,
		// words 0 and 1 fill 0x1418. Unlike the size pairs, the earlier word is the low half here.
		isp_reg_write(ctx, 0x1410,
			      isp_param_word(param, PARAM_WDR_EXP + 16));
		isp_reg_write(
			ctx, 0x1414,
			wdr_pair(param, PARAM_WDR_EXP + 8, PARAM_WDR_EXP + 12));
		isp_reg_write(
			ctx, 0x1418,
			wdr_pair(param, PARAM_WDR_EXP, PARAM_WDR_EXP + 4));
	}
}

static u32 wdr_bits(struct isp_dev *ctx, u32 reg, u32 start, u32 len)
{
	u32 v = 0;

	isp_reg_read_bits(ctx, reg, &v, start, len);
	return v;
}

static void isp_ofe_wdr_stats(struct isp_dev *ctx,
			      const struct isp_buf_desc *stat)
{
	// In the order of the statistics record, not of the addresses: 0x1530 comes before 0x152C.
	static const u32 direct[] = { 0x1528, 0x1530, 0x152C, 0x1534 };
	u32 i;

	// These two are settings, words 87 and 88 of the parameter record, read back through the
	// register path. The four values after them are read from the hardware itself.
	isp_stat_put_word(stat, STAT_WDR, wdr_bits(ctx, 0x14D8, 10, 4));
	isp_stat_put_word(stat, STAT_WDR + 4, wdr_bits(ctx, 0x14F0, 10, 4));
	for (i = 0; i < ARRAY_SIZE(direct); i++)
		isp_stat_put_word(stat, STAT_WDR + 8 + 4 * i,
				  isp_hwreg_read(ctx, direct[i]));
}

static void isp_ofe_wdr_req_info(struct isp_dev *ctx,
				 const struct isp_buf_desc *stat)
{
	isp_stat_put_word(stat, STAT_WDR_INFO,
			  wdr_bits(ctx, WDR_MODE_TOP, 4, 2));
	isp_stat_put_word(stat, STAT_WDR_INFO + 4,
			  wdr_bits(ctx, 0x141C, 0, 15));
	isp_stat_put_word(stat, STAT_WDR_INFO + 8,
			  wdr_bits(ctx, 0x141C, 16, 15));
	// The high half goes first because it holds word 77 and the low half word 78, so the report
	// keeps the order of the parameter record: 14, 15, 77, 78.
	isp_stat_put_word(stat, STAT_WDR_INFO + 12,
			  wdr_bits(ctx, 0x14E8, 16, 14));
	isp_stat_put_word(stat, STAT_WDR_INFO + 16,
			  wdr_bits(ctx, 0x14E8, 0, 14));
}

const struct isp_block isp_ofe_wdr_block = {
	.name = "wdr",
	.cfg_fmt = isp_ofe_wdr_cfg_fmt,
	.cfg_param = isp_ofe_wdr_cfg_param,
	.stats = isp_ofe_wdr_stats,
	.req_info = isp_ofe_wdr_req_info,
};
