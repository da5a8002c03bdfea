/*
 * linux_osal: thin wrappers over Linux kernel services. Kernel objects are
 * held through opaque handles that the init call allocates and the destroy
 * call frees, so that driver records do not depend on kernel structure sizes.
 */
#ifndef LINUX_OSAL_H
#define LINUX_OSAL_H

#include "kmx_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives drivers locks, waits, timers, threads, interrupts, register access and power control
   without exposing a kernel type. A driver embeds the small handle records, runs the matching init
   before first use and destroy after the last, once no thread, timer or interrupt handler can
   still reach the object. Typically an interrupt handler or timer changes driver state under a
   spinlock and then wakes a wait, semaphore or completion on which a thread sleeps. */
typedef struct osal_spinlock {
    void *lock;
} osal_spinlock_t;
typedef struct osal_mutex {
    void *mutex;
} osal_mutex_t;
typedef struct osal_semaphore {
    void *sem;
} osal_semaphore_t;
typedef struct osal_atomic {
    void *atomic;
} osal_atomic_t;
typedef struct osal_wait {
    void *wait;
} osal_wait_t;
typedef struct osal_completion {
    void *completion;
} osal_completion_t;
typedef struct osal_task {
    void *task;
} osal_task_t;
/* One-shot timer: set function and data, init, then arm with osal_set_timer. */
typedef struct osal_timer {
    /* Only the kernel timer sits behind the handle; function and data stay in the driver's record,
       so that record must outlive an armed timer. */
    void *timer;
    void (*function)(unsigned long data);
    unsigned long data;
} osal_timer_t;
typedef struct osal_vm {
    void *vm;
} osal_vm_t;

/* Interrupt handler results (Linux's). */
#define OSAL_IRQ_NONE 0
#define OSAL_IRQ_HANDLED 1
/* Returned by the hard handler to have thread_fn run afterwards in a thread, where sleeping is
   allowed. */
#define OSAL_IRQ_WAKE_THREAD 2

/* osal_platform_get_resource_byname resource type of memory. */
#define OSAL_IORESOURCE_MEM 0x200

typedef int (*osal_wait_cond_func_t)(const void *param);
typedef int (*osal_irq_handler_t)(int irq, void *dev_id);
typedef int (*osal_kthread_fn_t)(void *data);

struct osal_resource {
    unsigned long long start;
    unsigned long long end;
};

/* memory and strings */
void *osal_kmalloc(unsigned long size, unsigned int flags);
void osal_kfree(const void *addr);
void *osal_vmalloc(unsigned long size);
void osal_vfree(const void *addr);
void *osal_memset(void *str, int c, unsigned long n);
void *osal_memcpy(void *dst, const void *src, unsigned long n);
/* Like the kernel's call, returns the number of bytes left uncopied, not an error code: 0 is
   success, and the caller turns anything else into -EFAULT. A page fault can make it sleep, so it
   must not run under a spinlock. */
unsigned long osal_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long osal_copy_to_user(void __user *to, const void *from, unsigned long n);
int osal_strlen(const char *s);
int osal_strcmp(const char *a, const char *b);
int osal_strncmp(const char *a, const char *b, int n);
long osal_strtol(const char *s, char **end, unsigned int base);
int osal_snprintf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int osal_seq_printf(void *seqfile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int osal_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* locks and atomics */
int osal_spin_lock_init(osal_spinlock_t *lock);
void osal_spin_lock_destroy(osal_spinlock_t *lock);
/* flags receives the interrupt state from before the lock, and the unlock must get the same
   variable. Keep it local to the caller, as another CPU could overwrite a shared one. Nothing may
   sleep while the lock is held. */
void osal_spin_lock_irqsave(osal_spinlock_t *lock, unsigned long *flags);
void osal_spin_unlock_irqrestore(osal_spinlock_t *lock, unsigned long *flags);
int osal_mutex_init(osal_mutex_t *mutex);
int osal_mutex_lock(osal_mutex_t *mutex);
void osal_mutex_unlock(osal_mutex_t *mutex);
void osal_mutex_destroy(osal_mutex_t *mutex);
int osal_sema_init(osal_semaphore_t *sem, int val);
void osal_sema_destroy(osal_semaphore_t *sem);
int osal_down_interruptible(osal_semaphore_t *sem);
/* Takes jiffies, whereas the timed event and completion waits take milliseconds; convert with
   osal_msecs_to_jiffies. At 100 ticks a second, 500 ms is 50 jiffies, and passing a plain 500
   would wait five seconds. */
int osal_down_timeout(osal_semaphore_t *sem, unsigned long jiffies);
void osal_up(osal_semaphore_t *sem);
int osal_atomic_init(osal_atomic_t *atomic);
void osal_atomic_destroy(osal_atomic_t *atomic);
void osal_atomic_set(osal_atomic_t *atomic, int i);
int osal_atomic_read(osal_atomic_t *atomic);
/* Returns the value after the change: the first user of a counter that starts at 0 sees 1, and the
   last one to leave sees 0 from osal_atomic_dec_return. */
int osal_atomic_inc_return(osal_atomic_t *atomic);
int osal_atomic_dec_return(osal_atomic_t *atomic);

/* waiting */
int osal_wait_init(osal_wait_t *wait);
void osal_wait_destroy(osal_wait_t *wait);
/* Make the condition true before this call; a sleeper that wakes and finds it still false goes
   back to sleep. */
void osal_wakeup(osal_wait_t *wait);
int osal_wait_event_interruptible(osal_wait_t *wait, osal_wait_cond_func_t func, const void *param);
int osal_wait_event_timeout_interruptible(osal_wait_t *wait, osal_wait_cond_func_t func, const void *param,
                                          unsigned long ms);
int osal_init_completion(osal_completion_t *com);
void osal_complete(osal_completion_t *com);
void osal_wait_for_completion(osal_completion_t *com);
unsigned long osal_wait_for_completion_timeout(osal_completion_t *com, unsigned long ms);
void osal_completion_destroy(osal_completion_t *com);

/* timers */
int osal_timer_init(osal_timer_t *timer);
int osal_set_timer(osal_timer_t *timer, unsigned long interval_ms);
int osal_del_timer(osal_timer_t *timer);
void osal_timer_destroy(osal_timer_t *timer);

/* threads and interrupts */
osal_task_t *osal_kthread_create(osal_kthread_fn_t fn, void *data, const char *name);
void osal_kthread_destroy(osal_task_t *task, unsigned int stop_flag);
/* Asked by the thread about itself. A loop that sleeps should also test this in its wait
   condition, or a stop request may find it asleep and have to wait for it. */
int osal_kthread_should_stop(void);
int osal_request_irq(unsigned int irq, osal_irq_handler_t handler, osal_irq_handler_t thread_fn,
                     const char *name, void *dev);
void osal_free_irq(unsigned int irq, void *dev);
void osal_enable_irq(unsigned int irq);
void osal_disable_irq(unsigned int irq);

/* registers and mappings */
void __iomem *osal_ioremap(unsigned long phys_addr, unsigned long size);
void osal_iounmap(void __iomem *addr);
unsigned int osal_ioread32(const volatile void __iomem *addr);
/* The value comes first and the address second, as in the kernel's iowrite32. */
void osal_iowrite32(unsigned int value, volatile void __iomem *addr);
unsigned long osal_pgprot_noncached(unsigned long prot);
/* pfn is a page number, not an address: physical 0x40001000 shifted right by PAGE_SHIFT (12) is
   0x40001. For registers, pass the protection from osal_vm_page_prot through osal_pgprot_noncached
   first, so that user accesses bypass the cache. */
int osal_remap_pfn_range(osal_vm_t *vm, unsigned long addr, unsigned long pfn, unsigned long size,
                         unsigned long prot);
unsigned long osal_vm_page_prot(osal_vm_t *vm);

/* platform, device tree, clocks and power; drv is the driver's struct platform_driver */
int osal_platform_driver_register(void *drv);
void osal_platform_driver_unregister(void *drv);
int osal_platform_get_irq_byname(void *pdev, const char *name);
int osal_platform_get_resource_byname(void *pdev, unsigned int type, const char *name,
                                      struct osal_resource *res);
int osal_of_property_read_u32(const void *np, const char *name, unsigned int *value);
/* Optional GPIO of a device by its function name: NULL when the device has
 * none (or it could not be taken); flags are the kernel's gpiod flags. */
void *osal_devm_gpiod_get_optional(void *dev, const char *name, unsigned int flags);
int osal_gpiod_direction_output(void *gpio, int value);
void *osal_devm_clk_get(void *dev, const char *id);
void osal_devm_clk_put(void *dev, void *clk);
int osal_clk_set_rate(void *clk, unsigned long rate);
unsigned long osal_clk_get_rate(void *clk);
int osal_clk_prepare_enable(void *clk);
void osal_clk_disable_unprepare(void *clk);
void osal_pm_runtime_enable(void *dev);
void osal_pm_runtime_disable(void *dev);
int osal_pm_runtime_get_sync(void *dev);
int osal_pm_runtime_put_sync(void *dev);
int osal_pm_runtime_active(void *dev);
int osal_pm_runtime_suspended(void *dev);
int osal_pm_runtime_enabled(void *dev);

/* time and arithmetic */
unsigned long osal_msecs_to_jiffies(unsigned int ms);
void osal_msleep(unsigned int ms);
/* Spins instead of sleeping, so unlike osal_msleep it can be used in interrupt context or under a
   spinlock, at the cost of a busy CPU. */
void osal_mdelay(unsigned int ms);
void osal_udelay(unsigned int us);
/* Kernel code on a 32-bit target cannot count on the plain / operator for 64-bit dividends, as the
   compiler's helper for it may not be linked in. The divisor is limited to 32 bits. */
unsigned long long osal_div_u64(unsigned long long dividend, unsigned int divisor);
long long osal_div_s64(long long dividend, int divisor);

/* others */
void osal_panic(const char *func, int line, const char *cond);
void osal_dump_stack(void);
void osal_arch_send_ipi_rtos(int number);

/* Fatal assertion of an internal invariant; never reached by user input. */
#define OSAL_BUG_ON(cond)                          \
    do {                                           \
        if (cond)                                  \
            osal_panic(__func__, __LINE__, #cond); \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
