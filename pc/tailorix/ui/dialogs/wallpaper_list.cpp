#include "wallpaper_list.h"

const QString kUserWallpaperPrefix = QStringLiteral("cvxwallpaper_cus_");

bool isSafeWallpaperName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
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
    if (!document.setContent(xml, false)) {
        return false;
    }
    const QDomElement array = wallpaperArray(document);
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
