// Windows path semantics over a case-sensitive host file system.
#include "win32/win32.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <QFile>

namespace {

// Uses lstat, so a dangling link counts as an existing entry.
bool entryExists(const QByteArray &path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// The entry of `dir` that equals `name` without regard to case, first in byte
// order so that the choice is the same on every run.
std::optional<QByteArray> findCaseless(const QByteArray &dir, const QString &name) {
    // An empty `dir` is the start of a relative path, which means the current folder.
    DIR *d = ::opendir(dir.isEmpty() ? "." : dir.constData());
    if (!d) {
        return std::nullopt;
    }
    std::optional<QByteArray> best;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray entry(e->d_name);
        if (entry == "." || entry == "..") {
            continue;
        }
        if (QFile::decodeName(entry).compare(name, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (!best || entry < *best) {
            best = entry;
        }
    }
    ::closedir(d);
    return best;
}

}  // namespace

namespace win32 {

// Walks the path one component at a time and replaces each with the host's spelling: "tmp\level1"
// becomes "Tmp/level1" if only "Tmp" exists. Missing entries are kept as written, so the result
// can name something still to be created. An empty path, an embedded zero, an overlong component
// or a climb above a relative start gives nullopt.
std::optional<QString> resolvePath(const QString &path) {
    if (path.isEmpty() || path.contains(QChar(0))) {
        return std::nullopt;
    }
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = text.startsWith(QLatin1Char('/'));

    struct Part {
        QByteArray name;
        bool missing;  // this entry, or one above it, does not exist
    };
    QList<Part> parts;
    // Joins the first `count` parts. An absolute path begins with "/" and the first part adds no
    // separator, so "a" and "b" give "/a/b".
    auto joined = [&](int count) {
        QByteArray out = absolute ? QByteArray("/") : QByteArray();
        for (int j = 0; j < count; ++j) {
            if (j) {
                out += '/';
            }
            out += parts[j].name;
        }
        return out;
    };
    for (const QString &component : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".")) {
            continue;
        }
        if (component == QLatin1String("..")) {
            // At the root ".." stays at the root, but a relative path has nothing left to remove
            // and is refused.
            if (parts.isEmpty()) {
                if (!absolute) {
                    return std::nullopt;
                }
                continue;
            }
            // This is purely textual: the removed part may be missing, and lookups then resume
            // from its parent.
            parts.removeLast();
            continue;
        }
        const QByteArray exact = QFile::encodeName(component);
        // The limit applies to encoded bytes, not characters, so a non-ASCII name reaches it
        // sooner.
        if (exact.size() > NAME_MAX) {
            return std::nullopt;
        }
        // Nothing can exist below a missing entry, so the disk is not asked again.
        if (!parts.isEmpty() && parts.last().missing) {
            parts << Part{exact, true};
            continue;
        }
        const QByteArray dir = joined(parts.size());
        const QByteArray sep = (dir.isEmpty() || dir.endsWith('/')) ? QByteArray() : QByteArray("/");
        // The exact spelling wins; only without it is the folder scanned for a caseless match.
        if (entryExists(dir + sep + exact)) {
            parts << Part{exact, false};
        } else if (auto match = findCaseless(dir, component)) {
            parts << Part{*match, false};
        } else {
            parts << Part{exact, true};
        }
    }
    QByteArray out = joined(parts.size());
    // Paths such as "." or "a/.." leave no parts and mean the current folder.
    if (out.isEmpty()) {
        out = ".";
    }
    return QFile::decodeName(out);
}

}  // namespace win32
