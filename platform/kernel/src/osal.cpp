// linux_osal stand-in: memory, strings, locks, waits with signal injection,
// threads, interrupts and time, on the C++ standard library.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <map>
#include <sys/mman.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "linux_osal.h"

using namespace kmxt::detail;

namespace {

// Backs the driver-facing calls with standard C++ objects: init calls put a tracked object behind
// an opaque pointer, and destroy calls untrack and free it, so what a driver leaves behind shows
// in LiveObjects(). Interruptible waits re-test their condition in short ticks; on a thread using
// harness time, the timed semaphore and event waits instead advance the clock a millisecond per
// step. Interrupt handlers and timer functions run on the thread that calls FireIrq or
// AdvanceTimers, both of which release the harness lock before calling them. That lock guards the
// shared tables, while each waitable object has its own mutex.
struct Sem {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};
// Holds no event state: the condition belongs to the driver and is tested through its callback,
// and m only orders that test against a wake-up.
struct Wait {
    std::mutex m;
    std::condition_variable cv;
};
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    // Counts completions not yet consumed, so one signalled before anybody waits is not lost.
    unsigned done = 0;
};
struct Task {
    std::thread thread;
    // Atomic because osal_kthread_destroy sets it from another thread while the task polls it.
    std::atomic<bool> stop{false};
};
struct Irq {
    osal_irq_handler_t handler = nullptr;
    osal_irq_handler_t thread_fn = nullptr;
    void *dev = nullptr;
    // A depth, not a flag: two disables need two enables before FireIrq delivers again.
    int disabled = 0;
    std::string name;
};

// The function and data are read from owner at expiry, so the driver's structure must stay in
// place while the timer exists.
struct Timer {
    osal_timer_t *owner = nullptr;
    bool armed = false;
    uint64_t due = 0;
};

// Null on threads that osal_kthread_create did not start, where osal_kthread_should_stop then
// returns 0.
thread_local Task *t_current_task = nullptr;
thread_local const char *t_hardirq = nullptr;  // the handler's name while one runs
std::map<unsigned, Irq> g_irqs;
std::map<const void *, int> g_clk_enabled;  // enable count by clock
// The timer clock in milliseconds, moved on by AdvanceTimers and zeroed by ResetOsal; the passing
// of real time does not touch it.
uint64_t g_timer_now = 0;

// A woken waiter re-tests its condition; waking also happens on this tick so
// that a driver that forgets a wake-up still shows up as a slow test, not a hang.
constexpr auto kTick = std::chrono::milliseconds(5);

template <typename Obj>
Obj *Make(const char *kind) {
    auto *o = new Obj();
    Track(o, kind);
    return o;
}
// Obj must be the type given to Make, since a void pointer tells delete nothing. The caller's
// pointer is nulled through the reference, so destroying twice does nothing the second time.
template <typename Obj>
void Drop(void *&p) {
    auto *o = static_cast<Obj *>(p);
    if (!o)
        return;
    // Untracking comes before the delete: once freed, the address may be reused and tracked by
    // another thread, whose entry a late erase would remove.
    Untrack(o);
    delete o;
    p = nullptr;
}

}  // namespace

namespace kmxt {
namespace detail {
void MightSleep(const char *what) {
    // The mark is per thread, so other threads may sleep while a handler runs on this one.
    if (!t_hardirq)
        return;
    std::fprintf(stderr, "sleeping call %s from the hard interrupt handler of %s\n", what, t_hardirq);
    std::abort();
}

std::vector<Timer *> &Timers() {
    static std::vector<Timer *> timers;
    return timers;
}

void ResetOsal() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_irqs.clear();
    g_clk_enabled.clear();
    g_timer_now = 0;
    ResetVirtualTime();
    // A driver's osal_timer_t still points at the deleted object, so it has to be initialised
    // again before further use.
    for (Timer *t : Timers())
        delete t;
    Timers().clear();
}
}  // namespace detail

int FireIrq(unsigned int irq) {
    Irq copy;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = g_irqs.find(irq);
        // An interrupt fired while disabled is dropped with -1, not kept pending for the next
        // enable.
        if (it == g_irqs.end() || it->second.disabled > 0)
            return -1;
        // Working on a copy lets the handler disable the line, or the thread function free it,
        // without invalidating the fields still in use here.
        copy = it->second;
    }
    // This start value makes the thread function run when there is no hard handler to ask for it.
    int ret = OSAL_IRQ_WAKE_THREAD;
    if (copy.handler) {
        // The mark covers the hard handler alone; the thread function below may sleep.
        t_hardirq = copy.name.c_str();
        ret = copy.handler(static_cast<int>(irq), copy.dev);
        t_hardirq = nullptr;
    }
    if (ret == OSAL_IRQ_WAKE_THREAD && copy.thread_fn)
        copy.thread_fn(static_cast<int>(irq), copy.dev);
    return ret;
}

// Runs expired timers in order of due time and returns how many ran. From time 100 with ms 50, a
// 20 ms timer that re-arms itself fires at 120 and 140; its next due time, 160, lies past 150, so
// the clock stops at 150 and the result is 2.
int AdvanceTimers(unsigned ms) {
    int ran = 0;
    uint64_t until;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        until = g_timer_now + ms;
    }
    for (;;) {
        osal_timer_t *fire = nullptr;
        {
            std::lock_guard<std::recursive_mutex> g(Lock());
            Timer *next = nullptr;
            // The strict comparison lets the timer created first win when due times are equal.
            for (Timer *t : Timers())
                if (t->armed && t->due <= until && (!next || t->due < next->due))
                    next = t;
            if (!next) {
                g_timer_now = until;
                return ran;
            }
            // The clock moves to the due time before the function runs, so that a re-arm counts
            // from the expiry and not from the end of the whole step.
            g_timer_now = next->due;
            // Disarmed before the call, since clearing it afterwards would cancel a re-arm made by
            // the function.
            next->armed = false;
            fire = next->owner;
        }
        if (fire->function)
            fire->function(fire->data);
        ran++;
    }
}

// Sums enable counts, so one clock enabled twice adds 2.
int ClocksEnabled() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    int n = 0;
    for (auto &c : g_clk_enabled)
        n += c.second;
    return n;
}

bool IrqRequested(unsigned int irq) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_irqs.count(irq) != 0;
}
}  // namespace kmxt

namespace {
// Counts the waits that found their condition false and went to sleep, so
// that a test knows a thread is blocked before it wakes it.
std::atomic<int> g_blocked_waits{0};
// Adds one wait to the count at most once, however many ticks it sleeps through, and the
// destructor takes it back on whichever return path is used.
class BlockedWait {
public:
    void Sleeping() {
        if (!counted_) {
            counted_ = true;
            g_blocked_waits++;
        }
    }
    ~BlockedWait() {
        if (counted_)
            g_blocked_waits--;
    }

private:
    bool counted_ = false;
};
}  // namespace

namespace kmxt {
int BlockedWaits() {
    return g_blocked_waits.load();
}
}  // namespace kmxt

extern "C" {

/* ---------------- memory and strings ---------------- */

void *osal_kmalloc(unsigned long size, unsigned int flags) {
    // Zero flags mark an allocation that may sleep; a hard interrupt handler has to pass nonzero
    // ones.
    if (!flags)
        MightSleep("osal_kmalloc");
    if (AllocFails())
        return nullptr;
    // malloc(0) may return null, which the caller would take for a failure, so an empty request
    // gets one byte.
    void *p = std::malloc(size ? size : 1);
    if (p)
        Track(p, "kmalloc");
    return p;
}
void osal_kfree(const void *addr) {
    if (!addr)
        return;
    Untrack(addr);
    std::free(const_cast<void *>(addr));
}
void *osal_vmalloc(unsigned long size) {
    MightSleep("osal_vmalloc");
    if (AllocFails())
        return nullptr;
    void *p = std::malloc(size ? size : 1);
    if (p)
        Track(p, "vmalloc");
    return p;
}
void osal_vfree(const void *addr) {
    MightSleep("osal_vfree");
    if (!addr)
        return;
    Untrack(addr);
    std::free(const_cast<void *>(addr));
}
void *osal_memset(void *str, int c, unsigned long n) {
    return std::memset(str, c, n);
}
void *osal_memcpy(void *dst, const void *src, unsigned long n) {
    return std::memcpy(dst, src, n);
}

namespace {
std::map<uintptr_t, size_t> g_user32;  // start -> size

// Addresses below 4 GiB are user addresses of 32-bit records: they must lie
// in a block of UserAlloc32. Others are the test's own memory.
bool UserRangeOk(const void *p, unsigned long n) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (!p)
        return false;
    // A 32-bit host has no other memory to tell them from.
    if (sizeof(uintptr_t) < 8 || (static_cast<uint64_t>(a) >> 32))
        return true;
    std::lock_guard<std::recursive_mutex> g(Lock());
    // upper_bound gives the first block starting above the address, so the block before it is the
    // only one that can contain it.
    auto it = g_user32.upper_bound(a);
    if (it == g_user32.begin())
        return false;
    --it;
    // Comparing with the space left avoids the overflow that address plus n could have. In a block
    // at 0x1000 of size 0x100, address 0x1080 leaves 0x80 bytes: n of 0x80 passes and 0x81 fails.
    return a - it->first <= it->second && n <= it->second - (a - it->first);
}
}  // namespace

unsigned long osal_copy_from_user(void *to, const void *from, unsigned long n) {
    MightSleep("osal_copy_from_user");
    // The result is the number of bytes not copied, here all or none. A bad range is tested first
    // and so does not use up the FailCopyAt count.
    if (!UserRangeOk(from, n) || CopyFails())
        return n;
    std::memcpy(to, from, n);
    return 0;
}
unsigned long osal_copy_to_user(void *to, const void *from, unsigned long n) {
    MightSleep("osal_copy_to_user");
    if (!UserRangeOk(to, n) || CopyFails())
        return n;
    std::memcpy(to, from, n);
    return 0;
}
int osal_strlen(const char *s) {
    return static_cast<int>(std::strlen(s));
}
int osal_strcmp(const char *a, const char *b) {
    return std::strcmp(a, b);
}
int osal_strncmp(const char *a, const char *b, int n) {
    return std::strncmp(a, b, static_cast<size_t>(n));
}
long osal_strtol(const char *s, char **end, unsigned int base) {
    return std::strtol(s, end, static_cast<int>(base));
}

int osal_snprintf(char *buf, int size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The result is the length the full text needs, so a value of size or more means the output
    // was cut.
    int n = std::vsnprintf(buf, static_cast<size_t>(size), fmt, ap);
    va_end(ap);
    return n;
}

int osal_seq_printf(void *seqfile, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = VFormat(fmt, ap);
    va_end(ap);
    // The sequence file is a std::string here, so the pointer must be to one; null discards the
    // text.
    if (seqfile)
        static_cast<std::string *>(seqfile)->append(s);
    return 0;
}

int osal_printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = VFormat(fmt, ap);
    va_end(ap);
    AddLog(s);
    return static_cast<int>(s.size());
}

/* ---------------- locks and atomics ---------------- */

int osal_spin_lock_init(osal_spinlock_t *lock) {
    MightSleep("osal_spin_lock_init");
    // FailAllocAt counts lock creation as an allocation, and on the injected failure the caller's
    // pointer is left unchanged.
    if (AllocFails())
        return -1;
    lock->lock = Make<std::mutex>("spinlock");
    return 0;
}
void osal_spin_lock_destroy(osal_spinlock_t *lock) {
    Drop<std::mutex>(lock->lock);
}
// Stores a fixed mark in flags in place of a saved interrupt state; the unlock checks it, catching
// flags that no lock call filled in. The mutex is not recursive, so a thread must not take the
// same lock twice.
void osal_spin_lock_irqsave(osal_spinlock_t *lock, unsigned long *flags) {
    OSAL_BUG_ON(!lock->lock);
    static_cast<std::mutex *>(lock->lock)->lock();
    *flags = 0x5A;
}
void osal_spin_unlock_irqrestore(osal_spinlock_t *lock, unsigned long *flags) {
    OSAL_BUG_ON(*flags != 0x5A);
    static_cast<std::mutex *>(lock->lock)->unlock();
}

int osal_mutex_init(osal_mutex_t *mutex) {
    MightSleep("osal_mutex_init");
    if (AllocFails())
        return -1;
    mutex->mutex = Make<std::mutex>("mutex");
    return 0;
}
int osal_mutex_lock(osal_mutex_t *mutex) {
    MightSleep("osal_mutex_lock");
    OSAL_BUG_ON(!mutex->mutex);
    static_cast<std::mutex *>(mutex->mutex)->lock();
    return 0;
}
void osal_mutex_unlock(osal_mutex_t *mutex) {
    static_cast<std::mutex *>(mutex->mutex)->unlock();
}
void osal_mutex_destroy(osal_mutex_t *mutex) {
    Drop<std::mutex>(mutex->mutex);
}

int osal_sema_init(osal_semaphore_t *sem, int val) {
    MightSleep("osal_sema_init");
    if (AllocFails())
        return -1;
    auto *s = Make<Sem>("semaphore");
    s->count = val;
    sem->sem = s;
    return 0;
}
void osal_sema_destroy(osal_semaphore_t *sem) {
    Drop<Sem>(sem->sem);
}
int osal_down_interruptible(osal_semaphore_t *sem) {
    MightSleep("osal_down_interruptible");
    auto *s = static_cast<Sem *>(sem->sem);
    std::unique_lock<std::mutex> l(s->m);
    while (s->count <= 0) {
        // Tested only when no count is available, so a down that succeeds at once leaves injected
        // signals for a later wait.
        if (TakeSignal())
            return -4;  // EINTR
        // Injecting a signal notifies nobody, so the short tick is what lets a sleeping waiter see
        // it.
        s->cv.wait_for(l, kTick);
    }
    s->count--;
    return 0;
}
int osal_down_timeout(osal_semaphore_t *sem, unsigned long jiffies) {
    MightSleep("osal_down_timeout");
    auto *s = static_cast<Sem *>(sem->sem);
    if (VirtualTime()) {
        // A millisecond at a time, so that the tick hook can give the count.
        for (unsigned long waited = 0;; waited++) {
            {
                std::lock_guard<std::mutex> l(s->m);
                if (s->count > 0) {
                    s->count--;
                    return 0;
                }
            }
            // The count is tested before the limit, so a zero time-out still takes an available
            // count. With 3 jiffies there are four tests and three advances in between.
            if (waited >= jiffies)
                return -62;  // ETIME
            VirtualAdvance(1000);
        }
    }
    std::unique_lock<std::mutex> l(s->m);
    if (!s->cv.wait_for(l, std::chrono::milliseconds(jiffies), [s] { return s->count > 0; }))
        return -62;  // ETIME
    s->count--;
    return 0;
}
void osal_up(osal_semaphore_t *sem) {
    auto *s = static_cast<Sem *>(sem->sem);
    {
        std::lock_guard<std::mutex> l(s->m);
        s->count++;
    }
    // One added count can satisfy one waiter, so waking a single thread is enough.
    s->cv.notify_one();
}

int osal_atomic_init(osal_atomic_t *atomic) {
    MightSleep("osal_atomic_init");
    if (AllocFails())
        return -1;
    atomic->atomic = Make<std::atomic<int>>("atomic");
    return 0;
}
void osal_atomic_destroy(osal_atomic_t *atomic) {
    Drop<std::atomic<int>>(atomic->atomic);
}
void osal_atomic_set(osal_atomic_t *atomic, int i) {
    *static_cast<std::atomic<int> *>(atomic->atomic) = i;
}
int osal_atomic_read(osal_atomic_t *atomic) {
    return *static_cast<std::atomic<int> *>(atomic->atomic);
}
int osal_atomic_inc_return(osal_atomic_t *atomic) {
    return ++*static_cast<std::atomic<int> *>(atomic->atomic);
}
int osal_atomic_dec_return(osal_atomic_t *atomic) {
    return --*static_cast<std::atomic<int> *>(atomic->atomic);
}

/* ---------------- waiting ---------------- */

int osal_wait_init(osal_wait_t *wait) {
    if (AllocFails())
        return -1;
    wait->wait = Make<Wait>("wait");
    return 0;
}
void osal_wait_destroy(osal_wait_t *wait) {
    Drop<Wait>(wait->wait);
}
void osal_wakeup(osal_wait_t *wait) {
    auto *w = static_cast<Wait *>(wait->wait);
    { std::lock_guard<std::mutex> l(w->m); }
    // Passing through the lock beforehand makes this wait for a thread that has tested its
    // condition but is not yet asleep; otherwise the notification could fall into that gap and be
    // missed until the next tick.
    w->cv.notify_all();
}

// The condition runs with the wait object's mutex held, so it must not call osal_wakeup on the
// same object. It is tested before signals, so a true condition wins and leaves the signal
// unspent.
int osal_wait_event_interruptible(osal_wait_t *wait, osal_wait_cond_func_t func, const void *param) {
    MightSleep("osal_wait_event_interruptible");
    auto *w = static_cast<Wait *>(wait->wait);
    std::unique_lock<std::mutex> l(w->m);
    BlockedWait blocked;
    for (;;) {
        if (func(param))
            return 0;
        if (TakeSignal())
            return (-512);
        blocked.Sleeping();
        w->cv.wait_for(l, kTick);
    }
}

int osal_wait_event_timeout_interruptible(osal_wait_t *wait, osal_wait_cond_func_t func, const void *param,
                                          unsigned long ms) {
    MightSleep("osal_wait_event_timeout_interruptible");
    auto *w = static_cast<Wait *>(wait->wait);
    if (VirtualTime()) {
        // A millisecond at a time, the lock released, so that the tick hook
        // can raise the event (a frame end, say) the caller waits for.
        for (unsigned long waited = 0;; waited++) {
            {
                std::lock_guard<std::mutex> l(w->m);
                // Returns the milliseconds left but at least 1, because 0 means time-out: with ms
                // 10, a condition true after 4 gives 6, and one true only at 10 gives 1.
                if (func(param))
                    return static_cast<int>(ms > waited ? ms - waited : 1);
            }
            if (TakeSignal())
                return (-512);
            if (waited >= ms)
                return 0;
            VirtualAdvance(1000);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(w->m);
    BlockedWait blocked;
    for (;;) {
        if (func(param)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remainder is cut to whole milliseconds and may come out as 0, which would read
            // as a time-out.
            return left.count() > 0 ? static_cast<int>(left.count()) : 1;
        }
        if (TakeSignal())
            return (-512);
        // Checked after the condition, so an event that arrives in the last sleep still counts as
        // success.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return 0;
        blocked.Sleeping();
        // The sleep is capped at the time left, so the wait does not overrun its deadline by a
        // whole tick.
        w->cv.wait_for(l, std::min<std::chrono::steady_clock::duration>(kTick, deadline - now));
    }
}

int osal_init_completion(osal_completion_t *com) {
    MightSleep("osal_init_completion");
    if (AllocFails())
        return -1;
    com->completion = Make<Completion>("completion");
    return 0;
}
void osal_complete(osal_completion_t *com) {
    auto *c = static_cast<Completion *>(com->completion);
    {
        std::lock_guard<std::mutex> l(c->m);
        c->done++;
    }
    // All waiters wake, but each completion releases just one; the rest find done at 0 and sleep
    // again.
    c->cv.notify_all();
}
void osal_wait_for_completion(osal_completion_t *com) {
    MightSleep("osal_wait_for_completion");
    auto *c = static_cast<Completion *>(com->completion);
    std::unique_lock<std::mutex> l(c->m);
    // Injected signals do not end this wait; it lasts until osal_complete supplies a count.
    c->cv.wait(l, [c] { return c->done > 0; });
    c->done--;
}
unsigned long osal_wait_for_completion_timeout(osal_completion_t *com, unsigned long ms) {
    MightSleep("osal_wait_for_completion_timeout");
    auto *c = static_cast<Completion *>(com->completion);
    std::unique_lock<std::mutex> l(c->m);
    if (!c->cv.wait_for(l, std::chrono::milliseconds(ms), [c] { return c->done > 0; }))
        return 0;
    c->done--;
    // Success is 1 however much time is left, unlike the timed event wait.
    return 1;
}
void osal_completion_destroy(osal_completion_t *com) {
    Drop<Completion>(com->completion);
}

/* ---------------- timers ---------------- */

int osal_timer_init(osal_timer_t *timer) {
    MightSleep("osal_timer_init");
    if (!timer || AllocFails())
        return -1;
    auto *t = Make<Timer>("timer");
    t->owner = timer;
    timer->timer = t;
    std::lock_guard<std::recursive_mutex> g(Lock());
    kmxt::detail::Timers().push_back(t);
    return 0;
}

int osal_set_timer(osal_timer_t *timer, unsigned long interval_ms) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto *t = static_cast<Timer *>(timer->timer);
    if (!t)
        return -1;
    t->armed = true;
    // Setting an armed timer again moves its due time, so it still fires once.
    t->due = g_timer_now + interval_ms;
    return 0;
}

// Returns 1 if the timer was pending and 0 if not; it stays registered and can be set again.
int osal_del_timer(osal_timer_t *timer) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto *t = static_cast<Timer *>(timer->timer);
    if (!t)
        return 0;
    int was = t->armed ? 1 : 0;
    t->armed = false;
    return was;
}

// The timer leaves the list before it is freed, under one lock, so AdvanceTimers cannot meet a
// deleted entry. The lock being recursive, Drop can take it again to untrack.
void osal_timer_destroy(osal_timer_t *timer) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto &v = kmxt::detail::Timers();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == timer->timer) {
            v.erase(it);
            break;
        }
    }
    Drop<Timer>(timer->timer);
}

/* ---------------- threads and interrupts ---------------- */

osal_task_t *osal_kthread_create(osal_kthread_fn_t fn, void *data, const char *name) {
    MightSleep("osal_kthread_create");
    if (!fn || AllocFails())
        return nullptr;
    auto *handle = new osal_task_t;
    auto *task = new Task();
    handle->task = task;
    Track(handle, "kthread");
    // The thread gets its own copy, as the caller's name buffer may be gone by the time it starts.
    std::string tname = name ? name : "kthread";
    task->thread = std::thread([task, fn, data, tname] {
        t_current_task = task;
        // Linux limits a thread name to 15 characters plus the NUL and rejects longer ones, hence
        // the cut.
        pthread_setname_np(pthread_self(), tname.substr(0, 15).c_str());
        fn(data);
    });
    return handle;
}

void osal_kthread_destroy(osal_task_t *handle, unsigned int stop_flag) {
    MightSleep("osal_kthread_destroy");
    if (!handle)
        return;
    auto *task = static_cast<Task *>(handle->task);
    if (stop_flag)
        task->stop = true;
    // Setting stop wakes nothing by itself: the join lasts until fn returns, either on seeing
    // osal_kthread_should_stop() or by itself. A task must therefore not destroy its own handle.
    if (task->thread.joinable())
        task->thread.join();
    delete task;
    Untrack(handle);
    delete handle;
}

int osal_kthread_should_stop(void) {
    return t_current_task && t_current_task->stop ? 1 : 0;
}

int osal_request_irq(unsigned int irq, osal_irq_handler_t handler, osal_irq_handler_t thread_fn,
                     const char *name, void *dev) {
    MightSleep("osal_request_irq");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (static_cast<int>(irq) <= 0)
        return -22;  // EINVAL: no such interrupt (a missing one reads as negative)
    // Interrupts are not shared: a second request for a number in use fails even with another dev.
    if ((!handler && !thread_fn) || g_irqs.count(irq))
        return -16;  // EBUSY
    g_irqs[irq] = Irq{handler, thread_fn, dev, 0, name ? name : "irq"};
    // Map elements stay where they are, so the entry's address can serve as the tracking key until
    // osal_free_irq.
    Track(&g_irqs[irq], "irq");
    return 0;
}
void osal_free_irq(unsigned int irq, void *dev) {
    MightSleep("osal_free_irq");
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = g_irqs.find(irq);
    // The dev must be the one given at request time; otherwise the interrupt stays registered.
    if (it == g_irqs.end() || it->second.dev != dev)
        return;
    Untrack(&it->second);
    g_irqs.erase(it);
}
void osal_enable_irq(unsigned int irq) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = g_irqs.find(irq);
    // A surplus enable is ignored, so it cannot cancel a later disable.
    if (it != g_irqs.end() && it->second.disabled > 0)
        it->second.disabled--;
}
void osal_disable_irq(unsigned int irq) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = g_irqs.find(irq);
    if (it != g_irqs.end())
        it->second.disabled++;
}

/* ---------------- platform, clocks and power ---------------- */

void *osal_devm_clk_get(void *dev, const char *id) {
    // Every device and clock name gets the same handle, so their enable counts add up in one
    // entry.
    static char clocks[2];
    (void)id;
    return dev ? &clocks[0] : nullptr;
}
void osal_devm_clk_put(void *, void *) {}
int osal_clk_set_rate(void *clk, unsigned long) {
    return clk ? 0 : -22;
}
unsigned long osal_clk_get_rate(void *) {
    return 0;
}
int osal_clk_prepare_enable(void *clk) {
    if (!clk)
        return -22;
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_clk_enabled[clk]++;
    return 0;
}
void osal_clk_disable_unprepare(void *clk) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // A surplus disable is logged and leaves the count at 0, so it cannot hide a clock left
    // enabled elsewhere.
    if (!clk || g_clk_enabled[clk] <= 0) {
        AddLog("clock disabled more often than enabled");  // the kernel warns so
        return;
    }
    g_clk_enabled[clk]--;
}
// Runtime power is modelled as permanently on: these calls change nothing, and the queries report
// enabled, active and not suspended.
void osal_pm_runtime_enable(void *) {}
void osal_pm_runtime_disable(void *) {}
int osal_pm_runtime_get_sync(void *) {
    return 0;
}
int osal_pm_runtime_put_sync(void *) {
    return 0;
}
int osal_pm_runtime_active(void *) {
    return 1;
}
int osal_pm_runtime_suspended(void *) {
    return 0;
}
int osal_pm_runtime_enabled(void *) {
    return 1;
}

/* ---------------- time and arithmetic ---------------- */

unsigned long osal_msecs_to_jiffies(unsigned int ms) {
    return ms;
}  // HZ 1000
void osal_msleep(unsigned int ms) {
    MightSleep("osal_msleep");
    if (VirtualTime()) {
        // Advancing in 1 ms steps runs the tick hook throughout the sleep, not once at its end.
        for (unsigned i = 0; i < ms; i++)
            VirtualAdvance(1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// A busy delay does not schedule, so unlike osal_msleep it is allowed in a hard interrupt handler.
void osal_mdelay(unsigned int ms) {
    if (VirtualTime()) {
        for (unsigned i = 0; i < ms; i++)
            VirtualAdvance(1000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void osal_udelay(unsigned int us) {
    if (VirtualTime()) {
        VirtualAdvance(us);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}
unsigned long long osal_div_u64(unsigned long long dividend, unsigned int divisor) {
    return dividend / divisor;
}
// The divisor must not be zero, and the quotient is cut towards zero: -7 by 2 gives -3.
long long osal_div_s64(long long dividend, int divisor) {
    return dividend / divisor;
}

/* ---------------- others ---------------- */

void osal_panic(const char *func, int line, const char *cond) {
    std::fprintf(stderr, "invariant broken: %s:%d: %s\n", func, line, cond);
    std::abort();
}

// Only logs, so a test can look for the warning with LogContains and the driver runs on.
int kmx_warn(const char *func, int line, const char *cond) {
    AddLog(std::string("WARNING: ") + func + ":" + std::to_string(line) + ": " + cond);
    return 1;
}

void osal_dump_stack(void) {
    AddLog("dump_stack");
}

}  // extern "C"

namespace kmxt {

void *UserAlloc32(size_t size) {
#ifdef MAP_32BIT
    // Asks for a low mapping, so that the address fits a 32-bit field and UserRangeOk checks it
    // against the table.
    const int low = MAP_32BIT;
#else
    const int low = 0;  // every address is a 32-bit one
#endif
    void *p =
        mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | low, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::recursive_mutex> g(detail::Lock());
    // The requested size is recorded, not the page-rounded one: after a request for 100 bytes,
    // copying 101 fails although the page is mapped.
    g_user32[reinterpret_cast<uintptr_t>(p)] = size;
    return p;
}

// Takes the start address returned by UserAlloc32; any other pointer is ignored.
void UserFree32(void *block) {
    size_t size;
    {
        std::lock_guard<std::recursive_mutex> g(detail::Lock());
        auto it = g_user32.find(reinterpret_cast<uintptr_t>(block));
        if (it == g_user32.end())
            return;
        size = it->second;
        // The entry goes before the mapping does, so a range check made from then on refuses the
        // block.
        g_user32.erase(it);
    }
    // munmap rejects a zero length, so an empty block is released with the one byte it was mapped
    // with.
    munmap(block, size ? size : 1);
}

}  // namespace kmxt
