/*
 * Entries of the processing blocks, the top control, the output scalers and
 * the memory interfaces that the hardware operations drive.
 */
#ifndef ISP_BLOCKS_H
#define ISP_BLOCKS_H

#include "isp_common.h"

struct isp_dev;
struct chn_dev;

/*
 * Per-scaler slice parameters of slice mode, filled by the scaler's slice
 * computation. The words view serves readers that index the record.
 */
struct isp_slice_info {
	u32 type; /* 0 left, 1 right, 2 computation pass */
	union {
		u32 words[31];
		struct {
			u32 in_hsize;
			u32 left_in_hsize;
			u32 right_in_hsize;
			u32 left_in_ovlp;
			u32 right_in_ovlp;
			u32 left_hsize;
			u32 right_hsize;
			u32 left_ovlp;
			u32 right_ovlp;
			u32 split;
			u32 split_ovlp;
			u32 crop_x;
			u32 crop_w;
			u32 luma_phase_int;
			u32 chroma_phase_int;
			u32 luma_phase_frac;
			u32 chroma_phase_frac;
			s32 right_luma_int;
			s32 right_chroma_int;
			u32 right_luma_frac;
			u32 right_chroma_frac;
		};
	};
};

/*
 * A processing block: the hooks it has. A hook a block does not have (yet) is
 * NULL and its pass skips it. Parameter hooks read the record at plane 0 of
 * the parameter region; the pass checks once that the record is whole.
 */
struct isp_block {
	const char *name;
	void (*init)(struct isp_dev *ctx);
	void (*cfg_fmt)(struct isp_dev *ctx, const struct isp_fmt *fmt);
	void (*cfg_size)(struct isp_dev *ctx, const struct isp_fmt *fmt);
	void (*cfg_slice)(struct isp_dev *ctx,
			  const struct isp_slice_info *slice);
	void (*cfg_param)(struct isp_dev *ctx,
			  const struct isp_buf_desc *param);
	void (*stats)(struct isp_dev *ctx, const struct isp_buf_desc *stat);
	void (*req_info)(struct isp_dev *ctx, const struct isp_buf_desc *stat);
};

/* The family, in no particular order; the passes of isp_hw.c order them. */
extern const struct isp_block isp_top_block;
extern const struct isp_block isp_patgen_block;
extern const struct isp_block isp_intf_top_block;
extern const struct isp_block isp_disp_block;
extern const struct isp_block isp_ofe_block;
extern const struct isp_block isp_ofe_wdr_block;
extern const struct isp_block isp_dpc_block;
extern const struct isp_block isp_fed_block;
extern const struct isp_block isp_3a_flkr_block;
extern const struct isp_block isp_nr_cac_block;
extern const struct isp_block isp_lens_block;
extern const struct isp_block isp_dms_block;
extern const struct isp_block isp_post_pg0_top_block;
extern const struct isp_block isp_post_cm2_block;
extern const struct isp_block isp_gtm_block;
extern const struct isp_block isp_snr_block;
extern const struct isp_block isp_tnr_block;
extern const struct isp_block isp_post_tnr_block;
extern const struct isp_block isp_pk_block;
extern const struct isp_block isp_ltm_block;
extern const struct isp_block isp_post_pg2_ctrst_block;
extern const struct isp_block isp_cnr_block;
extern const struct isp_block isp_cmpr_raw_block;
extern const struct isp_block isp_mcnr_mif_block;
extern const struct isp_block isp_ptnr_mif_block;
extern const struct isp_block isp_wrmifx3_block;
extern const struct isp_block isp_rdmif0_block;

/*
 * Parameter record: the part the hooks read, its update flags (byte.bit) and
 * the little-endian words at byte offsets.
 */
#define ISP_PARAM_REC_SIZE 159324u

static inline int isp_param_flag(const struct isp_buf_desc *param, u32 byte,
				 u32 bit)
{
	return (((const u8 *)param->vaddr[0])[byte] >> bit) & 1;
}

static inline u32 isp_param_word(const struct isp_buf_desc *param, u32 ofs)
{
	const u8 *p = (const u8 *)param->vaddr[0] + ofs;

	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Statistics region: every area a statistics or information hook writes. */
#define ISP_STAT_REC_SIZE 135724u

static inline void isp_stat_put_word(const struct isp_buf_desc *stat, u32 ofs,
				     u32 v)
{
	u8 *p = (u8 *)stat->vaddr[0] + ofs;

	p[0] = v & 0xFF;
	p[1] = (v >> 8) & 0xFF;
	p[2] = (v >> 16) & 0xFF;
	p[3] = v >> 24;
}

/* Bayer phase fields that every format hook writes (column, row). */
void isp_fmt_phase_fields(u32 code, u32 *col, u32 *row);

/* top control, pattern and timing generators */
void isp_top_init(struct isp_dev *ctx);
void isp_top_reset(struct isp_dev *ctx);
void isp_top_decmpr_disable(struct isp_dev *ctx);
u32 isp_top_irq_stat(struct isp_dev *ctx);
u32 isp_top_path_status(struct isp_dev *ctx);
void isp_top_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_top_cfg_wdr(struct isp_dev *ctx, u32 mode);
void isp_top_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param);
void isp_top_req_info(struct isp_dev *ctx, const struct isp_buf_desc *stat);
void isp_top_enable(struct isp_dev *ctx);
void isp_top_disable(struct isp_dev *ctx);
void isp_top_mtn_enable(struct isp_dev *ctx);
void isp_top_mtn_disable(struct isp_dev *ctx);
void isp_top_mtn_irq_enable(struct isp_dev *ctx);
void isp_patgen_init(struct isp_dev *ctx);
void isp_patgen_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_patgen_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_patgen_cfg_param(struct isp_dev *ctx,
			  const struct isp_buf_desc *param);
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
void isp_disp_set_crop_size(struct isp_dev *ctx, u32 idx,
			    const struct isp_rect *crop);
void isp_disp_get_crop_size(struct isp_dev *ctx, u32 idx,
			    struct isp_rect *crop);
void isp_disp_init(struct isp_dev *ctx);
void isp_disp_set_input_size(struct isp_dev *ctx, u32 idx,
			     const struct isp_size *size);
void isp_disp_set_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 width,
				  u32 height);
void isp_disp_get_scaler_out_size(struct isp_dev *ctx, u32 idx, u32 *width,
				  u32 *height);
void isp_disp_set_csc2_fmt(struct isp_dev *ctx, u32 idx, u32 pix_fmt);
void isp_disp_pps_config(struct isp_dev *ctx, u32 idx,
			 const struct isp_rect *crop, u32 out_w, u32 out_h);
void isp_disp_calc_slice(struct isp_dev *ctx, u32 idx,
			 struct isp_slice_info *slice);
void isp_disp_cfg_slice(struct isp_dev *ctx, u32 idx,
			const struct isp_slice_info *slice);
void isp_disp_cfg_sel(struct isp_dev *ctx, u32 idx, u32 sel);
void isp_disp_enable(struct isp_dev *ctx, u32 idx);
void isp_disp_disable(struct isp_dev *ctx, u32 idx);
void isp_disp_cfg_param(struct isp_dev *ctx, u32 idx,
			const struct isp_buf_desc *param);
/* Caller-supplied tap counts and coefficient tables; no driver path uses them. */
void disp_cfg_base_fxset(struct isp_dev *ctx, u32 idx, const void *rec);
void disp_cfg_base_fxlut(struct isp_dev *ctx, u32 idx, const void *base);

/* OFE's half window, set before each half's slice pass */
void isp_ofe_cfg_slice_size(struct isp_dev *ctx, const struct isp_size *size);

/* integer square roots of the lens centre arithmetic, 32 and 16 steps */
u32 wqn_sqrt64(u32 hi, u32 lo);
u32 sqrt32(u32 v);

/* 3A statistics DMA */
void isp_3a_flkr_cfg_dmawr_size(struct isp_dev *ctx);
void isp_3a_flkr_cfg_stat_buff(struct isp_dev *ctx,
			       const struct isp_buf_desc *buf);
void isp_3a_flkr_enable(struct isp_dev *ctx);
void isp_3a_flkr_disable(struct isp_dev *ctx);

/* memory interfaces and the register-list DMA */
struct isp_chn_fmt;
struct isp_mtn_info;

/* A frame read interface 1 takes: type 0 4:4:4, 1 4:2:2, 2 4:2:0, 3 luma. */
struct isp_rdmif1_fmt {
	u32 type;
	u32 width;
	u32 height;
	u32 bits;
	u32 planes;
};

void isp_rdmif0_init(struct isp_dev *ctx);
void isp_rdmif0_cfg_frm_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_rdmif0_cfg_frm_buff(struct isp_dev *ctx,
			     const struct isp_buf_desc *buf);
void isp_rdmif0_module_enable(struct isp_dev *ctx, u32 enable);
void isp_rdmif0_mirror_enable(struct isp_dev *ctx, u32 enable);
void isp_rdmif0_flip_enable(struct isp_dev *ctx, u32 enable);
void isp_rdmif1_init(struct isp_dev *ctx);
void isp_rdmif1_module_enable(struct isp_dev *ctx, u32 enable);
void isp_rdmif1_cfg_frm_buff(struct isp_dev *ctx,
			     const struct isp_buf_desc *buf);
void isp_rdmif1_cfg_frm_size(struct isp_dev *ctx,
			     const struct isp_rdmif1_fmt *fmt);

void isp_wrmifx3_init(struct isp_dev *ctx);
u32 isp_wrmifx3_bits_mode(const struct isp_chn_fmt *fmt, u32 k);
void isp_wrmifx3_cfg_frm_size(struct isp_dev *ctx, u32 idx,
			      const struct isp_chn_fmt *fmt);
void isp_wrmifx3_cfg_frm_buff(struct isp_dev *ctx, u32 idx,
			      const struct isp_buf_desc *buf);
void isp_wrmifx3_module_enable(struct isp_dev *ctx, u32 idx, u32 enable,
			       u32 direct);
u32 isp_wrmifx3_module_stat(struct isp_dev *ctx, u32 idx);
void isp_wrmifx3_mirror_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_flip_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_autoacc_num(struct isp_dev *ctx, u32 idx, u32 count);
void isp_wrmifx3_autoacc_enable(struct isp_dev *ctx, u32 idx, u32 enable);
void isp_wrmifx3_mtn_info(struct isp_dev *ctx, u32 idx,
			  struct isp_mtn_info *info);
void isp_wrmifx3_cfg_slice(struct isp_dev *ctx, u32 idx,
			   const struct isp_slice_info *slice);

void isp_ptnr_mif_init(struct isp_dev *ctx);
void isp_ptnr_mif_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_ptnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_buf_desc *buf);
void isp_ptnr_mif_enable(struct isp_dev *ctx, u32 enable);

void isp_mcnr_mif_init(struct isp_dev *ctx);
void isp_mcnr_cfg_fmt(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_mcnr_mif_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_mcnr_mif_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt,
			  const struct isp_buf_desc *buf);
void isp_mcnr_mif_enable(struct isp_dev *ctx, u32 enable);

void isp_intf_top_init(struct isp_dev *ctx);
void isp_intf_top_cfg_size(struct isp_dev *ctx, const struct isp_fmt *fmt);
void isp_intf_top_cfg_buf(struct isp_dev *ctx, const struct isp_fmt *fmt,
			  const struct isp_buf_desc *buf);

void isp_apb_dma_init(struct isp_dev *ctx);
void isp_apb_dma_start(struct isp_dev *ctx, u32 list);
void isp_apb_dma_check_done(struct isp_dev *ctx);
void isp_apb_dma_manual_trigger(struct isp_dev *ctx);
void isp_apb_dma_fill_rreg_buff(struct isp_dev *ctx);

#endif
