/* SPDX-License-Identifier: GPL-2.0 */
/*
 * kmx_services: the media platform's services by module id (system 2,
 * memory 3, buffer pool 4, maintain 8) and /dev/kmx_mem, for a guest
 * kernel without the vendor's media modules.
 */
#ifndef KMX_SVC_H
#define KMX_SVC_H

#include <linux/list.h>
#include <linux/types.h>

#include "kmx_media.h"
#include "kmx_zubi.h"

/* One physically contiguous area of the managed zone. */
struct svc_area {
	struct list_head node;
	char name[24];
	u32 phys;
	void *virt;
	u32 size;
	void *owner; /* the /dev/kmx_mem file that took it, or NULL */
	int mappings; /* user mappings alive: the area stays while mapped */
};

extern struct kmx_sys_export_funcs svc_sys_funcs;
extern struct kmx_mem_export_funcs svc_mem_funcs;
extern struct kmx_vb_export_funcs svc_vb_funcs;
extern struct kmx_mtn_export_funcs svc_mtn_funcs;

int svc_area_alloc(const char *name, u32 size, void *owner, u32 *phys,
		   void **virt);
int svc_area_free(u32 phys, void *owner);
void svc_area_free_owner(void *owner);
/* The area holding [phys, phys + len), with the areas' lock taken (and the
 * interrupt state in *flags) when found. */
struct svc_area *svc_area_find_locked(u32 phys, u32 len, unsigned long *flags);
void svc_area_unlock(unsigned long flags);

/* The reserved media zone, when the machine has one (svc_zone.c). */
int svc_zone_init(void);
void svc_zone_exit(void);
bool svc_zone_active(void);
void *svc_zone_alloc(size_t len, u32 *phys);
void svc_zone_free(void *virt, size_t len);

int svc_bind_init(void);
void svc_bind_exit(void);
void svc_vb_exit(void);
int svc_vb_proc_init(void);
void svc_vb_proc_exit(void);
/* The area owner is a pool: its blocks are frame memory of every holder. */
bool svc_vb_owns(const void *owner);
int svc_memdev_init(void);
void svc_memdev_exit(void);

#endif
