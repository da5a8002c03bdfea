/*
 * Copies, clears, deletes and searches folder trees given by paths in the tool's own form. The
 * public folder functions resolve such a path with toolPath and then hand the host path to
 * recursive helpers in the unnamed namespace. The three functions that delete a whole folder
 * remove a link in its place without touching its target, and refuse a folder that contains the
 * working folder. They differ in reporting: removeDirectoryTree returns nothing,
 * removeDirectoryChecked tells whether all went, and deleteDirectory returns true whatever
 * happens.
 */
#include "tailorix/fileutils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "tailorix/logger.h"

namespace {

constexpr QDir::Filters kDefaultListing = QDir::AllEntries;  // no hidden or system entries

// kDefaultListing does not leave out "." and "..", so the walks must skip them; without that,
// copyTree and clearTree would recurse into the same folder or climb to its parent.
bool isDotName(const QString &name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

// Stops at the first failure and leaves what was already copied. With replace false, an existing
// target file is such a failure, because QFile::copy does not overwrite.
bool copyTree(const QString &source, const QString &target, bool replace) {
    QDir sourceDir(source);
    QDir targetDir(target);
    if (!targetDir.exists() || !sourceDir.exists()) {
        if (!targetDir.mkdir(targetDir.absolutePath())) {
            return false;
        }
    }
    const auto entries = sourceDir.entryInfoList(kDefaultListing);
    for (const QFileInfo &e : entries) {
        const QString name = e.fileName();
        if (isDotName(name)) {
            continue;
        }
        const QString to = targetDir.filePath(name);
        // A linked folder is copied as the link: following it could copy the
        // world or loop forever.
        if (e.isDir() && !e.isSymLink()) {
            if (!copyTree(e.filePath(), to, replace)) {
                return false;
            }
            continue;
        }
        // exists() follows links and is false for a dangling one, so isSymLink is asked as well;
        // otherwise the leftover link would block the copy.
        if (replace && (QFileInfo(to).exists() || QFileInfo(to).isSymLink())) {
            QFile::remove(to);
        }
        if (e.isSymLink() && e.isDir()) {
            if (!QFile::link(e.symLinkTarget(), to)) {
                return false;
            }
            continue;
        }
        // A link to a file also arrives here, and QFile::copy copies the contents of its target,
        // so the copy is an ordinary file.
        if (!QFile::copy(e.filePath(), to)) {
            return false;
        }
    }
    return true;
}

// Deletes files and links but keeps the folder skeleton. Hidden entries are not in the listing and
// stay.
void clearTree(const QString &folder) {
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(kDefaultListing);
    for (const QFileInfo &e : entries) {
        if (isDotName(e.fileName())) {
            continue;
        }
        if (e.isDir() && !e.isSymLink()) {
            clearTree(e.filePath());
        } else {
            QFile::remove(e.filePath());
        }
    }
}

void removeTree(const QString &folder) {
    const QDir dir(folder);
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        const QString path = e.absoluteFilePath();
        if (e.isSymLink()) {
            // Permissions of a link are those of its target: leave them alone.
            QFile::remove(path);
        } else if (e.isDir()) {
            removeTree(path);
        } else {
            QFile::setPermissions(path, QFile::WriteOwner);
            QFile::remove(path);
        }
    }
    // rmpath goes on upwards and also removes parent folders that are now empty: if b was the only
    // entry in a, removing a/b takes a as well.
    QDir().rmpath(dir.absolutePath());
}

// Carries on after a failure so that as much as possible goes, and reports it at the end. Hidden
// entries are not listed; one left behind makes the final rmdir fail, and so the result is false.
bool removeChecked(const QString &folder) {
    QDir dir(folder);
    if (!dir.exists()) {
        return false;
    }
    bool failed = false;
    const auto names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString full = dir.path() + QLatin1Char('/') + name;
        const QFileInfo e(full);
        if (e.isSymLink() || !e.isDir()) {
            if (!e.isSymLink()) {
                QFile::setPermissions(full, QFile::WriteOwner);
            }
            if (!QFile::remove(full)) {
                failed = true;
            }
        } else if (!removeChecked(full)) {
            failed = true;
        }
    }
    // rmdir stands on the left of && so that it is tried even when an entry failed.
    return QDir().rmdir(dir.absolutePath()) && !failed;
}

// Removes everything below the open folder `fd` without following a link:
// each entry is looked at where it is (fstatat with AT_SYMLINK_NOFOLLOW) and
// folders are entered by descriptor, so nothing outside the tree is touched
// even when entries change during the walk.
void removeBelow(int fd) {
    // Takes ownership of fd: after a successful fdopendir, closedir closes it, and on failure it
    // is closed by hand. Callers must not use or close it again.
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) {
            continue;
        }
        struct stat st;
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                // The subfolder is emptied first because AT_REMOVEDIR removes only empty folders.
                // If it could not be opened, the removal is still tried and works when it is
                // empty.
                removeBelow(sub);
            }
            ::unlinkat(::dirfd(d), name, AT_REMOVEDIR);
        } else {
            ::unlinkat(::dirfd(d), name, 0);
        }
    }
    ::closedir(d);
}

// True when removing `host` would take the working folder (the tool's own
// folder) with it, as "." or "tmp/.." would.
bool holdsWorkingFolder(const QString &host) {
    // Canonical paths have links and ".." resolved, so different spellings of one folder compare
    // equal. A path that does not exist gives an empty text and holds nothing.
    const QString target = QFileInfo(host).canonicalFilePath();
    const QString cwd = QDir::current().canonicalPath();
    if (target.isEmpty() || cwd.isEmpty()) {
        return false;
    }
    // The added slash keeps /opt/tool from counting as a parent of /opt/toolbox. The root already
    // ends in one.
    return cwd == target ||
           cwd.startsWith(target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/'));
}

}  // namespace

namespace tailorix {

// An empty result means that the path could not be resolved. Callers must test for it before using
// the text as a path.
QString toolPath(const QString &path) {
    return win32::resolvePath(path).value_or(QString());
}

}  // namespace tailorix

bool copyDirectoryFiles(const QString &source, const QString &target, bool replace) {
    const QString from = tailorix::toolPath(source);
    const QString to = tailorix::toolPath(target);
    if (from.isEmpty() || to.isEmpty()) {
        return false;
    }
    return copyTree(from, to, replace);
}

bool copySystemPatch(const QString &patchFolder) {
    // No patch folder means that there is nothing to apply, which is a success; a named one
    // without a system subfolder is a failure.
    if (patchFolder.isEmpty()) {
        return true;
    }
    const QString patch = tailorix::toolPath(patchFolder);
    if (patch.isEmpty() || !QFileInfo::exists(tailorix::toolPath(patchFolder + QStringLiteral("/system")))) {
        return false;
    }
    Logger::write(
        QStringLiteral("Copy ./tmp/level2/patch/system to ") + QStringLiteral("./tmp/level2/system"), 0,
        true);
    return copyDirectoryFiles(patchFolder + QStringLiteral("/system"), QStringLiteral("./tmp/level2/system"),
                              true);
}

void clearDirectoryFiles(const QString &folder) {
    const QString host = tailorix::toolPath(folder);
    if (!host.isEmpty()) {
        clearTree(host);
    }
}

void removeDirectoryTree(const QString &folder) {
    const QString host = tailorix::toolPath(folder);
    if (host.isEmpty()) {
        return;
    }
    const QFileInfo info(host);
    // Must come before isDir, which follows links and would let the walk empty the link's target.
    if (info.isSymLink()) {
        QFile::remove(host);
        return;
    }
    if (!info.isDir() || holdsWorkingFolder(host)) {
        return;
    }
    removeTree(host);
}

bool removeDirectoryChecked(const QString &folder) {
    if (folder.isEmpty()) {
        return false;
    }
    const QString host = tailorix::toolPath(folder);
    if (host.isEmpty()) {
        return false;
    }
    if (QFileInfo(host).isSymLink()) {
        return QFile::remove(host);
    }
    if (holdsWorkingFolder(host)) {
        return false;
    }
    return removeChecked(host);
}

bool deleteDirectory(const QString &folder) {
    const QString host = tailorix::toolPath(folder);
    if (host.isEmpty()) {
        return true;
    }
    const QByteArray path = QFile::encodeName(host);
    struct stat st;
    // lstat looks at the entry itself; stat would report a link to a folder as a folder.
    if (::lstat(path.constData(), &st) != 0) {
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A link (or file) in the folder's place goes; what it names stays.
        ::unlink(path.constData());
        return true;
    }
    if (holdsWorkingFolder(host)) {
        return true;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        removeBelow(fd);
    }
    ::rmdir(path.constData());
    return true;
}

bool dirContainsFile(const QDir &folder, const QString &name) {
    QDir dir(folder);
    const QString host = tailorix::toolPath(folder.path());
    if (!host.isEmpty()) {
        dir.setPath(host);
    }
    // The match is exact, including case, and hidden entries are not found.
    const auto entries = dir.entryList(kDefaultListing);
    for (const QString &entry : entries) {
        if (isDotName(entry)) {
            continue;
        }
        if (entry == name) {
            return true;
        }
    }
    return false;
}

// Names match by their ending, regardless of case, so "boot-ramdisk.img" counts. With several
// matches the last one listed wins. An output may be set even when the result is false because the
// other file is absent.
bool findKernelAndRamdisk(const QString &folder, QString &kernelName, QString &ramdiskName) {
    const QString host = tailorix::toolPath(folder);
    QDir dir(host);
    if (host.isEmpty() || !dir.exists()) {
        return false;
    }
    bool kernel = false;
    bool ramdisk = false;
    const auto files = dir.entryList(QDir::Files);
    for (const QString &name : files) {
        if (name.endsWith(QLatin1String("ramdisk.img"), Qt::CaseInsensitive)) {
            ramdiskName = name;
            ramdisk = true;
        } else if (name.endsWith(QLatin1String("uImage"), Qt::CaseInsensitive)) {
            kernelName = name;
            kernel = true;
        }
    }
    return kernel && ramdisk;
}

bool shellCopyFiles(LPCWSTR source, LPCWSTR target) {
    static const char16_t title[] = u"Copy";
    SHFILEOPSTRUCTW op{};
    op.hwnd = nullptr;
    op.wFunc = FO_COPY;
    // SHFileOperationW expects lists of names here, so both texts must end with two null
    // characters.
    op.pFrom = source;
    op.pTo = target;
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
    op.lpszProgressTitle = title;
    return SHFileOperationW(&op) == 0;
}

int leadingWhitespaceCount(const QString &text) {
    auto blank = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char(' ');
    };
    if (text.isEmpty() || !blank(text[0])) {
        return 0;
    }
    for (int i = 0; i < text.size(); ++i) {
        if (!blank(text[i])) {
            return i;
        }
    }
    // Reached when the text holds nothing but blanks, which gives 0 and not its length; "  ab"
    // gives 2.
    return 0;
}
