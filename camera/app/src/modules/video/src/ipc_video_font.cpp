// GB2312 bitmap text. The font tables and the Unicode table are generated at
// build time (fontgen/osd_fontgen.cpp).
#include "ipc_video_font.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ipc_font_data.inc"

namespace {

constexpr int kCols = 94, kRows = 87;

// The Unicode table's GB2312 code of a code point, 0 when it has none.
unsigned Lookup(unsigned cp) {
    // A binary search, so the table must be sorted by code point in its first column.
    int lo = 0, hi = IPC_FONT_UNI_NUM - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        unsigned u = g_au16UniToGb[mid][0];
        if (u == cp)
            return g_au16UniToGb[mid][1];
        if (u < cp)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// A font's glyphs lie back to back, each taking size * rowBytes bytes: 8, 24 or 32 for the three
// fonts.
struct Table {
    const unsigned char *data;
    int size;      // glyph cell in pixels
    int rowBytes;  // bytes a glyph row
};

// Width 24 uses the 12-pixel font so that it can be drawn at exactly twice its size; the 16-pixel
// font has no whole multiple there.
Table Pick(int w) {
    if (w <= 8)
        return {g_au8Font8, 8, 1};
    if (w <= 12 || w == 24)
        return {g_au8Font12, 12, 2};
    return {g_au8Font16, 16, 2};
}

}  // namespace

// Counts the leading one bits. ASCII gives 0, a continuation byte 1, and 0xE4 (11100100) gives 3,
// the length of its sequence.
extern "C" int IPC_FONT_Utf8Len(unsigned char u8Byte) {
    int n = 0;
    while (n < 8 && (u8Byte & (0x80 >> n)))
        n++;
    return n;
}

// Returns the number of bytes used, or -1 when the lead byte is invalid or the sequence runs past
// s32Len. The bytes E4 B8 AD decode as 4, then 0x138, then 0x4E2D.
extern "C" int IPC_FONT_Utf8Decode(const unsigned char *pu8Str, int s32Pos, int s32Len,
                                   unsigned int *pu32Code) {
    if (!pu8Str || !pu32Code || s32Pos < 0 || s32Pos >= s32Len)
        return -1;
    int n = IPC_FONT_Utf8Len(pu8Str[s32Pos]);
    if (n == 0) {
        *pu32Code = pu8Str[s32Pos];
        return 1;
    }
    if (n < 2 || n > 6 || s32Pos + n > s32Len)
        return -1;
    // The shifted mask strips the length bits from the lead byte: for three bytes it is 0x0F.
    unsigned cp = pu8Str[s32Pos] & (0x7Fu >> n);
    for (int i = 1; i < n; i++)
        cp = cp << 6 | (pu8Str[s32Pos + i] & 0x3F);
    *pu32Code = cp;
    return n;
}

// The written bytes never exceed s32Len, as a multi-byte character shrinks to two or stays at two.
// No terminator is added and skipped positions are left unwritten, so the buffer must be zeroed
// beforehand; those zeros are what end the text. A null return can leave a converted beginning in
// pszOut.
extern "C" char *IPC_FONT_Utf8ToGb2312(const char *pszIn, int s32Len, char *pszOut) {
    if (!pszIn || !pszOut || s32Len < 0)
        return nullptr;
    const auto *in = reinterpret_cast<const unsigned char *>(pszIn);
    auto *out = reinterpret_cast<unsigned char *>(pszOut);
    int i = 0, o = 0;
    while (i < s32Len) {
        int n = IPC_FONT_Utf8Len(in[i]);
        if (n == 0) {
            out[o++] = in[i++];
            continue;
        }
        if (n == 2 || n == 3) {
            unsigned cp = 0;
            if (IPC_FONT_Utf8Decode(in, i, s32Len, &cp) < 0)
                return nullptr;
            unsigned gb = Lookup(cp);
            if (!gb && n == 3)
                return nullptr;
            // Two-byte characters other than the table's own draw as a
            // blank full-width cell, so the rest of the text stays.
            if (!gb)
                gb = 0xA1A1;
            out[o] = static_cast<unsigned char>(gb >> 8);
            out[o + 1] = static_cast<unsigned char>(gb);
            i += n;
            o += 2;
            continue;
        }
        if (n >= 4 && n <= 6) {  // outside the fonts: ends the text here
            i += n;
            o += 2;
            continue;
        }
        i++;  // stray continuation or invalid byte: ends the text here
        o++;
    }
    return pszOut;
}

// Row and column count from 1. Row 16, column 1 is glyph 15 * 94 = 1410, at byte 45120 of the
// 16-pixel font. The buffer must hold up to 32 bytes. Above 16, only 24 and multiples of 16 are
// accepted.
extern "C" int IPC_FONT_GetGlyph(unsigned char *pu8Glyph, int s32Width, int s32Row, int s32Col) {
    if (!pu8Glyph || s32Row < 1 || s32Row > kCols || s32Col < 1 || s32Col > kCols)
        return -1;
    if (s32Width > 16 && s32Width % 16 != 0 && s32Width != 24)
        return -1;
    if (s32Row > kRows)  // rows 88 to 94 hold nothing in GB2312
        return -1;
    Table t = Pick(s32Width);
    int bytes = t.rowBytes * t.size;
    int n = (s32Row - 1) * kCols + (s32Col - 1);
    std::memcpy(pu8Glyph, t.data + size_t(n) * bytes, size_t(bytes));
    return 0;
}

// Clips at the bitmap's width but not at its height, so the caller must provide at least t.size *
// scale rows. u32BmpWidth is also the line pitch, in pixels.
extern "C" int IPC_FONT_DrawString(int s32Width, int s32Spacing, unsigned int u32Color, const char *pszText,
                                   unsigned int u32BmpWidth, void *pOrigin, int s32Mode) {
    if (!pszText || !pOrigin || s32Width <= 0)
        return 0;
    size_t len = strnlen(pszText, IPC_FONT_TEXT_MAX);
    unsigned char gb[IPC_FONT_TEXT_MAX + 8] = {0};
    // A failed conversion is only reported; whatever was converted before the failure is still
    // drawn, because gb started out zeroed.
    if (len && !IPC_FONT_Utf8ToGb2312(pszText, int(len), reinterpret_cast<char *>(gb))) {
        std::printf("The str is not chinese\n");
        std::fflush(stdout);
    }
    gb[len] = 0;

    Table t = Pick(s32Width);
    // Width 24 gives 24 / 12 = 2 and 48 gives 48 / 16 = 3. Widths such as 10 divide to 0 and are
    // raised to 1.
    int scale = s32Width <= 8 ? 1 : s32Width / t.size;
    if (scale < 1)
        scale = 1;
    // Keeps the top five bits of each colour and sets the top bit: 0xFF8040 becomes 0xFE08.
    uint16_t c16 = static_cast<uint16_t>(0x8000 | ((u32Color >> 19) & 0x1F) << 10 |
                                         ((u32Color >> 11) & 0x1F) << 5 | ((u32Color >> 3) & 0x1F));
    unsigned char glyph[32];
    int x0 = 0;
    for (size_t k = 0; k < len && gb[k];) {
        int row, col;
        if (gb[k] < 0x80) {
            // Row 3 of GB2312 holds the ASCII characters in code order, so 'A' (65) is column 33.
            // A space lands on column 0, which IPC_FONT_GetGlyph refuses, and so just advances.
            row = 3;
            col = gb[k] - 32;
            k++;
        } else {
            if (!gb[k + 1])
                break;
            // Each byte carries its row or column plus 0xA0: D6 D0 is row 54, column 48.
            row = gb[k] - 0xA0;
            col = gb[k + 1] - 0xA0;
            k += 2;
        }
        std::memset(glyph, 0, sizeof glyph);
        if (IPC_FONT_GetGlyph(glyph, s32Width, row, col) == 0) {
            for (int j = 0; j < t.size; j++)
                for (int i = 0; i < t.size; i++) {
                    // The leftmost pixel is the highest bit of each byte.
                    if (!(glyph[j * t.rowBytes + i / 8] & (0x80 >> (i % 8))))
                        continue;
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++) {
                            int x = x0 + i * scale + dx, y = j * scale + dy;
                            if (x < 0 || unsigned(x) >= u32BmpWidth)
                                continue;
                            size_t at = size_t(y) * u32BmpWidth + unsigned(x);
                            if (s32Mode == IPC_FONT_MODE_ARGB8888)
                                static_cast<uint32_t *>(pOrigin)[at] = u32Color;
                            else
                                static_cast<uint16_t *>(pOrigin)[at] = c16;
                        }
                }
        }
        // Advances even when no glyph was found, which keeps later characters in place.
        x0 += s32Width + s32Spacing;
    }
    return 0;
}
