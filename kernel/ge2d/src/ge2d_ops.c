// SPDX-License-Identifier: GPL-2.0
/*
 * The 2D operations: each checks its record, takes a task, fills a work
 * configuration from the surfaces and rectangles, generates the task's frame
 * from it and attaches the task to the job. Records come from user space
 * (through the ioctls) or from other kernel modules; every value in them is
 * checked before a register value is produced from it.
 */
#include "ge2d_ops.h"

/* ---------------- colour formats ---------------- */

struct ge2d_fmt_desc {
	u32 code;
	u32 word;
	u32 planes; /* planes that must be given */
	u32 bpp_mul; /* bytes per pixel of a packed format, 0 for semi-planar */
};

// Rows are found by code, so their order does not matter. A packed format has one plane and a
// nonzero bpp_mul; the semi-planar ones have two planes and bpp_mul 0, and that 0 sends
// ge2d_color_fmt and ge2d_check_surface into their plane-by-plane branches. Bit 0 of word matters
// as well: the surface check halves the chroma rows when it is set, as in formats 26 and 29, and
// keeps them full for 28.
static const struct ge2d_fmt_desc ge2d_fmts[] = {
	{ 3, 0x01000200, 1, 3 },  { 7, 0x01500200, 1, 3 },
	{ 8, 0x01700100, 1, 2 },  { 9, 0x01600100, 1, 2 },
	{ 11, 0x01000300, 1, 4 }, { 16, 0x01300300, 1, 4 },
	{ 26, 0x00F20207, 2, 0 }, { 28, 0x00E20206, 2, 0 },
	{ 29, 0x00E20207, 2, 0 }, { 40, 0x00020000, 1, 1 },
};

// Linear search by code. An unknown code gives NULL, which both callers turn into an error before
// they touch the entry.
static const struct ge2d_fmt_desc *ge2d_find_fmt(u32 code)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(ge2d_fmts); i++)
		if (ge2d_fmts[i].code == code)
			return &ge2d_fmts[i];
	return NULL;
}

// Translates a surface into the format word, plane addresses and byte strides for the
// configuration. On an unknown format it returns -1 with the three outputs untouched, so a caller
// must not use them. The casts to 32 bits lose nothing for a surface that passed
// ge2d_check_surface, because planes above 4 GiB are refused there.
int ge2d_color_fmt(const struct ge2d_surface *s, u32 *addr, u32 *stride,
		   u32 *fmt)
{
	const struct ge2d_fmt_desc *d = ge2d_find_fmt(s->color_fmt);
	u32 p;

	if (!d) {
		ge2d_err("ge2d not support colorFmt:0x%x\n", s->color_fmt);
		return -1;
	}
	*fmt = d->word;
	// All three entries are cleared first, because the packed branch fills plane 0 and
	// ge2d_canv_config takes a zero address or stride as an absent plane.
	for (p = 0; p < 3; p++) {
		addr[p] = 0;
		stride[p] = 0;
	}
	// The stride of a packed surface is given in pixels and becomes bytes here: 1920 pixels in
	// format 3 give 1920 * 3 = 5760. Semi-planar strides are bytes already and pass unchanged.
	if (d->bpp_mul) {
		addr[0] = (u32)s->phy_addr[0];
		stride[0] = s->u32Stride[0] * d->bpp_mul;
	} else {
		for (p = 0; p < 3; p++) {
			addr[p] = (u32)s->phy_addr[p];
			stride[p] = s->u32Stride[p];
			if (s->color_fmt == 29)
				ge2d_dbg("phy_addr[%d]:%u, stride:%u\n", p,
					 addr[p], stride[p]);
		}
	}
	ge2d_dbg(
		"ge2d ColorFmt:%d->%d, u32Stride[0]:%d, phy_addr[0]:%u, phy_addr[1]:%u, phy_addr[2]:%u\n",
		s->color_fmt, *fmt, s->u32Stride[0], (u32)s->phy_addr[0],
		(u32)s->phy_addr[1], (u32)s->phy_addr[2]);
	return 0;
}

/* ---------------- checks ---------------- */

/*
 * The engine reads and writes a plane by DMA wherever its address points,
 * so a plane must lie inside the media memory zone, whole: stride (no
 * shorter than a row) times the rows it holds. Only 32 address bits reach
 * the engine; a higher address would alias.
 */
static int ge2d_check_plane(u64 addr, u64 stride, u64 row, u64 rows)
{
	struct kmx_mem_export_funcs *mem =
		zubi_module_get_func_byid(KMX_ID_MEM);
	// The last row counts as a full stride. A 1920 x 1080 surface in format 11 has a stride of
	// 1920 * 4 = 7680 bytes and so a length of 7680 * 1080 = 8294400.
	u64 len = stride * rows;

	if (stride < row) {
		ge2d_err("stride [0x%llx] shorter than a row [0x%llx]\n",
			 (unsigned long long)stride, (unsigned long long)row);
		return GE2D_ERR_INVALID;
	}
	// The end is exclusive and may be exactly 4 GiB: address 0xFFFFF000 with 0x1000 bytes passes,
	// one more byte does not. This test comes before the zone check because that call gets both
	// values cut to 32 bits.
	if (addr >> 32 || len > 0xFFFFFFFFull || addr + len > 0x100000000ull) {
		ge2d_err("surface phyaddr [0x%llx] len [0x%llx] out of range\n",
			 (unsigned long long)addr, (unsigned long long)len);
		return GE2D_ERR_INVALID;
	}
	// If the memory module is not registered, the zone cannot be asked about and the plane is
	// refused.
	if (!mem || mem->check_zone((u32)addr, (u32)len)) {
		ge2d_err(
			"surface phyaddr [0x%llx] len [0x%llx] outside the media memory\n",
			(unsigned long long)addr, (unsigned long long)len);
		return GE2D_ERR_INVALID;
	}
	return 0;
}

// Checks size, format and planes in that order, since the format entry decides how many planes are
// required and how long a row is. The rectangle check relies on the width and height accepted
// here.
int ge2d_check_surface(const struct ge2d_surface *s)
{
	const struct ge2d_fmt_desc *d;
	u64 w = s->width, h = s->height;
	u32 p;

	if (!s->height || !s->width) {
		ge2d_err("surface width:0x%x, height[0x%x] error\n", s->width,
			 s->height);
		return GE2D_ERR_INVALID;
	}
	d = ge2d_find_fmt(s->color_fmt);
	if (!d) {
		ge2d_err("ge2d not support colorFmt:0x%x\n", s->color_fmt);
		return GE2D_ERR_INVALID;
	}
	// A required plane needs both an address and a stride. A third semi-planar plane is not
	// required, but it is bounded by the loop further down when both of its values are given.
	for (p = 0; p < d->planes; p++) {
		if (!s->phy_addr[p]) {
			ge2d_err("surface phyaddr [0x%llx] error\n",
				 (unsigned long long)s->phy_addr[p]);
			return GE2D_ERR_INVALID;
		}
		if (!s->u32Stride[p]) {
			ge2d_err("stride [0x%x] error\n", s->u32Stride[p]);
			return GE2D_ERR_INVALID;
		}
	}
	if (d->bpp_mul)
		return ge2d_check_plane(s->phy_addr[0],
					(u64)s->u32Stride[0] * d->bpp_mul,
					w * d->bpp_mul, h);
	/*
	 * Semi-planar: luma, then chroma pairs (halved rows when format bit 0).
	 */
	for (p = 0; p < 3; p++) {
		// ge2d_canv_config writes no base for a plane that lacks its address or stride, so such a
		// plane has nothing to bound.
		if (!s->phy_addr[p] || !s->u32Stride[p])
			continue;
		// Chroma is stored in pairs, so an odd width is rounded up: 1919 pixels need a row of 1920
		// bytes. With format bit 0 set, 1080 luma rows go with (1080 + 1) / 2 = 540 chroma rows.
		if (ge2d_check_plane(s->phy_addr[p], s->u32Stride[p],
				     (w + 1) & ~1ull,
				     p && (d->word & 1) ? (h + 1) / 2 : h))
			return GE2D_ERR_INVALID;
	}
	return 0;
}

// Accepts a non-empty rectangle that lies wholly inside the surface, with even x, y and height and
// a width that is a multiple of 8. On a surface 1920 wide, x 1904 with width 16 ends at 1920 and
// passes, while x 1906 with the same width is refused. The sign tests come first so that the later
// casts to u32 keep the value of x and y.
int ge2d_check_rect(const struct ge2d_surface *s, const struct ge2d_rect *r)
{
	if (r->x < 0 || (r->x & 1)) {
		ge2d_err(
			"rectangle x[0x%x] error, must >=0 and even alignment\n",
			r->x);
		return GE2D_ERR_INVALID;
	}
	if (r->y < 0 || (r->y & 1)) {
		ge2d_err(
			"rectangle y[0x%x] error, must >=0 and even alignment\n",
			r->y);
		return GE2D_ERR_INVALID;
	}
	if (!r->width || (r->width & 7)) {
		ge2d_err(
			"rectangle w[0x%x] error, must >0 and even alignment\n",
			r->width);
		return GE2D_ERR_INVALID;
	}
	if (!r->height || (r->height & 1)) {
		ge2d_err(
			"rectangle H[0x%x] error, must >0 and even alignment\n",
			r->height);
		return GE2D_ERR_INVALID;
	}
	/* 64-bit sums: a huge width must not wrap round to a small end. */
	if ((u64)(u32)r->x + r->width > s->width ||
	    (u64)(u32)r->y + r->height > s->height) {
		ge2d_err(
			"rectangle error, rect x[0x%x],y[0x%x],w[0x%x], h[0x%x], surface w[0x%x],h[0x%x]\n",
			r->x, r->y, r->width, r->height, s->width, s->height);
		return GE2D_ERR_INVALID;
	}
	return 0;
}

// The handle indexes pjob_mng->jobs, so every operation calls this before it looks at the job.
// Comparing all 64 bits matters: 0x100000000 is refused instead of being cut down to job 0.
static int ge2d_check_handle(u64 handle, const char *msg)
{
	if (handle >= (u64)max_ge2d_job) {
		ge2d_err("%s:0x%llx error\n", msg, (unsigned long long)handle);
		return GE2D_ERR_INVALID;
	}
	return 0;
}

static int ge2d_check_area(const struct ge2d_surface *s,
			   const struct ge2d_rect *r)
{
	// The surface goes first and a failure there skips the rectangle, whose limits are the
	// surface's width and height.
	return ge2d_check_surface(s) || ge2d_check_rect(s, r) ? GE2D_ERR_INVALID
							      : 0;
}

/* ---------------- blend word ---------------- */

u32 ge2d_config_op(u32 type, const struct ge2d_rect *a,
		   const struct ge2d_rect *b, u32 fmt)
{
	// Entries are indexed by type and taken apart by ge2d_unpack_blend. The first table serves the
	// listed semi-planar formats and a rectangle b smaller than a in either direction. Masking bit
	// 20 makes 0x00F20207 compare equal to 0x00E20207. With a 1280 x 720 and b 640 x 720, the
	// first table is used whatever the format.
	static const u32 t1[3] = { 0x00010501, 0x00170513, 0x00980554 };
	static const u32 t2[3] = { 0x00100510, 0x00980533, 0x00670523 };
	int use_t1 = fmt == 0x00020007 || (fmt & ~(1u << 20)) == 0x00E20207 ||
		     b->width < a->width || b->height < a->height;

	if (type > 2)
		return 0xFFFFFFFFu;
	return use_t1 ? t1[type] : t2[type];
}

// From the top, the word holds an 8-bit colour mode, two 4-bit colour factors, an 8-bit alpha mode
// and two 4-bit alpha factors. 0x00170513 gives colour mode 0 with factors 1 and 7, and alpha mode
// 5 with factors 1 and 3.
static void ge2d_unpack_blend(struct ge2d_cmd *c, u32 word)
{
	c->color_blend_mode = (u8)(word >> 24);
	c->color_src_factor = (word >> 20) & 0xF;
	c->color_dst_factor = (word >> 16) & 0xF;
	c->alpha_blend_mode = (u8)(word >> 8);
	c->alpha_src_factor = (word >> 4) & 0xF;
	c->alpha_dst_factor = word & 0xF;
}

/* ---------------- configuration helpers ---------------- */

static int ge2d_map(const struct ge2d_surface *s, u32 *addr, u32 *stride,
		    u32 *fmt, int enable)
{
	if (ge2d_color_fmt(s, addr, stride, fmt)) {
		ge2d_err("ge2d not suppor color format\n");
		return GE2D_ERR_INVALID;
	}
	if (enable)
		*fmt |= GE2D_FMT_ENABLE;
	return 0;
}

/* Source 1; its clip is the rectangle, or the rectangle's origin with the
 * surface's size. */
static int ge2d_cfg_src1(struct ge2d_config *cfg, const struct ge2d_surface *s,
			 const struct ge2d_rect *r, int clip_is_rect)
{
	u32 addr[3], stride[3], fmt;

	if (ge2d_map(s, addr, stride, &fmt, 1))
		return GE2D_ERR_INVALID;
	ge2dgen_src(cfg, 0, fmt, addr, stride);
	if (clip_is_rect)
		ge2dgen_src_clip(cfg, r->x, r->y, r->width, r->height);
	else
		ge2dgen_src_clip(cfg, r->x, r->y, s->width, s->height);
	return 0;
}

static int ge2d_cfg_src2(struct ge2d_config *cfg, const struct ge2d_surface *s,
			 const struct ge2d_rect *r,
			 const struct ge2d_surface *dst, int enable, u32 *fmt)
{
	// The mapped format goes back to the caller because ge2d_config_op picks its blend table by
	// it. The clip starts at the rectangle's origin but takes its size from the destination
	// surface.
	u32 addr[3], stride[3];

	if (ge2d_map(s, addr, stride, fmt, enable))
		return GE2D_ERR_INVALID;
	ge2dgen_src2(cfg, 0, *fmt, addr, stride);
	ge2dgen_src2_clip(cfg, r->x, r->y, dst->width, dst->height);
	return 0;
}

static int ge2d_cfg_dst(struct ge2d_config *cfg, const struct ge2d_surface *s,
			const struct ge2d_rect *r)
{
	u32 addr[3], stride[3], fmt;

	if (ge2d_map(s, addr, stride, &fmt, 1))
		return GE2D_ERR_INVALID;
	ge2dgen_dst(cfg, 0, fmt, addr, stride);
	ge2dgen_dst_clip(cfg, r->x, r->y, s->width, s->height, 0);
	return 0;
}

// Window ends are inclusive, which is what ge2d_set_cmd expects when it adds 1 to get a size back:
// x 16 with width 64 gives 16 to 79. A width or height of 0 would wrap, so the rectangle must have
// passed ge2d_check_rect.
static void ge2d_set_window(u32 *xs, u32 *ys, u32 *xe, u32 *ye,
			    const struct ge2d_rect *r)
{
	*xs = (u32)r->x;
	*ys = (u32)r->y;
	*xe = (u32)r->x + r->width - 1;
	*ye = (u32)r->y + r->height - 1;
}

static void ge2d_cmd_windows(struct ge2d_cmd *c, const struct ge2d_rect *src,
			     const struct ge2d_rect *dst)
{
	ge2d_set_window(&c->src1_x_start, &c->src1_y_start, &c->src1_x_end,
			&c->src1_y_end, src);
	ge2d_set_window(&c->dst_x_start, &c->dst_y_start, &c->dst_x_end,
			&c->dst_y_end, dst);
}

/* Plain copy of source 1 to the destination. */
static void ge2d_copy_modes(struct ge2d_config *cfg)
{
	// Mode 5 makes ge2d_set_cmd place the logic operation, here 1, in the field that otherwise
	// holds the destination factor, for colour and alpha alike. The function also sets op_class
	// and b29_flag, so an operation that needs other values must set them after this call.
	struct ge2d_cmd *c = &cfg->cmd;

	ge2dgent_src_gbalpha(cfg, 0xFF, 0);
	cfg->dp_gen.b29_flag = 0;
	c->color_blend_mode = 5;
	c->color_logic_op = 1;
	c->alpha_blend_mode = 5;
	c->alpha_logic_op = 1;
	c->op_class = OPERATION_BLIT;
}

/* Scaler on for stretch and blend; the divide computation of the command
 * writer later replaces the advance count. */
static void ge2d_scaler_on(struct ge2d_cmd *c, const struct ge2d_rect *dst,
			   int below_1024)
{
	c->hsc_en = 1;
	c->vsc_en = 1;
	c->hsc_rpt = 1;
	c->vsc_rpt = 1;
	c->hsc_div_en = 1;
	// Both tests agree for the nonzero widths that reach this point: 1024 gives 1023, and 1032
	// gives 0.
	c->hsc_adv_num =
		(below_1024 ? dst->width - 1 < 1024 : dst->width <= 1024)
			? dst->width - 1
			: 0;
}

/* ---------------- task life ---------------- */

static int ge2d_take_task(u64 handle, struct ge2d_task **out,
			  const char *no_task_msg)
{
	struct ge2d_task *task;
	unsigned long flags;

	// Taking the task and testing the job happen under one hold of the lock, so the job's state
	// cannot change in between for other users of that lock. The handle must already be in range,
	// as it indexes the job array.
	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	task = ge2d_get_free_task();
	if (!task) {
		osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
		ge2d_err("%s\n", no_task_msg);
		return GE2D_ERR_NOBUF;
	}
	if (!ge2d_created_job(handle)) {
		ge2d_err("job handle:%d  status:%d not create\n", (int)handle,
			 pjob_mng->jobs[handle].status);
		// The task was taken before the job was tested, so it goes back to the free list before
		// the lock is released; otherwise each refused call would use up one task.
		ge2d_put_free_task(task);
		osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
		return GE2D_ERR_INVALID;
	}
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	*out = task;
	return 0;
}

// Gives back a task that has not been attached to a job, and passes ret through so that an error
// path can return in one statement. It takes the lock itself, so the caller must not hold it.
static int ge2d_drop_task(struct ge2d_task *task, int ret)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&g_ge2d_lock, &flags);
	ge2d_put_free_task(task);
	osal_spin_unlock_irqrestore(&g_ge2d_lock, &flags);
	return ret;
}

/* Frame generation outside the lock, then the attach. */
static int ge2d_finish_task(u64 handle, struct ge2d_config *cfg,
			    struct ge2d_task *task)
{
	// The task is off the free list and not yet attached, so this call alone works on its buffer
	// and needs no lock. The attach has to be last: from then on the frame belongs to the job.
	ge2d_wq_set_scale_coef(cfg, 2, 2);
	cfg->update_flags |= UPDATE_ALL;
	ge2d_wq_cmd(cfg, &task->rb);
	ge2d_pre_init(&task->rb);
	return ge2d_put_task_to_job(handle, task);
}

static int ge2d_params_error(void)
{
	ge2d_err("ge2d parameters error\n");
	return GE2D_ERR_INVALID;
}

static int ge2d_rect_inside(const struct ge2d_surface *s,
			    const struct ge2d_rect *r)
{
	// Same 64-bit sums as at the end of ge2d_check_rect, without a message. The casts assume that
	// x and y are not negative.
	return (u64)(u32)r->x + r->width <= s->width &&
	       (u64)(u32)r->y + r->height <= s->height;
}

/* ---------------- operations ---------------- */

int ge2d_quick_fill(struct ge2d_quick_fill_arg *arg)
{
	struct ge2d_task *task;
	struct ge2d_config cfg;
	int ret;

	// All checks run before a task is taken, so a refusal here has nothing to give back.
	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->dst, &arg->rect))
		return ge2d_params_error();
	ret = ge2d_take_task(arg->handle, &task, "get free task fail");
	if (ret)
		return ret;
	// The zeroes count as settings: ge2d_set_cmd works out hsc_step and vsc_step when it finds
	// them 0, and leaves any other value alone.
	osal_memset(&cfg, 0, sizeof(cfg));
	if (ge2d_cfg_dst(&cfg, &arg->dst, &arg->rect))
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	ge2dgen_src_color(&cfg, arg->color);
	// A fill reads no source, but the source window is set to the destination rectangle so that
	// the scale works out as 1:1 and the scaler is not brought in.
	ge2d_cmd_windows(&cfg.cmd, &arg->rect, &arg->rect);
	cfg.cmd.src1_fill_color_en = 1;
	cfg.cmd.color_blend_mode = 5;
	cfg.cmd.color_logic_op = 1;
	cfg.cmd.alpha_blend_mode = 5;
	cfg.cmd.alpha_logic_op = 1;
	cfg.cmd.op_class = OPERATION_FILL;
	return ge2d_finish_task(arg->handle, &cfg, task);
}

// Selects, in ge2d_copy_op, the source clip, the repeated bounds test and the settings added to a
// plain copy. Colour conversion has no case of its own there: it is a copy whose two surfaces may
// differ in format.
enum ge2d_copy_kind {
	GE2D_QUICK_COPY,
	GE2D_QUICK_RESIZE,
	GE2D_QUICK_DEFLICKER,
	GE2D_QUICK_CSC,
	GE2D_ROTATE,
	GE2D_BIT_BLIT,
	GE2D_PATTERN_FILL,
};

// The pointers lead into the caller's argument record, which must stay in place until ge2d_copy_op
// returns. The rotate value is read for GE2D_ROTATE alone.
struct ge2d_copy_desc {
	u64 handle;
	const struct ge2d_surface *src, *dst;
	const struct ge2d_rect *src_rect, *dst_rect;
	enum ge2d_copy_kind kind;
	u32 rotate;
};

/* Every operation from source 1 to the destination; the caller has checked
 * the record. */
static int ge2d_copy_op(const struct ge2d_copy_desc *d)
{
	int strict = d->kind == GE2D_QUICK_COPY || d->kind == GE2D_QUICK_CSC;
	int clip_is_rect = d->kind == GE2D_QUICK_RESIZE ||
			   d->kind == GE2D_BIT_BLIT ||
			   d->kind == GE2D_PATTERN_FILL;
	struct ge2d_task *task;
	struct ge2d_config cfg;
	int ret;

	ret = ge2d_take_task(d->handle, &task,
			     strict ? "no free task" : "get free task fail");
	if (ret)
		return ret;
	osal_memset(&cfg, 0, sizeof(cfg));
	// From here on the task is held, so each failure leaves through ge2d_drop_task.
	if (strict && (!ge2d_rect_inside(d->src, d->src_rect) ||
		       !ge2d_rect_inside(d->dst, d->dst_rect))) {
		ge2d_err("invalid rect\n");
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	}
	if (ge2d_cfg_src1(&cfg, d->src, d->src_rect, clip_is_rect) ||
	    ge2d_cfg_dst(&cfg, d->dst, d->dst_rect))
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	// The plain copy settings come first because the cases below overwrite some of them, such as
	// b29_flag and op_class for a resize.
	ge2d_copy_modes(&cfg);
	ge2d_cmd_windows(&cfg.cmd, d->src_rect, d->dst_rect);
	switch (d->kind) {
	case GE2D_QUICK_RESIZE:
		cfg.dp_gen.b29_flag = 1;
		cfg.dp_gen.dp_b9 = 1;
		cfg.dp_gen.dp_b8 = 1;
		ge2dgen_const_color(&cfg, 0xFF);
		ge2d_scaler_on(&cfg.cmd, d->dst_rect, 0);
		cfg.cmd.op_class = OPERATION_STRETCH;
		break;
	case GE2D_QUICK_DEFLICKER:
		ge2dgen_antiflicker(&cfg, 1);
		break;
	case GE2D_ROTATE:
		// Another value matches no branch, and then no direction is set.
		if (d->rotate == 0) /* 90 degrees */
			ge2dgen_rendering_dir(&cfg, 0, 0, 1, 0, 1);
		else if (d->rotate == 1) /* 180 degrees */
			ge2dgen_rendering_dir(&cfg, 0, 0, 1, 1, 0);
		else if (d->rotate == 2) /* 270 degrees */
			ge2dgen_rendering_dir(&cfg, 0, 0, 0, 1, 1);
		break;
	case GE2D_BIT_BLIT:
		ge2dgen_const_color(&cfg, 0xFF);
		break;
	default:
		break;
	}
	return ge2d_finish_task(d->handle, &cfg, task);
}

static int ge2d_quick_op(struct ge2d_quick_arg *arg, enum ge2d_copy_kind kind)
{
	struct ge2d_copy_desc d = {
		arg->handle,    &arg->src, &arg->dst, &arg->src_rect,
		&arg->dst_rect, kind,      0
	};

	// Runs the checks shared by the four operations that use this record; none of them has a check
	// of its own.
	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->src, &arg->src_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_copy_op(&d);
}

int ge2d_quick_copy(struct ge2d_quick_arg *arg)
{
	return ge2d_quick_op(arg, GE2D_QUICK_COPY);
}

int ge2d_quick_resize(struct ge2d_quick_arg *arg)
{
	return ge2d_quick_op(arg, GE2D_QUICK_RESIZE);
}

int ge2d_quick_deflicker(struct ge2d_quick_arg *arg)
{
	return ge2d_quick_op(arg, GE2D_QUICK_DEFLICKER);
}

int ge2d_pixel_csc(struct ge2d_quick_arg *arg)
{
	return ge2d_quick_op(arg, GE2D_QUICK_CSC);
}

int ge2d_rotate(struct ge2d_rotate_arg *arg)
{
	struct ge2d_copy_desc d = { arg->handle,    &arg->src,      &arg->dst,
				    &arg->src_rect, &arg->dst_rect, GE2D_ROTATE,
				    arg->rotate };

	/*
	 * The rectangles bound the engine's DMA, so they are checked here too.
	 */
	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->src, &arg->src_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_copy_op(&d);
}

int ge2d_bit_blit(struct ge2d_bitblit_arg *arg)
{
	struct ge2d_copy_desc d = {
		arg->handle,    &arg->src,     &arg->dst, &arg->src_rect,
		&arg->dst_rect, GE2D_BIT_BLIT, 0
	};

	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->src, &arg->src_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_copy_op(&d);
}

int ge2d_pattern_fill(struct ge2d_pattern_fill_arg *arg)
{
	struct ge2d_copy_desc d = {
		arg->handle,    &arg->src,         &arg->dst, &arg->src_rect,
		&arg->dst_rect, GE2D_PATTERN_FILL, 0
	};

	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->src, &arg->src_rect) ||
	    ge2d_check_area(&arg->src2, &arg->src2_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_copy_op(&d);
}

/* Common part of blend and mask blend: source 1 over source 2. */
struct ge2d_blend_desc {
	u64 handle;
	u32 alpha;
	u32 type;
	const struct ge2d_surface *s1, *s2, *dst;
	const struct ge2d_rect *r1, *r2, *rd;
	// Nonzero for the mask blend: source 2 is mapped without the enable bit, its window is the
	// destination rectangle, and the logic operations are set differently.
	int mask;
};

static int ge2d_blend_op(const struct ge2d_blend_desc *b)
{
	// With the destination rectangle as its window, source 2 has the size of the output, so
	// ge2d_set_cmd finds a ratio of 1 and repeats nothing.
	const struct ge2d_rect *src2_win = b->mask ? b->rd : b->r2;
	struct ge2d_task *task;
	struct ge2d_config cfg;
	struct ge2d_cmd *c = &cfg.cmd;
	u32 fmt2, word;
	int ret;

	ret = ge2d_take_task(b->handle, &task,
			     b->mask ? "get free task fail"
				     : "None available free task!");
	if (ret)
		return ret;
	osal_memset(&cfg, 0, sizeof(cfg));
	if (b->mask)
		ge2d_dbg("config background \n");
	if (ge2d_cfg_src1(&cfg, b->s1, b->r1, 1))
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	if (b->mask)
		ge2d_dbg("config foreground \n");
	if (ge2d_cfg_src2(&cfg, b->s2, b->r2, b->dst, !b->mask, &fmt2))
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	if (b->mask)
		ge2d_dbg("config dst\n");
	if (ge2d_cfg_dst(&cfg, b->dst, b->rd))
		return ge2d_drop_task(task, GE2D_ERR_INVALID);
	if (b->mask)
		ge2d_dbg("config dp gen\n");
	cfg.dp_gen.b29_flag = 1;
	// The low 8 bits of the alpha serve as both global alphas. ge2d_set_dp_gen writes the second
	// one and alpha2_en on chips with dp_variant 1.
	ge2dgent_src_gbalpha(&cfg, (u8)b->alpha, (u8)b->alpha);
	cfg.dp_gen.alpha2_en = 1;
	if (b->mask)
		ge2d_dbg("config cmd\n");
	ge2d_cmd_windows(c, b->r1, b->rd);
	ge2d_set_window(&c->src2_x_start, &c->src2_y_start, &c->src2_x_end,
			&c->src2_y_end, src2_win);
	ge2d_scaler_on(c, b->rd, 1);
	c->op_class = OPERATION_BLEND;
	if (!b->mask)
		c->sel_b = 2;
	if (b->mask)
		ge2d_dbg("config blend op\n");
	// The rectangles compared are source 2 and the destination, so a destination smaller than
	// source 2 selects the first table.
	word = ge2d_config_op(b->type, b->r2, b->rd, fmt2);
	ge2d_unpack_blend(c, word);
	if (!b->mask) {
		// Set after the unpacking. Both tables give alpha mode 5, so ge2d_set_cmd writes this 3 in
		// place of the alpha destination factor.
		c->alpha_logic_op = 3;
		ge2d_dbg("alpha_blend_mode:0x%x, op:0x%x\n",
			 c->alpha_blend_mode, c->alpha_logic_op);
	} else {
		// Modes above 4 are folded into logic mode 5, with the operation number being the mode
		// minus 5: mode 7 becomes mode 5 with operation 2. The subtraction must come before the
		// mode is overwritten.
		if (ge2d_tarsk_dev.chip_type != 37 && c->color_blend_mode > 4) {
			c->color_logic_op = c->color_blend_mode - 5;
			c->color_blend_mode = 5;
		}
		// Alpha modes above 4 all end as mode 5 with operation 1, whatever the table's destination
		// factor was.
		if (c->alpha_blend_mode > 4) {
			c->alpha_logic_op = 1;
			c->alpha_blend_mode = 5;
		}
		ge2d_dbg("ge2d put task to job\n");
	}
	ret = ge2d_finish_task(b->handle, &cfg, task);
	if (b->mask)
		ge2d_dbg("ge2d mask blend end\n");
	return ret;
}

int ge2d_blend(struct ge2d_blend_arg *arg)
{
	// Positional initialiser: the order must follow ge2d_blend_desc, with the surfaces before the
	// rectangles, although the argument record alternates them.
	struct ge2d_blend_desc b = { arg->handle,     arg->alpha,
				     arg->type,       &arg->src1,
				     &arg->src2,      &arg->dst,
				     &arg->src1_rect, &arg->src2_rect,
				     &arg->dst_rect,  0 };

	/*
	 * The rectangles bound the engine's DMA, so they are checked here too.
	 */
	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->src1, &arg->src1_rect) ||
	    ge2d_check_area(&arg->src2, &arg->src2_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_blend_op(&b);
}

int ge2d_mask_blend(struct ge2d_mask_blend_arg *arg)
{
	struct ge2d_blend_desc b = { arg->handle,    arg->alpha,
				     arg->type,      &arg->bg,
				     &arg->fg,       &arg->dst,
				     &arg->bg_rect,  &arg->fg_rect,
				     &arg->dst_rect, 1 };

	if (ge2d_check_handle(arg->handle, "job handle") ||
	    ge2d_check_area(&arg->bg, &arg->bg_rect) ||
	    ge2d_check_area(&arg->fg, &arg->fg_rect) ||
	    ge2d_check_area(&arg->mask, &arg->mask_rect) ||
	    ge2d_check_area(&arg->dst, &arg->dst_rect))
		return ge2d_params_error();
	return ge2d_blend_op(&b);
}
