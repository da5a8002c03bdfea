#ifndef IPC_RANDOM_H
#define IPC_RANDOM_H
// Ids, nonces and tokens that clients see come from the kernel's random
// source: random() is never seeded, so every boot would repeat its sequence.
#include <cstddef>
#include <string>

namespace ipc {
// Fills buf with len random bytes; false only if the kernel source failed.
bool RandomBytes(void *buf, size_t len);
// len decimal digits ('0'..'9', each equally likely), NUL-terminated (out holds len + 1).
bool RandomDigits(char *out, size_t len);
// len lower-case hex digits, NUL-terminated (out holds len + 1).
bool RandomHex(char *out, size_t len);
std::string RandomHex(size_t len);
}  // namespace ipc
#endif
