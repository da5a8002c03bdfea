/*
 * Media platform library: system (SYS) and video buffer pools (VBP).
 *
 * Order: VXI_VBP_SetConfig, VXI_VBP_Init, VXI_SYS_Init, ... VXI_SYS_Exit,
 * VXI_VBP_Exit. Physical addresses are the library's own: memory is reached
 * through the virtual address it hands out, or through VXI_SYS_Mmap.
 */
#ifndef VXI_SYS_H
#define VXI_SYS_H

#include "vxi_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXI_VBP_MAX_POOLS 16

typedef struct {
    uint64_t u64BlkSize;
    uint32_t u32BlkCnt;
    uint32_t enRemapMode; /* 1: mapped cached */
    uint32_t u32Reserved[4];
} VXI_VBP_POOL_S;

typedef struct {
    uint32_t u32MaxPoolCnt;
    uint32_t u32Reserved;
    VXI_VBP_POOL_S astCommPool[VXI_VBP_MAX_POOLS];
} VXI_VBP_CONFIG_S;

int32_t VXI_SYS_Init(void);
int32_t VXI_SYS_Exit(void);
/* Mode 0: ISP and post-processing run on line buffers (the only mode here). */
int32_t VXI_SYS_SetISPPPUMode(uint32_t u32Mode);
/* A bound sink gets every frame of its source. */
int32_t VXI_SYS_Bind(const VXI_CHN_S *pstSrc, const VXI_CHN_S *pstDst);
int32_t VXI_SYS_UnBind(const VXI_CHN_S *pstSrc, const VXI_CHN_S *pstDst);
/* Media clock, microseconds. */
int32_t VXI_SYS_GetCurPTS(uint64_t *pu64CurPTS);

/* Physically contiguous memory. pszTag names the block in the library's lists. */
int32_t VXI_SYS_PmzAlloc(uint64_t *pu64PhyAddr, void **ppVirAddr, const char *pszTag, uint32_t u32Len);
int32_t VXI_SYS_PmzAllocCached(uint64_t *pu64PhyAddr, void **ppVirAddr, const char *pszTag, uint32_t u32Len);
int32_t VXI_SYS_PmzFlushCache(uint64_t u64PhyAddr, void *pVirAddr, uint32_t u32Len);
int32_t VXI_SYS_PmzFree(uint64_t u64PhyAddr, void *pVirAddr);
int32_t VXI_SYS_MflushCache(uint64_t u64PhyAddr, void *pVirAddr, uint32_t u32Len);
/* Maps a physical range (pool block, contiguous memory); NULL when it is not the library's. */
void *VXI_SYS_Mmap(uint64_t u64PhyAddr, uint32_t u32Size);
void *VXI_SYS_MmapCache(uint64_t u64PhyAddr, uint32_t u32Size);
int32_t VXI_SYS_Munmap(void *pVirAddr, uint32_t u32Size);

int32_t VXI_VBP_SetConfig(const VXI_VBP_CONFIG_S *pstConfig);
int32_t VXI_VBP_GetConfig(VXI_VBP_CONFIG_S *pstConfig);
int32_t VXI_VBP_Init(void);
int32_t VXI_VBP_Exit(void);
/* A block of at least u64BlkSize bytes from pool s32PoolId (-1: the smallest
 * pool that fits); VXI_VB_INVALID_HANDLE when none is free. */
VXI_VB_BLK VXI_VBP_GetVb(int32_t s32PoolId, uint64_t u64BlkSize);
int32_t VXI_VBP_ReleaseVb(VXI_VB_BLK hBlock);
/* 0 for an unknown block. */
uint64_t VXI_VBP_VbHandleToPhysAddr(VXI_VB_BLK hBlock);
/* -1 for an unknown block. */
int32_t VXI_VBP_VbHandleToPoolHandle(VXI_VB_BLK hBlock);
/* The block holding the address; VXI_VB_INVALID_HANDLE when none does. */
VXI_VB_BLK VXI_VBP_VbPhysAddrToHandle(uint64_t u64PhyAddr);

#ifdef __cplusplus
}
#endif

#endif
