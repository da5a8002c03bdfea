// SPDX-License-Identifier: GPL-2.0
/*
 * Entries of the processing blocks, top control, output scalers and memory
 * interfaces that the hardware operations call. Each block's programming
 * lands in its own file; until then an entry logs its name and does nothing,
 * so the sequences of the hardware operations run end to end.
 */
#include "isp_blocks.h"
#include "isp_drv.h"

static void isp_block_pending(const struct isp_dev *ctx, const char *func) {
    isp_dbg("ISP%u: %s not programmed\n", ctx ? ctx->index : 0u, func);
}

void isp_blocks_init(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_blocks_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_blocks_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_blocks_cfg_param(struct isp_dev *ctx, const void *param) {
    (void)param;
    isp_block_pending(ctx, __func__);
}

void isp_blocks_req_stats(struct isp_dev *ctx, void *stats) {
    (void)stats;
    isp_block_pending(ctx, __func__);
}

void isp_top_reset(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_top_decmpr_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

u32 isp_top_irq_stat(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
    return 0;
}

u32 isp_top_path_status(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
    return 0;
}

void isp_top_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_top_cfg_wdr(struct isp_dev *ctx, u32 mode) {
    (void)mode;
    isp_block_pending(ctx, __func__);
}

void isp_top_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_top_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_top_mtn_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_top_mtn_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_top_mtn_irq_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_patgen_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_patgen_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_patgen_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_patgen_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_timgen_cfg(struct isp_dev *ctx, u32 htotal, u32 vtotal) {
    (void)htotal;
    (void)vtotal;
    isp_block_pending(ctx, __func__);
}

void isp_timgen_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_timgen_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_lens_cfg_ofst(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_fed_cfg_ofst(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_cmpr_raw_cfg_ratio(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_disp_set_overlap(struct isp_dev *ctx, u32 ovlp) {
    (void)ovlp;
    isp_block_pending(ctx, __func__);
}

void isp_disp_get_overlap(struct isp_dev *ctx, u32 *ovlp) {
    (void)ovlp;
    isp_block_pending(ctx, __func__);
}

void isp_disp_set_crop_size(struct isp_dev *ctx, u32 idx, const struct isp_rect *crop) {
    (void)idx;
    (void)crop;
    isp_block_pending(ctx, __func__);
}

void isp_disp_get_crop_size(struct isp_dev *ctx, u32 idx, struct isp_rect *crop) {
    (void)idx;
    (void)crop;
    isp_block_pending(ctx, __func__);
}

void isp_disp_set_scaler_in_size(struct isp_dev *ctx, u32 idx, const struct isp_fmt *fmt) {
    (void)idx;
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_disp_set_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 width, u32 height) {
    (void)idx;
    (void)width;
    (void)height;
    isp_block_pending(ctx, __func__);
}

void isp_disp_get_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 *width, u32 *height) {
    (void)idx;
    (void)width;
    (void)height;
    isp_block_pending(ctx, __func__);
}

void isp_disp_set_csc2_fmt(struct isp_dev *ctx, u32 idx, u32 pix_fmt) {
    (void)idx;
    (void)pix_fmt;
    isp_block_pending(ctx, __func__);
}

void isp_disp_pps_config(struct isp_dev *ctx, u32 idx, const struct isp_rect *crop, u32 out_w, u32 out_h) {
    (void)idx;
    (void)crop;
    (void)out_w;
    (void)out_h;
    isp_block_pending(ctx, __func__);
}

void isp_disp_calc_slice(struct isp_dev *ctx, u32 idx, struct isp_slice_info *slice) {
    (void)idx;
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_disp_cfg_slice(struct isp_dev *ctx, u32 idx, const struct isp_slice_info *slice) {
    (void)idx;
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_disp_cfg_sel(struct isp_dev *ctx, u32 idx, u32 sel) {
    (void)idx;
    (void)sel;
    isp_block_pending(ctx, __func__);
}

void isp_disp_enable(struct isp_dev *ctx, u32 idx) {
    (void)idx;
    isp_block_pending(ctx, __func__);
}

void isp_disp_disable(struct isp_dev *ctx, u32 idx) {
    (void)idx;
    isp_block_pending(ctx, __func__);
}

void isp_ofe_cfg_slice_size(struct isp_dev *ctx, const struct isp_size *size) {
    (void)size;
    isp_block_pending(ctx, __func__);
}

void isp_lens_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_tnr_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_nr_cac_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_post_pg2_ctrst_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_post_cm2_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_ltm_cfg_slice(struct isp_dev *ctx, const struct isp_slice_info *slice) {
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_3a_flkr_cfg_dmawr_size(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_3a_flkr_cfg_stat_buff(struct isp_dev *ctx, const struct isp_buf_desc *buf) {
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_3a_flkr_enable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_3a_flkr_disable(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_rdmif0_cfg_frm_size(struct isp_dev *ctx, const struct isp_fmt *fmt) {
    (void)fmt;
    isp_block_pending(ctx, __func__);
}

void isp_rdmif0_cfg_frm_buff(struct isp_dev *ctx, const struct isp_buf_desc *buf) {
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_rdmif0_module_enable(struct isp_dev *ctx, u32 enable) {
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_cfg_frm_size(struct isp_dev *ctx, u32 idx, u32 width, u32 height, u32 pix_fmt) {
    (void)idx;
    (void)width;
    (void)height;
    (void)pix_fmt;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_cfg_frm_buff(struct isp_dev *ctx, u32 idx, const struct isp_buf_desc *buf) {
    (void)idx;
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_module_enable(struct isp_dev *ctx, u32 idx, u32 enable, u32 direct) {
    (void)idx;
    (void)enable;
    (void)direct;
    isp_block_pending(ctx, __func__);
}

u32 isp_wrmifx3_module_stat(struct isp_dev *ctx, u32 idx) {
    (void)idx;
    isp_block_pending(ctx, __func__);
    return 0;
}

void isp_wrmifx3_mirror_enable(struct isp_dev *ctx, u32 idx, u32 enable) {
    (void)idx;
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_flip_enable(struct isp_dev *ctx, u32 idx, u32 enable) {
    (void)idx;
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_autoacc_enable(struct isp_dev *ctx, u32 idx, u32 enable) {
    (void)idx;
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_mtn_info(struct isp_dev *ctx, u32 idx, void *info) {
    (void)idx;
    (void)info;
    isp_block_pending(ctx, __func__);
}

void isp_wrmifx3_cfg_slice(struct isp_dev *ctx, u32 idx, const struct isp_slice_info *slice) {
    (void)idx;
    (void)slice;
    isp_block_pending(ctx, __func__);
}

void isp_ptnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_buf_desc *buf) {
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_ptnr_mif_enable(struct isp_dev *ctx, u32 enable) {
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_mcnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt, const struct isp_buf_desc *buf) {
    (void)fmt;
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_intf_top_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt, const struct isp_buf_desc *buf) {
    (void)fmt;
    (void)buf;
    isp_block_pending(ctx, __func__);
}

void isp_mcnr_mif_enable(struct isp_dev *ctx, u32 enable) {
    (void)enable;
    isp_block_pending(ctx, __func__);
}

void isp_apb_dma_init(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_apb_dma_start(struct isp_dev *ctx, u32 list) {
    (void)list;
    isp_block_pending(ctx, __func__);
}

void isp_apb_dma_check_done(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_apb_dma_manual_trigger(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}

void isp_apb_dma_fill_rreg_buff(struct isp_dev *ctx) {
    isp_block_pending(ctx, __func__);
}
