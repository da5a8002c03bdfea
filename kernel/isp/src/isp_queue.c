// SPDX-License-Identifier: GPL-2.0
/*
 * Statistics and parameter buffer queues: regions shared with the 3A user
 * library by physical address, passed between the hardware (statistics DMA
 * and frame ends, in the capture module's interrupt context), the driver and
 * user space. Every list and node change happens under the queue's lock.
 */
#include "isp_queue.h"
#include "isp_drv.h"
#include "isp_hw.h"
#include "kmx_media.h"

/* ---------------- helpers ---------------- */

int isp_queue_init(struct isp_buf_queue *queue)
{
	// Zeroing comes first, as it would wipe the list heads set below. It also leaves the nodes
	// with NULL links, which isp_queue_node_linked reads as not linked.
	osal_memset(queue, 0, sizeof(*queue));
	INIT_LIST_HEAD(&queue->free_list);
	INIT_LIST_HEAD(&queue->done_list);
	return osal_spin_lock_init(&queue->lock);
}

// Destroys only the lock. The regions have to be released before this, since isp_queue_free_all
// still takes it.
void isp_queue_exit(struct isp_buf_queue *queue)
{
	osal_spin_lock_destroy(&queue->lock);
}

// Empties the lists by resetting both ends, heads and nodes, instead of unlinking. Resetting the
// heads alone would leave nodes that still look linked. The queue lock must be held.
static void isp_queue_reset_lists(struct isp_buf_queue *queue)
{
	u32 i;

	INIT_LIST_HEAD(&queue->free_list);
	INIT_LIST_HEAD(&queue->done_list);
	for (i = 0; i < ISP_STAT_NODES; i++)
		INIT_LIST_HEAD(&queue->node[i].list);
	queue->cur = NULL;
	queue->spare = NULL;
}

// Forgets the nodes but leaves the queue's own vaddr and paddr, which isp_queue_buf_release needs
// afterwards to free the memory.
static void isp_queue_clear_nodes(struct isp_buf_queue *queue)
{
	u32 i;

	for (i = 0; i < ISP_STAT_NODES; i++) {
		queue->node[i].paddr = 0;
		queue->node[i].vaddr = NULL;
		queue->node[i].zero = 0;
	}
	isp_queue_reset_lists(queue);
}

static void isp_queue_set_node(struct isp_queue_node *node, u8 *vaddr,
			       u64 paddr)
{
	node->paddr = paddr;
	node->vaddr = vaddr;
	node->zero = 0;
	INIT_LIST_HEAD(&node->list);
}

/* Linked nodes are on a list; unlinked ones point at themselves. */
static int isp_queue_node_linked(const struct isp_queue_node *node)
{
	// The NULL test covers a node that was only zeroed and never had its list entry set up.
	return node->list.next && node->list.next != &node->list;
}

/* User record of a node: the kernel address stays in the kernel. */
static void isp_queue_node_info(const struct isp_queue_node *node,
				struct isp_buf_info *info)
{
	info->paddr = node->paddr;
	info->vaddr = 0;
	info->rsv = 0;
}

// The caller holds the lock and has checked that the list is not empty; on an empty one the result
// would not be a node. The node is left pointing at itself, so it counts as unlinked.
static struct isp_queue_node *isp_queue_take(struct list_head *head)
{
	struct isp_queue_node *node;

	node = list_first_entry(head, struct isp_queue_node, list);
	list_del_init(&node->list);
	return node;
}

// Describes one plane of half a statistics region, since a region may be filled in two slices.
// Parameter buffers have another size and build their descriptor in isp_dev_cfg_param_buf.
static void isp_queue_desc(struct isp_buf_desc *desc, u8 *vaddr, u64 paddr)
{
	osal_memset(desc, 0, sizeof(*desc));
	desc->size = ISP_STAT_HALF_SIZE;
	desc->planes = 1;
	desc->vaddr[0] = vaddr;
	desc->paddr[0] = paddr;
}

/* Streams 1 and 2 of the hardware operations only need an id and a context. */
static struct chn_dev isp_queue_streams[ISP_DEV_NUM][2];

static struct chn_dev *isp_queue_stream(struct isp_dev *ctx, u32 id)
{
	// Each device has two static slots, the second for statistics and the first for parameters.
	// Static storage keeps the pointer valid after the return, and repeated calls store the same
	// values again.
	struct chn_dev *s =
		&isp_queue_streams[ctx->index][id == ISP_STREAM_STATS ? 1 : 0];

	s->stream_id = id;
	s->dev = ctx;
	return s;
}

// Runs without the queue lock, after the nodes were cleared, so that no list still leads to the
// memory. The fields are reset even if nothing was freed, and a second call finds a NULL vaddr and
// frees nothing.
static void isp_queue_buf_release(struct isp_buf_queue *queue)
{
	struct kmx_mem_export_funcs *mem = isp_drv_mem_funcs();

	if (queue->vaddr && mem)
		mem->free((u32)queue->paddr, queue->vaddr);
	queue->vaddr = NULL;
	queue->paddr = 0;
	queue->size = 0;
	queue->region = 0;
}

static int isp_queue_buf_alloc(struct isp_dev *ctx, const char *fmt, u32 size,
			       int cached, u8 **virt, u32 *phys)
{
	struct kmx_mem_export_funcs *mem = isp_drv_mem_funcs();
	void *v = NULL;
	// Long enough for the two names used here: "isp0-param" takes 11 bytes with its terminator.
	char name[16];
	int ret;

	*virt = NULL;
	*phys = 0;
	if (!mem)
		return -1;
	osal_snprintf(name, sizeof(name), fmt, ctx->index);
	ret = cached ? mem->alloc_cached(0, name, phys, &v, size)
		     : mem->alloc(0, name, phys, &v, size);
	// A NULL address counts as a failure even when the allocator reports success. The caller's
	// virt stays NULL then.
	if (ret < 0 || !v)
		return -1;
	*virt = v;
	return 0;
}

// Callers hold a queue lock here, so the lock order is queue lock first, then status_lock. Taking
// a queue lock while holding status_lock could deadlock.
static int isp_queue_started(struct isp_dev *ctx)
{
	unsigned long flags;
	int started;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	started = ctx->started ? 1 : 0;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return started;
}

/* ---------------- statistics ---------------- */

int isp_dev_stat_buf_alloc(u32 isp, u64 *paddr)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->stat_queue;
	u32 size =
		ctx->slice_mode ? ISP_STAT_SLICE_BUF_SIZE : ISP_STAT_BUF_SIZE;
	unsigned long flags;
	u32 phys, i;
	u8 *virt;

	/* An earlier buffer goes first; the DMA must not be left on it. */
	osal_spin_lock_irqsave(&q->lock, &flags);
	// Refuses only when there is a buffer to replace: a first allocation is allowed on a started
	// device.
	if (q->vaddr && isp_queue_started(ctx)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error isp status is start\n");
		return ISP_ERR_BUSY;
	}
	// The nodes go while the lock is held and the memory after it is dropped, so an interrupt in
	// between finds no region to use.
	isp_queue_clear_nodes(q);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_queue_buf_release(q);

	if (isp_queue_buf_alloc(ctx, "isp%d-stat", size, 0, &virt, &phys)) {
		isp_err("Failed to alloc stat buff\n");
		return ISP_ERR_NOMEM;
	}
	osal_spin_lock_irqsave(&q->lock, &flags);
	q->paddr = phys;
	q->vaddr = virt;
	q->size = size;
	// Equal shares, one per node; node i starts i * region bytes into the buffer, both in the
	// virtual and the physical address.
	q->region = size / ISP_STAT_NODES;
	q->cur = NULL;
	*paddr = phys;
	isp_queue_reset_lists(q);
	for (i = 0; i < ISP_STAT_NODES; i++)
		isp_queue_set_node(&q->node[i], virt + i * q->region,
				   (u64)phys + i * q->region);
	list_add_tail(&q->node[0].list, &q->free_list);
	list_add_tail(&q->node[1].list, &q->free_list);
	// Two regions circulate between the driver and user space. The third is on no list and takes
	// the DMA when neither of them is free.
	q->spare = &q->node[2];
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_info("stat alloc\n");
	return 0;
}

int isp_dev_stat_buf_free(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->stat_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// Unlike the allocation, this refuses on a started device even when no buffer exists.
	if (isp_queue_started(ctx)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error isp status is start\n");
		return ISP_ERR_BUSY;
	}
	isp_queue_clear_nodes(q);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_queue_buf_release(q);
	isp_info("stat free\n");
	return 0;
}

int isp_dev_get_stat_buf(u32 isp, struct isp_buf_info *info)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->stat_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// A NULL link means the queue was never set up. list_empty would take such a head for a filled
	// list, so this test has to come first.
	if (!q->done_list.next) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error stat done list next empty\n");
		return -1;
	}
	if (list_empty(&q->done_list)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error stat done list empty\n");
		return -1;
	}
	// From here the region belongs to user space: it is on no list and is neither current nor
	// spare until isp_dev_put_stat_buf returns it.
	isp_queue_node_info(isp_queue_take(&q->done_list), info);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

/*
 * Only a region user space holds goes back: one already on a list, the
 * current DMA target or the spare would be linked twice.
 */
int isp_dev_put_stat_buf(u32 isp, const struct isp_buf_info *info)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->stat_queue;
	struct isp_queue_node *node = NULL;
	unsigned long flags;
	u32 i;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// Without a buffer the loop does not run, so a cleared node with address 0 can't match. The
	// physical address is the only key, as user space never gets the kernel one.
	for (i = 0; q->vaddr && i < ISP_STAT_NODES; i++) {
		if (q->node[i].paddr == info->paddr) {
			node = &q->node[i];
			break;
		}
	}
	if (!node || node == q->cur || node == q->spare ||
	    isp_queue_node_linked(node)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Failed to find stat node\n");
		return -1;
	}
	list_add_tail(&node->list, &q->free_list);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

int isp_dev_set_stat_fmt(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	ctx->ops->stream_set_fmt(isp_queue_stream(ctx, ISP_STREAM_STATS), NULL);
	return 0;
}

int isp_dev_stat_enable(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	ctx->ops->hw_stream_on(isp_queue_stream(ctx, ISP_STREAM_STATS));
	return 0;
}

int isp_dev_stat_disable(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);

	ctx->ops->hw_stream_off(isp_queue_stream(ctx, ISP_STREAM_STATS));
	return 0;
}

// Called with the queue lock held, so the target and q->cur can't drift apart. The offset selects
// the first or second half of the region.
static void isp_queue_point_dma(struct isp_dev *ctx,
				const struct isp_queue_node *node, u32 ofs)
{
	struct isp_buf_desc desc;

	isp_queue_desc(&desc, (u8 *)node->vaddr + ofs, node->paddr + ofs);
	ctx->ops->stream_cfg_buf(isp_queue_stream(ctx, ISP_STREAM_STATS),
				 &desc);
}

int isp_dev_cfg_stat_buf(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->stat_queue;
	struct isp_queue_node *node;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	if (!q->free_list.next) {
		q->cur = NULL;
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error stat free list next empty\n");
		return -1;
	}
	/*
	 * A second call before the frame end keeps the current region: taking
	 * another would leave it on no list and to nobody.
	 */
	if (q->cur) {
		// Goes back to the start of the region, even if a slice call had moved the DMA to the
		// second half.
		isp_queue_point_dma(ctx, q->cur, 0);
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		return 0;
	}
	if (list_empty(&q->free_list)) {
		/* The hardware always needs a target: nobody reads the spare.
		 */
		q->cur = NULL;
		// The frame written to the spare is dropped: with cur NULL, isp_drv_stat_done finds
		// nothing to hand on. The call still returns -1, although the DMA has been given a target.
		if (q->spare)
			isp_queue_point_dma(ctx, q->spare, 0);
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error stat free list empty\n");
		return -1;
	}
	node = isp_queue_take(&q->free_list);
	isp_queue_point_dma(ctx, node, 0);
	// Taking the node, aiming the DMA and recording it happen in one lock hold, so the frame-end
	// path can't see a region that is in use but not yet current.
	q->cur = node;
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

static void isp_queue_stat_pass(struct isp_dev *ctx,
				const struct isp_queue_node *node, u32 ofs)
{
	struct isp_buf_desc desc;

	isp_queue_desc(&desc, (u8 *)node->vaddr + ofs, node->paddr + ofs);
	ctx->ops->stream_bilateral_cfg(isp_queue_stream(ctx, ISP_STREAM_STATS),
				       &desc);
}

int isp_drv_stat_done(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->stat_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	if (!q->cur) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error to get busy node\n");
		return ISP_ERR_BUSY;
	}
	// The pass comes before the region joins the done list, and under the same lock, so user space
	// can't take it before the call returns.
	isp_queue_stat_pass(ctx, q->cur, 0);
	list_add_tail(&q->cur->list, &q->done_list);
	// Lets the next isp_dev_cfg_stat_buf choose a new region; with cur still set it would aim the
	// DMA at the one just handed over.
	q->cur = NULL;
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

int isp_drv_cfg_slice_stat_buf(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->stat_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// The second half exists only if the region holds two. With a smaller one the offset would
	// reach into the next node, or past the buffer for the last node. In that case, or with no
	// current region, the call changes nothing and returns 0.
	if (q->cur && q->region >= 2 * ISP_STAT_HALF_SIZE) {
		isp_queue_stat_pass(ctx, q->cur, ISP_STAT_HALF_SIZE);
		isp_queue_point_dma(ctx, q->cur, ISP_STAT_HALF_SIZE);
	}
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

/* ---------------- parameters ---------------- */

int isp_dev_param_buf_alloc(u32 isp, u64 *paddr)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->param_queue;
	unsigned long flags;
	u32 phys;
	u8 *virt;

	/* The old region may be in use while started or while being applied. */
	osal_spin_lock_irqsave(&q->lock, &flags);
	// The started flag alone is not enough: a parameter command can read the region on a stopped
	// device, and applying covers that time.
	if (q->vaddr && (isp_queue_started(ctx) || q->applying)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error isp status is start\n");
		return ISP_ERR_BUSY;
	}
	isp_queue_clear_nodes(q);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_queue_buf_release(q);

	if (isp_queue_buf_alloc(ctx, "isp%d-param", ISP_PARAM_BUF_SIZE, 1,
				&virt, &phys)) {
		isp_err("Failed to alloc param buff\n");
		return ISP_ERR_NOMEM;
	}
	// Clears the region before its address is given out, so fields that user space has not filled
	// read as zero.
	osal_memset(virt, 0, ISP_PARAM_BUF_SIZE);
	osal_spin_lock_irqsave(&q->lock, &flags);
	q->paddr = phys;
	q->vaddr = virt;
	q->size = ISP_PARAM_BUF_SIZE;
	q->region = ISP_PARAM_BUF_SIZE;
	q->cur = NULL;
	*paddr = phys;
	isp_queue_reset_lists(q);
	// A single node covers the whole buffer. It goes from the free list to user space, to the done
	// list, to cur and back to the free list.
	isp_queue_set_node(&q->node[0], virt, phys);
	list_add_tail(&q->node[0].list, &q->free_list);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_info("param alloc\n");
	return 0;
}

int isp_dev_param_buf_free(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->param_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	/* The parameter command of another thread may be reading the region. */
	if (isp_queue_started(ctx) || q->applying) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error isp status is start\n");
		return ISP_ERR_BUSY;
	}
	isp_queue_clear_nodes(q);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	isp_queue_buf_release(q);
	isp_info("param free\n");
	return 0;
}

int isp_dev_get_param_buf(u32 isp, struct isp_buf_info *info)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->param_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	if (!q->free_list.next) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error param free list next empty\n");
		return -1;
	}
	// Normal while user space holds the only region, or while a filled one waits to be applied.
	if (list_empty(&q->free_list)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error param free list empty\n");
		return -1;
	}
	isp_queue_node_info(isp_queue_take(&q->free_list), info);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

int isp_dev_put_param_buf(u32 isp, const struct isp_buf_info *info)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->param_queue;
	struct isp_queue_node *node = &q->node[0];
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// Accepts just the address of node 0, and only when the node is neither queued nor current; a
	// second put of the same region therefore fails instead of linking it twice.
	if (!q->vaddr || node->paddr != info->paddr || node == q->cur ||
	    isp_queue_node_linked(node)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Failed to find param node\n");
		return -1;
	}
	list_add_tail(&node->list, &q->done_list);
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

/* Takes the oldest filled node under the lock; NULL when there is none. */
static struct isp_queue_node *isp_queue_take_filled(struct isp_buf_queue *q)
{
	struct isp_queue_node *node = NULL;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	q->cur = NULL;
	if (!q->done_list.next) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_err("Error param done list next empty\n");
		return NULL;
	}
	if (list_empty(&q->done_list)) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error param done list empty\n");
		return NULL;
	}
	node = isp_queue_take(&q->done_list);
	// Set in the same lock hold that unlinks the node. Otherwise a free from another thread could
	// slip in between and release memory about to be read.
	q->applying = 1;
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return node;
}

// Ends what isp_queue_take_filled began: the node becomes current and applying drops in one step.
// Both callers reach it after every successful take, or the buffer could never be freed again.
static void isp_queue_set_busy(struct isp_buf_queue *q,
			       struct isp_queue_node *node)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	q->cur = node;
	q->applying = 0;
	osal_spin_unlock_irqrestore(&q->lock, &flags);
}

int isp_dev_cfg_param_buf(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	struct isp_buf_queue *q = &ctx->param_queue;
	struct isp_queue_node *node = isp_queue_take_filled(q);
	struct isp_buf_desc desc;

	if (!node)
		return -1;
	/*
	 * Unlinked and not yet in use: this thread alone owns the node while
	 * the hooks take the write-list lock.
	 */
	osal_memset(&desc, 0, sizeof(desc));
	desc.size = ISP_PARAM_BUF_SIZE;
	desc.planes = 1;
	desc.vaddr[0] = node->vaddr;
	desc.paddr[0] = node->paddr;
	ctx->ops->stream_bilateral_cfg(isp_queue_stream(ctx, ISP_STREAM_PARAM),
				       &desc);
	// The node stays current after the hooks have run; isp_dev_param_free is what makes it
	// available to user space again.
	isp_queue_set_busy(q, node);
	return 0;
}

// Makes the same state change as isp_dev_cfg_param_buf but runs no hook, so a filled region is
// used up without being applied.
int isp_dev_busy_param_buf(u32 isp)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->param_queue;
	struct isp_queue_node *node = isp_queue_take_filled(q);

	if (!node)
		return -1;
	isp_queue_set_busy(q, node);
	return 0;
}

int isp_dev_param_free(u32 isp)
{
	struct isp_buf_queue *q = &isp_get_dev(isp)->param_queue;
	unsigned long flags;

	osal_spin_lock_irqsave(&q->lock, &flags);
	// Also the result of a second call in a row, since the first one clears cur.
	if (!q->cur) {
		osal_spin_unlock_irqrestore(&q->lock, &flags);
		isp_dbg("Error to get busy node\n");
		return ISP_ERR_BUSY;
	}
	list_add_tail(&q->cur->list, &q->free_list);
	q->cur = NULL;
	osal_spin_unlock_irqrestore(&q->lock, &flags);
	return 0;
}

// Checks neither started nor applying, unlike the separate free calls, so the caller has to stop
// the hardware and any user of the parameters first.
void isp_queue_free_all(u32 isp)
{
	struct isp_dev *ctx = isp_get_dev(isp);
	unsigned long flags;

	osal_spin_lock_irqsave(&ctx->stat_queue.lock, &flags);
	isp_queue_clear_nodes(&ctx->stat_queue);
	osal_spin_unlock_irqrestore(&ctx->stat_queue.lock, &flags);
	isp_queue_buf_release(&ctx->stat_queue);
	osal_spin_lock_irqsave(&ctx->param_queue.lock, &flags);
	isp_queue_clear_nodes(&ctx->param_queue);
	osal_spin_unlock_irqrestore(&ctx->param_queue.lock, &flags);
	isp_queue_buf_release(&ctx->param_queue);
}

/* ---------------- post thread ---------------- */

static int isp_post_woken(const void *param)
{
	struct isp_dev *ctx = (struct isp_dev *)param;
	unsigned long flags;
	int woken;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	// A cleared run flag also counts as a wake-up, so stop need not wait for the timeout.
	woken = ctx->post_pending || !ctx->post_run;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return woken;
}

static int isp_post_running(struct isp_dev *ctx)
{
	unsigned long flags;
	int run;

	osal_spin_lock_irqsave(&ctx->status_lock, &flags);
	run = ctx->post_run;
	osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
	return run;
}

static int isp_post_stopped(const void *param)
{
	(void)param;
	return osal_kthread_should_stop();
}

/*
 * Applies the parameter region handed in since the last frame end, once per
 * frame end, until stop clears the run flag.
 */
int isp_drv_post_thread(void *data)
{
	struct isp_dev *ctx = data;
	unsigned long flags;
	u32 pending;

	while (isp_post_running(ctx) && !osal_kthread_should_stop()) {
		// Zero is a timeout and a negative result an interrupted wait. Both go back to the loop
		// condition, which checks again whether to stop.
		if (osal_wait_event_timeout_interruptible(
			    &ctx->wait, isp_post_woken, ctx, 100) <= 0) {
			isp_dbg("Timeout to wait isp done\n");
			continue;
		}
		// Reading and clearing in one lock hold keeps a frame end that arrives in between from
		// being lost. Several that arrive before the wake-up are handled as one.
		osal_spin_lock_irqsave(&ctx->status_lock, &flags);
		pending = ctx->post_pending;
		ctx->post_pending = 0;
		osal_spin_unlock_irqrestore(&ctx->status_lock, &flags);
		if (!pending)
			continue; /* woken by stop */
		// Runs after status_lock is dropped, in keeping with the lock order. If nothing was handed
		// in, the first call leaves cur NULL and the second just reports busy; both results can be
		// ignored.
		isp_dev_cfg_param_buf(ctx->index);
		isp_dev_param_free(ctx->index);
	}
	// Tells the waiter that no more parameters will be applied. The thread itself stays until it
	// is asked to stop, as stopping a kernel thread that has already exited could touch a freed
	// task.
	osal_complete(&ctx->post_done);
	while (!osal_kthread_should_stop())
		osal_wait_event_timeout_interruptible(
			&ctx->wait, isp_post_stopped, NULL, 10);
	return 0;
}
