// Version texts and the UTF-8 tests and conversions of titles read from and
// written to the image's XML files.
#include "tailorix/apktool_interface.h"

namespace tailorix {

namespace {

// Splits dotted version texts, and tests or converts text encodings, without keeping state. A
// version part that is empty, out of range or not a plain number, such as "2b", counts as 0.
int numberOrZero(const QString &text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

bool stringToVersion(const QString &text, VersionNumber &version) {
    const int first = text.indexOf(QLatin1Char('.'));
    if (first < 0) {
        return false;
    }
    const int second = text.indexOf(QLatin1Char('.'), first + 1);
    const QString minor = second < 0 ? text.mid(first + 1) : text.mid(first + 1, second - first - 1);
    const QString micro = second < 0 ? QString() : text.mid(second + 1);
    version = VersionNumber(numberOrZero(text.left(first)), numberOrZero(minor), numberOrZero(micro));
    return true;
}

// True needs at least one multi-byte sequence, so plain ASCII gives false.
bool isUtf8Text(const char *bytes, int length) {
    if (!bytes || length <= 0) {
        return false;
    }
    int pending = 0;
    bool wide = false;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (pending > 0) {
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            --pending;
            continue;
        }
        if (c < 0x80) {
            continue;
        }
        wide = true;
        if (c <= 0xBF) {
            return false;
        }
        // The lead byte tells how many continuation bytes must follow: 0xE4 asks for 2. A sequence
        // cut off by the length leaves pending above 0 and fails at the end.
        pending = c <= 0xDF ? 1 : c <= 0xEF ? 2 : c <= 0xF7 ? 3 : (c == 0xFC || c == 0xFD) ? 5 : 4;
    }
    return pending == 0 && wide;
}

QByteArray unicodeToUtf8(const WCHAR *text) {
    return text ? QString::fromUtf16(text).toUtf8() : QByteArray();
}

}  // namespace tailorix
