// SD-card seam: mount, unmount, statvfs and hot-plug messages; real on the
// camera, a simulated card (an image file under the root) on a host.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <linux/netlink.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ipc_board.h"
#include "ipc_board_card.h"
#include "ipc_byteorder.h"

namespace {

// Mounts and sizes an SD card and carries its hot-plug messages, through kernel calls on the
// camera and a simulation on a host. The simulated state lives in files under the root, so it
// outlasts the process: a mount table, and beside the card image a folder with its files and a
// note of its volume id. Mounting checks the image's boot sector, turns the target into a link to
// that folder and adds a table line; statvfs follows the line back to the image, and unmounting
// undoes both. The hot-plug descriptor from open goes to recv and close, and on a host may stand
// for two sockets kept in a mutex-guarded map.
const char *const kMounts = "/proc/mounts";
const char *const kHotplugSock = "/var/board/sdcard/hotplug.sock";
const char *const kFigures = "/var/board/sdcard/figures";

// ---- the simulated card's file system, as the kernel reads its boot sector ----

struct CardFs {
    // Points at a string literal, so a CardFs can be copied freely and nobody frees it.
    const char *type;  // "vfat" or "exfat"
    uint32_t volumeId;
    uint64_t clusterBytes;
    uint64_t dataClusters;
};

// Zero needs its own test, since 0 & (0 - 1) is also 0. For example 64 & 63 is 0, while 96 & 95
// leaves 64.
bool PowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool ParseBootSector(const uint8_t *b, size_t n, CardFs *fs) {
    // Checked first because later reads go as far as offset 111; a short read is refused here too.
    if (n < 512 || b[510] != 0x55 || b[511] != 0xAA)
        return false;
    if (memcmp(b + 3, "EXFAT   ", 8) == 0) {
        // exFAT stores both sizes as shifts: 9 and 6 give 512-byte sectors and 1 << 15 =
        // 32768-byte clusters. The bound keeps the sum at 25 or less, so a cluster is at most 32
        // MiB.
        unsigned bps = b[108], spc = b[109];
        if (bps < 9 || bps > 12 || spc > 25 - bps)
            return false;
        *fs = {"exfat", IPC_GetLe32(b + 100), 1ULL << (bps + spc), IPC_GetLe32(b + 92)};
        return true;
    }
    uint32_t bps = IPC_GetLe16(b + 11), spc = b[13], reserved = IPC_GetLe16(b + 14), fats = b[16];
    uint32_t rootEntries = IPC_GetLe16(b + 17);
    // The 16-bit sector count is zero when the volume is too large for it; the 32-bit field then
    // holds the count. The FAT length below works the same way.
    uint32_t total = IPC_GetLe16(b + 19) ? IPC_GetLe16(b + 19) : IPC_GetLe32(b + 32);
    uint32_t fat16 = IPC_GetLe16(b + 22), fatLength = fat16 ? fat16 : IPC_GetLe32(b + 36);
    // Besides refusing nonsense, this keeps bps and spc from being zero in the divisions below and
    // in the callers that divide by the cluster size.
    if (bps < 512 || bps > 4096 || !PowerOfTwo(bps) || !PowerOfTwo(spc) || reserved == 0 || fats == 0 ||
        fatLength == 0)
        return false;
    // Sectors ahead of the data area: reserved, FAT copies and root directory, the last rounded
    // up. With 512-byte sectors, 32 reserved, two FATs of 1000 and no root entries this is 2032.
    // The 64-bit product cannot wrap.
    uint64_t meta =
        reserved + static_cast<uint64_t>(fats) * fatLength + (rootEntries * 32ULL + bps - 1) / bps;
    // Keeps the unsigned subtraction below from wrapping when the header claims more metadata than
    // sectors.
    if (total <= meta)
        return false;
    // A zero 16-bit FAT length marks FAT32, whose longer header moves the volume id from offset 39
    // to 67.
    bool fat32 = fat16 == 0;
    *fs = {"vfat", IPC_GetLe32(b + (fat32 ? 67 : 39)), static_cast<uint64_t>(bps) * spc,
           (total - meta) / spc};
    return true;
}

bool ReadCard(const std::string &device, CardFs *fs) {
    uint8_t sector[512];
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = pread(fd, sector, sizeof sector, 0);
    close(fd);
    // The sign test must come before the cast: a failed read's -1 would become a huge size and
    // pass the 512-byte check.
    return n > 0 && ParseBootSector(sector, static_cast<size_t>(n), fs);
}

// The image behind a simulated device node (a link to it).
std::string ImageOf(const char *device) {
    char real[PATH_MAX];
    if (realpath(ipc::RootPath(device).c_str(), real) == nullptr)
        return "";
    return real;
}

struct MountLine {
    std::string device, dir, type;
};

// A missing table reads as no mounts, and a line with fewer than three words is skipped. Later
// fields are dropped; SaveMounts writes fixed ones in their place.
std::vector<MountLine> LoadMounts() {
    std::vector<MountLine> v;
    std::ifstream f(ipc::RootPath(kMounts));
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        MountLine m;
        if (s >> m.device >> m.dir >> m.type)
            v.push_back(m);
    }
    return v;
}

bool SaveMounts(const std::vector<MountLine> &v) {
    IPC_ROOT_MakeDirs("/proc", 0755);
    // Written to a sibling file and renamed over the table, so a reader sees the old table or the
    // new one, not a half-written one. The inner block closes the stream, flushing it, before the
    // rename.
    std::string path = ipc::RootPath(kMounts), tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        for (const auto &m : v)
            f << m.device << ' ' << m.dir << ' ' << m.type << " rw,relatime 0 0\n";
        if (!f)
            return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// The result points into v and is valid only while v is alive and unchanged. Directories compare
// as exact text, so "/mnt/card/" does not match "/mnt/card".
const MountLine *FindMount(const std::vector<MountLine> &v, const std::string &dir) {
    for (const auto &m : v) {
        if (m.dir == dir)
            return &m;
    }
    return nullptr;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *ftw) {
    // Level 0 is the folder the walk started from; it stays, and only its contents go.
    return ftw->level == 0 ? 0 : remove(path);
}

// A card formatted since its files were written holds none of them.
void MatchFilesToVolume(const std::string &image, uint32_t volumeId) {
    std::string files = image + ".files", idPath = image + ".volid";
    mkdir(files.c_str(), 0755);
    std::string known;
    std::ifstream(idPath) >> known;
    if (known != std::to_string(volumeId)) {
        // With no recorded id the existing files are kept and adopted by this volume; only a
        // different recorded id empties the folder. FTW_DEPTH visits contents before their
        // directory, so each directory is empty when removed, and FTW_PHYS keeps the walk from
        // following links.
        if (!known.empty())
            nftw(files.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        std::ofstream(idPath, std::ios::trunc) << volumeId << '\n';
    }
}

// Clusters the card's files take (each file rounded up to whole clusters).
uint64_t UsedClusters(const std::string &image, uint64_t clusterBytes) {
    uint64_t used = 0;
    std::vector<std::string> stack{image + ".files"};
    while (!stack.empty()) {
        std::string dir = stack.back();
        stack.pop_back();
        std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
        if (!d)
            continue;
        while (struct dirent *e = readdir(d.get())) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            std::string p = dir + "/" + e->d_name;
            struct stat st;
            // lstat keeps links from leading the walk outside the card or round in a loop; links
            // add nothing to the count.
            if (lstat(p.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                stack.push_back(p);
            else if (S_ISREG(st.st_mode))
                used += (static_cast<uint64_t>(st.st_size) + clusterBytes - 1) / clusterBytes;
        }
    }
    return used;
}

// Fails with -1 and errno, as mount(2) does. The image, type and table checks come before anything
// is changed on disk.
int SimMount(const char *source, const char *target, const char *fstype) {
    std::string image = ImageOf(source);
    CardFs fs;
    if (image.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (!ReadCard(image, &fs) || strcmp(fs.type, fstype) != 0) {
        errno = EINVAL;
        return -1;
    }
    auto mounts = LoadMounts();
    if (FindMount(mounts, target)) {
        errno = EBUSY;
        return -1;
    }
    std::string dir = ipc::RootPath(target);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return -1;
    // The target must make way for the link. rmdir refuses a directory that still has entries, so
    // its contents are not lost and the mount fails with EBUSY.
    if (S_ISDIR(st.st_mode) ? rmdir(dir.c_str()) != 0 : unlink(dir.c_str()) != 0) {
        errno = EBUSY;
        return -1;
    }
    // Must run before the link is made: it creates the folder the link points to and clears files
    // left from an earlier format.
    MatchFilesToVolume(image, fs.volumeId);
    if (symlink((image + ".files").c_str(), dir.c_str()) != 0)
        return -1;
    mounts.push_back({source, target, fstype});
    return SaveMounts(mounts) ? 0 : -1;
}

int SimUmount(const char *target) {
    auto mounts = LoadMounts();
    size_t before = mounts.size();
    // Drops every line for the target; an unchanged count means it was not mounted.
    for (auto it = mounts.begin(); it != mounts.end();)
        it = it->dir == target ? mounts.erase(it) : it + 1;
    if (mounts.size() == before) {
        errno = EINVAL;
        return -1;
    }
    std::string dir = ipc::RootPath(target);
    struct stat st;
    // Only a link is replaced, by an empty directory, so the card's files vanish from the path but
    // stay beside the image for the next mount.
    if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(dir.c_str());
        mkdir(dir.c_str(), 0755);
    }
    return SaveMounts(mounts) ? 0 : -1;
}

// Figures fixed by "sdcard-sim set": "total BYTES" and "free BYTES" lines.
void ApplySetFigures(struct statvfs *st) {
    std::ifstream f(ipc::RootPath(kFigures));
    std::string key;
    unsigned long long value;
    // Needs f_bsize set already. Values round down to whole blocks: with 32768-byte blocks, "total
    // 1000000" gives 30. Setting one figure leaves the other as computed, and a value that is not
    // a number ends the reading.
    while (f >> key >> value) {
        if (key == "total")
            st->f_blocks = value / st->f_bsize;
        else if (key == "free")
            st->f_bfree = st->f_bavail = value / st->f_bsize;
    }
}

int SimStatvfs(const char *path, struct statvfs *st) {
    auto mounts = LoadMounts();
    const MountLine *m = FindMount(mounts, path);
    CardFs fs;
    std::string image = m ? ImageOf(m->device.c_str()) : "";
    // Without a readable mounted card, the answer is that of the host file system holding the path
    // under the root.
    if (m == nullptr || image.empty() || !ReadCard(image, &fs))
        return statvfs(ipc::RootPath(path).c_str(), st);
    memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = fs.clusterBytes;
    st->f_blocks = fs.dataClusters;
    uint64_t used = UsedClusters(image, fs.clusterBytes);
    // Files can outgrow the volume the boot sector describes, as they really live on the host;
    // free space then stops at 0 rather than wrapping.
    st->f_bfree = st->f_bavail = used < fs.dataClusters ? fs.dataClusters - used : 0;
    st->f_namemax = 255;
    ApplySetFigures(st);
    return 0;
}

// ---- hot-plug ----

bool RealNetlink() {
    if (!IPC_BOARD_IsHost())
        return true;
    const char *env = getenv("IPCAM_HOTPLUG");
    return env != nullptr && strcmp(env, "netlink") == 0;
}

bool SimSocketAddr(struct sockaddr_un *addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string path = ipc::RootPath(kHotplugSock);
    // A path that exactly fills sun_path is refused as well, leaving room for the terminating zero
    // that the memset supplies.
    if (path.size() >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

int OpenNetlink(const char **failed) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        *failed = "socket";
        return -1;
    }
    int size = 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        *failed = "setsockopt SO_RCVBUF";
        close(fd);
        return -1;
    }
    struct sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    // The port id must be unique among netlink sockets of this protocol, so a second socket bound
    // this way in the same process fails while the first is open.
    addr.nl_pid = static_cast<uint32_t>(getpid());
    addr.nl_groups = 1;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        *failed = "bind";
        // close may overwrite errno, and the caller needs the one from bind.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int OpenSimSocket(const char **failed) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failed = "socket";
        return -1;
    }
    int size = 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    struct sockaddr_un addr;
    IPC_ROOT_MakeDirs("/var/board/sdcard", 0755);
    if (!SimSocketAddr(&addr)) {
        *failed = "bind";
        close(fd);
        return -1;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE. Opening again
    // therefore also takes the path from a receiver still using it.
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        *failed = "bind";
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A host with both sockets waits on an epoll set of the two.
struct HotplugSet {
    int netlink = -1, sim = -1;
};
std::mutex g_hotplugMutex;
// Keyed by the epoll descriptor handed to the caller; a descriptor not found here is a lone
// simulated socket.
std::map<int, HotplugSet> g_hotplugSets;

ssize_t RecvNetlink(int fd, void *buf, size_t len, uint32_t *sender) {
    struct sockaddr_nl from {};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd, buf, len, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&from), &fromLen);
    if (n >= 0)
        *sender = from.nl_pid;
    return n;
}

// Simulated messages: the sender's port id (32-bit little-endian), then the text.
ssize_t RecvSim(int fd, void *buf, size_t len, uint32_t *sender) {
    // Sized for the largest message IPC_BOARD_HotplugSend accepts: a 4-byte id and 4096 bytes of
    // text.
    uint8_t msg[4 + 4096];
    ssize_t n = recv(fd, msg, sizeof msg, MSG_DONTWAIT);
    if (n < 0)
        return -1;
    // Too short to hold a sender id: the datagram is consumed and reported as if nothing had
    // arrived.
    if (n < 4) {
        errno = EAGAIN;
        return -1;
    }
    *sender = IPC_GetLe32(msg);
    size_t text = static_cast<size_t>(n) - 4;
    // Excess text is cut off, as a datagram recv does: 14 bytes received with len 6 return 6, and
    // the other 4 text bytes are lost.
    if (text > len)
        text = len;
    memcpy(buf, msg + 4, text);
    return static_cast<ssize_t>(text);
}

}  // namespace

extern "C" int IPC_BOARD_Mount(const char *source, const char *target, const char *fstype,
                               unsigned long flags, const char *data) {
    if (IPC_BOARD_IsHost()) {
        // Recorded before the arguments are checked, so refused calls show up too. The flags and
        // data go no further than this record on a host.
        IPC_BOARD_Record("mount %s %s %s %#lx %s", source ? source : "-", target ? target : "-",
                         fstype ? fstype : "-", flags, data ? data : "-");
        if (source == nullptr || target == nullptr || fstype == nullptr) {
            errno = EINVAL;
            return -1;
        }
        return SimMount(source, target, fstype);
    }
    return mount(source, target, fstype, flags, data);
}

extern "C" int IPC_BOARD_Umount(const char *target) {
    if (IPC_BOARD_IsHost()) {
        IPC_BOARD_Record("umount %s", target ? target : "-");
        if (target == nullptr) {
            errno = EINVAL;
            return -1;
        }
        return SimUmount(target);
    }
    return umount(target);
}

extern "C" int IPC_BOARD_Statvfs(const char *path, struct statvfs *st) {
    if (path == nullptr || st == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return IPC_BOARD_IsHost() ? SimStatvfs(path, st) : statvfs(path, st);
}

extern "C" int IPC_BOARD_HotplugOpen(const char **ppszFailedCall) {
    const char *unused;
    const char **failed = ppszFailedCall ? ppszFailedCall : &unused;
    if (!IPC_BOARD_IsHost())
        return OpenNetlink(failed);
    int sim = OpenSimSocket(failed);
    // The simulated socket alone is returned as it is, with no epoll set and no map entry.
    if (sim < 0 || !RealNetlink())
        return sim;
    int nl = OpenNetlink(failed);
    if (nl < 0) {
        close(sim);
        return -1;
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev {};
    // Level-triggered, so the set stays readable while either socket has a message waiting.
    ev.events = EPOLLIN;
    bool ok = ep >= 0;
    ev.data.fd = nl;
    ok = ok && epoll_ctl(ep, EPOLL_CTL_ADD, nl, &ev) == 0;
    ev.data.fd = sim;
    ok = ok && epoll_ctl(ep, EPOLL_CTL_ADD, sim, &ev) == 0;
    if (!ok) {
        *failed = "socket";
        if (ep >= 0)
            close(ep);
        close(nl);
        close(sim);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_hotplugMutex);
    g_hotplugSets[ep] = {nl, sim};
    return ep;
}

extern "C" ssize_t IPC_BOARD_HotplugRecv(int fd, void *buf, size_t len, uint32_t *pu32Sender) {
    uint32_t unused;
    uint32_t *sender = pu32Sender ? pu32Sender : &unused;
    if (!IPC_BOARD_IsHost())
        return RecvNetlink(fd, buf, len, sender);
    HotplugSet set;
    {
        std::lock_guard<std::mutex> lock(g_hotplugMutex);
        auto it = g_hotplugSets.find(fd);
        if (it == g_hotplugSets.end())
            return RecvSim(fd, buf, len, sender);
        // Copied so that the receive calls run without the lock.
        set = it->second;
    }
    ssize_t n = RecvNetlink(set.netlink, buf, len, sender);
    // Any netlink failure, not just an empty queue, moves on to the simulated socket, so errno
    // after -1 comes from that one.
    return n >= 0 ? n : RecvSim(set.sim, buf, len, sender);
}

extern "C" void IPC_BOARD_HotplugClose(int fd) {
    if (fd < 0)
        return;
    // Held until the last close: the kernel may reuse the number at once, and a concurrent open
    // must not register it before the old entry is gone.
    std::lock_guard<std::mutex> lock(g_hotplugMutex);
    auto it = g_hotplugSets.find(fd);
    if (it != g_hotplugSets.end()) {
        close(it->second.netlink);
        close(it->second.sim);
        g_hotplugSets.erase(it);
    }
    close(fd);
}

extern "C" int IPC_BOARD_HotplugSend(uint32_t u32Sender, const char *text, size_t len) {
    // A longer text would not fit the receiver's buffer and would arrive cut short.
    if (text == nullptr || len > 4096) {
        errno = EINVAL;
        return -1;
    }
    struct sockaddr_un addr;
    if (!SimSocketAddr(&addr))
        return -1;
    std::vector<uint8_t> msg(4 + len);
    IPC_PutLe32(msg.data(), u32Sender);
    memcpy(msg.data() + 4, text, len);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Fails when no receiver has bound the path. A full receive queue makes this call wait, as the
    // socket is blocking.
    ssize_t n =
        sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    int e = errno;
    close(fd);
    errno = e;
    return n == static_cast<ssize_t>(msg.size()) ? 0 : -1;
}
