// MultiByteToWideChar and WideCharToMultiByte over Qt's codecs.
#include "win32/win32.h"

#include <cstdlib>
#include <cstring>

#include <QTextCodec>

namespace {

// Converts between code pages and UTF-16 by choosing a Qt codec for the page number, converting
// the whole input into a Qt buffer, and only then comparing its size with the caller's buffer.
// Both directions log the call, apply an injected fault, check the arguments, convert, and either
// report the size needed or copy. A page without a codec gives a null pointer here, which the
// callers turn into ERROR_INVALID_PARAMETER.
QTextCodec *codecForPage(UINT page) {
    switch (page) {
        case CP_ACP:
        case CP_OEMCP:
        case CP_THREAD_ACP:
            return win32::acpCodec();
        case CP_UTF8:
            return QTextCodec::codecForName("UTF-8");
        case 936:
            return QTextCodec::codecForName("GBK");
        case 950:
            return QTextCodec::codecForName("Big5");
        case 932:
            return QTextCodec::codecForName("Shift_JIS");
        case 949:
            return QTextCodec::codecForName("CP949");
        case 28591:
            return QTextCodec::codecForName("ISO-8859-1");
        default:
            // The number goes straight into the codec name: page 1252 asks for "windows-1252".
            if (page >= 1250 && page <= 1258) {
                return QTextCodec::codecForName("windows-" + QByteArray::number(page));
            }
            return nullptr;
    }
}

}  // namespace

namespace win32 {

QTextCodec *acpCodec() {
    const char *name = std::getenv("TAILORIX_ACP");
    if (name && *name) {
        // A name Qt does not know falls through to the locale's codec instead of failing.
        if (QTextCodec *codec = QTextCodec::codecForName(name)) {
            return codec;
        }
    }
    return QTextCodec::codecForLocale();
}

QByteArray toAcp(const QString &text) {
    return acpCodec()->fromUnicode(text);
}

QString fromAcp(const QByteArray &bytes) {
    return acpCodec()->toUnicode(bytes);
}

}  // namespace win32

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount) {
    // A count of -1 means zero-terminated input. The length then excludes the zero, which is added
    // again after the conversion so that the result counts it.
    const bool terminated = multiByteCount == -1;
    const int inLength =
        (terminated && multiByte) ? static_cast<int>(std::strlen(multiByte)) : multiByteCount;
    win32::recordCall(
        "MultiByteToWideChar",
        {QString::number(codePage), QString::number(flags),
         QString::fromLatin1(QByteArray(multiByte ? multiByte : "", multiByte ? inLength : 0).toHex()),
         QString::number(wideCount)});
    if (win32::callFails("MultiByteToWideChar")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QTextCodec *codec = codecForPage(codePage);
    if (!multiByte || inLength < 0 || wideCount < 0 || !codec || (wideCount > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // IgnoreHeader keeps the codec from giving a leading byte order mark special treatment.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(multiByte, inLength, &state);
    // A sequence cut off at the end of the input counts as remaining, not invalid, so both
    // counters are needed to reject it.
    if ((flags & MB_ERR_INVALID_CHARS) && (state.invalidChars > 0 || state.remainingChars > 0)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (terminated) {
        text += QChar(0);
    }
    const int needed = text.size();
    // A zero count only asks for the size, in UTF-16 units: "ab" passed with -1 needs 3.
    if (wideCount == 0) {
        return needed;
    }
    if (wideCount < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, text.utf16(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCCH defaultChar, BOOL *usedDefaultChar) {
    (void)defaultChar;
    const bool terminated = wideCount == -1;
    int inLength = wideCount;
    if (terminated && wide) {
        inLength = 0;
        while (wide[inLength]) {
            ++inLength;
        }
    }
    const QString text = (wide && inLength >= 0) ? QString::fromUtf16(wide, inLength) : QString();
    win32::recordCall("WideCharToMultiByte", {QString::number(codePage), QString::number(flags), text,
                                              QString::number(multiByteCount)});
    if (win32::callFails("WideCharToMultiByte")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QTextCodec *codec = codecForPage(codePage);
    if (!wide || inLength < 0 || multiByteCount < 0 || !codec || (multiByteCount > 0 && !multiByte)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With a default state, Qt's Unicode codecs would write a byte order mark before the text.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // Set before the size checks, so a pure size query also reports whether characters could not
    // be converted.
    if (usedDefaultChar) {
        *usedDefaultChar = state.invalidChars > 0 ? TRUE : FALSE;
    }
    if (terminated) {
        bytes += '\0';
    }
    // The size is in bytes, not characters: one Chinese character passed with -1 needs 3 in GBK,
    // two for the character and one for the zero.
    const int needed = bytes.size();
    if (multiByteCount == 0) {
        return needed;
    }
    if (multiByteCount < needed) {
        // Nothing is copied when the buffer is too small, so the caller never gets a truncated
        // text.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByte, bytes.constData(), static_cast<size_t>(needed));
    return needed;
}
