/*
 * kmx_acodec: what the four audio channel managers share. Each manager keeps
 * a fixed array of nodes in two lists (free and full) behind one spin lock
 * and one wait queue, and hands pool blocks from holder to holder by
 * reference; the list and reference rules live here, once.
 */
#ifndef ACODEC_COMMON_H
#define ACODEC_COMMON_H

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_media.h"
#include "kmx_zubi.h"
#include "linux_osal.h"

#define ACODEC_MOD_VERSION 20210827
#define ACODEC_MAX_NODES 50

/* Error numbers of the 0xA0MM80EE codes. */
#define ACODEC_EN_INVALID 0x03
#define ACODEC_EN_UNEXIST 0x05
#define ACODEC_EN_NULL_PTR 0x06
#define ACODEC_EN_BUSY 0x08
#define ACODEC_EN_EXIST 0x09
#define ACODEC_EN_NOMEM 0x0C
#define ACODEC_EN_EMPTY 0x0E

/* Release of an address found in no list answers with kmx_audio's id. */
#define ACODEC_ERR_NOT_FOUND KMX_DEF_ERR(KMX_ID_AUDIO, ACODEC_EN_INVALID)

#define acodec_log(lvl, tag, mod, fmt, ...)                                 \
	log_trace(lvl, mod, "[Func]:%s [Line]:%d [" tag "]:" fmt, __func__, \
		  __LINE__, ##__VA_ARGS__)
#define acodec_err(mod, fmt, ...) \
	acodec_log(KMX_LOG_ERR, "Error", mod, fmt, ##__VA_ARGS__)
#define acodec_warn(mod, fmt, ...) \
	acodec_log(KMX_LOG_WARN, "Warning", mod, fmt, ##__VA_ARGS__)
#define acodec_info(mod, fmt, ...) \
	acodec_log(KMX_LOG_INFO, "Info", mod, fmt, ##__VA_ARGS__)
#define acodec_dbg(mod, fmt, ...) \
	acodec_log(KMX_LOG_DEBUG, "Debug", mod, fmt, ##__VA_ARGS__)

/* The 48-byte audio frame record passed between modules. */
struct acodec_frame {
	u8 rsv0[16];
	u64 u64PhyAddr;
	u8 rsv1[12];
	u32 u32Len;
	u32 u32PoolId;
	u32 rsv2;
};

KMX_STATIC_ASSERT(sizeof(struct acodec_frame) == 48,
		  "acodec_frame is 48 bytes");
KMX_STATIC_ASSERT(offsetof(struct acodec_frame, u64PhyAddr) == 16,
		  "frame address at 16");
KMX_STATIC_ASSERT(offsetof(struct acodec_frame, u32Len) == 36,
		  "frame length at 36");
KMX_STATIC_ASSERT(offsetof(struct acodec_frame, u32PoolId) == 40,
		  "frame pool at 40");

/* The 80-byte pool description handed to the pool service's create. */
struct acodec_pool_info {
	int poolHandle;
	u32 blk_cnt;
	u32 blk_size;
	u32 rsv0;
	u64 total;
	u8 rsv1[24];
	u32 c1002;
	u32 zero;
	u32 two;
	u8 tail[20];
};

KMX_STATIC_ASSERT(sizeof(struct acodec_pool_info) == 80,
		  "pool description is 80 bytes");
KMX_STATIC_ASSERT(offsetof(struct acodec_pool_info, tail) == 60,
		  "create argument at 60");

/* Where a node stands; the free and full lists say the rest. */
enum acodec_node_status {
	ACODEC_NODE_FREE = 0,
	ACODEC_NODE_ACQUIRED = 1, /* handed to the user: holder 9 */
	ACODEC_NODE_CACHED = 2, /* held by the manager */
};

/* List link of a node; the manager's node record embeds it. */
struct acodec_node {
	struct list_head list;
	u32 status;
};

/*
 * One list pair: nodes, depth and count, the destroy (or wake) mark, the lock
 * that guards them and the wait queue of blocked callers.
 */
struct acodec_queue {
	struct list_head free;
	struct list_head full;
	u32 depth;
	u32 nodes; /* built by the last enable */
	u32 frm_cnt;
	int destroy;
	int mod_id;
	/* Under the lock: a frame to hand out (default: a non-empty full list).
	 */
	int (*has_frame)(struct acodec_queue *q);
	osal_spinlock_t lock;
	osal_wait_t wait;
};

int acodec_queue_init(struct acodec_queue *q, int mod_id);
void acodec_queue_destroy(struct acodec_queue *q);
/* Both lists empty, frm_cnt and the mark cleared. */
void acodec_queue_clear(struct acodec_queue *q);
/*
 * Empties both lists and puts the first depth nodes of the array (node i at
 * base + i * stride + link_off) into the free list, FREE.
 */
void acodec_queue_build(struct acodec_queue *q, void *base, size_t stride,
			size_t link_off, u32 depth);

/* Under the lock. The head of the free list, unlinked; NULL when empty. */
struct acodec_node *acodec_take_free(struct acodec_queue *q);
/* Under the lock. Appends a taken node to the full list, counted. */
void acodec_push_full(struct acodec_queue *q, struct acodec_node *n, u32 st);
/* Under the lock. The head of the full list (left there); NULL when empty. */
struct acodec_node *acodec_full_head(struct acodec_queue *q);
/* Under the lock. Moves a full-list node to the free list, uncounted. */
void acodec_retire(struct acodec_queue *q, struct acodec_node *n);

void acodec_lock(struct acodec_queue *q, unsigned long *flags);
void acodec_unlock(struct acodec_queue *q, unsigned long *flags);
void acodec_wake(struct acodec_queue *q);
/* Sets the mark under the lock and wakes every waiter. */
void acodec_mark_destroy(struct acodec_queue *q);

/*
 * Waits for a non-empty full list or the mark, by the get time-out: -1
 * without limit, a positive value at most that many ms. 1 when the time-out
 * says not to wait (0 or another negative value), 0 after the wait (the
 * caller looks again under the lock), KMX_ERESTARTSYS on a signal.
 */
int acodec_wait_frame(struct acodec_queue *q, int timeout);
/* Waits interruptibly for room, or for the nodes to go (a disable). */
int acodec_wait_room(struct acodec_queue *q);
/*
 * Waits interruptibly on w until ready(q), looked at under the lock, holds
 * or the mark is set: 0, or KMX_ERESTARTSYS on a signal. For the waits whose
 * condition is not a frame in the full list (stream rings, drained).
 */
int acodec_wait_until(struct acodec_queue *q, osal_wait_t *w,
		      int (*ready)(struct acodec_queue *q), int with_mark);
/* Room for one more frame: frm_cnt < depth - 1 and a free node. */
int acodec_has_room(struct acodec_queue *q);

/*
 * Pool references by holder: the service's result, -1 without the
 * service. A block passing between holders gets the new holder's reference
 * before the old one's goes. Failures are the caller's to log.
 */
int acodec_vb_add(u32 pool, u64 phys, u32 holder);
int acodec_vb_drop(u32 pool, u64 phys, u32 holder);

struct kmx_sys_export_funcs *acodec_sys(void);
struct kmx_vb_export_funcs *acodec_vb(void);

/* Entries of the four managers, run by the module in its orders. */
int ai_module_init(void);
void ai_module_exit(void);
int aenc_module_init(void);
void aenc_module_exit(void);
int ao_module_init(void);
void ao_module_exit(void);
int adec_module_init(void);
void adec_module_exit(void);

#endif
