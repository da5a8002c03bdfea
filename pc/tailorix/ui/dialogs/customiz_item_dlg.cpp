/*
 * Shows four check boxes in two groups and turns the ticked ones into the bit set depthLevel. The
 * bits are computed when OK is pressed; the slots behind the boxes write log lines and do not
 * touch depthLevel. The dialog ends as accepted only if at least one bit is set. With test answers
 * active, run() queues one answer ahead of exec(), and playAnswer acts it out on the same widgets.
 */
#include "dialogs/customiz_item_dlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "tailorix/workers.h"

namespace {

// Names the translation context explicitly, so the texts are looked up under the dialog's class
// name from this free function too.
QString tr2(const char *text) {
    return QCoreApplication::translate("CustomizItemDlg", text);
}

void logChecked(int state, const char *text) {
    // stateChanged also fires when a box is cleared; that change is not logged.
    if (state == Qt::Checked) {
        Logger::write(QString::fromLatin1(text), 0, true);
    }
}

}  // namespace

CustomizItemDlg::CustomizItemDlg(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("CustomizItemDlg"));
    }
    resize(504, 343);
    const QFont font(QStringLiteral("Times New Roman"), 11);
    setFont(font);
    setWindowTitle(tr2("CustomizItemDlg"));

    // The box becomes a child of the given group, so its coordinates count from the group's corner
    // and not from the dialog's.
    auto box = [&](QWidget *parentWidget, const char *name, int x, int y, int w, int h, const char *text) {
        auto *b = new QCheckBox(parentWidget);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, h);
        b->setFont(font);
        b->setText(tr2(text));
        return b;
    };
    groupBox = new QGroupBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setGeometry(10, 10, 481, 121);
    groupBox->setFont(font);
    groupBox->setTitle(tr2("Level 1 (Unpack first Image level)"));
    checkBox_SettingKey =
        box(groupBox, "checkBox_SettingKey", 20, 40, 411, 21, "Setting Key(Setting burn key)");
    checkBox_ReplaceUboot = box(groupBox, "checkBox_ReplaceUboot", 20, 80, 431, 21, "Replace Uboot/Kernel");
    groupBox_2 = new QGroupBox(this);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    groupBox_2->setGeometry(10, 150, 481, 121);
    groupBox_2->setFont(font);
    groupBox_2->setTitle(tr2("Level 2 (Choose different unpack option)"));
    checkBox_Logo = box(groupBox_2, "checkBox_Logo", 20, 40, 431, 21, "Set Logo image(change logo)");
    checkBox_Kernel =
        box(groupBox_2, "checkBox_Kernel", 20, 80, 431, 21, "Set Kernel/Recovery(Modify Kernel init file)");
    pushButton_OK = new QPushButton(this);
    pushButton_OK->setObjectName(QStringLiteral("pushButton_OK"));
    pushButton_OK->setGeometry(400, 290, 81, 31);
    pushButton_OK->setFont(font);
    pushButton_OK->setText(tr2("OK"));

    depthLevel = 0;
    connect(pushButton_OK, &QPushButton::clicked, this, &CustomizItemDlg::handleOKBtn);
    connect(checkBox_SettingKey, &QCheckBox::stateChanged, this,
            &CustomizItemDlg::checkBox_SettingKey_changed);
    connect(checkBox_ReplaceUboot, &QCheckBox::stateChanged, this,
            &CustomizItemDlg::checkBox_ReplaceUboot_Kernel_changed);
    connect(checkBox_Kernel, &QCheckBox::stateChanged, this, &CustomizItemDlg::checkBox_Kernel_changed);
    connect(checkBox_Logo, &QCheckBox::stateChanged, this, &CustomizItemDlg::checkBox_Logo_changed);
}

CustomizItemDlg::~CustomizItemDlg() = default;

void CustomizItemDlg::handleOKBtn() {
    // accept() hides the dialog, but exec() reads the result only after this slot has returned.
    // That is why the bits can still be collected below, and why a later reject() replaces the
    // accepted result.
    accept();
    // Starting from 0 drops the bits of an earlier OK. With the key and logo boxes ticked, the
    // result is DEPTH_KEY | DEPTH_LOGO.
    depthLevel = 0;
    if (checkBox_SettingKey->isChecked()) {
        depthLevel |= DEPTH_KEY;
    }
    if (checkBox_ReplaceUboot->isChecked()) {
        depthLevel |= DEPTH_REPLACE_UBOOT;
    }
    if (checkBox_Logo->isChecked()) {
        depthLevel |= DEPTH_LOGO;
    }
    if (checkBox_Kernel->isChecked()) {
        depthLevel |= DEPTH_KERNEL;
    }
    // Nothing chosen is no level at all: the caller keeps its own.
    if (depthLevel == 0) {
        reject();
    }
}

void CustomizItemDlg::checkBox_SettingKey_changed(int state) {
    logChecked(state, "Set Unpack DEPTH_KEY!");
}

void CustomizItemDlg::checkBox_ReplaceUboot_Kernel_changed(int state) {
    logChecked(state, "Set Unpack DEPTH_REPLACE_UBOOT!");
}

void CustomizItemDlg::checkBox_Kernel_changed(int state) {
    logChecked(state, "Set Unpack DEPTH_KERNEL!");
}

void CustomizItemDlg::checkBox_Logo_changed(int state) {
    logChecked(state, "Set Unpack DEPTH_LOGO!");
}

int CustomizItemDlg::run() {
    if (tailorix::testAnswersActive()) {
        // The zero timer waits for the event loop that exec() starts, so the answer is played on
        // the running dialog.
        QTimer::singleShot(0, this, [this] {
            const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
            tailorix::recordTestAnswer(windowTitle(), QStringLiteral("level"), answer);
            playAnswer(answer);
        });
    }
    return exec();
}

void CustomizItemDlg::playAnswer(const QString &answer) {
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 2 && words[0] == QLatin1String("boxes")) {
        bool ok = false;
        // Base 0 lets the prefix choose the base: "10" is ten, "0x10" sixteen and "010" eight.
        const int mask = words[1].toInt(&ok, 0);
        if (ok) {
            const std::pair<int, QCheckBox *> order[] = {{DEPTH_KEY, checkBox_SettingKey},
                                                         {DEPTH_REPLACE_UBOOT, checkBox_ReplaceUboot},
                                                         {DEPTH_LOGO, checkBox_Logo},
                                                         {DEPTH_KERNEL, checkBox_Kernel}};
            // click() toggles, so the mask describes the final state only if the boxes start out
            // clear. They are clicked in the order of this table, which is also the order of their
            // log lines. A mask of 0 clicks none, and OK then ends in reject().
            for (const auto &b : order) {
                if (mask & b.first) {
                    b.second->click();
                }
            }
            pushButton_OK->click();
            return;
        }
    }
    // A "boxes" line whose mask is not a number gets here too, fails this test and ends as Escape.
    if (words.size() == 1 && words[0] == QLatin1String("close")) {
        close();
        return;
    }
    // "reject", and any answer the hook does not know, is the Escape key.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so an event on the stack is enough. QDialog
    // answers Escape with reject().
    QCoreApplication::sendEvent(this, &escape);
}
