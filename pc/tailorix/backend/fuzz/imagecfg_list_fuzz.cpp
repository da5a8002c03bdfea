// Random item lists through the presence test and the insert after
// "[LIST_NORMAL]": no read past the text (the sanitizers watch), and a
// second insert of the same item changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tailorix/imagecfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks the length of the item name taken from the input.
    if (size == 0) {
        return 0;
    }
    const size_t nameLength = data[0] % 16;
    if (size < 1 + nameLength) {
        return 0;
    }
    const QString name =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<int>(nameLength));
    QByteArray list(reinterpret_cast<const char *>(data + 1 + nameLength),
                    static_cast<int>(size - 1 - nameLength));
    const QByteArray entry = "file=\"" + name.toUtf8() + "\" main_type=\"X\" sub_type=\"y\"";

    const QByteArray before = list;
    const bool listed = imageCfgListsItem(list, name);
    const ImageCfgInsert first = insertImageCfgItem(list, name, entry);
    if (listed != (first == ImageCfgInsert::AlreadyListed)) {
        std::abort();
    }
    if (first == ImageCfgInsert::Inserted) {
        if (list.size() != before.size() + entry.size() + 3 || !imageCfgListsItem(list, name)) {
            std::abort();
        }
    } else if (list != before) {
        std::abort();
    }
    const QByteArray once = list;
    if (insertImageCfgItem(list, name, entry) == ImageCfgInsert::Inserted || list != once) {
        std::abort();
    }
    return 0;
}
