// Writing one item of "./res/ConfigItem.xml", the tool's own settings file.
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"

namespace {

// Stores one named value in an XML settings document. The file is parsed into a tree, the first
// item of that name gets the new text or a new item is appended, and the tree is written back as a
// whole. An empty argument returns false silently, while the later failures are reported through
// logCritical first.
const QString kConfigItems = QStringLiteral("./res/ConfigItem.xml");

// Element names match in any letter case, although XML itself tells case apart.
bool named(const QDomNode &node, const QString &name) {
    return node.nodeName().compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool CvxUITool::setConfigItemValue(const QString &name, const QString &value) {
    // An empty value is refused because the search below skips items with no value: a stored one
    // would not be found again, and the next call would append a second item of the same name.
    if (name.isEmpty() || value.isEmpty()) {
        return false;
    }
    const QString path = tailorix::toolPath(kConfigItems);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logCritical(this, tr("Error"), tr("Unable to find %1!").arg(kConfigItems));
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(&file)) {
        logCritical(this, tr("Error"), tr("Failed to parse %1!").arg(kConfigItems));
        return false;
    }
    // Closed before the save, since on Windows an open handle can keep the file from being
    // replaced.
    file.close();

    // The search leaves two results: the Configuration element a new item would go into, and the
    // ItemValue node to rewrite. A non-null matchValue also ends the outer loop, so the inner
    // break stops both.
    QDomElement configuration;
    QDomNode matchValue;
    for (QDomNode top = doc.firstChild(); !top.isNull() && matchValue.isNull(); top = top.nextSibling()) {
        if (!named(top, QStringLiteral("Configuration"))) {
            continue;
        }
        configuration = top.toElement();
        for (QDomNode item = top.firstChild(); !item.isNull(); item = item.nextSibling()) {
            if (!named(item, QStringLiteral("Item"))) {
                continue;
            }
            QString itemName;
            QString itemValue;
            QDomNode valueNode;
            for (QDomNode child = item.firstChild(); !child.isNull(); child = child.nextSibling()) {
                if (named(child, QStringLiteral("ItemName"))) {
                    itemName = child.toElement().text();
                } else if (named(child, QStringLiteral("ItemValue"))) {
                    itemValue = child.toElement().text();
                    valueNode = child;
                }
            }
            if (!itemName.isEmpty() && !itemValue.isEmpty() &&
                itemName.compare(name, Qt::CaseInsensitive) == 0) {
                matchValue = valueNode;
                break;
            }
        }
    }

    if (matchValue.isNull()) {
        if (configuration.isNull()) {
            // Nothing to append to: the file is not a settings file of the tool.
            logCritical(this, tr("Error"), tr("Failed to parse %1!").arg(kConfigItems));
            return false;
        }
        QDomElement item = doc.createElement(QStringLiteral("Item"));
        QDomElement itemName = doc.createElement(QStringLiteral("ItemName"));
        itemName.appendChild(doc.createTextNode(name));
        QDomElement itemValue = doc.createElement(QStringLiteral("ItemValue"));
        itemValue.appendChild(doc.createTextNode(value));
        item.appendChild(itemName);
        item.appendChild(itemValue);
        configuration.appendChild(item);
    } else {
        // The match required a non-empty text, so the node has a first child to replace.
        matchValue.replaceChild(doc.createTextNode(value), matchValue.firstChild());
    }

    // Written as UTF-8 under a declaration that says so: a declaration the
    // reader tolerated (an unknown encoding, say) would be written back as it
    // came and leave a file nothing can read.
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isProcessingInstruction() && n.toProcessingInstruction().target() == QLatin1String("xml")) {
            doc.replaceChild(doc.createProcessingInstruction(
                                 QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")),
                             n);
            // The replaced node is no longer in the document, so the loop must not step on from
            // it.
            break;
        }
    }

    // Replaced whole, so a failed write leaves the former file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logCritical(this, tr("Error"), tr("Failed to open %1!").arg(kConfigItems));
        return false;
    }
    QTextStream stream(&out);
    stream.setCodec("UTF-8");
    doc.save(stream, 4);
    // QTextStream buffers its output, so the text has to be pushed into the save file before
    // commit puts that file in place of the old one.
    stream.flush();
    if (!out.commit()) {
        logCritical(this, tr("Error"), tr("Failed to open %1!").arg(kConfigItems));
        return false;
    }
    return true;
}
