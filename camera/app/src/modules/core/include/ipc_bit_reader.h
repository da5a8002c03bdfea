/* MSB-first bit reader over a byte string, with Exp-Golomb codes, for parsing
 * codec headers (parameter sets, slice headers). Reads past the end give zero
 * bits and set the overrun flag instead of touching memory beyond the bytes. */
#ifndef IPC_BIT_READER_H
#define IPC_BIT_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t *pu8Data;
    size_t u32Bytes;
    size_t u32BitPos;
    int s32Overrun; /* 1 once a read went past the end or a code was malformed */
} IPC_BIT_READER_S;

void IPC_BIT_READER_Init(IPC_BIT_READER_S *pstReader, const void *pData, size_t u32Bytes);
/* Reads 0 to 32 bits. */
uint32_t IPC_BIT_READER_Read(IPC_BIT_READER_S *pstReader, int s32Bits);
void IPC_BIT_READER_Skip(IPC_BIT_READER_S *pstReader, size_t u32Bits);
/* ue(v): 32 or more leading zero bits are malformed and give UINT32_MAX. */
uint32_t IPC_BIT_READER_ReadUe(IPC_BIT_READER_S *pstReader);
/* se(v), mapped from ue(v) as 1, -1, 2, -2, ... */
int32_t IPC_BIT_READER_ReadSe(IPC_BIT_READER_S *pstReader);
size_t IPC_BIT_READER_BitsLeft(const IPC_BIT_READER_S *pstReader);

#ifdef __cplusplus
}
#endif

#endif
