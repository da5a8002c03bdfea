// The log writes each line with one write(2) on an append descriptor: lines
// of the window and the worker threads never interleave, and the write path
// takes no lock. Only opening is serialised, so that two threads' first lines
// cannot open two files.
#include "tailorix/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "tailorix/prompts.h"
#include "win32/win32.h"

namespace {

// The single log descriptor of the process. It is atomic because write loads it without taking
// openLock; -1 means that no file is open.
struct LoggerState {
    std::atomic<int> fd{-1};
    std::mutex openLock;
    // Read without a lock, so it has to be set before other threads start logging.
    std::function<QDateTime()> clock;

    ~LoggerState() {
        // The exchange leaves -1 behind, so the descriptor cannot be closed a second time.
        const int f = fd.exchange(-1);
        if (f >= 0) {
            ::close(f);
        }
    }
};

// Built at first use, so logging also works from the constructors of other static objects.
LoggerState &state() {
    static LoggerState s;
    return s;
}

QDateTime now() {
    auto &s = state();
    return s.clock ? s.clock() : QDateTime::currentDateTime();
}

// Removes every file and link below `dir`; folders stay. Links are removed,
// never followed.
void removeFilesBelow(const QString &dir) {
    const QDir d(dir);
    const auto entries =
        d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        // The link test has to come first: isDir follows a link to its target, and a linked folder
        // would otherwise be walked into and emptied.
        if (e.isSymLink() || !e.isDir()) {
            QFile::remove(e.filePath());
        } else {
            removeFilesBelow(e.filePath());
        }
    }
}

// The caller must hold openLock. Makes the log folder and the month folder, clears out old months
// and opens the file. The descriptor is stored last, so other threads see it only once it is
// usable.
bool openLocked() {
    auto &s = state();
    if (s.fd.load() >= 0) {
        return true;
    }
    QDir dir(QStringLiteral("./"));
    const QString logPath = win32::resolvePath(QStringLiteral("log")).value_or(QStringLiteral("log"));
    if (!QFileInfo(logPath).isDir()) {
        dir.mkdir(logPath);
    }
    if (!dir.cd(logPath)) {
        return false;
    }
    // Taken once, so the month folder and the file name agree even if the clock passes midnight
    // meanwhile.
    const QDateTime moment = now();
    const QString month = moment.toString(QStringLiteral("yyyy.MM"));
    // Qt shortens the day where needed: 31 March 2024 less one month is 29 February, which gives
    // "2024.02". In January the year steps back as well, from 2024.01 to 2023.12.
    const QString previous = moment.addMonths(-1).toString(QStringLiteral("yyyy.MM"));
    const auto folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &f : folders) {
        // This month and the one before are kept; any other folder listed here is cleared,
        // whatever its name.
        if (f.fileName() == month || f.fileName() == previous) {
            continue;
        }
        if (f.isSymLink()) {
            QFile::remove(f.filePath());
            continue;
        }
        removeFilesBelow(f.filePath());
        dir.rmdir(f.fileName());  // stays when sub-folders remain
    }
    if (!QFileInfo(dir.filePath(month)).isDir()) {
        dir.mkdir(month);
    }
    if (!dir.cd(month)) {
        return false;
    }
    // The hour in the name is that of opening. The descriptor then stays in use, so lines of later
    // hours land in the same file until close is called.
    const QString file =
        dir.absolutePath() + QLatin1Char('/') + moment.toString(QStringLiteral("yyyy-MM-dd hh")) + ".txt";
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    s.fd.store(fd);
    return true;
}

QMessageBox::StandardButton logAndShow(QMessageBox::Icon icon, unsigned level, QWidget *parent,
                                       const QString &title, const QString &text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
    // Logged before the box is shown, so the line is in the file while the user has yet to answer.
    Logger::write(text, level, true);
    return tailorix::showMessageBox(icon, parent, title, text, buttons, defaultButton);
}

}  // namespace

bool Logger::open() {
    auto &s = state();
    // The common case returns without the lock. openLocked tests again, because another thread may
    // have opened the file while this one waited.
    if (s.fd.load() >= 0) {
        return true;
    }
    std::lock_guard<std::mutex> lock(s.openLock);
    return openLocked();
}

// Opens the log on demand and drops the text if that fails. Without the header the text goes out
// as it stands, with no line feed added.
void Logger::write(const QString &text, unsigned level, bool withHeader) {
    if (!open()) {
        return;
    }
    QString line;
    if (withHeader) {
        line = QLatin1Char('[') + now().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")) + QLatin1Char(']');
        const QStringList &names = levelNames();
        // A level outside the list gets no name: level 1 gives "[time][warning]:text", level 7
        // just "[time]text".
        if (level < static_cast<unsigned>(names.size())) {
            line += QLatin1Char('[') + names[static_cast<int>(level)] + QStringLiteral("]:");
        }
        line += text + QLatin1Char('\n');
    } else {
        line = text;
    }
    const QByteArray bytes = win32::toAcp(line);
    const int fd = state().fd.load();
    if (fd < 0 || bytes.isEmpty()) {
        return;
    }
    ssize_t ignored = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    (void)ignored;
}

// The next write opens the log again, under the name of the hour it is then.
bool Logger::close() {
    auto &s = state();
    std::lock_guard<std::mutex> lock(s.openLock);
    const int fd = s.fd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    return true;
}

const QStringList &Logger::levelNames() {
    static const QStringList names{QStringLiteral("info"), QStringLiteral("warning"),
                                   QStringLiteral("error")};
    return names;
}

void Logger::setClockForTests(std::function<QDateTime()> clock) {
    state().clock = std::move(clock);
}

QMessageBox::StandardButton logCritical(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return logAndShow(QMessageBox::Critical, 2, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton logInformation(QWidget *parent, const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
    return logAndShow(QMessageBox::Information, 0, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton logWarning(QWidget *parent, const QString &title, const QString &text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
    return logAndShow(QMessageBox::Information, 1, parent, title, text, buttons, defaultButton);
}
