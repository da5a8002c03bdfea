// SPDX-License-Identifier: GPL-2.0
/*
 * Spatial noise reduction: defaults, the Bayer phase, the base table of
 * 2-bit weights and the fine parameters of the noise group.
 */
#include "isp_nr_tm.h"

// Loads noise-reduction registers with defaults, then overwrites many of them from a parameter
// buffer. The init hook has to run first, since several later updates replace single fields and
// keep the remaining bits from the defaults. The format hook changes just the phase fields in the
// control register, while the parameter hook reloads the weight table, the fine settings, both or
// neither, depending on two separate flags in the buffer. Parameters are fetched as words at fixed
// byte offsets, so these offsets must match the layout the buffer's producer uses.
#define SNR_CTRL 0x2800
#define SNR_LUT_IDX 0x2940
#define SNR_LUT_PORT 0x2944
#define NR_CTRL 0x2214

#define SNR_WEIGHTS 139208u
#define SNR_CURVE 143376u
#define SNR_REC 143312u

struct reg_val {
	u32 reg;
	u32 val;
};

static void isp_snr_init(struct isp_dev *ctx)
{
	// Whole-register defaults. Those from 0x280C to 0x2818, 0x2824 to 0x282C and 0x28A0 to 0x28AC
	// are replaced again by snr_cfg_fine.
	static const struct reg_val words[] = {
		{ 0x2850, 0x04204520 }, { 0x2848, 0x0005008C },
		{ 0x284C, 0x000B4200 }, { 0x2824, 0x003F3028 },
		{ 0x2828, 0x00201C18 }, { 0x282C, 0x00140010 },
		{ 0x28A0, 0x001180FF }, { 0x28A4, 0x00168140 },
		{ 0x28A8, 0x001C2190 }, { 0x28AC, 0x0021C1F4 },
		{ 0x280C, 0xC0D1DEFF }, { 0x2810, 0x738091AB },
		{ 0x2814, 0x52586068 }, { 0x2818, 0x33394048 },
	};
	u32 i;

	// These five single-bit fields are the same ones that snr_cfg_fine later sets from record
	// words 120 to 124.
	isp_reg_update_bits(ctx, 0x2874, 1, 8, 1);
	isp_reg_update_bits(ctx, 0x2908, 1, 0, 1);
	isp_reg_update_bits(ctx, SNR_CTRL, 0, 0, 1);
	isp_reg_update_bits(ctx, SNR_CTRL, 0, 16, 1);
	isp_reg_update_bits(ctx, NR_CTRL, 0, 25, 1);
	isp_reg_write(ctx, 0x2844, 0x762);
	isp_reg_update_bits(ctx, 0x2874, 8, 0, 4);
	isp_reg_write(ctx, 0x2890, 0x00302C20);
	isp_reg_update_bits(ctx, 0x288C, 32, 8, 12);
	for (i = 0; i < ARRAY_SIZE(words); i++)
		isp_reg_write(ctx, words[i].reg, words[i].val);
	// The third field of 0x2874: with 8 in bits 0 to 3 and bit 8 set above, the low nine bits
	// become 0x168.
	isp_reg_update_bits(ctx, 0x2874, 6, 4, 4);
	// snr_cfg_fine replaces only the low six bits of this register, so the rest of this value
	// stays in force.
	isp_reg_write(ctx, 0x2864, 0x10081010);
	isp_reg_write(ctx, 0x2868, 0x100C0804);
	isp_reg_write(ctx, 0x286C, 0x1820303F);
	isp_reg_write(ctx, 0x2870, 0x20202020);
	isp_reg_update_bits(ctx, 0x281C, 400, 8, 12);
	isp_reg_write(ctx, 0x2820, 0x010800FF);
	isp_reg_write(ctx, 0x28C0, 0x66604C40);
	isp_reg_write(ctx, 0x28C4, 0x80808080);
	isp_reg_update_bits(ctx, 0x28D0, 8, 0, 4);
	isp_reg_write(ctx, 0x28BC, 0x2020A014);
	isp_reg_update_bits(ctx, 0x28FC, 0, 19, 1);
	isp_reg_update_bits(ctx, 0x290C, 1, 8, 10);
	isp_reg_update_bits(ctx, 0x290C, 100, 20, 10);
	isp_reg_write(ctx, 0x2910, 0x002BC050);
	isp_reg_write(ctx, 0x2914, 1000);
	isp_reg_write(ctx, 0x2918, 0x001F40A0);
	isp_reg_write(ctx, 0x291C, 0x06240834);
	isp_reg_write(ctx, 0x2920, 0x00043434);
}

static void isp_snr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	isp_fmt_phase_fields(fmt->code, &col, &row);
	// The control register also holds the switches at bits 0 and 16, so the phase goes in by
	// masked updates.
	isp_reg_update_bits(ctx, SNR_CTRL, col, 26, 2);
	isp_reg_update_bits(ctx, SNR_CTRL, row, 24, 2);
}

static void snr_cfg_weights(struct isp_dev *ctx,
			    const struct isp_buf_desc *param)
{
	u32 k, n, w;

	// The eight words go to one port address, so their order is what tells them apart.
	isp_lut_open(ctx, 0, SNR_LUT_IDX, 0, SNR_LUT_PORT);
	for (k = 0; k < 8; k++) {
		w = 0;
		// Packs twelve parameter words, 48 bytes, into bits 0 to 23, two bits each with the first
		// lowest: 1, 2, 3 and then zeros give 0x39.
		for (n = 0; n < 12; n++)
			w |= (PW(SNR_WEIGHTS + 48 * k + 4 * n) & 3) << (2 * n);
		isp_reg_write(ctx, SNR_LUT_PORT, w);
	}
	isp_lut_close(ctx, 0, SNR_LUT_PORT);
}

static void snr_cfg_fine(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
// S(k) is word k of the record; S4 packs four in a row, the first in the low byte. Neither masks,
// so packed values must fit their fields or they spill into the next one.
#define S(k) PW(SNR_REC + 4 * (k))
#define S4(k) (S(k) | S((k) + 1) << 8 | S((k) + 2) << 16 | S((k) + 3) << 24)
	u32 i;

	// SNR_CURVE lies 64 bytes into the record, so the pairs are its words 16 to 31, the first of
	// each pair in the low 12 bits.
	for (i = 0; i < 8; i++)
		isp_reg_write(ctx, 0x28DC + 4 * i,
			      PW(SNR_CURVE + 8 * i) | PW(SNR_CURVE + 8 * i + 4)
							      << 12);
	// Words 255, 222, 209 and 192 would give 0xC0D1DEFF, the default of the first register.
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, 0x280C + 4 * i, S4(4 * i));
	isp_reg_update_bits(ctx, 0x283C, S(64), 8, 8);
	isp_reg_update_bits(ctx, 0x283C, S(65), 0, 8);
	isp_reg_write(ctx, 0x291C, S(66) | S(67) << 16);
	isp_reg_update_bits(ctx, 0x288C, S(68), 8, 12);
	isp_reg_update_bits(ctx, 0x288C, S(69), 4, 4);
	isp_reg_update_bits(ctx, 0x288C, S(70), 0, 4);
	isp_reg_write(ctx, 0x2890, S(71) | S(72) << 8 | S(73) << 16);
	isp_reg_write(ctx, 0x2878, S4(78));
	isp_reg_write(ctx, 0x287C, S4(82));
	isp_reg_write(ctx, 0x2854, S4(86));
	isp_reg_write(ctx, 0x2858, S4(90));
	isp_reg_update_bits(ctx, 0x2874, S(120), 8, 1);
	isp_reg_update_bits(ctx, 0x2908, S(121), 0, 1);
	isp_reg_update_bits(ctx, SNR_CTRL, S(122), 0, 1);
	isp_reg_update_bits(ctx, SNR_CTRL, S(123), 16, 1);
	isp_reg_update_bits(ctx, NR_CTRL, S(124), 25, 1);
	// The masks confine each value to its own bits: words 125 to 129 holding 1, 2, 3, 4, 5 give
	// 0x08200345.
	isp_reg_write(ctx, 0x28D4,
		      ((S(125) << 27) & 0x8000000) |
			      ((S(126) << 20) & 0xF00000) |
			      ((S(127) << 8) & 0xF00) | ((S(128) << 4) & 0xFF) |
			      (S(129) & 0xF));
	isp_reg_write(ctx, 0x28D8,
		      S(130) | ((S(131) << 8) & 0xFFFF) |
			      ((S(132) << 16) & 0xFF0000));
	isp_reg_write(ctx, 0x286C, S4(133));
	isp_reg_update_bits(ctx, 0x2864, S(137), 0, 6);
	// From here several groups are packed in reverse, the lowest-numbered word in the highest
	// bits.
	isp_reg_write(ctx, 0x2870,
		      S(141) | S(140) << 8 | S(139) << 16 | S(138) << 24);
	// Word 143 has only four bits before word 142 begins at bit 20. The default 0x00043434
	// corresponds to 0, 4, 0x34 and 0x34 in words 142 to 145.
	isp_reg_write(ctx, 0x2920,
		      S(144) | S(145) << 8 | S(143) << 16 | S(142) << 20);
	isp_reg_write(ctx, 0x2840, S4(74));
	isp_reg_write(ctx, 0x2830, S(96) | S(95) << 8 | S(94) << 16);
	isp_reg_write(ctx, 0x2834, S(99) | S(98) << 8 | S(97) << 16);
	isp_reg_write(ctx, 0x2838, S(101) | S(100) << 16);
	isp_reg_write(ctx, 0x2824, S(104) | S(103) << 8 | S(102) << 16);
	isp_reg_write(ctx, 0x2828, S(107) | S(106) << 8 | S(105) << 16);
	isp_reg_write(ctx, 0x282C, S(109) | S(108) << 16);
	// Two 12-bit values per register: 255 and 280 give 0x001180FF, the default of 0x28A0.
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, 0x28A0 + 4 * i,
			      S(110 + 2 * i) | S(111 + 2 * i) << 12);
#undef S4
#undef S
}

static void isp_snr_cfg_param(struct isp_dev *ctx,
			      const struct isp_buf_desc *param)
{
	// The two tests are independent; a part whose flag is clear keeps what was last written.
	if (isp_param_flag(param, ISP_FLAG_BASE))
		snr_cfg_weights(ctx, param);
	if (isp_noise_bit(param, ISP_NOISE_SNR))
		snr_cfg_fine(ctx, param);
}

const struct isp_block isp_snr_block = {
	.name = "snr",
	.init = isp_snr_init,
	.cfg_fmt = isp_snr_cfg_fmt,
	.cfg_param = isp_snr_cfg_param,
};
