// Shared by the treeloom tests: sources in temporary files, fixtures, output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace tltest {

inline std::string Fixture(const std::string &name) {
    return std::string(TREELOOM_FIXTURE_DIR) + "/" + name;
}

// A temporary folder holding one source file.
class SourceFile {
public:
    explicit SourceFile(const std::string &text, const std::string &name = "board.dts")
        : path_(root_.path() + "/" + name) {
        ipctest::WriteFile(path_, text);
    }
    const std::string &path() const { return path_; }
    char *c_path() { return &path_[0]; }
    std::string Sibling(const std::string &name) const { return root_.path() + "/" + name; }

private:
    ipctest::TempRoot root_;
    std::string path_;
};

inline std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// The line of text that contains what, or empty.
inline std::string LineWith(const std::string &text, const std::string &what) {
    for (const std::string &line : ipctest::SplitLines(text)) {
        if (line.find(what) != std::string::npos) {
            return line;
        }
    }
    return std::string();
}

}  // namespace tltest
