// The generated device-tree sources, proved with Debian's device-tree compiler:
// they compile to a blob, and the blob decompiles to the changed values.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "treeloom.h"
#include "treeloom_test_util.h"

namespace {

struct ShellRun {
    int status;
    std::string output;
};

// Folds stderr into the output, so a failed expectation can show the tool's message. The status is
// what pclose returns, a wait status and not a plain exit code, so the tests only compare it with
// 0. It stays -1 when popen fails.
ShellRun Shell(const std::string &command) {
    ShellRun r{-1, ""};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.output.append(buf, n);
    }
    r.status = pclose(p);
    return r;
}

// Keeps spaces and dollar signs from the shell. The text must hold no single quote, which would
// end the quoting.
std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

// "node path/property" -> value text, from dtc's decompiled output.
using Tree = std::map<std::string, std::string>;

// Walks the text line by line with a stack of open nodes: a line ending in " {" opens one, "};"
// closes it, and another line ending in ";" inside a node is a property. This relies on dtc
// printing one item per line, so it does not suit hand-written sources.
Tree ReadDecompiled(const std::string &dts) {
    Tree tree;
    std::vector<std::string> path;
    for (std::string line : ipctest::SplitLines(dts)) {
        line.erase(0, line.find_first_not_of('\t'));
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            path.push_back(line.substr(0, line.size() - 2));
            continue;
        }
        if (line == "};") {
            path.pop_back();
            continue;
        }
        // Drops blank lines and those outside a node, such as "/dts-v1/;".
        if (path.empty() || line.empty() || line.back() != ';') {
            continue;
        }
        std::string node;
        // Starts at 1 because path[0] is the root "/": status in isp@10030000 gets the key
        // "/isp@10030000/status", the root's model the key "/model".
        for (size_t i = 1; i < path.size(); i++) {
            node += "/" + path[i];
        }
        size_t eq = line.find(" = ");
        std::string name = eq == std::string::npos ? line.substr(0, line.size() - 1) : line.substr(0, eq);
        // Cuts off " = " and the final ";": in "reg = <0x1>;" eq is 3 and the size 12, so the 5
        // characters from position 6 give "<0x1>". A property without a value maps to an empty
        // string.
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 3, line.size() - eq - 4);
        tree[node + "/" + name] = value;
    }
    return tree;
}

// Compiles a source with dtc into dtb and decompiles the blob again.
Tree CompileAndDecompile(const std::string &dts_path, const std::string &dtb) {
    ShellRun compile = Shell("dtc -q -I dts -O dtb -o " + Quote(dtb) + " " + Quote(dts_path));
    // EXPECT, because ASSERT can only be used in functions that return void. The source is added
    // to the message, since dtc's errors refer to places in it.
    EXPECT_EQ(compile.status, 0) << compile.output << "\n--- source:\n" << ipctest::ReadFile(dts_path);
    ShellRun decompile = Shell("dtc -q -I dtb -O dts " + Quote(dtb));
    EXPECT_EQ(decompile.status, 0) << decompile.output;
    return ReadDecompiled(decompile.output);
}

class TreeloomDtc : public ::testing::Test {
protected:
    void Init(const char *fixture) {
        std::string path = tltest::Fixture(fixture);
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(parser_.init(&path[0]), 0);
    }
    // An empty device name searches the module's own properties, any other the named device. Null
    // when the module, device or property is not found.
    prop *Prop(const char *m, const char *d, const char *p) {
        std::string mn = m, dn = d, pn = p;
        module *mod = parser_.findModule(mn);
        if (!mod) {
            return nullptr;
        }
        if (dn.empty()) {
            for (prop *candidate : *mod->getProp()) {
                if (candidate->getName() && *candidate->getName() == pn) {
                    return candidate;
                }
            }
            return nullptr;
        }
        device *dev = mod->findDevice(dn);
        return dev ? dev->findProp(pn) : nullptr;
    }
    int SetCells(prop *p, std::list<int> values) {
        void *out = nullptr;
        // Called for its side effect, the snapshot that the rewrite compares with; the list it
        // hands out is not used.
        p->getValue(&out);
        ipctest::StdoutCapture quiet;
        return p->setValue(&values);
    }
    int SetTexts(prop *p, std::vector<std::string> texts) {
        void *out = nullptr;
        p->getValue(&out);
        // Pointing into the local texts is enough, as setValue copies the characters and keeps
        // none of these pointers.
        std::list<std::string *> values;
        for (std::string &t : texts) {
            values.push_back(&t);
        }
        ipctest::StdoutCapture quiet;
        return p->setValue(&values);
    }
    // The flag disables: true leads to the status "disabled", false to "okay".
    int SetEnable(const char *m, const char *d, bool disable) {
        std::string mn = m, dn = d;
        ipctest::StdoutCapture quiet;
        return parser_.findModule(mn)->findDevice(dn)->setEnable(disable);
    }
    Tree Generate() {
        const std::string out = root_.path() + "/plain.dts";
        EXPECT_EQ(parser_.genDtsFile(out.c_str()), 0);
        return CompileAndDecompile(out, out + ".dtb");
    }

    ipctest::TempRoot root_;
    dtd_parser parser_;
};

TEST_F(TreeloomDtc, UnchangedFixturesCompile) {
    for (const char *fixture : {"camera_board.dts", "console_overlay.dts"}) {
        // A parser of its own for each fixture, so nothing carries over from the one before.
        dtd_parser parser;
        std::string path = tltest::Fixture(fixture);
        const std::string out = root_.path() + "/" + fixture;
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(parser.init(&path[0]), 0) << fixture;
        ASSERT_EQ(parser.genDtsFile(out.c_str()), 0) << fixture;
        // The same tree as the annotated source itself, whose annotations are comments to dtc.
        Tree plain = CompileAndDecompile(out, out + ".dtb");
        Tree annotated = CompileAndDecompile(path, out + ".annotated.dtb");
        EXPECT_FALSE(plain.empty()) << fixture;
        // Goes through the annotated side only, so lines that ADD brings into the plain source
        // alone are not compared. Names with "factory" are left out, because REMOVE drops those
        // properties from the generated source.
        for (const auto &entry : annotated) {
            if (entry.first.find("factory") == std::string::npos) {
                EXPECT_EQ(plain[entry.first], entry.second) << fixture << " " << entry.first;
            }
        }
    }
}

TEST_F(TreeloomDtc, ChangedBoardCompilesToTheNewValues) {
    Init("camera_board.dts");
    EXPECT_EQ(SetEnable("Video", "isp", false), 0);
    EXPECT_EQ(SetEnable("Sensor", "i2c0", true), 0);
    EXPECT_EQ(SetCells(Prop("Sensor", "i2c0", "clock-frequency"), {400000}), 0);
    EXPECT_EQ(SetCells(Prop("Video", "isp", "reg"), {0x10040000, 0x20000}), 0);
    EXPECT_EQ(SetCells(Prop("Video", "isp", "max-width"), {2592}), 0);
    EXPECT_EQ(SetTexts(Prop("Board", "", "model"), {"Corvane IPC K2"}), 0);
    EXPECT_EQ(SetTexts(Prop("Display", "lcdc", "Panel"), {"panel_b"}), 0);
    Tree tree = Generate();

    EXPECT_EQ(tree["/model"], "\"Corvane IPC K2\"");
    EXPECT_EQ(tree["/isp@10030000/status"], "\"okay\"");
    // The node keeps 10030000 in its name although reg now starts at 0x10040000: setting a
    // property rewrites its value, not the unit address.
    EXPECT_EQ(tree["/isp@10030000/reg"], "<0x10040000 0x20000>");
    // dtc prints cells in hexadecimal whatever base the source used: 0xa20 is 2592, and 0x61a80
    // below is 400000.
    EXPECT_EQ(tree["/isp@10030000/max-width"], "<0xa20>");
    EXPECT_EQ(tree["/i2c@10010000/status"], "\"disabled\"");
    EXPECT_EQ(tree["/i2c@10010000/clock-frequency"], "<0x61a80>");
    EXPECT_EQ(tree["/lcdc@10020000/status"], "\"okay\"");
    // The chosen panel is the one the reference resolves to.
    ASSERT_EQ(tree.count("/panel-b/phandle"), 1u);
    // The count check above has to come first: operator[] yields an empty string for a missing
    // key, so two missing properties would compare equal.
    EXPECT_EQ(tree["/lcdc@10020000/panel"], tree["/panel-b/phandle"]);
    // dtc generates a phandle for a node that is referenced, so its absence shows that nothing
    // points to the old panel any more.
    EXPECT_EQ(tree.count("/panel-a/phandle"), 0u);
    // REMOVE and ADD.
    EXPECT_EQ(tree.count("/chosen/factory-key"), 0u);
    EXPECT_EQ(tree.count("/chosen/linux,factory-mode"), 0u);
    EXPECT_EQ(tree["/chosen/stdout-path"], "\"serial0\"");
    EXPECT_EQ(tree["/chosen/bootargs"], "\"console=ttyS0,115200 quiet\"");
}

TEST_F(TreeloomDtc, ChangedOverlayCompilesToTheNewValues) {
    Init("console_overlay.dts");
    EXPECT_EQ(SetEnable("Console", "uart0", true), 0);
    EXPECT_EQ(SetCells(Prop("Console", "uart0", "current-speed"), {921600}), 0);
    // Two texts for two strings: setValue rejects a list whose length differs from the property's.
    EXPECT_EQ(SetTexts(Prop("Console", "uart0", "compatible"), {"corvane,k2-uart", "ns16550a"}), 0);
    EXPECT_EQ(SetCells(Prop("Camera", "sensor_clk", "clock-frequency"), {37125000}), 0);
    Tree tree = Generate();
    EXPECT_EQ(tree["/serial@10000000/status"], "\"disabled\"");
    // 0xe1000 is 921600, and 0x2367b88 below is 37125000.
    EXPECT_EQ(tree["/serial@10000000/current-speed"], "<0xe1000>");
    // dtc prints a string list as one quoted text with \0 between the entries; the doubled
    // backslash in the literal stands for that single printed one.
    EXPECT_EQ(tree["/serial@10000000/compatible"], "\"corvane,k2-uart\\0ns16550a\"");
    // Not set above, so this shows that a property beside the changed ones keeps its value.
    EXPECT_EQ(tree["/serial@10000000/reg-shift"], "<0x02>");
    EXPECT_EQ(tree["/clock-sensor/clock-frequency"], "<0x2367b88>");
}

// The command-line front end does the same from a script.
TEST_F(TreeloomDtc, CommandLineFrontEnd) {
    const std::string plain = root_.path() + "/cli.dts";
    const std::string saved = root_.path() + "/cli-annotated.dts";
    ShellRun run =
        Shell(std::string(TREELOOM_CLI) + " " + Quote(tltest::Fixture("camera_board.dts")) +
              " --disable Display/lcdc --set Video/isp/max-width 0x800 --set Display/lcdc/Panel panel_b" +
              " --gen " + Quote(plain) + " --save " + Quote(saved));
    ASSERT_EQ(run.status, 0) << run.output;
    Tree tree = CompileAndDecompile(plain, plain + ".dtb");
    EXPECT_EQ(tree["/lcdc@10020000/status"], "\"disabled\"");
    EXPECT_EQ(tree["/isp@10030000/max-width"], "<0x800>");
    EXPECT_EQ(tree["/lcdc@10020000/panel"], tree["/panel-b/phandle"]);
    // The 0x800 from the command line is saved as 2048, because a cell keeps the base it was
    // written in, here decimal. The search includes the tabs and the line end, so the rest of the
    // line has to be unchanged too.
    EXPECT_NE(ipctest::ReadFile(saved).find("\t\tmax-width = <2048>;\n"), std::string::npos);

    ShellRun list =
        Shell(std::string(TREELOOM_CLI) + " " + Quote(tltest::Fixture("camera_board.dts")) + " --list");
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("    prop CHOICE L1 Panel = \"panel_a\" options: panel_a panel_b\n"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("      option panel_b \"Panel\"\n        prop U32 L1 refresh-rate = 30\n"),
              std::string::npos)
        << list.output;

    // Each of these has to make the tool fail: one value for reg, which has two cells; an unknown
    // property; a number with trailing text; an unknown option.
    for (const std::string &bad :
         {std::string(" --set Video/isp/reg 1"), std::string(" --set Video/isp/nope 1"),
          std::string(" --set Video/isp/max-width 12x"), std::string(" --frobnicate")}) {
        ShellRun r =
            Shell(std::string(TREELOOM_CLI) + " " + Quote(tltest::Fixture("camera_board.dts")) + bad);
        EXPECT_NE(r.status, 0) << bad << "\n" << r.output;
    }
    // A source that cannot be opened has to give a failing status as well.
    EXPECT_NE(Shell(std::string(TREELOOM_CLI) + " /nonexistent.dts").status, 0);
}

}  // namespace
