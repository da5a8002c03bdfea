/*
 * Entries of the processing blocks, the top control, the output scalers and
 * the memory interfaces that the hardware operations drive.
 */
#ifndef ISP_BLOCKS_H
#define ISP_BLOCKS_H

#include "isp_common.h"

struct isp_dev;
struct chn_dev;

/* Per-scaler slice parameters of slice mode. */
struct isp_slice_info {
    u32 type; /* 0 left, 1 right, 2 start */
    u32 words[31];
};

/* block hook passes, in the order of the block framework */
void isp_blocks_init(struct isp_dev *ctx);
void isp_blocks_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_blocks_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_blocks_cfg_param(struct isp_dev *ctx, const void *param);
void isp_blocks_req_stats(struct isp_dev *ctx, void *stats);

/* top control, pattern and timing generators */
void isp_top_reset(struct isp_dev *ctx);
void isp_top_decmpr_disable(struct isp_dev *ctx);
u32 isp_top_irq_stat(struct isp_dev *ctx);
u32 isp_top_path_status(struct isp_dev *ctx);
void isp_top_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_top_cfg_wdr(struct isp_dev *ctx, u32 mode);
void isp_top_enable(struct isp_dev *ctx);
void isp_top_disable(struct isp_dev *ctx);
void isp_top_mtn_enable(struct isp_dev *ctx);
void isp_top_mtn_disable(struct isp_dev *ctx);
void isp_top_mtn_irq_enable(struct isp_dev *ctx);
void isp_patgen_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_patgen_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_patgen_enable(struct isp_dev *ctx);
void isp_patgen_disable(struct isp_dev *ctx);
void isp_timgen_cfg(struct isp_dev *ctx, u32 htotal, u32 vtotal);
void isp_timgen_enable(struct isp_dev *ctx);
void isp_timgen_disable(struct isp_dev *ctx);
void isp_lens_cfg_ofst(struct isp_dev *ctx);
void isp_fed_cfg_ofst(struct isp_dev *ctx);
void isp_cmpr_raw_cfg_ratio(struct isp_dev *ctx);

/* output scalers */
void isp_disp_set_overlap(struct isp_dev *ctx, u32 ovlp);
void isp_disp_get_overlap(struct isp_dev *ctx, u32 *ovlp);
void isp_disp_set_crop_size(struct isp_dev *ctx, u32 idx, const struct isp_rect *crop);
void isp_disp_get_crop_size(struct isp_dev *ctx, u32 idx, struct isp_rect *crop);
void isp_disp_set_scaler_in_size(struct isp_dev *ctx, u32 idx, const struct isp_fmt *fmt);
void isp_disp_set_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 width, u32 height);
void isp_disp_get_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 *width, u32 *height);
void isp_disp_set_csc2_fmt(struct isp_dev *ctx, u32 idx, u32 pix_fmt);
void isp_disp_pps_config(struct isp_dev *ctx, u32 idx, const struct isp_rect *crop, u32 out_w, u32 out_h);
void isp_disp_calc_slice(struct isp_dev *ctx, u32 idx, struct isp_slice_info *slice);
void isp_disp_cfg_slice(struct isp_dev *ctx, u32 idx, const struct isp_slice_info *slice);
void isp_disp_cfg_sel(struct isp_dev *ctx, u32 idx, u32 sel);
void isp_disp_enable(struct isp_dev *ctx, u32 idx);
void isp_disp_disable(struct isp_dev *ctx, u32 idx);

/* slice hooks of the blocks that care about the two halves */
void isp_ofe_cfg_slice_size(struct isp_dev *ctx, const struct isp_size *size);
void isp_lens_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);
void isp_tnr_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);
void isp_nr_cac_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);
void isp_post_pg2_ctrst_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);
void isp_post_cm2_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);
void isp_ltm_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice);

/* 3A statistics DMA */
void isp_3a_flkr_cfg_dmawr_size(struct isp_dev *ctx);
void isp_3a_flkr_cfg_stat_buff(struct isp_dev *ctx, const struct isp_buf_desc *buf);
void isp_3a_flkr_enable(struct isp_dev *ctx);
void isp_3a_flkr_disable(struct isp_dev *ctx);

/* memory interfaces and the register-list DMA */
void isp_rdmif0_cfg_frm_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_rdmif0_cfg_frm_buff(struct isp_dev *ctx, const struct isp_buf_desc *buf);
void isp_rdmif0_module_enable(struct isp_dev *ctx, u32 enable);
void isp_wrmifx3_cfg_frm_size(struct isp_dev *ctx, u32 idx, u32 width, u32 height, u32 pix_fmt);
void isp_wrmifx3_cfg_frm_buff(struct isp_dev *ctx, u32 idx, const struct isp_buf_desc *buf);
void isp_wrmifx3_module_enable(struct isp_dev *ctx, u32 idx, u32 enable, u32 direct);
u32 isp_wrmifx3_module_stat(struct isp_dev *ctx, u32 idx);
void isp_wrmifx3_mirror_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_flip_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_autoacc_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_mtn_info(struct isp_dev *ctx, u32 idx, void *info);
void isp_wrmifx3_cfg_slice(struct isp_dev *ctx, u32 idx, const struct isp_slice_info *slice);
void isp_ptnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_buf_desc *buf);
void isp_ptnr_mif_enable(struct isp_dev *ctx, u32 enable);
void isp_mcnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt, const struct isp_buf_desc *buf);
void isp_intf_top_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt, const struct isp_buf_desc *buf);
void isp_mcnr_mif_enable(struct isp_dev *ctx, u32 enable);
void isp_apb_dma_init(struct isp_dev *ctx);
void isp_apb_dma_start(struct isp_dev *ctx, u32 list);
void isp_apb_dma_check_done(struct isp_dev *ctx);
void isp_apb_dma_manual_trigger(struct isp_dev *ctx);
void isp_apb_dma_fill_rreg_buff(struct isp_dev *ctx);

#endif
