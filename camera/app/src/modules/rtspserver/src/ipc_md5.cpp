// MD5 over libcrypto's EVP interface (the low-level MD5_* calls are deprecated).
#include "ipc_md5.h"

#include <openssl/evp.h>

// Hashes data with MD5 behind an opaque handle that owns one libcrypto context. A caller runs
// init, then updates, then the final step exactly once, since that step alone releases a handle
// already given out. The one-shot digest drives the same sequence for a single buffer, and the hex
// conversion needs no handle.
struct IPC_MD5_CTX_S {
    EVP_MD_CTX *ctx;
};

extern "C" IPC_MD5_CTX_S *IPC_MD5_Init(void) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return nullptr;
    if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return new IPC_MD5_CTX_S{ctx};
}

extern "C" int IPC_MD5_Update(IPC_MD5_CTX_S *pstCtx, const void *pData, size_t len) {
    if (pstCtx == nullptr || (pData == nullptr && len != 0))
        return -1;
    return EVP_DigestUpdate(pstCtx->ctx, pData, len) == 1 ? 0 : -1;
}

extern "C" int IPC_MD5_Final(unsigned char au8Digest[IPC_MD5_DIGEST_LEN], IPC_MD5_CTX_S *pstCtx) {
    if (pstCtx == nullptr)
        return -1;
    unsigned int n = 0;
    // A null digest buffer skips finalisation but still reaches the frees below.
    int ok = au8Digest != nullptr && EVP_DigestFinal_ex(pstCtx->ctx, au8Digest, &n) == 1 &&
             n == IPC_MD5_DIGEST_LEN;
    EVP_MD_CTX_free(pstCtx->ctx);
    delete pstCtx;
    return ok ? 0 : -1;
}

extern "C" int IPC_MD5_Digest(const void *pData, size_t len, unsigned char au8Digest[IPC_MD5_DIGEST_LEN]) {
    IPC_MD5_CTX_S *ctx = IPC_MD5_Init();
    if (ctx == nullptr)
        return -1;
    if (IPC_MD5_Update(ctx, pData, len) != 0) {
        // Called only to release the context; the result stays -1 even if this succeeds.
        IPC_MD5_Final(au8Digest, ctx);
        return -1;
    }
    return IPC_MD5_Final(au8Digest, ctx);
}

extern "C" void IPC_MD5_HexString(const unsigned char au8Digest[IPC_MD5_DIGEST_LEN],
                                  char szHex[IPC_MD5_HEX_LEN]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < IPC_MD5_DIGEST_LEN; ++i) {
        // High nibble first, so byte 0xa5 becomes "a5".
        szHex[2 * i] = kHex[au8Digest[i] >> 4];
        szHex[2 * i + 1] = kHex[au8Digest[i] & 0x0f];
    }
    szHex[32] = '\0';
}
