// Copy, clear and delete the work tree, and small helpers of the workers.
// Paths are the tool's own: they go through the Windows path layer (case-
// insensitive, "\" a separator), relative to the working folder.
#pragma once

#include <QDir>
#include <QString>

#include "win32/win32.h"

// Copies the tree `source` into `target`. The target is created when it or the
// source is missing (so a missing source only succeeds onto a missing target);
// an existing target file fails the copy unless `replace` is set. Hidden
// entries are not copied. Stops at the first failure.
bool copyDirectoryFiles(const QString &source, const QString &target, bool replace);
// Copies the patch folder's "system" over "./tmp/level2/system"; an empty path
// is nothing to do.
bool copySystemPatch(const QString &patchFolder);
// Removes every visible file and link below the folder; folders stay.
void clearDirectoryFiles(const QString &folder);
// Removes the tree, hidden entries included, then the folder and each parent
// it leaves empty.
void removeDirectoryTree(const QString &folder);
// Removes the tree; true when everything went.
bool removeDirectoryChecked(const QString &folder);
// Removes the tree natively (links removed, never followed); always true.
bool deleteDirectory(const QString &folder);
// True when the folder has an entry of exactly that name (letter case counts).
bool dirContainsFile(const QDir &folder, const QString &name);
// The kernel ("...uImage") and ramdisk ("...ramdisk.img") files of an
// unpacked boot image folder; true when both were found.
bool findKernelAndRamdisk(const QString &folder, QString &kernelName, QString &ramdiskName);
// One copy through the shell's file operation; the lists are in the shell's
// double-zero-terminated form.
bool shellCopyFiles(LPCWSTR source, LPCWSTR target);
// Number of leading tabs, line feeds and spaces; 0 when there is no other character.
int leadingWhitespaceCount(const QString &text);

namespace tailorix {
// The host path of one of the tool's paths, or an empty text when it cannot
// name anything (see win32::resolvePath).
QString toolPath(const QString &path);
}  // namespace tailorix
