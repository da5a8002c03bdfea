// Starting the outside programs. A program is looked up in the program's
// folder, then on the search path, and started with an argument list: never
// through a shell and never from a line split by quoting rules.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tailorix {

// The program's own folder (that of the running executable).
QString programFolder();
// Makes the program's folder the working folder, against which every
// relative path of the tool is resolved. False when it cannot be entered.
bool enterProgramFolder();

// Host path of a program name ("7z.exe", "adb"), or an empty text.
QString findProgram(const QString &name);

// A fixed wait of the tool in milliseconds, shortened by the divisor
// TAILORIX_TEST_WAIT_SCALE (tests only).
int scaledWait(int milliseconds);

struct ProgramRun {
    bool started = false;
    bool finished = false;  // false when the wait ran out (the program is then stopped)
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs `program` with `args` in the working folder, waiting at most
// `startWait` for it to start and `finishWait` for it to end (both scaled).
// `logText`, when given, is logged first: the command as the tool has always
// written it. `workingFolder`, when given, is the child's working folder; the
// tool's own never changes.
ProgramRun runProgram(const QString &program, const QStringList &args, int finishWait,
                      const QString &logText = {}, int startWait = 30000, const QString &workingFolder = {});

// Starts `program` detached with `args` in the working folder and waits for
// nothing. A name holding a slash is a path of the tool's (relative to the
// working folder), otherwise it is looked up as for runProgram. The start is
// logged as "start detached PROGRAM [ARGS as JSON]". False when the program
// cannot be found or started.
bool startDetachedProgram(const QString &program, const QStringList &args);

}  // namespace tailorix
