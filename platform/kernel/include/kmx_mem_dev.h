/*
 * /dev/kmx_mem: what the media library's memory calls give a user-space
 * test: a physically contiguous block inside the managed zone, its physical
 * address, a mapping of it (mmap with the physical address as offset) and
 * freeing it. Blocks of an open file are freed when it is closed. Blocks of
 * the buffer pools (/proc/kmx_vb) can be mapped too, to read frames.
 */
#ifndef KMX_MEM_DEV_H
#define KMX_MEM_DEV_H

#include <linux/ioctl.h>
#include <linux/types.h>

struct kmx_mem_block {
	__u32 size; /* in: bytes, rounded up to whole pages */
	__u32 phys; /* out of alloc, in of free */
};

#define KMX_MEM_IOC_ALLOC _IOWR('K', 1, struct kmx_mem_block)
#define KMX_MEM_IOC_FREE _IOW('K', 2, struct kmx_mem_block)

#endif
