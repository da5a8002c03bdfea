// Random "desc.txt" texts through the animation's parser: no read past the
// text, a result the player knows, and part folders that stay one name inside
// the animation folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "animation_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    AnimationController a(nullptr, nullptr);
    const int rc = a.parseDescText(text);
    if (rc < -3 || rc == 0 || rc > 2) {
        std::abort();
    }
    if (rc > 0 && static_cast<int>(a.partList().size()) != rc) {
        std::abort();
    }
    if (rc == -3 ? a.framesPerSecond() != 0 : (rc > 0 && a.framesPerSecond() <= 0)) {
        std::abort();
    }
    for (const auto &part : a.partList()) {
        if (part.folder.isEmpty() || part.folder.contains('/') || part.folder.contains('\\') ||
            part.folder.contains("..")) {
            std::abort();
        }
    }
    return 0;
}
