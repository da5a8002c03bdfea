// Record lists over a card folder in a test root, with link-time doubles of
// the card state (ready, mounted at /card) and of the MP4 duration (a file
// starting "DUR=<ms>" is a recording of that length).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rec_disk.h"
#include "rec_file.h"
#include "rec_list.h"
#include "rec_list_internal.h"
#include "rec_log.h"
#include "test_support.h"

// Checks the record list module against INDEX.dat files built byte by byte, looking at its memory,
// its query results and the folder afterwards. File and IndexBytes lay out a folder, Start runs
// REC_LIST_Init and waits for the scan, and the REC_LIST calls then work on the lists until Stop
// or Deinit. The module's state is global to the process, so a new Start needs a Deinit first. The
// doubles below take the place of the disk and MP4 functions for the whole program, and File
// writes the contents that REC_FILE_GetInfo understands.
extern "C" int REC_DISK_GetStatus(void) {
    return REC_DISK_STATUS_READY;
}
extern "C" int REC_DISK_GetMountDir(char *pszDir) {
    // The path is the one on the device; the test folders lie under root_, so the module has to
    // resolve it there. The caller's buffer must hold REC_DISK_MOUNT_DIR_LEN bytes.
    if (pszDir != nullptr)
        snprintf(pszDir, REC_DISK_MOUNT_DIR_LEN, "%s", "/card");
    return 0;
}
extern "C" int REC_FILE_GetInfo(const char *pszPath, uint32_t *pu32Duration) {
    *pu32Duration = 0;
    // Reads milliseconds from the head of the file: "DUR=42000xxx" gives 42000, since atoi stops
    // at the padding. Without the prefix the duration stays 0 and the call fails, which is how the
    // tests make an unplayable recording.
    std::string head = ipctest::ReadFile(pszPath).substr(0, 16);
    if (head.compare(0, 4, "DUR=") != 0)
        return -1;
    *pu32Duration = static_cast<uint32_t>(atoi(head.c_str() + 4));
    return 0;
}

namespace {

using namespace std::chrono_literals;

// Fields stand in the order of the index layout except magic, which comes first on the card. It is
// last here so that initializers can leave it out and get the valid value.
struct Item {
    uint32_t pos, chn, type, size, dur, start;
    std::string name;
    uint32_t magic = REC_LIST_MAGIC;
};

// Lowest byte first: 0x12345678 goes out as 78 56 34 12.
void Put(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out += static_cast<char>(v >> (8 * i));
}

// An index as the camera lays it out, written independently of the module.
std::string IndexBytes(uint32_t count, uint32_t newPos, uint32_t oldPos, uint64_t total,
                       const std::vector<Item> &items, bool full = true) {
    // The header is six words, 24 bytes, with the 64-bit total split into low and high half. An
    // item is seven words and a 128-byte name, 156 bytes, so item i starts at 24 + 156 * i.
    std::string b;
    Put(b, REC_LIST_MAGIC);
    Put(b, count);
    Put(b, newPos);
    Put(b, oldPos);
    Put(b, static_cast<uint32_t>(total));
    Put(b, static_cast<uint32_t>(total >> 32));
    for (const Item &it : items) {
        for (uint32_t v : {it.magic, it.pos, it.chn, it.type, it.size, it.dur, it.start})
            Put(b, v);
        // Shorter names are filled up with NULs. A name of 128 characters gets no NUL at all,
        // which one of the load cases uses.
        std::string name = it.name;
        name.resize(128, '\0');
        b += name;
    }
    // The whole file has a fixed size and ends in 'y'. Without full it stops after the last item,
    // for cases that cut it short.
    if (full) {
        b.resize(REC_LIST_FILE_SIZE, '\0');
        b.back() = 'y';
    }
    return b;
}

// The position sets minute, second and the last number: Name(65, 1, 2) is
// "20250101-120105-01-02-65.mp4". Names therefore sort by position within the hour.
std::string Name(int pos, int chn = 0, int type = 0) {
    char n[64];
    snprintf(n, sizeof n, "20250101-12%02d%02d-%02d-%02d-%d.mp4", pos / 60 % 60, pos % 60, chn, type, pos);
    return n;
}

// Members are public because the load cases reach File, Dir and root_ through a RecList reference,
// which protected access would refuse to a derived test class.
class RecList : public ::testing::Test {
public:
    void SetUp() override {
        REC_LIST_SetTestTiming(1);
        for (const char *d : {"video", "event", "photo"})
            ipctest::MakeDirs(root_(std::string("/card/") + d));
    }
    // Also runs after tests that have already called Deinit themselves, so a second call must do
    // no harm.
    void TearDown() override { REC_LIST_Deinit(); }
    std::string Dir(const char *list = "video") { return root_(std::string("/card/") + list); }
    // A duration of 0 or less writes "none", which the double rejects. size must leave room for
    // the prefix: cut to 7 bytes, "DUR=60000" would read as 600 ms.
    void File(const std::string &name, size_t size, int durMs = 60000, const char *list = "video") {
        std::string data = durMs > 0 ? "DUR=" + std::to_string(durMs) : "none";
        data.resize(size, 'x');
        ipctest::WriteFile(Dir(list) + "/" + name, data);
    }
    // Starts the lists; true when they became ready.
    bool Start() {
        // The scan may still be running when Init returns, and readiness means nothing before it
        // ends. The wait depends on Init having set bScanning by then.
        REC_LIST_Init();
        EXPECT_TRUE(ipctest::WaitFor([] { return !reclist::g_state.bScanning; }, 20s));
        return REC_LIST_IsReady() != 0;
    }
    std::vector<REC_LIST_ITEM_S> Items(uint32_t list = REC_LIST_VIDEO) {
        std::vector<REC_LIST_ITEM_S> v;
        // The list is a ring closed by the sentinel, so an empty one ends the loop at once. Items
        // are copied under the list's lock and stay valid after later deletions.
        reclist::List &l = reclist::g_state.lists[list];
        std::lock_guard<std::mutex> lock(l.mu);
        for (reclist::Node *n = l.sentinel.next; n != &l.sentinel; n = n->next)
            v.push_back(n->stItem);
        return v;
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(RecList, FreshCardAndFirstSave) {
    ASSERT_TRUE(Start());
    for (const char *d : {"video", "event", "photo"}) {
        std::string idx = ipctest::ReadFile(Dir(d) + "/INDEX.dat");
        ASSERT_EQ(idx.size(), 2097152u) << d;
        EXPECT_EQ(idx.back(), 'y');
        // A new index has its full size but an all-zero header, without even the magic, until the
        // first save.
        EXPECT_EQ(idx.substr(0, 24), std::string(24, '\0'));
    }
    REC_LIST_REQ_S req{0, 0, 1000, 60, 1735732800, {}};
    snprintf(req.szName, sizeof req.szName, "%s", Name(0).c_str());
    ASSERT_EQ(REC_LIST_Add(REC_LIST_VIDEO, &req), 0);
    std::string want = IndexBytes(1, 1, 0, 1000, {{0, 0, 0, 1000, 60, 1735732800, Name(0)}});
    // The save happens in the background after Add returns, so the file is polled. The comparison
    // covers all bytes, padding and end mark included.
    EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::ReadFile(Dir() + "/INDEX.dat") == want; }, 10s));
    REC_LIST_Stop();
    // No item was ever added to this list, yet the stop saves it: the header now has its magic,
    // with zero counts.
    EXPECT_EQ(ipctest::ReadFile(Dir("event") + "/INDEX.dat").substr(0, 24), IndexBytes(0, 0, 0, 0, {}).substr(0, 24));
    // No temporary file is left, and Add doesn't create the recording it lists.
    EXPECT_EQ(ipctest::Shell("ls " + Dir()), "INDEX.dat\n");
}

// Each case fills an empty video folder, starts the lists and compares the result. In the cases
// that keep the listed items, the folder holds count + 1 entries, INDEX.dat included; the cases
// that rebuild have a different number. Not ready means that the index could be neither loaded nor
// rebuilt.
TEST_F(RecList, LoadRepairsAndRebuilds) {
    struct Case {
        const char *name;
        std::function<void(RecList &)> make;  // files and index of the video folder
        bool ready;
        std::vector<std::string> names;  // items afterwards, oldest first
        uint64_t total;
        uint32_t newPos;
        std::vector<std::string> gone;  // files removed from the folder
    };
    const uint32_t t0 = 1735732800;
    std::vector<Case> cases = {
        {"as it is",
         [&](RecList &t) {
             t.File(Name(0, 1), 100), t.File(Name(1, 1), 100);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat",
                                IndexBytes(2, 2, 0, 3000, {{0, 1, 0, 1000, 60, t0, Name(0, 1)}, {1, 1, 0, 2000, 60, t0, Name(1, 1)}}));
         },
         true, {Name(0, 1), Name(1, 1)}, 3000, 2, {}},
        {"gone file dropped, total follows",
         [&](RecList &t) {
             t.File(Name(0), 100), t.File(Name(2), 100);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat",
                                IndexBytes(3, 3, 0, 6000, {{0, 0, 0, 1000, 60, t0, Name(0)}, {1, 0, 0, 2000, 60, t0, Name(1)},
                                                           {2, 0, 0, 3000, 60, t0, Name(2)}}));
             // one file less than listed: the count check sees count + 1 only with a stray file
             ipctest::WriteFile(t.Dir() + "/other.bin", "x");
         },
         true, {Name(0), Name(2)}, 4000, 3, {}},
        {"interrupted recordings",
         [&](RecList &t) {
             // Size and duration 0 in the index mark a recording that was never closed. The first
             // file is playable but exactly 0x80000 bytes, so it is deleted; one byte more is
             // enough to keep the second, with its size taken from the file. The third is big
             // enough but has no duration and goes too.
             t.File(Name(0), 0x80000), t.File(Name(1), 0x80001, 42000), t.File(Name(2), 0x90000, -1);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat",
                                IndexBytes(3, 3, 0, 0, {{0, 0, 0, 0, 0, t0, Name(0)}, {1, 0, 0, 0, 0, t0, Name(1)},
                                                        {2, 0, 0, 0, 0, t0, Name(2)}}));
         },
         true, {Name(1)}, 0x80001, 3, {Name(0), Name(2)}},
        {"short item",
         [&](RecList &t) {
             t.File(Name(0), 100);
             // The cut at 100 bytes leaves the 24-byte header and 76 of the item's 156 bytes.
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(1, 1, 0, 1, {{0, 0, 0, 1, 60, t0, Name(0)}}, false).substr(0, 100));
         },
         false, {}, 0, 0, {}},
        {"count beyond the file",
         [&](RecList &t) {
             t.File(Name(0), 100);
             // The count must not be used to size a read or an allocation. It doesn't fit the
             // folder, so the list is rebuilt from the files, where 100 bytes count as 0 MiB.
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(0x7fffffff, 1, 0, 1, {{0, 0, 0, 1, 60, t0, Name(0)}}));
         },
         true, {Name(0)}, 0, 0, {}},
        {"wrong magic",
         [&](RecList &t) {
             t.File(Name(0), 100);
             Item bad{0, 0, 0, 1, 60, t0, Name(0)};
             bad.magic = 0x12345678;
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(1, 1, 0, 1, {bad}));
         },
         false, {}, 0, 0, {}},
        {"short header",
         [&](RecList &t) { ipctest::WriteFile(t.Dir() + "/INDEX.dat", "xvc"); }, false, {}, 0, 0, {}},
        {"unlisted file rebuilds",
         [&](RecList &t) {
             // A rebuild counts whole MiB: 3 MiB and 5 bytes give 3, 100 bytes give 0, total 3.
             // The file without a duration is deleted, the two names that don't fit the pattern
             // are not listed, and the new position is 7, that of the last item kept.
             t.File(Name(3, 1, 2), 3 * 1048576 + 5, 9000), t.File(Name(7), 100, 5000), t.File(Name(9), 100, -1);
             t.File("20250101-1200-bad.mp4", 100), t.File("notes.dat", 10);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(1, 8, 7, 9, {{7, 1, 3, 9, 60, t0, Name(7)}}));
         },
         true, {Name(3, 1, 2), Name(7)}, 3, 7, {Name(9)}},
        {"the new position's file is added",
         [&](RecList &t) {
             // The index ends at new position 1 and a file with that position exists, so it is
             // appended instead of starting a rebuild. That shows in the total, 100 + 0x100000 in
             // bytes and not in MiB, and in the new position moving on to 2.
             t.File(Name(0, 1), 100), t.File(Name(1, 1, 5), 0x100000, 30000);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(1, 1, 0, 100, {{0, 1, 0, 100, 60, t0, Name(0, 1)}}));
         },
         true, {Name(0, 1), Name(1, 1, 5)}, 100 + 0x100000, 2, {}},
        {"a name from the card is not run",
         [&](RecList &t) {
             // The file has no duration, so the rebuild deletes it by name. If that went through a
             // shell, the part after ";" would create pwned, which the loop below looks for.
             t.File(Name(0), 100), t.File(Name(1) + ";touch pwned", 100, -1);
             ipctest::WriteFile(t.Dir() + "/INDEX.dat", IndexBytes(0, 0, 0, 0, {}));
         },
         true, {Name(0)}, 0, 0, {Name(1) + ";touch pwned"}},
        {"names leaving the folder are dropped",
         [&](RecList &t) {
             ipctest::MakeDirs(t.root_("/opt/config"));
             ipctest::WriteFile(t.root_("/opt/config/users.json"), "{}");
             t.File(Name(0), 100);
             // Fills the name field without a NUL, so reading it as a plain C string would run on
             // into the next item. The first item, with size and duration 0, looks like an
             // interrupted recording, and deleting it by its path would hit users.json.
             Item noNul{1, 0, 0, 0, 0, t0, std::string(128, 'a')};
             ipctest::WriteFile(t.Dir() + "/INDEX.dat",
                                IndexBytes(4, 4, 0, 0, {{0, 0, 0, 0, 0, t0, "../../opt/config/users.json"}, noNul,
                                                        {2, 0, 0, 5, 60, t0, ".."}, {3, 0, 0, 0, 0, t0, Name(0)}}));
             // Three extra files bring the folder to five entries for four listed items, so the
             // index is loaded and not rebuilt.
             ipctest::WriteFile(t.Dir() + "/a", "x"), ipctest::WriteFile(t.Dir() + "/b", "x");
             ipctest::WriteFile(t.Dir() + "/c", "x");
         },
         true, {}, 0, 4, {Name(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing of the case before may count as an entry of this one.
        ipctest::Shell("rm -rf " + Dir() + " && mkdir -p " + Dir());
        c.make(*this);
        ASSERT_EQ(Start(), c.ready);
        // For a list that isn't ready, the remaining values in the table are placeholders and are
        // not compared.
        if (c.ready) {
            std::vector<std::string> names;
            for (const REC_LIST_ITEM_S &it : Items())
                names.push_back(it.szName);
            EXPECT_EQ(names, c.names);
            EXPECT_EQ(REC_LIST_GetTotalSize(REC_LIST_VIDEO), c.total);
            EXPECT_EQ(REC_LIST_GetNewPos(REC_LIST_VIDEO), c.newPos);
            EXPECT_EQ(REC_LIST_GetCount(REC_LIST_VIDEO), c.names.size());
        }
        for (const std::string &g : c.gone) {
            EXPECT_FALSE(ipctest::FileExists(Dir() + "/" + g)) << g;
        }
        EXPECT_FALSE(ipctest::FileExists(root_("/pwned")));
        EXPECT_FALSE(ipctest::FileExists(Dir() + "/pwned"));
        if (std::string(c.name) == "names leaving the folder are dropped") {
            EXPECT_EQ(ipctest::ReadFile(root_("/opt/config/users.json")), "{}");
        }
        // Clears the global state before the next case calls Init again.
        REC_LIST_Deinit();
    }
}

TEST_F(RecList, RebuiltItems) {
    const uint32_t t0 = 1735732800;
    // One byte below 5 MiB and 12345 ms show the rounding: the rebuilt item has 4 MiB and 12 s.
    File(Name(4, 1, 3), 5 * 1048576 - 1, 12345);
    File(Name(2), 100, 3000);
    File("stray.txt", 10);
    // A valid index with no items next to three files forces the rebuild.
    ipctest::WriteFile(Dir() + "/INDEX.dat", IndexBytes(0, 0, 0, 0, {}));
    ASSERT_TRUE(Start());
    std::vector<REC_LIST_ITEM_S> items = Items();
    ASSERT_EQ(items.size(), 2u);
    // Channel 0, type 0, whole MiB; the position from the name.
    EXPECT_EQ(std::string(items[0].szName), Name(2));
    EXPECT_EQ(items[0].u32Size, 0u);
    EXPECT_EQ(items[0].u32TimeLen, 3u);
    EXPECT_EQ(std::string(items[1].szName), Name(4, 1, 3));
    EXPECT_EQ(items[1].u32Chn, 0u);
    EXPECT_EQ(items[1].u32Type, 0u);
    EXPECT_EQ(items[1].u32Size, 4u);
    EXPECT_EQ(items[1].u32TimeLen, 12u);
    EXPECT_EQ(items[1].u32Pos, 4u);
    // The start time comes from the digits in the name, 12:00:04, read as local time; tm_isdst -1
    // leaves daylight saving to mktime. The month stays 0, January.
    struct tm tm {};
    tm.tm_year = 125, tm.tm_mday = 1, tm.tm_hour = 12, tm.tm_sec = 4, tm.tm_isdst = -1;
    EXPECT_EQ(items[1].u32StartTime, static_cast<uint32_t>(mktime(&tm)));
    EXPECT_EQ(REC_LIST_GetNewPos(REC_LIST_VIDEO), 4u);
    (void)t0;
    // Saved as rebuilt.
    std::string idx = ipctest::ReadFile(Dir() + "/INDEX.dat");
    EXPECT_EQ(idx.size(), 2097152u);
    // The count is the second word of the header. The explicit length keeps the NUL bytes in the
    // expected string.
    EXPECT_EQ(idx.substr(4, 4), std::string("\x02\0\0\0", 4));
}

// Keeps its contents between calls, which the paging check needs. The thread test uses a result of
// its own per query instead.
REC_LIST_INQ_RESULT_S g_res;

TEST_F(RecList, Queries) {
    const uint32_t day0 = 1735689600;  // 2025-01-01 00:00 UTC
    std::vector<Item> items;
    // Positions 0 to 19 fall on the first day after 01:00, 20 to 24 on the second, so both paging
    // and the day map have something to tell apart.
    for (int i = 0; i < 25; i++) {
        File(Name(i), 10);
        items.push_back({static_cast<uint32_t>(i), 0, 0, 10, 60, day0 + (i < 20 ? 3600 : 86400 + 3600) + i, Name(i)});
    }
    File(Name(25, 1), 10);
    items.push_back({25, 1, 0, 10, 60, day0 + 100, Name(25, 1)});
    File(Name(26), 10);
    items.push_back({26, 0, 0, 10, 0, day0 + 100, Name(26)});  // no duration: never matches
    ipctest::WriteFile(Dir() + "/INDEX.dat", IndexBytes(27, 27, 0, 270, items));
    ASSERT_TRUE(Start());

    REC_LIST_INQ_S q{0, day0, day0 + 2 * 86400, REC_LIST_VIDEO, -1, 25, 0};
    // 25 items match: channel 1 and the item without duration are out. The requested count of 25
    // is cut to 20 in the request itself, so the page runs from 24 down to 5 and goes on at 4.
    ASSERT_EQ(REC_LIST_InqByNewPos(&q, &g_res), 25);
    EXPECT_EQ(q.u32Count, 20u);
    EXPECT_EQ(g_res.u32Total, 25u);
    ASSERT_EQ(g_res.u32Num, 20u);
    EXPECT_EQ(std::string(g_res.astItem[0].szName), Name(24));
    EXPECT_EQ(std::string(g_res.astItem[19].szName), Name(5));
    EXPECT_EQ(g_res.u32NextPos, 4u);
    q.u32ReqPos = g_res.u32NextPos;
    // A marker: a query that continues from a position leaves the total of the first page alone,
    // so callers must keep the result or store the number.
    g_res.u32Total = 77;
    REC_LIST_InqByNewPos(&q, &g_res);
    EXPECT_EQ(g_res.u32Total, 77u);
    ASSERT_EQ(g_res.u32Num, 5u);
    EXPECT_EQ(std::string(g_res.astItem[4].szName), Name(0));

    REC_LIST_INQ_S o{0, day0, day0 + 2 * 86400, REC_LIST_VIDEO, -1, 20, 0};
    ASSERT_EQ(REC_LIST_InqByOldPos(&o, &g_res), 25);
    EXPECT_EQ(std::string(g_res.astItem[0].szName), Name(0));
    EXPECT_EQ(g_res.u32NextPos, 20u);

    struct Bad {
        const char *name;
        REC_LIST_INQ_S q;
    } bad[] = {
        {"no count", {0, day0, day0 + 10, 0, -1, 0, 0}},
        {"begin not below end", {0, day0, day0, 0, -1, 5, 0}},
        {"file type", {0, day0, day0 + 10, 3, -1, 5, 0}},
        {"position beyond", {0, day0, day0 + 10, 0, -1, 5, 0}},
    };
    for (Bad &b : bad) {
        SCOPED_TRACE(b.name);
        REC_LIST_INQ_S qq = b.q;
        if (std::string(b.name) == "position beyond") {
            // The new position is 27, so 28 lies outside the list. The table holds 0 for this case
            // and the position is set here.
            qq.u32ReqPos = 28;
            EXPECT_EQ(REC_LIST_InqByOldPos(&qq, &g_res), -1);
        } else {
            EXPECT_EQ(REC_LIST_InqByNewPos(&qq, &g_res), -1);
        }
    }

    REC_LIST_DAY_S d{};
    d.u32BeginTime = day0;
    // 31 days is the longest range taken. 32 days are refused, and so is a range that isn't a
    // whole number of days, such as 86401 s.
    d.u32EndTime = day0 + 31 * 86400;
    ASSERT_EQ(REC_LIST_VideoHasDay(&d), 0);
    EXPECT_EQ(d.au8Day[0], 1);
    EXPECT_EQ(d.au8Day[1], 1);
    EXPECT_EQ(d.au8Day[2], 0);
    d.u32EndTime = day0 + 32 * 86400;
    EXPECT_EQ(REC_LIST_VideoHasDay(&d), -1);
    d.u32EndTime = day0 + 86400 + 1;
    EXPECT_EQ(REC_LIST_VideoHasDay(&d), -1);
    // Cleared so that the day found below can't be left over from the earlier query. Channel 1 has
    // one item, 100 s into the first day.
    d = REC_LIST_DAY_S{};
    d.u32Channel = 1;
    d.u32BeginTime = day0;
    d.u32EndTime = day0 + 86400;
    ASSERT_EQ(REC_LIST_VideoHasDay(&d), 0);
    EXPECT_EQ(d.au8Day[0], 1);
}

TEST_F(RecList, EventTypeFilterAndDelOld) {
    const uint32_t t = 1735732800;
    std::vector<Item> items;
    for (int i = 0; i < 4; i++) {
        File(Name(i, 0, i + 1), 1000, 60000, "event");
        items.push_back({static_cast<uint32_t>(i), 0, static_cast<uint32_t>(i + 1), 1000, 60, t + i, Name(i, 0, i + 1)});
    }
    ipctest::WriteFile(Dir("event") + "/INDEX.dat", IndexBytes(4, 4, 0, 4000, items));
    ASSERT_TRUE(Start());
    REC_LIST_INQ_S q{0, t, t + 100, REC_LIST_EVENT, -1, 20, 0};
    EXPECT_EQ(REC_LIST_InqByNewPos(&q, &g_res), 4);
    // The filter is one below the stored type here: 2 finds the item of type 3. With -1 all four
    // matched.
    q = {0, t, t + 100, REC_LIST_EVENT, 2, 20, 0};
    ASSERT_EQ(REC_LIST_InqByNewPos(&q, &g_res), 1);
    EXPECT_EQ(g_res.astItem[0].u32Type, 3u);

    // Deletes from the oldest on and returns the bytes freed, 3 times 1000, removing files along
    // with items. Asking for more than is left frees the rest, and an empty list gives 0.
    EXPECT_EQ(REC_LIST_DelOld(REC_LIST_EVENT, 3), 3000u);
    EXPECT_EQ(REC_LIST_GetCount(REC_LIST_EVENT), 1u);
    EXPECT_EQ(REC_LIST_GetTotalSize(REC_LIST_EVENT), 1000u);
    EXPECT_FALSE(ipctest::FileExists(Dir("event") + "/" + Name(0, 0, 1)));
    EXPECT_EQ(REC_LIST_DelOld(REC_LIST_EVENT, 5), 1000u);
    EXPECT_EQ(REC_LIST_DelOld(REC_LIST_EVENT, 1), 0u);
}

// A child adds, sets and deletes with the sync thread running and is killed
// at random moments; each index left behind loads without a rebuild.
TEST_F(RecList, KilledWhileSaving) {
    std::mt19937 rng(12345);
    const std::string idx = Dir("photo") + "/INDEX.dat";
    // Creates the indexes, then ends the module again before the first fork. A child gets only the
    // calling thread, so a lock held by another thread at that moment would stay locked in it for
    // good.
    ASSERT_TRUE(Start());
    REC_LIST_Deinit();
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            // Keeps the child's output out of the test's. _exit leaves without the parent's
            // cleanup, which would remove the shared root.
            if (freopen("/dev/null", "w", stdout) == nullptr)
                _exit(1);
            REC_LOG_SetLevel(-1);
            REC_LIST_SetTestTiming(1);
            REC_LIST_Init();
            while (!REC_LIST_IsReady())
                usleep(1000);
            for (unsigned i = 0;; i++) {
                REC_LIST_REQ_S r{0, 2, i, 0, 1735732800 + i, {}};
                // The name takes the new position before Add uses it up. The file is written
                // first, because a load drops items whose file is missing.
                snprintf(r.szName, sizeof r.szName, "p-%u.jpg", REC_LIST_GetNewPos(REC_LIST_PHOTO));
                ipctest::WriteFile(Dir("photo") + "/" + r.szName, "");
                REC_LIST_Add(REC_LIST_PHOTO, &r);
                r.u32Size = i + 1;
                REC_LIST_Set(REC_LIST_PHOTO, &r);
                // Keeps the list around 30 items, so that saves meet deletions as well as
                // additions.
                if (REC_LIST_GetCount(REC_LIST_PHOTO) > 30)
                    REC_LIST_DelOld(REC_LIST_PHOTO, 2);
                usleep(200);
            }
        }
        std::uniform_int_distribution<int> wait(20, 250);
        usleep(wait(rng) * 1000);
        kill(pid, SIGKILL);
        int st = 0;
        // The child must be gone before the index is read, or it could still be writing.
        waitpid(pid, &st, 0);
        // The index left is whole: its header counts items that all carry the magic.
        std::string b = ipctest::ReadFile(idx);
        ASSERT_GE(b.size(), 2097152u);
        uint32_t count;
        memcpy(&count, b.data() + 4, 4);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t magic;
            // Checks the raw bytes before the module sees them, since a load could repair what the
            // kill left behind.
            memcpy(&magic, b.data() + 24 + 156 * i, 4);
            ASSERT_EQ(magic, REC_LIST_MAGIC) << i;
        }
        ASSERT_TRUE(Start());
        // Items whose photo a deletion removed before its save are dropped.
        EXPECT_LE(REC_LIST_GetCount(REC_LIST_PHOTO), count);
        // A temporary file left by an interrupted save must not outlast the next start.
        EXPECT_FALSE(ipctest::FileExists(idx + ".tmp"));
        REC_LIST_Deinit();
    }
}

// Adds, sets, deletions and queries from eight threads (for ThreadSanitizer).
TEST_F(RecList, EightThreads) {
    ASSERT_TRUE(Start());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &stop] {
            // Eight threads share the lists, so at least two work on each one at the same time.
            uint32_t list = t % REC_LIST_NUM;
            for (unsigned i = 0; !stop; i++) {
                REC_LIST_REQ_S r{static_cast<uint32_t>(t % 2), 0, 10, 5, 1735732800 + i, {}};
                snprintf(r.szName, sizeof r.szName, "t%d-%u", t, i);
                switch (i % 4) {
                    case 0:
                        REC_LIST_Add(list, &r);
                        break;
                    case 1:
                        REC_LIST_Set(list, &r);
                        break;
                    case 2: {
                        REC_LIST_INQ_S q{0, 1735732800, 1735732800 + 100000, list, -1, 20, 0};
                        REC_LIST_INQ_RESULT_S res;
                        REC_LIST_InqByNewPos(&q, &res);
                        break;
                    }
                    default:
                        // Other threads may delete between this check and the call, which is fine
                        // since DelOld takes what is there.
                        if (REC_LIST_GetCount(list) > 50)
                            REC_LIST_DelOld(list, 1);
                }
            }
        });
    }
    // REC_LIST_STRESS_SECONDS lengthens the run (10 under ThreadSanitizer).
    const char *secs = getenv("REC_LIST_STRESS_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(secs != nullptr ? atoi(secs) : 2));
    stop = true;
    for (std::thread &th : threads)
        th.join();
    // Read after all threads have joined and before the stop, so nothing can change between these
    // counts and the saved headers.
    uint32_t counts[REC_LIST_NUM];
    for (uint32_t l = 0; l < REC_LIST_NUM; l++)
        counts[l] = REC_LIST_GetCount(l);
    REC_LIST_Stop();
    // The stop saved what memory held.
    for (uint32_t l = 0; l < REC_LIST_NUM; l++) {
        std::string b = ipctest::ReadFile(Dir(l == 0 ? "video" : l == 1 ? "event" : "photo") + "/INDEX.dat");
        uint32_t count;
        memcpy(&count, b.data() + 4, 4);
        EXPECT_EQ(count, counts[l]);
    }
}

}  // namespace
