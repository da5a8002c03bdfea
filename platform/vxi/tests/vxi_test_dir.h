// Temporary folders for the stand-in's peer checks.
#pragma once

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace vxitest {

using ipctest::Shell;

// A temporary folder removed with everything in it.
struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/vxi-test-XXXXXX";
        const char *made = mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~Dir() {
        if (!path.empty())
            Shell("rm -rf '" + path + "'");
    }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
};

}  // namespace vxitest
