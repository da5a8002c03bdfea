/*
 * Shows message boxes and file dialogs, or answers them from a file when TAILORIX_TEST_ANSWERS
 * names one. With the variable set, each prompt takes the next line of that file as its answer,
 * appends a record to a log beside it and opens no window. Otherwise the Qt dialog is used, and
 * where there is no widget application a default comes back at once. The answers are shared by all
 * threads behind one lock, so prompts from several threads take lines in the order they arrive.
 */
#include "tailorix/prompts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMetaEnum>

namespace {

// The lock guards all the other members. It is not recursive, so code that holds it must call
// loadAnswers and not the public functions, which lock it themselves.
struct Answers {
    std::mutex lock;
    bool loaded = false;
    // A name here turns the answers on, even if the file could not be read; the prompts then get
    // empty answers.
    QString file;
    QStringList lines;
    // Index of the next unused line; it never moves back.
    int next = 0;
};

Answers &answers() {
    static Answers a;
    return a;
}

// Loads the answers once per process; the file is read whole at first use.
bool loadAnswers(Answers &a) {
    if (!a.loaded) {
        // Set before the file is read, so a failed read is not tried again.
        a.loaded = true;
        const char *name = std::getenv("TAILORIX_TEST_ANSWERS");
        if (name && *name) {
            a.file = QString::fromLocal8Bit(name);
            QFile f(a.file);
            if (f.open(QIODevice::ReadOnly)) {
                QString all = QString::fromUtf8(f.readAll());
                all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                a.lines = all.split(QLatin1Char('\n'));
                // The line feed that ends the last line opens no further answer.
                if (!a.lines.isEmpty() && a.lines.last().isEmpty()) {
                    a.lines.removeLast();
                }
            }
        }
    }
    return !a.file.isEmpty();
}

// Keeps a record on one line: a text of two lines is written with a visible \n between them.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

// A plain QCoreApplication cannot show widgets, so the type is tested and not just that an
// instance exists.
bool haveWidgets() {
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The answer used when the file has run out: what pressing Enter would give.
QMessageBox::StandardButton fallbackButton(QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
    if (defaultButton != QMessageBox::NoButton) {
        return defaultButton;
    }
    // The first of these that the box offers is taken: with Yes and No and no default, the result
    // is Yes.
    for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::No}) {
        if (buttons.testFlag(b)) {
            return b;
        }
    }
    return QMessageBox::NoButton;
}

// No value means that the answers are off and the real dialog should open. An empty string is an
// answer too, the same as a cancelled dialog.
std::optional<QString> hookedFileDialog(const QString &caption, const QString &dir) {
    if (!tailorix::testAnswersActive()) {
        return std::nullopt;
    }
    const QString answer = tailorix::nextTestAnswer().value_or(QString());
    tailorix::recordTestAnswer(caption, dir, answer);
    return answer;
}

}  // namespace

namespace tailorix {

bool testAnswersActive() {
    auto &a = answers();
    std::lock_guard<std::mutex> lock(a.lock);
    return loadAnswers(a);
}

// No value when the answers are off, but an empty string once the lines have run out. A blank line
// in the file also gives an empty string, and it is used up like any other.
std::optional<QString> nextTestAnswer() {
    auto &a = answers();
    std::lock_guard<std::mutex> lock(a.lock);
    if (!loadAnswers(a)) {
        return std::nullopt;
    }
    if (a.next >= a.lines.size()) {
        return QString();
    }
    return a.lines[a.next++];
}

void recordTestAnswer(const QString &title, const QString &text, const QString &answer) {
    auto &a = answers();
    QString file;
    {
        std::lock_guard<std::mutex> lock(a.lock);
        if (!loadAnswers(a)) {
            return;
        }
        file = a.file + QStringLiteral(".log");
    }
    const QByteArray line =
        (oneLine(title) + QStringLiteral(" | ") + oneLine(text) + QStringLiteral(" | ") + oneLine(answer))
            .toUtf8() +
        '\n';
    // Opened for appending on each call and written with a single write, so records of different
    // threads stay whole.
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)ignored;
    ::close(fd);
}

// Compares with the enumerator names of Qt, so "yes" gives Yes. An unknown name gives NoButton.
QMessageBox::StandardButton buttonFromName(const QString &name) {
    const QMetaEnum e = QMetaEnum::fromType<QMessageBox::StandardButtons>();
    for (int i = 0; i < e.keyCount(); ++i) {
        if (name.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
            return static_cast<QMessageBox::StandardButton>(e.value(i));
        }
    }
    return QMessageBox::NoButton;
}

QString buttonName(QMessageBox::StandardButton button) {
    const char *key = QMetaEnum::fromType<QMessageBox::StandardButtons>().valueToKey(button);
    return key ? QString::fromLatin1(key) : QStringLiteral("NoButton");
}

QMessageBox::StandardButton showMessageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
    if (testAnswersActive()) {
        const QString line = nextTestAnswer().value_or(QString()).trimmed();
        // A blank line, or no line left, takes the fallback. Text that names no button gives
        // NoButton, and the record then holds the text itself, so a misspelt answer shows up in
        // the log.
        QMessageBox::StandardButton answer =
            line.isEmpty() ? fallbackButton(buttons, defaultButton) : buttonFromName(line);
        recordTestAnswer(title, text, answer == QMessageBox::NoButton ? line : buttonName(answer));
        return answer;
    }
    // Tested after the answers, so that these also work without a widget application.
    if (!haveWidgets()) {
        return fallbackButton(buttons, defaultButton);
    }
    switch (icon) {
        case QMessageBox::Critical:
            return QMessageBox::critical(parent, title, text, buttons, defaultButton);
        case QMessageBox::Warning:
            return QMessageBox::warning(parent, title, text, buttons, defaultButton);
        case QMessageBox::Question:
            return QMessageBox::question(parent, title, text, buttons, defaultButton);
        default:
            return QMessageBox::information(parent, title, text, buttons, defaultButton);
    }
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
    if (auto answer = hookedFileDialog(caption, dir)) {
        return *answer;
    }
    return haveWidgets() ? QFileDialog::getOpenFileName(parent, caption, dir, filter) : QString();
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                             const QString &filter) {
    if (auto answer = hookedFileDialog(caption, dir)) {
        // One answer line can name several files: "a.zip|b.zip" gives two, and empty parts are
        // dropped.
        return answer->split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }
    return haveWidgets() ? QFileDialog::getOpenFileNames(parent, caption, dir, filter) : QStringList();
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
    if (auto answer = hookedFileDialog(caption, dir)) {
        return *answer;
    }
    return haveWidgets() ? QFileDialog::getSaveFileName(parent, caption, dir, filter) : QString();
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) {
    if (auto answer = hookedFileDialog(caption, dir)) {
        return *answer;
    }
    return haveWidgets() ? QFileDialog::getExistingDirectory(parent, caption, dir) : QString();
}

}  // namespace tailorix
