// SPDX-License-Identifier: GPL-2.0
/*
 * Checks of the operators whose payloads go beyond one source and one
 * destination image: DMA, luma statistics, background models, grad-fg, GMM,
 * canny, corners, SAD, the LK pyramid and flow, and time of flight.
 */
#include "cve_check.h"

// Failure code for the checks below. A chain of tests joined by || stops at the first nonzero
// helper result and turns it into this code, while a check ending in a single helper call passes
// that helper's own result up. Each public check casts p to its operator's argument struct without
// testing it for null, then fetches its size row and tests that pointer before any helper receives
// it.
#define BAD CVE_ERR_INVALID

/* Crop window on: within the row, inside the image, even width. */
static int chk_crop_src(const char *tag, const char *cname,
			const CVE_CROP_INFO_S *crop,
			const struct cve_img_size *row, const char *name, u32 w,
			u32 h)
{
	// A disabled crop is success, not an error, so callers can call this unconditionally. They
	// still need their own cve_crop_on() test around direct calls to cve_chk_crop_inside(), which
	// has no such shortcut at its call sites here.
	if (!cve_crop_on(crop))
		return 0;
	// The window is tested first against the operator's row limits, then against the real image
	// size w by h, and last for evenness. The order decides which problem is reported when several
	// apply.
	if (cve_chk_crop_row(tag, cname, crop, row->max_w, row->max_h) ||
	    cve_chk_crop_inside(tag, cname, crop, name, w, h) ||
	    cve_chk_crop_even(tag, cname, crop, 0))
		return BAD;
	return 0;
}

// Destination side of the crop test. It takes the image itself instead of a width and height, and
// like chk_crop_src() it accepts anything when the crop is off.
static int chk_crop_dst(const char *tag, const char *cname,
			const CVE_CROP_INFO_S *crop, const char *name,
			const CVE_IMAGE_S *img)
{
	return cve_crop_on(crop)
		       ? cve_chk_crop_fits(tag, cname, crop, name, img)
		       : 0;
}

// Runs the image check before the type check, so a bad image is reported ahead of a wrong type.
// Some callers below use the two helpers directly in the opposite order, which changes only which
// failure comes first.
static int chk_img_type(const char *tag, const char *name,
			const CVE_IMAGE_S *img, const struct cve_img_size *row,
			u32 type)
{
	return cve_chk_img(tag, name, img, row) ||
			       cve_chk_type(tag, name, img, type)
		       ? BAD
		       : 0;
}

// The destination is checked before the mode is known, because it is needed in all modes. The
// source and segment fields are checked later, and only for the modes that use them.
int cve_check_dma_param(const void *p)
{
	const CVE_DMA_ARG_S *arg = p;
	const CVE_DMA_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_DMA", *cname = "pstDmaCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_DMA);
	const CVE_DATA_S *src = &arg->stSrcDATA, *dst = &arg->stDstDATA;
	u32 limit;

	if (!row || cve_chk_data(tag, "pstDstDATA", dst, row))
		return BAD;
	// This runs ahead of the early return for modes 2 and up, so with crop on, the source width
	// and height must still describe an image that contains the window, even for a mode that reads
	// no source.
	if (chk_crop_src(tag, cname, &c->stCrop, row, "pstSrcDATA",
			 src->u32Width, src->u32Height))
		return BAD;
	// The copied window must fit the destination in both directions. A 64x32 window is accepted by
	// a 64x32 destination and refused by a 64x31 one.
	if (cve_crop_on(&c->stCrop) && (c->stCrop.u16Width > dst->u32Width ||
					c->stCrop.u16Height > dst->u32Height)) {
		cve_err("[%s] %s->u16Width=%d != %s->u32Width=%d error\n", tag,
			cname, c->stCrop.u16Width, "pstDstDATA", dst->u32Width);
		return BAD;
	}
	if (cve_chk_mode(tag, "pstDmaCtrl->enMode", c->enMode, 4))
		return BAD;
	if (c->enMode >= 2)
		return 0; /* these modes read no source */
	if (cve_chk_data(tag, "pstSrcDATA", src, row))
		return BAD;
	// The source may be larger than the destination but not smaller in either direction, with or
	// without a crop.
	if (src->u32Width < dst->u32Width || src->u32Height < dst->u32Height) {
		// The failure is already decided, so this result is dropped. At least one source dimension
		// is below the destination's here, so the pair passed can never be equal: a 64x32 source
		// against a 64x48 destination is compared as 64x32 with 65x49.
		cve_chk_same_size(tag, "pstSrcDATA", src->u32Width,
				  src->u32Height, "pstDstDATA",
				  dst->u32Width + 1, dst->u32Height + 1);
		return BAD;
	}
	// The segment fields below matter only to mode 1. Mode 0 is done at this point, whatever those
	// fields hold.
	if (c->enMode != 1)
		return 0;
	switch (c->u8HorSegSize) {
	case 2:
	case 3:
	case 4:
	case 8:
	case 16:
		break;
	default:
		cve_err("[CVE_DMA] pstDmaCtrl->u8HorSegSize(%d) set value error, value must in {2, 3, 4, 8, 16}\n",
			c->u8HorSegSize);
		return BAD;
	}
	// Keeps rows times source stride within 65535, and rows within the destination height. With a
	// stride of 1024 the quotient is 63, and a destination 40 rows high lowers the limit to 40. A
	// stride above 65535 gives a limit of 0, which refuses every row count. The division needs a
	// nonzero stride, so it has to stay behind the source check.
	limit = 65535 / src->u32Stride;
	if (dst->u32Height < limit)
		limit = dst->u32Height;
	if (c->u8VerSegRows < 1 || c->u8VerSegRows > limit) {
		cve_err("[CVE_DMA] pstDmaCtrl->u8VerSegRows(%d), value must in [1, min(ysize, 255, 65535/srcStride)]\n",
			c->u8VerSegRows);
		return BAD;
	}
	// The upper bound is the segment width, so this must follow the switch that limits that width
	// to its five values.
	return cve_chk_value(tag, "pstDmaCtrl->u8ElemSize", c->u8ElemSize, 0,
			     c->u8HorSegSize);
}

// Checks the source and result buffer, then walks the rectangle list. One bad rectangle fails the
// whole request.
int cve_check_luamStat_param(const void *p)
{
	const CVE_LUMA_STAT_ARG_S *arg = p;
	const char *tag = "CVE_LUMA";
	const struct cve_img_size *row = get_image_size(CVE_ROW_LUMA);
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	u32 n = arg->stCtrl.u8MaxLumaRect, i;

	if (!row || chk_crop_src(tag, "pstLumaStatArrayCtrl->stCrop",
				 &arg->stCtrl.stCrop, row, "pstSrcImage",
				 src->u32Width, src->u32Height))
		return BAD;
	if (chk_img_type(tag, "pstSrcImage", src, row, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_mem_info(tag, "pstDstMem", &arg->stDstMem))
		return BAD;
	// The count controls the loop that indexes astCveLumaRect, so it has to be bounded first. Zero
	// rectangles is refused as well.
	if (n < 1 || n > CVE_LUMA_RECT_MAX) {
		cve_err("[CVE_LUMA] pstLumaStatArrayCtrl->u8MaxLumaRect(%d) set value error, value must in[1, %d]\n",
			n, CVE_LUMA_RECT_MAX);
		return BAD;
	}
	for (i = 0; i < n; i++) {
		const CVE_LUMA_RECT_S *r = &arg->astCveLumaRect[i];

		// Both sides need at least 8 pixels; exactly 8 passes.
		if (r->u16Width < 8 || r->u16Height < 8) {
			cve_err("[CVE_LUMA] astCveLumaRect[%d].u16Width(%d), astCveLumaRect[%d].u16Height(%d) value must "
				">8\n",
				i, r->u16Width, i, r->u16Height);
			return BAD;
		}
		// The sums are formed in 32 bits, so two 16-bit values cannot wrap. In a 1920-wide image a
		// rectangle 20 wide may start at 1900 but not at 1901. The bound is the full source image,
		// not the crop window.
		if ((u32)r->u16X + r->u16Width > src->u32Width ||
		    (u32)r->u16Y + r->u16Height > src->u32Height) {
			cve_err("[CVE_LUMA] "
				"xstart+xsize<=src_width,ystart+ysize<=src_height,xsize=dst_width,ysize=dst_height.\n");
			cve_err("[CVE_LUMA] astCveLumaRect[%d].u16X(%d),astCveLumaRect[%d].u16Width(%d), srcWidth(%d)\n",
				i, r->u16X, i, r->u16Width, src->u32Width);
			cve_err("[CVE_LUMA] astCveLumaRect[%d].u16Y(%d),astCveLumaRect[%d].u16Height(%d), srcHeight(%d)\n",
				i, r->u16Y, i, r->u16Height, src->u32Height);
			return BAD;
		}
	}
	return 0;
}

// The output mode is cumulative: 0 produces pstFg alone, 1 adds pstBg, 2 adds pstCurDiffBg and 3
// adds pstFrmDiff. The mode tests below therefore skip images that the chosen mode does not use,
// and callers may leave those unset.
int cve_check_match_bg_model_param(const void *p)
{
	const CVE_MATCH_BG_MODEL_ARG_S *arg = p;
	const CVE_MATCH_BG_MODEL_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_MATCH_BG_MODEL",
		   *cname = "pstMatchBgModelCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_MATCH_BG);
	const CVE_IMAGE_S *cur = &arg->stCurImg, *pre = &arg->stPreImg,
			  *fg = &arg->stFg;
	// Both enums are used here before their range checks, which come at the end. The scale mode
	// serves as a shift count, and shifting a 32-bit value by 32 or more is undefined in C, so
	// such values become 0 for now and are refused later by cve_chk_mode().
	const CVE_CROP_INFO_S *crop = &c->stCrop;
	u32 mode = c->enOutputMode,
	    d = c->enDownScaleMode >= 32 ? 0 : c->enDownScaleMode;

	if (!row ||
	    chk_crop_src(tag, cname, crop, row, "pstCurImg", cur->u32Width,
			 cur->u32Height) ||
	    chk_crop_dst(tag, cname, crop, "pstFg", fg))
		return BAD;
	// The window must also lie inside the previous frame and fit each extra output selected by the
	// mode. An out-of-range mode counts as above 2, so all outputs are tested before the mode
	// itself is refused.
	if (cve_crop_on(crop) &&
	    (cve_chk_crop_inside(tag, cname, crop, "pstPreImg", pre->u32Width,
				 pre->u32Height) ||
	     (mode != 0 &&
	      chk_crop_dst(tag, cname, crop, "pstBg", &arg->stBg)) ||
	     (mode > 1 && chk_crop_dst(tag, cname, crop, "pstCurDiffBg",
				       &arg->stCurDiffBg)) ||
	     (mode > 2 &&
	      chk_crop_dst(tag, cname, crop, "pstFrmDiff", &arg->stFrmDiff))))
		return BAD;
	// pstPreImg gets no fixed type here. It is compared with pstCurImg further down, which has
	// been confirmed as U8C1, so both end up the same.
	if (chk_img_type(tag, "pstCurImg", cur, row, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstPreImg", pre, row) ||
	    cve_chk_mem_info(tag, "pstBgModel", &arg->stBgModel) ||
	    cve_chk_mem_info(tag, "pstStatData", &arg->stStatData))
		return BAD;
	// The foreground is sized from the current frame shifted right by the scale mode. For a
	// 1920x1080 frame, mode 0 expects 1920x1080, mode 1 expects 960x540 and mode 2 expects
	// 480x270. The shift drops any remainder.
	if (cve_chk_img_same(tag, "pstCurImg", cur, "pstPreImg", pre) ||
	    cve_chk_same_size(tag, "pstCurImg", cur->u32Width >> d,
			      cur->u32Height >> d, "pstFg", fg->u32Width,
			      fg->u32Height) ||
	    cve_chk_type_eq(tag, "pstCurImg", cur, "pstPreImg", pre) ||
	    cve_chk_type_eq(tag, "pstCurImg", cur, "pstFg", fg) ||
	    cve_chk_img_mem(tag, fg))
		return BAD;
	// Extra outputs are compared with pstFg rather than pstCurImg, so they inherit the downscaled
	// size without repeating the shift.
	if (mode != 0 &&
	    (cve_chk_img_same(tag, "pstFg", fg, "pstBg", &arg->stBg) ||
	     cve_chk_type_eq(tag, "pstCurImg", cur, "pstBg", &arg->stBg) ||
	     cve_chk_img_mem(tag, &arg->stBg)))
		return BAD;
	if (mode > 1 && (cve_chk_img_same(tag, "pstFg", fg, "pstCurDiffBg",
					  &arg->stCurDiffBg) ||
			 cve_chk_type_eq(tag, "pstCurImg", cur, "pstCurDiffBg",
					 &arg->stCurDiffBg) ||
			 cve_chk_img_mem(tag, &arg->stCurDiffBg)))
		return BAD;
	if (mode > 2 && (cve_chk_img_same(tag, "pstFg", fg, "pstFrmDiff",
					  &arg->stFrmDiff) ||
			 cve_chk_img_mem(tag, &arg->stFrmDiff)))
		return BAD;
	// These come last, so a bad enum combined with a size mismatch is reported as the size
	// mismatch.
	if (cve_chk_value(tag, "pstMatchBgModelCtrl->u8q4DistThr",
			  c->u8q4DistThr, 0, 4095) ||
	    cve_chk_mode(tag, "pstMatchBgModelCtrl->enOutputMode", mode, 3) ||
	    cve_chk_mode(tag, "pstMatchBgModelCtrl->enDownScaleMode",
			 c->enDownScaleMode, 2))
		return BAD;
	return 0;
}

// Takes two model buffers and the statistics buffer as plain memory, so the current frame is the
// only image whose size and type are tested.
int cve_check_update_bg_model_param(const void *p)
{
	const CVE_UPDATE_BG_MODEL_ARG_S *arg = p;
	const char *tag = "CVE_UPDATE_BG_MODEL";
	const struct cve_img_size *row = get_image_size(CVE_ROW_UPDATE_BG);
	const CVE_IMAGE_S *cur = &arg->stCurImg;

	if (!row || chk_crop_src(tag, "pstUpdateBgModelCtrl->stCrop",
				 &arg->stCtrl.stCrop, row, "pstCurImg",
				 cur->u32Width, cur->u32Height))
		return BAD;
	if (chk_img_type(tag, "pstCurImg", cur, row, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_mem_info(tag, "pstBgModel1", &arg->stBgModel1) ||
	    cve_chk_mem_info(tag, "pstBgModel2", &arg->stBgModel2) ||
	    cve_chk_mem_info(tag, "pstStatData", &arg->stStatData))
		return BAD;
	return cve_chk_mode(tag, "pstUpdateBgModelCtrl->enDownScaleMode",
			    arg->stCtrl.enDownScaleMode, 2);
}

int cve_check_grad_fg_param(const void *p)
{
	const CVE_GRAD_FG_ARG_S *arg = p;
	const char *tag = "CVE_GRAD_FG", *cname = "pstGradFgCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_GRAD_FG);
	const CVE_IMAGE_S *fg = &arg->stBgDiffFg;
	// Parallel to names[] below: the same index picks an image and the name used in its messages.
	// A change to one array has to be made in the other, and in both loop bounds.
	const CVE_IMAGE_S *grads[3] = { &arg->stCurGrad, &arg->stBgGrad,
					&arg->stGradFg };
	static const char *const names[3] = { "pstCurGrad", "pstBgGrad",
					      "pstGradFg" };
	const CVE_CROP_INFO_S *crop = &arg->stCtrl.stCrop;
	u32 i;

	if (!row ||
	    chk_crop_src(tag, cname, crop, row, "pstBgDiffFg", fg->u32Width,
			 fg->u32Height) ||
	    chk_crop_dst(tag, cname, crop, "pstGradFg", &arg->stGradFg))
		return BAD;
	// The destination was handled above; this covers the two gradient inputs, since the window is
	// read from them as well as from pstBgDiffFg.
	if (cve_crop_on(crop) &&
	    (cve_chk_crop_inside(tag, cname, crop, "pstCurGrad",
				 arg->stCurGrad.u32Width,
				 arg->stCurGrad.u32Height) ||
	     cve_chk_crop_inside(tag, cname, crop, "pstBgGrad",
				 arg->stBgGrad.u32Width,
				 arg->stBgGrad.u32Height)))
		return BAD;
	if (cve_chk_type(tag, "pstBgDiffFg", fg, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstBgDiffFg", fg, row))
		return BAD;
	for (i = 0; i < 3; i++)
		if (cve_chk_type(tag, names[i], grads[i],
				 CVE_IMAGE_TYPE_S8C2_PACKAGE) ||
		    cve_chk_img(tag, names[i], grads[i], row))
			return BAD;
	// A separate pass, so the type and limits of all three gradient images are settled before any
	// is compared in size with pstBgDiffFg.
	for (i = 0; i < 3; i++)
		if (cve_chk_img_same(tag, "pstBgDiffFg", fg, names[i],
				     grads[i]))
			return BAD;
	return cve_chk_mode(tag, "pstGradFgCtrl->enMode", arg->stCtrl.enMode,
			    3);
}

int cve_check_gmm_param(const void *p)
{
	const CVE_GMM_ARG_S *arg = p;
	const CVE_GMM_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_GMM", *cname = "pstGmmCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_GMM);
	const CVE_IMAGE_S *src = &arg->stSrcImage;

	if (!row || cve_chk_img(tag, "pstSrcImage", src, row))
		return BAD;
	// Two source types are allowed, so chk_img_type() with its single expected type cannot be
	// used. The background must later match whichever type the source has.
	if (src->enType != CVE_IMAGE_TYPE_U8C1 &&
	    src->enType != CVE_IMAGE_TYPE_U8C3_PACKAGE) {
		cve_err("[CVE_GMM] pstSrcImage->enType(%d) set error.\n",
			src->enType);
		return BAD;
	}
	if (chk_crop_src(tag, cname, &c->stCrop, row, "pstSrcImage",
			 src->u32Width, src->u32Height) ||
	    chk_crop_dst(tag, cname, &c->stCrop, "pstFg", &arg->stFg) ||
	    chk_crop_dst(tag, cname, &c->stCrop, "pstBg", &arg->stBg) ||
	    (cve_crop_on(&c->stCrop) &&
	     cve_chk_crop_inside(tag, cname, &c->stCrop, "pstFactor",
				 arg->stFactor.u32Width,
				 arg->stFactor.u32Height)))
		return BAD;
	// pstFactor and pstFg have fixed types of their own, while pstBg follows the source: a
	// U8C3_PACKAGE source needs a U8C3_PACKAGE background.
	if (chk_img_type(tag, "pstFactor", &arg->stFactor, row,
			 CVE_IMAGE_TYPE_U16C1) ||
	    chk_img_type(tag, "pstFg", &arg->stFg, row, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstBg", &arg->stBg, row) ||
	    cve_chk_type_eq(tag, "pstSrcImage", src, "pstBg", &arg->stBg) ||
	    cve_chk_mem_info(tag, "pstModel", &arg->stModel))
		return BAD;
	if (cve_chk_mode(tag, "pstGmmCtrl->enOutputMode", c->enOutputMode, 1) ||
	    cve_chk_mode(tag, "pstGmmCtrl->enSnsFactorMode", c->enSnsFactorMode,
			 1) ||
	    cve_chk_mode(tag, "pstGmmCtrl->enDurationUpdateFactorMode",
			 c->enDurationUpdateFactorMode, 1) ||
	    cve_chk_mode(tag, "pstGmmCtrl->enDownScaleMode", c->enDownScaleMode,
			 2))
		return BAD;
	// Without downscaling the source may be at most 1024 wide. A 1920-wide source passes only with
	// scale mode 1 or 2; the range check just above has already ruled out other values.
	if (c->enDownScaleMode == 0 && src->u32Width > 1024) {
		cve_err("[CVE_GMM] if pstSrcImage->u32Width > 1024, enDownScaleMode only support 2x2 or 4x4.\n");
		return BAD;
	}
	// The low four bits must be clear, which makes the width a multiple of 16. 1024 passes, while
	// 1016 leaves 8 and is refused. This holds in every downscale mode.
	if (src->u32Width & 15) {
		cve_err("[CVE_GMM] pstSrcImage->u32Width need align 16.\n");
		return BAD;
	}
	if (cve_chk_mode(tag, "pstGmmCtrl->enOutputDataMode",
			 c->enOutputDataMode, 1) ||
	    cve_chk_value(tag, "pstGmmCtrl->u8ModelNum", c->u8ModelNum, 1, 5) ||
	    cve_chk_value(tag, "pstGmmCtrl->u3q7SigmaScale", c->u3q7SigmaScale,
			  0, 1023) ||
	    cve_chk_bool(tag, "pstGmmCtrl->enFastLearn", c->enFastLearn))
		return BAD;
	return 0;
}

// Besides the two equally sized U8C1 images, this needs two memory blocks: the stack and the work
// memory held in the control struct. The stack has a minimum size of its own on top of the general
// memory check.
int cve_check_canny_hys_edge_param(const void *p)
{
	const CVE_CANNY_HYS_EDGE_ARG_S *arg = p;
	const CVE_CANNY_HYS_EDGE_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_CANNY_EDGE",
		   *cname = "pstCannyHysEdgeCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_CANNY);
	const CVE_IMAGE_S *src = &arg->stSrcImage, *edge = &arg->stEdge;

	if (!row ||
	    chk_crop_src(tag, cname, &c->stCrop, row, "pstSrcImage",
			 src->u32Width, src->u32Height) ||
	    chk_crop_dst(tag, cname, &c->stCrop, "pstEdge", edge))
		return BAD;
	if (cve_chk_type(tag, "pstSrcImage", src, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstSrcImage", src, row) ||
	    chk_img_type(tag, "pstEdge", edge, row, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_mem_info(tag, "pstStack", &arg->stStack) ||
	    cve_chk_mem_info(tag, "(&pstCannyHysEdgeCtrl->stMem)", &c->stMem) ||
	    cve_chk_img_same(tag, "pstSrcImage", src, "pstEdge", edge))
		return BAD;
	/* The result word goes into the stack's last 4 bytes. */
	if (arg->stStack.u32Size < 4)
		return cve_chk_value(tag, "pstStack->u32Size",
				     (s32)arg->stStack.u32Size, 4, 0x7FFFFFFF);
	return cve_chk_bool(tag, "pstCannyHysEdgeCtrl->bGauss", c->bGauss);
}

// Source and label are U8C1 while the candidate image is U16C1. How their sizes must relate
// depends on whether a crop is set.
int cve_check_st_candi_corner_param(const void *p)
{
	const CVE_ST_CANDI_CORNER_ARG_S *arg = p;
	const CVE_ST_CANDI_CORNER_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_ST_CANDI_CORNER",
		   *cname = "pstStCandiCornerCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_CORNER);
	const CVE_IMAGE_S *src = &arg->stSrc, *label = &arg->stLabel,
			  *corner = &arg->stCandiCorner;

	if (!row || cve_chk_type(tag, "pstSrc", src, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstSrc", src, row) ||
	    chk_img_type(tag, "pstLabel", label, row, CVE_IMAGE_TYPE_U8C1) ||
	    chk_img_type(tag, "pstCandiCorner", corner, row,
			 CVE_IMAGE_TYPE_U16C1))
		return BAD;
	if (cve_chk_mem_info(tag, "pstCandiCornerPoint",
			     &arg->stCandiCornerPoint) ||
	    cve_chk_mem_info(tag, "(&pstStCandiCornerCtrl->stMem)", &c->stMem))
		return BAD;
	// Sizes 0 to 3 are refused. They are handed to cve_chk_value() with a lower bound of 4, so the
	// helper supplies the result. Nothing larger than 3 gets here, so the signed cast cannot
	// change the value.
	if (arg->stCandiCornerPoint.u32Size < 4)
		return cve_chk_value(tag, "pstCandiCornerPoint->u32Size",
				     (s32)arg->stCandiCornerPoint.u32Size, 4,
				     0x7FFFFFFF);
	// With a crop, the outputs need only hold the window and may differ in size from the source.
	// Without one, both must match the source exactly.
	if (cve_crop_on(&c->stCrop)) {
		if (chk_crop_src(tag, cname, &c->stCrop, row, "pstSrc",
				 src->u32Width, src->u32Height) ||
		    chk_crop_dst(tag, cname, &c->stCrop, "pstLabel", label) ||
		    chk_crop_dst(tag, cname, &c->stCrop, "pstCandiCorner",
				 corner))
			return BAD;
	} else if (cve_chk_img_same(tag, "pstSrc", src, "pstLabel", label) ||
		   cve_chk_img_same(tag, "pstSrc", src, "pstCandiCorner",
				    corner)) {
		return BAD;
	}
	return cve_chk_mode(tag, "pstStCandiCornerCtrl->enOutputDataMode",
			    c->enOutputDataMode, 1);
}

int cve_check_sad_param(const void *p)
{
	const CVE_SAD_ARG_S *arg = p;
	const char *tag = "CVE_SAD", *cname = "pstSadCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_SAD);
	const CVE_IMAGE_S *a = &arg->stSrcImage1, *b = &arg->stSrcImage2;
	u32 mode = arg->stCtrl.enMode, shift;

	if (!row ||
	    chk_img_type(tag, "pstSrcImage1", a, row, CVE_IMAGE_TYPE_U8C1) ||
	    chk_img_type(tag, "pstSrcImage2", b, row, CVE_IMAGE_TYPE_U8C1))
		return BAD;
	// Only type and memory are tested for these two outputs here. Their size depends on the mode,
	// which has not been validated yet.
	if (cve_chk_type(tag, "pstSad", &arg->stSad, CVE_IMAGE_TYPE_U16C1) ||
	    cve_chk_type(tag, "pstThr", &arg->stThr, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img_mem(tag, &arg->stSad) ||
	    cve_chk_img_mem(tag, &arg->stThr))
		return BAD;
	if (chk_crop_src(tag, cname, &arg->stCtrl.stCrop, row, "pstSrcImage1",
			 a->u32Width, a->u32Height) ||
	    (cve_crop_on(&arg->stCtrl.stCrop) &&
	     cve_chk_crop_inside(tag, cname, &arg->stCtrl.stCrop,
				 "pstSrcImage2", b->u32Width, b->u32Height)))
		return BAD;
	if (cve_chk_img_same(tag, "pstSrcImage1", a, "pstSrcImage2", b) ||
	    cve_chk_mode(tag, "pstSadCtrl->enMode", mode, 2))
		return BAD;
	// The mode range check must come first, since an unchecked mode could push the shift count
	// past 31. Modes 0, 1 and 2 give shifts of 2, 3 and 4, so a 640x480 source needs outputs of
	// 160x120, 80x60 or 40x30. Remainders are dropped: a width of 642 also gives 160.
	shift = mode + 2;
	if (cve_chk_same_size(tag, "pstSrcImage1", a->u32Width >> shift,
			      a->u32Height >> shift, "pstSad",
			      arg->stSad.u32Width, arg->stSad.u32Height) ||
	    cve_chk_same_size(tag, "pstSrcImage1", a->u32Width >> shift,
			      a->u32Height >> shift, "pstThr",
			      arg->stThr.u32Width, arg->stThr.u32Height))
		return BAD;
	return 0;
}

// Validates the source once, then each destination level up to and including u8MaxLevel. Levels
// above that are not looked at.
int cve_check_build_lk_optical_flow_pyr_param(const void *p)
{
	const CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S *arg = p;
	const char *tag = "CVE_BUILD_LK_OPTICAL_FLOW_PYR",
		   *cname = "pstBuildLkOptiFlowPyrCtrl->stCrop";
	static const char *const names[CVE_PYR_LEVELS] = { "(&astDstPyr[0])",
							   "(&astDstPyr[1])",
							   "(&astDstPyr[2])",
							   "(&astDstPyr[3])" };
	const struct cve_img_size *row = get_image_size(CVE_ROW_BUILD_LK);
	const CVE_IMAGE_S *src = &arg->stSrcPyr;
	u32 max = arg->stCtrl.u8MaxLevel, i;

	if (!row || cve_chk_type(tag, "pstSrcPyr", src, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstSrcPyr", src, row) ||
	    cve_chk_value(tag, "pstBuildLkOptiFlowPyrCtrl->u8MaxLevel",
			  (s32)max, 0, 3))
		return BAD;
	// The bound is inclusive, so a maximum of 3 visits four levels, the full length of names[].
	// That is why u8MaxLevel is range-checked before the loop.
	for (i = 0; i <= max; i++) {
		const CVE_IMAGE_S *lvl = &arg->astDstPyr[i];

		// Level i must be the source shifted right by i: 1280x720, 640x360, 320x180 and 160x90 for
		// a 1280x720 source. The crop window is not scaled along with it, so the same window is
		// tested against each level, down to the smallest.
		if (chk_crop_src(tag, cname, &arg->stCtrl.stCrop, row,
				 "pstSrcPyr", src->u32Width, src->u32Height) ||
		    chk_crop_dst(tag, cname, &arg->stCtrl.stCrop, names[i],
				 lvl) ||
		    cve_chk_type(tag, names[i], lvl, CVE_IMAGE_TYPE_U8C1) ||
		    cve_chk_same_size(tag, "pstSrcPyr", src->u32Width >> i,
				      src->u32Height >> i, names[i],
				      lvl->u32Width, lvl->u32Height) ||
		    cve_chk_img_mem(tag, lvl))
			return BAD;
	}
	return 0;
}

// Level 0 of the previous pyramid is the reference. It alone is tested against the row limits, and
// the other levels of both pyramids are derived from its size.
int cve_check_lk_optical_flow_pyr_param(const void *p)
{
	static const char *const prev_names[CVE_PYR_LEVELS] = {
		"(&astSrcPrevPyr[0])", "(&astSrcPrevPyr[1])",
		"(&astSrcPrevPyr[2])", "(&astSrcPrevPyr[3])"
	};
	static const char *const next_names[CVE_PYR_LEVELS] = {
		"(&astSrcNextPyr[0])", "(&astSrcNextPyr[1])",
		"(&astSrcNextPyr[2])", "(&astSrcNextPyr[3])"
	};
	const CVE_LK_OPTICAL_FLOW_PYR_ARG_S *arg = p;
	const CVE_LK_OPTICAL_FLOW_PYR_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_LK_OPTICAL_FLOW_PYR",
		   *cname = "pstLkOptiFlowPyrCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_LK);
	const CVE_IMAGE_S *lvl0 = &arg->astSrcPrevPyr[0];
	u32 i;

	if (!row ||
	    cve_chk_value(tag, "pstLkOptiFlowPyrCtrl->u8MaxLevel",
			  c->u8MaxLevel, 0, 3) ||
	    cve_chk_size(tag, prev_names[0], lvl0->u32Width, lvl0->u32Height,
			 row))
		return BAD;
	// Inclusive bound again, relying on the level check above to keep i within both image arrays
	// and both name arrays.
	for (i = 0; i <= c->u8MaxLevel; i++) {
		const CVE_IMAGE_S *prev = &arg->astSrcPrevPyr[i],
				  *next = &arg->astSrcNextPyr[i];

		// The window is used unscaled at each level and must lie inside both frames' images there,
		// so the smallest level limits how large it can be.
		if (cve_crop_on(&c->stCrop) &&
		    (chk_crop_src(tag, cname, &c->stCrop, row, prev_names[i],
				  prev->u32Width, prev->u32Height) ||
		     cve_chk_crop_inside(tag, cname, &c->stCrop, next_names[i],
					 next->u32Width, next->u32Height)))
			return BAD;
		// Both frames are compared with the shifted level 0. At i = 0 the shift is zero, which
		// makes the next frame's base image match the previous frame's.
		if (cve_chk_type(tag, prev_names[i], prev,
				 CVE_IMAGE_TYPE_U8C1) ||
		    cve_chk_type(tag, next_names[i], next,
				 CVE_IMAGE_TYPE_U8C1) ||
		    cve_chk_same_size(tag, prev_names[0], lvl0->u32Width >> i,
				      lvl0->u32Height >> i, prev_names[i],
				      prev->u32Width, prev->u32Height) ||
		    cve_chk_same_size(tag, prev_names[0], lvl0->u32Width >> i,
				      lvl0->u32Height >> i, next_names[i],
				      next->u32Width, next->u32Height) ||
		    cve_chk_img_mem(tag, prev) || cve_chk_img_mem(tag, next))
			return BAD;
	}
	if (cve_chk_mode(tag, "pstLkOptiFlowPyrCtrl->enOutMode", c->enOutMode,
			 2) ||
	    cve_chk_mem_info(tag, "pstPrevPts", &arg->stPrevPts) ||
	    cve_chk_mem_info(tag, "pstNextPts", &arg->stNextPts) ||
	    cve_chk_mem_info(tag, "pstStatus", &arg->stStatus))
		return BAD;
	// At least one point and one iteration are required, so an empty request is refused instead of
	// being treated as a no-op.
	if (cve_chk_bool(tag, "pstLkOptiFlowPyrCtrl->bUseInitFlow",
			 c->bUseInitFlow) ||
	    cve_chk_value(tag, "pstLkOptiFlowPyrCtrl->u16PtsNum", c->u16PtsNum,
			  1, 500) ||
	    cve_chk_value(tag, "pstLkOptiFlowPyrCtrl->u8IterCnt", c->u8IterCnt,
			  1, 20))
		return BAD;
	return 0;
}

// Checks buffers and modes first, then coefficients, the histogram window and the thresholds.
// Where one field bounds another, the bounding field is checked first.
int cve_check_tof_param(const void *p)
{
	static const char *const pcoef[5] = { "pstTofCtrl->as32PCoef[0]",
					      "pstTofCtrl->as32PCoef[1]",
					      "pstTofCtrl->as32PCoef[2]",
					      "pstTofCtrl->as32PCoef[3]",
					      "pstTofCtrl->as32PCoef[4]" };
	static const char *const tcoef[4] = { "pstTofCtrl->as16TCoef1[0]",
					      "pstTofCtrl->as16TCoef1[1]",
					      "pstTofCtrl->as16TCoef1[2]",
					      "pstTofCtrl->as16TCoef1[3]" };
	const CVE_TOF_ARG_S *arg = p;
	const CVE_TOF_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_TOF";
	const struct cve_img_size *row = get_image_size(CVE_ROW_TOF);
	const CVE_RAW_S *raw = &arg->stSrcRaw;
	s32 w, h;
	u32 i;

	if (!row || cve_chk_raw(tag, "pstSrcRaw", raw, row) ||
	    cve_chk_raw(tag, "pstSrcFpn", &arg->stSrcFpn, row))
		return BAD;
	if (cve_chk_mem_info(tag, "pstSrcCoef", &arg->stSrcCoef) ||
	    cve_chk_mem_info(tag, "pstBpc", &arg->stBpc) ||
	    cve_chk_mem_info(tag, "pstDtsStatus", &arg->stDtsStatus) ||
	    cve_chk_mem_info(tag, "pstDtsIR", &arg->stDtsIR) ||
	    cve_chk_mem_info(tag, "pstDtsData", &arg->stDtsData) ||
	    cve_chk_mem_info(tag, "pstDstHist", &arg->stDstHist))
		return BAD;
	// The raw frame and pstSrcFpn must have identical dimensions; both have already been through
	// cve_chk_raw() with the same row.
	if (cve_chk_same_size(tag, "pstSrcRaw", raw->u32Width, raw->u32Height,
			      "pstSrcFpn", arg->stSrcFpn.u32Width,
			      arg->stSrcFpn.u32Height) ||
	    cve_chk_mode(tag, "pstTofCtrl->enRawMode", c->enRawMode, 5) ||
	    cve_chk_mode(tag, "pstTofCtrl->enFpnMode", c->enFpnMode, 2) ||
	    cve_chk_bool(tag, "pstTofCtrl->bRawShift", c->bRawShift) ||
	    cve_chk_bool(tag, "pstTofCtrl->bBypass", c->bBypass) ||
	    cve_chk_bool(tag, "pstTofCtrl->bSpa1En", c->bSpa1En) ||
	    cve_chk_bool(tag, "pstTofCtrl->bSpa2En", c->bSpa2En))
		return BAD;
	// The bounds are those of a signed 24-bit number, narrower than the 32-bit field that carries
	// it.
	for (i = 0; i < 5; i++)
		if (cve_chk_value(tag, pcoef[i], c->as32PCoef[i], -8388608,
				  8388607))
			return BAD;
	// The limits alternate by index: entries 0 and 2 take the signed 12-bit range -2048 to 2047,
	// entries 1 and 3 the signed 9-bit range -256 to 255.
	for (i = 0; i < 4; i++)
		if (cve_chk_value(tag, tcoef[i], c->as16TCoef1[i],
				  i & 1 ? -256 : -2048, i & 1 ? 255 : 2047))
			return BAD;
	// Histogram coordinates are bounded by the frame size, capped at 1024 per axis. A 640x480
	// frame gives 640 and 480, while a width of 1280 gives 1024.
	w = raw->u32Width < 1024 ? (s32)raw->u32Width : 1024;
	h = raw->u32Height < 1024 ? (s32)raw->u32Height : 1024;
	// Each start is checked before it becomes the lower bound for its end. With a start of 100 in
	// a 640-wide frame, the end is bounded by 100 and 640, so a reversed window is refused.
	if (cve_chk_value(tag, "pstTofCtrl->u16HistXstart", c->u16HistXstart, 0,
			  w) ||
	    cve_chk_value(tag, "pstTofCtrl->u16HistYstart", c->u16HistYstart, 0,
			  h) ||
	    cve_chk_value(tag, "pstTofCtrl->u16HistXend", c->u16HistXend,
			  c->u16HistXstart, w) ||
	    cve_chk_value(tag, "pstTofCtrl->u16HistYend", c->u16HistYend,
			  c->u16HistYstart, h))
		return BAD;
	// u16IRLowThr is checked before it serves as the lower bound of u16IRHighThr, which keeps the
	// pair in order.
	if (cve_chk_value(tag, "pstTofCtrl->u16Q1HighThr", c->u16Q1HighThr, 0,
			  4095) ||
	    cve_chk_value(tag, "pstTofCtrl->u16Q23HighThr", c->u16Q23HighThr, 0,
			  4095) ||
	    cve_chk_value(tag, "pstTofCtrl->u16IRLowThr", c->u16IRLowThr, 0,
			  4095) ||
	    cve_chk_value(tag, "pstTofCtrl->u16IRHighThr", c->u16IRHighThr,
			  c->u16IRLowThr, 4095) ||
	    cve_chk_value(tag, "pstTofCtrl->u8SpaNorm", c->u8SpaNorm, 0, 12))
		return BAD;
	return 0;
}
