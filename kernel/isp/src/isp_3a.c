// SPDX-License-Identifier: GPL-2.0
/*
 * The 3A statistics block of the family: AF, AE, AWB and flicker taken
 * together, their shared table writers, the statistics DMA channels and the
 * region's information words. The parts' own programming is in isp_af.c,
 * isp_ae.c, isp_awb.c and isp_flkr.c.
 */
#include "isp_3a.h"

void isp_3a_write_edges(struct isp_dev *ctx, u32 index_reg, u32 data_reg,
			const u32 *x, u32 cols, const u32 *y, u32 rows)
{
	u32 k;

	/*
	 * A run, as the weight tables: a multiplexed write list would keep only
	 * the last write to the data port otherwise.
	 */
	isp_reg_write(ctx, index_reg, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, data_reg, 1);
	for (k = 0; k < cols; k++)
		isp_reg_write(ctx, data_reg,
			      (k < rows ? y[k] & 0xFFFF : 0) | (x[k] << 16));
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, data_reg, 0);
}

/*
 * Packs eight weights a word, b0 in bits 0-3; a short last word carries
 * what is left. The run keeps its place in a multiplexed write list.
 */
void isp_3a_write_weights(struct isp_dev *ctx, u32 index_reg, u32 port,
			  const u8 *rec, u32 stride, u32 n)
{
	struct isp_reg_run run;
	u32 i, j, w;

	isp_reg_write(ctx, index_reg, 0);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, port, 1);
	isp_reg_run_begin(ctx, &run, port, (n + 7) / 8);
	for (i = 0; i < n; i += 8) {
		w = 0;
		for (j = 0; j < 8 && i + j < n; j++)
			w |= (u32)(rec[(i + j) * stride] & 0xF) << (4 * j);
		isp_reg_run_put(&run, w);
	}
	isp_reg_run_end(&run);
	isp_swreg_mpx_cfg_lut_sign(ctx, 0, port, 0);
}

void isp_3a_put_info(struct isp_dev *ctx, const struct isp_buf_desc *stat,
		     u32 base, const struct isp_3a_info_src *src, u32 n)
{
	u32 i, v;

	for (i = 0; i < n; i++) {
		v = src[i].direct ? isp_hwreg_read(ctx, src[i].reg)
				  : isp_reg_read(ctx, src[i].reg);
		if (src[i].len < 32)
			v = (v >> src[i].start) & ((1u << src[i].len) - 1);
		isp_stat_put_word(stat, base + 4u * src[i].word, v);
	}
}

static void isp_3a_flkr_init(struct isp_dev *ctx)
{
	af_init(ctx);
	ae_init(ctx);
	awb_init(ctx);
	flkr_init(ctx);
	isp_3a_flkr_disable(ctx);
}

static void isp_3a_flkr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	u32 col, row;

	isp_fmt_phase_fields(fmt->code, &col, &row);
	flkr_cfg_fmt(ctx, col, row);
	af_cfg_fmt(ctx, col, row);
	ae_cfg_fmt(ctx, col, row);
	awb_cfg_fmt(ctx, col, row);
}

static void isp_3a_flkr_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt)
{
	af_cfg_size(ctx, fmt);
	ae_cfg_size(ctx, fmt);
	awb_cfg_size(ctx, fmt);
	flkr_cfg_size(ctx, fmt);
}

/* Sub-records in the order of their flags: 0.1 to 0.5, then 1.2. */
static void isp_3a_flkr_cfg_param(struct isp_dev *ctx,
				  const struct isp_buf_desc *param)
{
	ae_cfg_param(ctx, param);
	awb_cfg_param(ctx, param);
	ae_cfg_stat_blk_weight(ctx, param);
	awb_cfg_stat_blk_weight(ctx, param);
}

static void isp_3a_flkr_req_info(struct isp_dev *ctx,
				 const struct isp_buf_desc *stat)
{
	u32 ovlp = 0;

	isp_stat_put_word(stat, ISP_STAT_FRAME_CNT, ctx->frame_cnt);
	if (ctx->slice_mode) {
		isp_disp_get_overlap(ctx, &ovlp);
		isp_stat_put_word(stat, ISP_STAT_MODE, 2);
		isp_stat_put_word(stat, ISP_STAT_OVERLAP, ovlp);
	} else {
		isp_stat_put_word(stat, ISP_STAT_MODE, 1);
		isp_stat_put_word(stat, ISP_STAT_OVERLAP, 0);
	}
	awb_req_info(ctx, stat);
	isp_stat_put_word(stat, ISP_STAT_AWB_A820, isp_hwreg_read(ctx, 0xA820));
	ae_req_info(ctx, stat);
	af_req_info(ctx, stat);
}

const struct isp_block isp_3a_flkr_block = {
	.name = "3a",
	.init = isp_3a_flkr_init,
	.cfg_fmt = isp_3a_flkr_cfg_fmt,
	.cfg_size = isp_3a_flkr_cfg_size,
	.cfg_param = isp_3a_flkr_cfg_param,
	.req_info = isp_3a_flkr_req_info,
};

void isp_3a_flkr_cfg_dmawr_size(struct isp_dev *ctx)
{
	af_cfg_dmawr_size(ctx);
	awb_cfg_dmawr_size(ctx);
	ae_cfg_dmawr_size(ctx);
	flkr_cfg_dmawr_size(ctx);
	isp_reg_update_bits(ctx, ISP_3A_DMA_SIZE2, 448, 0, 16);
}

/*
 * Written directly: the DMA follows a new region at once, not with the
 * next write-list flush.
 */
void isp_3a_flkr_cfg_stat_buff(struct isp_dev *ctx,
			       const struct isp_buf_desc *buf)
{
	static const struct {
		u32 reg;
		u32 ofs;
	} ch[] = {
		{ ISP_3A_DMA_AF, ISP_STAT_AF },
		{ ISP_3A_DMA_AWB, ISP_STAT_AWB },
		{ ISP_3A_DMA_AE, ISP_STAT_AE },
		{ ISP_3A_DMA_FLKR, ISP_STAT_FLKR },
		{ ISP_3A_DMA_POST, ISP_STAT_POST },
	};
	u64 a = buf->paddr[0];
	u32 i;

	for (i = 0; i < ARRAY_SIZE(ch); i++)
		isp_hwreg_write(ctx, ch[i].reg, (u32)((a + ch[i].ofs) >> 4));
}

void isp_3a_flkr_enable(struct isp_dev *ctx)
{
	/* A YUV input has no Bayer statistics to take. */
	if (ISP_CODE_IS_YUV(ctx->fmt.code))
		return;
	isp_reg_update_bits(ctx, ISP_3A_PIPE_EN3, 7, 0, 3);
	isp_reg_update_bits(ctx, ISP_3A_PIPE_EN0, 1, 3, 1);
	isp_reg_update_bits(ctx, ISP_3A_STAT_EN, 1, 0, 1);
}

void isp_3a_flkr_disable(struct isp_dev *ctx)
{
	isp_reg_update_bits(ctx, ISP_3A_PIPE_EN3, 0, 0, 3);
	isp_reg_update_bits(ctx, ISP_3A_PIPE_EN0, 0, 3, 1);
	isp_reg_update_bits(ctx, ISP_3A_STAT_EN, 0, 0, 1);
}
