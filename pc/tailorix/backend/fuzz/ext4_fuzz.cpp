// Random images through the extractor (seeded with small mke2fs images): no
// crash, no hang, nothing written outside the destination, output bounded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>

#include "tailorix/ext4.h"

namespace {

const std::string &folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/tailorix-ext4-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        static std::string removeAtExit = pattern;
        std::atexit([] { QDir(QString::fromStdString(removeAtExit)).removeRecursively(); });
        if (chdir(pattern) != 0) {
            std::abort();
        }
        return removeAtExit;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string dir = folder();
    std::FILE *f = std::fopen("image", "wb");
    if (!f) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    QDir(QString::fromStdString(dir + "/out")).removeRecursively();
    extLogOpen();
    ExtImageExtractor extractor;
    extractor.init();
    extractor.outputLimit = 16u << 20;
    extractor.extract("image", "out", nullptr);
    extLogClose();
    extractor.release();
    // Only the destination and the two files of the run may exist.
    const QStringList entries =
        QDir(QString::fromStdString(dir))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &e : entries) {
        if (e != "image" && e != "out" && e != "ext2explorelog.log") {
            std::abort();
        }
    }
    return 0;
}
