// Call recording, fault injection and the last-error word of the stand-in.
#include "win32/win32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <QRegularExpression>

namespace {
// Holds one last-error word per thread, plus the call log, the fault switch and the wide-string
// readers that the Windows entries build on. An entry typically logs its arguments, then asks the
// fault switch whether to fail. Both hooks read their environment variable afresh on each call, so
// a change applies from the next call on.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

namespace win32 {

bool callFails(const char *name) {
    const char *faults = std::getenv("TAILORIX_WIN32_FAULTS");
    if (!faults || !*faults) {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList names = QString::fromUtf8(faults).split(separators, Qt::SkipEmptyParts);
    return names.contains(QString::fromUtf8(name));
}

void recordCall(const char *name, const QStringList &args) {
    const char *file = std::getenv("TAILORIX_WIN32_CALLS");
    if (!file || !*file) {
        return;
    }
    QString line = QString::fromUtf8(name);
    if (!args.isEmpty()) {
        line += QLatin1Char(' ') + args.join(QLatin1Char('|'));
    }
    // An argument may hold a line break; written as a backslash and an n, it cannot split the
    // record in two.
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    const QByteArray bytes = line.toUtf8() + '\n';
    // One append write per call keeps lines whole when threads record at once.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    (void)ignored;
    ::close(fd);
}

QString fromWide(LPCWSTR wide) {
    if (!wide) {
        return {};
    }
    int n = 0;
    while (wide[n]) {
        ++n;
    }
    return QString::fromUtf16(wide, n);
}

QStringList fromWideList(LPCWSTR list) {
    QStringList out;
    if (!list) {
        return out;
    }
    // An empty item ends the list: a, 0, b, 0, 0 gives "a" and "b". Without the second zero the
    // loop would run on past the buffer.
    while (*list) {
        const QString item = fromWide(list);
        out << item;
        list += item.size() + 1;
    }
    return out;
}

}  // namespace win32
