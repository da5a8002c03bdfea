/*
 * The 2D operations and their argument records, as the user library and
 * other kernel modules pass them (little-endian, fixed layout).
 */
#ifndef GE2D_OPS_H
#define GE2D_OPS_H

#include "ge2d_job.h"

/* Each operation's record embeds this 88-byte layout, so changing a field moves everything behind
   it. How many planes must be filled depends on color_fmt. */
struct ge2d_surface {
	u64 phy_addr[3];
	u32 color_fmt;
	u32 height;
	u32 width;
	/* Counted in pixels for a packed format, where ge2d_color_fmt multiplies it by the bytes per
	   pixel, and in bytes for each plane of a semi-planar one. */
	u32 u32Stride[3];
	u8 rsv[40];
};

/* The origin is signed so that a negative value can be recognised and refused by ge2d_check_rect
   instead of passing as a huge offset. */
struct ge2d_rect {
	s32 x;
	s32 y;
	u32 width;
	u32 height;
};

struct ge2d_quick_fill_arg {
	u64 handle;
	struct ge2d_surface dst;
	struct ge2d_rect rect;
	u32 color;
	/* Fills the record up to 120 bytes, a multiple of the 8-byte alignment that the handle needs. */
	u32 rsv;
};

/* Quick copy, resize, deflicker and pixel colour conversion. */
struct ge2d_quick_arg {
	u64 handle;
	struct ge2d_surface src;
	struct ge2d_rect src_rect;
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

struct ge2d_rotate_arg {
	u64 handle;
	/* 0 turns by 90 degrees, 1 by 180 and 2 by 270. */
	u32 rotate;
	u32 rsv;
	struct ge2d_surface src;
	struct ge2d_rect src_rect;
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

struct ge2d_blend_arg {
	u64 handle;
	/* The low 8 bits are used. */
	u32 alpha;
	/* Index from 0 to 2 into the blend tables of ge2d_config_op. */
	u32 type;
	struct ge2d_surface src1;
	struct ge2d_rect src1_rect;
	struct ge2d_surface src2;
	struct ge2d_rect src2_rect;
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

struct ge2d_mask_blend_arg {
	u64 handle;
	u32 alpha;
	u32 type;
	struct ge2d_surface bg;
	struct ge2d_rect bg_rect;
	struct ge2d_surface fg;
	struct ge2d_rect fg_rect;
	struct ge2d_surface mask;
	struct ge2d_rect mask_rect;
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

struct ge2d_pattern_fill_arg {
	u64 handle;
	/* Keeps src at offset 112; with two surface and rectangle pairs of 104 bytes each, dst then
	   lands at 112 + 208 = 320, as asserted below. */
	u8 rsv[104];
	struct ge2d_surface src;
	struct ge2d_rect src_rect;
	struct ge2d_surface src2;
	struct ge2d_rect src2_rect;
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

struct ge2d_bitblit_arg {
	u64 handle;
	u8 rsv0[128];
	struct ge2d_surface src;
	struct ge2d_rect src_rect;
	/* As long as one surface with its rectangle (88 + 16), which puts dst at 8 + 128 + 104 + 104 =
	   344. */
	u8 rsv1[104];
	struct ge2d_surface dst;
	struct ge2d_rect dst_rect;
};

/* These sizes are also part of the ioctl numbers in ge2d_module.h: the 216 bytes of the quick
   record are the 0xD8 in 0x40D84704. A record that changes size would no longer match its command,
   and the build stops here first. */
KMX_STATIC_ASSERT(sizeof(struct ge2d_surface) == 88, "surface record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_rect) == 16, "rectangle record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_quick_fill_arg) == 120,
		  "quick fill record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_quick_arg) == 216, "quick copy record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_rotate_arg) == 224, "rotate record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_blend_arg) == 328, "blend record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_mask_blend_arg) == 432,
		  "mask blend record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_pattern_fill_arg) == 424,
		  "pattern fill record");
KMX_STATIC_ASSERT(sizeof(struct ge2d_bitblit_arg) == 448, "bit blit record");
KMX_STATIC_ASSERT(offsetof(struct ge2d_bitblit_arg, dst) == 344,
		  "bit blit destination");
KMX_STATIC_ASSERT(offsetof(struct ge2d_mask_blend_arg, dst) == 328,
		  "mask blend destination");
KMX_STATIC_ASSERT(offsetof(struct ge2d_pattern_fill_arg, dst) == 320,
		  "pattern fill destination");

int ge2d_check_surface(const struct ge2d_surface *s);
int ge2d_check_rect(const struct ge2d_surface *s, const struct ge2d_rect *r);
int ge2d_color_fmt(const struct ge2d_surface *s, u32 *addr, u32 *stride,
		   u32 *fmt);
u32 ge2d_config_op(u32 type, const struct ge2d_rect *a,
		   const struct ge2d_rect *b, u32 fmt);

int ge2d_quick_fill(struct ge2d_quick_fill_arg *arg);
int ge2d_quick_copy(struct ge2d_quick_arg *arg);
int ge2d_quick_resize(struct ge2d_quick_arg *arg);
int ge2d_quick_deflicker(struct ge2d_quick_arg *arg);
int ge2d_pixel_csc(struct ge2d_quick_arg *arg);
int ge2d_rotate(struct ge2d_rotate_arg *arg);
int ge2d_bit_blit(struct ge2d_bitblit_arg *arg);
int ge2d_pattern_fill(struct ge2d_pattern_fill_arg *arg);
int ge2d_blend(struct ge2d_blend_arg *arg);
int ge2d_mask_blend(struct ge2d_mask_blend_arg *arg);

#endif
