#include "key_list.h"

const QStringList &keyImageExclusions() {
    static const QStringList names = {QStringLiteral("gpt.bin"),
                                      QStringLiteral("logo.PARTITION"),
                                      QStringLiteral("boot.PARTITION"),
                                      QStringLiteral("system.PARTITION"),
                                      QStringLiteral("recovery.PARTITION"),
                                      QStringLiteral("bootloader.PARTITION"),
                                      QStringLiteral("data.PARTITION"),
                                      QStringLiteral("media.PARTITION"),
                                      QStringLiteral("cus_config.PARTITION")};
    return names;
}

QByteArray keysConfEntry() {
    return QByteArrayLiteral("file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"");
}

namespace {

// The line that holds `at`, with the LF that ends it.
QByteArray lineAround(const QByteArray &t, int at) {
    const int start = t.lastIndexOf('\n', at) + 1;
    const int end = t.indexOf('\n', at);
    return t.mid(start, end < 0 ? -1 : end - start + 1);
}

}  // namespace

QByteArray keyImageList(const QByteArray &imageCfg) {
    QByteArray t = imageCfg;
    t.replace("\r\n", "\n");
    const int verify = t.indexOf("[LIST_VERIFY]");
    if (verify >= 0) {
        t.truncate(verify);
    }
    const int nul = t.indexOf('\0');
    if (nul >= 0) {
        t.truncate(nul);
    }

    // An entry is the text from file="NAME" through its LF. Entries of one
    // item that differ in their types, or that a removal joins together, are
    // taken out in further rounds until none is left; a mention outside that
    // form costs its line once.
    bool firstRound = true;
    for (bool removed = true; removed; firstRound = false) {
        removed = false;
        for (const QString &name : keyImageExclusions()) {
            const QByteArray item = name.toLatin1();
            if (!t.contains(item)) {
                continue;
            }
            const int at = t.indexOf("file=\"" + item + '"');
            if (at >= 0) {
                const int end = t.indexOf('\n', at);
                t.replace(t.mid(at, end < 0 ? -1 : end - at + 1), QByteArray());
                removed = true;
            } else if (firstRound) {
                t.replace(lineAround(t, t.indexOf(item)), QByteArray());
            }
        }
    }
    t.replace("\n", "\r\n");
    return t;
}
