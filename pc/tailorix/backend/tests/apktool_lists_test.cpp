/*
 * Checks the two list editors of the back-end, browser bookmarks and launcher hotseat entries, by
 * calling them in this process on small XML files. A case writes a file, reads it into a list,
 * writes a list back and looks at the file again, through Qt's parser or as raw bytes. Bookmarks
 * are a linked list that the caller has to free; hotseat entries are a vector. Failures are judged
 * by return code, last log line and unchanged file, so a log check has to follow its call
 * directly. The display size set up by a case decides which hotseat file is used.
 */
#include <QDomDocument>
#include <QTextCodec>

#include "apktool_fixture.h"

namespace {

using namespace tailorix;
using tailorix_test::WorkTree;

const QString kArrays = "tmp/level2/apk/Browser/res/values/arrays.xml";

class TailorixListsTest : public WorkTree {
protected:
    // The text in before lands ahead of the bookmarks array in the same file, for cases that need
    // a neighbour the writer must not touch.
    void bookmarkArray(const QByteArray &items, const QByteArray &before = "") {
        resources("Browser", "arrays.xml",
                  before + "<string-array name=\"bookmarks\" translatable=\"false\">\n" + items +
                      "</string-array>\n");
    }
    // The item texts of the file's "bookmarks" array, read by Qt's own parser.
    QStringList storedItems() {
        // Reading the file without getBookMarks keeps a mistake shared by the back-end's reader
        // and writer from going unseen.
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(read(kArrays)));
        QStringList out;
        const QDomNodeList arrays = doc.documentElement().elementsByTagName("string-array");
        for (int i = 0; i < arrays.size(); ++i) {
            const QDomElement a = arrays.at(i).toElement();
            if (a.attribute("name") != "bookmarks") {
                continue;
            }
            for (QDomElement item = a.firstChildElement("item"); !item.isNull();
                 item = item.nextSiblingElement("item")) {
                out << item.text();
            }
        }
        return out;
    }
    // A 4.4 image whose device tree gives the display size.
    void display(int width, int height) {
        // Both parts are needed: the release decides where the size is looked up, and the device
        // tree then supplies its two numbers.
        buildProp("ro.build.version.release=4.4\n");
        write("tmp/level1/tarsk_target.dtd", QStringLiteral("tarskfb{ display_size_default = <%1 %2>; };\n")
                                                 .arg(width)
                                                 .arg(height)
                                                 .toLatin1());
    }
    // The root declares the launcher prefix, so entries can use it without declaring it
    // themselves.
    void workspace(const QString &folder, const QByteArray &entries) {
        write("tmp/level2/apk/Launcher2/res/" + folder + "/default_workspace.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<favorites "
              "xmlns:launcher=\"http://schemas.android.com/apk/res/com.android.launcher\">\n" +
                  entries + "</favorites>\n");
    }
    QByteArray workspaceFile(const QString &folder) {
        return read("tmp/level2/apk/Launcher2/res/" + folder + "/default_workspace.xml");
    }
};

// Holds copies of a node's strings, so the values can still be compared once freeBookMarks has
// released the list.
struct Mark {
    QByteArray name;
    QByteArray url;
};

std::vector<Mark> marks(const BookMarks *list) {
    std::vector<Mark> out;
    // A null list gives an empty vector, which is also how an empty array is read.
    for (; list; list = list->next) {
        out.push_back({list->name, list->url});
    }
    return out;
}

BookMarks *makeList(const std::vector<Mark> &items) {
    BookMarks *head = nullptr;
    // tail points at the link to fill next, at first head itself, so nodes keep the order of items
    // and the first needs no special case.
    BookMarks **tail = &head;
    for (const Mark &m : items) {
        // calloc leaves next null, which ends the list after the last node. The caller hands the
        // whole list to freeBookMarks.
        auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
        // qstrncpy cuts to the field and still ends the text with a zero, so an overlong name
        // cannot run into the next field.
        qstrncpy(node->name, m.name.constData(), sizeof node->name);
        qstrncpy(node->url, m.url.constData(), sizeof node->url);
        *tail = node;
        tail = &node->next;
    }
    return head;
}

TEST_F(TailorixListsTest, BookmarksRoundTrip) {
    bookmarkArray(
        "<item>Google</item>\n<item>http://www.google.com/</item>\n"
        "<item>Wiki &amp; more</item>\n<item>http://wikipedia.org/?a=1&amp;b=2</item>\n",
        "<string-array name=\"other\"><item>x</item></string-array>\n");
    BookMarks *list = nullptr;
    ASSERT_EQ(getBookMarks(&list), 0);
    // This local hides the fixture's read(), which is why the last check of the case has to say
    // this->read.
    const std::vector<Mark> read = marks(list);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "Google");
    EXPECT_EQ(read[0].url, "http://www.google.com/");
    EXPECT_EQ(read[1].name, "Wiki & more");
    EXPECT_EQ(read[1].url, "http://wikipedia.org/?a=1&b=2");

    // The setter leaves the list to its caller, so it is still freed afterwards.
    EXPECT_EQ(setBookMarks(list), 0);
    freeBookMarks(list);
    // Qt decodes the entities, so "&" here means that the writer escaped it as "&amp;"; a bare one
    // would not parse.
    EXPECT_EQ(storedItems(), QStringList({"Google", "http://www.google.com/", "Wiki & more",
                                          "http://wikipedia.org/?a=1&b=2"}));
    // The array that stands before the bookmarks has to survive the rewrite.
    EXPECT_TRUE(this->read(kArrays).contains("<item>x</item>"));
}

TEST_F(TailorixListsTest, BookmarkTitlesInTheLocalCodePage) {
    // TearDown of the fixture unsets this again, so the code page does not leak into the next
    // case.
    qputenv("TAILORIX_ACP", "GBK");
    const QString title = QString::fromUtf8("\u767e\u5ea6\u4e00\u4e0b");
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(title);
    bookmarkArray("<item>" + title.toUtf8() + "</item><item>http://www.baidu.com/</item>");
    BookMarks *list = nullptr;
    ASSERT_EQ(getBookMarks(&list), 0);
    ASSERT_NE(list, nullptr);
    // The record holds the title in the local code page: eight bytes in GBK for four characters
    // that take twelve in the file.
    EXPECT_EQ(QByteArray(list->name), gbk);
    EXPECT_EQ(setBookMarks(list), 0);
    freeBookMarks(list);
    EXPECT_EQ(storedItems(), QStringList({title, "http://www.baidu.com/"}));
    // Looking at the raw bytes rules out character references, which a parser would turn into the
    // same title.
    EXPECT_TRUE(read(kArrays).contains("<item>" + title.toUtf8() + "</item>"));

    // A title already in UTF-8 and an ASCII one are written as they are.
    BookMarks *mixed = makeList({{title.toUtf8(), "u1"}, {"Plain", "u2"}});
    // With GBK still set, the UTF-8 title must be recognised and not converted a second time.
    EXPECT_EQ(setBookMarks(mixed), 0);
    freeBookMarks(mixed);
    EXPECT_EQ(storedItems(), QStringList({title, "u1", "Plain", "u2"}));
}

TEST_F(TailorixListsTest, BookmarkArraysOfOddShape) {
    bookmarkArray("");
    BookMarks *list = makeList({{"keep", "me"}});
    // The getter overwrites list without freeing what it pointed to, so this copy is the only way
    // left to release the old node.
    BookMarks *const before = list;
    EXPECT_EQ(getBookMarks(&list), 0);
    // An empty array is a success with a null list, unlike a failure, which leaves the pointer as
    // it was.
    EXPECT_EQ(list, nullptr);
    freeBookMarks(before);

    // A title without its address keeps an empty one; writing it back pairs it.
    bookmarkArray("<item>a</item><item>ua</item><!-- c --><item>b</item>");
    ASSERT_EQ(getBookMarks(&list), 0);
    const std::vector<Mark> read = marks(list);
    // The comment is not counted as an item, so a pairs with ua and b is left without a partner.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name, "b");
    EXPECT_EQ(read[1].url, "");
    EXPECT_EQ(setBookMarks(list), 0);
    freeBookMarks(list);
    // Three items have become four, because the writer puts out a title and an address for each
    // node, even an empty one.
    EXPECT_EQ(storedItems(), QStringList({"a", "ua", "b", ""}));

    // Over-long titles and addresses are cut to the record, at a character
    // (two bytes each in GBK, after a cut of the UTF-8 text to 42 of them).
    qputenv("TAILORIX_ACP", "GBK");
    const QString longTitle = QString(100, QChar(0x767e));
    bookmarkArray("<item>" + longTitle.toUtf8() + "</item><item>" + QByteArray(400, 'u') + "</item>");
    ASSERT_EQ(getBookMarks(&list), 0);
    // 42 characters are 126 bytes in UTF-8 and 84 in GBK. The cut falls between characters, so no
    // half of one is left at the end.
    EXPECT_EQ(QByteArray(list->name),
              QTextCodec::codecForName("GBK")->fromUnicode(QString(42, QChar(0x767e))));
    // 255 of the 400 bytes stay, followed by the zero that ends the string.
    EXPECT_EQ(QByteArray(list->url), QByteArray(255, 'u'));
    freeBookMarks(list);
}

TEST_F(TailorixListsTest, BookmarkFailures) {
    // There is no return code for the getter, since it answers -1 in each of these cases; the
    // setter tells them apart with -1, -2 and -3.
    struct Case {
        const char *what;
        QByteArray file;  // empty: no file
        int setRc;
        const char *getLog;
        const char *setLog;
    };
    const Case cases[] = {
        {"no file", "", -1, "xml file is not exists!", "xml file is not exists!"},
        {"does not parse", "<resources><string-array name=\"bookmarks\">", -1, "load xml file failed! ",
         "load xml file failed! "},
        {"no string-array", "<resources><string name=\"bookmarks\">x</string></resources>", -2,
         "XmlElement is null! ", "XmlElement is null! "},
        {"only other arrays", "<resources><string-array name=\"x\"><item>a</item></string-array></resources>",
         -3, "can found bookmarks element! ", "Unable to set item bookmarks "},
    };
    BookMarks *list = makeList({{"n", "u"}});
    for (const Case &c : cases) {
        // The file of the previous case has to go first, or "no file" would depend on its place in
        // the table.
        QFile::remove(at(kArrays));
        if (!c.file.isEmpty()) {
            write(kArrays, c.file);
        }
        BookMarks *out = list;
        EXPECT_EQ(getBookMarks(&out), -1) << c.what;
        // A failed read must not touch the caller's pointer, or the list it still owns would be
        // lost.
        EXPECT_EQ(out, list) << c.what;
        EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.getLog + "\n")) << c.what;
        EXPECT_EQ(setBookMarks(list), c.setRc) << c.what;
        EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.setLog + "\n")) << c.what;
        // The setter must leave a file it cannot use byte for byte as it was; for a missing file
        // both sides are empty.
        EXPECT_EQ(read(kArrays), c.file) << c.what;
    }
    freeBookMarks(list);
    EXPECT_EQ(getBookMarks(nullptr), -1);
    EXPECT_TRUE(loggedText().endsWith("[info]:getBookMarks invalid param!\n"));
    bookmarkArray("<item>a</item><item>b</item>");
    // The array is valid here, so the null list alone causes the failure. It follows that a null
    // list read from an empty array cannot be written back.
    EXPECT_EQ(setBookMarks(nullptr), -1);
    EXPECT_TRUE(loggedText().endsWith("[info]:invalid param!\n"));
}

// Reader and writer take the same file for a display, so an edit of the page
// lands where the next read finds it.
TEST_F(TailorixListsTest, HotseatFileBySmallerDisplaySide) {
    struct Case {
        int width, height;  // 0: the size is unknown
        const char *folder;
    };
    // The smaller side decides: 650 has reached 600 but not 720 and takes xml-sw600dp, 720 itself
    // takes xml-sw720dp, and 480 or an unknown size falls back to xml.
    const Case cases[] = {{0, 0, "xml"},
                          {1024, 600, "xml-sw600dp"},
                          {1024, 650, "xml-sw600dp"},
                          {1280, 720, "xml-sw720dp"},
                          {1280, 800, "xml-sw720dp"},
                          {1920, 1080, "xml-sw720dp"},
                          {800, 480, "xml"}};
    for (const Case &c : cases) {
        if (c.width) {
            display(c.width, c.height);
        } else {
            buildProp("ro.build.version.release=4.4\n");
            // A device tree left by an earlier case would still supply a size, so it is removed to
            // make the size unknown.
            QFile::remove(at("tmp/level1/tarsk_target.dtd"));
        }
        // Each file names its own folder as the package, so the entry read shows which of the
        // three was opened.
        for (const char *folder : {"xml", "xml-sw600dp", "xml-sw720dp"}) {
            workspace(folder,
                      QByteArray("<favorite launcher:packageName=\"") + folder +
                          "\" launcher:className=\"C\" launcher:container=\"-101\" launcher:screen=\"0\" "
                          "launcher:x=\"0\" launcher:y=\"0\" />\n");
        }
        // The order has to match the loop after the write, which picks the old contents by
        // position.
        const QByteArray others[] = {workspaceFile("xml"), workspaceFile("xml-sw600dp"),
                                     workspaceFile("xml-sw720dp")};
        HotseatList list;
        ASSERT_EQ(getHotseatList(list), 0) << c.folder;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].packageName, c.folder) << c.width << "x" << c.height;
        qstrcpy(list[0].packageName, "changed");
        EXPECT_EQ(setHotseatList(list), 0);
        int i = 0;
        for (const char *folder : {"xml", "xml-sw600dp", "xml-sw720dp"}) {
            const bool written = QByteArray(folder) == c.folder;
            // Exactly one file may hold the new name: the one the reader used for the same
            // display.
            EXPECT_EQ(workspaceFile(folder).contains("changed"), written)
                << c.width << "x" << c.height << " " << folder;
            if (!written) {
                EXPECT_EQ(workspaceFile(folder), others[i]) << folder;
            }
            ++i;
        }
        HotseatList again;
        ASSERT_EQ(getHotseatList(again), 0);
        EXPECT_STREQ(again[0].packageName, "changed");
    }
}

TEST_F(TailorixListsTest, HotseatReaderTakesFavouritesOfTheHotseatOnly) {
    // Two conditions must both hold: the tag is favorite and the container is -101. That drops the
    // desktop entry, the widget and the entry without a container.
    workspace(
        "xml",
        "<favorite launcher:packageName=\"p.a\" launcher:className=\"p.a.A\" launcher:container=\"-101\" "
        "launcher:screen=\"2\" launcher:x=\"3\" launcher:y=\"0\" launcher:spanX=\"9\" />\n"
        "<favorite launcher:packageName=\"p.desk\" launcher:className=\"D\" launcher:container=\"-100\" "
        "launcher:screen=\"1\" launcher:x=\"1\" launcher:y=\"1\" />\n"
        "<appwidget launcher:packageName=\"p.w\" launcher:className=\"W\" launcher:container=\"-101\" />\n"
        "<favorite launcher:packageName=\"p.b\" launcher:container=\"-101\" launcher:screen=\"x\" "
        "launcher:x=\"99999999999\" />\n"
        "<favorite launcher:packageName=\"p.none\" />\n");
    // Starting with one element shows that a successful read replaces the list: two entries come
    // back, not three.
    HotseatList list(1);
    ASSERT_EQ(getHotseatList(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].packageName, "p.a");
    EXPECT_STREQ(list[0].className, "p.a.A");
    EXPECT_EQ(list[0].screen, 2);
    EXPECT_EQ(list[0].x, 3);
    EXPECT_EQ(list[0].y, 0);
    // Missing or non-numeric attributes read as empty or 0; huge ones are held at the int range.
    EXPECT_STREQ(list[1].packageName, "p.b");
    EXPECT_STREQ(list[1].className, "");
    EXPECT_EQ(list[1].screen, 0);
    // 99999999999 does not fit an int and is held at the largest one; the missing y and the "x"
    // given for screen do not stop the entry from being read.
    EXPECT_EQ(list[1].x, 2147483647);
}

TEST_F(TailorixListsTest, HotseatWriterReplacesEveryHotseatElement) {
    // Two elements have container -101, a widget and a favourite. The writer removes both,
    // although the reader would report only the favourite.
    workspace(
        "xml",
        "<favorite launcher:packageName=\"p.desk\" launcher:className=\"D\" launcher:container=\"-100\" "
        "launcher:screen=\"1\" launcher:x=\"1\" launcher:y=\"1\" />\n"
        "<appwidget launcher:packageName=\"p.w\" launcher:className=\"W\" launcher:container=\"-101\" />\n"
        "<favorite launcher:packageName=\"p.a\" launcher:className=\"A\" launcher:container=\"-101\" />\n");
    // Fields not set here, such as y, stay zero or empty and are still written out.
    HotseatList list(2);
    qstrcpy(list[0].packageName, "n.one");
    qstrcpy(list[0].className, "n.one.One");
    list[0].screen = 1;
    list[0].x = 2;
    qstrcpy(list[1].packageName, "n.two");
    EXPECT_EQ(setHotseatList(list), 0);
    const QByteArray file = workspaceFile("xml");
    EXPECT_TRUE(file.contains(
        "<favorite launcher:packageName=\"n.one\" launcher:className=\"n.one.One\" "
        "launcher:container=\"-101\" launcher:screen=\"1\" launcher:x=\"2\" launcher:y=\"0\" />"))
        << file.constData();
    EXPECT_TRUE(file.contains("p.desk"));
    EXPECT_FALSE(file.contains("p.w"));
    EXPECT_FALSE(file.contains("p.a"));
    // The new entries follow the desktop one, which keeps its place, and stand in the order of the
    // list.
    EXPECT_LT(file.indexOf("p.desk"), file.indexOf("n.one"));
    EXPECT_LT(file.indexOf("n.one"), file.indexOf("n.two"));

    // An empty list is allowed and clears the hotseat, leaving other containers alone.
    EXPECT_EQ(setHotseatList({}), 0);
    EXPECT_FALSE(workspaceFile("xml").contains("-101"));
    EXPECT_TRUE(workspaceFile("xml").contains("p.desk"));
    HotseatList none;
    // Favourites without a single hotseat entry give -2, whereas a file with no favourites at all
    // gives 0, as HotseatFailures shows.
    EXPECT_EQ(getHotseatList(none), -2);
}

TEST_F(TailorixListsTest, HotseatInterruptedByAComment) {
    workspace("xml",
              "<favorite launcher:packageName=\"p.a\" launcher:container=\"-101\" />\n<!-- browser -->\n"
              "<favorite launcher:packageName=\"p.b\" launcher:container=\"-101\" />\n");
    const QByteArray before = workspaceFile("xml");
    HotseatList list;
    ASSERT_EQ(getHotseatList(list), 0);
    // The reader stops at the comment and still reports success, so p.b is missing from the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].packageName, "p.a");
    // Writing this shortened list would lose p.b, or double entries; the setter refuses and the
    // file stays as it was.
    EXPECT_EQ(setHotseatList(list), -2);
    EXPECT_TRUE(loggedText().endsWith("[info]:Do not find XmlElement Hotseat! \n"));
    EXPECT_EQ(workspaceFile("xml"), before);
}

TEST_F(TailorixListsTest, HotseatFailures) {
    HotseatList list(1);
    qstrcpy(list[0].packageName, "kept");
    struct Case {
        const char *what;
        QByteArray file;  // empty: no file
        // The two codes differ when there is nothing to read: the getter logs the fact but answers
        // 0, while the setter answers -2.
        int getRc, setRc;
        const char *log;
    };
    const Case cases[] = {
        {"no file", "", -1, -1, "xml file is not exists!"},
        {"does not parse", "<favorites><favorite", -1, -1, "load xml file failed! "},
        {"no entries", "<favorites><!-- none --></favorites>", 0, -2, "XmlElement is null! "},
        {"another root", "<workspace><favorite launcher:container=\"-101\"/></workspace>", 0, -2,
         "XmlElement is null! "},
    };
    const QString path = "tmp/level2/apk/Launcher2/res/xml/default_workspace.xml";
    for (const Case &c : cases) {
        QFile::remove(at(path));
        if (!c.file.isEmpty()) {
            write(path, c.file);
        }
        HotseatList out = list;
        EXPECT_EQ(getHotseatList(out), c.getRc) << c.what;
        ASSERT_EQ(out.size(), 1u) << c.what;
        // Even where the getter answers 0 the list keeps its old entry, so a caller cannot take 0
        // to mean that the list came from the file.
        EXPECT_STREQ(out[0].packageName, "kept") << c.what;
        EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.log + "\n")) << c.what;
        EXPECT_EQ(setHotseatList(list), c.setRc) << c.what;
        EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.log + "\n")) << c.what;
        EXPECT_EQ(read(path), c.file) << c.what;
    }
}

}  // namespace
