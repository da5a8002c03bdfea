/*
 * Compares a server's version list with the local copy, downloads the entries that differ and
 * installs them when Update is clicked. The constructor reads save.json and runs the first check
 * itself, so that check is over before main shows the window. A check empties the download folder,
 * fetches the list and then the changed files into it; Update builds an install plan from that
 * folder and writes to the tool folder, or to an installer folder whose program it starts. Waits
 * spin the event loop inside a slot, so timer ticks, clicks and a close can arrive in the middle
 * of a check.
 */
#include "mainwindow.h"

#include <cstdio>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "downloadmanager.h"
#include "tailorix/prompts.h"

namespace {

// A missing file and malformed JSON both come back as an empty object, so callers only see absent
// members.
QJsonObject readJsonObject(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open json file.";
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

MainWindow::MainWindow(int argumentCount, QWidget *parent)
    : QMainWindow(parent), argumentCount_(argumentCount) {
    // Set first: the paths of save.json, temp.ini, the download folder and the tool folder are
    // built from it.
    appDir_ = QCoreApplication::applicationDirPath();
    buildForm();
    loadSettings();
    // Has to exist before the timer and the check below, which both use it.
    manager_ = new DownloadManager(this);
    tableWidget_->setColumnCount(2);
    tableWidget_->setHorizontalHeaderLabels({tr("Progress"), tr("Name")});
    tableWidget_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainWindow::refreshProgress);
    timer->start(1000);
    setWindowTitle(tr("Corvane Update"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    pushButtonCheckNew_->hide();
    pushButtonStop_->hide();
    pushButtonUpdate_->setEnabled(false);
    // True for this one call: it bounds the wait for the version list and lets a check that finds
    // nothing close the window.
    startUp_ = true;
    on_pushButtonCheckNew_clicked();
    startUp_ = false;
}

void MainWindow::buildForm() {
    setObjectName(QStringLiteral("MainWindow"));
    resize(571, 515);
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *grid = new QGridLayout(central);
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    tableWidget_ = new QTableWidget(central);
    tableWidget_->setObjectName(QStringLiteral("tableWidget"));
    grid->addWidget(tableWidget_, 0, 0, 1, 2);
    labelPrint_ = new QLabel(central);
    labelPrint_->setObjectName(QStringLiteral("labelPrint"));
    grid->addWidget(labelPrint_, 1, 0, 1, 2);
    pushButtonCheckNew_ = new QPushButton(tr("Check New"), central);
    pushButtonCheckNew_->setObjectName(QStringLiteral("pushButtonCheckNew"));
    grid->addWidget(pushButtonCheckNew_, 2, 0);
    pushButtonUpdate_ = new QPushButton(tr("Update"), central);
    pushButtonUpdate_->setObjectName(QStringLiteral("pushButtonUpdate"));
    grid->addWidget(pushButtonUpdate_, 2, 1);
    pushButtonStop_ = new QPushButton(tr("Stop"), central);
    pushButtonStop_->setObjectName(QStringLiteral("pushButtonStop"));
    grid->addWidget(pushButtonStop_, 3, 1);
    setCentralWidget(central);
    auto *menu = new QMenuBar(this);
    menu->setObjectName(QStringLiteral("menuBar"));
    setMenuBar(menu);
    auto *tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("mainToolBar"));
    addToolBar(tools);
    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status);
    // Connects by name, e.g. `clicked` of the object "pushButtonUpdate" to
    // `on_pushButtonUpdate_clicked`. It must come after the widgets are made and named, and
    // renaming an object cuts its slot off.
    QMetaObject::connectSlotsByName(this);
}

// Absent members become empty strings. An empty server address then fails the https test of the
// check, and an update type other than "files" or "install" makes Update do nothing.
void MainWindow::loadSettings() {
    const QJsonValue general =
        readJsonObject(appDir_ + QStringLiteral("/save.json")).value(QStringLiteral("general"));
    if (!general.isObject()) {
        return;
    }
    const QJsonObject g = general.toObject();
    serverAddress_ = g.value(QStringLiteral("server_address")).toString();
    exeName_ = g.value(QStringLiteral("exe_name")).toString();
    toolPath_ = g.value(QStringLiteral("tool_path")).toString();
    updateType_ = g.value(QStringLiteral("update_type")).toString();
}

std::vector<updater::VersionEntry> MainWindow::parseEntries(const QByteArray &json) {
    std::vector<updater::VersionEntry> entries;
    // Each step of this chain yields an empty Qt value on a wrong type, so malformed text or an
    // "info" that is no array leaves the loop nothing to visit.
    const QJsonValue info = QJsonDocument::fromJson(json).object().value(QStringLiteral("info"));
    for (const QJsonValue &v : info.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue pc = o.value(QStringLiteral("pcPath"));
        const QJsonValue hash = o.value(QStringLiteral("hash"));
        const QJsonValue server = o.value(QStringLiteral("serverPath"));
        // `toString` would turn a number or an absent member into "", so the types are tested
        // first.
        if (!pc.isString() || !hash.isString() || !server.isString()) {
            continue;
        }
        entries.push_back(
            {pc.toString().toStdString(), hash.toString().toStdString(), server.toString().toStdString()});
    }
    return entries;
}

// An unreadable file looks the same to callers as a list without entries.
std::vector<updater::VersionEntry> MainWindow::readEntries(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open json file.";
        return {};
    }
    return parseEntries(f.readAll());
}

// Returns when the manager has finished, when `closeEvent` clears `waiting_`, or, if bounded,
// after ten seconds. The caller sets `waiting_` beforehand; with it false this returns at once.
void MainWindow::waitForDownloads(bool bounded) {
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop at the deadline even when nothing else happens.
    QTimer deadline;
    if (bounded) {
        deadline.setSingleShot(true);
        // One millisecond past the limit, so that the `> 10000` test below already holds when this
        // timer wakes the loop.
        deadline.start(10001);
    }
    while (!manager_->allFinished() && waiting_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (bounded && clock.elapsed() > 10000) {
            // Gives up the wait only; the transfers themselves go on.
            waiting_ = false;
        }
    }
}

void MainWindow::on_pushButtonCheckNew_clicked() {
    qDebug() << "check started";
    QSettings temp(appDir_ + QStringLiteral("/temp.ini"), QSettings::IniFormat);
    // The flag is set when an installer was started. Without the local list every entry counts as
    // changed, so the next check offers the whole set again.
    if (temp.value(QStringLiteral("install_flag")).toInt() == 1) {
        QFile::remove(toolPath() + QStringLiteral("/version_info.json"));
    }
    pushButtonCheckNew_->setEnabled(false);
    pushButtonUpdate_->setEnabled(false);
    const QString download = appDir_ + QStringLiteral("/download");
    // `installFiles` reads whatever lies in this folder, so leftovers of an earlier check have to
    // go first.
    QDir(download).removeRecursively();
    QDir().mkdir(download);

    manager_->setPaths(download, serverAddress_);
    const bool https = serverAddress_.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    // When refused, nothing is requested: with an idle manager the wait returns at once, the list
    // is absent and the check ends as "nothing new".
    if (https) {
        manager_->execute({serverAddress_ + QStringLiteral("/version_info.json")});
    } else {
        std::fprintf(stderr, "update refused: server_address is not https\n");
    }
    waiting_ = true;
    waitForDownloads(startUp_);
    qDebug() << "here ";

    const QStringList urls = changedFileUrls(download + QStringLiteral("/version_info.json"),
                                             toolPath() + QStringLiteral("/version_info.json"));
    qDebug() << "urls: " << urls;
    // No change, no connection, a refused address and an unreadable list all end up here.
    if (urls.isEmpty()) {
        qDebug() << "nothing new" << argumentCount_;
        // Any command line argument suppresses the box; its text does not matter.
        if (argumentCount_ == 0) {
            tailorix::showMessageBox(QMessageBox::Information, this, tr("Update"), tr("Already updated."),
                                     QMessageBox::Ok);
        }
        pushButtonUpdate_->setEnabled(false);
        labelPrint_->setText(tr("Nothing new or no connection."));
        if (startUp_) {
            // Queued, because at start-up main has not yet shown the window or entered its event
            // loop; the timer fires once that loop runs.
            QTimer::singleShot(100, this, &QWidget::close);
        }
        return;
    }
    manager_->execute(urls);
    // `waiting_` is not set again before this, so a window closed during the first wait does not
    // wait here either.
    waitForDownloads(false);
    // Reached even if some downloads failed; what is absent first matters when Update builds its
    // plan.
    pushButtonUpdate_->setEnabled(true);
    pushButtonCheckNew_->setEnabled(true);
    labelPrint_->setText(tr("You need to update!"));
}

// Without a local list, every entry of the fresh one is compared with nothing and counts as
// changed. An empty fresh list gives no URLs, whatever the local one holds.
QStringList MainWindow::changedFileUrls(const QString &fresh, const QString &local) const {
    const auto n = readEntries(fresh);
    if (n.empty()) {
        return {};
    }
    const auto l = QFileInfo::exists(local) ? readEntries(local) : std::vector<updater::VersionEntry>{};
    QStringList urls;
    for (size_t i : updater::changedEntries(n, l)) {
        const QString text = serverAddress_ + QString::fromStdString(n[i].serverPath);
        urls << QString::fromLatin1(QUrl(text, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded));
    }
    return urls;
}

bool MainWindow::installFiles(const QString &from, const QString &to) {
    const auto entries = readEntries(from + QStringLiteral("/version_info.json"));
    std::vector<updater::DownloadedFile> files;
    QDirIterator it(from, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The leading slash gives the form of `serverPath`: "bin/two.b64" below `from` becomes
        // "/bin/two.b64". The bytes keep embedded zeros.
        files.push_back({QDir(from).relativeFilePath(path).prepend(QLatin1Char('/')).toStdString(),
                         f.readAll().toStdString()});
    }
    const auto plan = updater::planInstall(entries, files, to.toStdString());
    for (const auto &e : plan.errors) {
        std::fprintf(stderr, "%s\n", e.c_str());
    }
    // Nothing has been written up to here, so a plan that is not ok leaves the target as it was.
    if (!plan.ok) {
        return false;
    }
    bool failed = false;
    for (const auto &w : plan.writes) {
        const QString destination = QString::fromStdString(w.destination);
        const QString dir = QFileInfo(destination).path();
        if (!QDir(dir).exists()) {
            QDir().mkdir(dir);
        }
        if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            failed = true;
            continue;
        }
        QFile out(destination);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            continue;
        }
        // The flush brings buffered bytes to the system now, so an error such as a full disk shows
        // here and not unseen when `out` is destroyed.
        if (out.write(w.bytes.data(), qint64(w.bytes.size())) != qint64(w.bytes.size()) || !out.flush()) {
            failed = true;
        }
    }
    // The list goes last: after a failed removal or a short write the old one stays, and the next
    // check still sees the difference. `QFile::copy` does not overwrite, hence the removal.
    if (!failed) {
        QFile::remove(to + QStringLiteral("/version_info.json"));
        QFile::copy(from + QStringLiteral("/version_info.json"), to + QStringLiteral("/version_info.json"));
    }
    return !failed;
}

bool MainWindow::toolIsRunning() const {
    // Beside the updater first, as Windows looks in the program's folder.
    const QString local = appDir_ + QStringLiteral("/tasklist");
    QProcess p;
    // The filter is one argument, spaces included, as no shell splits it.
    p.start(QFileInfo(local).isExecutable() ? local : QStringLiteral("tasklist"),
            {QStringLiteral("/FI"), QStringLiteral("imagename eq ") + exeName_});
    p.waitForFinished(5000);
    // An empty `exeName_` is contained in any text, so it counts as running and blocks a "files"
    // update.
    return QString::fromLocal8Bit(p.readAllStandardOutput()).contains(exeName_, Qt::CaseSensitive);
}

void MainWindow::reportFailure() {
    tailorix::showMessageBox(QMessageBox::Critical, this, tr("Result"), tr("Update failed!"),
                             QMessageBox::Ok);
}

void MainWindow::on_pushButtonUpdate_clicked() {
    const QString download = appDir_ + QStringLiteral("/download");
    if (updateType_ == QLatin1String("install")) {
        // Lies inside the download folder, so the next check removes it with the rest.
        const QString installer = download + QStringLiteral("/my_installer");
        if (!installFiles(download, installer)) {
            reportFailure();
            return;
        }
        QSettings temp(appDir_ + QStringLiteral("/temp.ini"), QSettings::IniFormat);
        temp.setValue(QStringLiteral("install_flag"), 1);
        // Puts the flag on disk before the installer starts and this program ends.
        temp.sync();
        QFile::remove(toolPath() + QStringLiteral("/version_info.json"));
        QFile::copy(installer + QStringLiteral("/version_info.json"),
                    toolPath() + QStringLiteral("/version_info.json"));
        const QString name = QString::fromStdString(
            updater::installerName(readEntries(download + QStringLiteral("/version_info.json"))));
        const QString program = installer + QStringLiteral("/") + name;
#ifndef Q_OS_WIN
        // Files written by `installFiles` carry no execute permission, which POSIX systems need to
        // start them.
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
#endif
        // Detached, so that the installer outlives this window.
        QProcess::startDetached(program, {});
        close();
    } else if (updateType_ == QLatin1String("files")) {
        if (tailorix::showMessageBox(QMessageBox::Warning, this, tr("Warning"),
                                     tr("This may replace some config files(ini,txt,config...),you can copy "
                                        "them out if necessary,go on?"),
                                     QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Cancel) != QMessageBox::Ok) {
            return;
        }
        // Asked after the warning was answered, as the user may start or close the tool while that
        // box is up. Windows does not let the file of a running program be replaced.
        if (toolIsRunning()) {
            tailorix::showMessageBox(QMessageBox::Information, this, tr("Tips"),
                                     tr("Your tool is running, please close your tool first and try again."),
                                     QMessageBox::Ok);
            return;
        }
        if (!installFiles(download, toolPath())) {
            reportFailure();
            return;
        }
        labelPrint_->setText(tr("Ok,successfully updated,you can start your tool now."));
        tailorix::showMessageBox(QMessageBox::Information, this, tr("Result"), tr("Successfully updated!"),
                                 QMessageBox::Ok);
        close();
    }
}

void MainWindow::refreshProgress() {
    const QStringList entries = manager_->progressEntries();
    tableWidget_->setRowCount(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList parts = entries[i].split(QStringLiteral("###split###"));
        // The table owns its items and cell widgets and frees the ones replaced, so rebuilding the
        // rows every second does not pile them up.
        tableWidget_->setItem(i, 1, new QTableWidgetItem(parts.first()));
        auto *bar = new QProgressBar;
        bar->setValue(parts.last().toInt());
        tableWidget_->setCellWidget(i, 0, bar);
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Ends a wait that is still on the stack; otherwise the slot would keep looping after the
    // window is gone.
    waiting_ = false;
    event->accept();
    // The second close passes through here as well; the flag keeps it from queueing a third.
    if (!closeRequested_) {
        closeRequested_ = true;
        QTimer::singleShot(10, this, &QWidget::close);
    }
}
