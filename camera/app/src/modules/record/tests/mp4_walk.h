// The boxes of an MP4 file as the independent python3 walker lists them.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace mp4test {

// Runs the python walker over a file and parses its text into a flat list of boxes in printed
// order, which callers then narrow by type or to the top level. Nesting survives as depth alone,
// so a filtered copy no longer tells which box held another. Field values stay text until Num
// converts them.
struct Box {
    int depth;
    std::string type;
    unsigned long long pos, size;
    std::map<std::string, std::string> fields;
    unsigned long long Num(const std::string &key) const {
        auto it = fields.find(key);
        // A missing field reads as all ones, which keeps it apart from a field that is present
        // with the value 0.
        return it == fields.end() ? ~0ULL : std::stoull(it->second);
    }
};

inline std::string Walker() {
    return "/usr/bin/python3 " + ipctest::SourceDir() + "/camera/app/src/modules/record/tests/mp4_walk.py";
}

inline std::vector<Box> Walk(const std::string &path) {
    std::vector<Box> boxes;
    for (const std::string &line :
         ipctest::SplitLines(ipctest::Shell(Walker() + " '" + path + "' --fields"))) {
        Box b{};
        size_t d = line.find_first_not_of(' ');
        if (d == std::string::npos)
            continue;
        // One leading space counts as one level, so a line indented by two gives depth 2.
        b.depth = static_cast<int>(d);
        std::istringstream in(line.substr(d));
        in >> b.type >> b.pos >> b.size;
        std::string kv;
        while (in >> kv) {
            size_t eq = kv.find('=');
            if (eq != std::string::npos)
                b.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        boxes.push_back(b);
    }
    return boxes;
}

inline std::vector<Box> OfType(const std::vector<Box> &boxes, const std::string &type) {
    std::vector<Box> out;
    for (const Box &b : boxes)
        if (b.type == type)
            out.push_back(b);
    return out;
}

inline std::vector<Box> TopLevel(const std::vector<Box> &boxes) {
    std::vector<Box> out;
    for (const Box &b : boxes)
        if (b.depth == 0)
            out.push_back(b);
    return out;
}

}  // namespace mp4test
