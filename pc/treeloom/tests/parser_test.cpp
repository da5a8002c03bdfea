// The parser's trees: nodes, values, descriptions, comments, skipped lines and
// the binding of annotations to nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze_dts.h"
#include "treeloom_test_util.h"

namespace {

// Runs small device tree sources through analyze_file and checks the model it leaves in the
// context. Parse puts the text in a temporary file, gives ctx_ a fresh context and keeps the
// return code and the printed messages, then Node, Texts and Cells read the result out of ctx_.
// Nodes belong to ctx_, so a pointer from Node is good until the next Parse. Most sources are
// written line by line, because the checks count line numbers from 1 and node ids from 0 in parse
// order.
class TreeloomParser : public ::testing::Test {
protected:
    int Parse(const std::string &text) {
        // Drops the nodes, lines and annotations of an earlier Parse. Without this a second call
        // in one test would add to the first call's model.
        ctx_ = analyze_dts();
        tltest::SourceFile file(text);
        ipctest::StdoutCapture capture;
        int rc = analyze_file(file.path().c_str(), ctx_);
        // Kept for the checks on messages, and printed by the ASSERTs when a parse fails.
        output_ = capture.Take();
        return rc;
    }
    // The last node of this name.
    dts_node *Node(const std::string &name) {
        // The loop has no early exit, so a later node replaces an earlier one of the same name.
        // Null means that no such node was made, which the skipping tests rely on.
        dts_node *found = nullptr;
        for (auto &n : ctx_.all_nodes) {
            if (n->name == name) {
                found = n.get();
            }
        }
        return found;
    }
    // A text_list holds pointers to strings. Copying the texts makes the comparisons go by content
    // and not by address.
    std::vector<std::string> Texts(const text_list &list) {
        std::vector<std::string> out;
        for (const std::string *t : list) {
            out.push_back(*t);
        }
        return out;
    }
    // Reads through n->value unchecked, so the node must exist and have a value. A property such
    // as bytes = [00 01] has none.
    std::vector<int> Cells(dts_node *n) {
        return std::vector<int>(n->value->cells.begin(), n->value->cells.end());
    }

    analyze_dts ctx_;
    std::string output_;
};

using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

TEST_F(TreeloomParser, NodesLabelsAndDirectives) {
    ASSERT_EQ(Parse("/dts-v1/;\n"
                    "/include/ \"a.dtsi\"\n"
                    "/ {\n"
                    "\tuart_a: serial@1000 {\n"
                    "\t\tcurrent-speed = <115200>;\n"
                    "\t};\n"
                    "};\n"
                    "&uart_a {\n"
                    "};\n"),
              0)
        << output_;
    dts_node *v1 = Node("dts-v1");
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->value, nullptr);
    dts_node *inc = Node("include");
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(inc->value, nullptr);
    EXPECT_EQ(Texts(inc->value->strings), Strings{"a.dtsi"});
    // The directive's string has no line recorded, unlike a property's value, which has one line
    // id per item.
    EXPECT_TRUE(inc->value->line_ids.empty());

    dts_node *root = Node("/");
    ASSERT_NE(root, nullptr);
    // Taken by position, as Node would give the reference block of the same name further down. The
    // order is dts-v1 0, include 1, the root 2, uart_a 3, current-speed 4 and the reference 5.
    dts_node *uart = ctx_.all_nodes[3].get();
    EXPECT_EQ(uart->name, "uart_a");
    // The text behind the label's colon is kept as it stands, leading blank included.
    EXPECT_EQ(uart->device, " serial@1000");
    EXPECT_EQ(uart->parent, root);
    EXPECT_EQ(uart->line, 4);
    dts_node *speed = Node("current-speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->parent, uart);
    // The reference block is a node named by its label, outside the root.
    dts_node *ref = Node("uart_a");
    EXPECT_NE(ref, uart);
    EXPECT_EQ(ref->parent, nullptr);
    EXPECT_EQ(ref->line, 8);
    EXPECT_TRUE(ctx_.node_stack.empty());
    EXPECT_EQ(ctx_.parsed, 1);
    // A node's id is its index in all_nodes, and dts_map leads from the id to the same node.
    // Annotations store this id as dts_id, so the numbering must have no gaps.
    for (size_t i = 0; i < ctx_.all_nodes.size(); i++) {
        EXPECT_EQ(ctx_.all_nodes[i]->id, static_cast<int>(i));
        EXPECT_EQ(ctx_.dts_map[static_cast<int>(i)], ctx_.all_nodes[i].get());
    }
}

TEST_F(TreeloomParser, ValueForms) {
    ASSERT_EQ(Parse("/ {\n"
                    "\treg = <0x10 20>;\n"
                    "\tmask = <0x1F 0xffffffff>;\n"
                    "\ttabbed = <1\t2>;\n"
                    "\tcompatible = \"vendor,dev\", \"vendor,gen\";\n"
                    "\tlevel = \"-1\";\n"
                    "\tpanels = <&a &b>;\n"
                    "\tbytes = [00 01];\n"
                    "\tranges = <0x0 0x1000>, <0x2000 0x100>;\n"
                    "};\n"),
              0)
        << output_;
    dts_node *reg = Node("reg");
    EXPECT_EQ(reg->value->kind, VALUE_CELLS);
    EXPECT_EQ(Cells(reg), (Ints{16, 20}));
    // One flag per cell tells how it was written: 0x10 gives 16 with flag 1, 20 gives 20 with flag
    // 0. The list runs parallel to cells and line_ids.
    EXPECT_EQ(reg->value->hex_flags, (Ints{1, 0}));
    EXPECT_EQ(reg->value->line_ids, (Ints{2, 2}));
    // Cells are signed ints, so 0xffffffff is held as -1.
    EXPECT_EQ(Cells(Node("mask")), (Ints{31, -1}));
    EXPECT_EQ(Cells(Node("tabbed")), (Ints{1}));  // a tab does not separate cells
    dts_node *compat = Node("compatible");
    EXPECT_EQ(compat->value->kind, VALUE_STRINGS);
    EXPECT_EQ(Texts(compat->value->strings), (Strings{"vendor,dev", "vendor,gen"}));
    // The minus sign is not part of the stored text.
    EXPECT_EQ(Texts(Node("level")->value->strings), Strings{"1"});
    dts_node *panels = Node("panels");
    EXPECT_EQ(panels->value->kind, VALUE_REFS);
    // References are stored by name without the ampersand, in cur_node_name and not in strings.
    EXPECT_EQ(Texts(panels->value->cur_node_name), (Strings{"a", "b"}));
    EXPECT_EQ(panels->value->line_ids, (Ints{7, 7}));
    // A byte list still makes a node, but one without a value.
    EXPECT_EQ(Node("bytes")->value, nullptr);
    // The groups in angle brackets are joined into one flat list, so the border between <0x0
    // 0x1000> and <0x2000 0x100> is not seen in cells.
    EXPECT_EQ(Cells(Node("ranges")), (Ints{0, 0x1000, 0x2000, 0x100}));
}

TEST_F(TreeloomParser, ValueOverSeveralLines) {
    ASSERT_EQ(Parse("/ {\n"
                    "\tcompatible = \"a\",\n"
                    "\t\t\"b\",\n"
                    "\t\t\"c\";\n"
                    "\treg = <1 2\n"
                    "\t\t3 4>;\n"
                    "\tnext = <5>;\n"
                    "};\n"),
              0)
        << output_;
    dts_node *compat = Node("compatible");
    EXPECT_EQ(Texts(compat->value->strings), (Strings{"a", "b", "c"}));
    // Each item remembers the line it stands on, which is what lets a changed value be written
    // back to the right line.
    EXPECT_EQ(compat->value->line_ids, (Ints{2, 3, 4}));
    dts_node *reg = Node("reg");
    EXPECT_EQ(Cells(reg), (Ints{1, 2, 3, 4}));
    EXPECT_EQ(reg->value->line_ids, (Ints{5, 5, 6, 6}));
    // Shows that reg was closed at the end of its second line. Had it stayed open, next would be
    // its child.
    EXPECT_EQ(Node("next")->parent, Node("/"));
}

TEST_F(TreeloomParser, DescriptionsAttachToTheNodeOnTop) {
    ASSERT_EQ(Parse("/ {\n"
                    "\tbus {\n"
                    "\t\tclock-frequency = <100000>; /** bus clock */\n"
                    "\t\tspeed = <1>;\n"
                    "\t\t/** about the bus */\n"
                    "\t\tafter = <2>;\n"
                    "\t};\n"),
              0)
        << output_;
    dts_node *clock = Node("clock-frequency");
    // The blank before the end of the comment stays in the text, the one after its start does not.
    EXPECT_EQ(Texts(clock->descriptions), Strings{"bus clock "});
    // A description behind a property lands on that property, so bus is still open for the next
    // line.
    EXPECT_EQ(Node("speed")->parent, Node("bus"));
    // A description on its own line closes the node it lands on.
    EXPECT_EQ(Texts(Node("bus")->descriptions), Strings{"about the bus "});
    EXPECT_EQ(Node("after")->parent, Node("/"));
    // and the body's own "};" closes the next outer node.
    EXPECT_TRUE(ctx_.node_stack.empty());
}

TEST_F(TreeloomParser, CommentsAreSkipped) {
    ASSERT_EQ(Parse("/ {\n"
                    "\t/* reg = <1>; */ speed = <2>;\n"
                    "\t/* a = <1>;\n"
                    "\t   b = <2>; */\n"
                    "\tc = <3>; // d = <4>;\n"
                    "\t// see /* here\n"
                    "\te = <5>;\n"
                    "\t*/\n"
                    "\tf = <6>;\n"
                    "};\n"),
              0)
        << output_;
    for (const char *skipped : {"reg", "a", "b", "d", "e"}) {
        EXPECT_EQ(Node(skipped), nullptr) << skipped;
    }
    for (const char *parsed : {"speed", "c", "f"}) {
        EXPECT_NE(Node(parsed), nullptr) << parsed;
    }
}

TEST_F(TreeloomParser, RemoveSkipsLinesButKeepsThem) {
    ASSERT_EQ(Parse("/ {\n"
                    "//$$ REMOVE 2\n"
                    "\ta = <1>;\n"
                    "\tb = <2>;\n"
                    "\tc = <3>;\n"
                    "};\n"
                    "//$$ REMOVE 1\n"),
              0)
        << output_;
    // REMOVE 2 hides the two lines below it from the parser, so c is the first one read again. The
    // REMOVE 1 at the end has no line left to skip, and that is no error.
    EXPECT_EQ(Node("a"), nullptr);
    EXPECT_EQ(Node("b"), nullptr);
    EXPECT_NE(Node("c"), nullptr);
    EXPECT_EQ(ctx_.lines.size(), 7u);
    // lines is read by line number from 1 and holds the skipped lines and the annotations too, so
    // a is found at 3.
    EXPECT_EQ(ctx_.lines[3], "\ta = <1>;");
}

TEST_F(TreeloomParser, AddLineIsParsedInPlace) {
    ASSERT_EQ(Parse("/ {\n"
                    "//$$ ADD serial = \"unset\";\n"
                    "};\n"),
              0)
        << output_;
    dts_node *serial = Node("serial");
    ASSERT_NE(serial, nullptr);
    // The text behind ADD is parsed as if it stood on the annotation's own line, inside the block
    // that is open there.
    EXPECT_EQ(serial->line, 2);
    EXPECT_EQ(serial->parent, Node("/"));
    EXPECT_EQ(serial->value->line_ids, Ints{2});
}

TEST_F(TreeloomParser, SlashInsideAStringSplitsTheLine) {
    ASSERT_EQ(Parse("/ {\n\tfirmware = \"cam/k1.bin\";\n\tnext = <1>;\n};\n"), 0) << output_;
    dts_node *fw = Node("firmware");
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(Texts(fw->value->strings), Strings{"cam"});
    // The text behind the slash went as a directive and closed firmware.
    EXPECT_EQ(Node("next")->parent, Node("/"));
}

TEST_F(TreeloomParser, CarriageReturnsAreDropped) {
    ASSERT_EQ(Parse("/ {\r\n\tstatus = \"okay\";\r\n};\r\n"), 0) << output_;
    EXPECT_EQ(ctx_.lines[2], "\tstatus = \"okay\";");
    // An empty stack shows that "};" was recognised although a carriage return followed it.
    EXPECT_TRUE(ctx_.node_stack.empty());
}

TEST_F(TreeloomParser, PathologicalLinesDoNotExhaustTheStack) {
    std::string slashes(20000, '/');
    std::string opens;
    for (int i = 0; i < 2000; i++) {
        opens += "/*x*/ ";
    }
    EXPECT_EQ(Parse("/ {\n\ta = <" + slashes + ">;\n};\n"), 0);
    // Unlike the row of slashes, this line is refused with an error. The exact depth allowed is
    // not pinned here.
    EXPECT_EQ(Parse("/ {\n" + opens + "\n};\n"), -1);
    EXPECT_NE(output_.find("line:2 is nested too deeply"), std::string::npos);
}

TEST_F(TreeloomParser, AnnotationsBindToTheNextNode) {
    ASSERT_EQ(Parse("//$$ MODULE = Board\n"
                    "//$$ PROP_STR L1 = model\n"
                    "/ {\n"
                    "\tmodel = \"k1\";\n"
                    "\t//$$ MODULE = Sensor\n"
                    "\t//$$ DEVICE = i2c0\n"
                    "\t//$$ PROP_STR L1 = status\n"
                    "\ti2c0: i2c@1000 {\n"
                    "\t\t//$$ PROP_U32 1 L1 = speed\n"
                    "\t\tspeed = <1>;\n"
                    "\t\tstatus = \"okay\";\n"
                    "\t};\n"
                    "};\n"),
              0)
        << output_;
    const dtd_node &board = *ctx_.modules[0];
    EXPECT_EQ(board.dts_id, UNBOUND_ID);  // the root binds none of its own
    EXPECT_EQ(board.properties[0]->dts_id, Node("model")->id);
    const dtd_node &sensor = *ctx_.modules[1];
    dts_node *i2c = Node("i2c0");
    // MODULE = Sensor names no node: the module takes the next block that opens, and its device
    // ends on the same one.
    EXPECT_EQ(sensor.dts_id, i2c->id);
    EXPECT_EQ(sensor.devices[0]->dts_id, i2c->id);
    // Properties go by name and not by order: speed comes first in the body, yet this one waits
    // for status.
    EXPECT_EQ(sensor.devices[0]->properties[0]->dts_id, Node("status")->id);
    // Written inside the body, a PROP_U32 is taken by the property itself and binds nothing.
    EXPECT_EQ(sensor.devices[0]->properties[1]->dts_id, UNBOUND_ID);
    EXPECT_EQ(Node("speed")->list_dtd_node.size(), 1u);
}

TEST_F(TreeloomParser, ChoicesCollectTheirOptions) {
    ASSERT_EQ(Parse("//$$ MODULE = Display\n"
                    "/ {\n"
                    "\t//$$ DEVICE = lcdc\n"
                    "\t//$$ PROP_CHOICE L1 \"Panel\" = panel\n"
                    "\tlcdc {\n"
                    "\t\tpanel = <&panel_b>;\n"
                    "\t};\n"
                    "\t//$$ MATCH L1 \"Panel\" = panel_a\n"
                    "\tpanel_a {\n"
                    "\t};\n"
                    "\t//$$ MATCH L1 \"Panel\" = panel_b\n"
                    "\tpanel_b {\n"
                    "\t};\n"
                    "};\n"),
              0)
        << output_;
    dts_node *panel = Node("panel");
    EXPECT_EQ(ctx_.choices.front()->dts_id, panel->id);
    EXPECT_EQ(Texts(panel->value->option_names), (Strings{"panel_a", "panel_b"}));
    // option_nodes runs parallel to option_names, in the order the options were parsed. The
    // current value, panel_b, does not change that order.
    EXPECT_EQ(panel->value->option_nodes, (std::vector<dts_node *>{Node("panel_a"), Node("panel_b")}));
}

TEST_F(TreeloomParser, OptionsParsedBeforeTheChoiceAreFoundByItsValue) {
    ASSERT_EQ(Parse("//$$ MODULE = Display\n"
                    "//$$ DEVICE = lcdc\n"
                    "//$$ PROP_CHOICE L1 \"Panel\" = panel\n"
                    "/ {\n"
                    "\t//$$ MATCH L1 \"Panel\" = panel_a\n"
                    "\tpanel_a {\n"
                    "\t};\n"
                    "\tlcdc {\n"
                    "\t\tpanel = <&panel_a>;\n"
                    "\t};\n"
                    "};\n"),
              0)
        << output_;
    // The choice was not bound when panel_a came: reported, then found by the reference.
    EXPECT_NE(output_.find("is a match, can't find it's owner choice"), std::string::npos);
    EXPECT_EQ(Texts(Node("panel")->value->option_names), Strings{"panel_a"});
}

TEST_F(TreeloomParser, MatchFindsTheLaterOfTwoChoicesWithOneName) {
    ASSERT_EQ(Parse("//$$ MODULE = Display\n"
                    "/ {\n"
                    "\t//$$ DEVICE = first\n"
                    "\t//$$ PROP_CHOICE L1 \"Panel\" = panel\n"
                    "\tfirst {\n\t\tpanel = <&p>;\n\t};\n"
                    "\t//$$ DEVICE = second\n"
                    "\t//$$ PROP_CHOICE L1 \"Panel\" = panel\n"
                    "\tsecond {\n\t\tpanel = <&p>;\n\t};\n"
                    "\t//$$ MATCH L1 \"Panel\" = p\n"
                    "\tp {\n\t};\n"
                    "};\n"),
              0)
        << output_;
    // Both properties are called panel, so the earlier one is taken by position: the root is 0,
    // the block first is 1 and its panel 2.
    dts_node *first = ctx_.all_nodes[2].get();
    dts_node *second = Node("panel");
    ASSERT_NE(first, second);
    // Its value refers to p as well, but the option was given to the later choice alone.
    EXPECT_TRUE(first->value->option_names.empty());
    EXPECT_EQ(Texts(second->value->option_names), Strings{"p"});
}

TEST_F(TreeloomParser, UnmatchedMatchLeavesTheRestOfItsListUnbound) {
    ASSERT_EQ(Parse("/ {\n"
                    "\t//$$ MODULE = m\n"
                    "\t//$$ MATCH L1 \"Nobody\" = x\n"
                    "\t//$$ DEVICE = x\n"
                    "\tx {\n\t};\n"
                    "};\n"),
              0)
        << output_;
    // MODULE, MATCH and DEVICE wait for x in this order. The first two are bound, then the MATCH
    // finds no choice called Nobody and the DEVICE behind it is left out, although it names x.
    EXPECT_EQ(ctx_.modules[0]->dts_id, Node("x")->id);
    EXPECT_EQ(ctx_.matches.front()->dts_id, Node("x")->id);
    EXPECT_EQ(ctx_.modules[0]->devices[0]->dts_id, UNBOUND_ID);
}

TEST_F(TreeloomParser, FileWithoutAnnotationsParses) {
    EXPECT_EQ(Parse("/dts-v1/;\n/ {\n\tmodel = \"x\";\n};\n"), 0);
    EXPECT_TRUE(ctx_.modules.empty());
    analyze_dts missing;
    // A file that cannot be opened and a null path return 0 like a good parse. The empty lines
    // tell them apart.
    EXPECT_EQ(analyze_file("/nonexistent/board.dts", missing), 0);
    EXPECT_EQ(analyze_file(nullptr, missing), 0);
    EXPECT_TRUE(missing.lines.empty());
}

}  // namespace
