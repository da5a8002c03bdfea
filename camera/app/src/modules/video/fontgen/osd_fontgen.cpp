// Builds the OSD's GB2312 bitmap fonts (8, 12 and 16 pixels) and its
// Unicode-to-GB2312 table from the system's iconv and outline fonts, as a C
// include file. Runs on the build machine, so the camera carries only data.
//   osd_fontgen OUT.inc ASCII_FONT [CJK_FONT]
// Row 3 (full-width ASCII) is drawn from ASCII_FONT; every other cell from
// CJK_FONT when given, and is left blank when that font lacks the character.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kRows = 87, kCols = 94, kGlyphs = kRows * kCols;

// GB2312 code (lead byte high) to its code point, 0 when iconv has none.
unsigned CellToUnicode(iconv_t cd, unsigned code) {
    char in[2] = {char(code >> 8), char(code & 0xFF)};
    unsigned out = 0;
    char *pin = in, *pout = reinterpret_cast<char *>(&out);
    size_t nin = 2, nout = 4;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pin, &nin, &pout, &nout) == size_t(-1) || nout != 0)
        return 0;
    return out;
}

// Renders one character into a size x size cell, one bit a pixel, rows of
// (size + 7) / 8 bytes, most significant bit leftmost.
bool Render(FT_Face face, unsigned cp, int size, unsigned char *cell) {
    int rowBytes = (size + 7) / 8;
    std::memset(cell, 0, size_t(rowBytes) * size);
    if (!face || !FT_Get_Char_Index(face, cp))
        return false;
    if (FT_Set_Pixel_Sizes(face, 0, size) || FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))
        return false;
    const FT_Bitmap &bm = face->glyph->bitmap;
    // Baseline so that the font's ascent-to-descent span fits the cell.
    long asc = face->size->metrics.ascender >> 6, desc = -(face->size->metrics.descender >> 6);
    int baseline = int(asc * size / std::max(1L, asc + desc));
    int x0 = (size - int(bm.width)) / 2;
    int y0 = baseline - face->glyph->bitmap_top;
    y0 = std::clamp(y0, 0, std::max(0, size - int(bm.rows)));
    for (unsigned y = 0; y < bm.rows; y++)
        for (unsigned x = 0; x < bm.width; x++) {
            if (!(bm.buffer[y * bm.pitch + x / 8] & (0x80 >> (x % 8))))
                continue;
            int px = x0 + int(x), py = y0 + int(y);
            if (px < 0 || py < 0 || px >= size || py >= size)
                continue;
            cell[py * rowBytes + px / 8] |= static_cast<unsigned char>(0x80 >> (px % 8));
        }
    return true;
}

void Emit(FILE *f, const char *name, const std::vector<unsigned char> &v) {
    std::fprintf(f, "static const unsigned char %s[%zu] = {\n", name, v.size());
    for (size_t i = 0; i < v.size(); i++)
        std::fprintf(f, "0x%02x,%s", v[i], (i % 24 == 23) ? "\n" : "");
    std::fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.inc ASCII_FONT [CJK_FONT]\n", argv[0]);
        return 2;
    }
    FT_Library lib;
    FT_Face ascii = nullptr, cjk = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[2], 0, &ascii)) {
        std::fprintf(stderr, "cannot open font %s\n", argv[2]);
        return 1;
    }
    if (argc > 3 && FT_New_Face(lib, argv[3], 0, &cjk)) {
        std::fprintf(stderr, "cannot open font %s\n", argv[3]);
        return 1;
    }
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == iconv_t(-1)) {
        std::perror("iconv_open GB2312");
        return 1;
    }

    const int sizes[3] = {8, 12, 16};
    std::vector<unsigned char> fonts[3];
    for (int s = 0; s < 3; s++)
        fonts[s].assign(size_t(kGlyphs) * ((sizes[s] + 7) / 8) * sizes[s], 0);
    std::vector<std::pair<unsigned, unsigned>> table;
    for (int row = 1; row <= kRows; row++)
        for (int col = 1; col <= kCols; col++) {
            unsigned code = unsigned(row + 0xA0) << 8 | unsigned(col + 0xA0);
            unsigned cp = CellToUnicode(cd, code);
            if (row >= 16 && row <= 87 && cp)
                table.push_back({cp, code});
            if (!cp)
                continue;
            int n = (row - 1) * kCols + (col - 1);
            for (int s = 0; s < 3; s++) {
                int bytes = (sizes[s] + 7) / 8 * sizes[s];
                unsigned char *cell = fonts[s].data() + size_t(n) * bytes;
                if (row == 3)
                    Render(ascii, cp - 0xFEE0, sizes[s], cell);  // full-width form of an ASCII character
                else
                    Render(cjk, cp, sizes[s], cell);
            }
        }
    // Private-use cells of row 87 and the punctuation the OSD accepts.
    for (unsigned i = 0; i < 5; i++)
        table.push_back({0xE810 + i, 0xD7FA + i});
    const unsigned marks[][2] = {{0x00B7, 0xA1A4}, {0x2018, 0xA1AE}, {0x2019, 0xA1AF}, {0x201C, 0xA1B0},
                                 {0x201D, 0xA1B1}, {0x2190, 0xA1FB}, {0x2191, 0xA1FC}, {0x2192, 0xA1FA},
                                 {0x2193, 0xA1FD}, {0x3000, 0xA1A1}, {0x3001, 0xA1A2}, {0x3002, 0xA1A3},
                                 {0x300A, 0xA1B6}, {0x300B, 0xA1B7}, {0x3010, 0xA1BE}, {0x3011, 0xA1BF},
                                 {0xFF01, 0xA3A1}, {0xFF08, 0xA3A8}, {0xFF09, 0xA3A9}, {0xFF0C, 0xA3AC},
                                 {0xFF1A, 0xA3BA}, {0xFF1B, 0xA3BB}, {0xFF1F, 0xA3BF}, {0xFFE5, 0xA3A4}};
    for (const auto &m : marks)
        table.push_back({m[0], m[1]});
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                table.end());

    FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "/* Generated by osd_fontgen; do not edit. */\n");
    std::fprintf(f, "#define IPC_FONT_UNI_NUM %zu\n", table.size());
    std::fprintf(f, "static const unsigned short g_au16UniToGb[%zu][2] = {\n", table.size());
    for (const auto &p : table)
        std::fprintf(f, "{0x%04x,0x%04x},\n", p.first, p.second);
    std::fprintf(f, "};\n");
    Emit(f, "g_au8Font8", fonts[0]);
    Emit(f, "g_au8Font12", fonts[1]);
    Emit(f, "g_au8Font16", fonts[2]);
    iconv_close(cd);
    return std::fclose(f) ? 1 : 0;
}
