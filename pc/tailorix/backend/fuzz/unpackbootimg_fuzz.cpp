// Random boot images through the splitter: it must refuse any header that
// does not describe the file (nothing written then), read nothing past the
// end (the sanitizers watch) and write only its own files, of the sizes the
// header gives, into the output folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tailorix/bootimg.h"

namespace {

struct Workspace {
    Workspace() {
        char pattern[] = "/tmp/unpackbootimg-fuzz-XXXXXX";
        root = QString::fromLocal8Bit(::mkdtemp(pattern));
        if (root.isEmpty() || !QDir().mkpath(root + "/out")) {
            std::abort();
        }
        // The splitter's header lines would only slow the run down.
        if (!std::freopen("/dev/null", "w", stdout)) {
            std::abort();
        }
    }
    QString root;
};

quint32 word(const uint8_t *at) {
    return quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16 | quint32(at[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Workspace w;
    if (size > (1u << 20)) {
        return 0;
    }
    const QString image = w.root + "/img";
    const QString out = w.root + "/out";
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size)) {
            std::abort();
        }
    }
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const int rc = tailorix::unpackbootimg(image.toLocal8Bit().constData(), out.toLocal8Bit().constData());
    const QStringList written = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (rc != 0) {
        if (rc != -1 || !written.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    if (size < 608) {
        std::abort();
    }
    QStringList expected{"img-base", "img-cmdline", "img-pagesize", "ramdisk.img", "uImage"};
    const quint32 second = word(data + 24);
    if (second != 0) {
        expected << "kernel.dtb";
    }
    expected.sort();
    QStringList got = written;
    got.sort();
    if (got != expected || QFileInfo(out + "/uImage").size() != word(data + 8) ||
        QFileInfo(out + "/ramdisk.img").size() != word(data + 16) ||
        (second && QFileInfo(out + "/kernel.dtb").size() != second)) {
        std::abort();
    }
    // Nothing beside the image and the folder.
    if (QDir(w.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() != 2) {
        std::abort();
    }
    return 0;
}
