// The customisation-level dialog: which optional parts of an image the next
// unpack extracts, as a bit set of depth flags.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;

class CustomizItemDlg : public QDialog {
    Q_OBJECT

public:
    explicit CustomizItemDlg(QWidget *parent = nullptr);
    ~CustomizItemDlg();

    // Runs the dialog modally. With the test answers on, the next answer line
    // plays the user: "boxes MASK" ticks the boxes of MASK one by one and
    // presses OK, "reject" presses Escape, "close" closes the window.
    int run();
    // Plays one answer line on the shown dialog, as the hook does.
    void playAnswer(const QString &answer);

    int depthLevel = 0;

    QGroupBox *groupBox;
    QCheckBox *checkBox_SettingKey;
    QCheckBox *checkBox_ReplaceUboot;
    QGroupBox *groupBox_2;
    QCheckBox *checkBox_Logo;
    QCheckBox *checkBox_Kernel;
    QPushButton *pushButton_OK;

public slots:
    void handleOKBtn();
    void checkBox_SettingKey_changed(int state);
    void checkBox_ReplaceUboot_Kernel_changed(int state);
    void checkBox_Kernel_changed(int state);
    void checkBox_Logo_changed(int state);
};
