// The camera's settings pages (streams, OSD, privacy masks, image, audio,
// network, storage, analytics) in headless Chromium against ipcamd on the
// simulated camera, eth0 a veth with an address. One browser start runs every
// step (tests/node/webpages2_chromium.js); the cases judge what it saw, what
// the camera stored (jq) and what outside peers (ip, ffprobe) see.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "webpages_result.h"

using namespace std::chrono_literals;
using webpagestest::Num;
using webpagestest::Str;

namespace {

// One suite-wide set-up runs the daemon twice on the same temporary root: the first run leaves one
// finished recording, the second serves the pages to a single browser script. What the script
// prints lands in out_, and the cases pick values out of it by key, then compare them with the
// stored configuration through Jq or with a direct probe. The cases change nothing themselves:
// they judge what the script left behind, so a step on one page can decide what another case sees,
// as when the 1280 width saved for the stream turns up in the RTSP probe.
class WebpagesSettingsIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This address and router return in the lease file below and in the network case, so the
        // three places must change together.
        ipctest::Shell(
            "ip addr add 192.0.2.10/24 dev eth0 && ip link set eth0 up && ip route add default via "
            "192.0.2.1");
        // Held by static pointers because gtest makes a new fixture object for each case, while
        // the root and the daemon serve the whole suite.
        root_ = new ipctest::TempRoot("/dev/shm");
        daemon_ = new ipctest::Daemon;
        const std::string r = root_->path();
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + r);
        // ipcamd runs eth0 itself (DHCP by default): the link's DHCP server
        // gives it the address it has.
        ipctest::MakeDirs(r + "/var/board/dhcp");
        ipctest::WriteFile(r + "/var/board/dhcp/lease",
                           "ip=192.0.2.10 mask=255.255.255.0 router=192.0.2.1\n");
        // The card: a FAT32 image inserted before ipcamd starts. The camera
        // records onto it for a minute and is stopped, which closes the file
        // (a file being written is not listed); started again, it shows that
        // recording to the browser. Times are UTC, as the browser runs.
        const std::string img = r + "/card.img";
        int status = -1;
        // The steps are chained with &&, so status is 0 only when the image was made, formatted,
        // given its folders and inserted. truncate makes a sparse file: the 8 GiB take up space
        // only as blocks are written.
        ipctest::Shell("truncate -s 8G " + img + " && /usr/sbin/mkfs.fat -F 32 " + img +
                           " >/dev/null && mkdir -p " + img + ".files/video " + img + ".files/event " + img +
                           ".files/photo && TZ=UTC IPCAM_ROOT=" + r + " " + ipctest::BinaryDir() +
                           "/platform/board/sdcard-sim insert " + img,
                       &status);
        ASSERT_EQ(status, 0);
        const std::string video = img + ".files/video";
        // A folder that does not exist yet gives an empty list, as the error text of ls is
        // dropped, so this can be polled before the first recording starts.
        auto recordings = [&video] {
            std::vector<std::string> names;
            for (const std::string &l : ipctest::SplitLines(ipctest::Shell("ls " + video + " 2>/dev/null")))
                if (l.size() > 4 && l.compare(l.size() - 4, 4, ".mp4") == 0)
                    names.push_back(l);
            return names;
        };
        // Both runs get the same root, so the second finds the card and the settings the first one
        // left, and the same time zone as the browser script.
        const std::map<std::string, std::string> env{{"IPCAM_ROOT", r}, {"TZ", "UTC"}};
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, env));
        ASSERT_TRUE(daemon_->WaitForOutput("][FactoryTestStart", 60s)) << daemon_->Output();
        ASSERT_TRUE(ipctest::WaitFor([&] { return !recordings().empty(); }, 120s)) << daemon_->Output();
        // The minute counts from the moment the file appeared; the storage case expects the
        // downloaded recording to last about that long.
        std::this_thread::sleep_for(60s);
        daemon_->Signal(SIGTERM);
        ASSERT_NE(daemon_->WaitExit(60s), -1) << "ipcamd did not stop";
        std::vector<std::string> closed = recordings();
        // Exactly one file, since its name is handed to the script and looked for in the page's
        // list.
        ASSERT_EQ(closed.size(), 1u) << daemon_->Output();
        recording_ = closed[0];
        recordingFile_ = video + "/" + recording_;
        delete daemon_;
        // The second run gets its own object, so the wait for the start line looks at this run's
        // output and not at what the first run printed.
        daemon_ = new ipctest::Daemon;
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, env));
        ASSERT_TRUE(daemon_->WaitForOutput("][FactoryTestStart", 60s)) << daemon_->Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
        ASSERT_TRUE(ipctest::WaitForTcpPort(81, 10s));
        // The daemon manages eth0 itself, so the address may arrive after the ports are open.
        // Reading it too early could leave liveAddr_ empty.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                return ipctest::Shell("ip -4 addr show dev eth0").find("inet 192.0.2.10/24") !=
                       std::string::npos;
            },
            30s));
        liveAddr_ =
            ipctest::Shell("ip -4 -o addr show dev eth0 | awk '{print $4}' | cut -d/ -f1 | tr -d '\\n'");
        shots_ = ipctest::BinaryDir() + "/test-output/webpages-settings";
        ipctest::MakeDirs(shots_);
        // Taken before the browser runs, because the script also formats the card. A missing file
        // gives 0, which the storage case refuses.
        recordingSize_ = ipctest::FileExists(recordingFile_) ? ipctest::ReadFile(recordingFile_).size() : 0;
        // Standard error is joined in, so a script that breaks off leaves its reason in out_ for
        // the cases to show.
        out_ = ipctest::Shell("TZ=UTC node " + ipctest::SourceDir() +
                              "/tests/node/webpages2_chromium.js http://127.0.0.1 " + shots_ + " " +
                              recording_ + " 2>&1");
        std::printf("%s\n", out_.c_str());
    }
    static void TearDownTestSuite() {
        // The daemon has to be gone before the root it works in is deleted.
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(30s), -1);
        delete daemon_;
        delete root_;
    }
    // The text returned begins with the key itself: in {"a":{"b":1},"c":2} the key a gives
    // "a":{"b":1}. That lets Str and Num search inside it for nested keys without meeting the same
    // names on other pages.
    static std::string Value(const std::string &key) { return webpagestest::Value(out_, key); }
    // The filter stands in single quotes for the shell and so cannot contain one. With -c jq
    // prints a result on one line and ends it with a newline, which is why the expected texts end
    // in \n; its error messages come back as text too.
    static std::string Jq(const std::string &file, const std::string &filter) {
        return ipctest::Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/" + file + " 2>&1");
    }
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
    // recording_ is the bare file name and recordingFile_ its path in the card's video folder;
    // shots_ receives the screenshots and, in downloads, what the browser saved.
    static std::string out_, shots_, liveAddr_, recording_, recordingFile_;
    static size_t recordingSize_;
};
ipctest::TempRoot *WebpagesSettingsIpcamd::root_;
ipctest::Daemon *WebpagesSettingsIpcamd::daemon_;
std::string WebpagesSettingsIpcamd::out_, WebpagesSettingsIpcamd::shots_, WebpagesSettingsIpcamd::liveAddr_,
    WebpagesSettingsIpcamd::recording_, WebpagesSettingsIpcamd::recordingFile_;
size_t WebpagesSettingsIpcamd::recordingSize_;

TEST_F(WebpagesSettingsIpcamd, TheRunCompletedWithoutPageErrorsOrOtherHosts) {
    // The empty lists are looked for as literal text, so a run that ended before printing its
    // result fails here as well.
    EXPECT_NE(out_.find("\"errors\":[]"), std::string::npos) << out_.substr(0, 3000);
    EXPECT_NE(out_.find("\"consoleErrors\":[]"), std::string::npos) << Value("consoleErrors");
    EXPECT_NE(out_.find("\"foreign\":[]"), std::string::npos) << Value("foreign");
}

TEST_F(WebpagesSettingsIpcamd, TheMainStreamSetTo1280x720IsStoredAndTheLiveViewFollows) {
    std::string s = Value("streams");
    EXPECT_EQ(Str(s, "Channel"), "0") << s;
    EXPECT_EQ(Str(s, "StreamType"), "0") << s;
    // The form was read before the change, hence 1920 here and 1280 in the live view below.
    EXPECT_EQ(Str(s, "videoresolutionwidth"), "1920") << s;
    EXPECT_EQ(Str(s, "videocodectype"), "H264") << s;
    EXPECT_NE(Value("sizes").find("[\"1280\",\"1920\"]"), std::string::npos) << s;  // the main stream's offer
    EXPECT_EQ(Str(s, "status"), "") << s;
    EXPECT_EQ(Str(out_, "streamsSave"), "saved");
    EXPECT_EQ(Jq("video.json", ".Stream[0].Resolution"), "4\n");
    std::string live = Value("liveAfterStreams");
    EXPECT_EQ(Num(live, "videoWidth"), 1280) << live;
    EXPECT_EQ(Num(live, "videoHeight"), 720) << live;
}

TEST_F(WebpagesSettingsIpcamd, AnOfferTheCameraDoesNotSendLeavesTheSizeAsShown) {
    std::string s = Value("streamsNoOffer");
    // 1280 is what the earlier save left; it is also the one entry in the list, so the form still
    // has a size to show.
    EXPECT_EQ(Str(s, "size"), "1280") << s;
    EXPECT_NE(s.find("\"sizes\":[\"1280\"]"), std::string::npos) << s;
    EXPECT_EQ(Str(s, "status"), "") << s;
}

TEST_F(WebpagesSettingsIpcamd, AnOsdTextWithMarkupIsStoredAsTypedAndShownAsText) {
    EXPECT_EQ(Str(out_, "osdSave"), "saved");
    EXPECT_EQ(Jq("video.json", ".OSD[0].TextStr[0]"), "\"A&B <i>x</i>\"\n");
    // The remainder by 2 looks at the lowest bit alone, so 1 and 3 both count as enabled. The x of
    // 100 leads to the label's position below: 100 / 704 = 0.142, or 14.2 %.
    EXPECT_EQ(Jq("video.json", "[.OSD[0].TextPoint[0], .OSD[0].TextEnable % 2]"), "[\"100-500\",1]\n");
    std::string back = Value("osdBack");
    EXPECT_EQ(Str(back, "text"), "A&B <i>x</i>") << back;
    EXPECT_EQ(Str(back, "label"), "A&B <i>x</i>") << back;
    // Had the text been parsed as markup, the <i> would be an element inside the label and both
    // counts would be above 0.
    EXPECT_EQ(Num(back, "labelChildren"), 0) << back;
    EXPECT_EQ(Num(back, "italics"), 0) << back;
    // Placed at x 100 of the 704-wide frame.
    EXPECT_NE(Str(back, "left").find("14.2"), std::string::npos) << back;
}

TEST_F(WebpagesSettingsIpcamd, ASaveAnswered500SaysNotStoredAndKeepsTheForm) {
    std::string s = Value("osd500");
    EXPECT_EQ(Str(s, "status"), "not stored") << s;
    EXPECT_EQ(Str(s, "text"), "kept as typed") << s;
    // The second text is still empty in the store, so the refused save left no trace there
    // although the form keeps what was typed.
    EXPECT_EQ(Jq("video.json", ".OSD[0].TextStr[1]"), "\"\"\n");
}

TEST_F(WebpagesSettingsIpcamd, AMaskDrawnAndSavedIsStoredAndBlanksThePicture) {
    EXPECT_EQ(Str(out_, "masksSave"), "saved");
    // Drawn from (0.2, 0.3) to (0.8, 0.7) of the picture, in 4096ths.
    std::string m0 = Value("mask0");
    // 0.2 * 4096 = 819 and 0.3 * 4096 = 1229; the sides are 0.6 * 4096 = 2458 and 0.4 * 4096 =
    // 1638. The margin of 25 is about 0.6 % of the picture, room for a drag that lands on whole
    // pixels.
    EXPECT_NEAR(Num(m0, "posx"), 819, 25) << m0;
    EXPECT_NEAR(Num(m0, "posy"), 1229, 25) << m0;
    EXPECT_NEAR(Num(m0, "width"), 2458, 25) << m0;
    EXPECT_NEAR(Num(m0, "height"), 1638, 25) << m0;
    // The store keeps a mask as "enable,x-y:width-height".
    EXPECT_EQ(Jq("video.json", ".Mask[0].PrivacyMask[0]"), "\"1," + Str(m0, "posx") + "-" + Str(m0, "posy") +
                                                               ":" + Str(m0, "width") + "-" +
                                                               Str(m0, "height") + "\"\n");
    // The live picture varied there before and is uniform after.
    EXPECT_GT(Num(Value("maskBefore"), "boxRange"), 60) << Value("maskBefore");
    EXPECT_LT(Num(Value("maskAfter"), "boxRange"), 20) << Value("maskAfter");
}

TEST_F(WebpagesSettingsIpcamd, AMaskDraggedPastThePictureIsClippedToIt) {
    std::string m1 = Value("mask1");
    // Clipping keeps the corner where it is and shortens the side, so the far edge falls exactly
    // on 4096 with no tolerance.
    EXPECT_EQ(Num(m1, "posx") + Num(m1, "width"), 4096) << m1;
    EXPECT_EQ(Num(m1, "posy") + Num(m1, "height"), 4096) << m1;
    EXPECT_NE(m1.find("\"enabled\":true"), std::string::npos) << m1;
    // scan pulls the five numbers out of the stored text, the dashes being mere separators:
    // "1,3000-3100:1096-996" becomes [1,3000,3100,1096,996] and then [1,4096,4096].
    std::string stored = Jq("video.json",
                            ".Mask[0].PrivacyMask[1] | [scan(\"[0-9]+\") | tonumber] | "
                            "[.[0], .[1] + .[3], .[2] + .[4]]");
    EXPECT_EQ(stored, "[1,4096,4096]\n");
}

TEST_F(WebpagesSettingsIpcamd, TheImagePageShowsItsGroupsAndStoresAChange) {
    std::string s = Value("image");
    EXPECT_EQ(Str(s, "brightnesslevel"), "128") << s;
    EXPECT_EQ(Str(s, "shutter"), "99") << s;  // the default exposure time is none of the 14
    // The 14 listed times and the entry 99 selected above make 15.
    EXPECT_EQ(Num(s, "shutters"), 15) << s;
    EXPECT_EQ(Str(s, "begintime"), "07:00") << s;
    EXPECT_EQ(Str(s, "endtime"), "19:00") << s;
    EXPECT_NE(s.find("\"wdrHidden\":false"), std::string::npos) << s;  // one IMX307: offered
    EXPECT_EQ(Str(s, "status"), "") << s;
    EXPECT_EQ(Str(out_, "imageSave"), "saved");
    // The form showed 128 before the change, so 140 can only come from the save.
    EXPECT_EQ(Jq("video.json", "[.Image[0].Brightness, .Image[0].MExpTime]"), "[140,16667]\n");
}

TEST_F(WebpagesSettingsIpcamd, TheAudioPageShowsTheOfferAndStoresTheEncoding) {
    std::string s = Value("audio");
    EXPECT_NE(s.find("\"encodings\":[\"G711A\",\"G711U\",\"AAC\"]"), std::string::npos) << s;
    EXPECT_EQ(Str(s, "status"), "") << s;
    EXPECT_EQ(Str(out_, "audioSave"), "saved");
    // The filter walks the whole file and takes the first object that has an Encodec, so it does
    // not depend on how deep the record lies.
    EXPECT_EQ(Jq("audio.json", "first(.. | objects | select(has(\"Encodec\")) | .Encodec)"), "1\n");
}

TEST_F(WebpagesSettingsIpcamd, TheNetworkPageShowsEth0AndMovesRtspTo8554) {
    std::string s = Value("network");
    // Checked first, so that the page is compared with an address the interface really has and not
    // with an empty text.
    ASSERT_EQ(liveAddr_, "192.0.2.10");
    EXPECT_EQ(Str(s, "ipaddr"), liveAddr_) << s;
    EXPECT_EQ(Str(s, "subnetmask"), "255.255.255.0") << s;
    EXPECT_EQ(Str(s, "gateway"), "192.0.2.1") << s;
    EXPECT_TRUE(std::regex_match(Str(s, "macaddress"), std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << s;
    EXPECT_EQ(Str(s, "HttpPort"), "80") << s;
    // Read before the save: the page shows 554, while the store and the probe below see 8554.
    EXPECT_EQ(Str(s, "RtspPort"), "554") << s;
    EXPECT_EQ(Str(s, "status"), "") << s;
    EXPECT_EQ(Str(out_, "networkSave"), "saved");
    EXPECT_EQ(Jq("network.json", "[.Protocol.RtspPort, .Protocol.RtspAuth, .Protocol.HttpPort]"),
              "[8554,0,80]\n");
    // The server moves after the save has been answered, so the new port must accept connections
    // before ffprobe tries it.
    ASSERT_TRUE(ipctest::WaitForTcpPort(8554, 30s));
    std::string probe = ipctest::Shell(
        "(timeout 20 ffprobe -v error -show_entries stream=codec_type,width "
        "-of csv=p=0 rtsp://127.0.0.1:8554/stream0) 2>&1");
    EXPECT_NE(probe.find("video,1280"), std::string::npos) << probe;
}

TEST_F(WebpagesSettingsIpcamd, PagesLoadSaveAndTheirScreenshotsAreNotBlank) {
    for (const char *key : {"streamsShot", "osdShot", "masksShot", "imageShot", "audioShot", "networkShot",
                            "storageShot", "analyticsShot"}) {
        SCOPED_TRACE(key);
        std::string s = Value(key);
        // A page of a single colour has a span of 0. A key that is missing does as well, since Num
        // then gives -1 for both ends, so a lost screenshot fails here.
        EXPECT_GT(Num(s, "lumaMax") - Num(s, "lumaMin"), 100) << s;
        EXPECT_GE(Num(s, "colours"), 8) << s;
    }
    for (const char *f : {"streams", "osd", "masks", "image", "audio", "network", "storage", "analytics",
                          "masks-live-before", "masks-live-after"})
        EXPECT_TRUE(ipctest::FileExists(shots_ + "/" + f + ".png")) << f;
}

// The analytics stores are not started in this camera build and the
// detectors but motion keep no record: those parts of the page say so. The
// records ipcamd keeps show and save; the scene checks, which this camera
// lacks, show zeros and are not stored, and say so without keeping the
// other sections from being saved.
TEST_F(WebpagesSettingsIpcamd, WhatTheCameraDoesNotAnswerShowsNotAvailable) {
    std::string an = Value("analytics");
    for (const char *k : {"facedb", "faceresult", "cardb", "carresult", "strip", "CatdogParam", "FireParam",
                          "EbikeParam", "ThrowParam"})
        EXPECT_EQ(Str(an, k), "not available") << k << " " << an;
    // An empty status means the section's record was read. Reading and saving are judged apart:
    // package loss shows no message here and is still named as not stored below.
    for (const char *k : {"FaceParam", "HumanParam", "CarParam", "MotionParam", "CadParam", "PackagelossParam"})
        EXPECT_EQ(Str(an, k), "") << k << " " << an;
    // The message is compared whole, so one more section that failed to save, or one fewer, breaks
    // the case.
    EXPECT_EQ(Str(out_, "analyticsSave"), "Camera covered or moved: not stored; Intrusion: not stored; "
                                          "Light on faces: not stored; Package loss: not stored");
}

TEST_F(WebpagesSettingsIpcamd, TheStoragePageShowsTheCardItsRecordingAndFormatsIt) {
    std::string st = Value("storage");
    EXPECT_TRUE(std::regex_match(Str(st, "card"), std::regex("[0-9]+ MiB, [0-9]+ MiB used, [0-9]+ MiB free")))
        << st;
    EXPECT_EQ(Str(st, "schedule"), "") << st;
    EXPECT_EQ(Str(st, "calendar"), "") << st;
    EXPECT_EQ(Str(out_, "storageSave"), "saved");
    // The schedule saved as shown: a day ending at 23:59:59 keeps its last minute.
    EXPECT_EQ(Jq("record.json", "first(.. | objects | select(has(\"Timing\")) | .Timing[0])"),
              "\"1-0:0:0-23:59:59\"\n");
    EXPECT_EQ(Str(out_, "storageToday"), "has");
    std::string list = Value("storageList");
    // Each entry pairs the name shown with the path it links to, and the name is that of the file
    // found on the card before the second run.
    EXPECT_NE(list.find("[\"" + recording_ + "\",\"/video/" + recording_ + "\"]"), std::string::npos) << list;
    std::string dl = Value("storageDownload");
    // With a size of 0 an empty download would satisfy the comparisons below.
    ASSERT_GT(recordingSize_, 0u);
    EXPECT_EQ(Num(dl, "size"), static_cast<double>(recordingSize_)) << dl;  // the browser's download
    EXPECT_EQ(Num(dl, "fetchStatus"), 200) << dl;
    EXPECT_EQ(Num(dl, "fetchSize"), static_cast<double>(recordingSize_)) << dl;
    // What the browser saved plays as the camera's minute.
    std::string played = ipctest::Shell("(ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        shots_ + "/downloads/" + recording_ + ") 2>&1");
    // atof gives 0 for an error message, so a file ffprobe cannot read falls outside 45 to 75
    // seconds like one of the wrong length.
    EXPECT_NEAR(atof(played.c_str()), 60, 15) << played;
    std::string fmt = Value("storageFormat");
    EXPECT_EQ(Str(fmt, "status"), "formatted") << fmt;
    EXPECT_EQ(Num(fmt, "progress"), 100) << fmt;
    EXPECT_NE(fmt.find("\"100 %\""), std::string::npos) << fmt;
}

}  // namespace
