/*
 * OS layer: the only place where liborvu reaches the C library and POSIX
 * threads, so that the runtime moves to another system by rewriting this file
 * pair alone.
 */
#ifndef ORVU_OS_H
#define ORVU_OS_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of this layer. */
enum {
    ORVU_OS_OK = 0,
    ORVU_OS_NOT_EXIST = 1,
    ORVU_OS_AFFINITY_REFUSED = 5,
    ORVU_OS_SYSCALL_FAILED = 6,
    ORVU_OS_NO_MEMORY = 12,
};

/* Process-wide log level: errors print above 0, warnings above 1. Fixed at 1. */
int orvu_os_log_level(void);

#define ORVU_OS_ERR(fmt, ...)                                                  \
    do {                                                                       \
        if (orvu_os_log_level() > 0)                                           \
            orvu_os_printf("[ORVUU ERROR] %s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)
/* The same for a caller that reports under another name than its own. */
#define ORVU_OS_ERR_NAMED(name, fmt, ...)                                    \
    do {                                                                     \
        if (orvu_os_log_level() > 0)                                         \
            orvu_os_printf("[ORVUU ERROR] %s: " fmt, (name), ##__VA_ARGS__); \
    } while (0)
#define ORVU_OS_WARN_NAMED(name, fmt, ...)                                  \
    do {                                                                    \
        if (orvu_os_log_level() > 1)                                        \
            orvu_os_printf("[ORVUU WARN] %s: " fmt, (name), ##__VA_ARGS__); \
    } while (0)
#define ORVU_OS_WARN(fmt, ...)                                                \
    do {                                                                      \
        if (orvu_os_log_level() > 1)                                          \
            orvu_os_printf("[ORVUU WARN] %s: " fmt, __func__, ##__VA_ARGS__); \
    } while (0)

typedef pthread_mutex_t *orvu_os_mutex;
typedef sem_t *orvu_os_sema;

typedef struct {
    pthread_t thread;
    pthread_attr_t attr; /* kept for the record layout; not initialised */
    char name[128];
} thread_internal_t;
typedef thread_internal_t *orvu_os_thread;

/* File modes: 0 "wb", 1 "ab+", 2 "rb", 3 "w", 4 "a", 5 "r". */
enum { ORVU_OS_FILE_WB, ORVU_OS_FILE_ABP, ORVU_OS_FILE_RB, ORVU_OS_FILE_W, ORVU_OS_FILE_A, ORVU_OS_FILE_R };
/* Seek origins: 0 current position, 1 start, 2 end. */
enum { ORVU_OS_SEEK_CUR, ORVU_OS_SEEK_SET, ORVU_OS_SEEK_END };

void *orvu_os_malloc(size_t size);
void *orvu_os_zalloc(size_t size);
void *orvu_os_calloc(size_t count, size_t size);
void orvu_os_free(void *p);
void *orvu_os_memset(void *p, int value, size_t n);
void *orvu_os_memcpy(void *dst, const void *src, size_t n);
int orvu_os_memcmp(const void *a, const void *b, size_t n);

int orvu_os_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int orvu_os_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void orvu_os_sleep_ms(uint32_t ms);

FILE *orvu_os_open_file(const char *path, int mode);
int orvu_os_read_file(void *buf, size_t length, FILE *file);
int orvu_os_write_file(const void *data, size_t length, FILE *file);
void orvu_os_close_file(FILE *file);
int orvu_os_seek_file(long offset, int origin, FILE *file);

int orvu_os_mutex_init(orvu_os_mutex *mutex);
int orvu_os_mutex_destroy(orvu_os_mutex *mutex);
int orvu_os_mutex_lock(orvu_os_mutex *mutex);
int orvu_os_mutex_unlock(orvu_os_mutex *mutex);

int orvu_os_sema_init(orvu_os_sema *sema, int max_count, int initial);
int orvu_os_sema_destroy(orvu_os_sema *sema);
int orvu_os_sema_wait(orvu_os_sema sema);
int orvu_os_sema_post(orvu_os_sema sema);

int orvu_os_thread_create(orvu_os_thread *thread, void *(*start)(void *), void *arg);
int orvu_os_thread_join(orvu_os_thread *thread);
int orvu_os_thread_detach(orvu_os_thread *thread);
void orvu_os_thread_yield(void);
int orvu_os_thread_set_name_rt(const char *name, int priority);
int orvu_os_thread_set_sched_affinity(int cpu);

int orvu_os_getenv(const char *name, const char **value);

/* Seams for tests: the sleep calls and the number given to the next thread name. */
void orvu_os_set_sleep_hooks(void (*sleep_s)(unsigned), void (*sleep_us)(unsigned));
int orvu_os_thread_counter(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace orvu {
/* RAII holder of an orvu_os_mutex lock for the C++ layers. */
class OsLock {
public:
    explicit OsLock(orvu_os_mutex *m) : m_mutex(m) { orvu_os_mutex_lock(m_mutex); }
    ~OsLock() { orvu_os_mutex_unlock(m_mutex); }
    OsLock(const OsLock &) = delete;
    OsLock &operator=(const OsLock &) = delete;

private:
    orvu_os_mutex *m_mutex;
};
}  // namespace orvu
#endif

#endif /* ORVU_OS_H */
