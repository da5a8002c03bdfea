// The workers through tailorix-worker, whose receiver prints every signal in
// the order the worker sent it, in a fresh copy of the tool folder per case;
// images are joined by the folder's own packer stand-in.
#pragma once

#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include <QDirIterator>
#include <QRegularExpression>

#include "boot_fixture.h"
#include "tool_fixture.h"

// Readable texts in the failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tailorix_test {

using Items = std::vector<std::pair<QString, QByteArray>>;
using Env = std::map<QString, QString>;

const QString kUnpackHead =
    "SendUnpackMessage(\"Delete former image file\")\n"
    "SendUnpackMessage(\"Creat new directory \")\n"
    "SendUnpackMessage(\"Unpack images ...\")\n";
const QString kUnpackEnd =
    "SendUnpackMessage(\"Unpack success!\")\n"
    "UnpackSuccess()\n";

class TailorixWorkerTest : public ToolFolder {
protected:
    // Joins `items` (written below "items/NAME") into the image `image` with
    // the stand-in, as a user does with "./CvxImagePack.exe -r".
    void makeImage(const QString &image, const Items &items) {
        QByteArray list = "[LIST_NORMAL]\r\n";
        for (const auto &item : items) {
            write("items/" + image + "/" + item.first, item.second);
            const int dot = item.first.lastIndexOf('.');
            list += "file=\"" + item.first.toUtf8() + "\" main_type=\"" + item.first.mid(dot + 1).toUtf8() +
                    "\" sub_type=\"" + item.first.left(dot).toUtf8() + "\"\r\n";
        }
        list += "[LIST_VERIFY]\r\n";
        write("items/" + image + ".cfg", list);
        const DriverRun r = packer({"-r", at("items/" + image + ".cfg"), at("items/" + image), at(image)});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    }
    DriverRun packer(const QStringList &args, const Env &env = {}) {
        return runTool("CvxImagePack.exe", args, env);
    }
    // The signal lines, without what the readers print on the same output.
    DriverRun worker(const QStringList &args, const Env &env = {}) {
        DriverRun r = runTool("tailorix-worker", args, env);
        // So are the lines of the boot image splitter and the sparse expander.
        static const QRegularExpression splitter(
            "^(BOARD_(KERNEL_CMDLINE|KERNEL_BASE|PAGE_SIZE) .*|file is end|convert complete "
            "length:\\d+|truncated sparse image|can not (open|create) file .*)\n",
            QRegularExpression::MultilineOption);
        r.out.remove(splitter);
        return r;
    }

    // Every file and folder below "tmp", relative to the tool folder, sorted.
    QStringList tree() const {
        QStringList out;
        QDirIterator it(at("tmp"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            out << QDir(root()).relativeFilePath(it.next());
        }
        out.sort();
        return out;
    }
    QString log() const { return QString::fromLocal8Bit(logText()); }

    // The system applications of an image without a version in the tree
    // `rel`, and java and signapk replaced in the tool folder by stubs that
    // make the folders and files apktool and signapk would, for runs whose
    // application steps only need to pass.
    void stubApkTools(const QString &rel) {
        for (const char *f : {"framework/framework-res.apk", "app/SettingsProvider.apk", "app/Browser.apk",
                              "app/Launcher2.apk"}) {
            write(rel + "/" + f, "apk");
        }
        write("java", "#!/bin/sh\ncase \"$3\" in d) mkdir -p \"$7\" ;; b) echo rebuilt > \"$6\" ;; esac\n");
        write("signapk.exe", "#!/bin/sh\ncp \"$3\" \"$4\"\n");
        for (const char *p : {"java", "signapk.exe"}) {
            ASSERT_TRUE(QFile::setPermissions(at(p), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    // A gzip'd newc ramdisk of the tree `rel`, written by GNU cpio.
    QByteArray ramdiskOf(const QString &rel) {
        const auto r = tailorix_test::shell(
            "find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc 2>/dev/null | gzip -9", at(rel));
        EXPECT_EQ(r.exitCode, 0);
        return r.out;
    }
    // A boot image by Debian's mkbootimg, as the device's are made.
    QByteArray bootImage(const QByteArray &ramdiskGz, const QByteArray &kernel = QByteArray(5000, 'k'),
                         const QByteArray &second = {}) {
        write("boot-src/K", kernel);
        write("boot-src/R", ramdiskGz);
        write("boot-src/S", second);
        const auto r = tailorix_test::shell(
            QStringLiteral("mkbootimg --kernel K --ramdisk R --base 0 --kernel_offset 0x1080000 %1 -o img")
                .arg(second.isEmpty() ? QString() : QStringLiteral("--second S")),
            at("boot-src"));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return read("boot-src/img");
    }
    // An Android sparse image of an ext4 file system holding the tree `rel`.
    QByteArray sparseOf(const QString &rel, const QString &size) {
        const auto r =
            tailorix_test::shell(QStringLiteral("mke2fs -q -F -t ext4 -O ^64bit -d '%1' fs.raw %2 && "
                                                "img2simg fs.raw fs.simg && rm fs.raw")
                                     .arg(at(rel), size),
                                 root());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray image = read("fs.simg");
        QFile::remove(at("fs.simg"));
        return image;
    }
    // A small ramdisk tree and its image.
    QByteArray plainBootImage() {
        write("plain/init", "init");
        write("plain/default.prop", "ro.secure=1\n");
        return bootImage(ramdiskOf("plain"));
    }
};

const QString kPackEnd =
    "SendPackMessage(\"Pack images to OUT ...\")\n"
    "SendPackMessage(\"Pack success\")\n"
    "PackSuccess()\n";

}  // namespace tailorix_test
