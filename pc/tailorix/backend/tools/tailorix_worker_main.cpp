// tailorix-worker: runs the unpack and pack workers as the main window does,
// in the tool's folder, and prints every signal they send.
//   tailorix-worker unpack [--depth N] IMAGE
//   tailorix-worker pack [--depth N] [--system-size MB] [--vendor-size MB]
//       [--media-size T] [--data-size T] [--media-flag] [--data-flag]
//       [--boot-replaced] [--dt-image] [--patch DIR] OUTPUT
//   tailorix-worker op NAME ARG...
// Runs separated by "--" follow one another in one process, so what the tool
// keeps process-wide carries over. The worker runs on its own thread; a
// receiver on the main thread takes its signals over blocking queued
// connections and prints each as one line Name(args). Exit code 0 when every
// unpack and pack ended in success, 1 otherwise, 2 for a wrong command line.
//
// TAILORIX_WORKER_SLOW_MS=N makes the receiver take N ms per signal and
// report on standard error any change of the log while it was busy (the
// worker must be waiting in its emit). TAILORIX_WORKER_READS=1 prints each
// read of a window value as a line #name(value).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include "tailorix/functions.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/workers.h"

namespace {

// Put in place before QApplication is built, so it also filters what Qt says during start-up.
// Messages are matched by prefix, and the others still pass through Qt's own message pattern.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
        return;
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

// The 2 goes back through the run function to main, which stops at it; a plain failure is 1 and
// lets the next run go on.
int usage(const QString &why = {}) {
    if (!why.isEmpty()) {
        std::fprintf(stderr, "tailorix-worker: %s\n", why.toLocal8Bit().constData());
    }
    std::fprintf(stderr,
                 "usage: tailorix-worker unpack [--depth N] IMAGE\n"
                 "       tailorix-worker pack [--depth N] [--system-size MB] [--vendor-size MB]\n"
                 "           [--media-size T] [--data-size T] [--media-flag] [--data-flag]\n"
                 "           [--boot-replaced] [--dt-image] [--patch DIR] OUTPUT\n"
                 "       tailorix-worker op NAME ARG...\n"
                 "runs may be joined by --\n");
    return 2;
}

// A JSON document holds an array or an object at top level, so the text is wrapped in a
// one-element array and the two brackets are cut off again: a"b becomes ["a\"b"] and then "a\"b".
// Line breaks come out escaped, which keeps a signal on one line.
QString json(const QString &text) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}
QString json(int value) {
    return QString::number(value);
}
// Needs its own overload: a bool would otherwise be promoted to int and print as 1 or 0.
QString json(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void printLine(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    // Flushed line by line, so the output keeps its order against the unbuffered standard error
    // and nothing printed is lost if the process dies.
    std::fflush(stdout);
}

// Size of everything below "log": a worker that runs on while the receiver
// is busy logs something sooner or later.
qint64 logSize(const QDir &dir) {
    qint64 total = 0;
    for (const QFileInfo &e : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Only the total is compared later, so a change shows when it alters the number of bytes.
        // A missing folder lists nothing and counts as 0.
        total += e.isDir() ? logSize(QDir(e.filePath())) : e.size();
    }
    return total;
}

// Prints each signal and remembers how the run ended. One object serves all runs of the process,
// so reset() has to come before each of them. Its slots run on the main thread while the emitting
// thread waits, so the fields need no lock.
class Receiver : public QObject {
public:
    Receiver() {
        const char *slow = std::getenv("TAILORIX_WORKER_SLOW_MS");
        // Unset or non-numeric text gives 0, which turns off both the delay and the log
        // comparison.
        slowMs_ = slow ? std::atoi(slow) : 0;
    }

    // Each argument goes through the json overload for its type, so take("ShowWidgets", 1, 2)
    // prints ShowWidgets(1,2) and a signal without arguments prints empty parentheses.
    template <typename... Args>
    void take(const char *name, Args... args) {
        const qint64 before = slowMs_ > 0 ? logSize(QDir(QStringLiteral("log"))) : 0;
        QStringList parts{json(args)...};
        // Both places are filled in one arg() call, so a "%1" inside a message text is not taken
        // for a placeholder.
        printLine(QStringLiteral("%1(%2)").arg(QLatin1String(name), parts.join(QLatin1Char(','))));
        // A late signal is printed and reported, but leaves the run's result alone unless it is
        // itself an ending signal.
        if (ended_) {
            std::fprintf(stderr, "!signal %s after the end of the run\n", name);
        }
        if (slowMs_ > 0) {
            // The emitting thread is held in its emit until this function returns, so a log that
            // grows during the sleep means work went on without waiting for the receiver.
            QThread::msleep(static_cast<unsigned long>(slowMs_));
            if (logSize(QDir(QStringLiteral("log"))) != before) {
                std::fprintf(stderr, "!worker ran during %s\n", name);
            }
        }
    }
    // take() comes before ended_ is set; otherwise the ending signal would report itself as a late
    // one.
    void end(const char *name, bool success) {
        take(name);
        ended_ = true;
        success_ = success;
    }
    // An error message ends the run as a failure. As end() writes the same two fields, the last
    // ending signal decides success().
    void error(const QString &text) {
        take("SendErrorMessage", text);
        ended_ = true;
        success_ = false;
    }
    // Success starts out false, so a worker that finishes without any ending signal counts as
    // failed.
    void reset() {
        ended_ = false;
        success_ = false;
    }
    bool success() const { return success_; }

private:
    int slowMs_ = 0;
    bool ended_ = false;
    bool success_ = false;
};

// A blocking queued connection runs the slot on the receiver's thread and holds the sender until
// it returns. Emitting from the main thread itself would deadlock, so worker code must run on
// another thread.
template <typename Sender, typename Signal, typename Slot>
void link(Sender *sender, Signal signal, Receiver *receiver, Slot slot) {
    QObject::connect(sender, signal, receiver, slot, Qt::BlockingQueuedConnection);
}

// Only SendErrorMessage and UnpackSuccess end the run; UnpackDone is printed like any other
// signal. The connections belong to the worker and go with it, so the shared receiver does not
// collect old ones from run to run.
void connectUnpack(UnpackThread *w, Receiver *r) {
    link(w, &UnpackThread::SendProgress, r, [r](int v) { r->take("SendProgress", v); });
    link(w, &UnpackThread::UnpackDone, r, [r] { r->take("UnpackDone"); });
    link(w, &UnpackThread::SendErrorMessage, r, [r](const QString &t) { r->error(t); });
    link(w, &UnpackThread::SendUnpackMessage, r, [r](const QString &t) { r->take("SendUnpackMessage", t); });
    link(w, &UnpackThread::unpackAllApks, r, [r] { r->take("unpackAllApks"); });
    link(w, &UnpackThread::LoadAnimation, r, [r] { r->take("LoadAnimation"); });
    link(w, &UnpackThread::loadDefaultValue, r, [r] { r->take("loadDefaultValue"); });
    link(w, &UnpackThread::loadSystemimgValue, r, [r](int v) { r->take("loadSystemimgValue", v); });
    link(w, &UnpackThread::loadVendorimgValue, r, [r](int v) { r->take("loadVendorimgValue", v); });
    link(w, &UnpackThread::loadLogo, r, [r] { r->take("loadLogo"); });
    link(w, &UnpackThread::loadMedia, r, [r](int v) { r->take("loadMedia", v); });
    link(w, &UnpackThread::loadData, r, [r](int v) { r->take("loadData", v); });
    link(w, &UnpackThread::loadCus, r, [r](int v) { r->take("loadCus", v); });
    link(w, &UnpackThread::LoadApks, r, [r] { r->take("LoadApks"); });
    link(w, &UnpackThread::UnpackSuccess, r, [r] { r->end("UnpackSuccess", true); });
    link(w, &UnpackThread::ShowWidgets, r, [r](int a, int b) { r->take("ShowWidgets", a, b); });
    link(w, &UnpackThread::loadKeyUI, r, [r](int v) { r->take("loadKeyUI", v); });
    link(w, &UnpackThread::WifiConfigEnable, r, [r](bool v) { r->take("WifiConfigEnable", v); });
    link(w, &UnpackThread::LoadDefaultWallpaper, r, [r] { r->take("LoadDefaultWallpaper"); });
}

// Follows the same scheme as connectUnpack: SendErrorMessage and PackSuccess end the run, the rest
// is only printed.
void connectPack(PackThread *w, Receiver *r) {
    link(w, &PackThread::SendProgress, r, [r](int v) { r->take("SendProgress", v); });
    link(w, &PackThread::PackMedia, r, [r] { r->take("PackMedia"); });
    link(w, &PackThread::SendErrorMessage, r, [r](const QString &t) { r->error(t); });
    link(w, &PackThread::SendPackMessage, r, [r](const QString &t) { r->take("SendPackMessage", t); });
    link(w, &PackThread::PackSuccess, r, [r] { r->end("PackSuccess", true); });
}

// The window's values as the flags give them; each read may be printed.
class CommandLineWindow : public tailorix::WindowValues {
public:
    // The base class holds the value that runPack set; the override passes it on unchanged and
    // only adds the trace line.
    bool packMediaPartition() const override {
        return traced("packMediaPartition", WindowValues::packMediaPartition());
    }
    bool packDataPartition() const override {
        return traced("packDataPartition", WindowValues::packDataPartition());
    }
    bool bootPartitionReplaced() const override {
        return traced("bootPartitionReplaced", WindowValues::bootPartitionReplaced());
    }
    // Written out because traced() takes a bool. The value is printed quoted, so an empty size is
    // still visible as "".
    QString dataPartitionSize() const override {
        const QString v = WindowValues::dataPartitionSize();
        if (trace()) {
            printLine(QStringLiteral("#dataPartitionSize(%1)").arg(json(v)));
        }
        return v;
    }

private:
    static bool trace() {
        const char *t = std::getenv("TAILORIX_WORKER_READS");
        // Tracing is off when the variable is unset, empty or begins with 0, and on for anything
        // else.
        return t && *t && *t != '0';
    }
    static bool traced(const char *name, bool value) {
        if (trace()) {
            printLine(QStringLiteral("#%1(%2)").arg(QLatin1String(name), json(value)));
        }
        return value;
    }
};

// Takes a 32-bit pattern in signed or unsigned spelling: -1, 4294967295 and 0xFFFFFFFF all give a
// depth of -1. On failure the depth keeps its old value.
bool parseDepth(const QString &text, int &depth) {
    bool ok = false;
    const qlonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                            ? text.mid(2).toLongLong(&ok, 16)
                            : text.toLongLong(&ok, 10);
    // The 64-bit parse leaves room to check the range from the lowest signed to the highest
    // unsigned 32-bit value before narrowing.
    if (!ok || v < INT32_MIN || v > static_cast<qlonglong>(UINT32_MAX)) {
        return false;
    }
    depth = static_cast<int>(static_cast<quint32>(v));
    return true;
}

// On failure toInt stores 0 in value, so callers have to go by the returned flag.
bool parseInt(const QString &text, int &value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}

// Starts the worker, lets the main thread serve its signals until it ends.
void runThread(QThread *thread) {
    QEventLoop loop;
    // Connected before the start, so a worker that ends at once cannot finish unnoticed.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    if (!thread->isFinished()) {
        // The loop is what delivers the blocking signals. A bare wait() here would hang as soon as
        // the worker emitted one.
        loop.exec();
    }
    // finished is sent shortly before the thread has really ended, and destroying a QThread that
    // still runs aborts the program. The wait closes that gap for the callers, which destroy the
    // object soon after.
    thread->wait();
}

int runUnpack(const QStringList &args, Receiver *receiver) {
    auto worker = std::make_unique<UnpackThread>();
    worker->iDepth = 0;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--depth") && i + 1 < args.size()) {
            if (!parseDepth(args[++i], worker->iDepth)) {
                // The index has already moved on to the value, so the message names the bad text
                // and not the option.
                return usage(QStringLiteral("bad depth ") + args[i]);
            }
        } else {
            rest << args[i];
        }
    }
    // What was not taken as an option lands in rest, and exactly one image path has to remain.
    if (rest.size() != 1) {
        return usage();
    }
    worker->szImagePath = rest[0].toUtf8();
    connectUnpack(worker.get(), receiver);
    receiver->reset();
    runThread(worker.get());
    return receiver->success() ? 0 : 1;
}

int runPack(const QStringList &args, Receiver *receiver) {
    // Declared before the worker, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the window outlives the worker.
    CommandLineWindow window;
    QStringList rest;
    int depth = 0, systemSize = 0, vendorSize = 0;
    QString mediaSize, patch;
    bool dtImage = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // An option that needs a value but stands last fails its own test and drops through to the
        // "unknown option" branch.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--depth") && hasValue) {
            if (!parseDepth(args[++i], depth)) {
                return usage(QStringLiteral("bad depth ") + args[i]);
            }
        } else if (a == QLatin1String("--system-size") && hasValue) {
            if (!parseInt(args[++i], systemSize)) {
                return usage(QStringLiteral("bad size ") + args[i]);
            }
        } else if (a == QLatin1String("--vendor-size") && hasValue) {
            if (!parseInt(args[++i], vendorSize)) {
                return usage(QStringLiteral("bad size ") + args[i]);
            }
        } else if (a == QLatin1String("--media-size") && hasValue) {
            mediaSize = args[++i];
        } else if (a == QLatin1String("--data-size") && hasValue) {
            // The data size and the three flags go into the window, where they are read through
            // its getters; the other options are handed to the worker as fields.
            window.setDataPartitionSize(args[++i]);
        } else if (a == QLatin1String("--patch") && hasValue) {
            patch = args[++i];
        } else if (a == QLatin1String("--media-flag")) {
            window.setPackMediaPartition(true);
        } else if (a == QLatin1String("--data-flag")) {
            window.setPackDataPartition(true);
        } else if (a == QLatin1String("--boot-replaced")) {
            window.setBootPartitionReplaced(true);
        } else if (a == QLatin1String("--dt-image")) {
            // Has to follow the tests for known options. It also means that an output path cannot
            // begin with "--".
            dtImage = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("unknown option ") + a);
        } else {
            rest << a;
        }
    }
    if (rest.size() != 1) {
        return usage();
    }
    auto worker = std::make_unique<PackThread>(rest[0]);
    worker->iDepth = depth;
    worker->iSystemSizeMB = systemSize;
    worker->iVendorSizeMB = vendorSize;
    worker->strMediaSize = mediaSize;
    worker->strPatchDir = patch;
    worker->bDtImage = dtImage;
    worker->window = &window;
    connectPack(worker.get(), receiver);
    receiver->reset();
    runThread(worker.get());
    return receiver->success() ? 0 : 1;
}

// Runs one named operation on a pair of worker objects that are never started as threads
// themselves. Signals are printed as they come and the result last; an error signal does not
// change the returned 0.
int runOperation(const QStringList &args, Receiver *receiver) {
    if (args.isEmpty()) {
        return usage();
    }
    QString why;
    // The number of arguments is checked along with the name, and a null result leaves the reason
    // in why.
    const tailorix::WorkerOperation *operation = tailorix::findWorkerOperation(args[0], args.size() - 1, why);
    if (!operation) {
        return usage(why);
    }
    auto unpack = std::make_unique<UnpackThread>();
    unpack->iDepth = 0;
    auto pack = std::make_unique<PackThread>(QString());
    CommandLineWindow window;
    pack->window = &window;
    connectUnpack(unpack.get(), receiver);
    connectPack(pack.get(), receiver);
    receiver->reset();
    QJsonArray result;
    // The operation gets a thread of its own because its signals block until the main thread
    // serves them. Capturing by reference works since runThread returns only after the thread has
    // ended, and result is read after that.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        tailorix::WorkerObjects objects{*unpack, *pack};
        result = (*operation)(objects, args.mid(1));
    }));
    runThread(thread.get());
    printLine(QStringLiteral("= ") + tailorix::formatValues(result));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Offscreen is chosen only when there is no display and no explicit platform. It must be set
    // before QApplication is built, which reads the variable.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    // Like the tool, the driver works in its own folder: relative paths on
    // the command line are taken from there.
    if (!tailorix::enterProgramFolder()) {
        std::fprintf(stderr, "tailorix-worker: cannot enter the program folder\n");
        return 1;
    }
    tailorix::registerWorkerOperations();

    // Starts with one empty run, so last() always has something to append to. "unpack a -- pack b"
    // gives two runs; a leading, trailing or doubled "--" leaves an empty one.
    QList<QStringList> runs{{}};
    for (const QString &a : app.arguments().mid(1)) {
        if (a == QLatin1String("--")) {
            runs.append(QStringList());
        } else {
            runs.last() << a;
        }
    }
    // All runs are checked for emptiness before the first one starts, so a stray "--" does not
    // stop the command line halfway.
    for (const QStringList &run : runs) {
        if (run.isEmpty()) {
            return usage();
        }
    }
    Receiver receiver;
    int rc = 0;
    for (const QStringList &run : runs) {
        int r = 0;
        if (run[0] == QLatin1String("unpack")) {
            r = runUnpack(run.mid(1), &receiver);
        } else if (run[0] == QLatin1String("pack")) {
            r = runPack(run.mid(1), &receiver);
        } else if (run[0] == QLatin1String("op")) {
            r = runOperation(run.mid(1), &receiver);
        } else {
            r = usage(QStringLiteral("unknown command ") + run[0]);
        }
        // A wrong command line ends everything at once, even if earlier runs have already done
        // their work.
        if (r == 2) {
            Logger::close();
            return 2;
        }
        // A failed run does not stop the later ones, but its 1 survives: a failed unpack followed
        // by a good pack still exits with 1.
        rc = std::max(rc, r);
    }
    Logger::close();
    return rc;
}
