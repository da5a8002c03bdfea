/*
 * Shows a modal box with the PC's removable drives in a combo box and keeps the chosen one in
 * selectedDisk. The constructor fills the combo once, so a drive plugged in while the dialog is
 * open does not appear. OK copies the current entry before it accepts; Cancel and Escape reject
 * and leave selectedDisk as it was. With test answers on, run() queues one answer that playAnswer
 * turns into a click or an Escape key.
 */
#include "dialogs/total_nand_size_dlg.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "tailorix/prompts.h"
#include "win32/win32.h"

namespace {

QString tr2(const char *text) {
    return QCoreApplication::translate("QTotalNandSize", text);
}

}  // namespace

QTotalNandSize::QTotalNandSize(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("QTotalNandSize"));
    }
    resize(267, 177);
    setFont(QFont(QStringLiteral("Times New Roman"), 11));
    setWindowTitle(tr2("QTotalNandSize"));

    pushButton_OK = new QPushButton(tr2("OK"), this);
    pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
    pushButton_OK->setGeometry(40, 130, 71, 28);
    pushButton_Cancel = new QPushButton(tr2("Cancel"), this);
    pushButton_Cancel->setObjectName(QStringLiteral("pushButton_Cancel"));
    pushButton_Cancel->setGeometry(160, 130, 71, 28);
    lineEdit_NandSize = new QLineEdit(this);
    lineEdit_NandSize->setObjectName(QStringLiteral("lineEdit_NandSize"));
    lineEdit_NandSize->setGeometry(50, 100, 141, 21);
    label = new QLabel(tr2("Please choose Nand Disk:"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(30, 20, 231, 31);
    comboBox_DISK = new QComboBox(this);
    comboBox_DISK->setObjectName(QStringLiteral("comboBox_DISK"));
    comboBox_DISK->setGeometry(40, 65, 171, 24);
    comboBox_DISK->setLayoutDirection(Qt::LeftToRight);

    lineEdit_NandSize->hide();
    connect(pushButton_OK, &QPushButton::clicked, this, &QTotalNandSize::handleOKBtn);
    connect(pushButton_Cancel, &QPushButton::clicked, this, &QTotalNandSize::handleCancelBtn);
    comboBox_DISK->addItems(removableDrives());
}

QStringList QTotalNandSize::removableDrives() {
    QStringList result;
    WCHAR buffer[MAX_PATH] = {};
    // On success the length counts the NUL after each root but not the one that ends the whole
    // list.
    const DWORD length = GetLogicalDriveStringsW(MAX_PATH, buffer);
    // More than the buffer holds is read as no drives, as is a failure.
    if (length < 4 || length >= MAX_PATH) {
        return result;
    }
    // A root such as "E:\" takes three characters and its NUL, so "C:\" and "E:\" give length 8
    // and `at` takes the values 0 and 4.
    for (DWORD at = 0; at + 4 <= length; at += 4) {
        const WCHAR letter = buffer[at];
        if (GetDriveTypeW(buffer + at) != DRIVE_REMOVABLE || letter == u'A' || letter == u'B') {
            continue;
        }
        result << QString(QChar(letter)) + QChar(buffer[at + 1]);
    }
    return result;
}

void QTotalNandSize::handleOKBtn() {
    // An empty combo box gives an empty string here, so an accepted dialog can still carry no
    // drive.
    selectedDisk = comboBox_DISK->currentText();
    accept();
}

void QTotalNandSize::handleCancelBtn() {
    reject();
}

int QTotalNandSize::run() {
    if (tailorix::testAnswersActive()) {
        // Queued before exec() because that call blocks; the zero timer fires once the dialog's
        // own event loop runs.
        QTimer::singleShot(0, this, [this] {
            const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
            tailorix::recordTestAnswer(windowTitle(), QStringLiteral("disk"), answer);
            playAnswer(answer);
        });
    }
    return exec();
}

void QTotalNandSize::playAnswer(const QString &answer) {
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() && words[0] == QLatin1String("disk") && words.size() <= 2) {
        const int index =
            words.size() == 2 ? comboBox_DISK->findText(words[1]) : comboBox_DISK->currentIndex();
        // A name that is not listed gives index -1 and ends in Escape, while a bare "disk" presses
        // OK even with no drive listed.
        if (words.size() == 1 || index >= 0) {
            comboBox_DISK->setCurrentIndex(index);
            pushButton_OK->click();
            return;
        }
    }
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &escape);
}
