// CreateMutexW for a named mutex that marks a running program: a lock file of
// the user's runtime folder held with flock, so the system drops it however
// the holding process ends. The handle is the descriptor plus one, as for
// files, and CloseHandle releases it.
#include "win32/win32.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <QFile>

namespace {

// $XDG_RUNTIME_DIR, else a folder of the user's own under /tmp.
QString runtimeFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        return QFile::decodeName(runtime);
    }
    const QString folder = QStringLiteral("/tmp/tailorix-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    return folder;
}

// Windows mutex names may hold any character but "\"; the file name keeps
// letters, digits, "." "_" "-" and encodes the rest.
QString lockFileName(const QString &name) {
    return QString::fromLatin1(name.toUtf8().toPercentEncoding(QByteArray(), QByteArray(".-_"))) +
           QStringLiteral(".lock");
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES *attributes, BOOL initialOwner, LPCWSTR name) {
    (void)attributes;
    (void)initialOwner;
    const QString text = name ? win32::fromWide(name) : QString();
    win32::recordCall("CreateMutexW", {text});
    if (win32::callFails("CreateMutexW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = -1;
    if (text.isEmpty()) {
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else {
        const QString folder = runtimeFolder();
        if (folder.isEmpty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + lockFileName(text));
        // Close-on-exec: a program the holder starts must not keep the lock alive.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
            }
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}
