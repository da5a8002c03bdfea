// Modules, devices and options: the groups a user walks through.
#include <cstdio>

#include "dts_records.h"
#include "model_find.h"
#include "treeloom.h"

module::module() :self_(nullptr), parser_(nullptr) {}

module::module(dtd_parser *parser, prop *self) :self_(self), parser_(parser) {}

// A device frees its properties but not its own prop, so that one is deleted here, before the
// device that holds the pointer. The module's self_ is left to the parser for the same reason.
module::~module() {
    for (device *d : devices_) {
        delete d->getSelf();
        delete d;
    }
    for (prop *p : props_) {
        delete p;
    }
}

// Hands out the live list; its elements stay owned by the module and end with it.
std::list<device *> *module::getDevice() {
    return &devices_;
}

std::list<prop *> *module::getProp() {
    return &props_;
}

prop *module::getSelf() {
    return self_;
}

device *module::findDevice(std::string &name) {
    return find_by_name(devices_, name);
}

device::device() : self_(nullptr), parser_(nullptr) {}

device::device(dtd_parser *parser, prop *self) : self_(self), parser_(parser) {}

device::~device() {
    for (prop *p : props_) {
        delete p;
    }
}

std::list<prop *> *device::getProps() {
    return &props_;
}

prop *device::getSelf() {
    return self_;
}

prop *device::findProp(std::string &name) {
    return find_by_name(props_, name);
}

// "status" must be a text property; any other kind has no state to read or set.
static std::list<std::string *> *status_texts(prop *status) {
    ValueType_t type = status->getType();
    void *value = nullptr;
    status->getValue(&value);
    // Only these two kinds hand out a list of string pointers, so the cast below is valid for them
    // alone.
    if (type != STR && type != CHOICE) {
        return nullptr;
    }
    return static_cast<std::list<std::string *> *>(value);
}

// Judges by the first text only. A device without a status property is reported as unknown, not as
// enabled.
DeviceEnable_t device::ifEnable() {
    std::string name = "status";
    prop *status = findProp(name);
    if (!status) {
        return DEVICE_ENABLE_UNKNOWN;
    }
    std::list<std::string *> *texts = status_texts(status);
    if (!texts || texts->empty()) {
        std::printf("No value for status\n");
        return DEVICE_ENABLE_UNKNOWN;
    }
    const std::string &state = *texts->front();
    if (state == "okay" || state == "ok") {
        return DEVICE_ENABLED;
    }
    if (state == "disabled") {
        return DEVICE_DISABLED;
    }
    std::printf("Bad value for status\n");
    return DEVICE_ENABLE_UNKNOWN;
}

// Mind the sense of the argument: true writes "disabled", false writes "okay". A missing status
// property is not created; that case and a status that is not text return -1. The first text is
// changed in place, then the same list goes to setValue, whose result is returned.
int device::setEnable(bool disable) {
    std::string name = "status";
    prop *status = findProp(name);
    if (!status) {
        return -1;
    }
    std::list<std::string *> *texts = status_texts(status);
    if (!texts) {
        return -1;
    }
    if (!texts->empty()) {
        *texts->front() = disable ? "disabled" : "okay";
    }
    return status->setValue(texts);
}

// Owns the props it builds, one for each property annotation filed under the match, but only
// borrows the match. An option must therefore not outlive the parsed context.
Option::Option(dtd_parser *parser, dtd_node *match) : match_(match), parser_(parser) {
    for (dtd_node *p : match->properties) {
        props_.push_back(new prop(parser, p));
    }
}

Option::~Option() {
    for (prop *p : props_) {
        delete p;
    }
}

// Points into the match annotation, so the caller must not delete it.
std::string *Option::getName() {
    return &match_->name;
}

std::string *Option::getValue() {
    return &match_->value;
}

std::list<prop *> *Option::getProps() {
    return &props_;
}

prop *Option::findProp(std::string &name) {
    return find_by_name(props_, name);
}
