// Self-checking payloads for the media frame buffer tests: a frame number,
// bytes derived from it and a checksum, so a reader can tell a whole frame
// from a torn or misplaced one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mbuftest {

constexpr int kMinPayload = 12;  // frame number + checksum

inline uint32_t Fnv1a(const unsigned char *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

inline std::vector<unsigned char> MakePayload(uint64_t seq, int len) {
    if (len < kMinPayload)
        len = kMinPayload;
    std::vector<unsigned char> p(static_cast<size_t>(len));
    memcpy(p.data(), &seq, sizeof seq);
    uint32_t x = static_cast<uint32_t>(seq * 2654435761u) | 1u;
    for (size_t i = sizeof seq; i + 4 < p.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<unsigned char>(x);
    }
    uint32_t sum = Fnv1a(p.data(), p.size() - 4);
    memcpy(p.data() + p.size() - 4, &sum, sizeof sum);
    return p;
}

// True when the payload is whole; *seq gets its frame number.
inline bool PayloadOk(const void *data, int len, uint64_t *seq) {
    if (data == nullptr || len < kMinPayload)
        return false;
    auto *p = static_cast<const unsigned char *>(data);
    uint32_t sum;
    memcpy(&sum, p + len - 4, sizeof sum);
    if (sum != Fnv1a(p, static_cast<size_t>(len) - 4))
        return false;
    memcpy(seq, p, sizeof *seq);
    return true;
}

}  // namespace mbuftest
