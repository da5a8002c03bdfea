// Record index lists: one INDEX.dat per record folder of the card, loaded
// (repaired or rebuilt from the file names) after each mount, kept in memory
// as a circular list with a sentinel, and saved by "RecListSync".
// Each list has its own mutex; no path holds two of them.
#include "rec_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc_board.h"
#include "ipc_comm.h"
#include "rec_disk.h"
#include "rec_file.h"
#include "rec_list_internal.h"
#include "rec_log.h"

// These sizes and offsets agree with those the encoders below write by hand: the total at byte 16
// of the header, the name at byte 28 of an item, after seven 4-byte words.
static_assert(sizeof(REC_LIST_HEAD_S) == REC_LIST_HEAD_SIZE, "index header");
static_assert(offsetof(REC_LIST_HEAD_S, u64TotalSize) == 16, "index header");
static_assert(sizeof(REC_LIST_ITEM_S) == REC_LIST_ITEM_SIZE, "index item");
static_assert(offsetof(REC_LIST_ITEM_S, szName) == 28, "index item");
static_assert(sizeof(REC_LIST_REQ_S) == REC_LIST_REQ_SIZE, "item request");
static_assert(offsetof(REC_LIST_DAY_S, u32BeginTime) == 44, "day request");

namespace reclist {

// Shared by the scan thread, the sync thread and the callers. lifeMu serialises start and stop,
// and each list's mu guards its nodes and header. REC_LIST_Stop joins both threads while holding
// lifeMu, so neither thread may take it.
State g_state;

namespace {

// Indexed by list number; ScanProc and REC_LIST_DelOld both build their paths from it.
constexpr const char *kDirs[REC_LIST_NUM] = {"video", "event", "photo"};
constexpr char kTempSuffix[] = ".tmp";
constexpr uint32_t kShortFile = 0x80000;  // an interrupted recording this small is dropped
std::atomic<uint32_t> g_u32PausePercent{100};

void Pause(int ms) {
    // At 100 percent the wait is as given, at 10 percent Pause(1000) takes 100 ms, and at 0 it
    // does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms * g_u32PausePercent.load() / 100));
}

// Least significant byte first whatever the CPU, so 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t *p) {
    // The top byte is widened to unsigned before the shift: as a promoted int, a value of 128 or
    // more would run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Sync() {
    IPC_COMM_ExecCmd("sync");
}

bool Exists(const std::string &path, off_t *size = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (size != nullptr)
        *size = st.st_size;
    return true;
}

// A name read from the card joined to its folder must stay a file of it.
bool SafeName(const char *name, size_t cap) {
    // The name may fill its field with no NUL, so the terminator is looked for within cap before
    // strchr and strcmp run.
    const void *end = memchr(name, '\0', cap);
    if (end == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
        return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Links the item in before the sentinel, that is at the tail, so sentinel.next is the oldest
// entry. An empty list needs no special case, as the sentinel then points to itself. The
// allocation comes before any link changes, so a bad_alloc leaves the list whole. Count and total
// are the caller's job.
void AppendNode(List &l, const REC_LIST_ITEM_S &item) {
    Node *n = new Node;
    n->stItem = item;
    n->prev = l.sentinel.prev;
    n->next = &l.sentinel;
    l.sentinel.prev->next = n;
    l.sentinel.prev = n;
}

// Needs a sentinel that is already linked. Magic and positions stay as they are; only the nodes,
// the count and the total go.
void FreeNodes(List &l) {
    for (Node *n = l.sentinel.next; n != &l.sentinel;) {
        Node *next = n->next;
        delete n;
        n = next;
    }
    l.sentinel.next = l.sentinel.prev = &l.sentinel;
    l.head.u32Count = 0;
    l.head.u64TotalSize = 0;
}

struct DirEntry {
    std::string name;
    off_t size;
};

// Every regular file of the folder, by name (names begin with their time).
std::vector<DirEntry> ReadDir(const std::string &dir) {
    // A folder that cannot be opened gives the same empty result as an empty one. INDEX.dat is a
    // regular file and so is part of the result, which the counts in Load allow for.
    std::vector<DirEntry> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        fprintf(stderr, "Error opening directory\n");
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) {
            fprintf(stderr, "Error getting file info\n");
            continue;
        }
        if (S_ISREG(st.st_mode))
            out.push_back({e->d_name, st.st_size});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return out;
}

// Channel, type, start time and position of a recording's file name.
bool ParseName(const char *name, uint32_t *chn, uint32_t *type, uint32_t *start, uint32_t *pos) {
    int y, mo, d, h, mi, s, c, t, p;
    // Reads back what REC_FILE_WriteOpen composed: a tail of "-00-01-42.mp4" gives channel 0, type
    // 1 and position 42.
    if (sscanf(name, "%4d%2d%2d-%2d%2d%2d-%d-%d-%d.mp4", &y, &mo, &d, &h, &mi, &s, &c, &t, &p) != 9)
        return false;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Lets mktime work out daylight saving itself, as the name holds local time with no such mark.
    tm.tm_isdst = -1;
    *chn = static_cast<uint32_t>(c);
    *type = static_cast<uint32_t>(t);
    *start = static_cast<uint32_t>(mktime(&tm));
    *pos = static_cast<uint32_t>(p);
    return true;
}

// Whole seconds, rounded down: 1999 ms gives 1. A file that cannot be read and one shorter than a
// second both give 0, which CheckItem and Rebuild take as no usable recording.
uint32_t DurationOf(const std::string &path) {
    uint32_t ms = 0;
    if (REC_FILE_GetInfo(path.c_str(), &ms) != 0)
        return 0;
    return ms / 1000;
}

void EncodeHead(const REC_LIST_HEAD_S &h, uint8_t *p) {
    Put32(p, h.u32Magic);
    Put32(p + 4, h.u32Count);
    Put32(p + 8, h.u32NewPos);
    Put32(p + 12, h.u32OldPos);
    // The total goes out low word first: 0x100000005 puts 5 at byte 16 and 1 at byte 20.
    Put32(p + 16, static_cast<uint32_t>(h.u64TotalSize));
    Put32(p + 20, static_cast<uint32_t>(h.u64TotalSize >> 32));
}

void DecodeHead(const uint8_t *p, REC_LIST_HEAD_S *h) {
    h->u32Magic = Get32(p);
    h->u32Count = Get32(p + 4);
    h->u32NewPos = Get32(p + 8);
    h->u32OldPos = Get32(p + 12);
    h->u64TotalSize = Get32(p + 16) | static_cast<uint64_t>(Get32(p + 20)) << 32;
}

void EncodeItem(const REC_LIST_ITEM_S &it, uint8_t *p) {
    // The order of the words is the file format, and DecodeItem has to list the same fields in the
    // same order.
    const uint32_t w[] = {it.u32Magic, it.u32Pos, it.u32Chn, it.u32Type, it.u32Size, it.u32TimeLen, it.u32StartTime};
    for (int i = 0; i < 7; i++)
        Put32(p + 4 * i, w[i]);
    memcpy(p + 28, it.szName, REC_LIST_NAME_LEN);
}

void DecodeItem(const uint8_t *p, REC_LIST_ITEM_S *it) {
    uint32_t *w[] = {&it->u32Magic, &it->u32Pos, &it->u32Chn, &it->u32Type, &it->u32Size, &it->u32TimeLen,
                     &it->u32StartTime};
    for (int i = 0; i < 7; i++)
        *w[i] = Get32(p + 4 * i);
    memcpy(it->szName, p + 28, REC_LIST_NAME_LEN);
}

// A write may take only part of the data, so the rest is offered again until nothing is left.
// Failure can leave part of it in the file.
bool WriteAll(int fd, const uint8_t *p, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const List &l) {
    std::string p = l.szPath;
    size_t cut = p.rfind('/');
    // A path without a slash, the empty one included, gives the current directory.
    return cut == std::string::npos ? "." : p.substr(0, cut);
}

}  // namespace

// The index image of a list (taken under its mutex).
std::vector<uint8_t> Image(const List &l) {
    // The buffer is sized from u32Count but filled by walking the nodes, so both must agree: one
    // node more than the count could write past the end. Code that links or frees a node has to
    // adjust the count under the same lock.
    size_t need = REC_LIST_HEAD_SIZE + static_cast<size_t>(l.head.u32Count) * REC_LIST_ITEM_SIZE;
    std::vector<uint8_t> buf(std::max<size_t>(need, REC_LIST_FILE_SIZE), 0);
    // The same end mark that Create writes. It is set before the items, so in a list long enough
    // to reach this byte the item data wins.
    buf[REC_LIST_FILE_SIZE - 1] = 'y';
    EncodeHead(l.head, buf.data());
    size_t off = REC_LIST_HEAD_SIZE;
    for (const Node *n = l.sentinel.next; n != &l.sentinel; n = n->next, off += REC_LIST_ITEM_SIZE)
        EncodeItem(n->stItem, buf.data() + off);
    return buf;
}

// Replaces INDEX.dat with the image: a power cut leaves the old index or
// the new one, never a torn one.
int WriteIndex(const char *path, const std::vector<uint8_t> &image) {
    // Kept in the folder of the index, because rename replaces a file in one step only within one
    // file system.
    std::string tmp = std::string(path) + kTempSuffix;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
    if (fd < 0) {
        REC_LOG_ERR("open file %s fail\n", tmp.c_str());
        return -1;
    }
    bool ok = WriteAll(fd, image.data(), image.size());
    if (!ok)
        REC_LOG_ERR("write %s list item error\n", tmp.c_str());
    // The data must be on the card before the rename; otherwise the new name could survive a power
    // cut without its content.
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), path) != 0) {
        REC_LOG_ERR("write %s list head error\n", path);
        unlink(tmp.c_str());
        return -1;
    }
    std::string dir = path;
    dir = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    // Syncing the folder makes the rename itself last. A failure here is passed over, as the new
    // index is already in place.
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// Writes a single byte at the end, so everything before it, the header with its magic included,
// reads as zeros. Existing content is lost through O_TRUNC.
int Create(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
    if (fd < 0) {
        REC_LOG_ERR("open file %s fail\n", path);
        return -1;
    }
    if (lseek(fd, REC_LIST_FILE_SIZE - 1, SEEK_SET) < 0) {
        REC_LOG_ERR("seek file %s end fail\n", path);
        close(fd);
        return -1;
    }
    const uint8_t y = 'y';
    if (!WriteAll(fd, &y, 1)) {
        REC_LOG_ERR("write file %s fail\n", path);
        close(fd);
        return -1;
    }
    close(fd);
    REC_LOG_PRI("create rec list file %s success\n", path);
    return 0;
}

int Save(List &l) {
    return WriteIndex(l.szPath, Image(l));
}

namespace {

// Header and items as the file holds them; false when it is short.
bool ReadRaw(const char *path, REC_LIST_HEAD_S *head, std::vector<REC_LIST_ITEM_S> *items, bool *shortItem) {
    *shortItem = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        REC_LOG_ERR("open file %s fail\n", path);
        return false;
    }
    uint8_t h[REC_LIST_HEAD_SIZE];
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        REC_LOG_ERR("read %s list head error\n", path);
        close(fd);
        return false;
    }
    DecodeHead(h, head);
    struct stat st;
    fstat(fd, &st);
    // A count beyond the file is a short read, found without reading it.
    uint64_t room = st.st_size > REC_LIST_HEAD_SIZE ? (st.st_size - REC_LIST_HEAD_SIZE) / REC_LIST_ITEM_SIZE : 0;
    // Bounds the allocation by the file's real length: a header claiming 1000 items in a file with
    // room for 300 gives 300 and sets shortItem.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(head->u32Count, room));
    *shortItem = n < head->u32Count;
    items->resize(n);
    std::vector<uint8_t> buf(static_cast<size_t>(n) * REC_LIST_ITEM_SIZE);
    ssize_t got = buf.empty() ? 0 : pread(fd, buf.data(), buf.size(), REC_LIST_HEAD_SIZE);
    close(fd);
    if (got != static_cast<ssize_t>(buf.size())) {
        *shortItem = true;
        // Keeps only items that were read whole.
        items->resize(got > 0 ? static_cast<size_t>(got) / REC_LIST_ITEM_SIZE : 0);
    }
    for (size_t i = 0; i < items->size(); i++)
        DecodeItem(buf.data() + i * REC_LIST_ITEM_SIZE, &(*items)[i]);
    return true;
}

// The one file of the folder that the index does not list, when the folder
// is the index's files plus that one; empty otherwise.
std::string OnlyNewFile(const std::vector<REC_LIST_ITEM_S> &items, const std::vector<DirEntry> &files) {
    std::set<std::string> listed;
    for (const REC_LIST_ITEM_S &it : items)
        if (memchr(it.szName, '\0', REC_LIST_NAME_LEN) != nullptr)
            listed.insert(it.szName);
    std::string extra;
    size_t seen = 0;
    for (const DirEntry &f : files) {
        if (f.name == "INDEX.dat")
            continue;
        if (listed.count(f.name) != 0) {
            seen++;
        } else if (!extra.empty()) {
            // With a second unlisted file, the difference is no longer one interrupted recording.
            return "";
        } else {
            extra = f.name;
        }
    }
    // Each listed name has to be distinct and present: a duplicate makes the set smaller than the
    // items, a missing file lowers seen. Items A and B with files A, B, C and INDEX.dat give C.
    return seen == items.size() && listed.size() == items.size() ? extra : "";
}

// The checks of one item read from the card; false drops it.
bool CheckItem(uint32_t list, const std::string &dir, REC_LIST_ITEM_S &it) {
    // Built with a bounded length, since the name is not yet known to be terminated and the log
    // below prints it.
    std::string full = dir + "/" + std::string(it.szName, strnlen(it.szName, REC_LIST_NAME_LEN));
    off_t size = 0;
    if (!SafeName(it.szName, REC_LIST_NAME_LEN) || !Exists(full, &size)) {
        REC_LOG_ERR("file %s not exist\n", full.c_str());
        return false;
    }
    // A photo needs only to exist. A recording with both size and length set was finished properly
    // and is taken without opening it, which keeps loading quick.
    if (list == REC_LIST_PHOTO || (it.u32Size != 0 && it.u32TimeLen != 0))
        return true;
    it.u32Size = static_cast<uint32_t>(std::min<off_t>(size, UINT32_MAX));
    // The limit itself is dropped too: 524288 bytes are deleted from the card, 524289 are kept.
    if (it.u32Size <= kShortFile) {
        unlink(full.c_str());
        REC_LOG_ERR("file %s sizelen error\n", full.c_str());
        return false;
    }
    // A length already known is kept; otherwise the file is opened for it, and a recording that
    // yields none is deleted.
    if (it.u32TimeLen == 0)
        it.u32TimeLen = DurationOf(full);
    if (it.u32TimeLen == 0) {
        unlink(full.c_str());
        REC_LOG_ERR("file %s timelen error\n", full.c_str());
        return false;
    }
    return true;
}

// Makes a new index from the file names, oldest first because files comes sorted. It runs under
// the list's mutex, pauses included: at 100 percent, 50 recordings wait 7 seconds on top of the
// reading, and other callers of this list wait with it. The node list has to be empty on entry.
int Rebuild(uint32_t list, List &l, const std::string &dir, const std::vector<DirEntry> &files) {
    REC_LOG_WRN("Dat file has error,will list %d\n", list);
    unlink(l.szPath);
    Sync();
    Pause(1000);
    if (Create(l.szPath) != 0)
        return -1;
    Pause(1000);
    l.head = REC_LIST_HEAD_S{REC_LIST_MAGIC, 0, 0, 0, 0};
    bool any = false;
    uint32_t lo = 0, hi = 0;
    for (const DirEntry &f : files) {
        if (f.name.find(".dat") != std::string::npos) {
            printf("continue\n");
            continue;
        }
        uint32_t chn, type, start, pos;
        // A longer name would be cut in szName and then point to another file; names that do not
        // parse are left on the card but not listed.
        if (f.name.size() >= REC_LIST_NAME_LEN || !ParseName(f.name.c_str(), &chn, &type, &start, &pos))
            continue;
        std::string full = dir + "/" + f.name;
        uint32_t dur = DurationOf(full);
        if (dur == 0) {
            // Removed directly: the name came from the card.
            unlink(full.c_str());
            Sync();
            continue;
        }
        REC_LIST_ITEM_S it{};
        it.u32Magic = REC_LIST_MAGIC;
        it.u32Pos = pos;
        it.u32Size = static_cast<uint32_t>(f.size / 1048576);
        it.u32TimeLen = dur;
        it.u32StartTime = start;
        snprintf(it.szName, sizeof it.szName, "%s", f.name.c_str());
        AppendNode(l, it);
        // Raised together with the node, because Image sizes its buffer by this count in the save
        // below.
        l.head.u32Count++;
        l.head.u64TotalSize += it.u32Size;
        printf("===>listnum:%u\n", l.head.u32Count);
        REC_LOG_PRI("name:%s  timelen:%d size:%d timestamp:%d\n", it.szName, it.u32TimeLen, it.u32Size,
                    it.u32StartTime);
        Pause(100);
        // The first file sets both bounds. The flag is needed because 0 is itself a possible
        // position.
        lo = any ? std::min(lo, pos) : pos;
        hi = any ? std::max(hi, pos) : pos;
        any = true;
    }
    l.head.u32NewPos = hi;
    l.head.u32OldPos = lo;
    Save(l);
    Sync();
    REC_LOG_PRI("===>old pos:%u newpos:%u\n", lo, hi);
    return 0;
}

}  // namespace

// Expects the list's mutex held, the list emptied and szPath set, as ScanProc arranges. The index
// is taken as it is, taken with one more recording, or rebuilt, depending on how the number of
// files compares with the header's count.
int Load(uint32_t list) {
    List &l = g_state.lists[list];
    std::string dir = FolderOf(l);
    // A save cut short leaves its temporary file; it is no file of the folder.
    unlink((std::string(l.szPath) + kTempSuffix).c_str());
    REC_LIST_HEAD_S head{};
    std::vector<REC_LIST_ITEM_S> items;
    bool shortItem = false;
    if (!ReadRaw(l.szPath, &head, &items, &shortItem))
        return -1;
    std::vector<DirEntry> files = ReadDir(dir);
    REC_LOG_PRI("read head Magic:0x%x list num :%u totol size:%llu newpos:%u oldpos:%u\n", head.u32Magic,
                head.u32Count, static_cast<unsigned long long>(head.u64TotalSize), head.u32NewPos, head.u32OldPos);
    REC_LOG_PRI("=====>dir:%s count:%d list num :%d<=========\n", dir.c_str(), static_cast<int>(files.size()),
                head.u32Count);
    std::string extra;
    // The extra one is INDEX.dat itself: 10 items go with 11 files. Photos are not compared by
    // number, so they are never rebuilt.
    bool asIs = list == REC_LIST_PHOTO || files.size() == static_cast<uint64_t>(head.u32Count) + 1;
    if (!asIs && !shortItem && files.size() == static_cast<uint64_t>(head.u32Count) + 2) {
        // The recorder makes its file up to one sync round before the index
        // lists it: a power cut in between leaves just that file over.
        extra = OnlyNewFile(items, files);
        uint32_t chn, type, start, pos;
        // The position in the name must be the next one due: with u32NewPos at 42 the file has to
        // carry 42, and u32NewPos then moves to 43. Other leftovers lead to a rebuild.
        if (!extra.empty() && extra.size() < REC_LIST_NAME_LEN &&
            ParseName(extra.c_str(), &chn, &type, &start, &pos) && pos == head.u32NewPos) {
            // Size and length stay 0, which makes CheckItem take them from the file or drop it.
            REC_LIST_ITEM_S it{};
            it.u32Magic = REC_LIST_MAGIC;
            it.u32Pos = pos;
            it.u32Chn = chn;
            it.u32Type = type;
            it.u32StartTime = start;
            snprintf(it.szName, sizeof it.szName, "%s", extra.c_str());
            items.push_back(it);
            head.u32Count++;
            head.u32NewPos++;
            asIs = true;
        }
    }
    // Comes before the short-item test: an index whose count does not fit the folder is rebuilt
    // even when it is cut short, while a cut one whose count fits fails below.
    if (!asIs)
        return Rebuild(list, l, dir, files);
    if (shortItem) {
        REC_LOG_ERR("read %s list item error\n", l.szPath);
        return -1;
    }
    l.head = head;
    // A new index is all zeros until its first save: the saves that follow
    // must still carry the magic.
    l.head.u32Magic = REC_LIST_MAGIC;
    for (REC_LIST_ITEM_S &it : items) {
        // One damaged item fails the whole list, so the nodes already linked are freed first.
        if (it.u32Magic != REC_LIST_MAGIC) {
            REC_LOG_ERR("read %s list item magic:%x is error\n", l.szPath, it.u32Magic);
            FreeNodes(l);
            return -1;
        }
        if (CheckItem(list, dir, it))
            AppendNode(l, it);
    }
    // The count and total follow the nodes kept, whatever the header said.
    l.head.u32Count = 0;
    l.head.u64TotalSize = 0;
    for (const Node *n = l.sentinel.next; n != &l.sentinel; n = n->next) {
        l.head.u32Count++;
        l.head.u64TotalSize += n->stItem.u32Size;
    }
    // Memory and card now differ, either by the recording added or by items dropped, so the sync
    // thread has to save.
    if (!extra.empty() || l.head.u32Count != head.u32Count)
        l.bDirty = true;
    return 0;
}

namespace {

void ScanProc() {
    // Waits for the card in short steps, so that REC_LIST_Stop, which clears bScanning and joins,
    // is not held up.
    while (g_state.bScanning && REC_DISK_GetStatus() != REC_DISK_STATUS_READY)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!g_state.bScanning)
        return;
    char mount[REC_DISK_MOUNT_DIR_LEN] = "";
    REC_DISK_GetMountDir(mount);
    for (uint32_t i = 0; i < REC_LIST_NUM; i++) {
        List &l = g_state.lists[i];
        // Held for the whole load, so the getters wait for it instead of seeing a half-built list.
        std::lock_guard<std::mutex> lock(l.mu);
        char board[REC_LIST_NAME_LEN];
        snprintf(board, sizeof board, "%s/%s/INDEX.dat", mount, kDirs[i]);
        // An empty path makes both Exists and Create fail, which ends the scan through the error
        // branch below.
        if (IPC_ROOT_Path(board, l.szPath, sizeof l.szPath) == nullptr)
            l.szPath[0] = '\0';
        FreeNodes(l);
        l.head = REC_LIST_HEAD_S{REC_LIST_MAGIC, 0, 0, 0, 0};
        int rc = Exists(l.szPath) ? Load(i) : Create(l.szPath);
        // One list that fails ends the scan for them all: bReady stays false, ListOk refuses its
        // callers and SyncProc writes nothing.
        if (rc != 0 || !g_state.bScanning) {
            g_state.bScanning = false;
            return;
        }
    }
    g_state.bScanning = false;
    // Set after the last list is complete, because ListOk and SyncProc rely on it without holding
    // a mutex.
    g_state.bReady = true;
    REC_LOG_PRI("rec query list finish video:%d event:%d photo:%d\n", REC_LIST_GetCount(0), REC_LIST_GetCount(1),
                REC_LIST_GetCount(2));
}

void SaveDirty(bool all) {
    for (List &l : g_state.lists) {
        std::vector<uint8_t> image;
        {
            std::lock_guard<std::mutex> lock(l.mu);
            if (!all && !l.bDirty)
                continue;
            // Cleared before the image is written: a change made during the write sets it again
            // and goes out in the next round. The copy lets the slow card write run without the
            // mutex, so adding an item does not wait for it.
            l.bDirty = false;
            image = Image(l);
        }
        // Only this thread saves once the lists are ready.
        if (WriteIndex(l.szPath, image) != 0) {
            std::lock_guard<std::mutex> lock(l.mu);
            // The changes are not on the card yet, so the next round tries again.
            l.bDirty = true;
        }
    }
}

void SyncProc() {
    // After REC_LIST_Stop clears the flag, one last round saves every list, changed or not,
    // provided the card is still ready.
    while (g_state.bSyncRun) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (REC_DISK_GetStatus() == REC_DISK_STATUS_READY && g_state.bReady)
            SaveDirty(false);
    }
    // Lists that never loaded are not written over the card's index.
    if (REC_DISK_GetStatus() == REC_DISK_STATUS_READY && g_state.bReady)
        SaveDirty(true);
}

}  // namespace
}  // namespace reclist

using namespace reclist;

extern "C" void REC_LIST_SetTestTiming(uint32_t u32PausePercent) {
    // Affects only Pause; the polling sleeps of ScanProc and SyncProc keep their length.
    g_u32PausePercent = u32PausePercent;
}

extern "C" int REC_LIST_Init(void) {
    if (g_state.bInit)
        return 0;
    for (List &l : g_state.lists) {
        l.head = REC_LIST_HEAD_S{};
        l.bDirty = false;
        // The sentinels must be linked before REC_LIST_Start, whose FreeNodes walks them.
        l.sentinel.next = l.sentinel.prev = &l.sentinel;
        l.szPath[0] = '\0';
    }
    int rc = REC_LIST_Start();
    // Set even when the start failed, so that REC_LIST_Deinit still runs REC_LIST_Stop on whatever
    // was started.
    g_state.bInit = true;
    return rc;
}

extern "C" void REC_LIST_Deinit(void) {
    if (!g_state.bInit)
        return;
    REC_LIST_Stop();
    g_state.bInit = false;
}

// Returns before the lists are loaded; REC_LIST_IsReady tells when they are. A second start while
// running does nothing and gives 0.
extern "C" int REC_LIST_Start(void) {
    std::lock_guard<std::mutex> lock(g_state.lifeMu);
    if (g_state.bStarted)
        return 0;
    for (List &l : g_state.lists) {
        std::lock_guard<std::mutex> g(l.mu);
        FreeNodes(l);
    }
    g_state.bStarted = true;
    // Set before the thread exists, as ScanProc would otherwise find it false and leave at once.
    // The same holds for bSyncRun below.
    g_state.bScanning = true;
    try {
        // Joined at the stop, so that a load never runs into freed lists.
        g_state.scan = std::thread([] {
            pthread_setname_np(pthread_self(), "RecListScan");
            ScanProc();
        });
    } catch (const std::system_error &e) {
        REC_LOG_ERR("create rec scan list task error with %s\n", e.what());
        g_state.bStarted = false;
        return -1;
    }
    g_state.bSyncRun = true;
    try {
        g_state.sync = std::thread([] {
            pthread_setname_np(pthread_self(), "RecListSync");
            SyncProc();
        });
    } catch (const std::system_error &e) {
        REC_LOG_ERR("create rec sync list task error with %s\n", e.what());
        // Tells REC_LIST_Stop that there is no sync thread. bStarted stays set, because the scan
        // thread is running and still has to be joined.
        g_state.bSyncRun = false;
        return -1;
    }
    return 0;
}

// The order matters: the scan ends first, then the sync thread makes its last save, which needs
// bReady and the nodes, and only then are the lists emptied. A load in progress finishes its
// current list before the join returns.
extern "C" int REC_LIST_Stop(void) {
    std::lock_guard<std::mutex> lock(g_state.lifeMu);
    if (!g_state.bStarted)
        return 0;
    g_state.bScanning = false;
    if (g_state.scan.joinable())
        g_state.scan.join();
    if (g_state.bSyncRun) {
        g_state.bSyncRun = false;
        if (g_state.sync.joinable())
            g_state.sync.join();
    }
    g_state.bReady = false;
    for (List &l : g_state.lists) {
        std::lock_guard<std::mutex> g(l.mu);
        FreeNodes(l);
        l.bDirty = false;
    }
    g_state.bStarted = false;
    return 0;
}

namespace {

bool ListOk(uint32_t list) {
    if (!g_state.bReady || list >= REC_LIST_NUM) {
        REC_LOG_ERR("rec list file not ok\n");
        return false;
    }
    return true;
}

// Fills an item from the request, with its position taken from the header instead of the caller.
// With advance false u32NewPos stays, so the next item gets the same position.
int AddItem(uint32_t list, const REC_LIST_REQ_S *req, bool advance) {
    if (req == nullptr || list >= REC_LIST_NUM)
        return -1;
    List &l = g_state.lists[list];
    std::lock_guard<std::mutex> lock(l.mu);
    REC_LIST_ITEM_S it{};
    it.u32Magic = REC_LIST_MAGIC;
    it.u32Pos = l.head.u32NewPos;
    it.u32Chn = req->u32Chn;
    it.u32Type = req->u32Type;
    it.u32Size = req->u32Size;
    it.u32TimeLen = req->u32TimeLen;
    it.u32StartTime = req->u32StartTime;
    memcpy(it.szName, req->szName, sizeof it.szName);
    // The request's name may fill the whole field, so the last byte is forced to NUL.
    it.szName[sizeof it.szName - 1] = '\0';
    try {
        AppendNode(l, it);
    } catch (const std::bad_alloc &) {
        REC_LOG_ERR("calloc failed with %s\n", strerror(ENOMEM));
        // The header has not been touched yet, so list and count still agree.
        return -1;
    }
    l.head.u64TotalSize += it.u32Size;
    l.head.u32Count++;
    if (advance) {
        l.head.u32NewPos++;
        printf("===>listnum:%u u32NewPos:%u \n", l.head.u32Count, l.head.u32NewPos);
    } else {
        printf("===>listnum:%u\n", l.head.u32Count);
    }
    l.bDirty = true;
    REC_LOG_DBG("rec add  %s to list list success\n", it.szName);
    return 0;
}

}  // namespace

extern "C" int REC_LIST_Add(uint32_t u32List, const REC_LIST_REQ_S *pstReq) {
    if (!ListOk(u32List))
        return -1;
    // Moves u32NewPos on, so until this call REC_FILE_WriteOpen gives a further file of the list
    // the same position in its name.
    return AddItem(u32List, pstReq, true);
}

extern "C" int REC_LIST_Add_IterationIndex(uint32_t u32List, const REC_LIST_REQ_S *pstReq) {
    return AddItem(u32List, pstReq, false);
}

extern "C" int REC_LIST_Set(uint32_t u32List, const REC_LIST_REQ_S *pstReq) {
    if (!ListOk(u32List) || pstReq == nullptr)
        return -1;
    List &l = g_state.lists[u32List];
    std::lock_guard<std::mutex> lock(l.mu);
    // Searched from the newest end, where a recording just finished is likely to be. The name is
    // the key, and a name not found still gives 0.
    for (Node *n = l.sentinel.prev; n != &l.sentinel; n = n->prev) {
        if (strncmp(n->stItem.szName, pstReq->szName, REC_LIST_NAME_LEN) != 0)
            continue;
        // Swaps the old size for the new one: a total of 100 with an item going from 10 to 30
        // becomes 120.
        l.head.u64TotalSize = l.head.u64TotalSize - n->stItem.u32Size + pstReq->u32Size;
        n->stItem.u32Size = pstReq->u32Size;
        n->stItem.u32TimeLen = pstReq->u32TimeLen;
        n->stItem.u32Chn = pstReq->u32Chn;
        n->stItem.u32Type = pstReq->u32Type;
        n->stItem.u32StartTime = pstReq->u32StartTime;
        break;
    }
    l.bDirty = true;
    REC_LOG_DBG("set add list success\n");
    return 0;
}

// Removes up to u32Num of the oldest items with their files, under the list's mutex. The result is
// the bytes of files really deleted, as measured on the card, not the sizes in the index.
extern "C" uint64_t REC_LIST_DelOld(uint32_t u32List, uint32_t u32Num) {
    if (!ListOk(u32List))
        return 0;
    char mount[REC_DISK_MOUNT_DIR_LEN] = "";
    REC_DISK_GetMountDir(mount);
    char board[REC_LIST_NAME_LEN], real[512];
    snprintf(board, sizeof board, "%s/%s", mount, kDirs[u32List]);
    std::string dir = IPC_ROOT_Path(board, real, sizeof real) != nullptr ? real : board;
    List &l = g_state.lists[u32List];
    std::lock_guard<std::mutex> lock(l.mu);
    uint64_t removed = 0;
    for (uint32_t i = 0; i < u32Num; i++) {
        // The head is read afresh each round, since the previous one was removed.
        Node *n = l.sentinel.next;
        if (n == &l.sentinel) {
            printf("list is empty");
            break;
        }
        if (l.head.u32Count > 0)
            l.head.u32Count--;
        if (n->stItem.u32Size < l.head.u64TotalSize)
            l.head.u64TotalSize -= n->stItem.u32Size;
        l.head.u32OldPos++;
        REC_LOG_DBG("pList enidex:%d oldpos:%d \n", i, l.head.u32OldPos);
        REC_LOG_DBG("pList pos:%d size:%d timelen:%d\n", n->stItem.u32Pos, n->stItem.u32Size, n->stItem.u32TimeLen);
        std::string full = dir + "/" + n->stItem.szName;
        REC_LOG_WRN("pList->stItem.szName %s Fullname is  %s\n", n->stItem.szName, full.c_str());
        off_t size = 0;
        // The name is checked before it forms a path to delete, and the size is read first because
        // it is gone after the unlink. The item leaves the list even when its file could not be
        // removed.
        if (SafeName(n->stItem.szName, REC_LIST_NAME_LEN) && Exists(full, &size) && unlink(full.c_str()) == 0) {
            removed += static_cast<uint64_t>(size);
            REC_LOG_PRI("delete file %s\n", full.c_str());
        }
        n->prev->next = n->next;
        n->next->prev = n->prev;
        delete n;
    }
    l.bDirty = true;
    return removed;
}

extern "C" uint64_t REC_LIST_GetTotalSize(uint32_t u32List) {
    if (u32List >= REC_LIST_NUM)
        return 0;
    std::lock_guard<std::mutex> lock(g_state.lists[u32List].mu);
    return g_state.lists[u32List].head.u64TotalSize;
}

extern "C" uint32_t REC_LIST_GetNewPos(uint32_t u32List) {
    if (u32List >= REC_LIST_NUM)
        return 0;
    std::lock_guard<std::mutex> lock(g_state.lists[u32List].mu);
    // REC_FILE_WriteOpen puts this number into the file name, and Load compares it with u32NewPos
    // after a power cut.
    return g_state.lists[u32List].head.u32NewPos;
}

extern "C" uint32_t REC_LIST_GetCount(uint32_t u32List) {
    if (u32List >= REC_LIST_NUM)
        return 0;
    std::lock_guard<std::mutex> lock(g_state.lists[u32List].mu);
    return g_state.lists[u32List].head.u32Count;
}

extern "C" int REC_LIST_IsReady(void) {
    return g_state.bReady ? 1 : 0;
}
