// Shared by the settings back-end's fuzz targets: one tool folder per process
// with a work tree whose roots are set, entered only during a call (libFuzzer
// reads its corpus relative to its own folder), and a listing of every file
// in it, to see that nothing but the file under test was written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "tailorix/apktool_interface.h"
#include "tailorix/logger.h"

namespace tailorix_fuzz {

using Files = std::map<QString, QByteArray>;

inline const QString &folder() {
    static const QString made = [] {
        char pattern[] = "/tmp/tailorix-settings-fuzz-XXXXXX";
        const char *dir = mkdtemp(pattern);
        if (!dir) {
            std::abort();
        }
        static QString removeAtExit;
        removeAtExit = QString::fromLocal8Bit(dir);
        std::atexit([] { QDir(removeAtExit).removeRecursively(); });
        for (const char *sub : {"tmp/level1", "tmp/level2/system/bin"}) {
            QDir().mkpath(removeAtExit + '/' + sub);
        }
        return removeAtExit;
    }();
    return made;
}

// The tool folder as the working folder, for the life of the object.
class InToolFolder {
public:
    InToolFolder() {
        home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home_ < 0 || ::chdir(QFile::encodeName(folder()).constData()) != 0) {
            std::abort();
        }
        static const bool rooted = tailorix::initApkInfo() == 0;
        if (!rooted) {
            std::abort();
        }
    }
    ~InToolFolder() {
        // The log of failures is not what is tested; keep it from growing.
        Logger::close();
        QDir(QStringLiteral("log")).removeRecursively();
        if (::fchdir(home_) != 0) {
            std::abort();
        }
        ::close(home_);
    }
    InToolFolder(const InToolFolder &) = delete;
    InToolFolder &operator=(const InToolFolder &) = delete;

private:
    int home_ = -1;
};

// Every file below "tmp" of the working folder, with its contents.
inline Files treeFiles() {
    Files files;
    QDirIterator it(QStringLiteral("tmp"), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[path] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return files;
}

inline void put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::abort();
    }
}

// Aborts unless the tree holds exactly the files of `before`, each unchanged
// except the one at `underTest`.
inline void expectOnlyChanged(const Files &before, const QString &underTest = {}) {
    const Files after = treeFiles();
    if (after.size() != before.size()) {
        std::abort();
    }
    for (const auto &[path, bytes] : before) {
        const auto it = after.find(path);
        if (it == after.end() || (path != underTest && it->second != bytes)) {
            std::abort();
        }
    }
}

}  // namespace tailorix_fuzz
