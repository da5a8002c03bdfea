// The driver's names for the settings back-end. Texts go in and come out in
// the local code page; bookmark titles also as their bytes in hex, since the
// code page is what the conversions are about.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QJsonDocument>

#include "tailorix/apktool_interface.h"
#include "tailorix/functions.h"

namespace tailorix {

namespace {

// Wraps each function so that the diagnostics guard lives exactly as long as the call, also when
// the function throws. The function is captured by value because the registered wrapper outlives
// this call.
void add(const QString &name, int minArgs, int maxArgs, const QString &usage, BackendFunction function) {
    registerBackendFunction(name, minArgs, maxArgs, usage, [function](const QStringList &args) {
        const DiagnosticsToStderr quiet;
        return function(args);
    });
}

// A missing text becomes JSON null and so stays distinct from an empty string.
QJsonValue textValue(const Text &text) {
    return text ? QJsonValue(win32::fromAcp(*text)) : QJsonValue();
}

QByteArray local(const QString &text) {
    return win32::toAcp(text);
}

// Checks every element before returning, so callers can use toObject() without testing and no work
// starts on a half-valid list. An empty array is accepted.
QJsonArray objectList(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        throw ArgumentError("expected a JSON array of objects");
    }
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject()) {
            throw ArgumentError("expected a JSON array of objects");
        }
    }
    return doc.array();
}

// N is deduced from the array itself, so the size cannot disagree with the field, and a plain
// pointer does not compile. Longer input is cut at a byte, and the last place is kept for the zero
// byte.
template <size_t N>
void copyField(char (&field)[N], const QByteArray &bytes) {
    const size_t length = std::min(static_cast<size_t>(bytes.size()), N - 1);
    std::memcpy(field, bytes.constData(), length);
    field[length] = '\0';
}

QJsonObject versionObject(const VersionNumber &v) {
    return {{"major", v.major}, {"minor", v.minor}, {"micro", v.micro}, {"text", v.text}};
}

// Builds the driver's names from one stem: "TimeZone" gives getTimeZone, setTimeZone and
// hasTimeZone. A null set or has registers no such name; get is used unchecked and must not be
// null.
void registerTextSetting(const char *name, Text (*get)(), int (*set)(const QByteArray &), int (*has)()) {
    const QString n = QString::fromLatin1(name);
    add("get" + n, 0, 0, "", [get](const QStringList &) { return QJsonArray{textValue(get())}; });
    if (set) {
        add("set" + n, 1, 1, "VALUE", [set](const QStringList &a) { return QJsonArray{set(local(a[0]))}; });
    }
    if (has) {
        add("has" + n, 0, 0, "", [has](const QStringList &) { return QJsonArray{has()}; });
    }
}

void registerPrimitives() {
    add("initApkInfo", 0, 0, "", [](const QStringList &) { return QJsonArray{initApkInfo()}; });
    // The key is passed with its equals sign, because getBuildProp returns whatever follows the
    // key. For the line "a.b=1", the key "a.b=" gives "1", while "a.b" would give "=1".
    add("getBuildProp", 1, 1,
        "KEY=", [](const QStringList &a) { return QJsonArray{textValue(getBuildProp(local(a[0])))}; });
    // With APPEND false, or with an empty VALUE, a key that is not found leaves the file unchanged
    // and still returns 0.
    add("setBuildProp", 3, 3, "KEY= VALUE APPEND", [](const QStringList &a) {
        return QJsonArray{setBuildProp(local(a[0]), local(a[1]), argBool(a[2]))};
    });
    add("getResValue", 3, 3, "APPLICATION KIND NAME", [](const QStringList &a) {
        return QJsonArray{textValue(getResValue(local(a[0]), argInt(a[1]), local(a[2])))};
    });
    add("setResValue", 4, 4, "APPLICATION KIND NAME VALUE", [](const QStringList &a) {
        return QJsonArray{setResValue(local(a[0]), argInt(a[1]), local(a[2]), local(a[3]))};
    });
}

void registerSettings() {
    // The version can only be read here, since no setter is passed.
    registerTextSetting("AndroidVersion", getAndroidVersion, nullptr, nullptr);
    registerTextSetting("ProductModel", getProductModel, setProductModel, hasProductModel);
    registerTextSetting("Manufacturer", getManufacturer, setManufacturer, hasManufacturer);
    registerTextSetting("ProductDevice", getProductDevice, setProductDevice, hasProductDevice);
    registerTextSetting("MediaLabel", getMediaLabel, setMediaLabel, hasMediaLabel);
    registerTextSetting("TimeZone", getTimeZone, setTimeZone, hasTimeZone);
    registerTextSetting("Locale", getLocale, setLocale, nullptr);
    registerTextSetting("DefaultIME", getDefaultIME, setDefaultIME, nullptr);
    registerTextSetting("TimeFormat", getTimeFormat, setTimeFormat, hasTimeFormat);
    registerTextSetting("HomePage", getHomePage, setHomePage, nullptr);

    // QJsonValue has no constructor for unsigned numbers, and a double holds every 32-bit unsigned
    // value exactly.
    add("getScreenOffTimeout", 0, 0, "",
        [](const QStringList &) { return QJsonArray{static_cast<double>(getScreenOffTimeout())}; });
    add("setScreenOffTimeout", 1, 1, "MILLISECONDS", [](const QStringList &a) {
        bool ok = false;
        // Negative numbers, other text and values above 4294967295 clear ok. The exception keeps a
        // bad argument apart from the result code of the setter.
        const uint value = a[0].toUInt(&ok);
        if (!ok) {
            throw ArgumentError("expected an unsigned number, got " + a[0].toStdString());
        }
        return QJsonArray{setScreenOffTimeout(value)};
    });
    add("getScreenBrightness", 0, 0, "",
        [](const QStringList &) { return QJsonArray{getScreenBrightness()}; });
    add("setScreenBrightness", 1, 1, "BRIGHTNESS",
        [](const QStringList &a) { return QJsonArray{setScreenBrightness(argInt(a[0]))}; });
    add("hasFontScale", 0, 0, "", [](const QStringList &) { return QJsonArray{hasFontScale()}; });
    add("getFontScale", 0, 0, "", [](const QStringList &) { return QJsonArray{getFontScale()}; });
    add("setFontScale", 1, 1, "INDEX",
        [](const QStringList &a) { return QJsonArray{setFontScale(argInt(a[0]))}; });
}

void registerTextHelpers() {
    // Leaving the argument out passes an absent Text, which is not the same as passing an empty
    // string. The index is reported as null on failure, so the starting value -1 never reaches the
    // caller.
    add("fontScaleIndex", 0, 1, "[TEXT]", [](const QStringList &a) {
        int index = -1;
        const bool ok = fontScaleIndex(a.isEmpty() ? Text() : Text(local(a[0])), index);
        return QJsonArray{ok, ok ? QJsonValue(index) : QJsonValue()};
    });
    // The version object is returned even if parsing fails; the first element tells whether it
    // counts.
    add("stringToVersion", 1, 1, "TEXT", [](const QStringList &a) {
        VersionNumber version;
        const bool ok = stringToVersion(a[0], version);
        return QJsonArray{ok, versionObject(version)};
    });
    // The bytes come as hex so that invalid sequences and zero bytes can be passed at all. LENGTH
    // may be shorter than the data, to test only its beginning, or longer.
    add("isUtf8Text", 1, 2, "HEX_BYTES [LENGTH]", [](const QStringList &a) {
        QByteArray bytes = QByteArray::fromHex(a[0].toLatin1());
        const int length = a.size() > 1 ? argInt(a[1]) : bytes.size();
        if (length < 0 || length > 65536) {
            throw ArgumentError("expected a length from 0 to 65536");
        }
        // Pads with zero bytes so the buffer really has the stated length: "41" with length 4
        // becomes 41 00 00 00, much like a short text in a fixed field.
        if (bytes.size() < length) {
            bytes.append(length - bytes.size(), '\0');
        }
        return QJsonArray{isUtf8Text(bytes.constData(), length)};
    });
    // QString::utf16() gives zero-terminated 16-bit units, which is the layout of WCHAR on Windows
    // and makes the cast work. The result is shown as hex so its exact bytes can be compared.
    add("unicodeToUtf8", 1, 1, "TEXT", [](const QStringList &a) {
        return QJsonArray{
            QString::fromLatin1(unicodeToUtf8(reinterpret_cast<const WCHAR *>(a[0].utf16())).toHex())};
    });
}

void registerLists() {
    add("getBookMarks", 0, 0, "", [](const QStringList &) {
        // Must start as null, because getBookMarks leaves it alone on most failures and the loop
        // and freeBookMarks below run in any case.
        BookMarks *list = nullptr;
        const int rc = getBookMarks(&list);
        QJsonArray out;
        for (const BookMarks *b = list; b; b = b->next) {
            out.append(QJsonObject{{"name", win32::fromAcp(b->name)},
                                   {"nameBytes", QString::fromLatin1(QByteArray(b->name).toHex())},
                                   {"url", win32::fromAcp(b->url)}});
        }
        // Also releases the partial list that can come with an error. Those entries are not
        // reported, since the second element is null unless rc is 0; an empty array in the file
        // gives 0 and [].
        freeBookMarks(list);
        return QJsonArray{rc, rc == 0 ? QJsonValue(out) : QJsonValue()};
    });
    // If "nameBytes" is present it wins over "name" and goes into the field without conversion, so
    // a title can be given as UTF-8 bytes or in any other encoding.
    add("setBookMarks", 1, 1, R"([{"name":TEXT or "nameBytes":HEX,"url":TEXT}...])",
        [](const QStringList &a) {
            const QJsonArray items = objectList(a[0]);
            BookMarks *head = nullptr;
            BookMarks **tail = &head;
            for (const QJsonValue &v : items) {
                const QJsonObject o = v.toObject();
                auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
                if (!node) {
                    break;
                }
                copyField(node->name, o.contains("nameBytes")
                                          ? QByteArray::fromHex(o["nameBytes"].toString().toLatin1())
                                          : local(o["name"].toString()));
                copyField(node->url, local(o["url"].toString()));
                *tail = node;
                // Appending at the tail keeps the order of the JSON array, which becomes the order
                // of the items in the file.
                tail = &node->next;
            }
            // setBookMarks only reads the list, so it is freed here whatever the result. An empty
            // JSON array leaves head null and gives -1.
            const int rc = setBookMarks(head);
            freeBookMarks(head);
            return QJsonArray{rc};
        });
    // Unlike getBookMarks, the entries are returned along with any result code, so rc has to be
    // checked before they are used.
    add("getHotseatList", 0, 0, "", [](const QStringList &) {
        HotseatList list;
        const int rc = getHotseatList(list);
        QJsonArray out;
        for (const HotseatEntry &e : list) {
            out.append(QJsonObject{{"packageName", win32::fromAcp(e.packageName)},
                                   {"className", win32::fromAcp(e.className)},
                                   {"screen", e.screen},
                                   {"x", e.x},
                                   {"y", e.y}});
        }
        return QJsonArray{rc, out};
    });
    add("setHotseatList", 1, 1, R"([{"packageName":..,"className":..,"screen":N,"x":N,"y":N}...])",
        [](const QStringList &a) {
            HotseatList list;
            for (const QJsonValue &v : objectList(a[0])) {
                const QJsonObject o = v.toObject();
                // The braces zero the whole entry, leaving no stray bytes behind the copied names.
                // A missing or non-numeric screen, x or y becomes 0.
                HotseatEntry e{};
                copyField(e.packageName, local(o["packageName"].toString()));
                copyField(e.className, local(o["className"].toString()));
                e.screen = o["screen"].toInt();
                e.x = o["x"].toInt();
                e.y = o["y"].toInt();
                list.push_back(e);
            }
            return QJsonArray{setHotseatList(list)};
        });
}

void registerDisplay() {
    // The presets show whether the call wrote its outputs: with 1 2 as arguments and no size
    // found, the answer is false, 1, 2. A single argument presets the width and leaves the height
    // at 0.
    add("getScreenResolution", 0, 2, "[PRESET_WIDTH PRESET_HEIGHT]", [](const QStringList &a) {
        int width = a.size() > 0 ? argInt(a[0]) : 0;
        int height = a.size() > 1 ? argInt(a[1]) : 0;
        const bool ok = getScreenResolution(width, height);
        return QJsonArray{ok, width, height};
    });
    add("getDefaultWallpaperPath", 0, 0, "",
        [](const QStringList &) { return QJsonArray{win32::fromAcp(getDefaultWallpaperPath())}; });
}

}  // namespace

// The group functions above are private to this file, so a new group takes effect only once it is
// called from here.
void registerApktoolFunctions() {
    registerPrimitives();
    registerSettings();
    registerTextHelpers();
    registerLists();
    registerDisplay();
    registerApkToolchainFunctions();
}

}  // namespace tailorix
