/* Firmware package handling of the web API's "Upload" category. */
#ifndef IPC_WEBS_UPLOAD_H
#define IPC_WEBS_UPLOAD_H

#include <stddef.h>
#include <sys/types.h>

#include "webs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The package's host path: "software.swu" in the card's mount directory
 * while the card is ready (state 5), else "/data/software.swu"; 0 or -1. */
int IPC_WEBS_PackagePath(char *pszPath, size_t len);
/* Moves an uploaded file to pszTo; across file systems a synced copy renamed
 * into place, so pszTo stays the old file or the whole new one. 0, or -1
 * with errno (the source is kept on failure). */
int IPC_WEBS_MoveUpload(const char *pszFrom, const char *pszTo);

int app_webs_upload(Webs *wp);
int app_webs_update(Webs *wp);

/* Writes of the copy; test setting: after s64Bytes more bytes every write
 * fails with ENOSPC (-1: never, the default). */
ssize_t IPC_WEBS_UploadWrite(int fd, const void *pBuf, size_t len);
void IPC_WEBS_SetUploadWriteFault(long long s64Bytes);

/* "Debug": the frame callback of the captures. */
int app_webs_save_yuv_image(void *pData, unsigned int u32Len, void *pPath);
/* Capture files ("*.raw", "*.yuv") are served only to requests with
 * Digest credentials or a live-view token: 0 lets the request through,
 * otherwise 401 with a challenge is answered and -1 returned. */
int ISAPI_CaptureCheck(Webs *wp);

#ifdef __cplusplus
}
#endif

#endif
