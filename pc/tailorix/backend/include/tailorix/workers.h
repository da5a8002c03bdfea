// The unpack and pack workers: one QThread per job that the main window
// creates, fills and starts, reporting through signals that the window
// connects as blocking queued connections, so every emit waits for its slot.
#pragma once

#include <atomic>
#include <functional>

#include <QByteArray>
#include <QJsonArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

// Depth flags: the bits of the work the user asked for. The three low bits
// are not read by the workers.
constexpr int DEPTH_KEY = 0x08;
constexpr int DEPTH_REPLACE_UBOOT = 0x10;
constexpr int DEPTH_MEDIA = 0x20;
constexpr int DEPTH_DATA = 0x40;
constexpr int DEPTH_LOGO = 0x80;
constexpr int DEPTH_KERNEL = 0x100;
constexpr int DEPTH_SYSTEM = 0x200;
constexpr int DEPTH_APK = 0x400;

namespace tailorix {

// Sizes the partition extractions leave for the run, in MiB (cus_config in
// bytes): 0 at program start, overwritten by each successful extraction,
// never reset.
struct PartitionSizes {
    static std::atomic<qint64> systemMB;
    static std::atomic<qint64> vendorMB;
    static std::atomic<qint64> cusConfigBytes;
};

struct Ext4Partition;
struct Ext4Volume;

// The main window's values that the pack worker reads while it runs, each
// when its step is reached. One lock guards all four; the window implements
// this (or holds one) and passes it to the worker.
class WindowValues {
public:
    virtual ~WindowValues() = default;

    virtual bool packMediaPartition() const;
    virtual bool packDataPartition() const;
    virtual bool bootPartitionReplaced() const;
    virtual QString dataPartitionSize() const;

    void setPackMediaPartition(bool value);
    void setPackDataPartition(bool value);
    void setBootPartitionReplaced(bool value);
    void setDataPartitionSize(const QString &value);

private:
    mutable QMutex lock_;
    bool media_ = false;
    bool data_ = false;
    bool bootReplaced_ = false;
    QString dataSize_;
};

}  // namespace tailorix

class UnpackThread : public QThread {
    Q_OBJECT
public:
    UnpackThread();

    // The image path as UTF-8, whole: nothing is cut at any length.
    QByteArray szImagePath;
    int iDepth;  // set by the window before the start

    bool unpackImage();

    // Steps built elsewhere; each answers as its own step does.
    int unpackMediaImage();
    int unpackDataImage();
    bool unpackLogoImage();
    bool unpackRecoveryImage();
    bool unpackBootImage();
    bool unpackVendorImage();
    bool unpackSystemImage();
    bool unpackBootAnimation();
    bool unpackApkInfo();
    // Outside the run order.
    int unpackCusConfigImage();
    // The system's raw image joined with its two appended parts into
    // "./tmp/level2/systmp"; nothing is extracted.
    bool mergeSystemImage();
    bool unpackApkIcons();
    // Emits WifiConfigEnable: whether the image brings its Wi-Fi modules.
    bool unpackWifiModules();

signals:
    void SendProgress(int iProc);
    void UnpackDone();
    void SendErrorMessage(QString strTip);
    void SendUnpackMessage(QString strMessage);
    void unpackAllApks();
    void LoadAnimation();
    void loadDefaultValue();
    void loadSystemimgValue(int iSystemSize);
    void loadVendorimgValue(int iVendorSize);
    void loadLogo();
    void loadMedia(int iRes);
    void loadData(int iRes);
    void loadCus(int iRes);
    void LoadApks();
    void UnpackSuccess();
    void ShowWidgets(int ShowLevel, int TabInsideShow = 0);
    void loadKeyUI(int type);
    void WifiConfigEnable(bool bEnable);
    void LoadDefaultWallpaper();

protected:
    void run() override;

private:
    void message(const char *text);
    void error(const QString &text);
    bool expandPartition(const tailorix::Ext4Partition &p);
    bool unpackExt4Partition(const tailorix::Ext4Partition &p, std::atomic<qint64> &sizeMB);
    int unpackExt4Volume(const tailorix::Ext4Volume &v);
};

class PackThread : public QThread {
    Q_OBJECT
public:
    explicit PackThread(const QString &outputPath);

    QString strOutputPath;
    int iDepth = 0;
    int iSystemSizeMB = 0;
    int iVendorSizeMB = 0;
    QString strPatchDir;
    QString strMediaSize;
    bool bDtImage = false;
    QString strPackerPath;
    // The window's values; none reads as all clear.
    tailorix::WindowValues *window = nullptr;

    bool packWholeImage(const QString &imageList);
    void addMediaToImageCfg();
    void addDataToImageCfg();
    // Lists the device-tree item "tarsk.dtb" in the image list and compiles
    // "./tmp/tarsk_target.dts" into it; true when listed.
    bool addDtbToImageCfg();

    // Steps built elsewhere.
    bool packApks();
    bool packSystemImage();
    bool packVendorImage();
    bool packMediaImage();
    bool packDataImage();
    bool packLogoImage();
    bool packRecoveryImage();
    bool packBootImage();
    // Outside the run order.
    bool packCusConfigImage();
    // Signs every APK below the folder in place (platform key for the backup
    // transport, release key for the rest).
    void signApks(const QString &folder);

signals:
    void SendProgress(int iProc);
    void PackMedia();
    void SendErrorMessage(QString strTip);
    void SendPackMessage(QString strMessage);
    void PackSuccess();

protected:
    void run() override;

private:
    void message(const QString &text);
    void error(const QString &text);
    bool makeExt4Present();
    bool runMakeExt4(const QString &size, const QString &mount, const QString &item, const QString &folder,
                     int wait, const QString &logPrefix, const QString &returnLog);
};

namespace tailorix {

// Worker operations that tailorix-worker runs outside the run order, by name,
// on a worker thread; the answer is the operation's result as JSON values.
// Each module registers its own, as for the back-end functions.
struct WorkerObjects {
    UnpackThread &unpack;
    PackThread &pack;
};
using WorkerOperation = std::function<QJsonArray(WorkerObjects &workers, const QStringList &args)>;
void registerWorkerOperation(const QString &name, int minArgs, int maxArgs, const QString &usage,
                             WorkerOperation operation);
// Null when the name is unknown; `error` then says why, as for a wrong count.
const WorkerOperation *findWorkerOperation(const QString &name, int argCount, QString &error);
// The operations of the unpack and pack workers themselves.
void registerWorkerOperations();
void registerExt4WorkerOperations();
void registerApkWorkerOperations();

}  // namespace tailorix
