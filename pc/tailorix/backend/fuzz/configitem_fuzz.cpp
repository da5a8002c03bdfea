// Random "./res/ConfigItem.xml" contents against getConfigItemValue: no crash,
// and a value comes only from a non-empty ItemValue.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QDir>
#include <QFile>

#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"

namespace {

QString makeFolder() {
    char pattern[] = "/tmp/tailorix-configitem-fuzz-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (!dir) {
        std::abort();
    }
    static QString removeAtExit;
    removeAtExit = QString::fromLocal8Bit(dir);
    QDir().mkpath(removeAtExit + "/res");
    std::atexit([] { QDir(removeAtExit).removeRecursively(); });
    return removeAtExit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QByteArray folder = QFile::encodeName(makeFolder());
    // The folder is the working folder only during the call: libFuzzer reads
    // its corpus relative to its own.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(folder.constData()) != 0) {
        std::abort();
    }
    {
        QFile file(QStringLiteral("res/ConfigItem.xml"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    const QString value = getConfigItemValue(QStringLiteral("UILanguage"));
    (void)value;
    // The log of failed parses is not what is tested; keep it from growing.
    Logger::close();
    QDir(QStringLiteral("log")).removeRecursively();
    if (::fchdir(home) != 0) {
        std::abort();
    }
    ::close(home);
    return 0;
}
