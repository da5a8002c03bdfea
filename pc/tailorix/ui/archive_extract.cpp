#include "archive_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "tailorix/fileutils.h"
#include "tailorix/process.h"

namespace {

// An archive entry that would land outside the folder it is extracted into.
bool unsafeEntry(const QString &path, bool link) {
    if (link || path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':'))) {
        return true;
    }
    for (const QString &part : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

// "-x!NAME" for every entry of the zip that must not be extracted; an exclusion
// that matches more than its entry only keeps more out.
QStringList unsafeExclusions(const QString &zip) {
    QStringList out;
    const tailorix::ProgramRun list = tailorix::runProgram(
        QStringLiteral("7z.exe"), {QStringLiteral("l"), QStringLiteral("-slt"), zip}, 30000);
    QString path;
    bool link = false;
    bool inEntries = false;
    auto flush = [&] {
        if (inEntries && !path.isEmpty() && unsafeEntry(path, link)) {
            out << QStringLiteral("-x!") + path;
        }
        path.clear();
        link = false;
    };
    for (const QByteArray &raw : list.output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("----------"))) {
            inEntries = true;
            continue;
        }
        if (line.startsWith(QLatin1String("Path = "))) {
            flush();
            path = line.mid(7);
        } else if (line.startsWith(QLatin1String("Attributes = ")) && line.contains(QLatin1String(" l"))) {
            link = true;
        } else if (line.startsWith(QLatin1String("Symbolic Link = "))) {
            link = true;
        }
    }
    flush();
    return out;
}

// Moves the regular files and folders of `from` into `to`; links and other
// entries stay behind and go with the staging folder.
void moveRegularEntries(const QString &from, const QString &to) {
    QDir().mkpath(to);
    const QDir dir(from);
    for (const QFileInfo &e :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        if (e.isSymLink()) {
            continue;
        }
        if (e.isDir()) {
            moveRegularEntries(e.filePath(), target);
        } else if (e.isFile()) {
            QFile::remove(target);
            QFile::rename(e.filePath(), target);
        }
    }
}

}  // namespace

bool extractUserArchive(const QString &zip, const QString &staging, const QString &target,
                        const QString &logText) {
    deleteDirectory(staging);
    const QString stagingHost = tailorix::toolPath(staging);
    const QString targetHost = tailorix::toolPath(target);
    if (stagingHost.isEmpty() || targetHost.isEmpty()) {
        return false;
    }
    // "--" ends the switches: an archive named like one stays a file name.
    QStringList args = {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + stagingHost};
    args << unsafeExclusions(zip) << QStringLiteral("--") << zip;
    const tailorix::ProgramRun run = tailorix::runProgram(QStringLiteral("7z.exe"), args, 30000, logText);
    if (QFileInfo(stagingHost).isDir()) {
        moveRegularEntries(stagingHost, targetHost);
    }
    deleteDirectory(staging);
    return run.started && run.finished && run.exitCode == 0;
}
