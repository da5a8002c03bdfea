// The SD-card manager's parsers over arbitrary bytes. The input is split at
// its first three 0xFF bytes into a "/proc/partitions", a "/proc/mounts", a
// boot sector and a hot-plug message (the first byte of which picks the
// sender); every line goes through the scan's parsers as the scan reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rec_disk_parse.h"

namespace {

std::vector<std::string> Split(const uint8_t *data, size_t size) {
    std::vector<std::string> parts(4);
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && part < 3)
            ++part;
        else
            parts[part].push_back(static_cast<char>(data[i]));
    }
    return parts;
}

// Lines as fgets gives them: at most 255 bytes, NUL-terminated.
template <typename F>
void EachLine(const std::string &text, F f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t len = (end == std::string::npos ? text.size() : end + 1) - pos;
        if (len > 255)
            len = 255;
        std::string line = text.substr(pos, len);
        f(line.c_str());
        pos += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parts = Split(data, size);
    EachLine(parts[0], [](const char *line) {
        REC_DISK_PART_LINE_S p;
        if (REC_DISK_ParsePartitionLine(line, &p) == 0 &&
            strnlen(p.szName, sizeof p.szName) >= sizeof p.szName)
            __builtin_trap();
    });
    EachLine(parts[1], [](const char *line) {
        REC_DISK_MOUNT_LINE_S m;
        if (REC_DISK_ParseMountLine(line, &m) == 0 &&
            (strnlen(m.szDevice, 64) == 64 || strnlen(m.szDir, 64) == 64 || strnlen(m.szType, 64) == 64))
            __builtin_trap();
    });
    // The mount reads at most 256 bytes of the card.
    std::vector<uint8_t> head(parts[2].begin(),
                              parts[2].begin() + static_cast<long>(std::min<size_t>(256, parts[2].size())));
    REC_DISK_DetectFs(head.data(), head.size());
    // The monitor receives at most 1024 bytes, no NUL guaranteed.
    const std::string &msg = parts[3];
    uint32_t sender = msg.empty() ? 0 : static_cast<uint8_t>(msg[0]) % 2;
    std::vector<char> buf(msg.begin(), msg.begin() + static_cast<long>(std::min<size_t>(1024, msg.size())));
    REC_DISK_ClassifyHotplug(buf.data(), buf.size(), sender);
    return 0;
}
