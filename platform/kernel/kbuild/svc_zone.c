// SPDX-License-Identifier: GPL-2.0
/*
 * The media zone as a carve-out: when the machine reserves a physical range
 * for it (zone_phys, zone_size; the guest's "memmap=" reservation), areas
 * are cut from that range page by page. The page allocator hands out at
 * most 4 MiB in one piece, and the ISP's noise-reduction memories of a
 * 1080p picture are larger. Without the parameters areas come from the
 * page allocator (svc_mem.c).
 */
#include <linux/bitmap.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/moduleparam.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "svc.h"

static unsigned int zone_phys;
module_param(zone_phys, uint, 0444);
MODULE_PARM_DESC(zone_phys,
		 "physical start of a reserved media zone (0: none)");
static unsigned int zone_size;
module_param(zone_size, uint, 0444);
MODULE_PARM_DESC(zone_size, "bytes of the reserved media zone");

static void *zone_virt;
static unsigned long *zone_pages;
static unsigned long zone_npages;
static DEFINE_SPINLOCK(zone_lock);

bool svc_zone_active(void)
{
	return zone_virt != NULL;
}

int svc_zone_init(void)
{
	if (!zone_phys || !zone_size)
		return 0;
	if ((zone_phys | zone_size) & ~PAGE_MASK ||
	    (u64)zone_phys + zone_size > U32_MAX + 1ull)
		return -EINVAL;
	zone_npages = zone_size >> PAGE_SHIFT;
	zone_pages = bitmap_zalloc(zone_npages, GFP_KERNEL);
	if (!zone_pages)
		return -ENOMEM;
	zone_virt = memremap(zone_phys, zone_size, MEMREMAP_WB);
	if (!zone_virt) {
		bitmap_free(zone_pages);
		zone_pages = NULL;
		return -ENOMEM;
	}
	pr_info("kmx_services: media zone 0x%x, %u bytes\n", zone_phys,
		zone_size);
	return 0;
}

void svc_zone_exit(void)
{
	if (!zone_virt)
		return;
	memunmap(zone_virt);
	zone_virt = NULL;
	bitmap_free(zone_pages);
	zone_pages = NULL;
}

void *svc_zone_alloc(size_t len, u32 *phys)
{
	unsigned long n = len >> PAGE_SHIFT, first, flags;
	void *virt;

	spin_lock_irqsave(&zone_lock, flags);
	first = bitmap_find_next_zero_area(zone_pages, zone_npages, 0, n, 0);
	if (first + n > zone_npages) {
		spin_unlock_irqrestore(&zone_lock, flags);
		return NULL;
	}
	bitmap_set(zone_pages, first, n);
	spin_unlock_irqrestore(&zone_lock, flags);
	virt = (char *)zone_virt + (first << PAGE_SHIFT);
	memset(virt, 0, len);
	*phys = zone_phys + (u32)(first << PAGE_SHIFT);
	return virt;
}

void svc_zone_free(void *virt, size_t len)
{
	unsigned long first = ((char *)virt - (char *)zone_virt) >> PAGE_SHIFT;
	unsigned long flags;

	spin_lock_irqsave(&zone_lock, flags);
	bitmap_clear(zone_pages, first, len >> PAGE_SHIFT);
	spin_unlock_irqrestore(&zone_lock, flags);
}
