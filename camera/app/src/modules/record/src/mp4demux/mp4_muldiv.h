/* a * b / c for 64-bit file values without overflow of the product,
 * saturating the quotient. 32-bit targets have no 128-bit integer, so the
 * product is formed in two 64-bit halves and divided bit by bit there. */
#ifndef MP4_MULDIV_H
#define MP4_MULDIV_H

#include <stdint.h>

static inline uint64_t Mp4MulDivU64Portable(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t aLo = a & 0xffffffffu, aHi = a >> 32, bLo = b & 0xffffffffu, bHi = b >> 32;
    uint64_t p0 = aLo * bLo, p1 = aLo * bHi, p2 = aHi * bLo, p3 = aHi * bHi;
    uint64_t mid = (p0 >> 32) + (p1 & 0xffffffffu) + (p2 & 0xffffffffu);
    uint64_t lo = (p0 & 0xffffffffu) | (mid << 32);
    uint64_t hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
    if (c == 0 || hi >= c)
        return UINT64_MAX;
    uint64_t q = 0, rem = hi;
    for (int i = 63; i >= 0; --i) {
        int carry = (int)(rem >> 63);
        rem = (rem << 1) | ((lo >> i) & 1u);
        q <<= 1;
        if (carry || rem >= c) {
            rem -= c;
            q |= 1u;
        }
    }
    return q;
}

static inline uint64_t Mp4MulDivU64(uint64_t a, uint64_t b, uint64_t c)
{
#ifdef __SIZEOF_INT128__
    if (c == 0)
        return UINT64_MAX;
    unsigned __int128 r = (unsigned __int128)a * b / c;
    return r > UINT64_MAX ? UINT64_MAX : (uint64_t)r;
#else
    return Mp4MulDivU64Portable(a, b, c);
#endif
}

/* Signed form (c > 0), saturating at the int64_t limits. */
static inline int64_t Mp4MulDiv(int64_t a, int64_t b, int64_t c)
{
    int neg = (a < 0) != (b < 0);
    uint64_t ua = a < 0 ? 0 - (uint64_t)a : (uint64_t)a;
    uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
    uint64_t q = Mp4MulDivU64(ua, ub, (uint64_t)c);
    if (neg)
        return q >= (uint64_t)INT64_MAX + 1u ? INT64_MIN : -(int64_t)q;
    return q > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)q;
}

#endif
