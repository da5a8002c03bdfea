// The driver's names for the image readers: the sparse expander and the
// ext4 extractor, called in the order the unpack worker calls them.
#include "tailorix/ext4.h"
#include "tailorix/functions.h"
#include "tailorix/sparse.h"
#include "win32/win32.h"

namespace tailorix {

void registerImageFunctions() {
    registerBackendFunction("sparseExpand", 2, 2, "SPARSE_IMAGE RAW_IMAGE", [](const QStringList &a) {
        const QByteArray in = win32::toAcp(a[0]);
        const QByteArray out = win32::toAcp(a[1]);
        SparseImageExpander expander;
        expander.open(in.constData(), out.constData(), nullptr, nullptr);
        const bool ok = expander.expand();
        expander.close();
        return QJsonArray{ok};
    });
    registerBackendFunction("ext4Extract", 2, 2, "IMAGE DESTINATION_FOLDER", [](const QStringList &a) {
        const QByteArray image = win32::toAcp(a[0]);
        const QByteArray folder = win32::toAcp(a[1]);
        extLogOpen();
        ExtImageExtractor extractor;
        extractor.init();
        extractor.extract(image.constData(), folder.constData(), nullptr);
        extLogClose();
        extractor.release();
        return QJsonArray{QJsonValue()};
    });
}

}  // namespace tailorix
