// One random image a run, written into a fresh work folder; the library under
// test extracts it into "out". Nothing but the image and "out" may appear.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace image_fuzz {

inline const std::filesystem::path &workFolder() {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/tailorix-tool-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        static std::string removeAtExit = pattern;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

template <typename Extract>
void run(const std::uint8_t *data, std::size_t size, Extract extract) {
    const std::filesystem::path &dir = workFolder();
    const std::string image = (dir / "image").string();
    std::filesystem::remove_all(dir / "out");
    std::FILE *f = std::fopen(image.c_str(), "wb");
    if (!f) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    extract(image.c_str(), (dir / "out").string().c_str());
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "image" && name != "out") {
            std::abort();
        }
    }
}

}  // namespace image_fuzz
