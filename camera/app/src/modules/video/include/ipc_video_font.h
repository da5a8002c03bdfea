/*
 * OSD text rasteriser: UTF-8 text converted to GB2312 and painted from
 * built-in GB2312 bitmap fonts of 8, 12 and 16 pixels, enlarged by an integer
 * factor. ASCII uses the full-width glyphs of row 3. No state, no threads.
 */
#ifndef IPC_VIDEO_FONT_H
#define IPC_VIDEO_FONT_H

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_FONT_TEXT_MAX 127
/* Pixel modes of IPC_FONT_DrawString. */
#define IPC_FONT_MODE_ARGB1555 0
#define IPC_FONT_MODE_ARGB8888 1

/* Draws one line with glyphs s32Width wide (8, 12, 24 or a multiple of 16),
 * s32Spacing extra pixels between them, into a bitmap u32BmpWidth pixels wide
 * whose line starts at pOrigin. Only ink pixels are written. 0. */
int IPC_FONT_DrawString(int s32Width, int s32Spacing, unsigned int u32Color, const char *pszText,
                        unsigned int u32BmpWidth, void *pOrigin, int s32Mode);
/* Copies glyph (row, column) of the table the width selects. 0, or -1. */
int IPC_FONT_GetGlyph(unsigned char *pu8Glyph, int s32Width, int s32Row, int s32Col);
/* pszOut (cleared by the caller, s32Len bytes or more) gets GB2312; pszOut, or
 * NULL when a character has no GB2312 code (what came before it is kept). */
char *IPC_FONT_Utf8ToGb2312(const char *pszIn, int s32Len, char *pszOut);
/* Decodes the sequence at pu8Str[s32Pos]; its length, or -1 when it would
 * reach past s32Len. */
int IPC_FONT_Utf8Decode(const unsigned char *pu8Str, int s32Pos, int s32Len, unsigned int *pu32Code);
/* Leading one bits of a byte: 0 ASCII, 1 continuation, 2 to 6 lead bytes. */
int IPC_FONT_Utf8Len(unsigned char u8Byte);

#ifdef __cplusplus
}
#endif

#endif
