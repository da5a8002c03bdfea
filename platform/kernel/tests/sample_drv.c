/*
 * A small driver for the harness's own tests: one device with an index
 * selected per open file, ioctls in every direction, an interruptible wait,
 * a threaded interrupt, a register bank and a proc file with a write side.
 */
#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_zubi.h"
#include "linux_osal.h"
#include "sample_drv.h"

static int smp_irq = 42;
module_param(smp_irq, int, 0444);

static struct zubi_device *smp_dev;
static osal_wait_t smp_wait;
static osal_spinlock_t smp_lock;
static void __iomem *smp_regs;
/* Guarded by smp_lock. The interrupt thread sets it and a successful SMP_IOC_WAIT clears it. */
static int smp_event;
static int smp_hard_count;
static int smp_thread_count;
/* The last values written, kept beside the registers. SMP_IOC_GET_VALUE reads the register
   instead, and the proc file shows and sets only entry 0 without touching the hardware. */
static u32 smp_value[SMP_INDEX_NUM];

static int smp_open(void *private_data) {
    *(u32 *)private_data = 0;
    return 0;
}

static int smp_release(void *private_data) {
    (void)private_data;
    return 0;
}

/* The interrupt thread sets the event under the lock; read it the same way. */
static int smp_event_ready(const void *param) {
    unsigned long flags;
    int ready;

    osal_spin_lock_irqsave(&smp_lock, &flags);
    ready = *(const int *)param != 0;
    osal_spin_unlock_irqrestore(&smp_lock, &flags);
    return ready;
}

/* Here arg is the address of a kernel copy of the record, so it is dereferenced directly, and
   private_data is the open file's index word. */
static long smp_ioctl(unsigned int cmd, unsigned long arg, void *private_data) {
    u32 *index = private_data;
    struct smp_echo *echo = (struct smp_echo *)arg;
    unsigned long flags;
    int ret;

    /* Handled before the range check, so that a file with a bad index can still be given a good
       one. */
    if (cmd == SMP_IOC_SET_INDEX) {
        *index = *(u32 *)arg;
        return 0;
    }
    /* Applies to every other command, even to those that do not use the index. */
    if (*index >= SMP_INDEX_NUM)
        return KMX_DEF_ERR(SMP_MOD_ID, 3);
    switch (cmd) {
        case SMP_IOC_SET_VALUE:
            smp_value[*index] = *(u32 *)arg;
            /* Registers are four bytes apart, so index 2 writes at offset 8. */
            osal_iowrite32(*(u32 *)arg, (char __iomem *)smp_regs + 4 * *index);
            return 0;
        case SMP_IOC_GET_VALUE:
            *(u32 *)arg = osal_ioread32((char __iomem *)smp_regs + 4 * *index);
            return 0;
        case SMP_IOC_ECHO:
            echo->out = echo->in + 1;
            return 0;
        case SMP_IOC_WAIT:
            ret = osal_wait_event_timeout_interruptible(&smp_wait, smp_event_ready, &smp_event, 200);
            if (ret < 0)
                return ret;
            if (ret == 0)
                return KMX_DEF_ERR(SMP_MOD_ID, 0x40);
            /* The event is consumed so that the next wait blocks again. Several interrupts before
               this point count as one. */
            osal_spin_lock_irqsave(&smp_lock, &flags);
            smp_event = 0;
            osal_spin_unlock_irqrestore(&smp_lock, &flags);
            return 0;
        default:
            return KMX_DEF_ERR(SMP_MOD_ID, 3);
    }
}

static int smp_irq_hard(int irq, void *dev) {
    (void)irq;
    (void)dev;
    smp_hard_count++;
    return OSAL_IRQ_WAKE_THREAD;
}

static int smp_irq_thread(int irq, void *dev) {
    unsigned long flags;

    (void)irq;
    (void)dev;
    smp_thread_count++;
    /* The event is set before the wake-up, because a woken waiter checks its condition again and
       would go back to sleep if it were still 0. */
    osal_spin_lock_irqsave(&smp_lock, &flags);
    smp_event = 1;
    osal_spin_unlock_irqrestore(&smp_lock, &flags);
    osal_wakeup(&smp_wait);
    return OSAL_IRQ_HANDLED;
}

static int smp_proc_show(void *seqfile) {
    zubi_module_show_kmp_version(seqfile, "[SMP]");
    osal_seq_printf(seqfile, "hard %d thread %d value0 %u\n", smp_hard_count, smp_thread_count, smp_value[0]);
    return 0;
}

static ssize_t smp_proc_write(void *file, const char __user *buf, size_t count, long long *ppos) {
    char text[16];
    /* Leaves room for the terminator. A write of 20 bytes uses the first 15 but still returns 20,
       so the writer does not send the rest again. */
    size_t n = count < sizeof(text) - 1 ? count : sizeof(text) - 1;

    (void)file;
    (void)ppos;
    if (osal_copy_from_user(text, buf, n))
        return -14;
    text[n] = '\0';
    smp_value[0] = (u32)osal_strtol(text, NULL, 10);
    return (ssize_t)count;
}

static struct zubi_fops smp_fops = {
    .open = smp_open,
    .release = smp_release,
    .unlocked_ioctl = smp_ioctl,
};

/* Takes its resources in a fixed order, and each failure jumps to the label that undoes just the
   steps already done. */
static int __init smp_init(void) {
    struct zubi_proc_entry *proc;

    /* Cleared here because a driver can be loaded again in the same process with its statics still
       holding old values. */
    smp_hard_count = 0;
    smp_thread_count = 0;
    smp_event = 0;
    smp_regs = osal_ioremap(SMP_REG_BASE, 0x100);
    if (!smp_regs)
        return -1;
    if (osal_wait_init(&smp_wait) < 0)
        goto err_unmap;
    if (osal_spin_lock_init(&smp_lock) < 0)
        goto err_wait;
    smp_dev = zubi_device_create("smp");
    if (!smp_dev)
        goto err_lock;
    smp_dev->minor = 0;
    /* Must be set before registration, which refuses a device without operations. */
    smp_dev->fops = &smp_fops;
    if (zubi_device_register(smp_dev) < 0)
        goto err_destroy;
    proc = zubi_create_proc_entry("smp");
    if (!proc)
        goto err_unregister;
    proc->read = smp_proc_show;
    proc->write = smp_proc_write;
    /* Requested last, because the handlers use the lock and the wait queue and may run as soon as
       the line is requested. */
    if (osal_request_irq((unsigned int)smp_irq, smp_irq_hard, smp_irq_thread, "smp", smp_dev) < 0)
        goto err_proc;
    log_trace(KMX_LOG_INFO, SMP_MOD_ID, "[Func]:%s [Line]:%d [Info]:smp loaded\n", __func__, __LINE__);
    return 0;

/* The labels fall through in the reverse order of the set-up, so a new step needs its undo at the
   matching place here and in smp_exit. */
err_proc:
    zubi_remove_proc_entry("smp");
err_unregister:
    zubi_device_unregister(smp_dev);
err_destroy:
    zubi_device_destroy(smp_dev);
err_lock:
    osal_spin_lock_destroy(&smp_lock);
err_wait:
    osal_wait_destroy(&smp_wait);
err_unmap:
    osal_iounmap(smp_regs);
    return -1;
}

static void __exit smp_exit(void) {
    /* Freed first, so that no handler can run once the lock and the wait queue are destroyed. */
    osal_free_irq((unsigned int)smp_irq, smp_dev);
    zubi_remove_proc_entry("smp");
    zubi_device_unregister(smp_dev);
    zubi_device_destroy(smp_dev);
    osal_spin_lock_destroy(&smp_lock);
    osal_wait_destroy(&smp_wait);
    osal_iounmap(smp_regs);
}

module_init(smp_init);
module_exit(smp_exit);
MODULE_LICENSE("GPL");
