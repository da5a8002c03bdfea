/*
 * Builds the three-checkbox window from fixed positions and turns the ticks into three result
 * flags. The caller runs run(), checks that it returned QDialog::Accepted, and then reads the
 * flags, which stay as they were when Cancel is pressed. With the test answers on, one answer line
 * is played through the same buttons a user would press, so both ways end in the same handlers.
 */
#include "dialogs/export_setting_file.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include "tailorix/prompts.h"

namespace {

// Looks texts up under the "ExportSettingFile" context, so renaming that string detaches the
// existing translations.
QString tr2(const char *text) {
    return QCoreApplication::translate("ExportSettingFile", text);
}

}  // namespace

// The boxes stay enabled at every depth level: no level the level dialog
// offers restricts which groups can be carried.
ExportSettingFile::ExportSettingFile(QWidget *parent, bool forExport, int depthLevel)
    : QDialog(parent), forExport(forExport), depthLevel(depthLevel) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ExportSettingFile"));
    }
    resize(379, 252);
    setFont(QFont(QStringLiteral("Times New Roman"), 11));
    setWindowTitle(tr2("ExportSettingFile"));

    auto box = [this](const char *name, int x, int y, int w, int h, const char *text) {
        auto *b = new QCheckBox(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, h);
        b->setText(tr2(text));
        return b;
    };
    auto button = [this](const char *name, int x, const char *text) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 200, 75, 28);
        b->setText(tr2(text));
        return b;
    };
    checkBox_Product = box("checkBox_Product", 80, 30, 171, 21, "Product Information");
    checkBox_Default = box("checkBox_Default", 80, 80, 140, 21, "Default Setting");
    checkBox__Partition = box("checkBox__Partition", 80, 130, 140, 21, "Partition Size");
    pushButton_OK = button("pushButton_OK", 170, "OK");
    pushButton_Cancel = button("pushButton_Cancel", 270, "Cancel");

    connect(pushButton_Cancel, &QPushButton::clicked, this, &ExportSettingFile::handleCancelBtn);
    connect(pushButton_OK, &QPushButton::clicked, this, &ExportSettingFile::handleOKBtn);
}

void ExportSettingFile::handleOKBtn() {
    if (checkBox_Product->isChecked()) {
        productInformation = true;
    }
    if (checkBox_Default->isChecked()) {
        defaultSetting = true;
    }
    if (checkBox__Partition->isChecked()) {
        partitionSize = true;
    }
    accept();
}

void ExportSettingFile::handleCancelBtn() {
    reject();
}

int ExportSettingFile::run() {
    if (tailorix::testAnswersActive()) {
        // The zero timer fires only once exec() has started its event loop, so the answer meets a
        // dialog that is already open. A missing answer becomes an empty string, which ends in
        // Cancel.
        QTimer::singleShot(0, this, [this] {
            const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
            tailorix::recordTestAnswer(windowTitle(), QStringLiteral("choices"), answer);
            playAnswer(answer);
        });
    }
    return exec();
}

void ExportSettingFile::playAnswer(const QString &answer) {
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 4 && words[0] == QLatin1String("choices")) {
        // The order matches the answer's words: boxes[i] belongs to words[i + 1].
        QCheckBox *const boxes[] = {checkBox_Product, checkBox_Default, checkBox__Partition};
        bool valid = true;
        for (int i = 1; i < 4; ++i) {
            valid = valid && (words[i] == QLatin1String("0") || words[i] == QLatin1String("1"));
        }
        // All three words are checked before a box is touched, so "choices 1 2 0" ticks nothing
        // and cancels.
        if (valid) {
            for (int i = 0; i < 3; ++i) {
                // click() toggles, hence the comparison first. On a fresh dialog "choices 1 0 1"
                // clicks the product and partition boxes and leaves the default box alone.
                if (boxes[i]->isChecked() != (words[i + 1] == QLatin1String("1"))) {
                    boxes[i]->click();
                }
            }
            pushButton_OK->click();
            return;
        }
    }
    pushButton_Cancel->click();
}
