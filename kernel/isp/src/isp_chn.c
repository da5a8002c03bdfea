// SPDX-License-Identifier: GPL-2.0
/*
 * ISP output channels: six records, three per ISP context, each the stream
 * record of its scaler and write interface. A channel takes a pool block for
 * every frame, points its write interface at it, and at frame end hands the
 * block to the receivers bound to it and, when user space waits for one, to
 * user space. Rate reduction skips frames at the write interface.
 *
 * References: the channel (holder 7) holds a block from programming until
 * the bottom half has sent it, user space (holder 9) from completion for a
 * waiting get-frame until it puts the frame back.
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

/* ---------------- formats ---------------- */

static const struct {
	u32 pix_fmt;
	int variant; /* -1 any, else only that variant; matched in order */
	u32 planes;
	u32 bpp;
	u32 fmt_class;
	u32 num, den; /* frame size = w * h * num / den */
	u32 swap_uv;
} isp_chn_fmts[] = {
	{ 3, -1, 1, 24, 0, 3, 1, 0 },  { 7, -1, 1, 24, 0, 3, 1, 0 },
	{ 21, 1, 2, 16, 5, 4, 1, 0 },  { 21, -1, 1, 16, 4, 2, 1, 0 },
	{ 25, -1, 1, 16, 1, 2, 1, 1 }, { 26, -1, 2, 8, 2, 3, 2, 0 },
	{ 28, -1, 1, 16, 1, 2, 1, 0 }, { 29, -1, 2, 8, 2, 3, 2, 1 },
	{ 40, -1, 1, 8, 3, 1, 1, 0 },
};

/* The write interface's size fields are 16 bits, its frame size 32. */
#define ISP_CHN_MAX_DIM 0xFFFFu

static void isp_chn_build_fmt(const struct isp_chn_attr *attr,
			      struct isp_chn_fmt *fmt)
{
	u64 size;
	u32 i;

	osal_memset(fmt, 0, sizeof(*fmt));
	fmt->width = attr->width;
	fmt->height = attr->height;
	fmt->pix_fmt = attr->pix_fmt;
	for (i = 0; i < ARRAY_SIZE(isp_chn_fmts); i++) {
		if (isp_chn_fmts[i].pix_fmt != attr->pix_fmt)
			continue;
		if (isp_chn_fmts[i].variant >= 0 &&
		    (u32)isp_chn_fmts[i].variant != attr->variant)
			continue;
		break;
	}
	if (i == ARRAY_SIZE(isp_chn_fmts)) {
		isp_err("Error to support this format\n");
		return;
	}
	fmt->planes = isp_chn_fmts[i].planes;
	fmt->bpp = isp_chn_fmts[i].bpp;
	fmt->fmt_class = isp_chn_fmts[i].fmt_class;
	fmt->swap_uv = isp_chn_fmts[i].swap_uv;
	size = osal_div_u64((u64)attr->width * attr->height *
				    isp_chn_fmts[i].num,
			    isp_chn_fmts[i].den);
	if (attr->width > ISP_CHN_MAX_DIM || attr->height > ISP_CHN_MAX_DIM ||
	    size > 0xFFFFFFF0ull) {
		isp_err("Error chn size %ux%u\n", attr->width, attr->height);
		return;
	}
	fmt->frame_size = (u32)size;
}

/* ---------------- pool blocks ---------------- */

static u64 isp_chn_time(void)
{
	struct kmx_sys_export_funcs *sys = isp_drv_sys_funcs();

	return sys && sys->get_time_us ? sys->get_time_us() : 0;
}

static s32 isp_chn_pool_of(u64 paddr)
{
	struct kmx_vb_export_funcs *vb = isp_drv_vb_funcs();
	int blk;

	if (!vb || !vb->phys_to_block || !vb->block_to_pool)
		return -1;
	blk = vb->phys_to_block((u32)paddr);
	return vb->block_to_pool(blk);
}

static void isp_chn_drop_ref(u32 chn, u64 paddr, u32 holder)
{
	struct isp_frame_info f;

	osal_memset(&f, 0, sizeof(f));
	f.paddr[0] = paddr;
	f.pool = isp_chn_pool_of(paddr);
	isp_chn_put_frame(chn, &f, holder);
}

/*
 * Frames queued for user space that nobody will take any more: user space
 * never saw them, so their user references go with them.
 */
static void isp_chn_flush_done(struct chn_dev *c)
{
	struct isp_buf_desc *node;
	u32 chn = (u32)(c - isp_chns);

	while (!list_empty(&c->done_list)) {
		node = list_first_entry(&c->done_list, struct isp_buf_desc,
					list);
		list_del_init(&node->list);
		isp_chn_drop_ref(chn, node->paddr[0], KMX_VB_HOLDER_USER);
		node->in_use = 0;
	}
}

/* A node is free when nothing refers to it: not current, not queued. */
static struct isp_buf_desc *isp_chn_free_node(struct chn_dev *c)
{
	u32 i;

	for (i = 0; i < ISP_CHN_NODES; i++) {
		if (!c->nodes[i].in_use && &c->nodes[i] != c->cur_node &&
		    list_empty(&c->nodes[i].list))
			return &c->nodes[i];
	}
	return NULL;
}

int isp_chn_cfg_buf(u32 chn, u32 force)
{
	struct chn_dev *c = isp_get_chn(chn);
	struct kmx_vb_export_funcs *vb = isp_drv_vb_funcs();
	struct isp_buf_desc *node;
	unsigned long flags;
	int blk = -1;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	osal_spin_lock_irqsave(&c->lock, &flags);
	if (!c->enabled && !force) {
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		return 0;
	}
	/* without a format the interface has no plane to store */
	if (!c->fmt.frame_size) {
		c->cur_node = NULL;
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		isp_err("chn %d has no format\n", chn);
		return ISP_ERR_NOMEM;
	}
	node = isp_chn_free_node(c);
	if (!node) {
		c->cur_node = NULL;
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		isp_err("Failed to get chn %d free buff\n", chn);
		return ISP_ERR_NOMEM;
	}
	c->cur_node = node;
	if (vb && vb->get_block && vb->block_to_phys)
		blk = vb->get_block(c->blk_size, 0, KMX_ID_ISP, 0);
	if (blk == -1) {
		c->cur_node = NULL;
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		isp_dbg("Error invalid VB HANDLE for isp chn[%d]\n", chn);
		return ISP_ERR_NOMEM;
	}
	node->in_use = 1;
	node->planes = c->fmt.planes;
	node->size = (c->blk_size + 15) & ~15u;
	node->paddr[0] = vb->block_to_phys(blk);
	node->paddr[1] = node->paddr[0] +
			 (u64)c->fmt.width * c->fmt.height * c->fmt.bpp / 8;
	c->dev->ops->stream_cfg_buf(c, node);
	tasklet_start_count[chn]++;
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	return 0;
}

/* ---------------- attributes ---------------- */

int isp_chn_set_attr(u32 chn, const struct isp_chn_attr *attr)
{
	struct chn_dev *c = isp_get_chn(chn);
	struct kmx_sys_export_funcs *sys;
	struct kmx_pic_size_req req;
	struct kmx_pic_size_ans ans;
	struct isp_chn_fmt fmt;
	unsigned long flags;
	u32 size = 0;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	/* the blocks the channel holds were sized for the old format */
	if (c->enabled) {
		isp_err("chn %d is enabled\n", chn);
		return ISP_ERR_BUSY;
	}
	isp_chn_build_fmt(attr, &fmt);
	if (fmt.frame_size == 0)
		return -1;

	osal_spin_lock_irqsave(&c->lock, &flags);
	c->fmt = fmt;
	isp_chn_flush_done(c);
	osal_spin_unlock_irqrestore(&c->lock, &flags);

	sys = zubi_module_get_func_byid(KMX_ID_SYS);
	if (sys && sys->get_pic_size) {
		osal_memset(&req, 0, sizeof(req));
		osal_memset(&ans, 0, sizeof(ans));
		req.pix_fmt = attr->pix_fmt;
		req.width = attr->width;
		req.height = attr->height;
		req.align = 32;
		sys->get_pic_size(&req, &ans);
		size = ans.size;
	}
	isp_info("VB size:%d.\n", size);
	/*
	 * The write interface stores the whole frame into the block, also
	 * when the channel is enabled after a failed size query.
	 */
	c->blk_size = size > fmt.frame_size ? size : fmt.frame_size;
	if (size == 0)
		return ISP_ERR_NOMEM;
	c->path_sel = (fmt.fmt_class == 4 || fmt.fmt_class == 5 ||
		       ISP_CODE_IS_YUV(c->dev->fmt.code))
			      ? 2
			      : 0;
	c->dev->ops->stream_set_fmt(c, &c->fmt);
	return 0;
}

int isp_chn_set_crop(u32 chn, const struct isp_chn_crop *crop)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	/* the scaler divides by the crop width */
	if (crop->width == 0) {
		isp_err("chn %d crop width 0\n", chn);
		return ISP_ERR_INVALID;
	}
	c->crop.x = crop->x;
	c->crop.y = crop->y;
	c->crop.width = crop->width;
	c->crop.height = crop->height;
	return 0;
}

int isp_chn_set_rot(u32 chn, u32 mode)
{
	struct chn_dev *c = isp_get_chn(chn);
	u32 old;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	old = c->rot_mode;
	c->rot_mode = mode;
	if (c->dev->ops->hw_enable_rot(c, 1))
		c->rot_mode = old;
	return 0;
}

int isp_chn_get_rot(u32 chn, u32 *mode)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	*mode = c->rot_mode;
	return 0;
}

int isp_chn_set_fps(u32 chn, const struct isp_chn_fps *fps)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	c->fps_in = fps->fps_in;
	c->fps_out = fps->fps_out;
	isp_info("chn[%d] fps in %d, fps out %d\n", chn, c->fps_in, c->fps_out);
	return 0;
}

int isp_chn_get_fps(u32 chn, struct isp_chn_fps *fps)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	fps->fps_in = c->fps_in;
	fps->fps_out = c->fps_out;
	isp_info("chn[%d] fps in %d, fps out %d\n", chn, c->fps_in, c->fps_out);
	return 0;
}

int isp_chn_set_lowmem(u32 chn, u32 flag)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	c->lowmem = flag;
	isp_err("chn[%d] lowmem %d\n", chn, flag);
	return 0;
}

int isp_chn_get_lowmem(u32 chn, u32 *flag)
{
	struct chn_dev *c = isp_get_chn(chn);

	if (!c)
		return ISP_ERR_INVALID;
	*flag = c->lowmem;
	return 0;
}

/* ---------------- enable and disable ---------------- */

int isp_chn_enable(u32 chn)
{
	struct chn_dev *c = isp_get_chn(chn);
	int ret = 0;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	/* a second enable would lose the block the channel holds */
	if (c->enabled)
		return 0;
	c->rot_mode = 0;
	c->cur_node = NULL;
	c->frame_cnt = 0;
	c->dev->ops->hw_mtn_info(c, &c->mtn_info);
	if (!c->mtn_info.active) {
		ret = isp_chn_cfg_buf(chn, 1);
		isp_info("isp chn %d cfg normal buff\n", chn);
	}
	c->dev->ops->hw_stream_on(c);
	/* no block to write into: the interface stays off until one comes */
	if (ret)
		c->dev->ops->hw_enable_wrmifx3(c, 0, 1);
	c->enabled = 1;
	return 0;
}

int isp_chn_disable(u32 chn)
{
	struct chn_dev *c = isp_get_chn(chn);
	unsigned long flags;
	u64 cur = 0, pending;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	if (!c->enabled)
		return 0;
	c->enabled = 0;
	c->dev->ops->hw_stream_off(c);
	c->mtn_info.active = 0;
	osal_spin_lock_irqsave(&c->lock, &flags);
	c->lowmem = 0;
	c->frame_cnt = 0;
	if (c->cur_node) {
		cur = c->cur_node->paddr[0];
		isp_chn_drop_ref(chn, cur, KMX_ID_ISP);
		c->cur_node->in_use = 0;
		c->cur_node = NULL;
	}
	pending = c->pending_send;
	c->pending_send = 0;
	/* the channel holds one reference per block, also when kept */
	if (pending && pending != cur)
		isp_chn_drop_ref(chn, pending, KMX_ID_ISP);
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	return 0;
}

/* ---------------- frames for user space ---------------- */

static int isp_chn_req_done(const void *param)
{
	const struct chn_dev *c = param;

	return !c->frame_req;
}

int isp_chn_get_frame(u32 chn, struct isp_frame_info *frame)
{
	struct chn_dev *c = isp_get_chn(chn);
	struct isp_buf_desc *node;
	unsigned long flags;
	int ret;

	if (!c || !c->dev)
		return ISP_ERR_INVALID;
	osal_spin_lock_irqsave(&c->lock, &flags);
	c->frame_req = 1;
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	ret = osal_wait_event_timeout_interruptible(&c->dev->wait,
						    isp_chn_req_done, c, 200);
	if (ret <= 0) {
		osal_spin_lock_irqsave(&c->lock, &flags);
		c->frame_req = 0;
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		return ISP_ERR_TIMEOUT;
	}

	osal_spin_lock_irqsave(&c->lock, &flags);
	if (!c->done_list.next) {
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		isp_dbg("chn %d done list null\n", chn);
		return -1;
	}
	if (list_empty(&c->done_list)) {
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		isp_dbg("chn %d no buffer done\n", chn);
		return -1;
	}
	node = list_first_entry(&c->done_list, struct isp_buf_desc, list);
	osal_memset(frame, 0, sizeof(*frame));
	frame->pool = node->paddr[0] ? isp_chn_pool_of(node->paddr[0]) : -1;
	frame->mod_id = KMX_ID_ISP;
	frame->paddr[0] = node->paddr[0];
	frame->width = c->fmt.width;
	frame->height =
		c->fmt.fmt_class == 5 ? 2 * c->fmt.height : c->fmt.height;
	frame->pix_fmt = c->fmt.pix_fmt;
	frame->pts = c->pts;
	frame->stride[0] = c->fmt.width;
	frame->stride[1] = c->fmt.width;
	frame->paddr[1] = node->paddr[0] + (u64)c->fmt.height * c->fmt.width;
	list_del_init(&node->list);
	node->in_use = 0;
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	return 0;
}

int isp_chn_put_frame(u32 chn, const struct isp_frame_info *frame, u32 holder)
{
	struct kmx_vb_export_funcs *vb = isp_drv_vb_funcs();

	if (!vb || !vb->drop_ref ||
	    vb->drop_ref(frame->pool, (u32)frame->paddr[0], holder))
		isp_err("isp chn[%d] put frame failed\n", chn);
	return 0;
}

/* ---------------- frame end and bottom half ---------------- */

static int isp_chn_complete(struct chn_dev *c)
{
	struct kmx_vb_export_funcs *vb = isp_drv_vb_funcs();
	struct isp_buf_desc *node;
	unsigned long flags;

	osal_spin_lock_irqsave(&c->lock, &flags);
	node = c->cur_node;
	if (!c->enabled || !node) {
		osal_spin_unlock_irqrestore(&c->lock, &flags);
		return ISP_ERR_NOMEM;
	}
	c->pts = isp_chn_time();
	if (c->frame_req) {
		/* a kept block already queued is not queued twice */
		if (list_empty(&node->list)) {
			if (vb && vb->add_ref)
				vb->add_ref(isp_chn_pool_of(node->paddr[0]),
					    (u32)node->paddr[0],
					    KMX_VB_HOLDER_USER);
			list_add_tail(&node->list, &c->done_list);
		}
		c->frame_req = 0;
	} else {
		node->in_use = 0;
	}
	c->pending_send = node->paddr[0];
	if (!c->lowmem)
		c->cur_node = NULL;
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	return 0;
}

/* Drops d = in - out of every in frames, spread evenly. */
static int isp_chn_rate_drop(const struct chn_dev *c)
{
	u64 n = c->frame_cnt, in = c->fps_in, out = c->fps_out, d;

	if (!(in > out && out > 0) || n == 1)
		return 0;
	d = in - out;
	return osal_div_u64((n + 1) * d, (u32)in) >
	       osal_div_u64(n * d, (u32)in);
}

int isp_chn_irq_handler(u32 isp, u32 status)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	const struct isp_hw_ops *ops;
	struct chn_dev *c;
	u32 i, chn;

	(void)status;
	if (!ctx)
		return ISP_ERR_DEV_ID;
	ops = ctx->ops;
	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		c = ctx->chn[i];
		if (!c || !c->enabled)
			continue;
		chn = isp * ISP_CHN_PER_DEV + i;
		/*
		 * Enabled while the ISP runs: the frame that ended was not
		 * written with this channel's settings.
		 */
		if (c->frame_cnt++ == 0 && ctx->frame_cnt >= 4) {
			isp_err("switch size isp count:[%d] chn[%d] count:[%lld]\n",
				ctx->frame_cnt, chn, (long long)c->frame_cnt);
			continue;
		}
		if (ops->hw_get_wrmifx3_stat(c) == 1)
			isp_chn_complete(c);
		else
			c->pending_send = 0;
		if (isp_chn_rate_drop(c)) {
			ops->hw_enable_wrmifx3(c, 0, 1);
			continue;
		}
		/*
		 * A block still programmed (kept in low-memory mode, or not
		 * written this frame) is written next; a new one would lose
		 * the channel's reference on it.
		 */
		if (c->cur_node)
			ops->hw_enable_wrmifx3(c, 1, 1);
		else if (isp_chn_cfg_buf(chn, 0) == 0)
			ops->hw_enable_wrmifx3(c, 1, 1);
		else
			ops->hw_enable_wrmifx3(c, 0, 1);
	}
	return 0;
}

static void isp_chn_send(struct isp_dev *ctx, struct chn_dev *c, u32 i)
{
	struct kmx_sys_export_funcs *sys = isp_drv_sys_funcs();
	u32 chn = ctx->index * ISP_CHN_PER_DEV + i, count = 0;
	struct kmx_bind_chn src = { KMX_ID_ISP, ctx->index, i };
	struct isp_frame_info f;
	unsigned long flags;
	u64 t0, t1, addr;
	int keep;

	osal_spin_lock_irqsave(&c->lock, &flags);
	addr = c->pending_send;
	c->pending_send = 0;
	/* in low-memory mode the block stays the interface's target */
	keep = c->cur_node && c->cur_node->paddr[0] == addr;
	osal_spin_unlock_irqrestore(&c->lock, &flags);
	if (!addr)
		return;
	t0 = isp_chn_time();
	osal_memset(&f, 0, sizeof(f));
	f.paddr[0] = addr;
	f.pool = isp_chn_pool_of(addr);
	if (!c->enabled) {
		if (!keep)
			isp_chn_put_frame(chn, &f, KMX_ID_ISP);
		return;
	}

	f.width = c->fmt.width;
	f.height = c->fmt.height;
	f.pix_fmt = c->fmt.pix_fmt;
	f.stride[0] = c->fmt.width;
	f.stride[1] = c->fmt.width;
	f.paddr[1] = addr + (u64)c->fmt.width * c->fmt.height;
	f.pts = c->pts;
	f.mod_id = KMX_ID_ISP;
	if (f.pool == -1)
		isp_err("Invalid pool_hand for addr 0x%lx\n",
			(unsigned long)addr);

	if (sys && sys->get_bind_num && sys->get_bind_num(&src, &count) == 0 &&
	    count && sys->send_data)
		sys->send_data(KMX_ID_ISP, ctx->index, i, 0,
			       KMX_BIND_KIND_VIDEO, &f);
	if (!keep)
		isp_chn_put_frame(chn, &f, KMX_ID_ISP);

	t1 = isp_chn_time();
	if (t1 - t0 > submit_max_time)
		submit_max_time = (u32)(t1 - t0);
	tasklet_end_count[chn]++;
}

void isp_chn_do_tasklet(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	u64 t0, t1;
	u32 i;

	if (!ctx)
		return;
	t0 = isp_chn_time();
	for (i = 0; i < ISP_CHN_PER_DEV; i++)
		if (ctx->chn[i])
			isp_chn_send(ctx, ctx->chn[i], i);
	t1 = isp_chn_time();
	if (t1 - t0 > tasklet_max_time)
		tasklet_max_time = (u32)(t1 - t0);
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
	struct isp_dev *ctx = isp_get_dev(isp);
	struct chn_dev *c;
	u32 i;

	if (!ctx)
		return ISP_ERR_DEV_ID;
	for (i = 0; i < ISP_CHN_PER_DEV; i++) {
		c = ctx->chn[i];
		if (!c || !c->enabled || !c->mtn_info.active)
			continue;
		isp_chn_cfg_buf(isp * ISP_CHN_PER_DEV + i, 0);
		isp_info("isp chn %d cfg mtn buff\n",
			 isp * ISP_CHN_PER_DEV + i);
	}
	return 0;
}
