// Tailorix: one window, one running copy per user.
#include <QApplication>
#include <QFont>

#include "cvxuitool.h"
#include "pccommon/ui_script.h"
#include "tailorix/apktool_interface.h"
#include "tailorix/bootimg.h"
#include "tailorix/functions.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/prompts.h"
#include "win32/win32.h"

namespace {

// Starts the program and keeps a second copy from running beside the first. The start order
// matters: the program folder is entered first, the mutex is tested before the log is opened, and
// the window is built only after that. With a test script set in the environment, the back-end
// functions are registered by name and reached through `callBackend` while the event loop runs.
// The loop's result becomes the exit code.
const QString kVersion = QStringLiteral("Tailorix v2.1.3");

// Scripts of the window's tests reach the back-end's functions by name.
pccommon::UiScriptCall callBackend(const QString &name, const QStringList &args) {
    const tailorix::BackendCallResult r = tailorix::callBackendFunction(name, args);
    return {r.status, r.line};
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (!tailorix::enterProgramFolder()) {
        return 1;
    }

    HANDLE instance = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    // Read straight after `CreateMutexW`, since a later API call may overwrite the error value. An
    // existing mutex still yields a valid handle, which is why it is closed here.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(instance);
        // The running copy owns the log; this one writes nothing to it.
        tailorix::showMessageBox(QMessageBox::Warning, nullptr, QString(),
                                 QStringLiteral("An instance has already been running."), QMessageBox::Ok);
        app.exit(1);
        return 1;
    }

    Logger::open();
    Logger::write(QStringLiteral("\n") + QString(66, QLatin1Char('-')) + QStringLiteral("\n"), 0, false);
    Logger::write(kVersion + QStringLiteral(" start"), 0, true);

    auto *window = new CvxUITool();
    QApplication::setFont(QFont(QStringLiteral("Times New Roman"), 11));
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowMaximizeButtonHint);
    window->setFixedSize(window->size());
    window->initWindow();
    window->setWindowTitle(QStringLiteral("Corvane %1").arg(kVersion));

    if (std::getenv("TAILORIX_TEST_SCRIPT")) {
        tailorix::registerBaseFunctions();
        tailorix::registerBootImageFunctions();
        tailorix::registerImageFunctions();
        tailorix::registerApktoolFunctions();
        pccommon::startUiScript(window, "TAILORIX_TEST_SCRIPT", callBackend);
    }
    window->show();
    const int result = app.exec();

    Logger::write(kVersion + QStringLiteral(" exit"), 0, true);
    Logger::write(QString(68, QLatin1Char('-')) + QStringLiteral("\n"), 0, false);
    // The window goes before the log closes, so anything its destruction logs still has an open
    // log.
    delete window;
    Logger::close();
    (void)instance;  // held until the process ends
    return result;
}
