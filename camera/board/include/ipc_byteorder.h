/* Explicit little-endian field access for on-disk and on-wire records
 * (boot sectors, FAT entries, index files), whatever the host's byte order. */
#ifndef IPC_BYTEORDER_H
#define IPC_BYTEORDER_H

#include <stdint.h>

static inline void IPC_PutLe16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void IPC_PutLe32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline uint16_t IPC_GetLe16(const uint8_t *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

static inline uint32_t IPC_GetLe32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t IPC_GetLe64(const uint8_t *p) {
    return (uint64_t)IPC_GetLe32(p) | ((uint64_t)IPC_GetLe32(p + 4) << 32);
}

#endif
