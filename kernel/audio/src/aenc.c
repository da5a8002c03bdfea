// SPDX-License-Identifier: GPL-2.0
/*
 * Audio encoder manager "aenc" (module 23): 32 channels, each with a frame
 * queue fed by a bound sender (aenc_receive_frame) or the user, and a ring
 * of stream slots in a kernel buffer that the user's encoder writes and
 * publishes. The frame queue holds up to depth frames and drops the oldest
 * beyond; the ring drops the oldest published packet when it runs full.
 */
#include "acodec_ioctl.h"

// Keeps two queues per channel: audio frames waiting for the encoder, and slots of one stream
// buffer for its output. A get copies the record at the head and leaves it queued; the matching
// release finds it by physical address and retires it. Frames hold a VB reference while queued,
// whereas slots belong to the channel's buffer and need none. The channel semaphore covers create,
// destroy and frame puts, and each queue's lock covers its lists and counts. Through the ioctl
// path a channel is selected with SET_CHN and created before frames or streams can move.
#define aenc_err(fmt, ...) acodec_err(KMX_ID_AENC, fmt, ##__VA_ARGS__)
#define aenc_warn(fmt, ...) acodec_warn(KMX_ID_AENC, fmt, ##__VA_ARGS__)
#define aenc_info(fmt, ...) acodec_info(KMX_ID_AENC, fmt, ##__VA_ARGS__)
#define aenc_dbg(fmt, ...) acodec_dbg(KMX_ID_AENC, fmt, ##__VA_ARGS__)

// The queue code links only the embedded node; aenc_fnode_of gets back from it to the record. The
// node's offset is handed to acodec_queue_build, so the member may move inside the struct.
struct aenc_fnode {
	struct aenc_frame_node rec;
	struct acodec_node n;
};

struct aenc_slot {
	struct aenc_stream_node rec;
	struct acodec_node n;
};

struct aenc_chn {
	u32 id;
	struct aenc_chn_attr attr;
	int created;
	// Guards created, attr and the building and teardown of both queues. It is taken before a
	// queue lock, not inside one.
	osal_semaphore_t sem;
	u32 rcv; /* RcvFrm */
	// Counts frames pushed out by a newer one; frames released by the user or at destroy are not
	// included.
	u32 lost; /* AiQueLost */
	struct acodec_queue fq;
	// Fixed storage for the frame queue, which is why create refuses a BufSize above
	// ACODEC_MAX_NODES.
	struct aenc_fnode nodes[ACODEC_MAX_NODES];
	u32 slot_size;
	u32 enc_ok; /* EncOk */
	u32 get_strm; /* GetStrm */
	u32 rls_strm; /* RlsStrm */
	u32 buf_size;
	u32 buf_phys;
	void *buf_virt;
	struct acodec_queue sq; /* depth: slot count, frm_cnt: strm_cnt */
	// Slots in buffer order, whichever list each one is on at the moment; aenc_buf_info relies on
	// this to number them.
	struct aenc_slot **slot_ptrs;
	struct aenc_slot *slots;
	int ready; /* semaphore and queues initialised */
};

// Indexed by channel number. The semaphore and queues of an entry live from module init to module
// exit, across any number of creates and destroys.
static struct aenc_chn aenc_drv_ctx[AENC_MAX_CHN];
static struct zubi_device *aenc_dev;

static struct aenc_fnode *aenc_fnode_of(struct acodec_node *n)
{
	return list_entry(n, struct aenc_fnode, n);
}

static struct aenc_slot *aenc_slot_of(struct acodec_node *n)
{
	return list_entry(n, struct aenc_slot, n);
}

// Looked up anew at each use and may be NULL, so callers test both the table and the entry they
// need.
static struct kmx_mem_export_funcs *aenc_mem(void)
{
	return zubi_module_get_func_byid(KMX_ID_MEM);
}

/* The created flag, read under the semaphore; -512 when interrupted. */
static int aenc_check_created(struct aenc_chn *c)
{
	int created;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	created = c->created;
	// The answer can be out of date once the semaphore is released, so aenc_put_frame tests
	// created again under its own hold.
	osal_up(&c->sem);
	return created ? 0 : AENC_ERR(ACODEC_EN_UNEXIST);
}

/* ---------------- frames ---------------- */

static void aenc_drop_oldest_frame(struct aenc_chn *c)
{
	struct acodec_queue *q = &c->fq;
	struct acodec_node *n;
	unsigned long flags;

	// Takes the queue lock itself, so the caller must have released it first.
	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	if (n && q->frm_cnt > 0) {
		struct aenc_fnode *fn = aenc_fnode_of(n);

		acodec_retire(q, n);
		c->lost++;
		// Gives back the reference taken when the frame was put. A failure is only logged, as the
		// node has already left the queue.
		if (acodec_vb_drop(fn->rec.frame.u32PoolId,
				   fn->rec.frame.u64PhyAddr,
				   KMX_VB_HOLDER_AENC))
			aenc_warn("aenc sub vb failed\n");
		aenc_dbg("[DF] aenc frame %llx was dropped! frm_cnt %d\n",
			 (unsigned long long)fn->rec.frame.u64PhyAddr,
			 q->frm_cnt);
	}
	acodec_unlock(q, &flags);
}

/* Under the channel semaphore (the caller's). */
static int aenc_put_frame_locked(struct aenc_chn *c,
				 const struct acodec_frame *frame)
{
	struct acodec_queue *q = &c->fq;
	struct acodec_node *n;
	struct aenc_fnode *fn;
	unsigned long flags;

	if (!frame)
		return AENC_ERR(ACODEC_EN_INVALID);
	acodec_lock(q, &flags);
	// A channel created with BufSize 0 has no nodes, so there is nothing to drop and the put is
	// refused.
	if (q->nodes == 0) {
		acodec_unlock(q, &flags);
		return AENC_ERR(ACODEC_EN_NOMEM);
	}
	// With depth 4 and four frames queued, a fifth put drops the first and adds one to lost. The
	// lock is open for a moment around the drop, but the channel semaphore keeps other puts out,
	// so none of them can take the freed node.
	if (q->frm_cnt >= q->depth || list_empty(&q->free)) {
		acodec_unlock(q, &flags);
		aenc_drop_oldest_frame(c);
		acodec_lock(q, &flags);
	}
	n = acodec_take_free(q);
	if (!n) {
		acodec_unlock(q, &flags);
		return AENC_ERR(ACODEC_EN_NOMEM);
	}
	fn = aenc_fnode_of(n);
	osal_memset(&fn->rec, 0, sizeof(fn->rec));
	fn->rec.frame = *frame;
	acodec_push_full(q, n, ACODEC_NODE_CACHED);
	// The reference is taken under the queue lock, so a release cannot find the node and drop a
	// reference not yet added. If the add fails, the frame stays queued.
	if (acodec_vb_add(frame->u32PoolId, frame->u64PhyAddr,
			  KMX_VB_HOLDER_AENC))
		aenc_warn("aenc add vb failed\n");
	c->rcv++;
	aenc_dbg("[PF] aencFrm %llx, frmDepth %d, frm_cnt %d\n",
		 (unsigned long long)frame->u64PhyAddr, q->depth, q->frm_cnt);
	acodec_unlock(q, &flags);
	// Waiters are woken after the unlock, so they can take the queue lock at once.
	acodec_wake(q);
	return 0;
}

static int aenc_put_frame(struct aenc_chn *c, const struct acodec_frame *frame)
{
	int ret;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	// The test and the put share one hold of the semaphore, so a destroy cannot slip between them.
	if (!c->created)
		ret = AENC_ERR(ACODEC_EN_UNEXIST);
	else
		ret = aenc_put_frame_locked(c, frame);
	osal_up(&c->sem);
	return ret;
}

static int aenc_get_frame(struct aenc_chn *c, struct aenc_frame_node *rec)
{
	struct acodec_queue *q = &c->fq;
	struct acodec_node *n;
	unsigned long flags;
	int ret;

	/* The record is output only: whatever it held, the get waits. */
	rec->timeout = -1;
	ret = acodec_wait_frame(q, rec->timeout);
	// Only an interruption ends the get here; other wait results are settled by looking at the
	// queue again under its lock.
	if (ret == KMX_ERESTARTSYS) {
		aenc_warn("aenc get frm interrupt %d\n", ret);
		return ret;
	}
	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	// The destroy flag wins over a queued frame: after AENC_IOC_WAKE a get returns the empty code
	// even if frames are left. Creating the channel clears the flag.
	if (!n || q->destroy) {
		u32 cnt = q->frm_cnt;
		int destroy = q->destroy;

		acodec_unlock(q, &flags);
		aenc_warn("[aenc] frm num [%d] destroy [%s]\n", cnt,
			  destroy ? "true" : "false");
		return AENC_ERR(ACODEC_EN_EMPTY);
	}
	// The node stays at the head, so a second get before the release returns the same frame.
	rec->frame = aenc_fnode_of(n)->rec.frame;
	aenc_dbg("[GF] aencFrm %llx, frmDepth %d, frm_cnt %d\n",
		 (unsigned long long)rec->frame.u64PhyAddr, q->depth,
		 q->frm_cnt);
	acodec_unlock(q, &flags);
	return 0;
}

static int aenc_release_frame(struct aenc_chn *c,
			      const struct aenc_frame_node *rec)
{
	struct acodec_queue *q = &c->fq;
	// Only the low 32 bits of the address are compared. The search covers the whole list, so a
	// frame queued twice under one address is retired twice by one release, with one reference
	// dropped for each. A frame that a put has pushed out in the meantime is reported as not
	// found.
	u32 addr = (u32)rec->frame.u64PhyAddr;
	struct list_head *pos, *next;
	unsigned long flags;
	int found = 0;

	acodec_lock(q, &flags);
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);
		struct aenc_fnode *fn = aenc_fnode_of(n);

		// The successor is read first because retiring the node takes it off this list.
		next = pos->next;
		if ((u32)fn->rec.frame.u64PhyAddr != addr)
			continue;
		found = 1;
		acodec_retire(q, n);
		if (acodec_vb_drop(fn->rec.frame.u32PoolId,
				   fn->rec.frame.u64PhyAddr,
				   KMX_VB_HOLDER_AENC))
			aenc_warn("aenc sub vb failed\n");
	}
	if (found)
		aenc_dbg("[RF] aencFrm: %llx frmDepth %d frm_cnt %d\n",
			 (unsigned long long)addr, q->depth, q->frm_cnt);
	acodec_unlock(q, &flags);
	if (!found) {
		aenc_err("invalid aenc frame node %llx\n",
			 (unsigned long long)addr);
		return ACODEC_ERR_NOT_FOUND;
	}
	return 0;
}

static int aenc_release_all_frames(struct aenc_chn *c)
{
	struct acodec_queue *q = &c->fq;
	struct acodec_node *n;
	unsigned long flags;
	int ret = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		aenc_info("[aenc frame] list is empty\n");
		// An empty list with a nonzero count means the two went out of step. This is reported as
		// invalid, though aenc_destroy_chn goes on regardless.
		if (q->frm_cnt != 0) {
			aenc_err(
				"aenc audio frame list empty but frm cnt is [%d]\n",
				q->frm_cnt);
			ret = AENC_ERR(ACODEC_EN_INVALID);
		} else {
			aenc_info(
				"[aenc frame] node list has no any unreleased node\n");
		}
	}
	// Ends because each retire removes the head from the full list. One lock hold covers the whole
	// drain, so no put can add a frame halfway.
	while ((n = acodec_full_head(q)) != NULL) {
		struct aenc_fnode *fn = aenc_fnode_of(n);

		acodec_retire(q, n);
		aenc_dbg("aenc audio frame cnt [%d]\n", q->frm_cnt);
		if (acodec_vb_drop(fn->rec.frame.u32PoolId,
				   fn->rec.frame.u64PhyAddr,
				   KMX_VB_HOLDER_AENC))
			aenc_warn("aenc sub vb failed\n");
	}
	acodec_unlock(q, &flags);
	return ret;
}

/* ---------------- streams ---------------- */

static void aenc_drop_oldest_stream(struct aenc_chn *c)
{
	struct acodec_queue *q = &c->sq;
	struct acodec_node *n;
	unsigned long flags;

	// Like its frame counterpart this takes the lock itself. There is no VB reference to drop and
	// no counter for lost packets; the warning is the only trace.
	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	if (n && q->frm_cnt > 0) {
		acodec_retire(q, n);
		aenc_warn("[DS] aencStrm %llx dropped! strm_cnt %d\n",
			  (unsigned long long)aenc_slot_of(n)->rec.u64PhyAddr,
			  q->frm_cnt);
	}
	acodec_unlock(q, &flags);
}

/* Under the stream lock: a full ring gives its oldest packet up. */
static void aenc_make_room(struct aenc_chn *c, unsigned long *flags)
{
	struct acodec_queue *q = &c->sq;

	if (q->frm_cnt >= q->nodes || list_empty(&q->free)) {
		// The flags come in by pointer so the caller's lock can be opened and taken again here.
		// Whatever the caller read from the lists before the call may have changed afterwards.
		acodec_unlock(q, flags);
		aenc_drop_oldest_stream(c);
		acodec_lock(q, flags);
	}
}

static int aenc_get_free_stream(struct aenc_chn *c,
				struct aenc_stream_node *rec)
{
	struct acodec_queue *q = &c->sq;
	unsigned long flags;

	acodec_lock(q, &flags);
	aenc_make_room(c, &flags);
	// Still empty after making room when the ring has no slots, as with BufSize 0, or when another
	// caller took the slot while the lock was open.
	if (list_empty(&q->free)) {
		acodec_unlock(q, &flags);
		return AENC_ERR(ACODEC_EN_NOMEM);
	}
	*rec = aenc_slot_of(
		       list_first_entry(&q->free, struct acodec_node, list))
		       ->rec;
	// The slot is only copied out and remains on the free list. It is claimed by aenc_put_stream,
	// so two calls without a put between them return the same slot.
	acodec_unlock(q, &flags);
	return 0;
}

static int aenc_put_stream(struct aenc_chn *c,
			   const struct aenc_stream_node *rec)
{
	struct acodec_queue *q = &c->sq;
	struct list_head *pos;
	struct aenc_slot *s = NULL;
	unsigned long flags;
	u64 offset;

	/*
	 * A free slot means room: only a put of no free slot would drop the
	 * oldest packet, and that put is refused with nothing changed.
	 */
	acodec_lock(q, &flags);
	for (pos = q->free.next; pos != &q->free; pos = pos->next) {
		struct aenc_slot *cand =
			aenc_slot_of(list_entry(pos, struct acodec_node, list));

		// Any free slot may be published, not just the first. A slot already published is on the
		// other list and does not match, so a second put of the same packet is refused.
		if ((u32)cand->rec.u64PhyAddr == (u32)rec->u64PhyAddr) {
			s = cand;
			break;
		}
	}
	if (!s) {
		acodec_unlock(q, &flags);
		aenc_err("aenc stream %llx is no free slot\n",
			 (unsigned long long)rec->u64PhyAddr);
		return AENC_ERR(ACODEC_EN_INVALID);
	}
	/* The slot's place in the buffer is ours, not the caller's to move. */
	offset = s->rec.offset;
	// The node must leave the free list before it is pushed, as one list head links it into either
	// list.
	list_del_init(&s->n.list);
	s->rec = *rec;
	s->rec.offset = offset;
	acodec_push_full(q, &s->n, ACODEC_NODE_CACHED);
	// Counts published packets, including those that a full ring later drops unread.
	c->enc_ok++;
	aenc_dbg(
		"[PS] aencStrm %llx, pu8Stream %p, strmDepth %d, strm_cnt %d offset %lld\n",
		(unsigned long long)s->rec.u64PhyAddr,
		(void *)(unsigned long)s->rec.pu8Stream, q->nodes, q->frm_cnt,
		(long long)s->rec.offset);
	acodec_unlock(q, &flags);
	acodec_wake(q);
	return 0;
}

static int aenc_get_stream(struct aenc_chn *c, struct aenc_stream_node *rec)
{
	struct acodec_queue *q = &c->sq;
	struct acodec_node *n;
	unsigned long flags;
	int empty, ret;

	acodec_lock(q, &flags);
	// A packet already waiting is handed out without calling the wait. The lock is released first,
	// since a publisher needs it to add the packet being waited for.
	empty = list_empty(&q->full);
	acodec_unlock(q, &flags);
	if (empty) {
		ret = acodec_wait_frame(q, rec->timeout);
		// The wait's result 1 becomes the invalid code; other nonzero results, such as an
		// interruption, are returned as they are.
		if (ret == 1)
			return AENC_ERR(ACODEC_EN_INVALID);
		if (ret) {
			aenc_warn("aenc get strm interrupt %d\n", ret);
			return ret;
		}
	}
	acodec_lock(q, &flags);
	// Looked up again because the ring may have been emptied or marked for destruction since the
	// first look.
	n = acodec_full_head(q);
	if (!n || q->destroy) {
		u32 cnt = q->frm_cnt;
		int destroy = q->destroy;

		acodec_unlock(q, &flags);
		aenc_warn("[aenc] strm num [%d] destroy [%s]\n", cnt,
			  destroy ? "true" : "false");
		return AENC_ERR(ACODEC_EN_EMPTY);
	}
	*rec = aenc_slot_of(n)->rec;
	// Counts successful gets, not distinct packets: reading the head twice without a release adds
	// two.
	c->get_strm++;
	aenc_dbg(
		"[GS] aencStrm %llx, pu8Stream %p strmDepth %d, strm_cnt %d, offset %lld\n",
		(unsigned long long)rec->u64PhyAddr,
		(void *)(unsigned long)rec->pu8Stream, q->nodes, q->frm_cnt,
		(long long)rec->offset);
	acodec_unlock(q, &flags);
	return 0;
}

static int aenc_release_stream(struct aenc_chn *c,
			       const struct aenc_stream_node *rec)
{
	struct acodec_queue *q = &c->sq;
	u32 addr = (u32)rec->u64PhyAddr;
	struct list_head *pos, *next;
	struct aenc_slot *last = NULL;
	unsigned long flags;

	acodec_lock(q, &flags);
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct acodec_node *n =
			list_entry(pos, struct acodec_node, list);

		next = pos->next;
		// Matched on the low 32 bits, as in aenc_put_stream. Retiring returns the slot to use, and
		// the walk continues past the first match.
		if ((u32)aenc_slot_of(n)->rec.u64PhyAddr != addr)
			continue;
		acodec_retire(q, n);
		c->rls_strm++;
		// Still readable for the log after the retire, because slots are freed only with the whole
		// stream part.
		last = aenc_slot_of(n);
	}
	if (last)
		aenc_dbg(
			"[RS] aencStrm %llx, pu8Stream %p strmDepth %d, strm_cnt %d, offset %lld\n",
			(unsigned long long)last->rec.u64PhyAddr,
			(void *)(unsigned long)last->rec.pu8Stream, q->nodes,
			q->frm_cnt, (long long)last->rec.offset);
	acodec_unlock(q, &flags);
	if (!last) {
		aenc_err("invalid aenc stream node\n");
		return ACODEC_ERR_NOT_FOUND;
	}
	return 0;
}

static int aenc_release_all_streams(struct aenc_chn *c)
{
	struct acodec_queue *q = &c->sq;
	struct acodec_node *n;
	unsigned long flags;
	int ret = 0;

	// Drains the published packets only; the slot memory remains until aenc_free_stream_part.
	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		aenc_info("[aenc strm] list is empty\n");
		if (q->frm_cnt != 0) {
			aenc_err("list empty but strm cnt is [%d]\n",
				 q->frm_cnt);
			ret = AENC_ERR(ACODEC_EN_INVALID);
		} else {
			aenc_info(
				"[aenc strm] node list has no any unreleased node\n");
		}
	}
	while ((n = acodec_full_head(q)) != NULL) {
		acodec_retire(q, n);
		aenc_dbg("[aenc strm] strm node delete [%d]\n", q->frm_cnt);
	}
	acodec_unlock(q, &flags);
	return ret;
}

/* ---------------- channel ---------------- */

static void aenc_free_stream_part(struct aenc_chn *c)
{
	struct kmx_mem_export_funcs *mem = aenc_mem();
	unsigned long flags;

	// Works on a half-built channel too: every pointer is tested before its free and then cleared,
	// so the failure paths of aenc_build_stream_part can call it at any stage.
	if (c->buf_virt && mem && mem->free)
		mem->free(c->buf_phys, c->buf_virt);
	c->buf_virt = NULL;
	c->buf_phys = 0;
	// The list nodes lie inside the slots, so the queue has to forget them before the slot array
	// is freed.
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

/* Buffer, slot pointers and slots; 0 or the encoder's no-memory code. */
static int aenc_build_stream_part(struct aenc_chn *c)
{
	struct kmx_mem_export_funcs *mem = aenc_mem();
	u32 cnt = c->attr.BufSize;
	unsigned long flags;
	char name[24];
	u32 i;

	// Two bytes per point: 1024 points make a slot of 2048 bytes, and BufSize 4 makes a buffer of
	// 8192 bytes with slots at 0, 2048, 4096 and 6144.
	c->slot_size = 2 * c->attr.point_num;
	c->enc_ok = 0;
	c->get_strm = 0;
	c->rls_strm = 0;
	c->buf_size = c->slot_size * cnt;
	osal_snprintf(name, sizeof(name), "AENC[%d]_stmbuf", c->id);
	/* An empty ring needs no buffer: the memory service has no 0 bytes. */
	if (c->buf_size) {
		if (!mem || !mem->alloc_cached ||
		    mem->alloc_cached(0, name, &c->buf_phys, &c->buf_virt,
				      c->buf_size) < 0 ||
		    !c->buf_virt) {
			aenc_err("aenc %s failed malloc mem!\n", name);
			// Cleared so that a later teardown does not hand an address from a failed allocation
			// to the memory service.
			c->buf_virt = NULL;
			return AENC_ERR(ACODEC_EN_NOMEM);
		}
	}
	if (cnt) {
		c->slot_ptrs = osal_kmalloc(cnt * sizeof(*c->slot_ptrs), 0);
		if (!c->slot_ptrs) {
			aenc_err(
				"aenc frame node pointer array alloc failed\n");
			aenc_free_stream_part(c);
			return AENC_ERR(ACODEC_EN_NOMEM);
		}
		c->slots = osal_kmalloc(cnt * sizeof(*c->slots), 0);
		if (!c->slots) {
			aenc_err("aenc stream node buf alloc failed\n");
			aenc_free_stream_part(c);
			return AENC_ERR(ACODEC_EN_NOMEM);
		}
		// Leaves pu8Stream at 0 until the user sets its mapping through AENC_IOC_SET_BUF_INFO.
		osal_memset(c->slots, 0, cnt * sizeof(*c->slots));
	}
	// The queue is built only after all allocations have succeeded, so the failure paths above
	// leave no list pointing into freed slots.
	acodec_lock(&c->sq, &flags);
	acodec_queue_build(&c->sq, c->slots, sizeof(struct aenc_slot),
			   offsetof(struct aenc_slot, n), cnt);
	for (i = 0; i < cnt; i++) {
		struct aenc_slot *s = &c->slots[i];

		c->slot_ptrs[i] = s;
		s->rec.u64PhyAddr = (u64)c->buf_phys + (u64)i * c->slot_size;
		s->rec.offset = (u64)i * c->slot_size;
	}
	// Cleared last and under the same lock hold, so a getter does not see a live ring whose slots
	// lack their addresses.
	c->sq.destroy = 0;
	acodec_unlock(&c->sq, &flags);
	for (i = 0; i < cnt; i++)
		aenc_dbg(
			"aenc strm node[%d] u64PhyAddr[%llx] pu8Stream[%llx] offset[%lld]\n",
			i, (unsigned long long)c->slots[i].rec.u64PhyAddr,
			(unsigned long long)c->slots[i].rec.pu8Stream,
			(long long)c->slots[i].rec.offset);
	return 0;
}

static int aenc_create_chn(struct aenc_chn *c, const struct aenc_chn_attr *a)
{
	unsigned long flags;
	int ret;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	// A second create is refused with a plain -1 and leaves the running channel as it is.
	if (c->created) {
		osal_up(&c->sem);
		aenc_err("Aenc channel:%d had been created!\n", c->id);
		return -1;
	}
	if (a->BufSize > ACODEC_MAX_NODES) {
		osal_up(&c->sem);
		aenc_err("aenc buffer size exceeds limitation of %d\n",
			 ACODEC_MAX_NODES);
		return AENC_ERR(ACODEC_EN_INVALID);
	}
	/* Slot addresses past a wrapped size would lie outside the buffer. */
	if ((u64)2 * a->point_num * a->BufSize > 0xFFFFFFFFull) {
		// For example, 0x10000000 points with 8 slots make 0x100000000 bytes, which would wrap to
		// 0 in buf_size.
		osal_up(&c->sem);
		aenc_err("aenc stream buffer of %u points x %u is too large\n",
			 a->point_num, a->BufSize);
		return AENC_ERR(ACODEC_EN_INVALID);
	}
	c->attr = *a;
	// BufSize sizes both queues: it is the number of frames held here and the number of slots in
	// the stream ring.
	acodec_lock(&c->fq, &flags);
	osal_memset(c->nodes, 0, sizeof(c->nodes));
	acodec_queue_build(&c->fq, c->nodes, sizeof(c->nodes[0]),
			   offsetof(struct aenc_fnode, n), a->BufSize);
	c->rcv = 0;
	c->lost = 0;
	c->fq.destroy = 0;
	acodec_unlock(&c->fq, &flags);

	ret = aenc_build_stream_part(c);
	if (ret) {
		// Undoes the frame queue built above. The stream part has cleaned up after itself, and
		// created is still 0, so the channel can be created again.
		acodec_mark_destroy(&c->fq);
		acodec_lock(&c->fq, &flags);
		acodec_queue_clear(&c->fq);
		c->rcv = 0;
		c->lost = 0;
		acodec_unlock(&c->fq, &flags);
		osal_up(&c->sem);
		return ret;
	}
	// Set last, so a channel that passes aenc_check_created has both queues and its buffer in
	// place.
	c->created = 1;
	osal_up(&c->sem);
	return 0;
}

static int aenc_destroy_chn(struct aenc_chn *c)
{
	unsigned long flags;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	if (!c->created) {
		osal_up(&c->sem);
		return AENC_ERR(ACODEC_EN_UNEXIST);
	}
	// Marking comes before the drain: a getter already past its created check then finds the flag
	// under the queue lock and returns empty instead of taking a frame.
	acodec_mark_destroy(&c->fq);
	// Has to run before the clear, as it needs the nodes on the full list to give back their VB
	// references.
	aenc_release_all_frames(c);
	acodec_lock(&c->fq, &flags);
	acodec_queue_clear(&c->fq);
	c->rcv = 0;
	c->lost = 0;
	acodec_unlock(&c->fq, &flags);

	acodec_mark_destroy(&c->sq);
	// The pointer array is missing when the channel was created with BufSize 0; that case only
	// logs a warning.
	if (c->slot_ptrs)
		aenc_release_all_streams(c);
	else
		aenc_warn("aenc frame node pointer array is NULL\n");
	aenc_free_stream_part(c);
	c->enc_ok = 0;
	c->get_strm = 0;
	c->rls_strm = 0;
	// Cleared while the semaphore is still held, so callers waiting for it find the channel gone
	// rather than half torn down.
	c->created = 0;
	osal_up(&c->sem);
	return 0;
}

static int aenc_wake_chn(struct aenc_chn *c)
{
	int ret = aenc_check_created(c);

	if (ret)
		return ret;
	// Frames and packets stay queued, but later gets return the empty code until the channel is
	// destroyed and created again.
	acodec_mark_destroy(&c->fq);
	acodec_mark_destroy(&c->sq);
	return 0;
}

static int aenc_buf_info(struct aenc_chn *c, unsigned int cmd,
			 struct aenc_stream_buf_info *info)
{
	unsigned long flags;
	u32 i;

	if (osal_down_interruptible(&c->sem))
		return KMX_ERESTARTSYS;
	if (!c->created) {
		osal_up(&c->sem);
		// The two commands answer differently for a channel that does not exist: the query logs
		// and returns -1, the setter returns the unexist code.
		if (cmd == AENC_IOC_GET_BUF_INFO) {
			aenc_err("Aenc channel:%d not been created!\n", c->id);
			return -1;
		}
		return AENC_ERR(ACODEC_EN_UNEXIST);
	}
	if (cmd == AENC_IOC_GET_BUF_INFO) {
		info->phys = c->buf_phys;
		info->user_addr = 0;
		info->size = c->buf_size;
	} else {
		/* User addresses are 32-bit: the high word stays 0. */
		acodec_lock(&c->sq, &flags);
		// Slot i sits at the same distance in the user's mapping as in the buffer: base 0x10000000
		// with 2048-byte slots puts slot 2 at 0x10001000. With no slots the loop does not run, so
		// the NULL pointer array is not touched.
		for (i = 0; i < c->sq.nodes; i++)
			c->slot_ptrs[i]->rec.pu8Stream =
				(u32)info->user_addr + i * c->slot_size;
		acodec_unlock(&c->sq, &flags);
	}
	osal_up(&c->sem);
	return 0;
}

/* ---------------- device node ---------------- */

static int aenc_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int aenc_close(void *private_data)
{
	(void)private_data;
	return 0;
}

static long aenc_chn_ioctl(struct aenc_chn *c, unsigned int cmd, void *rec)
{
	int ret;

	// These commands take the semaphore themselves, so they are handled before the shared created
	// check.
	switch (cmd) {
	case AENC_IOC_CREATE_CHN:
		return aenc_create_chn(c, rec);
	case AENC_IOC_DESTROY_CHN:
		return aenc_destroy_chn(c);
	case AENC_IOC_WAKE:
		return aenc_wake_chn(c);
	case AENC_IOC_GET_BUF_INFO:
	case AENC_IOC_SET_BUF_INFO:
		return aenc_buf_info(c, cmd, rec);
	case AENC_IOC_PUT_FRAME:
		return aenc_put_frame(c, rec);
	default:
		break;
	}
	// The semaphore is not kept for the commands below. aenc_get_frame may sleep until a frame
	// arrives, and the put that delivers it needs this semaphore, so holding it here would block
	// both.
	ret = aenc_check_created(c);
	if (ret)
		return ret;
	switch (cmd) {
	case AENC_IOC_GET_FRAME:
		return aenc_get_frame(c, rec);
	case AENC_IOC_RELEASE_FRAME:
		return aenc_release_frame(c, rec);
	case AENC_IOC_GET_FREE_STREAM:
		return aenc_get_free_stream(c, rec);
	case AENC_IOC_PUT_STREAM:
		return aenc_put_stream(c, rec);
	case AENC_IOC_GET_STREAM:
		return aenc_get_stream(c, rec);
	// Only AENC_IOC_RELEASE_STREAM arrives here, because aenc_ioctl has already turned unknown
	// commands away. A new command needs a case in both functions.
	default:
		return aenc_release_stream(c, rec);
	}
}

// private_data points to the selected channel number, which SET_CHN stores and the other commands
// use.
static long aenc_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;

	switch (cmd) {
	case AENC_IOC_SET_CHN:
	case AENC_IOC_CREATE_CHN:
	case AENC_IOC_DESTROY_CHN:
	case AENC_IOC_WAKE:
	case AENC_IOC_GET_BUF_INFO:
	case AENC_IOC_SET_BUF_INFO:
	case AENC_IOC_PUT_FRAME:
	case AENC_IOC_GET_FRAME:
	case AENC_IOC_RELEASE_FRAME:
	case AENC_IOC_GET_FREE_STREAM:
	case AENC_IOC_PUT_STREAM:
	case AENC_IOC_GET_STREAM:
	case AENC_IOC_RELEASE_STREAM:
		break;
	default:
		return -1;
	}
	// A command whose encoded size is 0 carries no record, so a NULL argument is accepted for it.
	if (!index || (KMX_IOC_SIZE(cmd) && !rec)) {
		aenc_err("Null Pointer!\n");
		return AENC_ERR(ACODEC_EN_NULL_PTR);
	}
	if (cmd == AENC_IOC_SET_CHN) {
		// Checked before the store, so a bad number leaves the earlier selection in place.
		if (*(u32 *)rec >= AENC_MAX_CHN)
			return AENC_ERR(ACODEC_EN_INVALID);
		*index = *(u32 *)rec;
		return 0;
	}
	// SET_CHN stores only valid numbers, but aenc_open sets none, so the value is checked again
	// before it indexes the array.
	if (*index >= AENC_MAX_CHN)
		return AENC_ERR(ACODEC_EN_INVALID);
	return aenc_chn_ioctl(&aenc_drv_ctx[*index], cmd, rec);
}

static struct zubi_fops aenc_fops = {
	.open = aenc_open,
	.release = aenc_close,
	.unlocked_ioctl = aenc_ioctl,
};

static int aenc_proc_show(void *s)
{
	u32 i;

	zubi_module_show_kmp_version(s, "[AENC]");
	osal_seq_printf(
		s,
		"-----AENC CHN ATTR-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s\n", "ChnId", "PlType", "PoiNum",
			"BufSize");
	for (i = 0; i < AENC_MAX_CHN; i++) {
		struct aenc_chn *c = &aenc_drv_ctx[i];

		// Read without the semaphore, so printing does not wait for a create or destroy. Values in
		// one row may therefore come from different moments.
		if (READ_ONCE(c->created))
			osal_seq_printf(s, "%11d%11d%11d%11d\n", i,
					c->attr.pl_type, c->attr.point_num,
					c->attr.BufSize);
	}
	osal_seq_printf(
		s,
		"-----AENC CHN STATUS-----------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s%11s\n", "ChnId", "RcvFrm",
			"AiQueLost", "EncOk", "GetStrm", "RlsStrm");
	for (i = 0; i < AENC_MAX_CHN; i++) {
		struct aenc_chn *c = &aenc_drv_ctx[i];

		if (READ_ONCE(c->created))
			osal_seq_printf(s, "%11d%11d%11d%11d%11d%11d\n", i,
					c->rcv, c->lost, c->enc_ok, c->get_strm,
					c->rls_strm);
	}
	return 0;
}

/* ---------------- bind and framework records ---------------- */

static int aenc_receive_frame(int dev, int chn, u32 rsv0, u32 rsv1, void *data)
{
	struct aenc_chn *c;
	int ret;

	(void)dev;
	(void)rsv0;
	(void)rsv1;
	// The channel number is signed here, so negative values are ruled out before it is used as an
	// index.
	if (chn < 0 || chn >= AENC_MAX_CHN) {
		aenc_err("invalid aenc channel id:%d!\n", chn);
		return AENC_ERR(ACODEC_EN_INVALID);
	}
	if (!data) {
		aenc_err("Null Pointer!\n");
		return AENC_ERR(ACODEC_EN_NULL_PTR);
	}
	c = &aenc_drv_ctx[chn];
	// Lets a missing channel be logged apart from a failed put; aenc_put_frame repeats the test
	// under the hold that counts.
	ret = aenc_check_created(c);
	if (ret) {
		aenc_err("check aenc chn:%d not create!\n", chn);
		return ret;
	}
	ret = aenc_put_frame(c, data);
	if (ret)
		aenc_err("aenc chn:%d put frame failed!\n", chn);
	return ret;
}

static struct kmx_bind_receiver aenc_receiver = {
	.mod_id = KMX_ID_AENC,
	.dev_num = 1,
	.chn_num = AENC_MAX_CHN,
	.receive = aenc_receive_frame,
	.reserved = NULL,
};

static int aenc_mod_init(void *arg)
{
	(void)arg;
	return 0;
}

static void aenc_mod_exit(void)
{
	u32 i;

	for (i = 0; i < AENC_MAX_CHN; i++) {
		// Channels that were never created answer both calls with an error that is ignored. The
		// semaphores and queues stay initialised, since aenc_chn_fini runs from aenc_module_exit.
		if (!aenc_drv_ctx[i].ready)
			continue;
		aenc_wake_chn(&aenc_drv_ctx[i]);
		aenc_destroy_chn(&aenc_drv_ctx[i]);
	}
}

static int aenc_mod_get_ver(void)
{
	return ACODEC_MOD_VERSION;
}

static struct zubi_module g_stAencModule = {
	.name = "aenc",
	.mod_id = KMX_ID_AENC,
	.init = aenc_mod_init,
	.exit = aenc_mod_exit,
	.get_ver = aenc_mod_get_ver,
};

static void aenc_node_remove(void)
{
	zubi_device_unregister(aenc_dev);
	zubi_device_destroy(aenc_dev);
	// The NULL pointer tells aenc_module_exit that there is nothing left to unregister.
	aenc_dev = NULL;
}

static void aenc_chn_fini(struct aenc_chn *c)
{
	// Makes a second call, or one on a channel whose init failed, do nothing.
	if (!c->ready)
		return;
	acodec_queue_destroy(&c->fq);
	acodec_queue_destroy(&c->sq);
	osal_sema_destroy(&c->sem);
	c->ready = 0;
}

/* Channels come first: an ioctl may arrive as soon as the device exists. */
static int aenc_chn_init(struct aenc_chn *c, u32 id)
{
	c->id = id;
	if (osal_sema_init(&c->sem, 1))
		return -1;
	// Each failure undoes the earlier steps itself, and ready stays 0, so the caller needs no
	// cleanup for this channel.
	if (acodec_queue_init(&c->fq, KMX_ID_AENC)) {
		osal_sema_destroy(&c->sem);
		return -1;
	}
	if (acodec_queue_init(&c->sq, KMX_ID_AENC)) {
		acodec_queue_destroy(&c->fq);
		osal_sema_destroy(&c->sem);
		return -1;
	}
	c->ready = 1;
	return 0;
}

int aenc_module_init(void)
{
	struct kmx_sys_export_funcs *sys;
	struct zubi_proc_entry *proc;
	u32 i;

	osal_memset(aenc_drv_ctx, 0, sizeof(aenc_drv_ctx));
	for (i = 0; i < AENC_MAX_CHN; i++) {
		if (aenc_chn_init(&aenc_drv_ctx[i], i)) {
			// Tears down the channels before the failed one: a failure at 3 finishes 2, 1 and 0.
			while (i-- > 0)
				aenc_chn_fini(&aenc_drv_ctx[i]);
			aenc_err("aenc lock init failed!\n");
			return AENC_ERR(ACODEC_EN_NOMEM);
		}
	}
	aenc_dev = zubi_device_create("aenc");
	if (!aenc_dev) {
		aenc_err("dev creat failed!\n");
		return AENC_ERR(ACODEC_EN_NOMEM);
	}
	aenc_dbg("kmp aenc register device\n");
	aenc_dev->minor = 255;
	aenc_dev->fops = &aenc_fops;
	// From here on a failed registration takes back the steps before it, leaves aenc_dev NULL and
	// still returns 0.
	if (zubi_device_register(aenc_dev) < 0) {
		aenc_err("aenc could not register devices!\n");
		zubi_device_destroy(aenc_dev);
		aenc_dev = NULL;
		return 0;
	}
	aenc_dbg("kmp aenc register zubi module\n");
	if (zubi_module_register(&g_stAencModule) < 0) {
		aenc_err("aenc could not register module!\n");
		aenc_node_remove();
		return 0;
	}
	proc = zubi_create_proc_entry("aenc");
	if (!proc) {
		aenc_err("aenc register proc failed!\n");
		zubi_module_unregister(KMX_ID_AENC);
		aenc_node_remove();
		return 0;
	}
	proc->read = aenc_proc_show;
	// The receiver is registered after the other steps, when the channels can already take frames.
	// Without the system module this is skipped, and frames can still come in through
	// AENC_IOC_PUT_FRAME.
	sys = acodec_sys();
	if (sys && sys->register_receiver)
		sys->register_receiver(&aenc_receiver);
	aenc_dbg("aenc register sender ok!\n");
	return 0;
}

void aenc_module_exit(void)
{
	struct kmx_sys_export_funcs *sys;
	u32 i;

	// aenc_dev is set only if every registration in aenc_module_init went through, so this one
	// test covers them all. The receiver goes first, so that bound senders are detached before the
	// channels are torn down.
	if (aenc_dev) {
		sys = acodec_sys();
		if (sys && sys->unregister_receiver)
			sys->unregister_receiver(KMX_ID_AENC);
		zubi_remove_proc_entry("aenc");
		zubi_module_unregister(KMX_ID_AENC);
	}
	for (i = 0; i < AENC_MAX_CHN; i++) {
		struct aenc_chn *c = &aenc_drv_ctx[i];

		// Destroy uses the semaphore and the queue locks, so it has to come before aenc_chn_fini
		// removes them.
		if (c->ready && c->created)
			aenc_destroy_chn(c);
		aenc_chn_fini(c);
	}
	if (aenc_dev)
		aenc_node_remove();
	aenc_dbg("aenc module exit successfully!\n");
}
