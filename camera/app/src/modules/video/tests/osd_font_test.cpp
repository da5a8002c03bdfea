// The OSD rasteriser: glyph placement, scaling and colours of known texts,
// and the UTF-8 to GB2312 conversion that decides what gets drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ipc_video_font.h"

namespace {

// All four bytes differ, so a swapped channel shows up, and the value is not zero, so ink can be
// told from untouched canvas.
constexpr uint32_t kInk = 0xFF12AB34;

// A 32-bit bitmap with the text drawn at its top-left.
struct Canvas {
    unsigned w, h;
    std::vector<uint32_t> px;
    // The canvas starts at zero, which Drawn() reads as "nothing drawn here". The canvas width is
    // also passed to the rasteriser as the bitmap width, so both use the same row length.
    Canvas(unsigned width, unsigned height) : w(width), h(height), px(size_t(width) * height, 0) {}
    uint32_t at(unsigned x, unsigned y) const { return px[size_t(y) * w + x]; }
    void Draw(int glyphW, int spacing, const char *text) {
        IPC_FONT_DrawString(glyphW, spacing, kInk, text, w, px.data(), IPC_FONT_MODE_ARGB8888);
    }
};

// Where glyph (row, col) of the table for width `glyphW` puts ink when drawn
// at x0 with the given scale: the expected set of pixels.
void AddGlyph(std::set<std::pair<unsigned, unsigned>> &ink, int glyphW, int row, int col, unsigned x0,
              int cell, int scale) {
    // 32 bytes hold the largest cell, 16 rows of 2 bytes. An assertion that fails here leaves only
    // this helper, so the caller goes on with a set that lacks the glyph.
    unsigned char g[32] = {0};
    ASSERT_EQ(IPC_FONT_GetGlyph(g, glyphW, row, col), 0);
    // Rows are padded to whole bytes: a cell of 8 takes 1 byte per row, cells of 12 and 16 take 2.
    int rowBytes = (cell + 7) / 8;
    // The leftmost pixel is the top bit of each byte. Every set bit becomes a block of scale x
    // scale pixels: at scale 2 with x0 = 28, column 3 covers x 34 and 35. Because the result is a
    // set, glyphs that overlap merge.
    for (int j = 0; j < cell; j++)
        for (int i = 0; i < cell; i++)
            if (g[j * rowBytes + i / 8] & (0x80 >> (i % 8)))
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++)
                        ink.insert({x0 + unsigned(i * scale + dx), unsigned(j * scale + dy)});
}

// A pixel of the wrong colour is reported and still collected, so the comparison of shapes stays
// meaningful.
std::set<std::pair<unsigned, unsigned>> Drawn(const Canvas &c) {
    std::set<std::pair<unsigned, unsigned>> got;
    for (unsigned y = 0; y < c.h; y++)
        for (unsigned x = 0; x < c.w; x++)
            if (c.at(x, y)) {
                EXPECT_EQ(c.at(x, y), kInk) << x << "," << y;
                got.insert({x, y});
            }
    return got;
}

size_t GlyphInk(int glyphW, int row, int col) {
    std::set<std::pair<unsigned, unsigned>> ink;
    AddGlyph(ink, glyphW, row, col, 0, glyphW <= 8 ? 8 : glyphW <= 12 ? 12 : 16, 1);
    return ink.size();
}

TEST(OsdFont, AsciiUsesTheFullWidthGlyphsOfRowThree) {
    Canvas c(64, 16);
    c.Draw(16, 0, "A1");
    std::set<std::pair<unsigned, unsigned>> want;
    AddGlyph(want, 16, 3, 'A' - 32, 0, 16, 1);
    AddGlyph(want, 16, 3, '1' - 32, 16, 16, 1);
    // Guards the comparison below: if the font had an empty cell here, the glyph would match
    // without any ink being drawn.
    EXPECT_GT(GlyphInk(16, 3, 'A' - 32), 10u) << "the font has an A";
    EXPECT_EQ(Drawn(c), want);
}

TEST(OsdFont, ClockTextAtThirtyTwoIsDoubledSixteenWithNegativeSpacing) {
    // The pitch is 32 - 4 = 28, so the last of five glyphs starts at 112 and ends at 144, inside
    // the 148 pixel canvas. Neighbouring cells share 4 columns, and a blank part of one must not
    // erase ink of the other.
    Canvas c(5 * 28 + 8, 32);
    c.Draw(32, -4, "12:34");
    std::set<std::pair<unsigned, unsigned>> want;
    const char *t = "12:34";
    for (int k = 0; k < 5; k++)
        AddGlyph(want, 32, 3, t[k] - 32, unsigned(28 * k), 16, 2);
    EXPECT_EQ(Drawn(c), want);
}

TEST(OsdFont, TableWidthsAndScales) {
    // (glyph width, table cell, scale): the widths the OSD layout produces.
    const int cases[][3] = {{8, 8, 1}, {12, 12, 1}, {24, 12, 2}, {16, 16, 1}, {48, 16, 3}, {96, 16, 6}};
    for (const auto &cs : cases) {
        // Four spare columns on the right make ink beyond the glyph's own width visible as a
        // mismatch.
        Canvas c(unsigned(cs[0]) + 4, unsigned(cs[0]));
        c.Draw(cs[0], 0, "W");
        std::set<std::pair<unsigned, unsigned>> want;
        AddGlyph(want, cs[0], 3, 'W' - 32, 0, cs[1], cs[2]);
        EXPECT_FALSE(want.empty()) << cs[0];
        EXPECT_EQ(Drawn(c), want) << "width " << cs[0];
    }
}

TEST(OsdFont, ChineseCharacterComesFromItsGb2312Cell) {
    char gb[8] = {0};
    ASSERT_NE(IPC_FONT_Utf8ToGb2312("\xE4\xB8\xAD", 3, gb), nullptr);  // U+4E2D
    EXPECT_EQ(uint8_t(gb[0]), 0xD6);
    EXPECT_EQ(uint8_t(gb[1]), 0xD0);
    Canvas c(16, 16);
    c.Draw(16, 0, "\xE4\xB8\xAD");
    std::set<std::pair<unsigned, unsigned>> want;
    // A GB2312 byte minus 0xA0 gives the cell: 0xD6 - 0xA0 = 54 is the row and 0xD0 - 0xA0 = 48
    // the column.
    AddGlyph(want, 16, 54, 48, 0, 16, 1);
    EXPECT_GT(want.size(), 10u) << "the font has the character";
    EXPECT_EQ(Drawn(c), want);
}

TEST(OsdFont, SpaceAdvancesWithoutInk) {
    Canvas c(48, 16);
    c.Draw(16, 0, " A");
    std::set<std::pair<unsigned, unsigned>> want;
    AddGlyph(want, 16, 3, 'A' - 32, 16, 16, 1);
    EXPECT_EQ(Drawn(c), want);
}

TEST(OsdFont, TextEndsAtWhatTheFontsCannotShow) {
    // Each text has a B after the character that cannot be drawn; only the A may show, so drawing
    // stops there instead of skipping ahead. The literals are split before the B because it is a
    // hex digit and would otherwise join the escape.
    struct Case {
        const char *name, *text;
        bool complains;
    } cases[] = {
        {"emoji",
         "A\xF0\x9F\x98\x80"
         "B",
         false},
        {"euro sign",
         "A\xE2\x82\xAC"
         "B",
         true},  // U+20AC has no GB2312 code
        {"stray continuation",
         "A\x80"
         "B",
         false},
    };
    for (const Case &cs : cases) {
        Canvas c(64, 16);
        testing::internal::CaptureStdout();
        c.Draw(16, 0, cs.text);
        std::string out = testing::internal::GetCapturedStdout();
        std::set<std::pair<unsigned, unsigned>> want;
        AddGlyph(want, 16, 3, 'A' - 32, 0, 16, 1);
        EXPECT_EQ(Drawn(c), want) << cs.name;
        EXPECT_EQ(out.find("The str is not chinese") != std::string::npos, cs.complains)
            << cs.name << ": " << out;
    }
}

TEST(OsdFont, SixteenBitModeWritesArgb1555) {
    uint16_t px[16 * 16] = {0};
    IPC_FONT_DrawString(16, 0, 0xFF10A0F8, "H", 16, px, IPC_FONT_MODE_ARGB1555);
    // Each channel keeps its top five bits: 0x10 gives 2, 0xA0 gives 20 and 0xF8 gives 31. With
    // the alpha bit the pixel is 0x8A9F.
    const uint16_t want = 0x8000 | (0x10 >> 3) << 10 | (0xA0 >> 3) << 5 | (0xF8 >> 3);
    int inked = 0;
    for (uint16_t p : px) {
        if (p) {
            EXPECT_EQ(p, want);
            inked++;
        }
    }
    EXPECT_EQ(size_t(inked), GlyphInk(16, 3, 'H' - 32));
}

// Rows and columns count from 1, with 94 columns to a row, so row 0 and column 95 are refused.
// Width 20 fails although the cell exists, while 24 and 48 are accepted because they are scaled
// from smaller tables.
TEST(OsdFont, GlyphLookupBounds) {
    unsigned char g[32];
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 16, 0, 1), -1);
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 16, 1, 95), -1);
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 20, 3, 33), -1);
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 24, 3, 33), 0);
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 48, 3, 33), 0);
    EXPECT_EQ(IPC_FONT_GetGlyph(g, 16, 87, 94), 0) << "the index covers all 87 rows";
}

TEST(OsdFont, Utf8LengthsAndDecoding) {
    // The result is the number of leading one bits in the byte: 0xC2 is 11000010 and gives 2.
    // ASCII therefore gives 0 and a continuation byte gives 1, so neither value is the length of a
    // multi-byte sequence.
    const std::pair<unsigned char, int> lens[] = {{'a', 0},  {0x80, 1}, {0xC2, 2}, {0xE4, 3},
                                                  {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFF, 8}};
    for (auto [b, n] : lens)
        EXPECT_EQ(IPC_FONT_Utf8Len(b), n) << int(b);
    const unsigned char s[] = {0xE4, 0xB8, 0xAD};
    unsigned cp = 0;
    EXPECT_EQ(IPC_FONT_Utf8Decode(s, 0, 3, &cp), 3);
    EXPECT_EQ(cp, 0x4E2Du);
    // The same bytes with a length of 2: the lead byte asks for three, so decoding must refuse
    // rather than read past the end it was given.
    EXPECT_EQ(IPC_FONT_Utf8Decode(s, 0, 2, &cp), -1) << "sequence past the length";
}

TEST(OsdFont, PunctuationMarksMapThroughTheTable) {
    const std::pair<const char *, unsigned> marks[] = {
        {"\xC2\xB7", 0xA1A4}, {"\xE3\x80\x80", 0xA1A1}, {"\xEF\xBC\x81", 0xA3A1}, {"\xEF\xBF\xA5", 0xA3A4}};
    for (auto [utf8, code] : marks) {
        char gb[8] = {0};
        ASSERT_NE(IPC_FONT_Utf8ToGb2312(utf8, int(strlen(utf8)), gb), nullptr) << code;
        // The high byte comes first. The casts matter because char may be signed, and 0xA1 would
        // otherwise spread its sign into the upper bits.
        EXPECT_EQ(unsigned(uint8_t(gb[0])) << 8 | uint8_t(gb[1]), code);
    }
}

}  // namespace
