/*
 * Vision-engine buffers: images and three-phase raw frames in physically
 * contiguous media memory, laid out as the vision engine reads them, a DMA
 * copy of an image and the engine's time-of-flight operator.
 */
#ifndef IPC_VIDEO_CVE_H
#define IPC_VIDEO_CVE_H

#include <stdint.h>

#include "vxi_cve.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VXI_CVE_RAW_S IPC_CVE_RAW_S;
typedef VXI_CVE_IMAGE_S IPC_CVE_IMAGE_S;
typedef VXI_CVE_MEM_INFO_S IPC_CVE_MEM_S;

/* value rounded up to a multiple of alignment, as 16 bits */
uint16_t IPC_CVE_Align(uint32_t u32Value, uint32_t u32Align);
/* Bytes of the three sub-frames of a raw type at a stride; 0 for a type
 * that has no raw layout (3 10-bit, 4 12-bit packed, 5 16-bit, 0-2 8-bit). */
uint32_t IPC_CVE_RawBytes(uint32_t u32RawType, uint32_t u32Stride, uint32_t u32Height);
/* Bytes of an image type at a size; 0 for a type above 17. */
uint32_t IPC_CVE_ImageBytes(uint32_t u32Type, uint32_t u32Width, uint32_t u32Height);

int IPC_CVE_CreateRawInfoByCache(IPC_CVE_RAW_S *pstRaw, uint32_t u32RawType, uint32_t u32Width,
                                 uint32_t u32Height);
int IPC_CVE_CreateRawInfo(IPC_CVE_RAW_S *pstRaw, uint32_t u32RawType, uint32_t u32Width, uint32_t u32Height);
void IPC_CVE_FreeRaw(IPC_CVE_RAW_S *pstRaw);

int IPC_CVE_CreateImage(IPC_CVE_IMAGE_S *pstImg, uint32_t u32Type, uint32_t u32Width, uint32_t u32Height);
int IPC_CVE_CreateCachedImage(IPC_CVE_IMAGE_S *pstImg, uint32_t u32Type, uint32_t u32Width,
                              uint32_t u32Height);
void IPC_CVE_FreeImage(IPC_CVE_IMAGE_S *pstImg);

/* Media memory of u32Size bytes tagged pszTag; 0 or -1. */
int IPC_CVE_CreateMem(IPC_CVE_MEM_S *pstMem, const char *pszTag, uint32_t u32Size);
void IPC_CVE_FreeMem(IPC_CVE_MEM_S *pstMem);

/* Plane 0 copied with the engine's DMA; bBlock 1 waits for it. 0 or -1. */
int IPC_CVE_DmaImage(const IPC_CVE_IMAGE_S *pstSrc, IPC_CVE_IMAGE_S *pstDst, int bBlock);

int IPC_CVE_TofProc(const IPC_CVE_RAW_S *pstRaw, const IPC_CVE_RAW_S *pstCalRaw, const IPC_CVE_MEM_S *pstCoef,
                    const IPC_CVE_MEM_S *pstBpc, IPC_CVE_MEM_S *pstStatus, IPC_CVE_MEM_S *pstIR,
                    IPC_CVE_MEM_S *pstDepth, IPC_CVE_MEM_S *pstHist, const void *pvCtrl);

#ifdef __cplusplus
}
#endif

#endif
