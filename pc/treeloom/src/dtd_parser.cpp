// The parser object: one parsed file and the modules built from it.
#include <cstdio>
#include <memory>
#include <new>

#include "analyze_dts.h"
#include "model_find.h"
#include "treeloom.h"
#include "tree_writer.h"

// Each module is destroyed with its own prop, which the parser owns.
static void destroy_modules(std::list<module *> &modules) {
    for (module *m : modules) {
        delete m->getSelf();
        delete m;
    }
    // Without this, the list would keep freed pointers for the next init or the destructor.
    modules.clear();
}

// Turns an allocation failure anywhere in the parse into -1, so that init can discard the
// half-filled context.
static int parse_file(const char *path, analyze_dts &ctx) {
    try {
        return analyze_file(path, ctx);
    } catch (const std::bad_alloc &) {
        std::printf("create_dts_node, no mem for new.\n");
        return -1;
    }
}

dtd_parser::dtd_parser() : context_(nullptr) {}

// Modules go first, because their props were built from annotations that the context owns.
dtd_parser::~dtd_parser() {
    destroy_modules(modules_);
    delete context_;
}

// May be called again for another file; modules, props and nodes handed out before are then gone.
// A file that cannot be opened also ends in -1, since it leaves no modules behind.
int dtd_parser::init(char *path) {
    destroy_modules(modules_);
    delete context_;
    context_ = new (std::nothrow) analyze_dts;
    if (!context_) {
        std::printf("failed new analyze_dts, no mem??\n");
        return -1;
    }
    // A failed parse leaves nothing to find.
    if (parse_file(path, *context_) < 0 || context_->modules.empty()) {
        delete context_;
        context_ = nullptr;
        return -1;
    }
    try {
        for (dtd_node *m : context_->modules) {
            // The module does not own its prop, so the prop is released only once the module that
            // refers to it exists; if creating the module throws, the prop is still freed. Devices
            // follow the same pattern.
            std::unique_ptr<prop> self(new prop(this, m));
            std::unique_ptr<module> mod(new module(this, self.get()));
            self.release();
            for (dtd_node *d : m->devices) {
                std::unique_ptr<prop> dself(new prop(this, d));
                std::unique_ptr<device> dev(new device(this, dself.get()));
                dself.release();
                for (dtd_node *p : d->properties) {
                    dev->props_.push_back(new prop(this, p));
                }
                mod->devices_.push_back(dev.release());
            }
            for (dtd_node *p : m->properties) {
                mod->props_.push_back(new prop(this, p));
            }
            // A module joins the list only when it is complete, so running out of memory leaves no
            // half-built one in it.
            modules_.push_back(mod.release());
        }
    } catch (const std::bad_alloc &) {
        // The modules built so far stay usable.
        std::printf("no mem for new module()\n");
    }
    return 0;
}

std::list<module *> *dtd_parser::getModules() {
    return &modules_;
}

module *dtd_parser::findModule(std::string &name) {
    return find_by_name(modules_, name);
}

// Each hit is a new Option that the caller must delete. It points into the current context, so it
// must not be used after another init or once the parser is destroyed.
Option *dtd_parser::findOption(std::string value) {
    if (!context_) {
        return nullptr;
    }
    for (dtd_node *m : context_->matches) {
        if (m->value == value) {
            return new Option(this, m);
        }
    }
    return nullptr;
}

// A negative id yields null silently, while an unknown one is also reported.
dts_node *dtd_parser::find_dts(int id) {
    if (id < 0 || !context_) {
        return nullptr;
    }
    dts_node *node = find_dts_node(*context_, id);
    if (!node) {
        std::printf("can't find dts id:%d\n", id);
    }
    return node;
}

int dtd_parser::saveChange(dts_node *node) {
    // Without a parsed file a null node counts as success, as there is nothing to save; any other
    // node is refused.
    if (!context_) {
        return node ? -1 : 0;
    }
    return save_change(*context_, node);
}

void dtd_parser::print(int id) {
    if (dts_node *node = find_dts(id)) {
        print_dts_node(*node);
    }
}
