// Random ramdisk archives through the entry-list reader and the safety test
// that runs before cpio: the reader ends on every input (each entry moves the
// position forward, names are bounded), and an archive it passes extracts
// nowhere but below the target folder. The extraction is modelled: a map of
// the paths made so far, where a link stops every later path through it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <QBuffer>

#include "tailorix/bootimg.h"

namespace {

enum class Kind { Folder, File, Link };

// True when extracting `name` into the modelled tree stays inside it.
bool staysInside(std::map<QByteArray, Kind> &tree, const QByteArray &name, Kind kind) {
    if (name.startsWith('/')) {
        return false;
    }
    int depth = 0;
    QByteArray path;
    const QList<QByteArray> parts = name.split('/');
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
            // Climbing back is not needed by any ramdisk; treat it as leaving.
            return false;
        }
        ++depth;
        path += path.isEmpty() ? part : "/" + part;
        const auto it = tree.find(path);
        if (it != tree.end() && it->second == Kind::Link) {
            return false;  // written through, or over, a link
        }
    }
    if (!path.isEmpty()) {
        tree[path] = kind;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    QList<tailorix::CpioEntry> entries;
    QString why;
    if (!tailorix::readCpioEntries(buffer, entries, why)) {
        if (why.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    // Each entry takes at least its 110-byte header.
    if (static_cast<size_t>(entries.size()) * 110 > size) {
        std::abort();
    }
    const QByteArray unsafe = tailorix::firstUnsafeCpioEntry(entries);
    std::map<QByteArray, Kind> tree;
    bool allInside = true;
    QByteArray firstOutside;
    for (const tailorix::CpioEntry &e : entries) {
        const quint32 type = e.mode & 0170000;
        const Kind kind = type == 0040000 ? Kind::Folder : (type == 0120000 ? Kind::Link : Kind::File);
        if (!staysInside(tree, e.name, kind)) {
            allInside = false;
            firstOutside = e.name;
            break;
        }
    }
    if (allInside != unsafe.isEmpty() || (!allInside && unsafe != firstOutside)) {
        std::abort();
    }
    return 0;
}
