// The main window of Tailorix: the form, the members the pages share and
// every slot of the window. The pages' own code lives in their own files.
#pragma once

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "animation_controller.h"
#include "tailorix/apktool_interface.h"
#include "tailorix/version.h"
#include "tailorix/workers.h"
#include "ui_CvxUITool.h"

class QDragEnterEvent;
class QDropEvent;
class QFileSystemModel;
class QMovie;
class QStandardItemModel;
class QTranslator;

// The pack worker reads four of the window's values while it runs; they sit
// behind the one lock of WindowValues (packMediaPartition(), ...).
class CvxUITool : public QMainWindow, public tailorix::WindowValues {
    Q_OBJECT

public:
    explicit CvxUITool(QWidget *parent = nullptr);
    ~CvxUITool() override;

    bool initWindow();
    bool setupPages();
    void fillTimeZoneList();
    void fillLanguageList();
    void applyUiLanguage(const QString &language, bool save);
    void loadTranslation(const QString &language);
    bool setConfigItemValue(const QString &name, const QString &value);
    void showBusyStatus(const QString &iconPath, const QString &text);
    void showDoneStatus(const QString &iconPath, const QString &text);
    void resetImageState();
    void disableImageWidgets();
    void initSettingChoices();
    // Runs the level dialog; on acceptance its level becomes the window's.
    bool askDepthLevel();
    // Cuts the default-settings editors from their handlers, so that values
    // loaded by the next unpack fire none of them.
    void disconnectSettingEditors();
    void connectUnpackWorker(UnpackThread *worker);
    void connectPackWorker(PackThread *worker);
    bool addKeysConfToImageCfg();
    bool saveLauncherAndBookmarkEdits();
    bool showPowerOnLogo();
    bool showBootupLogo();
    // The animation branch of the image button.
    void replaceBootAnimation();

    // Application page: the table row of a package of the same name
    // (letter case ignored), removing an installed package and its row, and
    // copying a package into the work tree with a new row.
    QString findApkRow(const QString &apkPath, int &row);
    void removeApk(const QString &fileName, int row);
    void addApkToSystem(const QString &sourcePath, const QString &fileName);
    // Adds a package, asking first when one of that name is listed; the
    // question's text differs between the button and a drop.
    void offerApk(const QString &path, const char *replaceQuestion);
    // Settings export and import, one group each: a database of
    // "./tmp/Setting" written from the image, or applied to it and the page.
    bool exportProductInfoDb();
    bool exportDefaultSettingDb();
    bool exportPartitionDb();
    bool importProductInfoDb();
    bool importDefaultSettingDb();
    bool importPartitionDb();

    static CvxUITool *mainWindow;

    Ui::CvxUIToolClass ui;
    QTranslator *translator = nullptr;
    tailorix::VersionNumber androidVersion;
    QString mediaPartitionSize;
    int systemImageSize = 0;
    int vendorImageSize = 0;
    bool systemPatchAdded = false;
    int depthLevel = 0;
    bool unpacked = false;
    bool bookmarksChanged = false;
    bool hotseatChanged = false;
    bool javaFound = false;
    UnpackThread *unpackThread = nullptr;
    PackThread *packThread = nullptr;
    QString packImagePath;
    AnimationController animation;
    QMovie *busyMovie = nullptr;
    QLabel statusText;
    QLabel statusIcon;
    QStringList inputMethods;
    QStringList keyNames;
    QStringList keyFileNames;
    QStringList keyDescriptions;
    QStandardItemModel *bookmarkModel = nullptr;
    QStandardItemModel *desktopModel = nullptr;
    QStandardItemModel *apkModel = nullptr;
    QFileSystemModel *mediaModel = nullptr;
    QFileSystemModel *dataModel = nullptr;
    QProcess javaCheck;

    // Per-image state of the key, partition and default-settings pages.
    bool keysConfigured = false;
    QFile keysConfFile;
    bool hasMediaPartition = false;
    bool hasDataPartition = false;
    QStringList inputMethodIds;

    // Default-settings and product pages.
    QStringList screenTimeoutTexts;
    QStringList screenTimeoutValues;
    tailorix::HotseatList hotseatEntries;
    void loadBuildPropValues();
    void loadBrowserValues();
    void loadDefaultSettingValues();
    void collectInputMethods();

signals:
    void ReflashNandSize(int);

public slots:
    void handleShowUnpackError(QString strTip);
    void handleShowPackError(QString strTip);
    void handleShowMessage(QString strMessage);
    void handleChangeDefaultWaterpaper();
    void handlSwitchToEnglishUI();
    void handlSwitchToChineseUI();
    void handlAbout();
    void handleOpenManual();
    void handleUsbUnpackBtn();
    void handleUsbPackBtn();
    void handleOpenDir();
    void handleSystemImgValue(int iSystemSize);
    void handleVendorImgValue(int iVendorSize);
    void handleDefaultValue();
    void handleloadLogo();
    void handleLoadMedia(int iRes);
    void handleAdvMediaBtn();
    void handleAdvDataBtn();
    bool CheckPack();
    void handleUnpackSuccess();
    void handlePackSuccess();
    void setWidgetEnabled(bool enabled);
    void handleTableViewBrower(QModelIndex index);
    void handleBuildpropBtn();
    void handleTabWidgetIndexChanged(int iIndex);
    void handleImageConfigIndexChanged(int iIndex);
    void handleBookmarkDoubleClicked(QModelIndex index);
    void handleDesktopDoubleClicked(QModelIndex index);
    void handleBookmarkAddBtn();
    void handleBookmarkDelBtn();
    void handleDestopAddBtn();
    void handleDestopDelBtn();
    void handleApkAddBtn();
    void handleApkDelBtn();
    void LoadAndStartAnimation();
    void handleFontSizeChanged(int index);
    void handleLanguage(QString text);
    void handleTimeZone(QString text);
    void handleScreenTimeout(QString text);
    void handleTimeFormat(QString text);
    void handleBrightnessEdit();
    void handleHomePageEdit();
    void handleInputMethodCom();
    void handleDiskEdit();
    bool LoadDefaultWallpaperPath();
    void handleSetVendor();
    void handleProductEdit();
    void handleModelEdit();
    void handleImageBtn();
    void handlePowerOnLogo();
    void handleDefaultWallpaperPic();
    void handleStartupLogo();
    void handlExtractSetting();
    void handlImportSetting();
    void handleExtractDeviceSettingBtn();
    void on_treeView_customContextMenuRequested(QPoint pos);
    void AddMediaFile();
    void AddMediaDir();
    void DelMediaFile();
    void DelMediaDir();
    void Show_contextmenu(QPoint pos);
    void on_treeViewData_customContextMenuRequested(QPoint pos);
    void AddDataPartitionFile();
    void DelDataPartitionFile();
    void DelDataPartitionDir();
    void handleSetKeyscfgFile();
    void handleSetKeyToolcfgFile();
    void handleLoadKeyUI(int type);
    void LoadKeyUI();
    void clickCombobox(QString text);
    void handleInitRc_Btn();
    void handleInitCorvaneRc_Btn();
    void handleInitCorvaneBoardRc_Btn();
    void handleOpenWorkDir();
    void handleKeyBoardMap();
    void handlechangeUboot_Btn();
    void handlechangeKernel_Btn();
    void handleLoadApks();
    void LoadAPKList(QString folder);
    void handleShowWidgets(int ShowLevel, int TabInsideShow);
    void handlUnpackDep();
    void handleUpgrade();
    void handleLoadData(int iRes);
    void handleAddDataPartition();
    void handleAddMediaPartition();
    void handleLoadCus_config(int iRes);
    void handleLoadSystemButton(int iRes);
    void handlePack_Key();
    void handleAddSystemPatch();
    void handleNandSize();
    void handleReflashNandSize(int size);
    void handleCus_ConfigButton();
    void handleSystemButton();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// The boot-up logo file in use, chosen by showBootupLogo.
extern QString bootupLogoPath;
// The boot-up logo for a screen (its smaller side), falling back to "bootup".
QString chooseBootupLogoPath(bool resolutionKnown, int width, int height);

// List operations of the bookmark page; both return the list's head.
tailorix::BookMarks *appendBookMarksNode(tailorix::BookMarks *list, tailorix::BookMarks *item);
tailorix::BookMarks *removeBookMarksNode(tailorix::BookMarks *list, tailorix::BookMarks *item);
