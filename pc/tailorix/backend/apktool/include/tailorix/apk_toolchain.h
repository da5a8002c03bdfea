// The system applications of an unpacked image, decoded with apktool so their
// resources can be edited, and rebuilt, signed and reinstalled at pack time;
// package information and icons of any APK read with aapt and unzip.
//
// Every outside program is started with an argument list built from the
// paths, so a path from the image or the user never changes what runs; the
// log keeps the command lines as the tool has always written them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tailorix/version.h"

namespace tailorix {

// Decoded into `apkRoot` followed by the name, whatever file it came from.
extern const char *const systemApkNames[4];
// The version of the last unpacked image; 0.0.0 until one was unpacked.
extern VersionNumber imageAndroidVersion;

// Where system applications are installed: before 4.4, 4.4 up to 5.0, 5.0 on.
enum ApkLayout { LayoutA = 0, LayoutB = 1, LayoutC = 2 };
ApkLayout apkLayout(const VersionNumber &version);
// Host paths of the installed file of an application, the preferred first and
// its alternative ("else") second when the layout has one.
QStringList installedApkCandidates(ApkLayout layout, const char *name);

struct ApkInfo {
    char reserved[256];  // cleared, never filled
    char packageName[128];
    char launchableActivity[128];
    char iconPath[128];  // the icon's path inside the APK
};

int unpackSystemApks();
int unpackApk(ApkLayout layout, const char *name);
int packSystemApks();
int packApk(ApkLayout layout, const char *name);
// Runs java with the arguments (the first is "-jar"), logs what it printed;
// 0 always.
int runApktool(const QStringList &arguments);
// 0 and the key class (at most 31 characters), or -1.
int getApkKeyType(const char *name, char *keyType);
int getApkPackageInfo(const char *path, ApkInfo *info);
int getApkInfo(const char *path, const char *iconFolder, ApkInfo *info);

// The readers' parsers of aapt's badging output, on the text up to its first
// zero byte; the record is cleared first. Each logs the missing fields.
void parsePackageInfo(const QByteArray &output, ApkInfo &info);
void parseApkInfo(const QByteArray &output, ApkInfo &info);

// Replaces `target` by a copy of `source` through a temporary name and a
// rename: the old file stays when the copy fails.
bool replaceFileWith(const QString &source, const QString &target);

}  // namespace tailorix
