// Random FAT images through fat_extract_image: no crash, no hang on looping
// chains or folders, nothing written outside the folder, output bounded.
#include "image_fuzz.h"

extern "C" int fat_extract_image(const char *image, const char *folder);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Larger inputs only slow the search: the boot sector, FAT and a few
    // folders fit in this.
    if (size > (1u << 20)) {
        return 0;
    }
    image_fuzz::run(data, size, [](const char *image, const char *out) { fat_extract_image(image, out); });
    return 0;
}
