// The simulated SD card of a host: an image file inserted into and removed
// from the board under IPCAM_ROOT, with the kernel's hot-plug messages.
#pragma once
#include <cstdint>
#include <string>

namespace sdcardsim {

// The card's devices (major 179): mmcblk0 and its partition mmcblk0p1.
constexpr const char *kAddEvent = "add@/devices/platform/mmc0/mmc0:0001/block/mmcblk0";
constexpr const char *kRemoveEvent = "remove@/devices/platform/mmc0/mmc0:0001/block/mmcblk0";

struct InsertOptions {
    bool whole = false;   // the whole-card line only, no partition
    bool noNode = false;  // the partition's device link left out
    bool event = true;    // send the insertion
};

// Lists the card in ROOT/proc/partitions, links ROOT/dev/mmcblk0(p1) to the
// image and ROOT/etc/mtab to ROOT/proc/mounts, then sends the insertion from
// the kernel (sender 0). false with a message in *error.
bool Insert(const std::string &image, const InsertOptions &opt, std::string *error);
// Undoes Insert and sends the removal.
bool Remove(std::string *error);
// Any hot-plug text from any sender.
bool Event(const std::string &text, uint32_t sender, std::string *error);
// Fixes the file-system figures statvfs gives (a negative value: leave it);
// both negative clears them.
bool Set(long long total, long long freeBytes, std::string *error);

}  // namespace sdcardsim
