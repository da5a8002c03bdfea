/*
 * The audio code's operating-system layer: memory, DMA memory from the
 * memory service, semaphores, tasks, interrupt lines and user copies, under
 * the names the audio layers call, over the linux_osal wrappers.
 */
#ifndef AUD_OS_H
#define AUD_OS_H

#include "aud_common.h"

/* Forwards memory, semaphore, task, interrupt-line and user-copy calls to the kernel wrappers,
   while tick counts, critical sections and queues are stubs that return 0 and neither lock nor
   store anything. */
#define AUD_DMA_BUF_NAME "audio_dma_buf"

typedef int (*aud_task_fn_t)(void *param);

void *aud_malloc(u32 size);
void aud_free(const void *block);
void *aud_dma_malloc(u32 size, u32 *phys);
void aud_dma_free(u32 size, void *virt, u32 phys);

osal_semaphore_t *xsemaphore_create_counting(u32 max, u32 initial);
/* Gives 1 when a count was taken and 0 otherwise, inverting osal_down_timeout; ticks are jiffies. */
int xsemaphore_take(osal_semaphore_t *sem, unsigned long ticks);
int xsemaphore_give(osal_semaphore_t *sem);
void vsemaphore_delete(osal_semaphore_t *sem);

/* Stack size and priority are ignored; on failure a non-null handle receives NULL and the result
   is -ENOMEM. */
int xtask_create(aud_task_fn_t fn, const char *name, u32 stack_size,
		 void *param, u32 priority, osal_task_t **handle);
void vtask_delete(osal_task_t *handle);
void vtask_delay(u32 ms);
u32 xtask_get_tick_count(void);
u32 xtask_get_tick_count_from_isr(void);

void venable_interrupt(u32 line);
void vdisable_interrupt(u32 line);
int vclr_interrupt(u32 line);
int task_enter_critical(void);
int task_exit_critical(void);
int task_enter_critical_from_isr(void);
int task_exit_critical_from_isr(void);
int vqueue_delete(void *queue);
int xqueue_send_to_back(void *queue, const void *item, u32 ticks);
int xqueue_send_to_back_from_isr(void *queue, const void *item, u32 *woken);
int xqueue_receive(void *queue, void *item, u32 ticks);
int xqueue_reset(void *queue);

/* cvx_ring_copy turns a NULL result into -EFAULT, which ends the transfer before the application
   pointer advances. */
void *aud_memcpy_to_user(void __user *dst, const void *src, u32 bytes);
void *aud_memcpy_from_user(void *dst, const void __user *src, u32 bytes);

static inline void osal_list_del_init(struct list_head *entry)
{
	list_del_init(entry);
}

#endif
