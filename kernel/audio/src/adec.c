// SPDX-License-Identifier: GPL-2.0
/*
 * Audio decoder manager "adec" (module 24), one channel: a ring of stream
 * slots in a kernel buffer (the feeder writes and puts, the decoder gets and
 * releases; producers block while the ring is full) and a queue of decoded
 * frames from a pool of its own, sent to bound receivers and kept for a
 * user consumer. The queue holds at most depth - 1 frames.
 */
#include "acodec_ioctl.h"

#define adec_err(fmt, ...) acodec_err(KMX_ID_ADEC, fmt, ##__VA_ARGS__)
#define adec_warn(fmt, ...) acodec_warn(KMX_ID_ADEC, fmt, ##__VA_ARGS__)
#define adec_info(fmt, ...) acodec_info(KMX_ID_ADEC, fmt, ##__VA_ARGS__)
#define adec_dbg(fmt, ...) acodec_dbg(KMX_ID_ADEC, fmt, ##__VA_ARGS__)

// Slot states share the value 0, ACODEC_NODE_FREE, with the frame nodes. TAKEN means the decoder
// holds the slot, FILLED that it waits to be fetched.
#define ADEC_SLOT_TAKEN 1
#define ADEC_SLOT_FILLED 2

// One queue entry: the caller's record plus the list link. rec.status is kept in step with
// n.status because the record is what gets copied out to callers.
struct adec_fnode {
	struct adec_frame_node rec;
	struct acodec_node n; /* status: FREE, ACQUIRED (user), CACHED */
};

struct adec_slot {
	struct adec_stream_node rec; /* rec.status mirrors n.status */
	struct acodec_node n;
};

// The semaphore covers creating and destroying the channel, the pool and the buffer info. The
// frame and stream queues each have a lock of their own, and drop_lock covers the dropped flag.
// Where they nest, the order is sem, then fq.lock, then drop_lock.
struct adec_ctx {
	struct acodec_pool_info pool_info;
	struct adec_chn_attr attr;
	// Set as the last step of creation and cleared near the end of destruction, both under sem.
	int created;
	osal_semaphore_t sem;
	u32 put_cnt; /* GetCnt */
	u32 lost; /* LostCnt */
	u32 user_get; /* UsrGetCnt */
	int dropped; /* a frame was dropped; the release meeting it clears */
	osal_spinlock_t drop_lock;
	struct acodec_queue fq;
	struct adec_fnode nodes[ACODEC_MAX_NODES];
	// Bytes per slot, 2 * FrmNum; 0 until a channel gives it a value, which adec_is_slot_addr
	// tests before dividing.
	u32 slot_size;
	u32 ori_send; /* OriSendCnt */
	u32 send; /* SendCnt */
	u32 buf_size;
	// Physical start of the ring, 32 bits wide; this is why slot addresses are compared as u32.
	u32 buf_phys;
	void *buf_virt;
	struct acodec_queue sq; /* depth: slot count, frm_cnt: strm_cnt */
	// Separate from sq.wait: waiters here want the ring empty, not a slot or data.
	osal_wait_t drained;
	// slot_ptrs[i] points at slots[i]; both arrays are allocated and freed together with the ring.
	struct adec_slot **slot_ptrs;
	struct adec_slot *slots;
};

static struct adec_ctx adec_drv_ctx;
static struct zubi_device *adec_dev;
// Set once every lock and wait queue of the context exists; tells adec_ctx_fini whether there is
// anything to destroy.
static int adec_ready;

static struct adec_fnode *adec_fnode_of(struct acodec_node *n)
{
	return list_entry(n, struct adec_fnode, n);
}

static struct adec_slot *adec_slot_of(struct acodec_node *n)
{
	return list_entry(n, struct adec_slot, n);
}

static struct kmx_mem_export_funcs *adec_mem(void)
{
	return zubi_module_get_func_byid(KMX_ID_MEM);
}

// The answer is a snapshot, because the semaphore is released before returning. adec_put_frame and
// adec_require_stream therefore test nodes again under their queue lock.
static int adec_check_created(void)
{
	int created;

	if (osal_down_interruptible(&adec_drv_ctx.sem))
		return KMX_ERESTARTSYS;
	created = adec_drv_ctx.created;
	osal_up(&adec_drv_ctx.sem);
	return created ? 0 : ADEC_ERR(ACODEC_EN_UNEXIST);
}

// Also called with the frame queue lock held, so code holding drop_lock must not take that lock.
static void adec_set_dropped(int v)
{
	unsigned long flags;

	osal_spin_lock_irqsave(&adec_drv_ctx.drop_lock, &flags);
	adec_drv_ctx.dropped = v;
	osal_spin_unlock_irqrestore(&adec_drv_ctx.drop_lock, &flags);
}

/* Clears the flag and says whether it was set. */
static int adec_take_dropped(void)
{
	unsigned long flags;
	int was;

	osal_spin_lock_irqsave(&adec_drv_ctx.drop_lock, &flags);
	was = adec_drv_ctx.dropped;
	adec_drv_ctx.dropped = 0;
	osal_spin_unlock_irqrestore(&adec_drv_ctx.drop_lock, &flags);
	return was;
}

// Adds or drops one reference of the given holder on the record's block. A failure is only logged
// with the text in what; the caller's list changes go ahead regardless.
static void adec_ref(const struct adec_frame_node *r, u32 holder, int add,
		     const char *what)
{
	int ret = add ? acodec_vb_add(r->pool_id, r->frame.u64PhyAddr, holder)
		      : acodec_vb_drop(r->pool_id, r->frame.u64PhyAddr, holder);

	if (ret)
		adec_warn("%s\n", what);
}

/* A node the user does not hold yet, oldest first. */
static struct adec_fnode *adec_oldest_queued(struct acodec_queue *q)
{
	struct list_head *pos;

	for (pos = q->full.next; pos != &q->full; pos = pos->next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);

		// Frames the user has fetched stay in the full list until released, so the head may be one
		// of them and has to be skipped.
		if (n->status == ACODEC_NODE_CACHED)
			return adec_fnode_of(n);
	}
	return NULL;
}

// Installed as has_frame of the frame queue. With the default test a waiter would wake for a list
// that holds nothing but frames already fetched.
static int adec_has_queued(struct acodec_queue *q)
{
	return adec_oldest_queued(q) != NULL;
}

/* ---------------- frames ---------------- */

static int adec_create_pool(u32 *out)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct acodec_pool_info *pi = &c->pool_info;
	struct kmx_vb_export_funcs *vb = acodec_vb();
	char name[24];
	int ret = -1;

	// The sizes below come from the attributes adec_create_chn stored, so the channel has to be
	// created first; before that they are 0.
	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	osal_memset(pi, 0, sizeof(*pi));
	// -1 stands for no pool, and adec_destroy_chn tests for it. It stays in place if the service
	// fails to create one.
	pi->poolHandle = -1;
	// With u32BufSize 20, FrmNum 1024 and enBitwidth 1 this gives 50 blocks of 1024 * 2 = 2048
	// bytes, 102400 in total. The cast makes the last product 64 bits wide.
	pi->blk_cnt = c->attr.u32BufSize + 30;
	pi->blk_size = c->attr.FrmNum * (c->attr.enBitwidth + 1);
	pi->total = (u64)pi->blk_cnt * pi->blk_size;
	pi->c1002 = 1002;
	pi->zero = 0;
	pi->two = 2;
	adec_dbg(
		"pstAdecAttr->FrmNum [%d], u32BufSize [%d] pstPoolInfo->u64VbSize[%lld] enBitwidth [%d]\n",
		c->attr.FrmNum, c->attr.u32BufSize, (long long)pi->total,
		c->attr.enBitwidth);
	osal_snprintf(name, sizeof(name), "ADEC[%d]_framebuf", 0);
	// ret is still -1 if the pool service or its entry is absent. On success the handle is read
	// back from the description passed in.
	if (vb && vb->create_pool)
		ret = vb->create_pool((struct kmx_vb_pool_desc *)pi,
				      pi->blk_cnt, pi->blk_size, 2, pi->tail,
				      1002, name, 2);
	if (ret != 0) {
		osal_up(&c->sem);
		adec_err("Adec vbp init failed\n");
		return ret;
	}
	adec_dbg("kmx adec poolHandle %d\n", pi->poolHandle);
	*out = (u32)pi->poolHandle;
	osal_up(&c->sem);
	return 0;
}

// Takes a block from the pool for the user holder and leaves the queue alone. The reference taken
// here is the one adec_put_frame drops when it accepts the frame.
static int adec_require_frame(struct adec_frame_node *rec)
{
	struct kmx_vb_export_funcs *vb = acodec_vb();
	int pool = adec_drv_ctx.pool_info.poolHandle;
	int blk;

	if (!vb || !vb->get_block_from_pool || !vb->block_to_phys) {
		adec_err("Get adec frame vb failed\n");
		return -1;
	}
	blk = vb->get_block_from_pool(pool, KMX_VB_HOLDER_USER);
	if (blk == KMX_VB_INVALID) {
		adec_err("Get adec frame vb failed\n");
		return -1;
	}
	rec->frame.u64PhyAddr = vb->block_to_phys(blk);
	rec->frame.u32PoolId = (u32)pool;
	rec->pool_id = (u32)pool;
	return 0;
}

// Takes the queue lock itself, so callers must have released it. The head goes whatever its
// status, even a frame the user still holds; with nothing queued this does nothing.
static void adec_drop_oldest(void)
{
	struct acodec_queue *q = &adec_drv_ctx.fq;
	struct acodec_node *n;
	unsigned long flags;

	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	if (n && q->frm_cnt > 0) {
		struct adec_fnode *fn = adec_fnode_of(n);
		// Read before acodec_retire, which overwrites the status with FREE; the status tells which
		// holder's reference has to go.
		u32 status = n->status;

		acodec_retire(q, n);
		fn->rec.status = ACODEC_NODE_FREE;
		adec_drv_ctx.lost++;
		if (status == ACODEC_NODE_ACQUIRED)
			adec_ref(&fn->rec, KMX_VB_HOLDER_USER, 0,
				 "user sub vb failed");
		else
			adec_ref(&fn->rec, KMX_VB_HOLDER_ADEC, 0,
				 "adec sub vb failed");
		adec_info("[DF] adecNode %llx frm_cnt %d drop from status %d\n",
			  (unsigned long long)fn->rec.frame.u64PhyAddr,
			  q->frm_cnt, status);
		// If the user held this frame, its later release finds no node; the flag lets
		// adec_release_frame answer that with 0 instead of an error.
		adec_set_dropped(1);
	}
	acodec_unlock(q, &flags);
}

// Offers the frame to bound receivers, then queues it for a user consumer, dropping the oldest one
// when full. On success the caller's user reference has passed to the queue; on an error return it
// is left as it was.
static int adec_put_frame(struct adec_frame_node *rec)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct acodec_queue *q = &c->fq;
	struct kmx_sys_export_funcs *sys = acodec_sys();
	struct kmx_bind_chn src = { KMX_ID_ADEC, 0, 0 };
	struct acodec_node *n;
	struct adec_fnode *fn;
	unsigned long flags;
	u32 bind_num = 0;

	/* No node can ever take it: refuse before a receiver sees it. */
	acodec_lock(q, &flags);
	if (q->nodes == 0) {
		acodec_unlock(q, &flags);
		return ADEC_ERR(ACODEC_EN_NOMEM);
	}
	acodec_unlock(q, &flags);

	if (sys && sys->get_bind_num)
		sys->get_bind_num(&src, &bind_num);
	adec_dbg("adec chn:%d, bind num:%d, frame->u32Len(%d)\n", 0, bind_num,
		 rec->frame.u32Len);
	// Done without the queue lock and before the user reference goes, so the block still has a
	// holder while receivers are handed the record.
	if (bind_num > 0 && sys && sys->send_data)
		sys->send_data(KMX_ID_ADEC, 0, 0, 0, KMX_BIND_KIND_AUDIO, rec);

	acodec_lock(q, &flags);
	// With depth 5 and frm_cnt 4 the oldest frame goes, the count falls to 3 and the new frame
	// brings it back to 4. With depth 1 the test holds every time, so each new frame replaces the
	// one before it.
	if (q->frm_cnt + 1 >= q->depth || list_empty(&q->free)) {
		acodec_unlock(q, &flags);
		adec_drop_oldest();
		acodec_lock(q, &flags);
	}
	n = acodec_take_free(q);
	// Still possible after a drop: the lock was released in between, and another caller may have
	// used the node or the channel may have been destroyed.
	if (!n) {
		acodec_unlock(q, &flags);
		return ADEC_ERR(ACODEC_EN_NOMEM);
	}
	fn = adec_fnode_of(n);
	// The copy brings the caller's status word along, so the status is set again below.
	fn->rec = *rec;
	// Taken before the user reference is dropped at the end; the other order could leave the block
	// without a holder and let the pool reuse it while queued.
	adec_ref(&fn->rec, KMX_VB_HOLDER_ADEC, 1, "adec add vb failed");
	fn->rec.status = ACODEC_NODE_CACHED;
	acodec_push_full(q, n, ACODEC_NODE_CACHED);
	c->put_cnt++;
	adec_dbg("[PF] adec frm %llx, frmDepth:%d, frm_cnt:%d\n",
		 (unsigned long long)rec->frame.u64PhyAddr, q->depth,
		 q->frm_cnt);
	acodec_unlock(q, &flags);
	acodec_wake(q);
	// Uses the caller's record, since after the unlock the node may already have been fetched,
	// released and refilled.
	adec_ref(rec, KMX_VB_HOLDER_USER, 0, "user sub vb failed");
	return 0;
}

// Hands out the oldest frame not yet fetched and moves its block from the manager to the user. The
// node stays in the full list and in frm_cnt until adec_release_frame, so frames the user keeps
// use up depth.
static int adec_get_frame(struct adec_frame_node *rec)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct acodec_queue *q = &c->fq;
	struct adec_fnode *fn;
	unsigned long flags;
	int ret;

	acodec_lock(q, &flags);
	if (!adec_has_queued(q)) {
		acodec_unlock(q, &flags);
		// wait is looked at just when nothing is queued; with a frame at hand, any value is
		// accepted.
		if (rec->wait == 1) {
			ret = acodec_wait_frame(q, -1);
			if (ret) {
				adec_warn("adec get frm interrupt %d\n", ret);
				return ret;
			}
		} else if (rec->wait == 0) {
			return ADEC_ERR(ACODEC_EN_EMPTY);
		} else {
			return ADEC_ERR(ACODEC_EN_INVALID);
		}
		acodec_lock(q, &flags);
	}
	// Searched again because the wait also ends on the destroy mark, and another consumer may have
	// taken the frame before the lock was held again.
	fn = adec_oldest_queued(q);
	// Once the mark is set, frames still queued are refused as well.
	if (!fn || q->destroy) {
		u32 cnt = q->frm_cnt;
		int destroy = q->destroy;

		acodec_unlock(q, &flags);
		adec_warn("[adec] frm num [%d] destroy [%s]\n", cnt,
			  destroy ? "true" : "false");
		return ADEC_ERR(ACODEC_EN_EMPTY);
	}
	*rec = fn->rec;
	c->user_get++;
	// Node, stored record and returned record change together under the lock, so a second consumer
	// skips this frame.
	fn->n.status = ACODEC_NODE_ACQUIRED;
	fn->rec.status = ACODEC_NODE_ACQUIRED;
	rec->status = ACODEC_NODE_ACQUIRED;
	// The user reference is added before the manager's is dropped, so the block keeps a holder
	// throughout.
	adec_ref(&fn->rec, KMX_VB_HOLDER_USER, 1, "user add vb failed");
	adec_ref(&fn->rec, KMX_VB_HOLDER_ADEC, 0, "adec sub vb failed");
	adec_dbg("[GF] adec frm %llx, frmDepth %d, frm_cnt %d\n",
		 (unsigned long long)fn->rec.frame.u64PhyAddr, q->depth,
		 q->frm_cnt);
	acodec_unlock(q, &flags);
	return 0;
}

// Finds the frame by the low 32 bits of its address and frees each matching node the user holds. A
// match that is still queued is left in place but counts as found, so the call returns 0.
static int adec_release_frame(const struct adec_frame_node *rec)
{
	struct acodec_queue *q = &adec_drv_ctx.fq;
	u32 addr = (u32)rec->frame.u64PhyAddr;
	struct list_head *pos, *next;
	unsigned long flags;
	int found = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full))
		adec_err("adec frm list empty\n");
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);
		struct adec_fnode *fn = adec_fnode_of(n);

		// Saved first, because acodec_retire moves the node to the free list and its next pointer
		// would then lead there.
		next = pos->next;
		if ((u32)fn->rec.frame.u64PhyAddr != addr)
			continue;
		found = 1;
		if (n->status != ACODEC_NODE_ACQUIRED)
			continue;
		acodec_retire(q, n);
		fn->rec.status = ACODEC_NODE_FREE;
		adec_ref(&fn->rec, KMX_VB_HOLDER_USER, 0, "user sub vb failed");
	}
	if (found) {
		adec_dbg("[RF] adecFrm %llx, frmDepth %d, frm_cnt %d\n",
			 (unsigned long long)addr, q->depth, q->frm_cnt);
		acodec_unlock(q, &flags);
		return 0;
	}
	// One flag, not a count: the first release without a match clears it and succeeds, and the
	// next one is an error unless another frame was dropped in between.
	if (adec_take_dropped()) {
		acodec_unlock(q, &flags);
		adec_warn("Adec node %llx was drropped OR is invalid!\n",
			  (unsigned long long)addr);
		return 0;
	}
	acodec_unlock(q, &flags);
	adec_err("Adec frame node u64PhyAddr: %llx is invalid!\n",
		 (unsigned long long)addr);
	return ADEC_ERR(ACODEC_EN_INVALID);
}

// Empties the full list, dropping the user's reference for fetched frames and the manager's for
// queued ones. An empty list with a count other than 0 is reported as invalid.
static int adec_release_all_frames(void)
{
	struct acodec_queue *q = &adec_drv_ctx.fq;
	struct acodec_node *n;
	unsigned long flags;
	int ret = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		adec_info("adec frm list is empty\n");
		if (q->frm_cnt != 0) {
			adec_err(
				"adec audio frame list empty but frm cnt is [%d]\n",
				q->frm_cnt);
			ret = ADEC_ERR(ACODEC_EN_INVALID);
		} else {
			adec_info("adec frm list has no any unreleased node\n");
		}
	}
	// The loop ends because each pass moves the head to the free list.
	while ((n = acodec_full_head(q)) != NULL) {
		struct adec_fnode *fn = adec_fnode_of(n);

		if (n->status == ACODEC_NODE_ACQUIRED) {
			adec_warn(
				"[F] adecNode: %llx frmDepth:%d frm_cnt:%d status: required\n",
				(unsigned long long)fn->rec.frame.u64PhyAddr,
				q->depth, q->frm_cnt);
			adec_ref(&fn->rec, KMX_VB_HOLDER_USER, 0,
				 "user sub vb failed");
		} else {
			adec_ref(&fn->rec, KMX_VB_HOLDER_ADEC, 0,
				 "adec sub vb failed");
		}
		acodec_retire(q, n);
		fn->rec.status = ACODEC_NODE_FREE;
		adec_dbg("[F] adecNode: %llx frmDepth:%d frm_cnt:%d\n",
			 (unsigned long long)fn->rec.frame.u64PhyAddr, q->depth,
			 q->frm_cnt);
	}
	acodec_unlock(q, &flags);
	return ret;
}

/* ---------------- streams ---------------- */

static void adec_slot_status(struct adec_slot *s, u32 st)
{
	s->n.status = st;
	s->rec.status = st;
}

// Unlike the frame queue, the ring may fill completely: 20 slots take 20 streams before a producer
// has to wait.
static int adec_ring_has_room(struct acodec_queue *q)
{
	return q->frm_cnt < q->nodes && !list_empty(&q->free);
}

// Slots the decoder has taken are still in the full list, so the ring counts as drained once they
// are released, not when they are fetched.
static int adec_ring_drained(struct acodec_queue *q)
{
	return list_empty(&q->full) && q->frm_cnt == 0;
}

/* A slot of the ring's buffer: its address and index match. */
static int adec_is_slot_addr(u32 addr)
{
	struct adec_ctx *c = &adec_drv_ctx;
	u32 off;

	// A slot size of 0 would divide by zero below, and an address under the start would wrap the
	// subtraction.
	if (!c->slot_size || addr < c->buf_phys)
		return 0;
	off = addr - c->buf_phys;
	// With the buffer at 0x1000 and 4 slots of 2048 bytes, 0x1800 is slot 1. 0x1900 leaves a
	// remainder of 256, and 0x3000 would be slot 4, past the end; both are refused.
	return off % c->slot_size == 0 && off / c->slot_size < c->sq.nodes;
}

// Copies out the first free slot without unlinking it; adec_put_stream does that. Until then
// another call returns the same slot.
static int adec_require_stream(struct adec_stream_node *rec)
{
	struct acodec_queue *q = &adec_drv_ctx.sq;
	unsigned long flags;
	int ret;

	acodec_lock(q, &flags);
	// Without slots the room condition could not come true, so the call fails here and does not
	// block.
	if (q->nodes == 0) {
		acodec_unlock(q, &flags);
		return ADEC_ERR(ACODEC_EN_NOMEM);
	}
	if (!adec_ring_has_room(q)) {
		adec_dbg("adec has no stream buffer and wait!\n");
		acodec_unlock(q, &flags);
		ret = acodec_wait_until(q, &q->wait, adec_ring_has_room, 1);
		if (ret) {
			adec_dbg("adec strm interrupt %d\n", ret);
			return ret;
		}
		acodec_lock(q, &flags);
	}
	// The wait ends on the destroy mark too, and another producer may have used the slot
	// meanwhile, so both are tested again under the lock.
	if (list_empty(&q->free) || q->destroy) {
		acodec_unlock(q, &flags);
		adec_info("adec still has no free strm buffer\n");
		return ADEC_ERR(ACODEC_EN_EMPTY);
	}
	*rec = adec_slot_of(
		       list_first_entry(&q->free, struct acodec_node, list))
		       ->rec;
	acodec_unlock(q, &flags);
	return 0;
}

// Turns a free slot, named by its address, into the newest filled one. The data is expected in the
// buffer already; just the record is stored here.
static int adec_put_stream(const struct adec_stream_node *rec)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct acodec_queue *q = &c->sq;
	u32 addr = (u32)rec->u64PhyAddr;
	struct adec_slot *s = NULL;
	struct list_head *pos;
	unsigned long flags;
	int ret;

	acodec_lock(q, &flags);
	/* Not a slot of the ring: nothing could ever match, do not block. */
	if (!adec_is_slot_addr(addr)) {
		acodec_unlock(q, &flags);
		adec_err("adec strm %llx is no slot\n",
			 (unsigned long long)rec->u64PhyAddr);
		return ADEC_ERR(ACODEC_EN_INVALID);
	}
	// A full ring blocks the producer until a slot is released; nothing is dropped, unlike in the
	// frame queue.
	if (!adec_ring_has_room(q)) {
		adec_warn("adec strm buf full, blocking!\n");
		acodec_unlock(q, &flags);
		ret = acodec_wait_until(q, &q->wait, adec_ring_has_room, 1);
		if (ret)
			return ret;
		acodec_lock(q, &flags);
		if (q->destroy) {
			acodec_unlock(q, &flags);
			return ADEC_ERR(ACODEC_EN_EMPTY);
		}
	}
	// Just the free list is searched, so putting a slot that is already filled or taken fails as
	// invalid.
	for (pos = q->free.next; pos != &q->free; pos = pos->next) {
		struct adec_slot *cand =
			adec_slot_of(list_entry(pos, struct acodec_node, list));

		if ((u32)cand->rec.u64PhyAddr == addr) {
			s = cand;
			break;
		}
	}
	if (!s) {
		acodec_unlock(q, &flags);
		adec_err("adec strm %llx is no free slot\n",
			 (unsigned long long)rec->u64PhyAddr);
		return ADEC_ERR(ACODEC_EN_INVALID);
	}
	// Unlinked first, as acodec_push_full needs it. The copy below then covers the first 4 + 4 + 8
	// + 24 = 40 bytes of the caller's record.
	list_del_init(&s->n.list);
	/* The link, offset and status words stay the slot's own. */
	osal_memcpy(&s->rec, rec, offsetof(struct adec_stream_node, rsv0));
	// Put back as 32 bits, so the stored address equals the slot's own even if the caller set
	// upper bits.
	s->rec.u64PhyAddr = (u64)addr;
	acodec_push_full(q, &s->n, ADEC_SLOT_FILLED);
	s->rec.status = ADEC_SLOT_FILLED;
	c->ori_send++;
	adec_dbg(
		"[PS] adec strm %llx, offset %llu, status %d, strmDepth:%d, strm_cnt:%d\n",
		(unsigned long long)s->rec.u64PhyAddr,
		(unsigned long long)s->rec.offset, s->rec.status, q->nodes,
		q->frm_cnt);
	acodec_unlock(q, &flags);
	// Producers and the decoder sleep on the same queue; each tests its own condition after a
	// wake-up.
	acodec_wake(q);
	return 0;
}

// Slots in state TAKEN also sit in the full list, so the search goes past them to the oldest
// FILLED one.
static struct adec_slot *adec_first_filled(struct acodec_queue *q)
{
	struct list_head *pos;

	for (pos = q->full.next; pos != &q->full; pos = pos->next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);

		if (n->status == ADEC_SLOT_FILLED)
			return adec_slot_of(n);
	}
	return NULL;
}

static int adec_has_filled(struct acodec_queue *q)
{
	return adec_first_filled(q) != NULL;
}

/*
 * Hands out the oldest filled slot: a slot the decoder already holds is
 * not handed out twice.
 */
static int adec_get_stream(struct adec_stream_node *rec)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct acodec_queue *q = &c->sq;
	struct adec_slot *s;
	unsigned long flags;
	int ret;

	acodec_lock(q, &flags);
	if (!adec_has_filled(q)) {
		acodec_unlock(q, &flags);
		ret = acodec_wait_until(q, &q->wait, adec_has_filled, 1);
		if (ret) {
			adec_warn("adec get strm interrupt %d\n", ret);
			return ret;
		}
		acodec_lock(q, &flags);
	}
	// Looked up again, as another reader may have taken the slot between the wake-up and the lock.
	s = adec_first_filled(q);
	if (!s || q->destroy) {
		u32 cnt = q->frm_cnt;
		int destroy = q->destroy;

		acodec_unlock(q, &flags);
		adec_warn("[adec] strm num [%d] destroy [%s]\n", cnt,
			  destroy ? "true" : "false");
		return ADEC_ERR(ACODEC_EN_EMPTY);
	}
	// Set before the copy, so the caller's record says TAKEN too. The slot keeps its place in the
	// full list and its share of frm_cnt until it is released.
	adec_slot_status(s, ADEC_SLOT_TAKEN);
	*rec = s->rec;
	c->send++;
	adec_dbg(
		"[GS] adec strm %llx, offset %llu, status %d, strmDepth:%d strm_cnt:%d\n",
		(unsigned long long)s->rec.u64PhyAddr,
		(unsigned long long)s->rec.offset, s->rec.status, q->nodes,
		q->frm_cnt);
	acodec_unlock(q, &flags);
	return 0;
}

/* Under the stream lock: a slot back to the free list. */
static void adec_slot_free(struct acodec_queue *q, struct adec_slot *s)
{
	acodec_retire(q, &s->n);
	s->rec.status = ACODEC_NODE_FREE;
}

// Matches by address alone: a filled slot that was not fetched yet is freed as well. An address
// not in the full list is invalid.
static int adec_release_stream(const struct adec_stream_node *rec)
{
	struct acodec_queue *q = &adec_drv_ctx.sq;
	u32 addr = (u32)rec->u64PhyAddr;
	struct list_head *pos, *next;
	struct adec_slot *last = NULL;
	unsigned long flags;
	int drained;

	acodec_lock(q, &flags);
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct adec_slot *s =
			adec_slot_of(list_entry(pos, struct acodec_node, list));

		// Saved before the slot moves to the free list, where its next pointer would change.
		next = pos->next;
		if ((u32)s->rec.u64PhyAddr != addr)
			continue;
		adec_slot_free(q, s);
		last = s;
	}
	if (!last) {
		acodec_unlock(q, &flags);
		adec_err("invalid adec stream node\n");
		return ADEC_ERR(ACODEC_EN_INVALID);
	}
	adec_dbg(
		"[RS] adecStrm %llx, offset %llu, status %d, strmDepth %d, strm_cnt %d\n",
		(unsigned long long)last->rec.u64PhyAddr,
		(unsigned long long)last->rec.offset, last->rec.status,
		q->nodes, q->frm_cnt);
	// Decided under the lock, while the wake-ups follow after it, because the woken conditions
	// take the same lock.
	drained = q->frm_cnt == 0;
	acodec_unlock(q, &flags);
	acodec_wake(q);
	if (drained)
		osal_wakeup(&adec_drv_ctx.drained);
	return 0;
}

// Frees each slot in the full list, including those the decoder still holds. Without a channel the
// list is empty and the count 0, so the call returns 0.
static int adec_release_all_streams(void)
{
	struct acodec_queue *q = &adec_drv_ctx.sq;
	struct acodec_node *n;
	unsigned long flags;
	int ret = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		adec_info("strm list is empty\n");
		if (q->frm_cnt != 0) {
			adec_err("list empty but strm cnt is [%d]\n",
				 q->frm_cnt);
			ret = ADEC_ERR(ACODEC_EN_INVALID);
		} else {
			adec_info(
				"adec strm list has no any unreleased node\n");
		}
	}
	while ((n = acodec_full_head(q)) != NULL) {
		adec_slot_free(q, adec_slot_of(n));
		adec_dbg("strm_cnt after release one node [%d]\n", q->frm_cnt);
	}
	acodec_unlock(q, &flags);
	/* Producers and the drained waiter see the emptied ring. */
	acodec_wake(q);
	osal_wakeup(&adec_drv_ctx.drained);
	return ret;
}

static int adec_wait_drained(u32 *out)
{
	struct acodec_queue *q = &adec_drv_ctx.sq;
	unsigned long flags;
	int ret;

	// Waits without the mark: adec_wake_chn does not end this wait, an empty ring does.
	ret = acodec_wait_until(q, &adec_drv_ctx.drained, adec_ring_drained, 0);
	if (ret)
		return ret;
	// A producer may have filled a slot between the wake-up and this lock; the call then reports
	// the count and returns busy.
	acodec_lock(q, &flags);
	*out = q->frm_cnt;
	acodec_unlock(q, &flags);
	if (*out != 0) {
		adec_err("wake up end stream buf strm not 0!\n");
		return ADEC_ERR(ACODEC_EN_BUSY);
	}
	return 0;
}

// Discards what the decoder has not fetched yet. Slots it holds stay counted until it releases
// them, so the ring may not be drained afterwards.
static int adec_clear_streams(void)
{
	struct acodec_queue *q = &adec_drv_ctx.sq;
	struct list_head *pos, *next;
	unsigned long flags;
	int drained;

	acodec_lock(q, &flags);
	if (list_empty(&q->full))
		adec_info("[adec clear strm] strm list empty\n");
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct adec_slot *s =
			adec_slot_of(list_entry(pos, struct acodec_node, list));

		next = pos->next;
		adec_info("[adec clear strm list status] %d\n", s->rec.status);
		// next was saved above, since freeing the slot relinks it into the free list.
		if (s->n.status == ADEC_SLOT_FILLED)
			adec_slot_free(q, s);
		else
			adec_info("[adec clear strm] find acquired node\n");
	}
	drained = adec_ring_drained(q);
	acodec_unlock(q, &flags);
	acodec_wake(q);
	if (drained)
		osal_wakeup(&adec_drv_ctx.drained);
	return 0;
}

/* ---------------- channel ---------------- */

static void adec_free_stream_part(void)
{
	// Also undoes a partly built ring, so the buffer and both arrays are each tested before being
	// freed, and cleared so that a second call finds nothing.
	struct adec_ctx *c = &adec_drv_ctx;
	struct kmx_mem_export_funcs *mem = adec_mem();
	unsigned long flags;

	if (c->buf_virt && mem && mem->free)
		mem->free(c->buf_phys, c->buf_virt);
	c->buf_virt = NULL;
	c->buf_phys = 0;
	// The list nodes live inside slots, so the lists are emptied under the lock before that memory
	// is freed; otherwise a later walk would follow freed nodes.
	acodec_lock(&c->sq, &flags);
	acodec_queue_clear(&c->sq);
	c->sq.depth = 0;
	acodec_unlock(&c->sq, &flags);
	if (c->slots)
		osal_kfree(c->slots);
	if (c->slot_ptrs)
		osal_kfree(c->slot_ptrs);
	c->slots = NULL;
	c->slot_ptrs = NULL;
}

// Allocates the buffer and the slot arrays, then links the slots. The caller holds sem and has
// checked the limits; after an error no part of the ring is left behind.
static int adec_build_stream_part(void)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct kmx_mem_export_funcs *mem = adec_mem();
	u32 cnt = c->attr.u32BufSize;
	unsigned long flags;
	char name[24];
	u32 i;

	// FrmNum 1024 gives slots of 2048 bytes, and 20 of them a buffer of 40960. adec_create_chn has
	// made sure the product fits in 32 bits.
	c->slot_size = 2 * c->attr.FrmNum;
	c->ori_send = 0;
	c->send = 0;
	c->buf_size = c->slot_size * cnt;
	osal_snprintf(name, sizeof(name), "ADEC[%d]_frmbuf", 0);
	/* An empty ring needs no buffer: the memory service has no 0 bytes. */
	if (c->buf_size) {
		if (!mem || !mem->alloc_cached ||
		    mem->alloc_cached(0, name, &c->buf_phys, &c->buf_virt,
				      c->buf_size) < 0 ||
		    !c->buf_virt) {
			adec_err("adec %s failed malloc mem!\n", name);
			// Left NULL so that adec_free_stream_part does not try to free a buffer that was not
			// obtained.
			c->buf_virt = NULL;
			return ADEC_ERR(ACODEC_EN_NOMEM);
		}
	}
	if (cnt) {
		c->slot_ptrs = osal_kmalloc(cnt * sizeof(*c->slot_ptrs), 0);
		if (!c->slot_ptrs) {
			adec_err(
				"adec frame node pointer array alloc failed\n");
			adec_free_stream_part();
			return ADEC_ERR(ACODEC_EN_NOMEM);
		}
		c->slots = osal_kmalloc(cnt * sizeof(*c->slots), 0);
		if (!c->slots) {
			adec_err("adec stream node buf alloc failed\n");
			adec_free_stream_part();
			return ADEC_ERR(ACODEC_EN_NOMEM);
		}
		osal_memset(c->slots, 0, cnt * sizeof(*c->slots));
	}
	acodec_lock(&c->sq, &flags);
	// cnt is at most ACODEC_MAX_NODES, so every slot is linked. With cnt 0 the base is not used
	// and the ring stays empty.
	acodec_queue_build(&c->sq, c->slots, sizeof(struct adec_slot),
			   offsetof(struct adec_slot, n), cnt);
	for (i = 0; i < cnt; i++) {
		struct adec_slot *s = &c->slots[i];

		c->slot_ptrs[i] = s;
		// Slot 3 of 2048-byte slots lies 6144 bytes into the buffer. adec_is_slot_addr relies on
		// this even spacing.
		s->rec.u64PhyAddr = (u64)c->buf_phys + (u64)i * c->slot_size;
		s->rec.offset = (u64)i * c->slot_size;
	}
	// A destroy or wake left the mark set; without clearing it the stream calls would keep
	// answering empty.
	c->sq.destroy = 0;
	acodec_unlock(&c->sq, &flags);
	for (i = 0; i < cnt; i++)
		adec_dbg(
			"strm node[%d] u64PhyAddr[%llx] status [%d] offset [%llu]\n",
			i, (unsigned long long)c->slots[i].rec.u64PhyAddr,
			c->slots[i].rec.status,
			(unsigned long long)c->slots[i].rec.offset);
	return 0;
}

// Drops no references. adec_destroy_chn releases the frames first, and a failed creation has none
// queued yet.
static void adec_clear_frames(void)
{
	struct adec_ctx *c = &adec_drv_ctx;
	unsigned long flags;

	acodec_lock(&c->fq, &flags);
	acodec_queue_clear(&c->fq);
	c->put_cnt = 0;
	c->lost = 0;
	c->user_get = 0;
	acodec_unlock(&c->fq, &flags);
	adec_set_dropped(0);
}

// The limits are checked before any state changes, so a refused request leaves the context as it
// was. sem is held to the end, and other callers see the channel either absent or complete.
static int adec_create_chn(const struct adec_chn_attr *a)
{
	struct adec_ctx *c = &adec_drv_ctx;
	unsigned long flags;
	int ret;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	if (c->created) {
		osal_up(&c->sem);
		adec_err("Adec channel:%d had been created!\n", 0);
		return -1;
	}
	// The node array has ACODEC_MAX_NODES entries, and acodec_queue_build would link no more than
	// that.
	if (a->u32BufSize > ACODEC_MAX_NODES) {
		osal_up(&c->sem);
		adec_err("adec buffer size exceeds limitation of %d\n",
			 ACODEC_MAX_NODES);
		return ADEC_ERR(ACODEC_EN_INVALID);
	}
	/* Slot addresses past a wrapped size would lie outside the buffer. */
	if ((u64)2 * a->FrmNum * a->u32BufSize > 0xFFFFFFFFull) {
		osal_up(&c->sem);
		adec_err("adec stream buffer of %u samples x %u is too large\n",
			 a->FrmNum, a->u32BufSize);
		return ADEC_ERR(ACODEC_EN_INVALID);
	}
	c->attr = *a;
	acodec_lock(&c->fq, &flags);
	osal_memset(c->nodes, 0, sizeof(c->nodes));
	acodec_queue_build(&c->fq, c->nodes, sizeof(c->nodes[0]),
			   offsetof(struct adec_fnode, n), a->u32BufSize);
	c->put_cnt = 0;
	c->lost = 0;
	c->user_get = 0;
	c->fq.destroy = 0;
	acodec_unlock(&c->fq, &flags);
	adec_set_dropped(0);

	ret = adec_build_stream_part();
	if (ret) {
		// The frame queue was built above, so a failed ring takes it down again: the mark wakes
		// any waiter, and clearing sets nodes to 0 so that puts are refused.
		acodec_mark_destroy(&c->fq);
		adec_clear_frames();
		osal_up(&c->sem);
		return ret;
	}
	c->created = 1;
	osal_up(&c->sem);
	return 0;
}

// Order matters: references go before the pool they belong to, and the marks wake blocked callers
// before the ring's memory is freed. The queues themselves sit in the static context, so a woken
// caller can still take their locks.
static int adec_destroy_chn(void)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct kmx_vb_export_funcs *vb = acodec_vb();

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	if (!c->created) {
		osal_up(&c->sem);
		return ADEC_ERR(ACODEC_EN_UNEXIST);
	}
	// Run before the lists are cleared, since afterwards the nodes could no longer be found to
	// drop their references.
	adec_release_all_frames();
	acodec_mark_destroy(&c->fq);
	adec_clear_frames();
	if (c->pool_info.poolHandle != -1 && vb && vb->destroy_pool)
		vb->destroy_pool(c->pool_info.poolHandle);
	// Back to no pool, so a later destroy does not hand the same handle to the service twice.
	c->pool_info.poolHandle = -1;

	// Blocked producers and readers wake up, see the mark and return empty without using a slot.
	acodec_mark_destroy(&c->sq);
	if (c->slot_ptrs)
		adec_release_all_streams();
	else
		adec_warn("adec frame node pointer array is NULL\n");
	adec_free_stream_part();
	c->ori_send = 0;
	c->send = 0;
	c->created = 0;
	osal_up(&c->sem);
	/* A drained waiter sees an empty ring now. */
	osal_wakeup(&c->drained);
	return 0;
}

// Ends blocked frame and stream calls without taking the channel down. The marks stay set until a
// channel is created again, so later fetches return empty as well.
static int adec_wake_chn(void)
{
	int ret = adec_check_created();

	if (ret)
		return ret;
	acodec_mark_destroy(&adec_drv_ctx.fq);
	acodec_mark_destroy(&adec_drv_ctx.sq);
	return 0;
}

static int adec_buf_info(unsigned int cmd, struct aenc_stream_buf_info *info)
{
	struct adec_ctx *c = &adec_drv_ctx;
	unsigned long flags;
	u32 i;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	// The two commands differ here: a missing channel gives -1 for the query and the
	// does-not-exist code for the setter.
	if (!c->created) {
		osal_up(&c->sem);
		if (cmd == ADEC_IOC_GET_BUF_INFO) {
			adec_err("Adec channel:%d had not been created!\n", 0);
			return -1;
		}
		return ADEC_ERR(ACODEC_EN_UNEXIST);
	}
	if (cmd == ADEC_IOC_GET_BUF_INFO) {
		info->phys = c->buf_phys;
		info->user_addr = 0;
		info->size = c->buf_size;
	} else {
		// Gives each slot its address in the user's mapping: with the mapping at 0x10000000 and
		// 2048-byte slots, slot 2 gets 0x10001000. Just the low 32 bits of the given address are
		// used.
		acodec_lock(&c->sq, &flags);
		for (i = 0; i < c->sq.nodes; i++)
			c->slot_ptrs[i]->rec.pu8Stream =
				(u32)info->user_addr + i * c->slot_size;
		acodec_unlock(&c->sq, &flags);
		// sem is still held, so the slots cannot be freed while they are printed without the queue
		// lock.
		for (i = 0; i < c->sq.nodes; i++)
			adec_dbg("strm node[%d] pu8Stream[%x]\n", i,
				 c->slots[i].rec.pu8Stream);
	}
	osal_up(&c->sem);
	return 0;
}

/* ---------------- device node ---------------- */

static int adec_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int adec_close(void *private_data)
{
	(void)private_data;
	return 0;
}

static long adec_chn_ioctl(unsigned int cmd, void *rec)
{
	int ret;

	// These commands run without the common check: they test for a channel themselves, create
	// something, or act on the lists, which are empty without a channel.
	switch (cmd) {
	case ADEC_IOC_CREATE_POOL:
		return adec_create_pool(rec);
	case ADEC_IOC_CREATE_CHN:
		return adec_create_chn(rec);
	case ADEC_IOC_DESTROY_CHN:
		return adec_destroy_chn();
	case ADEC_IOC_WAKE:
		return adec_wake_chn();
	case ADEC_IOC_GET_BUF_INFO:
	case ADEC_IOC_SET_BUF_INFO:
		return adec_buf_info(cmd, rec);
	case ADEC_IOC_RELEASE_ALL_STREAMS:
		return adec_release_all_streams();
	case ADEC_IOC_WAIT_DRAINED:
		return adec_wait_drained(rec);
	default:
		break;
	}
	ret = adec_check_created();
	if (ret)
		return ret;
	switch (cmd) {
	case ADEC_IOC_REQUIRE_FRAME:
		return adec_require_frame(rec);
	case ADEC_IOC_PUT_FRAME:
		return adec_put_frame(rec);
	case ADEC_IOC_GET_FRAME:
		return adec_get_frame(rec);
	case ADEC_IOC_RELEASE_FRAME:
		return adec_release_frame(rec);
	case ADEC_IOC_REQUIRE_STREAM:
		return adec_require_stream(rec);
	case ADEC_IOC_PUT_STREAM:
		return adec_put_stream(rec);
	case ADEC_IOC_GET_STREAM:
		return adec_get_stream(rec);
	case ADEC_IOC_RELEASE_STREAM:
		return adec_release_stream(rec);
	// adec_ioctl lets no unknown code through, so the one left for this branch is
	// ADEC_IOC_CLEAR_STREAMS.
	default:
		return adec_clear_streams();
	}
}

// Filters unknown codes first, so the later steps deal with the listed commands alone. The
// opener's private data holds the channel index.
static long adec_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;

	switch (cmd) {
	case ADEC_IOC_SET_CHN:
	case ADEC_IOC_CREATE_POOL:
	case ADEC_IOC_CREATE_CHN:
	case ADEC_IOC_DESTROY_CHN:
	case ADEC_IOC_WAKE:
	case ADEC_IOC_GET_BUF_INFO:
	case ADEC_IOC_SET_BUF_INFO:
	case ADEC_IOC_REQUIRE_FRAME:
	case ADEC_IOC_PUT_FRAME:
	case ADEC_IOC_GET_FRAME:
	case ADEC_IOC_RELEASE_FRAME:
	case ADEC_IOC_REQUIRE_STREAM:
	case ADEC_IOC_PUT_STREAM:
	case ADEC_IOC_GET_STREAM:
	case ADEC_IOC_RELEASE_STREAM:
	case ADEC_IOC_RELEASE_ALL_STREAMS:
	case ADEC_IOC_WAIT_DRAINED:
	case ADEC_IOC_CLEAR_STREAMS:
		break;
	default:
		return -1;
	}
	// The record is required just for codes that carry a size; commands such as destroy or wake
	// may pass 0.
	if (!index || (KMX_IOC_SIZE(cmd) && !rec)) {
		adec_err("Null Pointer!\n");
		return ADEC_ERR(ACODEC_EN_NULL_PTR);
	}
	if (cmd == ADEC_IOC_SET_CHN) {
		// There is a single channel, so any index but 0 is refused and the stored one stays
		// unchanged.
		if (*(u32 *)rec != 0)
			return ADEC_ERR(ACODEC_EN_INVALID);
		*index = 0;
		return 0;
	}
	// The other commands work after ADEC_IOC_SET_CHN has stored 0, or if the index was 0 to begin
	// with.
	if (*index != 0)
		return ADEC_ERR(ACODEC_EN_INVALID);
	return adec_chn_ioctl(cmd, rec);
}

static struct zubi_fops stAencFileOps = {
	.open = adec_open,
	.release = adec_close,
	.unlocked_ioctl = adec_ioctl,
};

static const char *adec_pl_name(u32 pl)
{
	static const char *const names[] = { "G711a", "G711u", "G726", "AAC" };

	// Values of 4 and up have no entry in the table and get the fallback text.
	return pl < 4 ? names[pl] : "Unknown Mdoe";
}

static int adec_proc_show(void *s)
{
	struct adec_ctx *c = &adec_drv_ctx;
	struct kmx_sys_export_funcs *sys = acodec_sys();
	struct kmx_bind_chn src = { KMX_ID_ADEC, 0, 0 };
	u32 bind_num = 0;

	if (sys && sys->get_bind_num)
		sys->get_bind_num(&src, &bind_num);
	zubi_module_show_kmp_version(s, "[ADEC]");
	osal_seq_printf(
		s,
		"-----ADEC CHN ATTR-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s%11s%11s%11s%11s\n", "ChnId",
			"PlType", "Mode", "BufSize", "OriSendCnt", "SendCnt",
			"GetCnt", "UsrGetCnt", "LostCnt");
	// BufSize shows the frame queue's depth, which outlives a destroyed channel because
	// acodec_queue_clear keeps it. Mode says Bind as soon as one receiver is bound.
	osal_seq_printf(s, "%11d%11s%11s%11d%11d%11d%11d%11d%11d\n", 0,
			adec_pl_name(c->attr.pl_type),
			bind_num > 0 ? "Bind" : "Send", c->fq.depth,
			c->ori_send, c->send, c->put_cnt, c->user_get, c->lost);
	return 0;
}

/* ---------------- framework records ---------------- */

static int adec_mod_init(void *arg)
{
	(void)arg;
	return 0;
}

static void adec_mod_exit(void)
{
	// Without a channel this returns an error code and changes nothing, so the result can be
	// ignored.
	adec_destroy_chn();
}

static int adec_mod_get_ver(void)
{
	return ACODEC_MOD_VERSION;
}

static struct zubi_module g_stAencModule = {
	.name = "adec",
	.mod_id = KMX_ID_ADEC,
	.init = adec_mod_init,
	.exit = adec_mod_exit,
	.get_ver = adec_mod_get_ver,
};

static int adec_bind_callback(int dev, int chn)
{
	adec_dbg("ADEC BIND CALL BACK! devId:%d,chnId:%d\n", dev, chn);
	return 0;
}

static struct kmx_bind_sender adec_sender = {
	.mod_id = KMX_ID_ADEC,
	.dev_num = 1,
	.chn_num = 1,
	.bind = adec_bind_callback,
};

static void adec_node_remove(void)
{
	zubi_device_unregister(adec_dev);
	zubi_device_destroy(adec_dev);
	// adec_module_exit takes NULL to mean that nothing is registered any more.
	adec_dev = NULL;
}

// Destroys in the reverse order of adec_ctx_init. If that failed, it has already undone its own
// steps and adec_ready is still 0.
static void adec_ctx_fini(void)
{
	struct adec_ctx *c = &adec_drv_ctx;

	if (!adec_ready)
		return;
	osal_wait_destroy(&c->drained);
	acodec_queue_destroy(&c->sq);
	acodec_queue_destroy(&c->fq);
	osal_spin_lock_destroy(&c->drop_lock);
	osal_sema_destroy(&c->sem);
	adec_ready = 0;
}

static int adec_ctx_init(void)
{
	struct adec_ctx *c = &adec_drv_ctx;

	osal_memset(c, 0, sizeof(*c));
	// After the memset the handle would be 0, which adec_destroy_chn would take for a real pool.
	c->pool_info.poolHandle = -1;
	if (osal_sema_init(&c->sem, 1))
		return -1;
	if (osal_spin_lock_init(&c->drop_lock))
		goto sem;
	if (acodec_queue_init(&c->fq, KMX_ID_ADEC))
		goto drop;
	if (acodec_queue_init(&c->sq, KMX_ID_ADEC))
		goto fq;
	if (osal_wait_init(&c->drained))
		goto sq;
	// Set after acodec_queue_init, which resets it to NULL. The stream queue keeps NULL, as its
	// waits pass their own conditions to acodec_wait_until.
	c->fq.has_frame = adec_has_queued;
	adec_ready = 1;
	return 0;
// Each label undoes the steps that succeeded before the jump, newest first.
sq:
	acodec_queue_destroy(&c->sq);
fq:
	acodec_queue_destroy(&c->fq);
drop:
	osal_spin_lock_destroy(&c->drop_lock);
sem:
	osal_sema_destroy(&c->sem);
	return -1;
}

// Brings up the context first, since the device's ioctls need its locks, then the device, the
// module record, the proc entry and the bind sender. A failing step undoes the registrations
// before it, while the context stays for adec_module_exit.
int adec_module_init(void)
{
	struct kmx_sys_export_funcs *sys;
	struct zubi_proc_entry *proc;

	if (adec_ctx_init()) {
		adec_err("adec lock init failed!\n");
		return ADEC_ERR(ACODEC_EN_NOMEM);
	}
	adec_dev = zubi_device_create("adec");
	if (!adec_dev) {
		adec_err("dev creat failed!\n");
		return ADEC_ERR(ACODEC_EN_NOMEM);
	}
	adec_dev->minor = 255;
	adec_dev->fops = &stAencFileOps;
	adec_dbg("kmp adec register device\n");
	if (zubi_device_register(adec_dev) < 0) {
		adec_err("adec could not register devices!\n");
		zubi_device_destroy(adec_dev);
		// Tells adec_module_exit that there is no device, so it skips the unregistering.
		adec_dev = NULL;
		return 0;
	}
	adec_dbg("kmp adec register zubi module\n");
	if (zubi_module_register(&g_stAencModule) < 0) {
		adec_err("adec could not register module!\n");
		adec_node_remove();
		return 0;
	}
	proc = zubi_create_proc_entry("adec");
	if (!proc) {
		adec_err("adec register proc failed!\n");
		zubi_module_unregister(KMX_ID_ADEC);
		adec_node_remove();
		return 0;
	}
	proc->read = adec_proc_show;
	sys = acodec_sys();
	if (sys && sys->register_sender)
		sys->register_sender(&adec_sender);
	adec_dbg("adec register sender ok!\n");
	return 0;
}

void adec_module_exit(void)
{
	struct kmx_sys_export_funcs *sys;

	// adec_dev is set just when device, module and proc entry were all registered, so one test
	// covers undoing them.
	if (adec_dev) {
		sys = acodec_sys();
		if (sys && sys->unregister_sender)
			sys->unregister_sender(KMX_ID_ADEC);
		zubi_remove_proc_entry("adec");
		zubi_module_unregister(KMX_ID_ADEC);
	}
	// Has to come before adec_ctx_fini, because destroying the channel still uses the semaphore
	// and the queue locks.
	if (adec_ready && adec_drv_ctx.created)
		adec_destroy_chn();
	adec_ctx_fini();
	if (adec_dev)
		adec_node_remove();
	adec_dbg("adec module exit successfully!\n");
}
