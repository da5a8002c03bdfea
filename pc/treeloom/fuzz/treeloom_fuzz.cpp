// libFuzzer target: any source text parses, reads, changes and writes back
// without a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "treeloom.h"

namespace {

// Makes the folder on the first call and reuses it for the whole process, so parallel fuzzing
// processes don't overwrite each other's files.
std::string &Folder() {
    static std::string folder = [] {
        // A writable array is required, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/treeloom-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return folder;
}

// Reads a property, changes its live list in place and hands the same list back. getValue must
// come first, as it takes the snapshot that setValue rewrites the source from.
void Exercise(dtd_parser &parser, prop *p) {
    void *value = nullptr;
    if (p->getValue(&value) != 0 || !value) {
        return;
    }
    // The type decides what the untyped pointer really is, so each cast must stay under its own
    // check.
    if (p->getType() == U32) {
        auto *cells = static_cast<std::list<int> *>(value);
        for (int &c : *cells) {
            c = static_cast<int>(static_cast<unsigned>(c) + 1u);  // wraps at the top, as a cell does
        }
        p->setValue(cells);
    } else if (p->getType() == STR || p->getType() == CHOICE) {
        auto *texts = static_cast<std::list<std::string *> *>(value);
        for (std::string *t : *texts) {
            *t += "x";
        }
        p->setValue(texts);
    }
    // These lists belong to the library and must not be freed here.
    std::list<std::string *> *list = nullptr;
    p->getDescripts(&list);
    p->getOptionalValue(&list);
    if (p->getType() == MATCH && p->getName()) {
        // The caller owns the result of findOption; deleting a null one does nothing.
        delete parser.findOption(*p->getName());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in = Folder() + "/in.dts";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    dtd_parser parser;
    // init takes a non-const char pointer, hence the mutable copy.
    std::string path = in;
    if (parser.init(&path[0]) == 0) {
        for (module *m : *parser.getModules()) {
            for (prop *p : *m->getProp()) {
                Exercise(parser, p);
            }
            for (device *d : *m->getDevice()) {
                d->ifEnable();
                // True means disable, so this writes "disabled".
                d->setEnable(true);
                for (prop *p : *d->getProps()) {
                    Exercise(parser, p);
                }
            }
        }
        parser.saveFile((Folder() + "/saved.dts").c_str());
        parser.genDtsFile((Folder() + "/plain.dts").c_str());
    }
    return 0;
}
