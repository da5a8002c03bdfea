/*
 * Finds outside programs and runs them, either waiting for the result or leaving them detached.
 * The program's own folder is searched before the system path, so a bundled tool wins over an
 * installed one of the same name. A waited run passes from lookup through start and wait to
 * collecting both output streams, and its waits can be shortened through an environment variable.
 */
#include "tailorix/process.h"

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include "tailorix/fileutils.h"
#include "tailorix/logger.h"

namespace tailorix {

QString programFolder() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    // Without an application object (unit tests) the executable's link tells.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool enterProgramFolder() {
    return QDir::setCurrent(programFolder());
}

QString findProgram(const QString &name) {
    if (name.isEmpty()) {
        return {};
    }
    const QString local = QStandardPaths::findExecutable(name, {programFolder()});
    if (!local.isEmpty()) {
        return local;
    }
    return QStandardPaths::findExecutable(name);
}

// Divides a wait by TAILORIX_TEST_WAIT_SCALE: 60000 with a scale of 100 becomes 600. The result is
// at least 1, and an unset, non-numeric or smaller-than-2 scale changes nothing.
int scaledWait(int milliseconds) {
    const char *scale = std::getenv("TAILORIX_TEST_WAIT_SCALE");
    if (scale && *scale) {
        const int divisor = std::atoi(scale);
        if (divisor > 1) {
            return std::max(1, milliseconds / divisor);
        }
    }
    return milliseconds;
}

// Blocks the calling thread until the program ends or the wait runs out. An empty workingFolder
// means the current folder.
ProgramRun runProgram(const QString &program, const QStringList &args, int finishWait, const QString &logText,
                      int startWait, const QString &workingFolder) {
    if (!logText.isEmpty()) {
        Logger::write(logText, 0, true);
    }
    ProgramRun run;
    const QString path = findProgram(program);
    if (path.isEmpty()) {
        return run;
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    process.setWorkingDirectory(workingFolder.isEmpty() ? QDir::currentPath() : workingFolder);
    process.start(QIODevice::ReadWrite);
    // Shortened waits are for programs that hang; a start on a loaded host
    // still gets its ten seconds.
    run.started = process.waitForStarted(std::max(scaledWait(startWait), std::min(startWait, 10000)));
    if (!run.started) {
        return run;
    }
    // The program gets end of file on its input, so one that reads from it does not wait forever.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(scaledWait(finishWait));
    if (!run.finished) {
        // After the kill a short wait lets QProcess notice the end; output written before that is
        // still collected below.
        process.kill();
        process.waitForFinished(5000);
    }
    // A program that crashed or was killed reports -1 in place of an exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

bool startDetachedProgram(const QString &program, const QStringList &args) {
    // The arguments are logged as a JSON array, so one that contains spaces can be told from two.
    Logger::write(QStringLiteral("start detached %1 %2")
                      .arg(program, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args))
                                                          .toJson(QJsonDocument::Compact))),
                  0, true);
    QString path;
    // A name with a slash or backslash is a path and goes through toolPath; a plain name is
    // searched for.
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        const QFileInfo file(toolPath(program));
        if (file.isFile() && file.isExecutable()) {
            path = file.absoluteFilePath();
        }
    } else {
        path = findProgram(program);
    }
    if (path.isEmpty()) {
        Logger::write(QStringLiteral("start detached: %1 not found").arg(program), 0, true);
        return false;
    }
    return QProcess::startDetached(path, args, QDir::currentPath());
}

}  // namespace tailorix
