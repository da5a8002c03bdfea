// treeloom: reads a device-tree source whose annotation comments ("//$$ ...")
// describe what a user may change, presents it as modules, devices and
// properties, writes changed values back into the source text and generates a
// plain source for a device-tree compiler.
//
// Standard-library lists and strings cross this interface: the caller and the
// library must share one build of the standard library. Every list and text
// handed out belongs to the object that handed it out and lives as long as the
// dtd_parser (an Option's lists as long as the Option). Not thread-safe: one
// parser and its objects are used by one thread at a time.
#pragma once

#include <list>
#include <string>

// Only the five classes are exported. On Windows the DLL exports them and its
// users import them; code linked with the library's objects directly
// (TREELOOM_STATIC: the tests of the internals) does neither.
#if defined(_WIN32) && defined(TREELOOM_BUILD)
#define TREELOOM_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(TREELOOM_STATIC)
#define TREELOOM_API __declspec(dllimport)
#elif defined(_WIN32)
#define TREELOOM_API
#elif defined(TREELOOM_BUILD)
#define TREELOOM_API __attribute__((visibility("default")))
#else
#define TREELOOM_API
#endif

// Records of the parse; callers see them only as handles.
struct analyze_dts;
struct dts_node;
struct dtd_node;

enum ValueType_t {
    CHOICE = 0,   // PROP_CHOICE: a reference list that selects option nodes
    U32 = 1,      // PROP_U32: 32-bit cells
    STR = 2,      // PROP_STR: strings
    MATCH = 3,    // MATCH: one option of a choice
    UNKNOWN = 4,  // PROJECT, MODULE, DEVICE
};

enum DeviceEnable_t {
    DEVICE_ENABLED = 0,         // "status" is "okay" or "ok"
    DEVICE_DISABLED = 1,        // "status" is "disabled"
    DEVICE_ENABLE_UNKNOWN = 2,  // no "status", no value or any other value
};

// setValue: the values were changed but the source text could not be
// rewritten to match (the kept lines keep the old text from the failing value on).
constexpr int TREELOOM_E_REWRITE = -5;

class module;
class device;
class prop;
class Option;

class TREELOOM_API dtd_parser {
public:
    dtd_parser();
    ~dtd_parser();
    dtd_parser(const dtd_parser &) = delete;
    dtd_parser &operator=(const dtd_parser &) = delete;

    // Parses the file and builds the modules: 0, or -1 on a fatal input error
    // or when the file holds no MODULE annotation. Call once.
    int init(char *path);
    std::list<module *> *getModules();
    module *findModule(std::string &name);
    // The newest MATCH annotation with this value; the caller deletes the result.
    Option *findOption(std::string value);
    dts_node *find_dts(int id);
    // Carries the changed values of node into the kept source lines: 0 or -1.
    int saveChange(dts_node *node);
    // Writes the kept lines as they are: 0, or -1 without a path or when the
    // file cannot be written.
    int saveFile(const char *path);
    // Writes a plain device-tree source (annotations dropped, REMOVE and ADD
    // applied): 0, or -1 without a path, on a REMOVE without a count or when
    // the file cannot be written.
    int genDtsFile(const char *path);
    void print(int id);

private:
    friend class prop;
    analyze_dts *context_;
    std::list<module *> modules_;
};

class TREELOOM_API module {
public:
    module();
    module(dtd_parser *parser, prop *self);
    ~module();
    module(const module &) = delete;
    module &operator=(const module &) = delete;

    std::list<device *> *getDevice();
    std::list<prop *> *getProp();
    prop *getSelf();
    device *findDevice(std::string &name);

private:
    friend class dtd_parser;
    prop *self_;
    std::list<device *> devices_;
    std::list<prop *> props_;
    [[maybe_unused]] dtd_parser *parser_;
};

class TREELOOM_API device {
public:
    device();
    device(dtd_parser *parser, prop *self);
    ~device();
    device(const device &) = delete;
    device &operator=(const device &) = delete;

    std::list<prop *> *getProps();
    prop *getSelf();
    prop *findProp(std::string &name);
    DeviceEnable_t ifEnable();
    // true writes "disabled", false "okay"; the result is that of prop::setValue,
    // or -1 when the device has no "status" property.
    int setEnable(bool disable);

private:
    friend class dtd_parser;
    prop *self_;
    std::list<prop *> props_;
    [[maybe_unused]] dtd_parser *parser_;
};

class TREELOOM_API Option {
public:
    Option(dtd_parser *parser, dtd_node *match);
    ~Option();
    Option(const Option &) = delete;
    Option &operator=(const Option &) = delete;

    std::string *getName();   // the display name of the choice
    std::string *getValue();  // the option node's name
    std::list<prop *> *getProps();
    prop *findProp(std::string &name);

private:
    dtd_node *match_;
    std::list<prop *> props_;
    [[maybe_unused]] dtd_parser *parser_;
};

class TREELOOM_API prop {
public:
    prop();
    prop(dtd_parser *parser, dtd_node *node);
    ~prop();

    // The quoted display name, else the value (the property, module or device
    // name), else none.
    std::string *getName();
    ValueType_t getType();
    int getShowLevel();
    int getDescripts(std::list<std::string *> **out);
    // *out becomes the live value list: std::list<int> for U32,
    // std::list<std::string *> for STR and CHOICE. Also takes the snapshot
    // that the next setValue rewrites the source from: 0, or -1 when the
    // value is not of the annotated kind.
    int getValue(void **out);
    // 0; -1 no list or not a U32 property; -2 not bound to a node; -3 no value
    // of the right kind; -4 length differs; TREELOOM_E_REWRITE.
    int setValue(std::list<int> *values);
    int setValue(std::list<std::string *> *values);
    // The option node names of a choice: non-zero, 0 when unbound or without
    // value, -1 when not a choice.
    int getOptionalValue(std::list<std::string *> **out);
    void print();

private:
    friend class dtd_parser;
    dts_node *boundNode(bool report);
    dtd_parser *parser_;
    dtd_node *node_;
};
