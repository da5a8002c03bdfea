// tailorix-backend: runs back-end functions of the tool from the command line,
// in the tool's folder, for tests and checks.
//   tailorix-backend log TEXT [--level N] [--no-header]
//   tailorix-backend call NAME ARG... [-- NAME ARG...]...
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "tailorix/apktool_interface.h"
#include "tailorix/bootimg.h"
#include "tailorix/device_settings.h"
#include "tailorix/functions.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/uboot.h"

namespace {

// Qt's note about a missing XDG_RUNTIME_DIR on headless hosts says nothing
// about the tool; everything else goes on to standard error.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
        return;
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

int usage() {
    std::fprintf(stderr,
                 "usage: tailorix-backend log TEXT [--level N] [--no-header]\n"
                 "       tailorix-backend call NAME ARG... [-- NAME ARG...]...\n");
    return 2;
}

int runLog(const QStringList &args) {
    if (args.isEmpty()) {
        return usage();
    }
    QString text;
    bool haveText = false;
    unsigned level = 0;
    bool header = true;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--level") && i + 1 < args.size()) {
            bool ok = false;
            level = args[++i].toUInt(&ok);
            if (!ok) {
                return usage();
            }
        } else if (args[i] == QLatin1String("--no-header")) {
            header = false;
        } else if (!haveText) {
            text = args[i];
            haveText = true;
        } else {
            return usage();
        }
    }
    if (!haveText) {
        return usage();
    }
    Logger::write(text, level, header);
    return 0;
}

int runCalls(const QStringList &args) {
    QList<QStringList> calls{{}};
    for (const QString &a : args) {
        if (a == QLatin1String("--")) {
            calls.append(QStringList());
        } else {
            calls.last() << a;
        }
    }
    for (const QStringList &call : calls) {
        if (call.isEmpty()) {
            return usage();
        }
    }
    for (const QStringList &call : calls) {
        const auto result = tailorix::callBackendFunction(call.first(), call.mid(1));
        if (result.status != 0) {
            std::fprintf(stderr, "%s\n", result.line.toLocal8Bit().constData());
            return result.status;
        }
        std::printf("%s\n", result.line.toUtf8().constData());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Boxes and dialogs need a GUI application; without a display it is an
    // offscreen one (a test answers them through TAILORIX_TEST_ANSWERS).
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    if (!tailorix::enterProgramFolder()) {
        std::fprintf(stderr, "tailorix-backend: cannot enter the program folder\n");
        return 1;
    }
    tailorix::registerBaseFunctions();
    tailorix::registerBootImageFunctions();
    tailorix::registerImageFunctions();
    tailorix::registerApktoolFunctions();
    tailorix::registerUbootFunctions();
    tailorix::registerDeviceFunctions();

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        return usage();
    }
    int rc = 0;
    if (args.first() == QLatin1String("log")) {
        rc = runLog(args.mid(1));
    } else if (args.first() == QLatin1String("call")) {
        rc = runCalls(args.mid(1));
    } else {
        rc = usage();
    }
    Logger::close();
    return rc;
}
