// The dialogs that collect one row of the Default Set page's tables: a
// browser bookmark, and a launcher entry for the hotseat.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

class BrowerBookmark : public QDialog {
    Q_OBJECT

public:
    explicit BrowerBookmark(QWidget *parent = nullptr);
    ~BrowerBookmark();

    // Runs the dialog modally. With the test answers on, the next answer line
    // plays the user: "bookmark TITLE|URL" types both and saves, anything
    // else ("cancel") cancels.
    int run();
    void playAnswer(const QString &answer);

    QString name;
    QString url;

    QLineEdit *lineEdit_Name;
    QLineEdit *lineEdit_Url;
    QLabel *label;
    QLabel *label_2;
    QPushButton *SaveBtn;
    QPushButton *CancelBtn;

public slots:
    void handleSaveBtn();
    void handleCancelBtn();
};

class Destoplayoutdlg : public QDialog {
    Q_OBJECT

public:
    explicit Destoplayoutdlg(QWidget *parent = nullptr);
    ~Destoplayoutdlg();

    // As BrowerBookmark::run, with "entry PACKAGE|CLASS|X|Y".
    int run();
    void playAnswer(const QString &answer);

    // The numbers hold a value only after Save.
    int type = 0;
    QString packageName;
    QString className;
    int screen = 0;
    int x = 0;
    int y = 0;
    int spanX = 0;
    int spanY = 0;
    int container = 0;

    QPushButton *SaveBtn;
    QPushButton *CancelBtn;
    QWidget *verticalLayoutWidget;
    QVBoxLayout *verticalLayout;
    QLineEdit *lineEdit_packagename;
    QLineEdit *lineEdit_classname;
    QLineEdit *lineEdit_screen;
    QLineEdit *lineEdit_X;
    QLineEdit *lineEdit_Y;
    QWidget *verticalLayoutWidget_2;
    QVBoxLayout *verticalLayout_2;
    QLabel *label_packagename;
    QLabel *label_classname;
    QLabel *label_screen;
    QLabel *label_X;
    QLabel *label_Y;
    QLineEdit *lineEdit_spanY;
    QLineEdit *lineEdit_spanX;
    QLabel *label_spanY;
    QLabel *label_spanX;
    QLineEdit *lineEdit_type;
    QLabel *label_type;
    QLineEdit *lineEdit_container;
    QLabel *label_container;

public slots:
    void handleSaveBtn();
    void handleCancelBtn();
};

// A field's number as both dialogs read it: base 10, blanks around the digits
// ignored, 0 for anything that is not an int.
int decimalValue(const QString &text);
