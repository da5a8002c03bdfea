// SPDX-License-Identifier: GPL-2.0
/*
 * Operating-system layer of kmx_audio. The audio layers were written
 * against a small RTOS-style interface (counting semaphores, tasks, ticks);
 * this file maps it onto the framework wrappers, and takes DMA memory from
 * the memory service (module id 3), fetched anew at each use.
 */
#include "aud_os.h"
#include "kmx_media.h"

/* ---------------- memory ---------------- */

void *aud_malloc(u32 size)
{
	return osal_kmalloc(size, 0);
}

void aud_free(const void *block)
{
	osal_kfree(block);
}

static struct kmx_mem_export_funcs *aud_mem_service(void)
{
	return zubi_module_get_func_byid(KMX_ID_MEM);
}

void *aud_dma_malloc(u32 size, u32 *phys)
{
	struct kmx_mem_export_funcs *mem = aud_mem_service();
	void *virt = NULL;

	if (!mem || !mem->alloc) {
		osal_printk("the PMZ module has not been initialized !\n");
		return NULL;
	}
	if (mem->alloc(0, AUD_DMA_BUF_NAME, phys, &virt, size) < 0) {
		aud_err("malloc audio dma failed!\n");
		return NULL;
	}
	return virt;
}

void aud_dma_free(u32 size, void *virt, u32 phys)
{
	struct kmx_mem_export_funcs *mem = aud_mem_service();

	(void)size;
	if (!mem || !mem->free) {
		osal_printk("the PMZ module has not been initialized !\n");
		return;
	}
	mem->free(phys, virt);
}

/* ---------------- semaphores ---------------- */

/* The maximum is not enforced: the period interrupt may give several
 * counts before a waiter runs, and each is a period that became ready. */
osal_semaphore_t *xsemaphore_create_counting(u32 max, u32 initial)
{
	osal_semaphore_t *sem = aud_malloc(sizeof(*sem));

	(void)max;
	if (!sem)
		return NULL;
	if (osal_sema_init(sem, (int)initial) < 0) {
		aud_free(sem);
		return NULL;
	}
	return sem;
}

int xsemaphore_take(osal_semaphore_t *sem, unsigned long ticks)
{
	return osal_down_timeout(sem, ticks) == 0;
}

int xsemaphore_give(osal_semaphore_t *sem)
{
	osal_up(sem);
	return 1;
}

void vsemaphore_delete(osal_semaphore_t *sem)
{
	if (!sem)
		return;
	osal_sema_destroy(sem);
	aud_free(sem);
}

/* ---------------- tasks ---------------- */

int xtask_create(aud_task_fn_t fn, const char *name, u32 stack_size,
		 void *param, u32 priority, osal_task_t **handle)
{
	osal_task_t *task;

	(void)stack_size;
	(void)priority;
	task = osal_kthread_create(fn, param, name);
	if (handle)
		*handle = task;
	return task ? 0 : -ENOMEM;
}

void vtask_delete(osal_task_t *handle)
{
	osal_kthread_destroy(handle, 1);
}

void vtask_delay(u32 ms)
{
	osal_msleep(ms);
}

u32 xtask_get_tick_count(void)
{
	return 0;
}

u32 xtask_get_tick_count_from_isr(void)
{
	return 0;
}

/* ---------------- interrupt lines ---------------- */

void venable_interrupt(u32 line)
{
	aud_info("yyy xmask=%x\n", line);
	osal_enable_irq(line);
}

void vdisable_interrupt(u32 line)
{
	osal_disable_irq(line);
}

int vclr_interrupt(u32 line)
{
	(void)line;
	return 0;
}

/* Critical sections and queues have no user in this driver: the runtime
 * serialises itself with its own spin lock. */
int task_enter_critical(void)
{
	return 0;
}

int task_exit_critical(void)
{
	return 0;
}

int task_enter_critical_from_isr(void)
{
	return 0;
}

int task_exit_critical_from_isr(void)
{
	return 0;
}

int vqueue_delete(void *queue)
{
	(void)queue;
	return 0;
}

int xqueue_send_to_back(void *queue, const void *item, u32 ticks)
{
	(void)queue;
	(void)item;
	(void)ticks;
	return 0;
}

int xqueue_send_to_back_from_isr(void *queue, const void *item, u32 *woken)
{
	(void)queue;
	(void)item;
	(void)woken;
	return 0;
}

int xqueue_receive(void *queue, void *item, u32 ticks)
{
	(void)queue;
	(void)item;
	(void)ticks;
	return 0;
}

int xqueue_reset(void *queue)
{
	(void)queue;
	return 0;
}

/* ---------------- user copies ---------------- */

/*
 * The destination on success. A short copy gives NULL, so that the ring
 * copies can end a read or write with -EFAULT instead of reporting a bad
 * buffer as audio moved.
 */
void *aud_memcpy_to_user(void __user *dst, const void *src, u32 bytes)
{
	if (osal_copy_to_user(dst, src, bytes))
		return NULL;
	return (void *)dst;
}

void *aud_memcpy_from_user(void *dst, const void __user *src, u32 bytes)
{
	if (osal_copy_from_user(dst, src, bytes))
		return NULL;
	return dst;
}
