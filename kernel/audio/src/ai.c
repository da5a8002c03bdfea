// SPDX-License-Identifier: GPL-2.0
/*
 * Audio input manager "ai" (module 19): the capture thread puts frame pairs,
 * consumers get and release them; frame 1 of each put goes to the receivers
 * bound to the input channel. The full list never holds more than depth - 1
 * frames: a put into a full list drops the oldest, from the user if need be.
 */
#include "acodec_ioctl.h"

#define ai_err(fmt, ...) acodec_err(KMX_ID_AI, fmt, ##__VA_ARGS__)
#define ai_warn(fmt, ...) acodec_warn(KMX_ID_AI, fmt, ##__VA_ARGS__)
#define ai_info(fmt, ...) acodec_info(KMX_ID_AI, fmt, ##__VA_ARGS__)
#define ai_dbg(fmt, ...) acodec_dbg(KMX_ID_AI, fmt, ##__VA_ARGS__)

// One slot of the fixed nodes array. It moves between the free and full lists through n, while rec
// holds the frame pair. rec outlives the node's time on the full list, and ai_release_frame relies
// on that to recognise frames that were dropped earlier.
struct ai_node {
	struct ai_frame_node rec;
	struct acodec_node n;
};

// State of the single device and its single channel. The queue lock in q guards the lists, frm_cnt
// and the node records; enabled and created are read outside it, hence the READ_ONCE and
// WRITE_ONCE on them.
struct ai_ctx {
	u32 dev_id;
	struct ai_dev_attr attr;
	u32 chn_setting;
	struct acodec_pool_info pool_info;
	int enabled;
	int created;
	u32 lost; /* UsrQueLost */
	u32 user_get;
	u32 user_rls;
	struct acodec_queue q; /* lists, frm_cnt, destroy mark, depth */
	struct ai_node nodes[ACODEC_MAX_NODES];
};

static struct ai_ctx ai_drv_ctx;
static struct zubi_device *ai_dev;
// Set once the queue's lock and wait queue exist, so ai_module_exit tears them down only after a
// successful acodec_queue_init.
static int ai_queue_ready;

static struct ai_node *ai_node_of(struct acodec_node *n)
{
	return list_entry(n, struct ai_node, n);
}

// Key for matching a released frame to its node: the low 32 bits of the physical address.
// ai_release_frame cuts both sides the same way before comparing.
static u32 ai_addr(const struct acodec_frame *f)
{
	return (u32)f->u64PhyAddr;
}

// Takes or gives back one holder's reference on both blocks of a node. The second block is handled
// even if the first call fails, and a failure is only logged, so callers carry on with their list
// changes.
static void ai_ref_pair(const struct ai_node *an, u32 holder, int add,
			const char *what)
{
	u32 pool = an->rec.pool_id;
	int r1, r2;

	if (add) {
		r1 = acodec_vb_add(pool, an->rec.frame1.u64PhyAddr, holder);
		r2 = acodec_vb_add(pool, an->rec.frame2.u64PhyAddr, holder);
	} else {
		r1 = acodec_vb_drop(pool, an->rec.frame1.u64PhyAddr, holder);
		r2 = acodec_vb_drop(pool, an->rec.frame2.u64PhyAddr, holder);
	}
	if (r1 || r2)
		ai_warn("%s\n", what);
}

/* A cached node, oldest first: acquired ones are the user's already. */
static int ai_has_cached(struct acodec_queue *q)
{
	// Runs through the full list rather than testing it for emptiness, because acquired nodes stay
	// there until they are released or dropped. The queue also gets this function as its has_frame
	// hook in ai_module_init.
	struct list_head *pos;

	for (pos = q->full.next; pos != &q->full; pos = pos->next) {
		if (list_entry(pos, struct acodec_node, list)->status ==
		    ACODEC_NODE_CACHED)
			return 1;
	}
	return 0;
}

// Skips acquired nodes and returns the first cached one, or NULL if the user already has every
// queued pair. The caller holds the queue lock.
static struct ai_node *ai_oldest_cached(struct acodec_queue *q)
{
	struct list_head *pos;

	for (pos = q->full.next; pos != &q->full; pos = pos->next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);

		if (n->status == ACODEC_NODE_CACHED)
			return ai_node_of(n);
	}
	return NULL;
}

/* ---------------- frames ---------------- */

static int ai_require(struct ai_frame_node *rec)
{
	struct kmx_vb_export_funcs *vb = acodec_vb();
	int pool = ai_drv_ctx.pool_info.poolHandle;
	int blk1, blk2;

	if (!vb || !vb->get_block_from_pool || !vb->block_to_phys) {
		ai_err("Get ai frame vb failed\n");
		return -1;
	}
	blk1 = vb->get_block_from_pool(pool, KMX_VB_HOLDER_USER);
	if (blk1 == KMX_VB_INVALID) {
		ai_err("Get ai frame vb failed\n");
		return -1;
	}
	rec->frame1.u64PhyAddr = vb->block_to_phys(blk1);
	blk2 = vb->get_block_from_pool(pool, KMX_VB_HOLDER_USER);
	if (blk2 == KMX_VB_INVALID) {
		/* The first block would stay the user's with nobody to know. */
		acodec_vb_drop((u32)pool, rec->frame1.u64PhyAddr,
			       KMX_VB_HOLDER_USER);
		ai_err("Get ai frame vb failed\n");
		return -1;
	}
	rec->frame2.u64PhyAddr = vb->block_to_phys(blk2);
	rec->pool_id = (u32)pool;
	rec->frame1.u32PoolId = (u32)pool;
	rec->frame2.u32PoolId = (u32)pool;
	return 0;
}

// Makes room by retiring the head of the full list, even if the user has it. Takes the queue lock
// itself, so it must be called without it. An empty list is left alone.
static void ai_drop_oldest(void)
{
	struct acodec_queue *q = &ai_drv_ctx.q;
	struct acodec_node *n;
	struct ai_node *an;
	unsigned long flags;
	u32 status;

	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	if (q->frm_cnt > 0 && n) {
		an = ai_node_of(n);
		// Read before acodec_retire, since the status decides whose reference has to be dropped:
		// the user's for an acquired node, the AI holder's for a cached one.
		status = n->status;
		acodec_retire(q, n);
		ai_drv_ctx.lost++;
		if (status == ACODEC_NODE_ACQUIRED) {
			ai_warn("[D] aiNode(user) %llx frm_cnt %d\n",
				(unsigned long long)an->rec.frame1.u64PhyAddr,
				q->frm_cnt);
			ai_ref_pair(an, KMX_VB_HOLDER_USER, 0,
				    "user sub vb failed");
		} else {
			ai_warn("[D] aiNode(list) %llx frm_cnt %d\n",
				(unsigned long long)an->rec.frame1.u64PhyAddr,
				q->frm_cnt);
			ai_ref_pair(an, KMX_VB_HOLDER_AI, 0,
				    "ai sub vb failed");
		}
	}
	acodec_unlock(q, &flags);
}

// Sends frame 1 to bound receivers, then queues the pair. The caller must hold user references on
// both blocks, as ai_require leaves them; on the error returns here they are not dropped and stay
// with the caller.
static int ai_put_frame(struct ai_frame_node *rec)
{
	struct ai_ctx *c = &ai_drv_ctx;
	struct acodec_queue *q = &c->q;
	struct kmx_sys_export_funcs *sys = acodec_sys();
	struct kmx_bind_chn src = { KMX_ID_AI, c->dev_id, 0 };
	struct acodec_node *n;
	struct ai_node *an;
	unsigned long flags;
	u32 bind_num = 0;

	/* No node can ever take it: refuse before anyone sees the frame. */
	acodec_lock(q, &flags);
	if (q->depth == 0 || q->nodes == 0) {
		acodec_unlock(q, &flags);
		return AI_ERR(ACODEC_EN_NOMEM);
	}
	acodec_unlock(q, &flags);

	if (sys && sys->get_bind_num)
		sys->get_bind_num(&src, &bind_num);
	ai_dbg("ai chn:%d, bind num:%d, frame->u32Len(%d)\n", 0, bind_num,
	       rec->frame1.u32Len);
	// Done before the pair is queued and without the queue lock, while the caller's user reference
	// still holds the blocks.
	if (bind_num > 0 && sys && sys->send_data)
		sys->send_data(KMX_ID_AI, c->dev_id, 0, 0, KMX_BIND_KIND_AUDIO,
			       &rec->frame1);

	acodec_lock(q, &flags);
	// Tests for the count after this put. With depth 4 and 3 frames queued, 3 + 1 >= 4 holds, so
	// the oldest goes and the list returns to 3. The lock is let go around ai_drop_oldest because
	// that function takes it.
	if (q->frm_cnt + 1 >= q->depth || list_empty(&q->free)) {
		acodec_unlock(q, &flags);
		ai_drop_oldest();
		acodec_lock(q, &flags);
	}
	n = acodec_take_free(q);
	// The lock was open during the drop, so another put may have used the freed node; the result
	// has to be checked even after making room.
	if (!n) {
		acodec_unlock(q, &flags);
		ai_err("ai frame list has no free node\n");
		return AI_ERR(ACODEC_EN_NOMEM);
	}
	an = ai_node_of(n);
	an->rec = *rec;
	// The AI reference is taken before the node becomes visible on the full list, and before the
	// user's is dropped below, so the blocks are not left without a holder in between.
	ai_ref_pair(an, KMX_VB_HOLDER_AI, 1, "ai add vb failed");
	acodec_push_full(q, n, ACODEC_NODE_CACHED);
	ai_dbg("[P] aiNode:%llx frmDepth:%d frm_cnt:%d\n",
	       (unsigned long long)rec->frame1.u64PhyAddr, q->depth,
	       q->frm_cnt);
	acodec_unlock(q, &flags);
	acodec_wake(q);

	// Ends the user hold that came with the frames. From here on the queue's reference, or that of
	// a consumer who has already got the pair, keeps the blocks.
	if (acodec_vb_drop(rec->pool_id, rec->frame1.u64PhyAddr,
			   KMX_VB_HOLDER_USER) ||
	    acodec_vb_drop(rec->pool_id, rec->frame2.u64PhyAddr,
			   KMX_VB_HOLDER_USER))
		ai_warn("user sub vb failed\n");
	return 0;
}

// Lends the oldest cached pair to the user, waiting up to rec->timeout if there is none. The node
// stays on the full list as acquired and still counts in frm_cnt until ai_release_frame or a drop
// retires it.
static int ai_get_frame(struct ai_frame_node *rec)
{
	struct ai_ctx *c = &ai_drv_ctx;
	struct acodec_queue *q = &c->q;
	struct ai_node *an;
	unsigned long flags;
	int ret;

	acodec_lock(q, &flags);
	if (!ai_has_cached(q)) {
		acodec_unlock(q, &flags);
		ret = acodec_wait_frame(q, rec->timeout);
		// A result of 1 is reported as an empty queue, while KMX_ERESTARTSYS is passed on
		// unchanged so that the interrupted call can be told apart. Other results go on to the
		// check under the lock.
		if (ret == 1)
			return AI_ERR(ACODEC_EN_EMPTY);
		if (ret == KMX_ERESTARTSYS) {
			ai_dbg("ai get frm interrupt %d\n", ret);
			return ret;
		}
		acodec_lock(q, &flags);
	}
	// Looked up again after the wait, since another consumer may have taken the frame before the
	// lock was regained. A destroy mark refuses the get even if a cached frame is there.
	an = ai_oldest_cached(q);
	if (!an || q->destroy) {
		// Copied while the lock is held, so that the message shows the values that led to this
		// return.
		int destroy = q->destroy;
		u32 cnt = q->frm_cnt;

		acodec_unlock(q, &flags);
		ai_warn("[ai] frm num [%d] destroy [%s]\n", cnt,
			destroy ? "true" : "false");
		return AI_ERR(ACODEC_EN_EMPTY);
	}
	rec->pool_id = an->rec.pool_id;
	rec->frame1 = an->rec.frame1;
	rec->frame2 = an->rec.frame2;
	// User reference first, AI reference second: the other order could leave the blocks with no
	// holder for a moment and let the pool reuse them.
	ai_ref_pair(an, KMX_VB_HOLDER_USER, 1, "user add vb failed");
	ai_ref_pair(an, KMX_VB_HOLDER_AI, 0, "ai sub vb failed");
	c->user_get++;
	an->n.status = ACODEC_NODE_ACQUIRED;
	ai_dbg("[G] aiNode: %llx frmDepth:%d frm_cnt:%d\n",
	       (unsigned long long)an->rec.frame1.u64PhyAddr, q->depth,
	       q->frm_cnt);
	acodec_unlock(q, &flags);
	return 0;
}

// Gives back a pair by the address of frame 1. Acquired nodes that match are retired and their
// user references dropped; a match that is still cached is left queued, and the call returns 0.
static int ai_release_frame(const struct ai_frame_node *rec)
{
	struct ai_ctx *c = &ai_drv_ctx;
	struct acodec_queue *q = &c->q;
	u32 addr = ai_addr(&rec->frame1);
	struct list_head *pos, *next;
	unsigned long flags;
	int found = 0;

	acodec_lock(q, &flags);
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);
		struct ai_node *an = ai_node_of(n);

		// Saved before the node can be retired, because acodec_retire takes it off the full list
		// and its links no longer lead on from here.
		next = pos->next;
		if (ai_addr(&an->rec.frame1) != addr)
			continue;
		found = 1;
		if (n->status != ACODEC_NODE_ACQUIRED)
			continue;
		acodec_retire(q, n);
		c->user_rls++;
		ai_ref_pair(an, KMX_VB_HOLDER_USER, 0, "user sub vb failed");
	}
	if (found) {
		ai_dbg("[R] aiNode: %llx frmDepth:%d frm_cnt:%d\n",
		       (unsigned long long)addr, q->depth, q->frm_cnt);
		acodec_unlock(q, &flags);
		return 0;
	}
	// ai_drop_oldest may have taken the frame from the user, dropping the user's reference then.
	// Its address can still be found in a free node, so a late release returns 0 without dropping
	// a second time. Once the node is reused, the address is gone and the call ends in
	// ACODEC_ERR_NOT_FOUND.
	for (pos = q->free.next; pos != &q->free; pos = pos->next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);

		if (ai_addr(&ai_node_of(n)->rec.frame1) == addr) {
			acodec_unlock(q, &flags);
			ai_warn("ai frame u64PhyAddr %llx was dropped\n",
				(unsigned long long)addr);
			return 0;
		}
	}
	acodec_unlock(q, &flags);
	ai_err("Cannot find ai frame from list\n");
	return ACODEC_ERR_NOT_FOUND;
}

/* Drops the references of every queued node; under the lock. */
static void ai_drop_all_locked(struct acodec_queue *q)
{
	struct acodec_node *n;

	// Each pass retires the head, which is what ends the loop. The reference is dropped by status,
	// as in ai_drop_oldest, but these nodes are not added to lost.
	while ((n = acodec_full_head(q)) != NULL) {
		struct ai_node *an = ai_node_of(n);

		if (n->status == ACODEC_NODE_ACQUIRED) {
			ai_warn("[F] aiNode: %llx frmDepth:%d frm_cnt:%d status: required\n",
				(unsigned long long)an->rec.frame1.u64PhyAddr,
				q->depth, q->frm_cnt);
			ai_ref_pair(an, KMX_VB_HOLDER_USER, 0,
				    "user sub vb failed");
		} else {
			ai_ref_pair(an, KMX_VB_HOLDER_AI, 0,
				    "ai sub vb failed");
		}
		acodec_retire(q, n);
		ai_dbg("[F] aiNode: %llx frmDepth:%d frm_cnt:%d\n",
		       (unsigned long long)an->rec.frame1.u64PhyAddr, q->depth,
		       q->frm_cnt);
	}
}

// Empties the full list for ai_destroy_chn. An empty list with a nonzero frm_cnt means the two
// have come apart, and the error keeps the channel from being marked destroyed.
static int ai_release_all(void)
{
	struct acodec_queue *q = &ai_drv_ctx.q;
	unsigned long flags;
	int ret = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		ai_info("ai frm list is empty\n");
		if (q->frm_cnt != 0) {
			ai_err("list empty but frm cnt is [%d]\n", q->frm_cnt);
			ret = AI_ERR(ACODEC_EN_INVALID);
		}
	} else {
		ai_drop_all_locked(q);
	}
	acodec_unlock(q, &flags);
	return ret;
}

/* ---------------- device and channel ---------------- */

static int ai_set_attr(const struct ai_dev_attr *attr)
{
	unsigned long flags;

	// The nodes array has ACODEC_MAX_NODES entries, so a larger FrmNum could not be backed by
	// nodes.
	if (attr->FrmNum > ACODEC_MAX_NODES) {
		ai_err("ai frame buffer exceeds limitation of %d\n",
		       ACODEC_MAX_NODES);
		return AI_ERR(ACODEC_EN_INVALID);
	}
	ai_drv_ctx.attr = *attr;
	acodec_lock(&ai_drv_ctx.q, &flags);
	// Takes effect on the next put. The node lists and the block pool are sized from FrmNum in
	// ai_enable, so the attributes have to be set before enabling.
	ai_drv_ctx.q.depth = attr->FrmNum;
	acodec_unlock(&ai_drv_ctx.q, &flags);
	return 0;
}

// Rebuilds the lists, creates the block pool and returns its handle through out. enabled is set
// last, so a failed pool creation leaves the device disabled and frame requests refused.
static int ai_enable(u32 *out)
{
	struct ai_ctx *c = &ai_drv_ctx;
	struct acodec_pool_info *pi = &c->pool_info;
	struct kmx_vb_export_funcs *vb = acodec_vb();
	u32 frm_num = c->attr.FrmNum;
	unsigned long flags;
	char name[16];
	// Starts as a failure, so a missing vb export or create_pool takes the same error path as a
	// pool that could not be created.
	int ret = -1;

	if (READ_ONCE(c->enabled)) {
		ai_err("AI Dev[%d] had been enabled!\n", 0);
		return AI_ERR(ACODEC_EN_EXIST);
	}
	acodec_lock(&c->q, &flags);
	// Clearing the records also removes old addresses, so a release cannot match a frame from an
	// earlier enable.
	osal_memset(c->nodes, 0, sizeof(c->nodes));
	acodec_queue_build(&c->q, c->nodes, sizeof(c->nodes[0]),
			   offsetof(struct ai_node, n), frm_num);
	c->user_get = 0;
	c->user_rls = 0;
	c->lost = 0;
	c->q.destroy = 0;
	acodec_unlock(&c->q, &flags);

	osal_memset(pi, 0, sizeof(*pi));
	pi->poolHandle = -1;
	// Two blocks for each pair. With FrmNum 4, point_num 1024 and bit_width 1, this gives 8 blocks
	// of 1024 * (1 + 1) = 2048, a total of 16384.
	pi->blk_cnt = 2 * frm_num;
	pi->blk_size = c->attr.point_num * (c->attr.bit_width + 1);
	pi->total = (u64)pi->blk_cnt * pi->blk_size;
	pi->c1002 = 1002;
	pi->zero = 0;
	pi->two = 2;
	osal_snprintf(name, sizeof(name), "AI[%d]_framebuf", 0);
	if (vb && vb->create_pool)
		ret = vb->create_pool((struct kmx_vb_pool_desc *)pi,
				      pi->blk_cnt, pi->blk_size, 2, pi->tail,
				      1002, name, 2);
	if (ret != 0) {
		ai_err("AI Dev[%d] init vbp failed!, blk_size %d, blk_cnt %d, errCode %x\n",
		       0, pi->blk_size, pi->blk_cnt, ret);
		return AI_ERR(ACODEC_EN_NOMEM);
	}
	ai_info("pstPoolInfo->poolHandle: [%d]\n", pi->poolHandle);
	*out = (u32)pi->poolHandle;
	c->dev_id = 0;
	WRITE_ONCE(c->enabled, 1);
	return 0;
}

/*
 * Also drops the references of nodes still queued: the lists are emptied
 * here, and nothing could give those blocks back afterwards.
 */
static int ai_disable(void)
{
	struct ai_ctx *c = &ai_drv_ctx;
	struct kmx_vb_export_funcs *vb = acodec_vb();
	unsigned long flags;

	if (!READ_ONCE(c->enabled)) {
		ai_info("AI Dev[%d] haven't been enabled!\n", 0);
		return 0;
	}
	acodec_lock(&c->q, &flags);
	// Must come before destroy_pool: the references belong to blocks of that pool, and the records
	// naming them are needed to drop them.
	ai_drop_all_locked(&c->q);
	acodec_queue_clear(&c->q);
	c->user_get = 0;
	c->user_rls = 0;
	c->lost = 0;
	acodec_unlock(&c->q, &flags);
	// A pool that cannot be destroyed is only logged; the device still ends up disabled and the
	// call returns 0.
	if (!vb || !vb->destroy_pool ||
	    vb->destroy_pool(c->pool_info.poolHandle))
		ai_info("AI Dev[%d] deinit vbp failed!\n", 0);
	WRITE_ONCE(c->enabled, 0);
	ai_info("ai dev [%d] disabled!\n", 0);
	return 0;
}

static int ai_create_chn(u32 setting)
{
	struct ai_ctx *c = &ai_drv_ctx;
	unsigned long flags;

	if (READ_ONCE(c->created)) {
		ai_err("ai chn (%d) already created\n", 0);
		return AI_ERR(ACODEC_EN_EXIST);
	}
	c->chn_setting = setting;
	acodec_lock(&c->q, &flags);
	// The count is reset only when nothing is queued, otherwise it would no longer match the nodes
	// on the full list.
	if (list_empty(&c->q.full))
		c->q.frm_cnt = 0;
	c->user_get = 0;
	c->user_rls = 0;
	c->lost = 0;
	acodec_unlock(&c->q, &flags);
	WRITE_ONCE(c->created, 1);
	return 0;
}

// Returns 0 when there is no channel, so the module's exit hook can call it unconditionally.
// created is cleared last: if the release fails, the channel still exists and the call can be
// repeated.
static int ai_destroy_chn(void)
{
	struct ai_ctx *c = &ai_drv_ctx;
	unsigned long flags;
	int ret;

	if (!READ_ONCE(c->created)) {
		ai_info("ai chn not created\n");
		return 0;
	}
	// Marked before the list is emptied, so a consumer in ai_get_frame gets ACODEC_EN_EMPTY
	// instead of a frame that is about to be released.
	acodec_mark_destroy(&c->q);
	ret = ai_release_all();
	if (ret) {
		ai_err("release all nodes failed with [%x]\n", ret);
		return ret;
	}
	acodec_lock(&c->q, &flags);
	c->q.frm_cnt = 0;
	c->user_get = 0;
	c->user_rls = 0;
	c->lost = 0;
	acodec_unlock(&c->q, &flags);
	c->chn_setting = 0;
	WRITE_ONCE(c->created, 0);
	ai_info("ai channel [%d] disabled!\n", 0);
	return 0;
}

/* ---------------- device node ---------------- */

static int ai_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int ai_close(void *private_data)
{
	(void)private_data;
	return 0;
}

// Gate for the four frame commands: both the channel and the device must be up. ai_ioctl passes no
// other command, so the default case is AI_IOC_RELEASE.
static long ai_frame_ioctl(unsigned int cmd, struct ai_frame_node *rec)
{
	if (!READ_ONCE(ai_drv_ctx.created))
		return AI_ERR(ACODEC_EN_UNEXIST);
	/* The lists exist only while the device is enabled. */
	if (!READ_ONCE(ai_drv_ctx.enabled))
		return AI_ERR(ACODEC_EN_INVALID);
	switch (cmd) {
	case AI_IOC_REQUIRE:
		return ai_require(rec);
	case AI_IOC_PUT_FRAME:
		return ai_put_frame(rec);
	case AI_IOC_GET_FRAME:
		return ai_get_frame(rec);
	default:
		return ai_release_frame(rec);
	}
}

static long ai_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;
	int ret;

	// Commands that encode a size need an argument; those of size 0 may come with a null one. The
	// per-open index must exist for every command.
	if (!index || (KMX_IOC_SIZE(cmd) && !rec)) {
		ai_err("Null Pointer!\n");
		return AI_ERR(ACODEC_EN_NULL_PTR);
	}
	switch (cmd) {
	case AI_IOC_SET_DEV:
		// Device 0 is the only one accepted, which matches the single static context.
		if (*(u32 *)rec != 0)
			return AI_ERR(ACODEC_EN_INVALID);
		*index = *(u32 *)rec;
		return 0;
	case AI_IOC_SET_ATTR:
		return ai_set_attr(rec);
	case AI_IOC_GET_ATTR:
		*(struct ai_dev_attr *)rec = ai_drv_ctx.attr;
		return 0;
	case AI_IOC_ENABLE:
		return ai_enable(rec);
	case AI_IOC_DISABLE:
		return ai_disable();
	case AI_IOC_CREATE_CHN:
		return ai_create_chn(*(u32 *)rec);
	case AI_IOC_DESTROY_CHN:
		ret = ai_destroy_chn();
		ai_dbg("DESTROY CHANNEL SUCCESSFULLY\n");
		return ret;
	case AI_IOC_REQUIRE:
	case AI_IOC_PUT_FRAME:
	case AI_IOC_GET_FRAME:
	case AI_IOC_RELEASE:
		return ai_frame_ioctl(cmd, rec);
	default:
		return -1;
	}
}

static struct zubi_fops ai_fops = {
	.open = ai_open,
	.release = ai_close,
	.unlocked_ioctl = ai_ioctl,
};

static int ai_proc_show(void *s)
{
	struct ai_ctx *c = &ai_drv_ctx;

	zubi_module_show_kmp_version(s, "[AI]");
	osal_seq_printf(
		s,
		"-----AI DEV ATTR-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s%11s\n", "AiDev", "SampR",
			"ChnCnt", "SoundMod", "PoiNum", "FrmNum");
	osal_seq_printf(s, "%11d%11d%11d%11d%11d%11d\n", 0, c->attr.sample_rate,
			1, c->attr.sound_mode, c->attr.point_num,
			c->attr.FrmNum);
	osal_seq_printf(
		s,
		"-----AI CHN STATUS-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s%11s%11s\n", "AiDev", "AiChn",
			"State", "UsrQueLost", "UsrFrmDepth", "UserGet",
			"UserRls");
	// UsrQueLost counts pairs dropped by ai_drop_oldest, both those still cached and those taken
	// back from the user.
	osal_seq_printf(s, "%11d%11d%11s%11d%11d%11d%11d\n", 0, 0,
			READ_ONCE(c->created) ? "enable" : "disable", c->lost,
			c->q.depth, c->user_get, c->user_rls);
	return 0;
}

/* ---------------- framework records ---------------- */

static int ai_mod_init(void *arg)
{
	(void)arg;
	return 0;
}

// Channel before device: the destroy mark and the release of queued frames come first, then the
// pool goes. Either step is a no-op if it was not set up.
static void ai_module_register_exit(void)
{
	ai_destroy_chn();
	ai_disable();
}

static int ai_mod_get_ver(void)
{
	return ACODEC_MOD_VERSION;
}

static struct zubi_module g_stAiModule = {
	.name = "ai",
	.mod_id = KMX_ID_AI,
	.init = ai_mod_init,
	.exit = ai_module_register_exit,
	.get_ver = ai_mod_get_ver,
};

static int ai_bind_callback(int dev, int chn)
{
	ai_dbg("AI BIND CALL BACK! devId:%d,chnId:%d\n", dev, chn);
	return 0;
}

static struct kmx_bind_sender ai_sender = {
	.mod_id = KMX_ID_AI,
	.dev_num = 5,
	.chn_num = 1,
	.bind = ai_bind_callback,
};

// Clearing ai_dev tells ai_module_exit that the device, and what was registered after it, is
// already gone.
static void ai_node_remove(void)
{
	zubi_device_unregister(ai_dev);
	zubi_device_destroy(ai_dev);
	ai_dev = NULL;
}

/*
 * The lock and wait queue come first: an ioctl may arrive as soon as the
 * device is registered.
 */
int ai_module_init(void)
{
	struct kmx_sys_export_funcs *sys;
	struct zubi_proc_entry *proc;

	ai_dbg("kmp ai init start\n");
	osal_memset(&ai_drv_ctx, 0, sizeof(ai_drv_ctx));
	if (acodec_queue_init(&ai_drv_ctx.q, KMX_ID_AI)) {
		ai_err("ai lock init failed!\n");
		return AI_ERR(ACODEC_EN_NOMEM);
	}
	// Set before the device is registered, because the first get may need to wait on the queue.
	ai_drv_ctx.q.has_frame = ai_has_cached;
	ai_drv_ctx.pool_info.poolHandle = -1;
	ai_queue_ready = 1;

	ai_dev = zubi_device_create("ai");
	if (!ai_dev) {
		ai_err("dev creat failed!\n");
		return AI_ERR(ACODEC_EN_NOMEM);
	}
	ai_dbg("kmp ai register device\n");
	ai_dev->minor = 255;
	ai_dev->fops = &ai_fops;
	// From here on, a failed step undoes the earlier ones in reverse and returns 0 with ai_dev
	// NULL. The queue stays initialised, and ai_module_exit frees it through ai_queue_ready.
	if (zubi_device_register(ai_dev) < 0) {
		ai_err("ai could not register devices!\n");
		zubi_device_destroy(ai_dev);
		ai_dev = NULL;
		return 0;
	}
	ai_dbg("kmp ai register zubi module\n");
	if (zubi_module_register(&g_stAiModule) < 0) {
		ai_err("ai could not register module!\n");
		ai_node_remove();
		return 0;
	}
	proc = zubi_create_proc_entry("ai");
	if (!proc) {
		ai_err("ai register proc failed!\n");
		zubi_module_unregister(KMX_ID_AI);
		ai_node_remove();
		return 0;
	}
	proc->read = ai_proc_show;
	ai_dbg("kmp ai init end\n");
	sys = acodec_sys();
	if (sys && sys->register_sender) {
		sys->register_sender(&ai_sender);
		ai_dbg("ai register sender ok!\n");
	}
	return 0;
}

// Undoes ai_module_init in reverse. The queue goes last, since ioctls use its lock for as long as
// the device is registered.
void ai_module_exit(void)
{
	struct kmx_sys_export_funcs *sys;

	if (ai_dev) {
		sys = acodec_sys();
		if (sys && sys->unregister_sender)
			sys->unregister_sender(KMX_ID_AI);
		zubi_remove_proc_entry("ai");
		zubi_module_unregister(KMX_ID_AI);
		ai_node_remove();
	}
	if (ai_queue_ready) {
		acodec_queue_destroy(&ai_drv_ctx.q);
		ai_queue_ready = 0;
	}
	ai_dbg("ai module exit successfully!\n");
}
