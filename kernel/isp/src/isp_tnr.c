// SPDX-License-Identifier: GPL-2.0
/*
 * Temporal noise reduction: defaults, the slice width, and the noise group's
 * TNR record, part of which sets the upper bytes of two MCNR registers.
 */
#include "isp_nr_tm.h"

// Bit 26 is all this block changes in NR_CTRL, and the other bits keep what they hold. Init sets
// it to 1, and a record with the TNR bit later sets it from T(0).
#define NR_CTRL 0x2214
#define TNR_SLICE 0x2CB4
#define TNR_LUT_IDX 0x2DB8
#define TNR_LUT_PORT 0x2DBC

// 142584 is 104 bytes past TNR_REC, so the curve is words 26 to 41 of the same record: eight
// pairs, right after T(25).
#define TNR_CURVE 142584u
#define TNR_REC 142480u

static void isp_tnr_init(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, NR_CTRL, 1, 26, 1);
	isp_reg_write(ctx, 0x2C24, 0x001E2832);
	isp_reg_write(ctx, 0x2C28, 0x00240505);
	isp_reg_write(ctx, 0x2C2C, 0x001E323C);
	// Packed like the parameter path below: 0x40 in bits 0-7 is T(1), and the 0x50 at bit 8 and at
	// bit 20 are T(201) and T(200).
	isp_reg_write(ctx, 0x2C30, 0x05005040);
	isp_reg_write(ctx, 0x2C34, 0x004604B0);
	isp_reg_write(ctx, 0x2C38, 0x20612410);
	isp_reg_update_bits(ctx, 0x2C3C, 10, 8, 8);
	isp_reg_write(ctx, 0x2D74, 0x304078F0);
	isp_reg_write(ctx, 0x2D78, 0x10101820);
	isp_reg_write(ctx, 0x2C78, 32);
	isp_reg_update_bits(ctx, 0x2C90, 240, 0, 12);
	isp_reg_write(ctx, 0x2C9C, 0x008C1040);
	isp_reg_write(ctx, TNR_LUT_IDX, 0);
	isp_reg_write(ctx, 0x2C04, 0x00200000);
	isp_reg_write(ctx, 0x2D40, 80);
	isp_reg_write(ctx, 0x2C80, 0x02080C00);
	isp_reg_update_bits(ctx, 0x67C4, 36, 16, 6);
	isp_reg_update_bits(ctx, 0x67C4, 40, 24, 6);
}

static void isp_tnr_cfg_slice(struct isp_dev *ctx,
			      const struct isp_slice_info *slice)
{
	// The left slice stores its width without the overlap, the right one its full width with the
	// overlap in the upper half. With 1000 columns and an overlap of 40, left gives 960 and right
	// gives 0x002803E8. Another type leaves the register as it was.
	if (slice->type == 0)
		isp_hwreg_write(ctx, TNR_SLICE,
				slice->left_in_hsize - slice->left_in_ovlp);
	else if (slice->type == 1)
		isp_hwreg_write(ctx, TNR_SLICE,
				slice->right_in_hsize | slice->right_in_ovlp
								<< 16);
}

static void isp_tnr_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
#define T(k) PW(TNR_REC + 4 * (k))
	u32 i;

	if (!isp_noise_bit(param, ISP_NOISE_TNR))
		return;
	for (i = 0; i < 8; i++)
		isp_reg_write(ctx, 0x2D54 + 4 * i,
			      PW(TNR_CURVE + 8 * i) | PW(TNR_CURVE + 8 * i + 4)
							      << 12);
	isp_reg_update_bits(ctx, NR_CTRL, T(0), 26, 1);
	isp_reg_update_bits(ctx, 0x2C30, T(1), 0, 8);
	// Words are joined unmasked, so each must fit its field: the default 0x00240505 is T(2) = 36,
	// T(3) = 5 and T(4) = 5.
	isp_reg_write(ctx, 0x2C28, T(4) | T(3) << 8 | T(2) << 16);
	isp_reg_write(ctx, 0x2C24, T(7) | T(6) << 8 | T(5) << 16);
	isp_reg_write(ctx, 0x2C2C, T(10) | T(9) << 8 | T(8) << 16);
	isp_reg_write(ctx, 0x2C70, T(188) << 8 | T(187) << 12 | T(186) << 16);
	isp_reg_write(ctx, 0x2C74, T(191) << 8 | T(190) << 14 | T(189) << 20);
	// Three updates fill bits 8-31 and leave the low byte alone, so neither 0x30D0 nor 0x30D8 may
	// be written whole here.
	isp_reg_update_bits(ctx, 0x30D0, T(194), 8, 8);
	isp_reg_update_bits(ctx, 0x30D0, T(193), 16, 8);
	isp_reg_update_bits(ctx, 0x30D0, T(192), 24, 8);
	isp_reg_update_bits(ctx, 0x30D8, T(197), 8, 8);
	isp_reg_update_bits(ctx, 0x30D8, T(196), 16, 8);
	isp_reg_update_bits(ctx, 0x30D8, T(195), 24, 8);
	isp_reg_write(ctx, 0x2C34, T(199) << 4 | T(198) << 16);
	isp_reg_update_bits(ctx, 0x2C30, T(201) | T(200) << 12, 8, 24);
	isp_reg_update_bits(ctx, 0x2C38,
			    T(206) | T(205) << 6 | T(204) << 12 | T(203) << 18 |
				    T(202) << 24,
			    0, 30);
	isp_reg_update_bits(ctx, 0x2C20, T(207), 12, 8);
	isp_reg_write(ctx, 0x2C7C, T(13) | T(12) << 4 | T(11) << 8);
	isp_reg_write(ctx, 0x2C80, T(16) << 8 | T(15) << 15 | T(14) << 24);
	isp_reg_update_bits(ctx, 0x2D40, T(17), 0, 8);
	for (i = 0; i < 4; i++) {
		isp_reg_write(ctx, 0x2C50 + 4 * i, T(18 + i));
		isp_reg_write(ctx, 0x2C60 + 4 * i, T(22 + i));
	}
	isp_reg_update_bits(ctx, 0x2C3C, T(50), 8, 8);
	isp_reg_update_bits(ctx, 0x2C3C, T(51), 0, 8);
	// All sixteen writes go to one port address, so the loop order decides which entry a value
	// lands in. Each write moves on four record words, from word 58 to word 121.
	isp_lut_open(ctx, 0, TNR_LUT_IDX, 0, TNR_LUT_PORT);
	for (i = 0; i < 16; i++)
		isp_reg_write(
			ctx, TNR_LUT_PORT,
			isp_param_bytes4(param, TNR_REC + 4 * (58 + 4 * i)));
	isp_lut_close(ctx, 0, TNR_LUT_PORT);
	isp_reg_write(ctx, 0x2D44,
		      T(57) | T(56) << 6 | T(55) << 12 | T(54) << 18);
#undef T
}

const struct isp_block isp_tnr_block = {
	.name = "tnr",
	.init = isp_tnr_init,
	.cfg_slice = isp_tnr_cfg_slice,
	.cfg_param = isp_tnr_cfg_param,
};
