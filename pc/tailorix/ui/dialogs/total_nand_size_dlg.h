// The drive-choice dialog: one of the PC's removable drives, whose size the
// window proposes as the media partition size.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QTotalNandSize : public QDialog {
    Q_OBJECT

public:
    explicit QTotalNandSize(QWidget *parent = nullptr);

    // The removable drives ("E:", ...) in the system's order, floppies left out.
    static QStringList removableDrives();

    // Runs the dialog modally. With the test answers on, the next answer line
    // plays the user: "disk NAME" picks that drive and presses OK ("disk"
    // alone presses OK on the current one), "cancel" and anything else
    // presses Escape.
    int run();
    void playAnswer(const QString &answer);

    QString selectedDisk;
    QPushButton *pushButton_OK;
    QPushButton *pushButton_Cancel;
    QLineEdit *lineEdit_NandSize;
    QLabel *label;
    QComboBox *comboBox_DISK;

public slots:
    void handleOKBtn();
    void handleCancelBtn();
};
