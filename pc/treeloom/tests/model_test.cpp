// The exported classes: walking modules, devices, properties and options,
// reading and changing values and device states.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "treeloom.h"
#include "treeloom_test_util.h"

namespace {

using Strings = std::vector<std::string>;

// Copies the pointed-to strings so that lists compare by content. A null list gives an empty
// result, but the pointers within a list must not be null.
Strings Texts(const std::list<std::string *> *list) {
    Strings out;
    if (list) {
        for (const std::string *t : *list) {
            out.push_back(*t);
        }
    }
    return out;
}

Strings Names(const std::list<prop *> *props) {
    Strings out;
    for (prop *p : *props) {
        out.push_back(p->getName() ? *p->getName() : "<none>");
    }
    return out;
}

// GoogleTest builds a new fixture object for each test, so every test parses the board again and
// its changes don't reach the others.
class TreeloomModel : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = tltest::Fixture("camera_board.dts");
        ipctest::StdoutCapture quiet;
        // init takes a writable char pointer, hence the local string rather than a literal. A
        // failed ASSERT in SetUp keeps the test body from running on an empty model.
        ASSERT_EQ(parser_.init(&path[0]), 0);
    }
    // Gives null when the module or the device is missing. The tests never delete what this
    // returns, unlike the result of findOption.
    device *Device(const char *module_name, const char *device_name) {
        std::string m = module_name, d = device_name;
        module *mod = parser_.findModule(m);
        return mod ? mod->findDevice(d) : nullptr;
    }
    // Null when any step of the lookup fails; tests that dereference the result directly rely on
    // the names being in the fixture.
    prop *Prop(const char *module_name, const char *device_name, const char *prop_name) {
        device *d = Device(module_name, device_name);
        std::string p = prop_name;
        return d ? d->findProp(p) : nullptr;
    }
    std::string Saved() {
        std::string out = root_.path() + "/saved.dts";
        // EXPECT and not ASSERT, because ASSERT macros return without a value and can't be used in
        // a function that returns a string. The file goes to the temporary directory, so the
        // source board stays as it was.
        EXPECT_EQ(parser_.saveFile(out.c_str()), 0);
        return ipctest::ReadFile(out);
    }

    ipctest::TempRoot root_;
    dtd_parser parser_;
};

TEST_F(TreeloomModel, ModulesDevicesAndPropertiesInFileOrder) {
    Strings modules;
    for (module *m : *parser_.getModules()) {
        modules.push_back(*m->getSelf()->getName());
        // A module's own annotation holds no value, and its type is UNKNOWN.
        EXPECT_EQ(m->getSelf()->getType(), UNKNOWN);
    }
    EXPECT_EQ(modules, (Strings{"Board", "Sensor", "Video", "Display"}));

    std::string board = "Board";
    module *b = parser_.findModule(board);
    ASSERT_NE(b, nullptr);
    // A module without devices has an empty list, not a null one, and can still own properties
    // directly.
    EXPECT_TRUE(b->getDevice()->empty());
    EXPECT_EQ(Names(b->getProp()), Strings{"model"});

    device *isp = Device("Video", "isp");
    ASSERT_NE(isp, nullptr);
    EXPECT_EQ(*isp->getSelf()->getName(), "isp");
    EXPECT_EQ(Names(isp->getProps()), (Strings{"status", "reg", "max-width"}));
    const struct {
        const char *name;
        ValueType_t type;
        int level;
    } props[] = {{"status", STR, 1}, {"reg", U32, 2}, {"max-width", U32, 1}};
    for (const auto &c : props) {
        prop *p = Prop("Video", "isp", c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->getType(), c.type) << c.name;
        EXPECT_EQ(p->getShowLevel(), c.level) << c.name;
    }
    // The lcdc lists its choice and the two MATCH annotations of its options.
    device *lcdc = Device("Display", "lcdc");
    ASSERT_NE(lcdc, nullptr);
    std::vector<ValueType_t> types;
    for (prop *p : *lcdc->getProps()) {
        types.push_back(p->getType());
    }
    // The refresh-rate of an option is not in the device's list; it is reached through the Option,
    // as OptionsOfAChoice shows.
    EXPECT_EQ(types, (std::vector<ValueType_t>{STR, CHOICE, MATCH, MATCH}));
}

TEST_F(TreeloomModel, FindByAnnotationValueNotByLineText) {
    std::string by_line = "//$$ MODULE = Sensor";
    EXPECT_EQ(parser_.findModule(by_line), nullptr);
    std::string by_value = "Sensor";
    EXPECT_NE(parser_.findModule(by_value), nullptr);
    std::string absent = "Audio";
    EXPECT_EQ(parser_.findModule(absent), nullptr);
    // A choice is found by its display name, not by the property it annotates.
    EXPECT_NE(Prop("Display", "lcdc", "Panel"), nullptr);
    EXPECT_EQ(Prop("Display", "lcdc", "panel"), nullptr);
}

TEST_F(TreeloomModel, ValuesByKind) {
    void *out = nullptr;
    ASSERT_EQ(Prop("Video", "isp", "reg")->getValue(&out), 0);
    ASSERT_NE(out, nullptr);
    // getValue hands out an untyped pointer, and the property's type decides the cast: a list of
    // int for U32, a list of string pointers for STR and CHOICE. Casting to the wrong list is
    // undefined behaviour.
    auto *cells = static_cast<std::list<int> *>(out);
    EXPECT_EQ(std::vector<int>(cells->begin(), cells->end()), (std::vector<int>{0x10030000, 0x10000}));

    ASSERT_EQ(Prop("Video", "isp", "status")->getValue(&out), 0);
    EXPECT_EQ(Texts(static_cast<std::list<std::string *> *>(out)), Strings{"disabled"});

    prop *panel = Prop("Display", "lcdc", "Panel");
    ASSERT_EQ(panel->getValue(&out), 0);
    EXPECT_EQ(Texts(static_cast<std::list<std::string *> *>(out)), Strings{"panel_a"});
    std::list<std::string *> *options = nullptr;
    // The result is non-zero here even though the list is filled, so zero can't be taken as the
    // sign of success. A property that is no choice gives -1 and leaves the caller's pointer
    // alone.
    EXPECT_NE(panel->getOptionalValue(&options), 0);
    EXPECT_EQ(Texts(options), (Strings{"panel_a", "panel_b"}));

    std::list<std::string *> *untouched = nullptr;
    EXPECT_EQ(Prop("Video", "isp", "status")->getOptionalValue(&untouched), -1);
    EXPECT_EQ(untouched, nullptr);

    // A module's own annotation has no value to give.
    out = &out;
    std::string video = "Video";
    // A return of 0 doesn't promise a value: the pointer is set to null, so callers have to check
    // it as well.
    EXPECT_EQ(parser_.findModule(video)->getSelf()->getValue(&out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TreeloomModel, DescriptionsOfTheBoundProperty) {
    std::list<std::string *> *descripts = nullptr;
    EXPECT_EQ(Prop("Sensor", "i2c0", "clock-frequency")->getDescripts(&descripts), 0);
    // The space in front of the closing comment mark stays part of the description.
    EXPECT_EQ(Texts(descripts), Strings{"bus clock in Hz "});
    EXPECT_EQ(Prop("Sensor", "i2c0", "status")->getDescripts(&descripts), 0);
    // A bound property without a description gives 0 and an empty list, whereas an unbound one
    // gives -1, as UnboundPropertiesAnswerEmpty checks.
    EXPECT_TRUE(descripts->empty());
}

TEST_F(TreeloomModel, OptionsOfAChoice) {
    Option *option = parser_.findOption("panel_b");
    ASSERT_NE(option, nullptr);
    // The caller owns the Option that findOption returns. Being a local, it is destroyed before
    // the fixture's parser.
    std::unique_ptr<Option> owned(option);
    // getName gives the display name shared by the options of the choice; getValue tells this
    // option apart.
    EXPECT_EQ(*option->getName(), "Panel");
    EXPECT_EQ(*option->getValue(), "panel_b");
    EXPECT_EQ(Names(option->getProps()), Strings{"refresh-rate"});
    std::string rate = "refresh-rate";
    prop *p = option->findProp(rate);
    ASSERT_NE(p, nullptr);
    void *out = nullptr;
    ASSERT_EQ(p->getValue(&out), 0);
    EXPECT_EQ(static_cast<std::list<int> *>(out)->front(), 30);
    EXPECT_EQ(parser_.findOption("panel_c"), nullptr);
}

TEST_F(TreeloomModel, SetEnableWritesTheStatusText) {
    device *isp = Device("Video", "isp");
    EXPECT_EQ(isp->ifEnable(), DEVICE_DISABLED);
    {
        ipctest::StdoutCapture quiet;
        // The flag runs opposite to the resulting state: false leaves isp enabled, and true leaves
        // i2c0 disabled.
        EXPECT_EQ(isp->setEnable(false), 0);
    }
    EXPECT_EQ(isp->ifEnable(), DEVICE_ENABLED);
    device *i2c = Device("Sensor", "i2c0");
    {
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(i2c->setEnable(true), 0);
    }
    EXPECT_EQ(i2c->ifEnable(), DEVICE_DISABLED);
    Strings statuses;
    for (const std::string &line : ipctest::SplitLines(Saved())) {
        if (line.find("status = ") != std::string::npos) {
            statuses.push_back(line);
        }
    }
    // The lines come in file order: i2c0 now disabled, isp now okay, and a third that this test
    // did not touch.
    EXPECT_EQ(statuses,
              (Strings{"\t\tstatus = \"disabled\";", "\t\tstatus = \"okay\";", "\t\tstatus = \"okay\";"}));
}

TEST_F(TreeloomModel, SetValueChecksListKindAndLength) {
    prop *reg = Prop("Video", "isp", "reg");
    void *out = nullptr;
    ASSERT_EQ(reg->getValue(&out), 0);
    std::list<int> longer = {1, 2, 3};
    std::list<std::string *> texts;
    std::string one = "1";
    texts.push_back(&one);
    // The casts choose the overload, as a bare nullptr would be ambiguous between the two list
    // types.
    EXPECT_EQ(reg->setValue(static_cast<std::list<int> *>(nullptr)), -1);
    EXPECT_EQ(reg->setValue(static_cast<std::list<std::string *> *>(nullptr)), -1);
    // Three values for a property of two cells: the length has to match, or -4 comes back.
    EXPECT_EQ(reg->setValue(&longer), -4);
    EXPECT_EQ(reg->setValue(&texts), -3);  // cells are no text target
    // A list of numbers for a text property is refused with -1, while texts for cells gave -3.
    EXPECT_EQ(Prop("Video", "isp", "status")->setValue(&longer), -1);
    auto *cells = static_cast<std::list<int> *>(out);
    EXPECT_EQ(std::vector<int>(cells->begin(), cells->end()), (std::vector<int>{0x10030000, 0x10000}));
    // Saving shows that the refused calls left the text of the file unchanged too.
    std::string saved = Saved();
    EXPECT_NE(saved.find("reg = <0x10030000 0x10000>;"), std::string::npos);

    std::string video = "Video";
    // A module's annotation has no text to write to either, so the code is the same as for cells.
    EXPECT_EQ(parser_.findModule(video)->getSelf()->setValue(&texts), -3);
}

// Small sources for the cases the fixture does not hold.
class TreeloomModelSource : public ::testing::Test {
protected:
    // Can be called again on the same parser. The source file is held in a member, so its path
    // remains available to the test after the call.
    int Init(const std::string &text) {
        file_ = std::make_unique<tltest::SourceFile>(text);
        ipctest::StdoutCapture capture;
        int rc = parser_.init(file_->c_path());
        output_ = capture.Take();
        return rc;
    }
    // Needs a model with at least one module whose first module has a device, as front() on an
    // empty list is undefined. Call it only after Init has returned 0.
    device *First() { return parser_.getModules()->front()->getDevice()->front(); }

    std::unique_ptr<tltest::SourceFile> file_;
    dtd_parser parser_;
    std::string output_;
};

TEST_F(TreeloomModelSource, InitFailsWithoutModules) {
    char missing[] = "/nonexistent/board.dts";
    EXPECT_EQ(parser_.init(missing), -1);
    EXPECT_EQ(parser_.init(nullptr), -1);
    EXPECT_EQ(Init(""), -1);
    // A readable tree without any MODULE annotation fails just like a missing file.
    EXPECT_EQ(Init("/dts-v1/;\n/ {\n\tmodel = \"x\";\n};\n"), -1);
    EXPECT_TRUE(parser_.getModules()->empty());
    EXPECT_EQ(parser_.findOption("x"), nullptr);
    // With no model there is nothing to save, and saveFile gives -1.
    EXPECT_EQ(parser_.saveFile((file_->path() + ".out").c_str()), -1);
    // A fatal error builds nothing, even with modules before it.
    EXPECT_EQ(Init("//$$ MODULE = m\n//$$ MATCH L1 \"x\" = x\n/ {\n\t/ {\n"), -1);
    EXPECT_TRUE(parser_.getModules()->empty());
    EXPECT_EQ(parser_.findOption("x"), nullptr);
}

// Both "okay" and "ok" mean enabled, even with a trailing space. An empty text, a cell value and a
// status that is annotated but not written are all reported as no value, while another text is a
// bad one.
TEST_F(TreeloomModelSource, IfEnableReadsTheFirstStatusText) {
    const struct {
        const char *status_line;
        DeviceEnable_t state;
        const char *message;
    } cases[] = {
        {"\t\tstatus = \"okay\";", DEVICE_ENABLED, ""},
        {"\t\tstatus = \"ok\";", DEVICE_ENABLED, ""},
        {"\t\tstatus = \"okay \";", DEVICE_ENABLED, ""},
        {"\t\tstatus = \"disabled\";", DEVICE_DISABLED, ""},
        {"\t\tstatus = \"fail\";", DEVICE_ENABLE_UNKNOWN, "Bad value for status\n"},
        {"\t\tstatus = \"\";", DEVICE_ENABLE_UNKNOWN, "No value for status\n"},
        {"\t\tstatus = <1>;", DEVICE_ENABLE_UNKNOWN, "No value for status\n"},
        {"", DEVICE_ENABLE_UNKNOWN, "No value for status\n"},  // annotated but never written
    };
    for (const auto &c : cases) {
        // The parser is reused from case to case, so each Init has to replace the model of the one
        // before, or First() would return the old device.
        ASSERT_EQ(Init(std::string("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = uart\n\t//$$ PROP_STR L1 = status\n"
                                   "\tuart {\n") +
                       c.status_line + "\n\t};\n"),
                  0)
            << c.status_line;
        // Started after Init, so the comparison covers only what ifEnable prints.
        ipctest::StdoutCapture capture;
        EXPECT_EQ(First()->ifEnable(), c.state) << c.status_line;
        EXPECT_EQ(capture.Take(), c.message) << c.status_line;
    }
}

TEST_F(TreeloomModelSource, StatusOfAnotherKindIsNoState) {
    // The annotation makes status a U32 property: it is found by name but holds no text, so the
    // state is unknown and setEnable refuses.
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = uart\n\t//$$ PROP_U32 1 L1 = status\n"
                   "\tuart {\n\t\tstatus = <1>;\n\t};\n"),
              0);
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(First()->ifEnable(), DEVICE_ENABLE_UNKNOWN);
    EXPECT_EQ(First()->setEnable(true), -1);
}

TEST_F(TreeloomModelSource, DeviceWithoutStatus) {
    // The tree has a status, but no annotation names it, so the device doesn't know of it.
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = uart\n\tuart {\n\t\tstatus = \"okay\";\n\t};\n"),
              0);
    EXPECT_EQ(First()->ifEnable(), DEVICE_ENABLE_UNKNOWN);
    EXPECT_EQ(First()->setEnable(true), -1);
}

TEST_F(TreeloomModelSource, UnboundPropertiesAnswerEmpty) {
    // There are annotations but no tree nodes, so init succeeds and the property stays unbound.
    ASSERT_EQ(Init("//$$ MODULE = m\n//$$ DEVICE = uart\n//$$ PROP_STR L1 = status\n"), 0);
    prop *status = First()->getProps()->front();
    // Starts as a non-null pointer, so the null seen below must have been written by getValue.
    void *out = &out;
    EXPECT_EQ(status->getValue(&out), 0);
    EXPECT_EQ(out, nullptr);
    std::list<std::string *> *descripts = nullptr;
    EXPECT_EQ(status->getDescripts(&descripts), -1);
    std::list<std::string *> texts;
    // The unbound property gives -2, a code distinct from the -1, -3 and -4 of
    // SetValueChecksListKindAndLength.
    EXPECT_EQ(status->setValue(&texts), -2);
    EXPECT_EQ(First()->setEnable(false), -1);
    EXPECT_EQ(parser_.find_dts(-1), nullptr);
    // Begins after the lookup of -1, so only the message for the unknown id 42 is compared.
    ipctest::StdoutCapture capture;
    EXPECT_EQ(parser_.find_dts(42), nullptr);
    EXPECT_EQ(capture.Take(), "can't find dts id:42\n");
}

TEST_F(TreeloomModelSource, PrintFormats) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = uart\n\t//$$ PROP_U32 2 L2 = reg\n"
                   "\tuart_a: serial@10 {\n\t\treg = <0x10 20>; /** the window */\n\t};\n};\n"),
              0);
    prop *reg = First()->getProps()->front();
    ipctest::StdoutCapture capture;
    reg->print();
    // Each cell prints in the base it was written in, 0x10 and 20, and has its own line entry,
    // hence "6 6". The parent appears by its label alone, uart_a, where the node itself prints as
    // "uart_a: serial@10".
    EXPECT_EQ(capture.Take(),
              "dts_node:[reg @2] father :uart_a\n"
              " ^def_value type is int,value is :0x10  20  \n"
              "values line id:6 6 \n"
              " ^ descripts is:\n"
              "the window \n"
              "U32 dtd_node[reg @2] ,line id:4, val_num:2,display_lev:2\n");
    ipctest::StdoutCapture device_capture;
    First()->getSelf()->print();
    // The device prints its tree node, its own annotation and then its properties. The DEVICE line
    // gives neither count nor level, so both show as 1.
    EXPECT_EQ(device_capture.Take(),
              "dts_node:[uart_a: serial@10 @1] father :/\n"
              " ^DEVICE dtd_node[uart @1] ,line id:3, val_num:1,display_lev:1\n"
              "prop:\n"
              "U32 dtd_node[reg @2] ,line id:4, val_num:2,display_lev:2\n"
              "\n\n\n");
}

}  // namespace
