// A small unpacked work tree for the Product Info and Default Set pages:
// build.prop, decoded SettingsProvider, Browser and Launcher2 resources, and
// input-method applications made by aapt.
#pragma once

#include <QDomDocument>
#include <QProcess>
#include <QStandardItemModel>

#include "tailorix/apktool_interface.h"
#include "window_fixture.h"

namespace tailorix_test {

// Each entry is one whole line ending in a newline. The settings test looks for the locale lines
// with a newline on both sides, so they must not come first in the text and the last one must keep
// its newline.
inline const QByteArray kBuildProp =
    "ro.build.version.release=4.4.2\n"
    "ro.product.model=Box\n"
    "ro.product.manufacturer=Corvane\n"
    "ro.product.device=tx1\n"
    "ro.media.partition.label=Media\n"
    "persist.sys.timezone=Asia/Tokyo\n"
    "ro.product.locale.language=zh\n"
    "ro.product.locale.region=CN\n";

// Three hotseat favourites on three screens, and one workspace shortcut.
inline const QByteArray kWorkspace =
    "  <favorite launcher:packageName=\"com.android.browser\" "
    "launcher:className=\"com.android.browser.Main\" "
    "launcher:container=\"-101\" launcher:screen=\"0\" launcher:x=\"0\" launcher:y=\"0\"/>\n"
    "  <favorite launcher:packageName=\"com.android.music\" launcher:className=\"com.android.music.Main\" "
    "launcher:container=\"-100\" launcher:screen=\"2\" launcher:x=\"3\" launcher:y=\"3\"/>\n"
    "  <favorite launcher:packageName=\"com.android.settings\" "
    "launcher:className=\"com.android.settings.Main\" "
    "launcher:container=\"-101\" launcher:screen=\"1\" launcher:x=\"1\" launcher:y=\"0\"/>\n"
    "  <favorite launcher:packageName=\"com.android.camera\" launcher:className=\"com.android.camera.Main\" "
    "launcher:container=\"-101\" launcher:screen=\"2\" launcher:x=\"2\" launcher:y=\"0\"/>\n";

// One favorite element without its class name. The order of the members matters, because tests
// fill them by position: {"com.a", "-101", 0, 0, 3} is screen 0, x 0, y 3.
struct Favourite {
    QString package;
    QString container;
    int screen;
    int x;
    int y;
    // QList uses this for contains() and for comparing whole lists, so a wrong screen alone makes
    // two favourites differ.
    bool operator==(const Favourite &o) const {
        return package == o.package && container == o.container && screen == o.screen && x == o.x && y == o.y;
    }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Favourite.
inline std::ostream &operator<<(std::ostream &out, const Favourite &f) {
    return out << f.package.toStdString() << " " << f.container.toStdString() << " " << f.screen << " " << f.x
               << " " << f.y;
}

// Builds the work tree on disk and reads it back for comparison. A test calls layOut() first, may
// then replace single files or add applications with apk(), and afterwards either drives the
// window through loaded() or runs the program on the same files. The writing helpers take paths
// relative to the test's root folder, and favourites() and bookmarkItems() parse the files again
// instead of trusting what the window shows.
class DefaultTree : public WindowTest {
protected:
    // apk() later writes into system/app, so that folder is made here. If initApkInfo() fails, the
    // fatal assertion in SetUp makes GoogleTest skip the test body.
    void SetUp() override {
        WindowTest::SetUp();
        mkdirs("tmp/level1");
        mkdirs("tmp/level2/system/app");
        ASSERT_EQ(tailorix::initApkInfo(), 0);
    }

    // The body becomes the entire content of the resources element, so all entries for one file
    // have to go into a single call.
    void resources(const QString &application, const QString &file, const QByteArray &body) {
        write("tmp/level2/apk/" + application + "/res/values/" + file,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n" + body + "</resources>\n");
    }
    // The root element declares the launcher prefix that the entries use; without it their
    // attribute names would have an unbound prefix.
    void workspace(const QByteArray &entries, const QString &folder = "xml") {
        write(workspacePath(folder),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<favorites "
              "xmlns:launcher=\"http://schemas.android.com/apk/res/com.android.launcher\">\n" +
                  entries + "</favorites>\n");
    }
    // The path is relative to the root, so it suits read() and makeReadOnly() as it is, while
    // outside tools need it wrapped in at().
    static QString workspacePath(const QString &folder = "xml") {
        return "tmp/level2/apk/Launcher2/res/" + folder + "/default_workspace.xml";
    }
    // Items form a flat list in which a title is followed by its address, so four items are two
    // bookmarks.
    void bookmarks(const QByteArray &items) {
        resources("Browser", "arrays.xml",
                  "  <string-array name=\"bookmarks\">\n" + items + "  </string-array>\n");
    }

    // The whole tree an image of 4.4.2 unpacks into.
    void layOut(const QByteArray &buildProp = kBuildProp) {
        write("tmp/level2/system/build.prop", buildProp);
        // The timeout is in milliseconds: 60000 is one minute.
        resources("SettingsProvider", "integers.xml",
                  "  <integer name=\"def_screen_off_timeout\">60000</integer>\n"
                  "  <integer name=\"def_screen_brightness\">102</integer>\n");
        resources("SettingsProvider", "fractions.xml",
                  "  <fraction name=\"def_font_scale\">100%</fraction>\n");
        resources("SettingsProvider", "strings.xml",
                  "  <string name=\"config_defaultIME\">com.android.inputmethod.latin/.LatinIME</string>\n"
                  "  <string name=\"def_time_12_24\">24</string>\n");
        resources("Browser", "strings.xml",
                  "  <string name=\"homepage_base\">http://home.invalid/</string>\n");
        bookmarks(
            "    <item>Corvane</item>\n    <item>http://corvane.invalid/</item>\n"
            "    <item>Example</item>\n    <item>http://example.invalid/</item>\n");
        workspace(kWorkspace);
    }

    // An application with only a manifest, as aapt builds it. The tool
    // folder's aapt.exe is found on the PATH: this program lives elsewhere.
    void apk(const QString &name, const QString &package) {
        // The check keeps repeated calls in one test from adding the folder again. The variable
        // belongs to the process and so outlasts the fixture.
        if (!qEnvironmentVariable("PATH").startsWith(root() + ":")) {
            qputenv("PATH", (root() + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
        }
        const QString dir = at("apk-src/" + name);
        QDir().mkpath(dir);
        write("apk-src/" + name + "/AndroidManifest.xml",
              "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"" +
                  package.toUtf8() + "\"/>\n");
        QProcess aapt;
        // The name is used as the output file name unchanged, so callers include the .apk ending;
        // -f lets aapt replace an earlier file.
        aapt.start("aapt", {"package", "-f", "-M", dir + "/AndroidManifest.xml", "-F",
                            at("tmp/level2/system/app/" + name)});
        // A fatal assertion leaves only this helper; the calling test records the failure and goes
        // on.
        ASSERT_TRUE(aapt.waitForFinished(60000));
        ASSERT_EQ(aapt.exitCode(), 0) << aapt.readAllStandardError().toStdString();
    }

    // The pages as an unpack fills them.
    CvxUITool &loaded() {
        CvxUITool &w = window();
        w.handleSystemImgValue(512);
        w.handleVendorImgValue(64);
        w.handleDefaultValue();
        return w;
    }

    // Every cell must hold an item, because item() returns null for a cell that was never set.
    QStringList rows(const QStandardItemModel *model) const {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) {
                cells << model->item(r, c)->text();
            }
            out << cells.join('|');
        }
        return out;
    }

    // The favourites of the workspace file in document order.
    QList<Favourite> favourites(const QString &folder = "xml") const {
        QList<Favourite> out;
        QDomDocument doc;
        // A file that does not parse gives an empty list, just like a workspace without entries.
        if (!doc.setContent(read(workspacePath(folder)))) {
            return out;
        }
        // Only direct children of the root are visited, whatever their tag name.
        for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
             e = e.nextSiblingElement()) {
            // The document is parsed without namespace processing, so attributes are found by
            // their prefixed names. A missing or non-numeric number reads as 0.
            out << Favourite{e.attribute("launcher:packageName"), e.attribute("launcher:container"),
                             e.attribute("launcher:screen").toInt(), e.attribute("launcher:x").toInt(),
                             e.attribute("launcher:y").toInt()};
        }
        return out;
    }

    QStringList bookmarkItems() const {
        QStringList out;
        QDomDocument doc;
        doc.setContent(read("tmp/level2/apk/Browser/res/values/arrays.xml"));
        // This collects the items of every array in the file, which is the bookmarks alone as long
        // as bookmarks() wrote it.
        const QDomNodeList items = doc.elementsByTagName("item");
        for (int i = 0; i < items.size(); ++i) {
            out << items.at(i).toElement().text();
        }
        return out;
    }

    // Reading stays possible, so a test can still compare the content after a refused write.
    void makeReadOnly(const QString &rel) { ASSERT_TRUE(QFile::setPermissions(at(rel), QFile::ReadOwner)); }

    QString logged() {
        Logger::close();
        return QString::fromUtf8(logText());
    }
};

}  // namespace tailorix_test
