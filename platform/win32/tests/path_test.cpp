/*
 * Checks win32::resolvePath against real files: text with Windows separators and any letter case
 * goes in, and the spelling found on disk must come out. The tests run inside a fresh temporary
 * folder that SetUp fills and makes the current directory, which is what the relative paths
 * resolve against. That directory is state of the whole process, so TearDown puts the old one back
 * before the folder is removed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

class Win32PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(temp_.path()));
        // Twin and tWIN differ only in case, so both can exist only on a case-sensitive file
        // system; the exact-name and byte-order cases need the two.
        for (const char *f : {"tmp/level1/system.PARTITION", "tmp/level1/DDR.USB", "tmp/level1/Twin",
                              "tmp/level1/tWIN", "tmp/Level2/apk/x.apk", "res/ConfigItem.xml"}) {
            QDir().mkpath(QFileInfo(f).path());
            QFile file(f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    void TearDown() override { QDir::setCurrent(saved_); }
    QTemporaryDir temp_;
    QString saved_;
};

TEST_F(Win32PathTest, ResolvesLikeWindows) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {".\\tmp\\level1\\system.partition", "tmp/level1/system.PARTITION"},
        {"./TMP/LEVEL1/SYSTEM.PARTITION", "tmp/level1/system.PARTITION"},
        {"tmp/level1\\DDR.usb", "tmp/level1/DDR.USB"},             // mixed separators
        {".\\tmp\\\\level2//APK\\X.APK", "tmp/Level2/apk/x.apk"},  // doubled separators
        {"tmp/level1/Twin", "tmp/level1/Twin"},                    // the exact name first
        {"tmp/level1/tWIN", "tmp/level1/tWIN"},
        {"tmp/level1/TWIN", "tmp/level1/Twin"},          // else the first in byte order
        {"tmp/level1/new.img", "tmp/level1/new.img"},    // a missing last component
        {"tmp/LEVEL9/Sub/file", "tmp/LEVEL9/Sub/file"},  // below a missing one, as given
        {"tmp/level1/../level2/apk", "tmp/Level2/apk"},
        {"tmp/..", "."},
        {".", "."},
        {"res/", "res"},
    };
    for (const Case &c : cases) {
        const auto r = win32::resolvePath(c.in);
        ASSERT_TRUE(r.has_value()) << c.in.toStdString();
        EXPECT_EQ(*r, c.out) << c.in.toStdString();
    }
}

TEST_F(Win32PathTest, AbsolutePathsStayAbsolute) {
    const QString root = temp_.path();
    EXPECT_EQ(win32::resolvePath(root + "\\TMP\\Level1\\ddr.usb"), root + "/tmp/level1/DDR.USB");
    // Climbing above "/" stays at "/", whereas a relative path that climbs out of its start is
    // refused.
    EXPECT_EQ(win32::resolvePath("/../.."), QString("/"));
}

TEST_F(Win32PathTest, FailsCleanlyOnTextsThatNameNothing) {
    const QString nul = QString("tmp") + QChar(0) + "x";
    // 300 characters exceed the 255-byte limit that common Linux file systems put on one name.
    const QString tooLong = "tmp/" + QString(300, 'a');
    // Depth decides the ".." cases: "a/b/../../../c" goes 1, 2, 1, 0, -1 and fails, while "tmp/.."
    // ends at 0 and gives ".".
    for (const QString &in : {QString(), nul, tooLong, QString(".."), QString("..\\x"),
                              QString("tmp/../../x"), QString("a/b/../../../c")}) {
        EXPECT_FALSE(win32::resolvePath(in).has_value()) << in.toStdString();
    }
}

TEST_F(Win32PathTest, ALinkIsAnEntryLikeAnyOther) {
    // The link's target does not exist, so a lookup that follows links would report nothing there;
    // the on-disk spelling comes back only if the entry itself is matched.
    ASSERT_TRUE(QFile::link("tmp/nowhere", "dangling"));
    EXPECT_EQ(win32::resolvePath("DANGLING"), QString("dangling"));
}

}  // namespace
