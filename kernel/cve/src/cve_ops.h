/*
 * Fill functions of every operator: each builds its command into a staging
 * slot and returns the line count through line_num; 0 or 0xA00D800F when
 * the planes do not fit the command's slots.
 */
#ifndef CVE_OPS_H
#define CVE_OPS_H

#include "cve_cmd.h"

/* filters, colour conversion and gradients */
int cve_fill_filter_task(void *arg, u8 *slot, u32 *line_num);
/* An extended semi-planar source type is rewritten in arg before any plane is checked, so the
   change remains even when the call fails. */
int cve_fill_csc_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_filter_and_csc_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_sobel_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_mag_and_ang_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_dilate_task(void *arg, u8 *slot, u32 *line_num);
/* Runs the same build as dilate and reads arg through the dilate argument type, so arg must have
   that layout. */
int cve_fill_erode_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_ord_stat_filter_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_canny_hys_edge_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_lbp_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_norm_grad_task(void *arg, u8 *slot, u32 *line_num);

/* pixel operations, statistics and tables */
int cve_fill_dma_task(void *arg, u8 *slot, u32 *line_num);
/* Builds the command of a single rectangle, so a caller needs one call and one slot per index. The
   index is not compared with the rectangle count here; the caller keeps it in range. */
int cve_fill_luma_stat_task(const CVE_LUMA_STAT_ARG_S *arg, u32 index, u8 *slot,
			    u32 *line_num);
int cve_fill_thresh_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_thresh_s16_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_thresh_u16_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_16bit_to_8bit_task(void *arg, u8 *slot, u32 *line_num);
/* And, or and xor read one argument type holding a control block for each of them, and take only
   the crop window from their own block. */
int cve_fill_and_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_or_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_xor_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_sub_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_add_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_integ_task(void *arg, u8 *slot, u32 *line_num);
/* Works from a source image alone and adds no destination plane to the command; ncc does the same. */
int cve_fill_hist_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_equalize_hist_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_map_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_ncc_task(void *arg, u8 *slot, u32 *line_num);
/* The destination image is also an input here, so it must hold valid labels for the engine to read
   on entry. */
int cve_fill_ccl_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_sad_task(void *arg, u8 *slot, u32 *line_num);

/* background models, motion and depth */
int cve_fill_match_bg_model_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_update_bg_model_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_gmm_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_build_lk_optical_flow_pyr_task(void *arg, u8 *slot, u32 *line_num);
/* Takes every pyramid level of both frames, whatever maximum level the control block asks for. */
int cve_fill_lk_optical_flow_pyr_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_st_candi_corner_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_grad_fg_task(void *arg, u8 *slot, u32 *line_num);
int cve_fill_tof_task(void *arg, u8 *slot, u32 *line_num);

#endif
