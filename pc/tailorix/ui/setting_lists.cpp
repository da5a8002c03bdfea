// The time-zone and language choices of the Default Set page, read from the
// tool's resource lists.
#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include "cvxuitool.h"
#include "tailorix/fileutils.h"

namespace {

// Entries of every `entry` element below the root `root`, sorted; false when
// the file cannot be opened.
bool readEntries(const QString &file, const QString &root, const QString &entry, bool withZone,
                 QStringList &entries) {
    QFile f(tailorix::toolPath(file));
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    QXmlStreamReader xml(&f);
    bool rootSeen = false;
    // A parse error ends the loop like the end of the file does; the entries gathered so far are
    // kept and the result is still true.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (!rootSeen) {
            // A different root stops the reading at once, which gives an empty list and true, so
            // the combo box simply gains no rows.
            if (xml.name() != root) {
                break;
            }
            rootSeen = true;
            continue;
        }
        if (xml.name() == entry) {
            // The attribute must be taken first, because `readElementText` moves the reader on to
            // the end of the element.
            const QString zone = xml.attributes().value(QStringLiteral("zone")).toString();
            const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
            // Text "China" with zone "Asia/Shanghai" becomes "China Asia/Shanghai". The zone has
            // to stay in the row, as `timeZoneRow` finds a row by it.
            entries << (withZone ? text + QLatin1Char(' ') + zone : text);
        }
    }
    entries.sort();
    return true;
}

}  // namespace

void CvxUITool::fillTimeZoneList() {
    QStringList zones;
    if (!readEntries(QStringLiteral("./res/time_zones_by_country.xml"), QStringLiteral("timezones"),
                     QStringLiteral("timezone"), true, zones)) {
        qDebug() << "open time_zones_by_country.xml failed";
        return;
    }
    ui.comboBox_TimeZone->addItems(zones);
}

void CvxUITool::fillLanguageList() {
    QStringList languages;
    if (!readEntries(QStringLiteral("./res/language.xml"), QStringLiteral("languages"), QStringLiteral("li"),
                     false, languages)) {
        qDebug() << "open language.xml failed";
        return;
    }
    ui.comboBox_Language->addItems(languages);
}
