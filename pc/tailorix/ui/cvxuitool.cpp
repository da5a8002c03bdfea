// The frame of the main window: construction, the one-time initialisation,
// page set-up, the UI language, the status bar and the enabling of pages as
// an unpacked image reveals what can be customised.
#include "cvxuitool.h"

#include <QAbstractButton>
#include <QDebug>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMimeData>
#include <QMovie>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTime>
#include <QTranslator>

#include "tailorix/fileutils.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"

// Brings the main window up in two stages and then switches parts of it on and off. The
// constructor builds the form, the key lists and the table models; initWindow probes for Java,
// connects the menu, loads the language and ends in setupPages, which prepares the tabs and leaves
// them disabled. Later handleShowWidgets opens them level by level, while resetImageState,
// disableImageWidgets and setWidgetEnabled take state and access back. initWindow must run before
// a language change or a busy status, because it creates the translator and the movie they use.
CvxUITool *CvxUITool::mainWindow = nullptr;

namespace {

const QString kVersion = QStringLiteral("Tailorix v2.1.3");

// Wall-clock time to the millisecond, so that the log lines before and after the Java probe show
// how long it took.
QString now() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Fits the picture into a square without distorting it: 32 by 16 pixels with a side of 16 become
// 16 by 8. An unreadable file gives a null pixmap, which leaves the label empty instead of
// failing.
QPixmap icon(const QString &path, int side) {
    return QPixmap(tailorix::toolPath(path)).scaled(side, side, Qt::KeepAspectRatio);
}

// The key provisioning vocabulary: name, file and hint of each catalogue row.
const char *const kKeys[][3] = {
    {"mac", "mac_ether.ini", "For mac"},
    {"mac_bt", "mac_bt.ini", "For bt"},
    {"mac_wifi", "mac_wifi.ini", "For wifi"},
    {"usid", "usid.ini", "For usid"},
    {"hdcp", "HDCP_LIENCE", "KeyLength= 4+N*308 (HDMI tx Hdcp1.4)"},
    {"hdcp2", "HDCP2_LIENCE", "KeyLength= 40+N*862"},
    {"hdcp2_rx", "HDCP2_RX_LIENCE", "KeyLength= 40+N*862 (hdcp2.2 rx for miracast)"},
    {"hdcp14_rx", "cvx_hdcp_key1.4.bin", "KeyLength= N*348 (hdcp1.4 rx for tv hdmi)"},
    {"hdcp22_fw_private", "hdcp22_fw_private.bin", "(hdcp 2.2 tx)"},
    {"cvx_hdcp_key2.2", "cvx_hdcp_key2.2.bin", "KeyLength= N*2248(hdcp2.2 tx for TV HDMI)"},
    {"secure_boot_set", "SECURE_BOOT_SET", "For Secureboot"},
    {"widevinekeybox", "widevinekeybox.bin", "KeyLength= 4+N*148"},
    {"playreadykeybox", "PlayReadykeybox.bin",
     "(Need genDevCert.dll and bgroupcert.dat,zgpriv.dat certificate to generate playreadykeybox)"},
    {"playreadykeybox25", "playreadykeybox25.bin",
     "(Need gendevcert25.dll and bgroupcert.dat,devcerttemplate.dat,zgpriv.dat,zgpriv_protected.dat "
     "certificate to generate playreadykeybox2.5)"},
    {"prpubkeybox", "bgroupcert.dat", "playreadykeybox3.0 for prpubkeybox"},
    {"prprivkeybox", "zgpriv_protected.dat", "playreadykeybox3.0 for prprivkeybox"},
    {"attestationkeybox", "vornlock", "all attestationkeybox key place in vornlock directory"},
    {"KEY_PROVISION_PLAYREADY_PRIVATE", "zgpriv.dat.factory.enc", "Provision PLAYREADY_PRIVATE Key"},
    {"KEY_PROVISION_PLAYREADY_PUBLIC", "bgroupcert.dat.factory.enc", "Provision PLAYREADY_PUBLIC Key"},
    {"KEY_PROVISION_WIDEVINE", "widevinekeybox.bin.factory.enc", "Provision WIDEVINE Key"},
    {"KEY_PROVISION_HDCP_TX14", "hdcp14key.bin.factory.enc", "Provision HDCP_TX14 Key"},
    {"KEY_PROVISION_HDCP_TX22", "hdcp22_fw_private.bin.factory.enc", "Provision HDCP_TX22 Key"},
    {"KEY_PROVISION_MGKID", "mgkid.bin.factory.enc", "Provision MGKID Key"},
};

}  // namespace

// setupUi has to come first, since the lines after it use the widgets it creates. The window built
// last becomes mainWindow.
CvxUITool::CvxUITool(QWidget *parent) : QMainWindow(parent), animation(this, this) {
    ui.setupUi(this);
    mainWindow = this;
    depthLevel = 0;
    unpacked = false;
    bookmarksChanged = false;
    hotseatChanged = false;

    statusIcon.setPixmap(icon(QStringLiteral("./res/Redpot1.png"), 15));
    statusText.setObjectName(QStringLiteral("statusText"));
    statusIcon.setObjectName(QStringLiteral("statusIcon"));
    statusText.setStyleSheet(QStringLiteral("font:12pt"));
    ui.statusBar->addPermanentWidget(&statusText);
    ui.statusBar->addPermanentWidget(&statusIcon);
    ui.statusBar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));

    // These values are set through WindowValues and its lock because the pack worker reads them
    // while it runs.
    setPackMediaPartition(false);
    setPackDataPartition(false);
    setBootPartitionReplaced(false);
    javaFound = false;

    inputMethods << QStringLiteral("QQ") << QStringLiteral("tencent") << QStringLiteral("google")
                 << QStringLiteral("baidu") << QStringLiteral("sougou") << QStringLiteral("Pinyin")
                 << QStringLiteral("Latin");
    // The three lists are filled in step, so one index describes one key: index 4 gives "hdcp",
    // its file "HDCP_LIENCE" and the hint on its length. Adding to or sorting just one of them
    // would pair names with the wrong files.
    for (const auto &key : kKeys) {
        keyNames << QString::fromLatin1(key[0]);
        keyFileNames << QString::fromLatin1(key[1]);
        keyDescriptions << QString::fromLatin1(key[2]);
    }

    // The window is the parent of each model and deletes them with itself; setupPages attaches the
    // first three to their tables.
    bookmarkModel = new QStandardItemModel(this);
    desktopModel = new QStandardItemModel(this);
    apkModel = new QStandardItemModel(this);
    mediaModel = new QFileSystemModel(this);
    dataModel = new QFileSystemModel(this);
}

CvxUITool::~CvxUITool() {
    // Cleared only if it still points here, so destroying an older window does not take the
    // pointer from a newer one.
    if (mainWindow == this) {
        mainWindow = nullptr;
    }
}

bool CvxUITool::initWindow() {
    // A runtime is wanted only by the unpack steps that decode applications;
    // its absence is logged and start-up goes on.
    javaCheck.setProcessChannelMode(QProcess::MergedChannels);
    // When the lookup finds nothing, the bare name is left for QProcess to resolve, and a missing
    // runtime then shows up as a process that does not start.
    QString java = tailorix::findProgram(QStringLiteral("java"));
    if (java.isEmpty()) {
        java = QStringLiteral("java");
    }
    javaCheck.start(java, {QStringLiteral("-version")}, QIODevice::ReadWrite);
    Logger::write(QStringLiteral("Create Check JDK process, %1").arg(now()), 0, true);
    // Blocks start-up until the process ends or the wait runs out. The result is false for a
    // timeout and for a failed start alike, which is why the process state is tested further down.
    const bool finished = javaCheck.waitForFinished(tailorix::scaledWait(30000));
    // Java prints its version on the error channel; the merged mode set above brings that text
    // into this read.
    QByteArray output = javaCheck.readAll();
    // Text after a NUL byte is dropped before the output is logged and searched.
    const int nul = output.indexOf('\0');
    if (nul >= 0) {
        output.truncate(nul);
    }
    Logger::write(QStringLiteral("Check %1, JDK Info: %2, time:%3")
                      .arg(finished ? QStringLiteral("Success") : QStringLiteral("Failed"),
                           QString::fromLocal8Bit(output), now()),
                  0, true);
    // The text alone decides: a runtime that printed this phrase but did not end in time still
    // counts as found.
    javaFound = output.contains("java version");
    Logger::write(
        javaFound ? QStringLiteral("Have JDK environment") : QStringLiteral("Do not Have JDK environment"), 0,
        true);
    // A process that failed to start is already in the NotRunning state and needs no kill.
    if (!finished && javaCheck.state() != QProcess::NotRunning) {
        // A runtime that never answers is not left running behind the tool.
        javaCheck.kill();
        // Gives the killed process up to five seconds to end, so that the QProcess member does not
        // still hold a running child.
        javaCheck.waitForFinished(5000);
    }

    // One movie serves the whole run: showBusyStatus starts it and showDoneStatus stops it, so it
    // must exist before either is called.
    busyMovie = new QMovie(tailorix::toolPath(QStringLiteral("./res/loading.gif")), QByteArray(), this);

    ui.actionEnglish_2->setCheckable(true);
    ui.actionChinese_2->setCheckable(true);
    ui.actionAbout->setCheckable(true);

    connect(ui.actionEnglish_2, &QAction::triggered, this, &CvxUITool::handlSwitchToEnglishUI);
    connect(ui.actionChinese_2, &QAction::triggered, this, &CvxUITool::handlSwitchToChineseUI);
    connect(ui.actionAbout, &QAction::triggered, this, &CvxUITool::handlAbout);
    connect(ui.actionUnpackDepth, &QAction::triggered, this, &CvxUITool::handlUnpackDep);
    connect(ui.actionExportSetting, &QAction::triggered, this, &CvxUITool::handlExtractSetting);
    connect(ui.actionImportSetting, &QAction::triggered, this, &CvxUITool::handlImportSetting);
    connect(ui.actionManual_2, &QAction::triggered, this, &CvxUITool::handleOpenManual);
    connect(ui.actionAdd_DataPartition, &QAction::triggered, this, &CvxUITool::handleAddDataPartition);
    connect(ui.actionAdd_MediaPartition, &QAction::triggered, this, &CvxUITool::handleAddMediaPartition);
    connect(ui.actionAddSystemPatch, &QAction::triggered, this, &CvxUITool::handleAddSystemPatch);
    connect(ui.actionNand_Size, &QAction::triggered, this, &CvxUITool::handleNandSize);
    // The window listens to its own signal, so emitting ReflashNandSize from any of its code leads
    // to handleReflashNandSize.
    connect(this, &CvxUITool::ReflashNandSize, this, &CvxUITool::handleReflashNandSize);
    connect(ui.actionUpgrade, &QAction::triggered, this, &CvxUITool::handleUpgrade);

    for (QAction *a :
         {ui.actionExportSetting, ui.actionImportSetting, ui.actionAdd_DataPartition,
          ui.actionAdd_MediaPartition, ui.actionPack_Key, ui.actionAddSystemPatch, ui.actionNand_Size}) {
        a->setEnabled(false);
    }

    // Created before the language is applied, because loadTranslation uses the pointer unchecked.
    translator = new QTranslator(this);
    // Nothing is saved here, as the value has just been read from the settings. A value other than
    // en_US or zh_CN leaves both menu entries unticked and the form in its source texts.
    applyUiLanguage(getConfigItemValue(QStringLiteral("UILanguage")), false);
    // Set after the language, so that tr already finds the loaded catalogue.
    statusText.setText(tr("Ready"));
    animation.setPreviewLabel(ui.aniView);

    connect(ui.usbUnpackBtn, &QPushButton::clicked, this, &CvxUITool::handleUsbUnpackBtn);
    connect(ui.usbPackBtn, &QPushButton::clicked, this, &CvxUITool::handleUsbPackBtn);
    connect(ui.OpenDir_Btn, &QPushButton::clicked, this, &CvxUITool::handleOpenDir);

    // Comes after the language for the same reason: setupPages takes the table headers from tr,
    // and retranslateUi renews only the texts of the form, not those headers.
    return setupPages();
}

bool CvxUITool::setupPages() {
    ui.tabWidget->setStyleSheet(QStringLiteral("QTabBar::tab{width:113}"));
    // Removed from the highest index down, because each removal shifts the tabs behind it. Former
    // tabs 3 and 5 thereby become 2 and 3, the numbers handleShowWidgets works with; another order
    // would take out the wrong pages. QTabWidget does not delete a removed page, so its widgets in
    // ui stay valid.
    ui.tabWidget->removeTab(6);
    ui.tabWidget->removeTab(4);
    ui.tabWidget->removeTab(2);

    resetImageState();

    ui.imageConfig->setStyleSheet(QStringLiteral("QTabBar::tab{width:150}"));
    ui.imageConfig->setFont(QFont(QStringLiteral("Times New Roman"), 11));
    // The inner tabs have their own enabled state, apart from the outer page; handleShowWidgets
    // opens 1 and 2 at level 7.
    for (int i = 0; i < 4; ++i) {
        ui.imageConfig->setTabEnabled(i, false);
    }

    ui.checkBox_DataVerify->hide();
    ui.checkBox_MediaVerify->hide();
    ui.ExtractSettingBtn->hide();
    ui.ImportSettingBtn->hide();

    fillTimeZoneList();
    fillLanguageList();
    initSettingChoices();

    // Accepts two or three digits, so 80 and 255 pass and 1000 cannot be typed. A lone 7 counts as
    // unfinished, and QLineEdit holds back editingFinished until the text is acceptable.
    ui.lineEdit_Brightness->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]{2,3}$")), this));

    bookmarkModel->setColumnCount(2);
    bookmarkModel->setHorizontalHeaderLabels({tr("File name"), tr("Url")});
    ui.tableViewBrower->setModel(bookmarkModel);
    // Widths can be set only once the model with its columns is attached, since the header ignores
    // sections it does not have yet.
    ui.tableViewBrower->setColumnWidth(0, 130);
    ui.tableViewBrower->setColumnWidth(1, 270);
    desktopModel->setColumnCount(4);
    desktopModel->setHorizontalHeaderLabels({tr("packagename"), tr("classname"), tr("x"), tr("y")});
    ui.tableViewDesktop->setModel(desktopModel);
    const int desktopWidths[] = {155, 220, 40, 40};
    for (int i = 0; i < 4; ++i) {
        ui.tableViewDesktop->setColumnWidth(i, desktopWidths[i]);
    }
    connect(ui.BookmarkAddBtn, &QPushButton::clicked, this, &CvxUITool::handleBookmarkAddBtn);
    connect(ui.BookmarkDelBtn, &QPushButton::clicked, this, &CvxUITool::handleBookmarkDelBtn);
    connect(ui.DestopAddBtn, &QPushButton::clicked, this, &CvxUITool::handleDestopAddBtn);
    connect(ui.DestopDelBtn, &QPushButton::clicked, this, &CvxUITool::handleDestopDelBtn);
    connect(ui.tableViewBrower, &QTableView::doubleClicked, this, &CvxUITool::handleBookmarkDoubleClicked);
    connect(ui.tableViewDesktop, &QTableView::doubleClicked, this, &CvxUITool::handleDesktopDoubleClicked);
    connect(ui.ExtractDeviceSettingButton, &QPushButton::clicked, this,
            &CvxUITool::handleExtractDeviceSettingBtn);

    apkModel->setColumnCount(2);
    apkModel->setHorizontalHeaderLabels({tr("name"), tr("size")});
    ui.tableViewSystemAPK->setModel(apkModel);
    ui.tableViewSystemAPK->setColumnWidth(0, 600);
    ui.tableViewSystemAPK->setColumnWidth(1, 210);
    connect(ui.AddApkBtn, &QPushButton::clicked, this, &CvxUITool::handleApkAddBtn);
    connect(ui.DelApkBtn, &QPushButton::clicked, this, &CvxUITool::handleApkDelBtn);
    auto *deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    deleteKey->setObjectName(QStringLiteral("apkDeleteShortcut"));
    // The window context lets the Delete key work without the application table having the focus;
    // it runs the same slot as the delete button.
    deleteKey->setContext(Qt::WindowShortcut);
    connect(deleteKey, &QShortcut::activated, this, &CvxUITool::handleApkDelBtn);
    // Packages dropped on the application table, files on the partition trees.
    setAcceptDrops(true);

    // With this policy the trees emit customContextMenuRequested in place of showing a menu
    // themselves; without it the two menu slots connected below would not be called.
    ui.treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.treeView_Data->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.MediaAdvBtn, &QPushButton::clicked, this, &CvxUITool::handleAdvMediaBtn);
    connect(ui.DataAdvBtn, &QPushButton::clicked, this, &CvxUITool::handleAdvDataBtn);

    // Connected after the tabs were removed, so an index change caused by the removal does not
    // reach the slot.
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, &CvxUITool::handleTabWidgetIndexChanged);
    connect(ui.imageConfig, &QTabWidget::currentChanged, this, &CvxUITool::handleImageConfigIndexChanged);
    connect(ui.imageBtn, &QPushButton::clicked, this, &CvxUITool::handleImageBtn);
    connect(ui.SetKeyscfgButton, &QPushButton::clicked, this, &CvxUITool::handleSetKeyscfgFile);
    // The button and the menu entry share one slot, so key packing behaves the same from both.
    connect(ui.GenKeyImgButton, &QPushButton::clicked, this, &CvxUITool::handlePack_Key);
    connect(ui.actionPack_Key, &QAction::triggered, this, &CvxUITool::handlePack_Key);

    // Disabled apart from their page, because opening a tab does not open its groups:
    // handleShowWidgets enables the Image group at level 5 and the Root group at level 8.
    ui.groupBox_Rootfs->setEnabled(false);
    ui.groupBox_Root->setEnabled(false);
    ui.groupBox_Image->setEnabled(false);
    ui.Cus_ConfigButton->hide();
    connect(ui.OpenWorkDirButton, &QPushButton::clicked, this, &CvxUITool::handleOpenWorkDir);
    connect(ui.KeyBoardmap_Btn, &QPushButton::clicked, this, &CvxUITool::handleKeyBoardMap);
    connect(ui.BuildpropButton, &QPushButton::clicked, this, &CvxUITool::handleBuildpropBtn);
    connect(ui.InitRc_Btn, &QPushButton::clicked, this, &CvxUITool::handleInitRc_Btn);
    connect(ui.InitCorvaneRc_Btn, &QPushButton::clicked, this, &CvxUITool::handleInitCorvaneRc_Btn);
    connect(ui.InitCorvaneBoardRc_Btn, &QPushButton::clicked, this, &CvxUITool::handleInitCorvaneBoardRc_Btn);
    connect(ui.Cus_ConfigButton, &QPushButton::clicked, this, &CvxUITool::handleCus_ConfigButton);
    connect(ui.SystemButton, &QPushButton::clicked, this, &CvxUITool::handleSystemButton);
    connect(ui.BTN_changeUboot, &QPushButton::clicked, this, &CvxUITool::handlechangeUboot_Btn);
    connect(ui.BTN_changeKernel, &QPushButton::clicked, this, &CvxUITool::handlechangeKernel_Btn);

    ui.treeView_Data->header()->setSortIndicatorShown(true);
    connect(ui.treeView_Data, &QWidget::customContextMenuRequested, this,
            &CvxUITool::on_treeViewData_customContextMenuRequested);
    ui.treeView->header()->setSortIndicator(0, Qt::AscendingOrder);
    ui.treeView->header()->setSortIndicatorShown(true);
    // The form already connected this slot by its name; a unique connection
    // keeps each request reaching it once.
    connect(ui.treeView, SIGNAL(customContextMenuRequested(QPoint)), this,
            SLOT(on_treeView_customContextMenuRequested(QPoint)), Qt::UniqueConnection);

    // Closes the remaining tabs and the pack button, while the unpack button is left as it is, so
    // the user has a way to start.
    setWidgetEnabled(false);
    return true;
}

// Loads the catalogue of one of the two known languages and redraws the form's texts; an unknown
// name changes nothing. QTranslator drops its former contents when it loads, so after a failed
// load the source texts show instead of the previous language.
void CvxUITool::loadTranslation(const QString &language) {
    QString file;
    if (language.compare(QLatin1String("en_US"), Qt::CaseInsensitive) == 0) {
        file = QStringLiteral("./translations/en");
    } else if (language.compare(QLatin1String("zh_CN"), Qt::CaseInsensitive) == 0) {
        file = QStringLiteral("./translations/ch");
    } else {
        return;
    }
    // The catalogue is the file of that very name: no search, no suffix.
    const QString path = tailorix::toolPath(file);
    if (path.isEmpty() || !translator->load(path, QString(), QString(), QLatin1String(""))) {
        qDebug() << "load translation failed:" << file;
    }
    // Taken out first so that the one translator is not listed twice; for the first call, when it
    // is not installed yet, the removal does nothing.
    QApplication::removeTranslator(translator);
    QApplication::installTranslator(translator);
    // Texts set by setupUi do not follow a new translator by themselves and have to be assigned
    // again.
    ui.retranslateUi(this);
}

// Used both at start-up and from the menu. Both ticks are set explicitly because a click toggles a
// checkable action: choosing the active language again would otherwise untick it.
void CvxUITool::applyUiLanguage(const QString &language, bool save) {
    if (language.compare(QLatin1String("en_US"), Qt::CaseInsensitive) == 0) {
        ui.actionEnglish_2->setChecked(true);
        ui.actionChinese_2->setChecked(false);
    } else if (language.compare(QLatin1String("zh_CN"), Qt::CaseInsensitive) == 0) {
        ui.actionEnglish_2->setChecked(false);
        ui.actionChinese_2->setChecked(true);
    } else {
        // An unknown language leaves the ticks, the texts and the stored setting as they were.
        return;
    }
    loadTranslation(language);
    // The language is already in use at this point, so a failed write, which setConfigItemValue
    // reports itself, costs only the choice for the next start.
    if (save) {
        setConfigItemValue(QStringLiteral("UILanguage"), language);
    }
}

void CvxUITool::handlSwitchToEnglishUI() {
    applyUiLanguage(QStringLiteral("en_US"), true);
}

void CvxUITool::handlSwitchToChineseUI() {
    applyUiLanguage(QStringLiteral("zh_CN"), true);
}

void CvxUITool::handlAbout() {
    logInformation(this, tr("About"), kVersion + QStringLiteral("\nRelease date: 2021.5.18"),
                   QMessageBox::Ok);
    // The action is checkable, so the click that opened the box also ticked it; the tick is taken
    // back once the box has been closed.
    ui.actionAbout->setChecked(false);
}

void CvxUITool::handleShowMessage(QString strMessage) {
    statusText.setText(strMessage);
}

// Starts the busy display, to be ended by showDoneStatus. The label only borrows the movie, which
// is why the same object can be shown again for the next job.
void CvxUITool::showBusyStatus(const QString &iconPath, const QString &text) {
    ui.label_ShowIcon->setMovie(busyMovie);
    busyMovie->start();
    statusIcon.setPixmap(icon(iconPath, 16));
    statusText.setText(text);
}

void CvxUITool::showDoneStatus(const QString &iconPath, const QString &text) {
    busyMovie->stop();
    // Stopping alone would leave the last frame on show; clearing detaches the movie from the
    // label.
    ui.label_ShowIcon->clear();
    statusIcon.setPixmap(icon(iconPath, 15));
    statusText.setText(text);
}

// Switches the pack button and every outer tab together. The inner tabs and the group boxes keep
// their own state, so enabling a page here does not open a part that is still locked.
void CvxUITool::setWidgetEnabled(bool enabled) {
    ui.usbPackBtn->setEnabled(enabled);
    for (int i = 0; i < ui.tabWidget->count(); ++i) {
        ui.tabWidget->setTabEnabled(i, enabled);
    }
}

// Opens the parts that belong to a level, and the calls add up: a level does not close what
// another one opened. With 5 and 0 only outer tab 3 opens, with 5 and 1 its Image group as well,
// and 8 opens the same tab with the Root group. An unlisted level does nothing.
void CvxUITool::handleShowWidgets(int ShowLevel, int TabInsideShow) {
    switch (ShowLevel) {
        case 3:
            // The outer tab numbers in this switch count the tabs left after setupPages removed
            // three, so a change to those removals has to be carried over here.
            ui.tabWidget->setTabEnabled(2, true);
            ui.actionPack_Key->setEnabled(true);
            break;
        case 5:
            ui.tabWidget->setTabEnabled(3, true);
            if (TabInsideShow == 1) {
                ui.groupBox_Image->setEnabled(true);
            }
            break;
        case 7:
            ui.tabWidget->setTabEnabled(0, true);
            if (TabInsideShow == 1) {
                // At level 7 the second argument does two things: it locks the four product fields
                // and opens inner tabs 1 and 2. Inner tabs 0 and 3 keep the state they had.
                for (QWidget *w : {ui.modelEdit, ui.diskEdit, ui.vendorEdit, ui.productEdit}) {
                    w->setEnabled(false);
                }
                ui.imageConfig->setTabEnabled(1, true);
                ui.imageConfig->setTabEnabled(2, true);
            }
            break;
        case 8:
            ui.tabWidget->setTabEnabled(3, true);
            ui.groupBox_Root->setEnabled(true);
            break;
        default:
            break;
    }
}

void CvxUITool::handleTabWidgetIndexChanged(int iIndex) {
    Q_UNUSED(iIndex);
}

// Forgets what belonged to the former image and locks the menu actions that need one. It must come
// before handleShowWidgets for a new image, since a later reset would lock the key packing action
// again that level 3 had opened. Tabs and groups are not touched.
void CvxUITool::resetImageState() {
    androidVersion.clear();
    keysConfigured = false;
    setPackMediaPartition(false);
    setPackDataPartition(false);
    setBootPartitionReplaced(false);
    systemPatchAdded = false;
    hasMediaPartition = false;
    hasDataPartition = false;
    systemImageSize = 0;
    inputMethodIds.clear();
    for (QAction *a :
         {ui.actionExportSetting, ui.actionImportSetting, ui.actionAdd_DataPartition,
          ui.actionAdd_MediaPartition, ui.actionPack_Key, ui.actionAddSystemPatch, ui.actionNand_Size}) {
        a->setEnabled(false);
    }
}

// Locks the groups, fields, inner tabs and partition trees that depend on an image. The outer tabs
// and the pack button belong to setWidgetEnabled, and the stored values to resetImageState, so a
// full return to the empty window takes all three.
void CvxUITool::disableImageWidgets() {
    for (QWidget *w : {static_cast<QWidget *>(ui.groupBox_Image), static_cast<QWidget *>(ui.groupBox_Rootfs),
                       static_cast<QWidget *>(ui.groupBox_Root), static_cast<QWidget *>(ui.modelEdit),
                       static_cast<QWidget *>(ui.diskEdit), static_cast<QWidget *>(ui.vendorEdit),
                       static_cast<QWidget *>(ui.productEdit)}) {
        w->setEnabled(false);
    }
    for (int i = 0; i < 4; ++i) {
        ui.imageConfig->setTabEnabled(i, false);
    }
    // The list mixes pointers to different widget classes, and the casts give it the single
    // element type that a braced list in a range loop needs.
    for (QWidget *w :
         {static_cast<QWidget *>(ui.treeView_Data), static_cast<QWidget *>(ui.lineEdit_DataPartitionSize),
          static_cast<QWidget *>(ui.DataAdvBtn), static_cast<QWidget *>(ui.treeView),
          static_cast<QWidget *>(ui.lineEdit_MediaPartition), static_cast<QWidget *>(ui.MediaAdvBtn)}) {
        w->setEnabled(false);
    }
}

void CvxUITool::dragEnterEvent(QDragEnterEvent *event) {
    // Qt delivers the drop only if the drag was accepted on entry, so other data, such as plain
    // text, is turned away here. Only the format is tested, not which files are dragged or which
    // page is open.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
        event->acceptProposedAction();
    }
}
