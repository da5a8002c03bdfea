/*
 * The 3A statistics blocks (AF, AE, AWB, flicker): one block of the family,
 * made of four parts, and the layout of a statistics region that their DMA
 * channels and information pass fill.
 */
#ifndef ISP_3A_H
#define ISP_3A_H

#include "isp_blocks.h"
#include "isp_hw.h"
#include "isp_reg.h"

/* Statistics region (each half in slice mode), byte offsets. */
#define ISP_STAT_FRAME_CNT 0
#define ISP_STAT_MODE 4
#define ISP_STAT_OVERLAP 8
#define ISP_STAT_AWB 16
#define ISP_STAT_AWB_A820 73768
#define ISP_STAT_AE 73776
#define ISP_STAT_AF 86064
#define ISP_STAT_FLKR 94256
#define ISP_STAT_POST 101424
#define ISP_STAT_AWB_INFO 135016 /* 11 words */
#define ISP_STAT_AE_INFO 135060 /* 29 words */
#define ISP_STAT_AF_INFO 135176 /* 11 words */

/* Statistics DMA: address registers (region + channel offset) >> 4, sizes. */
#define ISP_3A_DMA_AF 0xC840
#define ISP_3A_DMA_AWB 0xC844
#define ISP_3A_DMA_AE 0xC848
#define ISP_3A_DMA_FLKR 0xC84C
#define ISP_3A_DMA_POST 0xC850
#define ISP_3A_DMA_SIZE0 0xC854 /* AF 0-15, AWB 16-31 */
#define ISP_3A_DMA_SIZE1 0xC858 /* AE 0-15, flicker 16-31 */
#define ISP_3A_DMA_SIZE2 0xC85C /* post 0-15 */

/* Pipeline enables of the top block that the statistics share. */
#define ISP_3A_PIPE_EN0 0x418
#define ISP_3A_PIPE_EN3 0x424
#define ISP_3A_STAT_EN 0x63DC

/* Parameter record: the sub-records' byte offsets and flags (byte, bit). */
#define ISP_3A_PARAM_AE_WIN 88
#define ISP_3A_PARAM_AWB_WIN 128
#define ISP_3A_PARAM_AWB_TRI 168
#define ISP_3A_PARAM_AWB_GAIN 204
#define ISP_3A_PARAM_AE_WEIGHT 220
#define ISP_3A_PARAM_AWB_LUMA 1428
#define ISP_3A_PARAM_AWB_WEIGHT 3028

#define ISP_AE_WEIGHTS 255
#define ISP_AWB_WEIGHTS 768

/* Writes a block's window edge table: 0 to index, one word per column edge. */
void isp_3a_write_edges(struct isp_dev *ctx, u32 index_reg, u32 data_reg,
			const u32 *x, u32 cols, const u32 *y, u32 rows);
/* Writes n 4-bit weights (low nibble of each) as a LUT run at port. */
void isp_3a_write_weights(struct isp_dev *ctx, u32 index_reg, u32 port,
			  const u8 *rec, u32 stride, u32 n);

/* An information word: a register field, read buffered or directly. */
struct isp_3a_info_src {
	u16 reg;
	u8 word;
	u8 start;
	u8 len;
	u8 direct;
};

void isp_3a_put_info(struct isp_dev *ctx, const struct isp_buf_desc *stat,
		     u32 base, const struct isp_3a_info_src *src, u32 n);

void af_init(struct isp_dev *ctx);
void af_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row);
void af_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void af_cfg_dmawr_size(struct isp_dev *ctx);
void af_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat);

void ae_init(struct isp_dev *ctx);
void ae_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row);
void ae_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void ae_cfg_dmawr_size(struct isp_dev *ctx);
void ae_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param);
void ae_cfg_stat_blk_weight(struct isp_dev *ctx,
			    const struct isp_buf_desc *param);
void ae_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat);

void awb_init(struct isp_dev *ctx);
void awb_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row);
void awb_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void awb_cfg_dmawr_size(struct isp_dev *ctx);
void awb_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param);
void awb_cfg_stat_blk_weight(struct isp_dev *ctx,
			     const struct isp_buf_desc *param);
void awb_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat);

void flkr_init(struct isp_dev *ctx);
void flkr_cfg_fmt(struct isp_dev *ctx, u32 col, u32 row);
void flkr_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void flkr_cfg_dmawr_size(struct isp_dev *ctx);

#endif
