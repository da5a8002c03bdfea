// The wallpaper dialog: the launcher's wallpapers of the unpacked image for
// the display's density, user pictures added and deleted, and the system's
// default wallpaper replaced by a chosen one.
#pragma once

#include <vector>

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

#include "tailorix/imagecfg.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class EditWallpaperDialog : public QDialog {
    Q_OBJECT

public:
    explicit EditWallpaperDialog(QWidget *parent = nullptr);
    ~EditWallpaperDialog();

    void loadWallpapers();
    // Runs the dialog modally. With the test answers on, answer lines play
    // the user until "close": "select N" selects item N (any other N clears
    // the selection), "click NAME" clicks one of its buttons; the boxes and
    // the file dialog on the way take the lines that follow.
    int run();
    // Plays one answer line; false once the dialog is to close.
    bool playAnswer(const QString &answer);

    std::vector<int> swdpList;
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<WallpaperPaths> densityPaths;

    QLabel *label;
    QPushButton *pushButton_SetDefaultWallpaper;
    QPushButton *pushButton_Add;
    QLineEdit *lineEdit_DefWallpaper;
    QPushButton *pushButton_Delete;
    QListWidget *listWidget_BKGround;

    QSize iconSize;

    bool readScreenResolution(int &width, int &height);
    bool GetSWDPIndexFromResolution(int &index);
    QString pictureFolderAt(int index);
    QString arraysXmlAt(int index);
    bool hasArraysXml(int index);
    void GetSysAndUserBackground(QStringList &system, QStringList &user);
    bool readWallpaperList(const QString &arraysXml, const QString &folder, QStringList &system,
                           QStringList &user);
    void addWallpaperItem(const QString &picture, const QString &caption);
    void refreshWallpapers();
    bool checkImageResolution(const QString &picture);
    bool copyUserWallpaper(int index, const QString &picture);
    bool addWallpaperEntry(const QString &arraysXml, const QString &name);
    bool removeWallpaperEntry(const QString &arraysXml, const QString &name);
    bool setDefaultWallpaperFile(const QString &picture);
    bool addWallpaper();
    bool deleteWallpaper(const QString &picture);

signals:
    void ChangeDefWallpaper();

public slots:
    void handleBtn_AddWallpaper();
    void handleBtn_DeleteWallpaper();
    void handleBtn_SetDefaultWallpaper();

private:
    void readSwdpList();
    void buildDensityPaths();
};
