/*
 * Sends one GET per URL, with the transfers running side by side, and saves each good body below a
 * folder. `execute` gives every request a progress record and a stall timer; when a reply ends,
 * `downloadFinished` turns its URL into a path, writes the body and takes the reply off the
 * running list. Once that list is empty the finished flag is set, and callers poll it while they
 * spin the event loop. `setPaths` has to come before `execute`, because the folder and the server
 * address are read as replies end.
 */
#include "downloadmanager.h"

#include <cstdio>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "updater/core.h"

// Qt reports a total of -1 while the length is unknown; it is kept as it is and left to
// `updater::percentage`.
void ReplyObj::downloadProcess(qint64 r, qint64 t) {
    received = r;
    total = t;
}

DownloadManager::DownloadManager(QObject *parent, int stallTimeoutMs)
    : QObject(parent), stallTimeoutMs_(stallTimeoutMs) {
    connect(&manager_, &QNetworkAccessManager::finished, this, &DownloadManager::downloadFinished);
}

// The records have no QObject parent, so they are freed here; the replies belong to `manager_`.
DownloadManager::~DownloadManager() {
    qDeleteAll(progress_);
}

void DownloadManager::setPaths(const QString &folder, const QString &serverAddress) {
    folder_ = folder;
    serverAddress_ = serverAddress;
}

void DownloadManager::execute(const QStringList &urls) {
    qDeleteAll(progress_);
    progress_.clear();
    for (const QString &text : urls) {
        // Cleared per URL, not per call: an empty list starts no reply that could set it again,
        // and a wait on it would not end.
        finished_ = false;
        startDownload(QUrl::fromEncoded(text.toLocal8Bit(), QUrl::TolerantMode));
    }
}

void DownloadManager::startDownload(const QUrl &url) {
    QNetworkRequest request(url);
    // A 3xx answer then arrives as a finished reply without an error, which `downloadFinished`
    // turns down.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager_.get(request);
    auto *obj = new ReplyObj(url.toString());
    progress_.append(obj);
    connect(reply, &QNetworkReply::downloadProgress, obj, &ReplyObj::downloadProcess);
    connect(reply, &QNetworkReply::sslErrors, this, &DownloadManager::sslErrors);

    // Owned by the reply and restarted on each progress signal, so it limits silence, not the
    // length of a transfer.
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallTimeoutMs_);
    connect(stall, &QTimer::timeout, reply, [reply] {
        std::fprintf(stderr, "Download of %s stalled\n", reply->url().toEncoded().constData());
        // Aborting makes the reply finish with an error, so it leaves `running_` the usual way.
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, stall, qOverload<>(&QTimer::start));
    stall->start();
    running_.append(reply);
}

bool DownloadManager::isRedirect(QNetworkReply *reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

QString DownloadManager::makeSavePath(const QUrl &url) const {
    // Decoded whole, so that an encoded ".." or "/" is seen by the path check.
    QString rest = QUrl::fromPercentEncoding(url.toEncoded());
    if (!serverAddress_.isEmpty()) {
        rest.remove(serverAddress_, Qt::CaseSensitive);
        // The URL's own form of the address ("HTTPS://" reads "https://").
        const QString normal =
            QUrl::fromPercentEncoding(QUrl(serverAddress_, QUrl::TolerantMode).toEncoded());
        if (!normal.isEmpty()) {
            rest.remove(normal, Qt::CaseSensitive);
        }
    }
    if (rest.isEmpty()) {
        // Below the folder, not beside it.
        rest = QStringLiteral("/blank");
    }
    const std::string text = rest.toStdString();
    const auto joined = updater::joinUnder(folder_.toStdString(), text);
    if (!joined) {
        std::fprintf(stderr, "refused path: %s\n", rest.toLocal8Bit().constData());
        return {};
    }
    return QString::fromStdString(*joined);
}

bool DownloadManager::writeReplyToFile(const QString &path, QNetworkReply *reply) {
    const QString dir = QFileInfo(path).path();
    if (!QDir(dir).exists()) {
        QDir().mkdir(dir);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "Could not open %s for writing: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    file.write(reply->readAll());
    file.close();
    return true;
}

void DownloadManager::downloadFinished(QNetworkReply *reply) {
    const QUrl url = reply->url();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "Download of %s failed: %s\n", url.toEncoded().constData(),
                     qPrintable(reply->errorString()));
    } else if (isRedirect(reply)) {
        std::fprintf(stderr, "Request was redirected.\n");
    } else {
        const QString path = makeSavePath(url);
        if (!path.isEmpty() && writeReplyToFile(path, reply)) {
            std::printf("Download of %s succeeded (saved to %s)\n", url.toEncoded().constData(),
                        qPrintable(path));
            std::fflush(stdout);
        }
    }
    // Done for failures too, so the finished flag says that the transfers ended, not that files
    // exist.
    running_.removeAll(reply);
    // The reply is still emitting its signal here, so it must not be deleted directly.
    reply->deleteLater();
    if (running_.isEmpty()) {
        qDebug() << "all downloads finished";
        finished_ = true;
    }
}

// Only logs. `ignoreSslErrors` is not called, so the handshake fails and the reply ends with an
// error.
void DownloadManager::sslErrors(const QList<QSslError> &errors) {
    for (const QSslError &e : errors) {
        std::fprintf(stderr, "SSL error: %s\n", qPrintable(e.errorString()));
    }
}

QStringList DownloadManager::progressEntries() const {
    QStringList entries;
    for (const ReplyObj *obj : progress_) {
        entries << obj->url + QStringLiteral("###split###") +
                       QString::number(updater::percentage(obj->received, obj->total));
    }
    return entries;
}
