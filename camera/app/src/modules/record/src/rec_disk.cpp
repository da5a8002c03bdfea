// SD-card manager: finds the card in "/proc/partitions", mounts it as FAT32 or
// exFAT, watches the kernel's hot-plug messages from the thread "DiskMonitor"
// (which also restarts lists and recorder and runs the space check), and
// formats the card from the detached thread "FormatDisk".
#include "rec_disk.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "ipc_board.h"
#include "ipc_board_card.h"
#include "rec_disk_internal.h"
#include "rec_disk_parse.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_mkfat32.h"
#include "rec_work.h"

namespace {

// Keeps the card's state in g_disk and moves it through the status values. Init scans, mounts and
// measures the card in the caller's thread, then starts the monitor, which turns hot-plug events
// and status values into restarts of lists and recorder. A format runs in its own thread and
// claims the card by setting the FORMATTING status under the mutex; the monitor passes over add
// and remove events while it sees that status. Deinit joins the monitor and waits for running
// formats before it clears bInit.
constexpr char kDefaultMountDir[] = "/record/sd00";
constexpr const char *kListDirs[REC_LIST_NUM] = {"video", "event", "photo"};
// Share of the capacity each list may use before its oldest items go.
constexpr uint64_t kListThreshold[REC_LIST_NUM] = {70, 20, 5};
// One byte short of 4 GiB. A list under its share still loses old items while free space is not
// above this.
constexpr uint64_t kMinFreeBytes = 0xFFFFFFFFULL;
// The kernel counts 1 KiB blocks in its partition table, so 4194303 is just under 4 GiB; Scan
// takes a partition only when it is larger.
constexpr uint32_t kWholeCardBlocks = 0x3FFFFF;

// The atomic members are read without a lock; the mutex is for changes that must test the status
// and set it in one step.
struct RecDiskState {
    std::atomic<bool> bInit{false};
    std::atomic<bool> bRunning{false};
    std::atomic<uint8_t> u8Status{0};
    // Follows the mount table at each Scan, then Mount and UmountCard. While it is true, Mount
    // does nothing.
    bool bMounted = false;
    char szDevName[32] = {};
    // Device path picked by Scan; mounting, unmounting and formatting all go by it.
    char szPartDev[32] = {};
    char szMountDir[REC_DISK_MOUNT_DIR_LEN] = {};
    std::atomic<uint64_t> u64Capacity{0};
    std::thread monitor;
    std::mutex mutex;     // status changes
    std::mutex dirMutex;  // the mount directory while readers copy it
    // Format threads started and not yet ended. They are detached, so Deinit waits for 0 here
    // instead of joining them.
    std::atomic<int> s32Formats{0};
};

RecDiskState g_disk;
std::atomic<uint32_t> g_pausePercent{100};
// Quiet rounds between space checks. A round waits up to 10 ms in poll, so 3000 of them take about
// 30 seconds.
std::atomic<uint32_t> g_spaceRounds{3000};
std::atomic<void (*)(int)> g_statusHook{nullptr};

void Pause(uint32_t ms) {
    // Milliseconds times 1000 times percent / 100: 500 ms is 500000 microseconds at 100 percent
    // and 5000 at 1 percent.
    usleep(static_cast<useconds_t>(ms) * 10 * g_pausePercent);
}

void NotifyStatus(int status) {
    // Loaded once, so a hook set to null by another thread cannot slip in between the test and the
    // call.
    if (auto hook = g_statusHook.load())
        hook(status);
}

// Returns a copy, so callers can use the path without holding dirMutex.
std::string MountDir() {
    std::lock_guard<std::mutex> lock(g_disk.dirMutex);
    return g_disk.szMountDir;
}

void SetMountDir(const char *dir) {
    std::lock_guard<std::mutex> lock(g_disk.dirMutex);
    snprintf(g_disk.szMountDir, sizeof g_disk.szMountDir, "%s", dir);
}

// Paths in g_disk are board paths. File access here and the formatter get the mapped form; shell
// commands and the IPC_BOARD calls get the board path as it is.
std::string HostPath(const char *boardPath) {
    return ipc::RootPath(boardPath);
}

bool Exists(const char *boardPath) {
    return access(HostPath(boardPath).c_str(), F_OK) == 0;
}

// Paths from the kernel's tables go into shell command lines: only plain path
// characters may.
bool PlainPath(const char *path) {
    for (const char *p = path; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '.' || c == '_' || c == '-' || c == ':' || c == '+' || c == '@'))
            return false;
    }
    // The loop lets an empty string through, so it is refused here.
    return *path != '\0';
}

FILE *OpenBoardFile(const char *boardPath) {
    return fopen(HostPath(boardPath).c_str(), "re");
}

// One line of at most len - 1 bytes; the rest of a longer line is passed over.
bool ReadLine(FILE *f, char *line, size_t len) {
    if (fgets(line, static_cast<int>(len), f) == nullptr)
        return false;
    // No newline and no end of file means that the buffer was full. Without skipping the rest, the
    // next call would return the tail as a line of its own.
    if (strchr(line, '\n') == nullptr && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

}  // namespace

// Runs a shell command line through the program runner; its exit status, or
// -1 for a null command or a failed start.
extern "C" int REC_DISK_ExecCmd(const char *pszCmd) {
    if (pszCmd == nullptr)
        return -1;
    return IPC_RUN_Shell(pszCmd);
}

namespace {

__attribute__((format(printf, 1, 2))) int ExecCmd(const char *fmt, ...) {
    char cmd[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed, so 256 or more means the text was cut. A cut command
    // is not run, as it could act on another path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd)
        return -1;
    return REC_DISK_ExecCmd(cmd);
}

}  // namespace

extern "C" int REC_DISK_SetStatus(uint8_t u8Status) {
    if (!g_disk.bInit) {
        REC_LOG_ERR("disk not init\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_disk.mutex);
        g_disk.u8Status = u8Status;
    }
    // Called after the lock is released, so a hook that sets the status itself does not deadlock
    // on the mutex.
    NotifyStatus(u8Status);
    return 0;
}

// Picks the first partition whose name contains the device name and a 'p' and which is large
// enough, or else the bare device. The mount table then decides bMounted and the mount directory.
// Returns -1 when no line names the card or a table cannot be opened.
extern "C" int REC_DISK_Scan(void) {
    FILE *f = OpenBoardFile("/proc/partitions");
    if (f == nullptr) {
        REC_LOG_ERR("open /proc/partitions err with %s\n", strerror(errno));
        return -1;
    }
    bool found = false, chosen = false;
    char line[256];
    while (ReadLine(f, line, sizeof line)) {
        REC_DISK_PART_LINE_S part;
        if (REC_DISK_ParsePartitionLine(line, &part) != 0 || strstr(part.szName, g_disk.szDevName) == nullptr)
            continue;
        // Set even for lines not chosen below, such as the whole card or a small partition, so
        // that such a card falls back to the bare device.
        found = true;
        if (strchr(part.szName, 'p') == nullptr || part.u32Blocks <= kWholeCardBlocks)
            continue;
        char dev[sizeof g_disk.szPartDev];
        // The path goes into the mknod command line, so one that is cut or not plain is passed
        // over.
        if (snprintf(dev, sizeof dev, "/dev/%s", part.szName) >= static_cast<int>(sizeof dev) ||
            !PlainPath(dev))
            continue;
        memcpy(g_disk.szPartDev, dev, sizeof dev);
        // Where the device node is missing, it is made with the numbers the kernel listed.
        if (!Exists(dev))
            ExecCmd("mknod %s b %u %u", dev, part.u16Major, part.u16Minor);
        REC_LOG_PRI("scan disk part %s major:%u minor:%u\n", dev, part.u16Major, part.u16Minor);
        chosen = true;
        break;
    }
    fclose(f);
    if (!found) {
        REC_LOG_ERR("no sd card\n");
        return -1;
    }
    if (!chosen) {
        if (snprintf(g_disk.szPartDev, sizeof g_disk.szPartDev, "/dev/%s", g_disk.szDevName) >=
            static_cast<int>(sizeof g_disk.szPartDev)) {
            REC_LOG_ERR("no sd card\n");
            return -1;
        }
        REC_LOG_PRI("scan disk part %s\n", g_disk.szPartDev);
    }

    f = OpenBoardFile("/proc/mounts");
    if (f == nullptr) {
        REC_LOG_ERR("error when open mount table.\n");
        return -1;
    }
    bool mounted = false;
    while (ReadLine(f, line, sizeof line)) {
        REC_DISK_MOUNT_LINE_S m;
        if (REC_DISK_ParseMountLine(line, &m) != 0 || strcmp(m.szDevice, g_disk.szPartDev) != 0)
            continue;
        mounted = true;
        // The loop does not stop here: if the device is mounted in several places, the last one
        // listed counts.
        SetMountDir(m.szDir);
        REC_LOG_PRI("mount dir is %s\n", m.szDir);
    }
    fclose(f);
    g_disk.bMounted = mounted;
    if (!mounted) {
        // Drops a directory left from an earlier mount, so that the next Mount uses the default
        // one.
        SetMountDir(kDefaultMountDir);
        REC_LOG_PRI("mount dir is %s\n", kDefaultMountDir);
    }
    return 0;
}

// Returns at once if the card is already mounted. Otherwise it makes the directory, reads the
// start of the device to tell the file system, and mounts with that type.
extern "C" int REC_DISK_Mount(void) {
    if (g_disk.bMounted)
        return 0;
    std::string dir = MountDir();
    if (!Exists(dir.c_str())) {
        if (PlainPath(dir.c_str()))
            ExecCmd("mkdir -p %s", dir.c_str());
        else
            REC_LOG_ERR("mount dir %s is not a plain path\n", dir.c_str());
    }
    const char *type = nullptr;
    int fd = open(HostPath(g_disk.szPartDev).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        REC_LOG_ERR("Open device %s failed!\n", g_disk.szPartDev);
    } else {
        uint8_t head[256];
        ssize_t n = read(fd, head, sizeof head);
        close(fd);
        if (n <= 0) {
            REC_LOG_ERR("Read device file failed!\n");
        } else {
            // The read may give fewer than 256 bytes, so the count really read is passed on.
            type = REC_DISK_DetectFs(head, static_cast<size_t>(n));
            if (type == nullptr)
                REC_LOG_ERR("The file system is not support!\n");
            else if (strcmp(type, "vfat") == 0)
                REC_LOG_PRI("SD card file system is fat32\n");
            else
                REC_LOG_PRI("SD card files ystem is exfat\n");
        }
    }
    if (type == nullptr)
        REC_LOG_ERR("Unknown filesystem type!\n");
    // A failed open, read or detection leaves type null, and the test order then skips the mount
    // call.
    if (type == nullptr || IPC_BOARD_Mount(g_disk.szPartDev, dir.c_str(), type, 0, nullptr) != 0) {
        REC_LOG_ERR("mount %s to dir %s err\n", g_disk.szPartDev, dir.c_str());
        g_disk.bMounted = false;
        return -1;
    }
    g_disk.bMounted = true;
    REC_LOG_PRI("mount %s to dir %s success\n", g_disk.szPartDev, dir.c_str());
    return 0;
}

// Best effort: a path of 64 or more characters, or one that is not plain, is skipped, and the
// result is 0 even if a mkdir fails.
extern "C" int REC_DISK_MakeDirs(void) {
    std::string dir = MountDir();
    for (const char *name : kListDirs) {
        char path[64];
        if (snprintf(path, sizeof path, "%s/%s", dir.c_str(), name) >= static_cast<int>(sizeof path) ||
            !PlainPath(path))
            continue;
        if (!Exists(path))
            ExecCmd("mkdir -p %s", path);
    }
    return 0;
}

// Unmounts every mount of the card's device; *pbListed (when given) tells
// whether the mount table listed one.
static int UmountCard(bool *pbListed) {
    FILE *f = OpenBoardFile("/proc/mounts");
    if (f == nullptr) {
        REC_LOG_ERR("error when open mount table.\n");
        return -1;
    }
    // Stays -1 when the table lists no mount of the card; pbListed lets FormatProc tell that from
    // a failed unmount.
    int ret = -1;
    bool listed = false;
    char line[256];
    while (ReadLine(f, line, sizeof line)) {
        REC_DISK_MOUNT_LINE_S m;
        if (REC_DISK_ParseMountLine(line, &m) != 0 || strcmp(m.szDevice, g_disk.szPartDev) != 0)
            continue;
        listed = true;
        ret = IPC_BOARD_Umount(m.szDir);
        if (ret != 0)
            REC_LOG_ERR("umount %s err with %s\n", m.szDir, strerror(errno));
        else
            REC_LOG_PRI("umount %s success\n", m.szDir);
    }
    fclose(f);
    if (listed && ret == 0)
        g_disk.bMounted = false;
    if (pbListed)
        *pbListed = listed;
    return ret;
}

extern "C" int REC_DISK_Umount(void) {
    return UmountCard(nullptr);
}

// One poll of the hot-plug socket: 1 card added, 2 removed, 0 nothing for the
// card (or a time-out), -1 on failure.
extern "C" int REC_DISK_Hotplug(int s32Sock) {
    if (s32Sock < 0) {
        REC_LOG_ERR("init hotplug error\n");
        return -1;
    }
    struct pollfd pfd = {s32Sock, POLLIN, 0};
    // The wait of at most 10 ms also paces the monitor's quiet rounds.
    int ready = poll(&pfd, 1, 10);
    if (ready < 0) {
        // A signal cut the wait short; that counts as a quiet round, not as a failure.
        if (errno == EINTR)
            return 0;
        printf("select error\n");
        return -1;
    }
    if (ready == 0)
        return 0;
    // One byte more than is received, for the terminator written below.
    char msg[1024 + 1];
    uint32_t sender = 0;
    ssize_t n = IPC_BOARD_HotplugRecv(s32Sock, msg, sizeof msg - 1, &sender);
    if (n <= 0)
        return 0;
    msg[n] = '\0';
    switch (REC_DISK_ClassifyHotplug(msg, static_cast<size_t>(n), sender)) {
        case REC_DISK_HOTPLUG_ADD:
            REC_LOG_WRN("Add sd card\n");
            return 1;
        case REC_DISK_HOTPLUG_REMOVE:
            REC_LOG_WRN("Remove sd card\n");
            return 2;
        case REC_DISK_HOTPLUG_FOREIGN:
            REC_LOG_DBG("hotplug message from port %u passed over\n", sender);
            return 0;
        default:
            return 0;
    }
}

namespace {

// Queries the mounted file system and takes its capacity; false (logged) on failure.
bool TakeCapacity() {
    std::string dir = MountDir();
    struct statvfs st;
    if (IPC_BOARD_Statvfs(dir.c_str(), &st) != 0) {
        REC_LOG_ERR("statvfs dir %s errno %d\n", dir.c_str(), errno);
        return false;
    }
    // The cast makes the product 64-bit: 2000000 blocks of 4096 bytes are 8192000000, more than 32
    // bits hold.
    g_disk.u64Capacity = static_cast<uint64_t>(st.f_blocks) * st.f_bsize;
    return true;
}

// Scan, mount, capacity and record folders: the status the card ends in.
uint8_t BringUp(uint8_t u8Ready) {
    if (REC_DISK_Scan() != 0) {
        REC_LOG_ERR("no sd card\n");
        return REC_DISK_STATUS_NONE;
    }
    if (REC_DISK_Mount() != 0) {
        REC_LOG_ERR("sd card mount failed\n");
        return REC_DISK_STATUS_BAD;
    }
    if (!TakeCapacity())
        return REC_DISK_STATUS_BAD;
    REC_DISK_MakeDirs();
    return u8Ready;
}

void SpaceCheck() {
    uint64_t capacity = g_disk.u64Capacity;
    // Guards the division below; the capacity is 0 until a card has been measured and again after
    // a removal.
    if (capacity == 0)
        return;
    // Both loops test bRunning, so that Deinit does not have to wait for a long clean-up to
    // finish.
    for (uint32_t list = 0; list < REC_LIST_NUM && g_disk.bRunning; ++list) {
        while (g_disk.bRunning) {
            uint64_t total = REC_LIST_GetTotalSize(list);
            // Both limits must hold before a list is left alone. The percentage is rounded down:
            // with a capacity of 100000 and a share of 70, a total of 70500 gives 70 and items go,
            // while 69900 gives 69 and passes.
            if (total * 100 / capacity < kListThreshold[list] && REC_DISK_GetFreeSize() > kMinFreeBytes)
                break;
            uint64_t removed = REC_LIST_DelOld(list, 2);
            // Nothing went: the list is empty.
            if (removed == 0 && REC_LIST_GetTotalSize(list) == total)
                break;
        }
    }
}

// The hot-plug socket is opened before the start-up scan, so that a card
// that comes or goes meanwhile is still seen by the monitor.
int InitHotplugSock() {
    const char *failed = "socket";
    int sock = IPC_BOARD_HotplugOpen(&failed);
    if (sock < 0)
        REC_LOG_ERR("%s error with %s\n", failed, strerror(errno));
    // A negative socket is handed on as well: the monitor still starts, and each round then fails
    // in REC_DISK_Hotplug and pauses.
    return sock;
}

// Polls once a round and acts on the event together with the status. FORMATTED and INSERTED work
// as requests left by a format or an insertion: the next quiet round serves them and sets READY.
// The loop owns the socket and closes it at the end.
void MonitorProc(int sock) {
    pthread_setname_np(pthread_self(), "DiskMonitor");
    uint32_t idleRounds = 0;
    while (g_disk.bRunning) {
        int event = REC_DISK_Hotplug(sock);
        uint8_t status = g_disk.u8Status;
        if (event < 0) {
            // With a bad socket the poll returns at once, so this pause keeps the loop from
            // spinning.
            Pause(10);
        } else if (event == 0) {
            if (status == REC_DISK_STATUS_FORMATTED || status == REC_DISK_STATUS_INSERTED) {
                // The recorder stops before the lists and starts after them, so it is not started
                // while they are stopped.
                REC_WORK_Stop();
                REC_LIST_Stop();
                REC_LIST_Start();
                REC_WORK_Start();
                REC_DISK_SetStatus(REC_DISK_STATUS_READY);
            } else if (status == REC_DISK_STATUS_READY) {
                if (++idleRounds > g_spaceRounds) {
                    SpaceCheck();
                    Pause(100);
                    idleRounds = 0;
                }
            } else {
                // Other statuses, such as NONE, BAD or FORMATTING, have no work here, so the
                // socket is polled only about once a second.
                Pause(1000);
            }
        } else if (event == 1) {
            // The kernel can announce a disk and its partitions separately, so a further add may
            // follow the one that brought the card up.
            if (status == REC_DISK_STATUS_FORMATTING || status == REC_DISK_STATUS_INSERTED ||
                status == REC_DISK_STATUS_READY)
                continue;
            Pause(500);
            if (!g_disk.bInit) {
                REC_LOG_ERR("disk not init\n");
                continue;
            }
            // A format started meanwhile owns the card.
            if (g_disk.u8Status == REC_DISK_STATUS_FORMATTING)
                continue;
            REC_DISK_SetStatus(BringUp(REC_DISK_STATUS_INSERTED));
        } else if (event == 2) {
            {
                // Checked under the lock: a format thread may have just
                // taken the card.
                std::lock_guard<std::mutex> lock(g_disk.mutex);
                if (g_disk.u8Status == REC_DISK_STATUS_FORMATTING)
                    continue;
                g_disk.u64Capacity = 0;
                // Set directly, since REC_DISK_SetStatus would take the same mutex again. From
                // here on REC_DISK_Format refuses to start.
                g_disk.u8Status = REC_DISK_STATUS_NONE;
            }
            NotifyStatus(REC_DISK_STATUS_NONE);
            // Recorder and lists stop before the unmount, because files still open on the card
            // would keep it busy.
            REC_WORK_Stop();
            REC_LIST_Stop();
            REC_DISK_Umount();
        }
    }
    IPC_BOARD_HotplugClose(sock);
}

void FormatFail(uint8_t u8Status) {
    // Goes first, so that a caller who sees the new status also finds the failed progress.
    MkFat32_SetProgress(-1);
    REC_DISK_SetStatus(u8Status);
}

// Claims the card, stops its users, unmounts, scans again, writes the new file system and mounts
// it. It ends in FORMATTED, which makes the monitor restart lists and recorder, or in BAD or NONE.
void FormatProc() {
    pthread_setname_np(pthread_self(), "FormatDisk");
    if (!g_disk.bInit) {
        REC_LOG_ERR("disk not init\n");
        MkFat32_SetProgress(-1);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(g_disk.mutex);
        // REC_DISK_Format tested the status without the lock, before this thread ran; the card may
        // have gone since.
        if (g_disk.u8Status == REC_DISK_STATUS_NONE) {
            lock.unlock();
            REC_LOG_ERR("sd card not exist\n");
            MkFat32_SetProgress(-1);
            return;
        }
        // Another format has claimed the card. The progress is left as it is, because it now
        // belongs to that one.
        if (g_disk.u8Status == REC_DISK_STATUS_FORMATTING) {
            lock.unlock();
            REC_LOG_ERR("sd card is formaing\n");
            return;
        }
        // Test and claim happen under one lock, so of two format threads only one gets past this
        // point.
        g_disk.u8Status = REC_DISK_STATUS_FORMATTING;
    }
    NotifyStatus(REC_DISK_STATUS_FORMATTING);
    MkFat32_SetProgress(5);
    REC_WORK_Stop();
    REC_LIST_Stop();
    // Writes cached data out before the unmount.
    REC_DISK_ExecCmd("sync");
    Pause(2000);
    MkFat32_SetProgress(20);
    // A card that never mounted (an unknown file system) has nothing to
    // unmount: that is what the format is for.
    bool listed = false;
    if (UmountCard(&listed) != 0 && listed) {
        // Nothing has been erased at this point. FORMATTED is used here to make the monitor start
        // lists and recorder again on the old contents.
        FormatFail(REC_DISK_STATUS_FORMATTED);
        return;
    }
    MkFat32_SetProgress(30);
    // Also refreshes bMounted from the mount table. Were it still true, the Mount after the format
    // would return without mounting.
    if (REC_DISK_Scan() != 0) {
        REC_LOG_ERR("sd card scan failed\n");
        FormatFail(REC_DISK_STATUS_NONE);
        return;
    }
    if (MkFat32_DoCheck(HostPath(g_disk.szPartDev).c_str(), 0) != 0) {
        REC_LOG_ERR("sd card format failed\n");
        FormatFail(REC_DISK_STATUS_BAD);
        return;
    }
    Pause(2000);
    if (REC_DISK_Mount() != 0) {
        REC_LOG_ERR("sd card mount failed\n");
        FormatFail(REC_DISK_STATUS_BAD);
        return;
    }
    MkFat32_SetProgress(90);
    if (!TakeCapacity()) {
        FormatFail(REC_DISK_STATUS_BAD);
        return;
    }
    REC_DISK_MakeDirs();
    // Set before the progress reaches 100, so that a caller waiting for 100 no longer finds the
    // card in FORMATTING.
    REC_DISK_SetStatus(REC_DISK_STATUS_FORMATTED);
    MkFat32_SetProgress(100);
}

}  // namespace

extern "C" int REC_DISK_Init(const char *pszDevName) {
    // A repeated call succeeds and keeps the device name of the first.
    if (g_disk.bInit)
        return 0;
    if (pszDevName == nullptr)
        return -1;
    g_disk.bMounted = false;
    g_disk.u64Capacity = 0;
    memset(g_disk.szPartDev, 0, sizeof g_disk.szPartDev);
    SetMountDir(kDefaultMountDir);
    snprintf(g_disk.szDevName, sizeof g_disk.szDevName, "%s", pszDevName);
    int sock = InitHotplugSock();
    // Stored directly, because REC_DISK_SetStatus refuses until bInit is set; the hook is called
    // separately below.
    g_disk.u8Status = BringUp(REC_DISK_STATUS_READY);
    g_disk.bInit = true;
    // Must be true before the thread starts, or MonitorProc would leave its loop at once.
    g_disk.bRunning = true;
    NotifyStatus(g_disk.u8Status);
    try {
        g_disk.monitor = std::thread(MonitorProc, sock);
    } catch (const std::system_error &) {
        // The monitor would have closed the socket; without a thread it has to be done here.
        IPC_BOARD_HotplugClose(sock);
        REC_LOG_ERR("create disk monitor failed\n");
        g_disk.bRunning = false;
        g_disk.bInit = false;
        return -1;
    }
    return 0;
}

// Does not unmount the card; a later Init finds the mount through Scan.
extern "C" void REC_DISK_Deinit(void) {
    if (!g_disk.bInit)
        return;
    // Ends the monitor's loop and any space check, though the monitor may first finish a pause or
    // a bring-up.
    g_disk.bRunning = false;
    if (g_disk.monitor.joinable())
        g_disk.monitor.join();
    // A format in progress owns the card until it ends.
    while (g_disk.s32Formats > 0)
        usleep(10000);
    // Cleared last, since a format that is still finishing needs bInit for REC_DISK_SetStatus to
    // store its result.
    g_disk.bInit = false;
}

extern "C" int REC_DISK_GetStatus(void) {
    if (!g_disk.bInit) {
        REC_LOG_ERR("disk not init\n");
        return 0;
    }
    return g_disk.u8Status;
}

// The buffer must hold REC_DISK_MOUNT_DIR_LEN bytes, as the whole array is copied whatever the
// path's length. A null pointer gives 0 and copies nothing.
extern "C" int REC_DISK_GetMountDir(char *pszDir) {
    if (!g_disk.bInit) {
        REC_LOG_ERR("disk not init\n");
        return -1;
    }
    if (pszDir == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(g_disk.dirMutex);
    memcpy(pszDir, g_disk.szMountDir, sizeof g_disk.szMountDir);
    return 0;
}

extern "C" uint64_t REC_DISK_GetFreeSize(void) {
    // Relies on the order of the status values: FORMATTING and those below it report no free
    // space.
    if (!g_disk.bInit || g_disk.u8Status <= REC_DISK_STATUS_FORMATTING)
        return 0;
    std::string dir = MountDir();
    struct statvfs st;
    if (IPC_BOARD_Statvfs(dir.c_str(), &st) != 0) {
        REC_LOG_ERR("statvfs %s errno(%d)\n", dir.c_str(), errno);
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * st.f_bsize;
}

extern "C" uint64_t REC_DISK_GetTotalSize(void) {
    if (!g_disk.bInit || g_disk.u8Status < REC_DISK_STATUS_FORMATTED)
        return 0;
    // The capacity from the last bring-up or format, not a new query.
    return g_disk.u64Capacity;
}

// Only starts the format: 0 means that the thread is running. The outcome shows later in the
// progress, 100 or -1, and in the status. Only a BAD or READY card is accepted.
extern "C" int REC_DISK_Format(void) {
    if (!g_disk.bInit) {
        REC_LOG_ERR("disk not init\n");
        MkFat32_SetProgress(-1);
        return -1;
    }
    MkFat32_SetProgress(0);
    uint8_t status = g_disk.u8Status;
    if (status != REC_DISK_STATUS_BAD && status != REC_DISK_STATUS_READY) {
        REC_LOG_ERR("sd card can not format now\n");
        MkFat32_SetProgress(-1);
        return -1;
    }
    // Counted before the thread exists, so that Deinit cannot see 0 while one is starting; a
    // failed start takes it back.
    ++g_disk.s32Formats;
    try {
        std::thread([] {
            FormatProc();
            --g_disk.s32Formats;
        }).detach();
    } catch (const std::system_error &) {
        --g_disk.s32Formats;
        REC_LOG_ERR("create sd card format task failed\n");
        MkFat32_SetProgress(-1);
        return -1;
    }
    return 0;
}

extern "C" int REC_DISK_GetFormatPercent(void) {
    return MkFat32_GetProgress();
}

// A percentage of 0 removes the waits made through Pause, but not the 10 ms poll. With 0 rounds,
// each quiet round in READY runs the space check.
extern "C" void REC_DISK_SetTestTiming(uint32_t u32PausePercent, uint32_t u32SpaceCheckRounds) {
    g_pausePercent = u32PausePercent;
    g_spaceRounds = u32SpaceCheckRounds;
}

// The hook runs in whichever thread changed the status: the caller of Init or SetStatus, the
// monitor or a format. Null removes it.
extern "C" void REC_DISK_SetStatusHook(void (*pfnHook)(int s32Status)) {
    g_statusHook = pfnHook;
}
