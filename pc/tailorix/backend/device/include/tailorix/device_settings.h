// A connected device's settings, copied over adb into a local folder and
// read from the copies: the settings database, the browser's database and
// preferences, and the time zone and locale property files. The folder of the
// last pull is process-wide; every getter reads from it and opens and closes
// its own file.
//
// Out texts are malloc'd 8-bit strings owned by the caller: a getter that
// replaces one frees the one it was given (none, or one from malloc).
#pragma once

#include "tailorix/apktool_interface.h"

namespace tailorix {

// 0, or the non-zero status of the pull of settings.db (-1 when adb could
// not be started or did not end in time). Later files may fail silently.
int pullDeviceSettings(const char *folder);

// The value of the last row named `name` in `table` of the settings
// database. 0, also with no row (out unchanged); -1 when the database cannot
// be opened or read, or the table is not a plain name.
int querySettingsDb(const char *table, const char *name, char **out);

int getDeviceScreenOffTimeout();  // -2 when the database cannot be read
int getDeviceScreenBrightness();  // -2 when the database cannot be read
int getDeviceFontScale();         // 0 to 3, -1 for any other value
int getDeviceTimeFormat(char **out);
int getDeviceDefaultIME(char **out);
int getDeviceTimeZone(char **out);
int getDeviceLanguage(char **out);  // language_country
int getDeviceHomePage(char **out);
// Fills `first` and appends new nodes (owned by the caller) for the further
// bookmarks; -1 when there are none.
int getDeviceBookMarks(BookMarks *first);

void registerDeviceFunctions();

}  // namespace tailorix
