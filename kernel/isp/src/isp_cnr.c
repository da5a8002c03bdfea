// SPDX-License-Identifier: GPL-2.0
/*
 * Chroma noise reduction: the motion-compensated part (MCNR defaults, noise
 * tables) and the raw-domain part (RCNR), programmed from the noise group.
 */
#include "isp_nr_tm.h"

// Sets the chroma noise reduction registers: fixed defaults at init, the Bayer phase when the
// format changes, and noise tables from a parameter buffer. Parameters pass two gates, first the
// noise flag as a whole and then one bit for each table group, so a group whose bit is clear keeps
// its earlier register values. The RCNR record is read as consecutive words from RCNR_REC and
// packed into bytes, halves or 3-bit fields.
#define CNR_FMT 0x2C00
#define CNR_CTRL 0x3400

#define NOISE_LUMA 143440u
#define NOISE_PAIRS 143504u
#define NOISE_GAIN_HI 142688u
#define NOISE_GAIN_LO 142692u
#define NOISE_TABLE 142968u
#define RCNR_REC 143896u

static void isp_mcnr_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, 0x303C, 12, 2, 8);
	isp_reg_update_bits(ctx, 0x30BC, 0, 3, 10);
	isp_reg_update_bits(ctx, 0x30BC, 15, 13, 10);
	isp_reg_update_bits(ctx, 0x30BC, 0, 23, 8);
	isp_reg_update_bits(ctx, 0x30C4, 4, 21, 8);
	isp_reg_write(ctx, 0x30D0, 0x0A141E6E);
	isp_reg_write(ctx, 0x30D8, 0x01020578);
}

static void isp_cnr_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, CNR_CTRL, 1, 0, 1);
	isp_reg_update_bits(ctx, CNR_CTRL, 0, 4, 2);
	isp_reg_update_bits(ctx, CNR_CTRL, 0, 6, 2);
	isp_reg_update_bits(ctx, CNR_CTRL, 1, 9, 1);
	isp_reg_update_bits(ctx, 0x3464, 4, 8, 5);
	isp_mcnr_init(ctx);
}

static void isp_cnr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	// The same phase pair goes to both registers, at different bit positions, so the two must be
	// changed together.
	isp_fmt_phase_fields(fmt->code, &col, &row);
	isp_reg_update_bits(ctx, CNR_FMT, col, 16, 2);
	isp_reg_update_bits(ctx, CNR_FMT, row, 8, 2);
	isp_reg_update_bits(ctx, CNR_CTRL, col, 18, 2);
	isp_reg_update_bits(ctx, CNR_CTRL, row, 16, 2);
}

/* n words of 3-bit fields from r[first], the shifts as the hardware packs. */
static u32 rcnr_fields3(const struct isp_buf_desc *param, u32 first, u32 n)
{
	// Five fields fill bits 0 to 14 and five more bits 16 to 30; bits 15 and 31 stay 0, hence the
	// jump from 12 to 16. Values are not masked, so each must be at most 7 or it runs into its
	// neighbour.
	static const u8 shift[10] = { 0, 3, 6, 9, 12, 16, 19, 22, 25, 28 };
	u32 i, w = 0;

	for (i = 0; i < n; i++)
		w |= PW(RCNR_REC + 4 * (first + i)) << shift[i];
	return w;
}

static void rcnr_cfg_param(struct isp_dev *ctx,
			   const struct isp_buf_desc *param)
{
#define R(k) PW(RCNR_REC + 4 * (k))
	isp_reg_update_bits(ctx, CNR_CTRL, R(0) & 1, 1, 1);
	isp_reg_update_bits(ctx, CNR_CTRL, R(1) & 1, 2, 1);
	// This is the bit that isp_cnr_init set to 1, so the record takes over from the default.
	isp_reg_update_bits(ctx, CNR_CTRL, R(2) & 1, 0, 1);
	isp_reg_update_bits(ctx, 0x3458, R(3), 16, 6);
	isp_reg_write(ctx, 0x3404, R(4) | R(5) << 8 | R(6) << 16 | R(7) << 24);
	isp_reg_write(ctx, 0x3408,
		      R(8) | R(9) << 8 | R(10) << 16 | R(11) << 24);
	// In this register and the next the lower-numbered word takes the high half; in the two after
	// them it takes the low half.
	isp_reg_write(ctx, 0x3460, R(13) | R(12) << 16);
	isp_reg_write(ctx, 0x3468, R(15) | R(14) << 16);
	isp_reg_write(ctx, 0x3470, R(16) | R(17) << 16);
	isp_reg_write(ctx, 0x346C, R(18) | R(19) << 16);
	// These three calls consume words 20 to 29, 30 to 39 and 40 to 44, the end of the record.
	isp_reg_write(ctx, 0x342C, rcnr_fields3(param, 20, 10));
	isp_reg_write(ctx, 0x3430, rcnr_fields3(param, 30, 10));
	isp_reg_write(ctx, 0x3434, rcnr_fields3(param, 40, 5));
#undef R
}

static void cnr_cfg_nr(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i;

	if (isp_param_flag(param, ISP_NOISE_GROUP, 1)) {
		for (i = 0; i < 16; i++)
			isp_reg_write(ctx, 0x3058 + 4 * i,
				      PW(NOISE_LUMA + 4 * i));
		// Two parameter words make one register, so the source advances 8 bytes while the register
		// address advances 4.
		for (i = 0; i < 8; i++)
			isp_reg_write(ctx, 0x3438 + 4 * i,
				      PW(NOISE_PAIRS + 8 * i) |
					      PW(NOISE_PAIRS + 8 * i + 4)
						      << 16);
	}
	if (isp_param_flag(param, ISP_NOISE_GROUP, 0)) {
		// A full write, so the bits outside the two gain bytes become 0.
		isp_reg_write(ctx, 0x3054,
			      (PW(NOISE_GAIN_HI) & 0xFF) << 16 |
				      (PW(NOISE_GAIN_LO) & 0xFF) << 8);
		// The shift by 26 keeps the low six bits of each word and places them at the top: 5
		// becomes 0x14000000.
		for (i = 0; i < 64; i++)
			isp_reg_write(ctx, 0x30F4 + 4 * i,
				      PW(NOISE_TABLE + 4 * i) << 26);
	}
	if (isp_param_flag(param, ISP_NOISE_GROUP, ISP_NOISE_RCNR))
		rcnr_cfg_param(ctx, param);
}

static void isp_cnr_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	if (isp_param_flag(param, ISP_FLAG_NOISE))
		cnr_cfg_nr(ctx, param);
}

const struct isp_block isp_cnr_block = {
	.name = "cnr",
	.init = isp_cnr_init,
	.cfg_fmt = isp_cnr_cfg_fmt,
	.cfg_param = isp_cnr_cfg_param,
};
