// Unpacking an archive the user chose: 7-Zip is told to leave out every
// entry that would land outside its output folder, and only the plain files
// and folders of what it wrote are moved on.
#pragma once

#include <QString>
#include <QStringList>

// "-x!NAME" for every entry of the archive that is a link, absolute, on a
// drive, or climbs with ".."; an exclusion that matches more than its entry
// only keeps more out.
QStringList unsafeArchiveExclusions(const QString &archive);
// Moves the regular files and folders of `from` into `to`; links and other
// entries stay behind.
void moveRegularEntries(const QString &from, const QString &to);
