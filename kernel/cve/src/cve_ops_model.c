// SPDX-License-Identifier: GPL-2.0
/*
 * Operator programming of the model-based, motion and depth operators:
 * match and update of the background model, GMM, LK pyramid and optical
 * flow, candidate corners, grad-fg and time of flight. Their memory areas
 * (models, work memory, point lists) take plane slots of their own.
 */
#include "cve_ops.h"

// Builds commands for background models, optical flow, corner candidates, gradient foreground and
// time of flight. Each fill function adds images and raw memory areas as planes, sets the
// geometry, packs the control block into operator words and encodes the result into the slot.
// Planes occupy slots in call order, so the sequence of fill calls is part of the command's
// meaning. Models and work memory that are updated in place are added once as a source and once as
// a destination. A refused plane ends the build before anything is encoded.
CVE_PROG(match_bg_model_task_cmd_queue, 6, 1, { 0x49C, 31, 0 });
CVE_PROG(update_bg_model_task_cmd_queue, 29, 1, { 0x49C, 31, 0 },
	 { 0x4A8, 31, 0 }, { 0x4AC, 31, 0 });
CVE_PROG(gmm_task_cmd_queue, 20, 0, { 0x510, 31, 0 }, { 0x514, 28, 0 },
	 { 0x518, 23, 0 }, { 0x51C, 31, 0 }, { 0x520, 31, 0 },
	 { 0x524, 31, 0 });
CVE_PROG(build_lk_optical_flow_pyr_task_cmd_queue, 24, 1, { 0x53C, 26, 24 });
CVE_PROG(lk_optical_flow_pyr_task_cmd_queue, 25, 0, { 0x540, 25, 0 },
	 { 0x544, 25, 8 });
// Has no operator words of its own; the whole command comes from planes, geometry and the build
// settings.
CVE_PROG_NOLINES(st_candi_corner_task_cmd_queue, 26, 0);
CVE_PROG(grad_fg_task_cmd_queue, 28, 1, { 0x598, 25, 0 });
/*
 * Register 0x610 takes both histogram ends, packed as the start word of 0x60C.
 */
CVE_PROG(tof_task_cmd_queue, 30, 0, { 0x60C, 25, 0 }, { 0x610, 25, 0 },
	 { 0x614, 23, 0 }, { 0x618, 23, 0 }, { 0x61C, 23, 0 }, { 0x620, 23, 0 },
	 { 0x624, 23, 0 }, { 0x628, 27, 0 }, { 0x62C, 27, 0 }, { 0x630, 23, 0 },
	 { 0x634, 23, 0 }, { 0x638, 23, 0 }, { 0x63C, 23, 0 }, { 0x640, 23, 0 },
	 { 0x644, 26, 0 }, { 0x648, 23, 0 }, { 0x64C, 27, 0 }, { 0x650, 27, 0 },
	 { 0x654, 31, 0 }, { 0x658, 24, 0 });

/* Down-scaled reads take the scale as their channel setting. */
static u32 cve_scale_channel(u32 d)
{
	// Only scales 1 and 2 are passed on; any other value reads at setting 0.
	return d == 1 || d == 2 ? d : 0;
}

// Bytes in one model line: 16 per element of the down-scaled source stride. A stride of 640 with d
// = 1 gives 320 * 16 = 5120. Masking d with 31 keeps the shift defined in C for large values.
static u32 cve_model_stride(const CVE_IMAGE_S *cur, u32 d)
{
	return (cur->u32Stride[0] >> (d & 31)) * 16;
}

int cve_fill_match_bg_model_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_MATCH_BG_MODEL_ARG_S *arg = p;
	const CVE_MATCH_BG_MODEL_CTRL_S *c = &arg->stCtrl;
	u32 d = c->enDownScaleMode;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 6, 0, 0, 0);
	// Both the current and the previous image are read with the same scale, as the two are
	// compared pixel by pixel.
	b.param[CVE_RD_CH(0)] = cve_scale_channel(d);
	b.param[CVE_RD_CH(1)] = cve_scale_channel(d);
	ret = fill_src_image(&b, &arg->stCurImg);
	if (!ret)
		ret = fill_src_image(&b, &arg->stPreImg);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stFg);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stBg);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stCurDiffBg);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stFrmDiff);
	// The model comes after the four result images, and its line count is taken from the
	// foreground image, not from the scaled source.
	if (!ret)
		ret = fill_dst_area(&b, "pstBgModel", &arg->stBgModel,
				    cve_model_stride(&arg->stCurImg, d),
				    arg->stFg.u32Height);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stCurImg, &arg->stFg, &c->stCrop);
	// Scale in [1:0], output mode in [5:4], the eight-bit parameter in [15:8] and twelve threshold
	// bits in [27:16].
	b.param[CVE_OP_WORD] = (d & 3) | ((c->enOutputMode & 3) << 4) |
			       ((u32)c->u8Param << 8) |
			       ((u32)(c->u8q4DistThr & 0xFFF) << 16);
	return cve_finish(&b, &match_bg_model_task_cmd_queue, slot, line_num);
}

// Takes one input image and two model areas of equal size. There is no output image to take the
// size from, so the area lines and the output geometry both come from the source size shifted
// right by the scale.
int cve_fill_update_bg_model_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_UPDATE_BG_MODEL_ARG_S *arg = p;
	const CVE_UPDATE_BG_MODEL_CTRL_S *c = &arg->stCtrl;
	const CVE_IMAGE_S *cur = &arg->stCurImg;
	u32 d = c->enDownScaleMode, stride = cve_model_stride(cur, d),
	    lines = cur->u32Height >> (d & 31);
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	cve_build_init(&b, 29, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = cve_scale_channel(d);
	ret = fill_src_image(&b, cur);
	if (!ret)
		ret = fill_dst_area(&b, "pstBgModel1", &arg->stBgModel1, stride,
				    lines);
	if (!ret)
		ret = fill_dst_area(&b, "pstBgModel2", &arg->stBgModel2, stride,
				    lines);
	if (ret)
		return ret;
	cve_set_geometry(&b, cur->u32Width, cur->u32Height,
			 cur->u32Width >> (d & 31), cur->u32Height >> (d & 31),
			 &c->stCrop, cur->u32Width, cur->u32Height);
	// The register keeps two bits of the scale while the shifts above use five, so the two agree
	// for scales 0 to 3.
	w[0] = d & 3;
	w[1] = ((u32)c->au16Param[0] << 16) | c->au16Param[1];
	w[2] = ((u32)c->au16Param[2] << 16) | c->au16Param[3];
	return cve_finish(&b, &update_bg_model_task_cmd_queue, slot, line_num);
}

// Sizes the model from channel count, model count and width, then adds it as source and
// destination so that it is updated in place. The same bit count feeds both the area stride and
// the line length in w[3]; changing one without the other would make the engine step through
// memory differently from the size requested.
int cve_fill_gmm_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_GMM_ARG_S *arg = p;
	const CVE_GMM_CTRL_S *c = &arg->stCtrl;
	const CVE_IMAGE_S *src = &arg->stSrcImage;
	u32 ch = src->enType == CVE_IMAGE_TYPE_U8C3_PACKAGE ? 3 : 1;
	u32 k = ch + 2, m = c->u8ModelNum, width = arg->stFg.u32Width;
	// Model bits per pixel: 16 for each of k values in each of m models, plus 8. One channel and
	// three models give 16 * 3 * 3 + 8 = 152.
	u32 line_bits = 16 * k * m + 8;
	/* One model line in bits, rounded up to whole 16-byte units. */
	u32 stride = ((width * line_bits + 127) >> 3) & ~0xFu & ~(7u << 29);
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	int ret;

	// The output data mode travels through the last argument of cve_build_init, not through an
	// operator word.
	cve_build_init(&b, 20, 0, 0, c->enOutputDataMode & 1);
	ret = fill_src_image(&b, src);
	if (!ret)
		ret = fill_src_image(&b, &arg->stFactor);
	if (!ret)
		ret = fill_src_area(&b, "pstModel", &arg->stModel, stride,
				    arg->stFg.u32Height);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stFg);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stBg);
	if (!ret)
		ret = fill_dst_area(&b, "pstModel", &arg->stModel, stride,
				    arg->stFg.u32Height);
	if (ret)
		return ret;
	cve_set_sg(&b, src, &arg->stFg, &c->stCrop);
	// The parameters are not in index order: 3 and 4 go here, 0 in w[1], 1 in w[2], 2 in w[3] and
	// 5 in w[4].
	w[0] = ((u32)c->au16Param[3] << 16) | c->au16Param[4];
	w[1] = c->au16Param[0] | ((c->enDownScaleMode & 3) << 24) |
	       ((c->enOutputMode & 1) << 28);
	w[2] = (ch & 3) | ((m & 7) << 4) | ((u32)c->au16Param[1] << 8);
	// Model line length in 16-byte units, rounded up. At 152 bits and a width of 352 this is 53631
	// >> 7 = 418, and 418 * 16 = 6688 equals the stride computed above. Twelve bits hold at most
	// 4095 units.
	w[3] = (((line_bits * width + 127) >> 7) & 0xFFF) |
	       ((u32)c->au16Param[2] << 16);
	w[4] = (c->u3q7SigmaScale & 0x3FF) | ((u32)c->au16Param[5] << 16);
	// Source line length in 16-byte units, rounded down: 352 pixels of three channels are 1056
	// bytes, so 66. The mode bits above it sit at 15, 23 and 31.
	w[5] = (((src->u32Width * ch) >> 4) & 0xFFF) |
	       ((c->enDurationUpdateFactorMode & 1) << 15) |
	       ((c->enFastLearn & 1) << 23) | ((c->enSnsFactorMode & 1) << 31);
	return cve_finish(&b, &gmm_task_cmd_queue, slot, line_num);
}

int cve_fill_build_lk_optical_flow_pyr_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_BUILD_LK_OPTICAL_FLOW_PYR_ARG_S *arg = p;
	const CVE_IMAGE_S *src = &arg->stSrcPyr;
	u32 max = arg->stCtrl.u8MaxLevel, i;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 24, 0, 0, 0);
	b.param[CVE_RD_CH(0)] = 1;
	ret = fill_src_image(&b, src);
	// A maximum level of n needs n + 1 destination planes, level 0 included. The second bound
	// stops the loop at CVE_PYR_LEVELS even if the control block asks for more.
	for (i = 0; !ret && i <= max && i < CVE_PYR_LEVELS; i++)
		ret = fill_dst_image(&b, &arg->astDstPyr[i]);
	if (ret)
		return ret;
	cve_set_geometry(&b, src->u32Width, src->u32Height, src->u32Width,
			 src->u32Height, &arg->stCtrl.stCrop, src->u32Width,
			 src->u32Height);
	b.param[CVE_OP_WORD] = (max & 7) << 24;
	return cve_finish(&b, &build_lk_optical_flow_pyr_task_cmd_queue, slot,
			  line_num);
}

int cve_fill_lk_optical_flow_pyr_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_LK_OPTICAL_FLOW_PYR_ARG_S *arg = p;
	const CVE_LK_OPTICAL_FLOW_PYR_CTRL_S *c = &arg->stCtrl;
	const CVE_IMAGE_S *lvl0 = &arg->astSrcPrevPyr[0];
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	// Starts at 0 because the first plane is added inside a loop that tests ret.
	int ret = 0;
	u32 i;

	cve_build_init(&b, 25, 0, 0, 0);
	// All previous levels are added before all next levels, so a given level of the two frames
	// lies CVE_PYR_LEVELS calls apart.
	for (i = 0; !ret && i < CVE_PYR_LEVELS; i++)
		ret = fill_src_image(&b, &arg->astSrcPrevPyr[i]);
	for (i = 0; !ret && i < CVE_PYR_LEVELS; i++)
		ret = fill_src_image(&b, &arg->astSrcNextPyr[i]);
	// Both point lists are sized by the constant CVE_LK_PTS_BYTES, so they need that size even
	// when u16PtsNum is small.
	if (!ret)
		ret = fill_dst_area(&b, "pstPrevPts", &arg->stPrevPts,
				    CVE_LK_PTS_BYTES, 1);
	if (!ret)
		ret = fill_dst_area(&b, "pstNextPts", &arg->stNextPts,
				    CVE_LK_PTS_BYTES, 1);
	if (ret)
		return ret;
	cve_set_geometry(&b, lvl0->u32Width, lvl0->u32Height, lvl0->u32Width,
			 lvl0->u32Height, &c->stCrop, lvl0->u32Width,
			 lvl0->u32Height);
	// The point count keeps ten bits, 1023 at most; larger counts wrap.
	w[0] = (c->u16PtsNum & 0x3FF) | ((c->bUseInitFlow & 1) << 16) |
	       ((c->enOutMode & 3) << 24);
	w[1] = ((u32)c->u8Param << 8) | ((u32)c->u8IterCnt << 16) |
	       ((u32)(c->u8MaxLevel & 3) << 24);
	return cve_finish(&b, &lk_optical_flow_pyr_task_cmd_queue, slot,
			  line_num);
}

int cve_fill_st_candi_corner_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_ST_CANDI_CORNER_ARG_S *arg = p;
	const CVE_ST_CANDI_CORNER_CTRL_S *c = &arg->stCtrl;
	// Stride and line count of the corner image also size the work memory and the point list, at
	// two and four times the stride.
	u32 s = arg->stCandiCorner.u32Stride[0],
	    lines = arg->stCandiCorner.u32Height;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 26, 0, 0, c->enOutputDataMode & 1);
	ret = fill_src_image(&b, &arg->stSrc);
	if (!ret)
		ret = fill_src_area(&b, "(&pstStCandiCornerCtrl->stMem)",
				    &c->stMem, s * 2, arg->stSrc.u32Height);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stLabel);
	if (!ret)
		ret = fill_dst_area(&b, "(&pstStCandiCornerCtrl->stMem)",
				    &c->stMem, s * 2, lines);
	// Uses up one destination slot so that the corner image and the point list land in the slots
	// after it. Removing the call would shift both.
	if (!ret)
		ret = fill_dst_mem(&b, 0, 0); /* this slot stays empty */
	if (!ret)
		ret = fill_dst_image(&b, &arg->stCandiCorner);
	if (!ret)
		ret = fill_dst_area(&b, "pstCandiCornerPoint",
				    &arg->stCandiCornerPoint, s * 4, lines);
	if (ret)
		return ret;
	cve_set_sg(&b, &arg->stSrc, &arg->stCandiCorner, &c->stCrop);
	return cve_finish(&b, &st_candi_corner_task_cmd_queue, slot, line_num);
}

int cve_fill_grad_fg_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_GRAD_FG_ARG_S *arg = p;
	const CVE_GRAD_FG_CTRL_S *c = &arg->stCtrl;
	const CVE_IMAGE_S *fg = &arg->stBgDiffFg;
	struct cve_cmd_build b;
	int ret;

	cve_build_init(&b, 28, 0, 0, 0);
	ret = fill_src_image(&b, fg);
	if (!ret)
		ret = fill_src_image(&b, &arg->stCurGrad);
	if (!ret)
		ret = fill_src_image(&b, &arg->stBgGrad);
	if (!ret)
		ret = fill_dst_image(&b, &arg->stGradFg);
	if (ret)
		return ret;
	cve_set_geometry(&b, fg->u32Width, fg->u32Height, fg->u32Width,
			 fg->u32Height, &c->stCrop, fg->u32Width,
			 fg->u32Height);
	// Modes 1 and 2 give source slot 3 the stride of slot 2 and destination slot 1 twice the
	// stride of slot 0. The strides must be settled before cve_finish encodes them.
	if (c->enMode == 1 || c->enMode == 2) {
		b.blk.src_stride[3] = b.blk.src_stride[2];
		b.blk.dst_stride[1] = b.blk.dst_stride[0] * 2;
	}
	b.param[CVE_OP_WORD] = (c->u16Param & 0xFF) | ((c->enMode & 3) << 24);
	return cve_finish(&b, &grad_fg_task_cmd_queue, slot, line_num);
}

int cve_fill_tof_task(void *p, u8 *slot, u32 *line_num)
{
	CVE_TOF_ARG_S *arg = p;
	const CVE_TOF_CTRL_S *c = &arg->stCtrl;
	const CVE_RAW_S *raw = &arg->stSrcRaw;
	// Size of one result area. The cast makes the product 64-bit, so large strides and heights do
	// not wrap before the check.
	const u64 dts = (u64)raw->u32Stride * 2 * raw->u32Height;
	struct cve_cmd_build b;
	u32 *w = &b.param[CVE_OP_WORD];
	u32 i;
	int ret;

	cve_build_init(&b, 30, 0, 0, 0);
	// Source order is raw, FPN, then coefficients, the last with eight bytes per unit of raw
	// stride.
	ret = fill_src_raw(&b, raw);
	if (!ret)
		ret = fill_src_raw(&b, &arg->stSrcFpn);
	if (!ret)
		ret = fill_src_area(&b, "pstSrcCoef", &arg->stSrcCoef,
				    raw->u32Stride * 8, raw->u32Height);
	/* The three result planes are written at twice the raw stride. */
	if (!ret)
		ret = cve_mem_covers("pstDtsStatus", &arg->stDtsStatus, dts);
	if (!ret)
		ret = cve_mem_covers("pstDtsIR", &arg->stDtsIR, dts);
	if (!ret)
		ret = cve_mem_covers("pstDtsData", &arg->stDtsData, dts);
	if (ret)
		return ret;
	b.blk.src_stride[3] = b.blk.src_stride[2];
	// The areas were checked above, so they are added by address with stride 0; the loop below
	// then sets the strides of all four destination slots.
	fill_dst_mem(&b, arg->stDtsStatus.u64PhyAddr, 0);
	fill_dst_mem(&b, arg->stDtsIR.u64PhyAddr, 0);
	fill_dst_mem(&b, arg->stDtsData.u64PhyAddr, 0);
	for (i = 0; i < 4; i++)
		b.blk.dst_stride[i] = raw->u32Stride * 2;
	cve_set_geometry(&b, raw->u32Width, raw->u32Height, raw->u32Width,
			 raw->u32Height, NULL, raw->u32Width, raw->u32Height);
	// X goes to [25:16] and Y to [9:0], each cut to ten bits; the end word below has the same
	// layout.
	w[0] = ((u32)(c->u16HistXstart & 0x3FF) << 16) |
	       (c->u16HistYstart & 0x3FF);
	w[1] = ((u32)(c->u16HistXend & 0x3FF) << 16) | (c->u16HistYend & 0x3FF);
	// Signed coefficients are cut to 24-bit two's complement, so -1 is written as 0xFFFFFF.
	for (i = 0; i < 5; i++)
		w[2 + i] = (u32)c->as32PCoef[i] & 0xFFFFFF;
	// The pairs have unequal widths: the even entry keeps twelve bits in the upper half, the odd
	// one nine bits in the lower half.
	w[7] = (((u32)c->as16TCoef1[0] & 0xFFF) << 16) |
	       ((u32)c->as16TCoef1[1] & 0x1FF);
	w[8] = (((u32)c->as16TCoef1[2] & 0xFFF) << 16) |
	       ((u32)c->as16TCoef1[3] & 0x1FF);
	// These five words are constants and do not depend on the control block. They fill registers
	// 0x630 to 0x640 and must stay, since later words are matched to registers by position.
	w[9] = 0x000102;
	w[10] = 0x010000;
	w[11] = 0x020402;
	w[12] = 0x000001;
	w[13] = 0x020100;
	w[14] = c->au8Param[0] | ((c->bRawShift & 1) << 8) |
		((u32)c->u8SpaNorm << 16) | ((c->enRawMode & 7) << 24);
	// Here au8Param[2] is the low byte and au8Param[1] starts at bit 16, the reverse of their
	// index order.
	w[15] = c->au8Param[2] | ((u32)c->au8Param[1] << 16);
	w[16] = ((u32)(c->u16Q1HighThr & 0xFFF) << 16) |
		(c->u16Q23HighThr & 0xFFF);
	w[17] = ((u32)(c->u16IRHighThr & 0xFFF) << 16) |
		(c->u16IRLowThr & 0xFFF);
	w[18] = ((u32)c->au16Param[0] << 16) | c->au16Param[1];
	w[19] = (c->bBypass & 1) | ((c->enFpnMode & 3) << 8) |
		((c->bSpa2En & 1) << 16) | ((c->bSpa1En & 1) << 24);
	return cve_finish(&b, &tof_task_cmd_queue, slot, line_num);
}
