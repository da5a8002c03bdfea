// GetLogicalDriveStringsW, GetDriveTypeW and GetDiskFreeSpaceExW over the
// host's removable block devices, or over a drive table a test injects.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "win32/win32.h"

namespace {

// Answers drive questions from a list built anew for each call, either from the host's removable
// block devices or from the table file. Nothing is cached, so a changed table or a newly plugged
// device shows up in the next call. The root listing walks the whole list, while the type and size
// calls look up one letter in it. An unset totalBytes means that the size is unknown, which the
// size call reports as a drive that is not ready.
struct Drive {
    QChar letter;
    UINT type = DRIVE_UNKNOWN;
    std::optional<ULONGLONG> totalBytes;
};

// A file that cannot be opened reads as empty text, which is neither "1" nor a number, so callers
// need no separate error path. Trimming drops the line end that would spoil the comparison.
QString readSysFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.read(64)).trimmed() : QString();
}

std::vector<Drive> hostDrives() {
    std::vector<Drive> drives;
    const QDir block(QStringLiteral("/sys/block"));
    QChar letter = QLatin1Char('E');
    for (const QString &name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Letters run from E to Z, so at most 22 drives are listed.
        if (letter > QLatin1Char('Z')) {
            break;
        }
        if (readSysFile(block.filePath(name + QStringLiteral("/removable"))) != QLatin1String("1")) {
            continue;
        }
        Drive d;
        d.letter = letter;
        d.type = DRIVE_REMOVABLE;
        bool ok = false;
        const ULONGLONG sectors =
            readSysFile(block.filePath(name + QStringLiteral("/size"))).toULongLong(&ok);
        // An empty reader reports no sectors: a drive without a medium.
        if (ok && sectors > 0 && sectors <= ~ULONGLONG(0) / 512) {
            // Linux counts this size in 512-byte units whatever the device's own sector size: 2048
            // means 1048576 bytes. The bound above keeps the product within 64 bits.
            d.totalBytes = sectors * 512;
        }
        drives.push_back(d);
        // Only a drive that is kept uses up a letter. With sda fixed and sdb and sdc removable,
        // sdb is E: and sdc is F:.
        letter = QChar(letter.unicode() + 1);
    }
    return drives;
}

std::vector<Drive> tableDrives(const QString &file) {
    std::vector<Drive> drives;
    QFile f(file);
    // An unreadable table means no drives; the host's devices are not used in its place.
    if (!f.open(QIODevice::ReadOnly)) {
        return drives;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression driveName(QStringLiteral("^([A-Za-z]):\\\\?$"));
    const QStringList lines = QString::fromUtf8(f.read(1 << 16)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        // Blank lines and lines without a type are skipped, not treated as errors.
        if (fields.size() < 2) {
            continue;
        }
        const auto m = driveName.match(fields[0]);
        if (!m.hasMatch()) {
            continue;
        }
        Drive d;
        d.letter = m.captured(1).at(0).toUpper();
        const QString type = fields[1].toLower();
        // A type word not listed here still yields a drive, of type DRIVE_UNKNOWN.
        d.type = type == QLatin1String("removable") ? DRIVE_REMOVABLE
                 : type == QLatin1String("fixed")   ? DRIVE_FIXED
                 : type == QLatin1String("cdrom")   ? DRIVE_CDROM
                                                    : DRIVE_UNKNOWN;
        if (fields.size() >= 3) {
            bool ok = false;
            const ULONGLONG bytes = fields[2].toULongLong(&ok);
            // A size that is no number leaves the drive without one, as if the field were absent.
            // A written 0 is a known size of zero, unlike on the host path, where zero sectors
            // mean no medium.
            if (ok) {
                d.totalBytes = bytes;
            }
        }
        drives.push_back(d);
    }
    return drives;
}

std::vector<Drive> drives() {
    const char *table = std::getenv("TAILORIX_DRIVES");
    if (table && *table) {
        return tableDrives(QFile::decodeName(table));
    }
    return hostDrives();
}

// The drive a path names by its first two characters ("E:").
std::optional<Drive> driveOf(const QString &path) {
    if (path.size() < 2 || path[1] != QLatin1Char(':') || !path[0].isLetter()) {
        return std::nullopt;
    }
    const QChar letter = path[0].toUpper();
    // If a table lists a letter twice, the first line wins.
    for (const Drive &d : drives()) {
        if (d.letter == letter) {
            return d;
        }
    }
    return std::nullopt;
}

}  // namespace

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
    win32::recordCall("GetLogicalDriveStringsW", {QString::number(bufferLength)});
    if (win32::callFails("GetLogicalDriveStringsW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::vector<WCHAR> text;
    for (const Drive &d : drives()) {
        // Each drive takes four units, such as E, colon, backslash and zero.
        text.insert(text.end(), {d.letter.unicode(), u':', u'\\', u'\0'});
    }
    const DWORD length = static_cast<DWORD>(text.size());
    // Two drives make a length of 8 and need a buffer of 9. A smaller or null buffer gets 9 back
    // and stays untouched.
    if (length + 1 > bufferLength || !buffer) {
        return length + 1;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[length] = u'\0';
    // With no drives the length is 0, the same value as a failure; the cleared error tells the two
    // apart.
    SetLastError(ERROR_SUCCESS);
    return length;
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
    const QString root = win32::fromWide(rootPath);
    win32::recordCall("GetDriveTypeW", {root});
    if (win32::callFails("GetDriveTypeW")) {
        return DRIVE_UNKNOWN;
    }
    // Only a drive's root names a drive here: "E:\" or "E:".
    if (root.size() > 3 || (root.size() == 3 && root[2] != QLatin1Char('\\'))) {
        return DRIVE_NO_ROOT_DIR;
    }
    // A null or too short root names no drive and so also ends as DRIVE_NO_ROOT_DIR.
    const auto d = driveOf(root);
    return d ? d->type : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
    const QString path = win32::fromWide(directory);
    win32::recordCall("GetDiskFreeSpaceExW", {path});
    if (win32::callFails("GetDiskFreeSpaceExW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only the first two characters count, so "E:\a\b" asks about E: and the folder itself is not
    // checked.
    const auto d = driveOf(path);
    if (!d) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!d->totalBytes) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    for (PULARGE_INTEGER out : {freeBytesAvailableToCaller, totalNumberOfBytes, totalNumberOfFreeBytes}) {
        // The caller may pass null for a figure it does not want.
        if (out) {
            out->QuadPart = *d->totalBytes;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
