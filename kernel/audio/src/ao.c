// SPDX-License-Identifier: GPL-2.0
/*
 * Audio output manager "ao" (module 20): the play-out queue of the one
 * output device. Frames come from the user's put and from bound senders
 * (ao_receive_frame, in the sender's context); a full queue blocks the
 * producer instead of dropping. The play-out thread gets the head, plays it
 * and releases it; the head stays queued until then.
 */
#include "acodec_ioctl.h"

// Keeps one queue of frames in the global ao_drv_ctx, shared by the ioctl path and the bind
// callback, with its lists and counts guarded by the queue's lock. A frame passes from
// ao_put_frame through ao_get_frame to ao_release_frame, and the reference on its memory block
// moves with it from the queue to the user. Two separate flags gate this path: the channel must be
// created and the device enabled before frame calls are let through. Attributes are set before the
// enable, which builds the node lists from them.
#define ao_err(fmt, ...) acodec_err(KMX_ID_AO, fmt, ##__VA_ARGS__)
#define ao_warn(fmt, ...) acodec_warn(KMX_ID_AO, fmt, ##__VA_ARGS__)
#define ao_info(fmt, ...) acodec_info(KMX_ID_AO, fmt, ##__VA_ARGS__)
#define ao_dbg(fmt, ...) acodec_dbg(KMX_ID_AO, fmt, ##__VA_ARGS__)

/*
 * A queued node is CACHED (holder 11) until a get hands it to the user
 * (ACQUIRED, holder 9): a repeated get and the release then know whose
 * reference the block carries.
 */
struct ao_node {
	struct ao_frame_node rec;
	// Links the node into the queue's lists and carries its status; ao_node_of gets from it back
	// to the enclosing ao_node.
	struct acodec_node n;
};

struct ao_ctx {
	struct ao_dev_attr attr;
	u32 chn_setting;
	u32 pool; /* no operation sets it: blocks come from pool 0 */
	// Both flags are tested without the queue lock, so they are accessed with READ_ONCE and
	// WRITE_ONCE.
	int enabled;
	int created;
	// Counts frames queued. ao_enable, ao_disable, ao_create_chn and ao_destroy_chn all reset it,
	// so it is no lifetime total.
	u32 puts; /* "Read" */
	// Counts only nodes retired by ao_release_frame; frames dropped in bulk by ao_drop_all_locked
	// are not included.
	u32 releases; /* "Write" */
	struct acodec_queue q; /* lists, frm_cnt, wake mark, depth */
	struct ao_node nodes[ACODEC_MAX_NODES];
};

static struct ao_ctx ao_drv_ctx;
static struct zubi_device *ao_dev;
// Kept apart from ao_dev because an init that fails after the queue set-up leaves ao_dev NULL
// while the queue still has to be destroyed in ao_module_exit.
static int ao_queue_ready;

static struct ao_node *ao_node_of(struct acodec_node *n)
{
	return list_entry(n, struct ao_node, n);
}

// Drops the one reference a queued node stands for, choosing the holder from the node's status. It
// must run under the queue lock and before acodec_retire gives the node up. A failed drop is only
// logged, so the caller still retires the node.
static void ao_drop_node_ref(struct ao_node *an)
{
	const struct acodec_frame *f = &an->rec.frame;

	if (an->n.status == ACODEC_NODE_ACQUIRED) {
		if (acodec_vb_drop(an->rec.pool_id, f->u64PhyAddr,
				   KMX_VB_HOLDER_USER))
			ao_warn("%s failed\n", "user_sub_vb");
	} else if (acodec_vb_drop(an->rec.pool_id, f->u64PhyAddr,
				  KMX_VB_HOLDER_AO)) {
		ao_warn("ao sub vb failed\n");
	}
}

/* ---------------- frames ---------------- */

static int ao_require(struct ao_frame_node *rec)
{
	struct kmx_vb_export_funcs *vb = acodec_vb();
	// Stays invalid if the service or either of its two functions is absent, so that case and an
	// empty pool share the error path below, and block_to_phys is reached only with both pointers
	// checked.
	int blk = KMX_VB_INVALID;

	if (vb && vb->get_block_from_pool && vb->block_to_phys)
		blk = vb->get_block_from_pool((int)ao_drv_ctx.pool,
					      KMX_VB_HOLDER_USER);
	if (blk == KMX_VB_INVALID) {
		ao_err("Get ao frame vb failed\n");
		return -1;
	}
	rec->frame.u64PhyAddr = vb->block_to_phys(blk);
	rec->pool_id = ao_drv_ctx.pool;
	// The pool is stored twice because ao_put_frame takes a bare frame and reads the pool from
	// u32PoolId, while the node record has its own pool_id.
	rec->frame.u32PoolId = ao_drv_ctx.pool;
	return 0;
}

// Copies the frame descriptor into a free node and takes a reference for the queue; the sample
// data itself is not copied. It may sleep, so the caller must not hold a spinlock.
static int ao_put_frame(const struct acodec_frame *f)
{
	struct ao_ctx *c = &ao_drv_ctx;
	struct acodec_queue *q = &c->q;
	struct acodec_node *n;
	struct ao_node *an;
	unsigned long flags;
	int ret;

	if (!f)
		return AO_ERR(ACODEC_EN_INVALID);
	acodec_lock(q, &flags);
	/* Depth 0 or 1 leaves no room ever: a wait would never end. */
	if (q->depth < 2 || q->nodes == 0) {
		acodec_unlock(q, &flags);
		return AO_ERR(ACODEC_EN_NOMEM);
	}
	// The lock is dropped for the wait, so the room must be tested again afterwards: if two
	// producers are blocked and one slot opens, the first to get the lock takes it and the other
	// waits again.
	while (!acodec_has_room(q)) {
		acodec_unlock(q, &flags);
		ret = acodec_wait_room(q);
		if (ret == KMX_ERESTARTSYS)
			return ret;
		acodec_lock(q, &flags);
		// ao_disable clears the queue and then wakes the producers; without this test a woken one
		// would go on to use a queue that has no nodes.
		if (q->nodes == 0) { /* disabled meanwhile */
			acodec_unlock(q, &flags);
			return AO_ERR(ACODEC_EN_NOMEM);
		}
	}
	n = acodec_take_free(q);
	an = ao_node_of(n);
	// This reference belongs to the queue. Whatever reference the producer holds is not touched
	// here and remains the producer's to drop.
	if (acodec_vb_add(f->u32PoolId, f->u64PhyAddr, KMX_VB_HOLDER_AO))
		ao_warn("%s failed\n", "ao_add_vb");
	an->rec.pool_id = f->u32PoolId;
	an->rec.frame = *f;
	acodec_push_full(q, n, ACODEC_NODE_CACHED);
	c->puts++;
	ao_dbg("FrmDepth:%d frm_cnt:%d\n", q->depth, q->frm_cnt);
	acodec_unlock(q, &flags);
	// Called after the unlock, since a woken getter or producer needs the same lock to look at the
	// queue.
	acodec_wake(q);
	return 0;
}

// Copies the head frame to the caller and leaves the node on the full list, marked ACQUIRED. Until
// ao_release_frame removes it, further gets return this same frame and those behind it are not
// reached.
static int ao_get_frame(struct ao_frame_node *rec)
{
	struct acodec_queue *q = &ao_drv_ctx.q;
	struct acodec_node *n;
	struct ao_node *an;
	unsigned long flags;
	int empty;
	int ret;

	acodec_lock(q, &flags);
	ao_dbg("FrmDepth:%d frm_cnt:%d\n", q->depth, q->frm_cnt);
	empty = list_empty(&q->full);
	acodec_unlock(q, &flags);
	if (empty) {
		// Results other than 1 and KMX_ERESTARTSYS fall through to the locked look-up, which
		// decides by what the list holds then, as a release may have emptied it since the wake.
		ret = acodec_wait_frame(q, rec->timeout);
		if (ret == 1)
			return AO_ERR(ACODEC_EN_INVALID);
		if (ret == KMX_ERESTARTSYS) {
			ao_dbg("ao get frm intterupt %d\n", ret);
			return ret;
		}
	}
	acodec_lock(q, &flags);
	n = acodec_full_head(q);
	// A set destroy flag wins over queued frames: with three frames waiting the caller still gets
	// ACODEC_EN_EMPTY, and the frames stay queued.
	if (!n || q->destroy) {
		ao_dbg("[ao] frm num [%d]; if destroy [%s]\n", q->frm_cnt,
		       q->destroy ? "true" : "false");
		acodec_unlock(q, &flags);
		return AO_ERR(ACODEC_EN_EMPTY);
	}
	an = ao_node_of(n);
	rec->pool_id = an->rec.pool_id;
	rec->frame = an->rec.frame;
	/* A repeated get hands out the same frame: the user holds it once. */
	if (n->status != ACODEC_NODE_ACQUIRED) {
		// The user's reference is added before the queue's is dropped, so the block is not left
		// without a holder during the hand-over, when it could go back to its pool.
		if (acodec_vb_add(an->rec.pool_id, an->rec.frame.u64PhyAddr,
				  KMX_VB_HOLDER_USER))
			ao_warn("user add vb failed\n");
		if (acodec_vb_drop(an->rec.pool_id, an->rec.frame.u64PhyAddr,
				   KMX_VB_HOLDER_AO))
			ao_warn("ao sub vb failed\n");
		n->status = ACODEC_NODE_ACQUIRED;
	}
	acodec_unlock(q, &flags);
	return 0;
}

// Finds the node by physical address rather than by position, so the frame need not be the head.
// The walk does not stop at the first match: if one block was queued twice, a single call retires
// both nodes and drops one reference for each.
static int ao_release_frame(const struct ao_frame_node *rec)
{
	struct ao_ctx *c = &ao_drv_ctx;
	struct acodec_queue *q = &c->q;
	u32 addr = (u32)rec->frame.u64PhyAddr;
	struct list_head *pos, *next;
	unsigned long flags;
	int found = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full))
		ao_err("frm_list is empty\n");
	for (pos = q->full.next; pos != &q->full; pos = next) {
		struct ao_node *an =
			ao_node_of(list_entry(pos, struct acodec_node, list));

		// Saved first because acodec_retire takes the node off this list, after which its links no
		// longer lead along it.
		next = pos->next;
		if ((u32)an->rec.frame.u64PhyAddr != addr)
			continue;
		found = 1;
		/* Whoever holds it: a frame released unseen is still ours. */
		ao_drop_node_ref(an);
		acodec_retire(q, &an->n);
		c->releases++;
	}
	if (!found) {
		ao_err("Cannot find ao frame from list\n");
		acodec_unlock(q, &flags);
		return ACODEC_ERR_NOT_FOUND;
	}
	acodec_unlock(q, &flags);
	acodec_wake(q);
	return 0;
}

// The caller must hold the queue lock. The loop ends because each pass retires the head it has
// just looked at.
static void ao_drop_all_locked(struct acodec_queue *q)
{
	struct acodec_node *n;

	while ((n = acodec_full_head(q)) != NULL) {
		ao_dbg("FRAME CNT [%d]\n", q->frm_cnt);
		ao_drop_node_ref(ao_node_of(n));
		acodec_retire(q, n);
	}
}

// Empties the queue for ao_destroy_chn. An empty list with a non-zero count means the two have
// diverged, and this is reported as an error instead of being reset silently.
static int ao_release_all(void)
{
	struct acodec_queue *q = &ao_drv_ctx.q;
	unsigned long flags;
	int ret = 0;

	acodec_lock(q, &flags);
	if (list_empty(&q->full)) {
		ao_info("ao frm list is empty\n");
		if (q->frm_cnt != 0) {
			ao_err("list empty but frm cnt is [%d]\n", q->frm_cnt);
			ret = AO_ERR(ACODEC_EN_INVALID);
		} else {
			ao_info("ao frm list has no any unreleased node\n");
		}
	} else {
		ao_drop_all_locked(q);
	}
	acodec_unlock(q, &flags);
	acodec_wake(q);
	return ret;
}

static int ao_status(struct ao_status *st)
{
	struct acodec_queue *q = &ao_drv_ctx.q;
	unsigned long flags;

	acodec_lock(q, &flags);
	st->depth = q->depth;
	// The depth can be lowered below the number of queued frames by ao_set_attr, so the
	// subtraction is guarded: depth 6 with 2 queued gives 4, depth 2 with 3 queued gives 0.
	st->room = q->depth > q->frm_cnt ? q->depth - q->frm_cnt : 0;
	st->frm_cnt = q->frm_cnt;
	acodec_unlock(q, &flags);
	return 0;
}

/*
 * The bind service's delivery from a bound sender, in the sender's context;
 * it may block there while the queue is full.
 */
static int ao_receive_frame(int dev, int chn, u32 rsv0, u32 rsv1, void *data)
{
	int ret;

	(void)rsv0;
	(void)rsv1;
	if (!data) {
		ao_err("Null Pointer!\n");
		return AO_ERR(ACODEC_EN_NULL_PTR);
	}
	// Only device 0, channel 0 has a queue, although ao_receiver is registered with a dev_num of
	// 5.
	if (dev != 0 || chn != 0)
		return AO_ERR(ACODEC_EN_INVALID);
	if (!READ_ONCE(ao_drv_ctx.created)) {
		ao_err("check ao chn:%d not create!\n", chn);
		return AO_ERR(ACODEC_EN_UNEXIST);
	}
	if (!READ_ONCE(ao_drv_ctx.enabled))
		return AO_ERR(ACODEC_EN_INVALID);
	ret = ao_put_frame(data);
	if (ret)
		ao_err("ao chn:%d put frame failed!\n", chn);
	return ret;
}

/* ---------------- device and channel ---------------- */

static int ao_set_attr(const struct ao_dev_attr *attr)
{
	unsigned long flags;

	// FrmNum later becomes the node count that ao_enable passes for the nodes array, which has
	// ACODEC_MAX_NODES entries.
	if (attr->FrmNum > ACODEC_MAX_NODES) {
		ao_err("ao buffer size exceeds limitation of %d\n",
		       ACODEC_MAX_NODES);
		return AO_ERR(ACODEC_EN_INVALID);
	}
	ao_drv_ctx.attr = *attr;
	acodec_lock(&ao_drv_ctx.q, &flags);
	ao_drv_ctx.q.depth = attr->FrmNum;
	acodec_unlock(&ao_drv_ctx.q, &flags);
	return 0;
}

// Builds the queue afresh from the stored attributes. A second enable is refused, since clearing
// the nodes would lose frames still queued together with their block references.
static int ao_enable(void)
{
	struct ao_ctx *c = &ao_drv_ctx;
	unsigned long flags;

	if (READ_ONCE(c->enabled)) {
		ao_err("Ao Dev[%d] had been enabled!\n", 0);
		return AO_ERR(ACODEC_EN_EXIST);
	}
	acodec_lock(&c->q, &flags);
	osal_memset(c->nodes, 0, sizeof(c->nodes));
	// The queue code knows only struct acodec_node, so it is given the size of an ao_node as
	// stride and the offset of n inside it.
	acodec_queue_build(&c->q, c->nodes, sizeof(c->nodes[0]),
			   offsetof(struct ao_node, n), c->attr.FrmNum);
	c->puts = 0;
	c->releases = 0;
	c->q.destroy = 0;
	acodec_unlock(&c->q, &flags);
	ao_dbg("kmp ao init start!\n");
	// Set last, so that a caller who sees the flag finds the lists already built.
	WRITE_ONCE(c->enabled, 1);
	return 0;
}

/*
 * Also drops the references of nodes still queued (the lists are emptied
 * here) and wakes blocked producers, whose wait could not end otherwise.
 */
static int ao_disable(void)
{
	struct ao_ctx *c = &ao_drv_ctx;
	unsigned long flags;

	if (!READ_ONCE(c->enabled)) {
		ao_info("AO Dev[%d] haven't been enabled!\n", 0);
		return 0;
	}
	acodec_lock(&c->q, &flags);
	// Must come before acodec_queue_clear: once the lists are emptied the nodes can no longer be
	// found and their block references would never be dropped.
	ao_drop_all_locked(&c->q);
	acodec_queue_clear(&c->q);
	c->puts = 0;
	c->releases = 0;
	acodec_unlock(&c->q, &flags);
	WRITE_ONCE(c->enabled, 0);
	acodec_wake(&c->q);
	ao_info("ao dev [%d] disabled!\n", 0);
	return 0;
}

static int ao_wake_chn(void)
{
	if (!READ_ONCE(ao_drv_ctx.created)) {
		ao_info("ao chn not created\n");
		return 0;
	}
	acodec_mark_destroy(&ao_drv_ctx.q);
	return 0;
}

static int ao_create_chn(u32 setting)
{
	struct ao_ctx *c = &ao_drv_ctx;
	unsigned long flags;

	if (READ_ONCE(c->created)) {
		ao_err("ao chn (%d) already created\n", 0);
		return AO_ERR(ACODEC_EN_EXIST);
	}
	c->chn_setting = setting;
	acodec_lock(&c->q, &flags);
	// Makes gets work again after a wake marked the queue; while the flag is set, ao_get_frame
	// returns no frame.
	c->q.destroy = 0;
	// The count is reset only if it has nothing to count, since zeroing it with frames queued
	// would break its match with the list.
	if (list_empty(&c->q.full))
		c->q.frm_cnt = 0;
	c->puts = 0;
	c->releases = 0;
	acodec_unlock(&c->q, &flags);
	WRITE_ONCE(c->created, 1);
	return 0;
}

// Destroying a channel that does not exist succeeds, so repeated calls are harmless. If
// ao_release_all fails, the channel stays created and the error is returned.
static int ao_destroy_chn(void)
{
	struct ao_ctx *c = &ao_drv_ctx;
	unsigned long flags;
	int ret;

	if (!READ_ONCE(c->created)) {
		ao_info("ao chn not created\n");
		return 0;
	}
	ret = ao_release_all();
	if (ret) {
		ao_err("release all nodes failed with [%x]\n", ret);
		return ret;
	}
	acodec_lock(&c->q, &flags);
	c->q.frm_cnt = 0;
	c->puts = 0;
	c->releases = 0;
	acodec_unlock(&c->q, &flags);
	c->chn_setting = 0;
	WRITE_ONCE(c->created, 0);
	ao_info("ao channel [%d] disabled!\n", 0);
	return 0;
}

/* ---------------- device node ---------------- */

static int ao_open(void *private_data)
{
	(void)private_data;
	return 0;
}

static int ao_close(void *private_data)
{
	(void)private_data;
	return 0;
}

static long ao_frame_ioctl(unsigned int cmd, void *rec)
{
	if (!READ_ONCE(ao_drv_ctx.created))
		return AO_ERR(ACODEC_EN_UNEXIST);
	/* The lists exist only while the device is enabled. */
	if (!READ_ONCE(ao_drv_ctx.enabled))
		return AO_ERR(ACODEC_EN_INVALID);
	switch (cmd) {
	case AO_IOC_REQUIRE:
		return ao_require(rec);
	case AO_IOC_PUT_FRAME:
		// This record is a bare acodec_frame, whereas require, get and release take an
		// ao_frame_node.
		return ao_put_frame(rec);
	case AO_IOC_GET_FRAME:
		return ao_get_frame(rec);
	case AO_IOC_RELEASE:
		return ao_release_frame(rec);
	// Reached for AO_IOC_STATUS only, as ao_ioctl forwards just five commands. A sixth one
	// forwarded without its own case here would have its record filled as a status.
	default:
		return ao_status(rec);
	}
}

static long ao_ioctl(unsigned int cmd, unsigned long arg, void *private_data)
{
	u32 *index = private_data;
	void *rec = (void *)arg;
	int ret;

	// A command whose encoded size is non-zero carries a record, so the cases below can
	// dereference rec without testing it; commands of size zero may pass a null argument.
	if (!index || (KMX_IOC_SIZE(cmd) && !rec)) {
		ao_err("Null Pointer!\n");
		return AO_ERR(ACODEC_EN_NULL_PTR);
	}
	switch (cmd) {
	case AO_IOC_SET_DEV:
		if (*(u32 *)rec != 0)
			return AO_ERR(ACODEC_EN_INVALID);
		*index = *(u32 *)rec;
		return 0;
	case AO_IOC_SET_ATTR:
		return ao_set_attr(rec);
	case AO_IOC_GET_ATTR:
		*(struct ao_dev_attr *)rec = ao_drv_ctx.attr;
		return 0;
	case AO_IOC_WAKE:
		return ao_wake_chn();
	case AO_IOC_ENABLE:
		return ao_enable();
	case AO_IOC_DISABLE:
		return ao_disable();
	case AO_IOC_CREATE_CHN:
		return ao_create_chn(*(u32 *)rec);
	case AO_IOC_DESTROY_CHN:
		ret = ao_destroy_chn();
		ao_dbg("DESTROY CHANNEL SUCCESSFULLY\n");
		return ret;
	case AO_IOC_REQUIRE:
	case AO_IOC_PUT_FRAME:
	case AO_IOC_GET_FRAME:
	case AO_IOC_RELEASE:
	case AO_IOC_STATUS:
		return ao_frame_ioctl(cmd, rec);
	default:
		return -1;
	}
}

static struct zubi_fops ao_fops = {
	.open = ao_open,
	.release = ao_close,
	.unlocked_ioctl = ao_ioctl,
};

// The State column follows the created flag alone, so it can read "enable" while the device itself
// is disabled. The counters are read without the lock and are a snapshot.
static int ao_proc_show(void *s)
{
	struct ao_ctx *c = &ao_drv_ctx;

	zubi_module_show_kmp_version(s, "[AO]");
	osal_seq_printf(
		s,
		"-----AO DEV ATTR-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s%11s\n", "AoDev", "SampR",
			"ChnCnt", "SoundMod", "PoiNum", "FrmNum");
	osal_seq_printf(s, "%11d%11d%11d%11d%11d%11d\n", 0, c->attr.sample_rate,
			1, c->attr.sound_mode, c->attr.point_num,
			c->attr.FrmNum);
	osal_seq_printf(
		s,
		"-----AO CHN STATUS-------------------------------------------------------\n");
	osal_seq_printf(s, "%11s%11s%11s%11s%11s\n", "AoDev", "AoChn", "State",
			"Read", "Write");
	osal_seq_printf(s, "%11d%11d%11s%11d%11d\n", 0, 0,
			READ_ONCE(c->created) ? "enable" : "disable", c->puts,
			c->releases);
	return 0;
}

/* ---------------- framework records ---------------- */

static int ao_mod_init(void *arg)
{
	(void)arg;
	return 0;
}

// Ignores the result of ao_destroy_chn: if that fails, ao_disable still drops whatever is queued
// and clears the lists.
static void ao_module_register_exit(void)
{
	ao_destroy_chn();
	ao_disable();
}

static int ao_mod_get_ver(void)
{
	return ACODEC_MOD_VERSION;
}

static struct zubi_module g_stAoModule = {
	.name = "ao",
	.mod_id = KMX_ID_AO,
	.init = ao_mod_init,
	.exit = ao_module_register_exit,
	.get_ver = ao_mod_get_ver,
};

static struct kmx_bind_receiver ao_receiver = {
	.mod_id = KMX_ID_AO,
	.dev_num = 5,
	.chn_num = 1,
	.receive = ao_receive_frame,
};

static void ao_node_remove(void)
{
	zubi_device_unregister(ao_dev);
	zubi_device_destroy(ao_dev);
	ao_dev = NULL;
}

/* The lock and wait queue first: the device takes calls once registered. */
int ao_module_init(void)
{
	struct kmx_sys_export_funcs *sys;
	struct zubi_proc_entry *proc;

	osal_memset(&ao_drv_ctx, 0, sizeof(ao_drv_ctx));
	if (acodec_queue_init(&ao_drv_ctx.q, KMX_ID_AO)) {
		ao_err("ao lock init failed!\n");
		return -1;
	}
	ao_queue_ready = 1;
	ao_dev = zubi_device_create("ao");
	if (!ao_dev) {
		ao_err("dev create failed!\n");
		return -1;
	}
	ao_dev->minor = 255;
	// Must be in place before the registration, from which point calls can arrive.
	ao_dev->fops = &ao_fops;
	ao_dbg("kmp ao register device\n");
	if (zubi_device_register(ao_dev) < 0) {
		ao_err("ao could not register devices\n");
		zubi_device_destroy(ao_dev);
		// Tells ao_module_exit that there is no device, module or proc entry to take down; it then
		// destroys only the queue.
		ao_dev = NULL;
		return -1;
	}
	ao_dbg("kmp ao register zubi module\n");
	if (zubi_module_register(&g_stAoModule) < 0) {
		ao_err("ao could not register module\n");
		ao_node_remove();
		return -1;
	}
	proc = zubi_create_proc_entry("ao");
	if (!proc) {
		ao_err("ao register proc failed!\n");
		zubi_module_unregister(KMX_ID_AO);
		ao_node_remove();
		return -1;
	}
	proc->read = ao_proc_show;
	sys = acodec_sys();
	// Optional: without the service the init still succeeds, and frames can come only through the
	// ioctl.
	if (sys && sys->register_receiver)
		sys->register_receiver(&ao_receiver);
	ao_dbg("ao register sender okay!\n");
	return 0;
}

void ao_module_exit(void)
{
	struct kmx_sys_export_funcs *sys;

	if (ao_dev) {
		sys = acodec_sys();
		// The receiver goes first, so that no sender is offered this queue while the rest is taken
		// down; the queue with its lock goes last.
		if (sys && sys->unregister_receiver)
			sys->unregister_receiver(KMX_ID_AO);
		zubi_remove_proc_entry("ao");
		zubi_module_unregister(KMX_ID_AO);
		ao_node_remove();
	}
	if (ao_queue_ready) {
		acodec_queue_destroy(&ao_drv_ctx.q);
		ao_queue_ready = 0;
	}
	ao_dbg("ao module exit successfully!\n");
}
