// Random path texts against the path layer over a small tree: no crash, and
// a relative text never resolves outside the tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "win32/win32.h"

namespace {

QString makeTree() {
    char pattern[] = "/tmp/tailorix-path-fuzz-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (!dir) {
        std::abort();
    }
    const QString root = QString::fromLocal8Bit(dir);
    for (const char *f :
         {"tmp/level1/system.PARTITION", "tmp/level1/Boot.partition", "tmp/level1/boot.PARTITION",
          "tmp/level2/apk/a.apk", "res/ConfigItem.xml", "log/2024.03/x.txt"}) {
        const QString path = root + "/" + f;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    QFile::link("tmp/level1", root + "/link");
    static QString removeAtExit;
    removeAtExit = root;
    std::atexit([] { QDir(removeAtExit).removeRecursively(); });
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString root = makeTree();
    static const QByteArray rootBytes = QFile::encodeName(root);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // The tree is the working folder only while a text is resolved: libFuzzer
    // reads its corpus relative to its own.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(rootBytes.constData()) != 0) {
        std::abort();
    }
    const auto host = win32::resolvePath(text);
    if (::fchdir(home) != 0) {
        std::abort();
    }
    ::close(home);
    if (!host) {
        return 0;
    }
    QString normal = text;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normal.startsWith(QLatin1Char('/'))) {
        return 0;
    }
    const QString absolute = QDir::cleanPath(root + QLatin1Char('/') + *host);
    if (host->startsWith(QLatin1Char('/')) ||
        (absolute != root && !absolute.startsWith(root + QLatin1Char('/')))) {
        std::abort();
    }
    return 0;
}
