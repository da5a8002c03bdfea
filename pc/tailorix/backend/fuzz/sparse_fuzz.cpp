// Random sparse files through SparseImageExpander: no crash, no hang, and
// the raw image never grows past the limit set for the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>

#include "tailorix/sparse.h"

namespace {

constexpr std::uint64_t kOutputLimit = 32u << 20;

const std::string &folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/tailorix-sparse-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        static std::string removeAtExit = pattern;
        std::atexit([] { QDir(QString::fromStdString(removeAtExit)).removeRecursively(); });
        // The expander's messages would drown the fuzzer's own.
        if (!std::freopen("/dev/null", "w", stdout)) {
            std::abort();
        }
        return removeAtExit;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string in = folder() + "/in.simg";
    const std::string out = folder() + "/out.raw";
    std::FILE *f = std::fopen(in.c_str(), "wb");
    if (!f) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    SparseImageExpander expander;
    expander.setOutputLimit(kOutputLimit);
    expander.open(in.c_str(), out.c_str(), nullptr, nullptr);
    expander.expand();
    expander.close();
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kOutputLimit) {
        std::abort();
    }
    return 0;
}
