// The launcher's hotseat: the favourites of Launcher2's default_workspace.xml
// whose container is -101, in the workspace file for the display's size.
#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include <QFileInfo>

#include "tailorix/apktool_interface.h"
#include "work_tree.h"

namespace tailorix {

namespace {

// Reads and rewrites the hotseat entries of a launcher workspace file in the unpacked image. Both
// public calls pick the file from the display's shorter side, load it through loadWorkspace into a
// TinyXML document they own, and step through the children of "favorites" with walkEntries.
// Reading copies the matching entries into fixed-size records; writing removes the matching
// entries, links new ones at the end and saves the whole document. The element pointers handed
// around belong to that document and are good only while it lives.
constexpr char kHotseatContainer[] = "-101";

// Empty when a root is unset or the file is not reachable below the tree; loadWorkspace reports
// that as NoFile.
QString workspacePath() {
    int width = 0;
    int height = 0;
    getScreenResolution(width, height);
    return worktree::rootedPath(level2Root, apkRoot, hotseatWorkspaceFile(std::min(width, height)));
}

// strncpy adds no terminator when the text fills the count, so the last byte is set by hand. Texts
// over 127 bytes are cut, and a null text becomes an empty field.
void copyField(char (&field)[128], const char *text) {
    std::strncpy(field, text ? text : "", sizeof field - 1);
    field[sizeof field - 1] = '\0';
}

// The entries of "favorites" in order, as long as they follow one another:
// false when a comment or text comes between them.
template <typename Visit>
bool walkEntries(TiXmlElement *first, Visit visit) {
    // The first element must not be null: its sibling is asked for before any test.
    for (TiXmlElement *e = first;;) {
        TiXmlNode *next = e->NextSibling();
        visit(e);
        if (!next) {
            return true;
        }
        // ToElement gives null for a comment or text node. The entries before it have been visited
        // by then, so a caller that needs the full list must check the result.
        e = next->ToElement();
        if (!e) {
            return false;
        }
    }
}

enum class Loaded { Entries, NoFile, NotLoaded, NoEntries };

// With mustBeReadable false, an existing but unreadable file gets past the first test and ends as
// NotLoaded. The two element pointers are set only once the document has loaded, and favorites may
// still be null on NoEntries.
Loaded loadWorkspace(const QString &path, bool mustBeReadable, TiXmlDocument &document,
                     TiXmlElement *&favorites, TiXmlElement *&first) {
    const QFileInfo info(path);
    if (path.isEmpty() || !(mustBeReadable ? info.isReadable() : info.exists())) {
        worktree::log(QStringLiteral("xml file is not exists!"));
        return Loaded::NoFile;
    }
    if (!worktree::loadXml(path, worktree::XmlEncoding::Detect, document)) {
        worktree::log(QStringLiteral("load xml file failed! "));
        return Loaded::NotLoaded;
    }
    favorites = document.FirstChildElement("favorites");
    first = favorites ? favorites->FirstChildElement() : nullptr;
    if (!first) {
        worktree::log(QStringLiteral("XmlElement is null! "));
        return Loaded::NoEntries;
    }
    return Loaded::Entries;
}

}  // namespace

const char *hotseatWorkspaceFile(int smallerSide) {
    if (smallerSide >= 720) {
        return "Launcher2/res/xml-sw720dp/default_workspace.xml";
    }
    if (smallerSide >= 600) {
        return "Launcher2/res/xml-sw600dp/default_workspace.xml";
    }
    return "Launcher2/res/xml/default_workspace.xml";
}

// Returns -1 when the file is absent or does not load, and 0 with the list untouched when it has
// no entries. Otherwise the list is refilled, and -2 means that no entry matched.
int getHotseatList(HotseatList &list) {
    TiXmlDocument document;
    TiXmlElement *favorites = nullptr;
    TiXmlElement *first = nullptr;
    switch (loadWorkspace(workspacePath(), false, document, favorites, first)) {
        case Loaded::NoFile:
        case Loaded::NotLoaded:
            return -1;
        case Loaded::NoEntries:
            return 0;
        case Loaded::Entries:
            break;
    }
    list.clear();
    walkEntries(first, [&list](TiXmlElement *e) {
        const char *container = e->Attribute("launcher:container");
        // The container is compared as a number here, and the element must also be named
        // "favorite".
        if (!container || worktree::leadingInt(container) != -101 || e->ValueStr() != "favorite") {
            return;
        }
        HotseatEntry entry{};
        copyField(entry.packageName, e->Attribute("launcher:packageName"));
        copyField(entry.className, e->Attribute("launcher:className"));
        // A missing attribute reads as 0, since leadingInt takes a null text.
        entry.screen = worktree::leadingInt(e->Attribute("launcher:screen"));
        entry.x = worktree::leadingInt(e->Attribute("launcher:x"));
        entry.y = worktree::leadingInt(e->Attribute("launcher:y"));
        list.push_back(entry);
    });
    return list.empty() ? -2 : 0;
}

int setHotseatList(const HotseatList &list) {
    const QString path = workspacePath();
    TiXmlDocument document;
    TiXmlElement *favorites = nullptr;
    TiXmlElement *first = nullptr;
    switch (loadWorkspace(path, true, document, favorites, first)) {
        case Loaded::NoFile:
        case Loaded::NotLoaded:
            return -1;
        case Loaded::NoEntries:
            return -2;
        case Loaded::Entries:
            break;
    }
    std::vector<TiXmlElement *> hotseat;
    // The matches are only collected during the walk, so a broken sequence returns -2 before any
    // element is removed.
    const bool whole = walkEntries(first, [&hotseat](TiXmlElement *e) {
        const char *container = e->Attribute("launcher:container");
        if (container && std::strcmp(container, kHotseatContainer) == 0) {
            hotseat.push_back(e);
        }
    });
    if (!whole) {
        worktree::log(QStringLiteral("Do not find XmlElement Hotseat! "));
        return -2;
    }
    for (TiXmlElement *e : hotseat) {
        // RemoveChild also deletes the element, so the pointers in hotseat are dead after this
        // loop.
        favorites->RemoveChild(e);
    }
    for (const HotseatEntry &entry : list) {
        auto *favorite = new TiXmlElement("favorite");
        // strnlen keeps the read inside the field even if the caller filled it without a
        // terminator.
        favorite->SetAttribute(
            "launcher:packageName",
            std::string(entry.packageName, strnlen(entry.packageName, sizeof entry.packageName)));
        favorite->SetAttribute(
            "launcher:className",
            std::string(entry.className, strnlen(entry.className, sizeof entry.className)));
        favorite->SetAttribute("launcher:container", kHotseatContainer);
        favorite->SetAttribute("launcher:screen", entry.screen);
        favorite->SetAttribute("launcher:x", entry.x);
        favorite->SetAttribute("launcher:y", entry.y);
        // The document takes ownership of the new element. Entries land after the remaining
        // children, in list order; an empty list just removes the old ones.
        favorites->LinkEndChild(favorite);
    }
    if (!worktree::saveXml(path, document)) {
        worktree::log(QStringLiteral("save xml file failed! "));
        return -1;
    }
    return 0;
}

}  // namespace tailorix
