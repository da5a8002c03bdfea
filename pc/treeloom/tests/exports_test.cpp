// The library's dynamic symbol table holds the five classes' members and
// nothing of the parser's internals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string DynamicSymbols() {
    std::string out;
    FILE *p = popen("nm -DC --defined-only '" TREELOOM_LIB "'", "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

TEST(TreeloomExports, ClassMembersAreExported) {
    const std::string symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty());
    const char *members[] = {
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
    for (const char *m : members) {
        EXPECT_NE(symbols.find(m), std::string::npos) << m;
    }
}

TEST(TreeloomExports, InternalsStayHidden) {
    const std::string symbols = DynamicSymbols();
    for (const char *hidden : {"analyze_file", "analyze_line", "get_alpha_str", "parse_int_text",
                               "save_change", "bind_dtd_nodes", "create_dts_node", "print_def_value"}) {
        EXPECT_EQ(symbols.find(hidden), std::string::npos) << hidden;
    }
}

}  // namespace
