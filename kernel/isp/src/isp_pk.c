// SPDX-License-Identifier: GPL-2.0
/*
 * Peaking (sharpening) with its chroma noise table: defaults, the table from
 * the noise group and the peaking record.
 */
#include "isp_nr_tm.h"

// Programs the block in two phases: init loads fixed defaults once, and the parameter hook
// overwrites them from a parameter buffer. The hook tests three independent conditions, for the
// chroma table, two 6-bit noise words and the peaking record, so a group whose condition is not
// met keeps the values it had. Registers such as 0x675C, 0x6414 and 0x64D8 hold fields from
// several sources, which is why they are changed by field updates instead of whole writes.
#define PK_LUT_IDX 0x6754
#define PK_LUT_PORT 0x6758
#define PK_MCNR 0x6590

#define PK_CHROMA_TABLE 144076u
#define PK_CHROMA_REC 148172u
#define PK_NOISE_SNR 143784u
#define PK_REC 155644u

// Fills a register from its low byte upwards and clears the top byte, one field update per byte.
// The arguments 0x46, 0xDB, 0xF0 leave 0x00F0DB46.
static void pk_bytes(struct isp_dev *ctx, u32 reg, u32 b0, u32 b1, u32 b2)
{
	isp_reg_update_bits(ctx, reg, b0, 0, 8);
	isp_reg_update_bits(ctx, reg, b1, 8, 8);
	isp_reg_update_bits(ctx, reg, b2, 16, 8);
	isp_reg_update_bits(ctx, reg, 0, 24, 8);
}

static void isp_pk_init(struct isp_dev *ctx)
{
	static const u32 hl[4] = { 0x644C, 0x6454, 0x643C, 0x6444 };
	u32 i;

	isp_reg_write(ctx, 0x6460, 0x467C);
	// Has to follow the whole-word write above, which would zero this byte; the register ends up
	// as 0x00E3467C.
	isp_reg_update_bits(ctx, 0x6460, 0xE3, 16, 8);
	pk_bytes(ctx, 0x6464, 0x46, 0xDB, 0xF0);
	pk_bytes(ctx, 0x6470, 0x46, 0xDB, 0xF0);
	pk_bytes(ctx, 0x6468, 0xE3, 0xF0, 0xFD);
	pk_bytes(ctx, 0x6474, 0xE3, 0xF0, 0xFD);
	pk_bytes(ctx, 0x646C, 0x7C, 0x46, 0xE3);
	isp_reg_write(ctx, 0x64CC, 0x01234554);
	isp_reg_write(ctx, 0x64D0, 0);
	isp_reg_write(ctx, 0x64C4, 0x23444563);
	isp_reg_write(ctx, 0x64C8, 1);
	// All four registers get the low half 0xC478 (120 is 0x78) and keep their upper half until the
	// peaking record writes them whole.
	for (i = 0; i < 4; i++) {
		isp_reg_update_bits(ctx, 0x647C + 4 * i, 120, 0, 8);
		isp_reg_update_bits(ctx, 0x647C + 4 * i, 0xC4, 8, 8);
	}
	// Sets the upper halves to 0x143C and leaves the lower ones alone. The order of hl has no
	// effect, as the four values are equal.
	for (i = 0; i < 4; i++) {
		isp_reg_update_bits(ctx, hl[i], 20, 24, 8);
		isp_reg_update_bits(ctx, hl[i], 60, 16, 8);
	}
	isp_reg_write(ctx, 0x6450, 0x00108080);
	isp_reg_write(ctx, 0x6458, 0x00802008);
	isp_reg_write(ctx, 0x6440, 0x00108080);
	isp_reg_write(ctx, 0x6448, 0x00802010);
	isp_reg_update_bits(ctx, 0x64D4, 100, 0, 8);
	isp_reg_update_bits(ctx, 0x64D4, 80, 8, 8);
	isp_reg_update_bits(ctx, 0x64D8, 400, 8, 10);
	isp_reg_update_bits(ctx, 0x64D8, 120, 20, 10);
	isp_reg_update_bits(ctx, 0x64FC, 1, 19, 1);
	isp_reg_update_bits(ctx, 0x64FC, 0, 16, 1);
	isp_reg_update_bits(ctx, 0x64FC, 0, 18, 1);
	isp_reg_update_bits(ctx, 0x6600, 1, 0, 1);
	isp_reg_update_bits(ctx, 0x6600, 1, 12, 1);
	isp_reg_update_bits(ctx, 0x6600, 1, 4, 1);
	// Stays off until a peaking record asks for it on a device with mcnr_en set.
	isp_reg_update_bits(ctx, PK_MCNR, 0, 0, 1);
	isp_reg_update_bits(ctx, 0x6608, 32, 0, 10);
	isp_reg_update_bits(ctx, 0x660C, 1, 4, 2);
	isp_reg_update_bits(ctx, 0x6414, 63, 0, 6);
	isp_reg_write(ctx, 0x6524, 3);
	isp_reg_write(ctx, 0x655C, 0x0020203F);
	isp_reg_write(ctx, 0x6528, 0x3F383020);
	isp_reg_update_bits(ctx, 0x66A8, 1, 0, 1);
	// Three separate fields of one register. The chroma record later replaces the two 3-bit ones,
	// while bit 7 keeps the value given here.
	isp_reg_update_bits(ctx, 0x675C, 1, 0, 3);
	isp_reg_update_bits(ctx, 0x675C, 1, 4, 3);
	isp_reg_update_bits(ctx, 0x675C, 1, 7, 1);
	isp_reg_update_bits(ctx, 0x66D8, 128, 0, 16);
	isp_reg_write(ctx, 0x672C, 0x10102030);
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, 0x6730 + 4 * i, 0x10101010);
	isp_reg_update_bits(ctx, 0x6740, 0x3020, 0, 14);
}

// The source offsets run without gaps: 128 table steps of 32 bytes end at 144076 + 4096 = 148172,
// where the eight 16-byte groups start, and those end at 148300, the first single word.
static void pk_cfg_chroma(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	u32 i;

	isp_lut_open(ctx, 0, PK_LUT_IDX, 0, PK_LUT_PORT);
	// The port address is the same for all 128 writes, so their order alone tells the entries
	// apart; keep them ascending and between open and close.
	for (i = 0; i < 128; i++)
		isp_reg_write(
			ctx, PK_LUT_PORT,
			isp_param_nibbles8(param, PK_CHROMA_TABLE + 32 * i));
	isp_lut_close(ctx, 0, PK_LUT_PORT);
	for (i = 0; i < 8; i++)
		isp_reg_write(ctx, 0x66B4 + 4 * i,
			      isp_param_bytes4(param, PK_CHROMA_REC + 16 * i));
	isp_reg_update_bits(ctx, 0x675C, PW(148300), 4, 3);
	isp_reg_update_bits(ctx, 0x675C, PW(148304), 0, 3);
	isp_reg_write(ctx, 0x66AC, PW(148312) | PW(148308) << 16);
	isp_reg_write(ctx, 0x66B0, PW(148320) | PW(148316) << 16);
	isp_reg_update_bits(ctx, 0x675C, PW(148324), 8, 8);
	isp_reg_update_bits(ctx, 0x6760, PW(148328), 8, 2);
	isp_reg_update_bits(ctx, 0x66D8, PW(148332), 16, 8);
	isp_reg_update_bits(ctx, 0x6760, PW(148336), 20, 2);
	isp_reg_update_bits(ctx, 0x6760, PW(148340), 24, 2);
}

static void pk_cfg_peaking(struct isp_dev *ctx,
			   const struct isp_buf_desc *param)
{
	// The record order is not the register order: the first two groups go to the upper two
	// registers and the last two to the lower pair. The gain registers are rotated the same way.
	static const u32 bytes_regs[4] = { 0x65A4, 0x65A8, 0x659C, 0x65A0 };
	static const u32 gain_regs[4] = { 0x6484, 0x6488, 0x647C, 0x6480 };
	// Byte offsets of each gain word, lowest byte first. The fourth column follows no fixed step,
	// so the offsets are listed instead of computed.
	static const u32 gain_ofs[4][4] = {
		{ 155860, 155864, 155868, 155900 },
		{ 155872, 155876, 155880, 155920 },
		{ 155884, 155888, 155892, 155896 },
		{ 155904, 155908, 155912, 155916 },
	};
	u32 i, o;

	isp_reg_update_bits(ctx, 0x64DC, PW(155644), 20, 8);
	isp_reg_update_bits(ctx, 0x64FC, PW(155648), 16, 1);
	// The device switch overrides the record: without mcnr_en the bit is written as 0 whatever the
	// buffer holds.
	isp_reg_update_bits(ctx, PK_MCNR, ctx->mcnr_en ? PW(155652) : 0, 0, 1);
	isp_reg_update_bits(ctx, 0x64D4, PW(155656), 0, 8);
	isp_reg_update_bits(ctx, 0x64D4, PW(155660), 8, 15);
	isp_reg_update_bits(ctx, 0x6604, PW(155664), 8, 6);
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, bytes_regs[i],
			      isp_param_bytes4(param, 155668 + 16 * i));
	// Each row of the record has five words, hence the step of 20 bytes. This loop uses words 0
	// and 1 and rewrites the low half as 0xC080; 20 and 60 give 0x143CC080.
	for (i = 0; i < 4; i++) {
		o = 155732 + 20 * i;
		isp_reg_write(ctx, 0x643C + 8 * i,
			      0xC080 | PW(o + 4) << 16 | PW(o) << 24);
	}
	// Starts 8 bytes later to take words 2 to 4 of the same rows. The values 0x10, 0x80, 0x80 give
	// 0x00108080, the default of the first register.
	for (i = 0; i < 4; i++) {
		o = 155740 + 20 * i;
		isp_reg_write(ctx, 0x6440 + 8 * i,
			      PW(o + 8) | PW(o + 4) << 8 | PW(o) << 16);
	}
	isp_reg_write(ctx, 0x64C4, isp_param_nibbles8(param, 155812));
	isp_reg_write(ctx, 0x64C8, PW(155844));
	isp_reg_update_bits(ctx, 0x64D8, PW(155848), 20, 10);
	isp_reg_update_bits(ctx, 0x64D8, PW(155852), 8, 10);
	isp_reg_update_bits(ctx, 0x6608, PW(155856), 0, 10);
	for (i = 0; i < 4; i++)
		isp_reg_write(ctx, gain_regs[i],
			      (PW(gain_ofs[i][0]) & 0xFF) |
				      (PW(gain_ofs[i][1]) & 0xFF) << 8 |
				      (PW(gain_ofs[i][2]) & 0xFF) << 16 |
				      PW(gain_ofs[i][3]) << 24);
	for (i = 0; i < 6; i++)
		isp_reg_write(ctx, 0x6460 + 4 * i,
			      isp_param_bytes4(param, 155960 + 16 * i));
	// Packs 6 + 8 + 8 + 8 = 30 bits and places them from bit 2, so bits 0 and 1 survive. After
	// that shift the three 8-bit fields start at bits 8, 16 and 24.
	isp_reg_update_bits(ctx, 0x482C,
			    (PW(156064) & 0x3F) | (PW(156068) & 0xFF) << 6 |
				    (PW(156072) & 0xFF) << 14 |
				    PW(156076) << 22,
			    2, 30);
	isp_reg_update_bits(ctx, 0x64D8, PW(156056), 4, 2);
	isp_reg_update_bits(ctx, 0x64D8, PW(156060), 0, 2);
}

static void isp_pk_cfg_param(struct isp_dev *ctx,
			     const struct isp_buf_desc *param)
{
	if (isp_noise_bit(param, ISP_NOISE_PK))
		pk_cfg_chroma(ctx, param);
	if (isp_noise_bit(param, ISP_NOISE_SNR)) {
		isp_reg_update_bits(ctx, 0x6414, PW(PK_NOISE_SNR), 0, 6);
		isp_reg_update_bits(ctx, 0x6424, PW(PK_NOISE_SNR + 4), 0, 6);
	}
	if (isp_param_flag(param, ISP_FLAG_PK))
		pk_cfg_peaking(ctx, param);
}

const struct isp_block isp_pk_block = {
	.name = "pk",
	.init = isp_pk_init,
	.cfg_param = isp_pk_cfg_param,
};
