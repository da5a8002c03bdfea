/*
 * Register programming: the one accessor over the engine's register window,
 * the task-buffer writer (slot mode keeps register R in pair R - 144, list
 * mode appends pairs), the writers of the configuration blocks and of the
 * command, the plane registers, the scale-filter load and the soft reset.
 */
#ifndef GE2D_REG_H
#define GE2D_REG_H

#include "ge2d_cfg.h"

#define GE2D_REG_FIRST 144
#define GE2D_REG_LAST 253
#define GE2D_REG_SLOTS (GE2D_REG_LAST - GE2D_REG_FIRST + 1)
#define GE2D_REG_NOP 238

#define GE2D_CMD_CTRL 129
#define GE2D_CMD_LEN 130
#define GE2D_CMD_ADDR 131
#define GE2D_GEN_CTRL0 160
#define GE2D_GEN_CTRL1 161
#define GE2D_GEN_CTRL2 162
#define GE2D_CMD 163
#define GE2D_SCALE_COEF_IDX 212
#define GE2D_SCALE_COEF 213
#define GE2D_GEN_CTRL4 234

#define GE2D_CMD_LOOP_START 0x90000000u

struct ge2d_regbuf {
	u32 words[GE2D_TASK_BUF_WORDS];
	u32 widx;
	u32 list_mode;
};

extern void __iomem *ge2d_reg_map;
extern u32 ge2d_dump_reg_enable;
extern u32 ge2d_dump_reg_cnt;
extern u32 gaul_filter_used;

u32 ge2d_reg_read(u32 reg);
void ge2d_reg_write(u32 reg, u32 value);
void ge2d_reg_set_bits(u32 reg, u32 value, u32 start, u32 len);

u32 ge2d_buf_read(const struct ge2d_regbuf *rb, u32 reg);
void ge2d_buf_write(struct ge2d_regbuf *rb, u32 reg, u32 value);
void ge2d_buf_set_bits(struct ge2d_regbuf *rb, u32 reg, u32 value, u32 start,
		       u32 len);

void ge2d_set_src1_data(const struct ge2d_src1_data *d, struct ge2d_regbuf *rb);
void ge2d_set_src1_gen(const struct ge2d_src1_gen *g, struct ge2d_regbuf *rb);
void ge2d_set_src2_dst_data(const struct ge2d_src2_dst_data *d,
			    struct ge2d_regbuf *rb);
void ge2d_set_src2_dst_gen(const struct ge2d_src2_dst_gen *g,
			   const struct ge2d_cmd *cmd, struct ge2d_regbuf *rb);
void ge2d_set_dp_gen(struct ge2d_config *cfg, struct ge2d_regbuf *rb);
void ge2d_set_src1_scale_coef(u32 h_type, u32 v_type, struct ge2d_regbuf *rb);
void ge2d_set_cmd(struct ge2d_cmd *cmd, struct ge2d_regbuf *rb);
void ge2d_set_gen(const struct ge2d_gen *gen, struct ge2d_regbuf *rb);
void ge2d_set_gen_reg(const struct ge2d_gen *gen);
void ge2d_canv_config(u32 index, const u32 *addr, const u32 *stride,
		      struct ge2d_regbuf *rb);
void ge2d_soft_rst(void);

#endif
