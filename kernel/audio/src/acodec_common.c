// SPDX-License-Identifier: GPL-2.0
/*
 * Node lists, depth and count, the destroy mark, waits and the pool
 * reference hand-over shared by the audio channel managers.
 */
#include "acodec_common.h"

// The service table is looked up on each call and not kept, so callers test the result, and the
// entry they need, for NULL first.
struct kmx_sys_export_funcs *acodec_sys(void)
{
	return zubi_module_get_func_byid(KMX_ID_SYS);
}

struct kmx_vb_export_funcs *acodec_vb(void)
{
	return zubi_module_get_func_byid(KMX_ID_VB);
}

// After -1 nothing is left initialised, so the caller must not destroy the queue. With depth and
// nodes at 0 there is nothing to take before acodec_queue_build.
int acodec_queue_init(struct acodec_queue *q, int mod_id)
{
	INIT_LIST_HEAD(&q->free);
	INIT_LIST_HEAD(&q->full);
	q->depth = 0;
	q->nodes = 0;
	q->frm_cnt = 0;
	q->destroy = 0;
	q->mod_id = mod_id;
	q->has_frame = NULL;
	if (osal_spin_lock_init(&q->lock))
		return -1;
	if (osal_wait_init(&q->wait)) {
		osal_spin_lock_destroy(&q->lock);
		return -1;
	}
	return 0;
}

void acodec_queue_destroy(struct acodec_queue *q)
{
	osal_wait_destroy(&q->wait);
	osal_spin_lock_destroy(&q->lock);
}

// Resets the list heads without visiting the nodes, so pool references have to be dropped before
// this call. depth and destroy keep their values.
void acodec_queue_clear(struct acodec_queue *q)
{
	INIT_LIST_HEAD(&q->free);
	INIT_LIST_HEAD(&q->full);
	q->nodes = 0;
	q->frm_cnt = 0;
}

// The array must have room for the linked nodes: depth 20 links 20, while depth 60 links 50 and
// leaves depth at 60. Once the queue is shared, hold the lock, since both lists are rebuilt from
// nothing.
void acodec_queue_build(struct acodec_queue *q, void *base, size_t stride,
			size_t link_off, u32 depth)
{
	u32 i;

	acodec_queue_clear(q);
	q->depth = depth;
	q->nodes = depth < ACODEC_MAX_NODES ? depth : ACODEC_MAX_NODES;
	for (i = 0; i < q->nodes; i++) {
		struct acodec_node *n =
			(struct acodec_node *)((char *)base + i * stride +
					       link_off);

		n->status = ACODEC_NODE_FREE;
		list_add_tail(&n->list, &q->free);
	}
}

struct acodec_node *acodec_take_free(struct acodec_queue *q)
{
	struct acodec_node *n;

	if (list_empty(&q->free))
		return NULL;
	n = list_first_entry(&q->free, struct acodec_node, list);
	list_del_init(&n->list);
	return n;
}

// n has to be unlinked already, as acodec_take_free leaves it; adding a linked node would corrupt
// both lists.
void acodec_push_full(struct acodec_queue *q, struct acodec_node *n, u32 st)
{
	n->status = st;
	list_add_tail(&n->list, &q->full);
	q->frm_cnt++;
}

struct acodec_node *acodec_full_head(struct acodec_queue *q)
{
	if (list_empty(&q->full))
		return NULL;
	return list_first_entry(&q->full, struct acodec_node, list);
}

void acodec_retire(struct acodec_queue *q, struct acodec_node *n)
{
	list_del_init(&n->list);
	n->status = ACODEC_NODE_FREE;
	list_add_tail(&n->list, &q->free);
	// The count is unsigned, so going below 0 would wrap to the largest value.
	if (q->frm_cnt > 0)
		q->frm_cnt--;
}

void acodec_lock(struct acodec_queue *q, unsigned long *flags)
{
	osal_spin_lock_irqsave(&q->lock, flags);
}

void acodec_unlock(struct acodec_queue *q, unsigned long *flags)
{
	osal_spin_unlock_irqrestore(&q->lock, flags);
}

void acodec_wake(struct acodec_queue *q)
{
	osal_wakeup(&q->wait);
}

void acodec_mark_destroy(struct acodec_queue *q)
{
	unsigned long flags;

	acodec_lock(q, &flags);
	q->destroy = 1;
	acodec_unlock(q, &flags);
	// Woken after the unlock, since a waiter's condition takes the same lock.
	acodec_wake(q);
}

// Takes the lock itself, so the waiting caller must not hold it.
static int acodec_frame_ready(const void *param)
{
	struct acodec_queue *q = (struct acodec_queue *)param;
	unsigned long flags;
	int ready;

	acodec_lock(q, &flags);
	ready = q->destroy ||
		(q->has_frame ? q->has_frame(q) : !list_empty(&q->full));
	acodec_unlock(q, &flags);
	return ready;
}

int acodec_wait_frame(struct acodec_queue *q, int timeout)
{
	int ret;

	if (timeout == -1)
		ret = osal_wait_event_interruptible(&q->wait,
						    acodec_frame_ready, q);
	else if (timeout > 0)
		ret = osal_wait_event_timeout_interruptible(
			&q->wait, acodec_frame_ready, q,
			(unsigned long)timeout);
	else
		return 1;
	// An expired time-out also ends as 0; the caller finds out by looking at the list again.
	return ret == KMX_ERESTARTSYS ? KMX_ERESTARTSYS : 0;
}

// A wait condition gets a single pointer, so this bundles its inputs. It lives on the stack of
// acodec_wait_until for as long as the wait lasts.
struct acodec_until {
	struct acodec_queue *q;
	int (*ready)(struct acodec_queue *q);
	int with_mark;
};

static int acodec_until_ready(const void *param)
{
	const struct acodec_until *u = param;
	unsigned long flags;
	int ready;

	acodec_lock(u->q, &flags);
	ready = (u->with_mark && u->q->destroy) || u->ready(u->q);
	acodec_unlock(u->q, &flags);
	return ready;
}

int acodec_wait_until(struct acodec_queue *q, osal_wait_t *w,
		      int (*ready)(struct acodec_queue *q), int with_mark)
{
	struct acodec_until u = { q, ready, with_mark };
	int ret = osal_wait_event_interruptible(w, acodec_until_ready, &u);

	return ret == KMX_ERESTARTSYS ? KMX_ERESTARTSYS : 0;
}

int acodec_has_room(struct acodec_queue *q)
{
	// Written as a sum because depth - 1 would wrap at depth 0. Depth 5 has room up to frm_cnt 3;
	// depth 0 or 1 has none.
	return q->frm_cnt + 1 < q->depth && !list_empty(&q->free);
}

static int acodec_room_ready(const void *param)
{
	struct acodec_queue *q = (struct acodec_queue *)param;
	unsigned long flags;
	int ready;

	acodec_lock(q, &flags);
	// nodes at 0 ends the wait too, so a 0 result does not prove that there is room.
	ready = acodec_has_room(q) || q->nodes == 0;
	acodec_unlock(q, &flags);
	return ready;
}

int acodec_wait_room(struct acodec_queue *q)
{
	int ret = osal_wait_event_interruptible(&q->wait, acodec_room_ready, q);

	return ret == KMX_ERESTARTSYS ? KMX_ERESTARTSYS : 0;
}

int acodec_vb_add(u32 pool, u64 phys, u32 holder)
{
	struct kmx_vb_export_funcs *vb = acodec_vb();

	if (!vb || !vb->add_ref)
		return -1;
	// The service is given a 32-bit address: the upper half of phys is cut off.
	return vb->add_ref((int)pool, (u32)phys, holder);
}

int acodec_vb_drop(u32 pool, u64 phys, u32 holder)
{
	struct kmx_vb_export_funcs *vb = acodec_vb();

	if (!vb || !vb->drop_ref)
		return -1;
	return vb->drop_ref((int)pool, (u32)phys, holder);
}
