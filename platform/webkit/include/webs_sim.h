/*
 * The web server kit's controls for tests and tools (host builds only).
 *
 * Settings (environment, read at websOpen):
 *   IPCAM_WEBS_CALLS       file to which every recorded call is appended as one
 *                          line "NAME args -> result".
 *   IPCAM_WEBS_FAULTS      faults to inject: "NAME[xCOUNT],..." makes NAME fail
 *                          COUNT times (default: every call). Names: "open",
 *                          "listen", "load" (the user file), "upload-write"
 *                          (an upload write fails as on a full disk).
 *   IPCAM_WEBS_TIMEOUT_MS  the request time-out (default 60000).
 */
#ifndef WEBS_SIM_H
#define WEBS_SIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void websSimSetFault(const char *name, int count);
void websSimClearFaults(void);
/* The recorded call lines, in order, into buf (NUL-terminated); length of the whole log. */
size_t websSimCallLog(char *buf, size_t len);
void websSimResetCalls(void);
void websSimSetRequestTimeout(int ms);
/* How long an issued Digest nonce is accepted (default 10 minutes). */
void websSimSetNonceLifetime(int ms);

/* In-process request entry: feeds the raw request bytes to the kit over a
 * socket pair (no network), runs the kit's events until the kit closes the
 * connection or the client side has nothing more to say, and returns the
 * answer bytes (malloc'd, NUL-terminated; free them). Call it on the thread
 * that serves events, while websServiceEvents is not running. 0 or -1. */
int websSimRequest(const void *request, size_t len, char **answer, size_t *answerLen);

#ifdef __cplusplus
}
#endif

#endif
