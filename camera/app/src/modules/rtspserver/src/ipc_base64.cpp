// Base64 over libcrypto's streaming decoder, which skips line breaks and
// white space and ends at the padding.
#include "ipc_base64.h"

#include <openssl/evp.h>
#include <string.h>
#include <vector>

extern "C" int Base64_Decode(unsigned char *pOut, int s32Cap, const char *pszText) {
    if (pOut == nullptr || pszText == nullptr || s32Cap < 1)
        return -1;
    if (pszText[0] == '+' && pszText[1] == ' ')
        pszText += 2;
    size_t len = strlen(pszText);
    if (len == 0)
        return 0;
    if (len > 0x7fffff00)
        return -1;
    // The decoder writes at most 3 bytes per 4 characters, plus one buffered block.
    std::vector<unsigned char> out(len / 4 * 3 + 80);
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        return -1;
    EVP_DecodeInit(ctx);
    int n = 0;
    int tail = 0;
    int rc = EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char *>(pszText),
                              static_cast<int>(len));
    int fin = rc < 0 ? -1 : EVP_DecodeFinal(ctx, out.data() + n, &tail);
    EVP_ENCODE_CTX_free(ctx);
    if (rc < 0 || fin != 1)
        return -1;
    int total = n + tail;
    if (total > s32Cap)
        return -1;
    memcpy(pOut, out.data(), static_cast<size_t>(total));
    return total;
}

extern "C" void Base64_Encode(char *pszOut, const unsigned char *pData, int s32Len) {
    if (pszOut == nullptr)
        return;
    if (pData == nullptr || s32Len < 1) {
        pszOut[0] = '\0';
        return;
    }
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(pszOut), pData, s32Len);
}
