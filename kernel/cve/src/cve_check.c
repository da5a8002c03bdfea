// SPDX-License-Identifier: GPL-2.0
/*
 * Shared rules of the operator checks: the size-limit table, image strides
 * and memory, the memory-zone check of physical ranges, and the field, type
 * and crop-window rules with their messages. Every physical address the
 * engine is given must lie, with its whole extent, in the memory zone.
 */
#include "cve_check.h"
#include "cve_cmd.h"

// Judges the parameters of an engine operator rule by rule, giving 0 for a pass and a nonzero code
// at the first rule that fails, with the reason logged. An operator check fetches its limits row
// with get_image_size and hands it to cve_chk_img, which tests the size, then the strides, then
// the physical range through cve_check_mem. That order matters because the byte size is computed
// from stride and height, which are bounded once the earlier tests have passed. The crop, type and
// field rules stand apart from this chain and keep no state.
static const struct cve_img_size module_img_size[CVE_ROW_NUM] = {
	{ CVE_ROW_DMA, 64, 64, 7680, 4320 },
	{ CVE_ROW_LUMA, 64, 64, 3840, 2160 },
	{ CVE_ROW_FILTER, 64, 64, 1920, 1080 },
	{ CVE_ROW_CSC, 64, 64, 1920, 1080 },
	{ CVE_ROW_FILTER_CSC, 64, 64, 1920, 1080 },
	{ CVE_ROW_SOBEL, 64, 64, 1920, 1080 },
	{ CVE_ROW_MAG_ANG, 64, 64, 1920, 1080 },
	{ CVE_ROW_MATCH_BG, 64, 64, 1280, 720 },
	{ CVE_ROW_DILATE, 64, 64, 1920, 1080 },
	{ CVE_ROW_ERODE, 64, 64, 1920, 1080 },
	{ CVE_ROW_THRESH, 64, 64, 1920, 1080 },
	{ CVE_ROW_SUB, 64, 64, 1920, 1080 },
	{ CVE_ROW_OR, 64, 64, 1920, 1080 },
	{ CVE_ROW_AND, 64, 64, 1920, 1080 },
	{ CVE_ROW_XOR, 64, 64, 1920, 1080 },
	{ CVE_ROW_ADD, 64, 64, 1920, 1080 },
	{ CVE_ROW_INTEG, 64, 64, 1920, 1080 },
	{ CVE_ROW_HIST, 64, 64, 1920, 1080 },
	{ CVE_ROW_THRESH_S16, 64, 64, 1920, 1080 },
	{ CVE_ROW_THRESH_U16, 64, 64, 1920, 1080 },
	{ CVE_ROW_16TO8, 64, 64, 1920, 1080 },
	{ CVE_ROW_ORD_STAT, 64, 64, 1920, 1080 },
	{ CVE_ROW_MAP, 64, 64, 1920, 1080 },
	{ CVE_ROW_EQUALIZE, 64, 64, 1920, 1080 },
	{ CVE_ROW_NCC, 64, 64, 1920, 1080 },
	{ CVE_ROW_CCL, 64, 64, 1920, 1080 },
	{ CVE_ROW_GMM, 64, 64, 1920, 1080 },
	{ CVE_ROW_CANNY, 64, 64, 1920, 1080 },
	{ CVE_ROW_LBP, 64, 64, 1920, 1080 },
	{ CVE_ROW_NORM_GRAD, 64, 64, 1920, 1080 },
	{ CVE_ROW_BUILD_LK, 64, 64, 1280, 720 },
	{ CVE_ROW_LK, 64, 64, 1280, 720 },
	{ CVE_ROW_CORNER, 64, 64, 1920, 1080 },
	{ CVE_ROW_SAD, 64, 64, 1920, 1080 },
	{ CVE_ROW_GRAD_FG, 64, 64, 1920, 1080 },
	{ CVE_ROW_UPDATE_BG, 64, 64, 1280, 720 },
	{ CVE_ROW_TOF, 64, 64, 640, 480 },
};

const struct cve_img_size *get_image_size(u32 id)
{
	u32 i;

	// The match is on id, not on position, so the table order need not follow the enum. An id with
	// no entry ends in NULL, and a caller has to test for that before it reads the limits.
	for (i = 0; i < ARRAY_SIZE(module_img_size); i++)
		if (module_img_size[i].id == id)
			return &module_img_size[i];
	log_trace(
		KMX_LOG_ERR, KMX_ID_CVE,
		"[Func]:%s [Line]:%d [Error]:not find cve module image size set.",
		"get_image_size", __LINE__);
	return NULL;
}

/* ---------------- memory zone ---------------- */

int cve_check_mem(u64 phys, u32 size, u32 align)
{
	struct kmx_mem_export_funcs *mem = cve_mem_funcs();

	// Without the zone callback no address can be judged, so the check fails rather than letting
	// the address through. This path has its own error code, which the image and memory-record
	// checks below fold into CVE_ERR_INVALID.
	if (!mem || !mem->check_zone) {
		osal_printk(
			"[Func]:%s [Line]:%d [Info]:the PMZ module has not been initialized !\n",
			__func__, __LINE__);
		return CVE_ERR_NO_PMZ;
	}
	// A nonzero answer from check_zone means the range is refused. It runs before the alignment
	// test, so an address wrong on both counts is logged as outside the zone.
	if (mem->check_zone((u32)phys, size)) {
		cve_err("phy_addr(0x%llx) with size(%lu)is not pmz address!\n",
			(unsigned long long)phys, (unsigned long)size);
		return CVE_ERR_INVALID;
	}
	// The mask works for a power of two. With align 16 it is 15: 0x1008 leaves 8 and is refused,
	// 0x1010 leaves 0 and passes. An align of 1 asks for no alignment.
	if (align != 1 && ((u32)phys & (align - 1))) {
		cve_err("phy_addr(0x%llx) must be %d byte align!\n",
			(unsigned long long)phys, align);
		return CVE_ERR_INVALID;
	}
	return 0;
}

static u32 cve_aligned_width(u32 width)
{
	// Rounds up to a multiple of 16: 1920 stays 1920, 1921 becomes 1936. A width above 0xFFFFFFF0
	// would wrap to 0, which is one reason the size row is tested before the stride.
	return (width + 15) & ~15u;
}

/* Strides that must equal the aligned width, and the byte size of the image. */
static int cve_image_layout(const CVE_IMAGE_S *img, u32 *planes, u64 *bytes)
{
	// Held as u64 so that the products below are formed in 64 bits and the caller can compare them
	// with the 32-bit limit. Strides count elements, not bytes, which is why the wider types
	// multiply by 2, 4 or 8.
	u64 s0 = img->u32Stride[0], s1 = img->u32Stride[1], h = img->u32Height;

	switch (img->enType) {
	case CVE_IMAGE_TYPE_U8C1:
	case CVE_IMAGE_TYPE_S8C1:
		*planes = 1;
		*bytes = s0 * h;
		return 0;
	// Full luma plus half as much interleaved chroma: 1920x1080 gives 1920 * 1080 * 3 / 2 =
	// 3110400 bytes.
	case CVE_IMAGE_TYPE_YUV420SP:
	case CVE_IMAGE_TYPE_YUV420SP_EXT:
		*planes = 2;
		*bytes = s0 * h * 3 / 2;
		return 0;
	// Chroma as large as the luma, or two 8-bit channels per element. The packed form reports two
	// planes as well, and cve_check_image_mem makes the exception for it.
	case CVE_IMAGE_TYPE_YUV422SP:
	case CVE_IMAGE_TYPE_YUV422SP_EXT:
	case CVE_IMAGE_TYPE_S8C2_PACKAGE:
	case CVE_IMAGE_TYPE_S8C2_PLANAR:
		*planes = 2;
		*bytes = s0 * h * 2;
		return 0;
	// Each chroma plane has half the lines, so the two together take h lines of s1. A 64x64 image
	// with both strides at 64 needs 64 * (64 + 64) = 8192 bytes.
	case CVE_IMAGE_TYPE_YUV420P:
		*planes = 3;
		*bytes = h * (s0 + s1);
		return 0;
	// Both chroma planes keep all h lines, hence twice s1 for each line.
	case CVE_IMAGE_TYPE_YUV422P:
		*planes = 3;
		*bytes = h * (s0 + 2 * s1);
		return 0;
	case CVE_IMAGE_TYPE_S16C1:
	case CVE_IMAGE_TYPE_U16C1:
		*planes = 1;
		*bytes = s0 * h * 2;
		return 0;
	case CVE_IMAGE_TYPE_U8C3_PACKAGE:
	case CVE_IMAGE_TYPE_U8C3_PLANAR:
		*planes = 3;
		*bytes = s0 * h * 3;
		return 0;
	case CVE_IMAGE_TYPE_S32C1:
	case CVE_IMAGE_TYPE_U32C1:
		*planes = 1;
		*bytes = s0 * h * 4;
		return 0;
	case CVE_IMAGE_TYPE_S64C1:
	case CVE_IMAGE_TYPE_U64C1:
		*planes = 1;
		*bytes = s0 * h * 8;
		return 0;
	// This path leaves planes and bytes unset, so a caller must return on a nonzero result before
	// it reads either.
	default:
		cve_err("Unknown image type[%d]\n", img->enType);
		return CVE_ERR_INVALID;
	}
}

/* The layout of an image the helpers were handed: -1 for none. */
static int cve_image_layout_of(const CVE_IMAGE_S *img, u32 *planes, u64 *bytes)
{
	if (!img) {
		cve_err("pstImg is null\n");
		return -1;
	}
	return cve_image_layout(img, planes, bytes);
}

int cve_check_image_stride(const CVE_IMAGE_S *img)
{
	u32 planes, i, aligned;
	u64 bytes;
	int ret = cve_image_layout_of(img, &planes, &bytes);

	if (ret)
		return ret;
	aligned = cve_aligned_width(img->u32Width);
	// Equality is required, not a minimum: for a width of 100 the stride must be 112, and 128 is
	// refused. The loop goes by the plane count of the layout, so U8C3_PACKAGE needs all three
	// stride entries filled in although its channels are interleaved.
	for (i = 0; i < planes; i++) {
		if (img->u32Stride[i] != aligned) {
			cve_err("Invalid stride%u [%d], expected stride%u is equal to %d, width [%d]\n",
				i, img->u32Stride[i], i, aligned,
				img->u32Width);
			return CVE_ERR_INVALID;
		}
	}
	return 0;
}

int cve_check_image_mem(const CVE_IMAGE_S *img)
{
	u32 planes, i, base;
	u64 bytes;
	int ret = cve_image_layout_of(img, &planes, &bytes);

	if (ret)
		return ret;
	// The size is compared with the 32-bit limit before the cast, because a truncated size would
	// have a range checked that is shorter than the image.
	if (bytes > 0xFFFFFFFFull ||
	    cve_check_mem(img->u64PhyAddr[0], (u32)bytes, 16))
		return CVE_ERR_INVALID;
	/* Further planes lie inside the one checked range. */
	base = (u32)img->u64PhyAddr[0];
	// A later plane must start in [base, base + bytes). A 64x64 YUV420SP image at 0x1000 takes
	// 6144 bytes, so the last accepted start is 0x27FF. The sum is formed in u64 so that a range
	// ending at 4 GiB does not wrap.
	for (i = 1; i < planes; i++) {
		u32 a = (u32)img->u64PhyAddr[i];

		if (img->enType == CVE_IMAGE_TYPE_S8C2_PACKAGE ||
		    img->enType == CVE_IMAGE_TYPE_U8C3_PACKAGE)
			break; /* one interleaved plane */
		if (a < base || (u64)a >= (u64)base + bytes)
			return CVE_ERR_INVALID;
	}
	return 0;
}

/* ---------------- shared rules ---------------- */

int cve_crop_on(const CVE_CROP_INFO_S *crop)
{
	// Just KMP_TRUE turns the window on; any other value counts as off.
	return crop->bEnable == KMP_TRUE;
}

int cve_chk_size(const char *tag, const char *name, u32 w, u32 h,
		 const struct cve_img_size *row)
{
	// Both ends are inclusive. The row is read without a NULL test, so it must come from a
	// successful lookup or a fixed record.
	if (w < row->min_w || w > row->max_w || h < row->min_h ||
	    h > row->max_h) {
		cve_err("[%s] %s->u32Width=%d %s->u32Height=%d error\n", tag,
			name, w, name, h);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_img_mem(const char *tag, const CVE_IMAGE_S *img)
{
	// Strides go first because the extent in the memory check is built from them.
	if (cve_check_image_stride(img)) {
		cve_err("[%s] Stride is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	if (cve_check_image_mem(img)) {
		cve_err("[%s] Image memory area is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_img(const char *tag, const char *name, const CVE_IMAGE_S *img,
		const struct cve_img_size *row)
{
	if (cve_chk_size(tag, name, img->u32Width, img->u32Height, row))
		return CVE_ERR_INVALID;
	return cve_chk_img_mem(tag, img);
}

// Indexed directly by image type, so the order must follow the enum, with the two _EXT types at
// the end. A type added to the enum without a name here would leave a NULL slot.
static const char *const cve_type_names[CVE_IMAGE_TYPE_BUTT] = {
	"CVE_IMAGE_TYPE_U8C1",         "CVE_IMAGE_TYPE_S8C1",
	"CVE_IMAGE_TYPE_YUV420SP",     "CVE_IMAGE_TYPE_YUV422SP",
	"CVE_IMAGE_TYPE_YUV420P",      "CVE_IMAGE_TYPE_YUV422P",
	"CVE_IMAGE_TYPE_S8C2_PACKAGE", "CVE_IMAGE_TYPE_S8C2_PLANAR",
	"CVE_IMAGE_TYPE_S16C1",        "CVE_IMAGE_TYPE_U16C1",
	"CVE_IMAGE_TYPE_U8C3_PACKAGE", "CVE_IMAGE_TYPE_U8C3_PLANAR",
	"CVE_IMAGE_TYPE_S32C1",        "CVE_IMAGE_TYPE_U32C1",
	"CVE_IMAGE_TYPE_S64C1",        "CVE_IMAGE_TYPE_U64C1",
	"CVE_IMAGE_TYPE_YUV420SP_EXT", "CVE_IMAGE_TYPE_YUV422SP_EXT",
};

int cve_chk_type(const char *tag, const char *name, const CVE_IMAGE_S *img,
		 u32 type)
{
	// The wanted type also picks the name in the message, so it must be below CVE_IMAGE_TYPE_BUTT.
	if (img->enType != type) {
		cve_err("[%s] %s->enType(%d) set error, need set %s.\n", tag,
			name, img->enType, cve_type_names[type]);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_type_eq(const char *tag, const char *n1, const CVE_IMAGE_S *a,
		    const char *n2, const CVE_IMAGE_S *b)
{
	if (a->enType != b->enType) {
		cve_err("[%s] %s->enType(%d) not equal %s->enType(%d), need equal.\n",
			tag, n2, b->enType, n1, a->enType);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_same_size(const char *tag, const char *n1, u32 w1, u32 h1,
		      const char *n2, u32 w2, u32 h2)
{
	if (w1 != w2 || h1 != h2) {
		cve_err("[%s] %s->u32Width(%d) %s->u32Width(%d) set error\n",
			tag, n1, w1, n2, w2);
		cve_err("[%s] %s->u32Height(%d) %s->u32Height(%d) set error\n",
			tag, n1, h1, n2, h2);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_img_same(const char *tag, const char *n1, const CVE_IMAGE_S *a,
		     const char *n2, const CVE_IMAGE_S *b)
{
	return cve_chk_same_size(tag, n1, a->u32Width, a->u32Height, n2,
				 b->u32Width, b->u32Height);
}

int cve_chk_crop_row(const char *tag, const char *cname,
		     const CVE_CROP_INFO_S *crop, u32 max_w, u32 max_h)
{
	// Upper bounds only: the row's minimum is not applied to a window, so 32x32 passes here.
	if (crop->u16Width > max_w || crop->u16Height > max_h) {
		cve_err("[%s] %s->u16Width=%d %s->u16Height=%d error\n", tag,
			cname, crop->u16Width, cname, crop->u16Height);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_crop_inside(const char *tag, const char *cname,
			const CVE_CROP_INFO_S *crop, const char *name, u32 w,
			u32 h)
{
	// The offset counts: a window 1000 wide at X 920 ends at 1920 and just fits a 1920 source,
	// while X 922 is refused.
	if ((u32)crop->u16X + crop->u16Width > w) {
		cve_err("[%s] %s->u16Width=%d != %s->u32Width=%d error\n", tag,
			cname, crop->u16Width, name, w);
		return CVE_ERR_INVALID;
	}
	if ((u32)crop->u16Y + crop->u16Height > h) {
		cve_err("[%s] %s->u16Width=%d != %s->u32Height=%d error\n", tag,
			cname, crop->u16Width, name, h);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_crop_even(const char *tag, const char *cname,
		      const CVE_CROP_INFO_S *crop, int height_too)
{
	// Zero counts as even and passes, so a caller that needs a non-empty window must test for that
	// itself.
	if (crop->u16Width & 1) {
		cve_err("[%s] %s->u16Width must be even number", tag, cname);
		return CVE_ERR_INVALID;
	}
	if (height_too && (crop->u16Height & 1)) {
		cve_err("[%s] %s->u16Height must be even number", tag, cname);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_crop_fits(const char *tag, const char *cname,
		      const CVE_CROP_INFO_S *crop, const char *name,
		      const CVE_IMAGE_S *img)
{
	// X and Y are left out, unlike in cve_chk_crop_inside: a 640x480 window at X 1000 fits a
	// 640x480 image.
	if (crop->u16Width > img->u32Width) {
		cve_err("[%s] %s->u16Width=%d != %s->u32Width=%d error\n", tag,
			cname, crop->u16Width, name, img->u32Width);
		return CVE_ERR_INVALID;
	}
	if (crop->u16Height > img->u32Height) {
		cve_err("[%s] %s->u16Width=%d != %s->u32Height=%d error\n", tag,
			cname, crop->u16Width, name, img->u32Height);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_mode(const char *tag, const char *field, u32 value, u32 max)
{
	// The value is unsigned and modes start at 0, so one comparison covers the range; a negative
	// number arrives as a huge one and is refused.
	if (value > max) {
		cve_err("[%s][%s] not support this mode [%d], valid range [0, %u]\n",
			tag, field, value, max);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_value(const char *tag, const char *field, s32 value, s32 lo, s32 hi)
{
	// Signed and inclusive at both ends. The test on lo below changes the wording of the message,
	// not the result.
	if (value < lo || value > hi) {
		if (lo == 0)
			cve_err("[%s] [%s](%d) set value error, value must in[0, %d]\n",
				tag, field, value, hi);
		else
			cve_err("[%s] [%s](%d) set value error, value must in[%d, %d]\n",
				tag, field, value, lo, hi);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_bool(const char *tag, const char *field, u32 value)
{
	if (value != KMP_TRUE && value != KMP_FALSE) {
		cve_err("[%s][%s] (%d) must be KMP_TRUE or KMP_FALSE!\n", tag,
			field, value);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_mem_info(const char *tag, const char *name,
		     const CVE_MEM_INFO_S *mem)
{
	// An empty range has no extent to check, so a zero size is refused before the zone is asked.
	if (mem->u32Size == 0) {
		cve_err("[%s] %s->u32Size=%d error\n", tag, name, mem->u32Size);
		return CVE_ERR_INVALID;
	}
	if (cve_check_mem(mem->u64PhyAddr, mem->u32Size, 16)) {
		cve_err("[%s] Memory area is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_data(const char *tag, const char *name, const CVE_DATA_S *data,
		 const struct cve_img_size *row)
{
	if (cve_chk_size(tag, name, data->u32Width, data->u32Height, row))
		return CVE_ERR_INVALID;
	if (data->u32Stride != cve_aligned_width(data->u32Width)) {
		cve_err("[%s] %s->u32Stride=%d error\n", tag, name,
			data->u32Stride);
		return CVE_ERR_INVALID;
	}
	// Align 1 asks for no alignment here, unlike images and memory records. The product fits in
	// u32 once the size row has passed: even 7680x4320 gives 33177600.
	if (cve_check_mem(data->u64PhyAddr, data->u32Stride * data->u32Height,
			  1)) {
		cve_err("[%s] Memory area is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	return 0;
}

int cve_chk_raw(const char *tag, const char *name, const CVE_RAW_S *raw,
		const struct cve_img_size *row)
{
	if (cve_chk_size(tag, name, raw->u32Width, raw->u32Height, row))
		return CVE_ERR_INVALID;
	if (raw->u32Stride != cve_aligned_width(raw->u32Width)) {
		cve_err("[%s] Stride is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	/* A packed or wide raw line is read over more bytes than its stride. */
	if (cve_chk_mode(tag, "enMode", raw->enMode, 5))
		return CVE_ERR_INVALID;
	// The extent comes from the line length in bytes, not from the stride, and is worked out after
	// the mode is known to be in range.
	if (cve_check_mem(raw->u64PhyAddr,
			  cve_raw_line_bytes(raw) * raw->u32Height, 16)) {
		cve_err("[%s] Raw memory area is invalid\n", tag);
		return CVE_ERR_INVALID;
	}
	return 0;
}
