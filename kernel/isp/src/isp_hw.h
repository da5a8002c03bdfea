/*
 * Hardware operations through which the device core and channels drive the
 * blocks.
 */
#ifndef ISP_HW_H
#define ISP_HW_H

#include "isp_drv.h"

/* Returned as it stands by hw_version, not read from the device. */
#define ISP_HW_VERSION 0xCAFEBEEFu
/* Must cover the highest word that hw_status writes, which is 37. */
#define ISP_DEBUGINFO_WORDS 38

/* The ids select the branch in the stream operations. The channel ids must stay consecutive,
   because the channel index is the id minus ISP_STREAM_CHN0: id 5 is channel 2. */
enum isp_stream_id {
	ISP_STREAM_RDMIF = 0,
	ISP_STREAM_PARAM = 1,
	ISP_STREAM_STATS = 2,
	ISP_STREAM_CHN0 = 3,
	ISP_STREAM_CHN1 = 4,
	ISP_STREAM_CHN2 = 5,
};

/* Media-bus codes the whole driver treats specially. */
#define ISP_CODE_IS_YUV(c) \
	((c) == 0x301D || (c) == 0x301E || (c) == 0x3020 || (c) == 0x3021)

/* The number behind each member is its position in the table. Operations on a chn_dev return 0
   without effect for stream kinds they do not handle. */
struct isp_hw_ops {
	int (*hw_init)(struct isp_dev *ctx); /* 0 */
	int (*hw_reset)(struct isp_dev *ctx); /* 1 */
	u32 (*hw_version)(struct isp_dev *ctx); /* 2 */
	u32 (*hw_interrupt_status)(struct isp_dev *ctx); /* 3 */
	u32 (*hw_path_status)(struct isp_dev *ctx); /* 4 */
	int (*hw_set_input_fmt)(struct isp_dev *ctx,
				struct isp_fmt *fmt); /* 5 */
	/* Rewrites fmt: its width is that of one slice on return. */
	int (*hw_set_slice_fmt)(struct isp_dev *ctx,
				struct isp_fmt *fmt); /* 6 */
	/* 0 or 1 selects a slice; other values recalculate the slice records first. */
	int (*hw_cfg_slice)(struct isp_dev *ctx, u32 half); /* 7 */
	int (*hw_set_wdr_mode)(struct isp_dev *ctx, u32 mode); /* 8 */
	int (*hw_cfg_pattern)(struct isp_dev *ctx, struct isp_fmt *fmt); /* 9 */
	/* fmt is untyped because each kind of stream brings its own record. */
	int (*stream_set_fmt)(struct chn_dev *stream, const void *fmt); /* 10 */
	int (*stream_cfg_buf)(struct chn_dev *stream,
			      const struct isp_buf_desc *buf); /* 11 */
	int (*stream_bilateral_cfg)(struct chn_dev *stream,
				    struct isp_buf_desc *buf); /* 12 */
	int (*hw_stream_crop)(struct chn_dev *stream); /* 13 */
	int (*hw_stream_on)(struct chn_dev *stream); /* 14 */
	int (*hw_stream_off)(struct chn_dev *stream); /* 15 */
	int (*hw_start)(struct isp_dev *ctx); /* 16 */
	int (*hw_stop)(struct isp_dev *ctx); /* 17 */
	int (*hw_mtn_start)(struct isp_dev *ctx); /* 18 */
	int (*hw_mtn_stop)(struct isp_dev *ctx); /* 19 */
	/* out may be NULL; the result then goes into the stream. */
	int (*hw_mtn_info)(struct chn_dev *stream,
			   struct isp_mtn_info *out); /* 20 */
	int (*hw_mtn_irq_enable)(struct isp_dev *ctx); /* 21 */
	int (*hw_enable_wrmifx3)(struct chn_dev *stream, u32 enable,
				 u32 direct); /* 22 */
	u32 (*hw_get_wrmifx3_stat)(struct chn_dev *stream); /* 23 */
	int (*hw_enable_rot)(struct chn_dev *stream, u32 enable); /* 24 */
	/* Keeps the operations after it at positions 26 to 35. It is NULL and must not be called. */
	void *rsv25; /* 25 */
	int (*hw_cfg_ptnr_mif_buf)(struct isp_dev *ctx,
				   const struct isp_buf_desc *buf); /* 26 */
	int (*hw_enable_ptnr_mif)(struct isp_dev *ctx, u32 enable); /* 27 */
	int (*hw_cfg_mcnr_mif_buf)(struct isp_dev *ctx,
				   const struct isp_fmt *fmt,
				   const struct isp_buf_desc *buf); /* 28 */
	int (*hw_enable_mcnr_mif)(struct isp_dev *ctx, u32 enable); /* 29 */
	int (*hw_init_apb_dma)(struct isp_dev *ctx); /* 30 */
	int (*hw_start_apb_dma)(struct isp_dev *ctx, u32 list); /* 31 */
	int (*hw_check_done_apb_dma)(struct isp_dev *ctx); /* 32 */
	int (*hw_manual_trigger_apb_dma)(struct isp_dev *ctx); /* 33 */
	int (*hw_fill_rreg_buff)(struct isp_dev *ctx); /* 34 */
	/* The array belongs to the driver and is reused by each call; callers must not free it. */
	u32 *(*hw_status)(struct isp_dev *ctx); /* 35 */
};

/* Catches an added or removed member, but not two that have changed places. */
KMX_STATIC_ASSERT(sizeof(struct isp_hw_ops) == 36 * sizeof(void *),
		  "36 hardware operations");

extern const struct isp_hw_ops isp_hw_ops;

/* The block passes, each in its fixed order of blocks. */
enum isp_pass {
	ISP_PASS_INIT = 0,
	ISP_PASS_FMT,
	ISP_PASS_SIZE,
	ISP_PASS_PARAM,
	ISP_PASS_STATS,
	ISP_PASS_INFO,
	ISP_PASS_SLICE,
	/* The number of passes, which sizes the pass table; keep it last. */
	ISP_PASS_NUM,
};

const struct isp_block *const *isp_hw_pass_blocks(enum isp_pass pass,
						  u32 *count);
int isp_hw_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param);
int isp_hw_req_stats(struct isp_dev *ctx, const struct isp_buf_desc *stat);

u32 isp_hw_float_convert(u32 v);
u32 isp_hw_convert_fmt(u32 code);
/* Does not set up the top block; callers do that first with isp_top_cfg_fmt. */
int isp_hw_set_fmt(struct isp_dev *ctx, struct isp_fmt *fmt);

#endif
