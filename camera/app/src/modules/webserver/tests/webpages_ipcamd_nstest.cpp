// The camera's own web pages in headless Chromium against ipcamd on the
// simulated camera: log-in, live view with listen and talk, system, firmware
// and users. One browser start runs every step (tests/node/webpages_chromium.js);
// the cases below judge what it saw and what the camera stored.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "test_support.h"
#include "webpages_result.h"

using namespace std::chrono_literals;

namespace {

// The daemon and the browser run once for the suite, and the script's output is kept in out_. The
// cases only read that output and the files left in the root, so they do not depend on each
// other's order.
class WebpagesIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept in shared memory, so what the daemon and the script store under the root does not
        // go to disk.
        root_ = new ipctest::TempRoot("/dev/shm");
        daemon_ = new ipctest::Daemon;
        const std::string r = root_->path();
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + r);
        // The fake microphone: ten seconds of 440 Hz at 48 kHz; the firmware:
        // bytes no text transfer would leave alone.
        ipctest::Shell("/usr/bin/python3 -c \"import numpy as np, wave; t = np.arange(48000 * 10) / 48000; "
                       "w = wave.open('" + r + "/mic440.wav', 'wb'); w.setnchannels(1); w.setsampwidth(2); "
                       "w.setframerate(48000); w.writeframes((np.sin(2 * np.pi * 440 * t) * 16000).astype('<i2')"
                       ".tobytes()); w.close(); "
                       "np.random.default_rng(7).integers(0, 256, 300000, dtype=np.uint8).tofile('" + r +
                       "/fw-upload.swu')\"");
        // Started only once the root is seeded and pointed to by IPCAM_ROOT, so the daemon finds
        // its configuration in place.
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", r}}));
        ASSERT_TRUE(daemon_->WaitForOutput("][FactoryTestStart", 30s)) << daemon_->Output();
        // All three ports must accept connections before the browser starts, or its first requests
        // could be refused.
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
        ASSERT_TRUE(ipctest::WaitForTcpPort(81, 10s));
        ASSERT_TRUE(ipctest::WaitForTcpPort(82, 10s));
        shots_ = ipctest::BinaryDir() + "/test-output/webpages";
        ipctest::MakeDirs(shots_);
        // Arguments by position: base address, microphone recording, firmware file, folder for
        // screenshots, and the file that receives the camera's audio output. The script's stderr
        // is merged in, so its failures can be seen in out_ too.
        out_ = ipctest::Shell("node " + ipctest::SourceDir() + "/tests/node/webpages_chromium.js http://127.0.0.1 " + r +
                              "/mic440.wav " + r + "/fw-upload.swu " + shots_ + " " + r + "/tmp/vxi_ao0.pcm 2>&1");
        std::printf("%s\n", out_.c_str());
    }
    static void TearDownTestSuite() {
        // The daemon is stopped and waited for before the root is deleted, because it works on the
        // files in there.
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(30s), -1);
        delete daemon_;
        delete root_;
    }
    // Value picks one step's result out of the whole output. Num and Str search the text they are
    // given: out_ for results at the top level, or a Value for fields inside a step.
    static std::string Value(const std::string &key) { return webpagestest::Value(out_, key); }
    static double Num(const std::string &text, const std::string &key) { return webpagestest::Num(text, key); }
    static std::string Str(const std::string &text, const std::string &key) { return webpagestest::Str(text, key); }
    static std::string R(const std::string &p) { return root_->path() + p; }
    // Plain pointers, so that the suite's set-up and tear-down decide when the daemon and the root
    // come and go, not the order of static destruction.
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
    static std::string out_, shots_;
};
ipctest::TempRoot *WebpagesIpcamd::root_;
ipctest::Daemon *WebpagesIpcamd::daemon_;
std::string WebpagesIpcamd::out_, WebpagesIpcamd::shots_;

TEST_F(WebpagesIpcamd, TheRunCompletedWithoutPageErrorsOrOtherHosts) {
    // These checks compare literal JSON text, so they rely on the script printing it without
    // spaces. The failure message is cut to 2000 characters because out_ holds the whole run.
    EXPECT_NE(out_.find("\"errors\":[]"), std::string::npos) << out_.substr(0, 2000);
    EXPECT_NE(out_.find("\"consoleErrors\":[]"), std::string::npos);
    EXPECT_NE(out_.find("\"foreign\":[]"), std::string::npos);
}

TEST_F(WebpagesIpcamd, AWrongPasswordShowsAnErrorAndNoSettings) {
    std::string s = Value("wrongPassword");
    EXPECT_EQ(Str(s, "error"), "wrong user name or password") << s;
    EXPECT_NE(s.find("\"navHidden\":true"), std::string::npos) << s;
    EXPECT_NE(s.find("\"settingsShown\":false"), std::string::npos) << s;
}

TEST_F(WebpagesIpcamd, TheLiveViewPlaysTheMainStreamAndComesBackAfterALostConnection) {
    // The same checks cover the first view, the one after the lost connection and the one of the
    // second user.
    for (const char *key : {"live", "reopened", "viewerLive"}) {
        SCOPED_TRACE(key);
        std::string s = Value(key);
        // In the HTML media element, 2 means that data for the current position is available.
        EXPECT_GE(Num(s, "readyState"), 2) << s;
        EXPECT_EQ(Num(s, "videoWidth"), 1920) << s;
        EXPECT_GT(Num(s, "advanced"), 0.5) << s;
        EXPECT_GT(Num(s, "messages"), 0) << s;
        EXPECT_LT(Num(s, "maxLag"), 1.5) << s;  // kept near the buffered end (a second plus one poll)
    }
    std::string live = Value("live");
    // The frames of the span reach the decoder; the compositor's share of
    // them depends on the host's load.
    EXPECT_GE(Num(live, "decoded"), 0.9 * Num(live, "messages")) << live;
    EXPECT_GE(Num(live, "presented"), 0.5 * Num(live, "messages")) << live;
    // Two shots of the video a second apart: a picture, and the clock moved.
    std::string shots = Value("liveShots");
    // A blank picture has almost no spread between its darkest and brightest points, so a wide
    // spread shows that something was drawn.
    EXPECT_GT(Num(shots, "lumaMax") - Num(shots, "lumaMin"), 100) << shots;
    EXPECT_GT(Num(shots, "changedInBox"), 20) << shots;
}

TEST_F(WebpagesIpcamd, TheShownStreamsEncodingIsSavedFromTheLivePage) {
    EXPECT_EQ(Str(out_, "codecShown"), "H264");
    // The camera re-creates the stream in its own time (tens of seconds on a
    // busy host), so which encoding the view shows right after is not judged.
    EXPECT_EQ(Str(Value("codecH265"), "saved"), "saved");
    EXPECT_EQ(Str(Value("codecH264"), "saved"), "saved");
    // H264 was saved last, so the stored value must be the one for H264 again; this also leaves
    // the stream as the run found it. The newline comes from jq.
    EXPECT_EQ(ipctest::Shell("jq '.Stream[0].Encodec' " + R("/opt/config/video.json") + " 2>&1"), "0\n");
}

TEST_F(WebpagesIpcamd, PagesShowTheCamerasValuesAndScreenshotsAreNotBlank) {
    std::string sys = Value("system");
    EXPECT_EQ(Str(sys, "timezone"), "GMT+08:00") << sys;
    EXPECT_NE(Str(sys, "version"), "") << sys;
    // The whole string has to match: "12.34 %" passes, while "12.3 %" or an empty field does not.
    EXPECT_TRUE(std::regex_match(Str(sys, "cpu"), std::regex("[0-9]+\\.[0-9]{2} %"))) << sys;
    EXPECT_TRUE(std::regex_match(Str(sys, "mem"), std::regex("[0-9]+\\.[0-9]{2} %"))) << sys;
    EXPECT_EQ(Str(sys, "isupdatetime"), "1") << sys;
    EXPECT_EQ(Str(sys, "status"), "") << sys;
    for (const char *key : {"loginShot", "livePage", "systemShot", "usersShot", "firmwareShot"}) {
        SCOPED_TRACE(key);
        std::string s = Value(key);
        EXPECT_GT(Num(s, "lumaMax") - Num(s, "lumaMin"), 100) << s;
        EXPECT_GE(Num(s, "colours"), 8) << s;
    }
    for (const char *f : {"login", "live", "live-1", "live-2", "system", "users", "firmware"})
        EXPECT_TRUE(ipctest::FileExists(shots_ + "/" + f + ".png")) << f;
}

TEST_F(WebpagesIpcamd, ATimeZoneSavedOnTheSystemPageIsStoredAndShownAgain) {
    EXPECT_EQ(Str(out_, "systemSave"), "saved");
    // The page's zone is stored in seconds: five hours west is -5 * 3600 = -18000. The check after
    // it shows that the page turns the number back into the same zone.
    EXPECT_EQ(ipctest::Shell("jq .NTP.Timezone " + R("/opt/config/network.json")), "-18000\n");
    EXPECT_EQ(Str(out_, "systemReloaded"), "GMT-05:00");
}

TEST_F(WebpagesIpcamd, FirmwareUploadedOnTheSystemPageLandsWholeAndTheUpdateRuns) {
    std::string up = Value("upload");
    EXPECT_EQ(Str(up, "status"), "uploaded; press Update to install it") << up;
    EXPECT_EQ(Num(up, "progress"), 1) << up;
    EXPECT_EQ(Str(up, "progressText"), "100 %") << up;
    // cmp prints nothing when the files are equal, and echo runs only then. A difference in
    // content or length yields other text, which the failure shows.
    EXPECT_EQ(ipctest::Shell("cmp " + R("/fw-upload.swu") + " " + R("/data/software.swu") + " && echo same"),
              "same\n");
    EXPECT_EQ(Str(out_, "update"), "updating; the camera reboots");
    std::string calls = ipctest::ReadFile(R("/var/board/calls.log"));
    size_t u = calls.find("urlmisc local");
    ASSERT_NE(u, std::string::npos) << calls;
    // The search starts at the update call, so a reboot logged before it does not count.
    EXPECT_NE(calls.find("reboot", u), std::string::npos) << calls;
}

TEST_F(WebpagesIpcamd, UsersAreAddedAndDeletedAndNamesShowAsText) {
    EXPECT_EQ(Str(out_, "addViewer"), "saved");
    EXPECT_EQ(Str(out_, "addMarkup"), "saved");
    std::string after = Value("usersAfter");
    // Each row: the name as text (no child elements), the privilege's name.
    EXPECT_NE(after.find("[\"viewer\",\"user\",0]"), std::string::npos) << after;
    // The name holds both tags and an entity. Had the page inserted it as markup, the tags would
    // be gone from the text, the entity would read as a bare ampersand and the child count would
    // not be 0.
    EXPECT_NE(after.find("[\"<b>x</b>&amp;\",\"operator\",0]"), std::string::npos) << after;
    EXPECT_EQ(Str(out_, "passwordShown"), "");
    EXPECT_EQ(Str(out_, "deleteMarkup"), "deleted");
    EXPECT_EQ(Value("usersAfterDelete").find("<b>"), std::string::npos);
    // The stored file is checked as well as the page, so a row that merely vanished from the list
    // is not enough. The viewer must survive the deletion of the other user.
    std::string users = ipctest::ReadFile(R("/opt/config/users.json"));
    EXPECT_NE(users.find("viewer"), std::string::npos);
    EXPECT_EQ(users.find("<b>x"), std::string::npos);
}

TEST_F(WebpagesIpcamd, APrivilegeTwoUserSeesAdministratorOnlyAndStaysLoggedIn) {
    EXPECT_EQ(Str(out_, "viewerUsers"), "administrator only");
    EXPECT_EQ(Str(out_, "viewerReboot"), "administrator only");
    // Being refused a page must not be treated like a failed log-in, which would throw the user
    // out.
    EXPECT_NE(out_.find("\"viewerStillIn\":true"), std::string::npos);
}

TEST_F(WebpagesIpcamd, CredentialsThatStopWorkingBringTheLogInBack) {
    std::string s = Value("staleLogin");
    EXPECT_EQ(Str(s, "error"), "Your log-in is no longer valid; log in again.") << s;
    EXPECT_NE(s.find("\"navHidden\":true"), std::string::npos) << s;
}

TEST_F(WebpagesIpcamd, BadAnswersShowAMessageAndChangeNoField) {
    std::string bad = Value("badAnswers");
    struct Case {
        const char *name, *status;
    } cases[] = {{"not xml", "the camera answered something that is not XML"},
                 {"missing element", "the camera's answer lacks a value"},
                 {"no answer", "no answer"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t p = bad.find(std::string("\"name\":\"") + c.name + "\"");
        ASSERT_NE(p, std::string::npos) << bad;
        // Cuts one case out of the list, from its name to the first closing brace, so that Str
        // does not pick up a neighbour's field. This works as long as a case holds no nested
        // object and its name comes before the fields read here.
        std::string one = bad.substr(p, bad.find('}', p) - p + 1);
        EXPECT_EQ(Str(one, "timezone"), "GMT-12:00") << one;  // the list's first, not the answer's
        EXPECT_EQ(Str(one, "ntpserver"), "") << one;
        EXPECT_NE(one.find("\"enabled\":false"), std::string::npos) << one;
        EXPECT_EQ(Str(one, "status"), c.status) << one;
    }
}

TEST_F(WebpagesIpcamd, TalkPlaysTheMicrophoneAndListenHearsTheCamerasTone) {
    EXPECT_EQ(Str(out_, "talkStatus"), "talking");
    // Two seconds of 16000 samples at 2 bytes each, so 64000 bytes.
    EXPECT_GT(Num(out_, "talkSent"), 2 * 16000 * 2) << "under two seconds of 16 kHz samples sent";
    // A byte offset into the playback file, so that only what was played from the talk onwards is
    // analysed. The cast gives a whole number for the command below.
    long from = static_cast<long>(Num(out_, "talkFrom"));
    const std::string played = R("/tmp/vxi_ao0.pcm");
    // Finds the loudest frequency: the spectrum without its constant part, with the strongest bin
    // turned into Hz by 16000 / len. With 32000 samples a bin is 0.5 Hz wide, and a 440 Hz tone
    // lies at bin 880.
    std::string py = "/usr/bin/python3 -c \"import numpy as np; a = np.fromfile('" + played +
                     "', dtype='<i2', offset=" + std::to_string(from) +
                     ").astype(float); print(len(a), round(np.argmax(np.abs(np.fft.rfft(a))[1:]) * 16000 / len(a)))\"";
    std::string got = ipctest::Shell(py + " 2>&1");
    std::smatch m;
    // Matching the whole output makes a Python error fail here with its text, before the numbers
    // are converted. The match refers into got, which must stay unchanged while m is used.
    ASSERT_TRUE(std::regex_match(got, m, std::regex("([0-9]+) ([0-9]+)\n"))) << got;
    // More than one second of sound, which also keeps a bin narrower than 1 Hz, well within the
    // tolerance of 8.
    EXPECT_GT(std::stol(m.str(1)), 16000) << got;
    EXPECT_NEAR(std::stoi(m.str(2)), 440, 8) << got;
    std::string listen = Value("listen");
    // The other direction: what the page hears is the camera's own 1000 Hz tone, distinct from the
    // 440 Hz of the fake microphone, so an echo of the talk would not pass.
    EXPECT_NEAR(Num(listen, "peakHz"), 1000, 8) << listen;
}

}  // namespace
