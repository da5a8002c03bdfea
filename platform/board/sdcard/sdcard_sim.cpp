/*
 * Simulates an SD card by editing files below the board root. Insert and Remove rewrite the
 * partition list and the device links first and call Event last, so a listener told of the change
 * finds the files already in their new state. Set stands apart: its figures live in a file that
 * neither insertion nor removal touches. Errors go through Fail, which reads errno, so the public
 * functions clear errno on entry.
 */
#include "sdcard_sim.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ipc_board.h"
#include "ipc_board_card.h"

namespace sdcardsim {
namespace {

const char *const kPartitions = "/proc/partitions";

// Matches the whole card and its partitions alike, so a rewrite drops the lines of an earlier
// insertion instead of duplicating them.
bool IsCardLine(const std::string &line) {
    return line.find("mmcblk0") != std::string::npos;
}

bool WritePartitions(const std::vector<std::string> &cardLines) {
    std::vector<std::string> keep;
    std::ifstream in(ipc::RootPath(kPartitions));
    std::string line;
    while (std::getline(in, line)) {
        if (!IsCardLine(line))
            keep.push_back(line);
    }
    // A missing list reads as no lines; the heading and blank line are then supplied.
    if (keep.empty())
        keep = {"major minor  #blocks  name", ""};
    std::string path = ipc::RootPath(kPartitions), tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto &l : keep)
            out << l << '\n';
        for (const auto &l : cardLines)
            out << l << '\n';
        if (!out)
            return false;
    }
    // The block above has closed the stream, and the rename replaces the list in one step, so a
    // reader sees the old list or the new one.
    return rename(tmp.c_str(), path.c_str()) == 0;
}

bool Link(const std::string &target, const std::string &boardPath) {
    std::string path = ipc::RootPath(boardPath);
    // symlink fails on an existing name, so any old link goes first; having none is fine.
    unlink(path.c_str());
    return symlink(target.c_str(), path.c_str()) == 0;
}

bool Fail(std::string *error, const std::string &what) {
    if (error)
        *error = what + (errno ? std::string(": ") + strerror(errno) : std::string());
    return false;
}

}  // namespace

bool Insert(const std::string &image, const InsertOptions &opt, std::string *error) {
    char real[PATH_MAX];
    struct stat st;
    errno = 0;
    // The links need an absolute target, since a relative one would be resolved from the link's
    // own folder.
    if (realpath(image.c_str(), real) == nullptr || stat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(error, "no image " + image);
    if (IPC_ROOT_MakeDirs("/proc", 0755) != 0 || IPC_ROOT_MakeDirs("/dev", 0755) != 0 ||
        IPC_ROOT_MakeDirs("/etc", 0755) != 0 || IPC_ROOT_MakeDirs("/var/board/sdcard", 0755) != 0)
        return Fail(error, "cannot make the board folders");
    char line[128];
    // Sizes are listed in whole KiB, rounded down: 1048576 bytes give 1024, and 1000 bytes give 0.
    unsigned long long kib = static_cast<unsigned long long>(st.st_size) / 1024;
    std::vector<std::string> lines;
    snprintf(line, sizeof line, " 179        0 %10llu mmcblk0", kib);
    lines.push_back(line);
    if (!opt.whole) {
        snprintf(line, sizeof line, " 179        1 %10llu mmcblk0p1", kib);
        lines.push_back(line);
    }
    std::ofstream(ipc::RootPath("/var/board/sdcard/image"), std::ios::trunc) << real << '\n';
    std::string mounts = ipc::RootPath("/proc/mounts");
    // Append mode creates an empty file without truncating one that appears meanwhile.
    if (access(mounts.c_str(), F_OK) != 0)
        std::ofstream(mounts, std::ios::app);
    if (!WritePartitions(lines) || !Link(real, "/dev/mmcblk0") ||
        (!opt.whole && !opt.noNode && !Link(real, "/dev/mmcblk0p1")) || !Link(mounts, "/etc/mtab"))
        return Fail(error, "cannot insert the card");
    // A partition link from an earlier insertion would otherwise survive.
    if (opt.whole || opt.noNode)
        unlink(ipc::RootPath("/dev/mmcblk0p1").c_str());
    return !opt.event || Event(kAddEvent, 0, error);
}

bool Remove(std::string *error) {
    errno = 0;
    if (!WritePartitions({}))
        return Fail(error, "cannot write the partitions");
    // Results are ignored, so removing a card that is not there still sends the event.
    unlink(ipc::RootPath("/dev/mmcblk0").c_str());
    unlink(ipc::RootPath("/dev/mmcblk0p1").c_str());
    unlink(ipc::RootPath("/var/board/sdcard/image").c_str());
    return Event(kRemoveEvent, 0, error);
}

bool Event(const std::string &text, uint32_t sender, std::string *error) {
    errno = 0;
    // No monitor listening is not a failure: the message is lost, as the
    // kernel's would be.
    if (IPC_BOARD_HotplugSend(sender, text.data(), text.size()) != 0 && errno != ECONNREFUSED &&
        errno != ENOENT)
        return Fail(error, "cannot send the event");
    return true;
}

bool Set(long long total, long long freeBytes, std::string *error) {
    errno = 0;
    std::string path = ipc::RootPath("/var/board/sdcard/figures");
    if (total < 0 && freeBytes < 0) {
        unlink(path.c_str());
        return true;
    }
    IPC_ROOT_MakeDirs("/var/board/sdcard", 0755);
    // The file is rewritten whole, so a negative figure has no line even if an earlier call wrote
    // one: Set(1000, -1) leaves just "total 1000".
    std::ofstream f(path, std::ios::trunc);
    if (total >= 0)
        f << "total " << total << '\n';
    if (freeBytes >= 0)
        f << "free " << freeBytes << '\n';
    return f ? true : Fail(error, "cannot write " + path);
}

}  // namespace sdcardsim
