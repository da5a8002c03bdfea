// ipcamd's "Record" and "Sdcard" operations on the simulated SD card, seen
// by curl --digest, xmllint, jq and ffprobe. Times are UTC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "isapi_camera.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

using isapitest::Camera;
using isapitest::kAdmin;
using isapitest::Trim;

std::string Tool(const std::string &name) {
    return ipctest::BinaryDir() +
           (name == "rec-tool" ? "/camera/app/src/modules/record/" : "/platform/board/") + name;
}

// A camera whose root holds a FAT32 card image (inserted before start).
class CardCamera : public Camera {
public:
    CardCamera() : Camera(std::map<std::string, std::string>{{"TZ", "UTC"}}) {}
    std::string Image() { return root_("/card.img"); }
    // Runs a tool with the camera's root; its output, and *status.
    std::string RunTool(const std::string &cmd, int *status = nullptr) {
        return ipctest::Shell("(TZ=UTC IPCAM_ROOT=" + root_.path() + " " + cmd + ") 2>&1", status);
    }
    bool MakeCard(const std::string &size) {
        int st = -1;
        ipctest::Shell("truncate -s " + size + " " + Image() + " && /usr/sbin/mkfs.fat -F 32 " + Image() +
                           " >/dev/null 2>&1",
                       &st);
        for (const char *d : {"video", "event", "photo"})
            ipctest::MakeDirs(Image() + ".files/" + d);
        return st == 0;
    }
    bool Insert() {
        int st = -1;
        std::string out = RunTool(Tool("sdcard-sim") + " insert " + Image(), &st);
        EXPECT_EQ(st, 0) << out;
        return st == 0;
    }
    // The card's sizes as "/QuerySDCardStat" shows them, "" without a document.
    std::string Sizes() {
        std::string a = Curl(kAdmin, "POST", "Sdcard/QuerySDCardStat");
        if (Status(a) != "200" || !Xml(Body(a)))
            return "";
        return XPath(a, "concat(//TotoalSizeKByte, \" \", //UsedKByte, \" \", //AvailableKByte)");
    }
};

TEST(RecordIpcamd, CardStateSizesAndFormat) {
    CardCamera c;
    ASSERT_TRUE(c.MakeCard("32G"));
    ipctest::WriteFile(c.Image() + ".files/marker.txt", "before the format");
    int st = -1;
    // A card of 32 GiB with 1 GiB in use.
    std::string out = c.RunTool(Tool("sdcard-sim") + " set --total 34359738368 --free 33285996544", &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(c.Insert());
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();
    std::string sizes;
    ASSERT_TRUE(ipctest::WaitFor([&] { return (sizes = c.Sizes()) == "32768 1024 31744"; }, 60s)) << sizes;

    // Formatting: the progress rises to 100 and the card comes back ready.
    std::string a = c.Curl(kAdmin, "PUT", "Sdcard/SDOperation");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Sdcard/SDOperation");
    std::vector<int> seen;
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            std::string p = c.Curl(kAdmin, "POST", "Sdcard/FormatPercent");
            if (!c.Xml(Camera::Body(p)))
                return false;
            int v = atoi(c.XPath(p, "/FormatPercent/Percent").c_str());
            if (seen.empty() || seen.back() != v)
                seen.push_back(v);
            return v == 100 || v < 0;
        },
        120s));
    std::string trail;
    for (int v : seen)
        trail += std::to_string(v) + " ";
    EXPECT_EQ(seen.back(), 100) << trail;
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_GE(seen[i], seen[i - 1]) << trail;
    ASSERT_TRUE(ipctest::WaitFor([&] { return (sizes = c.Sizes()) == "32768 1024 31744"; }, 60s)) << sizes;
    // The card was formatted, not merely looked at: its files went.
    EXPECT_FALSE(ipctest::FileExists(c.Image() + ".files/marker.txt"));

    // Out: zeros. A card that holds no file system: ones.
    out = c.RunTool(Tool("sdcard-sim") + " remove", &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_TRUE(ipctest::WaitFor([&] { return (sizes = c.Sizes()) == "0 0 0"; }, 30s)) << sizes;
    ipctest::Shell("rm -rf " + c.Image() + "* && truncate -s 1G " + c.Image());
    ASSERT_TRUE(c.Insert());
    EXPECT_TRUE(ipctest::WaitFor([&] { return (sizes = c.Sizes()) == "1 1 1"; }, 30s)) << sizes;
    // A card that cannot be formatted (the manager refuses it): -1.
    out = c.RunTool(Tool("sdcard-sim") + " remove", &st);
    EXPECT_TRUE(ipctest::WaitFor([&] { return (sizes = c.Sizes()) == "0 0 0"; }, 30s)) << sizes;
    a = c.Curl(kAdmin, "GET", "Sdcard/SDOperation");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    a = c.Curl(kAdmin, "GET", "Sdcard/FormatPercent");
    EXPECT_EQ(c.XPath(a, "/FormatPercent/Percent"), "-1") << a;
}

// A WeekDay element of an "/SDStorage" answer as record.json writes the
// slot: "enable-h:m:s-h:m:s".
std::string Slot(Camera &c, const std::string &answer, int i) {
    std::string day = "/SDStorage/WeekDay" + std::to_string(i);
    int begin = atoi(c.XPath(answer, day + "/Begin").c_str()),
        end = atoi(c.XPath(answer, day + "/End").c_str());
    char text[64];
    snprintf(text, sizeof text, "%s-%d:%d:%d-%d:%d:%d", c.XPath(answer, day + "/Enable").c_str(),
             begin / 3600, begin % 3600 / 60, begin % 60, end / 3600, end % 3600 / 60, end % 60);
    return text;
}

TEST(RecordIpcamd, ScheduleOfTheRecordFile) {
    CardCamera c;
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();
    std::string a = c.Curl(kAdmin, "POST", "Sdcard/SDStorage");
    ASSERT_EQ(Camera::Status(a), "200") << a;
    std::string doc = Camera::Body(a);
    EXPECT_TRUE(c.Xml(doc)) << doc;
    EXPECT_EQ(doc.find('\n'), std::string::npos) << doc;
    // The values of record.json.
    std::string file = c.ReadConfig("record.json");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(c.XPath(a, "/SDStorage/PackTime"), c.Jq("record.json", ".Record.PackTime"));
    EXPECT_EQ(c.XPath(a, "/SDStorage/Enabled"), c.Jq("record.json", ".Record.Enable"));
    EXPECT_EQ(c.XPath(a, "/SDStorage/RecAudio"), c.Jq("record.json", ".Record.AudioRec"));
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Slot(c, a, i), c.Jq("record.json", ".Record.Timing[" + std::to_string(i) + "]")) << file;
    }
    // A body without "SDStorage" gets no answer and changes nothing.
    a = c.Curl(kAdmin, "PUT", "Sdcard/SDStorage", "<Storage><PackTime>9</PackTime></Storage>");
    // (curl's first request only gets the challenge.)
    EXPECT_EQ(a.find("HTTP/1.1 200"), std::string::npos) << a;
    EXPECT_EQ(a.find("<?xml"), std::string::npos) << a;
    EXPECT_EQ(c.ReadConfig("record.json"), file);
}

// The day's recordings as a page shows them: the day flagged among the
// month's, the closed recordings of the day listed (newest first) with
// durations within [minSec, maxSec], and the newest fetched through the card
// link, with credentials or a log-in's cookie only.
void ListedAndFetched(CardCamera &c, time_t day, size_t listed, int minSec, int maxSec) {
    // The day's flag, and only that day's, in the month's days.
    struct tm tm;
    gmtime_r(&day, &tm);
    char begin[64], end[64];
    snprintf(begin, sizeof begin, "%d-%d-1-0:0:0", tm.tm_year + 1900, tm.tm_mon + 1);
    std::string has;
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            has = c.Curl(kAdmin, "POST", "Record/HasRec",
                         std::string("<HasRec><Channel>0</Channel><BeginTime>") + begin +
                             "</BeginTime><FileType>0</FileType></HasRec>");
            return Camera::Status(has) == "200";
        },
        30s))
        << has;
    std::string hasDoc = Camera::Body(has);
    EXPECT_TRUE(c.Xml(hasDoc)) << hasDoc;
    std::string flags;
    for (int i = 0; i < 31; i++)
        flags += c.XPath(has, "/HasRec/Day" + std::to_string(i));
    std::string want(31, '0');
    want[tm.tm_mday - 1] = '1';
    EXPECT_EQ(flags, want);

    // The day's recordings, newest first, with their durations.
    snprintf(begin, sizeof begin, "%d-%d-%d-0:0:0", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    snprintf(end, sizeof end, "%d-%d-%d-23:59:59", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::string q =
        c.Curl(kAdmin, "POST", "Record/RecQuery",
               std::string("<RecQuery><Channel>0</Channel><BeginTime>") + begin + "</BeginTime><EndTime>" +
                   end + "</EndTime><FileType>0</FileType><Count>20</Count><ReqPos>0</ReqPos></RecQuery>");
    ASSERT_EQ(Camera::Status(q), "200") << q;
    std::string doc = Camera::Body(q);
    EXPECT_TRUE(c.Xml(doc)) << doc;
    for (size_t p = doc.find('\n'); p != std::string::npos; p = doc.find('\n', p + 1))
        EXPECT_EQ(doc[p - 1], '\r') << doc;
    EXPECT_EQ(doc.substr(doc.size() - 2), "\r\n");
    EXPECT_EQ(c.XPath(q, "/RecQuery/TotalNum"), std::to_string(listed)) << doc;
    ASSERT_EQ(c.XPath(q, "/RecQuery/Count"), std::to_string(listed)) << doc;
    for (size_t i = 0; i < listed; i++) {
        std::string rec = "/RecQuery/Rec" + std::to_string(i);
        EXPECT_FALSE(c.XPath(q, rec + "/Name").empty()) << doc;
        int t = atoi(c.XPath(q, rec + "/Time").c_str());
        EXPECT_GE(t, minSec) << doc;
        EXPECT_LE(t, maxSec) << doc;
    }
    std::string name = c.XPath(q, "/RecQuery/Rec0/Name");
    int seconds = atoi(c.XPath(q, "/RecQuery/Rec0/Time").c_str());
    ASSERT_FALSE(name.empty()) << doc;

    // The name fetched through the link the query made into the card's folder.
    char link[512] = "";
    ssize_t n = readlink(c.root_("/web/var/www/video").c_str(), link, sizeof link - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(ipctest::Shell("readlink -f " + std::string(link, n)),
              ipctest::Shell("readlink -f " + c.Image() + ".files/video"));
    std::string url = "http://127.0.0.1/video/" + name;
    std::string got = c.root_("/got.mp4");
    std::string code = ipctest::Shell("curl -s --max-time 60 " + std::string(kAdmin) + " -o " + got +
                                      " -w '%{http_code}' " + url);
    EXPECT_EQ(code, "200");
    EXPECT_EQ(
        Trim(ipctest::Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height "
                            "-of csv=p=0 " +
                            got + " 2>&1")),
        "h264,1920,1080");
    EXPECT_NEAR(
        atof(ipctest::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + got).c_str()),
        seconds, 1.5);

    // Not without credentials or a live-view cookie, in no spelling of the path.
    const std::vector<std::string> spellings = {"/video/" + name,  "//video/" + name, "/%76ideo/" + name,
                                                "/video",          "/video/",         "/event/INDEX.dat",
                                                "/photo/INDEX.dat"};
    for (const std::string &path : spellings) {
        SCOPED_TRACE(path);
        std::string c401 = ipctest::Shell(
            "curl -s --path-as-is --max-time 20 -o /dev/null -w '%{http_code}' 'http://127.0.0.1" + path +
            "'");
        EXPECT_TRUE(c401 == "401" || c401 == "404") << c401;
    }
    EXPECT_EQ(ipctest::Shell("curl -s --max-time 20 -o /dev/null -w '%{http_code}' " + url), "401");
    // With the cookie of a log-in: served.
    std::string jar = c.root_("/jar");
    ipctest::Shell(
        "curl -s --max-time 20 -c " + jar +
        " --data-binary '<UserCheck><username>admin</username><password>qelto</password></UserCheck>'"
        " http://127.0.0.1/ISAPI/Security/Login");
    EXPECT_EQ(ipctest::Shell("curl -s --max-time 60 -b " + jar + " -o /dev/null -w '%{http_code}' " + url),
              "200");
}

TEST(RecordIpcamd, RecordingListedAndFetched) {
    CardCamera c;
    ASSERT_TRUE(c.MakeCard("8G"));
    ASSERT_TRUE(c.Insert());
    // A minute of 1080p H.264 recorded onto the card by the record module
    // before the camera starts.
    std::string clip = c.root_("/clip.h264");
    int st = -1;
    std::string out = ipctest::Shell(
        "ffmpeg -v error -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 100 "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 50 "
        "-x264-params repeat-headers=1 -f h264 " +
            clip + " 2>&1",
        &st);
    ASSERT_EQ(st, 0) << out;
    time_t before = time(nullptr);
    out =
        c.RunTool(Tool("rec-tool") + " record --video " + clip + " --vcodec h264 --fps 25 --seconds 60", &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();

    ListedAndFetched(c, before, 1, 58, 60);
}

// The camera's own recording: a minute recorded, ipcamd stopped (the file
// closed) and started again, listed and fetched; then a schedule that leaves
// out the present ends the recording that runs, and one that takes it in
// starts another.
TEST(RecordIpcamd, CameraRecordsAMinuteListedFetchedAndScheduled) {
    CardCamera c;
    ASSERT_TRUE(c.MakeCard("8G"));
    ASSERT_TRUE(c.Insert());
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();
    auto files = [&] {
        size_t n = 0;
        for (const std::string &l : ipctest::SplitLines(ipctest::Shell("ls " + c.Image() + ".files/video")))
            n += l.size() > 4 && l.compare(l.size() - 4, 4, ".mp4") == 0;
        return n;
    };
    ASSERT_TRUE(ipctest::WaitFor([&] { return files() == 1; }, 60s)) << c.daemon_->Output();
    time_t day = time(nullptr);
    std::this_thread::sleep_for(60s);
    c.Stop();
    ASSERT_TRUE(c.Start()) << c.daemon_->Output();
    // The recording that runs again is not listed until it is closed.
    ASSERT_NO_FATAL_FAILURE(ListedAndFetched(c, day, 1, 50, 75));
    ASSERT_TRUE(ipctest::WaitFor([&] { return files() == 2; }, 60s));

    // PackTime and a slot stored in record.json.
    std::string a =
        c.Curl(kAdmin, "PUT", "Sdcard/SDStorage",
               "<SDStorage><PackTime>6</PackTime><WeekDay3><Begin>3600</Begin></WeekDay3></SDStorage>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Sdcard/SDStorage") << a;
    EXPECT_EQ(c.Jq("record.json", ".Record.PackTime"), "6");
    EXPECT_EQ(c.Jq("record.json", ".Record.Timing[3]"), "1-1:0:0-23:59:59");

    // Today's slot moved away from the present: the running recording is
    // closed and listed; back to the whole day: a new one starts.
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    int s = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    std::string slot = s < 43200 ? "<Begin>50000</Begin><End>86399</End>" : "<Begin>0</Begin><End>3600</End>";
    std::string wd = "WeekDay" + std::to_string(tm.tm_wday);
    a = c.Curl(kAdmin, "PUT", "Sdcard/SDStorage",
               "<SDStorage><" + wd + ">" + slot + "</" + wd + "></SDStorage>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    std::string listed;
    EXPECT_TRUE(ipctest::WaitFor(
        [&] {
            std::string q =
                c.Curl(kAdmin, "POST", "Record/RecQuery",
                       "<RecQuery><BeginTime>1970-1-2-0:0:0</BeginTime><EndTime>2100-1-1-0:0:0</EndTime>"
                       "<Count>20</Count></RecQuery>");
            listed = c.XPath(q, "/RecQuery/Count");
            return listed == "2";
        },
        30s))
        << listed;
    size_t stopped = files();
    a = c.Curl(kAdmin, "PUT", "Sdcard/SDStorage",
               "<SDStorage><" + wd + "><Begin>0</Begin><End>86399</End></" + wd + "></SDStorage>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    EXPECT_TRUE(ipctest::WaitFor([&] { return files() == stopped + 1; }, 60s)) << files();
}

}  // namespace
