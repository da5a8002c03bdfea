// The per-setting accessors that the default-settings, product and
// application pages call: one primitive each.
#include <climits>

#include "tailorix/apktool_interface.h"
#include "work_tree.h"

namespace tailorix {

namespace {

// Ties each setting to a build property or a named resource value and does the conversion it
// needs. Property settings use a key that carries its own '='; resource settings give an
// application folder, a kind and an element name to getResValue or setResValue. Getters that
// return text pass its absence on, while the numeric ones turn it into 0 or -1. No state is kept
// here between calls.
constexpr char kVersion[] = "ro.build.version.release=";
constexpr char kModel[] = "ro.product.model=";
constexpr char kManufacturer[] = "ro.product.manufacturer=";
constexpr char kDevice[] = "ro.product.device=";
constexpr char kMediaLabel[] = "ro.media.partition.label=";
constexpr char kTimeZone[] = "persist.sys.timezone=";
constexpr char kLanguage[] = "ro.product.locale.language=";
constexpr char kRegion[] = "ro.product.locale.region=";

// The first two are application folders below the apk root; the names after them are "name"
// attributes in those applications' values files.
constexpr char kSettings[] = "SettingsProvider";
constexpr char kBrowser[] = "Browser";
constexpr char kScreenOff[] = "def_screen_off_timeout";
constexpr char kBrightness[] = "def_screen_brightness";
constexpr char kFontScale[] = "def_font_scale";
constexpr char kIme[] = "config_defaultIME";
constexpr char kTimeFormat[] = "def_time_12_24";
constexpr char kHomePage[] = "homepage_base";

// The position is the index that getFontScale returns, so the order must agree with the thresholds
// in fontScaleIndex.
constexpr const char *kFontScales[] = {"85%", "100%", "115%", "130%"};

// 1 means present and 2 absent. Neither is zero, so the result cannot be tested as a truth value.
// An empty text counts as present here.
int presentIn(const Text &text) {
    return text ? 1 : 2;
}

// Unlike presentIn, this counts an empty text as absent.
int presentNonEmpty(const Text &text) {
    return text && !text->isEmpty() ? 1 : 2;
}

// As strtoul reads a number: leading blanks, then digits; saturated.
std::uint32_t leadingUnsigned(const QByteArray &text) {
    int i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    // Only a plus sign is skipped: "-5" stops at the minus and gives 0.
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow: "4294967296" stops here
        // and gives 4294967295.
        if (value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Text getAndroidVersion() {
    return getBuildProp(kVersion);
}

int hasProductModel() {
    return presentIn(getBuildProp(kModel));
}
Text getProductModel() {
    return getBuildProp(kModel);
}
int setProductModel(const QByteArray &value) {
    return setBuildProp(kModel, value, false);
}

int hasManufacturer() {
    return presentIn(getBuildProp(kManufacturer));
}
Text getManufacturer() {
    return getBuildProp(kManufacturer);
}
int setManufacturer(const QByteArray &value) {
    return setBuildProp(kManufacturer, value, false);
}

int hasProductDevice() {
    return presentIn(getBuildProp(kDevice));
}
Text getProductDevice() {
    return getBuildProp(kDevice);
}
int setProductDevice(const QByteArray &value) {
    return setBuildProp(kDevice, value, false);
}

int hasMediaLabel() {
    return presentIn(getBuildProp(kMediaLabel));
}
Text getMediaLabel() {
    return getBuildProp(kMediaLabel);
}
int setMediaLabel(const QByteArray &value) {
    return setBuildProp(kMediaLabel, value, false);
}

int hasTimeZone() {
    return presentIn(getBuildProp(kTimeZone));
}
Text getTimeZone() {
    return getBuildProp(kTimeZone);
}
int setTimeZone(const QByteArray &value) {
    return setBuildProp(kTimeZone, value, true);
}

// "en" and "US" give "en_US". Without a region the language stands alone; without a language there
// is no locale, whatever the region.
Text getLocale() {
    const Text language = getBuildProp(kLanguage);
    if (!language) {
        return std::nullopt;
    }
    const Text region = getBuildProp(kRegion);
    worktree::say("LANGUAGE_TAG: [%s] \n", region ? region->constData() : "");
    if (!region) {
        return language;
    }
    return *language + '_' + *region;
}

int setLocale(const QByteArray &locale) {
    // Only the first underscore splits: "zh_CN" gives "zh" and "CN", while "zh_Hant_TW" gives "zh"
    // and "Hant_TW".
    const int split = locale.indexOf('_');
    const QByteArray language = split < 0 ? locale : locale.left(split);
    worktree::say("language: %s \n", language.constData());
    setBuildProp(kLanguage, language, false);
    // A locale without an underscore leaves the region property as it was.
    if (split >= 0) {
        const QByteArray region = locale.mid(split + 1);
        worktree::say("region: %s \n", region.constData());
        setBuildProp(kRegion, region, false);
    }
    return 0;
}

// A missing value and a stored 0 both give 0. The unsigned reading keeps timeouts above the int
// range.
std::uint32_t getScreenOffTimeout() {
    const Text text = getResValue(kSettings, ResInteger, kScreenOff);
    return text ? leadingUnsigned(*text) : 0;
}
int setScreenOffTimeout(std::uint32_t milliseconds) {
    return setResValue(kSettings, ResInteger, kScreenOff, QByteArray::number(milliseconds));
}

// -1 stands for a missing value; a text that does not start with a number reads as 0.
int getScreenBrightness() {
    const Text text = getResValue(kSettings, ResInteger, kBrightness);
    return text ? worktree::leadingInt(text->constData()) : -1;
}
int setScreenBrightness(int brightness) {
    return setResValue(kSettings, ResInteger, kBrightness, QByteArray::number(brightness));
}

// Accepts only a text ending in '%', and sets index only when it returns true. The number is
// rounded down to the nearest listed scale: "120%" gives 2 (115%), and anything below 100, such as
// "90%", gives 0.
bool fontScaleIndex(const Text &text, int &index) {
    if (!text || text->isEmpty() || !text->endsWith('%')) {
        return false;
    }
    const int percent = worktree::leadingInt(text->left(text->size() - 1).constData());
    if (percent < 0) {
        return false;
    }
    index = percent >= 130 ? 3 : percent >= 115 ? 2 : percent >= 100 ? 1 : 0;
    return true;
}

int hasFontScale() {
    return presentNonEmpty(getResValue(kSettings, ResFraction, kFontScale));
}
int getFontScale() {
    int index = 0;
    if (!fontScaleIndex(getResValue(kSettings, ResFraction, kFontScale), index)) {
        worktree::log(QStringLiteral("Unable to get font size !"));
        return -1;
    }
    return index;
}
// An index outside 0 to 3 writes "100%" instead of failing.
int setFontScale(int index) {
    const char *scale = index >= 0 && index <= 3 ? kFontScales[index] : "100%";
    return setResValue(kSettings, ResFraction, kFontScale, scale);
}

Text getDefaultIME() {
    return getResValue(kSettings, ResString, kIme);
}
int setDefaultIME(const QByteArray &value) {
    return setResValue(kSettings, ResString, kIme, value);
}

int hasTimeFormat() {
    return presentNonEmpty(getResValue(kSettings, ResString, kTimeFormat));
}
Text getTimeFormat() {
    return getResValue(kSettings, ResString, kTimeFormat);
}
int setTimeFormat(const QByteArray &value) {
    return setResValue(kSettings, ResString, kTimeFormat, value);
}

// The home page is a string of the Browser application, not of SettingsProvider like the other
// resource settings here.
Text getHomePage() {
    return getResValue(kBrowser, ResString, kHomePage);
}
int setHomePage(const QByteArray &value) {
    return setResValue(kBrowser, ResString, kHomePage, value);
}

}  // namespace tailorix
