// SPDX-License-Identifier: GPL-2.0
/*
 * Operator programming of the pixel, statistics and table family: DMA, luma
 * statistics, thresholds, 16bit-to-8bit, the ALU operations, integral image,
 * histogram, equalisation, map, NCC, CCL and SAD.
 */
#include "cve_ops.h"

// Builds commands for memory copies, luma statistics, thresholds, arithmetic, histograms, table
// mapping, correlation, labelling and SAD. Each fill function starts a cve_cmd_build, adds planes,
// sets the geometry, packs its control block into operator words and encodes them into the slot.
// Related operators share one builder: the 16-bit thresholds differ by program and two words, the
// ALU operations by three. Luma statistics has no program of its own and runs as a DMA command.
// Geometry has to be set before the histogram weight or the segment sizes are computed, because
// both read the window back from the build.
CVE_PROG(dma_task_cmd_queue, 0, 0, { 0x46C, 31, 0 }, { 0x470, 31, 0 },
	 { 0x474, 31, 0 }, { 0x478, 31, 0 });
CVE_PROG(thresh_task_cmd_queue, 8, 0, { 0x4BC, 26, 16 }, { 0x4C0, 31, 0 });
CVE_PROG(thresh_s16_task_cmd_queue, 12, 0, { 0x4D4, 25, 0 }, { 0x4D8, 31, 0 });
CVE_PROG(thresh_u16_task_cmd_queue, 13, 0, { 0x4DC, 24, 0 }, { 0x4E0, 31, 0 });
CVE_PROG(_16bit_to_8bit_task_cmd_queue, 14, 0, { 0x4E4, 25, 24 },
	 { 0x4E8, 31, 0 });
// Three words that every ALU operation supplies, with 0 where it has no use for one; the third
// goes to 0x664, apart from the first two.
CVE_PROG(alu_task_cmd_queue, 9, 1, { 0x4C4, 18, 8 }, { 0x4C8, 31, 0 },
	 { 0x664, 31, 0 });
CVE_PROG(integ_task_cmd_queue, 10, 1, { 0x4CC, 17, 0 });
CVE_PROG(hist_task_cmd_queue, 11, 0, { 0x4CC, 17, 0 }, { 0x4D0, 31, 0 });
CVE_PROG(equalize_hist_task_cmd_queue, 17, 0, { 0x4CC, 17, 0 },
	 { 0x4D0, 31, 0 });
// Map and ncc use the same register 0x4F0 but different bits: 25:24 here, 23:0 for ncc.
CVE_PROG(map_task_cmd_queue, 16, 1, { 0x4F0, 25, 24 });
CVE_PROG(ncc_task_cmd_queue, 18, 1, { 0x4F0, 23, 0 });
CVE_PROG_NOLINES(ccl_task_cmd_queue, 19, 0);
CVE_PROG(sad_task_cmd_queue, 27, 0, { 0x590, 9, 0 }, { 0x594, 31, 0 });

// Adds planes only. Unlike the function of the same name in the filter family it leaves the
// geometry to the caller, since the operators here set it in different ways.
static int cve_fill_src_dst(struct cve_cmd_build *b, const CVE_IMAGE_S *src,
			    const CVE_IMAGE_S *dst)
{
	int ret = fill_src_image(b, src);

	return ret ? ret : fill_dst_image(b, dst);
}

/* ---------------- DMA and luma statistics ---------------- */

int cve_fill_dma_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_DMA_ARG_S *arg = p;
	const CVE_DMA_CTRL_S *c = &arg->stCtrl;
	const CVE_DATA_S *src = &arg->stSrcDATA, *dst = &arg->stDstDATA;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	u32 mode = c->enMode, q = 0;
	u16 *sz = b.blk.size;

	cve_build_init(&b, 0, 0, 0, 0);
	// Every mode except the segment copy sets read and write channel 0 to 4.
	if (mode != 1) {
		b.param[CVE_RD_CH(0)] = 4;
		b.param[CVE_WR_CH(0)] = 4;
	}
	fill_src_mem(&b, src->u64PhyAddr, src->u32Stride);
	fill_dst_mem(&b, dst->u64PhyAddr, dst->u32Stride);
	// With a crop window the output takes the window's size; without one it takes the
	// destination's size.
	if (c->stCrop.bEnable == KMP_TRUE)
		cve_set_geometry(&b, src->u32Width, src->u32Height,
				 c->stCrop.u16Width, c->stCrop.u16Height,
				 &c->stCrop, 0, 0);
	else
		cve_set_geometry(&b, src->u32Width, src->u32Height,
				 dst->u32Width, dst->u32Height, NULL,
				 src->u32Width, src->u32Height);
	// The segment copy overrides the output size set above, using the window that cve_set_geometry
	// left in sz.
	if (mode == 1) {
		/*
		 * Segment copy: elements of each horizontal segment, every
		 * u8VerSegRows-th line.
		 */
		q = sz[CVE_WIN_W] / c->u8HorSegSize;
		// For a 64x10 window, segments of 8, elements of 2 and every third row, q is 8, the output
		// is 2 * 8 = 16 bytes wide and (10 + 2) / 3 = 4 lines high. Both u8HorSegSize and
		// u8VerSegRows are divisors here, so they must be nonzero on entry.
		sz[CVE_DST_W] = (u16)(c->u8ElemSize * q);
		sz[CVE_DST_H] = (u16)((sz[CVE_WIN_H] + c->u8VerSegRows - 1) /
				      c->u8VerSegRows);
		w[0] = (1u << 28) | c->u8VerSegRows |
		       ((u32)c->u8HorSegSize << 8) | ((u32)c->u8ElemSize << 16);
		// Window width rounded down to whole segments: a width of 70 with segments of 8 gives 64,
		// and the remaining 6 are left out.
		w[3] = ((c->u8HorSegSize * q) & 0x3FFF) << 16;
	} else {
		w[0] = (mode & 7) << 28;
	}
	// Modes 2 and 3 take a 64-bit value, split with the low half in 0x470 and the high half in
	// 0x474.
	if (mode == 2 || mode == 3) {
		w[1] = (u32)c->u64Val;
		w[2] = (u32)(c->u64Val >> 32);
	}
	cve_common_params_init(&b);
	if (mode == 1) {
		// Output line length in 16-byte units, rounded up; the 16 bytes of the example above make
		// one unit. The check needs the real output height, so it comes after sz was changed.
		u32 units = (c->u8ElemSize * q + 15) >> 4;

		/* Without a window the segments come from the whole source. */
		if ((u64)units * 16 * sz[CVE_DST_H] >
		    (u64)dst->u32Stride * dst->u32Height) {
			cve_err("[CVE_DMA] pstDstDATA holds %u lines of %u bytes, the copy writes %u of %u\n",
				dst->u32Height, dst->u32Stride, sz[CVE_DST_H],
				units * 16);
			return CVE_ERR_INVALID;
		}
		// The output lines are spaced by the units just computed and not by dst->u32Stride, which
		// is why the check compares total bytes. This must follow cve_common_params_init, or the
		// common setup would replace it.
		cve_set_dst_stride_field(b.param, 0, units);
	}
	*line_num = cve_build_cmd(&dma_task_cmd_queue, b.param, slot);
	return 0;
}

// Builds a DMA command with mode 5 for one rectangle. All rectangles of a task share the same
// result memory and count; the index in the command tells them apart.
int cve_fill_luma_stat_task(const CVE_LUMA_STAT_ARG_S *arg, u32 index, u8 *slot,
			    u32 *line_num)
{
	const CVE_LUMA_RECT_S *r = &arg->astCveLumaRect[index];
	u32 n = arg->stCtrl.u8MaxLumaRect;
	CVE_CROP_INFO_S rect = { KMP_TRUE, r->u16X, r->u16Y, r->u16Width,
				 r->u16Height };
	// An enabled crop window replaces the rectangle, so every index then measures the same window.
	const CVE_CROP_INFO_S *win = arg->stCtrl.stCrop.bEnable == KMP_TRUE
					     ? &arg->stCtrl.stCrop
					     : &rect;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 0, 0, 0, 0);
	/* One line of a 4-byte result per rectangle. */
	ret = cve_mem_covers("pstDstMem", &arg->stDstMem, 4 * n);
	if (!ret)
		ret = fill_src_image(&b, &arg->stSrcImage);
	// The stride is the result line rounded up to 16 bytes: 5 rectangles need 20 bytes and get 32.
	// With an eight-bit count the largest is 255, giving 1024, which the mask still holds.
	if (!ret)
		ret = fill_dst_mem(&b, arg->stDstMem.u64PhyAddr,
				   (4 * n + 15) & 0x7F0);
	if (ret)
		return ret;
	cve_set_geometry(&b, arg->stSrcImage.u32Width,
			 arg->stSrcImage.u32Height, 4 * n, 1, win, 0, 0);
	w[0] = 5u << 28;
	// Rectangle count in [7:0], index from bit 8 and the mode in [31:30].
	w[3] = n | (index << 8) | ((arg->stCtrl.enMode & 3) << 30);
	return cve_finish(&b, &dma_task_cmd_queue, slot, line_num);
}

/* ---------------- thresholds and conversion ---------------- */

int cve_fill_thresh_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_THRESH_ARG_S *arg = p;
	const CVE_THRESH_CTRL_S *c = &arg->stCtrl;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 8, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = 2;
	b.param[CVE_WR_CH(0)] = 2;
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stDstImage, &c->stCrop);
	// The low 16 bits stay clear, matching the table's range of 26 to 16 for this register.
	w[0] = ((u32)c->au8Param[2] << 16) | ((c->enMode & 7) << 24);
	// Low threshold in the top byte, then the high threshold, au8Param[0] and au8Param[1];
	// au8Param[2] is in the word above.
	w[1] = ((u32)c->u8LowThr << 24) | ((u32)c->u8HighThr << 16) |
	       ((u32)c->au8Param[0] << 8) | c->au8Param[1];
	return cve_finish(&b, &thresh_task_cmd_queue, slot, line_num);
}

// Packs three bytes with the first one highest, so { 1, 2, 3 } becomes 0x010203. The mode is then
// added from bit 24 up.
static u32 cve_param_bytes(const u8 *p)
{
	return p[2] | ((u32)p[1] << 8) | ((u32)p[0] << 16);
}

/* The 16-bit thresholds differ only in their operation and two words. */
static int cve_fill_thresh16(const CVE_IMAGE_S *src, const CVE_IMAGE_S *dst,
			     const CVE_CROP_INFO_S *crop,
			     const struct cve_op_prog *prog, u32 w0, u32 w1,
			     u8 *slot, u32 *line_num)
{
	struct cve_cmd_build b;
	int ret;

	// The operator number comes from the program, so the build and the table cannot disagree.
	cve_build_init(&b, prog->op, src->enType, dst->enType, 0);
	ret = cve_fill_src_dst(&b, src, dst);
	if (ret)
		return ret;
	cve_set_sg(&b, src, dst, crop);
	b.param[CVE_OP_WORD] = w0;
	b.param[CVE_OP_WORD + 1] = w1;
	return cve_finish(&b, prog, slot, line_num);
}

int cve_fill_thresh_s16_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_THRESH_S16_ARG_S *arg = p;
	const CVE_THRESH_S16_CTRL_S *c = &arg->stCtrl;

	// The u16 casts stop sign extension. A high threshold of -1 becomes 0x0000FFFF; without the
	// cast it would be 0xFFFFFFFF and overwrite the low threshold in the upper half.
	return cve_fill_thresh16(
		&arg->stSrcImage, &arg->stDstImage, &c->stCrop,
		&thresh_s16_task_cmd_queue,
		cve_param_bytes(c->au8Param) | ((c->enMode & 3) << 24),
		(u16)c->s16HighThr | ((u32)(u16)c->s16LowThr << 16), slot,
		line_num);
}

int cve_fill_thresh_u16_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_THRESH_U16_ARG_S *arg = p;
	const CVE_THRESH_U16_CTRL_S *c = &arg->stCtrl;

	// The mode has one bit here against two for the signed variant, as the table for 0x4DC ends at
	// bit 24.
	return cve_fill_thresh16(
		&arg->stSrcImage, &arg->stDstImage, &c->stCrop,
		&thresh_u16_task_cmd_queue,
		cve_param_bytes(c->au8Param) | ((c->enMode & 1) << 24),
		c->u16HighThr | ((u32)c->u16LowThr << 16), slot, line_num);
}

int cve_fill_16bit_to_8bit_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_16BIT_TO_8BIT_ARG_S *arg = p;
	const CVE_16BIT_TO_8BIT_CTRL_S *c = &arg->stCtrl;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 14, arg->stSrcImage.enType, arg->stDstImage.enType,
		       0);
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stDstImage, &c->stCrop);
	b.param[CVE_OP_WORD] = (c->enMode & 3) << 24;
	// The eight-bit parameter is in the low byte and the 16-bit one in the upper half; bits 15:8
	// stay clear.
	b.param[CVE_OP_WORD + 1] = c->u8Param | ((u32)c->u16Param << 16);
	return cve_finish(&b, &_16bit_to_8bit_task_cmd_queue, slot, line_num);
}

/* ---------------- ALU ---------------- */

/* Engine function selectors. */
#define CVE_ALU_SUB 0
#define CVE_ALU_OR 1
#define CVE_ALU_XOR 2
#define CVE_ALU_AND 3
#define CVE_ALU_ADD 4

// Common build of the two-source operations. The lines argument must hold exactly the three words
// of the ALU table. Geometry comes from the first source and the destination; the second source's
// size is not consulted.
static int cve_fill_alu(const CVE_IMAGE_S *src1, const CVE_IMAGE_S *src2,
			const CVE_IMAGE_S *dst, const CVE_CROP_INFO_S *crop,
			const u32 *lines, u8 *slot, u32 *line_num)
{
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 9, src1->enType, dst->enType, 0);
	b.param[CVE_RD_CH(0)] = 2;
	b.param[CVE_RD_CH(1)] = 2;
	b.param[CVE_WR_CH(0)] = 2;
	ret = fill_src_image(&b, src1);
	if (!ret)
		ret = fill_src_image(&b, src2);
	if (!ret)
		ret = fill_dst_image(&b, dst);
	if (ret)
		return ret;
	cve_set_sg(&b, src1, dst, crop);
	osal_memcpy(&b.param[CVE_OP_WORD], lines, 3 * sizeof(u32));
	return cve_finish(&b, &alu_task_cmd_queue, slot, line_num);
}

// The logic operations differ only in the selector at bit 16. The own argument supplies nothing
// but the crop window, so the caller must pass the control block that belongs to its operation.
static int cve_fill_alu2_task(CVE_ALU_LOGIC_ARG_S *arg,
			      const CVE_ALU_LOGIC_CTRL_S *own, u32 sel,
			      u8 *slot, u32 *line_num)
{
	const u32 lines[3] = { sel << 16, 0, 0 };

	return cve_fill_alu(&arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
			    &own->stCrop, lines, slot, line_num);
}

int cve_fill_and_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ALU_LOGIC_ARG_S *arg = p;

	return cve_fill_alu2_task(arg, &arg->stAndCtrl, CVE_ALU_AND, slot,
				  line_num);
}

int cve_fill_or_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ALU_LOGIC_ARG_S *arg = p;

	return cve_fill_alu2_task(arg, &arg->stOrCtrl, CVE_ALU_OR, slot,
				  line_num);
}

int cve_fill_xor_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ALU_LOGIC_ARG_S *arg = p;

	return cve_fill_alu2_task(arg, &arg->stXorCtrl, CVE_ALU_XOR, slot,
				  line_num);
}

int cve_fill_sub_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ALU_SUB_ARG_S *arg = p;
	const CVE_ALU_SUB_CTRL_S *c = &arg->stCtrl;
	// The parameter reaches the third word in mode 2 only; other modes write 0 there, whatever
	// u16Param holds.
	const u32 lines[3] = { (CVE_ALU_SUB << 16) | ((c->enMode & 3) << 8), 0,
			       c->enMode == 2 ? (u32)c->u16Param << 16 : 0 };

	return cve_fill_alu(&arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
			    &c->stCrop, lines, slot, line_num);
}

int cve_fill_add_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ALU_ADD_ARG_S *arg = p;
	const CVE_ALU_ADD_CTRL_S *c = &arg->stCtrl;
	// The two weights share the second word, X in the lower half and Y in the upper.
	const u32 lines[3] = { CVE_ALU_ADD << 16,
			       c->u0q16X | ((u32)c->u0q16Y << 16), 0 };

	return cve_fill_alu(&arg->stSrcImage1, &arg->stSrcImage2, &arg->stDst,
			    &c->stCrop, lines, slot, line_num);
}

/* ---------------- integral, histogram, tables ---------------- */

int cve_fill_integ_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_INTEG_ARG_S *arg = p;
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;
	u32 out = arg->stCtrl.enOutCtrl;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 10, 0, 0, 0);
	ret = cve_fill_src_dst(&b, src, dst);
	if (ret)
		return ret;
	// No crop window is passed, so the operator works on the full source.
	cve_set_geometry(&b, src->u32Width, src->u32Height, dst->u32Width,
			 dst->u32Height, NULL, src->u32Width, src->u32Height);
	/* A 64-bit result is written as two halves with one stride. */
	if (out == 0 || out == 2)
		b.blk.dst_stride[1] = b.blk.dst_stride[0];
	b.param[CVE_OP_WORD] = (out & 3) << 16;
	return cve_finish(&b, &integ_task_cmd_queue, slot, line_num);
}

/* Histogram lines: mode 1 and the per-pixel weight of the window. */
static void cve_put_hist(u32 *w, const struct cve_cmd_build *b)
{
	// The window size is read from the build, so the geometry must be set before this is called.
	u32 ww = b->blk.size[CVE_WIN_W], wh = b->blk.size[CVE_WIN_H];

	w[0] = 1;
	// Dividing twice avoids the overflow that ww * wh could cause and gives the same result. A
	// 64x32 window yields 0xFFFFFFFF / 64 / 32 = 2097151. An empty window gets weight 0 in place
	// of a division by zero.
	w[1] = ww && wh ? 0xFFFFFFFFu / ww / wh : 0;
}

int cve_fill_hist_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_HIST_ARG_S *arg = p;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 11, 0, 0, 0);
	ret = fill_src_image(&b, &arg->stSrcImage);
	if (ret)
		return ret;
	// There is no destination image, so NULL is passed in its place.
	cve_set_sg(&b, &arg->stSrcImage, NULL, &arg->stCtrl.stCrop);
	cve_put_hist(&b.param[CVE_OP_WORD], &b);
	return cve_finish(&b, &hist_task_cmd_queue, slot, line_num);
}

int cve_fill_equalize_hist_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_EQUALIZE_HIST_ARG_S *arg = p;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 17, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = 2;
	ret = cve_fill_src_dst(&b, &arg->stSrcImage, &arg->stDstImage);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stDstImage, &arg->stCtrl.stCrop);
	// Uses the same mode and weight words as the plain histogram, computed from this build's own
	// window.
	cve_put_hist(&b.param[CVE_OP_WORD], &b);
	return cve_finish(&b, &equalize_hist_task_cmd_queue, slot, line_num);
}

int cve_fill_map_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_MAP_ARG_S *arg = p;
	const CVE_IMAGE_S *src = &arg->stSrcImage, *dst = &arg->stDstImage;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 16, src->enType, dst->enType, 0);
	ret = cve_fill_src_dst(&b, src, dst);
	if (ret)
		return ret;
	// The last two arguments are the destination size, where most other operators here pass the
	// source size.
	cve_set_geometry(&b, src->u32Width, src->u32Height, dst->u32Width,
			 dst->u32Height, &arg->stCtrl.stCrop, dst->u32Width,
			 dst->u32Height);
	b.param[CVE_OP_WORD] = (arg->stCtrl.enMode & 3) << 24;
	return cve_finish(&b, &map_task_cmd_queue, slot, line_num);
}

/* ---------------- correlation, labelling, SAD ---------------- */

int cve_fill_ncc_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_NCC_ARG_S *arg = p;
	const CVE_NCC_CTRL_S *c = &arg->stCtrl;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 18, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = 2;
	b.param[CVE_RD_CH(1)] = 2;
	ret = fill_src_image(&b, &arg->stSrcImage1);
	if (!ret)
		ret = fill_src_image(&b, &arg->stSrcImage2);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage1, NULL, &c->stCrop);
	w[0] = c->enMode & 1;
	// The two parameters are written in mode 1 only; otherwise their bits stay 0.
	if (c->enMode == 1)
		w[0] |= ((u32)c->au8Param[0] << 8) |
			((u32)c->au8Param[1] << 16);
	return cve_finish(&b, &ncc_task_cmd_queue, slot, line_num);
}

int cve_fill_ccl_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_CCL_ARG_S *arg = p;
	struct cve_cmd_build b;
	int ret;

	// The input data mode goes to bit 1 of the last build argument, while GMM and the corner
	// operator use bit 0 for their output data mode.
	cve_build_init(&b, 19, 0, 0, (arg->stCtrl.enInputDataMode & 1) << 1);
	/* The label image is read and written. */
	ret = fill_src_image(&b, &arg->stSrcImage);
	if (!ret)
		ret = fill_src_image(&b, &arg->stDstImage);
	// The blob area takes the destination slot ahead of the label image, so these two calls must
	// keep their order. Its size is fixed, not derived from the image.
	if (!ret)
		ret = fill_dst_area(&b, "pstBlob", &arg->stBlob,
				    CVE_CCL_BLOB_BYTES, 1);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stDstImage);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrcImage, &arg->stDstImage, &arg->stCtrl.stCrop);
	return cve_finish(&b, &ccl_task_cmd_queue, slot, line_num);
}

int cve_fill_sad_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_SAD_ARG_S *arg = p;
	const CVE_SAD_CTRL_S *c = &arg->stCtrl;
	const CVE_IMAGE_S *src = &arg->stSrcImage1;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 27, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = 2;
	b.param[CVE_RD_CH(1)] = 2;
	ret = fill_src_image(&b, src);
	if (!ret)
		ret = fill_src_image(&b, &arg->stSrcImage2);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stSad);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stThr);
	if (ret)
		return ret;
	// The first source's size is used for input and output alike; the sizes of the SAD and
	// threshold images do not enter the geometry.
	cve_set_geometry(&b, src->u32Width, src->u32Height, src->u32Width,
			 src->u32Height, &c->stCrop, src->u32Width,
			 src->u32Height);
	w[0] = c->au8Param[0] | ((c->enMode & 3) << 8);
	// The low byte stays clear: au8Param[1] starts at bit 8 and u16Param fills the upper half.
	w[1] = ((u32)c->au8Param[1] << 8) | ((u32)c->u16Param << 16);
	return cve_finish(&b, &sad_task_cmd_queue, slot, line_num);
}
