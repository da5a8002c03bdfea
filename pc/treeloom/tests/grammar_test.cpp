// The annotated device-tree language: trimming, numbers, annotation fields and
// the input errors with their messages.
#include <gtest/gtest.h>

#include <string>

#include "analyze_dts.h"
#include "dts_grammar.h"
#include "treeloom_test_util.h"

namespace {

// The return code of analyze_file together with the text it printed.
struct ParseResult {
    int rc;
    std::string output;
};

// Parses the text from a file, as analyze_file takes a path. The context is the caller's, so its
// nodes can still be examined after the return; the tests give each source a new one, so nothing
// carries over from an earlier parse.
ParseResult ParseText(const std::string &text, analyze_dts &ctx) {
    tltest::SourceFile file(text);
    // The capture has to start before the parse, or the messages would escape it.
    ipctest::StdoutCapture capture;
    int rc = analyze_file(file.path().c_str(), ctx);
    return {rc, capture.Take()};
}

// Trimming works inward from both ends to the first letter or digit and leaves the middle alone:
// the last case keeps its inner quotes and comma because it starts with v and ends with x. A
// leading minus is lost, and text without letters or digits becomes empty.
TEST(TreeloomGrammar, GetAlphaStrTrimsNonAlphanumericEnds) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"  \"okay\";", "okay"},
        {"&uart_a ", "uart_a"},
        {"-1", "1"},
        {"#address-cells", "address-cells"},
        {"a", "a"},
        {"", ""},
        {" ;\t\"", ""},
        {"vendor,dev\", \"x", "vendor,dev\", \"x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_alpha_str(c.in), c.out) << c.in;
    }
}

// Cells are 32 bits wide: 0xffffffff reads as -1, and 0x123456789 keeps its low 32 bits,
// 0x23456789. A bad character is skipped in hexadecimal, so 0x1g2 gives 0x12, but ends a decimal
// number, so 12abc gives 12.
TEST(TreeloomGrammar, CellNumbers) {
    const struct {
        const char *token;
        int value;
    } cases[] = {
        {"0x10", 16},    {"20", 20},         {"0x1F", 31},
        {"0X1f", 31},    {"0xffffffff", -1}, {"0x123456789", 0x23456789},
        {"0x1g2", 0x12}, {"-5", -5},         {"abc", 0},
        {"12abc", 12},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_int_text(c.token), c.value) << c.token;
    }
    // The flag selects hexadecimal, written without a 0x prefix and with a negative cell as its
    // 32-bit pattern; decimal keeps the sign.
    EXPECT_EQ(format_cell(-1, true), "ffffffff");
    EXPECT_EQ(format_cell(31, true), "1f");
    EXPECT_EQ(format_cell(-7, false), "-7");
}

// Both searches return an index into their list, or -1 when nothing matches, so the entry is
// looked up to compare its text.
TEST(TreeloomGrammar, MarksAndKeywordsByListOrderNotPosition) {
    EXPECT_EQ(std::string(kKeyMarks[find_first_keystr("a = b; /** text */")]), "/** ");
    EXPECT_EQ(std::string(kKeyMarks[find_first_keystr("status = \"okay\"; //$$ PROP_STR = status")]),
              "//$$ ");
    EXPECT_EQ(std::string(kKeyMarks[find_first_keystr("node { a = <1>; };")]), "{");
    EXPECT_EQ(find_first_keystr("};"), -1);
    // MODULE is found inside the quoted display name and wins although MATCH stands earlier in the
    // line. The table of AnnotationFields therefore expects DTD_MODULE for the same text.
    EXPECT_EQ(std::string(kDtdKeywords[find_first_keyword("//$$ MATCH L1 \"Sensor MODULE\" = imx")]),
              "MODULE");
    EXPECT_EQ(find_first_keyword("//$$ nothing here"), -1);
}

// One annotation line after a MODULE, and what it parses to.
TEST(TreeloomGrammar, AnnotationFields) {
    // The level is the one character after the first capital L, less '0': L12 gives 1, the L of
    // "LCD" gives 'C' - '0' = 67 - 48 = 19, and an L that ends the line gives 0 - 48 = -48. With
    // no L the level is 1. In PROP_STR and PROP_U32 rows a missing count gives 0 beside a level
    // and 1 without one.
    const struct {
        const char *line;
        int kind;
        const char *value, *name;
        int level, val_num;
        const char *message;  // printed on the way, or empty
    } cases[] = {
        {"//$$ PROP_STR L2 = status", DTD_PROP_STR, "status", "", 2, 0, ""},
        {"//$$ PROP_STR = status", DTD_PROP_STR, "status", "", 1, 1, ""},
        {"//$$ PROP_U32 2 L1 = reg", DTD_PROP_U32, "reg", "", 1, 2, ""},
        {"//$$ PROP_U32 L12 = reg", DTD_PROP_U32, "reg", "", 1, 0, ""},
        {"//$$ PROP_U32 3 = widthL", DTD_PROP_U32, "widthL", "", -48, 3, ""},
        {"//$$ PROP_CHOICE L1 \"Panel type\" = panel", DTD_PROP_CHOICE, "panel", "Panel type", 1, 1, ""},
        {"//$$ PROP_CHOICE L1 \"Panel type\"  = panel", DTD_PROP_CHOICE, "panel", "Panel type", 1, 1, ""},
        {"//$$ PROP_CHOICE \"LCD\" L2 = lcd", DTD_PROP_CHOICE, "lcd", "LCD", 19, 1, ""},
        {"//$$ MATCH L1 \"Sensor MODULE\" = imx", DTD_MODULE, "imx", "", 1, 1, ""},
        {"\tstatus = \"okay\"; //$$ PROP_STR = status", DTD_PROP_STR, "okay\"; //$$ PROP_STR = status", "", 1,
         1, " parse_val_num_for_dtd_node,find no PROP_XXX in line:2\n"},
        {"//$$ PROP_STR L1 = ", DTD_PROP_STR, "", "", 1, 0, " this dtd line no value !! \n"},
        {"//$$ PROP_CHOICE L1 \"Panel\"= panel", DTD_PROP_CHOICE, "panel", "", 1, 1,
         "this line is dtd,but no name !!\n"},
        {"//$$ PROP_CHOICE L1 Panel = panel", DTD_PROP_CHOICE, "panel", "", 1, 1,
         "this line is dtd,but no double \" ,error!!\n"},
    };
    for (const auto &c : cases) {
        analyze_dts ctx;
        ParseResult r = ParseText(std::string("//$$ MODULE = m\n") + c.line + "\n", ctx);
        ASSERT_EQ(r.rc, 0) << c.line << "\n" << r.output;
        // Two entries are the MODULE and the tested line; this must hold for back() below to be
        // the tested one.
        ASSERT_EQ(ctx.pending.size(), 2u) << c.line;
        const dtd_node &d = *ctx.pending.back();
        EXPECT_EQ(d.kind, c.kind) << c.line;
        EXPECT_EQ(d.value, c.value) << c.line;
        EXPECT_EQ(d.name, c.name) << c.line;
        EXPECT_EQ(d.line, 2) << c.line;
        // Level and count are not compared for the row that turns into a module.
        if (c.kind != DTD_MODULE) {
            EXPECT_EQ(d.display_lev, c.level) << c.line;
            EXPECT_EQ(d.val_num, c.val_num) << c.line;
        }
        // The output is compared whole, so a row with an empty message also demands that nothing
        // was printed.
        EXPECT_EQ(r.output, c.message) << c.line;
    }
}

TEST(TreeloomGrammar, AnnotationBehindPropertyHidesTheProperty) {
    analyze_dts ctx;
    ParseResult r = ParseText("//$$ MODULE = m\n/ {\n\tstatus = \"okay\"; //$$ PROP_STR = status\n};\n", ctx);
    ASSERT_EQ(r.rc, 0);
    // The annotation mark takes the whole line, so no node named status may exist, although the
    // text before the mark looks like a property.
    for (const auto &n : ctx.all_nodes) {
        EXPECT_NE(n->name, "status");
    }
}

// Every fatal input error stops the parse with its message.
TEST(TreeloomGrammar, FatalErrorsStopTheParse) {
    const struct {
        const char *source;
        const char *message;
    } cases[] = {
        {"/ {\n//$$ nothing to see\n};\n",
         " there must be some key strings behind //$$ !!,line is //$$ nothing to see\n"},
        {"//$$ MODULE display\n", " this line is dtd, but there is no = .\n"},
        {"//$$ MODULE = m\n//$$ MATCH L1 \"Panel\"\n", " this line is dtd, but there is no = .\n"},
        {"/ {\n\n//$$ PROP_U32 1 L1 = reg\n};\n", "a prop is not in a module, error ,line:3 \n"},
        {"//$$ MODULE = m\n//$$ REMOVE\n", "failed to parse REMOVE, str_tmp is \n"},
        {"//$$ MODULE = m\n//$$ REMOVE --\n", "failed to parse REMOVE, str_tmp is  --\n"},
        {"/ {\n\tnode {\n\t\t/ {\n", "line:3 error, \"/{\" can exist in a node ??\n"},
        // The directive's own line leaves the "/" open; its file name follows.
        {"/dts-v1/;\n/include/\n\"board.dtsi\n", "this line:3 just one \" ,error !! \n"},
        {"/dts-v1/;\n\n/include/ \"board.dtsi\n", "this line:3 just one \" ,error !! \n"},
        {"/ {\n\t/** the board */\n};\n", "something is wrong,  a dts_node is not belonging / \n"},
        {"/dts-v1/;\nstatus = \"okay\";\n", "this line:2 don't in a dts_node ??\n"},
        {"\n = <1>;\n", " = is not in a node!!error \n"},
        {"/ {\n\treg = <1 2>,\n\t\t<3 4>;\n};\n", "< found in a define value??? \n"},
        {"/ {\n\tpanel = <&a>,\n\t\t<&b>;\n};\n", "<& found in a define value??? \n"},
    };
    for (const auto &c : cases) {
        analyze_dts ctx;
        ParseResult r = ParseText(c.source, ctx);
        EXPECT_EQ(r.rc, -1) << c.source;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.source << "\n--- printed:\n" << r.output;
        // The parsed flag stays 0 after a fatal error and is 1 after a parse that went on, as the
        // next test checks.
        EXPECT_EQ(ctx.parsed, 0) << c.source;
    }
}

// These report and go on.
TEST(TreeloomGrammar, NonFatalErrorsGoOn) {
    const struct {
        const char *source;
        const char *message;
    } cases[] = {
        {"//$$ DEVICE = uart\n//$$ MODULE = m\n", "line:1,a Device is defined in no Module. \n"},
        {"/ {\n\tnode {\n\t\t/include/ \"x.dtsi\"\n\t};\n};\n",
         "line:3 error, /xxxx/ can exist in a node ??\n"},
        {"//$$ MODULE = m\n//$$ DEVICE = lcd\n//$$ PROP_CHOICE L1 \"Panel\" = panel\n/ {\n"
         "//$$ MATCH L1 \"Panel\" = panel_a\n\tpanel_a {\n\t};\n};\n",
         " line:6is a match, can't find it's owner choice,error!!\n"},
    };
    for (const auto &c : cases) {
        analyze_dts ctx;
        ParseResult r = ParseText(c.source, ctx);
        EXPECT_EQ(r.rc, 0) << c.source;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.source << "\n--- printed:\n" << r.output;
        EXPECT_EQ(ctx.parsed, 1) << c.source;
    }
}

// A device seen before its module is not attached later, so m ends up with i2c alone.
TEST(TreeloomGrammar, DeviceBeforeModuleJoinsNoModule) {
    analyze_dts ctx;
    ParseResult r = ParseText("//$$ DEVICE = uart\n//$$ MODULE = m\n//$$ DEVICE = i2c\n", ctx);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(ctx.modules.size(), 1u);
    ASSERT_EQ(ctx.modules[0]->devices.size(), 1u);
    EXPECT_EQ(ctx.modules[0]->devices[0]->value, "i2c");
}

// An annotation joins the nearest owner still open above it: the module until a DEVICE comes, then
// that device, then the latest MATCH.
TEST(TreeloomGrammar, ModelHierarchyFollowsFileOrder) {
    analyze_dts ctx;
    ParseResult r = ParseText(
        "//$$ MODULE = display\n"
        "//$$ PROP_U32 1 L1 = brightness\n"  // the module's own
        "//$$ DEVICE = lcdc\n"
        "//$$ PROP_STR L1 = status\n"
        "//$$ PROP_CHOICE L1 \"Panel\" = panel\n"
        "//$$ MATCH L1 \"Panel\" = panel_a\n"
        "//$$ PROP_U32 1 L1 = refresh-rate\n"  // panel_a's
        "//$$ MATCH L1 \"Panel\" = panel_b\n"
        "//$$ PROP_U32 1 L1 = refresh-rate\n"  // panel_b's
        "//$$ DEVICE = backlight\n"
        "//$$ PROP_U32 1 L1 = level\n",
        ctx);
    ASSERT_EQ(r.rc, 0) << r.output;
    ASSERT_EQ(ctx.modules.size(), 1u);
    const dtd_node &m = *ctx.modules[0];
    ASSERT_EQ(m.properties.size(), 1u);
    EXPECT_EQ(m.properties[0]->value, "brightness");
    ASSERT_EQ(m.devices.size(), 2u);
    const dtd_node &lcdc = *m.devices[0];
    // The four are status, panel and the two MATCH entries. Each refresh-rate sits one level
    // deeper, under its own MATCH.
    ASSERT_EQ(lcdc.properties.size(), 4u);
    EXPECT_EQ(lcdc.properties[2]->kind, DTD_MATCH);
    EXPECT_EQ(lcdc.properties[3]->kind, DTD_MATCH);
    ASSERT_EQ(lcdc.properties[2]->properties.size(), 1u);
    ASSERT_EQ(lcdc.properties[3]->properties.size(), 1u);
    // The new DEVICE ends the scope of panel_b, so level belongs to backlight.
    ASSERT_EQ(m.devices[1]->properties.size(), 1u);
    EXPECT_EQ(m.devices[1]->properties[0]->value, "level");
}

}  // namespace
