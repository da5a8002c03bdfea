// SPDX-License-Identifier: GPL-2.0
/*
 * Command configuration: the setters of the work configuration, the choice
 * of colour-space matrix and its coefficient sets, the anti-flicker
 * parameters, and generation of a task's frame from the flagged blocks.
 */
#include "ge2d_reg.h"

// Collects the settings of a work item in a ge2d_config and turns them into register values for
// one frame. Setters store values and raise a bit in update_flags for each block they changed;
// ge2d_wq_cmd() then writes the flagged blocks to the register buffer, clears their bits and adds
// the command. The colour matrix is chosen only at that point, since it depends on the source and
// destination formats and on the operation class, which callers may set in any order before it.
// Nothing here takes a lock, so one configuration must not be changed and generated at the same
// time.
struct ge2d_src1_data *ge2d_get_src_data(struct ge2d_config *cfg)
{
	return &cfg->src1_data;
}

// Like the other getters, it returns a pointer into cfg, good for as long as cfg exists. A write
// through it raises no update flag, so the caller must set UPDATE_SRC_GEN for the change to reach
// the frame.
struct ge2d_src1_gen *ge2d_wq_get_src_gen(struct ge2d_config *cfg)
{
	return &cfg->src1_gen;
}

struct ge2d_src2_dst_data *ge2d_wq_get_dst_data(struct ge2d_config *cfg)
{
	return &cfg->dst_data;
}

struct ge2d_src2_dst_gen *ge2d_wq_get_dst_gen(struct ge2d_config *cfg)
{
	return &cfg->dst_gen;
}

struct ge2d_dp_gen *ge2d_wq_get_dp_gen(struct ge2d_config *cfg)
{
	return &cfg->dp_gen;
}

// The command block has no flag of its own: ge2d_wq_cmd() writes it on every call, so changes made
// through this pointer are always picked up.
struct ge2d_cmd *ge2d_wq_get_cmd(struct ge2d_config *cfg)
{
	return &cfg->cmd;
}

/* ---------------- surfaces ---------------- */

#define FMT_BITS(f, pos, n) ((u8)(((f) >> (pos)) & ((1u << (n)) - 1u)))

/* A zero new address leaves its plane as it is; anything else that differs
 * is a change, and a change stores every plane as given. */
static int ge2d_planes_same(const u32 *old_addr, const u32 *old_stride,
			    const u32 *addr, const u32 *stride)
{
	int p;

	// The stride is compared only for planes with an address. Given { A, 0, 0 } when { A, B, C }
	// is stored, with the same stride for A, the surfaces count as the same and B and C stay.
	// Three zero addresses never count as a change.
	for (p = 0; p < 3; p++)
		if (addr[p] &&
		    (addr[p] != old_addr[p] || stride[p] != old_stride[p]))
			return 0;
	return 1;
}

static void ge2d_store_planes(u32 *to_addr, u32 *to_stride, const u32 *addr,
			      const u32 *stride)
{
	int p;

	// Zeros are stored too: { D, 0, 0 } over { A, B, C } leaves only D.
	for (p = 0; p < 3; p++) {
		to_addr[p] = addr[p];
		to_stride[p] = stride[p];
	}
}

// An unchanged surface returns early and raises no flag, so repeating a call adds nothing to the
// frame. Otherwise the format word is split into its register fields here, once, and not at
// generation.
struct ge2d_config *ge2dgen_src(struct ge2d_config *cfg, u32 canvas, u32 fmt,
				const u32 *addr, const u32 *stride)
{
	struct ge2d_src1_data *d = &cfg->src1_data;

	if (d->canvas_index == canvas && d->format == fmt &&
	    ge2d_planes_same(d->phy_addr, d->stride, addr, stride))
		return cfg;
	d->canvas_index = canvas;
	d->format = fmt;
	ge2d_store_planes(d->phy_addr, d->stride, addr, stride);
	d->fmt_b1 = FMT_BITS(fmt, 1, 1);
	d->fmt_b0 = FMT_BITS(fmt, 0, 1);
	d->fmt_b2 = FMT_BITS(fmt, 2, 1);
	// FMT_BITS shifts down and masks: for a format with bits 8 and 9 set, (fmt >> 8) & 3 gives 3.
	d->bpp = FMT_BITS(fmt, 8, 2);
	d->fmt_en = FMT_BITS(fmt, 24, 1);
	d->color_map = FMT_BITS(fmt, 20, 4);
	d->mode67 = FMT_BITS(fmt, 6, 2);
	d->fmt_b5 = FMT_BITS(fmt, 5, 1);
	d->fmt_b18 = FMT_BITS(fmt, 18, 1);
	cfg->src1_gen.pic_struct = FMT_BITS(fmt, 3, 2);
	// Three blocks are affected: the field at bit 3 is kept in src1_gen, and the matrix in dp_gen
	// depends on the source format.
	cfg->update_flags |= UPDATE_SRC_DATA | UPDATE_SRC_GEN | UPDATE_DP_GEN;
	return cfg;
}

// Works as ge2dgen_src() does, but the second source shares its two blocks with the destination,
// so flagging them writes both surfaces again.
struct ge2d_config *ge2dgen_src2(struct ge2d_config *cfg, u8 canvas, u32 fmt,
				 const u32 *addr, const u32 *stride)
{
	struct ge2d_src2_dst_data *d = &cfg->dst_data;

	if (d->src2_canvas == canvas && d->src2_format == fmt &&
	    ge2d_planes_same(d->src2_addr, d->src2_stride, addr, stride))
		return cfg;
	d->src2_canvas = canvas;
	d->src2_format = fmt;
	ge2d_store_planes(d->src2_addr, d->src2_stride, addr, stride);
	d->src2_bpp = FMT_BITS(fmt, 8, 2);
	d->src2_en = FMT_BITS(fmt, 24, 1);
	d->src2_map = FMT_BITS(fmt, 20, 4);
	d->src2_mode67 = FMT_BITS(fmt, 6, 2);
	cfg->dst_gen.src2_pic_struct = FMT_BITS(fmt, 3, 2);
	cfg->update_flags |= UPDATE_DST_DATA | UPDATE_DST_GEN;
	return cfg;
}

struct ge2d_config *ge2dgen_dst(struct ge2d_config *cfg, u32 canvas, u32 fmt,
				const u32 *addr, const u32 *stride)
{
	struct ge2d_src2_dst_data *d = &cfg->dst_data;
	u8 map = FMT_BITS(fmt, 20, 4);

	if (d->dst_canvas == canvas && d->dst_format == fmt &&
	    ge2d_planes_same(d->dst_addr, d->dst_stride, addr, stride))
		return cfg;
	d->dst_canvas = canvas;
	d->dst_format = fmt;
	ge2d_store_planes(d->dst_addr, d->dst_stride, addr, stride);
	d->dst_bpp = FMT_BITS(fmt, 8, 2);
	d->dst_en = FMT_BITS(fmt, 24, 1);
	d->dst_map = map;
	d->dst_mode67 = FMT_BITS(fmt, 6, 2);
	cfg->dst_gen.dst_pic_struct = FMT_BITS(fmt, 3, 2);
	// Maps 14 and 15 of a YUV destination take a separate path: yuv_map becomes 9 or 10, and the
	// lowest format bit picks 15 or 12 for the filter. This must follow the plain assignments
	// above, because it replaces two of them with zero.
	if ((fmt & GE2D_FMT_YUV) && (map == 14 || map == 15)) {
		d->yuv_on = 1;
		d->yuv_map = map - 5;
		d->yuv_cfilt = (fmt & 1) ? 15 : 12;
		d->yuv_en = 1;
		d->dst_mode67 = 0;
		d->dst_bpp = 0;
	} else {
		// Clears what an earlier destination of the other kind may have left in the same
		// configuration.
		d->yuv_on = 0;
		d->yuv_map = 0;
		d->yuv_cfilt = 0;
		d->yuv_en = 0;
	}
	cfg->update_flags |= UPDATE_DST_DATA | UPDATE_DST_GEN | UPDATE_DP_GEN;
	return cfg;
}

/* ---------------- clips, colours, keys ---------------- */

static int ge2d_set_window(u32 *xs, u32 *xe, u32 *ys, u32 *ye, int x, int y,
			   u32 w, u32 h)
{
	// The end is inclusive: x = 10 and w = 100 give 10 to 109. Width and height must be at least
	// 1, since w = 0 puts the end before the start, and at x = 0 it wraps to 0xFFFFFFFF.
	u32 nxs = (u32)x, nxe = (u32)x + w - 1, nys = (u32)y,
	    nye = (u32)y + h - 1;

	if (*xs == nxs && *xe == nxe && *ys == nys && *ye == nye)
		return 0;
	*xs = nxs;
	*xe = nxe;
	*ys = nys;
	*ye = nye;
	// Tells the caller that something changed, so that it raises the flag of the block holding the
	// window.
	return 1;
}

struct ge2d_config *ge2dgen_src_clip(struct ge2d_config *cfg, int x, int y,
				     u32 w, u32 h)
{
	struct ge2d_src1_gen *g = &cfg->src1_gen;

	if (ge2d_set_window(&g->clipx_start, &g->clipx_end, &g->clipy_start,
			    &g->clipy_end, x, y, w, h))
		cfg->update_flags |= UPDATE_SRC_GEN;
	return cfg;
}

struct ge2d_config *ge2dgen_src2_clip(struct ge2d_config *cfg, int x, int y,
				      u32 w, u32 h)
{
	struct ge2d_src2_dst_gen *g = &cfg->dst_gen;

	if (ge2d_set_window(&g->src2_clipx_start, &g->src2_clipx_end,
			    &g->src2_clipy_start, &g->src2_clipy_end, x, y, w,
			    h))
		cfg->update_flags |= UPDATE_DST_GEN;
	return cfg;
}

struct ge2d_config *ge2dgent_src2_clip(struct ge2d_config *cfg, int x, int y,
				       u32 w, u32 h)
{
	return ge2dgen_src2_clip(cfg, x, y, w, h);
}

// Window and mode belong to the same block, so a change in either is enough to write it again. The
// window is set first and unconditionally; only the flag depends on the result.
struct ge2d_config *ge2dgen_dst_clip(struct ge2d_config *cfg, int x, int y,
				     u32 w, u32 h, u8 mode)
{
	struct ge2d_src2_dst_gen *g = &cfg->dst_gen;
	int changed = ge2d_set_window(&g->dst_clipx_start, &g->dst_clipx_end,
				      &g->dst_clipy_start, &g->dst_clipy_end, x,
				      y, w, h);

	if (g->dst_clip_mode != mode) {
		g->dst_clip_mode = mode;
		changed = 1;
	}
	if (changed)
		cfg->update_flags |= UPDATE_DST_GEN;
	return cfg;
}

struct ge2d_config *ge2dgen_src_color(struct ge2d_config *cfg, u32 color)
{
	if (cfg->src1_data.def_color != color) {
		cfg->src1_data.def_color = color;
		cfg->update_flags |= UPDATE_SRC_DATA;
	}
	return cfg;
}

// Enable and mode are cut to one bit both when compared and when stored, so an enable of 3 equals
// a stored 1 and is no change.
struct ge2d_config *ge2dgen_src_key(struct ge2d_config *cfg, u8 enable, u32 key,
				    u32 mask, u8 mode)
{
	struct ge2d_dp_gen *dp = &cfg->dp_gen;

	if (dp->key_en == (enable & 1) && dp->key_color == key &&
	    dp->key_mask == mask && dp->key_mode == (mode & 1))
		return cfg;
	dp->key_en = enable & 1;
	dp->key_mode = mode & 1;
	dp->key_color = key;
	dp->key_mask = mask;
	dp->rsv4[0] = 4;
	dp->rsv4[1] = 4;
	cfg->update_flags |= UPDATE_DP_GEN;
	return cfg;
}

struct ge2d_config *ge2dgent_src_gbalpha(struct ge2d_config *cfg, u8 alpha1,
					 u8 alpha2)
{
	struct ge2d_dp_gen *dp = &cfg->dp_gen;

	if (dp->gb_alpha1 != alpha1 || dp->gb_alpha2 != alpha2) {
		dp->gb_alpha1 = alpha1;
		dp->gb_alpha2 = alpha2;
		cfg->update_flags |= UPDATE_DP_GEN;
	}
	return cfg;
}

struct ge2d_config *ge2dgen_const_color(struct ge2d_config *cfg, u32 color)
{
	if (cfg->dp_gen.const_color != color) {
		cfg->dp_gen.const_color = color;
		cfg->update_flags |= UPDATE_DP_GEN;
	}
	return cfg;
}

struct ge2d_config *ge2dgen_antiflicker(struct ge2d_config *cfg, u32 on)
{
	// Any non-zero value is reduced to 1 before the comparison, so going from 1 to 5 does not
	// write the block again.
	u8 en = on != 0;

	if (cfg->dp_gen.af_en != en) {
		cfg->dp_gen.af_en = en;
		cfg->update_flags |= UPDATE_DP_GEN;
	}
	return cfg;
}

// No comparison and no flag are needed, because the command is written with every frame.
struct ge2d_config *ge2dgen_rendering_dir(struct ge2d_config *cfg, u8 src1_xrev,
					  u8 src1_yrev, u8 dst_xrev,
					  u8 dst_yrev, u8 dst_xy_swap)
{
	cfg->cmd.src1_x_rev = src1_xrev;
	cfg->cmd.src1_y_rev = src1_yrev;
	cfg->cmd.dst_x_rev = dst_xrev;
	cfg->cmd.dst_y_rev = dst_yrev;
	cfg->cmd.dst_xy_swap = dst_xy_swap;
	return cfg;
}

// Raises the flag even if both types are unchanged, so a call always reloads the coefficients. A
// null configuration is handed back untouched.
struct ge2d_config *ge2d_wq_set_scale_coef(struct ge2d_config *cfg, u32 h_type,
					   u32 v_type)
{
	if (!cfg)
		return cfg;
	cfg->hsc_type = h_type;
	cfg->vsc_type = v_type;
	cfg->update_flags |= UPDATE_SCALE_COEF;
	return cfg;
}

// Bit 4 of post_flags marks the callback; bits 0 and 1 stand for the two source canvases, and 2
// and 3 for the two source buffers. The setters only add bits, so requests pile up until the
// command is reset elsewhere.
struct ge2d_config *ge2dgen_cb(struct ge2d_config *cfg, ge2d_cmd_cb cb,
			       unsigned long param)
{
	cfg->cmd.cb = cb;
	cfg->cmd.cb_param = param;
	cfg->cmd.post_flags |= 1u << 4;
	return cfg;
}

// Only records the buffer and the request; nothing is released at this point, so the buffer must
// stay valid while the command may use it.
struct ge2d_config *ge2dgen_post_release_src1buf(struct ge2d_config *cfg,
						 void *buf)
{
	cfg->cmd.src1_buf = buf;
	cfg->cmd.post_flags |= 1u << 2;
	return cfg;
}

struct ge2d_config *ge2dgen_post_release_src2buf(struct ge2d_config *cfg,
						 void *buf)
{
	cfg->cmd.src2_buf = buf;
	cfg->cmd.post_flags |= 1u << 3;
	return cfg;
}

struct ge2d_config *ge2dgen_post_release_src1canvas(struct ge2d_config *cfg)
{
	cfg->cmd.post_flags |= 1u << 0;
	return cfg;
}

struct ge2d_config *ge2dgen_post_release_src2canvas(struct ge2d_config *cfg)
{
	cfg->cmd.post_flags |= 1u << 1;
	return cfg;
}

/* ---------------- colour-space matrices ---------------- */

struct ge2d_matrix_set {
	// Three rows of three, one row for each output component. Negative values are stored as 8192
	// minus their size: 7791 is -401, or about -0.392.
	u32 coef[9];
	u32 post_off[3];
	// The two sets that produce RGB use mode 1 here with zero post offsets; the three that produce
	// YCC use 0 and add their offsets after the multiplication.
	u8 pre_off_mode;
	u8 sat;
};

/* Coefficients in 1/1024, written as raw 13-bit two's-complement numbers. */
static const struct ge2d_matrix_set ge2d_ycc_to_rgb = {
	{ 1192, 0, 1634, 1192, 7791, 7359, 1192, 2065, 0 }, { 0, 0, 0 }, 1, 1
};
// Luma has a factor of 1024, exactly 1, since full-range input needs no stretching; the
// limited-range set above uses 1192, about 1.164.
static const struct ge2d_matrix_set ge2d_full_ycc_to_rgb = {
	{ 1024, 0, 1436, 1024, 7840, 7461, 1024, 1815, 0 }, { 0, 0, 0 }, 1, 0
};
// The first row adds up to 879, so white gives 255 x 879 / 1024 + 16, about 235. The chroma rows
// add up to zero, which leaves greys at 128.
static const struct ge2d_matrix_set ge2d_rgb_to_ycc_601 = {
	{ 263, 516, 100, 8040, 7894, 450, 450, 7815, 8119 },
	{ 16, 128, 128 },
	0,
	0
};
static const struct ge2d_matrix_set ge2d_rgb_to_ycc_709 = {
	{ 187, 629, 63, 8089, 7846, 450, 450, 7783, 8151 },
	{ 16, 128, 128 },
	0,
	0
};
// The first row adds up to 1024, so white stays at 255 and no luma offset is needed.
static const struct ge2d_matrix_set ge2d_rgb_to_full_ycc = {
	{ 306, 601, 117, 8019, 7853, 512, 512, 7763, 8109 },
	{ 0, 128, 128 },
	0,
	0
};

// All four fields are replaced together, so nothing of a previously loaded set remains.
static void ge2d_load_matrix_set(struct ge2d_dp_gen *dp,
				 const struct ge2d_matrix_set *s)
{
	osal_memcpy(dp->coef, s->coef, sizeof(dp->coef));
	osal_memcpy(dp->post_off, s->post_off, sizeof(dp->post_off));
	dp->pre_off_mode = s->pre_off_mode;
	dp->mat_sat = s->sat;
}

// The first matching bit wins, in the order of the tests, and a mode of 0 leaves dp as it was. The
// custom matrix is read only with MATRIX_CUSTOM, so other modes do not need one. MATRIX_BT709 only
// chooses between the two limited-range RGB to YCC sets.
void ge2d_fill_matrix(struct ge2d_dp_gen *dp,
		      const struct ge2d_custom_matrix *custom, u8 mode)
{
	if (mode & MATRIX_CUSTOM) {
		osal_memcpy(dp->coef, custom->coef, sizeof(dp->coef));
		osal_memcpy(dp->post_off, custom->post_off,
			    sizeof(dp->post_off));
		dp->mat_sat = custom->sat;
	} else if (mode & MATRIX_YCC_TO_RGB) {
		ge2d_load_matrix_set(dp, &ge2d_ycc_to_rgb);
	} else if (mode & MATRIX_RGB_TO_YCC) {
		ge2d_load_matrix_set(dp, (mode & MATRIX_BT709)
						 ? &ge2d_rgb_to_ycc_709
						 : &ge2d_rgb_to_ycc_601);
	} else if (mode & MATRIX_FULL_YCC_TO_RGB) {
		ge2d_load_matrix_set(dp, &ge2d_full_ycc_to_rgb);
	} else if (mode & MATRIX_RGB_TO_FULL_YCC) {
		ge2d_load_matrix_set(dp, &ge2d_rgb_to_full_ycc);
	}
}

static u8 ge2d_to_rgb_mode(u32 fmt)
{
	return (fmt & GE2D_FMT_FULL_RANGE) ? MATRIX_FULL_YCC_TO_RGB
					   : MATRIX_YCC_TO_RGB;
}

static u8 ge2d_to_yuv_mode(u32 fmt)
{
	return (u8)(((fmt & GE2D_FMT_FULL_RANGE) ? MATRIX_RGB_TO_FULL_YCC
						 : MATRIX_RGB_TO_YCC) |
		    ((fmt & GE2D_FMT_BT709) ? MATRIX_BT709 : 0));
}

// Index 0 belongs to the first source, 1 to the second source and 2 to the destination. Only modes
// and enables are decided here; ge2d_fill_matrix() turns a mode into coefficients.
void ge2d_update_matrix(struct ge2d_config *cfg)
{
	struct ge2d_dp_gen *dp = &cfg->dp_gen;
	u32 s1 = cfg->src1_data.format, s2 = cfg->dst_data.src2_format,
	    d = cfg->dst_data.dst_format;
	u8 mode = 0, en = 0;

	// With three matrices, a blend can bring each YUV source to RGB and convert the result back
	// for a YUV destination. Each surface is judged by its own format, so RGB ones pass through
	// with their matrix off.
	if (ge2d_tarsk_dev.adv_matrix && cfg->cmd.op_class == OPERATION_BLEND) {
		dp->mat_mode[0] =
			(s1 & GE2D_FMT_YUV) ? ge2d_to_rgb_mode(s1) : 0;
		dp->mat_en[0] = (s1 & GE2D_FMT_YUV) ? 1 : 0;
		ge2d_dbg("use_matrix_default:0x%x, conv_matrix_en:%d\n",
			 dp->mat_mode[0], dp->mat_en[0]);
		dp->mat_mode[1] =
			(s2 & GE2D_FMT_YUV) ? ge2d_to_rgb_mode(s2) : 0;
		dp->mat_en[1] = (s2 & GE2D_FMT_YUV) ? 1 : 0;
		ge2d_dbg(
			"use_matrix_default_src2:0x%x, conv_matrix_en_src2:%d\n",
			dp->mat_mode[1], dp->mat_en[1]);
		dp->mat_mode[2] = (d & GE2D_FMT_YUV) ? ge2d_to_yuv_mode(d) : 0;
		dp->mat_en[2] = (d & GE2D_FMT_YUV) ? 1 : 0;
		ge2d_dbg("use_matrix_default_dst:0x%x, conv_matrix_en_dst:%d\n",
			 dp->mat_mode[2], dp->mat_en[2]);
		return;
	}
	// Only matrix 0 is used from here on. The other two are switched off because a previous blend
	// may have left them enabled in this configuration.
	dp->mat_mode[1] = 0;
	dp->mat_en[1] = 0;
	dp->mat_mode[2] = 0;
	dp->mat_en[2] = 0;
	// A custom request on either surface outranks everything below, fills included.
	if ((s1 | d) & GE2D_FMT_CUSTOM) {
		mode = MATRIX_CUSTOM;
		en = 1;
	} else if (cfg->cmd.op_class == OPERATION_FILL) {
		// A fill gets no conversion whatever the formats, so its colour is taken as given.
		mode = 0;
	} else if (s1 & GE2D_FMT_YUV) {
		// YUV to YUV falls through with mode and enable at 0: the matrix is needed only when
		// source and destination differ in kind.
		if (!(d & GE2D_FMT_YUV)) {
			mode = ge2d_to_rgb_mode(s1);
			en = 1;
		}
	} else if (d & GE2D_FMT_YUV) {
		mode = ge2d_to_yuv_mode(d);
		en = 1;
	}
	dp->mat_mode[0] = mode;
	dp->mat_en[0] = en;
}

// Reads mat_en[0], so it has to run after ge2d_update_matrix() has decided it for the current
// formats.
void ge2d_prepare_antiflicker(struct ge2d_dp_gen *dp)
{
	// In each column the first three rows add up to 128, for example 8 + 112 + 8 or 32 + 64 + 32.
	// Keep that total when changing a weight.
	static const struct ge2d_af_set set = { { 0, 8, 16, 32 },
						{ 128, 112, 96, 64 },
						{ 0, 8, 16, 32 },
						{ 8, 16, 64 } };

	if (dp->mat_en[0]) {
		dp->af_rgb2y_en = 0;
		dp->af_coef[0] = 0;
		dp->af_coef[1] = 0;
		dp->af_coef[2] = 0;
	} else {
		dp->af_rgb2y_en = 1;
		// Luma weights in 1/256, used when matrix 0 is off. They add up to 220, so white gives 255
		// x 220 / 256, about 219.
		dp->af_coef[0] = 66;
		dp->af_coef[1] = 129;
		dp->af_coef[2] = 25;
	}
	dp->af_flag2 = 1;
	dp->af_set[0] = set;
	dp->af_set[1] = set;
}

/* ---------------- generation ---------------- */

int ge2d_wq_cmd(struct ge2d_config *cfg, struct ge2d_regbuf *rb)
{
	u32 bit;

	if (!cfg || !rb) {
		ge2d_err("params error\n");
		return -1;
	}
	// Visits the flags from the lowest bit to the highest and stops early once none is left. This
	// relies on the UPDATE_ values being single bits, with UPDATE_SCALE_COEF the highest; the
	// default branch below is the one for that bit.
	for (bit = UPDATE_SRC_DATA;
	     bit <= UPDATE_SCALE_COEF && cfg->update_flags; bit <<= 1) {
		if (!(cfg->update_flags & bit))
			continue;
		switch (bit) {
		case UPDATE_SRC_DATA:
			ge2d_dbg("do UPDATE_SRC_DATA:\n");
			ge2d_set_src1_data(&cfg->src1_data, rb);
			break;
		case UPDATE_SRC_GEN:
			ge2d_dbg("do UPDATE_SRC_GEN:\n");
			ge2d_set_src1_gen(&cfg->src1_gen, rb);
			break;
		case UPDATE_DST_DATA:
			ge2d_dbg("do UPDATE_DST_DATA\n");
			ge2d_set_src2_dst_data(&cfg->dst_data, rb);
			break;
		case UPDATE_DST_GEN:
			ge2d_dbg("do UPDATE_DST_GEN\n");
			// Takes the command as well as the block, so the command must be filled in before
			// generation.
			ge2d_set_src2_dst_gen(&cfg->dst_gen, &cfg->cmd, rb);
			break;
		case UPDATE_DP_GEN:
			ge2d_dbg("do UPDATE_DP_GEN\n");
			// The matrix has to be chosen first, because the next call writes dp_gen to the
			// buffer.
			ge2d_update_matrix(cfg);
			ge2d_set_dp_gen(cfg, rb);
			break;
		default:
			ge2d_dbg("do UPDATE_SCALE_COEF\n");
			ge2d_set_src1_scale_coef(cfg->hsc_type, cfg->vsc_type,
						 rb);
			break;
		}
		// Cleared one at a time after writing, so the next frame from this configuration carries
		// only later changes.
		cfg->update_flags &= ~bit;
	}
	// Written on every call, even with no flag raised, since the same settings may be used for
	// another operation.
	ge2d_set_cmd(&cfg->cmd, rb);
	// Reads the value back from the buffer so that bit 29 is added to what is already there and
	// the other bits are kept.
	ge2d_buf_write(rb, GE2D_GEN_CTRL4,
		       ge2d_buf_read(rb, GE2D_GEN_CTRL4) | (1u << 29));
	return 0;
}

// Puts an all-zero general configuration into the buffer, so every field of it starts from a known
// value.
void ge2d_pre_init(struct ge2d_regbuf *rb)
{
	struct ge2d_gen gen = { 0 };

	ge2d_set_gen(&gen, rb);
}

// The same zero configuration as ge2d_pre_init(), but no register buffer is involved.
void ge2d_pre_init_reg(void)
{
	struct ge2d_gen gen = { 0 };

	ge2d_set_gen_reg(&gen);
}
