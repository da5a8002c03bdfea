/*
 * Parameter checks: one per operator, run on the caller's copy of the
 * payload before anything is built; 0 or 0xA00D8003. The helpers below are
 * the shared image, memory and field rules with their messages.
 */
#ifndef CVE_CHECK_H
#define CVE_CHECK_H

#include "cve_ioctl.h"
#include "cve_common.h"

/* Declares what an operator check is built from: the limits record, the row ids that select it,
   the shared rules and the entry points. An entry point takes an untyped pointer and reads it as
   its own argument struct, so the caller must pair the function with the matching payload. The
   cve_chk_ rules give 0 for a pass and nonzero for a failure, so checks chain them with || and
   stop at the first fault. */
struct cve_img_size {
	/* Lookup key for get_image_size; cve_chk_size does not read it. */
	u32 id;
	/* The four bounds are inclusive. They are unsigned, so a minimum of 0 switches the lower test
	   off. */
	u32 min_w;
	u32 min_h;
	u32 max_w;
	u32 max_h;
};

/* Values to be matched against the id field of the size table. A new operator needs an entry here,
   ahead of CVE_ROW_NUM, and a row in module_img_size; without the row its lookup gives NULL. */
enum cve_size_row {
	CVE_ROW_DMA,
	CVE_ROW_LUMA,
	CVE_ROW_FILTER,
	CVE_ROW_CSC,
	CVE_ROW_FILTER_CSC,
	CVE_ROW_SOBEL,
	CVE_ROW_MAG_ANG,
	CVE_ROW_MATCH_BG,
	CVE_ROW_DILATE,
	CVE_ROW_ERODE,
	CVE_ROW_THRESH,
	CVE_ROW_SUB,
	CVE_ROW_OR,
	CVE_ROW_AND,
	CVE_ROW_XOR,
	CVE_ROW_ADD,
	CVE_ROW_INTEG,
	CVE_ROW_HIST,
	CVE_ROW_THRESH_S16,
	CVE_ROW_THRESH_U16,
	CVE_ROW_16TO8,
	CVE_ROW_ORD_STAT,
	CVE_ROW_MAP,
	CVE_ROW_EQUALIZE,
	CVE_ROW_NCC,
	CVE_ROW_CCL,
	CVE_ROW_GMM,
	CVE_ROW_CANNY,
	CVE_ROW_LBP,
	CVE_ROW_NORM_GRAD,
	CVE_ROW_BUILD_LK,
	CVE_ROW_LK,
	CVE_ROW_CORNER,
	CVE_ROW_SAD,
	CVE_ROW_GRAD_FG,
	CVE_ROW_UPDATE_BG,
	CVE_ROW_TOF,
	/* Number of ids above, which also sizes the table, so it must stay last. */
	CVE_ROW_NUM
};

/* The ## drops the preceding comma when no arguments follow, so a bare format string works too. */
#define cve_chk_err(fmt, ...) cve_err(fmt, ##__VA_ARGS__)

/* Shared helpers (cve_check.c). */
const struct cve_img_size *get_image_size(u32 id);
/* align must be a power of two; 1 means that no alignment is required. */
int cve_check_mem(u64 phys, u32 size, u32 align);
int cve_check_image_stride(const CVE_IMAGE_S *img);
int cve_check_image_mem(const CVE_IMAGE_S *img);
/* A predicate, unlike the checks around it: nonzero means the window is on, not that something
   failed. */
int cve_crop_on(const CVE_CROP_INFO_S *crop);
int cve_chk_size(const char *tag, const char *name, u32 w, u32 h,
		 const struct cve_img_size *row);
/* Size, stride and memory of one image. */
int cve_chk_img(const char *tag, const char *name, const CVE_IMAGE_S *img,
		const struct cve_img_size *row);
/* Stride and memory only. */
int cve_chk_img_mem(const char *tag, const CVE_IMAGE_S *img);
int cve_chk_type(const char *tag, const char *name, const CVE_IMAGE_S *img,
		 u32 type);
int cve_chk_type_eq(const char *tag, const char *n1, const CVE_IMAGE_S *a,
		    const char *n2, const CVE_IMAGE_S *b);
int cve_chk_same_size(const char *tag, const char *n1, u32 w1, u32 h1,
		      const char *n2, u32 w2, u32 h2);
int cve_chk_img_same(const char *tag, const char *n1, const CVE_IMAGE_S *a,
		     const char *n2, const CVE_IMAGE_S *b);
/* This and the next three crop rules do not look at bEnable, so a caller asks cve_crop_on first. */
int cve_chk_crop_row(const char *tag, const char *cname,
		     const CVE_CROP_INFO_S *crop, u32 max_w, u32 max_h);
int cve_chk_crop_inside(const char *tag, const char *cname,
			const CVE_CROP_INFO_S *crop, const char *name, u32 w,
			u32 h);
int cve_chk_crop_even(const char *tag, const char *cname,
		      const CVE_CROP_INFO_S *crop, int height_too);
int cve_chk_crop_fits(const char *tag, const char *cname,
		      const CVE_CROP_INFO_S *crop, const char *name,
		      const CVE_IMAGE_S *img);
/* max is the last valid mode, not the number of modes. */
int cve_chk_mode(const char *tag, const char *field, u32 value, u32 max);
int cve_chk_value(const char *tag, const char *field, s32 value, s32 lo,
		  s32 hi);
int cve_chk_bool(const char *tag, const char *field, u32 value);
int cve_chk_mem_info(const char *tag, const char *name,
		     const CVE_MEM_INFO_S *mem);
int cve_chk_data(const char *tag, const char *name, const CVE_DATA_S *data,
		 const struct cve_img_size *row);
int cve_chk_raw(const char *tag, const char *name, const CVE_RAW_S *raw,
		const struct cve_img_size *row);

/* image to image operators (cve_check_image.c) */
int cve_check_filter_param(const void *arg);
int cve_check_csc_param(const void *arg);
int cve_check_filter_csc_param(const void *arg);
int cve_check_dilate_param(const void *arg);
int cve_check_erode_param(const void *arg);
int cve_check_thresh(const void *arg);
int cve_check_sobel_param(const void *arg);
int cve_check_integ_param(const void *arg);
int cve_check_hist_param(const void *arg);
int cve_check_ncc_param(const void *arg);
int cve_check_thresh_s16_param(const void *arg);
int cve_check_thresh_u16_param(const void *arg);
int cve_check_ord_stat_filter_param(const void *arg);
int cve_check_16bit_to_8bit_param(const void *arg);
int cve_check_lbp_param(const void *arg);
int cve_check_equalize_hist_param(const void *arg);
int cve_check_ccl_param(const void *arg);
int cve_check_map_param(const void *arg);
int cve_check_norm_grad_param(const void *arg);
int cve_check_and_param(const void *arg);
int cve_check_or_param(const void *arg);
int cve_check_xor_param(const void *arg);
int cve_check_sub_param(const void *arg);
int cve_check_add_param(const void *arg);
int cve_check_mag_and_ang_param(const void *arg);

/* DMA, statistics, background, motion, feature and ToF (cve_check_ops.c) */
int cve_check_dma_param(const void *arg);
int cve_check_luamStat_param(const void *arg);
int cve_check_match_bg_model_param(const void *arg);
int cve_check_update_bg_model_param(const void *arg);
int cve_check_grad_fg_param(const void *arg);
int cve_check_gmm_param(const void *arg);
int cve_check_canny_hys_edge_param(const void *arg);
int cve_check_st_candi_corner_param(const void *arg);
int cve_check_sad_param(const void *arg);
int cve_check_build_lk_optical_flow_pyr_param(const void *arg);
int cve_check_lk_optical_flow_pyr_param(const void *arg);
int cve_check_tof_param(const void *arg);

#endif
