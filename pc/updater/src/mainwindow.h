// The updater's window: the start-up check against the server's version
// list, the downloads of what changed, and the installation on Update.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QVector>

#include "updater/core.h"

class DownloadManager;
class QLabel;
class QPushButton;
class QTableWidget;
class QCloseEvent;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(int argumentCount, QWidget *parent = nullptr);

    // The "info" entries of a version list; members that are not strings
    // skip their entry, a text that is not such a list gives none.
    static std::vector<updater::VersionEntry> parseEntries(const QByteArray &json);
    static std::vector<updater::VersionEntry> readEntries(const QString &file);

public slots:
    void on_pushButtonCheckNew_clicked();
    void on_pushButtonUpdate_clicked();
    void refreshProgress();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildForm();
    void loadSettings();
    void waitForDownloads(bool bounded);
    QStringList changedFileUrls(const QString &fresh, const QString &local) const;
    bool installFiles(const QString &from, const QString &to);
    bool toolIsRunning() const;
    void reportFailure();
    QString toolPath() const { return appDir_ + QStringLiteral("/") + toolPath_; }

    QTableWidget *tableWidget_ = nullptr;
    QLabel *labelPrint_ = nullptr;
    QPushButton *pushButtonCheckNew_ = nullptr;
    QPushButton *pushButtonUpdate_ = nullptr;
    QPushButton *pushButtonStop_ = nullptr;
    DownloadManager *manager_ = nullptr;

    QString serverAddress_;
    QString exeName_;
    QString toolPath_;
    QString updateType_;
    QString appDir_;
    bool waiting_ = false;
    bool startUp_ = false;
    bool closeRequested_ = false;
    int argumentCount_ = 0;
};
