/* Trace writer: per-category trace lines with regex-chosen thresholds, timed
 * scopes, and an optional trace file in the JSON trace-event format. */
#ifndef TRACE_LOG_H
#define TRACE_LOG_H

#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct trace_category {
    const char *name;
    int log_threshold;
    int scope_threshold;
    struct trace_category *next; /* registered categories; NULL until first use */
    int registered;
} trace_category;

typedef struct {
    char text[256];
    struct timespec begin;     /* monotonic clock */
    struct timespec cpu_begin; /* the thread's CPU clock */
    trace_category *category;
    const char *file;
    const char *name;
    int level;
    int line;
} trace_scope;

/* The one built-in category, registered from the start with both thresholds 0. */
extern trace_category trace_category_default;

void trace_log(trace_category *category, long tid, int level, const char *file, const char *func, int line,
               const char *fmt, ...) __attribute__((format(printf, 7, 8)));
void trace_set_log_filters(const char *text);
void trace_set_scope_filters(const char *text);
void trace_set_output(FILE *stream);
void trace_set_file(FILE *file);
/* Opens a timed scope (depth + 1); closed by trace_scope_end. */
void trace_scope_begin(trace_scope *scope, trace_category *category, int level, const char *file, const char *name,
                       int line, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
void trace_scope_end(trace_scope *scope);
void trace_event(trace_category *category, int level, const char *category_name, const char *name, char phase,
                 const void *id, const char *fmt, ...) __attribute__((format(printf, 7, 8)));

/* Back to the built-in state (tests). */
void trace_reset(void);

#define TRACE_LEVEL_E 0
#define TRACE_LEVEL_W 1
#define TRACE_LEVEL_I 2
#define TRACE_LEVEL_D 3
#define TRACE_LEVEL_V 4

#define TRACE_LOG(level, fmt, ...)                                                                            \
    trace_log(&trace_category_default, (long)gettid(), level, __FILE__, __FUNCTION__, __LINE__, fmt, \
              ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
