// Shell commands and temporary folders for the stand-in's peer checks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vxitest {

// Runs cmd through the shell; its standard output, and the wait status.
inline std::string Shell(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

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
