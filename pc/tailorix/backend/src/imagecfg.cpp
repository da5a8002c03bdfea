/*
 * Reads and edits the list of items in image.cfg files and looks up settings in an XML table.
 * Paths go through toolPath before they are opened. The insert functions work in two layers: one
 * edits a byte array in memory, and the other loads a file, calls the first and writes the result
 * back only when an entry really went in. Nothing is cached, so each call opens its file afresh
 * and sees what earlier calls wrote.
 */
#include "tailorix/imagecfg.h"

#include <QDomDocument>
#include <QFile>

#include "tailorix/fileutils.h"
#include "tailorix/logger.h"

namespace {

const QString kImageCfg = QStringLiteral("./tmp/level1/image.cfg");
const QString kConfigItems = QStringLiteral("./res/ConfigItem.xml");

bool named(const QDomNode &node, const char *name) {
    return node.isElement() && node.nodeName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Adds one line at the end of the file, creating the file if needed. The three values go in with a
// single arg call, so a "%1" inside a file name is not replaced in turn.
void appendImageCfgItem(const QString &fileName, const QString &mainType, const QString &subType) {
    QFile file(tailorix::toolPath(kImageCfg));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        Logger::write(QStringLiteral("Fail to open image.cfg"), 0, true);
        return;
    }
    const QString line =
        QStringLiteral("file=\"%1\"  main_type=\"%2\"  sub_type=\"%3\"\r\n").arg(fileName, mainType, subType);
    file.write(line.toLatin1());
    file.close();
}

// The closing quote is part of the search, so looking for boot does not match file="boot2". The
// comparison is case-sensitive.
bool imageCfgListsItem(const QByteArray &list, const QString &fileName) {
    return list.contains("file=\"" + fileName.toUtf8() + '"');
}

ImageCfgInsert insertImageCfgItem(QByteArray &list, const QString &fileName, const QByteArray &entry) {
    if (imageCfgListsItem(list, fileName)) {
        return ImageCfgInsert::AlreadyListed;
    }
    const int header = list.indexOf("[LIST_NORMAL]");
    if (header < 0) {
        return ImageCfgInsert::NoHeader;
    }
    const int lineEnd = list.indexOf('\n', header);
    if (lineEnd < 0) {
        return ImageCfgInsert::NoLineEnd;
    }
    // The entry goes in before the header's own line feed, which makes it the first of the
    // section. "[LIST_NORMAL]\r\nA" becomes "[LIST_NORMAL]\r\nE\r\n\nA": the old line feed ends up
    // behind the entry as an empty line.
    list.insert(lineEnd, '\n' + entry + "\r\n");
    return ImageCfgInsert::Inserted;
}

// NoHeader also stands for a file that cannot be read or written back, not just for a missing
// section.
ImageCfgInsert insertImageCfgItemInFile(const QString &path, const QString &fileName,
                                        const QByteArray &entry) {
    QFile file(tailorix::toolPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return ImageCfgInsert::NoHeader;
    }
    QByteArray list = file.readAll();
    file.close();
    const ImageCfgInsert result = insertImageCfgItem(list, fileName, entry);
    if (result != ImageCfgInsert::Inserted) {
        return result;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list) != list.size()) {
        return ImageCfgInsert::NoHeader;
    }
    return result;
}

bool imageCfgFileListsItem(const QString &path, const QString &fileName) {
    QFile file(tailorix::toolPath(path));
    return file.open(QIODevice::ReadOnly) && imageCfgListsItem(file.readAll(), fileName);
}

QString getConfigItemValue(const QString &key) {
    if (key.isEmpty()) {
        return {};
    }
    QFile file(tailorix::toolPath(kConfigItems));
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::write(QStringLiteral("Unable to find %1!").arg(kConfigItems), 0, true);
        return {};
    }
    QDomDocument doc;
    if (!doc.setContent(&file)) {
        Logger::write(QStringLiteral("Failed to parse %1!").arg(kConfigItems), 0, true);
        return {};
    }
    file.close();

    QString result;
    for (QDomNode config = doc.firstChild(); !config.isNull(); config = config.nextSibling()) {
        if (!named(config, "Configuration")) {
            continue;
        }
        for (QDomNode item = config.firstChild(); !item.isNull(); item = item.nextSibling()) {
            if (!named(item, "Item")) {
                continue;
            }
            QString name;
            QString value;
            for (QDomNode child = item.firstChild(); !child.isNull(); child = child.nextSibling()) {
                if (named(child, "ItemName")) {
                    name = child.toElement().text();
                } else if (named(child, "ItemValue")) {
                    value = child.toElement().text();
                }
            }
            // Items with an empty name or value are passed over, so a later item of the same name
            // can still supply the value. Within one Configuration element the first full match
            // wins.
            if (!name.isEmpty() && !value.isEmpty() && name.compare(key, Qt::CaseInsensitive) == 0) {
                result = value;
                break;
            }
        }
    }
    return result;
}
