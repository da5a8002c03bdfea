// The Android settings of an unpacked image, edited in its work tree: system
// properties in "system/build.prop", resource values of the decoded system
// applications, the browser's preset bookmarks, the launcher's hotseat, and
// the display size and default wallpaper derived from the image.
//
// Results follow the back-end's rules: 0 for success and a negative number
// for failure, presence answers 1 (present) or 2 (absent), texts as owned
// 8-bit strings in the local code page (none when there is nothing), and a
// failure is one line in the tool's log. Nothing here throws or locks; no two
// callers may work on the same file at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "tailorix/version.h"
#include "win32/win32.h"

namespace tailorix {

// ---- Work-tree roots -------------------------------------------------------

constexpr int kRootSize = 256;
// "<tool>/tmp/level2/", "<tool>/tmp/level2/apk/" and "<tool>/": absolute,
// forward slashes, in the local code page; empty until initApkInfo. A path
// built on a root is the root followed by the rest, with nothing between.
extern char level2Root[kRootSize];
extern char apkRoot[kRootSize];
extern char toolRoot[kRootSize];

// Sets the roots from the working folder and creates the apk folder. -1 when
// a root would not fit its buffer (the roots are then left empty).
int initApkInfo();

// ---- build.prop and resource values ----------------------------------------

using Text = std::optional<QByteArray>;

// Keys include their "=". A line whose key follows a "#" does not count.
// The value runs to the line feed (a carriage return before it is part of
// the value); a last line without a line feed has no value.
Text getBuildProp(const QByteArray &key);
// Replaces the value of the key's line, keeping every other byte of the file;
// a missing key is appended only when asked and the value is not empty.
// 0 also when nothing was written; -1 when the file cannot be read or written
// (it is then left as it was).
int setBuildProp(const QByteArray &key, const QByteArray &value, bool appendIfMissing);

// Resource kinds: the file under "res/values" and the element name.
enum ResKind { ResInteger = 0, ResString = 1, ResFraction = 2, ResBool = 3, ResStringArray = 4 };
Text getResValue(const QByteArray &application, int kind, const QByteArray &name);
// 0, or -1 missing or unreadable file, -2 no element of the kind, -3 none of
// that name.
int setResValue(const QByteArray &application, int kind, const QByteArray &name, const QByteArray &value);

// ---- Settings --------------------------------------------------------------

Text getAndroidVersion();
int hasProductModel();
Text getProductModel();
int setProductModel(const QByteArray &value);
int hasManufacturer();
Text getManufacturer();
int setManufacturer(const QByteArray &value);
int hasProductDevice();
Text getProductDevice();
int setProductDevice(const QByteArray &value);
int hasMediaLabel();
Text getMediaLabel();
int setMediaLabel(const QByteArray &value);
int hasTimeZone();
Text getTimeZone();
int setTimeZone(const QByteArray &value);
// "language_region", or the language alone when there is no region.
Text getLocale();
// Splits at the first "_"; without one the whole text is the language and
// the region stays as it was.
int setLocale(const QByteArray &locale);

std::uint32_t getScreenOffTimeout();  // 0 when missing
int setScreenOffTimeout(std::uint32_t milliseconds);
int getScreenBrightness();  // -1 when missing
int setScreenBrightness(int brightness);
// Font sizes by index: "85%", "100%", "115%", "130%".
int hasFontScale();
int getFontScale();  // -1 when the value is not a scale
int setFontScale(int index);
Text getDefaultIME();
int setDefaultIME(const QByteArray &value);
int hasTimeFormat();
Text getTimeFormat();
int setTimeFormat(const QByteArray &value);
Text getHomePage();
int setHomePage(const QByteArray &value);

// ---- Text helpers ----------------------------------------------------------

// A percentage ("130%") as a font-size index; false for anything else.
bool fontScaleIndex(const Text &text, int &index);
// "4.4.2" into 4.4.2, "4.4" into 4.4.0; a part that is not a number is 0.
// False, with the target unchanged, when there is no dot.
bool stringToVersion(const QString &text, VersionNumber &version);
// True when the bytes are UTF-8 with at least one non-ASCII character.
bool isUtf8Text(const char *bytes, int length);
// Zero-terminated UTF-16 text as UTF-8.
QByteArray unicodeToUtf8(const WCHAR *text);

// ---- Bookmarks and hotseat -------------------------------------------------

// One preset bookmark of the browser; a list is owned by whoever received it
// and released with freeBookMarks.
struct BookMarks {
    char name[128];  // title in the local code page
    char url[256];   // as it stands in the file
    BookMarks *next;
};
// 0 and the list (none for an empty array), or -1 (list unchanged).
int getBookMarks(BookMarks **list);
// 0, or -1 no list or unreadable file, -2 no string-array, -3 none named
// "bookmarks".
int setBookMarks(const BookMarks *list);
int freeBookMarks(BookMarks *list);

// One favourite of the launcher's hotseat (container -101).
struct HotseatEntry {
    char packageName[128];
    char className[128];
    std::int32_t screen;
    std::int32_t x;
    std::int32_t y;
};
using HotseatList = std::vector<HotseatEntry>;
// 0 when favourites were read, -2 when there are none, -1 missing or
// unreadable file; 0 with the list unchanged for a workspace without entries.
int getHotseatList(HotseatList &list);
// 0, or -1 missing or unreadable file, -2 when the workspace has no entries or
// its entries are interrupted by a comment or text (nothing is written).
int setHotseatList(const HotseatList &list);
// The workspace file for a display whose smaller side is m pixels, after
// `apkRoot`.
const char *hotseatWorkspaceFile(int smallerSide);

// ---- Display ---------------------------------------------------------------

// The display size the image is built for; false, outputs untouched, when it
// cannot be told.
bool getScreenResolution(int &width, int &height);
// `apkRoot` followed by the framework's default wallpaper file for the display.
QByteArray getDefaultWallpaperPath();

}  // namespace tailorix

namespace tailorix {
// The functions of this module for the tailorix-backend driver.
void registerApktoolFunctions();
void registerApkToolchainFunctions();
}  // namespace tailorix
