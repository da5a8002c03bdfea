// The dialog that asks which groups of settings (product information,
// default settings, partition sizes) a settings export or import covers.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

class ExportSettingFile : public QDialog {
    Q_OBJECT

public:
    ExportSettingFile(QWidget *parent, bool forExport, int depthLevel);

    // Runs the dialog modally. With the test answers on, the next answer line
    // plays the user: "choices P D T" (each 0 or 1: product, default,
    // partition) ticks those boxes and presses OK; "cancel", and anything
    // else, presses Cancel.
    int run();
    void playAnswer(const QString &answer);

    // Set by OK for each box ticked at that moment; never cleared again.
    bool defaultSetting = false;
    bool productInformation = false;
    bool partitionSize = false;

    QCheckBox *checkBox_Product;
    QCheckBox *checkBox_Default;
    QCheckBox *checkBox__Partition;
    QPushButton *pushButton_OK;
    QPushButton *pushButton_Cancel;

    bool forExport = false;
    int depthLevel = 0;

public slots:
    void handleOKBtn();
    void handleCancelBtn();
};
