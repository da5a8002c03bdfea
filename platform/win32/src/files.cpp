// CreateDirectoryW and the copy of SHFileOperationW, natively.
#include "win32/win32.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Creates folders and copies files, links and trees on the host, turning errno values into Windows
// error codes. A copy resolves and expands its whole source list first, then settles whether the
// target is a folder to fill or the new name, and finally hands each source to a recursive copy.
// CreateDirectoryW reports through the last-error word, while SHFileOperationW returns its code
// directly. A failed copy stops at once and leaves what was already copied in place.
DWORD errorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// Copies one entry (file, link or folder tree) to `target`, replacing files
// there. Links are copied as links and never followed, so a link cannot pull
// anything from outside the source tree.
DWORD copyEntry(const QString &source, const QString &target) {
    const QFileInfo info(source);
    // This test has to come first, because isDir() and exists() look through a link at what it
    // points to.
    if (info.isSymLink()) {
        // symlink() does not replace an existing entry, so an old file or link must go first. A
        // folder there is not removed, and the call then fails with ERROR_ALREADY_EXISTS.
        QFile::remove(target);
        const QByteArray to = QFile::encodeName(info.symLinkTarget());
        // symLinkTarget() is absolute; keep the link's own text instead.
        QByteArray raw(4096, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(source).constData(), raw.data(), raw.size());
        const QByteArray linkText = n > 0 ? raw.left(static_cast<int>(n)) : to;
        return ::symlink(linkText.constData(), QFile::encodeName(target).constData()) == 0
                   ? ERROR_SUCCESS
                   : errorFromErrno(errno);
    }
    if (info.isDir()) {
        // An existing target folder is merged into: entries of the same name are replaced and the
        // others stay.
        if (!QFileInfo(target).isDir() && ::mkdir(QFile::encodeName(target).constData(), 0755) != 0) {
            return errorFromErrno(errno);
        }
        const QDir dir(source);
        // Without the Hidden filter, names that start with a dot would be left out of the copy.
        const auto entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : entries) {
            const DWORD rc = copyEntry(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
        }
        return ERROR_SUCCESS;
    }
    if (!info.exists()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // A file never replaces a real folder. A link to a folder passes this test, and the link
    // itself is then removed and replaced, not the folder behind it.
    if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink()) {
        return ERROR_ACCESS_DENIED;
    }
    // QFile::copy refuses to overwrite, so the old file has to be removed beforehand.
    QFile::remove(target);
    return QFile::copy(source, target) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The sources that one entry of pFrom names: itself, or the matches of a
// wildcard in its last component.
QStringList expandSource(const QString &host) {
    const QFileInfo info(host);
    const QString name = info.fileName();
    // A name without a wildcard is returned unchecked, so the caller must test that it exists.
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) {
        return {host};
    }
    QDir dir = info.dir();
    QStringList out;
    // Matching respects case here: "*.txt" finds b.txt but not c.TXT.
    const auto matches = dir.entryList(
        {name}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive,
        QDir::Name);
    for (const QString &m : matches) {
        out << dir.path() + QLatin1Char('/') + m;
    }
    return out;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES *attributes) {
    (void)attributes;
    const QString text = win32::fromWide(path);
    win32::recordCall("CreateDirectoryW", {text});
    if (win32::callFails("CreateDirectoryW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto host = win32::resolvePath(text);
    if (!host) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // mkdir creates only the last component. A missing parent gives ERROR_PATH_NOT_FOUND, an
    // existing entry ERROR_ALREADY_EXISTS.
    if (::mkdir(QFile::encodeName(*host).constData(), 0755) != 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

int SHFileOperationW(SHFILEOPSTRUCTW *operation) {
    if (!operation) {
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    const QStringList sources = win32::fromWideList(operation->pFrom);
    const QStringList targets = win32::fromWideList(operation->pTo);
    win32::recordCall("SHFileOperationW",
                      {QString::number(operation->wFunc), sources.join(QLatin1Char(';')),
                       targets.join(QLatin1Char(';')), QStringLiteral("0x%1").arg(operation->fFlags, 0, 16)});
    operation->fAnyOperationsAborted = FALSE;
    if (win32::callFails("SHFileOperationW")) {
        return static_cast<int>(ERROR_ACCESS_DENIED);
    }
    // Only the copy is used by the tool.
    if (operation->wFunc != FO_COPY || sources.isEmpty() || targets.size() != 1) {
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    const auto target = win32::resolvePath(targets.first());
    if (!target) {
        return static_cast<int>(ERROR_INVALID_NAME);
    }
    QStringList hosts;
    // All sources are resolved and expanded before anything is written, so a bad name late in the
    // list leaves the target untouched.
    for (const QString &s : sources) {
        const auto host = win32::resolvePath(s);
        if (!host) {
            return static_cast<int>(ERROR_INVALID_NAME);
        }
        const QStringList expanded = expandSource(*host);
        if (expanded.isEmpty() || !QFileInfo(expanded.first()).exists()) {
            // exists() is false for a link whose target is gone, yet such a link can still be
            // copied as a link. A wildcard without matches yields an empty path here, which is no
            // link, and so ends as ERROR_FILE_NOT_FOUND.
            if (!QFileInfo(expanded.value(0)).isSymLink()) {
                return static_cast<int>(ERROR_FILE_NOT_FOUND);
            }
        }
        hosts << expanded;
    }
    // Like the shell: into an existing folder, or to the new name when one
    // entry is copied, or into a new folder for several.
    const bool intoFolder = QFileInfo(*target).isDir() || hosts.size() > 1;
    // Several sources need a folder, so a missing one is created, one level only. If a plain file
    // has that name, mkdir fails and the result is ERROR_ALREADY_EXISTS.
    if (intoFolder && !QFileInfo(*target).isDir() &&
        ::mkdir(QFile::encodeName(*target).constData(), 0755) != 0) {
        return static_cast<int>(errorFromErrno(errno));
    }
    for (const QString &source : hosts) {
        // Copying /a/x to an existing folder /b makes /b/x; if /b does not exist, the copy itself
        // is named /b.
        const QString to = intoFolder ? *target + QLatin1Char('/') + QFileInfo(source).fileName() : *target;
        // Copying an entry onto itself must be skipped, because copyEntry removes the target first
        // and would delete the source.
        if (QFileInfo(to).absoluteFilePath() == QFileInfo(source).absoluteFilePath()) {
            continue;
        }
        const DWORD rc = copyEntry(source, to);
        if (rc != ERROR_SUCCESS) {
            // The flag is raised only for a failure during copying; the earlier checks return
            // their code with it still FALSE.
            operation->fAnyOperationsAborted = TRUE;
            return static_cast<int>(rc);
        }
    }
    return 0;
}
