// Random files through loadBmpV3: no read past the file (the sanitizers
// watch), and an image only comes back from a 56-byte info header.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QFile>
#include <QImage>
#include <QString>

#include "bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString path = QStringLiteral("/tmp/tailorix_bmp_fuzz.%1").arg(::getpid());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return 0;
    }
    f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    f.close();
    QImage image(1, 1, QImage::Format_RGB32);
    const bool ok = loadBmpV3(image, path);
    const bool v3 = size >= 18 && data[14] == 56 && data[15] == 0 && data[16] == 0 && data[17] == 0;
    if ((ok && (!v3 || image.isNull())) || (!ok && image.size() != QSize(1, 1))) {
        std::abort();
    }
    return 0;
}
