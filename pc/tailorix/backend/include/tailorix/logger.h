// The tool's one log: a file per run in a folder per month under "log", and
// the three message-box wrappers that log their text before showing it.
#pragma once

#include <functional>

#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

class Logger {
public:
    // Opens the run's file unless it is open; returns the opened state.
    static bool open();
    // Level 0 info, 1 warning, 2 error; a higher level has no tag. Opens the
    // log when needed; a line that cannot be written is lost silently.
    static void write(const QString &text, unsigned level = 0, bool withHeader = true);
    static bool close();
    static const QStringList &levelNames();

    // Tests set the moment the log reads as "now"; an empty function restores the clock.
    static void setClockForTests(std::function<QDateTime()> clock);
};

QMessageBox::StandardButton logCritical(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton logInformation(QWidget *parent, const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// Logs at warning level but shows an information box, as the tool always has.
QMessageBox::StandardButton logWarning(QWidget *parent, const QString &title, const QString &text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
