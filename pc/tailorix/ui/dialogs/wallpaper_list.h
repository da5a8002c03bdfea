// The launcher's wallpaper list: the "wallpapers" string-array of an Android
// resource file, one picture base name per item.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <QStringList>

// Base names of user wallpapers that the wallpaper dialog added begin so.
extern const QString kUserWallpaperPrefix;

// A name read from the image becomes part of file names: only a plain,
// non-empty name that stays in its folder is taken.
bool isSafeWallpaperName(const QString &name);

// Parses a resource file without namespace processing; false for a text
// that does not parse or nests deeper than any resource file does, which
// the recursive document model could not take.
bool loadWallpaperDocument(const QByteArray &xml, QDomDocument &document);

// The first string-array named "wallpapers" below a top-level "resources"
// element, or a null element.
QDomElement wallpaperArray(const QDomDocument &document);

// Appends folder + name + ".jpg" to the user list for names with the user
// prefix, to the system list otherwise, in item order; unsafe names are left
// out and listed in `skipped`. False, lists untouched, when the text does not
// parse; true with nothing added when it has no wallpaper list.
bool parseWallpaperList(const QByteArray &xml, const QString &folder, QStringList &system, QStringList &user,
                        QStringList *skipped = nullptr);
