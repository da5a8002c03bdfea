// The library's dynamic symbol table holds the five classes' members and
// nothing of the parser's internals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "treeloom_test_util.h"

namespace {

// Runs the command through a shell and returns what it wrote to standard output. A command that
// can't be started gives the same empty string as one that prints nothing, and the exit status is
// dropped, so callers judge success by the text.
std::string Output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    // Appending by the count read keeps a short last block exact, and a count of 0 ends the loop.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

std::string DynamicSymbols() {
    // The library path is a string literal joined in by the preprocessor, and the single quotes
    // keep a path with spaces one shell word. The option --defined-only leaves out symbols the
    // library merely imports, and -C demangles names into the form that kMembers uses.
    return Output("nm -DC --defined-only '" TREELOOM_LIB "'");
}

// Each entry is looked for as a substring of demangled text. Those cut off before or inside the
// parameter list accept whatever follows, while a full signature pins the parameter types. The
// std::__cxx11 spellings tie the list to libstdc++'s newer string and list ABI.
const char *const kMembers[] = {
    "dtd_parser::dtd_parser()",
    "dtd_parser::~dtd_parser()",
    "dtd_parser::init(char*)",
    "dtd_parser::getModules",
    "dtd_parser::findModule(std::__cxx11::basic_string",
    "dtd_parser::findOption(std::__cxx11::basic_string",
    "dtd_parser::find_dts(int)",
    "dtd_parser::saveChange(dts_node*)",
    "dtd_parser::saveFile(char const*)",
    "dtd_parser::genDtsFile(char const*)",
    "dtd_parser::print(int)",
    "module::module()",
    "module::module(dtd_parser*, prop*)",
    "module::~module()",
    "module::getDevice",
    "module::getProp",
    "module::getSelf()",
    "module::findDevice(",
    "device::device()",
    "device::device(dtd_parser*, prop*)",
    "device::~device()",
    "device::getProps",
    "device::getSelf()",
    "device::findProp(",
    "device::ifEnable()",
    "device::setEnable(bool)",
    "Option::Option(dtd_parser*, dtd_node*)",
    "Option::~Option()",
    "Option::getName",
    "Option::getValue",
    "Option::getProps",
    "Option::findProp(",
    "prop::prop()",
    "prop::prop(dtd_parser*, dtd_node*)",
    "prop::~prop()",
    "prop::getName",
    "prop::getType()",
    "prop::getShowLevel()",
    "prop::getDescripts(",
    "prop::getValue(void**)",
    "prop::setValue(std::__cxx11::list<int",
    "prop::setValue(std::__cxx11::list<std::__cxx11::basic_string",
    "prop::getOptionalValue(",
    "prop::print()",
};

// Bare fragments, so a symbol fails wherever it contains one. The search is case-sensitive:
// "save_change" does not hit the exported dtd_parser::saveChange.
const char *const kInternals[] = {"analyze_file", "analyze_line",   "get_alpha_str",   "parse_int_text",
                                  "save_change",  "bind_dtd_nodes", "create_dts_node", "print_def_value"};

TEST(TreeloomExports, ClassMembersAreExported) {
    const std::string symbols = DynamicSymbols();
    // Stops here when nm gave nothing, instead of reporting each member as missing.
    ASSERT_FALSE(symbols.empty());
    for (const char *m : kMembers) {
        EXPECT_NE(symbols.find(m), std::string::npos) << m;
    }
}

TEST(TreeloomExports, InternalsStayHidden) {
    const std::string symbols = DynamicSymbols();
    for (const char *hidden : kInternals) {
        EXPECT_EQ(symbols.find(hidden), std::string::npos) << hidden;
    }
}

// The Windows DLL of the win preset (skipped where it is not built): it needs
// only Windows' own DLLs, and exports the same members, none of the internals.
TEST(TreeloomExports, WindowsDll) {
    const std::string dll = std::string(TREELOOM_WIN_BUILD_DIR) + "/pc/treeloom/treeloom.dll";
    if (!ipctest::FileExists(dll)) {
        GTEST_SKIP() << "no Windows build at " << dll;
    }
    const std::string dump = Output("x86_64-w64-mingw32-objdump -p '" + dll + "' | c++filt");
    // Must hold before the substr below, which would throw std::out_of_range if the heading were
    // not found.
    ASSERT_NE(dump.find("[Ordinal/Name Pointer] Table"), std::string::npos) << dump;
    std::vector<std::string> imports;
    for (const std::string &line : ipctest::SplitLines(dump)) {
        const size_t at = line.find("DLL Name: ");
        if (at != std::string::npos) {
            // "DLL Name: " is 10 characters long, so at + 10 is where the library's name starts.
            imports.push_back(line.substr(at + 10));
        }
    }
    // The whole list is compared, so an extra import, such as a compiler runtime DLL, fails, and
    // so does a change of order.
    EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    // The export table is what follows its heading.
    const std::string exports = dump.substr(dump.find("[Ordinal/Name Pointer] Table"));
    for (const char *m : kMembers) {
        EXPECT_NE(exports.find(m), std::string::npos) << m;
    }
    for (const char *hidden : kInternals) {
        EXPECT_EQ(exports.find(hidden), std::string::npos) << hidden;
    }
    // Every exported name ("\t[  n] name") is a member of one of the five classes.
    int names = 0;
    for (const std::string &line : ipctest::SplitLines(exports)) {
        const size_t close = line.find("] ");
        // The heading also contains "] " but has no leading tab, so the tab test is what keeps it
        // from being counted as a name.
        if (line.compare(0, 2, "\t[") != 0 || close == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(close + 2);
        bool member = false;
        for (const char *cls : {"dtd_parser::", "module::", "device::", "prop::", "Option::"}) {
            // Comparing from position 0 anchors the class name: a symbol that only mentions prop::
            // in its parameters does not count as a member.
            member = member || name.compare(0, std::string(cls).size(), cls) == 0;
        }
        EXPECT_TRUE(member) << name;
        names++;
    }
    // With no names read, the loop above would pass without having checked anything.
    EXPECT_GT(names, 0);
}

}  // namespace
