// treeloom: command-line front end of the library, for scripts and tests.
//   treeloom FILE [--list] [--enable M/D] [--disable M/D] [--set M/D/P V...]
//                 [--save OUT] [--gen OUT]
// Actions run in order; the first failure ends the run with status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "treeloom.h"

namespace {

// Hands back 2 so that main can return it directly, which lets a script tell a malformed command
// line from an action that failed with 1. The text goes to stderr, keeping stdout for the output
// of --list.
int usage() {
    std::fprintf(stderr,
                 "usage: treeloom FILE [ACTION...]\n"
                 "  --list               modules, devices and properties with their values\n"
                 "  --enable MOD/DEV     set the device's status to \"okay\"\n"
                 "  --disable MOD/DEV    set the device's status to \"disabled\"\n"
                 "  --set MOD/DEV/PROP VALUE...   change a property (MOD//PROP: the module's own)\n"
                 "  --save OUT           write the annotated source\n"
                 "  --gen OUT            write a plain device-tree source\n");
    return 2;
}

// Cuts at every slash and keeps empty parts, because set paths depend on them: "MOD//PROP" gives
// {"MOD", "", "PROP"}. The result holds at least one part, even for empty text, so callers can
// check the count and then index.
std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // In the last round slash is npos, so the count becomes a huge number and substr clamps it
        // to the rest of the text.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// The first property with this name wins. A property may have no name, hence the null check before
// the comparison.
prop *find_in(std::list<prop *> *props, const std::string &name) {
    for (prop *p : *props) {
        const std::string *n = p->getName();
        if (n && *n == name) {
            return p;
        }
    }
    return nullptr;
}

// Needs exactly MODULE/DEVICE. A wrong number of parts and an unknown name both come back as null,
// so the caller reports them alike.
device *find_device(dtd_parser &parser, const std::string &path) {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 2) {
        return nullptr;
    }
    module *m = parser.findModule(parts[0]);
    return m ? m->findDevice(parts[1]) : nullptr;
}

// Needs exactly three parts. An empty middle part selects the module's own properties: "M//P"
// searches the module M, while "M/D/P" searches its device D.
prop *find_prop(dtd_parser &parser, const std::string &path) {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 3) {
        return nullptr;
    }
    module *m = parser.findModule(parts[0]);
    if (!m) {
        return nullptr;
    }
    if (parts[1].empty()) {
        return find_in(m->getProp(), parts[2]);
    }
    device *d = m->findDevice(parts[1]);
    return d ? d->findProp(parts[2]) : nullptr;
}

const char *type_name(ValueType_t type) {
    switch (type) {
        case CHOICE:
            return "CHOICE";
        case U32:
            return "U32";
        case STR:
            return "STR";
        case MATCH:
            return "MATCH";
        default:
            return "UNKNOWN";
    }
}

// Prints one line per property, without assuming that a name, a value or options exist. The value
// arrives as an untyped pointer, so getType decides how it is read: a list of int for U32, a list
// of string pointers for the other types. set_prop follows the same pairing, and a new numeric
// type would have to be added in both.
void list_prop(prop *p, const std::string &indent) {
    const std::string *name = p->getName();
    std::printf("%sprop %s L%d %s", indent.c_str(), type_name(p->getType()), p->getShowLevel(),
                name ? name->c_str() : "");
    void *value = nullptr;
    if (p->getValue(&value) == 0 && value) {
        std::printf(" =");
        if (p->getType() == U32) {
            for (int cell : *static_cast<std::list<int> *>(value)) {
                std::printf(" %d", cell);
            }
        } else {
            for (const std::string *t : *static_cast<std::list<std::string *> *>(value)) {
                std::printf(" \"%s\"", t->c_str());
            }
        }
    }
    std::list<std::string *> *options = nullptr;
    // Options are printed only for a result above 0 with a list set; anything else just leaves
    // that part of the line out.
    if (p->getOptionalValue(&options) > 0 && options) {
        std::printf(" options:");
        for (const std::string *t : *options) {
            std::printf(" %s", t->c_str());
        }
    }
    std::printf("\n");
}

// Each option of a choice with the properties written under its MATCH.
void list_options(dtd_parser &parser, prop *choice, const std::string &indent) {
    std::list<std::string *> *options = nullptr;
    if (choice->getOptionalValue(&options) <= 0 || !options) {
        return;
    }
    for (const std::string *name : *options) {
        // The choice holds only option names, so each one is looked up through the parser; a name
        // without an option is skipped and the listing goes on.
        Option *option = parser.findOption(*name);
        if (!option) {
            continue;
        }
        std::printf("%soption %s \"%s\"\n", indent.c_str(), option->getValue()->c_str(),
                    option->getName()->c_str());
        for (prop *p : *option->getProps()) {
            list_prop(p, indent + "  ");
        }
        // The looked-up Option is released here, once per round, so its name, value and properties
        // must be printed before this line.
        delete option;
    }
}

void list_model(dtd_parser &parser) {
    for (module *m : *parser.getModules()) {
        const std::string *name = m->getSelf()->getName();
        std::printf("module %s\n", name ? name->c_str() : "");
        for (prop *p : *m->getProp()) {
            list_prop(p, "  ");
        }
        for (device *d : *m->getDevice()) {
            const std::string *dname = d->getSelf()->getName();
            std::printf("  device %s\n", dname ? dname->c_str() : "");
            for (prop *p : *d->getProps()) {
                list_prop(p, "    ");
                // Options are expanded for choices of a device only; a choice among the module's
                // own properties gets just its list_prop line.
                if (p->getType() == CHOICE) {
                    list_options(parser, p, "      ");
                }
            }
        }
    }
}

// Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" is 8. The range joins signed
// and unsigned 32-bit values, which share one int: "0xffffffff" is stored as -1, the same as "-1".
// On failure *cell is left untouched.
bool parse_cell(const std::string &text, int *cell) {
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // Empty text needs its own check: strtoll then leaves end at the terminator, which looks like
    // a complete parse of 0.
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
        return false;
    }
    *cell = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

int set_prop(dtd_parser &parser, const std::string &path, const std::vector<std::string> &values) {
    prop *p = find_prop(parser, path);
    if (!p) {
        std::fprintf(stderr, "treeloom: no property %s\n", path.c_str());
        return -1;
    }
    void *unused = nullptr;
    p->getValue(&unused);  // the snapshot the rewrite compares with
    int rc;
    if (p->getType() == U32) {
        // All cells are parsed before setValue is called, so one bad cell leaves the property as
        // it was.
        std::list<int> cells;
        for (const std::string &v : values) {
            int cell;
            if (!parse_cell(v, &cell)) {
                std::fprintf(stderr, "treeloom: bad cell %s\n", v.c_str());
                return -1;
            }
            cells.push_back(cell);
        }
        rc = p->setValue(&cells);
    } else {
        // The list takes pointers to non-const strings, which the const values cannot give. The
        // copy is not resized after the pointers are taken, so they hold until setValue returns.
        std::vector<std::string> storage(values);
        std::list<std::string *> texts;
        for (std::string &v : storage) {
            texts.push_back(&v);
        }
        rc = p->setValue(&texts);
    }
    if (rc != 0) {
        std::fprintf(stderr, "treeloom: setting %s failed (%d)\n", path.c_str(), rc);
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return usage();
    }
    dtd_parser parser;
    if (parser.init(argv[1]) != 0) {
        std::fprintf(stderr, "treeloom: cannot parse %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        const std::string action = argv[i];
        // An action that lacks its argument matches none of the branches below and ends in
        // usage().
        const bool has_arg = i + 1 < argc;
        int rc = 0;
        if (action == "--list") {
            list_model(parser);
        } else if ((action == "--enable" || action == "--disable") && has_arg) {
            device *d = find_device(parser, argv[++i]);
            if (!d) {
                std::fprintf(stderr, "treeloom: no device %s\n", argv[i]);
                return 1;
            }
            rc = d->setEnable(action == "--disable");
        } else if (action == "--set" && has_arg) {
            const std::string path = argv[++i];
            std::vector<std::string> values;
            // Values run up to the next argument that starts with two dashes, so "-1" is still a
            // value. With no values at all, set_prop passes an empty list.
            while (i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0) {
                values.push_back(argv[++i]);
            }
            rc = set_prop(parser, path, values);
        } else if (action == "--save" && has_arg) {
            rc = parser.saveFile(argv[++i]);
        } else if (action == "--gen" && has_arg) {
            rc = parser.genDtsFile(argv[++i]);
        } else {
            return usage();
        }
        // Actions before the failing one have already taken effect, including files they wrote.
        if (rc != 0) {
            std::fprintf(stderr, "treeloom: %s failed (%d)\n", action.c_str(), rc);
            return 1;
        }
    }
    return 0;
}
