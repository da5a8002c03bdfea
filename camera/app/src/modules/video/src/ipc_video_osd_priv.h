// OSD items and their layout, shared by the OSD module and its tests.
#pragma once

#include <cstdint>

#include "ipc_video_font.h"

#define IPC_OSD_TEXT_LEN 128
#define IPC_OSD_LINE_MAX 8

/* What was applied to an item last. */
typedef struct {
    char szText[IPC_OSD_TEXT_LEN];
    int s32Enable;
    int s32Reverse;
    int s32FontSize; /* 0 to 2 */
    int s32X;        /* reference-frame units (encoder targets) or channel pixels */
    int s32Y;
    unsigned int u32Color; /* ARGB */
} IPC_OSD_PARAM_S;

typedef struct {
    char aszLine[IPC_OSD_LINE_MAX][IPC_OSD_TEXT_LEN];
    int as32LineChars[IPC_OSD_LINE_MAX];
    int s32ColorNum;
    unsigned int *pu32Color; /* per character, for the inversion */
    int s32LineNum;
    int s32MaxChars;
    int s32GlyphW;
    int s32GlyphH;
    uint16_t u16BmpW;
    uint16_t u16BmpH;
    int s32Spacing;
    uint32_t *pu32Bmp; /* u16BmpW x u16BmpH */
    int s32MultiColor;
} IPC_OSD_LAYOUT_S;

typedef struct {
    uint8_t u8Created;
    uint8_t u8Attached;
    uint8_t u8Kind; /* 0 encoder channel, else the post-processing region type */
    int s32PpuGrp;
    int s32PpuChn;
    int s32VencChn;
    int s32Handle;
    IPC_OSD_PARAM_S stParam;
    IPC_OSD_LAYOUT_S stLayout;
    uint64_t u64LumaPhy;
    uint64_t u64LumaVir;
    uint32_t u32LumaSize;
} IPC_OSD_ITEM_S;

/* Splits the item's text into lines; 1 when line count or longest line changed. */
extern "C" int IPC_OSD_SplitLines(IPC_OSD_ITEM_S *pstItem);
/* Glyph size, spacing and bitmap size for the item's picture; 1 when any changed. */
extern "C" int IPC_OSD_CalcLayout(IPC_OSD_ITEM_S *pstItem);
/* Glyph size of a font size index for a W x H picture. */
extern "C" void IPC_OSD_GlyphSize(unsigned int u32W, unsigned int u32H, int s32FontSize, int *ps32GlyphW,
                                  int *ps32GlyphH);
/* Draws the item's lines with the outline into its bitmap (no library call). */
extern "C" void IPC_OSD_DrawItem(IPC_OSD_ITEM_S *pstItem);
/* 0 when the item's bitmap at (s32X, s32Y) of its encoder picture shares no
 * encoder block with the logo or another created item of the channel. */
extern "C" int IPC_OSD_CheckOverlap(int s32Chn, const IPC_OSD_ITEM_S *pstItem, int s32X, int s32Y);
/* Item s32Idx of channel s32Chn as last applied, for inspection; NULL out of range. */
extern "C" const IPC_OSD_ITEM_S *IPC_OSD_GetItem(int s32Chn, int s32Idx);
