// The record lists' load (and rebuild) over an INDEX.dat and folder names
// from the input, then the three queries; after the load the count must equal
// the nodes and the total their sizes.
// Input: a 4-byte little-endian length, that many bytes of INDEX.dat, then
// file names separated by newlines (a name may carry "DUR=<ms>;" first: the
// file is then a recording of that length for the fake duration reader).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rec_disk.h"
#include "rec_file.h"
#include "rec_list.h"
#include "rec_list_internal.h"
#include "rec_log.h"

namespace {
// Runs the record list code on a card folder rebuilt for each input, with fakes for the disk,
// command and duration calls. Setup runs once per process; a run then fills the folder, loads the
// video list, checks it, queries it and deletes its nodes. The list state is global and outlives a
// run, so each run has to reset what it uses.
std::string g_root, g_dir;
}

extern "C" int REC_DISK_GetStatus(void) {
    return REC_DISK_STATUS_READY;
}
extern "C" int REC_DISK_GetMountDir(char *pszDir) {
    if (pszDir != nullptr)
        snprintf(pszDir, REC_DISK_MOUNT_DIR_LEN, "%s", "/card");
    return 0;
}
extern "C" int IPC_COMM_ExecCmd(const char *) {
    return 0;
}
// Reads at most 15 bytes, leaving room for the NUL. "DUR=5000" gives 5000, and strtoul stops at
// the 'x' padding that may follow the digits.
extern "C" int REC_FILE_GetInfo(const char *pszPath, uint32_t *pu32Duration) {
    *pu32Duration = 0;
    FILE *f = fopen(pszPath, "re");
    if (f == nullptr)
        return -1;
    char buf[16] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    if (strncmp(buf, "DUR=", 4) != 0)
        return -1;
    *pu32Duration = static_cast<uint32_t>(strtoul(buf + 4, nullptr, 10));
    return 0;
}

namespace {

void Setup() {
    char dir[] = "/tmp/rec-index-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    g_root = dir;
    setenv("IPCAM_ROOT", dir, 1);
    mkdir((g_root + "/card").c_str(), 0755);
    g_dir = g_root + "/card/video";
    // The lowest message level is 0, so a threshold of -1 prints nothing.
    REC_LOG_SetLevel(-1);
    REC_LIST_SetTestTiming(0);
}

// The caller holds l.mu. The list is a ring closed by its sentinel, so an empty one gives 0 for
// both sums.
void Check(reclist::List &l) {
    uint32_t count = 0;
    uint64_t total = 0;
    for (reclist::Node *n = l.sentinel.next; n != &l.sentinel; n = n->next) {
        count++;
        total += n->stItem.u32Size;
    }
    if (count != l.head.u32Count || total != l.head.u64TotalSize)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 4)
        return 0;
    uint32_t len = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    // Clamps the claimed length to the bytes present: with 10 input bytes and a claim of 100, the
    // index gets 6 and no names remain.
    len = static_cast<uint32_t>(std::min<size_t>(len, size - 4));
    std::string index(reinterpret_cast<const char *>(data + 4), len);
    std::string names(reinterpret_cast<const char *>(data + 4 + len), size - 4 - len);

    if (system(("rm -rf " + g_dir).c_str()) != 0 || mkdir(g_dir.c_str(), 0755) != 0)
        abort();
    FILE *f = fopen((g_dir + "/INDEX.dat").c_str(), "we");
    fwrite(index.data(), 1, index.size(), f);
    fclose(f);
    size_t at = 0;
    for (int files = 0; at < names.size() && files < 64; files++) {
        size_t nl = names.find('\n', at);
        std::string name = names.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? names.size() : nl + 1;
        std::string content;
        // "DUR=5000;a.mp4" becomes a file a.mp4 that starts with "DUR=5000".
        if (name.compare(0, 4, "DUR=") == 0 && name.find(';') != std::string::npos) {
            content = name.substr(0, name.find(';'));
            name = name.substr(name.find(';') + 1);
        }
        // A slash could lead out of the folder, a NUL would cut the path short, and INDEX.dat
        // would overwrite the index under test.
        if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || name == "." || name == ".." || name == "INDEX.dat")
            continue;
        FILE *g = fopen((g_dir + "/" + name).c_str(), "we");
        if (g != nullptr) {
            // Pads by 0, 256 or 512 KiB depending on the name's length: 5 characters give 5 % 3 =
            // 2, so 512 KiB.
            content.resize(content.size() + (name.size() % 3) * 0x40000, 'x');
            fwrite(content.data(), 1, content.size(), g);
            fclose(g);
        }
    }

    reclist::List &l = reclist::g_state.lists[REC_LIST_VIDEO];
    {
        std::lock_guard<std::mutex> lock(l.mu);
        snprintf(l.szPath, sizeof l.szPath, "%s/INDEX.dat", g_dir.c_str());
        // The cleanup below frees the nodes but leaves the header, so the last run's count and
        // total are cleared here.
        l.head = REC_LIST_HEAD_S{REC_LIST_MAGIC, 0, 0, 0, 0};
        int rc = reclist::Load(REC_LIST_VIDEO);
        // Checked whatever Load returned: a failed load must also leave header and nodes in
        // agreement.
        Check(l);
        (void)rc;
    }
    reclist::g_state.bReady = true;
    REC_LIST_INQ_S q{0, 0, 0xffffffffu, REC_LIST_VIDEO, -1, 20, 0};
    static REC_LIST_INQ_RESULT_S res;
    REC_LIST_InqByNewPos(&q, &res);
    q = REC_LIST_INQ_S{0, 0, 0xffffffffu, REC_LIST_VIDEO, -1, 20, 0};
    REC_LIST_InqByOldPos(&q, &res);
    REC_LIST_DAY_S d{};
    d.u32BeginTime = 1735689600;
    // 31 whole days use flags 0 to 30, within the 32 of au8Day.
    d.u32EndTime = d.u32BeginTime + 31 * 86400;
    REC_LIST_VideoHasDay(&d);
    reclist::g_state.bReady = false;
    std::lock_guard<std::mutex> lock(l.mu);
    for (reclist::Node *n = l.sentinel.next; n != &l.sentinel;) {
        reclist::Node *next = n->next;
        delete n;
        n = next;
    }
    // Without this the sentinel would still point at freed nodes in the next run.
    l.sentinel.next = l.sentinel.prev = &l.sentinel;
    return 0;
}
