// The image item list "./tmp/level1/image.cfg" and the tool's configuration
// items in "./res/ConfigItem.xml".
#pragma once

#include <QByteArray>
#include <QString>

// Appends file="NAME"  main_type="MAIN"  sub_type="SUB" and CR LF, in
// Latin-1, creating the file when missing.
void appendImageCfgItem(const QString &fileName, const QString &mainType, const QString &subType);

// True when the list text holds file="NAME" (letter case counts).
bool imageCfgListsItem(const QByteArray &list, const QString &fileName);

enum class ImageCfgInsert { Inserted, AlreadyListed, NoHeader, NoLineEnd };
// Puts LF, `entry`, CR LF in front of the first LF after "[LIST_NORMAL]", so
// the entry becomes the list's first line, unless `fileName` is listed.
ImageCfgInsert insertImageCfgItem(QByteArray &list, const QString &fileName, const QByteArray &entry);
// The same on a file, read and rewritten whole; NoHeader also when the file
// cannot be read or written.
ImageCfgInsert insertImageCfgItemInFile(const QString &path, const QString &fileName,
                                        const QByteArray &entry);
// Whether the file lists the item; false when it cannot be read.
bool imageCfgFileListsItem(const QString &path, const QString &fileName);

// The ItemValue of the Item whose ItemName equals the key (letter case is
// ignored, in the key and in element names); items with an empty name or
// value never match. An empty text when there is none or the file cannot be
// read (logged).
QString getConfigItemValue(const QString &key);

// The wallpaper files of one screen density, relative to the unpacked
// application resources.
struct WallpaperPaths {
    QString defaultWallpaper;  // the default wallpaper file
    QString wallpaperFolder;   // folder of the wallpaper pictures, ending in "/"
    QString arraysFile;        // the "arrays.xml" that lists the wallpapers

    WallpaperPaths() = default;
    WallpaperPaths &operator=(const QString (&paths)[3]) {
        defaultWallpaper = paths[0];
        wallpaperFolder = paths[1];
        arraysFile = paths[2];
        return *this;
    }
};
