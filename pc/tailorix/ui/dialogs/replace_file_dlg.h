// The dialog in which the user swaps an item of the unpacked image (the
// u-boot group or the boot partition) for a file of their own.
#pragma once

#include <QDateTime>
#include <QDialog>

class QGroupBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class ReplaceFileDialog : public QDialog {
    Q_OBJECT

public:
    explicit ReplaceFileDialog(QWidget *parent = nullptr);

    void InitFileList(int group);
    bool GetFileLastModifiedDateAndSize(const QString &path, QDateTime &modified, qint64 &size);
    bool CheckUbootFilesExist();
    bool CheckKernelFilesExist();
    void ShowUbootFileList();
    void ShowKernelFileList();
    void ReplaceBootloaderFile(const QString &target, const QString &captionName);
    void ReplaceDDRFile(const QString &target, const QString &captionName);
    void ReplaceUbootFile(const QString &target, const QString &captionName);
    void ReplaceBootPartitionFile(const QString &target, const QString &captionName);

    // Runs the dialog modally. With the test answers on, answer lines play the
    // user until one closes it: "row R" selects row R and presses Replace (its
    // file dialog and question take the next lines), "close" closes it.
    int run();
    void playAnswer(const QString &answer);

    bool bootPartitionReplaced = false;
    QGroupBox *ReplaceGroupBox;
    QPushButton *ReplaceFileButton;
    QTableWidget *ReplacetableWidget;
    int fileGroup = 0;

public slots:
    void handleReplaceFileBtn();
    void handleReplaceDoubleClickUboot(QTableWidgetItem *item);

private:
    void replaceRow(int row);
    // Steps shared by every row: false when nothing is to be replaced.
    QString askReplacement(const QString &target, const QString &captionName, const QString &filter);
    bool replaceItem(const QString &target, const QString &chosen);
};
