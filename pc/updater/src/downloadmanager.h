// Fetches a list of URLs at once and saves each body below a download folder;
// the window polls it for progress and for the end of the run.
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

class QNetworkReply;
class QTimer;

// Progress of one request, for the window's table.
class ReplyObj : public QObject {
    Q_OBJECT
public:
    ReplyObj(const QString &url, QObject *parent = nullptr) : QObject(parent), url(url) {}
    QString url;
    qint64 received = 0;
    qint64 total = 0;

public slots:
    void downloadProcess(qint64 received, qint64 total);
};

class DownloadManager : public QObject {
    Q_OBJECT
public:
    // A transfer that receives nothing for `stallTimeoutMs` is aborted, so
    // that a stalled server cannot hold the window's waits forever.
    explicit DownloadManager(QObject *parent = nullptr, int stallTimeoutMs = 60000);
    ~DownloadManager() override;

    void setPaths(const QString &folder, const QString &serverAddress);
    bool allFinished() const { return finished_; }
    QStringList progressEntries() const;
    QString makeSavePath(const QUrl &url) const;

public slots:
    void execute(const QStringList &urls);
    void downloadFinished(QNetworkReply *reply);
    void sslErrors(const QList<QSslError> &errors);

private:
    void startDownload(const QUrl &url);
    bool writeReplyToFile(const QString &path, QNetworkReply *reply);
    static bool isRedirect(QNetworkReply *reply);

    QNetworkAccessManager manager_;
    QList<QNetworkReply *> running_;
    QList<ReplyObj *> progress_;
    QString folder_;
    QString serverAddress_;
    bool finished_ = true;
    int stallTimeoutMs_;
};
