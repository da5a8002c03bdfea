// SPDX-License-Identifier: GPL-2.0
/*
 * Register programming. Registers are word indexes into the "ge2d" window.
 * Everything an operation programs goes into its task's register buffer;
 * only the command loop, the soft reset, the general registers at power-on
 * and the direct mode touch the engine, and all of that through
 * ge2d_reg_read and ge2d_reg_write.
 */
#include "ge2d_reg.h"

// Base of the register window. While it is null, reads return 0 and writes are dropped.
void __iomem *ge2d_reg_map;
u32 ge2d_dump_reg_enable;
// Number of engine writes still to be logged while ge2d_dump_reg_enable is set. Each logged write
// takes one off, so a value of 5 shows the next five writes and then falls silent.
u32 ge2d_dump_reg_cnt;
// Records whether the latest coefficient load used one of the types 4 to 6.
// ge2d_set_src1_scale_coef sets it and ge2d_set_cmd reads it, so the coefficients must be loaded
// before the command is generated.
u32 gaul_filter_used;

/* ---------------- engine access ---------------- */

static int ge2d_reg_allowed(void)
{
	// Chip types below 31 are refused without a message, unlike a missing mapping.
	if (ge2d_tarsk_dev.chip_type < 31)
		return 0;
	if (!ge2d_reg_map) {
		ge2d_err("%s reg map failed\n", "check_map_flag");
		return 0;
	}
	return 1;
}

static u32 ge2d_field_mask(u32 start, u32 len)
{
	// A length of 32 or more gets its own answer because shifting a 32-bit value by 32 is
	// undefined in C. Otherwise start 24 with length 2 gives 0x03000000.
	return len >= 32 ? 0xFFFFFFFFu : (((1u << len) - 1u) << start);
}

// The index counts 32-bit words, so register 162 sits at byte offset 648. A refused access returns
// 0, which a caller cannot tell from a register that holds 0.
u32 ge2d_reg_read(u32 reg)
{
	if (WARN_ON(reg > 255) || !ge2d_reg_allowed())
		return 0;
	return osal_ioread32((char __iomem *)ge2d_reg_map + reg * 4);
}

void ge2d_reg_write(u32 reg, u32 value)
{
	if (WARN_ON(reg > 255) || !ge2d_reg_allowed())
		return;
	osal_iowrite32(value, (char __iomem *)ge2d_reg_map + reg * 4);
	if (ge2d_dump_reg_enable && ge2d_dump_reg_cnt) {
		ge2d_info("write(0x%x) = 0x%x\n", reg, value);
		ge2d_dump_reg_cnt--;
	}
}

// A read followed by a write, with no lock of its own: the caller has to keep other writers of the
// same register out. Value bits that do not fit the field are cut off.
void ge2d_reg_set_bits(u32 reg, u32 value, u32 start, u32 len)
{
	u32 mask = ge2d_field_mask(start, len);

	ge2d_reg_write(reg, (ge2d_reg_read(reg) & ~mask) |
				    ((value << start) & mask));
}

/* ---------------- task buffer ---------------- */

static u32 *ge2d_buf_slot(struct ge2d_regbuf *rb, u32 reg)
{
	// Each register in the range owns two fixed words, so the third register after GE2D_REG_FIRST
	// uses words 6 and 7. An index outside the range would reach other memory, hence the hard
	// stop.
	OSAL_BUG_ON(reg < GE2D_REG_FIRST || reg > GE2D_REG_LAST);
	return &rb->words[(reg - GE2D_REG_FIRST) * 2];
}

// Reads the fixed slot even while list mode is on, so it does not see values that were appended to
// the list.
u32 ge2d_buf_read(const struct ge2d_regbuf *rb, u32 reg)
{
	OSAL_BUG_ON(reg < GE2D_REG_FIRST || reg > GE2D_REG_LAST);
	return rb->words[(reg - GE2D_REG_FIRST) * 2];
}

// Outside list mode a later write to the same register replaces the earlier one. In list mode each
// write is appended as a new pair, which is how one register can receive a series of values.
void ge2d_buf_write(struct ge2d_regbuf *rb, u32 reg, u32 value)
{
	u32 *pair;

	if (rb->list_mode) {
		// Both words of the pair must fit before either is stored.
		OSAL_BUG_ON(rb->widx + 2 > GE2D_TASK_BUF_WORDS);
		rb->words[rb->widx] = value;
		rb->words[rb->widx + 1] = reg;
		rb->widx += 2;
		return;
	}
	pair = ge2d_buf_slot(rb, reg);
	// The value comes first and the register index second, in fixed slots and list entries alike.
	pair[0] = value;
	pair[1] = reg;
}

void ge2d_buf_set_bits(struct ge2d_regbuf *rb, u32 reg, u32 value, u32 start,
		       u32 len)
{
	// Keeps the neighbouring fields as the buffer holds them, so several block writers can share a
	// register such as 160 or 162. Value 3 with start 15 and length 2 sets 0x18000.
	u32 mask = ge2d_field_mask(start, len);

	ge2d_buf_write(rb, reg,
		       (ge2d_buf_read(rb, reg) & ~mask) |
			       ((value << start) & mask));
}

static u32 ge2d_clip_word(u32 start, u32 end)
{
	// Start in the upper half and inclusive end in the lower: 16 to 79 becomes 0x0010004F.
	return (end & 0xFFFFu) | (start << 16);
}

/* ---------------- plane registers ---------------- */

static u32 ge2d_units8(u32 value)
{
	// Rounds up to units of 8 bytes: 5760 gives 720 and 5761 gives 721. The sum is made in 64 bits
	// because adding 7 to an address near the top of the 32-bit range would wrap to a small
	// number.
	return (u32)(((u64)value + 7) >> 3);
}

static void ge2d_canv_pair(struct ge2d_regbuf *rb, u32 reg, u32 addr,
			   u32 stride)
{
	ge2d_buf_write(rb, reg, ge2d_units8(addr));
	ge2d_buf_write(rb, reg + 1, ge2d_units8(stride));
}

void ge2d_canv_config(u32 index, const u32 *addr, const u32 *stride,
		      struct ge2d_regbuf *rb)
{
	// Index 0 is the destination, 1 is source 1 and 2 is source 2. Canvas mode 1 has one address
	// and stride pair for each, at 242, 244 and 246. Mode 2 has two pairs for the destination from
	// 242, three for source 1 from 246 and one for source 2 at 252. In any other mode nothing is
	// written, and the callers program canvas indexes instead when the mode is 0.
	u32 p;

	ge2d_dbg("index:%d, addr[0]:0x%x, stride:0x%x\n", index, addr[0],
		 stride[0]);
	if (ge2d_tarsk_dev.canvas_mode == 1) {
		if (index <= 2)
			ge2d_canv_pair(rb, 242 + 2 * index, addr[0], stride[0]);
		return;
	}
	if (ge2d_tarsk_dev.canvas_mode != 2)
		return;
	switch (index) {
	case 0:
		if (addr[0] && stride[0]) {
			ge2d_canv_pair(rb, 242, addr[0], stride[0]);
			if (addr[1] && stride[1])
				ge2d_canv_pair(rb, 244, addr[1], stride[1]);
		}
		break;
	case 1:
		// Stops at the first plane without an address or stride, so a plane after a gap is not
		// written either.
		for (p = 0; p < 3 && addr[p] && stride[p]; p++) {
			ge2d_canv_pair(rb, 246 + 2 * p, addr[p], stride[p]);
			ge2d_dbg("addr[%d]:0x%x, stride:0x%x\n", p, addr[p],
				 stride[p]);
		}
		break;
	case 2:
		ge2d_canv_pair(rb, 252, addr[0], stride[0]);
		break;
	default:
		break;
	}
}

/* ---------------- block writers ---------------- */

void ge2d_set_src1_data(const struct ge2d_src1_data *d, struct ge2d_regbuf *rb)
{
	// Up to three plane indexes are packed into this value, lowest byte first. Register 169 takes
	// them from the top byte down, so 0x030201 is written as 0x01020300.
	u32 idx = d->canvas_index;

	ge2d_buf_set_bits(rb, 161, d->ctrl_b10, 10, 1);
	ge2d_buf_set_bits(rb, 161, d->ctrl_b20, 20, 2);
	ge2d_buf_set_bits(rb, 161, d->ctrl_b18, 18, 2);
	ge2d_buf_set_bits(rb, 161, d->ctrl_b16, 16, 2);
	if (ge2d_tarsk_dev.canvas_mode)
		ge2d_canv_config(1, d->phy_addr, d->stride, rb);
	else
		ge2d_buf_write(rb, 169,
			       ((idx & 0xFF) << 24) |
				       (((idx >> 8) & 0xFF) << 16) |
				       (((idx >> 16) & 0xFF) << 8));
	// Bits 10 and 11 of register 160 are read back by ge2d_set_cmd to choose its chroma patterns,
	// so this block has to be written before the command.
	ge2d_buf_set_bits(rb, 160,
			  ((u32)(d->fmt_b1 & 1) << 1) | (d->fmt_b0 & 1), 10, 2);
	ge2d_buf_set_bits(rb, 160, d->fmt_b2, 0, 1);
	ge2d_buf_set_bits(rb, 162, d->fmt_en, 7, 1);
	ge2d_buf_set_bits(rb, 162, d->color_map, 3, 4);
	ge2d_buf_set_bits(rb, 162, d->bpp, 0, 2);
	if (ge2d_tarsk_dev.src1_bit2)
		ge2d_buf_set_bits(rb, 162, d->fmt_b18, 2, 1);
	if (ge2d_tarsk_dev.canvas_mode == 1) {
		ge2d_buf_set_bits(rb, 162, d->cm1_bits[0], 18, 1);
		ge2d_buf_set_bits(rb, 162, d->cm1_bits[1], 31, 1);
		ge2d_buf_set_bits(rb, 162, d->cm1_bits[2], 10, 1);
		ge2d_buf_set_bits(rb, 162, d->cm1_bits[3], 30, 1);
		ge2d_buf_set_bits(rb, 161, d->cm1_bits[4], 26, 1);
	}
	ge2d_buf_set_bits(rb, 160, d->mode67, 5, 2);
	ge2d_buf_set_bits(rb, 160, d->fmt_b5, 3, 1);
	ge2d_buf_write(rb, 166, d->def_color);
	// The same two flags go into register 174 as well, x at bit 18 and y at bit 16, and must agree
	// with the pair in register 160.
	ge2d_buf_set_bits(rb, 174, d->fmt_b1, 18, 1);
	ge2d_buf_set_bits(rb, 174, d->fmt_b0, 16, 1);
}

void ge2d_set_src1_gen(const struct ge2d_src1_gen *g, struct ge2d_regbuf *rb)
{
	// Each clip bound has 15 bits, and the bit above it is a separate flag. Masking keeps an
	// oversized bound from setting that flag.
	ge2d_buf_write(rb, 167,
		       (g->clipx_end & 0x7FFFu) |
			       ((g->clipx_start & 0x7FFFu) << 16) |
			       ((u32)(g->clipx_m31 & 1) << 31) |
			       ((u32)(g->clipx_m15 & 1) << 15));
	ge2d_buf_write(rb, 168,
		       (g->clipy_end & 0x7FFFu) |
			       ((g->clipy_start & 0x7FFFu) << 16) |
			       ((u32)(g->clipy_m31 & 1) << 31) |
			       ((u32)(g->clipy_m15 & 1) << 15));
	ge2d_buf_set_bits(rb, 160, g->pic_struct, 1, 2);
	// The fill mode is split: its bit 0 goes to register 160 and its bit 1 sits above the outside
	// alpha in register 214. Mode 2 with alpha 0xFF writes 0x1FF there.
	ge2d_buf_set_bits(rb, 160, g->fill_mode & 1, 4, 1);
	ge2d_buf_set_bits(
		rb, 214, g->outside_alpha | (((u32)g->fill_mode >> 1 & 1) << 8),
		0, 9);
	// ge2d_set_cmd later sets these two bits itself when source and destination have the same
	// size, so this block must be written first.
	ge2d_buf_set_bits(rb, 174, g->x_rpt, 19, 1);
	ge2d_buf_set_bits(rb, 174, g->y_rpt, 17, 1);
}

void ge2d_set_src2_dst_data(const struct ge2d_src2_dst_data *d,
			    struct ge2d_regbuf *rb)
{
	u32 didx = d->dst_canvas;

	ge2d_buf_set_bits(rb, 161, d->ctrl_b9, 9, 1);
	ge2d_buf_set_bits(rb, 161, d->ctrl_b22, 22, 2);
	if (ge2d_tarsk_dev.canvas_mode) {
		ge2d_canv_config(2, d->src2_addr, d->src2_stride, rb);
		ge2d_canv_config(0, d->dst_addr, d->dst_stride, rb);
	} else {
		// The low byte of didx goes to bits 0 to 7, the source 2 index follows from bit 8, and the
		// second byte of didx goes to bits 16 to 23. Destination 0x0201 with source 2 index 3
		// gives 0x00020301.
		ge2d_buf_write(rb, 184,
			       (didx & 0xFF) | ((u32)d->src2_canvas << 8) |
				       (((didx >> 8) & 0xFF) << 16));
	}
	ge2d_buf_set_bits(rb, 162, d->src2_en, 15, 1);
	ge2d_buf_set_bits(rb, 162, d->src2_map, 11, 4);
	ge2d_buf_set_bits(rb, 162, d->src2_bpp, 8, 2);
	ge2d_buf_set_bits(rb, 162, d->dst_en, 23, 1);
	ge2d_buf_set_bits(rb, 162, d->dst_map, 19, 4);
	ge2d_buf_set_bits(rb, 162, d->dst_bpp, 16, 2);
	ge2d_buf_set_bits(rb, 160, d->src2_mode67, 15, 2);
	ge2d_buf_set_bits(rb, 160, d->dst_mode67, 24, 2);
	ge2d_buf_set_bits(rb, 232, d->yuv_en, 16, 2);
	ge2d_buf_set_bits(rb, 232, d->yuv_map, 19, 4);
	ge2d_buf_set_bits(rb, 232, d->yuv_cfilt, 10, 4);
	ge2d_buf_set_bits(rb, 232, d->yuv_on, 8, 1);
	ge2d_buf_write(rb, 175, d->src2_def_color);
}

void ge2d_set_src2_dst_gen(const struct ge2d_src2_dst_gen *g,
			   const struct ge2d_cmd *cmd, struct ge2d_regbuf *rb)
{
	u32 w, h, t;

	// On chips that repeat source 2, a blend takes the end of the source 2 clip from the size of
	// the destination clip, not from the configured end. A destination clip of 0 to 1919 gives a
	// width of 1920 and so an end of 1919.
	if (cmd->op_class == OPERATION_BLEND && ge2d_tarsk_dev.src2_repeat) {
		w = g->dst_clipx_end - g->dst_clipx_start + 1;
		h = g->dst_clipy_end - g->dst_clipy_start + 1;
		// Width and height change places as they do in ge2d_set_cmd, so that clip and window use
		// the same axes.
		if (cmd->dst_xy_swap) {
			t = w;
			w = h;
			h = t;
		}
		ge2d_buf_write(rb, 176,
			       ge2d_clip_word(g->src2_clipx_start, w - 1));
		ge2d_buf_write(rb, 177,
			       ge2d_clip_word(g->src2_clipy_start, h - 1));
	} else {
		ge2d_buf_write(
			rb, 176,
			ge2d_clip_word(g->src2_clipx_start, g->src2_clipx_end));
		ge2d_buf_write(
			rb, 177,
			ge2d_clip_word(g->src2_clipy_start, g->src2_clipy_end));
	}
	ge2d_buf_set_bits(rb, 160, g->src2_pic_struct, 12, 2);
	ge2d_buf_set_bits(rb, 160, g->src2_fill_mode & 1, 14, 1);
	ge2d_buf_set_bits(rb, 214,
			  g->src2_outside_alpha |
				  (((u32)g->src2_fill_mode >> 1 & 1) << 8),
			  16, 9);
	ge2d_buf_write(rb, 180,
		       ge2d_clip_word(g->dst_clipx_start, g->dst_clipx_end));
	ge2d_buf_write(rb, 181,
		       ge2d_clip_word(g->dst_clipy_start, g->dst_clipy_end));
	ge2d_buf_set_bits(rb, 160, g->dst_clip_mode, 23, 1);
	ge2d_buf_set_bits(rb, 161, g->dst_pic_struct, 14, 2);
	ge2d_dbg("==== do cfg->dst_pic_struct:%d\n", g->dst_pic_struct);
}

static u32 ge2d_af_word(const struct ge2d_af_set *s, u32 i)
{
	// One byte from each group, the first group lowest. The fourth group is read for i 0 to 2, and
	// the last word gets 0 in its top byte.
	return s->g1[i] | ((u32)s->g2[i] << 8) | ((u32)s->g3[i] << 16) |
	       ((i < 3 ? (u32)s->g4[i] : 0) << 24);
}

// First register of each matrix block. A block takes seven registers in a row, so 144 to 150 is
// followed directly by the block at 151.
static const u32 ge2d_matrix_base[3] = { 197, 144, 151 };

static void ge2d_set_matrix_block(struct ge2d_dp_gen *dp,
				  const struct ge2d_custom_matrix *custom,
				  u32 idx, struct ge2d_regbuf *rb)
{
	u32 b = ge2d_matrix_base[idx];
	u8 mode = dp->mat_mode[idx];
	u32 base = ge2d_buf_read(rb, b);
	// This points at the coefficients in dp and is not a copy, so what ge2d_fill_matrix leaves
	// there is what gets written below. With no mode bit set, the values already in dp are used.
	const u32 *c = dp->coef;

	// Custom mode is tested first and wins over the other mode bits. It supplies all three
	// offsets, 9 bits each at 20, 10 and 0, and so replaces the word read from the buffer; the
	// other modes change single fields of that word.
	if (mode & MATRIX_CUSTOM) {
		ge2d_dbg("using matrix_custom\n");
		ge2d_fill_matrix(dp, custom, mode);
		base = ((custom->pre_off[0] & 0x1FFu) << 20) |
		       ((custom->pre_off[1] & 0x1FFu) << 10) |
		       (custom->pre_off[2] & 0x1FFu);
	} else {
		if (mode & MATRIX_YCC_TO_RGB) {
			ge2d_fill_matrix(dp, custom, mode);
			// Setting bits 24 to 28 after clearing the field leaves 0x1F0 in the 9-bit offset at
			// bit 20.
			base = (base & ~(0x1FFu << 20)) | (0x1Fu << 24);
		} else if (mode & (MATRIX_RGB_TO_YCC | MATRIX_FULL_YCC_TO_RGB |
				   MATRIX_RGB_TO_FULL_YCC)) {
			ge2d_fill_matrix(dp, custom, mode);
			base &= ~(0x1FFu << 20);
		} else {
			base &= ~(0x1FFu << 20);
			if (dp->pre_off_flag)
				base |= 0x1Fu << 24;
		}
		// The two lower offsets are replaced together: both become 0x180 when pre_off_mode asks
		// for it, and 0 otherwise.
		base = (base & ~0xFFFFFu) |
		       ((dp->pre_off_mode & 3) ? 0x60180u : 0);
	}
	ge2d_buf_write(rb, b, base);
	ge2d_buf_write(rb, b + 1, (c[0] << 16) | c[1]);
	ge2d_buf_write(rb, b + 2, (c[2] << 16) | c[3]);
	ge2d_buf_write(rb, b + 3, (c[4] << 16) | c[5]);
	ge2d_buf_write(rb, b + 4, (c[6] << 16) | c[7]);
	// The ninth coefficient has no partner, so its register also carries the saturation bit and
	// the enable bit of this block.
	ge2d_buf_write(rb, b + 5,
		       (c[8] << 16) | ((u32)(dp->mat_sat & 1) << 7) |
			       (dp->mat_en[idx] & 1));
	ge2d_buf_write(rb, b + 6,
		       ((dp->post_off[0] & 0x3FFu) << 20) |
			       ((dp->post_off[1] & 0x3FFu) << 10) |
			       (dp->post_off[2] & 0x3FFu));
}

void ge2d_set_dp_gen(struct ge2d_config *cfg, struct ge2d_regbuf *rb)
{
	struct ge2d_dp_gen *dp = &cfg->dp_gen;
	u32 i, blocks;

	ge2d_prepare_antiflicker(dp);
	// Bits 2 and 6 are set in every case. Bits 8 and 9 may be cleared again by ge2d_rate_phase
	// when a direction is not scaled, so this has to be written before the command.
	ge2d_buf_set_bits(
		rb, 192,
		((u32)(dp->dp_b7 & 1) << 7) | ((u32)(dp->dp_b3 & 1) << 3) |
			((u32)(dp->dp_b9 & 1) << 9) |
			((u32)(dp->dp_b8 & 1) << 8) | (1u << 2) | (1u << 6),
		0, 10);
	ge2d_buf_set_bits(rb, 192,
			  ((u32)(dp->dp_b30 & 1) << 1) | (dp->dp_b29 & 1), 29,
			  2);
	if (dp->af_en) {
		ge2d_buf_write(rb, 216, 0x80000000u);
		ge2d_buf_write(rb, 217,
			       ((u32)dp->af_coef[0] << 16) |
				       ((u32)dp->af_coef[1] << 8) |
				       dp->af_coef[2] |
				       ((u32)(dp->af_flag2 & 1) << 24) |
				       ((u32)(dp->af_rgb2y_en & 1) << 25));
		for (i = 0; i < 4; i++) {
			ge2d_buf_write(rb, 218 + i,
				       ge2d_af_word(&dp->af_set[0], i));
			ge2d_buf_write(rb, 222 + i,
				       ge2d_af_word(&dp->af_set[1], i));
		}
	} else {
		// Turning the filter off clears the enable bit alone; its coefficient registers are left
		// as they are.
		ge2d_buf_write(rb, 216, ge2d_buf_read(rb, 216) & ~0x80000000u);
	}
	// Chips without the advanced matrix have the first block only, so the other two must not be
	// programmed there.
	blocks = ge2d_tarsk_dev.adv_matrix ? 3 : 1;
	for (i = 0; i < blocks; i++)
		ge2d_set_matrix_block(dp, &cfg->matrix_custom, i, rb);
	ge2d_buf_set_bits(rb, 161, dp->gb_alpha1, 0, 8);
	ge2d_buf_set_bits(rb, 162, dp->b29_flag, 29, 1);
	if (ge2d_tarsk_dev.dp_variant == 1) {
		ge2d_buf_set_bits(rb, 241, dp->gb_alpha2, 0, 8);
		ge2d_buf_set_bits(rb, 241, dp->alpha2_en, 8, 1);
	}
	ge2d_buf_write(rb, 205, dp->const_color);
	ge2d_buf_write(rb, 206, dp->key_color);
	ge2d_buf_write(rb, 207, dp->key_mask);
	ge2d_buf_write(rb, 208, dp->key_color2);
	ge2d_buf_write(rb, 209, dp->key_mask2);
	ge2d_buf_write(rb, 210, dp->extra);
	// Six single-bit flags that fill bits 26 to 31. Each is masked to one bit so that a larger
	// value cannot reach its neighbour.
	ge2d_buf_set_bits(rb, 160,
			  (dp->key_mode & 1) | ((u32)(dp->key_en & 1) << 1) |
				  ((u32)(dp->key_mode2 & 1) << 2) |
				  ((u32)(dp->key_en2 & 1) << 3) |
				  ((u32)(dp->dp_b30b & 1) << 4) |
				  ((u32)(dp->dp_b31b & 1) << 5),
			  26, 6);
}

/* ---------------- scale filter ---------------- */

#define TAPS(a, b, c, d) \
	(((u32)(a) << 24) | ((u32)(b) << 16) | ((u32)(c) << 8) | (u32)(d))
// A table has one word for each k from 0 to 32, and ge2d_set_src1_scale_coef writes one such table
// per direction.
#define GE2D_COEF_WORDS 33

static const u32 filt_coef0[GE2D_COEF_WORDS] = {
	0x00800000, 0x007F0100, 0xFF7F0200, 0xFE7F0300, 0xFD7E0500, 0xFC7E0600,
	0xFB7D0800, 0xFB7C0900, 0xFA7B0B00, 0xFA7A0DFF, 0xF9790FFF, 0xF97711FF,
	0xF87613FF, 0xF87416FE, 0xF87218FE, 0xF8701AFE, 0xF76F1DFD, 0xF76D1FFD,
	0xF76B21FD, 0xF76824FD, 0xF76627FC, 0xF76429FC, 0xF7612CFC, 0xF75F2FFB,
	0xF75D31FB, 0xF75A34FB, 0xF75837FA, 0xF7553AFA, 0xF8523CFA, 0xF8503FF9,
	0xF84D42F9, 0xF84A45F9, 0xF84848F8,
};

static const u32 filt_coef2[GE2D_COEF_WORDS] = {
	0x40400000, 0x3F400100, 0x3D410200, 0x3C410300, 0x3A420400, 0x39420500,
	0x37430600, 0x36430700, 0x35430800, 0x33450800, 0x32450900, 0x31450A00,
	0x30450B00, 0x2E460C00, 0x2D460D00, 0x2C470D00, 0x2B470E00, 0x29480F00,
	0x28481000, 0x27481100, 0x26491100, 0x25491200, 0x24491300, 0x234A1300,
	0x224A1400, 0x214A1500, 0x204A1600, 0x1F4B1600, 0x1E4B1700, 0x1D4B1800,
	0x1C4C1800, 0x1B4C1900, 0x1A4C1A00,
};

/* Word k of the tables that follow a rule rather than a list. */
static u32 ge2d_coef_word(u32 type, u32 k)
{
	switch (type) {
	case 1:
		return filt_coef0[k];
	case 2:
		// Linear weights between the two middle taps: k 0 gives 128 and 0, k 16 gives 96 and 32, k
		// 32 gives 64 and 64. The sum stays 128.
		return TAPS(0, 128 - 2 * k, 2 * k, 0);
	case 3:
		return filt_coef2[k];
	case 4:
		return TAPS(32, 32, 32, 32);
	case 5:
		return TAPS(42, 43, 42, 0);
	case 6:
		// Moves weight from the second tap to the fourth: 32, 64, 32, 0 at k 0 becomes 32, 32, 32,
		// 32 at k 32, with the sum always 128.
		return TAPS(32, 64 - k, 32, k);
	default:
		return k ? 0 : TAPS(32, 64, 32, 0);
	}
}

static int ge2d_is_gau(u32 type)
{
	return type >= 4 && type <= 6;
}

void ge2d_set_src1_scale_coef(u32 h_type, u32 v_type, struct ge2d_regbuf *rb)
{
	int switched = 0;
	u32 k;

	ge2d_dbg("config GE2D_SCALE_COEF_IDX and GE2D_SCALE_COEF_IDX reg\n");
	// All coefficients go through one register, so fixed slots would keep the last one only. List
	// mode stores them as separate pairs behind the slot area. A call that finds list mode already
	// on appends at the current position and leaves the mode on.
	if (!rb->list_mode) {
		rb->list_mode = 1;
		rb->widx = GE2D_REG_SLOTS * 2;
		switched = 1;
	}
	ge2d_buf_write(rb, GE2D_SCALE_COEF_IDX, 0);
	// Set from both directions, because one such filter is enough to make ge2d_set_cmd keep the
	// scaler values it was given.
	gaul_filter_used = ge2d_is_gau(h_type) || ge2d_is_gau(v_type);
	for (k = 0; k < GE2D_COEF_WORDS; k++)
		ge2d_buf_write(rb, GE2D_SCALE_COEF, ge2d_coef_word(h_type, k));
	// The horizontal table is loaded from index 0 and the vertical one from 0x100. The index is
	// written once per table, ahead of its 33 words.
	ge2d_buf_write(rb, GE2D_SCALE_COEF_IDX, 0x100);
	for (k = 0; k < GE2D_COEF_WORDS; k++)
		ge2d_buf_write(rb, GE2D_SCALE_COEF, ge2d_coef_word(v_type, k));
	if (switched)
		rb->list_mode = 0;
}

/* ---------------- command ---------------- */

static u32 ge2d_mirror_pattern(int differ)
{
	// The choice depends on whether source and destination run in opposite directions on this
	// axis; when both are reversed, that counts as the same direction.
	return differ ? ((1u << 31) | (1u << 30) | (1u << 15))
		      : ((1u << 31) | (1u << 15) | (1u << 14));
}

/* Start phase and repeat code of one scaler direction from its rate. */
static void ge2d_rate_phase(u32 rate, u32 *en, u8 *rpt, u32 *phase,
			    struct ge2d_regbuf *rb)
{
	// The rate is ten times destination over source, truncated, so 10 stands for no scaling and
	// also covers enlargements of less than a tenth. In that case en and rpt keep the caller's
	// values.
	if (rate == 10) {
		*phase = 0;
		ge2d_buf_set_bits(rb, 192, 0, 8, 2);
		return;
	}
	*en = 1;
	// 0x5000000 / rate is half a source step with 24 fraction bits, and half a pixel is added or
	// taken off. Rate 20 gives 0x400000 + 0x800000 = 0xC00000, and rate 5 gives 0x1000000 -
	// 0x800000 = 0x800000. Rate 0, a destination under a tenth of the source, has its own value to
	// avoid dividing by 0.
	if (rate > 9) {
		*rpt = 2;
		*phase = 0x5000000u / rate + 0x800000u;
	} else {
		*rpt = 1;
		*phase = rate ? 0x5000000u / rate - 0x800000u : 0x5000000u;
	}
}

/* Repeat code of source 2 for an up-scaling ratio (powers of two only). */
static u32 ge2d_src2_repeat(u32 ratio, const char *axis)
{
	// The code is the base-2 logarithm of the ratio. The ratio comes from an integer division, so
	// a source larger than the destination arrives as 0.
	switch (ratio) {
	case 0:
		ge2d_info("%s scale down is not supported\n", axis);
		return 0;
	case 1:
		return 0;
	case 2:
		return 1;
	case 4:
		return 2;
	case 8:
		return 3;
	default:
		ge2d_info("%s scale up just support 2^n\n", axis);
		return 3;
	}
}

void ge2d_set_cmd(struct ge2d_cmd *c, struct ge2d_regbuf *rb)
{
	// Several registers used below are shared with the other block writers, and the chroma bits of
	// this one are taken from the buffer. The source, destination and dp_gen blocks must therefore
	// be in the buffer before this function runs.
	u32 r160 = ge2d_buf_read(rb, 160);
	int xdiff = !!c->src1_x_rev != !!c->dst_x_rev;
	int ydiff = !!c->src1_y_rev != !!c->dst_y_rev;
	u32 xpat = 0, ypat = 0, xbyte = 0, ybyte = 0;
	u32 ws, hs, wd, hd, t, ws2, hs2, hpre, vpre, rate_w = 10, rate_h = 10;
	u32 w2, h2, x_rpt = 0, y_rpt = 0, x_interp = 0, adv, mode;
	int is_blend_rpt =
		c->op_class == OPERATION_BLEND && ge2d_tarsk_dev.src2_repeat;

	if (r160 & (1u << 11)) {
		xpat = ge2d_mirror_pattern(xdiff);
		xbyte = 0x08;
	}
	if (r160 & (1u << 10)) {
		ypat = ge2d_mirror_pattern(ydiff);
		ybyte = 0x4C;
	}
	// When format bit 17 is set in the source and clear in the destination, these bytes replace
	// the ones chosen above for both axes.
	if ((c->src1_cmult_fmt & (1u << 17)) &&
	    !(c->dst_cmult_fmt & (1u << 17))) {
		xbyte = xdiff ? 0x4C : 0xC4;
		ybyte = ydiff ? 0x4C : 0xC4;
	}
	ge2d_buf_write(rb, 170,
		       ((c->src1_x_start << 16) & 0x3FFF0000u) |
			       (c->src1_x_end & 0x3FFFu) | xpat);
	// The vertical end is stored one past the last row, unlike the horizontal one: rows 16 to 79
	// give an end field of 80.
	ge2d_buf_write(rb, 171,
		       ((c->src1_y_start << 16) & 0x3FFF0000u) |
			       ((c->src1_y_end + 1) & 0x3FFFu) | ypat);
	ge2d_buf_set_bits(rb, 174, xbyte, 8, 8);
	ge2d_buf_set_bits(rb, 174, ybyte, 0, 8);
	// Equal sizes are compared before the axis swap below, directly on the windows.
	if (c->src1_x_end - c->src1_x_start == c->dst_x_end - c->dst_x_start &&
	    c->src1_y_end - c->src1_y_start == c->dst_y_end - c->dst_y_start) {
		ge2d_buf_write(rb, 174, ge2d_buf_read(rb, 174) | (1u << 19));
		ge2d_buf_write(rb, 174, ge2d_buf_read(rb, 174) | (1u << 17));
	}

	ws = c->src1_x_end - c->src1_x_start + 1;
	hs = c->src1_y_end - c->src1_y_start + 1;
	wd = c->dst_x_end - c->dst_x_start + 1;
	hd = c->dst_y_end - c->dst_y_start + 1;
	// Brings the destination size onto the source's axes. A 1280 x 720 source turned into a 720 x
	// 1280 window then compares as 1280 to 1280 and needs no scaling.
	if (c->dst_xy_swap) {
		t = wd;
		wd = hd;
		hd = t;
	}
	/* The step divisions below need a destination; the operations never ask
	 * for an empty one, this only keeps a bad window from dividing by 0. */
	if (!wd || !hd) {
		ge2d_err("wrong parameters, widthi=%d,heighti=%d\n", wd, hd);
		return;
	}
	// Shrinking to less than half first halves the source in a pre-scaler, and the main scaler
	// does the rest. With 1920 to 800, 1600 is below 1920, so ws2 is 960 and a ratio of 1.2
	// remains.
	hpre = 2 * wd < ws;
	vpre = 2 * hd < hs;
	ws2 = hpre ? (ws + 1) / 2 : ws;
	hs2 = vpre ? (hs + 1) / 2 : hs;
	// The step is source over destination with 24 fraction bits. It is shifted in two parts
	// because ws2 << 24 would overflow 32 bits from 256 on, while << 18 holds up to 16383. For 960
	// to 800 the result is 314572 << 6 = 0x1333300. A step that the caller has set is kept.
	if (!c->hsc_step)
		c->hsc_step = ((ws2 << 18) / wd) << 6;
	if (!c->vsc_step)
		c->vsc_step = ((hs2 << 18) / hd) << 6;
	if (c->hsc_en && c->hsc_div_en && c->hsc_step) {
		// Splits the line into pieces of k output pixels, with k chosen so that k steps stay
		// within 0x7C000000. At 1:1 the step is 0x1000000 and k is 124, and the advance is 124
		// source pixels with phase 0. With source 2 repeat, k is rounded up to a multiple of 8,
		// here 128.
		s32 k = (s32)0x7C000000 / (s32)c->hsc_step;

		if (is_blend_rpt)
			k = (k + 7) & ~7;
		c->hsc_div_length = (u32)k;
		c->hsc_adv_phase = (c->hsc_step * (u32)k) & 0xFFFFFFu;
		c->hsc_adv_num = (c->hsc_step * (u32)k) >> 24;
	}
	// With filter types 4 to 6 the phases, repeat codes and enables set by the caller stay in
	// force. Otherwise they are derived from the rates: 1280 to 1920 gives 1920 * 10 / 1280 = 15.
	if (!gaul_filter_used) {
		if (!ws || !hs) {
			ge2d_err("wrong parameters, widthi=%d,heighti=%d\n", ws,
				 hs);
			return;
		}
		rate_w = wd * 10 / ws;
		rate_h = hd * 10 / hs;
		ge2d_rate_phase(rate_h, &c->vsc_en, &c->vsc_rpt,
				&c->vsc_ini_phase, rb);
		ge2d_rate_phase(rate_w, &c->hsc_en, &c->hsc_rpt,
				&c->hsc_ini_phase, rb);
		ge2d_buf_write(rb, 162, ge2d_buf_read(rb, 162) | (1u << 27));
		ge2d_buf_write(rb, 162, ge2d_buf_read(rb, 162) | (1u << 25));
	}
	ge2d_dbg("rate_w=%d,rate_h=%d\n", rate_w, rate_h);
	// These 18 bits run from 11 to 28, between the low bits and bits 29 and 30 that
	// ge2d_set_dp_gen wrote to the same register.
	ge2d_buf_set_bits(rb, 192,
			  (c->hsc_en & 1) | ((c->vsc_en & 1) << 1) |
				  (vpre << 2) | (hpre << 3) |
				  ((c->hsc_div_length & 0x1FFFu) << 4) |
				  ((u32)(c->hsc_div_en & 1) << 17),
			  11, 18);
	ge2d_buf_write(rb, 188, c->hsc_step);
	ge2d_buf_write(rb, 189, c->hsc_slope);
	ge2d_buf_write(rb, 191, c->hsc_adv_phase + (c->hsc_adv_num << 24));
	// Register 191 has room for the low 8 bits of the advance count, and the higher bits go into
	// register 190. A count of 300 puts 44 in the first and 1 in the second.
	adv = c->hsc_adv_num > 255 ? c->hsc_adv_num >> 8 : 0;
	ge2d_buf_write(rb, 190,
		       (c->hsc_ini_phase & 0xFFFFFFu) +
			       ((u32)c->hsc_rpt << 29) + (adv << 24));
	ge2d_buf_write(rb, 185, c->vsc_step);
	ge2d_buf_write(rb, 186, c->vsc_slope);
	ge2d_buf_write(rb, 187, c->vsc_ini_phase + ((u32)c->vsc_rpt << 29));

	if (is_blend_rpt) {
		w2 = c->src2_x_end - c->src2_x_start + 1;
		h2 = c->src2_y_end - c->src2_y_start + 1;
		if (!w2 || !h2) {
			ge2d_err("wrong parameters, widthi=%d,heighti=%d\n", w2,
				 h2);
			return;
		}
		// Source 2 is enlarged by repetition. A destination of 1280 over a source 2 of 640 gives
		// ratio 2 and code 1. Interpolation is switched on for both axes as soon as one of them
		// repeats.
		x_rpt = ge2d_src2_repeat(wd / w2, "src2_x");
		y_rpt = ge2d_src2_repeat(hd / h2, "src2_y");
		x_interp = x_rpt || y_rpt;
		ge2d_dbg("src2_x_interp_ctrl(%d), src2_x_repeat(%d)\n",
			 x_interp, x_rpt);
		ge2d_dbg("src2_y_repeat(%d)\n", y_rpt);
		ge2d_buf_write(rb, 178, (wd - 1) + (c->src2_x_start << 16));
		ge2d_buf_write(rb, 179, (hd - 1) + (c->src2_y_start << 16));
	} else {
		ge2d_buf_write(rb, 178,
			       ge2d_clip_word(c->src2_x_start, c->src2_x_end));
		ge2d_buf_write(rb, 179,
			       ge2d_clip_word(c->src2_y_start, c->src2_y_end));
	}
	ge2d_buf_write(rb, 182, ge2d_clip_word(c->dst_x_start, c->dst_x_end));
	ge2d_buf_write(rb, 183, ge2d_clip_word(c->dst_y_start, c->dst_y_end));

	// The selector fields sit at different bits on dp_variant 1, which also has a place for sel_c;
	// elsewhere sel_c is not written.
	if (ge2d_tarsk_dev.dp_variant == 1)
		mode = ((u32)c->sel_a << 25) | ((u32)c->sel_c << 27) |
		       ((u32)c->sel_b << 23);
	else
		mode = ((u32)c->sel_b << 24) | ((u32)c->sel_a << 25);
	// In mode 5 the logic operation takes the place of the destination factor. A plain copy, with
	// mode 5 and operation 1 for both colour and alpha and no selectors, gives 0x00501501.
	mode += ((u32)c->color_blend_mode << 20) |
		((u32)c->color_src_factor << 16) |
		((u32)(c->color_blend_mode == 5 ? c->color_logic_op
						: c->color_dst_factor)
		 << 12) |
		((u32)c->alpha_blend_mode << 8) |
		((u32)c->alpha_src_factor << 4) |
		(u32)(c->alpha_blend_mode == 5 ? c->alpha_logic_op
					       : c->alpha_dst_factor);
	ge2d_buf_write(rb, 204, mode);
	if (ge2d_tarsk_dev.cmd_reg234)
		ge2d_buf_set_bits(rb, GE2D_GEN_CTRL4, c->reg234_b0, 0, 1);
	ge2d_buf_write(rb, GE2D_CMD,
		       1u | ((u32)(c->src1_y_rev & 1) << 1) |
			       ((u32)(c->src1_x_rev & 1) << 2) |
			       ((u32)(c->src2_y_rev & 1) << 3) |
			       ((u32)(c->src2_x_rev & 1) << 4) |
			       ((u32)(c->dst_y_rev & 1) << 5) |
			       ((u32)(c->dst_x_rev & 1) << 6) |
			       ((u32)(c->dst_xy_swap & 1) << 7) |
			       ((u32)(c->src1_fill_color_en & 1) << 8) |
			       ((u32)(c->src2_fill_color_en & 1) << 9) |
			       (y_rpt << 10) | (x_rpt << 12) |
			       (x_interp << 14));
	// Reached only when the whole command was generated; the early returns above leave both this
	// flag and the command register unwritten.
	c->post_flags |= 1u << 5;
}

/* ---------------- general registers and reset ---------------- */

static u32 ge2d_gen_word(const struct ge2d_gen *gen)
{
	// The parts are added, not masked, so each half must fit in 15 bits or it would carry into the
	// flag above it.
	return gen->word_lo + (gen->word_hi << 16) +
	       ((u32)(gen->b31 & 1) << 31) + ((u32)(gen->b15 & 1) << 15);
}

// Task buffer version of ge2d_set_gen_reg. Both program the same fields, so a change to one
// belongs in the other too.
void ge2d_set_gen(const struct ge2d_gen *gen, struct ge2d_regbuf *rb)
{
	ge2d_buf_set_bits(rb, GE2D_GEN_CTRL1, gen->interrupt_ctrl, 24, 2);
	ge2d_buf_write(rb, 211, ge2d_gen_word(gen));
	if (ge2d_tarsk_dev.gen_reg234)
		ge2d_buf_set_bits(rb, GE2D_GEN_CTRL4, 0, 16, 12);
}

// Writes straight to the engine, so it needs the register window mapped; without it the writes are
// dropped.
void ge2d_set_gen_reg(const struct ge2d_gen *gen)
{
	ge2d_reg_set_bits(GE2D_GEN_CTRL1, gen->interrupt_ctrl, 24, 2);
	ge2d_reg_write(211, ge2d_gen_word(gen));
	if (ge2d_tarsk_dev.gen_reg234)
		ge2d_reg_set_bits(GE2D_GEN_CTRL4, 0, 16, 12);
}

void ge2d_soft_rst(void)
{
	// Two reset bits are pulsed in turn, bit 31 of GE2D_GEN_CTRL1 and then bit 29 of
	// GE2D_CMD_CTRL. Each is set and cleared by its own write, and reading the register again
	// before each write keeps its other bits.
	ge2d_info("====== ge2d soft reset\n");
	ge2d_reg_write(GE2D_GEN_CTRL1,
		       ge2d_reg_read(GE2D_GEN_CTRL1) | (1u << 31));
	ge2d_reg_write(GE2D_GEN_CTRL1,
		       ge2d_reg_read(GE2D_GEN_CTRL1) & ~(1u << 31));
	ge2d_reg_write(GE2D_CMD_CTRL,
		       ge2d_reg_read(GE2D_CMD_CTRL) | (1u << 29));
	ge2d_reg_write(GE2D_CMD_CTRL,
		       ge2d_reg_read(GE2D_CMD_CTRL) & ~(1u << 29));
}
