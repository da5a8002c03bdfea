// SPDX-License-Identifier: GPL-2.0
/*
 * ISP output channels: six records, three per ISP context, each the stream
 * record of its scaler and write interface. The channel's frame path (pool
 * blocks, frame end, bottom half, user-space frames) is entered here.
 */
#include "isp_chn.h"
#include "isp_drv.h"
#include "isp_hw.h"
#include "kmx_media.h"

static struct chn_dev isp_chns[ISP_CHN_NUM];

u64 tasklet_start_count[ISP_CHN_NUM];
u64 tasklet_end_count[ISP_CHN_NUM];
u32 submit_max_time;
u32 tasklet_max_time;

static int isp_chn_pending(u32 chn, const char *func)
{
	isp_dbg("chn %u: %s not run\n", chn, func);
	return 0;
}

struct chn_dev *isp_get_chn(u32 chn)
{
	return chn < ISP_CHN_NUM ? &isp_chns[chn] : NULL;
}

int isp_chn_drv_init(u32 isp, u32 chn)
{
	struct chn_dev *c = isp_get_chn(chn);
	struct isp_dev *ctx = isp_get_dev(isp);
	u32 i;

	if (!c || !ctx)
		return ISP_ERR_INVALID;
	osal_memset(c, 0, sizeof(*c));
	c->stream_id = chn % ISP_CHN_PER_DEV + 3;
	c->dev = ctx;
	INIT_LIST_HEAD(&c->done_list);
	for (i = 0; i < ISP_CHN_NODES; i++)
		INIT_LIST_HEAD(&c->nodes[i].list);
	if (osal_spin_lock_init(&c->lock) < 0)
		return -1;
	ctx->chn[chn % ISP_CHN_PER_DEV] = c;
	tasklet_start_count[chn] = 0;
	tasklet_end_count[chn] = 0;
	return 0;
}

void isp_chn_drv_exit(u32 chn)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return;
	c->stream_id = 0;
	c->dev = NULL;
	osal_spin_lock_destroy(&c->lock);
}

int isp_chn_set_attr(u32 chn, const struct isp_chn_attr *attr)
{
	(void)attr;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_set_crop(u32 chn, const struct isp_chn_crop *crop)
{
	(void)crop;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_set_rot(u32 chn, u32 mode)
{
	(void)mode;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_get_rot(u32 chn, u32 *mode)
{
	*mode = isp_chns[chn].rot_mode;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_set_fps(u32 chn, const struct isp_chn_fps *fps)
{
	(void)fps;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_get_fps(u32 chn, struct isp_chn_fps *fps)
{
	fps->fps_in = isp_chns[chn].fps_in;
	fps->fps_out = isp_chns[chn].fps_out;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_set_lowmem(u32 chn, u32 flag)
{
	(void)flag;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_get_lowmem(u32 chn, u32 *flag)
{
	*flag = isp_chns[chn].lowmem;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_enable(u32 chn)
{
	return isp_chn_pending(chn, __func__);
}

int isp_chn_disable(u32 chn)
{
	return isp_chn_pending(chn, __func__);
}

int isp_chn_get_frame(u32 chn, struct isp_frame_info *frame)
{
	(void)frame;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_put_frame(u32 chn, const struct isp_frame_info *frame, u32 holder)
{
	(void)frame;
	(void)holder;
	return isp_chn_pending(chn, __func__);
}

int isp_chn_irq_handler(u32 isp, u32 status)
{
	(void)status;
	return isp_chn_pending(isp, __func__);
}

void isp_chn_do_tasklet(u32 isp)
{
	isp_chn_pending(isp, __func__);
}

/*
 * Hands each buffer the RTOS core still writes back to it, so that it can
 * reuse the memory once Linux's buffers take over the write paths.
 */
int isp_chn_mtn_handle_buff(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct kmx_mtn_export_funcs *mtn;
	struct chn_dev *c;
	u32 i;

	if (!ctx)
		return ISP_ERR_DEV_ID;
	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		c = ctx->chn[i];
		if (!c || !c->enabled)
			continue;
		ctx->ops->hw_mtn_info(c, &c->mtn_info);
		if (!c->mtn_info.active)
			continue;
		mtn = isp_drv_mtn_funcs();
		if (mtn && mtn->release_rtos_buf)
			mtn->release_rtos_buf(c->mtn_info.base);
		osal_arch_send_ipi_rtos(1);
	}
	return 0;
}

int isp_chn_mtn_cfg_buff(u32 isp)
{
	return isp_chn_pending(isp, __func__);
}
