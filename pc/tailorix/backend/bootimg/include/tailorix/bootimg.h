// The boot image tools: the ramdisk archive writer, the Android boot image
// builder and its splitter, each called with a command-line style argument
// vector and reporting on standard output and standard error. Every path
// goes through the Windows path layer. They keep process-wide state (the
// archive's inode counter) and serve one caller at a time.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace tailorix {

// Writes the folder's tree as a newc cpio archive: [OUTPUT FOLDER] or
// ["-f" CANNED OUTPUT FOLDER]; a "=" in OUTPUT gives the archive names a
// prefix. 0 when written; -1 when the output cannot be created or the tree
// cannot be archived (the message is on standard error).
int makeRamdiskCpio(int argc, const char *const *argv);
// Builds an Android boot image (header version 0). argv[0] is the program
// name, then option and value pairs. 0 when written, 1 on a usage or file
// error, -1 on an unsupported page size.
int mkbootimg(int argc, const char *const *argv);
// Splits a boot image into uImage, ramdisk.img, kernel.dtb (only with a
// second stage) and three header files in `folder`. 0 when split; -1 when the
// image cannot be read or its header does not fit the file (nothing is then
// written).
int unpackbootimg(const char *image, const char *folder);

// One entry of a newc cpio archive as its header gives it.
struct CpioEntry {
    QByteArray name;
    quint32 mode = 0;
    quint32 size = 0;
};

// Reads the entry list of a newc archive (headers "070701" or "070702")
// up to "TRAILER!!!", skipping the data. False, with `error` set, on anything
// else, a truncated archive or an entry name over 4096 bytes.
bool readCpioEntries(QIODevice &archive, QList<CpioEntry> &entries, QString &error);
// The first entry that extraction must not take: an absolute name, a ".."
// component, a name at or below an earlier link entry. Empty when all are safe.
QByteArray firstUnsafeCpioEntry(const QList<CpioEntry> &entries);

// The driver's names for the three tools.
void registerBootImageFunctions();

}  // namespace tailorix
