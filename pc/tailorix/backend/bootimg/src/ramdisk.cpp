// The ramdisk archive writer: a folder tree as a newc cpio archive, with the
// permissions of the device's file system tables instead of the host's.
#include "tailorix/bootimg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFile>

#include "win32/win32.h"

namespace tailorix {

namespace {

// Packs a folder tree into a newc cpio archive, taking permissions from tables. makeRamdiskCpio
// holds the writer's lock, opens the output and starts cpioArchiveFolder, which lists a folder and
// hands each name to cpioAddPath; that recurses into folders and passes what it archives to
// cpioWriteEntry. Archive bytes go through put, whose running count lets pad align headers and
// data. Output, count, inode counter and canned rows live in the single CpioWriter, and failures
// travel up as BootToolFatal, which makeRamdiskCpio turns into -1.
struct FsConfigRow {
    const char *pattern;
    unsigned mode;
    unsigned uid;
    unsigned gid;
};

// First match wins; the last row is the default.
const FsConfigRow kFolderRows[] = {
    {"cache", 0770, 1000, 2001},
    {"data/app", 0771, 1000, 1000},
    {"data/app-private", 0771, 1000, 1000},
    {"data/dalvik-cache", 0771, 1000, 1000},
    {"data/data", 0771, 1000, 1000},
    {"data/local/tmp", 0771, 2000, 2000},
    {"data/local", 0771, 2000, 2000},
    {"data/misc", 01771, 1000, 9998},
    {"data/misc/dhcp", 0770, 1014, 1014},
    {"data/media", 0775, 1023, 1023},
    {"data/media/Music", 0775, 1023, 1023},
    {"data", 0771, 1000, 1000},
    {"sbin", 0750, 0, 2000},
    {"system/bin", 0755, 0, 2000},
    {"system/vendor", 0755, 0, 2000},
    {"system/xbin", 0755, 0, 2000},
    {"system/etc/ppp", 0755, 0, 0},
    {"sdcard", 0777, 0, 0},
    {nullptr, 0755, 0, 0},
};

const FsConfigRow kFileRows[] = {
    {"system/etc/init.goldfish.rc", 0440, 0, 2000},
    {"system/etc/init.goldfish.sh", 0550, 0, 2000},
    {"system/etc/init.trout.rc", 0440, 0, 2000},
    {"system/etc/init.ril", 0550, 0, 2000},
    {"system/etc/init.testmenu", 0550, 0, 2000},
    {"system/etc/dhcpcd/dhcpcd-run-hooks", 0550, 1014, 2000},
    {"system/etc/dbus.conf", 0440, 1002, 1002},
    {"system/etc/AudioPara4.csv", 0444, 1001, 1005},
    {"system/etc/ppp/*", 0555, 0, 0},
    {"system/etc/rc.*", 0555, 0, 0},
    {"data/app/*", 0644, 1000, 1000},
    {"data/media/*", 0644, 1023, 1023},
    {"data/app-private/*", 0644, 1000, 1000},
    {"data/data/*", 0644, 10000, 10000},
    {"system/bin/ping", 02755, 0, 3004},
    {"system/bin/netcfg", 02750, 0, 3003},
    {"system/xbin/su", 06755, 0, 0},
    {"system/xbin/librank", 06755, 0, 0},
    {"system/xbin/procrank", 06755, 0, 0},
    {"system/xbin/procmem", 06755, 0, 0},
    {"system/xbin/tcpdump", 06755, 0, 0},
    {"system/bin/pppd-ril", 04770, 0, 1001},
    {"system/bin/run-as", 06750, 0, 2000},
    {"system/bin/*", 0755, 0, 2000},
    {"system/lib/valgrind/*", 0755, 0, 0},
    {"system/xbin/*", 0755, 0, 2000},
    {"system/vendor/bin/*", 0755, 0, 2000},
    {"sbin/*", 0750, 0, 2000},
    {"bin/*", 0755, 0, 0},
    {"init*", 0750, 0, 2000},
    {"charger*", 0750, 0, 2000},
    {"sbin/fs_mgr", 0750, 0, 2000},
    {"fstab.*", 0640, 0, 2000},
    {nullptr, 0644, 0, 0},
};

// Limits paths and archive names, and sizes the link target buffer; format adds 256 bytes to it
// for the words around a path.
constexpr size_t kPathBuffer = 8192;
// The "%359s" in loadCannedFsConfig must stay one below this, to leave room for the terminator.
constexpr size_t kCannedLine = 360;
// The symbolic link type 0120000 together with the permissions 0750.
constexpr quint32 kFixedLinkMode = 0120750;
const char kFixedLinkTarget[] = "../init";

// An empty path marks a catch-all row, which entryMode uses for names that have no row of their
// own.
struct CannedRow {
    std::string path;
    unsigned uid;
    unsigned gid;
    unsigned mode;
};

// What ends a pack: the tool reports it and the caller fails its step.
struct BootToolFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The writer's state for the whole process; the inode counter is never reset.
struct CpioWriter {
    // Taken once by makeRamdiskCpio for the whole pack; the helpers use the other fields without
    // locking, so they may run only under it.
    std::mutex lock;
    FILE *out = nullptr;
    // Bytes put into the current archive; pad derives the alignment from it, so nothing may be
    // written to `out` without going through put.
    quint64 count = 0;
    quint32 inode = 300000;
    std::vector<CannedRow> canned;
};

CpioWriter &writer() {
    static CpioWriter w;
    return w;
}

template <typename... Args>
std::string format(const char *fmt, Args... args) {
    char text[kPathBuffer + 256];
    // A message longer than the buffer is cut, not overrun.
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

[[noreturn]] void fatal(const std::string &message) {
    throw BootToolFatal(message);
}

// rfind with position 0 tests only the beginning, so "sbin/ueventd.rc" counts as a fixed link as
// well.
bool isFixedLink(const std::string &name) {
    return name.rfind("sbin/ueventd", 0) == 0 || name.rfind("sbin/watchdogd", 0) == 0;
}

QString hostPath(const std::string &acpPath) {
    const auto host = win32::resolvePath(win32::fromAcp(QByteArray::fromStdString(acpPath)));
    return host ? *host : QString();
}

void put(const void *data, size_t size) {
    CpioWriter &w = writer();
    // Folders and the trailer pass a null pointer with size 0, which must not reach fwrite.
    if (size && std::fwrite(data, 1, size, w.out) != size) {
        fatal(format("failed writing archive: %s", std::strerror(errno)));
    }
    w.count += size;
}

// Adds zeros up to the next multiple of `to`: at count 115, pad(4) writes one byte, and at 116
// none. `to` may not exceed the 256 zeros held here.
void pad(unsigned to) {
    static const char zeros[256] = {};
    const auto rest = static_cast<size_t>(writer().count % to);
    if (rest) {
        put(zeros, to - rest);
    }
}

// A folder matches a row by plain prefix, so "system/bin/sub" takes the "system/bin" row; a file
// must equal the pattern or, with a closing "*", begin with what precedes it. If nothing matches,
// the loop stops at the row with the null pattern, so the result is always a usable row.
const FsConfigRow &builtInFsConfig(const std::string &name, bool folder) {
    const FsConfigRow *rows = folder ? kFolderRows : kFileRows;
    for (; rows->pattern; ++rows) {
        const std::string pattern = rows->pattern;
        if (folder) {
            if (name.compare(0, pattern.size(), pattern) == 0) {
                break;
            }
        } else if (!pattern.empty() && pattern.back() == '*') {
            if (name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0) {
                break;
            }
        } else if (name == pattern) {
            break;
        }
    }
    return *rows;
}

void loadCannedFsConfig(const std::string &file) {
    CpioWriter &w = writer();
    w.canned.clear();
    const QString host = hostPath(file);
    FILE *in = host.isEmpty() ? nullptr : std::fopen(QFile::encodeName(host).constData(), "r");
    if (!in) {
        fatal("failed to open canned file");
    }
    char line[kCannedLine];
    while (std::fgets(line, sizeof line, in)) {
        CannedRow row{};
        char path[kCannedLine] = {};
        const bool emptyPath = line[0] == ' ' || line[0] == '\t';
        // A line that starts with a blank has an empty path, and "%s" would skip the blank and
        // take the uid for the path. Such a line is read as three numbers, and the added 1 lets
        // both forms succeed with 4: " 0 0 755" gives 3 + 1.
        const int got = emptyPath ? std::sscanf(line, "%u %u %o", &row.uid, &row.gid, &row.mode) + 1
                                  : std::sscanf(line, "%359s %u %u %o", path, &row.uid, &row.gid, &row.mode);
        // Blank lines and lines of another shape are skipped without a message. If no row remains,
        // entryMode works as though no table had been given.
        if (got != 4) {
            continue;
        }
        row.path = emptyPath ? std::string() : std::string(path);
        w.canned.push_back(row);
    }
    std::fclose(in);
}

// The mode the archive gets: the entry's type bits, the table's permissions.
quint32 entryMode(const std::string &name, quint32 hostMode) {
    CpioWriter &w = writer();
    const bool folder = S_ISDIR(hostMode);
    const quint32 type = hostMode & S_IFMT;
    if (!w.canned.empty()) {
        const CannedRow *match = nullptr;
        // An exact name ends the search, while a catch-all row is only remembered, so an exact row
        // wins even when it stands further down. Names are compared whole; canned rows have no
        // wildcards.
        for (const CannedRow &row : w.canned) {
            if (row.path == name) {
                match = &row;
                break;
            }
            if (row.path.empty()) {
                match = &row;
            }
        }
        // A table without a catch-all row leaves other names to the built-in one.
        if (match) {
            return type | match->mode;
        }
    }
    const FsConfigRow &row = builtInFsConfig(name, folder);
    // The mask keeps the set-id and sticky bits along with the permissions: a regular file
    // "system/xbin/su" becomes 0100000 | 06755 = 0106755.
    const quint32 mode = type | (row.mode & 07777);
    // The table's uid and gid appear only in this message; cpioWriteEntry writes 0 for both.
    std::fprintf(stderr, "< '%s' '%s' %u %u %o >\n", name.c_str(), row.pattern ? row.pattern : "", row.uid,
                 row.gid, mode);
    return mode;
}

void cpioWriteEntry(quint32 hostMode, const std::string &name, size_t nameLength, const char *data,
                    size_t dataLength) {
    CpioWriter &w = writer();
    // Aligns the header after the previous entry's data, which is left unpadded at the end of this
    // method.
    pad(4);
    quint32 mode = entryMode(name, hostMode);
    // A folder keeps its type: only files and links become the fixed link.
    if (isFixedLink(name) && !S_ISDIR(hostMode)) {
        mode = kFixedLinkMode;
    }
    // The header records nameLength while the bytes come from `name`; if the two differed, a
    // reader would look for the data in the wrong place.
    if (name.size() != nameLength) {
        fatal("ACK!");
    }
    // Six magic characters and 13 fields of eight digits make 110, and snprintf adds a terminator
    // that is not archived.
    char header[112];
    // Owner, group, time and device numbers are fixed at 0 and the link count at 1, so none of
    // them depend on the host. The inode number goes up with every entry, the trailer included,
    // and carries on into the next archive. The name size counts the terminator.
    std::snprintf(header, sizeof header, "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x",
                  w.inode++, mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(dataLength), 0u, 0u, 0u, 0u,
                  static_cast<unsigned>(nameLength + 1), 0u);
    put(header, 110);
    put(name.c_str(), nameLength + 1);
    // The data must start on a multiple of four too: header and "init" with its terminator take
    // 115 bytes, so one zero follows.
    pad(4);
    put(data, dataLength);
}

void cpioArchiveFolder(const std::string &folder, const std::string &prefix);

// `path` is where the entry lies on the host, `name` what the archive calls it.
void cpioAddPath(const std::string &path, const std::string &name) {
    const QString host = hostPath(path);
    struct stat status {};
    // Never followed: a link of the tree is archived as a link.
    if (host.isEmpty() || ::lstat(QFile::encodeName(host).constData(), &status) != 0) {
        fatal(format("could not stat '%s'\n", path.c_str()));
    }
    if (S_ISDIR(status.st_mode)) {
        // The folder's own entry precedes its contents, so that on extraction the folder exists
        // before anything goes into it.
        cpioWriteEntry(status.st_mode, name, name.size(), nullptr, 0);
        cpioArchiveFolder(path, name);
    } else if (isFixedLink(name)) {
        // Archived under the bare name with any suffix dropped, and the host file's content is not
        // read. The data is the link target without its terminator, 7 bytes for "../init".
        const std::string fixed = name.rfind("sbin/ueventd", 0) == 0 ? "sbin/ueventd" : "sbin/watchdogd";
        cpioWriteEntry(S_IFLNK | 0750, fixed, fixed.size(), kFixedLinkTarget, sizeof kFixedLinkTarget - 1);
    } else if (S_ISLNK(status.st_mode)) {
        std::vector<char> target(kPathBuffer);
        const ssize_t n = ::readlink(QFile::encodeName(host).constData(), target.data(), target.size());
        // readlink neither terminates the target nor reports that it was cut, so a completely
        // filled buffer is treated as a failure.
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            fatal(format("could not read link '%s'", path.c_str()));
        }
        cpioWriteEntry(status.st_mode, name, name.size(), target.data(), static_cast<size_t>(n));
    } else if (S_ISREG(status.st_mode)) {
        const auto size = static_cast<size_t>(status.st_size);
        // Tested before the buffer is allocated; 0x7fffffff is the largest size a signed 32-bit
        // number can hold.
        if (status.st_size > 0x7fffffff) {
            fatal(format("cannot allocate %lld bytes", static_cast<long long>(status.st_size)));
        }
        std::vector<char> data;
        try {
            data.assign(size, '\0');
        } catch (const std::bad_alloc &) {
            fatal(format("cannot allocate %d bytes", static_cast<int>(size)));
        }
        // A file that cannot be read would leave a hole in the ramdisk.
        FILE *in = std::fopen(QFile::encodeName(host).constData(), "rb");
        if (!in) {
            fatal(format("cannot open '%s': %s", path.c_str(), std::strerror(errno)));
        }
        const size_t got = size ? std::fread(data.data(), 1, size, in) : 0;
        std::fclose(in);
        if (got != size) {
            // The entry keeps the size it was given; the missing end stays zero.
            std::fprintf(stderr, "cannot read %ld bytes", static_cast<long>(size));
        }
        cpioWriteEntry(status.st_mode, name, name.size(), data.data(), size);
    }
    // Devices, pipes and sockets have no place in a ramdisk.
}

std::string nameOf(const WIN32_FIND_DATAW &found) {
    char text[MAX_PATH * 4];
    BOOL lossy = FALSE;
    // Characters the ANSI code page lacks set `lossy`; the name would then no longer lead back to
    // the file, so the short alternate name is tried next.
    int n = WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, text, sizeof text, nullptr, &lossy);
    if (n > 0 && !lossy) {
        return text;
    }
    lossy = FALSE;
    n = WideCharToMultiByte(CP_ACP, 0, found.cAlternateFileName, -1, text, sizeof text, nullptr, &lossy);
    // A file without an alternate name still converts to a lone terminator, which gives n = 1, so
    // only more than 1 means a real name.
    if (n > 1 && !lossy) {
        return text;
    }
    return "?";
}

// The folder's names, skipping those beginning with "." and "root", in byte order.
std::vector<std::string> cpioListFolder(const std::string &folder) {
    const QString pattern = win32::fromAcp(QByteArray::fromStdString(folder + "/*"));
    // The extra element copies the string's terminator, which FindFirstFileW needs.
    std::vector<WCHAR> wide(pattern.utf16(), pattern.utf16() + pattern.size() + 1);
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(wide.data(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        fatal(format("cannot open directory '%s'", folder.c_str()));
    }
    std::vector<std::string> names;
    do {
        std::string name = nameOf(found);
        // Also drops "." and "..", without which the recursion would never end. "root" is skipped
        // at every level of the tree, not just at the top.
        if (name[0] == '.' || name == "root") {
            continue;
        }
        names.push_back(std::move(name));
    } while (FindNextFileW(find, &found));
    // Read before FindClose can change it. Any code other than ERROR_NO_MORE_FILES means the
    // listing broke off, and going on would silently leave files out of the archive.
    const DWORD why = GetLastError();
    FindClose(find);
    if (why != ERROR_NO_MORE_FILES) {
        fatal(format("cannot open directory '%s'", folder.c_str()));
    }
    std::sort(names.begin(), names.end());  // cpioCompareNames: byte order
    return names;
}

void cpioArchiveFolder(const std::string &folder, const std::string &prefix) {
    if (folder.size() >= kPathBuffer || prefix.size() >= kPathBuffer) {
        fatal(format("path too long '%s'", folder.substr(0, 256).c_str()));
    }
    for (const std::string &name : cpioListFolder(folder)) {
        const std::string path = folder + "/" + name;
        // Without a prefix, names start without a slash: "init", not "/init". With the prefix
        // "root" the same file becomes "root/init"; the prefix itself gets no entry.
        const std::string archiveName = prefix.empty() ? name : prefix + "/" + name;
        if (path.size() >= kPathBuffer || archiveName.size() >= kPathBuffer) {
            fatal(format("path too long '%s'", path.substr(0, 256).c_str()));
        }
        cpioAddPath(path, archiveName);
    }
}

}  // namespace

int makeRamdiskCpio(int argc, const char *const *argv) {
    CpioWriter &w = writer();
    std::lock_guard<std::mutex> hold(w.lock);
    w.canned.clear();
    int rc = 0;
    try {
        // Once "-f" and its file are dropped, both call forms have the output at argv[0] and the
        // folder at argv[1].
        if (argc >= 2 && std::strcmp(argv[0], "-f") == 0) {
            loadCannedFsConfig(argv[1]);
            argc -= 2;
            argv += 2;
        }
        if (argc < 2) {
            fatal("no directories to process?!");
        }
        const std::string output = argv[0];
        const QString host = hostPath(output);
        // The whole argument is the file name, including a "=" and what follows it.
        w.out = host.isEmpty() ? nullptr : std::fopen(QFile::encodeName(host).constData(), "wb+");
        if (!w.out) {
            std::fprintf(stderr, "ERRPR:cannot open for write");
            w.canned.clear();
            return -1;
        }
        // Must be zero before the first byte, because alignment is measured from the start of the
        // archive.
        w.count = 0;
        const size_t eq = output.find('=');
        const std::string prefix = eq == std::string::npos ? std::string() : output.substr(eq + 1);
        cpioArchiveFolder(argv[1], prefix);
        // The trailer closes the entry list. It passes through entryMode like other names, and 10
        // is the length of its name. The padding after it rounds the archive up to a multiple of
        // 256 bytes.
        cpioWriteEntry(0, "TRAILER!!!", 10, nullptr, 0);
        pad(256);
        // Brings write errors still hidden in the buffer to light while errno describes them.
        if (std::fflush(w.out) != 0) {
            fatal(format("failed writing archive: %s", std::strerror(errno)));
        }
    } catch (const BootToolFatal &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        rc = -1;
    }
    // Reached after success and failure alike, so the file is closed either way; a failed close is
    // reported only if no error came before it. Resetting the pointer matters because a later call
    // can fail before it opens an output, and would otherwise close this one again.
    if (w.out) {
        if (std::fclose(w.out) != 0 && rc == 0) {
            std::fprintf(stderr, "error: failed writing archive: %s\n", std::strerror(errno));
            rc = -1;
        }
        w.out = nullptr;
    }
    w.canned.clear();
    return rc;
}

}  // namespace tailorix
