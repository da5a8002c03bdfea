// SPDX-License-Identifier: GPL-2.0
/*
 * Buffer-pool service (id 4): pools of equal blocks taken from the memory
 * zone, with a reference count per holder id; a block is free when no
 * holder references it. /proc/kmx_vb shows what the pools hold and makes
 * pools as the media library's pool calls would.
 */
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "svc.h"

// Hands out memory blocks from pools and tracks who holds them. Creating a pool reserves a pool
// slot, then takes one area per block and enters it in a block table shared by all pools; the
// index in that table is the block number callers get. Taking a block sets its first reference,
// further references are added and dropped by pool and address, and a block with none left can be
// taken again. vb_lock guards both tables but is released around area allocation, which may sleep.
#define VB_MAX_POOLS 16
#define VB_MAX_BLOCKS 256
#define VB_MAX_HOLDERS 16

// The address of an entry also serves as the owner of its areas in svc_area_alloc and
// svc_area_free, and svc_vb_owns recognises it.
struct vb_pool {
	bool used;
	u32 blk_size;
};

// A pool of 0 or more is an index into vb_pools. Besides -1 there is -2, for a block withdrawn
// from its pool whose memory is about to be freed. refs counts separately for each holder id.
struct vb_block {
	int pool; /* -1: slot unused */
	u32 phys;
	u32 size;
	u16 refs[VB_MAX_HOLDERS];
};

static DEFINE_SPINLOCK(vb_lock);
static struct vb_pool vb_pools[VB_MAX_POOLS];
// Zero would mean pool 0, so the slots have to be set to -1 explicitly.
static struct vb_block vb_blocks[VB_MAX_BLOCKS] = {
	[0 ... VB_MAX_BLOCKS - 1] = { .pool = -1 },
};

// Free means that every holder's count is zero. Callers hold vb_lock, so the answer stays true
// while they act on it.
static bool vb_block_free(const struct vb_block *b)
{
	int i;

	for (i = 0; i < VB_MAX_HOLDERS; i++)
		if (b->refs[i])
			return false;
	return true;
}

// Frees the blocks without looking at their references, which fits only the final teardown in
// svc_vb_exit.
static void vb_release_pool_blocks(int pool)
{
	int i;

	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		if (vb_blocks[i].pool != pool)
			continue;
		svc_area_free(vb_blocks[i].phys, &vb_pools[pool]);
		vb_blocks[i].pool = -1;
	}
}

static int vb_create_pool(struct kmx_vb_pool_desc *desc, u32 blk_cnt,
			  u32 blk_size, u32 a, void *desc60, u32 b,
			  const char *name, u32 c)
{
	unsigned long flags;
	int pool, i, slot = 0;
	u32 phys;

	if (!desc || !blk_cnt || !blk_size || blk_cnt > VB_MAX_BLOCKS)
		return -1;
	spin_lock_irqsave(&vb_lock, flags);
	for (pool = 0; pool < VB_MAX_POOLS && vb_pools[pool].used; pool++)
		;
	if (pool == VB_MAX_POOLS) {
		spin_unlock_irqrestore(&vb_lock, flags);
		return -1;
	}
	// Claims the slot under the lock, so that a second creation running meanwhile picks another
	// one. The lock is then dropped because svc_area_alloc allocates with GFP_KERNEL and may
	// sleep.
	vb_pools[pool].used = true;
	vb_pools[pool].blk_size = blk_size;
	spin_unlock_irqrestore(&vb_lock, flags);

	for (i = 0; i < (int)blk_cnt; i++) {
		if (svc_area_alloc(name, blk_size, &vb_pools[pool], &phys,
				   NULL))
			goto fail;
		spin_lock_irqsave(&vb_lock, flags);
		// slot is not reset between blocks, so the search goes on where the last one ended and
		// passes over the table once per pool.
		while (slot < VB_MAX_BLOCKS && vb_blocks[slot].pool >= 0)
			slot++;
		if (slot == VB_MAX_BLOCKS) {
			spin_unlock_irqrestore(&vb_lock, flags);
			// This area is not in the table yet, so the cleanup at fail would not find it.
			svc_area_free(phys, &vb_pools[pool]);
			goto fail;
		}
		// The fields not named here become zero, which clears any counts left in refs by the
		// slot's former block.
		vb_blocks[slot] = (struct vb_block){ .pool = pool,
						     .phys = phys,
						     .size = blk_size };
		spin_unlock_irqrestore(&vb_lock, flags);
	}
	desc->handle = pool;
	return 0;
fail:
	spin_lock_irqsave(&vb_lock, flags);
	// The blocks are withdrawn under the lock and freed after it. Lookups and vb_take accept only
	// pool numbers of 0 or more, so they no longer see a block marked -2.
	for (i = 0; i < VB_MAX_BLOCKS; i++)
		if (vb_blocks[i].pool == pool)
			vb_blocks[i].pool = -2; /* taken out of the table */
	vb_pools[pool].used = false;
	spin_unlock_irqrestore(&vb_lock, flags);
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		if (vb_blocks[i].pool == -2) {
			svc_area_free(vb_blocks[i].phys, &vb_pools[pool]);
			vb_blocks[i].pool = -1;
		}
	}
	return -1;
}

static bool vb_pool_valid(int pool)
{
	return pool >= 0 && pool < VB_MAX_POOLS && vb_pools[pool].used;
}

// All or nothing: a single held block makes the call fail and leaves the pool as it was. The check
// and the withdrawal share one hold of the lock, so no block can be taken in between.
static int vb_destroy_pool(int pool)
{
	unsigned long flags;
	int i, ret = 0;

	spin_lock_irqsave(&vb_lock, flags);
	if (!vb_pool_valid(pool)) {
		spin_unlock_irqrestore(&vb_lock, flags);
		return -1;
	}
	for (i = 0; i < VB_MAX_BLOCKS; i++)
		if (vb_blocks[i].pool == pool && !vb_block_free(&vb_blocks[i]))
			ret = -1;
	if (!ret) {
		vb_pools[pool].used = false;
		for (i = 0; i < VB_MAX_BLOCKS; i++)
			if (vb_blocks[i].pool == pool)
				vb_blocks[i].pool = -2;
	}
	spin_unlock_irqrestore(&vb_lock, flags);
	if (ret)
		return -1;
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		if (vb_blocks[i].pool == -2) {
			svc_area_free(vb_blocks[i].phys, &vb_pools[pool]);
			vb_blocks[i].pool = -1;
		}
	}
	return 0;
}

// Takes the first free block that fits, in table order; a negative pool means any pool. It does
// not seek the closest size: asked for 3000 bytes with a free block of 8192 in slot 0 and one of
// 4096 in slot 1, it returns 0.
static int vb_take(int pool, u32 min_size, u32 holder)
{
	unsigned long flags;
	int i, ret = KMX_VB_INVALID;

	// The holder id indexes refs, so it has to be below VB_MAX_HOLDERS.
	if (holder >= VB_MAX_HOLDERS)
		return KMX_VB_INVALID;
	spin_lock_irqsave(&vb_lock, flags);
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		struct vb_block *b = &vb_blocks[i];

		if (b->pool < 0 || (pool >= 0 && b->pool != pool) ||
		    b->size < min_size || !vb_block_free(b))
			continue;
		b->refs[holder]++;
		ret = i;
		break;
	}
	spin_unlock_irqrestore(&vb_lock, flags);
	return ret;
}

static int vb_get_block_from_pool(int pool, u32 holder)
{
	return vb_pool_valid(pool) ? vb_take(pool, 0, holder) : KMX_VB_INVALID;
}

static int vb_get_block(u32 size, u32 rsv0, u32 holder, u32 rsv1)
{
	return vb_take(-1, size, holder);
}

// Accepts any address inside a block, not just its start. The limit is the size asked for at
// creation, not the page-rounded size of the area: a block of 5000 bytes matches offsets 0 to
// 4999.
static int vb_phys_to_block(u32 phys)
{
	unsigned long flags;
	int i, ret = KMX_VB_INVALID;

	spin_lock_irqsave(&vb_lock, flags);
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		struct vb_block *b = &vb_blocks[i];

		if (b->pool >= 0 && phys >= b->phys &&
		    phys - b->phys < b->size) {
			ret = i;
			break;
		}
	}
	spin_unlock_irqrestore(&vb_lock, flags);
	return ret;
}

static int vb_block_to_pool(int block)
{
	if (block < 0 || block >= VB_MAX_BLOCKS)
		return KMX_VB_INVALID;
	return vb_blocks[block].pool >= 0 ? vb_blocks[block].pool
					  : KMX_VB_INVALID;
}

// 0 stands for "no such block", both for a number out of range and for an empty slot.
static u32 vb_block_to_phys(int block)
{
	if (block < 0 || block >= VB_MAX_BLOCKS || vb_blocks[block].pool < 0)
		return 0;
	return vb_blocks[block].phys;
}

// Changes one holder's count on a block by delta, which is 1 or -1. Unlike vb_phys_to_block it
// wants the exact start address, and the block must belong to the given pool.
static int vb_ref(int pool, u32 phys, u32 holder, int delta)
{
	unsigned long flags;
	int i, ret = -1;

	if (holder >= VB_MAX_HOLDERS)
		return -1;
	spin_lock_irqsave(&vb_lock, flags);
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		struct vb_block *b = &vb_blocks[i];

		if (b->pool != pool || pool < 0 || b->phys != phys)
			continue;
		// A holder can drop only references of its own. Without this test the unsigned count would
		// wrap from 0 to 65535 and the block would look held.
		if (delta < 0 && !b->refs[holder])
			break;
		b->refs[holder] += delta;
		ret = 0;
		break;
	}
	spin_unlock_irqrestore(&vb_lock, flags);
	return ret;
}

static int vb_add_ref(int pool, u32 phys, u32 holder)
{
	return vb_ref(pool, phys, holder, 1);
}

static int vb_drop_ref(int pool, u32 phys, u32 holder)
{
	return vb_ref(pool, phys, holder, -1);
}

// Tells a pool from other owners by address alone: a pointer into vb_pools is a pool, while NULL
// or an open file lies outside the array. The pointer is not dereferenced.
bool svc_vb_owns(const void *owner)
{
	const struct vb_pool *p = owner;

	return p >= vb_pools && p < vb_pools + VB_MAX_POOLS;
}

// Frees every pool, with held blocks too. svc_exit calls it once the service table and the proc
// file are gone, and before the zone is closed.
void svc_vb_exit(void)
{
	int pool;

	for (pool = 0; pool < VB_MAX_POOLS; pool++) {
		if (!vb_pools[pool].used)
			continue;
		vb_release_pool_blocks(pool);
		vb_pools[pool].used = false;
	}
}

struct kmx_vb_export_funcs svc_vb_funcs = {
	.create_pool = vb_create_pool,
	.destroy_pool = vb_destroy_pool,
	.get_block_from_pool = vb_get_block_from_pool,
	.get_block = vb_get_block,
	.phys_to_block = vb_phys_to_block,
	.block_to_pool = vb_block_to_pool,
	.block_to_phys = vb_block_to_phys,
	.add_ref = vb_add_ref,
	.drop_ref = vb_drop_ref,
};

/* ---------------- /proc/kmx_vb ---------------- */

/* "Pools Blocks Held Refs": pools alive, their blocks, the blocks some
 * holder references and the references in all; then "pool N size S
 * blocks B held H" for each pool alive. */
static int svc_vb_show(struct seq_file *seq, void *v)
{
	u32 blocks = 0, held = 0, refs = 0, pools = 0;
	u32 pb[VB_MAX_POOLS] = {}, ph[VB_MAX_POOLS] = {};
	unsigned long flags;
	int i, k;

	spin_lock_irqsave(&vb_lock, flags);
	for (i = 0; i < VB_MAX_POOLS; i++)
		pools += vb_pools[i].used;
	for (i = 0; i < VB_MAX_BLOCKS; i++) {
		const struct vb_block *b = &vb_blocks[i];

		// Also keeps the negative markers from being used as an index into pb and ph below.
		if (b->pool < 0)
			continue;
		blocks++;
		pb[b->pool]++;
		for (k = 0; k < VB_MAX_HOLDERS; k++)
			refs += b->refs[k];
		if (!vb_block_free(b)) {
			held++;
			ph[b->pool]++;
		}
	}
	// Still under the lock, so the totals and the lines per pool describe the same moment.
	seq_printf(seq, "Pools Blocks Held Refs\n%u %u %u %u\n", pools, blocks,
		   held, refs);
	for (i = 0; i < VB_MAX_POOLS; i++)
		if (vb_pools[i].used)
			seq_printf(seq, "pool %d size %u blocks %u held %u\n",
				   i, vb_pools[i].blk_size, pb[i], ph[i]);
	spin_unlock_irqrestore(&vb_lock, flags);
	return 0;
}

/* "create COUNT SIZE" makes a pool of COUNT blocks of SIZE bytes (as the
 * media library makes the pools of the video channels), "destroy POOL"
 * removes one whose blocks nobody holds. */
static ssize_t svc_vb_write(struct file *file, const char __user *ubuf,
			    size_t count, loff_t *ppos)
{
	struct kmx_vb_pool_desc desc = {};
	unsigned int n, size;
	char buf[48];
	int pool;

	if (count >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = 0;
	if (sscanf(buf, "create %u %u", &n, &size) == 2) {
		// Each failure of vb_create_pool reads as -ENOMEM here, including a count or size of 0 and
		// a count above VB_MAX_BLOCKS. "create 4 4096" asks for four blocks of 4096 bytes.
		if (vb_create_pool(&desc, n, size, 0, NULL, 0, "kmx_vb", 0))
			return -ENOMEM;
	} else if (sscanf(buf, "destroy %d", &pool) == 1) {
		// -EBUSY covers a pool number that does not exist as well as a pool with held blocks.
		if (vb_destroy_pool(pool))
			return -EBUSY;
	} else {
		return -EINVAL;
	}
	return (ssize_t)count;
}

static int svc_vb_open(struct inode *inode, struct file *file)
{
	return single_open(file, svc_vb_show, NULL);
}

static const struct proc_ops svc_vb_proc_ops = {
	.proc_open = svc_vb_open,
	.proc_read = seq_read,
	.proc_write = svc_vb_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

int svc_vb_proc_init(void)
{
	return proc_create("kmx_vb", 0600, NULL, &svc_vb_proc_ops) ? 0
								   : -ENOMEM;
}

void svc_vb_proc_exit(void)
{
	// Waits for reads and writes in progress, so none of them is still working on the pools when
	// svc_vb_exit runs.
	remove_proc_entry("kmx_vb", NULL);
}
