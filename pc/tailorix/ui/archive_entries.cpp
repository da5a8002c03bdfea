/*
 * Asks 7-Zip for an archive's listing, turns each entry that would leave the output folder into an
 * exclusion switch, and moves plain files and folders from one tree into another. The two
 * functions share no state: the exclusions belong on the extraction's command line, the move comes
 * after it.
 */
#include "archive_entries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "tailorix/process.h"

namespace {

// An archive entry that would land outside the folder it is extracted into.
bool unsafeEntry(const QString &path, bool link) {
    if (link || path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':'))) {
        return true;
    }
    // Whole parts are compared: "a/../b" is caught, "a..b" is not.
    for (const QString &part : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

}  // namespace

QStringList unsafeArchiveExclusions(const QString &zip) {
    QStringList out;
    const tailorix::ProgramRun list = tailorix::runProgram(
        QStringLiteral("7z.exe"), {QStringLiteral("l"), QStringLiteral("-slt"), zip}, 30000);
    QString path;
    bool link = false;
    bool inEntries = false;
    // Judges the entry gathered so far; the next "Path = " line triggers it, so the last entry
    // needs the call after the loop.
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

void moveRegularEntries(const QString &from, const QString &to) {
    QDir().mkpath(to);
    const QDir dir(from);
    for (const QFileInfo &e :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        // Tested before isDir(), which follows a link to its folder.
        if (e.isSymLink()) {
            continue;
        }
        if (e.isDir()) {
            moveRegularEntries(e.filePath(), target);
        } else if (e.isFile()) {
            // QFile::rename does not overwrite, so an existing file has to go first.
            QFile::remove(target);
            QFile::rename(e.filePath(), target);
        }
    }
}
