// A line-by-line script that drives a program's windows by object name, for
// tests of the PC tools' user interfaces. Lines (blank-separated, double
// quotes group blanks, "#" starts a comment line):
//   click NAME            click a button
//   trigger NAME          trigger an action
//   invoke SLOT [A,B,..]  call a slot or invokable of the main window
//   call NAME ARG...      a function of the program's own registry
//   set NAME TEXT         line edit text, then editingFinished
//   index NAME N          current index of a combo box or tab widget
//   check NAME ROW COL    tick a table cell
//   select NAME ROW       make a row of a list or table current and selected
//   edit NAME ROW COL TEXT  double-click a cell, then type TEXT into it
//   wait-status TEXT [S]  run events until the status bar shows TEXT
//   wait-text NAME TEXT [S]  ... until the widget's text is TEXT
//   wait-enabled NAME [S] ... until the widget or action is enabled
//   dump NAME             one JSON line on standard output (enabled, visible,
//                         text, currentIndex, rows, checked, pages; columns and
//                         ticked [row, col] cells of a table; items of a combo
//                         box; cells and currentRow of a list or table; size
//                         of a window)
//   screenshot FILE       the main window as PNG
//   quit                  leave the event loop with code 0
// A line that cannot be carried out ends the program with 3, a wait that
// runs out with 4, a failing call with 2.
#pragma once

#include <functional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QObject;
class QWidget;

namespace pccommon {

struct UiScriptCall {
    int status = 0;  // 0 done; otherwise the call failed and `line` says why
    QString line;
};
using UiScriptCallHandler = std::function<UiScriptCall(const QString &name, const QStringList &args)>;

class UiScript {
public:
    explicit UiScript(QWidget *window, UiScriptCallHandler call = {});

    // Runs the lines in order; -1 when they ran out without quit, else the
    // exit code the script asks for.
    int run(const QStringList &lines);

    // Lines written to standard output (also kept here) and the last error.
    QStringList output;
    QString error;
    bool printOutput = true;

    // The state of one object as `dump` prints it.
    QJsonObject describe(QObject *object) const;
    QObject *find(const QString &name) const;

private:
    int runLine(const QStringList &tokens);
    int fail(int code, const QString &message);
    QWidget *window_;
    UiScriptCallHandler call_;
};

// Splits a script line into words; double quotes group blanks, \" is a quote.
QStringList splitScriptLine(const QString &line);

// When the environment variable `variable` names a file, its lines run on the
// GUI thread once `window` is first shown, and the event loop is ended with
// the script's code when it asks for one. False when no script is named.
bool startUiScript(QWidget *window, const char *variable, UiScriptCallHandler call = {});

}  // namespace pccommon
