// SPDX-License-Identifier: GPL-2.0
/*
 * kmx_services entry: the maintain service (id 8), /dev/kmx_mem, and the
 * registration of the four service tables in the module registry.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/uaccess.h>

#include "kmx_mem_dev.h"
#include "svc.h"

/* ---------------- maintain service ---------------- */

#define MTN_MAX_RECORDS 16

// A ring of the last MTN_MAX_RECORDS addresses. mtn_count keeps running and is reduced modulo 16
// only when a slot is picked, so the 17th release lands in slot 0 again.
static u32 mtn_released[MTN_MAX_RECORDS];
static unsigned int mtn_count;

/* No RTOS core shares this machine: the buffers handed back are recorded. */
static int mtn_release_rtos_buf(u32 phys)
{
	mtn_released[mtn_count++ % MTN_MAX_RECORDS] = phys;
	pr_info("kmx_services: RTOS buffer 0x%x released\n", phys);
	return 0;
}

struct kmx_mtn_export_funcs svc_mtn_funcs = {
	.release_rtos_buf = mtn_release_rtos_buf,
};

/* ---------------- /dev/kmx_mem ---------------- */

static long memdev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct kmx_mem_block blk;
	int ret;

	if (copy_from_user(&blk, (void __user *)arg, sizeof(blk)))
		return -EFAULT;
	switch (cmd) {
	case KMX_MEM_IOC_ALLOC:
		// The open file is stored as the area's owner. That ties the block to this descriptor:
		// memdev_ioctl can free it only through the same file, and memdev_release frees whatever
		// is left.
		ret = svc_area_alloc("kmx_mem", blk.size, file, &blk.phys,
				     NULL);
		if (!ret &&
		    copy_to_user((void __user *)arg, &blk, sizeof(blk))) {
			// User space never learned the address, so it could not free the block itself; give it
			// back before reporting the fault.
			svc_area_free(blk.phys, file);
			ret = -EFAULT;
		}
		return ret;
	case KMX_MEM_IOC_FREE:
		return svc_area_free(blk.phys, file);
	default:
		return -ENOTTY;
	}
}

// Runs when an existing mapping is duplicated, as on fork or when a mapping is split, so each copy
// counts once in area->mappings. The first mapping is counted in memdev_mmap, because the kernel
// does not call open for it.
static void memdev_vm_open(struct vm_area_struct *vma)
{
	struct svc_area *area = vma->vm_private_data;
	unsigned long flags;

	if (svc_area_find_locked(area->phys, 1, &flags) == area) {
		area->mappings++;
		svc_area_unlock(flags);
	}
}

static void memdev_vm_close(struct vm_area_struct *vma)
{
	struct svc_area *area = vma->vm_private_data;
	unsigned long flags;

	if (svc_area_find_locked(area->phys, 1, &flags) == area) {
		area->mappings--;
		svc_area_unlock(flags);
	}
}

static const struct vm_operations_struct memdev_vm_ops = {
	.open = memdev_vm_open,
	.close = memdev_vm_close,
};

/* The offset is the block's physical address; only a block of this file or
 * a pool block (frame memory, which the media library maps for the frame's
 * holders), whole pages inside it, can be mapped. */
static int memdev_mmap(struct file *file, struct vm_area_struct *vma)
{
	unsigned long len = vma->vm_end - vma->vm_start;
	u64 phys = (u64)vma->vm_pgoff << PAGE_SHIFT;
	struct svc_area *area;
	unsigned long flags;

	// Areas have 32-bit addresses and sizes, so larger values are refused before the casts below
	// could cut them down to something that matches.
	if (phys > U32_MAX || len > U32_MAX)
		return -EINVAL;
	area = svc_area_find_locked((u32)phys, (u32)len, &flags);
	// Nothing was found, so the lock is not held here and must not be released.
	if (!area)
		return -EINVAL;
	if (area->owner != file && !svc_vb_owns(area->owner)) {
		svc_area_unlock(flags);
		return -EPERM;
	}
	// Counted under the lock and before the pages are mapped: from here on svc_area_free answers
	// -EBUSY for this area.
	area->mappings++;
	svc_area_unlock(flags);
	vma->vm_private_data = area;
	vma->vm_ops = &memdev_vm_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, len,
			    vma->vm_page_prot)) {
		// A failed mmap gets no close call from the kernel, so the count taken above is dropped by
		// hand.
		memdev_vm_close(vma);
		return -EAGAIN;
	}
	return 0;
}

static int memdev_release(struct inode *inode, struct file *file)
{
	// Each mapping holds a reference to its file, so release comes only after this file's own
	// mappings are gone. svc_area_free_owner relies on that, as it does not look at the mapping
	// count.
	svc_area_free_owner(file);
	return 0;
}

static const struct file_operations memdev_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = memdev_ioctl,
	.mmap = memdev_mmap,
	.release = memdev_release,
};

static struct miscdevice memdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "kmx_mem",
	.fops = &memdev_fops,
};

/* ---------------- registration ---------------- */

static struct zubi_module svc_modules[] = {
	{ .name = "sys", .mod_id = KMX_ID_SYS, .export_funcs = &svc_sys_funcs },
	{ .name = "mem", .mod_id = KMX_ID_MEM, .export_funcs = &svc_mem_funcs },
	{ .name = "vb", .mod_id = KMX_ID_VB, .export_funcs = &svc_vb_funcs },
	{ .name = "mtn", .mod_id = KMX_ID_MTN, .export_funcs = &svc_mtn_funcs },
};

// Takes the number of entries registered, not an index, and undoes them last to first: with 2 it
// removes entry 1, then entry 0.
static void svc_unregister(int count)
{
	while (count--)
		zubi_module_unregister((int)svc_modules[count].mod_id);
}

static int __init svc_init(void)
{
	int i, ret;

	ret = svc_zone_init();
	if (ret)
		return ret;
	for (i = 0; i < ARRAY_SIZE(svc_modules); i++) {
		ret = zubi_module_register(&svc_modules[i]);
		if (ret) {
			// Entry i itself failed, so only the i entries before it are undone.
			svc_unregister(i);
			svc_zone_exit();
			return ret;
		}
	}
	ret = svc_bind_init();
	if (ret)
		goto fail_bind;
	ret = svc_vb_proc_init();
	if (ret)
		goto fail_vb_proc;
	ret = misc_register(&memdev);
	if (ret)
		goto fail_dev;
	return 0;
fail_dev:
	svc_vb_proc_exit();
fail_vb_proc:
	svc_bind_exit();
fail_bind:
	svc_unregister(ARRAY_SIZE(svc_modules));
	svc_zone_exit();
	return ret;
}

static void __exit svc_exit(void)
{
	misc_deregister(&memdev);
	svc_vb_proc_exit();
	svc_bind_exit();
	svc_unregister(ARRAY_SIZE(svc_modules));
	// Pool blocks go back to the zone, so this has to run before svc_zone_exit, and after the proc
	// file and the service tables that could still make pools are gone.
	svc_vb_exit();
	svc_zone_exit();
}

module_init(svc_init);
module_exit(svc_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("kmx_services: media platform services by module id");
