/* Console log of the network interface layer: standard output only, never the
 * debug log file, with the tags NETWORK_ERR, NETWORK_WRN, NETWORK_PRI and
 * NETWORK_DBG. */
#ifndef NET_LOG_H
#define NET_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#define NET_LOG_LEVEL_ERR 0
#define NET_LOG_LEVEL_WRN 1
#define NET_LOG_LEVEL_PRI 2
#define NET_LOG_LEVEL_DBG 3

void NET_LOG_Print(int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Lines of a level above the threshold are dropped. */
void NET_LOG_SetLevel(int threshold);

#define NET_LOG_ERR(fmt, ...) NET_LOG_Print(NET_LOG_LEVEL_ERR, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define NET_LOG_WRN(fmt, ...) NET_LOG_Print(NET_LOG_LEVEL_WRN, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define NET_LOG_PRI(fmt, ...) NET_LOG_Print(NET_LOG_LEVEL_PRI, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define NET_LOG_DBG(fmt, ...) NET_LOG_Print(NET_LOG_LEVEL_DBG, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
/* For lines logged on behalf of another step (the route steps of EthProc). */
#define NET_LOG_AS(level, func, fmt, ...) NET_LOG_Print(level, func, __LINE__, fmt, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
