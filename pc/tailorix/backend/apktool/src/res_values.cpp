// Resource values: the named elements of the decoded applications'
// "res/values" files.
#include <tinyxml.h>

#include <iterator>

#include <QFileInfo>

#include "tailorix/apktool_interface.h"
#include "work_tree.h"

namespace tailorix {

namespace {

// Reads and replaces the text of one named element in an unpacked application's values file. A
// kind number selects the file and element name from a table, the path is built below the work
// tree, and the loaded document is searched by the "name" attribute. The getter answers with no
// value at whichever step fails. The setter tells the cases apart: -1 for a file that cannot be
// found, loaded or saved, -2 for no element of the kind, -3 for no element of that name.
struct KindFiles {
    const char *file;
    const char *element;
};
// The kind number is the position in this table, so rows cannot be reordered freely: kind 1 gives
// strings.xml and "string".
constexpr KindFiles kKinds[] = {
    {"integers.xml", "integer"}, {"strings.xml", "string"},      {"fractions.xml", "fraction"},
    {"bools.xml", "bool"},       {"arrays.xml", "string-array"},
};

const KindFiles *kindFiles(int kind) {
    return kind >= 0 && kind < static_cast<int>(std::size(kKinds)) ? &kKinds[kind] : nullptr;
}

QString resourcePath(const QByteArray &application, const KindFiles &kind) {
    return worktree::rootedPath(level2Root, apkRoot, application + "/res/values/" + kind.file);
}

// Null both when the top element is not "resources" and when it has no child of this kind.
TiXmlElement *firstOfKind(TiXmlDocument &document, const KindFiles &kind) {
    TiXmlElement *resources = document.FirstChildElement("resources");
    return resources ? resources->FirstChildElement(kind.element) : nullptr;
}

// With duplicate names the first one wins; elements without a name are passed over.
TiXmlElement *named(TiXmlElement *first, const KindFiles &kind, const QByteArray &name) {
    for (TiXmlElement *e = first; e; e = e->NextSiblingElement(kind.element)) {
        const char *attribute = e->Attribute("name");
        if (attribute && name == attribute) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

Text getResValue(const QByteArray &application, int kind, const QByteArray &name) {
    const KindFiles *files = kindFiles(kind);
    // An unknown kind leaves the path empty, so the next test also keeps *files from being used
    // while null.
    const QString path = files ? resourcePath(application, *files) : QString();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        worktree::log(QStringLiteral("xml file is not exists!"));
        return std::nullopt;
    }
    TiXmlDocument document;
    if (!worktree::loadXml(path, worktree::XmlEncoding::Detect, document)) {
        worktree::log(QStringLiteral("load xml file failed!"));
        return std::nullopt;
    }
    TiXmlElement *first = firstOfKind(document, *files);
    if (!first) {
        worktree::log(QStringLiteral("XmlElement is null! "));
        return std::nullopt;
    }
    const TiXmlElement *match = named(first, *files, name);
    // GetText gives null unless the element's first child is text, so an empty element reads like
    // a missing one.
    const char *text = match ? match->GetText() : nullptr;
    if (!text) {
        return std::nullopt;
    }
    return QByteArray(text);
}

int setResValue(const QByteArray &application, int kind, const QByteArray &name, const QByteArray &value) {
    const KindFiles *files = kindFiles(kind);
    const QString path = files ? resourcePath(application, *files) : QString();
    if (path.isEmpty() || !QFileInfo(path).isReadable()) {
        worktree::log(QStringLiteral("xml file is not exists!"));
        return -1;
    }
    TiXmlDocument document;
    if (!worktree::loadXml(path, worktree::XmlEncoding::Detect, document)) {
        worktree::log(QStringLiteral("load xml file failed!"));
        return -1;
    }
    TiXmlElement *first = firstOfKind(document, *files);
    if (!first) {
        worktree::log(QStringLiteral("XmlElement is null!"));
        return -2;
    }
    TiXmlElement *match = named(first, *files, name);
    if (!match) {
        worktree::log(
            QStringLiteral("Unable to set item %1=%2 ").arg(win32::fromAcp(name), win32::fromAcp(value)));
        return -3;
    }
    // Clear deletes the children but keeps the attributes, so the element can still be found by
    // its name.
    match->Clear();
    match->LinkEndChild(new TiXmlText(value.constData()));
    if (!worktree::saveXml(path, document)) {
        worktree::log(QStringLiteral("save xml file failed!"));
        return -1;
    }
    return 0;
}

}  // namespace tailorix
