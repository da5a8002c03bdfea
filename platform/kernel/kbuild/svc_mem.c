// SPDX-License-Identifier: GPL-2.0
/*
 * Memory service (id 3): physically contiguous areas with names and 32-bit
 * physical addresses, remapping, the zone check and cache write-back. The
 * zone is the set of areas handed out: a range inside none of them is
 * outside the zone, so a caller's garbage address never reaches memory.
 */
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "kmx_board.h"
#include "svc.h"

static LIST_HEAD(svc_areas);
/* A spin lock: the engine models look areas up from interrupt context. */
static DEFINE_SPINLOCK(svc_area_lock);

int svc_area_alloc(const char *name, u32 size, void *owner, u32 *phys,
		   void **virt)
{
	unsigned long flags;
	struct svc_area *area;
	size_t len = PAGE_ALIGN((size_t)size);
	phys_addr_t pa;

	if (!size ||
	    (!svc_zone_active() && len > (PAGE_SIZE << (MAX_ORDER - 1))))
		return -EINVAL;
	area = kzalloc(sizeof(*area), GFP_KERNEL);
	if (!area)
		return -ENOMEM;
	if (svc_zone_active()) {
		area->virt = svc_zone_alloc(len, &area->phys);
	} else {
		area->virt = alloc_pages_exact(len, GFP_KERNEL | __GFP_ZERO |
							    GFP_DMA32);
		pa = area->virt ? virt_to_phys(area->virt) : 0;
		area->phys = (u32)pa;
	}
	if (!area->virt) {
		kfree(area);
		return -ENOMEM;
	}
	area->size = (u32)len;
	area->owner = owner;
	strscpy(area->name, name ? name : "", sizeof(area->name));
	spin_lock_irqsave(&svc_area_lock, flags);
	list_add_tail(&area->node, &svc_areas);
	spin_unlock_irqrestore(&svc_area_lock, flags);
	*phys = area->phys;
	if (virt)
		*virt = area->virt;
	return 0;
}

static void svc_area_put(struct svc_area *area)
{
	if (svc_zone_active())
		svc_zone_free(area->virt, area->size);
	else
		free_pages_exact(area->virt, area->size);
	kfree(area);
}

int svc_area_free(u32 phys, void *owner)
{
	unsigned long flags;
	struct svc_area *area;
	int ret = -ENOENT;

	spin_lock_irqsave(&svc_area_lock, flags);
	list_for_each_entry(area, &svc_areas, node) {
		if (area->phys != phys || area->owner != owner)
			continue;
		if (area->mappings) {
			ret = -EBUSY;
		} else {
			list_del(&area->node);
			ret = 0;
		}
		break;
	}
	spin_unlock_irqrestore(&svc_area_lock, flags);
	if (!ret)
		svc_area_put(area);
	return ret;
}

void svc_area_free_owner(void *owner)
{
	unsigned long flags;
	struct svc_area *area, *tmp;
	LIST_HEAD(gone);

	spin_lock_irqsave(&svc_area_lock, flags);
	list_for_each_entry_safe(area, tmp, &svc_areas, node)
		if (area->owner == owner)
			list_move(&area->node, &gone);
	spin_unlock_irqrestore(&svc_area_lock, flags);
	list_for_each_entry_safe(area, tmp, &gone, node)
		svc_area_put(area);
}

struct svc_area *svc_area_find_locked(u32 phys, u32 len, unsigned long *flags)
{
	struct svc_area *area;
	u64 end = (u64)phys + len;

	spin_lock_irqsave(&svc_area_lock, *flags);
	list_for_each_entry(area, &svc_areas, node)
		if (phys >= area->phys && end <= (u64)area->phys + area->size)
			return area;
	spin_unlock_irqrestore(&svc_area_lock, *flags);
	return NULL;
}

void svc_area_unlock(unsigned long flags)
{
	spin_unlock_irqrestore(&svc_area_lock, flags);
}

/* For the engine models: the kernel address of a zone range, or NULL. */
void *kmx_zone_virt(u32 phys, u32 len)
{
	unsigned long flags;
	struct svc_area *area = svc_area_find_locked(phys, len, &flags);
	void *virt;

	if (!area)
		return NULL;
	virt = (char *)area->virt + (phys - area->phys);
	svc_area_unlock(flags);
	return virt;
}
EXPORT_SYMBOL(kmx_zone_virt);

/* ---------------- service slots ---------------- */

static int svc_mem_free(u32 phys, void *virt)
{
	return svc_area_free(phys, NULL) ? -1 : 0;
}

static int svc_mem_alloc(u32 rsv, const char *name, u32 *phys, void **virt,
			 u32 size)
{
	if (!phys || !virt)
		return -1;
	return svc_area_alloc(name, size, NULL, phys, virt) ? -1 : 0;
}

/* Areas of the zone map to their kernel address; the board's register
 * windows (the 2D engine's power word) to their bank; nothing else. */
static void *svc_mem_remap(u32 phys, u32 len)
{
	unsigned long flags;
	struct svc_area *area =
		svc_area_find_locked(phys, len ? len : 1, &flags);
	void *virt;

	if (area) {
		virt = (char *)area->virt + (phys - area->phys);
		svc_area_unlock(flags);
		return virt;
	}
	return (void __force *)osal_board_map(phys, len);
}

static void svc_mem_unmap(void *virt)
{
	/* Zone areas and board banks stay mapped for as long as they live. */
}

static int svc_mem_check_zone(u32 phys, u32 len)
{
	unsigned long flags;
	struct svc_area *area = svc_area_find_locked(phys, len, &flags);

	if (!area)
		return -1;
	svc_area_unlock(flags);
	return 0;
}

static void svc_mem_flush_cache(void *virt, u32 len)
{
	/* x86 caches are coherent with the engines' models. */
}

struct kmx_mem_export_funcs svc_mem_funcs = {
	.free = svc_mem_free,
	.alloc = svc_mem_alloc,
	.alloc_cached = svc_mem_alloc,
	.remap = svc_mem_remap,
	.unmap = svc_mem_unmap,
	.check_zone = svc_mem_check_zone,
	.flush_cache = svc_mem_flush_cache,
};
