// The entry list of a newc cpio archive, read before anything is extracted.
#include "tailorix/bootimg.h"

#include <cstring>

#include <QSet>

namespace tailorix {

namespace {

// Lists a newc archive by hopping from header to header without loading file data, and checks the
// resulting names. readCpioEntries works out each next header from the sizes in the current one
// and fills the list; firstUnsafeCpioEntry walks that list in archive order, because a link
// affects only the entries that come after it.
constexpr int kHeaderSize = 110;
constexpr quint32 kMaxName = 4096;

// Requires exactly eight digits in either case, which fill the 32 bits without losing any:
// "000001ff" gives 511.
bool hexField(const char *at, quint32 &value) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = at[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value << 4 | static_cast<quint32>(digit);
    }
    return true;
}

// Rounds up to a multiple of four: 115 becomes 116, and 116 stays.
qint64 align4(qint64 at) {
    return (at + 3) & ~qint64(3);
}

// The name's path components, without empty and "." ones.
QList<QByteArray> components(const QByteArray &name) {
    QList<QByteArray> out;
    for (const QByteArray &part : name.split('/')) {
        if (!part.isEmpty() && part != ".") {
            out << part;
        }
    }
    return out;
}

}  // namespace

bool readCpioEntries(QIODevice &archive, QList<CpioEntry> &entries, QString &error) {
    entries.clear();
    const qint64 start = archive.pos();
    qint64 at = start;
    for (;;) {
        char header[kHeaderSize];
        // An archive that simply stops without its "TRAILER!!!" entry ends up here as well, so it
        // is an error and not a normal end.
        if (!archive.seek(at) || archive.read(header, kHeaderSize) != kHeaderSize) {
            error = QStringLiteral("truncated archive at byte %1").arg(at - start);
            return false;
        }
        if (std::memcmp(header, "070701", 6) != 0 && std::memcmp(header, "070702", 6) != 0) {
            error = QStringLiteral("not a newc header at byte %1").arg(at - start);
            return false;
        }
        quint32 fields[13];
        for (int i = 0; i < 13; ++i) {
            // Thirteen eight-digit fields after the six-byte magic make up the 110 bytes. Field 1
            // is the mode, 6 the data size and 11 the name size.
            if (!hexField(header + 6 + 8 * i, fields[i])) {
                error = QStringLiteral("bad header field at byte %1").arg(at - start);
                return false;
            }
        }
        const quint32 nameSize = fields[11];
        // The size counts the name's terminator, so 0 cannot be valid; the upper limit bounds the
        // read below.
        if (nameSize == 0 || nameSize > kMaxName) {
            error = QStringLiteral("bad name size %1 at byte %2").arg(nameSize).arg(at - start);
            return false;
        }
        const QByteArray name = archive.read(nameSize);
        if (name.size() != static_cast<int>(nameSize)) {
            error = QStringLiteral("truncated archive at byte %1").arg(at - start);
            return false;
        }
        CpioEntry entry;
        entry.name = name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
        entry.mode = fields[1];
        entry.size = fields[6];
        if (entry.name == "TRAILER!!!") {
            return true;
        }
        // Offsets count from the start of the archive.
        const qint64 data = start + align4(at - start + kHeaderSize + nameSize);
        // A five-byte name ends at 110 + 5 = 115, so its data starts at 116; ten bytes of data end
        // at 126 and the next header is at 128.
        const qint64 next = start + align4(data - start + entry.size);
        if (next > archive.size()) {
            error = QStringLiteral("entry %1 runs past the end").arg(QString::fromLocal8Bit(entry.name));
            return false;
        }
        entries << entry;
        at = next;
    }
}

QByteArray firstUnsafeCpioEntry(const QList<CpioEntry> &entries) {
    QSet<QByteArray> links;
    for (const CpioEntry &e : entries) {
        if (e.name.startsWith('/')) {
            return e.name;
        }
        const QList<QByteArray> parts = components(e.name);
        QByteArray path;
        for (const QByteArray &part : parts) {
            if (part == "..") {
                return e.name;
            }
            // The path is rebuilt from clean components, so "./a//b" is compared as "a/b".
            path += path.isEmpty() ? part : '/' + part;
            // Extraction would write through the link.
            if (links.contains(path)) {
                return e.name;
            }
        }
        // Compares the file type bits alone: 0120777 counts as a link. The link is added after its
        // own check, so it does not refuse itself, but a later entry of the same name is refused.
        if ((e.mode & 0170000) == 0120000) {
            links.insert(path);
        }
    }
    return {};
}

}  // namespace tailorix
