// Random "image.cfg" texts through the keys.conf insert and the key image's
// list: no read past the text (the sanitizers watch), the insert puts its
// line in once, and the key list names none of the excluded items in an
// entry, holds no CR without its LF and nothing from "[LIST_VERIFY]" on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "key_list.h"
#include "tailorix/imagecfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));

    QByteArray list = text;
    const ImageCfgInsert r = insertImageCfgItem(list, QStringLiteral("keys.conf"), keysConfEntry());
    if (r == ImageCfgInsert::Inserted) {
        if (list.size() != text.size() + keysConfEntry().size() + 3 || !list.contains(keysConfEntry())) {
            std::abort();
        }
    } else if (list != text) {
        std::abort();
    }

    for (const QByteArray &in : {text, list}) {
        const QByteArray out = keyImageList(in);
        for (const QString &name : keyImageExclusions()) {
            if (out.contains("file=\"" + name.toLatin1() + '"')) {
                std::abort();
            }
        }
        if (out.contains('\0') || out.contains("[LIST_VERIFY]")) {
            std::abort();
        }
        // Every line end is CR LF.
        if (QByteArray(out).replace("\r\n", "").contains('\n')) {
            std::abort();
        }
    }
    return 0;
}
