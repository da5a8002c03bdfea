// SPDX-License-Identifier: GPL-2.0
/*
 * linux_osal stand-in: the osal_ wrappers over the Linux kernel API. Each
 * lock, wait and completion handle owns a kmalloc'd kernel object.
 */
#include <linux/atomic.h>
#include <linux/clk.h>
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/gpio/consumer.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kthread.h>
#include <linux/math64.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <linux/semaphore.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>
#include <linux/wait.h>

#include "kmx_board.h"
#include "linux_osal.h"

/* ---------------- board and sleeping-call check ---------------- */

static const struct osal_board_ops __rcu *osal_board;
// Serialises attach and detach only. Readers of osal_board never take it; they use RCU, which lets
// register accessors run in interrupt context.
static DEFINE_MUTEX(osal_board_lock);

// The first board wins: a second attach gets -EBUSY and leaves the current one in place. The ops
// table is kept by pointer, so it must stay valid until osal_board_detach returns.
int osal_board_attach(const struct osal_board_ops *ops)
{
	int ret = 0;

	mutex_lock(&osal_board_lock);
	// The pointer is only compared with NULL here, not followed, so no read-side section is
	// needed.
	if (rcu_access_pointer(osal_board))
		ret = -EBUSY;
	else
		rcu_assign_pointer(osal_board, ops);
	mutex_unlock(&osal_board_lock);
	return ret;
}
EXPORT_SYMBOL(osal_board_attach);

void osal_board_detach(const struct osal_board_ops *ops)
{
	mutex_lock(&osal_board_lock);
	// Clears the slot only for the table that holds it, so a caller whose attach failed with
	// -EBUSY cannot remove another's board.
	if (rcu_access_pointer(osal_board) == ops)
		RCU_INIT_POINTER(osal_board, NULL);
	mutex_unlock(&osal_board_lock);
	// Waits until every reader that may have fetched the old pointer has left its read-side
	// section. After this the ops table may be freed or its module unloaded. The wait sleeps, so
	// detach needs process context.
	synchronize_rcu();
}
EXPORT_SYMBOL(osal_board_detach);

/* Only the board's windows: for callers that must never map arbitrary
 * physical memory. */
void __iomem *osal_board_map(unsigned long phys, unsigned long size)
{
	const struct osal_board_ops *board;
	void __iomem *addr = NULL;

	// The board's callback runs inside the read-side section, which keeps its table alive but also
	// means that the callback must not sleep. The same holds for the other board calls in this
	// file.
	rcu_read_lock();
	board = rcu_dereference(osal_board);
	if (board)
		addr = board->map(phys, size);
	rcu_read_unlock();
	return addr;
}
EXPORT_SYMBOL(osal_board_map);

// Only reports: the WARN prints a backtrace and the caller then goes on with its sleeping call.
// The wrappers check up front so that a wrong context shows even when the call would not have had
// to sleep.
void osal_check_may_sleep(const char *what)
{
	WARN(irqs_disabled() || in_interrupt(),
	     "linux_osal: %s may sleep, called with interrupts off or in interrupt context\n",
	     what);
}
EXPORT_SYMBOL(osal_check_may_sleep);

/* ---------------- memory and strings ---------------- */

void *osal_kmalloc(unsigned long size, unsigned int flags)
{
	// Flags act as a yes or no, not as GFP bits: 0 gives a GFP_KERNEL allocation that may sleep,
	// and any other value gives GFP_ATOMIC, usable under spin locks but quicker to fail.
	if (!flags)
		osal_check_may_sleep("osal_kmalloc");
	return kmalloc(size, flags ? GFP_ATOMIC : GFP_KERNEL);
}
EXPORT_SYMBOL(osal_kmalloc);

void osal_kfree(const void *addr)
{
	kfree(addr);
}
EXPORT_SYMBOL(osal_kfree);

void *osal_vmalloc(unsigned long size)
{
	osal_check_may_sleep("osal_vmalloc");
	return vmalloc(size);
}
EXPORT_SYMBOL(osal_vmalloc);

void osal_vfree(const void *addr)
{
	vfree(addr);
}
EXPORT_SYMBOL(osal_vfree);

void *osal_memset(void *str, int c, unsigned long n)
{
	return memset(str, c, n);
}
EXPORT_SYMBOL(osal_memset);

void *osal_memcpy(void *dst, const void *src, unsigned long n)
{
	return memcpy(dst, src, n);
}
EXPORT_SYMBOL(osal_memcpy);

unsigned long osal_copy_from_user(void *to, const void __user *from,
				  unsigned long n)
{
	// The result is the number of bytes not copied, so 0 means success. If 16 bytes are asked for
	// and 6 could not be read, it returns 6, not a negative error code.
	return copy_from_user(to, from, n);
}
EXPORT_SYMBOL(osal_copy_from_user);

unsigned long osal_copy_to_user(void __user *to, const void *from,
				unsigned long n)
{
	return copy_to_user(to, from, n);
}
EXPORT_SYMBOL(osal_copy_to_user);

int osal_strlen(const char *s)
{
	return (int)strlen(s);
}
EXPORT_SYMBOL(osal_strlen);

int osal_strcmp(const char *a, const char *b)
{
	return strcmp(a, b);
}
EXPORT_SYMBOL(osal_strcmp);

int osal_strncmp(const char *a, const char *b, int n)
{
	return strncmp(a, b, n);
}
EXPORT_SYMBOL(osal_strncmp);

long osal_strtol(const char *s, char **end, unsigned int base)
{
	// Base 0 takes the base from the prefix, so "0x10" gives 16 and "010" gives 8. Overflow is not
	// reported.
	return simple_strtol(s, end, base);
}
EXPORT_SYMBOL(osal_strtol);

int osal_snprintf(char *buf, int size, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	// Returns the length the full text would need, not what was stored: "hello" into a size of 4
	// stores "hel" and returns 5. A result of size or more means the text was cut.
	n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
EXPORT_SYMBOL(osal_snprintf);

int osal_seq_printf(void *seqfile, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	seq_vprintf(seqfile, fmt, ap);
	va_end(ap);
	// A full buffer is not reported here: seq_file notices the overflow itself and runs the show
	// function again with a larger buffer.
	return 0;
}
EXPORT_SYMBOL(osal_seq_printf);

int osal_printk(const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
EXPORT_SYMBOL(osal_printk);

/* ---------------- locks and atomics ---------------- */

int osal_spin_lock_init(osal_spinlock_t *lock)
{
	spinlock_t *p = kmalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -1;
	spin_lock_init(p);
	lock->lock = p;
	return 0;
}
EXPORT_SYMBOL(osal_spin_lock_init);

void osal_spin_lock_destroy(osal_spinlock_t *lock)
{
	kfree(lock->lock);
	lock->lock = NULL;
}
EXPORT_SYMBOL(osal_spin_lock_destroy);

void osal_spin_lock_irqsave(osal_spinlock_t *lock, unsigned long *flags)
{
	unsigned long f;

	// The saved interrupt state goes to a local first, and *flags is written once the lock is
	// held. If callers share one flags variable, a waiting CPU therefore cannot overwrite the
	// state that the holder will restore.
	spin_lock_irqsave((spinlock_t *)lock->lock, f);
	*flags = f;
}
EXPORT_SYMBOL(osal_spin_lock_irqsave);

void osal_spin_unlock_irqrestore(osal_spinlock_t *lock, unsigned long *flags)
{
	spin_unlock_irqrestore((spinlock_t *)lock->lock, *flags);
}
EXPORT_SYMBOL(osal_spin_unlock_irqrestore);

int osal_mutex_init(osal_mutex_t *mutex)
{
	struct mutex *p = kmalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -1;
	mutex_init(p);
	mutex->mutex = p;
	return 0;
}
EXPORT_SYMBOL(osal_mutex_init);

int osal_mutex_lock(osal_mutex_t *mutex)
{
	osal_check_may_sleep("osal_mutex_lock");
	mutex_lock(mutex->mutex);
	return 0;
}
EXPORT_SYMBOL(osal_mutex_lock);

void osal_mutex_unlock(osal_mutex_t *mutex)
{
	mutex_unlock(mutex->mutex);
}
EXPORT_SYMBOL(osal_mutex_unlock);

void osal_mutex_destroy(osal_mutex_t *mutex)
{
	// mutex_destroy may look inside the mutex, so NULL is kept from it. With the pointer cleared
	// below, a second destroy does nothing.
	if (mutex->mutex)
		mutex_destroy((struct mutex *)mutex->mutex);
	kfree(mutex->mutex);
	mutex->mutex = NULL;
}
EXPORT_SYMBOL(osal_mutex_destroy);

int osal_sema_init(osal_semaphore_t *sem, int val)
{
	struct semaphore *p = kmalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -1;
	// val is the number of downs that succeed without waiting: 1 lets one holder in, while 0 makes
	// the first down wait for an osal_up.
	sema_init(p, val);
	sem->sem = p;
	return 0;
}
EXPORT_SYMBOL(osal_sema_init);

void osal_sema_destroy(osal_semaphore_t *sem)
{
	kfree(sem->sem);
	sem->sem = NULL;
}
EXPORT_SYMBOL(osal_sema_destroy);

int osal_down_interruptible(osal_semaphore_t *sem)
{
	osal_check_may_sleep("osal_down_interruptible");
	// Returns 0 once the semaphore is taken and -EINTR if a signal ended the wait. In the second
	// case it is not held, so osal_up must not follow.
	return down_interruptible(sem->sem);
}
EXPORT_SYMBOL(osal_down_interruptible);

// The limit is in jiffies, unlike the wait and completion wrappers, which take milliseconds;
// osal_msecs_to_jiffies converts. On expiry it returns -ETIME without the semaphore.
int osal_down_timeout(osal_semaphore_t *sem, unsigned long jiffies)
{
	osal_check_may_sleep("osal_down_timeout");
	return down_timeout(sem->sem, (long)jiffies);
}
EXPORT_SYMBOL(osal_down_timeout);

void osal_up(osal_semaphore_t *sem)
{
	up(sem->sem);
}
EXPORT_SYMBOL(osal_up);

int osal_atomic_init(osal_atomic_t *atomic)
{
	atomic_t *p = kmalloc(sizeof(*p), GFP_KERNEL);

	if (!p)
		return -1;
	atomic_set(p, 0);
	atomic->atomic = p;
	return 0;
}
EXPORT_SYMBOL(osal_atomic_init);

void osal_atomic_destroy(osal_atomic_t *atomic)
{
	kfree(atomic->atomic);
	atomic->atomic = NULL;
}
EXPORT_SYMBOL(osal_atomic_destroy);

void osal_atomic_set(osal_atomic_t *atomic, int i)
{
	atomic_set((atomic_t *)atomic->atomic, i);
}
EXPORT_SYMBOL(osal_atomic_set);

int osal_atomic_read(osal_atomic_t *atomic)
{
	return atomic_read((atomic_t *)atomic->atomic);
}
EXPORT_SYMBOL(osal_atomic_read);

int osal_atomic_inc_return(osal_atomic_t *atomic)
{
	return atomic_inc_return((atomic_t *)atomic->atomic);
}
EXPORT_SYMBOL(osal_atomic_inc_return);

int osal_atomic_dec_return(osal_atomic_t *atomic)
{
	return atomic_dec_return((atomic_t *)atomic->atomic);
}
EXPORT_SYMBOL(osal_atomic_dec_return);

/* ---------------- waiting ---------------- */

int osal_wait_init(osal_wait_t *wait)
{
	// Allocates with GFP_ATOMIC, so unlike the lock and completion inits this one can be called
	// where sleeping is not allowed.
	wait_queue_head_t *wq = kmalloc(sizeof(*wq), GFP_ATOMIC);

	if (!wq)
		return -1;
	init_waitqueue_head(wq);
	wait->wait = wq;
	return 0;
}
EXPORT_SYMBOL(osal_wait_init);

void osal_wait_destroy(osal_wait_t *wait)
{
	kfree(wait->wait);
	wait->wait = NULL;
}
EXPORT_SYMBOL(osal_wait_destroy);

void osal_wakeup(osal_wait_t *wait)
{
	// Waiters test their condition again after waking, so the state that the condition reads must
	// be changed before this call, or they go back to sleep.
	wake_up_all((wait_queue_head_t *)wait->wait);
}
EXPORT_SYMBOL(osal_wakeup);

int osal_wait_event_interruptible(osal_wait_t *wait, osal_wait_cond_func_t func,
				  const void *param)
{
	wait_queue_head_t *wq = wait->wait;

	osal_check_may_sleep("osal_wait_event_interruptible");
	// func is called once up front and again after each wakeup, possibly with the task already
	// marked as sleeping, so it should be short and must not block. Returns 0 when it holds and
	// -ERESTARTSYS on a signal.
	return wait_event_interruptible(*wq, func(param));
}
EXPORT_SYMBOL(osal_wait_event_interruptible);

int osal_wait_event_timeout_interruptible(osal_wait_t *wait,
					  osal_wait_cond_func_t func,
					  const void *param, unsigned long ms)
{
	wait_queue_head_t *wq = wait->wait;

	osal_check_may_sleep("osal_wait_event_timeout_interruptible");
	// Three outcomes: 0 when time ran out with the condition still false, a negative code on a
	// signal, and otherwise the jiffies left, at least 1. With HZ at 100, a 50 ms limit and a
	// condition already true, the result is 5.
	return (int)wait_event_interruptible_timeout(*wq, func(param),
						     msecs_to_jiffies(ms));
}
EXPORT_SYMBOL(osal_wait_event_timeout_interruptible);

int osal_init_completion(osal_completion_t *com)
{
	struct completion *c = kmalloc(sizeof(*c), GFP_KERNEL);

	if (!c)
		return -1;
	init_completion(c);
	com->completion = c;
	return 0;
}
EXPORT_SYMBOL(osal_init_completion);

void osal_complete(osal_completion_t *com)
{
	// Releases one waiter. With nobody waiting, the completion is remembered and the next wait
	// returns at once, so completing before the wait loses nothing.
	complete(com->completion);
}
EXPORT_SYMBOL(osal_complete);

void osal_wait_for_completion(osal_completion_t *com)
{
	osal_check_may_sleep("osal_wait_for_completion");
	// Signals do not end this wait and it has no limit, so some path must be certain to call
	// osal_complete.
	wait_for_completion(com->completion);
}
EXPORT_SYMBOL(osal_wait_for_completion);

unsigned long osal_wait_for_completion_timeout(osal_completion_t *com,
					       unsigned long ms)
{
	osal_check_may_sleep("osal_wait_for_completion_timeout");
	// Returns 0 on timeout, otherwise the jiffies left, at least 1. Success is therefore nonzero,
	// the reverse of the wrappers that return 0 for success.
	return wait_for_completion_timeout(com->completion,
					   msecs_to_jiffies(ms));
}
EXPORT_SYMBOL(osal_wait_for_completion_timeout);

void osal_completion_destroy(osal_completion_t *com)
{
	kfree(com->completion);
	com->completion = NULL;
}
EXPORT_SYMBOL(osal_completion_destroy);

/* ---------------- timers ---------------- */

struct osal_timer_box {
	struct timer_list timer;
	osal_timer_t *owner;
};

static void osal_timer_fire(struct timer_list *t)
{
	struct osal_timer_box *box = from_timer(box, t, timer);

	// function and data are read from the handle at expiry, so they can be set after init. The
	// callback runs in softirq context and must not sleep.
	if (box->owner->function)
		box->owner->function(box->owner->data);
}

int osal_timer_init(osal_timer_t *timer)
{
	struct osal_timer_box *box;

	if (!timer)
		return -1;
	box = kzalloc(sizeof(*box), GFP_KERNEL);
	if (!box)
		return -1;
	box->owner = timer;
	timer_setup(&box->timer, osal_timer_fire, 0);
	timer->timer = box;
	return 0;
}
EXPORT_SYMBOL(osal_timer_init);

int osal_set_timer(osal_timer_t *timer, unsigned long interval_ms)
{
	struct osal_timer_box *box = timer->timer;

	if (!box)
		return -1;
	// Arming a pending timer moves its expiry instead of adding a second one. The timer fires once
	// per call, so a periodic user sets it again from the callback. Milliseconds round up: 15 ms
	// at HZ 100 becomes 2 jiffies.
	mod_timer(&box->timer, jiffies + msecs_to_jiffies(interval_ms));
	return 0;
}
EXPORT_SYMBOL(osal_set_timer);

int osal_del_timer(osal_timer_t *timer)
{
	struct osal_timer_box *box = timer->timer;

	// Returns 1 if a pending timer was stopped, else 0. A callback already running on another CPU
	// may still be running on return; only osal_timer_destroy waits for it.
	return box ? del_timer(&box->timer) : 0;
}
EXPORT_SYMBOL(osal_del_timer);

void osal_timer_destroy(osal_timer_t *timer)
{
	struct osal_timer_box *box = timer->timer;

	if (!box)
		return;
	// Waits for a running callback to end before the box it uses is freed. Calling destroy from
	// the timer's own callback would thus wait for itself forever.
	del_timer_sync(&box->timer);
	kfree(box);
	timer->timer = NULL;
}
EXPORT_SYMBOL(osal_timer_destroy);

/* ---------------- threads and interrupts ---------------- */

osal_task_t *osal_kthread_create(osal_kthread_fn_t fn, void *data,
				 const char *name)
{
	osal_task_t *task = kmalloc(sizeof(*task), GFP_KERNEL);
	struct task_struct *t;

	if (!task)
		return NULL;
	// The thread is woken at once, so fn may run before this function returns the handle. Passing
	// name through "%s" keeps percent signs in it from being read as a format.
	t = kthread_run(fn, data, "%s", name);
	if (IS_ERR(t)) {
		kfree(task);
		return NULL;
	}
	task->task = t;
	return task;
}
EXPORT_SYMBOL(osal_kthread_create);

void osal_kthread_destroy(osal_task_t *task, unsigned int stop_flag)
{
	if (!task)
		return;
	// kthread_stop sets the flag that osal_kthread_should_stop reads, wakes the thread and waits
	// for fn to return, so fn must poll that flag. With stop_flag 0 only the handle is freed and
	// the thread is left alone.
	if (stop_flag)
		kthread_stop(task->task);
	kfree(task);
}
EXPORT_SYMBOL(osal_kthread_destroy);

int osal_kthread_should_stop(void)
{
	return kthread_should_stop();
}
EXPORT_SYMBOL(osal_kthread_should_stop);

// One registered interrupt. Its address is the cookie given to the kernel, through which the two
// trampolines below find the caller's handlers and dev; the list node lets osal_free_irq find that
// cookie again from irq and dev.
struct osal_irq {
	struct list_head node;
	unsigned int irq;
	void *dev;
	osal_irq_handler_t handler;
	osal_irq_handler_t thread_fn;
};

static LIST_HEAD(osal_irqs);
static DEFINE_MUTEX(osal_irq_lock);

static irqreturn_t osal_irq_hard(int irq, void *cookie)
{
	struct osal_irq *oi = cookie;

	return (irqreturn_t)oi->handler(irq, oi->dev);
}

static irqreturn_t osal_irq_thread(int irq, void *cookie)
{
	struct osal_irq *oi = cookie;

	return (irqreturn_t)oi->thread_fn(irq, oi->dev);
}

// With a handler, it runs in hard interrupt context and can ask for thread_fn to be woken. Without
// one, the kernel's default handler just wakes the thread, and IRQF_ONESHOT keeps the line masked
// until thread_fn ends. Returns 0 or a negative error code.
int osal_request_irq(unsigned int irq, osal_irq_handler_t handler,
		     osal_irq_handler_t thread_fn, const char *name, void *dev)
{
	struct osal_irq *oi = kzalloc(sizeof(*oi), GFP_KERNEL);
	int ret;

	if (!oi)
		return -ENOMEM;
	// The record is filled in before the request because the interrupt can fire as soon as that
	// succeeds. Joining the list can wait until afterwards, since the trampolines never use the
	// list.
	oi->irq = irq;
	oi->dev = dev;
	oi->handler = handler;
	oi->thread_fn = thread_fn;
	/* Not shared: the engines have no status word that tells their
	 * interrupt from another device's, so their handlers claim every one.
	 */
	ret = request_threaded_irq(irq, handler ? osal_irq_hard : NULL,
				   thread_fn ? osal_irq_thread : NULL,
				   handler ? 0 : IRQF_ONESHOT, name, oi);
	if (ret) {
		kfree(oi);
		return ret;
	}
	mutex_lock(&osal_irq_lock);
	list_add(&oi->node, &osal_irqs);
	mutex_unlock(&osal_irq_lock);
	return 0;
}
EXPORT_SYMBOL(osal_request_irq);

void osal_free_irq(unsigned int irq, void *dev)
{
	struct osal_irq *oi, *tmp;

	mutex_lock(&osal_irq_lock);
	// The safe form of the walk is needed because matching records are freed inside the loop.
	list_for_each_entry_safe(oi, tmp, &osal_irqs, node) {
		if (oi->irq == irq && oi->dev == dev) {
			// Waits for running handlers, so the record can be freed after it. As osal_irq_lock is
			// held meanwhile, a handler thread must not request or free interrupts through these
			// wrappers.
			free_irq(irq, oi);
			list_del(&oi->node);
			kfree(oi);
		}
	}
	mutex_unlock(&osal_irq_lock);
}
EXPORT_SYMBOL(osal_free_irq);

void osal_enable_irq(unsigned int irq)
{
	enable_irq(irq);
}
EXPORT_SYMBOL(osal_enable_irq);

void osal_disable_irq(unsigned int irq)
{
	// Waits for a running handler to finish, so calling it from that interrupt's own handler would
	// deadlock. Disables nest: two of them need two osal_enable_irq calls.
	disable_irq(irq);
}
EXPORT_SYMBOL(osal_disable_irq);

/* ---------------- registers and mappings ---------------- */

void __iomem *osal_ioremap(unsigned long phys_addr, unsigned long size)
{
	void __iomem *addr = osal_board_map(phys_addr, size);

	// The board is asked first, so its windows take precedence over real memory at the same
	// physical address. Addresses it declines are mapped from the machine.
	return addr ? addr : ioremap(phys_addr, size);
}
EXPORT_SYMBOL(osal_ioremap);

// The board's unmap tells whether the address was one of its own. Board windows should be released
// while the board is attached; after a detach the address would go to iounmap, which never mapped
// it.
void osal_iounmap(void __iomem *addr)
{
	const struct osal_board_ops *board;
	bool done = false;

	rcu_read_lock();
	board = rcu_dereference(osal_board);
	if (board)
		done = board->unmap(addr);
	rcu_read_unlock();
	if (!done)
		iounmap(addr);
}
EXPORT_SYMBOL(osal_iounmap);

/* A board register reaches its model; everything else is the machine's. */
unsigned int osal_ioread32(const volatile void __iomem *addr)
{
	const struct osal_board_ops *board;
	bool done = false;
	u32 value = 0;

	rcu_read_lock();
	board = rcu_dereference(osal_board);
	if (board)
		done = board->read32(addr, &value);
	rcu_read_unlock();
	// The value counts only if the board claimed the address; otherwise the real register is read,
	// after the read-side section has ended.
	return done ? value : readl(addr);
}
EXPORT_SYMBOL(osal_ioread32);

void osal_iowrite32(unsigned int value, volatile void __iomem *addr)
{
	const struct osal_board_ops *board;
	bool done = false;

	rcu_read_lock();
	board = rcu_dereference(osal_board);
	if (board)
		done = board->write32(value, addr);
	rcu_read_unlock();
	if (!done)
		writel(value, addr);
}
EXPORT_SYMBOL(osal_iowrite32);

// Protection bits travel as a plain unsigned long, so callers need no pgprot_t. An mmap handler
// can take them from osal_vm_page_prot, pass them through here and hand the result to
// osal_remap_pfn_range.
unsigned long osal_pgprot_noncached(unsigned long prot)
{
	return pgprot_val(pgprot_noncached(__pgprot(prot)));
}
EXPORT_SYMBOL(osal_pgprot_noncached);

unsigned long osal_vm_page_prot(osal_vm_t *vm)
{
	return pgprot_val(((struct vm_area_struct *)vm->vm)->vm_page_prot);
}
EXPORT_SYMBOL(osal_vm_page_prot);

int osal_remap_pfn_range(osal_vm_t *vm, unsigned long addr, unsigned long pfn,
			 unsigned long size, unsigned long prot)
{
	// pfn counts pages while size counts bytes: with 4 KiB pages, physical address 0x10000000 is
	// pfn 0x10000.
	return remap_pfn_range(vm->vm, addr, pfn, size, __pgprot(prot));
}
EXPORT_SYMBOL(osal_remap_pfn_range);

/* ---------------- platform, device tree, clocks and power ---------------- */

int osal_platform_driver_register(void *drv)
{
	// The owner recorded is this module rather than the caller's, so a caller must unregister its
	// driver before it unloads.
	return __platform_driver_register(drv, THIS_MODULE);
}
EXPORT_SYMBOL(osal_platform_driver_register);

void osal_platform_driver_unregister(void *drv)
{
	platform_driver_unregister(drv);
}
EXPORT_SYMBOL(osal_platform_driver_unregister);

int osal_platform_get_irq_byname(void *pdev, const char *name)
{
	// The optional variant logs nothing when the name is missing; the caller sees just the
	// negative error code.
	return platform_get_irq_byname_optional(pdev, name);
}
EXPORT_SYMBOL(osal_platform_get_irq_byname);

int osal_platform_get_resource_byname(void *pdev, unsigned int type,
				      const char *name,
				      struct osal_resource *res)
{
	struct resource *r = platform_get_resource_byname(pdev, type, name);

	if (!r)
		return -1;
	// end is the last address inside the range, so the size is end - start + 1: 0x1000 to 0x1fff
	// is 0x1000 bytes. When the lookup fails, res is left unwritten.
	res->start = r->start;
	res->end = r->end;
	return 0;
}
EXPORT_SYMBOL(osal_platform_get_resource_byname);

int osal_of_property_read_u32(const void *np, const char *name,
			      unsigned int *value)
{
	const struct osal_board_ops *board;
	bool done = false;

	rcu_read_lock();
	board = rcu_dereference(osal_board);
	// This callback is optional, hence the extra test. A board that answers overrides the device
	// tree; otherwise the tree is read, and a missing property gives a negative error code.
	if (board && board->property_u32)
		done = board->property_u32(np, name, value);
	rcu_read_unlock();
	if (done)
		return 0;
	return of_property_read_u32(np, name, value);
}
EXPORT_SYMBOL(osal_of_property_read_u32);

void *osal_devm_gpiod_get_optional(void *dev, const char *name,
				   unsigned int flags)
{
	struct gpio_desc *d =
		devm_gpiod_get_optional(dev, name, (enum gpiod_flags)flags);

	// A line that is not described and one that could not be obtained both come back as NULL.
	// gpiolib accepts a NULL descriptor as an absent optional line, so setting its direction then
	// returns 0.
	return IS_ERR(d) ? NULL : d;
}
EXPORT_SYMBOL(osal_devm_gpiod_get_optional);

int osal_gpiod_direction_output(void *gpio, int value)
{
	return gpiod_direction_output(gpio, value);
}
EXPORT_SYMBOL(osal_gpiod_direction_output);

void *osal_devm_clk_get(void *dev, const char *id)
{
	struct clk *clk = devm_clk_get(dev, id);

	// Errors become NULL, so callers test for NULL and never with IS_ERR; the reason for the
	// failure is not passed on.
	return IS_ERR(clk) ? NULL : clk;
}
EXPORT_SYMBOL(osal_devm_clk_get);

void osal_devm_clk_put(void *dev, void *clk)
{
	// devm_clk_put warns about a clock it did not hand out, so the NULL that stands for a failed
	// get is skipped.
	if (clk)
		devm_clk_put(dev, clk);
}
EXPORT_SYMBOL(osal_devm_clk_put);

int osal_clk_set_rate(void *clk, unsigned long rate)
{
	return clk_set_rate(clk, rate);
}
EXPORT_SYMBOL(osal_clk_set_rate);

unsigned long osal_clk_get_rate(void *clk)
{
	return clk_get_rate(clk);
}
EXPORT_SYMBOL(osal_clk_get_rate);

int osal_clk_prepare_enable(void *clk)
{
	// Each success must be matched by one osal_clk_disable_unprepare, as the clock keeps counts of
	// its users.
	return clk_prepare_enable(clk);
}
EXPORT_SYMBOL(osal_clk_prepare_enable);

void osal_clk_disable_unprepare(void *clk)
{
	clk_disable_unprepare(clk);
}
EXPORT_SYMBOL(osal_clk_disable_unprepare);

void osal_pm_runtime_enable(void *dev)
{
	pm_runtime_enable(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_enable);

void osal_pm_runtime_disable(void *dev)
{
	pm_runtime_disable(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_disable);

int osal_pm_runtime_get_sync(void *dev)
{
	// Returns 0 after a resume, 1 if the device was already active and a negative code on failure,
	// so test for less than 0. The usage count rises even on failure and still needs a matching
	// put.
	return pm_runtime_get_sync(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_get_sync);

int osal_pm_runtime_put_sync(void *dev)
{
	return pm_runtime_put_sync(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_put_sync);

int osal_pm_runtime_active(void *dev)
{
	// Also true while runtime PM is disabled for the device, whatever its status, whereas
	// osal_pm_runtime_suspended is then false.
	return pm_runtime_active(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_active);

int osal_pm_runtime_suspended(void *dev)
{
	return pm_runtime_suspended(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_suspended);

int osal_pm_runtime_enabled(void *dev)
{
	return pm_runtime_enabled(dev);
}
EXPORT_SYMBOL(osal_pm_runtime_enabled);

/* ---------------- time and arithmetic ---------------- */

unsigned long osal_msecs_to_jiffies(unsigned int ms)
{
	return msecs_to_jiffies(ms);
}
EXPORT_SYMBOL(osal_msecs_to_jiffies);

void osal_msleep(unsigned int ms)
{
	osal_check_may_sleep("osal_msleep");
	msleep(ms);
}
EXPORT_SYMBOL(osal_msleep);

void osal_mdelay(unsigned int ms)
{
	// Spins instead of sleeping, so it works in interrupt context and under spin locks, at the
	// cost of holding the CPU for the whole time.
	mdelay(ms);
}
EXPORT_SYMBOL(osal_mdelay);

void osal_udelay(unsigned int us)
{
	udelay(us);
}
EXPORT_SYMBOL(osal_udelay);

unsigned long long osal_div_u64(unsigned long long dividend,
				unsigned int divisor)
{
	// Plain 64-bit division does not link in 32-bit kernels, hence the helper. The divisor must
	// not be 0.
	return div_u64(dividend, divisor);
}
EXPORT_SYMBOL(osal_div_u64);

long long osal_div_s64(long long dividend, int divisor)
{
	// Rounds toward zero: -7 divided by 2 gives -3.
	return div_s64(dividend, divisor);
}
EXPORT_SYMBOL(osal_div_s64);

/* ---------------- others ---------------- */

void osal_panic(const char *func, int line, const char *cond)
{
	// Does not return, so code after a failed check never runs with the broken state.
	panic("invariant broken: %s:%d: %s\n", func, line, cond);
}
EXPORT_SYMBOL(osal_panic);

void osal_dump_stack(void)
{
	dump_stack();
}
EXPORT_SYMBOL(osal_dump_stack);

void osal_arch_send_ipi_rtos(int number)
{
	/* No RTOS core shares this machine's processor. */
	pr_info("linux_osal: ipi %d to the RTOS core\n", number);
}
EXPORT_SYMBOL(osal_arch_send_ipi_rtos);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("linux_osal stand-in: osal_ wrappers over the kernel API");
