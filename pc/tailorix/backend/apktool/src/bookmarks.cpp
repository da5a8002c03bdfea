// The browser's preset bookmarks: the string-array "bookmarks" of the
// Browser's arrays.xml, a title item and an address item per bookmark.
// Titles are UTF-8 in the file and in the local code page in memory.
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include <QFileInfo>

#include "tailorix/apktool_interface.h"
#include "work_tree.h"

namespace tailorix {

namespace {

QString arraysPath() {
    // An item's path is built from both roots, and the callers below treat an empty result as a
    // missing file.
    return worktree::rootedPath(level2Root, apkRoot, "Browser/res/values/arrays.xml");
}

// The text cut to at most `limit` bytes without splitting a UTF-8 character.
QByteArray fitUtf8(QByteArray text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    // A continuation byte has the bit pattern 10xxxxxx, so the cut moves back until the first
    // dropped byte starts a character. With limit 4 and "abc" followed by the bytes C3 A9, byte 4
    // is A9, the cut moves to 3 and "abc" remains.
    int cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.truncate(cut);
    return text;
}

// A title in the local code page, cut to the record's field at a character.
QByteArray localTitle(const QByteArray &utf8, int limit) {
    QString title = QString::fromUtf8(utf8);
    QByteArray local = win32::toAcp(title);
    // The title is shortened as text and converted again each time, because the number of bytes a
    // character takes depends on the code page. Cutting the converted bytes could leave half of a
    // double-byte character.
    while (local.size() > limit) {
        title.chop(1);
        local = win32::toAcp(title);
    }
    return local;
}

// Cuts at a byte, not at a character, so callers that care about whole characters shorten the text
// first. The field ends in a zero byte even when the text is cut; fieldSize must be at least 1.
void copyField(char *field, int fieldSize, const QByteArray &bytes) {
    const int length = std::min(bytes.size(), fieldSize - 1);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(length));
    field[length] = '\0';
}

// A missing item and an item without text both give an empty array, so callers need no null check
// of their own.
QByteArray itemText(const TiXmlElement *item) {
    const char *text = item ? item->GetText() : nullptr;
    return text ? QByteArray(text) : QByteArray();
}

// NoArray means there is no string-array at all, NotNamed that there are some but none is the
// wanted one. setBookMarks reports the two with different codes.
enum class Found { Array, NoArray, NotNamed };

// The first array with the right name wins. In both failure cases the array pointer comes back
// null, so it may be used only after Found::Array.
Found findBookmarks(TiXmlDocument &document, TiXmlElement *&array) {
    TiXmlElement *resources = document.FirstChildElement("resources");
    array = resources ? resources->FirstChildElement("string-array") : nullptr;
    if (!array) {
        return Found::NoArray;
    }
    for (; array; array = array->NextSiblingElement("string-array")) {
        const char *name = array->Attribute("name");
        if (name && std::strcmp(name, "bookmarks") == 0) {
            return Found::Array;
        }
    }
    return Found::NotNamed;
}

}  // namespace

// On success the caller owns the list and releases it with freeBookMarks. Most failures leave
// *list untouched, so the caller should set it to null beforehand; running out of memory returns
// -1 but hands over the nodes built so far.
int getBookMarks(BookMarks **list) {
    if (!list) {
        worktree::log(QStringLiteral("getBookMarks invalid param!"));
        return -1;
    }
    const QString path = arraysPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        worktree::log(QStringLiteral("xml file is not exists!"));
        return -1;
    }
    TiXmlDocument document;
    if (!worktree::loadXml(path, worktree::XmlEncoding::Utf8, document)) {
        worktree::log(QStringLiteral("load xml file failed! "));
        return -1;
    }
    TiXmlElement *array = nullptr;
    switch (findBookmarks(document, array)) {
        case Found::NoArray:
            worktree::log(QStringLiteral("XmlElement is null! "));
            return -1;
        case Found::NotNamed:
            worktree::log(QStringLiteral("can found bookmarks element! "));
            return -1;
        case Found::Array:
            break;
    }
    const TiXmlElement *item = array->FirstChildElement("item");
    if (!item) {
        *list = nullptr;
        return 0;
    }
    BookMarks *head = nullptr;
    // Points at the link to fill next, first head and then each node's next, so the first node
    // needs no special case.
    BookMarks **tail = &head;
    while (item) {
        // The zeroed memory makes next null, which keeps the list properly ended after every node
        // that is linked in.
        auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
        if (!node) {
            worktree::log(QStringLiteral("malloc BookMarks failed! "));
            if (head) {
                *list = head;
            }
            return -1;
        }
        *tail = node;
        tail = &node->next;

        char title[sizeof node->name] = {};
        // The title is first fitted as UTF-8, then converted and fitted again, since the converted
        // text may have another length.
        copyField(title, sizeof title, fitUtf8(itemText(item), sizeof title - 1));
        if (isUtf8Text(title, sizeof title)) {
            copyField(node->name, sizeof node->name, localTitle(title, sizeof node->name - 1));
        } else {
            // Bytes that do not pass as UTF-8 are kept as they are. The buffer was declared with
            // the size of the name field, so the whole copy fits.
            std::memcpy(node->name, title, sizeof title);
        }
        // A last title without its address keeps an empty one.
        const TiXmlElement *address = item->NextSiblingElement("item");
        copyField(node->url, sizeof node->url, fitUtf8(itemText(address), sizeof node->url - 1));
        // Steps over title and address together. Items T1, A1, T2 give two nodes, the second with
        // an empty url, and the null address then ends the loop.
        item = address ? address->NextSiblingElement("item") : nullptr;
    }
    *list = head;
    return 0;
}

// Replaces the whole array with the given list, which stays the caller's. A null list, which is
// also what an empty list looks like, is refused with -1 before the file is opened.
int setBookMarks(const BookMarks *list) {
    if (!list) {
        worktree::log(QStringLiteral("invalid param!"));
        return -1;
    }
    const QString path = arraysPath();
    if (path.isEmpty() || !QFileInfo(path).isReadable()) {
        worktree::log(QStringLiteral("xml file is not exists!"));
        return -1;
    }
    TiXmlDocument document;
    if (!worktree::loadXml(path, worktree::XmlEncoding::Utf8, document)) {
        worktree::log(QStringLiteral("load xml file failed! "));
        return -1;
    }
    TiXmlElement *array = nullptr;
    switch (findBookmarks(document, array)) {
        case Found::NoArray:
            worktree::log(QStringLiteral("XmlElement is null! "));
            return -2;
        case Found::NotNamed:
            worktree::log(QStringLiteral("Unable to set item bookmarks "));
            return -3;
        case Found::Array:
            break;
    }
    // Removes the child nodes only. The element keeps its name attribute, by which findBookmarks
    // finds it next time.
    array->Clear();
    // LinkEndChild hands the new nodes to their parent, so the document frees them and nothing is
    // deleted here.
    auto addItem = [array](const QByteArray &text) {
        auto *item = new TiXmlElement("item");
        item->LinkEndChild(new TiXmlText(text.constData()));
        array->LinkEndChild(item);
    };
    for (const BookMarks *node = list; node; node = node->next) {
        // The length is bounded by the field, so a name that fills it without a zero byte is not
        // read past its end.
        const QByteArray name(node->name, static_cast<int>(strnlen(node->name, sizeof node->name)));
        if (isUtf8Text(node->name, sizeof node->name)) {
            addItem(name);
        } else {
            WCHAR wide[257] = {};
            // Because the length is passed explicitly, no terminator is written. The limit of 256
            // units leaves the last of the 257 places for the zero set below, and a failed
            // conversion returns 0 and yields an empty title.
            const int units = MultiByteToWideChar(CP_ACP, 0, name.constData(), name.size(), wide, 256);
            wide[units > 0 ? units : 0] = 0;
            addItem(unicodeToUtf8(wide));
        }
        // The address must follow its title directly, since getBookMarks pairs the items by
        // position alone.
        addItem(QByteArray(node->url, static_cast<int>(strnlen(node->url, sizeof node->url))));
    }
    // Until this call the changes exist only in memory, so each earlier failure leaves the file as
    // it was.
    if (!worktree::saveXml(path, document)) {
        worktree::log(QStringLiteral("save xml file failed! "));
        return -1;
    }
    return 0;
}

int freeBookMarks(BookMarks *list) {
    while (list) {
        // The link is read before its node is freed. std::free matches the std::calloc that makes
        // the nodes, and a null list is accepted.
        BookMarks *next = list->next;
        std::free(list);
        list = next;
    }
    return 0;
}

}  // namespace tailorix
