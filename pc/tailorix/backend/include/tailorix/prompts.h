// Every message box and file dialog of the tool goes through here, so that a
// test can answer them: when TAILORIX_TEST_ANSWERS names a file, each prompt
// takes that file's next line as its answer instead of showing anything and
// appends "title | text | answer" to the file's name + ".log". A box's answer
// is a button name (Ok, Yes, No, Cancel, ...), a file dialog's a path (an
// empty line cancels it); a dialog of the tool reads its own form with
// nextTestAnswer. Without the variable the real widgets are shown.
#pragma once

#include <optional>

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace tailorix {

QMessageBox::StandardButton showMessageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir = {},
                        const QString &filter = {});
// Several files: a test answer lists them on one line separated by "|", a
// character no Windows file name holds.
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir = {},
                             const QString &filter = {});
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir = {},
                        const QString &filter = {});
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir = {});

// For the tool's own dialogs: the next answer line (nullopt when the hook is
// off, or an empty text when the file has no lines left), and its record.
bool testAnswersActive();
std::optional<QString> nextTestAnswer();
void recordTestAnswer(const QString &title, const QString &text, const QString &answer);

// Button names as the answers file spells them; NoButton for an unknown name.
QMessageBox::StandardButton buttonFromName(const QString &name);
QString buttonName(QMessageBox::StandardButton button);

}  // namespace tailorix
