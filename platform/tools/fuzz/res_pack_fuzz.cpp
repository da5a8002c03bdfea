// Random logo containers through res_img_unpack: no crash, nothing written
// outside the folder.
#include "image_fuzz.h"

extern "C" int res_img_unpack(const char *image, const char *folder, int mode);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    image_fuzz::run(data, size, [](const char *image, const char *out) { res_img_unpack(image, out, 1); });
    return 0;
}
