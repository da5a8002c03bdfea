/*
 * Drives a running Qt program from a text script, so that tests can press buttons, fill fields and
 * read back state without a person. startUiScript loads the lines and leaves them with a
 * ScriptStarter, which runs them from the event loop after the window's first show. UiScript::run
 * splits each line into words and hands them to runLine, whose result steers the script: -1 means
 * go on, 0 or more ends it with that exit code. Objects are looked up by name when a line needs
 * them, and failures pass through fail, which keeps the message and returns the code.
 */
#include "pccommon/ui_script.h"

#include <cstdio>
#include <cstdlib>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace pccommon {

namespace {

// The codes must stay above 0, because runLine returns -1 to go on and 0 for quit.
constexpr int kBadLine = 3;
constexpr int kTimedOut = 4;
constexpr int kCallFailed = 2;

// A temporary message hides the permanent texts, so it wins while it is shown. Otherwise the
// non-empty labels are joined with one blank: labels "Ready", "" and "3 files" read as "Ready 3
// files". wait-status compares with this whole string, not with a part of it.
QString statusBarText(QStatusBar *bar) {
    if (!bar->currentMessage().isEmpty()) {
        return bar->currentMessage();
    }
    QStringList texts;
    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts.join(QLatin1Char(' '));
}

// The first matching cast decides, so the order matters for classes that fit several tests. The
// plain QWidget case has to stay behind the special ones, or they would read as empty. A widget
// with no text of its own gives its title if it is a window and an empty string otherwise.
QString textOf(QObject *object) {
    if (auto *a = qobject_cast<QAction *>(object)) {
        return a->text();
    }
    if (auto *e = qobject_cast<QLineEdit *>(object)) {
        return e->text();
    }
    if (auto *b = qobject_cast<QAbstractButton *>(object)) {
        return b->text();
    }
    if (auto *l = qobject_cast<QLabel *>(object)) {
        return l->text();
    }
    if (auto *c = qobject_cast<QComboBox *>(object)) {
        return c->currentText();
    }
    if (auto *g = qobject_cast<QGroupBox *>(object)) {
        return g->title();
    }
    if (auto *t = qobject_cast<QTabWidget *>(object)) {
        return t->tabText(t->currentIndex());
    }
    if (auto *s = qobject_cast<QStatusBar *>(object)) {
        return statusBarText(s);
    }
    if (auto *t = qobject_cast<QTextEdit *>(object)) {
        return t->toPlainText();
    }
    if (auto *t = qobject_cast<QPlainTextEdit *>(object)) {
        return t->toPlainText();
    }
    if (auto *w = qobject_cast<QWidget *>(object)) {
        return w->isWindow() ? w->windowTitle() : QString();
    }
    return {};
}

// QMainWindow::statusBar() creates an empty bar when there is none, so null can come back just for
// other kinds of window.
QStatusBar *statusBarOf(QWidget *window) {
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        return main->statusBar();
    }
    return window->findChild<QStatusBar *>();
}

}  // namespace

// Walks the characters with two flags. Quotes may open in the middle of a word and don't end it:
// ab"c d"e is the one word abc de. A backslash is special only inside quotes and directly before a
// quote, so other backslashes in a path stay as written. A quote that is never closed runs to the
// end of the line.
QStringList splitScriptLine(const QString &line) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                word += QLatin1Char('"');
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Set by the quote itself, not by the first character after it, so that "" counts as
            // an empty word. Without this, set NAME "" would have one argument instead of two and
            // could not clear a field.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) {
                words << word;
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words << word;
    }
    return words;
}

UiScript::UiScript(QWidget *window, UiScriptCallHandler call) : window_(window), call_(std::move(call)) {}

// The active modal dialog is searched first, then the script's window, then the other top-level
// widgets, so a name used in both a dialog and the window means the one in the dialog. Each root
// is compared itself before its descendants, since findChild does not look at the object it is
// called on. Searching for QObject rather than QWidget lets actions be found too. Returns null
// when nothing matches.
QObject *UiScript::find(const QString &name) const {
    QList<QWidget *> roots;
    if (QWidget *modal = QApplication::activeModalWidget()) {
        roots << modal;
    }
    roots << window_;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!roots.contains(w)) {
            roots << w;
        }
    }
    for (QWidget *root : roots) {
        if (root->objectName() == name) {
            return root;
        }
        if (QObject *child = root->findChild<QObject *>(name)) {
            return child;
        }
    }
    return nullptr;
}

// The object must not be null. Which keys are present depends on the type: an action returns early
// with its three flags, an object that is neither action nor widget has just name, class and text,
// and a widget gets further keys by kind.
QJsonObject UiScript::describe(QObject *object) const {
    QJsonObject o;
    o[QStringLiteral("name")] = object->objectName();
    o[QStringLiteral("class")] = QString::fromLatin1(object->metaObject()->className());
    o[QStringLiteral("text")] = textOf(object);
    if (auto *a = qobject_cast<QAction *>(object)) {
        o[QStringLiteral("enabled")] = a->isEnabled();
        o[QStringLiteral("visible")] = a->isVisible();
        o[QStringLiteral("checked")] = a->isChecked();
        return o;
    }
    auto *w = qobject_cast<QWidget *>(object);
    if (!w) {
        return o;
    }
    o[QStringLiteral("enabled")] = w->isEnabled();
    o[QStringLiteral("visible")] = w->isVisible();
    if (w->isWindow()) {
        o[QStringLiteral("width")] = w->width();
        o[QStringLiteral("height")] = w->height();
        // A fixed-size window has equal minimum and maximum sizes: after setFixedSize(400, 300)
        // both are 400 x 300 and this is false.
        o[QStringLiteral("resizable")] = w->minimumSize() != w->maximumSize();
        o[QStringLiteral("maximizeButton")] = w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
    }
    if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->isCheckable()) {
        o[QStringLiteral("checked")] = b->isChecked();
    }
    if (auto *t = qobject_cast<QTabWidget *>(w)) {
        o[QStringLiteral("currentIndex")] = t->currentIndex();
        QJsonArray pages;
        for (int i = 0; i < t->count(); ++i) {
            QJsonObject page;
            page[QStringLiteral("name")] = t->widget(i)->objectName();
            page[QStringLiteral("title")] = t->tabText(i);
            page[QStringLiteral("enabled")] = t->isTabEnabled(i);
            pages.append(page);
        }
        o[QStringLiteral("pages")] = pages;
    } else if (auto *c = qobject_cast<QComboBox *>(w)) {
        o[QStringLiteral("currentIndex")] = c->currentIndex();
        o[QStringLiteral("rows")] = c->count();
        QJsonArray items;
        for (int i = 0; i < c->count(); ++i) {
            items.append(c->itemText(i));
        }
        o[QStringLiteral("items")] = items;
    } else if (auto *s = qobject_cast<QStackedWidget *>(w)) {
        o[QStringLiteral("currentIndex")] = s->currentIndex();
    } else if (auto *v = qobject_cast<QAbstractItemView *>(w)) {
        QAbstractItemModel *model = v->model();
        // Counts and cells cover the rows directly under the view's root index; children of a
        // tree's items are not listed. Nothing is fetched here, so a model that loads on demand
        // shows the rows it has so far.
        o[QStringLiteral("rows")] = model ? model->rowCount(v->rootIndex()) : 0;
        if (model) {
            QJsonArray cells;
            for (int r = 0; r < model->rowCount(v->rootIndex()); ++r) {
                QJsonArray row;
                for (int c = 0; c < model->columnCount(v->rootIndex()); ++c) {
                    row.append(model->index(r, c, v->rootIndex()).data().toString());
                }
                cells.append(row);
            }
            o[QStringLiteral("cells")] = cells;
            o[QStringLiteral("currentRow")] = v->currentIndex().isValid() ? v->currentIndex().row() : -1;
        }
        // Adds to the keys written above, as a QTableWidget is an item view as well. A cell that
        // was never given an item yields null and counts as not ticked.
        if (auto *table = qobject_cast<QTableWidget *>(w)) {
            QJsonArray ticked;
            for (int r = 0; r < table->rowCount(); ++r) {
                for (int c = 0; c < table->columnCount(); ++c) {
                    const QTableWidgetItem *item = table->item(r, c);
                    if (item && item->checkState() == Qt::Checked) {
                        ticked.append(QJsonArray{r, c});
                    }
                }
            }
            o[QStringLiteral("columns")] = table->columnCount();
            o[QStringLiteral("ticked")] = ticked;
        }
    }
    return o;
}

// Returns the code it is given, so a caller can report and leave in one statement. The message on
// stderr carries no line number; run adds that to `error` afterwards.
int UiScript::fail(int code, const QString &message) {
    error = message;
    std::fprintf(stderr, "ui script: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    return code;
}

int UiScript::run(const QStringList &lines) {
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also drops the carriage return that stays behind when a file with CRLF line
        // ends is split at the newline. What gets past the next check holds at least one non-blank
        // character, so splitScriptLine yields a word, which runLine needs for t.first().
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int code = runLine(splitScriptLine(line));
        if (code >= 0) {
            if (code != 0 && !error.startsWith(QStringLiteral("line "))) {
                error = QStringLiteral("line %1: %2").arg(i + 1).arg(error);
            }
            return code;
        }
    }
    return -1;
}

// Carries out one split line; `t` must not be empty. t[0] is the command and n the number of
// arguments after it, so t[n] is the last valid word. Each branch checks n before it reads its
// arguments.
int UiScript::runLine(const QStringList &t) {
    const QString &cmd = t.first();
    const int n = t.size() - 1;
    auto wrongCount = [&] { return fail(kBadLine, QStringLiteral("wrong arguments: %1").arg(t.join(' '))); };
    // Reports a missing object itself, so callers just return kBadLine on null and don't call fail
    // a second time.
    auto target = [&](const QString &name) -> QObject * {
        QObject *o = find(name);
        if (!o) {
            fail(kBadLine, QStringLiteral("no object named %1").arg(name));
        }
        return o;
    };
    // The cell ROW COL of the item view t[1]; -1 when found, else the line's code.
    auto viewCell = [&](int row, int col, QAbstractItemView **view, QModelIndex *cell) {
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        *view = qobject_cast<QAbstractItemView *>(o);
        QAbstractItemModel *model = *view ? (*view)->model() : nullptr;
        if (!model) {
            return fail(kBadLine, QStringLiteral("%1 is not a list or table").arg(t[1]));
        }
        *cell = model->index(row, col, (*view)->rootIndex());
        // Qt's models answer an invalid index for a row or column out of range, so negative and
        // too large numbers both end here and callers need no range check.
        if (!cell->isValid()) {
            return fail(kBadLine, QStringLiteral("%1 has no cell %2 %3").arg(t[1]).arg(row).arg(col));
        }
        return -1;
    };
    // Polls until `current` equals `wanted` exactly. The comparison comes before the clock check,
    // so a condition that already holds passes even with a limit of 0.
    auto waitFor = [&](const std::function<QString()> &current, const QString &wanted,
                       const QString &secondsText, const QString &what) {
        // Seconds may be a fraction: "1.5" gives a limit of 1500 ms. No third word, or an empty
        // one, keeps the 30.
        double seconds = 30;
        if (!secondsText.isEmpty()) {
            bool ok = false;
            seconds = secondsText.toDouble(&ok);
            if (!ok || seconds < 0) {
                return wrongCount();
            }
        }
        QElapsedTimer clock;
        clock.start();
        while (current() != wanted) {
            if (clock.elapsed() > static_cast<qint64>(seconds * 1000)) {
                return fail(kTimedOut, QStringLiteral("%1 is \"%2\", not \"%3\" after %4 s")
                                           .arg(what, current(), wanted)
                                           .arg(seconds));
            }
            // The program's timers, signals and repaints run here; without this call the awaited
            // state could not change, since the script occupies the GUI thread.
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return -1;
    };

    if (cmd == QLatin1String("quit")) {
        return n == 0 ? 0 : wrongCount();
    }
    if (cmd == QLatin1String("click") || cmd == QLatin1String("trigger")) {
        if (n != 1) {
            return wrongCount();
        }
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        // The command has to fit the kind of object: click needs a button and trigger an action,
        // and the other pairings are refused. Directly connected slots run before the call
        // returns, so one that opens a dialog with exec() holds the script at this line until the
        // dialog closes.
        auto *button = qobject_cast<QAbstractButton *>(o);
        auto *action = qobject_cast<QAction *>(o);
        if (cmd == QLatin1String("click") && button) {
            button->click();  // a disabled button ignores it, as under a mouse
        } else if (cmd == QLatin1String("trigger") && action) {
            action->trigger();
        } else {
            return fail(kBadLine,
                        QStringLiteral("%1 cannot be %2ed").arg(t[1], cmd == "click" ? "click" : "trigger"));
        }
        return -1;
    }
    if (cmd == QLatin1String("invoke")) {
        if (n < 1 || n > 2) {
            return wrongCount();
        }
        // The list is split at every comma, so an argument cannot contain one. "5,abc" gives two
        // arguments, and an empty quoted word gives one empty argument rather than none.
        const QStringList args = n == 2 ? t[2].split(QLatin1Char(',')) : QStringList();
        const QMetaObject *meta = window_->metaObject();
        for (int m = 0; m < meta->methodCount(); ++m) {
            const QMetaMethod method = meta->method(m);
            // The name and the number of parameters choose the method, not the types. The first
            // match is final: if its arguments don't convert, the line fails and later overloads
            // with the same count are not tried.
            if (QString::fromLatin1(method.name()) != t[1] || method.parameterCount() != args.size() ||
                method.methodType() == QMetaMethod::Signal) {
                continue;
            }
            // QMetaMethod::invoke takes up to ten arguments, and the unused ones stay empty.
            // `generic` holds pointers into `values`, so both must live until the call is over.
            QVariant values[10];
            QGenericArgument generic[10];
            for (int a = 0; a < args.size(); ++a) {
                values[a] = args[a];
                // Converts the text in place to the parameter's type: "5" becomes the int 5, while
                // "x" for an int ends the line.
                if (!values[a].convert(method.parameterType(a))) {
                    return fail(kBadLine, QStringLiteral("argument %1 of %2 is not a %3")
                                              .arg(a + 1)
                                              .arg(t[1], QString::fromLatin1(method.parameterTypes()[a])));
                }
                generic[a] = QGenericArgument(method.parameterTypes()[a].constData(), values[a].constData());
            }
            QVariant result;
            QGenericReturnArgument ret;
            // A method that returns something needs storage of its exact type to write to. The
            // result is then dropped, not printed.
            if (method.returnType() != QMetaType::Void) {
                result = QVariant(method.returnType(), nullptr);
                ret = QGenericReturnArgument(method.typeName(), result.data());
            }
            if (!method.invoke(window_, Qt::DirectConnection, ret, generic[0], generic[1], generic[2],
                               generic[3], generic[4], generic[5], generic[6], generic[7], generic[8],
                               generic[9])) {
                return fail(kBadLine, QStringLiteral("%1 could not be invoked").arg(t[1]));
            }
            return -1;
        }
        return fail(kBadLine, QStringLiteral("no slot %1 taking %2 arguments").arg(t[1]).arg(args.size()));
    }
    if (cmd == QLatin1String("call")) {
        if (n < 1) {
            return wrongCount();
        }
        if (!call_) {
            return fail(kBadLine, QStringLiteral("this program has no functions to call"));
        }
        const UiScriptCall r = call_(t[1], t.mid(2));
        // Whatever non-zero status the handler gives, the program ends with kCallFailed: a status
        // of 7 still means exit code 2.
        if (r.status != 0) {
            fail(kCallFailed, r.line);
            return kCallFailed;
        }
        output << r.line;
        if (printOutput) {
            std::printf("%s\n", r.line.toUtf8().constData());
            std::fflush(stdout);
        }
        return -1;
    }
    if (cmd == QLatin1String("set")) {
        if (n != 2) {
            return wrongCount();
        }
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        auto *edit = qobject_cast<QLineEdit *>(o);
        if (!edit) {
            return fail(kBadLine, QStringLiteral("%1 is not a line edit").arg(t[1]));
        }
        edit->setText(t[2]);
        // setText does not send editingFinished, which Qt emits when the user presses Return or
        // leaves the field. Slots that take over the value on that signal would otherwise miss it.
        emit edit->editingFinished();
        return -1;
    }
    if (cmd == QLatin1String("index")) {
        bool ok = false;
        // `ok` stays false when the count is wrong, so one test catches both a wrong count and a
        // word that is no number.
        const int index = n == 2 ? t[2].toInt(&ok) : 0;
        if (!ok) {
            return wrongCount();
        }
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        int count = -1;
        if (auto *c = qobject_cast<QComboBox *>(o)) {
            count = c->count();
            // The range is checked by hand so that a bad number is reported and changes nothing.
            // With 3 entries, 0 to 2 are accepted; an empty box or tab widget accepts none, as its
            // count is 0.
            if (index >= 0 && index < count) {
                c->setCurrentIndex(index);
            }
        } else if (auto *tw = qobject_cast<QTabWidget *>(o)) {
            count = tw->count();
            if (index >= 0 && index < count) {
                tw->setCurrentIndex(index);
            }
        } else {
            return fail(kBadLine, QStringLiteral("%1 has no index").arg(t[1]));
        }
        if (index < 0 || index >= count) {
            return fail(kBadLine, QStringLiteral("%1 has no entry %2").arg(t[1]).arg(index));
        }
        return -1;
    }
    if (cmd == QLatin1String("check")) {
        bool rowOk = false;
        bool colOk = false;
        const int row = n == 3 ? t[2].toInt(&rowOk) : 0;
        const int col = n == 3 ? t[3].toInt(&colOk) : 0;
        if (!rowOk || !colOk) {
            return wrongCount();
        }
        QAbstractItemView *view = nullptr;
        QModelIndex cell;
        if (const int code = viewCell(row, col, &view, &cell); code != -1) {
            return code;
        }
        QAbstractItemModel *model = view->model();
        auto *table = qobject_cast<QTableWidget *>(view);
        // A table cell has no item until one is set. The table takes ownership of the new one.
        if (table && !table->item(row, col)) {
            table->setItem(row, col, new QTableWidgetItem());
        }
        if (!model->setData(cell, Qt::Checked, Qt::CheckStateRole)) {
            return fail(kBadLine,
                        QStringLiteral("cell %1 %2 of %3 cannot be ticked").arg(row).arg(col).arg(t[1]));
        }
        return -1;
    }
    if (cmd == QLatin1String("select") || cmd == QLatin1String("edit")) {
        // select NAME ROW: the row becomes current and selected, as under a
        // click; edit NAME ROW COL TEXT: a double-click on the cell, then the
        // text typed into it.
        const bool edit = cmd == QLatin1String("edit");
        bool rowOk = false;
        // select has no column word, so its column counts as valid and stays 0. For edit, both
        // flags stay false unless there are exactly four arguments.
        bool colOk = !edit;
        const int row = n == (edit ? 4 : 2) ? t[2].toInt(&rowOk) : 0;
        const int col = edit && n == 4 ? t[3].toInt(&colOk) : 0;
        if (!rowOk || !colOk) {
            return wrongCount();
        }
        QAbstractItemView *view = nullptr;
        QModelIndex cell;
        if (const int code = viewCell(row, col, &view, &cell); code != -1) {
            return code;
        }
        QAbstractItemModel *model = view->model();
        view->setCurrentIndex(cell);
        if (view->selectionModel()) {
            // Replaces the earlier selection, so that rows picked by previous lines don't pile up.
            view->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
        }
        if (edit) {
            // Slots on the double-click run before the text is written. Emitting the signal opens
            // no editor; the text goes straight into the model under the edit role.
            emit view->doubleClicked(cell);
            if (!model->setData(cell, t[4], Qt::EditRole)) {
                return fail(kBadLine,
                            QStringLiteral("cell %1 %2 of %3 cannot be edited").arg(row).arg(col).arg(t[1]));
            }
        }
        return -1;
    }
    if (cmd == QLatin1String("wait-status")) {
        if (n < 1 || n > 2) {
            return wrongCount();
        }
        QStatusBar *bar = statusBarOf(window_);
        if (!bar) {
            return fail(kBadLine, QStringLiteral("the window has no status bar"));
        }
        return waitFor([bar] { return statusBarText(bar); }, t[1], n == 2 ? t[2] : QString(),
                       QStringLiteral("the status"));
    }
    if (cmd == QLatin1String("wait-text")) {
        if (n < 2 || n > 3) {
            return wrongCount();
        }
        const QString name = t[1];
        // The object has to exist when the wait begins, so a misspelt name fails at once instead
        // of after the whole limit.
        if (!target(name)) {
            return kBadLine;
        }
        return waitFor(
            [this, name] {
                // Looked up again at every poll, because the program may delete or rebuild the
                // widget while events run; a kept pointer could dangle. While the object is gone
                // its text counts as empty.
                QObject *o = find(name);
                return o ? textOf(o) : QString();
            },
            t[2], n == 3 ? t[3] : QString(), QStringLiteral("the text of %1").arg(name));
    }
    if (cmd == QLatin1String("wait-enabled")) {
        if (n < 1 || n > 2) {
            return wrongCount();
        }
        const QString name = t[1];
        if (!target(name)) {
            return kBadLine;
        }
        return waitFor(
            [this, name] {
                QObject *o = find(name);
                auto *w = qobject_cast<QWidget *>(o);
                auto *a = qobject_cast<QAction *>(o);
                // An object that has disappeared, or is neither widget nor action, counts as
                // disabled, so the wait goes on until its limit.
                return QLatin1String((w && w->isEnabled()) || (a && a->isEnabled()) ? "enabled" : "disabled");
            },
            QStringLiteral("enabled"), n == 2 ? t[2] : QString(), QStringLiteral("%1").arg(name));
    }
    if (cmd == QLatin1String("dump")) {
        if (n != 1) {
            return wrongCount();
        }
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        // The compact form has no line breaks and JSON escapes those inside texts, so each dump
        // stays on one line for the reader. It is kept in `output` even when printing is off.
        const QString line = QString::fromUtf8(QJsonDocument(describe(o)).toJson(QJsonDocument::Compact));
        output << line;
        if (printOutput) {
            std::printf("%s\n", line.toUtf8().constData());
            std::fflush(stdout);
        }
        return -1;
    }
    // page NAME brings a tab page to the front, even one that had been taken out of its tab
    // widget.
    if (cmd == QLatin1String("page")) {
        if (n != 1) {
            return wrongCount();
        }
        auto *page = qobject_cast<QWidget *>(target(t[1]));
        if (!page) {
            return kBadLine;
        }
        // A removed page stays a child of the tab widget's page stack.
        auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget());
        auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
        if (!tabs) {
            return fail(kBadLine, QStringLiteral("%1 is not a page of a tab widget").arg(t[1]));
        }
        if (tabs->indexOf(page) < 0) {
            // The page returns as the last tab, not at its former place: with 3 tabs left it gets
            // index 3. Its title is the window title, or the object name when that is empty. It
            // has to be added before setCurrentWidget, which needs a page the tab widget holds.
            tabs->addTab(page, page->windowTitle().isEmpty() ? page->objectName() : page->windowTitle());
        }
        tabs->setCurrentWidget(page);
        return -1;
    }
    // drop X Y PATH... drops files on the main window. At least one path is required, since the
    // coordinates are read only when n is 3 or more.
    if (cmd == QLatin1String("drop")) {
        bool xOk = false;
        bool yOk = false;
        const int x = n >= 3 ? t[1].toInt(&xOk) : 0;
        const int y = n >= 3 ? t[2].toInt(&yOk) : 0;
        if (!xOk || !yOk) {
            return wrongCount();
        }
        QList<QUrl> urls;
        for (const QString &path : t.mid(3)) {
            // Relative paths are resolved against the working directory, because a file URL needs
            // an absolute path.
            urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        }
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(x, y), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent to the window itself, whatever child lies at that point. sendEvent returns after
        // handling, so the mime data on the stack outlives both events. A refused drag is no
        // error, and the script goes on.
        QApplication::sendEvent(window_, &enter);
        // As under a mouse: a window that refuses the drag sees no drop.
        if (enter.isAccepted()) {
            QDropEvent drop(QPointF(x, y), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window_, &drop);
        }
        return -1;
    }
    // menu NAME ENTRY [PATH] opens the context menu of an item view and runs one entry. PATH names
    // the item to make current first; without it the present current item is used.
    if (cmd == QLatin1String("menu")) {
        if (n < 2 || n > 3) {
            return wrongCount();
        }
        QObject *o = target(t[1]);
        if (!o) {
            return kBadLine;
        }
        auto *view = qobject_cast<QAbstractItemView *>(o);
        QAbstractItemModel *model = view ? view->model() : nullptr;
        if (!model) {
            return fail(kBadLine, QStringLiteral("%1 is not a tree or table with items").arg(t[1]));
        }
        if (n == 3) {
            // Each level of a file tree is read in the background: wait for it.
            QModelIndex at = view->rootIndex();
            // Walks down one level per part: "src/app/main.cpp" finds src under the root, then app
            // under src, then main.cpp. Empty parts are skipped, so a leading slash does no harm.
            // Each level has its own limit of 30 s.
            for (const QString &part : t[3].split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                QModelIndex found;
                QElapsedTimer clock;
                clock.start();
                while (!found.isValid() && clock.elapsed() < 30000) {
                    // Asked again on every turn, as a model may deliver its rows in several
                    // batches. The events processed below let results from the background arrive.
                    if (model->canFetchMore(at)) {
                        model->fetchMore(at);
                    }
                    for (int r = 0; r < model->rowCount(at) && !found.isValid(); ++r) {
                        const QModelIndex child = model->index(r, 0, at);
                        if (child.data().toString() == part) {
                            found = child;
                        }
                    }
                    if (!found.isValid()) {
                        QApplication::processEvents(QEventLoop::AllEvents, 50);
                    }
                }
                if (!found.isValid()) {
                    return fail(kBadLine, QStringLiteral("%1 has no item %2").arg(t[1], t[3]));
                }
                at = found;
            }
            view->setCurrentIndex(at);
        }
        const QString entry = t[2];
        bool menuSeen = false;
        QAction *picked = nullptr;
        QTimer poll;
        poll.setInterval(10);
        // A slot that shows its menu with QMenu::exec does not return until the menu closes, so
        // the entry has to be picked from inside that nested event loop. This timer fires there,
        // and it must be started before the signal is emitted.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            menuSeen = true;
            poll.stop();
            for (QAction *a : menu->actions()) {
                // The ampersand marks the shortcut letter, so "&Open" is matched by Open. The
                // first entry with the text wins, and submenus are not searched.
                if (!picked && QString(a->text()).remove(QLatin1Char('&')) == entry) {
                    picked = a;
                }
            }
            // As a click does: the menu closes, then the entry runs.
            menu->hide();
            if (picked) {
                picked->trigger();
            }
        });
        poll.start();
        const QModelIndex current = view->currentIndex();
        // The point is the middle of the current item in viewport coordinates, so a slot that
        // calls indexAt finds that item. With no current item it is 0, 0.
        emit view->customContextMenuRequested(current.isValid() ? view->visualRect(current).center()
                                                                : QPoint());
        poll.stop();
        // Two flags tell the failures apart: no menu appeared at all, or one did but lacked the
        // entry.
        if (!menuSeen) {
            return fail(kBadLine, QStringLiteral("no menu opened for %1").arg(t[1]));
        }
        if (!picked) {
            return fail(kBadLine, QStringLiteral("the menu of %1 has no entry %2").arg(t[1], entry));
        }
        return -1;
    }
    if (cmd == QLatin1String("screenshot")) {
        if (n != 1) {
            return wrongCount();
        }
        // Lets pending layout and paint events finish, so the picture shows the effect of the
        // lines before it.
        QApplication::processEvents();
        if (!window_->grab().save(t[1], "PNG")) {
            return fail(kBadLine, QStringLiteral("cannot write %1").arg(t[1]));
        }
        return -1;
    }
    return fail(kBadLine, QStringLiteral("unknown line: %1").arg(t.join(' ')));
}

namespace {

// Starts the script at the window's first show, from the event loop.
class ScriptStarter : public QObject {
public:
    // The window becomes the parent, so it owns this object and deletes it together with the
    // script.
    ScriptStarter(QWidget *window, QStringList lines, UiScriptCallHandler call)
        : QObject(window), script_(window, std::move(call)), lines_(std::move(lines)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && !started_) {
            started_ = true;
            watched->removeEventFilter(this);
            // The show event arrives while show() is still at work, possibly before the event loop
            // runs, when exit() would have no effect. The zero timer puts the script off until the
            // loop turns. With `this` as context the call is dropped if the window is destroyed
            // first.
            QTimer::singleShot(0, this, [this] {
                const int code = script_.run(lines_);
                // At -1 the lines ran out without quit, and the program stays open.
                if (code >= 0) {
                    QCoreApplication::exit(code);
                }
            });
        }
        // The filter only watches; returning true would keep the event from the window.
        return false;
    }

private:
    UiScript script_;
    QStringList lines_;
    bool started_ = false;
};

}  // namespace

// Must be called before the window is first shown, as the script waits for that show event. A
// variable set to an empty string counts as not set. The return value says that a script was
// named, not that it could be read or succeeded.
bool startUiScript(QWidget *window, const char *variable, UiScriptCallHandler call) {
    const char *file = std::getenv(variable);
    if (!file || !*file) {
        return false;
    }
    QFile f(QFile::decodeName(file));
    QStringList lines;
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ui script: cannot read %s\n", file);
        // This is no known command, as runLine compares whole words, so the script ends with code
        // 3 once the window is shown. A test then sees a failure instead of a program that stays
        // open.
        lines << QStringLiteral("quit-unreadable-script");
    } else {
        lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    }
    new ScriptStarter(window, lines, std::move(call));
    return true;
}

}  // namespace pccommon
