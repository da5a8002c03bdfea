/* kmx_log: the framework's trace call. */
#ifndef KMX_LOG_H
#define KMX_LOG_H

#include "kmx_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KMX_LOG_EMERG 0
#define KMX_LOG_ERR 3
#define KMX_LOG_WARN 4
#define KMX_LOG_INFO 6
#define KMX_LOG_DEBUG 7

/* format is "[Func]:%s [Line]:%d ..." followed by the caller's values. */
void log_trace(int level, int mod_id, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
