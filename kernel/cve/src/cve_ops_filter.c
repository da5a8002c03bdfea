// SPDX-License-Identifier: GPL-2.0
/*
 * Operator programming of the filter family: filter, colour conversion,
 * filter-and-CSC, sobel, magnitude-and-angle, dilate and erode, order
 * statistics, canny hysteresis edge, LBP and norm-grad.
 */
#include "cve_ops.h"

// Builds engine commands for neighbourhood filters, colour conversion, gradients and texture
// operators. Each fill function prepares a cve_cmd_build on its stack, adds source and then
// destination planes, sets the geometry and writes operator words from CVE_OP_WORD on. The
// CVE_PROG tables name the register and bit range of those words in the same order, so a table and
// the code that fills its words must change together. When a plane is refused, the function
// returns before the encoding step, so slot and line_num are not handed on.
#define CVE_MASK_LINES(first)                                               \
	{ (first), 31, 0 }, { (first) + 4, 31, 0 }, { (first) + 8, 31, 0 }, \
		{ (first) + 12, 31, 0 }, { (first) + 16, 31, 0 },           \
	{                                                                   \
		(first) + 20, 31, 0                                         \
	}
/* Gradient masks lose bits 31 and 30 of each word; byte 24 keeps six bits. */
#define CVE_GRAD_MASK_LINES(first)                                          \
	{ (first), 29, 0 }, { (first) + 4, 29, 0 }, { (first) + 8, 29, 0 }, \
		{ (first) + 12, 29, 0 }, { (first) + 16, 29, 0 },           \
		{ (first) + 20, 29, 0 },                                    \
	{                                                                   \
		(first) + 24, 5, 0                                          \
	}

// Each entry is register, top bit, low bit, and entry n takes operator word n. Values already sit
// at their register position: w[0] of the filter has its 4 at bit 16 and its type flag at bit 24,
// matching 24 to 16 here.
CVE_PROG(filter_task_cmd_queue, 1, 1, { 0x47C, 24, 16 }, { 0x480, 31, 0 },
	 { 0x484, 31, 0 }, { 0x488, 7, 0 }, CVE_MASK_LINES(0x59C),
	 { 0x5B4, 31, 0 });
CVE_PROG(csc_task_cmd_queue, 2, 1, { 0x48C, 31, 8 }, { 0x490, 29, 16 },
	 { 0x5B8, 19, 0 }, { 0x5BC, 9, 0 }, { 0x5C0, 31, 0 }, { 0x5C4, 31, 0 },
	 { 0x5C8, 31, 0 }, { 0x5CC, 19, 0 }, { 0x5D0, 25, 0 });
// The nine conversion words come before the seven mask words. The fill function depends on that
// order, because it appends the mask where cve_put_csc stopped.
CVE_PROG(filter_and_csc_task_cmd_queue, 3, 0, { 0x48C, 31, 8 },
	 { 0x490, 29, 16 }, { 0x5B8, 19, 0 }, { 0x5BC, 9, 0 }, { 0x5C0, 31, 0 },
	 { 0x5C4, 31, 0 }, { 0x5C8, 31, 0 }, { 0x5CC, 19, 0 }, { 0x5D0, 25, 0 },
	 CVE_MASK_LINES(0x59C), { 0x5B4, 31, 0 });
// One control word, then two masks of seven words, 15 words in all: the mask as given starts at
// 0x5D4 and its transposed copy at 0x5F0.
CVE_PROG(sobel_task_cmd_queue, 4, 1, { 0x494, 25, 24 },
	 CVE_GRAD_MASK_LINES(0x5D4), CVE_GRAD_MASK_LINES(0x5F0));
CVE_PROG(mag_and_ang_task_cmd_queue, 5, 1, { 0x498, 31, 0 },
	 CVE_GRAD_MASK_LINES(0x5D4), CVE_GRAD_MASK_LINES(0x5F0));
// Serves both dilate and erode; bit 0 of 0x4B8 is what tells them apart.
CVE_PROG(erode_dilate_task_cmd_queue, 7, 0, { 0x4B8, 0, 0 },
	 CVE_MASK_LINES(0x59C), { 0x5B4, 31, 0 });
CVE_PROG(ord_stat_filter_task_cmd_queue, 15, 1, { 0x4EC, 25, 0 });
CVE_PROG(canny_edge_task_cmd_queue, 21, 0, { 0x528, 31, 0 }, { 0x530, 24, 24 },
	 CVE_GRAD_MASK_LINES(0x5D4), CVE_GRAD_MASK_LINES(0x5F0));
CVE_PROG(lbp_task_cmd_queue, 22, 1, { 0x534, 24, 16 });
CVE_PROG(norm_grad_task_cmd_queue, 23, 1, { 0x538, 29, 16 },
	 CVE_GRAD_MASK_LINES(0x5D4), CVE_GRAD_MASK_LINES(0x5F0));

/* Six mask words and the 25th byte into consecutive operator words. */
static u32 *cve_put_mask(u32 *w, const s8 *mask, int transposed)
{
	u32 last;

	cve_pack_mask(mask, transposed, w, &last);
	w[6] = last;
	return w + 7;
}

/* Mask words, then byte 24 in [31:24] with the normalisation in [5:0]. */
static u32 *cve_put_filter_mask(u32 *w, const s8 *mask, u32 norm)
{
	u32 last;

	cve_pack_mask(mask, 0, w, &last);
	// The normalisation is cut to six bits, so values above 63 wrap. A last byte of 1 with a norm
	// of 7 gives 0x01000007.
	w[6] = (norm & 0x3F) | (last << 24);
	return w + 7;
}

// Writes the same 5x5 mask twice, as given and transposed, so callers supply the mask of one
// direction only. The inner call returns the position seven words further on, where the transposed
// copy starts; 14 words are used in total.
static u32 *cve_put_grad_masks(u32 *w, const s8 *mask)
{
	return cve_put_mask(cve_put_mask(w, mask, 0), mask, 1);
}

/* Source and destination image with the standard geometry. */
static int cve_fill_src_dst(struct cve_cmd_build *b, const CVE_IMAGE_S *src,
			    const CVE_IMAGE_S *dst, const CVE_CROP_INFO_S *crop)
{
	int ret = fill_src_image(b, src);

	if (!ret)
		ret = fill_dst_image(b, dst);
	// This runs even after a refused plane. Callers test ret before they go on, so the geometry of
	// a failed build is never encoded.
	cve_set_sg(b, src, dst, crop);
	return ret;
}

int cve_fill_filter_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_FILTER_ARG_S *arg = p;
	u32 type = arg->stSrcImage.enType;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 1, type, type, 0);
	// Single-channel images need the channel setting 2 on read and write channel 1; other types
	// keep what cve_build_init chose from the type.
	if (type == CVE_IMAGE_TYPE_U8C1) {
		b.param[CVE_RD_CH(1)] = 2;
		b.param[CVE_WR_CH(1)] = 2;
	}
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	// Bit 24 is set for every source type except U8C1, so a U8C1 image gives 0x00040000 and the
	// others 0x01040000.
	w[0] = (4u << 16) | ((type != CVE_IMAGE_TYPE_U8C1 ? 1u : 0u) << 24);
	w[1] = 0x020102FF;
	w[2] = 0x020102FC;
	w[3] = 0x01;
	cve_put_filter_mask(&w[4], arg->stCtrl.as8Mask, arg->stCtrl.u8Norm);
	return cve_finish(&b, &filter_task_cmd_queue, slot, line_num);
}

/* ---------------- colour conversion ---------------- */

struct cve_csc_mode {
	// Goes to bits 31:28 of the first conversion word, next to the constant bit 24.
	u8 code;
	u8 chroma_lo; /* 0x490 [21:16] */
	u8 chroma_hi; /* 0x490 [29:24] */
	// Index into cve_csc_sets. The combined filter-and-CSC operator leaves it at 0 and passes its
	// own set instead.
	u8 set;
};

enum {
	CVE_CSC_SET_A,
	CVE_CSC_SET_B,
	CVE_CSC_SET_ID
};

// Indexed directly by enMode. Rows 10 to 15 repeat rows 0 to 5; what separates those modes is the
// 0x10 that cve_fill_csc_task passes to cve_build_init for modes 0 to 5 only. Reordering rows
// would therefore break that test as well.
static const struct cve_csc_mode cve_csc_modes[18] = {
	{ 0, 0x24, 0x24, CVE_CSC_SET_A },  { 0, 6, 0x24, CVE_CSC_SET_A },
	{ 1, 0x24, 0x24, CVE_CSC_SET_A },  { 2, 0x24, 0x24, CVE_CSC_SET_A },
	{ 3, 0x24, 0x24, CVE_CSC_SET_B },  { 3, 0x24, 6, CVE_CSC_SET_B },
	{ 4, 0x24, 0x24, CVE_CSC_SET_ID }, { 5, 0x24, 0x24, CVE_CSC_SET_ID },
	{ 0, 6, 0x24, CVE_CSC_SET_ID },    { 0, 0x24, 6, CVE_CSC_SET_ID },
	{ 0, 0x24, 0x24, CVE_CSC_SET_A },  { 0, 6, 0x24, CVE_CSC_SET_A },
	{ 1, 0x24, 0x24, CVE_CSC_SET_A },  { 2, 0x24, 0x24, CVE_CSC_SET_A },
	{ 3, 0x24, 0x24, CVE_CSC_SET_B },  { 3, 0x24, 6, CVE_CSC_SET_B },
	{ 4, 0x24, 6, CVE_CSC_SET_ID },    { 5, 0x24, 6, CVE_CSC_SET_ID },
};

struct cve_csc_set {
	// 3x3 matrix stored row by row, with 256 standing for 1.0 as the identity set shows. Each
	// value must fit ten signed bits, -512 to 511, because cve_csc_word keeps no more.
	s16 c[9];
	// Offsets are ten-bit values; 0x380 read as ten-bit two's complement is -128.
	u16 in_off;
	u16 out_off;
};

// Placed by enum name, so the order of the sets here may change without touching cve_csc_modes.
static const struct cve_csc_set cve_csc_sets[] = {
	[CVE_CSC_SET_A] = { { 256, 0, 359, 256, -88, -183, 256, 454, 0 },
			    0x380,
			    0 },
	[CVE_CSC_SET_B] = { { 76, 150, 29, -43, -84, 128, 128, -107, -21 },
			    0,
			    0x80 },
	[CVE_CSC_SET_ID] = { { 256, 0, 0, 0, 256, 0, 0, 0, 256 }, 0, 0 },
};

// Packs column k of the matrix: row 0 in [31:22], row 1 in [20:11], row 2 in [9:0]. The shift by
// 22 drops the sign extension of the first value, the masks do so for the other two. For set A and
// k = 1 the values 0, -88 and 454 become 0, 0x3A8 and 0x1C6, giving 0x001D41C6.
static u32 cve_csc_word(const s16 *c, u32 k)
{
	return ((u32)c[k] << 22) | (((u32)c[k + 3] & 0x3FF) << 11) |
	       ((u32)c[k + 6] & 0x3FF);
}

/* Conversion lines: mode code, chroma fields, offsets and coefficients. */
static u32 *cve_put_csc(u32 *w, const struct cve_csc_mode *m,
			const struct cve_csc_set *set)
{
	w[0] = (1u << 24) | ((u32)m->code << 28);
	w[1] = ((u32)m->chroma_lo << 16) | ((u32)m->chroma_hi << 24);
	// The input offset is written three times over two words, at bits 19:10 and 9:0 of consecutive
	// registers in the table, one field short of the output pair below, which uses bits 19:10 and
	// 25:16.
	w[2] = (u32)set->in_off << 10;
	w[3] = set->in_off;
	w[4] = cve_csc_word(set->c, 0);
	w[5] = cve_csc_word(set->c, 1);
	w[6] = cve_csc_word(set->c, 2);
	w[7] = (u32)set->out_off << 10;
	w[8] = (u32)set->out_off << 16;
	return w + 9;
}

// Looks the mode up in cve_csc_modes, which yields the mode code, chroma fields and coefficient
// set, then picks channel settings from the image types. An unknown mode is logged but not
// refused: the command is still built, with code 0 and the identity matrix, and the call can
// return 0.
int cve_fill_csc_task(void *p, u8 *slot, u32 *line_num)
{
	static const struct cve_csc_mode invalid = { 0, 0x24, 0x24,
						     CVE_CSC_SET_ID };
	CVE_CSC_ARG_S *arg = p;
	const struct cve_csc_mode *m;
	struct cve_cmd_build b;
	u32 src, dst, mode = arg->stCtrl.enMode;
	int ret;

	/*
	 * The extended semi-planar types convert as their plain ones; the
	 * caller reads the folded type back.
	 */
	if (arg->stSrcImage.enType == CVE_IMAGE_TYPE_YUV420SP_EXT)
		arg->stSrcImage.enType = CVE_IMAGE_TYPE_YUV420SP;
	else if (arg->stSrcImage.enType == CVE_IMAGE_TYPE_YUV422SP_EXT)
		arg->stSrcImage.enType = CVE_IMAGE_TYPE_YUV422SP;
	src = arg->stSrcImage.enType;
	dst = arg->stDstImage.enType;
	if (mode < ARRAY_SIZE(cve_csc_modes)) {
		m = &cve_csc_modes[mode];
	} else {
		cve_err("Invalid CSC mode\n");
		m = &invalid;
	}
	// Modes 0 to 5 carry the extra 0x10; modes 10 to 15 use equal table rows without it.
	cve_build_init(&b, 2, src, dst, mode <= 5 ? 0x10 : 0);
	if (src == CVE_IMAGE_TYPE_YUV420SP || src == CVE_IMAGE_TYPE_YUV422SP) {
		b.param[CVE_RD_CH(0)] = 1;
		b.param[CVE_RD_CH(1)] = 1;
	} else if (src == CVE_IMAGE_TYPE_U8C3_PACKAGE) {
		b.param[CVE_RD_CH(0)] = 2;
	} else if (src == CVE_IMAGE_TYPE_U8C3_PLANAR) {
		// Three separate planes are read, so three read channels are set; the packed form above
		// needs only channel 0.
		b.param[CVE_RD_CH(0)] = 1;
		b.param[CVE_RD_CH(1)] = 1;
		b.param[CVE_RD_CH(2)] = 1;
	}
	if (dst == CVE_IMAGE_TYPE_U8C3_PACKAGE)
		b.param[CVE_WR_CH(0)] = 2;
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	cve_put_csc(&b.param[CVE_OP_WORD], m, &cve_csc_sets[m->set]);
	return cve_finish(&b, &csc_task_cmd_queue, slot, line_num);
}

int cve_fill_filter_and_csc_task(void *p, u8 *slot, u32 *line_num)
{
	// Not the same as set A: 358, -87, -182 and 453 each differ by one from its 359, -88, -183 and
	// 454. Merging the two would change the programmed coefficients.
	static const struct cve_csc_set fixed = {
		{ 256, 0, 358, 256, -87, -182, 256, 453, 0 }, 0x380, 0
	};
	CVE_FILTER_AND_CSC_ARG_S *arg = p;
	// Only enMode 0 selects 0x24 for the low chroma field; any other value gives 6.
	struct cve_csc_mode m = { 0, arg->stCtrl.enMode == 0 ? 0x24 : 6, 0x24,
				  0 };
	struct cve_cmd_build b;
	u32 dst = arg->stDstImage.enType;
	u32 *w;
	int ret;

	cve_build_init(&b, 3, arg->stSrcImage.enType, dst, 0x10);
	b.param[CVE_RD_CH(1)] = 1;
	if (dst == CVE_IMAGE_TYPE_U8C3_PACKAGE)
		b.param[CVE_WR_CH(0)] = 2;
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	// The returned pointer is word 9, the first mask word in this operator's table.
	w = cve_put_csc(&b.param[CVE_OP_WORD], &m, &fixed);
	cve_put_filter_mask(w, arg->stCtrl.as8Mask, arg->stCtrl.u8Norm);
	return cve_finish(&b, &filter_and_csc_task_cmd_queue, slot, line_num);
}

/* ---------------- gradients ---------------- */

int cve_fill_sobel_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_SOBEL_ARG_S *arg = p;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 4, 0, 0, 0);
	// Both gradient planes are added whatever enOutCtrl selects, so the argument must describe
	// both. The order H then V fixes which destination slot each one gets.
	ret = fill_src_image(&b, &arg->stSrcImage);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstH);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstV);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stDstH, &arg->stCtrl.stCrop);
	b.param[CVE_OP_WORD] = (arg->stCtrl.enOutCtrl & 3) << 24;
	cve_put_grad_masks(&b.param[CVE_OP_WORD + 1], arg->stCtrl.as8Mask);
	return cve_finish(&b, &sobel_task_cmd_queue, slot, line_num);
}

// Fills one source, the magnitude plane and, for output modes 1 and 2, an angle plane. It encodes
// the command itself instead of calling cve_finish, because the angle stride may need changing
// between the common setup and the encoding.
int cve_fill_mag_and_ang_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_MAG_AND_ANG_ARG_S *arg = p;
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	u32 out = arg->stCtrl.enOutCtrl;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 5, 0, 0, 0);
	ret = fill_src_image(&b, src);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstMag);
	if (!ret && (out == 1 || out == 2))
		ret = fill_dst_image(&b, &arg->stDstAng);
	if (ret)
		return ret;
	cve_set_geometry(&b, src->u32Width, src->u32Height, src->u32Width,
			 src->u32Height, &arg->stCtrl.stCrop, src->u32Width,
			 src->u32Height);
	// The parameter fills [15:0], bit 16 is always set and the output mode sits in [25:24].
	b.param[CVE_OP_WORD] =
		arg->stCtrl.u16Param | (1u << 16) | ((out & 3) << 24);
	cve_put_grad_masks(&b.param[CVE_OP_WORD + 1], arg->stCtrl.as8Mask);
	cve_common_params_init(&b);
	// Mode 1 halves the stride field of the second destination, rounding up: 9 becomes 5. The
	// field is read back from b.param, so this must follow cve_common_params_init and precede
	// cve_build_cmd.
	if (out == 1)
		cve_set_dst_stride_field(
			b.param, 1, (cve_dst_stride_field(b.param, 1) + 1) / 2);
	*line_num = cve_build_cmd(&mag_and_ang_task_cmd_queue, b.param, slot);
	return 0;
}

/* ---------------- morphology and order statistics ---------------- */

static int cve_fill_morph(CVE_DILATE_ARG_S *arg, u32 dilate, u8 *slot,
			  u32 *line_num)
{
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 7, 0, 0, 0);
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	w[0] = dilate;
	// A norm of 0 leaves the low bits of the last mask word clear; only the 25th mask byte is in
	// it.
	cve_put_filter_mask(&w[1], (const s8 *)arg->stCtrl.au8Mask, 0);
	return cve_finish(&b, &erode_dilate_task_cmd_queue, slot, line_num);
}

int cve_fill_dilate_task(void *arg, u8 *slot, u32 *line_num)
{
	return cve_fill_morph(arg, 1, slot, line_num);
}

// Passes 0 where dilate passes 1; planes, crop and mask are handled alike.
int cve_fill_erode_task(void *arg, u8 *slot, u32 *line_num)
{
	return cve_fill_morph(arg, 0, slot, line_num);
}

// Turns the mode into one index k and writes it three times. Modes 0, 1 and 2 give 0x01000000,
// 0x01040404 and 0x01080808, and a mode beyond the table is treated as mode 0 without an error.
int cve_fill_ord_stat_filter_task(void *p, u8 *slot, u32 *line_num)
{
	static const u8 k_of_mode[] = { 0, 4, 8 };
	CVE_ORD_STAT_FILTER_ARG_S *arg = p;
	struct cve_cmd_build b;
	u32 k = arg->stCtrl.enMode < ARRAY_SIZE(k_of_mode)
			? k_of_mode[arg->stCtrl.enMode]
			: 0;
	int ret;

	cve_build_init(&b, 15, 0, 0, 0);
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	b.param[CVE_OP_WORD] = 0x01000000u | k << 16 | k << 8 | k;
	return cve_finish(&b, &ord_stat_filter_task_cmd_queue, slot, line_num);
}

/* ---------------- edges and texture ---------------- */

int cve_fill_canny_hys_edge_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_CANNY_HYS_EDGE_ARG_S *arg = p;
	const CVE_CANNY_HYS_EDGE_CTRL_S *c = &arg->stCtrl;
	u32 edge_stride = arg->stEdge.u32Stride[0] * 4;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 21, 0, 0, 0);
	b.param[CVE_WR_CH(1)] = 2;
	// Planes take slots in call order: the source and work memory are read, then edge, stack and
	// the same work memory are written. The work memory is sized from the source for reading and
	// from the edge image for writing, so it has to satisfy both.
	ret = fill_src_image(&b, &arg->stSrcImage);
	if (!ret)
		ret = fill_src_area(&b, "(&pstCannyHysEdgeCtrl->stMem)",
				    &c->stMem, arg->stSrcImage.u32Stride[0] * 4,
				    arg->stSrcImage.u32Height);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stEdge);
	if (!ret)
		ret = fill_dst_area(&b, "pstStack", &arg->stStack, edge_stride,
				    arg->stEdge.u32Height);
	if (!ret)
		ret = fill_dst_area(&b, "(&pstCannyHysEdgeCtrl->stMem)",
				    &c->stMem, edge_stride,
				    arg->stEdge.u32Height);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stEdge, &c->stCrop);
	// The first threshold word has au16Param[0] in its upper half and au16Param[1] in its lower
	// half.
	w[0] = ((u32)c->au16Param[0] << 16) | c->au16Param[1];
	w[1] = (c->bGauss & 1) << 24;
	cve_put_grad_masks(&w[2], c->as8Mask);
	cve_common_params_init(&b);
	// The edge plane's stride field is divided by four, rounding up, so 20 becomes 5 and 21
	// becomes 6. As with magnitude-and-angle, the common setup must already have filled the field.
	cve_set_dst_stride_field(b.param, 0,
				 (cve_dst_stride_field(b.param, 0) + 3) >> 2);
	*line_num = cve_build_cmd(&canny_edge_task_cmd_queue, b.param, slot);
	return 0;
}

int cve_fill_lbp_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_LBP_ARG_S *arg = p;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 22, 0, 0, 0);
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage,
			       &arg->stCtrl.stCrop);
	if (ret)
		return ret;
	// The table covers bits 24 to 16 only: the eight-bit parameter in [23:16] and a one-bit mode
	// above it.
	b.param[CVE_OP_WORD] = ((u32)arg->stCtrl.u8Param << 16) |
			       ((arg->stCtrl.enMode & 1) << 24);
	return cve_finish(&b, &lbp_task_cmd_queue, slot, line_num);
}

int cve_fill_norm_grad_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_NORM_GRAD_ARG_S *arg = p;
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 23, 0, 0, 0);
	ret = fill_src_image(&b, src);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstH);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstV);
	// The combined HV plane is added after H and V in every output mode; enOutCtrl only changes
	// the control word below.
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstHV);
	if (ret)
		return ret;
	cve_set_geometry(&b, src->u32Width, src->u32Height, src->u32Width,
			 src->u32Height, &arg->stCtrl.stCrop, src->u32Width,
			 src->u32Height);
	// The norm goes to [23:16] and the output mode to [29:28], so the mode sits four bits higher
	// than in sobel.
	b.param[CVE_OP_WORD] = ((u32)arg->stCtrl.u8Norm << 16) |
			       ((arg->stCtrl.enOutCtrl & 3) << 28);
	cve_put_grad_masks(&b.param[CVE_OP_WORD + 1], arg->stCtrl.as8Mask);
	return cve_finish(&b, &norm_grad_task_cmd_queue, slot, line_num);
}
