/*
 * Reads the launcher's wallpaper names out of an Android resource text and sorts them into system
 * and user pictures. The text first passes a streaming depth check, then becomes a DOM document,
 * in which the "wallpapers" array is looked up and its items are filtered by name. The lists are
 * touched only after the text has parsed.
 */
#include "wallpaper_list.h"

#include <QXmlStreamReader>

const QString kUserWallpaperPrefix = QStringLiteral("cvxwallpaper_cus_");

bool isSafeWallpaperName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

namespace {

constexpr int kMaxDepth = 200;

// Element nesting as a streaming reader sees it, which needs no stack.
bool nestingWithin(const QByteArray &xml, int limit) {
    QXmlStreamReader reader(xml);
    int depth = 0;
    // A syntax error ends this loop too, so malformed text passes here and is left for setContent
    // to refuse.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // With a limit of 200, the 200th open element still passes and the 201st stops the scan.
        if (token == QXmlStreamReader::StartElement && ++depth > limit) {
            return false;
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool loadWallpaperDocument(const QByteArray &xml, QDomDocument &document) {
    // The depth check has to come first, since setContent builds the whole tree.
    return nestingWithin(xml, kMaxDepth) && document.setContent(xml, false);
}

QDomElement wallpaperArray(const QDomDocument &document) {
    for (QDomNode top = document.firstChild(); !top.isNull(); top = top.nextSibling()) {
        if (!top.isElement() || top.nodeName() != QLatin1String("resources")) {
            continue;
        }
        for (QDomElement e = top.firstChildElement(QStringLiteral("string-array")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("string-array"))) {
            if (e.attribute(QStringLiteral("name")) == QLatin1String("wallpapers")) {
                return e;
            }
        }
    }
    return {};
}

bool parseWallpaperList(const QByteArray &xml, const QString &folder, QStringList &system, QStringList &user,
                        QStringList *skipped) {
    QDomDocument document;
    if (!loadWallpaperDocument(xml, document)) {
        return false;
    }
    const QDomElement array = wallpaperArray(document);
    // Child elements count whatever their tag; a null array has none, so the loop is skipped and
    // the result is true.
    for (QDomElement item = array.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        const QString name = item.text();
        if (!isSafeWallpaperName(name)) {
            if (skipped) {
                *skipped << name;
            }
            continue;
        }
        (name.startsWith(kUserWallpaperPrefix) ? user : system) << folder + name + QStringLiteral(".jpg");
    }
    return true;
}
