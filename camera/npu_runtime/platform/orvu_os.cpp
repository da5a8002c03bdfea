// OS layer over the C library and POSIX threads.
#include "orvu_os.h"

#include <errno.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Counts threads created so far and supplies the number in the next thread's name. A failed
// pthread_create leaves it alone, so the numbers have no gaps.
int g_thread_counter = 0;

void sleep_seconds(unsigned s) {
    sleep(s);
}
void sleep_micros(unsigned us) {
    usleep(us);
}
// orvu_os_sleep_ms calls only through these two pointers, so a replacement pair sees exactly how a
// delay is split.
void (*g_sleep_s)(unsigned) = sleep_seconds;
void (*g_sleep_us)(unsigned) = sleep_micros;

// Indexed by the ORVU_OS_FILE_* values, so both orders must change together. A slip is costly:
// "wb" and "w" empty an existing file on opening.
const char *const kFileModes[] = {"wb", "ab+", "rb", "w", "a", "r"};
// This layer numbers the origins differently from the C library (0 is the current position here),
// so a caller's value must pass through this table before fseek.
const int kSeekOrigins[] = {SEEK_CUR, SEEK_SET, SEEK_END};

}  // namespace

extern "C" {

int orvu_os_log_level(void) {
    // With 1, the error macros print (1 > 0) and the warning macros stay silent (1 > 1 is false).
    return 1;
}

void *orvu_os_malloc(size_t size) {
    return malloc(size);
}
void *orvu_os_zalloc(size_t size) {
    // The zero fill matters to callers: the platform layer relies on it for null pointers and zero
    // map counts in new records.
    return calloc(1, size);
}
void *orvu_os_calloc(size_t count, size_t size) {
    return calloc(count, size);
}
void orvu_os_free(void *p) {
    free(p);
}
void *orvu_os_memset(void *p, int value, size_t n) {
    return memset(p, value, n);
}
void *orvu_os_memcpy(void *dst, const void *src, size_t n) {
    return memcpy(dst, src, n);
}
int orvu_os_memcmp(const void *a, const void *b, size_t n) {
    return memcmp(a, b, n);
}

int orvu_os_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int orvu_os_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The result is the length the whole text needs, so a value of size or more means that buf
    // holds a cut version.
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void orvu_os_sleep_ms(uint32_t ms) {
    // Splits the delay so that the microsecond call stays below one second: 2500 ms becomes 2 s
    // and then 500000 us. 1000 ms makes only the first call, 0 ms makes neither.
    if (ms >= 1000) {
        g_sleep_s(ms / 1000);
    }
    if (ms % 1000 != 0) {
        g_sleep_us((ms % 1000) * 1000);
    }
}

void orvu_os_set_sleep_hooks(void (*sleep_s)(unsigned), void (*sleep_us)(unsigned)) {
    g_sleep_s = sleep_s ? sleep_s : sleep_seconds;
    g_sleep_us = sleep_us ? sleep_us : sleep_micros;
}

FILE *orvu_os_open_file(const char *path, int mode) {
    if (!path || mode < 0 || mode >= (int)(sizeof(kFileModes) / sizeof(kFileModes[0]))) {
        return nullptr;
    }
    return fopen(path, kFileModes[mode]);
}

int orvu_os_read_file(void *buf, size_t length, FILE *file) {
    // Reads one item of length bytes, so anything short of the full length counts as failure,
    // though part of buf may already be overwritten. A length of 0 yields no item and also returns
    // -1.
    if (!file || fread(buf, length, 1, file) != 1) {
        orvu_os_printf("fail to read file\n");
        return -1;
    }
    return 0;
}

int orvu_os_write_file(const void *data, size_t length, FILE *file) {
    // Success means that stdio took all the bytes; they may still sit in the stream's buffer until
    // it is flushed or closed.
    if (!file || fwrite(data, length, 1, file) != 1) {
        orvu_os_printf("fail to write file\n");
        return -1;
    }
    return 0;
}

void orvu_os_close_file(FILE *file) {
    if (file) {
        fclose(file);
    }
}

int orvu_os_seek_file(long offset, int origin, FILE *file) {
    if (!file || origin < 0 || origin > 2) {
        return -1;
    }
    return fseek(file, offset, kSeekOrigins[origin]) == 0 ? 0 : -1;
}

int orvu_os_mutex_init(orvu_os_mutex *mutex) {
    // The handle is a pointer to a heap object that orvu_os_mutex_destroy frees. *mutex is written
    // only on success, so after a failure it keeps its earlier value.
    auto *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        return ORVU_OS_NO_MEMORY;
    }
    if (pthread_mutex_init(m, nullptr) != 0) {
        free(m);
        return ORVU_OS_SYSCALL_FAILED;
    }
    *mutex = m;
    return ORVU_OS_OK;
}

int orvu_os_mutex_destroy(orvu_os_mutex *mutex) {
    if (!mutex || !*mutex) {
        return ORVU_OS_NOT_EXIST;
    }
    // Nobody may hold or wait for the mutex here. Clearing the caller's handle afterwards makes
    // later calls through it return ORVU_OS_NOT_EXIST, but other copies of the pointer are left
    // dangling.
    pthread_mutex_destroy(*mutex);
    free(*mutex);
    *mutex = nullptr;
    return ORVU_OS_OK;
}

int orvu_os_mutex_lock(orvu_os_mutex *mutex) {
    if (!mutex || !*mutex) {
        return ORVU_OS_NOT_EXIST;
    }
    // A failure here is a pthread error number, not one of the ORVU_OS_* codes; only 0 means the
    // same in both.
    return pthread_mutex_lock(*mutex);
}

int orvu_os_mutex_unlock(orvu_os_mutex *mutex) {
    if (!mutex || !*mutex) {
        return ORVU_OS_NOT_EXIST;
    }
    return pthread_mutex_unlock(*mutex);
}

int orvu_os_sema_init(orvu_os_sema *sema, int max_count, int initial) {
    (void)max_count;
    auto *s = static_cast<sem_t *>(malloc(sizeof(sem_t)));
    if (!s) {
        return ORVU_OS_NO_MEMORY;
    }
    // The sign is tested before the cast, which would turn -1 into 4294967295. The 0 argument
    // keeps the semaphore private to this process.
    if (initial < 0 || sem_init(s, 0, (unsigned)initial) != 0) {
        ORVU_OS_ERR("sema_init fail!\n\n");
        free(s);
        *sema = nullptr;
        return ORVU_OS_SYSCALL_FAILED;
    }
    *sema = s;
    return ORVU_OS_OK;
}

int orvu_os_sema_destroy(orvu_os_sema *sema) {
    if (!sema || !*sema) {
        return ORVU_OS_NOT_EXIST;
    }
    sem_destroy(*sema);
    free(*sema);
    *sema = nullptr;
    return ORVU_OS_OK;
}

int orvu_os_sema_wait(orvu_os_sema sema) {
    if (!sema) {
        return ORVU_OS_NOT_EXIST;
    }
    // A signal handler can end sem_wait early with EINTR. Waiting again keeps that from being
    // taken for a post.
    while (sem_wait(sema) != 0 && errno == EINTR) {
    }
    return ORVU_OS_OK;
}

int orvu_os_sema_post(orvu_os_sema sema) {
    if (!sema) {
        return ORVU_OS_NOT_EXIST;
    }
    sem_post(sema);
    return ORVU_OS_OK;
}

int orvu_os_thread_create(orvu_os_thread *thread, void *(*start)(void *), void *arg) {
    auto *t = static_cast<thread_internal_t *>(malloc(sizeof(thread_internal_t)));
    if (!t) {
        ORVU_OS_ERR("malloc for thread_internal_t fail!\n\n");
        return ORVU_OS_NO_MEMORY;
    }
    memset(t, 0, sizeof(*t));
    // The new thread may run before *thread is assigned below, so start must not depend on the
    // caller's handle.
    if (pthread_create(&t->thread, nullptr, start, arg) != 0) {
        free(t);
        *thread = nullptr;
        return ORVU_OS_SYSCALL_FAILED;
    }
    *thread = t;
    snprintf(t->name, sizeof(t->name), "orvuu_thread_%d", g_thread_counter);
    int ret = pthread_setname_np(t->thread, t->name);
    // Naming is optional: a failure is logged and the thread still counts as created. Linux allows
    // 16 bytes with the terminator, so "orvuu_thread_99" just fits and "orvuu_thread_100" is
    // refused.
    if (ret != 0) {
        ORVU_OS_ERR("error in pthread_setname_np.ret=%d!\n\n", ret);
    }
    g_thread_counter++;
    return ORVU_OS_OK;
}

int orvu_os_thread_counter(void) {
    return g_thread_counter;
}

int orvu_os_thread_join(orvu_os_thread *thread) {
    if (!thread || !*thread) {
        return ORVU_OS_NOT_EXIST;
    }
    int ret = pthread_join((*thread)->thread, nullptr);
    if (ret != 0) {
        ORVU_OS_ERR("pthread_join fail!\n\n");
    }
    // The record goes and the handle is cleared whatever pthread_join returned, so a failed join
    // cannot be repeated through this handle.
    free(*thread);
    *thread = nullptr;
    return ret;
}

int orvu_os_thread_detach(orvu_os_thread *thread) {
    if (!thread || !*thread) {
        return ORVU_OS_NOT_EXIST;
    }
    int ret = pthread_detach((*thread)->thread);
    if (ret != 0) {
        ORVU_OS_ERR("pthread_detach fail!\n\n");
    }
    // Only the bookkeeping record is freed; the thread runs on and the system reclaims its
    // resources when it ends.
    free(*thread);
    *thread = nullptr;
    return ret;
}

void orvu_os_thread_yield(void) {
    sched_yield();
}

// The scheduler is set directly rather than through a "chrt" shell command:
// same result for the calling thread, no shell and no outside program.
int orvu_os_thread_set_name_rt(const char *name, int priority) {
    if (name) {
        prctl(PR_SET_NAME, name, 0, 0, 0);
    }
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = priority;
    // Linux schedules each thread by its own id, so the thread id limits the change to the caller.
    // Failure returns the errno value, for example EPERM when the process may not use real-time
    // scheduling.
    return sched_setscheduler((pid_t)syscall(SYS_gettid), SCHED_RR, &param) == 0 ? 0 : errno;
}

int orvu_os_thread_set_sched_affinity(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // CPU_SET must not get an index outside the set. Such a cpu leaves the set empty, which the
    // kernel refuses, so the caller gets ORVU_OS_AFFINITY_REFUSED.
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        CPU_SET(cpu, &set);
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
        ORVU_OS_ERR("pthread_setaffinity_np fail!\n\n");
        return ORVU_OS_AFFINITY_REFUSED;
    }
    return ORVU_OS_OK;
}

// The string belongs to the environment and must not be freed. An unset variable gives a null
// *value with the same return of 0, so callers test the pointer.
int orvu_os_getenv(const char *name, const char **value) {
    *value = name ? getenv(name) : nullptr;
    return 0;
}

}  // extern "C"
