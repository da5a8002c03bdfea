// SPDX-License-Identifier: GPL-2.0
/*
 * Hardware operations: the table through which the device core and the
 * channels drive the processing blocks, the format, slice and stream
 * sequences built from the blocks' entries, and the hardware status record
 * of the proc file.
 */
#include "isp_hw.h"
#include "isp_reg.h"

/* ---------------- helpers ---------------- */

u32 isp_hw_float_convert(u32 v)
{
	// e becomes the smallest shift that brings v into 12 bits. The result holds the shifted value
	// in bits 0-11 and the shift from bit 12 up; the bits shifted out are lost.
	u32 e = 0;

	// Values that already fit pass unchanged, which is the same as a shift of 0.
	if (v <= 4095)
		return v;
	while ((v >> e) > 4095)
		e++;
	// For v = 5000, one shift gives 2500, so the result is 2500 | 1 << 12 = 6596.
	return (v >> e) | (e << 12);
}

// Maps a media-bus code to a phase from 0 to 4. isp_fmt_phase_fields uses the result as an index
// into a five-entry table, so a new return value needs a new entry there.
u32 isp_hw_convert_fmt(u32 code)
{
	switch (code) {
	case 0x301D:
	case 0x301E:
	case 0x3020:
	case 0x3021:
	case 0x3002:
	case 0x300A:
	case 0x3011:
	case 0x301B:
		return 0;
	case 0x3014:
	case 0x300F:
	case 0x3012:
	case 0x301C:
		return 1;
	case 0x3001:
	case 0x3007:
	case 0x3008:
	case 0x3019:
		return 2;
	case 0x3013:
	case 0x300E:
	case 0x3010:
	case 0x301A:
		return 3;
	case 0x3022:
	case 0x3023:
		return 4;
	default:
		// An unknown code is logged but not refused: the caller gets phase 1 and has no way to
		// tell it from a real one.
		isp_err("ISP: Error input code\n");
		return 1;
	}
}

// Valid only after isp_stream_is_chn has said yes. A lower id would wrap below zero in u32 and
// give a huge index.
static u32 isp_stream_idx(const struct chn_dev *stream)
{
	return stream->stream_id - ISP_STREAM_CHN0;
}

// The range test relies on the three channel ids being consecutive.
static int isp_stream_is_chn(const struct chn_dev *stream)
{
	return stream->stream_id >= ISP_STREAM_CHN0 &&
	       stream->stream_id <= ISP_STREAM_CHN2;
}

// Splits the phase into two register fields. Phases 0 to 3 give col/row 0/0, 1/0, 0/1 and 1/1;
// phase 4 gives 3/0.
void isp_fmt_phase_fields(u32 code, u32 *col, u32 *row)
{
	static const u8 cols[5] = { 0, 1, 0, 1, 3 };
	u32 phase = isp_hw_convert_fmt(code);

	*col = cols[phase];
	*row = phase == 2 || phase == 3;
}

/* ---------------- block passes ---------------- */

/*
 * The fixed orders in which the hardware takes the blocks' hooks. Every
 * member of the family has its place; one without the pass's hook is
 * skipped. The top block's format hook runs first and apart, as the slice
 * format gives it a different width.
 */
static const struct isp_block *const isp_init_pass[] = {
	&isp_top_block,      &isp_intf_top_block, &isp_disp_block,
	&isp_ofe_block,      &isp_patgen_block,   &isp_dpc_block,
	&isp_fed_block,      &isp_3a_flkr_block,  &isp_nr_cac_block,
	&isp_lens_block,     &isp_gtm_block,      &isp_dms_block,
	&isp_tnr_block,      &isp_snr_block,      &isp_cnr_block,
	&isp_pk_block,       &isp_ltm_block,      &isp_post_pg2_ctrst_block,
	&isp_post_cm2_block, &isp_cmpr_raw_block, &isp_post_pg0_top_block,
	&isp_mcnr_mif_block, &isp_ptnr_mif_block, &isp_wrmifx3_block,
	&isp_rdmif0_block,
};

// The top block is left out on purpose: whoever runs this pass must call isp_top_cfg_fmt first.
static const struct isp_block *const isp_fmt_pass[] = {
	&isp_ofe_block, &isp_dpc_block,     &isp_lens_block,
	&isp_fed_block, &isp_3a_flkr_block, &isp_nr_cac_block,
	&isp_cnr_block, &isp_dms_block,     &isp_snr_block,
	&isp_ltm_block, &isp_ofe_wdr_block, &isp_mcnr_mif_block,
};

static const struct isp_block *const isp_size_pass[] = {
	&isp_3a_flkr_block,        &isp_nr_cac_block,   &isp_ofe_block,
	&isp_lens_block,           &isp_post_cm2_block, &isp_ltm_block,
	&isp_post_pg2_ctrst_block, &isp_intf_top_block, &isp_ptnr_mif_block,
	&isp_mcnr_mif_block,       &isp_dms_block,
};

static const struct isp_block *const isp_param_pass[] = {
	&isp_fed_block,          &isp_lens_block,
	&isp_snr_block,          &isp_cnr_block,
	&isp_tnr_block,          &isp_ofe_block,
	&isp_ofe_wdr_block,      &isp_gtm_block,
	&isp_disp_block,         &isp_3a_flkr_block,
	&isp_dpc_block,          &isp_nr_cac_block,
	&isp_top_block,          &isp_post_pg2_ctrst_block,
	&isp_patgen_block,       &isp_ltm_block,
	&isp_post_pg0_top_block, &isp_post_cm2_block,
	&isp_post_tnr_block,     &isp_pk_block,
	&isp_dms_block,
};

// Runs just before the info pass on the same statistics region, see isp_hw_req_stats.
static const struct isp_block *const isp_stats_pass[] = {
	&isp_ofe_wdr_block,
	&isp_ltm_block,
	&isp_post_pg2_ctrst_block,
};

static const struct isp_block *const isp_info_pass[] = {
	&isp_top_block, &isp_3a_flkr_block,        &isp_ofe_wdr_block,
	&isp_ltm_block, &isp_post_pg2_ctrst_block, &isp_ofe_block,
};

/* After the scalers and write interfaces, with the last slice record. */
static const struct isp_block *const isp_slice_pass[] = {
	&isp_lens_block,           &isp_tnr_block,      &isp_nr_cac_block,
	&isp_post_pg2_ctrst_block, &isp_post_cm2_block, &isp_ltm_block,
};

// Indexed by enum isp_pass. A new pass needs its enum value, an entry here and a case in
// isp_hw_run_pass; without the entry its count is 0 and the loop runs no hook.
static const struct {
	const char *name;
	const struct isp_block *const *blocks;
	u32 count;
} isp_passes[ISP_PASS_NUM] = {
	[ISP_PASS_INIT] = { "init", isp_init_pass, ARRAY_SIZE(isp_init_pass) },
	[ISP_PASS_FMT] = { "fmt", isp_fmt_pass, ARRAY_SIZE(isp_fmt_pass) },
	[ISP_PASS_SIZE] = { "size", isp_size_pass, ARRAY_SIZE(isp_size_pass) },
	[ISP_PASS_PARAM] = { "param", isp_param_pass,
			     ARRAY_SIZE(isp_param_pass) },
	[ISP_PASS_STATS] = { "stats", isp_stats_pass,
			     ARRAY_SIZE(isp_stats_pass) },
	[ISP_PASS_INFO] = { "info", isp_info_pass, ARRAY_SIZE(isp_info_pass) },
	[ISP_PASS_SLICE] = { "slice", isp_slice_pass,
			     ARRAY_SIZE(isp_slice_pass) },
};

// Gives read access to a pass's block order. An index past the end yields NULL with a count of 0,
// so a caller looping on the count does nothing.
const struct isp_block *const *isp_hw_pass_blocks(enum isp_pass pass,
						  u32 *count)
{
	if (pass >= ISP_PASS_NUM) {
		*count = 0;
		return NULL;
	}
	*count = isp_passes[pass].count;
	return isp_passes[pass].blocks;
}

/* Runs one pass; arg is the pass's record (format, slice or region). */
static void isp_hw_run_pass(struct isp_dev *ctx, enum isp_pass pass,
			    const void *arg)
{
	const struct isp_block *blk;
	u32 i;

	// The switch sits inside the loop, so each continue below moves on to the next block, while
	// break only ends the case.
	for (i = 0; i < isp_passes[pass].count; i++) {
		blk = isp_passes[pass].blocks[i];
		switch (pass) {
		case ISP_PASS_INIT:
			if (!blk->init)
				continue;
			isp_dbg("ISP%u: hook init %s\n", ctx->index, blk->name);
			blk->init(ctx);
			break;
		case ISP_PASS_FMT:
			if (!blk->cfg_fmt)
				continue;
			isp_dbg("ISP%u: hook fmt %s\n", ctx->index, blk->name);
			blk->cfg_fmt(ctx, arg);
			break;
		case ISP_PASS_SIZE:
			if (!blk->cfg_size)
				continue;
			isp_dbg("ISP%u: hook size %s\n", ctx->index, blk->name);
			blk->cfg_size(ctx, arg);
			break;
		case ISP_PASS_PARAM:
			// Tested before the batch is opened, so a skipped block cannot leave a batch without
			// its end.
			if (!blk->cfg_param)
				continue;
			isp_dbg("ISP%u: hook param %s\n", ctx->index,
				blk->name);
			/*
			 * A block's thousands of writes take the write-list
			 * lock once, and a flush never sends half a block.
			 */
			isp_reg_batch_begin(ctx);
			blk->cfg_param(ctx, arg);
			isp_reg_batch_end(ctx);
			break;
		case ISP_PASS_STATS:
			if (!blk->stats)
				continue;
			isp_dbg("ISP%u: hook stats %s\n", ctx->index,
				blk->name);
			blk->stats(ctx, arg);
			break;
		case ISP_PASS_INFO:
			if (!blk->req_info)
				continue;
			isp_dbg("ISP%u: hook info %s\n", ctx->index, blk->name);
			blk->req_info(ctx, arg);
			break;
		case ISP_PASS_SLICE:
			if (!blk->cfg_slice)
				continue;
			isp_dbg("ISP%u: hook slice %s\n", ctx->index,
				blk->name);
			blk->cfg_slice(ctx, arg);
			break;
		default:
			return;
		}
	}
}

/*
 * A parameter record the user side handed in: the hooks read any word of its
 * first ISP_PARAM_REC_SIZE bytes, so a shorter region is not applied.
 */
int isp_hw_cfg_param(struct isp_dev *ctx, const struct isp_buf_desc *param)
{
	// The null tests come first because size and vaddr are read through the same pointer. No hook
	// has run when this fails, so a refused record changes no block.
	if (!param || !param->vaddr[0] || param->size < ISP_PARAM_REC_SIZE) {
		isp_err("ISP%u: parameter region too small\n", ctx->index);
		return ISP_ERR_INVALID;
	}
	isp_hw_run_pass(ctx, ISP_PASS_PARAM, param);
	return 0;
}

// Fills one region in two passes, stats first and info second. The size is checked once for both,
// so hooks of either pass may rely on ISP_STAT_REC_SIZE bytes.
int isp_hw_req_stats(struct isp_dev *ctx, const struct isp_buf_desc *stat)
{
	if (!stat || !stat->vaddr[0] || stat->size < ISP_STAT_REC_SIZE) {
		isp_err("ISP%u: statistics region too small\n", ctx->index);
		return ISP_ERR_INVALID;
	}
	isp_hw_run_pass(ctx, ISP_PASS_STATS, stat);
	isp_hw_run_pass(ctx, ISP_PASS_INFO, stat);
	return 0;
}

/* ---------------- device operations ---------------- */

static int isp_hw_init(struct isp_dev *ctx)
{
	// The init pass has no record: its hooks take only the device, so arg is NULL.
	isp_hw_run_pass(ctx, ISP_PASS_INIT, NULL);
	isp_info("ISP%u: hw init\n", ctx->index);
	return 0;
}

static int isp_hw_reset(struct isp_dev *ctx)
{
	// The reset comes first, so that the decompression setting is made on the block after its
	// reset and not before.
	isp_top_reset(ctx);
	isp_top_decmpr_disable(ctx);
	isp_info("ISP%u: hw reset\n", ctx->index);
	return 0;
}

// Reports a constant, the same for each device, and reads no register.
static u32 isp_hw_version(struct isp_dev *ctx)
{
	(void)ctx;
	return ISP_HW_VERSION;
}

static u32 isp_hw_interrupt_status(struct isp_dev *ctx)
{
	u32 status = isp_top_irq_stat(ctx);

	isp_dbg("ISP%u: irq status 0x%x\n", ctx->index, status);
	return status;
}

static u32 isp_hw_path_status(struct isp_dev *ctx)
{
	return isp_top_path_status(ctx);
}

/* Format pass: every block's format and size hooks, then the channels' crop. */
int isp_hw_set_fmt(struct isp_dev *ctx, struct isp_fmt *fmt)
{
	// Full-frame rectangle and input size, given to each channel below. In slice mode the width
	// here is that of one slice, not of the whole frame.
	struct isp_rect full = { 0, 0, fmt->width, fmt->height };
	struct isp_size in = { 0, 0, fmt->width, fmt->height };
	u32 i;

	// All format hooks finish before the first size hook starts, and the lens and fed offsets
	// follow both passes.
	isp_hw_run_pass(ctx, ISP_PASS_FMT, fmt);
	isp_hw_run_pass(ctx, ISP_PASS_SIZE, fmt);
	isp_lens_cfg_ofst(ctx);
	isp_fed_cfg_ofst(ctx);
	isp_patgen_disable(ctx);
	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		// The crop registers are written even for a channel that does not exist; only the software
		// copy needs the pointer. An earlier crop is lost here, so a caller's own crop must be set
		// after the format.
		if (ctx->chn[i])
			ctx->chn[i]->crop = full;
		isp_disp_set_input_size(ctx, i, &in);
		isp_disp_set_crop_size(ctx, i, &full);
	}
	return 0;
}

static int isp_hw_set_input_fmt(struct isp_dev *ctx, struct isp_fmt *fmt)
{
	// The top block is set up first and separately, as it is not part of the format pass. Here it
	// gets the same width as the other blocks, unlike in slice mode.
	isp_top_cfg_fmt(ctx, fmt);
	isp_hw_set_fmt(ctx, fmt);
	isp_info("ISP%u: set input fmt\n", ctx->index);
	return 0;
}

// Line alignment in bits for each pixel depth. At 10 bits 640 is 64 whole pixels, and at 12 bits
// 384 is 32, so a padded line still ends on a pixel. Other depths return 1, which leaves no
// remainder and so no padding.
static u32 isp_hw_slice_align(u32 bpp)
{
	switch (bpp) {
	case 6:
	case 8:
	case 14:
		return 128;
	case 10:
		return 640;
	case 12:
		return 384;
	default:
		return 1;
	}
}

/* Slice mode splits each frame into a left and a right half that overlap. */
static int isp_hw_set_slice_fmt(struct isp_dev *ctx, struct isp_fmt *fmt)
{
	// Works out the overlap as a sixth of the half width, rounded up, plus 20. A width of 3840
	// gives half = 1920, ovlp = 320 + 20 = 340 and a slice width c = 2260.
	u32 a = fmt->bpp, b = isp_hw_slice_align(a);
	u32 half = fmt->width / 2;
	u32 ovlp = half / 6 + (half % 6 ? 1 : 0) + 20;
	u32 c = half + ovlp, f = c, p = 0;

	// Pads the line to the next aligned width. At 10 bits, 2260 pixels are 22600 bits, 200 past a
	// multiple of 640, so f = 36 * 640 / 10 = 2304 and p = 44. A depth of 0 skips this and with it
	// the division by a.
	if (a && (c * a) % b) {
		f = ((c * a) / b + 1) * b / a;
		p = f - c;
	}
	// Both slices are c wide; the second starts p pixels in, past the padding. isp_hw_cfg_slice
	// later picks one of them by its half argument.
	ctx->slice_size[0] = (struct isp_size){ 0, 0, c, fmt->height };
	ctx->slice_size[1] = (struct isp_size){ p, 0, c, fmt->height };
	fmt->x = 0;
	fmt->y = 0;
	// The top block takes the padded width f, all blocks after it the slice width c. The two
	// assignments must stay on their own sides of isp_top_cfg_fmt. The caller's record is modified
	// and holds c on return.
	fmt->width = f;
	isp_top_cfg_fmt(ctx, fmt);
	fmt->width = c;
	isp_hw_set_fmt(ctx, fmt);
	// isp_hw_cfg_slice reads this overlap back to rebuild the full crop width.
	isp_disp_set_overlap(ctx, ovlp);
	isp_info("ISP%u: set slice input fmt: %u-%u\n", ctx->index, c,
		 fmt->height);
	return 0;
}

// A half of 0 or 1 programs that slice from stored records; other values first compute the
// records. The computing call therefore has to come before the calls for the halves. Returns -1 if
// no channel is enabled.
static int isp_hw_cfg_slice(struct isp_dev *ctx, u32 half)
{
	struct isp_slice_info *last = NULL;
	struct isp_rect crop;
	u32 i, ovlp = 0, out_w, out_h;

	if (half == 0 || half == 1) {
		isp_ofe_cfg_slice_size(ctx, &ctx->slice_size[half]);
	} else {
		for (i = 0; i < ISP_CHN_PER_DEV; i++) {
			if (!ctx->chn[i] || !ctx->chn[i]->enabled)
				continue;
			isp_disp_get_overlap(ctx, &ovlp);
			isp_disp_get_crop_size(ctx, i, &crop);
			isp_disp_get_scaler_out_size(ctx, i, &out_w, &out_h);
			// Undoes the slicing: a crop of 2260 with an overlap of 340 gives 2 * 1920 = 3840, the
			// full width. A crop no wider than the overlap gives 0, as the unsigned subtraction
			// would wrap otherwise.
			crop.width =
				crop.width > ovlp ? 2 * (crop.width - ovlp) : 0;
			// The scaler is set up with the full width before the slice record is calculated, so
			// both work from the whole frame.
			isp_disp_pps_config(ctx, i, &crop, out_w, out_h);
			isp_disp_calc_slice(ctx, i, &ctx->slice[i]);
			isp_info("ISP%u: calc slice param\n", ctx->index);
		}
	}
	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		if (!ctx->chn[i] || !ctx->chn[i]->enabled)
			continue;
		// Tags the stored record with the current half, then gives the same record to the scaler
		// and to the write interface so that they agree.
		ctx->slice[i].type = half;
		isp_disp_cfg_slice(ctx, i, &ctx->slice[i]);
		isp_wrmifx3_cfg_slice(ctx, i, &ctx->slice[i]);
		last = &ctx->slice[i];
	}
	// The slice pass needs a record, and last is set only by an enabled channel. Without one the
	// pass is not run.
	if (!last) {
		isp_err("ISP%u: slice param not configured\n", ctx->index);
		return -1;
	}
	isp_hw_run_pass(ctx, ISP_PASS_SLICE, last);
	return 0;
}

static int isp_hw_set_wdr_mode(struct isp_dev *ctx, u32 mode)
{
	isp_top_cfg_wdr(ctx, mode);
	return 0;
}

static int isp_hw_cfg_pattern(struct isp_dev *ctx, struct isp_fmt *fmt)
{
	// The test pattern has one fixed size, and the caller's format record is overwritten with it,
	// so the caller can read the size from there afterwards.
	fmt->width = 1920;
	fmt->height = 1080;
	isp_patgen_cfg_fmt(ctx, fmt);
	isp_patgen_cfg_size(ctx, fmt);
	isp_timgen_cfg(ctx, 8800, 5120);
	// Both generators are switched on only after size and timing are in place.
	isp_patgen_enable(ctx);
	isp_timgen_enable(ctx);
	return 0;
}

/* ---------------- stream operations ---------------- */

static int isp_stream_set_fmt(struct chn_dev *stream, const void *fmt)
{
	// The type behind fmt depends on the stream: a channel stream passes struct isp_chn_fmt, and
	// the read stream's record goes on untouched. The statistics stream ignores it, as its size
	// comes from registers. cf may therefore be dereferenced only in the channel branch.
	struct isp_dev *ctx = stream->dev;
	const struct isp_chn_fmt *cf = fmt;
	u32 idx;

	if (stream->stream_id == ISP_STREAM_RDMIF) {
		isp_rdmif0_cfg_frm_size(ctx, fmt);
	} else if (stream->stream_id == ISP_STREAM_STATS) {
		isp_3a_flkr_cfg_dmawr_size(ctx);
	} else if (isp_stream_is_chn(stream)) {
		idx = isp_stream_idx(stream);
		isp_disp_set_scaler_out_size(ctx, idx, cf->width, cf->height);
		isp_disp_set_csc2_fmt(ctx, idx, cf->pix_fmt);
		isp_wrmifx3_cfg_frm_size(ctx, idx, cf);
	}
	return 0;
}

// The parameter stream matches no branch and returns 0: its buffers are consumed by
// isp_stream_bilateral_cfg, which reads them with the CPU.
static int isp_stream_cfg_buf(struct chn_dev *stream,
			      const struct isp_buf_desc *buf)
{
	struct isp_dev *ctx = stream->dev;

	if (stream->stream_id == ISP_STREAM_RDMIF)
		isp_rdmif0_cfg_frm_buff(ctx, buf);
	else if (stream->stream_id == ISP_STREAM_STATS)
		isp_3a_flkr_cfg_stat_buff(ctx, buf);
	else if (isp_stream_is_chn(stream))
		isp_wrmifx3_cfg_frm_buff(ctx, isp_stream_idx(stream), buf);
	return 0;
}

/* Offsets of the top record in the parameter region (block framework). */
#define ISP_PARAM_MCNR_EN 616
#define ISP_PARAM_PTNR_EN 704
#define ISP_PARAM_TNR_BITS 156120

// Handles the two streams whose buffers hold records: parameters are applied to the blocks,
// statistics are collected from them. A missing or unmapped buffer is not an error here and
// returns 0, unlike in the two functions it calls.
static int isp_stream_bilateral_cfg(struct chn_dev *stream,
				    struct isp_buf_desc *buf)
{
	struct isp_dev *ctx = stream->dev;
	u32 bits;

	if (!buf || !buf->vaddr[0])
		return 0;
	if (stream->stream_id == ISP_STREAM_PARAM) {
		// The enables and the bit depth are taken over only while the frame count is 0; later
		// records leave them alone. The size is tested here too, because these words are read
		// before isp_hw_cfg_param makes its own check.
		if (ctx->frame_cnt == 0 && buf->size >= ISP_PARAM_REC_SIZE) {
			ctx->mcnr_en = isp_param_word(buf, ISP_PARAM_MCNR_EN);
			ctx->ptnr_en = isp_param_word(buf, ISP_PARAM_PTNR_EN);
			bits = isp_param_word(buf, ISP_PARAM_TNR_BITS);
			// A depth outside 1 to 16 keeps the previous one. isp_intf_top_cfg_buf sizes its
			// tables from this value.
			if (bits >= 1 && bits <= 16)
				ctx->tnr_bits = bits;
			// Must follow the assignments above, so that it runs with the new enables and depth in
			// ctx.
			isp_cmpr_raw_cfg_ratio(ctx);
			isp_err("mcnr_en:%u, ptnr_en:%u, tnr_bits:%u, frm_cnt:%u\n",
				ctx->mcnr_en, ctx->ptnr_en, ctx->tnr_bits,
				ctx->frame_cnt);
		}
		return isp_hw_cfg_param(ctx, buf);
	}
	if (stream->stream_id == ISP_STREAM_STATS)
		return isp_hw_req_stats(ctx, buf);
	return 0;
}

// Applies the crop and output size stored in the stream. Other streams have neither and report
// success without a register write.
static int isp_hw_stream_crop(struct chn_dev *stream)
{
	u32 idx;

	if (!isp_stream_is_chn(stream))
		return 0;
	idx = isp_stream_idx(stream);
	isp_disp_set_crop_size(stream->dev, idx, &stream->crop);
	isp_disp_set_scaler_out_size(stream->dev, idx, stream->fmt.width,
				     stream->fmt.height);
	return 0;
}

static int isp_hw_stream_on(struct chn_dev *stream)
{
	struct isp_dev *ctx = stream->dev;
	struct isp_rect crop;
	u32 idx;

	if (stream->stream_id == ISP_STREAM_RDMIF) {
		// The read interface is enabled before the timing generator is started.
		isp_rdmif0_module_enable(ctx, 1);
		isp_timgen_cfg(ctx, 4318, 3888);
		isp_timgen_enable(ctx);
	} else if (stream->stream_id == ISP_STREAM_STATS) {
		isp_3a_flkr_enable(ctx);
	} else if (isp_stream_is_chn(stream)) {
		idx = isp_stream_idx(stream);
		crop = stream->crop;
		// In slice mode a crop narrower than the output is replaced by the output size. Only the
		// local copy changes; stream->crop keeps the caller's value.
		if (ctx->slice_mode && crop.width < stream->fmt.width) {
			isp_err("stream[%d] slice crop size use default.\n",
				stream->stream_id);
			crop = (struct isp_rect){ 0, 0, stream->fmt.width,
						  stream->fmt.height };
		}
		// Crop, scaler and path selection are complete before the channel is enabled, and the
		// write interface comes last.
		isp_disp_set_crop_size(ctx, idx, &crop);
		isp_disp_pps_config(ctx, idx, &crop, stream->fmt.width,
				    stream->fmt.height);
		isp_disp_cfg_sel(ctx, idx, stream->path_sel);
		isp_disp_enable(ctx, idx);
		isp_wrmifx3_module_enable(ctx, idx, 1, 0);
	}
	isp_info("ISP%u: hw stream %d on\n", ctx->index, stream->stream_id);
	return 0;
}

static int isp_hw_stream_off(struct chn_dev *stream)
{
	struct isp_dev *ctx = stream->dev;
	u32 idx;

	if (stream->stream_id == ISP_STREAM_RDMIF) {
		isp_rdmif0_module_enable(ctx, 0);
		isp_timgen_disable(ctx);
	} else if (stream->stream_id == ISP_STREAM_STATS) {
		isp_3a_flkr_disable(ctx);
	} else if (isp_stream_is_chn(stream)) {
		idx = isp_stream_idx(stream);
		// The channel is stopped before its write interface. The last argument is 0 in mpx mode
		// and 1 otherwise, whereas switching on passes 0 in both cases.
		isp_disp_disable(ctx, idx);
		isp_wrmifx3_module_enable(ctx, idx, 0, ctx->mpx_mode ? 0 : 1);
	}
	isp_info("ISP%u: hw stream %d off\n", ctx->index, stream->stream_id);
	return 0;
}

static int isp_hw_start(struct isp_dev *ctx)
{
	isp_top_enable(ctx);
	isp_info("ISP%u: hw start\n", ctx->index);
	return 0;
}

static int isp_hw_stop(struct isp_dev *ctx)
{
	isp_top_disable(ctx);
	// Both generators are stopped whoever started them: the timing generator is shared by the test
	// pattern and the read stream.
	isp_patgen_disable(ctx);
	isp_timgen_disable(ctx);
	isp_info("ISP%u: hw stop\n", ctx->index);
	return 0;
}

static int isp_hw_mtn_start(struct isp_dev *ctx)
{
	isp_top_mtn_enable(ctx);
	isp_info("ISP%u: hw mtn start\n", ctx->index);
	return 0;
}

static int isp_hw_mtn_stop(struct isp_dev *ctx)
{
	u32 i;

	isp_top_mtn_disable(ctx);
	// Goes over all channel indices without looking at ctx->chn, so a channel that has been
	// removed is covered as well.
	for (i = 0; i < ISP_CHN_PER_DEV; i++)
		isp_wrmifx3_autoacc_enable(ctx, i, 0);
	isp_info("ISP%u: hw mtn stop\n", ctx->index);
	return 0;
}

static int isp_hw_mtn_info(struct chn_dev *stream, struct isp_mtn_info *out)
{
	// For a stream that is no channel, out is left untouched although 0 is returned.
	if (!isp_stream_is_chn(stream))
		return 0;
	// With a NULL out the result goes into the stream's own mtn_info.
	isp_wrmifx3_mtn_info(stream->dev, isp_stream_idx(stream),
			     out ? out : &stream->mtn_info);
	isp_info("ISP%u: hw stream %d mtn info\n", stream->dev->index,
		 stream->stream_id);
	return 0;
}

static int isp_hw_mtn_irq_enable(struct isp_dev *ctx)
{
	isp_top_mtn_irq_enable(ctx);
	isp_info("ISP%u: hw mtn irq enable\n", ctx->index);
	return 0;
}

static int isp_hw_enable_wrmifx3(struct chn_dev *stream, u32 enable, u32 direct)
{
	if (isp_stream_is_chn(stream))
		isp_wrmifx3_module_enable(stream->dev, isp_stream_idx(stream),
					  enable, direct);
	return 0;
}

static u32 isp_hw_get_wrmifx3_stat(struct chn_dev *stream)
{
	if (!isp_stream_is_chn(stream))
		return 0;
	// Reduces the raw status to 0 or 1, so callers may compare it with 1.
	return isp_wrmifx3_module_stat(stream->dev, isp_stream_idx(stream)) ? 1
									    : 0;
}

static int isp_hw_enable_rot(struct chn_dev *stream, u32 enable)
{
	static const u8 rot_bits[4][2] = {
		{ 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }
	}; /* mirror, flip */
	u32 idx;

	// Guards the index into rot_bits, and is tested before the stream type, so a bad mode fails on
	// any stream.
	if (stream->rot_mode > 3) {
		isp_err("Failed to support rot type %d\n", stream->rot_mode);
		return -1;
	}
	if (!isp_stream_is_chn(stream))
		return 0;
	idx = isp_stream_idx(stream);
	// Both settings are written each time, so changing the mode clears what the last one set. Mode
	// 2 with enable = 1 writes mirror 0 and flip 1; enable = 0 clears both.
	isp_wrmifx3_mirror_enable(stream->dev, idx,
				  rot_bits[stream->rot_mode][0] ? enable : 0);
	isp_wrmifx3_flip_enable(stream->dev, idx,
				rot_bits[stream->rot_mode][1] ? enable : 0);
	return 0;
}

/* ---------------- memory interfaces and register-list DMA ---------------- */

static int isp_hw_cfg_ptnr_mif_buf(struct isp_dev *ctx,
				   const struct isp_buf_desc *buf)
{
	isp_ptnr_mif_cfg_buf(ctx, buf);
	return 0;
}

static int isp_hw_enable_ptnr_mif(struct isp_dev *ctx, u32 enable)
{
	isp_ptnr_mif_enable(ctx, enable);
	return 0;
}

static int isp_hw_cfg_mcnr_mif_buf(struct isp_dev *ctx,
				   const struct isp_fmt *fmt,
				   const struct isp_buf_desc *buf)
{
	// Both calls get the same format and buffer: the first sets up the interface, the second the
	// page tables inside that buffer. They have to stay together.
	isp_mcnr_mif_cfg_buf(ctx, fmt, buf);
	isp_intf_top_cfg_buf(ctx, fmt, buf);
	return 0;
}

static int isp_hw_enable_mcnr_mif(struct isp_dev *ctx, u32 enable)
{
	isp_mcnr_mif_enable(ctx, enable);
	return 0;
}

static int isp_hw_init_apb_dma(struct isp_dev *ctx)
{
	isp_apb_dma_init(ctx);
	return 0;
}

static int isp_hw_start_apb_dma(struct isp_dev *ctx, u32 list)
{
	isp_apb_dma_start(ctx, list);
	return 0;
}

static int isp_hw_check_done_apb_dma(struct isp_dev *ctx)
{
	isp_apb_dma_check_done(ctx);
	return 0;
}

static int isp_hw_manual_trigger_apb_dma(struct isp_dev *ctx)
{
	isp_apb_dma_manual_trigger(ctx);
	return 0;
}

static int isp_hw_fill_rreg_buff(struct isp_dev *ctx)
{
	isp_apb_dma_fill_rreg_buff(ctx);
	return 0;
}

/* ---------------- hardware status ---------------- */

static u32 ISP_debuginfo[ISP_DEBUGINFO_WORDS];

// Splits one register over two consecutive words, low half first: 0x04380780 gives 0x780 and
// 0x438.
static void isp_hw_status_pair(struct isp_dev *ctx, u32 word, u32 offset)
{
	u32 v = isp_hwreg_read(ctx, offset);

	ISP_debuginfo[word] = v & 0xFFFF;
	ISP_debuginfo[word + 1] = v >> 16;
}

// Returns a static array shared by all devices. The next call overwrites it, so a reader must
// finish, or keep others out, before another status is taken.
static u32 *isp_hw_status(struct isp_dev *ctx)
{
	static const u32 pairs[][2] = {
		{ 0, 0x0000 },  { 2, 0xC464 },  { 4, 0xC564 },  { 6, 0xC664 },
		{ 9, 0x8008 },  { 11, 0x8408 }, { 13, 0x8808 }, { 15, 0xA04C },
		{ 17, 0xA464 }, { 19, 0xA83C }, { 21, 0xC854 }, { 23, 0xC858 },
	};
	u32 i, v;

	// Each entry fills its word and the one after it. Words 8 and 25 to 37 are filled one by one
	// below, which together makes the 38 of ISP_DEBUGINFO_WORDS.
	for (i = 0; i < ARRAY_SIZE(pairs); i++)
		isp_hw_status_pair(ctx, pairs[i][0], pairs[i][1]);
	ISP_debuginfo[8] = (isp_hwreg_read(ctx, 0x0010) >> 8) & 0x1F;
	ISP_debuginfo[25] = isp_hwreg_read(ctx, 0xC85C) & 0xFFFF;
	// Ten registers from 0x0100 to 0x0124 go whole into words 26 to 35.
	for (i = 0; i < 10; i++)
		ISP_debuginfo[26 + i] = isp_hwreg_read(ctx, 0x0100 + 4 * i);
	v = isp_hwreg_read(ctx, 0x040C);
	ISP_debuginfo[36] = (v >> 4) & 0x3;
	ISP_debuginfo[37] = (v >> 6) & 0x1;
	return ISP_debuginfo;
}

// Filled by member name, so the order here is free. rsv25 is the one member not named and is
// therefore NULL.
const struct isp_hw_ops isp_hw_ops = {
	.hw_init = isp_hw_init,
	.hw_reset = isp_hw_reset,
	.hw_version = isp_hw_version,
	.hw_interrupt_status = isp_hw_interrupt_status,
	.hw_path_status = isp_hw_path_status,
	.hw_set_input_fmt = isp_hw_set_input_fmt,
	.hw_set_slice_fmt = isp_hw_set_slice_fmt,
	.hw_cfg_slice = isp_hw_cfg_slice,
	.hw_set_wdr_mode = isp_hw_set_wdr_mode,
	.hw_cfg_pattern = isp_hw_cfg_pattern,
	.stream_set_fmt = isp_stream_set_fmt,
	.stream_cfg_buf = isp_stream_cfg_buf,
	.stream_bilateral_cfg = isp_stream_bilateral_cfg,
	.hw_stream_crop = isp_hw_stream_crop,
	.hw_stream_on = isp_hw_stream_on,
	.hw_stream_off = isp_hw_stream_off,
	.hw_start = isp_hw_start,
	.hw_stop = isp_hw_stop,
	.hw_mtn_start = isp_hw_mtn_start,
	.hw_mtn_stop = isp_hw_mtn_stop,
	.hw_mtn_info = isp_hw_mtn_info,
	.hw_mtn_irq_enable = isp_hw_mtn_irq_enable,
	.hw_enable_wrmifx3 = isp_hw_enable_wrmifx3,
	.hw_get_wrmifx3_stat = isp_hw_get_wrmifx3_stat,
	.hw_enable_rot = isp_hw_enable_rot,
	.hw_cfg_ptnr_mif_buf = isp_hw_cfg_ptnr_mif_buf,
	.hw_enable_ptnr_mif = isp_hw_enable_ptnr_mif,
	.hw_cfg_mcnr_mif_buf = isp_hw_cfg_mcnr_mif_buf,
	.hw_enable_mcnr_mif = isp_hw_enable_mcnr_mif,
	.hw_init_apb_dma = isp_hw_init_apb_dma,
	.hw_start_apb_dma = isp_hw_start_apb_dma,
	.hw_check_done_apb_dma = isp_hw_check_done_apb_dma,
	.hw_manual_trigger_apb_dma = isp_hw_manual_trigger_apb_dma,
	.hw_fill_rreg_buff = isp_hw_fill_rreg_buff,
	.hw_status = isp_hw_status,
};
