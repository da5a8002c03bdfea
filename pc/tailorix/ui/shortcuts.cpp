// Shortcuts that hand work to programs outside the tool: folders of the work
// tree in the file explorer, its text files in Notepad, the user guide in the
// UI language, and the tool updater. Each is started detached with an
// argument list; the command line it stands for is only a debug line.
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"

namespace {

// The path is one element of the argument list, so a space in it does not split it into two
// arguments; the debug text is put together separately and nothing runs it.
void openFolder(const QString &path) {
    qDebug() << QStringLiteral("explorer ") + path;
    tailorix::startDetachedProgram(QStringLiteral("explorer"), {path});
}

// The argument is a copy, so replacing in place leaves the caller's string as it was.
QString backslashed(QString path) {
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

}  // namespace

// ---- Folders ------------------------------------------------------------------

void CvxUITool::handleOpenDir() {
    // currentPath() uses forward slashes and normally has no trailing one, hence the leading
    // backslash in the literal: C:/tool becomes C:\tool\tmp\.
    openFolder(backslashed(QDir::currentPath() + QStringLiteral("\\tmp\\")));
}

void CvxUITool::handleOpenWorkDir() {
    openFolder(backslashed(QDir::currentPath()));
}

void CvxUITool::handleSystemButton() {
    // The literal has its backslashes already and skips backslashed(). No check that the folder
    // exists comes before the start.
    openFolder(QStringLiteral(".\\tmp\\level2\\system"));
}

void CvxUITool::handleKeyBoardMap() {
    openFolder(QStringLiteral(".\\tmp\\level2\\system\\usr\\keylayout"));
}

void CvxUITool::handleCus_ConfigButton() {
    openFolder(QStringLiteral(".\\tmp\\level2\\cus_config"));
}

void CvxUITool::handleAdvMediaBtn() {
    openFolder(QStringLiteral(".\\tmp\\level2\\media"));
}

void CvxUITool::handleAdvDataBtn() {
    openFolder(QStringLiteral(".\\tmp\\level2\\data"));
}

// ---- Files ----------------------------------------------------------------------

namespace {

// Both message arguments are plain literals: missingText is looked up by tr() at run time, so
// callers mark it with QT_TR_NOOP, while missingDebug goes to the log untranslated.
void openTextFile(CvxUITool *w, const QString &file, const char *missingText, const char *missingDebug) {
    if (!QFileInfo::exists(tailorix::toolPath(file))) {
        logCritical(w, CvxUITool::tr("Error"), CvxUITool::tr(missingText), QMessageBox::Ok);
        qDebug() << missingDebug;
        // Without this return Notepad would start on a missing file and offer to create it.
        return;
    }
    qDebug() << QStringLiteral("notepad.exe ") + file;
    tailorix::startDetachedProgram(QStringLiteral("notepad.exe"), {file});
}

}  // namespace

void CvxUITool::handleInitRc_Btn() {
    openTextFile(this, QStringLiteral("./tmp/level2/kernel/initrd/init.rc"),
                 QT_TR_NOOP("the rc file is not exist!"), "rc file is not exist!");
}

void CvxUITool::handleInitCorvaneRc_Btn() {
    openTextFile(this, QStringLiteral("./tmp/level2/kernel/initrd/init.corvane.rc"),
                 QT_TR_NOOP("the rc file is not exist!"), "rc file is not exist!");
}

void CvxUITool::handleInitCorvaneBoardRc_Btn() {
    openTextFile(this, QStringLiteral("./tmp/level2/kernel/initrd/init.corvane.board.rc"),
                 QT_TR_NOOP("the rc file is not exist!"), "rc file is not exist!");
}

void CvxUITool::handleBuildpropBtn() {
    openTextFile(this, QStringLiteral("./tmp/level2/system/build.prop"),
                 QT_TR_NOOP("build.prop is not exist!"), "build.prop is not exist!");
}

// ---- Manual and updater -----------------------------------------------------------

void CvxUITool::handleOpenManual() {
    // Both titles serve as prefixes, so a version and an extension may follow them in the file
    // name.
    const QString chinese = QString::fromUtf8("CorvaneTailorix使用说明");
    const QString english = QStringLiteral("Corvane Tailorix User Guide");
    QStringList guides;
    const QDir manual(tailorix::toolPath(QStringLiteral("./Manual")));
    // Files leaves out folders even when their names begin with a title. With NoSort the order is
    // the directory's own, which decides between two guides of one language.
    for (const QString &name : manual.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (name.startsWith(chinese) || name.startsWith(english)) {
            guides << name;
        }
    }
    const QString language = getConfigItemValue(QStringLiteral("UILanguage"));
    QString title;
    if (language.compare(QLatin1String("en_US"), Qt::CaseInsensitive) == 0) {
        title = english;
    } else if (language.compare(QLatin1String("zh_CN"), Qt::CaseInsensitive) == 0) {
        title = chinese;
    }
    QString choice;
    // Every string starts with the empty string, so without this test an unknown language would
    // open the first guide found.
    if (!title.isEmpty()) {
        for (const QString &name : guides) {
            if (name.startsWith(title)) {
                choice = name;
                break;
            }
        }
    }
    openFolder(QStringLiteral(".\\Manual\\%1").arg(choice));
}

// Nothing here waits for the updater or looks at its result, so the tool's window goes on working.
void CvxUITool::handleUpgrade() {
    tailorix::startDetachedProgram(QStringLiteral("./corvane_tool_update/Cvx_tool_updater.exe"), {});
}

// ---- Declared with the others, reached by nothing ----------------------------------

void CvxUITool::clickCombobox(QString text) {
    Q_UNUSED(text);
}

void CvxUITool::handleLoadSystemButton(int iRes) {
    Q_UNUSED(iRes);
}

void CvxUITool::handleLoadCus_config(int iRes) {
    Q_UNUSED(iRes);
}
