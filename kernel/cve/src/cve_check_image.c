// SPDX-License-Identifier: GPL-2.0
/*
 * Checks of the image-to-image operators: size row, crop window, each image's
 * size, stride, memory and type, equal sizes, memory records, then control
 * fields. Each check logs under its own tag and fails with 0xA00D8003.
 */
#include "cve_check.h"

// Validates image-to-image requests: each entry point reads the payload as its own argument struct
// and returns 0 when the rules it applies have all passed. Plain one-source, one-destination
// operators go through chk_src_dst and the two-source arithmetic and logic ones through chk_alu,
// while those with optional outputs or several allowed types call the shared rules themselves. A
// mode that indexes a table or picks a destination type is range-checked before it is used, and
// that order must stay. Nothing is modified or kept between calls.
#define SRC "pstSrcImage"
#define DST "pstDstImage"

/* Crop window on: within the row, inside the source, even width (and height
 * when asked), not larger than the destination. */
static int chk_crop(const char *tag, const char *cname,
		    const CVE_CROP_INFO_S *crop, const struct cve_img_size *row,
		    const CVE_IMAGE_S *src, const char *dname,
		    const CVE_IMAGE_S *dst, int even_h)
{
	// With the window off its fields are not looked at, so a full-image request may leave them
	// unset.
	if (!cve_crop_on(crop))
		return 0;
	// The window is compared with src as given, and several callers run this before the size check
	// of src. Both have to pass, so the order decides which message is logged, not the outcome.
	if (cve_chk_crop_row(tag, cname, crop, row->max_w, row->max_h) ||
	    cve_chk_crop_inside(tag, cname, crop, SRC, src->u32Width,
				src->u32Height) ||
	    cve_chk_crop_even(tag, cname, crop, even_h))
		return CVE_ERR_INVALID;
	// dst is NULL when the result is not an image or when the outputs depend on a control field;
	// in the second case the caller tests the fit itself.
	if (dst && cve_chk_crop_fits(tag, cname, crop, dname, dst))
		return CVE_ERR_INVALID;
	return 0;
}

/* The common shape: crop, source of one type, destination of a given type
 * (or the source's when dst_type is negative), both of one size. */
static int chk_src_dst(const char *tag, const char *cname, u32 row_id,
		       const CVE_IMAGE_S *src, int src_type,
		       const CVE_IMAGE_S *dst, int dst_type,
		       const CVE_CROP_INFO_S *crop)
{
	const struct cve_img_size *row = get_image_size(row_id);

	// The final 0 lets operators of this shape take an odd window height; the width must still be
	// even.
	if (!row || chk_crop(tag, cname, crop, row, src, DST, dst, 0))
		return CVE_ERR_INVALID;
	// A negative src_type skips the type test, for a caller that has already settled the source
	// type.
	if (cve_chk_img(tag, SRC, src, row) ||
	    (src_type >= 0 && cve_chk_type(tag, SRC, src, (u32)src_type)))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, DST, dst, row))
		return CVE_ERR_INVALID;
	// Naming a dst_type allows a conversion, such as S16C1 to U8C1. Without one, the destination
	// has to repeat the source's type.
	if (dst_type >= 0 ? cve_chk_type(tag, DST, dst, (u32)dst_type)
			  : cve_chk_type_eq(tag, SRC, src, DST, dst))
		return CVE_ERR_INVALID;
	return cve_chk_img_same(tag, SRC, src, DST, dst);
}

int cve_check_filter_param(const void *p)
{
	const CVE_FILTER_ARG_S *arg = p;
	const char *tag = "CVE_FILTER";
	const struct cve_img_size *row = get_image_size(CVE_ROW_FILTER);
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;
	u32 t = src->enType;

	// chk_src_dst can demand a single source type and this operator takes three, so the rules are
	// applied one by one here.
	if (!row || cve_chk_img(tag, SRC, src, row))
		return CVE_ERR_INVALID;
	if (chk_crop(tag, "pstFilterCtrl->stCrop", &arg->stCtrl.stCrop, row,
		     src, DST, dst, 0))
		return CVE_ERR_INVALID;
	if (t != CVE_IMAGE_TYPE_U8C1 && t != CVE_IMAGE_TYPE_YUV420SP &&
	    t != CVE_IMAGE_TYPE_YUV422SP) {
		cve_err("[CVE_FILTER] pstSrcImage->enType(%d) set error, not support this type\n",
			t);
		return CVE_ERR_INVALID;
	}
	// The destination must repeat the source's type, so the list of three above covers it as well.
	if (cve_chk_img(tag, DST, dst, row) ||
	    cve_chk_type_eq(tag, SRC, src, DST, dst) ||
	    cve_chk_img_same(tag, SRC, src, DST, dst))
		return CVE_ERR_INVALID;
	// u8Norm is unsigned, so the upper end is the one that needs a test.
	if (arg->stCtrl.u8Norm > 13) {
		cve_err("[CVE_FILTER] pstFilterCtrl->u8Norm(%d) set error, need set on [0, 13]\n",
			arg->stCtrl.u8Norm);
		return CVE_ERR_INVALID;
	}
	return 0;
}

static int cve_csc_type_ok(u32 t)
{
	// One set serves both ends of the conversion: two-plane YUV with its _EXT forms, and three
	// 8-bit channels, packed or planar.
	return t == CVE_IMAGE_TYPE_YUV420SP || t == CVE_IMAGE_TYPE_YUV422SP ||
	       t == CVE_IMAGE_TYPE_U8C3_PACKAGE ||
	       t == CVE_IMAGE_TYPE_U8C3_PLANAR ||
	       t == CVE_IMAGE_TYPE_YUV420SP_EXT ||
	       t == CVE_IMAGE_TYPE_YUV422SP_EXT;
}

int cve_check_csc_param(const void *p)
{
	// The limits depend on whether a window is on, so they are held here instead of being looked
	// up. A change to the CVE_ROW_CSC row of the shared table does not reach this check. The zero
	// minimum removes the lower bound.
	static const struct cve_img_size crop_limits = { CVE_ROW_CSC, 0, 0,
							 2560, 1440 };
	static const struct cve_img_size plain_limits = { CVE_ROW_CSC, 0, 0,
							  1920, 1080 };
	const CVE_CSC_ARG_S *arg = p;
	const char *tag = "CVE_CSC", *cname = "pstCscCtrl->stCrop";
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;
	const CVE_CROP_INFO_S *crop = &arg->stCtrl.stCrop;

	// With a window on, source and destination may differ in size as long as each holds the
	// window: a 2560x1440 source with a 1280x720 window may go to a 1280x720 destination. With it
	// off, both must have the same size, at most 1920x1080.
	if (cve_crop_on(crop)) {
		if (cve_chk_img(tag, SRC, src, &crop_limits) ||
		    cve_chk_img(tag, DST, dst, &crop_limits))
			return CVE_ERR_INVALID;
		// The final 1 refuses an odd height too: 4:2:0 chroma has one line for two luma lines, so
		// an odd window would split a chroma line.
		if (chk_crop(tag, cname, crop, &crop_limits, src, DST, dst, 1))
			return CVE_ERR_INVALID;
		// crop_limits lets a window of up to 2560x1440 through chk_crop, so the window itself is
		// capped here. One of 2000x1000 passes there and fails at this point.
		if (crop->u16Width > 1920 || crop->u16Height > 1080) {
			cve_err("[CVE_CSC] pstCscCtrl->stCrop->u16Width=%d pstCscCtrl->stCrop->u16Height=%d error\n",
				crop->u16Width, crop->u16Height);
			return CVE_ERR_INVALID;
		}
	} else if (cve_chk_img(tag, SRC, src, &plain_limits) ||
		   cve_chk_img(tag, DST, dst, &plain_limits) ||
		   cve_chk_img_same(tag, SRC, src, DST, dst)) {
		return CVE_ERR_INVALID;
	}
	if (!cve_csc_type_ok(src->enType)) {
		cve_err("[CVE_CSC] pstSrcImage->enType(%d) not support.\n",
			src->enType);
		return CVE_ERR_INVALID;
	}
	if (!cve_csc_type_ok(dst->enType)) {
		cve_err("[CVE_CSC] stDstImage->enType(%d) not support.\n",
			dst->enType);
		return CVE_ERR_INVALID;
	}
	return cve_chk_mode(tag, "pstCscCtrl->enMode", arg->stCtrl.enMode, 17);
}

int cve_check_filter_csc_param(const void *p)
{
	const CVE_FILTER_AND_CSC_ARG_S *arg = p;
	const char *tag = "CVE_FILTER_AND_CSC";
	const struct cve_img_size *row = get_image_size(CVE_ROW_FILTER_CSC);
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;

	if (!row || chk_crop(tag, "pstFilterCscCtrl->stCrop",
			     &arg->stCtrl.stCrop, row, src, DST, dst, 0))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, SRC, src, row) || cve_chk_img(tag, DST, dst, row))
		return CVE_ERR_INVALID;
	if (cve_chk_mode(tag, "pstFilterCscCtrl->enMode", arg->stCtrl.enMode,
			 17))
		return CVE_ERR_INVALID;
	// The direction is fixed, two-plane YUV in and three 8-bit channels out. The two types can
	// therefore not be equal, and the closing comparison covers the size alone.
	if (src->enType != CVE_IMAGE_TYPE_YUV420SP &&
	    src->enType != CVE_IMAGE_TYPE_YUV422SP) {
		cve_err("[CVE_FILTER_AND_CSC] pstSrcImage->enType(%d) not support, only yuv420sp and yuv422sp.\n",
			src->enType);
		return CVE_ERR_INVALID;
	}
	if (dst->enType != CVE_IMAGE_TYPE_U8C3_PACKAGE &&
	    dst->enType != CVE_IMAGE_TYPE_U8C3_PLANAR) {
		cve_err("[CVE_FILTER_AND_CSC] pstDstImage->enType(%d) not support, only U8C3_PACKAGE and U8C3_PLANAR.\n",
			dst->enType);
		return CVE_ERR_INVALID;
	}
	return cve_chk_img_same(tag, SRC, src, DST, dst);
}

int cve_check_dilate_param(const void *p)
{
	const CVE_DILATE_ARG_S *arg = p;

	// The -1 asks for the source's type, which has just been held to U8C1, so the destination must
	// be U8C1 too.
	return chk_src_dst("CVE_DILATE", "pstDilateCtrl->stCrop",
			   CVE_ROW_DILATE, &arg->stSrcImage,
			   CVE_IMAGE_TYPE_U8C1, &arg->stDstImage, -1,
			   &arg->stCtrl.stCrop);
}

int cve_check_erode_param(const void *p)
{
	const CVE_ERODE_ARG_S *arg = p;

	// Same rules as for dilation, with its own size row and log tag.
	return chk_src_dst("CVE_ERODE", "pstErodeCtrl->stCrop", CVE_ROW_ERODE,
			   &arg->stSrcImage, CVE_IMAGE_TYPE_U8C1,
			   &arg->stDstImage, -1, &arg->stCtrl.stCrop);
}

int cve_check_thresh(const void *p)
{
	const CVE_THRESH_ARG_S *arg = p;
	const CVE_THRESH_CTRL_S *c = &arg->stCtrl;

	if (chk_src_dst("CVE_THRESH", "pstThreshCtrl->stCrop", CVE_ROW_THRESH,
			&arg->stSrcImage, CVE_IMAGE_TYPE_U8C1, &arg->stDstImage,
			-1, &c->stCrop) ||
	    cve_chk_mode("CVE_THRESH", "pstThreshCtrl->enMode", c->enMode, 7))
		return CVE_ERR_INVALID;
	// Modes 0 to 2 do not compare the thresholds. From mode 3 on, low may equal high but not
	// exceed it: 100 and 50 pass in mode 0 and fail in mode 3.
	if (c->enMode >= 3 && c->u8LowThr > c->u8HighThr) {
		cve_err("[CVE_THRESH] pstThreshCtrl->u8LowThr(%d) pstThreshCtrl->u8HighThr(%d)\n",
			c->u8LowThr, c->u8HighThr);
		return CVE_ERR_INVALID;
	}
	return 0;
}

/* One gradient output: size, stride, memory, S16C1, the source's size. */
static int chk_grad_dst(const char *tag, const char *name,
			const CVE_IMAGE_S *src, const CVE_IMAGE_S *dst,
			const struct cve_img_size *row, u32 type)
{
	// The type is the caller's choice: S16C1 for Sobel, S8C1 or S8C2_PACKAGE for the normalised
	// gradient, U16C1 for the magnitude. The name goes into the messages so that the outputs of
	// one request can be told apart.
	if (cve_chk_img(tag, name, dst, row) ||
	    cve_chk_type(tag, name, dst, type) ||
	    cve_chk_img_same(tag, SRC, src, name, dst))
		return CVE_ERR_INVALID;
	return 0;
}

int cve_check_sobel_param(const void *p)
{
	const CVE_SOBEL_ARG_S *arg = p;
	const char *tag = "CVE_SOBEL", *cname = "pstSobelCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_SOBEL);
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	u32 out = arg->stCtrl.enOutCtrl;

	if (!row || chk_crop(tag, cname, &arg->stCtrl.stCrop, row, src,
			     "pstDstH", &arg->stDstH, 0))
		return CVE_ERR_INVALID;
	// chk_crop takes a single destination, so the second output gets its own fit test here.
	if (cve_crop_on(&arg->stCtrl.stCrop) &&
	    cve_chk_crop_fits(tag, cname, &arg->stCtrl.stCrop, "pstDstV",
			      &arg->stDstV))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, SRC, src, row) ||
	    cve_chk_type(tag, SRC, src, CVE_IMAGE_TYPE_U8C1))
		return CVE_ERR_INVALID;
	// Once values above 2 are gone, the two tests below rest on three cases: 0 checks both
	// outputs, 1 checks pstDstH and 2 checks pstDstV.
	if (cve_chk_mode(tag, "pstSobelCtrl->enOutCtrl", out, 2))
		return CVE_ERR_INVALID;
	if (out != 2 && chk_grad_dst(tag, "pstDstH", src, &arg->stDstH, row,
				     CVE_IMAGE_TYPE_S16C1))
		return CVE_ERR_INVALID;
	if (out != 1 && chk_grad_dst(tag, "pstDstV", src, &arg->stDstV, row,
				     CVE_IMAGE_TYPE_S16C1))
		return CVE_ERR_INVALID;
	return 0;
}

int cve_check_integ_param(const void *p)
{
	const CVE_INTEG_ARG_S *arg = p;
	const char *tag = "CVE_INTEG";
	u32 out = arg->stCtrl.enOutCtrl;

	// Checked first because the output choice picks the destination type below: 1 needs U32C1,
	// while 0 and 2 need U64C1.
	if (cve_chk_mode(tag, "pstIntegCtrl->enOutCtrl", out, 2))
		return CVE_ERR_INVALID;
	return chk_src_dst(
		tag, "pstIntegCtrl->stCrop", CVE_ROW_INTEG, &arg->stSrcImage,
		CVE_IMAGE_TYPE_U8C1, &arg->stDstImage,
		out == 1 ? CVE_IMAGE_TYPE_U32C1 : CVE_IMAGE_TYPE_U64C1,
		&arg->stCtrl.stCrop);
}

/* A window the histogram weight is divided by must not be empty. */
static int chk_window_not_empty(const char *tag, const char *cname,
				const CVE_CROP_INFO_S *crop)
{
	// Tested for an active window only; with it off the whole image counts, and the 64x64 minimum
	// of the size row rules out an empty area.
	if (cve_crop_on(crop) &&
	    (crop->u16Width == 0 || crop->u16Height == 0)) {
		cve_err("[%s] %s->u16Width=%d %s->u16Height=%d error\n", tag,
			cname, crop->u16Width, cname, crop->u16Height);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_check_hist_param(const void *p)
{
	const CVE_HIST_ARG_S *arg = p;
	const char *tag = "CVE_HIST", *cname = "pstHistCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_HIST);

	// The histogram goes to a memory record, not to an image, so no destination is passed and no
	// fit is tested.
	if (!row ||
	    chk_crop(tag, cname, &arg->stCtrl.stCrop, row, &arg->stSrcImage,
		     NULL, NULL, 0) ||
	    chk_window_not_empty(tag, cname, &arg->stCtrl.stCrop))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, SRC, &arg->stSrcImage, row) ||
	    cve_chk_type(tag, SRC, &arg->stSrcImage, CVE_IMAGE_TYPE_U8C1))
		return CVE_ERR_INVALID;
	return cve_chk_mem_info(tag, "pstDstMem", &arg->stDstMem);
}

int cve_check_ncc_param(const void *p)
{
	const CVE_NCC_ARG_S *arg = p;
	const char *tag = "CVE_NCC", *cname = "pstNccCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_NCC);
	const CVE_IMAGE_S *a = &arg->stSrcImage1, *b = &arg->stSrcImage2;
	const CVE_CROP_INFO_S *crop = &arg->stCtrl.stCrop;

	if (!row || chk_crop(tag, cname, crop, row, a, NULL, NULL, 0))
		return CVE_ERR_INVALID;
	// chk_crop saw the first source only. The window has to lie inside the second one as well.
	if (cve_crop_on(crop) &&
	    cve_chk_crop_inside(tag, cname, crop, "pstSrcImage2", b->u32Width,
				b->u32Height))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, "pstSrcImage1", a, row) ||
	    cve_chk_type(tag, "pstSrcImage1", a, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstSrcImage2", b, row) ||
	    cve_chk_type(tag, "pstSrcImage2", b, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img_same(tag, "pstSrcImage1", a, "pstSrcImage2", b))
		return CVE_ERR_INVALID;
	if (cve_chk_mem_info(tag, "pstDstmem", &arg->stDstmem))
		return CVE_ERR_INVALID;
	return cve_chk_mode(tag, "pstNccCtrl->enMode", arg->stCtrl.enMode, 1);
}

int cve_check_thresh_s16_param(const void *p)
{
	const CVE_THRESH_S16_ARG_S *arg = p;
	const CVE_THRESH_S16_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_THRESH_S16";
	s32 lo = c->s16LowThr, hi = c->s16HighThr;
	int ok;

	// The mode goes first because it selects the destination type and then the threshold range.
	// Modes 0 and 1 need an S8C1 destination, modes 2 and 3 a U8C1 one.
	if (cve_chk_mode(tag, "pstThreshS16Ctrl->enMode", c->enMode, 3))
		return CVE_ERR_INVALID;
	if (chk_src_dst(
		    tag, "pstThreshS16Ctrl->stCrop", CVE_ROW_THRESH_S16,
		    &arg->stSrcImage, CVE_IMAGE_TYPE_S16C1, &arg->stDstImage,
		    c->enMode <= 1 ? CVE_IMAGE_TYPE_S8C1 : CVE_IMAGE_TYPE_U8C1,
		    &c->stCrop))
		return CVE_ERR_INVALID;
	// Modes 1 and 3 hold the thresholds to the range of the destination type, widened by one at
	// the bottom: -129 is one below the S8 minimum and -1 one below the U8 minimum. A low of -130
	// with a high of 0 fails in mode 1 and passes in mode 0. Low may equal high.
	if (c->enMode == 1)
		ok = -129 <= lo && lo <= hi && hi <= 127;
	else if (c->enMode == 3)
		ok = -1 <= lo && lo <= hi && hi <= 255;
	else
		ok = lo <= hi;
	if (!ok) {
		cve_err("[CVE_THRESH_S16] pstThreshS16Ctrl->s16LowThr(%d) pstThreshS16Ctrl->s16HighThr(%d) set error.\n",
			lo, hi);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_check_thresh_u16_param(const void *p)
{
	const CVE_THRESH_U16_ARG_S *arg = p;
	const CVE_THRESH_U16_CTRL_S *c = &arg->stCtrl;
	const char *tag = "CVE_THRESH_U16";

	if (chk_src_dst(tag, "pstThreshU16Ctrl->stCrop", CVE_ROW_THRESH_U16,
			&arg->stSrcImage, CVE_IMAGE_TYPE_U16C1,
			&arg->stDstImage, CVE_IMAGE_TYPE_U8C1, &c->stCrop) ||
	    cve_chk_mode(tag, "pstThreshU16Ctrl->enMode", c->enMode, 1))
		return CVE_ERR_INVALID;
	// Mode 1 caps the high threshold at 255, and as low may not exceed high, this caps both. In
	// mode 0 the order of the two is the whole rule.
	if (c->u16LowThr > c->u16HighThr ||
	    (c->enMode == 1 && c->u16HighThr > 255)) {
		cve_err("[CVE_THRESH_U16] pstThreshU16Ctrl->u16LowThr(%d) pstThreshU16Ctrl->u16HighThr(%d) set error.\n",
			c->u16LowThr, c->u16HighThr);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_check_ord_stat_filter_param(const void *p)
{
	const CVE_ORD_STAT_FILTER_ARG_S *arg = p;

	if (chk_src_dst("CVE_ORD_STAT_FILTER", "pstOrdStatFltCtrl->stCrop",
			CVE_ROW_ORD_STAT, &arg->stSrcImage, CVE_IMAGE_TYPE_U8C1,
			&arg->stDstImage, CVE_IMAGE_TYPE_U8C1,
			&arg->stCtrl.stCrop))
		return CVE_ERR_INVALID;
	return cve_chk_mode("CVE_ORD_STAT_FILTER", "pstOrdStatFltCtrl->enMode",
			    arg->stCtrl.enMode, 2);
}

int cve_check_16bit_to_8bit_param(const void *p)
{
	// The row is the mode and the columns are source and destination type. Modes 1 and 2 take the
	// same pair but have a row each, so that the mode can index directly. The type values have to
	// fit in a u8.
	static const u8 pairs[4][2] = {
		{ CVE_IMAGE_TYPE_S16C1, CVE_IMAGE_TYPE_S8C1 },
		{ CVE_IMAGE_TYPE_S16C1, CVE_IMAGE_TYPE_U8C1 },
		{ CVE_IMAGE_TYPE_S16C1, CVE_IMAGE_TYPE_U8C1 },
		{ CVE_IMAGE_TYPE_U16C1, CVE_IMAGE_TYPE_U8C1 }
	};
	const CVE_16BIT_TO_8BIT_ARG_S *arg = p;
	const char *tag = "CVE_16BIT_TO_8BIT";
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;
	u32 mode = arg->stCtrl.enMode;

	// Must come before the table is read, since a mode above 3 would index past the last row.
	if (cve_chk_mode(tag, "pst16BitTo8BitCtrl->enMode", mode, 3))
		return CVE_ERR_INVALID;
	if (src->enType != pairs[mode][0] || dst->enType != pairs[mode][1]) {
		cve_err("[CVE_16BIT_TO_8BIT] pstSrcImage->enType(%d) pstDstImage->enType(%d), not support this type\n",
			src->enType, dst->enType);
		return CVE_ERR_INVALID;
	}
	// The types are settled above, so -1 skips the source test and the destination is compared
	// with its own type. A negative value in its place would demand equal types and refuse every
	// pair in the table.
	return chk_src_dst(tag, "pst16BitTo8BitCtrl->stCrop", CVE_ROW_16TO8,
			   src, -1, dst, (int)dst->enType, &arg->stCtrl.stCrop);
}

int cve_check_lbp_param(const void *p)
{
	const CVE_LBP_ARG_S *arg = p;

	if (chk_src_dst("CVE_LBP", "pstLbpCtrl->stCrop", CVE_ROW_LBP,
			&arg->stSrcImage, CVE_IMAGE_TYPE_U8C1, &arg->stDstImage,
			CVE_IMAGE_TYPE_U8C1, &arg->stCtrl.stCrop))
		return CVE_ERR_INVALID;
	return cve_chk_mode("CVE_LBP", "pstLbpCtrl->enMode", arg->stCtrl.enMode,
			    1);
}

int cve_check_equalize_hist_param(const void *p)
{
	const CVE_EQUALIZE_HIST_ARG_S *arg = p;
	const char *tag = "CVE_EQUALIZE_HIST",
		   *cname = "pstEqualizeHistCtrl->stCrop";

	// A zero-sized window would pass chk_src_dst, because 0 is even and below the maximum, so
	// emptiness is tested separately.
	if (chk_window_not_empty(tag, cname, &arg->stCtrl.stCrop) ||
	    chk_src_dst(tag, cname, CVE_ROW_EQUALIZE, &arg->stSrcImage,
			CVE_IMAGE_TYPE_U8C1, &arg->stDstImage,
			CVE_IMAGE_TYPE_U8C1, &arg->stCtrl.stCrop))
		return CVE_ERR_INVALID;
	return cve_chk_mem_info(tag, "pstMem", &arg->stCtrl.stMem);
}

int cve_check_ccl_param(const void *p)
{
	const CVE_CCL_ARG_S *arg = p;
	const char *tag = "CVE_CCL";

	// The destination is wider than the source, U16C1 against U8C1, so its type has to be named
	// rather than taken from the source.
	if (chk_src_dst(tag, "pstCclCtrl->stCrop", CVE_ROW_CCL,
			&arg->stSrcImage, CVE_IMAGE_TYPE_U8C1, &arg->stDstImage,
			CVE_IMAGE_TYPE_U16C1, &arg->stCtrl.stCrop) ||
	    cve_chk_mem_info(tag, "pstBlob", &arg->stBlob))
		return CVE_ERR_INVALID;
	return cve_chk_mode(tag, "pstCclCtrl->enInputDataMode",
			    arg->stCtrl.enInputDataMode, 1);
}

int cve_check_map_param(const void *p)
{
	// Indexed by enMode: 0 gives U8C1, 1 gives S16C1 and 2 gives U16C1. The source stays U8C1 in
	// all three.
	static const u8 dst_types[3] = { CVE_IMAGE_TYPE_U8C1,
					 CVE_IMAGE_TYPE_S16C1,
					 CVE_IMAGE_TYPE_U16C1 };
	const CVE_MAP_ARG_S *arg = p;
	const char *tag = "CVE_MAP";

	// The mode check has to stay ahead of the chk_src_dst call, whose arguments index dst_types
	// with the mode.
	if (cve_chk_mem_info(tag, "pstMap", &arg->stMap) ||
	    cve_chk_mode(tag, "pstMapCtrl->enMode", arg->stCtrl.enMode, 2))
		return CVE_ERR_INVALID;
	return chk_src_dst(tag, "pstMapCtrl->stCrop", CVE_ROW_MAP,
			   &arg->stSrcImage, CVE_IMAGE_TYPE_U8C1,
			   &arg->stDstImage, dst_types[arg->stCtrl.enMode],
			   &arg->stCtrl.stCrop);
}

int cve_check_norm_grad_param(const void *p)
{
	const CVE_NORM_GRAD_ARG_S *arg = p;
	const char *tag = "CVE_NORM_GRAD", *cname = "pstNormGradCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_NORM_GRAD);
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	const CVE_CROP_INFO_S *crop = &arg->stCtrl.stCrop;
	u32 out = arg->stCtrl.enOutCtrl;

	// No destination is passed because the output choice decides which images are used; each
	// selected one is tested against the window further down.
	if (!row || chk_crop(tag, cname, crop, row, src, NULL, NULL, 0))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, SRC, src, row) ||
	    cve_chk_type(tag, SRC, src, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_mode(tag, "pstNormGradCtrl->enOutCtrl", out, 3))
		return CVE_ERR_INVALID;
	// Choice 0 checks pstDstH and pstDstV, 1 checks pstDstH, 2 checks pstDstV and 3 checks
	// pstDstHV. An output that is not selected is not looked at, so it may be left unset.
	if ((out == 0 || out == 1) &&
	    (chk_grad_dst(tag, "pstDstH", src, &arg->stDstH, row,
			  CVE_IMAGE_TYPE_S8C1) ||
	     (cve_crop_on(crop) &&
	      cve_chk_crop_fits(tag, cname, crop, "pstDstH", &arg->stDstH))))
		return CVE_ERR_INVALID;
	if ((out == 0 || out == 2) &&
	    (chk_grad_dst(tag, "pstDstV", src, &arg->stDstV, row,
			  CVE_IMAGE_TYPE_S8C1) ||
	     (cve_crop_on(crop) &&
	      cve_chk_crop_fits(tag, cname, crop, "pstDstV", &arg->stDstV))))
		return CVE_ERR_INVALID;
	// Both gradients share one image here, two 8-bit channels per element, hence the packed type
	// instead of two S8C1 images.
	if (out == 3 &&
	    (chk_grad_dst(tag, "pstDstHV", src, &arg->stDstHV, row,
			  CVE_IMAGE_TYPE_S8C2_PACKAGE) ||
	     (cve_crop_on(crop) &&
	      cve_chk_crop_fits(tag, cname, crop, "pstDstHV", &arg->stDstHV))))
		return CVE_ERR_INVALID;
	return cve_chk_value(tag, "pstNormGradCtrl->u8Norm", arg->stCtrl.u8Norm,
			     0, 13);
}

/* The ALU operators: two U8C1 sources and a destination of one size. */
static int chk_alu(const char *tag, const char *cname, u32 row_id,
		   const CVE_IMAGE_S *a, const CVE_IMAGE_S *b,
		   const CVE_IMAGE_S *dst, u32 dst_type,
		   const CVE_CROP_INFO_S *crop)
{
	const struct cve_img_size *row = get_image_size(row_id);

	// The final 1 makes an odd window height fail for these operators, where chk_src_dst would
	// accept it.
	if (!row || chk_crop(tag, cname, crop, row, a, "pstDst", dst, 1))
		return CVE_ERR_INVALID;
	// The second source must hold the window too, at the same offset; chk_crop compared it with
	// the first source and the destination.
	if (cve_crop_on(crop) &&
	    cve_chk_crop_inside(tag, cname, crop, "pstSrcImage2", b->u32Width,
				b->u32Height))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, "pstSrcImage1", a, row) ||
	    cve_chk_type(tag, "pstSrcImage1", a, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstSrcImage2", b, row) ||
	    cve_chk_type(tag, "pstSrcImage2", b, CVE_IMAGE_TYPE_U8C1) ||
	    cve_chk_img(tag, "pstDst", dst, row) ||
	    cve_chk_type(tag, "pstDst", dst, dst_type))
		return CVE_ERR_INVALID;
	// Comparing the other two with the first source is enough to make all three the same size.
	if (cve_chk_img_same(tag, "pstSrcImage1", a, "pstSrcImage2", b) ||
	    cve_chk_img_same(tag, "pstSrcImage1", a, "pstDst", dst))
		return CVE_ERR_INVALID;
	return 0;
}

int cve_check_and_param(const void *p)
{
	const CVE_ALU_LOGIC_ARG_S *arg = p;

	// And, or and xor share one argument struct but keep their window in separate control members,
	// so the member passed here must belong to the operator.
	return chk_alu("CVE_ALU_AND", "pstAndCtrl->stCrop", CVE_ROW_AND,
		       &arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
		       CVE_IMAGE_TYPE_U8C1, &arg->stAndCtrl.stCrop);
}

int cve_check_or_param(const void *p)
{
	const CVE_ALU_LOGIC_ARG_S *arg = p;

	return chk_alu("CVE_ALU_OR", "pstOrCtrl->stCrop", CVE_ROW_OR,
		       &arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
		       CVE_IMAGE_TYPE_U8C1, &arg->stOrCtrl.stCrop);
}

int cve_check_xor_param(const void *p)
{
	const CVE_ALU_LOGIC_ARG_S *arg = p;

	return chk_alu("CVE_ALU_XOR", "pstXorCtrl->stCrop", CVE_ROW_XOR,
		       &arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
		       CVE_IMAGE_TYPE_U8C1, &arg->stXorCtrl.stCrop);
}

int cve_check_sub_param(const void *p)
{
	const CVE_ALU_SUB_ARG_S *arg = p;
	const char *tag = "CVE_ALU_SUB";

	// The memory record is required in all three modes, not in selected ones.
	if (cve_chk_mode(tag, "pstSubCtrl->enMode", arg->stCtrl.enMode, 2) ||
	    cve_chk_mem_info(tag, "pstDstmem", &arg->stDstmem))
		return CVE_ERR_INVALID;
	// Mode 1 needs the signed S8C1 destination; modes 0 and 2 need U8C1.
	return chk_alu(tag, "pstSubCtrl->stCrop", CVE_ROW_SUB,
		       &arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
		       arg->stCtrl.enMode == 1 ? CVE_IMAGE_TYPE_S8C1
					       : CVE_IMAGE_TYPE_U8C1,
		       &arg->stCtrl.stCrop);
}

int cve_check_add_param(const void *p)
{
	const CVE_ALU_ADD_ARG_S *arg = p;
	const char *tag = "CVE_ALU_ADD";

	if (chk_alu(tag, "pstAddCtrl->stCrop", CVE_ROW_ADD, &arg->stSrcImage1,
		    &arg->stSrcImage2, &arg->stDst, CVE_IMAGE_TYPE_U8C1,
		    &arg->stCtrl.stCrop) ||
	    cve_chk_mem_info(tag, "pstDstmem", &arg->stDstmem))
		return CVE_ERR_INVALID;
	// The two weights must add up to exactly 65536: 16384 with 49152 passes, 32768 with 32767 is
	// refused. The cast has the sum formed in 32 bits, wide enough to reach 65536.
	if ((u32)arg->stCtrl.u0q16X + arg->stCtrl.u0q16Y != 65536) {
		cve_err("[CVE_ALU_ADD] pstAddCtrl->u0q16X(%d) pstAddCtrl->u0q16Y(%d) set error. need x+y=65536\n",
			arg->stCtrl.u0q16X, arg->stCtrl.u0q16Y);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_check_mag_and_ang_param(const void *p)
{
	const CVE_MAG_AND_ANG_ARG_S *arg = p;
	const char *tag = "CVE_MAG_AND_ANG",
		   *cname = "pstMagAndAngCtrl->stCrop";
	const struct cve_img_size *row = get_image_size(CVE_ROW_MAG_ANG);
	const CVE_IMAGE_S *src = &arg->stSrcImage, *ang = &arg->stDstAng;
	const CVE_CROP_INFO_S *crop = &arg->stCtrl.stCrop;
	u32 out = arg->stCtrl.enOutCtrl;

	// The magnitude image stands as the destination because it is checked for every output choice.
	if (!row || chk_crop(tag, cname, crop, row, src, "pstDstMag",
			     &arg->stDstMag, 0))
		return CVE_ERR_INVALID;
	if (cve_chk_img(tag, SRC, src, row) ||
	    cve_chk_type(tag, SRC, src, CVE_IMAGE_TYPE_U8C1) ||
	    chk_grad_dst(tag, "pstDstMag", src, &arg->stDstMag, row,
			 CVE_IMAGE_TYPE_U16C1) ||
	    cve_chk_mode(tag, "pstMagAndAngCtrl->enOutCtrl", out, 2))
		return CVE_ERR_INVALID;
	// Choice 0 ends here without looking at the angle image, which may then be unset.
	if (out == 0)
		return 0;
	if (cve_chk_img(tag, "pstDstAng", ang, row) ||
	    cve_chk_img_same(tag, SRC, src, "pstDstAng", ang) ||
	    (out == 2 &&
	     cve_chk_type(tag, "pstDstAng", ang, CVE_IMAGE_TYPE_U16C1)))
		return CVE_ERR_INVALID;
	// chk_crop saw the magnitude image alone, so the angle image needs its own fit test.
	if (cve_crop_on(crop) &&
	    cve_chk_crop_fits(tag, cname, crop, "pstDstAng", ang))
		return CVE_ERR_INVALID;
	return 0;
}
