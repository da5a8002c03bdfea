/*
 * Draws random bytes from the kernel and turns them into decimal or hex text. Both text makers
 * fetch 32 bytes at a time and drop what they do not need. They write len characters and a closing
 * zero, so the caller's buffer must hold len + 1.
 */
#include "ipc_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace ipc {

bool RandomBytes(void *buf, size_t len)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked, so the loop goes on behind those already
        // written.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool RandomDigits(char *out, size_t len)
{
    size_t i = 0;
    while (i < len) {
        unsigned char b[32];
        if (!RandomBytes(b, sizeof b))
            return false;
        // 250 is the largest multiple of 10 below 256: no digit is favoured.
        for (size_t k = 0; k < sizeof b && i < len; ++k)
            if (b[k] < 250)
                out[i++] = static_cast<char>('0' + b[k] % 10);
    }
    out[len] = '\0';
    return true;
}

bool RandomHex(char *out, size_t len)
{
    static const char kHex[] = "0123456789abcdef";
    size_t i = 0;
    while (i < len) {
        unsigned char b[32];
        if (!RandomBytes(b, sizeof b))
            return false;
        for (size_t k = 0; k < sizeof b && i < len; ++k) {
            out[i++] = kHex[b[k] >> 4];
            // An odd len ends on the high half of a byte: len 3 uses two bytes, and 0xa7 0x3c
            // gives "a73".
            if (i < len)
                out[i++] = kHex[b[k] & 15];
        }
    }
    out[len] = '\0';
    return true;
}

std::string RandomHex(size_t len)
{
    std::string s(len, '0');
    std::string buf(len + 1, '\0');
    if (RandomHex(&buf[0], len))
        s.assign(buf.data(), len);
    return s;
}

}  // namespace ipc
