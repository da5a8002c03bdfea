// MSB-first bit reader with Exp-Golomb codes.
#include "ipc_bit_reader.h"

// Reads bit fields from a byte buffer, highest bit first, through one shared bit position. Running
// past the end gives zero bits and sets an overrun flag that only another Init clears, so a parser
// can read a run of fields and test the flag once afterwards. The buffer is not copied and must
// outlive the reader.
extern "C" void IPC_BIT_READER_Init(IPC_BIT_READER_S *pstReader, const void *pData, size_t u32Bytes) {
    pstReader->pu8Data = static_cast<const uint8_t *>(pData);
    pstReader->u32Bytes = pData != nullptr ? u32Bytes : 0;
    pstReader->u32BitPos = 0;
    pstReader->s32Overrun = 0;
}

extern "C" size_t IPC_BIT_READER_BitsLeft(const IPC_BIT_READER_S *pstReader) {
    size_t total = pstReader->u32Bytes * 8;
    return pstReader->u32BitPos < total ? total - pstReader->u32BitPos : 0;
}

static inline uint32_t ReadBit(IPC_BIT_READER_S *r) {
    if (r->u32BitPos >= r->u32Bytes * 8) {
        r->s32Overrun = 1;
        return 0;
    }
    // Bit position 10 is byte 1, shifted right by 7 - 2 = 5.
    uint32_t bit = (r->pu8Data[r->u32BitPos >> 3] >> (7 - (r->u32BitPos & 7))) & 1u;
    r->u32BitPos++;
    return bit;
}

extern "C" uint32_t IPC_BIT_READER_Read(IPC_BIT_READER_S *pstReader, int s32Bits) {
    if (s32Bits <= 0)
        return 0;
    if (s32Bits > 32)
        s32Bits = 32;
    uint32_t v = 0;
    // Whole bytes at a time once aligned: headers are read field by field, but
    // skipping over byte-sized fields is common.
    while (s32Bits >= 8 && (pstReader->u32BitPos & 7) == 0 && IPC_BIT_READER_BitsLeft(pstReader) >= 8) {
        v = (v << 8) | pstReader->pu8Data[pstReader->u32BitPos >> 3];
        pstReader->u32BitPos += 8;
        s32Bits -= 8;
    }
    // Takes the bits left after the whole bytes, or all of them when the start was unaligned.
    while (s32Bits-- > 0)
        v = (v << 1) | ReadBit(pstReader);
    return v;
}

extern "C" void IPC_BIT_READER_Skip(IPC_BIT_READER_S *pstReader, size_t u32Bits) {
    size_t left = IPC_BIT_READER_BitsLeft(pstReader);
    if (u32Bits > left) {
        pstReader->s32Overrun = 1;
        u32Bits = left;
    }
    pstReader->u32BitPos += u32Bits;
}

// Counts n leading zeros, then returns 2^n - 1 plus the next n bits: 00101 has two zeros and the
// suffix 01, giving 3 + 1 = 4. A run of 32 zeros gives UINT32_MAX with the overrun flag set.
extern "C" uint32_t IPC_BIT_READER_ReadUe(IPC_BIT_READER_S *pstReader) {
    int zeros = 0;
    for (;;) {
        if (IPC_BIT_READER_BitsLeft(pstReader) == 0) {
            // The code's terminating 1 bit is missing.
            pstReader->s32Overrun = 1;
            break;
        }
        if (ReadBit(pstReader) != 0)
            break;
        if (++zeros == 32) {
            pstReader->s32Overrun = 1;
            return UINT32_MAX;
        }
    }
    uint32_t suffix = IPC_BIT_READER_Read(pstReader, zeros);
    return static_cast<uint32_t>((1ull << zeros) - 1 + suffix);
}

// Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
extern "C" int32_t IPC_BIT_READER_ReadSe(IPC_BIT_READER_S *pstReader) {
    uint32_t k = IPC_BIT_READER_ReadUe(pstReader);
    if (k & 1u)
        return static_cast<int32_t>((k >> 1) + 1);
    return -static_cast<int32_t>(k >> 1);
}
