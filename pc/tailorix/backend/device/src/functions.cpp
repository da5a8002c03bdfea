// The driver's names for a device's settings. Text results are the value or
// null when the getter left the text unset.
#include <cstdlib>

#include "tailorix/device_settings.h"
#include "tailorix/functions.h"
#include "win32/win32.h"

namespace tailorix {

namespace {

// The guard object is created before the function runs and lives until its result is built, so it
// covers the whole call, including what pullDeviceSettings prints to stdout.
void add(const QString &name, int minArgs, int maxArgs, const QString &usage, BackendFunction function) {
    registerBackendFunction(name, minArgs, maxArgs, usage, [function](const QStringList &args) {
        const DiagnosticsToStderr quiet;
        return function(args);
    });
}

// Takes ownership of `text` and frees it once converted. The status and the text are independent:
// a setting without a row gives 0 with null.
QJsonArray textResult(int rc, char *text) {
    const QJsonValue value = text ? QJsonValue(win32::fromAcp(QByteArray(text))) : QJsonValue();
    std::free(text);
    return QJsonArray{rc, value};
}

void addText(const char *name, int (*getter)(char **)) {
    add(QString::fromLatin1(name), 0, 0, "", [getter](const QStringList &) {
        // Each call starts from null, so a text the getter did not set comes out as null, not as
        // an old value.
        char *text = nullptr;
        const int rc = getter(&text);
        return textResult(rc, text);
    });
}

}  // namespace

void registerDeviceFunctions() {
    // This call chooses the folder the other functions read, so it comes first. The converted path
    // is a temporary that lasts until the call returns.
    add("pullDeviceSettings", 1, 1, "FOLDER",
        [](const QStringList &a) { return QJsonArray{pullDeviceSettings(win32::toAcp(a[0]).constData())}; });
    add("querySettingsDb", 2, 2, "TABLE NAME", [](const QStringList &a) {
        char *text = nullptr;
        const int rc = querySettingsDb(win32::toAcp(a[0]).constData(), win32::toAcp(a[1]).constData(), &text);
        return textResult(rc, text);
    });
    add("getDeviceScreenOffTimeout", 0, 0, "",
        [](const QStringList &) { return QJsonArray{getDeviceScreenOffTimeout()}; });
    add("getDeviceScreenBrightness", 0, 0, "",
        [](const QStringList &) { return QJsonArray{getDeviceScreenBrightness()}; });
    add("getDeviceFontScale", 0, 0, "", [](const QStringList &) { return QJsonArray{getDeviceFontScale()}; });
    addText("getDeviceTimeFormat", getDeviceTimeFormat);
    addText("getDeviceDefaultIME", getDeviceDefaultIME);
    addText("getDeviceTimeZone", getDeviceTimeZone);
    addText("getDeviceLanguage", getDeviceLanguage);
    addText("getDeviceHomePage", getDeviceHomePage);
    add("getDeviceBookMarks", 0, 0, "", [](const QStringList &) {
        BookMarks first{};
        const int rc = getDeviceBookMarks(&first);
        QJsonArray out;
        // On failure the loop is skipped, as `first` would otherwise show up as a bookmark with
        // empty fields.
        for (const BookMarks *b = &first; rc == 0 && b; b = b->next) {
            out.append(QJsonObject{{"name", win32::fromAcp(QByteArray(b->name))},
                                   {"url", win32::fromAcp(QByteArray(b->url))}});
        }
        // `first` is on the stack, so only the nodes behind it are freed, after their texts have
        // been converted.
        freeBookMarks(first.next);
        return QJsonArray{rc, rc == 0 ? QJsonValue(out) : QJsonValue()};
    });
}

}  // namespace tailorix
