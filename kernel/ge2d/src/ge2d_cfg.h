/*
 * Work configuration of one operation: source 1, source 2, destination,
 * data path and command, filled by small setters that raise update flags
 * and turned into a task's register frame by ge2d_wq_cmd. Fields that no
 * operation sets stay 0 and reach their registers as 0.
 */
#ifndef GE2D_CFG_H
#define GE2D_CFG_H

#include "ge2d_common.h"

/* Describes one operation as plain data: one group for source 1, one shared by source 2 and the
   destination, one for the data path, and the command with its rectangles, scaling and blending
   values. A caller fills a ge2d_config step by step, and the setters return a ge2d_config pointer.
   The update bits below are named after the groups they stand for. ge2d_wq_cmd takes the filled
   configuration together with a register buffer. */
#define UPDATE_SRC_DATA 0x01
#define UPDATE_SRC_GEN 0x02
#define UPDATE_DST_DATA 0x04
#define UPDATE_DST_GEN 0x08
#define UPDATE_DP_GEN 0x10
#define UPDATE_SCALE_COEF 0x20
/* The OR of the six bits above: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3F. A new update bit
   has to be added here too, or this mask leaves it out. */
#define UPDATE_ALL 0x3F

/* Operation classes of the command block. */
#define OPERATION_FILL 1
#define OPERATION_BLEND 2
#define OPERATION_STRETCH 4
/* The classes are single bits, and op_class in ge2d_cmd is a u8, so the highest class that fits is
   0x80. */
#define OPERATION_BLIT 8

/* Matrix modes. */
#define MATRIX_YCC_TO_RGB 0x01
#define MATRIX_RGB_TO_YCC 0x02
#define MATRIX_FULL_YCC_TO_RGB 0x04
#define MATRIX_RGB_TO_FULL_YCC 0x08
#define MATRIX_BT709 0x10
/* Modes are separate bits and travel in a u8 (mat_mode, the mode argument of ge2d_fill_matrix),
   which leaves only 0x40 and 0x80 for further ones. */
#define MATRIX_CUSTOM 0x20

/* Format word bits. */
#define GE2D_FMT_FULL_RANGE (1u << 16)
#define GE2D_FMT_YUV (1u << 17)
#define GE2D_FMT_ENABLE (1u << 24)
#define GE2D_FMT_BT709 (1u << 28)
/* These flags start at bit 16 and are meant for the 32-bit format words, so the lower 16 bits stay
   clear of them. A u16 or u8 copy of a format word would lose them. */
#define GE2D_FMT_CUSTOM (1u << 29)

/* phy_addr and stride are parallel arrays: entry i of one goes with entry i of the other. The
   addresses are 32 bits wide, so a buffer has to lie below 4 GiB. */
struct ge2d_src1_data {
	u8 ctrl_b10, ctrl_b20, ctrl_b18, ctrl_b16;
	u32 canvas_index;
	u8 fmt_b1, fmt_b0, fmt_b2, bpp, fmt_en, color_map, mode67, fmt_b5,
		fmt_b18;
	u8 cm1_bits[5];
	u32 def_color;
	u32 format;
	u32 phy_addr[3];
	u32 stride[3];
};

/* The clip window is kept as start and end on each axis, whereas ge2dgen_src_clip takes a position
   and a size; code that fills these fields directly has to convert first. */
struct ge2d_src1_gen {
	u32 clipx_start, clipx_end, clipy_start, clipy_end;
	u8 clipx_m31, clipx_m15, clipy_m31, clipy_m15;
	u8 pic_struct;
	u8 fill_mode;
	u8 outside_alpha;
	u8 x_rpt, y_rpt;
};

/* Source 2 and the destination share this record, and the update bits have none for source 2
   alone, only the DST ones. Whoever changes one half should keep in mind that the other travels
   with it. */
struct ge2d_src2_dst_data {
	u8 ctrl_b9, ctrl_b22;
	u8 src2_canvas;
	u8 src2_bpp, src2_en, src2_map, src2_mode67;
	u32 src2_def_color;
	u32 dst_canvas;
	u8 dst_bpp, dst_en, dst_map, dst_mode67;
	u32 src2_format;
	u32 dst_format;
	u8 yuv_en, yuv_map, yuv_cfilt, yuv_on;
	u32 src2_addr[3], src2_stride[3];
	u32 dst_addr[3], dst_stride[3];
};

struct ge2d_src2_dst_gen {
	u32 src2_clipx_start, src2_clipx_end, src2_clipy_start, src2_clipy_end;
	u8 src2_pic_struct, src2_fill_mode, src2_outside_alpha;
	u32 dst_clipx_start, dst_clipx_end, dst_clipy_start, dst_clipy_end;
	u8 dst_clip_mode;
	u8 dst_pic_struct;
};

/* Fifteen bytes: g4 is one entry shorter than the other three groups, so a loop of four over every
   group would run past its end. */
struct ge2d_af_set {
	u8 g1[4], g2[4], g3[4], g4[3];
};

struct ge2d_dp_gen {
	u8 rsv4[2];
	u8 dp_b7, dp_b3, dp_b9, dp_b8, dp_b29, dp_b30;
	u8 af_en, af_rgb2y_en, af_flag2;
	u8 af_coef[3]; /* red, green, blue */
	struct ge2d_af_set af_set[2];
	u8 mat_mode[3]; /* source 1, source 2, destination */
	/* Indexed in the same order as mat_mode, so index 2 is the destination in both arrays. */
	u8 mat_en[3];
	u8 mat_sat;
	u8 pre_off_flag;
	u8 pre_off_mode;
	u32 post_off[3];
	u32 coef[9];
	u8 b29_flag;
	u8 gb_alpha1;
	u8 alpha2_en;
	u8 gb_alpha2;
	u32 const_color;
	u8 key_en, key_en2, key_mode, key_mode2;
	u32 key_color, key_color2, key_mask, key_mask2;
	u8 dp_b30b, dp_b31b;
	u32 extra;
};

/* A caller's own matrix: three offsets before, a 3 x 3 matrix, three offsets after. ge2d_dp_gen
   has room for the coefficients and the later offsets, but for the earlier ones only a flag and a
   mode. */
struct ge2d_custom_matrix {
	u32 pre_off[3];
	u32 coef[9];
	u32 post_off[3];
	u8 sat;
};

/* Takes a plain number. The job callback run by ge2d_used_job_release is another type and gets the
   job's copied data instead, so the two can't be swapped. */
typedef void (*ge2d_cmd_cb)(unsigned long param);

struct ge2d_cmd {
	u32 src1_x_start, src1_y_start, src1_x_end, src1_y_end;
	u8 src1_x_rev, src1_y_rev, src1_fill_color_en;
	u32 src1_cmult_fmt;
	u32 src2_x_start, src2_y_start, src2_x_end, src2_y_end;
	u8 src2_x_rev, src2_y_rev, src2_fill_color_en;
	u32 dst_x_start, dst_y_start, dst_x_end, dst_y_end;
	u8 dst_xy_swap, dst_x_rev, dst_y_rev;
	u32 dst_cmult_fmt;
	u32 hsc_en, vsc_en;
	u32 vsc_step, vsc_slope;
	u8 vsc_rpt;
	u32 vsc_ini_phase;
	u32 hsc_step, hsc_slope;
	u8 hsc_rpt;
	u32 hsc_ini_phase;
	u8 hsc_div_en;
	u32 hsc_div_length, hsc_adv_num, hsc_adv_phase;
	u8 sel_a, sel_b, sel_c;
	u8 color_blend_mode, color_src_factor, color_dst_factor, color_logic_op;
	u8 alpha_blend_mode, alpha_src_factor, alpha_dst_factor, alpha_logic_op;
	ge2d_cmd_cb cb;
	unsigned long cb_param;
	void *src1_buf, *src2_buf;
	u8 post_flags;
	u8 reg234_b0;
	u8 op_class;
};

struct ge2d_config {
	struct ge2d_src1_data src1_data;
	struct ge2d_src1_gen src1_gen;
	struct ge2d_src2_dst_data dst_data;
	struct ge2d_src2_dst_gen dst_gen;
	struct ge2d_dp_gen dp_gen;
	u32 hsc_type, vsc_type;
	u32 update_flags;
	struct ge2d_custom_matrix matrix_custom;
	struct ge2d_cmd cmd;
};

/* General (pre-init) record. */
struct ge2d_gen {
	u8 interrupt_ctrl;
	u8 b31;
	u8 b15;
	u32 word_hi;
	u32 word_lo;
};

/* Declared without its layout: this header only passes pointers to it, so it need not include the
   definition. */
struct ge2d_regbuf;

struct ge2d_src1_data *ge2d_get_src_data(struct ge2d_config *cfg);
struct ge2d_src1_gen *ge2d_wq_get_src_gen(struct ge2d_config *cfg);
struct ge2d_src2_dst_data *ge2d_wq_get_dst_data(struct ge2d_config *cfg);
struct ge2d_src2_dst_gen *ge2d_wq_get_dst_gen(struct ge2d_config *cfg);
struct ge2d_dp_gen *ge2d_wq_get_dp_gen(struct ge2d_config *cfg);
struct ge2d_cmd *ge2d_wq_get_cmd(struct ge2d_config *cfg);

struct ge2d_config *ge2dgen_src(struct ge2d_config *cfg, u32 canvas, u32 fmt,
				const u32 *addr, const u32 *stride);
/* canvas is a u8 here but a u32 for source 1 and the destination, matching src2_canvas. A larger
   value is cut at the call: 0x123 arrives as 0x23. */
struct ge2d_config *ge2dgen_src2(struct ge2d_config *cfg, u8 canvas, u32 fmt,
				 const u32 *addr, const u32 *stride);
struct ge2d_config *ge2dgen_dst(struct ge2d_config *cfg, u32 canvas, u32 fmt,
				const u32 *addr, const u32 *stride);
struct ge2d_config *ge2dgen_src_clip(struct ge2d_config *cfg, int x, int y,
				     u32 w, u32 h);
struct ge2d_config *ge2dgen_src2_clip(struct ge2d_config *cfg, int x, int y,
				      u32 w, u32 h);
struct ge2d_config *ge2dgent_src2_clip(struct ge2d_config *cfg, int x, int y,
				       u32 w, u32 h);
struct ge2d_config *ge2dgen_dst_clip(struct ge2d_config *cfg, int x, int y,
				     u32 w, u32 h, u8 mode);
struct ge2d_config *ge2dgen_src_color(struct ge2d_config *cfg, u32 color);
struct ge2d_config *ge2dgen_src_key(struct ge2d_config *cfg, u8 enable, u32 key,
				    u32 mask, u8 mode);
struct ge2d_config *ge2dgent_src_gbalpha(struct ge2d_config *cfg, u8 alpha1,
					 u8 alpha2);
struct ge2d_config *ge2dgen_const_color(struct ge2d_config *cfg, u32 color);
struct ge2d_config *ge2dgen_antiflicker(struct ge2d_config *cfg, u32 on);
struct ge2d_config *ge2dgen_rendering_dir(struct ge2d_config *cfg, u8 src1_xrev,
					  u8 src1_yrev, u8 dst_xrev,
					  u8 dst_yrev, u8 dst_xy_swap);
struct ge2d_config *ge2d_wq_set_scale_coef(struct ge2d_config *cfg, u32 h_type,
					   u32 v_type);
struct ge2d_config *ge2dgen_cb(struct ge2d_config *cfg, ge2d_cmd_cb cb,
			       unsigned long param);
struct ge2d_config *ge2dgen_post_release_src1buf(struct ge2d_config *cfg,
						 void *buf);
struct ge2d_config *ge2dgen_post_release_src2buf(struct ge2d_config *cfg,
						 void *buf);
struct ge2d_config *ge2dgen_post_release_src1canvas(struct ge2d_config *cfg);
struct ge2d_config *ge2dgen_post_release_src2canvas(struct ge2d_config *cfg);

void ge2d_update_matrix(struct ge2d_config *cfg);
void ge2d_prepare_antiflicker(struct ge2d_dp_gen *dp);
void ge2d_fill_matrix(struct ge2d_dp_gen *dp,
		      const struct ge2d_custom_matrix *custom, u8 mode);
int ge2d_wq_cmd(struct ge2d_config *cfg, struct ge2d_regbuf *rb);
void ge2d_pre_init(struct ge2d_regbuf *rb);
void ge2d_pre_init_reg(void);

#endif
