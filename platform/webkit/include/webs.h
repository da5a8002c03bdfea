/*
 * The embedded web server kit: one event loop on the caller's thread that runs
 * every handler, a route file, a user and role file, static documents,
 * multipart uploads into temporary files, template functions, actions and
 * legacy URL handlers, and the Digest and Basic helpers of the access checks.
 *
 * Handlers answer synchronously: status, headers, body, websDone. A request
 * that no handler finishes is closed at the request time-out.
 */
#ifndef WEBS_H
#define WEBS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEBS_VERSION "5.1.5"
#define WEBS_MAX_UPLOAD 204800000   /* bytes per uploaded file */
#define WEBS_MAX_BODY (1024 * 1024) /* bytes of any other body */
#define WEBS_UPLOAD_DIR "tmp"
#define WEBS_UPLOAD_PREFIX "tmp"

/* One uploaded file: the kit's temporary file and the client's name. A
 * handler that keeps the file renames it; what is left is removed when the
 * request ends. */
typedef struct WebsUpload {
    char *filename;       /* temporary file */
    char *clientFilename; /* as the client named it */
    char *contentType;
    size_t size;
    struct WebsUpload *next;
} WebsUpload;

/* Received body: NUL-terminated, buflen bytes (uploads are not in it). */
typedef struct WebsBuf {
    char *servp;
    size_t buflen;
} WebsBuf;

typedef struct Webs {
    char *path;   /* URL path, percent-decoded, no query */
    char *method; /* "GET", "POST", ... */
    char *query;  /* raw query text ("" for none) */
    WebsBuf input;
    WebsUpload *files; /* NULL without uploads */
    void *priv;        /* the kit's own */
} Webs;

typedef int (*WebsJstProc)(Webs *wp, int argc, char **argv);
typedef void (*WebsActionProc)(Webs *wp);
/* Non-zero: the request was taken. */
typedef int (*WebsLegacyHandlerProc)(Webs *wp);
/* A route handler's service; non-zero: handled (answered now or later). */
typedef int (*WebsHandlerProc)(Webs *wp);
/* Access check of a protected route: 0 lets the request through; otherwise the
 * kit answers 401 with the challenge the check wrote (may be empty). */
typedef int (*WebsCheckProc)(Webs *wp, char *challenge, size_t cap);
/* Temporary-file naming: a malloc'd path for dir and prefix, or NULL. */
typedef char *(*WebsTempNameProc)(const char *dir, const char *prefix);

/* ---- log ---- */

/* "stdout:2", "stderr:1" or "FILE:LEVEL". */
void logSetPath(const char *path);
int websGetLogLevel(void);
void websSetLogLevel(int level);
/* A trace line at level (printed when the log level is at least level). */
void websTrace(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The kit's error log: always printed. */
void websErrorLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- server ---- */

/* Documents folder and route file; 0 or -1 (a bad route file fails). */
int websOpen(const char *documents, const char *routeFile);
void websClose(void);
/* The user and role file; 0 or -1 (a bad file fails). */
int websLoad(const char *authFile);
/* "http://ANY:80" (ANY being a star or an IPv4 address), "https://ANY:443"; 0 or -1. */
int websListen(const char *endpoint);
/* Serves events until *finished becomes non-zero. */
void websServiceEvents(int *finished);
const char *websGetDocuments(void);

/* ---- handlers ---- */

int websDefineJst(const char *name, WebsJstProc fn);
int websDefineAction(const char *name, WebsActionProc fn);
/* Placed ahead of every route of the route file; dir and arg are kept for
 * the callers that pass them. */
int websUrlHandlerDefine(const char *prefix, const char *dir, int arg, WebsLegacyHandlerProc fn, int flags);
/* Replaces the service of a route handler by name ("file", "action"). */
int websDefineHandler(const char *name, WebsHandlerProc service);
/* The kit's static-document service, for a replacement that wraps it. */
int websFileHandler(Webs *wp);
/* The check asked before a protected route is served. */
void websSetRouteCheck(WebsCheckProc check);
/* The temporary-file naming of uploads (and websTempFile). */
void websSetTempNameProc(WebsTempNameProc proc);
/* A malloc'd temporary file name. */
char *websTempFile(const char *dir, const char *prefix);

/* ---- request ---- */

/* Header value (name without case) or NULL. */
const char *websGetHeader(Webs *wp, const char *name);
/* Query or form variable, or def. */
const char *websGetVar(Webs *wp, const char *name, const char *def);

/* ---- answers ---- */

void websSetStatus(Webs *wp, int code);
/* length < 0: no length (chunked); location: a redirect target or NULL. */
void websWriteHeaders(Webs *wp, long length, const char *location);
void websWriteHeader(Webs *wp, const char *key, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void websWriteEndHeaders(Webs *wp);
int websWrite(Webs *wp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int websWriteBlock(Webs *wp, const char *buf, size_t len);
void websDone(Webs *wp);
/* The kit's HTML error page with code and the (escaped) message; finishes the request. */
void websError(Webs *wp, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* ---- authentication helpers ---- */

#define WEBS_AUTH_OK 0
#define WEBS_AUTH_NONE 1  /* no credentials of that scheme */
#define WEBS_AUTH_BAD 2   /* malformed */
#define WEBS_AUTH_FAIL 3  /* wrong user or password */
#define WEBS_AUTH_STALE 4 /* right answer to an expired nonce */

/* Password lookup: the index-th password of user (users may share a name);
 * 0 while there is one. */
typedef int (*WebsPasswordProc)(const char *user, int index, char *password, size_t cap, void *arg);

/* Checks the request's Digest (MD5, qop "auth") credentials for realm;
 * the user name goes to user. */
int websDigestCheck(Webs *wp, const char *realm, WebsPasswordProc lookup, void *arg, char *user, size_t cap);
/* The WWW-Authenticate value of a Digest challenge with a fresh nonce. */
void websDigestChallenge(const char *realm, int stale, char *out, size_t cap);
/* Basic credentials of the request; WEBS_AUTH_OK, _NONE or _BAD. */
int websBasicParse(Webs *wp, char *user, size_t userCap, char *password, size_t passCap);

#ifdef __cplusplus
}
#endif

#endif
