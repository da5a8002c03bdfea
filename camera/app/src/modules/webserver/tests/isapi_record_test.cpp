// "Record" and "Sdcard" operations through the kit's in-process entry, over
// link-time doubles of the record index queries and the SD-card manager that
// keep their documented contracts; documents are read back with xmllint.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ipc_cfg.h"
#include "ipc_webserver.h"
#include "isapi_client.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "test_support.h"
#include "webs_sim.h"

namespace {

// One row of the doubled index. Tests write it as {list, channel, start, length, name}, with the
// start in seconds since 1970 UTC. A length of 0 keeps the row in the list and its position
// counted, but the range query below skips it.
struct Item {
    uint32_t list, chn, start, len;
    std::string name;
};

// State behind all the doubles. A test sets the inputs here (items, card status, sizes, percent),
// sends a request, then reads back the call counters and the last request seen. SetUp replaces the
// whole object, so nothing carries over from one test to the next.
struct Doubles {
    bool listsReady = true;
    std::vector<Item> items;  // oldest first; position = index + 1
    int inqCalls = 0, dayCalls = 0;
    REC_LIST_INQ_S lastInq{};
    REC_LIST_DAY_S lastDay{};
    int diskStatus = REC_DISK_STATUS_READY;
    std::string mountDir = "/mnt/sd";
    uint64_t total = 0, free = 0;
    int formatCalls = 0, percent = 0;
} g_d;

}  // namespace

// The queries as the record module answers them.
extern "C" int REC_LIST_InqByNewPos(REC_LIST_INQ_S *pstReq, REC_LIST_INQ_RESULT_S *pstResult) {
    // Counting and copying come before the checks, so a refused request is visible to the tests as
    // well as an accepted one.
    g_d.inqCalls++;
    g_d.lastInq = *pstReq;
    // A range whose begin equals its end is refused, not answered as empty. A position beyond the
    // newest item is refused too; with 50 items, 50 is the last valid one. On refusal the result
    // structure is left untouched, so a caller must look at the return value first.
    if (!g_d.listsReady || pstReq->u32FileType > 2 || pstReq->u32BeginTime >= pstReq->u32EndTime ||
        pstReq->u32Count == 0 || pstReq->u32ReqPos > g_d.items.size())
        return -1;
    // The caller's count is only an upper wish: the result holds a fixed array of REC_LIST_INQ_MAX
    // items, and this cap keeps the writes below inside it.
    uint32_t want = pstReq->u32Count < REC_LIST_INQ_MAX ? pstReq->u32Count : REC_LIST_INQ_MAX;
    memset(pstResult, 0, sizeof *pstResult);
    // Position 0 asks for the newest item; any other position is itself the first one looked at.
    // With 50 items, 0 starts at 50 and 30 starts at 30. An empty list gives 0, so the loop does
    // not run and the answer is 0 matches.
    uint32_t from = pstReq->u32ReqPos == 0 ? g_d.items.size() : pstReq->u32ReqPos;
    int visited = 0;
    // Positions count from 1, which lets the unsigned counter stop at 0 instead of wrapping round.
    for (uint32_t pos = from; pos >= 1; pos--) {
        const Item &it = g_d.items[pos - 1];
        // Both ends of the range are inclusive and only the start time counts: a recording that
        // starts before the range and runs into it is not a match.
        if (it.list != pstReq->u32FileType || it.chn != pstReq->u32Channel || it.len == 0 ||
            it.start < pstReq->u32BeginTime || it.start > pstReq->u32EndTime)
            continue;
        // Counting goes on after the page is full, because the total of a first page needs every
        // match and not only those copied.
        visited++;
        if (pstResult->u32Num < want) {
            REC_LIST_REQ_S &o = pstResult->astItem[pstResult->u32Num++];
            o.u32Chn = it.chn;
            o.u32TimeLen = it.len;
            o.u32StartTime = it.start;
            snprintf(o.szName, sizeof o.szName, "%s", it.name.c_str());
            // Points just below the last item copied, so it can be sent back as the next request's
            // position. With 50 matches and 20 wanted, items 50 to 31 are copied and 30 is left
            // here. After the oldest item, or with no match, it is 0.
            pstResult->u32NextPos = pos - 1;
        }
    }
    // Only a query from the newest item has seen all matches. A later page leaves the total at the
    // 0 set by memset, although its return value still counts the matches from its own position
    // down.
    if (pstReq->u32ReqPos == 0)
        pstResult->u32Total = visited;
    return visited;
}

// Flags the days on which a recording starts. It only ever sets flags to 1 and clears none, so the
// caller has to hand in a zeroed array.
extern "C" int REC_LIST_VideoHasDay(REC_LIST_DAY_S *pstReq) {
    g_d.dayCalls++;
    g_d.lastDay = *pstReq;
    // The subtraction may wrap for a reversed range, which does no harm: it is unsigned, and the
    // comparison of end and begin refuses such a range before the span matters.
    uint32_t span = pstReq->u32EndTime - pstReq->u32BeginTime;
    // The span must be whole days and at most 31 of them, which also bounds the index written
    // below to 0 to 30.
    if (!g_d.listsReady || pstReq->u32List > 2 || pstReq->u32EndTime <= pstReq->u32BeginTime ||
        span % 86400 != 0 || span / 86400 >= 32)
        return -1;
    // Unlike the range query, the end is exclusive here: a recording that starts exactly at the
    // end would otherwise give index 31 for a 31-day span. The order of the items does not matter,
    // since all are visited.
    for (const Item &it : g_d.items)
        if (it.list == pstReq->u32List && it.chn == pstReq->u32Channel && it.start >= pstReq->u32BeginTime &&
            it.start < pstReq->u32EndTime)
            pstReq->au8Day[(it.start - pstReq->u32BeginTime) / 86400] = 1;
    return 0;
}

extern "C" int REC_DISK_GetStatus(void) {
    return g_d.diskStatus;
}
// Hands out the mount directory without the test's temporary root; the link tests expect the
// webserver to put the root in front. The caller's buffer must hold REC_DISK_MOUNT_DIR_LEN bytes,
// and a longer name is cut to fit.
extern "C" int REC_DISK_GetMountDir(char *pszDir) {
    if (pszDir != nullptr)
        snprintf(pszDir, REC_DISK_MOUNT_DIR_LEN, "%s", g_d.mountDir.c_str());
    return 0;
}
extern "C" uint64_t REC_DISK_GetTotalSize(void) {
    return g_d.total;
}
extern "C" uint64_t REC_DISK_GetFreeSize(void) {
    return g_d.free;
}
// Only counts the call. Status and percent stay as the test set them, so progress is simulated by
// writing g_d.percent by hand.
extern "C" int REC_DISK_Format(void) {
    g_d.formatCalls++;
    return 0;
}
extern "C" int REC_DISK_GetFormatPercent(void) {
    return g_d.percent;
}

namespace {

using isapitest::Answer;

// The 64-bit literal matters: 32 * kGiB is 34359738368, which does not fit 32 bits.
constexpr uint64_t kGiB = 1ull << 30;

// Seconds of a UTC calendar time.
uint32_t Utc(int y, int mo, int d, int h, int mi) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // timegm ignores the TZ variable, so expected values stay the same while a test switches the
    // process to another zone.
    return static_cast<uint32_t>(timegm(&tm));
}

// 50 recordings of channel 0 in May 2026, local time offset east of UTC:
// none on days divisible by 3, otherwise one at 00:30 and one at 12:00, and
// one at 23:30 as well on the first days, so that a day query whose begin is
// off by an hour moves a flag. Positions 1 to 50, oldest first.
std::vector<Item> MayRecordings(int offset) {
    // 21 of the 31 days are not divisible by 3, which makes 42 recordings; the 8 late ones bring
    // them to 50. The late ones fall on 1, 2, 4, 5, 7, 8, 10 and 11 May. Days 1 to 8 therefore
    // fill positions 1 to 18, and 10 and 11 May fill 19 to 24, the figures the range case relies
    // on.
    std::vector<Item> v;
    int late = 8;
    for (int d = 1; d <= 31; d++) {
        if (d % 3 == 0)
            continue;
        std::vector<std::pair<int, int>> at = {{0, 30}, {12, 0}};
        // Runs below zero after the eighth day, which is fine for a signed counter: the test
        // simply stays false.
        if (late-- > 0)
            at.push_back({23, 30});
        for (auto hm : at) {
            // Turns local time into UTC. For an offset of 7200, 00:30 on 1 May becomes 22:30 UTC
            // on 30 April; a zone west of UTC has a negative offset and moves the time later. The
            // name below keeps the local time.
            uint32_t t = Utc(2026, 5, d, hm.first, hm.second) - offset;
            char name[64];
            snprintf(name, sizeof name, "2026-05-%02d_%02d%02d00_00_%d.mp4", d, hm.first, hm.second,
                     static_cast<int>(v.size() + 1));
            // The length grows with the position, 60 for position 1 up to 109 for position 50, so
            // a listed duration identifies its recording and a mix-up of neighbours shows.
            v.push_back({REC_LIST_VIDEO, 0, t, static_cast<uint32_t>(60 + v.size()), name});
        }
    }
    return v;
}

// Runs requests through app_webs_trans in this process, with a fresh configuration, document
// folder and simulated card for each test. Tests change g_d, g_refresh or TZ first, then send a
// request with Admin or Query and judge the answer with XPath and the recorded calls.
class IsapiRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles and the callback's answer are reset before the configuration and the server
        // start, so anything those call already meets the default state.
        g_d = Doubles();
        g_d.items = MayRecordings(0);
        g_refresh = 0;
        g_refreshCalls = 0;
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // The recorder's callback for its record: stores what it is given.
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_RECORD, 0, [](int, const void *) {
            // The count tells a request that reached the recorder from one dropped earlier. The
            // value returned is the recorder's verdict, and a test sets it to -1 to have a change
            // refused.
            g_refreshCalls++;
            return g_refresh;
        });
        for (const char *d : {"/web/var/www", "/mnt/sd/video", "/mnt/sd/event", "/mnt/sd/photo"})
            ipctest::MakeDirs(root_(d));
        // Each card folder gets an INDEX.dat, since reaching that file through a link is how the
        // link test tells a working link from a stale one.
        for (const char *k : {"video", "event", "photo"})
            ipctest::WriteFile(root_(std::string("/mnt/sd/") + k + "/INDEX.dat"), "index");
        ipctest::WriteFile(root_("/route.txt"), "route uri=/ handler=file\n");
        ASSERT_EQ(websOpen(root_("/web/var/www").c_str(), root_("/route.txt").c_str()), 0);
        // Sends everything under /ISAPI to the handler being tested. The route file written above
        // lets the server serve all other paths as files.
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        websSimSetRequestTimeout(100);
    }
    void TearDown() override {
        websClose();
        IPC_CFG_UnInit();
        // TZ belongs to the whole process and some tests move it to Berlin or New York. Setting it
        // back, with tzset to make it take effect, keeps later tests in UTC.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static Answer Admin(const std::string &method, const std::string &path, const std::string &body = "") {
        return isapitest::As("admin", "qelto", method, path, body);
    }
    static Answer Query(const std::string &inner) {
        return Admin("POST", "/ISAPI/Record/RecQuery", "<RecQuery>" + inner + "</RecQuery>");
    }
    // xmllint's reading of a document: the value of an XPath, or "" with
    // *ok false when it is not well-formed.
    std::string XPath(const std::string &doc, const std::string &xpath, bool *ok = nullptr) {
        // Each call overwrites the same file, so only one document is looked at at a time.
        ipctest::WriteFile(root_("/doc.xml"), doc);
        int st = 0;
        // The first run checks that the document is well-formed, and && skips the second if it is
        // not. Its messages are merged into the output, so look at *ok before trusting the text.
        // The expression sits in single quotes for the shell and must contain none itself, hence
        // the double quotes inside the tests' expressions.
        std::string out =
            ipctest::Shell("xmllint --noout " + root_("/doc.xml") + " 2>&1 && xmllint --xpath 'string(" +
                               xpath + ")' " + root_("/doc.xml") + " 2>/dev/null",
                           &st);
        if (ok != nullptr)
            *ok = st == 0;
        // xmllint ends its output with a newline, which would spoil an exact comparison.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Every line of a Record document ends "\r\n", the last one too.
    static bool CrLfLines(const std::string &doc) {
        if (doc.size() < 2 || doc.compare(doc.size() - 2, 2, "\r\n") != 0)
            return false;
        // A newline at index 0 has no character before it, so it is refused before doc[p - 1] is
        // read.
        for (size_t p = doc.find('\n'); p != std::string::npos; p = doc.find('\n', p + 1))
            if (p == 0 || doc[p - 1] != '\r')
                return false;
        return true;
    }
    // Reads the stored configuration anew at each call, so comparisons are made with what was
    // really kept and not with what an answer claims.
    IPC_CFG_RECORD_S Record() {
        IPC_CFG_RECORD_S r;
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, &r), 0);
        return r;
    }
    // Appends a second account of level 2 behind the existing ones. It may read the format
    // progress but gets 403 when it tries to format.
    void AddViewer() {
        IPC_CFG_USERS_S u;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        IPC_CFG_USER_S &e = u.astUser[u.u32UserNum++];
        snprintf(e.szName, sizeof e.szName, "viewer");
        snprintf(e.szPsk, sizeof e.szPsk, "look-2");
        e.s32Level = 2;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
    }
    // Static because the refresh callback is a lambda without captures and cannot reach a fixture
    // object. Being shared by all tests, both are set to 0 in SetUp.
    static int g_refresh, g_refreshCalls;
    ipctest::TempRoot root_{"/dev/shm"};
};
int IsapiRecord::g_refresh, IsapiRecord::g_refreshCalls;

// Covers all 50 recordings of the fixture. The times are read in the process's zone, and the
// fields carry no leading zeros.
const char kAllMay[] = "<BeginTime>2026-5-1-0:0:0</BeginTime><EndTime>2026-6-1-0:0:0</EndTime>";

// Follows one listing through its pages: position 0 gives items 50 to 31 and RspPos 30, 30 gives
// 30 to 11 and RspPos 10, and 10 gives the last ten and RspPos 0. TotalNum is expected only on a
// page asked for from position 0 that found something. A Count of 50 still lists 20.
TEST_F(IsapiRecord, RecQueryPages) {
    struct Case {
        const char *name;
        std::string inner;
        int count;  // items listed
        int total;  // -1: no TotalNum element
        int rspPos;
        int firstPos;  // position of the first item listed (newest of the page)
    } cases[] = {
        {"first page cut to 20", std::string(kAllMay) + "<Count>50</Count><ReqPos>0</ReqPos>", 20, 50, 30,
         50},
        {"second page", std::string(kAllMay) + "<Count>50</Count><ReqPos>30</ReqPos>", 20, -1, 10, 30},
        {"last page", std::string(kAllMay) + "<Count>20</Count><ReqPos>10</ReqPos>", 10, -1, 0, 10},
        {"small page", std::string(kAllMay) + "<Count>3</Count>", 3, 50, 47, 50},
        // 10 and 11 May: three each, positions 19 to 24.
        {"range",
         "<BeginTime>2026-5-10-0:0:0</BeginTime><EndTime>2026-5-11-23:59:59</EndTime><Count>20</Count>", 6, 6,
         18, 24},
        {"no matches",
         "<BeginTime>2026-4-1-0:0:0</BeginTime><EndTime>2026-4-30-0:0:0</EndTime><Count>20</Count>", 0, -1, 0,
         0},
        {"another channel", std::string(kAllMay) + "<Channel>1</Channel><Count>20</Count>", 0, -1, 0, 0},
        {"photos", std::string(kAllMay) + "<FileType>2</FileType><Count>20</Count>", 0, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = Query(c.inner);
        ASSERT_EQ(a.code(), 200) << a.raw;
        std::string doc = a.body();
        bool ok = false;
        // Counts the children whose names start with "Rec", that is Rec0, Rec1 and so on. Count,
        // TotalNum and RspPos do not match, so the number is independent of what the document says
        // about itself.
        EXPECT_EQ(XPath(doc, "count(/RecQuery/*[starts-with(name(), \"Rec\")])", &ok),
                  std::to_string(c.count));
        EXPECT_TRUE(ok) << doc;
        EXPECT_TRUE(CrLfLines(doc)) << doc;
        EXPECT_EQ(XPath(doc, "/RecQuery/Count"), std::to_string(c.count));
        EXPECT_EQ(XPath(doc, "count(/RecQuery/TotalNum)"), c.total < 0 ? "0" : "1");
        if (c.total >= 0) {
            EXPECT_EQ(XPath(doc, "/RecQuery/TotalNum"), std::to_string(c.total));
        }
        EXPECT_EQ(XPath(doc, "/RecQuery/RspPos"), std::to_string(c.rspPos));
        // An empty page has no first item, and its last index would be -1.
        if (c.firstPos > 0) {
            // Newest first, each with its name and duration.
            for (int i : {0, c.count - 1}) {
                // Items run backwards from firstPos. On the first page Rec0 is position 50, index
                // 49, and Rec19 is position 31, index 30.
                const Item &it = g_d.items[c.firstPos - 1 - i];
                std::string rec = "/RecQuery/Rec" + std::to_string(i);
                EXPECT_EQ(XPath(doc, rec + "/Name"), it.name);
                EXPECT_EQ(XPath(doc, rec + "/Time"), std::to_string(it.len));
            }
        }
    }
}

TEST_F(IsapiRecord, RecQueryAsksTheIndexAsTheBodySays) {
    // In Berlin the two times of this request have different offsets. 10:20:30 in July is 08:20:30
    // UTC, and 18:00 in December is 17:00 UTC, so applying a single offset to both would fail one
    // of the checks.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Answer a = Query(
        "<Channel>1</Channel><BeginTime>2026-7-4-10:20:30</BeginTime><EndTime>2026-12-24-18:0:0"
        "</EndTime><FileType>1</FileType><Count>7</Count><ReqPos>42</ReqPos>");
    // Asserted first, because lastInq holds only zeros if the index was never asked. Channel 1
    // matches nothing in the fixture; what counts here is the request and not its result.
    ASSERT_EQ(g_d.inqCalls, 1) << a.raw;
    const REC_LIST_INQ_S &q = g_d.lastInq;
    EXPECT_EQ(q.u32Channel, 1u);
    EXPECT_EQ(q.u32BeginTime, Utc(2026, 7, 4, 8, 20) + 30);  // summer time
    EXPECT_EQ(q.u32EndTime, Utc(2026, 12, 24, 17, 0));       // winter time
    EXPECT_EQ(q.u32FileType, 1u);
    // The body names no event type, and the index is then asked with -1.
    EXPECT_EQ(q.s32EventType, -1);
    EXPECT_EQ(q.u32Count, 7u);
    EXPECT_EQ(q.u32ReqPos, 42u);
}

// Whatever the reason for a refusal, the client sees the same 404. In the 2106 case the begin,
// 4294944000, still fits 32 bits, but 31 days more do not.
TEST_F(IsapiRecord, QueriesTheIndexRefuses) {
    struct Case {
        const char *name;
        const char *path;
        std::string body;
        bool listsReady;
    } cases[] = {
        {"reversed range", "RecQuery",
         "<RecQuery><BeginTime>2026-6-1-0:0:0</BeginTime><EndTime>2026-5-1-0:0:0</EndTime><Count>5</Count>"
         "</RecQuery>",
         true},
        {"empty range", "RecQuery",
         "<RecQuery><BeginTime>2026-5-1-0:0:0</BeginTime><EndTime>2026-5-1-0:0:0</EndTime><Count>5</Count>"
         "</RecQuery>",
         true},
        {"no times", "RecQuery", "<RecQuery><Count>5</Count></RecQuery>", true},
        {"times that are no dates", "RecQuery",
         "<RecQuery><BeginTime>yesterday</BeginTime><EndTime>today</EndTime><Count>5</Count></RecQuery>",
         true},
        {"count 0", "RecQuery", std::string("<RecQuery>") + kAllMay + "<Count>0</Count></RecQuery>", true},
        {"kind 3", "RecQuery",
         std::string("<RecQuery>") + kAllMay + "<FileType>3</FileType><Count>5</Count></RecQuery>", true},
        {"index not loaded", "RecQuery", std::string("<RecQuery>") + kAllMay + "<Count>5</Count></RecQuery>",
         false},
        {"days, kind 3", "HasRec",
         "<HasRec><BeginTime>2026-5-1-0:0:0</BeginTime><FileType>3</FileType></HasRec>", true},
        {"days, begin past 2106", "HasRec", "<HasRec><BeginTime>2106-2-7-0:0:0</BeginTime></HasRec>", true},
        {"days, index not loaded", "HasRec", "<HasRec><BeginTime>2026-5-1-0:0:0</BeginTime></HasRec>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_d.listsReady = c.listsReady;
        // The listing is taken anew for each case, so a link made by a refused query would show up
        // as a difference in that case.
        std::string before = ipctest::Shell("ls -A " + root_("/web/var/www"));
        Answer a = Admin("POST", std::string("/ISAPI/Record/") + c.path, c.body);
        EXPECT_EQ(a.code(), 404) << a.raw;
        EXPECT_TRUE(a.has("Not support command type")) << a.raw;
        // Nothing linked for a refused query.
        EXPECT_EQ(ipctest::Shell("ls -A " + root_("/web/var/www")), before);
    }
}

TEST_F(IsapiRecord, HasRecDaysOfTheMonthInEachZone) {
    struct Case {
        const char *tz;
        const char *begin;
        int offset;         // seconds east of UTC at the begin
        int fixtureOffset;  // of the recordings (May)
        int firstDay;       // of May at flag 0; 0: the flags are checked apart
    } cases[] = {
        {"UTC", "2026-5-1-0:0:0", 0, 0, 1},
        {"Europe/Berlin", "2026-5-1-0:0:0", 7200, 7200, 1},
        {"America/New_York", "2026-5-1-0:0:0", -14400, -14400, 1},
        // Across the end of April and the start of summer time (29 March).
        {"Europe/Berlin", "2026-3-15-0:0:0", 3600, 7200, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.begin);
        setenv("TZ", c.tz, 1);
        tzset();
        // The fixture is shifted by the May offset while the expected begin uses the offset at the
        // begin date. They differ in the last case, where 15 March is still winter time (3600) and
        // May is summer time (7200).
        g_d.items = MayRecordings(c.fixtureOffset);
        Answer a = Admin("POST", "/ISAPI/Record/HasRec",
                         std::string("<HasRec><Channel>0</Channel><BeginTime>") + c.begin +
                             "</BeginTime><FileType>0</FileType></HasRec>");
        ASSERT_EQ(a.code(), 200) << a.raw;
        std::string doc = a.body();
        bool ok = false;
        EXPECT_EQ(XPath(doc, "count(/HasRec/*)", &ok), "31");
        EXPECT_TRUE(ok) << doc;
        EXPECT_TRUE(CrLfLines(doc)) << doc;
        const REC_LIST_DAY_S &q = g_d.lastDay;
        int y, mo, d;
        sscanf(c.begin, "%d-%d-%d", &y, &mo, &d);
        // The begin is local midnight: 1 May in Berlin is 22:00 UTC on 30 April, in New York 04:00
        // UTC on 1 May.
        EXPECT_EQ(q.u32BeginTime, Utc(y, mo, d, 0, 0) - c.offset);
        // Always 31 times 86400 seconds, also when a clock change lies in between or the month is
        // shorter. The index refuses a span that is not whole days.
        EXPECT_EQ(q.u32EndTime, q.u32BeginTime + 31u * 86400u);
        EXPECT_EQ(q.u32List, 0u);
        EXPECT_EQ(q.s32EventType, -1);
        std::string flags;
        for (int i = 0; i < 31; i++)
            flags += XPath(doc, "/HasRec/Day" + std::to_string(i));
        if (c.firstDay == 1) {
            // Day i is i + 1 May: none on days divisible by 3.
            std::string want;
            for (int day = 1; day <= 31; day++)
                want += day % 3 == 0 ? "0" : "1";
            EXPECT_EQ(flags, want);
        } else {
            // 15 March to 14 April: May holds nothing yet.
            EXPECT_EQ(flags, std::string(31, '0'));
        }
    }
    // Noon recordings on 31 March and 1 April (summer time) land on their
    // days, Day16 and Day17, on both sides of the month's end.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // The begin, 15 March 0:00 in winter time, is 23:00 UTC on the 14th. Noon on 31 March is 16
    // days and 11 hours later, flag 16. Days are fixed steps of 86400 seconds, so after the clock
    // change a recording at 00:30 local time would fall one flag earlier; noon is far from that
    // edge.
    g_d.items = {{0, 0, Utc(2026, 3, 31, 10, 0), 60, "a.mp4"},
                 {0, 0, Utc(2026, 4, 1, 10, 0), 60, "b.mp4"},
                 {0, 0, Utc(2026, 3, 15, 11, 0), 60, "c.mp4"}};
    std::string doc =
        Admin("POST", "/ISAPI/Record/HasRec", "<HasRec><BeginTime>2026-3-15-0:0:0</BeginTime></HasRec>")
            .body();
    std::string flags;
    for (int i = 0; i < 31; i++)
        flags += XPath(doc, "/HasRec/Day" + std::to_string(i));
    // Flag 0 is 15 March, 16 and 17 are 31 March and 1 April; 1 + 15 + 2 + 13 makes the 31 flags.
    EXPECT_EQ(flags, "1" + std::string(15, '0') + "11" + std::string(13, '0'));
}

TEST_F(IsapiRecord, RequestRules) {
    struct Case {
        const char *name;
        const char *method;
        const char *path;
        const char *body;
        int status;        // 0: no answer
        const char *text;  // in the answer
    } cases[] = {
        {"GET answers nothing", "GET", "/ISAPI/Record/RecQuery", "", 0, nullptr},
        {"PUT answers nothing", "PUT", "/ISAPI/Record/HasRec", "<HasRec/>", 0, nullptr},
        {"query, not XML", "POST", "/ISAPI/Record/RecQuery", "RecQuery", 200, "Missing undefine command"},
        {"query, empty", "POST", "/ISAPI/Record/RecQuery", "", 200, "Missing undefine command"},
        {"query, no RecQuery", "POST", "/ISAPI/Record/RecQuery", "<HasRec><Count>3</Count></HasRec>", 200,
         "Missing undefine config"},
        {"days, not XML", "POST", "/ISAPI/Record/HasRec", "<HasRec", 200, "Missing undefine command"},
        {"days, no HasRec", "POST", "/ISAPI/Record/HasRec", "<RecQuery/>", 200, "Missing undefine config"},
        {"unknown operation", "POST", "/ISAPI/Record/Other", "", 200, "none command operate"},
        {"operation with a tail", "POST", "/ISAPI/Record/HasRec/x", "<HasRec/>", 200, "none command operate"},
        {"no operation", "POST", "/ISAPI/Record", "", 200, "Missing undefine command operate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = Admin(c.method, c.path, c.body);
        if (c.status == 0) {
            // No answer means not a single byte, not even a status line.
            EXPECT_EQ(a.raw, "");
        } else {
            EXPECT_EQ(a.code(), c.status) << a.raw;
            EXPECT_TRUE(a.has(c.text)) << a.raw;
        }
        // The counters are not reset between cases, so one request that reaches the index fails
        // this check from then on.
        EXPECT_EQ(g_d.inqCalls + g_d.dayCalls, 0);
    }
    // Without credentials: 401, the index not asked.
    Answer a = isapitest::Send("POST", "/ISAPI/Record/RecQuery",
                               std::string("<RecQuery>") + kAllMay + "</RecQuery>");
    EXPECT_EQ(a.code(), 401);
    EXPECT_EQ(g_d.inqCalls, 0);
}

TEST_F(IsapiRecord, NamesFromTheCardAreEscaped) {
    // Newest first, the 127-character name of 4 May becomes Rec0 and the one with markup
    // characters of 2 May becomes Rec1. The recording of 3 May has length 0 and takes no number.
    g_d.items = {{0, 0, Utc(2026, 5, 2, 0, 0), 9, "a&b<1>\"'.mp4"},
                 {0, 0, Utc(2026, 5, 3, 0, 0), 0, "zero.mp4"},
                 {0, 0, Utc(2026, 5, 4, 0, 0), 12, std::string(127, 'n')}};
    Answer a = Query(std::string(kAllMay) + "<Count>20</Count>");
    bool ok = false;
    // xmllint undoes the escaping, so the name must come back exactly as it is on the card, while
    // an unescaped & or < would make the document malformed.
    EXPECT_EQ(XPath(a.body(), "/RecQuery/Rec1/Name", &ok), "a&b<1>\"'.mp4");
    EXPECT_TRUE(ok) << a.body();
    EXPECT_EQ(XPath(a.body(), "/RecQuery/Rec0/Name"), std::string(127, 'n'));
    // A recording without a duration is not listed.
    EXPECT_EQ(XPath(a.body(), "/RecQuery/Count"), "2");
}

TEST_F(IsapiRecord, QueryLinksTheCardFoldersIntoTheDocuments) {
    auto link = [&](const char *kind) {
        char buf[512] = "";
        // readlink adds no terminating zero, so the string is built from the returned length. A
        // missing entry and a plain file both give "".
        ssize_t n = readlink(root_(std::string("/web/var/www/") + kind).c_str(), buf, sizeof buf - 1);
        return n < 0 ? std::string() : std::string(buf, n);
    };
    auto inode = [&](const char *kind) {
        struct stat st {};
        // lstat looks at the link itself and not at the folder it points to. An unchanged number
        // therefore shows that the link was left in place and not made again.
        return lstat(root_(std::string("/web/var/www/") + kind).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string body = std::string(kAllMay) + "<Count>1</Count>";

    // A card that is not ready: nothing linked.
    g_d.diskStatus = REC_DISK_STATUS_INSERTED;
    // The query itself still succeeds, as the list does not depend on the card's state; only the
    // linking is left out.
    ASSERT_EQ(Query(body).code(), 200);
    EXPECT_EQ(link("video"), "");
    EXPECT_FALSE(ipctest::FileExists(root_("/web/var/www/video")));

    // Ready: all three, the card's folders under the root.
    g_d.diskStatus = REC_DISK_STATUS_READY;
    ASSERT_EQ(Query(body).code(), 200);
    for (const char *k : {"video", "event", "photo"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(link(k), root_(std::string("/mnt/sd/") + k));
        EXPECT_EQ(ipctest::ReadFile(root_(std::string("/web/var/www/") + k + "/INDEX.dat")), "index");
    }

    // Links that reach their index stay; a stale one and a file in the way are replaced.
    ino_t video = inode("video");
    // Prepares one entry of each kind: video keeps its working link, event points to a folder that
    // does not exist, and photo is a plain file.
    ASSERT_EQ(unlink(root_("/web/var/www/event").c_str()), 0);
    ASSERT_EQ(symlink(root_("/mnt/gone/event").c_str(), root_("/web/var/www/event").c_str()), 0);
    ASSERT_EQ(unlink(root_("/web/var/www/photo").c_str()), 0);
    ipctest::WriteFile(root_("/web/var/www/photo"), "in the way");
    ASSERT_EQ(Query(body).code(), 200);
    EXPECT_EQ(inode("video"), video);
    EXPECT_EQ(link("event"), root_("/mnt/sd/event"));
    EXPECT_EQ(link("photo"), root_("/mnt/sd/photo"));

    // A mount directory is data, never a command line.
    const std::string odd = "/mnt/x;touch pwned1 $(touch pwned2)`touch pwned3`";
    for (const char *k : {"video", "event", "photo"}) {
        ipctest::MakeDirs(root_(odd + "/" + k));
        ipctest::WriteFile(root_(odd + "/" + k + "/INDEX.dat"), "odd");
        // The old links have to go first, because they still reach an index under /mnt/sd and
        // would be kept.
        unlink(root_(std::string("/web/var/www/") + k).c_str());
    }
    g_d.mountDir = odd;
    ASSERT_EQ(Query(body).code(), 200);
    EXPECT_EQ(link("video"), root_(odd + "/video"));
    EXPECT_EQ(ipctest::ReadFile(root_("/web/var/www/photo/INDEX.dat")), "odd");
    // The first search stays on the root file system because of -xdev, so the test's own root
    // under /dev/shm gets a search of its own. The odd folder does not match, since its name
    // starts with "x;touch".
    std::string found = ipctest::Shell("find / -xdev -maxdepth 3 -name 'pwned*' 2>/dev/null; find " +
                                       root_.path() + " -name 'pwned*'");
    EXPECT_EQ(found, "");
}

// The figures are in MiB whatever the element names say: 32 GiB gives 32768. Fractions are
// dropped, so 8 GiB plus one byte less than a MiB shows 8192 with 0 used. If more is free than the
// total, used is 0 and does not wrap. An absent card gives zeros and a bad one ones, regardless of
// the sizes set.
TEST_F(IsapiRecord, CardState) {
    struct Case {
        int status;
        uint64_t total, free;
        const char *sizes;  // total used available; nullptr: no document
    } cases[] = {
        {REC_DISK_STATUS_READY, 32 * kGiB, 31 * kGiB, "32768 1024 31744"},
        {REC_DISK_STATUS_READY, 8 * kGiB + (1 << 20) - 1, 8 * kGiB, "8192 0 8192"},
        {REC_DISK_STATUS_READY, 0, 0, "0 0 0"},
        {REC_DISK_STATUS_READY, 1 * kGiB, 2 * kGiB, "1024 0 2048"},
        {REC_DISK_STATUS_NONE, 32 * kGiB, 31 * kGiB, "0 0 0"},
        {REC_DISK_STATUS_BAD, 32 * kGiB, 31 * kGiB, "1 1 1"},
        {REC_DISK_STATUS_FORMATTING, 32 * kGiB, 31 * kGiB, nullptr},
        {REC_DISK_STATUS_FORMATTED, 32 * kGiB, 31 * kGiB, nullptr},
        {REC_DISK_STATUS_INSERTED, 32 * kGiB, 31 * kGiB, nullptr},
    };
    for (const Case &c : cases) {
        for (const char *method : {"POST", "GET"}) {
            SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.total) + " " + method);
            g_d.diskStatus = c.status;
            g_d.total = c.total;
            g_d.free = c.free;
            Answer a = Admin(method, "/ISAPI/Sdcard/QuerySDCardStat");
            std::string doc = a.body();
            if (c.sizes == nullptr) {
                // States in between, such as formatting, have no sizes to report: the request
                // fails with 503 and an empty body.
                EXPECT_EQ(a.code(), 503) << a.raw;
                EXPECT_EQ(doc, "");
                continue;
            }
            EXPECT_EQ(a.code(), 200);
            bool ok = false;
            std::string got =
                XPath(doc, "concat(//TotoalSizeKByte, \" \", //UsedKByte, \" \", //AvailableKByte)", &ok);
            EXPECT_TRUE(ok) << doc;
            EXPECT_EQ(got, c.sizes);
        }
    }
}

TEST_F(IsapiRecord, ScheduleReadAndWritten) {
    IPC_CFG_RECORD_S start = Record();
    // Slot values are {enable, start, end} in seconds of the day. These differ from the whole-day
    // slot, so the check below proves that the stored values are read.
    start.astTiming[5] = {0, 7200, 9000};
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &start), 0);
    Answer a = Admin("POST", "/ISAPI/Sdcard/SDStorage");
    std::string doc = a.body();
    bool ok = false;
    EXPECT_EQ(
        XPath(doc, "concat(/SDStorage/Enabled, \" \", /SDStorage/RecAudio, \" \", /SDStorage/PackTime)", &ok),
        std::to_string(start.u32Enable) + " " + std::to_string(start.u8AudioRec) + " " +
            std::to_string(start.u8PackTime));
    EXPECT_TRUE(ok) << doc;
    EXPECT_EQ(XPath(doc,
                    "concat(/SDStorage/WeekDay5/Enable, \" \", /SDStorage/WeekDay5/Begin, \" \", "
                    "/SDStorage/WeekDay5/End)"),
              "0 7200 9000");
    // A slot not touched above still ends at 86399, the last second of a day.
    EXPECT_EQ(XPath(doc, "/SDStorage/WeekDay6/End"), "86399");
    EXPECT_EQ(doc.find('\n'), std::string::npos) << doc;

    struct Case {
        const char *name;
        std::string body;
        int refresh;                         // the recorder's answer
        int status;                          // 0: no answer
        void (*change)(IPC_CFG_RECORD_S *);  // what is stored afterwards
    } cases[] = {
        {"pack time and a slot",
         "<SDStorage><PackTime>10</PackTime><WeekDay3><Begin>3600</Begin></WeekDay3></SDStorage>", 0, 200,
         [](IPC_CFG_RECORD_S *r) {
             r->u8PackTime = 10;
             r->astTiming[3].u32Start = 3600;
         }},
        {"every field",
         "<?xml version=\"1.0\"?><SDStorage><Enabled>3</Enabled><RecAudio>1</RecAudio><PackTime>20</PackTime>"
         "<WeekDay0><Enable>0</Enable><Begin>60</Begin><End>120</End></WeekDay0>"
         "<WeekDay6><Enable>1</Enable><Begin>0</Begin><End>43200</End></WeekDay6></SDStorage>",
         0, 200,
         [](IPC_CFG_RECORD_S *r) {
             r->u32Enable = 3;
             r->u8AudioRec = 1;
             r->u8PackTime = 20;
             r->astTiming[0] = {0, 60, 120};
             r->astTiming[6] = {1, 0, 43200};
         }},
        // "Enable" of a slot is not the record's "Enabled", nor another slot's.
        {"a slot's own fields",
         "<SDStorage><WeekDay2><Enable>0</Enable></WeekDay2><WeekDay4><End>80000</End>"
         "</WeekDay4></SDStorage>",
         0, 200,
         [](IPC_CFG_RECORD_S *r) {
             r->astTiming[2].u32Enable = 0;
             r->astTiming[4].u32End = 80000;
         }},
        {"no SDStorage", "<Storage><PackTime>7</PackTime></Storage>", 0, 0, nullptr},
        {"not XML", "PackTime=7", 0, 0, nullptr},
        {"refused by the recorder", "<SDStorage><PackTime>7</PackTime></SDStorage>", -1, 500, nullptr},
        {"outside the schema", "<SDStorage><PackTime>30</PackTime></SDStorage>", 0, 500, nullptr},
        {"slot outside the day", "<SDStorage><WeekDay1><End>86400</End></WeekDay1></SDStorage>", 0, 500,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases build on each other, since each starts from what the previous one stored. The
        // expected record is therefore read just before the request and then changed. Without a
        // change function it stays as read, which is how a refused request is shown to store
        // nothing.
        IPC_CFG_RECORD_S want = Record();
        if (c.change != nullptr)
            c.change(&want);
        g_refresh = c.refresh;
        // Saving the start record or an earlier case may have raised the count.
        g_refreshCalls = 0;
        Answer put = Admin("PUT", "/ISAPI/Sdcard/SDStorage", c.body);
        if (c.status == 0) {
            EXPECT_EQ(put.raw, "");
            EXPECT_EQ(g_refreshCalls, 0);
        } else {
            EXPECT_EQ(put.code(), c.status) << put.raw;
            if (c.status == 200) {
                EXPECT_EQ(XPath(put.body(), "/ResponseStatus/RequestURL"), "/ISAPI/Sdcard/SDStorage");
            } else {
                EXPECT_EQ(put.body(), "");  // no document
            }
        }
        IPC_CFG_RECORD_S now = Record();
        // Compares the whole structure, so a request that disturbs a field or slot it did not name
        // fails too.
        EXPECT_EQ(memcmp(&now, &want, sizeof now), 0);
    }
}

TEST_F(IsapiRecord, FormatAndProgress) {
    AddViewer();
    // Only the administrator formats; any method.
    Answer a = isapitest::As("viewer", "look-2", "POST", "/ISAPI/Sdcard/SDOperation");
    EXPECT_EQ(a.code(), 403);
    // The refusal has to come before the card is touched; a 403 sent after starting the format
    // would show here.
    EXPECT_EQ(g_d.formatCalls, 0);
    for (const char *method : {"PUT", "GET"}) {
        SCOPED_TRACE(method);
        a = Admin(method, "/ISAPI/Sdcard/SDOperation");
        EXPECT_EQ(a.code(), 200);
        bool ok = false;
        EXPECT_EQ(XPath(a.body(), "/ResponseStatus/RequestURL", &ok), "/ISAPI/Sdcard/SDOperation");
        EXPECT_TRUE(ok);
    }
    // One call for each of the two administrator requests, and still none from the viewer's.
    EXPECT_EQ(g_d.formatCalls, 2);
    for (int percent : {0, 35, 100, -1}) {
        SCOPED_TRACE(percent);
        // The percent is passed on unchanged, including the -1 of a failed format.
        g_d.percent = percent;
        a = isapitest::As("viewer", "look-2", "GET", "/ISAPI/Sdcard/FormatPercent");
        bool ok = false;
        EXPECT_EQ(XPath(a.body(), "/FormatPercent/Percent", &ok), std::to_string(percent));
        EXPECT_TRUE(ok) << a.raw;
    }
    a = Admin("POST", "/ISAPI/Sdcard/Format");
    EXPECT_TRUE(a.has("none command operate")) << a.raw;
}

}  // namespace
