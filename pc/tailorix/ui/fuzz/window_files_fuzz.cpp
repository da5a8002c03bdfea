// Random contents of the window's own files: "./res/ConfigItem.xml" against
// setConfigItemValue and the time-zone and language lists against their
// readers. No crash, no box left waiting, and a written file parses again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include "cvxuitool.h"
#include "tailorix/logger.h"

namespace {

QString makeFolder() {
    char pattern[] = "/tmp/tailorix-window-fuzz-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (!dir) {
        std::abort();
    }
    static QString removeAtExit;
    removeAtExit = QString::fromLocal8Bit(dir);
    QDir().mkpath(removeAtExit + "/res");
    QFile(removeAtExit + "/answers").open(QIODevice::WriteOnly);
    std::atexit([] { QDir(removeAtExit).removeRecursively(); });
    return removeAtExit;
}

void put(const char *name, const uint8_t *data, size_t size) {
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::abort();
    }
    f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
}

}  // namespace

// The font library keeps its first set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString folder = makeFolder();
    static const QByteArray native = QFile::encodeName(folder);
    static int argc = 1;
    static char name[] = "tailorix_window_files_fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Every box the window opens is answered at once.
        qputenv("TAILORIX_TEST_ANSWERS", QFile::encodeName(folder + "/answers"));
        return new QApplication(argc, argv);
    }();
    (void)app;
    // The folder is the working folder only during the call: libFuzzer reads
    // its corpus relative to its own.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(native.constData()) != 0) {
        std::abort();
    }
    static CvxUITool *window = new CvxUITool();

    put("res/ConfigItem.xml", data, size);
    if (window->setConfigItemValue(QStringLiteral("UILanguage"), QStringLiteral("zh_CN"))) {
        QFile f(QStringLiteral("res/ConfigItem.xml"));
        QDomDocument doc;
        if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f)) {
            std::abort();
        }
    }
    put("res/time_zones_by_country.xml", data, size);
    put("res/language.xml", data, size);
    window->ui.comboBox_TimeZone->clear();
    window->ui.comboBox_Language->clear();
    window->fillTimeZoneList();
    window->fillLanguageList();
    Logger::close();

    if (::fchdir(home) != 0) {
        std::abort();
    }
    ::close(home);
    return 0;
}
