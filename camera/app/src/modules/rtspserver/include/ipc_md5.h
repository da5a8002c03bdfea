/* MD5 (RFC 1321) over libcrypto, for the digest checks of the servers. */
#ifndef IPC_MD5_H
#define IPC_MD5_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_MD5_DIGEST_LEN 16
#define IPC_MD5_HEX_LEN 33 /* 32 lower-case hex characters and NUL */

typedef struct IPC_MD5_CTX_S IPC_MD5_CTX_S;

/* NULL when libcrypto cannot give a context. */
IPC_MD5_CTX_S *IPC_MD5_Init(void);
int IPC_MD5_Update(IPC_MD5_CTX_S *pstCtx, const void *pData, size_t len);
/* Writes the digest and frees the context (also on failure). */
int IPC_MD5_Final(unsigned char au8Digest[IPC_MD5_DIGEST_LEN], IPC_MD5_CTX_S *pstCtx);
/* One-shot digest; 0 or -1. */
int IPC_MD5_Digest(const void *pData, size_t len, unsigned char au8Digest[IPC_MD5_DIGEST_LEN]);
void IPC_MD5_HexString(const unsigned char au8Digest[IPC_MD5_DIGEST_LEN], char szHex[IPC_MD5_HEX_LEN]);

#ifdef __cplusplus
}
#endif

#endif
